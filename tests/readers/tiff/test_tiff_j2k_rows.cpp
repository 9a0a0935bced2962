// JPEG 2000 tiles of SVS and TIFF files too large to be held whole: decoded
// by rows they make the pixels the whole-tile decoding makes; a tile the
// converter cannot turn into pixels is refused from its header; the pyramid
// driver reads a level of such tiles as strips, holding what a PPM of the
// same picture holds, to the same pyramid and with the slide's label; a
// cancel stops a decoding part-way; OpenJPEG is handed a code-stream only
// when its bytes pay for the whole image it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/reader_messages.h"
#include "engine/base/run_cancel.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/kestrifier.h"
#include "j2k/j2k_tile_decoder.h"
#include "readers/plain/ppm_reader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"
#include "tests/j2k/handmade_codestream.h"
#include "tests/j2k/j2k_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/heap_peak.h"
#include "tests/support/reader_lines.h"
#include "tests/support/test_env.h"

using namespace slidetest;
using namespace tifftest;

namespace {

// Waits until `done` holds, looking again every few milliseconds; false
// when `bound` passed first.
template <class Done>
bool waitFor(Done done, std::chrono::steady_clock::duration bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The visible part of a tile decoded by rows, all at once.
std::string byRows(const std::string& cs, IntPair stored, IntPair shown, bool* ok) {
    vq_J2KTileRows rows;
    std::string out(size_t(shown.first) * 3 * size_t(shown.second), '\0');
    *ok = rows.open(reinterpret_cast<const uint8_t*>(cs.data()), int32_t(cs.size()), stored, shown, IntPair(0, 0), 0) &&
          rows.nextRows(reinterpret_cast<uint8_t*>(out.data()), shown.first * 3, shown.second);
    return out;
}

// The visible part of a tile decoded whole by the tile decoder of `kind`.
std::string whole(const std::string& cs, IntPair stored, IntPair shown, int kind, bool* ok) {
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    d->decoderKind = kind;
    d->tileSize = stored;
    d->edgeSizes = {shown};
    d->tileCounts = {IntPair(1, 1)};
    imageContainer out;
    *ok = d->decodeTile(IntPair(0, 0), 0, reinterpret_cast<const uint8_t*>(cs.data()), int32_t(cs.size()), &out);
    return *ok ? visible(out) : std::string();
}

// The top-left w x h part of an RGB picture `width` pixels wide.
std::string corner(const Bytes& picture, int width, int w, int h) {
    std::string out;
    for (int y = 0; y < h; ++y)
        out.append(reinterpret_cast<const char*>(picture.data()) + size_t(y) * width * 3, size_t(w) * 3);
    return out;
}

// A flat code-stream of empty packets: components of the given sampling,
// one tile of its size (or tiles of `tile`).
std::string flat(uint32_t width, uint32_t height, std::vector<std::array<uint8_t, 3>> components,
                 uint32_t tile = 0) {
    j2ktest::HandCodestream c;
    c.width = width;
    c.height = height;
    c.tileWidth = tile != 0 ? tile : width;
    c.tileHeight = tile != 0 ? tile : height;
    c.components = std::move(components);
    c.xcb = c.ycb = 4;
    return j2ktest::EmptyImage(c);
}

// A code-stream of Y, Cb, Cr with 4:2:2 chroma (or the sampling `components`
// give) whose coding style asks for the component transform, in tiles of
// tileWidth x tileHeight of empty packets: a few kilobytes whatever its size.
std::string transformed422(uint32_t side, uint32_t tileWidth, uint32_t tileHeight,
                           std::vector<std::array<uint8_t, 3>> components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}}) {
    j2ktest::HandCodestream c;
    c.width = c.height = side;
    c.tileWidth = tileWidth;
    c.tileHeight = tileHeight;
    c.components = std::move(components);
    c.mct = 1;
    return j2ktest::EmptyImage(c);
}

struct Threads {
    Threads(int loaders, bool multi) {
        getGlobal(global.put());
        loaderCount = global->getLoaderThreadCount();
        encoderCount = global->getEncoderThreadCount();
        multiThreaded = global->isMultiThreaded();
        global->setLoaderThreadCount(loaders);
        global->setEncoderThreadCount(1);
        global->setMultiThreaded(multi);
    }
    ~Threads() {
        global->setLoaderThreadCount(loaderCount);
        global->setEncoderThreadCount(encoderCount);
        global->setMultiThreaded(multiThreaded);
    }
    vq_ptr<vq_global_base> global;
    int loaderCount = 0, encoderCount = 0;
    bool multiThreaded = false;
};

vq_ptr<pyramidtest::RecordingOutput> recording(vq_ptr<vq_kestrifier_base>& driver, bool keepPixels) {
    vq_ptr<pyramidtest::RecordingOutput> out = pyramidtest::RecordingOutput::make();
    out->keepPixels = keepPixels;
    out->acceptRaw = true;
    createKestrifier(&driver);
    driver->setOutput(out.get());
    driver->setPreferredTileSize(256);
    return out;
}

// An SVS slide of one level of the given tiles, a JPEG-strip thumbnail and a
// label of plain RGB strips.
Bytes slide(const DirSpec& level, const Bytes& labelPixels) {
    TiffBuilder b;
    addDir(b, level);
    addDir(b, jpegStrips(40, 32, 16, 100, "-quality 80 -sample 1x1", nullptr));
    DirSpec label;
    label.width = 10;
    label.height = 16;
    label.rowsPerStrip = 16;
    label.compression = 1;
    label.pieces.push_back(labelPixels);
    label.extra = {ascii(270, "label 10x16")};
    addDir(b, label);
    return b.bytes();
}

DirSpec oneTileLevel(int w, int h, const std::string& cs, int compression = 33005) {
    DirSpec d;
    d.width = d.tileWidth = w;
    d.height = d.tileHeight = h;
    d.compression = compression;
    d.pieces.push_back(toBytes(cs));
    return d;
}

