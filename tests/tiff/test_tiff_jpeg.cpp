// The JPEG codec against djpeg of the same streams.
#include "tests/support/test_env.h"
#include "tests/tiff/tiff_fixture.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <jpeglib.h>

using namespace tifftest;
using namespace vqtiff;

namespace {

// djpeg's pixels of tables + image joined into one stream: RGB, or with
// `grey` the luminance samples as the stream holds them.
Bytes djpegOf(const Bytes& tables, const Bytes& image, bool grey = false) {
    std::string djpeg = vqtest::requireTool("djpeg");
    std::string dir = vqtest::scratchDir("tiff_jpeg");
    Bytes joined(tables.begin(), tables.end() - 2); // without EOI
    joined.insert(joined.end(), image.begin() + 2, image.end()); // without SOI
    std::string in = dir + "/s.jpg", out = dir + "/s.ppm";
    vqtest::writeFile(in, std::string(joined.begin(), joined.end()));
    EXPECT_EQ(vqtest::runCommand(djpeg + (grey ? " -grayscale -pnm" : " -ppm") + " -outfile " + out + " " + in), 0);
    std::string ppm = vqtest::readFile(out);
    // P6 or P5\n<w> <h>\n255\n<data>
    size_t pos = 0;
    for (int fields = 0; fields < 4; ++fields) {
        while (pos < ppm.size() && isspace(uint8_t(ppm[pos]))) ++pos;
        while (pos < ppm.size() && !isspace(uint8_t(ppm[pos]))) ++pos;
    }
    ++pos;
    return Bytes(ppm.begin() + long(pos), ppm.end());
}

// The stream's samples in the TIFF layout of subsampled YCbCr, from
// libjpeg's raw (still subsampled) component planes: per clump the h x v
// luminance samples row by row, then Cb and Cr.
Bytes clumpsOf(const Bytes& tables, const Bytes& image) {
    Bytes joined(tables.begin(), tables.end() - 2);
    joined.insert(joined.end(), image.begin() + 2, image.end());
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, joined.data(), static_cast<unsigned long>(joined.size()));
    jpeg_read_header(&c, TRUE);
    c.raw_data_out = TRUE;
    jpeg_start_decompress(&c);
    const int hs = c.comp_info[0].h_samp_factor, vs = c.comp_info[0].v_samp_factor;
    const int rowsPerCall = c.max_v_samp_factor * DCTSIZE;
    // Whole planes, rounded up to whole calls of blocks.
    std::vector<std::vector<Bytes>> planes(3);
    std::vector<Bytes> band[3];
    JSAMPROW rows[3][32];
    JSAMPARRAY arrays[3];
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        band[ci].assign(size_t(comp.v_samp_factor * DCTSIZE), Bytes(comp.width_in_blocks * DCTSIZE));
        for (size_t r = 0; r < band[ci].size(); ++r) rows[ci][r] = band[ci][r].data();
        arrays[ci] = rows[ci];
    }
    while (c.output_scanline < c.output_height) {
        EXPECT_EQ(int(jpeg_read_raw_data(&c, arrays, JDIMENSION(rowsPerCall))), rowsPerCall);
        for (int ci = 0; ci < 3; ++ci) planes[ci].insert(planes[ci].end(), band[ci].begin(), band[ci].end());
    }
    const uint32_t across = c.comp_info[1].downsampled_width, down = c.comp_info[1].downsampled_height;
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    Bytes out;
    for (uint32_t cy = 0; cy < down; ++cy)
        for (uint32_t cx = 0; cx < across; ++cx) {
            for (int y = 0; y < vs; ++y)
                for (int x = 0; x < hs; ++x) out.push_back(planes[0][cy * vs + y][cx * hs + x]);
            out.push_back(planes[1][cy][cx]);
            out.push_back(planes[2][cy][cx]);
        }
    return out;
}

std::vector<Entry> jpegTags(uint32_t w, uint32_t l, const Bytes& tables, uint16_t photometric) {
    std::vector<Entry> e = {longs(256, {w}), longs(257, {l}), shorts(258, {8, 8, 8}), shorts(259, {7}),
                            shorts(262, {photometric}), shorts(277, {3}), shorts(284, {1})};
    Entry t = bytes(347, TYPE_UNDEFINED, tables);
    e.push_back(t);
    return e;
}

// A file of one stripped JPEG directory whose strips are the set's
// abbreviated streams, in order, and whose tables are the set's.
Bytes strippedFile(const JpegSet& js, uint32_t w, uint32_t l, uint32_t rowsPerStrip, uint16_t photometric,
                   std::vector<Entry> more = {}) {
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (auto& img : js.images) {
        offsets.push_back(uint32_t(b.addData(img)));
        counts.push_back(uint32_t(img.size()));
    }
    auto e = jpegTags(w, l, js.tables, photometric);
    e.push_back(longs(273, offsets));
    e.push_back(longs(278, {rowsPerStrip}));
    e.push_back(longs(279, counts));
    e.insert(e.end(), more.begin(), more.end());
    b.addIfd(e);
    return b.bytes();
}

} // namespace

