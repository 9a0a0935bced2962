// The JPEG 2000 tile decoder on SVS-style tiles (bare code-streams made by
// opj_compress), with our own codec and with OpenJPEG; lossless tiles must
// give back exactly what opj_decompress gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/reader_messages.h"
#include "engine/base/run_cancel.h"
#include "engine/base/stream.h"
#include "j2k/diagnostics.h"
#include "j2k/encoder/native_tile_encoder.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/j2k_tile_decoder.h"
#include "j2k/openjpeg_fixture.h"
#include "j2k/sample_convert.h"
#include "j2k/tile_decoder_fixture.h"
#include "support/heap_peak.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

namespace {

constexpr int kW = 64, kH = 48;

using j2ktest::Bytes;
using j2ktest::Decoder;
using j2ktest::OpjDecompress;
using j2ktest::Visible;

std::string Columns(const std::string& rows, int width, int keep, int channels) {
    std::string out;
    for (size_t y = 0; y < rows.size() / (size_t(width) * channels); ++y)
        out += rows.substr(y * width * channels, size_t(keep) * channels);
    return out;
}

class J2KTiles : public ::testing::TestWithParam<int> {};

// Y, Cb and Cr planes of an 8-bit picture whose chroma is sampled every
// `f` columns and rows (the chroma planes of ceil(w / f) x ceil(h / f)), Y a
// pattern and the chroma smooth between 60 and 200 (constant along each
// row when `rowChroma`). opj_compress reads w * h / (fx * fy) samples of
// each chroma plane of a raw image, rounded down, and codes the plane's
// last samples as 0 when that is fewer than the plane holds (an odd width
// or height): they are 0 here too.
struct YccPlanes {
    int w = 0, h = 0, cw = 0, ch = 0;
    std::string y, cb, cr;
};
YccPlanes MakeYcc(int w, int h, IntPair f, bool rowChroma) {
    YccPlanes p{w, h, (w + f.first - 1) / f.first, (h + f.second - 1) / f.second, {}, {}, {}};
    for (int i = 0; i < w * h; ++i)
        p.y += char((i * 37 + i / w * 11) & 0xFF);
    const int read = w * h / (f.first * f.second);
    for (int r = 0; r < p.ch; ++r)
        for (int c = 0; c < p.cw; ++c) {
            const int x = rowChroma ? 0 : c;
            const bool coded = r * p.cw + c < read;
            p.cb += char(coded ? 60 + (x * 23 + r * 7) % 141 : 0);
            p.cr += char(coded ? 200 - (x * 13 + r * 17) % 141 : 0);
        }
    return p;
}

// The planes coded losslessly by opj_compress, as a raw image: the chroma
// samples it reads one plane after the other.
std::string CompressYcc(const std::string& dir, const YccPlanes& p, IntPair f, const std::string& options) {
    const std::string path = dir + "/ycc.raw";
    const size_t read = size_t(p.w) * p.h / (f.first * f.second);
    vqtest::writeFile(path, p.y + p.cb.substr(0, read) + p.cr.substr(0, read));
    const std::string sampling = std::to_string(f.first) + "x" + std::to_string(f.second);
    return j2ktest::Compress(dir, path, options + " -F " + std::to_string(p.w) + "," + std::to_string(p.h) +
                                            ",3,8,u@1x1:" + sampling + ":" + sampling);
}

// The largest difference between the visible RGB pixels and the colours of
// the Y, Cb, Cr picture whose chroma is sampled `f` over the visible part:
// halved chroma up-sampled with the triangle filter (3/4 of the nearest
// sample and 1/4 of the next on the other side, across and then down, the
// plane's edge samples repeated past its edges), then YCbCr to RGB as JFIF
// defines it.
int MaxDifferenceFromYcc(imageContainer& out, const YccPlanes& p, IntPair f) {
    const std::string pixels = Visible(out);
    int worst = 0;
    for (int y = 0; y < out.getHeight(); ++y)
        for (int x = 0; x < out.getWidth(); ++x) {
            const auto across = [&](const std::string& plane, int row) {
                const int c = x / f.first, other = std::clamp(x % 2 == 0 ? c - 1 : c + 1, 0, p.cw - 1);
                const double nearest = uint8_t(plane[size_t(row) * p.cw + c]);
                return f.first == 1 ? nearest : 0.75 * nearest + 0.25 * uint8_t(plane[size_t(row) * p.cw + other]);
            };
            const auto chroma = [&](const std::string& plane) {
                const int r = y / f.second, other = std::clamp(y % 2 == 0 ? r - 1 : r + 1, 0, p.ch - 1);
                return (f.second == 1 ? across(plane, r) : 0.75 * across(plane, r) + 0.25 * across(plane, other)) -
                       128.0;
            };
            const double Y = uint8_t(p.y[size_t(y) * p.w + x]), cb = chroma(p.cb), cr = chroma(p.cr);
            const double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            for (int k = 0; k < 3; ++k) {
                const double want = std::clamp(rgb[k], 0.0, 255.0);
                const int got = uint8_t(pixels[(size_t(y) * out.getWidth() + x) * 3 + k]);
                worst = std::max(worst, int(std::lround(std::abs(got - want))));
            }
        }
    return worst;
}

} // namespace

TEST_P(J2KTiles, RgbGreyAndEdgeCropEqualOpjDecompress) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_rgb_" + std::to_string(GetParam()));
    const std::string rgb = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "rgb", kW, kH, 3, 5), "-n 3");
    const std::string grey = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "grey", kW, kH, 1, 6), "-n 3");
    const std::string rgbPixels = OpjDecompress(dir, rgb, "ppm");
    const std::string greyPixels = OpjDecompress(dir, grey, "pgm");
    ASSERT_EQ(rgbPixels.size(), size_t(kW) * kH * 3);

    auto d = Decoder(GetParam());
    imageContainer out;
    // No tile size: the image size.
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(rgb), int32_t(rgb.size()), &out));
    EXPECT_EQ(out.getFormat(), vq_fmtRGB24);
    EXPECT_EQ(Visible(out), rgbPixels);

    // A code-stream of several tiles whose image starts away from the
    // reference grid's origin: each tile lands at its place in the image.
    const std::string tiled = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "rgb", kW, kH, 3, 5), "-n 3 -d 7,5 -t 24,20");
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(tiled), int32_t(tiled.size()), &out));
    EXPECT_EQ(Visible(out), OpjDecompress(dir, tiled, "ppm"));

    // A grey tile fills the three channels alike.
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(grey), int32_t(grey.size()), &out));
    std::string expected;
    for (char v : greyPixels)
        expected += std::string(3, v);
    EXPECT_EQ(Visible(out), expected);

    // Last column of a level whose edge width is 40: a full-size container
    // showing the first 40 columns.
    d->tileSize = IntPair(kW, kH);
    d->tileCounts = {IntPair(2, 1)};
    d->edgeSizes = {IntPair(40, kH)};
    ASSERT_TRUE(d->decodeTile({1, 0}, 0, Bytes(rgb), int32_t(rgb.size()), &out));
    EXPECT_EQ(out.getFullSize(), IntPair(kW, kH));
    EXPECT_EQ(out.getWidth(), 40);
    EXPECT_EQ(Visible(out), Columns(rgbPixels, kW, 40, 3));
    // Not in the last column: whole.
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(rgb), int32_t(rgb.size()), &out));
    EXPECT_EQ(out.getWidth(), kW);

    // A code-stream smaller than the stored tile size is refused, not
    // written past or left half filled.
    d->tileSize = IntPair(2 * kW, kH);
    d->tileCounts.clear();
    EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(rgb), int32_t(rgb.size()), &out));
    // A truncated code-stream fails or decodes, but never reads past its bytes
    // (the sanitizers watch this).
    d->tileSize = IntPair(0, 0);
    for (size_t cut : {size_t(10), size_t(60), rgb.size() / 2}) {
        const std::string part = rgb.substr(0, cut);
        d->decodeTile({0, 0}, 0, Bytes(part), int32_t(part.size()), &out);
    }
}

TEST_P(J2KTiles, ChromaPlanesOf422Tiles) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_422_" + std::to_string(GetParam()));
    // Y at full size, Cb and Cr at half width, as raw planes one after another.
    std::string raw;
    for (int i = 0; i < kW * kH; ++i)
        raw += char((i * 7) & 0xFF);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kW / 2 * kH; ++i)
            raw += char((i * (3 + k) + 100 * k) & 0xFF);
    const std::string rawPath = dir + "/ycc.raw";
    vqtest::writeFile(rawPath, raw);
    const std::string cs = j2ktest::Compress(dir, rawPath, "-n 3 -F " + std::to_string(kW) + "," + std::to_string(kH) +
                                                               ",3,8,u@1x1:2x1:2x1");
    auto d = Decoder(GetParam());
    imageContainer y, cb, cr;
    ASSERT_TRUE(d->decodeTileYCbCr({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr));
    EXPECT_EQ(y.getFormat(), vq_fmtPlaneY);
    EXPECT_EQ(cb.getFormat(), vq_fmtPlaneCb);
    EXPECT_EQ(Visible(y), raw.substr(0, kW * kH));
    EXPECT_EQ(Visible(cb), raw.substr(kW * kH, kW / 2 * kH));
    EXPECT_EQ(Visible(cr), raw.substr(kW * kH + kW / 2 * kH));

    // Edge crop 40 wide: Y 40, chroma 20.
    d->tileSize = IntPair(kW, kH);
    d->tileCounts = {IntPair(2, 1)};
    d->edgeSizes = {IntPair(40, kH)};
    ASSERT_TRUE(d->decodeTileYCbCr({1, 0}, 0, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr));
    EXPECT_EQ(y.getWidth(), 40);
    EXPECT_EQ(cb.getWidth(), 20);
    EXPECT_EQ(Visible(cr), Columns(raw.substr(kW * kH + kW / 2 * kH), kW / 2, 20, 1));

    // The RGB form converts the 4:2:2 tile from YCbCr: a grey pattern (chroma
    // 128) comes out with R = G = B = Y.
    std::string greyRaw = raw.substr(0, kW * kH) + std::string(kW * kH, char(128));
    vqtest::writeFile(rawPath, greyRaw);
    const std::string greyCs = j2ktest::Compress(dir, rawPath, "-n 3 -F " + std::to_string(kW) + "," +
                                                                   std::to_string(kH) + ",3,8,u@1x1:2x1:2x1");
    imageContainer rgbOut;
    d->tileSize = IntPair(0, 0);
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(greyCs), int32_t(greyCs.size()), &rgbOut));
    std::string expected;
    for (int i = 0; i < kW * kH; ++i)
        expected += std::string(3, greyRaw[i]);
    EXPECT_EQ(Visible(rgbOut), expected);
}

