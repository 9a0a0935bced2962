// What every pyramid output answers through the output interface before it
// has a place to write to: which tiles it takes, its output option, its
// colour space, the settings it keeps and those it ignores, and how it
// records an error. The Leica second-image handler, which writes into its
// saver's second image, with its saver.
#include <gtest/gtest.h>

#include <functional>

#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/output_factories.h"
#include "outputs/slide/scn/scn_saver.h"
#include "tests/outputs/output_fixtures.h"

namespace {

struct OutputAnswers {
    const char* name;
    bool (*factory)(vq_zoomoutput_base**);
    bool acceptsRaw;
    bool acceptsPlanes;
    int option;               // getOutputOption as made
    int optionAfterJ2K;       // after setCompression(33003)
    int colourSpace;          // getColourSpace as made
    bool keepsColourSpace;    // setColourSpace(4) is stored
    bool refusesRawTiles;     // saveRawTile is false whatever it is given
    // getErrors after addError("first") and addError("second"); the slide
    // file outputs put every error on a line of its own.
    const char* twoErrors;
};

// A raw JPEG tile of 256 x 256 (its bytes are not looked at here).
vq_ptr<vq_raw_tile> rawTile() {
    vq_ptr<vq_raw_tile> raw;
    EXPECT_TRUE(createRawTile(raw.put()));
    EXPECT_TRUE(raw->allocate(16, IntPair(256, 256)));
    raw->setCompression(7);
    return raw;
}

} // namespace

TEST(OutputAnswers, EveryOutputBeforeItHasAPath) {
    // Pyramid TIFF keeps a compression but is always option 5.
    const OutputAnswers outputs[] = {
        {"tile folder", createKestrixOutput, true, true, 0, 0, 3, true, false, "firstsecond"},
        {"verify", createVerifyOutput, false, true, 6, 6, 3, false, true, "first\nLoader Failuresecond\nLoader Failure"},
        {"SVS", createSvsOutput, true, true, 1, 2, 3, true, false, "first\nsecond\n"},
        {"pyramid TIFF", createPyramidOutput, true, true, 5, 5, 3, true, false, "first\nsecond\n"},
        {"PFF", createKestrixPffOutput, false, false, 0, 0, 3, true, true, "first\nsecond\n"},
    };
    for (const OutputAnswers& o : outputs) {
        SCOPED_TRACE(o.name);
        vq_ptr<vq_zoomoutput_base> out;
        ASSERT_TRUE(o.factory(out.put()));
        EXPECT_EQ(out->acceptsRawTiles(), o.acceptsRaw);
        EXPECT_EQ(out->acceptsYCbCrTiles(), o.acceptsPlanes);
        EXPECT_EQ(out->getOutputOption(), o.option);
        EXPECT_EQ(out->getColourSpace(), o.colourSpace);
        EXPECT_EQ(out->getMagnification(), 20.0);
        EXPECT_EQ(out->getMicronsPerPixel(), 0.5);

        // Settings that are kept for nothing to read, or ignored, change no
        // answer but the option a compression may choose, and record no error.
        out->setAuxValue(-77);
        out->setQuality(12, rawTile().get());
        out->setImageDescription("Aperio Image Library |AppMag = 40");
        out->setThreadedSave(true);
        out->setCompression(33003);
        EXPECT_EQ(out->getOutputOption(), o.optionAfterJ2K);
        EXPECT_EQ(out->getColourSpace(), o.colourSpace);
        EXPECT_FALSE(out->hasFailed());
        EXPECT_EQ(out->getErrors(), "");

        out->setColourSpace(4);
        EXPECT_EQ(out->getColourSpace(), o.keepsColourSpace ? 4 : o.colourSpace);
        out->setScanInfo(40.0, 0.25);
        EXPECT_EQ(out->getMagnification(), 40.0);
        EXPECT_EQ(out->getMicronsPerPixel(), 0.25);

        if (o.refusesRawTiles) {
            vq_ptr<vq_zoom_tile_base> tile;
            createZoomTile(&tile);
            tile->setKey(vq_tileKey(0, 0, 0));
            EXPECT_FALSE(out->saveRawTile(tile.get(), rawTile().get()));
            EXPECT_FALSE(out->hasFailed());
        }

        out->addError("first");
        out->addError("second");
        EXPECT_TRUE(out->hasFailed());
        EXPECT_EQ(out->getErrors(), o.twoErrors);
    }
}

