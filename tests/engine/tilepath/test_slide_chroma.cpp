// The colour of the last pixel column and row of every level of a JPEG-tiled
// slide whose levels go odd (598 -> 299 -> 149, 1366 -> 683 -> 341): the
// halving of a subsampled chroma plane makes one chroma sample for the
// level's last one or two pixels, and it must come from the picture, not
// from what lies beyond it.
//
// The default job converts the slide into a tile folder and into an SVS file
// of JPEG 2000 tiles (a pale slide into a tile folder and a PFF file), on one
// thread (the levels merge the slide's tiles) and on loader threads (the
// loaders merge them). Every level is decoded as a viewer decodes it (djpeg,
// opj_decompress) and the Cb and Cr of its last and second-last pixel column
// and row are held to the slide's picture box-halved to the level
// (edge_chroma.py).
//
// The tile folder and the PFF file cut their edge tiles to the picture, and
// a cut tile's last JPEG blocks reach beyond it: they are coded from the
// picture's last column and row repeated, as an encoder codes any picture
// that is no whole blocks, so that the coding mixes nothing else into the
// picture's edge. Decoded with its frame stretched to whole blocks, every
// cut tile shows its margin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "outputs/output_factories.h"
#include "tests/engine/tilepath/road_sources.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

// A picture of colours that change slowly, down the columns most, `amount`
// at most from grey.
template <int amount>
uint8_t colours(int x, int y, int c)
{
    static const double phase[3] = {0.0, 2.1, 4.2};
    return static_cast<uint8_t>(128.0 + amount * std::sin(y / 41.0 + x / 97.0 + phase[c]));
}

// Strong colours: every pixel column and row holds much chroma and the
// level's error inside the picture is small beside a lost colour.
constexpr PictureFn colourPicture = colours<90>;
// Pale colours, whose chroma the coding of an edge block loses most of
// when something else shares the block.
constexpr PictureFn paleColourPicture = colours<20>;

// The tile folder codes the engine's Y, Cb and Cr planes; the PFF file
// takes RGB tiles and codes their pixels.
struct ChromaOutput {
    const char* name;
    int32_t type;
    const char* kind; // as edge_chroma.py reads it
    bool cut;         // edge tiles cut to the picture
};
const ChromaOutput kChromaFolder{"tile folder", kFolderOutput, "folder", true};
const ChromaOutput kChromaPff{"PFF", kPffOutput, "pff", true};
const ChromaOutput kChromaSvsJ2k{"SVS JPEG 2000", kSvsJ2kOutput, "svs", false};

struct ChromaCase {
    const char* name;
    IntPair size;
    int samp;            // the slide's chroma sampling (TJSAMP_*)
    int32_t subsampling; // the same as the job's subsampling code
    int smallerLevels;   // levels below the full resolution in 256-pixel tiles
    PictureFn picture = colourPicture;
    std::vector<ChromaOutput> outputs = {kChromaFolder, kChromaSvsJ2k};
    bool oneThread = false; // converted on one thread only
};

