// Generic forms of the further conversion kernels: one element at a time,
// each step of the element's rule written out. They define the results that
// the vector forms of paths 1-5 reproduce bit for bit.
#include <cmath>
#include <cstdint>

#include "primitives/vector/convert.h"
#include "primitives/vector/rules.h"

namespace prim::generic {
namespace {

inline uint32_t bitsOf(float f) { return vrule::ld<uint32_t>(&f); }
inline float floatOf(uint32_t u) { return vrule::ld<float>(&u); }

template <class S, class D, class F>
inline void eachElement(const S* src, D* dst, int32_t n, F f) {
    for (int32_t i = 0; i < n; ++i)
        vrule::stAt(dst, i, static_cast<D>(f(vrule::ldAt(src, i))));
}

// Destination kinds of the float-to-integer kernels.
enum IntKind : int { k8s, k8u, k16s, k16u, k32s };

// A value already rounded to a whole number, as the processor's conversion
// to 32 bits gives it: out of range (or NaN) is the indefinite value.
template <class S> inline int32_t toInt32(S whole) {
    return whole >= S(-2147483648.0) && whole < S(2147483648.0) ? static_cast<int32_t>(whole) : INT32_MIN;
}

// Narrowing with saturation: through 16 bits first for the 8-bit kinds; the
// 16u kind biased by -32768 (with wrap-around), saturated and its top bit
// flipped, which is r clamped to 0..65535 with the indefinite value at the
// top.
template <int Kind> inline int32_t narrow(int32_t r) {
    const int32_t s16 = r > 32767 ? 32767 : r < -32768 ? -32768 : r;
    switch (Kind) {
    case k8s:
        return s16 > 127 ? 127 : s16 < -128 ? -128 : s16;
    case k8u:
        return s16 > 255 ? 255 : s16 < 0 ? 0 : s16;
    case k16s:
        return s16;
    case k16u: {
        const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(r) - 32768u);
        const int32_t t = b > 32767 ? 32767 : b < -32768 ? -32768 : b;
        return static_cast<uint16_t>(static_cast<uint16_t>(t) ^ 0x8000u);
    }
    default:
        return r;
    }
}

// The value scaled and clamped on one side: p = min(p, upper), or
// max(p, 0) for 16u, where a NaN p takes the constant.
template <int Kind, class S> inline S scaledClamped(S s, int32_t sf) {
    const S p = sf != 0 ? S(s * S(floatOf(vrule::scaleFactorBits(sf)))) : s;
    if (Kind == k16u)
        return p > S(0) ? p : S(0);
    const S upper = Kind == k8s ? S(127) : Kind == k8u ? S(255) : Kind == k16s ? S(32767) : S(2147483647.0);
    return p < upper ? p : upper;
}

// Rounded to nearest with ties to even, or truncated; a NaN source gives 0.
template <int Kind, class S, class D>
void nearOrTrunc(const S* src, D* dst, int32_t n, int32_t flag, int32_t sf) {
    const vrule::KernelCsr csr(flag != 0);
    eachElement(src, dst, n, [&](S s) {
        if (s != s)
            return 0;
        const S p = scaledClamped<Kind>(s, sf);
        S whole = std::trunc(p);
        if (flag != 0) {
            const S rest = p - whole; // exact
            if (rest > S(0.5) || (rest == S(0.5) && std::fmod(whole, S(2)) != 0))
                whole += S(1);
            else if (rest < S(-0.5) || (rest == S(-0.5) && std::fmod(whole, S(2)) != 0))
                whole -= S(1);
        }
        return narrow<Kind>(toInt32(whole));
    });
}

// Half away from zero: the largest float below one half (one half for
// doubles) added to the magnitude under the caller's rounding, truncated.
// The unsigned kinds add it to the value itself.
template <int Kind, class S, class D> void halfAway(const S* src, D* dst, int32_t n, int32_t sf) {
    const vrule::KernelCsr csr(false);
    const S half = sizeof(S) == 8 ? S(0.5) : S(floatOf(0x3EFFFFFFu));
    eachElement(src, dst, n, [&](S s) {
        const S p = scaledClamped<Kind>(s, sf);
        const S q = Kind == k8u || Kind == k16u ? S(p + half) : std::copysign(S(std::fabs(p) + half), p);
        return narrow<Kind>(toInt32(std::trunc(q)));
    });
}

// Widening: each element converted by the language's conversion (exact but
// for 32-bit integers to float, rounded under the caller's mode).
template <class S, class D> void widen(const S* src, D* dst, int32_t len) {
    eachElement(src, dst, len, [](S x) { return static_cast<D>(x); });
}

} // namespace

