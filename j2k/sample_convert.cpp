// Decoded-sample conversion helpers.
#include "j2k/sample_convert.h"

#include <cstddef>
#include <vector>

#include "primitives/core/border.h"
#include "primitives/core/copy.h"
#include "primitives/image/shift/shift.h"
#include "primitives/resample/resize_gen.h"
#include "primitives/vector/const_shift.h"
#include "primitives/vector/convert.h"

namespace {

// Interpolation selector handed to both resize calls, the centred one behind the upsampling and
// the plain one in ResamplePlane32.
constexpr int32_t kCubic = 4;

// True when either dimension is zero or negative. The plane functions test this before casting a
// size to unsigned, where a negative value would become a huge allocation.
bool Empty(IntPair s) { return s.first <= 0 || s.second <= 0; }

// The step is applied before the cast, so it counts in units of p.data's own type and not in
// 32-bit samples. The ptrdiff_t cast keeps y * step from overflowing 32 bits on a large plane.
int32_t* Row32(const PlaneRef& p, int32_t y) {
    return reinterpret_cast<int32_t*>(p.data + static_cast<ptrdiff_t>(y) * p.step);
}
// Float and integer samples are both 32 bits wide, so they share the row arithmetic. The caller
// must know which of the two a plane holds at the moment.
float* RowF(const PlaneRef& p, int32_t y) { return reinterpret_cast<float*>(Row32(p, y)); }

// 2^bits as a 32-bit offset; precisions beyond the 32-bit range saturate.
int32_t LevelOffset(int32_t bits) {
    // Here bits is the depth minus one, so an 8-bit component passes 7 and gets 128. From 31 up
    // the shift would overflow int32_t, hence the saturation.
    if (bits < 0)
        return 0;
    return bits >= 31 ? INT32_MAX : int32_t(1) << bits;
}

void ToFloat(const PlaneRef& src, const PlaneRef& dst, IntPair size) {
    for (int32_t y = 0; y < size.second; ++y)
        convertVector32sTo32f(Row32(src, y), RowF(dst, y), size.first, 0);
}

void ToInt(const PlaneRef& src, const PlaneRef& dst, IntPair size) {
    for (int32_t y = 0; y < size.second; ++y)
        convertVector32fTo32s(RowF(src, y), Row32(dst, y), size.first, 1, 0);
}

// Moves the floats through the 32-bit integer copy. Both sample types have the same width and no
// conversion takes place, so the bit patterns arrive unchanged.
void CopyFloat(const PlaneRef& src, const PlaneRef& dst, IntPair size) {
    copyRoi32sC1(reinterpret_cast<const int32_t*>(src.data), src.step, reinterpret_cast<int32_t*>(dst.data), dst.step,
                 PrimSize{size.first, size.second});
}

// The float source on a plane two samples larger on every side, the margins
// repeating the edge samples, so that the cubic kernel has its neighbours
// and every destination sample lies within the source.
constexpr int32_t kPad = 2;
// A 10 x 6 source becomes a 14 x 10 plane with source sample (0, 0) at (2, 2). Positions in the
// padded plane must therefore include kPad, as the centres computed in UpsampleComponentFloat do.
void PadFloat(const PlaneRef& src, IntPair size, DJP2PlaneBuffer& padded) {
    padded.Allocate(uint32_t(size.first) + 2 * kPad, uint32_t(size.second) + 2 * kPad);
    copyReplicateBorder32sC1(reinterpret_cast<const int32_t*>(src.data), src.step, PrimSize{size.first, size.second},
                             reinterpret_cast<int32_t*>(padded.Ref().data), padded.Ref().step,
                             PrimSize{size.first + 2 * kPad, size.second + 2 * kPad}, kPad, kPad);
}

// The centre (cx, cy) is given in coordinates of the padded plane, margins included, and is the
// source point that lands on the middle of the destination.
void CenteredResize(const DJP2PlaneBuffer& padded, const PlaneRef& dst, IntPair dstSize, double fx, double fy,
                    double cx, double cy) {
    const IntPair ps = padded.Size();
    resizeByFactorsCentered32fC1(reinterpret_cast<const float*>(padded.Ref().data), PrimSize{ps.first, ps.second},
                                 padded.Ref().step, PrimRect{0, 0, ps.first, ps.second},
                                 reinterpret_cast<float*>(dst.data), dst.step, PrimSize{dstSize.first, dstSize.second},
                                 fx, fy, cx, cy, kCubic);
}

// Only the extent is kept. The sampling phase depends on the rectangle's origin, so the resampling
// functions take the whole rectangle and not just this size.
IntPair SizeOf(const J2KRect& r) { return IntPair(int32_t(r.width), int32_t(r.height)); }

// Unit factors alone are not enough: the callers copy the whole plane when this holds, so the two
// sizes must agree as well.
bool IsIdentity(IntPair factors, IntPair a, IntPair b) {
    return factors.first == 1 && factors.second == 1 && a.first == b.first && a.second == b.second;
}

} // namespace

