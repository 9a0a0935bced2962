// Channel reorder, planar/packed layouts and depth conversions: documented
// values, status order and every path against the generic one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "path_compare.h"
#include "primitives/core/channels.h"
#include "primitives/core/depth.h"
#include "primitives/core/planar.h"

namespace {

using vqtest::GuardedImage;
using vqtest::SweepCase;

// ---- channel reorder ------------------------------------------------------

TEST(SwapChannels, StatusesInOrder) {
    // Both buffers start at zero and are checked at the end of each path, so a refused call that
    // writes something nonzero shows up.
    uint8_t a[12] = {}, b[12] = {};
    // Valid channel indexes run from 0 to 2. One bad order goes past the end with 3, the other
    // goes below zero with -1.
    const int32_t ok[3] = {2, 1, 0}, bad1[3] = {0, 3, 1}, bad2[3] = {-1, 0, 1};
    for (int path : vqtest::allPaths()) {
        const auto inPlace = swapChannelsInPlace8uC3Table[path];
        // The size is empty and the step is zero here too, so this pins the null check as the
        // first one.
        EXPECT_EQ(inPlace(nullptr, 0, {0, 0}, ok), primErrNullPtr);
        // A null order array counts as a null pointer, not as a bad channel order.
        EXPECT_EQ(inPlace(a, 3, {1, 1}, nullptr), primErrNullPtr);
        EXPECT_EQ(inPlace(a, 0, {1, 0}, ok), primErrSize);  // size before step
        EXPECT_EQ(inPlace(a, 0, {1, 1}, ok), primErrStep);
        EXPECT_EQ(inPlace(a, 3, {1, 1}, bad1), primErrChannelOrder);
        EXPECT_EQ(inPlace(a, 3, {1, 1}, bad2), primErrChannelOrder);
        // The two forms with separate source and destination share one signature, so one set of
        // checks serves both. The step of 4 is long enough for one pixel of either layout.
        for (const SwapChannelsFn f : {swapChannels8uC3Table[path], swapChannels8uAC4Table[path]}) {
            // The width and height are zero as well, so the null destination must be reported
            // ahead of the size.
            EXPECT_EQ(f(a, 4, nullptr, 4, {0, 0}, ok), primErrNullPtr);
            EXPECT_EQ(f(a, 4, b, 4, {1, 0}, ok), primErrSize);
            // A negative step is refused here, whereas the planar copies further down must accept
            // the negative steps of their sweep.
            EXPECT_EQ(f(a, 4, b, -4, {1, 1}, ok), primErrStep);
            // Index 3 is refused for the four-channel form as well, although its source pixels do
            // have a fourth byte.
            EXPECT_EQ(f(a, 4, b, 4, {1, 1}, bad1), primErrChannelOrder);
        }
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(a[i] | b[i], 0);
    }
}

TEST(SwapChannels, Orders) {
    // Entry k of an order names the source channel that goes to destination channel k. An order
    // need not be a permutation: {2, 2, 2} spreads the third channel over all three.
    const int32_t identity[3] = {0, 1, 2}, outer[3] = {2, 1, 0}, third[3] = {2, 2, 2};
    for (int path : vqtest::allPaths()) {
        uint8_t px[6] = {1, 2, 3, 4, 5, 6};
        // The identity order must succeed and change nothing, because the next call swaps these
        // same bytes again in place.
        ASSERT_EQ(swapChannelsInPlace8uC3Table[path](px, 6, {2, 1}, identity), primNoErr);
        EXPECT_EQ(px[0], 1);
        ASSERT_EQ(swapChannelsInPlace8uC3Table[path](px, 6, {2, 1}, outer), primNoErr);
        // With order {2, 1, 0} pixel (1, 2, 3) becomes (3, 2, 1) and (4, 5, 6) becomes (6, 5, 4).
        // An in-place kernel has to read a whole pixel before it writes it, or the first channel
        // would be lost.
        const uint8_t swapped[6] = {3, 2, 1, 6, 5, 4};
        EXPECT_EQ(std::memcmp(px, swapped, 6), 0);
        uint8_t out[6] = {};
        ASSERT_EQ(swapChannels8uC3Table[path](px, 6, out, 6, {2, 1}, third), primNoErr);
        // The source is the already swapped px. Channel 2 of (3, 2, 1) is 1 and channel 2 of (6,
        // 5, 4) is 4, so these are the repeated values.
        const uint8_t thirds[6] = {1, 1, 1, 4, 4, 4};
        EXPECT_EQ(std::memcmp(out, thirds, 6), 0);
        // The fourth byte of each destination pixel keeps its value.
        const uint8_t s4[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t d4[8] = {0, 0, 0, 77, 0, 0, 0, 88};
        ASSERT_EQ(swapChannels8uAC4Table[path](s4, 8, d4, 8, {2, 1}, outer), primNoErr);
        // The source's fourth bytes, 4 and 8, must not turn up; the 77 and 88 put into the
        // destination beforehand stay.
        const uint8_t want4[8] = {3, 2, 1, 77, 7, 6, 5, 88};
        EXPECT_EQ(std::memcmp(d4, want4, 8), 0);
        // The public entry, with this path chosen.
        vqtest::ScopedPath chosen(path);
        // A fresh destination, so that the entry's result cannot pass on bytes left by the direct
        // table call.
        uint8_t e4[8] = {0, 0, 0, 77, 0, 0, 0, 88};
        ASSERT_EQ(swapChannels8uAC4(s4, 8, e4, 8, {2, 1}, outer), primNoErr);
        EXPECT_EQ(std::memcmp(e4, want4, 8), 0) << "entry on " << vqtest::pathName(path);
    }
}

TEST(SwapChannels, EveryPathMatchesGeneric) {
    // A reversal, the identity, a rotation, one channel three times and one channel twice. The
    // repeated ones catch a kernel that assumes each source channel is used once.
    const int32_t orders[][3] = {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}, {2, 2, 2}, {0, 0, 1}};
    // Raised before each sweep, so the fifteen sweeps (three for each of five orders) run on seeds
    // 51 to 65.
    int seed = 50;
    for (const auto& order : orders) {
        vqtest::expectPathsMatchInPlace(
            3,
            [&](int path, GuardedImage& img, const SweepCase& c) {
                return swapChannelsInPlace8uC3Table[path](img.origin(), img.step(),
                                                          {c.width, c.height}, order);
            },
            ++seed);
        // Source and destination have the same pixel size in both forms, so one number picks the
        // table and describes both images.
        for (int bpp : {3, 4}) {
            const SwapChannelsFn* table = bpp == 3 ? swapChannels8uC3Table : swapChannels8uAC4Table;
            vqtest::expectPathsMatchSrcDst(
                bpp, bpp,
                [&](int path, GuardedImage& s, GuardedImage& d, const SweepCase& c) {
                    return table[path](s.origin(), s.step(), d.origin(), d.step(), {c.width, c.height}, order);
                },
                ++seed);
        }
    }
}

// ---- planar and packed ----------------------------------------------------

TEST(PlanarPacked, StatusesAndOnePixel) {
    // Only the first byte of each plane is set, and each plane has its own digit, so a mixed-up
    // plane is visible in the result.
    uint8_t p0[4] = {1}, p1[4] = {2}, p2[4] = {3}, p3[4] = {4}, px[8] = {};
    for (int path : vqtest::allPaths()) {
        // The array itself is valid but its third entry is null: the kernel has to look at each
        // plane pointer it will use.
        const uint8_t* planes[4] = {p0, p1, nullptr, p3};
        EXPECT_EQ(copyPlanesToPixels8uC3Table[path](planes, 4, px, 4, {1, 1}), primErrNullPtr);
        // The zero width would be a size error, so a null plane array has to be detected first.
        EXPECT_EQ(copyPlanesToPixels8uC3Table[path](nullptr, 4, px, 4, {0, 1}), primErrNullPtr);
        planes[2] = p2;
        EXPECT_EQ(copyPlanesToPixels8uC3Table[path](planes, 4, nullptr, 4, {0, 1}), primErrNullPtr);
        EXPECT_EQ(copyPlanesToPixels8uC4Table[path](planes, 4, px, 4, {0, 1}), primErrSize);
        EXPECT_EQ(copyPlanesToPixels8uC4Table[path](planes, 4, px, 4, {1, -1}), primErrSize);
        // None of the refused calls above may have touched the pixels. This holds on later paths
        // only because px is cleared at the end of the loop body.
        for (uint8_t b : px)
            ASSERT_EQ(b, 0);
        ASSERT_EQ(copyPlanesToPixels8uC4Table[path](planes, 4, px, 4, {1, 1}), primNoErr);
        // The four bytes are read as decimal digits, so a single comparison checks both the values
        // and their order: planes 1, 2, 3, 4 give 1234.
        EXPECT_EQ(px[0] * 1000 + px[1] * 100 + px[2] * 10 + px[3], 1234);
        {
            // The public entry, with this path chosen: two pixels of a row.
            vqtest::ScopedPath chosen(path);
            const uint8_t a[2] = {1, 5}, b[2] = {2, 6}, c[2] = {3, 7}, d[2] = {4, 8};
            // Each plane holds one row of two samples, hence the plane step of 2. Interleaving
            // takes the first sample of all four planes, then the second, which gives 1 to 8 in
            // order.
            const uint8_t* four[4] = {a, b, c, d};
            uint8_t out[8] = {};
            ASSERT_EQ(copyPlanesToPixels8uC4(four, 2, out, 8, {2, 1}), primNoErr);
            const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            EXPECT_EQ(std::memcmp(out, want, 8), 0) << "entry on " << vqtest::pathName(path);
        }

        uint8_t q0[1] = {}, q1[1] = {}, q2[1] = {};
        // The same null-entry rule as above, now for destination planes.
        uint8_t* outs[3] = {q0, q1, nullptr};
        const uint8_t rgb[3] = {7, 8, 9};
        EXPECT_EQ(copyPixelsToPlanes8uC3Table[path](rgb, 3, outs, 1, {1, 1}), primErrNullPtr);
        outs[2] = q2;
        EXPECT_EQ(copyPixelsToPlanes8uC3Table[path](rgb, 3, outs, 1, {1, 0}), primErrSize);
        ASSERT_EQ(copyPixelsToPlanes8uC3Table[path](rgb, 3, outs, 1, {1, 1}), primNoErr);
        // The digit trick again: 7, 8 and 9 spread over three planes read as 789.
        EXPECT_EQ(q0[0] * 100 + q1[0] * 10 + q2[0], 789);
        // px outlives the loop body and now holds a pixel, so it has to go back to zero for the
        // next path's untouched check.
        std::memset(px, 0, sizeof px);
    }
}

TEST(PlanarPacked, OnePlaneThreeTimesGivesGray) {
    uint8_t gray[40];
    // The largest value is 39 * 5 = 195, so nothing wraps and all 40 samples differ.
    for (int i = 0; i < 40; ++i)
        gray[i] = static_cast<uint8_t>(i * 5);
    for (int path : vqtest::allPaths()) {
        std::vector<uint8_t> out(120);
        // Source planes may alias each other, since they are only read.
        const uint8_t* planes[3] = {gray, gray, gray};
        ASSERT_EQ(copyPlanesToPixels8uC3Table[path](planes, 40, out.data(), 120, {40, 1}), primNoErr);
        // Three output bytes come from each sample: bytes 3, 4 and 5 must all equal gray[1], which
        // is 5.
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(out[i], gray[i / 3]);
    }
}

// Planes live in their own guarded images; the packed image in another.
template <int N>
void comparePlanar(uint32_t seed, int maxSize, bool toPixels) {
    // Runs the generic kernel (table entry 0) and the tested path on separate but identical copies
    // of the planes and the packed image, then compares all images, inputs included. N is the
    // channel count and toPixels picks the direction.
    for (int path : vqtest::supportedPaths())
        for (const SweepCase& c : vqtest::sweepCases(seed + path, 80, maxSize)) {
            // The contents depend only on the seed and the shape, so a failing case can be
            // reproduced from them.
            std::mt19937 rng(seed + c.width * 3 + c.height);
            std::vector<GuardedImage> planesRef, planesOut;
            for (int k = 0; k < N; ++k) {
                // Each plane its own alignment, all with the plane step.
                planesRef.emplace_back(c.width, c.height, (c.srcAlign + 5 * k) % 16, c.srcGap, c.srcNegative);
                planesOut.emplace_back(c.width, c.height, (c.srcAlign + 5 * k) % 16, c.srcGap, c.srcNegative);
                planesRef.back().fillRandom(rng);
                planesOut.back().copyAllFrom(planesRef.back());
            }
            // Widths of guarded images are in bytes, so the packed row is N times as wide as a
            // plane row.
            GuardedImage packedRef(c.width * N, c.height, c.dstAlign, c.dstGap, c.dstNegative);
            GuardedImage packedOut(c.width * N, c.height, c.dstAlign, c.dstGap, c.dstNegative);
            // The packed image is filled even when it is the destination. Both copies then start
            // with the same bytes, and one that a path fails to write keeps its old random value
            // and differs from the reference.
            packedRef.fillRandom(rng);
            packedOut.copyAllFrom(packedRef);
            const uint8_t* inRef[N];
            const uint8_t* inOut[N];
            uint8_t* outRef[N];
            uint8_t* outOut[N];
            for (int k = 0; k < N; ++k) {
                // The same planes are kept as const and as writable pointers because the two
                // directions need different array types. The pointers are taken only after both
                // vectors have stopped growing.
                inRef[k] = outRef[k] = planesRef[k].origin();
                inOut[k] = outOut[k] = planesOut[k].origin();
            }
            // All planes share width, gap and step sign, so the step of the first one serves for
            // every plane of both sets.
            const int32_t ps = planesRef[0].step();
            const PrimSize size{c.width, c.height};
            if (toPixels) {
                const auto* t = N == 3 ? copyPlanesToPixels8uC3Table : copyPlanesToPixels8uC4Table;
                // Success is required for every case of the sweep, so negative steps must work
                // here in both directions.
                ASSERT_EQ(t[0](inRef, ps, packedRef.origin(), packedRef.step(), size), primNoErr);
                ASSERT_EQ(t[path](inOut, ps, packedOut.origin(), packedOut.step(), size), primNoErr);
            } else {
                const auto* t = N == 3 ? copyPixelsToPlanes8uC3Table : copyPixelsToPlanes8uC4Table;
                ASSERT_EQ(t[0](packedRef.origin(), packedRef.step(), outRef, ps, size), primNoErr);
                ASSERT_EQ(t[path](packedOut.origin(), packedOut.step(), outOut, ps, size), primNoErr);
            }
            ASSERT_TRUE(packedOut.sameAllAs(packedRef)) << vqtest::pathName(path) << " " << c.describe();
            // Comparing the two images would not reveal an overrun that both kernels make alike,
            // so the reference's guards are checked by themselves.
            ASSERT_TRUE(packedRef.guardsIntact());
            // In the direction to pixels the planes are inputs, and this check shows that they
            // were not modified.
            for (int k = 0; k < N; ++k) {
                ASSERT_TRUE(planesOut[k].sameAllAs(planesRef[k])) << vqtest::pathName(path) << " " << c.describe();
                ASSERT_TRUE(planesRef[k].guardsIntact());
            }
        }
}

TEST(PlanarPacked, EveryPathMatchesGeneric) {
    comparePlanar<3>(61, 70, true);
    comparePlanar<4>(62, 70, true);
    comparePlanar<3>(63, 70, false);
    comparePlanar<4>(64, 70, false);
}

// ---- 16-bit to 8-bit scaling ---------------------------------------------

TEST(Scale16uTo8u, AllInputsBothModes) {
    // Every possible 16-bit value once, so the comparison with the formulas below is exhaustive.
    std::vector<uint16_t> src(65536);
    for (int s = 0; s < 65536; ++s)
        src[s] = static_cast<uint16_t>(s);
    for (int path : vqtest::allPaths())
        for (int32_t mode : {0, 1, 2, 3}) {
            // The fill marks bytes that were not written, which matters for the last byte of each
            // row in the three-channel run.
            std::vector<uint8_t> dst(65536, 0xCC);
            // One row of 65536 samples, and the same as 256 rows of 256.
            ASSERT_EQ(scale16uTo8uC1Table[path](src.data(), 131072, dst.data(), 65536, {65536, 1}, mode), primNoErr);
            std::vector<uint8_t> rows(65536, 0xCC);
            // 256 / 3 is 85 pixels, or 255 samples, so each row leaves its last byte alone. The
            // steps still cover 256 samples: 512 bytes in the source, 256 in the destination.
            ASSERT_EQ(scale16uTo8uC3Table[path](src.data(), 512, rows.data(), 256, {256 / 3, 256}, mode),
                      primNoErr);
            for (int s = 0; s < 65536; ++s) {
                // 65535 / 255 is 257, so this is the exact quotient rounded to nearest. No ties
                // arise, because 257 is odd.
                const int accurate = (s + 128) / 257;
                // An approximation of the division by 257 with shifts only. For s = 385 it gives
                // (385 - 1 + 128) >> 8 = 2, where the exact form gives 513 / 257 = 1.
                const int fast = (s - (s >> 8) + 128) >> 8;
                // Any mode other than kScaleAccurate takes the fast formula, including the values
                // 0 and 3.
                const int want = mode == kScaleAccurate ? accurate : fast;
                ASSERT_EQ(dst[s], want) << vqtest::pathName(path) << " mode " << mode << " s " << s;
                // Sample s lies at column s % 256 of the 256-byte rows. Column 255 is outside the
                // 85 pixels and must still hold the fill.
                if (s % 256 < 255)
                    ASSERT_EQ(rows[s], want) << vqtest::pathName(path) << " mode " << mode << " s " << s;
                else
                    ASSERT_EQ(rows[s], 0xCC);
            }
        }
    // The documented differences between the modes.
    const uint16_t probe[5] = {128, 385, 0, 32768, 65535};
    uint8_t fast[5], accurate[5];
    ASSERT_EQ(scale16uTo8uC1(probe, 10, fast, 5, {5, 1}, 1), primNoErr);
    ASSERT_EQ(scale16uTo8uC1(probe, 10, accurate, 5, {5, 1}, kScaleAccurate), primNoErr);
    // 128 and 385 come out one higher in the fast mode; 0, 32768 and 65535 agree in both. For 128
    // the sums are 256 >> 8 = 1 and 256 / 257 = 0.
    const uint8_t wantFast[5] = {1, 2, 0, 128, 255}, wantAccurate[5] = {0, 1, 0, 128, 255};
    EXPECT_EQ(std::memcmp(fast, wantFast, 5), 0);
    EXPECT_EQ(std::memcmp(accurate, wantAccurate, 5), 0);
}

TEST(Scale16uTo8u, StatusesAndRoundingModeKept) {
    uint16_t s[4] = {};
    uint8_t d[4] = {};
    for (int path : vqtest::allPaths())
        for (const Scale16uTo8uFn f : {scale16uTo8uC1Table[path], scale16uTo8uC3Table[path]}) {
            // Toward zero: the accurate mode must give it back on every return.
            const uint32_t saved = setSseRoundingMode(0x6000);
            EXPECT_EQ(f(nullptr, 2, d, 1, {0, 1}, 2), primErrNullPtr);
            EXPECT_EQ(f(s, 2, nullptr, 1, {1, 1}, 2), primErrNullPtr);
            // The zero source step is a second error in this call; the size has to be reported
            // first.
            EXPECT_EQ(f(s, 0, d, 1, {0, 1}, 2), primErrSize);
            EXPECT_EQ(f(s, 2, d, 1, {1, 0}, 2), primErrSize);
            EXPECT_EQ(f(s, 0, d, 1, {1, 1}, 2), primErrStep);
            EXPECT_EQ(f(s, 2, d, 0, {1, 1}, 2), primErrStep);
            // Both rounding bits are still set, so the refused calls left the caller's mode alone.
            EXPECT_EQ(vq::platform::readMxcsr() & 0x6000u, 0x6000u);
            EXPECT_EQ(f(s, 8, d, 4, {1, 1}, 2), primNoErr);
            EXPECT_EQ(vq::platform::readMxcsr() & 0x6000u, 0x6000u) << vqtest::pathName(path);
            // Reached even when a check above fails, since EXPECT does not leave the function.
            // Otherwise later tests would run with rounding toward zero.
            restoreSseControl(saved);
        }
}

TEST(Scale16uTo8u, EveryPathMatchesGeneric) {
    for (int32_t mode : {1, 2})
        for (int ch : {1, 3}) {
            const Scale16uTo8uFn* t = ch == 1 ? scale16uTo8uC1Table : scale16uTo8uC3Table;
            // Pixel sizes are in bytes: two per source sample and one per destination sample,
            // times the channels.
            vqtest::expectPathsMatchSrcDst(
                2 * ch, ch,
                [&](int path, GuardedImage& s, GuardedImage& d, const SweepCase& c) {
                    // Negative steps are refused (-14) by every path alike.
                    return t[path](s.as<uint16_t>(), s.step(), d.origin(), d.step(), {c.width, c.height}, mode);
                },
                70 + mode * 2 + ch);
        }
}

// ---- integer depth conversions --------------------------------------------

TEST(ConvertDepth, SaturationAndWidening) {
    // The values sit on both sides of each clamping limit, with the two extremes of the type:
    // below 0 gives 0, above 255 gives 255.
    const int32_t src[8] = {-1, 0, 254, 255, 256, INT32_MAX, INT32_MIN, 128};
    const uint8_t want[8] = {0, 0, 254, 255, 255, 255, 0, 128};
    for (int path : vqtest::allPaths()) {
        uint8_t d[8] = {};
        ASSERT_EQ(convert32sTo8uC1Table[path](src, 32, d, 8, {8, 1}), primNoErr);
        EXPECT_EQ(std::memcmp(d, want, 8), 0);
        // Samples with the top bit set show that widening fills with zeros: 255 must not become
        // -1.
        const uint8_t b[2] = {255, 128};
        int32_t w[2] = {};
        ASSERT_EQ(convert8uTo32sC1Table[path](b, 2, w, 8, {2, 1}), primNoErr);
        EXPECT_EQ(w[0], 255);
        EXPECT_EQ(w[1], 128);
        for (int k = 0; k < 2; ++k) {
            // Untyped pointers let both conversions run through the same status checks. The
            // buffers need not match the types, because every call below is refused.
            const auto run = [&](const void* s, int32_t ss, void* dd, int32_t ds, PrimSize z) {
                return k == 0 ? convert32sTo8uC1Table[path](static_cast<const int32_t*>(s), ss,
                                                            static_cast<uint8_t*>(dd), ds, z)
                              : convert8uTo32sC1Table[path](static_cast<const uint8_t*>(s), ss,
                                                            static_cast<int32_t*>(dd), ds, z);
            };
            EXPECT_EQ(run(nullptr, 4, w, 4, {0, 1}), primErrNullPtr);
            // Width and source step are both zero, and the size error wins; the next call has a
            // valid size and so gets the step error.
            EXPECT_EQ(run(src, 0, w, 4, {0, 1}), primErrSize);
            EXPECT_EQ(run(src, 0, w, 4, {1, 1}), primErrStep);
            EXPECT_EQ(run(src, 4, w, -4, {1, 1}), primErrStep);
        }
    }
}

TEST(ConvertDepth, EveryPathMatchesGeneric) {
    vqtest::expectPathsMatchSrcDst(
        4, 1,
        [](int path, GuardedImage& s, GuardedImage& d, const SweepCase& c) {
            // Spread the random bytes over the interesting range of values.
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    int32_t v;
                    // The image is a byte buffer, so the value is copied out and back instead of
                    // being accessed through a cast pointer.
                    std::memcpy(&v, s.row(y) + 4 * x, 4);
                    // Every third column keeps its full random value; the others fall between -299
                    // and 299, around both clamping limits. Doing this again changes nothing, as
                    // (v % 300) % 300 equals v % 300, so a source that is passed in twice stays
                    // the same.
                    v = (x % 3 == 0) ? v : v % 300;
                    std::memcpy(s.row(y) + 4 * x, &v, 4);
                }
            return convert32sTo8uC1Table[path](s.as<int32_t>(), s.step(), d.origin(), d.step(), {c.width, c.height});
        },
        81);
    vqtest::expectPathsMatchSrcDst(
        1, 4,
        [](int path, GuardedImage& s, GuardedImage& d, const SweepCase& c) {
            return convert8uTo32sC1Table[path](s.origin(), s.step(), d.as<int32_t>(), d.step(), {c.width, c.height});
        },
        82);
}

