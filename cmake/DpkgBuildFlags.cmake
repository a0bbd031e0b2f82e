# Debian's build flags for the package build (the preset "package"), taken
# from dpkg-buildflags with all hardening features on, as a Debian package
# build would use them: fortify, stack protector, relro, bindnow, PIE.
# CMake does not read CPPFLAGS, so they go in front of the compile flags.
# DEB_BUILD_MAINT_OPTIONS from the environment comes after hardening=+all,
# so a packager can still turn a feature off.
option(TESTZBAR_DPKG_BUILDFLAGS "Build with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(NOT TESTZBAR_DPKG_BUILDFLAGS)
  return()
endif()
find_program(TESTZBAR_DPKG_BUILDFLAGS_EXE dpkg-buildflags REQUIRED)
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
foreach(var CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  # Run in the source tree, whose path -ffile-prefix-map then maps to ".".
  execute_process(COMMAND ${TESTZBAR_DPKG_BUILDFLAGS_EXE} --get ${var}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _testzbar_${var} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_C_FLAGS " ${_testzbar_CPPFLAGS} ${_testzbar_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${_testzbar_CPPFLAGS} ${_testzbar_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${_testzbar_LDFLAGS}")
endforeach()
message(STATUS "dpkg-buildflags: ${CMAKE_CXX_FLAGS} | ${_testzbar_LDFLAGS}")
