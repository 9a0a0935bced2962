// Nearest and linear row routines, generic path (the reference).
#include <cstddef>
#include <cstdint>

#include "primitives/resample/generic/passes.h"
#include "primitives/resample/resize_ring.h"

namespace prim::generic {
namespace {

// Nearest: copies N samples per pixel (bit patterns; floats as 32-bit words).
template <class T, int N>
void nearestPass(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                 const int32_t* colOffsets, int32_t pixelStride) {
    // Offsets and steps count samples of T, not bytes, because every address below is formed on a
    // typed pointer. A caller holding byte steps must divide them by the sample size first.
    const T* s = static_cast<const T*>(src);
    T* d = static_cast<T*>(dst);
    // Three-sample pixels advance by pixelStride, so at a stride of 4 the fourth destination
    // sample keeps its old value. For one and four samples the pixel step is N and pixelStride has
    // no effect.
    const int32_t dstPixel = N == 3 ? pixelStride : N;
    for (int32_t i = 0; i < height; ++i) {
        const T* srow = s + rowOffsets[i];
        // The row number is widened before the multiplication, so i * dstStep cannot overflow 32
        // bits on a large image.
        T* drow = d + static_cast<std::ptrdiff_t>(i) * dstStep;
        for (int32_t j = 0; j < width; ++j) {
            // colOffsets[j] already includes the source pixel step: it is a sample offset within
            // the row, not a pixel index, and is added as it stands.
            const T* sp = srow + colOffsets[j];
            T* dp = drow + static_cast<std::ptrdiff_t>(j) * dstPixel;
            for (int k = 0; k < N; ++k)
                dp[k] = sp[k];
        }
    }
}

// Linear kinds. Integer kinds: Q14 weights, 16-bit work rows (8u keeps six
// fraction bits); float: float fractions and float work rows.
struct Linear8u {
    using Sample = uint8_t;
    using Work = uint16_t;
    using RowWeight = uint16_t;
    using ColWeight = uint16_t;
    // The weights come in pairs, left at 2j and right at 2j + 1, and are expected to add up to
    // 16384. Shifting by 8 rather than 14 keeps six fraction bits: 100 and 200 at 8192 each give
    // 2457728 >> 8 = 9600, which is 150 * 64. The largest result, 255 * 64 = 16320, fits the
    // 16-bit work row.
    static Work horizontal(Sample a, Sample b, const ColWeight* cw, int32_t j) {
        return static_cast<Work>((a * uint32_t(cw[2 * j]) + b * uint32_t(cw[2 * j + 1]) + 128u) >> 8);
    }
    // Removes the six fraction bits and the 14 weight bits together, so the shift is 20 and the
    // rounding term is half of 2^20. With u = 9600 (150), l = 6400 (100) and f = 4096 the sum is
    // 144703488, and the shift gives 138 for an exact 137.5.
    static Sample vertical(Work u, Work l, RowWeight f) {
        return static_cast<Sample>((u * (16384u - f) + l * uint32_t(f) + 0x80000u) >> 20);
    }
};

// Full-range 16-bit samples leave no room for fraction bits in the work row, so this kind rounds
// once per stage. The sums must stay unsigned 32-bit; 65535 * 16384 + 8192 still fits.
struct Linear16u {
    using Sample = uint16_t;
    using Work = uint16_t;
    using RowWeight = uint16_t;
    using ColWeight = uint16_t;
    // Rounds to a whole sample, halves upward: 1000 and 1001 at 8192 each give 16400384 >> 14 =
    // 1001.
    static Work horizontal(Sample a, Sample b, const ColWeight* cw, int32_t j) {
        return static_cast<Work>((a * uint32_t(cw[2 * j]) + b * uint32_t(cw[2 * j + 1]) + 8192u) >> 14);
    }
    static Sample vertical(Work u, Work l, RowWeight f) {
        return static_cast<Sample>((u * (16384u - f) + l * uint32_t(f) + 8192u) >> 14);
    }
};

// Signed counterpart of the 16-bit kind. A full weight of 16384 fits int16_t, and with weights
// adding up to 16384 the sums stay well inside int32_t.
struct Linear16s {
    using Sample = int16_t;
    using Work = int16_t;
    using RowWeight = int16_t;
    using ColWeight = int16_t;
    // Arithmetic shift: floor division, halves toward plus infinity.
    static Work horizontal(Sample a, Sample b, const ColWeight* cw, int32_t j) {
        return static_cast<Work>((a * int32_t(cw[2 * j]) + b * int32_t(cw[2 * j + 1]) + 8192) >> 14);
    }
    // Takes the upper weight as 16384 - f, so only the lower weight is stored per row. For -3 and
    // -2 at f = 8192 the sum is -32768, and the shift gives -2 for an exact -2.5.
    static Sample vertical(Work u, Work l, RowWeight f) {
        return static_cast<Sample>((u * (16384 - int32_t(f)) + l * int32_t(f) + 8192) >> 14);
    }
};

// Float weights are one fraction per column, read at cw[j], whereas the integer kinds read a pair
// at 2j. A column weight array built for one layout cannot serve the other.
struct Linear32f {
    using Sample = float;
    using Work = float;
    using RowWeight = float;
    using ColWeight = float;
    static Work horizontal(Sample a, Sample b, const ColWeight* cw, int32_t j) {
        // Widening first means the difference and the product are formed in double, and only the
        // final sum is rounded to float. The vertical stage uses a different form of the same
        // blend, so rewriting either one can change the last bit of results.
        const double ad = a;
        return static_cast<float>(ad + (double(b) - ad) * double(cw[j]));
    }
    static Sample vertical(Work u, Work l, RowWeight f) {
        const double fd = f;
        return static_cast<float>(double(l) * fd + double(u) * (1.0 - fd));
    }
};

// Horizontal pass of one source row: `channels` samples per destination
// pixel, the right neighbour `next` elements after the left one.
template <class K>
void linearRow(const typename K::Sample* row, int32_t width, int32_t channels, int32_t next, const int32_t* colOffsets,
               const typename K::ColWeight* colWeights, typename K::Work* out) {
    // Output is packed at `channels` samples per pixel whatever the source stride. The right
    // neighbour is read even when its weight is zero, so colOffsets must leave a readable pixel
    // after each left tap.
    for (int32_t j = 0; j < width; ++j) {
        const typename K::Sample* a = row + colOffsets[j];
        for (int32_t k = 0; k < channels; ++k)
            out[j * channels + k] = K::horizontal(a[k], a[next + k], colWeights, j);
    }
}

// Separable two-tap resize: `filter` turns a source row into a horizontally blended work row, and
// the row callback blends two such rows into one destination row. Each work row needs room for
// width * channels elements of K::Work, and the weight arrays must have the element types K names,
// since they arrive as void pointers.
template <class K, bool Plane>
void linearPass(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width, int32_t height,
                const int32_t* rowOffsets, const int32_t* colOffsets, const void* rowWeights, const void* colWeights,
                void* workRow0, void* workRow1, int32_t pixelStride, int32_t channelCount) {
    using S = typename K::Sample;
    using Wk = typename K::Work;
    const S* s = static_cast<const S*>(src);
    S* d = static_cast<S*>(dst);
    const auto* rw = static_cast<const typename K::RowWeight*>(rowWeights);
    const auto* cw = static_cast<const typename K::ColWeight*>(colWeights);

    // Plane: one sample, neighbour 1 on. Pixels: 3 samples at pixelStride, or
    // 4 samples at 4; the column stage skips the fourth sample of (4, 3).
    const prim::resample::PassLayout layout(Plane, pixelStride, channelCount);
    const int32_t channels = layout.channels, next = layout.next;
    const bool threeOfFour = layout.threeOfFour;

    // The offset is in samples from the start of the source, the same unit as the entries of
    // rowOffsets.
    auto filter = [&](int32_t offset, Wk* out) {
        linearRow<K>(s + offset, width, channels, next, colOffsets, cw, out);
    };

    // The two work rows hold source rows v and v + srcStep of destination row i.
    Wk* const workRows[2] = {static_cast<Wk*>(workRow0), static_cast<Wk*>(workRow1)};
    // rows[0] must be the upper row and rows[1] the lower, because the row weight f belongs to the
    // lower one. Swapping them would mirror the blend.
    prim::resample::ringPass<2>(srcStep, height, rowOffsets, workRows, filter, [&](int32_t i, Wk* const* rows) {
        const Wk* upper = rows[0];
        const Wk* lower = rows[1];
        S* drow = d + static_cast<std::ptrdiff_t>(i) * dstStep;
        const auto f = rw[i];
        // Work rows are packed by three while the destination steps by four: pixel 2 reads
        // elements 6 to 8 and writes samples 8 to 10, leaving sample 11 untouched.
        if (threeOfFour) {
            for (int32_t j = 0; j < width; ++j)
                for (int k = 0; k < 3; ++k)
                    drow[4 * j + k] = K::vertical(upper[3 * j + k], lower[3 * j + k], f);
        } else {
            // Here work row and destination share one packing, so a flat loop suffices: five
            // pixels of three samples are 15 blends.
            const int32_t count = width * channels;
            for (int32_t n = 0; n < count; ++n)
                drow[n] = K::vertical(upper[n], lower[n], f);
        }
    });
}

} // namespace

void resizePassNearest8uC3(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                           const int32_t* co, int32_t ps) {
    nearestPass<uint8_t, 3>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest16uC3(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    nearestPass<uint16_t, 3>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest32fC3(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    // Copying as uint32_t moves the float's bits without any floating-point operation, so NaN
    // payloads and signed zeros arrive unchanged.
    nearestPass<uint32_t, 3>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest8uC1(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                           const int32_t* co, int32_t ps) {
    nearestPass<uint8_t, 1>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest16uC1(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    nearestPass<uint16_t, 1>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest32fC1(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    nearestPass<uint32_t, 1>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest8uC4(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                           const int32_t* co, int32_t ps) {
    // Copies the fourth sample as well, unlike the C3 routine run with a pixel stride of 4.
    nearestPass<uint8_t, 4>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest16uC4(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    nearestPass<uint16_t, 4>(s, d, ds, w, h, ro, co, ps);
}
void resizePassNearest32fC4(const void* s, void* d, int32_t ds, int32_t w, int32_t h, const int32_t* ro,
                            const int32_t* co, int32_t ps) {
    nearestPass<uint32_t, 4>(s, d, ds, w, h, ro, co, ps);
}

// Stamps out plain functions whose signature matches the declarations in passes.h. A parameter
// type changed here alone would define a separate overload and leave the declared one without a
// body.
#define VQ_LINEAR_BODY(name, K, plane)                                                                                 \
    void name(const void* s, void* d, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* ro,                 \
              const int32_t* co, const void* rw, const void* cw, void* w0, void* w1, int32_t ps, int32_t cc) {         \
        linearPass<K, plane>(s, d, ss, ds, w, h, ro, co, rw, cw, w0, w1, ps, cc);                                      \
    }
VQ_LINEAR_BODY(resizePassLinear8uPixel, Linear8u, false)
VQ_LINEAR_BODY(resizePassLinear16uPixel, Linear16u, false)
VQ_LINEAR_BODY(resizePassLinear32fPixel, Linear32f, false)
VQ_LINEAR_BODY(resizePassLinear16sPixel, Linear16s, false)
VQ_LINEAR_BODY(resizePassLinear8uPlane, Linear8u, true)
VQ_LINEAR_BODY(resizePassLinear16uPlane, Linear16u, true)
VQ_LINEAR_BODY(resizePassLinear32fPlane, Linear32f, true)
VQ_LINEAR_BODY(resizePassLinear16sPlane, Linear16s, true)
#undef VQ_LINEAR_BODY

} // namespace prim::generic
