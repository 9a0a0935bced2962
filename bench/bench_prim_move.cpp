// Data movement primitives on every processor path against the generic one,
// over a 256 x 256 three-channel tile: copy, channel reorder, planar to
// packed and back, 16-bit to 8-bit scaling. Then the block copy kernels of
// every path against their old forms, alternated in one run.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/block_copy_before.h"
#include "primitives/core/block_kernels.h"
#include "primitives/core/channels.h"
#include "primitives/core/copy.h"
#include "primitives/core/depth.h"
#include "primitives/core/memory.h"
#include "primitives/core/planar.h"

namespace {

constexpr int kSide = 256;

struct Tile {
    int32_t step = 0, step16 = 0, planeStep = 0;
    uint8_t* a = allocImage8uC3(kSide, kSide, &step);
    uint8_t* b = allocImage8uC3(kSide, kSide, &step);
    uint16_t* wide = allocImage16uC3(kSide, kSide, &step16);
    uint8_t* planes[3] = {allocImage8uC1(kSide, kSide, &planeStep), allocImage8uC1(kSide, kSide, &planeStep),
                          allocImage8uC1(kSide, kSide, &planeStep)};
    Tile() {
        for (int i = 0; i < step * kSide; ++i)
            a[i] = static_cast<uint8_t>(i * 13);
        for (int i = 0; i < step16 / 2 * kSide; ++i)
            wide[i] = static_cast<uint16_t>(i * 257);
    }
    ~Tile() {
        freeImage(a);
        freeImage(b);
        freeImage(wide);
        for (uint8_t* p : planes)
            freeImage(p);
    }
};

void finish(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
    state.SetLabel(state.range(0) == 0 ? "generic" : "path " + std::to_string(state.range(0)));
}

void BM_CopyRoi8uC3(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Tile t;
    const CopyRoiFn f = copyRoi8uC3Table[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(t.a, t.step, t.b, t.step, {kSide, kSide}));
    finish(state);
}

void BM_SwapChannels8uC3(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Tile t;
    const int32_t order[3] = {2, 1, 0};
    const SwapChannelsFn f = swapChannels8uC3Table[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(t.a, t.step, t.b, t.step, {kSide, kSide}, order));
    finish(state);
}

void BM_PlanesToPixels8uC3(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Tile t;
    const uint8_t* in[3] = {t.planes[0], t.planes[1], t.planes[2]};
    const PlanesToPixelsFn f = copyPlanesToPixels8uC3Table[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(in, t.planeStep, t.b, t.step, {kSide, kSide}));
    finish(state);
}

void BM_PixelsToPlanes8uC3(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Tile t;
    const PixelsToPlanesFn f = copyPixelsToPlanes8uC3Table[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(t.a, t.step, t.planes, t.planeStep, {kSide, kSide}));
    finish(state);
}

void BM_Scale16uTo8uC3Fast(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Tile t;
    const Scale16uTo8uFn f = scale16uTo8uC3Table[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(t.wide, t.step16, t.b, t.step, {kSide, kSide}, 1));
    finish(state);
}

// Block copies, old form against new, on one path, one kernel, one length and
// one placement of source and destination in their pages. Every iteration
// times a batch of calls of each form, in an order that turns every
// iteration; the fastest batch of each form gives its time per call, and
// after/before is the ratio (below 1: the new form is faster). The new form
// runs twice, from the library and from the benchmark's own copy of it:
// their ratio (again/before against after/before) shows how much the placing
// of the same code alone moves the figures.
enum BlockCopyKernel { kCopyBytes, kCopyRows };
const char* const kBlockCopyKernelNames[] = {"copyBytes", "copyRows"};

using CopyFn = void* (*)(const void*, void*, int32_t);
using RowsFn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t);

struct BlockCopyForms {
    CopyFn copy;
    RowsFn rows;
};

