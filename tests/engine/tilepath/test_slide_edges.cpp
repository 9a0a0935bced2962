// The edges of a JPEG-tiled slide whose picture ends on the edge of its
// tiles with an odd count of tile columns or rows, converted by the default
// job into an SVS file with JPEG tiles of a size that merges the slide's
// tiles 2 x 2 (or 4 x 4): a group at the edge has no member beyond the
// picture, and the SVS file writes its tile whole, so what fills the
// missing members' places is what a viewer's chroma upsampling mixes into
// the picture's last pixel column and row, on every page. It must be the
// picture's last column and row repeated, which the SVS file codes beyond
// the picture of every tile it codes from pixels, on one thread (the levels
// merge the groups) and on several (the loader threads merge them).
//
// Every page is decoded as a viewer decodes it (tifffile and djpeg, libjpeg's
// smooth chroma upsampling) and its last pixel column and row are held to
// the slide's own picture (decoded the same way) box-halved to the page's
// scale, within the error that coding and halving give inside the picture;
// the tiles beyond the picture must repeat its last column and row.
//
// The groups in the corner of slides merged more than once into the job's
// tiles are held in every output alike (SlideGroups, below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/output_factories.h"
#include "tests/engine/tilepath/road_sources.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

// A picture of 8-bit RGB samples.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    int at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

// A binary PPM as the page script writes it.
bool readPpm(const std::string& path, Picture& picture)
{
    const jpegtest::Pnm pnm = jpegtest::parsePnm(vqtest::readFile(path));
    const size_t samples = static_cast<size_t>(pnm.width) * pnm.height * 3;
    if (pnm.channels != 3 || pnm.pixels.size() < samples)
        return false;
    picture.width = pnm.width;
    picture.height = pnm.height;
    picture.rgb.assign(pnm.pixels.begin(), pnm.pixels.begin() + samples);
    return true;
}

// A page of a tiled file as a viewer shows it: its whole tile grid, and the
// size of the picture in it.
struct Page {
    int index = 0, width = 0, height = 0;
    Picture grid;
};

// Every JPEG-tiled page of the file, decoded by the page script.
std::vector<Page> decodePages(const std::string& file, const std::string& folder)
{
    std::string out;
    const int status =
        vqtest::runCommand("/usr/bin/python3 '" VQ_TILED_PAGES "' '" + file + "' '" + folder + "' 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    std::vector<Page> pages;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word != "page")
            continue;
        Page page;
        int tw = 0, th = 0;
        lines >> page.index >> page.width >> page.height >> tw >> th;
        if (!readPpm(folder + "/page_" + std::to_string(page.index) + ".ppm", page.grid)) {
            ADD_FAILURE() << "page " << page.index << " of " << file << " unreadable";
            continue;
        }
        pages.push_back(page);
    }
    return pages;
}

// The slide's own picture, as a viewer decodes its tiles (its one page's
// grid, cut to the picture).
bool slidePicture(const std::string& slide, const std::string& folder, Picture& picture)
{
    const std::vector<Page> own = decodePages(slide, folder);
    if (own.size() != 1)
        return false;
    picture.width = own[0].width;
    picture.height = own[0].height;
    picture.rgb.clear();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.rgb.push_back(static_cast<uint8_t>(own[0].grid.at(x, y, c)));
    return true;
}

// The picture at half its size (truncated), each pixel the mean of the 2 x 2
// pixels it covers: the slide's picture at the scale of the next page.
Picture boxHalve(const Picture& p)
{
    Picture h;
    h.width = p.width / 2;
    h.height = p.height / 2;
    h.rgb.resize(static_cast<size_t>(h.width) * h.height * 3);
    for (int y = 0; y < h.height; ++y)
        for (int x = 0; x < h.width; ++x)
            for (int c = 0; c < 3; ++c)
                h.rgb[(static_cast<size_t>(y) * h.width + x) * 3 + c] = static_cast<uint8_t>(
                    (p.at(2 * x, 2 * y, c) + p.at(2 * x + 1, 2 * y, c) + p.at(2 * x, 2 * y + 1, c) +
                     p.at(2 * x + 1, 2 * y + 1, c) + 2) /
                    4);
    return h;
}

// The largest difference of any sample of the page's column x (or row y,
// when x is negative) from the model, over the picture.
int lineError(const Page& page, const Picture& model, int x, int y)
{
    int worst = 0;
    const int count = x >= 0 ? page.height : page.width;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            const int px = x >= 0 ? x : i, py = x >= 0 ? i : y;
            worst = std::max(worst, std::abs(page.grid.at(px, py, c) - model.at(px, py, c)));
        }
    return worst;
}

// The mean difference of the page's tiles beyond the picture, right of it
// or below it, from the page's own last pixel column and row repeated there
// (0 when there is nothing beyond the picture).
double offTheRepeatedEdge(const Page& page)
{
    double sum = 0.0;
    int64_t count = 0;
    for (int y = 0; y < page.grid.height; ++y)
        for (int x = 0; x < page.grid.width; ++x)
            if (x >= page.width || y >= page.height)
                for (int c = 0; c < 3; ++c) {
                    const int edge = page.grid.at(std::min(x, page.width - 1), std::min(y, page.height - 1), c);
                    sum += std::abs(page.grid.at(x, y, c) - edge);
                    ++count;
                }
    return count > 0 ? sum / count : 0.0;
}

