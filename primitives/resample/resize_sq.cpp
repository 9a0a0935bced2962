// Square-pixel resize engine: entry points, buffer-size query, parameter step
// and body. The body calls only the kernel set of the path it runs for.
#include "primitives/resample/resize_sq.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "primitives/core/dispatch.h"
#include "primitives/core/memory.h"
#include "primitives/core/processor.h"
#include "primitives/resample/super_sample.h"

namespace {

// Strips the top two bits of the interpolation argument so that only the kernel code is left for
// comparison.
constexpr int32_t kCodeMask = 0x3FFFFFFF;
// At most one of the two edge flags may be set. Both the size query and resizeSqSetup refuse an
// argument in which every bit of this mask is on.
constexpr uint32_t kFlagMask = resizeEdgeBlend | resizeEdgeFade;

// The accepted codes are 1 nearest, 2 linear, 4 to 7 the cubics, 8 super-sampling and 16
// Lanczos-3. Zero and 3 are refused, so later code can treat 4 to 7 as one unbroken range.
bool isKnownCode(int32_t code) {
    return code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 7 || code == 8 || code == 16;
}

// Expects v >= 0 and a > 0, since the integer division truncates: roundUp(17, 16) is 32 / 16 * 16
// = 32, and roundUp(16, 16) stays 16.
int64_t roundUp(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Moves p forward by 0 to a - 1 bytes. The mask works only when a is a power of two.
template <class T> T* alignPtr(void* p, uintptr_t a) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((v + a - 1) & ~(a - 1));
}
// The count is in elements of T, not bytes. The void* result feeds straight into alignPtr, which
// is how the body lays one table after another in the work buffer.
template <class T> void* endOf(T* p, int64_t count) { return p + count; }

// The floor comes first because truncation alone moves toward zero: -0.3 must give -1, not 0, for
// positions left of or above the image.
int32_t floorToInt(double v) { return truncateToInt(std::floor(v)); }

} // namespace

// ---------------------------------------------------------------------------
// Buffer-size query.

int32_t prim::generic::resizeSquarePixelGetBufferSize(PrimRect srcRoi, PrimRect dstRoi, int32_t channels,
                                                      int32_t interpolation, int32_t* size) {
    // Each refusal returns before the write at the end, so *size keeps its old value unless the
    // call succeeds.
    if (size == nullptr)
        return primErrNullPtr;
    if (srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.width <= 0 || srcRoi.height <= 0 || dstRoi.x < 0 || dstRoi.y < 0 ||
        dstRoi.width <= 0 || dstRoi.height <= 0)
        return primErrSize;
    if (channels != 1 && channels != 3 && channels != 4)
        return -53;
    const int32_t code = interpolation & kCodeMask;
    // Applies the same code and flag test as resizeSqSetup, so an interpolation refused here is
    // refused there too.
    if (!isKnownCode(code) || (uint32_t(interpolation) & kFlagMask) == kFlagMask)
        return primErrInterpolation;

    // 64-bit arithmetic: a size that does not fit the 32-bit answer is refused.
    const int64_t w = dstRoi.width, h = dstRoi.height, n = channels;
    // Room for the body's two int32_t offset tables, one entry per destination column and one per
    // row. For w = 100 and h = 50 this is 4 * (112 + 64) = 704 bytes.
    const int64_t base = 4 * (roundUp(w, 16) + roundUp(h, 16));
    int64_t bytes = 0;
    switch (code) {
    // Nearest needs nothing beyond the offset tables.
    case 1:
        bytes = base;
        break;
    // Adds four bytes of weight per column and per row, then two work rows of n samples per pixel,
    // counted at float size for every data kind.
    case 2:
        bytes = base + 4 * (roundUp(w, 64) + roundUp(h, 64)) + 4 * n * roundUp(2 * w + 64, 64);
        break;
    // The only size taken from the source region. The super-sampling branch of the body does not
    // carve its work row from this buffer.
    case 8:
        bytes = 8 * n * roundUp(srcRoi.width, 16);
        break;
    // Adds a float fraction per column and row, six work rows of n samples per pixel, and six
    // float taps for each column and each row.
    case 16:
        bytes = base + 4 * (roundUp(w, 32) + roundUp(h, 32)) + 4 * n * roundUp(6 * w + 160, 32) +
                4 * roundUp(6 * w + 160, 32) + 4 * roundUp(6 * h + 160, 32);
        break;
    // Only codes 4 to 7 reach this case, because isKnownCode has screened the rest. The terms
    // follow the Lanczos ones with four work rows and four weights instead of six.
    default: // the cubics
        bytes = base + 4 * (roundUp(w, 32) + roundUp(h, 32)) + 4 * n * roundUp(4 * w + 192, 64) +
                4 * roundUp(4 * w + 96, 32) + 4 * roundUp(4 * h + 96, 32);
        break;
    }
    // The body first moves the buffer pointer up to a 16-byte boundary, which can cost up to 15
    // bytes.
    bytes += 16;
    if (bytes > INT32_MAX)
        return primErrSize;
    *size = static_cast<int32_t>(bytes);
    return primNoErr;
}

// ---------------------------------------------------------------------------
// Parameter step.

