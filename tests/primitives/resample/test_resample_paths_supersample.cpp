// Area averaging on every processor path: the row accumulators against sums
// written out here, the general engine's workers and the square-pixel
// kernels against path 0 (bit for bit where the arithmetic is exact, within
// the rounding of single precision elsewhere), the summation orders of each
// path on values whose last bits tell them apart, the worked examples, and
// the sound behaviours: 64-bit sums, saturated results, and an allocation
// failure that leaves the destination alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "paths_fixture.h"
#include "primitives/core/memory.h"
#include "primitives/resample/resize_gen.h"
#include "primitives/resample/resize_sq.h"
#include "primitives/resample/super_sample.h"
#include "support/path_harness.h"
#include "tests/primitives/resample/resample_oracle.h"

namespace {

using namespace pathtest;
using vqtest::GuardedImage;

const float kTiny = std::ldexp(1.0f, -24); // half a unit in the last place of 1.0

// ---------------------------------------------------------------------------
// Row accumulators.

// Three-sample pixels lie four samples apart at stride 4 and packed, three
// apart, at any other stride.
struct AccShape {
    const char* name;
    int samples, stride, slots; // summed samples per pixel, stride argument, samples per pixel
};
const AccShape kAccShapes[] = {
    {"plane", 1, 1, 1}, {"C4", 4, 4, 4}, {"C3", 3, 3, 3}, {"AC4", 3, 4, 4}, {"C3 at stride 5", 3, 5, 3}};

// Calls the accumulator of `kind` and shape from `set` over `width` pixels.
void callAccumulator(const RowAccumulators& a, int kind, const AccShape& s, const void* src, int32_t step, int32_t width,
                     int32_t height, void* sums) {
    int32_t* is = static_cast<int32_t*>(sums);
    float* fs = static_cast<float*>(sums);
    if (s.samples == 1) {
        if (kind == k8u) a.plane8u(static_cast<const uint8_t*>(src), step, width, height, is);
        if (kind == k16u) a.plane16u(static_cast<const uint16_t*>(src), step, width, height, is);
        if (kind == k16s) a.plane16s(static_cast<const int16_t*>(src), step, width, height, is);
        if (kind == k32f) a.plane32f(static_cast<const float*>(src), step, width, height, fs);
    } else if (s.samples == 4) {
        if (kind == k8u) a.c4_8u(static_cast<const uint8_t*>(src), step, width, height, is);
        if (kind == k16u) a.c4_16u(static_cast<const uint16_t*>(src), step, width, height, is);
        if (kind == k16s) a.c4_16s(static_cast<const int16_t*>(src), step, width, height, is);
        if (kind == k32f) a.c4_32f(static_cast<const float*>(src), step, width, height, fs);
    } else {
        if (kind == k8u) a.c3_8u(static_cast<const uint8_t*>(src), step, width, height, is, s.stride);
        if (kind == k16u) a.c3_16u(static_cast<const uint16_t*>(src), step, width, height, is, s.stride);
        if (kind == k16s) a.c3_16s(static_cast<const int16_t*>(src), step, width, height, is, s.stride);
        if (kind == k32f) a.c3_32f(static_cast<const float*>(src), step, width, height, fs, s.stride);
    }
}

// Every summed slot is the column sum (integers wrapped to 32 bits, floats
// added row by row in single precision, except the columns of a float plane
// after its last block of sixteen, summed in double precision); slots that
// are not summed keep their marker, and the old contents never count.
TEST(SuperSamplePaths, RowAccumulatorsSumColumns) {
    std::mt19937 rng(7);
    const int widths[] = {1, 3, 8, 10, 16, 17, 33};
    for (int kind : {k8u, k16u, k16s, k32f})
        for (const AccShape& s : kAccShapes)
            for (int width : widths)
                for (int height : {1, 3, 7}) {
                    GuardedImage src = randomLayout(width * s.slots * elemSize(kind), height, elemSize(kind), rng);
                    fillSamples(src, kind, rng);
                    const int slots = width * s.slots;
                    for (int path : vqtest::allPaths()) {
                        const RowAccumulators& acc = *resizeGenSuperSets[path]->accumulators;
                        std::vector<uint32_t> sums(slots + 8, 0xDEADBEEFu);
                        // The generic forms add to the sums, the others store.
                        for (int e = 0; e < slots; ++e)
                            if (e % s.slots < s.samples)
                                sums[e] = path == 0 ? 0u : 0x5A5A5A5Au;
                        callAccumulator(acc, kind, s, src.origin(), src.step(), width, height, sums.data());
                        const std::string what = describe(path, kind, s.name, width, height);
                        for (int e = 0; e < slots + 8; ++e) {
                            if (e >= slots || e % s.slots >= s.samples) {
                                ASSERT_EQ(sums[e], 0xDEADBEEFu) << what << " slot " << e;
                                continue;
                            }
                            if (kind == k32f) {
                                const bool tail = path != 0 && s.samples == 1 && e >= width - width % 16;
                                float f = 0.0f;
                                double d = 0.0;
                                for (int r = 0; r < height; ++r) {
                                    f += float(sampleAt(src.row(r), kind, e));
                                    d += sampleAt(src.row(r), kind, e);
                                }
                                float got;
                                std::memcpy(&got, &sums[e], 4);
                                ASSERT_EQ(got, tail ? float(d) : f) << what << " slot " << e;
                            } else {
                                uint32_t want = 0;
                                for (int r = 0; r < height; ++r)
                                    want += uint32_t(int32_t(sampleAt(src.row(r), kind, e)));
                                ASSERT_EQ(sums[e], want) << what << " slot " << e;
                            }
                        }
                    }
                }
}

TEST(SuperSamplePaths, RowAccumulatorEdgeCases) {
    for (int path : vqtest::allPaths()) {
        const RowAccumulators& acc = *resizeGenSuperSets[path]->accumulators;
        // Sign and zero extension.
        const int16_t minus[4][3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
        int32_t is[3] = {0, 0, 0};
        acc.plane16s(&minus[0][0], 6, 3, 4, is);
        EXPECT_EQ(is[0], -4) << path;
        EXPECT_EQ(is[2], -4) << path;
        const uint16_t white[2][2] = {{65535, 65535}, {65535, 65535}};
        int32_t us[2] = {0, 0};
        acc.plane16u(&white[0][0], 4, 2, 2, us);
        EXPECT_EQ(uint32_t(us[1]), 131070u) << path;
        // A float plane of 17 columns: the seventeenth sums in double
        // precision on the SIMD paths.
        std::vector<float> rows(3 * 17, kTiny);
        std::fill(rows.begin(), rows.begin() + 17, 1.0f);
        std::vector<float> fs(17, 0.0f);
        acc.plane32f(rows.data(), 17 * 4, 17, 3, fs.data());
        EXPECT_EQ(fs[0], 1.0f) << path;
        EXPECT_EQ(double(fs[16]), path == 0 ? 1.0 : 1.0000001192092896) << path;
        // Stride 4: the fourth slots stay.
        const uint8_t px[8] = {10, 20, 30, 99, 1, 2, 3, 99};
        int32_t s4[8] = {0, 0, 0, -7, 0, 0, 0, -7};
        acc.c3_8u(px, 8, 2, 1, s4, 4);
        const int32_t want[8] = {10, 20, 30, -7, 1, 2, 3, -7};
        EXPECT_EQ(std::memcmp(s4, want, sizeof want), 0) << path;
        // Stride 5 is the packed layout: two rows of samples 50, 51, 52 ...
        // give the three sums of each of two pixels three samples apart
        // (the generic forms add to zeros), and nothing past them.
        uint8_t counting[2][10];
        for (int k = 0; k < 10; ++k)
            counting[0][k] = counting[1][k] = uint8_t(50 + k);
        int32_t s5[8] = {0, 0, 0, 0, 0, 0, -1, -1};
        acc.c3_8u(&counting[0][0], 10, 2, 2, s5, 5);
        const int32_t packed[8] = {100, 102, 104, 106, 108, 110, -1, -1};
        EXPECT_EQ(std::vector<int32_t>(s5, s5 + 8), std::vector<int32_t>(packed, packed + 8)) << path;
        // Width 0 writes nothing.
        int32_t none = 12345;
        acc.plane8u(px, 8, 0, 1, &none);
        EXPECT_EQ(none, 12345) << path;
    }
}

// ---------------------------------------------------------------------------
// General engine.

// One super-sampling call of the general core through the set of `path`.
struct GenCall {
    int kind;
    int stride, channels;
    PrimSize size;
    double xf, yf;
};

std::vector<uint8_t> runGeneral(int path, const GenCall& c, const GuardedImage& src, const GuardedImage& initial,
                                PrimSize dstSize, int32_t* status) {
    GuardedImage dst(initial.rowBytes(), initial.height(), 0, 4, false);
    dst.copyAllFrom(initial);
    *status = resizeGenSuperCore(*resizeGenSuperSets[path], src.origin(), c.size, src.step(),
                                 {0, 0, c.size.width, c.size.height}, dst.origin(), dst.step(), dstSize, c.xf, c.yf,
                                 c.stride, c.channels, c.kind, 0);
    EXPECT_TRUE(dst.guardsIntact());
    return dst.pixels();
}

// Whole ratios: the integer kinds equal path 0 on every path; floats within
// the rounding of their single-precision sums. Fractional ratios: 8u and 16u
// within one level of path 0, floats within their rounding.
TEST(SuperSamplePaths, GeneralWorkersAgreeWithPath0) {
    std::mt19937 rng(11);
    const struct {
        double xf, yf;
        bool whole;
    } ratios[] = {{0.5, 0.5, true},     {1 / 3.0, 0.25, true},  {1 / 16.0, 1.0, true}, {1 / 24.0, 1 / 5.0, true},
                  {0.4, 0.4, false},    {0.3, 0.7, false},      {1.0, 0.4, false},     {0.4, 1.0, false},
                  {0.77, 1 / 3.0, false}, {1 / 2.5, 1 / 6.0, false}, {0.09, 0.13, false}};
    const struct {
        const char* name;
        int stride, channels;
    } layouts[] = {{"C1", 1, 1}, {"C3", 3, 3}, {"AC4", 4, 3}, {"C4", 4, 4}};
    for (int kind : {k8u, k16u, k32f})
        for (const auto& L : layouts)
            for (const auto& r : ratios)
                for (int trial = 0; trial < 3; ++trial) {
                    const PrimSize size{30 + int(rng() % 60), 12 + int(rng() % 40)};
                    const GenCall c{kind, L.stride, L.channels, size, r.xf, r.yf};
                    GuardedImage src = randomLayout(size.width * L.stride * elemSize(kind), size.height,
                                                    elemSize(kind), rng);
                    fillSamples(src, kind, rng, 100.0f);
                    const PrimSize dstSize{int(size.width * r.xf) + 2, int(size.height * r.yf) + 2};
                    GuardedImage initial(dstSize.width * L.stride * elemSize(kind), dstSize.height, 0, 4, false);
                    initial.fillRandom(rng);
                    int32_t s0 = 0;
                    const std::vector<uint8_t> want = runGeneral(0, c, src, initial, dstSize, &s0);
                    ASSERT_EQ(s0, 0);
                    for (int path : vqtest::supportedPaths()) {
                        int32_t sp = 0;
                        const std::vector<uint8_t> got = runGeneral(path, c, src, initial, dstSize, &sp);
                        ASSERT_EQ(sp, 0);
                        const std::string what = describe(path, kind, L.name, size.width, size.height) +
                                                 " factors " + std::to_string(r.xf) + "," + std::to_string(r.yf);
                        if (kind != k32f && r.whole)
                            ASSERT_EQ(got, want) << what;
                        else
                            // Float sums of up to 25 x 8 samples of magnitude
                            // 100, each rounded to single precision.
                            ASSERT_TRUE(samplesClose(kind, got, want, 1.0, 100 * 64 * ulpOf(1.0))) << what;
                    }
                }
}

// The worked examples, on every path: whole 2 x 2, fractional columns,
// fractional rows, the 2.5 and 0.4 x 0.4 reductions, and pixels of five
// samples.
TEST(SuperSamplePaths, GeneralWorkedExamples) {
    for (int path : vqtest::allPaths()) {
        const SuperSampleSet& set = *resizeGenSuperSets[path];
        auto run8u = [&](const std::vector<uint8_t>& src, PrimSize size, PrimSize out, double xf, double yf) {
            std::vector<uint8_t> dst(size_t(out.width) * out.height, 0xEE);
            EXPECT_EQ(resizeGenSuperCore(set, src.data(), size, size.width, {0, 0, size.width, size.height},
                                         dst.data(), out.width, out, xf, yf, 1, 1, 0, 0),
                      0);
            return dst;
        };
        EXPECT_EQ(run8u({10, 20, 30, 41, 50, 60, 70, 80}, {4, 2}, {2, 1}, 0.5, 0.5), (std::vector<uint8_t>{35, 55}))
            << path;
        EXPECT_EQ(run8u({10, 20, 30, 40}, {4, 1}, {2, 1}, 1 / 1.5, 1.0), (std::vector<uint8_t>{13, 27})) << path;
        EXPECT_EQ(run8u({0, 10, 20, 30, 40, 50}, {1, 6}, {1, 2}, 1.0, 0.4), (std::vector<uint8_t>{8, 32})) << path;
        EXPECT_EQ(run8u({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {10, 1}, {4, 1}, 0.4, 1.0),
                  (std::vector<uint8_t>{18, 42, 68, 92}))
            << path;
        std::vector<uint8_t> grid(25);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                grid[size_t(5 * i + j)] = uint8_t(10 * i + j);
        EXPECT_EQ(run8u(grid, {5, 5}, {2, 2}, 0.4, 0.4), (std::vector<uint8_t>{9, 11, 33, 35})) << path;
        // Pixels of five samples, 2 x 2 whole: the first three samples
        // averaged, the other two of the destination left as they were.
        const uint8_t five[20] = {12, 200, 7,  99, 98, 40, 100, 9,  97, 96,
                                  20, 0,   11, 95, 94, 8,  60,  13, 93, 92};
        std::vector<uint8_t> mean(5, 0xEE);
        EXPECT_EQ(resizeGenSuperCore(set, five, {2, 2}, 10, {0, 0, 2, 2}, mean.data(), 5, {1, 1}, 0.5, 0.5, 5, 3, 0, 0),
                  0);
        EXPECT_EQ(mean, (std::vector<uint8_t>{20, 90, 10, 0xEE, 0xEE})) << path;
    }
}

// The orders of addition of float sums, on values whose last bits tell them
// apart: 1.0 followed by columns of 2^-24 (half a unit of 1.0 each).
TEST(SuperSamplePaths, FloatSummationOrders) {
    for (int path : vqtest::allPaths()) {
        const SuperSampleSet& set = *resizeGenSuperSets[path];
        // One-sample run of 16 columns (xFactor 1/16): path 0 sums in double
        // (1 + 15 x 2^-24 rounds to 1 + 2^-20); path 1 in four lanes
        // combined (0 + 2) + (1 + 3): 1 + 3 x 2^-22; paths 2-5 in two
        // four-lane accumulators: 1 + 7 x 2^-23.
        std::vector<float> row(16, kTiny);
        row[0] = 1.0f;
        float out = 0.0f;
        ASSERT_EQ(resizeGenSuperCore(set, row.data(), {16, 1}, 64, {0, 0, 16, 1}, &out, 4, {1, 1}, 1 / 16.0, 1.0, 1, 1,
                                     2, 0),
                  0);
        const double sum = path == 0 ? 1 + std::ldexp(1.0, -20)
                           : path == 1 ? 1 + 3 * std::ldexp(1.0, -22)
                                       : 1 + 7 * std::ldexp(1.0, -23);
        EXPECT_EQ(out, float(sum / 16)) << vqtest::pathName(path);

        // The same sixteen columns under fractional rows (yFactor 1/1.5:
        // the row, then half of a row of zeros): path 0 sums in double as
        // before; paths 1-5 add the columns one by one in single precision,
        // where each 2^-24 rounds away (1.0), not in their lanes.
        std::vector<float> rows2(32, 0.0f);
        std::copy(row.begin(), row.end(), rows2.begin());
        float out1 = 0.0f;
        ASSERT_EQ(resizeGenSuperCore(set, rows2.data(), {16, 2}, 64, {0, 0, 16, 2}, &out1, 4, {1, 1}, 1 / 16.0,
                                     1 / 1.5, 1, 1, 2, 0),
                  0);
        const double sum1 = path == 0 ? 1 + std::ldexp(1.0, -20) : 1.0;
        EXPECT_EQ(double(out1), double(float(sum1 * ((1 / 16.0) * (1 / 1.5))))) << vqtest::pathName(path);

        // One block of eight columns 1.0, 2^-24, 0, 2^-24, 0, 0, 0, 0
        // (xFactor 1/8), lanes 1.0, 2^-24, 0, 2^-24: paths 2-5 combine
        // (0 + 1) + (2 + 3), where each 2^-24 alone rounds away (1.0); path 1
        // (0 + 2) + (1 + 3) and path 0 in double keep both (1 + 2^-23).
        std::vector<float> eight(8, 0.0f);
        eight[0] = 1.0f;
        eight[1] = eight[3] = kTiny;
        float out8 = -1.0f;
        ASSERT_EQ(resizeGenSuperCore(set, eight.data(), {8, 1}, 32, {0, 0, 8, 1}, &out8, 4, {1, 1}, 1 / 8.0, 1.0, 1,
                                     1, 2, 0),
                  0);
        EXPECT_EQ(out8, float((path >= 2 ? 1.0 : 1 + std::ldexp(1.0, -23)) / 8)) << vqtest::pathName(path);

        // Four-sample pixels, four columns (xFactor 1/4) of 1.0, 2^-24,
        // 2^-24, 2^-24 in every sample: path 0 rounds 1 + 3 x 2^-24 once to
        // 1 + 2^-22; path 1 adds left to right (1.0); paths 2-5 add odd and
        // even columns apart: 1 + 2^-23.
        std::vector<float> px(16, kTiny);
        for (int c = 0; c < 4; ++c)
            px[size_t(c)] = 1.0f;
        float out4[4] = {};
        ASSERT_EQ(resizeGenSuperCore(set, px.data(), {4, 1}, 64, {0, 0, 4, 1}, out4, 16, {1, 1}, 0.25, 1.0, 4, 4, 2, 0),
                  0);
        const double sum4 = path == 0 ? 1 + std::ldexp(1.0, -22) : path == 1 ? 1.0 : 1 + std::ldexp(1.0, -23);
        for (float v : out4)
            EXPECT_EQ(v, float(sum4 / 4)) << vqtest::pathName(path);

        // Whole rows (yFactor 1/4) of 1.0, 2^-24, 2^-24, 0 in 20 columns: the
        // SIMD accumulators keep the four columns after the block of sixteen
        // in double precision (1 + 2^-23), the rest round every row (1.0).
        std::vector<float> rows(80, kTiny);
        std::fill(rows.begin(), rows.begin() + 20, 1.0f);
        std::fill(rows.begin() + 60, rows.end(), 0.0f);
        std::vector<float> out20(20, -1.0f);
        ASSERT_EQ(resizeGenSuperCore(set, rows.data(), {20, 4}, 80, {0, 0, 20, 4}, out20.data(), 80, {20, 1}, 1.0,
                                     0.25, 1, 1, 2, 0),
                  0);
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(double(out20[size_t(x)]), path != 0 && x >= 16 ? 0.2500000298023224 : 0.25)
                << vqtest::pathName(path) << " column " << x;
    }
}

// A weighted row adds f(f(x * w) + entry) on paths 1-5, the product in
// double precision rounded to float before a single-precision addition, and
// f(entry + x * w) in double precision on path 0: nine float columns (two
// runs of four and one more), three rows of weight 1 and a fourth of weight
// 3.3 - 3, a double that no float holds, on every kind of worker input.
TEST(SuperSamplePaths, WeightedRowsRoundTheirProducts) {
    const int cols = 9;
    // Columns 0-4 have nothing above the weighted row, so a product rounded
    // otherwise shows in full; the others have sums above it.
    std::vector<float> src(size_t(cols) * 4);
    for (int k = 0; k < 3 * cols; ++k)
        src[size_t(k)] = k % cols < 5 ? 0.0f : float(k % 7) * 1.37f + float(k) * 0.011f;
    for (int c = 0; c < cols; ++c)
        src[size_t(3 * cols + c)] = float(c + 1) * 0.37f + 0.3f;
    const double span = 3.3, w = span - 3;
    const SuperSampleGeometry g{cols, 4, cols, 1, 1.0, span, 1.0, 1};
    for (int path : vqtest::allPaths()) {
        std::vector<float> out(size_t(cols), -1.0f);
        ASSERT_EQ(resizeGenSuperSets[path]->workers[2][0](src.data(), out.data(), cols * 4, cols * 4, g, 1), 0);
        for (int c = 0; c < cols; ++c) {
            const float whole = ((0.0f + src[size_t(c)]) + src[size_t(cols + c)]) + src[size_t(2 * cols + c)];
            const double x = src[size_t(3 * cols + c)];
            const float want = path == 0 ? float(double(whole) + x * w) : whole + float(x * w);
            EXPECT_EQ(out[size_t(c)], want) << vqtest::pathName(path) << " column " << c;
        }
    }
}

// Sums of whole ratios are exact however tall the block: 131072 rows of
// 16-bit white (past the reach of 32-bit sums) stay white on every path.
TEST(SuperSamplePaths, TallWholeBlocksDoNotWrap) {
    const int rows = 131072;
    std::vector<uint16_t> column(size_t(rows) * 2, 65535);
    for (int path : vqtest::allPaths()) {
        uint16_t out[2] = {1, 1};
        ASSERT_EQ(resizeGenSuperCore(*resizeGenSuperSets[path], column.data(), {2, rows}, 4, {0, 0, 2, rows}, out, 4,
                                     {2, 1}, 1.0, 1.0 / rows, 1, 1, 1, 0),
                  0);
        EXPECT_EQ(out[0], 65535) << path;
        EXPECT_EQ(out[1], 65535) << path;
    }
}

// A scaled sum past the top of the range saturates: with an area factor a
// little above the footprint's inverse, white stays white instead of
// wrapping to a dark low byte.
TEST(SuperSamplePaths, ResultsSaturate) {
    const uint8_t white[4] = {255, 255, 255, 255};
    for (int path : vqtest::allPaths()) {
        for (int mode : {0, 1, 2, 3}) {
            const SuperSampleGeometry g{2, 2, 1, 1, 2.0, 2.0, 0.26, mode};
            uint8_t out = 0;
            ASSERT_EQ(resizeGenSuperSets[path]->workers[0][0](white, &out, 2, 1, g, 1), 0);
            EXPECT_EQ(out, 255) << path << " mode " << mode;
        }
        uint8_t sq = 0;
        std::vector<int64_t> work(8);
        resizeSqKernelSets[path]->superSampleWhole[resizeKind8u][0](white, &sq, 2, 1, 2, 1, 1, 0, 0, 0, 0, 2.0, 2.0,
                                                                   0.26, 1, work.data());
        EXPECT_EQ(sq, 255) << path;
    }
}

// The square-pixel kernels, general and whole-ratio, 8-bit and 16-bit, on
// every path: a 2 x 2 block of white scaled by 1, four times its mean (1020
// and 262140), saturates to white, where its low bits would be 252 and
// 65532.
TEST(SuperSamplePaths, SquarePixelResultsSaturate) {
    const uint8_t white8[4] = {255, 255, 255, 255};
    const uint16_t white16[4] = {65535, 65535, 65535, 65535};
    for (int path : vqtest::allPaths()) {
        const ResizeSqKernels& ks = *resizeSqKernelSets[path];
        for (bool whole : {false, true}) {
            uint8_t out8 = 0;
            uint16_t out16 = 0;
            std::vector<int64_t> work(8);
            if (whole) {
                ks.superSampleWhole[resizeKind8u][0](white8, &out8, 2, 1, 2, 1, 1, 0, 0, 0, 0, 2.0, 2.0, 1.0, 1,
                                                     work.data());
                ks.superSampleWhole[resizeKind16u][0](white16, &out16, 4, 2, 2, 1, 1, 0, 0, 0, 0, 2.0, 2.0, 1.0, 1,
                                                      work.data());
            } else {
                ks.superSample[resizeKind8u][0](white8, &out8, 2, 1, 2, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 2.0, 2.0, 1.0, 1,
                                                work.data());
                ks.superSample[resizeKind16u][0](white16, &out16, 4, 2, 2, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 2.0, 2.0, 1.0,
                                                 1, work.data());
            }
            EXPECT_EQ(out8, 255) << vqtest::pathName(path) << (whole ? " whole" : " general");
            EXPECT_EQ(out16, 65535) << vqtest::pathName(path) << (whole ? " whole" : " general");
        }
    }
}

// A ratio mode outside 0-3 or a destination of no rows: status 0 and the
// destination as it was, on every path and for every worker.
TEST(SuperSamplePaths, WorkersWithNothingToDo) {
    const float src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int path : vqtest::allPaths())
        for (int kind = 0; kind < 3; ++kind)
            for (int shape = 0; shape < 3; ++shape)
                for (const SuperSampleGeometry& g : {SuperSampleGeometry{2, 2, 1, 1, 2.0, 2.0, 0.25, 5},
                                                     SuperSampleGeometry{2, 2, 1, 1, 2.0, 2.0, 0.25, -1},
                                                     SuperSampleGeometry{2, 2, 1, 0, 2.0, 2.0, 0.25, 0},
                                                     SuperSampleGeometry{2, 2, 1, 0, 2.5, 2.5, 0.16, 3}}) {
                    uint8_t dst[16];
                    std::memset(dst, 0x3C, sizeof dst);
                    EXPECT_EQ(resizeGenSuperSets[path]->workers[kind][shape](src, dst, 32, 16, g, 4), 0);
                    for (uint8_t v : dst)
                        ASSERT_EQ(v, 0x3C) << path << " kind " << kind << " shape " << shape << " mode "
                                           << g.ratioMode;
                }
}

// ---------------------------------------------------------------------------
// Square-pixel engine.

// Every layout and kind of the body with interpolation 8: integer kinds and
// float pixels equal path 0; float planes too, except whole ratios (the
// path accumulators and box sums), which agree within their rounding.
TEST(SuperSamplePaths, SquarePixelKernelsAgreeWithPath0) {
    std::mt19937 rng(23);
    const Mapping mappings[] = {{0.5, 0.5, 0, 0},       {0.25, 0.5, 0, 0},     {1 / 3.0, 0.25, 0, 0},
                                {0.125, 0.0625, 0, 0},  {0.5, 0.5, 0.5, 0.5},  {0.4, 0.4, 0, 0},
                                {0.3, 0.7, 0.2, -0.4},  {0.5, 1 / 3.0, 0, -0.5}, {0.2, 0.2, 0.3, 0.3}};
    for (int kind : {k8u, k16u, k16s, k32f})
        for (const BodyLayout& lay : kBodyLayouts)
            for (const Mapping& m : mappings)
                for (int trial = 0; trial < 4; ++trial) {
                    BodyCase bc(kind, lay, m, 8, rng);
                    if (!bc.fills())
                        continue;
                    bool intact = false;
                    const auto want = bc.run(0, &intact);
                    ASSERT_TRUE(intact) << bc.what;
                    for (int path : vqtest::supportedPaths()) {
                        const auto got = bc.run(path, &intact);
                        ASSERT_TRUE(intact) << vqtest::pathName(path) << " " << bc.what;
                        const bool floatPlane = kind == k32f && (lay.channels == 1 || lay.planar);
                        for (size_t p = 0; p < got.size(); ++p) {
                            if (floatPlane)
                                ASSERT_TRUE(samplesClose(kind, got[p], want[p], 0, 64 * ulpOf(bc.magnitude)))
                                    << vqtest::pathName(path) << " " << bc.what;
                            else
                                ASSERT_EQ(got[p], want[p]) << vqtest::pathName(path) << " " << bc.what;
                        }
                    }
                }
}

// The square-pixel body of every path (path 0 included), interpolation 8,
// against the exact area mean of the source under each destination pixel
// (edge pixels standing in for the parts outside the image): every kind and
// layout, at whole ratios (the box sums and whole-ratio kernels, blocks past
// the image's edge among them) and fractional ones, shifted or not. Integer
// samples lie within one level of the mean rounded (halves up, signed halves
// away from zero), floats within their rounding; samples outside the region
// and the fourth sample of AC4 pixels keep what they held.
TEST(SuperSamplePaths, SquarePixelKernelsFollowTheAreaMeans) {
    std::mt19937 rng(432);
    struct Case {
        int sw, sh;
        double xf, yf, xs, ys;
    } const cases[] = {
        {18, 14, 0.5, 0.5, 0, 0},          {36, 40, 0.25, 0.125, 0, 0}, {20, 17, 1 / 3.0, 1 / 3.0, 0, 0},
        {17, 13, 0.5, 0.25, 0, 0},         {23, 19, 0.4, 0.3, 0, 0},    {29, 23, 0.37, 0.45, 0.6, 0.35},
        {21, 21, 0.25, 0.25, 0.3, 0.6},    {9, 30, 0.2, 0.15, -0.4, 0.2},
    };
    for (int path : vqtest::allPaths())
        for (int kind : {k8u, k16u, k16s, k32f})
            for (const BodyLayout& lay : kBodyLayouts)
                for (const Case& c : cases) {
                    const int e = elemSize(kind);
                    const int planes = lay.planar ? lay.channels : 1, perPixel = lay.planar ? 1 : lay.pixelStride;
                    const int dw = int(c.sw * c.xf) + 1, dh = int(c.sh * c.yf) + 1;
                    std::vector<std::vector<uint8_t>> src(planes), dst(planes), before(planes);
                    const void* srcPlanes[4] = {};
                    void* dstPlanes[4] = {};
                    for (int p = 0; p < planes; ++p) {
                        src[p].resize(size_t(c.sw) * c.sh * perPixel * e);
                        for (size_t n = 0; n < src[p].size() / e; ++n) {
                            const double v = kind == k8u    ? double(rng() % 256)
                                             : kind == k16u ? double(rng() % 65536)
                                             : kind == k16s ? double(int(rng() % 65536) - 32768)
                                                            : double(int(rng() % 20001) - 10000) / 100.0;
                            storeSample(src[p].data(), kind, int64_t(n), v);
                        }
                        dst[p].resize(size_t(dw) * dh * perPixel * e);
                        for (uint8_t& b : dst[p])
                            b = uint8_t(rng());
                        before[p] = dst[p];
                        srcPlanes[p] = src[p].data();
                        dstPlanes[p] = dst[p].data();
                    }
                    const void* source = lay.planar ? static_cast<const void*>(srcPlanes) : src[0].data();
                    void* target = lay.planar ? static_cast<void*>(dstPlanes) : dst[0].data();
                    int32_t bytes = 0;
                    ASSERT_EQ(resizeSquarePixelGetBufferSize({0, 0, c.sw, c.sh}, {0, 0, dw, dh}, lay.channels, 8,
                                                             &bytes),
                              0);
                    std::vector<uint8_t> buffer(size_t(bytes) + 64);
                    ResizeSqParams p{};
                    ASSERT_EQ(resizeSqSetup(source, c.sw, c.sh, 0, 0, c.sw, c.sh, target, 0, 0, dw, dh, c.xf, c.yf,
                                            c.xs, c.ys, 8, buffer.data(), &p),
                              0);
                    const int32_t srcStep = c.sw * perPixel * e, dstStep = dw * perPixel * e;
                    resizeSqBody(*resizeSqKernelSets[path], source, c.sw, c.sh, srcStep, target, dstStep, p.regionX,
                                 p.regionY, p.regionWidth, p.regionHeight, p.invXFactor, p.invYFactor, p.srcOffsetX,
                                 p.srcOffsetY, p.areaFactor, p.interpolationCode, buffer.data(), lay.pixelStride,
                                 lay.channels, kind, lay.planar);
                    const std::string what = vqtest::pathName(path) + " " + kindName(kind) + " " + lay.name +
                                             " factors " + std::to_string(c.xf) + "," + std::to_string(c.yf) +
                                             " shifts " + std::to_string(c.xs) + "," + std::to_string(c.ys);
                    for (int y = 0; y < dh; ++y)
                        for (int x = 0; x < dw; ++x)
                            for (int ch = 0; ch < (lay.planar ? lay.channels : lay.pixelStride); ++ch) {
                                const int plane = lay.planar ? ch : 0, sample = lay.planar ? 0 : ch;
                                const int64_t n = (int64_t(y) * dw + x) * perPixel + sample;
                                const double got = sampleAt(dst[plane].data(), kind, n);
                                const bool inside = x >= p.regionX && x < p.regionX + p.regionWidth &&
                                                    y >= p.regionY && y < p.regionY + p.regionHeight;
                                if (!inside || ch >= lay.channels) {
                                    ASSERT_EQ(std::memcmp(dst[plane].data() + n * e, before[plane].data() + n * e, e),
                                              0)
                                        << what << " wrote " << x << "," << y << " sample " << ch;
                                    continue;
                                }
                                const double mean = rstest::areaMean(
                                    [&](int q, int r) {
                                        return sampleAt(src[plane].data(), kind,
                                                        (int64_t(r) * c.sw + q) * perPixel + sample);
                                    },
                                    c.sw, c.sh, x, y, p.invXFactor, p.invYFactor, p.srcOffsetX, p.srcOffsetY);
                                double want = mean, tolerance = 1e-3;
                                if (kind == k8u || kind == k16u)
                                    want = std::clamp(std::floor(mean + 0.5), 0.0, kind == k8u ? 255.0 : 65535.0),
                                    tolerance = 1;
                                else if (kind == k16s)
                                    want = std::clamp(mean < 0 ? std::ceil(mean - 0.5) : std::floor(mean + 0.5),
                                                      -32768.0, 32767.0),
                                    tolerance = 1;
                                ASSERT_LE(std::fabs(got - want), tolerance)
                                    << what << " at " << x << "," << y << " sample " << ch << ": mean " << mean;
                            }
                }
}

// Box sums of 4 x 4 blocks: the column sums 1, 2^-24, 0, 2^-24 of a block
// (first row; the others zero) combine as (0 + 2) + (1 + 3) = 1 + 2^-23 on
// paths 0 and 1, and as (0 + 1) + (2 + 3) = 1.0 on paths 2-5; a last block
// of four columns (odd width) combines as (0 + 2) + (1 + 3) everywhere.
TEST(SuperSamplePaths, BoxSumOrders) {
    for (int width : {2, 3})
        for (int path : vqtest::allPaths()) {
            const int cols = 4 * width;
            std::vector<float> src(size_t(cols) * 4, 0.0f);
            for (int b = 0; b < width; ++b) {
                src[size_t(4 * b)] = 1.0f;
                src[size_t(4 * b + 1)] = kTiny;
                src[size_t(4 * b + 3)] = kTiny;
            }
            std::vector<float> out(size_t(width), -1.0f);
            std::vector<int64_t> work(static_cast<size_t>(cols));
            resizeSqKernelSets[path]->superSampleWhole[resizeKind32f][0](src.data(), out.data(), cols * 4, width * 4,
                                                                        cols, width, 1, 0, 0, 0, 0, 4.0, 4.0,
                                                                        1 / 16.0, 1, work.data());
            for (int k = 0; k < width; ++k) {
                const bool lastGroup = (width & 1) != 0 && k == width - 1;
                const double sum = path >= 2 && !lastGroup ? 1.0 : 1 + std::ldexp(1.0, -23);
                EXPECT_EQ(out[size_t(k)], float(sum / 16)) << vqtest::pathName(path) << " width " << width << " pixel "
                                                            << k;
            }
        }
}

// One output of the equal-ratio box sums of a path, its additions written
// out in the order the paths state: 2 x 2 in pairs; 4 x 4 blocks of eight
// columns with the rows paired, combined (0 + 1) + (2 + 3) on paths 2-5 and
// (0 + 2) + (1 + 3) on path 1, a last group of four (odd width) with the
// rows in order and (0 + 2) + (1 + 3); 8 x 8 and 16 x 16 with the rows in
// order, lane t = column sums t + (t + 4) (16: (t + (t + 4)) + ((t + 8) +
// (t + 12))), lanes (0 + 2) + (1 + 3).
float boxMean(int a, int path, const std::vector<float>& src, int cols, int row0, int k, int width) {
    auto at = [&](int r, int c) { return src[size_t(row0 + r) * size_t(cols) + size_t(c)]; };
    const int c0 = a * k;
    if (a == 2)
        return ((at(0, c0) + at(1, c0)) + (at(0, c0 + 1) + at(1, c0 + 1))) * 0.25f;
    const bool lastGroup = a == 4 && (width & 1) != 0 && k == width - 1;
    float s[16];
    for (int j = 0; j < a; ++j) {
        if (a == 4 && !lastGroup) {
            s[j] = (at(0, c0 + j) + at(1, c0 + j)) + (at(2, c0 + j) + at(3, c0 + j));
        } else {
            s[j] = at(0, c0 + j);
            for (int r = 1; r < a; ++r)
                s[j] = s[j] + at(r, c0 + j);
        }
    }
    const float scale = 1.0f / float(a * a);
    if (a == 4 && !lastGroup && path >= 2)
        return ((s[0] + s[1]) + (s[2] + s[3])) * scale;
    float l[4];
    for (int t = 0; t < 4; ++t)
        l[t] = a == 4 ? s[t] : a == 8 ? s[t] + s[t + 4] : (s[t] + s[t + 4]) + (s[t + 8] + s[t + 12]);
    return ((l[0] + l[2]) + (l[1] + l[3])) * scale;
}

// The equal-ratio box sums of every path give the sums written out above bit
// for bit, on values of every magnitude (so that another order of addition
// shows), at every width from 1 to 37 (every grouping of outputs and the
// remainders), one and three destination rows, unaligned and aligned
// source and destination, rows upwards and downwards, writing nothing
// outside the destination.
TEST(SuperSamplePaths, EqualRatioBoxSumsFollowTheirOrders) {
    std::mt19937 rng(61);
    for (int a : {2, 4, 8, 16})
        for (int width = 1; width <= 37; ++width)
            for (int height : {1, 3}) {
                const int cols = a * width + (a == 2 ? 1 : 0), rows = a * height;
                std::vector<float> values(size_t(cols) * size_t(rows));
                for (float& v : values)
                    v = std::ldexp(float(int(rng() % 2001) - 1000), int(rng() % 40) - 20);
                const int align = int(rng() % 16), dstAlign = int(rng() % 16);
                const bool upwards = rng() % 2 == 0;
                GuardedImage src(cols * 4, rows, align & ~3, int(rng() % 3) * 4, upwards);
                std::vector<uint8_t> bytes(values.size() * 4);
                std::memcpy(bytes.data(), values.data(), bytes.size());
                src.setPixels(bytes);
                std::vector<int64_t> work(static_cast<size_t>(cols));
                for (int path : vqtest::supportedPaths()) {
                    GuardedImage dst(width * 4, height, dstAlign & ~3, 4, false);
                    resizeSqKernelSets[path]->superSampleWhole[resizeKind32f][0](
                        src.origin(), dst.origin(), src.step(), dst.step(), a * width, width, height, 0, 0, 0, 0,
                        double(a), double(a), 1.0 / (a * a), 1, work.data());
                    ASSERT_TRUE(dst.guardsIntact()) << vqtest::pathName(path) << " " << a << " width " << width;
                    const std::vector<uint8_t> out = dst.pixels();
                    for (int i = 0; i < height; ++i)
                        for (int k = 0; k < width; ++k) {
                            uint32_t got, want;
                            const float mean = boxMean(a, path, values, cols, a * i, k, width);
                            std::memcpy(&got, &out[size_t(i * width + k) * 4], 4);
                            std::memcpy(&want, &mean, 4);
                            ASSERT_EQ(got, want)
                                << vqtest::pathName(path) << " " << a << " x " << a << " width " << width << " row " << i
                                << " output " << k;
                        }
                }
            }
}

// The square-pixel worked examples: an edge at x0 = -0.5 with ratio 2
// (one pad column, first weight 0.5), and 16-bit blocks whose sums, and
// whose column sums, pass 32 bits.
TEST(SuperSamplePaths, SquarePixelWorkedExamples) {
    for (int path : vqtest::allPaths()) {
        const ResizeSqKernels& ks = *resizeSqKernelSets[path];
        // Rows 10 20 30 40 twice; padded column sums 20 20 40 60 80:
        // (0.5 x 20 + 20 + 0.5 x 40) / 4 = 12.5 -> 13, (20 + 60 + 40) / 4 = 30.
        const uint8_t src[8] = {10, 20, 30, 40, 10, 20, 30, 40};
        uint8_t out[2] = {};
        std::vector<float> work(16);
        ks.superSample[resizeKind8u][0](src, out, 4, 2, 4, 2, 1, 0, 0, 1, 0, 0.5, 0.0, 2.0, 2.0, 0.25, 1, work.data());
        EXPECT_EQ(out[0], 13) << path;
        EXPECT_EQ(out[1], 30) << path;

        const int side = 300;
        std::vector<uint16_t> white(size_t(side) * side, 65535);
        uint16_t w = 0;
        std::vector<int64_t> wide(side);
        ks.superSampleWhole[resizeKind16u][0](white.data(), &w, side * 2, 2, side, 1, 1, 0, 0, 0, 0, side, side,
                                             1.0 / (side * side), 1, wide.data());
        EXPECT_EQ(w, 65535) << path;

        // A block of 2 x 131072: each column's sum of white passes 32 bits
        // before the block is summed.
        const int tall = 131072;
        std::vector<uint16_t> column(size_t(tall) * 2, 65535);
        uint16_t t = 0;
        std::vector<int64_t> columnSums(4);
        ks.superSampleWhole[resizeKind16u][0](column.data(), &t, 4, 2, 2, 1, 1, 0, 0, 0, 0, 2.0, tall,
                                             1.0 / (2.0 * tall), 1, columnSums.data());
        EXPECT_EQ(t, 65535) << path;
    }
}

// A ratio just below a whole number (3 less one unit in the last place, as
// floating-point error leaves an exact ratio) on an aligned start: the first
// footprint takes its three whole rows and columns with the same 1e-7
// allowance as every later one, so each footprint covers its own three, none
// counted twice, in planes and in four-sample pixels alike. 9 x 9 samples
// 10 x + y (four-sample pixels: channel c adds 50 c) make output (k, i) the
// mean of columns 3k .. 3k + 2 and rows 3i .. 3i + 2: 10 (3k + 1) + 3i + 1.
TEST(SuperSamplePaths, AnAlignedFirstFootprintTakesWholeRowsWithTheAllowance) {
    const double ratio = std::nextafter(3.0, 0.0);
    for (int path : vqtest::allPaths())
        for (int channels : {1, 4}) {
            std::vector<uint8_t> src(size_t(81) * channels);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int c = 0; c < channels; ++c)
                        src[size_t(y * 9 + x) * channels + c] = uint8_t(10 * x + y + 50 * c);
            std::vector<uint8_t> out(size_t(9) * channels, 0);
            std::vector<float> work(size_t(16) * channels);
            resizeSqKernelSets[path]->superSample[resizeKind8u][channels == 1 ? 0 : 1](
                src.data(), out.data(), 9 * channels, 3 * channels, 9, 3, 3, 0, 0, 0, 0, 0.0, 0.0, ratio, ratio,
                1.0 / (ratio * ratio), channels, work.data());
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < channels; ++c)
                        EXPECT_EQ(out[size_t(i * 3 + k) * channels + c], 10 * (3 * k + 1) + 3 * i + 1 + 50 * c)
                            << vqtest::pathName(path) << " channels " << channels << " output " << k << "," << i;
        }
}

