// The further members of one path's conversion kernel set (included by
// vector_p<N>.cpp after convert_simd.inl): widening integers to floating
// point, 64-bit narrowing with rounding, float to 8-bit and 16-bit and double
// to 32-bit in two rounding families, and half precision, as vector code on
// 16-byte registers with the results of the generic element loops
// (convert_sets.cpp) bit for bit.
//
// Every kernel is one block function over a fixed number of elements: the
// leading elements up to the destination's 16-byte boundary and the last
// elements that do not fill a block go through the same function on a copy
// held in aligned scratch, so every element of a call takes the same
// operations. Each block loads all its source elements before it stores, so
// the 16-bit to 16-bit kernels also work in place.

#include "primitives/vector/convert.h"
#include "primitives/vector/rules.h"

namespace prim::VQ_PATH_NS {
namespace {

// Runs `block` (N elements from unaligned pointers) over n elements: the
// leading part up to a 16-byte boundary of the destination (of the source
// with AlignSource), whole blocks (Unroll of them per loop step while they
// last), then the rest, the partial runs through scratch.
template <int N, bool AlignSource = false, int Unroll = 1, class S, class D, class Block>
inline void eachBlockOf(const S* src, D* dst, int32_t n, Block&& block) {
    auto partial = [&](int32_t at, int32_t count) {
        alignas(16) S s[N] = {};
        alignas(16) D d[N];
        __builtin_memcpy(s, src + at, sizeof(S) * static_cast<uint32_t>(count));
        block(s, d);
        __builtin_memcpy(dst + at, d, sizeof(D) * static_cast<uint32_t>(count));
    };
    constexpr uint32_t size = AlignSource ? sizeof(S) : sizeof(D);
    const auto address = AlignSource ? reinterpret_cast<uintptr_t>(src) : reinterpret_cast<uintptr_t>(dst);
    int32_t i = 0;
    if (address % size == 0) {
        int32_t head = static_cast<int32_t>(((16 - (address & 15)) & 15) / size);
        head = head < n ? head : n;
        while (i < head) {
            const int32_t c = head - i < N ? head - i : N;
            partial(i, c);
            i += c;
        }
    }
    if constexpr (Unroll > 1)
        for (const int32_t last = n - N * Unroll; i <= last; i += N * Unroll)
            for (int32_t u = 0; u < Unroll; ++u)
                block(src + i + N * u, dst + i + N * u);
    for (const int32_t last = n - N; i <= last; i += N)
        block(src + i, dst + i);
    if (i < n)
        partial(i, n - i);
}

inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Eight 32-bit lanes (two registers) holding 16-bit patterns, packed into
// eight 16-bit lanes without saturation.
inline __m128i pack16Bits(__m128i lo, __m128i hi) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

// Eight 16-bit lanes widened to 32 bits, sign-extended or zero-extended.
inline void widen16(__m128i v, bool isSigned, __m128i* lo, __m128i* hi) {
    if (isSigned) {
#if VQ_PATH_LEVEL >= 3
        const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), v);
        *lo = _mm_unpacklo_epi16(v, sign);
        *hi = _mm_unpackhi_epi16(v, sign);
#else
        *lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        *hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
#endif
    } else {
        *lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
        *hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
}

// ---- float and double to narrow integers ------------------------------------------

enum IntKind : int { k8s, k8u, k16s, k16u, k32s };

// Four floats scaled and clamped on one side (a NaN takes the constant).
template <int Kind> inline __m128 clamped(__m128 p, __m128 factor, bool scaled) {
    if (scaled)
        p = _mm_mul_ps(p, factor);
    if (Kind == k16u)
        return _mm_max_ps(p, _mm_setzero_ps());
    return _mm_min_ps(p, _mm_set1_ps(Kind == k8s ? 127.0f : Kind == k8u ? 255.0f : 32767.0f));
}

// Eight 32-bit results narrowed with saturation into 16-bit lanes (8-bit
// kinds: into the low 8 bytes).
template <int Kind> inline __m128i narrow8(__m128i r0, __m128i r1) {
    if (Kind == k16u) {
        const __m128i bias = _mm_set1_epi32(-32768);
        return _mm_xor_si128(_mm_packs_epi32(_mm_add_epi32(r0, bias), _mm_add_epi32(r1, bias)),
                             _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    }
    const __m128i w = _mm_packs_epi32(r0, r1);
    if (Kind == k8s)
        return _mm_packs_epi16(w, w);
    if (Kind == k8u)
        return _mm_packus_epi16(w, w);
    return w;
}

template <int Kind, class D> inline void storeNarrow8(D* d, __m128i v) {
    if (sizeof(D) == 1)
        store64(d, v);
    else
        storeBlock(d, v);
}

// Half away from zero: the largest float below one half onto the magnitude
// (onto the value for the unsigned kinds), under the caller's rounding.
template <int Kind> inline __m128 awayFromZero(__m128 p) {
    const __m128 half = _mm_castsi128_ps(_mm_set1_epi32(0x3EFFFFFF));
    if (Kind == k8u || Kind == k16u)
        return _mm_add_ps(p, half);
    const __m128 sign = _mm_set1_ps(-0.0f);
    return _mm_or_ps(_mm_add_ps(_mm_andnot_ps(sign, p), half), _mm_and_ps(sign, p));
}

// Float to 8-bit or 16-bit: eight elements per block (sixteen for the 16-bit
// kinds of paths 2-5, as two halves).
template <int Kind, bool HalfAway, class D>
void floatToNarrow(const float* src, D* dst, int32_t n, int32_t flag, int32_t sf) {
    const vrule::KernelCsr csr(!HalfAway && flag != 0);
    const __m128 factor = makeScaleVector32f(sf);
    const bool scaled = sf != 0, nearest = flag != 0;
    auto four = [&](const float* s) {
        const __m128 x = loadBlockPs(s);
        const __m128 p = clamped<Kind>(x, factor, scaled);
        if (HalfAway)
            return _mm_cvttps_epi32(awayFromZero<Kind>(p));
        const __m128i r = nearest ? _mm_cvtps_epi32(p) : _mm_cvttps_epi32(p);
        return _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(x, x)), r); // a NaN source gives 0
    };
    auto eight = [&](const float* s, D* d) { storeNarrow8<Kind>(d, narrow8<Kind>(four(s), four(s + 4))); };
    constexpr bool sixteen = sizeof(D) == 2 && !HalfAway && VQ_PATH_LEVEL >= 2;
    if constexpr (sixteen)
        eachBlockOf<16>(src, dst, n, [&](const float* s, D* d) {
            eight(s, d);
            eight(s + 8, d + 8);
        });
    else if constexpr (sizeof(D) == 1)
        eachBlockOf<8, true>(src, dst, n, eight);
    else
        eachBlockOf<8>(src, dst, n, eight);
}