// The second run's output writes every tile it is given, raw or not, into
// its saver's second image, and answers every other operation as an output
// that keeps nothing.
TEST(OutputAnswers, LeicaSecondImageHandler) {
    vq_ptr<vq_stream> file;
    ASSERT_EQ(createMemoryWriteStream(0, file.put()), 0);
    vq_svs_saver_base* s = nullptr;
    ASSERT_TRUE(createLeicaSaver(file.get(), &s));
    auto saver = vq_ptr<vq_svs_saver_base>::adopt(s);
    saver->setSubsampling(1);
    saver->setBaseLevel(IntPair(1000, 350), 0, 85, nullptr);
    ASSERT_TRUE(saver->setThumbnail(0, IntPair(1000, 350), IntPair(2, 1), 75));
    vq_zoomoutput_base* h = nullptr;
    ASSERT_TRUE(createLeicaThumbnailHandler(&h, static_cast<vq_leica_saver*>(saver.get())));
    auto handler = vq_ptr<vq_zoomoutput_base>::adopt(h);

    handler->setQuality(12, nullptr);
    handler->setAuxValue(-77);
    handler->setBaseLayer(nullptr);
    handler->setThreadedSave(true);
    handler->setCompression(33003);
    handler->setSubsampling(4);
    handler->setColourSpace(4);
    handler->setImageDescription("ignored");
    handler->addError("ignored");
    handler->abort();
    EXPECT_TRUE(handler->setOutputPath("/nowhere", ".scn"));
    EXPECT_FALSE(handler->acceptsRawTiles());
    EXPECT_FALSE(handler->acceptsYCbCrTiles());
    EXPECT_FALSE(handler->hasFailed());
    EXPECT_EQ(handler->getErrors(), "");
    EXPECT_EQ(handler->getOutputOption(), 0);
    EXPECT_EQ(handler->getColourSpace(), 0);
    handler->setScanInfo(40.0, 0.25);
    EXPECT_EQ(handler->getMagnification(), 40.0);
    EXPECT_EQ(handler->getMicronsPerPixel(), 0.25);

    // Tile (1, 0) of the second image's level 1, given as a raw tile: stored
    // as its pixels are, the raw tile not looked at.
    vq_ptr<vq_zoom_tile_base> tile;
    createZoomTile(&tile);
    tile->setContainer(outtest::makeContainer(4, 488, 512).get());
    tile->setKey(vq_tileKey(1, 0, 1));
    const int64_t before = streamLength(file.get());
    EXPECT_TRUE(handler->saveRawTile(tile.get(), nullptr));
    EXPECT_GT(streamLength(file.get()), before);
    // A level the second image does not have.
    tile->setKey(vq_tileKey(0, 0, 7));
    EXPECT_FALSE(handler->saveRawTile(tile.get(), nullptr));
    EXPECT_TRUE(handler->finish());
    saver->abort();

    vq_zoomoutput_base* orphan = nullptr;
    ASSERT_TRUE(createLeicaThumbnailHandler(&orphan, nullptr));
    auto noSaver = vq_ptr<vq_zoomoutput_base>::adopt(orphan);
    tile->setKey(vq_tileKey(1, 0, 1));
    EXPECT_FALSE(noSaver->saveRawTile(tile.get(), nullptr));
    EXPECT_FALSE(noSaver->saveTile(nullptr));
}
