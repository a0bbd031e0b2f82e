#pragma once
// Control entries of the scripted ZBar stand-in, and StandinControl, which
// resolves them from the stand-in a test process has loaded (or loads it).
//
// Scripting model, in short:
// - standin_push_result(entry, value) queues the results of the next calls of
//   one entry: "zbar_processor_create" (0: return null, else a new processor),
//   "zbar_processor_init", "zbar_processor_set_visible",
//   "zbar_processor_set_active", "_zbar_error_spew", "_zbar_get_error_code".
//   Defaults on an empty queue: a new processor; 0; 0; 0; 1 (and a line on
//   stderr, as the real one prints); 0. Returns -1 for any other entry.
// - standin_push_wait_for(processor, result) queues one outcome of
//   zbar_processor_user_wait.
//   Images built before it with standin_image_begin/_symbol/_end go with it and
//   are handed to the processor's registered handler, with its user data, on
//   the calling thread, in order, during that wait and before it returns;
//   without a registered handler they are dropped.
//   standin_image_symbol: data may hold NULs; len -1 means strlen(data); data
//   null makes zbar_symbol_get_data return null. An image with no symbol is
//   begin + end. A wait is for processor id N (1 = first created since
//   reset); 0 is for any processor.
// - standin_push_block_for(processor) queues a wait that sleeps its timeout
//   and returns 0.
// - standin_push_stream_for(processor, everyMs) queues a streaming wait: the
//   images built before it are handed over in turn, again and again, one
//   every everyMs (at least 1), until a signal to the waiting thread ends the wait with -1 (on
//   Windows closing the preview does; the entry "interrupted" counts such
//   ends), or release or 5 s do.
// - With no scripted wait, user_wait sleeps its timeout and returns 0; with a
//   negative timeout it waits until standin_release() or 5 s, then returns -1.
//   standin_release() also cuts short timed idle waits (they return 0); it
//   holds until standin_reset().
// - zbar_get_symbol_name gives the real library's names for the common codes,
//   "UNKNOWN" otherwise; standin_set_symbol_name overrides one code (name null:
//   return a null pointer).
// - _zbar_error_string gives, for any object, "ERROR: zbar processor in
//   standin():\n    scripted library error of p<id>\n" (the real one's
//   layout); standin_set_error_string sets the text of every later call
//   until reset (null: return a null pointer).
// - The log has one line per library call, e.g. zbar_processor_create(0),
//   zbar_processor_init(p1,"",1), zbar_processor_set_data_handler(p1,handler,user),
//   zbar_processor_user_wait(p1,100), _zbar_error_spew(p1,0),
//   zbar_image_first_symbol(i1), zbar_symbol_get_type(s1),
//   zbar_get_symbol_name(64), zbar_processor_destroy(p1). Objects are named
//   p<id>/i<id>/s<id> (numbered from 1 after reset), "null" for a null
//   pointer, "nonnull" for a pointer the stand-in never made, "stale" for one
//   from before the last reset, and "p<id>(destroyed)" for a destroyed
//   processor. Pointer arguments of set_data_handler show as handler/user/null.
// - standin_calls(entry) counts calls per entry name since reset; the entry
//   "handler" counts images handed to handlers. standin_log_clear() clears only
//   the log. Thread tokens (0: none yet) compare with standin_current_thread().
// All entries are thread-safe; no lock is held while a handler runs.

#include <stddef.h>

#if defined(STANDIN_BUILDING) && defined(_WIN32)
#  define STANDIN_API extern "C" __declspec(dllexport)
#elif defined(STANDIN_BUILDING)
#  define STANDIN_API extern "C" __attribute__((visibility("default")))
#else
#  define STANDIN_API extern "C"
#endif

