// Common start of every benchmark program: choose the processor path first
// (VQ_MAX_PATH caps it), then report which one runs.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>

#include "platform/heap.h"
#include "primitives/core/dispatch.h"
#include "primitives/core/processor.h"

// False, with the benchmark marked skipped, when its first argument names a
// processor path this processor cannot run.
inline bool pathRunnable(benchmark::State& state) {
    if (state.range(0) > hardwareProcessorPath()) {
        state.SkipWithError("path not supported by this processor");
        return false;
    }
    return true;
}

// The heap set up for large images and the processor path chosen, as every
// benchmark program (and any helper process it starts) runs.
inline void benchmarkSetUp() {
    vq::platform::tuneHeapForLargeImages();
    initProcessorDispatch();
}

inline int benchmarkMain(int argc, char** argv) {
    benchmarkSetUp();
    std::printf("processor path %d\n", static_cast<int>(processorDispatchIndex));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// BM_<name>: the call (the arguments after rowsExpr) in a loop, where `p` is the path of the benchmark's
// argument and `r` the object `rowsExpr` gives; then the file's
// finish(state) counts the items and labels the path.
#define VQ_PATH_CALL_BENCH(name, rowsExpr, ...)                                                                        \
    void BM_##name(benchmark::State& state) {                                                                          \
        if (!pathRunnable(state))                                                                                      \
            return;                                                                                                    \
        auto&& r = rowsExpr;                                                                                           \
        const int p = static_cast<int>(state.range(0));                                                                \
        for (auto _ : state) {                                                                                         \
            __VA_ARGS__;                                                                                               \
            benchmark::ClobberMemory();                                                                                \
        }                                                                                                              \
        finish(state);                                                                                                 \
    }

#define VQ_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return benchmarkMain(argc, argv); }
