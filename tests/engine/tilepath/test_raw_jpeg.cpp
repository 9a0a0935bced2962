// Raw pass-through with the JPEG tile decoder over JPEG tiles made with
// libjpeg-turbo: copied tiles keep their bytes, reshaped and merged tiles
// decode to exactly the pixels of the source tiles they came from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "outputs/output_factories.h"
#include "outputs/slide/svs_saver.h"
#include "outputs/svs_output.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/engine/tilepath/road_sources.h"
#include "tests/engine/tilepath/tilepath_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/reader_lines.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/test_env.h"

namespace {

using namespace tilepathtest;

// The decoded source tiles laid side by side.
struct Canvas {
    IntPair size;
    std::vector<uint8_t> rgb;

    explicit Canvas(MemoryTileLoader& source)
    {
        const IntPair g = source.grid(), t = source.tileSize;
        size = IntPair(g.first * t.first, g.second * t.second);
        rgb.resize(static_cast<size_t>(size.first * size.second * 3));
        for (int y = 0; y < g.second; ++y)
            for (int x = 0; x < g.first; ++x) {
                IntPair s;
                const std::vector<uint8_t> tile = decodeJpeg(source.sourceTile(x, y), &s);
                for (int r = 0; r < t.second; ++r)
                    std::copy_n(&tile[static_cast<size_t>(r * t.first * 3)], t.first * 3,
                                &rgb[static_cast<size_t>(((y * t.second + r) * size.first + x * t.first) * 3)]);
            }
    }

    // The decoded tile must equal the canvas from (x0, y0) on.
    void expectRegion(const std::vector<uint8_t>& jpeg, int x0, int y0, IntPair expectedSize) const
    {
        IntPair s;
        const std::vector<uint8_t> tile = decodeJpeg(jpeg, &s);
        ASSERT_EQ(s, expectedSize) << "tile at " << x0 << "," << y0;
        for (int r = 0; r < s.second; ++r)
            ASSERT_TRUE(std::equal(&tile[static_cast<size_t>(r * s.first * 3)],
                                   &tile[static_cast<size_t>((r + 1) * s.first * 3)],
                                   &rgb[static_cast<size_t>(((y0 + r) * size.first + x0) * 3)]))
                << "tile at " << x0 << "," << y0 << " row " << r;
    }
};

// Raw tiles the output received on the largest level it received any.
std::map<vq_tileKey, std::vector<uint8_t>> baseRawTiles(RecordingOutput& out)
{
    int32_t base = -1;
    for (const auto& [key, bytes] : out.rawTileBytes)
        base = std::max(base, key.level);
    std::map<vq_tileKey, std::vector<uint8_t>> tiles;
    for (const auto& [key, bytes] : out.rawTileBytes)
        if (key.level == base)
            tiles[key] = bytes;
    return tiles;
}

vq_ptr<RecordingOutput> runRaw(MemoryTileLoader* source, int32_t loaders, RecordingLog* log)
{
    setThreads(loaders, loaders != 0);
    vq_ptr<RecordingOutput> out = RecordingOutput::make();
    out->acceptRaw = true;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log);
    EXPECT_TRUE(driver->kestrixTiles(source, 0, 0, "out", ".jpg"));
    return out;
}

// Every base tile of a 600 x 400 image in tiles of 256 matches the canvas.
void expectBaseTilesFromCanvas(RecordingOutput& out, const Canvas& canvas)
{
    const auto tiles = baseRawTiles(out);
    ASSERT_EQ(tiles.size(), 6u);
    for (const auto& [key, bytes] : tiles) {
        const IntPair size(std::min(256, 600 - key.x * 256), std::min(256, 400 - key.y * 256));
        canvas.expectRegion(bytes, key.x * 256, key.y * 256, size);
    }
}

// Source tiles stored without their end marker (every block there) are
// whole: they pass too, each copied with its end marker.
TEST(RawJpeg, PassedTilesAreTheSourceTiles)
{
    // Full chroma, so that cut edge tiles decode exactly like the source.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1100, 700), IntPair(256, 256), TJSAMP_444);
    const Canvas canvas(*source);
    for (int32_t loaders : {0, 2})
        for (bool unended : {false, true}) {
            SCOPED_TRACE(testing::Message() << loaders << (unended ? " loaders, without end markers" : " loaders"));
            source->unendedTiles.clear();
            for (int32_t x = 0; unended && x < 5; ++x)
                for (int32_t y = 0; y < 3; ++y)
                    source->unendedTiles.insert({x, y});
            vq_ptr<RecordingLog> log = RecordingLog::make();
            vq_ptr<RecordingOutput> out = runRaw(source.get(), loaders, log.get());
            // The 4 x 2 tiles inside the picture are copied; the cut ones are
            // coded again.
            EXPECT_TRUE(log->has(1, "Using raw JPEG tiles for base layer: 8 tiles copied\n"));
            const auto tiles = baseRawTiles(*out);
            ASSERT_EQ(tiles.size(), 15u);
            for (const auto& [key, bytes] : tiles) {
                if (key.x < 4 && key.y < 2)
                    EXPECT_TRUE(bytes == source->sourceTile(key.x, key.y)) << key.x << "," << key.y;
                else // edge tiles are cut to the image in the compressed domain
                    canvas.expectRegion(bytes, key.x * 256, key.y * 256,
                                        IntPair(key.x < 4 ? 256 : 76, key.y < 2 ? 256 : 188));
            }
        }
}

