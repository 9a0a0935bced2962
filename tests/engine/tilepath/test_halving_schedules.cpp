// The two halving schedules give the same pyramid: every road a source can
// take through the driver is converted once with the levels halving their
// quads on the thread that feeds them and once with the quads halved on
// halving threads, into a tile folder, a PFF file and an SVS file, and the
// two outputs are compared whole: every tile file, the PFF file and the SVS
// file byte for byte. Image sizes are odd multiples of
// nothing, so edge tiles are cropped, quads at the edges are partial and the
// last quads of every level are output by the flush.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/pyramid/halving_pool.h"
#include "tests/engine/pyramid/late_encoder.h"
#include "tests/engine/tilepath/road_sources.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

const RoadSizes kOddSizes{IntPair(1000, 744), IntPair(1000, 744), IntPair(1400, 900)};

// Directories, tags and tiles of a TIFF file as the independent reader sees
// them, with the places of the tiles left out.
std::string tiffContents(const std::string& path)
{
    std::string out;
    const int status =
        vqtest::runCommand("/usr/bin/python3 " VQ_TIFF_CONTENTS " '" + path + "' 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    return out;
}

struct Output {
    int32_t option;
    const char* name;
    const char* extension; // of the file written; empty for a folder
};

const Output kOutputs[] = {{0, "folder", ""}, {7, "pff", ".pff"}, {1, "svs", ".svs"}};

class HalvingSchedules : public testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite()
    {
        registerOutputFactories();
        scratch = new std::string(vqtest::scratchDir("halving_schedules"));
        sources = new std::map<Road, RoadSource>(makeRoadSources(*scratch, kOddSizes));
    }
    static void TearDownTestSuite()
    {
        setHalvingThreadOverride(-1);
        delete sources;
        delete scratch;
    }

    // Converts the road's source to `path` with the halving threads given
    // (0: the levels halve on the feeding thread) and 2 loader and 2
    // encoder threads.
    bool convert(const Output& output, int32_t resampling, int32_t halvingThreads, const std::string& path)
    {
        const RoadSource& source = sources->at(GetParam());
        SettingsKept kept;
        kept.global->setMultiThreaded(true);
        kept.global->setLoaderThreadCount(2);
        kept.global->setEncoderThreadCount(2);
        setHalvingThreadOverride(halvingThreads);
        vq_ptr<vq_tileloader_base> tiles;
        vq_ptr<vq_stripLoader_base> strips;
        if (!openRoadReader(GetParam(), source, tiles, strips))
            return false;
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setOutputOption(output.option);
        driver->setPreferredTileSize(source.preferred);
        driver->setQuality(70);
        driver->setMaxQuality(90);
        driver->setResampling(resampling);
        // As the dispatcher sets it for the slide outputs.
        driver->setStrictRawSize(output.option == 1);
        vq_ptr<tilepathtest::RecordingLog> log = tilepathtest::RecordingLog::make();
        driver->setLogOutput(log.get());
        const bool ok = tiles != nullptr ? driver->kestrixTiles(tiles.get(), 0, 0, path.c_str(), ".jpg")
                                         : driver->kestrixStrips(strips.get(), path.c_str(), ".jpg");
        setHalvingThreadOverride(-1);
        // The PFF writer takes no raw tiles: its raw roads decode every tile.
        if (output.option != 7) {
            for (const std::string& line : source.lines) {
                EXPECT_GT(log->count(1, line), 0) << "no log line \"" << line << "\": not the road meant";
            }
        }
        return ok;
    }

    // Both schedules into the output; the outputs must be equal.
    void expectSameOutput(const Output& output, int32_t resampling)
    {
        const std::string tag = std::string(output.name) + "_r" + std::to_string(resampling);
        SCOPED_TRACE(std::string(roadName(GetParam())) + ", " + tag);
        const std::string dir = *scratch + "/" + std::to_string(static_cast<int>(GetParam())) + "_" + tag;
        fs::create_directories(dir);
        const std::string serial = dir + "/serial", parallel = dir + "/parallel";
        ASSERT_TRUE(convert(output, resampling, 0, serial));
        ASSERT_TRUE(convert(output, resampling, 3, parallel));
        if (output.option == 0) {
            const auto a = folderFiles(serial), b = folderFiles(parallel);
            const RoadSource& source = sources->at(GetParam());
            // Every tile of the pyramid and ImageProperties.xml.
            EXPECT_EQ(static_cast<int32_t>(a.size()), pyramidtest::pyramidTileCount(source.size, source.tile) + 1);
            ASSERT_EQ(a.size(), b.size());
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                ASSERT_EQ(i->first, j->first);
                EXPECT_TRUE(i->second == j->second) << i->first << " differs";
            }
        } else if (output.option == 7) {
            const std::string a = vqtest::readFile(serial + output.extension);
            const std::string b = vqtest::readFile(parallel + output.extension);
            EXPECT_GT(a.size(), 904u);
            EXPECT_TRUE(a == b) << "the PFF files differ (" << a.size() << " and " << b.size() << " bytes)";
        } else {
            // A TIFF file with tiles, as the independent reader sees it.
            const std::string contents = tiffContents(serial + output.extension);
            EXPECT_NE(contents.find(" part 0 "), std::string::npos) << contents;
            const std::string a = vqtest::readFile(serial + output.extension);
            const std::string b = vqtest::readFile(parallel + output.extension);
            EXPECT_TRUE(a == b) << "the SVS files differ (" << a.size() << " and " << b.size() << " bytes)";
        }
        fs::remove_all(dir);
        for (const char* suffix : {".pff", ".svs"}) {
            fs::remove(serial + suffix);
            fs::remove(parallel + suffix);
        }
    }

    static std::string* scratch;
    static std::map<Road, RoadSource>* sources;
};

std::string* HalvingSchedules::scratch = nullptr;
std::map<Road, RoadSource>* HalvingSchedules::sources = nullptr;

TEST_P(HalvingSchedules, EveryOutputIsTheSame)
{
    for (const Output& output : kOutputs)
        expectSameOutput(output, 2);
}

TEST_P(HalvingSchedules, SharpenedTileFolderIsTheSame)
{
    // Option 7 sharpens the luma of every halved YCbCr tile.
    expectSameOutput(kOutputs[0], 7);
}

std::string roadTestName(const testing::TestParamInfo<Road>& info)
{
    static const char* names[] = {"JpegStrips", "TiffRawTiles", "TiffDecodedTiles", "SlideQuads", "TileFolder"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, HalvingSchedules,
                         testing::Values(Road::JpegStrips, Road::TiffRawTiles, Road::TiffDecodedTiles,
                                         Road::SlideQuads, Road::TileFolder),
                         roadTestName);

} // namespace