void PrintTo(const ChromaCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChromaCase kChromaCases[] = {
    // 598 x 342 -> 299 x 171 -> 149 x 85: the edge groups' merged luma is
    // 342 (256 + 86) wide and high, their chroma 171 at 4:2:0; the level
    // below takes 86 chroma samples of them, one more than half.
    {"Wide598By342Of420", {598, 342}, TJSAMP_420, 4, 2},
    // The same across at 4:2:2; the rows are whole chroma rows.
    {"Wide598By342Of422", {598, 342}, TJSAMP_422, 2, 2},
    // 1366 x 300 -> 683 x 150 -> 341 x 75 -> 170 x 37: odd widths on two
    // levels, odd heights below.
    {"Wide1366By300Of420", {1366, 300}, TJSAMP_420, 4, 3},
    // 514 x 300: the last group of the full resolution is 2 pixels wide and
    // halves into a tile one pixel wide, whose one chroma sample across is
    // more than half of the group's one.
    {"Wide514By300Of420", {514, 300}, TJSAMP_420, 4, 2},
    // Pale colours, 598 x 342 again, on one thread: the cut tiles of the
    // smaller levels are 43 x 171 and 149 x 85, their last luma and chroma
    // blocks partly beyond the picture. With the rest of those blocks white the tile folder kept
    // 67 to 76 per cent of the picture's chroma on level 2, 87 on level 1.
    {"Wide598By342PaleOf420", {598, 342}, TJSAMP_420, 4, 2, paleColourPicture, {kChromaFolder, kChromaPff}, true},
};

// One thread (the levels merge the slide's tiles) and loader threads (they
// merge them).
const Threads kChromaThreads[] = {{false, 0, 0, -1}, {true, 2, 2, -1}};

// One "margin" line of edge_chroma.py: the largest mean difference of a cut
// tile's coded margin from its last column and row repeated.
struct MarginLine {
    int level = 0, tiles = 0;
    double off = 0;
};

std::vector<MarginLine> readMargins(const std::string& said)
{
    std::vector<MarginLine> lines;
    std::istringstream in(said);
    std::string word;
    while (in >> word)
        if (word == "margin") {
            MarginLine m;
            in >> m.level >> m.off >> m.tiles;
            lines.push_back(m);
        }
    return lines;
}

// The last pixel column and row keep the picture's colour as well as the
// line next to them, less what re-coding an edge tile costs (up to 4 points
// below it on these slides). Where the halving dropped the last chroma
// sample, a viewer's upsampling gave the last line 22 to 27 per cent of the
// picture's chroma, 35 to 40 points below the line next to it (and none at
// all on the level whose last tile is one pixel wide).
constexpr double kKeptBelowSecondLast = 12.0;
constexpr double kMostKept = 115.0;
// An output that cuts its edge tiles keeps at least this much of the
// picture's chroma in every level's last column and row.
constexpr double kLeastKeptOfCutTiles = 85.0;
// The largest mean difference per sample of a cut tile's margin from its
// last column and row repeated: JPEG's quantisation of the repeated picture,
// (1 to 6 on these slides, as on the PFF's pixels coded by the JPEG library
// alone). A white margin is 114 to 130 off.
constexpr double kMarginOff = 8.0;

class SlideChroma : public testing::TestWithParam<ChromaCase> {};

TEST_P(SlideChroma, LastColumnAndRowKeepThePicturesColour)
{
    const ChromaCase& edge = GetParam();
    registerOutputFactories();
    const std::string base = vqtest::scratchDir("slide_chroma") + "/" + edge.name;
    const std::string slide = base + ".svs";
    ASSERT_TRUE(writeBytes(slide, slideSvs(edge.size, 128, edge.samp, edge.picture)));

    for (const ChromaOutput& output : edge.outputs) {
        std::map<std::string, std::string> firstFiles;
        for (const Threads& threads : kChromaThreads) {
            if (edge.oneThread && threads.multi)
                continue;
            SCOPED_TRACE(std::string(output.name) + ", " + describe(threads));
            const std::string path = base + "_out";
            ASSERT_TRUE(convertSlideFile(slide, output.type, SlideJob{edge.subsampling}, 256,
                                         threads, path));
            const std::string written = writtenPath(output.type, path);
            std::string said;
            const int status = vqtest::runCommand("/usr/bin/python3 '" VQ_EDGE_CHROMA "' '" + slide + "' " +
                                                      output.kind + " '" + written + "' 256 2>&1",
                                                  &said);
            ASSERT_EQ(status, 0) << said;
            const std::vector<std::vector<EdgeLine>> outputs = readEdgeLines(said);
            ASSERT_EQ(outputs.size(), 1u) << said;
            const std::vector<EdgeLine>& lines = outputs[0];
            std::map<std::pair<int, std::string>, const EdgeLine*> secondLast;
            int smaller = 0;
            for (const EdgeLine& l : lines)
                if (l.back == 2)
                    secondLast[{l.level, l.kind}] = &l;
            for (const EdgeLine& l : lines) {
                if (l.back != 1)
                    continue;
                smaller += l.level > 0 && l.kind == "column";
                const auto next = secondLast.find({l.level, l.kind});
                ASSERT_NE(next, secondLast.end()) << said;
                for (int c = 0; c < 2; ++c) {
                    char what[160];
                    std::snprintf(what, sizeof what,
                                  "%s of the last %s of level %d (%d x %d) keeps %.1f %% (up to %d off), the line "
                                  "next to it %.1f %%",
                                  c == 0 ? "Cb" : "Cr", l.kind.c_str(), l.level, l.width, l.height, l.kept[c],
                                  l.error[c], next->second->kept[c]);
                    EXPECT_GE(l.kept[c], next->second->kept[c] - kKeptBelowSecondLast) << what;
                    EXPECT_LE(l.kept[c], kMostKept) << what;
                    if (output.cut) {
                        EXPECT_GE(l.kept[c], kLeastKeptOfCutTiles) << what;
                    }
                }
            }
            if (output.cut) {
                const std::vector<MarginLine> margins = readMargins(said);
                // Every case cuts tiles whose last blocks reach beyond the picture.
                EXPECT_FALSE(margins.empty()) << said;
                for (const MarginLine& m : margins)
                    EXPECT_LE(m.off, kMarginOff) << "the coded margin of a cut tile of level " << m.level
                                                 << " is " << m.off << " off the picture's edge repeated";
            }
            // Every level below the full resolution, down to one tile.
            EXPECT_EQ(smaller, edge.smallerLevels) << said;

            // Both roads write the same bytes.
            const std::map<std::string, std::string> files = writtenFiles(output.type, written);
            if (firstFiles.empty())
                firstFiles = files;
            else
                EXPECT_TRUE(files == firstFiles) << "the roads wrote different files";
            fs::remove_all(written);
        }
    }
    fs::remove(slide);
}

INSTANTIATE_TEST_SUITE_P(Slides, SlideChroma, testing::ValuesIn(kChromaCases),
                         [](const testing::TestParamInfo<ChromaCase>& info) { return std::string(info.param.name); });

} // namespace
