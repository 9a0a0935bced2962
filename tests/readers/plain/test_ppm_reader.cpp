/*
 * Checks the PPM reader on images built in memory, from header parsing through whole-image loads
 * to strip-by-strip reads. A formula gives each pixel, so a test can recompute any expected row
 * instead of storing reference data. The usual path is header plus generated rows into a string, a
 * stream over that string, a loader on the stream, then file info, image or strips from the
 * loader. The string has to outlive the stream in each test. Refusals are checked by return value
 * and, for bad headers and truncated rows, by the exact text on stderr.
 */
#include <gtest/gtest.h>

#include "engine/base/imageContainer.h"
#include "readers/plain/ppm_reader.h"
#include "strip_helpers.h"

using namespace plaintest;

namespace {

// Pixel (x, y) of the PPM fixtures.
Bytes pixelRow(int width, int y) {
    // Each pixel is three bytes, and the casts keep the low eight bits: pixel (40, 10) has the
    // third byte 280 + 30 = 310, stored as 54. Mixing x and y there makes neighbouring rows and
    // columns differ, so data shifted by a byte or a row shows up.
    Bytes row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), {uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 3)});
    return row;
}

// Appends the rows to the header text unchanged, so the header may disagree with width and height.
// A negative rowsStored stores all rows, 0 gives a file of header only, and a smaller count than
// height gives a file that is too short.
std::string ppmFile(const std::string& header, int width, int height, int rowsStored = -1) {
    std::string file = header;
    for (int y = 0; y < (rowsStored < 0 ? height : rowsStored); ++y) {
        const Bytes row = pixelRow(width, y);
        file.append(row.begin(), row.end());
    }
    return file;
}

vq_ptr<vq_loader_base> ppmLoader(const vq_ptr<vq_stream>& stream) {
    vq_ptr<vq_loader_base> loader;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. On failure the caller still gets the pointer back and carries on.
    EXPECT_TRUE(createPPMLoader(stream.get(), loader.put()));
    return loader;
}

