// Sources that hold no tile at some cells of their grid (isValidTile false,
// as a slide scanned in regions leaves cells without a frame): on every road
// a tiled source takes, on one thread and on loader threads, the pyramid is
// the one of the same source with those tiles white; a tile the source holds
// but cannot read still fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "tests/engine/tilepath/tilepath_fixtures.h"

namespace {

using namespace tilepathtest;
using Cells = std::set<std::pair<int32_t, int32_t>>;

// A road of the tile path, and the source and job that take it.
struct HoledRoad {
    const char* name;
    IntPair picture;
    int32_t preferred; // the job's tile size (0: 240 to 512)
    IntPair tile;
    int32_t jpegSamp;   // -1: decoded tiles
    bool planes;        // decoded tiles come as 4:2:0 planes
    bool acceptRaw;     // the output takes raw tiles
    int32_t tileFormat; // the engine's tiles: 3 YCbCr planes where the source has them, 4 RGB
    Cells absent;
    // What shows the run took the road: raw tiles reached the output.
    bool rawTilesPassed;
};

// The absent cells hold the first cell of the grid (the first tile a run
// reads for its tables), an inner cell and the corner cell (cut to the
// picture); the small tiles merged in 2 x 2 groups also leave out a whole
// group and the right column of one, so that groups of one to three
// members remain.
const IntPair kPicture(160, 140);
const Cells kAbsent = {{0, 0}, {1, 1}, {2, 2}};
const Cells kAbsentOfSmallTiles = {{0, 0}, {2, 2}, {3, 2}, {2, 3}, {3, 3}, {4, 0}, {4, 1}, {4, 4}};
const HoledRoad kHoledRoads[] = {
    {"decoded RGB tiles", kPicture, 64, {64, 64}, -1, false, false, 3, kAbsent, false},
    {"decoded planes", kPicture, 64, {64, 64}, -1, true, false, 3, kAbsent, false},
    {"raw JPEG tiles passed as planes", kPicture, 64, {64, 64}, TJSAMP_420, false, true, 3, kAbsent, true},
    {"raw JPEG tiles passed, RGB tiles", kPicture, 64, {64, 64}, TJSAMP_420, false, true, 4, kAbsent, true},
    {"raw JPEG tiles decoded", kPicture, 64, {64, 64}, TJSAMP_420, false, false, 3, kAbsent, false},
    {"2 x 2 groups of raw tiles", kPicture, 64, {32, 32}, TJSAMP_420, false, true, 3, kAbsentOfSmallTiles, true},
    {"2 x 2 groups of raw tiles, RGB tiles", kPicture, 64, {32, 32}, TJSAMP_420, false, true, 4, kAbsentOfSmallTiles,
     true},
    // Tiles the base level cannot take, cut into 16-pixel cells and merged
    // again into its 256-pixel tiles.
    {"raw tiles reshaped by the raw level", {288, 96}, 0, {48, 32}, TJSAMP_420, false, true, 3,
     {{0, 0}, {2, 1}, {5, 2}}, true},
    // Tiles no pyramid tile size holds, read as strips (of a picture larger
    // than 256 one way, which strips need).
    {"strips of RGB tiles", {300, 140}, 64, {48, 80}, -1, false, false, 3, {{0, 0}, {3, 0}, {6, 1}}, false},
    {"strips of planes", {300, 140}, 64, {48, 80}, -1, true, false, 3, {{0, 0}, {3, 0}, {6, 1}}, false},
};

struct Conversion {
    bool ok = false;
    vq_ptr<RecordingOutput> out;
};

// The road's source, its absent tiles left out or made white, into a
// recording output on the threads given.
Conversion convertRoad(const HoledRoad& road, bool absent, int32_t loaders)
{
    setThreads(loaders, loaders > 0, loaders > 0 ? 2 : 0);
    Conversion run;
    run.out = RecordingOutput::make();
    run.out->keepPixels = true;
    run.out->acceptRaw = road.acceptRaw;
    vq_ptr<vq_kestrifier_base> driver = makeDriver(run.out.get(), nullptr, road.preferred);
    driver->setTilePixelFormat(road.tileFormat);
    vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(road.picture, road.tile, road.jpegSamp);
    source->planes = road.planes;
    (absent ? source->absentTiles : source->whiteTiles) = road.absent;
    run.ok = driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg");
    setThreads(0, false);
    return run;
}

// Every raw tile the output was given decodes to the same pixels in both runs.
void expectSameRawPixels(RecordingOutput& a, RecordingOutput& b)
{
    ASSERT_EQ(a.rawTileBytes.size(), b.rawTileBytes.size());
    for (const auto& [key, bytes] : a.rawTileBytes) {
        const auto other = b.rawTileBytes.find(key);
        ASSERT_NE(other, b.rawTileBytes.end()) << key.level << ":" << key.x << "," << key.y;
        IntPair sa, sb;
        EXPECT_TRUE(decodeJpeg(bytes, &sa) == decodeJpeg(other->second, &sb))
            << key.level << ":" << key.x << "," << key.y;
        EXPECT_EQ(sa, sb);
    }
}

TEST(MissingTiles, ACellWithoutATileIsWhiteOnEveryRoad)
{
    for (const HoledRoad& road : kHoledRoads) {
        SCOPED_TRACE(road.name);
        const Conversion white = convertRoad(road, false, 0);
        ASSERT_TRUE(white.ok) << white.out->errors;
        ASSERT_FALSE(white.out->tiles.empty());
        EXPECT_EQ(!white.out->rawTileBytes.empty(), road.rawTilesPassed);
        for (const int32_t loaders : {0, 3}) {
            SCOPED_TRACE(testing::Message() << loaders << " loader threads");
            const Conversion holed = convertRoad(road, true, loaders);
            ASSERT_TRUE(holed.ok) << holed.out->errors;
            EXPECT_EQ(holed.out->errors, "");
            EXPECT_EQ(holed.out->finishCount, 1);
            expectSamePyramid(*white.out, *holed.out);
            expectSameRawPixels(*white.out, *holed.out);
        }
    }
}

// Only a cell the source holds no tile for is white: a tile it holds but
// cannot read fails the run, on one thread and on loader threads, on the
// decoded and the raw roads.
TEST(MissingTiles, ATileThatCannotBeReadStillFailsTheRun)
{
    for (const HoledRoad& road : {kHoledRoads[0], kHoledRoads[2], kHoledRoads[5], kHoledRoads[7], kHoledRoads[8]})
        for (const int32_t loaders : {0, 3}) {
            SCOPED_TRACE(testing::Message() << road.name << ", " << loaders << " loader threads");
            setThreads(loaders, loaders > 0, loaders > 0 ? 2 : 0);
            vq_ptr<RecordingOutput> out = RecordingOutput::make();
            out->acceptRaw = road.acceptRaw;
            vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), nullptr, road.preferred);
            vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(road.picture, road.tile, road.jpegSamp);
            source->absentTiles = road.absent;
            source->failTiles = {{1, 0}};
            EXPECT_FALSE(driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg"));
            setThreads(0, false);
            EXPECT_EQ(out->finishCount, 0);
            EXPECT_NE(out->errors, "");
        }
}

