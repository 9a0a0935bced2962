// Plain TIFF files and slides whose tiles are JPEG 2000 code-streams made by
// opj_compress: tiles decode through the JPEG 2000 tile decoder of either
// kind, equal to the picture (lossless RGB tiles) or to opj_decompress's
// planes (lossy Y/Cb/Cr tiles); code-streams that do not fit their tile are
// refused; eight threads decode what one thread decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/tile_decoder_base.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/kestrifier.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/j2k/j2k_fixtures.h"
#include "tests/j2k/tile_decoder_fixture.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/heap_peak.h"
#include "tests/support/reader_lines.h"
#include "tests/support/test_env.h"

using namespace slidetest;
using namespace tifftest;

namespace {

// Sets the decoder kind for one test and restores the built-in codec after.
struct KindSetting {
    explicit KindSetting(int kind) { set(kind); }
    ~KindSetting() { set(0); }
    static void set(int kind) {
        vq_ptr<vq_global_base> g;
        getGlobal(g.put());
        g->setJ2KDecoder(kind);
    }
};

vq_ptr<vq_tileloader_base> tiffTiles(MemorySource& src) {
    vq_ptr<vq_loader_base> l;
    vq_ptr<vq_tileloader_base> t;
    if (!createTIFFLoader(src.stream.get(), l.put()) || !l->getTileLoader(t.put())) return {};
    return t;
}

std::string fileReport(MemorySource& src) {
    vq_ptr<vq_loader_base> l;
    vq_ptr<vq_FileInfo> info;
    if (!createTIFFLoader(src.stream.get(), l.put()) || !l->getFileInfo(info.put())) return {};
    char buffer[2048] = {};
    FILE* f = fmemopen(buffer, sizeof buffer - 1, "w");
    info->printReport(f);
    std::fclose(f);
    return buffer;
}

// The top-left w x h samples of a plane `width` samples wide (channels per sample).
std::string corner(const std::string& plane, int width, int w, int h, int channels = 1) {
    std::string out;
    for (int y = 0; y < h; ++y) out += plane.substr(size_t(y) * width * channels, size_t(w) * channels);
    return out;
}

// Samples of a PNM file after its header (opj_decompress writes a comment line).
std::string pnmSamples(const std::string& pnm) {
    size_t pos = 0;
    for (int fields = 0; fields < 3 && pos < pnm.size();) {
        while (pos < pnm.size() && std::isspace(uint8_t(pnm[pos]))) ++pos;
        if (pnm[pos] == '#') {
            pos = pnm.find('\n', pos);
            continue;
        }
        while (pos < pnm.size() && !std::isspace(uint8_t(pnm[pos]))) ++pos;
        ++fields;
    }
    // Past the maximum value and its single whitespace.
    while (pos < pnm.size() && std::isspace(uint8_t(pnm[pos]))) ++pos;
    while (pos < pnm.size() && !std::isspace(uint8_t(pnm[pos]))) ++pos;
    return pnm.substr(pos + 1);
}

// Component k of a code-stream as opj_decompress decodes it alone (no colour
// conversion), at the component's own size.
std::string opjPlane(const std::string& dir, const Bytes& cs, int k) {
    const std::string in = dir + "/plane.j2k", out = dir + "/plane.pgm";
    vqtest::writeFile(in, toString(cs));
    std::remove(out.c_str());
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + in + "' -o '" + out + "' -c " +
                                 std::to_string(k) + " >/dev/null 2>&1"),
              0);
    return pnmSamples(vqtest::readFile(out));
}

constexpr int kTile = 32;

// A w x h level of `tile`-pixel tiles: RGB tiles of `picture` coded losslessly
// (5/3 with the component transform), one code-stream per tile.
DirSpec rgbLevel(const std::string& dir, int w, int h, const Bytes& picture, int pictureWidth) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = kTile;
    d.compression = 33003;
    for (int ty = 0; ty < (h + kTile - 1) / kTile; ++ty)
        for (int tx = 0; tx < (w + kTile - 1) / kTile; ++tx) {
            std::string ppm = "P6\n32 32\n255\n";
            for (int y = 0; y < kTile; ++y)
                ppm.append(reinterpret_cast<const char*>(picture.data()) +
                               (size_t(ty * kTile + y) * pictureWidth + size_t(tx) * kTile) * 3,
                           kTile * 3);
            vqtest::writeFile(dir + "/tile.ppm", ppm);
            d.pieces.push_back(toBytes(j2ktest::Compress(dir, dir + "/tile.ppm", "-n 3")));
        }
    return d;
}

