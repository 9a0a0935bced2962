// Encoder threads, their queue and the stop protocol.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/base/vq_global.h"
#include "tests/engine/pyramid/late_encoder.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"
#include "tests/support/test_env.h"

using namespace pyramidtest;

namespace {

// Builds a job whose bytes follow from seed and index, so a test can recompute them later and
// needs no stored copy. Byte i is seed * 31 + i * 7 modulo 256: seed 2, index 3 gives 62 + 21 =
// 83. A change to the formula must be made in expectedBytes too.
vq_tile_saver rawJob(const std::string& path, int32_t seed, int32_t length)
{
    // raw gives up its reference when this function returns, so the job must keep the tile alive
    // by itself once setRawTile has been called.
    auto raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    raw->allocate(length, IntPair(256, 256));
    raw->setCompression(7);
    for (int32_t i = 0; i < length; ++i)
        raw->getData()[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    vq_tile_saver job;
    job.outputPath = path;
    job.setRawTile(raw.get());
    return job;
}

// The cast to uint8_t wraps the sum exactly as rawJob stores it: seed 199, index 0 gives 6169,
// which is stored as 25. A job swapped with another or cut short therefore differs from its
// expected string.
std::string expectedBytes(int32_t seed, int32_t length)
{
    std::string s(static_cast<size_t>(length), '\0');
    for (int32_t i = 0; i < length; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(seed * 31 + i * 7));
    return s;
}

// The encoder state is global, so each test starts from fresh globals and a cleared cancel flag.
// Tests that count live threads release the globals themselves first; TearDown then releases them
// a second time, which must stay harmless.
class EncoderThreads : public testing::Test {
protected:
    void SetUp() override
    {
        cancelRequested = false;
        initThreadGlobals();
        dir = vqtest::scratchDir("encoder_threads");
    }
    void TearDown() override
    {
        releaseThreadGlobals();
        cancelRequested = false;
    }
    std::string dir;
};

TEST_F(EncoderThreads, EveryQueuedJobIsWrittenByteExact)
{
    // The limit is set after initThreadGlobals has run in SetUp and before the first encoder
    // starts. StarterLimit keeps the same order when it initialises again.
    encoderThreadLimit = 6;
    ASSERT_TRUE(startEncoderThread());
    // Lengths run from 100 to 2687 bytes, all different, so a file that received another job's
    // data fails on its size as well as on its content.
    for (int32_t i = 0; i < 200; ++i)
        queueTileJob(rawJob(dir + "/" + std::to_string(i) + ".jpg", i, 100 + i * 13));
    // The files may be read only after this call: it returns once the encoders have ended, so no
    // file is still being written when it is compared.
    runStopProtocol(false);
    EXPECT_EQ(encodersRunning, 0);
    // How many encoders start depends on how fast the queue drains, so only the range is fixed:
    // the one started by hand up to the limit of 6.
    EXPECT_GE(encodersStarted, 1);
    EXPECT_LE(encodersStarted, 6);
    for (int32_t i = 0; i < 200; ++i)
        EXPECT_EQ(vqtest::readFile(dir + "/" + std::to_string(i) + ".jpg"), expectedBytes(i, 100 + i * 13)) << i;
    EXPECT_EQ(encoderFailures, 0);
    releaseThreadGlobals();
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST_F(EncoderThreads, OneWakeForManyJobsSetsEveryEncoderToWork)
{
    // Jobs queued while the event was already set leave it set once, so a
    // burst wakes one encoder. That one holds its first job at the write
    // until the test lets it go; the other jobs must be written meanwhile,
    // by the encoder it passes the wake-up on to.
    encoderThreadLimit = 2;
    ASSERT_TRUE(startEncoderThread());
    ASSERT_TRUE(startEncoderThread());
    // The hook below refers to this gate from an encoder thread, so the gate has to outlive that
    // thread; the stop protocol ends the encoders before the scope closes.
    Gate held;
    {
        // The lock is held until all ten jobs are in the list, so neither encoder can take one
        // early. The jobs bypass queueTileJob so that the event is set exactly once, after the
        // burst.
        vq::platform::ScopedLock lock(tileJobLock);
        // Jobs go in at the front and are taken from the back, so this one, pushed first, is the
        // first to be taken.
        vq_tile_saver first = rawJob(dir + "/w0.jpg", 0, 40);
        first.holder = HookedHolder::make(first.holder.get(), [&] { held.pass(); });
        tileJobList.push_front(first);
        for (int32_t i = 1; i < 10; ++i)
            tileJobList.push_front(rawJob(dir + "/w" + std::to_string(i) + ".jpg", i, 40));
    }
    tileJobEvent.set();
    const bool othersWritten = eventually([&] {
        // Files written before the first job is stuck at the gate would prove nothing about the
        // second encoder, so the check holds off until then.
        if (!held.isWaiting())
            return false;
        for (int32_t i = 1; i < 10; ++i)
            if (vqtest::readFile(dir + "/w" + std::to_string(i) + ".jpg") != expectedBytes(i, 40))
                return false;
        return true;
    });
    // The gate must open before the stop protocol, which waits for the encoders: one still stuck
    // at its write could not end. For the same reason the result is only noted above and checked
    // after the stop.
    held.open();
    runStopProtocol(false);
    EXPECT_TRUE(othersWritten) << "jobs waited while an encoder slept";
    EXPECT_EQ(vqtest::readFile(dir + "/w0.jpg"), expectedBytes(0, 40));
    releaseThreadGlobals();
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST_F(EncoderThreads, CancelDropsQueuedJobsAndEndsEveryEncoder)
{
    encoderThreadLimit = 4;
    {
        // 100 jobs wait before any encoder runs.
        vq::platform::ScopedLock lock(tileJobLock);
        for (int32_t i = 0; i < 100; ++i)
            tileJobList.push_front(rawJob(dir + "/c" + std::to_string(i) + ".jpg", i, 64));
    }
    // Set before the first encoder starts, so none of the 100 jobs can slip through and be
    // written.
    cancelRequested = true;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(startEncoderThread());
    tileJobEvent.set();
    runStopProtocol(false);
    EXPECT_EQ(encodersRunning, 0);
    {
        vq::platform::ScopedLock lock(tileJobLock);
        // The single entry left is the stop job. Four encoders ended on it, so an encoder that
        // sees it must leave it in the list for the others.
        ASSERT_EQ(tileJobList.size(), 1u);
        EXPECT_TRUE(tileJobList.back().isStopJob());
    }
    for (int32_t i = 0; i < 100; ++i)
        EXPECT_FALSE(std::filesystem::exists(dir + "/c" + std::to_string(i) + ".jpg")) << i;
    releaseThreadGlobals();
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST_F(EncoderThreads, StarterLimit)
{
    encoderThreadLimit = 5;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(startEncoderThread()) << i;
    // The sixth start is refused and must leave both counters at 5.
    EXPECT_FALSE(startEncoderThread());
    EXPECT_EQ(encodersStarted, 5);
    EXPECT_EQ(encodersRunning, 5);
    // More than 12 waiting jobs start one more encoder per job, up to the limit.
    releaseThreadGlobals();
    EXPECT_EQ(encodersRunning, 0);
    EXPECT_EQ(liveRunThreads(), 0);
    initThreadGlobals();
    encoderThreadLimit = 3;
    {
        // queueTileJob is called below by the thread that already holds this lock, so whatever it
        // locks itself must allow the same thread in again.
        vq::platform::ScopedLock lock(tileJobLock); // hold the encoders back
        for (int32_t i = 0; i < 20; ++i)
            queueTileJob(rawJob(dir + "/s" + std::to_string(i) + ".jpg", i, 8));
        // Twenty waiting jobs go well past 12 and would call for more than three encoders, so a
        // count of exactly 3 shows the limit at work.
        EXPECT_EQ(encodersStarted, 3);
    }
    runStopProtocol(false);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(vqtest::readFile(dir + "/s" + std::to_string(i) + ".jpg"), expectedBytes(i, 8));
}

TEST_F(EncoderThreads, ReleaseEndsIdleEncoders)
{
    encoderThreadLimit = 3;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(startEncoderThread());
    // The encoders are idle with an empty queue and no stop job, so the release itself has to wake
    // them and wait for their end.
    releaseThreadGlobals(); // no stop protocol was run
    EXPECT_EQ(encodersRunning, 0);
    EXPECT_EQ(liveRunThreads(), 0);
}

// A job that cannot be written is counted and named, with the reason of the
// first failure, and no file is left for it; the encoders take no job after
// it (the output has failed): a tile whose folder is missing, and one
// without data, whose begun file goes again.
TEST_F(EncoderThreads, AFailedJobIsCountedAndTheEncodersTakeNoMore)
{
    struct Case {
        const char* failing; // the job that fails, queued second
        int32_t length;      // its bytes
        // Compared with the whole captured text, so an empty string means that nothing may be
        // printed.
        const char* stderrText;
        std::string reason;  // of the first failure, in the report
    };
    const Case cases[] = {
        {"/missing-folder/a.jpg", 10, "", std::string(": ") + std::strerror(ENOENT)},
        {"/empty.jpg", 0, "Error:Raw tile has no data!\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        initThreadGlobals();
        encoderThreadLimit = 2;
        // Three jobs stay below the number that starts further encoders, so this one encoder takes
        // them in order: ok.jpg is written before the failure, and after.jpg comes up only when
        // the output has already failed.
        ASSERT_TRUE(startEncoderThread());
        testing::internal::CaptureStderr();
        queueTileJob(rawJob(dir + "/ok.jpg", 2, 10));
        queueTileJob(rawJob(dir + c.failing, 1, c.length));
        queueTileJob(rawJob(dir + "/after.jpg", 3, 10));
        // Must come before the captured text is fetched, since the encoder thread may still be
        // printing until it ends.
        runStopProtocol(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(encoderFailures, 1);
        EXPECT_FALSE(std::filesystem::exists(dir + c.failing));
        EXPECT_EQ(vqtest::readFile(dir + "/ok.jpg"), expectedBytes(2, 10));
        EXPECT_FALSE(std::filesystem::exists(dir + "/after.jpg"));
        auto out = RecordingOutput::make();
        reportEncoderFailures(out.get());
        EXPECT_TRUE(out->hasFailed());
        if (!c.reason.empty()) {
            // For the missing folder this reads "1 tile files could not be written", a colon and
            // the system's reason, then a line with the full path of the failed job.
            EXPECT_EQ(out->getErrors(),
                      "1 tile files could not be written" + c.reason + "\nNot written: " + dir + c.failing + "\n");
        }
        EXPECT_NE(out->getErrors().find("\nNot written: " + dir + c.failing + "\n"), std::string::npos);
        // The report empties the record for the next run.
        auto next = RecordingOutput::make();
        reportEncoderFailures(next.get());
        EXPECT_FALSE(next->hasFailed());
        releaseThreadGlobals();
        // The next case uses the same name; a file left over from this one would satisfy its check
        // even if nothing were written.
        std::filesystem::remove(dir + "/ok.jpg");
    }
}

TEST_F(EncoderThreads, EncodesRgbAndYCbCrJobs)
{
    encoderThreadLimit = 2;
    ASSERT_TRUE(startEncoderThread());
    vq_tile_saver rgb;
    rgb.outputPath = dir + "/rgb.jpg";
    rgb.quality = 80;
    // The container is a temporary that is gone after this statement, so the job has to hold its
    // own reference until an encoder gets to it.
    rgb.setContainer(makeContainer(vq_fmtRGB24, 64, 48).get());
    queueTileJob(rgb);
    auto t = makeYCbCrTile(0, 0, 0, 64, 48, 4);
    vq_tile_saver planes;
    planes.outputPath = dir + "/ycbcr.jpg";
    planes.subsampling = 4;
    planes.setYCbCrPlanes(containerOf(t.get(), planeY), containerOf(t.get(), planeCb), containerOf(t.get(), planeCr));
    // The holder carries its own subsampling beside the job's field. It is set after
    // setYCbCrPlanes, which gives the job the holder for these planes.
    planes.holder->setSubsampling(4);
    queueTileJob(planes);
    vq_tile_saver unknown;
    unknown.outputPath = dir + "/none.jpg";
    // A job without an image is the one meant to fail. It is queued last because encoders take no
    // job after a failure, which would drop the two good ones.
    unknown.setContainer(nullptr);
    queueTileJob(unknown);
    runStopProtocol(false);
    EXPECT_TRUE(looksLikeJpeg(vqtest::readFile(dir + "/rgb.jpg")));
    EXPECT_TRUE(looksLikeJpeg(vqtest::readFile(dir + "/ycbcr.jpg")));
    EXPECT_EQ(vqtest::readFile(dir + "/none.jpg"), "");
    EXPECT_EQ(encoderFailures, 1);
}

TEST(EncoderThreadRun, ThreadedRunWritesEveryTile)
{
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    // These settings belong to the shared global object, so they are read first and put back at
    // the end for the tests that follow.
    const int loaders = global->getLoaderThreadCount(), encoders = global->getEncoderThreadCount();
    const bool multi = global->isMultiThreaded();
    global->setLoaderThreadCount(1);
    global->setEncoderThreadCount(4);
    global->setMultiThreaded(true);
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    auto out = RecordingOutput::make();
    out->jobFolder = vqtest::scratchDir("threaded_run");
    driver->setOutput(out.get());
    auto loader = MemoryStripLoader::make(IntPair(1000, 600));
    ASSERT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    // 17 fits tiles of 256: 1000 x 600 needs 4 x 3 = 12, half size 500 x 300 needs 2 x 2 = 4, and
    // 250 x 150 fits in 1.
    EXPECT_EQ(out->tiles.size(), 17u);
    for (const auto& [key, tile] : out->tiles)
        EXPECT_TRUE(looksLikeJpeg(vqtest::readFile(out->jobFolder + "/" + std::to_string(key.level) + "-" +
                                                   std::to_string(key.x) + "-" + std::to_string(key.y) + ".jpg")))
            << key.x << "," << key.y << "," << key.level;
    EXPECT_EQ(liveRunThreads(), 0);
    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
    global->setMultiThreaded(multi);
}

TEST(EncoderThreadRun, EncoderFailureReachesTheOutput)
{
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int loaders = global->getLoaderThreadCount(), encoders = global->getEncoderThreadCount();
    const bool multi = global->isMultiThreaded();
    global->setLoaderThreadCount(0);
    global->setEncoderThreadCount(3);
    global->setMultiThreaded(true);
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    auto out = RecordingOutput::make();
    // Tile files go to a folder that does not exist: every job fails.
    out->jobFolder = vqtest::scratchDir("encoder_failure") + "/no/such/folder";
    driver->setOutput(out.get());
    auto loader = MemoryStripLoader::make(IntPair(600, 300));
    testing::internal::CaptureStderr();
    // The jobs fail on encoder threads, yet the failure has to come back as the result of the call
    // that started the run.
    EXPECT_FALSE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    // Fetching ends the capture; the text is dropped because the check that matters is on the
    // errors recorded by the output.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out->getErrors().find("tile files could not be written"), std::string::npos);
    EXPECT_EQ(liveRunThreads(), 0);
    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
    global->setMultiThreaded(multi);
}

// The engine's thread settings for one test, restored afterwards.
class ThreadSettings {
public:
    // The old values are read before the new ones are set. The destructor writes them back, so
    // they are restored even when a failed ASSERT leaves the test early.
    ThreadSettings(int32_t loaders, int32_t encoders)
    {
        getGlobal(global.put());
        oldLoaders = global->getLoaderThreadCount();
        oldEncoders = global->getEncoderThreadCount();
        oldMulti = global->isMultiThreaded();
        global->setLoaderThreadCount(loaders);
        global->setEncoderThreadCount(encoders);
        global->setMultiThreaded(true);
    }
    ~ThreadSettings()
    {
        global->setLoaderThreadCount(oldLoaders);
        global->setEncoderThreadCount(oldEncoders);
        global->setMultiThreaded(oldMulti);
    }

private:
    vq_ptr<vq_global_base> global;
    int32_t oldLoaders = 0, oldEncoders = 0;
    bool oldMulti = false;
};

TEST(EncoderThreadRun, StripReaderGoesOnWhenTheLastEncoderToFinishHadTakenItsJobFromALongQueue)
{
    // 24 x 8 tiles of 16: strips of 24 tiles, two encoders (one strip
    // reader plus two encoders, less one). The encoder that takes the first
    // job of the burst (at least 43 still queued) finishes after the other
    // has written all the rest; the strip reader then queues strip 2 (24
    // tiles) while the consumer stands still. Nothing is piling up, so the
    // reader must go on to strip 3 at once.
    ThreadSettings threads(1, 2);
    const IntPair image(16 * 24, 16 * 8);
    // Declared before the output and the driver, whose hooks refer to it, so it is destroyed after
    // them. The same holds for the gate and the flag below.
    LateEncoder late;
    Gate readerAtStrip2;
    // Atomic because the test thread polls it while the run is still going.
    std::atomic<bool> readerAtStrip3{false};
    auto source = MemoryStripLoader::make(image);
    source->onStripRead = [&](int32_t index) {
        if (index == 2)
            readerAtStrip2.pass();
        if (index == 3)
            readerAtStrip3 = true;
    };
    auto out = RecordingOutput::make();
    out->jobFolder = vqtest::scratchDir("late_encoder_strips");
    out->queueJob = [&](const vq_tile_saver& job) { late.queue(job); };
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutput(out.get());
    driver->setPreferredTileSize(16);
    driver->setLogOutput(StepHook::make([&] { late.progressStep(); }).get());

    bool result = false;
    // The run blocks at the gates, so it needs a thread of its own while this one opens them in
    // order.
    std::thread run([&] { result = driver->kestrixStrips(source.get(), "out", ".jpg"); });
    // Both sides must stand still before the burst: the consumer at its gate and the reader at
    // strip 2. The results up to the join are only stored, since an ASSERT that returned with the
    // thread still joinable would end the whole process.
    const bool settled = eventually([&] { return late.consumer.isWaiting() && readerAtStrip2.isWaiting(); });
    late.queueBurst();
    const bool alone = eventually([&] { return late.lateWriteAlone(); });
    late.lateWrite.open();
    const bool lateWritten = eventually([&] { return late.lateTileWritten(); });
    // The reader is let go only after the late tile is written, so it meets an empty job queue
    // with its 24 tiles waiting.
    readerAtStrip2.open();
    // Measured while the consumer is still held. Opened earlier, the consumer could use up the
    // waiting tiles, and the reader would go on for that reason instead.
    const bool wentOn = eventually([&] { return readerAtStrip3.load(); });
    late.consumer.open();
    // After the join, result can be read without a lock, and the checks below may leave the test
    // early.
    run.join();

    ASSERT_TRUE(settled) << "the run never held 44 jobs back with the reader at strip 2";
    ASSERT_TRUE(alone) << "the late write never was the only job left";
    EXPECT_TRUE(lateWritten);
    EXPECT_TRUE(wentOn) << "the strip reader stayed held back with no job queued and 24 tiles waiting";
    EXPECT_TRUE(result) << out->getErrors();
    EXPECT_EQ(static_cast<int32_t>(out->tiles.size()), pyramidTileCount(image, 16));
    for (const auto& [key, tile] : out->tiles) {
        // A count of 1 shows that holding and releasing the jobs neither lost a tile nor handed
        // one over twice.
        EXPECT_EQ(tile.count, 1);
        EXPECT_TRUE(looksLikeJpeg(vqtest::readFile(out->jobFolder + "/" + std::to_string(key.level) + "-" +
                                                   std::to_string(key.x) + "-" + std::to_string(key.y) + ".jpg")))
            << key.x << "," << key.y << "," << key.level;
    }
    EXPECT_EQ(liveRunThreads(), 0);
}

TEST(DriverThreadSleeps, LastAtLeastTheirTime)
{
    // Lower bounds only: a loaded machine may sleep longer, never shorter.
    using Clock = std::chrono::steady_clock;
    // The cast drops fractions, so 39.9 ms counts as 39 and fails the check for 40: rounding
    // cannot hide a sleep that is too short.
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    auto start = Clock::now();
    sleepMilliseconds(40);
    EXPECT_GE(ms(Clock::now() - start), 40);
    start = Clock::now();
    // Checked against 1000 ms, so a mix-up of seconds and milliseconds would show here.
    sleepSeconds(1);
    EXPECT_GE(ms(Clock::now() - start), 1000);
}

} // namespace