// The tile reader of `src` as an SVS slide or as a TIFF file; null when the
// reader refuses the file.
vq_ptr<vq_tileloader_base> openTiles(MemorySource& src, bool svs) {
    vq_ptr<vq_tileloader_base> tiles;
    vq_ptr<vq_loader_base> tiff;
    if (svs ? !createSVSRawTileLoader(src.stream.get(), tiles.put())
            : !createTIFFLoader(src.stream.get(), tiff.put()) || !tiff->getTileLoader(tiles.put()))
        return {};
    return tiles;
}

// The pyramid the driver makes of a PPM file's strips, recorded with its
// pixels.
vq_ptr<pyramidtest::RecordingOutput> ppmPyramid(const std::string& ppmPath) {
    vq_ptr<vq_kestrifier_base> driver;
    vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, true);
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> reader;
    vq_ptr<vq_stripLoader_base> strips;
    if (openReadStream(ppmPath.c_str(), stream.put()) != 0 || !createPPMLoader(stream.get(), reader.put()) ||
        !reader->getStripLoader(strips.put()) || !driver->kestrixStrips(strips.get(), "out", ".jpg"))
        return {};
    return out;
}

// The same of a tile reader's image 0.
vq_ptr<pyramidtest::RecordingOutput> tilePyramid(vq_tileloader_base* tiles) {
    vq_ptr<vq_kestrifier_base> driver;
    vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, true);
    if (!driver->kestrixTiles(tiles, 0, 0, "out", ".jpg")) return {};
    return out;
}

// A grid picture of `w` x `h` pixels stored in TIFF tiles of `tile` pixels,
// each tile a code-stream coded losslessly (5/3, in code-stream tiles of
// 512) of the full tile size: the edge tiles hold more of the canvas beyond
// the picture, as slides pad them. RGB tiles hold the canvas's pixels (the
// code-stream's own component transform); Y, Cb, Cr tiles hold its planes
// with 4:2:2 chroma, untransformed.
struct GridPicture {
    int w = 0, h = 0, tile = 0;
    bool ycc = false;
    // Sample (x, y) of plane k of the canvas (for RGB, channel k); chroma
    // planes are counted on their own half-width grid.
    static uint8_t sample(int k, int x, int y, bool ycc) {
        if (!ycc) return uint8_t((x * (2 + k) / 7 + y * (3 + k) / 5 + ((x ^ y) & 7) + 60 * k) & 0xFF);
        if (k == 0) return uint8_t(40 + (x / 5 + y / 7 + ((x * y) & 7)) % 170);
        return uint8_t(k == 1 ? 98 + (x * 3 + y) % 61 : 158 - (x + 2 * y) % 59);
    }
    int columns() const { return (w + tile - 1) / tile; }
    int rows() const { return (h + tile - 1) / tile; }

    // The stored code-stream of tile (tx, ty).
    Bytes codestream(const std::string& dir, int tx, int ty) const {
        std::string bytes;
        if (!ycc) {
            bytes = "P6\n" + std::to_string(tile) + " " + std::to_string(tile) + "\n255\n";
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    for (int k = 0; k < 3; ++k) bytes += char(sample(k, tx * tile + x, ty * tile + y, false));
            vqtest::writeFile(dir + "/tile.ppm", bytes);
            return toBytes(j2ktest::Compress(dir, dir + "/tile.ppm", "-n 3 -t 512,512"));
        }
        const int half = tile / 2;
        for (int k = 0; k < 3; ++k) {
            const int width = k == 0 ? tile : half;
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < width; ++x) bytes += char(sample(k, tx * width + x, ty * tile + y, true));
        }
        vqtest::writeFile(dir + "/tile.raw", bytes);
        const std::string side = std::to_string(tile);
        return toBytes(j2ktest::Compress(dir, dir + "/tile.raw",
                                         "-n 3 -t 512,512 -F " + side + "," + side + ",3,8,u@1x1:2x1:2x1"));
    }

    // The level: every tile's code-stream, tagged 33005 for RGB (as Aperio's
    // 4:2:2 levels are for Y, Cb, Cr).
    DirSpec level(const std::string& dir) const {
        std::vector<Bytes> pieces;
        for (int ty = 0; ty < rows(); ++ty)
            for (int tx = 0; tx < columns(); ++tx) pieces.push_back(codestream(dir, tx, ty));
        DirSpec d = j2kYccLevel(w, h, tile, std::move(pieces));
        if (!ycc) {
            d.compression = 33005;
            d.photometric = 2;
            d.extra.clear();
        }
        return d;
    }

    // The RGB picture the tiles show, as a PPM file. Y, Cb, Cr tiles show
    // each tile's visible part with its chroma doubled across by the
    // triangle filter (3/4 of the near sample, 1/4 of the far one, the ends
    // of the visible part repeating their own sample) and turned to RGB by
    // the JFIF equations, computed here in floating point.
    std::string ppm() const {
        std::vector<uint8_t> px(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 3];
                if (!ycc) {
                    for (int k = 0; k < 3; ++k) p[k] = sample(k, x, y, false);
                    continue;
                }
                const int left = x / tile * tile, shown = std::min(tile, w - left), i = x - left;
                const int last = (shown + 1) / 2 - 1, j = i / 2;
                const int far = std::clamp(i % 2 == 0 ? j - 1 : j + 1, 0, last);
                double c[3] = {double(sample(0, x, y, true)), 0, 0};
                for (int k = 1; k < 3; ++k)
                    c[k] = 0.75 * sample(k, left / 2 + j, y, true) + 0.25 * sample(k, left / 2 + far, y, true) - 128;
                const double rgb[3] = {c[0] + 1.402 * c[2], c[0] - 0.344136 * c[1] - 0.714136 * c[2],
                                       c[0] + 1.772 * c[1]};
                for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(std::lround(rgb[k]), 0L, 255L));
            }
        return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
               std::string(px.begin(), px.end());
    }
};

} // namespace

