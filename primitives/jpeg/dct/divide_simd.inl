// The division kernels of processor paths 1 to 5, included inside each
// path's namespace (compiled with that path's flags; SSE2 instructions only,
// so every path gives the same results on a given processor). Scale factors
// beyond the range where they still change a result are brought into it
// first, so that powers of two and shifted operands stay exact and finite for
// every sf.

namespace {

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 2^e for e within the normal range of the type.
inline float pow2f(int32_t e) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128((e + 127) << 23)));
}
inline double pow2d(int32_t e) {
    return _mm_cvtsd_f64(_mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(e + 1023) << 52)));
}

inline double quietNaN() { return _mm_cvtsd_f64(_mm_castsi128_pd(_mm_set_epi32(0, 0, 0x7FF80000, 0))); }

// Runs a vector step of N elements over the tail of fewer than N through
// scratch copies, so that every element gets the same arithmetic wherever it
// lies.
template <int N, class T, class Step>
inline void tailThroughScratch(const T* const* srcs, int32_t nsrc, T* dst, int32_t count, Step step) {
    // Ones past the count: no lane divides by 0.
    T in[3][N], out[N] = {};
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t i = 0; i < N; ++i) in[s][i] = T(1);
    for (int32_t s = 0; s < nsrc; ++s)
        for (int32_t i = 0; i < count; ++i) in[s][i] = srcs[s][i];
    step(in[0], in[1], in[2], out);
    for (int32_t i = 0; i < count; ++i) dst[i] = out[i];
}

// ---- 16-bit unsigned constant by vector.

// C / b for one element: one correctly rounded single-precision division,
// rounded to an integer; 65535 for b = 0.
inline uint16_t divideOne(float c, uint16_t b, int32_t& zero) {
    if (b == 0) {
        zero = 1;
        return 65535;
    }
    return static_cast<uint16_t>(_mm_cvtss_si32(_mm_set_ss(c / static_cast<float>(b))));
}

// Eight divisors: zero divisors become 1 for the arithmetic; the reciprocal
// estimate refined twice, in this order and without fused operations,
// Y2 = (C / b)(1 - e^4); rounded, packed with signed saturation; divisors of
// 1 take C itself when C is 32768 or more; zero divisors take 65535.
inline __m128i divideEight(__m128i b, __m128 C, __m128i cWords, bool correct, int32_t& zero) {
    const __m128i zmask = _mm_cmpeq_epi16(b, _mm_setzero_si128());
    zero |= _mm_movemask_epi8(zmask);
    const __m128i safe = _mm_sub_epi16(b, zmask);
    const __m128 one = _mm_set1_ps(1.0f);
    auto quotient = [&](__m128i words) {
        const __m128 B = _mm_cvtepi32_ps(words);
        const __m128 R = _mm_rcp_ps(B);
        const __m128 E = _mm_sub_ps(one, _mm_mul_ps(B, R));
        const __m128 Y0 = _mm_mul_ps(C, R);
        const __m128 Y1 = _mm_add_ps(Y0, _mm_mul_ps(E, Y0));
        const __m128 Y2 = _mm_add_ps(Y1, _mm_mul_ps(_mm_mul_ps(E, E), Y1));
        return _mm_cvtps_epi32(Y2);
    };
    const __m128i zeroWords = _mm_setzero_si128();
    __m128i r = _mm_packs_epi32(quotient(_mm_unpacklo_epi16(safe, zeroWords)), quotient(_mm_unpackhi_epi16(safe, zeroWords)));
    if (correct) {
        const __m128i isOne = _mm_cmpeq_epi16(b, _mm_set1_epi16(1));
        r = _mm_or_si128(_mm_subs_epu16(r, isOne), _mm_and_si128(isOne, cWords));
    }
    return _mm_or_si128(r, zmask);
}

// ---- 64-bit float.

// Divisors whose magnitudes lie within 2^-250 .. 2^250 keep every product of
// up to four of them, and its reciprocal, normal and finite.
inline int32_t inShareRange(__m128d v) {
    const __m128d mag = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    return _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(mag, _mm_set1_pd(pow2d(-250))), _mm_cmple_pd(mag, _mm_set1_pd(pow2d(250)))));
}

