// Square-pixel kernels: cubic and Lanczos weights, the Lanczos table, the
// signed Lanczos rounding, the reference border kernels' arithmetic and the
// element moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/resample/generic/passes.h"
#include "primitives/resample/resize_sq.h"

namespace {

using WeightsFn = void (*)(const float*, int32_t, float*);

struct WeightRow {
    int code;
    float t;
    float w[4];
};

WeightsFn generatorOf(int code) { return resizeSqKernelSets[0]->cubicWeights[code - 4]; }

} // namespace

TEST(ResizeSqCubicWeights, WorkedTables) {
    const WeightRow rows[] = {
        {4, 0.0f, {0, 1, 0, 0}},
        {4, 0.25f, {-0.0546875f, 0.8203125f, 0.2734375f, -0.0390625f}},
        {4, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
        {4, 0.75f, {-0.0390625f, 0.2734375f, 0.8203125f, -0.0546875f}},
        {4, 1.0f, {0, 0, 1, 0}},
        {5, 0.0f, {float(1 / 6.0), float(2 / 3.0), float(1 / 6.0), 0}},
        {5, 0.5f, {float(1 / 48.0), float(23 / 48.0), float(23 / 48.0), float(1 / 48.0)}},
        {6, 0.0f, {0, 1, 0, 0}},
        {6, 0.25f, {-0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f}},
        {6, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
        {6, 0.75f, {-0.0234375f, 0.2265625f, 0.8671875f, -0.0703125f}},
        {6, 1.0f, {0, 0, 1, 0}},
        {7, 0.0f, {float(1 / 12.0), float(5 / 6.0), float(1 / 12.0), 0}},
        {7, 0.5f, {float(-13 / 480.0), float(253 / 480.0), float(253 / 480.0), float(-13 / 480.0)}},
    };
    for (const WeightRow& r : rows) {
        float w[4] = {9, 9, 9, 9};
        generatorOf(r.code)(&r.t, 1, w);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(w[k], r.w[k]) << "code " << r.code << " t " << r.t << " tap " << k;
    }
    // A count of 0 writes nothing.
    float untouched[4] = {7, 7, 7, 7};
    const float t = 0.5f;
    generatorOf(4)(&t, 0, untouched);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(Lanczos3, TableRowsAndHalvingWeights) {
    // Reference rows, several of them a few units of the eighth decimal
    // away from the kernel rounded (entry 72 by 9).
    const struct {
        int n;
        float value;
    } rows[] = {{0, 1.0f},           {1, 0.99981719f},   {10, 0.9818349f},   {50, 0.60792708f},
                {72, 0.30927145f},   {99, 0.00838497f},  {101, -0.00815418f}, {137, -0.147255f},
                {150, -0.13509491f}, {201, 0.00203415f}, {250, 0.02431709f}, {299, 0.00001118f}};
    for (const auto& r : rows)
        EXPECT_EQ(lanczos3KernelTable[r.n], r.value) << r.n;
    EXPECT_TRUE(std::signbit(lanczos3KernelTable[100]));
    for (int n = 300; n < 304; ++n)
        EXPECT_EQ(lanczos3KernelTable[n], 0.0f);

    const float fractions[3] = {0.5f, 0.0f, -1e-7f};
    float taps[18];
    prim::generic::lanczos3Weights(fractions, 3, taps);
    const float half[6] = {0.024456527f, -0.13586956f, 0.61141306f, 0.61141306f, -0.13586956f, 0.024456527f};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(taps[k], half[k]) << k;
    // An integer position copies its sample.
    const float copy[6] = {0, 0, 1, 0, 0, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(taps[6 + k], copy[k]) << k;
    // Slightly below an integer the taps still sum to 1.
    float sum = 0;
    for (int k = 0; k < 6; ++k)
        sum += taps[12 + k];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(Lanczos3, SignedColumnRoundsHalvesAwayFromZero) {
    // Taps (0, 0, 1, 0, 0, 0) pass tap 0's work row through unchanged.
    const float w[6] = {0, 0, 1, 0, 0, 0};
    const float sums[] = {2.5f, -2.5f, -0.4f, 0.0f, -0.5f, 2.4999999f, 32767.5f, 40000.0f, -32768.6f, -40000.0f};
    const int16_t expected[] = {3, -3, 0, 0, -1, 3, 32767, 32767, -32768, -32768};
    const int n = int(sizeof(sums) / sizeof(sums[0]));
    const std::vector<float> zeros(n, 0.0f);
    const float* zero = zeros.data();
    std::vector<int16_t> out(n, 99);
    prim::generic::resizeSqLanczosColumnPass16s(out.data(), n, w, zero, zero, sums, zero, zero, zero);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], expected[i]) << sums[i];
    // The four-sample form writes samples 0-2 of each pixel only.
    int16_t pixels[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    prim::generic::resizeSqLanczosColumnPass16sAC4(pixels, 2, w, zero, zero, sums, zero, zero, zero);
    const int16_t ac4[8] = {3, -3, 0, 9, 0, -1, 3, 9};
    EXPECT_EQ(std::memcmp(pixels, ac4, sizeof(ac4)), 0);
}

namespace {

// A 5 x 4 float plane whose samples, like the weights below, fill their
// mantissas: a product or a sum rounded to single precision on the way
// shows in the float result.
constexpr int32_t kPlaneW = 5, kPlaneH = 4;
std::vector<float> borderSource() {
    std::vector<float> src(static_cast<size_t>(kPlaneW * kPlaneH));
    for (int32_t y = 0; y < kPlaneH; ++y)
        for (int32_t x = 0; x < kPlaneW; ++x)
            src[size_t(y * kPlaneW + x)] = float(100.0 / (3 + x + 7 * y) + 0.1 * y);
    return src;
}
float sourceAt(const std::vector<float>& src, int32_t x, int32_t y) {
    return src[size_t(std::clamp(y, 0, kPlaneH - 1) * kPlaneW + std::clamp(x, 0, kPlaneW - 1))];
}
std::vector<float> weightsFor(int32_t count, double seed) {
    std::vector<float> w(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        w[size_t(k)] = float(std::sin(seed + 1.37 * k) * 0.6);
    return w;
}

} // namespace

// The generic border kernels are the reference and work in double precision:
// every product of a float sample and a float weight, and every sum, in
// double, only the result rounded to float. For cubic (4 x 4 taps from floor
// - 1) and Lanczos-3 (6 x 6 taps from floor - 2) each tap's row and column is
// clamped into the plane and the sum is taken across each source row first;
// the float linear frame is a (1 - f) + b f, along the first or last row
// between columns m and m + 1, or down the first or last column between rows
// r and r + 1. Every pixel of the regions is checked against that
// arithmetic written out here.
TEST(ResizeSqBorderKernels, GenericFloatFrameFollowsTheDoubleArithmetic) {
    const std::vector<float> src = borderSource();
    const ResizeSqKernels& ks = *resizeSqKernelSets[0];
    constexpr int k32f = 2;
    const int32_t width = 4, height = 3;
    const int32_t rows[height] = {-1, 1, 3}, cols[width] = {-2, 0, 2, 4};
    int32_t rowOffsets[height];
    for (int32_t i = 0; i < height; ++i) rowOffsets[i] = rows[i] * kPlaneW;

    for (const int32_t taps : {4, 6}) {
        SCOPED_TRACE(taps == 4 ? "cubic" : "Lanczos");
        const std::vector<float> rw = weightsFor(taps * height, 0.3), cw = weightsFor(taps * width, 1.1);
        std::vector<float> dst(size_t(width * height), -1.0f);
        // Every row of the region is a frame row.
        if (taps == 4)
            ks.borderCubicPlane[k32f](src.data(), dst.data(), kPlaneW, width, kPlaneW, kPlaneH, width, height,
                                      rowOffsets, cols, rw.data(), cw.data(), 0, 0, 0, 0, height, 0, 0, 0, 1, 1);
        else
            ks.borderLanczosPlane[k32f](src.data(), dst.data(), kPlaneW, width, kPlaneW, kPlaneH, width, height,
                                        rowOffsets, cols, cw.data(), rw.data(), 0, 0, 0, 0, 0, 0, 0, 0, height,
                                        0, 0, 0, 1, 1);
        const int32_t first = -(taps / 2 - 1);
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j) {
                double v = 0.0;
                for (int32_t r = 0; r < taps; ++r) {
                    double across = 0.0;
                    for (int32_t c = 0; c < taps; ++c)
                        across += double(sourceAt(src, cols[j] + first + c, rows[i] + first + r)) *
                                  double(cw[size_t(taps * j + c)]);
                    v += across * double(rw[size_t(taps * i + r)]);
                }
                EXPECT_EQ(dst[size_t(i * width + j)], float(v)) << "row " << i << " column " << j;
            }
    }

    // Linear, a 8 x 4 region: rows 0 and 3 along the first and last source
    // row, the first and last two columns of rows 1 and 2 down the first and
    // last source column from source rows 1 and 2.
    const int32_t linearW = 8, linearH = 4;
    const int32_t linearRows[linearH] = {0, 1, 2, kPlaneH - 1}, linearCols[linearW] = {-1, 0, 1, 2, 3, 3, 1, 4};
    int32_t linearRowOffsets[linearH];
    for (int32_t i = 0; i < linearH; ++i) linearRowOffsets[i] = linearRows[i] * kPlaneW;
    std::vector<float> fractionsR = weightsFor(linearH, 0.7), fractionsC = weightsFor(linearW, 2.9);
    for (std::vector<float>* fractions : {&fractionsR, &fractionsC})
        for (float& f : *fractions) f = std::fabs(f);
    std::vector<float> dst(size_t(linearW * linearH), -1.0f);
    ks.borderLinearPlane[k32f](src.data(), dst.data(), kPlaneW, linearW, kPlaneW, kPlaneH, linearW, linearH,
                               linearRowOffsets, linearCols, fractionsR.data(), fractionsC.data(), 1, 1, 2, 2, 1, 1);
    const auto mix = [](float a, float b, float f) { return float(double(a) * (1.0 - double(f)) + double(b) * f); };
    for (int32_t i = 0; i < linearH; ++i)
        for (int32_t j = 0; j < linearW; ++j) {
            const float got = dst[size_t(i * linearW + j)];
            const int32_t r = linearRows[i], c = linearCols[j];
            if (i == 0 || i == linearH - 1)
                EXPECT_EQ(got, mix(sourceAt(src, c, r), sourceAt(src, c + 1, r), fractionsC[size_t(j)]))
                    << "row " << i << " column " << j;
            else if (j < 2 || j >= linearW - 2)
                EXPECT_EQ(got, mix(sourceAt(src, j < 2 ? 0 : kPlaneW - 1, r), sourceAt(src, j < 2 ? 0 : kPlaneW - 1, r + 1),
                                   fractionsR[size_t(i)]))
                    << "row " << i << " column " << j;
            else
                EXPECT_EQ(got, -1.0f) << "row " << i << " column " << j << " is not in the frame";
        }
}

TEST(ElementMoves, OverlappingBothWaysAndStatuses) {
    for (int size : {2, 4}) {
        const ElementMoveFn move = size == 2 ? resizeSqKernelSets[0]->move16s : resizeSqKernelSets[0]->move32s;
        for (int n : {1, 5, 40}) {
            std::vector<uint8_t> table(size_t(n + 1) * size);
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = uint8_t(i * 7 + 1);
            const std::vector<uint8_t> before = table;
            // Down by one element: the first n entries become entries 1 .. n.
            EXPECT_EQ(move(table.data() + size, table.data(), n), 0);
            EXPECT_EQ(std::memcmp(table.data(), before.data() + size, size_t(n) * size), 0);
            // Up by one element: entries 1 .. n become the former 0 .. n - 1.
            table = before;
            EXPECT_EQ(move(table.data(), table.data() + size, n), 0);
            EXPECT_EQ(std::memcmp(table.data() + size, before.data(), size_t(n) * size), 0);
            // Onto itself: nothing changes.
            table = before;
            EXPECT_EQ(move(table.data(), table.data(), n), 0);
            EXPECT_EQ(table, before);
        }
        uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(move(b, b + 4, 0), -6);
        EXPECT_EQ(move(b, b + 4, -1), -6);
        EXPECT_EQ(move(nullptr, b, 0), -8);
        EXPECT_EQ(move(b, nullptr, 1), -8);
        EXPECT_EQ(b[4], 5);
    }
}