// Rows of a tile equal its whole decoding, cropped to the visible part: RGB
// coded losslessly equals the picture itself, with code-stream tiles across
// and down and an image origin away from the grid's; Y, Cb, Cr 4:2:2 and grey
// equal the whole-tile decoding.
TEST(J2KTileRows, RowsAreTheWholeTileDecodingsPixels) {
    const std::string dir = vqtest::scratchDir("j2k_tile_rows_equal");
    const Bytes picture = rgb(100, 90, 5);
    std::string ppm = "P6\n100 90\n255\n" + toString(picture);
    vqtest::writeFile(dir + "/p.ppm", ppm);
    std::string raw;
    for (int i = 0; i < 100 * 90; ++i) raw += char((i * 7 + (i / 100) * 5) & 0xFF);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 50 * 90; ++i) raw += char((i * (3 + k) + 100 * k) & 0xFF);
    vqtest::writeFile(dir + "/y.raw", raw);
    const std::string grey = j2ktest::WritePnm(dir, "g.pgm", 100, 90, 1, 9);
    struct Case {
        const char* name;
        std::string cs;
        IntPair shown;
        bool lossless;
    };
    const std::vector<Case> cases = {
        {"rgb", j2ktest::Compress(dir, dir + "/p.ppm", "-n 3 -t 48,40"), IntPair(100, 90), true},
        {"rgb cropped", j2ktest::Compress(dir, dir + "/p.ppm", "-n 3 -t 48,40"), IntPair(70, 45), true},
        {"rgb origin", j2ktest::Compress(dir, dir + "/p.ppm", "-n 2 -t 32,32 -d 5,3 -T 1,2"), IntPair(100, 90),
         true},
        {"ycc 4:2:2", j2ktest::Compress(dir, dir + "/y.raw", "-n 3 -I -r 8 -t 64,32 -F 100,90,3,8,u@1x1:2x1:2x1"),
         IntPair(99, 90), false},
        {"grey", j2ktest::Compress(dir, grey, "-n 3 -t 64,64 -r 4"), IntPair(100, 77), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.cs.empty());
        bool rowsOk = false, wholeOk = false;
        const std::string rows = byRows(c.cs, IntPair(100, 90), c.shown, &rowsOk);
        const std::string tile = whole(c.cs, IntPair(100, 90), c.shown, 0, &wholeOk);
        ASSERT_TRUE(rowsOk);
        ASSERT_TRUE(wholeOk);
        EXPECT_TRUE(rows == tile);
        if (c.lossless) {
            EXPECT_TRUE(rows == corner(picture, 100, c.shown.first, c.shown.second));
        }
    }
}

// A tile whose components make no picture, whose coding asks for the
// component transform over 4:2:2 chroma, or that declares more than the
// stored tile, is refused before anything is decoded, by both decodings,
// with the reason in the log, which names the tile whose code-stream does
// not match it: a 4096 x 4096 tile under the transform holds under a
// megabyte while refused. A tile of 4:2:0 chroma, which only a decoding of
// the tile whole turns into pixels, is refused so by rows. One smaller than
// the part the tile shows is refused as well.
TEST(J2KTileRows, UnusableTilesAreRefusedFromTheirHeader) {
    const std::vector<std::array<uint8_t, 3>> c420 = {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}};
    const std::vector<std::array<uint8_t, 3>> rgb3 = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    struct Case {
        const char* name;
        std::string cs;
        IntPair stored, shown;
        const char* says;
        bool whole = true;  // refused decoded whole too, not by rows alone
    };
    const IntPair corner16(16, 16);
    const std::vector<Case> cases = {
        {"4:2:0", flat(4096, 4096, c420), IntPair(4096, 4096), corner16,
         "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's components are sampled 1x1, 2x2, 2x2, which "
         "cannot be decoded row by row",
         false},
        {"4:4:2", flat(512, 512, {{7, 1, 1}, {7, 1, 1}, {7, 1, 2}}), IntPair(512, 512), corner16,
         "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's components are sampled 1x1, 1x1, 1x2, which "
         "cannot be turned into pixels"},
        {"17-bit", flat(512, 512, {{16, 1, 1}}), IntPair(512, 512), corner16,
         "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's samples are of 17 bits, more than the 16 a "
         "tile may have"},
        {"4:2:2 under the component transform", transformed422(4096, 4096, 4096), IntPair(4096, 4096), corner16,
         "JPEG 2000 tile (0, 0) of level 0 refused: its component transform runs over components sampled 1x1, 2x1, "
         "2x1, which the standard allows only over components sampled alike"},
        {"larger than the tile", flat(4096, 4096, rgb3), IntPair(4096, 2048), corner16,
         "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream declares 4096 x 4096 pixels, more than the "
         "stored tile's 4096 x 2048"},
        {"smaller than the part shown", flat(200, 160, rgb3), IntPair(256, 256), IntPair(256, 256),
         "holds 200 x 160 samples, fewer than the 256 x 256 the tile shows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int way = 0; way < (c.whole ? 2 : 1); ++way) {
            vqtest::ScopedRecordingSink sink;
#if defined(__SANITIZE_ADDRESS__)
            ASSERT_TRUE(vqtest::watchHeapPeak());
            const size_t before = vqtest::resetHeapPeak();
#endif
            bool ok = true;
            if (way == 0)
                byRows(c.cs, c.stored, c.shown, &ok);
            else
                whole(c.cs, c.stored, c.shown, 0, &ok);
            EXPECT_FALSE(ok);
#if defined(__SANITIZE_ADDRESS__)
            EXPECT_LT(vqtest::heapPeak() - before, size_t(1) << 20) << way;
#endif
            EXPECT_TRUE(sink.contains(c.says)) << way << "\n" << sink.all();
        }
    }
}

