#include <gtest/gtest.h>

#include <filesystem>

#include "outputs/output_factories.h"
#include "tests/support/test_env.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"

namespace {

using namespace tilepathtest;
using pyramidtest::MemoryStripLoader;

vq_ptr<RecordingOutput> pixelOutput()
{
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->keepPixels = true;
    return out;
}

// The strip path's pyramid of the same synthetic image, tiles of 256.
vq_ptr<RecordingOutput> stripPyramid(IntPair image, int32_t loaders)
{
    setThreads(loaders, false);
    vq_ptr<RecordingOutput> out = pixelOutput();
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
    vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(image);
    EXPECT_TRUE(driver->kestrixStrips(strips.get(), "out", ".jpg"));
    return out;
}

TEST(TilePath, SingleThreadedRunBuildsTheStripPathPyramid)
{
    const IntPair image(1000, 600);
    vq_ptr<RecordingOutput> strips = stripPyramid(image, 0);
    setThreads(0, false);
    vq_ptr<RecordingOutput> out = pixelOutput();
    vq_ptr<RecordingLog> log = RecordingLog::make();
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(image, IntPair(256, 256));
    ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    EXPECT_EQ(out->finishCount, 1);
    EXPECT_EQ(out->abortCount, 0);
    EXPECT_EQ(out->tiles.size(), 12u + 4u + 1u);
    expectSamePyramid(*strips, *out);
    EXPECT_EQ(log->progress, 100);
}

TEST(TilePath, TilesTheBaseLevelCannotTakeGoThroughStrips)
{
    const IntPair image(1000, 600);
    vq_ptr<RecordingOutput> strips = stripPyramid(image, 0);
    setThreads(0, false);
    vq_ptr<RecordingOutput> out = pixelOutput();
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(image, IntPair(200, 300));
    ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    expectSamePyramid(*strips, *out);
}

// A single-threaded driver over a 1000 x 600 source of 256 x 256 tiles,
// with an output and a log that record what they are told.
struct SingleThreaded {
    SingleThreaded() { setThreads(0, false); }
};
// The engine is set single-threaded before the driver is made.
struct RecordedRun : SingleThreaded {
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    vq_ptr<RecordingLog> log = RecordingLog::make();
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1000, 600), IntPair(256, 256));
};

TEST(TilePath, ReportsWithTheDriverMessages)
{
    RecordedRun run;
    auto& [out, log, driver, source] = run;

    EXPECT_FALSE(driver->kestrixTiles(nullptr, 0, 0, "out", ".jpg"));
    EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, nullptr, ".jpg"));
    EXPECT_EQ(log->count(1, "Bad parameters to kestrix\n"), 2);

    // A finished run tells exactly where it starts and what it did, in
    // that order, and counts every tile in its progress.
    for (const int32_t level : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        log->lines.clear();
        log->progress = log->tilesDone = -1;
        ASSERT_TRUE(driver->kestrixTiles(source.get(), level, 0, "out", ".jpg"));
        ASSERT_EQ(log->lines.size(), 2u);
        EXPECT_EQ(log->lines[0], std::make_pair(2, std::string("Starting pyramid 4 x 3 tiles\n")));
        const std::string done = level != 0 ? "Layer 3: 12 tiles processed in " : "12 tiles processed in ";
        EXPECT_EQ(log->lines[1].first, 1);
        EXPECT_EQ(log->lines[1].second.rfind(done, 0), 0u) << log->lines[1].second;
        EXPECT_EQ(log->lines[1].second.substr(log->lines[1].second.size() - 9), " seconds\n");
        EXPECT_EQ(log->progress, 100);
        EXPECT_EQ(log->tilesDone, 12);
        EXPECT_EQ(out->finishCount, level == 0 ? 1 : 2);
        EXPECT_EQ(out->abortCount, 0);
        EXPECT_EQ(out->errors, "");
    }
}

// A failed output is told once per run, its cause before "Processing
// failed!"; the runs of one verify job share the output, so a later run
// tells only the errors added since.
TEST(TilePath, AFailedOutputIsToldOncePerRunCauseFirst)
{
    RecordedRun run;
    auto& [out, log, driver, source] = run;

    out->addError("first problem");
    EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    out->addError("second problem\n");
    EXPECT_FALSE(driver->kestrixTiles(source.get(), 1, 0, "out", ".jpg"));
    std::vector<std::string> told;
    for (const auto& [level, text] : log->lines)
        if (level == 1) told.push_back(text);
    const std::vector<std::string> expected = {"first problem\n", "Processing failed!\n", "second problem\n",
                                               "Processing failed!\n"};
    EXPECT_EQ(told, expected);
}

