// Zoom tiles: keys, padding, cropping, parts, the splitter, copies and
// borrowed edges.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/pyramid/tile_fixtures.h"

using namespace pyramidtest;

namespace {

// Every sample of a container's visible part must be fn(x, y, channel).
void expectEverySample(imageContainer* c, const PixelFn& fn, const std::string& what)
{
    ASSERT_NE(c, nullptr) << what;
    const uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixelsConst(&data, &step);
    const int32_t channels = c->getChannels();
    int32_t wrong = 0;
    for (int32_t y = 0; y < c->getHeight(); ++y)
        for (int32_t x = 0; x < c->getWidth(); ++x)
            for (int32_t k = 0; k < channels; ++k)
                wrong += data[y * step + x * channels + k] != fn(x, y, k);
    c->unlockPixels();
    EXPECT_EQ(wrong, 0) << what;
}

TEST(ZoomTile, SetKeyDerivesCorner)
{
    auto t = makeRgbTile(0, 0, 0, 4, 4);
    const struct {
        int x, y, corner;
    } cases[] = {{4, 2, 1}, {5, 2, 2}, {5, 3, 4}, {4, 3, 8}, {-1, 0, 2}, {-1, -1, 4}};
    for (const auto& c : cases) {
        t->setKey(vq_tileKey(c.x, c.y, 3));
        EXPECT_EQ(t->getCorner(), c.corner);
        EXPECT_EQ(t->getKey(), vq_tileKey(c.x, c.y, 3));
    }
}

TEST(ZoomTile, PadKeepsCropAndFillsWhite)
{
    for (bool keepCrop : {true, false}) {
        auto t = makeRgbTile(0, 0, 0, 200, 100);
        ASSERT_TRUE(t->padToSize(IntPair(256, 256), keepCrop));
        imageContainer* c = containerOf(t.get(), 4);
        EXPECT_EQ(c->getFullSize(), IntPair(256, 256));
        EXPECT_EQ(t->getSize(), keepCrop ? IntPair(200, 100) : IntPair(256, 256));
        EXPECT_EQ(pixelAt(c, 199, 99, 2), patternPixel(199, 99, 2));
        EXPECT_EQ(pixelAt(c, 0, 0, 1), patternPixel(0, 0, 1));
        c->uncrop();
        EXPECT_EQ(pixelAt(c, 200, 0, 0), 255);
        EXPECT_EQ(pixelAt(c, 0, 100, 2), 255);
        EXPECT_EQ(pixelAt(c, 255, 255, 1), 255);
    }
}

TEST(ZoomTile, PadFillsEverySampleAroundTheVisiblePixels)
{
    // Every sample outside the source's visible part is the fill value, also
    // where the source's own buffer held pixels beyond its crop; the target's
    // buffer is never written past its own size.
    const struct {
        IntPair full, visible, target;
    } cases[] = {
        {{200, 100}, {200, 100}, {256, 256}},
        {{256, 256}, {130, 70}, {256, 256}},
        {{40, 256}, {40, 256}, {256, 256}},
        {{256, 30}, {256, 30}, {256, 256}},
        // A source larger than the target keeps only the part that fits.
        {{300, 280}, {300, 280}, {256, 256}},
    };
    for (const auto& k : cases) {
        auto t = makeRgbTile(0, 0, 0, k.full.first, k.full.second, patternPixel, k.visible.first, k.visible.second);
        ASSERT_TRUE(t->padToSize(k.target, false));
        imageContainer* c = containerOf(t.get(), 4);
        ASSERT_EQ(c->getFullSize(), k.target);
        int wrong = 0;
        for (int y = 0; y < k.target.second; ++y)
            for (int x = 0; x < k.target.first; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const bool inside = x < k.visible.first && y < k.visible.second;
                    wrong += pixelAt(c, x, y, ch) != (inside ? patternPixel(x, y, ch) : 255);
                }
        EXPECT_EQ(wrong, 0) << k.visible.first << "x" << k.visible.second;
    }
}

TEST(ZoomTile, PadYCbCrFillsChromaWithGrey)
{
    // A 200 x 100 tile padded to 256 x 256: every Y sample beyond the source
    // is white (255), every chroma sample beyond it grey (128), and every
    // sample inside it the source's; the visible size is kept.
    for (const int subsampling : {4, 2}) {
        SCOPED_TRACE("subsampling " + std::to_string(subsampling));
        auto t = makeYCbCrTile(0, 0, 0, 200, 100, subsampling);
        ASSERT_TRUE(t->padToSize(IntPair(256, 256), true));
        const IntPair chromaFull = chromaPlaneSize(IntPair(256, 256), subsampling);
        const IntPair chromaVisible = chromaPlaneSize(IntPair(200, 100), subsampling);
        for (int plane : {planeY, planeCb, planeCr}) {
            const bool luma = plane == planeY;
            EXPECT_EQ(t->getPlaneFullSize(plane), luma ? IntPair(256, 256) : chromaFull);
            EXPECT_EQ(t->getPlaneSize(plane), luma ? IntPair(200, 100) : chromaVisible);
            imageContainer* c = containerOf(t.get(), plane);
            const IntPair visible = t->getPlaneSize(plane);
            c->uncrop();
            expectEverySample(c, [&](int x, int y, int) -> uint8_t {
                if (x < visible.first && y < visible.second)
                    return patternPixel(x, y, plane - planeY);
                return luma ? 255 : 128;
            }, "plane " + std::to_string(plane));
        }
    }
}

TEST(ZoomTile, SavedTileIsNeitherPaddedNorCropped)
{
    auto t = makeRgbTile(0, 0, 0, 200, 100);
    t->setSaved();
    EXPECT_TRUE(t->padToSize(IntPair(256, 256), true));
    EXPECT_EQ(t->getFullSize(), IntPair(200, 100));
    testing::internal::CaptureStderr();
    t->cropEdges(true, true, IntPair(50, 50));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to crop tile that is already saved!\n");
    EXPECT_EQ(t->getSize(), IntPair(200, 100));
}

TEST(ZoomTile, PadWithoutPixelsFails)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTile(&t);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->padToSize(IntPair(256, 256), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to pad empty tile!\n");
}

TEST(ZoomTile, CropEdgesTable)
{
    const struct {
        bool cropW, cropH;
        IntPair edge, expected;
    } cases[] = {
        {true, false, IntPair(100, 50), IntPair(100, 256)}, {false, true, IntPair(100, 50), IntPair(256, 50)},
        {true, true, IntPair(100, 50), IntPair(100, 50)},   {true, false, IntPair(0, 50), IntPair(256, 256)},
        {true, true, IntPair(300, 50), IntPair(256, 256)},  {false, false, IntPair(10, 10), IntPair(256, 256)},
    };
    for (const auto& c : cases) {
        auto t = makeRgbTile(0, 0, 0, 256, 256);
        t->cropEdges(c.cropW, c.cropH, c.edge);
        EXPECT_EQ(t->getSize(), c.expected) << c.edge.first << "x" << c.edge.second;
        EXPECT_EQ(t->getFullSize(), IntPair(256, 256));
    }
    auto y = makeYCbCrTile(0, 0, 0, 256, 256, 2);
    y->cropEdges(true, true, IntPair(101, 50));
    EXPECT_EQ(y->getPlaneSize(planeY), IntPair(101, 50));
    EXPECT_EQ(y->getPlaneSize(planeCb), IntPair(51, 50));
    EXPECT_EQ(y->getPlaneSize(planeCr), IntPair(51, 50));
}

TEST(ZoomTile, ExtractPartTable)
{
    auto t = makeRgbTile(4, 6, 2, 300, 280);
    const struct {
        int part;
        IntPair origin, size;
        int dx, dy;
    } cases[] = {
        {1, IntPair(0, 0), IntPair(256, 256), 0, 0},    {2, IntPair(256, 0), IntPair(44, 256), 1, 0},
        {8, IntPair(0, 256), IntPair(256, 24), 0, 1},   {4, IntPair(256, 256), IntPair(44, 24), 1, 1},
        {3, IntPair(0, 0), IntPair(300, 256), 0, 0},    {12, IntPair(0, 256), IntPair(300, 24), 0, 1},
        {9, IntPair(0, 0), IntPair(256, 280), 0, 0},    {6, IntPair(256, 0), IntPair(44, 280), 1, 0},
        {15, IntPair(0, 0), IntPair(300, 280), 0, 0},
    };
    for (const auto& c : cases) {
        vq_ptr<vq_zoom_tile_base> part;
        ASSERT_TRUE(t->extractPart(part, c.part, 256)) << c.part;
        EXPECT_EQ(part->getSize(), c.size) << c.part;
        EXPECT_EQ(part->getKey(), vq_tileKey(4 + c.dx, 6 + c.dy, 2)) << c.part;
        EXPECT_EQ(part->getCorner(), cornerOfPosition(4 + c.dx, 6 + c.dy));
        expectEverySample(containerOf(part.get(), 4), [&](int x, int y, int k) {
            return patternPixel(c.origin.first + x, c.origin.second + y, k);
        }, "part " + std::to_string(c.part));
    }
    for (int bad : {0, 5, 7, 16, -1}) {
        vq_ptr<vq_zoom_tile_base> part;
        EXPECT_FALSE(t->extractPart(part, bad, 256)) << bad;
        EXPECT_EQ(part, nullptr);
    }
}

TEST(ZoomTile, ExtractPartYCbCrSplitsChromaAtChromaSize)
{
    // 300 x 280 luma: chroma 150 x 280 at 4:2:2 and 150 x 140 at 4:2:0,
    // split at the chroma size of the 256-pixel square.
    const struct {
        int subsampling, part;
        IntPair origin, size, chromaOrigin, chromaSize;
        int dx, dy;
    } cases[] = {
        {2, 2, IntPair(256, 0), IntPair(44, 256), IntPair(128, 0), IntPair(22, 256), 1, 0},
        {2, 8, IntPair(0, 256), IntPair(256, 24), IntPair(0, 256), IntPair(128, 24), 0, 1},
        {4, 4, IntPair(256, 256), IntPair(44, 24), IntPair(128, 128), IntPair(22, 12), 1, 1},
        {4, 1, IntPair(0, 0), IntPair(256, 256), IntPair(0, 0), IntPair(128, 128), 0, 0},
        {4, 12, IntPair(0, 256), IntPair(300, 24), IntPair(0, 128), IntPair(150, 12), 0, 1},
    };
    for (const auto& c : cases) {
        const std::string what = "subsampling " + std::to_string(c.subsampling) + " part " + std::to_string(c.part);
        auto t = makeYCbCrTile(2, 4, 1, 300, 280, c.subsampling);
        vq_ptr<vq_zoom_tile_base> part;
        ASSERT_TRUE(t->extractPart(part, c.part, 256)) << what;
        EXPECT_EQ(part->getFormat(), 3);
        EXPECT_EQ(part->getSubsampling(), c.subsampling);
        EXPECT_EQ(part->getKey(), vq_tileKey(2 + c.dx, 4 + c.dy, 1)) << what;
        EXPECT_EQ(part->getPlaneSize(planeY), c.size) << what;
        EXPECT_EQ(part->getPlaneSize(planeCb), c.chromaSize) << what;
        EXPECT_EQ(part->getPlaneSize(planeCr), c.chromaSize) << what;
        for (int plane : {planeY, planeCb, planeCr}) {
            const IntPair o = plane == planeY ? c.origin : c.chromaOrigin;
            const int channel = plane - planeY;
            expectEverySample(containerOf(part.get(), plane), [&](int x, int y, int) {
                return patternPixel(o.first + x, o.second + y, channel);
            }, what + " plane " + std::to_string(plane));
        }
    }
}

// An oversized tile is cut level by level as regions of regions: every
// plane of a piece cut from a part of a 128 x 96 tile (split at 64 x 48,
// then at 32 x 24) holds the tile's samples under the piece, its chroma
// taken at the piece's luma origin divided by the chroma's sampling.
TEST(ZoomTile, RegionsOfRegionsTakeTheChromaUnderTheirLuma)
{
    const int32_t parts[] = {cornerTopLeft, cornerTopRight, cornerBottomLeft, cornerBottomRight, partTopHalf,
                             partBottomHalf, partLeftHalf,  partRightHalf,    partWhole};
    // How far a part starts from its region's origin, in splits.
    const auto offset = [](int32_t part, IntPair split) {
        const bool right = part == cornerTopRight || part == cornerBottomRight || part == partRightHalf;
        const bool below = part == cornerBottomLeft || part == cornerBottomRight || part == partBottomHalf;
        return IntPair(right ? split.first : 0, below ? split.second : 0);
    };
    const struct {
        int32_t subsampling;
        IntPair factors;
    } samplings[] = {{1, IntPair(1, 1)}, {2, IntPair(2, 1)}, {3, IntPair(1, 2)}, {4, IntPair(2, 2)}};
    const IntPair outer(64, 48), inner(32, 24);
    for (const auto& s : samplings) {
        auto tile = makeYCbCrTile(0, 0, 0, 128, 96, s.subsampling);
        for (int32_t a : parts) {
            vq_tileRegion first;
            int32_t dx = 0, dy = 0;
            ASSERT_TRUE(tile->wholeRegion().cut(a, outer, chromaPlaneSize(outer, s.subsampling), first, dx, dy));
            for (int32_t b : parts) {
                const std::string what = "subsampling " + std::to_string(s.subsampling) + " parts " +
                                         std::to_string(a) + ", " + std::to_string(b);
                vq_tileRegion second;
                ASSERT_TRUE(first.cut(b, inner, chromaPlaneSize(inner, s.subsampling), second, dx, dy)) << what;
                vq_ptr<vq_zoom_tile_base> piece;
                ASSERT_TRUE(tile->extractRegion(piece, second, vq_tileKey(0, 0, 1))) << what;
                const IntPair o(offset(a, outer).first + offset(b, inner).first,
                                offset(a, outer).second + offset(b, inner).second);
                const IntPair luma = piece->getPlaneSize(planeY);
                EXPECT_EQ(piece->getPlaneSize(planeCb),
                          IntPair(luma.first / s.factors.first, luma.second / s.factors.second))
                    << what;
                for (int32_t plane : {planeY, planeCb, planeCr}) {
                    const IntPair f = plane == planeY ? IntPair(1, 1) : s.factors;
                    const int channel = plane - planeY;
                    expectEverySample(containerOf(piece.get(), plane), [&](int x, int y, int) {
                        return patternPixel(o.first / f.first + x, o.second / f.second + y, channel);
                    }, what + " plane " + std::to_string(plane));
                }
            }
        }
    }
}

TEST(TileSplitter, PartsInOrder)
{
    const struct {
        IntPair size;
        std::vector<IntPair> sizes;
        std::vector<IntPair> offsets;
    } cases[] = {
        {IntPair(256, 256), {IntPair(256, 256)}, {IntPair(0, 0)}},
        {IntPair(512, 300),
         {IntPair(256, 256), IntPair(256, 256), IntPair(256, 44), IntPair(256, 44)},
         {IntPair(0, 0), IntPair(1, 0), IntPair(0, 1), IntPair(1, 1)}},
        {IntPair(400, 200), {IntPair(256, 200), IntPair(144, 200)}, {IntPair(0, 0), IntPair(1, 0)}},
        {IntPair(100, 257), {IntPair(100, 256), IntPair(100, 1)}, {IntPair(0, 0), IntPair(0, 1)}},
    };
    for (const auto& c : cases) {
        auto t = makeRgbTile(2, 4, 5, c.size.first, c.size.second);
        vq_tileSplitter splitter(t.get(), 256);
        // The splitter knows its part count from the tile's size, before the split.
        EXPECT_EQ(splitter.partCount(), static_cast<int32_t>(c.sizes.size()));
        EXPECT_TRUE(splitter.split());
        EXPECT_EQ(splitter.partCount(), static_cast<int32_t>(c.sizes.size()));
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            vq_ptr<vq_zoom_tile_base> part = splitter.next();
            ASSERT_NE(part, nullptr);
            EXPECT_NE(part.get(), t.get()); // always a copy
            EXPECT_EQ(part->getSize(), c.sizes[i]);
            EXPECT_EQ(part->getKey(), vq_tileKey(2 + c.offsets[i].first, 4 + c.offsets[i].second, 5));
        }
        EXPECT_EQ(splitter.next(), nullptr);
    }
}

