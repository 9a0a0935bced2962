// Codecs: PackBits, NeXT, LZW (both styles), Deflate, the predictors.
#include "tests/tiff/tiff_fixture.h"
#include "tests/tiff/tiff_write_support.h"
#include "tests/support/test_env.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

using namespace tifftest;
using namespace vqtiff;

namespace {

struct StripSpec {
    uint16_t compression = COMPRESSION_NONE;
    uint32_t width = 0, length = 0, rps = 0;
    uint16_t bps = 8, spp = 1, predictor = 0, sampleFormat = 0;
    bool bigEndian = false;
};

// An 8-bit grey image of `compression` in strips of `rps` rows, or in one
// strip when `rps` is 0.
StripSpec stripLayout(uint16_t compression, uint32_t width, uint32_t length, uint32_t rps = 0) {
    StripSpec s;
    s.compression = compression;
    s.width = width;
    s.length = length;
    s.rps = rps != 0 ? rps : length;
    return s;
}

// A zlib stream that stores its bytes as they are, in one block: the
// stream's header (2 bytes) and the block's (5) come before them, so a
// stream cut `n` bytes past kStoredHead gives exactly n bytes.
constexpr size_t kStoredHead = 7;
Bytes storedDeflate(const Bytes& in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), 0), Z_OK);
    out.resize(n);
    // One final stored block (BFINAL 1, BTYPE 00) of the whole input.
    EXPECT_EQ(out.size(), kStoredHead + in.size() + 4);
    EXPECT_EQ(out[2], 0x01);
    EXPECT_EQ(out[3] | out[4] << 8, int(in.size()));
    return out;
}

// A file whose strips hold the given stored bytes.
Bytes codedFile(const StripSpec& s, const std::vector<Bytes>& strips) {
    TiffBuilder b(false, s.bigEndian);
    std::vector<uint32_t> offsets, counts;
    for (auto& st : strips) {
        offsets.push_back(uint32_t(b.addData(st)));
        counts.push_back(uint32_t(st.size()));
    }
    std::vector<Entry> e = {longs(256, {s.width}), longs(257, {s.length}),
                            shorts(258, std::vector<uint16_t>(s.spp, s.bps)), shorts(259, {s.compression}),
                            shorts(262, {uint16_t(s.spp == 3 ? 2 : 1)}), longs(273, offsets),
                            shorts(277, {s.spp}), longs(278, {s.rps}), longs(279, counts)};
    if (s.predictor) e.push_back(shorts(317, {s.predictor}));
    if (s.sampleFormat) e.push_back(shorts(339, std::vector<uint16_t>(s.spp, s.sampleFormat)));
    b.addIfd(e);
    return b.bytes();
}

// Encodes one strip through the library's encoder of `compression`.
Bytes libraryEncode(const StripSpec& s, Bytes data, int64_t bufferSize = -1, int* encodeResult = nullptr) {
    MemFile f;
    TIFFHandle* h = openMem(f, "w");
    EXPECT_NE(h, nullptr);
    TIFFSetField(h, TAG_ImageWidth, s.width);
    TIFFSetField(h, TAG_ImageLength, s.length);
    TIFFSetField(h, TAG_BitsPerSample, int(s.bps));
    TIFFSetField(h, TAG_SamplesPerPixel, int(s.spp));
    TIFFSetField(h, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
    TIFFSetField(h, TAG_RowsPerStrip, s.length);
    if (s.sampleFormat) TIFFSetField(h, TAG_SampleFormat, int(s.sampleFormat));
    TIFFSetField(h, TAG_Compression, int(s.compression));
    if (s.predictor) TIFFSetField(h, TAG_Predictor, int(s.predictor));
    EXPECT_EQ(allocateStripArrays(h), 1);
    h->flags |= FLAG_BEENWRITING;
    h->scanlineByteSize = TIFFScanlineSize(h);
    EXPECT_EQ(TIFFWriteBufferSetup(h, nullptr, bufferSize), 1);
    h->curStrip = 0;
    EXPECT_EQ(h->setupEncode(h), 1);
    EXPECT_EQ(h->preEncode(h, 0), 1);
    int r = h->encodeStrip(h, data.data(), int64_t(data.size()), 0);
    if (encodeResult) *encodeResult = r;
    EXPECT_EQ(h->postEncode(h), 1);
    EXPECT_EQ(TIFFFlushRawBuffer(h), 1);
    uint64_t at = h->dir.stripOffset[0], n = h->dir.stripByteCount[0];
    TIFFCloseFile(h);
    return Bytes(f.data.begin() + long(at), f.data.begin() + long(at + n));
}

Bytes readAllStrips(TIFFHandle* h) {
    Bytes all;
    uint32_t n = h->dir.nStrips;
    for (uint32_t s = 0; s < n; ++s) {
        Bytes buf(TIFFVStripSize(h, h->dir.rowsPerStrip));
        int64_t got = TIFFReadDecodedStrip(h, s, buf.data(), -1);
        if (got < 0) return {};
        all.insert(all.end(), buf.begin(), buf.begin() + got);
    }
    return all;
}

// A handle on a one-strip file of `compression` with its raw cursor set on
// `stored`, ready for calling the decoder directly.
struct DirectDecoder {
    MemFile file;
    TIFFHandle* h = nullptr;
    Bytes stored;
    DirectDecoder(uint16_t compression, uint32_t width, Bytes bytes) : stored(std::move(bytes)) {
        StripSpec s = stripLayout(compression, width, 1);
        s.bps = compression == COMPRESSION_NEXT ? 2 : 8;
        file.data = codedFile(s, {stored.empty() ? Bytes{0} : stored});
        h = openMem(file, "rm");
        h->rawCursor = stored.data();
        h->rawCount = int64_t(stored.size());
        h->curRow = 0;
    }
    ~DirectDecoder() { TIFFCloseFile(h); }
};

// A handle writing an 8-bit grey image of `compression`: in strips of
// `rowsPerStrip` rows, or in tiles of `tile` x `tile` when `tile` is not 0.
TIFFHandle* openGreyWrite(MemFile& f, uint32_t width, uint32_t length, uint16_t compression, uint32_t rowsPerStrip,
                          uint32_t tile = 0) {
    TIFFHandle* h = openMem(f, "w");
    if (!h) return nullptr;
    TIFFSetField(h, TAG_ImageWidth, width);
    TIFFSetField(h, TAG_ImageLength, length);
    TIFFSetField(h, TAG_BitsPerSample, 8);
    TIFFSetField(h, TAG_SamplesPerPixel, 1);
    TIFFSetField(h, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
    TIFFSetField(h, TAG_PhotometricInterpretation, int(PHOTOMETRIC_MINISBLACK));
    if (tile) {
        TIFFSetField(h, TAG_TileWidth, tile);
        TIFFSetField(h, TAG_TileLength, tile);
    } else {
        TIFFSetField(h, TAG_RowsPerStrip, rowsPerStrip);
    }
    if (TIFFSetField(h, TAG_Compression, int(compression)) != 1) {
        TIFFReleaseHandle(h);
        return nullptr;
    }
    return h;
}

} // namespace

TEST(TiffPackBits, DecoderEdgeCases) {
    MessageLog log;
    {
        DirectDecoder d(COMPRESSION_PACKBITS, 4, Bytes{0x80, 0xFD, 7});
        Bytes out(4);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 4, 0), 1);
        EXPECT_EQ(out, (Bytes{7, 7, 7, 7}));
        EXPECT_EQ(d.h->rawCount, 0);
    }
    {
        // A literal of 10 into room 4: 4 copied, 6 discarded with a warning,
        // the cursor stops after the 4 copied bytes.
        Bytes stored = {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        DirectDecoder d(COMPRESSION_PACKBITS, 4, stored);
        Bytes out(4);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 4, 0), 1);
        EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
        EXPECT_TRUE(log.hasWarning("PackBitsDecode: discarding 6 bytes to avoid buffer overrun"));
        EXPECT_EQ(d.h->rawCount, 6);
    }
    {
        // A run of 8 into room 4: 4 written, 4 discarded with a warning.
        DirectDecoder d(COMPRESSION_PACKBITS, 4, Bytes{0xF9, 7, 1});
        Bytes out(4);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 4, 0), 1);
        EXPECT_EQ(out, (Bytes{7, 7, 7, 7}));
        EXPECT_TRUE(log.hasWarning("PackBitsDecode: discarding 4 bytes to avoid buffer overrun"));
        EXPECT_EQ(d.h->rawCount, 1);
    }
    {
        // Data missing: the decoder never reads past the stored bytes.
        DirectDecoder d(COMPRESSION_PACKBITS, 8, Bytes{20, 1, 2});
        Bytes out(8);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 8, 0), 0);
        EXPECT_TRUE(log.hasError("PackBitsDecode: Not enough data for scanline 0"));
    }
}