TEST(TiffJpeg, TilesAndStripsInColourModeOneMatchDjpeg) {
    // Tiled: 64 x 48 image of 32 x 32 tiles, 2 x 2 subsampling.
    {
        std::vector<Bytes> rgb;
        std::vector<std::pair<int, int>> sizes;
        for (int t = 0; t < 4; ++t) {
            rgb.push_back(pattern(32 * 32 * 3, uint32_t(t + 1)));
            sizes.push_back({32, 32});
        }
        JpegSet js = encodeAbbreviated(rgb, sizes, 2, 2);
        TiffBuilder b;
        std::vector<uint32_t> offsets, counts;
        for (auto& img : js.images) {
            offsets.push_back(uint32_t(b.addData(img)));
            counts.push_back(uint32_t(img.size()));
        }
        auto e = jpegTags(64, 48, js.tables, PHOTOMETRIC_YCBCR);
        e.push_back(longs(322, {32}));
        e.push_back(longs(323, {32}));
        e.push_back(longs(324, offsets));
        e.push_back(longs(325, counts));
        e.push_back(shorts(530, {2, 2}));
        b.addIfd(e);
        MemFile f;
        f.data = b.bytes();
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr) << log.all();
        ASSERT_EQ(TIFFSetField(h, TAG_JPEGColorMode, JPEGCOLORMODE_RGB), 1);
        EXPECT_EQ(TIFFWholeTileSize(h), 32u * 32 * 3);
        for (uint32_t t = 0; t < 4; ++t) {
            Bytes out(32 * 32 * 3);
            ASSERT_EQ(TIFFReadEncodedTile(h, t, out.data(), -1), int64_t(out.size())) << log.all();
            EXPECT_EQ(out, djpegOf(js.tables, js.images[t])) << "tile " << t;
        }
        // The raw tile and the tables reassemble the stream a reader decodes itself.
        Bytes raw(counts[1]);
        EXPECT_EQ(TIFFReadRawTile(h, 1, raw.data(), -1), int64_t(counts[1]));
        EXPECT_EQ(raw, js.images[1]);
        uint32_t tablesLength = 0;
        void* tables = nullptr;
        ASSERT_EQ(TIFFQueryField(h, TAG_JPEGTables, &tablesLength, &tables), 1);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + tablesLength), js.tables);
        uint16_t hs = 0, vs = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_YCbCrSubsampling, &hs, &vs), 1);
        EXPECT_EQ(hs, 2);
        TIFFCloseFile(h);
    }
    // Stripped: 40 x 40 in strips of 16 rows; the last strip holds 8 rows.
    {
        std::vector<Bytes> rgb;
        std::vector<std::pair<int, int>> sizes;
        for (int s = 0; s < 3; ++s) {
            int rows = s < 2 ? 16 : 8;
            rgb.push_back(pattern(size_t(40) * rows * 3, uint32_t(s + 10)));
            sizes.push_back({40, rows});
        }
        JpegSet js = encodeAbbreviated(rgb, sizes, 2, 2);
        MemFile f;
        f.data = strippedFile(js, 40, 40, 16, PHOTOMETRIC_YCBCR);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr) << log.all();
        ASSERT_EQ(TIFFSetField(h, TAG_JPEGColorMode, JPEGCOLORMODE_RGB), 1);
        for (uint32_t s = 0; s < 3; ++s) {
            Bytes out(40 * 16 * 3);
            int64_t expected = int64_t(40) * sizes[s].second * 3;
            ASSERT_EQ(TIFFReadDecodedStrip(h, s, out.data(), -1), expected) << log.all();
            out.resize(size_t(expected));
            EXPECT_EQ(out, djpegOf(js.tables, js.images[s])) << "strip " << s;
        }
        TIFFCloseFile(h);
    }
}