// A Y/Cb/Cr code-stream (9/7, lossy) of a w x h tile with its own pattern,
// its chroma sampled `cb` and `cr` (XRsiz, YRsiz): 4:2:2 unless said.
Bytes ycc(const std::string& dir, int w, int h, int seed, IntPair cb = {2, 1}, IntPair cr = {2, 1},
          std::vector<std::string>* lossless = nullptr) {
    std::vector<std::string> planes(1);
    for (int i = 0; i < w * h; ++i) planes[0] += char((i * 7 + seed * 13 + (i / w) * 5) & 0xFF);
    int k = 0;
    for (const IntPair f : {cb, cr}) {
        const int samples = (w + f.first - 1) / f.first * ((h + f.second - 1) / f.second);
        planes.emplace_back();
        for (int i = 0; i < samples; ++i) planes.back() += char((i * (3 + k) + 100 * k + seed) & 0xFF);
        ++k;
    }
    const auto factors = [](IntPair f) { return std::to_string(f.first) + "x" + std::to_string(f.second); };
    vqtest::writeFile(dir + "/tile.raw", planes[0] + planes[1] + planes[2]);
    if (lossless != nullptr) *lossless = planes;
    return toBytes(j2ktest::Compress(dir, dir + "/tile.raw",
                                     std::string(lossless != nullptr ? "-n 3" : "-n 3 -I -r 8") + " -F " +
                                         std::to_string(w) + "," + std::to_string(h) + ",3,8,u@1x1:" + factors(cb) +
                                         ":" + factors(cr)));
}

class TiffJ2K : public ::testing::TestWithParam<int> {};

// Loads the one tile of a TIFF file of one kSlideTile-pixel tile holding
// the code-stream (compression 33003) into `out`, the job's log going to
// `sink`; whether it loaded.
bool loadOneTileFile(const std::string& codestream, vqtest::RecordingSink& sink, imageContainer& out) {
    DirSpec d;
    d.width = d.height = d.tileWidth = d.tileHeight = j2ktest::kSlideTile;
    d.compression = 33003;
    d.pieces = {toBytes(codestream)};
    TiffBuilder b;
    addDir(b, d);
    auto src = source(b.bytes());
    vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
    EXPECT_NE(t, nullptr);
    ReaderMessageScope scope(&sink);
    return t && t->loadTile(0, 0, 0, 0, &out, vq_fmtRGB24);
}

} // namespace

// 48 x 40 in 32 x 32 tiles: full-chroma RGB tiles are RGB, not Y/Cb/Cr; every
// tile equals its part of the picture, edge tiles cropped to 16 and 8; raw
// tiles are the stored code-streams.
TEST_P(TiffJ2K, RgbTilesDecodeToThePicture) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_rgb_" + std::to_string(GetParam()));
    const int w = 48, h = 40;
    const Bytes picture = rgb(2 * kTile, 2 * kTile, 4);
    const DirSpec d = rgbLevel(dir, w, h, picture, 2 * kTile);
    TiffBuilder b;
    addDir(b, d);
    auto src = source(b.bytes());
    EXPECT_NE(fileReport(*src).find("JPEG2000 (Aperio) compression\n"), std::string::npos);
    vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getSubsampling(0), 1);
    EXPECT_TRUE(t->hasRawTiles(0));
    EXPECT_TRUE(t->isRawCodecSupported(0));
    EXPECT_FALSE(t->isJPEG(0));
    EXPECT_FALSE(t->isRawYCbCr(0));
    vq_ptr<vq_tileDecoder_base> decoder;
    ASSERT_TRUE(t->createTileDecoder(decoder.put(), 0));
    EXPECT_TRUE(decoder->getDecoderFlag());
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            SCOPED_TRACE(std::to_string(tx) + "," + std::to_string(ty));
            imageContainer out;
            ASSERT_TRUE(t->loadTile(tx, ty, 0, 0, &out, vq_fmtRGB24));
            const int vw = tx ? w - kTile : kTile, vh = ty ? h - kTile : kTile;
            ASSERT_EQ(out.getWidth(), vw);
            ASSERT_EQ(out.getHeight(), vh);
            std::string want;
            for (int y = 0; y < vh; ++y)
                want.append(reinterpret_cast<const char*>(picture.data()) +
                                (size_t(ty * kTile + y) * 2 * kTile + size_t(tx) * kTile) * 3,
                            size_t(vw) * 3);
            EXPECT_TRUE(visible(out) == want);
            vq_ptr<vq_raw_tile> raw;
            ASSERT_TRUE(t->loadRawTile(tx, ty, 0, 0, raw.put()));
            EXPECT_EQ(raw->getCompression(), 33003);
            const Bytes& stored = d.pieces[size_t(ty * 2 + tx)];
            ASSERT_EQ(size_t(raw->getDataLength()), stored.size());
            EXPECT_EQ(0, std::memcmp(raw->getData(), stored.data(), stored.size()));
        }
    // A file tagged 33005 decodes the same way but offers no raw tiles.
    DirSpec d5 = d;
    d5.compression = 33005;
    TiffBuilder b5;
    addDir(b5, d5);
    auto src5 = source(b5.bytes());
    vq_ptr<vq_tileloader_base> t5 = tiffTiles(*src5);
    ASSERT_NE(t5, nullptr);
    EXPECT_FALSE(t5->hasRawTiles(0));
    EXPECT_FALSE(t5->isRawYCbCr(0));
    imageContainer out;
    EXPECT_TRUE(t5->loadTile(1, 1, 0, 0, &out, vq_fmtRGB24));
    EXPECT_EQ(out.getWidth(), w - kTile);
}

