#pragma once
// A loader for tests: the system loader, but the bare library name is looked
// for in one chosen folder, and every load, lookup and release is counted.

#include "platform/core/DynLib.h"

#include <atomic>
#include <string>

namespace testsupport {

struct DirLoader {
    static inline std::string Dir;
    static inline std::atomic<int> Loads{0};
    static inline std::atomic<int> Lookups{0};
    static inline std::atomic<int> Releases{0};

    static platform::LibraryHandle Load(const char* fileName)
    {
        ++Loads;
        return platform::SystemLoader().Load((Dir + "/" + fileName).c_str());
    }
    static platform::CodePointer Symbol(platform::LibraryHandle lib, const char* name)
    {
        ++Lookups;
        return platform::SystemLoader().Symbol(lib, name);
    }
    static void Release(platform::LibraryHandle lib)
    {
        ++Releases;
        platform::SystemLoader().Release(lib);
    }
    static int LastError() { return platform::SystemLoader().LastError(); }
    static std::string LastErrorText(int code) { return platform::SystemLoader().LastErrorText(code); }

    static inline const platform::LibraryLoader Table{Load, Symbol, Release, LastError, LastErrorText};

    // Installs the loader for dir with fresh counts.
    static void Use(const std::string& dir)
    {
        Dir = dir;
        Loads = 0;
        Lookups = 0;
        Releases = 0;
        platform::SetLoader(&Table);
    }
};

} // namespace testsupport
