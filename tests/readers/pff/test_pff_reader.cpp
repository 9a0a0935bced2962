// The PFF reader: files written by the PFF saver read back tile for tile,
// pixel for pixel against djpeg's decoding of the same tiles as the
// independent reader (check_pff.py) joins them; damaged files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/raw_tile.h"
#include "engine/base/tile_decoder_base.h"
#include "jpeg/jpeg_stream_parser.h"
#include "readers/pff/pff_tile_loader.h"
#include "tests/outputs/pff/pff_fixture.h"

namespace {

using namespace pfftest;

// Writes the pyramid through the PFF saver and returns the path. A failed add or finish is
// reported with EXPECT only, so the path comes back even then. The file is closed before the path
// is handed on, because the callers read it back at once.
std::string writeFile(const std::string& dir, const std::string& name, const Pyramid& p, int colourSpace,
                      int subsampling) {
    SaverFile f(dir, name);
    p.declare(*f.saver, {90}, colourSpace, subsampling);
    for (const Tile& t : p.tiles) EXPECT_TRUE(p.add(*f.saver, t));
    EXPECT_TRUE(f.saver->finish()) << f.saver->getFailure();
    f.close();
    return f.path;
}

// Null stands for both kinds of refusal, a stream that cannot be opened and a file the loader
// rejects, so the damage test can simply compare with nullptr. The cast gives the tests the
// concrete class, whose levels they inspect, and holds only as long as createPFFTileLoader makes
// that class.
vq_ptr<PFFTileLoader> open(const std::string& path) {
    vq_ptr<vq_stream> s;
    if (openReadStream(path.c_str(), s.put()) != 0) return nullptr;
    vq_ptr<vq_tileloader_base> loader;
    if (!createPFFTileLoader(s.get(), loader.put())) return nullptr;
    return vq_ptr<PFFTileLoader>(static_cast<PFFTileLoader*>(loader.get()));
}

// A binary PPM written by djpeg: width, height and RGB bytes.
struct Ppm {
    int w = 0, h = 0;
    std::string pixels;
};

// The header is parsed as text and the pixels are the raw remainder of the same bytes. The size
// check ties the two together: a 232 x 32 tile must leave 232 x 32 x 3 = 22272 bytes.
Ppm readPpm(const std::string& path) {
    const std::string bytes = vqtest::readFile(path);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Ppm p;
    in >> magic >> p.w >> p.h >> maxval;
    // Exactly one whitespace byte ends the header. Skipping whitespace in general would also eat
    // leading pixel bytes that happen to be 10 or 32.
    in.get();
    p.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.w) * p.h * 3);
    return p;
}

// Every tile loads and equals, pixel for pixel, djpeg's decoding of the
// tile as the independent reader joins it with its chunk.
void expectTilesEqualDjpeg(PFFTileLoader& loader, const std::string& file, const Pyramid& p,
                           const std::string& options) {
    const std::string dump = vqtest::scratchDir("pff_reader_dump");
    // This call produces the PPM files that the loop reads, so it has to come first.
    check(file, "--dump '" + dump + "' " + options);
    // The pyramid numbers its levels from the smallest, the loader from the full size, so levels
    // are turned round with n - level. With three levels n is 2, and pyramid level 2 is loader
    // level 0.
    const int n = static_cast<int>(p.sizes.size()) - 1;
    for (const Tile& t : p.tiles) {
        SCOPED_TRACE("tile " + std::to_string(t.index));
        auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(loader.loadTile(t.x, t.y, n - t.level, 0, c.get(), vq_fmtRGB24));
        const Ppm ppm = readPpm(dump + "/tile_" + std::to_string(t.index) + ".ppm");
        ASSERT_EQ(c->getWidth(), ppm.w);
        ASSERT_EQ(c->getHeight(), ppm.h);
        const uint8_t* data = nullptr;
        int32_t step = 0;
        c->lockPixelsConst(&data, &step);
        // Rows are compared one at a time because step may be larger than the width x 3 bytes of
        // pixels. Counting them gives one failure per tile that tells how many rows differ.
        int differing = 0;
        for (int y = 0; y < ppm.h; ++y)
            differing += std::memcmp(data + y * step, ppm.pixels.data() + size_t(y) * ppm.w * 3, size_t(ppm.w) * 3) != 0;
        c->unlockPixels();
        EXPECT_EQ(differing, 0);
    }
}