// How far a viewer's picture of a page's last pixel column and row may be
// from the slide's own picture: what coding and halving give inside the
// picture (2 to 7 on these slides at the edge, up to 8 on the middle column
// and row). With white beyond the picture, chroma upsampling mixed some of
// its neutral chroma into the last column and row: 18 to 26 off on the base
// page, 22 to 41 on the smaller ones (a padding of zeros in Y, Cb and Cr,
// which decodes green, 46 to 126).
constexpr int kEdgeError = 12;
// The most the tiles beyond the picture may lie off its last column and
// row repeated, on average over their samples: what JPEG's quantisation
// makes of the repeat (0.2 to 2.5 here; white is some 100 off).
constexpr double kOffTheEdge = 6.0;

// A smooth picture of soft colours, so that the pages' error inside the
// picture is JPEG's and the halving's alone, small beside what a coloured
// padding pulls into the edge.
uint8_t smoothPicture(int x, int y, int c)
{
    static const double period[3][2] = {{37.0, 53.0}, {41.0, -29.0}, {61.0, 31.0}};
    return static_cast<uint8_t>(140.0 + 45.0 * std::sin(x / period[c][0] + y / period[c][1] + c));
}

struct EdgeCase {
    const char* name;
    IntPair tiles; // columns and rows of the slide's tiles
    int32_t sourceTile, jobTile;
    int samp;             // the slide's chroma sampling (TJSAMP_*)
    int32_t subsampling;  // the same as the job's subsampling code

    IntPair size() const { return IntPair(tiles.first * sourceTile, tiles.second * sourceTile); }
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

const EdgeCase kCases[] = {
    // 384 x 384 into 256-pixel tiles: the groups of the last column and
    // row hold one or two tiles of picture; the smaller page is the
    // 192 x 192 picture in one tile.
    {"ThreeByThree420", {3, 3}, 128, 256, TJSAMP_420, 4},
    // 128 x 640: every group lacks its right column, the last its bottom row.
    {"OneByFive422", {1, 5}, 128, 256, TJSAMP_422, 2},
    // 384 x 768 into 512: groups of 2 x 2 slide tiles, those of the last
    // column without their right members, merged again 2 x 2, the last
    // group without its bottom members; the smaller page is the 192 x 384
    // picture in one tile.
    {"ThreeBySixInto512", {3, 6}, 128, 512, TJSAMP_420, 4},
};

// One thread, one loader thread and four.
const Threads kThreads[] = {{false, 0, 0, -1}, {true, 1, 2, -1}, {true, 4, 6, -1}};

// The suites of this file write their slides and outputs into a scratch
// folder of the process.
class SlideScratch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerOutputFactories();
        scratch = new std::string(vqtest::scratchDir("slide_edges"));
    }
    static void TearDownTestSuite()
    {
        delete scratch;
    }

    static std::string* scratch;
};

std::string* SlideScratch::scratch = nullptr;

class SlideEdges : public SlideScratch, public testing::WithParamInterface<EdgeCase> {};

TEST_P(SlideEdges, LastColumnAndRowOfEveryPageHoldThePicture)
{
    const EdgeCase& edge = GetParam();
    const std::string base = *scratch + "/" + edge.name;
    const std::string slide = base + ".svs";
    ASSERT_TRUE(writeBytes(slide, slideSvs(edge.size(), edge.sourceTile, edge.samp, smoothPicture)));

    std::vector<Picture> models(1);
    ASSERT_TRUE(slidePicture(slide, base + "_slide", models[0]));
    while (models.back().width > 1 && models.back().height > 1)
        models.push_back(boxHalve(models.back()));

    const SlideJob jobs[] = {{edge.subsampling, 3}, {edge.subsampling, 4}};
    for (const SlideJob& job : jobs)
        for (const Threads& threads : kThreads) {
            SCOPED_TRACE(std::string(job.pixelFormat == 3 ? "YCbCr" : "RGB") + " tiles, " + describe(threads));
            const std::string path = base + "_out";
            ASSERT_TRUE(convertSlideFile(slide, kSvsJpegOutput, job, edge.jobTile, threads, path));
            const std::vector<Page> pages = decodePages(path + ".svs", path + "_pages");
            size_t levels = 0;
            for (const Page& page : pages) {
                const auto model = std::find_if(models.begin(), models.end(), [&](const Picture& m) {
                    return m.width == page.width && m.height == page.height;
                });
                ASSERT_NE(model, models.end()) << "page " << page.index << " of " << page.width << " x "
                                               << page.height << " is no level of the picture";
                ++levels;
                const int inside = std::max(lineError(page, *model, page.width / 2, -1),
                                            lineError(page, *model, -1, page.height / 2));
                const std::string where = " of page " + std::to_string(page.index) + " (" +
                                          std::to_string(page.width) + " x " + std::to_string(page.height) +
                                          "; its middle column and row within " + std::to_string(inside) + ")";
                EXPECT_LE(lineError(page, *model, page.width - 1, -1), kEdgeError) << "last column" << where;
                EXPECT_LE(lineError(page, *model, -1, page.height - 1), kEdgeError) << "last row" << where;
                EXPECT_LE(offTheRepeatedEdge(page), kOffTheEdge) << "beyond the picture" << where;
            }
            // The base page and at least one smaller page.
            EXPECT_GE(levels, 2u);
            fs::remove(path + ".svs");
            fs::remove_all(path + "_pages");
        }
    fs::remove(slide);
    fs::remove_all(base + "_slide");
}

