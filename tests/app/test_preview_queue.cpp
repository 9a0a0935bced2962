// The preview's drawing thread: the thread saving tiles hands tiles over and
// goes on; when the drawing falls behind, it draws its tiles itself, so no
// tile of the preview is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

// A tile of the level at (x, y) whose w x h pixels all have one colour.
vq_ptr<vq_zoom_tile_base> solidTile(int x, int y, int level, int w, int h, juce::Colour c) {
    vq_ptr<vq_zoom_tile_base> tile;
    createZoomTile(&tile);
    auto pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (tile == nullptr || pixels == nullptr || !pixels->create(vq_fmtRGB24, w, h, false)) return nullptr;
    tile->setKey(vq_tileKey(x, y, level));
    uint8_t* data = nullptr;
    int32_t step = 0;
    pixels->lockPixels(&data, &step);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            data[row * step + col * 3] = c.getRed();
            data[row * step + col * 3 + 1] = c.getGreen();
            data[row * step + col * 3 + 2] = c.getBlue();
        }
    pixels->unlockPixels();
    tile->setContainer(pixels.get());
    return tile;
}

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
            vq_ptr<vq_zoom_tile_base> tile = solidTile(x, y, base->getLevel(), kTile, kTile, colourOf(x, y));
            ASSERT_NE(tile, nullptr);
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

// The whole preview of a level chain: the level drawn is the first of at most
// 512 tiles, the image is the level at scale min(1, 256 / longer side) with a
// 2-pixel margin, and each tile fills exactly its cell, the truncated scaled
// tile edges, while tiles of other levels or outside the grid draw nothing.
// Every pixel of the image is checked against cells worked out by hand (a
// Python model of the edge rule for the uneven scales).
TEST(PreviewOutput, EveryPixelShowsTheTileWhoseCellHoldsIt) {
    struct Case {
        int tile, width, height;             // the base level
        int levelWidth, levelHeight;         // the level shown
        int imageWidth, imageHeight;         // the preview image
        std::vector<int> columns, rows;      // cell edges in the image
    };
    const auto every8 = [](int n) {
        std::vector<int> edges;
        for (int i = 0; i <= n; ++i) edges.push_back(8 * i);
        return edges;
    };
    const Case cases[] = {
        // 40 x 30 tiles: the next level, 20 x 15 = 300 tiles, at scale 0.2.
        {64, 2560, 1920, 1280, 960, 258, 194,
         {0, 12, 25, 38, 51, 64, 76, 89, 102, 115, 128, 140, 153, 166, 179, 192, 204, 217, 230, 243, 256},
         {0, 12, 25, 38, 51, 64, 76, 89, 102, 115, 128, 140, 153, 166, 179, 192}},
        // Exactly 512 tiles (32 x 16): the base itself, at scale 1/8.
        {64, 2048, 1024, 2048, 1024, 258, 130, every8(32), every8(16)},
        // 27 x 19 = 513 tiles: the next level, 14 x 10 tiles of 864 x 608, at 256 / 864.
        {64, 1728, 1216, 864, 608, 258, 182, {0, 18, 37, 56, 75, 94, 113, 132, 151, 170, 189, 208, 227, 246, 256},
         {0, 18, 37, 56, 75, 94, 113, 132, 151, 170, 180}},
        // Smaller than the square: scale 1, cropped edge tiles copied as they are.
        {64, 100, 80, 100, 80, 102, 82, {0, 64, 100}, {0, 64, 80}},
        // Taller than wide: the height sets the scale, 0.256.
        {128, 600, 1000, 600, 1000, 155, 258, {0, 32, 65, 98, 131, 153},
         {0, 32, 65, 98, 131, 163, 196, 229, 256}},
    };
    const auto colourOf = [](int x, int y) { return juce::Colour::fromRGB(20 + 7 * x, 20 + 13 * y, 240 - 7 * x); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " in tiles of " << c.tile);
        const int across = static_cast<int>(c.columns.size()) - 1, down = static_cast<int>(c.rows.size()) - 1;
        ImagePreview preview;
        preview.setOutputType(6);
        vq_ptr<vq_zoom_layer> base = apptest::previewLevel(c.tile, c.width, c.height);
        ASSERT_NE(base, nullptr);
        vq_zoom_layer* shown = base.get();
        while (shown != nullptr && shown->getImageSize() != IntPair(c.levelWidth, c.levelHeight))
            shown = shown->getNextLayer();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->getTileCount(), IntPair(across, down));
        ASSERT_NE(shown->getNextLayer(), nullptr);
        preview.setBaseLayer(base.get());
        // A verify run keeps the levels down to the one shown and lets the rest go.
        EXPECT_EQ(shown->getNextLayer(), nullptr);
        if (shown != base.get()) {
            EXPECT_EQ(base->getNextLayer(), shown);
        }
        const juce::Image blank = preview.getPreviewImage();
        ASSERT_EQ(blank.getWidth(), c.imageWidth);
        ASSERT_EQ(blank.getHeight(), c.imageHeight);

        // Tiles that must not be drawn: of another level, and just outside the grid.
        const juce::Colour black = juce::Colours::black;
        std::vector<vq_ptr<vq_zoom_tile_base>> stray;
        if (shown != base.get()) stray.push_back(solidTile(0, 0, base->getLevel(), c.tile, c.tile, black));
        for (const auto& [x, y] : {std::pair{across, 0}, std::pair{0, down}, std::pair{-1, 0}, std::pair{0, -1}})
            stray.push_back(solidTile(x, y, shown->getLevel(), c.tile, c.tile, black));
        for (auto& tile : stray) {
            ASSERT_NE(tile, nullptr);
            preview.saveTile(tile.get());
        }
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x) {
                const int w = std::min(c.tile, c.levelWidth - x * c.tile);
                const int h = std::min(c.tile, c.levelHeight - y * c.tile);
                vq_ptr<vq_zoom_tile_base> tile = solidTile(x, y, shown->getLevel(), w, h, colourOf(x, y));
                ASSERT_NE(tile, nullptr);
                preview.saveTile(tile.get());
            }
        ASSERT_TRUE(preview.waitForPreview(std::chrono::seconds(60)));

        const juce::Image image = preview.getPreviewImage();
        int wrong = 0;
        juce::String first;
        for (int py = 0; py < image.getHeight(); ++py)
            for (int px = 0; px < image.getWidth(); ++px) {
                juce::Colour wanted = juce::Colours::white;
                const auto column = std::upper_bound(c.columns.begin(), c.columns.end(), px) - c.columns.begin() - 1;
                const auto row = std::upper_bound(c.rows.begin(), c.rows.end(), py) - c.rows.begin() - 1;
                if (column < across && row < down) wanted = colourOf(static_cast<int>(column), static_cast<int>(row));
                const juce::Colour got = image.getPixelAt(px, py);
                if (std::abs(got.getRed() - wanted.getRed()) > 1 || std::abs(got.getGreen() - wanted.getGreen()) > 1 ||
                    std::abs(got.getBlue() - wanted.getBlue()) > 1) {
                    if (wrong++ == 0)
                        first = juce::String(px) + " " + juce::String(py) + " shows " + got.toDisplayString(false) +
                                ", not " + wanted.toDisplayString(false);
                }
            }
        EXPECT_EQ(wrong, 0) << "first: " << first;
    }
}

} // namespace