TEST(ConvertDepth, ScaledTo16uTable) {
    struct Case {
        // The result is v divided by 2 to the power of factor, so a negative factor multiplies. It
        // is then clamped to 0 through 65535.
        int32_t v, factor;
        int32_t want[3];  // rounding modes 0, 1, 2
    };
    // Mode 0 cuts toward zero, mode 1 rounds ties to even, mode 2 rounds ties up. So 5 / 2 = 2.5
    // gives 2, 2, 3 and 7 / 2 = 3.5 gives 3, 4, 4. INT32_MAX with factor 31 is just below 1 and
    // gives 0, 1, 1; with 32 it is just below one half and gives 0 in all modes. Upward, 1 with
    // factor -15 is 32768, and with -16 it is 65536 and is clamped.
    const Case cases[] = {
        {-7, 0, {0, 0, 0}},           {65535, 0, {65535, 65535, 65535}}, {70000, 0, {65535, 65535, 65535}},
        {5, 1, {2, 2, 3}},            {7, 1, {3, 4, 4}},                 {6, 1, {3, 3, 3}},
        {10, 2, {2, 2, 3}},           {14, 2, {3, 4, 4}},                {INT32_MAX, 16, {32767, 32768, 32768}},
        {INT32_MAX, 31, {0, 1, 1}},   {INT32_MAX, 32, {0, 0, 0}},        {INT32_MAX, 33, {0, 0, 0}},
        {1 << 30, 32, {0, 0, 0}},     {32767, -1, {65534, 65534, 65534}}, {32768, -1, {65535, 65535, 65535}},
        {3, -14, {49152, 49152, 49152}}, {4, -14, {65535, 65535, 65535}}, {1, -15, {32768, 32768, 32768}},
        {2, -15, {65535, 65535, 65535}}, {1, -16, {65535, 65535, 65535}}, {1, -40, {65535, 65535, 65535}},
        {0, -3, {0, 0, 0}},           {-5, -16, {0, 0, 0}},              {INT32_MIN, 5, {0, 0, 0}},
        {1, INT32_MIN, {65535, 65535, 65535}}, {65535, 34, {0, 0, 0}},
    };
    for (int path : vqtest::allPaths())
        for (const Case& c : cases)
            for (int mode = 0; mode < 3; ++mode) {
                // A nonzero start value, so that the many expected zeros prove a write.
                uint16_t d = 0xAAAA;
                ASSERT_EQ(convert32sTo16uC1ScaledTable[path](&c.v, 4, &d, 2, {1, 1}, mode, c.factor), primNoErr);
                EXPECT_EQ(d, c.want[mode]) << c.v << " factor " << c.factor << " mode " << mode;
            }
    // Above 33 the source is not read, but must still be given.
    uint16_t d[2] = {7, 7};
    const int32_t unused = 0;
    EXPECT_EQ(convert32sTo16uC1Scaled(nullptr, 4, d, 4, {1, 1}, 0, 40), primErrNullPtr);
    EXPECT_EQ(convert32sTo16uC1Scaled(&unused, 0, d, 0, {0, 1}, 0, 40), primErrSize);
    // With this factor a source step of 0 and the mode 9 are both accepted. The region is one
    // sample wide and two rows high, so the step of 2 bytes reaches d[1].
    EXPECT_EQ(convert32sTo16uC1Scaled(&unused, 0, d, 2, {1, 2}, 9, 40), primNoErr);
    // Both sevens must have been replaced by zero.
    EXPECT_EQ(d[0] | d[1], 0);
}

