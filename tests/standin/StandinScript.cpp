// The stand-in's control entries (StandinControl.h): what a test scripts
// before and during a scan, and what it reads back afterwards.

#include "StandinControl.h"
#include "StandinState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace standin;

namespace {

// The entries whose return value a test may queue. zbar_processor_user_wait is not among them,
// because its results travel in the queued Wait objects.
constexpr const char* kScriptable[] = {
    "zbar_processor_create",     "zbar_processor_init", "zbar_processor_set_visible",
    "zbar_processor_set_active", "_zbar_error_spew",    "_zbar_get_error_code",
};

// The caller holds the mutex in the helpers below.

void closeOpenImage(State& s)
{
    // With no image open this does nothing, so an extra standin_image_end does no harm. Only the
    // pointer moves; the registry owns the image.
    if (s.openImage) {
        s.pendingImages.push_back(s.openImage);
        s.openImage = nullptr;
    }
}

Image* beginImage(State& s)
{
    // Closing first keeps the images in order and loses none when a test begins a second image
    // without ending the first.
    closeOpenImage(s);
    s.openImage = make<Image>(s, s.registry.images, s.nextImageId, Kind::Image);
    return s.openImage;
}

// Queues a wait with the images finished since the last one.
void queueWait(int processor, bool block, int result, int streamMs = 0)
{
    locked([&](State& s) {
        // A test may leave out standin_image_end, as the image still open joins this wait.
        closeOpenImage(s);
        Wait wait;
        wait.block = block;
        wait.streamMs = streamMs;
        wait.result = result;
        wait.processorId = processor;
        wait.images = std::move(s.pendingImages);
        // A moved-from vector has no specified content, so it is emptied before the next wait
        // collects its images.
        s.pendingImages.clear();
        s.waits.push_back(std::move(wait));
    });
}

} // namespace

STANDIN_API void standin_reset(void)
{
    locked([](State& s) {
        // The registry is not cleared: older objects stay alive but carry a smaller generation, by
        // which standin_live_processors leaves them out.
        ++s.generation;
        // Numbering restarts, so each script's log begins again with p1, i1 and s1.
        s.nextProcessorId = s.nextImageId = s.nextSymbolId = 1;
        s.results.clear();
        s.waits.clear();
        s.pendingImages.clear();
        s.openImage = nullptr;
        s.released = false;
        s.nameOverrides.clear();
        s.errorText.reset();
        s.nullErrorText = false;
        s.calls.clear();
        s.log.clear();
        s.lastUserData = nullptr;
        s.lastWaitThread = s.lastHandlerThread = 0;
        s.wake.notify_all();
    });
}

STANDIN_API int standin_push_result(const char* entry, long value)
{
    if (!entry)
        return -1;
    for (const char* name : kScriptable) {
        if (std::strcmp(name, entry) == 0) {
            // Results of one entry queue up in the order pushed; the first push makes the queue.
            locked([&](State& s) { s.results[name].push_back(value); });
            return 0;
        }
    }
    std::fprintf(stderr, "standin: entry %s takes no scripted result\n", entry);
    return -1;
}

STANDIN_API void standin_push_wait_for(int processor, int result) { queueWait(processor, false, result); }

STANDIN_API void standin_push_block_for(int processor) { queueWait(processor, true, 0); }

STANDIN_API void standin_push_stream_for(int processor, int everyMs)
{
    // Only a streamMs above 0 marks a stream, so 0 or a negative interval becomes 1 ms instead of
    // turning this into a plain wait with result -1.
    queueWait(processor, false, -1, everyMs > 0 ? everyMs : 1);
}

STANDIN_API void standin_image_begin(void)
{
    locked([](State& s) { beginImage(s); });
}

STANDIN_API void standin_image_symbol(int type, const char* data, int len, int count)
{
    locked([&](State& s) {
        Image* image = s.openImage ? s.openImage : beginImage(s);
        // Must be read before make() appends to the same vector; afterwards back() would be the
        // new symbol, and it would be linked to itself.
        Symbol* last = image->symbols.empty() ? nullptr : image->symbols.back().get();
        Symbol* symbol = make<Symbol>(s, image->symbols, s.nextSymbolId, Kind::Symbol);
        if (last)
            last->next = symbol;
        symbol->type = type;
        symbol->count = count;
        // Kept apart from the text, since a std::string cannot tell null data from empty data.
        symbol->nullData = data == nullptr;
        if (data)
            symbol->data.assign(data, len < 0 ? std::strlen(data) : static_cast<size_t>(len));
    });
}

STANDIN_API void standin_image_end(void)
{
    locked([](State& s) { closeOpenImage(s); });
}

STANDIN_API void standin_release(void)
{
    locked([](State& s) {
        // The flag stays set until the next reset, so a wait that starts after the release can see
        // it too.
        s.released = true;
        s.wake.notify_all();
    });
}

STANDIN_API void standin_set_symbol_name(int type, const char* name)
{
    locked([&](State& s) {
        const std::string* stored = nullptr;
        if (name) {
            // The overrides point into this list. List elements do not move when it grows, and
            // reset keeps them, so the pointers stay valid.
            s.registry.names.emplace_back(name);
            stored = &s.registry.names.back();
        }
        // A null name is stored as an entry of its own, which differs from having no override for
        // the type.
        s.nameOverrides[type] = stored;
    });
}

STANDIN_API void standin_set_error_string(const char* text)
{
    locked([&](State& s) {
        s.nullErrorText = text == nullptr;
        if (text)
            s.errorText = text;
        else
            s.errorText.reset();
    });
}

STANDIN_API size_t standin_log_copy(char* buffer, size_t size)
{
    return locked([&](State& s) {
        if (buffer && size > 0) {
            // One byte is kept for the terminator: with size 4 and a log of 10 bytes, 3 are copied
            // and 10 is returned.
            size_t n = std::min(size - 1, s.log.size());
            std::memcpy(buffer, s.log.data(), n);
            buffer[n] = '\0';
        }
        // The full length comes back even when the copy was cut short, so a caller can ask with a
        // null buffer first and then allocate one byte more.
        return s.log.size();
    });
}

STANDIN_API void standin_log_clear(void)
{
    locked([](State& s) { s.log.clear(); });
}

STANDIN_API int standin_calls(const char* entry)
{
    return locked([&](State& s) {
        // find() adds no entry to the map; a null name and an entry not yet called both give 0.
        auto it = entry ? s.calls.find(entry) : s.calls.end();
        return it == s.calls.end() ? 0 : it->second;
    });
}

STANDIN_API const void* standin_last_user_data(void)
{
    return locked([](State& s) { return s.lastUserData; });
}

STANDIN_API int standin_live_processors(void)
{
    return locked([](State& s) {
        int live = 0;
        for (const auto& proc : s.registry.processors)
            live += proc->generation == s.generation && !proc->destroyed;
        return live;
    });
}

STANDIN_API int standin_pending_waits(void)
{
    return locked([](State& s) { return static_cast<int>(s.waits.size()); });
}

STANDIN_API unsigned long long standin_last_wait_thread(void)
{
    return locked([](State& s) { return s.lastWaitThread; });
}

STANDIN_API unsigned long long standin_last_handler_thread(void)
{
    return locked([](State& s) { return s.lastHandlerThread; });
}

STANDIN_API unsigned long long standin_current_thread(void) { return threadToken(); }