// Positive n shifts left and negative n shifts right by its magnitude: n = -4 takes 4095 to 255.
// The negation is done in 64 bits because -INT32_MIN does not fit in int32_t.
void ShiftPlane32(const PlaneRef& plane, IntPair size, int32_t n) {
    if (n == 0 || Empty(size))
        return;
    int32_t* data = reinterpret_cast<int32_t*>(plane.data);
    if (n > 0)
        shiftLeftConstInPlace32sC1(uint32_t(n), data, plane.step, size.first, size.second);
    else
        shiftRightConstInPlace32sC1(uint32_t(-int64_t(n)), data, plane.step, size.first, size.second);
}

void AddConstPlane32(const PlaneRef& plane, IntPair size, int32_t c) {
    if (c == 0 || Empty(size))
        return;
    for (int32_t y = 0; y < size.second; ++y)
        addVectorConstInPlace32sScaled(c, Row32(plane, y), size.first, 0);
}

// Both bounds are inclusive. Values below low are raised first, then values above high are
// lowered.
void ClampPlane(const PlaneRef& plane, IntPair size, int32_t low, int32_t high) {
    if (Empty(size))
        return;
    for (int32_t y = 0; y < size.second; ++y) {
        clampVectorMinInPlace32s(Row32(plane, y), size.first, low);
        clampVectorMaxInPlace32s(Row32(plane, y), size.first, high);
    }
}

// Both bit counts are depths minus one. Signed 12-bit to unsigned 8-bit (11 to 7) shifts by -4 and
// then adds 128, so -2048 becomes -128 and then 0, and 2047 becomes 127 and then 255. Nothing is
// clamped here; callers that need a strict range call ClampPlane afterwards.
void AdjustSampleDepth(const PlaneRef& plane, IntPair size, int32_t srcBits, bool srcSigned, int32_t dstBits,
                       bool dstSigned) {
    if (Empty(size))
        return;
    ShiftPlane32(plane, size, dstBits - srcBits);
    // The shift has already brought the samples to the target scale, so the offset must come from
    // dstBits. With equal signedness on both sides neither branch runs.
    if (srcSigned && !dstSigned)
        AddConstPlane32(plane, size, LevelOffset(dstBits));
    else if (!srcSigned && dstSigned)
        for (int32_t y = 0; y < size.second; ++y)
            subVectorConstInPlace32sScaled(LevelOffset(dstBits), Row32(plane, y), size.first, 0);
}

void CopyPlane32(const PlaneRef& src, const PlaneRef& dst, IntPair size) {
    if (Empty(size))
        return;
    copyRoi32sC1(reinterpret_cast<const int32_t*>(src.data), src.step, reinterpret_cast<int32_t*>(dst.data), dst.step,
                 PrimSize{size.first, size.second});
}

// Resizes a whole integer plane by way of two float scratch planes. The cubic kernel can overshoot
// the range of its input, so a result may lie slightly outside the source's values.
void ResamplePlane32(const PlaneRef& src, IntPair srcSize, const PlaneRef& dst, IntPair dstSize) {
    if (Empty(srcSize) || Empty(dstSize))
        return;
    // Equal sizes are copied as integers, which avoids the trip through float, where magnitudes
    // above 2^24 are no longer all exact.
    if (srcSize.first == dstSize.first && srcSize.second == dstSize.second) {
        CopyPlane32(src, dst, srcSize);
        return;
    }
    DJP2PlaneBuffer a, b;
    a.Allocate(uint32_t(srcSize.first), uint32_t(srcSize.second));
    b.Allocate(uint32_t(dstSize.first), uint32_t(dstSize.second));
    ToFloat(src, a.Ref(), srcSize);
    // Centred on the middle of both planes, the centred resize maps source
    // coordinate s to destination factor x s: a plain resize of the whole plane.
    const double fx = double(dstSize.first) / srcSize.first, fy = double(dstSize.second) / srcSize.second;
    resizeByFactorsCentered32fC1(reinterpret_cast<const float*>(a.Ref().data), PrimSize{srcSize.first, srcSize.second},
                                 a.Ref().step, PrimRect{0, 0, srcSize.first, srcSize.second},
                                 reinterpret_cast<float*>(b.Ref().data), b.Ref().step,
                                 PrimSize{dstSize.first, dstSize.second}, fx, fy, srcSize.first / 2.0,
                                 srcSize.second / 2.0, kCubic);
    ToInt(b.Ref(), dst, dstSize);
}