// One job, one pyramid: a YCbCr job keeping a 4:2:0 source's subsampling
// reads the tiles' Y, Cb and Cr planes with the calling thread alone as with
// loader threads, whether the output copies the source tiles or not, and
// with tiles of 128 that loader threads merge in groups of four before they
// decode them. Every tile of the pyramid, and every tile copied, is the same.
TEST(RawJpeg, EveryLoaderCountReadsTheSamePlanes)
{
    for (const int32_t side : {256, 128})
        for (const bool acceptRaw : {true, false}) {
            SCOPED_TRACE(testing::Message() << "tiles of " << side << ", raw tiles taken " << acceptRaw);
            vq_ptr<MemoryTileLoader> source =
                MemoryTileLoader::make(IntPair(600, 400), IntPair(side, side), TJSAMP_420);
            const auto run = [&](int32_t loaders) {
                setThreads(loaders, loaders != 0);
                vq_ptr<RecordingOutput> out = RecordingOutput::make();
                out->keepPixels = true;
                out->acceptRaw = acceptRaw;
                vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
                driver->setTilePixelFormat(3);
                EXPECT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
                return out;
            };
            vq_ptr<RecordingOutput> single = run(0);
            // The planes road: the base level's tiles arrive as planes.
            ASSERT_FALSE(single->tiles.empty());
            EXPECT_EQ(single->tiles.rbegin()->second.format, vq_fmtYCbCr);
            EXPECT_EQ(single->rawTileBytes.empty(), !acceptRaw);
            for (const int32_t loaders : {1, 3}) {
                SCOPED_TRACE(loaders);
                vq_ptr<RecordingOutput> threaded = run(loaders);
                expectSamePyramid(*single, *threaded);
                EXPECT_TRUE(single->rawTileBytes == threaded->rawTileBytes);
            }
        }
}

// Whether a JPEG source's tiles pass raw depends on what the caller's output
// writes: not into an SVS file of JPEG 2000 tiles (option 2), nor into an
// output that takes no raw tiles. The slide outputs (1, 5) keep whole edge
// tiles, so theirs pass as stored; the others get them cut to the image.
TEST(RawJpeg, WhetherTilesPassRawFollowsTheOutput)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), IntPair(256, 256), TJSAMP_444);
    const Canvas canvas(*source);
    const struct {
        int32_t option;
        bool acceptRaw, passes, cropped;
    } cases[] = {
        {0, true, true, true},  {1, true, true, false}, {2, true, false, false}, {3, true, true, true},
        {5, true, true, false}, {7, true, true, true},  {3, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " accepts raw " << c.acceptRaw);
        setThreads(0, false);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->option = c.option;
        out->acceptRaw = c.acceptRaw;
        vq_ptr<RecordingLog> log = RecordingLog::make();
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get());
        ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
        // Outputs that cut the edge tiles copy only the tiles inside the
        // picture.
        const std::string copied = c.cropped ? "2" : "6";
        EXPECT_EQ(log->has(1, "Using raw JPEG tiles for base layer: " + copied + " tiles copied\n"), c.passes);
        EXPECT_EQ(log->count(1, "Using raw JPEG tiles"), c.passes ? 1 : 0);
        // 3 x 2 base tiles and 4 smaller ones are saved either way.
        EXPECT_EQ(out->tiles.size(), 6u + 2u + 1u);
        if (!c.passes) {
            EXPECT_EQ(out->rawTiles, 0);
            EXPECT_TRUE(out->rawTileBytes.empty());
            continue;
        }
        ASSERT_EQ(out->rawTileBytes.size(), 6u);
        for (const auto& [key, bytes] : out->rawTileBytes) {
            ASSERT_EQ(key.level, 2);
            const bool edge = key.x == 2 || key.y == 1;
            if (!edge || !c.cropped)
                EXPECT_TRUE(bytes == source->sourceTile(key.x, key.y)) << key.x << "," << key.y;
            else
                canvas.expectRegion(bytes, key.x * 256, key.y * 256,
                                    IntPair(key.x == 2 ? 88 : 256, key.y == 1 ? 144 : 256));
        }
    }
}