int32_t resizeSqSetup(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcRoiX, int32_t srcRoiY,
                      int32_t srcRoiWidth, int32_t srcRoiHeight, const void* dst, int32_t dstRoiX, int32_t dstRoiY,
                      int32_t dstRoiWidth, int32_t dstRoiHeight, double xFactor, double yFactor, double xShift,
                      double yShift, int32_t interpolation, const void* buffer, ResizeSqParams* params) {
    // Pointers are tested before sizes, and sizes before factors, so a call with several bad
    // arguments reports the first of these groups.
    if (src == nullptr || dst == nullptr || buffer == nullptr)
        return primErrNullPtr;
    if (srcWidth <= 0 || srcHeight <= 0 || srcRoiX < 0 || srcRoiY < 0 || srcRoiWidth <= 0 || srcRoiHeight <= 0 ||
        dstRoiX < 0 || dstRoiY < 0 || dstRoiWidth <= 0 || dstRoiHeight <= 0)
        return primErrSize;
    // The destination region must be addressable with 32-bit coordinates.
    if (int64_t(dstRoiX) + dstRoiWidth > INT32_MAX || int64_t(dstRoiY) + dstRoiHeight > INT32_MAX)
        return primErrSize;
    // Factors (and shifts) must be finite; NaN fails the comparisons too.
    if (!(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) || !std::isfinite(yFactor) ||
        !std::isfinite(xShift) || !std::isfinite(yShift))
        return primErrResizeFactor;
    // A local copy, because the fallback below may lower it. The flag tests further down go back
    // to the untouched argument.
    int32_t code = interpolation & kCodeMask;
    if (!isKnownCode(code) || (uint32_t(interpolation) & kFlagMask) == kFlagMask)
        return primErrInterpolation;

    // Narrow sources lower the kernel on both axes, with or without an edge
    // flag: the border kernels address the first and last three (Lanczos) or
    // two (cubic) rows and columns of the image directly.
    if (code == 16 && (srcWidth < 6 || srcHeight < 6))
        code = 4;
    // Must follow the Lanczos test, so that a lowered code is tested again: code 16 on a source 3
    // pixels wide becomes 4 and then 2, while on one 5 pixels wide and tall enough it stops at 4.
    if (code >= 4 && code <= 7 && (srcWidth < 4 || srcHeight < 4))
        code = 2;

    // Later steps must use this code rather than the caller's. The fields are filled as the checks
    // proceed, so params is complete only when the result is primNoErr.
    params->interpolationCode = code;
    params->blendEdges = uint32_t(interpolation) & resizeEdgeBlend;
    params->fadeEdges = uint32_t(interpolation) & resizeEdgeFade;
    if (code == 8) {
        // Super-sampling only shrinks, so both factors must be below 1.
        if (xFactor >= 1.0 || yFactor >= 1.0)
            return primErrResizeFactor;
        // The reciprocal of the source area behind one output pixel: factors of 0.5 and 0.5 give
        // 0.25, for a footprint of 2 x 2.
        params->areaFactor = xFactor * yFactor;
    } else {
        params->areaFactor = 0.0;
    }
    // A source region that starts past the image is a warning, not an error. The entry point
    // returns it without running the body, so the destination stays as it was.
    if (srcRoiX >= srcWidth || srcRoiY >= srcHeight)
        return primWrnOutsideSource;

    // Clips the region to the image by comparing the room left with the width, which avoids adding
    // srcRoiX and srcRoiWidth in 32 bits where the sum could overflow. With srcWidth 100, srcRoiX
    // 90 and width 20, right is 90 + 10 = 100.
    const int32_t right = srcRoiX + (srcWidth - srcRoiX < srcRoiWidth ? srcWidth - srcRoiX : srcRoiWidth);
    const int32_t bottom = srcRoiY + (srcHeight - srcRoiY < srcRoiHeight ? srcHeight - srcRoiY : srcRoiHeight);
    const double dstRight = double(dstRoiX) + dstRoiWidth;
    const double dstBottom = double(dstRoiY) + dstRoiHeight;
    // The clipped source rectangle in destination coordinates. Columns 0 to 100 with factor 0.5
    // and shift 3 map to 3 and 53.
    const double mappedLeft = srcRoiX * xFactor + xShift;
    const double mappedRight = right * xFactor + xShift;
    const double mappedTop = srcRoiY * yFactor + yShift;
    const double mappedBottom = bottom * yFactor + yShift;
    // Intersects the mapped rectangle with the destination region. Right and bottom edges are
    // exclusive.
    const double x0 = mappedLeft > dstRoiX ? mappedLeft : double(dstRoiX);
    const double x1 = mappedRight < dstRight ? mappedRight : dstRight;
    const double y0 = mappedTop > dstRoiY ? mappedTop : double(dstRoiY);
    const double y1 = mappedBottom < dstBottom ? mappedBottom : dstBottom;
    // Kept unrounded, because the edge pass receives these fractional edges along with the
    // whole-pixel region.
    params->edgeLeft = x0;
    params->edgeRight = x1;
    params->edgeTop = y0;
    params->edgeBottom = y1;

    // Whole pixels with an edge flag (the post-pass treats the partly covered
    // ring), pixel centres inside the mapped rectangle without one. The
    // bounds lie in [dstRoi origin, dstRoi end], so they fit 32 bits.
    int32_t xs, ys, xe, ye;
    if ((uint32_t(interpolation) & kFlagMask) != 0) {
        // The 1e-10 keeps rounding noise from dropping a whole pixel: an edge at 3.00000000001
        // still starts at 3, not 4. Edges of 2.3 and 7.8 give columns 3 to 6, which leaves the
        // partly covered columns 2 and 7 to the edge pass.
        xs = truncateToInt(std::ceil(x0 - 1e-10));
        ys = truncateToInt(std::ceil(y0 - 1e-10));
        xe = floorToInt(x1 + 1e-10);
        ye = floorToInt(y1 + 1e-10);
    } else {
        // Edges of 2.3 and 7.8 give columns 2 to 7, whose centres 2.5 and 7.5 lie inside. The
        // unequal constants admit a centre lying exactly on either edge: 2.5 still starts at 2,
        // and 7.5 still ends at 8, exclusive.
        xs = floorToInt(x0 + 0.4999999999);
        ys = floorToInt(y0 + 0.4999999999);
        xe = floorToInt(x1 + 0.5000000001);
        ye = floorToInt(y1 + 0.5000000001);
    }
    // The ends are exclusive, so equal bounds mean an empty region.
    if (xs >= xe || ys >= ye)
        return primWrnNothingToDo;
    params->regionX = xs;
    params->regionY = ys;
    params->regionWidth = xe - xs;
    params->regionHeight = ye - ys;
    // The body walks destination pixels and looks up their source, so the mapping is inverted once
    // here. Factor 0.5 and shift 3 give inverse 2 and offset -6, which takes destination 3 back to
    // source 0.
    params->invXFactor = 1.0 / xFactor;
    params->invYFactor = 1.0 / yFactor;
    params->srcOffsetX = -(xShift / xFactor);
    params->srcOffsetY = -(yShift / yFactor);
    return primNoErr;
}