// Odd widths and heights for every sampling the tiles come in: 4:4:4 RGB
// (through the component transform) decodes to what opj_decompress gives;
// 4:2:2, 4:4:0 and 4:2:0 decode to their planes exactly (the chroma planes
// rounded up), and to RGB pixels holding the picture's colours to the last
// column and row: the very pixels the engine makes of those planes, 4:2:2
// also in an edge tile cut to an odd width and at a reduction whose size is
// odd.
TEST_P(J2KTiles, OddSizesOfEverySampling) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_odd_" + std::to_string(GetParam()));
    auto d = Decoder(GetParam());
    for (IntPair size : {IntPair(63, 47), IntPair(64, 47), IntPair(63, 48), IntPair(3, 5)}) {
        const std::string what = std::to_string(size.first) + " x " + std::to_string(size.second);
        d->tileSize = IntPair(0, 0);
        d->tileCounts.clear();
        imageContainer rgbOut;
        const std::string rgb =
            j2ktest::Compress(dir, j2ktest::WritePnm(dir, "rgb", size.first, size.second, 3, 9), "-n 2");
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(rgb), int32_t(rgb.size()), &rgbOut)) << what;
        EXPECT_EQ(Visible(rgbOut), OpjDecompress(dir, rgb, "ppm")) << what;
        for (IntPair f : {IntPair(2, 1), IntPair(1, 2), IntPair(2, 2)}) {
            SCOPED_TRACE(what + " chroma " + std::to_string(f.first) + "x" + std::to_string(f.second));
            const YccPlanes p = MakeYcc(size.first, size.second, f, false);
            const std::string cs = CompressYcc(dir, p, f, "-n 2");
            imageContainer y, cb, cr;
            ASSERT_TRUE(d->decodeTileYCbCr({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr));
            // Compared as booleans: a failure prints no plane of bytes.
            EXPECT_TRUE(Visible(y) == p.y);
            EXPECT_TRUE(Visible(cb) == p.cb);
            EXPECT_TRUE(Visible(cr) == p.cr);
            ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &rgbOut));
            EXPECT_EQ(rgbOut.getWidth(), size.first);
            EXPECT_EQ(rgbOut.getHeight(), size.second);
            EXPECT_LE(MaxDifferenceFromYcc(rgbOut, p, f), 2);
            // The pixels a run taking the tile's planes makes of them.
            imageContainer fromPlanes;
            const int32_t code = f == IntPair(2, 1) ? 2 : f == IntPair(1, 2) ? 3 : 4;
            ASSERT_TRUE(fromPlanes.fromYCbCrPlanes(&y, &cb, &cr, code));
            EXPECT_TRUE(Visible(rgbOut) == Visible(fromPlanes));
        }
    }
    // The last tile of a level whose edge is 41 x 35.
    const YccPlanes p = MakeYcc(64, 48, IntPair(2, 1), false);
    const std::string cs = CompressYcc(dir, p, IntPair(2, 1), "-n 3");
    d->tileSize = IntPair(64, 48);
    d->tileCounts = {IntPair(2, 2)};
    d->edgeSizes = {IntPair(41, 35)};
    imageContainer edge;
    ASSERT_TRUE(d->decodeTile({1, 1}, 0, Bytes(cs), int32_t(cs.size()), &edge));
    EXPECT_EQ(edge.getWidth(), 41);
    EXPECT_EQ(edge.getHeight(), 35);
    EXPECT_LE(MaxDifferenceFromYcc(edge, p, IntPair(2, 1)), 2);
    // A 62 x 46 tile one step reduced is 31 x 23; its chroma, constant along
    // each row, up-samples to the same colours however it is filtered, so
    // the pixels are what opj_decompress makes of the reduced code-stream.
    const YccPlanes rows = MakeYcc(62, 46, IntPair(2, 1), true);
    const std::string reducedCs = CompressYcc(dir, rows, IntPair(2, 1), "-n 3");
    d->tileSize = IntPair(0, 0);
    d->tileCounts.clear();
    imageContainer reduced;
    ASSERT_TRUE(d->decodeTileReduced(Bytes(reducedCs), int32_t(reducedCs.size()), 1, &reduced));
    ASSERT_EQ(reduced.getFullSize(), IntPair(31, 23));
    const std::string in = dir + "/reduced.j2k", out = dir + "/reduced.ppm";
    vqtest::writeFile(in, reducedCs);
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -r 1 -i '" + in + "' -o '" + out +
                                 "' >/dev/null 2>&1"),
              0);
    const std::string ppm = vqtest::readFile(out), got = Visible(reduced);
    ASSERT_GE(ppm.size(), got.size());
    const std::string want = ppm.substr(ppm.size() - got.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))));
    EXPECT_LE(worst, 2);
}

// Y, Cb and Cr at full resolution without the component transform: where
// the file declares its code-streams Y, Cb, Cr (compression 33003) they are
// converted to RGB as JFIF defines it, by the whole tile's decoding and by
// rows alike; where it does not (33005), they are taken as R, G, B. The same
// planes under the component transform hold R, G, B whatever the file
// declares, as opj_decompress decodes them.
TEST_P(J2KTiles, FullResolutionColourIsYCbCrWhereTheFileDeclaresIt) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_ycc444_" + std::to_string(GetParam()));
    const YccPlanes p = MakeYcc(kW, kH, IntPair(1, 1), false);
    const std::string ycc = CompressYcc(dir, p, IntPair(1, 1), "-n 2 -mct 0");
    const std::string transformed = CompressYcc(dir, p, IntPair(1, 1), "-n 2 -mct 1");
    const std::string transformedPixels = OpjDecompress(dir, transformed, "ppm");
    std::string interleaved;
    for (int i = 0; i < kW * kH; ++i)
        interleaved += std::string{p.y[size_t(i)], p.cb[size_t(i)], p.cr[size_t(i)]};
    auto d = Decoder(GetParam());
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "declared Y, Cb, Cr" : "declared R, G, B");
        d->codestreamsYCbCr = declared;
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(ycc), int32_t(ycc.size()), &out));
        if (declared)
            EXPECT_LE(MaxDifferenceFromYcc(out, p, IntPair(1, 1)), 1);
        else
            EXPECT_TRUE(Visible(out) == interleaved);
        if (GetParam() == 0) {
            vq_J2KTileRows rows;
            ASSERT_TRUE(rows.open(Bytes(ycc), int32_t(ycc.size()), IntPair(kW, kH), IntPair(kW, kH), IntPair(0, 0),
                                  0, {}, declared));
            std::string made(size_t(kW) * kH * 3, '\0');
            ASSERT_TRUE(rows.nextRows(reinterpret_cast<uint8_t*>(made.data()), kW * 3, kH));
            EXPECT_TRUE(made == Visible(out));
        }
        imageContainer rgb;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(transformed), int32_t(transformed.size()), &rgb));
        EXPECT_TRUE(Visible(rgb) == transformedPixels);
    }
}

// Hand-made code-streams that declare more than their bytes hold, or whose
// tiles lack tile-parts their SOT markers declare: each is refused by both
// kinds before anything is sized by it, with the tile and the reason in the
// job's log. The same builder's sound streams decode to mid-grey, with
// OpenJPEG as well.
TEST_P(J2KTiles, CodestreamsDeclaringMoreThanTheyHoldAreRefused) {
    using j2ktest::HandCodestream;
    HandCodestream grey;
    grey.width = grey.height = grey.tileWidth = grey.tileHeight = 64;
    const uint32_t packets = grey.PacketsPerTile();
    HandCodestream halves = grey;
    halves.tileWidth = 32;
    HandCodestream huge = grey;
    huge.width = huge.height = huge.tileWidth = huge.tileHeight = 16384;
    huge.components.assign(3, {7, 1, 1});
    HandCodestream largest = grey;
    largest.width = largest.height = largest.tileWidth = largest.tileHeight = 0x7FFFFFFF;
    HandCodestream layers = grey;
    layers.layers = 65535;
    HandCodestream tinyPrecincts = grey;
    tinyPrecincts.width = tinyPrecincts.height = tinyPrecincts.tileWidth = tinyPrecincts.tileHeight = 2048;
    tinyPrecincts.precincts = std::string(1, '\0');  // 1 x 1 precincts at the one resolution
    // Y, Cb, Cr at 4:2:2 without the component transform.
    HandCodestream ycc422 = grey;
    ycc422.components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};

    const auto text = [](const BDiagnDescr& d) { return std::string(d.Message().c_str()); };
    const std::string tooLarge = text(DiagnDescrCT<DJP2MarkerException, 19>());
    const std::string noTilePart = text(DiagnDescrCT<DJP2CSException, 8>());
    const std::string fewerParts = text(DiagnDescrCT<DJP2CSException, 9>());
    const std::string cut = text(DiagnDescrCT<DJP2CSException, 10>());
    const std::string fewerBytes = text(DiagnDescrCT<DJP2CSException, 11>());
    // Packets counted as a tile-part's header is read: that tile-part told.
    const std::string inHeader = "at tile-part 0 of 1 of code-stream tile (0, 0): ";
    struct Case {
        const char* name;
        std::string codestream;
        IntPair tile;  // the stored tile size
        std::string reason;
    };
    const std::string body = j2ktest::EmptyPackets(packets);
    const std::vector<Case> cases = {
        {"16384 x 16384 RGB tile without tile-parts", huge.MainHeader() + j2ktest::Eoc(), IntPair(16384, 16384),
         noTilePart},
        {"one tile of (2^31 - 1)^2 samples", largest.MainHeader() + j2ktest::Eoc(), IntPair(0, 0), tooLarge},
        {"second tile missing", halves.MainHeader() + j2ktest::TilePart(0, j2ktest::EmptyPackets(halves.PacketsPerTile())) +
             j2ktest::Eoc(), IntPair(0, 0), noTilePart},
        {"empty tile-part", grey.MainHeader() + j2ktest::TilePart(0, "") + j2ktest::Eoc(), IntPair(0, 0), fewerBytes},
        {"tile-part cut", grey.MainHeader() + j2ktest::TilePart(0, body, 0, 1, "", 14 + packets + 100), IntPair(0, 0),
         cut},
        {"second tile-part missing", grey.MainHeader() + j2ktest::TilePart(0, body, 0, 2) + j2ktest::Eoc(),
         IntPair(0, 0), fewerParts},
        {"65535 layers", layers.MainHeader() + j2ktest::TilePart(0, j2ktest::EmptyPackets(10)) + j2ktest::Eoc(),
         IntPair(0, 0), inHeader + fewerBytes},
        {"1 x 1 precincts", tinyPrecincts.MainHeader() + j2ktest::TilePart(0, j2ktest::EmptyPackets(10)) + j2ktest::Eoc(),
         IntPair(0, 0), inHeader + fewerBytes},
    };
    auto d = Decoder(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d->tileSize = c.tile;
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out, y, cb, cr;
        EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(c.codestream), int32_t(c.codestream.size()), &out));
        EXPECT_TRUE(sink.contains("JPEG 2000 tile (0, 0) of level 0 refused: " + c.reason)) << sink.all();
        EXPECT_FALSE(d->decodeTileYCbCr({0, 0}, 0, Bytes(c.codestream), int32_t(c.codestream.size()), &y, &cb, &cr));
    }
    // Five components, each packet present: more than a tile converts, so
    // refused before decoding.
    {
        HandCodestream five = grey;
        five.components.assign(5, {7, 1, 1});
        const std::string cs = j2ktest::EmptyImage(five);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out;
        EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        EXPECT_TRUE(sink.contains(
            "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream has 5 components, more than the 4 a tile may have"))
            << sink.all();
    }
    // The sound ones: one tile, two tiles of 32 x 64, 4:2:2.
    d->tileSize = IntPair(0, 0);
    for (const HandCodestream& sound : {grey, halves, ycc422}) {
        SCOPED_TRACE(sound.width);
        const std::string cs = j2ktest::EmptyImage(sound);
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        EXPECT_EQ(Visible(out), std::string(size_t(sound.width) * sound.height * 3, char(128)));
    }
}

