// Writing TIFF files: every open mode and encoder read back by the library
// and by tifffile, a hand-derived golden file, directory entries as tifffile
// sees them, SubIFD patching, the write path's refusals and a full disk.
#include "tests/tiff/tiff_write_support.h"
#include "tests/support/test_env.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace vqtiff;
using namespace tifftest;

namespace {

// An image and how it is laid out in the file.
struct Image {
    uint32_t width, height;
    uint16_t samples, bits;
    bool tiled;
    uint32_t block; // rows per strip, or tile width and length
    Bytes pixels;   // host order, contiguous
    size_t rowBytes() const { return size_t(width) * samples * bits / 8; }
};

Image makeImage(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, bool tiled, uint32_t block, uint32_t seed) {
    Image im{w, h, samples, bits, tiled, block, {}};
    im.pixels = pattern(im.rowBytes() * h, seed);
    return im;
}

void setTags(TIFFHandle* t, const Image& im, uint16_t compression, int predictor) {
    ASSERT_EQ(TIFFSetField(t, TAG_ImageWidth, im.width), 1);
    ASSERT_EQ(TIFFSetField(t, TAG_ImageLength, im.height), 1);
    ASSERT_EQ(TIFFSetField(t, TAG_BitsPerSample, int(im.bits)), 1);
    ASSERT_EQ(TIFFSetField(t, TAG_SamplesPerPixel, int(im.samples)), 1);
    ASSERT_EQ(TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG)), 1);
    ASSERT_EQ(TIFFSetField(t, TAG_PhotometricInterpretation,
                           int(im.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)),
              1);
    ASSERT_EQ(TIFFSetField(t, TAG_Compression, int(compression)), 1);
    if (predictor) {
        ASSERT_EQ(TIFFSetField(t, TAG_Predictor, predictor), 1);
    }
    if (im.tiled) {
        ASSERT_EQ(TIFFSetField(t, TAG_TileWidth, im.block), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_TileLength, im.block), 1);
    } else {
        ASSERT_EQ(TIFFSetField(t, TAG_RowsPerStrip, im.block), 1);
    }
}

// A handle writing `file` (opened in `mode`) with the tags of `im` set.
TIFFHandle* openWriting(MemFile& file, const Image& im, uint16_t compression, int predictor = 0,
                        const char* mode = "w") {
    TIFFHandle* t = openMem(file, mode);
    if (t != nullptr) setTags(t, im, compression, predictor);
    return t;
}

// The block of the image that strip or tile `index` covers, zero-padded to
// whole tiles.
Bytes cutBlock(const Image& im, uint32_t index) {
    const size_t px = size_t(im.samples) * im.bits / 8;
    if (!im.tiled) {
        size_t first = size_t(index) * im.block;
        size_t rows = std::min<size_t>(im.block, im.height - first);
        return Bytes(im.pixels.begin() + first * im.rowBytes(), im.pixels.begin() + (first + rows) * im.rowBytes());
    }
    uint32_t across = (im.width + im.block - 1) / im.block;
    uint32_t x0 = (index % across) * im.block, y0 = (index / across) * im.block;
    Bytes out(size_t(im.block) * im.block * px, 0);
    for (uint32_t y = 0; y < im.block && y0 + y < im.height; ++y)
        for (uint32_t x = 0; x < im.block && x0 + x < im.width; ++x)
            std::memcpy(&out[(size_t(y) * im.block + x) * px], &im.pixels[(size_t(y0 + y) * im.width + x0 + x) * px],
                        px);
    return out;
}

uint32_t blockCount(const Image& im) {
    if (!im.tiled) return (im.height + im.block - 1) / im.block;
    return ((im.width + im.block - 1) / im.block) * ((im.height + im.block - 1) / im.block);
}

// Checks the layout of a written file from its bytes, with the widths of
// the file format's types worked here: the chain of main directories ends,
// every out-of-line value block starts on an even offset, and no directory,
// value block or strip overlaps another, the header or the end of the file.
void expectSoundLayout(const Bytes& f) {
    ASSERT_GE(f.size(), 8u);
    const bool be = f[0] == 'M';
    auto get = [&](uint64_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(f.at(size_t(at) + size_t(be ? n - 1 - i : i))) << (8 * i);
        return v;
    };
    const bool big = get(2, 2) == 43;
    auto width = [](uint64_t type) -> uint64_t {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    };
    struct Span {
        uint64_t start, end;
        std::string what;
    };
    std::vector<Span> spans = {{0, big ? 16u : 8u, "header"}};
    uint64_t dir = big ? get(8, 8) : get(4, 4);
    for (int walked = 0; dir != 0; ++walked) {
        ASSERT_LT(walked, 100) << "the chain does not end";
        ASSERT_EQ(dir % 2, 0u) << "directory at " << dir;
        const uint64_t n = big ? get(dir, 8) : get(dir, 2);
        const uint64_t entrySize = big ? 20 : 12, head = big ? 8 : 2, inline_ = big ? 8 : 4;
        const uint64_t end = dir + head + n * entrySize + inline_;
        ASSERT_LE(end, f.size()) << "directory at " << dir;
        spans.push_back({dir, end, "directory at " + std::to_string(dir)});
        std::map<uint64_t, std::vector<uint64_t>> arrays; // strip offsets and byte counts by tag
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t e = dir + head + i * entrySize;
            const uint64_t tag = get(e, 2), type = get(e + 2, 2), count = big ? get(e + 4, 8) : get(e + 4, 4);
            const uint64_t field = e + (big ? 12 : 8);
            const uint64_t bytes = count * width(type);
            uint64_t at = field;
            if (bytes > inline_) {
                at = big ? get(field, 8) : get(field, 4);
                EXPECT_EQ(at % 2, 0u) << "values of tag " << tag << " at an odd offset";
                spans.push_back({at, at + bytes, "values of tag " + std::to_string(tag)});
            }
            if (tag == 273 || tag == 279 || tag == 324 || tag == 325)
                for (uint64_t k = 0; k < count; ++k) arrays[tag].push_back(get(at + k * width(type), int(width(type))));
        }
        for (auto [offsets, counts] : {std::pair{273, 279}, std::pair{324, 325}})
            for (size_t k = 0; k < arrays[uint64_t(offsets)].size() && k < arrays[uint64_t(counts)].size(); ++k)
                if (arrays[uint64_t(counts)][k] != 0)
                    spans.push_back({arrays[uint64_t(offsets)][k],
                                     arrays[uint64_t(offsets)][k] + arrays[uint64_t(counts)][k],
                                     "block " + std::to_string(k)});
        dir = big ? get(end - 8, 8) : get(end - 4, 4);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_LE(spans[i].end, f.size()) << spans[i].what << " passes the end of the file";
        if (i + 1 < spans.size()) {
            EXPECT_LE(spans[i].end, spans[i + 1].start) << spans[i].what << " overlaps " << spans[i + 1].what;
        }
    }
}

// Writes one directory's data through the strip, tile or scanline calls.
void writeImage(TIFFHandle* t, const Image& im, bool scanlines) {
    if (scanlines) {
        for (uint32_t row = 0; row < im.height; ++row) {
            Bytes line(im.pixels.begin() + row * im.rowBytes(), im.pixels.begin() + (row + 1) * im.rowBytes());
            ASSERT_EQ(TIFFWriteScanline(t, line.data(), row, 0), 1) << "row " << row;
        }
        return;
    }
    for (uint32_t i = 0; i < blockCount(im); ++i) {
        Bytes block = cutBlock(im, i); // the library may change the caller's buffer
        int64_t n = im.tiled ? TIFFWriteEncodedTile(t, i, block.data(), int64_t(block.size()))
                             : TIFFWriteEncodedStrip(t, i, block.data(), int64_t(block.size()));
        ASSERT_EQ(n, int64_t(block.size())) << "block " << i;
    }
}

// Reads directory `dir` back through the library and compares every block.
void expectReadsBack(MemFile& file, uint16_t dir, const Image& im) {
    MemFile copy;
    copy.data = file.data;
    TIFFHandle* t = openMem(copy, "rm");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(TIFFSelectDirectory(t, dir), 1);
    ASSERT_EQ(TIFFHasTiles(t), im.tiled ? 1 : 0);
    for (uint32_t i = 0; i < blockCount(im); ++i) {
        Bytes want = cutBlock(im, i), got(want.size() + 16, 0xAA);
        int64_t n = im.tiled ? TIFFReadEncodedTile(t, i, got.data(), int64_t(want.size()))
                             : TIFFReadDecodedStrip(t, i, got.data(), int64_t(want.size()));
        ASSERT_EQ(n, int64_t(want.size())) << "block " << i;
        if (im.tiled) {
            // Only the pixels inside the image are defined.
            Image decoded = im;
            uint32_t across = (im.width + im.block - 1) / im.block;
            uint32_t x0 = (i % across) * im.block, y0 = (i / across) * im.block;
            const size_t px = size_t(im.samples) * im.bits / 8;
            for (uint32_t y = 0; y < im.block && y0 + y < im.height; ++y)
                for (uint32_t x = 0; x < im.block && x0 + x < im.width; ++x)
                    ASSERT_EQ(0, std::memcmp(&got[(size_t(y) * im.block + x) * px],
                                             &want[(size_t(y) * im.block + x) * px], px))
                        << "tile " << i << " pixel " << x << "," << y;
        } else {
            ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size())) << "strip " << i;
        }
    }
    TIFFCloseFile(t);
}

struct ModeCase {
    const char* mode;
    bool big;
    const char* byteorder;
};
struct CodecCase {
    uint16_t compression;
    int predictor;
    bool tifffileDecodes;
};

// Cases printed by what they hold, so the tests' listed names stay the same
// from one listing to the next (gtest would print the objects' bytes,
// addresses too).
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.mode; }
void PrintTo(const CodecCase& c, std::ostream* os) { *os << "compression " << c.compression << " predictor " << c.predictor; }

class WriteModes : public ::testing::TestWithParam<std::tuple<ModeCase, CodecCase>> {};