// ---------------------------------------------------------------------------
// Body.

namespace {

// Source positions of the region's rows or columns and the counts of those
// whose taps reach past an image edge. Position i is
// ((origin + i + 0.5) * inv - 0.5) + offset; counts of the first kind are
// positions below 0, 1, 2 and of the second kind positions at or above
// n - 1, n - 2, n - 3 (n the image extent); positions grow with i.
struct AxisMap {
    // As positions grow with i, below[b] is the length of a run at the start of the axis and
    // above[b] of a run at its end. Linear uses entry 0 as its frame depth, cubic entry 1 and
    // Lanczos entry 2.
    int32_t below[3] = {0, 0, 0};
    int32_t above[3] = {0, 0, 0};
};

// `fraction(i, f)` receives the exact fraction of position i.
template <class Fraction>
AxisMap mapAxis(int32_t origin, int32_t count, double inv, double offset, int32_t extent, int32_t multiplier,
                int32_t* indices, Fraction&& fraction) {
    AxisMap m;
    for (int32_t i = 0; i < count; ++i) {
        // The half-pixel terms map centre to centre. With inv 2 and offset 0, destination 0 falls
        // at 0.5, so samples 0 and 1 weigh the same, and destination 1 falls at 2.5.
        const double s = ((double(origin + i) + 0.5) * inv - 0.5) + offset;
        const double f = std::floor(s);
        // The multiplier turns an index into an element offset: the row step for rows, the pixel
        // stride for columns. Positions before or past the image are not clamped here; they belong
        // to the frame that the border kernels write.
        indices[i] = truncateToInt(f) * multiplier;
        fraction(i, s - f);
        for (int b = 0; b < 3; ++b) {
            // Each true comparison adds one. With an extent of 8, a linear tap pair leaves the
            // image from s >= 7, four cubic taps from s >= 6 and six Lanczos taps from s >= 5,
            // while at the start the limits are s < 0, s < 1 and s < 2.
            m.below[b] += s < double(b);
            m.above[b] += s >= double(extent - 1 - b);
        }
    }
    return m;
}

// Fractions stored as floats.
AxisMap mapAxis(int32_t origin, int32_t count, double inv, double offset, int32_t extent, int32_t multiplier,
                int32_t* indices, float* fractions) {
    // Narrowing can round a fraction just below 1 up to 1.0f. The index and the frame counts are
    // unaffected, since the shared loop derives them from the double position.
    return mapAxis(origin, count, inv, offset, extent, multiplier, indices,
                   [fractions](int32_t i, double f) { fractions[i] = static_cast<float>(f); });
}

} // namespace

