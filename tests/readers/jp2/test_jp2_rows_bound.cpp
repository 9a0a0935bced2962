// JP2 files read through the strip and tile loaders under an allocation
// ceiling: this executable runs with the sanitizer's largest single
// allocation capped at 1 MB, below one component of a tile held as 32-bit
// samples (600 x 500 x 4 bytes at the least), so a loader that decodes a
// tile whole (or holds a whole band of coefficients or pixels) aborts the
// test. The strips still equal opj_decompress's decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/run_cancel.h"
#include "engine/base/stream.h"
#include "j2k/handmade_codestream.h"
#include "readers/jp2/jp2_fixtures.h"
#include "support/test_env.h"

#define BOUND_MB "1"

// Largest single allocation; a larger request aborts the test.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" BOUND_MB ":allocator_may_return_null=0";
}

using namespace jp2test;

namespace {

// opj_decompress's decoding of the file as a binary PPM or PGM, read a row
// at a time (a whole-file read would pass the ceiling itself).
class ReferenceRows {
public:
    ReferenceRows(const std::string& dir, const std::string& jp2) {
        const std::string ppm = dir + "/reference_rows.ppm";
        std::string log;
        EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + ppm +
                                         "' 2>&1",
                                     &log),
                  0)
            << log;
        file_.open(ppm, std::ios::binary);
        const std::string magic = token();
        width_ = std::atoi(token().c_str());
        height_ = std::atoi(token().c_str());
        const std::string maxValue = token();
        file_.get();
        grey_ = magic == "P5";
        EXPECT_TRUE(magic == "P6" || grey_) << magic;
        EXPECT_EQ(maxValue, "255");
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // The next row as RGB (a grey sample stands for R = G = B).
    std::vector<uint8_t> next() {
        std::vector<uint8_t> row(size_t(width_) * 3);
        file_.read(reinterpret_cast<char*>(row.data()), std::streamsize(grey_ ? width_ : row.size()));
        EXPECT_TRUE(file_.good());
        for (int x = width_; grey_ && x-- > 0;)
            row[3 * size_t(x)] = row[3 * size_t(x) + 1] = row[3 * size_t(x) + 2] = row[size_t(x)];
        return row;
    }

private:
    // The next header token; comment lines are passed over.
    std::string token() {
        std::string t;
        for (;;) {
            file_ >> std::ws;
            if (file_.peek() != '#')
                break;
            std::getline(file_, t);
        }
        file_ >> t;
        return t;
    }

    std::ifstream file_;
    int width_ = 0, height_ = 0;
    bool grey_ = false;
};

} // namespace

namespace {

// Reads the file's strips of `stripRows` rows in RGB and returns the largest
// difference from `expected` (the next row's pixels, each call); fails the
// test when the strips cannot be read or are not of the image's size.
template <class Rows>
int WorstStripDifference(const std::string& jp2, int width, int height, int stripRows, Rows expected) {
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
    EXPECT_NE(strips, nullptr);
    if (!strips || !strips->prepareStrips(stripRows, vq_fmtRGB24)) {
        ADD_FAILURE() << "no strips";
        return 256;
    }
    int rows = 0, done = 0, worst = 0;
    while (rows < height) {
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (!strips->readNextStrip(&done, strip.get()) || strip->getWidth() != width) {
            ADD_FAILURE() << "strip after row " << rows;
            return 256;
        }
        const uint8_t* px = nullptr;
        int32_t step = 0;
        strip->lockPixelsConst(&px, &step);
        for (int y = 0; y < strip->getHeight(); ++y) {
            const std::vector<uint8_t> want = expected(rows + y);
            for (size_t i = 0; i < want.size(); ++i)
                worst = std::max(worst, std::abs(int(want[i]) - int(px[ptrdiff_t(y) * step + ptrdiff_t(i)])));
        }
        strip->unlockPixels();
        rows += strip->getHeight();
    }
    EXPECT_EQ(done, height);
    return worst;
}

// The same against opj_decompress's decoding.
int WorstStripDifference(const std::string& dir, const std::string& jp2, int width, int height, int stripRows) {
    ReferenceRows ref(dir, jp2);
    EXPECT_EQ(ref.width(), width);
    EXPECT_EQ(ref.height(), height);
    return WorstStripDifference(jp2, width, height, stripRows, [&](int) { return ref.next(); });
}

} // namespace

