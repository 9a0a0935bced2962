// What every JPEG output says of its colour against what it holds: a table
// over the outputs (tile folder, PFF, SVS with JPEG tiles, SCN) x colour
// space x subsampling x source (a 4:2:0 JPEG file, a JPEG-tiled slide whose
// tiles can pass through still compressed, a PPM file without subsampling),
// threaded and not. Each output is read back by an independent checker
// (check_colour.py) that parses every tile's frame header for its sampling
// factors, decodes every tile as its TIFF tags or JPEG markers say (not by
// guessing from its component ids) and compares every level with the
// picture reduced by block means.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/base/vq_logoutput.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/tilepath/zoomloader.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/output_factories.h"
#include "readers/plain/ppm_reader.h"
#include "readers/tiff/svs_reader.h"
#include "tests/app/e2e_slide.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Three levels at 256-pixel tiles: 600 x 420, 300 x 210, 150 x 105.
constexpr int kW = 600, kH = 420, kTile = 256;
// Full resolution reaches 42 to 53 dB against the block-mean model, the
// smaller levels 32 to 51 dB; a level decoded in false colours falls to 9.
constexpr const char* kFloor = "30";
constexpr const char* kLevelsFloor = "28";

// A smooth picture whose colours sweep the whole cube, so that Cb and Cr
// (and R against G and B) differ everywhere.
uint8_t picturePixel(int x, int y, int c)
{
    const double v = c == 0   ? std::sin(x / 37.0 + y / 53.0)
                     : c == 1 ? std::sin(x / 29.0 - y / 41.0 + 1.0)
                              : std::cos(x / 47.0 + y / 31.0);
    return static_cast<uint8_t>(std::lround(128 + 100 * v));
}

std::string picturePpm()
{
    std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                ppm.push_back(static_cast<char>(picturePixel(x, y, c)));
    return ppm;
}

// The run's log, kept for the checks.
class RunLog : public vq_logoutput_base {
public:
    void setLogLevel(int32_t) override {}
    void log(int32_t, const char* text) override { lines += text; }
    void setProgress(int32_t) override {}
    void stepProgress(int32_t, int32_t) override {}
    int32_t getProgress() override { return 0; }
    std::string lines;
};

enum class Kind { folder, pff, svs, scn };
const Kind kKinds[] = {Kind::folder, Kind::pff, Kind::svs, Kind::scn};
const char* kindName(Kind k)
{
    return k == Kind::folder ? "folder" : k == Kind::pff ? "pff" : k == Kind::svs ? "svs" : "scn";
}

struct Source {
    const char* name;
    const char* file;
};
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

// A job's colour space (3 YCbCr, 4 RGB) and the subsampling it hands the
// output (1 4:4:4, 2 4:2:2, 4 4:2:0): with the window's "keep the source's
// subsampling" that is the source's own, which for an RGB job it always is.
struct Row {
    int colourSpace, subsampling;
};
const Row kRows[] = {{3, 1}, {3, 2}, {3, 4}, {4, 2}, {4, 4}};

