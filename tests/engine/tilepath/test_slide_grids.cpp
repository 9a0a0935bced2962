// Slides of every shape of tile grid, converted as the window converts them
// with the job a user gets by default (the slide's tiles pass as they are
// wherever they fit) and with a job that codes every tile anew, into a tile
// folder and into an SVS file: on one thread, on the threads the window
// gives a machine of two and of eight processors, and on threads that pause
// at random, every run finishes and writes the same files, byte for byte.
//
// The grids: one tile, one column, one row, odd and even counts both ways
// (3 x 3, 9 x 7 and 17 x 13 among them); the tile sizes: slides of 128,
// 240, 256 and 1024-pixel tiles into tiles of 256, 512 and 1024. Not every
// grid meets every tile size: each picture is the smallest that gives its
// grid (a last column and row of a pixel where nothing else is meant), and
// the table pairs the grids with the tile sizes that put their edges on
// every road: 2 x 2 groups of slide tiles merged into one tile of the job
// (the corner group of a grid odd both ways holds one tile), merged twice
// (128 into 512, 256 into 1024), passed as they are, cut (1024 into 256) and read as
// strips (240, which no pyramid tile size holds).
//
// The default job runs into both outputs on every kind of threads (the two
// largest pictures on one loader thread and on pausing ones), and so does
// the default job with the engine's tiles in RGB (a program driving the
// engine may ask for them with a YCbCr output: the slide's tiles still pass,
// and the levels are made from their RGB pixels). The re-coded job, whose
// every tile is decoded and coded anew on any thread count, runs into an SVS
// file (whose bytes hold the order its tiles came in) on one thread and on
// pausing threads, but for the two largest pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "outputs/output_factories.h"
#include "tests/engine/tilepath/pausing_sources.h"
#include "tests/engine/tilepath/road_sources.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

struct Grid {
    const char* name;
    IntPair tiles; // columns and rows of the slide's tiles
    int32_t sourceTile, jobTile;
    // The width of the last column and the height of the last row.
    IntPair edge;
    bool large = false;
    // Slide tiles the default job copies as they are into the tile folder
    // and into the SVS file (-1: not checked).
    IntPair copied{-1, -1};

    IntPair size() const
    {
        return IntPair((tiles.first - 1) * sourceTile + edge.first, (tiles.second - 1) * sourceTile + edge.second);
    }
};

void PrintTo(const Grid& grid, std::ostream* os)
{
    *os << grid.tiles.first << " x " << grid.tiles.second << " tiles of " << grid.sourceTile << " into "
        << grid.jobTile;
}

const Grid kGrids[] = {
    {"OneTile", {1, 1}, 128, 256, {100, 90}},
    {"OneColumn", {1, 5}, 128, 256, {70, 1}},
    {"OneRow", {5, 1}, 128, 256, {1, 33}},
    {"ThreeByThree", {3, 3}, 128, 256, {1, 1}},
    {"NineBySeven", {9, 7}, 128, 256, {1, 1}, true},
    // 2049 x 1537: both outputs copy the merged groups of the first 16
    // columns and 12 rows, 8 x 6; the tile folder cuts the groups of the last
    // column and row to the picture (coded again, not copied) and codes the
    // corner's one tile from its pixels, the SVS file takes none of them
    // raw (its levels hold tiles of one size).
    {"SeventeenByThirteen", {17, 13}, 128, 256, {1, 1}, true, {48, 48}},
    {"FourByFour", {4, 4}, 128, 512, {40, 40}},
    {"ThreeByThreeInto1024", {3, 3}, 256, 1024, {1, 1}},
    {"ThreeByTwo", {3, 2}, 256, 256, {20, 20}, false, {2, 6}},
    {"TwoByOneCut", {2, 1}, 1024, 256, {1, 100}},
    {"ThreeByTwoStrips", {3, 2}, 240, 256, {1, 1}},
    {"TwoByThreeStrips", {2, 3}, 240, 512, {1, 1}},
};

struct Output {
    int32_t type; // the window's output type: 0 tile folder, 1 SVS
    const char* name;
};
const Output kFolder{0, "tile folder"}, kSvs{1, "SVS"};

