// The read path: rows, strips, tiles, raw reads and their failures.
#include "tests/tiff/tiff_fixture.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tifftest;
using namespace vqtiff;

namespace {

// A grey image of `length` rows of `width` bytes in strips of `rps` rows.
Bytes stripFile(uint32_t width, uint32_t length, uint32_t rps, const Bytes& pixels, std::vector<Entry> extra = {},
                bool zeroFirstCount = false) {
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t row = 0; row < length; row += rps) {
        uint32_t n = std::min(rps, length - row) * width;
        offsets.push_back(uint32_t(b.addData(Bytes(pixels.begin() + row * width, pixels.begin() + row * width + n))));
        counts.push_back(n);
    }
    if (zeroFirstCount) counts[0] = 0;
    std::vector<Entry> e = {longs(256, {width}), longs(257, {length}), shorts(258, {8}), shorts(259, {1}),
                            shorts(262, {1}), longs(273, offsets), longs(278, {rps}), longs(279, counts)};
    for (auto& x : extra) e.push_back(x);
    b.addIfd(e);
    return b.bytes();
}

// The bytes of tile t of the files below: no two tiles alike, nor two
// neighbouring bytes.
Bytes tileBytes(uint32_t t, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(t * 31 + i * 7 + i / 256);
    return b;
}

// A tiled grey image whose tile t holds tileBytes(t).
Bytes tileFile(uint32_t width, uint32_t length, uint32_t tw, uint32_t tl, uint32_t shortLast = 0) {
    TiffBuilder b;
    uint32_t across = (width + tw - 1) / tw, down = (length + tl - 1) / tl;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t t = 0; t < across * down; ++t) {
        offsets.push_back(uint32_t(b.addData(tileBytes(t, tw * tl))));
        counts.push_back(tw * tl);
    }
    counts.back() += shortLast; // claims bytes past the end of the file
    b.addIfd({longs(256, {width}), longs(257, {length}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(322, {tw}), longs(323, {tl}), longs(324, offsets), longs(325, counts)});
    return b.bytes();
}

// The byte with its bits in the opposite order.
uint8_t reversedBits(uint8_t b) {
    uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (b & (1 << bit)) r |= uint8_t(0x80 >> bit);
    return r;
}

} // namespace

TEST(TiffRead, RowsInOrderLoadTheStripOnceAndGoingBackRestarts) {
    Bytes pixels = pattern(40 * 20);
    MemFile f;
    f.data = stripFile(40, 20, 10, pixels);
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    // A stripped image gets tile geometry without becoming tiled.
    EXPECT_EQ(TIFFHasTiles(h), 0);
    EXPECT_FALSE(fieldSet(h, FIELD_TILEDIMENSIONS));
    EXPECT_EQ(h->dir.tileWidth, 40u);
    EXPECT_EQ(h->dir.tileLength, 10u);
    Bytes row(40);
    int readsBefore = f.reads;
    for (uint32_t r = 0; r < 10; ++r) {
        ASSERT_EQ(TIFFReadRow(h, row.data(), r, 0), 1);
        EXPECT_EQ(row, Bytes(pixels.begin() + r * 40, pixels.begin() + r * 40 + 40));
    }
    EXPECT_EQ(f.reads - readsBefore, 1);
    ASSERT_EQ(TIFFReadRow(h, row.data(), 5, 0), 1);
    EXPECT_EQ(row, Bytes(pixels.begin() + 200, pixels.begin() + 240));
    // The same row again, one row back from the next: restarted as well.
    ASSERT_EQ(TIFFReadRow(h, row.data(), 5, 0), 1);
    EXPECT_EQ(row, Bytes(pixels.begin() + 200, pixels.begin() + 240));
    EXPECT_EQ(f.reads - readsBefore, 1); // restarted in the loaded strip
    ASSERT_EQ(TIFFReadRow(h, row.data(), 19, 0), 1);
    EXPECT_EQ(row, Bytes(pixels.end() - 40, pixels.end()));
    MessageLog log;
    EXPECT_EQ(TIFFReadRow(h, row.data(), 20, 0), -1);
    EXPECT_TRUE(log.hasError("20: Row out of range, max 20"));
    EXPECT_EQ(TIFFReadEncodedTile(h, 0, row.data(), -1), -1);
    EXPECT_TRUE(log.hasError("Can not read tiles from a stripped image"));
    TIFFCloseFile(h);
}