// The grids round up: 1000 x 800 in tiles of 256 needs 4 x 4, 500 x 400 needs 2 x 2 and 250 x 200
// fits in one tile, which makes 16 + 4 + 1 = 21 tiles.
TEST(PffReader, RoundTripOfThreeLevels) {
    const std::string dir = vqtest::scratchDir("pff_reader_rt");
    const Pyramid p(1000, 800, 256);
    const std::string file = writeFile(dir, "rt.pff", p, 3, 4);
    auto loader = open(file);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getTileCount(0), 21);
    EXPECT_EQ(loader->getTileSize(0), IntPair(256, 256));
    EXPECT_EQ(loader->getLevelSizes(0), (std::vector<IntPair>{{1000, 800}, {500, 400}, {250, 200}}));
    EXPECT_EQ(loader->getLevelTileCounts(0, 0), IntPair(4, 4));
    EXPECT_EQ(loader->getLevelTileCounts(1, 0), IntPair(2, 2));
    EXPECT_EQ(loader->getLevelTileCounts(2, 0), IntPair(1, 1));
    // A level past the last one answers an empty grid.
    EXPECT_EQ(loader->getLevelTileCounts(3, 0), IntPair(0, 0));
    EXPECT_EQ(loader->getPixelFormat(0, 0), 3);
    EXPECT_EQ(loader->getSubsampling(0), 4);
    EXPECT_TRUE(loader->isRawYCbCr(0));
    expectTilesEqualDjpeg(*loader, file, p, "--pattern");

    // The last column's raw tile: a complete stream of the edge width, at
    // the nominal tile size.
    vq_ptr<vq_raw_tile> raw;
    ASSERT_TRUE(loader->loadRawTile(3, 0, 0, 0, raw.put()));
    EXPECT_EQ(raw->getSize(), IntPair(256, 256));
    JpegStreamParser parser;
    parser.readFrameHeader(raw->getData(), static_cast<uint32_t>(raw->getDataLength()));
    // The decoder takes the dimensions from the JPEG stream, so it answers 232 x 256 where the raw
    // tile itself reports the nominal 256 x 256.
    vq_ptr<vq_tileDecoder_base> decoder;
    ASSERT_TRUE(loader->createTileDecoder(decoder.put(), 0));
    vq_stream* s = nullptr;
    ASSERT_EQ(openMemoryStream(raw->getData(), static_cast<uint64_t>(raw->getDataLength()), &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_EQ(decoder->getTileDimensions(stream.get()), IntPair(232, 256));

    // The decoder knows the file's grid: a full tile decoded at a place of
    // the last column or row comes out at the edge sizes worked by hand
    // (1000 - 3 x 256 = 232 across, 800 - 3 x 256 = 32 down; 500 - 256 = 244
    // and 400 - 256 = 144 on level 1), anywhere else at 256 x 256.
    vq_ptr<vq_raw_tile> full;
    ASSERT_TRUE(loader->loadRawTile(0, 0, 0, 0, full.put()));
    struct Place {
        int x, y, level, width, height;
    };
    // The same full tile serves every place, so a smaller result can only come from the position
    // and level passed in. Position (1, 1) appears twice for that reason: it is an inner tile on
    // level 0 and the last corner on level 1.
    for (const Place& at : {Place{1, 1, 0, 256, 256}, Place{3, 1, 0, 232, 256}, Place{2, 3, 0, 256, 32},
                            Place{3, 3, 0, 232, 32}, Place{1, 1, 1, 244, 144}}) {
        auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(decoder->decodeTile(IntPair(at.x, at.y), at.level, full->getData(), full->getDataLength(), c.get()));
        EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), IntPair(at.width, at.height))
            << at.x << "," << at.y << " on level " << at.level;
    }

    auto y = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    // Tile (3, 3) is cut in both directions, so the luma plane must have both edge sizes at once.
    ASSERT_TRUE(loader->loadTileYCbCr(3, 3, 0, 0, y.get(), cb.get(), cr.get()));
    EXPECT_EQ(y->getWidth(), 232);
    EXPECT_EQ(y->getHeight(), 32);

    // No label, no second image, nothing outside the grid.
    EXPECT_FALSE(loader->loadRawTile(0, 0, -2, 0, raw.put()));
    EXPECT_FALSE(loader->loadRawTile(0, 0, 0, 1, raw.put()));
    // Columns on level 0 run from 0 to 3, so 4 is the first one outside.
    EXPECT_FALSE(loader->loadRawTile(4, 0, 0, 0, raw.put()));
    EXPECT_FALSE(loader->isValidTile(0, 0, 0, 1));
    EXPECT_FALSE(loader->isValidTile(-1, 0, 0, 0));
    // Level 1 is a 2 x 2 grid: row 2 lies just below it, and (1, 1) is its last valid tile.
    EXPECT_FALSE(loader->isValidTile(0, 2, 1, 0));
    EXPECT_TRUE(loader->isValidTile(1, 1, 1, 0));
}

