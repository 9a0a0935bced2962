// The driver's strip path from an in-memory strip reader to a recording
// output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/base/vq_global.h"
#include "jpeg/jpeg_reader.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"

using namespace pyramidtest;

namespace {

class StripRun : public testing::Test {
protected:
    void SetUp() override
    {
        getGlobal(global.put());
        saved = {global->getLoaderThreadCount(), global->getEncoderThreadCount(), global->isMultiThreaded()};
        setThreads(0, 0, false);
        createKestrifier(&driver);
        output = RecordingOutput::make();
        driver->setQuality(50);
        driver->setMaxQuality(80);
        driver->setResampling(1);
        driver->setOutput(output.get());
    }
    void TearDown() override { setThreads(saved.loaders, saved.encoders, saved.multi); }
    // A new output that keeps every tile's pixels, for the next run.
    void newKeepingOutput()
    {
        output = RecordingOutput::make();
        output->keepPixels = true;
        driver->setOutput(output.get());
    }
    // The tiles of the last run are those of the reference run, pixel for pixel.
    void expectTilesOf(RecordingOutput* reference)
    {
        ASSERT_EQ(output->tiles.size(), reference->tiles.size());
        for (const auto& [key, t] : reference->tiles) {
            EXPECT_EQ(output->tiles.at(key).count, 1);
            EXPECT_TRUE(output->tiles.at(key).pixels == t.pixels) << key.x << "," << key.y << "," << key.level;
        }
    }
    void setThreads(int loaders, int encoders, bool multi)
    {
        global->setLoaderThreadCount(loaders);
        global->setEncoderThreadCount(encoders);
        global->setMultiThreaded(multi);
    }

    struct {
        int loaders, encoders;
        bool multi;
    } saved{};
    vq_ptr<vq_global_base> global;
    vq_ptr<vq_kestrifier_base> driver;
    vq_ptr<RecordingOutput> output;
};

void expectPyramid(RecordingOutput* out, IntPair image, int32_t baseLevel, int32_t format)
{
    IntPair levelImage = image;
    size_t total = 0;
    for (int level = baseLevel; level >= 0; --level) {
        const int across = (levelImage.first + 255) / 256, down = (levelImage.second + 255) / 256;
        total += static_cast<size_t>(across * down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x) {
                auto it = out->tiles.find(vq_tileKey(x, y, level));
                ASSERT_NE(it, out->tiles.end()) << x << "," << y << " level " << level;
                EXPECT_EQ(it->second.count, 1);
                EXPECT_EQ(it->second.format, format);
                EXPECT_EQ(it->second.size, IntPair(std::min(256, levelImage.first - 256 * x),
                                                   std::min(256, levelImage.second - 256 * y)));
            }
        levelImage = IntPair(levelImage.first / 2, levelImage.second / 2);
    }
    EXPECT_EQ(out->tiles.size(), total);
}

TEST_F(StripRun, RgbImageBecomesThreeLevels)
{
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    output->keepPixels = true;
    ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(loader->stripHeight, 256);
    EXPECT_EQ(loader->preparedFormat, 4);
    EXPECT_EQ(loader->stripsRead, 3);
    expectPyramid(output.get(), IntPair(1000, 600), 2, 4);
    // Quality ramp 50 to 80 over base level 2.
    EXPECT_EQ(output->tiles.at(vq_tileKey(0, 0, 2)).quality, 50);
    EXPECT_EQ(output->tiles.at(vq_tileKey(0, 0, 1)).quality, 65);
    EXPECT_EQ(output->tiles.at(vq_tileKey(0, 0, 0)).quality, 80);
    EXPECT_EQ(output->finishCount, 1);
    EXPECT_EQ(output->abortCount, 0);
    EXPECT_EQ(output->path, "out");
    expectLinearPyramid(output->tiles, IntPair(1000, 600), 2, 256, imagePixel);
}

TEST_F(StripRun, YCbCrStripsAtEverySubsampling)
{
    // 700 x 300: odd chroma widths at 4:2:2 and 4:1:1 below the base level.
    for (int ss : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "subsampling " << ss);
        newKeepingOutput();
        auto loader = MemoryStripLoader::make(IntPair(700, 300), true, ss);
        ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
        EXPECT_EQ(loader->preparedFormat, 3);
        expectPyramid(output.get(), IntPair(700, 300), 2, 3);
        expectLinearPyramid(output->tiles, IntPair(700, 300), 2, 256, imagePixel, ss == 2 || ss == 4 ? 2 : 1,
                            ss == 3 || ss == 4 ? 2 : 1);
        EXPECT_EQ(output->finishCount, 1);
    }
}