STANDIN_API void standin_reset(void);
STANDIN_API int standin_push_result(const char* entry, long value);
STANDIN_API void standin_push_wait_for(int processor, int result);
STANDIN_API void standin_push_block_for(int processor);
STANDIN_API void standin_push_stream_for(int processor, int everyMs);
STANDIN_API void standin_image_begin(void);
STANDIN_API void standin_image_symbol(int type, const char* data, int len, int count);
STANDIN_API void standin_image_end(void);
STANDIN_API void standin_release(void);
STANDIN_API void standin_set_symbol_name(int type, const char* name);
STANDIN_API void standin_set_error_string(const char* text);
STANDIN_API size_t standin_log_copy(char* buffer, size_t size); // the log's length
STANDIN_API void standin_log_clear(void);
STANDIN_API int standin_calls(const char* entry);
STANDIN_API const void* standin_last_user_data(void);
STANDIN_API int standin_live_processors(void); // created, not destroyed, since reset
STANDIN_API int standin_pending_waits(void);   // scripted waits not yet taken
STANDIN_API unsigned long long standin_last_wait_thread(void);
STANDIN_API unsigned long long standin_last_handler_thread(void);
STANDIN_API unsigned long long standin_current_thread(void);

#if !defined(STANDIN_BUILDING)

#  include <sstream>
#  include <stdexcept>
#  include <string>
#  include <string_view>
#  include <vector>

#  if defined(_WIN32)
#    ifndef NOMINMAX
#      define NOMINMAX
#    endif
#    ifndef WIN32_LEAN_AND_MEAN
#      define WIN32_LEAN_AND_MEAN
#    endif
#    include <windows.h>
#  else
#    include <dlfcn.h>
#  endif

// Holds a reference to the stand-in for its lifetime, so the stand-in's state
// (log, counts) outlives the binding's release of the library. Loading by a
// bare name finds the file the binding would find; loading by a full path
// gives the object that a later load by the bare name returns, since both
// carry the library's soname. Throws std::runtime_error when the file cannot
// be loaded or is not the stand-in.
class StandinControl {
public:
#  if defined(_WIN32)
    static constexpr const char* DefaultFile = "libzbar-0.dll";
#  else
    static constexpr const char* DefaultFile = "libzbar.so.0";
#  endif

    explicit StandinControl(const char* file = DefaultFile)
    {
#  if defined(_WIN32)
        lib_ = LoadLibraryA(file);
#  else
        lib_ = dlopen(file, RTLD_NOW);
#  endif
        if (!lib_)
            throw std::runtime_error(std::string("stand-in not loadable: ") + file);
        try {
            resolve(reset_, "standin_reset");
            resolve(pushResult_, "standin_push_result");
            resolve(pushWaitFor_, "standin_push_wait_for");
            resolve(pushBlockFor_, "standin_push_block_for");
            resolve(pushStreamFor_, "standin_push_stream_for");
            resolve(imageBegin_, "standin_image_begin");
            resolve(imageSymbol_, "standin_image_symbol");
            resolve(imageEnd_, "standin_image_end");
            resolve(release_, "standin_release");
            resolve(setSymbolName_, "standin_set_symbol_name");
            resolve(setErrorString_, "standin_set_error_string");
            resolve(logCopy_, "standin_log_copy");
            resolve(logClear_, "standin_log_clear");
            resolve(calls_, "standin_calls");
            resolve(lastUserData_, "standin_last_user_data");
            resolve(liveProcessors_, "standin_live_processors");
            resolve(pendingWaits_, "standin_pending_waits");
            resolve(lastWaitThread_, "standin_last_wait_thread");
            resolve(lastHandlerThread_, "standin_last_handler_thread");
            resolve(currentThread_, "standin_current_thread");
        } catch (...) {
            close();
            throw;
        }
    }
    ~StandinControl() { close(); }
    StandinControl(const StandinControl&) = delete;
    StandinControl& operator=(const StandinControl&) = delete;

    // Whether a library of that name is loaded in this process.
    static bool isLoaded(const char* file = DefaultFile)
    {
#  if defined(_WIN32)
        return GetModuleHandleA(file) != nullptr;
#  else
        void* lib = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
        if (lib)
            dlclose(lib);
        return lib != nullptr;
#  endif
    }