TEST(TiffPackBits, EncoderRunsLiteralsAndMerges) {
    StripSpec s = stripLayout(COMPRESSION_PACKBITS, 0, 1);
    struct Case {
        Bytes input;
        Bytes expected;
        uint32_t rows = 1;
    } cases[] = {
        {Bytes(129, 5), Bytes{0x81, 5, 0x00, 5}},
        {Bytes{1, 2, 2, 3}, Bytes{3, 1, 2, 2, 3}},
        // Each row is packed on its own, even a row of one byte: no run
        // crosses from one row into the next.
        {Bytes(4, 5), Bytes{0x00, 5, 0x00, 5, 0x00, 5, 0x00, 5}, 4},
    };
    for (auto& c : cases) {
        s.width = uint32_t(c.input.size()) / c.rows;
        s.length = s.rps = c.rows;
        EXPECT_EQ(libraryEncode(s, c.input), c.expected);
    }
    s.length = s.rps = 1;
    Bytes distinct(200);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i);
    s.width = 200;
    Bytes coded = libraryEncode(s, distinct);
    ASSERT_EQ(coded.size(), 202u);
    EXPECT_EQ(coded[0], 127);
    EXPECT_EQ(coded[129], 71);
    // Round trip through a small raw buffer that flushes often.
    Bytes image = pattern(64 * 40, 3);
    s.width = 64;
    s.length = 40;
    s.rps = 40;
    for (int64_t bufferSize : {64, 300}) {
        Bytes small = libraryEncode(s, image, bufferSize);
        MemFile f;
        f.data = codedFile(s, {small});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(readAllStrips(h), image);
        TIFFCloseFile(h);
    }
}

// Every byte of the stream against a model of the encoding rules written
// apart from the codec (packbits_model.py): runs of every length around the
// 128 limit, literals up to and past 128 bytes, runs of two between single
// bytes, rows that cut runs, raw buffers that flush often, and a tile whose
// rows are narrower than the image's.
TEST(TiffPackBits, EncodedStreamMatchesAModelOfTheRules) {
    auto model = [](const Bytes& input, int64_t rowSize) {
        return modelEncode("packbits_model.py", input, std::to_string(rowSize));
    };
    // Runs and single bytes of lengths drawn from a list, values from a
    // small alphabet so that neighbours sometimes repeat.
    uint32_t x = 7;
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    const uint32_t lengths[] = {1, 1, 1, 1, 2, 2, 3, 4, 126, 127, 128, 129, 130, 200, 256, 257, 300};
    Bytes image;
    // First literals of 124 to 128 bytes, each followed by a run of two and
    // a single byte (then a run that closes the literal): the run joins a
    // literal only while it stays within 128 bytes.
    for (uint32_t k = 124; k <= 128; ++k) {
        for (uint32_t i = 0; i < k; ++i) image.push_back(uint8_t(i % 2 ? 0x10 : 0x20 + i % 64));
        image.insert(image.end(), {0x01, 0x01, 0x02, 0x05, 0x05, 0x05});
    }
    while (image.size() < 700 * 30) {
        uint32_t n = lengths[next(sizeof(lengths) / sizeof(lengths[0]))];
        if (n == 300) { // a long stretch of single bytes
            for (uint32_t i = 0; i < n; ++i) image.push_back(uint8_t(i * 7 + 1));
            continue;
        }
        image.insert(image.end(), n, uint8_t(next(4)));
    }
    image.resize(700 * 30);
    StripSpec s = stripLayout(COMPRESSION_PACKBITS, 700, 30);
    const Bytes want = model(image, 700);
    for (int64_t bufferSize : {136, 1000, -1}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(libraryEncode(s, image, bufferSize) == want);
    }

    // A 40 x 32 image in tiles of 32 x 32: tile rows are 32 bytes.
    MemFile f;
    TIFFHandle* h = openGreyWrite(f, 40, 32, COMPRESSION_PACKBITS, 0, 32);
    ASSERT_NE(h, nullptr);
    Bytes tile(image.begin(), image.begin() + 32 * 32), in = tile;
    ASSERT_EQ(TIFFWriteEncodedTile(h, 0, in.data(), int64_t(in.size())), int64_t(tile.size()));
    const uint64_t at = h->dir.stripOffset[0], n = h->dir.stripByteCount[0];
    TIFFReleaseHandle(h);
    EXPECT_TRUE(Bytes(f.data.begin() + long(at), f.data.begin() + long(at + n)) == model(tile, 32));
}