INSTANTIATE_TEST_SUITE_P(Slides, SlideEdges, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Slides whose tiles the job's tiles hold 4 x 4 (128 into 512, 256 into
// 1024) or 8 x 8 (128 into 1024), with odd counts of tile columns and rows:
// their 2 x 2 groups are merged undecoded two or three times, by the levels
// on one thread and by the loader threads and the levels on several, and the
// group in the corner holds one slide tile, which has nothing to be merged
// with. Every output's full-resolution level is decoded as a viewer decodes
// it (tifffile, djpeg, opj_decompress and the PFF tests' reader) and the area
// of each slide tile must show that tile's picture: within what coding the
// tiles again gives (a mean below 2 per sample here), far from what a tile
// that lacks a member's blocks shows where they belong (flat mid-grey, 65 to
// 81 off this picture on average). Every thread count writes the same files,
// and the log counts as copied only tiles that hold the slide's own
// coefficients (base_level.py finds them from the pixels alone).
struct GroupCase {
    const char* name;
    IntPair tiles; // columns and rows of the slide's tiles
    int32_t sourceTile, jobTile;
    IntPair edge;        // the width of the last column and the height of the last row
    int samp;            // the slide's chroma sampling (TJSAMP_*)
    int32_t subsampling; // the same as the job's subsampling code
    // Tiles the tile folder writes as merged from the slide's tiles, whole:
    // the groups in which every member has its slide tiles.
    int32_t copied;

    IntPair size() const
    {
        return IntPair((tiles.first - 1) * sourceTile + edge.first, (tiles.second - 1) * sourceTile + edge.second);
    }
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

const GroupCase kGroupCases[] = {
    // One base tile of 384 x 384: three quarters hold groups of two or four
    // slide tiles, the bottom-right one the corner tile alone.
    {"ThreeByThree420", {3, 3}, 128, 512, {128, 128}, TJSAMP_420, 4, 0},
    {"ThreeByThree422", {3, 3}, 128, 512, {128, 128}, TJSAMP_422, 2, 0},
    // The first base tile holds 4 x 3 slide tiles (copied), the second the
    // corner's group.
    {"SevenByThree422", {7, 3}, 128, 512, {128, 128}, TJSAMP_422, 2, 1},
    // 3 x 2 base tiles: all but the corner's copied, those of the last
    // column and row 384 pixels wide or high.
    {"ElevenBySeven420", {11, 7}, 128, 512, {128, 128}, TJSAMP_420, 4, 5},
    // 818 x 838: the base tiles of the last column and row are cut to the
    // picture (coded again, not counted), the corner's written from pixels.
    {"SevenBySevenPartial420", {7, 7}, 128, 512, {50, 70}, TJSAMP_420, 4, 1},
    {"ThreeByThreeInto1024_420", {3, 3}, 256, 1024, {256, 256}, TJSAMP_420, 4, 0},
    {"ThreeByThreeInto1024_422", {3, 3}, 256, 1024, {256, 256}, TJSAMP_422, 2, 0},
    // Groups of 8 x 8: the corner tile is a group of one twice over before
    // its quarter of the 640 x 640 base tile joins the three others.
    {"FiveByFiveInto1024", {5, 5}, 128, 1024, {128, 128}, TJSAMP_420, 4, 0},
};

// A picture of strong colours, smooth enough that coding it again changes
// little, and far from mid-grey in every channel.
uint8_t vividPicture(int x, int y, int c)
{
    static const double centre[3] = {195.0, 60.0, 200.0};
    static const double period[3][2] = {{37.0, 53.0}, {41.0, -29.0}, {61.0, 31.0}};
    return static_cast<uint8_t>(centre[c] + 45.0 * std::sin(x / period[c][0] + y / period[c][1] + c));
}

// The outputs, as base_level.py reads them.
struct TiledOutput {
    const char* name;
    int32_t type;
    int32_t pixelFormat; // the engine's tiles: 3 YCbCr, 4 RGB
    const char* kind;
    bool jpeg; // JPEG tiles, which may hold the slide's coefficients
};
const TiledOutput kTiledOutputs[] = {
    {"tile folder", kFolderOutput, 3, "folder", true},
    {"tile folder of RGB tiles", kFolderOutput, 4, "folder", true},
    {"SVS JPEG", kSvsJpegOutput, 3, "tiff", true},
    {"SVS JPEG 2000", kSvsJ2kOutput, 3, "tiff", false},
    {"pyramid TIFF", kPyramidTiffOutput, 3, "tiff", true},
    {"PFF", kPffOutput, 3, "pff", false},
};

// The largest mean difference per sample of a slide tile's area from the
// slide's own decoded tile.
constexpr double kTileError = 5.0;

class SlideGroups : public SlideScratch, public testing::WithParamInterface<GroupCase> {
protected:
    // Decodes the output's full-resolution level and holds the area of every
    // slide tile to the slide's picture; `copied` is the run's count of
    // tiles copied.
    static void expectSlideTiles(const GroupCase& g, const TiledOutput& output, const std::string& slide,
                                 const Picture& picture, const std::string& written, int32_t copied)
    {
        const std::string level = written + "_base.ppm";
        std::string said;
        const std::string command = "/usr/bin/python3 '" VQ_BASE_LEVEL "' " + std::string(output.kind) + " '" +
                                    written + "' " + std::to_string(g.jobTile) + " " +
                                    std::to_string(picture.width) + " " + std::to_string(picture.height) + " '" +
                                    level + "'" + (output.jpeg ? " --slide '" + slide + "'" : std::string()) +
                                    " 2>&1";
        ASSERT_EQ(vqtest::runCommand(command, &said), 0) << said;
        Picture shown;
        ASSERT_TRUE(readPpm(level, shown)) << said;
        fs::remove(level);
        ASSERT_EQ(shown.width, picture.width);
        ASSERT_EQ(shown.height, picture.height);
        const int32_t t = g.sourceTile;
        for (int ty = 0; ty < g.tiles.second; ++ty)
            for (int tx = 0; tx < g.tiles.first; ++tx) {
                const int w = std::min(t, picture.width - tx * t), h = std::min(t, picture.height - ty * t);
                double sum = 0.0;
                for (int y = ty * t; y < ty * t + h; ++y)
                    for (int x = tx * t; x < tx * t + w; ++x)
                        for (int c = 0; c < 3; ++c)
                            sum += std::abs(shown.at(x, y, c) - picture.at(x, y, c));
                const double mean = sum / (3.0 * w * h);
                EXPECT_LE(mean, kTileError) << "slide tile " << tx << ", " << ty << " is " << mean
                                            << " off on average";
            }
        if (!output.jpeg)
            return;
        int32_t holding = -1;
        std::sscanf(said.c_str() + std::min(said.find("coefficients "), said.size()), "coefficients %d", &holding);
        ASSERT_GE(holding, 0) << said;
        EXPECT_LE(copied, holding) << "tiles counted as copied that do not hold the slide's coefficients";
        if (output.type == kFolderOutput) {
            EXPECT_EQ(copied, g.copied);
        }
    }
};

TEST_P(SlideGroups, EveryBaseTileHoldsTheSlideTilesPicture)
{
    const GroupCase& g = GetParam();
    const std::string base = *scratch + "/" + g.name;
    const std::string slide = base + ".svs";
    ASSERT_TRUE(writeBytes(slide, slideSvs(g.size(), g.sourceTile, g.samp, vividPicture)));
    Picture picture;
    ASSERT_TRUE(slidePicture(slide, base + "_slide", picture));
    for (const TiledOutput& output : kTiledOutputs) {
        std::map<std::string, std::string> first;
        int32_t firstCopied = 0;
        for (const Threads& threads : kThreads) {
            SCOPED_TRACE(std::string(output.name) + ", " + describe(threads));
            const std::string path = base + "_out";
            const std::string written = writtenPath(output.type, path);
            vq_ptr<tilepathtest::RecordingLog> log = tilepathtest::RecordingLog::make();
            ASSERT_TRUE(convertSlideFile(slide, output.type, {g.subsampling, output.pixelFormat}, g.jobTile,
                                         threads, path, log.get()));
            const int32_t copied = tilesCopied(*log);
            const std::map<std::string, std::string> files = writtenFiles(output.type, written);
            // A run that writes the bytes of the first shows its picture.
            const bool same = !first.empty() && files == first;
            if (first.empty()) {
                first = files;
                firstCopied = copied;
            } else {
                EXPECT_TRUE(same) << "the files differ from those of one thread";
                EXPECT_EQ(copied, firstCopied);
            }
            if (!same)
                expectSlideTiles(g, output, slide, picture, written, copied);
            fs::remove_all(written);
        }
    }
    fs::remove(slide);
    fs::remove_all(base + "_slide");
}

INSTANTIATE_TEST_SUITE_P(Slides, SlideGroups, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// Slides whose edge tiles hold beyond the picture what scanners put there
// (black, white, or the picture's last column and row repeated), or whose
// picture fills its tiles exactly, in JPEG tiles of 4:2:0, 4:2:2 or RGB,
// converted into every output. Each smaller level is halved from the
// picture alone: its last pixel column and row are the picture's, box-halved
// to the level. The tile folder and the PFF cut their edge tiles to the
// picture; the SVS files, the pyramid TIFF and Google Earth tiles write
// theirs whole, and every tile they code from pixels repeats the picture's
// last column and row beyond it, so that neither the JPEG blocks that reach
// past the picture nor the chroma sample a viewer's upsampling reads beyond
// its last one bring anything else into the picture's edge (with the
// engine's white there, the smaller levels of the SVS JPEG file, the
// pyramid TIFF and Google Earth tiles kept 48 to 76 per cent of the
// picture's chroma in their last column or row).
//
// Every level of every output is decoded as a viewer decodes it
// (edge_chroma.py: djpeg at libjpeg's default smooth upsampling,
// opj_decompress, the PFF tests' reader); the mean luma of its last column
// and row must lie within kEdgeLuma of the picture's, and their Cb and Cr
// keep at least kEdgeChroma per cent of the picture's on every smaller
// level of every output, and on the full resolution of the outputs that
// code every tile (a slide tile copied whole into the other outputs keeps
// the slide's own padding). Where a level's picture ends one pixel into a
// tile across and down, its last pixel is alone in its tile: it must lie
// within kLoneCorner of the picture's (102 off with white around it). Runs
// of the same output and tile size on one thread and on loader threads
// write the same files. Where a case asks, the SVS JPEG file's thumbnail,
// decoded as a viewer decodes it, is held to the picture's area average at
// its size (thumbnail_page.py), its last column and row too.
//
// The table covers every padding, coding, geometry, output, job tile size
// and thread setting with few conversions; each slide goes into the outputs
// whose faults it shows, and one process decodes them all.
struct PaddedRun {
    int32_t output; // the window's output type
    int32_t jobTile;
    // 1: one thread (multi-threading off); n > 1: n loader and n encoder
    // threads.
    int32_t threads;
};

struct PaddedCase {
    const char* name;
    IntPair size;
    int32_t sourceTile;
    SlideTiles tiles;
    int32_t subsampling; // the job's subsampling code
    std::vector<PaddedRun> runs;
    // Some level's picture ends one pixel into a tile across and down.
    bool loneCorner = false;
    // The SVS JPEG file's thumbnail is held to the picture.
    bool thumbnail = false;
};

void PrintTo(const PaddedCase& c, std::ostream* os)
{
    *os << c.name;
}

const PaddedCase kPaddedCases[] = {
    // The slide's 512-pixel tiles pass as they are; the level of 683 x 171
    // is halved from edge tiles padded black 342 pixels into them, and its
    // odd width pairs its last 4:2:2 chroma sample with what lies beyond
    // (halved with the black, the SVS JPEG file's last column was 7 off in
    // luma, the JPEG 2000 file's kept 58 % of the picture's Cb and Cr).
    {"Black1366By342Of512_422",
     {1366, 342},
     512,
     {TJSAMP_422, false, Padding::Black},
     2,
     {{kSvsJpegOutput, 512, 1}, {kSvsJ2kOutput, 512, 1}, {kPyramidTiffOutput, 512, 2},
      {kPffOutput, 512, 2}}},
    // 7 x 7 tiles of 128 merged 2 x 2 into 256 (by the level on one thread,
    // by the loader threads on several): the last column of groups holds one
    // slide column whose 86 pixels of picture end in black, the corner group
    // one tile. Level 427 was 7 off; and the corner group, output at the end
    // on one thread, put the base page's tiles in another order.
    {"Black854By854Of128_420",
     {854, 854},
     128,
     {TJSAMP_420, false, Padding::Black},
     4,
     {{kSvsJpegOutput, 256, 1}, {kSvsJpegOutput, 256, 2}, {kPyramidTiffOutput, 256, 1},
      {kPyramidTiffOutput, 256, 2}, {kSvsJ2kOutput, 256, 2}, {kFolderOutput, 256, 1},
      {kPffOutput, 256, 1}}},
    // RGB tiles are decoded cut to the picture, whatever the slide holds
    // beyond it: what reached the halving there was the engine's own white,
    // the picture ending 86 and 2 pixels into the last column and row of
    // slide tiles (9 off).
    {"Edge598By514Of128_Rgb",
     {598, 514},
     128,
     {TJSAMP_444, true, Padding::Edge},
     4,
     {{kSvsJpegOutput, 256, 2}, {kSvsJ2kOutput, 256, 1}, {kFolderOutput, 256, 2}}},
    // 2 pixels of picture in the last base tile, then white, and no slide
    // tiles in the right half of its group (9 off).
    {"White2050By598Of256_422",
     {2050, 598},
     256,
     {TJSAMP_422, false, Padding::White},
     2,
     {{kFolderOutput, 512, 1}, {kSvsJpegOutput, 512, 2}, {kPyramidTiffOutput, 512, 1}}},
    // No padding: 5 x 3 tiles of 128 that the picture fills, merged into
    // 256. The smaller levels of 320 x 192 and 160 x 96 are even and end
    // inside a tile, where a viewer's upsampling makes the last column and
    // row from three quarters of the last chroma sample and a quarter of
    // the one beyond (white: 75 per cent kept at best).
    {"Exact640By384Of128_420",
     {640, 384},
     128,
     {TJSAMP_420, false, Padding::Picture},
     4,
     {{kSvsJpegOutput, 256, 1}, {kPyramidTiffOutput, 256, 2}}},
    // White 4:2:2 whose smaller levels are even across (550 x 300, 275 x 150,
    // 137 x 75), ending 38, 19 and 137 pixels into a tile.
    {"White1100By600Of128_422",
     {1100, 600},
     128,
     {TJSAMP_422, false, Padding::White},
     2,
     {{kSvsJpegOutput, 256, 2}, {kPyramidTiffOutput, 256, 1}}},
    // RGB tiles padded white, decoded and coded again on every level: the
    // 257 x 257 level's last pixel is alone in the corner tile, as the
    // 1025 x 1025 level of a 2050 x 2050 slide at tiles of 1024 is.
    {"White514By514Of128_Rgb",
     {514, 514},
     128,
     {TJSAMP_444, true, Padding::White},
     4,
     {{kSvsJpegOutput, 256, 1}, {kPyramidTiffOutput, 256, 2}, {kSvsJpegOutput, 256, 2},
      {kGoogleOutput, 256, 1}},
     true},
    // Slides whose last column and row of 128-pixel tiles are JPEG frames of
    // the picture's part alone (86 x 128, 128 x 86, 86 x 86), merged 2 x 2
    // into 256 (by the level on one thread, by the loader threads on
    // several). The last column and row of 256-pixel groups hold one cut
    // slide tile each: Google Earth wrote them as they came (86 x 256 files
    // where the KML declares 256 x 256), and on one thread the corner's
    // quad of the 256-pixel level, its corner member padded whole beside
    // members cut to the picture, was merged into planes sized from the
    // others alone and written past them. The slide goes into every output.
    {"Cut854By854Of128_420",
     {854, 854},
     128,
     {TJSAMP_420, false, Padding::Cut},
     4,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 2}, {kGoogleOutput, 256, 8}, {kSvsJpegOutput, 256, 1},
      {kSvsJpegOutput, 256, 8}, {kPyramidTiffOutput, 256, 1}, {kPyramidTiffOutput, 256, 8},
      {kFolderOutput, 256, 1}, {kFolderOutput, 256, 8}, {kPffOutput, 256, 1}, {kSvsJ2kOutput, 256, 1},
      {kSvsJ2kOutput, 256, 8}}},
    {"Cut854By854Of128_422",
     {854, 854},
     128,
     {TJSAMP_422, false, Padding::Cut},
     2,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 2}, {kGoogleOutput, 256, 8}}},
    {"Cut854By854Of128_444",
     {854, 854},
     128,
     {TJSAMP_444, false, Padding::Cut},
     1,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 2}, {kGoogleOutput, 256, 8}}},
    // 6 x 4 groups of 256, wider than high: the last column and row one
    // cut slide tile each.
    {"Cut1366By854Of128_420",
     {1366, 854},
     128,
     {TJSAMP_420, false, Padding::Cut},
     4,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 2}, {kGoogleOutput, 256, 8}}},
    // 15 x 15 slide tiles in 8 x 8 groups, the last column and row one cut
    // slide tile of 88 pixels each.
    {"Cut1880By1880Of128_420",
     {1880, 1880},
     128,
     {TJSAMP_420, false, Padding::Cut},
     4,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 2}, {kGoogleOutput, 256, 8}}},
    // The last column and row of 128-pixel tiles alternate cut frames and
    // whole tiles padded white (the corner cut): the 256-pixel groups of
    // the last column and row each hold one of each, merged by the level on
    // one thread (the whole member's decoded margin beside the engine's
    // padding below the cut one) and by the loader threads on several (the
    // merged tile decoded whole). The thumbnail, made from the base level's
    // tiles, turned the picture's last row and column into RGB with the
    // chroma beyond them, which differs by road: the file of one thread
    // differed from those of 2, 3 and 8 in three to five thumbnail strips,
    // and all of them mixed neutral chroma into its edge (96 to 98 per cent
    // of the picture's Cb and Cr kept there).
    {"Mixed854By854Of128_420",
     {854, 854},
     128,
     {TJSAMP_420, false, Padding::Mixed},
     4,
     {{kSvsJpegOutput, 256, 1}, {kSvsJpegOutput, 256, 2}, {kSvsJpegOutput, 256, 3}, {kSvsJpegOutput, 256, 8}},
     false,
     true},
    // 8 x 7 tiles of 128 whose last column and row alternate cut frames and
    // whole tiles padded white, the corner cut: the whole ones (86 pixels of
    // picture) come as 128 x 128 tiles beside 86-pixel frames. Merged 2 x 2
    // on one thread into the 256-pixel groups of the 512 and 1024 job tiles,
    // the groups of the last column hold a cut top-right member above a
    // whole bottom-right one, which planes sized from the members' full
    // sizes (214 wide) could not hold. In 4:2:2, the JPEG 2000 file's own
    // sampling, the slide's tiles reach its merge in these sizes too (4:2:0
    // tiles do not).
    {"Mixed982By854Of128_422",
     {982, 854},
     128,
     {TJSAMP_422, false, Padding::Mixed},
     2,
     {{kSvsJpegOutput, 512, 1}, {kSvsJpegOutput, 1024, 1}, {kSvsJ2kOutput, 512, 1}, {kSvsJ2kOutput, 1024, 1},
      {kPyramidTiffOutput, 512, 1}, {kPyramidTiffOutput, 1024, 1}}},
    // An exact grid of 7 x 7 tiles of 128: the last column and row of
    // 256-pixel groups hold one whole slide tile each, 128 pixels of
    // picture, which Google Earth wrote as 128 x 256 and 256 x 128 files
    // beside a whole corner tile coded from pixels.
    {"Exact896By896Of128_420",
     {896, 896},
     128,
     {TJSAMP_420, false, Padding::Picture},
     4,
     {{kGoogleOutput, 256, 1}, {kGoogleOutput, 256, 8}, {kSvsJpegOutput, 256, 8}}},
};