void convertKernel8sTo32f(const int8_t* src, float* dst, int32_t len) { widen(src, dst, len); }
void convertKernel8uTo32f(const uint8_t* src, float* dst, int32_t len) { widen(src, dst, len); }
void convertKernel16sTo32f(const int16_t* src, float* dst, int32_t len) { widen(src, dst, len); }
void convertKernel16uTo32f(const uint16_t* src, float* dst, int32_t len) { widen(src, dst, len); }
void convertKernel32sTo64f(const int32_t* src, double* dst, int32_t len) { widen(src, dst, len); }
void convertKernel32sTo32f(const int32_t* src, float* dst, int32_t len) { widen(src, dst, len); }

// floor((x + 2^(s-1)) / 2^s) for x >= 0, floor((x + 2^(s-1) - 1) / 2^s)
// below, without overflow; out of the 32-bit range, the bound of x's sign.
void convertKernel64sTo32sScaled(const int64_t* src, int32_t* dst, int32_t len, int32_t shift) {
    const __int128 half = __int128(1) << (shift - 1);
    eachElement(src, dst, len, [&](int64_t x) {
        const __int128 q = (__int128(x) + (x >= 0 ? half : half - 1)) >> shift;
        return q > INT32_MAX || q < INT32_MIN ? (x >= 0 ? INT32_MAX : INT32_MIN) : int32_t(q);
    });
}

void convertVector32fTo8sNearOrTrunc(const float* s, int8_t* d, int32_t n, int32_t flag, int32_t sf) {
    nearOrTrunc<k8s>(s, d, n, flag, sf);
}
void convertVector32fTo8uNearOrTrunc(const float* s, uint8_t* d, int32_t n, int32_t flag, int32_t sf) {
    nearOrTrunc<k8u>(s, d, n, flag, sf);
}
void convertVector32fTo16sNearOrTrunc(const float* s, int16_t* d, int32_t n, int32_t flag, int32_t sf) {
    nearOrTrunc<k16s>(s, d, n, flag, sf);
}
void convertVector32fTo16uNearOrTrunc(const float* s, uint16_t* d, int32_t n, int32_t flag, int32_t sf) {
    nearOrTrunc<k16u>(s, d, n, flag, sf);
}
void convertVector64fTo32sNearOrTrunc(const double* s, int32_t* d, int32_t n, int32_t flag, int32_t sf) {
    nearOrTrunc<k32s>(s, d, n, flag, sf);
}
void convertVector32fTo8sHalfAway(const float* s, int8_t* d, int32_t n, int32_t sf) { halfAway<k8s>(s, d, n, sf); }
void convertVector32fTo8uHalfAway(const float* s, uint8_t* d, int32_t n, int32_t sf) { halfAway<k8u>(s, d, n, sf); }
void convertVector32fTo16sHalfAway(const float* s, int16_t* d, int32_t n, int32_t sf) {
    halfAway<k16s>(s, d, n, sf);
}
void convertVector32fTo16uHalfAway(const float* s, uint16_t* d, int32_t n, int32_t sf) {
    halfAway<k16u>(s, d, n, sf);
}
void convertVector64fTo32sHalfAway(const double* s, int32_t* d, int32_t n, int32_t sf) {
    halfAway<k32s>(s, d, n, sf);
}