TEST(TileSplitter, NullTileHoldsNoParts)
{
    testing::internal::CaptureStderr();
    vq_tileSplitter splitter(nullptr, 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad tile passed to splitter\n");
    EXPECT_TRUE(splitter.split());
    EXPECT_EQ(splitter.next(), nullptr);
}

TEST(ZoomTile, CopyToIsDeepAndKeepsFlags)
{
    auto t = makeRgbTile(3, 1, 2, 20, 10, patternPixel, 15, 8);
    t->markEmpty();
    t->setSaved();
    t->setBorderedContainer(makeContainer(vq_fmtRGB24, 28, 18).get());
    vq_ptr<vq_zoom_tile_base> copy;
    t->copyTo(&copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getKey(), t->getKey());
    EXPECT_EQ(copy->getCorner(), 4);
    EXPECT_TRUE(copy->isEmpty());
    EXPECT_FALSE(copy->isSaved());
    EXPECT_EQ(copy->getSize(), IntPair(15, 8));
    EXPECT_EQ(copy->getFullSize(), IntPair(20, 10));
    imageContainer* a = containerOf(t.get(), 4);
    imageContainer* b = containerOf(copy.get(), 4);
    ASSERT_NE(a, b);
    EXPECT_EQ(pixelAt(b, 14, 7, 1), patternPixel(14, 7, 1));
    vq_ptr<imageContainer> bordered;
    ASSERT_TRUE(copy->getBorderedContainer(bordered));
    vq_ptr<imageContainer> original;
    t->getBorderedContainer(original);
    EXPECT_NE(bordered.get(), original.get());
    EXPECT_EQ(copy->getBorrowedEdges(), 0);

    auto y = makeYCbCrTile(0, 0, 0, 8, 8, 1);
    vq_ptr<vq_zoom_tile_base> untouched;
    y->copyTo(&untouched);
    EXPECT_EQ(untouched, nullptr);
}

// Where sample (bx, by) of a 16 x 16 tile's 24 x 24 bordered container comes
// from when the neighbour on side `bit` (1 left, 2 right, 4 above, 8 below)
// lent its edge: (nx, ny) in the neighbour, or -1 for a sample it does not give.
void neighbourSource(int bit, int bx, int by, int& nx, int& ny)
{
    nx = ny = -1;
    if (bit == 1 && bx < 4 && by >= 4 && by < 20)
        nx = 12 + bx, ny = by - 4;
    else if (bit == 2 && bx >= 20 && by >= 4 && by < 20)
        nx = bx - 20, ny = by - 4;
    else if (bit == 4 && by < 4 && bx >= 4 && bx < 20)
        nx = bx - 4, ny = 12 + by;
    else if (bit == 8 && by >= 20 && bx >= 4 && bx < 20)
        nx = bx - 4, ny = by - 20;
}

TEST(ZoomTile, BorrowNeighbourEdge)
{
    // The tile's pixels sit at (4, 4) inside a 4-pixel border.
    auto centre = makeRgbTile(1, 1, 0, 16, 16, [](int, int, int) { return 0; });
    auto fresh = [&] { centre->setBorderedContainer(makeContainer(vq_fmtRGB24, 24, 24, [](int, int, int) { return 0; }).get()); };
    fresh();
    auto left = makeRgbTile(0, 1, 0, 16, 16);
    auto below = makeRgbTile(1, 2, 0, 16, 16);
    auto diagonal = makeRgbTile(0, 0, 0, 16, 16);
    auto otherLevel = makeRgbTile(0, 1, 1, 16, 16);
    EXPECT_FALSE(centre->borrowNeighbourEdge(diagonal.get()));
    EXPECT_FALSE(centre->borrowNeighbourEdge(otherLevel.get()));
    EXPECT_FALSE(centre->borrowNeighbourEdge(centre.get()));
    EXPECT_FALSE(centre->borrowNeighbourEdge(nullptr));
    ASSERT_TRUE(centre->borrowNeighbourEdge(left.get()));
    EXPECT_FALSE(centre->borrowNeighbourEdge(left.get())); // same side twice
    ASSERT_TRUE(centre->borrowNeighbourEdge(below.get()));
    EXPECT_EQ(centre->getBorrowedEdges(), 1 | 8);
    vq_ptr<imageContainer> b;
    ASSERT_TRUE(centre->getBorderedContainer(b));
    // Left border: the neighbour's last four columns, from row 4 down.
    EXPECT_EQ(pixelAt(b.get(), 0, 4, 0), patternPixel(12, 0, 0));
    EXPECT_EQ(pixelAt(b.get(), 3, 19, 2), patternPixel(15, 15, 2));
    // Bottom border: the neighbour's first four rows, from column 4 across.
    EXPECT_EQ(pixelAt(b.get(), 4, 20, 1), patternPixel(0, 0, 1));
    EXPECT_EQ(pixelAt(b.get(), 19, 23, 0), patternPixel(15, 3, 0));
    EXPECT_EQ(pixelAt(b.get(), 10, 10, 0), 0); // body untouched
    fresh();
    EXPECT_EQ(centre->getBorrowedEdges(), 0);
    EXPECT_TRUE(centre->borrowNeighbourEdge(left.get()));
    auto noBorder = makeRgbTile(1, 1, 0, 16, 16);
    EXPECT_FALSE(noBorder->borrowNeighbourEdge(left.get()));

    // Each side alone, the whole bordered container compared: the strip of
    // four columns or rows the neighbour shares lands beside the body, and
    // every other sample stays as it was (0). Neighbours hold no 0 sample,
    // so that no strip can pass for the untouched body.
    const struct {
        int x, y, bit;
    } sides[] = {{0, 1, 1}, {2, 1, 2}, {1, 0, 4}, {1, 2, 8}};
    for (const auto& side : sides) {
        SCOPED_TRACE("neighbour " + std::to_string(side.x) + "," + std::to_string(side.y));
        fresh();
        auto neighbour = makeRgbTile(side.x, side.y, 0, 16, 16,
                                     [](int x, int y, int c) { return static_cast<uint8_t>(1 + (x + 16 * y + c) % 250); });
        ASSERT_TRUE(centre->borrowNeighbourEdge(neighbour.get()));
        EXPECT_EQ(centre->getBorrowedEdges(), side.bit);
        vq_ptr<imageContainer> bordered;
        ASSERT_TRUE(centre->getBorderedContainer(bordered));
        expectEverySample(bordered.get(), [&](int bx, int by, int c) -> uint8_t {
            int nx, ny;
            neighbourSource(side.bit, bx, by, nx, ny);
            return nx < 0 ? 0 : static_cast<uint8_t>(1 + (nx + 16 * ny + c) % 250);
        }, "bordered");
    }
}

TEST(ZoomTile, CopyDataToYCbCrPlanes)
{
    // Each plane's visible samples, row after row at the caller's step; the
    // bytes between its rows' ends and the next row stay as they were.
    auto t = makeYCbCrTile(0, 0, 0, 6, 4, 4);
    for (int plane : {planeY, planeCb, planeCr}) {
        const IntPair size = t->getPlaneSize(plane);
        const int step = 9;
        std::vector<uint8_t> out(static_cast<size_t>(step * 4), 0xEE);
        ASSERT_TRUE(t->copyDataTo(out.data(), step, plane)) << plane;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < step; ++x) {
                const bool inside = x < size.first && y < size.second;
                EXPECT_EQ(out[static_cast<size_t>(y * step + x)], inside ? patternPixel(x, y, plane - planeY) : 0xEE)
                    << "plane " << plane << " at " << x << "," << y;
            }
    }
    uint8_t out[4] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->copyDataTo(out, 3, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "container is NULL\n");
}

