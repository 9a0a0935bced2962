// Sources for whole conversions over every road a source can take through
// the driver: a baseline JPEG read in strips, a tiled JPEG TIFF whose tiles
// pass through raw, a tiled LZW TIFF decoded tile by tile, an SVS slide whose
// 2 x 2 groups of tiles are merged by quad loaders, and a tile folder read
// back as a source. Each test process writes them into its scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/base/stream.h"
#include "engine/base/vq_logoutput.h"
#include "engine/pyramid/halving_pool.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/pyramid/output_factory.h"
#include "engine/base/vq_global.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/output_factories.h"
#include "readers/folders/kestrix_folder_reader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/test_env.h"

namespace roadtest {

using tilepathtest::encodeJpeg;

// A smooth picture with some detail, the same for every source.
inline uint8_t sample(int x, int y, int c)
{
    return static_cast<uint8_t>((x * (2 + c) + y * (3 - c) + ((x ^ y) & 15) * 5) & 0xFF);
}

// A picture: the sample of channel c (R, G, B) at (x, y).
using PictureFn = uint8_t (*)(int x, int y, int c);

// What a slide's edge tiles hold beyond its picture: the picture going on,
// black or white as scanners pad them, or the picture's last column and row
// repeated; or nothing (Cut): the JPEG frames of the last column and row
// hold the picture's part of the tile alone (86 x 128, 128 x 86, ...); or
// both (Mixed): the last column's and row's tiles alternate such frames
// (the first, every other one and the corner) and whole tiles padded white.
enum class Padding { Picture, Black, White, Edge, Cut, Mixed };

// The w x h pixels from (x0, y0); beyond `bounds` (the picture's size) they
// are the padding.
inline std::vector<uint8_t> region(int x0, int y0, int w, int h, PictureFn picture = sample,
                                   IntPair bounds = IntPair(INT32_MAX, INT32_MAX), Padding padding = Padding::Picture)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int px = x0 + x, py = y0 + y;
                const bool beyond = px >= bounds.first || py >= bounds.second;
                uint8_t& v = rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
                if (!beyond || padding == Padding::Picture)
                    v = picture(px, py, c);
                else if (padding == Padding::Edge)
                    v = picture(std::min(px, bounds.first - 1), std::min(py, bounds.second - 1), c);
                else
                    v = padding == Padding::White ? 255 : 0;
            }
    return rgb;
}

// Packed RGB coded by libjpeg as RGB (no colour transform, every component
// sampled 1 x 1, an Adobe marker saying so).
inline std::vector<uint8_t> encodeRgbCodedJpeg(const std::vector<uint8_t>& rgb, IntPair size, int quality)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(size.first);
    c.image_height = static_cast<JDIMENSION>(size.second);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<size_t>(c.next_scanline) * size.first * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

