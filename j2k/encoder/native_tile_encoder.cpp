// Tile encoder over the built-in JPEG 2000 encoder core.
#include "j2k/encoder/native_tile_encoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "j2k/codec_types.h"
#include "j2k/codestream_buffer.h"
#include "j2k/encoder/codestream_writer.h"
#include "jpeg/jpeg_saver.h"
#include "primitives/core/depth.h"
#include "primitives/core/planar.h"
#include "primitives/jpeg/color/color.h"
#include "primitives/jpeg/sampling/sampling.h"

namespace {

// Holds a container's pixels locked for reading while it lives.
class LockedPixels {
public:
    // The lock is taken here and released in the destructor, so early returns and exceptions
    // release it too. The container is held by plain pointer and must outlive this object; `data`
    // and `step` are to be used only within that life.
    explicit LockedPixels(imageContainer* c) : c_(c) { c_->lockPixelsConst(&data, &step); }
    ~LockedPixels() { c_->unlockPixels(); }
    // A copy would unlock the same container a second time.
    LockedPixels(const LockedPixels&) = delete;
    LockedPixels& operator=(const LockedPixels&) = delete;
    const uint8_t* data = nullptr;
    int32_t step = 0;

private:
    imageContainer* c_;
};

// Whole 8-bit planes of one size sharing one step.
struct BytePlanes {
    std::vector<uint8_t> bytes;
    int32_t step = 0;
    // Planes lie back to back, so `height` must be the one given to the constructor: with width 5
    // and height 4, plane 2 starts at byte 40.
    uint8_t* plane(int k, int32_t height) { return bytes.data() + size_t(k) * size_t(step) * size_t(height); }
    BytePlanes(int count, int32_t width, int32_t height)
        : bytes(size_t(count) * size_t(std::max(width, 1)) * size_t(std::max(height, 1))), step(std::max(width, 1)) {}
};

// The step counts bytes, not samples, hence the detour through a byte pointer.
int32_t* planeRow(ComponentPlanes& planes, uint32_t c, int32_t y) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(planes.Data(c)) + intptr_t(y) * planes.Step(c));
}

// The code-stream into the stream in writes of at most 1024 bytes.
bool drain(CodestreamBuffer& buffer, vq_stream* out) {
    uint8_t chunk[1024];
    // The loop ends because ReadOut takes what it returns out of the buffer. A short write stops
    // it at once, but chunks already written stay in the stream, so a false result can follow
    // partial output.
    while (buffer.Size()) {
        const uint64_t n = buffer.ReadOut(chunk, sizeof chunk);
        if (out->write(chunk, static_cast<uint32_t>(n)) != static_cast<int32_t>(n))
            return false;
    }
    return true;
}

bool encodePlanes(ComponentPlanes& planes, uint16_t count, const J2KEncodeParams& params, vq_stream* out) {
    const IntPair size = planes.Size(0);
    // Unsigned 8-bit samples for up to three components; encodeCodestream reads as many entries as
    // `count` says.
    const uint8_t ssiz[3] = {7, 7, 7};
    const uint8_t levels =
        encoderLevels(static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second), params.maxLevels);
    CodestreamBuffer buffer;
    encodeCodestream(buffer, count, ssiz, levels, planes, 8,
                     static_cast<uint32_t>(size.first) * static_cast<uint32_t>(size.second) * 3u, params);
    return drain(buffer, out);
}

J2KEncodeParams lossyParams(int32_t quality) {
    J2KEncodeParams p;
    // A zero rate makes the tile pipeline skip rate allocation, so no coding pass is dropped to
    // meet a byte budget and the quality setting governs the size.
    p.rate = 0.0;
    p.useQualityTable = 1;
    p.guardBits = 1;
    p.quality = quality;
    return p;
}

} // namespace

bool createJ2KTileEncoder(vq_tileEncoder_base** out) {
    if (out == nullptr)
        return false;
    auto* e = new (std::nothrow) vq_J2K_Native_TileEncoder;
    if (e == nullptr)
        return false;
    // The caller receives the reference taken here and has to release it. On failure `*out` is
    // left as it was.
    e->addRef();
    *out = e;
    return true;
}

