// The raw level with a decoder whose raw tiles carry text: a piece names its
// place in the 16-pixel grid, a merged tile lists its four members, so the
// tiles that reach the output show where every piece went.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/base/tile_decoder_base.h"
#include "engine/tilepath/raw_zoom_layer.h"
#include "tests/engine/base/null_slide_saver.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"

namespace {

using tilepathtest::RecordingOutput;

vq_ptr<vq_raw_tile> textTile(const std::string& text, IntPair size, int32_t compression = 7)
{
    vq_raw_tile* raw = nullptr;
    createRawTile(&raw);
    raw->allocate(static_cast<int32_t>(text.size()), size);
    std::memcpy(raw->getData(), text.data(), text.size());
    raw->setCompression(compression);
    return vq_ptr<vq_raw_tile>::adopt(raw);
}

std::string textOf(vq_raw_tile* raw)
{
    return std::string(reinterpret_cast<const char*>(raw->getData()), static_cast<size_t>(raw->getDataLength()));
}

class TextDecoder : public vq_tileDecoder_base {
public:
    static vq_ptr<TextDecoder> make()
    {
        return vq_ptr<TextDecoder>(new TextDecoder());
    }
    IntPair getTileDimensions(vq_stream*) override { return IntPair(0, 0); }
    bool getDecoderFlag() override { return false; }
    bool isMcuAligned(vq_raw_tile* tile) override { return textOf(tile).rfind("unaligned", 0) != 0; }
    bool splitIntoTiles(int x, int y, vq_rawTileMap& cells, vq_raw_tile* tile) override
    {
        const IntPair s = tile->getSize();
        const int across = s.first / 16, down = s.second / 16;
        for (int i = 0; i < down; ++i)
            for (int j = 0; j < across; ++j) {
                const IntPair p(x * across + j, y * down + i);
                // The pieces of an odd tile are odd too.
                cells.emplace(p, textTile((odd(tile) ? "odd p" : "p") + std::to_string(p.first) + "," +
                                              std::to_string(p.second),
                                          IntPair(16, 16)));
            }
        return true;
    }
    bool canSplitLeftRight(vq_raw_tile*) override { return true; }
    bool canSplitTopBottom(vq_raw_tile*) override { return true; }
    bool decodeTileYCbCr(const IntPair&, int, const uint8_t*, int32_t, imageContainer*, imageContainer*,
                         imageContainer*) override
    {
        return false;
    }
    bool decodeTile(const IntPair&, int, const uint8_t*, int32_t, imageContainer* dst) override
    {
        return dst->create(vq_fmtRGB24, 256, 256, true);
    }
    bool cropTile(vq_raw_tile* tile, vq_raw_tile** out, const IntPair& size) override
    {
        return handOut(textTile(textOf(tile), size), out);
    }
    bool splitTopBottom(vq_raw_tile*, vq_raw_tile**, vq_raw_tile**) override { return false; }
    bool splitLeftRight(vq_raw_tile*, vq_raw_tile**, vq_raw_tile**) override { return false; }
    bool rotateTile(vq_raw_tile*, int, vq_raw_tile**) override { return false; }
    // An odd tile is coded unlike the others: no group merges both kinds.
    static bool odd(vq_raw_tile* tile) { return textOf(tile).find("odd") != std::string::npos; }
    bool mergeTiles(vq_raw_tile* tl, vq_raw_tile* tr, vq_raw_tile* bl, vq_raw_tile* br, vq_raw_tile** out,
                    int32_t* = nullptr) override
    {
        for (vq_raw_tile* member : {tr, bl, br})
            if (member != nullptr && odd(member) != odd(tl))
                return false;
        const IntPair s = tl->getSize();
        const std::string text = "[" + textOf(tl) + "|" + textOf(tr) + "|" + textOf(bl) + "|" + textOf(br) + "]";
        merges.push_back(text);
        return handOut(textTile(text, IntPair(2 * s.first, 2 * s.second)), out);
    }

