// The preview's drawing thread: the thread saving tiles hands tiles over and
// goes on, whatever the drawing does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <utility>

#include "app/PreviewTileQueue.h"
#include "engine/base/vq_global.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"

namespace {

using pyramidtest::MemoryStripLoader;
using pyramidtest::RecordingOutput;

// A sink that holds every tile until it is opened, and records what it drew.
class GateSink {
public:
    void draw(const PreviewTile& tile) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        drawn_.insert({tile.x, tile.y});
        if (tile.source() == nullptr) ++withoutPixels_;
    }
    void open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitEntered(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return entered_ > 0; });
    }
    std::set<std::pair<int, int>> drawn() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return drawn_;
    }
    int withoutPixels() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return withoutPixels_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int withoutPixels_ = 0;
    std::set<std::pair<int, int>> drawn_;
};

// A whole multi-threaded run whose every base tile is handed to a preview
// that does not draw until the run is over: the run ends, the tiles the
// queue could not hold are dropped, and those it held are drawn afterwards.
TEST(PreviewTileQueue, ARunEndsWhileThePreviewIsStuckAndTheKeptTilesAreDrawnLater) {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int32_t loaders = global->getLoaderThreadCount(), encoders = global->getEncoderThreadCount();
    const bool multi = global->isMultiThreaded();
    global->setLoaderThreadCount(2);
    global->setEncoderThreadCount(2);
    global->setMultiThreaded(true);

    GateSink sink;
    constexpr size_t kCapacity = 4;
    PreviewTileQueue queue([&sink](const PreviewTile& tile) { sink.draw(tile); }, kCapacity);
    vq_ptr<RecordingOutput> output = RecordingOutput::make();
    std::atomic<int> offered{0}, kept{0};
    output->onSaveTile = [&](vq_zoom_tile_base* tile) {
        if (tile->getLevel() != 2) return;  // levels count from the 1 x 1 one: 2 is the base of 4 x 3 tiles
        PreviewTile captured;
        EXPECT_TRUE(captured.capture(tile, 1));
        ++offered;
        if (queue.offer(std::move(captured))) ++kept;
    };
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setQuality(50);
    driver->setMaxQuality(80);
    driver->setOutput(output.get());
    vq_ptr<MemoryStripLoader> loader = MemoryStripLoader::make(IntPair(1000, 600));
    auto run = std::async(std::launch::async, [&] { return driver->kestrixStrips(loader.get(), "out", ".jpg"); });
    const bool ended = run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the run waited for the preview";
    sink.open();
    if (!ended) run.wait();
    EXPECT_TRUE(run.get());
    EXPECT_EQ(output->finishCount, 1);

    ASSERT_TRUE(queue.waitUntilDrawn(std::chrono::seconds(60)));
    EXPECT_TRUE(sink.waitEntered(std::chrono::seconds(1)));
    // The queue held kCapacity tiles (one more when the drawing thread had
    // taken the first into the sink before the queue filled), the rest were dropped.
    EXPECT_EQ(offered.load(), 12);
    EXPECT_GE(kept.load(), static_cast<int>(kCapacity));
    EXPECT_LE(kept.load(), static_cast<int>(kCapacity) + 1);
    EXPECT_EQ(queue.droppedCount(), 12 - kept.load());
    EXPECT_EQ(static_cast<int>(sink.drawn().size()), kept.load());
    EXPECT_EQ(sink.withoutPixels(), 0);

    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
    global->setMultiThreaded(multi);
}

} // namespace
