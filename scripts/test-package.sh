#!/usr/bin/env bash
# The Debian package: builds the plain preset, makes the .deb with CPack,
# unpacks it into a temporary root and starts the unpacked program on the
# offscreen platform (tests/package/check-deb.sh, run through CTest).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$TESTZBAR_ROOT"

TESTZBAR_PACKAGE_TEST_PACKAGES=(dpkg-dev file desktop-file-utils)
testzbar_install "${TESTZBAR_RUN_PACKAGES[@]}" libgtest-dev "${TESTZBAR_PACKAGE_TEST_PACKAGES[@]}"

testzbar_build default
ctest --preset default -L package