TEST(TiffRead, LastStripDecodesOnlyItsRows) {
    Bytes pixels = pattern(10 * 100);
    MemFile f;
    f.data = stripFile(10, 100, 16, pixels);
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    Bytes out(160, 0xEE);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 6, out.data(), -1), 40);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), Bytes(pixels.begin() + 960, pixels.end()));
    EXPECT_EQ(out[40], 0xEE);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), 25), 25);
    MessageLog log;
    EXPECT_EQ(TIFFReadDecodedStrip(h, 7, out.data(), -1), -1);
    EXPECT_TRUE(log.hasError("7: Strip out of range, max 7"));
    // 100 rows of 16 are strips 0 to 6: there is no strip 7 to load.
    EXPECT_EQ(TIFFFillStrip(h, 7), 0);
    TIFFCloseFile(h);
    // A last strip stored with all of a strip's rows still ends the image at
    // its length: the rows past it are out of range, not read.
    TiffBuilder b;
    uint64_t a0 = b.addData(Bytes(pixels.begin(), pixels.begin() + 40));
    uint64_t a1 = b.addData(Bytes(pixels.begin() + 40, pixels.begin() + 80));
    b.addIfd({longs(256, {10}), longs(257, {6}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(a0), uint32_t(a1)}), longs(278, {4}), longs(279, {40, 40})});
    MemFile g;
    g.data = b.bytes();
    h = openMem(g, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFReadRow(h, out.data(), 5, 0), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(pixels.begin() + 50, pixels.begin() + 60));
    EXPECT_EQ(TIFFReadRow(h, out.data(), 6, 0), -1);
    EXPECT_TRUE(log.hasError("6: Row out of range, max 6")) << log.all();
    EXPECT_EQ(TIFFReadRow(h, out.data(), 7, 0), -1);
    TIFFCloseFile(h);
}

TEST(TiffRead, ZeroByteCountsAndShortData) {
    Bytes pixels = pattern(8 * 8);
    MemFile f;
    f.data = stripFile(8, 8, 4, pixels, {}, true);
    TIFFHandle* h = openMem(f, "rmc");
    ASSERT_NE(h, nullptr);
    MessageLog log;
    Bytes out(64);
    EXPECT_EQ(TIFFReadRawStrip(h, 0, out.data(), -1), -1);
    EXPECT_TRUE(log.hasError("0: Invalid strip byte count, strip 0"));
    EXPECT_EQ(TIFFStoredStripSize(h, 0), -1);
    EXPECT_EQ(TIFFReadRawStrip(h, 1, out.data(), -1), 32);
    TIFFCloseFile(h);
    // A None strip holding less than a scanline.
    TiffBuilder b;
    uint64_t a0 = b.addData(Bytes(8, 1));
    uint64_t a1 = b.addData(Bytes(6, 1));
    b.addIfd({longs(256, {8}), longs(257, {2}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(a0), uint32_t(a1)}), longs(278, {1}), longs(279, {8, 6})});
    MemFile g;
    g.data = b.bytes();
    h = openMem(g, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFReadRow(h, out.data(), 0, 0), 1);
    EXPECT_EQ(TIFFReadRow(h, out.data(), 1, 0), -1);
    EXPECT_TRUE(log.hasError("DumpModeDecode: Not enough data for scanline 1")) << log.all();
    TIFFCloseFile(h);
}

