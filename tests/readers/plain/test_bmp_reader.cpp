/*
 * Builds bitmaps byte by byte in memory and compares what the reader delivers with colours
 * computed from each pixel's position. A BmpSpec describes a file, bmpFile turns it into bytes,
 * streamOver and bmpLoader open it, and the tests then load the whole image or read it in strips.
 * Expected pixels come from the same colour functions that fill the file, through expectedRow and
 * expectedImage. The string with the bytes must outlive its stream. Refusals are recognised by the
 * exact text on standard error, and the saver is checked both by its bytes and by reading them
 * back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "engine/base/imageContainer.h"
#include "readers/plain/bmp_reader.h"
#include "strip_helpers.h"

using namespace plaintest;

namespace {

// The defaults give a valid 24-bit file of 4 x 3 pixels, 54 + 3 x 12 = 90 bytes long, and a test
// changes only what it is about. Nothing checks that the fields agree, which is how the refused
// files are made.
struct BmpSpec {
    int width = 4;
    int height = 3;
    int bitsPerPixel = 24;
    // A size of 12 selects the short header with 16-bit fields. Compression, resolution, colour
    // count and row direction have no place in it and are not written.
    uint32_t headerSize = 40;
    uint32_t coloursUsed = 0;
    int32_t pixelsPerMetre = 0;
    uint16_t planes = 1;
    uint32_t compression = 0;
    bool topDown = false;
    // Fewer rows than the height leave out the ones stored last, which are the top image rows in a
    // bottom-up file.
    int rowsStored = -1; // all
    char magic = 'M';
    // Bit masks R, G, B (and A): behind a 40-byte header, inside longer ones.
    std::vector<uint32_t> masks;
};

// 16-bit pixels: 5-6-5 when the green mask says so, else 5-5-5.
bool sixBitGreen(const BmpSpec& b) { return b.masks.size() > 1 && b.masks[1] == 0x07E0u; }
// Keeps the low bits only, so colours wrap round instead of saturating: 40 in 5 bits becomes 8.
unsigned field(int value, int bits) { return unsigned(value) % (1u << bits); }
// Stretches a field to the full byte range and rounds: a 5-bit 16 is 16 x 255 / 31 = 131.6, so
// 132.
uint8_t scaled(unsigned v, int bits) { return uint8_t(std::lround(v * 255.0 / ((1 << bits) - 1))); }

// Colour of image pixel (x, y), y counted from the top.
uint8_t red(int x, int y) { return uint8_t(x); }
// Each channel depends on x and y in its own way, so swapped channels or rows show up. Pixel (1,
// 2) has red 1, green 6, blue 7 and fourth byte 203. Larger values wrap at 256.
uint8_t green(int x, int y) { return uint8_t(y * 3); }
uint8_t blue(int x, int y) { return uint8_t(x * 5 + y); }
uint8_t fourth(int x, int y) { return uint8_t(200 + x + y); }

// Bitmap fields are little-endian, low byte first.
void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v);
    put16(s, at + 2, v >> 16);
}

// A bitmap with a colour table of junk bytes and row padding of junk bytes,
// so a reader that looks at either gives itself away.
std::string bmpFile(const BmpSpec& b) {
    // Whole bytes only: at 1 bit per pixel this is 0 and the rows come out empty, at 8 bits the
    // rows stay junk. Both serve only for files that are refused by their header.
    const int bytesPerPixel = b.bitsPerPixel / 8;
    // Rows are padded to a multiple of four bytes: 101 pixels of 3 bytes are 303 and take 304.
    const size_t stride = (size_t(b.width) * bytesPerPixel + 3) / 4 * 4;
    // The masks start at byte 54 either way. Behind a 40-byte header they need room of their own,
    // while longer headers already contain that place; counting them there too would move the
    // pixel data.
    const uint32_t masksBehind = b.headerSize == 40 ? uint32_t(4 * b.masks.size()) : 0;
    const uint32_t offset = 14 + b.headerSize + masksBehind + 4 * b.coloursUsed;
    std::string s(offset, '\0');
    for (size_t i = 0; i < b.masks.size() && b.headerSize != 12; ++i)
        put32(s, 14 + 40 + 4 * i, b.masks[i]);
    s[0] = 'B';
    s[1] = b.magic;
    put32(s, 10, offset);
    put32(s, 14, b.headerSize);
    if (b.headerSize == 12) {
        // The short header stores width and height in two bytes each, so the planes and bit depth
        // follow at 22 and 24 instead of 26 and 28.
        put16(s, 18, uint32_t(b.width));
        put16(s, 20, uint32_t(b.height));
        put16(s, 22, b.planes);
        put16(s, 24, uint32_t(b.bitsPerPixel));
    } else {
        put32(s, 18, uint32_t(b.width));
        // A negative height is how a bitmap says that its rows are stored top-down.
        put32(s, 22, uint32_t(b.topDown ? -b.height : b.height));
        put16(s, 26, b.planes);
        put16(s, 28, uint32_t(b.bitsPerPixel));
        put32(s, 30, b.compression);
        put32(s, 38, uint32_t(b.pixelsPerMetre));
        put32(s, 42, uint32_t(b.pixelsPerMetre));
        put32(s, 46, b.coloursUsed);
    }
    std::memset(&s[14 + b.headerSize + masksBehind], 0xAB, 4 * b.coloursUsed);
    const int rows = b.rowsStored < 0 ? b.height : b.rowsStored;
    for (int i = 0; i < rows; ++i) {
        // Stored row i is image row i in a top-down file and is counted from the bottom otherwise:
        // with 3 rows, the first one stored is image row 2.
        const int y = b.topDown ? i : b.height - 1 - i;
        std::string row(stride, char(0xCD));
        for (int x = 0; bytesPerPixel == 2 && x < b.width; ++x) {
            const bool six = sixBitGreen(b);
            // Blue takes the lowest five bits and green starts at bit 5. Red starts at bit 11
            // behind a six-bit green and at bit 10 behind a five-bit one, where the top bit stays
            // 0.
            const unsigned v = field(blue(x, y), 5) | field(green(x, y), six ? 6 : 5) << 5 |
                               field(red(x, y), 5) << (six ? 11 : 10);
            row[size_t(x) * 2] = char(v);
            row[size_t(x) * 2 + 1] = char(v >> 8);
        }
        // The longer pixels are stored as blue, green, red and, with 32 bits, the fourth byte.
        for (int x = 0; bytesPerPixel >= 3 && x < b.width; ++x) {
            char* p = &row[size_t(x) * bytesPerPixel];
            p[0] = char(blue(x, y));
            p[1] = char(green(x, y));
            p[2] = char(red(x, y));
            if (bytesPerPixel == 4)
                p[3] = char(fourth(x, y));
        }
        s += row;
    }
    // The file size can only be filled in now that the rows are appended.
    put32(s, 2, uint32_t(s.size()));
    return s;
}

// Image row y in a delivered format; `hasFourth` says whether the file
// stored a fourth byte (else RGBA output is opaque).
Bytes expectedRow(int width, int y, int format, bool hasFourth) {
    Bytes row;
    for (int x = 0; x < width; ++x) {
        const uint8_t a = hasFourth ? fourth(x, y) : 255;
        switch (format) {
        case 1: row.insert(row.end(), {blue(x, y), green(x, y), red(x, y)}); break;
        case 2: row.insert(row.end(), {blue(x, y), green(x, y), red(x, y), a}); break;
        case 4: row.insert(row.end(), {red(x, y), green(x, y), blue(x, y)}); break;
        case 5: row.insert(row.end(), {red(x, y), green(x, y), blue(x, y), a}); break;
        }
    }
    return row;
}

std::vector<Bytes> expectedImage(int width, int height, int format, bool hasFourth) {
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(expectedRow(width, y, format, hasFourth));
    return rows;
}

// Creating the loader is expected to succeed for bad files too. Their refusal shows only when the
// header is read, for example by getFileInfo.
vq_ptr<vq_loader_base> bmpLoader(const vq_ptr<vq_stream>& stream) {
    vq_ptr<vq_loader_base> loader;
    EXPECT_TRUE(createBMPLoader(stream.get(), loader.put()));
    return loader;
}

// Holds for the formats 1, 2, 4 and 5 that the bitmap loader delivers; the one-byte format 6 is
// not covered.
int bytesPerPixel(int format) {
    return format == 2 || format == 5 ? 4 : 3;
}

TEST(BmpReader, Rows101x2KeepTheirPaddingOutAndComeTopDown) {
    BmpSpec spec;
    spec.width = 101;
    spec.height = 2;
    const std::string file = bmpFile(spec);
    auto stream = streamOver(file);
    auto info = vq_ptr<vq_BMPFileInfo>::adopt(vq_BMPFileInfo::create());
    ASSERT_TRUE(info->readHeader(stream.get()));
    // 101 x 3 = 303 bytes of pixels, rounded up to 304.
    EXPECT_EQ(info->getRowStride(), 304);
    EXPECT_EQ(stream->tell(), 54) << "the header read leaves the stream on the first stored row";

    vq_ptr<imageContainer> image;
    createImageContainer(image.put());
    // The stream still stands at byte 54 from the header read, so this load also shows that the
    // loader does not depend on starting at 0.
    ASSERT_TRUE(bmpLoader(stream)->loadImage(image.get(), 1));
    EXPECT_EQ(image->getFormat(), 1);
    EXPECT_EQ(rowsOf(image.get(), 3), expectedImage(101, 2, 1, false));
}

// Format 2 is offered only when the file stores a fourth byte. Format 5 is offered for 24-bit
// files as well, with 255 filled in.
TEST(BmpReader, EveryDeliverableFormatHasTheRightBytes) {
    for (int bits : {24, 32}) {
        BmpSpec spec;
        spec.width = 5;
        spec.height = 3;
        spec.bitsPerPixel = bits;
        const std::string file = bmpFile(spec);
        auto stream = streamOver(file);
        auto loader = bmpLoader(stream);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        const std::set<int> formats = info->getPixelFormats();
        const std::set<int> expected =
            bits == 24 ? std::set<int>{1, 4, 5} : std::set<int>{1, 2, 4, 5};
        EXPECT_EQ(formats, expected);
        for (int format : formats) {
            SCOPED_TRACE(testing::Message() << bits << "-bit as " << format);
            vq_ptr<imageContainer> image;
            createImageContainer(image.put());
            ASSERT_TRUE(loader->loadImage(image.get(), format));
            EXPECT_EQ(image->getFormat(), format);
            EXPECT_EQ(rowsOf(image.get(), bytesPerPixel(format)),
                      expectedImage(5, 3, format, bits == 32));
        }
        vq_ptr<imageContainer> image;
        createImageContainer(image.put());
        EXPECT_FALSE(loader->loadImage(image.get(), 6));
        if (bits == 24) {
            EXPECT_FALSE(loader->loadImage(image.get(), 2));
        }
    }
}

TEST(BmpReader, FileInfoOf24And32BitFiles) {
    struct Case {
        int bits;
        int format;
        bool alpha;
        const char* report;
    };
    const Case cases[] = {
        {24, 1, false, "Width 6 Height 2\n24-bit Windows Bitmap format\n"},
        {32, 2, true, "Width 6 Height 2\n32-bit Windows Bitmap format\n"},
    };
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.width = 6;
        spec.height = 2;
        spec.bitsPerPixel = c.bits;
        // 2835 pixels per metre x 0.0254 is 72.009, which must be reported as 72 per inch.
        spec.pixelsPerMetre = 2835;
        const std::string file = bmpFile(spec);
        auto stream = streamOver(file);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(bmpLoader(stream)->getFileInfo(info.put()));
        EXPECT_EQ(info->getPixelFormat(), c.format);
        EXPECT_EQ(info->hasAlpha(), c.alpha);
        EXPECT_EQ(info->getResolution(), IntPair(72, 72));
        EXPECT_EQ(info->getImageSize(), IntPair(6, 2));
        // Asking for the file info leaves the stream where it was, unlike readHeader, which leaves
        // it at the pixel rows.
        EXPECT_EQ(stream->tell(), 0);
        char text[128] = {};
        FILE* out = fmemopen(text, sizeof text, "w");
        info->printReport(out);
        // Closing the stream flushes the report into text, so it must happen before the
        // comparison.
        std::fclose(out);
        EXPECT_STREQ(text, c.report);
    }
}

TEST(BmpReader, HeaderVariantsThatAreRead) {
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    // Starts from the default spec and applies one change, so each case names only what differs
    // from a plain file.
    auto with = [](auto change) {
        BmpSpec s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"core header", with([](BmpSpec& s) { s.headerSize = 12; })},
        {"64-byte header", with([](BmpSpec& s) { s.headerSize = 64; })},
        {"width beyond 16 bits", with([](BmpSpec& s) { s.width = 70000; s.height = 1; })},
        // The rows start at the pixel data offset, behind the colour table.
        {"colour table", with([](BmpSpec& s) { s.coloursUsed = 256; })},
        {"colour table, 32-bit", with([](BmpSpec& s) { s.coloursUsed = 3; s.bitsPerPixel = 32; })},
        {"rows stored top-down", with([](BmpSpec& s) { s.topDown = true; s.height = 5; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = bmpFile(c.spec);
        auto stream = streamOver(file);
        auto loader = bmpLoader(stream);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getImageSize(), IntPair(c.spec.width, c.spec.height));
        vq_ptr<imageContainer> image;
        createImageContainer(image.put());
        // Format 4 has no fourth byte, so the 24-bit and the 32-bit cases share one expectation.
        ASSERT_TRUE(loader->loadImage(image.get(), 4));
        EXPECT_EQ(rowsOf(image.get(), 3), expectedImage(c.spec.width, c.spec.height, 4, false));
    }
}

TEST(BmpReader, LaterHeadersAndStandardMasksReadAsThePlainLayouts) {
    const std::vector<uint32_t> bgrx = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    const std::vector<uint32_t> bgra = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    const std::vector<uint32_t> rgb565 = {0xF800u, 0x07E0u, 0x001Fu};
    const std::vector<uint32_t> rgb555 = {0x7C00u, 0x03E0u, 0x001Fu};
    const std::vector<uint32_t> argb1555 = {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u};
    struct Case {
        const char* name;
        uint32_t headerSize;
        int bits;
        uint32_t compression;
        std::vector<uint32_t> masks;
    };
    // Compression 3 brings masks for red, green and blue, and 6 brings alpha as well. The case
    // with unused masks has red and blue swapped under compression 0, so a reader that looked at
    // them would swap the colours.
    const Case cases[] = {
        {"108-byte header", 108, 24, 0, {}},
        {"124-byte header", 124, 24, 0, {}},
        {"124-byte header, unused masks", 124, 32, 0, {0xFFu, 0xFF00u, 0xFF0000u, 0}},
        {"124-byte header, 8-8-8-8 masks", 124, 32, 3, bgra},
        {"108-byte header, 8-8-8 masks", 108, 32, 3, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0}},
        {"40-byte header, masks behind it", 40, 32, 3, bgrx},
        {"40-byte header, alpha masks behind it", 40, 32, 6, bgra},
        {"52-byte header", 52, 32, 3, bgrx},
        {"56-byte header", 56, 32, 3, bgra},
        {"16 bits without masks are 5-5-5", 40, 16, 0, {}},
        {"5-6-5", 40, 16, 3, rgb565},
        {"5-5-5", 124, 16, 3, rgb555},
        {"1-5-5-5", 56, 16, 3, argb1555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.width = 7; // 16-bit rows of 14 bytes and 2 of padding
        // 40 rows read 16 at a time give strips of 16, 16 and 8, so the conversion also runs
        // across strip borders and over a short last strip.
        spec.height = 40;
        spec.headerSize = c.headerSize;
        spec.bitsPerPixel = c.bits;
        spec.compression = c.compression;
        spec.masks = c.masks;
        const std::string file = bmpFile(spec);
        auto stream = streamOver(file);
        auto loader = bmpLoader(stream);
        vq_ptr<vq_FileInfo> info;
        // A layout that is supported must be read without a word on standard error.
        ASSERT_TRUE(stderrOf([&] { EXPECT_TRUE(loader->getFileInfo(info.put())); }).empty());
        ASSERT_TRUE(info != nullptr);
        EXPECT_EQ(info->getPixelFormat(), c.bits == 32 ? 2 : 1);
        EXPECT_EQ(info->getImageSize(), IntPair(7, 40));
        std::vector<Bytes> expected = expectedImage(7, 40, 4, false);
        // A 16-bit file has lost the upper bits of each colour, so the expectation is cut to the
        // field and stretched again. Green in row 39 is 117: five bits keep 21, which gives 173,
        // and six bits keep 53, which gives 215.
        if (c.bits == 16) {
            const bool six = sixBitGreen(spec);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 7; ++x) {
                    uint8_t* p = &expected[size_t(y)][size_t(x) * 3];
                    p[0] = scaled(field(red(x, y), 5), 5);
                    p[1] = scaled(field(green(x, y), six ? 6 : 5), six ? 6 : 5);
                    p[2] = scaled(field(blue(x, y), 5), 5);
                }
        }
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(loader->getStripLoader(strips.put()));
        const StripPass pass = readAllStrips(strips.get(), 16, 4, 3);
        EXPECT_TRUE(pass.allRead);
        EXPECT_EQ(pass.rows, expected);
    }
}

// 16-bit pixels worked by hand: each field scaled to 0-255 and rounded (a
// 5-bit 16 is 132, a 6-bit 32 is 130). The top bit is no colour in the 5-5-5
// layouts (an alpha or unused bit, set here on half the pixels) and the top
// bit of red in 5-6-5.
TEST(BmpReader, SixteenBitFieldsWorkedByHand) {
    using Pixel = std::array<uint8_t, 3>; // R, G, B
    // 0xC210 has the top bit set and 16 in each field, so it is grey 132. 0x8000 is only the top
    // bit: black here, but red 16 and therefore 132 in the 5-6-5 list below.
    const std::vector<uint16_t> words555 = {0xFC00, 0x7C00, 0x8000, 0x83E0, 0x801F, 0xC210, 0x0421, 0xFFFF};
    const std::vector<Pixel> rgb555 = {{255, 0, 0},   {255, 0, 0},   {0, 0, 0}, {0, 255, 0},
                                       {0, 0, 255},   {132, 132, 132}, {8, 8, 8}, {255, 255, 255}};
    const std::vector<uint16_t> words565 = {0xF800, 0x07E0, 0x001F, 0x8000, 0x0400, 0x0821, 0xFFFF, 0x0000};
    const std::vector<Pixel> rgb565 = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 0, 0},
                                       {0, 130, 0}, {8, 4, 8},   {255, 255, 255}, {0, 0, 0}};
    struct Case {
        const char* name;
        uint32_t headerSize;
        uint32_t compression;
        std::vector<uint32_t> masks;
        // These are references to the lists above, which must therefore outlive the cases.
        const std::vector<uint16_t>& words;
        const std::vector<Pixel>& pixels;
    };
    const Case cases[] = {
        {"5-5-5 without masks", 40, 0, {}, words555, rgb555},
        {"1-5-5-5 masks", 56, 3, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}, words555, rgb555},
        {"5-5-5 masks behind a 40-byte header", 40, 3, {0x7C00u, 0x03E0u, 0x001Fu}, words555, rgb555},
        {"5-6-5 masks behind a 40-byte header", 40, 3, {0xF800u, 0x07E0u, 0x001Fu}, words565, rgb565},
        {"5-6-5 masks in a 124-byte header", 124, 3, {0xF800u, 0x07E0u, 0x001Fu, 0}, words565, rgb565},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.width = 8;
        spec.height = 2;
        spec.bitsPerPixel = 16;
        spec.headerSize = c.headerSize;
        spec.compression = c.compression;
        spec.masks = c.masks;
        // bmpFile writes the headers only, and the test appends its own pixel words behind them.
        spec.rowsStored = 0;
        // Image row 0 holds the words in order, row 1 reversed; rows are
        // stored bottom-up, 16 bytes each.
        std::string file = bmpFile(spec);
        // The reversed row is image row 1, the bottom one, so it is stored first.
        for (bool reversed : {true, false})
            for (int x = 0; x < 8; ++x) {
                const uint16_t w = c.words[size_t(reversed ? 7 - x : x)];
                file.push_back(char(w & 0xFF));
                file.push_back(char(w >> 8));
            }
        // The size written by bmpFile covered the headers alone and is brought up to date after
        // the rows are added.
        put32(file, 2, uint32_t(file.size()));
        std::vector<Bytes> expected(2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x) {
                const Pixel& p = c.pixels[size_t(y == 1 ? 7 - x : x)];
                expected[size_t(y)].insert(expected[size_t(y)].end(), p.begin(), p.end());
            }
        auto stream = streamOver(file);
        auto loader = bmpLoader(stream);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(loader->getStripLoader(strips.put()));
        const StripPass pass = readAllStrips(strips.get(), 2, 4, 3);
        EXPECT_TRUE(pass.allRead);
        EXPECT_EQ(pass.rows, expected);
    }
}

// The whole message is compared, so a file refused for another reason than the intended one fails
// its case.
TEST(BmpReader, RefusedFiles) {
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    };
    auto fileWith = [](auto change) {
        BmpSpec s;
        change(s);
        return bmpFile(s);
    };
    const Case cases[] = {
        {"palette image", fileWith([](BmpSpec& s) { s.bitsPerPixel = 8; s.coloursUsed = 256; }),
         "Bitmaps of 8 bits per pixel are not supported\n"},
        {"1-bit", fileWith([](BmpSpec& s) { s.bitsPerPixel = 1; }), "Bitmaps of 1 bits per pixel are not supported\n"},
        {"100-byte header", fileWith([](BmpSpec& s) { s.headerSize = 100; }),
         "Bitmap info header of 100 bytes is not a known header\n"},
        {"two planes", fileWith([](BmpSpec& s) { s.planes = 2; }), "Bitmap with 2 planes is not valid\n"},
        {"257 colours", fileWith([](BmpSpec& s) { s.coloursUsed = 257; }),
         "Bitmap colour table of 257 entries is not valid\n"},
        {"run-length compressed", fileWith([](BmpSpec& s) { s.compression = 1; }),
         "Bitmap compression 1 is not supported\n"},
        {"masks with 24 bits", fileWith([](BmpSpec& s) { s.compression = 3; s.masks = {0xFF0000u, 0xFF00u, 0xFFu}; }),
         "Bitmap compression 3 is not supported\n"},
        // The OS/2 header's code 3 is a compression, not masks.
        {"OS/2 Huffman", fileWith([](BmpSpec& s) { s.headerSize = 64; s.compression = 3; s.bitsPerPixel = 32; }),
         "Bitmap compression 3 is not supported\n"},
        {"R and B masks swapped", fileWith([](BmpSpec& s) {
             // These masks are complete and do not overlap, but they put red in the lowest byte,
             // which is not among the layouts the reader takes.
             s.bitsPerPixel = 32;
             s.compression = 3;
             s.masks = {0xFFu, 0xFF00u, 0xFF0000u};
         }), "Bitmap bit masks 000000FF 0000FF00 00FF0000 00000000 are not a supported layout\n"},
        {"10-10-10 masks", fileWith([](BmpSpec& s) {
             s.headerSize = 124;
             s.bitsPerPixel = 32;
             s.compression = 3;
             s.masks = {0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u};
         }), "Bitmap bit masks 3FF00000 000FFC00 000003FF C0000000 are not a supported layout\n"},
        {"4-4-4 masks", fileWith([](BmpSpec& s) {
             s.bitsPerPixel = 16;
             s.compression = 3;
             s.masks = {0x0F00u, 0x00F0u, 0x000Fu};
         }), "Bitmap bit masks 00000F00 000000F0 0000000F 00000000 are not a supported layout\n"},
        {"masks cut short", fileWith([](BmpSpec& s) { s.compression = 3; s.bitsPerPixel = 16; }).substr(0, 60),
         "Bitmap headers end early\n"},
        {"zero width", fileWith([](BmpSpec& s) { s.width = 0; }), "Bitmap size 0 x 3 is not supported\n"},
        // Rows the file does not hold are refused before anything is sized by them.
        {"one row missing", fileWith([](BmpSpec& s) { s.rowsStored = 2; }),
         "Bitmap of 4 x 3 pixels needs 90 bytes but the file holds 78\n"},
        {"4 x 4,128,771 in 86 bytes", fileWith([](BmpSpec& s) {
             // The file holds 54 + 2 x 16 = 86 bytes, while the header asks for 54 + 4128771 x 16
             // = 66060390.
             s.bitsPerPixel = 32;
             s.height = 4128771;
             s.rowsStored = 2;
         }), "Bitmap of 4 x 4128771 pixels needs 66060390 bytes but the file holds 86\n"},
        {"33,554,436 x 3 in 54 bytes", fileWith([](BmpSpec& s) {
             // One row alone would take 33554436 x 4 = 134217744 bytes, and three of them plus the
             // 54 header bytes make 402653286.
             s.bitsPerPixel = 32;
             s.width = 33554436;
             s.rowsStored = 0;
         }), "Bitmap of 33554436 x 3 pixels needs 402653286 bytes but the file holds 54\n"},
        {"not BM", fileWith([](BmpSpec& s) { s.magic = 'A'; }), "Not a Windows Bitmap file (no BM signature)\n"},
        {"header cut short", bmpFile(BmpSpec{}).substr(0, 30), "Bitmap headers end early\n"},
        {"empty", "", "Not a Windows Bitmap file (no BM signature)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = streamOver(c.file);
        auto loader = bmpLoader(stream);
        vq_ptr<vq_FileInfo> info;
        EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(loader->getFileInfo(info.put())); }), c.reason);
        EXPECT_TRUE(info == nullptr);
        vq_ptr<vq_stripLoader_base> strips;
        // A strip loader is still handed out for a refused file, but it has size 0 x 0 and cannot
        // be prepared. The capture only keeps the repeated message out of the test output.
        stderrOf([&] {
            ASSERT_TRUE(loader->getStripLoader(strips.put()));
            EXPECT_EQ(strips->getImageSize(), IntPair(0, 0));
            EXPECT_FALSE(strips->prepareStrips(16, 4));
        });
    }
}

// In the bottom-up file the first strip, image rows 0 to 99, is stored last, as rows 249 down to
// 150. Both directions must deliver the same rows in the same strips.
TEST(BmpReader, StripsOf100RowsOver250) {
    for (bool topDown : {false, true}) {
        BmpSpec spec;
        spec.width = 7;
        spec.height = 250;
        spec.topDown = topDown;
        const std::string file = bmpFile(spec);
        auto stream = streamOver(file);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(bmpLoader(stream)->getStripLoader(strips.put()));
        EXPECT_EQ(strips->getImageSize(), IntPair(7, 250));
        EXPECT_EQ(strips->getMaxStripHeight(), 250);
        // This is the format of the file itself; the strips below are asked for in format 4 and
        // converted.
        EXPECT_EQ(strips->getFormat(), 1);
        const StripPass pass = readAllStrips(strips.get(), 100, 4, 3);
        ASSERT_TRUE(pass.prepared);
        EXPECT_TRUE(pass.allRead);
        EXPECT_EQ(pass.heights, (std::vector<int>{100, 100, 50}));
        EXPECT_EQ(pass.rowsDone, (std::vector<int>{100, 200, 250}));
        EXPECT_EQ(pass.formats, (std::vector<int>{4, 4, 4}));
        EXPECT_EQ(pass.rows, expectedImage(7, 250, 4, false)) << "top-down " << topDown;
    }
}

TEST(BmpReader, PixelDataCutAfterTheHeaderFailsTheStrip) {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 10;
    const std::string file = bmpFile(spec);
    // The file holds its rows when the header is read; by the time the
    // strip is read the top four image rows (stored last) are gone.
    const size_t cut = file.size() - 4 * 12;
    auto stream = streamOver(file);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(bmpLoader(stream)->getStripLoader(strips.put()));
    ASSERT_TRUE(strips->prepareStrips(10, 1));
    // Shortens the buffer under a stream that the strip loader already uses. The cast relies on
    // openMemoryStream making a vq_memoryStream.
    static_cast<vq_memoryStream*>(stream.get())->setBuffer(file.data(), cut);
    vq_ptr<imageContainer> strip;
    createImageContainer(strip.put());
    // Starts at a value no read can leave behind, so the 6 checked below must have been set by the
    // failed call.
    int done = -1;
    const std::string err = stderrOf([&] { EXPECT_FALSE(strips->readNextStrip(&done, strip.get())); });
    // The cut is at 174 - 48 = 126 = 54 + 6 x 12, where the seventh stored row would begin. Six
    // rows were read by then, and the counter keeps them although the strip failed.
    EXPECT_EQ(err, "Failed to read line 6 at pos " + std::to_string(cut) + "\n");
    EXPECT_EQ(done, 6);
}

TEST(BmpReader, LastRowWithoutItsPaddingIsRead) {
    BmpSpec spec;
    spec.width = 3; // 9 bytes of pixels in a stride of 12
    spec.height = 2;
    spec.topDown = true;
    // Header, one full row of 12 bytes and the 9 pixel bytes of the last row make 75, the size the
    // refusal below asks for.
    const std::string file = bmpFile(spec).substr(0, 54 + 12 + 9);
    auto stream = streamOver(file);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(bmpLoader(stream)->getStripLoader(strips.put()));
    const StripPass pass = readAllStrips(strips.get(), 2, 4, 3);
    ASSERT_TRUE(pass.prepared);
    EXPECT_TRUE(pass.allRead);
    EXPECT_EQ(pass.rows, expectedImage(3, 2, 4, false));
    // One byte fewer and the last row is not whole.
    const std::string cut = file.substr(0, file.size() - 1);
    auto shorter = streamOver(cut);
    vq_ptr<vq_FileInfo> info;
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(bmpLoader(shorter)->getFileInfo(info.put())); }),
              "Bitmap of 3 x 2 pixels needs 75 bytes but the file holds 74\n");
}

// The bytes a bitmap saver writes for the image; false in `saved` when the
// save fails.
std::string savedBitmap(imageContainer* image, bool& saved) {
    vq_ptr<vq_stream> out;
    EXPECT_EQ(createMemoryWriteStream(4096, out.put()), 0);
    vq_ptr<vq_saver_base> saver;
    EXPECT_TRUE(createBMPSaver(out.get(), saver.put()));
    EXPECT_FALSE(saver->supportsYCbCr());
    saved = saver->save(image, 80, 4);
    std::string bytes;
    // Writing left the stream at its end, so it is rewound before the bytes are read back.
    out->seek(0, vq_seekStart);
    char buffer[256];
    // A count of 0 ends the loop, and so does a negative one.
    for (int32_t n; (n = out->read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(n));
    return bytes;
}

TEST(BmpSaver, WritesBottomUpRowsInBgrOrder) {
    auto image = containerOf(4, 3, expectedImage(3, 2, 4, false));
    bool saved = false;
    const std::string bytes = savedBitmap(image.get(), saved);
    ASSERT_TRUE(saved);
    // 54 header bytes and two rows of 9 pixel bytes, each padded to 12.
    ASSERT_EQ(bytes.size(), 78u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // The values are small enough for their low bytes: two are put together here and one is enough
    // for the fields below.
    EXPECT_EQ(b[2] | b[3] << 8, 78);
    EXPECT_EQ(b[10], 54);
    EXPECT_EQ(b[14], 40);
    EXPECT_EQ(b[18], 3);
    EXPECT_EQ(b[22], 2);
    EXPECT_EQ(b[26], 1);
    EXPECT_EQ(b[28], 24);
    // Compression, image size, resolution and colour counts are all written as zero.
    EXPECT_EQ(Bytes(b + 30, b + 54), Bytes(24, 0));
    // Image row 1 is expected first in the file, and the padding has to be zeros.
    Bytes bottom = expectedRow(3, 1, 1, false), top = expectedRow(3, 0, 1, false);
    bottom.resize(12, 0);
    top.resize(12, 0);
    EXPECT_EQ(Bytes(b + 54, b + 66), bottom);
    EXPECT_EQ(Bytes(b + 66, b + 78), top);

    // What was written reads back as the same image.
    vq_ptr<imageContainer> back;
    createImageContainer(back.put());
    // The stream is a temporary that lives until the end of this statement, so loading has to
    // finish within it.
    ASSERT_TRUE(bmpLoader(streamOver(bytes))->loadImage(back.get(), 4));
    EXPECT_EQ(rowsOf(back.get(), 3), expectedImage(3, 2, 4, false));
}

TEST(BmpSaver, RgbaGetsAZeroFourthByteAndOtherFormatsAreRefused) {
    auto rgba = containerOf(5, 1, {{1, 2, 3, 4}});
    bool saved = false;
    const std::string bytes = savedBitmap(rgba.get(), saved);
    ASSERT_TRUE(saved);
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(bytes[28], 32);
    // The alpha value 4 is dropped and written as 0. The length is given because the expected
    // string contains a zero byte, which would otherwise end it early.
    EXPECT_EQ(bytes.substr(54), std::string("\x03\x02\x01\x00", 4));

    // A grey image would need a colour table; an empty container has nothing to write.
    auto grey = containerOf(6, 2, {{1, 2}, {3, 4}});
    // The grey image is refused before the first byte is written, so no partial header is left in
    // the stream.
    EXPECT_EQ(savedBitmap(grey.get(), saved), "");
    EXPECT_FALSE(saved);
    vq_ptr<imageContainer> empty;
    createImageContainer(empty.put());
    savedBitmap(empty.get(), saved);
    EXPECT_FALSE(saved);
    // A null image must be reported as a failed save as well.
    savedBitmap(nullptr, saved);
    EXPECT_FALSE(saved);
}

} // namespace
