// One job, one picture: a table over the sources (a 4:2:0 JPEG file,
// JPEG-tiled slides of 4:2:0 and of 4:2:2 tiles, a Deflate-tiled TIFF, a PNG
// and a PPM file) x colour space x the subsampling asked for (the source's
// own kept, 4:4:4, 4:2:2, 4:2:0) x the JPEG outputs (tile folder, PFF, SVS,
// SCN). Every job runs with one thread and with several loader and encoder
// threads, and the two outputs must be the same bytes. The one-thread output
// is read back by an independent checker (check_colour.py) that parses every
// tile's frame header for its sampling factors and its quantisation tables
// for their quality, decodes every tile as its TIFF tags or JPEG markers say
// (not by guessing from its component ids) and compares every level's Y and
// Cb with the picture reduced by block means, Cb at the chroma resolution
// the job asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/base/vq_logoutput.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/tilepath/zoomloader.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/output_factories.h"
#include "readers/plain/png_reader.h"
#include "readers/plain/ppm_reader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/app/e2e_slide.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Three levels at 256-pixel tiles: 520 x 300 (3 x 2 tiles), 260 x 150,
// 130 x 75.
constexpr int kW = 520, kH = 300, kTile = 256;
constexpr int kTilesAcross = 3, kTilesDown = 2;
// The job's quality range; the levels step from the first to the last.
constexpr int kQuality = 90, kMaxQuality = 98;
const char* const kLevelQualities = "90,94,98";
// The slides' tiles are coded at quality 80.
constexpr int kSlideQuality = 80;
// PSNR floors of each level's Y and of its Cb at the chroma resolution
// asked for: what every job reaches (the slides' tiles, coded at quality 80,
// hold the fine pattern least), and for the 4:2:0 JPEG file at a finer
// subsampling than its own what only levels coded from full-resolution
// pixels reach (chroma halved with the pyramid and resampled up at the
// encoder falls 2 to 6 dB short).
const char* const kLumaFloors = "--luma=50,45,40";
std::string chromaFloors(const std::string& source, int subsampling)
{
    if (source == "jpeg420" && subsampling == 1)
        return "--chroma=42,39,36";
    if (source == "jpeg420" && subsampling == 2)
        return "--chroma=40,40,50";
    return "--chroma=31,32,32";
}

// The picture in Y, Cb, Cr: smooth luma, and chroma with a fine pattern of
// 8 pixels across and down on a smooth sweep. A 4:2:0 source holds the
// pattern; one level down it repeats every 4 pixels, which a level of
// 4:4:4 (or, down the columns, 4:2:2) chroma holds and chroma halved once
// more does not.
double pictureSample(int x, int y, int c)
{
    const double pattern = std::sin(2 * M_PI * x / 8.0) * std::sin(2 * M_PI * y / 8.0);
    switch (c) {
    case 0:
        return 128 + 45 * std::sin(x / 37.0 + y / 53.0);
    case 1:
        return 128 + 20 * std::sin(x / 29.0 - y / 41.0 + 1.0) + 18 * pattern;
    default:
        return 128 + 20 * std::cos(x / 47.0 + y / 31.0) - 18 * pattern;
    }
}

uint8_t picturePixel(int x, int y, int c)
{
    const double Y = pictureSample(x, y, 0), cb = pictureSample(x, y, 1) - 128, cr = pictureSample(x, y, 2) - 128;
    const double v = c == 0 ? Y + 1.402 * cr : c == 1 ? Y - 0.344136 * cb - 0.714136 * cr : Y + 1.772 * cb;
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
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
    // What keeping the source's subsampling gives, as docs/inputs.md states it:
    // a JPEG file's or JPEG-tiled slide's own, 4:4:4 for a source without
    // subsampling.
    int kept;
};
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

// A job's colour space (3 YCbCr, 4 RGB) and the subsampling asked for (1
// 4:4:4, 2 4:2:2, 4 4:2:0; 0 the source's own kept, which an RGB job always
// keeps).
struct Row {
    int colourSpace, subsampling;
};
const Row kRows[] = {{3, 0}, {3, 1}, {3, 2}, {3, 4}, {4, 0}};
void PrintTo(const Row& r, std::ostream* os) { *os << r.colourSpace << ":" << r.subsampling; }