class OutputColour : public testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        getGlobal(global.put());
        saved = {global->getLoaderThreadCount(), global->getEncoderThreadCount(), global->isMultiThreaded()};
        root = vqtest::scratchDir(std::string("output_colour_") + GetParam().name);
        picture = root + "/picture.ppm";
        ASSERT_TRUE(vqtest::writeFile(picture, picturePpm()));
        source = root + "/" + GetParam().file;
        reference = picture;
        const std::string name = GetParam().name;
        if (name == "jpeg420") {
            ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("cjpeg") + " -quality 95 -sample 2x2 -outfile '" +
                                         source + "' '" + picture + "'"),
                      0);
            // The JPEG file is the source: its pixels as djpeg decodes them.
            reference = root + "/reference.ppm";
            ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("djpeg") + " -ppm -outfile '" + reference + "' '" +
                                         source + "'"),
                      0);
        } else if (name == "slide420") {
            slide = e2e::writeSlide(source, kW, kH, true, picturePixel);
        }
    }
    void TearDown() override
    {
        global->setLoaderThreadCount(saved.loaders);
        global->setEncoderThreadCount(saved.encoders);
        global->setMultiThreaded(saved.multi);
    }

    // Converts the source into an output of the kind as the window's job
    // would, with the row's colour space and subsampling; the output's path.
    std::string convert(Kind kind, const Row& row, bool threaded, RunLog& log)
    {
        global->setMultiThreaded(threaded);
        global->setLoaderThreadCount(threaded ? 2 : 0);
        global->setEncoderThreadCount(threaded ? 3 : 0);
        vq_zoomoutput_base* made = nullptr;
        const bool created = kind == Kind::folder ? createKestrixOutput(&made)
                             : kind == Kind::pff  ? createKestrixPffOutput(&made)
                             : kind == Kind::svs  ? createSvsOutput(&made)
                                                  : createLeicaOutput(&made);
        EXPECT_TRUE(created);
        auto output = vq_ptr<vq_zoomoutput_base>::adopt(made);
        if (output == nullptr)
            return {};
        if (kind == Kind::svs || kind == Kind::scn)
            output->setCompression(7);
        output->setSubsampling(row.subsampling);
        output->setColourSpace(row.colourSpace);

        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setQuality(85);
        driver->setMaxQuality(85);
        driver->setPreferredTileSize(kTile);
        driver->setTilePixelFormat(row.colourSpace);
        driver->setStrictRawSize(kind == Kind::svs || kind == Kind::scn);
        driver->setLogOutput(&log);
        driver->setOutput(output.get());

        const std::string base = root + "/" + kindName(kind) + "_" + std::to_string(row.colourSpace) + "_" +
                                 std::to_string(row.subsampling) + (threaded ? "_threads" : "");
        vq_ptr<vq_stream> stream;
        EXPECT_EQ(openReadStream(source.c_str(), stream.put()), 0);
        vq_ptr<vq_tileloader_base> tiles;
        vq_ptr<vq_stripLoader_base> strips;
        const std::string name = GetParam().name;
        if (name == "slide420") {
            EXPECT_TRUE(createSVSRawTileLoader(stream.get(), tiles.put()));
            // A PFF file is built from strips, as the window builds it.
            if (kind == Kind::pff) {
                EXPECT_TRUE(createZoomLoader(tiles.get(), strips.put()));
            }
        } else {
            vq_ptr<vq_loader_base> reader;
            EXPECT_TRUE(name == "ppm" ? createPPMLoader(stream.get(), reader.put())
                                      : createJPEGLoader(stream.get(), reader.put()));
            EXPECT_TRUE(reader != nullptr && reader->getStripLoader(strips.put()));
        }
        bool ok = false;
        if (strips != nullptr)
            ok = driver->kestrixStrips(strips.get(), base.c_str(), ".jpg");
        else if (tiles != nullptr)
            ok = driver->kestrixTiles(tiles.get(), 0, 0, base.c_str(), ".jpg");
        EXPECT_TRUE(ok) << base << "\n" << log.lines;
        EXPECT_FALSE(output->hasFailed()) << output->getErrors();
        return kind == Kind::folder ? base : kind == Kind::pff ? base + ".pff" : kind == Kind::svs ? base + ".svs"
                                                                                                   : base + ".scn";
    }

    struct {
        int loaders, encoders;
        bool multi;
    } saved{};
    vq_ptr<vq_global_base> global;
    std::string root, picture, source, reference;
    e2e::SlideFile slide;
};

TEST_P(OutputColour, EveryTileHoldsWhatItsOutputSaysAtEveryLevel)
{
    vqtest::requireTool("djpeg");
    for (const Row& row : kRows) {
        SCOPED_TRACE("colour space " + std::to_string(row.colourSpace) + ", subsampling " +
                     std::to_string(row.subsampling));
        std::string outputs;
        for (const bool threaded : {false, true})
            for (Kind kind : kKinds) {
                SCOPED_TRACE(std::string(kindName(kind)) + (threaded ? " threaded" : ""));
                // Reference-counted: the driver holds it too.
                auto log = vq_ptr<RunLog>::adopt(new RunLog);
                log->addRef();
                const std::string path = convert(kind, row, threaded, *log);
                if (path.empty())
                    continue;
                outputs += std::string(" ") + kindName(kind) + " '" + path + "' " + std::to_string(kTile);
                // The default route of a JPEG slide (YCbCr, the source's own
                // 4:2:0 kept) still copies the source's tiles: the inner
                // tiles of the full-resolution level are the source's own
                // streams, byte for byte.
                if (kind == Kind::folder && row.colourSpace == 3 && row.subsampling == 4 &&
                    std::string(GetParam().name) == "slide420") {
                    EXPECT_NE(log->lines.find("Using raw JPEG tiles for base layer"), std::string::npos) << log->lines;
                    for (int x = 0; x < 2; ++x) {
                        const e2e::Bytes spliced = slide.spliced(x, 0);
                        EXPECT_EQ(vqtest::readFile(path + "/TileGroup0/2-" + std::to_string(x) + "-0.jpg"),
                                  std::string(spliced.begin(), spliced.end()))
                            << x;
                    }
                }
            }
        const std::string sampling = row.subsampling == 1 ? "1x1" : row.subsampling == 2 ? "2x1" : "2x2";
        std::string report;
        const int status = vqtest::runCommand(
            "/usr/bin/python3 '" VQ_COLOUR_CHECK "' '" + reference + "' " + kFloor + " " + kLevelsFloor + " " +
                (row.colourSpace == 4 ? "rgb " : "ycbcr ") + sampling + outputs + " 2>&1",
            &report);
        EXPECT_EQ(status, 0) << report;
    }
}

const Source kSources[] = {{"jpeg420", "source.jpg"}, {"slide420", "source.svs"}, {"ppm", "picture.ppm"}};

INSTANTIATE_TEST_SUITE_P(Sources, OutputColour, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

} // namespace
