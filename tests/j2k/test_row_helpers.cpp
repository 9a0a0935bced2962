// Row helpers of the wavelet pipelines against formulas written here: operand
// order, saturation against wrapping, and Q16 rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "j2k/wavelet/lifting_constants.h"
#include "j2k/wavelet/row_helpers.h"

namespace {

// Clamps the exact 64-bit result to the signed range of the given width, so 16 bits gives
// -32768..32767. Callers do their arithmetic in int64_t first, so v has not already overflowed
// when it gets here.
int64_t Sat(int64_t v, int bits) {
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1, lo = -hi - 1;
    return v < lo ? lo : v > hi ? hi : v;
}
// Keeps the low bits and reads them as two's complement. If the top kept bit is set, 2^bits is
// subtracted: 36905 at 16 bits becomes 36905 - 65535 - 1 = -28631. The width must stay below 64,
// because the shift that builds the mask is undefined beyond that.
int64_t Wrap(int64_t v, int bits) {
    const uint64_t m = (uint64_t(1) << bits) - 1;
    const uint64_t u = uint64_t(v) & m;
    return (u >> (bits - 1)) ? int64_t(u) - int64_t(m) - 1 : int64_t(u);
}
// Q16 product rounded to nearest, with halves going towards plus infinity because 32768 is added
// before a shift that floors. With c = 32768, x = 3 gives 2 and x = -3 gives -1. The int64_t
// operands leave room for a 32-bit pair sum times the constants used here.
int64_t Fix(int64_t c, int64_t x) { return (c * x + 32768) >> 16; }

// Every integer helper on random rows (values reaching the type's limits),
// compared element by element with its formula.
template <class T>
void CheckIntegerHelpers(int bits) {
    // Pairs a helper with its scalar formula. Both sides take the same three operands, and entries
    // ignore those their helper does not read, so one loop can drive every signature.
    struct Helper {
        std::string name;
        std::function<void(const T*, const T*, T*, uint32_t)> run;  // a, b, d (d also the in-place operand)
        std::function<int64_t(int64_t, int64_t, int64_t)> want;    // a, b, old d
    };
    // The magnitude of c is above 65536, so a product can leave the element range: -32768 gives
    // 51975, which wraps to -13561 at 16 bits. cHalf puts every odd input exactly on a rounding
    // tie.
    const int32_t c = -103949, cHalf = 32768;
    std::vector<Helper> helpers;
    // The branch not taken is not instantiated, so the 16-bit helpers are not compiled against
    // 32-bit pointers. The bits argument has to agree with T, since the formulas limit by it.
    if constexpr (sizeof(T) == 2) {
        // Operand order matters in the subtractions: rowSub takes the first row from the second,
        // rowSubInPlace takes the source from d, and rowReverseSubInPlace takes d from the source.
        // Plain sums and the first two differences saturate, while the reverse difference and the
        // fixed-point results wrap. In the Add2 formula the pair sum is kept at full width, so
        // 30000 + 30000 enters the product as 60000.
        helpers = {
            {"rowAddInPlace16s", [](auto a, auto, auto d, uint32_t n) { rowAddInPlace16s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Sat(a + d, 16); }},
            {"rowSub16s", [](auto a, auto b, auto d, uint32_t n) { rowSub16s(a, b, d, n); },
             [](int64_t a, int64_t b, int64_t) { return Sat(b - a, 16); }},
            {"rowAdd16s", [](auto a, auto b, auto d, uint32_t n) { rowAdd16s(a, b, d, n); },
             [](int64_t a, int64_t b, int64_t) { return Sat(a + b, 16); }},
            {"rowReverseSubInPlace16s", [](auto a, auto, auto d, uint32_t n) { rowReverseSubInPlace16s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Wrap(a - d, 16); }},
            {"rowSubInPlace16s", [](auto a, auto, auto d, uint32_t n) { rowSubInPlace16s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Sat(d - a, 16); }},
            {"rowFixMul16s", [=](auto a, auto, auto d, uint32_t n) { rowFixMul16s(c, a, d, n); },
             [=](int64_t a, int64_t, int64_t) { return Wrap(Fix(c, a), 16); }},
            {"rowFixMulInPlace16s", [=](auto, auto, auto d, uint32_t n) { rowFixMulInPlace16s(cHalf, d, n); },
             [=](int64_t, int64_t, int64_t d) { return Wrap(Fix(cHalf, d), 16); }},
            {"rowFixMulAddInPlace16s", [=](auto a, auto, auto d, uint32_t n) { rowFixMulAddInPlace16s(c, a, d, n); },
             [=](int64_t a, int64_t, int64_t d) { return Wrap(d + Fix(c, a), 16); }},
            {"rowFixMulAdd2InPlace16s",
             [=](auto a, auto b, auto d, uint32_t n) { rowFixMulAdd2InPlace16s(c, a, b, d, n); },
             [=](int64_t a, int64_t b, int64_t d) { return Wrap(d + Fix(c, a + b), 16); }},
        };
    } else {
        helpers = {
            {"rowAddInPlace32s", [](auto a, auto, auto d, uint32_t n) { rowAddInPlace32s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Sat(a + d, 32); }},
            {"rowSub32s", [](auto a, auto b, auto d, uint32_t n) { rowSub32s(a, b, d, n); },
             [](int64_t a, int64_t b, int64_t) { return Sat(b - a, 32); }},
            {"rowAdd32s", [](auto a, auto b, auto d, uint32_t n) { rowAdd32s(a, b, d, n); },
             [](int64_t a, int64_t b, int64_t) { return Sat(a + b, 32); }},
            {"rowReverseSubInPlace32s", [](auto a, auto, auto d, uint32_t n) { rowReverseSubInPlace32s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Wrap(a - d, 32); }},
            {"rowSubInPlace32s", [](auto a, auto, auto d, uint32_t n) { rowSubInPlace32s(a, d, n); },
             [](int64_t a, int64_t, int64_t d) { return Sat(d - a, 32); }},
            {"rowFixMul32s", [=](auto a, auto, auto d, uint32_t n) { rowFixMul32s(c, a, d, n); },
             [=](int64_t a, int64_t, int64_t) { return Wrap(Fix(c, a), 32); }},
            {"rowFixMulInPlace32s", [=](auto, auto, auto d, uint32_t n) { rowFixMulInPlace32s(cHalf, d, n); },
             [=](int64_t, int64_t, int64_t d) { return Wrap(Fix(cHalf, d), 32); }},
            {"rowFixMulAddInPlace32s", [=](auto a, auto, auto d, uint32_t n) { rowFixMulAddInPlace32s(c, a, d, n); },
             [=](int64_t a, int64_t, int64_t d) { return Wrap(d + Fix(c, a), 32); }},
            {"rowFixMulAdd2InPlace32s",
             [=](auto a, auto b, auto d, uint32_t n) { rowFixMulAdd2InPlace32s(c, a, b, d, n); },
             [=](int64_t a, int64_t b, int64_t d) { return Wrap(d + Fix(c, a + b), 32); }},
        };
    }
    // The fixed seed repeats the same rows on every run, so a reported element can be reproduced.
    std::mt19937 rng(21);
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1;
    std::uniform_int_distribution<int64_t> u(-hi - 1, hi);
    // 37 is no multiple of 4, 8 or 16, so a helper working in blocks of those sizes also has
    // leftover elements to handle.
    const uint32_t n = 37;
    std::vector<T> a(n), b(n), d(n);
    for (const Helper& h : helpers)
        for (int round = 0; round < 20; ++round) {
            for (uint32_t i = 0; i < n; ++i) {
                a[i] = T(u(rng));
                b[i] = T(u(rng));
                d[i] = T(u(rng));
            }
            // At 16 bits, a - d is -32769 and wraps to 32767, while d - a is 32769 and saturates
            // to 32767.
            a[0] = T(-hi - 1);  // the extremes, where saturation and wrapping part
            d[0] = T(1);
            // Here a - d is 65535 and wraps to -1, while d - a is -65535 and saturates to -32768.
            a[1] = T(hi);
            d[1] = T(-hi - 1);
            // d is both operand and result for the in-place helpers, so the formula needs the
            // values from before the call.
            const std::vector<T> old = d;
            h.run(a.data(), b.data(), d.data(), n);
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(int64_t(d[i]), h.want(a[i], b[i], old[i])) << h.name << " element " << i;
        }
}

// A failed ASSERT leaves just the called function, so a mismatch at 16 bits still lets the 32-bit
// run go ahead.
TEST(RowHelpers, IntegerHelpersFollowTheirFormulas) {
    CheckIntegerHelpers<int16_t>(16);
    CheckIntegerHelpers<int32_t>(32);
}

TEST(RowHelpers, SixteenBitEdgeValues) {
    // This call and the rowSub16s call below share the exact result -32769, so the expected values
    // differ purely by overflow rule.
    int16_t a = -32768, b = 1;
    rowReverseSubInPlace16s(&a, &b, 1);
    EXPECT_EQ(b, 32767);  // wraps
    int16_t one = 1, low = -32768, d = 0;
    rowSub16s(&one, &low, &d, 1);
    EXPECT_EQ(d, -32768);  // saturates

    // Multiplying by one half gives 0.5, -0.5, 1.5 and -1.5, all ties, and each goes up.
    const int16_t x[] = {1, -1, 3, -3};
    int16_t y[4] = {};
    rowFixMul16s(32768, x, y, 4);
    EXPECT_EQ(std::vector<int16_t>(y, y + 4), (std::vector<int16_t>{1, 0, 2, -1}));

    // The product 2418630000 is itself beyond a signed 32-bit integer, so the intermediate needs
    // more room than that as well.
    const int16_t big = 30000;
    int16_t scaled = 0;
    rowFixMul16s(80621, &big, &scaled, 1);
    EXPECT_EQ(scaled, -28631);  // (80621 x 30000 + 32768) >> 16 = 36905, wrapped
}

TEST(RowHelpers, FloatHelpersFollowTheirFormulas) {
    // These inputs and their results are exact in binary, so rounding order plays no part in this
    // test.
    const float a[] = {1.5f, -2.25f, 3.0f}, b[] = {0.5f, 4.0f, -1.0f};
    const float c = 0.75f;
    float d[3];
    auto reset = [&] { d[0] = 10, d[1] = -20, d[2] = 30; };
    auto expect = [&](const char* name, auto f) {
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(d[i], f(i)) << name << " " << i;
    };
    // Must hold the same values as reset, since the formulas read the old destination from here
    // after d has been overwritten.
    const float d0[] = {10, -20, 30};
    reset(), rowMulConst32f(c, a, d, 3), expect("mulConst", [&](int i) { return a[i] * c; });
    reset(), rowAddInPlace32f(a, d, 3), expect("addInPlace", [&](int i) { return a[i] + d0[i]; });
    reset(), rowSub32f(a, b, d, 3), expect("sub", [&](int i) { return b[i] - a[i]; });
    reset(), rowAdd32f(a, b, d, 3), expect("add", [&](int i) { return a[i] + b[i]; });
    reset(), rowMulConstInPlace32f(c, d, 3), expect("mulConstInPlace", [&](int i) { return d0[i] * c; });
    reset(), rowReverseSubInPlace32f(a, d, 3), expect("reverseSub", [&](int i) { return a[i] - d0[i]; });
    reset(), rowSubInPlace32f(a, d, 3), expect("subInPlace", [&](int i) { return d0[i] - a[i]; });
    reset(), rowMulAddInPlace32f(c, a, d, 3), expect("mulAdd", [&](int i) { return c * a[i] + d0[i]; });
    reset(), rowMulAdd2InPlace32f(c, a, b, d, 3), expect("mulAdd2", [&](int i) { return (a[i] + b[i]) * c + d0[i]; });
}

// The pair sum is rounded to a float before the product, the product before
// the last sum: with the lifting constants and these values another order
// (a c + b c, or one fused step) gives other floats, so the results are
// held to the bit.
TEST(RowHelpers, MulAdd2SumsThePairBeforeTheProduct) {
    const float a[] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 17.1f, -2.9f, 255.5f, 0.333f, 5.9f, -37.75f};
    const float b[] = {0.2f, -37.75f, 0.7f, 3.3f, 12.5f, 0.3f, 100.25f, -128.0f, 1.1f, 0.2f, 3.3f};
    const float d0[] = {0.2f, 0.1f, 0.2f, 0.1f, 0.1f, -2.9f, 12.5f, 0.7f, 255.5f, 1.1f, 0.3f};
    // The length comes from a alone, so b and d0 must keep as many elements.
    constexpr uint32_t n = sizeof a / sizeof a[0];
    // Each step rounded to a float on its own (a volatile store).
    auto inOrder = [](float c, float x, float y, float z) {
        // The volatile stores stop the compiler from fusing the product with the last sum or
        // carrying extra precision between steps.
        volatile float sum = x + y;
        volatile float product = sum * c;
        return product + z;
    };
    // Rounds every step too, so a difference from inOrder comes from the grouping alone.
    auto regrouped = [](float c, float x, float y, float z) {
        volatile float xc = x * c;
        volatile float yc = y * c;
        volatile float sum = xc + yc;
        return sum + z;
    };
    for (const float c : {-lift97::alpha, -lift97::beta, -lift97::gamma, -lift97::deltaK}) {
        SCOPED_TRACE(testing::Message() << "c = " << c);
        float d[n];
        std::copy(d0, d0 + n, d);
        rowMulAdd2InPlace32f(c, a, b, d, n);
        int regroupedDiffers = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const float want = inOrder(c, a[i], b[i], d0[i]);
            // Comparing bit patterns also tells 0.0 from -0.0, which a float comparison treats as
            // equal.
            EXPECT_EQ(std::bit_cast<uint32_t>(d[i]), std::bit_cast<uint32_t>(want))
                << "element " << i << ": " << d[i] << " against " << want;
            regroupedDiffers += regrouped(c, a[i], b[i], d0[i]) != want;
        }
        // Checks the test data, not the helper: if no element changed under regrouping, the
        // comparison above could not tell the two orders apart.
        EXPECT_GT(regroupedDiffers, 0) << "values where the order shows";
    }
}

// Each pointer refers to a real element whose value would change if one were processed: the first
// call would turn 5 into 14.
TEST(RowHelpers, EmptyRowsAreLeftAlone) {
    int16_t s = 5;
    const int16_t t = 9;
    rowAddInPlace16s(&t, &s, 0);
    rowReverseSubInPlace16s(&t, &s, 0);
    rowFixMulAdd2InPlace16s(80621, &t, &t, &s, 0);
    EXPECT_EQ(s, 5);
    float f = 2;
    // A zero factor would turn f into 0 if a single element were processed.
    rowMulConstInPlace32f(0, &f, 0);
    rowMulAddInPlace32f(3, &f, &f, 0);
    EXPECT_EQ(f, 2);
}

} // namespace