// The road of a job's pixels for every source sampling x job sampling: the
// source's planes when the job's chroma is sampled no finer than the
// source's across and down (the levels then halve the source's own
// chroma), RGB pixels otherwise; each road's tiles hold the picture halved
// from what it reads.
TEST_F(StripRun, PlanesOnlyWhenTheJobsChromaIsNoFinerThanTheSources)
{
    // Rows: the source sampled 4:4:4, 4:2:2, 4:4:0, 4:2:0; columns: the job,
    // in the same order.
    const bool planes[4][4] = {{true, true, true, true},
                               {false, true, false, true},
                               {false, false, true, true},
                               {false, false, false, true}};
    const IntPair image(280, 40);
    for (int source = 1; source <= 4; ++source)
        for (int job = 1; job <= 4; ++job) {
            SCOPED_TRACE(testing::Message() << "source " << source << ", job " << job);
            newKeepingOutput();
            output->setSubsampling(job);
            auto loader = MemoryStripLoader::make(image, true, source);
            ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
            const bool p = planes[source - 1][job - 1];
            EXPECT_EQ(loader->preparedFormat, p ? 3 : 4);
            if (p)
                expectLinearPyramid(output->tiles, image, 1, 256, imagePixel, source == 2 || source == 4 ? 2 : 1,
                                    source == 3 || source == 4 ? 2 : 1);
            else
                expectLinearPyramid(output->tiles, image, 1, 256, imagePixel);
        }
}

TEST_F(StripRun, YCbCrTilesHoldFullPlanesCroppedAtTheEdge)
{
    vq_kestrifier* k = static_cast<vq_kestrifier*>(driver.get());
    auto y = makeContainer(vq_fmtPlaneY, 600, 256), cb = makeContainer(vq_fmtPlaneCb, 300, 128),
         cr = makeContainer(vq_fmtPlaneCr, 300, 128);
    std::vector<vq_ptr<vq_zoom_tile_base>> tiles;
    k->splitStripYCbCr(tiles, vq_tileKey(0, 4, 7), 4, y.get(), cb.get(), cr.get(), IntPair(256, 256),
                       IntPair(128, 128));
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[2]->getKey(), vq_tileKey(2, 4, 7));
    EXPECT_EQ(tiles[2]->getPlaneSize(planeY), IntPair(88, 256));
    EXPECT_EQ(tiles[2]->getPlaneFullSize(planeY), IntPair(256, 256));
    EXPECT_EQ(tiles[2]->getPlaneSize(planeCb), IntPair(44, 128));
    EXPECT_EQ(tiles[2]->getPlaneFullSize(planeCr), IntPair(128, 128));
    EXPECT_EQ(pixelAt(containerOf(tiles[1].get(), planeCr), 3, 5), patternPixel(131, 5, 0));
    // Halving and encoding read the edge tile's planes at full size: beyond
    // the visible part every sample is zero.
    for (const int plane : {planeY, planeCb, planeCr}) {
        imageContainer* c = containerOf(tiles[2].get(), plane);
        const IntPair full = tiles[2]->getPlaneFullSize(plane), visible = tiles[2]->getPlaneSize(plane);
        const uint8_t* data = nullptr;
        int32_t step = 0;
        c->lockPixelsConst(&data, &step);
        int32_t nonZero = 0;
        for (int32_t row = 0; row < full.second; ++row)
            for (int32_t col = 0; col < full.first; ++col)
                nonZero += (col >= visible.first || row >= visible.second) && data[row * step + col] != 0;
        c->unlockPixels();
        EXPECT_EQ(nonZero, 0) << "plane " << plane;
    }
}

TEST_F(StripRun, RgbWhenTheOutputOrFormatAsksForIt)
{
    auto loader = MemoryStripLoader::make(IntPair(600, 300), true, 2);
    driver->setTilePixelFormat(6);
    ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(loader->preparedFormat, 4);
    EXPECT_EQ(output->tiles.at(vq_tileKey(0, 0, 2)).format, 4);

    driver->setTilePixelFormat(3);
    output = RecordingOutput::make();
    output->acceptYCbCr = false;
    driver->setOutput(output.get());
    auto again = MemoryStripLoader::make(IntPair(600, 300), true, 2);
    ASSERT_TRUE(driver->kestrixStrips(again.get(), "out", ".jpg"));
    EXPECT_EQ(again->preparedFormat, 4);
}