// An image smaller than one tile: the only tile is the last column and the last row together, so
// the edge size is the whole 200 x 150 image and not 256 x 256.
TEST(PffReader, SingleLevelRgbFile) {
    const std::string dir = vqtest::scratchDir("pff_reader_single");
    const Pyramid p(200, 150, 256);
    const std::string file = writeFile(dir, "one.pff", p, 4, 1);
    auto loader = open(file);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getTileCount(0), 1);
    EXPECT_EQ(loader->getLevelSizes(0), (std::vector<IntPair>{{200, 150}}));
    ASSERT_EQ(loader->levels.size(), 1u);
    EXPECT_EQ(loader->levels[0].grid, IntPair(1, 1));
    EXPECT_EQ(loader->levels[0].edge, IntPair(200, 150));
    EXPECT_EQ(loader->getPixelFormat(0, 0), 4);
    EXPECT_FALSE(loader->isRawYCbCr(0));
    expectTilesEqualDjpeg(*loader, file, p, "--pattern --subsampling 1");
}

// Overwrites four bytes in place, most significant first, so the shifts run 24, 16, 8, 0. The
// string does not grow; all four bytes must already exist.
void put32(std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
}
// The cast to uint8_t matters where char is signed: a byte such as 0xF0 would otherwise be
// sign-extended and set all the higher bits.
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<uint8_t>(b[at + k]);
    return v;
}
// The high half goes first, which keeps all eight bytes in big-endian order.
void put64(std::string& b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v >> 32));
    put32(b, at + 4, static_cast<uint32_t>(v));
}
uint64_t get64(const std::string& b, size_t at) { return (uint64_t{get32(b, at)} << 32) | get32(b, at + 4); }

