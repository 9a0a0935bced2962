// Scalar forms of the general divisions for the generic path, and the tables
// of every path's forms. The generic forms compute each quotient in double
// precision from exact products and round once.
#include "primitives/jpeg/dct/divide.h"

#include <cmath>
#include <limits>

namespace {

// 2^-sf; factors beyond +-1000 change no result that a nearer one leaves,
// and the power stays finite.
double scaleOf(int32_t sf) { return std::ldexp(1.0, sf < -1000 ? 1000 : (sf > 1000 ? -1000 : -sf)); }

// q rounded to nearest, halves to even, after clipping to [lo, hi].
int64_t roundClipped(double q, double lo, double hi) {
    // Clipping comes first because converting a double outside the 64-bit range is undefined. Both
    // bounds are whole numbers, so rounding afterwards cannot leave the range.
    return static_cast<int64_t>(std::nearbyint(q < lo ? lo : (q > hi ? hi : q)));
}

// Being quiet, it passes through later arithmetic without raising the invalid-operation flag.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// dividend x 2^-sf / divisor rounded and saturated to T; for a divisor of 0,
// 0 for a dividend of 0, else T's largest or smallest value by its sign.
template <class T>
int32_t scaledDivision(const T* divisors, const T* dividends, T* dst, int32_t len, int32_t sf) {
    // T is an integer type, so min() is its lowest value, and both limits are exact in double.
    const double scale = scaleOf(sf), lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    int32_t zero = 0;
    for (int32_t i = 0; i < len; ++i) {
        // Both operands are copied before the store, so dst may be the same array as either input.
        const T a = dividends[i], b = divisors[i];
        if (b == 0) {
            // For an unsigned T a non-zero dividend is always above 0, so the lower limit is never
            // chosen: 5 / 0 in 8 bits gives 255.
            dst[i] = a == 0 ? T(0) : (a > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
            zero = 1;
        } else {
            // Scaling by a power of two is exact, or overflows to an infinity that the clip turns
            // into a limit. With 7 / 2, sf = 0 gives 3.5 and stores 4, while sf = 1 gives 1.75 and
            // stores 2.
            dst[i] = static_cast<T>(roundClipped(a * scale / b, lo, hi));
        }
    }
    return zero;
}
} // namespace

namespace prim::generic {

int32_t divideVector64fKernel(const double* divisors, const double* dividends, double* dst, int32_t len) {
    int32_t zero = 0;
    for (int32_t i = 0; i < len; ++i) {
        // The comparison also matches negative zero, so neither zero yields an infinity. The loop
        // carries on, and the flag stays set for the whole call.
        if (divisors[i] == 0.0) {
            dst[i] = kNaN;
            zero = 1;
        } else {
            dst[i] = dividends[i] / divisors[i];
        }
    }
    return zero;
}

int32_t divideVector64fcKernel(const double* divisors, const double* dividends, double* dst, int32_t len) {
    int32_t zero = 0;
    for (int32_t i = 0; i < len; ++i) {
        // All four parts are read before either result is written, which lets dst coincide with an
        // input.
        const double br = divisors[2 * i], bi = divisors[2 * i + 1], ar = dividends[2 * i], ai = dividends[2 * i + 1];
        if (br == 0.0 && bi == 0.0) {
            dst[2 * i] = dst[2 * i + 1] = kNaN;
            zero = 1;
            continue;
        }
        // Multiplying by the conjugate leaves a real denominator: (1 + 2i) / (3 + 4i) has m = 25
        // and gives 0.44 + 0.08i.
        const double m = br * br + bi * bi;
        dst[2 * i] = (ar * br + ai * bi) / m;
        dst[2 * i + 1] = (ai * br - ar * bi) / m;
    }
    return zero;
}

int32_t divideVector32sScaledKernel(const int32_t* divisors, const int32_t* dividends, int32_t* dst, int32_t len,
                                    int32_t sf) {
    // T is deduced from the pointers, and with it the limits used for clipping.
    return scaledDivision(divisors, dividends, dst, len, sf);
}

int32_t divideVector16sScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                    int32_t sf) {
    return scaledDivision(divisors, dividends, dst, len, sf);
}

namespace {
// num x 2^-sf / m for both parts of a complex 16-bit quotient, whose
// numerator parts and m come exact from 64-bit products.
void complexQuotient(int64_t re, int64_t im, int64_t m, double scale, int16_t* out) {
    // Dividing before scaling leaves the division as the one inexact step ahead of the final
    // rounding, for any result near the 16-bit range. For 20 and -15 over 5 the parts are 4 and
    // -3; with sf = 1 they are 2 and -1.5, stored as 2 and -2.
    out[0] = static_cast<int16_t>(roundClipped(static_cast<double>(re) / static_cast<double>(m) * scale, -32768.0, 32767.0));
    out[1] = static_cast<int16_t>(roundClipped(static_cast<double>(im) / static_cast<double>(m) * scale, -32768.0, 32767.0));
}
} // namespace

int32_t divideVector16scScaledKernel(const int16_t* divisors, const int16_t* dividends, int16_t* dst, int32_t len,
                                     int32_t sf) {
    const double scale = scaleOf(sf);
    int32_t zero = 0;
    for (int32_t i = 0; i < len; ++i) {
        // 64-bit parts are needed: with all four at -32768 the real numerator is 2^31, one more
        // than 32 bits can hold.
        const int64_t br = divisors[2 * i], bi = divisors[2 * i + 1], ar = dividends[2 * i], ai = dividends[2 * i + 1];
        if (br == 0 && bi == 0) {
            // A zero divisor gives (0, 0) whatever the dividend, unlike the real kernels, which
            // saturate by sign.
            dst[2 * i] = dst[2 * i + 1] = 0;
            zero = 1;
            continue;
        }
        complexQuotient(ar * br + ai * bi, ai * br - ar * bi, br * br + bi * bi, scale, dst + 2 * i);
    }
    return zero;
}

// There is no zero indication to return: a constant of 0 is excluded by contract, as 0 / 0 would
// send a NaN into the integer conversion. -32768 / -1 gives 32768 and is clipped to 32767.
void divideVectorConst16sScaledKernel(const int16_t* src, int16_t constant, int16_t* dst, int32_t len, int32_t sf) {
    const double scale = scaleOf(sf);
    for (int32_t i = 0; i < len; ++i)
        dst[i] = static_cast<int16_t>(roundClipped(src[i] * scale / constant, -32768.0, 32767.0));
}

void divideVectorConst16scScaledKernel(const int16_t* src, uint32_t constant, int16_t* dst, int32_t len, int32_t sf) {
    // The casts to 16 bits restore the signs: 0xFFFE0003 unpacks to real part 3 and imaginary part
    // -2.
    const int64_t cr = static_cast<int16_t>(constant & 0xFFFF), ci = static_cast<int16_t>(constant >> 16);
    const double scale = scaleOf(sf);
    for (int32_t i = 0; i < len; ++i) {
        const int64_t ar = src[2 * i], ai = src[2 * i + 1];
        // At least one part of the constant must be non-zero, or the denominator is 0.
        complexQuotient(ar * cr + ai * ci, ai * cr - ar * ci, cr * cr + ci * ci, scale, dst + 2 * i);
    }
}

int32_t divideVector8uScaledKernel(const uint8_t* divisors, const uint8_t* dividends, uint8_t* dst, int32_t len,
                                   int32_t sf) {
    return scaledDivision(divisors, dividends, dst, len, sf);
}

void divideVectorConst8uScaledKernel(const uint8_t* src, uint8_t constant, uint8_t* dst, int32_t len, int32_t sf) {
    const double scale = scaleOf(sf);
    // 200 with sf = -1 and constant 3 is 133.33 and stores 133; with constant 1 it is 400 and
    // stores 255.
    for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(roundClipped(src[i] * scale / constant, 0.0, 255.0));
}

} // namespace prim::generic

