// Writing JPEG-compressed TIFF files: tiled RGB and YCbCr images read back
// by the library and, tile by tile joined to JPEGTables, by djpeg; the
// tables-only stream; the encode set-up's refusals.
#include "tests/tiff/tiff_write_support.h"
#include "tests/support/test_env.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <jpeglib.h>

using namespace vqtiff;
using namespace tifftest;

namespace {

constexpr uint32_t kWidth = 96, kHeight = 80, kTile = 32;

// A smooth RGB image: JPEG keeps such images well above 30 dB.
Bytes smoothRgb(uint32_t w, uint32_t h) {
    Bytes rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(128 + 100 * std::sin(x / 9.0));
            p[1] = uint8_t(y * 3 % 256);
            p[2] = uint8_t(x + y);
        }
    return rgb;
}

uint8_t clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// The JFIF equations, both ways.
void rgbToYcc(const uint8_t* rgb, double* ycc) {
    double r = rgb[0], g = rgb[1], b = rgb[2];
    ycc[0] = 0.299 * r + 0.587 * g + 0.114 * b;
    ycc[1] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
    ycc[2] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
}
void yccToRgb(const uint8_t* ycc, uint8_t* rgb) {
    double y = ycc[0], cb = ycc[1] - 128, cr = ycc[2] - 128;
    rgb[0] = clamp8(y + 1.402 * cr);
    rgb[1] = clamp8(y - 0.344136 * cb - 0.714136 * cr);
    rgb[2] = clamp8(y + 1.772 * cb);
}

// Packed 2 x 2 clumps (four Y, then Cb and Cr) of one tile of the image.
Bytes clumpTile(const Bytes& rgb, uint32_t x0, uint32_t y0) {
    Bytes out;
    for (uint32_t cy = 0; cy < kTile; cy += 2)
        for (uint32_t cx = 0; cx < kTile; cx += 2) {
            double cb = 0, cr = 0;
            uint8_t ys[4];
            for (int k = 0; k < 4; ++k) {
                uint32_t x = std::min(x0 + cx + k % 2, kWidth - 1), y = std::min(y0 + cy + k / 2, kHeight - 1);
                double ycc[3];
                rgbToYcc(&rgb[(size_t(y) * kWidth + x) * 3], ycc);
                ys[k] = clamp8(ycc[0]);
                cb += ycc[1] / 4;
                cr += ycc[2] / 4;
            }
            out.insert(out.end(), ys, ys + 4);
            out.push_back(clamp8(cb));
            out.push_back(clamp8(cr));
        }
    return out;
}

Bytes rgbTile(const Bytes& rgb, uint32_t x0, uint32_t y0) {
    Bytes out(size_t(kTile) * kTile * 3, 0);
    for (uint32_t y = 0; y < kTile && y0 + y < kHeight; ++y)
        for (uint32_t x = 0; x < kTile && x0 + x < kWidth; ++x)
            std::memcpy(&out[(size_t(y) * kTile + x) * 3], &rgb[(size_t(y0 + y) * kWidth + x0 + x) * 3], 3);
    return out;
}

// PSNR over the pixels of a tile that lie inside the image.
double psnr(const Bytes& a, const Bytes& b, uint32_t x0, uint32_t y0, uint32_t stride, int channels) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 0; y < kTile && y0 + y < kHeight; ++y)
        for (uint32_t x = 0; x < kTile && x0 + x < kWidth; ++x)
            for (int c = 0; c < channels; ++c) {
                size_t i = (size_t(y) * stride + x) * channels + c;
                double d = double(a.at(i)) - double(b.at(i));
                sum += d * d;
                ++n;
            }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

double psnrAll(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b.at(i)) * (double(a[i]) - b.at(i));
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

enum class Kind { Rgb, YccFromRgb, YccRaw };

struct Written {
    MemFile file;
    Bytes source; // RGB
};

void writeTiled(Written& w, Kind kind, int tablesMode = 3) {
    w.source = smoothRgb(kWidth, kHeight);
    TIFFHandle* t = openMem(w.file, "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TAG_ImageWidth, kWidth);
    TIFFSetField(t, TAG_ImageLength, kHeight);
    TIFFSetField(t, TAG_BitsPerSample, 8);
    TIFFSetField(t, TAG_SamplesPerPixel, 3);
    TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
    TIFFSetField(t, TAG_TileWidth, kTile);
    TIFFSetField(t, TAG_TileLength, kTile);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(kind == Kind::Rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR));
    ASSERT_EQ(TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG)), 1);
    TIFFSetField(t, TAG_JPEGQuality, 90);
    TIFFSetField(t, TAG_JPEGTablesMode, tablesMode);
    if (kind == Kind::YccFromRgb) TIFFSetField(t, TAG_JPEGColorMode, int(JPEGCOLORMODE_RGB));
    for (uint32_t ty = 0; ty < kHeight; ty += kTile)
        for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
            Bytes data = kind == Kind::YccRaw ? clumpTile(w.source, tx, ty) : rgbTile(w.source, tx, ty);
            uint32_t tile = TIFFTileOfPixel(t, tx, ty, 0, 0);
            ASSERT_EQ(TIFFWriteEncodedTile(t, tile, data.data(), int64_t(data.size())), int64_t(data.size()));
        }
    TIFFCloseFile(t);
}