TEST_P(WriteModes, ReadBackByLibraryAndTifffile) {
    const ModeCase mode = std::get<0>(GetParam());
    const CodecCase codec = std::get<1>(GetParam());
    MessageLog log;
    // Strips of RGB, tiles of 16-bit grey (byte order matters), and grey
    // scanlines; the predictor, where asked, on all three.
    std::vector<Image> images = {makeImage(37, 45, 3, 8, false, 8, 3), makeImage(40, 35, 1, 16, true, 16, 5),
                                 makeImage(20, 13, 1, 8, false, 5, 7)};
    MemFile file;
    TIFFHandle* t = openMem(file, mode.mode);
    ASSERT_NE(t, nullptr) << log.all();
    for (size_t i = 0; i < images.size(); ++i) {
        setTags(t, images[i], codec.compression, codec.predictor);
        writeImage(t, images[i], i == 2);
        ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
    }
    TIFFCloseFile(t);
    ASSERT_TRUE(log.errors.empty()) << log.all();
    for (size_t i = 0; i < images.size(); ++i) expectReadsBack(file, uint16_t(i), images[i]);
    expectSoundLayout(file.data);

    std::string dir = vqtest::scratchDir("tiff_write_modes");
    TiffDump dump = tifffileDump(saveFile(dir, "m.tif", file.data), codec.tifffileDecodes);
    ASSERT_EQ(dump.status, 0) << dump.text;
    EXPECT_TRUE(dump.has(std::string("form ") + (mode.big ? "bigtiff" : "classic"))) << dump.text;
    EXPECT_TRUE(dump.has(std::string("byteorder ") + mode.byteorder)) << dump.text;
    EXPECT_TRUE(dump.has("page 2 20 13 1")) << dump.text;
    EXPECT_FALSE(dump.has("page 3 20 13 1")) << dump.text;
    // Every entry of every directory, and nothing else: dimensions and the
    // other small values as SHORT, offsets and byte counts (one per block)
    // as LONG8 in BigTIFF and LONG in classic files. Where the blocks lie is
    // checked by reading their pixels back.
    const std::string arrayType = mode.big ? " 16 " : " 4 ";
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& im = images[i];
        const std::string p = "tag " + std::to_string(i) + " ";
        auto shortEntry = [&p](int code, uint32_t value) {
            return p + std::to_string(code) + " 3 1 " + std::to_string(value);
        };
        std::string bits = std::to_string(im.bits);
        if (im.samples > 1) bits = "(" + bits + "," + bits + "," + bits + ")";
        const std::string blocks = std::to_string(blockCount(im));
        std::vector<std::string> want = {
            shortEntry(256, im.width),
            shortEntry(257, im.height),
            p + "258 3 " + std::to_string(im.samples) + " " + bits,
            shortEntry(259, codec.compression),
            shortEntry(262, im.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
            shortEntry(277, im.samples),
            shortEntry(284, PLANAR_CONTIG),
            p + (im.tiled ? "324" : "273") + arrayType + blocks + " *",
            p + (im.tiled ? "325" : "279") + arrayType + blocks + " *",
        };
        if (im.tiled) {
            want.push_back(shortEntry(322, im.block));
            want.push_back(shortEntry(323, im.block));
        } else {
            want.push_back(shortEntry(278, im.block));
        }
        if (codec.predictor) want.push_back(shortEntry(317, uint32_t(codec.predictor)));
        std::vector<std::string> got;
        std::istringstream lines(dump.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(p, 0) != 0) continue;
            for (const char* array : {"273 ", "279 ", "324 ", "325 "})
                if (line.compare(p.size(), 4, array) == 0) line = line.substr(0, line.find_last_of(' ')) + " *";
            got.push_back(line);
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << dump.text;
    }
    if (codec.tifffileDecodes) {
        Bytes want;
        for (const Image& im : images) want.insert(want.end(), im.pixels.begin(), im.pixels.end());
        EXPECT_TRUE(dump.pixels == want) << "tifffile decodes other pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, WriteModes,
    ::testing::Combine(::testing::Values(ModeCase{"w", false, "<"}, ModeCase{"w8", true, "<"},
                                         ModeCase{"wb", false, ">"}, ModeCase{"w8b", true, ">"}),
                       ::testing::Values(CodecCase{COMPRESSION_NONE, 0, true},
                                         CodecCase{COMPRESSION_PACKBITS, 0, true},
                                         CodecCase{COMPRESSION_DEFLATE, 0, true},
                                         CodecCase{COMPRESSION_ADOBE_DEFLATE, 2, true},
                                         CodecCase{COMPRESSION_LZW, 0, false},
                                         CodecCase{COMPRESSION_LZW, 2, false})));

// A 2 x 2 grey image, derived by hand from the file layout: the 16-byte
// header, the strip appended at 16, the directory at 20 with its entries by
// ascending tag, every value inline.
TEST(TiffWrite, TwoByTwoGoldenFile) {
    MemFile file;
    TIFFHandle* t = openMem(file, "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TAG_ImageWidth, 2u);
    TIFFSetField(t, TAG_ImageLength, 2u);
    TIFFSetField(t, TAG_BitsPerSample, 8);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TAG_RowsPerStrip, 2u);
    uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px, 4), 4);
    TIFFCloseFile(t);
    const Bytes golden = {
        0x49, 0x49, 0x2A, 0x00, 0x14, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, // header, directory at 20
        0x01, 0x02, 0x03, 0x04,                                                 // the strip
        0x08, 0x00,                                                             // 8 entries
        0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // ImageWidth SHORT 2
        0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // ImageLength SHORT 2
        0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, // BitsPerSample 8
        0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // Compression 1
        0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // Photometric 1
        0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, // StripOffsets LONG 16
        0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // RowsPerStrip 2
        0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, // StripByteCounts LONG 4
        0x00, 0x00, 0x00, 0x00,                                                 // end of the chain
    };
    EXPECT_EQ(file.data, golden);
}

// Directory entries as tifffile reads them: short or long dimensions,
// rationals, colour maps, dropped empty ExtraSamples, signed rationals.
TEST(TiffWrite, EntryFormsSeenByTifffile) {
    static const TIFFTagDef signedRational[] = {
        {65000, 1, 1, TYPE_SRATIONAL, FIELD_CUSTOM, 1, 0, "TestSignedRational"}};
    std::string dir = vqtest::scratchDir("tiff_write_entries");
    for (const char* mode : {"w", "w8"}) {
        SCOPED_TRACE(mode);
        const bool big = mode[1] == '8';
        MessageLog log;
        MemFile file;
        // A wide palette image of one row and a narrower one.
        Image wide = makeImage(70000, 1, 1, 8, false, 1, 9);
        TIFFHandle* t = openWriting(file, wide, COMPRESSION_NONE, 0, mode);
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_PALETTE));
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) r[i] = uint16_t(i * 257), g[i] = uint16_t(65535 - i), b[i] = uint16_t(i);
        ASSERT_EQ(TIFFSetField(t, TAG_ColorMap, r.data(), g.data(), b.data()), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_XResolution, 72.0), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_YResolution, -0.5), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_ExtraSamples, 0, nullptr), 1);
        ASSERT_EQ(TIFFMergeFieldInfo(t, signedRational, 1), 1);
        ASSERT_EQ(TIFFSetField(t, 65000, -0.5), 1);
        writeImage(t, wide, false);
        ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
        Image narrow = makeImage(60000, 1, 1, 8, false, 1, 11);
        setTags(t, narrow, COMPRESSION_NONE, 0);
        writeImage(t, narrow, false);
        TIFFCloseFile(t);
        EXPECT_TRUE(log.hasWarning("\"YResolution\": Information lost writing value (-0.5) as (unsigned) RATIONAL"))
            << log.all();

        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, big ? "big.tif" : "classic.tif", file.data), false);
        ASSERT_EQ(dump.status, 0) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 256 4 1 70000")) << dump.text;
        EXPECT_TRUE(dump.has("tag 1 256 3 1 60000")) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 282 5 1 (1207959552,16777216)")) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 283 5 1 (0,1)")) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 65000 10 1 (-536870912,1073741824)")) << dump.text;
        std::string colours;
        for (const std::vector<uint16_t>* table : {&r, &g, &b}) {
            colours += colours.empty() ? "(" : ",(";
            for (size_t i = 0; i < table->size(); ++i) colours += (i ? "," : "") + std::to_string((*table)[i]);
            colours += ")";
        }
        EXPECT_TRUE(dump.has("tag 0 320 3 768 (" + colours + ")")) << dump.text;
        EXPECT_EQ(dump.text.find("tag 0 338 "), std::string::npos) << dump.text;

        // The rational sits in the value field of a BigTIFF entry and out of
        // line in a classic one: find the XResolution entry by hand.
        uint64_t first = big ? le64(file.data, 8) : le32(file.data, 4);
        uint64_t count = big ? le64(file.data, first) : le16(file.data, first);
        bool found = false;
        for (uint64_t i = 0; i < count; ++i) {
            size_t e = size_t(first + (big ? 8 + 20 * i : 2 + 12 * i));
            if (le16(file.data, e) != TAG_XResolution) continue;
            found = true;
            if (big) {
                EXPECT_EQ(le32(file.data, e + 12), 1207959552u);
                EXPECT_EQ(le32(file.data, e + 16), 16777216u);
            } else {
                uint32_t at = le32(file.data, e + 8);
                EXPECT_EQ(at % 2, 0u);
                EXPECT_EQ(le32(file.data, at), 1207959552u);
            }
        }
        EXPECT_TRUE(found);
    }
}

// Values of every type, one value (in the entry's value field) and five (out
// of line in classic files, and for the wider types in BigTIFF too), in both
// byte orders, as tifffile reads them: each entry's type, count and values.
TEST(TiffWrite, EveryValueTypeInBothByteOrders) {
    struct TypeCase {
        uint16_t type;
        std::vector<uint8_t> values; // five values as the record holds them
        const char* one;             // the first value as tifffile prints it
        const char* five;            // all five (bytes in hexadecimal)
    };
    auto bytesOf = [](auto... v) {
        std::vector<uint8_t> b;
        (
            [&b](auto x) {
                const auto* p = reinterpret_cast<const uint8_t*>(&x);
                b.insert(b.end(), p, p + sizeof(x));
            }(v),
            ...);
        return b;
    };
    const std::vector<TypeCase> types = {
        {TYPE_BYTE, bytesOf(uint8_t(1), uint8_t(0x82), uint8_t(3), uint8_t(0xF4), uint8_t(5)), "01", "018203f405"},
        {TYPE_SBYTE, bytesOf(int8_t(-1), int8_t(2), int8_t(-128), int8_t(127), int8_t(-5)), "-1", "(-1,2,-128,127,-5)"},
        {TYPE_UNDEFINED, bytesOf(uint8_t(0xDE), uint8_t(0xAD), uint8_t(0xBE), uint8_t(0xEF), uint8_t(1)), "de",
         "deadbeef01"},
        {TYPE_SHORT, bytesOf(uint16_t(0x1234), uint16_t(0xFEDC), uint16_t(1), uint16_t(0x8000), uint16_t(7)), "4660",
         "(4660,65244,1,32768,7)"},
        {TYPE_SSHORT, bytesOf(int16_t(-2), int16_t(0x1234), int16_t(-32768), int16_t(32767), int16_t(-300)), "-2",
         "(-2,4660,-32768,32767,-300)"},
        {TYPE_LONG,
         bytesOf(uint32_t(0x12345678), uint32_t(0xFEDCBA98), uint32_t(1), uint32_t(0x80000000), uint32_t(7)),
         "305419896", "(305419896,4275878552,1,2147483648,7)"},
        {TYPE_SLONG, bytesOf(int32_t(-2), int32_t(0x12345678), INT32_MIN, INT32_MAX, int32_t(-70000)), "-2",
         "(-2,305419896,-2147483648,2147483647,-70000)"},
        {TYPE_FLOAT, bytesOf(1.5f, -2.25f, 1024.0f, 0.125f, -3.0f), "1.5", "(1.5,-2.25,1024.0,0.125,-3.0)"},
        {TYPE_DOUBLE, bytesOf(0.1, -2.25, 1e100, 0.125, -3.0), "0.1", "(0.1,-2.25,1e+100,0.125,-3.0)"},
        // Rationals are held as floats; the denominator is multiplied by 8
        // while numerator and denominator stay below 2^28: 1.5 = 3 * 2^29 /
        // 2^30, 0.25 = 2^28 / 2^30, 2 = 2^28 / 2^27, 3 = 3 * 2^27 / 2^27.
        {TYPE_RATIONAL, bytesOf(1.5f, 0.25f, 2.0f, 3.0f, 0.0f), "(1610612736,1073741824)",
         "(1610612736,1073741824,268435456,1073741824,268435456,134217728,402653184,134217728,0,1)"},
        {TYPE_SRATIONAL, bytesOf(-1.5f, 0.25f, -2.0f, 3.0f, 0.0f), "(-1610612736,1073741824)",
         "(-1610612736,1073741824,268435456,1073741824,-268435456,134217728,402653184,134217728,0,1)"},
        {TYPE_LONG8,
         bytesOf(uint64_t(0x123456789ABCDEF0), uint64_t(1), uint64_t(0xFEDCBA9876543210), uint64_t(0), uint64_t(7)),
         "1311768467463790320", "(1311768467463790320,1,18364758544493064720,0,7)"},
        {TYPE_SLONG8, bytesOf(int64_t(-2), int64_t(1), INT64_MIN, INT64_MAX, int64_t(-7)), "-2",
         "(-2,1,-9223372036854775808,9223372036854775807,-7)"},
    };
    std::vector<TIFFTagDef> defs;
    for (size_t i = 0; i < types.size(); ++i)
        for (uint32_t tag : {65100 + 2 * uint32_t(i), 65101 + 2 * uint32_t(i)})
            defs.push_back({tag, VARIABLE32_COUNT, VARIABLE32_COUNT, types[i].type, FIELD_CUSTOM, 1, 1, "TestValues"});
    defs.push_back({65099, VARIABLE_COUNT, VARIABLE_COUNT, TYPE_ASCII, FIELD_CUSTOM, 1, 0, "TestText"});
    const std::string dir = vqtest::scratchDir("tiff_write_types");
    for (const char* mode : {"w", "wb", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        const bool big = mode[1] == '8';
        MessageLog log;
        MemFile file;
        Image im = makeImage(4, 2, 1, 8, false, 2, 5);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE, 0, mode);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFMergeFieldInfo(t, defs.data(), int(defs.size())), 1);
        ASSERT_EQ(TIFFSetField(t, 65099, "Kestrix"), 1);
        std::vector<std::string> want = {"tag 0 65099 2 8 Kestrix"};
        for (size_t i = 0; i < types.size(); ++i) {
            const TypeCase& c = types[i];
            if (!big && (c.type == TYPE_LONG8 || c.type == TYPE_SLONG8)) continue; // BigTIFF types
            const uint32_t tag = 65100 + 2 * uint32_t(i);
            ASSERT_EQ(TIFFSetField(t, tag, 1u, c.values.data()), 1);
            ASSERT_EQ(TIFFSetField(t, tag + 1, 5u, c.values.data()), 1);
            want.push_back("tag 0 " + std::to_string(tag) + " " + std::to_string(c.type) + " 1 " + c.one);
            want.push_back("tag 0 " + std::to_string(tag + 1) + " " + std::to_string(c.type) + " 5 " + c.five);
        }
        writeImage(t, im, false);
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, std::string(mode) + ".tif", file.data), true);
        ASSERT_EQ(dump.status, 0) << dump.text;
        std::vector<std::string> got;
        std::istringstream lines(dump.text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("tag 0 65", 0) == 0) got.push_back(line);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << dump.text;
        EXPECT_TRUE(dump.pixels == im.pixels);
    }
}