TEST(TiffNeXT, RowKinds) {
    MessageLog log;
    // Width 8 pixels of 2 bits: 2 bytes a row.
    {
        Bytes stored = {0x00, 0x12, 0x34};
        DirectDecoder d(COMPRESSION_NEXT, 8, stored);
        Bytes out(2);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 2, 0), 1);
        EXPECT_EQ(out, (Bytes{0x12, 0x34}));
    }
    {
        // Literal span: offset 1, count 1; the rest stays white.
        DirectDecoder d(COMPRESSION_NEXT, 8, Bytes{0x40, 0, 1, 0, 1, 0xAB});
        Bytes out(2);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 2, 0), 1);
        EXPECT_EQ(out, (Bytes{0xFF, 0xAB}));
    }
    {
        // Runs: 5 pixels of grey 2; the last byte's remaining pixels are 0.
        DirectDecoder d(COMPRESSION_NEXT, 5, Bytes{uint8_t((2 << 6) | 5)});
        Bytes out(2);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 2, 0), 1);
        EXPECT_EQ(out, (Bytes{0xAA, 0x80}));
    }
    {
        // A span one past the scanline fails.
        DirectDecoder d(COMPRESSION_NEXT, 8, Bytes{0x40, 0, 1, 0, 2, 1, 2});
        Bytes out(2);
        EXPECT_EQ(d.h->decodeRow(d.h, out.data(), 2, 0), 0);
        EXPECT_TRUE(log.hasError("NeXTDecode: Not enough data for scanline 0"));
    }
    // A strip of two rows: a literal row, then a span over the whole row.
    StripSpec s = stripLayout(COMPRESSION_NEXT, 8, 2);
    s.bps = 2;
    const Bytes literalRow = {0x00, 0x12, 0x34}, spanRow = {0x40, 0, 0, 0, 2, 0xAB, 0xCD};
    Bytes both = literalRow;
    both.insert(both.end(), spanRow.begin(), spanRow.end());
    {
        // A caller's buffer that ends inside the span's row gets the span's
        // bytes up to its end.
        MemFile f;
        f.data = codedFile(s, {both});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        const Bytes image = {0x12, 0x34, 0xAB, 0xCD};
        for (int64_t size : {3, 4}) {
            Bytes out(size_t(size), 0);
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), size), size);
            EXPECT_EQ(out, Bytes(image.begin(), image.begin() + size)) << size;
        }
        TIFFCloseFile(h);
    }
    {
        // Only the first row stored: read row by row, the second one fails
        // for want of data instead of reading past the stored bytes.
        MemFile f;
        f.data = codedFile(s, {literalRow});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes row(2);
        EXPECT_EQ(TIFFReadRow(h, row.data(), 0, 0), 1);
        EXPECT_EQ(row, (Bytes{0x12, 0x34}));
        EXPECT_EQ(TIFFReadRow(h, row.data(), 1, 0), -1);
        EXPECT_TRUE(log.hasError("NeXTDecode: Not enough data for scanline 1")) << log.all();
        TIFFCloseFile(h);
    }
}

TEST(TiffLZW, NewAndOldStyleFixturesDecodeExactly) {
    for (bool oldStyle : {false, true}) {
        SCOPED_TRACE(oldStyle ? "old style" : "new style");
        StripSpec s = stripLayout(COMPRESSION_LZW, 300, 60, 20);
        Bytes image = pattern(300 * 60, 9);
        std::vector<Bytes> strips;
        for (int i = 0; i < 3; ++i)
            strips.push_back(lzwEncode(Bytes(image.begin() + i * 6000, image.begin() + (i + 1) * 6000), oldStyle));
        MemFile f;
        f.data = codedFile(s, strips);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(readAllStrips(h), image);
        EXPECT_EQ(log.countWarnings("Old-style LZW codes, convert file"), oldStyle ? 1 : 0);
        // Row by row: strings cross row ends and continue in the next call.
        Bytes row(300);
        for (uint32_t r = 0; r < 60; ++r) {
            ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1);
            ASSERT_EQ(row, Bytes(image.begin() + r * 300, image.begin() + (r + 1) * 300)) << r;
        }
        EXPECT_TRUE(log.errors.empty()) << log.all();
        TIFFCloseFile(h);
    }
}

// Rows read out of order: an uncompressed strip skips forward to the row
// asked for and starts again for a row behind the last one read; the other
// codecs decode from the start of the strip only, so a row past the next
// one is refused with their message and a row behind starts the strip again.
TEST(TiffCodecs, RowsReadOutOfOrder) {
    const Bytes image = pattern(50 * 12, 11);
    auto rowOf = [&image](uint32_t r) { return Bytes(image.begin() + r * 50, image.begin() + (r + 1) * 50); };
    const Bytes first(image.begin(), image.begin() + 300), second(image.begin() + 300, image.end());
    {
        MemFile f;
        f.data = codedFile(stripLayout(COMPRESSION_NONE, 50, 12, 6), {first, second});
        TIFFHandle* h = openMem(f, "r");
        ASSERT_NE(h, nullptr);
        Bytes row(50);
        for (uint32_t r : {3u, 5u, 1u, 2u, 10u, 7u, 11u, 0u}) {
            ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1) << r;
            EXPECT_EQ(row, rowOf(r)) << r;
        }
        TIFFCloseFile(h);
    }
    MessageLog log;
    MemFile f;
    f.data = codedFile(stripLayout(COMPRESSION_LZW, 50, 12, 6), {lzwEncode(first, false), lzwEncode(second, false)});
    TIFFHandle* h = openMem(f, "r");
    ASSERT_NE(h, nullptr);
    Bytes row(50);
    for (uint32_t r : {0u, 1u, 0u, 6u, 7u}) {
        ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1) << r;
        EXPECT_EQ(row, rowOf(r)) << r;
    }
    EXPECT_TRUE(log.errors.empty()) << log.all();
    EXPECT_EQ(TIFFReadRow(h, row.data(), 9, 0), -1);
    EXPECT_EQ(log.errors, std::vector<std::string>{"mem.tif: Compression algorithm does not support random access"});
    TIFFCloseFile(h);
}

// One handle that writes strips and reads them back in turn: each codec
// changes from coding to decoding and back (Deflate from its deflater to an
// inflater and back again), and every strip reads back as written.
TEST(TiffCodecs, StripsReadBackThroughTheHandleThatWritesThem) {
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        SCOPED_TRACE(compression);
        MessageLog log;
        MemFile f;
        TIFFHandle* h = openGreyWrite(f, 64, 48, compression, 16);
        ASSERT_NE(h, nullptr);
        const Bytes image = pattern(64 * 48, 17);
        for (uint32_t strip = 0; strip < 3; ++strip) {
            Bytes in(image.begin() + strip * 1024, image.begin() + (strip + 1) * 1024);
            ASSERT_EQ(TIFFWriteEncodedStrip(h, strip, in.data(), 1024), 1024) << strip;
            for (uint32_t back = 0; back <= strip; ++back) {
                Bytes out(1024);
                ASSERT_EQ(TIFFReadDecodedStrip(h, back, out.data(), -1), 1024) << strip << " " << back;
                EXPECT_TRUE(out == Bytes(image.begin() + back * 1024, image.begin() + (back + 1) * 1024))
                    << strip << " " << back;
            }
        }
        EXPECT_TRUE(log.errors.empty()) << log.all();
        TIFFCloseFile(h);
        h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(readAllStrips(h) == image);
        TIFFCloseFile(h);
    }
}

// The uncompressed encoder copies a strip through a raw buffer of any size,
// flushing it whenever it is full: the stored strip is the caller's bytes.
TEST(TiffCodecs, UncompressedStripThroughRawBuffersOfEverySize) {
    StripSpec s = stripLayout(COMPRESSION_NONE, 50, 12);
    const Bytes image = pattern(50 * 12, 12);
    for (int64_t bufferSize : {1, 64, 100, 599, 600, 601, -1}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(libraryEncode(s, image, bufferSize) == image);
    }
}