// Y/Cb/Cr tiles of subsampled chroma: the file says the code-streams'
// subsampling, under any YCbCrSubSampling tag, and the tiles come as their
// planes, edge planes cropped (Y 16 x 8, chroma the part of it the sampling
// covers): 4:2:2 tiles equal to opj_decompress's components, and lossless
// 4:2:2, 4:2:0 and 4:4:0 tiles under tags that say otherwise equal to the
// planes coded.
TEST_P(TiffJ2K, YCbCrTilesComeAsTheirPlanes) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_ycc_" + std::to_string(GetParam()));
    const int w = 48, h = 40;
    const struct {
        const char* name;
        IntPair chroma;
        int subsampling;
        std::vector<uint16_t> tag;  // YCbCrSubsampling under YCbCr
        bool lossless;
    } cases[] = {
        {"4:2:2", {2, 1}, 2, {}, false},
        {"4:2:2 tagged 1, 1", {2, 1}, 2, {1, 1}, true},
        {"4:2:0 tagged 2, 1", {2, 2}, 4, {2, 1}, true},
        {"4:4:0 tagged 2, 2", {1, 2}, 3, {2, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirSpec d;
        d.width = w;
        d.height = h;
        d.tileWidth = d.tileHeight = kTile;
        d.compression = 33003;
        if (!c.tag.empty()) {
            d.photometric = 6;
            d.extra = {shorts(530, c.tag)};
        }
        // Lossless cases store one code-stream in every tile, the 4:2:2 one
        // tells the tiles apart.
        std::vector<std::string> coded;
        for (int i = 0; i < 4; ++i)
            d.pieces.push_back(c.lossless && i > 0 ? d.pieces[0]
                                                   : ycc(dir, kTile, kTile, i, c.chroma, c.chroma,
                                                         c.lossless ? &coded : nullptr));
        TiffBuilder b;
        addDir(b, d);
        auto src = source(b.bytes());
        EXPECT_NE(fileReport(*src).find("JPEG2000 (Aperio) compression\n"), std::string::npos);
        vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getSubsampling(0), c.subsampling);
        EXPECT_TRUE(t->isRawYCbCr(0));
        const IntPair full(kTile / c.chroma.first, kTile / c.chroma.second);
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 2; ++tx) {
                SCOPED_TRACE(std::to_string(tx) + "," + std::to_string(ty));
                const int i = ty * 2 + tx;
                const int vw = tx ? w - kTile : kTile, vh = ty ? h - kTile : kTile;
                const IntPair shown((vw + c.chroma.first - 1) / c.chroma.first,
                                    (vh + c.chroma.second - 1) / c.chroma.second);
                imageContainer y, cb, cr;
                ASSERT_TRUE(t->loadTileYCbCr(tx, ty, 0, 0, &y, &cb, &cr));
                EXPECT_EQ(y.getFormat(), vq_fmtPlaneY);
                EXPECT_EQ(cr.getFormat(), vq_fmtPlaneCr);
                ASSERT_EQ(IntPair(y.getWidth(), y.getHeight()), IntPair(vw, vh));
                ASSERT_EQ(IntPair(cb.getWidth(), cb.getHeight()), shown);
                ASSERT_EQ(IntPair(cr.getWidth(), cr.getHeight()), shown);
                // Lossless planes come back as coded; of lossy ones, OpenJPEG's
                // own decode is exact, and our codec's 9/7 arithmetic may round
                // a sample one level the other way.
                const auto plane = [&](int k) {
                    return c.lossless ? coded[size_t(k)] : opjPlane(dir, d.pieces[size_t(i)], k);
                };
                const int allowed = c.lossless || GetParam() == 2 ? 0 : 1;
                EXPECT_LE(largestDifference(visible(y), corner(plane(0), kTile, vw, vh)), allowed);
                EXPECT_LE(largestDifference(visible(cb), corner(plane(1), full.first, shown.first, shown.second)),
                          allowed);
                EXPECT_LE(largestDifference(visible(cr), corner(plane(2), full.first, shown.first, shown.second)),
                          allowed);
            }
    }
}