// Double to 32-bit: four elements per block (two registers of two).
template <bool HalfAway> void doubleTo32s(const double* src, int32_t* dst, int32_t n, int32_t flag, int32_t sf) {
    const vrule::KernelCsr csr(!HalfAway && flag != 0);
    const __m128d factor = _mm_cvtps_pd(makeScaleVector32f(sf));
    const bool scaled = sf != 0, nearest = flag != 0;
    auto two = [&](const double* s) {
        const __m128d x = loadBlockPd(s);
        __m128d p = scaled ? _mm_mul_pd(x, factor) : x;
        p = _mm_min_pd(p, _mm_set1_pd(2147483647.0));
        if (HalfAway) {
            const __m128d sign = _mm_set1_pd(-0.0);
            return _mm_cvttpd_epi32(_mm_or_pd(_mm_add_pd(_mm_andnot_pd(sign, p), _mm_set1_pd(0.5)), _mm_and_pd(sign, p)));
        }
        const __m128i r = nearest ? _mm_cvtpd_epi32(p) : _mm_cvttpd_epi32(p);
        const __m128i nan = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpunord_pd(x, x)), _MM_SHUFFLE(3, 3, 2, 0));
        return _mm_andnot_si128(nan, r);
    };
    eachBlockOf<4>(src, dst, n,
                   [&](const double* s, int32_t* d) { storeBlock(d, _mm_unpacklo_epi64(two(s), two(s + 2))); });
}

} // namespace

