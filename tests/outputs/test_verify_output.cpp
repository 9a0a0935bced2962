/*
 * Feeds whole, thinned and damaged tile sets to the verify output and compares its return values,
 * failure flag and exact error text with fixed expectations. A test builds a layer chain, hands
 * its base to a new output, sends tiles through saveTile, and calls finish where the tile count
 * matters. Bad tiles are reported at once by saveTile, while a wrong count shows up after finish.
 * Errors pile up in the output as newline-separated text, so cases that must not mix get an output
 * of their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "outputs/output_factories.h"
#include "outputs/verify_output.h"
#include "tests/outputs/output_fixtures.h"

using namespace outtest;

namespace {

// The EXPECT macros are used because an ASSERT needs a function that returns void. A null base is
// a legal argument and serves the missing-base test.
vq_ptr<vq_zoomoutput_base> newVerifyOutput(vq_zoom_layer* base)
{
    vq_ptr<vq_zoomoutput_base> out;
    EXPECT_TRUE(createVerifyOutput(out.put()));
    // The folder does not exist, so success here means the path is accepted without being there.
    EXPECT_TRUE(out->setOutputPath("/nonexistent/never/created", ""));
    out->setBaseLayer(base);
    return out;
}

// A YCbCr tile whose plane has no pixels (kept at its size, or of zero size).
vq_ptr<vq_zoom_tile_base> tileWithEmptyPlane(int32_t plane, bool zeroSize)
{
    auto tile = makeYCbCrTile({2, 0, 0, 256, 256}, 4);
    auto empty = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (zeroSize) {
        empty->create(plane, 0, 0, false);
    } else {
        // The size stays 128 x 128 after the pixels are freed, so the no-data error must come
        // without the zero-size one.
        empty->create(plane, 128, 128, false);
        empty->freeBuffer();
    }
    tile->setContainer(empty.get());
    return tile;
}

} // namespace

TEST(VerifyOutput, CountsBaseLevelTiles)
{
    auto base = makeChain(1000, 600, 256); // 4 x 3 tiles at the base
    // 1000 / 256 rounds up to 4 and 600 / 256 to 3, so level 2, the base, has 12 tiles.
    const auto tiles = pyramidTiles(base.get());
    const struct {
        const char* name;
        int32_t dropped;   // base tiles left out
        int32_t repeated;  // base tiles delivered twice
        bool ycbcr;
    } cases[] = {{"all", 0, 0, false}, {"all planes", 0, 0, true}, {"one missing", 1, 0, false},
                 {"one twice", 0, 1, true}};
    for (const auto& c : cases) {
        auto out = newVerifyOutput(base.get());
        int32_t dropped = 0;
        for (const TileSpec& t : tiles) {
            // Skips the first c.dropped base tiles; tiles of other levels go through whatever the
            // case.
            if (t.level == 2 && dropped < c.dropped) {
                ++dropped;
                continue;
            }
            auto tile = c.ycbcr ? makeYCbCrTile(t) : makeRgbTile(t);
            EXPECT_TRUE(out->saveTile(tile.get())) << c.name;
            // Looking at a tile leaves none of its containers locked: the
            // next lock is the only one.
            for (int32_t plane : c.ycbcr ? std::vector<int32_t>{vq_fmtPlaneY, vq_fmtPlaneCb, vq_fmtPlaneCr}
                                         : std::vector<int32_t>{vq_fmtRGB24}) {
                vq_ptr<imageContainer> container;
                ASSERT_TRUE(tile->getContainer(container, plane) && container != nullptr);
                const uint8_t* data = nullptr;
                int32_t step = 0;
                EXPECT_EQ(container->lockPixelsConst(&data, &step), 1) << c.name << " plane " << plane;
                EXPECT_EQ(container->unlockPixels(), 0);
            }
        }
        // Tile 0,0 of the base was already sent by the loop, so this makes 13 deliveries for 12
        // places.
        for (int32_t i = 0; i < c.repeated; ++i)
            EXPECT_TRUE(out->saveTile(makeYCbCrTile({2, 0, 0, 256, 256}).get()));
        // A wrong count does not make finish return false; it is told through hasFailed and
        // getErrors.
        EXPECT_TRUE(out->finish());
        const bool complete = c.dropped == 0 && c.repeated == 0;
        EXPECT_EQ(out->hasFailed(), !complete) << c.name;
        // Both 11 and 13 tiles give the same text, so the count has to match exactly.
        EXPECT_EQ(out->getErrors(), complete ? "" : "Fewer tiles than expected") << c.name;
    }
}

TEST(VerifyOutput, EmptyPlanesAreReportedInOrder)
{
    auto base = makeChain(1000, 600, 256);
    // Zero size adds a second line for Cr, whereas Y and Cb stop at the no-data line even at zero
    // size.
    const struct {
        int32_t plane;
        bool zeroSize;
        const char* errors;
    } cases[] = {
        {vq_fmtPlaneCr, true, "Tried to save Cr tile with no data\nCr Tile with zero width or height\n"},
        {vq_fmtPlaneCr, false, "Tried to save Cr tile with no data\n"},
        {vq_fmtPlaneY, true, "Tried to save Y tile with no data\n"},
        {vq_fmtPlaneCb, true, "Tried to save Cb tile with no data\n"},
    };
    for (const auto& c : cases) {
        auto out = newVerifyOutput(base.get());
        EXPECT_FALSE(out->saveTile(tileWithEmptyPlane(c.plane, c.zeroSize).get()));
        EXPECT_EQ(out->getErrors(), c.errors) << c.plane << " " << c.zeroSize;
        EXPECT_TRUE(out->hasFailed());
    }
}

TEST(VerifyOutput, AfterOneBadPlaneTileNoLaterPlaneTileCounts)
{
    auto base = makeChain(1000, 600, 256);
    auto out = newVerifyOutput(base.get());
    // This refusal sticks: the good YCbCr tiles sent next are turned down too, and add no text of
    // their own.
    EXPECT_FALSE(out->saveTile(tileWithEmptyPlane(vq_fmtPlaneCr, true).get()));
    for (const TileSpec& t : pyramidTiles(base.get()))
        EXPECT_FALSE(out->saveTile(makeYCbCrTile(t).get()));
    // RGB tiles still answer for themselves.
    EXPECT_TRUE(out->saveTile(makeRgbTile({2, 1, 1, 256, 256}).get()));
    EXPECT_TRUE(out->finish());
    // One RGB tile is far short of 12, so finish appends its line, which has no closing newline,
    // after the two from the bad tile.
    EXPECT_EQ(out->getErrors(),
              "Tried to save Cr tile with no data\nCr Tile with zero width or height\nFewer tiles than expected");
}

TEST(VerifyOutput, RgbTileFindings)
{
    auto base = makeChain(1000, 600, 256);
    auto out = newVerifyOutput(base.get());
    EXPECT_FALSE(out->saveTile(nullptr));
    vq_ptr<vq_zoom_tile_base> empty;
    createZoomTile(&empty);
    // The key takes x, y, z in that order, as the expected message shows, while a TileSpec starts
    // with the level.
    empty->setKey(vq_tileKey(1, 2, 3));
    EXPECT_FALSE(out->saveTile(empty.get()));
    EXPECT_EQ(out->getErrors(), "Passed empty tile to save\nRGB Tile x=1,y=2,z=3 with zero width or height\n");

    // A tile of its size whose pixels are gone, and a tile of a kind the
    // verify run does not know; neither counts.
    auto noPixels = makeRgbTile({2, 0, 0, 256, 256});
    vq_ptr<imageContainer> rgb;
    ASSERT_TRUE(noPixels->getContainer(rgb, vq_fmtRGB24));
    // Freeing through the fetched container empties the tile itself, because getContainer hands
    // out the tile's own container.
    rgb->freeBuffer();
    auto grey = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile_grayscale::create());
    grey->setKey(vq_tileKey(0, 0, 2));
    grey->setContainer(makeContainer(vq_fmtGray8, 256, 256).get());
    // A new output is needed because the first one already holds errors. Both tiles lie on level
    // 2, so they would raise the count if they were accepted.
    auto fresh = newVerifyOutput(base.get());
    EXPECT_FALSE(fresh->saveTile(noPixels.get()));
    EXPECT_FALSE(fresh->saveTile(grey.get()));
    EXPECT_EQ(fresh->getErrors(), "Tried to save RGB tile with no data\nUnknown tile format\n");
    EXPECT_EQ(dynamic_cast<vq_verify_output*>(fresh.get())->countedTiles(), 0);
    EXPECT_FALSE(out->saveRawTile(empty.get(), nullptr));
    EXPECT_FALSE(out->acceptsRawTiles());
    EXPECT_EQ(out->getOutputOption(), 6);
}

TEST(VerifyOutput, ErrorsFromOutsideAndMissingBase)
{
    auto base = makeChain(1000, 600, 256);
    auto out = newVerifyOutput(base.get());
    out->addError("Cannot read tile");
    EXPECT_TRUE(out->hasFailed());
    // An error added from outside is followed by a closing line of the output's own, even though
    // finish was not called.
    EXPECT_EQ(out->getErrors(), "Cannot read tile\nLoader Failure");

    auto noBase = newVerifyOutput(nullptr);
    // Even without a base finish returns true, and the problem is found in the error text.
    EXPECT_TRUE(noBase->finish());
    EXPECT_EQ(noBase->getErrors(), "Pyramid base is invalid\n");

    vq_ptr<vq_verify_output> verify(vq_verify_output::create());
    verify->abort();
    EXPECT_TRUE(verify->wasAborted());
}
