// Element rules shared by the generic forms and the scalar heads and tails of
// every processor path: unaligned element access, saturation and the
// scale-factor rounding of the integer vector primitives.
//
// Everything here sits in an unnamed namespace so that each translation unit
// (the generic one and every path's, each built with its own instruction-set
// flag) has its own copy: no path's instructions reach another path's code.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <xmmintrin.h>

namespace {
namespace vrule {

// Vectors may start at any byte address (16-bit vectors at odd ones), so
// single elements are moved through memcpy, never through a typed pointer.
template <class T>
inline T ld(const void* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void st(void* p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}
template <class T>
inline T ldAt(const T* p, int64_t i) {
    return ld<T>(p + i);
}
template <class T>
inline void stAt(T* p, int64_t i, T v) {
    st<T>(p + i, v);
}

template <class T>
constexpr int64_t kMin = -(int64_t(1) << (sizeof(T) * 8 - 1));
template <class T>
constexpr int64_t kMax = (int64_t(1) << (sizeof(T) * 8 - 1)) - 1;

template <class T>
inline T saturate(int64_t v) {
    return static_cast<T>(v < kMin<T> ? kMin<T> : (v > kMax<T> ? kMax<T> : v));
}

// r x 2^-sf rounded to nearest with ties to the even neighbour, saturated to
// T. r is the exact result of the element operation, at most 2^32 in
// magnitude, so r x 2^k stays inside 64 bits for k up to 30; every larger k
// saturates any non-zero r by its sign.
template <class T>
inline T scaleRound(int64_t r, int32_t sf) {
    if (sf == 0)
        return saturate<T>(r);
    if (sf > 0) {
        if (sf > 40)
            return 0;
        const int64_t t = (r + ((int64_t(1) << (sf - 1)) - 1) + ((r >> sf) & 1)) >> sf;
        return saturate<T>(t);
    }
    const int64_t k = -int64_t(sf);
    if (k > 30 || r == 0)
        return r == 0 ? T(0) : static_cast<T>(r > 0 ? kMax<T> : kMin<T>);
    return saturate<T>(r * (int64_t(1) << k));
}

// Kinds of shift; a right shift of a signed element is arithmetic, of an
// unsigned one logical.
enum ShiftKind : int { kShiftLeft = 0, kShiftRight = 1 };

// x shifted by s (0 to 31): a left shift keeps the low bits; a count at or
// beyond the width gives 0, or the sign fill for an arithmetic right shift.
template <class T, int Kind>
inline T shiftOne(T x, int32_t s) {
    using U = std::make_unsigned_t<T>;
    constexpr int32_t kWidth = sizeof(T) * 8;
    if (Kind == kShiftLeft)
        return s >= kWidth ? T(0) : static_cast<T>(static_cast<U>(static_cast<U>(x) << s));
    if (std::is_signed_v<T>)
        return static_cast<T>(x >> (s >= kWidth ? kWidth - 1 : s));
    return s >= kWidth ? T(0) : static_cast<T>(static_cast<U>(x) >> s);
}

// The bit pattern of the single-precision factor 2^-sf of the conversion
// kernels, as repeated halving or doubling of 1.0 under rounding to nearest
// gives it: exact from -127 to 149, 0 above, infinity below.
inline uint32_t scaleFactorBits(int32_t sf) {
    if (sf >= 150)
        return 0;
    if (sf <= -128)
        return 0x7F800000u;
    if (sf <= 126)
        return uint32_t(127 - sf) << 23;
    return uint32_t(1) << (149 - sf);
}

// The SSE control and status register around a conversion kernel: the
// caller's register is saved, the kernel's own loaded for the life of the
// object, and the caller's, flags included, loaded back exactly as it was
// on the way out.
class KernelCsr {
public:
    // The caller's register with only the bits of `keep` left, then `set`
    // added.
    KernelCsr(uint32_t keep, uint32_t set) : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & keep) | set); }
    // The protocol of the float-to-integer kernels of the conversion sets
    // (the generic forms follow it too): with `nearest` the kernel runs
    // rounding to nearest with subnormal inputs read as they are; otherwise
    // under the caller's rounding and denormal modes. Either way the flags
    // start clear.
    explicit KernelCsr(bool nearest) : KernelCsr(nearest ? ~uint32_t(0x6000 | 0x0040 | 0x3F) : ~uint32_t(0x3F), 0) {}
    ~KernelCsr() { _mm_setcsr(saved_); }
    KernelCsr(const KernelCsr&) = delete;
    KernelCsr& operator=(const KernelCsr&) = delete;

private:
    uint32_t saved_;
};

} // namespace vrule
} // namespace
