#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/pyramid/driver_threads.h"
#include "engine/tilepath/loader_threads.h"
#include "engine/tilepath/tile_cursor.h"
#include "tests/engine/pyramid/late_encoder.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"

namespace {

using namespace tilepathtest;
using pyramidtest::eventually;
using pyramidtest::MemoryStripLoader;

struct TileRun {
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    vq_ptr<RecordingLog> log = RecordingLog::make();
    bool result = false;
};

// The base level's tiles of 256 are the source's tiles, pixel for pixel.
void expectBaseLevelIsTheSource(const RecordingOutput& out, IntPair image, int32_t base)
{
    for (int32_t ty = 0; ty * 256 < image.second; ++ty)
        for (int32_t tx = 0; tx * 256 < image.first; ++tx) {
            const auto it = out.tiles.find(vq_tileKey(tx, ty, base));
            ASSERT_NE(it, out.tiles.end()) << tx << "," << ty;
            const IntPair size(std::min(256, image.first - 256 * tx), std::min(256, image.second - 256 * ty));
            ASSERT_EQ(it->second.size, size) << tx << "," << ty;
            ASSERT_EQ(it->second.pixels.size(), size_t(size.first) * size.second * 3) << tx << "," << ty;
            int32_t wrong = 0;
            for (int32_t y = 0; y < size.second; ++y)
                for (int32_t x = 0; x < size.first; ++x)
                    for (int32_t c = 0; c < 3; ++c)
                        wrong += it->second.pixels[(size_t(y) * size.first + x) * 3 + c] !=
                                 imagePixel(256 * tx + x, 256 * ty + y, c);
            EXPECT_EQ(wrong, 0) << "tile " << tx << "," << ty;
        }
}

TileRun runTiles(MemoryTileLoader* source, int32_t loaders, bool multiImage = false, int32_t preferred = 0,
                 bool acceptRaw = false, int32_t pixelFormat = 3)
{
    setThreads(loaders, loaders != 0);
    TileRun run;
    run.out->keepPixels = true;
    run.out->acceptRaw = acceptRaw;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(run.out.get(), run.log.get(), preferred);
    driver->setMultiImageMode(multiImage);
    driver->setTilePixelFormat(pixelFormat);
    run.result = driver->kestrixTiles(source, 0, 0, "out", ".jpg");
    return run;
}

// Every loader count builds the pyramid of the source: its base level (3:
// 1500 x 1100 halves three times to fit a tile) holds every tile of the
// source with the source's pixels, and the pyramid has the same tiles as the
// calling thread alone builds.
TEST(Loaders, ThreadedRunsBuildTheSingleThreadedPyramid)
{
    const IntPair image(1500, 1100);
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(image, IntPair(256, 256));
    TileRun single = runTiles(source.get(), 0);
    ASSERT_TRUE(single.result);
    expectBaseLevelIsTheSource(*single.out, image, 3);
    for (int32_t loaders : {1, 2, 8}) {
        SCOPED_TRACE(loaders);
        TileRun threaded = runTiles(source.get(), loaders);
        EXPECT_TRUE(threaded.result);
        EXPECT_EQ(threaded.out->finishCount, 1);
        expectBaseLevelIsTheSource(*threaded.out, image, 3);
        expectSamePyramid(*single.out, *threaded.out);
    }
    // The threaded strip reader over the same image.
    setThreads(2, true);
    vq_ptr<RecordingOutput> strips = RecordingOutput::make();
    strips->keepPixels = true;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(strips.get());
    vq_ptr<MemoryStripLoader> stripSource = MemoryStripLoader::make(image);
    ASSERT_TRUE(driver->kestrixStrips(stripSource.get(), "out", ".jpg"));
    expectSamePyramid(*single.out, *strips);
}

TEST(Loaders, RawLoadersBuildTheSingleThreadedPyramid)
{
    // The calling thread always builds RGB tiles; so do the loaders here.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1100, 700), IntPair(256, 256), TJSAMP_420);
    TileRun single = runTiles(source.get(), 0, false, 0, true, 4);
    ASSERT_TRUE(single.result);
    EXPECT_EQ(single.out->rawTileBytes.size(), 15u);
    for (int32_t loaders : {1, 2, 8}) {
        SCOPED_TRACE(loaders);
        TileRun threaded = runTiles(source.get(), loaders, false, 0, true, 4);
        EXPECT_TRUE(threaded.result);
        EXPECT_TRUE(threaded.log->has(1, loaders == 1 ? "Using 1 raw loader thread\n"
                                                      : "Using " + std::to_string(loaders) + " raw loader threads\n"));
        expectSamePyramid(*single.out, *threaded.out);
        EXPECT_TRUE(single.out->rawTileBytes == threaded.out->rawTileBytes);
    }
}

// The runs of a multi-image job (a verify job's levels, one driver) say how
// many raw loader threads they use once, and again only when the count
// changes; runs of single images each say it.
TEST(Loaders, AMultiImageJobSaysItsRawLoaderCountOnce)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1100, 700), IntPair(256, 256), TJSAMP_420);
    for (const bool multiImage : {true, false}) {
        SCOPED_TRACE(multiImage);
        setThreads(2, true);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->acceptRaw = true;
        vq_ptr<RecordingLog> log = RecordingLog::make();
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
        driver->setMultiImageMode(multiImage);
        driver->setTilePixelFormat(4);
        for (int run = 0; run < 3; ++run)
            ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
        EXPECT_EQ(log->count(1, "Using 2 raw loader threads\n"), multiImage ? 1 : 3);
        setThreads(3, true);
        ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
        EXPECT_EQ(log->count(1, "Using 3 raw loader threads\n"), 1);
    }
}

