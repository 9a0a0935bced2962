// Merging a 2 x 2 quad into one image and halving it into a tile of the next
// smaller level.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/pixel_lock.h"
#include "engine/pyramid/tile_quad.h"
#include "engine/pyramid/unsharp_mask.h"
#include "engine/pyramid/vq_zoomoutput.h"
#include "primitives/core/copy.h"
#include "primitives/core/memory.h"
#include "primitives/resample/pyramid_gauss.h"
#include "primitives/resample/resize_rows.h"
#include "primitives/resample/resize_sq.h"

namespace {

// Square-pixel resize code of a resampling option.
int32_t resizeCodeOf(int32_t option)
{
    // Options 2 and 7 share the cubic code, and values not listed, such as 0 or 1, fall to linear.
    // Option 8 never resizes with the code given here, because both halveSize methods treat it
    // separately.
    switch (option) {
    case 2: return resizeCubic;
    case 3: return resizeLanczos;
    case 4: return resizeCubicBSpline;
    case 5: return resizeCubicCatmullRom;
    case 6: return resizeCubicB05C03;
    case 7: return resizeCubic;
    default: return resizeLinear;
    }
}

// Callers turn a column into a byte offset with this: three 16-bit channels give 3 * 2 = 6 bytes a
// pixel.
int32_t pixelBytes(imageContainer* c)
{
    return c->getChannels() * (c->getBitsPerSample() / 8);
}

// Runs the square-pixel resize of one region with its own work buffer.
int32_t resizeRegion(int32_t format, int32_t channels, const uint8_t* src, IntPair srcSize, int32_t srcStep,
                     uint8_t* dst, int32_t dstStep, IntPair dstSize, double xFactor, double yFactor, int32_t code)
{
    // Both regions cover their whole image, so the memory at dst must hold dstSize in full at
    // dstStep bytes a row.
    const PrimRect srcRoi{0, 0, srcSize.first, srcSize.second};
    const PrimRect dstRoi{0, 0, dstSize.first, dstSize.second};
    const int32_t interpolation = code;
    int32_t bufferSize = 0;
    // The channel count sizes the work buffer, so for formats 11 and 12 it must be 1 and 3,
    // matching the calls below.
    int32_t status = resizeSquarePixelGetBufferSize(srcRoi, dstRoi, channels, interpolation, &bufferSize);
    if (status != 0)
        return status;
    // Once this succeeds there is no early return, as the cases only set the status, so the buffer
    // is freed whether or not the resize worked.
    uint8_t* buffer = allocVector8u(bufferSize);
    if (buffer == nullptr)
        return primErrMemAlloc;
    const PrimSize size{srcSize.first, srcSize.second};
    switch (format) {
    case 11:
        status = resizeSquarePixel16uC1(reinterpret_cast<const uint16_t*>(src), size, srcStep, srcRoi,
                                        reinterpret_cast<uint16_t*>(dst), dstStep, dstRoi, xFactor, yFactor, 0.0,
                                        0.0, interpolation, buffer);
        break;
    case 12:
        status = resizeSquarePixel16uC3(reinterpret_cast<const uint16_t*>(src), size, srcStep, srcRoi,
                                        reinterpret_cast<uint16_t*>(dst), dstStep, dstRoi, xFactor, yFactor, 0.0,
                                        0.0, interpolation, buffer);
        break;
    default:
        if (channels == 1)
            status = resizeSquarePixel8uC1(src, size, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor, yFactor, 0.0,
                                           0.0, interpolation, buffer);
        else
            status = resizeSquarePixel8uC3(src, size, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor, yFactor, 0.0,
                                           0.0, interpolation, buffer);
        break;
    }
    freeVector(buffer);
    return status;
}

} // namespace

// 2:1 Gaussian down-scale of one 8-bit plane (defined with the pyramid
// primitives' glue below).
bool gaussHalvePlane(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, IntPair size);

// ---- padding and saving ------------------------------------------------------