// The pyramid driver reads an SVS level of a tile larger than 1024 as strips
// decoded by rows: the pyramid equals the one a PPM of the same picture
// makes, tile by tile, and the slide's label reaches the output as the tile
// path gives it.
TEST(J2KTileRowsDriver, ALargeTileMakesThePyramidOfItsPicture) {
    const std::string dir = vqtest::scratchDir("j2k_tile_rows_driver");
    const int w = 1100, h = 1030;
    const Bytes picture = rgb(w, h, 21);
    vqtest::writeFile(dir + "/p.ppm", "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
                                          toString(picture));
    const std::string cs = j2ktest::Compress(dir, dir + "/p.ppm", "-n 4 -t 600,600");
    ASSERT_FALSE(cs.empty());
    const Threads threads(0, false);

    vq_ptr<vq_kestrifier_base> fromPpm;
    vq_ptr<pyramidtest::RecordingOutput> ppmOut = recording(fromPpm, true);
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> ppmReader;
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_EQ(openReadStream((dir + "/p.ppm").c_str(), stream.put()), 0);
    ASSERT_TRUE(createPPMLoader(stream.get(), ppmReader.put()));
    ASSERT_TRUE(ppmReader->getStripLoader(strips.put()));
    ASSERT_TRUE(fromPpm->kestrixStrips(strips.get(), "out", ".jpg"));

    const Bytes label = rgb(10, 16, 7);
    auto src = source(slide(oneTileLevel(w, h, cs), label));
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(createSVSRawTileLoader(src->stream.get(), tiles.put()));
    vq_ptr<vq_kestrifier_base> fromSvs;
    vq_ptr<pyramidtest::RecordingOutput> svsOut = recording(fromSvs, true);
    ASSERT_TRUE(fromSvs->kestrixTiles(tiles.get(), 0, 0, "out", ".jpg"));

    // Levels of 5 x 5, 3 x 3, 2 x 2 and 1 x 1 tiles of 256.
    ASSERT_EQ(svsOut->tiles.size(), 39u);
    ASSERT_EQ(ppmOut->tiles.size(), svsOut->tiles.size());
    for (const auto& [key, tile] : ppmOut->tiles) {
        const auto it = svsOut->tiles.find(key);
        ASSERT_NE(it, svsOut->tiles.end());
        EXPECT_TRUE(it->second.pixels == tile.pixels) << key.x << " " << key.y << " " << key.level;
    }
    const auto saved = svsOut->rawTileBytes.find(vq_tileKey(0, 0, -2));
    ASSERT_NE(saved, svsOut->rawTileBytes.end());
    EXPECT_TRUE(Bytes(saved->second.begin(), saved->second.end()) == label);
}

// A level of 2 x 2 JPEG 2000 tiles of 1040 whose right column shows 76
// pixels and bottom row 40, read as strips, makes the pyramid a PPM of the
// picture it shows makes, tile by tile: RGB tiles (33005, in an SVS slide)
// exactly; Y, Cb, Cr 4:2:2 tiles (33003, in a plain TIFF file), coded
// losslessly too, within 3 of the picture their planes give by the model
// above: the converter's chroma filter and colour conversion round in fixed
// point, up to 2 away from the model at full size, and the smaller levels
// are made from those pixels. A tile out of its place is tens away.
TEST(J2KTileRowsDriver, AGridOfLargeTilesMakesThePyramidOfItsPicture) {
    const std::string dir = vqtest::scratchDir("j2k_tile_rows_grid");
    const Threads threads(0, false);
    struct Case {
        const char* name;
        bool ycc, svs;
    };
    for (const Case& c : {Case{"RGB in an SVS slide", false, true}, Case{"4:2:2 in a TIFF file", true, false}}) {
        SCOPED_TRACE(c.name);
        const GridPicture picture{1116, 1080, 1040, c.ycc};
        vqtest::writeFile(dir + "/picture.ppm", picture.ppm());
        const vq_ptr<pyramidtest::RecordingOutput> expected = ppmPyramid(dir + "/picture.ppm");
        ASSERT_NE(expected, nullptr);
        // Levels of 5 x 5, 3 x 3, 2 x 2 and 1 x 1 tiles of 256.
        ASSERT_EQ(expected->tiles.size(), 39u);
        auto src = source(slide(picture.level(dir), rgb(10, 16, 7)));
        const vq_ptr<vq_tileloader_base> tiles = openTiles(*src, c.svs);
        ASSERT_NE(tiles, nullptr);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(tiles->getRowStrips(0, 0, strips.put())) << "the level is read as strips";
        const vq_ptr<pyramidtest::RecordingOutput> made = tilePyramid(tiles.get());
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(made->tiles.size(), expected->tiles.size());
        for (const auto& [key, tile] : expected->tiles) {
            const auto it = made->tiles.find(key);
            ASSERT_NE(it, made->tiles.end());
            const std::string want(tile.pixels.begin(), tile.pixels.end());
            const std::string got(it->second.pixels.begin(), it->second.pixels.end());
            EXPECT_LE(largestDifference(got, want), c.ycc ? 3 : 0) << key.x << " " << key.y << " " << key.level;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A flat 4096 x 4096 RGB tile of a few hundred bytes, in an SVS slide and in
// a tiled TIFF file, converted through the driver: the run holds no more
// than a PPM of the same picture does plus 8 MB (holding the tile whole as
// pixels took 50 MB more), and makes its whole pyramid.
TEST(J2KTileRowsDriver, ALargeFlatTileCostsWhatItsPictureDoes) {
    const std::string dir = vqtest::scratchDir("j2k_tile_rows_heap");
    const int side = 4096;
    const std::string cs = flat(side, side, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}});
    ASSERT_LT(cs.size(), 1024u);
    {
        std::string ppm = "P6\n4096 4096\n255\n";
        ppm.append(size_t(side) * side * 3, '\x80');
        vqtest::writeFile(dir + "/flat.ppm", ppm);
    }
    const Threads threads(0, false);
    ASSERT_TRUE(vqtest::watchHeapPeak());
    size_t ppmHeld = 0;
    {
        vq_ptr<vq_stream> stream;
        vq_ptr<vq_loader_base> reader;
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_EQ(openReadStream((dir + "/flat.ppm").c_str(), stream.put()), 0);
        ASSERT_TRUE(createPPMLoader(stream.get(), reader.put()));
        ASSERT_TRUE(reader->getStripLoader(strips.put()));
        vq_ptr<vq_kestrifier_base> driver;
        vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
        const size_t before = vqtest::resetHeapPeak();
        ASSERT_TRUE(driver->kestrixStrips(strips.get(), "out", ".jpg"));
        ppmHeld = vqtest::heapPeak() - before;
    }
    for (const bool svs : {true, false}) {
        SCOPED_TRACE(svs ? "svs" : "tif");
        auto src = source(slide(oneTileLevel(side, side, cs), rgb(10, 16, 7)));
        const vq_ptr<vq_tileloader_base> tiles = openTiles(*src, svs);
        ASSERT_NE(tiles, nullptr);
        vq_ptr<vq_kestrifier_base> driver;
        vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
        const size_t before = vqtest::resetHeapPeak();
        ASSERT_TRUE(driver->kestrixTiles(tiles.get(), 0, 0, "out", ".jpg"));
        const size_t held = vqtest::heapPeak() - before;
        EXPECT_LT(held, ppmHeld + (size_t(8) << 20)) << held << " against " << ppmHeld;
        // 16 x 16 + 8 x 8 + 4 x 4 + 2 x 2 + 1 tiles.
        EXPECT_EQ(out->tiles.size(), 341u);
    }
}

// A code-stream of 4 x 4 tiles of 512 x 512 flat RGB, a few hundred bytes,
// with OpenJPEG chosen: each tile passes OpenJPEG's allowance, but the image
// it would hold (2048 x 2048 samples of 4 bytes, three components: 50 MB)
// does not, so our own codec decodes it, under what OpenJPEG holds for one
// tile its bytes pay for (2^22 samples at some 8 bytes each); handed the
// whole code-stream, OpenJPEG held 66 MB.
TEST(J2KTileRows, OpenJpegIsGivenOnlyAnImageItsBytesPayFor) {
    const std::string cs = flat(2048, 2048, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, 512);
    ASSERT_LT(cs.size(), 2048u);
    ASSERT_TRUE(vqtest::watchHeapPeak());
    const size_t before = vqtest::resetHeapPeak();
    bool ok = false;
    const std::string pixels = whole(cs, IntPair(2048, 2048), IntPair(2048, 2048), 2, &ok);
    const size_t held = vqtest::heapPeak() - before;
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixels, std::string(size_t(2048) * 2048 * 3, '\x80'));
    EXPECT_LT(held, size_t(32) << 20) << held;
}
#endif