TEST(Loaders, SingleImageRunStopsOnTheFirstFailedTile)
{
    const struct {
        const char* name;
        int32_t jpeg;
    } cases[] = {{"decoded tiles", -1}, {"raw tiles", TJSAMP_420}};
    for (const auto& c : cases) {
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1500, 1100), IntPair(256, 256), c.jpeg);
        source->failTiles = {{2, 1}};
        TileRun run = runTiles(source.get(), 2);
        EXPECT_FALSE(run.result) << c.name;
        EXPECT_EQ(run.out->errors, "Failed to load raw tile x:2 y:1 on layer 0\n") << c.name;
        EXPECT_EQ(run.out->finishCount, 0) << c.name;
        EXPECT_EQ(run.out->abortCount, 1) << c.name;
        EXPECT_TRUE(run.log->has(1, "Processing failed!\n")) << c.name;
    }
}

TEST(Loaders, MultiImageRunSkipsFailedTilesUntilTheErrorLimit)
{
    // 20 x 20 tiles, every one failing: the 101st error stops the run.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(320, 320), IntPair(16, 16));
    source->failAll = true;
    TileRun run = runTiles(source.get(), 4, true, 16);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.log->count(0, "Failed to load raw tile"), 101);
    EXPECT_TRUE(run.log->has(0, "More than 100 errors, stopping\n"));
    EXPECT_EQ(run.out->errors, "Too many errors - stopping\n");

    // A few failed tiles are skipped and the run goes on to the end.
    source->failAll = false;
    source->failTiles = {{3, 4}, {10, 10}};
    TileRun skipped = runTiles(source.get(), 4, true, 16);
    EXPECT_EQ(skipped.log->count(0, "Failed to load raw tile"), 2);
    EXPECT_EQ(skipped.out->finishCount, 1);
    EXPECT_TRUE(skipped.result);
}