// How a slide's JPEG tiles are coded: YCbCr with the chroma sampling (a
// TJSAMP_* value), or RGB; and what its edge tiles hold beyond the picture.
struct SlideTiles {
    int samp = TJSAMP_420;
    bool rgb = false;
    Padding padding = Padding::Picture;
};

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return vqtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A tiled TIFF of the picture: JPEG tiles (shared tables, abbreviated tile
// streams, chroma sampled as `samp` says) or LZW tiles; `description` makes
// it an Aperio slide.
inline std::vector<uint8_t> tiledTiff(IntPair size, int tile, bool jpeg, const std::string& description = {},
                                      int samp = TJSAMP_420, PictureFn picture = sample,
                                      const SlideTiles& tiles = SlideTiles())
{
    slidetest::DirSpec d;
    if (jpeg) {
        d.compression = 7;
        d.photometric = description.empty() && !tiles.rgb ? 6 : 2;
        for (int ty = 0; ty < (size.second + tile - 1) / tile; ++ty)
            for (int tx = 0; tx < (size.first + tile - 1) / tile; ++tx) {
                const bool lastColumn = (tx + 1) * tile > size.first, lastRow = (ty + 1) * tile > size.second;
                const bool cut = tiles.padding == Padding::Cut ||
                                 (tiles.padding == Padding::Mixed && ((lastColumn && lastRow) ||
                                                                      (lastColumn && ty % 2 == 0) ||
                                                                      (lastRow && tx % 2 == 0)));
                const IntPair frame = cut ? IntPair(std::min(tile, size.first - tx * tile),
                                                    std::min(tile, size.second - ty * tile))
                                          : IntPair(tile, tile);
                const Padding padding = tiles.padding == Padding::Mixed ? Padding::White : tiles.padding;
                const std::vector<uint8_t> pixels =
                    region(tx * tile, ty * tile, frame.first, frame.second, picture, size, padding);
                const std::vector<uint8_t> coded = tiles.rgb ? encodeRgbCodedJpeg(pixels, frame, 85)
                                                             : encodeJpeg(pixels, frame, samp, 85);
                const slidetest::SplitJpeg split = slidetest::splitJpeg(std::string(coded.begin(), coded.end()));
                d.pieces.push_back(split.abbreviated);
                if (d.tables.empty())
                    d.tables = split.tables;
            }
        if (description.empty() && !tiles.rgb)
            d.extra = {tifftest::shorts(530, {2, static_cast<uint16_t>(samp == TJSAMP_422 ? 1 : 2)})};
        else
            d.extra = {tifftest::ascii(270, description)};
    } else {
        d = slidetest::rawLevel(size.first, size.second, tile, 5, 7);
    }
    d.width = size.first;
    d.height = size.second;
    d.tileWidth = d.tileHeight = tile;
    tifftest::TiffBuilder b;
    slidetest::addDir(b, d);
    return b.bytes();
}

// An Aperio slide of the picture in JPEG tiles of `tile` pixels (4:2:0 unless
// `samp` says otherwise, shared tables); `tiles` may code them as RGB and
// pad its edge tiles otherwise than with the picture (samp is then theirs).
inline std::vector<uint8_t> slideSvs(IntPair size, int tile, int samp = TJSAMP_420, PictureFn picture = sample,
                                     const SlideTiles& tiles = SlideTiles())
{
    const std::string t = std::to_string(tile);
    return tiledTiff(size, tile, true,
                     "Aperio Image Library v10.0\r\n" + std::to_string(size.first) + "x" + std::to_string(size.second) +
                         " (" + t + "x" + t + ") JPEG/RGB Q=85",
                     samp, picture, tiles);
}

// The files of a folder, by path below it.
inline std::map<std::string, std::string> folderFiles(const std::string& root)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::is_directory(root))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = vqtest::readFile(entry.path().string());
    return files;
}

enum class Road { JpegStrips, TiffRawTiles, TiffDecodedTiles, SlideQuads, TileFolder };

inline const char* roadName(Road road)
{
    switch (road) {
    case Road::JpegStrips: return "JPEG strips";
    case Road::TiffRawTiles: return "tiled TIFF, raw tiles";
    case Road::TiffDecodedTiles: return "tiled TIFF, decoded tiles";
    case Road::SlideQuads: return "SVS slide, merged 2 x 2 groups";
    case Road::TileFolder: return "tile folder";
    }
    return "";
}

struct RoadSource {
    std::string path;
    IntPair size;
    // Tile size of the pyramid: the preferred size handed to the driver,
    // and the size the output's tiles come in.
    int32_t preferred = 0, tile = 0;
    bool raw = false; // the output takes raw tiles
    // Log lines (their beginnings) that show the run took this road.
    std::vector<std::string> lines;
};

// The thread counts of the engine settings, restored afterwards.
class SettingsKept {
public:
    SettingsKept()
    {
        getGlobal(global.put());
        loaders = global->getLoaderThreadCount();
        encoders = global->getEncoderThreadCount();
        multi = global->isMultiThreaded();
    }
    ~SettingsKept()
    {
        global->setLoaderThreadCount(loaders);
        global->setEncoderThreadCount(encoders);
        global->setMultiThreaded(multi);
    }
    vq_ptr<vq_global_base> global;

private:
    int32_t loaders = 0, encoders = 0;
    bool multi = false;
};

// The threads of a run.
struct Threads {
    bool multi;
    int32_t loaders, encoders;
    // Halving threads: -1 as many as the encoders, 0 none, n > 0 exactly n.
    int32_t halving;
};

inline std::string describe(const Threads& t)
{
    if (!t.multi)
        return "one thread";
    return std::to_string(t.loaders) + " loader, " + std::to_string(t.encoders) + " encoder and " +
           (t.halving < 0 ? std::string("as many") : std::to_string(t.halving)) + " halving threads";
}

// Sets the engine's threads for a run (the settings are restored when
// `kept` goes).
inline void applyThreads(SettingsKept& kept, const Threads& threads)
{
    kept.global->setMultiThreaded(threads.multi);
    kept.global->setLoaderThreadCount(threads.loaders);
    kept.global->setEncoderThreadCount(threads.encoders);
    setHalvingThreadOverride(threads.halving);
}

// A job as the window runs it on a JPEG-tiled slide: quality 80, cubic
// halving, the tile size asked for. The default job keeps the slide's
// subsampling in YCbCr tiles; the engine's tiles may be RGB instead.
struct SlideJob {
    int32_t subsampling;     // the job's chroma subsampling: 4 (4:2:0), 2 (4:2:2)
    int32_t pixelFormat = 3; // the engine's tile pixel format: 3 YCbCr, 4 RGB
};