TEST(RawJpeg, PassedTilesReachATileFolder)
{
    registerOutputFactories();
    const std::string djpeg = vqtest::requireTool("djpeg");
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1100, 700), IntPair(256, 256), TJSAMP_420);
    const std::string folder = vqtest::scratchDir("tilepath_raw_folder");
    setThreads(2, true);
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(0);
    ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, folder.c_str(), ".jpg"));
    // Levels 3 (5 x 3 tiles) down to 0, 24 tiles in one TileGroup folder.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::string file = folder + "/TileGroup0/3-" + std::to_string(x) + "-" + std::to_string(y) + ".jpg";
            const std::string bytes = vqtest::readFile(file);
            if (x < 4 && y < 2) {
                const std::vector<uint8_t>& expected = source->sourceTile(x, y);
                EXPECT_TRUE(bytes == std::string(expected.begin(), expected.end())) << file;
            }
            std::string ppm;
            ASSERT_EQ(vqtest::runCommand(djpeg + " -ppm '" + file + "'", &ppm), 0) << file;
            char header[32];
            std::snprintf(header, sizeof header, "P6\n%d %d\n", x < 4 ? 256 : 76, y < 2 ? 256 : 188);
            EXPECT_EQ(ppm.rfind(header, 0), 0u) << file;
        }
    std::string ppm;
    EXPECT_EQ(vqtest::runCommand(djpeg + " -ppm '" + folder + "/TileGroup0/0-0-0.jpg'", &ppm), 0);
}

// A 256 x 256 tile of flat grey whose last 16 x 16 pixels are noise of the
// seed, coded 4:2:0 at quality 85 (the standard tables): the seed decides
// the last bits of its entropy-coded data.
std::vector<uint8_t> noisyCornerTile(uint32_t seed)
{
    std::vector<uint8_t> rgb(256 * 256 * 3, 120);
    uint32_t state = seed * 2654435761u + 1;
    for (int r = 240; r < 256; ++r)
        for (int c = 240 * 3; c < 256 * 3; ++c) {
            state = state * 1664525u + 1013904223u;
            rgb[static_cast<size_t>(r * 256 * 3 + c)] = static_cast<uint8_t>(state >> 24);
        }
    return encodeJpeg(rgb, IntPair(256, 256), TJSAMP_420, 85);
}

