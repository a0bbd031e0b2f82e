# The Debian package of the program: `cpack --preset package` after the
# preset "package" is built, or scripts/test-package.sh, which also checks
# it. Holds what `cmake --install` puts down: bin/testzbar, the manual page,
# the desktop entry, the AppStream metainfo, the icon in the hicolor theme,
# and the copyright file and changelog in share/doc/testzbar.

include(GNUInstallDirs)
set(TESTZBAR_MAINTAINER "Test ZBar packager <testzbar@example.org>" CACHE STRING
  "Maintainer of the Debian package and of its changelog entry: Name <address>")

# Debian's documentation files: the copyright file in the machine-readable
# format, with the licence text from LICENSE, and the changelog, compressed.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _testzbar_license)
string(FIND "${_testzbar_license}" "Permission is hereby granted" _testzbar_at)
string(SUBSTRING "${_testzbar_license}" ${_testzbar_at} -1 _testzbar_license)
string(STRIP "${_testzbar_license}" _testzbar_license)
string(REPLACE "\n\n" "\n.\n" _testzbar_license "${_testzbar_license}")
string(REPLACE "\n" "\n " TESTZBAR_LICENSE_TEXT " ${_testzbar_license}")
set(_testzbar_doc ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${_testzbar_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${_testzbar_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${_testzbar_doc}/changelog.gz
  COMMAND ${TESTZBAR_GZIP} -9nkf ${_testzbar_doc}/changelog
  DEPENDS ${_testzbar_doc}/changelog
  COMMENT "Compressing the changelog" VERBATIM)
add_custom_target(testzbar-debian-doc ALL DEPENDS ${_testzbar_doc}/changelog.gz)
install(FILES ${_testzbar_doc}/copyright ${_testzbar_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# CPack's strip keeps the compiler's .comment section; Debian's tools drop it.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/testzbar\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME testzbar)
set(CPACK_PACKAGE_VENDOR "The Test ZBar developers")
set(CPACK_PACKAGE_CONTACT "${TESTZBAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test program for webcam barcode scanning with ZBar")
# One line per line of the long description, each under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "Test ZBar opens the default webcam in the preview window of the ZBar
library and lists every barcode that the library reads in its main window,
with its symbology and its data. Space in the preview window pauses and
resumes the scan, q ends it.
.
It is a small program for trying a webcam, a barcode or the library itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The .deb and CPack's work folder go into the build folder.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TESTZBAR_HOMEPAGE}") # set in resources/, beside the metainfo
# The Qt 6 libraries and the C++ runtime come from the linked libraries
# (dpkg-shlibdeps); ZBar is loaded at run time, so it is named here. Debian's
# symbols file of libzbar0 dates every function the binding declares to 0.10
# (each one the program calls, and _zbar_get_error_code, declared but not
# called). libxcb-res0 is loaded at run time as well: it tells which windows
# are the program's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libzbar0 (>= 0.10), libxcb-res0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zbar-tools")

include(CPack)