// LZW strings far longer than a row (an image read in rows of 7 bytes) are
// cut at each row's end and carried into the next calls, in both code
// styles; a strip read into a buffer shorter than the strip gets its first
// bytes.
TEST(TiffLZW, StringsLongerThanARowCarryIntoTheNextRows) {
    // Runs, then a block of 23 different bytes over and over: the strings
    // grow long in both, and in the second no two neighbours are alike.
    Bytes image;
    for (int run = 0; run < 20; ++run) image.insert(image.end(), size_t(run * 13 % 200 + 1), uint8_t(run % 3));
    while (image.size() < 7 * 600) image.push_back(uint8_t(image.size() % 23 * 11));
    image.resize(7 * 600);
    for (bool oldStyle : {false, true}) {
        SCOPED_TRACE(oldStyle ? "old style" : "new style");
        StripSpec s = stripLayout(COMPRESSION_LZW, 7, 600);
        MemFile f;
        f.data = codedFile(s, {lzwEncode(image, oldStyle)});
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes row(7), rows;
        for (uint32_t r = 0; r < 600; ++r) {
            ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1) << r;
            rows.insert(rows.end(), row.begin(), row.end());
        }
        EXPECT_TRUE(rows == image);
        for (int64_t size : {1, 5, 200, 4199}) {
            Bytes part(static_cast<size_t>(size));
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, part.data(), size), size);
            EXPECT_TRUE(part == Bytes(image.begin(), image.begin() + size)) << size;
        }
        EXPECT_TRUE(log.errors.empty()) << log.all();
        TIFFCloseFile(h);
    }
}

TEST(TiffLZW, CorruptStreams) {
    MessageLog log;
    auto pack = [](std::vector<int> codes) {
        Bytes out;
        uint32_t acc = 0;
        int bits = 0;
        for (int c : codes) {
            acc = (acc << 9) | uint32_t(c);
            bits += 9;
            while (bits >= 8) {
                out.push_back(uint8_t(acc >> (bits - 8)));
                bits -= 8;
            }
        }
        if (bits) out.push_back(uint8_t(acc << (8 - bits)));
        return out;
    };
    struct Case {
        std::vector<int> codes;
        const char* message;
    } cases[] = {
        {{65, 66, 257}, "LZWDecode: Corrupted LZW table at scanline 0"},
        {{256, 256, 257}, "LZWDecode: Corrupted LZW table at scanline 0"},
        {{256, 65, 300, 257}, "LZWDecode: Wrong length of decoded string"},
        {{256, 65, 257}, "LZWDecode: Not enough data at scanline 0 (short 7 bytes)"},
    };
    for (auto& c : cases) {
        MemFile f;
        f.data = codedFile(stripLayout(COMPRESSION_LZW, 8, 1), {pack(c.codes)});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(8);
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1);
        EXPECT_TRUE(log.hasError(c.message)) << c.message << "\n" << log.all();
        TIFFCloseFile(h);
    }
    // A stream without the end code: one whose last code fills its last
    // byte exactly decodes whole and quietly; one that runs out first says
    // the end code is missing, then that the strip falls short.
    struct Unended {
        std::vector<int> codes;
        uint32_t width;
        std::vector<std::string> warnings, errors;
    } unended[] = {
        {{256, 65, 66, 67, 68, 69, 70, 71}, 7, {}, {}},
        {{256, 65, 66}, 8, {"mem.tif: LZWDecode: Strip 0 not terminated with EOI code"},
         {"mem.tif: LZWDecode: Not enough data at scanline 0 (short 6 bytes)"}},
    };
    for (const Unended& c : unended) {
        SCOPED_TRACE(c.width);
        MessageLog quiet;
        MemFile f;
        f.data = codedFile(stripLayout(COMPRESSION_LZW, c.width, 1), {pack(c.codes)});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(c.width);
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), c.errors.empty() ? int64_t(c.width) : -1);
        if (c.errors.empty()) {
            EXPECT_EQ(out, Bytes({65, 66, 67, 68, 69, 70, 71}));
        }
        EXPECT_EQ(quiet.warnings, c.warnings);
        EXPECT_EQ(quiet.errors, c.errors);
        TIFFCloseFile(h);
    }
}

// A writer that never sends Clear keeps its full table of 4096 entries at
// 12 bits; the decoder still makes an entry for each code after the first,
// past entry 4095 into its spare entries up to 5118. So such a stream
// decodes exactly up to 4862 codes (the last entry 5118), and one code more
// overruns the table.
TEST(TiffLZW, StreamsWithoutClearRunIntoTheSpareEntries) {
    // Runs and noise of 32 levels: once the table is full, most codes name
    // strings that it learnt, up to entry 4095.
    Bytes source = pattern(16000, 31);
    for (uint8_t& b : source)
        b &= 31;
    auto codesFor = [&source](size_t n) {
        size_t codes = 0;
        lzwEncode(Bytes(source.begin(), source.begin() + long(n)), false, false, &codes);
        return codes;
    };
    const struct {
        size_t codes;
        bool decodes;
    } cases[] = {{4300, true}, {4862, true}, {4863, false}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        // The shortest head of the source coded in c.codes codes (a byte
        // more adds at most one code).
        size_t lo = 1, hi = source.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (codesFor(mid) < c.codes)
                lo = mid + 1;
            else
                hi = mid;
        }
        const Bytes image(source.begin(), source.begin() + long(lo));
        size_t codes = 0;
        MemFile f;
        f.data = codedFile(stripLayout(COMPRESSION_LZW, uint32_t(image.size()), 1),
                           {lzwEncode(image, false, false, &codes)});
        ASSERT_EQ(codes, c.codes);
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(image.size());
        if (c.decodes) {
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), int64_t(image.size()));
            EXPECT_TRUE(out == image);
            EXPECT_TRUE(log.errors.empty()) << log.all();
        } else {
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1);
            EXPECT_EQ(log.errors, std::vector<std::string>{"mem.tif: LZWDecode: Corrupted LZW table at scanline 0"});
        }
        TIFFCloseFile(h);
    }
}

TEST(TiffLZW, LibraryEncoderMatchesAndRoundTrips) {
    StripSpec s = stripLayout(COMPRESSION_LZW, 100, 90); // under the encoder's first ratio check
    Bytes image = pattern(9000, 4);
    EXPECT_EQ(libraryEncode(s, image), lzwEncode(image, false));
    // Long noisy input: the table fills, Clear comes at 12 bits, and the
    // ratio checks reset it; the decoder still gets every byte back.
    s = stripLayout(COMPRESSION_LZW, 1000, 200);
    Bytes big(200000);
    uint32_t x = 99;
    for (auto& v : big) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t((x >> 24) & 0x3F);
    }
    Bytes coded = libraryEncode(s, big, 4096);
    MemFile f;
    f.data = codedFile(s, {coded});
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAllStrips(h), big);
    TIFFCloseFile(h);
    // Empty input: only the end-of-information code.
    s.width = 1;
    s.length = 1;
    Bytes empty = libraryEncode(s, Bytes{});
    EXPECT_EQ(empty, (Bytes{0x80, 0x80})); // 257 in 9 bits, padded
}