int32_t resizeSqBody(const ResizeSqKernels& ks, const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                     void* dst, int32_t dstStep, int32_t regionX, int32_t regionY, int32_t width, int32_t height,
                     double invXFactor, double invYFactor, double srcOffsetX, double srcOffsetY, double areaFactor,
                     int32_t interpolation, void* buffer, int32_t pixelStride, int32_t channelCount, int32_t dataKind,
                     int32_t planar) {
    const int32_t code = interpolation;
    // An unknown code returns success with nothing written. Codes screened by resizeSqSetup do not
    // end here.
    if (code != 1 && code != 2 && !(code >= 4 && code <= 8) && code != 16)
        return primNoErr;

    const int32_t elem = resizeElementSize(dataKind);
    // Used to turn byte steps into element steps. The shift drops any remainder, so steps must be
    // multiples of the element size.
    const int32_t shift = resizeElementShift(dataKind);
    // Planar images and single-channel images share the plane kernels. A planar image simply runs
    // them once per plane.
    const bool plane = planar != 0 || channelCount == 1;
    const int32_t stride = planar != 0 ? 1 : pixelStride;
    // dst points at the image's pixel (0, 0), so this adds the region's origin in bytes. The casts
    // come before the multiplications to keep large images from overflowing 32 bits.
    const std::ptrdiff_t dstOffset =
        static_cast<std::ptrdiff_t>(dstStep) * regionY + static_cast<std::ptrdiff_t>(regionX) * stride * elem;
    const int32_t srcStepE = srcStep >> shift;
    const int32_t dstStepE = dstStep >> shift;
    // A planar layout has four planes for a channel count of 4 and three otherwise. Interleaved
    // data takes a single pass.
    const int32_t planes = planar != 0 ? (channelCount == 4 ? 4 : 3) : 1;
    // Scales column indices to element offsets: in interleaved three-channel data with a pixel
    // stride of 3, column 5 starts at element 15.
    const int32_t colMul = plane ? 1 : pixelStride;
    const int32_t ch = plane ? 1 : channelCount;
    // The row routines receive zero for both the stride and the channel count when the data is
    // planar.
    const int32_t rowPs = planar != 0 ? 0 : pixelStride;
    const int32_t rowCh = planar != 0 ? 0 : channelCount;

    // In planar layout src is an array of plane pointers, otherwise the image itself, so the loops
    // below need no layout test of their own.
    auto srcPlane = [&](int32_t p) -> const void* {
        return planar != 0 ? static_cast<const void* const*>(src)[p] : src;
    };
    // Destination of region pixel (row, col) in plane p.
    auto dstAt = [&](int32_t p, int32_t row, int32_t col) -> void* {
        uint8_t* base = static_cast<uint8_t*>(planar != 0 ? static_cast<void* const*>(dst)[p] : dst);
        return base + dstOffset + static_cast<std::ptrdiff_t>(dstStep) * row +
               static_cast<std::ptrdiff_t>(col) * stride * elem;
    };

    if (code == 8) {
        // Super-sampling: the footprint of the region's top-left corner in
        // the source, the pads past the image and the first partial weights.
        const double x0 = regionX * invXFactor + srcOffsetX;
        const double y0 = regionY * invYFactor + srcOffsetY;
        // A start of 1.99999999999 counts as column 2, so rounding noise does not add a sliver of
        // column 1. For x0 = -0.5 the plain floor gives -1 and a left pad of 1.
        const int32_t ix = x0 >= 0 ? floorToInt(x0 + 1e-10) : floorToInt(x0);
        const int32_t iy = y0 >= 0 ? floorToInt(y0 + 1e-10) : floorToInt(y0);
        const int32_t leftPad = x0 < 0 ? -ix : 0;
        const int32_t topPad = y0 < 0 ? -iy : 0;
        // With a negative start the pointer stays on the image's first column or row, and the pad
        // count tells the kernel how far the footprint reaches before it.
        const std::ptrdiff_t srcShift = (x0 < 0 ? 0 : static_cast<std::ptrdiff_t>(ix) * stride * elem) +
                                        (y0 < 0 ? 0 : static_cast<std::ptrdiff_t>(iy) * srcStep);
        const double ax = ix + 1 - x0, ay = iy + 1 - y0;
        // The covered share of a partly covered first column or row. At x0 = 2.25, ax is 0.75 and
        // so is the weight; at x0 = 2 exactly, ax is 1 and the weight is 0, meaning that no
        // partial column comes first.
        const double firstColumn = ax - truncateToInt(ax), firstRow = ay - truncateToInt(ay);
        // Exclusive end of the footprint. A width of 10 at ratio 2.5 from x0 = 0 ends at 25, and
        // the 1e-10 stops noise from pulling in one more column.
        const int32_t xEnd = truncateToInt(std::ceil(x0 + width * invXFactor - 1e-10));
        const int32_t yEnd = truncateToInt(std::ceil(y0 + height * invYFactor - 1e-10));
        const int32_t rightPad = xEnd > srcWidth ? xEnd - srcWidth : 0;
        const int32_t bottomPad = yEnd > srcHeight ? yEnd - srcHeight : 0;
        const int32_t used = xEnd - rightPad - ix;
        const int32_t columns = used < srcWidth ? used : srcWidth;
        // The whole-ratio kernels take no first weights, so they may run only when both ratios are
        // integers within 1e-7 and the footprint starts on a pixel boundary. Factor 0.5 gives
        // ratio 2 and qualifies; a ratio of 2.5 does not.
        const bool whole = invXFactor - truncateToInt(invXFactor) <= 1e-7 &&
                           invYFactor - truncateToInt(invYFactor) <= 1e-7 && firstColumn <= 1e-7 && firstRow <= 1e-7;
        // Second index of the super-sampling tables: 0 plane, 1 four channels, 2 three samples.
        const int32_t shape = plane ? 0 : channelCount == 4 ? 1 : 2;
        // The padded work row grows with the footprint, which the caller's
        // buffer size does not bound, so it is a block of its own.
        const int32_t slots = plane ? 1 : channelCount == 4 ? 4 : pixelStride;
        const int64_t workBytes = resizeSqSuperWorkBytes(columns + leftPad + rightPad, slots,
                                                         truncateToInt(std::floor(invYFactor)), dataKind);
        void* work = workBytes > 0 ? allocVector8u(static_cast<int32_t>(workBytes)) : nullptr;
        // A work size of zero or less ends here as well. The test precedes the first kernel call,
        // so the destination is untouched on failure.
        if (work == nullptr)
            return primErrMemAlloc;
        // The planes run one after another and share the one work block, which is released after
        // the last of them.
        for (int32_t p = 0; p < planes; ++p) {
            const void* from = static_cast<const uint8_t*>(srcPlane(p)) + srcShift;
            if (whole)
                ks.superSampleWhole[dataKind][shape](from, dstAt(p, 0, 0), srcStep, dstStep, columns, width, height,
                                                     topPad, bottomPad, leftPad, rightPad, invXFactor, invYFactor,
                                                     areaFactor, pixelStride, work);
            else
                ks.superSample[dataKind][shape](from, dstAt(p, 0, 0), srcStep, dstStep, columns, width, height, topPad,
                                                bottomPad, leftPad, rightPad, firstColumn, firstRow, invXFactor,
                                                invYFactor, areaFactor, pixelStride, work);
        }
        freeVector(work);
        return primNoErr;
    }

    // The buffer is carved in sequence: column offsets, row offsets, then the tables of the chosen
    // kernel. Adding or enlarging a table here means changing the matching case of
    // resizeSquarePixelGetBufferSize.
    int32_t* colOffsets = alignPtr<int32_t>(buffer, 16);
    int32_t* rowOffsets = alignPtr<int32_t>(endOf(colOffsets, width), 16);

    if (code == 1) {
        // Nearest: the pixel containing the mapped centre; a centre exactly on
        // a pixel edge takes the pixel before it. Indices are kept inside the
        // image (a region edge within 1e-10 of a centre can map one past it).
        for (int32_t k = 0; k < height; ++k) {
            // With an inverse factor of 2 and no offset, row 0 has its centre at 1.0, on the edge
            // between pixels 0 and 1. Taking off 1e-10 gives 0.9999999999, which truncates to row
            // 0.
            const int32_t r = truncateToInt(((double(regionY + k) + 0.5) * invYFactor - 1e-10) + srcOffsetY);
            rowOffsets[k] = (r < 0 ? 0 : r >= srcHeight ? srcHeight - 1 : r) * srcStepE;
        }
        // The SSE2 body maps whole groups of four columns with the offset
        // added before the 1e-10 is taken off; the two orders can round a
        // centre that lies that close to a pixel edge to different pixels.
        const int32_t byFour = &ks == resizeSqKernelSets[1] ? width / 4 * 4 : 0;
        for (int32_t j = 0; j < width; ++j) {
            const double centre = (double(regionX + j) + 0.5) * invXFactor;
            const int32_t c =
                truncateToInt(j < byFour ? (centre + srcOffsetX) - 1e-10 : (centre - 1e-10) + srcOffsetX);
            colOffsets[j] = (c < 0 ? 0 : c >= srcWidth ? srcWidth - 1 : c) * colMul;
        }
        // The nearest table holds four data kinds per layout: three channels from slot 0, planes
        // and single channels from slot 4, four channels from slot 8.
        const int32_t entry = planar != 0 ? 4 + dataKind
                                          : dataKind + (channelCount == 1   ? 4
                                                        : channelCount == 4 ? 8
                                                                            : 0);
        for (int32_t p = 0; p < planes; ++p)
            ks.rows->nearest[entry](srcPlane(p), dstAt(p, 0, 0), dstStepE, width, height, rowOffsets, colOffsets,
                                    rowPs);
        return primNoErr;
    }

    // The linear, cubic and Lanczos tables keep interleaved kernels in slots 0 to 3 and plane
    // kernels in 4 to 7. Three and four channels share a slot and are told apart by rowCh.
    const int32_t kindEntry = dataKind + (plane ? 4 : 0);

    if (code == 2) {
        // Linear weights: float fractions for the float kind, Q14 weights
        // from the exact fractions for the integer kinds.
        const bool floatKind = dataKind == resizeKind32f;
        // Four bytes per column suit both forms: one float, or a pair of 16-bit weights.
        void* colWeights = alignPtr<uint8_t>(endOf(rowOffsets, height), 32);
        void* rowWeights = alignPtr<uint8_t>(static_cast<uint8_t*>(colWeights) + 4 * int64_t(width), 32);
        AxisMap rows, cols;
        if (floatKind) {
            rows = mapAxis(regionY, height, invYFactor, srcOffsetY, srcHeight, srcStepE, rowOffsets,
                           static_cast<float*>(rowWeights));
            cols = mapAxis(regionX, width, invXFactor, srcOffsetX, srcWidth, colMul, colOffsets,
                           static_cast<float*>(colWeights));
        } else {
            // Q14: the lower row's weight per row, a pair per column.
            uint16_t* rw = static_cast<uint16_t*>(rowWeights);
            uint16_t* cw = static_cast<uint16_t*>(colWeights);
            // The 1e-7 lifts a product that rounding left just under an integer. A fraction of
            // 0.25 gives 4096, and one close enough to 1 can give 16384, which still fits
            // uint16_t.
            auto q14 = [](double f) { return truncateToInt(f * 16384.0 + 1e-7); };
            rows = mapAxis(regionY, height, invYFactor, srcOffsetY, srcHeight, srcStepE, rowOffsets,
                           [&](int32_t i, double f) { rw[i] = static_cast<uint16_t>(q14(f)); });
            cols =
                mapAxis(regionX, width, invXFactor, srcOffsetX, srcWidth, colMul, colOffsets, [&](int32_t j, double f) {
                    const int32_t w = q14(f);
                    // Each pair sums to exactly 16384, because the left weight is the remainder of
                    // the right one: a fraction of 0.25 gives 12288 and 4096.
                    cw[2 * j] = static_cast<uint16_t>(16384 - w);
                    cw[2 * j + 1] = static_cast<uint16_t>(w);
                });
        }
        // Linear reads a sample and its successor, so the frame is made of positions below 0 or at
        // the last sample and beyond. In a source one pixel wide every column belongs to the frame
        // and iw is 0.
        const int32_t t0 = rows.below[0], b0 = rows.above[0], l0 = cols.below[0], r0 = cols.above[0];
        const int32_t iw = width - l0 - r0, ih = height - t0 - b0;
        const int32_t workElem = floatKind ? 4 : 2;
        // The work rows hold only interior columns: floats for the float kind, 16-bit values for
        // the integer kinds. The guards on iw keep the pointer arithmetic from running backward.
        uint8_t* work0 = alignPtr<uint8_t>(static_cast<uint8_t*>(rowWeights) + int64_t(workElem) * height, 32);
        uint8_t* work1 =
            plane ? alignPtr<uint8_t>(work0 + int64_t(workElem) * (iw > 0 ? iw : 0), 32)
                  : alignPtr<uint8_t>(work0 + int64_t(workElem) * ch * (iw > 0 ? iw : 0), floatKind ? 32 : 16);

        const SqBorderLinearFn border = plane ? ks.borderLinearPlane[dataKind] : ks.borderLinearPixel[dataKind];
        // Must finish for all planes before the weight moves below. The border kernels receive the
        // full tables, and the moves overwrite the entries of the left and top frame.
        for (int32_t p = 0; p < planes; ++p)
            border(srcPlane(p), dstAt(p, 0, 0), srcStepE, dstStepE, srcWidth, srcHeight, width, height, rowOffsets,
                   colOffsets, rowWeights, colWeights, t0, b0, l0, r0, pixelStride, channelCount);

        // The interior routine finds the weights of its first row and column
        // at the tables' starts.
        if (floatKind) {
            // Source and target overlap, so a plain forward-only copy contract is not enough; the
            // kernel set's overlapping move is used. The count may be 0 when the left frame spans
            // the whole region; the result is ignored and the interior loop below is then skipped.
            ks.move32s(static_cast<float*>(colWeights) + l0, colWeights, width - l0);
            ks.move32s(static_cast<float*>(rowWeights) + t0, rowWeights, height - t0);
        } else {
            // Columns hold two weights each, hence the doubled offset and count. With l0 = 1, the
            // pair of column 1 moves to the first two entries.
            ks.move16s(static_cast<uint16_t*>(colWeights) + 2 * l0, colWeights, 2 * (width - l0));
            ks.move16s(static_cast<uint16_t*>(rowWeights) + t0, rowWeights, height - t0);
        }
        // The offset tables were not moved, unlike the weights, so only they are advanced by t0
        // and l0 here.
        if (iw >= 1 && ih >= 1)
            for (int32_t p = 0; p < planes; ++p)
                ks.rows->linear[kindEntry](srcPlane(p), dstAt(p, t0, l0), srcStepE, dstStepE, iw, ih, rowOffsets + t0,
                                           colOffsets + l0, rowWeights, colWeights, work0, work1, rowPs, rowCh);
        return primNoErr;
    }

    if (code != 16) {
        // Cubic: four taps per axis, the frame is two positions deep at most.
        float* colFrac = alignPtr<float>(endOf(rowOffsets, height), 64);
        float* rowFrac = alignPtr<float>(endOf(colFrac, width), 64);
        const AxisMap rows = mapAxis(regionY, height, invYFactor, srcOffsetY, srcHeight, srcStepE, rowOffsets, rowFrac);
        const AxisMap cols = mapAxis(regionX, width, invXFactor, srcOffsetX, srcWidth, colMul, colOffsets, colFrac);
        // Entry 1 of the counts matches taps from floor(s) - 1 to floor(s) + 2. For extents of 4
        // or more, s < 1 and s >= extent - 2 cannot both hold, so the two ends of the frame do not
        // overlap; the fallback in resizeSqSetup provides that extent.
        const int32_t top = rows.below[1], bottom = rows.above[1], left = cols.below[1], right = cols.above[1];
        const int32_t iw = width - left - right, ih = height - top - bottom;
        const int64_t rowLen = int64_t(ch) * (iw > 0 ? iw : 0);
        float* work[4];
        // Four work rows, one per vertical tap, each holding ch floats for every interior column.
        work[0] = alignPtr<float>(endOf(rowFrac, height), 64);
        for (int t = 1; t < 4; ++t)
            work[t] = alignPtr<float>(endOf(work[t - 1], rowLen), 64);
        float* colWeights = alignPtr<float>(endOf(work[3], rowLen), 32);
        float* rowWeights = alignPtr<float>(endOf(colWeights, 4 * int64_t(width)), 32);
        // Codes 4 to 7 select entries 0 to 3. The cubics differ only in this weight generator;
        // mapping, border and interior are shared.
        const SqWeightsFn weights = ks.cubicWeights[code - 4];
        weights(colFrac, width, colWeights);
        weights(rowFrac, height, rowWeights);

        const SqBorderCubicFn border = plane ? ks.borderCubicPlane[dataKind] : ks.borderCubicPixel[dataKind];
        // Passes the one-deep counts as well as the two-deep ones, since a pixel on the outer ring
        // loses more taps than one on the inner ring.
        for (int32_t p = 0; p < planes; ++p)
            border(srcPlane(p), dstAt(p, 0, 0), srcStepE, dstStepE, srcWidth, srcHeight, width, height, rowOffsets,
                   colOffsets, rowWeights, colWeights, rows.below[0], rows.above[0], cols.below[0], cols.above[0], top,
                   bottom, left, right, pixelStride, channelCount);
        // Here the weights stay in place, and the interior call skips the frame by advancing each
        // table: four weights per row or column, one offset.
        if (iw >= 1 && ih >= 1)
            for (int32_t p = 0; p < planes; ++p)
                ks.rows->sqCubic[kindEntry](srcPlane(p), dstAt(p, top, left), srcStepE, dstStepE, iw, ih,
                                            rowOffsets + top, colOffsets + left, rowWeights + 4 * top,
                                            colWeights + 4 * left, work[0], work[1], work[2], work[3], rowPs, rowCh);
        return primNoErr;
    }

    // Lanczos-3: six taps per axis, the frame is three positions deep at most.
    float* colFrac = alignPtr<float>(endOf(rowOffsets, height), 32);
    float* rowFrac = alignPtr<float>(endOf(colFrac, width), 32);
    const AxisMap rows = mapAxis(regionY, height, invYFactor, srcOffsetY, srcHeight, srcStepE, rowOffsets, rowFrac);
    const AxisMap cols = mapAxis(regionX, width, invXFactor, srcOffsetX, srcWidth, colMul, colOffsets, colFrac);
    // Taps run from floor(s) - 2 to floor(s) + 3, so entry 2 of the counts bounds the frame. An
    // extent of at least 6, which resizeSqSetup ensures for this code, keeps the two ends apart.
    const int32_t top = rows.below[2], bottom = rows.above[2], left = cols.below[2], right = cols.above[2];
    const int32_t iw = width - left - right, ih = height - top - bottom;
    const int64_t rowLen = int64_t(ch) * (iw > 0 ? iw : 0);
    float* work[6];
    // Six work rows, one per vertical tap, followed by the tap tables. These are sized for the
    // full width and height, because the border kernels need the frame's taps too.
    work[0] = alignPtr<float>(endOf(rowFrac, height), 32);
    for (int t = 1; t < 6; ++t)
        work[t] = alignPtr<float>(endOf(work[t - 1], rowLen), 32);
    float* colTaps = alignPtr<float>(endOf(work[5], rowLen), 32);
    float* rowTaps = alignPtr<float>(endOf(colTaps, 6 * int64_t(width)), 32);
    ks.lanczosWeights(colFrac, width, colTaps);
    ks.lanczosWeights(rowFrac, height, rowTaps);

    const SqBorderLanczosFn border = plane ? ks.borderLanczosPlane[dataKind] : ks.borderLanczosPixel[dataKind];
    // Mind the argument order: this border kernel takes column taps before row taps, while the
    // interior routine below and the cubic border take rows first. Both are float pointers, so a
    // swap would compile.
    for (int32_t p = 0; p < planes; ++p)
        border(srcPlane(p), dstAt(p, 0, 0), srcStepE, dstStepE, srcWidth, srcHeight, width, height, rowOffsets,
               colOffsets, colTaps, rowTaps, rows.below[0], rows.above[0], cols.below[0], cols.above[0], rows.below[1],
               rows.above[1], cols.below[1], cols.above[1], top, bottom, left, right, pixelStride, channelCount);
    if (iw >= 1 && ih >= 1)
        for (int32_t p = 0; p < planes; ++p)
            ks.rows->sqLanczos[kindEntry](srcPlane(p), dstAt(p, top, left), srcStepE, dstStepE, iw, ih,
                                          rowOffsets + top, colOffsets + left, rowTaps + 6 * top, colTaps + 6 * left,
                                          work[0], work[1], work[2], work[3], work[4], work[5], rowPs, rowCh);
    return primNoErr;
}

