// Row kernels on hand-made positions, against values worked out by hand from
// the sampling rules: rounding of nearest positions, the fixed-point and
// single-precision bilinear forms, the Lagrange cubic and its weight table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "primitives/rotate/kernels/warp_rows.h"
#include "../rotate_fixture.h"

namespace {

using namespace rotatetest;

enum Column { kNearest = 0, kLinear = 1, kCubic = 2 };

// Runs one row kernel of `path` over rows [first, last] of `dst` with the
// given inverse mapping and spans; returns nothing, the image tells.
void runKernel(int path, uint32_t code, Column column, KindImage& src, KindImage& dst, const WarpCoefficients& inv,
               std::vector<RowSpan> spans, int32_t first, int32_t last)
{
    std::vector<float> work(2 * size_t(dst.width()) + 2);
    void* planes[4];
    std::memcpy(planes, dst.planeArray(), sizeof(planes));
    void* rowDst;
    if (planar(code)) {
        for (int p = 0; p < planeCount(code); ++p)
            planes[p] = static_cast<uint8_t*>(planes[p]) + first * dst.step();
        rowDst = planes;
    } else {
        rowDst = static_cast<uint8_t*>(dst.arg()) + first * dst.step();
    }
    const int entry = int(((code >> 3) * 6 + (code & 7)) * 3 + column);
    warpRowKernelTables[path][entry](src.arg(), rowDst, src.step(), dst.step(), first, last, spans.data(), &inv,
                                     src.width() - 1, src.height() - 1, path == 0 ? nullptr : work.data());
}

// A source whose every row holds `row` (one channel: sample c of pixel x is
// row[x], all channels alike).
void fillRows(KindImage& img, const std::vector<double>& row)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < img.storedPerPixel(); ++c)
                img.set(x, y, c, row[size_t(x)]);
}

// The value written at destination (0, 0) for a position (x, y) in a
// `code` source whose rows all hold `row`.
double sampleAt(int path, uint32_t code, Column column, const std::vector<double>& row, int height, double x,
                double y, int channel = 0)
{
    KindImage src(code, int(row.size()), height), dst(code, 1, 1);
    fillRows(src, row);
    runKernel(path, code, column, src, dst, WarpCoefficients{1, 0, x, 0, 1, y}, {{0, 0}}, 0, 0);
    return dst.get(0, 0, channel);
}

TEST(WarpKernels, NearestRoundsHalfUp)
{
    for (int path : vqtest::allPaths())
        for (uint32_t code : {0u, 12u, 19u}) {
            const std::vector<double> row = {10, 20, 30, 40, 50};
            EXPECT_EQ(sampleAt(path, code, kNearest, row, 2, 2.5, 0), 40) << path;
            EXPECT_EQ(sampleAt(path, code, kNearest, row, 2, 2.4999999, 0), 30) << path;
        }
}

// The two orders of the nearest rounding along a span: the generic kernels
// step the position and add 0.5 to each pixel's, the SIMD kernels add 0.5
// to the span's start and step that. With a step of 0.1 from 0 they part:
// at pixel 5 the generic sum 0.49999999999999994 + 0.5 rounds up to 1.0
// (column 1), the stepped 0.5 + 0.1 + ... stays at 0.9999999999999999
// (column 0); at pixel 45 they part the other way.
TEST(WarpKernels, NearestOrderOfTheHalfAlongASpan)
{
    const int n = 60;
    const double step = 0.1;
    std::vector<int> generic(n), simd(n);
    double x = 0.0, p = 0.0 + 0.5;
    for (int j = 0; j < n; ++j) {
        generic[size_t(j)] = int(std::trunc(x + 0.5));
        simd[size_t(j)] = int(std::trunc(p));
        x = x + step;
        p = p + step;
    }
    ASSERT_EQ(generic[5], 1);
    ASSERT_EQ(simd[5], 0);
    ASSERT_NE(generic[45], simd[45]);

    std::vector<double> row(8);
    for (size_t k = 0; k < row.size(); ++k)
        row[k] = double(10 * k + 7);
    for (int path : vqtest::allPaths())
        for (uint32_t code : {0u, 9u, 21u}) {
            KindImage src(code, int(row.size()), 2), dst(code, n, 1);
            fillRows(src, row);
            runKernel(path, code, kNearest, src, dst, WarpCoefficients{step, 0, 0, 0, 1, 0}, {{0, n - 1}}, 0, 0);
            const std::vector<int>& want = path == 0 ? generic : simd;
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < computed(code); ++c)
                    ASSERT_EQ(dst.get(j, 0, c), row[size_t(want[size_t(j)])])
                        << vqtest::pathName(path) << " " << kindName(code) << " pixel " << j;
        }
}