// ---- widening ------------------------------------------------------------------------

void convertKernel8sTo32f(const int8_t* src, float* dst, int32_t len) {
    eachBlockOf<16>(src, dst, len, [](const int8_t* s, float* d) {
        const __m128i v = loadBlock(s);
        __m128i q[4];
#if VQ_PATH_LEVEL >= 3
        // Byte k of each group of four to the top byte of lane k.
        for (int r = 0; r < 4; ++r) {
            const char b = static_cast<char>(4 * r), z = -128;
            q[r] = _mm_shuffle_epi8(v, _mm_setr_epi8(z, z, z, b, z, z, z, char(b + 1), z, z, z, char(b + 2), z, z, z,
                                                      char(b + 3)));
        }
#else
        const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
        q[0] = _mm_unpacklo_epi16(lo, lo);
        q[1] = _mm_unpackhi_epi16(lo, lo);
        q[2] = _mm_unpacklo_epi16(hi, hi);
        q[3] = _mm_unpackhi_epi16(hi, hi);
#endif
        for (int r = 0; r < 4; ++r)
            storeBlockPs(d + 4 * r, _mm_cvtepi32_ps(_mm_srai_epi32(q[r], 24)));
    });
}

// Two blocks per loop step: one block a step leaves the loop bound by
// instruction delivery, behind the compiler's form of the element loop on
// some code placements.
void convertKernel8uTo32f(const uint8_t* src, float* dst, int32_t len) {
    eachBlockOf<16, false, 2>(src, dst, len, [](const uint8_t* s, float* d) {
        const __m128i v = loadBlock(s), z = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
        storeBlockPs(d, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
        storeBlockPs(d + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
        storeBlockPs(d + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
        storeBlockPs(d + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
    });
}

// Sixteen elements per block, two blocks per loop step as above.
template <bool Signed, class T> inline void widen16To32f(const T* src, float* dst, int32_t len) {
    eachBlockOf<16, false, 2>(src, dst, len, [](const T* s, float* d) {
        __m128i w[4];
        widen16(loadBlock(s), Signed, &w[0], &w[1]);
        widen16(loadBlock(s + 8), Signed, &w[2], &w[3]);
        for (int k = 0; k < 4; ++k)
            storeBlockPs(d + 4 * k, _mm_cvtepi32_ps(w[k]));
    });
}
void convertKernel16sTo32f(const int16_t* src, float* dst, int32_t len) { widen16To32f<true>(src, dst, len); }
void convertKernel16uTo32f(const uint16_t* src, float* dst, int32_t len) { widen16To32f<false>(src, dst, len); }

// Eight elements per block, read in 8-byte pieces.
void convertKernel32sTo64f(const int32_t* src, double* dst, int32_t len) {
    eachBlockOf<8>(src, dst, len, [](const int32_t* s, double* d) {
        __m128i v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = load64(s + 2 * k);
        for (int k = 0; k < 4; ++k)
            storeBlockPd(d + 2 * k, _mm_cvtepi32_pd(v[k]));
    });
}

// Rounded under the caller's rounding mode: eight per block, four on path 1.
void convertKernel32sTo32f(const int32_t* src, float* dst, int32_t len) {
#if VQ_PATH_LEVEL >= 2
    eachBlockOf<8>(src, dst, len, [](const int32_t* s, float* d) {
        storeBlockPs(d, _mm_cvtepi32_ps(loadBlock(s)));
        storeBlockPs(d + 4, _mm_cvtepi32_ps(loadBlock(s + 4)));
    });
#else
    eachBlockOf<4>(src, dst, len, [](const int32_t* s, float* d) { storeBlockPs(d, _mm_cvtepi32_ps(loadBlock(s))); });
#endif
}

// ---- 64-bit narrowing -------------------------------------------------------------

// t = x + 2^(s-1) (x >= 0) or x + 2^(s-1) - 1 (x < 0) in 64-bit lanes; the
// low 32 bits of t >> s are the rounded value whenever it fits, which is
// when the bits of t from s + 31 up all equal its sign and adding the
// constant has not carried a non-negative x past the top (t negative).
// Elsewhere the bound of x's sign.
void convertKernel64sTo32sScaled(const int64_t* src, int32_t* dst, int32_t len, int32_t shift) {
    const __m128i plus = _mm_set1_epi64x(int64_t(uint32_t((uint64_t(1) << (shift - 1)) - 1)) + 1);
    const __m128i count = _mm_cvtsi32_si128(shift), top = _mm_cvtsi32_si128(shift + 31);
    auto two = [&](const int64_t* s) {
        const __m128i x = loadBlock(s);
        const __m128i xSign = _mm_shuffle_epi32(_mm_srai_epi32(x, 31), _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i t = _mm_add_epi64(x, _mm_add_epi64(plus, xSign));
        const __m128i tSign = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i spill = _mm_srl_epi64(_mm_xor_si128(t, tSign), top);
        const __m128i fits64 = _mm_andnot_si128(_mm_andnot_si128(xSign, tSign), _mm_cmpeq_epi32(spill, _mm_setzero_si128()));
        // A lane fits when both of its halves compared equal.
        const __m128i fits = _mm_and_si128(fits64, _mm_shuffle_epi32(fits64, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128i bound = _mm_xor_si128(xSign, _mm_set1_epi32(0x7FFFFFFF));
        const __m128i r = select(fits, _mm_srl_epi64(t, count), bound);
        return _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 3, 2, 0)); // the low halves of both lanes
    };
    eachBlockOf<4>(src, dst, len, [&](const int64_t* s, int32_t* d) {
        storeBlock(d, _mm_unpacklo_epi64(two(s), two(s + 2)));
    });
}

// ---- float and double to narrow integers ------------------------------------------

void convertVector32fTo8sNearOrTrunc(const float* s, int8_t* d, int32_t n, int32_t flag, int32_t sf) {
    floatToNarrow<k8s, false>(s, d, n, flag, sf);
}
void convertVector32fTo8uNearOrTrunc(const float* s, uint8_t* d, int32_t n, int32_t flag, int32_t sf) {
    floatToNarrow<k8u, false>(s, d, n, flag, sf);
}
void convertVector32fTo16sNearOrTrunc(const float* s, int16_t* d, int32_t n, int32_t flag, int32_t sf) {
    floatToNarrow<k16s, false>(s, d, n, flag, sf);
}
void convertVector32fTo16uNearOrTrunc(const float* s, uint16_t* d, int32_t n, int32_t flag, int32_t sf) {
    floatToNarrow<k16u, false>(s, d, n, flag, sf);
}
void convertVector64fTo32sNearOrTrunc(const double* s, int32_t* d, int32_t n, int32_t flag, int32_t sf) {
    doubleTo32s<false>(s, d, n, flag, sf);
}
void convertVector32fTo8sHalfAway(const float* s, int8_t* d, int32_t n, int32_t sf) {
    floatToNarrow<k8s, true>(s, d, n, 0, sf);
}
void convertVector32fTo8uHalfAway(const float* s, uint8_t* d, int32_t n, int32_t sf) {
    floatToNarrow<k8u, true>(s, d, n, 0, sf);
}
void convertVector32fTo16sHalfAway(const float* s, int16_t* d, int32_t n, int32_t sf) {
    floatToNarrow<k16s, true>(s, d, n, 0, sf);
}
void convertVector32fTo16uHalfAway(const float* s, uint16_t* d, int32_t n, int32_t sf) {
    floatToNarrow<k16u, true>(s, d, n, 0, sf);
}
void convertVector64fTo32sHalfAway(const double* s, int32_t* d, int32_t n, int32_t sf) {
    doubleTo32s<true>(s, d, n, 0, sf);
}

// ---- half precision ---------------------------------------------------------------

// The integer converted to single precision, its 13 extra fraction bits
// rounded away (ties to even) or dropped, rebiased; 0 stays 0.
void convertKernel16sTo16f(const int16_t* src, uint16_t* dst, int32_t count, int32_t flag) {
    const bool nearest = flag != 0;
    eachBlockOf<8>(src, dst, count, [&](const int16_t* s, uint16_t* d) {
        const __m128i x = loadBlock(s);
        __m128i w[2];
        widen16(x, true, &w[0], &w[1]);
        for (__m128i& v : w) {
            __m128i b = _mm_castps_si128(_mm_cvtepi32_ps(v));
            if (nearest)
                b = _mm_add_epi32(b, _mm_add_epi32(_mm_set1_epi32(4095), _mm_and_si128(_mm_srli_epi32(b, 13),
                                                                                          _mm_set1_epi32(1))));
            const __m128i m = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
            const __m128i h = _mm_or_si128(_mm_srli_epi32(_mm_sub_epi32(m, _mm_set1_epi32(0x38000000)), 13),
                                           _mm_and_si128(_mm_srli_epi32(b, 16), _mm_set1_epi32(0x8000)));
            v = _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), h);
        }
        storeBlock(d, pack16Bits(w[0], w[1]));
    });
}

// Scale factors above 16 and below -40 need no arithmetic: every finite
// half then gives 0, or saturates by its sign unless it is a zero. Between
// them the half's exact single-precision value (normal halves by their
// pattern, subnormal ones by an integer conversion) is scaled exactly,
// its magnitude capped at 65536 (an infinity takes 65536), and converted
// under the caller's rounding (flag) or truncated; a NaN gives 0.
void convertKernel16fTo16sScaled(const uint16_t* src, int16_t* dst, int32_t count, int32_t flag, int32_t sf) {
    const __m128i magMask = _mm_set1_epi16(0x7FFF), inf = _mm_set1_epi16(0x7C00);
    auto bound = [](__m128i h) { return _mm_xor_si128(_mm_srai_epi16(h, 15), _mm_set1_epi16(0x7FFF)); };
    if (sf > 16) {
        eachBlockOf<8>(src, dst, count, [&](const uint16_t* s, int16_t* d) {
            const __m128i h = loadBlock(s);
            storeBlock(d, _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(h, magMask), inf), bound(h)));
        });
        return;
    }
    if (sf < -40) {
        eachBlockOf<8>(src, dst, count, [&](const uint16_t* s, int16_t* d) {
            const __m128i h = loadBlock(s), mag = _mm_and_si128(h, magMask);
            const __m128i none = _mm_or_si128(_mm_cmpeq_epi16(mag, _mm_setzero_si128()), _mm_cmpgt_epi16(mag, inf));
            storeBlock(d, _mm_andnot_si128(none, bound(h)));
        });
        return;
    }
    const __m128 factor = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(uint32_t(127 - sf) << 23)));
    const bool nearest = flag != 0;
    eachBlockOf<8>(src, dst, count, [&](const uint16_t* s, int16_t* d) {
        __m128i w[2];
        widen16(loadBlock(s), false, &w[0], &w[1]);
        for (__m128i& h : w) {
            const __m128i mag = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
            const __m128i sub = _mm_cmplt_epi32(mag, _mm_set1_epi32(0x400));
            const __m128 normal = _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(mag, 13), _mm_set1_epi32(0x38000000)));
            const __m128 tiny = _mm_mul_ps(_mm_cvtepi32_ps(mag), _mm_set1_ps(0x1p-24f));
            __m128 v = _mm_mul_ps(selectPs(_mm_castsi128_ps(sub), tiny, normal), factor);
            v = _mm_min_ps(v, _mm_set1_ps(65536.0f));
            v = selectPs(_mm_castsi128_ps(_mm_cmpeq_epi32(mag, _mm_set1_epi32(0x7C00))), _mm_set1_ps(65536.0f), v);
            v = _mm_or_ps(v, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16)));
            const __m128i r = nearest ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
            h = _mm_andnot_si128(_mm_cmpgt_epi32(mag, _mm_set1_epi32(0x7C00)), r);
        }
        storeBlock(d, _mm_packs_epi32(w[0], w[1]));
    });
}

