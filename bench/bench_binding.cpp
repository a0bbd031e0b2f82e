// The cost of the binding's lookup by name at every call: one wrapper call
// against the same library function called through a pointer the benchmark
// holds. Both call Debian's real libzbar.

#include "zbar/ZBarLib.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kQrCode = 64;

using TGetSymbolName = const char* (*)(int32_t);

TGetSymbolName HeldPointer()
{
    // The binding's own load goes first, so both name the same object.
    ZBarLib::zbar_get_symbol_name(kQrCode);
    static void* lib = dlopen(ZBarLib::ZBarLibName, RTLD_NOW | RTLD_LOCAL);
    void* address = lib ? dlsym(lib, "zbar_get_symbol_name") : nullptr;
    TGetSymbolName fn = nullptr;
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

void BM_WrapperCall(benchmark::State& state)
{
    for (auto _ : state) {
        int32_t type = kQrCode;
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(ZBarLib::zbar_get_symbol_name(type));
    }
}

void BM_HeldPointerCall(benchmark::State& state)
{
    const TGetSymbolName fn = HeldPointer();
    if (!fn) {
        state.SkipWithError("zbar_get_symbol_name not found");
        return;
    }
    for (auto _ : state) {
        int32_t type = kQrCode;
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(fn(type));
    }
}

// The lookup alone, as the wrapper does it, without the call.
void BM_LookupOnly(benchmark::State& state)
{
    for (auto _ : state) {
        platform::CodePointer entry = nullptr;
        ZBarLib::GetZBarProc("zbar_get_symbol_name", entry);
        benchmark::DoNotOptimize(entry);
    }
}

} // namespace

BENCHMARK(BM_WrapperCall);
BENCHMARK(BM_HeldPointerCall);
BENCHMARK(BM_LookupOnly);

int main(int argc, char** argv)
{
    // Fail loudly when the real library is missing rather than time an error.
    try {
        if (!ZBarLib::zbar_get_symbol_name(kQrCode)) {
            std::fprintf(stderr, "bench_binding: zbar_get_symbol_name returned null\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_binding: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZBarLib::FinalizeZBarLib();
    return 0;
}