// Whole-ratio blocks that reach past the source, through the kernel of
// every path and every data kind: the block grid stands for source row
// min(max(p - top, 0), N - 1) at padded row p, with N = height x cy - top -
// bottom source rows read, and for source column min(max(c - left, 0), W -
// 1) at padded column c. So with one left pad column and cx = 2 the first
// destination column is the mean of source column 0 with itself; with one
// right pad column the last one is the mean of the last column with itself;
// one top pad row at cy = 2 makes the first destination row the mean of
// source row 0 with itself and starts the second at row 1; two bottom pad
// rows at cy = 4 sum rows s, s + 1, s + 1, s + 1; a single destination row
// takes the top pad, the rows read and the bottom pad. Planes and pixels of
// three samples at strides 3, 4 and 5, whose other samples stay as they
// were.
// Integer means round half up (16-bit signed: half away from zero); the
// float samples are quarters below 1000, so every sum is exact and a mean
// is the block sum times the scale rounded to float once.
TEST(SuperSamplePaths, WholeRatioPadsRepeatTheEdges) {
    const struct {
        int cx, cy, columns, width, height, top, bottom, left, right;
    } cases[] = {
        {2, 2, 5, 3, 2, 0, 0, 1, 0}, {2, 2, 5, 3, 2, 0, 0, 0, 1}, {2, 2, 4, 2, 2, 1, 0, 0, 0},
        {2, 4, 4, 2, 2, 0, 2, 0, 0}, {3, 4, 4, 2, 1, 1, 1, 1, 1}, {2, 3, 6, 3, 3, 2, 1, 0, 0},
    };
    std::mt19937 rng(26110);
    for (int path : vqtest::allPaths())
        for (int kind : {k8u, k16u, k16s, k32f})
            for (const auto& c : cases)
                for (const auto& [shape, stride] : {std::pair{0, 1}, {2, 3}, {2, 4}, {2, 5}}) {
                    const int samples = shape == 0 ? 1 : 3, size = elemSize(kind);
                    const int rows = c.height * c.cy - c.top - c.bottom;
                    std::vector<uint8_t> src(size_t(c.columns) * stride * rows * size),
                        dst(size_t(c.width) * stride * c.height * size);
                    for (size_t n = 0; n < src.size() / size; ++n)
                        storeSample(src.data(), kind, int64_t(n),
                                    kind == k32f   ? (double(rng() % 8000) - 4000.0) / 4.0
                                    : kind == k16s ? double(int16_t(rng()))
                                                   : double(rng() % (kind == k8u ? 256 : 65536)));
                    for (uint8_t& v : dst)
                        v = uint8_t(rng());
                    const std::vector<uint8_t> before = dst;
                    std::vector<uint8_t> work(
                        size_t(resizeSqSuperWorkBytes(c.left + c.columns + c.right, stride, c.cy, kind)) + 32);
                    const double scale = 1.0 / (c.cx * c.cy);
                    resizeSqKernelSets[path]->superSampleWhole[kind][shape](
                        src.data(), dst.data(), c.columns * stride * size, c.width * stride * size, c.columns,
                        c.width, c.height, c.top, c.bottom, c.left, c.right, c.cx, c.cy, scale, stride, work.data());
                    auto sourceRow = [&](int p) { return std::clamp(p - c.top, 0, rows - 1); };
                    auto sourceColumn = [&](int q) { return std::clamp(q - c.left, 0, c.columns - 1); };
                    for (int r = 0; r < c.height; ++r)
                        for (int j = 0; j < c.width; ++j)
                            for (int k = 0; k < stride; ++k) {
                                const size_t at = (size_t(r) * c.width + j) * stride + k;
                                if (k >= samples) {
                                    ASSERT_EQ(std::memcmp(&dst[at * size], &before[at * size], size_t(size)), 0);
                                    continue;
                                }
                                double sum = 0.0;
                                for (int a = 0; a < c.cy; ++a)
                                    for (int b = 0; b < c.cx; ++b)
                                        sum += sampleAt(src.data(), kind,
                                                        (int64_t(sourceRow(r * c.cy + a)) * c.columns +
                                                         sourceColumn(j * c.cx + b)) * stride + k);
                                const double mean = sum * scale;
                                const double want = kind == k32f ? double(float(mean))
                                                    : mean < 0.0 ? std::ceil(mean - 0.5)
                                                                 : std::floor(mean + 0.5);
                                ASSERT_EQ(sampleAt(dst.data(), kind, int64_t(at)), want)
                                    << vqtest::pathName(path) << " " << kindName(kind) << " ratios " << c.cx << "x"
                                    << c.cy << " pads " << c.top << "," << c.bottom << "," << c.left << ","
                                    << c.right << " at " << j << "," << r << " sample " << k;
                            }
                }
}

