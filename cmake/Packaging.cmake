# The Debian package of the program: `cpack -G DEB` in a build folder, or
# scripts/test-package.sh, which also checks it. Holds what `cmake --install`
# puts down: bin/testzbar, the desktop entry and the icon in the hicolor theme.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME testzbar)
set(CPACK_PACKAGE_VENDOR "Test ZBar")
set(CPACK_PACKAGE_CONTACT "Test ZBar maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test program for webcam barcode scanning with ZBar")
set(CPACK_PACKAGE_DESCRIPTION "Test ZBar opens the webcam through the ZBar library and its preview \
window and lists every barcode it reads in its main window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The Qt 6 libraries and the C++ runtime come from the linked libraries
# (dpkg-shlibdeps); ZBar is loaded at run time, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libzbar0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zbar-tools")

include(CPack)