// A copied tile that was stored without its end marker is written with one,
// into the tile folder and into an SVS file, on one thread and on loader
// threads, whatever its entropy-coded data end in: the byte 0xD9 (the end
// marker's second byte), a stuffed 0xFF 0x00 (the marker's first byte
// followed by a 0) or any other byte. A tile stored with its end marker is
// written as it is stored. The log says once that such tiles were read.
TEST(RawJpeg, TilesStoredWithoutTheirEndMarkerAreCopiedWithOne)
{
    registerOutputFactories();
    // The ends of the entropy-coded data, the bytes before the end marker.
    const struct Ending {
        const char* name;
        std::function<bool(const std::vector<uint8_t>& data)> holds;
    } endings[] = {
        {"0xD9", [](const std::vector<uint8_t>& d) { return d.back() == 0xD9; }},
        {"0xFF 0x00", [](const std::vector<uint8_t>& d) { return d[d.size() - 2] == 0xFF && d.back() == 0x00; }},
        {"another byte",
         [](const std::vector<uint8_t>& d) { return d.back() != 0xD9 && d.back() != 0x00 && d.back() != 0xFF; }},
    };
    // Two tiles of each ending, the first seeds that give it: the slide's
    // first row stores them without their end marker, its second with it.
    std::vector<slidetest::SplitJpeg> tiles(6);
    for (size_t e = 0; e < std::size(endings); ++e) {
        int found = 0;
        for (uint32_t seed = 0; seed < 100000 && found < 2; ++seed) {
            std::vector<uint8_t> jpeg = noisyCornerTile(seed);
            ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
            ASSERT_EQ(jpeg.back(), 0xD9);
            if (!endings[e].holds(std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2)))
                continue;
            tiles[static_cast<size_t>(found) * 3 + e] = slidetest::splitJpeg(std::string(jpeg.begin(), jpeg.end()));
            ++found;
        }
        ASSERT_EQ(found, 2) << "no tiles whose data end in " << endings[e].name;
    }
    slidetest::DirSpec level;
    level.width = 768;
    level.height = 512;
    level.tileWidth = level.tileHeight = 256;
    level.compression = 7;
    level.photometric = 2;
    level.tables = tiles[0].tables;
    level.extra = {tifftest::ascii(270, "Aperio Image Library v10.0\r\n768x512 (256x256) JPEG/RGB Q=85")};
    for (size_t k = 0; k < tiles.size(); ++k) {
        ASSERT_TRUE(tiles[k].tables == level.tables) << "every tile shares the first tile's tables";
        slidetest::Bytes stored = tiles[k].abbreviated;
        if (k < 3)
            stored.resize(stored.size() - 2);
        level.pieces.push_back(stored);
    }
    tifftest::TiffBuilder builder;
    slidetest::addDir(builder, level);
    const std::string dir = vqtest::scratchDir("tilepath_raw_unended");
    const std::string slide = dir + "/unended.svs";
    ASSERT_TRUE(roadtest::writeBytes(slide, builder.bytes()));

    const roadtest::Threads oneThread{false, 0, 1, 0}, loaders{true, 2, 2, -1};
    for (const roadtest::Threads& threads : {oneThread, loaders})
        for (const int32_t type : {roadtest::kFolderOutput, roadtest::kSvsJpegOutput}) {
            SCOPED_TRACE((type == roadtest::kFolderOutput ? "tile folder, " : "SVS file, ") + roadtest::describe(threads));
            const std::string path = dir + "/out" + std::to_string(type);
            std::filesystem::remove_all(path);
            std::filesystem::remove(roadtest::writtenPath(type, path));
            vq_ptr<RecordingLog> log = RecordingLog::make();
            vqtest::ScopedRecordingSink lines;
            ASSERT_TRUE(roadtest::convertSlideFile(slide, type, roadtest::SlideJob{4}, 256, threads, path, log.get()));
            EXPECT_EQ(roadtest::tilesCopied(*log), 6);
            int saying = 0;
            for (const std::string& line : lines.lines()) {
                saying += line == "JPEG data without their end-of-image marker were read whole: every row of them "
                                  "is there\n";
                EXPECT_EQ(line.find("cannot be decoded"), std::string::npos) << line;
            }
            EXPECT_EQ(saying, 1) << lines.all();
            const std::map<std::string, std::string> files =
                roadtest::writtenFiles(type, roadtest::writtenPath(type, path));
            for (size_t k = 0; k < tiles.size(); ++k) {
                SCOPED_TRACE(std::string("data ending in ") + endings[k % 3].name +
                             (k < 3 ? ", stored without the end marker" : ", stored with it"));
                const slidetest::Bytes& abbreviated = tiles[k].abbreviated;
                if (type == roadtest::kSvsJpegOutput) {
                    // The file's tile: the stored tile with its end marker.
                    const std::string& file = files.at("");
                    const std::string tile(abbreviated.begin(), abbreviated.end());
                    size_t count = 0;
                    for (size_t at = file.find(tile); at != std::string::npos; at = file.find(tile, at + 1))
                        ++count;
                    EXPECT_EQ(count, 1u);
                    continue;
                }
                // The folder's file (level 2 of 768 x 512, 384 x 256 and
                // 192 x 128): the stored tile completed with the tables, and
                // with its end marker.
                const std::string name = "TileGroup0/2-" + std::to_string(k % 3) + "-" + std::to_string(k / 3) + ".jpg";
                const slidetest::Bytes& tables = tiles[k].tables;
                const std::string want = "\xFF\xD8" + std::string(tables.begin() + 2, tables.end() - 2) +
                                         std::string(abbreviated.begin() + 2, abbreviated.end());
                ASSERT_EQ(files.count(name), 1u) << name;
                EXPECT_TRUE(files.at(name) == want)
                    << name << ": " << files.at(name).size() << " bytes, the tile " << want.size() << " with its end marker";
            }
        }
}

TEST(RawJpeg, TilesThatAreNotSquareAreReshapedLosslessly)
{
    // 240 x 112 tiles: the base level refuses them, the raw level splits and
    // merges them into tiles of 256.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), IntPair(240, 112), TJSAMP_444);
    const Canvas canvas(*source);
    vq_ptr<RecordingOutput> single = runRaw(source.get(), 0, nullptr);
    expectBaseTilesFromCanvas(*single, canvas);
    vq_ptr<RecordingOutput> threaded = runRaw(source.get(), 4, nullptr);
    EXPECT_TRUE(baseRawTiles(*threaded) == baseRawTiles(*single));
}

