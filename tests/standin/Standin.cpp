// Scripted stand-in for the ZBar library, loaded by the unit tests in place of
// the real file. It exports the library's entries the binding calls (less the
// ones a variant leaves out) plus the standin_* control entries of
// StandinControl.h. Every library call is logged; results come from per-entry
// queues, waits from a wait queue whose images reach the registered handler
// during the wait, on the calling thread.
//
// Variants: STANDIN_NO_SYMBOL_NEXT drops zbar_symbol_next,
// STANDIN_NO_ERROR_ENTRIES drops _zbar_error_spew and _zbar_get_error_code.

#include "StandinControl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#  include <cerrno>
#  include <poll.h>
#else
#  include <windows.h>
#endif

#if defined(_WIN32)
#  define ZBAR_EXPORT extern "C" __declspec(dllexport)
#  define ZBAR_CALL __cdecl
#else
#  define ZBAR_EXPORT extern "C" __attribute__((visibility("default")))
#  define ZBAR_CALL
#endif

namespace {

using Handler = void(ZBAR_CALL*)(void* image, const void* userData);

struct Processor {
    int id = 0;
    unsigned generation = 0;
    bool destroyed = false;
    Handler handler = nullptr;
    const void* userData = nullptr;
};

struct Symbol {
    int id = 0;
    unsigned generation = 0;
    int type = 0;
    bool nullData = false;
    std::string data;
    int count = 0;
    Symbol* next = nullptr;
};

struct Image {
    int id = 0;
    unsigned generation = 0;
    std::vector<std::unique_ptr<Symbol>> symbols;
};

struct Wait {
    bool block = false;  // sleep the timeout and return 0
    int result = 0;
    int processorId = 0; // 0: any processor
    std::vector<Image*> images;
};

enum class Kind { Processor, Image, Symbol };

// Objects handed out stay alive until the library is unloaded, so a stale
// pointer after reset is reported in the log instead of crashing the test.
struct Registry {
    std::list<std::unique_ptr<Processor>> processors;
    std::list<std::unique_ptr<Image>> images;
    std::list<std::string> names;
    std::unordered_map<const void*, Kind> kinds;
};

constexpr const char* kScriptable[] = {
    "zbar_processor_create", "zbar_processor_init",  "zbar_processor_set_visible",
    "zbar_processor_set_active", "_zbar_error_spew", "_zbar_get_error_code",
};

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    Registry registry;
    unsigned generation = 1;
    int nextProcessorId = 1;
    int nextImageId = 1;
    int nextSymbolId = 1;
    std::map<std::string, std::deque<long>> results;
    std::deque<Wait> waits;
    std::vector<Image*> pendingImages;
    Image* openImage = nullptr;
    bool released = false;
    std::map<int, const std::string*> nameOverrides; // null value: return null
    std::map<std::string, int> calls;
    std::string log;
    std::string logSnapshot; // what standin_log returned last
    const void* lastUserData = nullptr;
    unsigned long long lastWaitThread = 0;
    unsigned long long lastHandlerThread = 0;
};

State& state()
{
    static State s;
    return s;
}

unsigned long long threadToken()
{
    // Never 0, which means "no call yet".
    return static_cast<unsigned long long>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1ULL;
}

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

// The caller holds the mutex in all helpers below.

template <class T> T* lookup(State& s, const void* p, Kind kind)
{
    auto it = s.registry.kinds.find(p);
    if (it == s.registry.kinds.end() || it->second != kind)
        return nullptr;
    return static_cast<T*>(const_cast<void*>(p));
}

std::string processorToken(State& s, const void* p)
{
    if (!p)
        return "null";
    Processor* proc = lookup<Processor>(s, p, Kind::Processor);
    if (!proc)
        return "nonnull";
    if (proc->generation != s.generation)
        return "stale";
    std::string token = "p" + std::to_string(proc->id);
    return proc->destroyed ? token + "(destroyed)" : token;
}

// A processor the current script knows and that is not destroyed.
Processor* liveProcessor(State& s, const void* p)
{
    Processor* proc = lookup<Processor>(s, p, Kind::Processor);
    if (!proc || proc->generation != s.generation || proc->destroyed)
        return nullptr;
    return proc;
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
    return object->generation == s.generation ? prefix + std::to_string(object->id) : "stale";
}

std::string imageToken(State& s, const void* p) { return objectToken<Image>(s, p, Kind::Image, "i"); }

std::string symbolToken(State& s, const void* p) { return objectToken<Symbol>(s, p, Kind::Symbol, "s"); }

void record(State& s, const char* entry, const std::string& args)
{
    ++s.calls[entry];
    s.log += entry;
    s.log += '(';
    s.log += args;
    s.log += ")\n";
}

bool nextResult(State& s, const char* entry, long& value)
{
    auto it = s.results.find(entry);
    if (it == s.results.end() || it->second.empty())
        return false;
    value = it->second.front();
    it->second.pop_front();
    return true;
}

int scriptedInt(State& s, const char* entry, int fallback)
{
    long value = 0;
    return nextResult(s, entry, value) ? static_cast<int>(value) : fallback;
}