// Mean luma of a level's last column or row off the picture's, and the least
// share (per cent) of its Cb and Cr kept there.
constexpr double kEdgeLuma = 5.0;
constexpr double kEdgeChroma = 85.0;
// The largest difference of a level's last pixel, alone in its tile, from
// the picture's, in any of R, G and B.
constexpr int kLoneCorner = 8;
// The largest mean difference per sample of any tile of any level from the
// picture box-halved to the level, inside the picture: what coding and
// halving give (0.04 to 2.5 here, up to 9.8 on a tile that holds one or
// two pixel columns of the picture; a tile lacking a member's blocks is 65
// to 81 off).
constexpr double kLevelTileError = 12.0;
// How far the samples a Google Earth edge tile holds beyond the picture may
// lie, on average, from its last column and row repeated, in luma, Cb and
// Cr: what JPEG's quantisation makes of the repeat (up to 0.8 in luma, 2 in
// chroma here; chroma repeated from where the luma's edge lies, 40 to 62).
constexpr double kBeyondTheEdge[3] = {4.0, 6.0, 6.0};

// One "corner" line of edge_chroma.py: a level's size and how far its last
// pixel lies from the picture's.
struct CornerLine {
    int level = 0, width = 0, height = 0, error = 0;
};

// The corner lines of edge_chroma.py's report, output by output.
std::vector<std::vector<CornerLine>> readCorners(const std::string& said)
{
    std::vector<std::vector<CornerLine>> outputs;
    std::istringstream in(said);
    std::string word;
    while (in >> word) {
        if (word == "output")
            outputs.emplace_back();
        if (word != "corner" || outputs.empty())
            continue;
        CornerLine c;
        in >> c.level >> c.width >> c.height >> c.error;
        outputs.back().push_back(c);
    }
    return outputs;
}