bool vq_tileQuadBase::padMembers(const IntPair& size, bool keepCrop)
{
    // Missing members are skipped, so an empty quad succeeds. The first failure stops the loop,
    // and members before it stay padded.
    for (vq_zoom_tile_base* member : {topLeft(), topRight(), bottomLeft(), bottomRight()})
        if (member != nullptr && !member->padToSize(size, keepCrop))
            return false;
    return true;
}

bool vq_tileQuadBase::saveTiles(vq_zoomoutput_base* output)
{
    if (output == nullptr)
        return false;
    // Stops at the first tile the output refuses; the tiles before it have already been handed
    // over.
    for (vq_zoom_tile_base* member : {topLeft(), topRight(), bottomLeft(), bottomRight()})
        if (member != nullptr && !output->saveTile(member))
            return false;
    return true;
}

// ---- merge ----------------------------------------------------------------------

vq_tileKey vq_tileQuadBase::resultKey() const
{
    // The members of a quad differ only in the lowest bit of x and y, so halving the key of the
    // top-left one gives the tile they share: x 4, y 2 on level 4 becomes x 2, y 1 on level 3.
    // Level 0 stays 0. The top-left member must exist.
    const vq_tileKey& k = topLeft_->getKey();
    return vq_tileKey(k.x / 2, k.y / 2, k.level == 0 ? 0 : k.level - 1);
}

bool vq_tileQuadBase::copyMembers(imageContainer* merged, int32_t plane)
{
    MemberPlace places[4];
    memberPlaces(plane, places);
    // Every member must lie inside the plane, which getMergedFullSize sizes
    // to hold them all.
    for (const MemberPlace& p : places)
        if (p.tile != nullptr) {
            // This check runs over all members before the first pixel is written, so a misplaced
            // tile fails the merge instead of writing past the plane.
            const IntPair size = p.tile->getPlaneSize(plane);
            if (p.x + size.first > merged->getFullSize().first || p.y + size.second > merged->getFullSize().second)
                return false;
        }
    PrimRect covered[4];
    int32_t count = 0;
    for (const auto& p : places)
        if (p.tile != nullptr) {
            const IntPair size = p.tile->getPlaneSize(plane);
            covered[count++] = PrimRect{p.x, p.y, size.first, size.second};
        }
    // The callers allocate the plane uncleared, so the parts no member covers, such as the place
    // of a missing neighbour at the picture's edge, get their value here.
    merged->fillOutside(covered, count, paddingByte(plane));
    const int32_t bytesPerPixel = pixelBytes(merged);
    PixelLock lock(merged);
    // The column is scaled to bytes while the row uses the step: with 6-byte pixels a member at x
    // 256 starts 1536 bytes into its row.
    for (const auto& p : places)
        if (p.tile != nullptr &&
            !p.tile->copyDataTo(lock.data() + p.y * lock.step() + p.x * bytesPerPixel, lock.step(), plane))
            return false;
    return true;
}

void vq_tileQuadBase::generateMergedOutput(vq_ptr<vq_zoom_tile_base>& out, bool clearQuad)
{
    // On this and every failure below, out is left as it came, so callers pass in a null pointer
    // and test it afterwards.
    if (topLeft_ == nullptr)
        return;
    if (topLeft_->getFormat() == 3) {
        // The key is worked out from the top-left member, so it is taken before the call, which
        // may clear the quad.
        const vq_tileKey key = resultKey();
        vq_ptr<vq_zoom_tile_base> merged;
        generateMergedOutputYCbCr(merged, clearQuad);
        if (merged != nullptr) {
            merged->setKey(key);
            out = merged;
        }
        return;
    }
    const int32_t f = topLeft_->getFormat();
    const IntPair F = getMergedFullSize(f);
    vq_ptr<vq_zoom_tile_base> result;
    topLeft_->createSameKind(&result);
    if (result == nullptr) {
        std::fputs("generateMergedOutput:failed to create zoom tile\n", stderr);
        return;
    }
    vq_ptr<imageContainer> c;
    if (!result->getContainer(c, f))
        return;
    result->setKey(resultKey());
    if (!c->createUncleared(f, F.first, F.second, false) || !copyMembers(c.get(), f))
        return;
    // The quad is cleared only after its pixels have been copied; a merge that fails earlier
    // leaves the members in place.
    if (clearQuad)
        clear();
    out = result;
}