void UpsampleComponentFloat(const PlaneRef& src, IntPair compSize, IntPair factors, const PlaneRef& dst,
                            const J2KRect& imageRect) {
    const IntPair imageSize = SizeOf(imageRect);
    if (Empty(compSize) || Empty(imageSize))
        return;
    if (IsIdentity(factors, compSize, imageSize)) {
        CopyFloat(src, dst, compSize);
        return;
    }
    // Component coordinate k lies at reference coordinate k XRsiz, that is
    // image column k XRsiz + px with px = (-x0) mod XRsiz. The centred resize
    // works on sample centres: destination column d samples the source at
    // cx + (d + 1/2 - W / 2) / XRsiz - 1/2; this centre makes that the padded
    // position kPad + (d - px) / XRsiz.
    DJP2PlaneBuffer padded;
    // A destination column can fall almost one component sample before the first or after the
    // last. The four neighbours of the cubic kernel then reach two samples outside the component,
    // which is what the padding supplies.
    PadFloat(src, compSize, padded);
    const uint32_t xr = uint32_t(factors.first), yr = uint32_t(factors.second);
    // The outer modulo turns a full period into 0: with XRsiz 2, x0 = 4 gives px = 0 and x0 = 1
    // gives px = 1.
    const uint32_t px = (xr - imageRect.x0 % xr) % xr, py = (yr - imageRect.y0 % yr) % yr;
    // With XRsiz 2, px = 1 and W = 8 this gives 2.5 + 2.5 / 2 = 3.75. Column d = 1 then samples
    // 3.75 - 1.25 - 0.5 = 2, which is kPad, the first component sample.
    const double cx = kPad + 0.5 + (imageSize.first / 2.0 - px - 0.5) / xr;
    const double cy = kPad + 0.5 + (imageSize.second / 2.0 - py - 0.5) / yr;
    CenteredResize(padded, dst, imageSize, xr, yr, cx, cy);
}

// Integer form of UpsampleComponentFloat: it converts into a float scratch plane, upsamples into a
// second one of the image's size and converts back into dst.
void UpsampleComponent(const PlaneRef& src, IntPair compSize, IntPair factors, const PlaneRef& dst,
                       const J2KRect& imageRect) {
    const IntPair imageSize = SizeOf(imageRect);
    if (Empty(compSize) || Empty(imageSize))
        return;
    // Tested here as well as in the float version, so that an unsubsampled component is copied
    // exactly and needs no scratch planes.
    if (IsIdentity(factors, compSize, imageSize)) {
        CopyPlane32(src, dst, compSize);
        return;
    }
    DJP2PlaneBuffer source, image;
    source.Allocate(uint32_t(compSize.first), uint32_t(compSize.second));
    image.Allocate(imageRect.width, imageRect.height);
    ToFloat(src, source.Ref(), compSize);
    UpsampleComponentFloat(source.Ref(), compSize, factors, image.Ref(), imageRect);
    ToInt(image.Ref(), dst, imageSize);
}

// Each component sample is taken from the image-grid position it sits on:
// component coordinate k lies at reference coordinate k XRsiz, that is image
// column k XRsiz + ((-x0) mod XRsiz) (likewise for rows). Sampling there covers every
// component sample; a centred cubic reduction from a plane padded on one side
// only would leave the last component columns and rows unwritten.
void DownsampleComponentFloat(const PlaneRef& src, const J2KRect& imageRect, const PlaneRef& dst, IntPair compSize,
                              IntPair factors) {
    const IntPair imageSize = SizeOf(imageRect);
    if (Empty(compSize) || Empty(imageSize))
        return;
    if (IsIdentity(factors, compSize, imageSize)) {
        CopyFloat(src, dst, compSize);
        return;
    }
    const uint32_t xr = uint32_t(factors.first), yr = uint32_t(factors.second);
    // The same phase as in UpsampleComponentFloat. The two must stay equal, or going down and up
    // again would shift the component against the image.
    const uint32_t px = (xr - imageRect.x0 % xr) % xr, py = (yr - imageRect.y0 % yr) % yr;
    // Positions past the image take its last column or row. With XRsiz 2, px = 1 and width 7, k =
    // 3 gives column 7, which becomes 6. The products are formed in 64 bits so that they cannot
    // wrap before the comparison.
    auto clampTo = [](uint64_t v, int32_t size) { return int32_t(v < uint64_t(size) ? v : uint64_t(size - 1)); };
    for (int32_t i = 0; i < compSize.second; ++i) {
        const float* from = RowF(src, clampTo(uint64_t(i) * yr + py, imageSize.second));
        float* to = RowF(dst, i);
        for (int32_t k = 0; k < compSize.first; ++k)
            to[k] = from[clampTo(uint64_t(k) * xr + px, imageSize.first)];
    }
}