// The numbers of each of edge_chroma.py's lines that begin with `word`
// (`count` of them), output by output.
std::vector<std::vector<std::vector<double>>> readNumbers(const std::string& said, const std::string& word, int count)
{
    std::vector<std::vector<std::vector<double>>> outputs;
    std::istringstream in(said);
    std::string w;
    while (in >> w) {
        if (w == "output")
            outputs.emplace_back();
        if (w != word || outputs.empty())
            continue;
        std::vector<double> numbers(static_cast<size_t>(count));
        for (double& n : numbers)
            in >> n;
        outputs.back().push_back(numbers);
    }
    return outputs;
}

// How close an SVS file's thumbnail, decoded as a viewer decodes it, must
// lie to the picture's area average at the thumbnail's size: the least share
// (per cent) of the picture's Cb and Cr its last pixel column and row keep,
// their largest mean difference per sample, and the whole thumbnail's
// (coding and shrinking give 99.9 to 100.4 per cent, 1.4 and 1.1 here; with
// the chroma beyond the picture in them, 96 to 98 per cent and 2.6 to 2.8).
constexpr double kThumbnailEdgeChroma = 99.0;
constexpr double kThumbnailEdgeError = 2.0;
constexpr double kThumbnailError = 2.0;

// Holds the thumbnail of the SVS file to the picture in the PPM (the slide's
// own picture, made by the slide's picture function).
void expectThumbnailOf(const std::string& file, const std::string& picture, const std::string& which)
{
    std::string said;
    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_THUMBNAIL_PAGE "' '" + file + "' '" + picture + "' 2>&1",
                                 &said),
              0)
        << said;
    std::istringstream in(said);
    std::string word, kind;
    int lines = 0;
    while (in >> word) {
        if (word == "thumbnail") {
            int w = 0, h = 0;
            double error = 0;
            in >> w >> h >> error;
            EXPECT_LE(error, kThumbnailError) << which << ": the " << w << " x " << h << " thumbnail is " << error
                                              << " off the picture on average";
        } else if (word == "line") {
            double cb = 0, cr = 0, error = 0;
            in >> kind >> cb >> cr >> error;
            ++lines;
            EXPECT_GE(std::min(cb, cr), kThumbnailEdgeChroma)
                << which << ": the thumbnail's last " << kind << " keeps " << cb << " and " << cr
                << " % of the picture's Cb and Cr";
            EXPECT_LE(error, kThumbnailEdgeError)
                << which << ": the thumbnail's last " << kind << " is " << error << " off the picture on average";
        }
    }
    EXPECT_EQ(lines, 2) << said;
}