// A code-stream whose coding style asks for the component transform over
// components not sampled alike (Y, Cb, Cr at 4:2:2, 4:2:0 or 4:4:0, or one
// chroma component alone subsampled; the standard allows the transform only
// over equally sampled components) is refused by both kinds from its
// headers, with the reason in the job's log, as RGB and as planes, holding
// under 2 MB: a 16384 x 16384 tile in code-stream tiles of 2048 and an
// 8192 x 8192 one in tiles of 256 x 8192, all packets empty (decoded whole,
// such a tile held a gigabyte and more; its pixels alone are 800 MB), and a
// code-stream whose main header leaves the transform off but whose second
// tile's tile-part header turns it on.
TEST_P(J2KTiles, ComponentTransformOverSubsampledChromaIsRefused) {
    using j2ktest::HandCodestream;
    using Components = std::vector<std::array<uint8_t, 3>>;
    const Components c422 = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
    const auto transformed = [](uint32_t side, uint32_t tileWidth, uint32_t tileHeight, const Components& components) {
        HandCodestream c;
        c.width = c.height = side;
        c.tileWidth = tileWidth;
        c.tileHeight = tileHeight;
        c.components = components;
        c.mct = 1;
        return c;
    };
    HandCodestream inTilePart = transformed(512, 256, 256, c422);
    inTilePart.mct = 0;
    HandCodestream on = inTilePart;
    on.mct = 1;
    const std::string why = " refused: its component transform runs over components sampled ";
    const std::string alike = ", which the standard allows only over components sampled alike";
    struct Case {
        const char* name;
        std::string codestream;
        const char* sampling;
        uint32_t side;  // the stored tile's, which a tile's pixels are made at
    };
    const std::vector<Case> cases = {
        {"4:2:2, 16384 x 16384 in tiles of 2048", j2ktest::EmptyImage(transformed(16384, 2048, 2048, c422)),
         "1x1, 2x1, 2x1", 16384},
        {"4:2:2, 8192 x 8192 in tiles of 256 x 8192", j2ktest::EmptyImage(transformed(8192, 256, 8192, c422)),
         "1x1, 2x1, 2x1", 8192},
        {"4:2:0, 4096 x 4096",
         j2ktest::EmptyImage(transformed(4096, 4096, 4096, {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}})), "1x1, 2x2, 2x2",
         4096},
        // Chroma halved vertically only, and one chroma component alone.
        {"4:4:0, 512 x 512", j2ktest::EmptyImage(transformed(512, 512, 512, {{7, 1, 1}, {7, 1, 2}, {7, 1, 2}})),
         "1x1, 1x2, 1x2", 512},
        {"Cr alone halved, 512 x 512",
         j2ktest::EmptyImage(transformed(512, 512, 512, {{7, 1, 1}, {7, 1, 1}, {7, 2, 1}})), "1x1, 1x1, 2x1", 512},
        {"4:2:2, the transform in the second tile's header", j2ktest::EmptyImage(inTilePart, 1, on.CodSegment()),
         "1x1, 2x1, 2x1", 512},
    };
    auto d = Decoder(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.codestream.size(), 16384u);
        d->tileSize = IntPair(int32_t(c.side), int32_t(c.side));
        for (const bool planes : {false, true}) {
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
#if defined(__SANITIZE_ADDRESS__)
            ASSERT_TRUE(vqtest::watchHeapPeak());
            const size_t before = vqtest::resetHeapPeak();
#endif
            imageContainer out, y, cb, cr;
            if (planes)
                EXPECT_FALSE(d->decodeTileYCbCr({0, 0}, 0, Bytes(c.codestream), int32_t(c.codestream.size()), &y, &cb,
                                                &cr));
            else
                EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(c.codestream), int32_t(c.codestream.size()), &out));
#if defined(__SANITIZE_ADDRESS__)
            EXPECT_LT(vqtest::heapPeak() - before, size_t(2) << 20) << planes;
#endif
            EXPECT_TRUE(sink.contains(why + c.sampling + alike)) << planes;
        }
    }
}

// A tile whose code-stream has a tile-part missing, repeated or out of order
// is refused by both kinds, with the tile and the reason in the job's log,
// in RGB and in YCbCr planes; the sound code-stream decodes as
// opj_decompress decodes it.
TEST_P(J2KTiles, TilePartsOutOfOrderAreRefused) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_tile_parts_" + std::to_string(GetParam()));
    const std::string cs = j2ktest::ThreePartTiles(dir, kW, kH);
    auto d = Decoder(GetParam());
    imageContainer sound;
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &sound));
    EXPECT_EQ(Visible(sound), OpjDecompress(dir, cs, "ppm"));
    for (const j2ktest::TilePartFault& f : j2ktest::TilePartFaults(cs)) {
        SCOPED_TRACE(f.name);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out, y, cb, cr;
        EXPECT_FALSE(d->decodeTile({0, 1}, 2, Bytes(f.codestream), int32_t(f.codestream.size()), &out));
        EXPECT_TRUE(sink.contains("JPEG 2000 tile (0, 1) of level 2 refused: " + f.reason)) << sink.all();
        EXPECT_FALSE(
            d->decodeTileYCbCr({0, 0}, 0, Bytes(f.codestream), int32_t(f.codestream.size()), &y, &cb, &cr));
    }
}

// The decoder's warnings reach the job's log, each once for the job
// however many tiles raise it: a marker segment of no known kind in the
// main header is read past with a warning, and the tile still decodes as
// opj_decompress decodes it. The comment beside it, which the decoder skips
// without loss, is not told.
TEST_P(J2KTiles, WarningsReachTheJobsLogOnce) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_warnings_" + std::to_string(GetParam()));
    std::string cs = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "rgb", kW, kH, 3, 8), "-n 3 -C note");
    ASSERT_NE(j2ktest::FindMarker(cs, 0xFF64), std::string::npos);
    cs.insert(j2ktest::FindMarker(cs, 0xFF90), std::string("\xFF\x6F\x00\x04\xAB\xCD", 6));
    const std::string line =
        std::string("JPEG 2000 tile warning: ") + DiagnDescrCT<DJP2CSWarning, 4>().Message().c_str() + "\n";
    auto d = Decoder(GetParam());
    vqtest::RecordingSink sink;
    {
        ReaderMessageScope scope(&sink);
        for (int k = 0; k < 3; ++k) {
            imageContainer out;
            ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
            EXPECT_EQ(Visible(out), OpjDecompress(dir, cs, "ppm"));
        }
    }
    const std::vector<std::string> lines = sink.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
    EXPECT_FALSE(sink.contains("COM marker"));
    // A later job hears of it again.
    vqtest::RecordingSink next;
    ReaderMessageScope scope(&next);
    imageContainer out;
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
    const std::vector<std::string> again = next.lines();
    EXPECT_EQ(std::count(again.begin(), again.end(), line), 1);
}

// A tile whose header declares samples deeper than 16 bits is refused by
// both kinds with the reason in the job's log; at 16 bits it decodes.
TEST_P(J2KTiles, SamplesDeeperThanSixteenBitsAreRefused) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_deep_" + std::to_string(GetParam()));
    const std::string cs = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "grey", kW, kH, 1, 9), "-n 3");
    const size_t ssiz = j2ktest::FindMarker(cs, 0xFF51) + 40;
    auto d = Decoder(GetParam());
    for (const int bits : {17, 121}) {
        SCOPED_TRACE(bits);
        std::string deep = cs;
        deep[ssiz] = char(bits - 1);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out;
        EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(deep), int32_t(deep.size()), &out));
        EXPECT_TRUE(sink.contains("JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's samples are of " +
                                  std::to_string(bits) + " bits, more than the 16 a tile may have"))
            << sink.all();
    }
    std::string sixteen = cs;
    sixteen[ssiz] = char(15);
    imageContainer out;
    EXPECT_TRUE(d->decodeTile({0, 0}, 0, Bytes(sixteen), int32_t(sixteen.size()), &out));
}

// Regions of interest are decoded by OpenJPEG only: the sizes that the
// OpenJPEG kind checks first are read past the RGN segment, not refused.
// The walk over the packet headers that goes first does not take missing
// bit-planes counted from the region's shifted ones for damage: 20 where
// the band has 11, shifted by 10, decode with no line.
TEST_P(J2KTiles, RegionOfInterestStreamsGoToOpenJpegOnly) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_roi_" + std::to_string(GetParam()));
    const std::string cs = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "rgb", kW, kH, 3, 8), "-n 3 -ROI c=0,U=3");
    ASSERT_NE(j2ktest::FindMarker(cs, 0xFF5E), std::string::npos);
    // RGN of component c: Crgn, Srgn 0 (the largest shift), SPrgn 10.
    j2ktest::HandCodestream shifted;
    shifted.width = shifted.height = shifted.tileWidth = shifted.tileHeight = j2ktest::kSlideTile;
    shifted.components.assign(3, {7, 1, 1});
    for (char c = 0; c < 3; ++c)
        shifted.extra += j2ktest::Segment(0xFF5E, std::string{c, 0, 10});
    const std::string deep = j2ktest::OneBlockImage(shifted, 20, std::string("\x5A\x3C\x96\x21\x07", 5));
    auto d = Decoder(GetParam());
    imageContainer out;
    if (GetParam() == 0) {
        EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(deep), int32_t(deep.size()), &out));
        return;
    }
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
    EXPECT_EQ(Visible(out), OpjDecompress(dir, cs, "ppm"));
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    EXPECT_TRUE(d->decodeTile({0, 0}, 0, Bytes(deep), int32_t(deep.size()), &out));
    EXPECT_TRUE(sink.lines().empty()) << sink.all();
}