// ---- half precision ---------------------------------------------------------------

// The single-precision pattern of the integer with the 13 bits beyond half
// precision rounded away (ties to even, a carry running into the exponent)
// or dropped, rebiased from 127 to 15.
void convertKernel16sTo16f(const int16_t* src, uint16_t* dst, int32_t count, int32_t flag) {
    eachElement(src, dst, count, [&](int16_t x) -> uint16_t {
        if (x == 0)
            return 0;
        uint32_t b = bitsOf(float(x));
        if (flag != 0)
            b += 4095u + ((b >> 13) & 1u);
        return static_cast<uint16_t>(((b >> 16) & 0x8000u) | (((b & 0x7FFFFFFFu) - 0x38000000u) >> 13));
    });
}

// value x 2^-sf rounded under the caller's rounding (flag) or truncated,
// saturated; NaN 0, infinities saturated. Above 16 every finite half
// vanishes without arithmetic; the exact value in double precision
// otherwise (beyond -2000 every non-zero value saturates either way).
void convertKernel16fTo16sScaled(const uint16_t* src, int16_t* dst, int32_t count, int32_t flag, int32_t sf) {
    eachElement(src, dst, count, [&](uint16_t h) -> int16_t {
        const uint32_t mag = h & 0x7FFFu;
        const bool negative = (h & 0x8000u) != 0;
        if (mag > 0x7C00u)
            return 0;
        if (mag == 0x7C00u)
            return negative ? -32768 : 32767;
        if (sf > 16 || mag == 0)
            return 0;
        const int32_t e = static_cast<int32_t>(mag >> 10), m = static_cast<int32_t>(mag & 0x3FF);
        const double a = e == 0 ? double(m) * 0x1p-24 : double(m | 0x400) * std::ldexp(1.0, e - 25);
        const double v = (negative ? -a : a) * std::ldexp(1.0, -(sf < -2000 ? -2000 : sf));
        const double r = flag != 0 ? std::nearbyint(v) : std::trunc(v);
        return static_cast<int16_t>(r > 32767.0 ? 32767 : r < -32768.0 ? -32768 : int32_t(r));
    });
}

// The half's sign and magnitude placed in a single-precision pattern (all
// exponent bits set for an infinity or NaN), multiplied by 2^112.
void convertKernel16fTo32f(const uint16_t* src, float* dst, int32_t count) {
    eachElement(src, dst, count, [](uint16_t h) {
        uint32_t p = (uint32_t(h & 0x8000u) << 16) | (uint32_t(h & 0x7FFFu) << 13);
        if ((h & 0x7C00u) == 0x7C00u)
            p |= 0x7F800000u;
        return floatOf(p) * floatOf(0x77800000u);
    });
}

// The magnitude clamped (a NaN stays), multiplied by 2^-112 in single
// precision, then its pattern rounded (flag) or cut to 15 bits under the
// sign.
void convertKernel32fTo16f(const float* src, uint16_t* dst, int32_t count, int32_t flag) {
    eachElement(src, dst, count, [&](float x) -> uint16_t {
        const uint32_t xb = bitsOf(x);
        const float a = floatOf(xb & 0x7FFFFFFFu);
        const float c = flag != 0 || a == INFINITY ? 65536.0f : floatOf(0x477FFFFFu);
        const float m = a != a || a < c ? a : c;
        const uint32_t b = bitsOf(m * floatOf(0x07800000u));
        uint32_t r;
        if (flag != 0) {
            r = (b + 4095u + ((b >> 13) & 1u)) >> 13;
            r = r > 0x7FFFu ? 0x7FFFu : r;
        } else {
            r = (b >> 13) & 0x7FFFu;
        }
        return static_cast<uint16_t>(((xb >> 16) & 0x8000u) | r);
    });
}

} // namespace prim::generic