// Every byte of the stream against a model of the encoding rules written
// apart from the codec (lzw_model.py), on a strip that passes ratio check
// points that keep the table, restart it and keep it again (zeros, then
// 2-bit and 1-bit noise, with 8-bit noise where a check point falls so that
// the check comes on the very byte), grows the code width to 12 bits and
// fills the table (Clear at 4094). Raw buffers of 4096 bytes and of the
// strip flush inside the stream; strips written row by row each start and
// end on their own.
TEST(TiffLZW, EncodedStreamMatchesAModelOfTheRules) {
    uint32_t x = 99;
    auto noise = [&x](Bytes& to, size_t n, uint8_t mask) {
        for (size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            to.push_back(uint8_t((x >> 24) & mask));
        }
    };
    Bytes image(9990, 0);
    noise(image, 20, 0xFF);
    noise(image, 9980, 3);
    noise(image, 20, 0xFF);
    noise(image, 40000, 1);
    noise(image, 19990, 0xFF);
    StripSpec s = stripLayout(COMPRESSION_LZW, 1000, 80);
    const Bytes want = modelEncode("lzw_model.py", image);
    for (int64_t bufferSize : {4096, -1}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(libraryEncode(s, image, bufferSize) == want);
    }

    // Random bytes fill the table and restart it ten times; then 10000
    // zeros and 10000 random bytes of 0 and 1 give two check points after
    // the last Clear whose ratio falls when counted from that Clear (a
    // restart) but rises when counted from the strip start.
    x = 99;
    Bytes restarted;
    noise(restarted, 40000, 0xFF);
    restarted.resize(50000, 0);
    noise(restarted, 10000, 1);
    noise(restarted, 20000, 7);
    EXPECT_TRUE(libraryEncode(s, restarted) == modelEncode("lzw_model.py", restarted));

    // Zeros, 80 random bytes, zeros: the second check point gives a ratio
    // equal to the first (2005), so the table restarts; one bit more in the
    // count from the strip start would make it 2003, then 2004, and keep it.
    x = 99;
    Bytes tie(10042, 0);
    noise(tie, 80, 0xFF);
    tie.resize(30000, 0);
    EXPECT_TRUE(libraryEncode(stripLayout(COMPRESSION_LZW, 1000, 30), tie) == modelEncode("lzw_model.py", tie));

    // Two strips of 40 rows through scanline writes.
    MemFile f;
    TIFFHandle* h = openGreyWrite(f, 1000, 80, COMPRESSION_LZW, 40);
    ASSERT_NE(h, nullptr);
    for (uint32_t row = 0; row < 80; ++row) {
        Bytes line(image.begin() + row * 1000, image.begin() + (row + 1) * 1000);
        ASSERT_EQ(TIFFWriteScanline(h, line.data(), row, 0), 1) << row;
    }
    ASSERT_EQ(TIFFFlushPending(h), 1);
    for (uint32_t strip = 0; strip < 2; ++strip) {
        SCOPED_TRACE(strip);
        const uint64_t at = h->dir.stripOffset[strip], n = h->dir.stripByteCount[strip];
        const Bytes part(image.begin() + strip * 40000, image.begin() + (strip + 1) * 40000);
        EXPECT_TRUE(Bytes(f.data.begin() + long(at), f.data.begin() + long(at + n)) == modelEncode("lzw_model.py", part));
    }
    TIFFReleaseHandle(h);
}

TEST(TiffDeflate, StripsAndShortStreams) {
    StripSpec s = stripLayout(COMPRESSION_DEFLATE, 64, 32, 16);
    Bytes image = pattern(64 * 32, 5);
    std::vector<Bytes> encodings;
    for (uint16_t scheme : {COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE}) {
        s.compression = scheme;
        MemFile f;
        f.data = codedFile(s, {zlibEncode(Bytes(image.begin(), image.begin() + 1024)),
                               zlibEncode(Bytes(image.begin() + 1024, image.end()))});
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(readAllStrips(h), image);
        int q = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_ZipQuality, &q), 1);
        EXPECT_EQ(q, -1);
        TIFFCloseFile(h);
        encodings.push_back(libraryEncode(s, image));
    }
    EXPECT_EQ(encodings[0], encodings[1]); // both schemes write the same stream
    EXPECT_EQ(encodings[0], zlibEncode(image));
    // A complete stream shorter than the strip.
    MemFile f;
    f.data = codedFile(s, {zlibEncode(Bytes(1000, 1)), zlibEncode(Bytes(1024, 1))});
    MessageLog log;
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    Bytes out(1024);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1);
    EXPECT_TRUE(log.hasError("Deflate strip 0 holds too little: its data end in row 15, 24 bytes before the strip does"))
        << log.all();
    TIFFCloseFile(h);
}

// A Deflate strip whose stream breaks off or holds bytes zlib refuses fails
// with zlib's word for it; in a stream that zlib can pick up again after a
// bad block (a full flush point follows) the bad block is reported and the
// rest decoded, which then falls short of the strip. A strip deflated
// through a raw buffer of any size is zlib's stream.
TEST(TiffDeflate, BrokenStreamsAndSmallRawBuffers) {
    // Large enough for zlib to give out blocks before the end of the input.
    const Bytes large = pattern(256 * 512, 6);
    StripSpec s = stripLayout(COMPRESSION_DEFLATE, 256, 512);
    for (int64_t bufferSize : {64, 1000, -1}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(libraryEncode(s, large, bufferSize) == zlibEncode(large));
    }

    const Bytes image = pattern(64 * 32, 6);
    const Bytes whole = zlibEncode(image);
    s = stripLayout(COMPRESSION_DEFLATE, 64, 32);

    // Two halves with a full flush between them: the second half can be
    // found again after damage to the first.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    Bytes flushed(compressBound(uLong(image.size())) + 64);
    z.next_out = flushed.data();
    z.avail_out = uInt(flushed.size());
    z.next_in = const_cast<uint8_t*>(image.data());
    z.avail_in = uInt(image.size() / 2);
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    z.avail_in = uInt(image.size() - image.size() / 2);
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    flushed.resize(z.total_out);
    deflateEnd(&z);

    Bytes badHeader = whole;
    badHeader[0] = 0x79; // not a zlib header: no flush point to find
    // The strip's 2048 bytes stored as they are, cut after 1000 of them:
    // the data end in row 15 (of 64 bytes), 1048 bytes before the strip.
    Bytes cut = storedDeflate(image);
    cut.resize(kStoredHead + 1000);
    Bytes badBlock = flushed;
    badBlock[2] = 0xFF; // the first block's header: a reserved block type
    struct Case {
        const char* name;
        Bytes stored;
        std::vector<std::string> errors;
    } cases[] = {
        {"bad header", badHeader, {"ZIPDecode: mem.tif: Deflate strip 0 is damaged in row 0: incorrect header check"}},
        {"cut short",
         cut,
         {"ZIPDecode: mem.tif: Deflate strip 0 is cut short: its data end in row 15, 1048 bytes before the strip does"}},
        // The second half, found again, fills the strip's first 16 rows.
        {"bad block",
         badBlock,
         {"ZIPDecode: mem.tif: Deflate strip 0 is damaged in row 0: invalid block type",
          "ZIPDecode: mem.tif: Deflate strip 0 holds too little: its data end in row 16, 1024 bytes before the strip "
          "does"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile f;
        f.data = codedFile(s, {c.stored});
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(image.size());
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1);
        EXPECT_EQ(log.errors, c.errors);
        TIFFCloseFile(h);
    }
}

// A Deflate strip or tile whose stored data stop before their stream ends
// fails, its message naming the file, the piece (counted within its plane
// where the samples lie in separate planes, a tile by its column and row)
// and the picture row the data end in, with the bytes they fall short by:
// a later strip, a strip of the second plane, and a tile of the second row
// of tiles, each stored as it is and cut after some of its bytes.
TEST(TiffDeflate, ACutStripOrTileIsNamedWithTheRowItsDataEndIn) {
    const uint32_t width = 64, length = 32;
    const struct Layout {
        const char* name;
        uint16_t samples;  // in separate planes when more than one
        uint32_t tileWidth, tileLength;  // 0: strips of 16 rows
        uint32_t piece;  // as the TIFF numbers them
        size_t kept;     // bytes of the piece left
        const char* said;
    } layouts[] = {
        {"strips", 1, 0, 0, 1, 300,
         "ZIPDecode: mem.tif: Deflate strip 1 is cut short: its data end in row 20, 724 bytes before the strip does"},
        {"strips of separate planes", 3, 0, 0, 3, 300,
         "ZIPDecode: mem.tif: Deflate strip 1 of plane 1 is cut short: its data end in row 20, 724 bytes before the "
         "strip does"},
        {"tiles", 1, 32, 16, 3, 100,
         "ZIPDecode: mem.tif: Deflate tile x:1 y:1 is cut short: its data end in row 19, 412 bytes before the tile "
         "does"},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const bool tiled = l.tileWidth != 0;
        const uint32_t pieceBytes = tiled ? l.tileWidth * l.tileLength : width * 16;
        const uint32_t pieces = l.samples * (tiled ? (width / l.tileWidth) * (length / l.tileLength) : length / 16);
        TiffBuilder b;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t i = 0; i < pieces; ++i) {
            Bytes stored = storedDeflate(pattern(pieceBytes, int(i)));
            if (i == l.piece) stored.resize(kStoredHead + l.kept);
            offsets.push_back(uint32_t(b.addData(stored)));
            counts.push_back(uint32_t(stored.size()));
        }
        std::vector<Entry> e = {longs(256, {width}), longs(257, {length}),
                                shorts(258, std::vector<uint16_t>(l.samples, 8)), shorts(259, {COMPRESSION_DEFLATE}),
                                shorts(262, {uint16_t(l.samples == 3 ? 2 : 1)}), shorts(277, {l.samples}),
                                shorts(284, {uint16_t(l.samples > 1 ? 2 : 1)})};
        if (tiled) {
            e.insert(e.end(), {longs(322, {l.tileWidth}), longs(323, {l.tileLength}), longs(324, offsets),
                               longs(325, counts)});
        } else {
            e.insert(e.end(), {longs(273, offsets), longs(278, {16}), longs(279, counts)});
        }
        b.addIfd(e);
        MemFile f;
        f.data = b.bytes();
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes out(pieceBytes);
        for (uint32_t i = 0; i < pieces; ++i) {
            const int64_t n = tiled ? TIFFReadEncodedTile(h, i, out.data(), -1)
                                    : TIFFReadDecodedStrip(h, i, out.data(), -1);
            EXPECT_EQ(n, i == l.piece ? -1 : int64_t(pieceBytes)) << i;
        }
        EXPECT_EQ(log.errors, std::vector<std::string>{l.said});
        TIFFCloseFile(h);
    }
}

