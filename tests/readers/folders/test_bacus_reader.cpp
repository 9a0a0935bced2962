#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "engine/base/raw_tile.h"
#include "engine/base/tile_key.h"
#include "engine/tilepath/zoomloader.h"
#include "primitives/core/dispatch.h"
#include "readers/folders/bacus_reader.h"
#include "support/reader_lines.h"
#include "support/test_env.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/folders/folder_fixtures.h"

namespace fs = std::filesystem;
using namespace foldertest;

namespace {

BacusIndex parse(const std::string& text)
{
    BacusIndex index;
    parseBacusIndex(text.c_str(), text.size(), index);
    return index;
}

struct Frame {
    int64_t x;
    int64_t y;
    const char* name;
};

// Writes the index and one pattern frame per listed frame (unless its name
// starts with '-', which leaves the file out), coded at the subsampling code.
std::string writeSlide(const std::string& folder, IntPair frameSize, IntPair step, const std::vector<Frame>& frames,
                       const std::string& indexName = "FinalScan.ini", int32_t subsampling = 4)
{
    fs::create_directories(folder);
    std::string index = "[Header]\r\niImageWidth=" + std::to_string(frameSize.first) +
                        "\r\niImageHeight=" + std::to_string(frameSize.second) +
                        "\r\nlXStepSize=" + std::to_string(step.first) + "\r\nlYStepSize=" + std::to_string(step.second) +
                        "\r\ndMagnification=40.0\r\n";
    int seed = 0;
    for (const Frame& f : frames) {
        const bool absent = f.name[0] == '-';
        const std::string name = absent ? f.name + 1 : f.name;
        index += "[" + name + "]\r\nx=" + std::to_string(f.x) + "\r\ny=" + std::to_string(f.y) + "\r\n";
        if (!absent) {
            EXPECT_TRUE(
                writePatternJpeg(folder + "/" + name + ".jpg", frameSize.first, frameSize.second, ++seed, subsampling));
        }
    }
    EXPECT_TRUE(vqtest::writeFile(folder + "/" + indexName, index));
    return folder;
}

vq_ptr<vq_loader_base> openSlide(const std::string& folder, bool slideScan = false)
{
    vq_ptr<vq_loader_base> loader;
    if (!createBacusLoader(folder.c_str(), slideScan, loader.put()))
        return vq_ptr<vq_loader_base>();
    return loader;
}

// The image the strips must show, composed here from the decoded frames:
// the stage is mirrored on both axes, frames later in (x, y) order win, rows
// that no frame touches within a strip stay black, the rest is white.
vq_ptr<imageContainer> composeExpected(const std::string& folder, IntPair frameSize, IntPair step,
                                       const std::vector<Frame>& frames, IntPair imageSize, int32_t stripHeight)
{
    std::map<std::pair<int64_t, int64_t>, std::string> byPosition;
    for (const Frame& f : frames)
        byPosition.emplace(std::make_pair(f.x, f.y), f.name[0] == '-' ? f.name + 1 : f.name);
    int64_t minX = INT64_MAX;
    int64_t minY = INT64_MAX;
    for (const auto& [position, name] : byPosition) {
        minX = std::min(minX, position.first);
        minY = std::min(minY, position.second);
    }
    auto image = makeImage(vq_fmtRGB24, imageSize.first, imageSize.second, [](int, int, int) { return 0; });
    uint8_t* data = nullptr;
    int32_t rowStep = 0;
    std::vector<bool> touched((imageSize.second + stripHeight - 1) / stripHeight, false);
    std::vector<std::tuple<int64_t, int64_t, std::string>> placed;
    for (const auto& [position, name] : byPosition) {
        const int64_t dx = imageSize.first - (position.first - minX) * frameSize.first / step.first - frameSize.first;
        const int64_t dy =
            imageSize.second - (position.second - minY) * frameSize.second / step.second - frameSize.second;
        for (int64_t s = dy / stripHeight; s <= (dy + frameSize.second - 1) / stripHeight; ++s)
            touched[s] = true;
        placed.emplace_back(dx, dy, name);
    }
    image->lockPixels(&data, &rowStep);
    for (int32_t y = 0; y < imageSize.second; ++y)
        if (touched[y / stripHeight])
            std::memset(data + y * rowStep, 255, imageSize.first * 3);
    for (const auto& [dx, dy, name] : placed) {
        auto frame = decodeJpegFile(folder + "/" + name + ".jpg");
        if (frame == nullptr)
            continue;
        for (int32_t y = 0; y < frameSize.second; ++y)
            for (int32_t x = 0; x < frameSize.first; ++x)
                for (int32_t ch = 0; ch < 3; ++ch)
                    data[(dy + y) * rowStep + (dx + x) * 3 + ch] = pixel(frame.get(), x, y, ch);
    }
    image->unlockPixels();
    return image;
}

// Reads every strip and compares it, row for row, with the composed image.
void expectStrips(vq_loader_base* loader, imageContainer* expected, int32_t stripHeight)
{
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    ASSERT_EQ(strips->getImageSize(), IntPair(expected->getWidth(), expected->getHeight()));
    EXPECT_EQ(strips->getMaxStripHeight(), expected->getHeight());
    ASSERT_TRUE(strips->prepareStrips(stripHeight, 4));
    int32_t row = 0;
    while (row < expected->getHeight()) {
        auto strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int rowsDone = 0;
        ASSERT_TRUE(strips->readNextStrip(&rowsDone, strip.get())) << row;
        const int32_t h = std::min(stripHeight, expected->getHeight() - row);
        ASSERT_EQ(strip->getHeight(), h);
        ASSERT_EQ(rowsDone, row + h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < expected->getWidth(); ++x)
                for (int32_t ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(pixel(strip.get(), x, y, ch), pixel(expected, x, row + y, ch))
                        << "x " << x << " y " << row + y << " ch " << ch;
        row += h;
    }
}

} // namespace

TEST(BacusIndex, LooseIntegers)
{
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"=752", true, 752}, {"=20.5", true, 20}, {"= -3", true, -3}, {"Da12", true, 12},
                 {"-x7", true, -7}, {"= none", false, 0}, {"", false, 0}, {"=99999999999", true, INT32_MAX}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(parseLooseInteger(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(BacusIndex, LinesSectionsAndPositions)
{
    const std::string lf = "[Header]\niImageWidth=1024\nlXStepSize=1000\nlYStepSize=500\ndMagnification=20.5\n"
                           "[Da1]\nx=0\ny=0\n[Da2]\ny=500\nx=1000\n";
    const std::string crlf = "[Header]\r\n  iImageWidth=1024\r\n\tlXStepSize=1000\r\nlYStepSize=500\r\n"
                             "dMagnification=20.5\r\n[Da1]\r\n  x=0\r\n\ty=0\r\n[Da2]\r\ny=500\r\nx=1000\r\n\r\n";
    for (const std::string& text : {lf, crlf}) {
        const BacusIndex index = parse(text);
        EXPECT_EQ(index.frameSize, IntPair(1024, 480));
        EXPECT_EQ(index.step, IntPair(1000, 500));
        EXPECT_EQ(index.magnification, 20);
        EXPECT_EQ(index.frames, (BacusFrameMap{{{0, 0}, "Da1"}, {{1000, 500}, "Da2"}}));
    }

    const struct {
        const char* name;
        const char* text;
        BacusFrameMap frames;
    } cases[] = {
        {"second pair in a section", "[Da1]\nx=1\ny=2\nx=3\ny=4\n", {{{1, 2}, "Da1"}}},
        {"pending position cleared by a section", "[Da1]\nx=5\n[Da2]\ny=6\n", {}},
        {"same position keeps the first", "[Da1]\nx=1\ny=1\n[Da2]\nx=1\ny=1\n", {{{1, 1}, "Da1"}}},
        {"section without digits", "[Slide]\nx=1\ny=1\n[Da3]\nx=2\ny=2\n", {{{2, 2}, "Da3"}}},
        {"section without bracket", "[Da4\nx=1\ny=1\n", {}},
        {"value without digits", "[Da1]\nx=none\ny=1\nx=7\n", {{{7, 1}, "Da1"}}},
        {"header line keeps the section", "[Da1]\nx=1\n[Header]\ny=2\n", {{{1, 2}, "Da1"}}},
        {"setting line without equals", "iImageWidth 30\n[Da1]\nx=1\ny=2\n", {{{1, 2}, "Da1"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text).frames, c.frames) << c.name;
    EXPECT_EQ(parse("iImageWidth 30\n").frameSize, IntPair(752, 480));
}

TEST(BacusReader, RegularGridAsTiles)
{
    const std::string folder = writeSlide(vqtest::scratchDir("bacus_regular") + "/slide", IntPair(40, 24),
                                          IntPair(1000, 500),
                                          {{0, 0, "Da1"}, {1000, 0, "Da2"}, {2000, 0, "Da3"}, {0, 500, "Da4"},
                                           {2000, 500, "Da6"}});
    auto loader = openSlide(folder);
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    EXPECT_TRUE(info->isTiled());
    EXPECT_EQ(info->getImageSize(), IntPair(120, 48));
    EXPECT_EQ(info->getTileSize(), IntPair(40, 24));
    EXPECT_EQ(info->getLevelCount(), 1);
    EXPECT_EQ(info->getPixelFormat(), 3);

    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(loader->getTileLoader(tiles.put()));
    EXPECT_EQ(tiles->getTileCount(0), 5);
    EXPECT_EQ(tiles->getMagnification(0), 40);
    EXPECT_EQ(tiles->getLevelTileCounts(0, 0), IntPair(3, 2));
    // The largest stage x is column 0 and the largest y row 0.
    const std::map<IntPair, std::string, IntPairColumnOrder> cells{
        {{2, 1}, "Da1"}, {{1, 1}, "Da2"}, {{0, 1}, "Da3"}, {{2, 0}, "Da4"}, {{0, 0}, "Da6"}};
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t column = 0; column < 3; ++column) {
            const auto cell = cells.find(IntPair(column, row));
            EXPECT_EQ(tiles->isValidTile(column, row, 0, 0), cell != cells.end()) << column << row;
            vq_ptr<vq_raw_tile> raw;
            ASSERT_EQ(tiles->loadRawTile(column, row, 0, 0, raw.put()), cell != cells.end());
            if (cell == cells.end())
                continue;
            EXPECT_EQ(raw->getSize(), IntPair(40, 24));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getData()), raw->getDataLength()),
                      vqtest::readFile(folder + "/" + cell->second + ".jpg"));
            auto decoded = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTile(column, row, 0, 0, decoded.get(), 4));
            EXPECT_EQ(meanDifference(decoded.get(), decodeJpegFile(folder + "/" + cell->second + ".jpg").get()), 0);
        }
    EXPECT_FALSE(tiles->isValidTile(0, 0, 1, 0));
    vq_ptr<vq_raw_tile> raw;
    EXPECT_FALSE(tiles->loadRawTile(0, 0, 1, 0, raw.put()));
}