TEST(Loaders, RunEndsWhenEveryLoaderEndsEarly)
{
    // Raw loaders cannot make their decoder and end before queuing anything.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1500, 1100), IntPair(256, 256), TJSAMP_420);
    source->failDecoder = true;
    TileRun run = runTiles(source.get(), 4, false, 0, true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.out->errors, "Source ended before every tile was read\n");
    EXPECT_EQ(run.out->finishCount, 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(Loaders, StoppedConsumerLeavesQueuedTilesBehind)
{
    // Strips of 320 tiles: the first complete group is refused while about
    // 300 tiles wait in the queue; reader and run still end. The quad is
    // refused in the second strip; the reader may have filled its two strip
    // buffers with the two strips after it, and reads no further.
    setThreads(2, true);
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->refuseTiles = true;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), nullptr, 16);
    vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(IntPair(16 * 320, 512));
    EXPECT_FALSE(driver->kestrixStrips(strips.get(), "out", ".jpg"));
    EXPECT_EQ(out->errors, "Failed to add tile x:1 y:1 from layer 0\n");
    EXPECT_LE(strips->stripsRead, 4);

    // The same with tile loaders feeding the queue.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(16 * 40, 16 * 40), IntPair(16, 16));
    setThreads(8, true);
    vq_ptr<RecordingOutput> tilesOut = RecordingOutput::make();
    tilesOut->refuseTiles = true;
    driver = makeDriver(tilesOut.get(), nullptr, 16);
    EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    EXPECT_EQ(tilesOut->errors.rfind("Failed to add tile", 0), 0u);
    EXPECT_LT(source->tilesLoaded, 1600);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(Loaders, LoaderHeldByAFullQueueResumesWhenTheConsumerTakesARecord)
{
    // A tile loader goes on after queuing only while at most 24 records
    // wait; it must go on as soon as a record is taken, not when its longest
    // hold ends. The hold is lengthened far past the test's bound, so only
    // the take's wake can let the loader go on.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1024, 1024), IntPair(128, 128));
    struct LongHold {
        const int32_t was = tileLoaderHoldMs;
        LongHold() { tileLoaderHoldMs = 10 * 60 * 1000; }
        ~LongHold() { tileLoaderHoldMs = was; }
    } longHold;
    cancelRequested = false;
    initThreadGlobals();
    ycbcrTiles = false;
    keepRawTiles = false;
    loaderThreadLimit = 1;
    globalTileCursor.reset(IntPair(8, 8), 0);
    {
        vq::platform::ScopedLock lock(loadedTileLock);
        for (int i = 0; i < 30; ++i)
            loadedTileList.push_front(vq_loadedTile());
    }
    ASSERT_TRUE(startTileLoaderThread(source.get(), 0, 0));
    ASSERT_TRUE(eventually([] { return loadedTileCount() == 31; }));
    // Held back: no second tile while the queue stays full.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(source->tilesLoaded.load(), 1);
    {
        vq::platform::ScopedLock lock(loadedTileLock);
        while (loadedTileList.size() > 24)
            takeLoadedTile();
    }
    EXPECT_TRUE(eventually([&] { return source->tilesLoaded >= 2; })) << "the take did not wake the loader";
    globalTileCursor.finish();
    releaseThreadGlobals();
    EXPECT_EQ(loadersRunning.load(), 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(Loaders, ConsumerTakesARecordWhileARawLoaderReads)
{
    // A raw loader's read of the first tile (or group) stalls; the consumer
    // must still take the record already queued instead of waiting for the
    // read to end. The read gives up after 5 s, so a loader that reads under
    // the consumer's lock fails the test rather than hanging it.
    for (const bool quadMode : {false, true}) {
        SCOPED_TRACE(quadMode ? "quad loader" : "tile loader");
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(512, 512), IntPair(64, 64), TJSAMP_420);
        std::atomic<bool> reading{false}, released{false};
        source->onRawRead = [&](int32_t x, int32_t y) {
            if (x != 0 || y != 0)
                return;
            reading = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!released && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            reading = false;
        };
        cancelRequested = false;
        initThreadGlobals();
        ycbcrTiles = true;
        keepRawTiles = false;
        loaderThreadLimit = 1;
        globalTileCursor.reset(IntPair(8, 8), 0);
        {
            vq::platform::ScopedLock lock(loadedTileLock);
            loadedTileList.push_front(vq_loadedTile(IntPair(5, 7)));
        }
        ASSERT_TRUE(startRawLoaderThread(source.get(), 0, 0, quadMode));
        ASSERT_TRUE(eventually([&] { return reading.load(); }));

        bool takenDuringRead = false;
        IntPair takenPosition(-1, -1);
        {
            vq::platform::ScopedLock lock(loadedTileLock);
            takenDuringRead = reading;
            if (!loadedTileList.empty())
                takenPosition = takeLoadedTile().position;
        }
        EXPECT_TRUE(takenDuringRead) << "the consumer waited for the loader's read";
        EXPECT_EQ(takenPosition, IntPair(5, 7));

        globalTileCursor.finish();
        released = true;
        releaseThreadGlobals();
        EXPECT_EQ(loadersRunning.load(), 0);
        EXPECT_EQ(liveRunThreads(), 0);
    }
}

TEST(Loaders, TileLoadersDeliverPlanesWithTheSourceSubsampling)
{
    // A source that hands out decoded tiles as Y, Cb and Cr planes: the tile
    // loaders fill a YCbCr tile's planes, keyed with the source's 4:2:0 code,
    // so the planes reach the output as the source made them and the chroma
    // planes are padded to half the tile size.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1000, 700), IntPair(256, 256));
    source->planes = true;
    TileRun run = runTiles(source.get(), 2);
    ASSERT_TRUE(run.result) << run.out->errors;
    int32_t base = -1;
    for (const auto& [key, tile] : run.out->tiles)
        base = std::max(base, key.level);
    int32_t checked = 0;
    for (const auto& [key, tile] : run.out->tiles) {
        if (key.level != base)
            continue;
        ++checked;
        const int32_t x0 = key.x * 256, y0 = key.y * 256;
        const IntPair size(std::min(256, 1000 - x0), std::min(256, 700 - y0));
        const IntPair chroma = chromaPlaneSize(size, 4);
        EXPECT_EQ(tile.format, vq_fmtYCbCr);
        EXPECT_EQ(tile.size, size);
        EXPECT_EQ(tile.chromaSize, chroma);
        EXPECT_EQ(tile.chromaFullSize, IntPair(128, 128)) << key.x << "," << key.y;
        std::vector<uint8_t> expected;
        for (int r = 0; r < size.second; ++r)
            for (int c = 0; c < size.first; ++c)
                expected.push_back(imagePixel(x0 + c, y0 + r, 0));
        for (int k = 1; k < 3; ++k)
            for (int r = 0; r < chroma.second; ++r)
                for (int c = 0; c < chroma.first; ++c)
                    expected.push_back(imagePixel(x0 + 2 * c, y0 + 2 * r, k));
        EXPECT_TRUE(tile.pixels == expected) << key.x << "," << key.y;
    }
    EXPECT_EQ(checked, 12);

    // A tile that cannot be loaded stops the run with its position.
    source->failTiles = {{2, 1}};
    TileRun failed = runTiles(source.get(), 2);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.out->errors, "Failed to load raw tile x:2 y:1 on layer 0\n");
}

TEST(Loaders, QuadLoaderErrorRecordsNameTheTileThatFailed)
{
    // Quad mode (tiles of 128 merged in pairs of pairs on one loader): a
    // group whose member cannot be read, merged or decoded is an error
    // record that stops a single-image run. A member that cannot be read or
    // merged is named by its own place, at every corner of a group, on the
    // planes and the RGB road alike; the first of two in the order the group
    // is read. A merged tile that cannot be decoded is named by its group.
    const struct {
        const char* name;
        std::set<std::pair<int32_t, int32_t>> missing, damaged;
        bool failDecode;
        int32_t pixelFormat;
        const char* error;
    } cases[] = {
        {"missing member", {{3, 1}}, {}, false, 3, "Failed to load raw tile x:3 y:1 on layer 0\n"},
        {"damaged top-left", {}, {{2, 0}}, false, 3, "Failed to merge raw tiles x:2 y:0 on layer 0\n"},
        {"damaged top-right", {}, {{3, 0}}, false, 4, "Failed to merge raw tiles x:3 y:0 on layer 0\n"},
        {"damaged bottom-left", {}, {{2, 1}}, false, 3, "Failed to merge raw tiles x:2 y:1 on layer 0\n"},
        {"damaged bottom-right", {}, {{3, 1}}, false, 4, "Failed to merge raw tiles x:3 y:1 on layer 0\n"},
        {"two damaged members", {}, {{3, 1}, {2, 1}}, false, 3, "Failed to merge raw tiles x:2 y:1 on layer 0\n"},
        {"damaged bottom-left of an edge group", {}, {{4, 1}}, false, 4,
         "Failed to merge raw tiles x:4 y:1 on layer 0\n"},
        {"planes not decoded", {}, {}, true, 3, "Failed to decode raw tile x:0 y:0 on layer 0\n"},
        {"pixels not decoded", {}, {}, true, 4, "Failed to decode raw merged tile x:0 y:0 on layer 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), IntPair(128, 128), TJSAMP_444);
        source->failTiles = c.missing;
        source->damagedTiles = c.damaged;
        source->failDecode = c.failDecode;
        testing::internal::CaptureStderr();
        TileRun run = runTiles(source.get(), 1, false, 0, true, c.pixelFormat);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(run.log->has(1, "Using 1 raw loader thread\n"));
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.out->errors, c.error);
        EXPECT_EQ(run.out->finishCount, 0);
        EXPECT_EQ(run.out->abortCount, 1);
    }
}

TEST(Loaders, RawTileLoaderDrawsNothingWhileMoreThan128RecordsWait)
{
    // A raw loader draws a position only once at most 128 records wait. The
    // test marks the take before the take lowers the queue's length, so a
    // loader that saw the queue come down also sees the mark, however the
    // two threads are scheduled.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1024, 1024), IntPair(64, 64), TJSAMP_420);
    std::atomic<bool> taken{false};
    std::atomic<int32_t> reads{0}, readsBeforeTake{0};
    source->onRawRead = [&](int32_t, int32_t) {
        ++reads;
        if (!taken)
            ++readsBeforeTake;
    };
    cancelRequested = false;
    initThreadGlobals();
    ycbcrTiles = true;
    keepRawTiles = false;
    loaderThreadLimit = 1;
    globalTileCursor.reset(IntPair(16, 16), 0);
    {
        vq::platform::ScopedLock lock(loadedTileLock);
        for (int i = 0; i < 129; ++i)
            loadedTileList.push_front(vq_loadedTile());
    }
    ASSERT_TRUE(startRawLoaderThread(source.get(), 0, 0, false));
    // Time for a loader that does not wait to read; one that waits reads
    // nothing however long this lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    {
        vq::platform::ScopedLock lock(loadedTileLock);
        taken = true;
        takeLoadedTile();
    }
    ASSERT_TRUE(eventually([&] { return reads >= 1; })) << "the loader never read once the queue came down";
    EXPECT_EQ(readsBeforeTake.load(), 0) << "the loader read before the queue came down to 128";
    globalTileCursor.finish();
    releaseThreadGlobals();
    EXPECT_EQ(loadersRunning.load(), 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(Loaders, LoaderThreadsThatCannotRunEndAtOnce)
{
    cancelRequested = false;
    initThreadGlobals();
    ycbcrTiles = false;
    keepRawTiles = false;

    // No argument: the message, and nothing counted.
    testing::internal::CaptureStderr();
    tileLoaderThreadProc(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loader not passed to loader thread\n");
    EXPECT_EQ(loadersRunning.load(), 0);

    // A cursor walking another level: the tile loader reads nothing.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(512, 512), IntPair(64, 64));
    loaderThreadLimit = 3;
    globalTileCursor.reset(IntPair(8, 8), 1);
    ASSERT_TRUE(startTileLoaderThread(source.get(), 0, 0));
    ASSERT_TRUE(eventually([] { return loadersRunning == 0; }));
    EXPECT_EQ(source->tilesLoaded.load(), 0);
    EXPECT_EQ(loadedTileCount(), 0u);

    // A quad loader without a decoder ends before drawing a group.
    vq_ptr<MemoryTileLoader> raw = MemoryTileLoader::make(IntPair(512, 512), IntPair(64, 64), TJSAMP_420);
    raw->failDecoder = true;
    std::atomic<int32_t> reads{0};
    raw->onRawRead = [&](int32_t, int32_t) { ++reads; };
    globalTileCursor.reset(IntPair(8, 8), 0);
    ASSERT_TRUE(startRawLoaderThread(raw.get(), 0, 0, true));
    ASSERT_TRUE(eventually([] { return loadersRunning == 0; }));
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(loadedTileCount(), 0u);

    // Past the limit no loader starts.
    ASSERT_TRUE(startTileLoaderThread(source.get(), 0, 0));
    EXPECT_FALSE(startTileLoaderThread(source.get(), 0, 0));
    EXPECT_FALSE(startRawLoaderThread(raw.get(), 0, 0, false));
    globalTileCursor.finish();
    releaseThreadGlobals();
    EXPECT_EQ(loadersRunning.load(), 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

// Starts `count` raw loaders on a large JPEG-tiled source with 63 records
// already queued, so that each record a loader queues holds it back.
vq_ptr<MemoryTileLoader> startHeldRawLoaders(int32_t count, bool quadMode = false)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(64 * 64, 64 * 64), IntPair(64, 64), TJSAMP_420);
    cancelRequested = false;
    initThreadGlobals();
    ycbcrTiles = true;
    keepRawTiles = false;
    loaderThreadLimit = count;
    globalTileCursor.reset(IntPair(64, 64), 0);
    {
        vq::platform::ScopedLock lock(loadedTileLock);
        for (int i = 0; i < 63; ++i)
            loadedTileList.push_front(vq_loadedTile());
    }
    for (int32_t i = 0; i < count; ++i)
        EXPECT_TRUE(startRawLoaderThread(source.get(), 0, 0, quadMode));
    return source;
}

void endHeldRawLoaders()
{
    globalTileCursor.finish();
    releaseThreadGlobals();
    EXPECT_EQ(loadersRunning.load(), 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(Loaders, ExtraRawLoaderEndsWhenHeldBackLongerThanFourPauses)
{
    // Nobody takes records: every wait runs its whole 100 ms. The third
    // loader (an extra one) ends after its fifth pause, the first two wait
    // on; quad loaders the same, each record a merged group.
    for (const bool quadMode : {false, true}) {
        SCOPED_TRACE(quadMode ? "quad loaders" : "tile loaders");
        const auto start = std::chrono::steady_clock::now();
        vq_ptr<MemoryTileLoader> source = startHeldRawLoaders(3, quadMode);
        ASSERT_TRUE(eventually([] { return loadersRunning <= 2; }));
        const auto endedAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(endedAfter.count(), 400) << "the extra loader ended after " << endedAfter.count() << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(loadersRunning.load(), 2);
        endHeldRawLoaders();
    }
}

TEST(Loaders, ExtraLoaderEndsByTimeHeldBackNotByTheNumberOfWaits)
{
    // Each case is a sequence of waits (ms) and the wait after which the
    // extra loader ends (0: it never ends). A loader that counted its waits
    // would end after the fifth one in every case.
    struct Case {
        std::vector<int64_t> waits;
        size_t endsAfter;
    };
    const std::vector<int64_t> fiftyBriefWaits(50, 2);
    const Case cases[] = {
        {{100, 100, 100, 100, 100}, 5}, // a queue that stays full: five whole pauses
        {fiftyBriefWaits, 0},           // a consumer that keeps up: 100 ms in all
        {{100, 100, 100, 100, 0, 0, 0}, 0}, // exactly four pauses is not more than four
        {{99, 99, 99, 99, 1, 1, 1, 1, 1, 1}, 9},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{250, 151}, 2},                // a late wake-up counts with its real length
        {{-5, 100, 100, 100, 100, 1}, 6}, // a clock step back adds nothing
    };
    for (const Case& c : cases) {
        vq_extraLoaderHold hold;
        size_t endedAfter = 0;
        for (size_t i = 0; i < c.waits.size() && endedAfter == 0; ++i)
            if (hold.heldTooLong(c.waits[i]))
                endedAfter = i + 1;
        EXPECT_EQ(endedAfter, c.endsAfter) << "case with " << c.waits.size() << " waits, first " << c.waits[0];
    }
}

TEST(Loaders, NegativeLoaderCountRunsOnTheCallingThread)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 600), IntPair(256, 256));
    TileRun single = runTiles(source.get(), 0);
    setThreads(-3, false);
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->keepPixels = true;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
    ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
    expectSamePyramid(*single.out, *out);
}

TEST(Loaders, LateEncoderLeavesTheRawLoadersFreeToFillTheQueue)
{
    // Three raw loaders over 16 x 16 tiles of 16, two encoders. Until 44
    // jobs are held back the loaders keep the queue short; then they wait at
    // their reads while one encoder writes the burst but its first job, and
    // the late one, which took that job with the rest behind it, finishes
    // last. The consumer stands still from then on. Nothing piles up until more than 40 tiles wait, so
    // the loaders must fill the queue past 40 before any of them is held
    // back: the third loader, which ends after being held back longer than
    // four pauses, may end only then.
    using pyramidtest::Gate;
    using pyramidtest::LateEncoder;
    setThreads(3, true, 2);
    const IntPair image(16 * 16, 16 * 16);
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(image, IntPair(16, 16), TJSAMP_420);
    LateEncoder late;
    Gate reads;
    // The loaders keep the queue short until the consumer stands still (at its
    // first step once 44 jobs are held back), then wait at their next read.
    // The consumer takes the records in the order the cursor drew their
    // positions, so the read of the record it takes next always goes on.
    std::vector<int32_t> drawOrder(16 * 16);
    {
        vq_tileCursor cursor;
        cursor.reset(IntPair(16, 16), 0);
        IntPair position;
        for (int32_t i = 0; !cursor.nextLocked(&position); ++i)
            drawOrder[size_t(position.second) * 16 + size_t(position.first)] = i;
    }
    std::atomic<bool> consumerHeld{false};
    std::atomic<int32_t> recordsTaken{0};
    source->onRawRead = [&](int32_t x, int32_t y) {
        const int32_t drawn = drawOrder.at(size_t(y) * 16 + size_t(x));
        eventually([&] { return consumerHeld || loadedTileCount() < 4 || drawn <= recordsTaken; });
        if (consumerHeld)
            reads.pass();
    };
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->jobFolder = vqtest::scratchDir("late_encoder_tiles");
    out->queueJob = [&](const vq_tile_saver& job) { late.queue(job); };
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), nullptr, 16);
    driver->setTilePixelFormat(4);
    driver->setLogOutput(pyramidtest::StepHook::make([&] {
                             ++recordsTaken;
                             consumerHeld = late.hasBurst();
                             late.progressStep();
                         }).get());

    bool result = false;
    std::thread run([&] { result = driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"); });
    const bool settled = eventually([&] { return late.consumer.isWaiting() && reads.waiting() == 3; });
    std::ostringstream state;
    state << "consumer waiting: " << late.consumer.isWaiting() << ", burst " << late.hasBurst()
          << ", loaders at their read: " << reads.waiting() << " of " << loadersRunning << ", "
          << loadedTileCount() << " tiles queued, " << source->tilesLoaded << " loaded";
    late.queueBurst();
    const bool alone = eventually([&] { return late.lateWriteAlone(); });
    late.lateWrite.open();
    const bool lateWritten = eventually([&] { return late.lateTileWritten(); });
    reads.open();
    const bool extraEnded = eventually([] { return loadersRunning < 3; });
    const size_t waitingWhenEnded = loadedTileCount();
    late.consumer.open();
    run.join();

    ASSERT_TRUE(settled) << "the run never held 44 jobs back with every loader at its read (" << state.str()
                         << ")";
    ASSERT_TRUE(alone) << "the late write never was the only job left";
    EXPECT_TRUE(lateWritten);
    EXPECT_TRUE(extraEnded);
    EXPECT_GT(waitingWhenEnded, 40u) << "a loader was held back with only " << waitingWhenEnded
                                     << " tiles waiting and no job queued";
    EXPECT_TRUE(result) << out->getErrors();
    EXPECT_EQ(static_cast<int32_t>(out->tiles.size()), pyramidtest::pyramidTileCount(image, 16));
    for (const auto& [key, tile] : out->tiles)
        EXPECT_EQ(tile.count, 1) << key.x << "," << key.y << "," << key.level;
    EXPECT_EQ(liveRunThreads(), 0);
}

} // namespace