// The stored stream of every tile and the JPEGTables value.
struct Streams {
    Bytes tables;
    std::vector<Bytes> tiles;
};
Streams storedStreams(const MemFile& file) {
    Streams s;
    MemFile copy;
    copy.data = file.data;
    TIFFHandle* t = openMem(copy, "rm");
    EXPECT_NE(t, nullptr);
    if (!t) return s;
    uint32_t n = 0;
    void* tables = nullptr;
    if (TIFFQueryField(t, TAG_JPEGTables, &n, &tables) && n) s.tables.assign((uint8_t*)tables, (uint8_t*)tables + n);
    for (uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i) {
        Bytes raw(200000);
        int64_t got = TIFFReadRawTile(t, i, raw.data(), int64_t(raw.size()));
        EXPECT_GT(got, 0);
        raw.resize(size_t(got > 0 ? got : 0));
        s.tiles.push_back(raw);
    }
    TIFFCloseFile(t);
    return s;
}

bool hasMarker(const Bytes& b, uint8_t marker) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return true;
    return false;
}

// The tables stream without its end marker, then the tile stream without
// its start marker: one complete JPEG stream.
Bytes joinTables(const Bytes& tables, const Bytes& tile) {
    if (tables.size() < 4) return tile;
    Bytes out(tables.begin(), tables.end() - 2);
    out.insert(out.end(), tile.begin() + 2, tile.end());
    return out;
}

// djpeg's decoding of a stream as a PPM: its pixel bytes.
Bytes djpeg(const std::string& dir, const Bytes& jpeg, int index) {
    std::string in = saveFile(dir, "t" + std::to_string(index) + ".jpg", jpeg);
    std::string out = in + ".ppm";
    int rc = vqtest::runCommand(vqtest::requireTool("djpeg") + " -pnm -outfile '" + out + "' '" + in + "'");
    EXPECT_EQ(rc, 0);
    std::string ppm = vqtest::readFile(out);
    // "P6\n<w> <h>\n255\n" then the pixels.
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < ppm.size(); ++at)
        if (ppm[at] == '\n' || ppm[at] == ' ') ++fields;
    return Bytes(ppm.begin() + std::ptrdiff_t(at), ppm.end());
}

TEST(TiffJpegEncode, TiledFilesReadBackByLibraryAndDjpeg) {
    std::string dir = vqtest::scratchDir("tiff_jpeg_encode");
    for (Kind kind : {Kind::Rgb, Kind::YccFromRgb, Kind::YccRaw}) {
        SCOPED_TRACE(int(kind));
        MessageLog log;
        Written w;
        writeTiled(w, kind);
        ASSERT_TRUE(log.errors.empty()) << log.all();

        // The library: RGB as written, YCbCr converted back to RGB or as
        // packed clumps.
        MemFile copy;
        copy.data = w.file.data;
        TIFFHandle* t = openMem(copy, "rm");
        ASSERT_NE(t, nullptr) << log.all();
        EXPECT_EQ(TIFFHasTiles(t), 1);
        uint16_t photometric = 0;
        TIFFQueryField(t, TAG_PhotometricInterpretation, &photometric);
        EXPECT_EQ(photometric, kind == Kind::Rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
        if (kind == Kind::YccFromRgb) TIFFSetField(t, TAG_JPEGColorMode, int(JPEGCOLORMODE_RGB));
        if (kind != Kind::Rgb) {
            float* refbw = nullptr;
            ASSERT_EQ(TIFFQueryField(t, TAG_ReferenceBlackWhite, &refbw), 1);
            const float want[6] = {0, 255, 128, 255, 128, 255};
            for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(refbw[i], want[i]);
        }
        for (uint32_t ty = 0; ty < kHeight; ty += kTile)
            for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                Bytes want = kind == Kind::YccRaw ? clumpTile(w.source, tx, ty) : rgbTile(w.source, tx, ty);
                Bytes got(want.size());
                ASSERT_EQ(TIFFReadEncodedTile(t, TIFFTileOfPixel(t, tx, ty, 0, 0), got.data(), int64_t(got.size())),
                          int64_t(got.size()))
                    << log.all();
                if (kind == Kind::YccRaw)
                    EXPECT_GE(psnrAll(got, want), 30.0) << tx << "," << ty;
                else
                    EXPECT_GE(psnr(got, want, tx, ty, kTile, 3), 30.0) << tx << "," << ty;
            }
        TIFFCloseFile(t);

        // djpeg, every tile joined to the tables. Streams without colour
        // markers and component ids 0, 1, 2 are taken as YCbCr by djpeg, so
        // the RGB file's tiles come out as the JFIF conversion of the RGB.
        Streams s = storedStreams(w.file);
        ASSERT_EQ(s.tiles.size(), 9u);
        for (size_t i = 0; i < s.tiles.size(); ++i) {
            uint32_t tx = uint32_t(i % 3) * kTile, ty = uint32_t(i / 3) * kTile;
            Bytes want = rgbTile(w.source, tx, ty);
            if (kind == Kind::Rgb)
                for (size_t p = 0; p < want.size(); p += 3) {
                    uint8_t rgb[3];
                    yccToRgb(&want[p], rgb);
                    std::memcpy(&want[p], rgb, 3);
                }
            Bytes got = djpeg(dir, joinTables(s.tables, s.tiles[i]), int(i));
            ASSERT_EQ(got.size(), want.size());
            EXPECT_GE(psnr(got, want, tx, ty, kTile, 3), 30.0) << "tile " << i;
        }
    }
}