TEST(TiffRead, TilesRawAndDecoded) {
    MemFile f;
    f.data = tileFile(1280, 512, 256, 256);
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFHasTiles(h), 1);
    EXPECT_EQ(TIFFNumberOfTiles(h), 10u);
    EXPECT_EQ(TIFFWholeTileSize(h), 65536u);
    Bytes out(65536);
    EXPECT_EQ(TIFFReadEncodedTile(h, 7, out.data(), -1), 65536);
    EXPECT_EQ(out, tileBytes(7, 65536));
    EXPECT_EQ(TIFFCurrentRow(h), 256u);
    EXPECT_EQ(h->curCol, 512u);
    // A part of a tile, decoded or raw, and the rest of the buffer untouched.
    out.assign(65536, 0xA5);
    EXPECT_EQ(TIFFReadEncodedTile(h, 9, out.data(), 300), 300);
    Bytes part = tileBytes(9, 300);
    part.resize(65536, 0xA5);
    EXPECT_EQ(out, part);
    out.assign(65536, 0xA5);
    EXPECT_EQ(TIFFReadRawTile(h, 3, out.data(), 100), 100);
    part = tileBytes(3, 100);
    part.resize(65536, 0xA5);
    EXPECT_EQ(out, part);
    EXPECT_EQ(TIFFReadRawTile(h, 3, out.data(), -1), 65536);
    EXPECT_EQ(out, tileBytes(3, 65536));
    EXPECT_EQ(TIFFTileOfPixel(h, 700, 300, 0, 0), 7u);
    EXPECT_EQ(TIFFReadTileAt(h, out.data(), 700, 300, 0, 0), 65536);
    EXPECT_EQ(out, tileBytes(7, 65536));
    EXPECT_EQ(TIFFReadTileAt(h, out.data(), 1279, 511, 0, 0), 65536);
    EXPECT_EQ(out, tileBytes(9, 65536));
    MessageLog log;
    EXPECT_EQ(TIFFReadTileAt(h, out.data(), 1280, 0, 0, 0), -1);
    EXPECT_EQ(TIFFReadTileAt(h, out.data(), 0, 512, 0, 0), -1);
    EXPECT_EQ(log.errors, (std::vector<std::string>{"mem.tif: 1280: Col out of range, max 1279",
                                                     "mem.tif: 512: Row out of range, max 511"}));
    TIFFCloseFile(h);
    // The last tile claims bytes beyond the end of the file, read from the
    // mapping and through the client's reads.
    MemFile g;
    g.allowMap = true;
    g.data = tileFile(512, 256, 256, 256, 1000);
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        log.errors.clear();
        h = openMem(g, mapped ? "r" : "rm");
        ASSERT_NE(h, nullptr);
        Bytes wide(70000);
        EXPECT_EQ(TIFFReadRawTile(h, 1, wide.data(), -1), -1);
        EXPECT_TRUE(log.hasError("Read error at row")) << log.all();
        TIFFCloseFile(h);
    }
}

// The handle's fill order comes from the mode letters (B most significant
// bit first, the default; L and H least significant first; the last letter
// wins); a strip whose FillOrder differs from it is bit-reversed before
// decoding and copied out of the mapping, one that agrees is decoded as
// stored, raw reads hand out the stored bits, and the file's bytes are
// never touched.
TEST(TiffRead, FillOrderOfTheFileAgainstTheMode) {
    Bytes pixels(64);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + 11);
    const struct {
        uint16_t fileOrder; // 0: no FillOrder tag
        const char* mode;
        bool reversed;
    } cases[] = {{0, "rm", false},  {0, "r", false},   {0, "rmB", false}, {0, "rmL", true},  {0, "rH", true},
                 {2, "rm", true},   {2, "r", true},    {2, "rmB", true},  {2, "rmL", false}, {2, "rH", false},
                 {1, "rmH", true},  {1, "rB", false},  {1, "rmHB", false}, {1, "rmBL", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("FillOrder ") + std::to_string(c.fileOrder) + ", mode " + c.mode);
        MemFile f;
        f.allowMap = true;
        std::vector<Entry> extra;
        if (c.fileOrder) extra.push_back(shorts(266, {c.fileOrder}));
        f.data = stripFile(16, 4, 4, pixels, extra);
        const Bytes before = f.data;
        TIFFHandle* h = openMem(f, c.mode);
        ASSERT_NE(h, nullptr);
        Bytes out(64);
        ASSERT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), 64);
        for (size_t i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], c.reversed ? reversedBits(pixels[i]) : pixels[i]) << "byte " << i;
        Bytes raw(64);
        EXPECT_EQ(TIFFReadRawStrip(h, 0, raw.data(), -1), 64);
        EXPECT_EQ(raw, pixels); // raw reads hand out the stored bits
        EXPECT_EQ(f.data, before);
        TIFFCloseFile(h);
    }
}

