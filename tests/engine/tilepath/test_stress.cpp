// Many small conversions over every road a source can take through the
// driver's threads: a baseline JPEG read in strips, a tiled JPEG TIFF whose
// tiles pass through raw, a tiled LZW TIFF decoded tile by tile, an SVS slide
// whose 2 x 2 groups of tiles are merged by quad loaders, and a tile folder
// read back as a source. Encoders and loaders sleep for random short times,
// so that threads finish in ever different orders. Every conversion runs under
// a watchdog: one that does not finish fails with a message saying what the
// queues and threads were doing, instead of hanging the suite.
//
// The driver's thread state belongs to the process, so one process converts
// one source at a time: one test runs the conversions one after another, the
// other runs that test in several processes at once.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/null_output.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/halving_pool.h"
#include "engine/tilepath/loaded_tile.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/output_factories.h"
#include "readers/folders/kestrix_folder_reader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/engine/pyramid/late_encoder.h"
#include "tests/engine/tilepath/pausing_sources.h"
#include "tests/engine/tilepath/road_sources.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pyramidtest::HookedHolder;
using pyramidtest::looksLikeJpeg;
using pyramidtest::pyramidTileCount;
using namespace roadtest;

// Strips of 64 tiles: each pair of strips gives a burst of more than 40
// jobs; 96 slide tiles make 24 tiles of the base level.
const RoadSizes kStressSizes{IntPair(768, 512), IntPair(2048, 384), IntPair(1536, 1024)};

// ---- an output that hands its tiles to the encoder threads ----------------------------

// Queues every tile as a tile-save job for the driver's encoder threads, as
// the tile-folder output does (raw tiles too), with a pause at the start of
// each write; records which tiles it was given.
class PausingOutput : public NullOutput {
public:
    static vq_ptr<PausingOutput> make(const std::string& folder, bool acceptRaw, Pauses* pauses)
    {
        vq_ptr<PausingOutput> o(new PausingOutput());
        o->folder = folder;
        o->acceptRaw = acceptRaw;
        o->pauses = pauses;
        return o;
    }

    bool saveTile(vq_zoom_tile_base* tile) override
    {
        // A tile whose raw form was written already.
        if (tile->isSaved())
            return true;
        vq_tile_saver job;
        if (tile->getFormat() == vq_fmtYCbCr) {
            vq_ptr<imageContainer> y, cb, cr;
            tile->getContainer(y, vq_fmtPlaneY);
            tile->getContainer(cb, vq_fmtPlaneCb);
            tile->getContainer(cr, vq_fmtPlaneCr);
            job.setYCbCrPlanes(y.get(), cb.get(), cr.get());
            job.holder->setSubsampling(tile->getSubsampling());
        } else {
            vq_ptr<imageContainer> rgb;
            tile->getContainer(rgb, vq_fmtRGB24);
            job.setContainer(rgb.get());
        }
        job.quality = 80;
        job.subsampling = 2;
        return queue(tile, job);
    }
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override
    {
        if (tile->getLevel() < 0)
            return true;
        vq_tile_saver job;
        job.setRawTile(raw);
        return queue(tile, job);
    }

    bool acceptsRawTiles() override { return acceptRaw; }
    bool acceptsYCbCrTiles() override { return true; }
    bool hasFailed() override { return !getErrors().empty(); }
    void addError(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors += text;
    }
    std::string getErrors() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    // A tile folder, as far as the driver's choices go.
    int32_t getOutputOption() override { return 0; }

    // Cancels the driver when the output is given its tile number `after`.
    void cancelAt(vq_kestrifier_base* driver, int32_t after)
    {
        cancelDriver = driver;
        cancelAfter = after;
    }

    // The files of the tiles given, and how often each was given.
    std::map<std::string, int32_t> files()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return given;
    }

private:
    PausingOutput() = default;

    bool queue(vq_zoom_tile_base* tile, vq_tile_saver& job)
    {
        if (cancelDriver != nullptr && ++queued == cancelAfter)
            cancelDriver->cancel();
        const vq_tileKey key = tile->getKey();
        job.outputPath = folder + "/" + std::to_string(key.level) + "-" + std::to_string(key.x) + "-" +
                         std::to_string(key.y) + ".jpg";
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++given[job.outputPath];
        }
        Pauses* p = pauses;
        job.holder = HookedHolder::make(job.holder.get(), [p] {
            size_t behind = 0;
            {
                vq::platform::ScopedLock lock(tileJobLock);
                behind = tileJobList.size();
            }
            p->pause(behind > 40);
        });
        vq::platform::ScopedLock lock(tileJobLock);
        queueTileJob(job);
        return true;
    }

    std::mutex mutex;
    std::map<std::string, int32_t> given;
    std::string folder, errors;
    bool acceptRaw = false;
    Pauses* pauses = nullptr;
    vq_kestrifier_base* cancelDriver = nullptr;
    int32_t cancelAfter = 0;
    std::atomic<int32_t> queued{0};
};

