/*
 * Times image shrinking and enlarging, both through the ordinary entry points and through per-path
 * tables indexed by a processor path number. The usual course is to read the integer arguments,
 * fill a source image, size any work buffer, and then time nothing but the resize call. Random
 * sources use fixed generator seeds, so runs compare the same pixels. The registration helpers and
 * the benchmark bodies share only the order of the arguments: the position of a value in `Args` is
 * the index passed to `state.range`, so both must change together.
 */
#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "primitives/core/processor.h"
#include "primitives/resample/pyramid_gauss.h"
#include "primitives/resample/resize_gen.h"
#include "primitives/resample/resize_sq.h"

// Halving a merged 2 x 2 quad of 256 x 256 RGB tiles: 512 x 512 -> 256 x 256.
static void BM_HalveQuadRgb8u(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const int side = 512, half = 256;
    std::mt19937 rng(1);
    // Rows are packed without padding, which is why the steps passed below are simply side * 3 and
    // half * 3: 1536 and 768 bytes.
    std::vector<uint8_t> src(size_t(side) * side * 3), dst(size_t(half) * half * 3);
    for (auto& v : src)
        v = uint8_t(rng());
    int32_t size = 0;
    // The work buffer size depends on the interpolation code, so the query must get the same
    // regions, channel count and code as the timed call. Asking and allocating before the loop
    // keeps both out of the measured time.
    resizeSquarePixelGetBufferSize({0, 0, side, side}, {0, 0, half, half}, 3, code, &size);
    std::vector<uint8_t> buffer(size);
    for (auto _ : state) {
        const int32_t status = resizeSquarePixel8uC3(src.data(), {side, side}, side * 3, {0, 0, side, side}, dst.data(),
                                                     half * 3, {0, 0, half, half}, 0.5, 0.5, 0, 0, code, buffer.data());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dst.data());
    }
    // Throughput counts destination pixels, 256 * 256 = 65536 per iteration, not the 262144 source
    // pixels read.
    state.SetItemsProcessed(state.iterations() * half * half);
}
BENCHMARK(BM_HalveQuadRgb8u)->Arg(1)->Arg(2)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(16);

// The same halving through each processor path's entry, side by side:
// arguments interpolation code, channels (1 or 3), path.
static void BM_HalveQuadPerPath(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const int ch = static_cast<int>(state.range(1));
    const int path = static_cast<int>(state.range(2));
    const int side = 512, half = 256;
    std::mt19937 rng(3);
    std::vector<uint8_t> src(size_t(side) * side * ch), dst(size_t(half) * half * ch);
    for (auto& v : src)
        v = uint8_t(rng());
    int32_t size = 0;
    // The channel count enters the size query here as well, so a buffer sized for grey must not be
    // reused for RGB.
    resizeSquarePixelGetBufferSize({0, 0, side, side}, {0, 0, half, half}, ch, code, &size);
    std::vector<uint8_t> buffer(size);
    // The entry is looked up once, ahead of the timed loop. Any channel count other than 1 selects
    // the three-channel table, so registrations must keep to 1 and 3.
    const ResizeSquarePixel8uFn halve = (ch == 1 ? resizeSquarePixel8uC1Table : resizeSquarePixel8uC3Table)[path];
    for (auto _ : state) {
        const int32_t status = halve(src.data(), {side, side}, side * ch, {0, 0, side, side}, dst.data(), half * ch,
                                     {0, 0, half, half}, 0.5, 0.5, 0, 0, code, buffer.data());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * half * half);
}
// `Apply` runs this at registration, so the list of cases depends on the machine: paths above the
// processor's own are never registered, and the benchmark body relies on that instead of checking.
// With path as the innermost loop, the paths of one case are reported next to each other.
static void halvingPaths(benchmark::internal::Benchmark* b) {
    for (int code : {2, 4})
        for (int ch : {3, 1})
            for (int path = 0; path <= hardwareProcessorPath(); ++path)
                b->Args({code, ch, path});
}
BENCHMARK(BM_HalveQuadPerPath)->Apply(halvingPaths);