#if defined(__SANITIZE_ADDRESS__)
// A 64 x 64 code-stream of a few hundred bytes in a tile its file says is
// 524352 x 64 does not cover what the tile shows: both kinds refuse it, as
// pixels and as planes, with both sizes in the job's log, holding under
// 1 MB (the tile's RGB pixels, made before the code-stream was looked at,
// took 100 MB). A code-stream as large as the tile it is in decodes.
TEST_P(J2KTiles, ACodestreamSmallerThanItsTileCostsWhatItsBytesDo) {
    j2ktest::HandCodestream small;
    small.components.assign(3, {7, 1, 1});
    j2ktest::HandCodestream ycc = small;
    ycc.components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
    const IntPair declared(524352, 64);
    auto d = Decoder(GetParam());
    d->tileSize = declared;
    d->tileCounts = {IntPair(1, 1)};
    d->edgeSizes = {declared};
    ASSERT_TRUE(vqtest::watchHeapPeak());
    for (const auto& cs : {j2ktest::EmptyImage(small), j2ktest::EmptyImage(ycc)}) {
        ASSERT_LT(cs.size(), 1024u);
        for (const bool planes : {false, true}) {
            SCOPED_TRACE(std::to_string(cs.size()) + (planes ? " bytes as planes" : " bytes as pixels"));
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
            imageContainer out, y, cb, cr;
            const size_t before = vqtest::resetHeapPeak();
            EXPECT_FALSE(planes ? d->decodeTileYCbCr({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr)
                                : d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
            EXPECT_LT(vqtest::heapPeak() - before, size_t(1) << 20);
            EXPECT_TRUE(sink.contains("JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's ",
                                      " holds 64 x 64 samples, fewer than the 524352 x 64 the tile shows"))
                << sink.all();
        }
    }
    d->tileSize = d->edgeSizes[0] = IntPair(64, 64);
    const std::string whole = j2ktest::EmptyImage(small);
    imageContainer out;
    ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(whole), int32_t(whole.size()), &out));
    EXPECT_EQ(Visible(out), std::string(size_t(64) * 64 * 3, char(128)));
}
#endif

INSTANTIATE_TEST_SUITE_P(Kinds, J2KTiles, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "OwnCodec" : "OpenJpeg"; });

TEST(J2KTileDecoder, CompressedDomainOperationsAreRefusedUntouched) {
    // JPEG 2000 tiles are only decoded: every cut, merge and turn of the
    // compressed tile is refused, its output arguments left as they were;
    // the decoder flag says so.
    vq_ptr<vq_tileDecoder_base> d(Decoder(0).get());
    EXPECT_TRUE(d->getDecoderFlag());
    vq_ptr<vq_raw_tile> raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    raw->allocate(16, IntPair(64, 64));
    vq_raw_tile* const sentinel = reinterpret_cast<vq_raw_tile*>(uintptr_t(0x1234));
    vq_raw_tile *a = sentinel, *b = sentinel;
    EXPECT_FALSE(d->isMcuAligned(raw.get()));
    EXPECT_FALSE(d->canSplitLeftRight(raw.get()));
    EXPECT_FALSE(d->canSplitTopBottom(raw.get()));
    vq_rawTileMap cells;
    EXPECT_FALSE(d->splitIntoTiles(2, 3, cells, raw.get()));
    EXPECT_TRUE(cells.empty());
    EXPECT_FALSE(d->cropTile(raw.get(), &a, IntPair(32, 32)));
    EXPECT_FALSE(d->splitTopBottom(raw.get(), &a, &b));
    EXPECT_FALSE(d->splitLeftRight(raw.get(), &a, &b));
    EXPECT_FALSE(d->rotateTile(raw.get(), 1, &a));
    EXPECT_FALSE(d->mergeTiles(raw.get(), raw.get(), raw.get(), raw.get(), &a));
    EXPECT_EQ(a, sentinel);
    EXPECT_EQ(b, sentinel);
    EXPECT_EQ(raw->refCount(), 1);
}

TEST(J2KTileDecoder, MessagesAndTileDimensions) {
    auto d = Decoder(0);
    imageContainer out, y, cb, cr;
    const uint8_t byte = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d->decodeTile({0, 0}, 0, nullptr, 10, &out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad tile data to J2K decoder\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d->decodeTileYCbCr({0, 0}, 0, &byte, 0, &y, &cb, &cr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Data length 0 to J2K decoder\n");

    // SOC, SIZ with length 41, Rsiz 0, Xsiz 300, Ysiz 200, XOsiz 16, YOsiz 0, ...
    const auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const std::string siz = std::string("\xFF\x4F\xFF\x51\x00\x29\x00\x00", 8) + be32(300) + be32(200) + be32(16) +
                            be32(0) + be32(256) + be32(256) + be32(0) + be32(0);
    for (const auto& [bytes, want] : {std::pair{siz, IntPair(284, 200)}, std::pair{std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), IntPair(0, 0)}}) {
        vq_ptr<vq_stream> s;
        ASSERT_EQ(openMemoryStream(bytes.data(), bytes.size(), s.put()), 0);
        EXPECT_EQ(d->getTileDimensions(s.get()), want);
    }
}

// 16-bit tiles decoded without a stored tile size keep 16 bits: one
// component as 16-bit grey, three as 48-bit RGB, each sample equal to
// opj_decompress's (PNM samples are big-endian); with a tile size they come as
// 8-bit RGB of the samples' high bytes.
TEST_P(J2KTiles, SixteenBitTilesKeepTheirDepth) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_16_" + std::to_string(GetParam()));
    const int w = 21, h = 13;
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        const std::string raw = j2ktest::WriteRaw(dir, "deep" + std::to_string(components), w, h, components, 16, 7);
        const std::string cs = j2ktest::Compress(
            dir, raw, "-n 2 -F " + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(components) + ",16,u");
        const std::string pnm = OpjDecompress(dir, cs, components == 1 ? "pgm" : "ppm");
        ASSERT_EQ(pnm.size(), size_t(w) * h * components * 2);
        auto d = Decoder(GetParam());
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        EXPECT_EQ(out.getFormat(), components == 1 ? vq_fmtGray16 : vq_fmtRGB48);
        ASSERT_EQ(out.getFullSize(), IntPair(w, h));
        const std::string got = Visible(out);
        ASSERT_EQ(got.size(), pnm.size());
        int wrong = 0;
        for (size_t i = 0; i < got.size() / 2; ++i) {
            uint16_t native = 0;
            std::memcpy(&native, got.data() + 2 * i, 2);
            const uint16_t want = uint16_t(uint8_t(pnm[2 * i]) << 8 | uint8_t(pnm[2 * i + 1]));
            wrong += native != want;
        }
        EXPECT_EQ(wrong, 0);

        d->tileSize = IntPair(w, h);
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        EXPECT_EQ(out.getFormat(), vq_fmtRGB24);
        const std::string eight = Visible(out);
        ASSERT_EQ(eight.size(), size_t(w) * h * 3);
        wrong = 0;
        for (int i = 0; i < w * h; ++i)
            for (int k = 0; k < 3; ++k)
                wrong += eight[size_t(i) * 3 + k] != pnm[(size_t(i) * components + (components == 1 ? 0 : k)) * 2];
        EXPECT_EQ(wrong, 0);
    }
}

// Tiles of a stored size with an alpha component after grey or colour (two
// and four components) come as RGB of the first one or three, the alpha
// dropped: lossless, each pixel is the raw picture's samples (opj_compress
// reads a raw picture plane after plane).
TEST_P(J2KTiles, AlphaAfterGreyOrColourIsDropped) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_alpha_" + std::to_string(GetParam()));
    const int w = 37, h = 23;
    for (int components : {2, 4}) {
        SCOPED_TRACE(components);
        const std::string rawPath = j2ktest::WriteRaw(dir, "alpha" + std::to_string(components), w, h, components, 8, 3);
        const std::string raw = vqtest::readFile(rawPath);
        const std::string cs = j2ktest::Compress(
            dir, rawPath, "-n 2 -F " + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(components) + ",8,u");
        auto d = Decoder(GetParam());
        d->tileSize = IntPair(w, h);
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
        ASSERT_EQ(out.getFormat(), vq_fmtRGB24);
        const std::string got = Visible(out);
        ASSERT_EQ(got.size(), size_t(w) * h * 3);
        int wrong = 0;
        for (int i = 0; i < w * h; ++i)
            for (int k = 0; k < 3; ++k)
                wrong += got[size_t(i) * 3 + k] != raw[size_t(components == 2 ? 0 : k) * w * h + i];
        EXPECT_EQ(wrong, 0);
    }
}

// Averaging and mapping components onto fewer or as many planes.
TEST(J2KComponentFunctions, AverageAndMap) {
    // Three unsigned 8-bit samples 10, 11, 11: 10.67 + 0.5 truncated is 11;
    // towards a signed target each loses 128 first: -117.33 + 0.5 gives -116.
    int32_t a = 10, b = 11, c = 11, out = 0;
    const PlaneRef planes[3] = {PlaneRef(&a, 4), PlaneRef(&b, 4), PlaneRef(&c, 4)};
    const DJP2BitDepth u8[3] = {DJP2BitDepth(7, false), DJP2BitDepth(7, false), DJP2BitDepth(7, false)};
    AverageComponents(planes, u8, 3, PlaneRef(&out, 4), DJP2BitDepth(7, false), IntPair(1, 1));
    EXPECT_EQ(out, 11);
    AverageComponents(planes, u8, 3, PlaneRef(&out, 4), DJP2BitDepth(7, true), IntPair(1, 1));
    EXPECT_EQ(out, -116);
    // A signed 12-bit sample -2048 and an unsigned 12-bit 4095 onto one
    // unsigned plane: 0 and 4095 averaged.
    int32_t s12 = -2048, u12 = 4095;
    const PlaneRef two[2] = {PlaneRef(&s12, 4), PlaneRef(&u12, 4)};
    const DJP2BitDepth d12[2] = {DJP2BitDepth(11, true), DJP2BitDepth(11, false)};
    AverageComponents(two, d12, 2, PlaneRef(&out, 4), DJP2BitDepth(11, false), IntPair(1, 1));
    EXPECT_EQ(out, 2048);
    // Plane by plane to 16 unsigned bits: a signed 16-bit -32768 becomes 0,
    // an unsigned 12-bit 4095 becomes 65520 (shifted by 4), nothing passes 65535.
    int32_t p0 = -32768, p1 = 4095, o[2] = {};
    const PlaneRef src[2] = {PlaneRef(&p0, 4), PlaneRef(&p1, 4)};
    const PlaneRef dst[2] = {PlaneRef(&o[0], 4), PlaneRef(&o[1], 4)};
    const DJP2BitDepth d[2] = {DJP2BitDepth(15, true), DJP2BitDepth(11, false)};
    MapComponentsToPlanes(src, d, 2, IntPair(1, 1), dst, 15, false, 2, IntPair(1, 1));
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 65520);
    int32_t over = 70000, clamped = 0;
    const PlaneRef one(&over, 4), oneOut(&clamped, 4);
    const DJP2BitDepth u16(15, false);
    MapComponentsToPlanes(&one, &u16, 1, IntPair(1, 1), &oneOut, 15, false, 1, IntPair(1, 1));
    EXPECT_EQ(clamped, 65535);
}

