// Level chains whose quads are halved on halving threads give the output
// the same tiles as chains that halve on the feeding thread, on the kinds no
// driver road reaches (the rotating level, the Gaussian option), and a
// halving that fails on a thread fails the tile that completed its quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "engine/pyramid/halving_pool.h"
#include "engine/pyramid/zoom_layer_rotate.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"

namespace {

using pyramidtest::makeRgbTile;
using pyramidtest::makeYCbCrTile;
using pyramidtest::RecordingOutput;
using pyramidtest::SavedTile;

struct ChainCase {
    const char* name;
    bool rotate;
    int32_t subsampling; // 0: RGB tiles
    int32_t option;
};

// A picture that differs from tile to tile, so a half made of the wrong
// members shows.
uint8_t picture(int x, int y, int c)
{
    return static_cast<uint8_t>((x * 7 + y * 3 + c * 50 + ((x / 5) ^ (y / 3)) * 11) & 0xFF);
}

// A chain over an image of `image` pixels in tiles of T, writing to `out`,
// with a pool of `halvingThreads` (none for 0).
struct Chain {
    Chain(bool rotate, IntPair image, int32_t T, int32_t option, RecordingOutput* out, int32_t halvingThreads)
    {
        if (rotate) {
            vq_ptr<vq_zoom_layer_rotate> r;
            createZoomLayerRotate(&r);
            top = r;
        } else {
            createZoomLayer(&top);
        }
        top->setMinTileSize(IntPair(T, T));
        top->setMaxTileSize(IntPair(T, T));
        top->setTileSize(IntPair(T, T));
        top->setImageSize(image);
        top->setOutput(out);
        top->setResampling(option);
        built = top->createPyramid(false);
        top->setResampling(option);
        for (vq_zoom_layer* l = top.get(); l != nullptr; l = l->getNextLayer())
            l->setOutput(out);
        if (halvingThreads > 0) {
            pool = vq_ptr<vq_halvingPool>::adopt(vq_halvingPool::create(halvingThreads));
            top->setHalvingPool(pool.get(), true);
        }
    }
    ~Chain()
    {
        if (pool != nullptr) {
            pool->stop();
            top->setHalvingPool(nullptr, false);
        }
        top->releaseChain();
    }

    vq_ptr<vq_zoom_layer> top;
    vq_ptr<vq_halvingPool> pool;
    bool built = false;
};

// Feeds a chain its tiles in raster order, flushes it and returns what the
// output was given.
std::map<vq_tileKey, SavedTile> runChain(const ChainCase& c, IntPair image, int32_t T, int32_t halvingThreads)
{
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->keepPixels = true;
    {
        Chain chain(c.rotate, image, T, c.option, out.get(), halvingThreads);
        EXPECT_TRUE(chain.built);
        vq_zoom_layer* top = chain.top.get();
        const IntPair grid = top->getTileCount();
        for (int32_t y = 0; y < grid.second; ++y)
            for (int32_t x = 0; x < grid.first; ++x) {
                auto fn = [&](int px, int py, int ch) { return picture(px + x * T, py + y * T, ch); };
                vq_ptr<vq_zoom_tile_base> tile = c.subsampling == 0
                                                     ? makeRgbTile(x, y, top->getLevel(), T, T, fn)
                                                     : makeYCbCrTile(x, y, top->getLevel(), T, T, c.subsampling, fn);
                EXPECT_TRUE(top->addTile(tile.get(), nullptr)) << x << "," << y;
            }
        top->flushQuads();
    }
    return out->tiles;
}

TEST(HalvingPool, ChainsGiveTheSameTilesOnEitherSchedule)
{
    // Odd image sizes: edge tiles are cropped, edge quads are partial, the
    // rotating level cuts its tiles into bands.
    const ChainCase cases[] = {
        {"RGB, cubic", false, 0, 2},
        {"YCbCr 4:2:0, 4 x 4 filter and sharpening", false, 4, 7},
        {"YCbCr 4:2:2, Gaussian pyramid", false, 2, 8},
        {"rotating level, RGB, Lanczos", true, 0, 3},
        {"RGB, linear", false, 0, 1},
        {"YCbCr 4:2:2, linear", false, 2, 1},
    };
    const IntPair image(700, 460);
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto serial = runChain(c, image, 64, 0);
        const auto parallel = runChain(c, image, 64, 3);
        // Linear halving is the 2 x 2 mean: both schedules' pyramids are
        // checked whole against the picture. A YCbCr tile's chroma planes
        // take the picture at their own sample positions from the tile's
        // luma origin: chroma column X of a 4:2:2 tile column lies at
        // X + 32 (X / 32).
        if (c.option == 1)
            for (const auto* tiles : {&serial, &parallel})
                expectLinearPyramid(*tiles, image, 4, 64, [&](int x, int y, int ch) {
                    if (ch == 0 || c.subsampling == 0)
                        return picture(x, y, ch);
                    const int X = x / 2;
                    return picture(X + 32 * (X / 32), y, ch);
                }, c.subsampling == 0 ? 0 : 2, c.subsampling == 0 ? 0 : 1);
        // Every level down to the single tile.
        ASSERT_GT(serial.size(), 11u * 8u);
        ASSERT_EQ(serial.size(), parallel.size());
        for (auto a = serial.begin(), b = parallel.begin(); a != serial.end(); ++a, ++b) {
            ASSERT_TRUE(a->first == b->first);
            const vq_tileKey k = a->first;
            SCOPED_TRACE(std::to_string(k.level) + "-" + std::to_string(k.x) + "-" + std::to_string(k.y));
            EXPECT_EQ(a->second.count, 1);
            EXPECT_EQ(b->second.count, 1);
            EXPECT_TRUE(a->second.size == b->second.size);
            EXPECT_TRUE(a->second.fullSize == b->second.fullSize);
            EXPECT_FALSE(a->second.pixels.empty());
            EXPECT_TRUE(a->second.pixels == b->second.pixels);
        }
    }
}

