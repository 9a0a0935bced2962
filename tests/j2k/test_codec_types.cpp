// Shared codec types and the chunked byte buffer.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/codestream_buffer.h"

TEST(J2KCodecTypes, RunAndRectangleIntersection) {
    // Runs 10 to 14 and 20 to 24 leave a gap, which is marked by an all-ones start; runs that
    // merely touch keep the real start, 20, with a count of zero.
    const J2KRange empty = J2KRange::Intersect(J2KRange(10, 5), J2KRange(20, 5));
    EXPECT_EQ(empty.first, 0xFFFFFFFFu);
    EXPECT_EQ(empty.count, 0u);
    const J2KRange touching = J2KRange::Intersect(J2KRange(10, 10), J2KRange(20, 5));
    EXPECT_EQ(touching.first, 20u);
    EXPECT_EQ(touching.count, 0u);
    // Columns 60 to 99 and rows 40 to 49 are shared, hence a size of 40 by 10.
    const J2KRect r = J2KRect::Intersect(J2KRect(0, 0, 100, 50), J2KRect(60, 40, 100, 100));
    EXPECT_EQ(r, J2KRect(60, 40, 40, 10));
}

TEST(J2KCodecTypes, PlanesAreAllocatedOnlyWhenTheGeometryChanges) {
    DJP2Image image;
    const IntPair sampling[2] = {IntPair(1, 1), IntPair(2, 2)};
    image.SetGeometry(J2KRect(0, 0, 5, 7), sampling, 2);
    ASSERT_EQ(image.NComponents(), 2);
    EXPECT_EQ(image.Components()[1].Size(), IntPair(3, 4));  // ceil(5 / 2), ceil(7 / 2)
    // Steps are in bytes: five 4-byte samples need at least 20.
    EXPECT_GE(image.Components()[0].Ref().step, 20);
    const uint8_t* before = image.Components()[0].Ref().data;
    image.Components()[0].Row(6)[4] = 77;  // the last sample is writable
    // Only the origin moves, so the plane must keep its storage; a pointer taken earlier stays
    // usable.
    image.SetGeometry(J2KRect(10, 10, 5, 7), sampling, 2);
    EXPECT_EQ(image.Components()[0].Ref().data, before);
    EXPECT_EQ(image.Rect(), J2KRect(10, 10, 5, 7));
    image.SetGeometry(J2KRect(0, 0, 0, 7), sampling, 2);
    EXPECT_EQ(image.Components()[0].Ref().data, nullptr);  // an empty plane has no storage
    EXPECT_EQ(DJP2BitDepth().bits, 30);
}

TEST(J2KCodecTypes, PlanarImagePlanesFollowEachOther) {
    DJP2PlanarImage<int16_t> planes;
    planes.Allocate(9, 4, 3);
    ASSERT_EQ(planes.Count(), 3u);
    // The byte distance from plane 0 to plane 2 is two planes of four rows each, with no gap
    // between planes.
    EXPECT_EQ(planes.Plane(2).data - planes.Plane(0).data, 2 * 4 * planes.Plane(0).step);
    DJP2PlanarImage<int32_t> grid;
    grid.Allocate(7, 5, 2);
    EXPECT_EQ(grid.Size(), IntPair(7, 5));
    EXPECT_GE(grid.Plane(0).step, 7 * 4);
    grid.Release();
    EXPECT_EQ(grid.Size(), IntPair(0, 0));
    EXPECT_EQ(grid.Count(), 0u);
    ComponentPlanes cp;
    // The second size has rows but no columns, and such a plane gets a null pointer while its
    // neighbour is still allocated.
    const IntPair sizes[2] = {IntPair(3, 2), IntPair(0, 5)};
    cp.Allocate(sizes, 2);
    EXPECT_NE(cp.Data(0), nullptr);
    EXPECT_EQ(cp.Data(1), nullptr);
    EXPECT_EQ(cp.Refs()[0].data, reinterpret_cast<uint8_t*>(cp.Data(0)));
}

TEST(J2KCodecTypes, PlaneTooLargeForTheAllocatorThrowsMemoryException) {
    DJP2PlaneBuffer plane;
    using OutOfMemory = DiagnDescrCT<MemoryException, 0>;
    // A single row of 2^30 four-byte samples is already 2^32 bytes, more than a 32-bit size can
    // express. The failed call must leave the plane without storage.
    EXPECT_THROW(plane.Allocate(0x40000000u, 2), OutOfMemory);
    EXPECT_EQ(plane.Ref().data, nullptr);
}

TEST(J2KCodestreamBuffer, ChunksAndByteOrder) {
    CodestreamBuffer b;
    for (int i = 0; i < 513; ++i)
        b.PutByte(static_cast<uint8_t>(i));
    EXPECT_EQ(b.Size(), 513u);
    EXPECT_EQ(b.ChunkCount(), 2u);

    CodestreamBuffer v;
    v.Put16(0x1234);
    v.Put32(0xA1B2C3D4u);
    uint8_t out[10] = {};
    // Asking for more than is stored returns the six bytes present and drains the buffer, so the
    // next read yields zero.
    EXPECT_EQ(v.ReadOut(out, 10), 6u);
    const uint8_t expect[6] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(0, memcmp(out, expect, 6));
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(v.ReadOut(out, 1), 0u);
}

TEST(J2KCodestreamBuffer, AppendMoveAndReadAcrossChunks) {
    std::vector<uint8_t> bytes(1700);
    // The counter wraps at 256 when stored, giving a repeating ramp in which lost or swapped bytes
    // show up.
    std::iota(bytes.begin(), bytes.end(), 0);
    CodestreamBuffer src;
    src.Append(bytes.data(), 700);
    CodestreamBuffer dst;
    // One leading byte shifts the destination against the source, so moved data does not line up
    // with the source's chunks.
    dst.PutByte(0xEE);
    EXPECT_EQ(dst.MoveFrom(src, 1000), 700u);
    EXPECT_EQ(src.Size(), 0u);
    EXPECT_EQ(dst.Size(), 701u);
    src.Append(bytes.data() + 700, 1000);  // the drained source takes new bytes
    EXPECT_EQ(dst.MoveFrom(src, 1000), 1000u);
    std::vector<uint8_t> got(1701);
    uint64_t n = 0;
    while (n < got.size()) {
        // 1701 is 45 reads of 37 bytes plus a last one of 36, so reads start at varying offsets
        // within the chunks.
        const uint64_t step = dst.ReadOut(got.data() + n, 37);
        // A read that returns nothing would otherwise loop forever.
        ASSERT_GT(step, 0u);
        n += step;
    }
    EXPECT_EQ(got[0], 0xEE);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin() + 1));
    // Even a fully drained buffer keeps one chunk.
    EXPECT_EQ(dst.ChunkCount(), 1u);
}
