/*
 * Makes small pictures that are grey except for a saturated last column, and checks the chroma a
 * codec kept for that column. The tile passed to the check must be the one the picture was made
 * from, because the expected plane size and colours are computed from it.
 */
#include "tests/j2k/odd_width_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "j2k/decode_harness.h"
#include "support/pattern_image.h"

namespace j2ktest {

const std::vector<OddWidthTile>& OddWidthTiles() {
    static const std::vector<OddWidthTile> tiles = {
        {1, 16, {255, 0, 255}}, {3, 5, {0, 255, 0}}, {33, 12, {255, 0, 255}}, {255, 9, {0, 255, 0}}};
    return tiles;
}

vq_ptr<imageContainer> OddWidthImage(const OddWidthTile& tile) {
    return vqtest::makePatternImage(vq_fmtRGB24, tile.width, tile.height, [&tile](int x, int, int c) {
        return uint8_t(x == tile.width - 1 ? tile.last[size_t(c)] : 128);
    });
}

void ExpectLastChromaColumn(const std::string& dir, const std::string& codestream, const OddWidthTile& tile,
                            int tolerance) {
    const double r = tile.last[0], g = tile.last[1], b = tile.last[2];
    // For 255, 0, 255 this gives Cb 212.5 and Cr 234.8; averaging in a grey neighbour would pull
    // both towards 128.
    const double own[2] = {128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
    // Width 33 gives 17 samples: sample 16 covers pixel 32 alone, sample 15 the grey pixels 30 and
    // 31.
    const int cw = (tile.width + 1) / 2;
    for (int k = 1; k <= 2; ++k) {
        const std::vector<std::vector<int32_t>> plane = ReferenceDecode(dir, codestream, k);
        ASSERT_EQ(plane.size(), 1u) << "component " << k;
        ASSERT_EQ(plane[0].size(), size_t(cw) * tile.height) << "component " << k;
        for (int y = 0; y < tile.height; ++y) {
            const int32_t* row = plane[0].data() + size_t(y) * cw;
            EXPECT_LE(std::abs(row[cw - 1] - std::lround(own[k - 1])), tolerance)
                << (k == 1 ? "Cb" : "Cr") << " of the last column of a tile " << tile.width << " wide, row " << y
                << ": " << row[cw - 1] << ", the column's own " << own[k - 1];
            // A tile one pixel wide has a single chroma sample and so no grey neighbour.
            if (cw > 1) {
                EXPECT_LE(std::abs(row[cw - 2] - 128), tolerance)
                    << (k == 1 ? "Cb" : "Cr") << " next to the last column, row " << y;
            }
        }
    }
}

} // namespace j2ktest
