// Encode of one processor path: the modelling of the generic form over
// vector scanning. The largest magnitude is the OR of all magnitudes (its
// highest set bit is the one of the largest), four words at a time, and the
// raw-flag changes that count the segments are found four passes at a time;
// the significance and refinement passes test the flags of eight columns of a
// stripe at once and go straight to the first column that holds a sample to
// code; the cleanup pass takes the bit of the plane from four columns of all
// four rows at once (a shift to the sign bit and a mask of signs) and codes
// every column with clear flags and no bit as its run-length 0 without
// visiting its samples. The columns found are the ones the generic form
// codes, in the same order, so the decisions are the same.
#include <cstring>

#include "primitives/j2k/codeblock/codeblock_encoder.h"
#include "primitives/j2k/codeblock/codeblock_encoder_context.h"

namespace prim::VQ_PATH_NS {
namespace {

#include "primitives/j2k/codeblock/codeblock_encoder_body.inl"

struct VectorScan {
    static uint32_t Largest(const int32_t* coefficients, int32_t step, int32_t width, int32_t height) {
        __m128i any = _mm_setzero_si128();
        uint32_t tail = 0;
        for (int32_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(coefficients) +
                                                                static_cast<intptr_t>(y) * step);
            int32_t x = 0;
            for (; x + 4 <= width; x += 4)
                any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
            for (; x < width; ++x)
                tail |= row[x];
        }
        any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
        any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
        return (uint32_t(_mm_cvtsi128_si32(any)) | tail) & 0x7FFFFFFFu;
    }

    // Four neighbouring pairs of passes at a time.
    static int32_t RawChanges(const int32_t* raw, int32_t count) {
        __m128i changes = _mm_setzero_si128();
        int32_t k = 0;
        for (; k + 5 <= count; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + k + 1));
            changes = _mm_sub_epi32(changes, _mm_xor_si128(_mm_cmpeq_epi32(a, b), _mm_set1_epi32(-1)));
        }
        changes = _mm_add_epi32(changes, _mm_shuffle_epi32(changes, _MM_SHUFFLE(1, 0, 3, 2)));
        changes = _mm_add_epi32(changes, _mm_shuffle_epi32(changes, _MM_SHUFFLE(2, 3, 0, 1)));
        int32_t n = _mm_cvtsi128_si32(changes);
        for (; k + 1 < count; ++k)
            n += raw[k] != raw[k + 1];
        return n;
    }

    // Lanes of eight columns whose flags, masked with `mask`, equal `want`
    // in any of the stripe's rows; two mask bits per column.
    static uint32_t Wanted(const uint16_t* flags, int32_t stride, int x, int rows, __m128i mask, __m128i want) {
        __m128i hit = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + r * stride + x));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_and_si128(f, mask), want));
        }
        return uint32_t(_mm_movemask_epi8(hit));
    }
    static int NextWith(const uint16_t* flags, int32_t stride, int x, int w, int rows, uint16_t mask, uint16_t want) {
        // Where the pass codes column after column, looking ahead costs more
        // than it saves: the column at hand is tested first, on its own.
        for (int r = 0; r < rows; ++r)
            if ((flags[r * stride + x] & mask) == want)
                return x;
        const __m128i m = _mm_set1_epi16(int16_t(mask)), v = _mm_set1_epi16(int16_t(want));
        for (; x + 8 <= w; x += 8)
            if (const uint32_t hit = Wanted(flags, stride, x, rows, m, v))
                return x + (__builtin_ctz(hit) >> 1);
        return x;
    }
    static int NextSignificance(const uint16_t* flags, int32_t stride, int x, int w, int rows) {
        return NextWith(flags, stride, x, w, rows, kSig | kNeighbour, kNeighbour);
    }
    static int NextRefinement(const uint16_t* flags, int32_t stride, int x, int w, int rows) {
        return NextWith(flags, stride, x, w, rows, kSig | kVisited, kSig);
    }

    static int EmptyRun(const uint16_t* flags, int32_t stride, const uint8_t* words, int32_t step, int x, int w,
                        int p) {
        if (flags[x] | flags[stride + x] | flags[2 * stride + x] | flags[3 * stride + x])
            return 0;
        const __m128i shift = _mm_cvtsi32_si128(31 - p);
        int run = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i f = _mm_setzero_si128(), bits = _mm_setzero_si128();
            for (int r = 0; r < 4; ++r) {
                f = _mm_or_si128(f, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(flags + r * stride + x)));
                bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                              words + static_cast<intptr_t>(r) * step + 4 * intptr_t(x))));
            }
            // A column is busy when a flag is set or its bit at the plane is.
            const __m128i flagged = _mm_unpacklo_epi16(f, f);
            const __m128i busy =
                _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi32(flagged, _mm_setzero_si128()), _mm_set1_epi32(-1)),
                             _mm_sll_epi32(bits, shift));
            const uint32_t mask = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(busy)));
            if (mask)
                return run + __builtin_ctz(mask);
            run += 4;
        }
        return run;
    }
};

} // namespace

int32_t codeBlockEncoderEncode(const int32_t* coefficients, int32_t step, int32_t width, int32_t height,
                               CodeBlockEncoderContext* context, int32_t bandKind, int32_t d, int32_t termination,
                               int32_t /*reserved*/, uint32_t mode, int32_t* planes, int32_t* passes,
                               int32_t* segments) {
    return EncodeBlock<VectorScan>(coefficients, step, width, height, context, bandKind, d, termination, mode, planes,
                                   passes, segments);
}

} // namespace prim::VQ_PATH_NS
