// Block memory kernels of every path: exact bytes at every alignment, the
// pattern phase of the fills, and the streaming branches, reached by
// presenting a processor whose descriptors name a small cache.
#include <gtest/gtest.h>

#include <vector>

#include "block_forms.h"
#include "path_compare.h"
#include "primitives/core/block_kernels.h"
#include "primitives/core/copy.h"
#include "primitives/core/set.h"

namespace {

using vqtest::GuardedImage;

using FillFn = void (*)(const uint8_t*, void*, int32_t, int32_t);

// These aliases refer to tables indexed by path number. Path 0 has a kZero and a kCopy entry,
// kCopyNt is called from path 1 on, and a kRows entry can be null, so it has to be tested before a
// call.
const auto& kZero = vqtest::kZeroBytes;
const auto& kCopy = vqtest::kCopyBytes;
const auto& kCopyNt = vqtest::kCopyBytesNt;
const auto& kRows = vqtest::kCopyRows;
// One fill kernel family: `element` is the length in bytes of the repeating value, and `forms` is
// indexed by path. Slot 0 is null, so a loop over the forms must take supportedPaths(), whose
// paths start at 1, and not allPaths().
struct FillKind {
    int element;
    FillFn forms[6];
};
const FillKind kFills[] = {
    {1, {nullptr, prim::p1::fillBytesPattern16x1, prim::p2::fillBytesPattern16x1, prim::p3::fillBytesPattern16x1,
         prim::p4::fillBytesPattern16x1, prim::p5::fillBytesPattern16x1}},
    {2, {nullptr, prim::p1::fillBytesPattern16x2, prim::p2::fillBytesPattern16x2, prim::p3::fillBytesPattern16x2,
         prim::p4::fillBytesPattern16x2, prim::p5::fillBytesPattern16x2}},
    {3, {nullptr, prim::p1::fillBytesPattern48x3, prim::p2::fillBytesPattern48x3, prim::p3::fillBytesPattern48x3,
         prim::p4::fillBytesPattern48x3, prim::p5::fillBytesPattern48x3}},
    {4, {nullptr, prim::p1::fillBytesPattern16, prim::p2::fillBytesPattern16, prim::p3::fillBytesPattern16,
         prim::p4::fillBytesPattern16, prim::p5::fillBytesPattern16}},
};

// Mostly lengths just below, at and just above multiples of 16, where a kernel passes from single
// bytes to blocks or gets a rest; 4099 runs 3 bytes past a page.
const int kLengths[] = {1, 3, 8, 15, 16, 17, 31, 32, 33, 47, 48, 51, 63, 64, 65, 100, 127, 128, 129, 255, 1000, 4099};

// Runs each kernel between guard bytes, so a store before the block or past its end fails even
// when the block itself is right. Length and alignment vary independently, which gives every
// length a head and a tail of each size.
TEST(BlockKernels, ZeroAndCopyExactBytesAtEveryAlignment) {
    for (int path : vqtest::allPaths())
        for (int len : kLengths)
            for (int align = 0; align < 16; ++align) {
                // The block starts as 0x77, so a byte the kernel skips cannot pass for a cleared
                // one.
                GuardedImage z(len, 1, align);
                z.fill(0x77);
                ASSERT_EQ(kZero[path](z.origin(), len), z.origin());
                ASSERT_EQ(z.pixels(), std::vector<uint8_t>(len, 0)) << vqtest::pathName(path) << " " << len;
                ASSERT_TRUE(z.guardsIntact()) << vqtest::pathName(path) << " " << len << " align " << align;

                // 7 and 16 have no common factor, so as `align` runs over 0-15 the source offset
                // also takes each value once: 1 gives 7, 3 gives 21 % 16 = 5. The two offsets
                // agree only at 0 and 8; the other rounds copy between blocks that are aligned
                // differently.
                GuardedImage src(len, 1, (align * 7) % 16), dst(len, 1, align);
                src.setPixels(vqtest::randomBytes(len, len + align));
                ASSERT_EQ(kCopy[path](src.origin(), dst.origin(), len), dst.origin());
                ASSERT_EQ(dst.pixels(), src.pixels()) << vqtest::pathName(path) << " " << len;
                ASSERT_TRUE(dst.guardsIntact());
                // Onto itself: unchanged.
                kCopy[path](dst.origin(), dst.origin(), len);
                ASSERT_EQ(dst.pixels(), src.pixels());
                if (path == 0)
                    continue;
                for (int32_t nt : {0, 1}) {
                    GuardedImage out(len, 1, align);
                    kCopyNt[path](src.origin(), out.origin(), len, nt);
                    ASSERT_EQ(out.pixels(), src.pixels()) << vqtest::pathName(path) << " nt " << nt << " " << len;
                    ASSERT_TRUE(out.guardsIntact());
                }
            }
}

// Source and destination get their alignment, gap and row direction separately, so the steps can
// differ in size and in sign. The width goes in as bytes; this kernel knows nothing of pixels.
TEST(BlockKernels, CopyRowsFollowsStepsAndCollapses) {
    for (int path : vqtest::supportedPaths()) {
        if (!kRows[path])
            continue;
        for (const auto& c : vqtest::sweepCases(5 + path, 64, 200)) {
            GuardedImage src(c.width, c.height, c.srcAlign, c.srcGap, c.srcNegative);
            GuardedImage dst(c.width, c.height, c.dstAlign, c.dstGap, c.dstNegative);
            // Seeding with the width makes a failing case give the same bytes on the next run.
            std::mt19937 rng(c.width);
            src.fillRandom(rng);
            kRows[path](src.origin(), src.step(), dst.origin(), dst.step(), c.width, c.height);
            ASSERT_EQ(dst.pixels(), src.pixels()) << c.describe();
            ASSERT_TRUE(dst.guardsIntact()) << c.describe();
        }
    }
}

// The repeating value must start at the first byte of the destination, whatever its address. With
// a 3-byte element at alignment 5, the first 16-byte boundary lies at byte 11, which must hold
// value[11 % 3] = 0x33; a kernel that restarts its pattern at the boundary would put 0x11 there.
TEST(BlockKernels, FillsStayInPhaseAtEveryAlignment) {
    for (const FillKind& kind : kFills) {
        const int e = kind.element;
        uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
        // 64 bytes are enough for the 48-byte pattern of the 3-byte element, which is 16 whole
        // elements, as well as for the 16-byte ones.
        alignas(16) uint8_t pattern[64];
        for (int i = 0; i < 64; ++i)
            pattern[i] = value[i % e];
        for (int path : vqtest::supportedPaths())
            for (int elements : {1, 5, 6, 15, 16, 17, 21, 22, 40, 100, 333})
                for (int align = 0; align < 16; ++align)
                    for (int32_t nt : {0, 1}) {
                        // Counting in elements keeps the length a whole number of values. For
                        // 3-byte elements 5 and 6 give 15 and 18 bytes, and 21 and 22 give 63 and
                        // 66, so both 16 and 64 are straddled.
                        const int len = elements * e;
                        GuardedImage img(len, 1, align);
                        kind.forms[path](pattern, img.origin(), len, nt);
                        const auto px = img.pixels();
                        for (int i = 0; i < len; ++i)
                            ASSERT_EQ(px[i], value[i % e]) << vqtest::pathName(path) << " e " << e << " len " << len
                                                           << " align " << align;
                        ASSERT_TRUE(img.guardsIntact());
                    }
    }
}

// The wrappers report a null pointer before a bad length, and a refused call leaves the buffer as
// it was.
TEST(BlockKernels, WrapperStatuses) {
    using ZeroVecFn = int32_t (*)(uint8_t*, int32_t);
    using CopyVecFn = int32_t (*)(const int32_t*, int32_t*, int32_t);
    const ZeroVecFn zero[6] = VQ_PATH_FORMS(zeroVector8u);
    const CopyVecFn copy[6] = VQ_PATH_FORMS(copyVector32s);
    for (int path : vqtest::allPaths()) {
        uint8_t b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(zero[path](nullptr, 0), primErrNullPtr);
        EXPECT_EQ(zero[path](b, 0), primErrSize);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(zero[path](b, 5), primNoErr);
        // Five bytes are cleared, so b[4] is 0 and b[5] keeps its 1.
        EXPECT_EQ(b[4] + b[5], 1);
        const int32_t s[3] = {-1, 2, 3};
        int32_t d[3] = {};
        EXPECT_EQ(copy[path](s, nullptr, 3), primErrNullPtr);
        // Null and a negative length together: the null status has to win.
        EXPECT_EQ(copy[path](nullptr, d, -1), primErrNullPtr);
        EXPECT_EQ(copy[path](s, d, 0), primErrSize);
        EXPECT_EQ(copy[path](s, d, 3), primNoErr);
        // The length counts 32-bit elements, not bytes: all three arrive, and -1 + 2 + 3 = 4.
        EXPECT_EQ(d[0] + d[1] + d[2], 4);
    }
}

TEST(BlockKernels, LongBlockCacheLookup) {
    struct Case {
        const char* vendor;
        uint8_t descriptor;
        int32_t size;
    };
    const Case cases[] = {
        {"GenuineIntel", 0x43, 512 * 1024},       // smallest listed cache
        {"GenuineIntel", 0x3D, 0},                // 384 KiB: not worth streaming past
        {"GenuineIntel", 0x4E, 6 * 1024 * 1024},
        {"AuthenticAMD", 0x4E, 0},                // other vendors never stream
    };
    for (const Case& c : cases) {
        // The fake processor lasts for one round of the loop, so each case is looked up under its
        // own descriptor and vendor.
        vqtest::FakeCacheCpu cpu(c.descriptor, c.vendor);
        EXPECT_EQ(blockCacheSize(), c.size) << c.vendor << " " << int(c.descriptor);
    }
    // With a 512 KiB cache both lengths below are larger than the cache, so the second argument
    // alone decides, and it is an exclusive limit.
    vqtest::FakeCacheCpu cpu(0x43);
    EXPECT_FALSE(streamPastCache(0x100000, 0x100000));     // not above the threshold
    EXPECT_TRUE(streamPastCache(0x100001, 0x100000));
    vqtest::FakeCacheCpu other(0x43, "AuthenticAMD");       // cache size unknown: status 36
    // 16 MiB is far above the 1 MiB limit, so the refusal can only come from the vendor. `cpu` is
    // still alive here; the fake made last has to be the one in force.
    EXPECT_FALSE(streamPastCache(0x1000000, 0x100000));
}

// Long blocks with a 512 KiB cache: every kernel and primitive takes its
// streaming branch, and must still write exactly its bytes.
TEST(BlockKernels, StreamingBranchesWriteExactBytes) {
    vqtest::FakeCacheCpu cpu(0x43);
    // 0x180000 is 1.5 MiB, three times the presented cache.
    const int len = 0x180000 + 37;  // above every kernel's long-block length, odd tail
    // The 64 spare bytes leave room for the offset of 5 and for the guard byte behind the block.
    const auto src = vqtest::randomBytes(len + 64, 9);
    for (int path : vqtest::allPaths()) {
        for (int align : {0, 5}) {
            std::vector<uint8_t> dst(len + 64, 0xEE);
            kCopy[path](src.data() + align, dst.data() + align, len);
            ASSERT_TRUE(std::equal(dst.begin() + align, dst.begin() + align + len, src.begin() + align))
                << vqtest::pathName(path);
            ASSERT_EQ(dst[align + len], 0xEE);
            // At offset 0 there is no byte in front of the block to look at.
            if (align) {
                ASSERT_EQ(dst[align - 1], 0xEE);
            }
            // The same buffer is cleared straight after the copy, so the zeros have to replace
            // random bytes.
            kZero[path](dst.data() + align, len);
            // Samples keep the test short. 4093 is 13 modulo 16, an odd stride, so successive
            // samples move through every position within a 16-byte block; the last byte is checked
            // separately.
            for (int i = 0; i < len; i += 4093)
                ASSERT_EQ(dst[align + i], 0);
            ASSERT_EQ(dst[align + len - 1], 0);
            ASSERT_EQ(dst[align + len], 0xEE);
        }
        if (kRows[path]) {
            // 10-byte rows with steps of 16, 300000 rows: exactly 10 bytes a row.
            const int rows = 300000;
            // The rows hold 3000000 bytes between them, well above the cache size, although each
            // one is shorter than a 16-byte store.
            std::vector<uint8_t> s(16 * rows), d(16 * rows, 0xEE);
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = static_cast<uint8_t>(i * 7);
            kRows[path](s.data(), 16, d.data(), 16, 10, rows);
            // Row 299100 is the last one this stride reaches, so the final row gets its own checks
            // after the loop: its last copied byte and the first byte of its gap.
            for (int r = 0; r < rows; r += 997)
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(d[16 * r + i], i < 10 ? s[16 * r + i] : 0xEE) << r;
            ASSERT_EQ(d[16 * (rows - 1) + 9], s[16 * (rows - 1) + 9]);
            ASSERT_EQ(d[16 * (rows - 1) + 10], 0xEE);
        }
    }
}

TEST(CopyAndSet, LargeRegionsMatchGenericWhenStreaming) {
    // 2 MiB regions with gaps: SSE2/SSE3 stream by their fixed rule, paths
    // 3-5 and the fills because the fake cache is small.
    vqtest::FakeCacheCpu cpu(0x43);
    // A row is 3072 bytes and the region 3072 * 700 = 2150400, just over 2 MiB.
    const int w = 1024, h = 700, gap = 3;
    GuardedImage src(w * 3, h, 1, gap);
    std::mt19937 rng(4);
    src.fillRandom(rng);
    // Without a gap the destination is one unbroken block that can be written in a single run;
    // with a gap of 3 each row has to end exactly. The source keeps its gap in both rounds.
    for (bool gapFree : {false, true}) {
        GuardedImage ref(w * 3, h, 7, gapFree ? 0 : gap);
        ASSERT_EQ(copyRoi8uC3Table[0](src.origin(), src.step(), ref.origin(), ref.step(), {w, h}), primNoErr);
        for (int path : vqtest::supportedPaths()) {
            GuardedImage out(w * 3, h, 7, gapFree ? 0 : gap);
            ASSERT_EQ(copyRoi8uC3Table[path](src.origin(), src.step(), out.origin(), out.step(), {w, h}), primNoErr);
            ASSERT_TRUE(out.sameAllAs(ref)) << vqtest::pathName(path);
            const uint8_t rgb[3] = {1, 2, 3};
            GuardedImage setRef(w * 3, h, 3, gapFree ? 0 : gap), setOut(w * 3, h, 3, gapFree ? 0 : gap);
            ASSERT_EQ(setRoi8uC3Table[0](rgb, setRef.origin(), setRef.step(), {w, h}), primNoErr);
            ASSERT_EQ(setRoi8uC3Table[path](rgb, setOut.origin(), setOut.step(), {w, h}), primNoErr);
            ASSERT_TRUE(setOut.sameAllAs(setRef)) << vqtest::pathName(path);
            // 1536 elements of 16 bits cover the same 3072 bytes a row. Both images hold equal RGB
            // bytes by now, so they must agree again after both calls. The two bytes of 0xFEDC
            // differ, so a fill that is out of phase by one byte shows.
            ASSERT_EQ(setRoi16uC1Table[path](0xFEDC, setOut.as<uint16_t>(), setOut.step(), {w * 3 / 2, h}),
                      primNoErr);
            ASSERT_EQ(setRoi16uC1Table[0](0xFEDC, setRef.as<uint16_t>(), setRef.step(), {w * 3 / 2, h}), primNoErr);
            ASSERT_TRUE(setOut.sameAllAs(setRef)) << vqtest::pathName(path);
        }
    }
}

} // namespace