// A container of the format whose bytes follow fn(byte column, row), every
// byte of each row's pixels (16-bit kinds included).
vq_ptr<imageContainer> makeBytes(int32_t format, int32_t w, int32_t h, const std::function<uint8_t(int, int)>& fn)
{
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    c->create(format, w, h, false);
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    const int32_t rowBytes = w * imageContainer::bytesPerPixel(format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < rowBytes; ++x)
            data[y * step + x] = fn(x, y);
    c->unlockPixels();
    return c;
}

using TileFactory = void (*)(vq_ptr<vq_zoom_tile_base>*);

TEST(ZoomTile, EveryKindAnswersItsOwnValues)
{
    // Format, bytes per pixel and the subsampling code each kind keeps; the
    // interleaved kinds answer 1 whatever they are given.
    const struct {
        const char* name;
        TileFactory make;
        int32_t format, bytes, keptSubsampling;
    } kinds[] = {
        {"rgb", createZoomTile, 4, 3, 1},          {"rgb48", createZoomTile48, 12, 6, 1},
        {"gray", createZoomTileGrayscale, 6, 1, 1}, {"gray16", createZoomTileGrayscale16, 11, 2, 1},
        {"ycbcr", createZoomTileYCbCr, 3, 1, 4},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        vq_ptr<vq_zoom_tile_base> t;
        k.make(&t);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->refCount(), 1);
        EXPECT_EQ(t->getFormat(), k.format);
        EXPECT_EQ(t->bytesPerPixel(), k.bytes);
        EXPECT_EQ(t->getSubsampling(), 1);
        t->setSubsampling(4);
        EXPECT_EQ(t->getSubsampling(), k.keptSubsampling);
        // Without pixels every size is 0 x 0, as is the abstract base's answer.
        for (int32_t plane : {k.format, int32_t(planeY), int32_t(planeCb), 4, -1}) {
            EXPECT_EQ(t->getPlaneSize(plane), IntPair(0, 0)) << plane;
            EXPECT_EQ(t->getPlaneFullSize(plane), IntPair(0, 0)) << plane;
        }
        EXPECT_EQ(t->getSize(), IntPair(0, 0));
        EXPECT_EQ(t->getFullSize(), IntPair(0, 0));
        EXPECT_EQ(t->vq_zoom_tile_base::getSize(), IntPair(0, 0));
        EXPECT_EQ(t->vq_zoom_tile_base::getFullSize(), IntPair(0, 0));
        // A new empty tile of the same kind, with the kind's subsampling.
        vq_ptr<vq_zoom_tile_base> same;
        t->createSameKind(&same);
        ASSERT_NE(same, nullptr);
        EXPECT_NE(same.get(), t.get());
        EXPECT_EQ(same->refCount(), 1);
        EXPECT_EQ(same->getFormat(), k.format);
        EXPECT_EQ(same->getSubsampling(), k.keptSubsampling);
        EXPECT_EQ(same->getSize(), IntPair(0, 0));
        t->createSameKind(nullptr);
        t->copyTo(nullptr);
        // No bordered container until one is set.
        vq_ptr<imageContainer> bordered;
        EXPECT_FALSE(t->getBorderedContainer(bordered));
        EXPECT_EQ(bordered, nullptr);
        // Nothing to copy or to cut without pixels.
        uint8_t dst[16] = {};
        if (k.format != 3) {
            EXPECT_FALSE(t->copyDataTo(dst, 4, k.format));
            vq_ptr<vq_zoom_tile_base> part;
            EXPECT_FALSE(t->extractPart(part, partWhole, 8));
            EXPECT_EQ(part, nullptr);
        }
    }
    // Only a 48-bit tile makes 48-bit tiles.
    vq_ptr<vq_zoom_tile_base> wide;
    createZoomTile48(&wide);
    vq_ptr<vq_zoom_tile_base> made;
    createZoomTile48(nullptr);
    wide->createSameKind(&made);
    EXPECT_EQ(made->getFormat(), 12);
    EXPECT_EQ(made->bytesPerPixel(), 6);
}

