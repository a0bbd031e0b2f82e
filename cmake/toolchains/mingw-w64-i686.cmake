# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686),
# everything linked statically, so the executables and the stand-in DLL need
# no MinGW runtime DLLs beside them. Tests run under Wine through the emulator.
# (The program against the project's Qt uses mingw-w64-i686-shared-runtime.)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-shared-runtime.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
