// The slide writers' JPEG tile encoder, JPEGTables builder and LZW strip
// encoder, checked with the JPEG library's own decoder, djpeg, an LZW reader
// of the test's own and the slide readers' LZW decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "outputs/slide/jpeg_tables_builder.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "readers/tiff/lzw_decoder.h"
#include "tests/support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

vq_ptr<imageContainer> rgbTile(int w, int h) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(4, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p + y * step + 3 * x;
            px[0] = static_cast<uint8_t>(x * 255 / w);
            px[1] = static_cast<uint8_t>(y * 255 / h);
            px[2] = static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 200 : 50);
        }
    c->unlockPixels();
    return c;
}

vq_ptr<imageContainer> plane(int w, int h, uint8_t base, int dx, int dy) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(6, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * step + x] = static_cast<uint8_t>(base + x * dx + y * dy);
    c->unlockPixels();
    return c;
}

vq_ptr<vq_jpeg_tileEncoder> encoder(int quality, int subsampling, int colourSpace, bool tables) {
    vq_jpeg_tileEncoder* e = nullptr;
    EXPECT_TRUE(createJpegTileEncoder(&e));
    auto p = vq_ptr<vq_jpeg_tileEncoder>::adopt(e);
    p->setQuality(quality);
    p->setSubsampling(subsampling);
    p->setColourSpace(colourSpace);
    p->setWriteTables(tables);
    return p;
}

Bytes encodeRgb(vq_jpeg_tileEncoder* e, imageContainer* tile) {
    vq_stream* s = nullptr;
    EXPECT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_TRUE(e->encodeTile(tile, stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    return Bytes(m->getData(), m->getData() + m->getSize());
}

bool hasMarker(const Bytes& b, uint8_t marker) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return true;
    return false;
}

// The JPEG library's view of a stream: size, sampling and tables.
struct Decoded {
    int width = 0, height = 0, components = 0;
    int hSamp[3] = {}, vSamp[3] = {};
    std::vector<std::vector<uint16_t>> tables;
    Bytes pixels;
};

Decoded decode(const Bytes& data) {
    Decoded d;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        std::vector<uint16_t> table;
        if (info.quant_tbl_ptrs[t] != nullptr) table.assign(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + 64);
        d.tables.push_back(table);
    }
    d.components = info.num_components;
    for (int c = 0; c < std::min(3, info.num_components); ++c) {
        d.hSamp[c] = info.comp_info[c].h_samp_factor;
        d.vSamp[c] = info.comp_info[c].v_samp_factor;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    d.width = static_cast<int>(info.output_width);
    d.height = static_cast<int>(info.output_height);
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.pixels.data() + static_cast<size_t>(info.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return d;
}

// A compressor of the JPEG library writing into memory; `written()` is what
// it has written so far.
struct MemCompressor {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    MemCompressor() {
        info.err = jpeg_std_error(&err);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &size);
    }
    ~MemCompressor() {
        jpeg_destroy_compress(&info);
        free(out);
    }
    MemCompressor(const MemCompressor&) = delete;
    MemCompressor& operator=(const MemCompressor&) = delete;
    Bytes written() const { return Bytes(out, out + size); }
};

// A complete JPEG made by the library itself, with the quality's tables.
Bytes libraryJpeg(int quality, bool grey) {
    MemCompressor c;
    jpeg_compress_struct& info = c.info;
    info.image_width = 32;
    info.image_height = 32;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(32 * 3, 128);
    while (info.next_scanline < 32) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    return c.written();
}

vq_ptr<vq_raw_tile> rawTile(const Bytes& b) {
    vq_ptr<vq_raw_tile> t = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    EXPECT_TRUE(t->allocate(static_cast<int32_t>(b.size()), IntPair(32, 32)));
    std::memcpy(t->getData(), b.data(), b.size());
    t->setDataLength(static_cast<int32_t>(b.size()));
    return t;
}

std::vector<uint16_t> standardTable(int quality, int index) {
    return decode(libraryJpeg(quality, false)).tables[static_cast<size_t>(index)];
}

TEST(JpegTables, SizesAndSegmentsForBothColourSpaces) {
    JpegTablesBuilder ycc;
    ASSERT_TRUE(ycc.build(80, 3));
    ASSERT_EQ(ycc.bytes.size(), 574u);
    EXPECT_EQ(Bytes(ycc.bytes.begin(), ycc.bytes.begin() + 7), (Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00}));
    EXPECT_EQ(Bytes(ycc.bytes.end() - 2, ycc.bytes.end()), (Bytes{0xFF, 0xD9}));
    // The second DQT names table 1: what the frame header of a YCbCr tile selects.
    EXPECT_EQ(ycc.bytes[2 + 69 + 4], 0x01);
    EXPECT_EQ(ycc.quantTables[0], standardTable(80, 0));
    EXPECT_EQ(ycc.quantTables[1], standardTable(80, 1));

    JpegTablesBuilder rgb;
    ASSERT_TRUE(rgb.build(80, 4));
    EXPECT_EQ(rgb.bytes.size(), 289u);
    EXPECT_TRUE(rgb.quantTables[1].empty());
    int dqt = 0, dht = 0;
    for (size_t i = 2; i + 3 < rgb.bytes.size() - 2;) {
        ASSERT_EQ(rgb.bytes[i], 0xFF);
        dqt += rgb.bytes[i + 1] == 0xDB;
        dht += rgb.bytes[i + 1] == 0xC4;
        i += 2 + (size_t(rgb.bytes[i + 2]) << 8 | rgb.bytes[i + 3]);
    }
    EXPECT_EQ(dqt, 1);
    EXPECT_EQ(dht, 2);
}