// JPEGTables is a tables-only stream: start and end markers, the tables the
// tables mode asks for, no frame and no scan. What it leaves out, every tile
// carries. Neither carries a JFIF (APP0) or Adobe (APP14) segment: the
// colour space is the directory's to say.
TEST(TiffJpegEncode, TablesOnlyStreamFollowsTheTablesMode) {
    std::string dir = vqtest::scratchDir("tiff_jpeg_tables");
    struct Case {
        int mode;
        bool dqtInTables, dhtInTables;
    } cases[] = {{3, true, true}, {1, true, false}, {2, false, true}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Written w;
        writeTiled(w, Kind::YccFromRgb, c.mode);
        Streams s = storedStreams(w.file);
        if (c.mode == 0) {
            EXPECT_TRUE(s.tables.empty());
        } else {
            ASSERT_GE(s.tables.size(), 4u);
            EXPECT_EQ(s.tables[0], 0xFF);
            EXPECT_EQ(s.tables[1], 0xD8);
            EXPECT_EQ(s.tables[s.tables.size() - 2], 0xFF);
            EXPECT_EQ(s.tables.back(), 0xD9);
            EXPECT_EQ(hasMarker(s.tables, 0xDB), c.dqtInTables);
            EXPECT_EQ(hasMarker(s.tables, 0xC4), c.dhtInTables);
            EXPECT_FALSE(hasMarker(s.tables, 0xC0));
            EXPECT_FALSE(hasMarker(s.tables, 0xDA));
            EXPECT_FALSE(hasMarker(s.tables, 0xE0));
            EXPECT_FALSE(hasMarker(s.tables, 0xEE));
        }
        for (const Bytes& tile : s.tiles) {
            EXPECT_EQ(hasMarker(tile, 0xDB), !c.dqtInTables);
            EXPECT_EQ(hasMarker(tile, 0xC4), !c.dhtInTables);
            EXPECT_TRUE(hasMarker(tile, 0xDA));
            EXPECT_FALSE(hasMarker(tile, 0xE0));
            EXPECT_FALSE(hasMarker(tile, 0xEE));
        }
        EXPECT_EQ(djpeg(dir, joinTables(s.tables, s.tiles[4]), 0).size(), size_t(kTile) * kTile * 3);
    }
}

// The segments of a JPEG stream between its start and end markers, each
// marker with its bytes; the scan runs with its entropy-coded data up to the
// end marker. Sorted, so that streams holding the same segments in another
// order compare equal.
std::vector<Bytes> segments(const Bytes& jpeg) {
    std::vector<Bytes> out;
    size_t at = 2; // past the start marker
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        size_t end = jpeg[at + 1] == 0xDA ? jpeg.size() - 2 : at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (end > jpeg.size()) end = jpeg.size();
        out.emplace_back(jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(end));
        at = end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every tile of a YCbCr file written from RGB is, segment for segment and to
// the last byte of its scan, what cjpeg makes of the same tile at the same
// quality and sampling: with the tables in JPEGTables and libjpeg's standard
// Huffman tables (tables mode 3), and with everything in the tile and
// Huffman tables fitted to the tile (tables mode 0). cjpeg's JFIF segment is
// the one difference.
TEST(TiffJpegEncode, TilesAreWhatCjpegMakesOfThem) {
    const std::string dir = vqtest::scratchDir("tiff_jpeg_cjpeg");
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    for (int mode : {3, 0}) {
        SCOPED_TRACE(mode);
        Written w;
        writeTiled(w, Kind::YccFromRgb, mode);
        Streams s = storedStreams(w.file);
        ASSERT_EQ(s.tiles.size(), 9u);
        for (size_t i = 0; i < s.tiles.size(); ++i) {
            const Bytes tile = rgbTile(w.source, uint32_t(i % 3) * kTile, uint32_t(i / 3) * kTile);
            std::string ppm = "P6\n" + std::to_string(kTile) + " " + std::to_string(kTile) + "\n255\n";
            ppm.append(tile.begin(), tile.end());
            const std::string in = dir + "/tile.ppm", out = dir + "/tile.jpg";
            ASSERT_TRUE(vqtest::writeFile(in, ppm));
            const std::string cmd = cjpeg + " -quality 90 -sample 2x2 -dct int" + (mode == 0 ? " -optimize" : "") +
                                    " -outfile '" + out + "' '" + in + "'";
            ASSERT_EQ(vqtest::runCommand(cmd), 0) << cmd;
            const std::string made = vqtest::readFile(out);
            std::vector<Bytes> want = segments(Bytes(made.begin(), made.end()));
            want.erase(std::remove_if(want.begin(), want.end(), [](const Bytes& b) { return b[1] == 0xE0; }),
                       want.end());
            ASSERT_EQ(want.size(), 8u); // two DQT, SOF0, four DHT, SOS with its data
            EXPECT_TRUE(segments(joinTables(s.tables, s.tiles[i])) == want) << "tile " << i;
        }
    }
}

// The component ids of a frame or scan header replaced by the component's
// index: cjpeg names grey and RGB components its own way (1; 'R', 'G', 'B'),
// the codec by index.
Bytes idsByIndex(Bytes segment) {
    if (segment[1] == 0xC0 || segment[1] == 0xC1) {
        for (int i = 0; i < segment[9]; ++i) segment[size_t(10 + 3 * i)] = uint8_t(i);
    } else if (segment[1] == 0xDA) {
        for (int i = 0; i < segment[4]; ++i) segment[size_t(5 + 2 * i)] = uint8_t(i);
    }
    return segment;
}

// libjpeg's pixels of a complete stream: YCbCr converted to RGB, grey as
// is, and with `rgb` three components taken as RGB.
Bytes libjpegPixels(const Bytes& jpeg, bool rgb) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&c, TRUE);
    if (rgb) c.jpeg_color_space = c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    Bytes out(size_t(c.output_width) * c.output_height * size_t(c.output_components));
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + size_t(c.output_scanline) * c.output_width * size_t(c.output_components);
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

// The tags of an 8-bit image in JPEG-compressed strips. Quality 0 keeps the
// library's default; subsampling 0 x 0 leaves its tag unset.
struct JpegStrips {
    uint32_t width, height;
    int samples, planar, photometric;
    uint32_t rowsPerStrip;
    int quality, tablesMode;
    int hs = 0, vs = 0;
};