class SlidePadding : public SlideScratch, public testing::WithParamInterface<PaddedCase> {};

TEST_P(SlidePadding, EveryLevelsLastColumnAndRowComeFromThePicture)
{
    const PaddedCase& padded = GetParam();
    const std::string base = *scratch + "/" + padded.name;
    const std::string slide = base + ".svs";
    ASSERT_TRUE(
        writeBytes(slide, slideSvs(padded.size, padded.sourceTile, padded.tiles.samp, vividPicture, padded.tiles)));
    const std::string picture = base + "_picture.ppm";
    if (padded.thumbnail) {
        const std::vector<uint8_t> rgb = region(0, 0, padded.size.first, padded.size.second, vividPicture);
        ASSERT_TRUE(vqtest::writeFile(picture, "P6\n" + std::to_string(padded.size.first) + " " +
                                                   std::to_string(padded.size.second) + "\n255\n" +
                                                   std::string(rgb.begin(), rgb.end())));
    }

    std::string outputs;
    std::vector<std::string> written;
    std::map<std::pair<int32_t, int32_t>, std::map<std::string, std::string>> firstFiles;
    for (size_t i = 0; i < padded.runs.size(); ++i) {
        const PaddedRun& run = padded.runs[i];
        const Threads threads = run.threads > 1 ? Threads{true, run.threads, run.threads, -1} : Threads{false, 0, 0, -1};
        const std::string path = base + "_" + std::to_string(i);
        ASSERT_TRUE(convertSlideFile(slide, run.output, SlideJob{padded.subsampling}, run.jobTile, threads, path))
            << "run " << i;
        written.push_back(writtenPath(run.output, path));
        const char* kind = run.output == kFolderOutput   ? "folder"
                           : run.output == kGoogleOutput ? "google"
                           : run.output == kPffOutput    ? "pff"
                                                         : "svs";
        outputs += std::string(" ") + kind + " '" + written.back() + "' " + std::to_string(run.jobTile);
        // One thread and loader threads write the same files.
        const std::map<std::string, std::string> files = writtenFiles(run.output, written.back());
        const auto first = firstFiles.emplace(std::make_pair(run.output, run.jobTile), files);
        const bool same = !first.second && files == first.first->second;
        if (!first.second) {
            EXPECT_TRUE(same) << "run " << i << " wrote other files than the same job on the other threads";
        }
        // A file of the first one's bytes holds the thumbnail checked there.
        if (padded.thumbnail && run.output == kSvsJpegOutput && !same)
            expectThumbnailOf(written.back(), picture, "run " + std::to_string(i));
    }
    std::string said;
    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_EDGE_CHROMA "' '" + slide + "'" + outputs + " 2>&1", &said),
              0)
        << said;
    const std::vector<std::vector<EdgeLine>> lines = readEdgeLines(said);
    const std::vector<std::vector<CornerLine>> corners = readCorners(said);
    const auto tiles = readNumbers(said, "tiles", 4);
    const auto beyond = readNumbers(said, "beyond", 5);
    ASSERT_EQ(lines.size(), padded.runs.size()) << said;
    ASSERT_EQ(corners.size(), padded.runs.size()) << said;
    ASSERT_EQ(tiles.size(), padded.runs.size()) << said;
    ASSERT_EQ(beyond.size(), padded.runs.size()) << said;
    for (size_t i = 0; i < padded.runs.size(); ++i) {
        const PaddedRun& run = padded.runs[i];
        // Outputs that never copy a slide tile whole into their last column
        // and row: Google Earth tiles copy only whole tiles, and a whole tile
        // there holds the picture's edge only where the picture fills it.
        const bool everyTileCoded = run.output == kFolderOutput || run.output == kPffOutput ||
                                    run.output == kSvsJ2kOutput || run.output == kGoogleOutput;
        char which[96];
        std::snprintf(which, sizeof which, "run %zu (output %d, tile %d, %d threads)", i, run.output, run.jobTile,
                      run.threads);
        int smaller = 0;
        for (const EdgeLine& l : lines[i]) {
            if (l.back != 1)
                continue;
            smaller += l.level > 0 && l.kind == "column";
            char where[192];
            std::snprintf(where, sizeof where, "%s: last %s of level %d (%d x %d)", which, l.kind.c_str(), l.level,
                          l.width, l.height);
            EXPECT_LE(l.luma, kEdgeLuma) << where << ": mean luma " << l.luma << " off";
            for (int c = 0; c < 2 && (l.level > 0 || everyTileCoded); ++c)
                EXPECT_GE(l.kept[c], kEdgeChroma) << where << " keeps " << l.kept[c] << " % of the picture's "
                                                  << (c == 0 ? "Cb" : "Cr");
        }
        // A picture within one job tile is one level in every output.
        if (padded.size.first > run.jobTile || padded.size.second > run.jobTile) {
            EXPECT_GT(smaller, 0) << which << " has no smaller level";
        }
        int lone = 0;
        for (const CornerLine& c : corners[i]) {
            if (c.width % run.jobTile != 1 || c.height % run.jobTile != 1)
                continue;
            ++lone;
            EXPECT_LE(c.error, kLoneCorner) << which << ": the last pixel of level " << c.level << " (" << c.width
                                            << " x " << c.height << "), alone in its tile, is " << c.error
                                            << " off the picture's";
        }
        EXPECT_EQ(lone > 0, padded.loneCorner) << which << ": " << lone << " levels end one pixel into a tile";
        for (const std::vector<double>& t : tiles[i])
            EXPECT_LE(t[3], kLevelTileError) << which << ": a tile of level " << t[0] << " (" << t[1] << " x "
                                             << t[2] << ") is " << t[3] << " off the picture on average";
        // Google Earth tiles are all whole, and every edge tile is coded from
        // its pixels with the picture's last column and row repeated.
        if (run.output == kGoogleOutput) {
            const bool edgeTiles = padded.size.first % run.jobTile != 0 || padded.size.second % run.jobTile != 0;
            EXPECT_EQ(beyond[i].empty(), !edgeTiles) << which << ": " << beyond[i].size() << " levels of edge tiles";
            for (const std::vector<double>& b : beyond[i])
                for (int c = 0; c < 3; ++c)
                    EXPECT_LE(b[1 + c], kBeyondTheEdge[c])
                        << which << ": the edge tiles of level " << b[0] << " hold " << b[1 + c] << " of "
                        << (c == 0 ? "luma" : c == 1 ? "Cb" : "Cr") << " off the picture's edge repeated beyond it";
        }
        fs::remove_all(written[i]);
        fs::remove(written[i] + ".kml");
    }
    fs::remove(slide);
    fs::remove(picture);
}

INSTANTIATE_TEST_SUITE_P(Slides, SlidePadding, testing::ValuesIn(kPaddedCases),
                         [](const testing::TestParamInfo<PaddedCase>& info) { return std::string(info.param.name); });

} // namespace
