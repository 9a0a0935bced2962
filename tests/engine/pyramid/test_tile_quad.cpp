// 2 x 2 quads collecting their members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/pyramid/tile_quad.h"
#include "tests/engine/pyramid/tile_fixtures.h"

using namespace pyramidtest;

namespace {

// The permutation array starts sorted, so the loop visits all 24 insertion orders and ends when
// next_permutation wraps back to sorted. A fresh quad for each order keeps earlier members from
// leaking into the next one.
TEST(TileQuad, MembersInAnyOrderComplete)
{
    const IntPair positions[4] = {IntPair(4, 6), IntPair(5, 6), IntPair(4, 7), IntPair(5, 7)};
    int order[4] = {0, 1, 2, 3};
    // The body has to run before next_permutation, which moves to the next order before it
    // returns; a plain while loop would skip the order 0, 1, 2, 3.
    do {
        vq_tileQuad quad;
        for (int i : order) {
            // The local pointer gives up its reference at the end of each pass, so the key checks
            // below also depend on the quad holding a reference of its own.
            auto t = makeRgbTile(positions[i].first, positions[i].second, 3, 8, 8);
            ASSERT_TRUE(quad.acceptsTile(t.get()));
            ASSERT_TRUE(quad.addTile(t.get(), nullptr));
        }
        EXPECT_TRUE(quad.isComplete());
        EXPECT_EQ(quad.getOrigin(), IntPair(4, 6));
        EXPECT_EQ(quad.topLeft()->getKey(), vq_tileKey(4, 6, 3));
        EXPECT_EQ(quad.topRight()->getKey(), vq_tileKey(5, 6, 3));
        EXPECT_EQ(quad.bottomLeft()->getKey(), vq_tileKey(4, 7, 3));
        EXPECT_EQ(quad.bottomRight()->getKey(), vq_tileKey(5, 7, 3));
        EXPECT_EQ(quad.tileCount(), 4);
    } while (std::next_permutation(order, order + 4));
}

TEST(TileQuad, DuplicateIsRefused)
{
    vq_tileQuad quad;
    auto t = makeRgbTile(2, 2, 0, 8, 8);
    ASSERT_TRUE(quad.addTile(t.get(), nullptr));
    // acceptsTile answers without a message, while addTile on the same taken corner also writes to
    // stderr, which is why only the latter is captured.
    EXPECT_FALSE(quad.acceptsTile(t.get()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quad.addTile(t.get(), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "addTile will overwrite\n");
    // Column 2 and row 2 are both even, so the tile sits top-left, bit 1. The refused second add
    // must leave that mask as it was.
    EXPECT_EQ(quad.getPresent(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quad.addTile(nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Empty tile\n");
}

TEST(TileQuad, FirstMemberFixesRange)
{
    vq_tileQuad quad;
    auto first = makeRgbTile(5, 7, 0, 8, 8); // bottom-right
    ASSERT_TRUE(quad.addTile(first.get(), nullptr));
    // Both coordinates are odd, so each is rounded down to the even one: (5, 7) gives origin (4,
    // 6), and the quad then covers columns 4 to 5 and rows 6 to 7. Column 6 and row 8 below are
    // just outside.
    EXPECT_EQ(quad.getOrigin(), IntPair(4, 6));
    EXPECT_TRUE(quad.acceptsTile(makeRgbTile(4, 6, 0, 8, 8).get()));
    EXPECT_TRUE(quad.acceptsTile(makeRgbTile(5, 6, 0, 8, 8).get()));
    EXPECT_FALSE(quad.acceptsTile(makeRgbTile(6, 6, 0, 8, 8).get()));
    EXPECT_FALSE(quad.acceptsTile(makeRgbTile(4, 8, 0, 8, 8).get()));
    EXPECT_FALSE(quad.acceptsTile(makeRgbTile(7, 7, 0, 8, 8).get())); // corner taken
    // The level of the key is not compared.
    EXPECT_TRUE(quad.acceptsTile(makeRgbTile(4, 7, 9, 8, 8).get()));
}

TEST(TileQuad, EdgeQuadsCompleteWithExpectedMembers)
{
    // The expected mask adds up corner bits: 1 top-left, 2 top-right, 4 bottom-right, 8
    // bottom-left. So 9 is a left column alone, as at a picture's right edge, and 3 is a top row
    // alone, as at its bottom edge.
    const struct {
        int expected;
        std::vector<IntPair> members;
    } cases[] = {
        {1, {IntPair(6, 6)}},
        {9, {IntPair(6, 7), IntPair(6, 6)}},
        {3, {IntPair(7, 6), IntPair(6, 6)}},
    };
    for (const auto& c : cases) {
        vq_tileQuad quad;
        quad.setExpected(c.expected);
        for (size_t i = 0; i < c.members.size(); ++i) {
            // Checked before each add, so a quad must stay incomplete while empty and while any
            // expected corner is missing. The top-left tile comes last in the two-member cases, so
            // its arrival alone must not be what completes a quad.
            EXPECT_FALSE(quad.isComplete());
            ASSERT_TRUE(quad.addTile(makeRgbTile(c.members[i].first, c.members[i].second, 1, 8, 8).get(), nullptr));
        }
        EXPECT_TRUE(quad.isComplete()) << c.expected;
    }
}

TEST(TileQuad, MergedSizes)
{
    vq_tileQuad quad;
    auto tl = makeRgbTile(0, 0, 0, 256, 256, patternPixel, 256, 100);
    quad.addTile(tl.get(), nullptr);
    EXPECT_EQ(quad.getMergedSize(4), IntPair(256, 100));
    // Absent members still count towards the full size: the lone 256 x 256 tile is doubled both
    // ways, although only its visible 256 x 100 counts towards the merged size.
    EXPECT_EQ(quad.getMergedFullSize(4), IntPair(512, 512));
    // A right-edge quad: TL and BL cropped to 100 wide.
    vq_tileQuad edge;
    edge.addTile(makeRgbTile(2, 0, 0, 256, 256, patternPixel, 100, 256).get(), nullptr);
    edge.addTile(makeRgbTile(2, 1, 0, 256, 256, patternPixel, 100, 40).get(), nullptr);
    // The visible heights add up, 256 + 40 = 296, and the width stays at 100 because there is no
    // right column.
    EXPECT_EQ(edge.getMergedSize(4), IntPair(100, 296));
    EXPECT_EQ(edge.getMergedFullSize(4), IntPair(512, 512));
    // A bottom-edge quad takes the missing height from the top-right member.
    vq_tileQuad bottom;
    bottom.addTile(makeRgbTile(0, 2, 0, 256, 256, patternPixel, 256, 30).get(), nullptr);
    bottom.addTile(makeRgbTile(1, 2, 0, 200, 128, patternPixel, 200, 30).get(), nullptr);
    // Visible widths add up along the top row, 256 + 200 = 456, and both members show 30 rows.
    EXPECT_EQ(bottom.getMergedSize(4), IntPair(456, 30));
    EXPECT_EQ(bottom.getMergedFullSize(4), IntPair(456, 256 + 128));
}

TEST(TileQuad, ClearKeepsMaskAndRangeAndDropsRawTiles)
{
    vq_tileQuad quad;
    quad.setExpected(9);
    auto raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    auto t = makeRgbTile(2, 2, 0, 8, 8);
    ASSERT_TRUE(quad.addTile(t.get(), raw.get()));
    // The count covers zoom tiles and raw tiles separately, so one corner filled with both gives
    // 2.
    EXPECT_EQ(quad.tileCount(), 2);
    EXPECT_EQ(raw->refCount(), 2);
    quad.clear();
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_EQ(quad.tileCount(), 0);
    EXPECT_EQ(quad.getPresent(), 0);
    EXPECT_EQ(quad.getExpected(), 9);
    EXPECT_EQ(quad.getOrigin(), IntPair(2, 2));
    // The origin survives clear, but it does not bind an emptied quad: a tile far outside columns
    // 2 to 3 is accepted again.
    EXPECT_TRUE(quad.acceptsTile(makeRgbTile(40, 40, 0, 8, 8).get()));
}

TEST(TileQuad, CopiesShareMembers)
{
    auto t = makeRgbTile(1, 0, 0, 8, 8);
    {
        vq_tileQuad quad;
        quad.addTile(t.get(), nullptr);
        vq_tileQuad copy(quad);
        EXPECT_EQ(copy.topRight(), t.get());
        // The three references are the local pointer, the quad and its copy; leaving the inner
        // scope destroys both quads and must bring the count back to 1.
        EXPECT_EQ(t->refCount(), 3);
    }
    EXPECT_EQ(t->refCount(), 1);
}

TEST(TileQuad, RawMembersByPosition)
{
    vq_tileQuad quad;
    auto a = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    auto b = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    // A raw tile's place is passed in beside it. (3, 3) is odd both ways, so it goes bottom-right
    // and fixes the range to columns and rows 2 to 3, which rules out column 4 below.
    EXPECT_TRUE(quad.acceptsRawTile(IntPair(3, 3), a.get()));
    ASSERT_TRUE(quad.addRawTile(IntPair(3, 3), a.get()));
    EXPECT_EQ(quad.rawAt(cornerBottomRight), a.get());
    EXPECT_TRUE(quad.acceptsRawTile(IntPair(2, 2), b.get()));
    EXPECT_FALSE(quad.acceptsRawTile(IntPair(4, 2), b.get()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quad.addRawTile(IntPair(3, 3), b.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "addTile will overwrite\n");
    vq_ptr<vq_zoom_tile_base> none;
    // The corner holds a raw tile only, so asking for a zoom tile at the same position fails.
    EXPECT_FALSE(quad.getTileAt(IntPair(3, 3), none));
}

TEST(TileQuad, PositionConstructorAndPrint)
{
    // A quad made for a position starts at the even column and row at or
    // below it, and waits for its first member to fix the rest of its range.
    const struct {
        // The negative case pins rounding downwards: -3 must give -4, whereas halving with C++
        // integer division and doubling again would give -2.
        IntPair position, origin;
    } cases[] = {{{5, 7}, {4, 6}}, {{4, 6}, {4, 6}}, {{0, 1}, {0, 0}}, {{-3, 2}, {-4, 2}}};
    for (const auto& c : cases) {
        vq_tileQuadBase quad(c.position);
        EXPECT_EQ(quad.getOrigin(), c.origin) << c.position.first << "," << c.position.second;
        EXPECT_EQ(quad.tileCount(), 0);
        // 15 is all four corner bits together, 1 + 2 + 4 + 8, so a quad waits for every corner
        // unless told otherwise.
        EXPECT_EQ(quad.getExpected(), 15);
        EXPECT_FALSE(quad.isComplete());
    }

    // print names the present members, TL, TR, BR, BL, by column, row and level.
    auto printed = [](const vq_tileQuadBase& quad) {
        std::FILE* f = std::tmpfile();
        quad.print(f);
        // The stream was just written, and C requires a repositioning call before the same stream
        // is read.
        std::rewind(f);
        char text[256] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        return std::string(text, n);
    };
    vq_tileQuadBase quad(IntPair(11, 21));
    EXPECT_EQ(printed(quad), "\n");
    ASSERT_TRUE(quad.addTile(makeRgbTile(10, 21, 3, 4, 4).get()));
    EXPECT_EQ(printed(quad), "BL:10-21-3,\n");
    ASSERT_TRUE(quad.addTile(makeRgbTile(11, 20, 3, 4, 4).get()));
    ASSERT_TRUE(quad.addTile(makeRgbTile(11, 21, 3, 4, 4).get()));
    ASSERT_TRUE(quad.addTile(makeRgbTile(10, 20, 3, 4, 4).get()));
    // Members were added as BL, TR, BR, TL, so the printed order comes from the corners and not
    // from the order of arrival.
    EXPECT_EQ(printed(quad), "TL:10-20-3,TR:11-20-3,BR:11-21-3,BL:10-21-3,\n");
}

} // namespace
