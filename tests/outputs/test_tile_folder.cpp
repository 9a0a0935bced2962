#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/output_factory.h"
#include "engine/base/raw_tile.h"
#include "outputs/output_factories.h"
#include "outputs/kestrix_output.h"
#include "support/reader_lines.h"
#include "support/test_env.h"
#include "support/pattern_image.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/outputs/output_fixtures.h"

namespace fs = std::filesystem;
using namespace outtest;

namespace {

vq_ptr<vq_zoomoutput_base> newTileFolderOutput()
{
    vq_ptr<vq_zoomoutput_base> out;
    EXPECT_TRUE(createKestrixOutput(out.put()));
    return out;
}

std::string tileFile(int32_t group, const TileSpec& t)
{
    return "TileGroup" + std::to_string(group) + "/" + std::to_string(t.level) + "-" + std::to_string(t.x) + "-" +
           std::to_string(t.y) + ".jpg";
}

// Group of every tile, counted independently of the levels: all tiles of the
// pyramid numbered from the smallest level up, row by row, 256 per group.
std::map<std::string, int32_t> expectedGroups(const std::vector<TileSpec>& tiles)
{
    std::map<int32_t, int32_t> across;
    for (const TileSpec& t : tiles)
        across[t.level] = std::max(across[t.level], t.x + 1);
    std::map<int32_t, int32_t> before;
    int32_t total = 0;
    int32_t lastLevel = -1;
    for (const TileSpec& t : tiles) {
        if (t.level != lastLevel) {
            before[t.level] = total;
            lastLevel = t.level;
        }
        ++total;
    }
    std::map<std::string, int32_t> groups;
    for (const TileSpec& t : tiles) {
        const int32_t group = (t.x + before[t.level] + t.y * across[t.level]) / 256;
        groups[tileFile(group, t)] = group;
    }
    return groups;
}

class TileFolderPyramid : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { initThreadGlobals(); }
    void TearDown() override { releaseThreadGlobals(); }

    // Writes every tile of the chain through a fresh output; threaded runs
    // end the encoder threads before the output finishes.
    vq_ptr<vq_zoomoutput_base> writePyramid(vq_zoom_layer* base, const std::string& folder, bool threaded)
    {
        auto out = newTileFolderOutput();
        out->setThreadedSave(threaded);
        EXPECT_TRUE(out->setOutputPath(folder, ".jpg"));
        out->setBaseLayer(base);
        if (threaded) {
            encoderThreadLimit = 3;
            EXPECT_TRUE(startEncoderThread());
        }
        for (const TileSpec& t : pyramidTiles(base))
            EXPECT_TRUE(out->saveTile(makeRgbTile(t).get())) << t.level << " " << t.x << " " << t.y;
        if (threaded)
            runStopProtocol(false);
        EXPECT_TRUE(out->finish());
        return out;
    }
};

} // namespace

TEST_P(TileFolderPyramid, WritesPropertiesAndEveryTileAtItsSize)
{
    const std::string folder = vqtest::scratchDir("tile_folder_pyramid") + "/slide";
    auto base = makeChain(1000, 800, 256);
    ASSERT_NE(base, nullptr);
    auto out = writePyramid(base.get(), folder, GetParam());
    EXPECT_FALSE(out->hasFailed()) << out->getErrors();
    EXPECT_EQ(out->getErrors(), "");

    EXPECT_EQ(vqtest::readFile(folder + "/ImageProperties.xml"),
              "<IMAGE_PROPERTIES WIDTH=\"1000\" HEIGHT=\"800\" NUMTILES=\"21\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
              "TILESIZE=\"256\" />");

    const auto tiles = pyramidTiles(base.get());
    ASSERT_EQ(tiles.size(), 21u);
    std::vector<std::string> expected{"ImageProperties.xml"};
    for (const TileSpec& t : tiles)
        expected.push_back(tileFile(0, t));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFiles(folder), expected);

    for (const TileSpec& t : tiles)
        EXPECT_EQ(djpegSize(folder + "/" + tileFile(0, t)), IntPair(t.width, t.height)) << tileFile(0, t);
    // Tile (3, 2) of the largest level, the example of the format.
    EXPECT_EQ(djpegSize(folder + "/TileGroup0/2-3-2.jpg"), IntPair(232, 256));
}

namespace {

// What a JPEG file's markers say of its colour space: a JFIF header, the
// Adobe marker's transform (-1 without one) and the frame's component ids.
struct JpegColourMarkers {
    bool jfif = false;
    int adobeTransform = -1;
    std::vector<uint8_t> componentIds;
};

JpegColourMarkers jpegColourMarkers(const std::string& bytes)
{
    JpegColourMarkers m;
    const auto at = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : uint8_t(0); };
    size_t pos = 2; // after SOI
    while (pos + 4 <= bytes.size() && at(pos) == 0xFF && at(pos + 1) != 0xDA) {
        const uint8_t marker = at(pos + 1);
        const size_t length = size_t(at(pos + 2)) << 8 | at(pos + 3);
        const std::string body = bytes.substr(pos + 4, length >= 2 ? length - 2 : 0);
        if (marker == 0xE0 && body.compare(0, 5, std::string("JFIF\0", 5)) == 0)
            m.jfif = true;
        if (marker == 0xEE && body.compare(0, 5, "Adobe") == 0 && body.size() >= 12)
            m.adobeTransform = uint8_t(body[11]);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            for (size_t c = 0; c < uint8_t(body[5]); ++c)
                m.componentIds.push_back(uint8_t(body[6 + 3 * c]));
        pos += 2 + length;
    }
    return m;
}

} // namespace

