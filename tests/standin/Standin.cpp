// Scripted stand-in for the ZBar library, loaded by the tests in place of the
// real file: the library's entries the binding calls (less the ones a variant
// leaves out). Every call is logged; results come from per-entry queues,
// waits from a wait queue whose images reach the registered handler during
// the wait, on the calling thread. What is scripted is set through the
// control entries of StandinScript.cpp.
//
// Variants: STANDIN_NO_SYMBOL_NEXT drops zbar_symbol_next,
// STANDIN_NO_ERROR_ENTRIES drops _zbar_error_spew, _zbar_get_error_code and
// _zbar_error_string.
//
// A whole program on the stand-in, which no control entry reaches, is
// scripted by its environment (POSIX): STANDIN_STUCK_WAIT=1 makes every
// endless wait one that is stuck in the camera and deaf to interrupts (for
// 60 s, then -1); STANDIN_TRACE names a file that gets the lines "wait
// stuck", "interrupt ignored" (once a wait) and "finalized" (the library's
// destructor, at its unload or at an exit() with it loaded).

#include "StandinState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <thread>

#ifndef _WIN32
#  include <cerrno>
#  include <cstdlib>
#  include <fcntl.h>
#  include <poll.h>
#  include <unistd.h>
#else
#  include <windows.h>
#endif

namespace standin {

State& state()
{
    static State s;
    return s;
}

unsigned long long threadToken()
{
    return static_cast<unsigned long long>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1ULL;
}

} // namespace standin

using namespace standin;

