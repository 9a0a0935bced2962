// A cancel ends a run as cancelled wherever it lands: the driver reports
// success and "Processing cancelled", says nothing of a failure, abandons its
// output instead of finishing it, and leaves on disk only what the output can
// take back, without the description of a finished pyramid.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/kestrix_output.h"
#include "tests/engine/pyramid/late_encoder.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tilepathtest;
using pyramidtest::eventually;
using pyramidtest::MemoryStripLoader;

// The tile folder output, seeing each tile before it writes it and counting
// how the run ends it.
class WatchedFolderOutput : public vq_kestrix_output {
public:
    static vq_ptr<WatchedFolderOutput> make()
    {
        return vq_ptr<WatchedFolderOutput>(new WatchedFolderOutput());
    }
    bool saveTile(vq_zoom_tile_base* tile) override
    {
        if (onSaveTile)
            onSaveTile(tile);
        return vq_kestrix_output::saveTile(tile);
    }
    bool finish() override
    {
        ++finished;
        const bool done = vq_kestrix_output::finish();
        if (onFinished)
            onFinished();
        return done;
    }
    void abort() override
    {
        ++aborted;
        vq_kestrix_output::abort();
    }

    std::function<void(vq_zoom_tile_base*)> onSaveTile;
    // Called once the output is finished and closed.
    std::function<void()> onFinished;
    std::atomic<int32_t> finished{0}, aborted{0};

private:
    WatchedFolderOutput() = default;
};

// A driver with a watched tile folder output and a log, on the threads given.
struct WatchedRun {
    WatchedRun(int32_t loaders, bool multiThreaded)
    {
        setThreads(loaders, multiThreaded, 2);
        driver = makeDriver(nullptr, log.get());
        driver->setOutput(out.get());
    }
    vq_ptr<WatchedFolderOutput> out = WatchedFolderOutput::make();
    vq_ptr<RecordingLog> log = RecordingLog::make();
    vq_ptr<vq_kestrifier_base> driver;
};

// Whether a thread of this process sleeps in the kernel on the futex word at
// `word`: the state word that opens an event, or the word of a lock's mutex.
// Each opens its object, so nothing but a wait on that object looks like it.
bool sleepsOn(pid_t thread, const void* word)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string address;
    if (!(in >> number >> address) || number != SYS_futex)
        return false;
    return std::stoull(address, nullptr, 16) == reinterpret_cast<uintptr_t>(word);
}

// Raises the cancel flag, from inside a read, at the point where a cancel
// used to turn into a failed run: the consumer waits for loaded tiles with
// `taken` taken and none left, and looks at the queue again only once every
// reading thread has ended (or waits to queue a tile). A helper thread holds
// the queue's lock from before the flag rises until then, so that no reader's
// own wake-up lets the consumer look earlier: it is woken late, as when the
// cancel's wake-up reaches it after the readers have seen the flag.
class LateWakeCancel {
public:
    ~LateWakeCancel()
    {
        if (holder.joinable())
            holder.join();
    }

    // False when the consumer never waited as required.
    bool raise(pid_t consumer, const RecordingLog& log, int32_t taken)
    {
        if (!eventually([&] {
                return loadedTileCount() == 0 && log.tilesDone == taken && sleepsOn(consumer, &loadedTileEvent);
            }))
            return false;
        const pid_t reader = gettid();
        holder = std::thread([this, reader] {
            vq::platform::ScopedLock lock(loadedTileLock);
            held = true;
            eventually([&] {
                return (loadersRunning == 0 && encodersRunning == 0) || sleepsOn(reader, &loadedTileLock);
            });
        });
        // Woken by the 100 ms time-out meanwhile, the consumer either went
        // back to its wait or now waits for the lock.
        const bool waiting = eventually([&] {
            return held && (sleepsOn(consumer, &loadedTileEvent) || sleepsOn(consumer, &loadedTileLock));
        });
        cancelRequested = true;
        return waiting;
    }

private:
    std::thread holder;
    std::atomic<bool> held{false};
};

enum class Source {
    Strips,    // an RGB strip reader: a reader and a cutter thread
    Tiles,     // decoded tiles
    JpegTiles, // JPEG tiles of 256 that pass raw: raw tile loaders
    SmallJpeg, // JPEG tiles of 128: loaders merge 2 x 2 of them (quad mode)
};

