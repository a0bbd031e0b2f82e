# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686),
# linked against MinGW's runtime DLLs (libstdc++, libgcc, winpthread). The
# program built against the project's Qt for Windows uses this one: Qt's DLLs
# use those runtime DLLs, and an exe with a runtime of its own would throw
# exceptions that the other runtime cannot unwind.
# The posix thread variant is needed: the default (win32) one has no std::thread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_mingw i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine in a private prefix; see scripts/wine-run.sh.
get_filename_component(_testzbar_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_testzbar_root}/scripts/wine-run.sh)