// The quotient's bit pattern plus 2 with the two lowest bits cleared: the
// noise of the shared division's roundings goes.
inline __m128d settle(__m128d q) {
    const __m128i bits = _mm_add_epi64(_mm_castpd_si128(q), _mm_set_epi32(0, 2, 0, 2));
    return _mm_castsi128_pd(_mm_and_si128(bits, _mm_set_epi32(-1, -4, -1, -4)));
}

} // namespace

int32_t divideConstByVector16uKernel(const uint16_t* src, uint32_t constant, uint16_t* dst, int32_t len) {
    const uint32_t c = constant & 0xFFFF;
    const float cf = static_cast<float>(c);
    const __m128 C = _mm_set1_ps(cf);
    const __m128i cWords = _mm_set1_epi16(static_cast<int16_t>(c));
    const bool correct = c >= 32768;
    int32_t zero = 0, i = 0;
    // Single elements until the destination is 16-byte aligned; an odd
    // address never is, and its groups go unaligned.
    for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 14) != 0; ++i) dst[i] = divideOne(cf, src[i], zero);
    auto* d = reinterpret_cast<__m128i*>(dst + i);
    const auto* s = reinterpret_cast<const __m128i*>(src + i);
    const int32_t groups = (len - i) / 8;
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        if ((reinterpret_cast<uintptr_t>(s) & 15) == 0)
            for (int32_t g = 0; g < groups; ++g) _mm_store_si128(d + g, divideEight(_mm_load_si128(s + g), C, cWords, correct, zero));
        else
            for (int32_t g = 0; g < groups; ++g) _mm_store_si128(d + g, divideEight(_mm_loadu_si128(s + g), C, cWords, correct, zero));
    } else {
        for (int32_t g = 0; g < groups; ++g) _mm_storeu_si128(d + g, divideEight(_mm_loadu_si128(s + g), C, cWords, correct, zero));
    }
    for (i += 8 * groups; i < len; ++i) dst[i] = divideOne(cf, src[i], zero);
    return zero;
}

int32_t divideVector64fKernel(const double* divisors, const double* dividends, double* dst, int32_t len) {
    int32_t zero = 0, i = 0;
    auto single = [&](int32_t j) {
        const double b = divisors[j];
        if (b == 0.0) {
            dst[j] = quietNaN();
            zero = 1;
        } else {
            dst[j] = _mm_cvtsd_f64(_mm_div_sd(_mm_set_sd(dividends[j]), _mm_set_sd(b)));
        }
    };
    if (len > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) single(i++);
    for (; i + 8 <= len; i += 8) {
        // Register k holds elements 2k and 2k + 1: lane 0 of the four holds
        // elements 0, 2, 4, 6 and lane 1 elements 1, 3, 5, 7, so each lane's
        // four divisors share one division.
        const __m128d v0 = _mm_loadu_pd(divisors + i), v1 = _mm_loadu_pd(divisors + i + 2);
        const __m128d v2 = _mm_loadu_pd(divisors + i + 4), v3 = _mm_loadu_pd(divisors + i + 6);
        if ((inShareRange(v0) & inShareRange(v1) & inShareRange(v2) & inShareRange(v3)) != 3) {
            for (int32_t j = 0; j < 8; ++j) single(i + j);
            continue;
        }
        const __m128d p01 = _mm_mul_pd(v0, v1), p23 = _mm_mul_pd(v2, v3);
        const __m128d inv = _mm_div_pd(_mm_set1_pd(1.0), _mm_mul_pd(p01, p23));
        const __m128d r[4] = {_mm_mul_pd(inv, _mm_mul_pd(v1, p23)), _mm_mul_pd(inv, _mm_mul_pd(v0, p23)),
                              _mm_mul_pd(inv, _mm_mul_pd(p01, v3)), _mm_mul_pd(inv, _mm_mul_pd(p01, v2))};
        for (int32_t k = 0; k < 4; ++k)
            _mm_storeu_pd(dst + i + 2 * k, settle(_mm_mul_pd(_mm_loadu_pd(dividends + i + 2 * k), r[k])));
    }
    for (; i < len; ++i) single(i);
    return zero;
}

