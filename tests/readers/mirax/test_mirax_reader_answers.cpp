// What the Mirax reader answers through the tile reader interface: tiles
// rendered by the slide-access component, never stored ones.
#include <gtest/gtest.h>

#include "readers/mirax/mirax_reader.h"
#include "tests/readers/mirax/fake_slide_component.h"
#include "tests/readers/reader_answers.h"

using namespace readertest;

TEST(MiraxReaderAnswers, TileReaderOfARenderedSlide) {
    miraxtest::FakeSlideComponent fake;
    fake.setMap(16, 8);
    fake.scan(3, 2, 10, 5);  // 8 x 4 tiles, then 4 x 2
    miraxtest::InstalledComponent installed(&fake);
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(createMiraxTileLoader("/slides/answers.mrxs", tiles.put()));
    TileReaderAnswers t;
    t.tileCount = 8 * 4 + 4 * 2;
    t.pixelFormat = 1;
    t.compression = 0;
    t.decodedTile = true;
    expectTileReaderAnswers(tiles.get(), t);
    EXPECT_EQ(fake.unbalancedLocks, 0);
}