#define VQ_BLOCK_COPY_FORMS(ns, n, suffix)                                                           \
    BlockCopyForms { prim::ns##n::copyBytes##suffix, n >= 3 ? prim::ns##n::copyRows##suffix : nullptr }
#define VQ_BLOCK_COPY_TABLE(ns, suffix)                                                              \
    {                                                                                                \
        {}, VQ_BLOCK_COPY_FORMS(ns, 1, suffix), VQ_BLOCK_COPY_FORMS(ns, 2, suffix),                  \
            VQ_BLOCK_COPY_FORMS(ns, 3, suffix), VQ_BLOCK_COPY_FORMS(ns, 4, suffix),                  \
            VQ_BLOCK_COPY_FORMS(ns, 5, suffix)                                                       \
    }
// Before, after (library), after (benchmark's copy).
const BlockCopyForms kForms[3][6] = {VQ_BLOCK_COPY_TABLE(bench_p, Before), VQ_BLOCK_COPY_TABLE(p, ),
                                     VQ_BLOCK_COPY_TABLE(bench_p, )};

void runBlockCopy(const BlockCopyForms& f, int kernel, const uint8_t* s, uint8_t* d, int32_t len) {
    if (kernel == kCopyBytes)
        f.copy(s, d, len);
    else
        f.rows(s, len, d, len, len, 1);
}

// {source, destination} offsets in page-aligned buffers, and their names.
const int kPlacements[][2] = {{64, 0}, {0, 0}, {0, 64}, {4, 0}, {8, 0}, {1, 0}, {5, 9}};
const char* const kPlacementNames[] = {"aligned src+64", "aligned same page offset", "aligned src-64", "src+4",
                                       "src+8", "src+1", "src+5 dst+9"};

void BM_BlockCopy(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const int path = static_cast<int>(state.range(0)), kernel = static_cast<int>(state.range(1));
    const int32_t len = static_cast<int32_t>(state.range(2));
    const int* place = kPlacements[state.range(3)];
    // One pair of page-aligned buffers for every case, so that all cases see
    // the same addresses.
    constexpr int kPage = 4096, kMaxBytes = (1 << 20) + 2 * kPage;
    static std::vector<uint8_t> srcStore(kMaxBytes + kPage, 7), dstStore(kMaxBytes + kPage);
    auto pageAligned = [](std::vector<uint8_t>& v) {
        return v.data() + (kPage - reinterpret_cast<uintptr_t>(v.data()) % kPage) % kPage;
    };
    const uint8_t* s = pageAligned(srcStore) + place[0];
    uint8_t* d = pageAligned(dstStore) + place[1];
    const int batch = std::max(4, 65536 / (len + 64));
    using Clock = std::chrono::steady_clock;
    double best[3] = {1e30, 1e30, 1e30};
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int form = (turn + k) % 3;
            const BlockCopyForms& f = kForms[form][path];
            const auto t0 = Clock::now();
            for (int i = 0; i < batch; ++i)
                runBlockCopy(f, kernel, s, d, len);
            benchmark::ClobberMemory();
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch;
            best[form] = std::min(best[form], ns);
        }
        turn = (turn + 1) % 3;
    }
    state.counters["before_ns"] = best[0];
    state.counters["after_ns"] = best[1];
    state.counters["after/before"] = best[1] / best[0];
    state.counters["again/before"] = best[2] / best[0];
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * batch * len);
    state.SetLabel("path " + std::to_string(path) + " " + kBlockCopyKernelNames[kernel] + " " +
                   kPlacementNames[state.range(3)]);
}

void blockCopyCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "kernel", "bytes", "place"});
    for (int path = 1; path <= 5; ++path)
        for (int kernel : {kCopyBytes, kCopyRows})
            for (int len : {16, 40, 63, 100, 300, 1000, 4000, 65536, 1 << 20})
                for (int place = 0; place < 7; ++place)
                    if (kernel != kCopyRows || path >= 3)
                        b->Args({path, kernel, len, place});
}

} // namespace

BENCHMARK(BM_BlockCopy)->Apply(blockCopyCases);
BENCHMARK(BM_CopyRoi8uC3)->DenseRange(0, 5);
BENCHMARK(BM_SwapChannels8uC3)->DenseRange(0, 5);
BENCHMARK(BM_PlanesToPixels8uC3)->DenseRange(0, 5);
BENCHMARK(BM_PixelsToPlanes8uC3)->DenseRange(0, 5);
BENCHMARK(BM_Scale16uTo8uC3Fast)->DenseRange(0, 5);

VQ_BENCHMARK_MAIN()