// A picture whose levels cannot be halved down to one tile (514 x 2 in
// tiles of 256: the third level would be 0 pixels high) fails the run: the
// log says "Failed to create pyramid" at level 1, and the output's cause
// gives the size; nothing is finished.
TEST(TilePath, APictureTooFlatForThePyramidFailsTheRunWithItsSize)
{
    SingleThreaded single;
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    vq_ptr<RecordingLog> log = RecordingLog::make();
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(514, 2), IntPair(256, 256));
    EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    EXPECT_EQ(log->count(1, "Failed to create pyramid\n"), 1);
    EXPECT_NE(out->errors.find("Failed to create pyramid for an image of 514 x 2 pixels\n"), std::string::npos)
        << out->errors;
    EXPECT_EQ(out->finishCount, 0);
}

// After the last tile of a finished run the source's label and macro images
// reach the output as stored, keyed at levels -2 and -3; an output that
// failed during the run is given neither, and is abandoned, not finished.
TEST(TilePath, AFinishedRunPassesTheLabelAndMacroAsStored)
{
    const std::vector<uint8_t> label = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    const std::vector<uint8_t> macro = {0xFF, 0xD8, 9, 8, 7, 6, 5, 0xFF, 0xD9};
    for (const bool outputFailed : {false, true}) {
        SCOPED_TRACE(outputFailed ? "output failed" : "finished");
        RecordedRun run;
        auto& [out, log, driver, source] = run;
        out->acceptRaw = true;
        source->extraImages = {{-2, label}, {-3, macro}};
        if (outputFailed)
            out->addError("disk full\n");
        EXPECT_EQ(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"), !outputFailed);
        EXPECT_EQ(out->finishCount, outputFailed ? 0 : 1);
        EXPECT_EQ(out->abortCount, outputFailed ? 1 : 0);
        std::map<vq_tileKey, std::vector<uint8_t>> expected;
        if (!outputFailed)
            expected = {{vq_tileKey(0, 0, -2), label}, {vq_tileKey(0, 0, -3), macro}};
        EXPECT_EQ(out->rawTileBytes, expected);
    }
}

// An output that fails ends the run with its own error alone, abandoned and
// never finished, on both roads at one thread and with threads: one that
// refuses the fifth tile it is given (the run stops there, and no tile of
// the source is named for the output's failure), and one that has failed
// only by the end of the run (a write of the last tile, the smallest
// level's, that failed where nothing could tell the run at once).
TEST(TilePath, AnOutputThatFailsEndsTheRunWithItsErrorAndIsNotFinished)
{
    const struct {
        const char* name;
        bool strips;
        int32_t loaders;
        bool multiThreaded;
    } roads[] = {
        {"strips on the calling thread", true, 0, false},
        {"strips on threads", true, 1, true},
        {"tiles on the calling thread", false, 0, false},
        {"tiles on loader threads", false, 2, false},
    };
    for (const bool refusing : {true, false}) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (refusing ? ", the fifth tile refused" : ", the last tile failed"));
            setThreads(road.loaders, road.multiThreaded);
            vq_ptr<RecordingOutput> out = RecordingOutput::make();
            vq_ptr<RecordingLog> log = RecordingLog::make();
            vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
            int32_t given = 0;
            out->onSaveTile = [&](vq_zoom_tile_base* tile) {
                if (refusing ? ++given == 5 : tile->getLevel() == 0) {
                    out->addError("the tile was not written\n");
                    out->refuseTiles = refusing;
                }
            };
            const IntPair image(1000, 600);
            bool result = true;
            if (road.strips) {
                vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(image);
                result = driver->kestrixStrips(strips.get(), "out", ".jpg");
            } else {
                vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(image, IntPair(256, 256));
                result = driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg");
            }
            EXPECT_FALSE(result);
            // 4 x 3 tiles of the base level, 2 x 2 and 1 above it; the
            // refusing output takes four of them.
            EXPECT_EQ(out->tiles.size(), refusing ? 4u : 12u + 4u + 1u);
            EXPECT_EQ(out->finishCount, 0);
            EXPECT_EQ(out->abortCount, 1);
            EXPECT_EQ(out->getErrors(), "the tile was not written\n");
            EXPECT_TRUE(log->has(1, "the tile was not written\n"));
            EXPECT_TRUE(log->has(1, "Processing failed!\n"));
        }
    }
    setThreads(0, false);
}