// ---------------------------------------------------------------------------
// Entry points: parameter step, then the body with the kernels of path P.

namespace {

// Path is a template argument, so each table slot below is bound to its own kernel set at compile
// time. T, Channels and Kind must agree, since the body sees only untyped pointers and Kind.
template <int Path, class T, int32_t Channels, int32_t Kind>
int32_t resizeSquarePixelEntry(const T* src, PrimSize srcSize, int32_t srcStep, PrimRect srcRoi, T* dst,
                               int32_t dstStep, PrimRect dstRoi, double xFactor, double yFactor, double xShift,
                               double yShift, int32_t interpolation, void* buffer) {
    ResizeSqParams p;
    const int32_t status = resizeSqSetup(src, srcSize.width, srcSize.height, srcRoi.x, srcRoi.y, srcRoi.width,
                                         srcRoi.height, dst, dstRoi.x, dstRoi.y, dstRoi.width, dstRoi.height, xFactor,
                                         yFactor, xShift, yShift, interpolation, buffer, &p);
    // Warnings leave here too, such as a region with nothing to fill, so the body runs only with
    // complete parameters.
    if (status != primNoErr)
        return status;
    // Row offsets are element counts held in 32 bits.
    if (int64_t(srcStep < 0 ? -int64_t(srcStep) : srcStep) * srcSize.height > INT32_MAX)
        return primErrStep;
    const ResizeSqKernels& ks = *resizeSqKernelSets[Path];
    // The data is interleaved and tightly packed, so Channels serves as both pixel stride and
    // channel count, and the planar flag is 0.
    const int32_t body =
        resizeSqBody(ks, src, srcSize.width, srcSize.height, srcStep, dst, dstStep, p.regionX, p.regionY, p.regionWidth,
                     p.regionHeight, p.invXFactor, p.invYFactor, p.srcOffsetX, p.srcOffsetY, p.areaFactor,
                     p.interpolationCode, buffer, Channels, Channels, Kind, 0);
    // Runs after the body, which fills only the whole pixels. Setup refuses both flags together,
    // so one pass at most applies.
    if (p.blendEdges != 0 || p.fadeEdges != 0) {
        // Index into the edge tables: 8-bit one channel 0, 16-bit one channel 1, 8-bit three
        // channels 2, 16-bit three channels 3.
        const int32_t kind = (Kind == resizeKind16u ? 1 : 0) + (Channels == 3 ? 2 : 0);
        const SqEdgePassFn pass = p.blendEdges != 0 ? ks.edgeBlend[kind] : ks.edgeFade[kind];
        // Rows advance in bytes because the step is in bytes; columns advance in samples of T
        // after the cast back.
        T* region =
            reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + static_cast<std::ptrdiff_t>(dstStep) * p.regionY) +
            static_cast<std::ptrdiff_t>(p.regionX) * Channels;
        pass(region, dstStep, p.regionWidth, p.regionHeight, p.edgeLeft, p.edgeRight, p.edgeTop, p.edgeBottom);
    }
    return body;
}

