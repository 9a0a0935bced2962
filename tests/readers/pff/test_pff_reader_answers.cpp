// What the PFF reader answers through the tile reader interface: stored
// JPEG tiles completed with their chunk, passed on raw or decoded.
#include <gtest/gtest.h>

#include "readers/pff/pff_tile_loader.h"
#include "tests/outputs/pff/pff_fixture.h"
#include "tests/readers/reader_answers.h"

using namespace pfftest;
using namespace readertest;

TEST(PffReaderAnswers, TileReaderOfAWrittenFile) {
    const std::string dir = vqtest::scratchDir("pff_reader_answers");
    const Pyramid p(300, 200, 256);  // 2 x 1 tiles, then one of 150 x 100
    SaverFile f(dir, "answers.pff");
    p.declare(*f.saver, {90}, 3, 4);
    for (const Tile& t : p.tiles) ASSERT_TRUE(p.add(*f.saver, t));
    ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
    f.close();

    vq_ptr<vq_stream> s;
    ASSERT_EQ(openReadStream(f.path.c_str(), s.put()), 0);
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(createPFFTileLoader(s.get(), tiles.put()));
    TileReaderAnswers t;
    t.tileCount = 3;
    t.fileSize = int64_t(vqtest::readFile(f.path).size());
    t.pixelFormat = 3;
    t.compression = 7;
    t.subsampling = 4;
    t.rawTiles = t.rawYCbCr = t.rawCodec = t.jpeg = t.tileDecoder = true;
    t.decodedTile = t.planeTile = t.rawTile = true;
    expectTileReaderAnswers(tiles.get(), t);
}