void closeOpenImage(State& s)
{
    if (s.openImage) {
        s.pendingImages.push_back(s.openImage);
        s.openImage = nullptr;
    }
}

Image* beginImage(State& s)
{
    closeOpenImage(s);
    auto image = std::make_unique<Image>();
    image->id = s.nextImageId++;
    image->generation = s.generation;
    Image* raw = image.get();
    s.registry.images.push_back(std::move(image));
    s.registry.kinds[raw] = Kind::Image;
    s.openImage = raw;
    return raw;
}

void pushWait(State& s, Wait wait)
{
    closeOpenImage(s);
    wait.images = std::move(s.pendingImages);
    s.pendingImages.clear();
    s.waits.push_back(std::move(wait));
}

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

} // namespace

// ---- the library's entries ----

ZBAR_EXPORT void* ZBAR_CALL zbar_processor_create(int threaded)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_create", std::to_string(threaded));
    long value = 1;
    nextResult(s, "zbar_processor_create", value);
    if (value == 0)
        return nullptr;
    auto proc = std::make_unique<Processor>();
    proc->id = s.nextProcessorId++;
    proc->generation = s.generation;
    Processor* raw = proc.get();
    s.registry.processors.push_back(std::move(proc));
    s.registry.kinds[raw] = Kind::Processor;
    return raw;
}

ZBAR_EXPORT void ZBAR_CALL zbar_processor_destroy(void* processor)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_destroy", processorToken(s, processor));
    if (Processor* proc = liveProcessor(s, processor)) {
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
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_init",
           processorToken(s, processor) + "," + quoted(videoDevice) + "," + std::to_string(enableDisplay));
    return scriptedInt(s, "zbar_processor_init", 0);
}

ZBAR_EXPORT Handler ZBAR_CALL zbar_processor_set_data_handler(void* processor, Handler handler,
                                                              const void* userData)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_set_data_handler",
           processorToken(s, processor) + "," + (handler ? "handler" : "null") + "," +
               (userData ? "user" : "null"));
    s.lastUserData = userData;
    Processor* proc = liveProcessor(s, processor);
    if (!proc)
        return nullptr;
    Handler previous = proc->handler;
    proc->handler = handler;
    proc->userData = userData;
    return previous;
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_set_visible(void* processor, int visible)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_set_visible", processorToken(s, processor) + "," + std::to_string(visible));
    const int result = scriptedInt(s, "zbar_processor_set_visible", 0);
#ifdef _WIN32
    if (visible && result == 0)
        ShowPreview();
#endif
    return result;
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_set_active(void* processor, int active)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_processor_set_active", processorToken(s, processor) + "," + std::to_string(active));
    return scriptedInt(s, "zbar_processor_set_active", 0);
}

ZBAR_EXPORT int ZBAR_CALL zbar_processor_user_wait(void* processor, int timeout)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    record(s, "zbar_processor_user_wait", processorToken(s, processor) + "," + std::to_string(timeout));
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
    if (it == s.waits.end()) {
        const int idle = idleWait(lock, s, timeout, [&] { return next() != s.waits.end(); });
        if (idle != kInput)
            return idle;
        if (!(proc = liveProcessor(s, processor)))
            return -1;
        it = next();
    }
    Wait wait = std::move(*it);
    s.waits.erase(it);
    if (wait.block)
        return idleWait(lock, s, timeout, nullptr);

    // Hand the images over without the lock: the handler calls back into us.
    for (Image* image : wait.images) {
        Handler handler = proc->handler;
        const void* userData = proc->userData;
        if (!handler || proc->destroyed)
            break;
        ++s.calls["handler"];
        s.lastHandlerThread = threadToken();
        lock.unlock();
        handler(image, userData);
        lock.lock();
    }
    return wait.result;
}

#if !defined(STANDIN_NO_ERROR_ENTRIES)
ZBAR_EXPORT int ZBAR_CALL _zbar_error_spew(const void* object, int verbosity)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::string token = processorToken(s, object);
    record(s, "_zbar_error_spew", token + "," + std::to_string(verbosity));
    std::fprintf(stderr, "standin: scripted library error of %s\n", token.c_str());
    return scriptedInt(s, "_zbar_error_spew", 1);
}

ZBAR_EXPORT int ZBAR_CALL _zbar_get_error_code(const void* object)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "_zbar_get_error_code", processorToken(s, object));
    return scriptedInt(s, "_zbar_get_error_code", 0);
}
#endif

ZBAR_EXPORT void* ZBAR_CALL zbar_image_first_symbol(void* image)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_image_first_symbol", imageToken(s, image));
    Image* img = lookup<Image>(s, image, Kind::Image);
    return img && !img->symbols.empty() ? img->symbols.front().get() : nullptr;
}

#if !defined(STANDIN_NO_SYMBOL_NEXT)
ZBAR_EXPORT void* ZBAR_CALL zbar_symbol_next(void* symbol)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_symbol_next", symbolToken(s, symbol));
    Symbol* sym = lookup<Symbol>(s, symbol, Kind::Symbol);
    return sym ? sym->next : nullptr;
}
#endif

