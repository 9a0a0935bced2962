// The further members of the conversion kernel sets on every processor path
// side by side with the generic element loops, over rows of 4096 elements:
// widening (8u, 16s and 32s sources), the 64-bit narrowing shift, float to
// 8-bit and 16-bit in both rounding families, double to 32-bit, and half
// precision both ways. Argument: the path (0 generic).
#include <array>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "primitives/vector/convert.h"

namespace {

constexpr int kLen = 4096;

#define VQ_SET(fn) std::array<decltype(&prim::p1::fn), 6> VQ_PATH_FORMS(fn)

struct Rows {
    std::vector<uint8_t> u8 = std::vector<uint8_t>(kLen);
    std::vector<int16_t> s16 = std::vector<int16_t>(kLen), o16 = std::vector<int16_t>(kLen);
    std::vector<uint16_t> h16 = std::vector<uint16_t>(kLen);
    std::vector<int32_t> s32 = std::vector<int32_t>(kLen), o32 = std::vector<int32_t>(kLen);
    std::vector<int64_t> s64 = std::vector<int64_t>(kLen);
    std::vector<float> f = std::vector<float>(kLen), of = std::vector<float>(kLen);
    std::vector<double> d = std::vector<double>(kLen), od = std::vector<double>(kLen);
    Rows() {
        std::mt19937 rng(9);
        for (int i = 0; i < kLen; ++i) {
            u8[i] = static_cast<uint8_t>(rng());
            s16[i] = static_cast<int16_t>(rng());
            s32[i] = static_cast<int32_t>(rng());
            s64[i] = static_cast<int64_t>(int32_t(rng())) << (rng() % 12);
            f[i] = float(int32_t(rng() % 80000) - 40000) / 3.0f;
            d[i] = double(int32_t(rng())) / 7.0;
            // Normal halves, a few infinities and NaNs.
            h16[i] = static_cast<uint16_t>(rng() % 64 == 0 ? 0x7C00 | (rng() & 0x83FF)
                                                          : 0x0400 + rng() % (0x7800 - 0x0400) + (rng() & 0x8000));
        }
    }
};

// One set of rows for every benchmark and path, so all run on the same
// addresses.
Rows& rows() {
    static Rows r;
    return r;
}

void finish(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kLen);
    state.SetLabel(state.range(0) == 0 ? "generic" : "path " + std::to_string(state.range(0)));
}

#define VQ_SET_BENCH(name, ...)                                                                                    \
    VQ_PATH_CALL_BENCH(name, rows(), __VA_ARGS__)                                                                      \
    BENCHMARK(BM_##name)->DenseRange(0, 5);

VQ_SET_BENCH(Widen8uTo32f, VQ_SET(convertKernel8uTo32f)[p](r.u8.data(), r.of.data(), kLen))
VQ_SET_BENCH(Widen16sTo32f, VQ_SET(convertKernel16sTo32f)[p](r.s16.data(), r.of.data(), kLen))
VQ_SET_BENCH(Widen32sTo64f, VQ_SET(convertKernel32sTo64f)[p](r.s32.data(), r.od.data(), kLen))
VQ_SET_BENCH(Narrow64sTo32sShift9, VQ_SET(convertKernel64sTo32sScaled)[p](r.s64.data(), r.o32.data(), kLen, 9))
VQ_SET_BENCH(Float32fTo8uNearest,
             VQ_SET(convertVector32fTo8uNearOrTrunc)[p](r.f.data(), r.u8.data(), kLen, 1, 0))
VQ_SET_BENCH(Float32fTo16sTruncScaled,
             VQ_SET(convertVector32fTo16sNearOrTrunc)[p](r.f.data(), r.o16.data(), kLen, 0, -1))
VQ_SET_BENCH(Float32fTo16uHalfAway, VQ_SET(convertVector32fTo16uHalfAway)[p](r.f.data(),
                                                                              reinterpret_cast<uint16_t*>(r.o16.data()),
                                                                              kLen, 0))
VQ_SET_BENCH(Double64fTo32sNearest, VQ_SET(convertVector64fTo32sNearOrTrunc)[p](r.d.data(), r.o32.data(), kLen, 1, 0))
VQ_SET_BENCH(Half16sTo16f, VQ_SET(convertKernel16sTo16f)[p](r.s16.data(), r.h16.data(), kLen, 1))
VQ_SET_BENCH(Half16fTo16sScaled, VQ_SET(convertKernel16fTo16sScaled)[p](r.h16.data(), r.o16.data(), kLen, 1, -2))
VQ_SET_BENCH(Half16fTo32f, VQ_SET(convertKernel16fTo32f)[p](r.h16.data(), r.of.data(), kLen))
VQ_SET_BENCH(Half32fTo16f, VQ_SET(convertKernel32fTo16f)[p](r.f.data(), r.h16.data(), kLen, 1))

} // namespace

VQ_BENCHMARK_MAIN()