TEST(ZoomTile, KeyLessOrdersByLevelThenRowThenColumn)
{
    const struct {
        vq_tileKey a, b;
        bool less;
    } cases[] = {
        {{5, 0, 1}, {0, 0, 2}, true},  {{0, 0, 2}, {5, 0, 1}, false}, {{9, 0, 2}, {3, 1, 2}, true},
        {{3, 1, 2}, {9, 0, 2}, false}, {{2, 3, 4}, {3, 3, 4}, true},  {{3, 3, 4}, {2, 3, 4}, false},
        {{-1, 0, 0}, {0, 0, 0}, true}, {{7, 7, 7}, {7, 7, 7}, false}, {{0, -2, 3}, {0, -1, 3}, true},
    };
    for (TileFactory make : {TileFactory(createZoomTile), TileFactory(createZoomTileYCbCr)}) {
        vq_ptr<vq_zoom_tile_base> a, b;
        make(&a);
        make(&b);
        for (const auto& c : cases) {
            a->setKey(c.a);
            b->setKey(c.b);
            EXPECT_EQ(a->keyLess(*b), c.less) << c.a.x << "," << c.a.y << "," << c.a.level << " < " << c.b.x << ","
                                              << c.b.y << "," << c.b.level;
        }
    }
}

// R, G, B of one pixel by the JFIF conversion with the 16-bit fixed-point
// tables the conversion is defined with.
std::array<uint8_t, 3> jfifRgb(int y, int cb, int cr)
{
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const int xb = cb - 128, xr = cr - 128;
    const int rcr = (91881 * xr + 32768) >> 16;
    const int bcb = (116130 * xb + 32768) >> 16;
    const int gcr = -46802 * xr, gcb = -22554 * xb + 32768;
    return {clamp(y + rcr), clamp(y + ((gcb + gcr) >> 16)), clamp(y + bcb)};
}

