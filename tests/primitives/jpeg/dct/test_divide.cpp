// The general division kernels of every path against a scalar reference
// written here: integer quotients rounded exactly from 128-bit rationals
// (nearest, halves to even, then saturated), float quotients in long double.
// Paths 1-5 may round the other way only where the exact quotient lies within
// a few parts in 2^20 of a half (their refined reciprocal estimates and
// single-precision factors); anywhere else they must agree exactly. Every
// length, alignment, zero divisor and scale factor the kernels treat apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "primitives/jpeg/dct/divide.h"
#include "tests/support/path_harness.h"

namespace {

using i128 = __int128;

const int kLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 40, 100};
constexpr int kGuard = 8;

i128 absI(i128 v) { return v < 0 ? -v : v; }

// num / den (den > 0) rounded to nearest, halves to even.
i128 nearestEven(i128 num, i128 den) {
    i128 q = num / den, r = num % den;
    if (r < 0) {
        q -= 1;
        r += den;
    }
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return q;
}

// A quotient num x 2^-sf / den as an exact ratio with a positive denominator;
// |sf| stays within 40.
struct Ratio {
    i128 num, den;
};
Ratio ratio(i128 num, i128 den, int sf) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    if (sf >= 0)
        den <<= sf;
    else
        num *= i128(1) << -sf;
    return {num, den};
}

// Whether `got` is the exact quotient rounded and clipped to [lo, hi], or, on
// paths 1-5, its neighbour across a half the quotient lies very close to.
testing::AssertionResult quotientOk(int path, int64_t got, Ratio q, int64_t lo, int64_t hi) {
    const i128 want = std::clamp<i128>(nearestEven(q.num, q.den), lo, hi);
    if (got == want) return testing::AssertionSuccess();
    if (path != 0 && absI(got - want) == 1 && got >= lo && got <= hi) {
        i128 r = q.num % q.den;
        if (r < 0) r += q.den;
        const i128 size = std::max<i128>(1, absI(q.num / q.den));
        // |fraction - 1/2| <= 2^-19 x max(1, |q|)
        if (absI(2 * r - q.den) * (i128(1) << 19) <= 2 * q.den * size) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "got " << got << ", want " << static_cast<int64_t>(want) << " for "
                                       << static_cast<double>(q.num) << " / " << static_cast<double>(q.den);
}

// The destination with guard elements on both sides at an element offset.
template <class T>
struct Dst {
    std::vector<T> buf;
    int off, len;
    Dst(int offset, int length, T fill) : buf(size_t(offset + length + 2 * kGuard), fill), off(offset + kGuard), len(length) {}
    T* data() { return buf.data() + off; }
    T& operator[](int i) { return buf[size_t(off + i)]; }
    bool guardsIntact(T fill) const {
        for (int i = 0; i < off; ++i)
            if (buf[size_t(i)] != fill) return false;
        for (size_t i = size_t(off + len); i < buf.size(); ++i)
            if (buf[i] != fill) return false;
        return true;
    }
};

// Random integers of every size class, with zeros and the extremes.
template <class T>
T pick(std::mt19937& rng, bool allowZero) {
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    int64_t v;
    switch (rng() % 6) {
    case 0: v = rng() % 2 ? lo : hi; break;
    case 1: v = int64_t(rng() % 9) - (lo < 0 ? 4 : 0); break;
    case 2: v = int64_t(rng() % 200) - (lo < 0 ? 100 : 0); break;
    default: v = lo + int64_t(std::uniform_int_distribution<uint64_t>(0, uint64_t(hi - lo))(rng)); break;
    }
    if (!allowZero && v == 0) v = 1;
    return static_cast<T>(v);
}

const int kScales[] = {0, 1, 3, 8, 15, 30, 40, -1, -5, -6, -7, -20, -40};

// The divide-with-scale kernels of integer vectors (32s, 16s, 8u).
template <class T, class Fn>
void checkScaledDivision(const Fn* table, int64_t lo, int64_t hi, int64_t zeroPos, int64_t zeroNeg, unsigned seed) {
    std::mt19937 rng(seed);
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (int len : kLengths)
            for (int offset = 0; offset < 8; ++offset) {
                const int sf = kScales[(len + offset) % std::size(kScales)];
                std::vector<T> b(len), a(len);
                bool anyZero = false;
                for (int i = 0; i < len; ++i) {
                    a[i] = pick<T>(rng, true);
                    b[i] = pick<T>(rng, rng() % 8 == 0);
                    anyZero |= b[i] == 0;
                }
                Dst<T> d(offset, len, T(0x5A));
                const int32_t ind = table[path](b.data(), a.data(), d.data(), len, sf);
                EXPECT_EQ(ind != 0, anyZero) << "len " << len;
                for (int i = 0; i < len; ++i) {
                    if (b[i] == 0)
                        ASSERT_EQ(d[i], static_cast<T>(a[i] == 0 ? 0 : (a[i] > 0 ? zeroPos : zeroNeg))) << i;
                    else
                        ASSERT_TRUE(quotientOk(path, d[i], ratio(a[i], b[i], sf), lo, hi))
                            << "len " << len << " offset " << offset << " i " << i << " sf " << sf;
                }
                ASSERT_TRUE(d.guardsIntact(T(0x5A)));
            }
        // Scale factors past any range: every quotient rounds to 0, or
        // saturates by its sign.
        const std::vector<T> b = {1, static_cast<T>(lo < 0 ? -2 : 2), 7, 1, 2, 3, 5, 9, 1};
        const std::vector<T> a = {static_cast<T>(hi), static_cast<T>(lo < 0 ? -1 : 1), 1, 0, static_cast<T>(hi), 3, 4, 5, 6};
        std::vector<T> out(b.size());
        for (int sf : {INT_MAX, 1000}) {
            EXPECT_EQ(table[path](b.data(), a.data(), out.data(), int32_t(b.size()), sf), 0);
            for (T v : out) EXPECT_EQ(v, 0) << sf;
        }
        for (int sf : {INT_MIN, -1000}) {
            table[path](b.data(), a.data(), out.data(), int32_t(b.size()), sf);
            for (size_t i = 0; i < b.size(); ++i)
                EXPECT_EQ(out[i], a[i] == 0 ? T(0) : static_cast<T>((a[i] > 0) == (b[i] > 0) ? hi : lo)) << sf << " " << i;
        }
    }
}

