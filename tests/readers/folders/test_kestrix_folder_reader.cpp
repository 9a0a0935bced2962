/*
 * Tests the reader of tile folders against folders written by the tile folder output and against
 * small ones made by hand. The written folders carry a computed pixel pattern, so a tile can be
 * checked both byte for byte against its file and, once decoded, against the pattern. The handmade
 * ones vary the properties text or damage single tiles to show what opens and what is refused. The
 * reader counts levels from the full size down, while file names count from the single-tile level
 * up, so the tests convert between the two wherever they name a file.
 */
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "engine/base/raw_tile.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/output_factories.h"
#include "readers/folders/folder_source.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "readers/folders/kestrix_folder_reader.h"
#include "support/test_env.h"
#include "tests/readers/folders/folder_fixtures.h"

namespace fs = std::filesystem;
using namespace foldertest;

namespace {

// The level here is the number used in the file names, 0 for the single tile. Position, channel
// and level all shift the value, so a tile taken from the wrong place shows up as a difference.
// Sums above 255 wrap: level 2, x 999, y 0, channel 0 gives 443, stored as 187.
uint8_t sourcePixel(int level, int x, int y, int ch)
{
    return static_cast<uint8_t>(30 + level * 40 + x / 3 + y / 5 + ch * 45);
}

// Writes a tile folder of the image size through the tile folder output;
// every tile's pixels follow sourcePixel of its level.
void writeTileFolder(const std::string& folder, int32_t width, int32_t height, int32_t tileSize)
{
    // ASSERT macros need a function that returns void, and a failure leaves only this helper: the
    // calling test goes on and then fails on its own checks.
    vq_ptr<vq_zoom_layer> base;
    createZoomLayer(&base);
    // The limits have to take in the tile sizes the tests ask for, 64 and 256; 64 sits right on
    // the lower one.
    base->setMinTileSize(IntPair(64, 64));
    base->setMaxTileSize(IntPair(2048, 2048));
    base->setTileSize(IntPair(tileSize, tileSize));
    base->setImageSize(IntPair(width, height));
    ASSERT_TRUE(base->createPyramid(true));

    vq_ptr<vq_zoomoutput_base> out;
    ASSERT_TRUE(createKestrixOutput(out.put()));
    ASSERT_TRUE(out->setOutputPath(folder, ""));
    out->setBaseLayer(base.get());
    // Goes from the full size to the single tile. getLevel counts the other way, so for 1000 x 800
    // in tiles of 256 the first pass has number 2 and the last has 0.
    for (vq_zoom_layer* level = base.get(); level != nullptr; level = level->getNextLayer()) {
        const IntPair size = level->getImageSize();
        const IntPair grid = level->getTileCount();
        const int32_t number = level->getLevel();
        for (int32_t y = 0; y < grid.second; ++y)
            for (int32_t x = 0; x < grid.first; ++x) {
                vq_ptr<vq_zoom_tile_base> tile;
                createZoomTile(&tile);
                tile->setKey(vq_tileKey(x, y, number));
                // Tiles in the last column and row are cut to the image, not padded: at width 1000
                // column 3 is 1000 - 768 = 232 wide.
                const int32_t w = std::min(tileSize, size.first - x * tileSize);
                const int32_t h = std::min(tileSize, size.second - y * tileSize);
                // makeImage passes positions inside the tile; adding the tile's origin keeps the
                // pattern continuous over the whole level.
                tile->setContainer(makeImage(vq_fmtRGB24, w, h, [&](int px, int py, int ch) {
                                       return sourcePixel(number, x * tileSize + px, y * tileSize + py, ch);
                                   }).get());
                ASSERT_TRUE(out->saveTile(tile.get()));
            }
    }
    ASSERT_TRUE(out->finish());
    ASSERT_FALSE(out->hasFailed()) << out->getErrors();
}

// Gives a null pointer when the folder is refused, so that tests can check for success and failure
// alike.
vq_ptr<vq_loader_base> openFolder(const std::string& folder)
{
    vq_ptr<vq_loader_base> loader;
    if (!createKestrixLoader(folder.c_str(), loader.put()))
        return vq_ptr<vq_loader_base>();
    return loader;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failure is
// recorded, but the caller still carries on.
vq_ptr<vq_tileloader_base> tilesOf(vq_loader_base* loader)
{
    vq_ptr<vq_tileloader_base> tiles;
    EXPECT_TRUE(loader->getTileLoader(tiles.put()));
    return tiles;
}

// The length is passed along because JPEG data holds zero bytes, at which a plain C string would
// end.
std::string rawBytes(vq_raw_tile* raw)
{
    return std::string(reinterpret_cast<const char*>(raw->getData()), raw->getDataLength());
}

} // namespace

// Checks file info, raw tiles, decoded tiles and YCbCr planes of one written folder. Its 21 tiles
// are 4 x 4, 2 x 2 and one, few enough to lie in TileGroup0 alone.
TEST(TileFolderReader, ReadsBackWhatTheOutputWrote)
{
    const std::string folder = vqtest::scratchDir("folder_reader_roundtrip") + "/slide";
    writeTileFolder(folder, 1000, 800, 256);

    // Opened with a trailing slash, although it was written without one: both spellings must lead
    // to the same files.
    auto loader = openFolder(folder + "/");
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    // The test holds the sole reference, so the loader hands out an object it does not keep a
    // counted hold on.
    EXPECT_EQ(info->refCount(), 1);
    EXPECT_TRUE(info->isValid());
    EXPECT_TRUE(info->isTiled());
    EXPECT_EQ(info->getImageSize(), IntPair(1000, 800));
    EXPECT_EQ(info->getTileSize(), IntPair(256, 256));
    EXPECT_EQ(info->getPixelFormat(), 3);
    EXPECT_EQ(info->getSubsampling(), 4);
    EXPECT_EQ(info->getLevelSizes(), (std::vector<IntPair>{{1000, 800}, {500, 400}, {250, 200}}));
    EXPECT_TRUE(loader->canLoadYCbCr());
    EXPECT_FALSE(loader->loadImage(nullptr, 4));

    auto tiles = tilesOf(loader.get());
    EXPECT_EQ(tiles->getTileCount(0), 21);
    EXPECT_EQ(tiles->getCompression(0), 7);
    const IntPair grids[] = {{4, 4}, {2, 2}, {1, 1}};
    for (int32_t level = 0; level < 3; ++level) {
        ASSERT_EQ(tiles->getLevelTileCounts(level, 0), grids[level]);
        const IntPair size = tiles->getLevelSize(level, 0);
        // Turns the reader's level into the number in the file name: reader level 0, the full
        // size, is folder level 2.
        const int32_t folderLevel = 2 - level;
        for (int32_t y = 0; y < grids[level].second; ++y)
            for (int32_t x = 0; x < grids[level].first; ++x) {
                const IntPair expected(std::min(256, size.first - x * 256), std::min(256, size.second - y * 256));
                vq_ptr<vq_raw_tile> raw;
                ASSERT_TRUE(tiles->loadRawTile(x, y, level, 0, raw.put())) << level << " " << x << " " << y;
                EXPECT_EQ(raw->getCompression(), 7);
                EXPECT_EQ(raw->getSize(), expected);
                // A raw tile is the file's content unchanged, with nothing decoded or rewritten on
                // the way.
                EXPECT_EQ(rawBytes(raw.get()),
                          vqtest::readFile(folder + "/TileGroup0/" + std::to_string(folderLevel) + "-" +
                                           std::to_string(x) + "-" + std::to_string(y) + ".jpg"));

                auto decoded = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(tiles->loadTile(x, y, level, 0, decoded.get(), 4));
                ASSERT_EQ(IntPair(decoded->getWidth(), decoded->getHeight()), expected);
                auto source = makeImage(vq_fmtRGB24, expected.first, expected.second, [&](int px, int py, int ch) {
                    return sourcePixel(folderLevel, x * 256 + px, y * 256 + py, ch);
                });
                // JPEG loses detail, so the pixels need only be near the pattern on average.
                EXPECT_LT(meanDifference(decoded.get(), source.get()), 4.0) << level << " " << x << " " << y;
            }
    }
    auto y = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(tiles->loadTileYCbCr(1, 1, 1, 0, y.get(), cb.get(), cr.get()));
    // Level 1 is 500 x 400, so its tile (1, 1) is 500 - 256 = 244 wide.
    EXPECT_EQ(y->getWidth(), 244);
}

// A backslash is an ordinary character of a Linux name, not a separator:
// the folder "slide\" holds its files behind a "/".
TEST(TileFolderReader, NameEndingInBackslashIsNoSeparator)
{
    EXPECT_TRUE(endsWithPathSeparator("a/b/"));
    EXPECT_FALSE(endsWithPathSeparator("a\\b\\"));
    EXPECT_EQ(folderBasePath("a/b\\"), "a/b\\/");
    EXPECT_EQ(folderBasePath("a/b/"), "a/b/");

    // The name ends in a single backslash, written as two in the source. Both the output and the
    // reader must add a slash after it, or the files would end up beside the folder or not be
    // found.
    const std::string folder = vqtest::scratchDir("folder_reader_backslash") + "/slide\\";
    writeTileFolder(folder, 300, 300, 256);
    auto loader = openFolder(folder);
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    EXPECT_EQ(info->getImageSize(), IntPair(300, 300));
}

// Groups hold 256 tiles each, numbered through all levels from the smallest up, so a folder needs
// more than 256 tiles to test the group number. Here the six levels have 1, 2, 6, 20, 80 and 320
// tiles, 429 in all.
TEST(TileFolderReader, FindsTilesInLaterGroups)
{
    const std::string folder = vqtest::scratchDir("folder_reader_groups") + "/many";
    writeTileFolder(folder, 1280, 1000, 64);
    auto loader = openFolder(folder);
    ASSERT_NE(loader, nullptr);
    auto tiles = tilesOf(loader.get());
    const int32_t levels = static_cast<int32_t>(tiles->getLevelSizes(0).size());
    ASSERT_EQ(levels, 6);

    // Running index over folder levels from the single-tile level up.
    int32_t running = 0;
    int32_t inLaterGroups = 0;
    for (int32_t level = levels - 1; level >= 0; --level) {
        const IntPair grid = tiles->getLevelTileCounts(level, 0);
        for (int32_t y = 0; y < grid.second; ++y)
            for (int32_t x = 0; x < grid.first; ++x) {
                // Tiles count row by row within a level. The full size starts after 109 smaller
                // tiles, so its tile (0, 8) with 20 columns has index 109 + 160 = 269 and lies in
                // TileGroup1.
                const int32_t index = running + x + y * grid.first;
                const std::string file = folder + "/TileGroup" + std::to_string(index / 256) + "/" +
                                         std::to_string(levels - 1 - level) + "-" + std::to_string(x) + "-" +
                                         std::to_string(y) + ".jpg";
                vq_ptr<vq_raw_tile> raw;
                ASSERT_TRUE(tiles->loadRawTile(x, y, level, 0, raw.put())) << file;
                EXPECT_EQ(rawBytes(raw.get()), vqtest::readFile(file)) << file;
                inLaterGroups += index >= 256;
            }
        // Must follow the whole level, since each index in it builds on the number of tiles in the
        // smaller levels.
        running += grid.first * grid.second;
    }
    // Guards the test itself: indexes 256 to 428 make 173 tiles outside the first group, so the
    // check above cannot pass on TileGroup0 alone.
    EXPECT_GT(inLaterGroups, 100);
}

// Shows which spellings of the properties are read and which levels follow from them. Sizes halve
// with the remainder dropped until one tile is enough: 1025 goes to 512 and 256. Letter case and
// spaces do not matter, even inside a number, but a tab before the equals sign, a missing quote or
// a missing tile count makes the folder fail to open.
TEST(TileFolderReader, PropertiesFileVariants)
{
    // The lists run from the full size down. An edge is the size of the last tile of a level: 1000
    // x 600 in 4 x 3 tiles leaves 232 x 88. The tile count is the declared one, so the case with
    // 99 expects 99 although its levels hold 8 tiles.
    const struct {
        const char* name;
        const char* text;
        bool opens;
        std::vector<IntPair> sizes;
        std::vector<IntPair> grids;
        std::vector<IntPair> edges;
        int tileCount;
    } cases[] = {
        {"canonical",
         "<IMAGE_PROPERTIES WIDTH=\"1000\" HEIGHT=\"600\" NUMTILES=\"21\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
         "TILESIZE=\"256\" />",
         true, {{1000, 600}, {500, 300}, {250, 150}}, {{4, 3}, {2, 2}, {1, 1}}, {{232, 88}, {244, 44}, {250, 150}},
         21},
        {"lower case", "<image_properties width=\"1000\" height=\"600\" numtiles=\"21\" tilesize=\"256\"/>", true,
         {{1000, 600}, {500, 300}, {250, 150}}, {{4, 3}, {2, 2}, {1, 1}}, {{232, 88}, {244, 44}, {250, 150}}, 21},
        {"spaces", "<IMAGE_PROPERTIES\nWIDTH = \"1 000\" HEIGHT= \"600\" NUMTILES =\"21\" TILESIZE = \"256\" />", true,
         {{1000, 600}, {500, 300}, {250, 150}}, {{4, 3}, {2, 2}, {1, 1}}, {{232, 88}, {244, 44}, {250, 150}}, 21},
        {"one tile", "<X WIDTH=\"200\" HEIGHT=\"100\" NUMTILES=\"1\" TILESIZE=\"256\"/>", true, {{200, 100}},
         {{1, 1}}, {{200, 100}}, 1},
        {"full edge tiles", "<X WIDTH=\"512\" HEIGHT=\"256\" NUMTILES=\"3\" TILESIZE=\"256\"/>", true,
         {{512, 256}, {256, 128}}, {{2, 1}, {1, 1}}, {{256, 256}, {256, 128}}, 3},
        {"truncating halves", "<X WIDTH=\"1025\" HEIGHT=\"100\" NUMTILES=\"99\" TILESIZE=\"256\"/>", true,
         {{1025, 100}, {512, 50}, {256, 25}}, {{5, 1}, {2, 1}, {1, 1}}, {{1, 100}, {256, 50}, {256, 25}}, 99},
        {"tab before equals", "<X WIDTH\t=\"1000\" HEIGHT=\"600\" NUMTILES=\"21\" TILESIZE=\"256\"/>", false, {}, {}, {}, 0},
        {"no tile count", "<X WIDTH=\"1000\" HEIGHT=\"600\" TILESIZE=\"256\"/>", false, {}, {}, {}, 0},
        {"unquoted", "<X WIDTH=1000 HEIGHT=\"600\" NUMTILES=\"21\" TILESIZE=\"256\"/>", false, {}, {}, {}, 0},
        {"zero tile size", "<X WIDTH=\"1000\" HEIGHT=\"600\" NUMTILES=\"21\" TILESIZE=\"0\"/>", false, {}, {}, {}, 0},
        // 50000 x 50000 tiles at the first level alone: more than 32-bit tile numbers can count.
        {"tiles past 32 bits", "<X WIDTH=\"100000\" HEIGHT=\"100000\" NUMTILES=\"21\" TILESIZE=\"2\"/>", false, {}, {},
         {}, 0},
    };
    const std::string root = vqtest::scratchDir("folder_reader_props");
    for (const auto& c : cases) {
        const std::string folder = root + "/" + c.name;
        fs::create_directories(folder + "/TileGroup0");
        // A readable first tile is there in every case, so a refusal comes from the properties
        // text. Its 16 x 16 pixels do not match the level sizes, and the folder opens all the
        // same.
        ASSERT_TRUE(writePatternJpeg(folder + "/TileGroup0/0-0-0.jpg", 16, 16, 1));
        ASSERT_TRUE(vqtest::writeFile(folder + "/ImageProperties.xml", c.text));
        auto loader = openFolder(folder);
        ASSERT_EQ(loader != nullptr, c.opens) << c.name;
        if (!c.opens)
            continue;
        auto tiles = tilesOf(loader.get());
        EXPECT_EQ(tiles->getLevelSizes(0), c.sizes) << c.name;
        EXPECT_EQ(tiles->getTileCount(0), c.tileCount) << c.name;
        for (size_t level = 0; level < c.sizes.size(); ++level)
            EXPECT_EQ(tiles->getLevelTileCounts(static_cast<int>(level), 0), c.grids[level]) << c.name << level;
        vq_ptr<vq_tileDecoder_base> decoder;
        ASSERT_TRUE(tiles->createTileDecoder(decoder.put(), 0));
        // The edge sizes are a member of the concrete decoder, not of the interface. The cast is
        // unchecked, so it has to change along with the class that createTileDecoder makes.
        EXPECT_EQ(static_cast<vq_TIFFJPEGTileDecoder*>(decoder.get())->edgeSizes, c.edges) << c.name;
    }
}

// Builds one folder up step by step, from no tile to a readable first tile, and then asks for
// tiles that are damaged, absent or out of range.
TEST(TileFolderReader, FailuresAndTileChecks)
{
    const std::string root = vqtest::scratchDir("folder_reader_failures");
    vq_loader_base* none = nullptr;
    EXPECT_FALSE(createKestrixLoader(nullptr, &none));
    EXPECT_FALSE(createKestrixLoader("", &none));
    EXPECT_FALSE(createKestrixLoader((root + "/absent").c_str(), &none));
    // Failed calls must leave the caller's pointer as it was.
    EXPECT_EQ(none, nullptr);

    const std::string folder = root + "/f";
    fs::create_directories(folder + "/TileGroup0");
    ASSERT_TRUE(vqtest::writeFile(folder + "/ImageProperties.xml",
                                  "<X WIDTH=\"500\" HEIGHT=\"300\" NUMTILES=\"5\" TILESIZE=\"256\"/>"));
    EXPECT_EQ(openFolder(folder), nullptr); // no first tile
    ASSERT_TRUE(vqtest::writeFile(folder + "/TileGroup0/0-0-0.jpg", "not a JPEG file"));
    EXPECT_EQ(openFolder(folder), nullptr);
    // Half of 500 x 300, so this is the single-tile level, and opening now succeeds although the
    // larger level is incomplete.
    ASSERT_TRUE(writePatternJpeg(folder + "/TileGroup0/0-0-0.jpg", 250, 150, 2));
    // Level 0 tile (1, 0) has a damaged header; (1, 1) is missing.
    ASSERT_TRUE(vqtest::writeFile(folder + "/TileGroup0/1-1-0.jpg", std::string("\xFF\xD8\xFF\x00junk", 8)));

    auto loader = openFolder(folder);
    ASSERT_NE(loader, nullptr);
    auto tiles = tilesOf(loader.get());
    vq_ptr<vq_raw_tile> raw;
    EXPECT_TRUE(tiles->loadRawTile(0, 0, 1, 0, raw.put()));
    EXPECT_EQ(raw->getSize(), IntPair(250, 150));
    // Reading raw needs only the file, not a valid header: the call succeeds and reports the size
    // as 0 x 0. Decoding the same tile fails below.
    EXPECT_TRUE(tiles->loadRawTile(1, 0, 0, 0, raw.put()));
    EXPECT_EQ(raw->getSize(), IntPair(0, 0));
    auto decoded = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_FALSE(tiles->loadTile(1, 0, 0, 0, decoded.get(), 4));
    EXPECT_FALSE(tiles->loadRawTile(1, 1, 0, 0, raw.put()));
    EXPECT_FALSE(tiles->loadRawTile(0, 0, 2, 0, raw.put()));
    EXPECT_FALSE(tiles->loadRawTile(0, 0, -1, 0, raw.put()));
    EXPECT_FALSE(tiles->loadRawTile(0, 0, 0, 1, raw.put()));

    // Positions are checked against the grid, 2 x 2 at level 0 and 1 x 1 at level 1, not against
    // the disk: (1, 1) is valid although its file is missing. Image -1 is accepted, image 1 is
    // not.
    const struct {
        int x, y, level, image;
        bool valid;
    } positions[] = {{1, 1, 0, 0, true}, {2, 0, 0, 0, false}, {0, 2, 0, 0, false}, {0, 0, 1, 0, true},
                     {1, 0, 1, 0, false}, {0, 0, 2, 0, false}, {-1, 0, 0, 0, false}, {0, 0, 0, 1, false},
                     {0, 0, 0, -1, true}};
    for (const auto& p : positions)
        EXPECT_EQ(tiles->isValidTile(p.x, p.y, p.level, p.image), p.valid) << p.x << p.y << p.level << p.image;

    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    // The subsampling in the report comes from the tile files, as the properties text says nothing
    // about it.
    EXPECT_EQ(reportText(info.get(), root + "/report.txt"), "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n");
    vq_stripLoader_base* strips = nullptr;
    // A tile folder is read by tiles; its loader refuses to give a strip reader.
    EXPECT_FALSE(loader->getStripLoader(&strips));
}