// The Deflate level (pseudo-tag 65557): set before writing, the strip is
// zlib's stream at that level; set while a strip is being written, the rest
// of the strip is deflated at the new level, as zlib does when its
// parameters change between two pieces of input.
TEST(TiffDeflate, QualityChoosesTheLevel) {
    const uint32_t width = 256, rows = 64;
    Bytes image(size_t(width) * rows);
    uint32_t x = 5;
    for (auto& v : image) {
        x = x * 1103515245u + 12345u;
        v = uint8_t((x >> 16) % 11 * 23); // compressible, but differently at each level
    }
    auto zlibAt = [](const Bytes& in, int level) {
        uLongf n = compressBound(uLong(in.size()));
        Bytes out(n);
        EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), level), Z_OK);
        out.resize(n);
        return out;
    };
    // Row by row at the default level, the second half at level 1.
    auto zlibSwitched = [&](const Bytes& in) {
        z_stream z{};
        EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
        Bytes out(compressBound(uLong(in.size())) + 64);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        for (uint32_t r = 0; r < rows; ++r) {
            if (r == rows / 2) {
                EXPECT_EQ(deflateParams(&z, 1, Z_DEFAULT_STRATEGY), Z_OK);
            }
            z.next_in = const_cast<uint8_t*>(in.data()) + size_t(r) * width;
            z.avail_in = width;
            EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
        }
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    auto write = [&](int before, int during) {
        MemFile f;
        TIFFHandle* h = openGreyWrite(f, width, rows, COMPRESSION_DEFLATE, rows);
        EXPECT_NE(h, nullptr);
        if (!h) return Bytes{};
        if (before) {
            EXPECT_EQ(TIFFSetField(h, TAG_ZipQuality, before), 1);
        }
        for (uint32_t r = 0; r < rows; ++r) {
            if (during && r == rows / 2) {
                EXPECT_EQ(TIFFSetField(h, TAG_ZipQuality, during), 1);
            }
            Bytes line(image.begin() + long(r * width), image.begin() + long((r + 1) * width));
            EXPECT_EQ(TIFFWriteScanline(h, line.data(), r, 0), 1);
        }
        EXPECT_EQ(TIFFFlushPending(h), 1);
        const uint64_t at = h->dir.stripOffset[0], n = h->dir.stripByteCount[0];
        TIFFReleaseHandle(h);
        return Bytes(f.data.begin() + long(at), f.data.begin() + long(at + n));
    };
    const Bytes level1 = zlibAt(image, 1), level9 = zlibAt(image, 9), switched = zlibSwitched(image);
    ASSERT_FALSE(level1 == level9);
    ASSERT_FALSE(switched == zlibAt(image, 6));
    EXPECT_TRUE(write(1, 0) == level1);
    EXPECT_TRUE(write(9, 0) == level9);
    EXPECT_TRUE(write(0, 1) == switched);
}