TEST(JpegDivide, ScaledIntegerVectors) {
    checkScaledDivision<int32_t>(divideVector32sScaledKernelTable, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 3201);
    checkScaledDivision<int16_t>(divideVector16sScaledKernelTable, -32768, 32767, 32767, -32768, 1601);
    checkScaledDivision<uint8_t>(divideVector8uScaledKernelTable, 0, 255, 255, 255, 801);
}

// Vector groups that the paths compute by estimate: quotients next to a half
// but not on it round to the exact side; exact halves may go either way.
TEST(JpegDivide, QuotientsBesideHalvesRoundExactly) {
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        // 16-bit: a / b for b up to 255 and a = (2k + 1) b / 2 +- 1.
        std::vector<int16_t> b16, a16;
        for (int b = 3; b < 32768; b = b * 5 / 3)
            for (int k : {0, 1, 7, 100}) {
                const int64_t half2 = int64_t(2 * k + 1) * b;  // twice the dividend of an exact half
                for (int64_t a : {(half2 - 1) / 2, (half2 + 2) / 2})
                    if (a <= 32767) {
                        b16.push_back(static_cast<int16_t>(b));
                        a16.push_back(static_cast<int16_t>(a));
                    }
            }
        std::vector<int16_t> q16(b16.size());
        divideVector16sScaledKernelTable[path](b16.data(), a16.data(), q16.data(), int32_t(b16.size()), 0);
        for (size_t i = 0; i < b16.size(); ++i) {
            const i128 want = nearestEven(a16[i], b16[i]);
            if (2 * (a16[i] % b16[i]) != b16[i]) {
                ASSERT_EQ(q16[i], want) << a16[i] << " / " << b16[i];
            }
        }
        // 8-bit: every dividend and divisor.
        std::vector<uint8_t> b8, a8;
        for (int b = 1; b < 256; ++b)
            for (int a = 0; a < 256; ++a) {
                b8.push_back(uint8_t(b));
                a8.push_back(uint8_t(a));
            }
        std::vector<uint8_t> q8(b8.size());
        EXPECT_EQ(divideVector8uScaledKernelTable[path](b8.data(), a8.data(), q8.data(), int32_t(b8.size()), 0), 0);
        for (size_t i = 0; i < b8.size(); ++i)
            if (2 * (a8[i] % b8[i]) != b8[i]) {
                ASSERT_EQ(q8[i], nearestEven(a8[i], b8[i])) << int(a8[i]) << " / " << int(b8[i]);
            }
    }
}