bool vq_J2K_Native_TileEncoder::encodeTile(imageContainer* tile, vq_stream* out) {
    if (tile == nullptr || out == nullptr || !tile->isAllocated())
        return false;
    // Exceptions from the allocations and the encoder end as a false result, after the pixel locks
    // have been released by unwinding.
    try {
        const int32_t w = tile->getWidth(), h = tile->getHeight();
        if (w <= 0 || h <= 0)
            return false;
        // A fourth channel does not count here; the format test below still decides whether such a
        // tile is accepted. Two channels, or one channel of another depth, fail that test.
        const int32_t n = std::min(tile->getChannels(), 3);
        if (n == 1 && tile->getBitsPerSample() == 8) {
            // One channel: one grey component, from the container's samples.
            const IntPair size(w, h);
            ComponentPlanes planes;
            planes.Allocate(&size, 1);
            {
                // The inner scope ends the lock as soon as the samples are copied, before the long
                // encoding starts.
                LockedPixels px(tile);
                convert8uTo32sC1(px.data, px.step, planes.Data(0), planes.Step(0), PrimSize{w, h});
            }
            J2KEncodeParams params(fullChroma_);
            if (!fullChroma_)
                params = lossyParams(quality_);
            return encodePlanes(planes, 1, params, out);
        }
        const int32_t format = tile->getFormat();
        if (n != 3 || (format != vq_fmtRGB24 && format != vq_fmtBGR24)) {
            std::fputs("Unhandled format\n", stderr);
            return false;
        }
        // Declared outside the branch because `source` points into it until the pixels have been
        // read. The channel swap is done on a clone, which leaves the caller's tile unchanged.
        vq_ptr<imageContainer> converted;
        imageContainer* source = tile;
        if (format == vq_fmtBGR24) {
            converted = vq_ptr<imageContainer>::adopt(imageContainer::create());
            if (converted == nullptr || !converted->cloneFrom(tile, false) || !converted->convertTo(vq_fmtRGB24))
                return false;
            source = converted.get();
        }
        // Chroma planes of a half-width layout are ceil(w / 2) wide, the
        // width the code-stream declares for them.
        const int32_t cw = fullChroma_ ? w : (w + 1) / 2;
        const IntPair sizes[3] = {IntPair(w, h), IntPair(cw, h), IntPair(cw, h)};
        ComponentPlanes planes;
        planes.Allocate(sizes, 3);
        // All three planes are full width even when chroma will be halved, because the colour
        // split comes first and the halving reads its result.
        BytePlanes bytes(3, w, h);
        uint8_t* const split[3] = {bytes.plane(0, h), bytes.plane(1, h), bytes.plane(2, h)};
        {
            LockedPixels px(source);
            // Full chroma keeps the RGB samples as components; the other branch converts to YCbCr,
            // whose planes 1 and 2 are then halved in width.
            if (fullChroma_)
                copyPixelsToPlanes8uC3(px.data, px.step, split, bytes.step, PrimSize{w, h});
            else
                rgbPixelsToYCbCrPlanes(px.data, px.step, split, bytes.step, PrimSize{w, h});
        }
        if (fullChroma_) {
            for (uint32_t c = 0; c < 3; ++c)
                convert8uTo32sC1(split[c], bytes.step, planes.Data(c), planes.Step(c), PrimSize{w, h});
            return encodePlanes(planes, 3, J2KEncodeParams(true), out);
        }
        // Box-filtered halving over the picture alone: for an odd width the
        // primitive pairs the last column with itself, so the last chroma
        // sample is that column's own.
        BytePlanes half(2, cw, h);
        convert8uTo32sC1(split[0], bytes.step, planes.Data(0), planes.Step(0), PrimSize{w, h});
        for (int k = 0; k < 2; ++k) {
            // `k` counts chroma planes only, so the source plane and the component are both k + 1;
            // component 0 is luma at full width.
            downsampleH2V1Box(split[k + 1], bytes.step, PrimSize{w, h}, half.plane(k, h), half.step, PrimSize{cw, h});
            convert8uTo32sC1(half.plane(k, h), half.step, planes.Data(uint32_t(k) + 1), planes.Step(uint32_t(k) + 1),
                             PrimSize{cw, h});
        }
        return encodePlanes(planes, 3, lossyParams(quality_), out);
    } catch (...) {
        return false;
    }
}