// Positions 5e-8 below a whole column. The generic kernels truncate the
// position plus 1e-7, so the whole column is the base of the linear pair and
// the second tap of the cubic window, with a fraction just below 0. The SIMD
// kernels truncate without the bias (linear) or round the position to
// single precision first, where 4 - 5e-8 is 4 (cubic).
TEST(WarpKernels, PositionsJustBelowAWholeColumn)
{
    const double below = 5e-8;
    for (int path : vqtest::allPaths()) {
        // 16u linear at 3 - 5e-8 between samples 100, 200, 100: from column 3
        // the value is 200 + 100 x 5e-8, truncated to 200; from column 2 it
        // would be 200 - 100 x 5e-8, truncated to 199. The SIMD single-
        // precision form from column 2 rounds to 200.
        EXPECT_EQ(sampleAt(path, 16, kLinear, {100, 100, 100, 200, 100, 100}, 2, 3 - below, 0), 200)
            << vqtest::pathName(path);
        // 32f cubic at 4 - 5e-8 over zeros with 1e6 at column 6: the generic
        // window is columns 3..6 and gives 1e6 x (s + 1) s (s - 1) / 6 at
        // s = -5e-8, about 0.0083; a window of columns 2..5 sees only zeros.
        const std::vector<double> row = {0, 0, 0, 0, 0, 0, 1e6, 0};
        const double got = sampleAt(path, 8, kCubic, row, 4, 4 - below, 1.0);
        if (path == 0) {
            const double s = double(float((4 - below - 1.0) - 3));
            EXPECT_NEAR(got, 1e6 * (s + 1) * s * (s - 1) / 6, 1e-6);
            EXPECT_GT(got, 0.008);
        } else {
            EXPECT_EQ(got, 0.0) << vqtest::pathName(path);
        }
    }
}

TEST(WarpKernels, LinearRoundingByPath)
{
    const std::vector<double> hundred = {100, 101, 7}, tenEleven = {10, 11, 7};
    for (int path : vqtest::allPaths()) {
        // 8u: halfway between 100 and 101 rounds up on every path.
        EXPECT_EQ(sampleAt(path, 0, kLinear, hundred, 2, 0.5, 0), 101);
        EXPECT_EQ(sampleAt(path, 1, kLinear, tenEleven, 2, 0.5, 0), 11);
        // 16u: the generic path truncates, the SIMD paths round to even.
        EXPECT_EQ(sampleAt(path, 16, kLinear, tenEleven, 2, 0.5, 0), path == 0 ? 10 : 10);
        EXPECT_EQ(sampleAt(path, 17, kLinear, hundred, 2, 0.5, 0), 100);
        EXPECT_EQ(sampleAt(path, 17, kLinear, {101, 102, 7}, 2, 0.5, 0), path == 0 ? 101 : 102);
        // At the last column exactly: the last sample.
        EXPECT_EQ(sampleAt(path, 0, kLinear, {3, 9, 200}, 2, 2.0, 0), 200);
        EXPECT_EQ(sampleAt(path, 16, kLinear, {3, 9, 60000}, 2, 2.0, 1.0), 60000);
    }
    for (int path : vqtest::supportedPaths()) {
        // 8u fixed point: four neighbours 0, 1 / 0, 1 at their centre give 1.
        KindImage src(0, 2, 2), dst(0, 1, 1);
        src.set(0, 0, 0, 0);
        src.set(1, 0, 0, 1);
        src.set(0, 1, 0, 0);
        src.set(1, 1, 0, 1);
        runKernel(path, 0, kLinear, src, dst, WarpCoefficients{1, 0, 0.5, 0, 1, 0.5}, {{0, 0}}, 0, 0);
        EXPECT_EQ(dst.get(0, 0, 0), 1);
    }
}

