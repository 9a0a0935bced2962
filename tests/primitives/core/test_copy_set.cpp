// Copy and set primitives: argument order of the statuses, the bytes they
// write and leave alone, and every path against the generic one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "path_compare.h"
#include "primitives/core/copy.h"
#include "primitives/core/set.h"

namespace {

using vqtest::GuardedImage;
using vqtest::SweepCase;

// `bpp` is the bytes of a whole pixel, all channels together: 6 for 16uC3. The tests use it both
// to size images and to know how many bytes one pixel must change.
struct CopyCase {
    const char* name;
    const CopyRoiFn* table;
    int bpp;
};
const CopyCase kCopies[] = {
    {"8uC1", copyRoi8uC1Table, 1},   {"8uC3", copyRoi8uC3Table, 3},   {"8uC4", copyRoi8uC4Table, 4},
    {"16uC1", copyRoi16uC1Table, 2}, {"16uC3", copyRoi16uC3Table, 6}, {"16sC1", copyRoi16sC1Table, 2},
    {"32sC1", copyRoi32sC1Table, 4},
};

// A null pointer is reported before an empty size, as the first two calls combine both errors.
// Zero and negative extents get the same size status.
TEST(CopyRoi, StatusesInOrderAndNothingWritten) {
    uint8_t src[16] = {1, 2, 3}, dst[16] = {};
    for (const CopyCase& c : kCopies)
        for (int path : vqtest::allPaths()) {
            const CopyRoiFn f = c.table[path];
            EXPECT_EQ(f(nullptr, 4, dst, 4, {0, 1}), primErrNullPtr) << c.name;
            EXPECT_EQ(f(src, 4, nullptr, 4, {0, 0}), primErrNullPtr) << c.name;
            EXPECT_EQ(f(src, 4, dst, 4, {0, 1}), primErrSize) << c.name;
            EXPECT_EQ(f(src, 4, dst, 4, {1, -1}), primErrSize) << c.name;
            // Steps are not tested: a zero step copies the one row again.
            EXPECT_EQ(f(src, 0, dst, 0, {1, 2}), primNoErr) << c.name;
            // With steps of 0 both rows lie at the same address, so exactly one pixel has changed
            // and the other bytes of `dst` are still 0.
            EXPECT_EQ(std::memcmp(src, dst, c.bpp), 0) << c.name;
            for (int i = c.bpp; i < 16; ++i)
                EXPECT_EQ(dst[i], 0) << c.name;
            // Clears the copied pixel, which would otherwise let the next path pass without
            // writing anything.
            std::memset(dst, 0, sizeof dst);
        }
}

TEST(CopyRoi, NegativeStepsAndGapsAndSelfCopy) {
    // Source rows upwards in memory, destination with gaps: the copy follows
    // the rows, the gaps keep their guard pattern.
    for (int path : vqtest::allPaths()) {
        // Rows of 9 bytes are three RGB pixels. Only the source runs upwards, so the two steps
        // have opposite signs.
        GuardedImage src(9, 4, 3, 0, true), dst(9, 4, 5, 7, false);
        std::mt19937 rng(path);
        src.fillRandom(rng);
        ASSERT_EQ(copyRoi8uC3Table[path](src.origin(), src.step(), dst.origin(), dst.step(), {3, 4}), primNoErr);
        EXPECT_EQ(dst.pixels(), src.pixels());
        EXPECT_TRUE(dst.guardsIntact());
        // Now source and destination are the same rows, with the negative step on both sides; the
        // pixels must come through unchanged.
        const auto before = src.pixels();
        ASSERT_EQ(copyRoi8uC3Table[path](src.origin(), src.step(), src.origin(), src.step(), {3, 4}), primNoErr);
        EXPECT_EQ(src.pixels(), before);
    }
}

TEST(CopyRoi, OnePixelWideTallRegion) {
    // Row length 3 with larger steps: exactly 3 bytes per row, gaps intact.
    const int h = 100000;
    // The gaps are 2 and 5 bytes, so any store wider than the 3-byte row lands in a gap or in the
    // next row.
    GuardedImage src(3, h, 1, 2), dst(3, h, 6, 5);
    std::mt19937 rng(3);
    src.fillRandom(rng);
    for (int path : vqtest::allPaths()) {
        // One destination serves all the paths, so the pixels of the previous path have to go
        // before the next one is judged.
        dst.fill(0);
        ASSERT_EQ(copyRoi8uC3Table[path](src.origin(), src.step(), dst.origin(), dst.step(), {1, h}), primNoErr);
        ASSERT_EQ(dst.pixels(), src.pixels()) << vqtest::pathName(path);
        ASSERT_TRUE(dst.guardsIntact()) << vqtest::pathName(path);
    }
}

// The kinds differ only in their table and pixel size, so one callback covers them; it passes
// steps in bytes and sizes in pixels. Kinds of equal pixel size also share a seed.
TEST(CopyRoi, EveryPathMatchesGeneric) {
    for (const CopyCase& cc : kCopies)
        vqtest::expectPathsMatchSrcDst(
            cc.bpp, cc.bpp,
            [&](int path, GuardedImage& s, GuardedImage& d, const SweepCase& c) {
                return cc.table[path](s.origin(), s.step(), d.origin(), d.step(), {c.width, c.height});
            },
            11 + cc.bpp);
}

// These calls go through the public functions instead of the tables. Signed and unsigned entries
// must move the same bits: -1 arrives as 0xFFFF in the unsigned array.
TEST(CopyRoi, TypedEntriesShareTheByteCopy) {
    const int16_t s16[3] = {-1, 2, -3};
    int16_t d16[3] = {};
    uint16_t du[3] = {};
    ASSERT_EQ(copyRoi16sC1(s16, 6, d16, 6, {3, 1}), primNoErr);
    ASSERT_EQ(copyRoi16uC1(reinterpret_cast<const uint16_t*>(s16), 6, du, 6, {3, 1}), primNoErr);
    EXPECT_EQ(std::memcmp(d16, du, 6), 0);
    EXPECT_EQ(std::memcmp(d16, s16, 6), 0);
    const int32_t s32[2] = {-7, 1 << 30};
    int32_t d32[2] = {};
    uint8_t d8[8] = {};
    ASSERT_EQ(copyRoi32sC1(s32, 8, d32, 8, {2, 1}), primNoErr);
    ASSERT_EQ(copyRoi8uC4(reinterpret_cast<const uint8_t*>(s32), 8, d8, 8, {2, 1}), primNoErr);
    EXPECT_EQ(std::memcmp(d32, s32, 8), 0);
    EXPECT_EQ(std::memcmp(d8, s32, 8), 0);
}

// The colour pointer of the three-channel set is tested for null just like the destination. Nulls
// again come before sizes, even with an extent of -1.
TEST(SetRoi, StatusesInOrder) {
    uint8_t buf[64] = {};
    const uint8_t rgb[3] = {1, 2, 3};
    for (int path : vqtest::allPaths()) {
        EXPECT_EQ(setRoi8uC1Table[path](1, nullptr, 4, {0, 0}), primErrNullPtr);
        EXPECT_EQ(setRoi8uC1Table[path](1, buf, 4, {0, 1}), primErrSize);
        EXPECT_EQ(setRoi8uC3Table[path](nullptr, buf, 4, {1, 1}), primErrNullPtr);
        EXPECT_EQ(setRoi8uC3Table[path](rgb, nullptr, 4, {1, 1}), primErrNullPtr);
        EXPECT_EQ(setRoi8uC3Table[path](rgb, buf, 4, {0, 1}), primErrSize);
        EXPECT_EQ(setRoi16uC1Table[path](1, nullptr, 4, {1, 1}), primErrNullPtr);
        EXPECT_EQ(setRoi16uC1Table[path](1, reinterpret_cast<uint16_t*>(buf), 4, {1, 0}), primErrSize);
        EXPECT_EQ(setRoi32sC1Table[path](1, nullptr, 4, {-1, 1}), primErrNullPtr);
        EXPECT_EQ(setRoi32sC1Table[path](1, reinterpret_cast<int32_t*>(buf), 4, {-1, 1}), primErrSize);
        EXPECT_EQ(setChannel8uC4Table[path](1, buf, 4, {1, -3}), primErrSize);
        EXPECT_EQ(setChannel16uC3Table[path](1, nullptr, 4, {1, -3}), primErrNullPtr);
        // The values passed above are all nonzero, so a write by any of the refused calls would
        // show in the zeroed buffer.
        for (uint8_t b : buf)
            ASSERT_EQ(b, 0);
    }
}

TEST(SetRoi, ValuesAndChannels) {
    for (int path : vqtest::allPaths()) {
        alignas(16) uint16_t w[12];
        std::memset(w, 0, sizeof w);
        // The step of 8 bytes is four words and the width three, so the fourth word of each row is
        // gap and stays 0.
        ASSERT_EQ(setRoi16uC1Table[path](0xFFFF, w, 8, {3, 3}), primNoErr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(w[y * 4 + x], x < 3 ? 0xFFFF : 0);
        alignas(16) int32_t d[6] = {};
        // Three integers a step and two a row: d[2] and d[5] are gap.
        ASSERT_EQ(setRoi32sC1Table[path](-1, d, 12, {2, 2}), primNoErr);
        EXPECT_EQ(d[0], -1);
        EXPECT_EQ(d[1], -1);
        EXPECT_EQ(d[2], 0);
        EXPECT_EQ(d[3], -1);

        // Four-channel pixels: the destination picks the channel.
        uint8_t px[2 * 12];
        for (int i = 0; i < 24; ++i)
            px[i] = static_cast<uint8_t>(i);
        // Starting at px + 3 selects the fourth channel, bytes 3, 7, 11 and so on. The last one is
        // byte 23, the end of the array, so the kernel may not store a whole pixel from its
        // destination pointer.
        ASSERT_EQ(setChannel8uC4Table[path](200, px + 3, 12, {3, 2}), primNoErr);
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(px[i], (i % 12) < 12 && i % 4 == 3 ? 200 : i) << i;
        uint16_t c3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Here the pointer is the start of the array, which selects the first of the three
        // channels: elements 0, 3 and 6.
        ASSERT_EQ(setChannel16uC3Table[path](0xABCD, c3, 18, {3, 1}), primNoErr);
        const uint16_t want[9] = {0xABCD, 2, 3, 0xABCD, 5, 6, 0xABCD, 8, 9};
        EXPECT_EQ(std::memcmp(c3, want, sizeof want), 0);

        // The public entries, with this path chosen, give the same values.
        vqtest::ScopedPath chosen(path);
        // Fresh arrays, so the values can only come from the public entries and not from the table
        // calls above.
        alignas(16) int32_t e[6] = {};
        ASSERT_EQ(setRoi32sC1(-1, e, 12, {2, 2}), primNoErr);
        EXPECT_EQ(std::vector<int32_t>(e, e + 6), (std::vector<int32_t>{-1, -1, 0, -1, -1, 0}));
        uint8_t px4[2 * 12];
        for (int i = 0; i < 24; ++i)
            px4[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(setChannel8uC4(200, px4 + 3, 12, {3, 2}), primNoErr);
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(px4[i], i % 4 == 3 ? 200 : i) << "entry on " << vqtest::pathName(path) << " " << i;
        uint16_t e3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_EQ(setChannel16uC3(0xABCD, e3, 18, {3, 1}), primNoErr);
        EXPECT_EQ(std::memcmp(e3, want, sizeof want), 0) << "entry on " << vqtest::pathName(path);
    }
}

TEST(SetRoi, ThreeByteColourAtEveryAlignment) {
    const uint8_t rgb[3] = {10, 20, 30};
    for (int path : vqtest::allPaths())
        for (int align = 0; align < 16; ++align) {
            // Rows of 21 bytes with a gap of 5 start 26 bytes apart, which is 10 modulo 16, so the
            // three rows of one image begin at different alignments and the colour has to restart
            // in each.
            GuardedImage img(21, 3, align, 5);
            ASSERT_EQ(setRoi8uC3Table[path](rgb, img.origin(), img.step(), {7, 3}), primNoErr);
            const auto px = img.pixels();
            // A row is seven whole pixels, 21 bytes, so i % 3 still names the right channel after
            // the rows are joined.
            for (size_t i = 0; i < px.size(); ++i)
                ASSERT_EQ(px[i], rgb[i % 3]) << vqtest::pathName(path) << " align " << align;
            ASSERT_TRUE(img.guardsIntact());
        }
}

TEST(SetRoi, EveryPathMatchesGeneric) {
    const uint8_t rgb[3] = {0x11, 0x22, 0x33};
    // `run` is a plain function pointer, which only a lambda without captures converts to; that is
    // why the colour is handed in as an argument.
    struct Case {
        int bpp;
        int32_t (*run)(int path, GuardedImage& img, const SweepCase& c, const uint8_t* rgb);
    };
    const Case cases[] = {
        {1, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t*) {
             return setRoi8uC1Table[p](0x5A, i.origin(), i.step(), {c.width, c.height});
         }},
        {3, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t* v) {
             return setRoi8uC3Table[p](v, i.origin(), i.step(), {c.width, c.height});
         }},
        {2, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t*) {
             return setRoi16uC1Table[p](0x1234, i.as<uint16_t>(), i.step(), {c.width, c.height});
         }},
        {4, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t*) {
             // Four different bytes, so a value written out of phase or in the wrong byte order
             // differs from the generic result.
             return setRoi32sC1Table[p](0x0A0B0C0D, i.as<int32_t>(), i.step(), {c.width, c.height});
         }},
        {4, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t*) {
             // An offset of 2 bytes selects the third 8-bit channel.
             return setChannel8uC4Table[p](0xEE, i.origin() + 2, i.step(), {c.width, c.height});
         }},
        {6, [](int p, GuardedImage& i, const SweepCase& c, const uint8_t*) {
             // The same 2 bytes are one 16-bit element here, so this sets the second channel.
             return setChannel16uC3Table[p](0xBEEF, reinterpret_cast<uint16_t*>(i.origin() + 2), i.step(),
                                            {c.width, c.height});
         }},
    };
    for (const Case& k : cases)
        vqtest::expectPathsMatchInPlace(
            k.bpp, [&](int path, GuardedImage& img, const SweepCase& c) { return k.run(path, img, c, rgb); },
            23 + k.bpp);
}

} // namespace