TEST(PffReader, DamagedFilesAreRefusedAndHolesSkipped) {
    const std::string dir = vqtest::scratchDir("pff_reader_damage");
    const Pyramid p(600, 500, 128);
    const std::string good = vqtest::readFile(writeFile(dir, "good.pff", p, 3, 4));
    // The chunk block starts at 1060 and its length is stored at 116, so the tile table begins
    // right behind it. Entry i, eight bytes long, is the file position where tile i ends. A tile
    // starts where the one before it ends, and tile 0 starts right behind the table.
    const size_t table = 1060 + get32(good, 116);
    const size_t n = p.tiles.size();
    ASSERT_EQ(get32(good, 124), n);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Each case spoils one thing in a good file. The positions are fixed for header fields and
    // counted from table for tile ends, which is why some lambdas capture. The short tile, for
    // example, gets an end two bytes after the end of tile 0, too little for the four-byte chunk
    // number that closes a tile.
    const Case cases[] = {
        {"version 105", [](std::string& b) { put32(b, 8, 105); }},
        {"record length 21", [](std::string& b) { put32(b, 1040, 21); }},
        {"tile size 0", [](std::string& b) { put32(b, 108, 0); }},
        {"huge tile size", [](std::string& b) { put32(b, 108, 0xFFFFFFFF); }},
        {"tile count of the record", [](std::string& b) { put32(b, 1048, 0xFFFFFFFF); }},
        {"huge image", [](std::string& b) { put32(b, 1052, 0x7FFFFFFF), put32(b, 1056, 0x7FFFFFFF); }},
        {"huge pair count", [](std::string& b) { put32(b, 120, 0x7FFFFFFF); }},
        {"no pair", [](std::string& b) { put32(b, 120, 0); }},
        {"huge chunk block", [](std::string& b) { put32(b, 116, 0xFFFFFFF0); }},
        {"huge chunk count", [](std::string& b) { put32(b, 1060, 0x40000000); }},
        {"huge chunk length", [](std::string& b) { put32(b, 1064, 0xFFFFFFF0); }},
        {"tile shorter than 4 bytes", [&](std::string& b) { put64(b, table + 8, get64(b, table) + 2); }},
        {"end past the file", [&](std::string& b) { put64(b, table + 8 * (n - 1), b.size() + 1); }},
        {"decreasing ends",
         [&](std::string& b) {
             // Swapping the ends of tiles 2 and 3 keeps both values inside the file but makes tile
             // 3 end before it starts.
             const uint64_t second = get64(b, table + 16);
             put64(b, table + 16, get64(b, table + 24));
             put64(b, table + 24, second);
         }},
        {"cut inside the table", [&](std::string& b) { b.resize(table + 8 * n / 2); }},
        {"cut inside the header", [](std::string& b) { b.resize(500); }},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh copy, so damages do not add up.
        std::string bytes = good;
        c.damage(bytes);
        const std::string path = dir + "/bad.pff";
        ASSERT_TRUE(vqtest::writeFile(path, bytes));
        EXPECT_EQ(open(path), nullptr) << c.what;
    }

    // A tile never written: it and the tile after it (whose start is not
    // known) are refused, raw or decoded; every other tile reads, its raw
    // bytes the header chunk it names followed by its stored bytes, taken
    // here from the file's own tables.
    std::string bytes = good;
    put64(bytes, table + 8 * 5, 0);
    const std::string path = dir + "/hole.pff";
    ASSERT_TRUE(vqtest::writeFile(path, bytes));
    auto loader = open(path);
    ASSERT_NE(loader, nullptr);
    std::vector<std::string> chunks;
    // The chunk count is at 1060 and the first entry at 1064. Each entry is a four-byte length and
    // then its bytes. The step runs after the push, so chunks.back() is the entry just read and
    // the position moves by 4 plus its length.
    for (size_t at = 1064; chunks.size() < get32(good, 1060); at += 4 + chunks.back().size())
        chunks.push_back(good.substr(at + 4, get32(good, at)));
    const int levels = static_cast<int>(p.sizes.size());
    for (const Tile& t : p.tiles) {
        SCOPED_TRACE("tile " + std::to_string(t.index));
        const bool written = t.index != 5 && t.index != 6;
        auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        EXPECT_EQ(loader->loadTile(t.x, t.y, levels - 1 - t.level, 0, c.get(), vq_fmtRGB24), written);
        vq_ptr<vq_raw_tile> raw;
        ASSERT_EQ(loader->loadRawTile(t.x, t.y, levels - 1 - t.level, 0, raw.put()), written);
        if (!written) continue;
        // The positions come from the undamaged bytes, since entry 5 is zero in the file being
        // read.
        const size_t start = t.index == 0 ? table + 8 * n : get64(good, table + 8 * (t.index - 1));
        const std::string stored = good.substr(start, get64(good, table + 8 * t.index) - start);
        // The last four stored bytes are the number of the header chunk. They stay part of the
        // expected raw tile, because the stored bytes are passed on whole.
        const std::string want = chunks.at(get32(stored, stored.size() - 4)) + stored;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getData()), size_t(raw->getDataLength())), want);
    }
}

} // namespace