// Regions scanned far apart: four 752 x 480 frames at the corners of a
// 17 x 17 grid of stage steps of 1000 are the tiles of a picture of the
// whole grid, 12784 x 8160, whose other cells hold no tile.
TEST(BacusReader, FramesFarApartAreTilesOfThePictureOfTheWholeGrid)
{
    const std::string folder = writeSlide(vqtest::scratchDir("bacus_sparse") + "/slide", IntPair(752, 480),
                                          IntPair(1000, 1000),
                                          {{0, 0, "Da1"}, {16000, 0, "Da2"}, {0, 16000, "Da3"}, {16000, 16000, "Da4"}});
    auto loader = openSlide(folder);
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    EXPECT_TRUE(info->isTiled());
    EXPECT_EQ(info->getImageSize(), IntPair(12784, 8160));
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(loader->getTileLoader(tiles.put()));
    EXPECT_EQ(tiles->getLevelTileCounts(0, 0), IntPair(17, 17));
    EXPECT_EQ(tiles->getTileCount(0), 4);
    for (int32_t row = 0; row < 17; ++row)
        for (int32_t column = 0; column < 17; ++column)
            EXPECT_EQ(tiles->isValidTile(column, row, 0, 0), (column == 0 || column == 16) && (row == 0 || row == 16))
                << column << " " << row;
    // The frame at the largest stage x and y is the top-left tile.
    vq_ptr<vq_raw_tile> raw;
    ASSERT_TRUE(tiles->loadRawTile(0, 0, 0, 0, raw.put()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getData()), raw->getDataLength()),
              vqtest::readFile(folder + "/Da4.jpg"));
    EXPECT_FALSE(tiles->loadRawTile(8, 8, 0, 0, raw.put()));
}

