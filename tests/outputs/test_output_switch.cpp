// The driver's own output switch: every output option it names turns one
// PPM source into the output of its kind, checked by independent readers
// (tifffile with djpeg or opj_decompress, a PFF reader of its own, and a
// tile-folder checker that decodes every tile with djpeg).
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/base/vq_logoutput.h"
#include "engine/pyramid/kestrifier.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/google_output.h"
#include "outputs/kestrix_output.h"
#include "outputs/output_factories.h"
#include "outputs/pff/pff_output.h"
#include "outputs/svs_output.h"
#include "outputs/verify_output.h"
#include "tests/outputs/ppm_source.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

using namespace outtest;

constexpr int kWidth = 700;
constexpr int kHeight = 500;

class KeptLog : public vq_logoutput_base {
public:
    void setLogLevel(int32_t) override {}
    void log(int32_t level, const char* text) override { lines.emplace_back(std::to_string(level) + ":" + text); }
    void setProgress(int32_t) override {}
    void stepProgress(int32_t, int32_t) override {}
    int32_t getProgress() override { return 0; }
    std::vector<std::string> lines;
};

class OutputSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        registerOutputFactories();
        getGlobal(global.put());
        saved = {global->getLoaderThreadCount(), global->getEncoderThreadCount(), global->isMultiThreaded()};
        global->setLoaderThreadCount(0);
        global->setEncoderThreadCount(0);
        global->setMultiThreaded(false);
        root = vqtest::scratchDir("output_switch");
        source = writeSmoothPpm(root, kWidth, kHeight);
        log = vq_ptr<KeptLog>::adopt(new KeptLog);
        log->addRef();
    }
    void TearDown() override
    {
        global->setLoaderThreadCount(saved.loaders);
        global->setEncoderThreadCount(saved.encoders);
        global->setMultiThreaded(saved.multi);
    }

    // A driver set up as the dispatcher sets one up, with the option chosen
    // through the driver's own switch.
    vq_ptr<vq_kestrifier_base> makeDriver(int32_t option)
    {
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setQuality(90);
        driver->setMaxQuality(90);
        driver->setPreferredTileSize(256);
        driver->setLogOutput(log.get());
        // The dispatcher pads edge tiles for these outputs.
        driver->setStrictRawSize(option == 1 || option == 2 || option == 4 || option == 5);
        driver->setOutputOption(option);
        return driver;
    }

    bool run(vq_kestrifier_base* driver, const std::string& path) { return convertPpm(driver, source, path); }

    // Runs `script` over the arguments; its output, or a test failure.
    static std::string check(const std::string& script, const std::string& args)
    {
        std::string out;
        const int status = vqtest::runCommand("/usr/bin/python3 " + script + " " + args + " 2>&1", &out);
        EXPECT_EQ(status, 0) << script << " " << args << "\n" << out;
        return out;
    }

    struct {
        int loaders, encoders;
        bool multi;
    } saved{};
    vq_ptr<vq_global_base> global;
    vq_ptr<KeptLog> log;
    std::string root;
    std::string source;
};

struct SlidePage {
    int width = 0, height = 0, compression = 0, tiled = 0, parts = 0, placed = 0;
};
struct SlideFile {
    std::vector<SlidePage> pages;
    std::vector<std::string> parts; // "<page> <k> <w>x<h> <r> <g> <b>"
};

SlideFile readSlide(const std::string& text)
{
    SlideFile file;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        SlidePage page;
        int index = 0, subfile = 0, photometric = 0;
        if (std::sscanf(line.c_str(), "page %d size %dx%d subfile %d compression %d photometric %d tiled %d parts %d placed %d",
                        &index, &page.width, &page.height, &subfile, &page.compression, &photometric, &page.tiled,
                        &page.parts, &page.placed) == 9)
            file.pages.push_back(page);
        else if (line.rfind("part ", 0) == 0)
            file.parts.push_back(line.substr(5));
    }
    return file;
}

// The mean colour that the checker decoded from the first base tile is the
// source's over the same 256 x 256 region: R, G and B for JPEG tiles, the
// means of the Y, Cb and Cr components for JPEG 2000 tiles.
void expectFirstTileShowsTheSource(const SlideFile& file, bool ycbcr, double tolerance)
{
    double want[3];
    for (int c = 0; c < 3; ++c)
        want[c] = smoothMean(0, 0, 256, 256, c);
    if (ycbcr) {
        const double r = want[0], g = want[1], b = want[2];
        want[0] = 0.299 * r + 0.587 * g + 0.114 * b;
        want[1] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        want[2] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    }
    ASSERT_FALSE(file.parts.empty());
    int page = -1, k = -1, w = 0, h = 0, rgb[3] = {};
    ASSERT_EQ(std::sscanf(file.parts[0].c_str(), "%d %d %dx%d %d %d %d", &page, &k, &w, &h, &rgb[0], &rgb[1], &rgb[2]),
              7);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgb[c], want[c], tolerance) << "channel " << c;
}