// Settings that ask a multi-threaded run for no encoder threads still get
// one: the output queues every tile for the encoder threads, and each tile
// of the pyramid is written as a JPEG file of the tile's size.
TEST(TilePath, AMultiThreadedRunWithoutEncodersStillWritesEveryTile)
{
    setThreads(2, true, 0);
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->keepPixels = true;
    out->jobFolder = vqtest::scratchDir("tilepath_no_encoders");
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1000, 600), IntPair(256, 256));
    ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    setThreads(0, false);
    // 4 x 3 tiles of the base level, 2 x 2 and 1 above it.
    ASSERT_EQ(out->tiles.size(), 12u + 4u + 1u);
    for (const auto& [key, tile] : out->tiles) {
        const std::string file = out->jobFolder + "/" + std::to_string(key.level) + "-" + std::to_string(key.x) +
                                 "-" + std::to_string(key.y) + ".jpg";
        const std::string bytes = vqtest::readFile(file);
        IntPair size;
        const std::vector<uint8_t> decoded = decodeJpeg(std::vector<uint8_t>(bytes.begin(), bytes.end()), &size);
        ASSERT_EQ(size, tile.size) << file;
        // Each file holds its own tile's pixels: decoded, it lies as close to
        // them as libjpeg-turbo's own coding of those pixels at the file's
        // quality (50) and chroma sampling does, within a mean of 3 per
        // sample (the tiles' fine detail leaves either coding some 20 to 50
        // from the pixels themselves).
        ASSERT_EQ(decoded.size(), tile.pixels.size()) << file;
        tjhandle handle = tjInitDecompress();
        int w = 0, h = 0, samp = -1, colourspace = -1;
        ASSERT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w,
                                      &h, &samp, &colourspace), 0);
        tjDestroy(handle);
        IntPair referenceSize;
        const std::vector<uint8_t> reference =
            decodeJpeg(encodeJpeg(tile.pixels, tile.size, samp, 50), &referenceSize);
        ASSERT_EQ(reference.size(), decoded.size()) << file;
        double difference = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
            difference += std::abs(int(decoded[i]) - int(reference[i]));
        EXPECT_LT(difference / decoded.size(), 3.0) << file;
    }
}

TEST(TilePath, RunTimesReadInSecondsUnderAMinuteThenInMinutes)
{
    using std::chrono::milliseconds;
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(0), "0.0 seconds"},      {milliseconds(430), "0.4 seconds"},
        {milliseconds(59900), "59.9 seconds"}, {milliseconds(59950), "1.0 minutes"},
        {milliseconds(59960), "1.0 minutes"},
        {milliseconds(150000), "2.5 minutes"}, {milliseconds(7200000), "120.0 minutes"}};
    for (const auto& [elapsed, text] : cases)
        EXPECT_EQ(describeRunTime(elapsed), text) << elapsed.count();
}

