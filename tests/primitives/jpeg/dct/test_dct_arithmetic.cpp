// The integer arithmetic of the 8 x 8 transforms, pinned on every path: the
// generic path follows its scalar factorisation and paths 1-5 their 16-bit
// lane factorisation, both written out here step by step, and each path must
// give exactly its own factorisation's numbers on fixed and random blocks. An
// accuracy bound against the exact DCT cannot tell a slightly wrong constant
// from a right one; these models do, whatever form the code takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "primitives/jpeg/dct/dct.h"
#include "tests/support/path_harness.h"

namespace {

using Block = std::array<int16_t, 64>;

int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
// The low 16 bits of a value, read as signed.
int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
// A 32-bit two's-complement value that wraps.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int16_t adds(int a, int b) { return sat16(int64_t(a) + b); }
int16_t subs(int a, int b) { return sat16(int64_t(a) - b); }
int16_t shl(int a, int n) { return low16(int64_t(a) * (1 << n)); }
int16_t mulhi(int a, int k) { return static_cast<int16_t>((int32_t(a) * k) >> 16); }
int16_t orOne(int a) { return static_cast<int16_t>(a | 1); }

// ---- Forward transform, generic path: rows, then columns, 32-bit values.

struct Forward1d {
    int64_t P, Q, Y[8];
};

Forward1d forward1d(const int64_t* x) {
    int64_t s[4], d[4];
    for (int n = 0; n < 4; ++n) {
        s[n] = x[n] + x[7 - n];
        d[n] = x[n] - x[7 - n];
    }
    Forward1d r{};
    r.P = s[0] + s[1] + s[2] + s[3];
    r.Q = s[0] + s[3] - s[1] - s[2];
    const int64_t E = s[0] - s[3], F = s[1] - s[2];
    const int64_t t = (E + F) * 17734;
    r.Y[2] = E * 25080 + t;
    r.Y[6] = t - F * 60547;
    const int64_t m = (d[0] * 46341 + 2048) >> 12, l = (d[3] * 46341 + 2048) >> 12;
    const int64_t A = 8 * (d[1] + d[2]), O = 8 * (d[1] - d[2]);
    const int64_t a = m + A, b = m - A;
    const int64_t w = (a + O + l) * 799;
    r.Y[1] = a * 3218 + w;
    r.Y[7] = w - (O + l) * 4816;
    const int64_t z = (b + l - O) * 3406;
    r.Y[3] = z - (l - O) * 5681;
    r.Y[5] = z - b * 1130;
    return r;
}

Block forwardGeneric(const Block& in) {
    Block rows{};
    for (int r = 0; r < 8; ++r) {
        int64_t x[8];
        for (int c = 0; c < 8; ++c) x[c] = in[8 * r + c];
        const Forward1d t = forward1d(x);
        rows[8 * r + 0] = static_cast<int16_t>(8 * t.P);
        rows[8 * r + 4] = static_cast<int16_t>(8 * t.Q);
        for (int k : {1, 2, 3, 5, 6, 7}) rows[8 * r + k] = static_cast<int16_t>((t.Y[k] + 2048) >> 12);
    }
    Block out{};
    for (int c = 0; c < 8; ++c) {
        int64_t x[8];
        for (int r = 0; r < 8; ++r) x[r] = rows[8 * r + c];
        const Forward1d t = forward1d(x);
        out[c] = static_cast<int16_t>((t.P + 32) >> 6);
        out[32 + c] = static_cast<int16_t>((t.Q + 32) >> 6);
        for (int k : {1, 2, 3, 5, 6, 7}) out[8 * k + c] = static_cast<int16_t>((t.Y[k] + (1 << 20)) >> 21);
    }
    return out;
}

// ---- Forward transform, paths 1-5: 16-bit columns, then rows by class.

// Magnitudes of each row class, indexed by j of cos(j pi / 16) for j = 1..7;
// index 0 holds the DC magnitude, equal to that of j = 4.
const int kClassMagnitudes[4][8] = {
    {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};

int rowClass(int row) {
    static const int classes[8] = {0, 1, 2, 3, 0, 3, 2, 1};
    return classes[row];
}

// M_g[u][n]: the class magnitude of cos((2n + 1) u pi / 16) with its sign.
int rowCoefficient(int g, int u, int n) {
    if (u == 0)
        return kClassMagnitudes[g][0];
    int j = ((2 * n + 1) * u) % 32;  // angle j pi / 16 folded into 0..7
    int sign = 1;
    if (j > 16) j = 32 - j;
    if (j > 8) {
        j = 16 - j;
        sign = -1;
    }
    return sign * kClassMagnitudes[g][j];
}

Block forwardSimd(const Block& in) {
    Block mid{};
    for (int c = 0; c < 8; ++c) {
        int16_t x[8], s[4], d[4];
        for (int r = 0; r < 8; ++r) x[r] = in[8 * r + c];
        for (int n = 0; n < 4; ++n) {
            s[n] = adds(x[n], x[7 - n]);
            d[n] = subs(x[n], x[7 - n]);
        }
        const int16_t a = subs(shl(s[1], 3), shl(s[2], 3)), b = adds(shl(s[1], 3), shl(s[2], 3));
        const int16_t e = shl(subs(s[0], s[3]), 3), f = shl(adds(s[0], s[3]), 3);
        int16_t K[8];
        K[0] = adds(f, b);
        K[4] = subs(f, b);
        K[2] = orOne(adds(mulhi(a, 27146), e));
        K[6] = orOne(subs(mulhi(e, 27146), a));
        const int16_t p = orOne(mulhi(adds(shl(d[1], 4), shl(d[2], 4)), 23170));
        const int16_t q = mulhi(subs(shl(d[1], 4), shl(d[2], 4)), 23170);
        const int16_t g = adds(shl(d[0], 3), p), h = subs(shl(d[0], 3), p);
        const int16_t u = adds(shl(d[3], 3), q), v = subs(shl(d[3], 3), q);
        K[1] = orOne(adds(mulhi(u, 13036), g));
        K[7] = subs(mulhi(g, 13036), u);
        K[3] = subs(h, adds(mulhi(v, -21746), v));
        K[5] = adds(adds(mulhi(h, -21746), h), v);
        for (int k = 0; k < 8; ++k) mid[8 * k + c] = K[k];
    }
    Block out{};
    for (int r = 0; r < 8; ++r) {
        const int g = rowClass(r);
        int16_t s[4], d[4];
        for (int n = 0; n < 4; ++n) {
            s[n] = adds(mid[8 * r + n], mid[8 * r + 7 - n]);
            d[n] = subs(mid[8 * r + n], mid[8 * r + 7 - n]);
        }
        for (int u = 0; u < 8; ++u) {
            int64_t acc = 0;
            for (int n = 0; n < 4; ++n) acc += int64_t(rowCoefficient(g, u, n)) * (u % 2 == 0 ? s[n] : d[n]);
            out[8 * r + u] = sat16((wrap32(acc) + (int64_t(1) << 19)) >> 20);
        }
    }
    return out;
}

// ---- Inverse transform, generic path: columns, then rows, 64-bit values;
// the results saturate to 16 bits.

std::array<int64_t, 8> inverse1d(const int64_t* x) {
    const int64_t c53 = 27246 * (x[5] + x[3]) - 9041 * x[5];
    const int64_t d53 = 27246 * (x[5] + x[3]) - 45451 * x[3];
    const int64_t a17 = 6393 * (x[1] + x[7]) + 25746 * x[1];
    const int64_t b17 = 6393 * (x[1] + x[7]) - 38531 * x[7];
    const int64_t z1 = ((a17 + c53 + 2048) >> 12) * 5793;
    const int64_t z2 = ((b17 + d53 + 2048) >> 12) * 5793;
    const int64_t ac = a17 - c53, bd = b17 - d53;
    const int64_t s = ac + bd, t = ac - bd;
    const int64_t e0 = 32768 * (x[0] + x[4]), e1 = 32768 * (x[0] - x[4]);
    const int64_t e2 = 17734 * (x[2] + x[6]) + 25080 * x[2];
    const int64_t e3 = 17734 * (x[2] + x[6]) - 60547 * x[6];
    const int64_t f0 = e0 + e2, f3 = e0 - e2, f1 = e1 + e3, f2 = e1 - e3;
    return {f0 + z1, f1 + s, f2 + t, f3 + z2, f3 - z2, f2 - t, f1 - s, f0 - z1};
}

std::vector<uint8_t> inverseGeneric(const Block& in) {
    int64_t mid[64];
    for (int c = 0; c < 8; ++c) {
        int64_t x[8];
        for (int r = 0; r < 8; ++r) x[r] = in[8 * r + c];
        const auto y = inverse1d(x);
        for (int r = 0; r < 8; ++r) mid[8 * r + c] = (y[r] + 2048) >> 12;
    }
    std::vector<uint8_t> out(64);
    for (int r = 0; r < 8; ++r) {
        const auto y = inverse1d(mid + 8 * r);
        for (int c = 0; c < 8; ++c) {
            const int p = sat16((y[c] + (1 << 20)) >> 21) + 128;
            out[8 * r + c] = static_cast<uint8_t>(std::clamp(p, 0, 255));
        }
    }
    return out;
}

// ---- Inverse transform, paths 1-5: rows by class, then 16-bit columns.

std::vector<uint8_t> inverseSimd(const Block& in) {
    static const int32_t rounders[8] = {65536, 2901, 2260, 1704, 1024, 455, 512, 373};
    Block w{};
    for (int r = 0; r < 8; ++r) {
        const int* m = kClassMagnitudes[rowClass(r)];
        // W1..W7 in the order of the weights table: j = 1, 2, 3, 4, 5, 6, 7.
        const int64_t W1 = m[1], W2 = m[2], W3 = m[3], W4 = m[0], W5 = m[5], W6 = m[6], W7 = m[7];
        int64_t x[8];
        for (int c = 0; c < 8; ++c) x[c] = in[8 * r + c];
        const int64_t R = rounders[r];
        const int64_t a[4] = {W4 * x[0] + W2 * x[2] + W4 * x[4] + W6 * x[6] + R,
                              W4 * x[0] + W6 * x[2] - W4 * x[4] - W2 * x[6] + R,
                              W4 * x[0] - W6 * x[2] - W4 * x[4] + W2 * x[6] + R,
                              W4 * x[0] - W2 * x[2] + W4 * x[4] - W6 * x[6] + R};
        const int64_t b[4] = {W1 * x[1] + W3 * x[3] + W5 * x[5] + W7 * x[7],
                              W3 * x[1] - W7 * x[3] - W1 * x[5] - W5 * x[7],
                              W5 * x[1] - W1 * x[3] + W7 * x[5] + W3 * x[7],
                              W7 * x[1] - W5 * x[3] + W3 * x[5] - W1 * x[7]};
        for (int k = 0; k < 4; ++k) {
            w[8 * r + k] = sat16(wrap32(a[k] + b[k]) >> 11);
            w[8 * r + 7 - k] = sat16(wrap32(a[k] - b[k]) >> 11);
        }
    }
    const int T1 = 13036, T2 = 27146, T3 = -21746, C4 = -19195;
    std::vector<uint8_t> out(64);
    for (int c = 0; c < 8; ++c) {
        int16_t v[8];
        for (int r = 0; r < 8; ++r) v[r] = w[8 * r + c];
        const int16_t tp = adds(adds(mulhi(v[5], T3), v[5]), v[3]);
        const int16_t tm = subs(v[5], adds(mulhi(v[3], T3), v[3]));
        const int16_t u7 = adds(mulhi(v[7], T1), v[1]), u1 = subs(mulhi(v[1], T1), v[7]);
        const int16_t b0 = adds(tp, u7), t = subs(u7, tp), b3 = adds(u1, tm), u = subs(u1, tm);
        const int16_t s = adds(t, u), b1 = adds(s, mulhi(s, C4));
        const int16_t d = subs(t, u), b2 = adds(d, mulhi(d, C4));
        const int16_t q2 = adds(mulhi(v[6], T2), v[2]), q6 = subs(mulhi(v[2], T2), v[6]);
        const int16_t e = adds(v[4], v[0]), f = subs(v[0], v[4]);
        const int16_t a0 = adds(e, q2), a3 = subs(e, q2), a1 = adds(f, q6), a2 = subs(f, q6);
        const int16_t rows[8] = {adds(b0, a0), adds(a1, b1), adds(a2, b2), adds(b3, a3),
                                 subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
        for (int r = 0; r < 8; ++r) {
            const int16_t shifted = static_cast<int16_t>(rows[r] >> 6);
            out[8 * r + c] = static_cast<uint8_t>(std::clamp<int>(low16(shifted + 128), 0, 255));
        }
    }
    return out;
}

// ---- Blocks.

// Level-shifted sample blocks (-128..127): flat, checkerboard, ramps, single
// extreme samples at every position, stripes and random texture.
std::vector<Block> sampleBlocks() {
    std::vector<Block> blocks;
    auto add = [&](auto value) {
        Block b;
        for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(value(i / 8, i % 8));
        blocks.push_back(b);
    };
    for (int v : {-128, -1, 0, 1, 127}) add([v](int, int) { return v; });
    add([](int r, int c) { return (r + c) % 2 ? -128 : 127; });
    add([](int r, int c) { return 16 * c + 2 * r - 128; });
    add([](int r, int c) { return 127 - 9 * r - 7 * c; });
    add([](int r, int) { return r % 2 ? 127 : -128; });
    add([](int, int c) { return c < 4 ? -128 : 127; });
    for (int k = 0; k < 64; ++k) {
        add([k](int r, int c) { return 8 * r + c == k ? 127 : -128; });
        add([k](int r, int c) { return 8 * r + c == k ? -128 : 127; });
    }
    std::mt19937 rng(14201);
    for (int n = 0; n < 400; ++n) {
        const int spread = n % 3 == 0 ? 256 : 24;
        const int base = int(rng() % (257 - spread)) - 128;
        add([&](int, int) { return base + int(rng() % spread); });
    }
    return blocks;
}

// De-quantised coefficient blocks: single coefficients at every position and
// of several sizes, DC values whose pass-1 values leave 16 bits, and random
// blocks shaped like quantised image content.
std::vector<Block> coefficientBlocks() {
    std::vector<Block> blocks;
    for (int k = 0; k < 64; ++k)
        for (int v : {-1024, -200, -3, 5, 300, 1016}) {
            Block b{};
            b[k] = static_cast<int16_t>(v);
            blocks.push_back(b);
        }
    for (int dc : {100, 4095, 4096, -4097, 32767, -32768}) {
        Block b{};
        b[0] = static_cast<int16_t>(dc);
        blocks.push_back(b);
    }
    // Blocks whose row pass meets an exact half in the 12-bit descale of z2
    // (b17 + d53 an odd multiple of 2048) where rounding the half up moves a
    // sample across a rounding boundary. In the first, coefficient (4, 5)
    // fills column 5 of every row with 1024 or -1024, and 27246 x 1024 is an
    // odd multiple of 2048.
    for (const auto& pair : {std::array<int, 4>{37, 128, 50, 128}, std::array<int, 4>{5, 133, 15, -191}}) {
        Block b{};
        b[size_t(pair[0])] = static_cast<int16_t>(pair[1]);
        b[size_t(pair[2])] = static_cast<int16_t>(pair[3]);
        blocks.push_back(b);
    }
    std::mt19937 rng(14203);
    for (int n = 0; n < 400; ++n) {
        Block b{};
        for (int k = 0; k < 64; ++k) {
            const int range = k == 0 ? 1024 : std::max(2, 400 / (1 + k / 4));
            if (k == 0 || rng() % 3 == 0) b[k] = static_cast<int16_t>(int(rng() % (2 * range)) - range);
        }
        blocks.push_back(b);
    }
    return blocks;
}

std::string describe(const Block& b) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += std::to_string(b[i]) + (i % 8 == 7 ? "; " : " ");
    return s;
}

// The models reproduce the worked examples of both factorisations, so that
// they, and not only the code, are tied to the stated arithmetic.
TEST(JpegDctArithmetic, ModelsGiveTheWorkedExamples) {
    Block board;
    for (int i = 0; i < 64; ++i) board[i] = ((i / 8 + i % 8) & 1) ? -128 : 127;
    const Block g = forwardGeneric(board), s = forwardSimd(board);
    EXPECT_EQ(g[0], -4);
    EXPECT_EQ(s[0], -4);
    EXPECT_EQ(g[8 * 1 + 5], 59);
    EXPECT_EQ(g[8 * 5 + 1], 59);
    EXPECT_EQ(g[8 * 7 + 3], 197);
    EXPECT_EQ(s[8 * 1 + 5], 58);
    EXPECT_EQ(s[8 * 5 + 1], 58);
    EXPECT_EQ(s[8 * 7 + 3], 196);
    int differing = 0;
    for (int k = 0; k < 64; ++k) differing += g[k] != s[k];
    EXPECT_EQ(differing, 3);

    Block dc{};
    dc[0] = 100;
    const std::vector<uint8_t> ig = inverseGeneric(dc), is = inverseSimd(dc);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(ig[8 * r + c], 141);
            EXPECT_EQ(is[8 * r + c], r == 3 || r == 4 ? 140 : 141) << r;
        }
    // A DC beyond the range is clamped alike: D / 8 + 128 is out of 0..255.
    struct Extreme { int16_t dc; uint8_t sample; };
    for (const Extreme& e : {Extreme{4096, 255}, Extreme{-4097, 0}, Extreme{32767, 255}, Extreme{-32768, 0}}) {
        dc[0] = e.dc;
        EXPECT_EQ(inverseGeneric(dc)[27], e.sample) << e.dc;
        EXPECT_EQ(inverseSimd(dc)[27], e.sample) << e.dc;
    }
    const int wave[8] = {163, 157, 148, 135, 121, 108, 99, 93};
    Block one{};
    one[1] = 200;
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(inverseGeneric(one)[c], wave[c]);
        EXPECT_EQ(inverseSimd(one)[c], wave[c]);
    }
}