// The general-ratio kernel of 16-bit samples adds a row of weight w as
// float(slot + w x s) with the product and the sum in double precision: at
// factor 0.75 the first destination pixel covers rows and columns 0 in full
// and 1 by a third, and for these 2 x 2 blocks a product rounded to float
// before the sum would give one level more (49408, 14562, 15119).
TEST(SuperSamplePaths, WeightedRowsOf16BitSamplesAddInDoublePrecision) {
    const struct {
        uint16_t block[4]; // row 0, then row 1
        uint16_t want;
    } cases[] = {
        {{62535, 6159, 53359, 49151}, 49407},
        {{10684, 9694, 30959, 14869}, 14561},
        {{10454, 7653, 37127, 13470}, 15118},
        {{65535, 65535, 65535, 65535}, 65535},
    };
    for (int path : vqtest::allPaths())
        for (const auto& c : cases) {
            uint16_t out = 0;
            alignas(16) float work[8];
            resizeSqKernelSets[path]->superSample[resizeKind16u][0](c.block, &out, 4, 2, 2, 1, 1, 0, 0, 0, 0, 0.0,
                                                                    0.0, 1 / 0.75, 1 / 0.75, 0.75 * 0.75, 1, work);
            EXPECT_EQ(out, c.want) << vqtest::pathName(path) << " block " << c.block[0] << " " << c.block[1] << " / "
                                   << c.block[2] << " " << c.block[3];
        }
}