TEST(TiffJpeg, RawDownsampledDataAndSubsamplingQueries) {
    std::vector<Bytes> rgb = {pattern(16 * 16 * 3, 3)};
    // Directory without YCbCrSubsampling; the data says 2 x 1.
    JpegSet js = encodeAbbreviated(rgb, {{16, 16}}, 2, 1);
    MemFile f;
    f.data = strippedFile(js, 16, 16, 16, PHOTOMETRIC_YCBCR);
    MessageLog log;
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    uint16_t hs = 0, vs = 0;
    EXPECT_EQ(TIFFQueryField(h, TAG_YCbCrSubsampling, &hs, &vs), 1);
    EXPECT_EQ(hs, 2);
    EXPECT_EQ(vs, 1);
    // The factors come from the frame header alone: nothing is said, and
    // the strip then decodes at them without a word either.
    EXPECT_TRUE(log.warnings.empty() && log.errors.empty()) << log.all();
    // Colour mode 0: clumps of 2 x 1 luminance samples and Cb, Cr.
    Bytes out(16 * 16 * 2);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), int64_t(16 * 16 * 2)) << log.all();
    EXPECT_EQ(out, clumpsOf(js.tables, js.images[0]));
    EXPECT_TRUE(log.warnings.empty() && log.errors.empty()) << log.all();
    TIFFCloseFile(h);

    // A strip of 32 rows whose 2 x 2 stream holds 16: the read delivers the 8
    // clump rows the stream holds and stops there instead of asking the
    // decoder for rows past its end. Each clump starts with its 2 x 2
    // luminance samples, which are djpeg's grey pixels.
    JpegSet shorter = encodeAbbreviated(rgb, {{16, 16}}, 2, 2);
    MemFile s;
    s.data = strippedFile(shorter, 16, 32, 32, PHOTOMETRIC_YCBCR, {shorts(530, {2, 2})});
    MessageLog shortLog;
    h = openMem(s, "rm");
    ASSERT_NE(h, nullptr);
    Bytes clumps(16 * 32 * 3 / 2);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, clumps.data(), -1), int64_t(clumps.size())) << shortLog.all();
    EXPECT_TRUE(shortLog.hasWarning("Improper JPEG strip/tile size, expected 16x32, got 16x16")) << shortLog.all();
    TIFFCloseFile(h);
    const Bytes grey = djpegOf(shorter.tables, shorter.images[0], true);
    ASSERT_EQ(grey.size(), 16u * 16u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(clumps[(y / 2) * 48 + (x / 2) * 6 + (y % 2) * 2 + x % 2], grey[y * 16 + x])
                << "luminance " << x << "," << y;
    // Chroma too, over the clump rows the stream holds.
    const Bytes held = clumpsOf(shorter.tables, shorter.images[0]);
    ASSERT_EQ(held.size(), 8u * 48u);
    EXPECT_EQ(Bytes(clumps.begin(), clumps.begin() + 8 * 48), held);

    // An RGB image has no subsampling to report.
    JpegSet rgbSet = encodeAbbreviated(rgb, {{16, 16}}, 1, 1, false);
    MemFile g;
    g.data = strippedFile(rgbSet, 16, 16, 16, PHOTOMETRIC_RGB);
    h = openMem(g, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFQueryField(h, TAG_YCbCrSubsampling, &hs, &vs), 0);
    Bytes pix(16 * 16 * 3);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, pix.data(), -1), int64_t(pix.size())) << log.all();
    TIFFCloseFile(h);
}

// A directory without YCbCrSubsampling answers the factors of its first
// strip's frame header when they are no coarser than TIFF's default of 2,2
// on either axis, and 2,2 otherwise: a first strip sampled 4 x 1, one the
// file does not hold, one whose markers reach no frame header, or a
// directory with tag 33918 (which keeps the directory's factors). Reading
// the directory, which asks for the tag, and the query decode nothing and
// say nothing of the first strip, whatever it holds.
TEST(TiffJpeg, AnUntaggedDirectoryAnswersItsFirstStripsSamplingSilently) {
    const std::vector<Bytes> rgb = {pattern(32 * 16 * 3, 5)};
    const struct Case {
        const char* name;
        int h, v;
        void (*spoil)(Bytes& file, const JpegSet& js);
        bool with33918;
        uint16_t answerH, answerV;
    } cases[] = {
        {"4:4:4", 1, 1, nullptr, false, 1, 1},
        {"4:2:2", 2, 1, nullptr, false, 2, 1},
        {"4:4:0", 1, 2, nullptr, false, 1, 2},
        {"4:2:0", 2, 2, nullptr, false, 2, 2},
        {"luma 4 x 1", 4, 1, nullptr, false, 2, 2},
        {"tag 33918", 1, 1, nullptr, true, 2, 2},
        {"a first strip past the end of the file", 1, 1,
         [](Bytes& file, const JpegSet&) {
             // The one strip's StripOffsets (273) entry holds its value inline.
             uint32_t ifd = 0;
             std::memcpy(&ifd, &file[4], 4);
             const int entries = file[ifd] | file[ifd + 1] << 8;
             for (int k = 0; k < entries; ++k) {
                 const size_t entry = ifd + 2 + 12 * size_t(k);
                 if ((file[entry] | file[entry + 1] << 8) != 273) continue;
                 const uint32_t past = uint32_t(file.size()) + 100;
                 std::memcpy(&file[entry + 8], &past, 4);
                 return;
             }
             FAIL() << "no StripOffsets";
         },
         false, 2, 2},
        {"a first strip without a frame header", 1, 1,
         [](Bytes& file, const JpegSet& js) {
             // Its SOF0 marker made a reserved one (0xC8): the strip's
             // markers reach the scan without a frame header.
             const Bytes& strip = js.images[0];
             for (size_t i = 0; i + 1 < strip.size(); ++i)
                 if (strip[i] == 0xFF && strip[i + 1] == 0xC0) {
                     const auto at = std::search(file.begin(), file.end(), strip.begin(), strip.end());
                     ASSERT_NE(at, file.end());
                     at[ptrdiff_t(i) + 1] = 0xC8;
                     return;
                 }
             FAIL() << "no SOF0 in the strip";
         },
         false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegSet js = encodeAbbreviated(rgb, {{32, 16}}, c.h, c.v);
        MemFile f;
        std::vector<Entry> more;
        if (c.with33918) more.push_back(longs(33918, {1}));
        f.data = strippedFile(js, 32, 16, 16, PHOTOMETRIC_YCBCR, more);
        if (c.spoil) c.spoil(f.data, js);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr) << log.all();
        uint16_t hs = 0, vs = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_YCbCrSubsampling, &hs, &vs), 1);
        EXPECT_EQ(hs, c.answerH);
        EXPECT_EQ(vs, c.answerV);
        // Only tag 33918 is remarked on, as a tag the library does not know.
        EXPECT_TRUE(log.errors.empty()) << log.all();
        EXPECT_EQ(log.warnings.size(), size_t(c.with33918 ? log.countWarnings("unknown field with tag 33918") : 0))
            << log.all();
        TIFFCloseFile(h);
    }
}