void setJpegStrips(TIFFHandle* t, const JpegStrips& s) {
    TIFFSetField(t, TAG_ImageWidth, s.width);
    TIFFSetField(t, TAG_ImageLength, s.height);
    TIFFSetField(t, TAG_BitsPerSample, 8);
    TIFFSetField(t, TAG_SamplesPerPixel, s.samples);
    TIFFSetField(t, TAG_PlanarConfiguration, s.planar);
    TIFFSetField(t, TAG_PhotometricInterpretation, s.photometric);
    if (s.hs) TIFFSetField(t, TAG_YCbCrSubsampling, s.hs, s.vs);
    TIFFSetField(t, TAG_RowsPerStrip, s.rowsPerStrip);
    ASSERT_EQ(TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG)), 1);
    if (s.quality) TIFFSetField(t, TAG_JPEGQuality, s.quality);
    TIFFSetField(t, TAG_JPEGTablesMode, s.tablesMode);
}

// Stripped files of grey, RGB and YCbCr made from RGB, written strip by strip
// or row by row: every strip, joined to the tables, is segment for segment
// what cjpeg makes of the strip's rows at the quality asked for (75 when none
// is), fitted Huffman tables whenever the tables mode leaves them out of
// JPEGTables. 40 x 40 in strips of 16 rows: the last strip holds 8 rows and
// no strip is a whole number of MCUs wide. The library reads every strip
// back as libjpeg decodes the same stream. Rows written again from a strip's
// first row start its image over: the strip is that of the last rows alone.
TEST(TiffJpegEncode, StripsAreWhatCjpegMakesOfThem) {
    const std::string dir = vqtest::scratchDir("tiff_jpeg_strips");
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    constexpr uint32_t width = 40, height = 40, rowsPerStrip = 16;
    const struct {
        const char* name;
        uint16_t photometric, samples;
        int quality; // 0: not set
        int tablesMode;
        bool byRow;
        const char* cjpegOptions;
        bool twice = false; // rows: all but the last of each strip written first with other pixels
    } cases[] = {
        {"grey, mode 3, strips", PHOTOMETRIC_MINISBLACK, 1, 90, 3, false, "-grayscale"},
        {"grey, mode 1, rows", PHOTOMETRIC_MINISBLACK, 1, 0, 1, true, "-grayscale"},
        {"RGB, mode 2, strips", PHOTOMETRIC_RGB, 3, 50, 2, false, "-rgb"},
        {"RGB, mode 0, rows", PHOTOMETRIC_RGB, 3, 90, 0, true, "-rgb"},
        {"YCbCr, mode 3, rows", PHOTOMETRIC_YCBCR, 3, 0, 3, true, "-sample 2x2"},
        {"YCbCr, mode 1, strips", PHOTOMETRIC_YCBCR, 3, 60, 1, false, "-sample 2x2"},
        {"RGB, mode 0, rows written twice", PHOTOMETRIC_RGB, 3, 90, 0, true, "-rgb", true},
        {"YCbCr, mode 3, rows written twice", PHOTOMETRIC_YCBCR, 3, 0, 3, true, "-sample 2x2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t rowBytes = size_t(width) * c.samples;
        Bytes image(rowBytes * height);
        const Bytes rgb = smoothRgb(width, height);
        for (size_t i = 0; i < image.size(); ++i) image[i] = c.samples == 3 ? rgb[i] : rgb[i * 3 + 1] ^ rgb[i * 3];
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        ASSERT_NE(t, nullptr);
        ASSERT_NO_FATAL_FAILURE(setJpegStrips(
            t, {width, height, int(c.samples), int(PLANAR_CONTIG), int(c.photometric), rowsPerStrip, c.quality,
                c.tablesMode}));
        if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TAG_JPEGColorMode, int(JPEGCOLORMODE_RGB));
        for (uint32_t s = 0; s * rowsPerStrip < height; ++s) {
            const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            uint8_t* at = image.data() + s * rowsPerStrip * rowBytes;
            if (c.byRow) {
                Bytes other(at, at + rows * rowBytes);
                for (uint8_t& v : other) v = uint8_t(255 - v);
                for (uint32_t r = 0; c.twice && r + 1 < rows; ++r)
                    ASSERT_EQ(TIFFWriteScanline(t, other.data() + r * rowBytes, s * rowsPerStrip + r, 0), 1)
                        << log.all();
                for (uint32_t r = 0; r < rows; ++r)
                    ASSERT_EQ(TIFFWriteScanline(t, at + r * rowBytes, s * rowsPerStrip + r, 0), 1) << log.all();
            } else {
                ASSERT_EQ(TIFFWriteEncodedStrip(t, s, at, int64_t(rows * rowBytes)), int64_t(rows * rowBytes))
                    << log.all();
            }
        }
        TIFFCloseFile(t);
        EXPECT_TRUE(log.errors.empty() && log.warnings.empty()) << log.all();

        t = openMem(file, "rm");
        ASSERT_NE(t, nullptr) << log.all();
        ASSERT_EQ(TIFFNumberOfStrips(t), 3u);
        Bytes tables;
        uint32_t n = 0;
        void* stored = nullptr;
        if (TIFFQueryField(t, TAG_JPEGTables, &n, &stored)) tables.assign((uint8_t*)stored, (uint8_t*)stored + n);
        EXPECT_EQ(tables.empty(), c.tablesMode == 0);
        if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TAG_JPEGColorMode, int(JPEGCOLORMODE_RGB));
        for (uint32_t s = 0; s < 3; ++s) {
            SCOPED_TRACE("strip " + std::to_string(s));
            const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            const Bytes pixels(image.begin() + std::ptrdiff_t(s * rowsPerStrip * rowBytes),
                               image.begin() + std::ptrdiff_t((s * rowsPerStrip + rows) * rowBytes));
            std::string pnm = std::string(c.samples == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                              std::to_string(rows) + "\n255\n";
            pnm.append(pixels.begin(), pixels.end());
            const std::string in = dir + "/strip.pnm", out = dir + "/strip.jpg";
            ASSERT_TRUE(vqtest::writeFile(in, pnm));
            const std::string cmd = cjpeg + " " + c.cjpegOptions + " -quality " +
                                    std::to_string(c.quality ? c.quality : 75) + " -dct int" +
                                    (c.tablesMode & 2 ? "" : " -optimize") + " -outfile '" + out + "' '" + in + "'";
            ASSERT_EQ(vqtest::runCommand(cmd), 0) << cmd;
            const std::string made = vqtest::readFile(out);
            std::vector<Bytes> want;
            for (const Bytes& seg : segments(Bytes(made.begin(), made.end())))
                if (seg[1] != 0xE0 && seg[1] != 0xEE) want.push_back(idsByIndex(seg)); // no JFIF nor Adobe segment
            std::sort(want.begin(), want.end());
            Bytes raw(20000);
            const int64_t got = TIFFReadRawStrip(t, s, raw.data(), int64_t(raw.size()));
            ASSERT_GT(got, 0);
            raw.resize(size_t(got));
            const Bytes joined = joinTables(tables, raw);
            std::vector<Bytes> have;
            for (const Bytes& seg : segments(joined)) have.push_back(idsByIndex(seg));
            std::sort(have.begin(), have.end());
            EXPECT_TRUE(have == want);
            // The library's decoding of the strip is libjpeg's.
            Bytes decoded(rowsPerStrip * rowBytes, 0xA5);
            ASSERT_EQ(TIFFReadDecodedStrip(t, s, decoded.data(), -1), int64_t(rows * rowBytes)) << log.all();
            decoded.resize(rows * rowBytes);
            EXPECT_TRUE(decoded == libjpegPixels(joined, c.photometric == PHOTOMETRIC_RGB));
        }
        TIFFCloseFile(t);
    }
}

