// When the block kernels write past the cache: which caches the long-block
// lookup knows, the lengths (and, for the copy, the alignments) from which a
// kernel asks for the cache size, and the share of the cache from which it
// then streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "path_compare.h"
#include "primitives/core/block_kernels.h"
#include "tests/primitives/core/cache_descriptors.h"

namespace {

using ZeroFn = void* (*)(void*, int32_t);
using CopyFn = void* (*)(const void*, void*, int32_t);
using RowsFn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t);

const ZeroFn kZeroForms[6] = VQ_PATH_FORMS(zeroBytes);
const CopyFn kCopyForms[6] = VQ_PATH_FORMS(copyBytes);
const RowsFn kRowsForms[6] = {nullptr, nullptr, nullptr, prim::p3::copyRows, prim::p4::copyRows, prim::p5::copyRows};

constexpr int32_t kKiB = vqtest::kKiB, kMiB = vqtest::kMiB;

} // namespace

// The lookup knows the caches of 512 KiB and more, each at its size; the
// smaller ones are not worth streaming past and count as none.
TEST(LongBlocks, LookupKnowsTheCachesFrom512KiB) {
    for (const vqtest::NamedCache& c : vqtest::kNamedCaches) {
        vqtest::FakeCacheCpu cpu(c.descriptor);
        EXPECT_EQ(blockCacheSize(), c.size >= 512 * kKiB ? c.size : 0) << std::hex << int(c.descriptor);
    }
}

// Zeroing streams a block of at least the whole cache, copying one of at
// least half of it: with a cache of 8 MiB, 6 MiB are zeroed through the cache
// and copied past it.
TEST(LongBlocks, ShareOfTheCacheThatStreams) {
    vqtest::FakeCacheCpu cpu(0xE4);
    const int32_t cache = blockCacheSize();
    ASSERT_EQ(cache, 8 * kMiB);
    const struct {
        int64_t left;
        int32_t cache;
        bool zeroStreams, copyStreams;
    } cases[] = {
        {6 * kMiB, cache, false, true},  {8 * kMiB - 1, cache, false, true}, {8 * kMiB, cache, true, true},
        {4 * kMiB, cache, false, true},  {4 * kMiB - 1, cache, false, false}, {64 * kMiB, 0, false, false},
        {512 * kKiB, 512 * kKiB, true, true}, {256 * kKiB, 512 * kKiB, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zeroPastCache(c.left, c.cache), c.zeroStreams) << c.left << " of " << c.cache;
        EXPECT_EQ(copyPastCache(c.left, c.cache), c.copyStreams) << c.left << " of " << c.cache;
    }
}

// Each kernel asks for the cache size (one leaf-2 query) only from its
// long-block length of bytes left once the destination is aligned: zeroing
// more than 512 KiB; copying more than 128 KiB on SSE2, 512 KiB and more on
// SSE3, 1 MiB and more on SSSE3 and up, never on the generic path; rows from
// 2 MiB in all. The copy of paths 2-5 asks only when the destination was
// aligned on entry or the source is not aligned once the destination is: a
// source and destination with the same misalignment are copied through the
// cache.
TEST(LongBlocks, KernelsAskOnlyFromTheirLongBlockLength) {
    enum Kernel { kZero, kCopy, kRows };
    struct Case {
        Kernel kernel;
        int firstPath, lastPath;
        int32_t len;
        int dstMis, srcMis;
        bool asks;
    };
    const Case cases[] = {
        {kZero, 0, 0, 2 * kMiB, 0, 0, false},
        {kZero, 1, 5, 512 * kKiB, 0, 0, false},
        {kZero, 1, 5, 512 * kKiB + 1, 0, 0, true},
        {kZero, 1, 5, 512 * kKiB + 12, 4, 0, false}, // 512 KiB left once aligned
        {kZero, 1, 5, 512 * kKiB + 13, 4, 0, true},
        {kCopy, 0, 0, 2 * kMiB, 0, 0, false},
        {kCopy, 1, 1, 128 * kKiB, 0, 0, false},
        {kCopy, 1, 1, 128 * kKiB + 1, 0, 0, true},
        {kCopy, 2, 2, 512 * kKiB - 1, 0, 0, false},
        {kCopy, 2, 2, 512 * kKiB, 0, 0, true},
        {kCopy, 3, 5, kMiB - 1, 0, 0, false},
        {kCopy, 3, 5, kMiB, 0, 0, true},
        {kCopy, 3, 5, kMiB + 7, 8, 4, false}, // 1 MiB - 1 left once aligned
        {kCopy, 3, 5, kMiB + 8, 8, 4, true},
        // Alignments of a 2 MiB copy.
        {kCopy, 1, 1, 2 * kMiB, 8, 8, true},
        {kCopy, 2, 5, 2 * kMiB, 8, 8, false},
        {kCopy, 2, 5, 2 * kMiB, 0, 4, true},
        {kCopy, 2, 5, 2 * kMiB, 8, 4, true},
        {kRows, 3, 5, kMiB - 1, 0, 0, false}, // two rows
        {kRows, 3, 5, kMiB, 0, 0, true},
    };
    const int32_t most = 2 * kMiB + 64;
    std::vector<uint8_t> src(size_t(most) + 64), dst(size_t(most) + 64);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + 3);
    auto at16 = [](std::vector<uint8_t>& v, int mis) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(v.data());
        return v.data() + ((16 - p % 16) % 16) + mis;
    };
    for (const Case& c : cases)
        for (int path : vqtest::supportedPaths()) {
            if (path < c.firstPath || path > c.lastPath)
                continue;
            SCOPED_TRACE(testing::Message() << vqtest::pathName(path) << " kernel " << c.kernel << " length "
                                            << c.len << " misaligned " << c.dstMis << "/" << c.srcMis);
            vqtest::FakeCacheCpu cpu(0x43); // 512 KiB: every long block would stream
            uint8_t* d = at16(dst, c.dstMis);
            const uint8_t* s = at16(src, c.srcMis);
            if (c.kernel == kZero) {
                kZeroForms[path](d, c.len);
            } else if (c.kernel == kCopy) {
                kCopyForms[path](s, d, c.len);
                ASSERT_EQ(std::memcmp(d, s, size_t(c.len)), 0);
            } else {
                // Steps longer than the row, so that the rows are not joined.
                kRowsForms[path](s, c.len + 16, d, c.len + 16, c.len, 2);
                ASSERT_EQ(std::memcmp(d + c.len + 16, s + c.len + 16, size_t(c.len)), 0);
            }
            EXPECT_EQ(cpu.leaf2Queries, c.asks ? 1 : 0);
        }
}