// Slot i is the entry instantiated for path i and uses resizeSqKernelSets[i]. The order of the
// slots must therefore match the order of the kernel sets.
#define VQ_SQ_TABLE(T, ch, kind)                                                                                       \
    {                                                                                                                  \
        resizeSquarePixelEntry<0, T, ch, kind>, resizeSquarePixelEntry<1, T, ch, kind>,                                \
            resizeSquarePixelEntry<2, T, ch, kind>, resizeSquarePixelEntry<3, T, ch, kind>,                            \
            resizeSquarePixelEntry<4, T, ch, kind>, resizeSquarePixelEntry<5, T, ch, kind>                             \
    }

} // namespace

// Channel count and data kind are fixed per table, so choosing a table and a path fixes every
// template argument of the entry.
const ResizeSquarePixel8uFn resizeSquarePixel8uC1Table[6] = VQ_SQ_TABLE(uint8_t, 1, resizeKind8u);
const ResizeSquarePixel8uFn resizeSquarePixel8uC3Table[6] = VQ_SQ_TABLE(uint8_t, 3, resizeKind8u);
const ResizeSquarePixel16uFn resizeSquarePixel16uC1Table[6] = VQ_SQ_TABLE(uint16_t, 1, resizeKind16u);
const ResizeSquarePixel16uFn resizeSquarePixel16uC3Table[6] = VQ_SQ_TABLE(uint16_t, 3, resizeKind16u);
#undef VQ_SQ_TABLE