// A level of the code-streams of `pieces` as Aperio's 4:2:2 levels are, or
// tagged with the chroma sampling `subsampling` (horizontal, vertical).
DirSpec yccLevel(int w, int h, int tile, const std::vector<std::string>& pieces,
                 std::array<uint16_t, 2> subsampling = {2, 1}) {
    std::vector<Bytes> bytes;
    for (const std::string& p : pieces) bytes.push_back(toBytes(p));
    DirSpec d = j2kYccLevel(w, h, tile, std::move(bytes));
    d.extra = {shorts(530, {subsampling[0], subsampling[1]})};
    return d;
}

// Tiles whose coding asks for the component transform over chroma not
// sampled as luma is (which the standard allows only over components sampled
// alike) are refused when the slide or TIFF file is opened, from the main
// header of each level's first tile, before anything is decoded: the reason
// names the tile, and the refusal holds under 2 MB. An SVS level of
// 65536 x 2048 in four TIFF tiles of 16384, each a 16384 x 16384 code-stream
// in tiles of 2048 (read and converted, it took 2.2 GB), one TIFF tile of
// 8192 whose code-stream has tiles of 256 x 8192 (1 GB), a second level of
// such tiles under a sound first one, 4:4:0 tiles (chroma halved vertically
// only, tagged so), tiles whose Cr alone is halved, and tiles whose main
// header holds a marker without a segment (0xFF30, two bytes) before COD.
TEST(J2KTransformedChroma, SlidesAndTiffFilesAreRefusedWhenOpened) {
    const std::string wide = transformed422(16384, 2048, 2048);
    std::string bareMarker = transformed422(512, 512, 512);
    bareMarker.insert(j2ktest::FindMarker(bareMarker, 0xFF52), "\xFF\x30");
    j2ktest::HandCodestream sound;
    sound.width = sound.height = sound.tileWidth = sound.tileHeight = 512;
    sound.components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
    struct Case {
        const char* name;
        std::vector<DirSpec> levels;
        const char* tile;
        const char* sampling = "1x1, 2x1, 2x1";
    };
    const std::vector<Case> cases = {
        {"65536 x 2048 in tiles of 16384", {yccLevel(65536, 2048, 16384, {wide, wide, wide, wide})},
         "JPEG 2000 tile (0, 0) of level 0 refused: "},
        {"one tile of 8192", {yccLevel(8192, 8192, 8192, {transformed422(8192, 256, 8192)})},
         "JPEG 2000 tile (0, 0) of level 0 refused: "},
        {"the second level",
         {yccLevel(512, 512, 512, {j2ktest::EmptyImage(sound)}),
          yccLevel(256, 256, 256, {transformed422(256, 256, 256)})},
         "JPEG 2000 tile (0, 0) of level 1 refused: "},
        {"4:4:0",
         {yccLevel(512, 512, 512, {transformed422(512, 512, 512, {{7, 1, 1}, {7, 1, 2}, {7, 1, 2}})}, {1, 2})},
         "JPEG 2000 tile (0, 0) of level 0 refused: ", "1x1, 1x2, 1x2"},
        {"Cr alone halved", {yccLevel(512, 512, 512, {transformed422(512, 512, 512, {{7, 1, 1}, {7, 1, 1}, {7, 2, 1}})})},
         "JPEG 2000 tile (0, 0) of level 0 refused: ", "1x1, 1x1, 2x1"},
        {"0xFF30 before COD", {yccLevel(512, 512, 512, {bareMarker})}, "JPEG 2000 tile (0, 0) of level 0 refused: "},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        for (const DirSpec& d : c.levels) addDir(b, d);
        auto src = source(b.bytes());
        for (const bool svs : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (svs ? " svs" : " tif"));
            vqtest::ScopedRecordingSink lines;
#if defined(__SANITIZE_ADDRESS__)
            ASSERT_TRUE(vqtest::watchHeapPeak());
            const size_t before = vqtest::resetHeapPeak();
#endif
            EXPECT_EQ(openTiles(*src, svs), nullptr);
#if defined(__SANITIZE_ADDRESS__)
            EXPECT_LT(vqtest::heapPeak() - before, size_t(2) << 20);
#endif
            EXPECT_TRUE(lines.contains(std::string(c.tile) + "its component transform runs over components sampled " +
                                       c.sampling + ", which the standard allows only over components sampled alike"))
                << lines.all();
        }
    }
}

