#!/usr/bin/env bash
# The Debian package: builds the preset "package" (Debian's build and
# hardening flags) with a maintainer address set, makes the .deb with CPack,
# checks it with lintian, appstreamcli and desktop-file-validate, unpacks it
# into a temporary root and starts the unpacked program on the offscreen
# platform (tests/package/check-deb.sh, run through CTest).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$TESTZBAR_ROOT"

testzbar_install "${TESTZBAR_RUN_PACKAGES[@]}" libgtest-dev "${TESTZBAR_PACKAGE_PACKAGES[@]}"

# The package's build with its test (the preset package-test: the same
# folder and flags, and the tests on).
testzbar_build package-test \
  -DTESTZBAR_MAINTAINER="Test ZBar package test <package-test@testzbar.example.net>"
ctest --preset package
