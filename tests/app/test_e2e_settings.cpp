// The settings a job takes from the engine settings, end to end: the output
// colour space, the quality range, the resampling option, the tile size and
// the subsampling, each dropped on the window as a user would after changing
// them, with multi-threaded saving as the window runs it. Every level of each
// tile folder is read back by the independent checker: the JPEG markers of
// every tile (colour space, sampling factors, the quantisation table of its
// level's quality) and every level against a reference pyramid made from
// the picture by the chosen halving filter. Every output, of any type and
// from a source subsampled or not, is also read back tile by tile by the
// colour checker: each tile's sampling factors from its frame header, each
// tile decoded as its TIFF tags or JPEG markers say, every level against the
// source reduced by block means.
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
    // What the pyramid checker, which compares with the PPM picture, expects
    // of a tile folder's tiles; null for other outputs and sources.
    const char* checks;
    const char* said;   // the quality the first log line gives
    // What the colour checker expects of every tile: colour space and luma
    // sampling factors (RGB tiles: every component 1 x 1).
    const char* colour;
    // The source (made from the picture by its extension, "slide.svs" a
    // JPEG-tiled slide of 4:2:0 tiles) and the output type of the job.
    const char* source = "reference.ppm";
    int outputType = 0;
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

// Mean difference per sample allowed between a level and the reference
// pyramid: the levels measure 0.1 to 3.3 (the most at 4:2:0 on the smallest
// level); a tile out of place adds far more, and the checker names the
// filter whose reference pyramid lies nearest.
constexpr const char* kLevelTolerance = "5";
// PSNR floors of the colour checker at full resolution and below: against
// the picture reduced by block means full resolution reaches 33 to 56 dB, the
// smaller levels 25 to 46 dB (the least where the 100-pixel blocks' sharp
// edges meet halved chroma); a level decoded in false colours falls to 9.
constexpr const char* kColourFloors = "28 22";

// The PPM source is not subsampled: keeping its subsampling gives 4:4:4. The
// JPEG file (cjpeg's default) and the slide are 4:2:0: keeping theirs gives
// 4:2:0, and an RGB job, which keeps it, still writes every component whole.
const Settings kTable[] = {
    {"rgb_cubic_256", 4, 80, 80, 2, 256, 2, true, "--colour rgb --filter cubic --quality 80 80", "80", "rgb 1x1"},
    {"ycbcr_linear_512_range", 3, 60, 90, 1, 512, 2, false,
     "--colour ycbcr --sampling 2x1 --filter linear --quality 60 90", "60..90", "ycbcr 2x1"},
    {"ycbcr_lanczos_256_range_source", 3, 60, 90, 3, 256, 4, true,
     "--colour ycbcr --sampling 1x1 --filter lanczos --quality 60 90", "60..90", "ycbcr 1x1"},
    {"rgb_lanczos_512_range", 4, 70, 90, 3, 512, 4, false, "--colour rgb --filter lanczos --quality 70 90",
     "70..90", "rgb 1x1"},
    {"ycbcr_cubic_256_420", 3, 80, 80, 2, 256, 4, false,
     "--colour ycbcr --sampling 2x2 --filter cubic --quality 80 80", "80", "ycbcr 2x2"},
    {"rgb_jpeg420_folder", 4, 80, 80, 2, 256, 2, true, nullptr, "80", "rgb 1x1", "picture.jpg", 0},
    {"rgb_jpeg420_pff", 4, 80, 80, 2, 256, 2, false, nullptr, "80", "rgb 1x1", "picture.jpg", 7},
    {"rgb_slide_svs", 4, 80, 80, 2, 256, 2, true, nullptr, "80", "rgb 1x1", "slide.svs", 1},
    {"rgb_slide_folder", 4, 80, 80, 2, 256, 4, true, nullptr, "80", "rgb 1x1", "slide.svs", 0},
    {"ycbcr_444_jpeg420_folder", 3, 80, 80, 2, 256, 1, false, nullptr, "80", "ycbcr 1x1", "picture.jpg", 0},
    {"ycbcr_444_jpeg420_svs", 3, 80, 80, 2, 256, 1, false, nullptr, "80", "ycbcr 1x1", "picture.jpg", 1},
    {"ycbcr_444_slide_svs", 3, 80, 80, 2, 256, 1, false, nullptr, "80", "ycbcr 1x1", "slide.svs", 1},
    {"ycbcr_422_slide_svs", 3, 80, 80, 2, 256, 2, false, nullptr, "80", "ycbcr 2x1", "slide.svs", 1},
    {"ycbcr_444_slide_folder", 3, 80, 80, 2, 256, 1, false, nullptr, "80", "ycbcr 1x1", "slide.svs", 0},
    {"ycbcr_source_slide_svs", 3, 80, 80, 2, 256, 2, true, nullptr, "80", "ycbcr 2x2", "slide.svs", 1},
};

class SettingsEndToEnd : public EndToEnd, public ::testing::WithParamInterface<Settings> {};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(SettingsEndToEnd, EveryLevelOfTheOutputFollowsTheSettings) {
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

    const std::string file = s.source;
    std::string source = src.ppm(), reference = src.ppm();
    if (file == "slide.svs") {
        src.makeSlide(file, true);
        source = src.path(file);
    } else if (file != "reference.ppm") {
        source = src.make(file);
    }
    if (endsWith(file, ".jpg")) {
        // A JPEG source is compared with its own pixels.
        reference = src.path("decoded.ppm");
        ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("djpeg") + " -ppm -outfile '" + reference + "' '" + source +
                                     "'"),
                  0);
    }
    const int id = drop(juce::StringArray(juce::String(source)), s.outputType);
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    ASSERT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    const std::string stem = src.path(fs::path(source).stem().string());
    const juce::String tileText = "\nUsing tile size " + juce::String(s.tileSize) + ", quality " + s.said + "\n";
    std::string output = stem, kind = "folder";
    if (s.outputType == 0) {
        EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(stem) + tileText);
    } else if (s.outputType == 1) {
        EXPECT_EQ(job.logLines[0], "\nCreating SVS JPEG file" + tileText);
        // A slide's copy is never written over the slide itself.
        output = stem + (endsWith(file, ".svs") ? "copy" : "") + ".svs";
        kind = "svs";
    } else {
        EXPECT_EQ(job.logLines[0], "\nCreating Kestrix PFF file" + tileText);
        output = stem + ".pff";
        kind = "pff";
    }
    if (s.checks != nullptr) {
        EXPECT_EQ(src.check("kestrix", output, s.tileSize, std::string("--levels ") + kLevelTolerance + " " + s.checks),
                  "OK");
    }
    std::string report;
    EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_COLOUR_CHECK "' '" + reference + "' " + kColourFloors + " " +
                                     s.colour + " " + kind + " '" + output + "' " + std::to_string(s.tileSize) + " 2>&1",
                                 &report),
              0)
        << report;
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsEndToEnd, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

} // namespace
