#pragma once
// Run-time loading of a shared library by file name. The loader is a table
// of functions so that tests can count loads and releases.
// Tests: tests/unit/ZBarLibTest.cpp (binding_tests); on Windows
// tests/windows/LibrarySearchTest.cpp.

#include <string>

namespace platform {

using LibraryHandle = void*;
using CodePointer = void (*)();

struct LibraryLoader {
    // Returns null on failure; then LastError/LastErrorText describe it.
    LibraryHandle (*Load)(const char* fileName);
    CodePointer (*Symbol)(LibraryHandle lib, const char* name);
    void (*Release)(LibraryHandle lib);
    int (*LastError)();
    std::string (*LastErrorText)(int errorCode);
};

const LibraryLoader& SystemLoader();

// The loader in use; SystemLoader() unless a test installed another.
const LibraryLoader& Loader();
void SetLoader(const LibraryLoader* loader); // null restores SystemLoader()

} // namespace platform