TEST_F(StripRun, SourceTooSmall)
{
    auto small = MemoryStripLoader::make(IntPair(256, 256));
    EXPECT_FALSE(driver->kestrixStrips(small.get(), "out", ".jpg"));
    EXPECT_EQ(output->getErrors(), "File size is too small. Must be greater than 256 pixels in at least one dimension.\n");
    EXPECT_EQ(output->finishCount, 0);

    output = RecordingOutput::make();
    driver->setOutput(output.get());
    auto wide = MemoryStripLoader::make(IntPair(257, 10));
    EXPECT_TRUE(driver->kestrixStrips(wide.get(), "out", ".jpg"));
    EXPECT_FALSE(output->hasFailed());
    EXPECT_EQ(output->tiles.count(vq_tileKey(1, 0, 1)), 1u);
}

TEST_F(StripRun, TileSizeTheReaderCannotServe)
{
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    loader->minTileSize = 512;
    EXPECT_FALSE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(output->getErrors(), "Tile size is too small for loader\n");

    output = RecordingOutput::make();
    driver->setOutput(output.get());
    auto shallow = MemoryStripLoader::make(IntPair(1000, 600));
    shallow->maxStripHeight = 128;
    EXPECT_FALSE(driver->kestrixStrips(shallow.get(), "out", ".jpg"));
    EXPECT_EQ(output->getErrors(), "Tile size is too large for loader\n");
}