// Damage found inside a code-block (blocks coded with segmentation symbols,
// a byte of the last block's data changed) refuses the tile, the job's log
// naming it and the damage; the sound stream decodes with no line.
TEST(J2KTileDecoder, CodeBlockDamageRefusesTheTile) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_block_damage");
    const std::string cs = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "grey", kW, kH, 1, 8), "-n 1 -M 32");
    std::string damaged = cs;
    damaged[cs.size() - 10] = char(damaged[cs.size() - 10] ^ 0x55);
    auto d = Decoder(0);
    for (const auto& [stream, sound] : {std::pair{cs, true}, std::pair{damaged, false}}) {
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out;
        EXPECT_EQ(d->decodeTile({1, 2}, 0, Bytes(stream), int32_t(stream.size()), &out), sound);
        const std::vector<std::string> lines = sink.lines();
        if (sound) {
            EXPECT_TRUE(lines.empty()) << sink.all();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << sink.all();
        EXPECT_EQ(lines[0], "JPEG 2000 tile (1, 2) of level 0 refused: its code-stream is damaged: a code-block's data "
                            "fail the termination or segmentation check of its coding style\n");
    }
}

namespace {

using j2ktest::kSlideTile;
using j2ktest::SlideTilePpm;

// The tile coded by the converter's own encoder: 4:2:2 at the quality, or
// lossless RGB with full chroma.
std::string OwnTile(const std::string& ppmPath, int quality, bool fullChroma) {
    const std::string ppm = vqtest::readFile(ppmPath);
    const size_t row = size_t(kSlideTile) * 3, pixels = ppm.size() - row * kSlideTile;
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(vq_fmtRGB24, kSlideTile, kSlideTile, true));
    uint8_t* px = nullptr;
    int32_t step = 0;
    c->lockPixels(&px, &step);
    for (int y = 0; y < kSlideTile; ++y)
        std::memcpy(px + ptrdiff_t(y) * step, ppm.data() + pixels + size_t(y) * row, row);
    c->unlockPixels();
    vq_ptr<vq_tileEncoder_base> encoder;
    EXPECT_TRUE(createJ2KTileEncoder(encoder.put()));
    encoder->setQuality(quality);
    encoder->setFullChroma(fullChroma);
    vq_ptr<vq_memoryWriteStream> out(new vq_memoryWriteStream);
    EXPECT_TRUE(encoder->encodeTile(c.get(), out.get()));
    return std::string(reinterpret_cast<const char*>(out->getData()), out->getSize());
}

// Code-streams real encoders write: opj_compress at several rates,
// irreversible and reversible, lossless, in layers, with every code-block
// mode (predictable termination cut by rate allocation among them, which
// OpenJPEG's own check reports: "-M 48 -r 10"), SOP and EPH markers,
// tile-parts by resolution, other progressions,
// code-blocks and precincts; Y, Cb, Cr at 4:2:2 as the slides hold them;
// and the converter's own 4:2:2 tiles at several qualities and its
// lossless RGB ones. One tile each.
std::vector<std::pair<std::string, std::string>> LegitimateStreams(const std::string& dir) {
    const std::string ppm = SlideTilePpm(dir);
    std::vector<std::pair<std::string, std::string>> streams;
    for (const char* o : {"-I -r 5", "-I -r 20", "-I -r 80", "-r 10", "", "-r 40,10,1", "-I -r 60,20,5",
                          "-M 63 -r 10", "-M 1 -r 20,5", "-M 5 -I -r 10,3", "-SOP -EPH -r 10", "-TP R -I -r 10",
                          "-b 16,16 -I -r 10", "-p RPCL -n 3 -I -r 10", "-p CPRL -I -r 10",
                          "-c [64,64],[32,32] -I -r 10", "-M 16 -r 10", "-M 48 -r 10"})
        streams.push_back({std::string("opj_compress ") + o, j2ktest::Compress(dir, ppm, o)});
    const YccPlanes ycc = MakeYcc(kSlideTile, kSlideTile, IntPair(2, 1), false);
    streams.push_back({"opj_compress 4:2:2 -I -r 10", CompressYcc(dir, ycc, IntPair(2, 1), "-I -r 10")});
    for (int quality : {1, 30, 70, 100})
        streams.push_back({"own 4:2:2 q" + std::to_string(quality), OwnTile(ppm, quality, false)});
    streams.push_back({"own lossless RGB", OwnTile(ppm, 80, true)});
    return streams;
}

// The stream with every tile-part's packets overwritten by pseudo-random
// bytes from a third of the way on: its markers and tile-part lengths stay
// (a tile-part of length 0 runs to EOC), its packets are noise.
std::string Overwritten(const std::string& cs) {
    std::string bytes = cs;
    uint32_t r = 2024;
    for (size_t sot = j2ktest::FindMarker(cs, 0xFF90); sot + 12 <= cs.size();) {
        const uint32_t psot = uint32_t(uint8_t(cs[sot + 6])) << 24 | uint32_t(uint8_t(cs[sot + 7])) << 16 |
                              uint32_t(uint8_t(cs[sot + 8])) << 8 | uint8_t(cs[sot + 9]);
        const size_t end = psot != 0 ? sot + psot : cs.size() - 2, sod = j2ktest::FindMarker(cs, 0xFF93, sot) + 2;
        for (size_t i = sod + (end - sod) / 3; i < end; ++i) {
            r = r * 1664525u + 1013904223u;
            bytes[i] = char(r >> 24);
        }
        sot = end;
    }
    return bytes;
}

// One decoding of tile (2, 1) of level 3 by each road our own codec takes:
// into RGB pixels, into Y, Cb and Cr planes (three-component streams), and
// row by row; whether each succeeded, what each made, and every line it
// gave the job's log.
struct Roads {
    bool pixels = false, planes = false, rows = false;
    std::string madePixels, madePlanes, madeRows;
    std::vector<std::string> lines;
};
Roads DecodeEveryRoad(const std::string& cs, int kind) {
    Roads r;
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    auto d = Decoder(kind);
    imageContainer out;
    r.pixels = d->decodeTile({2, 1}, 3, Bytes(cs), int32_t(cs.size()), &out);
    if (r.pixels)
        r.madePixels = Visible(out);
    if (kind == 0) {
        imageContainer y, cb, cr;
        r.planes = d->decodeTileYCbCr({2, 1}, 3, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr);
        if (r.planes)
            r.madePlanes = Visible(y) + Visible(cb) + Visible(cr);
        vq_J2KTileRows rows;
        std::vector<uint8_t> row(kSlideTile * 3);
        const IntPair tile(kSlideTile, kSlideTile);
        r.rows = rows.open(Bytes(cs), int32_t(cs.size()), tile, tile, IntPair(2, 1), 3);
        for (int i = 0; r.rows && i < kSlideTile; ++i) {
            r.rows = rows.nextRows(row.data(), ptrdiff_t(row.size()), 1);
            r.madeRows.append(reinterpret_cast<const char*>(row.data()), row.size());
        }
    }
    r.lines = sink.lines();
    return r;
}

} // namespace

// Damage is what the decoder reports of data no encoder writes: every
// code-stream real encoders write decodes by every road, with either codec,
// with no line in the job's log. The same streams with their packets
// overwritten (tile-part lengths intact) are refused alike by every road of
// our own codec, one line each naming the tile and the damage its decoder
// found: noise in packets nearly always reads as such (a padding bit set, a
// pass count the bit-planes cannot hold, a length past the tile-part) -
// here in three streams of four at least - and where it happens not to,
// every road decodes it alike.
TEST(J2KTileDecoder, OnlyDamagedStreamsAreRefusedAsDamaged) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_legitimate");
    const std::string named = "JPEG 2000 tile (2, 1) of level 3 refused: its code-stream is damaged: ";
    const auto streams = LegitimateStreams(dir);
    size_t refused = 0;
    for (const auto& [name, cs] : streams) {
        for (int kind : {0, 2}) {
            SCOPED_TRACE(name + " decoder " + std::to_string(kind));
            const Roads r = DecodeEveryRoad(cs, kind);
            EXPECT_TRUE(r.pixels);
            if (kind == 0) {
                EXPECT_TRUE(r.rows);
                // Planes are taken of Y, Cb and Cr tiles only, yet any
                // three-component stream makes them.
                EXPECT_TRUE(r.planes);
            }
            EXPECT_TRUE(r.lines.empty()) << r.lines[0];
        }
        SCOPED_TRACE(name + " overwritten");
        const Roads r = DecodeEveryRoad(Overwritten(cs), 0);
        EXPECT_TRUE(r.pixels == r.planes && r.planes == r.rows) << r.pixels << r.planes << r.rows;
        ASSERT_EQ(r.lines.size(), r.pixels ? 0u : 3u) << "one line for each road that refuses";
        for (const std::string& line : r.lines) EXPECT_EQ(line.rfind(named, 0), 0u) << line;
        refused += r.pixels ? 0 : 1;
    }
    EXPECT_GE(4 * refused, 3 * streams.size()) << refused << " of " << streams.size() << " refused";
}

// OpenJPEG says of damage only where a code-block's predictable termination
// fails its check: such a tile is refused too, the line naming it and what
// OpenJPEG said. The damage lies in code-block data only (every packet
// body overwritten, between its EPH and the next SOP marker), where the
// walk over the packet headers that goes first sees none.
TEST(J2KTileDecoder, DamageOpenJpegReportsRefusesTheTile) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_openjpeg_damage");
    std::string cs = j2ktest::Compress(dir, SlideTilePpm(dir), "-M 63 -SOP -EPH -r 10");
    uint32_t noise = 2024;
    for (size_t eph = j2ktest::FindMarker(cs, 0xFF92); eph != std::string::npos;
         eph = j2ktest::FindMarker(cs, 0xFF92, eph + 2)) {
        const size_t sop = std::min(j2ktest::FindMarker(cs, 0xFF91, eph), cs.size() - 2);
        for (size_t i = eph + 2; i < sop; ++i) {
            noise = noise * 1664525u + 1013904223u;
            cs[i] = char((noise >> 24) & 0x7F);
        }
    }
    const Roads r = DecodeEveryRoad(cs, 2);
    EXPECT_FALSE(r.pixels);
    const std::vector<std::string> refusals = r.lines;
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].rfind("JPEG 2000 tile (2, 1) of level 3 refused: its code-stream is damaged: OpenJPEG "
                                "reports \"PTERM check failure",
                                0),
              0u)
        << refusals[0];
}