// The bound on what one strip decodes to is its stored size times the most
// one stored byte can stand for: 1 uncompressed; 64 for PackBits (a two-byte
// run gives 128 bytes); ceil(4096 * 8 / 9) = 3641 for LZW (a code of at
// least 9 bits stands for a string shorter than the 4096-entry table); 1032
// for Deflate (a 258-byte match costs at least two bits); 2048 for JPEG (an
// 8 x 8 block of four samples costs at least one bit). The LZW and Deflate
// bounds may be looser, but by less than twice. A codec with no such bound
// refuses. The densest PackBits strip decodes to exactly its bound.
// Writing with a compression the library cannot encode fails with -1 and
// one message that says why: a codec without support at set-up, a codec
// that only decodes and a compression without an entry when their encoder
// is asked for a scanline, a strip or a tile.
TEST(TiffCodecs, EncodersTheLibraryLacksRefuse) {
    struct Case {
        uint16_t compression;
        int unit; // 0 scanline, 1 strip, 2 tile
        const char* message;
    } cases[] = {
        {COMPRESSION_CCITTFAX3, 1, "mem.tif: CCITT Group 3 compression support is not configured"},
        {COMPRESSION_NEXT, 0, "mem.tif: NeXT scanline encoding is not implemented"},
        {COMPRESSION_NEXT, 1, "mem.tif: NeXT strip encoding is not implemented"},
        {COMPRESSION_NEXT, 2, "mem.tif: NeXT tile encoding is not implemented"},
        {99, 0, "mem.tif: Compression scheme 99 scanline encoding is not implemented"},
        {99, 1, "mem.tif: Compression scheme 99 strip encoding is not implemented"},
        {99, 2, "mem.tif: Compression scheme 99 tile encoding is not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MessageLog log;
        MemFile f;
        TIFFHandle* h = openGreyWrite(f, 16, 16, c.compression, 16, c.unit == 2 ? 16 : 0);
        ASSERT_NE(h, nullptr);
        Bytes data(256, 7);
        const int64_t r = c.unit == 0   ? TIFFWriteScanline(h, data.data(), 0, 0)
                          : c.unit == 1 ? TIFFWriteEncodedStrip(h, 0, data.data(), 256)
                                        : TIFFWriteEncodedTile(h, 0, data.data(), 256);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
        TIFFReleaseHandle(h);
    }
}

// The codec list: the registered codecs, latest first, then every built-in
// codec the library can code, in the order of its table, then an all-zero
// entry. Removing a codec that is not registered says so.
TEST(TiffCodecs, ListHoldsRegisteredThenAvailableBuiltIns) {
    TIFFCodecEntry* first = TIFFRegisterCODEC(40000, "First", initDumpMode);
    TIFFCodecEntry* second = TIFFRegisterCODEC(40001, "Second", initPackBits);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    TIFFCodecEntry* list = TIFFListCodecs();
    ASSERT_NE(list, nullptr);
    std::vector<std::pair<std::string, uint16_t>> got;
    size_t n = 0;
    for (; list[n].name; ++n) {
        got.emplace_back(list[n].name, list[n].scheme);
        EXPECT_NE(list[n].init, nullptr) << list[n].name;
    }
    EXPECT_EQ(list[n].scheme, 0);
    EXPECT_EQ(list[n].init, nullptr);
    memFree(list);
    const std::vector<std::pair<std::string, uint16_t>> want = {
        {"Second", 40001},
        {"First", 40000},
        {"None", COMPRESSION_NONE},
        {"LZW", COMPRESSION_LZW},
        {"PackBits", COMPRESSION_PACKBITS},
        {"NeXT", COMPRESSION_NEXT},
        {"JPEG", COMPRESSION_JPEG},
        {"Deflate", COMPRESSION_DEFLATE},
        {"AdobeDeflate", COMPRESSION_ADOBE_DEFLATE},
        {"SGILog", COMPRESSION_SGILOG},
    };
    EXPECT_EQ(got, want);
    TIFFUnRegisterCODEC(first);
    TIFFUnRegisterCODEC(second);
    MessageLog log;
    TIFFCodecEntry stranger{"Stranger", 40002, initDumpMode};
    TIFFUnRegisterCODEC(&stranger);
    EXPECT_EQ(log.errors,
              std::vector<std::string>{"TIFFUnRegisterCODEC: Cannot remove compression scheme Stranger; not registered"});
    EXPECT_EQ(TIFFLookupCodec(40000), nullptr);
}

TEST(TiffCodecs, DecodedSizeBoundIsTheStoredSizeTimesTheLargestExpansion) {
    Bytes densest;
    for (int run = 0; run < 8; ++run) densest.insert(densest.end(), {0x81, uint8_t(run)}); // 128 x run
    struct Case {
        uint16_t compression;
        Bytes stored;
        int64_t expansion; // the least a sound bound allows per stored byte
        bool exact;
    } cases[] = {
        {COMPRESSION_NONE, Bytes(1024, 7), 1, true},
        {COMPRESSION_PACKBITS, densest, 64, true},
        {COMPRESSION_LZW, lzwEncode(Bytes(1024, 3), false), 3641, false},
        {COMPRESSION_DEFLATE, zlibEncode(Bytes(1024, 3)), 1032, false},
        {COMPRESSION_ADOBE_DEFLATE, zlibEncode(Bytes(1024, 3)), 1032, false},
        {COMPRESSION_JPEG, Bytes(10, 0), 2048, true},
        {COMPRESSION_CCITTFAX3, Bytes(10, 0), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        MemFile f;
        f.data = codedFile(stripLayout(c.compression, 32, 32), {c.stored});
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        const int64_t bound = TIFFDecodedSizeBound(h, 0);
        if (c.expansion < 0) {
            EXPECT_EQ(bound, -1);
            EXPECT_TRUE(log.hasError("compression 3: no bound on what its data decodes to")) << log.all();
        } else {
            const int64_t least = int64_t(c.stored.size()) * c.expansion;
            EXPECT_GE(bound, least);
            EXPECT_LE(bound, c.exact ? least : 2 * least);
        }
        EXPECT_EQ(TIFFDecodedSizeBound(h, 1), -1); // no such strip
        TIFFCloseFile(h);
    }
    // The densest PackBits strip: 16 stored bytes give all 1024 of the bound.
    MemFile f;
    f.data = codedFile(stripLayout(COMPRESSION_PACKBITS, 32, 32), {densest});
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(int64_t(readAllStrips(h).size()), TIFFDecodedSizeBound(h, 0));
    TIFFCloseFile(h);
}

// What the handle's print hook writes (the library itself never calls it).
std::string printedDirectory(TIFFHandle* h) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (h->printDirectoryHook) h->printDirectoryHook(h, f, 0);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(TiffPredictor, PrintHookNamesThePredictor) {
    const struct {
        int predictor;
        const char* line;
    } cases[] = {{0, ""},
                 {1, "  Predictor: none 1 (0x1)\n"},
                 {2, "  Predictor: horizontal differencing 2 (0x2)\n"},
                 {3, "  Predictor: floating point predictor 3 (0x3)\n"}};
    for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(compression) + " predictor " + std::to_string(c.predictor));
            MemFile f;
            TIFFHandle* h = openMem(f, "w");
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(compression)), 1);
            if (c.predictor != 0) {
                ASSERT_EQ(TIFFSetField(h, TAG_Predictor, c.predictor), 1);
            }
            EXPECT_EQ(printedDirectory(h), c.line);
            TIFFCloseFile(h);
        }
    }
}

TEST(TiffPredictor, HorizontalDifferencingRoundTrips) {
    for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        for (uint16_t bps : {8, 16}) {
            for (bool bigEndian : {false, true}) {
                SCOPED_TRACE(std::to_string(compression) + " " + std::to_string(bps) + (bigEndian ? " MM" : " II"));
                StripSpec s = stripLayout(compression, 33, 7);
                s.bps = bps;
                s.spp = 3;
                s.predictor = 2;
                s.bigEndian = bigEndian;
                size_t n = size_t(33) * 7 * 3 * (bps / 8);
                Bytes image = pattern(n, bps);
                // Host-order samples differenced by the library's encoder.
                Bytes stored = image;
                Bytes coded = libraryEncode(s, stored);
                if (bigEndian && bps == 16) {
                    // The encoder writes host order; a big-endian file stores
                    // the differenced samples byte-swapped.
                    Bytes diffed = image;
                    for (size_t r = 0; r < 7; ++r) {
                        auto* v = reinterpret_cast<uint16_t*>(diffed.data() + r * 33 * 6);
                        for (int i = 33 * 3 - 1; i >= 3; --i) v[i] = uint16_t(v[i] - v[i - 3]);
                    }
                    for (size_t i = 0; i < diffed.size(); i += 2) std::swap(diffed[i], diffed[i + 1]);
                    coded = compression == COMPRESSION_DEFLATE ? zlibEncode(diffed) : lzwEncode(diffed, false);
                }
                MemFile f;
                f.data = codedFile(s, {coded});
                TIFFHandle* h = openMem(f, "rm");
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(readAllStrips(h), image);
                TIFFCloseFile(h);
                // Row by row, through the predictor's row wrapper.
                h = openMem(f, "rm");
                ASSERT_NE(h, nullptr);
                const size_t rowBytes = n / 7;
                Bytes row(rowBytes);
                for (uint32_t r = 0; r < 7; ++r) {
                    ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1) << r;
                    EXPECT_TRUE(row == Bytes(image.begin() + long(r * rowBytes), image.begin() + long((r + 1) * rowBytes)))
                        << "row " << r;
                }
                TIFFCloseFile(h);
            }
        }
    }
}