namespace {
// |b|^2 in both lanes of an element (re, im).
inline __m128d squaredMagnitude(__m128d b) {
    const __m128d sq = _mm_mul_pd(b, b);
    return _mm_add_pd(sq, _mm_shuffle_pd(sq, sq, 1));
}
// a x conjugate(b): (a.re b.re + a.im b.im, a.im b.re - a.re b.im).
inline __m128d timesConjugate(__m128d a, __m128d b) {
    const __m128d straight = _mm_mul_pd(a, b);                      // (ar br, ai bi)
    const __m128d crossed = _mm_mul_pd(a, _mm_shuffle_pd(b, b, 1));  // (ar bi, ai br)
    const __m128d re = _mm_add_sd(straight, _mm_unpackhi_pd(straight, straight));
    const __m128d im = _mm_sub_sd(_mm_unpackhi_pd(crossed, crossed), crossed);
    return _mm_unpacklo_pd(re, im);
}
inline bool normalAndFinite(double v) {
    const uint64_t exponent = (static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(_mm_set_sd(v)))) >> 52) & 0x7FF;
    return exponent != 0 && exponent != 0x7FF;
}
} // namespace

int32_t divideVector64fcKernel(const double* divisors, const double* dividends, double* dst, int32_t len) {
    int32_t zero = 0, i = 0;
    auto single = [&](int32_t j) {
        const __m128d b = _mm_loadu_pd(divisors + 2 * j);
        if (_mm_movemask_pd(_mm_cmpeq_pd(b, _mm_setzero_pd())) == 3) {
            _mm_storeu_pd(dst + 2 * j, _mm_set1_pd(quietNaN()));
            zero = 1;
            return;
        }
        _mm_storeu_pd(dst + 2 * j, _mm_div_pd(timesConjugate(_mm_loadu_pd(dividends + 2 * j), b), squaredMagnitude(b)));
    };
    for (; i + 2 <= len; i += 2) {
        const __m128d b0 = _mm_loadu_pd(divisors + 2 * i), b1 = _mm_loadu_pd(divisors + 2 * i + 2);
        const __m128d m0 = squaredMagnitude(b0), m1 = squaredMagnitude(b1);
        const __m128d product = _mm_mul_pd(m0, m1);
        // A product of 0 (a zero divisor among them), or one out of the
        // normal range, leaves the pair to single divisions.
        if (!normalAndFinite(_mm_cvtsd_f64(product))) {
            single(i);
            single(i + 1);
            continue;
        }
        const __m128d inv = _mm_div_pd(_mm_set1_pd(1.0), product);
        _mm_storeu_pd(dst + 2 * i, _mm_mul_pd(timesConjugate(_mm_loadu_pd(dividends + 2 * i), b0), _mm_mul_pd(inv, m1)));
        _mm_storeu_pd(dst + 2 * i + 2, _mm_mul_pd(timesConjugate(_mm_loadu_pd(dividends + 2 * i + 2), b1), _mm_mul_pd(inv, m0)));
    }
    if (i < len) single(i);
    return zero;
}

namespace {
// The 32-bit values for a zero divisor: 0 for a zero dividend, otherwise the
// largest or smallest value by the dividend's sign.
inline __m128i zeroDivisorResult32(__m128i a) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(a, zero), _mm_set1_epi32(0x7FFFFFFF)),
                        _mm_and_si128(_mm_cmpgt_epi32(zero, a), _mm_set1_epi32(static_cast<int32_t>(0x80000000u))));
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// Two lanes of a x scale / b, clipped to [lo, hi], rounded to 32-bit integers
// (in the low two lanes).
inline __m128i scaledQuotient2(__m128i a, __m128i b, __m128d scale, __m128d lo, __m128d hi) {
    const __m128d q = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), scale), _mm_cvtepi32_pd(b));
    return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(q, lo), hi));
}
// Four lanes of the same.
inline __m128i scaledQuotient4(__m128i a, __m128i b, __m128d scale, __m128d lo, __m128d hi) {
    const __m128i low = scaledQuotient2(a, b, scale, lo, hi);
    const __m128i high = scaledQuotient2(_mm_shuffle_epi32(a, 0xEE), _mm_shuffle_epi32(b, 0xEE), scale, lo, hi);
    return _mm_unpacklo_epi64(low, high);
}
} // namespace