TEST(WarpKernels, CubicOnTheLagrangePolynomial)
{
    // Rows of 4 samples, position 1.5 across (fraction 0.5 between columns
    // 1 and 2), on a whole row.
    const struct {
        uint32_t code;
        std::vector<double> row;
        double generic, simd;
    } cases[] = {
        {0, {0, 255, 255, 0}, 255, 255},     // 286.875 clamped
        {0, {255, 0, 0, 255}, 0, 0},         // -31.875 clamped
        {0, {0, 0, 255, 255}, 128, 128},     // 127.5 half up
        {0, {0, 100, 200, 100}, 163, 163},   // 162.5 half up
        {16, {0, 65535, 65535, 0}, 65535, 65535},
        {8, {0, 255, 255, 0}, 286.875, 286.875},
        {11, {0, 255, 255, 0}, 286.875, 286.875},
    };
    for (int path : vqtest::allPaths())
        for (const auto& k : cases)
            for (int c = 0; c < computed(k.code); ++c)
                EXPECT_EQ(sampleAt(path, k.code, kCubic, k.row, 4, 1.5, 1.0, c), path == 0 ? k.generic : k.simd)
                    << kindName(k.code) << " " << vqtest::pathName(path);
}

// The generic cubic weights in double precision, each in its own grouping
// (1/6 and 1/3 the doubles nearest to them, s/6 as s x 1/6):
//   w0 = ((-s/6) s - 1/3) s + s (s/2), w1 = ((s (s (s/2)) + 1) - s s) - s/2,
//   w2 = (s (s/2) + ((-s/2) s) s) + s,  w3 = (s (s/6)) s - s/6;
// row sums and the total from the first tap on, then 8u and 16u samples
// clamped and rounded half up. At s = 1.25 the exact weights are 5/128,
// -27/128, 135/128 and 15/128, but s/6 rounds low and w3 comes out as
// 0.11718749999999994; taps 3, 0, 5, 18 (a parabola whose cubic is 7.5 at
// 1.25) then total 7.499999999999999 and store 7, where w3 grouped as
// ((s s) s)/6 or (s^3 - s)/6 gives 15/128 exactly and 8. The window lies
// down the rows (taps at row fraction 1.25, column fraction 0) or along a
// row (the other way round), for 8- and 16-bit pixels and planes.
TEST(WarpKernels, GenericCubicWeightsAtAHalf)
{
    const double sixth = 0.16666666666666666, third = 0.3333333333333333;
    auto weights = [&](double s, double w[4]) {
        w[0] = ((-sixth * s) * s - third) * s + s * (0.5 * s);
        w[1] = ((s * (s * (0.5 * s)) + 1.0) - s * s) - 0.5 * s;
        w[2] = (s * (0.5 * s) + ((-0.5 * s) * s) * s) + s;
        w[3] = (s * (sixth * s)) * s - sixth * s;
    };
    const double taps[4] = {3, 0, 5, 18};
    for (bool down : {true, false}) {
        double wy[4], wx[4];
        weights(down ? 1.25 : 0.0, wy);
        weights(down ? 0.0 : 1.25, wx);
        double rows[4];
        for (int r = 0; r < 4; ++r) {
            double v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = down ? taps[r] : taps[k];
            rows[r] = ((v[0] * wx[0] + v[1] * wx[1]) + v[2] * wx[2]) + v[3] * wx[3];
        }
        const double total = ((rows[0] * wy[0] + rows[1] * wy[1]) + rows[2] * wy[2]) + rows[3] * wy[3];
        const double want = std::trunc(total + 0.5);
        ASSERT_EQ(want, 7) << "the case no longer sits on the rounding edge";
        for (uint32_t code : {0u, 3u, 16u, 17u, 19u}) {
            KindImage src(code, 4, 4), dst(code, 1, 1);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int c = 0; c < src.storedPerPixel(); ++c)
                        src.set(x, y, c, down ? taps[y] : taps[x]);
            // Window columns and rows 0..3; the point at fraction 1.25 from
            // the second tap along one axis and on it along the other.
            const double x = down ? 1.0 : 2.25, y = down ? 2.25 : 1.0;
            runKernel(0, code, kCubic, src, dst, WarpCoefficients{1, 0, x, 0, 1, y}, {{0, 0}}, 0, 0);
            for (int c = 0; c < computed(code); ++c)
                EXPECT_EQ(dst.get(0, 0, c), want) << kindName(code) << (down ? " down" : " along") << " c" << c;
        }
    }
}