// Built from the generic query alone, as the size depends on the regions, the channels and the
// code but on no kernel.
const ResizeSquarePixelGetBufferSizeFn resizeSquarePixelGetBufferSizeTable[6] =
    VQ_ONE_BODY(prim::generic::resizeSquarePixelGetBufferSize);

int32_t resizeSquarePixelGetBufferSize(PrimRect srcRoi, PrimRect dstRoi, int32_t channels, int32_t interpolation,
                                       int32_t* size) {
    return VQ_DISPATCH(resizeSquarePixelGetBufferSizeTable)(srcRoi, dstRoi, channels, interpolation, size);
}

// The wrappers forward their arguments unchanged. Every check is made in resizeSquarePixelEntry,
// after the path has been chosen.
int32_t resizeSquarePixel8uC1(const uint8_t* src, PrimSize srcSize, int32_t srcStep, PrimRect srcRoi, uint8_t* dst,
                              int32_t dstStep, PrimRect dstRoi, double xFactor, double yFactor, double xShift,
                              double yShift, int32_t interpolation, void* buffer) {
    return VQ_DISPATCH(resizeSquarePixel8uC1Table)(src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor,
                                                   yFactor, xShift, yShift, interpolation, buffer);
}

// Widths and region coordinates count pixels, not samples; the entry's Channels value of 3 does
// the scaling.
int32_t resizeSquarePixel8uC3(const uint8_t* src, PrimSize srcSize, int32_t srcStep, PrimRect srcRoi, uint8_t* dst,
                              int32_t dstStep, PrimRect dstRoi, double xFactor, double yFactor, double xShift,
                              double yShift, int32_t interpolation, void* buffer) {
    return VQ_DISPATCH(resizeSquarePixel8uC3Table)(src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor,
                                                   yFactor, xShift, yShift, interpolation, buffer);
}

// Steps remain byte counts although the pointers are uint16_t; the body converts them to elements
// itself.
int32_t resizeSquarePixel16uC1(const uint16_t* src, PrimSize srcSize, int32_t srcStep, PrimRect srcRoi, uint16_t* dst,
                               int32_t dstStep, PrimRect dstRoi, double xFactor, double yFactor, double xShift,
                               double yShift, int32_t interpolation, void* buffer) {
    return VQ_DISPATCH(resizeSquarePixel16uC1Table)(src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor,
                                                    yFactor, xShift, yShift, interpolation, buffer);
}

// A pixel takes three 16-bit samples, so column 10 starts 60 bytes into its row.
int32_t resizeSquarePixel16uC3(const uint16_t* src, PrimSize srcSize, int32_t srcStep, PrimRect srcRoi, uint16_t* dst,
                               int32_t dstStep, PrimRect dstRoi, double xFactor, double yFactor, double xShift,
                               double yShift, int32_t interpolation, void* buffer) {
    return VQ_DISPATCH(resizeSquarePixel16uC3Table)(src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor,
                                                    yFactor, xShift, yShift, interpolation, buffer);
}