// The fields of the directory record with builders of their own, as
// tifffile reads them in both byte orders: per-sample values (SHORT, and the
// signed minimum and maximum in the type of the sample format), position
// rationals, pairs, ink names, and the transfer function as three tables
// when they differ and as one when they do not.
TEST(TiffWrite, RecordFieldsAsTifffileReadsThem) {
    std::vector<uint16_t> rising(256), falling(256);
    std::string risingText, fallingText;
    for (int i = 0; i < 256; ++i) {
        rising[i] = uint16_t(i * 257);
        falling[i] = uint16_t(65535 - i * 3);
        risingText += (i ? "," : "") + std::to_string(rising[i]);
        fallingText += (i ? "," : "") + std::to_string(falling[i]);
    }
    const std::string dir = vqtest::scratchDir("tiff_write_record");
    for (const char* mode : {"w", "wb", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        MemFile file;
        // RGB with one unassociated alpha sample, signed.
        Image rgba = makeImage(6, 2, 4, 8, false, 2, 41);
        TIFFHandle* t = openWriting(file, rgba, COMPRESSION_NONE, 0, mode);
        ASSERT_NE(t, nullptr);
        const uint16_t alpha = 2;
        ASSERT_EQ(TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_RGB)), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_ExtraSamples, 1, &alpha), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_SampleFormat, int(SAMPLEFORMAT_INT)), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_SMinSampleValue, -100.0), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_SMaxSampleValue, 100.0), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_MinSampleValue, 3), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_MaxSampleValue, 250), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_XPosition, 1.5), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_YPosition, 0.25), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_ResolutionUnit, 3), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_PageNumber, 2, 5), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_HalftoneHints, 10, 240), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_YCbCrSubsampling, 2, 1), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_Orientation, 4), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_Threshholding, 2), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_InkNames, 8u, "a\0b\0c\0d\0"), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_TransferFunction, rising.data(), rising.data(), falling.data()), 1);
        writeImage(t, rgba, false);
        ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
        // Grey with its one table, then RGB whose first two tables differ,
        // then RGB whose three tables are one.
        Image grey = makeImage(6, 2, 1, 8, false, 2, 42);
        setTags(t, grey, COMPRESSION_NONE, 0);
        ASSERT_EQ(TIFFSetField(t, TAG_TransferFunction, falling.data()), 1);
        writeImage(t, grey, false);
        ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
        Image rgb = makeImage(6, 2, 3, 8, false, 2, 43);
        for (const uint16_t* second : {falling.data(), rising.data()}) {
            setTags(t, rgb, COMPRESSION_NONE, 0);
            ASSERT_EQ(TIFFSetField(t, TAG_TransferFunction, rising.data(), second, rising.data()), 1);
            writeImage(t, rgb, false);
            ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
        }
        // Two colour samples take three tables too, but only the first two
        // are theirs: a third that differs alone leaves one table.
        Image two = makeImage(6, 2, 2, 8, false, 2, 44);
        const uint16_t* pairTables[2][3] = {{rising.data(), falling.data(), rising.data()},
                                            {rising.data(), rising.data(), falling.data()}};
        for (const auto& tables : pairTables) {
            setTags(t, two, COMPRESSION_NONE, 0);
            ASSERT_EQ(TIFFSetField(t, TAG_TransferFunction, tables[0], tables[1], tables[2]), 1);
            writeImage(t, two, false);
            ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();

        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, "record.tif", file.data), false);
        ASSERT_EQ(dump.status, 0) << dump.text;
        const std::vector<std::string> want = {
            "tag 0 263 3 1 2",
            "tag 0 274 3 1 4",
            "tag 0 280 3 4 (3,3,3,3)",
            "tag 0 281 3 4 (250,250,250,250)",
            "tag 0 286 5 1 (1610612736,1073741824)",
            "tag 0 287 5 1 (268435456,1073741824)",
            "tag 0 296 3 1 3",
            "tag 0 297 3 2 (2,5)",
            "tag 0 301 3 768 ((" + risingText + "),(" + risingText + "),(" + fallingText + "))",
            "tag 0 321 3 2 (10,240)",
            "tag 0 530 3 2 (2,1)",
            // tifffile keeps the NULs between the names.
            std::string("tag 0 333 2 8 a\0b\0c\0d", 21),
            "tag 0 338 3 1 (2)",
            "tag 0 339 3 4 (2,2,2,2)",
            "tag 0 340 6 4 (-100,-100,-100,-100)",
            "tag 0 341 6 4 (100,100,100,100)",
            "tag 1 301 3 256 (" + fallingText + ")",
            "tag 2 301 3 768 ((" + risingText + "),(" + fallingText + "),(" + risingText + "))",
            "tag 3 301 3 256 (" + risingText + ")",
            "tag 4 301 3 768 ((" + risingText + "),(" + fallingText + "),(" + risingText + "))",
            "tag 5 301 3 256 (" + risingText + ")",
        };
        for (const std::string& line : want) EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.text;
    }
}

// Fields a codec keeps are written through its get hook, by their
// definitions: a counted UNDEFINED array (JPEGTables), single LONG values
// and text of a 16-bit count, in both byte orders, as tifffile reads them.
TEST(TiffWrite, CodecFieldsThroughTheirGetHooks) {
    const std::string dir = vqtest::scratchDir("tiff_write_codec_fields");
    for (const char* mode : {"w", "wb", "w8b"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        MemFile file;
        Image im = makeImage(16, 16, 1, 8, false, 16, 7);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_JPEG, 0, mode);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFSetField(t, 34908, uint32_t(0xDEADBEEF)), 1);
        ASSERT_EQ(TIFFSetField(t, 34909, "12#34"), 1);
        ASSERT_EQ(TIFFSetField(t, 34910, uint32_t(77)), 1);
        ASSERT_EQ(TIFFSetField(t, 34911, "dcs text"), 1);
        writeImage(t, im, false);
        uint32_t tablesSize = 0;
        void* tables = nullptr;
        ASSERT_EQ(TIFFQueryField(t, TAG_JPEGTables, &tablesSize, &tables), 1);
        ASSERT_GT(tablesSize, 4u);
        std::string tablesHex;
        for (uint32_t i = 0; i < tablesSize; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t*>(tables)[i]);
            tablesHex += two;
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, "codec.tif", file.data), false);
        ASSERT_EQ(dump.status, 0) << dump.text;
        EXPECT_EQ(tablesHex.substr(0, 4), "ffd8");
        for (const std::string& line :
             {"tag 0 347 7 " + std::to_string(tablesSize) + " " + tablesHex, std::string("tag 0 34908 4 1 3735928559"),
              std::string("tag 0 34909 2 6 12#34"), std::string("tag 0 34910 4 1 77"),
              std::string("tag 0 34911 2 9 dcs text")})
            EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.text;
    }
}

// Per-sample fields of images of more samples than the writer keeps room for
// on its stack (11), in every sample format: BitsPerSample, SampleFormat and
// the 16-bit minimum and maximum as SHORT, the signed minimum and maximum in
// the type the sample format names, and the kinds of the extra samples; the
// first directory also carries the single-valued fields written through
// their get hooks. tifffile reads every value and every pixel.
TEST(TiffWrite, PerSampleFieldsOfManySamplesInEverySampleFormat) {
    struct FormatCase {
        uint16_t bits, format;
        double low, high;
        int type;                    // of SMinSampleValue and SMaxSampleValue
        const char *lowText, *highText; // one value as tifffile prints it
    };
    const FormatCase formats[] = {
        {64, SAMPLEFORMAT_IEEEFP, -1.5, 2.25, TYPE_DOUBLE, "-1.5", "2.25"},
        {32, SAMPLEFORMAT_IEEEFP, -0.75, 1e6, TYPE_FLOAT, "-0.75", "1000000.0"},
        {32, SAMPLEFORMAT_INT, -70000, 70000, TYPE_SLONG, "-70000", "70000"},
        {32, SAMPLEFORMAT_UINT, 5, 70000, TYPE_LONG, "5", "70000"},
        {16, SAMPLEFORMAT_INT, -300, 300, TYPE_SSHORT, "-300", "300"},
        {16, SAMPLEFORMAT_UINT, 7, 60000, TYPE_SHORT, "7", "60000"},
        {8, SAMPLEFORMAT_INT, -100, 100, TYPE_SBYTE, "-100", "100"},
        {8, SAMPLEFORMAT_UINT, 5, 250, TYPE_BYTE, "05", "fa"},
    };
    const uint16_t samples = 11;
    auto repeated = [&](const std::string& one, bool hex) {
        std::string s = hex ? "" : "(";
        for (uint16_t i = 0; i < samples; ++i) s += (i && !hex ? "," : "") + one;
        return hex ? s : s + ")";
    };
    const std::string dir = vqtest::scratchDir("tiff_write_samples");
    for (const char* mode : {"w", "w8b"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, mode);
        ASSERT_NE(t, nullptr);
        std::vector<std::string> want;
        Bytes pixels;
        const std::vector<uint16_t> kinds(samples - 1, 0);
        for (size_t i = 0; i < std::size(formats); ++i) {
            const FormatCase& c = formats[i];
            const std::string p = "tag " + std::to_string(i) + " ";
            Image im = makeImage(3, 2, samples, c.bits, false, 2, 80 + uint32_t(i));
            setTags(t, im, COMPRESSION_NONE, 0);
            ASSERT_EQ(TIFFSetField(t, TAG_ExtraSamples, int(samples - 1), kinds.data()), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_SampleFormat, int(c.format)), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_SMinSampleValue, c.low), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_SMaxSampleValue, c.high), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_MinSampleValue, 1 + int(i)), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_MaxSampleValue, 60000 + int(i)), 1);
            const bool hex = c.type == TYPE_BYTE;
            want.push_back(p + "258 3 11 " + repeated(std::to_string(c.bits), false));
            want.push_back(p + "280 3 11 " + repeated(std::to_string(1 + i), false));
            want.push_back(p + "281 3 11 " + repeated(std::to_string(60000 + i), false));
            want.push_back(p + "338 3 10 " + std::string("(0,0,0,0,0,0,0,0,0,0)"));
            want.push_back(p + "339 3 11 " + repeated(std::to_string(c.format), false));
            want.push_back(p + "340 " + std::to_string(c.type) + " 11 " + repeated(c.lowText, hex));
            want.push_back(p + "341 " + std::to_string(c.type) + " 11 " + repeated(c.highText, hex));
            if (i == 0) {
                ASSERT_EQ(TIFFSetField(t, TAG_SubfileType, 2u), 1);
                ASSERT_EQ(TIFFSetField(t, TAG_ImageDepth, 1u), 1);
                ASSERT_EQ(TIFFSetField(t, TAG_YCbCrPositioning, 2), 1);
                for (const char* line : {"254 4 1 2", "32997 4 1 1", "531 3 1 (2)"})
                    want.push_back(p + line);
            }
            writeImage(t, im, false);
            ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
            pixels.insert(pixels.end(), im.pixels.begin(), im.pixels.end());
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, "samples.tif", file.data), true);
        ASSERT_EQ(dump.status, 0) << dump.text;
        for (const std::string& line : want) EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.text;
        EXPECT_TRUE(dump.pixels == pixels) << "tifffile decodes other pixels";
    }
}