TEST_F(OutputSwitch, EveryOptionWritesItsOwnKindOfOutput)
{
    const std::string svsCheck = VQ_SVS_CHECK, pffCheck = VQ_PFF_CHECK, pyramidCheck = VQ_PYRAMID_CHECK;
    // Option, output path handed to the driver, file or folder expected.
    const struct {
        int32_t option;
        const char* name;
        const char* written;
    } cases[] = {
        {0, "folder", "folder"}, {1, "jpeg", "jpeg.svs"}, {2, "j2k", "j2k.svs"},   {4, "google", "google"},
        {5, "tiff", "tiff.ptif"}, {6, "verify", nullptr},  {7, "pff", "pff.pff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option));
        vq_ptr<vq_kestrifier_base> driver = makeDriver(c.option);
        const std::string path = root + "/" + c.name;
        ASSERT_TRUE(run(driver.get(), path));
        vq_zoomoutput_base* out = driver->getOutput();
        ASSERT_NE(out, nullptr);
        EXPECT_FALSE(out->hasFailed()) << out->getErrors();
        if (c.written != nullptr) {
            EXPECT_TRUE(fs::exists(root + "/" + c.written));
        }
        // The switch leaves every tile of the slide-file and verify outputs
        // at its full size; the folder outputs keep cropped edge tiles.
        EXPECT_EQ(driver->getCropEdgeTiles(), c.option == 0 || c.option == 4 || c.option == 7);

        switch (c.option) {
        case 0:
            EXPECT_NE(dynamic_cast<vq_kestrix_output*>(out), nullptr);
            EXPECT_EQ(dynamic_cast<vq_google_output*>(out), nullptr);
            EXPECT_NE(check(pyramidCheck, "kestrix " + path + " " + source).find("OK 9 tiles in 3 levels"),
                      std::string::npos);
            break;
        case 4:
            EXPECT_NE(dynamic_cast<vq_google_output*>(out), nullptr);
            EXPECT_NE(check(pyramidCheck, "google " + path + " " + source + " 256").find("OK 9 tiles in 3 levels"),
                      std::string::npos);
            break;
        case 1:
        case 2:
        case 5: {
            EXPECT_EQ(out->getOutputOption(), c.option);
            EXPECT_EQ(dynamic_cast<vq_zoomoutput_pyramid*>(out) != nullptr, c.option == 5);
            const SlideFile file = readSlide(check(svsCheck, root + "/" + c.written));
            ASSERT_FALSE(file.pages.empty());
            const int code = c.option == 2 ? 33003 : 7;
            // Every level is a tiled page of its own; the SVS files add a
            // thumbnail in JPEG strips.
            EXPECT_EQ(file.pages.size(), c.option == 5 ? 3u : 4u);
            for (const SlidePage& page : file.pages) {
                EXPECT_EQ(page.compression, page.tiled ? code : 7);
                EXPECT_EQ(page.placed, page.parts);
            }
            if (c.option != 5) {
                EXPECT_EQ(file.pages[1].tiled, 0);
            }
            EXPECT_EQ(file.pages[0].width, kWidth);
            EXPECT_EQ(file.pages[0].height, kHeight);
            EXPECT_EQ(file.pages[0].parts, 6);
            expectFirstTileShowsTheSource(file, c.option == 2, 3.0);
            break;
        }
        case 6: {
            auto* verify = dynamic_cast<vq_verify_output*>(out);
            ASSERT_NE(verify, nullptr);
            EXPECT_EQ(verify->countedTiles(), 6);
            EXPECT_EQ(verify->expectedTiles(), 6);
            EXPECT_FALSE(fs::exists(path));
            break;
        }
        case 7:
            EXPECT_NE(dynamic_cast<vq_kestrixpff_output*>(out), nullptr);
            EXPECT_NE(check(pffCheck, root + "/" + c.written).find("tiles 9 "), std::string::npos);
            break;
        }
    }
    for (const std::string& line : log->lines)
        EXPECT_EQ(line.find("Unable to create output"), std::string::npos) << line;
}

// A source one pixel past a pair of tile rows or columns: the pyramid halves
// its last row or column into a place past the next level's grid, which the
// slide files leave out, and every level is whole. The tiled pages' sizes and
// tile counts are worked from the source size; every tile that lies wholly
// inside the source shows the source's mean over its region.
TEST_F(OutputSwitch, SlideFilesOfASourceOnePixelPastAPairOfTiles)
{
    const std::string svsCheck = VQ_SVS_CHECK;
    struct Level {
        int width, height, tiles;
    };
    const struct {
        int32_t option;
        int width, height;
        const char* name;
        const char* written;
        std::vector<Level> levels;
    } cases[] = {
        {1, 700, 513, "svs_tall", "svs_tall.svs", {{700, 513, 9}, {350, 256, 2}, {175, 128, 1}}},
        {5, 513, 700, "tiff_wide", "tiff_wide.ptif", {{513, 700, 9}, {256, 350, 2}, {128, 175, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ppm = writeSmoothPpm(root, c.width, c.height);
        vq_ptr<vq_kestrifier_base> driver = makeDriver(c.option);
        ASSERT_TRUE(convertPpm(driver.get(), ppm, root + "/" + c.name));
        EXPECT_FALSE(driver->getOutput()->hasFailed()) << driver->getOutput()->getErrors();
        const SlideFile file = readSlide(check(svsCheck, root + "/" + c.written));
        std::vector<SlidePage> tiled;
        int basePage = -1;
        for (size_t i = 0; i < file.pages.size(); ++i)
            if (file.pages[i].tiled != 0) {
                if (basePage < 0)
                    basePage = int(i);
                tiled.push_back(file.pages[i]);
            }
        ASSERT_EQ(tiled.size(), c.levels.size());
        for (size_t i = 0; i < tiled.size(); ++i) {
            EXPECT_EQ(tiled[i].width, c.levels[i].width) << i;
            EXPECT_EQ(tiled[i].height, c.levels[i].height) << i;
            EXPECT_EQ(tiled[i].parts, c.levels[i].tiles) << i;
            EXPECT_EQ(tiled[i].placed, c.levels[i].tiles) << i;
        }
        const int across = (c.width + 255) / 256;
        int whole = 0;
        for (const std::string& part : file.parts) {
            int page = -1, k = -1, w = 0, h = 0, rgb[3] = {};
            ASSERT_EQ(std::sscanf(part.c_str(), "%d %d %dx%d %d %d %d", &page, &k, &w, &h, &rgb[0], &rgb[1], &rgb[2]),
                      7);
            const int x = k % across * 256, y = k / across * 256;
            if (page != basePage || x + 256 > c.width || y + 256 > c.height)
                continue;
            ++whole;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(rgb[ch], smoothMean(x, y, 256, 256, ch), 3.0) << "tile " << k << " channel " << ch;
        }
        EXPECT_EQ(whole, 4);
    }
}

// A quality range spreads over the levels: the base level at the lower end
// and each smaller level one step more, the step being the range divided by
// the base level's number in integers (60 to 90 over levels 2..0 gives 60,
// 75, 90; over levels 4..0 a step of 7 gives 60, 67, 74, 81, 88). Each
// level's JPEGTables must be the tables of its own quality, as named by a
// checker that scales the standard tables as the JPEG library does; the SVS
// thumbnail is always at 75.
TEST_F(OutputSwitch, QualityRangeGivesEachSlideLevelItsOwnQuality)
{
    const std::string qualityCheck = VQ_QUALITY_CHECK;
    const struct {
        int32_t option;
        int32_t tileSize;
        const char* name;
        const char* written;
        const char* pages;
    } cases[] = {
        {1, 256, "svs256", "svs256.svs",
         "page 0 700x500 tiled 1 quality 60\n"
         "page 1 700x500 tiled 0 quality 75\n"
         "page 2 350x250 tiled 1 quality 75\n"
         "page 3 175x125 tiled 1 quality 90\n"},
        {1, 64, "svs64", "svs64.svs",
         "page 0 700x500 tiled 1 quality 60\n"
         "page 1 700x500 tiled 0 quality 75\n"
         "page 2 350x250 tiled 1 quality 67\n"
         "page 3 175x125 tiled 1 quality 74\n"
         "page 4 87x62 tiled 1 quality 81\n"
         "page 5 43x31 tiled 1 quality 88\n"},
        {5, 64, "tiff64", "tiff64.ptif",
         "page 0 700x500 tiled 1 quality 60\n"
         "page 1 350x250 tiled 1 quality 67\n"
         "page 2 175x125 tiled 1 quality 74\n"
         "page 3 87x62 tiled 1 quality 81\n"
         "page 4 43x31 tiled 1 quality 88\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vq_ptr<vq_kestrifier_base> driver = makeDriver(c.option);
        driver->setQuality(60);
        driver->setMaxQuality(90);
        driver->setPreferredTileSize(c.tileSize);
        ASSERT_TRUE(run(driver.get(), root + "/" + c.name));
        EXPECT_EQ(check(qualityCheck, root + "/" + c.written), c.pages);
    }
}

// The JPEG library's quantisation tables at quality q as a baseline
// compressor has them (jpeg_set_quality with baseline limits on a fresh
// compressor): slot 0 luminance, slot 1 chrominance, in natural order.
std::array<std::array<int, 64>, 2> libraryBaselineTables(int q)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, q, TRUE);
    std::array<std::array<int, 64>, 2> tables{};
    for (int slot = 0; slot < 2; ++slot)
        for (int i = 0; i < 64; ++i)
            tables[slot][i] = c.quant_tbl_ptrs[slot]->quantval[i];
    jpeg_destroy_compress(&c);
    return tables;
}

// What a JPEG stream says before its scan: the frame marker (C0 baseline,
// C1 extended sequential, ...) and each quantisation table with its
// precision (0: 8-bit, 1: 16-bit) and values in natural order.
struct StreamHead {
    int frame = -1;
    struct Table {
        int slot, precision;
        std::array<int, 64> values;
    };
    std::vector<Table> tables;
};

StreamHead readStreamHead(const std::string& b)
{
    // Position k of a DQT segment holds the coefficient zigzag[k].
    // The anti-diagonals r + c = d in turn, upwards (r falling) when d is even.
    std::array<int, 64> zigzag{};
    for (int k = 0, d = 0; d < 15; ++d)
        for (int i = 0; i < 8; ++i) {
            const int r = d % 2 == 0 ? 7 - i : i, col = d - r;
            if (col >= 0 && col < 8)
                zigzag[k++] = r * 8 + col;
        }
    StreamHead head;
    size_t at = 2;
    while (at + 4 <= b.size() && uint8_t(b[at]) == 0xFF) {
        const int marker = uint8_t(b[at + 1]);
        const size_t length = size_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        if (marker == 0xDA)
            break;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            head.frame = marker;
        for (size_t k = at + 4; marker == 0xDB && k < at + 2 + length;) {
            StreamHead::Table t{uint8_t(b[k]) & 15, uint8_t(b[k]) >> 4, {}};
            for (int i = 0; i < 64; ++i)
                t.values[zigzag[i]] = t.precision != 0 ? (uint8_t(b[k + 1 + 2 * i]) << 8 | uint8_t(b[k + 2 + 2 * i]))
                                                       : uint8_t(b[k + 1 + i]);
            k += 1 + 64 * (t.precision != 0 ? 2 : 1);
            head.tables.push_back(t);
        }
        at += 2 + length;
    }
    return head;
}

// Every JPEG tile and strip of every output is baseline, whatever the
// quality: a baseline frame (SOF0) and 8-bit quantisation tables equal to
// the JPEG library's baseline tables at the level's quality (below quality
// 24 the plain tables pass 255 and would make 16-bit tables and an
// extended-sequential frame, which baseline-only decoders refuse). A JPEG
// source is read as Y, Cb and Cr planes, so the folder outputs code their
// tiles from planes; the PFF file takes RGB tiles. The SVS thumbnail and
// the SCN file's second image (its first three directories here, the
// source's 700 x 500 halved down to one tile) are always coded at 75.
TEST_F(OutputSwitch, EveryJpegTileIsBaselineAtEveryQuality)
{
    const std::string jpeg = root + "/source.jpg";
    std::string out;
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("cjpeg") + " -quality 95 -outfile '" + jpeg + "' '" + source +
                                     "' 2>&1",
                                 &out),
              0)
        << out;
    const struct {
        int32_t option; // 3: the SCN output handed to the driver
        const char* name;
        const char* written;
        const char* pagesAt75; // directories coded at 75 whatever the quality
    } outputs[] = {{0, "folder", "folder", ""}, {4, "google", "google", ""}, {1, "svs", "svs.svs", "1"},
                   {5, "tiff", "tiff.ptif", ""}, {7, "pff", "pff.pff", ""},  {3, "scn", "scn.scn", "012"}};
    for (const int q : {10, 20, 23, 24, 100}) {
        const auto want = libraryBaselineTables(q);
        const auto thumbnail = libraryBaselineTables(75);
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(o.name) + " at quality " + std::to_string(q));
            vq_ptr<vq_kestrifier_base> driver = makeDriver(o.option);
            if (o.option == 3) {
                // A new output holds no reference yet; the pointer takes one.
                vq_ptr<vq_zoomoutput_base> scn(vq_zoomoutput_leica::create());
                driver->setStrictRawSize(true);
                driver->setOutput(scn.get());
            }
            driver->setQuality(q);
            driver->setMaxQuality(q);
            vq_ptr<vq_stream> stream;
            vq_ptr<vq_loader_base> reader;
            vq_ptr<vq_FileInfo> info;
            vq_ptr<vq_stripLoader_base> strips;
            ASSERT_EQ(openReadStream(jpeg.c_str(), stream.put()), 0);
            ASSERT_TRUE(createJPEGLoader(stream.get(), reader.put()));
            ASSERT_TRUE(reader->getFileInfo(info.put()));
            ASSERT_TRUE(reader->getStripLoader(strips.put()));
            ASSERT_TRUE(strips->supportsYCbCr());
            driver->setFileInfo(info.get());
            const std::string path = root + "/q" + std::to_string(q) + "_" + o.name;
            ASSERT_TRUE(driver->kestrixStrips(strips.get(), path.c_str(), ".jpg"));
            const std::string written = root + "/q" + std::to_string(q) + "_" + o.written;
            const std::string dump = root + "/streams_q" + std::to_string(q) + "_" + o.name;
            fs::remove_all(dump);
            const std::string listed = check(VQ_JPEG_STREAMS, "'" + written + "' '" + dump + "'");
            int streams = 0;
            for (const auto& entry : fs::directory_iterator(dump)) {
                ++streams;
                const std::string name = entry.path().filename().string();
                const StreamHead head = readStreamHead(vqtest::readFile(entry.path().string()));
                EXPECT_EQ(head.frame, 0xC0) << name;
                EXPECT_FALSE(head.tables.empty()) << name;
                const bool at75 = std::string(o.pagesAt75).find(name[0]) != std::string::npos;
                for (const auto& t : head.tables) {
                    EXPECT_EQ(t.precision, 0) << name << " table " << t.slot;
                    ASSERT_LT(t.slot, 2) << name;
                    EXPECT_EQ(t.values, (at75 ? thumbnail : want)[t.slot]) << name << " table " << t.slot;
                }
            }
            EXPECT_EQ("streams " + std::to_string(streams) + "\n", listed);
            EXPECT_GE(streams, 6);
        }
    }
}