// Samples of a big-endian file come back in host order, swapped in groups
// of the sample's width, except that complex integers (format 5) swap each
// 16-bit half of a 32-bit sample and complex numbers of 64 bits (formats 5
// and 6) each 32-bit half; the raw read hands out the bytes as stored.
TEST(TiffRead, BigEndianSamplesComeBackInHostOrder) {
    const struct {
        uint16_t bits, format;
        size_t group; // bytes swapped together
    } cases[] = {{8, 1, 1},  {16, 1, 2}, {24, 1, 3}, {32, 1, 4}, {32, 5, 2},
                 {64, 3, 8}, {64, 6, 4}, {64, 5, 4}, {128, 6, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, format " + std::to_string(c.format));
        TiffBuilder b(false, true);
        const uint32_t width = 3;
        Bytes stored(width * c.bits / 8 * 2);
        for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i * 29 + c.bits + c.format); // no two alike
        uint64_t at = b.addData(stored);
        b.addIfd({longs(256, {width}), longs(257, {2}), shorts(258, {c.bits}), shorts(259, {1}), shorts(262, {1}),
                  longs(273, {uint32_t(at)}), longs(279, {uint32_t(stored.size())}), shorts(339, {c.format})});
        MemFile f;
        f.data = b.bytes();
        MessageLog log;
        TIFFHandle* h = openMem(f, "rm");
        ASSERT_NE(h, nullptr) << log.all();
        Bytes expected = stored;
        for (size_t i = 0; i + c.group <= expected.size(); i += c.group)
            std::reverse(expected.begin() + long(i), expected.begin() + long(i + c.group));
        Bytes row(stored.size() / 2);
        EXPECT_EQ(TIFFReadRow(h, row.data(), 1, 0), 1) << log.all();
        EXPECT_EQ(row, Bytes(expected.begin() + long(row.size()), expected.end()));
        Bytes out(stored.size());
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), int64_t(out.size())) << log.all();
        EXPECT_EQ(out, expected);
        Bytes raw(stored.size());
        EXPECT_EQ(TIFFReadRawStrip(h, 0, raw.data(), -1), int64_t(raw.size()));
        EXPECT_EQ(raw, stored);
        TIFFCloseFile(h);
    }
}