// A request for part of a predicted strip gets its whole rows and the head
// of the next row undone, and nothing past the caller's count is touched.
TEST(TiffPredictor, PartOfAStripStopsAtTheCallersCount) {
    for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        for (uint16_t bps : {8, 16}) {
            SCOPED_TRACE(std::to_string(compression) + " " + std::to_string(bps));
            StripSpec s = stripLayout(compression, 10, 4);
            s.bps = bps;
            s.spp = 3;
            s.predictor = 2;
            const int64_t rowBytes = 10 * 3 * bps / 8;
            const Bytes image = pattern(size_t(rowBytes) * 4, 21);
            MemFile f;
            f.data = codedFile(s, {libraryEncode(s, image)});
            TIFFHandle* h = openMem(f, "rm");
            ASSERT_NE(h, nullptr);
            for (int64_t size : {int64_t(12), rowBytes + 6, 2 * rowBytes + 18}) {
                Bytes out(size_t(size) + 16, 0xEE);
                EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), size), size);
                EXPECT_TRUE(Bytes(out.begin(), out.begin() + size) == Bytes(image.begin(), image.begin() + size))
                    << size;
                EXPECT_TRUE(Bytes(out.begin() + size, out.end()) == Bytes(16, 0xEE)) << size;
            }
            TIFFCloseFile(h);
        }
    }
}

TEST(TiffPredictor, FloatingPointAndRefusals) {
    // One sample 1.0: the planes hold 3F 80 00 00 before differencing.
    StripSpec s = stripLayout(COMPRESSION_DEFLATE, 1, 1);
    s.bps = 32;
    s.predictor = 3;
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    float one = 1.0f;
    Bytes input(4);
    std::memcpy(input.data(), &one, 4);
    Bytes coded = libraryEncode(s, input);
    uint8_t planes[4];
    uLongf n = 4;
    ASSERT_EQ(uncompress(planes, &n, coded.data(), uLong(coded.size())), Z_OK);
    EXPECT_EQ(Bytes(planes, planes + 4), (Bytes{0x3F, uint8_t(0x80 - 0x3F), uint8_t(0x00 - 0x80), 0x00}));
    // A row of floats round-trips.
    s.width = 37;
    s.length = s.rps = 5;
    std::vector<float> values(37 * 5);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i) * 0.37f - 11.0f;
    Bytes image(values.size() * 4);
    std::memcpy(image.data(), values.data(), image.size());
    Bytes stored = libraryEncode(s, image);
    MemFile f;
    f.data = codedFile(s, {stored});
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAllStrips(h), image);
    TIFFCloseFile(h);

    struct Case {
        uint16_t bps, predictor, format;
        const char* message;
    } cases[] = {
        {32, 2, 1, "Horizontal differencing \"Predictor\" not supported with 32-bit samples"},
        {4, 2, 1, "Horizontal differencing \"Predictor\" not supported with 4-bit samples"},
        {8, 3, 1, "Floating point \"Predictor\" not supported with 1 data format"},
        {8, 4, 1, "\"Predictor\" value 4 not supported"},
    };
    for (auto& c : cases) {
        StripSpec e = stripLayout(COMPRESSION_DEFLATE, 8, 1);
        e.bps = c.bps;
        e.predictor = c.predictor;
        e.sampleFormat = c.format;
        MemFile g;
        g.data = codedFile(e, {zlibEncode(Bytes(32, 0))});
        MessageLog log;
        TIFFHandle* hh = openMem(g, "rm");
        ASSERT_NE(hh, nullptr);
        Bytes out(32);
        EXPECT_EQ(TIFFReadDecodedStrip(hh, 0, out.data(), -1), -1);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
        TIFFCloseFile(hh);
    }
}

TEST(TiffPredictor, ShortRowsAreUnchanged) {
    StripSpec s = stripLayout(COMPRESSION_DEFLATE, 1, 3);
    s.spp = 3;
    s.predictor = 2;
    Bytes image = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    MemFile f;
    f.data = codedFile(s, {zlibEncode(image)});
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAllStrips(h), image);
    TIFFCloseFile(h);
    // Encoding leaves them unchanged too, row by row: the stream holds the
    // bytes as given. So does an image of no width, whose rows hold nothing
    // to difference, and its encoding ends.
    for (uint32_t width : {1u, 0u}) {
        SCOPED_TRACE(width);
        s.width = width;
        int result = 0;
        Bytes coded = libraryEncode(s, image, -1, &result);
        EXPECT_EQ(result, 1);
        Bytes plain(image.size() + 1);
        uLongf n = uLongf(plain.size());
        ASSERT_EQ(uncompress(plain.data(), &n, coded.data(), uLong(coded.size())), Z_OK);
        plain.resize(n);
        EXPECT_EQ(plain, image);
    }
}

namespace {
int64_t failingWrite(void*, void*, int64_t) { return 0; }
} // namespace

TEST(TiffEncoders, AFailedFlushFailsTheEncoding) {
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        SCOPED_TRACE(compression);
        MemFile f;
        TIFFHandle* h = openMem(f, "w");
        ASSERT_NE(h, nullptr);
        TIFFSetField(h, TAG_ImageWidth, uint32_t(256));
        TIFFSetField(h, TAG_ImageLength, uint32_t(512));
        TIFFSetField(h, TAG_BitsPerSample, 8);
        TIFFSetField(h, TAG_RowsPerStrip, uint32_t(512));
        TIFFSetField(h, TAG_Compression, int(compression));
        ASSERT_EQ(allocateStripArrays(h), 1);
        h->flags |= FLAG_BEENWRITING;
        h->scanlineByteSize = TIFFScanlineSize(h);
        ASSERT_EQ(TIFFWriteBufferSetup(h, nullptr, 256), 1);
        h->curStrip = 0;
        ASSERT_EQ(h->setupEncode(h), 1);
        ASSERT_EQ(h->preEncode(h, 0), 1);
        h->writeProc = failingWrite;
        MessageLog log;
        Bytes data(256 * 512); // enough for zlib to emit blocks before the end
        uint32_t x = 1;
        for (auto& v : data) v = uint8_t((x = x * 1103515245u + 12345u) >> 16);
        EXPECT_EQ(h->encodeStrip(h, data.data(), int64_t(data.size()), 0), -1);
        EXPECT_TRUE(log.hasError("Write error at scanline")) << log.all();
        h->openMode = OPEN_RDONLY; // nothing more to flush at close
        TIFFCloseFile(h);
    }
}
