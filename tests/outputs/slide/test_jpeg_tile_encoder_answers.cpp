// The JPEG tile encoder through the tile encoder interface: the options of
// the JPEG 2000 encoders leave its streams as they were, it takes planes,
// and `self` hands back the pointer it is given.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "outputs/slide/jpeg_tile_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The x in the formula counts bytes, not pixels, and the sum wraps at 256: x = 4, y = 2 gives 28 +
// 6 + 90 = 124. Detail in all three channels gives the encoder's settings something to show in the
// stream.
vq_ptr<imageContainer> pattern(int w, int h) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(vq_fmtRGB24, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) p[y * step + x] = uint8_t(x * 7 + y * 3 + (x % 3) * 90);
    c->unlockPixels();
    return c;
}

// Encodes into a memory stream of its own on each call, so two results can be compared from their
// first byte. The bytes are copied out because the stream is released on return.
Bytes encoded(vq_tileEncoder_base* e, imageContainer* tile) {
    vq_stream* s = nullptr;
    EXPECT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_TRUE(e->encodeTile(tile, stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    return Bytes(m->getData(), m->getData() + m->getSize());
}

} // namespace

TEST(JpegTileEncoderAnswers, Jpeg2000OptionsChangeNothing) {
    vq_jpeg_tileEncoder* made = nullptr;
    ASSERT_TRUE(createJpegTileEncoder(&made));
    auto e = vq_ptr<vq_jpeg_tileEncoder>::adopt(made);
    e->setQuality(75);
    e->setSubsampling(4);
    e->setColourSpace(3);
    e->setWriteTables(true);
    auto tile = pattern(64, 48);
    const Bytes before = encoded(e.get(), tile.get());
    ASSERT_GT(before.size(), 100u);
    // The same encoder is used throughout, so an option that left a trace in it would show in a
    // later round too.
    for (int option : {0, 1, 7, -1}) {
        e->setEncoderOption(option);
        e->setFullChroma(option != 0);
        EXPECT_EQ(encoded(e.get(), tile.get()), before) << option;
    }
    EXPECT_TRUE(e->supportsYCbCr());
    int anything = 0;
    EXPECT_EQ(e->self(&anything), &anything);
    EXPECT_EQ(e->self(e.get()), e.get());
    EXPECT_EQ(e->self(nullptr), nullptr);
}
