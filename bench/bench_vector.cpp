// Vector primitives on every processor path against the generic one, over
// rows of 4096 elements (a wide tile row): scaled 16-bit and 32-bit addition,
// the 5/3 lifting shift, float to integer conversion with rounding to
// nearest, narrowing, the clamp pair and the 32-bit copy; and the complex
// threshold members, which have no generic form, on paths 1-5.
#include <array>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "primitives/vector/add_sub.h"
#include "primitives/vector/const_shift.h"
#include "primitives/vector/convert.h"
#include "primitives/vector/copy.h"
#include "primitives/vector/threshold.h"

namespace {

// Times one vector kernel per benchmark, with the processor path as the first argument. Each
// function leaves early if that path cannot run, prepares its rows and looks up the kernel before
// the timed loop, then calls it over kLen elements. The integer and float benchmarks index
// ready-made tables and end in finish, which sets the item count and the label. The complex ones
// are generated by macros that build their tables in place, with null entries for paths that lack
// the kernel, so their registered ranges have to start above those entries.
constexpr int kLen = 4096;

struct Rows {
    std::vector<int32_t> a = std::vector<int32_t>(kLen), b = std::vector<int32_t>(kLen), c = std::vector<int32_t>(kLen);
    std::vector<int16_t> s = std::vector<int16_t>(kLen), t = std::vector<int16_t>(kLen), u = std::vector<int16_t>(kLen);
    std::vector<float> f = std::vector<float>(kLen);
    Rows() {
        for (int i = 0; i < kLen; ++i) {
            // Runs from -16000000 to 16428305 in steps of 7919, so only about eight elements fit
            // in 16 bits and none falls within 0 to 255.
            a[i] = i * 7919 - 16000000;
            b[i] = 5000 - i * 31;
            // Wraps once: i = 2520 gives 32760, while i = 2521 gives 32773, stored as -32763. The
            // row thus covers nearly the whole 16-bit range with both signs.
            s[i] = static_cast<int16_t>(i * 13);
            t[i] = static_cast<int16_t>(300 - i);
            f[i] = static_cast<float>(i) * 0.37f - 700.5f;
        }
    }
};

// Call it after the timed loop, when the iteration count is final. Items are elements, so rates
// compare directly between paths.
void finish(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kLen);
    state.SetLabel(state.range(0) == 0 ? "generic" : "path " + std::to_string(state.range(0)));
}

void BM_AddVector32sScaled(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = addVector32sScaledTable[state.range(0)];
    // The kernel's return value goes to DoNotOptimize so that the compiler cannot discard the
    // call. The second benchmark argument is the scale factor.
    for (auto _ : state)
        benchmark::DoNotOptimize(f(r.a.data(), r.b.data(), r.c.data(), kLen, int32_t(state.range(1))));
    finish(state);
}

void BM_AddVector16sScaled(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = addVector16sScaledTable[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(r.s.data(), r.t.data(), r.u.data(), kLen, int32_t(state.range(1))));
    finish(state);
}

void BM_ShiftRightInPlace32s(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = shiftRightVectorConstInPlace32sTable[state.range(0)];
    // Works in place without refilling the row, so each pass shifts the result of the one before.
    for (auto _ : state)
        benchmark::DoNotOptimize(f(1, r.a.data(), kLen));
    finish(state);
}

void BM_Convert32fTo32sNearest(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = convertVector32fTo32sTable[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(r.f.data(), r.c.data(), kLen, 1, 0));
    finish(state);
}

void BM_Convert32sTo16s(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = convertVector32sTo16sTable[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(r.a.data(), r.u.data(), kLen));
    finish(state);
}

void BM_ClampMinMax32s(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto lo = clampVectorMinInPlace32sTable[state.range(0)];
    const auto hi = clampVectorMaxInPlace32sTable[state.range(0)];
    // Both calls change r.a in place and the row is not refilled, so from the second pass on the
    // input is what the first pass left.
    for (auto _ : state) {
        benchmark::DoNotOptimize(lo(r.a.data(), kLen, 0));
        benchmark::DoNotOptimize(hi(r.a.data(), kLen, 255));
    }
    finish(state);
}

