// Allocation failures inside the TIFF library. This executable runs with the
// sanitizer's largest single allocation capped at kBoundMb and the allocator
// answering a larger request with null, as malloc does when memory runs out.
#include "tests/tiff/tiff_fixture.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#define BOUND_MB "256"

extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" BOUND_MB ":allocator_may_return_null=1:detect_leaks=1";
}

using namespace tifftest;
using namespace vqtiff;

// The default transfer table of 29-bit samples needs 2^29 16-bit entries,
// 1 GiB: when that cannot be had the defaulted query fails with its message
// and gives no table, and a later query for 8-bit samples builds the table of
// 256 entries.
TEST(TiffAlloc, DefaultTransferTableThatCannotBeAllocatedFailsTheQuery) {
    for (int samples : {1, 3}) {
        SCOPED_TRACE(samples);
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openMem(f, "w");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, samples), 1);
        ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 29), 1);
        uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_TransferFunction, &t0, &t1, &t2), 0);
        EXPECT_EQ(t0, nullptr);
        EXPECT_EQ(log.errors, std::vector<std::string>{"mem.tif: No space for \"TransferFunction\" tag"}) << log.all();
        ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 8), 1);
        ASSERT_EQ(TIFFQueryFieldDefaulted(h, TAG_TransferFunction, &t0, &t1, &t2), 1) << log.all();
        ASSERT_NE(t0, nullptr);
        EXPECT_EQ(t0[0], 0);
        EXPECT_EQ(t0[255], 65535);
        if (samples == 3) {
            ASSERT_TRUE(t1 && t2);
            EXPECT_EQ(std::vector<uint16_t>(t1, t1 + 256), std::vector<uint16_t>(t0, t0 + 256));
            EXPECT_EQ(std::vector<uint16_t>(t2, t2 + 256), std::vector<uint16_t>(t0, t0 + 256));
        }
        TIFFReleaseHandle(h);
    }
}