// The JPEG library's own tables-only stream for a quality: the tables that a
// tile of the colour space selects (YCbCr: quantisation tables 0 and 1, DC
// and AC tables 0 and 1; RGB: table 0 of each kind), in the library's order,
// each DQT in 8-bit precision unless a value needs 16 bits.
Bytes libraryTables(int quality, int colourSpace) {
    MemCompressor c;
    jpeg_compress_struct& info = c.info;
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, colourSpace == 3 ? JCS_YCbCr : JCS_RGB);
    jpeg_set_quality(&info, quality, TRUE);
    if (colourSpace != 3) {
        // Every RGB component selects table 0; the library writes every
        // table it holds, so the unused ones go.
        info.quant_tbl_ptrs[1] = nullptr;
        info.dc_huff_tbl_ptrs[1] = nullptr;
        info.ac_huff_tbl_ptrs[1] = nullptr;
    }
    jpeg_write_tables(&info);
    return c.written();
}

// The builder's JPEGTables value is, byte for byte, the library's own
// tables-only stream, at every quality (the lowest ones clamp values at 255)
// and in both colour spaces; its recorded tables are the library's.
TEST(JpegTables, EveryQualityEqualsTheLibrarysTablesOnlyStream) {
    for (const int colourSpace : {3, 4}) {
        for (int quality = 1; quality <= 100; ++quality) {
            SCOPED_TRACE("colour space " + std::to_string(colourSpace) + " quality " + std::to_string(quality));
            JpegTablesBuilder tables;
            ASSERT_TRUE(tables.build(quality, colourSpace));
            ASSERT_EQ(tables.bytes, libraryTables(quality, colourSpace));
            ASSERT_EQ(tables.quantTables.size(), 4u);
            EXPECT_EQ(tables.quantTables[0], standardTable(quality, 0));
            EXPECT_EQ(tables.quantTables[1], colourSpace == 3 ? standardTable(quality, 1) : std::vector<uint16_t>{});
            EXPECT_TRUE(tables.quantTables[2].empty());
        }
    }
    // A table with a value past 255 goes in 16-bit precision, the library's
    // choice too: a compressor without the baseline limit at quality 1.
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 1, FALSE);
    JpegTablesBuilder wide;
    wide.appendQuantSegments(info);
    ASSERT_EQ(wide.bytes.size(), 2u * (4 + 1 + 128));
    for (int t = 0; t < 2; ++t) {
        const Bytes head(wide.bytes.begin() + t * 133, wide.bytes.begin() + t * 133 + 5);
        EXPECT_EQ(head, (Bytes{0xFF, 0xDB, 0x00, 0x83, uint8_t(0x10 | t)})) << t;
    }
    // The library reads the segments, as a tables-only stream, back to the
    // compressor's tables.
    Bytes stream{0xFF, 0xD8};
    stream.insert(stream.end(), wide.bytes.begin(), wide.bytes.end());
    stream.insert(stream.end(), {0xFF, 0xD9});
    jpeg_decompress_struct reader;
    jpeg_error_mgr readerErr;
    reader.err = jpeg_std_error(&readerErr);
    jpeg_create_decompress(&reader);
    jpeg_mem_src(&reader, stream.data(), static_cast<unsigned long>(stream.size()));
    EXPECT_EQ(jpeg_read_header(&reader, FALSE), JPEG_HEADER_TABLES_ONLY);
    for (int t = 0; t < 2; ++t) {
        const std::vector<uint16_t> want(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + 64);
        EXPECT_GT(want[0], 255) << t;
        ASSERT_NE(reader.quant_tbl_ptrs[t], nullptr) << t;
        EXPECT_EQ(std::vector<uint16_t>(reader.quant_tbl_ptrs[t]->quantval, reader.quant_tbl_ptrs[t]->quantval + 64),
                  want)
            << t;
        EXPECT_EQ(wide.quantTables[t], want) << t;
    }
    jpeg_destroy_decompress(&reader);
    jpeg_destroy_compress(&info);
}