// YCbCr in separate planes, subsampled 2 x 2: each strip of a plane is a JPEG
// image of one component. The luminance strips are as wide and high as the
// strip, the chroma strips half that, rounded up (23 x 19 in strips of 16
// rows: 23 x 16 and 23 x 3, then 12 x 8 and 12 x 2). Component ids are the
// plane numbers; the chroma planes use quantisation and Huffman tables 1.
// Every stream decodes with libjpeg close to the plane it was made of, and
// the library reads each strip back as libjpeg decodes it: the plane's
// samples at the start of rows as long as the image's, the rest of the
// buffer untouched, and no warning.
TEST(TiffJpegEncode, SeparateSubsampledPlanes) {
    constexpr uint32_t width = 23, height = 19, rowsPerStrip = 16;
    // Sample x, y of a plane: smooth, and different in every plane.
    auto sample = [](uint32_t plane, uint32_t x, uint32_t y) {
        return uint8_t(60 + plane * 50 + x * 3 + y * 2 + (x * y) % 5);
    };
    for (int tablesMode : {3, 0}) {
        SCOPED_TRACE("tables mode " + std::to_string(tablesMode));
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        ASSERT_NE(t, nullptr);
        ASSERT_NO_FATAL_FAILURE(setJpegStrips(t, {width, height, 3, int(PLANAR_SEPARATE), int(PHOTOMETRIC_YCBCR),
                                                  rowsPerStrip, 95, tablesMode, 2, 2}));
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t s = 0; s < 2; ++s) {
                // A strip's buffer has the strip's rows of the image's width;
                // a chroma plane fills the first of them from the left.
                const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
                const uint32_t y0 = plane ? s * rowsPerStrip / 2 : s * rowsPerStrip;
                Bytes data(size_t(rows) * width);
                for (uint32_t y = 0; y < rows; ++y)
                    for (uint32_t x = 0; x < width; ++x) data[y * width + x] = sample(plane, x, y0 + y);
                ASSERT_EQ(TIFFWriteEncodedStrip(t, plane * 2 + s, data.data(), int64_t(data.size())),
                          int64_t(data.size()))
                    << log.all();
            }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty() && log.warnings.empty()) << log.all();

        t = openMem(file, "rm");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFNumberOfStrips(t), 6u);
        Bytes tables;
        uint32_t n = 0;
        void* stored = nullptr;
        if (TIFFQueryField(t, TAG_JPEGTables, &n, &stored)) tables.assign((uint8_t*)stored, (uint8_t*)stored + n);
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t s = 0; s < 2; ++s) {
                SCOPED_TRACE("plane " + std::to_string(plane) + ", strip " + std::to_string(s));
                const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
                const uint32_t w = plane ? (width + 1) / 2 : width, l = plane ? (rows + 1) / 2 : rows;
                const uint32_t y0 = plane ? s * rowsPerStrip / 2 : s * rowsPerStrip;
                Bytes raw(20000);
                const int64_t got = TIFFReadRawStrip(t, plane * 2 + s, raw.data(), int64_t(raw.size()));
                ASSERT_GT(got, 0);
                raw.resize(size_t(got));
                const Bytes joined = joinTables(tables, raw);
                const uint8_t table = plane ? 1 : 0;
                bool sawFrame = false, sawScan = false;
                for (const Bytes& seg : segments(joined)) {
                    if (seg[1] == 0xC0 || seg[1] == 0xC1) {
                        sawFrame = true;
                        // P, Y, X, Nf, then id, sampling and table of the one component.
                        EXPECT_EQ(Bytes(seg.begin() + 4, seg.begin() + 13),
                                  (Bytes{8, 0, uint8_t(l), 0, uint8_t(w), 1, uint8_t(plane), 0x11, table}));
                    } else if (seg[1] == 0xDA) {
                        sawScan = true;
                        EXPECT_EQ(Bytes(seg.begin() + 4, seg.begin() + 7),
                                  (Bytes{1, uint8_t(plane), uint8_t(table * 0x11)}));
                    }
                }
                EXPECT_TRUE(sawFrame && sawScan);
                const Bytes decoded = libjpegPixels(joined, false);
                ASSERT_EQ(decoded.size(), size_t(w) * l);
                Bytes want(decoded.size());
                for (uint32_t y = 0; y < l; ++y)
                    for (uint32_t x = 0; x < w; ++x) want[y * w + x] = sample(plane, x, y0 + y);
                EXPECT_GE(psnrAll(decoded, want), 40.0);
                // The library's reading of the strip.
                Bytes strip(size_t(rowsPerStrip) * width, 0xA5);
                ASSERT_EQ(TIFFReadDecodedStrip(t, plane * 2 + s, strip.data(), -1), int64_t(rows) * width)
                    << log.all();
                Bytes expected(strip.size(), 0xA5);
                for (uint32_t y = 0; y < l; ++y)
                    std::copy_n(decoded.begin() + std::ptrdiff_t(y * w), w, expected.begin() + std::ptrdiff_t(y * width));
                EXPECT_TRUE(strip == expected);
            }
        TIFFCloseFile(t);
        EXPECT_TRUE(log.errors.empty() && log.warnings.empty()) << log.all();
    }
}