// Integer form of DownsampleComponentFloat, working through two float scratch planes, one of the
// image's size and one of the component's.
void DownsampleComponent(const PlaneRef& src, const J2KRect& imageRect, const PlaneRef& dst, IntPair compSize,
                         IntPair factors) {
    const IntPair imageSize = SizeOf(imageRect);
    if (Empty(compSize) || Empty(imageSize))
        return;
    if (IsIdentity(factors, compSize, imageSize)) {
        CopyPlane32(src, dst, compSize);
        return;
    }
    DJP2PlaneBuffer image, component;
    image.Allocate(imageRect.width, imageRect.height);
    component.Allocate(uint32_t(compSize.first), uint32_t(compSize.second));
    ToFloat(src, image.Ref(), imageSize);
    DownsampleComponentFloat(image.Ref(), imageRect, component.Ref(), compSize, factors);
    ToInt(component.Ref(), dst, compSize);
}

// Divides each part rounding up, so (5, 4) by (2, 2) gives (3, 2). The factors must not be zero.
// The operands are passed by value, so out may be the same object as either of them.
IntPair& CeilDivPair(IntPair& out, IntPair a, IntPair f) {
    out = IntPair(int32_t(CeilDivU32(uint32_t(a.first), uint32_t(f.first))),
                  int32_t(CeilDivU32(uint32_t(a.second), uint32_t(f.second))));
    return out;
}

// Rounds both edges up and takes the size as their difference, which is not the rounded-up width:
// x0 = 1, width 3 and factor 2 give edges 1 and 2, so width 1 and not 2. The result is assigned
// last, so out may be r itself.
J2KRect& CeilDivRect(J2KRect& out, const J2KRect& r, IntPair f) {
    const uint32_t fx = uint32_t(f.first), fy = uint32_t(f.second);
    const uint32_t x0 = CeilDivU32(r.x0, fx), y0 = CeilDivU32(r.y0, fy);
    // The right edge is summed in 64 bits because x0 + width can exceed 32 bits even when each
    // fits.
    const uint32_t x1 = uint32_t(CeilDivU64(uint64_t(r.x0) + r.width, fx));
    const uint32_t y1 = uint32_t(CeilDivU64(uint64_t(r.y0) + r.height, fy));
    out = J2KRect(x0, y0, x1 - x0, y1 - y0);
    return out;
}

// Both arrays must hold at least n entries.
void AttachComponentPlanes(const DJP2PlaneBuffer* components, PlaneRef* refs, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        refs[i] = components[i].Ref();
}

// The result is 0 to 255 but still stored in 32-bit samples. The depth change is done in place on
// the copy in dst, and the final clamp catches samples outside their declared depth.
void ConvertComponentTo8u(const PlaneRef& src, const DJP2BitDepth& depth, IntPair size, const PlaneRef& dst) {
    CopyPlane32(src, dst, size);
    AdjustSampleDepth(dst, size, depth.bits, depth.isSigned != 0, 7, false);
    ClampPlane(dst, size, 0, 255);
}

// Each component is converted at its own size without upsampling, so dst[i] must have room for
// that size. Entries of dst beyond the image's component count are left untouched.
void ConvertComponentsTo8u(DJP2Image& image, uint32_t n, const PlaneRef* dst) {
    const uint32_t count = n < image.NComponents() ? n : image.NComponents();
    for (uint32_t i = 0; i < count; ++i) {
        const DJP2PlaneBuffer& c = image.Components()[i];
        ConvertComponentTo8u(c.Ref(), image.BitDepths()[i], c.Size(), dst[i]);
    }
}

