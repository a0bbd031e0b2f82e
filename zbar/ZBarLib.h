#pragma once
// Run-time binding to the ZBar barcode library. The library is not linked:
// its shared file is loaded on first use and every wrapper looks its entry
// up by name at each call. The wrappers carry the library's exported names
// inside this namespace; the library's own headers are not used.

#include "platform/core/DynLib.h"

#include <atomic>
#include <cstdint>

namespace ZBarLib {

// Opaque library objects, handed back to the library as they are.
struct TZbarProcessor;
struct TZbarImage;
struct TZbarSymbol;
using PZbarProcessor = TZbarProcessor*;
using PZbarImage = TZbarImage*;
using PZbarSymbol = TZbarSymbol*;

// The library's C calling convention, spelled out for 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#  define ZBAR_CDECL __cdecl
#else
#  define ZBAR_CDECL
#endif

using TZbarImageDataHandler = void(ZBAR_CDECL*)(PZbarImage image, const void* userData);

// The bare file name, found by the platform's standard library search.
#if defined(_WIN32)
inline constexpr const char* ZBarLibName = "libzbar-0.dll";
#elif defined(__APPLE__)
inline constexpr const char* ZBarLibName = "libzbar.0.dylib";
#else
inline constexpr const char* ZBarLibName = "libzbar.so.0";
#endif

// The loaded library, or null. Only GetZBarProc writes it.
extern std::atomic<platform::LibraryHandle> LibHandle;

// Loads the library if needed and stores the address of the entry named
// entryName in entry. Raises EOSError when the file cannot be loaded and
// Exception when the entry is missing.
void GetZBarProc(const char* entryName, platform::CodePointer& entry);

// Program end: releases the library once if it was loaded.
void FinalizeZBarLib();

PZbarProcessor zbar_processor_create(int32_t threaded);
void zbar_processor_destroy(PZbarProcessor processor);
int32_t zbar_processor_init(PZbarProcessor processor, const char* videoDevice, int32_t enableDisplay);
intptr_t zbar_processor_set_data_handler(PZbarProcessor processor, TZbarImageDataHandler handler, const void* userData);
int32_t zbar_processor_set_visible(PZbarProcessor processor, int32_t visible);
int32_t zbar_processor_set_active(PZbarProcessor processor, int32_t active);
int32_t zbar_processor_user_wait(PZbarProcessor processor, int32_t timeout);
int32_t _zbar_error_spew(const void* object, int32_t verbosity);
int32_t _zbar_get_error_code(const void* object);
// The detail of the object's last error, as the library words it (lines
// and all); the text belongs to the object until its next error call.
const char* _zbar_error_string(const void* object, int32_t verbosity);
PZbarSymbol zbar_image_first_symbol(PZbarImage image);
PZbarSymbol zbar_symbol_next(PZbarSymbol symbol);
int32_t zbar_symbol_get_type(PZbarSymbol symbol);
const char* zbar_symbol_get_data(PZbarSymbol symbol);
// The data's length in bytes: the data may hold NULs.
uint32_t zbar_symbol_get_data_length(PZbarSymbol symbol);
int32_t zbar_symbol_get_count(PZbarSymbol symbol);
const char* zbar_get_symbol_name(int32_t symbology);

int32_t zbar_processor_error_spew(PZbarProcessor processor, int32_t verbosity);
int32_t zbar_processor_get_error_code(PZbarProcessor processor);
const char* zbar_processor_error_string(PZbarProcessor processor, int32_t verbosity);

} // namespace ZBarLib