// Division by a constant (16s, 8u): the whole dividend range, constants of
// every size and sign, and the scale factors.
TEST(JpegDivide, ByConstant) {
    std::vector<int16_t> s16(65536 + 5);
    for (int i = 0; i < 65536; ++i) s16[i] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> s8(256 + 5);
    for (int i = 0; i < 256; ++i) s8[i] = uint8_t(i);
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (int c : {1, -1, 3, -7, 16, 100, 255, -32768, 32767, 12345}) {
            for (int sf : {0, 2, -3, 15, -16}) {
                for (int start : {0, 1}) {  // every dividend; an odd count and offset
                    const int len = start ? 99 : 65536;
                    Dst<int16_t> d(start, len, 0x5A5A);
                    divideVectorConst16sScaledKernelTable[path](s16.data() + start, static_cast<int16_t>(c), d.data(), len, sf);
                    for (int i = 0; i < len; ++i)
                        ASSERT_TRUE(quotientOk(path, d[i], ratio(s16[start + i], c, sf), -32768, 32767))
                            << "c " << c << " sf " << sf << " i " << i;
                    ASSERT_TRUE(d.guardsIntact(0x5A5A));
                }
                if (c > 0 && c < 256)
                    for (int len : {1, 15, 16, 17, 255, 256}) {
                        Dst<uint8_t> d(len % 5, len, 0x5A);
                        divideVectorConst8uScaledKernelTable[path](s8.data() + (256 - len), uint8_t(c), d.data(), len, sf);
                        for (int i = 0; i < len; ++i)
                            ASSERT_TRUE(quotientOk(path, d[i], ratio(s8[256 - len + i], c, sf), 0, 255))
                                << "c " << c << " sf " << sf << " len " << len << " i " << i;
                        ASSERT_TRUE(d.guardsIntact(0x5A));
                    }
            }
        }
        // Past any range.
        int16_t out[3];
        const int16_t in[3] = {-32768, 5, 0};
        divideVectorConst16sScaledKernelTable[path](in, 3, out, 3, INT_MAX);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        divideVectorConst16sScaledKernelTable[path](in, 3, out, 3, INT_MIN);
        EXPECT_EQ(out[0], -32768);
        EXPECT_EQ(out[1], 32767);
        EXPECT_EQ(out[2], 0);
    }
}

// Complex 16-bit division, by vectors and by constants, parts of -32768
// included (their products leave 32 bits).
TEST(JpegDivide, ComplexIntegers) {
    std::mt19937 rng(1616);
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (int len : {1, 2, 3, 5, 8, 33}) {
            const int sf = kScales[len % std::size(kScales)];
            std::vector<int16_t> b(2 * len), a(2 * len);
            for (int i = 0; i < len; ++i) {
                a[2 * i] = pick<int16_t>(rng, true);
                a[2 * i + 1] = pick<int16_t>(rng, true);
                const bool zero = rng() % 6 == 0;
                b[2 * i] = zero ? 0 : pick<int16_t>(rng, true);
                b[2 * i + 1] = zero ? 0 : pick<int16_t>(rng, b[2 * i] != 0);
            }
            if (len == 3) {
                std::fill(b.begin(), b.begin() + 2, int16_t(-32768));
                std::fill(a.begin(), a.begin() + 2, int16_t(-32768));
            }
            bool anyZero = false;
            for (int i = 0; i < len; ++i) anyZero |= b[2 * i] == 0 && b[2 * i + 1] == 0;
            Dst<int16_t> d(len % 4, 2 * len, 0x5A5A);
            EXPECT_EQ(divideVector16scScaledKernelTable[path](b.data(), a.data(), d.data(), len, sf) != 0, anyZero);
            for (int i = 0; i < len; ++i) {
                const i128 br = b[2 * i], bi = b[2 * i + 1], ar = a[2 * i], ai = a[2 * i + 1];
                if (br == 0 && bi == 0) {
                    ASSERT_EQ(d[2 * i], 0);
                    ASSERT_EQ(d[2 * i + 1], 0);
                    continue;
                }
                const i128 m = br * br + bi * bi;
                ASSERT_TRUE(quotientOk(path, d[2 * i], ratio(ar * br + ai * bi, m, sf), -32768, 32767)) << i;
                ASSERT_TRUE(quotientOk(path, d[2 * i + 1], ratio(ai * br - ar * bi, m, sf), -32768, 32767)) << i;
            }
            ASSERT_TRUE(d.guardsIntact(0x5A5A));
        }
        for (auto [cr, ci] : {std::pair{3, 4}, {-32768, 0}, {0, -32768}, {-32768, -32768}, {1, 0}, {-7, 32767}}) {
            for (int sf : {0, 5, -9}) {
                std::vector<int16_t> a(2 * 17);
                for (auto& v : a) v = pick<int16_t>(rng, true);
                a[0] = a[1] = -32768;
                Dst<int16_t> d(1, 2 * 17, 0x5A5A);
                const uint32_t constant = uint32_t(uint16_t(cr)) | (uint32_t(uint16_t(ci)) << 16);
                divideVectorConst16scScaledKernelTable[path](a.data(), constant, d.data(), 17, sf);
                const i128 m = i128(cr) * cr + i128(ci) * ci;
                for (int i = 0; i < 17; ++i) {
                    const i128 ar = a[2 * i], ai = a[2 * i + 1];
                    ASSERT_TRUE(quotientOk(path, d[2 * i], ratio(ar * cr + ai * ci, m, sf), -32768, 32767)) << cr << " " << ci;
                    ASSERT_TRUE(quotientOk(path, d[2 * i + 1], ratio(ai * cr - ar * ci, m, sf), -32768, 32767)) << cr << " " << ci;
                }
                ASSERT_TRUE(d.guardsIntact(0x5A5A));
            }
        }
    }
}