// Streams whose luminance sampling differs from the directory's, each factor
// on its own: a stream may sample more finely than the directory says on
// either axis and reads (in colour mode 1 as djpeg decodes it), a coarser
// factor on either axis is refused. Tag 33918 in the directory keeps the
// directory's factors, so the second warning is not given.
TEST(TiffJpeg, SamplingFinerThanTheDirectoryReadsCoarserIsRefused) {
    const std::vector<Bytes> rgb = {pattern(16 * 16 * 3, 21)};
    struct Case {
        uint16_t tagH, tagV;
        int h, v;
        bool ok, with33918;
    } cases[] = {
        {2, 2, 1, 1, true, false}, {2, 2, 1, 2, true, false}, {2, 2, 2, 1, true, false},
        {2, 1, 1, 1, true, false}, {1, 2, 1, 1, true, false}, {2, 2, 2, 1, true, true},
        {1, 1, 2, 1, false, false}, {1, 1, 1, 2, false, false}, {1, 2, 2, 1, false, false},
        {2, 1, 1, 2, false, false}, {2, 1, 2, 2, false, false}, {1, 2, 2, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("directory " + std::to_string(c.tagH) + "," + std::to_string(c.tagV) + ", stream " +
                     std::to_string(c.h) + "," + std::to_string(c.v) + (c.with33918 ? ", tag 33918" : ""));
        JpegSet js = encodeAbbreviated(rgb, {{16, 16}}, c.h, c.v);
        std::vector<Entry> more = {shorts(530, {c.tagH, c.tagV})};
        if (c.with33918) more.push_back(longs(33918, {1}));
        MemFile f;
        f.data = strippedFile(js, 16, 16, 16, PHOTOMETRIC_YCBCR, more);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr) << log.all();
        ASSERT_EQ(TIFFSetField(h, TAG_JPEGColorMode, JPEGCOLORMODE_RGB), 1);
        Bytes out(16 * 16 * 3, 0xA5);
        const int64_t got = TIFFReadDecodedStrip(h, 0, out.data(), -1);
        const std::string improper = "Improper JPEG sampling factors " + std::to_string(c.h) + "," +
                                     std::to_string(c.v) + "\nApparently should be " + std::to_string(c.tagH) +
                                     "," + std::to_string(c.tagV) + ".";
        EXPECT_TRUE(log.hasWarning(improper)) << log.all();
        const std::string retry =
            "Decompressor will try reading with sampling " + std::to_string(c.h) + "," + std::to_string(c.v) + ".";
        const char* refusal = "Cannot honour JPEG sampling factors that exceed those specified.";
        if (c.ok) {
            ASSERT_EQ(got, int64_t(out.size())) << log.all();
            EXPECT_EQ(out, djpegOf(js.tables, js.images[0]));
            EXPECT_FALSE(log.hasError(refusal)) << log.all();
            EXPECT_EQ(log.hasWarning(retry), !c.with33918) << log.all();
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_TRUE(log.hasError(refusal)) << log.all();
            EXPECT_FALSE(log.hasWarning(retry)) << log.all();
        }
        TIFFCloseFile(h);
    }
}