void vq_tileQuadBase::generateMergedOutputYCbCr(vq_ptr<vq_zoom_tile_base>& out, bool clearQuad)
{
    vq_ptr<vq_zoom_tile_base> result;
    createZoomTileYCbCr(&result);
    if (result == nullptr) {
        std::fputs("generateMergedOutputYCbCr:failed to create zoom tile\n", stderr);
        return;
    }
    // One subsampling, the top-left member's, is given to the whole merged tile, which
    // generateYCbCrOutput later reads back to size the halved chroma.
    result->setSubsampling(topLeft_->getSubsampling());
    // Each plane is sized, allocated and filled by itself. A failure in a later plane drops the
    // partly built result, as out is set only at the end.
    for (int32_t plane = planeY; plane <= planeCr; ++plane) {
        vq_ptr<imageContainer> c;
        const IntPair F = getMergedFullSize(plane);
        if (!result->getContainer(c, plane) || !c->createUncleared(plane, F.first, F.second, false) ||
            !copyMembers(c.get(), plane))
            return;
    }
    if (clearQuad)
        clear();
    out = result;
}

void vq_tileQuadBase::extendOddEdge(imageContainer* container, const IntPair& size) const
{
    // A null container is given format -1, so that one range test turns away both it and formats
    // that are not single Y, Cb or Cr planes.
    const int32_t format = container == nullptr ? -1 : container->getFormat();
    if (format < planeY || format > planeCr)
        return;
    PixelLock lock(container);
    const int32_t W = container->getWidth(), H = container->getHeight();
    // With a visible width of 5, column 4 is copied to column 5, so the last 2 x 2 box averages
    // picture samples and not padding. It needs a spare column in the buffer and does nothing
    // without one.
    if ((size.first & 1) != 0 && size.first < W)
        copyRoi8uC1(lock.data() + size.first - 1, lock.step(), lock.data() + size.first, lock.step(),
                    PrimSize{1, H});
    // The row follows the column, so the sample at the corner beyond both odd edges is a picture
    // sample too. W counts bytes here because a plane has one byte per sample.
    if ((size.second & 1) != 0 && size.second < H && size.second > 0)
        std::memcpy(lock.data() + size.second * lock.step(), lock.data() + (size.second - 1) * lock.step(),
                    static_cast<size_t>(W));
}

void vq_tileQuadBase::extendOddEdges(vq_zoom_tile_base* tile, int32_t plane) const
{
    vq_ptr<imageContainer> c;
    if (tile != nullptr && tile->getContainer(c, plane))
        extendOddEdge(c.get(), getMergedSize(plane));
}

void vq_tileQuadBase::extendOddEdgesYCbCr(vq_zoom_tile_base* tile) const
{
    for (int32_t plane = planeY; plane <= planeCr; ++plane)
        extendOddEdges(tile, plane);
}

void vq_tileQuadBase::replicateMergeMargin(vq_zoom_tile_base* tile, int32_t plane) const
{
    vq_ptr<imageContainer> c;
    if (tile == nullptr || !tile->getContainer(c, plane) || !c->isAllocated())
        return;
    // The visible size is held to the buffer's, and a plane that is empty or has no margin is left
    // alone. For 300 x 200 visible in 512 x 512, columns 300 to 511 repeat column 299, then rows
    // 200 to 511 repeat row 199.
    const IntPair visible = getMergedSize(plane);
    const int32_t W = c->getWidth(), H = c->getHeight();
    const int32_t w = visible.first < W ? visible.first : W;
    const int32_t h = visible.second < H ? visible.second : H;
    if (w <= 0 || h <= 0 || (w == W && h == H))
        return;
    const int32_t p = pixelBytes(c.get());
    PixelLock lock(c.get());
    uint8_t* data = lock.data();
    if (w < W)
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = data + y * lock.step();
            // Whole pixels are copied, p bytes each, so this serves interleaved RGB and 16-bit
            // samples as well as single planes.
            for (int32_t x = w; x < W; ++x)
                std::memcpy(row + x * p, row + (w - 1) * p, static_cast<size_t>(p));
        }
    // The columns must be extended first: row h - 1 is then complete over the full width, and
    // copying it fills the corner as well.
    for (int32_t y = h; y < H; ++y)
        std::memcpy(data + y * lock.step(), data + (h - 1) * lock.step(), static_cast<size_t>(W * p));
}