struct Job {
    const char* name;
    // 4:2:0 (4) is the slide's own subsampling, which the default job keeps;
    // 4:2:2 (2) codes every tile anew.
    SlideJob settings;
};
const Job kDefault{"default", {4}}, kRecoded{"re-coded", {2}}, kRgbTiles{"RGB tiles", {4, 4}};

// The window's threads on a machine of one, two and eight processors, and
// threads that pause at random.
struct Mode {
    Threads threads;
    bool pausing;
};
const Mode kOneThread{{false, 0, 0, -1}, false};
const Mode kPausing{{true, 3, 3, 2}, true};
const Mode kTwoProcessors{{true, 1, 2, -1}, false};
const Mode kThreaded[] = {kTwoProcessors, {{true, 4, 6, -1}, false}, kPausing};
// The largest pictures: one loader thread, and several that pause.
const Mode kLargeThreaded[] = {kTwoProcessors, kPausing};

std::string describe(const Mode& mode)
{
    return describe(mode.threads) + (mode.pausing ? ", pausing" : "");
}

struct Conversion {
    bool ok = false;
    // The files written, by name (the SVS file's name is empty).
    std::map<std::string, std::string> files;
    // The log's count of slide tiles copied as they are (0: no such line).
    int32_t copied = 0;
};

class SlideGrids : public testing::TestWithParam<Grid> {
protected:
    static void SetUpTestSuite()
    {
        registerOutputFactories();
        scratch = new std::string(vqtest::scratchDir("slide_grids"));
    }
    static void TearDownTestSuite()
    {
        delete scratch;
    }
    void TearDown() override
    {
        clearRunPauses();
    }

    // Converts the slide as the window does, with the output, job and
    // threads given; `inspect` is shown what the run wrote (the SVS file or
    // the tile folder) before it goes.
    static Conversion convert(const Grid& grid, const std::string& slide, const Output& output, const Job& job,
                              const Mode& mode, uint32_t seed,
                              const std::function<void(const std::string&)>& inspect = {})
    {
        SettingsKept kept;
        applyThreads(kept, mode.threads);
        Pauses pauses(seed);
        runPauses = mode.pausing ? &pauses : nullptr;
        setHalvingTestPause(pauseThread);
        setEncoderTestPause(pauseThread);

        Conversion run;
        vq_ptr<vq_stream> stream;
        vq_ptr<vq_tileloader_base> tiles;
        if (openReadStream(slide.c_str(), stream.put()) != 0 || !createSVSRawTileLoader(stream.get(), tiles.put()))
            return run;
        if (mode.pausing)
            tiles = PausingTiles::make(tiles.get(), &pauses);
        vq_ptr<tilepathtest::RecordingLog> log = tilepathtest::RecordingLog::make();
        const std::string path = *scratch + "/" + grid.name + "_" + std::to_string(seed);
        run.ok = convertSlide(tiles.get(), output.type, job.settings, grid.jobTile, path, log.get());
        runPauses = nullptr;

        std::string said;
        for (const auto& [level, text] : log->lines)
            said += text;
        run.copied = tilesCopied(*log);
        EXPECT_TRUE(run.ok) << describe(mode) << " failed; the log:\n" << said;
        if (run.ok && inspect)
            inspect(output.type == 1 ? path + ".svs" : path);
        if (output.type == 1) {
            if (run.ok)
                run.files[""] = vqtest::readFile(path + ".svs");
            fs::remove(path + ".svs");
        } else {
            if (run.ok)
                run.files = folderFiles(path);
            fs::remove_all(path);
        }
        return run;
    }

    // The job into the output on one thread, then on the threads given:
    // every run writes the same files and copies the same slide tiles.
    void expectSameFiles(const std::string& slide, const Output& output, const Job& job, const Mode* modes,
                         size_t count, uint32_t& seed)
    {
        SCOPED_TRACE(std::string(output.name) + ", " + job.name + " job");
        const Conversion one = convert(GetParam(), slide, output, job, kOneThread, ++seed);
        ASSERT_TRUE(one.ok);
        ASSERT_FALSE(one.files.empty());
        const int32_t copied = output.type == 1 ? GetParam().copied.second : GetParam().copied.first;
        if (job.settings.subsampling != 4) {
            EXPECT_EQ(one.copied, 0) << "a re-coded job copied slide tiles";
        } else if (copied >= 0) {
            EXPECT_EQ(one.copied, copied);
        }
        for (const Mode* mode = modes; mode != modes + count; ++mode) {
            const Conversion several = convert(GetParam(), slide, output, job, *mode, ++seed);
            EXPECT_EQ(several.copied, one.copied) << describe(*mode);
            ASSERT_EQ(several.files.size(), one.files.size()) << describe(*mode);
            for (auto a = one.files.begin(), b = several.files.begin(); a != one.files.end(); ++a, ++b) {
                ASSERT_EQ(a->first, b->first) << describe(*mode);
                EXPECT_TRUE(a->second == b->second)
                    << describe(*mode) << ": " << (a->first.empty() ? "the SVS file" : a->first) << " differs";
            }
        }
    }