// A tile OpenJPEG cannot decode for a limit of its own, not for damage (a
// region of interest that shifts component 0's bit-planes by 30 takes its
// code-blocks past the 31 bit-planes it decodes; our own codec does not
// decode regions of interest), is refused on one line naming it and holding
// the error OpenJPEG gave. Decoded into Y, Cb and Cr planes, the standard
// error stream is also told "Failed to decode J2000"; decoded into pixels,
// it is told nothing more. A decoding into planes that the cancel stops (a
// tile whose cut predictable terminations send it from OpenJPEG to our own
// codec) fails at nothing and tells nothing.
TEST(J2KTileDecoder, OpenJpegFailureIsOneLineWithItsError) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_openjpeg_failure");
    const std::string cs = j2ktest::Compress(dir, SlideTilePpm(dir), "-ROI c=0,U=30 -r 40,10");
    const std::string refused = "JPEG 2000 tile (2, 1) of level 3 refused: ";
    auto d = Decoder(2);
    for (const bool planes : {false, true}) {
        SCOPED_TRACE(planes ? "planes" : "pixels");
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out, y, cb, cr;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(planes ? d->decodeTileYCbCr({2, 1}, 3, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr)
                            : d->decodeTile({2, 1}, 3, Bytes(cs), int32_t(cs.size()), &out));
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> refusals;
        for (const std::string& line : sink.lines())
            if (line.find(" refused: ") != std::string::npos)
                refusals.push_back(line);
        ASSERT_EQ(refusals.size(), 1u) << sink.all();
        EXPECT_EQ(refusals[0].rfind(refused + "OpenJPEG cannot decode it: \"", 0), 0u) << refusals[0];
        EXPECT_GT(refusals[0].size(), refused.size() + std::string("OpenJPEG cannot decode it: \"\"\n").size())
            << "OpenJPEG's words: " << refusals[0];
        const std::string failed = "Failed to decode J2000\r\n";
        const size_t at = stderrText.find(failed);
        EXPECT_EQ(at != std::string::npos, planes) << stderrText;
        if (at != std::string::npos) {
            EXPECT_EQ(stderrText.find(failed, at + 1), std::string::npos) << stderrText;
        }
    }
    const std::string cut = j2ktest::Compress(dir, SlideTilePpm(dir), "-M 48 -r 10");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer y, cb, cr;
        ::testing::internal::CaptureStderr();
        cancelRequested = cancelled;
        EXPECT_NE(d->decodeTileYCbCr({2, 1}, 3, Bytes(cut), int32_t(cut.size()), &y, &cb, &cr), cancelled);
        cancelRequested = false;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(sink.lines().empty()) << sink.all();
    }
}

// Data no encoder writes found in a code-stream's headers or in where its
// packets lie (j2ktest::StructuralDamages: a tile-part's length below its
// own header, 64 bytes that are not fill after the last packet, a COD of 4
// or 3 decomposition levels where the code-stream has 5, code-blocks of
// 128 x 64 where 64 x 64 were coded, zero bytes at the end of a first
// tile-part that shift the packets after them, 1 or 2 bytes lost before the
// end marker; COD values opj_decompress refuses, in the main header and in a
// later tile-part's header; a later QCC of exponents one lower; the last
// packet lost under EPH markers), in code-streams of one and of several
// layers and tile-parts,
// lossy and lossless, refuse the tile on every road of either codec, one
// line each naming the tile and the damage: OpenJPEG, which
// reads past such packets without a word, is given no tile our own codec's
// packet reading refuses. So does a code-block that declares more missing
// bit-planes than its band has (20 where a band of guard bits 2 and
// exponent 10 has 11). The streams they were made from decode with no line.
TEST(J2KTileDecoder, DamageInHeadersAndTilePartsRefusesTheTile) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_structural_damage");
    const std::string refused = "JPEG 2000 tile (2, 1) of level 3 refused: ";
    const std::string ppm = SlideTilePpm(dir);
    j2ktest::HandCodestream bands;
    bands.width = bands.height = bands.tileWidth = bands.tileHeight = kSlideTile;
    bands.components.assign(3, {7, 1, 1});
    struct Case {
        std::string name;
        std::string codestream;
        j2ktest::StructuralDamage damage;
        std::vector<int> kinds;
    };
    std::vector<Case> cases;
    std::vector<std::string> sound;
    for (const char* options :
         {"-I -r 10", "-TP R -r 20", "-SOP -EPH -p RPCL -r 10", "-I -r 80,40,20 -TP R", "-r 40,10 -TP C", "",
          "-TP R"}) {
        sound.push_back(j2ktest::Compress(dir, ppm, options));
        for (const j2ktest::StructuralDamage& d : j2ktest::StructuralDamages(sound.back()))
            cases.push_back({std::string(options) + ", " + d.name, d.codestream, d, {0, 2}});
    }
    const std::string body("\x5A\x3C\x96\x21\x07", 5);
    sound.push_back(j2ktest::OneBlockImage(bands, 5, body));
    cases.push_back({"20 missing bit-planes where the band has 11", j2ktest::OneBlockImage(bands, 20, body),
                     {"", "", "a code-block declares more missing bit-planes than its band has"},
                     {0, 2}});
    for (const std::string& cs : sound)
        for (int kind : {0, 2}) {
            SCOPED_TRACE("sound, decoder " + std::to_string(kind));
            const Roads r = DecodeEveryRoad(cs, kind);
            EXPECT_TRUE(r.pixels && (kind != 0 || (r.planes && r.rows)));
            EXPECT_TRUE(r.lines.empty()) << r.lines[0];
        }
    for (const Case& c : cases)
        for (int kind : c.kinds) {
            SCOPED_TRACE(c.name + ", decoder " + std::to_string(kind));
            const Roads r = DecodeEveryRoad(c.codestream, kind);
            EXPECT_FALSE(r.pixels || r.planes || r.rows);
            std::vector<std::string> refusals = r.lines;
            if (!c.damage.warning.empty()) {
                ASSERT_FALSE(refusals.empty());
                EXPECT_EQ(refusals[0], "JPEG 2000 tile warning: " + c.damage.warning + "\n");
                refusals.erase(refusals.begin());
            }
            ASSERT_EQ(refusals.size(), kind == 0 ? 3u : 1u) << "one line for each road that refuses";
            const std::string named = refused + c.damage.Told();
            for (const std::string& line : refusals) {
                ASSERT_EQ(line.rfind(named, 0), 0u) << line;
                EXPECT_TRUE(c.damage.Matches(line.substr(named.size(), line.size() - named.size() - 1))) << line;
            }
        }
}

// Fill after a tile's last packet (64 zero bytes, 16 bytes of 0xFF, its
// last tile-part's length raised to hold it) is padding: in code-streams of
// one and of several tile-parts, with SOP and EPH markers, every road of
// either codec decodes the tile to what it makes of the stream without it,
// the job's log saying so in one line.
TEST(J2KTileDecoder, FillAfterTheLastPacketIsPaddingOnEveryRoad) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_padding");
    const std::string ppm = SlideTilePpm(dir);
    for (const char* options : {"-I -r 10", "-I -r 80,40,20 -TP R", "-SOP -EPH -p RPCL -r 10,5"}) {
        const std::string cs = j2ktest::Compress(dir, ppm, options);
        for (const auto& [name, padded] : j2ktest::PaddedForms(cs))
            for (int kind : {0, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + name + ", decoder " + std::to_string(kind));
                const Roads clean = DecodeEveryRoad(cs, kind);
                ASSERT_TRUE(clean.pixels);
                const Roads r = DecodeEveryRoad(padded, kind);
                EXPECT_TRUE(r.pixels && (kind != 0 || (r.planes && r.rows)));
                EXPECT_EQ(r.madePixels, clean.madePixels);
                EXPECT_EQ(r.madePlanes, clean.madePlanes);
                EXPECT_EQ(r.madeRows, clean.madeRows);
                EXPECT_EQ(r.lines, std::vector<std::string>{j2ktest::PaddingWarning("JPEG 2000 tile")});
            }
    }
}

namespace {

// What opj_decompress makes of a lossless code-stream of the slide tile:
// its pixels, and its R, G and B planes one after the other.
struct CleanDecoding {
    std::string pixels, planes;
};
CleanDecoding OpjDecoding(const std::string& dir, const std::string& cs) {
    CleanDecoding clean;
    clean.pixels = OpjDecompress(dir, cs, "ppm");
    EXPECT_EQ(clean.pixels.size(), size_t(kSlideTile) * kSlideTile * 3);
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = k; i < clean.pixels.size(); i += 3)
            clean.planes += clean.pixels[i];
    return clean;
}

// Every road of the codec of `kind` decodes `form` to `clean`, telling the
// job's log `lines`.
void ExpectEveryRoadMakes(const std::string& form, int kind, const CleanDecoding& clean,
                          const std::vector<std::string>& lines) {
    const Roads r = DecodeEveryRoad(form, kind);
    EXPECT_TRUE(r.pixels && (kind != 0 || (r.planes && r.rows)));
    EXPECT_TRUE(r.madePixels == clean.pixels);
    if (kind == 0) {
        EXPECT_TRUE(r.madeRows == clean.pixels);
        EXPECT_TRUE(r.madePlanes == clean.planes);
    }
    EXPECT_EQ(r.lines, lines);
}

} // namespace

// Bytes after a code-stream's end marker belong to no tile: a last
// tile-part of length 0 runs to that marker, whatever follows it (2 zero
// bytes, or 7 stray bytes with a 0xFF 0xD9 among them), as one that gives
// its length does. In lossless code-streams of one tile, of four tiles in
// tile-parts by resolution, and of four tiles with SOP and EPH markers,
// every road of either codec decodes each to what opj_decompress makes of
// the stream without them, with no line in the job's log.
TEST(J2KTileDecoder, BytesAfterTheEndMarkerBelongToNoTile) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_after_end_marker");
    const std::string ppm = SlideTilePpm(dir);
    for (const char* options : {"", "-t 64,64 -TP R", "-SOP -EPH -t 64,64"}) {
        const std::string cs = j2ktest::Compress(dir, ppm, options);
        const CleanDecoding clean = OpjDecoding(dir, cs);
        for (const auto& [name, form] : j2ktest::AfterEndMarkerForms(cs))
            for (int kind : {0, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + name + ", decoder " + std::to_string(kind));
                ExpectEveryRoadMakes(form, kind, clean, {});
            }
    }
}