// Sign and magnitude placed in a single-precision pattern, all exponent
// bits set in the groups that hold an infinity or NaN, times 2^112.
void convertKernel16fTo32f(const uint16_t* src, float* dst, int32_t count) {
    const __m128 factor = _mm_castsi128_ps(_mm_set1_epi32(0x77800000));
    eachBlockOf<8>(src, dst, count, [&](const uint16_t* s, float* d) {
        const __m128i h = loadBlock(s);
        const __m128i special = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7C00)), _mm_set1_epi16(0x7C00));
        const __m128i signs = _mm_and_si128(h, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
        const __m128i mags = _mm_and_si128(h, _mm_set1_epi16(0x7FFF));
        // Magnitude << 13 in 32-bit lanes with the sign on top.
        __m128i p[2] = {_mm_or_si128(_mm_slli_epi32(_mm_unpacklo_epi16(mags, _mm_setzero_si128()), 13),
                                     _mm_unpacklo_epi16(_mm_setzero_si128(), signs)),
                        _mm_or_si128(_mm_slli_epi32(_mm_unpackhi_epi16(mags, _mm_setzero_si128()), 13),
                                     _mm_unpackhi_epi16(_mm_setzero_si128(), signs))};
        if (_mm_movemask_epi8(special) != 0) {
            const __m128i exp = _mm_set1_epi32(0x7F800000);
            p[0] = _mm_or_si128(p[0], _mm_and_si128(_mm_unpacklo_epi16(special, special), exp));
            p[1] = _mm_or_si128(p[1], _mm_and_si128(_mm_unpackhi_epi16(special, special), exp));
        }
        storeBlockPs(d, _mm_mul_ps(_mm_castsi128_ps(p[0]), factor));
        storeBlockPs(d + 4, _mm_mul_ps(_mm_castsi128_ps(p[1]), factor));
    });
}