// Each path's forward transform, alone and inside the quantising primitive
// with every step 1, gives exactly its own factorisation's coefficients.
TEST(JpegDctArithmetic, ForwardFollowsEachPathsFactorisation) {
    std::vector<uint8_t> steps(64, 1);
    std::vector<uint16_t> unit(64);
    ASSERT_EQ(quantForwardTablePrepare(steps.data(), unit.data()), 0);
    const std::vector<Block> blocks = sampleBlocks();
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (const Block& b : blocks) {
            const Block want = path == 0 ? forwardGeneric(b) : forwardSimd(b);
            Block got;
            forwardDct8x8Table[path](b.data(), got.data());
            ASSERT_EQ(got, want) << describe(b);
            uint8_t samples[64];
            for (int i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(b[i] + 128);
            ASSERT_EQ(dctQuantForward8x8Table[path](samples, 8, got.data(), unit.data()), 0);
            ASSERT_EQ(got, want) << "quantised with step 1: " << describe(b);
        }
    }
}

// Each path's inverse transform with level shift and clamp gives exactly its
// own factorisation's samples, ranges left included.
TEST(JpegDctArithmetic, InverseFollowsEachPathsFactorisation) {
    const std::vector<Block> blocks = coefficientBlocks();
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (const Block& b : blocks) {
            const std::vector<uint8_t> want = path == 0 ? inverseGeneric(b) : inverseSimd(b);
            std::vector<uint8_t> got(64);
            ASSERT_EQ(inverseDct8x8To8uTable[path](b.data(), got.data(), 8, 128, 0, 255), 0);
            ASSERT_EQ(got, want) << describe(b);
        }
    }
}

} // namespace