TEST(ZoomTile, CloneContainerHandsOutAnRgbPictureOfItsOwn)
{
    vq_ptr<vq_zoom_tile_base> empty;
    createZoomTile(&empty);
    vq_ptr<imageContainer> none;
    EXPECT_FALSE(empty->cloneContainer(none));
    EXPECT_EQ(none, nullptr);

    // An RGB tile: a copy of its container, full and visible size kept.
    auto t = makeRgbTile(0, 0, 0, 20, 10, patternPixel, 15, 8);
    vq_ptr<imageContainer> copy;
    ASSERT_TRUE(t->cloneContainer(copy));
    imageContainer* own = containerOf(t.get(), 4);
    ASSERT_NE(copy.get(), own);
    EXPECT_EQ(copy->getFormat(), 4);
    EXPECT_EQ(copy->getFullSize(), IntPair(20, 10));
    EXPECT_EQ(IntPair(copy->getWidth(), copy->getHeight()), IntPair(15, 8));
    expectEverySample(copy.get(), patternPixel, "clone");
    copy->fill(0);
    EXPECT_EQ(pixelAt(own, 3, 4, 1), patternPixel(3, 4, 1));

    // A YCbCr tile: its planes converted to RGB at Y's full size, cropped to
    // Y's visible size. Chroma flat over each subsampled block up-samples to
    // itself, so every pixel follows the conversion of its own samples.
    const struct {
        int32_t subsampling;
        PixelFn fn;
    } cases[] = {
        {1, [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x * 23 + y * 9 : c == 1 ? 40 + x * 11 : 220 - y * 13); }},
        {1, [](int, int, int) -> uint8_t { return 128; }},
        {2, [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x * 23 + y * 9 : c == 1 ? 30 : 200); }},
        {4, [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? 255 - x * 17 - y : c == 1 ? 210 : 60); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("subsampling " + std::to_string(c.subsampling));
        auto y = makeYCbCrTile(1, 1, 0, 12, 8, c.subsampling, c.fn);
        containerOf(y.get(), planeY)->crop(11, 7);
        vq_ptr<imageContainer> rgb;
        ASSERT_TRUE(y->cloneContainer(rgb));
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(rgb->getFormat(), 4);
        EXPECT_EQ(rgb->getFullSize(), IntPair(12, 8));
        EXPECT_EQ(IntPair(rgb->getWidth(), rgb->getHeight()), IntPair(11, 7));
        expectEverySample(rgb.get(), [&](int x, int yy, int k) {
            return jfifRgb(c.fn(x, yy, 0), c.fn(x, yy, 1), c.fn(x, yy, 2))[static_cast<size_t>(k)];
        }, "rgb of planes");
    }
}