// The output's colour space decides how its RGB tiles are coded: 3 as YCbCr
// (a JFIF file, components 1 2 3), 4 as RGB (an Adobe marker with no
// transform, components R G B).
TEST_P(TileFolderPyramid, RgbTilesAreCodedInTheColourSpaceOfTheOutput)
{
    const struct {
        int32_t colourSpace;
        bool jfif;
        int adobeTransform;
        std::vector<uint8_t> componentIds;
    } cases[] = {{3, true, -1, {1, 2, 3}}, {4, false, 0, {'R', 'G', 'B'}}};
    auto base = makeChain(1000, 800, 256);
    ASSERT_NE(base, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colourSpace);
        const std::string folder =
            vqtest::scratchDir("tile_folder_colour_space") + "/cs" + std::to_string(c.colourSpace);
        auto out = newTileFolderOutput();
        out->setColourSpace(c.colourSpace);
        out->setThreadedSave(GetParam());
        ASSERT_TRUE(out->setOutputPath(folder, ".jpg"));
        out->setBaseLayer(base.get());
        if (GetParam()) {
            initThreadGlobals(); // a fresh run for each case
            encoderThreadLimit = 1;
            ASSERT_TRUE(startEncoderThread());
        }
        EXPECT_TRUE(out->saveTile(makeRgbTile({2, 1, 0, 256, 256}).get()));
        if (GetParam())
            runStopProtocol(false);
        EXPECT_TRUE(out->finish());
        const std::string path = folder + "/TileGroup0/2-1-0.jpg";
        EXPECT_EQ(djpegSize(path), IntPair(256, 256));
        const JpegColourMarkers m = jpegColourMarkers(vqtest::readFile(path));
        EXPECT_EQ(m.jfif, c.jfif);
        EXPECT_EQ(m.adobeTransform, c.adobeTransform);
        EXPECT_EQ(m.componentIds, c.componentIds);
    }
}

namespace {

// The quality whose scaling of the standard luminance table (as the JPEG
// library scales it) is the file's table 0; -1 when none is.
int jpegQuality(const std::string& bytes)
{
    static const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Zig-zag order: diagonals of r + c = s, walked up on even s.
    std::vector<int> zigzag;
    for (int s = 0; s < 15; ++s)
        for (int k = 0; k < 8; ++k) {
            const int r = s % 2 == 0 ? std::min(s, 7) - k : std::max(0, s - 7) + k;
            if (r >= 0 && r < 8 && s - r >= 0 && s - r < 8)
                zigzag.push_back(r * 8 + (s - r));
        }
    const auto at = [&](size_t i) { return i < bytes.size() ? int(uint8_t(bytes[i])) : -1; };
    for (size_t pos = 2; pos + 4 <= bytes.size() && at(pos) == 0xFF && at(pos + 1) != 0xDA;
         pos += 2 + (at(pos + 2) << 8 | at(pos + 3))) {
        if (at(pos + 1) != 0xDB || at(pos + 4) != 0)
            continue;
        for (int q = 1; q <= 100; ++q) {
            const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
            bool same = true;
            for (int i = 0; i < 64 && same; ++i)
                same = at(pos + 5 + i) == std::clamp((luma[zigzag[i]] * scale + 50) / 100, 1, 255);
            if (same)
                return q;
        }
        return -1;
    }
    return -1;
}

// A source tile as a JPEG reader hands it over: a complete cjpeg stream
// (YCbCr 4:2:0 by default, the tile folder's own default subsampling).
vq_ptr<vq_raw_tile> jpegRawTile(int32_t width, int32_t height, const std::string& sample = "2x2")
{
    const std::string jpeg = jpegtest::cjpeg("-quality 90 -sample " + sample, width, height);
    vq_ptr<vq_raw_tile> raw;
    EXPECT_TRUE(createRawTile(raw.put()));
    EXPECT_TRUE(raw->allocate(static_cast<int32_t>(jpeg.size()), IntPair(width, height)));
    std::memcpy(raw->getData(), jpeg.data(), jpeg.size());
    raw->setCompression(7);
    return raw;
}

std::string bytesOf(vq_raw_tile* raw)
{
    return std::string(reinterpret_cast<const char*>(raw->getData()), static_cast<size_t>(raw->getDataLength()));
}

// The sampling byte (horizontal * 16 + vertical) of the frame's first
// component; 0 without a frame.
int lumaSampling(const std::string& bytes)
{
    const auto at = [&](size_t i) { return i < bytes.size() ? int(uint8_t(bytes[i])) : 0; };
    for (size_t pos = 2; pos + 4 <= bytes.size() && at(pos) == 0xFF; pos += 2 + (at(pos + 2) << 8 | at(pos + 3)))
        if (at(pos + 1) == 0xC0)
            return at(pos + 11);
    return 0;
}

// A chain whose levels are coded at 60, 70 and 80 from the base down.
vq_ptr<vq_zoom_layer> chainOfQualities()
{
    auto base = makeChain(1000, 800, 256);
    if (base != nullptr)
        base->setQuality(60, 10);
    return base;
}

} // namespace

TEST_P(TileFolderPyramid, EveryTileIsCodedAtItsLevelsQuality)
{
    const std::string folder = vqtest::scratchDir("tile_folder_quality") + "/q";
    auto base = chainOfQualities();
    ASSERT_NE(base, nullptr);
    writePyramid(base.get(), folder, GetParam());
    for (const TileSpec& t : pyramidTiles(base.get()))
        EXPECT_EQ(jpegQuality(vqtest::readFile(folder + "/" + tileFile(0, t))), 60 + 10 * (2 - t.level))
            << tileFile(0, t);
}