// Code-streams whose size does not match their tile: a smaller one that does
// not cover the visible part and a larger one are refused by both decodes,
// the job's log naming the tile and giving both sizes; an edge tile stored
// at its visible size is accepted. A code-stream of full chroma among 4:2:2
// ones (a file without a YCbCrSubsampling tag, sampled as its first tile)
// is refused as planes and as pixels, the log giving its components'
// sampling and the file's.
TEST_P(TiffJ2K, CodestreamsThatDoNotFitTheTileAreRefused) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_sizes_" + std::to_string(GetParam()));
    DirSpec d;
    d.width = 48;
    d.height = 40;
    d.tileWidth = d.tileHeight = kTile;
    d.compression = 33003;
    d.pieces = {ycc(dir, kTile, kTile, 1), ycc(dir, 16, 16, 2), ycc(dir, 64, 64, 3), ycc(dir, 16, 8, 4)};
    TiffBuilder b;
    addDir(b, d);
    auto src = source(b.bytes());
    vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
    ASSERT_NE(t, nullptr);
    // The right column shows 16 x 32; the bottom row 32 x 8.
    const struct {
        int x, y;
        bool decodes;
        const char* says;
    } cases[] = {
        {0, 0, true, nullptr},
        {1, 0, false, "holds 16 x 16 samples, fewer than the 16 x 32 the tile shows"},
        {0, 1, false, "its code-stream declares 64 x 64 pixels, more than the stored tile's 32 x 32"},
        {1, 1, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const std::string tile =
            "JPEG 2000 tile (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") of level 0 refused: ";
        for (const bool planes : {false, true}) {
            vqtest::ScopedRecordingSink lines;
            imageContainer rgbOut, y, cb, cr;
            if (planes)
                EXPECT_EQ(t->loadTileYCbCr(c.x, c.y, 0, 0, &y, &cb, &cr), c.decodes);
            else
                EXPECT_EQ(t->loadTile(c.x, c.y, 0, 0, &rgbOut, vq_fmtRGB24), c.decodes);
            if (c.says) {
                EXPECT_TRUE(lines.contains(tile, c.says)) << planes << "\n" << lines.all();
            }
        }
    }
    // A code-stream with full chroma among 4:2:2 tiles would give chroma
    // planes of another size than the file's subsampling, and pixels the
    // file's sampling does not make: refused both ways.
    DirSpec mixed = d;
    mixed.pieces[0] = d.pieces[0];
    mixed.pieces[3] = d.pieces[3];
    const Bytes picture = rgb(kTile, kTile, 2);
    mixed.pieces[1] = rgbLevel(dir, kTile, kTile, picture, kTile).pieces[0];
    TiffBuilder bm;
    addDir(bm, mixed);
    auto srcMixed = source(bm.bytes());
    vq_ptr<vq_tileloader_base> tm = tiffTiles(*srcMixed);
    ASSERT_NE(tm, nullptr);
    imageContainer y, cb, cr, pixels;
    EXPECT_TRUE(tm->loadTileYCbCr(0, 0, 0, 0, &y, &cb, &cr));
    for (const bool planes : {true, false}) {
        SCOPED_TRACE(planes ? "planes" : "pixels");
        vqtest::ScopedRecordingSink lines;
        EXPECT_FALSE(planes ? tm->loadTileYCbCr(1, 0, 0, 0, &y, &cb, &cr)
                            : tm->loadTile(1, 0, 0, 0, &pixels, vq_fmtRGB24));
        EXPECT_TRUE(lines.contains("JPEG 2000 tile (1, 0) of level 0 refused: its code-stream's components are "
                                   "sampled 1x1, 1x1, 1x1, where the first tile of level 0 samples its chroma 2x1 (1x1, 2x1, 2x1)"))
            << lines.all();
    }
}