// ---- halving ------------------------------------------------------------------

void vq_tileQuadBase::generateHalf(vq_ptr<vq_zoom_tile_base>& out, int32_t option, bool clearQuad)
{
    if (topLeft_ == nullptr) {
        std::fputs("Can't create result without top-left tile\n", stderr);
        return;
    }
    if (topLeft_->getFormat() == 3) {
        // generateYCbCrOutput ends by clearing the quad, so the key has to be read from the
        // top-left member beforehand.
        const vq_tileKey key = resultKey();
        vq_ptr<vq_zoom_tile_base> half;
        generateYCbCrOutput(half, option);
        if (half != nullptr) {
            half->setKey(key);
            out = half;
        }
        return;
    }
    const int32_t f = topLeft_->getFormat();
    vq_ptr<vq_zoom_tile_base> result;
    topLeft_->createSameKind(&result);
    if (result == nullptr)
        return;
    result->setKey(resultKey());
    // Two sizes are carried along: half is the picture part and fullHalf the whole buffer. A 301 x
    // 200 picture in a 512 x 512 buffer gives 150 x 100 and 256 x 256.
    const IntPair half = getMergedSize(f) / 2;
    const IntPair fullHalf = getMergedFullSize(f) / 2;
    // A picture one pixel wide or high halves to 0. The keyed tile is still handed out, marked
    // empty, which lets the caller tell this case from a failure, where out stays unset.
    if (half.first == 0 || half.second == 0) {
        result->markEmpty();
        out = result;
        return;
    }
    vq_ptr<vq_zoom_tile_base> merged;
    // Merging with false keeps the members in the quad until the half exists, so a failure further
    // down does not lose them.
    generateMergedOutput(merged, false);
    if (merged == nullptr)
        return;
    extendOddEdges(merged.get(), f);
    // The resize filters read neighbours beyond the picture's last column and row. Without the
    // repeated margin, the padding colour would bleed into the edge pixels of the smaller tile.
    replicateMergeMargin(merged.get(), f);
    vq_ptr<imageContainer> c;
    // Halving writes every pixel of the half size.
    if (!result->getContainer(c, f) || !c->createUncleared(f, fullHalf.first, fullHalf.second, false))
        return;
    {
        // The inner block ends the lock before the container is cropped below.
        PixelLock lock(c.get());
        if (!merged->halveSize(lock.data(), lock.step(), f, option))
            return;
    }
    if (clearQuad)
        clear();
    // The whole buffer was halved, margin included; the crop reduces it to the picture part.
    c->crop(half.first, half.second);
    out = result;
}

namespace {

// Pads a merged plane to at least `size`, so that its halving makes every
// sample of a half that size; the padding is replaced by the repeated margin
// before the halving.
bool coverPlane(vq_zoom_tile_base* merged, int32_t plane, const IntPair& size)
{
    vq_ptr<imageContainer> c;
    if (!merged->getContainer(c, plane))
        return false;
    const IntPair full = c->getFullSize();
    // A plane already large enough keeps its container, so in the usual case nothing is copied.
    if (full.first >= size.first && full.second >= size.second)
        return true;
    // The larger value is taken per side, so a plane short in one direction only does not shrink
    // in the other.
    const IntPair grown(std::max(full.first, size.first), std::max(full.second, size.second));
    vq_ptr<imageContainer> padded = merged->padContainer(grown, c.get(), paddingByte(plane));
    if (padded == nullptr)
        return false;
    merged->setContainer(padded.get());
    return true;
}

} // namespace