// Y, Cb and Cr tiles at every chroma sampling decode (djpeg) to the colours
// their planes stand for, coded at the output's sampling (chroma halved or
// resampled up to it) and at the level's quality; an RGB output writes the
// planes' pixels with every component whole.
TEST_P(TileFolderPyramid, PlaneTilesDecodeToTheirColoursAtTheOutputsSampling)
{
    auto base = chainOfQualities();
    ASSERT_NE(base, nullptr);
    const struct {
        int32_t planes;
        int32_t output;
        int frame;              // luma (or R) sampling byte of the file
        int32_t colourSpace = 3;
    } cases[] = {{1, 1, 0x11}, {1, 4, 0x22}, {2, 1, 0x11}, {3, 1, 0x11},    {4, 1, 0x11},    {4, 4, 0x22},
                 {2, 3, 0x12}, {3, 2, 0x21}, {1, 2, 0x21}, {1, 3, 0x12},    {4, 2, 0x21},    {4, 4, 0x11, 4},
                 {2, 2, 0x11, 4}};
    const TileSpec specs[] = {{2, 1, 0, 256, 256}, {0, 0, 0, 125, 75}};
    int n = 0;
    for (const auto& c : cases) {
        for (const TileSpec& spec : specs) {
            SCOPED_TRACE("planes " + std::to_string(c.planes) + " output " + std::to_string(c.output) + " level " +
                         std::to_string(spec.level) + " colour space " + std::to_string(c.colourSpace));
            const std::string folder = vqtest::scratchDir("tile_folder_planes") + "/p" + std::to_string(n++);
            const int hs = c.planes == 2 || c.planes == 4 ? 2 : 1;
            const int vs = c.planes == 3 || c.planes == 4 ? 2 : 1;
            const IntPair chroma((spec.width + hs - 1) / hs, (spec.height + vs - 1) / vs);
            const auto luma = [](int x, int y) { return 40 + x / 2 + y / 3; };
            const auto blue = [](int x, int y) { return 90 + x / 4 + y / 4; };
            const auto red = [](int x, int y) { return 170 - x / 4 - y / 3; };
            vq_ptr<vq_zoom_tile_base> tile;
            createZoomTileYCbCr(&tile);
            tile->setSubsampling(c.planes);
            tile->setKey(vq_tileKey(spec.x, spec.y, spec.level));
            tile->setContainer(vqtest::makePatternImage(vq_fmtPlaneY, spec.width, spec.height,
                                                        [&](int x, int y, int) { return uint8_t(luma(x, y)); })
                                   .get());
            tile->setContainer(vqtest::makePatternImage(vq_fmtPlaneCb, chroma.first, chroma.second,
                                                        [&](int x, int y, int) { return uint8_t(blue(x, y)); })
                                   .get());
            tile->setContainer(vqtest::makePatternImage(vq_fmtPlaneCr, chroma.first, chroma.second,
                                                        [&](int x, int y, int) { return uint8_t(red(x, y)); })
                                   .get());

            auto out = newTileFolderOutput();
            out->setSubsampling(c.output);
            out->setColourSpace(c.colourSpace);
            out->setThreadedSave(GetParam());
            ASSERT_TRUE(out->setOutputPath(folder, ".jpg"));
            out->setBaseLayer(base.get());
            if (GetParam()) {
                initThreadGlobals();
                encoderThreadLimit = 1;
                ASSERT_TRUE(startEncoderThread());
            }
            EXPECT_TRUE(out->saveTile(tile.get()));
            if (GetParam())
                runStopProtocol(false);
            EXPECT_TRUE(out->finish()) << out->getErrors();

            const std::string bytes = vqtest::readFile(folder + "/" + tileFile(0, spec));
            EXPECT_EQ(lumaSampling(bytes), c.frame);
            EXPECT_EQ(jpegQuality(bytes), 60 + 10 * (2 - spec.level));
            const jpegtest::Pnm decoded = jpegtest::parsePnm(jpegtest::runTool("djpeg", "-ppm", bytes));
            ASSERT_EQ(decoded.width, spec.width);
            ASSERT_EQ(decoded.height, spec.height);
            // The colours by the JFIF equations, each chroma sample over the
            // pixels it covers.
            double error[3] = {};
            for (int y = 0; y < spec.height; ++y)
                for (int x = 0; x < spec.width; ++x) {
                    const double l = luma(x, y), b = blue(x / hs, y / vs) - 128.0, r = red(x / hs, y / vs) - 128.0;
                    const double want[3] = {l + 1.402 * r, l - 0.344136 * b - 0.714136 * r, l + 1.772 * b};
                    for (int ch = 0; ch < 3; ++ch)
                        error[ch] += std::abs(uint8_t(decoded.pixels[3 * (y * spec.width + x) + ch]) -
                                              std::clamp(want[ch], 0.0, 255.0));
                }
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_LE(error[ch] / (spec.width * spec.height), 3.0) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, TileFolderPyramid, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "threaded" : "unthreaded"; });

TEST(TileFolderOutput, TilesFillGroupsOf256FromTheSmallestLevelUp)
{
    const std::string folder = vqtest::scratchDir("tile_folder_groups") + "/many";
    auto base = makeChain(1280, 1000, 64); // 20 x 16 tiles at the base, 429 in all
    ASSERT_NE(base, nullptr);
    const auto tiles = pyramidTiles(base.get());
    ASSERT_GT(tiles.size(), 300u);

    auto out = openOutput(createKestrixOutput, folder, base.get());
    for (const TileSpec& t : tiles)
        ASSERT_TRUE(out->saveTile(makeRgbTile(t).get()));
    ASSERT_TRUE(out->finish());

    const auto groups = expectedGroups(tiles);
    std::map<int32_t, int32_t> perGroup;
    for (const auto& [file, group] : groups) {
        EXPECT_TRUE(fs::exists(folder + "/" + file)) << file;
        ++perGroup[group];
    }
    EXPECT_EQ(perGroup[0], 256);
    EXPECT_EQ(perGroup[1], static_cast<int32_t>(tiles.size()) - 256);
    EXPECT_EQ(listFiles(folder).size(), tiles.size() + 1);
    // The single-tile level and the next are always in the first group.
    EXPECT_TRUE(fs::exists(folder + "/TileGroup0/0-0-0.jpg"));
    EXPECT_TRUE(fs::exists(folder + "/TileGroup0/1-1-0.jpg"));
    EXPECT_NE(vqtest::readFile(folder + "/ImageProperties.xml").find("NUMTILES=\"" + std::to_string(tiles.size())),
              std::string::npos);
}

TEST(TileFolderOutput, RawTilesAreWrittenByteForByteAndLabelsAreSkipped)
{
    const std::string folder = vqtest::scratchDir("tile_folder_raw") + "/raw";
    auto base = makeChain(1000, 800, 256);
    auto out = openOutput(createKestrixOutput, folder, base.get());

    auto raw = jpegRawTile(256, 256);
    auto tile = makeRgbTile({2, 1, 3, 256, 256});
    EXPECT_TRUE(out->saveRawTile(tile.get(), raw.get()));
    EXPECT_EQ(vqtest::readFile(folder + "/TileGroup0/2-1-3.jpg"), bytesOf(raw.get()));
    // The single-tile level is a level like the others.
    EXPECT_TRUE(out->saveRawTile(makeRgbTile({0, 0, 0, 250, 200}).get(), raw.get()));
    EXPECT_EQ(vqtest::readFile(folder + "/TileGroup0/0-0-0.jpg"), bytesOf(raw.get()));

    // A tile that holds anything but what the folder writes (YCbCr at its
    // subsampling) is refused without a failure, to be coded from its
    // pixels: another subsampling, bytes that are no JPEG, and any tile in
    // the RGB colour space, which takes no raw tiles at all.
    vq_ptr<vq_raw_tile> noJpeg;
    ASSERT_TRUE(createRawTile(noJpeg.put()));
    ASSERT_TRUE(noJpeg->allocate(5, IntPair(256, 256)));
    std::memcpy(noJpeg->getData(), "\xFF\xD8 x\xFF", 5);
    noJpeg->setCompression(7);
    const auto full = jpegRawTile(256, 256, "1x1"), half = jpegRawTile(256, 256, "2x1");
    for (vq_raw_tile* other : {full.get(), half.get(), noJpeg.get()})
        EXPECT_FALSE(out->saveRawTile(makeRgbTile({2, 0, 0, 256, 256}).get(), other));
    out->setSubsampling(1);
    EXPECT_TRUE(out->saveRawTile(makeRgbTile({2, 1, 0, 256, 256}).get(), full.get()));
    EXPECT_FALSE(out->saveRawTile(makeRgbTile({2, 2, 0, 256, 256}).get(), raw.get()));
    EXPECT_TRUE(out->acceptsRawTiles());
    out->setColourSpace(4);
    EXPECT_FALSE(out->acceptsRawTiles());
    EXPECT_FALSE(out->saveRawTile(makeRgbTile({2, 3, 0, 256, 256}).get(), full.get()));
    out->setColourSpace(3);
    out->setSubsampling(4);
    EXPECT_FALSE(out->hasFailed());

    for (int32_t level : {-1, -2, -3}) {
        auto label = makeRgbTile({level, 0, 0, 64, 64});
        EXPECT_TRUE(out->saveRawTile(label.get(), raw.get()));
    }
    EXPECT_EQ(listFiles(folder), (std::vector<std::string>{"TileGroup0/0-0-0.jpg", "TileGroup0/2-1-0.jpg",
                                                           "TileGroup0/2-1-3.jpg"}));
    EXPECT_FALSE(out->saveRawTile(nullptr, raw.get()));
    EXPECT_FALSE(out->saveRawTile(tile.get(), nullptr));
    EXPECT_FALSE(out->hasFailed());

    // A raw tile without bytes leaves no file, and the run ends with its name.
    vq_ptr<vq_raw_tile> empty;
    ASSERT_TRUE(createRawTile(empty.put()));
    EXPECT_FALSE(out->saveRawTile(makeRgbTile({1, 1, 0, 244, 256}).get(), empty.get()));
    EXPECT_TRUE(out->hasFailed());
    EXPECT_FALSE(fs::exists(folder + "/TileGroup0/1-1-0.jpg"));
    EXPECT_FALSE(out->finish());
    EXPECT_EQ(out->getErrors(), "1 tile files could not be written\nNot written: " + folder + "/TileGroup0/1-1-0.jpg\n");
}

TEST(TileFolderOutput, ThreadedSaveReturnsBeforeTheFileExists)
{
    initThreadGlobals();
    const std::string folder = vqtest::scratchDir("tile_folder_queue") + "/q";
    auto base = makeChain(1000, 800, 256);
    auto out = openOutput(createKestrixOutput, folder, base.get());
    out->setThreadedSave(true);
    auto tile = makeYCbCrTile({2, 0, 0, 256, 256}, 4);
    ASSERT_TRUE(out->saveTile(tile.get()));
    EXPECT_TRUE(tile->isSaved());
    // No encoder is running yet: the job waits in the queue.
    EXPECT_FALSE(fs::exists(folder + "/TileGroup0/2-0-0.jpg"));
    // A raw tile waits in the same queue and is written byte for byte.
    auto raw = jpegRawTile(256, 256);
    ASSERT_TRUE(out->saveRawTile(makeRgbTile({2, 1, 0, 256, 256}).get(), raw.get()));
    EXPECT_FALSE(fs::exists(folder + "/TileGroup0/2-1-0.jpg"));
    encoderThreadLimit = 1;
    ASSERT_TRUE(startEncoderThread());
    runStopProtocol(false);
    releaseThreadGlobals();
    EXPECT_EQ(djpegSize(folder + "/TileGroup0/2-0-0.jpg"), IntPair(256, 256));
    EXPECT_EQ(vqtest::readFile(folder + "/TileGroup0/2-1-0.jpg"), bytesOf(raw.get()));
    EXPECT_FALSE(out->hasFailed());

    // A tile without pixels is refused at once.
    initThreadGlobals();
    vq_ptr<vq_zoom_tile_base> empty;
    createZoomTile(&empty);
    empty->setKey(vq_tileKey(3, 0, 2));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(out->saveTile(empty.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to save with empty container\n");
    EXPECT_FALSE(empty->isSaved());
    EXPECT_TRUE(out->hasFailed());
    EXPECT_EQ(out->getErrors(), "Trying to save with empty container\n");
    releaseThreadGlobals();
}

TEST(TileFolderOutput, SameTileOfferedTwiceIsWrittenOnce)
{
    const std::string folder = vqtest::scratchDir("tile_folder_twice") + "/t";
    auto base = makeChain(1000, 800, 256);
    auto out = openOutput(createKestrixOutput, folder, base.get());
    auto tile = makeYCbCrTile({1, 1, 1, 244, 144}, 2);
    ASSERT_TRUE(out->saveTile(tile.get()));
    const std::string path = folder + "/TileGroup0/1-1-1.jpg";
    EXPECT_EQ(djpegSize(path), IntPair(244, 144));
    fs::remove(path);
    EXPECT_TRUE(out->saveTile(tile.get()));
    EXPECT_FALSE(fs::exists(path));
}

TEST(TileFolderOutput, FolderPaths)
{
    const std::string root = vqtest::scratchDir("tile_folder_paths");
    const std::string before = fs::current_path().string();
    ASSERT_EQ(chdir(root.c_str()), 0);
    auto relative = newTileFolderOutput();
    EXPECT_TRUE(relative->setOutputPath("rel", ""));
    EXPECT_TRUE(fs::is_directory(root + "/rel"));
    // An existing folder is accepted.
    auto again = newTileFolderOutput();
    EXPECT_TRUE(again->setOutputPath(root + "/rel", ""));
    EXPECT_FALSE(again->hasFailed());
    // A drive letter and its colon, or two backslashes, make a path
    // absolute and it is kept as given; a colon anywhere else does not.
    vq_ptr<vq_kestrix_output> kestrix(vq_kestrix_output::create());
    const struct {
        const char* path;
        std::string folder;
    } named[] = {
        {"C:drive", "C:drive"},
        {"\\\\share", "\\\\share"},
        {"ab:c", root + "/ab:c"},
        {"a\\b", root + "/a\\b"},
    };
    for (const auto& c : named) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kestrix->createOutputFolder(c.path), c.folder);
        EXPECT_TRUE(fs::is_directory(root + "/" + c.path));
    }
    ASSERT_EQ(chdir(before.c_str()), 0);

    EXPECT_EQ(kestrix->createOutputFolder(root + "/abs"), root + "/abs");
    // A null tile has no folder, and the standard error stream says which
    // call was given it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kestrix->getOutputFolderName(nullptr, 3), "");
    EXPECT_EQ(kestrix->getOutputFolderIndex(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NULL tile passed to vq_kestrix_output::getOutputFolderName\n"
              "NULL tile passed to vq_kestrix_output::getOutputFolderIndex\n");
}

// As an ordinary user, a folder the user may not write to: the output cannot
// be made there (root may write anywhere, so the check runs in a child
// process that has become the user "nobody").
TEST(TileFolderOutput, AFolderTheUserMayNotWriteToFailsWithTheSystemsReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const std::string root = vqtest::scratchDir("tile_folder_locked");
    const std::string locked = root + "/locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        std::string text = "cannot become nobody";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            vq_ptr<vq_zoomoutput_base> out;
            createKestrixOutput(out.put());
            text = out->setOutputPath(locked + "/out", "") ? std::string("made") : out->getErrors();
        }
        const ssize_t written = ::write(pipe[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(text, "File system is read-only or doesn't allow folder creation: " + locked + "/out (" +
                        std::strerror(EACCES) + ")\n");
    EXPECT_FALSE(fs::exists(locked + "/out"));
}

TEST(TileFolderOutput, Failures)
{
    const std::string root = vqtest::scratchDir("tile_folder_failures");
    auto base = makeChain(1000, 800, 256);

    // Folders that cannot be made or used: the one line says where and,
    // in the system's words, why; nothing is written, neither there nor in
    // the root folder.
    ASSERT_TRUE(vqtest::writeFile(root + "/file", "x"));
    const struct {
        std::string path;
        std::string error;
    } unusable[] = {
        {root + "/missing/child", "Unknown error trying to create folder " + root + "/missing/child (" +
                                      std::strerror(ENOENT) + ")\n"},
        {root + "/file/child", "Unknown error trying to create folder " + root + "/file/child (" +
                                   std::strerror(ENOTDIR) + ")\n"},
        {root + "/file", "Unknown error trying to create folder " + root + "/file (" + std::strerror(ENOTDIR) + ")\n"},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.path);
        auto out = newTileFolderOutput();
        EXPECT_FALSE(out->setOutputPath(c.path, ""));
        EXPECT_TRUE(out->hasFailed());
        EXPECT_EQ(out->getErrors(), c.error);
        out->setBaseLayer(base.get());
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 0, 0, 256, 256}).get()));
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->getErrors(), c.error);
        EXPECT_FALSE(fs::exists("/TileGroup0"));
        EXPECT_FALSE(fs::exists("/ImageProperties.xml"));
    }
    EXPECT_EQ(vqtest::readFile(root + "/file"), "x");
    {   // Saving before the levels are known, and a null tile.
        auto out = newTileFolderOutput();
        ASSERT_TRUE(out->setOutputPath(root + "/early", ""));
        EXPECT_FALSE(out->saveTile(makeRgbTile({0, 0, 0, 250, 200}).get()));
        EXPECT_TRUE(out->hasFailed());
        EXPECT_FALSE(out->saveRawTile(makeRgbTile({0, 0, 0, 250, 200}).get(), nullptr));
        out->setBaseLayer(base.get());
        EXPECT_FALSE(out->saveTile(nullptr));
        EXPECT_EQ(out->getErrors(), "Passed NULL tile to saveTile\n");
    }
    {   // Tile files that cannot be created fail the run, which ends with
        // their count and names, each once; the tiles that could be written
        // stay.
        const std::string folder = root + "/blocked";
        auto out = openOutput(createKestrixOutput, folder, base.get());
        fs::create_directories(folder + "/TileGroup0/2-0-0.jpg");
        fs::create_directories(folder + "/TileGroup0/2-1-0.jpg");
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 0, 0, 256, 256}).get()));
        EXPECT_TRUE(out->hasFailed());
        EXPECT_TRUE(out->saveTile(makeRgbTile({2, 2, 0, 256, 256}).get()));
        auto raw = jpegRawTile(256, 256);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(out->saveRawTile(makeRgbTile({2, 1, 0, 256, 256}).get(), raw.get()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Cannot create raw output path " + folder + "/TileGroup0/2-1-0.jpg\n");
        // The tile coded from its pixels once its raw bytes failed (as a
        // level does) is still one file not written.
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 1, 0, 256, 256}).get()));
        EXPECT_FALSE(out->finish());
        // The first failure's reason: a folder where the file goes.
        EXPECT_EQ(out->getErrors(), "2 tile files could not be written: " + std::string(std::strerror(EISDIR)) +
                                        "\nNot written: " + folder +
                                        "/TileGroup0/2-0-0.jpg\nNot written: " + folder + "/TileGroup0/2-1-0.jpg\n");
        EXPECT_TRUE(fs::is_regular_file(folder + "/TileGroup0/2-2-0.jpg"));
    }
    {   // A tile file whose bytes cannot all be written (a link to a full
        // device): what was begun is removed, and the reason reported is the
        // first failure's, also when the run is abandoned. The failed write
        // is the file's, told by the output alone: the JPEG library, which
        // codes the tile into memory, tells nothing of it.
        vqtest::ScopedRecordingSink lines;
        const std::string folder = root + "/full";
        auto out = openOutput(createKestrixOutput, folder, base.get());
        fs::create_directories(folder + "/TileGroup0");
        fs::create_symlink("/dev/full", folder + "/TileGroup0/2-0-0.jpg");
        fs::create_directories(folder + "/TileGroup0/2-1-0.jpg");
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 0, 0, 256, 256}).get()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/TileGroup0/2-0-0.jpg")));
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 1, 0, 256, 256}).get()));
        EXPECT_EQ(out->getErrors(), "");
        out->abort();
        EXPECT_EQ(out->getErrors(), "2 tile files could not be written: " + std::string(std::strerror(ENOSPC)) +
                                        "\nNot written: " + folder + "/TileGroup0/2-0-0.jpg\nNot written: " + folder +
                                        "/TileGroup0/2-1-0.jpg\n");
        EXPECT_FALSE(fs::exists(folder + "/ImageProperties.xml"));
        EXPECT_EQ(lines.all(), "");
    }
    {   // A description cut short (by a file size limit) is removed, not
        // left to misdescribe.
        const std::string folder = root + "/fullprops";
        auto out = openOutput(createKestrixOutput, folder, base.get());
        EXPECT_TRUE(holdsInChildWithFileSizeLimit(16, [&] {
            return !out->finish() && out->getErrors() == "Unable to write " + folder + "/ImageProperties.xml: " +
                                                      std::strerror(EFBIG) + "\n";
        }));
        EXPECT_EQ(listFiles(folder), std::vector<std::string>{});
    }
    {   // A description file that cannot be created.
        const std::string folder = root + "/noprops";
        auto out = openOutput(createKestrixOutput, folder, base.get());
        fs::create_directories(folder + "/ImageProperties.xml");
        EXPECT_FALSE(out->finish());
        EXPECT_TRUE(out->hasFailed());
        EXPECT_EQ(out->getErrors(),
                  "Unable to write " + folder + "/ImageProperties.xml: " + std::strerror(EISDIR) + "\n");
    }
    {   // No level to describe.
        auto out = newTileFolderOutput();
        ASSERT_TRUE(out->setOutputPath(root + "/nolevel", ""));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to save XML file\n");
        EXPECT_FALSE(fs::exists(root + "/nolevel/ImageProperties.xml"));
        EXPECT_TRUE(out->hasFailed());
    }
    {   // No output folder was ever given: nothing can be described.
        auto out = newTileFolderOutput();
        EXPECT_FALSE(out->hasFailed());
        EXPECT_FALSE(out->finish());
        EXPECT_TRUE(out->hasFailed());
    }
    {   // Errors added by the driver are kept as given.
        auto out = newTileFolderOutput();
        out->addError("first");
        out->addError(" second\n");
        EXPECT_TRUE(out->hasFailed());
        EXPECT_EQ(out->getErrors(), "first second\n");
    }
}

