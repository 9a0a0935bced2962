// What the JP2 readers answer through the reader interfaces: the file info
// and loader, the tile reader of either codec (decoded tiles only, a busy
// flag that lock sets) and the strip reader (interleaved pixels only).
#include <gtest/gtest.h>

#include "readers/jp2/jp2_fixtures.h"
#include "readers/jp2/jp2_loader.h"
#include "support/test_env.h"
#include "tests/readers/reader_answers.h"

using namespace jp2test;
using namespace readertest;

TEST(Jp2ReaderAnswers, TiledFileThroughEveryInterface) {
    const std::string dir = vqtest::scratchDir("jp2_answers");
    // Code-stream tiles of 64 are the output tiles; the 64 x 48 level below
    // fits in one of them and is not offered.
    const std::string jp2 = CompressJp2(dir, "tiled", 128, 96, 3, "-t 64,64 -n 3");
    const int64_t fileSize = int64_t(vqtest::readFile(jp2).size());
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_loader_base> loader;
    ASSERT_TRUE(createJ2KLoader(stream.get(), loader.put()));
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader->getFileInfo(info.put()));
    FileInfoAnswers fileInfo;
    fileInfo.tiled = true;
    fileInfo.tileSize = IntPair(64, 64);
    expectFileInfoAnswers(info.get(), fileInfo);
    LoaderAnswers answers;
    answers.tileLoader = true;
    expectLoaderAnswers(loader.get(), answers);

    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind == 0 ? "built-in codec" : "OpenJPEG");
        DecoderSetting setting(kind);
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        TileReaderAnswers t;
        t.tileCount = 2 * 2;
        t.fileSize = fileSize;
        t.pixelFormat = 4;
        t.compression = 33003;
        t.decodedTile = true;
        t.lockStopsReads = true;
        expectTileReaderAnswers(tiles.get(), t);
    }

    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(loader->getStripLoader(strips.put()));
    StripAnswers s;
    s.maxStripHeight = 96;
    s.format = 4;
    expectStripAnswers(strips.get(), s);
    // The refused plane strips leave the pixel strips to start at the top.
    ASSERT_TRUE(strips->prepareStrips(96, 4));
    vq_ptr<imageContainer> strip;
    createImageContainer(strip.put());
    int rowsDone = 0;
    ASSERT_TRUE(strips->readNextStrip(&rowsDone, strip.get()));
    EXPECT_EQ(rowsDone, 96);
}