TEST(WarpKernels, EmptySpansAndAlphaStayUntouched)
{
    std::mt19937 rng(8);
    for (int path : vqtest::allPaths())
        for (uint32_t code : {2u, 10u, 18u})
            for (Column col : {kNearest, kLinear, kCubic}) {
                KindImage src(code, 6, 6), dst(code, 6, 6), before(code, 6, 6);
                src.fillRandom(rng);
                dst.fillRandom(rng);
                before.copyFrom(dst);
                // Rows 1..3 with row 2 empty, identity mapping.
                runKernel(path, code, col, src, dst, WarpCoefficients{1, 0, 0, 0, 1, 0}, {{1, 4}, {3, 2}, {0, 5}}, 1,
                          3);
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 6; ++x)
                        for (int c = 0; c < 4; ++c) {
                            const bool written = c < 3 && ((y == 1 && x >= 1 && x <= 4) || y == 3);
                            const double want = written ? src.get(x, y, c) : before.get(x, y, c);
                            const double got = dst.get(x, y, c);
                            // 32f: the difference form at the last column and the single-
                            // precision cubic weights may miss a sample by its last bits.
                            const double tol = (code >> 3) == 1 && col != kNearest ? 1e-5 * (1 + std::fabs(want)) : 0;
                            ASSERT_LE(std::fabs(got - want), tol)
                                << vqtest::pathName(path) << " " << kindName(code) << " " << col << " at " << x << ","
                                << y << " c" << c;
                        }
                // Last row below the first: nothing at all.
                KindImage untouched(code, 6, 6);
                untouched.copyFrom(dst);
                runKernel(path, code, col, src, dst, WarpCoefficients{1, 0, 0, 0, 1, 0}, {{0, 5}}, 3, 2);
                EXPECT_EQ(dst.bytes(), untouched.bytes());
            }
}

TEST(WarpKernels, CubicWeightTable)
{
    const CubicWeightPair* tables[] = {prim::p1::lagrangeCubicWeights(), prim::p2::lagrangeCubicWeights(),
                                       prim::p3::lagrangeCubicWeights(), prim::p4::lagrangeCubicWeights(),
                                       prim::p5::lagrangeCubicWeights()};
    const struct {
        int j, first, second;
    } rows[] = {{0, 16384, 0},     {256, 5120, 15360}, {512, 0, 16384}, {768, -1024, 9216},
                {1024, 0, 0},      {1280, 1024, -5120}, {1536, 0, 0},   {1537, 0, 0}, {1539, 0, 0}};
    // The extremes of the second weight: 17307 at 402, -5170 at 1302.
    const int peak = 402, trough = 1302;
    for (const CubicWeightPair* t : tables) {
        for (const auto& r : rows) {
            EXPECT_EQ(t[r.j].first, r.first) << r.j;
            EXPECT_EQ(t[r.j].second, r.second) << r.j;
        }
        EXPECT_EQ(t[peak].second, 17307);
        EXPECT_EQ(t[trough].second, -5170);
        // The four weights of any position add up to 16384 within one.
        for (int j = 0; j <= 1536; ++j) {
            const int sum = t[j].first + t[j].second + t[1536 - j].second + t[1536 - j].first;
            ASSERT_GE(sum, 16383) << j;
            ASSERT_LE(sum, 16385) << j;
        }
    }
}

} // namespace