// Pauses a halving thread for up to 2 ms at random, so that the threads
// fall behind the feeding thread.
void pauseHalving()
{
    thread_local std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
}

// The halves come back 24 quads behind: after every tile, however far the
// halving threads lag, no more than 24 quads (of four tiles each) are out,
// and a level of 64 quads has that many out at some point.
TEST(HalvingPool, AtMost24QuadsAreOutAfterEveryTile)
{
    const int32_t T = 32;
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    setHalvingTestPause(pauseHalving);
    size_t most = 0;
    {
        Chain chain(false, IntPair(16 * T, 16 * T), T, 2, out.get(), 3);
        ASSERT_TRUE(chain.built);
        vq_zoom_layer* top = chain.top.get();
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                EXPECT_TRUE(top->addTile(makeRgbTile(x, y, top->getLevel(), T, T).get(), nullptr));
                most = std::max(most, chain.pool->inFlight());
            }
        top->flushQuads();
    }
    setHalvingTestPause(nullptr);
    EXPECT_EQ(most, 24u);
    // Every tile of the four levels reached the output.
    EXPECT_EQ(out->tiles.size(), 256u + 64u + 16u + 4u + 1u);
}

// An RGB tile whose pixels cannot be copied out: padding and saving work,
// merging its quad fails.
class UncopyableTile : public vq_zoom_tile {
public:
    static vq_ptr<vq_zoom_tile_base> make(const vq_zoom_tile_base* like)
    {
        vq_ptr<vq_zoom_tile_base> t(new UncopyableTile());
        t->setKey(like->getKey());
        vq_ptr<imageContainer> c;
        const_cast<vq_zoom_tile_base*>(like)->getContainer(c, vq_fmtRGB24);
        t->setContainer(c.get());
        return t;
    }
    bool copyDataTo(uint8_t*, int32_t, int32_t) override { return false; }
};

TEST(HalvingPool, AFailedHalvingFailsTheTileThatCompletedTheQuad)
{
    // Tile (1, 1) completes the quad at (0, 0) in raster order. On the
    // feeding thread its addTile fails; on halving threads a later addTile,
    // or the flush, finds the failure and names (1, 1).
    const int32_t T = 32;
    for (int32_t threads : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " halving threads");
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        Chain chain(false, IntPair(4 * T, 4 * T), T, 2, out.get(), threads);
        ASSERT_TRUE(chain.built);
        vq_zoom_layer* top = chain.top.get();
        std::vector<vq_tileKey> refused;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                vq_ptr<vq_zoom_tile_base> tile = makeRgbTile(x, y, top->getLevel(), T, T);
                if (x == 1 && y == 1)
                    tile = UncopyableTile::make(tile.get());
                if (!top->addTile(tile.get(), nullptr))
                    refused.push_back(tile->getKey());
            }
        top->flushQuads();
        vq_tileKey failedAt(-1, -1, -1);
        const bool failed = top->takeHalvingFailure(&failedAt);
        if (threads == 0) {
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_TRUE(refused[0] == vq_tileKey(1, 1, top->getLevel()));
            EXPECT_FALSE(failed);
        } else {
            // Every addTile after the failure was found is refused.
            EXPECT_TRUE(failed);
            EXPECT_TRUE(failedAt == vq_tileKey(1, 1, top->getLevel()));
            EXPECT_FALSE(top->takeHalvingFailure(&failedAt)) << "a failure is taken once";
        }
        // The quad's members were saved before it was halved; its half is
        // missing from the level below.
        EXPECT_EQ(out->tiles.count(vq_tileKey(1, 1, top->getLevel())), 1u);
        EXPECT_EQ(out->tiles.count(vq_tileKey(0, 0, top->getLevel() - 1)), 0u);
        EXPECT_EQ(out->tiles.count(vq_tileKey(1, 0, top->getLevel() - 1)), 1u);
    }
}

} // namespace