// Google Earth tiles are a power of 2 from 64 to 2048 pixels wide: base
// layer tiles (the source's, at a preferred size equal to them, or cut from
// its strips) of 32, 300 and 4096 are refused before any tile or strip is
// read, with the rule and the width in the log; 64, 256 and 2048 convert.
// The same whether the driver makes the Google output (option 4) or the
// caller hands it in (option 3).
TEST(TilePath, GoogleOutputNeedsPowerOfTwoTilesFrom64To2048)
{
    registerOutputFactories();
    setThreads(0, false);
    const struct {
        int32_t tile;
        IntPair image;
        bool accepted;
    } cases[] = {{32, {320, 64}, false},   {64, {320, 64}, true},     {256, {512, 64}, true},
                 {300, {600, 300}, false}, {2048, {2048, 64}, true}, {4096, {4096, 64}, false}};
    const std::string folder = vqtest::scratchDir("tilepath_google");
    for (const bool strips : {false, true})
        for (const int32_t option : {4, 3})
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << "tiles of " << c.tile << ", output option " << option
                                                << (strips ? ", strips" : ", tiles"));
                vq_ptr<RecordingLog> log = RecordingLog::make();
                vq_ptr<vq_kestrifier_base> driver;
                createKestrifier(&driver);
                driver->setLogOutput(log.get());
                driver->setOutputOption(option);
                vq_ptr<vq_zoomoutput_base> google;
                if (option == 3) {
                    ASSERT_TRUE(createGoogleOutput(google.put()));
                    driver->setOutput(google.get());
                }
                driver->setPreferredTileSize(c.tile);
                // The pyramid of an earlier job in the folder, which a job that
                // runs removes when it opens its output and a refused job leaves
                // alone.
                const std::string out = folder + "/" + std::to_string(c.tile);
                const std::string earlier = out + "/3/7-5.jpg";
                std::filesystem::create_directories(out + "/3");
                ASSERT_TRUE(vqtest::writeFile(earlier, "an earlier tile"));
                vq_ptr<MemoryTileLoader> tiles = MemoryTileLoader::make(c.image, IntPair(c.tile, c.tile));
                vq_ptr<MemoryStripLoader> rows = MemoryStripLoader::make(c.image);
                const bool ran = strips ? driver->kestrixStrips(rows.get(), out.c_str(), ".jpg")
                                        : driver->kestrixTiles(tiles.get(), 0, 0, out.c_str(), ".jpg");
                EXPECT_EQ(ran, c.accepted);
                const std::string refusal = "Unable to output for Google as tile size is not a power of 2 from 64 "
                                            "to 2048 (the tiles are " + std::to_string(c.tile) + " pixels wide)\n";
                EXPECT_EQ(log->has(0, refusal), !c.accepted);
                EXPECT_EQ(log->count(0, "Unable to output for Google"), c.accepted ? 0 : 1);
                if (c.accepted) {
                    EXPECT_FALSE(std::filesystem::exists(earlier)) << "a job that runs replaces the earlier pyramid";
                    EXPECT_TRUE(std::filesystem::exists(out + "/0/0-0.jpg"));
                    // The largest level is the picture in tiles of the width
                    // asked for, not tiles made larger.
                    namespace fs = std::filesystem;
                    int32_t largest = -1;
                    for (const auto& entry : fs::directory_iterator(out))
                        largest = std::max(largest, std::stoi(entry.path().filename().string()));
                    const fs::directory_iterator base(out + "/" + std::to_string(largest));
                    const auto files = std::distance(base, fs::directory_iterator());
                    const int32_t across = (c.image.first + c.tile - 1) / c.tile;
                    const int32_t down = (c.image.second + c.tile - 1) / c.tile;
                    EXPECT_EQ(files, across * down);
                } else {
                    EXPECT_EQ(tiles->tilesLoaded, 0);
                    EXPECT_EQ(rows->stripsRead, 0);
                    EXPECT_EQ(vqtest::readFile(earlier), "an earlier tile")
                        << "the refused job removed the earlier pyramid";
                }
            }
}

TEST(TilePath, FailingTileLoopAbortsAndNeverFinishes)
{
    setThreads(0, false);
    const struct {
        const char* name;
        bool refuseTiles;
        const char* error;
    } cases[] = {
        {"load", false, "Failed to load tile x:1 y:1 on layer 0\n"},
        {"add", true, "Failed to add tile x:0 y:1 from layer 0\n"},
    };
    for (const auto& c : cases) {
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->refuseTiles = c.refuseTiles;
        vq_ptr<RecordingLog> log = RecordingLog::make();
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1000, 600), IntPair(256, 256));
        if (!c.refuseTiles)
            source->failTiles = {{1, 1}};
        EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg")) << c.name;
        EXPECT_EQ(out->finishCount, 0) << c.name;
        EXPECT_EQ(out->abortCount, 1) << c.name;
        EXPECT_EQ(out->errors, c.error) << c.name;
        EXPECT_TRUE(log->has(0, "Processing failed, aborting\n")) << c.name;
        EXPECT_TRUE(log->has(1, "Processing failed!\n")) << c.name;
    }
}

// The groups the raw level still holds at the end of a run (tiles of 48 x
// 32 over 64 x 32 make nothing before it) are output then: a tile of them
// that the output refuses fails the run, on one thread and on loader
// threads, as a tile refused during the run does.
TEST(TilePath, RawGroupsRefusedAtTheEndFailTheRun)
{
    for (const int32_t loaders : {0, 2}) {
        SCOPED_TRACE(testing::Message() << loaders << " loader threads");
        setThreads(loaders, loaders > 0, loaders > 0 ? 2 : 0);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->acceptRaw = true;
        out->refuseTiles = true;
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(64, 32), IntPair(48, 32), TJSAMP_420);
        EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
        setThreads(0, false);
        EXPECT_EQ(out->errors, "Failed to add the raw tiles left at the end of layer 0\n");
        EXPECT_EQ(out->finishCount, 0);
    }
}

TEST(TilePath, CancelledRunAbortsAndSucceeds)
{
    RecordedRun run;
    auto& [out, log, driver, source] = run;
    source->cancelAt = 5;
    source->driver = driver.get();
    EXPECT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    EXPECT_EQ(out->finishCount, 0);
    EXPECT_EQ(out->abortCount, 1);
    EXPECT_TRUE(log->has(1, "Processing cancelled\n"));
}

} // namespace