// Rationals are written from the record's floats: the denominator grows by
// 8 while numerator and denominator stay below 2^28 (so it ends at 2^30 for
// the smallest values), a value of 2^28 or more keeps the denominator 1, and
// a numerator past 32 bits (31 and a sign for signed rationals) is clamped.
// Worked by hand from each float's exact value: float(1/3) = 11184811 /
// 2^25, float(0.1) = 13421773 / 2^27, 100 x 8^8 = 1677721600.
TEST(TiffWrite, RationalsOfEveryMagnitude) {
    static const TIFFTagDef defs[] = {
        {65010, VARIABLE32_COUNT, VARIABLE32_COUNT, TYPE_RATIONAL, FIELD_CUSTOM, 1, 1, "TestRationals"},
        {65011, VARIABLE32_COUNT, VARIABLE32_COUNT, TYPE_SRATIONAL, FIELD_CUSTOM, 1, 1, "TestSignedRationals"}};
    const std::vector<float> plain = {1.0f / 3, 0.1f, 1e-9f, 1e-12f, 100.0f, 2e8f, 3e8f, 4294967040.0f, 5e9f};
    const std::vector<float> signedValues = {-1.0f / 3, -100.0f, -2e8f, 2147483520.0f, 3e9f, -3e9f};
    const std::string plainText = "(357913952,1073741824,107374184,1073741824,1,1073741824,0,1073741824,"
                                  "1677721600,16777216,1600000000,8,300000000,1,4294967040,1,4294967295,1)";
    const std::string signedText = "(-357913952,1073741824,-1677721600,16777216,-1600000000,8,2147483520,1,"
                                   "2147483647,1,-2147483647,1)";
    const std::string dir = vqtest::scratchDir("tiff_write_rationals");
    for (const char* mode : {"w", "w8b"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        MemFile file;
        Image im = makeImage(4, 2, 1, 8, false, 2, 6);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE, 0, mode);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFMergeFieldInfo(t, defs, 2), 1);
        ASSERT_EQ(TIFFSetField(t, 65010, uint32_t(plain.size()), plain.data()), 1);
        ASSERT_EQ(TIFFSetField(t, 65011, uint32_t(signedValues.size()), signedValues.data()), 1);
        writeImage(t, im, false);
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, "rationals.tif", file.data), false);
        ASSERT_EQ(dump.status, 0) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 65010 5 9 " + plainText)) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 65011 10 6 " + signedText)) << dump.text;
    }
}

// FillOrder 2 stores every byte with its bits reversed when the handle's
// natural order is the other one (the default), through whole strips and
// through scanlines whose raw buffer is flushed several times; a handle
// opened with 'L' takes the caller's bytes as already in that order. The
// stored strip bytes are compared with a reversal done here, and tifffile,
// which undoes FillOrder 2, reads the pixels.
TEST(TiffWrite, FillOrderTwoReversesTheStoredBits) {
    auto reversed = [](Bytes b) {
        for (uint8_t& v : b) {
            uint8_t r = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (v & (1 << bit)) r = uint8_t(r | (0x80 >> bit));
            v = r;
        }
        return b;
    };
    const std::string dir = vqtest::scratchDir("tiff_write_fillorder");
    struct Case {
        const char* mode;
        bool scanlines;
        bool reverses;
    } cases[] = {{"w", false, true}, {"w", true, true}, {"wL", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.scanlines ? " scanlines" : " strips"));
        MemFile file;
        Image im = makeImage(200, 12, 1, 8, false, 6, 70);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE, 0, c.mode);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFSetField(t, TAG_FillOrder, 2), 1);
        if (c.scanlines) { // flushed within each strip
            ASSERT_EQ(TIFFWriteBufferSetup(t, nullptr, 500), 1);
        }
        writeImage(t, im, c.scanlines);
        uint64_t* offsets = nullptr;
        ASSERT_EQ(TIFFQueryField(t, TAG_StripOffsets, &offsets), 1);
        const std::vector<uint64_t> at(offsets, offsets + 2);
        TIFFCloseFile(t);
        const Bytes stored = c.reverses ? reversed(im.pixels) : im.pixels;
        for (size_t s = 0; s < 2; ++s)
            EXPECT_TRUE(Bytes(file.data.begin() + long(at[s]), file.data.begin() + long(at[s] + 1200)) ==
                        Bytes(stored.begin() + long(s * 1200), stored.begin() + long((s + 1) * 1200)))
                << "strip " << s;
        TiffDump dump = tifffileDump(saveFile(dir, "f.tif", file.data), true);
        ASSERT_EQ(dump.status, 0) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 266 3 1 2")) << dump.text;
        EXPECT_TRUE(dump.pixels == (c.reverses ? im.pixels : reversed(im.pixels)));
    }
}

// SubIFDs: the directories written after the parent fill its slots (in the
// value field for one, in the out-of-line array for more), and the next
// directory joins the main chain again.
TEST(TiffWrite, SubIfdSlotsArePatched) {
    std::string dir = vqtest::scratchDir("tiff_write_subifd");
    for (const char* mode : {"w", "w8b"}) {
        for (uint16_t subs : {uint16_t(1), uint16_t(2)}) {
            SCOPED_TRACE(std::string(mode) + " subifds " + std::to_string(subs));
            MessageLog log;
            MemFile file;
            TIFFHandle* t = openMem(file, mode);
            ASSERT_NE(t, nullptr);
            std::vector<Image> images;
            images.push_back(makeImage(24, 16, 1, 8, false, 16, 21));
            for (uint16_t k = 0; k < subs; ++k) images.push_back(makeImage(12 - 4 * k, 8, 1, 8, false, 8, 22 + k));
            images.push_back(makeImage(10, 6, 1, 8, false, 6, 30));
            for (size_t i = 0; i < images.size(); ++i) {
                setTags(t, images[i], COMPRESSION_PACKBITS, 0);
                if (i == 0) {
                    std::vector<uint64_t> zeros(subs, 0);
                    ASSERT_EQ(TIFFSetField(t, TAG_SubIFD, int(subs), zeros.data()), 1);
                }
                writeImage(t, images[i], false);
                ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
            }
            TIFFCloseFile(t);
            ASSERT_TRUE(log.errors.empty()) << log.all();

            TiffDump dump = tifffileDump(saveFile(dir, "s.tif", file.data), true);
            ASSERT_EQ(dump.status, 0) << dump.text;
            EXPECT_TRUE(dump.has("page 0 24 16 1")) << dump.text;
            EXPECT_TRUE(dump.has("page 0.0 12 8 1")) << dump.text;
            EXPECT_EQ(dump.has("page 0.1 8 8 1"), subs == 2) << dump.text;
            EXPECT_TRUE(dump.has("page 1 10 6 1")) << dump.text;
            EXPECT_FALSE(dump.has("page 2 10 6 1")) << dump.text;
            Bytes want;
            for (const Image& im : images) want.insert(want.end(), im.pixels.begin(), im.pixels.end());
            EXPECT_TRUE(dump.pixels == want);
        }
    }
}

TEST(TiffWrite, NoDirectoryWithoutData) {
    MemFile file;
    TIFFHandle* t = openWriting(file, makeImage(8, 8, 1, 8, false, 8, 1), COMPRESSION_NONE);
    ASSERT_NE(t, nullptr);
    TIFFCloseFile(t);
    EXPECT_EQ(file.data, Bytes({0x49, 0x49, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // After a written directory the fresh empty one is not written either.
    MemFile two;
    Image im = makeImage(8, 8, 1, 8, false, 8, 1);
    t = openWriting(two, im, COMPRESSION_NONE);
    writeImage(t, im, false);
    ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1);
    setTags(t, im, COMPRESSION_NONE, 0);
    TIFFCloseFile(t);
    MemFile copy;
    copy.data = two.data;
    TIFFHandle* r = openMem(copy, "rm");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TIFFCountDirectories(r), 1);
    TIFFCloseFile(r);
}

// A field bit that no definition writes makes the count and the built
// entries differ: the writer refuses rather than writing a short directory.
TEST(TiffWrite, EntriesBuiltMustMatchEntriesCounted) {
    MessageLog log;
    MemFile file;
    Image im = makeImage(8, 8, 1, 8, false, 8, 1);
    TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE);
    writeImage(t, im, false);
    setFieldBit(t, 60);
    EXPECT_EQ(TIFFWriteCurrentDirectory(t), 0);
    EXPECT_TRUE(log.hasError("Directory entries built (10) differ from the entries counted (11)")) << log.all();
    TIFFReleaseHandle(t);
}

TEST(TiffWrite, WritePathRefusals) {
    struct Case {
        const char* name;
        bool setWidth;
        uint16_t samples;
        bool planar;
        const char* message;
    };
    const Case cases[] = {
        {"no width", false, 1, false, "mem.tif: Must set \"ImageWidth\" before writing data"},
        {"no planar configuration", true, 3, false, "mem.tif: Must set \"PlanarConfiguration\" before writing data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        if (c.setWidth) {
            TIFFSetField(t, TAG_ImageWidth, 4u);
            TIFFSetField(t, TAG_ImageLength, 4u);
        }
        TIFFSetField(t, TAG_SamplesPerPixel, int(c.samples));
        uint8_t row[12] = {};
        EXPECT_EQ(TIFFWriteScanline(t, row, 0, 0), -1);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
        TIFFCloseFile(t);
    }

    // Tiles: the count -1 means one whole tile; tile 16 of 16 is refused.
    MessageLog log;
    MemFile file;
    Image im = makeImage(64, 64, 1, 8, true, 16, 2);
    TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE);
    Bytes tile = cutBlock(im, 0);
    EXPECT_EQ(TIFFWriteEncodedTile(t, 0, tile.data(), -1), 256);
    EXPECT_EQ(TIFFWriteEncodedTile(t, 16, tile.data(), 256), -1);
    EXPECT_TRUE(log.hasError("mem.tif: Tile 16 out of range, max 16")) << log.all();
    TIFFCloseFile(t);

    MemFile other;
    t = openWriting(other, im, COMPRESSION_NONE);
    EXPECT_EQ(TIFFWriteScanline(t, tile.data(), 0, 0), -1);
    EXPECT_TRUE(log.hasError("Can not write scanlines to a tiled image")) << log.all();
    TIFFCloseFile(t);
}

// Each refusal of the write calls: -1 and exactly the one message that says
// why, with nothing written for the refused call.
TEST(TiffWrite, WriteCallRefusalsAndTheirMessages) {
    enum Setup { Strips, Tiles, Planes, ReadOnly };
    struct Case {
        const char* name;
        Setup setup;
        std::function<int64_t(TIFFHandle*, uint8_t*)> call;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"scanline on a file opened for reading", ReadOnly,
         [](TIFFHandle* t, uint8_t* b) { return int64_t(TIFFWriteScanline(t, b, 0, 0)); },
         "TIFFWriteScanline: mem.tif: File not open for writing"},
        {"strip on a file opened for reading", ReadOnly,
         [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedStrip(t, 0, b, 24); },
         "TIFFWriteEncodedStrip: mem.tif: File not open for writing"},
        {"raw strip on a file opened for reading", ReadOnly,
         [](TIFFHandle* t, uint8_t* b) { return TIFFWriteRawStrip(t, 0, b, 24); },
         "TIFFWriteRawStrip: mem.tif: File not open for writing"},
        {"tile on a strip image", Strips,
         [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedTile(t, 0, b, 24); },
         "mem.tif: Can not write tiles to a stripped image"},
        {"raw tile on a strip image", Strips, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteRawTile(t, 0, b, 24); },
         "mem.tif: Can not write tiles to a stripped image"},
        {"strip on a tiled image", Tiles,
         [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedStrip(t, 0, b, 24); },
         "mem.tif: Can not write scanlines to a tiled image"},
        {"raw tile past the last", Tiles, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteRawTile(t, 4, b, 24); },
         "TIFFWriteRawTile: mem.tif: Tile 4 out of range, max 4"},
        {"scanline past the length of separate planes", Planes,
         [](TIFFHandle* t, uint8_t* b) { return int64_t(TIFFWriteScanline(t, b, 4, 0)); },
         "mem.tif: Can not change \"ImageLength\" when using separate planes"},
        {"scanline of a sample past the last", Planes,
         [](TIFFHandle* t, uint8_t* b) { return int64_t(TIFFWriteScanline(t, b, 0, 3)); },
         "mem.tif: 3: Sample out of range, max 3"},
        {"strip past the planes", Planes, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedStrip(t, 6, b, 24); },
         "mem.tif: Can not grow image by strips when using separate planes"},
        {"raw strip past the planes", Planes, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteRawStrip(t, 6, b, 24); },
         "mem.tif: Can not grow image by strips when using separate planes"},
    };
    // A 6 x 4 grey image in two strips of 2 rows, or in tiles of 16 x 16
    // (4 tiles), or 3 samples in separate planes (6 strips).
    MemFile written;
    Image grey = makeImage(6, 4, 1, 8, false, 2, 8);
    TIFFHandle* w = openWriting(written, grey, COMPRESSION_NONE);
    writeImage(w, grey, false);
    TIFFCloseFile(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile file;
        TIFFHandle* t = nullptr;
        if (c.setup == ReadOnly) {
            file.data = written.data;
            t = openMem(file, "r");
        } else {
            Image im = c.setup == Tiles ? makeImage(32, 32, 1, 8, true, 16, 8) : grey;
            if (c.setup == Planes) im.samples = 3;
            t = openWriting(file, im, COMPRESSION_NONE);
            if (c.setup == Planes) TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_SEPARATE));
        }
        ASSERT_NE(t, nullptr);
        const Bytes before = file.data;
        MessageLog log;
        Bytes data(24, 9);
        EXPECT_EQ(c.call(t, data.data()), -1);
        EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
        EXPECT_TRUE(file.data == before) << "the refused call wrote";
        TIFFReleaseHandle(t);
    }
}

