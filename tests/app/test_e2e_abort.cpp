// Jobs whose output is abandoned while the output's own threads log, as an
// encoder thread does that reports through the job's log while its output
// is stopped: nothing the log needs is held while the abort waits for those
// threads, so every such job ends within seconds with their lines in its
// log, whether the source failed, the output itself failed or the job was
// cancelled. The codec kind that uses OpenJPEG, whose encoder threads log
// through its info handler, meets the same in an SVS JPEG 2000 job of a
// slide whose last tile is cut.
#include "tests/app/e2e_fixture.h"
#include "tests/app/e2e_hold.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/base/reader_messages.h"
#include "outputs/kestrix_output.h"

namespace {

using namespace e2e;

// What the logging thread says as it ends.
constexpr char kThreadEndingLine[] = "Output thread ending\n";

// What the outputs below saw; set before each job.
struct AbortWatch {
    // The output fails to save its tile of this number (counted from 0); -1: none.
    std::atomic<int> failingTile{-1};
    std::atomic<int> tilesSaved{0};
    std::atomic<int> aborts{0};
    // An abort gave up waiting for the output's thread.
    std::atomic<bool> waitedInVain{false};

    void reset(int failing) {
        failingTile = failing;
        tilesSaved = 0;
        aborts = 0;
        waitedInVain = false;
    }
};
AbortWatch watch;

// The tile folder with a thread of its own, started with the output and
// stopped by its finish or abort, that logs a line for the job as it ends.
// The abort waits for the thread 30 s at most (it needs a moment) and says
// so when it waited in vain, so that a job whose abort cannot end still ends
// for the test.
class LogsWhileStopped : public vq_kestrix_output {
public:
    ~LogsWhileStopped() override {
        stop(std::chrono::minutes(5));
        if (thread_.joinable()) thread_.join();
    }
    bool setOutputPath(const std::string& path, const std::string& extension) override {
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        return vq_kestrix_output::setOutputPath(path, extension);
    }
    bool saveTile(vq_zoom_tile_base* tile) override {
        if (watch.tilesSaved++ == watch.failingTile) return false;
        return vq_kestrix_output::saveTile(tile);
    }
    bool finish() override {
        stop(std::chrono::minutes(5));
        return vq_kestrix_output::finish();
    }
    void abort() override {
        ++watch.aborts;
        if (!stop(std::chrono::seconds(30))) watch.waitedInVain = true;
        vq_kestrix_output::abort();
    }

private:
    // Asks the thread to end and waits for it at most `bound`; true when it
    // has ended (or never ran).
    bool stop(std::chrono::steady_clock::duration bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, bound, [this] { return ended_ || !thread_.joinable(); });
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopping_; });
        lock.unlock();
        // As an encoder thread's codec reports: to the job that is reading.
        deliverReaderMessage(kThreadEndingLine);
        lock.lock();
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// Overwrites the middle of the stored tile with an end-of-image marker: its
// scan ends half way.
bool damageTileInPlace(const std::string& path, const Bytes& tile) {
    std::string file = vqtest::readFile(path);
    const size_t at = file.find(std::string(tile.begin(), tile.end()));
    if (at == std::string::npos) return false;
    file[at + tile.size() / 2] = '\xFF';
    file[at + tile.size() / 2 + 1] = '\xD9';
    return vqtest::writeFile(path, file);
}

TEST_F(EndToEnd, AJobWhoseOutputThreadsLogWhileItIsAbandonedEndsWithinSeconds) {
    SourceFolder src("e2e_abort_logging", 1200, 900);
    const std::string cut = src.make("cut.jpg");
    const std::string whole = vqtest::readFile(cut);
    ASSERT_TRUE(vqtest::writeFile(cut, whole.substr(0, whole.size() * 3 / 5)));
    const SlideFile slide = src.makeSlide("damaged.svs", true);
    ASSERT_GT(slide.tiles.size(), 6u);
    ASSERT_TRUE(damageTileInPlace(slide.path, slide.tiles[5]));
    const std::string plain = src.make("plain.ppm");

    struct Case {
        const char* what;
        std::string source;
        int failingTile;
        bool cancel;
        int status;
    };
    const Case cases[] = {
        {"a JPEG cut short, read as strips", cut, -1, false, kStatusFailed},
        {"a slide with a damaged tile, read as tiles", slide.path, -1, false, kStatusFailed},
        {"the output failing its fourth tile", plain, 3, false, kStatusFailed},
        {"a cancel while the tiles are made", plain, -1, true, kStatusCancelled},
    };
    const HeldOutputScope<LogsWhileStopped> held(0, [this] { return window_->getWorker().isCancelled(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watch.reset(c.failingTile);
        hold.arm(c.cancel ? HoldAt::firstTile : HoldAt::nowhere);
        const int id = drop(juce::StringArray(juce::String(c.source)));
        if (c.cancel) {
            ASSERT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 120000)) << "never held";
            ASSERT_TRUE(apptest::pumpUntil([&] { return content().getCancelButton().isEnabled(); }, 20000));
            content().getCancelButton().triggerClick();
        }
        ASSERT_TRUE(runUntilFinal(id, 1, 120000)) << "the job never ended";
        const juce::String log = joined(row(id).logLines);
        EXPECT_EQ(row(id).getStatus(), c.status) << log;
        EXPECT_GT(watch.aborts.load(), 0) << log;
        EXPECT_FALSE(watch.waitedInVain) << "the output's thread could not log while its output was aborted";
        EXPECT_TRUE(log.contains(kThreadEndingLine)) << log;
    }
}

// The same with a real codec's threads: an SVS file of JPEG 2000 tiles (the
// converter's own, 1024 x 768 in 256-pixel tiles) whose last tile is cut by
// a tenth, converted into an SVS file with JPEG 2000 tiles by the codec kind
// that uses OpenJPEG, whose encoder threads log while the output is stopped:
// every run ends Failed, its output removed.
TEST_F(EndToEnd, AnOpenJpegSvsJobWhoseSourceTileIsCutEndsFailedEveryTime) {
    SourceFolder src("e2e_abort_j2k", 1024, 768);
    const int made = drop(juce::StringArray(juce::String(src.make("slide.jpg"))), 2);
    ASSERT_TRUE(runUntilFinal(made, 1));
    ASSERT_EQ(row(made).getStatus(), kStatusFinished) << joined(row(made).logLines);
    const std::string slide = src.path("slide.svs");
    ASSERT_TRUE(cutTileByATenth(slide, -1)) << "python3 with tifffile is needed";

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(2);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int id = drop(juce::StringArray(juce::String(slide)), 2);
        const bool ended = runUntilFinal(id, 1, 120000);
        EXPECT_TRUE(ended) << "the job never ended";
        if (!ended) break;
        EXPECT_EQ(row(id).getStatus(), kStatusFailed) << joined(row(id).logLines);
        EXPECT_FALSE(fs::exists(src.path("slidecopy.svs")));
    }
    global->setJ2KDecoder(0);
}

}  // namespace