TEST(TileFolderOutput, AnEarlierPyramidOfItsOwnKindIsRemovedBeforeWriting)
{
    const std::string root = vqtest::scratchDir("tile_folder_stale");
    // What an earlier run, the user and another kind of output left there.
    const std::vector<std::string> earlier = {
        "ImageProperties.xml", "TileGroup0/2-0-0.jpg", "TileGroup0/0-0-0.jpg", "TileGroup7/3-9-9.jpg",
        "TileGroup7/notes.txt", "TileGroupA/1-1-1.jpg", "TileGroup1/1-1.jpg", "picture.jpg", "3/1-1.jpg",
        "3/4-1-1.jpg", "5/0-0.jpg", "earth.kml",
        // Names either kind of tile or folder name only nearly matches.
        "TileGroup7/1-1-.jpg", "TileGroup7/-1-1.jpg", "TileGroup7/1-1-1.jpeg", "TileGroup7/1-1-1-1.jpg",
        "TileGroup7/a1-1-1.jpg", "TileGroup/1-1-1.jpg", "TileGroup7x/1-1-1.jpg", "1-1-1.jpg", "3/1-x.jpg",
        "3/11.jpg", "3/1-1.jpg.bak", "3a/1-1.jpg", "-3/1-1.jpg"};
    // Kept by both kinds.
    const std::vector<std::string> nearNames = {
        "-3/1-1.jpg", "1-1-1.jpg", "3/1-1.jpg.bak", "3/1-x.jpg", "3/11.jpg", "3a/1-1.jpg", "TileGroup/1-1-1.jpg",
        "TileGroup7/-1-1.jpg", "TileGroup7/1-1-.jpg", "TileGroup7/1-1-1-1.jpg", "TileGroup7/1-1-1.jpeg",
        "TileGroup7/a1-1-1.jpg", "TileGroup7x/1-1-1.jpg"};
    struct Case {
        bool (*factory)(vq_zoomoutput_base**);
        std::vector<std::string> kept;
        std::string emptiedFolder; // removed with its tiles
    };
    const Case cases[] = {
        {createKestrixOutput,
         {"3/1-1.jpg", "3/4-1-1.jpg", "5/0-0.jpg", "TileGroup1/1-1.jpg", "TileGroup7/notes.txt", "TileGroupA/1-1-1.jpg",
          "earth.kml", "picture.jpg"},
         "TileGroup0"},
        {createGoogleOutput,
         {"3/4-1-1.jpg", "ImageProperties.xml", "TileGroup0/0-0-0.jpg", "TileGroup0/2-0-0.jpg",
          "TileGroup1/1-1.jpg", "TileGroup7/3-9-9.jpg", "TileGroup7/notes.txt", "TileGroupA/1-1-1.jpg",
          "earth.kml", "picture.jpg"},
         "5"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = root + "/run" + std::to_string(n++);
        for (const std::string& name : earlier) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            ASSERT_TRUE(vqtest::writeFile(folder + "/" + name, "x"));
        }
        // Folders named like tiles, and links named like tile folders to
        // tiles that are not this pyramid's.
        fs::create_directories(folder + "/TileGroup7/1-2-3.jpg");
        fs::create_directories(folder + "/3/2-2.jpg");
        const std::string elsewhere = root + "/elsewhere" + std::to_string(n);
        fs::create_directories(elsewhere);
        ASSERT_TRUE(vqtest::writeFile(elsewhere + "/1-1-1.jpg", "x"));
        ASSERT_TRUE(vqtest::writeFile(elsewhere + "/1-1.jpg", "x"));
        fs::create_directory_symlink(elsewhere, folder + "/TileGroup3");
        fs::create_directory_symlink(elsewhere, folder + "/6");

        vq_ptr<vq_zoomoutput_base> out;
        ASSERT_TRUE(c.factory(out.put()));
        ASSERT_TRUE(out->setOutputPath(folder, ""));
        std::vector<std::string> kept = c.kept;
        kept.insert(kept.end(), nearNames.begin(), nearNames.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(listFiles(folder), kept) << n;
        EXPECT_FALSE(fs::exists(folder + "/" + c.emptiedFolder)) << c.emptiedFolder;
        EXPECT_TRUE(fs::is_directory(folder + "/TileGroup7/1-2-3.jpg"));
        EXPECT_TRUE(fs::is_directory(folder + "/3/2-2.jpg"));
        EXPECT_TRUE(fs::is_symlink(folder + "/TileGroup3"));
        EXPECT_TRUE(fs::is_symlink(folder + "/6"));
        EXPECT_EQ(listFiles(elsewhere), (std::vector<std::string>{"1-1-1.jpg", "1-1.jpg"}));
        EXPECT_FALSE(out->hasFailed());
    }
    {   // A description that is a link is not this output's to remove.
        const std::string folder = root + "/linked";
        fs::create_directories(folder);
        ASSERT_TRUE(vqtest::writeFile(root + "/props.xml", "mine"));
        fs::create_symlink(root + "/props.xml", folder + "/ImageProperties.xml");
        auto out = newTileFolderOutput();
        ASSERT_TRUE(out->setOutputPath(folder, ""));
        EXPECT_TRUE(fs::is_symlink(folder + "/ImageProperties.xml"));
        EXPECT_EQ(vqtest::readFile(root + "/props.xml"), "mine");
    }
}

// Links left in the output folder where the description or a tile folder
// goes are not written through: what they point at, outside the output,
// stays as it was, the links stay, and the run fails with the description
// unwritten or with the linked group's tiles listed as not written (raw
// tiles too); the other group's tiles and the description are written.
TEST(TileFolderOutput, LinksInTheOutputAreNotWrittenThrough)
{
    const std::string root = vqtest::scratchDir("tile_folder_links");
    auto base = makeChain(1280, 1000, 64); // 429 tiles: 256 in group 0, the rest in group 1
    ASSERT_NE(base, nullptr);
    const auto tiles = pyramidTiles(base.get());
    const auto groups = expectedGroups(tiles);
    const std::string outsideBytes("mine\n\0\xFF", 7);
    auto raw = jpegRawTile(64, 64);
    const struct {
        const char* name;
        const char* link; // in the output folder
        bool toFolder;    // the link points at a folder, else at a file
    } cases[] = {{"properties", "ImageProperties.xml", false}, {"group", "TileGroup0", true}};
    for (const bool threaded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (threaded ? " threaded" : " unthreaded"));
            const std::string run = root + "/" + c.name + (threaded ? "_threaded" : "");
            const std::string folder = run + "/out";
            const std::string outside = run + "/outside";
            ASSERT_TRUE(linkOutOfFolder(folder, c.link, outside, c.toFolder, outsideBytes));

            initThreadGlobals();
            auto out = openOutput(createKestrixOutput, folder, base.get());
            out->setThreadedSave(threaded);
            if (threaded) {
                encoderThreadLimit = 2;
                ASSERT_TRUE(startEncoderThread());
            }
            // The first tile of each level goes raw, the others are coded.
            std::map<std::string, bool> sent; // file in the output, sent raw
            std::string notWritten;
            size_t notWrittenCount = 0;
            int32_t lastLevel = -1;
            for (const TileSpec& t : tiles) {
                const int32_t group = groups.count(tileFile(0, t)) != 0 ? 0 : 1;
                const std::string file = tileFile(group, t);
                ASSERT_EQ(groups.at(file), group);
                const bool asRaw = t.level != lastLevel;
                lastLevel = t.level;
                const bool refused = c.toFolder && group == 0;
                auto tile = makeRgbTile(t);
                EXPECT_EQ(asRaw ? out->saveRawTile(tile.get(), raw.get()) : out->saveTile(tile.get()), !refused)
                    << file;
                if (refused) {
                    notWritten += "Not written: " + folder + "/" + file + "\n";
                    ++notWrittenCount;
                } else {
                    sent[file] = asRaw;
                }
            }
            if (threaded)
                runStopProtocol(false);
            releaseThreadGlobals();
            EXPECT_FALSE(out->finish());
            EXPECT_TRUE(out->hasFailed());
            const std::string error = c.toFolder ? std::to_string(notWrittenCount) +
                                                       " tile files could not be written: " + std::strerror(ELOOP) +
                                                       "\n" + notWritten
                                                 : "Unable to write " + folder + "/ImageProperties.xml: " +
                                                       std::strerror(ELOOP) + "\n";
            EXPECT_EQ(out->getErrors(), error);

            EXPECT_TRUE(fs::is_symlink(folder + "/" + c.link));
            EXPECT_EQ(fs::read_symlink(folder + "/" + c.link), outside);
            if (c.toFolder) {
                EXPECT_EQ(listFiles(outside), std::vector<std::string>{});
            } else {
                EXPECT_EQ(vqtest::readFile(outside), outsideBytes);
            }

            // Everything not refused is in place, and nothing else.
            std::vector<std::string> expected;
            for (const auto& [file, asRaw] : sent) {
                expected.push_back(file);
                if (asRaw) {
                    EXPECT_EQ(vqtest::readFile(folder + "/" + file), bytesOf(raw.get())) << file;
                }
            }
            EXPECT_EQ(sent.size() + notWrittenCount, tiles.size());
            if (!c.toFolder) {
                EXPECT_EQ(djpegSize(folder + "/TileGroup0/2-1-0.jpg"), IntPair(64, 64));
            }
            EXPECT_EQ(djpegSize(folder + "/TileGroup1/5-1-15.jpg"), IntPair(64, 40));
            // The description, or the link in its place (listed by the file
            // it points at).
            expected.push_back(c.toFolder ? "ImageProperties.xml" : "../outside");
            if (c.toFolder) {
                EXPECT_NE(vqtest::readFile(folder + "/ImageProperties.xml").find("NUMTILES=\"429\""),
                          std::string::npos);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listFiles(folder), expected);
        }
    }
}