// ---- streaming ------------------------------------------------------------

// Outputs above the streaming thresholds, with a 512 KiB cache presented:
// the streaming branches must give the generic bytes, gaps untouched.
TEST(FormatStreaming, LargeRegionsMatchGeneric) {
    vqtest::FakeCacheCpu cpu(0x43);
    std::mt19937 rng(12);
    for (int gap : {0, 5}) {
        // Planes to pixels, 3 and 4 channels; pixels to planes.
        const int w = 1024, h = 400;
        std::vector<GuardedImage> planes;
        for (int c = 0; c < 4; ++c) {
            // The planes start at offsets 0, 3, 6 and 9, so a streaming kernel cannot rely on
            // aligned sources.
            planes.emplace_back(w, h, c * 3, gap);
            planes.back().fillRandom(rng);
        }
        const uint8_t* in[4] = {planes[0].origin(), planes[1].origin(), planes[2].origin(), planes[3].origin()};
        for (int n : {3, 4}) {
            const auto* t = n == 3 ? copyPlanesToPixels8uC3Table : copyPlanesToPixels8uC4Table;
            // The output starts at the odd offset 1 and its gap is a whole number of pixels. It
            // takes 1,228,800 bytes of pixels for three channels and 1,638,400 for four.
            GuardedImage ref(w * n, h, 1, n * gap);
            ASSERT_EQ(t[0](in, planes[0].step(), ref.origin(), ref.step(), {w, h}), primNoErr);
            for (int path : vqtest::supportedPaths()) {
                GuardedImage out(w * n, h, 1, n * gap);
                ASSERT_EQ(t[path](in, planes[0].step(), out.origin(), out.step(), {w, h}), primNoErr);
                // The comparison covers the gaps too, so a streamed block that runs past a row's
                // end is noticed.
                ASSERT_TRUE(out.sameAllAs(ref)) << vqtest::pathName(path) << " C" << n << " gap " << gap;
            }
        }
        // 16-bit to 8-bit, fast mode, above every path's sample limit.
        for (int ch : {1, 3}) {
            // Both shapes hold 1500 samples per row and 1,500,000 in all.
            const int sw = ch == 1 ? 1500 : 500, sh = 1000;
            // The offset of 2 and the doubled gap keep every row on a 16-bit boundary, as the
            // typed pointer needs.
            GuardedImage src(sw * ch * 2, sh, 2, 2 * gap);
            src.fillRandom(rng);
            const auto* t = ch == 1 ? scale16uTo8uC1Table : scale16uTo8uC3Table;
            GuardedImage ref(sw * ch, sh, 3, gap);
            ASSERT_EQ(t[0](src.as<uint16_t>(), src.step(), ref.origin(), ref.step(), {sw, sh}, 1), primNoErr);
            for (int path : vqtest::supportedPaths()) {
                GuardedImage out(sw * ch, sh, 3, gap);
                ASSERT_EQ(t[path](src.as<uint16_t>(), src.step(), out.origin(), out.step(), {sw, sh}, 1), primNoErr);
                ASSERT_TRUE(out.sameAllAs(ref)) << vqtest::pathName(path) << " C" << ch << " gap " << gap;
            }
        }
        // 8-bit to 32-bit.
        GuardedImage src(1000, 300, 7, gap);
        src.fillRandom(rng);
        // Four bytes per sample, with offset and gap in multiples of 4, so that each int32_t is
        // aligned. The output is 1,200,000 bytes.
        GuardedImage ref(4000, 300, 4, 4 * gap);
        ASSERT_EQ(convert8uTo32sC1Table[0](src.origin(), src.step(), ref.as<int32_t>(), ref.step(), {1000, 300}),
                  primNoErr);
        for (int path : vqtest::supportedPaths()) {
            GuardedImage out(4000, 300, 4, 4 * gap);
            ASSERT_EQ(convert8uTo32sC1Table[path](src.origin(), src.step(), out.as<int32_t>(), out.step(), {1000, 300}),
                      primNoErr);
            ASSERT_TRUE(out.sameAllAs(ref)) << vqtest::pathName(path) << " gap " << gap;
        }
    }
}

} // namespace