    static std::string* scratch;
};

std::string* SlideGrids::scratch = nullptr;

TEST_P(SlideGrids, EveryThreadCountWritesTheSameFiles)
{
    const Grid& grid = GetParam();
    const std::string slide = *scratch + "/" + grid.name + ".svs";
    ASSERT_TRUE(writeBytes(slide, slideSvs(grid.size(), grid.sourceTile)));
    uint32_t seed = 20260401;
    const Mode* modes = grid.large ? kLargeThreaded : kThreaded;
    const size_t count = grid.large ? std::size(kLargeThreaded) : std::size(kThreaded);
    expectSameFiles(slide, kFolder, kDefault, modes, count, seed);
    expectSameFiles(slide, kSvs, kDefault, modes, count, seed);
    if (!grid.large)
        expectSameFiles(slide, kSvs, kRecoded, &kPausing, 1, seed);
    expectSameFiles(slide, kFolder, kRgbTiles, modes, count, seed);
    expectSameFiles(slide, kSvs, kRgbTiles, modes, count, seed);
    fs::remove(slide);
}

INSTANTIATE_TEST_SUITE_P(Grids, SlideGrids, testing::ValuesIn(kGrids),
                         [](const testing::TestParamInfo<Grid>& info) { return std::string(info.param.name); });

// The log's count of slide tiles copied is the count of tiles written as the
// slide stores them, on one thread and on the threads of two processors:
// every tile of the SVS file, and in the tile folder all but the last column
// and row where they are cut to the picture (coded again). The count of the
// tiles a run wrote with the slide's own bytes comes from tifffile's reading
// of the slide and the output.
class SlideCopies : public SlideGrids {};

const Grid kCopyGrids[] = {
    {"NineBySixCut", {9, 6}, 256, 256, {100, 60}, false, {40, 54}},
    {"FourByThreeWhole", {4, 3}, 256, 256, {256, 256}, false, {12, 12}},
    {"ThreeByTwoLastColumnCut", {3, 2}, 256, 256, {20, 256}, false, {4, 6}},
};

TEST_P(SlideCopies, CountIsTheTilesWrittenAsTheSlideStoresThem)
{
    const Grid& grid = GetParam();
    const std::string slide = *scratch + "/" + grid.name + ".svs";
    ASSERT_TRUE(writeBytes(slide, slideSvs(grid.size(), grid.sourceTile)));
    uint32_t seed = 20260501;
    for (const Output& output : {kFolder, kSvs})
        for (const Mode& mode : {kOneThread, kTwoProcessors}) {
            SCOPED_TRACE(std::string(output.name) + ", " + describe(mode));
            int32_t stored = -1;
            const Conversion run =
                convert(grid, slide, output, kDefault, mode, ++seed, [&](const std::string& written) {
                    std::string said;
                    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 " VQ_STORED_TILES " '" + slide + "' '" + written +
                                                     "' 2>&1",
                                                 &said),
                              0)
                        << said;
                    stored = std::stoi(said);
                });
            ASSERT_TRUE(run.ok);
            EXPECT_EQ(run.copied, output.type == 1 ? grid.copied.second : grid.copied.first);
            EXPECT_EQ(run.copied, stored) << "tiles with the slide's bytes";
        }
    fs::remove(slide);
}

INSTANTIATE_TEST_SUITE_P(Grids, SlideCopies, testing::ValuesIn(kCopyGrids),
                         [](const testing::TestParamInfo<Grid>& info) { return std::string(info.param.name); });

} // namespace