// One round of a series. Strips come four times: the strip reader waits for
// back-pressure without a time limit, so a wait that nothing ends shows there
// as a conversion that never finishes (loader threads only pause).
const Road kRound[] = {Road::JpegStrips, Road::TiffRawTiles,     Road::JpegStrips, Road::TiffDecodedTiles,
                       Road::JpegStrips, Road::SlideQuads,       Road::JpegStrips, Road::TileFolder};

// Opens the source as the window does and wraps its reader in pauses.
bool openRoad(Road road, const RoadSource& source, Pauses* pauses, vq_ptr<vq_tileloader_base>& tiles,
              vq_ptr<vq_stripLoader_base>& strips)
{
    vq_ptr<vq_tileloader_base> t;
    vq_ptr<vq_stripLoader_base> s;
    if (!openRoadReader(road, source, t, s))
        return false;
    if (t != nullptr)
        tiles = PausingTiles::make(t.get(), pauses);
    if (s != nullptr)
        strips = PausingStrips::make(s.get(), pauses);
    return tiles != nullptr || strips != nullptr;
}

// ---- the watchdog ----------------------------------------------------------------------

// What the run's queues and threads are doing, for a report.
std::string runState()
{
    size_t jobs = 0;
    {
        vq::platform::ScopedLock lock(tileJobLock);
        jobs = tileJobList.size();
    }
    std::ostringstream s;
    s << jobs << " jobs and " << loadedTileCount() << " loaded tiles queued, " << encodersRunning
      << " encoder threads (strip reader included) and " << loadersRunning << " loader threads running";
    return s.str();
}

// Cancels a conversion that has not finished in time and reports it; when
// even the cancel does not end it, ends the process with the report, since
// nothing else can stop threads that wait for ever.
class Watchdog {
public:
    Watchdog(std::string what, vq_kestrifier_base* driver, std::chrono::seconds bound)
        : what(std::move(what)), driver(driver), guard([this, bound] { watch(bound); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        guard.join();
    }
    // The report when the conversion had to be cancelled; empty otherwise.
    std::string report()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return message;
    }

private:
    void watch(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, bound, [this] { return done; }))
            return;
        message = what + " did not finish within " + std::to_string(bound.count()) + " s: " + runState();
        std::fprintf(stderr, "%s; cancelling it\n", message.c_str());
        driver->cancel();
        if (ended.wait_for(lock, std::chrono::seconds(30), [this] { return done; }))
            return;
        std::fprintf(stderr, "%s, and it did not end within 30 s of the cancel: %s\n", what.c_str(),
                     runState().c_str());
        std::fflush(stderr);
        std::_Exit(3);
    }

    const std::string what;
    vq_kestrifier_base* const driver;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string message;
    std::thread guard;
};

// ---- one conversion ---------------------------------------------------------------------

// Rounds of the series and of each of the processes at once.
constexpr int32_t kRounds = 3, kChildRounds = 2;
// How long one conversion may take: it takes a few seconds at most on a busy
// machine in the sanitizer builds, but the thread sanitizer slows some
// conversions down many times more.
#if defined(__SANITIZE_THREAD__)
constexpr int32_t kRunBoundSeconds = 300;
#else
constexpr int32_t kRunBoundSeconds = 60;
#endif