    void reset() { reset_(); }
    void pushResult(const char* entry, long value)
    {
        if (pushResult_(entry, value) != 0)
            throw std::invalid_argument(std::string("stand-in entry takes no result: ") + entry);
    }
    void pushWait(int result, int processor = 0) { pushWaitFor_(processor, result); }
    void pushBlock(int processor = 0) { pushBlockFor_(processor); }
    void pushStream(int everyMs, int processor = 0) { pushStreamFor_(processor, everyMs); }
    void imageBegin() { imageBegin_(); }
    void imageSymbol(int type, const char* data, int len, int count) { imageSymbol_(type, data, len, count); }
    void imageSymbol(int type, std::string_view data, int count)
    {
        imageSymbol_(type, data.data(), static_cast<int>(data.size()), count);
    }
    void imageEnd() { imageEnd_(); }
    void release() { release_(); }
    void setSymbolName(int type, const char* name) { setSymbolName_(type, name); }
    void setErrorString(const char* text) { setErrorString_(text); }
    std::string log() const
    {
        // Copied under the stand-in's lock: safe while other threads call it.
        std::string text;
        for (size_t size = 256;;) {
            text.resize(size);
            size_t length = logCopy_(text.data(), size);
            if (length < size) {
                text.resize(length);
                return text;
            }
            size = length + 1;
        }
    }
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void logClear() { logClear_(); }
    int calls(const char* entry) const { return calls_(entry); }
    const void* lastUserData() const { return lastUserData_(); }
    int liveProcessors() const { return liveProcessors_(); }
    int pendingWaits() const { return pendingWaits_(); }
    unsigned long long lastWaitThread() const { return lastWaitThread_(); }
    unsigned long long lastHandlerThread() const { return lastHandlerThread_(); }
    unsigned long long currentThread() const { return currentThread_(); }

private:
    template <class F> void resolve(F& fn, const char* name)
    {
#  if defined(_WIN32)
        fn = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(lib_, name)));
#  else
        fn = reinterpret_cast<F>(dlsym(lib_, name));
#  endif
        if (!fn)
            throw std::runtime_error(std::string("not the stand-in, entry missing: ") + name);
    }
    void close()
    {
        if (!lib_)
            return;
#  if defined(_WIN32)
        FreeLibrary(lib_);
#  else
        dlclose(lib_);
#  endif
        lib_ = nullptr;
    }

#  if defined(_WIN32)
    HMODULE lib_ = nullptr;
#  else
    void* lib_ = nullptr;
#  endif
    decltype(&standin_reset) reset_ = nullptr;
    decltype(&standin_push_result) pushResult_ = nullptr;
    decltype(&standin_push_wait_for) pushWaitFor_ = nullptr;
    decltype(&standin_push_block_for) pushBlockFor_ = nullptr;
    decltype(&standin_push_stream_for) pushStreamFor_ = nullptr;
    decltype(&standin_image_begin) imageBegin_ = nullptr;
    decltype(&standin_image_symbol) imageSymbol_ = nullptr;
    decltype(&standin_image_end) imageEnd_ = nullptr;
    decltype(&standin_release) release_ = nullptr;
    decltype(&standin_set_symbol_name) setSymbolName_ = nullptr;
    decltype(&standin_set_error_string) setErrorString_ = nullptr;
    decltype(&standin_log_copy) logCopy_ = nullptr;
    decltype(&standin_log_clear) logClear_ = nullptr;
    decltype(&standin_calls) calls_ = nullptr;
    decltype(&standin_last_user_data) lastUserData_ = nullptr;
    decltype(&standin_live_processors) liveProcessors_ = nullptr;
    decltype(&standin_pending_waits) pendingWaits_ = nullptr;
    decltype(&standin_last_wait_thread) lastWaitThread_ = nullptr;
    decltype(&standin_last_handler_thread) lastHandlerThread_ = nullptr;
    decltype(&standin_current_thread) currentThread_ = nullptr;
};

#endif // !STANDIN_BUILDING