void AverageComponents(const PlaneRef* src, const DJP2BitDepth* depths, uint32_t n, const PlaneRef& dst,
                       const DJP2BitDepth& target, IntPair size) {
    if (n == 0 || Empty(size))
        return;
    // A single component needs no averaging and takes the integer route, shift included.
    if (n == 1) {
        CopyPlane32(src[0], dst, size);
        AdjustSampleDepth(dst, size, depths[0].bits, depths[0].isSigned != 0, target.bits, target.isSigned != 0);
        return;
    }
    // Each sample is given the level offset that moves its component to the
    // target's signedness, then the n samples are averaged.
    std::vector<double> offset(n, 0.0);
    // An unsigned component with bits 7 gets -128 for a signed target, and a signed one gets +128
    // for an unsigned target. Where the signedness already agrees the offset stays 0.
    for (uint32_t i = 0; i < n; ++i) {
        if (target.isSigned && !depths[i].isSigned)
            offset[i] = -double(LevelOffset(depths[i].bits));
        else if (!target.isSigned && depths[i].isSigned)
            offset[i] = double(LevelOffset(depths[i].bits));
    }
    const double scale = 1.0 / n;
    for (int32_t y = 0; y < size.second; ++y) {
        int32_t* out = Row32(dst, y);
        for (int32_t x = 0; x < size.first; ++x) {
            // Summed in double, since several large 32-bit samples together can exceed int32_t.
            double sum = 0;
            for (uint32_t i = 0; i < n; ++i)
                sum += double(Row32(src[i], y)[x]) + offset[i];
            out[x] = int32_t(sum * scale + 0.5);
        }
    }
}

// Equal counts are mapped one to one. Otherwise the sources are averaged into a single plane,
// which fills each of the m destinations.
void MapComponentsToPlanes(const PlaneRef* src, const DJP2BitDepth* depths, uint32_t n, IntPair srcSize,
                           const PlaneRef* dst, int32_t targetBits, bool targetSigned, uint32_t m, IntPair dstSize) {
    if (n == 0 || m == 0 || Empty(srcSize) || Empty(dstSize))
        return;
    // The largest value of the target depth (bits is the depth minus one).
    const int32_t high = targetBits >= 30 ? INT32_MAX : (int32_t(1) << (targetBits + 1)) - 1;
    if (n == m) {
        for (uint32_t i = 0; i < n; ++i) {
            ResamplePlane32(src[i], srcSize, dst[i], dstSize);
            AdjustSampleDepth(dst[i], dstSize, depths[i].bits, depths[i].isSigned != 0, targetBits, false);
            // Takes back the overshoot of the cubic resize. For targetBits 7 high is 255; from 30
            // up it is INT32_MAX, as 1 << 31 would not fit.
            ClampPlane(dst[i], dstSize, 0, high);
        }
        return;
    }
    // Averaging comes before the resize, so one plane is resampled however many sources or
    // destinations there are.
    DJP2PlaneBuffer work;
    work.Allocate(uint32_t(srcSize.first), uint32_t(srcSize.second));
    AverageComponents(src, depths, n, work.Ref(), DJP2BitDepth(targetBits, targetSigned), srcSize);
    ResamplePlane32(work.Ref(), srcSize, dst[0], dstSize);
    for (uint32_t i = 1; i < m; ++i)
        CopyPlane32(dst[0], dst[i], dstSize);
}

// Depth and signedness are collected independently and may come from different components:
// unsigned bits 11 beside signed bits 7 reports 11 and signed. An image without components reports
// 0 and unsigned.
void LargestBitDepth(DJP2Image& image, IntPair& size, int32_t& bits, bool& isSigned) {
    size = SizeOf(image.Rect());
    bits = 0;
    isSigned = false;
    for (uint32_t i = 0; i < image.NComponents(); ++i) {
        const DJP2BitDepth& d = image.BitDepths()[i];
        if (d.bits > bits)
            bits = d.bits;
        if (d.isSigned)
            isSigned = true;
    }
}

void CombineComponents(DJP2Image& image, const PlaneRef& dst, IntPair dstSize, int32_t targetBits, bool targetSigned) {
    const uint32_t n = image.NComponents();
    const IntPair size = SizeOf(image.Rect());
    if (n == 0 || Empty(size) || Empty(dstSize))
        return;
    DJP2PlanarImage<int32_t> grid;
    // Every component gets a plane of the full image size, because the averaging reads the same
    // (x, y) from each of them.
    grid.Allocate(uint32_t(size.first), uint32_t(size.second), n);
    for (uint32_t i = 0; i < n; ++i) {
        const DJP2PlaneBuffer& c = image.Components()[i];
        UpsampleComponent(c.Ref(), c.Size(), image.Sampling()[i], grid.Plane(i), image.Rect());
    }
    // With one destination plane, an image of one component takes the one-to-one branch and an
    // image of several is averaged.
    MapComponentsToPlanes(grid.Refs(), image.BitDepths(), n, size, &dst, targetBits, targetSigned, 1, dstSize);
}