// A tile past the first whose coding asks for the component transform over
// 4:2:2 chroma is refused when it is reached, from its header, on both roads
// of a conversion: 2 x 1 tiles of 2048 read as strips (decoded whole, such a
// tile held some 100 MB) and of 256 read tile by tile. The run fails with the
// reason in the log, which names the tile, in an SVS slide and in a TIFF
// file alike, and holds under 32 MB.
TEST(J2KTransformedChroma, ALaterTileIsRefusedWhenReached) {
    const Threads threads(0, false);
    const auto sound = [](uint32_t side) {
        j2ktest::HandCodestream c;
        c.width = c.height = c.tileWidth = c.tileHeight = side;
        c.components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
        return j2ktest::EmptyImage(c);
    };
    for (const int side : {2048, 256}) {
        TiffBuilder b;
        addDir(b, yccLevel(2 * side, side, side, {sound(uint32_t(side)), transformed422(uint32_t(side), 256, uint32_t(side))}));
        auto src = source(b.bytes());
        for (const bool svs : {true, false}) {
            SCOPED_TRACE(std::to_string(side) + (svs ? " svs" : " tif"));
            vq_ptr<vq_tileloader_base> tiles = openTiles(*src, svs);
            ASSERT_NE(tiles, nullptr);
            vq_ptr<vq_stripLoader_base> strips;
            EXPECT_EQ(tiles->getRowStrips(0, 0, strips.put()), side > 1024);
            vqtest::ScopedRecordingSink lines;
            vq_ptr<vq_kestrifier_base> driver;
            vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
#if defined(__SANITIZE_ADDRESS__)
            ASSERT_TRUE(vqtest::watchHeapPeak());
            const size_t before = vqtest::resetHeapPeak();
#endif
            EXPECT_FALSE(driver->kestrixTiles(tiles.get(), 0, 0, "out", ".jpg"));
#if defined(__SANITIZE_ADDRESS__)
            EXPECT_LT(vqtest::heapPeak() - before, size_t(32) << 20);
#endif
            EXPECT_TRUE(lines.contains("JPEG 2000 tile (1, 0) of level 0 refused: its component transform runs over "
                                       "components sampled 1x1, 2x1, 2x1"))
                << lines.all();
        }
    }
}

// The samplings a level's first tile may declare, and how the log names
// them: as a tile's own ("its code-stream's components are sampled ...") and
// as the level's ("the first tile of level 0 samples its chroma ...").
struct TileSampling {
    const char* name;
    std::vector<std::array<uint8_t, 3>> components;
    int code;   // the file's subsampling code
    bool rows;  // whether its tiles make pixels row by row (all make them whole)
    std::string own, levels;
};
const TileSampling k420{"4:2:0", {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}}, 4, false,
                        "its code-stream's components are sampled 1x1, 2x2, 2x2",
                        "samples its chroma 2x2 (1x1, 2x2, 2x2)"};
const TileSampling k422{"4:2:2", {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}}, 2, true,
                        "its code-stream's components are sampled 1x1, 2x1, 2x1",
                        "samples its chroma 2x1 (1x1, 2x1, 2x1)"};
const TileSampling k440{"4:4:0", {{7, 1, 1}, {7, 1, 2}, {7, 1, 2}}, 3, false,
                        "its code-stream's components are sampled 1x1, 1x2, 1x2",
                        "samples its chroma 1x2 (1x1, 1x2, 1x2)"};