int32_t divideVector32sScaledKernel(const int32_t* divisors, const int32_t* dividends, int32_t* dst, int32_t len,
                                    int32_t sf) {
    // Beyond +-1000 every non-zero quotient rounds to 0 or clips.
    const __m128d scale = _mm_set1_pd(pow2d(-clampInt(sf, -1000, 1000)));
    const __m128d lo = _mm_set1_pd(-2147483648.0), hi = _mm_set1_pd(2147483647.0);
    int32_t zero = 0;
    auto step = [&](const int32_t* b, const int32_t* a, const int32_t*, int32_t* out) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i zmask = _mm_cmpeq_epi32(vb, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(zmask);
        const __m128i q = scaledQuotient4(va, vb, scale, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), select(zmask, zeroDivisorResult32(va), q));
    };
    int32_t i = 0;
    for (; i + 4 <= len; i += 4) step(divisors + i, dividends + i, nullptr, dst + i);
    if (i < len) {
        const int32_t* srcs[2] = {divisors + i, dividends + i};
        tailThroughScratch<4>(srcs, 2, dst + i, len - i, [&](int32_t* b, int32_t* a, int32_t*, int32_t* out) { step(b, a, nullptr, out); });
    }
    return zero;
}

namespace {
// Eight 16-bit lanes widened to two vectors of 32-bit lanes, with sign.
inline void widen16(__m128i v, __m128i& lo, __m128i& hi) {
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}
// The 16-bit values for a zero divisor: 0, 32767 or -32768 by the dividend.
inline __m128i zeroDivisorResult16(__m128i a) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi16(a, zero), _mm_set1_epi16(32767)),
                        _mm_and_si128(_mm_cmpgt_epi16(zero, a), _mm_set1_epi16(-32768)));
}

// Four lanes of a / b x 2^-sf in single precision: D = 65536 b, its
// reciprocal estimate with one Newton step, times 65536 a; -sf added to the
// exponent with one unit in the last place (not for 0), the two lowest
// mantissa bits cleared, rounded.
inline __m128i quotient16Single(__m128i a, __m128i b, __m128i exponentStep) {
    const __m128 k = _mm_set1_ps(65536.0f);
    const __m128 D = _mm_mul_ps(_mm_cvtepi32_ps(b), k);
    const __m128 R0 = _mm_rcp_ps(D);
    const __m128 R = _mm_mul_ps(R0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(D, R0)));
    const __m128 q = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), k), R);
    const __m128i nonZero = _mm_castps_si128(_mm_cmpneq_ps(q, _mm_setzero_ps()));
    __m128i bits = _mm_add_epi32(_mm_castps_si128(q), _mm_and_si128(nonZero, exponentStep));
    bits = _mm_and_si128(bits, _mm_set1_epi32(-4));
    return _mm_cvtps_epi32(_mm_castsi128_ps(bits));
}
} // namespace

int32_t divideVector16sScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                    int32_t sf) {
    int32_t zero = 0;
    const bool single = sf > -6;
    // Above 30 every quotient (at most 2^15) rounds to 0; below -1000 every
    // non-zero one saturates.
    const int32_t s = single ? clampInt(sf, -5, 30) : clampInt(sf, -1000, -6);
    const __m128i exponentStep = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(-s) << 23) + 1);
    const __m128d scale = _mm_set1_pd(pow2d(-s));
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    auto step = [&](const int16_t* b, const int16_t* a, const int16_t*, int16_t* out) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i zmask = _mm_cmpeq_epi16(vb, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(zmask);
        __m128i a0, a1, b0, b1;
        widen16(va, a0, a1);
        widen16(vb, b0, b1);
        __m128i q;
        if (single)
            q = _mm_packs_epi32(quotient16Single(a0, b0, exponentStep), quotient16Single(a1, b1, exponentStep));
        else
            q = _mm_packs_epi32(scaledQuotient4(a0, b0, scale, lo, hi), scaledQuotient4(a1, b1, scale, lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), select(zmask, zeroDivisorResult16(va), q));
    };
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) step(divisors + i, dividends + i, nullptr, dst + i);
    if (i < len) {
        const int16_t* srcs[2] = {divisors + i, dividends + i};
        tailThroughScratch<8>(srcs, 2, dst + i, len - i, [&](int16_t* b, int16_t* a, int16_t*, int16_t* out) { step(b, a, nullptr, out); });
    }
    return zero;
}