// Everything a folder or file output holds, by its path inside the output.
std::vector<std::pair<std::string, std::string>> outputBytes(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> files;
    if (fs::is_directory(path)) {
        for (const auto& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file())
                files.emplace_back(fs::relative(e.path(), path).string(), vqtest::readFile(e.path().string()));
    } else {
        files.emplace_back(std::string(), vqtest::readFile(path));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class OutputColour : public testing::TestWithParam<std::tuple<Source, Row>> {
protected:
    const Source& job() const { return std::get<0>(GetParam()); }

    void SetUp() override
    {
        getGlobal(global.put());
        saved = {global->getLoaderThreadCount(), global->getEncoderThreadCount(), global->isMultiThreaded()};
        const Row& row = std::get<1>(GetParam());
        root = vqtest::scratchDir(std::string("output_colour_") + job().name + "_" +
                                  std::to_string(row.colourSpace) + "_" + std::to_string(row.subsampling));
        picture = root + "/picture.ppm";
        ASSERT_TRUE(vqtest::writeFile(picture, picturePpm()));
        source = root + "/" + job().file;
        reference = picture;
        const std::string name = job().name;
        if (name == "jpeg420") {
            ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("cjpeg") + " -quality 95 -sample 2x2 -outfile '" +
                                         source + "' '" + picture + "'"),
                      0);
            // The JPEG file is the source: its pixels as djpeg decodes them.
            reference = root + "/reference.ppm";
            ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("djpeg") + " -ppm -outfile '" + reference + "' '" +
                                         source + "'"),
                      0);
        } else if (name == "slide420" || name == "slide422") {
            slide = e2e::writeSlide(source, kW, kH, true, picturePixel, 2, name == "slide420" ? 2 : 1);
        } else if (name == "deflate" || name == "png") {
            // tifffile writes the TIFF (tiles of 256, Deflate, RGB), Python's
            // zlib the PNG.
            const std::string script =
                "import struct, zlib\n"
                "import numpy as np\n"
                "import tifffile\n"
                "data = open('" + picture + "', 'rb').read()\n"
                "pixels = np.frombuffer(data[len(data) - " + std::to_string(kW * kH * 3) + ":], np.uint8)"
                ".reshape(" + std::to_string(kH) + ", " + std::to_string(kW) + ", 3)\n"
                "if '" + name + "' == 'deflate':\n"
                "    tifffile.imwrite('" + source + "', pixels, photometric='rgb', tile=(256, 256),"
                " compression='zlib', metadata=None)\n"
                "else:\n"
                "    def chunk(kind, body):\n"
                "        return struct.pack('>I', len(body)) + kind + body + "
                "struct.pack('>I', zlib.crc32(kind + body))\n"
                "    rows = b''.join(b'\\0' + row.tobytes() for row in pixels)\n"
                "    header = struct.pack('>IIBBBBB', pixels.shape[1], pixels.shape[0], 8, 2, 0, 0, 0)\n"
                "    open('" + source + "', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +"
                " chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n";
            ASSERT_TRUE(vqtest::writeFile(root + "/make_source.py", script));
            ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" + root + "/make_source.py'"), 0);
        }
    }
    void TearDown() override
    {
        global->setLoaderThreadCount(saved.loaders);
        global->setEncoderThreadCount(saved.encoders);
        global->setMultiThreaded(saved.multi);
    }

    // The source opened as the window opens it for an output of the kind: a
    // slide as tiles, a TIFF through its file info as tiles, a JPEG, PNG or
    // PPM file as strips; a PFF file is built from strips.
    struct Opened {
        vq_ptr<vq_FileInfo> info;
        vq_ptr<vq_tileloader_base> tiles;
        vq_ptr<vq_stripLoader_base> strips;
    };
    Opened open(Kind kind)
    {
        Opened o;
        vq_ptr<vq_stream> stream;
        EXPECT_EQ(openReadStream(source.c_str(), stream.put()), 0);
        const std::string name = job().name;
        vq_ptr<vq_loader_base> reader;
        if (name == "slide420" || name == "slide422") {
            EXPECT_TRUE(createSVSRawTileLoader(stream.get(), o.tiles.put()));
        } else {
            EXPECT_TRUE(name == "ppm"       ? createPPMLoader(stream.get(), reader.put())
                        : name == "png"     ? createPNGLoader(stream.get(), reader.put())
                        : name == "deflate" ? createTIFFLoader(stream.get(), reader.put())
                                            : createJPEGLoader(stream.get(), reader.put()));
            EXPECT_TRUE(reader != nullptr && reader->getFileInfo(o.info.put()));
            if (reader != nullptr && o.info != nullptr && o.info->isTiled())
                reader->getTileLoader(o.tiles.put());
            if (reader != nullptr && o.tiles == nullptr)
                reader->getStripLoader(o.strips.put());
        }
        if (kind == Kind::pff && o.strips == nullptr) {
            if (reader != nullptr)
                reader->getStripLoader(o.strips.put());
            if (o.strips == nullptr && o.tiles != nullptr)
                createZoomLoader(o.tiles.get(), o.strips.put());
        }
        if (o.strips != nullptr && kind == Kind::pff)
            o.tiles.reset();
        return o;
    }

    // Converts the source into an output of the kind as the window's job
    // would, with the row's colour space and subsampling (the kept one
    // resolved as the window resolves it); the output's path.
    std::string convert(Kind kind, const Row& row, bool threaded, RunLog& log)
    {
        global->setMultiThreaded(threaded);
        global->setLoaderThreadCount(threaded ? 3 : 0);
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
        Opened o = open(kind);
        int subsampling = row.subsampling;
        if (subsampling == 0) {
            // The window's fallback, its default 4:2:2, when the source cannot
            // tell.
            subsampling = keptSourceSubsampling(o.info.get(), o.tiles.get(), 0, o.strips.get());
            if (subsampling == 5)
                subsampling = 2;
        }
        if (kind == Kind::svs || kind == Kind::scn)
            output->setCompression(7);
        output->setSubsampling(subsampling);
        output->setColourSpace(row.colourSpace);

        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setQuality(kQuality);
        driver->setMaxQuality(kMaxQuality);
        driver->setPreferredTileSize(kTile);
        driver->setTilePixelFormat(row.colourSpace);
        driver->setStrictRawSize(kind == Kind::svs || kind == Kind::scn);
        driver->setFileInfo(o.info.get());
        driver->setLogOutput(&log);
        driver->setOutput(output.get());

        const std::string base = root + "/" + kindName(kind) + "_" + std::to_string(row.colourSpace) + "_" +
                                 std::to_string(row.subsampling) + (threaded ? "_threads" : "");
        bool ok = false;
        if (o.strips != nullptr)
            ok = driver->kestrixStrips(o.strips.get(), base.c_str(), ".jpg");
        else if (o.tiles != nullptr)
            ok = driver->kestrixTiles(o.tiles.get(), 0, 0, base.c_str(), ".jpg");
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

// The outputs that take a source's tiles still compressed: a JPEG-tiled
// slide's, in a YCbCr job at the tiles' own subsampling, into a tile folder,
// SVS or SCN file.
bool copiesTiles(const std::string& source, Kind kind, const Row& row, int subsampling)
{
    return source.rfind("slide", 0) == 0 && kind != Kind::pff && row.colourSpace == 3 &&
           subsampling == (source == "slide420" ? 4 : 2);
}

TEST_P(OutputColour, WritesOnePictureAtEveryThreadCount)
{
    vqtest::requireTool("djpeg");
    const std::string name = job().name;
    const Row row = std::get<1>(GetParam());
    const int subsampling = row.subsampling != 0 ? row.subsampling : job().kept;
    // The outputs checked at the job's qualities, those that copy the
    // slide's tiles into their full-resolution level, and the slide files
    // of one thread and of several, which must be the same bytes.
    std::string outputs, sameFiles;
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        std::string paths[2];
        const bool copies = copiesTiles(name, kind, row, subsampling);
        for (const bool threaded : {false, true}) {
            // Reference-counted: the driver holds it too.
            auto log = vq_ptr<RunLog>::adopt(new RunLog);
            log->addRef();
            paths[threaded] = convert(kind, row, threaded, *log);
            // The log says how many source tiles went into the output as
            // they are, exactly when some did: a folder cuts its last
            // column and row to the picture.
            const int copied =
                kind == Kind::folder ? (kTilesAcross - 1) * (kTilesDown - 1) : kTilesAcross * kTilesDown;
            const std::string said = "Using raw JPEG tiles for base layer: " + std::to_string(copied) + " tiles copied\n";
            EXPECT_EQ(log->lines.find(copies ? said : "raw JPEG tiles") != std::string::npos, copies)
                << (threaded ? "threaded\n" : "one thread\n") << log->lines;
        }
        if (paths[0].empty() || paths[1].empty())
            continue;
        if (kind == Kind::svs || kind == Kind::scn) {
            sameFiles += " same '" + paths[0] + "' '" + paths[1] + "'";
        } else {
            // One thread and several write the same bytes.
            const auto one = outputBytes(paths[0]), several = outputBytes(paths[1]);
            ASSERT_EQ(one.size(), several.size());
            for (size_t i = 0; i < one.size(); ++i) {
                EXPECT_EQ(one[i].first, several[i].first);
                EXPECT_TRUE(one[i].second == several[i].second)
                    << one[i].first << " differs between one thread and several";
            }
        }
        outputs += std::string(" ") + kindName(kind) + (copies ? "+copied" : "") + " '" + paths[0] + "' " +
                   std::to_string(kTile);
        // The inner tiles of a copying folder's full-resolution level are
        // the slide's own streams, byte for byte (edge tiles are cut to the
        // picture in the compressed domain).
        if (copies && kind == Kind::folder)
            for (int x = 0; x + 1 < kTilesAcross; ++x) {
                const e2e::Bytes spliced = slide.spliced(x, 0);
                EXPECT_TRUE(vqtest::readFile(paths[0] + "/TileGroup0/2-" + std::to_string(x) + "-0.jpg") ==
                            std::string(spliced.begin(), spliced.end()))
                    << "tile " << x << ",0 is not the slide's";
            }
    }
    // The slide files of one thread and of several are the same bytes (but
    // for an SCN description's identifiers and time). Every level at the
    // job's quality, but for the full-resolution tiles copied from a slide,
    // which keep the slide's; Y at every level, and Cb
    // at the resolution asked for, close to the picture (a 4:4:4 level
    // whose chroma was halved once too often falls below the chroma floors).
    const std::string sampling = subsampling == 1 ? "1x1" : subsampling == 2 ? "2x1" : "2x2";
    const std::string colour = row.colourSpace == 4 ? " rgb " : " ycbcr ";
    std::string report;
    const int status =
        vqtest::runCommand("/usr/bin/python3 '" VQ_COLOUR_CHECK "' --qualities=" + std::string(kLevelQualities) +
                               " --copied=" + std::to_string(kSlideQuality) + " " + kLumaFloors + " " +
                               chromaFloors(name, row.colourSpace == 4 ? 1 : subsampling) + " '" + reference +
                               "' 0 0" + colour + sampling + outputs + sameFiles + " 2>&1",
                           &report);
    EXPECT_EQ(status, 0) << report;
}

const Source kSources[] = {{"jpeg420", "source.jpg", 4}, {"slide420", "source.svs", 4}, {"slide422", "source.svs", 2},
                           {"deflate", "source.tif", 1}, {"png", "source.png", 1},        {"ppm", "picture.ppm", 1}};

INSTANTIATE_TEST_SUITE_P(Jobs, OutputColour, testing::Combine(testing::ValuesIn(kSources), testing::ValuesIn(kRows)),
                         [](const testing::TestParamInfo<std::tuple<Source, Row>>& info) {
                             const Row& row = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (row.colourSpace == 4 ? "_rgb" : "_ycbcr") +
                                    (row.subsampling == 0 ? "_kept" : "_" + std::to_string(row.subsampling));
                         });

} // namespace