// A JPEG segment wider than the codec takes (70000 pixels) is refused by the
// codec before it is encoded, whichever call writes it: -1 and exactly the
// codec's message.
TEST(TiffWrite, JpegSegmentTooWideFailsEveryWriteCall) {
    struct Case {
        const char* name;
        bool tiled;
        std::function<int64_t(TIFFHandle*, uint8_t*)> call;
    };
    const Case cases[] = {
        {"scanline", false, [](TIFFHandle* t, uint8_t* b) { return int64_t(TIFFWriteScanline(t, b, 0, 0)); }},
        {"strip", false, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedStrip(t, 0, b, 560000); }},
        {"tile", true, [](TIFFHandle* t, uint8_t* b) { return TIFFWriteEncodedTile(t, 0, b, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile file;
        Image im = makeImage(70000, 16, 1, 8, c.tiled, c.tiled ? 65552 : 8, 3);
        TIFFHandle* t = openMem(file, "w");
        ASSERT_NE(t, nullptr);
        setTags(t, im, COMPRESSION_NONE, 0);
        if (c.tiled) { // tiles of 65552 x 16
            ASSERT_EQ(TIFFSetField(t, TAG_TileLength, 16u), 1);
        }
        ASSERT_EQ(TIFFSetField(t, TAG_Compression, int(COMPRESSION_JPEG)), 1);
        MessageLog log;
        Bytes data(size_t(65552) * 16, 9);
        EXPECT_EQ(c.call(t, data.data()), -1);
        EXPECT_EQ(log.errors, std::vector<std::string>{"JPEGPreEncode: Strip/tile too large for JPEG"});
        TIFFReleaseHandle(t);
    }
}

// TIFFFlushFile writes what is pending and the directory, and says whether
// it could: a file opened for reading has nothing to flush, a directory
// without data is not written, and a directory the disk refuses fails it.
TEST(TiffWrite, FlushFileSaysWhetherItWroteTheDirectory) {
    MemFile readable;
    Image im = makeImage(8, 8, 1, 8, false, 8, 2);
    TIFFHandle* t = openWriting(readable, im, COMPRESSION_NONE);
    writeImage(t, im, false);
    EXPECT_EQ(TIFFFlushFile(t), 1);
    TIFFCloseFile(t);
    expectReadsBack(readable, 0, im);
    t = openMem(readable, "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFFlushFile(t), 1);
    TIFFCloseFile(t);

    MemFile empty;
    t = openWriting(empty, im, COMPRESSION_NONE);
    EXPECT_EQ(TIFFFlushFile(t), 0);
    TIFFReleaseHandle(t);

    // Room for the header and the strip, none for the directory.
    MessageLog log;
    LimitedFile full;
    full.limit = 16 + 64;
    t = openLimited(full, "w");
    ASSERT_NE(t, nullptr);
    setTags(t, im, COMPRESSION_NONE, 0);
    writeImage(t, im, false);
    ASSERT_TRUE(log.errors.empty()) << log.all();
    EXPECT_EQ(TIFFFlushFile(t), 0);
    EXPECT_FALSE(log.errors.empty());
    TIFFReleaseHandle(t);
}

// Scanlines past the image length make a contiguous strip image longer,
// one strip at a time.
TEST(TiffWrite, ScanlinesGrowTheImage) {
    MemFile file;
    Image full = makeImage(6, 9, 1, 8, false, 2, 4);
    Image declared = full;
    declared.height = 4;
    TIFFHandle* t = openWriting(file, declared, COMPRESSION_LZW);
    writeImage(t, full, true);
    uint32_t length = 0;
    TIFFQueryField(t, TAG_ImageLength, &length);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(TIFFNumberOfStrips(t), 5u);
    TIFFCloseFile(t);
    expectReadsBack(file, 0, full);
}

// A rewritten strip stays in place when it fits before the next one and
// moves to the end of the file when it does not.
TEST(TiffWrite, RewrittenStripInPlaceOrMoved) {
    MemFile file;
    Image im = makeImage(10, 20, 1, 8, false, 10, 6);
    TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE);
    writeImage(t, im, false);
    uint64_t* offsets = nullptr;
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    EXPECT_EQ(offsets[0], 16u);
    EXPECT_EQ(offsets[1], 116u);
    Bytes smaller(80, 7), larger(120, 9);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, smaller.data(), 80), 80);
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    EXPECT_EQ(offsets[0], 16u);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, larger.data(), 120), 120);
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    EXPECT_EQ(offsets[0], 216u);
    uint64_t* counts = nullptr;
    TIFFQueryField(t, TAG_StripByteCounts, &counts);
    EXPECT_EQ(counts[0], 120u);
    TIFFCloseFile(t);

    // Two strips stored in reverse order, the first behind the second: no
    // strip starts inside the first one's space, so its rewrite stays there.
    TiffBuilder b;
    const uint64_t second = b.addData(Bytes(100, 2));
    const uint64_t first = b.addData(Bytes(100, 1));
    b.addIfd({longs(256, {10}), longs(257, {20}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(first), uint32_t(second)}), longs(278, {10}), longs(279, {100, 100})});
    MemFile reversed;
    reversed.data = b.bytes();
    const size_t size = reversed.data.size();
    const uint32_t directory = le32(reversed.data, 4);
    t = openMem(reversed, "r+");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, smaller.data(), 80), 80);
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    EXPECT_EQ(offsets[0], first);
    EXPECT_EQ(offsets[1], second);
    EXPECT_EQ(reversed.data.size(), size);
    EXPECT_EQ(Bytes(reversed.data.begin() + long(first), reversed.data.begin() + long(first) + 80), smaller);
    TIFFCloseFile(t);
    // The directory read from the file is written again where it stood, now
    // with the rewritten strip's byte count.
    EXPECT_EQ(le32(reversed.data, 4), directory);
    t = openMem(reversed, "rm");
    ASSERT_NE(t, nullptr);
    TIFFQueryField(t, TAG_StripByteCounts, &counts);
    EXPECT_EQ(counts[0], 80u);
    EXPECT_EQ(counts[1], 100u);
    TIFFCloseFile(t);

    // A rewritten last strip moves to the end of the file even when nothing
    // after it is a strip: here a checkpointed directory follows it, and a
    // strip grown over it would be overwritten when the directory is written
    // again at close.
    MemFile last;
    Image one = makeImage(16, 8, 1, 8, false, 8, 3);
    t = openWriting(last, one, COMPRESSION_PACKBITS);
    Bytes flat(128, 5);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, flat.data(), 128), 128);
    ASSERT_EQ(TIFFCheckpointCurrentDirectory(t), 1);
    const uint64_t checkpointed = TIFFDirectoryOffset(t);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, one.pixels.data(), int64_t(one.pixels.size())),
              int64_t(one.pixels.size()));
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    EXPECT_GT(offsets[0], checkpointed);
    TIFFCloseFile(t);
    TiffDump dump = tifffileDump(saveFile(vqtest::scratchDir("tiff_write_rewrite"), "last.tif", last.data), true);
    ASSERT_EQ(dump.status, 0) << dump.text;
    EXPECT_TRUE(dump.pixels == one.pixels) << "tifffile decodes other pixels";
}

// Noise bytes of a simple generator, then zeros: PackBits codes noise as runs
// of 128 literals behind a count byte, so a block of `size` bytes whose first
// `noise` bytes are noise takes about noise * 129 / 128 bytes.
struct NoiseSource {
    uint32_t x;
    Bytes operator()(size_t noise, size_t size) {
        Bytes b(size, 0);
        for (size_t i = 0; i < noise; ++i) {
            x = x * 1103515245u + 12345u;
            b[i] = uint8_t(x >> 16);
        }
        return b;
    }
};

// The integers of a tag line that tifffile printed ("tag PAGE CODE TYPE
// COUNT VALUE", VALUE one number or a tuple).
std::vector<uint64_t> tagValues(const TiffDump& dump, const std::string& page, int code) {
    std::istringstream in(dump.text);
    std::string line, prefix = "tag " + page + " " + std::to_string(code) + " ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(line.find_last_of(' ') + 1);
        for (char& c : value)
            if (c == '(' || c == ')' || c == ',') c = ' ';
        std::istringstream v(value);
        std::vector<uint64_t> out;
        for (uint64_t n; v >> n;) out.push_back(n);
        return out;
    }
    return {};
}

// Scanlines of separate planes land in the strips of their sample's plane:
// a 5 x 7 image of 3 samples in strips of 3 rows has 3 strips a plane (the
// last of one row), 9 in all. tifffile reads the planes in order.
TEST(TiffWrite, ScanlinesOfSeparatePlanes) {
    const std::string dir = vqtest::scratchDir("tiff_write_planes");
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
        SCOPED_TRACE(compression);
        MessageLog log;
        MemFile file;
        Image im = makeImage(5, 7, 1, 8, false, 3, 12);
        const Bytes planes = pattern(5 * 7 * 3, 13);
        TIFFHandle* t = openWriting(file, im, compression);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(TIFFSetField(t, TAG_SamplesPerPixel, 3), 1);
        ASSERT_EQ(TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_SEPARATE)), 1);
        for (uint16_t sample = 0; sample < 3; ++sample)
            for (uint32_t row = 0; row < 7; ++row) {
                Bytes line(planes.begin() + (sample * 7 + row) * 5, planes.begin() + (sample * 7 + row + 1) * 5);
                ASSERT_EQ(TIFFWriteScanline(t, line.data(), row, sample), 1) << "sample " << sample << " row " << row;
            }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, "planes.tif", file.data), true);
        ASSERT_EQ(dump.status, 0) << dump.text;
        EXPECT_TRUE(dump.has("tag 0 284 3 1 2")) << dump.text;
        EXPECT_EQ(tagValues(dump, "0", 273).size(), 9u) << dump.text;
        if (compression == COMPRESSION_NONE) {
            EXPECT_EQ(tagValues(dump, "0", 279), std::vector<uint64_t>({15, 15, 5, 15, 15, 5, 15, 15, 5}))
                << dump.text;
        }
        EXPECT_TRUE(dump.pixels == planes) << "tifffile decodes other pixels";
    }
}