void vq_tileQuadBase::generateYCbCrOutput(vq_ptr<vq_zoom_tile_base>& out, int32_t option)
{
    vq_ptr<vq_zoom_tile_base> result;
    createZoomTileYCbCr(&result);
    if (result == nullptr) {
        std::fputs("generateYCbCrOutput:failed to create zoom tile\n", stderr);
        return;
    }
    const IntPair halfY = getMergedSize(planeY) / 2;
    const IntPair fullHalfY = getMergedFullSize(planeY) / 2;
    // Only luma is tested: once it has at least one sample each way, the chroma size derived from
    // it is rounded up and cannot be 0.
    if (halfY.first == 0 || halfY.second == 0) {
        result->markEmpty();
        out = result;
        return;
    }
    vq_ptr<vq_zoom_tile_base> merged;
    generateMergedOutputYCbCr(merged, false);
    if (merged == nullptr)
        return;
    // The halved tile's chroma planes hold the samples its luma needs at the
    // subsampling: ceil(w / 2) for a halved luma width w. Where the merged
    // luma width is 2 modulo 4, the merged chroma width is odd and that is
    // one sample more than half of it: the last one covers the picture's
    // last chroma sample and the one beyond it, which the margin below
    // repeats from the picture. The same holds for heights.
    const IntPair halfChroma = chromaPlaneSize(halfY, merged->getSubsampling());
    // Take chroma halved horizontally and a merged luma width of 6: the halved luma is 3 wide and
    // needs 2 chroma samples, but the merged chroma has 3 columns where 4 are needed. Padding to 2
    // * 2 = 4 supplies the missing one. Luma needs no such step, as its half is rounded down.
    for (int32_t plane = planeCb; plane <= planeCr; ++plane)
        if (!coverPlane(merged.get(), plane, IntPair(2 * halfChroma.first, 2 * halfChroma.second)))
            return;
    // This must come after coverPlane, which fills new columns and rows with the padding byte; the
    // two steps here replace that with repeated picture samples before any filter reads it.
    extendOddEdgesYCbCr(merged.get());
    for (int32_t plane = planeY; plane <= planeCr; ++plane)
        replicateMergeMargin(merged.get(), plane);
    result->setSubsampling(merged->getSubsampling());

    vq_ptr<imageContainer> planes[3];
    for (int32_t i = 0; i < 3; ++i)
        if (!result->getContainer(planes[i], planeY + i)) {
            std::fputs("generateYCbCrOutput:failed to get container\n", stderr);
            return;
        }
    // The merged chroma planes are at least twice the halved ones: their
    // halves are at least 1 x 1.
    const IntPair halves[3] = {halfY, halfChroma, halfChroma};
    // The chroma buffers are sized from the merged tile and not from the quad, because coverPlane
    // may have enlarged its planes.
    const IntPair fulls[3] = {fullHalfY, merged->getPlaneFullSize(planeCb) / 2,
                              merged->getPlaneFullSize(planeCr) / 2};
    for (int32_t i = 0; i < 3; ++i) {
        // Halving writes every sample of the half size.
        if (!planes[i]->createUncleared(planeY + i, fulls[i].first, fulls[i].second, false))
            return;
        {
            // halveSize writes half of the merged plane's full size into this buffer, which is why
            // the buffer is allocated from fulls and cropped to halves only afterwards.
            PixelLock lock(planes[i].get());
            if (!merged->halveSize(lock.data(), lock.step(), planeY + i, option))
                return;
        }
        if (i == 0 && option == 7) {
            // Option 7 sharpens the halved luma plane before it is cropped.
            vq_unsharpMask mask;
            // Only luma is sharpened; the chroma planes of option 7 keep the result of the 4 x 4
            // filter. Running before the crop, the mask still has the repeated margin as
            // neighbours at the picture's edge.
            mask.setGaussian(0.5);
            mask.apply(planes[0].get());
        }
        planes[i]->crop(halves[i].first, halves[i].second);
    }
    // Reached only when all three planes have been halved; an earlier failure returns with the
    // members still in the quad and out unset.
    clear();
    out = result;
}

// ---- halveSize -------------------------------------------------------------------