    std::vector<std::string> merges;

private:
    static bool handOut(const vq_ptr<vq_raw_tile>& tile, vq_raw_tile** out)
    {
        *out = tile.get();
        (*out)->addRef();
        return true;
    }
};

// The 16-pixel pieces of a merged tile, laid out in a square of n x n.
void layOut(const std::string& text, size_t& at, int x, int y, int n, std::vector<std::string>& grid, int width)
{
    if (text[at] != '[') {
        const size_t end = text.find_first_of("|]", at);
        grid[static_cast<size_t>(y * width + x)] = text.substr(at, end - at);
        at = end;
        return;
    }
    const int h = n / 2;
    const int dx[4] = {0, h, 0, h}, dy[4] = {0, 0, h, h};
    for (int i = 0; i < 4; ++i) {
        ++at; // '[' or '|'
        layOut(text, at, x + dx[i], y + dy[i], h, grid, width);
    }
    ++at; // ']'
}

// A slide saver that keeps the raw tiles it is given, by position and level,
// and refuses those at the positions it is told to.
class RawTileSaver : public NullSlideSaver {
public:
    static vq_ptr<RawTileSaver> make()
    {
        return vq_ptr<RawTileSaver>(new RawTileSaver());
    }
    bool addRawTile(int x, int y, int level, vq_raw_tile* tile) override
    {
        ++offered;
        if (refuse.count({x, y}) != 0)
            return false;
        const std::string text = textOf(tile);
        tiles[vq_tileKey(x, y, level)] = std::vector<uint8_t>(text.begin(), text.end());
        return true;
    }

    std::map<vq_tileKey, std::vector<uint8_t>> tiles;
    std::set<std::pair<int, int>> refuse;
    int offered = 0;
};

struct Chain {
    vq_ptr<TextDecoder> decoder = TextDecoder::make();
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    vq_ptr<vq_zoom_layer> pixels;
    vq_ptr<vq_raw_zoom_layer> raw;