TEST_F(StripRun, BadArgumentsAndOutputs)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(driver->kestrixStrips(nullptr, "out", ".jpg"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad parameters to kestrix\n");
    // Option 3 with no output, and an option whose output cannot be made,
    // fail with a message instead of using a missing output.
    vq_ptr<vq_kestrifier_base> fresh;
    createKestrifier(&fresh);
    fresh->setOutputOption(3);
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fresh->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    fresh->setOutputOption(0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fresh->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create output for option 0\n");
    EXPECT_EQ(loader->stripsRead, 0);
}

TEST_F(StripRun, CancelAbortsAndNeverFinishes)
{
    for (int loaders : {0, 1}) {
        setThreads(loaders, 2, loaders != 0);
        output = RecordingOutput::make();
        driver->setOutput(output.get());
        auto loader = MemoryStripLoader::make(IntPair(1000, 1000));
        loader->cancelAtStrip = 1;
        loader->driver = driver.get();
        EXPECT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
        EXPECT_TRUE(driver->isCancelled());
        EXPECT_EQ(output->finishCount, 0);
        EXPECT_EQ(output->abortCount, 1);
        EXPECT_LT(output->tiles.size(), 8u);
    }
}

TEST_F(StripRun, StripReadFailureFailsTheRun)
{
    for (bool ycbcr : {false, true})
    for (int loaders : {0, 1}) {
        SCOPED_TRACE(testing::Message() << (ycbcr ? "planes" : "pixels") << ", loaders " << loaders);
        setThreads(loaders, 2, loaders != 0);
        output = RecordingOutput::make();
        driver->setOutput(output.get());
        auto loader = MemoryStripLoader::make(IntPair(1000, 1000), ycbcr, 4);
        loader->failAtStrip = 2;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(driver->kestrixStrips(loader.get(), "out", ".jpg")) << loaders;
        const std::string messages = testing::internal::GetCapturedStderr();
        if (loaders == 0) {
            EXPECT_NE(messages.find("Failed to load next strip\n"), std::string::npos) << messages;
            EXPECT_EQ(output->getErrors(), "Failed to load next strip\n");
        }
        EXPECT_TRUE(output->hasFailed());
        // The reader thread's failure reaches the consumer behind the strips before it.
        if (loaders != 0) {
            EXPECT_NE(output->getErrors().find("Error in strip loader"), std::string::npos) << output->getErrors();
        }
        EXPECT_EQ(output->finishCount, 0);
        EXPECT_EQ(output->abortCount, 1);
    }
}

// What a run tells its log and its output, whole, for each way it ends, with
// the strips read on the calling thread and on a reader thread. A reader
// that cannot even begin (its first strip unread) fails the run as a later
// strip does, saying so.
TEST_F(StripRun, EachEndingTellsTheLogAndTheOutputWhatHappened)
{
    enum class End { Finished, Cancelled, ReadFailed, PrepareFailed };
    const struct {
        End end;
        int loaders;
        bool result;
        const char* errors;
        std::vector<std::string> lines; // level 1, in order; "File processed in " is a prefix
        int progress, finished, aborted;
    } cases[] = {
        {End::Finished, 0, true, "", {"File processed in "}, 100, 1, 0},
        {End::Finished, 1, true, "", {"File processed in "}, 100, 1, 0},
        {End::Cancelled, 0, true, "", {"Processing cancelled\n"}, 0, 0, 1},
        {End::Cancelled, 1, true, "", {"Processing cancelled\n"}, 0, 0, 1},
        {End::ReadFailed, 0, false, "Failed to load next strip\n",
         {"Failed to load next strip\n", "Processing failed!\n"}, 100, 0, 1},
        {End::ReadFailed, 1, false, "Error in strip loader", {"Error in strip loader\n", "Processing failed!\n"}, 100, 0, 1},
        {End::PrepareFailed, 0, false, "Failed to load next strip\n",
         {"Failed to load next strip\n", "Processing failed!\n"}, 100, 0, 1},
        {End::PrepareFailed, 1, false, "Error in strip loader",
         {"Error in strip loader\n", "Processing failed!\n"}, 100, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ending " << static_cast<int>(c.end) << " loaders " << c.loaders);
        setThreads(c.loaders, 2, c.loaders != 0);
        vq_ptr<vq_kestrifier_base> run;
        createKestrifier(&run);
        output = RecordingOutput::make();
        run->setOutput(output.get());
        auto log = RecordingLog::make();
        run->setLogOutput(log.get());
        auto loader = MemoryStripLoader::make(IntPair(1000, 1000));
        if (c.end == End::Cancelled) {
            loader->cancelAtStrip = 1;
            loader->driver = run.get();
        } else if (c.end == End::ReadFailed) {
            loader->failAtStrip = 2;
        } else if (c.end == End::PrepareFailed) {
            loader->prepareOk = false;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(run->kestrixStrips(loader.get(), "out", ".jpg"), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(output->getErrors(), c.errors);
        EXPECT_EQ(log->progress, c.progress);
        EXPECT_EQ(output->finishCount, c.finished);
        EXPECT_EQ(output->abortCount, c.aborted);
        ASSERT_EQ(log->lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(log->lines[i].first, 1) << i;
            if (c.lines[i] == std::string("File processed in ")) {
                const std::string& text = log->lines[i].second;
                EXPECT_EQ(text.rfind("File processed in ", 0), 0u) << text;
                EXPECT_EQ(text.substr(text.size() - 9), " seconds\n") << text;
            } else {
                EXPECT_EQ(log->lines[i].second, c.lines[i]);
            }
        }
    }
}

TEST_F(StripRun, ReaderStopsWhenTheConsumerStopsOnAnError)
{
    // The output refuses tiles, so the first complete quad stops the
    // consumer while the reader still has many strips to queue.
    setThreads(1, 2, true);
    output->refuseTiles = true;
    auto loader = MemoryStripLoader::make(IntPair(5000, 8000));
    EXPECT_FALSE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_NE(output->getErrors().find("Failed to add tile x:"), std::string::npos) << output->getErrors();
    EXPECT_LT(loader->stripsRead, 32);
    EXPECT_EQ(output->finishCount, 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST_F(StripRun, PrepareFailure)
{
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    loader->prepareOk = false;
    EXPECT_FALSE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(output->finishCount, 0);
}

TEST_F(StripRun, StripReaderThreadGivesTheSamePyramid)
{
    // RGB strips and YCbCr planes at each subsampling; the reader thread
    // decodes a strip while the one before is cut, in buffers used again
    // strip after strip. 1300 x 700: a narrow last column and a short last
    // strip.
    struct Case {
        bool ycbcr;
        int32_t subsampling;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 1}, Case{true, 2}, Case{true, 4}}) {
        SCOPED_TRACE(testing::Message() << "ycbcr " << c.ycbcr << " subsampling " << c.subsampling);
        vq_ptr<RecordingOutput> reference;
        for (int threads : {0, 1, 2}) {
            // Single-threaded (the reference); a reader thread with
            // multi-threading off, then on.
            setThreads(threads != 0 ? 1 : 0, threads != 0 ? 3 : 0, threads == 2);
            newKeepingOutput();
            auto loader = MemoryStripLoader::make(IntPair(1300, 700), c.ycbcr, c.subsampling);
            ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
            EXPECT_EQ(output->threadedSave, threads == 2);
            EXPECT_EQ(output->finishCount, 1);
            if (reference == nullptr)
                reference = output;
            else
                expectTilesOf(reference.get());
        }
    }
}

TEST_F(StripRun, HeldConsumerLeavesTheReaderWaitingForAStripBuffer)
{
    // The consumer is held at its first saved tile until the reader has read
    // every strip it can while nothing is taken: the cutter then waits for
    // room, both strip buffers full, and the reader waits for one. When the
    // consumer goes on, every buffer the cutter hands back is filled again
    // by the waiting reader; the run ends with the pyramid of the
    // single-threaded run. 2600 x 1900: 11 tiles a strip, 8 strips.
    const IntPair size(2600, 1900);
    newKeepingOutput();
    auto single = MemoryStripLoader::make(size, true, 2);
    ASSERT_TRUE(driver->kestrixStrips(single.get(), "out", ".jpg"));
    auto reference = output;

    setThreads(1, 3, true);
    newKeepingOutput();
    auto loader = MemoryStripLoader::make(size, true, 2);
    std::mutex mutex;
    std::condition_variable readerAhead;
    loader->onStripRead = [&](int32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        readerAhead.notify_all();
    };
    std::atomic<bool> held{false};
    output->onSaveTile = [&](vq_zoom_tile_base*) {
        if (held.exchange(true))
            return;
        std::unique_lock<std::mutex> lock(mutex);
        readerAhead.wait_for(lock, std::chrono::seconds(60), [&] { return loader->stripsRead >= 7; });
    };
    ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(loader->stripsRead, 8);
    expectTilesOf(reference.get());
}

TEST_F(StripRun, DriverDefaults)
{
    vq_ptr<vq_kestrifier_base> fresh;
    createKestrifier(&fresh);
    EXPECT_EQ(fresh->getQuality(), 50);
    EXPECT_TRUE(fresh->getCropEdgeTiles());
    EXPECT_FALSE(fresh->getStrictRawSize());
    EXPECT_FALSE(fresh->getJ2KFullChroma());
    EXPECT_EQ(fresh->getTilePixelFormat(), 3);
    auto raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    raw->allocate(10, IntPair(1, 1));
    EXPECT_TRUE(fresh->setSampleRawTile(raw.get()));
    EXPECT_FALSE(fresh->setSampleRawTile(raw.get()));
    fresh->setQuality(60);
    EXPECT_EQ(fresh->hasSampleRawTile(), 0);
    vq_ptr<vq_raw_tile> sample;
    EXPECT_TRUE(fresh->getSampleRawTile(&sample));
    EXPECT_NE(sample.get(), raw.get());
    fresh->cancel();
    EXPECT_TRUE(fresh->isCancelled());
    vq_ptr<vq_kestrifier_base> another;
    createKestrifier(&another);
    EXPECT_FALSE(fresh->isCancelled());
}

TEST_F(StripRun, OptionThreeCropsNoEdgesForSlideOutputs)
{
    output->option = 5;
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_FALSE(driver->getCropEdgeTiles());
    EXPECT_EQ(output->tiles.at(vq_tileKey(3, 2, 2)).fullSize, IntPair(256, 256));
}

TEST_F(StripRun, DriverKeepsTheFileInfoUntilItGoes)
{
    // The driver holds one reference to the file info it is given, and
    // releases it with itself; the aux flag is kept and changes nothing.
    vq_ptr<vq_FileInfo> info(new vq_JPEGFileInfo());
    EXPECT_EQ(info->refCount(), 1);
    vq_ptr<vq_kestrifier_base> d;
    createKestrifier(&d);
    d->setFileInfo(info.get());
    EXPECT_EQ(info->refCount(), 2);
    d->setAuxFlag(true);
    // A sample raw tile is handed out only into a place for it.
    auto raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    raw->allocate(10, IntPair(1, 1));
    ASSERT_TRUE(d->setSampleRawTile(raw.get()));
    EXPECT_FALSE(d->getSampleRawTile(nullptr));
    d->setOutput(output.get());
    auto loader = MemoryStripLoader::make(IntPair(600, 300));
    EXPECT_TRUE(d->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(info->refCount(), 2);
    d.reset();
    EXPECT_EQ(info->refCount(), 1);
}

} // namespace