// Code-streams as encoders other than opj_compress write them, or as it
// writes them given overlapping progression changes (j2ktest::EncoderForms),
// decode on every road of either codec (pixels, and for our own Y, Cb and Cr
// planes and rows too) to opj_decompress's picture of the code-stream each
// was made from, the job's log holding the one line the form gives, or
// nothing.
TEST(J2KTileDecoder, CodestreamsOfOtherEncodersDecodeOnEveryRoad) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_encoders");
    for (const j2ktest::EncoderForm& f : j2ktest::EncoderForms(dir)) {
        const CleanDecoding clean = OpjDecoding(dir, f.original);
        for (int kind : {0, 2}) {
            SCOPED_TRACE(f.name + ", decoder " + std::to_string(kind));
            ExpectEveryRoadMakes(f.codestream, kind, clean, f.Lines("JPEG 2000 tile"));
        }
    }
}

// A code-stream may stop without its end marker (WithoutEndMarkerForms):
// after its last tile-part as its length gives it (or a byte after it, too
// few to start a marker), after a last tile-part of length 0, which then
// runs to the end of the bytes, or after fill that follows such a
// tile-part's last packet; or its end marker may be overwritten (00 00 or
// FF FF in its place, the last tile-part giving its length), where
// opj_decompress warns and decodes the picture. In lossless code-streams of
// one tile, of four tiles in tile-parts by resolution, and of four tiles
// with SOP and EPH markers, every road of either codec decodes each to what
// opj_decompress makes of the stream with its end marker, telling the job's
// log nothing, or of the fill or the overwritten marker in one line.
TEST(J2KTileDecoder, CodestreamsWithoutTheirEndMarkerDecodeOnEveryRoad) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_no_end_marker");
    const std::string ppm = SlideTilePpm(dir);
    for (const char* options : {"", "-t 64,64 -TP R", "-SOP -EPH -t 64,64"}) {
        const std::string cs = j2ktest::Compress(dir, ppm, options);
        const CleanDecoding clean = OpjDecoding(dir, cs);
        for (const j2ktest::EndMarkerless& form : j2ktest::WithoutEndMarkerForms(cs)) {
            if (form.overwritten) {
                EXPECT_EQ(OpjDecompress(dir, form.codestream, "ppm"), clean.pixels) << form.name;
            }
            for (int kind : {0, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + form.name + ", decoder " + std::to_string(kind));
                ExpectEveryRoadMakes(form.codestream, kind, clean, form.Lines("JPEG 2000 tile"));
            }
        }
    }
}

// A refusal says where the reading went wrong, in which tile-part of which
// code-stream tile, and counts no bytes it cannot know are wrong. 7 zero
// bytes at the end of the first tile-part of code-stream tile (0, 0), in
// tile-parts by resolution (its length raised to hold them), shift every
// packet after them: every road of either codec refuses the tile on the
// same line, naming tile-part and code-stream tile where the packets'
// reading found the damage. 7 zero bytes between the first two tile-parts
// (of tiles (0, 0) and (1, 0)) are refused as what follows tile-part 0 of 1
// of code-stream tile (0, 0). Damage in a tile-part's SOT segment or header
// is refused at that tile-part: a COC of a component the code-stream lacks
// in the header of tile (1, 0), a first tile-part whose tile index the grid
// does not hold (told by its tile-part alone, no tile of the grid being
// known); such an index in the second tile-part is met after the first. A
// tile-part of length 0 runs to the end of the code-stream, which only the
// last may: one followed by others (tile-part 2 of 6 of tile (0, 0), the
// first of a single tile's 6, the only one of tile (0, 0)) is refused at
// that tile-part. A last one after which the tiles that follow are missing
// is not blamed for them, nor for a tile-part after its end marker, which
// belongs to no tile.
TEST(J2KTileDecoder, RefusalsSayWhereTheReadingStopped) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_where");
    const std::string ppm = SlideTilePpm(dir);
    const std::string named = "JPEG 2000 tile \\(2, 1\\) of level 3 refused: ";
    const std::string zeros(7, '\0');
    const std::string tiled = j2ktest::Compress(dir, ppm, "-t 64,64 -r 20");
    const std::string byResolution = j2ktest::Compress(dir, ppm, "-t 64,64 -TP R -r 20");
    const std::string outOfGrid = "Tile index specified in SOT marker exceed number of tiles\\.";
    const std::string notLast = "A tile-part of length 0 runs to the end of the codestream, yet another tile-part "
                                "follows it: only the codestream's last tile-part may have length 0\\.";
    const j2ktest::SplitCodestream split = j2ktest::SplitTileParts(tiled);
    j2ktest::SplitCodestream firstTwo = split;
    firstTwo.parts.resize(2);
    struct Case {
        std::string name, codestream, line;  // a pattern of the whole line, without its end
    };
    const std::vector<Case> cases = {
        {"7 zero bytes at the end of the first tile-part", j2ktest::AtEndOfFirstTilePart(byResolution, zeros),
         named + "its code-stream is damaged: (a packet header's padding bits are not zero in|its packets run past "
                 "the end of|bytes that are not fill are left after its last packet in) tile-part [0-5] of 6 of "
                 "code-stream tile \\(0, 0\\)"},
        {"7 zero bytes between two tile-parts",
         j2ktest::StrayAfterFirstTilePart(tiled, zeros),
         named + "after tile-part 0 of 1 of code-stream tile \\(0, 0\\): Negative length of marker body was "
                 "found\\."},
        {"a COC of component 5 in the header of tile (1, 0)",
         j2ktest::InTilePartHeader(tiled, 1, j2ktest::CocOfComponentFive()),
         named + "at tile-part 0 of 1 of code-stream tile \\(1, 0\\): Component index in COC marker greater "
                 "than or equal to the number of components\\."},
        {"tile index 99 in the first SOT", j2ktest::WithTileIndex(tiled, 0, 99),
         named + "at tile-part 0 of 1: " + outOfGrid},
        {"tile index 99 in the second SOT", j2ktest::WithTileIndex(tiled, 1, 99),
         named + "after tile-part 0 of 1 of code-stream tile \\(0, 0\\): " + outOfGrid},
        {"tile-part 2 of 6 of tile (0, 0) of length 0", j2ktest::WithLengthZero(byResolution, 2),
         named + "at tile-part 2 of 6 of code-stream tile \\(0, 0\\): " + notLast},
        {"the first of a single tile's tile-parts of length 0",
         j2ktest::WithLengthZero(j2ktest::Compress(dir, ppm, "-TP R -r 20"), 0),
         named + "at tile-part 0 of 6: " + notLast},
        {"the only tile-part of tile (0, 0) of length 0", j2ktest::WithLengthZero(tiled, 0),
         named + "at tile-part 0 of 1 of code-stream tile \\(0, 0\\): " + notLast},
        {"the last tile-part of length 0, the tiles after it missing, the next tile-part after its end marker",
         j2ktest::LastPartToEndMarker(firstTwo.Join(), split.parts[2].bytes),
         named + "A tile has no tile-part in the codestream, so it cannot be decoded\\."},
    };
    for (const Case& c : cases) {
        std::string said;
        for (int kind : {0, 2}) {
            SCOPED_TRACE(c.name + ", decoder " + std::to_string(kind));
            const Roads r = DecodeEveryRoad(c.codestream, kind);
            EXPECT_FALSE(r.pixels || r.planes || r.rows);
            ASSERT_EQ(r.lines.size(), kind == 0 ? 3u : 1u) << "one line for each road that refuses";
            if (said.empty())
                said = r.lines[0];
            EXPECT_TRUE(!said.empty() && said.back() == '\n' &&
                        std::regex_match(said.substr(0, said.size() - 1), std::regex(c.line)))
                << said;
            for (const std::string& line : r.lines)
                EXPECT_EQ(line, said);
        }
    }
}

// A tile whose fifth EPH or SOP marker is overwritten, in a stream coded
// with both, has the packets after it read at other packets' places: every
// road of either codec refuses it on one line naming it and the damage our
// own packet reading finds, OpenJPEG's decoding being given no such tile.
// One whose last EPH is left out (its tile-part's length lowered to match)
// is refused by every road of either codec on one line naming it, the
// missing marker and the tile-part, before OpenJPEG decodes it (an SOP
// marker segment may be left out: SopMarkersMayBeLeftOut).
TEST(J2KTileDecoder, MissingMarkersAreRefusedOnOneLine) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_missing_markers");
    const std::string cs = j2ktest::Compress(dir, SlideTilePpm(dir), "-SOP -EPH -r 10");
    const std::string named = "JPEG 2000 tile (2, 1) of level 3 refused: its code-stream is damaged: ";
    const size_t sot = j2ktest::FindMarker(cs, 0xFF90);
    ASSERT_NE(sot, std::string::npos);
    for (const auto& [marker, words] : {std::pair{uint16_t(0xFF92), "Expected EPH marker"},
                                        std::pair{uint16_t(0xFF91), "Expected SOP marker"}}) {
        SCOPED_TRACE(words);
        std::string damaged = cs;
        size_t at = 0, last = 0;
        for (int k = 0; k < 5; ++k)
            at = j2ktest::FindMarker(damaged, marker, at + 2);
        ASSERT_NE(at, std::string::npos);
        damaged[at] = damaged[at + 1] = 0;
        for (int kind : {0, 2}) {
            SCOPED_TRACE(kind);
            const Roads r = DecodeEveryRoad(damaged, kind);
            EXPECT_FALSE(r.pixels || r.planes || r.rows);
            const std::vector<std::string> told = r.lines;
            ASSERT_EQ(told.size(), kind == 0 ? 3u : 1u) << "one line for each road that refuses";
            for (const std::string& line : told)
                EXPECT_EQ(line.rfind(named, 0), 0u) << line;
            EXPECT_EQ(told[0].find("OpenJPEG"), std::string::npos) << told[0];
        }
        if (marker != 0xFF92)
            continue;
        for (size_t next = last; next != std::string::npos; next = j2ktest::FindMarker(cs, marker, next + 2))
            last = next;
        const size_t length = 2;
        std::string missing = cs;
        missing.erase(last, length);
        const uint32_t psot = uint32_t(uint8_t(cs[sot + 6])) << 24 | uint32_t(uint8_t(cs[sot + 7])) << 16 |
                              uint32_t(uint8_t(cs[sot + 8])) << 8 | uint8_t(cs[sot + 9]);
        ASSERT_EQ(psot, cs.size() - 2 - sot) << "one tile-part";
        for (int k = 0; k < 4; ++k)
            missing[sot + 6 + size_t(k)] = char(((psot - length) >> (24 - 8 * k)) & 0xFF);
        for (int kind : {0, 2}) {
            SCOPED_TRACE(std::string("left out, decoder ") + std::to_string(kind));
            const Roads r = DecodeEveryRoad(missing, kind);
            EXPECT_FALSE(r.pixels || r.planes || r.rows);
            EXPECT_EQ(r.lines, std::vector<std::string>(kind == 0 ? 3 : 1,
                                                        named + "a packet header is not followed by its EPH "
                                                                "marker in tile-part 0 of 1\n"));
        }
    }
}