TEST(ZoomTile, BorrowNeighbourEdgeCopiesWholePixelsOfEveryKind)
{
    // Each kind borrows from a neighbour of its own kind: the strip of four
    // columns or rows lands beside the body byte for byte, at the kind's
    // bytes per pixel, and nothing else of the bordered container changes.
    const struct {
        const char* name;
        TileFactory make;
        int32_t format, bytes;
    } kinds[] = {
        {"gray", createZoomTileGrayscale, 6, 1}, {"gray16", createZoomTileGrayscale16, 11, 2},
        {"rgb48", createZoomTile48, 12, 6},      {"rgb", createZoomTile, 4, 3},
    };
    const struct {
        int x, y, bit;
    } sides[] = {{0, 1, 1}, {2, 1, 2}, {1, 0, 4}, {1, 2, 8}};
    auto neighbourByte = [](int bx, int y) { return static_cast<uint8_t>(1 + (bx * 3 + y * 97) % 250); };
    for (const auto& k : kinds) {
        for (const auto& side : sides) {
            SCOPED_TRACE(std::string(k.name) + " bit " + std::to_string(side.bit));
            vq_ptr<vq_zoom_tile_base> centre, neighbour;
            k.make(&centre);
            k.make(&neighbour);
            centre->setKey(vq_tileKey(1, 1, 2));
            neighbour->setKey(vq_tileKey(side.x, side.y, 2));
            centre->setContainer(makeBytes(k.format, 16, 16, [](int, int) { return 0; }).get());
            neighbour->setContainer(makeBytes(k.format, 16, 16, neighbourByte).get());
            centre->setBorderedContainer(makeBytes(k.format, 24, 24, [](int, int) { return 0; }).get());
            ASSERT_TRUE(centre->borrowNeighbourEdge(neighbour.get()));
            EXPECT_EQ(centre->getBorrowedEdges(), side.bit);
            vq_ptr<imageContainer> b;
            ASSERT_TRUE(centre->getBorderedContainer(b));
            const uint8_t* data = nullptr;
            int32_t step = 0;
            b->lockPixelsConst(&data, &step);
            int wrong = 0;
            for (int by = 0; by < 24; ++by)
                for (int bb = 0; bb < 24 * k.bytes; ++bb) {
                    const int bx = bb / k.bytes, within = bb % k.bytes;
                    int nx, ny;
                    neighbourSource(side.bit, bx, by, nx, ny);
                    const uint8_t expected = nx < 0 ? 0 : neighbourByte(nx * k.bytes + within, ny);
                    wrong += data[by * step + bb] != expected;
                }
            b->unlockPixels();
            EXPECT_EQ(wrong, 0);
        }
    }

    // Refusals: a neighbour without pixels, or one too small to hold the
    // four-pixel strip (it would be read before its first column).
    auto centre = makeRgbTile(1, 1, 0, 16, 16);
    centre->setBorderedContainer(makeContainer(vq_fmtRGB24, 24, 24).get());
    vq_ptr<vq_zoom_tile_base> bare;
    createZoomTile(&bare);
    bare->setKey(vq_tileKey(0, 1, 0));
    EXPECT_FALSE(centre->borrowNeighbourEdge(bare.get()));
    auto narrow = makeRgbTile(0, 1, 0, 3, 16);
    EXPECT_FALSE(centre->borrowNeighbourEdge(narrow.get()));
    auto low = makeRgbTile(1, 0, 0, 16, 3);
    EXPECT_FALSE(centre->borrowNeighbourEdge(low.get()));
    EXPECT_EQ(centre->getBorrowedEdges(), 0);
}