// Lanczos-3 (code 16) side by side on every path: the square-pixel halving
// of a quad, arguments code, channels and path; and the general engine on a
// 512 x 512 image, arguments channels, factor x 10 and path.
static void lanczosHalvingPaths(benchmark::internal::Benchmark* b) {
    for (int ch : {3, 1})
        for (int path = 0; path <= hardwareProcessorPath(); ++path)
            b->Args({16, ch, path});
}
// The same body is registered a second time; the separate name lets the Lanczos cases be told
// apart and filtered on their own.
BENCHMARK(BM_HalveQuadPerPath)->Name("BM_HalveQuadLanczosPerPath")->Apply(lanczosHalvingPaths);

static void BM_ResizeLanczosPerPath(benchmark::State& state) {
    const int ch = static_cast<int>(state.range(0));
    // Benchmark arguments are integers, so the factor travels multiplied by ten: 5 gives 0.5 and a
    // 256-pixel side, 20 gives 2.0 and a 1024-pixel side.
    const double factor = state.range(1) / 10.0;
    const int path = static_cast<int>(state.range(2));
    const int side = 512, out = int(side * factor);
    std::mt19937 rng(4);
    std::vector<uint8_t> src(size_t(side) * side * ch), dst(size_t(out) * out * ch);
    for (auto& v : src)
        v = uint8_t(rng());
    const ResizeByFactors8uFn resize = (ch == 1 ? resizeByFactors8uC1Table : resizeByFactors8uC3Table)[path];
    for (auto _ : state) {
        benchmark::DoNotOptimize(resize(src.data(), {side, side}, side * ch, {0, 0, side, side}, dst.data(), out * ch,
                                        {out, out}, factor, factor, 16));
        benchmark::DoNotOptimize(dst.data());
    }
    // Destination pixels are counted, so one iteration is worth 65536 items at factor 0.5 but
    // 1048576 at 2.0. Compare paths within one factor, not rates across factors.
    state.SetItemsProcessed(state.iterations() * out * out);
}
static void lanczosResizePaths(benchmark::internal::Benchmark* b) {
    for (int ch : {3, 1})
        for (int factor : {5, 20})
            for (int path = 0; path <= hardwareProcessorPath(); ++path)
                b->Args({ch, factor, path});
}
BENCHMARK(BM_ResizeLanczosPerPath)->Apply(lanczosResizePaths);

// The Gaussian 2:1 step on a 512 x 512 plane.
static void BM_PyramidDownGauss5x5(benchmark::State& state) {
    const int side = 512;
    // The plane holds the single value 77. The destination has half the side each way, a quarter
    // of the pixels, and at one byte per pixel the steps equal the widths.
    std::vector<uint8_t> src(size_t(side) * side, 77), dst(size_t(side / 2) * (side / 2));
    int32_t size = 0;
    pyramidGetBufferSize(side, 1, 1, &size);
    std::vector<uint8_t> buffer(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pyramidDownGauss5x5(src.data(), side, dst.data(), side / 2, {side, side}, buffer.data()));
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_PyramidDownGauss5x5);

// The general engine on a 512 x 512 RGB image: factor 0.5 with every code,
// and area averaging by a fractional 0.3.
static void BM_ResizeByFactorsRgb8u(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const double factor = state.range(1) / 10.0;
    // The cast truncates: 512 * 0.3 = 153.6 becomes 153. The destination size, its step and the
    // size passed to the resize all come from this one value and must stay in agreement.
    const int side = 512, out = int(side * factor);
    std::mt19937 rng(2);
    std::vector<uint8_t> src(size_t(side) * side * 3), dst(size_t(out) * out * 3);
    for (auto& v : src)
        v = uint8_t(rng());
    for (auto _ : state) {
        benchmark::DoNotOptimize(resizeByFactors8uC3(src.data(), {side, side}, side * 3, {0, 0, side, side},
                                                     dst.data(), out * 3, {out, out}, factor, factor, code));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * out * out);
}
BENCHMARK(BM_ResizeByFactorsRgb8u)
    ->Args({1, 5})
    ->Args({2, 5})
    ->Args({4, 5})
    ->Args({16, 5})
    ->Args({8, 5})
    ->Args({8, 3});