// A run that is taken back removes the tiles, tile folders and description
// it wrote, and the output folder only when the output made it and nothing
// else is in it.
TEST(TileFolderOutput, TakingTheOutputBackLeavesOnlyWhatWasThereOrIsNotItsOwn)
{
    const std::string root = vqtest::scratchDir("tile_folder_take_back");
    auto base = makeChain(1000, 800, 256);
    const struct {
        const char* name;
        bool (*factory)(vq_zoomoutput_base**);
        bool existed;    // the folder was there before the run
        bool userFile;   // the user put a file in it during the run
        bool folderKept;
    } cases[] = {
        {"made", createKestrixOutput, false, false, false},   {"made_google", createGoogleOutput, false, false, false},
        {"with_file", createKestrixOutput, false, true, true}, {"found", createKestrixOutput, true, false, true},
        {"found_google", createGoogleOutput, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/" + c.name;
        if (c.existed)
            fs::create_directories(folder);
        auto out = openOutput(c.factory, folder, base.get());
        for (const TileSpec& t : pyramidTiles(base.get()))
            ASSERT_TRUE(out->saveTile(makeRgbTile(t).get()));
        ASSERT_TRUE(out->finish());
        if (c.userFile) {
            ASSERT_TRUE(vqtest::writeFile(folder + "/notes.txt", "x"));
        }
        auto* removable = dynamic_cast<vq_removable_output*>(out.get());
        ASSERT_NE(removable, nullptr);
        EXPECT_EQ(removable->removeWrittenOutput(), folder);
        EXPECT_EQ(fs::exists(folder), c.folderKept);
        if (c.folderKept) {
            std::vector<std::string> left; // files and folders alike
            for (const auto& entry : fs::directory_iterator(folder))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, c.userFile ? std::vector<std::string>{"notes.txt"} : std::vector<std::string>{});
        }
    }
    // An output that never had a folder has nothing to take back.
    vq_ptr<vq_kestrix_output> unused(vq_kestrix_output::create());
    EXPECT_EQ(unused->removeWrittenOutput(), "");
}