void BM_CopyVector32s(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    Rows r;
    const auto f = copyVector32sTable[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(f(r.a.data(), r.c.data(), kLen));
    finish(state);
}

// Complex rows whose magnitudes lie around the level 100, about a quarter
// of the elements beyond it on the side tested.
struct ComplexRows {
    std::vector<Complex16s> s16 = std::vector<Complex16s>(kLen), o16 = std::vector<Complex16s>(kLen);
    std::vector<Complex32f> s32 = std::vector<Complex32f>(kLen), o32 = std::vector<Complex32f>(kLen);
    std::vector<Complex64f> s64 = std::vector<Complex64f>(kLen), o64 = std::vector<Complex64f>(kLen);
    ComplexRows() {
        // The fixed seed gives every path and every run the same rows. Components lie in -80 to
        // 80, so magnitudes reach about 113, and the three element types hold the same points
        // apart from the factor 1.01, which gives the floating-point rows fractions.
        std::mt19937 rng(8);
        for (int i = 0; i < kLen; ++i) {
            const int re = int(rng() % 161) - 80, im = int(rng() % 161) - 80;
            s16[i] = {int16_t(re), int16_t(im)};
            s32[i] = {float(re) * 1.01f, float(im)};
            s64[i] = {double(re) * 1.01, double(im)};
        }
    }
};

// The array index is the path number, and entry 0 is null because there is no generic form. The
// element type is taken from p2, which both sets contain, so every path's function must have that
// same signature.
#define VQ_COMPLEX_SET(fn) std::array<decltype(&prim::p2::fn), 6>{nullptr, prim::p1::fn, prim::p2::fn, prim::p3::fn, prim::p4::fn, prim::p5::fn}
// Entry 1 is null as well, so benchmarks built on this set must start at path 2.
#define VQ_COMPLEX32_SET(fn) std::array<decltype(&prim::p2::fn), 6>{nullptr, nullptr, prim::p2::fn, prim::p3::fn, prim::p4::fn, prim::p5::fn}

// The call is variadic because braces do not shield commas from the preprocessor: a replacement
// value such as {1, 2} arrives as two macro arguments and is joined again by __VA_ARGS__.
#define VQ_COMPLEX_BENCH(name, ...) VQ_PATH_CALL_BENCH(name, ComplexRows(), __VA_ARGS__)

// The final argument is 1 in the Above clamps and 0 in the Below one, so a single kernel serves
// both sides. Results go to the o rows, which leaves the source unchanged between passes.
VQ_COMPLEX_BENCH(ClampMagnitude16scAbove, VQ_COMPLEX_SET(clampMagnitude16sc)[p](100, r.s16.data(), r.o16.data(), kLen, 1))
VQ_COMPLEX_BENCH(ReplaceBelowMagnitude16sc,
                 VQ_COMPLEX_SET(replaceBelowMagnitude16sc)[p](r.s16.data(), r.o16.data(), kLen, 50, 7))
VQ_COMPLEX_BENCH(ClampMagnitude64fcBelow, VQ_COMPLEX_SET(clampMagnitude64fc)[p](50.0, r.s64.data(), r.o64.data(), kLen, 0))
VQ_COMPLEX_BENCH(ReplaceAboveMagnitude64fc,
                 VQ_COMPLEX_SET(replaceAboveMagnitude64fc)[p](r.s64.data(), r.o64.data(), kLen, 100.0, {1, 2}))
VQ_COMPLEX_BENCH(ClampMagnitude32fcAbove, VQ_COMPLEX32_SET(clampMagnitude32fc)[p](100.0f, r.s32.data(), r.o32.data(), kLen, 1))
VQ_COMPLEX_BENCH(ReplaceBelowMagnitude32fc,
                 VQ_COMPLEX32_SET(replaceBelowMagnitude32fc)[p](r.s32.data(), r.o32.data(), kLen, 50.0f, {1, 2}))

void pathsAndFactors(benchmark::internal::Benchmark* b) {
    // Six paths with three factors make 18 runs per benchmark. The order in Args must match
    // range(0) as path and range(1) as factor.
    for (int path = 0; path <= 5; ++path)
        for (int sf : {0, 1, -3})
            b->Args({path, sf});
}

} // namespace

BENCHMARK(BM_AddVector32sScaled)->Apply(pathsAndFactors);
BENCHMARK(BM_AddVector16sScaled)->Apply(pathsAndFactors);
BENCHMARK(BM_ShiftRightInPlace32s)->DenseRange(0, 5);
BENCHMARK(BM_Convert32fTo32sNearest)->DenseRange(0, 5);
BENCHMARK(BM_Convert32sTo16s)->DenseRange(0, 5);
BENCHMARK(BM_ClampMinMax32s)->DenseRange(0, 5);
BENCHMARK(BM_CopyVector32s)->DenseRange(0, 5);
// Starts at 1 because entry 0 of the complex sets is null; DenseRange includes both ends.
BENCHMARK(BM_ClampMagnitude16scAbove)->DenseRange(1, 5);
BENCHMARK(BM_ReplaceBelowMagnitude16sc)->DenseRange(1, 5);
BENCHMARK(BM_ClampMagnitude64fcBelow)->DenseRange(1, 5);
BENCHMARK(BM_ReplaceAboveMagnitude64fc)->DenseRange(1, 5);
// Starts at 2 because the 32-bit complex set has no function for path 1, and calling its null
// entry would crash.
BENCHMARK(BM_ClampMagnitude32fcAbove)->DenseRange(2, 5);
BENCHMARK(BM_ReplaceBelowMagnitude32fc)->DenseRange(2, 5);

VQ_BENCHMARK_MAIN();
