// One job, one file: a source converted into an SVS or a pyramid TIFF file on
// one thread, and
// again with loader threads (none, one or three), one or three encoder
// threads and the levels halving on the feeding thread or on halving
// threads, gives the same bytes every time. The threaded runs pause at random
// in the loaders, the halving threads and the writer's encoder threads, so
// that the threads finish their work in ever different orders. Every road a
// source can take through the driver runs: strips, raw tiles, decoded tiles
// and the quad loaders' merged 2 x 2 groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/engine/tilepath/pausing_sources.h"
#include "tests/engine/tilepath/road_sources.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

// Small sources: the JPEG in strips of 64 tiles, the tiled TIFFs of 384
// tiles, the slide of 96 tiles merged into 24; odd sizes leave partial
// quads at the edges of every level.
const RoadSizes kSizes{IntPair(744, 488), IntPair(1000, 300), IntPair(1400, 900)};

class SameBytes : public testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite()
    {
        registerOutputFactories();
        scratch = new std::string(vqtest::scratchDir("same_bytes"));
        sources = new std::map<Road, RoadSource>(makeRoadSources(*scratch, kSizes));
    }
    static void TearDownTestSuite()
    {
        delete sources;
        delete scratch;
    }
    void TearDown() override
    {
        clearRunPauses();
    }

    // Converts the road's source into an output of the option (1 SVS, 5
    // pyramid TIFF) whose file ends in `ending`, with the threads given; the
    // file's bytes.
    std::string convert(int32_t option, const char* ending, const Threads& threads, uint32_t seed)
    {
        const RoadSource& source = sources->at(GetParam());
        SettingsKept kept;
        kept.global->setMultiThreaded(threads.multi);
        kept.global->setLoaderThreadCount(threads.loaders);
        kept.global->setEncoderThreadCount(threads.encoders);
        setHalvingThreadOverride(threads.halving);
        Pauses pauses(seed);
        runPauses = threads.multi ? &pauses : nullptr;
        setHalvingTestPause(pauseThread);
        setEncoderTestPause(pauseThread);
        vq_ptr<vq_tileloader_base> tiles;
        vq_ptr<vq_stripLoader_base> strips;
        EXPECT_TRUE(openRoadReader(GetParam(), source, tiles, strips));
        if (threads.multi && tiles != nullptr)
            tiles = PausingTiles::make(tiles.get(), &pauses);
        if (threads.multi && strips != nullptr)
            strips = PausingStrips::make(strips.get(), &pauses);
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setOutputOption(option);
        driver->setPreferredTileSize(source.preferred);
        driver->setQuality(70);
        driver->setMaxQuality(90);
        driver->setStrictRawSize(true);
        vq_ptr<tilepathtest::RecordingLog> log = tilepathtest::RecordingLog::make();
        driver->setLogOutput(log.get());
        const std::string path = *scratch + "/" + std::to_string(static_cast<int>(GetParam())) + "_" +
                                 std::to_string(seed);
        const bool ok = tiles != nullptr ? driver->kestrixTiles(tiles.get(), 0, 0, path.c_str(), ".jpg")
                                         : driver->kestrixStrips(strips.get(), path.c_str(), ".jpg");
        EXPECT_TRUE(ok) << describe(threads);
        // The road meant, where loader threads take it (the pyramid TIFF
        // copies no source tiles, so the raw tiles' line is the SVS's).
        if (threads.loaders > 0 && option == 1) {
            for (const std::string& line : source.lines) {
                EXPECT_GT(log->count(1, line), 0) << describe(threads) << ": no log line \"" << line << "\"";
            }
        }
        runPauses = nullptr;
        const std::string bytes = vqtest::readFile(path + ending);
        fs::remove(path + ending);
        return bytes;
    }

    // The output of the option on one thread, then with threads of every
    // kind, byte for byte.
    void expectSameBytes(int32_t option, const char* ending)
    {
        const std::string one = convert(option, ending, {false, 0, 0, -1}, 1);
        // A little-endian TIFF with a level of tiles at least.
        ASSERT_GT(one.size(), 4096u);
        ASSERT_EQ(one.compare(0, 4, std::string("II*\0", 4)), 0);
        const Threads kThreads[] = {{true, 0, 1, -1}, {true, 1, 1, 0}, {true, 3, 3, 2}, {true, 1, 3, 3}};
        uint32_t seed = 20260301;
        for (const Threads& threads : kThreads) {
            const std::string several = convert(option, ending, threads, ++seed);
            size_t at = 0;
            while (at < one.size() && at < several.size() && one[at] == several[at])
                ++at;
            EXPECT_TRUE(one == several) << describe(threads) << ": " << several.size() << " bytes against "
                                        << one.size() << " on one thread, the first difference at byte " << at;
        }
    }

    static std::string* scratch;
    static std::map<Road, RoadSource>* sources;
};

std::string* SameBytes::scratch = nullptr;
std::map<Road, RoadSource>* SameBytes::sources = nullptr;

TEST_P(SameBytes, EveryThreadCountWritesTheSameFile)
{
    expectSameBytes(1, ".svs");
}

TEST_P(SameBytes, EveryThreadCountWritesTheSamePyramidTiff)
{
    expectSameBytes(5, ".ptif");
}

std::string roadTestName(const testing::TestParamInfo<Road>& info)
{
    static const char* names[] = {"JpegStrips", "TiffRawTiles", "TiffDecodedTiles", "SlideQuads", "TileFolder"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, SameBytes,
                         testing::Values(Road::JpegStrips, Road::TiffRawTiles, Road::TiffDecodedTiles,
                                         Road::SlideQuads),
                         roadTestName);

} // namespace