// The constant-by-vector kernel has no table here because the generic path has no form of it.
const DivideVector64fFn divideVector64fKernelTable[6] = VQ_PATH_FORMS(divideVector64fKernel);
const DivideVector64fFn divideVector64fcKernelTable[6] = VQ_PATH_FORMS(divideVector64fcKernel);
const DivideVector32sScaledFn divideVector32sScaledKernelTable[6] = VQ_PATH_FORMS(divideVector32sScaledKernel);
const DivideVector16sScaledFn divideVector16sScaledKernelTable[6] = VQ_PATH_FORMS(divideVector16sScaledKernel);
// The complex kernel shares its function type with the real one, so the compiler cannot catch a
// mix-up of the two tables, although len counts pairs here.
const DivideVector16sScaledFn divideVector16scScaledKernelTable[6] = VQ_PATH_FORMS(divideVector16scScaledKernel);
const DivideVectorConst16sScaledFn divideVectorConst16sScaledKernelTable[6] =
    VQ_PATH_FORMS(divideVectorConst16sScaledKernel);
const DivideVectorConst16scScaledFn divideVectorConst16scScaledKernelTable[6] =
    VQ_PATH_FORMS(divideVectorConst16scScaledKernel);
const DivideVector8uScaledFn divideVector8uScaledKernelTable[6] = VQ_PATH_FORMS(divideVector8uScaledKernel);
const DivideVectorConst8uScaledFn divideVectorConst8uScaledKernelTable[6] =
    VQ_PATH_FORMS(divideVectorConst8uScaledKernel);