enum class Landing {
    // In a read, while the consumer waits with every earlier record taken:
    // the flag rises there and the consumer is woken only by the readers
    // ending, as when the cancel's own wake-up reaches it after they did.
    ReadWhileConsumerWaits,
    // A plain cancel from inside a read.
    Read,
    // A plain cancel from the output as it is given the first tile of a
    // smaller level, or the tile numbered `at` of the base level.
    SmallerLevelTile,
    BaseTile,
    // A read that gives up for the cancel, as a decoder that polls the
    // cancel stops part-way: strip `at`, or tile (1, 1), raises the cancel
    // and fails.
    ReadStopped,
};

struct Case {
    const char* where;
    Source source;
    int32_t loaders;
    bool multiThreaded;
    Landing landing;
    int32_t at;    // the read (counted from 0 on reading threads) or the base tile
    int32_t taken; // records the consumer has taken when the flag rises
};

// Every way a run ends after the cancel: result, status texts, output, disk
// and threads.
void expectCancelledEnding(bool result, vq_kestrifier_base& driver, WatchedFolderOutput& out, RecordingLog& log,
                           const std::string& folder)
{
    EXPECT_TRUE(result);
    EXPECT_TRUE(driver.isCancelled());
    EXPECT_TRUE(log.has(1, "Processing cancelled\n"));
    for (const auto& [level, text] : log.lines) {
        EXPECT_EQ(text.find("ailed"), std::string::npos) << level << ": " << text;
        EXPECT_EQ(text.find("Source ended"), std::string::npos) << level << ": " << text;
        EXPECT_EQ(text.find("processed in"), std::string::npos) << level << ": " << text;
    }
    EXPECT_FALSE(out.hasFailed());
    EXPECT_EQ(out.getErrors(), "");
    EXPECT_EQ(out.finished.load(), 0);
    EXPECT_EQ(out.aborted.load(), 1);
    EXPECT_EQ(liveRunThreads(), 0);
    // No description of a finished pyramid, and nothing the output could
    // not take back: no file written after it was abandoned.
    EXPECT_FALSE(fs::exists(folder + "/ImageProperties.xml"));
    EXPECT_EQ(out.removeWrittenOutput(), folder);
    EXPECT_FALSE(fs::exists(folder)) << "left behind in " << folder;
}

