// Seeds of the Mirax reader: scripts of a slide-access component with a
// scanned area inside its scan map and full, narrow or padded tiles, and
// one whose map has nothing scanned.
#include "platform/slide_access.h"
#include "tests/fuzz/fuzz_slide_component.h"
#include "tests/fuzz/seeds.h"

namespace {

constexpr int32_t kMapCells = 0x21807;  // one byte a cell

// A slide whose map of width x height cells has the cells from (c0, r0) to
// (c1, r1) scanned (none when c0 < 0), rendering `tiles` tiles of the shape
// given.
fuzz::SeedBytes slide(int32_t width, int32_t height, int32_t c0, int32_t r0, int32_t c1, int32_t r1, int tiles,
                      int32_t tileWidth, int32_t tileHeight, int32_t padding) {
    fuzz::SlideScriptWriter w;
    w.status(true).status(true).integerProperty(100000).integerProperty(250);
    const int32_t stride = (width + 3) / 4 * 4;
    std::vector<uint8_t> map(size_t(stride) * size_t(height), 0);
    for (int32_t r = r0; c0 >= 0 && r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) map[size_t(r) * size_t(stride) + size_t(c)] = 1;
    w.status(true).image(width, height, stride, kMapCells, uint32_t(map.size()), map).lock(true);
    const int32_t tileStride = tileWidth * 3 + padding;
    for (int i = 0; i < tiles; ++i)
        w.status(true)
            .image(tileWidth, tileHeight, tileStride, vq::platform::kSlidePixelFormatBGR24,
                   uint32_t(tileStride) * uint32_t(tileHeight))
            .lock(true);
    return w.bytes();
}

} // namespace

FUZZ_SEEDS(mirax) {
    sink.put("scanned_area.bin", slide(16, 8, 3, 2, 10, 5, 24, 256, 256, 0));
    sink.put("narrow_padded_tiles.bin", slide(6, 6, 1, 1, 4, 4, 8, 200, 100, 4));
    sink.put("nothing_scanned.bin", slide(4, 4, -1, 0, 0, 0, 4, 256, 256, 0));
}