// The source's tiles pass raw when the first cell it holds is not the
// grid's first: here (2, 0), while (0, 0), (1, 0) and (0, 2) hold nothing.
// Every tile the source holds reaches the output as the source's own bytes,
// on one thread and on loader threads, each cell without a tile is white,
// and the log counts the tiles copied.
TEST(MissingTiles, RawTilesPassWhenTheFirstHeldCellIsNotTheGridsFirst)
{
    const Cells absent = {{0, 0}, {1, 0}, {0, 2}};
    for (const int32_t loaders : {0, 3}) {
        SCOPED_TRACE(testing::Message() << loaders << " loader threads");
        setThreads(loaders, loaders > 0, loaders > 0 ? 2 : 0);
        vq_ptr<RecordingOutput> out = RecordingOutput::make();
        out->acceptRaw = true;
        vq_ptr<RecordingLog> log = RecordingLog::make();
        vq_ptr<vq_kestrifier_base> driver = makeDriver(out.get(), log.get(), 64);
        vq_ptr<MemoryTileLoader> source = MemoryTileLoader::make(IntPair(192, 192), IntPair(64, 64), TJSAMP_420);
        source->absentTiles = absent;
        const bool ok = driver->kestrixTiles(source.get(), 0, 0, "out", ".jpg");
        setThreads(0, false);
        ASSERT_TRUE(ok) << out->errors;
        EXPECT_EQ(out->errors, "");
        // The six tiles held and the three white ones are written as they came.
        EXPECT_TRUE(log->has(1, "Using raw JPEG tiles for base layer: 9 tiles copied\n"));
        int32_t base = -1;
        for (const auto& [key, bytes] : out->rawTileBytes)
            base = std::max(base, key.level);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                SCOPED_TRACE(testing::Message() << "cell " << x << "," << y);
                const auto tile = out->rawTileBytes.find(vq_tileKey(x, y, base));
                ASSERT_NE(tile, out->rawTileBytes.end());
                if (absent.count({x, y}) == 0) {
                    EXPECT_TRUE(tile->second == source->sourceTile(x, y));
                    continue;
                }
                IntPair size;
                const std::vector<uint8_t> rgb = decodeJpeg(tile->second, &size);
                EXPECT_EQ(size, IntPair(64, 64));
                EXPECT_TRUE(!rgb.empty() && std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == 255; }));
            }
    }
}

} // namespace