// 64-bit float division, real and complex: within a few units in the last
// place of the long double quotient; a quiet NaN for a zero divisor; groups
// with divisors whose product would leave the normal range divide one by one.
TEST(JpegDivide, DoubleVectors) {
    std::mt19937 rng(6464);
    auto value = [&](bool allowZero) {
        const int kind = int(rng() % 10);
        if (kind == 0 && allowZero) return 0.0;
        const double m = std::uniform_real_distribution<double>(0.5, 1.0)(rng) * (rng() % 2 ? 1 : -1);
        const int e = kind == 1 ? int(rng() % 1200) - 600 : (kind == 2 ? -1070 : int(rng() % 60) - 30);  // huge, tiny, subnormal
        return std::ldexp(m, e);
    };
    auto close = [](double got, long double want, long double size) {
        // Beyond the range of double the quotient is infinite; below its
        // normal range it has fewer bits.
        const double wd = static_cast<double>(want);
        if (!std::isfinite(wd)) return got == wd;
        if (std::fabs(wd) < DBL_MIN) return std::fabs(got - wd) <= std::ldexp(1.0, -1070);
        return std::fabs(static_cast<long double>(got) - want) <= size * std::ldexp(1.0L, -48);
    };
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (int len : kLengths)
            for (int offset = 0; offset < 2; ++offset) {
                std::vector<double> b(2 * len), a(2 * len);
                bool anyZero = false, anyZeroPair = false;
                for (int i = 0; i < 2 * len; ++i) {
                    a[i] = value(true);
                    b[i] = value(rng() % 4 == 0);
                }
                for (int i = 0; i < len; ++i) anyZero |= b[i] == 0.0;
                for (int i = 0; i < len; ++i) anyZeroPair |= b[2 * i] == 0.0 && b[2 * i + 1] == 0.0;
                Dst<double> d(offset, len, 7.0);
                EXPECT_EQ(divideVector64fKernelTable[path](b.data(), a.data(), d.data(), len) != 0, anyZero);
                for (int i = 0; i < len; ++i) {
                    if (b[i] == 0.0) {
                        ASSERT_TRUE(std::isnan(d[i]));
                        continue;
                    }
                    const long double want = static_cast<long double>(a[i]) / b[i];
                    ASSERT_TRUE(close(d[i], want, std::fabs(want))) << a[i] << " / " << b[i] << " got " << d[i];
                }
                ASSERT_TRUE(d.guardsIntact(7.0));
                Dst<double> c(offset, 2 * len, 7.0);
                EXPECT_EQ(divideVector64fcKernelTable[path](b.data(), a.data(), c.data(), len) != 0, anyZeroPair);
                for (int i = 0; i < len; ++i) {
                    const long double br = b[2 * i], bi = b[2 * i + 1], ar = a[2 * i], ai = a[2 * i + 1];
                    if (br == 0 && bi == 0) {
                        ASSERT_TRUE(std::isnan(c[2 * i]) && std::isnan(c[2 * i + 1]));
                        continue;
                    }
                    // Squares and products of huge or tiny parts leave double's
                    // range in the textbook formula, on every path alike.
                    auto moderate = [](long double v) { return v == 0 || (std::fabs(v) > 0x1p-200L && std::fabs(v) < 0x1p200L); };
                    if (!(moderate(br) && moderate(bi) && moderate(ar) && moderate(ai))) continue;
                    const long double m = br * br + bi * bi;
                    const long double re = (ar * br + ai * bi) / m, im = (ai * br - ar * bi) / m;
                    const long double size = std::hypot(re, im);
                    if (!std::isfinite(static_cast<double>(size))) continue;
                    ASSERT_TRUE(close(c[2 * i], re, 4 * size)) << i << " got " << c[2 * i] << " want " << static_cast<double>(re);
                    ASSERT_TRUE(close(c[2 * i + 1], im, 4 * size)) << i;
                }
                ASSERT_TRUE(c.guardsIntact(7.0));
            }
    }
}

} // namespace