TEST(PpmReader, HeaderLayoutsAreReadAndRowsStartAfterTheLastLineEnd) {
    struct Case {
        const char* header;
        int width, height;
    };
    // The layouts vary the separators: spaces, tabs, line feeds, carriage returns and comments. In
    // the fourth one "#two" is ended by a carriage return alone, so "7 2" after it must still be
    // read as the size.
    const Case cases[] = {
        {"P6\n# made by hand\n640 480\n255\n", 640, 480},
        {"P6 5 3 255\n", 5, 3},
        {"P6\n5\n3\n255\n", 5, 3},
        {"P6\t\r\n#one\n#two\r 7 2\n255\n", 7, 2},
        // A carriage return ends a line too: the rows start right after it.
        {"P6 5 3 255\r", 5, 3},
        {"P6\r5\r3\r255\r", 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string file = ppmFile(c.header, c.width, c.height);
        auto stream = streamOver(file);
        auto loader = ppmLoader(stream);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        EXPECT_TRUE(info->isValid());
        EXPECT_EQ(info->getImageSize(), IntPair(c.width, c.height));
        EXPECT_EQ(info->getLevelSizes(), std::vector<IntPair>{IntPair(c.width, c.height)});
        EXPECT_EQ(info->getPixelFormat(), 4);
        EXPECT_EQ(info->getPixelFormats(), std::set<int>{4});
        EXPECT_EQ(info->getResolution(), IntPair(0, 0));
        EXPECT_EQ(stream->tell(), 0) << "the stream is rewound after the header";

        vq_ptr<imageContainer> image;
        createImageContainer(image.put());
        ASSERT_TRUE(loader->loadImage(image.get(), 4));
        // The 3 is the number of bytes per pixel. Comparing the first and last rows catches a
        // wrong pixel offset at one end and a wrong row stride at the other.
        const auto rows = rowsOf(image.get(), 3);
        ASSERT_EQ(rows.size(), size_t(c.height));
        EXPECT_EQ(rows.front(), pixelRow(c.width, 0));
        EXPECT_EQ(rows.back(), pixelRow(c.width, c.height - 1));
    }
}

TEST(PpmReader, RefusedHeaders) {
    struct Case {
        const char* header;
        const char* reason;
        // Handed on to ppmFile, where -1 stores all three rows. The rows are generated for 4 x 3
        // pixels whatever size the header claims.
        int rowsStored = -1;
    };
    const char* notNumbers = "PPM header is not width, height and maximum value\n";
    // Needed sizes include the header: "P6\n4 3\n255\n" is 11 bytes and the pixels 4 * 3 * 3 = 36,
    // making 47, while two stored rows give 11 + 24 = 35. In the 32-bit case 8888888855 would wrap
    // to 298954263, a plausible positive width.
    const Case cases[] = {
        {"P5\n4 3\n255\n", "Not a raw PPM file (no P6 signature)\n"}, // grey Netpbm
        {"P6\n4 # wide\n3\n255\n", notNumbers},                      // comment after the first number
        {"P6\n4 3 x255\n", notNumbers},                               // letter among the numbers
        {"P6\n4 3\n", "PPM header ends early\n"},                     // ends before the maximum value
        {"P6", "PPM header ends early\n"},                             // magic only
        {"P6\n4 3\n65535\n", "PPM file is not 8-bit - unsupported formatn\n"}, // 16-bit samples
        {"P6\n4 3\n254\n", "PPM file is not 8-bit - unsupported formatn\n"},   // any maximum but 255
        {"P6\n4 3\n1\n", "PPM file is not 8-bit - unsupported formatn\n"},
        {"P6\n4000000000 3\n255\n", "PPM image size 4000000000 x 3 is not supported\n"},
        // Numbers beyond 32 bits do not wrap to a size that would pass.
        {"P6\n8888888855 3\n255\n", "PPM image size 8888888855 x 3 is not supported\n"},
        {"P6\n4 -3\n255\n", "PPM image size 4 x 1000000000000000000 is not supported\n"},
        // Rows the file does not hold are refused before anything is sized by them.
        {"P6\n4 3\n255\n", "PPM image of 4 x 3 pixels needs 47 bytes but the file holds 35\n", 2},
        {"P6\n700000000 3000\n255\n", "PPM image of 700000000 x 3000 pixels needs 6300000000022 bytes but the file holds 22\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string file = ppmFile(c.header, 4, 3, c.rowsStored);
        auto stream = streamOver(file);
        auto loader = ppmLoader(stream);
        vq_ptr<vq_FileInfo> info;
        const std::string err = stderrOf([&] { EXPECT_FALSE(loader->getFileInfo(info.put())); });
        EXPECT_TRUE(info == nullptr);
        EXPECT_EQ(err, c.reason);

        // A file info that read a good header and then this one (as a strip
        // reader does on every pass) describes nothing, like a fresh one.
        auto reused = vq_ptr<vq_PPMFileInfo>::adopt(vq_PPMFileInfo::create());
        const std::string good = ppmFile("P6 4 3 255\n", 4, 3);
        // The temporary stream lives until the end of this statement, so the header must be read
        // completely within the call.
        ASSERT_TRUE(reused->readHeader(streamOver(good).get()));
        stderrOf([&] { EXPECT_FALSE(reused->readHeader(streamOver(file).get())); });
        auto fresh = vq_ptr<vq_PPMFileInfo>::adopt(vq_PPMFileInfo::create());
        // Comparing with a new object, not with fixed numbers, keeps this valid if the initial
        // values change. Any field left over from the good 4 x 3 header would differ.
        EXPECT_FALSE(reused->isValid());
        EXPECT_EQ(reused->getImageSize(), fresh->getImageSize());
        EXPECT_EQ(reused->getPixelFormat(), fresh->getPixelFormat());
        EXPECT_EQ(reused->getBytesPerRow(), fresh->getBytesPerRow());
        EXPECT_EQ(reused->getPixelOffset(), fresh->getPixelOffset());
    }
}

TEST(PpmReader, StripsFollowEachOtherTopDown) {
    const std::string file = ppmFile("P6\n3 600\n255\n", 3, 600);
    auto stream = streamOver(file);
    auto loader = ppmLoader(stream);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    EXPECT_EQ(strips->getImageSize(), IntPair(3, 600));
    EXPECT_EQ(strips->getMaxStripHeight(), 600);
    EXPECT_EQ(strips->getMinTileSize(), 1);
    EXPECT_EQ(strips->getFormat(), 4);
    EXPECT_FALSE(strips->supportsYCbCr());
    EXPECT_FALSE(strips->prepareStripsYCbCr(256));

    const StripPass pass = readAllStrips(strips.get(), 256, 4, 3);
    ASSERT_TRUE(pass.prepared);
    EXPECT_TRUE(pass.allRead);
    // 600 rows in strips of at most 256 leave 600 - 512 = 88 for the last one. The rowsDone values
    // are running totals from the top of the image, not heights of single strips.
    EXPECT_EQ(pass.heights, (std::vector<int>{256, 256, 88}));
    EXPECT_EQ(pass.rowsDone, (std::vector<int>{256, 512, 600}));
    ASSERT_EQ(pass.rows.size(), 600u);
    // Steps of 37 sample rows from all three strips, ending at row 592.
    for (int y = 0; y < 600; y += 37)
        EXPECT_EQ(pass.rows[y], pixelRow(3, y)) << "row " << y;

    // A second pass starts again from the top; formats other than RGB are refused.
    EXPECT_EQ(readAllStrips(strips.get(), 600, 4, 3).rows, pass.rows);
    // The first call has a valid height but format 1, the second the accepted format 4 but a
    // height of zero, so each refusal has a single cause.
    EXPECT_FALSE(strips->prepareStrips(100, 1));
    EXPECT_FALSE(strips->prepareStrips(0, 4));
}

TEST(PpmReader, FileCutAfterItsHeaderEndsTheStripWithTheRowsRead) {
    // The file holds its ten rows when its header is read and only seven
    // when the strips are read.
    const std::string file = ppmFile("P6\n4 10\n255\n", 4, 10);
    // A row is 4 * 3 = 12 bytes and the header is 12 bytes too, so the file has 132 bytes and the
    // cut leaves 96: the header and exactly seven rows.
    const size_t cut = file.size() - 3 * 12;
    auto stream = streamOver(file);
    auto loader = ppmLoader(stream);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    ASSERT_TRUE(strips->prepareStrips(5, 4));
    // Shortening the buffer has to wait until the strips are prepared, since a header whose rows
    // are not all in the file is refused. The cast relies on streamOver returning a memory stream.
    static_cast<vq_memoryStream*>(stream.get())->setBuffer(file.data(), cut);
    vq_ptr<imageContainer> strip;
    createImageContainer(strip.put());
    int done = 0;
    ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
    EXPECT_EQ(done, 5);
    const std::string err = stderrOf([&] { EXPECT_FALSE(strips->readNextStrip(&done, strip.get())); });
    EXPECT_EQ(err, "Failed to read line 7 at pos " + std::to_string(cut) + "\n");
    // The count is kept even though the call fails: five rows from the first strip plus rows 5 and
    // 6 from the second. Row 6 is therefore at index 1 of the strip, and index 2 would have been
    // row 7.
    EXPECT_EQ(done, 7);
    const auto rows = rowsOf(strip.get(), 3);
    EXPECT_EQ(rows[1], pixelRow(4, 6));
    EXPECT_EQ(rows[2], Bytes(12, 0)) << "rows never read stay cleared";

    vq_ptr<imageContainer> image;
    createImageContainer(image.put());
    // Loading the whole image from the shortened file must fail as well; only the presence of a
    // message is checked, not its wording.
    EXPECT_NE(stderrOf([&] { EXPECT_FALSE(loader->loadImage(image.get(), 4)); }), "");
}

TEST(PpmReader, ReportAndLoaderAnswers) {
    const std::string file = ppmFile("P6 2 2 255\n", 2, 2);
    auto stream = streamOver(file);
    auto loader = ppmLoader(stream);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    char text[128] = {};
    FILE* out = fmemopen(text, sizeof text, "w");
    info->printReport(out);
    // Closing flushes the buffered report into text, so the comparison has to come after it.
    std::fclose(out);
    EXPECT_STREQ(text, "Width 2 Height 2\n24-bit RGB PPM format\n");
    EXPECT_FALSE(info->hasAlpha());
    EXPECT_FALSE(info->isTiled());
    EXPECT_EQ(info->getQuality(), 100);
    EXPECT_EQ(info->getSubsampling(), 1);

    vq_ptr<vq_tileloader_base> tiles;
    EXPECT_FALSE(loader->getTileLoader(tiles.put()));
    EXPECT_FALSE(loader->canLoadYCbCr());
    vq_ptr<vq_loader_base> none;
    // A missing stream and a missing place for the result are both answered with false rather than
    // a crash.
    EXPECT_FALSE(createPPMLoader(nullptr, none.put()));
    EXPECT_FALSE(createPPMLoader(stream.get(), nullptr));
}

} // namespace