// Scanlines written again into a strip written before, after another strip:
// the strip holds only its last rows, placed anew (in its old place when
// they fit, else at the end of the file), not appended to its old bytes.
// tifffile reads the pixels and the byte counts; each strip's stored bytes
// match those of a file written once with the last rows, and the library
// reads the last rows back.
TEST(TiffWrite, ScanlinesWrittenAgainIntoAnEarlierStrip) {
    struct Write {
        uint32_t strip;
        bool noisy; // noise, else one repeated value
    };
    struct Case {
        const char* name;
        uint16_t compression;
        uint16_t samples; // more than one: separate planes
        std::vector<Write> writes;
    };
    // 8 x 4 pixels of 8 bits in strips of 2 rows: 2 strips a plane, each of
    // 16 bytes. PackBits codes noise in more bytes than a repeated value.
    const std::vector<Case> cases = {
        {"uncompressed, strip 0 again", COMPRESSION_NONE, 1, {{0, true}, {1, true}, {0, true}}},
        {"uncompressed, both strips again", COMPRESSION_NONE, 1, {{0, true}, {1, true}, {0, true}, {1, true}}},
        {"PackBits, smaller rewrite", COMPRESSION_PACKBITS, 1, {{0, true}, {1, true}, {0, false}}},
        {"PackBits, larger rewrites", COMPRESSION_PACKBITS, 1, {{0, false}, {1, false}, {0, true}, {1, true}}},
        {"LZW, both strips again", COMPRESSION_LZW, 1, {{0, true}, {1, false}, {0, false}, {1, true}}},
        {"uncompressed planes", COMPRESSION_NONE, 2, {{0, true}, {1, true}, {2, true}, {3, true}, {0, true}, {2, true}}},
        {"PackBits planes", COMPRESSION_PACKBITS, 2,
         {{0, false}, {1, true}, {2, false}, {3, true}, {1, false}, {0, true}, {3, false}}},
    };
    const uint32_t width = 8, height = 4, rowsPerStrip = 2, stripsPerPlane = 2;
    const size_t stripBytes = size_t(width) * rowsPerStrip;
    const std::string dir = vqtest::scratchDir("tiff_write_scanlines_again");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t strips = stripsPerPlane * c.samples;
        auto open = [&](MemFile& file) {
            TIFFHandle* t = openWriting(file, makeImage(width, height, 1, 8, false, rowsPerStrip, 1), c.compression);
            if (t != nullptr && c.samples > 1) {
                EXPECT_EQ(TIFFSetField(t, TAG_SamplesPerPixel, int(c.samples)), 1);
                EXPECT_EQ(TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_SEPARATE)), 1);
            }
            return t;
        };
        auto writeStrip = [&](TIFFHandle* t, uint32_t strip, const Bytes& content) {
            const uint16_t sample = uint16_t(strip / stripsPerPlane);
            const uint32_t first = (strip % stripsPerPlane) * rowsPerStrip;
            for (uint32_t r = 0; r < rowsPerStrip; ++r) {
                Bytes line(content.begin() + r * width, content.begin() + (r + 1) * width);
                ASSERT_EQ(TIFFWriteScanline(t, line.data(), first + r, sample), 1) << "strip " << strip;
            }
        };

        MessageLog log;
        MemFile file;
        TIFFHandle* t = open(file);
        ASSERT_NE(t, nullptr);
        NoiseSource noise{7};
        std::vector<Bytes> last(strips);
        for (size_t w = 0; w < c.writes.size(); ++w) {
            const Write& write = c.writes[w];
            last[write.strip] = write.noisy ? noise(stripBytes, stripBytes) : Bytes(stripBytes, uint8_t(w + 1));
            writeStrip(t, write.strip, last[write.strip]);
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);

        MemFile once;
        t = open(once);
        ASSERT_NE(t, nullptr);
        for (uint32_t s = 0; s < strips; ++s) writeStrip(t, s, last[s]);
        TIFFCloseFile(t);

        const bool decodes = c.compression != COMPRESSION_LZW;
        TiffDump dump = tifffileDump(saveFile(dir, "again.tif", file.data), decodes);
        ASSERT_EQ(dump.status, 0) << dump.text;
        const std::vector<uint64_t> at = tagValues(dump, "0", 273), size = tagValues(dump, "0", 279);
        ASSERT_EQ(at.size(), strips) << dump.text;
        ASSERT_EQ(size.size(), strips) << dump.text;
        t = openMem(once, "rm");
        ASSERT_NE(t, nullptr);
        uint64_t *onceAt = nullptr, *onceSize = nullptr;
        TIFFQueryField(t, TAG_StripOffsets, &onceAt);
        TIFFQueryField(t, TAG_StripByteCounts, &onceSize);
        const std::vector<uint64_t> onceOffsets(onceAt, onceAt + strips), onceSizes(onceSize, onceSize + strips);
        TIFFCloseFile(t);
        EXPECT_EQ(size, onceSizes) << dump.text;
        for (uint32_t s = 0; s < strips; ++s) {
            if (c.compression == COMPRESSION_NONE) {
                EXPECT_EQ(size[s], stripBytes) << "strip " << s;
            }
            ASSERT_LE(at[s] + size[s], file.data.size()) << "strip " << s;
            EXPECT_TRUE(Bytes(file.data.begin() + long(at[s]), file.data.begin() + long(at[s] + size[s])) ==
                        Bytes(once.data.begin() + long(onceOffsets[s]),
                              once.data.begin() + long(onceOffsets[s] + onceSizes[s])))
                << "strip " << s << " holds other bytes than when written once";
        }
        Bytes want;
        for (const Bytes& b : last) want.insert(want.end(), b.begin(), b.end());
        if (decodes) {
            EXPECT_TRUE(dump.pixels == want) << "tifffile decodes other pixels";
        }

        t = openMem(file, "rm");
        ASSERT_NE(t, nullptr);
        for (uint32_t s = 0; s < strips; ++s) {
            Bytes got(stripBytes, 0xAA);
            EXPECT_EQ(TIFFReadDecodedStrip(t, s, got.data(), int64_t(stripBytes)), int64_t(stripBytes)) << "strip " << s;
            EXPECT_TRUE(got == last[s]) << "strip " << s << " reads back other rows";
        }
        TIFFCloseFile(t);
    }
}

// Rows written again from the first row of the strip they are being written
// into start that strip over: it holds only the rows of the last pass, as if
// they had been written once, also when the raw buffer had already been
// flushed to the file (a buffer of one row) and for coders with state.
// tifffile reads the byte counts and the pixels; LZW strips, which it cannot
// decode here, are compared with a model of the coder over the last rows.
TEST(TiffWrite, ScanlinesWrittenAgainWithinTheirStrip) {
    struct Case {
        const char* name;
        uint16_t compression;
        uint32_t rowsPerStrip;
        int64_t rawBuffer; // bytes; -1: the library's size
        std::vector<uint32_t> rows;
    };
    const uint32_t width = 8, height = 6;
    const std::vector<Case> cases = {
        {"uncompressed, strip 0 twice", COMPRESSION_NONE, 2, -1, {0, 1, 0, 1, 2, 3, 4, 5}},
        {"uncompressed, last strip twice", COMPRESSION_NONE, 3, -1, {0, 1, 2, 3, 4, 5, 3, 4, 5}},
        {"uncompressed, flushed rows", COMPRESSION_NONE, 2, 8, {0, 1, 0, 1, 2, 3, 2, 3, 4, 5}},
        {"uncompressed, three passes", COMPRESSION_NONE, 3, -1, {0, 1, 0, 1, 2, 0, 1, 2, 3, 4, 5}},
        {"PackBits", COMPRESSION_PACKBITS, 2, -1, {0, 1, 0, 1, 2, 3, 4, 5, 4, 5}},
        {"PackBits, flushed rows", COMPRESSION_PACKBITS, 3, 9, {0, 1, 2, 0, 1, 2, 3, 4, 5}},
        {"Deflate", COMPRESSION_ADOBE_DEFLATE, 2, -1, {0, 1, 0, 1, 2, 3, 4, 5}},
        {"LZW", COMPRESSION_LZW, 2, -1, {0, 1, 0, 1, 2, 3, 2, 3, 4, 5}},
        {"LZW, three rows", COMPRESSION_LZW, 3, -1, {0, 1, 2, 0, 1, 2, 3, 4, 5}},
    };
    const std::string dir = vqtest::scratchDir("tiff_write_rows_again");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openWriting(file, makeImage(width, height, 1, 8, false, c.rowsPerStrip, 1), c.compression);
        ASSERT_NE(t, nullptr);
        if (c.rawBuffer > 0) {
            ASSERT_EQ(TIFFWriteBufferSetup(t, nullptr, c.rawBuffer), 1);
        }
        NoiseSource noise{11};
        Bytes last(size_t(width) * height, 0);
        for (uint32_t row : c.rows) {
            Bytes line = noise(width, width);
            std::copy(line.begin(), line.end(), last.begin() + long(row * width));
            ASSERT_EQ(TIFFWriteScanline(t, line.data(), row, 0), 1) << "row " << row;
        }
        TIFFCloseFile(t);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectSoundLayout(file.data);

        const bool decodes = c.compression != COMPRESSION_LZW;
        TiffDump dump = tifffileDump(saveFile(dir, "again.tif", file.data), decodes);
        ASSERT_EQ(dump.status, 0) << dump.text;
        const std::vector<uint64_t> at = tagValues(dump, "0", 273), size = tagValues(dump, "0", 279);
        const uint32_t strips = (height + c.rowsPerStrip - 1) / c.rowsPerStrip;
        ASSERT_EQ(at.size(), strips) << dump.text;
        ASSERT_EQ(size.size(), strips) << dump.text;
        for (uint32_t s = 0; s < strips; ++s) {
            const Bytes rows(last.begin() + long(s * c.rowsPerStrip * width),
                             last.begin() + long(std::min(height, (s + 1) * c.rowsPerStrip) * width));
            if (c.compression == COMPRESSION_NONE) {
                EXPECT_EQ(size[s], rows.size()) << "strip " << s;
            }
            if (c.compression == COMPRESSION_LZW) {
                ASSERT_LE(at[s] + size[s], file.data.size()) << "strip " << s;
                EXPECT_TRUE(Bytes(file.data.begin() + long(at[s]), file.data.begin() + long(at[s] + size[s])) ==
                            modelEncode("lzw_model.py", rows))
                    << "strip " << s << " is not the coding of its last rows";
            }
        }
        if (decodes) {
            EXPECT_TRUE(dump.pixels == last) << "tifffile decodes other pixels";
        }
    }
}

// A strip or tile written again stays where it was only when all of it fits
// before the next block; otherwise all of it moves to the end of the file,
// also when only a later flush of the raw buffer (one block large) passes
// that room. tifffile reads every pixel of every block and where the blocks
// lie: no block overlaps another or the header.
TEST(TiffWrite, RewrittenBlockStaysOnlyWhenAllOfItFits) {
    struct Write {
        uint32_t block;
        double noise; // share of the block that is noise
    };
    struct Case {
        const char* name;
        bool tiled;
        uint32_t blocks;
        double firstNoise; // every block's first write
        std::vector<Write> rewrites;
        std::vector<bool> inPlace; // per block: its first offset kept
    };
    // Strips are 200 x 100 (20000 bytes), tiles 128 x 128 (16384 bytes). A
    // block of all noise takes 1/128 more than its raw buffer; one of 0.995
    // noise about 1/200 less than that and more than a buffer.
    const std::vector<Case> cases = {
        {"fits in two flushes", false, 2, 1.0, {{0, 0.995}}, {true, true}},
        {"first flush too big", false, 2, 0.45, {{0, 1.0}}, {false, true}},
        {"one flush too big", false, 2, 0.45, {{0, 0.8}}, {false, true}},
        {"later flush too big", false, 2, 0.995, {{0, 1.0}}, {false, true}},
        {"tile fits in two flushes", true, 2, 1.0, {{0, 0.995}}, {true, true}},
        {"tile later flush too big", true, 2, 0.995, {{0, 1.0}}, {false, true}},
        // Strip 1 moves behind strip 2; strip 0 then has only the room up to
        // strip 2, not up to strip 1's new place.
        {"room ends at the block after it in the file", false, 3, 0.0, {{1, 1.0}, {0, 0.025}}, {false, false, true}},
    };
    const std::string dir = vqtest::scratchDir("tiff_write_rewrite");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseSource noise{99};
        const uint32_t side = c.tiled ? 128 : 200, rows = c.tiled ? 128 : 100;
        const size_t blockBytes = size_t(side) * rows;
        MemFile file;
        Image im = makeImage(side, rows * c.blocks, 1, 8, c.tiled, c.tiled ? 128 : 100, 1);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_PACKBITS);
        ASSERT_NE(t, nullptr);
        std::vector<Bytes> content(c.blocks);
        auto write = [&](uint32_t block, double share) {
            content[block] = noise(size_t(share * double(blockBytes)), blockBytes);
            Bytes in = content[block];
            return c.tiled ? TIFFWriteEncodedTile(t, block, in.data(), int64_t(blockBytes))
                           : TIFFWriteEncodedStrip(t, block, in.data(), int64_t(blockBytes));
        };
        for (uint32_t b = 0; b < c.blocks; ++b) ASSERT_EQ(write(b, c.firstNoise), int64_t(blockBytes));
        std::vector<uint64_t> first(c.blocks);
        uint64_t* offsets = nullptr;
        TIFFQueryField(t, c.tiled ? TAG_TileOffsets : TAG_StripOffsets, &offsets);
        std::copy(offsets, offsets + c.blocks, first.begin());
        for (const Write& w : c.rewrites) ASSERT_EQ(write(w.block, w.noise), int64_t(blockBytes));
        TIFFCloseFile(t);

        TiffDump dump = tifffileDump(saveFile(dir, "rewrite.tif", file.data), true);
        ASSERT_EQ(dump.status, 0) << dump.text;
        Bytes want;
        for (const Bytes& b : content) want.insert(want.end(), b.begin(), b.end());
        EXPECT_TRUE(dump.pixels == want) << "tifffile decodes other pixels";
        const std::vector<uint64_t> at = tagValues(dump, "0", c.tiled ? 324 : 273);
        const std::vector<uint64_t> size = tagValues(dump, "0", c.tiled ? 325 : 279);
        ASSERT_EQ(at.size(), c.blocks) << dump.text;
        ASSERT_EQ(size.size(), c.blocks) << dump.text;
        for (uint32_t a = 0; a < c.blocks; ++a) {
            EXPECT_EQ(at[a] == first[a], c.inPlace[a]) << "block " << a << " at " << at[a];
            EXPECT_GE(at[a], 16u);
            EXPECT_LE(at[a] + size[a], file.data.size());
            for (uint32_t b = a + 1; b < c.blocks; ++b)
                EXPECT_TRUE(at[a] + size[a] <= at[b] || at[b] + size[b] <= at[a])
                    << "blocks " << a << " and " << b << " overlap";
        }
    }
}