// The magnitude clamped (a NaN stays: the constant is the first operand of
// the minimum), times 2^-112, its pattern rounded (flag) or cut to 15 bits,
// the sign put back.
void convertKernel32fTo16f(const float* src, uint16_t* dst, int32_t count, int32_t flag) {
    const bool nearest = flag != 0;
    const __m128 factor = _mm_castsi128_ps(_mm_set1_epi32(0x07800000));
    const __m128 cap = _mm_set1_ps(65536.0f), capBelow = _mm_castsi128_ps(_mm_set1_epi32(0x477FFFFF));
    auto four = [&](const float* s) {
        const __m128 x = loadBlockPs(s);
        const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
        const __m128 c = nearest ? cap : selectPs(_mm_cmpeq_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7F800000))), cap, capBelow);
        const __m128i b = _mm_castps_si128(_mm_mul_ps(_mm_min_ps(c, a), factor));
        __m128i r;
        if (nearest) {
            r = _mm_add_epi32(b, _mm_add_epi32(_mm_set1_epi32(4095), _mm_and_si128(_mm_srli_epi32(b, 13), _mm_set1_epi32(1))));
            r = _mm_srli_epi32(r, 13);
            const __m128i top = _mm_set1_epi32(0x7FFF);
            r = select(_mm_cmpgt_epi32(r, top), top, r);
        } else {
            r = _mm_and_si128(_mm_srli_epi32(b, 13), _mm_set1_epi32(0x7FFF));
        }
        return _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 16), _mm_set1_epi32(0x8000)));
    };
    eachBlockOf<8>(src, dst, count, [&](const float* s, uint16_t* d) { storeBlock(d, pack16Bits(four(s), four(s + 4))); });
}

} // namespace prim::VQ_PATH_NS