// What libjpeg makes of the luminance and chroma planes of packed clumps
// (`clumps` across, `clumpRows` down, h x v luminance samples then Cb and Cr
// each) handed over as raw planes, every plane padded to whole blocks of its
// MCUs by repeating its last column and row.
Bytes libjpegRawStream(const Bytes& clumps, uint32_t width, uint32_t height, int h, int v, int quality,
                       bool optimize) {
    const uint32_t across = (width + uint32_t(h) - 1) / uint32_t(h);
    const uint32_t down = (height + uint32_t(v) - 1) / uint32_t(v);
    const uint32_t mcusAcross = (width + uint32_t(8 * h) - 1) / uint32_t(8 * h);
    const uint32_t mcusDown = (height + uint32_t(8 * v) - 1) / uint32_t(8 * v);
    const int per = h * v + 2;
    std::vector<Bytes> planes(3);
    uint32_t pw[3], ph[3];
    for (int ci = 0; ci < 3; ++ci) {
        const int hs = ci ? 1 : h, vs = ci ? 1 : v;
        pw[ci] = mcusAcross * 8 * uint32_t(hs);
        ph[ci] = mcusDown * 8 * uint32_t(vs);
        planes[ci].resize(size_t(pw[ci]) * ph[ci]);
        const uint32_t realW = across * uint32_t(hs), realH = down * uint32_t(vs);
        for (uint32_t y = 0; y < ph[ci]; ++y)
            for (uint32_t x = 0; x < pw[ci]; ++x) {
                const uint32_t sx = std::min(x, realW - 1), sy = std::min(y, realH - 1);
                const size_t clump = size_t(sy / uint32_t(vs)) * across + sx / uint32_t(hs);
                const size_t within = ci ? size_t(h * v + ci - 1) : size_t((sy % uint32_t(v)) * uint32_t(h) + sx % uint32_t(h));
                planes[ci][size_t(y) * pw[ci] + x] = clumps[clump * size_t(per) + within];
            }
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    jpeg_set_quality(&c, quality, FALSE);
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
    c.raw_data_in = TRUE;
    c.optimize_coding = optimize ? TRUE : FALSE;
    c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    for (uint32_t band = 0; band < mcusDown; ++band) {
        std::vector<JSAMPROW> rows[3];
        JSAMPARRAY arrays[3];
        for (int ci = 0; ci < 3; ++ci) {
            const uint32_t n = 8 * uint32_t(ci ? 1 : v);
            for (uint32_t r = 0; r < n; ++r) rows[ci].push_back(&planes[ci][size_t(band * n + r) * pw[ci]]);
            arrays[ci] = rows[ci].data();
        }
        jpeg_write_raw_data(&c, arrays, JDIMENSION(8 * v));
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes stream(out, out + outSize);
    std::free(out);
    return stream;
}

// Packed clumps written in colour mode 0 with 2 x 2 and 2 x 1 subsampling, in
// strips of 16 rows of images 39 pixels wide: the last clump of a row is cut
// by the image's edge and no strip is a whole number of MCUs wide. The last
// strip ends inside an MCU row: 12 rows of a 44-row image, 2 of a 34-row one
// (a single clump row at 2 x 2). Every strip,
// joined to the tables, is segment for segment what libjpeg makes of the
// same planes with their edges repeated, Huffman tables fitted unless the
// tables mode puts them in JPEGTables.
TEST(TiffJpegEncode, RawClumpStripsAreWhatLibjpegMakesOfTheirPlanes) {
    constexpr uint32_t width = 39, rowsPerStrip = 16;
    for (const auto& [h, v, mode, height] :
         {std::tuple{2, 2, 3, 44u}, std::tuple{2, 1, 0, 44u}, std::tuple{2, 2, 1, 34u}, std::tuple{2, 1, 2, 34u}}) {
        SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(v) + ", tables mode " + std::to_string(mode) +
                     ", height " + std::to_string(height));
        const uint32_t across = (width + uint32_t(h) - 1) / uint32_t(h);
        const size_t per = size_t(h * v + 2);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        ASSERT_NE(t, nullptr);
        ASSERT_NO_FATAL_FAILURE(setJpegStrips(t, {width, height, 3, int(PLANAR_CONTIG), int(PHOTOMETRIC_YCBCR),
                                                  rowsPerStrip, 85, mode, h, v}));
        std::vector<Bytes> strips;
        for (uint32_t s = 0; s * rowsPerStrip < height; ++s) {
            const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            Bytes clumps(size_t(rows / uint32_t(v)) * across * per);
            for (size_t i = 0; i < clumps.size(); ++i) {
                const size_t clump = i / per, k = i % per, cx = clump % across, cy = clump / across;
                clumps[i] = uint8_t(k < per - 2 ? 40 + cx * 4 + cy * 3 + k * 2 : 100 + k * 20 + cx - cy);
            }
            ASSERT_EQ(TIFFWriteEncodedStrip(t, s, clumps.data(), int64_t(clumps.size())), int64_t(clumps.size()))
                << log.all();
            strips.push_back(clumps);
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty() && log.warnings.empty()) << log.all();
        t = openMem(file, "rm");
        ASSERT_NE(t, nullptr);
        Bytes tables;
        uint32_t n = 0;
        void* stored = nullptr;
        if (TIFFQueryField(t, TAG_JPEGTables, &n, &stored)) tables.assign((uint8_t*)stored, (uint8_t*)stored + n);
        ASSERT_EQ(TIFFNumberOfStrips(t), uint32_t(strips.size()));
        for (uint32_t s = 0; s < strips.size(); ++s) {
            SCOPED_TRACE("strip " + std::to_string(s));
            const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            Bytes raw(20000);
            const int64_t got = TIFFReadRawStrip(t, s, raw.data(), int64_t(raw.size()));
            ASSERT_GT(got, 0);
            raw.resize(size_t(got));
            const Bytes model = libjpegRawStream(strips[s], width, rows, h, v, 85, (mode & 2) == 0);
            EXPECT_TRUE(segments(joinTables(tables, raw)) == segments(model));
        }
        TIFFCloseFile(t);
    }
}

TEST(TiffJpegEncode, SetUpRefusals) {
    struct Case {
        const char* name;
        uint16_t photometric, bits;
        bool tiled;
        uint32_t tileWidth, tileLength, rowsPerStrip;
        uint16_t hs, vs;
        const char* message; // nullptr: accepted
        uint16_t samples = 0; // 0: 3 for YCbCr, else 1
        uint32_t imageLength = 64;
    } cases[] = {
        {"palette", PHOTOMETRIC_PALETTE, 8, false, 0, 0, 16, 2, 2, "PhotometricInterpretation 3 not allowed for JPEG"},
        {"16-bit", PHOTOMETRIC_MINISBLACK, 16, false, 0, 0, 16, 2, 2, "BitsPerSample 16 not allowed for JPEG"},
        {"strip rows", PHOTOMETRIC_YCBCR, 8, false, 0, 0, 12, 2, 2, "RowsPerStrip must be multiple of 16 for JPEG"},
        {"tile width", PHOTOMETRIC_YCBCR, 8, true, 48, 48, 0, 4, 2, "JPEG tile width must be multiple of 32"},
        {"tile height", PHOTOMETRIC_YCBCR, 8, true, 32, 16, 0, 2, 4, "JPEG tile height must be multiple of 32"},
        {"no horizontal sampling", PHOTOMETRIC_YCBCR, 8, true, 32, 32, 0, 0, 2, "Invalid YCbCr subsampling"},
        {"no vertical sampling", PHOTOMETRIC_YCBCR, 8, true, 32, 32, 0, 2, 0, "Invalid YCbCr subsampling"},
        {"no vertical sampling, strips", PHOTOMETRIC_YCBCR, 8, false, 0, 0, 16, 2, 0, "Invalid YCbCr subsampling"},
        {"too large", PHOTOMETRIC_MINISBLACK, 8, false, 0, 0, 100000, 1, 1, "Strip/tile too large for JPEG"},
        {"transparency mask", 4, 8, false, 0, 0, 16, 1, 1, "PhotometricInterpretation 4 not allowed for JPEG"},
        {"eleven samples", PHOTOMETRIC_MINISBLACK, 8, false, 0, 0, 16, 1, 1, "Improper JPEG component count", 11},
        // libjpeg interleaves at most four components in a scan.
        {"five samples", PHOTOMETRIC_MINISBLACK, 8, false, 0, 0, 16, 1, 1, "JPEGLib: Too many color components: 5, max 4",
         5},
        {"ten samples", PHOTOMETRIC_MINISBLACK, 8, false, 0, 0, 16, 1, 1,
         "JPEGLib: Too many color components: 10, max 4", 10},
        // Accepted: four samples, and strips of any rows once one strip holds the image.
        {"four samples", PHOTOMETRIC_MINISBLACK, 8, false, 0, 0, 16, 1, 1, nullptr, 4},
        {"one strip of the image's 60 rows", PHOTOMETRIC_YCBCR, 8, false, 0, 0, 60, 2, 2, nullptr, 0, 60},
        {"one strip of more rows", PHOTOMETRIC_YCBCR, 8, false, 0, 0, 70, 2, 4, nullptr},
        {"strips of 32 rows", PHOTOMETRIC_YCBCR, 8, false, 0, 0, 32, 2, 4, nullptr},
        {"tiles of 32 x 16", PHOTOMETRIC_YCBCR, 8, true, 32, 16, 0, 4, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        const uint16_t samples = c.samples ? c.samples : c.photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
        const uint32_t length = c.rowsPerStrip == 100000 ? 100000 : c.imageLength;
        TIFFSetField(t, TAG_ImageWidth, 64u);
        TIFFSetField(t, TAG_ImageLength, length);
        TIFFSetField(t, TAG_BitsPerSample, int(c.bits));
        TIFFSetField(t, TAG_SamplesPerPixel, int(samples));
        TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
        TIFFSetField(t, TAG_PhotometricInterpretation, int(c.photometric));
        TIFFSetField(t, TAG_YCbCrSubsampling, int(c.hs), int(c.vs));
        ASSERT_EQ(TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG)), 1);
        if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TAG_JPEGColorMode, int(JPEGCOLORMODE_RGB));
        if (c.tiled) {
            TIFFSetField(t, TAG_TileWidth, c.tileWidth);
            TIFFSetField(t, TAG_TileLength, c.tileLength);
        } else {
            TIFFSetField(t, TAG_RowsPerStrip, c.rowsPerStrip);
        }
        const int64_t size = c.tiled ? int64_t(TIFFWholeTileSize(t)) : int64_t(TIFFVStripSize(t, std::min(c.rowsPerStrip, length)));
        Bytes data(size_t(64) * 64 * samples * c.bits / 8, 1);
        int64_t r = c.tiled ? TIFFWriteEncodedTile(t, 0, data.data(), size)
                            : TIFFWriteEncodedStrip(t, 0, data.data(), size);
        if (c.message) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(log.hasError(c.message)) << log.all();
        } else {
            EXPECT_EQ(r, size);
            EXPECT_TRUE(log.errors.empty()) << log.all();
        }
        TIFFReleaseHandle(t);
    }
}