    // The pixel level and the decoder of its pixels are attached after the
    // raw chain is built, as the driver does, or before, when the chain hands
    // them to every raw level it makes.
    Chain(IntPair image, IntPair sourceTile, bool pixelLevelFirst = false)
    {
        out->acceptRaw = true;
        createZoomLayer(&pixels);
        pixels->setMinTileSize(IntPair(256, 256));
        pixels->setMaxTileSize(IntPair(256, 256));
        pixels->setImageSize(image);
        createRawZoomLayer(&raw);
        raw->setTileDecoder(decoder.get());
        raw->setImageSize(image);
        raw->setSourceTileSize(sourceTile);
        raw->setTargetTileSize(IntPair(256, 256));
        if (pixelLevelFirst) {
            raw->setPixelLevel(pixels.get());
            raw->setPixelDecoder(decoder.get());
        }
        EXPECT_TRUE(raw->createPyramid());
        if (!pixelLevelFirst) {
            raw->setPixelLevel(pixels.get());
            raw->setPixelDecoder(decoder.get());
        }
        pixels->setTileSize(raw->getLastTileSize());
        EXPECT_TRUE(pixels->createPyramid(false));
        pixels->setTileDecoder(decoder.get());
        for (vq_zoom_layer* l = pixels.get(); l != nullptr; l = l->getNextLayer())
            l->setOutput(out.get());
    }
    ~Chain()
    {
        raw->releaseChain();
        pixels->releaseChain();
    }
};

TEST(RawLevel, BuildsTheChainThatMakesSquareTiles)
{
    const struct {
        IntPair tile;
        std::vector<IntPair> sizes;
    } cases[] = {
        {{256, 128}, {{256, 128}, {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}}},
        {{512, 256}, {{512, 256}, {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}}},
        {{256, 256}, {{256, 256}}},
        {{128, 128}, {{128, 128}, {256, 256}}},
        {{260, 130}, {{260, 130}, {130, 130}, {260, 260}}},
    };
    for (const auto& c : cases) {
        vq_ptr<vq_raw_zoom_layer> raw;
        createRawZoomLayer(&raw);
        raw->setImageSize(IntPair(1000, 600));
        raw->setSourceTileSize(c.tile);
        raw->setTargetTileSize(IntPair(256, 256));
        ASSERT_TRUE(raw->createPyramid());
        std::vector<IntPair> sizes;
        int32_t expectedLevel = 0;
        for (vq_raw_zoom_layer* l = raw.get(); l != nullptr; l = l->getNext()) {
            sizes.push_back(l->getSourceTileSize());
            EXPECT_EQ(l->getLevel(), expectedLevel++);
        }
        EXPECT_EQ(sizes, c.sizes) << c.tile.first << "x" << c.tile.second;
        EXPECT_EQ(raw->getLastTileSize(), c.sizes.back());
        // The grid of the last level: the image in tiles of its size.
        const IntPair last = c.sizes.back();
        EXPECT_EQ(raw->getLastTileCount(), IntPair((1000 + last.first - 1) / last.first, (600 + last.second - 1) / last.second))
            << c.tile.first << "x" << c.tile.second;
        raw->releaseChain();
    }
}

// Every source tile of a 600 x 400 image, in the order a driver reads them.
void feedImage(vq_raw_zoom_layer* raw, IntPair source)
{
    for (int y = 0; y * source.second < 400; ++y)
        for (int x = 0; x * source.first < 600; ++x)
            ASSERT_TRUE(raw->addRawTile(x, y, textTile("tile", source).get()));
}

// Over 600 x 400: 38 x 25 pieces inside the image and 3 x 2 tiles of 256 at
// the end, each holding the pieces of its place.
void checkReshapedTiles(const std::map<vq_tileKey, std::vector<uint8_t>>& passed, int32_t level)
{
    ASSERT_EQ(passed.size(), 6u);
    for (const auto& [key, bytes] : passed) {
        ASSERT_EQ(key.level, level);
        ASSERT_LT(key.x, 3);
        ASSERT_LT(key.y, 2);
        const std::string text(bytes.begin(), bytes.end());
        std::vector<std::string> grid(256);
        size_t at = 0;
        layOut(text, at, 0, 0, 16, grid, 16);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const int px = key.x * 16 + j, py = key.y * 16 + i;
                if (px < 38 && py < 25) {
                    EXPECT_EQ(grid[static_cast<size_t>(i * 16 + j)],
                              "p" + std::to_string(px) + "," + std::to_string(py))
                        << "tile " << key.x << "," << key.y << " piece " << j << "," << i;
                }
            }
    }
}

TEST(RawLevel, ReshapedTilesHoldThePiecesOfTheirPlace)
{
    // Tiles of 240 x 112 (15 x 7 pieces) form 3 x 4 source tiles; tiles of
    // 512 x 256 reach a whole tile of 256 past the image.
    for (const bool pixelLevelFirst : {false, true})
        for (const IntPair source : {IntPair(240, 112), IntPair(512, 256)}) {
            SCOPED_TRACE(std::to_string(source.first) + (pixelLevelFirst ? " pixel level first" : ""));
            Chain chain(IntPair(600, 400), source, pixelLevelFirst);
            feedImage(chain.raw.get(), source);
            chain.raw->flushQuads();
            chain.pixels->flushQuads();
            checkReshapedTiles(chain.out->rawTileBytes, chain.pixels->getLevel());
        }
}