// In multi-image mode only square source tiles pass raw: tiles of 240 x
// 256 reach the output raw (reshaped by the raw level) from a source of one
// image; from a source of several they are not passed, and since neither the
// base level nor a strip reader takes their shape, the run ends without a
// tile. Square tiles pass either way.
TEST(RawJpeg, MultiImageSourcesPassOnlySquareTilesRaw)
{
    const struct {
        IntPair tile;
        bool multiImage, passes;
    } cases[] = {{{240, 256}, false, true}, {{240, 256}, true, false}, {{256, 256}, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tile.first << " x " << c.tile.second << (c.multiImage ? ", multi" : ""));
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), c.tile, TJSAMP_444);
        setThreads(0, false);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->acceptRaw = true;
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
        driver->setMultiImageMode(c.multiImage);
        EXPECT_EQ(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"), c.passes);
        EXPECT_EQ(out->rawTileBytes.empty(), !c.passes);
        EXPECT_EQ(out->tiles.size(), c.passes ? 6u + 2u + 1u : 0u);
    }
}

TEST(RawJpeg, EdgeTilesPassAsStoredWhenTheDriverCropsNone)
{
    // With crop edge tiles (the default) the last column and row reach the
    // output cut to the image; a driver told not to crop passes them as
    // stored, and keeps the setting.
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), IntPair(256, 256), TJSAMP_444);
    const Canvas canvas(*source);
    for (bool crop : {true, false}) {
        SCOPED_TRACE(crop ? "crop" : "no crop");
        setThreads(0, false);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->acceptRaw = true;
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get());
        driver->setCropEdgeTiles(crop);
        ASSERT_TRUE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
        EXPECT_EQ(driver->getCropEdgeTiles(), crop);
        const auto tiles = baseRawTiles(*out);
        ASSERT_EQ(tiles.size(), 6u);
        for (const auto& [key, bytes] : tiles) {
            if (!crop || (key.x < 2 && key.y < 1))
                EXPECT_TRUE(bytes == source->sourceTile(key.x, key.y)) << key.x << "," << key.y;
            else
                canvas.expectRegion(bytes, key.x * 256, key.y * 256,
                                    IntPair(key.x < 2 ? 256 : 88, key.y < 1 ? 256 : 144));
        }
    }
}

TEST(RawJpeg, QuadModeMergesSmallTilesOnTheLoaders)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), IntPair(128, 128), TJSAMP_444);
    const Canvas canvas(*source);
    vq_ptr<RecordingLog> log = RecordingLog::make();
    vq_ptr<RecordingOutput> out = runRaw(source.get(), 2, log.get());
    EXPECT_TRUE(log->has(1, "Using 2 raw loader threads\n"));
    expectBaseTilesFromCanvas(*out, canvas);
    // The consumer counts the 3 x 2 merged tiles, not the 5 x 4 source tiles.
    EXPECT_EQ(log->tilesDone, 6);
    EXPECT_EQ(log->progress, 100);
}

TEST(RawJpeg, ADamagedSourceTileIsNamedOnEveryRoadThatMergesRawTiles)
{
    // Converting to tiles of 256, raw tiles are merged by the base level
    // (tiles of 128 on the calling thread), by the loaders (tiles of 128 in
    // groups of four) and by the raw level (tiles of 240 x 112 cut into
    // cells and merged back). A source tile that holds no JPEG stops the run
    // with a line that names it, whichever road it took.
    const struct {
        const char* name;
        IntPair tile;
        int32_t loaders;
        std::pair<int32_t, int32_t> damaged;
        const char* error;
    } roads[] = {
        {"base level", {128, 128}, 0, {3, 1}, "Failed to load tile x:3 y:1 on layer 0\n"},
        {"loaders", {128, 128}, 2, {3, 1}, "Failed to merge raw tiles x:3 y:1 on layer 0\n"},
        {"raw level", {240, 112}, 0, {1, 2}, "Failed to add tile x:1 y:2 from layer 0\n"},
        {"raw level, loaders", {240, 112}, 2, {1, 2}, "Failed to decode raw tile x:1 y:2 on layer 0\n"},
    };
    for (const auto& road : roads)
        for (const bool leftover : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (leftover ? ", bytes left over" : ", no JPEG"));
            vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(600, 400), road.tile, TJSAMP_420);
            (leftover ? source->leftoverTiles : source->damagedTiles) = {road.damaged};
            setThreads(road.loaders, road.loaders != 0);
            vq_ptr<RecordingOutput> out = RecordingOutput::make();
            out->acceptRaw = true;
            vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), nullptr, 256);
            vqtest::ScopedRecordingSink lines;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(out->errors, road.error);
            // The reader's line names the tile and says why.
            const std::string tile = "JPEG tile x:" + std::to_string(road.damaged.first) +
                                     " y:" + std::to_string(road.damaged.second) + " on level 0 cannot be decoded: ";
            EXPECT_TRUE(lines.contains(tile, leftover ? "extraneous bytes before marker 0xd9" : "Not a JPEG file"))
                << lines.all();
        }
}

} // namespace