// An abbreviated tile joined with the JPEGTables value decodes, through
// djpeg, to exactly the pixels of the complete stream.
TEST(JpegTileEncoder, AbbreviatedTileWithTablesDecodesLikeTheCompleteStream) {
    const std::string djpeg = vqtest::requireTool("djpeg");
    const std::string dir = vqtest::scratchDir("jpeg_tile_encoder");
    auto tile = rgbTile(256, 256);
    for (int colourSpace : {3, 4}) {
        SCOPED_TRACE(colourSpace);
        const Bytes complete = encodeRgb(encoder(80, 4, colourSpace, true).get(), tile.get());
        const Bytes abbreviated = encodeRgb(encoder(80, 4, colourSpace, false).get(), tile.get());
        EXPECT_TRUE(hasMarker(complete, 0xDB) && hasMarker(complete, 0xC4));
        EXPECT_FALSE(hasMarker(abbreviated, 0xDB) || hasMarker(abbreviated, 0xC4));
        JpegTablesBuilder tables;
        ASSERT_TRUE(tables.build(80, colourSpace));
        Bytes spliced(tables.bytes.begin(), tables.bytes.end() - 2);
        spliced.insert(spliced.end(), abbreviated.begin() + 2, abbreviated.end());
        const std::string a = dir + "/complete.jpg", b = dir + "/spliced.jpg";
        ASSERT_TRUE(vqtest::writeFile(a, std::string(complete.begin(), complete.end())));
        ASSERT_TRUE(vqtest::writeFile(b, std::string(spliced.begin(), spliced.end())));
        std::string pa, pb;
        ASSERT_EQ(vqtest::runCommand(djpeg + " -ppm '" + a + "'", &pa), 0);
        ASSERT_EQ(vqtest::runCommand(djpeg + " -ppm '" + b + "'", &pb), 0);
        EXPECT_GT(pa.size(), 256u * 256 * 3);
        EXPECT_TRUE(pa == pb);
    }
}