ZBAR_EXPORT int ZBAR_CALL zbar_symbol_get_type(void* symbol)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_symbol_get_type", symbolToken(s, symbol));
    Symbol* sym = lookup<Symbol>(s, symbol, Kind::Symbol);
    return sym ? sym->type : 0;
}

ZBAR_EXPORT const char* ZBAR_CALL zbar_symbol_get_data(void* symbol)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_symbol_get_data", symbolToken(s, symbol));
    Symbol* sym = lookup<Symbol>(s, symbol, Kind::Symbol);
    return sym && !sym->nullData ? sym->data.c_str() : nullptr;
}

ZBAR_EXPORT int ZBAR_CALL zbar_symbol_get_count(void* symbol)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_symbol_get_count", symbolToken(s, symbol));
    Symbol* sym = lookup<Symbol>(s, symbol, Kind::Symbol);
    return sym ? sym->count : 0;
}

ZBAR_EXPORT const char* ZBAR_CALL zbar_get_symbol_name(int symbology)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "zbar_get_symbol_name", std::to_string(symbology));
    auto it = s.nameOverrides.find(symbology);
    if (it != s.nameOverrides.end())
        return it->second ? it->second->c_str() : nullptr;
    return realSymbolName(symbology);
}

// ---- control entries ----

STANDIN_API void standin_reset(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.generation;
    s.nextProcessorId = s.nextImageId = s.nextSymbolId = 1;
    s.results.clear();
    s.waits.clear();
    s.pendingImages.clear();
    s.openImage = nullptr;
    s.released = false;
    s.nameOverrides.clear();
    s.calls.clear();
    s.log.clear();
    s.lastUserData = nullptr;
    s.lastWaitThread = s.lastHandlerThread = 0;
    s.wake.notify_all();
}

STANDIN_API int standin_push_result(const char* entry, long value)
{
    if (!entry)
        return -1;
    for (const char* name : kScriptable) {
        if (std::strcmp(name, entry) == 0) {
            State& s = state();
            std::lock_guard lock(s.mutex);
            s.results[name].push_back(value);
            return 0;
        }
    }
    std::fprintf(stderr, "standin: entry %s takes no scripted result\n", entry);
    return -1;
}

STANDIN_API void standin_push_wait_for(int processor, int result)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    Wait wait;
    wait.result = result;
    wait.processorId = processor;
    pushWait(s, std::move(wait));
}

STANDIN_API void standin_push_wait(int result)
{
    standin_push_wait_for(0, result);
}

STANDIN_API void standin_push_block_for(int processor)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    Wait wait;
    wait.block = true;
    wait.processorId = processor;
    pushWait(s, std::move(wait));
}

STANDIN_API void standin_push_block(void)
{
    standin_push_block_for(0);
}

STANDIN_API void standin_image_begin(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    beginImage(s);
}

STANDIN_API void standin_image_symbol(int type, const char* data, int len, int count)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    Image* image = s.openImage ? s.openImage : beginImage(s);
    auto symbol = std::make_unique<Symbol>();
    symbol->id = s.nextSymbolId++;
    symbol->generation = s.generation;
    symbol->type = type;
    symbol->count = count;
    symbol->nullData = data == nullptr;
    if (data)
        symbol->data.assign(data, len < 0 ? std::strlen(data) : static_cast<size_t>(len));
    Symbol* raw = symbol.get();
    if (!image->symbols.empty())
        image->symbols.back()->next = raw;
    image->symbols.push_back(std::move(symbol));
    s.registry.kinds[raw] = Kind::Symbol;
}

STANDIN_API void standin_image_end(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    closeOpenImage(s);
}

STANDIN_API void standin_release(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.released = true;
    s.wake.notify_all();
}

STANDIN_API void standin_set_symbol_name(int type, const char* name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const std::string* stored = nullptr;
    if (name) {
        s.registry.names.emplace_back(name);
        stored = &s.registry.names.back();
    }
    s.nameOverrides[type] = stored;
}

STANDIN_API const char* standin_log(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.logSnapshot = s.log;
    return s.logSnapshot.c_str();
}

STANDIN_API size_t standin_log_copy(char* buffer, size_t size)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (buffer && size > 0) {
        size_t n = std::min(size - 1, s.log.size());
        std::memcpy(buffer, s.log.data(), n);
        buffer[n] = '\0';
    }
    return s.log.size();
}

STANDIN_API void standin_log_clear(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

STANDIN_API int standin_calls(const char* entry)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = entry ? s.calls.find(entry) : s.calls.end();
    return it == s.calls.end() ? 0 : it->second;
}

STANDIN_API const void* standin_last_user_data(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastUserData;
}

STANDIN_API int standin_live_processors(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    int live = 0;
    for (const auto& proc : s.registry.processors)
        live += proc->generation == s.generation && !proc->destroyed;
    return live;
}

STANDIN_API int standin_pending_waits(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.waits.size());
}

STANDIN_API unsigned long long standin_last_wait_thread(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastWaitThread;
}

STANDIN_API unsigned long long standin_last_handler_thread(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastHandlerThread;
}

STANDIN_API unsigned long long standin_current_thread(void)
{
    return threadToken();
}