TEST(BacusReader, StripsArePixelExact)
{
    const struct {
        const char* name;
        IntPair step;
        std::vector<Frame> frames;
        IntPair imageSize;
        bool regular;
        int32_t stripHeight;
    } cases[] = {
        // A missing frame's place is white where other frames touch the strip.
        {"regular with gap", {1000, 500}, {{0, 0, "Da1"}, {1000, 0, "Da2"}, {0, 500, "Da3"}},
         {80, 48}, true, 16},
        // Overlapping frames: the one at the larger stage x is drawn last.
        {"irregular overlap", {100, 100}, {{0, 0, "Da1"}, {90, 0, "Da2"}}, {76, 24}, false, 10},
        // The middle row has no frame: its strips are black; the last strip is shorter.
        {"row without frames", {100, 100}, {{0, 0, "Da1"}, {0, 200, "Da2"}, {100, 200, "Da3"}},
         {80, 72}, true, 20},
        // Strips taller than a frame: the first holds the frameless row, white.
        {"strips over frame rows", {100, 100}, {{0, 0, "Da1"}, {0, 200, "Da2"}, {100, 200, "Da3"}},
         {80, 72}, true, 56},
        // Stage distances times the frame size pass 2^31.
        {"large stage positions", {30000000, 30000000},
         {{0, 0, "Da1"}, {60000000, 0, "Da2"}, {75000000, 30000000, "Da3"}}, {140, 48}, false, 12},
    };
    const std::string root = vqtest::scratchDir("bacus_strips");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IntPair frameSize(40, 24);
        const std::string folder = writeSlide(root + "/" + c.name, frameSize, c.step, c.frames);
        auto loader = openSlide(folder);
        ASSERT_NE(loader, nullptr);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        EXPECT_EQ(info->isTiled(), c.regular);
        EXPECT_EQ(info->getImageSize(), c.imageSize);
        EXPECT_EQ(info->getLevelSizes(), std::vector<IntPair>{c.imageSize});
        auto expected = composeExpected(folder, frameSize, c.step, c.frames, c.imageSize, c.stripHeight);
        expectStrips(loader.get(), expected.get(), c.stripHeight);
        vq_ptr<vq_tileloader_base> tiles;
        EXPECT_EQ(loader->getTileLoader(tiles.put()), c.regular);
    }
}

TEST(BacusReader, MissingFrameFailsItsStrip)
{
    const std::string folder = writeSlide(vqtest::scratchDir("bacus_missing") + "/s", IntPair(40, 24),
                                          IntPair(100, 100), {{0, 0, "Da1"}, {0, 100, "-Da2"}});
    auto loader = openSlide(folder);
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    ASSERT_TRUE(strips->prepareStrips(24, 4));
    auto strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int rows = 0;
    // Da2 (larger y) is row 0.
    EXPECT_FALSE(strips->readNextStrip(&rows, strip.get()));
}

// Whether every pixel of the plane outside its top-left w x h is `value`.
bool allOutside(imageContainer* plane, int32_t w, int32_t h, uint8_t value)
{
    for (int32_t y = 0; y < plane->getHeight(); ++y)
        for (int32_t x = 0; x < plane->getWidth(); ++x)
            for (int32_t ch = 0; ch < plane->getChannels(); ++ch)
                if ((x >= w || y >= h) && pixel(plane, x, y, ch) != value)
                    return false;
    return true;
}

// The odd frame's picture: smooth, without saturated samples, so that its
// chroma changes little from one pixel to the next.
std::string oddFramePpm(IntPair size)
{
    std::string ppm = "P6\n" + std::to_string(size.first) + " " + std::to_string(size.second) + "\n255\n";
    for (int y = 0; y < size.second; ++y)
        for (int x = 0; x < size.first; ++x)
            ppm += {static_cast<char>(60 + 3 * x + y), static_cast<char>(90 + x + 2 * y),
                    static_cast<char>(120 + 2 * x - y)};
    return ppm;
}

// What djpeg makes of a JPEG file: its RGB pixels (a grey file's too; a
// file of inks is shown in RGB without being asked), or with `grey` its luma
// (the Y component of a YCbCr frame as it is coded).
vqtest::PnmPixels djpeg(const std::string& jpeg, bool grey, bool inks = false)
{
    const std::string out = jpeg + (grey ? ".pgm" : ".ppm");
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("djpeg") + (grey ? " -grayscale" : inks ? "" : " -rgb") +
                                 " -outfile '" + out + "' '" + jpeg + "'"),
              0);
    return vqtest::readPnm(out);
}

// Samples across and down that one chroma sample covers at a subsampling code.
IntPair chromaSpan(int32_t code)
{
    return IntPair(code == 2 || code == 4 ? 2 : 1, code == 3 || code == 4 ? 2 : 1);
}