bool vq_J2K_Native_TileEncoder::encodeTileYCbCr(imageContainer* y, imageContainer* cb, imageContainer* cr,
                                                int subsampling, vq_stream* out) {
    if (out == nullptr || y == nullptr || !y->isAllocated() || cb == nullptr || cr == nullptr ||
        !cb->isAllocated() || !cr->isAllocated())
        return false;
    // `subsampling` describes the planes passed in, `subsampling_` the encoder's own setting; the
    // value 5 is refused in either.
    if (subsampling == 5 || subsampling_ == 5)
        return false;
    try {
        // Full chroma keeps 4:4:4 planes whole: they go through RGB to the
        // lossless path instead of being refused.
        if (fullChroma_ && (subsampling == 1 || subsampling_ == 1)) {
            // Either value being 1 leads here, so the planes may still be subsampled;
            // fromYCbCrPlanes is therefore told the layout of the input. The result then takes the
            // full-chroma path of encodeTile.
            vq_ptr<imageContainer> rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
            if (rgb == nullptr || !rgb->fromYCbCrPlanes(y, cb, cr, subsampling))
                return false;
            return encodeTile(rgb.get(), out);
        }
        if (subsampling_ != 2)
            return false;
        // These own the resampled planes and must last until the copy below, since `cb` and `cr`
        // become plain pointers into them.
        vq_ptr<imageContainer> newCb, newCr;
        if (subsampling != 2) {
            newCb = vq_ptr<imageContainer>::adopt(imageContainer::create());
            newCr = vq_ptr<imageContainer>::adopt(imageContainer::create());
            if (newCb == nullptr || newCr == nullptr || !convertChromaPlane(subsampling, 2, cb, newCb.get()) ||
                !convertChromaPlane(subsampling, 2, cr, newCr.get()))
                return false;
            cb = newCb.get();
            cr = newCr.get();
        }
        const int32_t w = y->getWidth(), h = y->getHeight();
        if (w <= 0 || h <= 0)
            return false;
        // Chroma planes as the code-stream declares them, (ceil(w / 2), h);
        // a plane that falls short repeats its last column or row.
        const int32_t cw = (w + 1) / 2;
        const IntPair sizes[3] = {IntPair(w, h), IntPair(cw, h), IntPair(cw, h)};
        ComponentPlanes planes;
        planes.Allocate(sizes, 3);
        {
            LockedPixels px(y);
            convert8uTo32sC1(px.data, px.step, planes.Data(0), planes.Step(0), PrimSize{w, h});
        }
        imageContainer* chroma[2] = {cb, cr};
        for (uint32_t k = 0; k < 2; ++k) {
            const int32_t sw = chroma[k]->getWidth(), sh = chroma[k]->getHeight();
            // Clamping to the last row or column needs at least one of each. Nothing has gone to
            // the stream yet, so this refusal leaves no partial output.
            if (sw <= 0 || sh <= 0)
                return false;
            LockedPixels px(chroma[k]);
            for (int32_t row = 0; row < h; ++row) {
                // With h = 5 and a chroma plane 4 rows high, row 4 reads row 3 again. Columns work
                // alike: for w = 5, cw is 3, and a plane 2 wide gives its column 1 to x = 2.
                const uint8_t* src = px.data + intptr_t(std::min(row, sh - 1)) * px.step;
                int32_t* dst = planeRow(planes, k + 1, row);
                for (int32_t x = 0; x < cw; ++x)
                    dst[x] = src[std::min(x, sw - 1)];
            }
        }
        // Chroma is already at the declared size, so the planes go straight to the lossy settings
        // with no colour conversion.
        return encodePlanes(planes, 3, lossyParams(quality_), out);
    } catch (...) {
        return false;
    }
}
