// The JPEG 2000 tile decoder of SVS and TIFF files under an allocation
// ceiling: this executable runs with the sanitizer's largest single
// allocation capped at 24 MB, above the RGB pixels of a 2560 x 2560 tile
// (19.7 MB) and the tile's 8-bit planes, below one component of it held as
// 32-bit samples (26.2 MB). Tiles that declare that much in a few hundred
// bytes, in the smallest code-blocks, decode by either kind without any
// component held whole (a decoder that holds one aborts the test), holding
// at most half as much again as the tile's pixels at once (the components
// the pixels take are decoded into them), and come out as the pictures they
// were made from.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/imageContainer.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_tile_decoder.h"
#include "support/heap_peak.h"
#include "support/test_env.h"

#define BOUND_MB "24"

// Largest single allocation; a larger request aborts the test.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" BOUND_MB ":allocator_may_return_null=0";
}

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Pixels of the container that differ from `top` in rows above `split` and
// from `bottom` in the rows from it.
uint64_t Differing(imageContainer& c, int split, Rgb top, Rgb bottom) {
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c.lockPixelsConst(&px, &step);
    uint64_t n = 0;
    for (int y = 0; y < c.getHeight(); ++y) {
        const Rgb want = y < split ? top : bottom;
        const uint8_t* row = px + ptrdiff_t(y) * step;
        for (int x = 0; x < c.getWidth(); ++x)
            n += row[3 * x] != want.r || row[3 * x + 1] != want.g || row[3 * x + 2] != want.b;
    }
    c.unlockPixels();
    return n;
}

} // namespace

TEST(J2KTileDecoderBound, LargeTilesOfFewBytesDecodeWithoutAnyComponentHeldWhole) {
    // Hand-made: 2560 x 2560 4:2:2 planes in 4 x 4 code-blocks, every packet
    // empty (409,600 code-blocks in the full component, some 100 bytes of
    // code-stream); mid-grey.
    j2ktest::HandCodestream planes422;
    planes422.width = planes422.height = planes422.tileWidth = planes422.tileHeight = 2560;
    planes422.components = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
    planes422.levels = 5;
    planes422.xcb = planes422.ycb = 0;
    // opj_compress -b 4,4 -t 2560,2560 -n 8 -r 20 of a 2560 x 2600 picture
    // of ours: 2560 rows of (200, 120, 90) over 40 rows of (60, 140, 210),
    // so one flat 2560 x 2560 tile in 4 x 4 code-blocks; opj_decompress
    // gives those colours back exactly.
    const std::string flat = vqtest::readFile(VQ_FLAT_TILE_J2K);
    ASSERT_EQ(flat.size(), 987u);
    struct Case {
        const char* name;
        std::string codestream;
        IntPair size;
        int split;
        Rgb top, bottom;
    };
    const Case cases[] = {
        {"hand-made 4:2:2", j2ktest::EmptyImage(planes422), IntPair(2560, 2560), 2560, {128, 128, 128}, {}},
        {"opj_compress flat tile", flat, IntPair(2560, 2600), 2560, {200, 120, 90}, {60, 140, 210}},
    };
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(vqtest::watchHeapPeak());
#endif
    for (int kind : {0, 2}) {
        vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
        d->decoderKind = kind;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == 0 ? ", own codec" : ", OpenJPEG"));
            d->tileSize = c.size;
            vq_ptr<imageContainer> out = vq_ptr<imageContainer>::adopt(imageContainer::create());
#if defined(__SANITIZE_ADDRESS__)
            const size_t before = vqtest::resetHeapPeak();
#endif
            ASSERT_TRUE(d->decodeTile({0, 0}, 0, reinterpret_cast<const uint8_t*>(c.codestream.data()),
                                      int32_t(c.codestream.size()), out.get()));
#if defined(__SANITIZE_ADDRESS__)
            const size_t pixels = size_t(c.size.first) * size_t(c.size.second) * 3;
            EXPECT_LT(vqtest::heapPeak() - before, pixels + pixels / 2);
#endif
            ASSERT_EQ(out->getWidth(), c.size.first);
            ASSERT_EQ(out->getHeight(), c.size.second);
            EXPECT_EQ(Differing(*out, c.split, c.top, c.bottom), 0u);
        }
    }
}
