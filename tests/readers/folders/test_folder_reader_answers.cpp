// What the folder readers answer through the reader interfaces: a Kestrix
// tile folder (file info, loader, tile reader of stored JPEG tiles) and a
// Bacus slide folder (file info, loader, tile and strip readers).
#include <filesystem>

#include <gtest/gtest.h>

#include "readers/folders/bacus_reader.h"
#include "readers/folders/kestrix_folder_reader.h"
#include "support/test_env.h"
#include "tests/readers/folders/folder_fixtures.h"
#include "tests/readers/reader_answers.h"

namespace fs = std::filesystem;
using namespace foldertest;
using namespace readertest;

namespace {

// A tile folder of a 300 x 200 image in tiles of 256: the single-tile level
// of 150 x 100 (folder level 0) and the base level of 2 x 1 tiles (folder
// level 1), all in group 0; the properties declare `numTiles` tiles.
std::string writeTileFolder(const std::string& folder, int numTiles) {
    fs::create_directories(folder + "/TileGroup0");
    EXPECT_TRUE(vqtest::writeFile(folder + "/ImageProperties.xml",
                                  "<IMAGE_PROPERTIES WIDTH=\"300\" HEIGHT=\"200\" NUMTILES=\"" +
                                      std::to_string(numTiles) + "\" NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"256\" />"));
    EXPECT_TRUE(writePatternJpeg(folder + "/TileGroup0/0-0-0.jpg", 150, 100, 1));
    EXPECT_TRUE(writePatternJpeg(folder + "/TileGroup0/1-0-0.jpg", 256, 200, 2));
    EXPECT_TRUE(writePatternJpeg(folder + "/TileGroup0/1-1-0.jpg", 44, 200, 3));
    return folder;
}

// A Bacus slide of 2 x 1 frames of 40 x 24 on a regular grid, 20 times
// magnified.
std::string writeTwoFrameBacusSlide(const std::string& folder) {
    fs::create_directories(folder);
    EXPECT_TRUE(writePatternJpeg(folder + "/Da1.jpg", 40, 24, 4));
    EXPECT_TRUE(writePatternJpeg(folder + "/Da2.jpg", 40, 24, 5));
    EXPECT_TRUE(vqtest::writeFile(folder + "/FinalScan.ini",
                                  "[Header]\r\niImageWidth=40\r\niImageHeight=24\r\nlXStepSize=1000\r\n"
                                  "lYStepSize=1000\r\ndMagnification=20.0\r\n"
                                  "[Da1]\r\nx=0\r\ny=0\r\n[Da2]\r\nx=1000\r\ny=0\r\n"));
    return folder;
}

// Both folders hold 4:2:0 JPEG files, which their loaders hand on as tiles,
// raw or decoded, as YCbCr planes or as pixels.
void expectStoredJpegTiles(vq_loader_base* loader, int tileCount, int magnification) {
    LoaderAnswers answers;
    answers.tileLoader = true;
    answers.planes = true;  // YCbCr tiles
    expectLoaderAnswers(loader, answers);

    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(loader->getTileLoader(tiles.put()));
    TileReaderAnswers t;
    t.tileCount = tileCount;
    t.magnification = magnification;
    t.pixelFormat = 3;
    t.compression = 7;
    t.subsampling = 4;
    t.rawTiles = t.rawYCbCr = t.rawCodec = t.jpeg = t.tileDecoder = true;
    t.decodedTile = t.planeTile = t.rawTile = t.storedTile = true;
    expectTileReaderAnswers(tiles.get(), t);
}

} // namespace

// Stored JPEG tiles, passed on raw or decoded; the tile count is the one the
// properties declare, even when the levels hold another.
TEST(FolderReaderAnswers, TileFolder) {
    const std::string folder = writeTileFolder(vqtest::scratchDir("folder_answers") + "/folder", 7);
    vq_ptr<vq_loader_base> loader;
    ASSERT_TRUE(createKestrixLoader(folder.c_str(), loader.put()));
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    EXPECT_EQ(info->getPixelFormat(), 3);
    FileInfoAnswers fileInfo;
    fileInfo.levelCount = 2;
    fileInfo.tiled = true;
    fileInfo.tileSize = IntPair(256, 256);
    fileInfo.pyramid = true;
    fileInfo.quality = 0;      // nothing sets it
    fileInfo.subsampling = 4;  // the first tile's 4:2:0
    expectFileInfoAnswers(info.get(), fileInfo);
    expectStoredJpegTiles(loader.get(), 7, 0);
}

// Frames of a regular grid as tiles of one level, or strips of the slide.
TEST(FolderReaderAnswers, BacusSlide) {
    const std::string folder = writeTwoFrameBacusSlide(vqtest::scratchDir("folder_answers") + "/bacus");
    vq_ptr<vq_loader_base> loader;
    ASSERT_TRUE(createBacusLoader(folder.c_str(), false, loader.put()));
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    EXPECT_EQ(info->getImageSize(), IntPair(80, 24));
    FileInfoAnswers fileInfo;
    fileInfo.tiled = true;  // a regular grid
    fileInfo.tileSize = IntPair(40, 24);
    fileInfo.pyramid = true;
    fileInfo.quality = 0;
    fileInfo.subsampling = 4;
    expectFileInfoAnswers(info.get(), fileInfo);
    expectStoredJpegTiles(loader.get(), 2, 20);

    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    StripAnswers s;
    s.minTileSize = 24 / 4;
    // Frames are placed into strips of any height: the whole slide may be one.
    s.maxStripHeight = 24;
    s.subsampling = 4;
    s.format = 3;
    expectStripAnswers(strips.get(), s);
}