TEST(TileFolderOutput, TileOfAnUnknownLevelGoesToTheFirstGroupAndOneTileBaseCountsOne)
{
    const std::string folder = vqtest::scratchDir("tile_folder_single") + "/one";
    auto base = makeChain(200, 150, 256);
    auto out = openOutput(createKestrixOutput, folder, base.get());
    ASSERT_TRUE(out->saveTile(makeRgbTile({0, 0, 0, 200, 150}).get()));
    ASSERT_TRUE(out->saveTile(makeRgbTile({7, 300, 300, 16, 16}).get()));
    ASSERT_TRUE(out->finish());
    EXPECT_EQ(listFiles(folder),
              (std::vector<std::string>{"ImageProperties.xml", "TileGroup0/0-0-0.jpg", "TileGroup0/7-300-300.jpg"}));
    EXPECT_EQ(vqtest::readFile(folder + "/ImageProperties.xml"),
              "<IMAGE_PROPERTIES WIDTH=\"200\" HEIGHT=\"150\" NUMTILES=\"1\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
              "TILESIZE=\"256\" />");
}

// A base level that only re-tiles its source writes no tiles of its own:
// the description is of the first level below it that does (1000 x 800 in
// tiles of 64: 16 x 13, then 8 x 7, 4 x 4, 2 x 2 and 1 tiles).
TEST(TileFolderOutput, DescriptionIsOfTheFirstLevelThatIsNotRetiled)
{
    const std::string folder = vqtest::scratchDir("tile_folder_retiled") + "/r";
    auto base = makeChain(1000, 800, 32);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(base->isRetiling());
    auto out = openOutput(createKestrixOutput, folder, base.get());
    ASSERT_TRUE(out->finish()) << out->getErrors();
    EXPECT_EQ(vqtest::readFile(folder + "/ImageProperties.xml"),
              "<IMAGE_PROPERTIES WIDTH=\"1000\" HEIGHT=\"800\" NUMTILES=\"285\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
              "TILESIZE=\"64\" />");
}