// Strip and tile sizes proposed by the library become whole MCUs of the
// directory's YCbCr subsampling (2, 2 by default, RGB images too): the rows
// asked for, or with none asked for the rows of about 8 KiB (8192 divided by
// the bytes of a row), rounded up to 8 times the vertical factor unless they
// already cover the image; tile sides rounded up to 8 times their factor.
TEST(TiffJpegEncode, DefaultSizesRoundToMcus) {
    const struct {
        uint32_t width;
        uint16_t vertical; // 0: the default subsampling
        uint32_t requested, rows;
    } cases[] = {
        {100, 0, 20, 32},          {100, 0, 120, 120},          {100, 0, 0, 32} /* 8192 / 300 = 27 */,
        {100, 0, 0x80000000u, 32}, {50, 0, 0, 64} /* 54 */,      {50, 1, 0, 56},
        {50, 1, 20, 24},           {4, 0, 0, 682} /* past 100 */,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.vertical) + " " + std::to_string(c.requested));
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        TIFFSetField(t, TAG_ImageWidth, c.width);
        TIFFSetField(t, TAG_ImageLength, 100u);
        TIFFSetField(t, TAG_BitsPerSample, 8);
        TIFFSetField(t, TAG_SamplesPerPixel, 3);
        TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
        TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_RGB));
        if (c.vertical) TIFFSetField(t, TAG_YCbCrSubsampling, 2, int(c.vertical));
        TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG));
        EXPECT_EQ(TIFFSuggestStripRows(t, c.requested), c.rows);
        TIFFReleaseHandle(t);
    }
    // Tiles: the library's proposal (256 for none, else rounded up to 16),
    // then rounded up to 8 times each factor.
    const struct {
        uint16_t h, v; // 0, 0: the default subsampling
        uint32_t width, length, wantWidth, wantLength;
    } tiles[] = {
        {0, 0, 40, 100, 48, 112}, {4, 4, 40, 100, 64, 128}, {4, 1, 40, 100, 64, 112},
        {1, 4, 40, 100, 48, 128}, {4, 4, 0, 0, 256, 256},   {4, 2, 65, 33, 96, 48},
    };
    for (const auto& c : tiles) {
        SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.v) + ", " + std::to_string(c.width) + " x " +
                     std::to_string(c.length));
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        TIFFSetField(t, TAG_ImageWidth, 1000u);
        TIFFSetField(t, TAG_ImageLength, 1000u);
        if (c.h) TIFFSetField(t, TAG_YCbCrSubsampling, int(c.h), int(c.v));
        TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG));
        uint32_t w = c.width, l = c.length;
        TIFFSuggestTileSize(t, &w, &l);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(l, c.wantLength);
        TIFFReleaseHandle(t);
    }
}