int32_t envNumber(const char* name, int32_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Converts the source once with the thread counts given and checks that every
// tile of the pyramid was written, once, as a whole JPEG file.
// The pauses of the conversion running now, taken by the halving threads.
Pauses* halvingPauses = nullptr;

void pauseHalving()
{
    if (halvingPauses != nullptr)
        halvingPauses->pause();
}

// The halving threads of a conversion: as many as its encoders (-1), none
// (0: the levels halve on the consumer's thread) or that many.
class HalvingKept {
public:
    HalvingKept(int32_t threads, Pauses* pauses)
    {
        setHalvingThreadOverride(threads);
        halvingPauses = pauses;
        setHalvingTestPause(pauseHalving);
    }
    ~HalvingKept()
    {
        setHalvingTestPause(nullptr);
        halvingPauses = nullptr;
        setHalvingThreadOverride(-1);
    }
};

std::string describeRun(Road road, uint32_t seed, int32_t loaders, int32_t encoders, int32_t halving)
{
    std::ostringstream what;
    what << roadName(road) << " (seed " << seed << ", " << loaders << " loader, " << encoders << " encoder and "
         << (halving < 0 ? std::string("as many") : std::to_string(halving)) << " halving threads)";
    return what.str();
}

// One conversion: the thread counts, the pausing reader and output, and a
// driver over them.
struct StressRun {
    StressRun(Road road, const RoadSource& source, uint32_t seed, int32_t loaders, int32_t encoders, int32_t halving,
              const std::string& scratch)
        : what(describeRun(road, seed, loaders, encoders, halving)), pauses(seed), halvingKept(halving, &pauses),
          folder(scratch + "/run" + std::to_string(seed))
    {
        kept.global->setMultiThreaded(true);
        kept.global->setLoaderThreadCount(loaders);
        kept.global->setEncoderThreadCount(encoders);
        opened = openRoad(road, source, &pauses, tiles, strips);
        fs::create_directories(folder);
        out = PausingOutput::make(folder, source.raw, &pauses);
        createKestrifier(&driver);
        driver->setOutput(out.get());
        driver->setPreferredTileSize(source.preferred);
    }
    ~StressRun() { fs::remove_all(folder); }

    // Converts under a watchdog; its report, empty when the run ended in time.
    std::string convert(bool* ok)
    {
        Watchdog watchdog(what, driver.get(), std::chrono::seconds(envNumber("VQ_STRESS_BOUND", kRunBoundSeconds)));
        *ok = tiles != nullptr ? driver->kestrixTiles(tiles.get(), 0, 0, folder.c_str(), ".jpg")
                               : driver->kestrixStrips(strips.get(), folder.c_str(), ".jpg");
        return watchdog.report();
    }

    const std::string what;
    SettingsKept kept;
    Pauses pauses;
    HalvingKept halvingKept;
    const std::string folder;
    bool opened = false;
    vq_ptr<vq_tileloader_base> tiles;
    vq_ptr<vq_stripLoader_base> strips;
    vq_ptr<PausingOutput> out;
    vq_ptr<vq_kestrifier_base> driver;
};

// Converts the source once with the thread counts given and checks that every
// tile of the pyramid was written, once, as a whole JPEG file.
void convertOnce(Road road, const RoadSource& source, uint32_t seed, int32_t loaders, int32_t encoders,
                 int32_t halving, const std::string& scratch)
{
    StressRun run(road, source, seed, loaders, encoders, halving, scratch);
    SCOPED_TRACE(run.what);
    ASSERT_TRUE(run.opened);
    run.driver->setQuality(80);
    run.driver->setMaxQuality(80);
    vq_ptr<tilepathtest::RecordingLog> log = tilepathtest::RecordingLog::make();
    run.driver->setLogOutput(log.get());

    bool ok = false;
    const std::string cancelled = run.convert(&ok);
    ASSERT_TRUE(cancelled.empty()) << cancelled;
    EXPECT_TRUE(ok) << run.out->getErrors();
    const std::map<std::string, int32_t> files = run.out->files();
    EXPECT_EQ(static_cast<int32_t>(files.size()), pyramidTileCount(source.size, source.tile));
    for (const auto& [path, count] : files) {
        EXPECT_EQ(count, 1) << path;
        EXPECT_TRUE(looksLikeJpeg(vqtest::readFile(path))) << path;
    }
    for (const std::string& line : source.lines)
        EXPECT_GT(log->count(1, line), 0) << "no log line \"" << line << "\"";
    // Raw loader threads are named in the log; decoded tiles and strips have none.
    EXPECT_EQ(log->count(1, "Using ") > 0, source.raw);
    EXPECT_EQ(liveRunThreads(), 0);
    EXPECT_EQ(liveHalvingThreads(), 0);
}

// ---- the tests -------------------------------------------------------------------------

// The loader and encoder counts that the window gives this machine.
IntPair windowThreadCounts()
{
    const int32_t n = vq::platform::processorCount();
    if (n < 2)
        return IntPair(1, 1);
    if (n == 2)
        return IntPair(1, 2);
    return IntPair(std::min(n / 2, 32), std::min(3 * n / 4, 32));
}

TEST(EngineStress, ConversionsOneAfterAnother)
{
    // Rounds over every road. Strips run with the window's thread counts for
    // this machine; the other roads with 1 to 4 loader threads and 1 to 6
    // encoders. Halving threads pause at random too. VQ_STRESS_SEED and
    // VQ_STRESS_ROUNDS repeat or lengthen a series.
    const uint32_t seed = static_cast<uint32_t>(envNumber("VQ_STRESS_SEED", 20261211));
    const int32_t rounds = envNumber("VQ_STRESS_ROUNDS", kRounds);
    const std::string scratch = vqtest::scratchDir("engine_stress");
    const std::map<Road, RoadSource> sources = makeRoadSources(scratch, kStressSizes);
    const IntPair window = windowThreadCounts();
    std::mt19937 rng(seed);
    for (int32_t round = 0; round < rounds && !HasFatalFailure(); ++round)
        for (Road road : kRound) {
            const uint32_t runSeed = rng();
            const int32_t loaders = road == Road::JpegStrips ? window.first : 1 + static_cast<int32_t>(rng() % 4);
            const int32_t encoders = road == Road::JpegStrips ? window.second : 1 + static_cast<int32_t>(rng() % 6);
            // Mostly halving threads (as many as the encoders, or 1 to 3),
            // now and then the consumer halving alone.
            const int32_t pick = static_cast<int32_t>(rng() % 5);
            const int32_t halving = pick == 0 ? 0 : pick == 1 ? -1 : pick - 1;
            convertOnce(road, sources.at(road), runSeed, loaders, encoders, halving, scratch);
            if (HasFatalFailure())
                break;
        }
}

TEST(EngineStress, CancelsWithHalvingInFlight)
{
    // Every road is cancelled from the output, on the consumer's thread,
    // while halving threads that pause at random hold quads: the run ends,
    // reports the cancel, leaves no thread behind and writes no further
    // tile once the encoders stopped.
    const uint32_t seed = static_cast<uint32_t>(envNumber("VQ_STRESS_SEED", 20261211)) + 7u;
    const std::string scratch = vqtest::scratchDir("engine_stress_cancel");
    const std::map<Road, RoadSource> sources = makeRoadSources(scratch, kStressSizes);
    std::mt19937 rng(seed);
    for (Road road : {Road::JpegStrips, Road::TiffRawTiles, Road::TiffDecodedTiles, Road::SlideQuads,
                      Road::TileFolder}) {
        const RoadSource& source = sources.at(road);
        StressRun run(road, source, rng(), 2, 3, 3, scratch);
        SCOPED_TRACE(run.what);
        ASSERT_TRUE(run.opened);
        const int32_t total = pyramidTileCount(source.size, source.tile);
        // Past the first quads of the level below the base, before the end.
        run.out->cancelAt(run.driver.get(), total / 2);
        bool ok = false;
        const std::string late = run.convert(&ok);
        ASSERT_TRUE(late.empty()) << late;
        EXPECT_TRUE(run.driver->isCancelled());
        EXPECT_LT(static_cast<int32_t>(run.out->files().size()), total);
        EXPECT_EQ(liveRunThreads(), 0);
        EXPECT_EQ(liveHalvingThreads(), 0);
    }
}

// One child process running the series above; its output lands in a file.
struct Child {
    pid_t pid = -1;
    std::string log;
    int status = -1;
};

Child startSeries(uint32_t seed, int32_t rounds, const std::string& log)
{
    Child c;
    c.log = log;
    const std::string filter = "--gtest_filter=EngineStress.ConversionsOneAfterAnother";
    const std::string seedVar = "VQ_STRESS_SEED=" + std::to_string(seed);
    const std::string roundsVar = "VQ_STRESS_ROUNDS=" + std::to_string(rounds);
    std::vector<std::string> env{seedVar, roundsVar};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VQ_STRESS_SEED=", 15) != 0 && std::strncmp(*e, "VQ_STRESS_ROUNDS=", 17) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

TEST(EngineStress, SeveralProcessesAtOnce)
{
    // Four series at once, each in a process of its own with seeds of its
    // own. Each child has its watchdogs; this one is the last resort, ten
    // times what a series takes on a quiet machine on the generic path and
    // more, so that it holds beside other work.
    const int32_t children = 4;
    const int32_t rounds = envNumber("VQ_STRESS_CHILD_ROUNDS", kChildRounds);
    const auto bound = std::chrono::seconds(envNumber("VQ_STRESS_CHILDREN_BOUND", 600));
    const std::string scratch = vqtest::scratchDir("engine_stress_children");
    std::vector<Child> series;
    for (int32_t i = 0; i < children; ++i) {
        series.push_back(startSeries(static_cast<uint32_t>(envNumber("VQ_STRESS_SEED", 20261211)) + 1000003u * (i + 1),
                                     rounds, scratch + "/child" + std::to_string(i) + ".log"));
        ASSERT_GT(series.back().pid, 0) << "child " << i << " could not be started";
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool late = false;
    for (;;) {
        bool running = false;
        for (Child& c : series)
            if (c.status < 0) {
                int status = 0;
                if (waitpid(c.pid, &status, WNOHANG) == c.pid)
                    c.status = status;
                else
                    running = true;
            }
        if (!running)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            for (Child& c : series)
                if (c.status < 0) {
                    kill(c.pid, SIGKILL);
                    waitpid(c.pid, &c.status, 0);
                }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (size_t i = 0; i < series.size(); ++i) {
        const Child& c = series[i];
        const bool passed = WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
        std::string log = vqtest::readFile(c.log);
        if (log.size() > 6000)
            log = "...\n" + log.substr(log.size() - 6000);
        EXPECT_TRUE(passed) << "child " << i << (late ? " (stopped after " + std::to_string(bound.count()) + " s)" : "")
                            << " ended with status " << c.status << ":\n"
                            << log;
    }
}

} // namespace