TEST(CancelledRun, EndsAsCancelledWhereverTheCancelLands)
{
    const Case cases[] = {
        {"first strip read", Source::Strips, 1, false, Landing::ReadWhileConsumerWaits, 0, 0},
        {"third strip read", Source::Strips, 1, false, Landing::ReadWhileConsumerWaits, 2, 8},
        {"first group read", Source::SmallJpeg, 1, false, Landing::ReadWhileConsumerWaits, 0, 0},
        {"third group read", Source::SmallJpeg, 1, false, Landing::ReadWhileConsumerWaits, 8, 2},
        {"raw tile read", Source::JpegTiles, 1, false, Landing::ReadWhileConsumerWaits, 5, 5},
        {"decoded tile read", Source::Tiles, 1, false, Landing::ReadWhileConsumerWaits, 5, 5},
        {"tile read, loaders busy", Source::Tiles, 2, true, Landing::Read, 5, -1},
        {"strip read, threads busy", Source::Strips, 1, true, Landing::Read, 1, -1},
        {"tile read on the calling thread", Source::Tiles, 0, false, Landing::Read, 5, -1},
        {"strip read on the calling thread", Source::Strips, 0, false, Landing::Read, 1, -1},
        {"smaller level built", Source::Tiles, 2, true, Landing::SmallerLevelTile, 0, -1},
        {"smaller level built from strips", Source::Strips, 1, true, Landing::SmallerLevelTile, 0, -1},
        {"base tile written", Source::JpegTiles, 2, true, Landing::BaseTile, 3, -1},
        {"tile read stopped on the calling thread", Source::Tiles, 0, false, Landing::ReadStopped, 0, -1},
        {"raw tile read stopped on the calling thread", Source::JpegTiles, 0, false, Landing::ReadStopped, 0, -1},
        {"strip read stopped on the calling thread", Source::Strips, 0, false, Landing::ReadStopped, 1, -1},
        {"tile read stopped, loaders busy", Source::Tiles, 2, true, Landing::ReadStopped, 0, -1},
        {"raw tile read stopped, loaders busy", Source::JpegTiles, 2, true, Landing::ReadStopped, 0, -1},
        {"strip read stopped, threads busy", Source::Strips, 1, true, Landing::ReadStopped, 1, -1},
    };
    const std::string scratch = vqtest::scratchDir("engine_cancel");
    const pid_t consumer = gettid();
    int32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string folder = scratch + "/pyramid" + std::to_string(number++);
        WatchedRun run(c.loaders, c.multiThreaded);
        vq_ptr<WatchedFolderOutput>& out = run.out;
        vq_ptr<RecordingLog>& log = run.log;
        vq_ptr<vq_kestrifier_base>& driver = run.driver;

        std::atomic<int32_t> reads{0};
        std::atomic<bool> landed{false}, consumerWaited{false};
        LateWakeCancel lateWake;
        // Runs at the start of every read of the source.
        auto onRead = [&] {
            // The calling thread's own read of the first raw tile, before
            // the run, is no read of the run.
            const bool inRead = c.landing == Landing::Read || c.landing == Landing::ReadWhileConsumerWaits;
            if (!inRead || (c.loaders != 0 && gettid() == consumer) || reads++ != c.at)
                return;
            landed = true;
            if (c.landing == Landing::Read) {
                driver->cancel();
                return;
            }
            consumerWaited = lateWake.raise(consumer, *log, c.taken);
        };
        std::atomic<int32_t> baseTiles{0};
        out->onSaveTile = [&](vq_zoom_tile_base* tile) {
            const int32_t base = static_cast<vq_kestrifier*>(driver.get())->getBaseLayer()->getLevel();
            const bool smaller = tile->getLevel() < base;
            if ((c.landing == Landing::SmallerLevelTile && smaller && !landed.exchange(true)) ||
                (c.landing == Landing::BaseTile && !smaller && baseTiles++ == c.at && !landed.exchange(true)))
                driver->cancel();
        };

        // The read that stops for the cancel fails once it has raised it.
        auto onStoppedRead = [&](int32_t x, int32_t y) {
            if (c.landing == Landing::ReadStopped && x == 1 && y == 1 && !landed.exchange(true))
                driver->cancel();
        };

        bool result = false;
        // Nothing on the terminal says a cancelled run failed.
        testing::internal::CaptureStderr();
        if (c.source == Source::Strips) {
            vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(IntPair(1000, 900));
            strips->onStripRead = [&](int32_t index) {
                if (c.landing == Landing::ReadStopped && index == c.at)
                    landed = true;
                onRead();
            };
            if (c.landing == Landing::ReadStopped) {
                strips->driver = driver.get();
                strips->cancelAtStrip = strips->failAtStrip = c.at;
                strips->stopsForCancel = true;
            }
            result = driver->kestrixStrips(strips.get(), folder.c_str(), ".jpg");
        } else {
            const bool small = c.source == Source::SmallJpeg;
            const int32_t T = small ? 128 : 256;
            vq_ptr<MemoryTileLoader> tiles = MemoryTileLoader::make(small ? IntPair(1024, 768) : IntPair(1000, 900),
                                                                    IntPair(T, T),
                                                                    c.source == Source::Tiles ? -1 : TJSAMP_420);
            tiles->onTileRead = [&](int32_t x, int32_t y) {
                onStoppedRead(x, y);
                onRead();
            };
            tiles->onRawRead = [&](int32_t x, int32_t y) {
                onStoppedRead(x, y);
                onRead();
            };
            if (c.landing == Landing::ReadStopped) {
                tiles->failTiles = {{1, 1}};
                tiles->stopsForCancel = true;
            }
            result = driver->kestrixTiles(tiles.get(), 0, 0, folder.c_str(), ".jpg");
        }
        const std::string terminal = testing::internal::GetCapturedStderr();
        EXPECT_EQ(terminal.find("ailed"), std::string::npos) << terminal;
        ASSERT_TRUE(landed) << "the run ended before the cancel";
        if (c.landing == Landing::ReadWhileConsumerWaits) {
            EXPECT_TRUE(consumerWaited) << "the consumer never waited with " << c.taken << " records taken";
        }
        expectCancelledEnding(result, *driver, *out, *log, folder);
    }
    setThreads(0, false);
}

// The roads of a run over a 600 x 500 picture.
struct Road {
    const char* name;
    Source source;
    int32_t loaders;
    bool multiThreaded;
};
constexpr Road kRoads[] = {
    {"strips on the calling thread", Source::Strips, 0, false},
    {"strips on threads", Source::Strips, 1, true},
    {"tiles on the calling thread", Source::Tiles, 0, false},
    {"raw tiles on loader threads", Source::JpegTiles, 2, true},
};

