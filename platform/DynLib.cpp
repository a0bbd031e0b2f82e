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

TLibHandle SysLoad(const char* fileName)
{
    // Safe search: the application's folder and the system folder, never
    // the current directory, so a planted DLL there is not picked up.
    return reinterpret_cast<TLibHandle>(
        LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

TCodePointer SysSymbol(TLibHandle lib, const char* name)
{
    return reinterpret_cast<TCodePointer>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void SysRelease(TLibHandle lib) { FreeLibrary(static_cast<HMODULE>(lib)); }

int SysLastError() { return static_cast<int>(GetLastError()); }

std::string SysLastErrorText(int errorCode) { return WindowsErrorText(static_cast<unsigned long>(errorCode)); }

#else

// dlopen reports its reason only through dlerror(); keep it with the errno
// of the failed load, per thread, until the caller builds its message.
// glibc restores errno on return from dlopen and sets the load's code again
// when dlerror() formats the text, so errno is read after dlerror().
thread_local int tLastError = 0;
thread_local std::string tLastErrorText;

TLibHandle SysLoad(const char* fileName)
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

TCodePointer SysSymbol(TLibHandle lib, const char* name)
{
    void* address = dlsym(lib, name);
    TCodePointer entry;
    static_assert(sizeof entry == sizeof address);
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

void SysRelease(TLibHandle lib) { dlclose(lib); }

int SysLastError() { return tLastError; }

std::string SysLastErrorText(int) { return tLastErrorText; }

#endif

const TLibraryLoader kSystemLoader{SysLoad, SysSymbol, SysRelease, SysLastError, SysLastErrorText};
std::atomic<const TLibraryLoader*> gLoader{&kSystemLoader};

} // namespace

const TLibraryLoader& SystemLoader() { return kSystemLoader; }

const TLibraryLoader& Loader() { return *gLoader.load(std::memory_order_acquire); }

void SetLoader(const TLibraryLoader* loader)
{
    gLoader.store(loader ? loader : &kSystemLoader, std::memory_order_release);
}

} // namespace platform