// The window's output types, and the file each writes at a path (the tile
// folder is the path itself).
enum OutputType {
    kFolderOutput = 0,
    kSvsJpegOutput = 1,
    kSvsJ2kOutput = 2,
    kGoogleOutput = 4,
    kPyramidTiffOutput = 5,
    kPffOutput = 7
};

inline std::string writtenPath(int32_t outputType, const std::string& path)
{
    switch (outputType) {
    case kSvsJpegOutput:
    case kSvsJ2kOutput: return path + ".svs";
    case kPyramidTiffOutput: return path + ".ptif";
    case kPffOutput: return path + ".pff";
    default: return path;
    }
}

// What an output of the type wrote at `written` (its writtenPath): a tile
// folder's (or Google Earth tiles') files by path below it, else the file's
// bytes under "".
inline std::map<std::string, std::string> writtenFiles(int32_t outputType, const std::string& written)
{
    if (outputType == kFolderOutput || outputType == kGoogleOutput)
        return folderFiles(written);
    return {{"", vqtest::readFile(written)}};
}

// Converts the slide's tiles with the job into `out`, an output of the
// window's type (`outputType`), at `path`, set up as the window's dispatcher
// sets it: the slide outputs and Google Earth tiles take slide tiles only of
// their own tile size (and so write their edge tiles whole), and the JPEG
// 2000 one codes its chroma 4:2:2 whatever the job keeps. The run's result.
inline bool convertSlideInto(vq_tileloader_base* tiles, vq_zoomoutput_base* out, int32_t outputType,
                             const SlideJob& job, int32_t tileSize, const std::string& path,
                             vq_logoutput_base* log = nullptr)
{
    if (outputType == kSvsJpegOutput || outputType == kPyramidTiffOutput)
        out->setCompression(7);
    else if (outputType == kSvsJ2kOutput)
        out->setCompression(33003);
    out->setSubsampling(outputType == kSvsJ2kOutput ? 2 : job.subsampling);
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(3);
    driver->setOutput(out);
    driver->setQuality(80);
    driver->setMaxQuality(80);
    driver->setResampling(2);
    driver->setStrictRawSize(outputType == kSvsJpegOutput || outputType == kSvsJ2kOutput ||
                             outputType == kGoogleOutput || outputType == kPyramidTiffOutput);
    driver->setTilePixelFormat(job.pixelFormat);
    driver->setPreferredTileSize(tileSize);
    if (log != nullptr)
        driver->setLogOutput(log);
    return driver->kestrixTiles(tiles, 0, 0, path.c_str(), ".svs");
}

// The same into a new output of the type, made by its factory.
inline bool convertSlide(vq_tileloader_base* tiles, int32_t outputType, const SlideJob& job, int32_t tileSize,
                         const std::string& path, vq_logoutput_base* log = nullptr)
{
    vq_outputFactory factory = getOutputFactory(outputType);
    vq_ptr<vq_zoomoutput_base> out;
    if (factory == nullptr || factory(out.put()) == nullptr)
        return false;
    return convertSlideInto(tiles, out.get(), outputType, job, tileSize, path, log);
}

// The log's count of slide tiles the run wrote as the slide stores them (0:
// no such line).
inline int32_t tilesCopied(tilepathtest::RecordingLog& log)
{
    std::lock_guard<std::mutex> lock(log.mutex);
    int32_t copied = 0;
    for (const auto& line : log.lines)
        std::sscanf(line.second.c_str(), "Using raw JPEG tiles for base layer: %d", &copied);
    return copied;
}

// Opens the slide file as the window does and converts it as convertSlide
// does on the threads given (the engine's settings come back afterwards).
inline bool convertSlideFile(const std::string& slide, int32_t outputType, const SlideJob& job, int32_t tileSize,
                             const Threads& threads, const std::string& path, vq_logoutput_base* log = nullptr)
{
    SettingsKept kept;
    applyThreads(kept, threads);
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_tileloader_base> tiles;
    const bool converted = openReadStream(slide.c_str(), stream.put()) == 0 &&
                           createSVSRawTileLoader(stream.get(), tiles.put()) &&
                           convertSlide(tiles.get(), outputType, job, tileSize, path, log);
    setHalvingThreadOverride(-1);
    return converted;
}

// Image sizes of the sources: the tiled TIFFs, the JPEG (and the tile
// folder made of it), the slide of 128-pixel tiles.
struct RoadSizes {
    IntPair size, wide, slide;
};

inline int32_t tilesOf(IntPair size, int32_t tile)
{
    return ((size.first + tile - 1) / tile) * ((size.second + tile - 1) / tile);
}