// A run of the driver on the road into the folder.
bool convertOnRoad(const Road& road, vq_kestrifier_base& driver, const std::string& folder)
{
    if (road.source == Source::Strips) {
        vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(IntPair(600, 500));
        return driver.kestrixStrips(strips.get(), folder.c_str(), ".jpg");
    }
    vq_ptr<MemoryTileLoader> tiles =
        MemoryTileLoader::make(IntPair(600, 500), IntPair(256, 256), road.source == Source::Tiles ? -1 : TJSAMP_420);
    return driver.kestrixTiles(tiles.get(), 0, 0, folder.c_str(), ".jpg");
}

// A read that failed on its own is the run's failure whatever cancel came
// while it was read, on every road that reads a source and in a multi-image
// run (a verify job's level) too: the cancel is made inside the read of
// strip 1, or of tile (1, 1), which then fails without looking at it. The
// run fails with the read's error, logged once, its output abandoned and
// never finished; it never says it was cancelled.
TEST(CancelledRun, AReadThatFailedOnItsOwnFailsTheRunWhateverCancelCame)
{
    struct FailingRoad {
        const char* name;
        Source source;
        int32_t loaders;
        bool multiThreaded;
        const char* error; // what the run says of the failed read
    };
    const FailingRoad roads[] = {
        {"strips on the calling thread", Source::Strips, 0, false, "Failed to load next strip\n"},
        {"strips on threads", Source::Strips, 1, true, "Error in strip loader"},
        {"tiles on the calling thread", Source::Tiles, 0, false, "Failed to load tile x:1 y:1 on layer 0\n"},
        {"tiles on loader threads", Source::Tiles, 2, true, "Failed to load raw tile x:1 y:1 on layer 0\n"},
        {"raw tiles on loader threads", Source::JpegTiles, 2, true, "Failed to load raw tile x:1 y:1 on layer 0\n"},
        {"groups of raw tiles on a loader thread", Source::SmallJpeg, 1, true,
         "Failed to load raw tile x:1 y:1 on layer 0\n"},
    };
    const std::string scratch = vqtest::scratchDir("engine_failed_read_cancel");
    int32_t number = 0;
    for (const bool multiImage : {false, true}) {
        for (const FailingRoad& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (multiImage ? ", multi-image run" : ""));
            const std::string folder = scratch + "/pyramid" + std::to_string(number++);
            WatchedRun run(road.loaders, road.multiThreaded);
            run.driver->setMultiImageMode(multiImage);
            bool result = true;
            if (road.source == Source::Strips) {
                vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(IntPair(1000, 900));
                strips->driver = run.driver.get();
                strips->cancelAtStrip = strips->failAtStrip = 1;
                result = run.driver->kestrixStrips(strips.get(), folder.c_str(), ".jpg");
            } else {
                const bool small = road.source == Source::SmallJpeg;
                const int32_t T = small ? 128 : 256;
                vq_ptr<MemoryTileLoader> tiles =
                    MemoryTileLoader::make(small ? IntPair(1024, 768) : IntPair(1000, 900), IntPair(T, T),
                                           road.source == Source::Tiles ? -1 : TJSAMP_420);
                tiles->failTiles = {{1, 1}};
                const auto cancelAtTheFailedTile = [&](int32_t x, int32_t y) {
                    if (x == 1 && y == 1)
                        run.driver->cancel();
                };
                tiles->onTileRead = cancelAtTheFailedTile;
                tiles->onRawRead = cancelAtTheFailedTile;
                result = run.driver->kestrixTiles(tiles.get(), 0, 0, folder.c_str(), ".jpg");
            }
            EXPECT_FALSE(result);
            EXPECT_TRUE(run.driver->isCancelled()) << "the cancel never came";
            int32_t said = 0;
            std::string logged;
            for (const auto& [level, text] : run.log->lines) {
                logged += text;
                for (size_t at = text.find(road.error); at != std::string::npos; at = text.find(road.error, at + 1))
                    ++said;
            }
            EXPECT_EQ(said, 1) << logged;
            EXPECT_EQ(logged.find("Processing cancelled"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("processed in"), std::string::npos) << logged;
            EXPECT_EQ(run.out->finished.load(), 0);
            EXPECT_EQ(run.out->aborted.load(), 1);
            EXPECT_FALSE(fs::exists(folder + "/ImageProperties.xml"));
            EXPECT_EQ(liveRunThreads(), 0);
        }
    }
    setThreads(0, false);
}