TEST(SuperSamplePaths, PadRowReplicate) {
    uint32_t c1[6] = {1, 2, 3, 0, 0, 0};
    padRowReplicate32C1(c1, 3, 2, 1);
    const uint32_t want1[6] = {1, 1, 1, 2, 3, 3};
    EXPECT_EQ(std::memcmp(c1, want1, sizeof c1), 0);
    uint32_t one[4] = {9, 0, 0, 0};
    padRowReplicate32C1(one, 1, 3, 0);
    const uint32_t want4[4] = {9, 9, 9, 9};
    EXPECT_EQ(std::memcmp(one, want4, sizeof one), 0);
    // Three samples of pixels four apart: the fourth samples stay.
    uint32_t c3[16] = {1, 2, 3, 70, 4, 5, 6, 71, 0, 0, 0, 72, 0, 0, 0, 73};
    padRowReplicate32C3(c3, 2, 1, 1, 4);
    const uint32_t want3[16] = {1, 2, 3, 70, 1, 2, 3, 71, 4, 5, 6, 72, 4, 5, 6, 73};
    EXPECT_EQ(std::memcmp(c3, want3, sizeof c3), 0);
    uint32_t c4[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    padRowReplicate32C4(c4, 1, 1, 1);
    const uint32_t wantC4[12] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(c4, wantC4, sizeof c4), 0);
}