namespace {
// A complex 16-bit quotient num / m x scale, both parts clipped and rounded,
// as two 16-bit values in the low 32 bits; num and m are exact in double.
inline int32_t complexResult16(__m128d num, __m128d m, __m128d scale) {
    const __m128d q = _mm_mul_pd(_mm_div_pd(num, m), scale);
    const __m128i r = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(q, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0)));
    return _mm_cvtsi128_si32(_mm_packs_epi32(r, r));
}
inline __m128d complexToDouble(int16_t re, int16_t im) { return _mm_cvtepi32_pd(_mm_setr_epi32(re, im, 0, 0)); }
} // namespace

int32_t divideVector16scScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                     int32_t sf) {
    // The products and |divisor|^2 are exact in double, so parts of -32768
    // cannot overflow.
    const __m128d scale = _mm_set1_pd(pow2d(-clampInt(sf, -1000, 1000)));
    int32_t zero = 0;
    for (int32_t i = 0; i < len; ++i) {
        const int16_t* b = divisors + 2 * i;
        int32_t packed = 0;
        if (b[0] == 0 && b[1] == 0) {
            zero = 1;
        } else {
            const __m128d vb = complexToDouble(b[0], b[1]);
            packed = complexResult16(timesConjugate(complexToDouble(dividends[2 * i], dividends[2 * i + 1]), vb),
                                     squaredMagnitude(vb), scale);
        }
        __builtin_memcpy(dst + 2 * i, &packed, 4);
    }
    return zero;
}

namespace {
// Four products of single-precision lanes, clipped to the 32-bit range as a
// float holds it, rounded.
inline __m128i clippedRound(__m128 p) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(p, _mm_set1_ps(-2147483648.0f)), _mm_set1_ps(2147483520.0f)));
}
} // namespace

void divideVectorConst16sScaledKernel(const int16_t* src, int16_t constant, int16_t* dst, int32_t len, int32_t sf) {
    // Beyond +-100 every non-zero product rounds to 0 or saturates.
    const __m128 r = _mm_set1_ps(pow2f(-clampInt(sf, -100, 100)) / static_cast<float>(constant));
    auto step = [&](const int16_t* s, const int16_t*, const int16_t*, int16_t* out) {
        __m128i lo, hi;
        widen16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packs_epi32(clippedRound(_mm_mul_ps(_mm_cvtepi32_ps(lo), r)),
                                         clippedRound(_mm_mul_ps(_mm_cvtepi32_ps(hi), r))));
    };
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) step(src + i, nullptr, nullptr, dst + i);
    if (i < len) {
        const int16_t* srcs[1] = {src + i};
        tailThroughScratch<8>(srcs, 1, dst + i, len - i, [&](int16_t* s, int16_t*, int16_t*, int16_t* out) { step(s, nullptr, nullptr, out); });
    }
}

void divideVectorConst16scScaledKernel(const int16_t* src, uint32_t constant, int16_t* dst, int32_t len, int32_t sf) {
    const auto cre = static_cast<int16_t>(constant & 0xFFFF), cim = static_cast<int16_t>(constant >> 16);
    const __m128d c = complexToDouble(cre, cim);
    const __m128d one = _mm_set1_pd(1.0);
    // 2^-sf / |c|^2 in one factor; the products are exact in double, so an
    // imaginary part (or both parts) of -32768 cannot overflow.
    const __m128d scale = _mm_div_pd(_mm_set1_pd(pow2d(-clampInt(sf, -1000, 1000))), squaredMagnitude(c));
    for (int32_t i = 0; i < len; ++i) {
        const int32_t packed = complexResult16(timesConjugate(complexToDouble(src[2 * i], src[2 * i + 1]), c), one, scale);
        __builtin_memcpy(dst + 2 * i, &packed, 4);
    }
}

namespace {
// Bytes widened to four vectors of 32-bit lanes.
inline void widen8(__m128i v, __m128i out[4]) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    out[0] = _mm_unpacklo_epi16(lo, z);
    out[1] = _mm_unpackhi_epi16(lo, z);
    out[2] = _mm_unpacklo_epi16(hi, z);
    out[3] = _mm_unpackhi_epi16(hi, z);
}
// Non-negative float lanes rounded and saturated to 0..255, sixteen to bytes.
inline __m128i roundToBytes(const __m128 v[4]) {
    const __m128i w0 = _mm_packs_epi32(clippedRound(v[0]), clippedRound(v[1]));
    const __m128i w1 = _mm_packs_epi32(clippedRound(v[2]), clippedRound(v[3]));
    return _mm_packus_epi16(w0, w1);
}
} // namespace