TEST(TiffJpeg, SizeChecksBogusTablesAndTruncatedStreams) {
    std::vector<Bytes> rgb = {pattern(24 * 16 * 3, 5), pattern(40 * 16 * 3, 6), pattern(32 * 16 * 3, 7)};
    JpegSet js = encodeAbbreviated(rgb, {{24, 16}, {40, 16}, {32, 16}}, 1, 1);
    JpegSet subsampled = encodeAbbreviated({rgb[2]}, {{32, 16}}, 2, 2);
    auto tiled = [&](const Bytes& tables, const Bytes& tile) {
        TiffBuilder b;
        uint32_t at = uint32_t(b.addData(tile));
        auto e = jpegTags(32, 16, tables, PHOTOMETRIC_YCBCR);
        e.push_back(longs(322, {32}));
        e.push_back(longs(323, {16}));
        e.push_back(longs(324, {at}));
        e.push_back(longs(325, {uint32_t(tile.size())}));
        e.push_back(shorts(530, {1, 1}));
        b.addIfd(e);
        return b.bytes();
    };
    struct Case {
        Bytes tables, tile;
        bool ok;
        const char* message;
    } cases[] = {
        {js.tables, js.images[0], true, "Improper JPEG strip/tile size, expected 32x16, got 24x16"},
        {js.tables, js.images[1], false, "JPEG strip/tile size exceeds expected dimensions, expected 32x16, got 40x16"},
        {js.images[2], js.images[2], false, "Bogus JPEGTables field"},
        {js.tables, Bytes(js.images[2].begin(), js.images[2].begin() + long(js.images[2].size() / 2)), true,
         "Premature end of JPEG file"},
        {subsampled.tables, subsampled.images[0], false,
         "Cannot honour JPEG sampling factors that exceed those specified."},
    };
    for (auto& c : cases) {
        MemFile f;
        f.data = tiled(c.tables, c.tile);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(32 * 16 * 3);
        EXPECT_EQ(TIFFReadEncodedTile(h, 0, out.data(), -1) > 0, c.ok) << c.message << "\n" << log.all();
        EXPECT_TRUE(log.hasError(c.message) || log.hasWarning(c.message)) << c.message << "\n" << log.all();
        TIFFCloseFile(h);
    }
}

// Rows read one by one: a strip the codec refuses stays refused however often
// its rows are asked for, after a strip that decoded whole as before it.
TEST(TiffJpeg, RowsOfARefusedStripAreRefusedOnEveryRead) {
    std::vector<Bytes> rgb = {pattern(24 * 8 * 3, 3), pattern(24 * 16 * 3, 4)};
    JpegSet js = encodeAbbreviated(rgb, {{24, 8}, {24, 16}}, 1, 1);
    MemFile f;
    f.data = strippedFile(js, 24, 16, 8, PHOTOMETRIC_YCBCR, {shorts(530, {1, 1})});
    MessageLog log;
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr) << log.all();
    ASSERT_EQ(TIFFSetField(h, TAG_JPEGColorMode, JPEGCOLORMODE_RGB), 1);
    const Bytes first = djpegOf(js.tables, js.images[0]);
    Bytes row(24 * 3);
    for (uint32_t r = 0; r < 8; ++r) {
        ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1) << log.all();
        EXPECT_EQ(row, Bytes(first.begin() + r * 72, first.begin() + (r + 1) * 72)) << "row " << r;
    }
    // The second strip holds a 24 x 16 frame where 24 x 8 belongs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.errors.clear();
        row.assign(row.size(), 0xA5);
        EXPECT_EQ(TIFFReadRow(h, row.data(), 8, 0), -1) << "attempt " << attempt;
        EXPECT_TRUE(log.hasError("JPEG strip/tile size exceeds expected dimensions, expected 24x8, got 24x16"))
            << "attempt " << attempt << "\n" << log.all();
    }
    TIFFCloseFile(h);
}

TEST(TiffJpeg, CompleteStreamsWithoutJpegTables) {
    std::vector<Bytes> rgb = {pattern(16 * 16 * 3, 8), pattern(16 * 16 * 3, 9)};
    JpegSet js = encodeAbbreviated(rgb, {{16, 16}, {16, 16}}, 2, 2);
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    std::vector<Bytes> complete;
    for (auto& img : js.images) {
        Bytes whole(js.tables.begin(), js.tables.end() - 2);
        whole.insert(whole.end(), img.begin() + 2, img.end());
        complete.push_back(whole);
        offsets.push_back(uint32_t(b.addData(whole)));
        counts.push_back(uint32_t(whole.size()));
    }
    b.addIfd({longs(256, {32}), longs(257, {16}), shorts(258, {8, 8, 8}), shorts(259, {7}), shorts(262, {6}),
              shorts(277, {3}), longs(322, {16}), longs(323, {16}), longs(324, offsets), longs(325, counts),
              shorts(530, {2, 2})});
    MemFile f;
    f.data = b.bytes();
    MessageLog log;
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_JPEGColorMode, JPEGCOLORMODE_RGB), 1);
    uint32_t length = 0;
    void* tables = nullptr;
    EXPECT_EQ(TIFFQueryField(h, TAG_JPEGTables, &length, &tables), 0);
    for (uint32_t t = 0; t < 2; ++t) {
        Bytes out(16 * 16 * 3);
        ASSERT_EQ(TIFFReadEncodedTile(h, t, out.data(), -1), int64_t(out.size())) << log.all();
        EXPECT_EQ(out, djpegOf(js.tables, js.images[t]));
    }
    TIFFCloseFile(h);
}

