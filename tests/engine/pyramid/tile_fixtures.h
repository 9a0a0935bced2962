// Small tiles with known pixels for the tile, quad and level tests.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/imageContainer.h"
#include "engine/pyramid/zoom_tile.h"

namespace pyramidtest {

using PixelFn = std::function<uint8_t(int x, int y, int channel)>;

// Sums wrap modulo 256: (10, 20, 2) gives 70 + 260 + 122 = 452, stored as 196. Different places
// can share a value, as (13, 0) and (0, 7) both give 91 in channel 0.
inline uint8_t patternPixel(int x, int y, int channel)
{
    return static_cast<uint8_t>(x * 7 + y * 13 + channel * 61);
}

// A container of the format whose samples follow fn; full size = visible size
// unless a crop is given.
inline vq_ptr<imageContainer> makeContainer(int32_t format, int32_t w, int32_t h, const PixelFn& fn = patternPixel,
                                            int32_t cropW = -1, int32_t cropH = -1)
{
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    c->create(format, w, h, false);
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    // Read after create(), which is given the format; it is also the distance in bytes between
    // neighbouring pixels of a row.
    const int32_t channels = c->getChannels();
    // Rows start `step` bytes apart, which need not equal w * channels, so the offset is worked
    // out from y each time.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t ch = 0; ch < channels; ++ch)
                data[y * step + x * channels + ch] = fn(x, y, ch);
    c->unlockPixels();
    // The crop comes after the fill, so fn has also set the pixels outside the visible size. cropW
    // alone decides whether to crop; give both sizes.
    if (cropW >= 0)
        c->crop(cropW, cropH);
    return c;
}

// Coordinates and channel are not checked against the container, so the caller must keep them in
// range.
inline uint8_t pixelAt(imageContainer* c, int32_t x, int32_t y, int32_t channel = 0)
{
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    // Copied out while the lock is held, since `data` is used only between lock and unlock.
    const uint8_t v = data[y * step + x * c->getChannels() + channel];
    c->unlockPixels();
    return v;
}

inline vq_ptr<vq_zoom_tile_base> makeRgbTile(int32_t x, int32_t y, int32_t level, int32_t w, int32_t h,
                                             const PixelFn& fn = patternPixel, int32_t cropW = -1,
                                             int32_t cropH = -1)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTile(&t);
    t->setKey(vq_tileKey(x, y, level));
    // The temporary vq_ptr is gone after this statement; from then on the container lives by the
    // tile's own reference.
    t->setContainer(makeContainer(vq_fmtRGB24, w, h, fn, cropW, cropH).get());
    return t;
}

// fn's channel picks the plane: 0 is Y, 1 Cb, 2 Cr. Chroma samples are asked for at chroma plane
// coordinates, so with patternPixel the Cb sample at (1, 0) is 7 + 61 = 68 whatever the
// subsampling.
inline vq_ptr<vq_zoom_tile_base> makeYCbCrTile(int32_t x, int32_t y, int32_t level, int32_t w, int32_t h,
                                               int32_t subsampling, const PixelFn& fn = patternPixel)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTileYCbCr(&t);
    t->setSubsampling(subsampling);
    t->setKey(vq_tileKey(x, y, level));
    const IntPair c = chromaPlaneSize(IntPair(w, h), subsampling);
    // The lambda drops the channel makeContainer passes and puts in the plane's own.
    t->setContainer(makeContainer(vq_fmtPlaneY, w, h, [&](int px, int py, int) { return fn(px, py, 0); }).get());
    t->setContainer(
        makeContainer(vq_fmtPlaneCb, c.first, c.second, [&](int px, int py, int) { return fn(px, py, 1); }).get());
    t->setContainer(
        makeContainer(vq_fmtPlaneCr, c.first, c.second, [&](int px, int py, int) { return fn(px, py, 2); }).get());
    return t;
}

// Returns a borrowed pointer, or null when the tile has no container for the plane; don't use it
// after the tile lets go of that container.
inline imageContainer* containerOf(vq_zoom_tile_base* tile, int32_t plane)
{
    vq_ptr<imageContainer> c;
    if (!tile->getContainer(c, plane))
        return nullptr;
    return c.get(); // the tile keeps its own reference
}

// Crops a YCbCr tile to a visible luma size, its chroma planes to what that
// size holds at the tile's subsampling.
inline void cropYCbCrTile(vq_zoom_tile_base* tile, IntPair visible)
{
    const IntPair chroma = chromaPlaneSize(visible, tile->getSubsampling());
    // The results are used without a null check, so the tile must already hold all three planes.
    containerOf(tile, planeY)->crop(visible.first, visible.second);
    containerOf(tile, planeCb)->crop(chroma.first, chroma.second);
    containerOf(tile, planeCr)->crop(chroma.first, chroma.second);
}

} // namespace pyramidtest