// Whole-ratio area averaging of a 1024 x 1024 float plane by 4 x 4 blocks:
// the box sums (no edge pads) against the general whole-ratio kernel (a pad
// of one row below, which the box sums do not take).
static void BM_SquarePixelBoxSum32f(benchmark::State& state) {
    const int32_t bottomPad = static_cast<int32_t>(state.range(0));
    const int side = 1024, out = side / 4;
    // The work array holds 1024 floats, one per source column.
    std::vector<float> src(size_t(side) * side, 0.25f), dst(size_t(out) * out), work(side);
    const SqSuperSampleWholeFn kernel = prim::generic::resizeSqSuperSampleWholeKernels[resizeKind32f][0];
    for (auto _ : state) {
        // The pad row is taken out of the full rows, so the output stays at 256 rows either way:
        // 256 + 0 or 255 + 1. Steps are in bytes, hence the * 4 for floats. The scale 1 / 16.0 is
        // the reciprocal of the 4 x 4 block area: sixteen samples of 0.25 sum to 4, which scales
        // back to 0.25.
        kernel(src.data(), dst.data(), side * 4, out * 4, side, out, out - bottomPad, 0, bottomPad, 0, 0, 4.0, 4.0,
               1 / 16.0, 1, work.data());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * out * out);
}
BENCHMARK(BM_SquarePixelBoxSum32f)->Arg(0)->Arg(1);

// Area averaging of the general engine through each processor path's entry:
// a 2048 x 2048 image reduced by a whole 1/8 (rows through the row
// accumulators) or a fractional 0.3; arguments factor x 1000, channels (1 or
// 3), kind (0 8u, 2 32f), path.
static void BM_SuperSamplePerPath(benchmark::State& state) {
    const double factor = state.range(0) / 1000.0;
    const int ch = static_cast<int>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    const int path = static_cast<int>(state.range(3));
    // Factor 0.125 gives an output side of 256; 0.3 gives 614.4, truncated to 614.
    const int side = 2048, out = int(side * factor);
    std::mt19937 rng(4);
    std::vector<uint8_t> src8(size_t(side) * side * ch), dst8(size_t(out) * out * ch);
    // Both sample kinds are allocated whichever one is timed, because the float source is derived
    // from the 8-bit one. For RGB the float source alone takes about 50 MB.
    std::vector<float> src32(size_t(side) * side * ch), dst32(size_t(out) * out * ch);
    for (auto& v : src8)
        v = uint8_t(rng());
    // Dividing by 7 gives the floats fractional parts, with values from 0 to about 36.4.
    for (size_t k = 0; k < src32.size(); ++k)
        src32[k] = float(src8[k]) / 7.0f;
    for (auto _ : state) {
        int32_t status;
        // The kind is tested before the channel count. Grey float goes through a different entry
        // that also takes a centre, here the middle of the image at 1024, 1024. The branch and
        // table lookup sit inside the timed loop but run once per whole image.
        if (kind == 0)
            status = (ch == 1 ? resizeByFactors8uC1Table : resizeByFactors8uC3Table)[path](
                src8.data(), {side, side}, side * ch, {0, 0, side, side}, dst8.data(), out * ch, {out, out}, factor,
                factor, 8);
        else if (ch == 3)
            status = resizeByFactors32fC3Table[path](src32.data(), {side, side}, side * 12, {0, 0, side, side},
                                                     dst32.data(), out * 12, {out, out}, factor, factor, 8);
        else
            status = resizeByFactorsCentered32fC1Table[path](src32.data(), {side, side}, side * 4, {0, 0, side, side},
                                                             dst32.data(), out * 4, {out, out}, factor, factor,
                                                             side / 2.0, side / 2.0, 8);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dst8.data());
        benchmark::DoNotOptimize(dst32.data());
    }
    // Source pixels are counted here, 4194304 per iteration at either factor, unlike the halving
    // benchmarks above.
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
static void superSamplePaths(benchmark::internal::Benchmark* b) {
    for (int factor : {125, 300})
        for (int ch : {3, 1})
            for (int kind : {0, 2})
                for (int path = 0; path <= hardwareProcessorPath(); ++path)
                    b->Args({factor, ch, kind, path});
}
BENCHMARK(BM_SuperSamplePerPath)->Apply(superSamplePaths);