const TileSampling k444{"4:4:4", {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, 1, true,
                        "its code-stream's components are sampled 1x1, 1x1, 1x1",
                        "samples its chroma 1x1 (1x1, 1x1, 1x1)"};
const TileSampling kGrey{"grey", {{7, 1, 1}}, 1, true, "its code-stream is grey (one component)",
                         "is grey (one component)"};

// An empty code-stream of `w` x `h` pixels sampled so (under the component
// transform with `mct` 1).
std::string sampledTile(uint32_t w, uint32_t h, const TileSampling& s, uint8_t mct = 0) {
    j2ktest::HandCodestream c;
    c.width = c.tileWidth = w;
    c.height = c.tileHeight = h;
    c.components = s.components;
    c.mct = mct;
    return j2ktest::EmptyImage(c);
}

// Every tile of a level is held to the level's first tile, as its
// code-stream declares it sampled, whatever the YCbCrSubsampling tag says
// (2, 1 under YCbCr here, as Aperio's levels are tagged). A level of 2 x 1
// tiles whose first tile is sampled as each kind of file (4:2:0, 4:2:2,
// 4:4:0, 4:4:4, grey) and whose tile (1, 0) is coded otherwise is refused on
// every road that reads such a file, before the tile makes planes or
// pixels, and the log names the tile, its level and both samplings; the
// output is never finished. The roads: tiles of 256 in a TIFF file read raw
// and decoded as Y, Cb, Cr planes (a job keeping the source's subsampling;
// files of subsampled chroma) or as RGB (a job of 4:4:4; files whose tiles
// make pixels), on one thread and on loader threads; tiles of 256 of an SVS
// slide decoded by its tile reader; tiles of 1040 x 256 of both read as
// strips.
// The same level with both tiles coded alike converts on the first road.
// Strips decode their tiles row by row, which chroma halved down (4:2:0,
// 4:4:0) does not allow: a slide, read as pixels only, of such tiles too
// large to be held whole is refused when it is opened, once, naming the
// tile; one of smaller tiles opens and is read whole.
TEST(J2KTileSampling, ATileCodedUnlikeItsFileIsRefusedOnEveryRoad) {
    struct Unlike {
        const TileSampling& file;
        const TileSampling& tile;
        uint8_t mct = 0;  // the odd tile's
    };
    const std::vector<Unlike> unlike = {
        {k422, k420}, {k422, k444, 1}, {k420, k422}, {k440, k420},
        {k444, k422}, {k444, kGrey},   {kGrey, k422}, {kGrey, k444},
    };
    struct Road {
        const char* name;
        uint32_t width;  // of a tile, 256 high
        bool svs, planes;
        int loaders;
        bool strips;
    };
    const std::vector<Road> roads = {
        {"TIFF raw tiles as planes, one thread", 256, false, true, 0, false},
        {"TIFF raw tiles as planes, loader threads", 256, false, true, 4, false},
        {"TIFF raw tiles as RGB", 256, false, false, 0, false},
        {"TIFF raw tiles as RGB, loader threads", 256, false, false, 4, false},
        {"SVS tiles", 256, true, false, 0, false},
        {"TIFF strips", 1040, false, false, 0, true},
        {"SVS strips", 1040, true, false, 0, true},
    };
    // A run of the level of `pieces` on `road`: whether it converted.
    const auto run = [](const Road& r, const std::vector<std::string>& pieces, vqtest::RecordingSink& lines,
                        int code) {
        TiffBuilder b;
        DirSpec level = yccLevel(2 * int(r.width), 256, 256, pieces);
        level.tileWidth = int(r.width);
        addDir(b, level);
        auto src = source(b.bytes());
        vq_ptr<vq_tileloader_base> tiles = openTiles(*src, r.svs);
        if (tiles == nullptr) {
            ADD_FAILURE() << "not opened\n" << lines.all();
            return false;
        }
        EXPECT_EQ(tiles->getSubsampling(0), code);
        vq_ptr<vq_stripLoader_base> strips;
        EXPECT_EQ(tiles->getRowStrips(0, 0, strips.put()), r.strips);
        const Threads threads(r.loaders, r.loaders > 0);
        vq_ptr<vq_kestrifier_base> driver;
        vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
        out->acceptYCbCr = r.planes;
        const bool converted = driver->kestrixTiles(tiles.get(), 0, 0, "out", ".jpg");
        EXPECT_EQ(out->finishCount.load(), converted ? 1 : 0);
        return converted;
    };
    for (const Unlike& u : unlike) {
        bool controlled = false;
        for (const Road& r : roads) {
            // Planes are taken of subsampled chroma only; strips of tiles that
            // make rows.
            if (r.planes ? u.file.code == 1 : r.strips && !u.file.rows) continue;
            SCOPED_TRACE(std::string(u.tile.name) + (u.mct ? " under the transform" : "") + " in a " + u.file.name +
                         " file, " + r.name);
            const std::string first = sampledTile(r.width, 256, u.file);
            vqtest::ScopedRecordingSink lines;
            EXPECT_FALSE(run(r, {first, sampledTile(r.width, 256, u.tile, u.mct)}, lines, u.file.code));
            EXPECT_TRUE(lines.contains("JPEG 2000 tile (1, 0) of level 0 refused: " + u.tile.own +
                                       ", where the first tile of level 0 " + u.file.levels))
                << lines.all();
            if (controlled) continue;
            controlled = true;
            vqtest::ScopedRecordingSink alike;
            EXPECT_TRUE(run(r, {first, first}, alike, u.file.code)) << "coded alike\n" << alike.all();
        }
        if (!u.file.rows) {
            SCOPED_TRACE(std::string("a slide of ") + u.file.name + " tiles");
            for (const uint32_t width : {256u, 1040u}) {
                TiffBuilder b;
                DirSpec level = yccLevel(2 * int(width), 256, 256,
                                         {sampledTile(width, 256, u.file), sampledTile(width, 256, u.file)});
                level.tileWidth = int(width);
                addDir(b, level);
                auto src = source(b.bytes());
                vqtest::ScopedRecordingSink lines;
                const vq_ptr<vq_tileloader_base> opened = openTiles(*src, true);
                EXPECT_EQ(opened == nullptr, width == 1040u) << width;
                const std::vector<std::string> said = lines.lines();
                if (width == 256u) {
                    EXPECT_TRUE(said.empty()) << lines.all();
                    continue;
                }
                EXPECT_EQ(said, std::vector<std::string>{"JPEG 2000 tile (0, 0) of level 0 refused: " + u.file.own +
                                                         ", which cannot be decoded row by row (a tile this large "
                                                         "can be, grey, of full-resolution colour, or of Y, Cb, Cr "
                                                         "with chroma halved across only)\n"});
            }
        }
    }
}

// Each level is held to its own first tile, and a run over a level takes
// that tile's sampling: a pyramid whose second level is coded wholly at
// another sampling than its 4:2:2 first level converts that level, from a
// TIFF file and a slide alike, whether the output takes Y, Cb, Cr planes or
// not: a level at full chroma as RGB, a 4:2:0 level as planes of 4:2:0 (of
// a TIFF file) or as RGB (of a TIFF file to an output that takes no planes,
// and of a slide, which reads its tiles as pixels only). A tile of the
// second level coded 4:2:2 is refused naming the level and its first tile's
// sampling.
TEST(J2KTileSampling, EachLevelIsHeldToItsOwnFirstTile) {
    const std::string ycc = sampledTile(256, 256, k422);
    struct Level {
        const TileSampling& sampling;
        bool svs, planes;  // a slide; an output that takes planes
        int32_t format;    // of the level's tiles in the output
    };
    const std::vector<Level> levels = {
        {k444, false, false, vq_fmtRGB24}, {k444, false, true, vq_fmtRGB24}, {k444, true, false, vq_fmtRGB24},
        {k444, true, true, vq_fmtRGB24},   {k420, false, true, vq_fmtYCbCr}, {k420, false, false, vq_fmtRGB24},
        {k420, true, false, vq_fmtRGB24},  {k420, true, true, vq_fmtRGB24},
    };
    for (const Level& l : levels) {
        const std::string first = sampledTile(256, 256, l.sampling);
        for (const bool odd : {false, true}) {
            SCOPED_TRACE(std::string(l.sampling.name) + " level 1 of a " + (l.svs ? "slide" : "TIFF file") +
                         (l.planes ? ", planes taken" : "") + (odd ? ", its tile (1, 0) 4:2:2" : ""));
            TiffBuilder b;
            addDir(b, yccLevel(1024, 256, 256, {ycc, ycc, ycc, ycc}));
            addDir(b, yccLevel(512, 128, 256, {first, odd ? ycc : first}));
            auto src = source(b.bytes());
            vq_ptr<vq_tileloader_base> tiles = openTiles(*src, l.svs);
            ASSERT_NE(tiles, nullptr);
            ASSERT_EQ(tiles->getLevelSizes(0).size(), 2u);
            EXPECT_EQ(tiles->getSubsampling(0), 2);
            vqtest::ScopedRecordingSink lines;
            vq_ptr<vq_kestrifier_base> driver;
            vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
            out->acceptYCbCr = l.planes;
            EXPECT_NE(driver->kestrixTiles(tiles.get(), 1, 0, "out", ".jpg"), odd) << lines.all();
            EXPECT_EQ(lines.contains("JPEG 2000 tile (1, 0) of level 1 refused: its code-stream's components are "
                                     "sampled 1x1, 2x1, 2x1, where the first tile of level 1 " +
                                     l.sampling.levels),
                      odd)
                << lines.all();
            if (odd) continue;
            ASSERT_FALSE(out->tiles.empty());
            for (const auto& [key, saved] : out->tiles) {
                EXPECT_EQ(saved.format, l.format);
                if (saved.format == vq_fmtYCbCr) {
                    EXPECT_EQ(saved.chromaSize, IntPair((saved.size.first + 1) / 2, (saved.size.second + 1) / 2));
                }
            }
        }
    }
}

// A cancel that comes while a tile is being decoded by rows stops the
// decoding part-way: the rows made when it was seen are far fewer than the
// tile's, and the decoding fails; the whole-tile decoding also gives up on a
// cancelled run.
TEST(J2KTileRows, ACancelStopsTheDecodingPartWay) {
    const int side = 8192;
    const std::string cs = flat(side, side, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}});
    vq_J2KTileRows rows;
    ASSERT_TRUE(rows.open(reinterpret_cast<const uint8_t*>(cs.data()), int32_t(cs.size()), IntPair(side, side),
                          IntPair(side, side), IntPair(0, 0), 0));
    std::vector<uint8_t> row(size_t(side) * 3);
    std::atomic<bool> done{false}, result{true};
    cancelRequested = false;
    std::thread decoding([&] {
        // Every row into one row of pixels: what is made is counted, not kept.
        bool ok = true;
        for (int y = 0; ok && y < side; y += 64) ok = rows.nextRows(row.data(), 0, 64);
        result = ok;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return rows.rowsMade() > 0 || done; }, std::chrono::minutes(2)));
    cancelRequested = true;
    ASSERT_TRUE(waitFor([&] { return done.load(); }, std::chrono::minutes(2)));
    decoding.join();
    cancelRequested = false;
    EXPECT_FALSE(result.load());
    EXPECT_LT(rows.rowsMade(), side / 2);

    const std::string small = flat(256, 256, {{7, 1, 1}});
    bool ok = false;
    cancelRequested = true;
    whole(small, IntPair(256, 256), IntPair(256, 256), 0, &ok);
    cancelRequested = false;
    EXPECT_FALSE(ok);
    whole(small, IntPair(256, 256), IntPair(256, 256), 0, &ok);
    EXPECT_TRUE(ok);
}