// ---------------------------------------------------------------------------
// Allocation failure.

bool gFail = false;
void* failingAlloc(std::size_t n) { return gFail ? nullptr : std::malloc(n); }

TEST(SuperSamplePaths, AllocationFailureLeavesDestination) {
    std::mt19937 rng(5);
    std::vector<uint8_t> src(30 * 20 * 3);
    for (uint8_t& v : src)
        v = uint8_t(rng());
    const UnderlyingAlloc saved = primUnderlyingAlloc;
    for (int path : vqtest::allPaths())
        for (double f : {0.5, 0.4}) {
            std::vector<uint8_t> dst(15 * 10 * 3, 5);
            gFail = true;
            primUnderlyingAlloc = failingAlloc;
            const int32_t general = resizeByFactors8uC3Table[path](src.data(), {30, 20}, 90, {0, 0, 30, 20},
                                                                    dst.data(), 45, {15, 10}, f, f, 8);
            std::vector<uint8_t> buffer(4096);
            const int32_t square = resizeSquarePixel8uC3Table[path](src.data(), {30, 20}, 90, {0, 0, 30, 20},
                                                                     dst.data(), 45, {0, 0, 15, 10}, f, f, 0, 0, 8,
                                                                     buffer.data());
            primUnderlyingAlloc = saved;
            gFail = false;
            EXPECT_EQ(general, -9) << path;
            EXPECT_EQ(square, -9) << path;
            for (uint8_t v : dst)
                ASSERT_EQ(v, 5) << path;
        }
}

} // namespace