// A handle that cannot read: a rewritten strip kept in place that outgrows
// its place cannot take its first bytes along, and its write fails with the
// read error instead of running into the next strip.
TEST(TiffWrite, RewrittenStripThatCannotMoveFails) {
    struct WriteOnly {
        Bytes data;
        uint64_t pos = 0;
    } f;
    auto noRead = [](void*, void*, int64_t) -> int64_t { return 0; };
    auto write = [](void* c, void* buf, int64_t n) -> int64_t {
        auto* w = static_cast<WriteOnly*>(c);
        if (w->pos + uint64_t(n) > w->data.size()) w->data.resize(size_t(w->pos + uint64_t(n)));
        std::memcpy(w->data.data() + w->pos, buf, size_t(n));
        w->pos += uint64_t(n);
        return n;
    };
    auto seek = [](void* c, uint64_t off, int whence) -> uint64_t {
        auto* w = static_cast<WriteOnly*>(c);
        if (whence == 1) off += w->pos;
        else if (whence == 2) off += w->data.size();
        return w->pos = off;
    };
    auto close = [](void*) { return 0; };
    auto size = [](void* c) -> uint64_t { return static_cast<WriteOnly*>(c)->data.size(); };
    MessageLog log;
    TIFFHandle* t = TIFFClientOpen("wo.tif", "w", &f, noRead, write, seek, close, size, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    Image im = makeImage(200, 200, 1, 8, false, 100, 1);
    setTags(t, im, COMPRESSION_PACKBITS, 0);
    NoiseSource noise{99};
    Bytes in = noise(19900, 20000);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, in.data(), 20000), 20000);
    in = noise(19900, 20000);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 1, in.data(), 20000), 20000);
    const Bytes before(f.data.begin() + 16, f.data.end());
    in = noise(20000, 20000);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, in.data(), 20000), -1);
    EXPECT_TRUE(log.hasError("TIFFAppendToStrip: wo.tif: Read error at scanline 0 (0)")) << log.all();
    uint64_t* offsets = nullptr;
    TIFFQueryField(t, TAG_StripOffsets, &offsets);
    const uint64_t second = offsets[1];
    EXPECT_TRUE(Bytes(f.data.begin() + long(second), f.data.begin() + long(second) + 100) ==
                Bytes(before.begin() + long(second - 16), before.begin() + long(second - 16) + 100))
        << "the next strip was overwritten";
    TIFFReleaseHandle(t);
}

// A rewritten strip that does not fit moves whole, leaving what follows it
// intact, as tifffile reads it: the one strip of a file opened for update,
// which its directory follows.
TEST(TiffWrite, RewrittenStripThatDoesNotFitLeavesWhatFollowsIt) {
    std::string dir = vqtest::scratchDir("tiff_write_rewrite");
    NoiseSource noiseThenZeros{99};
    // One uncompressed strip of 100 bytes, then the directory; rewritten with
    // 120 bytes in a 10 x 12 image.
    TiffBuilder b;
    const uint64_t strip = b.addData(Bytes(100, 1));
    b.addIfd({longs(256, {10}), longs(257, {12}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(strip)}), longs(278, {12}), longs(279, {100})});
    MemFile update;
    update.data = b.bytes();
    TIFFHandle* t = openMem(update, "r+");
    ASSERT_NE(t, nullptr);
    Bytes longer = noiseThenZeros(120, 120);
    Bytes in = longer;
    ASSERT_EQ(TIFFWriteRawStrip(t, 0, in.data(), 120), 120);
    TIFFCloseFile(t);
    TiffDump dump = tifffileDump(saveFile(dir, "update.tif", update.data), true);
    ASSERT_EQ(dump.status, 0) << dump.text;
    EXPECT_TRUE(dump.has("page 0 10 12 1")) << dump.text;
    EXPECT_TRUE(dump.pixels == longer);
}

// A tile write that the disk refuses names the tile's first row, counted
// across the grid of its own plane: a 48 x 32 image in 16 x 16 tiles has
// three tiles a row and six a plane. The tiles are placed by pixel.
TEST(TiffWrite, RefusedTileWriteNamesItsFirstRow) {
    struct Case {
        const char* name;
        uint16_t samples;
        uint32_t written; // tiles that fit on the disk, in order
        uint32_t x, y;
        uint16_t sample;
        uint32_t row;
    };
    const Case cases[] = {
        {"second tile of the first row", 1, 1, 16, 0, 0, 0},
        {"second tile of the second row", 1, 4, 31, 17, 0, 16},
        {"first tile of the second row", 1, 3, 0, 16, 0, 16},
        {"second plane, second row", 2, 10, 16, 16, 1, 16},
        {"second plane, first row", 2, 8, 47, 15, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        LimitedFile file;
        file.limit = 16 + uint64_t(c.written) * 256;
        TIFFHandle* t = openLimited(file, "w");
        ASSERT_NE(t, nullptr);
        Image im = makeImage(48, 32, 1, 8, true, 16, 4);
        setTags(t, im, COMPRESSION_NONE, 0);
        if (c.samples > 1) {
            ASSERT_EQ(TIFFSetField(t, TAG_SamplesPerPixel, int(c.samples)), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_SEPARATE)), 1);
        }
        Bytes tile(256, 3);
        for (uint32_t i = 0; i < c.written; ++i) ASSERT_EQ(TIFFWriteEncodedTile(t, i, tile.data(), 256), 256);
        ASSERT_TRUE(log.errors.empty()) << log.all();
        EXPECT_EQ(TIFFWriteTileAt(t, tile.data(), c.x, c.y, 0, c.sample), -1);
        EXPECT_TRUE(log.hasError("TIFFAppendToStrip: full.tif: Write error at scanline " + std::to_string(c.row) +
                                 " ("))
            << log.all();
        TIFFReleaseHandle(t);
    }
}

// A full disk fails the write of every encoder: the failed flush of the raw
// buffer reaches the caller.
// The numbers of a tifffile value line ("tag PAGE CODE TYPE COUNT VALUE"),
// empty when the tag is missing.
std::vector<double> tagNumbers(const TiffDump& dump, const std::string& page, uint32_t code, int* type = nullptr,
                               int* count = nullptr) {
    const std::string head = "tag " + page + " " + std::to_string(code) + " ";
    size_t at = dump.text.find(head);
    std::vector<double> out;
    if (at == std::string::npos) return out;
    const size_t end = dump.text.find('\n', at);
    std::string line = dump.text.substr(at + head.size(), end - at - head.size());
    int t = 0, c = 0, used = 0;
    std::sscanf(line.c_str(), "%d %d %n", &t, &c, &used);
    if (type) *type = t;
    if (count) *count = c;
    std::string value = line.substr(size_t(used));
    for (char& ch : value)
        if (ch == '(' || ch == ')' || ch == ',') ch = ' ';
    const char* p = value.c_str();
    char* next = nullptr;
    for (double v = std::strtod(p, &next); next != p; v = std::strtod(p, &next)) {
        out.push_back(v);
        p = next;
    }
    return out;
}

// Custom tags of a fixed count (not counted by the caller) are written with
// their definition's count and type, whatever the form and byte order.
TEST(TiffWrite, FixedCountCustomValuesSeenByTifffile) {
    std::string dir = vqtest::scratchDir("tiff_write_fixed_counts");
    for (const char* mode : {"w", "w8", "wb"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        MemFile file;
        Image im = makeImage(8, 4, 3, 8, false, 4, 5);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE, 0, mode);
        ASSERT_NE(t, nullptr);
        const float whitePoint[2] = {0.3125f, 0.328125f};
        const float coefficients[3] = {0.25f, 0.5f, 0.125f};
        float matrix[16];
        for (int i = 0; i < 16; ++i) matrix[i] = 0.5f * float(i) - 2.0f;
        const uint8_t version[4] = {1, 4, 0, 0};
        const uint32_t whiteLevel[3] = {4095, 70000, 1};
        ASSERT_EQ(TIFFSetField(t, 318, whitePoint), 1);
        ASSERT_EQ(TIFFSetField(t, 529, coefficients), 1);
        ASSERT_EQ(TIFFSetField(t, 33305, matrix), 1);
        ASSERT_EQ(TIFFSetField(t, 50706, version), 1);
        ASSERT_EQ(TIFFSetField(t, 50717, whiteLevel), 1);
        writeImage(t, im, false);
        TIFFCloseFile(t);
        EXPECT_TRUE(log.errors.empty()) << log.all();

        expectSoundLayout(file.data);
        TiffDump dump = tifffileDump(saveFile(dir, std::string(mode) + ".tif", file.data), false);
        ASSERT_EQ(dump.status, 0) << dump.text;
        const struct {
            uint32_t code;
            int type, count;
            std::vector<double> values;
        } expected[] = {
            {318, 5, 2, {0.3125, 0.328125}},
            {529, 5, 3, {0.25, 0.5, 0.125}},
            {33305, 11, 16, {-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5}},
            {50717, 4, 3, {4095, 70000, 1}},
        };
        for (const auto& e : expected) {
            SCOPED_TRACE(e.code);
            int type = 0, count = 0;
            std::vector<double> got = tagNumbers(dump, "0", e.code, &type, &count);
            EXPECT_EQ(type, e.type) << dump.text;
            EXPECT_EQ(count, e.count);
            if (e.type == 5) { // rationals: numerator, denominator pairs
                ASSERT_EQ(got.size(), e.values.size() * 2) << dump.text;
                for (size_t i = 0; i < e.values.size(); ++i) EXPECT_EQ(got[2 * i] / got[2 * i + 1], e.values[i]) << i;
            } else {
                EXPECT_EQ(got, e.values) << dump.text;
            }
        }
        // Bytes, as tifffile prints them: hexadecimal.
        EXPECT_TRUE(dump.has("tag 0 50706 1 4 01040000")) << dump.text;
    }
}