// Area averaging of float images in the square-pixel engine through each
// processor path's kernel set: a 2048 x 2048 grey plane or RGB image reduced
// by a whole 1/8 or 1/2 (grey: the 8 x 8 or 2 x 2 box sums) or by 0.3;
// arguments factor x 1000, channels (1 or 3), path.
static void BM_SquarePixelSuperSample32fPerPath(benchmark::State& state) {
    const double factor = state.range(0) / 1000.0;
    const int ch = static_cast<int>(state.range(1));
    const int path = static_cast<int>(state.range(2));
    // The registration below lists paths up to 5 on every machine, so this check must come before
    // the kernel set is used. An unsupported path is then reported as skipped instead of being
    // absent from the results.
    if (path > hardwareProcessorPath()) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    const int side = 2048, out = int(side * factor);
    std::mt19937 rng(5);
    std::vector<float> src(size_t(side) * side * ch), dst(size_t(out) * out * ch);
    // Values are multiples of 1/16 from 0 to 255.9375, which a float holds exactly.
    for (float& v : src)
        v = float(rng() % 4096) / 16.0f;
    ResizeSqParams p{};
    // Setup is done once, outside the timing. It fills `p` with the region, inverse factors,
    // offsets and area factor that the body reads in every iteration; a nonzero result means there
    // is nothing to resize, so the case ends here.
    if (resizeSqSetup(src.data(), side, side, 0, 0, side, side, dst.data(), 0, 0, out, out, factor, factor, 0, 0, 8,
                      dst.data(), &p) != 0) {
        state.SkipWithError("no region");
        return;
    }
    int32_t bytes = 0;
    resizeSquarePixelGetBufferSize({0, 0, side, side}, {0, 0, out, out}, ch, 8, &bytes);
    // The size query is the one the 8-bit benchmarks use and is not told the sample type, so its
    // answer is multiplied by the four bytes of a float.
    std::vector<uint8_t> buffer(size_t(bytes) * 4);
    for (auto _ : state) {
        // Calling the body directly with a chosen kernel set times that path alone, without
        // repeating the setup.
        const int32_t status =
            resizeSqBody(*resizeSqKernelSets[path], src.data(), side, side, side * ch * 4, dst.data(), out * ch * 4,
                         p.regionX, p.regionY, p.regionWidth, p.regionHeight, p.invXFactor, p.invYFactor,
                         p.srcOffsetX, p.srcOffsetY, p.areaFactor, p.interpolationCode, buffer.data(), ch, ch,
                         resizeKind32f, 0);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
    state.SetLabel(path == 0 ? "generic" : "path " + std::to_string(path));
}
static void squarePixelSuperPaths(benchmark::internal::Benchmark* b) {
    // The output sides are 256, 614 and 1024 for these three factors.
    for (int factor : {125, 300, 500})
        for (int ch : {1, 3})
            for (int path = 0; path <= 5; ++path)
                b->Args({factor, ch, path});
}
BENCHMARK(BM_SquarePixelSuperSample32fPerPath)->Apply(squarePixelSuperPaths);

VQ_BENCHMARK_MAIN()
