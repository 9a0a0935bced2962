// Division kernels of the processor paths 1 to 5. All five paths share one
// set, compiled once with SSE2 instructions only (prim::p1), so every path
// gives the same results on a given processor. They are kernels, not entries:
// they check nothing, and callers pass non-null pointers and a length of at
// least 1.
//
// The constant-by-vector division makes the reciprocal table of the forward
// quantisation (every path's divideConstantByVector16u calls it); the others
// are the set's general divisions, which no primitive calls yet.
//
// Rounded means to the nearest integer with halves to even (the default
// floating-point rounding, which the kernels rely on and do not change);
// saturated means clipped to the destination's range. sf is a scale factor:
// the exact result is multiplied by 2^-sf before rounding. Complex vectors
// hold (real, imaginary) pairs, `len` counts pairs. Where a kernel returns an
// indication, it is non-zero when some divisor was 0.
#pragma once

#include <cstdint>

namespace prim::p1 {

// dst[i] = c / src[i] rounded (c: the low 16 bits of `constant`, not 0); 65535
// for a divisor of 0. Eight divisors at a time through a refined reciprocal
// estimate: a quotient exactly halfway (b even, c an odd multiple of b / 2)
// may go either way there, and 65535 / 2 gives 32767 there but 32768 in a
// single element; for c = 32768 no quotient is halfway and every element is
// 32768 / b rounded. src and dst are the same array or do not overlap.
int32_t divideConstByVector16uKernel(const uint16_t* src, uint32_t constant, uint16_t* dst, int32_t len);

// dst[i] = dividends[i] / divisors[i], within a few units in the last place
// (groups of four divisors share one division); a quiet NaN for a divisor of 0.
int32_t divideVector64fKernel(const double* divisors, const double* dividends, double* dst, int32_t len);
// dividend x conjugate(divisor) / |divisor|^2 (two elements share one
// division); both parts a quiet NaN for a divisor of 0.
int32_t divideVector64fcKernel(const double* divisors, const double* dividends, double* dst, int32_t len);
// dividend x 2^-sf / divisor in double precision, clipped to the 32-bit range,
// rounded; for a divisor of 0: 0 for a dividend of 0, else the largest or
// smallest value by the dividend's sign.
int32_t divideVector32sScaledKernel(const int32_t* divisors, const int32_t* dividends, int32_t* dst, int32_t len,
                                    int32_t sf);
// dividend x 2^-sf / divisor rounded and saturated, in single precision for
// sf above -6 (a refined reciprocal estimate, so a quotient within about
// |q| 2^-21 of a half may round either way), in double precision below;
// divisor 0 as in the 32-bit kernel, with 32767 and -32768.
int32_t divideVector16sScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                    int32_t sf);
// dividend x conjugate(divisor) / |divisor|^2 x 2^-sf, both parts rounded
// and saturated; (0, 0) for a divisor of 0.
int32_t divideVector16scScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                     int32_t sf);
// src[i] x r, r = 2^-sf / constant in single precision, rounded and saturated
// (constant not 0).
void divideVectorConst16sScaledKernel(const int16_t* src, int16_t constant, int16_t* dst, int32_t len, int32_t sf);
// src[i] x conjugate(constant) x 2^-sf / |constant|^2, both parts rounded and
// saturated; the constant's real part in the low 16 bits, its imaginary part
// in the high 16 bits (not both 0).
void divideVectorConst16scScaledKernel(const int16_t* src, uint32_t constant, int16_t* dst, int32_t len, int32_t sf);
// dividend / (divisor x 2^sf) rounded and saturated to 0..255; for a divisor
// of 0: 0 for a dividend of 0, else 255. Eight elements at a time through a
// refined reciprocal estimate, where an exact half may go either way; single
// elements (the head up to an 8-byte boundary of dst and the tail) divide.
int32_t divideVector8uScaledKernel(const uint8_t* divisors, const uint8_t* dividends, uint8_t* dst, int32_t len,
                                   int32_t sf);
// src[i] x r, r = 2^-sf / constant in single precision, rounded and saturated
// to 0..255 (constant not 0).
void divideVectorConst8uScaledKernel(const uint8_t* src, uint8_t constant, uint8_t* dst, int32_t len, int32_t sf);

} // namespace prim::p1