// The JFIF luma or chroma (plane 0, 1 or 2) of an RGB pixel.
double jfif(const vqtest::PnmPixels& rgb, int32_t x, int32_t y, int32_t plane)
{
    const double r = rgb.At(x, y, 0), g = rgb.At(x, y, 1), b = rgb.At(x, y, 2);
    return plane == 0   ? 0.299 * r + 0.587 * g + 0.114 * b
           : plane == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
                        : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

// The chroma of djpeg's RGB pixels by the JFIF equations, averaged over the
// frame's pixels of each chroma sample at a subsampling code.
double djpegChroma(const vqtest::PnmPixels& rgb, int32_t code, int32_t plane, int32_t cx, int32_t cy)
{
    const IntPair n = chromaSpan(code);
    double sum = 0;
    int count = 0;
    for (int32_t y = cy * n.second; y < std::min(rgb.height, (cy + 1) * n.second); ++y)
        for (int32_t x = cx * n.first; x < std::min(rgb.width, (cx + 1) * n.first); ++x, ++count)
            sum += jfif(rgb, x, y, plane);
    return sum / count;
}

// A frame coded at another size or sampling than the slide's (grey, RGB,
// inks with the Adobe marker and without among them), in a 3 x 2 grid of 40 x 24 frames coded 4:2:0 (4:4:4,
// 4:2:2 or 4:4:0 where the case says). One coded larger refuses the slide, a
// line naming the frame and both sizes. Every other converts, and the slide
// then offers no raw tiles, whose coded frame would not be its cell's. Its
// cell, read as RGB, is djpeg's decoding of the frame at the cell's top left
// and white beyond it; read as planes, its luma is djpeg's (a frame of inks,
// the luma of djpeg's RGB) and its chroma djpeg's brought to the slide's
// sampling, Y 255 and chroma 128 beyond the frame. A frame coded smaller is found by its
// frame header also where a large marker segment puts that header past the
// first bytes of the file. The slide's sampling is the one most frames
// share, also where the frame the slide is opened by is the odd one. Strips
// show every cell as its tile.
TEST(BacusReader, FramesOfAnotherSizeOrSampling)
{
    const struct {
        const char* name;
        const char* odd;
        IntPair size;
        // How cjpeg codes the odd frame; "cmyk" and "ycck" the JPEG library's
        // inks, "plain cmyk" its CMYK without the Adobe marker.
        const char* cjpeg;
        int32_t slide;         // the subsampling code of the other frames
        // What djpeg's rounded RGB leaves of the chroma (a frame's own 4:2:0
        // chroma strays as far); none of a grey frame's.
        double chromaError;
        const char* line;      // null: the slide opens
        size_t comment = 0;    // bytes of a comment segment before the frame header
    } cases[] = {
        {"smaller", "Da1", {33, 17}, "-sample 2x2", 4, 1.5, nullptr},
        {"narrower", "Da5", {24, 24}, "-sample 2x2", 4, 1.5, nullptr},
        {"shorter", "Da5", {40, 16}, "-sample 2x2", 4, 1.5, nullptr},
        {"header far on", "Da5", {33, 17}, "-sample 2x2", 4, 1.5, nullptr, 6000},
        {"larger", "Da5", {40, 32}, "-sample 2x2", 4, 0,
         "Bacus frame Da5.jpg is 40 x 32 pixels, larger than the slide's frames of 40 x 24 that its index gives: it "
         "cannot be converted\n"},
        {"4:4:4 opening the slide", "Da1", {40, 24}, "-sample 1x1", 4, 1.5, nullptr},
        {"4:2:2", "Da4", {40, 24}, "-sample 2x1", 4, 1.5, nullptr},
        {"4:4:4 smaller", "Da5", {33, 17}, "-sample 1x1", 4, 1.5, nullptr},
        {"4:2:0 in 4:4:4", "Da5", {40, 24}, "-sample 2x2", 1, 1.5, nullptr},
        {"4:2:0 smaller in 4:4:4", "Da1", {33, 17}, "-sample 2x2", 1, 1.5, nullptr},
        {"4:2:2 in 4:4:4", "Da4", {40, 24}, "-sample 2x1", 1, 1.5, nullptr},
        {"4:4:0 smaller in 4:4:4", "Da5", {33, 17}, "-sample 1x2", 1, 1.5, nullptr},
        {"4:2:2 in 4:4:0", "Da5", {40, 24}, "-sample 2x1", 3, 1.5, nullptr},
        {"4:4:0 smaller in 4:2:2", "Da1", {33, 17}, "-sample 1x2", 2, 1.5, nullptr},
        {"4:2:0 in 4:2:2", "Da4", {40, 24}, "-sample 2x2", 2, 1.5, nullptr},
        {"grey", "Da3", {40, 24}, "-grayscale", 4, 1e-9, nullptr},
        {"RGB", "Da5", {40, 24}, "-rgb", 4, 1.5, nullptr},
        {"CMYK", "Da5", {40, 24}, "cmyk", 4, 1.5, nullptr},
        {"YCCK smaller opening the slide", "Da1", {33, 17}, "ycck", 4, 1.5, nullptr},
        {"CMYK in 4:4:4", "Da3", {40, 24}, "cmyk", 1, 1.5, nullptr},
        {"CMYK without the Adobe marker", "Da5", {40, 24}, "plain cmyk", 4, 1.5, nullptr},
    };
    const std::string root = vqtest::scratchDir("bacus_odd_frames");
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    // Da1 is at the smallest stage position, the bottom-right cell (2, 1).
    const std::vector<Frame> frames{{0, 0, "Da1"},    {1000, 0, "Da2"},    {2000, 0, "Da3"},
                                    {0, 1000, "Da4"}, {1000, 1000, "Da5"}, {2000, 1000, "Da6"}};
    const std::map<std::string, IntPair> cells{{"Da1", {2, 1}}, {"Da3", {0, 1}}, {"Da4", {2, 0}}, {"Da5", {1, 0}}};
    const IntPair frame(40, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = writeSlide(root + "/" + c.name, frame, IntPair(1000, 1000), frames,
                                              "FinalScan.ini", c.slide);
        const std::string odd = folder + "/" + c.odd + ".jpg";
        const std::string coding = c.cjpeg;
        const bool inks = coding == "cmyk" || coding == "ycck" || coding == "plain cmyk";
        if (inks) {
            const std::string coded = jpegtest::cmykJpeg(c.size.first, c.size.second, 90, coding == "ycck");
            ASSERT_TRUE(vqtest::writeFile(odd, coding == "plain cmyk" ? jpegtest::withoutAdobeMarker(coded) : coded));
        } else {
            ASSERT_TRUE(vqtest::writeFile(odd + ".ppm", oddFramePpm(c.size)));
            ASSERT_EQ(
                vqtest::runCommand(cjpeg + " -quality 90 " + c.cjpeg + " -outfile '" + odd + "' '" + odd + ".ppm'"),
                0);
        }
        if (c.comment != 0) {
            const std::string coded = vqtest::readFile(odd);
            const size_t length = c.comment + 2;
            ASSERT_TRUE(vqtest::writeFile(odd, coded.substr(0, 2) + "\xFF\xFE" + char(length >> 8) + char(length & 255) +
                                                   std::string(c.comment, 'c') + coded.substr(2)));
        }
        vqtest::ScopedRecordingSink lines;
        auto loader = openSlide(folder);
        if (c.line != nullptr) {
            EXPECT_EQ(loader, nullptr);
            EXPECT_EQ(lines.all(), c.line);
            continue;
        }
        ASSERT_NE(loader, nullptr) << lines.all();
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        EXPECT_FALSE(tiles->hasRawTiles(0));
        EXPECT_TRUE(tiles->isRawYCbCr(0));
        EXPECT_EQ(tiles->getSubsampling(0), c.slide);
        const IntPair cell = cells.at(c.odd);
        const vqtest::PnmPixels rgb = djpeg(odd, false, inks);
        ASSERT_EQ(IntPair(rgb.width, rgb.height), c.size);
        // djpeg gives no grey of a frame of inks: its luma is its RGB's.
        const vqtest::PnmPixels grey = inks ? vqtest::PnmPixels() : djpeg(odd, true);
        auto luma = [&](int32_t x, int32_t y) {
            return inks ? static_cast<int>(std::lround(jfif(rgb, x, y, 0))) : grey.At(x, y, 0);
        };

        auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(tiles->loadTile(cell.first, cell.second, 0, 0, tile.get(), 4));
        ASSERT_EQ(IntPair(tile->getWidth(), tile->getHeight()), frame);
        // The vector paths' YCCK conversion may leave an ink one off the
        // JPEG library's; the generic path's is exact.
        const int rgbError = coding == "ycck" && processorDispatchIndex != 0 ? 1 : 0;
        int wrong = 0;
        for (int32_t y = 0; y < frame.second; ++y)
            for (int32_t x = 0; x < frame.first; ++x)
                for (int32_t ch = 0; ch < 3; ++ch) {
                    const bool inside = x < c.size.first && y < c.size.second;
                    wrong += std::abs(pixel(tile.get(), x, y, ch) - (inside ? rgb.At(x, y, ch) : 255)) > rgbError;
                }
        EXPECT_EQ(wrong, 0) << "RGB samples unlike djpeg's or white";

        vq_ptr<imageContainer> planes[3];
        for (auto& plane : planes)
            plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(tiles->loadTileYCbCr(cell.first, cell.second, 0, 0, planes[0].get(), planes[1].get(),
                                         planes[2].get()));
        ASSERT_EQ(IntPair(planes[0]->getWidth(), planes[0]->getHeight()), frame);
        // Luma from RGB (a frame coded as RGB or as inks) may stray by one
        // on the processor paths; the frame's own luma is exact.
        const int lumaError = coding == "-rgb" || inks ? 1 : 0;
        wrong = 0;
        for (int32_t y = 0; y < frame.second; ++y)
            for (int32_t x = 0; x < frame.first; ++x) {
                const bool inside = x < c.size.first && y < c.size.second;
                wrong += std::abs(pixel(planes[0].get(), x, y, 0) - (inside ? luma(x, y) : 255)) > lumaError;
            }
        EXPECT_EQ(wrong, 0) << "luma samples unlike djpeg's or white";
        const IntPair chroma = chromaPlaneSize(frame, c.slide), covered = chromaPlaneSize(c.size, c.slide);
        for (int32_t k = 1; k < 3; ++k) {
            SCOPED_TRACE(k == 1 ? "Cb" : "Cr");
            ASSERT_EQ(IntPair(planes[k]->getWidth(), planes[k]->getHeight()), chroma);
            double worst = 0;
            wrong = 0;
            for (int32_t y = 0; y < chroma.second; ++y)
                for (int32_t x = 0; x < chroma.first; ++x) {
                    const int got = pixel(planes[k].get(), x, y, 0);
                    if (x < covered.first && y < covered.second)
                        worst = std::max(worst, std::abs(got - djpegChroma(rgb, c.slide, k, x, y)));
                    else
                        wrong += got != 128;
                }
            EXPECT_LE(worst, c.chromaError);
            EXPECT_EQ(wrong, 0) << "chroma beyond the frame other than 128";
        }

        // The strips hold every cell as its tile, the odd one too.
        vq_ptr<imageContainer> cellTiles[2][3];
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t column = 0; column < 3; ++column) {
                cellTiles[row][column] = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(tiles->loadTile(column, row, 0, 0, cellTiles[row][column].get(), 4));
            }
        auto whole = makeImage(vq_fmtRGB24, 3 * frame.first, 2 * frame.second, [&](int x, int y, int ch) {
            return pixel(cellTiles[y / frame.second][x / frame.first].get(), x % frame.first, y % frame.second, ch);
        });
        expectStrips(loader.get(), whole.get(), 24);
        // The other cells hold their frames as they are.
        ASSERT_TRUE(tiles->loadTile(0, 0, 0, 0, tile.get(), 4));
        EXPECT_EQ(meanDifference(tile.get(), decodeJpegFile(folder + "/Da6.jpg").get()), 0);
    }
}

