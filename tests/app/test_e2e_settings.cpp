// The settings a job takes from the engine settings, end to end: the output
// colour space, the quality range, the resampling option, the tile size and
// the subsampling, each dropped on the window as a user would after changing
// them, with multi-threaded saving as the window runs it. Every level of each
// tile folder is read back by the independent checker: the JPEG markers of
// every tile (colour space, sampling factors, the quantisation table of its
// level's quality) and every level against a reference pyramid made from
// the picture by the chosen halving filter.
#include "tests/app/e2e_fixture.h"

namespace {

using namespace e2e;

// Three levels at 512-pixel tiles, four at 256; neither side a multiple of
// either size.
constexpr int kW = 1200, kH = 900;

struct Settings {
    const char* name;
    int colourSpace;    // 3 YCbCr, 4 RGB
    int quality, maxQuality;
    int resampling;     // 1 linear, 2 cubic, 3 Lanczos
    int tileSize;
    int subsampling;    // 1 4:4:4, 2 4:2:2, 4 4:2:0
    bool keepSource;    // keep the source's subsampling (RGB output always does)
    const char* checks; // what the checker expects of the tiles
    const char* said;   // the quality the first log line gives
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

// Mean difference per sample allowed between a level and the reference
// pyramid: the levels measure 0.1 to 3.3 (the most at 4:2:0 on the smallest
// level); a tile out of place adds far more, and the checker names the
// filter whose reference pyramid lies nearest.
constexpr const char* kLevelTolerance = "5";

// The PPM source is not subsampled: keeping its subsampling gives 4:4:4.
const Settings kTable[] = {
    {"rgb_cubic_256", 4, 80, 80, 2, 256, 2, true, "--colour rgb --filter cubic --quality 80 80", "80"},
    {"ycbcr_linear_512_range", 3, 60, 90, 1, 512, 2, false,
     "--colour ycbcr --sampling 2x1 --filter linear --quality 60 90", "60..90"},
    {"ycbcr_lanczos_256_range_source", 3, 60, 90, 3, 256, 4, true,
     "--colour ycbcr --sampling 1x1 --filter lanczos --quality 60 90", "60..90"},
    {"rgb_lanczos_512_range", 4, 70, 90, 3, 512, 4, false, "--colour rgb --filter lanczos --quality 70 90", "70..90"},
    {"ycbcr_cubic_256_420", 3, 80, 80, 2, 256, 4, false,
     "--colour ycbcr --sampling 2x2 --filter cubic --quality 80 80", "80"},
};

class SettingsEndToEnd : public EndToEnd, public ::testing::WithParamInterface<Settings> {};

TEST_P(SettingsEndToEnd, EveryLevelOfTheTileFolderFollowsTheSettings) {
    const Settings& s = GetParam();
    SourceFolder src(std::string("e2e_settings_") + s.name, kW, kH);
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    ASSERT_TRUE(global->isMultiThreaded());
    global->setOutputColourSpace(s.colourSpace);
    global->setQuality(s.quality);
    global->setMaxQuality(s.maxQuality);
    global->setInterpolation(s.resampling);
    global->setPreferredTileSize(s.tileSize);
    global->setSubsampling(s.subsampling);
    global->setSourceSubsampling(s.keepSource);

    const int id = drop(juce::StringArray(juce::String(src.ppm())));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    ASSERT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(src.path("reference")) +
                                   "\nUsing tile size " + juce::String(s.tileSize) + ", quality " + s.said + "\n");
    EXPECT_EQ(src.check("kestrix", src.path("reference"), s.tileSize,
                        std::string("--levels ") + kLevelTolerance + " " + s.checks),
              "OK");
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsEndToEnd, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

} // namespace