// An SOP marker segment is optional before any packet, even where the
// coding style declares them: a packet without one starts with its header.
// Code-streams opj_compress writes with SOP and EPH markers, of one tile
// and of four in tile-parts by resolution, with one SOP marker segment left
// out (a tile-part's first, one within a tile-part, the last; the
// tile-part's length lowered to match), decode by every road of either
// codec to the pixels opj_decompress makes of them (one warning there),
// which are those of the stream as written, with no line in the job's log.
TEST(J2KTileDecoder, SopMarkersMayBeLeftOut) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_sop_left_out");
    const std::string ppm = SlideTilePpm(dir);
    for (const char* options : {"-SOP -EPH -r 10", "-SOP -EPH -t 64,64 -TP R -r 20,5"}) {
        const std::string cs = j2ktest::Compress(dir, ppm, options);
        const CleanDecoding clean = OpjDecoding(dir, cs);
        size_t sops = 0;
        for (size_t at = j2ktest::FindMarker(cs, 0xFF91); at != std::string::npos;
             at = j2ktest::FindMarker(cs, 0xFF91, at + 2))
            ++sops;
        ASSERT_GT(sops, 10u);
        for (const size_t sop : {size_t(0), size_t(9), sops - 1}) {
            const std::string left = j2ktest::WithoutSop(cs, sop);
            ASSERT_EQ(left.size(), cs.size() - 6);
            EXPECT_EQ(OpjDecompress(dir, left, "ppm"), clean.pixels);
            for (int kind : {0, 2}) {
                SCOPED_TRACE(std::string(options) + ", SOP " + std::to_string(sop) + " left out, decoder " +
                             std::to_string(kind));
                ExpectEveryRoadMakes(left, kind, clean, {});
            }
        }
    }
}

// Where the coding style declares EPH markers, every packet header is
// followed by one. Code-streams opj_compress writes so, with and without SOP
// markers, in several layers, in tile-parts by resolution, layer and
// component, in four tiles, in other progressions, with precincts and
// code-block styles, decode by every road of either codec to
// opj_decompress's pixels with no line in the job's log; so does one of
// empty packets (a zero bit, which opj_compress does not write), each
// followed by its EPH. The same with one tile-part's packets zeroed from a
// packet body on (the zeros read as empty packets), or with the EPH of the
// seventh empty packet left out, which opj_decompress refuses, are refused
// by every road of either codec on one line naming the tile, the missing
// marker and the tile-part and code-stream tile as the SOT segment of the
// damaged tile-part numbers them.
TEST(J2KTileDecoder, PacketHeadersWithoutTheirEphMarkerAreRefused) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_eph");
    const std::string ppm = SlideTilePpm(dir);
    struct Case {
        std::string name, sound, damaged;
        j2ktest::TilePartBytes part;  // the damaged tile-part
    };
    std::vector<Case> cases;
    for (const char* options :
         {"-EPH -r 20", "-SOP -EPH -r 80,20,5 -TP R", "-EPH -r 160,40,10 -TP L -b 16,16 -c [32,32]",
          "-SOP -EPH -r 60,20 -TP C -p CPRL", "-EPH -M 63 -r 40,10 -p RPCL -c [64,64],[32,32]",
          "-SOP -EPH -M 1 -r 30,8 -TP R -b 32,32", "-EPH -t 64,64 -TP R -r 40,10"}) {
        const std::string cs = j2ktest::Compress(dir, ppm, options);
        const j2ktest::SplitCodestream split = j2ktest::SplitTileParts(cs);
        ASSERT_FALSE(split.parts.empty());
        const size_t zeroed = split.parts.size() / 2;
        cases.push_back({options, cs, j2ktest::ZeroedFromAPacketBody(cs, zeroed), split.parts[zeroed]});
    }
    j2ktest::HandCodestream empty;
    empty.width = empty.height = empty.tileWidth = empty.tileHeight = kSlideTile;
    empty.components.assign(3, {7, 1, 1});
    empty.levels = 5;
    empty.markers = 4;
    // Empty packets each followed by EPH, but the one at `missing`.
    const auto emptyImage = [&](uint32_t missing) {
        std::string packets;
        for (uint32_t k = 0; k < empty.PacketsPerTile(); ++k)
            packets += k == missing ? std::string(1, '\0') : std::string("\0\xFF\x92", 3);
        return empty.MainHeader() + j2ktest::TilePart(0, packets) + j2ktest::Eoc();
    };
    const std::string emptyDamaged = emptyImage(6);
    cases.push_back({"empty packets", emptyImage(UINT32_MAX), emptyDamaged,
                     j2ktest::SplitTileParts(emptyDamaged).parts.at(0)});
    const std::string named = "JPEG 2000 tile (2, 1) of level 3 refused: its code-stream is damaged: a packet "
                              "header is not followed by its EPH marker in tile-part ";
    for (const Case& c : cases) {
        const std::string clean = OpjDecompress(dir, c.sound, "ppm");
        ASSERT_EQ(clean.size(), size_t(kSlideTile) * kSlideTile * 3);
        vqtest::writeFile(dir + "/damaged.j2k", c.damaged);
        EXPECT_NE(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + dir + "/damaged.j2k' -o '" +
                                     dir + "/damaged.ppm' >/dev/null 2>&1"),
                  0)
            << c.name;
        std::string line = named + std::to_string(c.part.Part()) + " of " + std::to_string(c.part.Parts());
        // The tile is named in a code-stream of several, as opj_dump counts
        // them.
        const j2ktest::Dump grid = j2ktest::DumpHeader(dir, c.sound);
        if (grid.tw * grid.th > 1)
            line += " of code-stream tile (" + std::to_string(c.part.tile % grid.tw) + ", " +
                    std::to_string(c.part.tile / grid.tw) + ")";
        for (int kind : {0, 2}) {
            SCOPED_TRACE(c.name + ", decoder " + std::to_string(kind));
            const Roads r = DecodeEveryRoad(c.sound, kind);
            EXPECT_TRUE(r.pixels && r.madePixels == clean);
            if (kind == 0) {
                EXPECT_TRUE(r.rows && r.madeRows == clean);
                EXPECT_TRUE(r.planes);
            }
            EXPECT_TRUE(r.lines.empty()) << r.lines[0];
            const Roads z = DecodeEveryRoad(c.damaged, kind);
            EXPECT_FALSE(z.pixels || z.planes || z.rows);
            EXPECT_EQ(z.lines, std::vector<std::string>(kind == 0 ? 3 : 1, line + "\n"));
        }
    }
}

// Code-blocks whose passes rate allocation cut end in a pass their encoder
// did not terminate, whose last decisions may take bytes the cut left out:
// opj_compress's segmentation symbols with contexts reset on each pass, cut
// at 10:1 (-M 34, 35, 42, 50 and 58), decode with no line, to what
// opj_decompress makes of them, where the symbol closing such a pass was
// taken for damage.
TEST(J2KTileDecoder, SegmentationSymbolsWhereRateAllocationCutAreNotDamage) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_cut_symbols");
    const std::string pnm = j2ktest::WritePnm(dir, "rgb", 256, 256, 3, 11);
    auto d = Decoder(0);
    for (const char* options : {"-M 34 -r 10", "-M 35 -r 10", "-M 42 -r 10", "-M 50 -r 10", "-M 58 -r 10"}) {
        SCOPED_TRACE(options);
        const std::string cs = j2ktest::Compress(dir, pnm, options);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out)) << sink.all();
        EXPECT_TRUE(sink.lines().empty()) << sink.all();
        EXPECT_EQ(Visible(out), OpjDecompress(dir, cs, "ppm"));
    }
}

// Code-blocks that declare more coding passes than their band's bit-planes
// hold (j2ktest::PassesPastBandPlanes). A block that declares no missing
// bit-plane was coded with more bit-planes than its band holds: opj_compress
// given samples deeper than it declares writes such blocks, and a block may
// declare up to 109 passes in one codeword segment, as OpenJPEG reads them.
// Such a tile decodes by every road of either codec to opj_decompress's
// picture, our own codec telling the job's log once that a block held more
// passes than its data decode; one of exactly as many passes as its band's
// bit-planes hold (3 Mb - 2) decodes with no line, and one or two more are
// told. One that declares a missing bit-plane, or more passes than a
// code-block can have, is refused by every road of either codec on one
// line naming the tile and the damage: OpenJPEG, which decodes such blocks
// without a word, is not given the tile.
TEST(J2KTileDecoder, PassesPastTheBandsBitPlanes) {
    const std::string dir = vqtest::scratchDir("j2k_tiles_passes_past_planes");
    const std::string warning = j2ktest::PassesLeftWarning("JPEG 2000 tile");
    const std::string refused = "JPEG 2000 tile (2, 1) of level 3 refused: its code-stream is damaged: a code-block "
                                "declares more coding passes than its data decode\n";
    const IntPair side(64, 64);
    for (const bool damaged : {false, true})
        for (const auto& form : j2ktest::PassesPastBandPlanes(dir, damaged)) {
            std::string picture;
            for (const char grey : j2ktest::OpjGreyTo8Bits(dir, form.codestream, form.bits))
                picture.append(3, grey);
            ASSERT_EQ(picture.size(), size_t(side.first) * side.second * 3);
            for (int kind : {0, 2}) {
                SCOPED_TRACE(form.name + ", decoder " + std::to_string(kind));
                vqtest::RecordingSink sink;
                ReaderMessageScope scope(&sink);
                auto d = Decoder(kind);
                d->tileSize = side;
                imageContainer out;
                const bool pixels =
                    d->decodeTile({2, 1}, 3, Bytes(form.codestream), int32_t(form.codestream.size()), &out);
                EXPECT_EQ(pixels, !damaged);
                if (pixels) {
                    EXPECT_TRUE(Visible(out) == picture);
                }
                std::vector<std::string> lines(form.passesLeft ? 1 : 0, damaged ? refused : warning);
                if (kind == 0) {
                    vq_J2KTileRows rows;
                    std::string made;
                    std::vector<uint8_t> row(size_t(side.first) * 3);
                    bool ok = rows.open(Bytes(form.codestream), int32_t(form.codestream.size()), side, side,
                                        IntPair(2, 1), 3);
                    for (int y = 0; ok && y < side.second; ++y) {
                        ok = rows.nextRows(row.data(), ptrdiff_t(row.size()), 1);
                        made.append(reinterpret_cast<const char*>(row.data()), row.size());
                    }
                    EXPECT_EQ(ok, !damaged);
                    if (ok) {
                        EXPECT_TRUE(made == picture);
                    }
                    if (damaged)
                        lines.push_back(refused);
                } else if (!damaged) {
                    lines.clear();
                }
                EXPECT_EQ(sink.lines(), lines);
            }
        }
}