// A frame whose chroma is coded coarser than the slide's, either way, is
// brought up as the JPEG library's decoder brings it up for djpeg (its
// smooth up-sampling), not by a resampler of the system's own: in a slide of
// full chroma its Cb and Cr planes are exactly the library's chroma at full
// resolution; in a slide whose chroma is halved the other way they are that
// chroma's means over each of the slide's chroma samples, rounded. Its luma
// is its own. The frames are textured, with the chroma edges where filters
// differ; some are coded smaller than the slide's 40 x 24, of odd sizes.
TEST(BacusReader, CoarserChromaIsBroughtUpAsTheJpegDecoderBringsItUp)
{
    const struct {
        const char* sample;  // cjpeg's sampling of the odd frame's luma
        int32_t slide;       // the subsampling code of the other frame
        IntPair size;
    } cases[] = {
        {"2x2", 1, {40, 24}}, {"2x1", 1, {40, 24}}, {"1x2", 1, {40, 24}}, {"2x2", 1, {33, 17}},
        {"1x2", 1, {31, 23}}, {"2x1", 3, {40, 24}}, {"2x2", 3, {33, 17}}, {"1x2", 2, {33, 17}},
        {"2x2", 2, {40, 24}},
    };
    const std::string root = vqtest::scratchDir("bacus_coarser_chroma");
    for (const auto& c : cases) {
        const std::string name = std::string(c.sample) + " in " + std::to_string(c.slide) + " at " +
                                 std::to_string(c.size.first) + "x" + std::to_string(c.size.second);
        SCOPED_TRACE(name);
        // Da2, at the larger stage x, is the cell (0, 0).
        const std::string folder = writeSlide(root + "/" + std::to_string(&c - cases), IntPair(40, 24),
                                              IntPair(1000, 1000), {{0, 0, "Da1"}, {1000, 0, "Da2"}},
                                              "FinalScan.ini", c.slide);
        const std::string coded =
            jpegtest::cjpeg("-quality 90 -sample " + std::string(c.sample), c.size.first, c.size.second);
        ASSERT_TRUE(vqtest::writeFile(folder + "/Da2.jpg", coded));
        int w = 0, h = 0;
        const std::string ycc = jpegtest::decodedYCbCr(coded, &w, &h);
        ASSERT_EQ(IntPair(w, h), c.size);
        auto at = [&](int32_t x, int32_t y, int32_t plane) { return static_cast<uint8_t>(ycc[(y * w + x) * 3 + plane]); };

        auto loader = openSlide(folder);
        ASSERT_NE(loader, nullptr);
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        ASSERT_EQ(tiles->getSubsampling(0), c.slide);
        vq_ptr<imageContainer> planes[3];
        for (auto& plane : planes)
            plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(tiles->loadTileYCbCr(0, 0, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
        int wrong = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                wrong += pixel(planes[0].get(), x, y, 0) != at(x, y, 0);
        EXPECT_EQ(wrong, 0) << "luma unlike the frame's own";
        const IntPair span = chromaSpan(c.slide), covered = chromaPlaneSize(c.size, c.slide);
        for (int32_t k = 1; k < 3; ++k) {
            SCOPED_TRACE(k == 1 ? "Cb" : "Cr");
            double worst = 0;
            for (int32_t cy = 0; cy < covered.second; ++cy)
                for (int32_t cx = 0; cx < covered.first; ++cx) {
                    double sum = 0;
                    int count = 0;
                    for (int32_t y = cy * span.second; y < std::min(h, (cy + 1) * span.second); ++y)
                        for (int32_t x = cx * span.first; x < std::min(w, (cx + 1) * span.first); ++x, ++count)
                            sum += at(x, y, k);
                    worst = std::max(worst, std::abs(pixel(planes[k].get(), cx, cy, 0) - sum / count));
                }
            EXPECT_LE(worst, c.slide == 1 ? 0.0 : 0.5);
        }
    }
}

// A frame whose file is empty, cut in the middle of its scan, not a JPEG at
// all, or gone, fails what reads it, with one line that names it and says
// why in djpeg's words for the file (the system's for a file that is gone):
// the slide's first frame at open, a frame placed in the strips of an
// off-grid folder (by its file, as no cell holds it alone), and a frame
// decoded as its cell's tile beside a smaller frame (by its tile, as the
// tile roads name it). A first frame cut short opens the slide: its header
// is whole.
TEST(BacusReader, ADamagedFrameIsNamedByWhatReadsIt)
{
    const std::string root = vqtest::scratchDir("bacus_damaged_frames");
    const std::string djpeg = vqtest::requireTool("djpeg");
    const std::vector<Frame> grid{{0, 0, "Da1"},    {1000, 0, "Da2"},    {2000, 0, "Da3"},
                                  {0, 1000, "Da4"}, {1000, 1000, "Da5"}, {2000, 1000, "Da6"}};
    std::vector<Frame> offGrid = grid;
    offGrid[2].x = 1900;
    enum class Road { open, strips, tiles };
    for (const char* kind : {"empty", "cut", "not JPEG", "gone"}) {
        for (const Road road : {Road::open, Road::strips, Road::tiles}) {
            const std::string name = road == Road::open ? "Da1" : "Da2";
            SCOPED_TRACE(std::string(kind) + " " + name + (road == Road::open     ? " at open"
                                                           : road == Road::strips ? " in strips"
                                                                                  : " as a tile"));
            const std::string folder = writeSlide(root + "/" + kind + std::to_string(int(road)), IntPair(40, 24),
                                                  IntPair(1000, 1000), road == Road::strips ? offGrid : grid);
            if (road == Road::tiles) {
                auto smaller = makeImage(vq_fmtRGB24, 24, 16, [](int x, int y, int ch) { return uint8_t(x * y + ch); });
                ASSERT_TRUE(writeJpeg(folder + "/Da5.jpg", smaller.get()));
            }
            const std::string file = folder + "/" + name + ".jpg";
            const std::string bytes = vqtest::readFile(file);
            const size_t scan = bytes.find("\xFF\xDA");
            ASSERT_NE(scan, std::string::npos);
            const std::string kept = std::string(kind) == "empty" ? std::string()
                                     : std::string(kind) == "cut" ? bytes.substr(0, scan + (bytes.size() - scan) / 2)
                                                                  : std::string(500, 'x');
            ASSERT_TRUE(vqtest::writeFile(file, kept));
            std::string why;
            if (std::string(kind) == "gone") {
                fs::remove(file);
                why = " cannot be read: " + std::string(std::strerror(ENOENT));
            } else {
                EXPECT_NE(vqtest::runCommand(djpeg + " -outfile /dev/null '" + file + "' 2>&1", &why), 0);
                why = " cannot be decoded: " + why.substr(0, why.find('\n'));
            }
            const std::string frame = "Bacus frame " + name + ".jpg";

            vqtest::ScopedRecordingSink lines;
            auto loader = openSlide(folder);
            if (road == Road::open) {
                if (std::string(kind) == "cut") {
                    EXPECT_NE(loader, nullptr);
                    EXPECT_EQ(lines.all(), "");
                } else {
                    EXPECT_EQ(loader, nullptr);
                    EXPECT_EQ(lines.all(), frame + why + "\n");
                }
                continue;
            }
            ASSERT_NE(loader, nullptr) << lines.all();
            if (road == Road::strips) {
                vq_ptr<vq_stripLoader_base> strips;
                ASSERT_TRUE(loader->getStripLoader(strips.put()));
                ASSERT_TRUE(strips->prepareStrips(24, 4));
                int rows = 0;
                bool read = true;
                while (read && rows < strips->getImageSize().second) {
                    auto strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
                    read = strips->readNextStrip(&rows, strip.get());
                }
                EXPECT_FALSE(read);
                EXPECT_EQ(lines.all(), frame + why + "\n");
                continue;
            }
            vq_ptr<vq_tileloader_base> tiles;
            ASSERT_TRUE(loader->getTileLoader(tiles.put()));
            ASSERT_FALSE(tiles->hasRawTiles(0));
            auto rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_FALSE(tiles->loadTile(1, 1, 0, 0, rgb.get(), 4));
            vq_ptr<imageContainer> planes[3];
            for (auto& plane : planes)
                plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_FALSE(tiles->loadTileYCbCr(1, 1, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
            EXPECT_EQ(lines.all(),
                      (std::string(kind) == "gone" ? frame : "JPEG tile x:1 y:1 on level 0") + why + "\n");
        }
    }
}

TEST(BacusReader, OpeningAndFormats)
{
    const std::string root = vqtest::scratchDir("bacus_open");
    const std::vector<Frame> two{{0, 0, "Da1"}, {1000, 0, "Da2"}};
    // The index name is matched without regard to letter case.
    EXPECT_NE(openSlide(writeSlide(root + "/case", IntPair(40, 24), IntPair(1000, 1000), two, "Finalscan.ini")),
              nullptr);
    EXPECT_NE(openSlide(writeSlide(root + "/slidescan", IntPair(40, 24), IntPair(1000, 1000), two, "SlideScan.ini"),
                        true),
              nullptr);
    EXPECT_EQ(openSlide(root + "/slidescan"), nullptr);

    const struct {
        const char* name;
        IntPair step;
        std::vector<Frame> frames;
    } refused[] = {{"no frames", {1000, 1000}, {}},
                   {"zero step", {0, 1000}, two},
                   {"negative step", {-1000, 1000}, two},
                   {"first frame missing", {1000, 1000}, {{0, 0, "-Da1"}, {1000, 0, "Da2"}}}};
    for (const auto& r : refused)
        EXPECT_EQ(openSlide(writeSlide(root + "/" + r.name, IntPair(40, 24), r.step, r.frames)), nullptr) << r.name;
    EXPECT_EQ(openSlide(root + "/nothing"), nullptr);
    EXPECT_EQ(openSlide(""), nullptr);
    vq_loader_base* none = nullptr;
    EXPECT_FALSE(createBacusLoader(nullptr, false, &none));
}

// The slide's colours are those of its colour frames wherever it holds any:
// grey frames as many as its colour frames or more (the frame it opens by
// among them) show in colour as their grey, and the colour frames keep their
// colours. A slide of grey frames alone is grey, read as grey or RGB (every
// output reads RGB); one of grey frames and frames of inks too, the inks in
// RGB; a slide of frames of inks alone is RGB. Every cell's tile and every
// RGB strip show each frame as djpeg does; grey strips show the grey of
// grey frames as djpeg decodes it and the luma of frames of inks. A frame of
// two components, which djpeg shows no picture of, refuses the slide with a
// line naming it.
TEST(BacusReader, TheSlidesColoursAreItsColourFramesWhereItHasAny)
{
    const struct {
        const char* name;
        const char* frames;  // of Da1 (opening the slide) to Da4: c colour 4:2:0, g grey, k CMYK, 2 two components
        int32_t format;      // the slide's pixel format, -1 refused
        const char* report;
    } cases[] = {
        {"mostly grey", "gggc", vq_fmtYCbCr, "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n"},
        {"grey first in a tie", "ggcc", vq_fmtYCbCr, "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n"},
        {"grey alone", "gggg", vq_fmtGray8, "Grayscale JPEG\n4:4:4 - no downsampling\n"},
        {"grey and inks", "kggk", vq_fmtGray8, "Grayscale JPEG\n4:4:4 - no downsampling\n"},
        {"inks alone", "kkkk", vq_fmtRGB24, "RGB JPEG\n4:4:4 - no downsampling\n"},
        {"two components", "cc2c", -1, nullptr},
    };
    const std::string root = vqtest::scratchDir("bacus_colours");
    // Stage positions in frame-map order: Da1 is cell (1, 1), Da2 (1, 0),
    // Da3 (0, 1), Da4 (0, 0).
    const std::vector<Frame> frames{{0, 0, "Da1"}, {0, 1000, "Da2"}, {1000, 0, "Da3"}, {1000, 1000, "Da4"}};
    const IntPair cells[4] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            writeSlide(root + "/" + c.name, IntPair(40, 24), IntPair(1000, 1000), frames, "FinalScan.ini", 4);
        for (int k = 0; k < 4; ++k) {
            const std::string file = folder + "/" + frames[size_t(k)].name + ".jpg";
            const char kind = c.frames[k];
            if (kind == 'g') {
                ASSERT_TRUE(vqtest::writeFile(file, jpegtest::cjpeg("-quality 90 -grayscale", 40, 24, true, k)));
            } else if (kind == 'k') {
                ASSERT_TRUE(vqtest::writeFile(file, jpegtest::cmykJpeg(40, 24, 90)));
            } else if (kind == '2') {
                ASSERT_TRUE(vqtest::writeFile(file, jpegtest::componentsJpeg(40, 24, 2)));
            }
        }
        vqtest::ScopedRecordingSink lines;
        auto loader = openSlide(folder);
        if (c.format < 0) {
            EXPECT_EQ(loader, nullptr);
            EXPECT_EQ(lines.all(), "Bacus frame Da3.jpg holds 2 components, which are neither grey, colour nor inks: "
                                   "it cannot be converted\n");
            continue;
        }
        ASSERT_NE(loader, nullptr) << lines.all();
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getPixelFormat(), c.format);
        EXPECT_EQ(reportText(info.get(), root + "/report.txt"), c.report);
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        EXPECT_EQ(tiles->isRawYCbCr(0), c.format == vq_fmtYCbCr);
        // Frames read decoded, grey in colour or inks, offer no raw tiles.
        EXPECT_EQ(tiles->hasRawTiles(0), std::string(c.frames) == "gggg");

        vq_ptr<imageContainer> shown[4];
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(frames[size_t(k)].name);
            const std::string file = folder + "/" + frames[size_t(k)].name + ".jpg";
            const vqtest::PnmPixels rgb = djpeg(file, false, c.frames[k] == 'k');
            shown[k] = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTile(cells[k].first, cells[k].second, 0, 0, shown[k].get(), vq_fmtRGB24));
            ASSERT_EQ(IntPair(shown[k]->getWidth(), shown[k]->getHeight()), IntPair(40, 24));
            int wrong = 0;
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 40; ++x)
                    for (int32_t ch = 0; ch < 3; ++ch)
                        wrong += pixel(shown[k].get(), x, y, ch) != rgb.At(x, y, ch);
            EXPECT_EQ(wrong, 0) << "RGB samples unlike djpeg's";
        }
        // The strips show the tiles where their cells lie.
        auto whole = makeImage(vq_fmtRGB24, 80, 48, [&](int x, int y, int ch) {
            for (int k = 0; k < 4; ++k)
                if (cells[k] == IntPair(x / 40, y / 24))
                    return pixel(shown[k].get(), x % 40, y % 24, ch);
            return uint8_t(0);
        });
        expectStrips(loader.get(), whole.get(), 24);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(loader->getStripLoader(strips.put()));
        EXPECT_EQ(strips->getMinTileSize(), 6);
        ASSERT_EQ(strips->prepareStrips(48, vq_fmtGray8), c.format == vq_fmtGray8);
        if (c.format != vq_fmtGray8)
            continue;
        auto strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int rows = 0;
        ASSERT_TRUE(strips->readNextStrip(&rows, strip.get()));
        ASSERT_EQ(strip->getFormat(), vq_fmtGray8);
        int wrong = 0;
        for (int k = 0; k < 4; ++k) {
            const bool inks = c.frames[k] == 'k';
            const std::string file = folder + "/" + frames[size_t(k)].name + ".jpg";
            const vqtest::PnmPixels grey = djpeg(file, !inks, inks);
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 40; ++x) {
                    const int got = pixel(strip.get(), cells[k].first * 40 + x, cells[k].second * 24 + y, 0);
                    // The luma of inks comes from their RGB, within one of
                    // the JFIF equations'.
                    wrong += inks ? std::abs(got - jfif(grey, x, y, 0)) > 1.0 : got != grey.At(x, y, 0);
                }
        }
        EXPECT_EQ(wrong, 0) << "grey samples unlike djpeg's";
    }
}