namespace {

std::string quoted(const char* text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

template <class T> T* lookup(State& s, const void* p, Kind kind)
{
    auto it = s.registry.kinds.find(p);
    if (it == s.registry.kinds.end() || it->second != kind)
        return nullptr;
    return static_cast<T*>(const_cast<void*>(p));
}

// A processor the current script knows and that is not destroyed.
Processor* liveProcessor(State& s, const void* p)
{
    Processor* proc = lookup<Processor>(s, p, Kind::Processor);
    if (!proc || proc->generation != s.generation || proc->destroyed)
        return nullptr;
    return proc;
}

// prefix and id as one token. Appended, not "prefix + to_string", which
// GCC 12 at -O3 warns about wrongly (-Wrestrict).
std::string numbered(const char* prefix, int id)
{
    std::string token(prefix);
    token += std::to_string(id);
    return token;
}

// How an image or symbol argument shows in the log: i<id>/s<id>, or what
// else the pointer is.
template <class T> std::string objectToken(State& s, const void* p, Kind kind, const char* prefix)
{
    if (!p)
        return "null";
    T* object = lookup<T>(s, p, kind);
    if (!object)
        return "nonnull";
    return object->generation == s.generation ? numbered(prefix, object->id) : "stale";
}

// One call of a library entry, from its first line to its return: holds the
// lock and keeps the entry's name, given once as __func__, for the log, the
// call count and the entry's scripted results.
class Call {
public:
    explicit Call(const char* entry) : s(state()), lock(s.mutex), entry_(entry) {}

    // Logs the call with its arguments, shown as the log shows them.
    void log(std::initializer_list<std::string> args)
    {
        ++s.calls[entry_];
        s.log += entry_;
        s.log += '(';
        const char* comma = "";
        for (const std::string& arg : args) {
            s.log += comma;
            s.log += arg;
            comma = ",";
        }
        s.log += ")\n";
    }

    // The entry's next scripted result, if one is queued.
    bool next(long& value)
    {
        auto it = s.results.find(entry_);
        if (it == s.results.end() || it->second.empty())
            return false;
        value = it->second.front();
        it->second.pop_front();
        return true;
    }
    int scripted(int fallback)
    {
        long value = 0;
        return next(value) ? static_cast<int>(value) : fallback;
    }

    std::string processor(const void* p)
    {
        if (!p)
            return "null";
        Processor* proc = lookup<Processor>(s, p, Kind::Processor);
        if (!proc)
            return "nonnull";
        if (proc->generation != s.generation)
            return "stale";
        std::string token = numbered("p", proc->id);
        return proc->destroyed ? token + "(destroyed)" : token;
    }
    // The call's one image or symbol argument: logged, then looked up.
    Image* image(const void* p)
    {
        log({objectToken<Image>(s, p, Kind::Image, "i")});
        return lookup<Image>(s, p, Kind::Image);
    }
    Symbol* symbol(const void* p)
    {
        log({objectToken<Symbol>(s, p, Kind::Symbol, "s")});
        return lookup<Symbol>(s, p, Kind::Symbol);
    }

    State& s;
    std::unique_lock<std::mutex> lock;

private:
    const char* entry_;
};

const char* realSymbolName(int type)
{
    switch (type) {
    case 0: return "NONE";
    case 1: return "PARTIAL";
    case 8: return "EAN-8";
    case 9: return "UPC-E";
    case 10: return "ISBN-10";
    case 12: return "UPC-A";
    case 13: return "EAN-13";
    case 14: return "ISBN-13";
    case 25: return "I2/5";
    case 34: return "DataBar";
    case 38: return "CODABAR";
    case 39: return "CODE-39";
    case 57: return "PDF417";
    case 64: return "QR-Code";
    case 93: return "CODE-93";
    case 128: return "CODE-128";
    default: return "UNKNOWN";
    }
}

#ifdef _WIN32
// As the real library does on Windows, set_visible shows a preview window
// on the calling thread and the waits run its message loop, so that closing
// that window ends a wait (with -1). Without a display there is no window,
// and the waits only sleep.
thread_local HWND tPreview = nullptr;
thread_local bool tPreviewClosed = false;

LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_CLOSE) {
        tPreviewClosed = true;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void ShowPreview()
{
    if (tPreview)
        return;
    static const ATOM windowClass = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PreviewProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"StandinPreview";
        return RegisterClassW(&wc);
    }();
    if (!windowClass)
        return;
    tPreview = CreateWindowW(L"StandinPreview", L"stand-in preview", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    if (tPreview)
        ShowWindow(tPreview, SW_SHOWNOACTIVATE);
}

void DestroyPreview()
{
    if (tPreview)
        DestroyWindow(tPreview);
    tPreview = nullptr;
    tPreviewClosed = false;
}

// Runs the preview's messages for up to ms; whether it was closed.
bool PumpPreview(int ms)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_ALLINPUT);
    MSG msg;
    while (tPreview && PeekMessageW(&msg, tPreview, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    const bool closed = tPreviewClosed;
    tPreviewClosed = false;
    return closed;
}
#endif

// An unscripted wait: sleeps the timeout (cut short by standin_release) and
// returns 0; an endless wait gives up after 5 s, or at release, with -1.
// As in the real library, whose wait sits in poll(), a signal delivered to
// the waiting thread ends the wait with -1 (POSIX); on Windows closing the
// preview window does. A scripted wait
// pushed meanwhile is input arriving: kInput, and the caller takes it.
constexpr int kInput = 1 << 30;

int idleWait(std::unique_lock<std::mutex>& lock, State& s, int timeout, const std::function<bool()>& inputReady)
{
    using namespace std::chrono;
    const auto limit = timeout >= 0 ? milliseconds(timeout) : milliseconds(seconds(5));
    const auto deadline = steady_clock::now() + limit;
    while (!s.released && steady_clock::now() < deadline) {
        if (inputReady && inputReady())
            return kInput;
#ifdef _WIN32
        if (tPreview) {
            lock.unlock();
            const bool closed = PumpPreview(5);
            lock.lock();
            if (closed)
                return -1;
        } else {
            s.wake.wait_until(lock, std::min(deadline, steady_clock::now() + milliseconds(5)));
        }
#else
        lock.unlock();
        const int rc = poll(nullptr, 0, 5);
        const int error = errno;
        lock.lock();
        if (rc < 0 && error == EINTR)
            return -1;
#endif
    }
    if (timeout >= 0)
        return 0;
    if (!s.released)
        std::fprintf(stderr, "standin: zbar_processor_user_wait(%d) gave up after 5 s\n", timeout);
    return -1;
}

#ifndef _WIN32
void trace(const std::string& line)
{
    const char* path = std::getenv("STANDIN_TRACE");
    if (!path || !*path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0)
        std::perror("standin: trace");
    close(fd);
}

bool stuckWaits()
{
    const char* stuck = std::getenv("STANDIN_STUCK_WAIT");
    return stuck && *stuck;
}

// As a camera driver that never returns: an interrupt ends no wait.
int stuckWait(std::unique_lock<std::mutex>& lock)
{
    using namespace std::chrono;
    trace("wait stuck");
    lock.unlock();
    const auto deadline = steady_clock::now() + seconds(60);
    bool interrupted = false;
    while (steady_clock::now() < deadline) {
        if (poll(nullptr, 0, 50) < 0 && errno == EINTR && !interrupted) {
            interrupted = true;
            trace("interrupt ignored");
        }
    }
    lock.lock();
    return -1;
}

__attribute__((destructor)) void finalized() { trace("finalized"); }
#endif

// A streaming wait, as the real library's while the camera delivers: the
// images in turn, one every everyMs, each handed to the handler, with a wait
// between them in which a signal ends the whole wait with -1 (on Windows,
// closing the preview). It gives up after 5 s, or ends at release, with -1.
int streamWait(std::unique_lock<std::mutex>& lock, State& s, void* processor, const std::vector<Image*>& images,
               int everyMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(5);
    for (std::size_t i = 0; !s.released && steady_clock::now() < deadline; ++i) {
        Processor* proc = liveProcessor(s, processor);
        if (!proc)
            return -1;
        if (!images.empty() && proc->handler) {
            Handler handler = proc->handler;
            const void* userData = proc->userData;
            ++s.calls["handler"];
            s.lastHandlerThread = threadToken();
            lock.unlock();
            handler(images[i % images.size()], userData);
            lock.lock();
        }
#ifdef _WIN32
        if (tPreview) {
            lock.unlock();
            const bool closed = PumpPreview(everyMs);
            lock.lock();
            if (closed) {
                ++s.calls["interrupted"];
                return -1;
            }
        } else {
            s.wake.wait_for(lock, milliseconds(everyMs));
        }
#else
        lock.unlock();
        const int rc = poll(nullptr, 0, everyMs);
        const int error = errno;
        lock.lock();
        if (rc < 0 && error == EINTR) {
            ++s.calls["interrupted"];
            return -1;
        }
#endif
    }
    if (!s.released)
        std::fprintf(stderr, "standin: streaming zbar_processor_user_wait gave up after 5 s\n");
    return -1;
}

} // namespace

ZBAR_EXPORT void* ZBAR_CALL zbar_processor_create(int threaded)
{
    Call call(__func__);
    call.log({std::to_string(threaded)});
    long value = 1;
    call.next(value);
    if (value == 0)
        return nullptr;
    State& s = call.s;
    return make<Processor>(s, s.registry.processors, s.nextProcessorId, Kind::Processor);
}

ZBAR_EXPORT void ZBAR_CALL zbar_processor_destroy(void* processor)
{
    Call call(__func__);
    call.log({call.processor(processor)});
    if (Processor* proc = liveProcessor(call.s, processor)) {
        proc->destroyed = true;
        proc->handler = nullptr;
        proc->userData = nullptr;
    }
#ifdef _WIN32
    DestroyPreview();
#endif
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_init(void* processor, const char* videoDevice, int enableDisplay)
{
    Call call(__func__);
    call.log({call.processor(processor), quoted(videoDevice), std::to_string(enableDisplay)});
    return call.scripted(0);
}

ZBAR_EXPORT Handler ZBAR_CALL zbar_processor_set_data_handler(void* processor, Handler handler, const void* userData)
{
    Call call(__func__);
    call.log({call.processor(processor), handler ? "handler" : "null", userData ? "user" : "null"});
    call.s.lastUserData = userData;
    Processor* proc = liveProcessor(call.s, processor);
    if (!proc)
        return nullptr;
    Handler previous = proc->handler;
    proc->handler = handler;
    proc->userData = userData;
    return previous;
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_set_visible(void* processor, int visible)
{
    Call call(__func__);
    call.log({call.processor(processor), std::to_string(visible)});
    const int result = call.scripted(0);
#ifdef _WIN32
    if (visible && result == 0)
        ShowPreview();
#endif
    return result;
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_set_active(void* processor, int active)
{
    Call call(__func__);
    call.log({call.processor(processor), std::to_string(active)});
    return call.scripted(0);
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_user_wait(void* processor, int timeout)
{
    Call call(__func__);
    State& s = call.s;
    call.log({call.processor(processor), std::to_string(timeout)});
    s.lastWaitThread = threadToken();
    Processor* proc = liveProcessor(s, processor);
    if (!proc)
        return -1;
    auto next = [&] {
        auto it = s.waits.begin();
        while (it != s.waits.end() && it->processorId != 0 && it->processorId != proc->id)
            ++it;
        return it;
    };
    auto it = next();
#ifndef _WIN32
    if (it == s.waits.end() && timeout < 0 && stuckWaits())
        return stuckWait(call.lock);
#endif
    if (it == s.waits.end()) {
        const int idle = idleWait(call.lock, s, timeout, [&] { return next() != s.waits.end(); });
        if (idle != kInput)
            return idle;
        if (!(proc = liveProcessor(s, processor)))
            return -1;
        it = next();
    }
    Wait wait = std::move(*it);
    s.waits.erase(it);
    if (wait.block)
        return idleWait(call.lock, s, timeout, nullptr);
    if (wait.streamMs > 0)
        return streamWait(call.lock, s, processor, wait.images, wait.streamMs);

    // Hand the images over without the lock: the handler calls back into us.
    for (Image* image : wait.images) {
        Handler handler = proc->handler;
        const void* userData = proc->userData;
        if (!handler || proc->destroyed)
            break;
        ++s.calls["handler"];
        s.lastHandlerThread = threadToken();
        call.lock.unlock();
        handler(image, userData);
        call.lock.lock();
    }
    return wait.result;
}

#if !defined(STANDIN_NO_ERROR_ENTRIES)
ZBAR_EXPORT int ZBAR_CALL _zbar_error_spew(const void* object, int verbosity)
{
    Call call(__func__);
    const std::string token = call.processor(object);
    call.log({token, std::to_string(verbosity)});
    std::fprintf(stderr, "standin: scripted library error of %s\n", token.c_str());
    return call.scripted(1);
}

ZBAR_EXPORT int ZBAR_CALL _zbar_get_error_code(const void* object)
{
    Call call(__func__);
    call.log({call.processor(object)});
    return call.scripted(0);
}

// As the real one: the text stays the object's until its next error call.
ZBAR_EXPORT const char* ZBAR_CALL _zbar_error_string(const void* object, int verbosity)
{
    Call call(__func__);
    const std::string token = call.processor(object);
    call.log({token, std::to_string(verbosity)});
    if (call.s.nullErrorText)
        return nullptr;
    call.s.errorTextShown = call.s.errorText
                                ? *call.s.errorText
                                : "ERROR: zbar processor in standin():\n    scripted library error of " + token + "\n";
    return call.s.errorTextShown.c_str();
}
#endif

ZBAR_EXPORT void* ZBAR_CALL zbar_image_first_symbol(void* image)
{
    Call call(__func__);
    Image* img = call.image(image);
    return img && !img->symbols.empty() ? img->symbols.front().get() : nullptr;
}

#if !defined(STANDIN_NO_SYMBOL_NEXT)
ZBAR_EXPORT void* ZBAR_CALL zbar_symbol_next(void* symbol)
{
    Call call(__func__);
    Symbol* sym = call.symbol(symbol);
    return sym ? sym->next : nullptr;
}
#endif

ZBAR_EXPORT int ZBAR_CALL zbar_symbol_get_type(void* symbol)
{
    Call call(__func__);
    Symbol* sym = call.symbol(symbol);
    return sym ? sym->type : 0;
}

ZBAR_EXPORT const char* ZBAR_CALL zbar_symbol_get_data(void* symbol)
{
    Call call(__func__);
    Symbol* sym = call.symbol(symbol);
    return sym && !sym->nullData ? sym->data.c_str() : nullptr;
}

ZBAR_EXPORT unsigned ZBAR_CALL zbar_symbol_get_data_length(void* symbol)
{
    Call call(__func__);
    Symbol* sym = call.symbol(symbol);
    return sym && !sym->nullData ? unsigned(sym->data.size()) : 0;
}

ZBAR_EXPORT int ZBAR_CALL zbar_symbol_get_count(void* symbol)
{
    Call call(__func__);
    Symbol* sym = call.symbol(symbol);
    return sym ? sym->count : 0;
}

ZBAR_EXPORT const char* ZBAR_CALL zbar_get_symbol_name(int symbology)
{
    Call call(__func__);
    call.log({std::to_string(symbology)});
    auto it = call.s.nameOverrides.find(symbology);
    if (it != call.s.nameOverrides.end())
        return it->second ? it->second->c_str() : nullptr;
    return realSymbolName(symbology);
}