// Y, Cb, Cr tiles at full resolution without the component transform, as
// compression 33003 (Aperio's JPEG 2000 of YCbCr) declares them, in a TIFF
// file (Photometric YCbCr, YCbCrSubSampling 1, 1) and in a slide
// (Photometric RGB, as Aperio tags its levels): every tile, edge tiles cut
// to their visible part, is its planes converted from YCbCr as JFIF defines
// it, not the planes taken as R, G, B. The same tiles tagged 33005 (RGB)
// are taken as R, G, B.
TEST_P(TiffJ2K, FullResolutionTilesAreYCbCrWhereTheCompressionSaysSo) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_ycc444_" + std::to_string(GetParam()));
    std::string planes;
    for (int i = 0; i < kTile * kTile; ++i) planes += char((i * 7 + (i / kTile) * 5) & 0xFF);
    for (int i = 0; i < kTile * kTile; ++i) planes += char(60 + (i * 3) % 140);
    for (int i = 0; i < kTile * kTile; ++i) planes += char(200 - (i * 5 + i / kTile) % 140);
    vqtest::writeFile(dir + "/tile.raw", planes);
    const Bytes cs = toBytes(j2ktest::Compress(dir, dir + "/tile.raw", "-n 3 -mct 0 -F 32,32,3,8,u@1x1:1x1:1x1"));
    // A level of w x h in tiles of tile x h of the code-stream, as a TIFF
    // file (Photometric YCbCr, tagged 1, 1) or a slide; its tile reader.
    std::unique_ptr<MemorySource> src;
    const auto open = [&](int w, int h, int tile, const Bytes& codestream, int compression, bool slide) {
        DirSpec d;
        d.width = w;
        d.height = h;
        d.tileWidth = tile;
        d.tileHeight = std::min(h, kTile);
        d.compression = compression;
        if (!slide) {
            d.photometric = 6;
            d.extra = {shorts(530, {1, 1})};
        }
        d.pieces.assign(size_t((w + tile - 1) / tile * ((h + kTile - 1) / kTile)), codestream);
        TiffBuilder b;
        addDir(b, d);
        src = source(b.bytes());
        vq_ptr<vq_tileloader_base> t;
        if (!slide) return tiffTiles(*src);
        return createSVSRawTileLoader(src->stream.get(), t.put()) ? t : vq_ptr<vq_tileloader_base>();
    };
    const int w = 48, h = 40;
    for (const int compression : {33003, 33005})
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(std::to_string(compression) + (slide ? " slide" : " TIFF file"));
            const vq_ptr<vq_tileloader_base> t = open(w, h, kTile, cs, compression, slide);
            ASSERT_NE(t, nullptr);
            EXPECT_FALSE(t->isRawYCbCr(0));
            for (int i = 0; i < 4; ++i) {
                const int vw = i % 2 ? w - kTile : kTile, vh = i / 2 ? h - kTile : kTile;
                imageContainer out;
                ASSERT_TRUE(t->loadTile(i % 2, i / 2, 0, 0, &out, vq_fmtRGB24));
                const std::string got = visible(out);
                ASSERT_EQ(got.size(), size_t(vw) * vh * 3);
                int worst = 0;
                for (int y = 0; y < vh; ++y)
                    for (int x = 0; x < vw; ++x) {
                        const size_t at = size_t(y) * kTile + x;
                        const double Y = uint8_t(planes[at]), cb = uint8_t(planes[kTile * kTile + at]) - 128.0,
                                     cr = uint8_t(planes[2 * kTile * kTile + at]) - 128.0;
                        const double ycc[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
                        for (int k = 0; k < 3; ++k) {
                            const double want = compression == 33003 ? std::clamp(ycc[k], 0.0, 255.0)
                                                                     : uint8_t(planes[size_t(k) * kTile * kTile + at]);
                            const int sample = uint8_t(got[(size_t(y) * vw + x) * 3 + k]);
                            worst = std::max(worst, int(std::lround(std::abs(sample - want))));
                        }
                    }
                EXPECT_LE(worst, compression == 33003 ? 1 : 0) << "tile " << i;
            }
        }
    // A tile too large to be held whole is read as strips, its rows decoded
    // one by one: they are the pixels its whole decoding makes, converted
    // from YCbCr under 33003 and taken as they are under 33005.
    const int wide = 1040;
    std::string widePlanes;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < wide * 8; ++i) widePlanes += planes[size_t(k) * kTile * kTile + size_t(i) % (kTile * kTile)];
    vqtest::writeFile(dir + "/wide.raw", widePlanes);
    const Bytes wideCs =
        toBytes(j2ktest::Compress(dir, dir + "/wide.raw", "-n 3 -mct 0 -F 1040,8,3,8,u@1x1:1x1:1x1"));
    std::string pixels[2];
    for (const int compression : {33003, 33005})
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(std::to_string(compression) + (slide ? " slide" : " TIFF file") + " of a wide tile");
            const vq_ptr<vq_tileloader_base> t = open(wide, 8, wide, wideCs, compression, slide);
            ASSERT_NE(t, nullptr);
            vq_ptr<vq_stripLoader_base> strips;
            ASSERT_TRUE(t->getRowStrips(0, 0, strips.put()));
            ASSERT_TRUE(strips->prepareStrips(8, vq_fmtRGB24));
            imageContainer strip, tile;
            int done = 0;
            ASSERT_TRUE(strips->readNextStrip(&done, &strip));
            ASSERT_TRUE(t->loadTile(0, 0, 0, 0, &tile, vq_fmtRGB24));
            EXPECT_TRUE(visible(strip) == visible(tile));
            pixels[compression == 33003 ? 0 : 1] = visible(strip);
        }
    EXPECT_FALSE(pixels[0] == pixels[1]);
}