// The job's log of a run, which cancels the run when it hears that the codec
// read past something in a tile's main header: while that tile is being
// decoded.
class CancelOnWarning : public vqtest::RecordingSink {
public:
    explicit CancelOnWarning(vq_kestrifier_base* driver) : driver_(driver) {}
    void readerMessage(const char* line) override {
        RecordingSink::readerMessage(line);
        if (std::string(line).find("JPEG 2000 tile warning") != std::string::npos) {
            heard = true;
            driver_->cancel();
        }
    }
    std::atomic<bool> heard{false};

private:
    vq_kestrifier_base* driver_;
};

// A cancel that comes while a slide's JPEG 2000 tile is being decoded stops
// the decoding part-way, and the run ends as the cancel it is on every road:
// "Processing cancelled" and no line of a failure, the output abandoned and
// never finished, the tile never reaching it. The last tile's main header
// holds a marker the codec reads past with a warning, which the job's log
// hears while that tile is being decoded and cancels the run there.
TEST(J2KTileRowsDriver, ACancelDuringATilesDecodingEndsTheRunCancelled) {
    const std::string tile = flat(256, 256, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}});
    std::string warned = tile;
    warned.insert(j2ktest::FindMarker(warned, 0xFF90), std::string("\xFF\x6F\x00\x04\xAB\xCD", 6));
    DirSpec level;
    level.width = level.height = 512;
    level.tileWidth = level.tileHeight = 256;
    level.compression = 33005;
    level.pieces = {toBytes(tile), toBytes(tile), toBytes(tile), toBytes(warned)};
    const struct {
        const char* road;
        int loaders;
        bool multiThreaded, multiImage;
    } roads[] = {
        {"the calling thread", 0, false, false},
        {"the calling thread, a level of a verify job", 0, false, true},
        {"loader threads", 2, true, false},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        const Threads threads(r.loaders, r.multiThreaded);
        auto src = source(slide(level, rgb(10, 16, 7)));
        const vq_ptr<vq_tileloader_base> tiles = openTiles(*src, true);
        ASSERT_NE(tiles, nullptr);
        vq_ptr<vq_kestrifier_base> driver;
        vq_ptr<pyramidtest::RecordingOutput> out = recording(driver, false);
        vq_ptr<pyramidtest::RecordingLog> log = pyramidtest::RecordingLog::make();
        driver->setLogOutput(log.get());
        driver->setMultiImageMode(r.multiImage);
        CancelOnWarning heard(driver.get());
        {
            const ReaderMessageScope scope(&heard);
            EXPECT_TRUE(driver->kestrixTiles(tiles.get(), 0, 0, "out", ".jpg"));
        }
        ASSERT_TRUE(heard.heard) << "the last tile was not decoded";
        EXPECT_TRUE(driver->isCancelled());
        EXPECT_TRUE(log->has(1, "Processing cancelled\n"));
        for (const auto& [at, text] : log->lines)
            EXPECT_EQ(text.find("ailed"), std::string::npos) << at << ": " << text;
        EXPECT_FALSE(heard.contains("refused")) << heard.all();
        EXPECT_EQ(out->errors, "");
        EXPECT_EQ(out->finishCount.load(), 0);
        EXPECT_EQ(out->abortCount.load(), 1);
        EXPECT_EQ(out->tiles.count(vq_tileKey(1, 1, 1)), 0u);
    }
}