// ---- A JPEG-tiled TIFF through the TIFF tile reader --------------------------------------

namespace {

using slidetest::Bytes;

// A smooth picture: ramps across and down and a slow wave, so that every
// place differs from its neighbours' places while halving (box or cubic)
// changes it little.
uint8_t smoothPixel(int x, int y, int c)
{
    switch (c) {
    case 0: return static_cast<uint8_t>(20 + std::min(x * 200 / 1100, 220));
    case 1: return static_cast<uint8_t>(20 + std::min(y * 200 / 700, 220));
    default: return static_cast<uint8_t>(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0));
    }
}

int32_t turboSubsampling(const Bytes& jpeg)
{
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, samp = -1, cs = 0;
    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &samp, &cs);
    tjDestroy(handle);
    return samp;
}

// A JPEG-tiled TIFF as slide scanners write it: abbreviated tiles sharing one
// JPEGTables, photometric RGB and no YCbCrSubsampling tag, the tiles encoded
// by libjpeg-turbo with the chroma sampling asked for.
struct JpegTiledTiff {
    JpegTiledTiff(IntPair imageSize, int32_t turboSamp) : size(imageSize), samp(turboSamp)
    {
        const IntPair g = grid();
        canvas.resize(static_cast<size_t>(size.first * size.second * 3));
        slidetest::DirSpec level;
        level.width = size.first;
        level.height = size.second;
        level.tileWidth = level.tileHeight = kTile;
        level.compression = 7;
        for (int ty = 0; ty < g.second; ++ty)
            for (int tx = 0; tx < g.first; ++tx) {
                std::vector<uint8_t> rgb(kTile * kTile * 3);
                for (int r = 0; r < kTile; ++r)
                    for (int c = 0; c < kTile; ++c)
                        for (int k = 0; k < 3; ++k)
                            rgb[static_cast<size_t>((r * kTile + c) * 3 + k)] =
                                smoothPixel(tx * kTile + c, ty * kTile + r, k);
                const std::vector<uint8_t> jpeg = encodeJpeg(rgb, IntPair(kTile, kTile), samp, 85);
                const slidetest::SplitJpeg split = slidetest::splitJpeg(std::string(jpeg.begin(), jpeg.end()));
                if (level.tables.empty())
                    level.tables = split.tables;
                EXPECT_EQ(split.tables, level.tables) << "every tile shares the first tile's tables";
                level.pieces.push_back(split.abbreviated);
                // SOI, the tables between their SOI and EOI, the tile after its SOI.
                Bytes whole = {0xFF, 0xD8};
                whole.insert(whole.end(), split.tables.begin() + 2, split.tables.end() - 2);
                whole.insert(whole.end(), split.abbreviated.begin() + 2, split.abbreviated.end());
                spliced.push_back(whole);
                IntPair s;
                const std::vector<uint8_t> decoded = decodeJpeg(split.full, &s);
                for (int r = 0; r < kTile && ty * kTile + r < size.second; ++r)
                    for (int c = 0; c < kTile && tx * kTile + c < size.first; ++c)
                        std::copy_n(&decoded[static_cast<size_t>((r * kTile + c) * 3)], 3,
                                    &canvas[static_cast<size_t>(((ty * kTile + r) * size.first + tx * kTile + c) * 3)]);
            }
        tifftest::TiffBuilder builder;
        slidetest::addDir(builder, level);
        file = slidetest::source(builder.bytes());
    }

    IntPair grid() const { return IntPair((size.first + kTile - 1) / kTile, (size.second + kTile - 1) / kTile); }

    vq_ptr<vq_tileloader_base> open() const
    {
        vq_ptr<vq_loader_base> reader;
        vq_ptr<vq_tileloader_base> tiles;
        EXPECT_TRUE(createTIFFLoader(file->stream.get(), reader.put()) && reader->getTileLoader(tiles.put()));
        return tiles;
    }

    static constexpr int kTile = 256;
    IntPair size;
    int32_t samp;
    std::vector<uint8_t> canvas;  // the decoded tiles side by side, RGB
    std::vector<Bytes> spliced;   // each tile completed with the tables, in row order
    std::unique_ptr<slidetest::MemorySource> file;
};