// Every refusal of the read path gives its result and exactly its messages,
// worked by hand from the file's layout, and leaves the handle able to read
// the first strip or tile whole afterwards.
TEST(TiffRead, RefusalsGiveTheirResultAndExactlyTheirMessages) {
    // Two strips of 4 rows of an 8 x 8 image, or two 16 x 2 tiles of a
    // 32 x 2 image: 32 bytes each, the second claiming `secondCount`.
    struct Layout {
        Bytes file;
        Bytes first;
        uint64_t secondAt;
    };
    auto layout = [](bool tiled, uint32_t secondCount) {
        Layout l;
        TiffBuilder b;
        Bytes second(32);
        l.first.resize(32);
        for (size_t i = 0; i < 32; ++i) {
            l.first[i] = uint8_t(i * 7 + 1);
            second[i] = uint8_t(i * 5 + 2);
        }
        uint32_t a0 = uint32_t(b.addData(l.first));
        l.secondAt = b.addData(second);
        std::vector<Entry> e = {shorts(258, {8}), shorts(259, {1}), shorts(262, {1})};
        std::vector<uint32_t> offsets = {a0, uint32_t(l.secondAt)}, counts = {32, secondCount};
        if (tiled) {
            for (auto x : {longs(256, {32}), longs(257, {2}), longs(322, {16}), longs(323, {2}),
                           longs(324, offsets), longs(325, counts)})
                e.push_back(x);
        } else {
            for (auto x : {longs(256, {8}), longs(257, {8}), longs(273, offsets), longs(278, {4}),
                           longs(279, counts)})
                e.push_back(x);
        }
        b.addIfd(e);
        l.file = b.bytes();
        return l;
    };
    enum Op { RawStrip, DecodedStrip, RawTile, DecodedTile, Row };
    struct Case {
        const char* name;
        bool tiled;
        uint32_t secondCount;
        bool mapped;
        Op op;
        uint32_t index;
        int64_t result;
        std::vector<std::string> errors; // "{avail}" stands for the bytes the file holds from the second on
        int setup = 0;                   // 1: write-only handle; 2: a caller's raw buffer of 16 bytes
    };
    const std::string past = "; got {avail} bytes, expected 1032";
    const Case cases[] = {
        {"raw strip past the end, mapped", false, 1032, true, RawStrip, 1, -1,
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295, strip 1" + past + " (0)"}},
        {"raw strip past the end, read", false, 1032, false, RawStrip, 1, -1,
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295" + past + " (0)"}},
        {"strip past the end, mapped", false, 1032, true, DecodedStrip, 1, -1,
         {"mem.tif: mem.tif: Read error on strip 1" + past}},
        {"strip past the end, read", false, 1032, false, DecodedStrip, 1, -1,
         {"TIFFFillStrip: mem.tif: Read error at scanline 4294967295" + past + " (0)"}},
        {"raw tile past the end, mapped", true, 1032, true, RawTile, 1, -1,
         {"TIFFReadRawTile: mem.tif: Read error at row -1, col -1, tile 1" + past}},
        {"raw tile past the end, read", true, 1032, false, RawTile, 1, -1,
         {"TIFFReadRawTile: mem.tif: Read error at row -1, col -1" + past}},
        {"tile past the end, mapped", true, 1032, true, DecodedTile, 1, -1, {}},
        {"tile past the end, read", true, 1032, false, DecodedTile, 1, -1,
         {"TIFFFillTile: mem.tif: Read error at row -1, col -1" + past}},
        {"strip of 0 bytes", false, 0, false, DecodedStrip, 1, -1, {"mem.tif: 0: Invalid strip byte count, strip 1"}},
        {"raw strip of 0 bytes", false, 0, true, RawStrip, 1, -1, {"mem.tif: 0: Invalid strip byte count, strip 1"}},
        {"row of a strip of 0 bytes", false, 0, true, Row, 5, -1, {"mem.tif: 0: Invalid strip byte count, strip 1"}},
        {"tile of 0 bytes", true, 0, true, DecodedTile, 1, -1, {"mem.tif: 0: Invalid tile byte count, tile 1"}},
        {"raw tile of 0 bytes", true, 0, false, RawTile, 1, 0, {}},
        {"strip out of range", false, 32, false, DecodedStrip, 2, -1, {"mem.tif: 2: Strip out of range, max 2"}},
        {"raw strip out of range", false, 32, false, RawStrip, 2, -1, {"mem.tif: 2: Strip out of range, max 2"}},
        {"tile out of range", true, 32, false, DecodedTile, 2, -1, {"mem.tif: 2: Tile out of range, max 2"}},
        {"raw tile out of range", true, 32, false, RawTile, 2, -1, {"mem.tif: 2: Tile out of range, max 2"}},
        {"row out of range", false, 32, false, Row, 8, -1, {"mem.tif: 8: Row out of range, max 8"}},
        {"row of a tiled image", true, 32, false, Row, 0, -1, {"mem.tif: Can not read scanlines from a tiled image"}},
        {"strip of a tiled image", true, 32, false, DecodedStrip, 0, -1,
         {"mem.tif: Can not read scanlines from a tiled image"}},
        {"raw strip of a tiled image", true, 32, false, RawStrip, 0, -1,
         {"mem.tif: Can not read scanlines from a tiled image"}},
        {"tile of a stripped image", false, 32, false, DecodedTile, 0, -1,
         {"mem.tif: Can not read tiles from a stripped image"}},
        {"raw tile of a stripped image", false, 32, false, RawTile, 0, -1,
         {"mem.tif: Can not read tiles from a stripped image"}},
        {"strip of a write-only handle", false, 32, false, DecodedStrip, 0, -1,
         {"mem.tif: File not open for reading"}, 1},
        {"tile of a write-only handle", true, 32, false, RawTile, 0, -1, {"mem.tif: File not open for reading"}, 1},
        {"strip into a small caller's buffer", false, 32, false, DecodedStrip, 0, -1,
         {"mem.tif: mem.tif: Data buffer too small to hold strip 0"}, 2},
        {"tile into a small caller's buffer", true, 32, false, DecodedTile, 0, -1,
         {"mem.tif: mem.tif: Data buffer too small to hold tile 0"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = layout(c.tiled, c.secondCount);
        MemFile f;
        f.allowMap = c.mapped;
        f.data = l.file;
        TIFFHandle* h = openMem(f, c.mapped ? "r" : "rm");
        ASSERT_NE(h, nullptr);
        uint8_t small[16];
        if (c.setup == 1) TIFFSetOpenMode(h, OPEN_WRONLY);
        if (c.setup == 2) {
            ASSERT_EQ(TIFFReadBufferSetup(h, small, sizeof(small)), 1);
        }
        MessageLog log;
        Bytes out(2048, 0xA5);
        int64_t r = 0;
        switch (c.op) {
        case RawStrip: r = TIFFReadRawStrip(h, c.index, out.data(), -1); break;
        case DecodedStrip: r = TIFFReadDecodedStrip(h, c.index, out.data(), -1); break;
        case RawTile: r = TIFFReadRawTile(h, c.index, out.data(), -1); break;
        case DecodedTile: r = TIFFReadEncodedTile(h, c.index, out.data(), -1); break;
        case Row: r = TIFFReadRow(h, out.data(), c.index, 0); break;
        }
        EXPECT_EQ(r, c.result);
        std::vector<std::string> expected;
        const std::string avail = std::to_string(f.data.size() - l.secondAt);
        for (std::string e : c.errors) {
            size_t at = e.find("{avail}");
            if (at != std::string::npos) e.replace(at, 7, avail);
            expected.push_back(e);
        }
        EXPECT_EQ(log.errors, expected);
        EXPECT_TRUE(log.warnings.empty()) << log.all();
        // Nothing of the refusal is left behind: the first strip or tile
        // reads whole, into the library's own buffer again if need be.
        TIFFSetOpenMode(h, OPEN_RDONLY);
        Bytes raw(64, 0);
        if (c.setup == 2) {
            ASSERT_EQ(TIFFReadBufferSetup(h, raw.data(), int64_t(raw.size())), 1);
        }
        out.assign(32, 0xA5);
        EXPECT_EQ(c.tiled ? TIFFReadEncodedTile(h, 0, out.data(), -1) : TIFFReadDecodedStrip(h, 0, out.data(), -1), 32)
            << log.all();
        EXPECT_EQ(out, l.first);
        if (c.setup == 2) {
            EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 32), l.first); // loaded into the caller's buffer
        }
        TIFFCloseFile(h);
    }
}