// One-tile files, tiles side by side (a band of tiles decoded together, row
// by row) and tiles cut by the image's origin equal opj_decompress's
// decoding; a flat 2560 x 2560 tile in 4 x 4 code-blocks (opj_compress -b
// 4,4 -t 2560,2560 -n 8 -r 20 of a picture of ours, 987 bytes of
// code-stream) comes out as that picture's colours. None is held whole.
TEST(JP2StripLoaderBound, FilesAreReadWithoutAnyTileHeldWhole) {
    const std::string dir = vqtest::scratchDir("jp2_rows_bound");
    struct Case {
        const char* name;
        std::string jp2;
        int width, height;
        int tolerance;  // 9/7: float rounding; 0: exact
    };
    const Case cases[] = {
        {"one tile", CompressJp2(dir, "one", 600, 500, 3, "-n 5"), 600, 500, 0},
        {"one tile, 9/7", CompressJp2(dir, "one97", 600, 500, 3, "-n 5 -I -r 8"), 600, 500, 1},
        {"two grey tiles across", CompressJp2(dir, "two", 1200, 450, 1, "-n 5 -t 600,450"), 1200, 450, 0},
        {"tiles cut by the image's origin", CompressJp2(dir, "origin", 300, 200, 3, "-n 4 -d 37,11 -t 128,128"), 300,
         200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(WorstStripDifference(dir, c.jp2, c.width, c.height, 64), c.tolerance);
    }
    // The picture: 2560 rows of (200, 120, 90) over 40 rows of (60, 140, 210).
    const std::string flat = dir + "/flat_tile.jp2";
    ASSERT_TRUE(vqtest::writeFile(flat, j2ktest::Jp2File(vqtest::readFile(VQ_FLAT_TILE_J2K), 2560, 2600, 3)));
    std::vector<uint8_t> top, bottom;
    for (int x = 0; x < 2560; ++x) {
        top.insert(top.end(), {200, 120, 90});
        bottom.insert(bottom.end(), {60, 140, 210});
    }
    EXPECT_EQ(WorstStripDifference(flat, 2560, 2600, 64, [&](int y) { return y < 2560 ? top : bottom; }), 0);
}

// A strip is decoded row by row and stops on the run's cancel: with the
// cancel set, a strip of a flat two-tile file is not read; the same strip of
// a new loader reads once the cancel is cleared.
TEST(JP2StripLoaderBound, AStripStopsOnTheRunsCancel) {
    const std::string dir = vqtest::scratchDir("jp2_rows_cancel");
    j2ktest::HandCodestream c;
    c.width = 1200;
    c.height = 450;
    c.tileWidth = 600;
    c.tileHeight = 450;
    const std::string jp2 = dir + "/flat.jp2";
    ASSERT_TRUE(vqtest::writeFile(jp2, j2ktest::Jp2File(j2ktest::EmptyImage(c), 1200, 450, 1)));
    for (const bool cancelled : {true, false}) {
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(64, vq_fmtRGB24));
        cancelRequested = cancelled;
        int done = 0;
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        const bool read = strips->readNextStrip(&done, strip.get());
        cancelRequested = false;
        EXPECT_EQ(read, !cancelled);
    }
}

// A tiled file's tiles read through the tile loader, under the same ceiling:
// grey code-stream tiles of 576 x 576 (held whole, a tile's samples would
// take 1.3 MB) cut into output tiles of 288 x 288, each equal to its part of
// opj_decompress's decoding.
TEST(JP2TileLoaderBound, TilesAreDecodedWithoutAnyComponentHeldWhole) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_bound");
    const int width = 1152, height = 576, side = 288;
    const std::string jp2 = CompressJp2(dir, "tiled", width, height, 1, "-n 5 -t 576,576");
    ReferenceRows ref(dir, jp2);
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> tiles = TileLoaderOf(stream.get());
    ASSERT_NE(tiles, nullptr);
    ASSERT_EQ(tiles->getTileSize(0), IntPair(side, side));
    int differing = 0;
    for (int ty = 0; ty < height / side; ++ty) {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < side; ++y)
            rows.push_back(ref.next());
        for (int tx = 0; tx < width / side; ++tx) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTile(tx, ty, 0, 0, tile.get(), vq_fmtRGB24));
            const uint8_t* px = nullptr;
            int32_t step = 0;
            tile->lockPixelsConst(&px, &step);
            for (int y = 0; y < side; ++y)
                differing += std::equal(px + ptrdiff_t(y) * step, px + ptrdiff_t(y) * step + 3 * side,
                                        rows[size_t(y)].begin() + 3 * tx * side)
                                 ? 0
                                 : 1;
            tile->unlockPixels();
        }
    }
    EXPECT_EQ(differing, 0);
}

// A blank file of two 576 x 576 grey tiles in 4 x 4 code-blocks, every
// packet empty (41,472 code-blocks in a few hundred bytes), through the tile
// loaders of both codecs: OpenJPEG, which would hold each tile whole at a
// cost its header declares, is not given its tiles, and every tile comes out
// mid-grey under the ceiling.
TEST(JP2TileLoaderBound, TilesTheirBytesDoNotPayForAreNotGivenToOpenJpeg) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_blank_bound");
    j2ktest::HandCodestream blank;
    blank.width = 1152;
    blank.height = blank.tileWidth = blank.tileHeight = 576;
    blank.levels = 5;
    blank.xcb = blank.ycb = 0;
    const std::string jp2 = dir + "/blank.jp2";
    ASSERT_TRUE(vqtest::writeFile(jp2, j2ktest::Jp2File(j2ktest::EmptyImage(blank), 1152, 576, 1)));
    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind == 0 ? "own codec" : "OpenJPEG");
        const DecoderSetting setting(kind);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_tileloader_base> tiles = TileLoaderOf(stream.get());
        ASSERT_NE(tiles, nullptr);
        ASSERT_EQ(tiles->getTileSize(0), IntPair(288, 288));
        int differing = 0;
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 4; ++tx) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(tiles->loadTile(tx, ty, 0, 0, tile.get(), vq_fmtRGB24));
                const uint8_t* px = nullptr;
                int32_t step = 0;
                tile->lockPixelsConst(&px, &step);
                for (int y = 0; y < 288; ++y)
                    differing += std::count_if(px + ptrdiff_t(y) * step, px + ptrdiff_t(y) * step + 3 * 288,
                                               [](uint8_t v) { return v != 128; });
                tile->unlockPixels();
            }
        EXPECT_EQ(differing, 0);
    }
}