TEST(ZoomTile, YCbCrTilesHaveNoBorderAndRefuseWhatTheyLack)
{
    auto t = makeYCbCrTile(1, 1, 0, 16, 16, 2);
    auto left = makeYCbCrTile(0, 1, 0, 16, 16, 2);
    t->setBorderedContainer(makeContainer(vq_fmtPlaneY, 24, 24).get());
    vq_ptr<imageContainer> b;
    EXPECT_FALSE(t->getBorderedContainer(b));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(t->borrowNeighbourEdge(left.get()));
    EXPECT_EQ(t->getBorrowedEdges(), 0);
    // A null container is ignored; so is one of a format that names no plane.
    t->setContainer(nullptr);
    t->setContainer(makeContainer(vq_fmtRGB24, 4, 4).get());
    EXPECT_EQ(t->getPlaneSize(planeY), IntPair(16, 16));
    EXPECT_EQ(t->getPlaneSize(planeCb), IntPair(8, 16));
    EXPECT_EQ(t->getPlaneSize(vq_fmtRGB24), IntPair(0, 0));
    EXPECT_EQ(t->getPlaneFullSize(vq_fmtRGB24), IntPair(0, 0));
    // Parts: an unknown part code, and a tile without its chroma planes.
    vq_ptr<vq_zoom_tile_base> part;
    EXPECT_FALSE(t->extractPart(part, 5, 8));
    vq_ptr<vq_zoom_tile_base> lumaOnly;
    createZoomTileYCbCr(&lumaOnly);
    lumaOnly->setContainer(makeContainer(vq_fmtPlaneY, 16, 16).get());
    EXPECT_FALSE(lumaOnly->extractPart(part, partWhole, 8));
    EXPECT_EQ(part, nullptr);
    // A plane without a buffer has no data to copy.
    uint8_t out[64] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lumaOnly->copyDataTo(out, 8, planeCb));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "data is NULL\n");
    // Padding a missing container is refused with its message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->padContainer(IntPair(32, 32), nullptr, 255), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to pad empty tile!\n");
}

} // namespace