// The codec's pseudo-tags start at quality 75, colour mode 0 and tables
// mode 3 and give back what they are set to;
// the fax values are stored, given back and marked present.
TEST(TiffJpeg, PseudoTagsAndFaxValues) {
    MemFile f;
    TIFFHandle* h = openMem(f, "w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(COMPRESSION_JPEG)), 1);
    // Each pseudo-tag is queried alone and must answer its expected value.
    auto expectPseudoTags = [h](int quality, int colourMode, int tablesMode) {
        const std::pair<uint32_t, int> expected[] = {
            {TAG_JPEGQuality, quality}, {TAG_JPEGColorMode, colourMode}, {TAG_JPEGTablesMode, tablesMode}};
        for (const auto& [tag, value] : expected) {
            int got = -7;
            EXPECT_EQ(TIFFQueryField(h, tag, &got), 1) << tag;
            EXPECT_EQ(got, value) << tag;
        }
    };
    expectPseudoTags(75, 0, 3);
    EXPECT_EQ(TIFFSetField(h, TAG_JPEGQuality, 42), 1);
    EXPECT_EQ(TIFFSetField(h, TAG_JPEGColorMode, 1), 1);
    EXPECT_EQ(TIFFSetField(h, TAG_JPEGTablesMode, 1), 1);
    expectPseudoTags(42, 1, 1);
    uint32_t params = 0, when = 0;
    const char *sub = nullptr, *dcs = nullptr;
    EXPECT_EQ(TIFFQueryField(h, 34908, &params), 0);
    EXPECT_EQ(TIFFSetField(h, 34908, uint32_t(0xDEADBEEF)), 1);
    EXPECT_EQ(TIFFSetField(h, 34909, "12#34"), 1);
    EXPECT_EQ(TIFFSetField(h, 34910, uint32_t(77)), 1);
    EXPECT_EQ(TIFFSetField(h, 34911, "dcs text"), 1);
    EXPECT_EQ(TIFFQueryField(h, 34908, &params), 1);
    EXPECT_EQ(TIFFQueryField(h, 34909, &sub), 1);
    EXPECT_EQ(TIFFQueryField(h, 34910, &when), 1);
    EXPECT_EQ(TIFFQueryField(h, 34911, &dcs), 1);
    EXPECT_EQ(params, 0xDEADBEEFu);
    EXPECT_STREQ(sub, "12#34");
    EXPECT_EQ(when, 77u);
    EXPECT_STREQ(dcs, "dcs text");
    // The print hook (which the library itself never calls) names the
    // tables' length (the 2000 bytes a directory not yet written holds, or
    // what was set) and the fax values that are set.
    auto printed = [&h] {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        h->printDirectoryHook(h, out, 0);
        std::fclose(out);
        std::string s(text, size);
        std::free(text);
        return s;
    };
    EXPECT_EQ(printed(), "  JPEG Tables: (2000 bytes)\n  Fax Receive Parameters: deadbeef\n"
                         "  Fax SubAddress: 12#34\n  Fax Receive Time: 77 secs\n  Fax DCS: dcs text\n");
    const uint8_t tables[5] = {0xFF, 0xD8, 0xFF, 0xD9, 0};
    ASSERT_EQ(TIFFSetField(h, TAG_JPEGTables, uint32_t(5), tables), 1);
    EXPECT_EQ(printed().substr(0, 25), "  JPEG Tables: (5 bytes)\n");
    TIFFCloseFile(h);
    MemFile bare;
    h = openMem(bare, "w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(COMPRESSION_JPEG)), 1);
    EXPECT_EQ(printed(), "  JPEG Tables: (2000 bytes)\n");
    TIFFCloseFile(h);
}

// JPEGTables on a directory not yet written holds 2000 zero bytes, room for
// the tables encoding makes; a value of no bytes is refused and changes
// nothing, any other is given back as set. Colour mode 1 upsamples YCbCr
// only, whichever of the two is set last. Another compression takes every
// JPEG value away: the file written holds none of them and reads as written.
TEST(TiffJpeg, TablesUpsamplingAndLeavingTheCodec) {
    MemFile f;
    MessageLog log;
    TIFFHandle* h = openMem(f, "w");
    ASSERT_NE(h, nullptr);
    TIFFSetField(h, TAG_ImageWidth, 4u);
    TIFFSetField(h, TAG_ImageLength, 2u);
    TIFFSetField(h, TAG_BitsPerSample, 8);
    TIFFSetField(h, TAG_SamplesPerPixel, 3);
    TIFFSetField(h, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
    TIFFSetField(h, TAG_RowsPerStrip, 2u);
    ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(COMPRESSION_JPEG)), 1);
    uint32_t length = 0;
    void* tables = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_JPEGTables, &length, &tables), 1);
    ASSERT_EQ(length, 2000u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + length), Bytes(2000, 0));
    const Bytes mine = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    EXPECT_EQ(TIFFSetField(h, TAG_JPEGTables, 0u, mine.data()), 0);
    ASSERT_EQ(TIFFQueryField(h, TAG_JPEGTables, &length, &tables), 1);
    EXPECT_EQ(length, 2000u);
    EXPECT_EQ(TIFFSetField(h, TAG_JPEGTables, uint32_t(mine.size()), mine.data()), 1);
    ASSERT_EQ(TIFFQueryField(h, TAG_JPEGTables, &length, &tables), 1);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + length), mine);

    const struct {
        uint32_t tag;
        int value;
        int upsampled;
    } steps[] = {
        {TAG_PhotometricInterpretation, PHOTOMETRIC_YCBCR, 0}, {TAG_JPEGColorMode, JPEGCOLORMODE_RGB, 1},
        {TAG_PhotometricInterpretation, PHOTOMETRIC_RGB, 0},   {TAG_PhotometricInterpretation, PHOTOMETRIC_YCBCR, 1},
        {TAG_JPEGColorMode, JPEGCOLORMODE_RAW, 0},             {TAG_JPEGColorMode, JPEGCOLORMODE_RGB, 1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(TIFFSetField(h, s.tag, s.value), 1);
        EXPECT_EQ(TIFFIsUpSampled(h), s.upsampled) << s.tag << " " << s.value;
    }
    EXPECT_EQ(TIFFSetField(h, 34908, uint32_t(5)), 1);
    EXPECT_EQ(TIFFSetField(h, 34909, "sub"), 1);
    EXPECT_EQ(TIFFSetField(h, 34910, uint32_t(6)), 1);
    EXPECT_EQ(TIFFSetField(h, 34911, "dcs"), 1);

    ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(COMPRESSION_NONE)), 1);
    EXPECT_EQ(TIFFIsUpSampled(h), 0);
    TIFFSetField(h, TAG_PhotometricInterpretation, int(PHOTOMETRIC_RGB));
    const Bytes pixels = pattern(24, 4);
    EXPECT_EQ(TIFFWriteEncodedStrip(h, 0, const_cast<uint8_t*>(pixels.data()), 24), 24);
    TIFFCloseFile(h);
    EXPECT_TRUE(log.errors.empty()) << log.all();

    h = openMem(f, "rm");
    ASSERT_NE(h, nullptr) << log.all();
    uint16_t compression = 0;
    EXPECT_EQ(TIFFQueryField(h, TAG_Compression, &compression), 1);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    for (uint32_t tag : {uint32_t(TAG_JPEGTables), 34908u, 34909u, 34910u, 34911u}) {
        uint32_t count = 0;
        void* value = nullptr;
        EXPECT_EQ(TIFFQueryField(h, tag, &count, &value), 0) << tag;
    }
    Bytes out(24);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), 24);
    EXPECT_EQ(out, pixels);
    TIFFCloseFile(h);
}