TEST(JpegTileEncoder, SourceTablesReplaceTheQuality) {
    auto tile = rgbTile(64, 64);
    struct Case {
        const char* name;
        Bytes source;
        bool accepted;
        std::vector<uint16_t> table0, table1;
    };
    Bytes noScan = libraryJpeg(30, false);
    noScan.resize(300);  // tables but no start of scan
    Bytes abbreviatedSource = encodeRgb(encoder(30, 4, 3, false).get(), tile.get());
    const std::vector<Case> cases = {
        {"both tables of the source", libraryJpeg(30, false), true, standardTable(30, 0), standardTable(30, 1)},
        {"table 0 only: table 1 keeps the default", libraryJpeg(30, true), true, standardTable(30, 0),
         standardTable(75, 1)},
        {"no start of scan: the quality governs", noScan, false, standardTable(95, 0), standardTable(95, 1)},
        {"abbreviated source: default tables", abbreviatedSource, true, standardTable(75, 0), standardTable(75, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = encoder(95, 4, 3, true);
        auto raw = rawTile(c.source);
        EXPECT_EQ(e->setSourceTables(raw.get()), c.accepted);
        const Decoded d = decode(encodeRgb(e.get(), tile.get()));
        EXPECT_EQ(d.tables[0], c.table0);
        EXPECT_EQ(d.tables[1], c.table1);
    }
    // Without a source again, the quality is back.
    auto e = encoder(95, 4, 3, true);
    auto raw = rawTile(libraryJpeg(30, false));
    EXPECT_TRUE(e->setSourceTables(raw.get()));
    EXPECT_FALSE(e->setSourceTables(nullptr));
    EXPECT_EQ(decode(encodeRgb(e.get(), tile.get())).tables[0], standardTable(95, 0));
}

TEST(JpegTileEncoder, PlanesAtFullChromaBecomeAHalvedStream) {
    const int w = 64, h = 48;
    auto y = plane(w, h, 40, 2, 1), cb = plane(w, h, 100, 0, 1), cr = plane(w, h, 160, 1, 0);
    auto e = encoder(90, 4, 3, true);
    vq_stream* s = nullptr;
    ASSERT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    stream->write(junk, 5);  // the planes path writes from the start
    ASSERT_TRUE(e->encodeTileYCbCr(y.get(), cb.get(), cr.get(), 1, stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    const Bytes data(m->getData(), m->getData() + m->getSize());
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    const Decoded d = decode(data);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.hSamp[0], 2);
    EXPECT_EQ(d.vSamp[0], 2);
    EXPECT_EQ(d.hSamp[1], 1);
    // Decoded pixels against the planes converted by the JFIF equations.
    double err = 0;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const double Y = 40 + 2 * xx + yy, Cb = 100 + yy - 128.0, Cr = 160 + xx - 128.0;
            const double rgb[3] = {Y + 1.402 * Cr, Y - 0.344136 * Cb - 0.714136 * Cr, Y + 1.772 * Cb};
            for (int c = 0; c < 3; ++c)
                err += std::fabs(std::clamp(rgb[c], 0.0, 255.0) - d.pixels[(size_t(yy) * w + xx) * 3 + c]);
        }
    EXPECT_LT(err / (w * h * 3), 3.0);

    auto unset = encoder(90, 5, 3, true);
    EXPECT_FALSE(unset->encodeTileYCbCr(y.get(), cb.get(), cr.get(), 1, stream.get()));
    EXPECT_FALSE(e->encodeTileYCbCr(y.get(), cb.get(), nullptr, 1, stream.get()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(e->encodeTile(nullptr, stream.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NULL parameters to encodeTile\n");
}

// LZW strips: the fixed cases and round trips through both readers.
Bytes lzw(const Bytes& in) {
    LzwWorkBuffers b;
    EXPECT_TRUE(b.prepareEncode(static_cast<int64_t>(in.size())));
    int64_t n = 0;
    EXPECT_TRUE(b.encode(static_cast<int64_t>(in.size()), in.data(), &n));
    return Bytes(b.data(), b.data() + n);
}

Bytes unlzw(Bytes packed, size_t expected) {
    LzwWorkBuffers b;
    EXPECT_TRUE(b.prepare(static_cast<int>(expected)));
    packed.push_back(0);  // the decoder wants one byte past the data
    EXPECT_TRUE(b.decode(packed.data(), static_cast<uint32_t>(packed.size() - 1), static_cast<int>(expected), 1));
    return Bytes(b.data(), b.data() + b.decodedLength());
}

// A TIFF LZW reader of the test's own, apart from the converter's: codes
// most significant bit first, 9 to 12 bits wide, the width growing one code
// before the table needs it (when its next entry would be 511, 1023 or
// 2047). It keeps every code it reads with its width, and the bits read up
// to the end of EndOfInformation.
struct LzwTrace {
    Bytes plain;
    std::vector<std::pair<int, int>> codes; // (code, width)
    size_t bits = 0;
    bool ended = false;
};

LzwTrace readLzw(const Bytes& packed) {
    LzwTrace t;
    std::vector<Bytes> table;
    auto reset = [&] {
        table.assign(258, Bytes{});
        for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
    };
    reset();
    int width = 9, previous = -1;
    for (size_t pos = 0; pos + static_cast<size_t>(width) <= packed.size() * 8;) {
        int code = 0;
        for (int b = 0; b < width; ++b, ++pos) code = code << 1 | (packed[pos / 8] >> (7 - pos % 8) & 1);
        t.codes.emplace_back(code, width);
        if (code == 257) {
            t.bits = pos;
            t.ended = true;
            break;
        }
        if (code == 256) {
            reset();
            width = 9;
            previous = -1;
            continue;
        }
        Bytes entry;
        if (code < static_cast<int>(table.size()))
            entry = table[static_cast<size_t>(code)];
        else if (code == static_cast<int>(table.size()) && previous >= 0) {
            entry = table[static_cast<size_t>(previous)];
            entry.push_back(entry[0]);
        } else
            break; // no table holds this code yet
        if (previous >= 0) {
            Bytes grown = table[static_cast<size_t>(previous)];
            grown.push_back(entry[0]);
            table.push_back(grown);
        }
        if (table.size() > 4096) break; // past what 12 bits can name
        t.plain.insert(t.plain.end(), entry.begin(), entry.end());
        previous = code;
        if (width < 12 && table.size() + 1 >= (size_t(1) << width)) ++width;
    }
    return t;
}

TEST(LzwStripEncoder, FixedCasesAndRoundTrips) {
    EXPECT_EQ(lzw({}), (Bytes{0x80, 0x40, 0x40}));
    // No pair of neighbours twice: every input byte is one code. The first
    // Clear at 9 bits, 3837 single-byte codes (254 at 9 bits, 512 at 10,
    // 1024 at 11, 2047 at 12), a Clear at 12 bits, the last byte's code and
    // EndOfInformation at 9 bits each: 43273 bits in 5410 bytes.
    Bytes distinct;
    uint8_t x = 0;
    for (int step = 1; distinct.size() < 3838; step += 2)
        for (int i = 0; i < 256 && distinct.size() < 3838; ++i, x = static_cast<uint8_t>(x + step)) distinct.push_back(x);
    const Bytes packed = lzw(distinct);
    EXPECT_EQ(packed.size(), 5410u);
    const LzwTrace trace = readLzw(packed);
    ASSERT_TRUE(trace.ended);
    EXPECT_EQ(trace.plain, distinct);
    EXPECT_EQ(trace.bits, 43273u);
    ASSERT_EQ(trace.codes.size(), 3841u);
    EXPECT_EQ(trace.codes[0], std::make_pair(256, 9));
    std::map<int, int> widths;
    for (size_t i = 1; i <= 3837; ++i) {
        EXPECT_LT(trace.codes[i].first, 256) << "code " << i;
        ++widths[trace.codes[i].second];
    }
    EXPECT_EQ(widths, (std::map<int, int>{{9, 254}, {10, 512}, {11, 1024}, {12, 2047}}));
    EXPECT_EQ(trace.codes[3838], std::make_pair(256, 12));
    EXPECT_EQ(trace.codes[3839], std::make_pair(int(distinct.back()), 9));
    EXPECT_EQ(trace.codes[3840], std::make_pair(257, 9));
    EXPECT_EQ(unlzw(packed, distinct.size()), distinct);

    // Inputs that fill the dictionary again and again (and one that never
    // does) come back whole through both readers.
    std::mt19937 rng(7);
    Bytes random(50000), constant(70000, 0xA5), mixed;
    for (auto& b : random) b = static_cast<uint8_t>(rng() & 0x0F);
    for (int i = 0; i < 20000; ++i) mixed.push_back(static_cast<uint8_t>(i % 7 == 0 ? rng() : i / 50));
    for (const Bytes* in : {&random, &constant, &mixed}) {
        const Bytes coded = lzw(*in);
        const LzwTrace read = readLzw(coded);
        EXPECT_TRUE(read.ended);
        EXPECT_EQ(read.plain, *in);
        EXPECT_EQ(coded.size(), (read.bits + 7) / 8);
        EXPECT_EQ(unlzw(coded, in->size()), *in);
    }
    EXPECT_LT(lzw(constant).size(), constant.size() / 50);
}

} // namespace

// Through the tile encoder interface: the options of the JPEG 2000 encoders
// leave its streams as they were, it takes planes, and `self` hands back the
// pointer it is given.
TEST(JpegTileEncoderAnswers, Jpeg2000OptionsChangeNothing) {
    auto e = encoder(75, 4, 3, true);
    auto tile = rgbTile(64, 48);
    const Bytes before = encodeRgb(e.get(), tile.get());
    ASSERT_GT(before.size(), 100u);
    for (int option : {0, 1, 7, -1}) {
        e->setEncoderOption(option);
        e->setFullChroma(option != 0);
        EXPECT_EQ(encodeRgb(e.get(), tile.get()), before) << option;
    }
    EXPECT_TRUE(e->supportsYCbCr());
    int anything = 0;
    EXPECT_EQ(e->self(&anything), &anything);
    EXPECT_EQ(e->self(e.get()), e.get());
    EXPECT_EQ(e->self(nullptr), nullptr);
}
