#pragma once
// The stand-in's one state, shared by its library entries (Standin.cpp) and
// its script control (StandinScript.cpp): the objects it hands out, what is
// scripted, and what was called. Every access holds State::mutex.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#  define ZBAR_EXPORT extern "C" __declspec(dllexport)
#  define ZBAR_CALL __cdecl
#else
#  define ZBAR_EXPORT extern "C" __attribute__((visibility("default")))
#  define ZBAR_CALL
#endif

namespace standin {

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
    bool block = false; // sleep the timeout and return 0
    int streamMs = 0;   // above 0: hand the images over, one every streamMs, until a signal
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
    std::optional<std::string> errorText;            // none: the default text
    bool nullErrorText = false;
    std::string errorTextShown;
    std::map<std::string, int> calls;
    std::string log;
    const void* lastUserData = nullptr;
    unsigned long long lastWaitThread = 0;
    unsigned long long lastHandlerThread = 0;
};

State& state();

// Never 0, which means "no call yet".
unsigned long long threadToken();

// Runs f on the state under its lock.
template <class F> auto locked(F&& f)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return f(s);
}

// A new object of the current script, numbered from nextId and known to the
// registry; owner keeps it alive. The caller holds the mutex.
template <class T, class Owner> T* make(State& s, Owner& owner, int& nextId, Kind kind)
{
    auto object = std::make_unique<T>();
    object->id = nextId++;
    object->generation = s.generation;
    T* raw = object.get();
    owner.push_back(std::move(object));
    s.registry.kinds[raw] = kind;
    return raw;
}

} // namespace standin
