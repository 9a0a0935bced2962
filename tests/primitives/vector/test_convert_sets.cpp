// The further members of the conversion kernel sets: widening, 64-bit
// narrowing, float to 8-bit and 16-bit and double to 32-bit in both rounding
// families, and half precision: the generic element loops and every path
// against the worked tables, and every path's vector code against the
// generic loops bit for bit on random vectors full of specials, at every
// length and offset, in place where allowed, under the default and an
// unusual caller control register, which comes back unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "primitives/vector/convert.h"
#include "vector_harness.h"

namespace {

using vqtest::CallerMxcsr;

// Makes a temporary array of six function pointers to one kernel's forms, typed after the p1
// declaration, so the forms must share that signature. A use is followed by [path] and then the
// call's arguments, which lets one statement reach whichever form the loop is on.
#define VQ_SET(fn) \
    std::array<decltype(&prim::p1::fn), 6> VQ_PATH_FORMS(fn)

using vqtest::bitsOf;
using vqtest::fromBits;
// A half-precision value as a double, for building sources.
uint16_t halfOf(double v) {
    // Only the values the tables use: exact halves.
    if (v == 0)
        return std::signbit(v) ? 0x8000 : 0;
    // Zero has already returned above with its sign taken from signbit, because -0.0 < 0 is false
    // and this comparison would drop the sign.
    const uint16_t sign = v < 0 ? 0x8000 : 0;
    double a = std::fabs(v);
    int e;
    const double m = std::frexp(a, &e);  // a = m x 2^e, m in [0.5, 1)
    // Turns the frexp exponent into the biased half exponent. For 1.5, m is 0.75 and e is 1, so
    // exp is 15 and the fraction is (0.75 x 2 - 1) x 1024 = 512, which gives 0x3E00. There is no
    // upper check, so arguments must stay below 65536; the largest one in the tables, 32768, gives
    // exponent 30.
    int exp = e - 1 + 15;
    // An exponent of zero or less means a subnormal half, whose fraction counts units of 2^-24.
    // Scaling by 2^24 yields that count directly, with no exponent field to add.
    if (exp <= 0)
        return sign | static_cast<uint16_t>(std::ldexp(a, 24));
    return sign | static_cast<uint16_t>(exp << 10) | static_cast<uint16_t>((m * 2 - 1) * 1024);
}

// Runs one source value per row through the five destination types, first with the kernels that
// take a rounding flag and then with the half-away kernels. A fatal assertion ends the whole test
// at the first wrong element, so the message carries path, value and flag.
TEST(VectorConvertSets, FloatToNarrowIntegerTable) {
    struct Row {
        float v;
        // The columns are read by index as want[0] to want[4] below, so their order must match the
        // order of the five calls. int32_t holds the expected values of all five types, including
        // 65535 and both 32-bit limits.
        int32_t nearest[5], trunc[5], away[5];  // 8s, 8u, 16s, 16u, 32s from double
    };
    // Rounding comes before saturation: -128.5 is -128 to nearest even but -129 half away, which
    // 16s shows and 8s clamps back to -128. NaN gives 0 in the flag family; half away gives the
    // upper limit, except 0 for 16u. 0.49999997f is there because a single-precision sum with 0.5
    // would round to 1, while the table wants 0.
    const Row rows[] = {
        {0.5f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}},
        {1.5f, {2, 2, 2, 2, 2}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}},
        {2.5f, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}},
        {-0.5f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {-1, 0, -1, 0, -1}},
        {-2.5f, {-2, 0, -2, 0, -2}, {-2, 0, -2, 0, -2}, {-3, 0, -3, 0, -3}},
        {2.9f, {3, 3, 3, 3, 3}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}},
        {127.5f, {127, 128, 128, 128, 128}, {127, 127, 127, 127, 127}, {127, 128, 128, 128, 128}},
        {-128.5f, {-128, 0, -128, 0, -128}, {-128, 0, -128, 0, -128}, {-128, 0, -129, 0, -129}},
        {32767.5f, {127, 255, 32767, 32768, 32768}, {127, 255, 32767, 32767, 32767}, {127, 255, 32767, 32768, 32768}},
        {65535.5f, {127, 255, 32767, 65535, 65536}, {127, 255, 32767, 65535, 65535}, {127, 255, 32767, 65535, 65536}},
        {1e10f, {127, 255, 32767, 65535, INT32_MAX}, {127, 255, 32767, 65535, INT32_MAX}, {127, 255, 32767, 65535, INT32_MAX}},
        {INFINITY, {127, 255, 32767, 65535, INT32_MAX}, {127, 255, 32767, 65535, INT32_MAX}, {127, 255, 32767, 65535, INT32_MAX}},
        {-1e10f, {-128, 0, -32768, 0, INT32_MIN}, {-128, 0, -32768, 0, INT32_MIN}, {-128, 0, -32768, 0, INT32_MIN}},
        {-INFINITY, {-128, 0, -32768, 0, INT32_MIN}, {-128, 0, -32768, 0, INT32_MIN}, {-128, 0, -32768, 0, INT32_MIN}},
        {NAN, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {127, 255, 32767, 0, INT32_MAX}},
        {-NAN, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {127, 255, 32767, 0, INT32_MAX}},
        {0.49999997f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {-0.0f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    // The three registers are the default, one with both rounding bits set so that the caller
    // truncates, and the harness's unusual one with its lowest exception flag already raised. The
    // last shows up a kernel that clears flags the caller had pending.
    for (int path : vqtest::allPaths())
        for (const Row& r : rows)
            for (uint32_t csr : {0x1F80u, 0x1F80u | 0x6000u, CallerMxcsr::kUnusual | 0x01u}) {
                // Every family must give the default results under a caller
                // rounding toward zero only where the table allows it: the
                // half-away additions round by the caller, so that family is
                // checked under the default register alone.
                CallerMxcsr caller(csr);
                // Nine is one more than the eight floats of a 256-bit register, so a kernel
                // working at that width or less has one element left over after its last whole
                // vector.
                const std::vector<float> s(9, r.v);
                // Widening to double is exact, so the same row serves the double to 32-bit kernels
                // without a table of its own.
                const std::vector<double> sd(9, double(r.v));
                int8_t d8s[9];
                uint8_t d8u[9];
                int16_t d16s[9];
                uint16_t d16u[9];
                int32_t d32[9];
                // Only zero selects truncation. 1, 2 and -1 must all round to nearest, which
                // catches a form that tests for the value 1 or for a positive flag.
                for (int32_t flag : {1, 2, -1, 0}) {
                    const int32_t* want = flag ? r.nearest : r.trunc;
                    VQ_SET(convertVector32fTo8sNearOrTrunc)[path](s.data(), d8s, 9, flag, 0);
                    VQ_SET(convertVector32fTo8uNearOrTrunc)[path](s.data(), d8u, 9, flag, 0);
                    VQ_SET(convertVector32fTo16sNearOrTrunc)[path](s.data(), d16s, 9, flag, 0);
                    VQ_SET(convertVector32fTo16uNearOrTrunc)[path](s.data(), d16u, 9, flag, 0);
                    VQ_SET(convertVector64fTo32sNearOrTrunc)[path](sd.data(), d32, 9, flag, 0);
                    // The nine positions hold the same source, so a failure at some positions only
                    // points to a lane or to the remainder and not to the rounding rule.
                    for (int i = 0; i < 9; ++i) {
                        ASSERT_EQ(d8s[i], want[0]) << vqtest::pathName(path) << " " << r.v << " flag " << flag;
                        ASSERT_EQ(d8u[i], want[1]) << vqtest::pathName(path) << " " << r.v << " flag " << flag;
                        ASSERT_EQ(d16s[i], want[2]) << vqtest::pathName(path) << " " << r.v << " flag " << flag;
                        ASSERT_EQ(d16u[i], want[3]) << vqtest::pathName(path) << " " << r.v << " flag " << flag;
                        ASSERT_EQ(d32[i], want[4]) << vqtest::pathName(path) << " " << r.v << " flag " << flag;
                    }
                    // Compares the whole register, exception flags included. Converting a value
                    // such as 0.5 is inexact and can raise a flag, so a kernel that restored only
                    // the modes would fail here.
                    ASSERT_EQ(CallerMxcsr::readCsr(), csr) << vqtest::pathName(path);
                }
                if (csr != 0x1F80u)
                    continue;
                // This family has no rounding flag; its last argument is the scale factor, which
                // is 0 throughout this table.
                VQ_SET(convertVector32fTo8sHalfAway)[path](s.data(), d8s, 9, 0);
                VQ_SET(convertVector32fTo8uHalfAway)[path](s.data(), d8u, 9, 0);
                VQ_SET(convertVector32fTo16sHalfAway)[path](s.data(), d16s, 9, 0);
                VQ_SET(convertVector32fTo16uHalfAway)[path](s.data(), d16u, 9, 0);
                VQ_SET(convertVector64fTo32sHalfAway)[path](sd.data(), d32, 9, 0);
                for (int i = 0; i < 9; ++i) {
                    ASSERT_EQ(d8s[i], r.away[0]) << vqtest::pathName(path) << " " << r.v;
                    ASSERT_EQ(d8u[i], r.away[1]) << vqtest::pathName(path) << " " << r.v;
                    ASSERT_EQ(d16s[i], r.away[2]) << vqtest::pathName(path) << " " << r.v;
                    ASSERT_EQ(d16u[i], r.away[3]) << vqtest::pathName(path) << " " << r.v;
                    ASSERT_EQ(d32[i], r.away[4]) << vqtest::pathName(path) << " " << r.v;
                }
                ASSERT_EQ(CallerMxcsr::readCsr(), csr);
            }
}

// Covers what the first table leaves out: scale factors other than 0, and doubles so close to a
// limit that single precision could not express them.
TEST(VectorConvertSets, ScaleFactorsAndDoubleEdges) {
    for (int path : vqtest::allPaths()) {
        const float twenty = 20.0f, one5 = 1.5f;
        int16_t r;
        // A scale factor divides by its power of two: 20 / 2^3 is 2.5, which goes to 2 to nearest
        // even and to 3 half away. A negative factor multiplies, so 1.5 with -2 becomes 6.
        VQ_SET(convertVector32fTo16sNearOrTrunc)[path](&twenty, &r, 1, 1, 3);
        EXPECT_EQ(r, 2);
        VQ_SET(convertVector32fTo16sHalfAway)[path](&twenty, &r, 1, 3);
        EXPECT_EQ(r, 3);
        VQ_SET(convertVector32fTo16sNearOrTrunc)[path](&one5, &r, 1, 1, -2);
        EXPECT_EQ(r, 6);
        // Factor 0 with an infinite source: NaN product, the clamp's value.
        for (float inf : {INFINITY, -INFINITY}) {
            int8_t r8;
            // 2^-150 lies halfway between 0 and the smallest single subnormal, 2^-149, and rounds
            // to 0, so the product with infinity is NaN. The expected 127 holds for both signs of
            // infinity and differs from a NaN source at factor 0, for which the table wants 0 from
            // this family.
            VQ_SET(convertVector32fTo8sNearOrTrunc)[path](&inf, &r8, 1, 1, 150);
            EXPECT_EQ(r8, 127);
            VQ_SET(convertVector32fTo8sHalfAway)[path](&inf, &r8, 1, 150);
            EXPECT_EQ(r8, 127);
        }
        // 2147483647.5 rounds past the upper limit in both families and must saturate.
        // -2147483648.5 is a tie that goes to the lower limit to nearest even, and half away goes
        // one beyond it and is clamped back.
        const double d[6] = {0.49999999999999994, 2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 0.5};
        int32_t n[6], a[6];
        VQ_SET(convertVector64fTo32sNearOrTrunc)[path](d, n, 6, 1, 0);
        VQ_SET(convertVector64fTo32sHalfAway)[path](d, a, 6, 0);
        EXPECT_EQ(n[0], 0);
        // The value is the largest double below 0.5. Adding 0.5 in double precision gives a tie
        // that rounds to 1, and the half-away kernels are expected to show exactly that, unlike
        // the single-precision row 0.49999997f, which must give 0.
        EXPECT_EQ(a[0], 1);
        for (int i = 1; i < 3; ++i)
            EXPECT_TRUE(n[i] == INT32_MAX && a[i] == INT32_MAX) << i;
        for (int i = 3; i < 5; ++i)
            EXPECT_TRUE(n[i] == INT32_MIN && a[i] == INT32_MIN) << i;
    }
}

TEST(VectorConvertSets, WideningAndNarrowing64) {
    for (int path : vqtest::allPaths()) {
        const int8_t s8[2] = {-128, 127};
        const uint8_t u8 = 255;
        const int16_t s16 = -32768;
        const uint16_t u16 = 65535;
        // 2^24 + 1 needs 25 significant bits and a float has 24. It lies midway between 16777216
        // and 16777218 and goes to the even one, 16777216, so this is the one widening here that
        // is not exact.
        const int32_t s32[2] = {INT32_MIN, (1 << 24) + 1};
        float f[2];
        double d;
        VQ_SET(convertKernel8sTo32f)[path](s8, f, 2);
        EXPECT_TRUE(f[0] == -128.0f && f[1] == 127.0f);
        VQ_SET(convertKernel8uTo32f)[path](&u8, f, 1);
        EXPECT_EQ(f[0], 255.0f);
        VQ_SET(convertKernel16sTo32f)[path](&s16, f, 1);
        EXPECT_EQ(f[0], -32768.0f);
        VQ_SET(convertKernel16uTo32f)[path](&u16, f, 1);
        EXPECT_EQ(f[0], 65535.0f);
        VQ_SET(convertKernel32sTo64f)[path](s32, &d, 1);
        EXPECT_EQ(d, -2147483648.0);
        VQ_SET(convertKernel32sTo32f)[path](s32 + 1, f, 1);
        EXPECT_EQ(f[0], 16777216.0f);
        struct Row {
            int64_t x;
            int32_t shift, want;
        };
        // The shift rounds halves away from zero: 3 >> 1 stands for 1.5 and gives 2, -3 gives -2,
        // and -1 >> 2 stands for -0.25 and gives 0. INT32_MAX x 256 + 128 rounds up to one past
        // the limit and must saturate. For INT64_MAX at shift 32, adding the rounding half of 2^31
        // would itself overflow 64 bits.
        const Row rows[] = {{3, 1, 2},    {-3, 1, -2},  {1, 1, 1},   {-1, 1, -1},
                            {5, 2, 1},    {6, 2, 2},    {-5, 2, -1}, {-6, 2, -2}, {-1, 2, 0}, {-2, 2, -1},
                            {int64_t(1) << 40, 8, INT32_MAX}, {-(int64_t(1) << 40), 8, INT32_MIN},
                            {(int64_t(INT32_MAX) << 8) + 128, 8, INT32_MAX}, {(int64_t(INT32_MIN) << 8) - 128, 8, INT32_MIN},
                            {INT64_MAX, 32, INT32_MAX}, {INT64_MIN, 1, INT32_MIN}};
        for (const Row& r : rows) {
            // Out-of-range elements among in-range neighbours: each decided alone.
            const int64_t src[4] = {r.x, 7, r.x, 9};
            int32_t out[4];
            VQ_SET(convertKernel64sTo32sScaled)[path](src, out, 4, r.shift);
            EXPECT_EQ(out[0], r.want) << r.x << " >> " << r.shift;
            EXPECT_EQ(out[2], r.want);
            // Adding half before the shift matches half away from zero only because 7 is positive:
            // at shift 1 it gives 4, at shift 2 it gives 2. The half is built in 64 bits since at
            // shift 32 it is 2^31, beyond int32_t.
            EXPECT_EQ(out[1], int32_t((7 + (int64_t(1) << (r.shift - 1))) >> r.shift));
        }
    }
}

// Converts a single element so that the table below reads as value in, encoding out. Whole vectors
// are left to the random comparison at the end.
uint16_t to16f(int path, int16_t x, int32_t flag) {
    uint16_t r;
    VQ_SET(convertKernel16sTo16f)[path](&x, &r, 1, flag);
    return r;
}
int16_t to16s(int path, uint16_t h, int32_t flag, int32_t sf) {
    int16_t r;
    VQ_SET(convertKernel16fTo16sScaled)[path](&h, &r, 1, flag, sf);
    return r;
}
// Returns the bit pattern, since a float comparison would treat the two zeros as equal and NaN as
// unequal to itself.
uint32_t to32f(int path, uint16_t h) {
    float r;
    VQ_SET(convertKernel16fTo32f)[path](&h, &r, 1);
    return bitsOf(r);
}
uint16_t from32f(int path, float x, int32_t flag) {
    uint16_t r;
    VQ_SET(convertKernel32fTo16f)[path](&x, &r, 1, flag);
    return r;
}

TEST(VectorConvertSets, HalfPrecisionTable) {
    for (int path : vqtest::allPaths()) {
        const std::string p = vqtest::pathName(path);
        struct S16 {
            int16_t x;
            double nearest, trunc;
        };
        // A half has 11 significant bits, so integers step by 2 from 2048 and by 4 from 4096. 2051
        // is a tie between 2050 and 2052 and goes to 2052, whose last bit is even; truncation
        // gives 2050. 32767 rounds up to 32768, while truncation stops at 32752, the step there
        // being 16.
        const S16 s16[] = {{0, 0, 0},           {1, 1, 1},         {-1, -1, -1},          {2049, 2048, 2048},
                           {2051, 2052, 2050},   {4098, 4096, 4096}, {4102, 4104, 4100},  {32767, 32768, 32752},
                           {-32768, -32768, -32768}, {-2051, -2052, -2050}};
        for (const S16& r : s16) {
            EXPECT_EQ(to16f(path, r.x, 1), halfOf(r.nearest)) << p << " " << r.x;
            EXPECT_EQ(to16f(path, r.x, 7), halfOf(r.nearest)) << p << " " << r.x;
            EXPECT_EQ(to16f(path, r.x, 0), halfOf(r.trunc)) << p << " " << r.x;
        }
        // These two literals are 1.0 and -1.0 and do not pass through halfOf, so an error in that
        // helper cannot hide one in the kernel.
        EXPECT_EQ(to16f(path, 1, 1), 0x3C00);
        EXPECT_EQ(to16f(path, -1, 0), 0xBC00);
        struct H16 {
            uint16_t h;
            int32_t sf;
            int16_t nearest, trunc;
        };
        // The largest and smallest subnormal halves, 1023 x 2^-24 and 2^-24, used both as scaled
        // sources and in the widening checks.
        const uint16_t maxSub = 1023, minSub = 1;
        // 0x7BFF is 65504: over 2^16 it is just under 1 and gives 1 or 0 by flag, over 2^17 it is
        // just under a half and gives 0. maxSub at -20 is 63.9375, hence 64 and 63. Infinity
        // saturates and NaN gives 0 at whatever scale is listed. INT32_MIN is listed because it
        // cannot be negated in 32 bits.
        const H16 h16[] = {
            {halfOf(0.5), 0, 0, 0},      {halfOf(1.5), 0, 2, 1},       {halfOf(2.5), 0, 2, 2},
            {halfOf(-1.5), 0, -2, -1},   {0x7BFF, 0, 32767, 32767},    {0xFBFF, 0, -32768, -32768},
            {0x7C00, 0, 32767, 32767},   {0xFC00, 0, -32768, -32768},  {0x7E00, 0, 0, 0},
            {0xFD01, 0, 0, 0},           {0x8000, 0, 0, 0},            {minSub, 0, 0, 0},
            {0x7BFF, 1, 32752, 32752},   {halfOf(1.5), 1, 1, 0},       {0x7BFF, 16, 1, 0},
            {0x7BFF, 17, 0, 0},          {0xFBFF, 17, 0, 0},           {0x7C00, 100, 32767, 32767},
            {0xFC00, 100, -32768, -32768}, {halfOf(0.5), -1, 1, 1},    {minSub, -14, 0, 0},
            {maxSub, -14, 1, 0},         {0, -20, 0, 0},               {0x8000, -20, 0, 0},
            {maxSub, -20, 64, 63},       {0x7BFF, -20, 32767, 32767},  {0x7C00, -20, 32767, 32767},
            {0xBC00, -20, -32768, -32768}, {minSub, -30, 64, 64},      {0x7E00, -5000, 0, 0},
            {0x0000, -5000, 0, 0},       {0x7C00, INT32_MIN, 32767, 32767},
        };
        for (const H16& r : h16) {
            EXPECT_EQ(to16s(path, r.h, 1, r.sf), r.nearest) << p << " " << std::hex << r.h << std::dec << " sf " << r.sf;
            EXPECT_EQ(to16s(path, r.h, 0, r.sf), r.trunc) << p << " " << std::hex << r.h << std::dec << " sf " << r.sf;
        }
        // Half to single: exact.
        EXPECT_EQ(to32f(path, 0x0000), 0x00000000u);
        EXPECT_EQ(to32f(path, 0x8000), 0x80000000u);
        // A subnormal half is a normal float, so the kernel has to renormalise it rather than
        // shift the fields across.
        EXPECT_EQ(to32f(path, minSub), bitsOf(0x1p-24f));
        EXPECT_EQ(to32f(path, maxSub), bitsOf(1023 * 0x1p-24f));
        EXPECT_EQ(to32f(path, 0x0400), bitsOf(0x1p-14f));
        EXPECT_EQ(to32f(path, 0x3C00), bitsOf(1.0f));
        EXPECT_EQ(to32f(path, 0x7BFF), bitsOf(65504.0f));
        EXPECT_EQ(to32f(path, 0x7C00), 0x7F800000u);
        EXPECT_EQ(to32f(path, 0xFC00), 0xFF800000u);
        EXPECT_EQ(to32f(path, 0x7C01), 0x7FC02000u);  // signalling NaN made quiet, payload kept
        // The payload moves up 13 bits, from a 10-bit to a 23-bit fraction, and the sign stays.
        // The source has its quiet bit clear; the result must have it set.
        EXPECT_EQ(to32f(path, 0xFD55), 0xFFC00000u | (0x155u << 13));
        EXPECT_EQ(to32f(path, 0xFE00), 0xFFC00000u);
        EXPECT_EQ(to32f(path, 0x7FFF), 0x7FC00000u | (0x3FFu << 13));
        // Single to half.
        struct F16 {
            float x;
            uint16_t nearest, trunc;
        };
        // 65520 is midway between 65504 and 65536, so nearest overflows to infinity while
        // truncation stays at 0x7BFF; a true infinity stays infinite in both. For NaN, nearest
        // fills the fraction with ones, and truncation keeps the top ten fraction bits and sets
        // the quiet bit, so 0x7F800001 gives 0x7E00 and 0x7FFFFFFF gives 0x7FFF.
        const F16 f16[] = {
            {65504.0f, 0x7BFF, 0x7BFF},           {65519.0f, 0x7BFF, 0x7BFF},         {65520.0f, 0x7C00, 0x7BFF},
            {1e10f, 0x7C00, 0x7BFF},              {-1e10f, 0xFC00, 0xFBFF},           {INFINITY, 0x7C00, 0x7C00},
            {-INFINITY, 0xFC00, 0xFC00},          {-0.0f, 0x8000, 0x8000},            {-1e-30f, 0x8000, 0x8000},
            {1 + 0x1p-11f, 0x3C00, 0x3C00},       {1 + 3 * 0x1p-11f, 0x3C02, 0x3C01}, {0.1f, 0x2E66, 0x2E66},
            {0x1p-14f, 0x0400, 0x0400},           {0x1p-24f, 0x0001, 0x0001},         {0x1p-25f, 0x0000, 0x0000},
            {1.5f * 0x1p-24f, 0x0002, 0x0001},    {0x1p-25f * (1 + 0x1p-23f), 0x0000, 0x0000},
            {0x1p-24f * (1 - 0x1p-24f), 0x0001, 0x0001},
            {fromBits(0x7F800001), 0x7FFF, 0x7E00}, {fromBits(0x7FC00000), 0x7FFF, 0x7E00},
            {fromBits(0xFFC00000), 0xFFFF, 0xFE00}, {fromBits(0x7FFFFFFF), 0x7FFF, 0x7FFF},
        };
        for (const F16& r : f16) {
            EXPECT_EQ(from32f(path, r.x, 1), r.nearest) << p << " " << r.x << " " << std::hex << bitsOf(r.x);
            EXPECT_EQ(from32f(path, r.x, 0), r.trunc) << p << " " << r.x << " " << std::hex << bitsOf(r.x);
        }
    }
}

// Random elements of a kernel's source: patterns of every kind, values at
// and around the rounding and saturation points of the destinations, and
// the specials.
// Kinds of source: any bit pattern, floats, doubles, 64-bit integers.
enum SourceKind { kPattern, kFloat, kDouble, kInt64 };

// Writes n elements through putAt or bytewise, since the harness places buffers at odd offsets.
// size matters only to kPattern; the other kinds have a fixed element width that the caller's size
// must agree with.
void fillSource(SourceKind kind, int size, void* p, int n, std::mt19937& rng) {
    for (int i = 0; i < n; ++i) {
        const int pick = int(rng() % 4);
        if (kind == kPattern) {
            for (int b = 0; b < size; ++b)
                static_cast<uint8_t*>(p)[size * i + b] = static_cast<uint8_t>(rng());
            continue;
        }
        static const double edges[] = {0.5,     1.5,      2.5,      127.5,   128.5,       255.5,   256.0,
                                       32767.5, 32768.5,  65535.5,  65536.0, 2147483647.5, 0.49999997,
                                       65504.0, 65519.0,  65520.0,  0x1p-14, 0x1p-24,     0x1p-25, 0.1};
        const double edge = edges[rng() % (sizeof edges / sizeof edges[0])] * (rng() % 2 ? 1 : -1);
        // Covers about -70000 to 70000 in eighths, so both 16-bit ranges are overrun on each side
        // and one value in eight is an exact tie.
        const double around = double(int32_t(rng() % 140000) - 70000) + double(rng() % 8) / 8;
        if (kind == kDouble) {
            double v;
            if (pick == 0) {
                const uint64_t bits = (uint64_t(rng()) << 32) | rng();
                std::memcpy(&v, &bits, 8);
            } else {
                // Multiplying by 30000 spreads the values to about 2.1e9 either way, nearly the
                // full 32-bit range; the unscaled ones keep their ties.
                v = pick == 1 ? edge : pick == 2 ? around * 30000.0 : around;
            }
            vqtest::putAt<double>(p, i, v);
        } else if (kind == kFloat) {
            float v = pick == 0 ? fromBits(rng()) : pick == 1 ? float(edge) : float(around);
            // Replaces a quarter of the last kind, about one element in sixteen, so specials
            // usually sit among ordinary neighbours in a vector.
            if (pick == 3 && rng() % 4 == 0)
                v = std::array<float, 5>{NAN, -NAN, INFINITY, -INFINITY, -0.0f}[rng() % 5];
            vqtest::putAt<float>(p, i, v);
        } else { // 64-bit integers: around the 32-bit range at small and large shifts
            const int shift = int(rng() % 34);
            // A random 32-bit value shifted up, then moved by -2 to 2, so that a kernel shift of
            // similar size lands in or near the destination range and close to a whole result.
            int64_t v = (int64_t(int32_t(rng())) << (shift < 33 ? shift : 32)) + int64_t(rng() % 5) - 2;
            if (pick == 0)
                v = int64_t((uint64_t(rng()) << 32) | rng());
            else if (pick == 1) // below 2^shift in magnitude: the results near 0
                v = int64_t(rng() % (uint64_t(1) << (shift < 32 ? shift : 31))) * (rng() % 2 ? 1 : -1);
            vqtest::putAt<int64_t>(p, i, v);
        }
    }
}

// One kernel with its flag, scale or shift already bound, reduced to untyped pointers so that a
// single loop can drive kernels of differing element types.
struct SetKernel {
    std::string name;
    int srcSize, dstSize;
    SourceKind source;
    bool inPlaceToo; // 16-bit to 16-bit
    std::function<void(int path, const void* src, void* dst, int32_t n)> run;
};

// Derives the sizes, the source kind and in-place eligibility from S and D, then wraps the generic
// lambda so that it receives typed pointers. The callable is copied into the closure, so the entry
// does not depend on the argument's lifetime.
template <class S, class D, class F> SetKernel setKernel(std::string name, F&& f) {
    const SourceKind source = std::is_same_v<S, float> ? kFloat : std::is_same_v<S, double> ? kDouble : std::is_same_v<S, int64_t> ? kInt64 : kPattern;
    return {name, int(sizeof(S)), int(sizeof(D)), source, sizeof(S) == 2 && sizeof(D) == 2,
            [f](int p, const void* s, void* d, int32_t n) { f(p, static_cast<const S*>(s), static_cast<D*>(d), n); }};
}

std::vector<SetKernel> setKernels() {
    std::vector<SetKernel> k;
    k.push_back(setKernel<int8_t, float>("8sTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel8sTo32f)[p](s, d, n); }));
    k.push_back(setKernel<uint8_t, float>("8uTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel8uTo32f)[p](s, d, n); }));
    k.push_back(setKernel<int16_t, float>("16sTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel16sTo32f)[p](s, d, n); }));
    k.push_back(setKernel<uint16_t, float>("16uTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel16uTo32f)[p](s, d, n); }));
    k.push_back(setKernel<int32_t, double>("32sTo64f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel32sTo64f)[p](s, d, n); }));
    k.push_back(setKernel<int32_t, float>("32sTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel32sTo32f)[p](s, d, n); }));
    // The shifts run from 1 to 32. At 32 the rounding half is 2^31, which no longer fits a signed
    // 32-bit lane.
    for (int32_t shift : {1, 2, 9, 31, 32})
        k.push_back(setKernel<int64_t, int32_t>("64sTo32s shift " + std::to_string(shift),
                                                [shift](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel64sTo32sScaled)[p](s, d, n, shift); }));
    for (int32_t flag : {1, 0, -7})
        for (int32_t sf : {0, 3, 150, -128}) {
            // The flag -7 only has to prove that it acts like 1, so one scale factor is enough for
            // it.
            if (flag == -7 && sf != 0)
                continue;
            const std::string a = " flag " + std::to_string(flag) + " sf " + std::to_string(sf);
            k.push_back(setKernel<float, int8_t>("32fTo8sNT" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo8sNearOrTrunc)[p](s, d, n, flag, sf); }));
            k.push_back(setKernel<float, uint8_t>("32fTo8uNT" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo8uNearOrTrunc)[p](s, d, n, flag, sf); }));
            k.push_back(setKernel<float, int16_t>("32fTo16sNT" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo16sNearOrTrunc)[p](s, d, n, flag, sf); }));
            k.push_back(setKernel<float, uint16_t>("32fTo16uNT" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo16uNearOrTrunc)[p](s, d, n, flag, sf); }));
            k.push_back(setKernel<double, int32_t>("64fTo32sNT" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector64fTo32sNearOrTrunc)[p](s, d, n, flag, sf); }));
            // The half-away kernels take no flag, so they are added during the flag 1 pass alone;
            // otherwise each would be listed again for the other flags.
            if (flag != 1)
                continue;
            const std::string b = " sf " + std::to_string(sf);
            k.push_back(setKernel<float, int8_t>("32fTo8sAway" + b, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo8sHalfAway)[p](s, d, n, sf); }));
            k.push_back(setKernel<float, uint8_t>("32fTo8uAway" + b, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo8uHalfAway)[p](s, d, n, sf); }));
            k.push_back(setKernel<float, int16_t>("32fTo16sAway" + b, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo16sHalfAway)[p](s, d, n, sf); }));
            k.push_back(setKernel<float, uint16_t>("32fTo16uAway" + b, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector32fTo16uHalfAway)[p](s, d, n, sf); }));
            k.push_back(setKernel<double, int32_t>("64fTo32sAway" + b, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertVector64fTo32sHalfAway)[p](s, d, n, sf); }));
        }
    for (int32_t flag : {1, 0}) {
        const std::string a = " flag " + std::to_string(flag);
        k.push_back(setKernel<int16_t, uint16_t>("16sTo16f" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel16sTo16f)[p](s, d, n, flag); }));
        k.push_back(setKernel<float, uint16_t>("32fTo16f" + a, [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel32fTo16f)[p](s, d, n, flag); }));
        // At 16 the largest half still rounds to 1 and at 17 to 0. At -38 the smallest subnormal
        // becomes 2^14 and still fits, while from -40 on it is at least 2^16, so nonzero finite
        // values saturate.
        for (int32_t sf : {0, 16, 17, -14, -38, -40, -41, -5000})
            k.push_back(setKernel<uint16_t, int16_t>("16fTo16s" + a + " sf " + std::to_string(sf), [=](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel16fTo16sScaled)[p](s, d, n, flag, sf); }));
    }
    k.push_back(setKernel<uint16_t, float>("16fTo32f", [](int p, auto s, auto d, int32_t n) { VQ_SET(convertKernel16fTo32f)[p](s, d, n); }));
    return k;
}