bool vq_zoom_tile::halveSize(uint8_t* dst, int32_t dstStep, int32_t, int32_t option)
{
    // The caller must provide room at dst for half the full size, rounded down, since the padded
    // buffer is halved and not just the visible part.
    if (pixels_ == nullptr) {
        std::fputs("container is NULL\n", stderr);
        return false;
    }
    if (!pixels_->isAllocated()) {
        std::fputs("container is not allocated\n", stderr);
        return false;
    }
    const IntPair full = pixels_->getFullSize();
    const IntPair half = full / 2;
    PixelLock lock(pixels_.get());
    // The Gaussian path below handles 8-bit samples only, so 16-bit tiles take cubic instead. This
    // has to precede the lookup of the resize code.
    if (option == 8 && (format_ == 11 || format_ == 12))
        option = 2;
    int32_t code = resizeCodeOf(option);
    // A result one pixel wide or high comes from a side of only 2 or 3 pixels, so linear is used
    // whatever was asked. Setting the option to 1 also keeps such a tile off the Gaussian path.
    if (half.first == 1 || half.second == 1) {
        option = 1;
        code = resizeLinear;
    }
    if (option != 8) {
        // Formats 6 and 11 have one channel and the others three; the count must agree with the
        // call that resizeRegion chooses for the format.
        const int32_t channels = (format_ == 6 || format_ == 11) ? 1 : 3;
        return resizeRegion(format_, channels, lock.data(), full, lock.step(), dst, dstStep, half, 0.5, 0.5,
                            code) == 0;
    }
    if (format_ == 6)
        return gaussHalvePlane(lock.data(), lock.step(), dst, dstStep, full);
    // 24-bit RGB: the Gaussian step works on one channel, so each channel is
    // taken out, halved and put back.
    const int32_t W = full.first, H = full.second, w = half.first, h = half.second;
    // The scratch plane is packed, W bytes a row without padding, and so is the halved one with w,
    // hence the steps passed to gaussHalvePlane.
    uint8_t* plane = allocVector8u(W * H);
    uint8_t* halved = allocVector8u(w * h > 0 ? w * h : 1);
    // Both allocations are tested together, and a failure skips the loop and goes on to the shared
    // freeing at the end.
    bool ok = plane != nullptr && halved != nullptr;
    for (int32_t ch = 0; ok && ch < 3; ++ch) {
        for (int32_t y = 0; y < H; ++y) {
            // Starting at byte ch and moving 3 bytes a pixel picks one channel; the write below
            // uses the same stride, so the other two channels of dst are not touched.
            const uint8_t* s = lock.data() + y * lock.step() + ch;
            for (int32_t x = 0; x < W; ++x)
                plane[y * W + x] = s[3 * x];
        }
        ok = gaussHalvePlane(plane, W, halved, w, full);
        for (int32_t y = 0; ok && y < h; ++y) {
            uint8_t* d = dst + y * dstStep + ch;
            for (int32_t x = 0; x < w; ++x)
                d[3 * x] = halved[y * w + x];
        }
    }
    freeVector(plane);
    freeVector(halved);
    return ok;
}

namespace {

// The 4 x 4 filter of option 7: the 2 x 2 box in the first and last rows, the
// first column and (for even widths) the last column; elsewhere weights
// 1, 2, 2, 1 per axis over 36.
void filter4x4(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t W, int32_t w, int32_t h)
{
    auto at = [&](int32_t row, int32_t col) { return static_cast<int32_t>(s[row * ss + col]); };
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const int32_t r = 2 * j, c = 2 * i;
            const int32_t box = at(r, c) + at(r, c + 1) + at(r + 1, c) + at(r + 1, c + 1);
            // The 4 x 4 kernel reads one sample before the box and one after it, which the first
            // and last positions may lack. In an odd width the last column does have it: for W 9,
            // w is 4, the last box covers columns 6 and 7, and column 8 still exists.
            const bool kernel = j != 0 && j != h - 1 && i != 0 && (i != w - 1 || (W & 1) != 0);
            if (!kernel) {
                d[j * ds + i] = static_cast<uint8_t>(box >> 2);
                continue;
            }
            const int32_t edges = at(r - 1, c) + at(r - 1, c + 1) + at(r + 2, c) + at(r + 2, c + 1) + at(r, c - 1) +
                                  at(r + 1, c - 1) + at(r, c + 2) + at(r + 1, c + 2);
            const int32_t corners = at(r - 1, c - 1) + at(r - 1, c + 2) + at(r + 2, c - 1) + at(r + 2, c + 2);
            // Dividing by 9 with edges halved and corners quartered equals weights 4, 2 and 1 over
            // 36. A flat area of 100 gives (400 + 400 + 100) / 9 = 100, and all samples at 255
            // give 2295 / 9 = 255, so the byte cannot overflow.
            d[j * ds + i] = static_cast<uint8_t>((box + (edges >> 1) + (corners >> 2)) / 9);
        }
}

} // namespace