// Converts level 0 into a tile folder written with the reader's own
// subsampling, as the window does when it keeps the source's.
bool convertToFolder(vq_tileloader_base* tiles, const std::string& folder, int32_t loaders, RecordingLog* log)
{
    registerOutputFactories();
    setThreads(loaders, true, 2);
    vq_ptr<vq_zoomoutput_base> out;
    if (!createKestrixOutput(out.put()))
        return false;
    out->setSubsampling(tiles->getSubsampling(0));
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(3);
    driver->setOutput(out.get());
    driver->setPreferredTileSize(256);
    driver->setQuality(85);
    driver->setMaxQuality(85);
    driver->setLogOutput(log);
    return driver->kestrixTiles(tiles, 0, 0, folder.c_str(), ".jpg");
}

// The next smaller level: each pixel the mean of a 2 x 2 group.
std::vector<uint8_t> halve(const std::vector<uint8_t>& rgb, IntPair size, IntPair* half)
{
    *half = IntPair(size.first / 2, size.second / 2);
    std::vector<uint8_t> out(static_cast<size_t>(half->first * half->second * 3));
    for (int y = 0; y < half->second; ++y)
        for (int x = 0; x < half->first; ++x)
            for (int k = 0; k < 3; ++k) {
                auto at = [&](int dx, int dy) {
                    return rgb[static_cast<size_t>(((2 * y + dy) * size.first + 2 * x + dx) * 3 + k)];
                };
                out[static_cast<size_t>((y * half->first + x) * 3 + k)] =
                    static_cast<uint8_t>((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
            }
    return out;
}

// Mean difference per sample that a level may show against the reference
// pyramid: cubic halving against box averaging, and the JPEG generation of
// every smaller level.
constexpr double kLevelTolerance = 3.0;

// The folder holds every level: base tiles inside the image are the spliced
// source tiles byte for byte, every tile has the source's chroma sampling and
// every level matches the reference pyramid.
void expectFolder(const JpegTiledTiff& source, const std::string& folder)
{
    std::vector<uint8_t> reference = source.canvas;
    IntPair size = source.size;
    std::vector<std::pair<IntPair, std::vector<uint8_t>>> levels;
    for (;;) {
        levels.emplace_back(size, reference);
        if (size.first <= 256 && size.second <= 256)
            break;
        IntPair half;
        reference = halve(reference, size, &half);
        size = half;
    }
    const int32_t base = static_cast<int32_t>(levels.size()) - 1;
    for (int32_t i = 0; i <= base; ++i) {
        const int32_t level = base - i;
        const IntPair s = levels[static_cast<size_t>(i)].first;
        const std::vector<uint8_t>& want = levels[static_cast<size_t>(i)].second;
        std::vector<uint8_t> got(want.size());
        for (int ty = 0; ty * 256 < s.second; ++ty)
            for (int tx = 0; tx * 256 < s.first; ++tx) {
                const std::string name = std::to_string(level) + "-" + std::to_string(tx) + "-" + std::to_string(ty);
                const std::string text = vqtest::readFile(folder + "/TileGroup0/" + name + ".jpg");
                const Bytes bytes(text.begin(), text.end());
                ASSERT_FALSE(bytes.empty()) << name;
                EXPECT_EQ(turboSubsampling(bytes), source.samp) << name;
                if (i == 0 && (tx + 1) * 256 <= s.first && (ty + 1) * 256 <= s.second) {
                    EXPECT_TRUE(bytes == source.spliced[static_cast<size_t>(ty * source.grid().first + tx)]) << name;
                }
                IntPair ts;
                const std::vector<uint8_t> rgb = decodeJpeg(bytes, &ts);
                ASSERT_EQ(ts, IntPair(std::min(256, s.first - tx * 256), std::min(256, s.second - ty * 256))) << name;
                for (int r = 0; r < ts.second; ++r)
                    std::copy_n(&rgb[static_cast<size_t>(r * ts.first * 3)], ts.first * 3,
                                &got[static_cast<size_t>(((ty * 256 + r) * s.first + tx * 256) * 3)]);
            }
        double sum = 0;
        for (size_t k = 0; k < got.size(); ++k)
            sum += std::abs(int(got[k]) - int(want[k]));
        EXPECT_LE(sum / static_cast<double>(got.size()), kLevelTolerance) << "level " << level;
    }
}

TEST(RawJpegTiff, PassThroughOnLoaderThreadsWithoutSubsamplingTag)
{
    const JpegTiledTiff source(IntPair(1100, 700), TJSAMP_420);
    for (int32_t loaders : {1, 2, 4, 8}) {
        SCOPED_TRACE(loaders);
        vq_ptr<vq_tileloader_base> tiles = source.open();
        ASSERT_TRUE(tiles);
        EXPECT_EQ(tiles->getSubsampling(0), 4);
        const std::string folder = vqtest::scratchDir("tilepath_tiff_raw_" + std::to_string(loaders));
        vq_ptr<RecordingLog> log = RecordingLog::make();
        ASSERT_TRUE(convertToFolder(tiles.get(), folder, loaders, log.get()));
        EXPECT_TRUE(log->has(1, "Using raw JPEG tiles for base layer: 8 tiles copied\n"));
        EXPECT_EQ(log->count(1, "Using " + std::to_string(loaders) + " raw loader thread"), 1);
        expectFolder(source, folder);
    }
}

TEST(RawJpegTiff, SourceSubsamplingKeptEndToEnd)
{
    for (auto [samp, code] : {std::pair{TJSAMP_444, 1}, std::pair{TJSAMP_422, 2}}) {
        SCOPED_TRACE(code);
        const JpegTiledTiff source(IntPair(1100, 700), samp);
        vq_ptr<vq_tileloader_base> tiles = source.open();
        ASSERT_TRUE(tiles);
        EXPECT_EQ(tiles->getSubsampling(0), code);
        const std::string folder = vqtest::scratchDir("tilepath_tiff_samp_" + std::to_string(code));
        vq_ptr<RecordingLog> log = RecordingLog::make();
        ASSERT_TRUE(convertToFolder(tiles.get(), folder, 4, log.get()));
        EXPECT_TRUE(log->has(1, "Using raw JPEG tiles for base layer: 8 tiles copied\n"));
        expectFolder(source, folder);
    }
}


// An SVS output of JPEG tiles whose file is a stream with room for `room`
// bytes.
class SvsWithRoom : public vq_zoomoutput_svs {
public:
    explicit SvsWithRoom(uint64_t room) : stream(new vqtest::FullDisk(room)) {}
    bool createSaver(vq_stream*, vq_svs_saver_base** out) override { return createSvsSaver(stream.get(), out); }
    vq_ptr<vqtest::FullDisk> stream;
};

// A slide of 4:2:0 JPEG tiles, each of which passes raw, into an SVS file of
// JPEG tiles that runs out of room halfway: the log says the file failed and
// that the disk is full, and calls none of the source's tiles invalid, on
// one thread and on loader and encoder threads. With room the same job
// copies every tile.
TEST(RawJpeg, ASlideFileThatRunsOutOfRoomCallsNoCopiedTileInvalid)
{
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(1024, 768), IntPair(256, 256), TJSAMP_420);
    const std::string dir = vqtest::scratchDir("tilepath_raw_full_svs");
    const auto convert = [&](uint64_t room, const roadtest::Threads& threads, RecordingLog* log,
                             vq_ptr<SvsWithRoom>& out) {
        roadtest::SettingsKept kept;
        roadtest::applyThreads(kept, threads);
        out = vq_ptr<SvsWithRoom>(new SvsWithRoom(room));
        const bool ok = roadtest::convertSlideInto(source.get(), out.get(), roadtest::kSvsJpegOutput,
                                                   roadtest::SlideJob{4}, 256, dir + "/slide", log);
        setHalvingThreadOverride(-1);
        return ok;
    };
    const std::string full = std::strerror(ENOSPC);
    const roadtest::Threads oneThread{false, 0, 0, 0}, several{true, 2, 2, -1};
    for (const roadtest::Threads& threads : {oneThread, several}) {
        SCOPED_TRACE(roadtest::describe(threads));
        vq_ptr<RecordingLog> roomyLog = RecordingLog::make();
        vq_ptr<SvsWithRoom> roomy;
        ASSERT_TRUE(convert(UINT64_MAX, threads, roomyLog.get(), roomy)) << roomy->getErrors();
        EXPECT_EQ(roadtest::tilesCopied(*roomyLog), 12);
        const uint64_t size = roomy->stream->getSize();
        ASSERT_GT(size, 20000u);

        vq_ptr<RecordingLog> log = RecordingLog::make();
        vq_ptr<SvsWithRoom> out;
        testing::internal::CaptureStderr();
        const bool ok = convert(size / 2, threads, log.get(), out);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out->hasFailed());
        std::string said;
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            for (const auto& line : log->lines)
                said += line.second;
        }
        // The true failure: the file, named, ran out of room.
        bool told = false;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);)
            told = told || (line.find(dir + "/slide.svs") != std::string::npos && line.find(full) != std::string::npos);
        EXPECT_TRUE(told) << said;
        EXPECT_TRUE(log->has(1, "Processing failed!\n")) << said;
        EXPECT_EQ(said.find("Invalid raw"), std::string::npos) << said;
        EXPECT_EQ(out->getErrors().find("Invalid raw"), std::string::npos) << out->getErrors();
    }
}

} // namespace