// A cancel made while no run goes on is the next run's, on every road: made
// before a driver's first run, or after a run that finished its pyramid
// (which stands: the driver does not call it cancelled), it ends the next run
// at once, cancelled, before its output is opened, so nothing is written;
// the run after that one is not cancelled.
TEST(CancelledRun, ACancelMadeBeforeTheRunBeginsEndsItBeforeItWrites)
{
    const std::string scratch = vqtest::scratchDir("engine_early_cancel");
    int32_t number = 0;
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        WatchedRun run(road.loaders, road.multiThreaded);
        auto convert = [&](const std::string& folder) { return convertOnRoad(road, *run.driver, folder); };
        const std::string first = scratch + "/pyramid" + std::to_string(number++);
        const std::string second = first + "_second", third = first + "_third";

        run.driver->cancel();
        EXPECT_TRUE(run.driver->isCancelled());
        EXPECT_TRUE(convert(first));
        EXPECT_TRUE(run.driver->isCancelled());
        EXPECT_TRUE(run.log->has(1, "Processing cancelled\n"));
        EXPECT_EQ(run.out->finished.load(), 0);
        EXPECT_FALSE(fs::exists(first)) << "written by a run cancelled before it began";

        run.log->lines.clear();
        EXPECT_TRUE(convert(second));
        EXPECT_FALSE(run.driver->isCancelled());
        EXPECT_FALSE(run.log->has(1, "Processing cancelled\n"));
        EXPECT_EQ(run.out->finished.load(), 1);
        ASSERT_TRUE(fs::exists(second + "/ImageProperties.xml"));
        run.driver->cancel();
        EXPECT_FALSE(run.driver->isCancelled()) << "a finished run called cancelled";
        EXPECT_TRUE(convert(third));
        EXPECT_TRUE(run.driver->isCancelled());
        EXPECT_TRUE(run.log->has(1, "Processing cancelled\n"));
        EXPECT_EQ(run.out->finished.load(), 1);
        EXPECT_FALSE(fs::exists(third));
        EXPECT_TRUE(fs::exists(second + "/ImageProperties.xml"));
        for (const auto& [level, text] : run.log->lines)
            EXPECT_EQ(text.find("ailed"), std::string::npos) << level << ": " << text;
        EXPECT_EQ(run.out->aborted.load(), 0);
        EXPECT_EQ(liveRunThreads(), 0);
    }
    setThreads(0, false);
}

// A cancel that comes once the output is finished and closed does not count:
// the run ends as a finished one, its pyramid in place, on every road.
TEST(CancelledRun, ACancelAfterTheOutputIsFinishedDoesNotCount)
{
    const std::string scratch = vqtest::scratchDir("engine_late_cancel");
    int32_t number = 0;
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        const std::string folder = scratch + "/pyramid" + std::to_string(number++);
        WatchedRun run(road.loaders, road.multiThreaded);
        vq_ptr<WatchedFolderOutput>& out = run.out;
        vq_ptr<RecordingLog>& log = run.log;
        vq_ptr<vq_kestrifier_base>& driver = run.driver;
        out->onFinished = [&] { driver->cancel(); };
        EXPECT_TRUE(convertOnRoad(road, *driver, folder));
        EXPECT_FALSE(driver->isCancelled());
        EXPECT_FALSE(log->has(1, "Processing cancelled\n"));
        EXPECT_EQ(log->count(1, road.source == Source::Strips ? "File processed in " : "6 tiles processed in "), 1);
        EXPECT_EQ(out->finished.load(), 1);
        EXPECT_EQ(out->aborted.load(), 0);
        EXPECT_FALSE(out->hasFailed());
        EXPECT_TRUE(fs::exists(folder + "/ImageProperties.xml"));
        EXPECT_EQ(liveRunThreads(), 0);
        // The next run takes a cancel again.
        out->onFinished = nullptr;
        vq_ptr<MemoryStripLoader> strips = MemoryStripLoader::make(IntPair(600, 500));
        strips->onStripRead = [&](int32_t) { driver->cancel(); };
        EXPECT_TRUE(driver->kestrixStrips(strips.get(), (folder + "_next").c_str(), ".jpg"));
        EXPECT_TRUE(driver->isCancelled());
        EXPECT_TRUE(log->has(1, "Processing cancelled\n"));
    }
    setThreads(0, false);
}

} // namespace