bool vq_zoom_tile_YCbCr::halveSize(uint8_t* dst, int32_t dstStep, int32_t plane, int32_t option)
{
    vq_ptr<imageContainer> c;
    if (!getContainer(c, plane)) {
        std::fputs("container is NULL\n", stderr);
        return false;
    }
    if (!c->isAllocated()) {
        std::fputs("container is not allocated\n", stderr);
        return false;
    }
    double xFactor = 0.5, yFactor = 0.5;
    // Options 7 and 8 have their own filters below, so their linear code is only a filler:
    // wherever the option is reset to 1, the code is replaced too.
    int32_t code = (option == 7 || option == 8) ? resizeLinear : resizeCodeOf(option);
    const IntPair full = c->getFullSize();
    IntPair half = full / 2;
    // A side of one sample cannot be halved and is kept at 1 with factor 1.0: a 1 x 8 plane
    // becomes 1 x 4. Resetting the option matters, since filter4x4 would read a second column that
    // is not there and the Gaussian halving would keep 0 columns.
    if (half.first == 0) {
        half.first = 1;
        xFactor = 1.0;
        option = 1;
        code = resizeNearest;
    }
    if (half.second == 0) {
        half.second = 1;
        yFactor = 1.0;
        option = 1;
        code = resizeNearest;
    }
    PixelLock lock(c.get());
    if (option == 8)
        return gaussHalvePlane(lock.data(), lock.step(), dst, dstStep, full);
    if (option == 7) {
        filter4x4(lock.data(), lock.step(), dst, dstStep, full.first, half.first, half.second);
        return true;
    }
    return resizeRegion(plane, 1, lock.data(), full, lock.step(), dst, dstStep, half, xFactor, yFactor, code) == 0;
}

bool gaussHalvePlane(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, IntPair size)
{
    int32_t bufferSize = 0;
    // A nonzero status means failure for these primitives, which this function turns into false
    // for its callers.
    if (pyramidGetBufferSize(size.first, 1, 1, &bufferSize) != 0)
        return false;
    uint8_t* buffer = allocVector8u(bufferSize);
    if (buffer == nullptr)
        return false;
    // The Gaussian step writes ceil(W/2) x ceil(H/2) samples, while the halved
    // plane is floor(W/2) x floor(H/2): an odd side goes through a scratch
    // plane of the step's own size, and only the halved part is kept.
    const int32_t outW = (size.first + 1) / 2, outH = (size.second + 1) / 2;
    const int32_t w = size.first / 2, h = size.second / 2;
    // The status starts as a failure, so a scratch plane that cannot be allocated makes the
    // function return false without a branch of its own.
    int32_t status = -1;
    // Only when both sides are even does the step's output match the halved plane, so it may write
    // straight to dst.
    if (outW == w && outH == h) {
        status = pyramidDownGauss5x5(src, srcStep, dst, dstStep, PrimSize{size.first, size.second}, buffer);
    } else if (uint8_t* scratch = allocVector8u(outW * outH)) {
        status = pyramidDownGauss5x5(src, srcStep, scratch, outW, PrimSize{size.first, size.second}, buffer);
        // For a 5 x 4 plane the step writes 3 x 2 samples and 2 x 2 are kept. Copying w bytes a
        // row leaves out the third column, which dst need not have room for.
        for (int32_t y = 0; status == 0 && y < h; ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStep, scratch + static_cast<std::ptrdiff_t>(y) * outW,
                        static_cast<size_t>(w));
        freeVector(scratch);
    }
    freeVector(buffer);
    return status == 0;
}