TEST(RawLevel, WithoutPixelLevelTheRawSaverTakesTheReshapedTiles)
{
    for (const IntPair source : {IntPair(240, 112), IntPair(512, 256)}) {
        SCOPED_TRACE(source.first);
        vq_ptr<TextDecoder> decoder = TextDecoder::make();
        vq_ptr<RawTileSaver> saver = RawTileSaver::make();
        vq_ptr<vq_raw_zoom_layer> raw;
        createRawZoomLayer(&raw);
        raw->setTileDecoder(decoder.get());
        raw->setImageSize(IntPair(600, 400));
        raw->setSourceTileSize(source);
        raw->setTargetTileSize(IntPair(256, 256));
        // Set before the chain is built, the chain takes it on; set after,
        // it reaches every raw level.
        const bool before = source.first == 240;
        if (before)
            raw->setRawSaver(saver.get());
        ASSERT_TRUE(raw->createPyramid());
        if (!before)
            raw->setRawSaver(saver.get());
        feedImage(raw.get(), source);
        // The groups of the right column are complete only at the flush.
        EXPECT_EQ(saver->tiles.size(), 4u);
        raw->flushQuads();
        // The tiles carry the number of the last raw level: the pieces go
        // through 16, 32, 64, 128 and 256 pixels.
        checkReshapedTiles(saver->tiles, 5);
        raw->releaseChain();
    }
}

TEST(RawLevel, RawSaverRefusalsAndNoReceiver)
{
    // A single raw level of 256-pixel tiles over a 4 x 2 grid: two groups.
    const auto make = [](RawTileSaver* saver) {
        vq_ptr<vq_raw_zoom_layer> raw;
        createRawZoomLayer(&raw);
        raw->setImageSize(IntPair(1024, 512));
        raw->setSourceTileSize(IntPair(256, 256));
        raw->setTargetTileSize(IntPair(256, 256));
        EXPECT_TRUE(raw->createPyramid());
        EXPECT_EQ(raw->getNext(), nullptr);
        raw->setRawSaver(saver);
        return raw;
    };
    // Feeds the group whose left column is `x`; the result of the tile that
    // completes it.
    const auto feed = [](vq_raw_zoom_layer* raw, int x) {
        bool last = true;
        for (int i = 0; i < 4; ++i)
            last = raw->addRawTile(x + i % 2, i / 2, textTile("t" + std::to_string(x + i), IntPair(256, 256)).get());
        return last;
    };

    // Neither a pixel level nor a raw saver: a group has nowhere to go.
    EXPECT_FALSE(feed(make(nullptr).get(), 0));

    vq_ptr<RawTileSaver> saver = RawTileSaver::make();
    vq_ptr<vq_raw_zoom_layer> raw = make(saver.get());
    ASSERT_TRUE(feed(raw.get(), 0));
    std::map<vq_tileKey, std::vector<uint8_t>> expected;
    for (int i = 0; i < 4; ++i)
        expected[vq_tileKey(i % 2, i / 2, 0)] = {'t', static_cast<uint8_t>('0' + i)};
    EXPECT_EQ(saver->tiles, expected);

    // A refused member fails its group after every member was offered. The
    // group is gone: the next group lands at its own places and the flush
    // offers nothing again.
    saver = RawTileSaver::make();
    saver->refuse = {{1, 0}};
    raw = make(saver.get());
    EXPECT_FALSE(feed(raw.get(), 0));
    EXPECT_EQ(saver->offered, 4);
    EXPECT_EQ(saver->tiles.size(), 3u);
    saver->tiles.clear();
    EXPECT_TRUE(feed(raw.get(), 2));
    raw->flushQuads();
    EXPECT_EQ(saver->offered, 8);
    expected.clear();
    for (int i = 0; i < 4; ++i)
        expected[vq_tileKey(2 + i % 2, i / 2, 0)] = {'t', static_cast<uint8_t>('2' + i)};
    EXPECT_EQ(saver->tiles, expected);
}

