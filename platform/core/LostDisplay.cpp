#include "LostDisplay.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef _WIN32
#  include <dlfcn.h>

#  include <csignal>
#  include <cstring>
#endif

namespace platform {

namespace {

std::atomic<bool> gEnding{false};
std::atomic<bool> gNormalEnd{false};

void OnExit()
{
    // exit() called for us, as the toolkit does when its display goes: end
    // here, before the exit handlers pull everything from under a worker.
    // The toolkit has said why.
    if (!gNormalEnd.load())
        EndForLostDisplay(nullptr);
}

#ifndef _WIN32
int OnXIOError(void*) { EndForLostDisplay(kLostDisplayLine); }

// A protocol error on a library's own connection is the library's: it is
// not the end of the program. Qt's X11 plug-in ignores them for the whole
// process; on its Wayland plug-in nothing else would, and Xlib's default
// prints them and calls exit() on the library's thread (as when a
// compositor's end takes Xwayland, and with it the preview, away).
int OnXError(void*, void*) { return 0; }
#endif

} // namespace

void EndForLostDisplay(const char* line)
{
    if (gEnding.exchange(true)) {
        // Another thread is ending the process right now.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    std::_Exit(1);
}

void EndProgramOnLostDisplay()
{
    static std::once_flag atExit;
    std::call_once(atExit, [] {
        std::atexit(OnExit);
#ifndef _WIN32
        // A write to a display that has gone must fail, not kill the
        // process with SIGPIPE: the failure is then told as the loss.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
#ifndef _WIN32
    // Xlib's handler is process-wide: it serves the toolkit's connection
    // and a library's own alike. Only an Xlib already in the process.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return;
    using IOHandler = int (*)(void*);
    using SetIOHandler = IOHandler (*)(IOHandler);
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    void* sym = dlsym(lib, "XSetIOErrorHandler");
    SetIOHandler setIOHandler = nullptr;
    std::memcpy(&setIOHandler, &sym, sizeof setIOHandler);
    if (setIOHandler)
        setIOHandler(OnXIOError);
    sym = dlsym(lib, "XSetErrorHandler");
    SetHandler setHandler = nullptr;
    std::memcpy(&setHandler, &sym, sizeof setHandler);
    if (setHandler)
        setHandler(OnXError);
    dlclose(lib);
#endif
}

void NormalProgramEnd() { gNormalEnd.store(true); }

} // namespace platform