// A slide whose colour frames are sampled at no subsampling code (luma 2x2,
// Cb 2x1, Cr 1x1: the planes the JPEG library hands out have no code's
// sizes), where they are the slide's sampling: all its frames, most of them
// beside a 4:2:0 one, or its only colour frame among grey ones. The slide
// reports the 4:2:0 of their largest factors, as a JPEG file of that form
// does, offers no raw tiles, and every cell reads as djpeg shows its frame:
// as RGB exactly; as planes at 4:2:0, luma within one of the JFIF luma of
// djpeg's RGB and chroma within 1.5 of its means over each chroma sample.
// The planes read as strips of the tile reader hold the cells' planes.
TEST(BacusReader, ASlideSampledAtNoCodeIsReadAsDjpegShowsIt)
{
    const struct {
        const char* name;
        const char* frames;  // of Da1 (opening the slide) to Da4: n at no code, c colour 4:2:0, g grey
    } cases[] = {{"every frame", "nnnn"}, {"most frames", "ncnn"}, {"the only colour frame", "gngg"}};
    const std::string root = vqtest::scratchDir("bacus_no_code");
    // Stage positions in frame-map order: Da1 is cell (1, 1), Da2 (1, 0),
    // Da3 (0, 1), Da4 (0, 0).
    const std::vector<Frame> frames{{0, 0, "Da1"}, {0, 1000, "Da2"}, {1000, 0, "Da3"}, {1000, 1000, "Da4"}};
    const IntPair cells[4] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    const IntPair frame(40, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = writeSlide(root + "/" + c.name, frame, IntPair(1000, 1000), frames);
        for (int k = 0; k < 4; ++k) {
            const char kind = c.frames[k];
            const std::string options = kind == 'g'   ? "-quality 90 -grayscale"
                                        : kind == 'n' ? "-quality 90 -sample 2x2,2x1,1x1"
                                                      : "-quality 90 -sample 2x2";
            ASSERT_TRUE(vqtest::writeFile(folder + "/" + frames[size_t(k)].name + ".jpg",
                                          jpegtest::cjpeg(options, frame.first, frame.second, kind == 'g', k + 1)));
        }
        vqtest::ScopedRecordingSink lines;
        auto loader = openSlide(folder);
        ASSERT_NE(loader, nullptr) << lines.all();
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        EXPECT_EQ(tiles->getSubsampling(0), 4);
        EXPECT_TRUE(tiles->isRawYCbCr(0));
        EXPECT_FALSE(tiles->hasRawTiles(0));

        vq_ptr<imageContainer> planes[4][3];
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(frames[size_t(k)].name);
            const vqtest::PnmPixels rgb = djpeg(folder + "/" + frames[size_t(k)].name + ".jpg", false);
            auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTile(cells[k].first, cells[k].second, 0, 0, tile.get(), vq_fmtRGB24));
            ASSERT_EQ(IntPair(tile->getWidth(), tile->getHeight()), frame);
            int wrong = 0;
            for (int32_t y = 0; y < frame.second; ++y)
                for (int32_t x = 0; x < frame.first; ++x)
                    for (int32_t ch = 0; ch < 3; ++ch)
                        wrong += pixel(tile.get(), x, y, ch) != rgb.At(x, y, ch);
            EXPECT_EQ(wrong, 0) << "RGB samples unlike djpeg's";

            for (auto& plane : planes[k])
                plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTileYCbCr(cells[k].first, cells[k].second, 0, 0, planes[k][0].get(),
                                             planes[k][1].get(), planes[k][2].get()));
            ASSERT_EQ(IntPair(planes[k][0]->getWidth(), planes[k][0]->getHeight()), frame);
            if (c.frames[k] == 'c') {
                // A frame at the code gives its own planes, as libturbojpeg
                // hands them out.
                int widths[3], heights[3];
                const std::vector<std::string> own = jpegtest::turboPlanes(
                    vqtest::readFile(folder + "/" + frames[size_t(k)].name + ".jpg"), widths, heights);
                ASSERT_EQ(own.size(), 3u);
                for (int32_t p = 0; p < 3; ++p) {
                    ASSERT_EQ(IntPair(planes[k][p]->getWidth(), planes[k][p]->getHeight()),
                              IntPair(widths[p], heights[p]));
                    for (int32_t y = 0; y < heights[p]; ++y)
                        for (int32_t x = 0; x < widths[p]; ++x)
                            wrong += pixel(planes[k][p].get(), x, y, 0) !=
                                     uint8_t(own[size_t(p)][size_t(y * widths[p] + x)]);
                }
                EXPECT_EQ(wrong, 0) << "planes unlike the frame's own";
                continue;
            }
            double worst[3] = {0, 0, 0};
            for (int32_t y = 0; y < frame.second; ++y)
                for (int32_t x = 0; x < frame.first; ++x)
                    worst[0] = std::max(worst[0], std::abs(pixel(planes[k][0].get(), x, y, 0) - jfif(rgb, x, y, 0)));
            for (int32_t p = 1; p < 3; ++p) {
                ASSERT_EQ(IntPair(planes[k][p]->getWidth(), planes[k][p]->getHeight()), IntPair(20, 12));
                for (int32_t y = 0; y < 12; ++y)
                    for (int32_t x = 0; x < 20; ++x)
                        worst[p] = std::max(
                            worst[p], std::abs(pixel(planes[k][p].get(), x, y, 0) - djpegChroma(rgb, 4, p, x, y)));
            }
            EXPECT_LE(worst[0], 1.0) << "luma";
            EXPECT_LE(worst[1], 1.5) << "Cb";
            EXPECT_LE(worst[2], 1.5) << "Cr";
        }

        // The tile reader's plane strips, a strip of 24 luma rows a row of
        // cells, hold the cells' planes side by side.
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(createZoomLoader(tiles.get(), strips.put()));
        ASSERT_TRUE(strips->supportsYCbCr());
        ASSERT_EQ(strips->getSubsampling(), 4);
        ASSERT_TRUE(strips->prepareStripsYCbCr(24));
        for (int32_t row = 0; row < 2; ++row) {
            SCOPED_TRACE(testing::Message() << "strip " << row);
            vq_ptr<imageContainer> strip[3];
            for (auto& plane : strip)
                plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
            int rows = 0;
            ASSERT_TRUE(strips->readNextStripYCbCr(&rows, strip[0].get(), strip[1].get(), strip[2].get()));
            ASSERT_EQ(rows, 24 * (row + 1));
            int wrong = 0;
            for (int32_t p = 0; p < 3; ++p) {
                const IntPair size = p == 0 ? frame : IntPair(20, 12);
                ASSERT_EQ(IntPair(strip[p]->getWidth(), strip[p]->getHeight()), IntPair(2 * size.first, size.second));
                for (int32_t y = 0; y < size.second; ++y)
                    for (int32_t x = 0; x < 2 * size.first; ++x) {
                        const int k = cells[0] == IntPair(x / size.first, row)   ? 0
                                      : cells[1] == IntPair(x / size.first, row) ? 1
                                      : cells[2] == IntPair(x / size.first, row) ? 2
                                                                                 : 3;
                        wrong += pixel(strip[p].get(), x, y, 0) != pixel(planes[k][p].get(), x % size.first, y, 0);
                    }
            }
            EXPECT_EQ(wrong, 0) << "plane strip samples unlike the cells' planes";
        }
    }
}