// Writes every source once per process into `folder`.
inline std::map<Road, RoadSource> makeRoadSources(const std::string& folder, const RoadSizes& sizes)
{
    std::map<Road, RoadSource> s;
    const IntPair size = sizes.size, wide = sizes.wide;
    s[Road::JpegStrips] = {folder + "/picture.jpg", wide, 32, 32, false, {"File processed in"}};
    writeBytes(s[Road::JpegStrips].path, encodeJpeg(region(0, 0, wide.first, wide.second), wide, TJSAMP_420, 85));
    const std::vector<std::string> rawLines = {"Using raw JPEG tiles for base layer: ", "Using "};
    s[Road::TiffRawTiles] = {folder + "/tiles.tif", size, 32, 32, true, rawLines};
    writeBytes(s[Road::TiffRawTiles].path, tiledTiff(size, 32, true));
    s[Road::TiffDecodedTiles] = {folder + "/lzw.tif", size, 32, 32, false,
                                 {std::to_string(tilesOf(size, 32)) + " tiles processed in"}};
    writeBytes(s[Road::TiffDecodedTiles].path, tiledTiff(size, 32, false));
    // 128-pixel tiles below the smallest base tile: loader threads merge
    // them in groups of four into the 256-pixel tiles of the pyramid.
    const IntPair slideSize = sizes.slide;
    s[Road::SlideQuads] = {folder + "/slide.svs", slideSize, 0, 256, true,
                           {"Using ", std::to_string(tilesOf(slideSize, 256)) + " tiles processed in"}};
    writeBytes(s[Road::SlideQuads].path, slideSvs(slideSize, 128));

    // The tile folder is this process's own conversion of the JPEG.
    s[Road::TileFolder] = {folder + "/folder", wide, 32, 32, true, rawLines};
    SettingsKept kept;
    kept.global->setMultiThreaded(true);
    kept.global->setLoaderThreadCount(2);
    kept.global->setEncoderThreadCount(2);
    registerOutputFactories();
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> reader;
    vq_ptr<vq_stripLoader_base> strips;
    if (openReadStream(s[Road::JpegStrips].path.c_str(), stream.put()) == 0 &&
        createJPEGLoader(stream.get(), reader.put()) && reader->getStripLoader(strips.put())) {
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setOutputOption(0);
        driver->setPreferredTileSize(32);
        if (!driver->kestrixStrips(strips.get(), s[Road::TileFolder].path.c_str(), ".jpg"))
            ADD_FAILURE() << "the tile folder source could not be made";
    }
    return s;
}

// Opens the source as the window does.
inline bool openRoadReader(Road road, const RoadSource& source, vq_ptr<vq_tileloader_base>& t,
                           vq_ptr<vq_stripLoader_base>& s)
{
    vq_ptr<vq_loader_base> reader;
    if (road == Road::TileFolder) {
        if (!createKestrixLoader(source.path.c_str(), reader.put()) || !reader->getTileLoader(t.put()))
            return false;
    } else {
        vq_ptr<vq_stream> stream;
        if (openReadStream(source.path.c_str(), stream.put()) != 0 || stream == nullptr)
            return false;
        if (road == Road::SlideQuads) {
            if (!createSVSRawTileLoader(stream.get(), t.put()))
                return false;
        } else if (road == Road::JpegStrips) {
            if (!createJPEGLoader(stream.get(), reader.put()) || !reader->getStripLoader(s.put()))
                return false;
        } else if (!createTIFFLoader(stream.get(), reader.put()) || !reader->getTileLoader(t.put())) {
            return false;
        }
    }
    return t != nullptr || s != nullptr;
}

// One line of edge_chroma.py: how much of the picture's Cb and Cr (per cent)
// a pixel column or row of a level keeps, and how far its luma lies off.
struct EdgeLine {
    int level = 0, width = 0, height = 0, back = 0;
    std::string kind;
    double kept[2] = {0, 0};
    int error[2] = {0, 0};
    double luma = 0;
};

// The lines of edge_chroma.py's report, output by output.
inline std::vector<std::vector<EdgeLine>> readEdgeLines(const std::string& said)
{
    std::vector<std::vector<EdgeLine>> outputs;
    std::istringstream in(said);
    std::string word;
    while (in >> word) {
        if (word == "output")
            outputs.emplace_back();
        if (word != "line" || outputs.empty())
            continue;
        EdgeLine l;
        in >> l.level >> l.width >> l.height >> l.kind >> l.back >> l.kept[0] >> l.kept[1] >> l.error[0] >>
            l.error[1] >> l.luma;
        outputs.back().push_back(l);
    }
    return outputs;
}

} // namespace roadtest