// Every kernel of every path gives the generic element loop's results bit
// for bit, at lengths 1..24, 31, 40 and 200 with every offset of both buffers and
// nothing written outside the destination, in place where allowed, under
// the default control register and under one that rounds upward and reads
// subnormal inputs as zero, whose modes come back as they were.
TEST(VectorConvertSets, PathsGiveTheGenericResults) {
    const std::vector<int> lengths = vqtest::lengthsUpTo(24, {31, 40, 200});
    for (uint32_t csr : {0x1F80u, CallerMxcsr::kUnusual})
        for (const SetKernel& k : setKernels()) {
            // Set before the harness call, so the fill and every path's run for this kernel happen
            // under the same register.
            CallerMxcsr caller(csr);
            const std::string what = k.name + (csr == 0x1F80u ? "" : " unusual register");
            // Buffer 0 is the source and the only one filled here; the destination's contents are
            // left to the harness.
            const auto fill = [&](int b, void* p, int n, std::mt19937& rng) {
                if (b == 0)
                    fillSource(k.source, k.srcSize, p, n, rng);
            };
            vqtest::expectVectorPathsMatch({k.srcSize, k.dstSize}, lengths, fill,
                                           [&](int path, uint8_t* const* b, int n) {
                                               k.run(path, b[0], b[1], n);
                                               // Modes as they were (flags may be raised).
                                               EXPECT_EQ(CallerMxcsr::readCsr() & ~0x3Fu, csr) << what << " path " << path;
                                               return 0;
                                           },
                                           what);
            if (k.inPlaceToo)
                vqtest::expectVectorPathsMatch({k.srcSize}, lengths, fill,
                                               [&](int path, uint8_t* const* b, int n) {
                                                   // Passes one buffer as both source and destination,
                                                   // which the equal element sizes of these kernels
                                                   // make possible.
                                                   k.run(path, b[0], b[0], n);
                                                   return 0;
                                               },
                                               what + " in place");
        }
}

} // namespace

#undef VQ_SET