int32_t divideVector8uScaledKernel(const uint8_t* divisors, const uint8_t* dividends, uint8_t* dst, int32_t len,
                                   int32_t sf) {
    // Beyond +-40 every quotient rounds to 0 or saturates (or is 0 / b).
    const int32_t s = clampInt(sf, -40, 40);
    const float divisorScale = pow2f(s > 0 ? s : 0), dividendScale = pow2f(s < 0 ? -s : 0);
    int32_t zero = 0;
    auto single = [&](int32_t j) {
        const uint8_t b = divisors[j], a = dividends[j];
        if (b == 0) {
            zero = 1;
            dst[j] = a == 0 ? 0 : 255;
            return;
        }
        const float q = (static_cast<float>(a) * dividendScale) / (static_cast<float>(b) * divisorScale);
        const int32_t r = _mm_cvtss_si32(_mm_min_ss(_mm_set_ss(q), _mm_set_ss(2147483520.0f)));
        dst[j] = static_cast<uint8_t>(r > 255 ? 255 : r);
    };
    const __m128 one = _mm_set1_ps(1.0f), bs = _mm_set1_ps(divisorScale), as = _mm_set1_ps(dividendScale);
    int32_t i = 0;
    for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 7) != 0; ++i) single(i);
    for (; i + 8 <= len; i += 8) {
        const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(divisors + i));
        const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dividends + i));
        const __m128i zmask = _mm_cmpeq_epi8(vb, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(zmask) & 0xFF;
        __m128i b32[4], a32[4];
        widen8(vb, b32);
        widen8(va, a32);
        __m128 y[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (int h = 0; h < 2; ++h) {
            const __m128 B = _mm_mul_ps(_mm_cvtepi32_ps(b32[h]), bs);
            const __m128 C = _mm_mul_ps(_mm_cvtepi32_ps(a32[h]), as);
            const __m128 R = _mm_rcp_ps(B);
            const __m128 E = _mm_sub_ps(one, _mm_mul_ps(B, R));
            const __m128 Y0 = _mm_mul_ps(C, R);
            const __m128 Y1 = _mm_add_ps(Y0, _mm_mul_ps(E, Y0));
            y[h] = _mm_add_ps(Y1, _mm_mul_ps(_mm_mul_ps(E, E), Y1));
        }
        const __m128i q = roundToBytes(y);
        // Zero divisors: 255, or 0 for a zero dividend.
        const __m128i fill = _mm_andnot_si128(_mm_cmpeq_epi8(va, _mm_setzero_si128()), _mm_set1_epi8(-1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), select(zmask, fill, q));
    }
    for (; i < len; ++i) single(i);
    return zero;
}

void divideVectorConst8uScaledKernel(const uint8_t* src, uint8_t constant, uint8_t* dst, int32_t len, int32_t sf) {
    const __m128 r = _mm_set1_ps(pow2f(-clampInt(sf, -40, 40)) / static_cast<float>(constant));
    auto step = [&](const uint8_t* s, const uint8_t*, const uint8_t*, uint8_t* out) {
        __m128i w[4];
        widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), w);
        const __m128 p[4] = {_mm_mul_ps(_mm_cvtepi32_ps(w[0]), r), _mm_mul_ps(_mm_cvtepi32_ps(w[1]), r),
                             _mm_mul_ps(_mm_cvtepi32_ps(w[2]), r), _mm_mul_ps(_mm_cvtepi32_ps(w[3]), r)};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), roundToBytes(p));
    };
    int32_t i = 0;
    for (; i + 16 <= len; i += 16) step(src + i, nullptr, nullptr, dst + i);
    if (i < len) {
        const uint8_t* srcs[1] = {src + i};
        tailThroughScratch<16>(srcs, 1, dst + i, len - i, [&](uint8_t* s, uint8_t*, uint8_t*, uint8_t* out) { step(s, nullptr, nullptr, out); });
    }
}