// Code-streams as encoders other than opj_compress write them
// (j2ktest::EncoderForms: raw segments padded with ones or zeros, TNsot one
// short, a progression change whose CEpoc is 255, a marker without a
// segment in the main header and in a tile-part header), and as opj_compress
// writes them given two overlapping progression changes (the packets named
// again after the tile's last packet), each the one tile of a TIFF file,
// decode on both kinds to opj_decompress's picture of the code-stream each
// was made from, the job's log holding the one warning the form gives, or
// nothing.
TEST_P(TiffJ2K, CodestreamsOfOtherEncodersDecode) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_encoders_" + std::to_string(GetParam()));
    for (const j2ktest::EncoderForm& f : j2ktest::EncoderForms(dir)) {
        SCOPED_TRACE(f.name);
        vqtest::RecordingSink sink;
        imageContainer out;
        ASSERT_TRUE(loadOneTileFile(f.codestream, sink, out)) << sink.all();
        EXPECT_TRUE(visible(out) == j2ktest::OpjDecompress(dir, f.original, "ppm"));
        EXPECT_EQ(sink.lines(), f.Lines("JPEG 2000 tile"));
    }
}

// Damage in such code-streams (j2ktest::RefusedForms), each the one tile
// of a TIFF file, fails the tile, the job's log naming it and what the
// reading found (after the warning it gave): a raw segment's padding
// rewritten under predictable termination with our own codec (OpenJPEG
// checks no raw padding and decodes it to opj_decompress's picture), packets
// named again after the tile's last packet that no longer read whole as
// such, a tile-part beyond the count its tile declares whose bytes the tile
// has no packet for, or whose header does not read, with both.
TEST_P(TiffJ2K, DamageInCodestreamsOfOtherEncodersFailsTheTile) {
    const KindSetting kind(GetParam());
    const std::string dir = vqtest::scratchDir("tiff_j2k_encoder_damage_" + std::to_string(GetParam()));
    for (const j2ktest::RefusedForm& f : j2ktest::RefusedForms(dir)) {
        SCOPED_TRACE(f.name);
        const bool refused = GetParam() == 0 || f.openJpegRefuses;
        vqtest::RecordingSink sink;
        imageContainer out;
        EXPECT_EQ(loadOneTileFile(f.codestream, sink, out), !refused);
        if (!refused) {
            EXPECT_TRUE(visible(out) == j2ktest::OpjDecompress(dir, f.codestream, "ppm"));
            EXPECT_TRUE(sink.lines().empty()) << sink.all();
            continue;
        }
        std::vector<std::string> lines;
        if (!f.warning.empty())
            lines.push_back("JPEG 2000 tile warning: " + f.warning + "\n");
        lines.push_back("JPEG 2000 tile (0, 0) of level 0 refused: " + f.words + f.codestreamTile + "\n");
        EXPECT_EQ(sink.lines(), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffJ2K, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "OwnCodec" : "OpenJpeg"; });

// The subsampling a job keeping the source's own takes from a TIFF or a
// slide of JPEG 2000 tiles is what the SIZ segment of the first tile's
// code-stream declares, read without decoding the tile (a tile cut right
// after the segment says the same), for the TIFF file info, the TIFF tile
// reader and the slide reader alike. Grey is 4:4:4, as for a JP2 file. A
// YCbCrSubsampling tag, which describes JPEG and uncompressed samples, says
// nothing, under YCbCr as under RGB, and a YCbCr file without the tag opens
// without a word of the TIFF library. A slide, which reads its JPEG 2000
// tiles as pixels only, refuses tiles that make none (chroma components
// sampled apart) when it is opened.
TEST(TiffJ2KSubsampling, TheFirstCodestreamsSamplingIsTheFiles) {
    const std::string dir = vqtest::scratchDir("tiff_j2k_subsampling");
    const Bytes picture = rgb(kTile, kTile, 5);
    const Bytes lossless = rgbLevel(dir, kTile, kTile, picture, kTile).pieces[0];
    std::string pgm = "P5\n32 32\n255\n";
    for (int i = 0; i < kTile * kTile; ++i) pgm += char(picture[size_t(i) * 3]);
    vqtest::writeFile(dir + "/grey.pgm", pgm);
    // SOC, and SIZ of three components: 2 + 2 + 38 + 3 x 3 bytes.
    Bytes cut = ycc(dir, kTile, kTile, 1);
    cut.resize(51);
    const struct {
        const char* name;
        Bytes codestream;
        int compression;
        int subsampling;
        int photometric = 2;
        std::vector<uint16_t> tag = {};  // YCbCrSubsampling
        bool slide = true;               // whether a slide of it opens
    } cases[] = {
        {"lossless RGB tagged 33005", lossless, 33005, 1},
        {"lossless RGB tagged 33003", lossless, 33003, 1},
        {"4:2:2", ycc(dir, kTile, kTile, 1), 33003, 2},
        {"chroma halved down", ycc(dir, kTile, kTile, 1, {1, 2}, {1, 2}), 33003, 3},
        {"4:2:0", ycc(dir, kTile, kTile, 1, {2, 2}, {2, 2}), 33003, 4},
        {"grey", toBytes(j2ktest::Compress(dir, dir + "/grey.pgm", "-n 3")), 33003, 1},
        {"4:2:2 cut after its SIZ segment", cut, 33003, 2},
        {"chroma components sampled apart", ycc(dir, kTile, kTile, 1, {2, 1}, {2, 2}), 33003, 5, 2, {}, false},
        {"no code-stream", Bytes(60, 0x11), 33003, 5},
        {"4:2:0 tagged 2, 1 under YCbCr", ycc(dir, kTile, kTile, 1, {2, 2}, {2, 2}), 33003, 4, 6, {2, 1}},
        {"4:2:2 tagged 2, 2 under YCbCr", ycc(dir, kTile, kTile, 1), 33003, 2, 6, {2, 2}},
        {"4:2:2 tagged 1, 1 under YCbCr", ycc(dir, kTile, kTile, 1), 33003, 2, 6, {1, 1}},
        {"4:2:2 under YCbCr without a tag", ycc(dir, kTile, kTile, 1), 33003, 2, 6},
        {"lossless RGB tagged 1, 2 under YCbCr", lossless, 33003, 1, 6, {1, 2}},
        {"4:2:0 tagged 2, 1 under RGB", ycc(dir, kTile, kTile, 1, {2, 2}, {2, 2}), 33003, 4, 2, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The TIFF library has nothing to say of any of them.
        vqtest::ScopedRecordingSink lines;
        DirSpec d;
        d.width = d.height = d.tileWidth = d.tileHeight = kTile;
        d.compression = c.compression;
        d.photometric = c.photometric;
        if (!c.tag.empty()) d.extra = {shorts(530, c.tag)};
        d.pieces = {c.codestream};
        TiffBuilder b;
        addDir(b, d);
        auto src = source(b.bytes());
        vq_ptr<vq_loader_base> l;
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(createTIFFLoader(src->stream.get(), l.put()) && l->getFileInfo(info.put()));
        EXPECT_EQ(info->getSubsampling(), c.subsampling);
        vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getSubsampling(0), c.subsampling);
        vq_ptr<vq_tileloader_base> slide;
        ASSERT_EQ(createSVSRawTileLoader(src->stream.get(), slide.put()), c.slide);
        if (!c.slide) continue;
        EXPECT_EQ(slide->getSubsampling(0), c.subsampling);
        EXPECT_FALSE(slide->isRawYCbCr(0)) << "JPEG 2000 tiles are decoded, never taken as JPEG planes";
        EXPECT_FALSE(lines.contains("TIFF:")) << lines.all();
    }
}

// Eight threads loading every tile of a 4 x 4-tile level, in different
// orders, of a plain TIFF and of an SVS slide, with either decoder kind, get
// the tiles one thread gets.
TEST(TiffJ2KThreads, EightThreadsDecodeWhatOneThreadDecodes) {
    const std::string dir = vqtest::scratchDir("tiff_j2k_threads");
    const int size = 4 * kTile - 8;
    const Bytes picture = rgb(4 * kTile, 4 * kTile, 11);
    const DirSpec d = rgbLevel(dir, size, size, picture, 4 * kTile);
    for (int combination = 0; combination < 4; ++combination) {
        const bool svs = combination % 2 == 1;
        const KindSetting kind(combination < 2 ? 0 : 2);
        SCOPED_TRACE(std::string(svs ? "svs" : "tif") + (combination < 2 ? " own codec" : " OpenJPEG"));
        TiffBuilder b;
        addDir(b, d);
        auto src = source(b.bytes());
        vq_ptr<vq_tileloader_base> t;
        if (svs)
            ASSERT_TRUE(createSVSRawTileLoader(src->stream.get(), t.put()));
        else
            t = tiffTiles(*src);
        ASSERT_NE(t, nullptr);
        std::vector<std::string> single(16);
        for (int i = 0; i < 16; ++i) {
            imageContainer out;
            ASSERT_TRUE(t->loadTile(i % 4, i / 4, 0, 0, &out, vq_fmtRGB24));
            single[size_t(i)] = visible(out);
        }
        std::vector<std::vector<std::string>> got(8, std::vector<std::string>(16));
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 8; ++k)
            threads.emplace_back([&, k] {
                for (int j = 0; j < 16; ++j) {
                    const int i = (j * 5 + k * 3) % 16;
                    imageContainer out;
                    if (!t->loadTile(i % 4, i / 4, 0, 0, &out, vq_fmtRGB24)) ++failures;
                    got[size_t(k)][size_t(i)] = visible(out);
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0);
        for (int k = 0; k < 8; ++k)
            for (int i = 0; i < 16; ++i) EXPECT_TRUE(got[size_t(k)][size_t(i)] == single[size_t(i)]) << k << " " << i;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A file of one 2048 x 2048 RGB tile of a flat picture, a few hundred bytes
// of code-stream, converted into a pyramid of 256-pixel tiles on one
// thread: the decoded tile is cut into the pyramid's tiles while it is held
// once, not again as the halves and quarters of its cutting, so the run
// holds at most half as much again as the tile's pixels at once (the
// decoding's own peak) and the pyramid is whole.
TEST(TiffJ2KHeap, ALargeTileIsHeldOnceWhileThePyramidIsCutFromIt) {
    const std::string dir = vqtest::scratchDir("tiff_j2k_heap");
    const int side = 2048;
    std::string ppm = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int i = 0; i < side * side; ++i) ppm += "\xC8\x78\x5A";
    vqtest::writeFile(dir + "/flat.ppm", ppm);
    ppm.clear();
    ppm.shrink_to_fit();
    DirSpec d;
    d.width = d.height = d.tileWidth = d.tileHeight = side;
    d.compression = 33005;
    d.pieces.push_back(toBytes(j2ktest::Compress(dir, dir + "/flat.ppm", "-b 32,32 -r 20")));
    ASSERT_LT(d.pieces[0].size(), 4096u);
    TiffBuilder b;
    addDir(b, d);
    auto src = source(b.bytes());
    vq_ptr<vq_tileloader_base> t = tiffTiles(*src);
    ASSERT_NE(t, nullptr);

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setLoaderThreadCount(0);
    global->setEncoderThreadCount(1);
    global->setMultiThreaded(false);
    vq_ptr<pyramidtest::RecordingOutput> out = pyramidtest::RecordingOutput::make();
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutput(out.get());
    driver->setPreferredTileSize(256);
    ASSERT_TRUE(vqtest::watchHeapPeak());
    const size_t before = vqtest::resetHeapPeak();
    ASSERT_TRUE(driver->kestrixTiles(t.get(), 0, 0, "out", ".jpg"));
    const size_t pixels = size_t(side) * side * 3;
    const size_t held = vqtest::heapPeak() - before;
    EXPECT_LT(held, pixels + pixels / 2);
    // Levels of 8 x 8, 4 x 4, 2 x 2 and 1 x 1 tiles.
    EXPECT_EQ(out->tiles.size(), 85u);
}
#endif
