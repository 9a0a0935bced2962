// Division kernels. Processor paths 1 to 5 each compile one shared set, SSE2
// instructions only, so every path gives the same results on a given
// processor; the generic path holds plain scalar forms of the nine general
// divisions (the constant-by-vector division of the generic path is
// divideConstantByVector16u itself). They are kernels, not entries: they
// check nothing, and callers pass non-null pointers and a length of at least
// 1.
//
// The constant-by-vector division makes the reciprocal table of the forward
// quantisation (every path's divideConstantByVector16u calls it); the others
// are the set's general divisions, which no primitive calls yet. Their
// tables let a caller, or a test, reach each path's form.
//
// Rounded means to the nearest integer with halves to even (the default
// floating-point rounding, which the kernels rely on and do not change);
// saturated means clipped to the destination's range. sf is a scale factor:
// the exact result is multiplied by 2^-sf before rounding. Complex vectors
// hold (real, imaginary) pairs, `len` counts pairs. Where a kernel returns an
// indication, it is non-zero when some divisor was 0. Results for scale
// factors so large or so negative that no non-zero result can stay in range
// are those of the nearest factor that still matters.
#pragma once

#include <cstdint>

#include "primitives/core/forms.h"

// divideConstByVector16uKernel (paths 1-5 only): dst[i] = c / src[i] rounded
// (c: the low 16 bits of `constant`, not 0); 65535 for a divisor of 0. Eight
// divisors at a time through a refined reciprocal estimate: a quotient exactly
// halfway (b even, c an odd multiple of b / 2) may go either way there, and
// 65535 / 2 gives 32767 there but 32768 in a single element; for c = 32768 no
// quotient is halfway and every element is 32768 / b rounded. src and dst are
// the same array or do not overlap.
//
// divideVector64fKernel: dividends[i] / divisors[i], within a few units in the
// last place on paths 1-5 (groups of four divisors share one division); a
// quiet NaN for a divisor of 0.
// divideVector64fcKernel: dividend x conjugate(divisor) / |divisor|^2 (on
// paths 1-5 two elements share one division); both parts a quiet NaN for a
// divisor of 0.
// divideVector32sScaledKernel: dividend x 2^-sf / divisor in double precision,
// clipped to the 32-bit range, rounded; for a divisor of 0: 0 for a dividend
// of 0, else the largest or smallest value by the dividend's sign.
// divideVector16sScaledKernel: dividend x 2^-sf / divisor rounded and
// saturated; on paths 1-5 in single precision for sf above -6 (a refined
// reciprocal estimate, so a quotient within about |q| 2^-21 of a half may
// round either way), in double precision below; divisor 0 as in the 32-bit
// kernel, with 32767 and -32768.
// divideVector16scScaledKernel: dividend x conjugate(divisor) / |divisor|^2 x
// 2^-sf, both parts rounded and saturated; (0, 0) for a divisor of 0.
// divideVectorConst16sScaledKernel: src[i] x 2^-sf / constant rounded and
// saturated (paths 1-5 multiply by r = 2^-sf / constant in single precision);
// constant not 0.
// divideVectorConst16scScaledKernel: src[i] x conjugate(constant) x 2^-sf /
// |constant|^2, both parts rounded and saturated; the constant's real part in
// the low 16 bits, its imaginary part in the high 16 bits (not both 0).
// divideVector8uScaledKernel: dividend / (divisor x 2^sf) rounded and
// saturated to 0..255; for a divisor of 0: 0 for a dividend of 0, else 255. On
// paths 1-5 eight elements at a time through a refined reciprocal estimate,
// where an exact half may go either way; single elements (the head up to an
// 8-byte boundary of dst and the tail) divide.
// divideVectorConst8uScaledKernel: src[i] x 2^-sf / constant rounded and
// saturated to 0..255 (paths 1-5 multiply by r = 2^-sf / constant in single
// precision); constant not 0.
#define VQ_DIVIDE_FORMS                                                                                           \
    int32_t divideConstByVector16uKernel(const uint16_t* src, uint32_t constant, uint16_t* dst, int32_t len);    \
    int32_t divideVector64fKernel(const double* divisors, const double* dividends, double* dst, int32_t len);    \
    int32_t divideVector64fcKernel(const double* divisors, const double* dividends, double* dst, int32_t len);   \
    int32_t divideVector32sScaledKernel(const int32_t* divisors, const int32_t* dividends, int32_t* dst,         \
                                        int32_t len, int32_t sf);                                                \
    int32_t divideVector16sScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst,         \
                                        int32_t len, int32_t sf);                                                \
    int32_t divideVector16scScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst,        \
                                         int32_t len, int32_t sf);                                               \
    void divideVectorConst16sScaledKernel(const int16_t* src, int16_t constant, int16_t* dst, int32_t len,       \
                                          int32_t sf);                                                           \
    void divideVectorConst16scScaledKernel(const int16_t* src, uint32_t constant, int16_t* dst, int32_t len,     \
                                           int32_t sf);                                                          \
    int32_t divideVector8uScaledKernel(const uint8_t* divisors, const uint8_t* dividends, uint8_t* dst,          \
                                       int32_t len, int32_t sf);                                                 \
    void divideVectorConst8uScaledKernel(const uint8_t* src, uint8_t constant, uint8_t* dst, int32_t len,        \
                                         int32_t sf);

VQ_DECLARE_FORMS(VQ_DIVIDE_FORMS)

using DivideVector64fFn = int32_t (*)(const double*, const double*, double*, int32_t);
using DivideVector32sScaledFn = int32_t (*)(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t);
using DivideVector16sScaledFn = int32_t (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
using DivideVectorConst16sScaledFn = void (*)(const int16_t*, int16_t, int16_t*, int32_t, int32_t);
using DivideVectorConst16scScaledFn = void (*)(const int16_t*, uint32_t, int16_t*, int32_t, int32_t);
using DivideVector8uScaledFn = int32_t (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
using DivideVectorConst8uScaledFn = void (*)(const uint8_t*, uint8_t, uint8_t*, int32_t, int32_t);

extern const DivideVector64fFn divideVector64fKernelTable[6];
extern const DivideVector64fFn divideVector64fcKernelTable[6];
extern const DivideVector32sScaledFn divideVector32sScaledKernelTable[6];
extern const DivideVector16sScaledFn divideVector16sScaledKernelTable[6];
extern const DivideVector16sScaledFn divideVector16scScaledKernelTable[6];
extern const DivideVectorConst16sScaledFn divideVectorConst16sScaledKernelTable[6];
extern const DivideVectorConst16scScaledFn divideVectorConst16scScaledKernelTable[6];
extern const DivideVector8uScaledFn divideVector8uScaledKernelTable[6];
extern const DivideVectorConst8uScaledFn divideVectorConst8uScaledKernelTable[6];