TEST(RawLevel, EdgeGroupsRepeatTheirTopLeftTile)
{
    // A 3 x 2 grid of 16-pixel tiles: the group at column 2 has only its
    // top-left and bottom-left members.
    Chain chain(IntPair(48, 32), IntPair(16, 16));
    vq_raw_zoom_layer* raw = chain.raw.get();
    ASSERT_TRUE(raw->addRawTile(2, 0, textTile("A", IntPair(16, 16)).get()));
    ASSERT_TRUE(raw->addRawTile(2, 1, textTile("B", IntPair(16, 16)).get()));
    ASSERT_EQ(chain.decoder->merges.size(), 1u);
    EXPECT_EQ(chain.decoder->merges[0], "[A|A|B|A]");
    // Tiles past the grid are dropped, not grouped.
    EXPECT_TRUE(raw->addRawTile(3, 0, textTile("C", IntPair(16, 16)).get()));
    EXPECT_TRUE(raw->addRawTile(0, 2, textTile("D", IntPair(16, 16)).get()));
    raw->flushQuads();
    EXPECT_EQ(chain.decoder->merges.size(), 1u);
}

// A group that cannot be merged (its members coded unlike each other) is a
// part of the picture lost: the tile whose pieces complete it fails, in
// whichever smaller raw level the group lies, and so does a flush that meets
// a group it cannot output or whose tile of pixels is refused; a whole
// picture flushes.
TEST(RawLevel, AGroupThatCannotBeMergedFailsItsTileAndTheFlush)
{
    // Tiles of 32 x 16 over 64 x 64, each cut into two 16-pixel pieces: the
    // pieces of tiles (0, 0) and (0, 1) make one group, which the second
    // completes; those of (1, 0) and (1, 1) the group next to it, whose
    // merged tile waits in the next level for the top-left one that never
    // comes.
    Chain chain(IntPair(64, 64), IntPair(32, 16));
    vq_raw_zoom_layer* raw = chain.raw.get();
    EXPECT_TRUE(raw->addRawTile(0, 0, textTile("tile", IntPair(32, 16)).get()));
    EXPECT_FALSE(raw->addRawTile(0, 1, textTile("odd", IntPair(32, 16)).get()));
    EXPECT_TRUE(raw->addRawTile(1, 0, textTile("tile", IntPair(32, 16)).get()));
    EXPECT_TRUE(raw->addRawTile(1, 1, textTile("tile", IntPair(32, 16)).get()));
    // A group left without its top-left member cannot be output.
    EXPECT_FALSE(raw->flushQuads());

    Chain whole(IntPair(64, 32), IntPair(32, 16));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(whole.raw->addRawTile(i % 2, i / 2, textTile("tile", IntPair(32, 16)).get()));
    EXPECT_TRUE(whole.raw->flushQuads());

    // The tile of pixels that the groups left for the flush make, refused by
    // the output (which takes no raw tiles either), fails the flush.
    Chain refused(IntPair(64, 32), IntPair(32, 16));
    refused.out->acceptRaw = false;
    refused.out->refuseTiles = true;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(refused.raw->addRawTile(i % 2, i / 2, textTile("tile", IntPair(32, 16)).get()));
    EXPECT_FALSE(refused.raw->flushQuads());
}

TEST(RawLevel, RefusesWhatItCannotPass)
{
    // A last raw level hands JPEG tiles only: a JPEG 2000 group is refused.
    Chain j2k(IntPair(512, 512), IntPair(256, 256));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(j2k.raw->addRawTile(i % 2, i / 2, textTile("j", IntPair(256, 256), 33003).get()));
    EXPECT_FALSE(j2k.raw->addRawTile(1, 1, textTile("j", IntPair(256, 256), 33003).get()));
    EXPECT_TRUE(j2k.out->rawTileBytes.empty());

    // A splitting level refuses tiles not aligned to 16 x 16 blocks, and no tile.
    Chain split(IntPair(512, 256), IntPair(256, 128));
    EXPECT_FALSE(split.raw->addRawTile(0, 0, textTile("unaligned", IntPair(256, 128)).get()));
    EXPECT_FALSE(split.raw->addRawTile(0, 0, nullptr));
    EXPECT_TRUE(split.raw->addRawTile(0, 0, textTile("tile", IntPair(256, 128)).get()));
}

} // namespace