TEST_F(OutputSwitch, CallersOutputIsKeptUntilAnotherOptionIsChosen)
{
    vq_zoomoutput_base* made = nullptr;
    ASSERT_TRUE(createPyramidOutput(&made));
    auto caller = vq_ptr<vq_zoomoutput_base>::adopt(made);
    caller->setCompression(7);
    vq_ptr<vq_kestrifier_base> driver = makeDriver(0);
    driver->setOutput(caller.get());
    ASSERT_TRUE(run(driver.get(), root + "/caller"));
    EXPECT_EQ(driver->getOutput(), caller.get());
    EXPECT_TRUE(fs::exists(root + "/caller.ptif"));
    // A caller's output reporting a pyramid TIFF leaves edge tiles uncropped,
    // for later runs too.
    EXPECT_FALSE(driver->getCropEdgeTiles());

    driver->setOutputOption(0);
    ASSERT_TRUE(run(driver.get(), root + "/after"));
    EXPECT_NE(dynamic_cast<vq_kestrix_output*>(driver->getOutput()), nullptr);
    EXPECT_TRUE(fs::exists(root + "/after/ImageProperties.xml"));
}

TEST_F(OutputSwitch, UnknownOptionFailsBeforeReadingTheSource)
{
    for (const int32_t option : {-1, 8, 9}) {
        log->lines.clear();
        vq_ptr<vq_kestrifier_base> driver = makeDriver(option);
        const std::string path = root + "/unknown" + std::to_string(option + 1);
        EXPECT_FALSE(run(driver.get(), path));
        EXPECT_EQ(driver->getOutput(), nullptr);
        EXPECT_EQ(log->lines, std::vector<std::string>{"1:Unsupported output option " + std::to_string(option) + "\n"});
        EXPECT_FALSE(fs::exists(path));
    }
}

} // namespace
