// The preview's drawing thread: the thread saving tiles hands tiles over and
// goes on; when the drawing falls behind, it draws its tiles itself, so no
// tile of the preview is left out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "app/ImagePreview.h"
#include "app/PreviewTileQueue.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/zoom_tile.h"
#include "tests/app/app_test_support.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"

namespace {

using pyramidtest::MemoryStripLoader;
using pyramidtest::RecordingOutput;

// Records how often each tile was drawn, and on which thread.
class RecordingSink {
public:
    void draw(const PreviewTile& tile) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++drawn_[{tile.x, tile.y}];
        if (tile.source() == nullptr) ++withoutPixels_;
    }
    std::map<std::pair<int, int>, int> drawn() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return drawn_;
    }
    int withoutPixels() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return withoutPixels_;
    }

private:
    std::mutex mutex_;
    int withoutPixels_ = 0;
    std::map<std::pair<int, int>, int> drawn_;
};

// A whole multi-threaded run whose every base tile is handed to a queue whose
// drawing thread is held for the whole run: the queue fills, the saving
// threads draw the rest themselves, and once the drawing thread goes on every
// tile has been drawn exactly once.
TEST(PreviewTileQueue, WhenTheDrawingThreadIsHeldTheSavingThreadsDrawEveryTileBeyondTheQueue) {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int32_t loaders = global->getLoaderThreadCount(), encoders = global->getEncoderThreadCount();
    const bool multi = global->isMultiThreaded();
    global->setLoaderThreadCount(2);
    global->setEncoderThreadCount(2);
    global->setMultiThreaded(true);

    RecordingSink sink;
    constexpr size_t kCapacity = 4;
    PreviewTileQueue queue([&sink](const PreviewTile& tile) { sink.draw(tile); }, kCapacity);
    queue.hold(true);
    vq_ptr<RecordingOutput> output = RecordingOutput::make();
    std::atomic<int> offered{0};
    output->onSaveTile = [&](vq_zoom_tile_base* tile) {
        if (tile->getLevel() != 2) return;  // levels count from the 1 x 1 one: 2 is the base of 4 x 3 tiles
        PreviewTile captured;
        EXPECT_TRUE(captured.capture(tile, 1));
        ++offered;
        queue.offer(std::move(captured));
    };
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setQuality(50);
    driver->setMaxQuality(80);
    driver->setOutput(output.get());
    vq_ptr<MemoryStripLoader> loader = MemoryStripLoader::make(IntPair(1000, 600));
    EXPECT_TRUE(driver->kestrixStrips(loader.get(), "out", ".jpg"));
    EXPECT_EQ(output->finishCount, 1);

    EXPECT_EQ(offered.load(), 12);
    EXPECT_EQ(queue.queuedCount(), kCapacity);
    EXPECT_EQ(queue.drawnByCallerCount(), 12 - static_cast<int>(kCapacity));
    queue.hold(false);
    ASSERT_TRUE(queue.waitUntilDrawn(std::chrono::seconds(60)));
    const auto drawn = sink.drawn();
    EXPECT_EQ(drawn.size(), 12u);
    for (const auto& [cell, times] : drawn) EXPECT_EQ(times, 1) << cell.first << " " << cell.second;
    EXPECT_EQ(sink.withoutPixels(), 0);

    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
    global->setMultiThreaded(multi);
}

// The preview of a level of 24 x 18 tiles while its drawing thread is held:
// far more tiles arrive than its queue holds, and at the end every cell of the
// preview image shows its tile's colour, none is left white.
TEST(PreviewOutput, EveryCellIsDrawnWhenTheDrawingThreadFallsBehind) {
    constexpr int kTile = 64, kAcross = 24, kDown = 18;
    ImagePreview preview;
    preview.setOutputType(6);
    vq_ptr<vq_zoom_layer> base = apptest::previewLevel(kTile, kTile * kAcross, kTile * kDown);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->getTileCount(), IntPair(kAcross, kDown));
    preview.setBaseLayer(base.get());
    ASSERT_TRUE(preview.hasPreviewImage());

    // Each tile one colour of its own, none of them white.
    const auto colourOf = [](int x, int y) { return juce::Colour::fromRGB(10 * x, 12 * y, 200 - 8 * x); };
    preview.getPreviewQueue().hold(true);
    for (int y = 0; y < kDown; ++y)
        for (int x = 0; x < kAcross; ++x) {
            vq_ptr<vq_zoom_tile_base> tile;
            createZoomTile(&tile);
            tile->setKey(vq_tileKey(x, y, base->getLevel()));
            auto pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(pixels->create(vq_fmtRGB24, kTile, kTile, false));
            uint8_t* data = nullptr;
            int32_t step = 0;
            pixels->lockPixels(&data, &step);
            const juce::Colour c = colourOf(x, y);
            for (int row = 0; row < kTile; ++row)
                for (int col = 0; col < kTile; ++col) {
                    data[row * step + col * 3] = c.getRed();
                    data[row * step + col * 3 + 1] = c.getGreen();
                    data[row * step + col * 3 + 2] = c.getBlue();
                }
            pixels->unlockPixels();
            tile->setContainer(pixels.get());
            preview.saveTile(tile.get());
        }
    EXPECT_EQ(preview.getPreviewQueue().queuedCount(), PreviewTileQueue::kDefaultCapacity);
    preview.getPreviewQueue().hold(false);
    ASSERT_TRUE(preview.waitForPreview(std::chrono::seconds(60)));

    // Cells are 1536 / 256 = 6 times smaller than their tiles: 10 or 11 pixels.
    const juce::Image image = preview.getPreviewImage();
    int holes = 0;
    juce::String firstHole;
    for (int y = 0; y < kDown; ++y)
        for (int x = 0; x < kAcross; ++x) {
            const int px = (kTile * x + kTile / 2) * 256 / (kTile * kAcross);
            const int py = (kTile * y + kTile / 2) * 256 / (kTile * kAcross);
            const juce::Colour shown = image.getPixelAt(px, py), wanted = colourOf(x, y);
            const bool match = std::abs(shown.getRed() - wanted.getRed()) <= 2 &&
                               std::abs(shown.getGreen() - wanted.getGreen()) <= 2 &&
                               std::abs(shown.getBlue() - wanted.getBlue()) <= 2;
            if (!match && holes++ == 0)
                firstHole = "cell " + juce::String(x) + " " + juce::String(y) + " shows " + shown.toDisplayString(false);
        }
    EXPECT_EQ(holes, 0) << "first: " << firstHole;
}

} // namespace