TEST(TileFolderOutput, SettingsAndFactories)
{
    registerOutputFactories();
    const struct {
        bool (*factory)(vq_zoomoutput_base**);
        int32_t option;
        bool raw;
    } kinds[] = {{createKestrixOutput, 0, true}, {createGoogleOutput, 4, true}, {createVerifyOutput, 6, false}};
    for (const auto& kind : kinds) {
        vq_zoomoutput_base* made = nullptr;
        ASSERT_TRUE(kind.factory(&made));
        auto out = vq_ptr<vq_zoomoutput_base>::adopt(made);
        EXPECT_EQ(out->refCount(), 1);
        EXPECT_EQ(out->getOutputOption(), kind.option);
        EXPECT_EQ(out->acceptsRawTiles(), kind.raw);
        EXPECT_TRUE(out->acceptsYCbCrTiles());
        EXPECT_EQ(out->getColourSpace(), 3);
        EXPECT_FALSE(kind.factory(nullptr));

        vq_zoomoutput_base* registered = nullptr;
        vq_outputFactory driverFactory = getOutputFactory(kind.option);
        ASSERT_NE(driverFactory, nullptr);
        ASSERT_NE(driverFactory(&registered), nullptr);
        EXPECT_EQ(vq_ptr<vq_zoomoutput_base>::adopt(registered)->getOutputOption(), kind.option);
    }
    auto out = newTileFolderOutput();
    out->setColourSpace(4);
    EXPECT_EQ(out->getColourSpace(), 4);

    vq::platform::Event event;
    vq::platform::Event* handle = &event;
    signalEvent(&handle);
    EXPECT_TRUE(event.wait(0));
    vq::platform::Event* none = nullptr;
    signalEvent(&none);
    signalEvent(nullptr);
}
