// Sample loads, conversions and stores that the resize families of one
// processor path share (included by resample_simd.inl and resample_p2.cpp
// after simd_path.h): taps widened exactly to float, and float sums rounded
// half up, truncated and saturated to 8- or 16-bit samples.

#include <cstdint>

namespace prim::VQ_PATH_NS {
namespace {

inline uint32_t load32(const void* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
inline void put64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Four unsigned 32-bit values below 2^16 to the low four 16-bit lanes.
inline __m128i packUnsigned16(__m128i lo, __m128i hi) {
#if VQ_PATH_LEVEL >= 4
    return _mm_packus_epi32(lo, hi);
#else
    const __m128i bias = _mm_set1_epi32(32768);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)), _mm_set1_epi16(-32768));
#endif
}

// The offset that rounds a float sum half up before truncation.
constexpr float kHalfUp = 0.50000012f;

// Four samples from p, converted exactly to float.
inline __m128 taps4(const uint8_t* p) {
#if VQ_PATH_LEVEL >= 4
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(load32(p)))));
#else
    const __m128i z = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load32(p))), z), z));
#endif
}
inline __m128 taps4(const uint16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}
inline __m128 taps4(const int16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
inline __m128 taps4(const float* p) { return _mm_loadu_ps(p); }

// Three samples at p in lanes 0-2, reading nothing past p[2] (but p[-1]).
inline __m128 taps3(const uint8_t* p) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load32(p - 1) >> 8)), _mm_setzero_si128()), _mm_setzero_si128()));
}
inline __m128 taps3(const uint16_t* p) {
    const __m128i v = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 1)), 16);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}
inline __m128 taps3(const int16_t* p) {
    const __m128i v = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 1)), 16);
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
inline __m128 taps3(const float* p) {
    const __m128 v = _mm_loadu_ps(p - 1);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 2, 1));
}

inline float toFloat(uint8_t v) { return float(v); }
inline float toFloat(uint16_t v) { return float(v); }
inline float toFloat(int16_t v) { return float(v); }
inline float toFloat(float v) { return v; }

// Truncation of four sums, after the half-up offset (away from zero for
// negative sums when signed).
inline __m128i truncateHalfUp(__m128 s, bool signedKind) {
    __m128 h = _mm_set1_ps(kHalfUp);
    if (signedKind)
        h = _mm_or_ps(h, _mm_and_ps(_mm_cmplt_ps(s, _mm_setzero_ps()), _mm_set1_ps(-0.0f)));
    return _mm_cvttps_epi32(_mm_add_ps(s, h));
}

// Four 32-bit integers saturated to 0..65535, in the low four 16-bit lanes.
inline __m128i saturate16u(__m128i v) {
#if VQ_PATH_LEVEL >= 4
    return _mm_packus_epi32(v, v);
#else
    v = _mm_andnot_si128(_mm_cmplt_epi32(v, _mm_setzero_si128()), v);
    const __m128i high = _mm_cmpgt_epi32(v, _mm_set1_epi32(65535));
    v = _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, _mm_set1_epi32(65535)));
    return packUnsigned16(v, v);
#endif
}

} // namespace
} // namespace prim::VQ_PATH_NS