// A full disk fails the JPEG write: the failed flush inside libjpeg's
// output reaches the caller as -1, with the row being written and libjpeg's
// own message.
TEST(TiffJpegEncode, FullDiskFailsTheWrite) {
    MessageLog log;
    LimitedFile file;
    file.limit = 600;
    TIFFHandle* t = openLimited(file, "w");
    TIFFSetField(t, TAG_ImageWidth, 256u);
    TIFFSetField(t, TAG_ImageLength, 256u);
    TIFFSetField(t, TAG_BitsPerSample, 8);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TAG_RowsPerStrip, 256u);
    TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG));
    TIFFSetField(t, TAG_JPEGQuality, 100);
    // A raw buffer smaller than the stream, so libjpeg's output fills it.
    ASSERT_EQ(TIFFWriteBufferSetup(t, nullptr, 1024), 1);
    Bytes noise = pattern(256 * 256, 77);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, noise.data(), int64_t(noise.size())), -1);
    // libjpeg codes a band of 8 rows once its last row is given: the flush
    // fails while row 7 is written, and the message names that row.
    EXPECT_EQ(log.errors, (std::vector<std::string>{"TIFFAppendToStrip: full.tif: Write error at scanline 7 (0)",
                                                     "JPEGLib: Output file write error --- out of disk space?"}));
    TIFFReleaseHandle(t);
}

} // namespace