// A write that fails at any step of the directory (a full disk) fails the
// directory write with the message of that step; with room for the whole
// file the same writes succeed. Two directories, the first with a SubIFD,
// so that the main-chain and the SubIFD links are written too.
TEST(TiffWrite, DirectoryWritesThatRunOutOfRoomSayWhere) {
    auto writeFile = [](uint64_t limit, MessageLog& log) {
        LimitedFile file;
        file.limit = limit;
        TIFFHandle* t = openLimited(file, "w");
        if (t == nullptr) return std::make_pair(false, file.written);
        bool ok = true;
        for (int page = 0; page < 3 && ok; ++page) {
            Image im = makeImage(6, 4, 1, 8, false, 4, uint32_t(page + 1));
            setTags(t, im, COMPRESSION_NONE, 0);
            TIFFSetField(t, TAG_ImageDescription, "a description long enough to be written out of line");
            if (page == 0) {
                const uint64_t slot[1] = {0};
                TIFFSetField(t, TAG_SubIFD, 1, slot);
            }
            Bytes strip = im.pixels;
            ok = TIFFWriteEncodedStrip(t, 0, strip.data(), int64_t(strip.size())) >= 0;
            ok = TIFFWriteCurrentDirectory(t) == 1 && ok;
        }
        TIFFReleaseHandle(t);
        return std::make_pair(ok, file.written);
    };
    MessageLog whole;
    const auto [wrote, size] = writeFile(1u << 20, whole);
    ASSERT_TRUE(wrote) << whole.all();
    ASSERT_TRUE(whole.errors.empty()) << whole.all();
    std::set<std::string> seen;
    for (uint64_t limit = 0; limit < size; ++limit) {
        MessageLog log;
        const auto [ok, written] = writeFile(limit, log);
        EXPECT_FALSE(ok) << "limit " << limit;
        EXPECT_LE(written, limit);
        for (const std::string& e : log.errors) seen.insert(e);
    }
    std::string all;
    for (const std::string& e : seen) all += e + "\n";
    for (const char* expected :
         {"full.tif: Error writing data for field \"ImageDescription\" (0)", "full.tif: Error writing directory count (0)",
          "full.tif: Error writing directory contents (0)", "full.tif: Error writing directory link (0)",
          "TIFFLinkDirectory: Error writing directory link (0)",
          "TIFFLinkDirectory: full.tif: Error writing SubIFD directory link (0)"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected << " among\n" << all;
    }
}

TEST(TiffWrite, FullDiskFailsEveryEncoder) {
    for (uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_DEFLATE}) {
        SCOPED_TRACE(compression);
        MessageLog log;
        LimitedFile file;
        file.limit = 3000;
        TIFFHandle* t = openLimited(file, "w");
        ASSERT_NE(t, nullptr);
        Image im = makeImage(200, 200, 1, 8, false, 200, 13);
        setTags(t, im, compression, 0);
        Bytes strip = im.pixels;
        EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, strip.data(), int64_t(strip.size())), -1);
        EXPECT_TRUE(log.hasError("full.tif: Write error at scanline")) << log.all();
        EXPECT_EQ(TIFFWriteCurrentDirectory(t), 0);
        TIFFReleaseHandle(t);
    }

    // A file opened on a descriptor reports the system's error number: once
    // the header is written, the descriptor is turned to /dev/full, which
    // refuses every write with ENOSPC.
    MessageLog log;
    const std::string path = vqtest::scratchDir("tiff_full_descriptor") + "/full.tif";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    TIFFHandle* t = TIFFOpenDescriptor(fd, "full.tif", "w");
    ASSERT_NE(t, nullptr) << log.all();
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_EQ(::dup2(full, fd), fd);
    ::close(full);
    Image im = makeImage(16, 16, 1, 8, false, 16, 3);
    setTags(t, im, COMPRESSION_NONE, 0);
    Bytes strip = im.pixels;
    TIFFWriteEncodedStrip(t, 0, strip.data(), int64_t(strip.size()));
    EXPECT_EQ(TIFFWriteCurrentDirectory(t), 0);
    EXPECT_TRUE(log.hasError("(" + std::to_string(ENOSPC) + ")")) << log.all();
    TIFFCloseFile(t);
}

} // namespace

namespace {

// The floating-point predictor stores byte planes, most significant first,
// whatever the file's byte order: [1.0, 1.0] becomes the planes 3F 3F, 80 80,
// 00 00, 00 00, differenced bytewise.
TEST(TiffWrite, FloatPredictorPlanesInBothByteOrders) {
    for (const char* mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        MemFile file;
        Image im{2, 1, 1, 32, false, 1, {}};
        float ones[2] = {1.0f, 1.0f};
        im.pixels.assign(reinterpret_cast<uint8_t*>(ones), reinterpret_cast<uint8_t*>(ones) + 8);
        TIFFHandle* t = openWriting(file, im, COMPRESSION_DEFLATE, 3, mode);
        ASSERT_EQ(TIFFSetField(t, TAG_SampleFormat, int(SAMPLEFORMAT_IEEEFP)), 1);
        writeImage(t, im, false);
        TIFFCloseFile(t);

        MemFile copy;
        copy.data = file.data;
        TIFFHandle* r = openMem(copy, "rm");
        ASSERT_NE(r, nullptr);
        Bytes raw(64);
        int64_t n = TIFFReadRawStrip(r, 0, raw.data(), int64_t(raw.size()));
        ASSERT_GT(n, 0);
        Bytes planes(8);
        uLongf size = uLongf(planes.size());
        ASSERT_EQ(uncompress(planes.data(), &size, raw.data(), uLong(n)), Z_OK);
        EXPECT_EQ(planes, Bytes({0x3F, 0x00, 0x41, 0x00, 0x80, 0x00, 0x00, 0x00}));
        float back[2] = {};
        ASSERT_EQ(TIFFReadDecodedStrip(r, 0, back, 8), 8);
        EXPECT_EQ(back[0], 1.0f);
        EXPECT_EQ(back[1], 1.0f);
        TIFFCloseFile(r);
    }
}

} // namespace

namespace {

// Appending to an existing file: its own byte-order mark decides, so 'b' on
// a little-endian file appends little-endian directories to its chain.
TEST(TiffWrite, AppendKeepsTheFilesByteOrder) {
    for (const char* mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        const bool bigEndian = mode[1] == 'b';
        MessageLog log;
        MemFile file;
        Image first = makeImage(9, 7, 1, 16, false, 4, 40);
        TIFFHandle* t = openWriting(file, first, COMPRESSION_LZW, 0, mode);
        writeImage(t, first, false);
        TIFFCloseFile(t);

        for (const char* append : {"a", "ab"}) {
            t = openMem(file, append);
            ASSERT_NE(t, nullptr) << log.all();
            EXPECT_EQ(TIFFIsByteSwapped(t), bigEndian ? 1 : 0);
            Image more = makeImage(5, 3, 1, 16, false, 3, append[1] ? 42 : 41);
            setTags(t, more, COMPRESSION_NONE, 0);
            writeImage(t, more, false);
            TIFFCloseFile(t);
        }
        ASSERT_TRUE(log.errors.empty()) << log.all();
        expectReadsBack(file, 0, first);
        expectReadsBack(file, 1, makeImage(5, 3, 1, 16, false, 3, 41));
        expectReadsBack(file, 2, makeImage(5, 3, 1, 16, false, 3, 42));
    }
}

} // namespace

namespace {

// Raw strips and tiles are stored as given, in any order, and counted whole:
// blocks coded here with PackBits, written last first, decode through
// tifffile to the image.
TEST(TiffWrite, RawBlocksAreStoredAsGiven) {
    const std::string dir = vqtest::scratchDir("tiff_write_raw");
    for (bool tiled : {false, true}) {
        for (const char* mode : {"w", "w8b"}) {
            SCOPED_TRACE(std::string(tiled ? "tiles " : "strips ") + mode);
            MessageLog log;
            MemFile file;
            Image im = makeImage(40, 35, 1, 8, tiled, 16, 17);
            TIFFHandle* t = openWriting(file, im, COMPRESSION_PACKBITS, 0, mode);
            ASSERT_NE(t, nullptr);
            std::vector<uint64_t> sizes;
            for (uint32_t i = blockCount(im); i-- > 0;) {
                Bytes coded = packBitsEncode(cutBlock(im, i));
                ASSERT_EQ(tiled ? TIFFWriteRawTile(t, i, coded.data(), int64_t(coded.size()))
                                : TIFFWriteRawStrip(t, i, coded.data(), int64_t(coded.size())),
                          int64_t(coded.size()));
                sizes.insert(sizes.begin(), coded.size());
            }
            TIFFCloseFile(t);
            ASSERT_TRUE(log.errors.empty()) << log.all();
            expectSoundLayout(file.data);
            TiffDump dump = tifffileDump(saveFile(dir, "raw.tif", file.data), true);
            ASSERT_EQ(dump.status, 0) << dump.text;
            EXPECT_EQ(tagValues(dump, "0", tiled ? 325 : 279), sizes) << dump.text;
            EXPECT_TRUE(dump.pixels == im.pixels) << "tifffile decodes other pixels";
        }
    }
}

// A strip far past the end grows the arrays by as many strips as it needs
// (growing by one would leave it outside them).
TEST(TiffWrite, StripFarPastTheEndGrowsTheArrays) {
    MemFile file;
    Image im = makeImage(4, 4, 1, 8, false, 2, 8);
    TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE);
    Bytes strip(8, 5);
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 6, strip.data(), 8), 8);
    EXPECT_EQ(TIFFWriteRawStrip(t, 9, strip.data(), 8), 8);
    uint64_t* counts = nullptr;
    ASSERT_EQ(TIFFQueryField(t, TAG_StripByteCounts, &counts), 1);
    EXPECT_EQ(counts[6], 8u);
    EXPECT_EQ(counts[9], 8u);
    EXPECT_EQ(counts[7], 0u);
    TIFFCloseFile(t);
}

} // namespace

namespace {

// A checkpointed directory is written again in place while nothing follows
// it; once strips were appended after it, it moves to the end of the file
// instead of growing over them.
// A directory rewritten from a file opened for update moves to the end of
// the file and keeps its place in the chain, whichever it is (the first,
// linked from the header, a middle one or the last), in classic and BigTIFF
// files: tifffile reads every page in order, the new value on the rewritten
// one only, and every pixel.
TEST(TiffWrite, RewrittenDirectoryKeepsItsPlaceInTheChain) {
    const std::string dir = vqtest::scratchDir("tiff_write_rewrite_dir");
    for (const char* mode : {"w", "w8b"}) {
        for (uint16_t which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::string(mode) + " directory " + std::to_string(which));
            MessageLog log;
            MemFile file;
            TIFFHandle* t = openMem(file, mode);
            ASSERT_NE(t, nullptr);
            std::vector<Image> images;
            for (uint32_t i = 0; i < 3; ++i) {
                images.push_back(makeImage(8 + i, 4, 1, 8, false, 4, 60 + i));
                setTags(t, images[i], COMPRESSION_NONE, 0);
                writeImage(t, images[i], false);
                ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
            }
            TIFFCloseFile(t);
            const size_t before = file.data.size();

            t = openMem(file, "r+");
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(TIFFSelectDirectory(t, which), 1);
            ASSERT_EQ(TIFFSetField(t, TAG_ImageDescription, "rewritten"), 1);
            ASSERT_EQ(TIFFRewriteDirectory(t), 1) << log.all();
            TIFFCloseFile(t);
            ASSERT_TRUE(log.errors.empty()) << log.all();

            TiffDump dump = tifffileDump(saveFile(dir, "r.tif", file.data), true);
            ASSERT_EQ(dump.status, 0) << dump.text;
            for (uint32_t i = 0; i < 3; ++i) {
                const std::string page = std::to_string(i);
                EXPECT_TRUE(dump.has("page " + page + " " + std::to_string(8 + i) + " 4 1")) << dump.text;
                EXPECT_EQ(dump.has("tag " + page + " 270 2 10 rewritten"), i == which) << dump.text;
            }
            EXPECT_FALSE(dump.has("page 3 8 4 1")) << dump.text;
            Bytes want;
            for (const Image& im : images) want.insert(want.end(), im.pixels.begin(), im.pixels.end());
            EXPECT_TRUE(dump.pixels == want);
            // The rewritten directory lies past the file's old end.
            MemFile copy;
            copy.data = file.data;
            TIFFHandle* r = openMem(copy, "rm");
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(TIFFCountDirectories(r), 3);
            ASSERT_EQ(TIFFSelectDirectory(r, which), 1);
            EXPECT_GE(TIFFDirectoryOffset(r), before);
            TIFFCloseFile(r);
        }
    }
}

TEST(TiffWrite, CheckpointThenMoreStrips) {
    MessageLog log;
    MemFile file;
    Image im = makeImage(16, 8, 1, 8, false, 4, 50);
    TIFFHandle* t = openWriting(file, im, COMPRESSION_NONE);
    Bytes first = cutBlock(im, 0), second = cutBlock(im, 1);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, first.data(), int64_t(first.size())), int64_t(first.size()));
    ASSERT_EQ(TIFFCheckpointCurrentDirectory(t), 1);
    const uint64_t checkpointed = TIFFDirectoryOffset(t);
    ASSERT_EQ(TIFFCheckpointCurrentDirectory(t), 1);
    EXPECT_EQ(TIFFDirectoryOffset(t), checkpointed); // nothing followed: in place
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 1, second.data(), int64_t(second.size())), int64_t(second.size()));
    TIFFSetField(t, TAG_ImageDescription, "written after the checkpoint, longer than before");
    ASSERT_EQ(TIFFWriteCurrentDirectory(t), 1) << log.all();
    TIFFCloseFile(t);
    EXPECT_NE(le32(file.data, 4), checkpointed);
    expectReadsBack(file, 0, im);
    MemFile copy;
    copy.data = file.data;
    TIFFHandle* r = openMem(copy, "rm");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TIFFCountDirectories(r), 1);
    TIFFCloseFile(r);
}

} // namespace
