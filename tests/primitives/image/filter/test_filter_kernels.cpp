// The filter kernel sets of the processor paths: the convolution kernels
// against the direct sum for every tap count from 3 to 13 and widths 0 to
// 20, in store and accumulate mode; the divide kernels' rounding, saturation
// of sums at the 32-bit limits and the kept fourth byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "primitives/image/filter/filter_kernels.h"
#include "support/path_harness.h"

namespace {

// The packed table of taps T(0..n-1): entry i holds (T(2i), T(2i+1)) four
// times; 16-byte aligned through the vector's own alignment of int32 x 4.
struct alignas(16) Entry {
    // Consecutive entries sit back to back at 16 bytes each, so the address of the first entry's
    // lanes is enough to hand the whole table to a kernel.
    int32_t lane[4];
};
// An odd number of taps is completed with a zero high half, which adds nothing to a sum. Taps {1,
// -2, 3} give two entries, with lanes 0xFFFE0001 and 0x00000003.
std::vector<Entry> packTaps(const std::vector<int32_t>& t) {
    std::vector<Entry> table((t.size() + 1) / 2);
    for (size_t i = 0; i < table.size(); ++i) {
        // The cast through 16 bits drops the sign extension. Without it a negative even tap would
        // fill the upper half with ones and the OR below would destroy its partner.
        const uint32_t a = static_cast<uint16_t>(t[2 * i]);
        const uint32_t b = 2 * i + 1 < t.size() ? static_cast<uint16_t>(t[2 * i + 1]) : 0;
        for (int& l : table[i].lane)
            l = static_cast<int32_t>(a | (b << 16));
    }
    return table;
}

TEST(ImageFilterKernels, ConvolutionAgainstTheDirectSum) {
    std::mt19937 rng(5);
    for (int path : vqtest::supportedPaths()) {
        // The set is dereferenced unchecked, so supportedPaths() must not yield path 0, for which
        // filterKernelSet returns null.
        const FilterKernelSet& k = *filterKernelSet(path);
        for (int layout = 0; layout < 4; ++layout) {  // 8u C1, C3, C4, 16s
            const int channels = layout == 1 ? 3 : (layout == 2 ? 4 : 1);
            // Tap t reads d * t samples ahead, the same channel t pixels later, so the step
            // between taps equals the channel count.
            const int d = channels;
            for (int n = 3; n <= 13; ++n)
                for (int width = 0; width <= 20; ++width) {
                    std::vector<int32_t> taps(n);
                    // The range is exactly -32768 to 32767, so each tap fits its 16-bit half in
                    // packTaps.
                    for (int32_t& t : taps)
                        t = static_cast<int32_t>(rng() % 65536) - 32768;
                    const std::vector<Entry> table = packTaps(taps);
                    // The last pixel still reads n - 1 pixels past itself. Width 2 with three
                    // channels and 3 taps gives 6 sums but needs 12 samples.
                    const int values = width * channels, samples = values + d * (n - 1);
                    std::vector<uint8_t> s8(samples);
                    std::vector<int16_t> s16(samples);
                    for (int i = 0; i < samples; ++i) {
                        s8[i] = static_cast<uint8_t>(rng());
                        // About a third of the 16-bit samples sit at the negative limit, which
                        // helps push sums past 32 bits.
                        s16[i] = static_cast<int16_t>(rng() % 3 == 0 ? -32768 : rng());
                    }
                    // The fill serves twice: the four extra sums reveal writes past the row, and
                    // the junk in the others shows whether store mode really overwrites.
                    std::vector<int32_t> sums(values + 4, 0x5A5A5A5A);
                    // The first pass stores and the second adds the same sums on top, so one
                    // comparison against the doubled sum covers both modes.
                    for (int acc = 0; acc < 2; ++acc) {
                        const int32_t* tp = table.empty() ? nullptr : table[0].lane;
                        if (layout == 0)
                            k.convolveRow8uTo32s(s8.data(), sums.data(), width, tp, n, acc);
                        else if (layout == 1)
                            k.convolveRow8uTo32sC3(s8.data(), sums.data(), width, tp, n, acc);
                        else if (layout == 2)
                            k.convolveRow8uTo32sC4(s8.data(), sums.data(), width, tp, n, acc);
                        else
                            k.convolveRow16sTo32s(s16.data(), sums.data(), width, tp, n, acc);
                    }
                    for (int j = 0; j < values; ++j) {
                        int64_t s = 0;
                        for (int t = 0; t < n; ++t)
                            s += int64_t(taps[t]) * (layout == 3 ? s16[j + d * t] : s8[j + d * t]);
                        // The kernels' sums wrap modulo 2^32, so only the low 32 bits of the exact
                        // 64-bit sum count. Doubling is done unsigned because signed overflow is
                        // undefined: 0x60000000 becomes 0xC0000000, a negative sum.
                        const int32_t once = static_cast<int32_t>(static_cast<uint32_t>(s));
                        const int32_t twice = static_cast<int32_t>(static_cast<uint32_t>(once) * 2u);
                        ASSERT_EQ(sums[j], twice) << "layout " << layout << " taps " << n << " width " << width
                                                  << " on " << vqtest::pathName(path);
                    }
                    // At width 0 the loop above checks nothing, and this one proves that the call
                    // wrote none of these four sums.
                    for (int j = values; j < values + 4; ++j)
                        ASSERT_EQ(sums[j], 0x5A5A5A5A);
                }
        }
    }
}

TEST(ImageFilterKernels, DivideRoundingAndSaturation) {
    for (int path : vqtest::supportedPaths()) {
        const FilterKernelSet& k = *filterKernelSet(path);
        // The results are widened to int so that they compare with plain lists and print as
        // numbers on failure.
        auto to16 = [&](std::vector<int32_t> sums, float scale, int32_t shift) {
            std::vector<int16_t> out(sums.size());
            k.divideRow32sTo16s(sums.data(), static_cast<int32_t>(sums.size()), out.data(), scale, shift);
            return std::vector<int>(out.begin(), out.end());
        };
        auto to8 = [&](std::vector<int32_t> sums, float scale, int32_t shift) {
            std::vector<uint8_t> out(sums.size());
            k.divideRow32sTo8u(sums.data(), static_cast<int32_t>(sums.size()), out.data(), scale, shift);
            return std::vector<int>(out.begin(), out.end());
        };
        // Ties go to the even neighbour on the shift route: 0.5 gives 0, 1.5 gives 2 and -1.5
        // gives -2.
        EXPECT_EQ(to16({1, 3, -1, -3}, 1.0f, 1), (std::vector<int>{0, 2, 0, -2}));
        EXPECT_EQ(to16({2, 6, 10, -6}, 1.0f, 2), (std::vector<int>{0, 2, 2, -2}));
        // The scale route must round alike: 2.5 gives 2 and -2.5 gives -2.
        EXPECT_EQ(to16({1, 3, 5, -5}, 0.5f, 0), (std::vector<int>{0, 2, 2, -2}));
        // Sums at the limits saturate, on both routes and for long rows too.
        const std::vector<int32_t> big{INT32_MAX, INT32_MAX - 63, INT32_MIN, INT32_MIN + 64,
                                       INT32_MAX, INT32_MAX, INT32_MIN, 70000, -70000};
        // As a float, INT32_MAX becomes 2^31, and so does INT32_MAX - 63, a tie between 2^31 - 128
        // and 2^31. That no longer fits int32, so a kernel must clamp before or while converting
        // back.
        EXPECT_EQ(to16(big, 1.0f, 0),
                  (std::vector<int>{32767, 32767, -32768, -32768, 32767, 32767, -32768, 32767, -32768}));
        // A rounding term added to INT32_MAX in 32 bits would wrap to a negative sum. 70000 halves
        // to 35000, still above 32767.
        EXPECT_EQ(to16(big, 1.0f, 1),
                  (std::vector<int>{32767, 32767, -32768, -32768, 32767, 32767, -32768, 32767, -32768}));
        EXPECT_EQ(to16({INT32_MAX, INT32_MIN, 5}, 1.0f, 31), (std::vector<int>{1, -1, 0}));
        // INT32_MIN over 2^32 is exactly -0.5, a tie that goes to 0, while INT32_MAX lands just
        // below 0.5.
        EXPECT_EQ(to16({INT32_MAX, INT32_MIN, 5}, 1.0f, 32), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(to8(big, 1.0f, 0), (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 255, 0}));
        EXPECT_EQ(to8(big, 1.0f, 4), (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 255, 0}));
        // Negating INT32_MIN gives 2^31, which must clamp to 255 and not wrap back to a negative
        // number.
        EXPECT_EQ(to8(big, -1.0f, 0), (std::vector<int>{0, 0, 255, 255, 0, 0, 255, 0, 255}));
        // Four channels: the fourth byte stays; a count of 6 converts one pixel.
        const int32_t sums[8] = {10, 300, -5, 77, 1, 2, 3, 4};
        uint8_t px[8] = {9, 9, 9, 42, 9, 9, 9, 43};
        // The count is in sums, not pixels, and the two left over after the first pixel are
        // ignored. 300 clamps to 255, -5 to 0, and the sum 77 never reaches the byte 42.
        k.divideRow32sTo8uAC4(sums, 6, px, 1.0f, 0);
        EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{10, 255, 0, 42, 9, 9, 9, 43}));
        // Both pixels convert now: -2.5 clamps to 0, and 0.5, 1 and 1.5 round to 0, 1 and 2.
        k.divideRow32sTo8uAC4(sums, 8, px, 0.5f, 0);
        EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{5, 150, 0, 42, 0, 1, 2, 43}));
        k.divideRow32sTo8uAC4(sums, 8, px, 1.0f, 1);
        EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{5, 150, 0, 42, 0, 1, 2, 43}));
    }
    EXPECT_EQ(filterKernelSet(0), nullptr);
    EXPECT_EQ(filterKernelSet(-1), nullptr);
    EXPECT_EQ(filterKernelSet(6), nullptr); // one past the last path
}

} // namespace
