/*
 * Forwards calls to the ZBar shared library without linking to it. A wrapper names its entry and
 * signature through ZBAR_CALL, which has Lookup fetch the address from GetZBarProc and then calls
 * it with the wrapper's arguments. The first lookup loads the library and publishes the handle in
 * LibHandle, which later lookups share. A failed load or a missing entry surfaces as an exception
 * from the wrapper itself, before any library code runs.
 */
#include "ZBarLib.h"

#include "platform/core/Exceptions.h"

#include <string>

namespace ZBarLib {

std::atomic<platform::LibraryHandle> LibHandle{nullptr};

void GetZBarProc(const char* entryName, platform::CodePointer& entry)
{
    const platform::LibraryLoader& loader = platform::Loader();
    // Pairs with the release store below, so a thread that sees the handle also sees the work done
    // to load it.
    platform::LibraryHandle lib = LibHandle.load(std::memory_order_acquire);
    if (!lib) {
        // Two first calls may both load; the loader counts both and hands
        // out the same handle, and program end releases it once.
        lib = loader.Load(ZBarLibName);
        // Stored before the null test: after a failed load LibHandle stays null, and the next call
        // tries to load again.
        LibHandle.store(lib, std::memory_order_release);
        if (!lib) {
            const int code = loader.LastError();
            throw platform::OSErrorFor(code, loader.LastErrorText(code));
        }
    }
    // A missing entry leaves null in the caller's variable before the throw; the library stays
    // loaded for other lookups.
    entry = loader.Symbol(lib, entryName);
    if (!entry)
        throw platform::Exception(std::string("Entry point ") + entryName + " not found in " + ZBarLibName);
}

void FinalizeZBarLib()
{
    // Does nothing if no wrapper ever loaded the library. Must follow the last wrapper call, as
    // entry addresses are valid only while the library is loaded.
    if (platform::LibraryHandle lib = LibHandle.load(std::memory_order_acquire))
        platform::Loader().Release(lib);
}

namespace {

// One lookup per call, by design: no address outlives the call.
template <typename Fn> Fn Lookup(const char* entryName)
{
    platform::CodePointer entry = nullptr;
    GetZBarProc(entryName, entry);
    // Not null here, since GetZBarProc throws instead. The cast is unchecked: Fn must match the
    // exported function exactly.
    return reinterpret_cast<Fn>(entry);
}

} // namespace

// The parameter types come in their own parentheses, so their commas don't split the macro
// argument, and #name turns the wrapper's name into the lookup string. For example,
// zbar_processor_set_active casts the address of "zbar_processor_set_active" to
// int32_t(ZBAR_CDECL*)(PZbarProcessor, int32_t) and calls it with (processor, active).
#define ZBAR_CALL(ret, name, params, ...) Lookup<ret(ZBAR_CDECL*) params>(#name)(__VA_ARGS__)

PZbarProcessor zbar_processor_create(int32_t threaded)
{
    return ZBAR_CALL(PZbarProcessor, zbar_processor_create, (int32_t), threaded);
}

void zbar_processor_destroy(PZbarProcessor processor)
{
    // The lookup can throw here too, which matters to a caller that destroys from a destructor.
    ZBAR_CALL(void, zbar_processor_destroy, (PZbarProcessor), processor);
}

int32_t zbar_processor_init(PZbarProcessor processor, const char* videoDevice, int32_t enableDisplay)
{
    return ZBAR_CALL(int32_t, zbar_processor_init, (PZbarProcessor, const char*, int32_t), processor, videoDevice,
                     enableDisplay);
}

intptr_t zbar_processor_set_data_handler(PZbarProcessor processor, TZbarImageDataHandler handler, const void* userData)
{
    // The handler is called by the library, so it must be declared with ZBAR_CDECL to keep the
    // stack right on 32-bit Windows.
    return ZBAR_CALL(intptr_t, zbar_processor_set_data_handler, (PZbarProcessor, TZbarImageDataHandler, const void*),
                     processor, handler, userData);
}

int32_t zbar_processor_set_visible(PZbarProcessor processor, int32_t visible)
{
    return ZBAR_CALL(int32_t, zbar_processor_set_visible, (PZbarProcessor, int32_t), processor, visible);
}

int32_t zbar_processor_set_active(PZbarProcessor processor, int32_t active)
{
    return ZBAR_CALL(int32_t, zbar_processor_set_active, (PZbarProcessor, int32_t), processor, active);
}

int32_t zbar_processor_user_wait(PZbarProcessor processor, int32_t timeout)
{
    return ZBAR_CALL(int32_t, zbar_processor_user_wait, (PZbarProcessor, int32_t), processor, timeout);
}

int32_t _zbar_error_spew(const void* object, int32_t verbosity)
{
    return ZBAR_CALL(int32_t, _zbar_error_spew, (const void*, int32_t), object, verbosity);
}

int32_t _zbar_get_error_code(const void* object)
{
    return ZBAR_CALL(int32_t, _zbar_get_error_code, (const void*), object);
}

const char* _zbar_error_string(const void* object, int32_t verbosity)
{
    return ZBAR_CALL(const char*, _zbar_error_string, (const void*, int32_t), object, verbosity);
}

PZbarSymbol zbar_image_first_symbol(PZbarImage image)
{
    return ZBAR_CALL(PZbarSymbol, zbar_image_first_symbol, (PZbarImage), image);
}

PZbarSymbol zbar_symbol_next(PZbarSymbol symbol)
{
    // Returns null after the last symbol, which ends a walk begun with zbar_image_first_symbol.
    return ZBAR_CALL(PZbarSymbol, zbar_symbol_next, (PZbarSymbol), symbol);
}

int32_t zbar_symbol_get_type(PZbarSymbol symbol)
{
    return ZBAR_CALL(int32_t, zbar_symbol_get_type, (PZbarSymbol), symbol);
}

const char* zbar_symbol_get_data(PZbarSymbol symbol)
{
    return ZBAR_CALL(const char*, zbar_symbol_get_data, (PZbarSymbol), symbol);
}

uint32_t zbar_symbol_get_data_length(PZbarSymbol symbol)
{
    return ZBAR_CALL(uint32_t, zbar_symbol_get_data_length, (PZbarSymbol), symbol);
}

int32_t zbar_symbol_get_count(PZbarSymbol symbol)
{
    return ZBAR_CALL(int32_t, zbar_symbol_get_count, (PZbarSymbol), symbol);
}

const char* zbar_get_symbol_name(int32_t symbology)
{
    return ZBAR_CALL(const char*, zbar_get_symbol_name, (int32_t), symbology);
}

int32_t zbar_processor_error_spew(PZbarProcessor processor, int32_t verbosity)
{
    // Looks up the underscore entry, not this function's own name; the typed parameter only
    // narrows what callers may pass.
    return _zbar_error_spew(processor, verbosity);
}

int32_t zbar_processor_get_error_code(PZbarProcessor processor) { return _zbar_get_error_code(processor); }

const char* zbar_processor_error_string(PZbarProcessor processor, int32_t verbosity)
{
    return _zbar_error_string(processor, verbosity);
}

} // namespace ZBarLib
