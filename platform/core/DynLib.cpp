#include "DynLib.h"

#include "Exceptions.h"

#include <atomic>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstring>
#  include <dlfcn.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32

LibraryHandle SysLoad(const char* fileName)
{
    // Safe search: the application's folder and the system folder, never
    // the current directory, so a planted DLL there is not picked up.
    return reinterpret_cast<LibraryHandle>(
        LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

CodePointer SysSymbol(LibraryHandle lib, const char* name)
{
    return reinterpret_cast<CodePointer>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void SysRelease(LibraryHandle lib) { FreeLibrary(static_cast<HMODULE>(lib)); }

int SysLastError() { return static_cast<int>(GetLastError()); }

// Code 0 has a text ("The operation completed successfully."), which is no
// reason for a failed load.
std::string SysLastErrorText(int errorCode) { return errorCode ? OsErrorText(errorCode) : std::string(); }

#else

// dlopen reports its reason only through dlerror(); keep it with the errno
// of the failed load, per thread, until the caller builds its message.
// glibc restores errno on return from dlopen and sets the load's code again
// when dlerror() formats the text, so errno is read after dlerror(). A file
// that is found but is no loadable library ("file too short", "invalid ELF
// header") leaves errno at 0: then the text is the only reason given.
thread_local int tLastError = 0;
thread_local std::string tLastErrorText;

LibraryHandle SysLoad(const char* fileName)
{
    errno = 0;
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        tLastError = errno;
        tLastErrorText = text ? text : "";
    }
    return handle;
}

CodePointer SysSymbol(LibraryHandle lib, const char* name)
{
    void* address = dlsym(lib, name);
    CodePointer entry;
    static_assert(sizeof entry == sizeof address);
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

void SysRelease(LibraryHandle lib) { dlclose(lib); }

int SysLastError() { return tLastError; }

std::string SysLastErrorText(int) { return tLastErrorText; }

#endif

const LibraryLoader kSystemLoader{SysLoad, SysSymbol, SysRelease, SysLastError, SysLastErrorText};
std::atomic<const LibraryLoader*> gLoader{&kSystemLoader};

} // namespace

const LibraryLoader& SystemLoader() { return kSystemLoader; }

const LibraryLoader& Loader() { return *gLoader.load(std::memory_order_acquire); }

void SetLoader(const LibraryLoader* loader)
{
    gLoader.store(loader ? loader : &kSystemLoader, std::memory_order_release);
}

} // namespace platform