namespace {

// A complete JPEG stream of a w x h image of `sampling.size()` components
// with those sampling factors (three components coded as libjpeg's YCbCr
// from RGB, others as they are), and the given segments (marker, bytes)
// after the start marker.
Bytes completeStream(uint32_t w, uint32_t h, const std::vector<std::pair<int, int>>& sampling,
                     const std::vector<std::pair<int, Bytes>>& markers = {}) {
    const int n = int(sampling.size());
    const Bytes pixels = pattern(size_t(w) * h * size_t(n), 31);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = n;
    c.in_color_space = n == 3 ? JCS_RGB : n == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, n == 3 ? JCS_YCbCr : n == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN);
    for (int ci = 0; ci < n; ++ci) {
        c.comp_info[ci].h_samp_factor = sampling[size_t(ci)].first;
        c.comp_info[ci].v_samp_factor = sampling[size_t(ci)].second;
    }
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    for (const auto& [marker, data] : markers) jpeg_write_marker(&c, marker, data.data(), unsigned(data.size()));
    for (uint32_t y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(pixels.data() + size_t(y) * w * size_t(n));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    free(mem);
    return out;
}

} // namespace

// Streams checked against the directory before they decode, one strip of
// 16 x 16 each: a component count other than the samples of a pixel (or 1
// per plane), another precision than BitsPerSample, chroma sampled at other
// than 1 x 1, a plane's component sampled at other than 1 x 1, each refused
// with its message; a read of less than one row of clumps is refused, a
// read of part of a row warns and keeps the whole rows; comment and
// application segments are skipped and the pixels are djpeg's, and a stream
// cut inside a comment ends as an image-less stream does.
TEST(TiffJpeg, StreamsCheckedAgainstTheDirectory) {
    const Bytes grey = completeStream(16, 16, {{1, 1}});
    // A comment holding what reads as a marker: skipped, it is never parsed.
    Bytes comment(300, 'c');
    comment[50] = 0xFF;
    comment[51] = 0x01;
    const Bytes commented = completeStream(16, 16, {{1, 1}}, {{JPEG_APP0 + 1, Bytes(200, 0xA1)}, {JPEG_COM, comment}});
    const Bytes noTables = {0xFF, 0xD8, 0xFF, 0xD9}; // djpegOf joins these to a complete stream as it is
    const std::vector<std::string> none;
    struct Case {
        const char* name;
        uint16_t samples, bits, photometric, planar, h, v;
        Bytes stream;
        int64_t size; // read size, -1 for the whole strip
        int64_t result;
        std::vector<std::string> errors, warnings;
        Bytes expected; // when not empty: the first bytes read
    } cases[] = {
        {"grey stream for three samples", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 1, 1, grey, -1, -1,
         {"JPEGPreDecode: Improper JPEG component count"}, none, {}},
        {"three components for one sample", 1, 8, PHOTOMETRIC_MINISBLACK, PLANAR_CONTIG, 1, 1,
         completeStream(16, 16, {{1, 1}, {1, 1}, {1, 1}}), -1, -1, {"JPEGPreDecode: Improper JPEG component count"},
         none, {}},
        {"two components for a plane", 3, 8, PHOTOMETRIC_RGB, PLANAR_SEPARATE, 1, 1,
         completeStream(16, 16, {{1, 1}, {1, 1}}), -1, -1, {"JPEGPreDecode: Improper JPEG component count"}, none, {}},
        {"12-bit directory", 1, 12, PHOTOMETRIC_MINISBLACK, PLANAR_CONTIG, 1, 1, grey, -1, -1,
         {"JPEGPreDecode: Improper JPEG data precision"}, none, {}},
        {"Cb sampled 2 x 1", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 2, 2,
         completeStream(16, 16, {{2, 2}, {2, 1}, {1, 1}}), -1, -1, {"JPEGPreDecode: Improper JPEG sampling factors"},
         none, {}},
        {"Cb sampled 1 x 2", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 2, 2,
         completeStream(16, 16, {{2, 2}, {1, 2}, {1, 1}}), -1, -1, {"JPEGPreDecode: Improper JPEG sampling factors"},
         none, {}},
        {"Cr sampled 1 x 2", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 2, 2,
         completeStream(16, 16, {{2, 2}, {1, 1}, {1, 2}}), -1, -1, {"JPEGPreDecode: Improper JPEG sampling factors"},
         none, {}},
        {"plane sampled 2 x 1", 3, 8, PHOTOMETRIC_RGB, PLANAR_SEPARATE, 1, 1, completeStream(16, 16, {{2, 1}}), -1,
         -1, {"JPEGPreDecode: Improper JPEG sampling factors"}, none, {}},
        {"plane sampled 1 x 2", 3, 8, PHOTOMETRIC_RGB, PLANAR_SEPARATE, 1, 1, completeStream(16, 16, {{1, 2}}), -1,
         -1, {"JPEGPreDecode: Improper JPEG sampling factors"}, none, {}},
        {"less than a clump row", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 2, 2,
         completeStream(16, 16, {{2, 2}, {1, 1}, {1, 1}}), 47, -1,
         {"mem.tif: JPEG raw data request smaller than one row of sampling blocks"}, none, {}},
        {"one clump row", 3, 8, PHOTOMETRIC_YCBCR, PLANAR_CONTIG, 2, 2,
         completeStream(16, 16, {{2, 2}, {1, 1}, {1, 1}}), 48, 48, none, none, {}},
        {"part of a row", 1, 8, PHOTOMETRIC_MINISBLACK, PLANAR_CONTIG, 1, 1, grey, 53, 53, none,
         {"mem.tif: fractional scanline not read"}, {}},
        {"comment and application segments", 1, 8, PHOTOMETRIC_MINISBLACK, PLANAR_CONTIG, 1, 1, commented, -1, 256,
         none, none, {}},
        {"cut inside a comment", 1, 8, PHOTOMETRIC_MINISBLACK, PLANAR_CONTIG, 1, 1,
         Bytes(commented.begin(), commented.begin() + 2 + 204 + 100), -1, -1,
         {"JPEGLib: JPEG datastream contains no image"}, {"JPEGLib: Premature end of JPEG file"}, {}},
    };
    // Expected pixels: djpeg's for the readable grey streams, libjpeg's raw
    // planes for the clump row.
    const Bytes clumps = clumpsOf(noTables, cases[10].stream), greyPixels = djpegOf(noTables, grey, true);
    cases[10].expected.assign(clumps.begin(), clumps.begin() + 48);
    cases[11].expected.assign(greyPixels.begin(), greyPixels.begin() + 48);
    cases[12].expected = djpegOf(noTables, commented, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const uint32_t planes = c.planar == PLANAR_SEPARATE ? c.samples : 1;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t p = 0; p < planes; ++p) {
            offsets.push_back(uint32_t(b.addData(c.stream)));
            counts.push_back(uint32_t(c.stream.size()));
        }
        std::vector<Entry> e = {longs(256, {16}), longs(257, {16}), shorts(258, std::vector<uint16_t>(c.samples, c.bits)),
                                shorts(259, {7}), shorts(262, {c.photometric}), longs(273, offsets),
                                shorts(277, {c.samples}), longs(278, {16}), longs(279, counts), shorts(284, {c.planar})};
        if (c.photometric == PHOTOMETRIC_YCBCR) e.push_back(shorts(530, {c.h, c.v}));
        b.addIfd(e);
        MemFile f;
        f.data = b.bytes();
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        MessageLog log;
        Bytes out(16 * 16 * 3, 0xA5);
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), c.size), c.result);
        EXPECT_EQ(log.errors, c.errors);
        EXPECT_EQ(log.warnings, c.warnings);
        if (!c.expected.empty()) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(c.expected.size())), c.expected);
            EXPECT_EQ(out[c.expected.size()], 0xA5); // nothing past the rows read
        }
        TIFFCloseFile(h);
    }
}
