// Tile-save jobs and their holders.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/pyramid/tile_saver.h"
#include "tests/engine/pyramid/tile_fixtures.h"

using namespace pyramidtest;

namespace {

TEST(TileSaver, DefaultJobIsStopMarker)
{
    vq_tile_saver job;
    // A stop marker is a job that was never given a holder. The format -1 does not identify one,
    // since a job filled with a null container answers -1 too and is still not a stop job.
    EXPECT_TRUE(job.isStopJob());
    EXPECT_EQ(job.getFormat(), -1);
    vq_ptr<imageContainer> c;
    EXPECT_FALSE(job.getContainer(&c, 4));
    EXPECT_EQ(job.quality, 50);
    EXPECT_EQ(job.colourSpace, 3);
    EXPECT_EQ(job.subsampling, 5);
}

TEST(TileSaver, HolderTable)
{
    auto rgb = makeContainer(vq_fmtRGB24, 4, 4);
    auto raw = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    auto y = makeContainer(vq_fmtPlaneY, 4, 4), cb = makeContainer(vq_fmtPlaneCb, 2, 2);
    const struct {
        const char* name;
        std::function<bool(vq_tile_saver&)> fill;
        int format;
        // Whether getContainer succeeds for each code: 4 is the RGB container, and 7, 8 and 9 are
        // the Y, Cb and Cr planes.
        bool planes[4]; // 4, 7, 8, 9
        bool raw;
    } cases[] = {
        {"rgb", [&](vq_tile_saver& j) { return j.setContainer(rgb.get()); }, 4, {true, false, false, false}, false},
        {"null container", [&](vq_tile_saver& j) { return j.setContainer(nullptr); }, -1, {true, false, false, false}, false},
        {"raw", [&](vq_tile_saver& j) { return j.setRawTile(raw.get()); }, 10, {false, false, false, false}, true},
        {"ycbcr", [&](vq_tile_saver& j) { return j.setYCbCrPlanes(y.get(), cb.get(), nullptr); }, 3, {false, true, true, true}, false},
    };
    const int planeCodes[4] = {4, 7, 8, 9};
    for (const auto& c : cases) {
        vq_tile_saver job;
        ASSERT_TRUE(c.fill(job)) << c.name;
        EXPECT_FALSE(job.isStopJob());
        EXPECT_EQ(job.getFormat(), c.format) << c.name;
        for (int i = 0; i < 4; ++i) {
            vq_ptr<imageContainer> out;
            EXPECT_EQ(job.getContainer(&out, planeCodes[i]), c.planes[i]) << c.name << " plane " << planeCodes[i];
            // Success and a non-null result must go together, even where the job was filled with
            // null: the null container row expects a container for code 4, and the ycbcr row
            // expects one for code 9 although no Cr plane was passed.
            EXPECT_EQ(out != nullptr, c.planes[i]);
        }
        // A missing output pointer is refused even when the job's own format is asked for.
        EXPECT_FALSE(job.getContainer(nullptr, c.format));
        vq_ptr<vq_raw_tile> r;
        EXPECT_EQ(job.holder->getRawTile(&r), c.raw) << c.name;
    }
}

TEST(TileSaver, SharesContainersAndSubsampling)
{
    auto y = makeContainer(vq_fmtPlaneY, 4, 4);
    vq_tile_saver job;
    job.setYCbCrPlanes(y.get(), nullptr, nullptr);
    // Without an explicit value the plane holder answers 5, the same number a default job carries
    // in its subsampling field.
    EXPECT_EQ(job.holder->getSubsampling(), 5);
    job.holder->setSubsampling(4);
    EXPECT_EQ(job.holder->getSubsampling(), 4);
    vq_ptr<imageContainer> out;
    ASSERT_TRUE(job.getContainer(&out, 7));
    EXPECT_EQ(out.get(), y.get()); // shared, not copied

    vq_tile_saver rgb;
    // The temporary pointer is gone after this statement, so the job's holder alone keeps the
    // container alive.
    rgb.setContainer(makeContainer(vq_fmtRGB24, 2, 2).get());
    rgb.holder->setSubsampling(4);
    // The RGB holder ignores the 4 it was given and goes on answering 1; only the plane holder
    // stores the value.
    EXPECT_EQ(rgb.holder->getSubsampling(), 1);
}

TEST(TileSaver, CopySharesHolder)
{
    vq_tile_saver job;
    job.outputPath = "a/b.jpg";
    job.quality = 77;
    job.setContainer(makeContainer(vq_fmtRGB24, 2, 2).get());
    // A plain pointer adds no reference, so the count of 2 below comes from the job and its copy
    // alone, and it drops to 1 when the copy leaves its scope.
    vq_tile_saver_container_base* holder = job.holder.get();
    {
        vq_tile_saver copy(job);
        EXPECT_EQ(copy.holder.get(), holder);
        EXPECT_EQ(copy.outputPath, "a/b.jpg");
        EXPECT_EQ(copy.quality, 77);
        EXPECT_EQ(holder->refCount(), 2);
    }
    EXPECT_EQ(holder->refCount(), 1);
    EXPECT_EQ(job.getFormat(), 4);
}

// Tiles stored whole beyond their picture: the part of each tile inside the
// picture, and the picture's last column and row repeated over the rest,
// every sample of an RGB tile and of a plane held to the picture read at the
// nearest place inside the part. A tile inside its part is handed back
// itself, and formats of other samples are refused.
TEST(TileSaver, TilesRepeatThePicturesEdgeBeyondIt)
{
    // 1000 x 700 in tiles of 512 (and 256 x 128): the edge tiles hold 488
    // and 188 pixels; a picture ending one pixel into a tile gives 1.
    EXPECT_EQ(pictureInTile(IntPair(1000, 700), IntPair(0, 0), IntPair(512, 512)), IntPair(512, 512));
    // Tile (1, 1) starts at pixel (512, 512), which leaves 1000 - 512 = 488 columns and 700 - 512
    // = 188 rows.
    EXPECT_EQ(pictureInTile(IntPair(1000, 700), IntPair(1, 1), IntPair(512, 512)), IntPair(488, 188));
    // Column 4 starts at 4 x 256 = 1024 and row 2 at 2 x 128 = 256, so a single column and a
    // single row remain.
    EXPECT_EQ(pictureInTile(IntPair(1025, 257), IntPair(4, 2), IntPair(256, 128)), IntPair(1, 1));
    // Column 2 starts at 1024, past the picture's 1000 columns. The width is held at 1 instead of
    // going negative, so there is still a column to repeat.
    EXPECT_EQ(pictureInTile(IntPair(1000, 700), IntPair(2, 0), IntPair(512, 512)), IntPair(1, 512));

    const struct {
        int32_t format;
        // The parts cover repeating both ways, a single sample spread over the whole tile (1 x 1),
        // rows alone (full width, 8 x 3) and columns alone (full height, 3 x 8).
        IntPair size, part;
    } cases[] = {
        {vq_fmtRGB24, {16, 12}, {5, 7}},
        {vq_fmtPlaneY, {16, 16}, {1, 1}},
        {vq_fmtPlaneCb, {8, 8}, {8, 3}},
        {vq_fmtPlaneCr, {8, 8}, {3, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto tile = makeContainer(c.format, c.size.first, c.size.second);
        vq_ptr<imageContainer> out;
        ASSERT_TRUE(repeatEdgeBeyond(tile.get(), c.part, out));
        ASSERT_NE(out, nullptr);
        // Filling must go into a new container, because the source tile is passed again below and
        // its own pixels must not have changed hands.
        EXPECT_NE(out.get(), tile.get());
        ASSERT_EQ(out->getFormat(), c.format);
        ASSERT_EQ(IntPair(out->getWidth(), out->getHeight()), c.size);
        const int32_t channels = out->getChannels();
        uint8_t* data = nullptr;
        int32_t step = 0;
        out->lockPixels(&data, &step);
        int wrong = 0;
        // Clamping both coordinates to the part gives the nearest sample inside it: with a 5 x 7
        // part, (10, 9) must equal the pattern at (4, 6). Rows are addressed by step, which may be
        // longer than the pixels of a row.
        for (int32_t y = 0; y < c.size.second; ++y)
            for (int32_t x = 0; x < c.size.first; ++x)
                for (int32_t ch = 0; ch < channels; ++ch)
                    wrong += data[y * step + x * channels + ch] !=
                             patternPixel(std::min(x, c.part.first - 1), std::min(y, c.part.second - 1), ch);
        out->unlockPixels();
        EXPECT_EQ(wrong, 0);

        vq_ptr<imageContainer> same;
        ASSERT_TRUE(repeatEdgeBeyond(tile.get(), c.size, same));
        EXPECT_EQ(same.get(), tile.get());
    }
    // This format has 16-bit samples, which the edge repeat does not handle, so the call must fail
    // even though the part is valid.
    auto deep = makeContainer(vq_fmtRGB48, 4, 4);
    vq_ptr<imageContainer> out;
    EXPECT_FALSE(repeatEdgeBeyond(deep.get(), IntPair(2, 2), out));
}

} // namespace
