// Format conversions of the image container and the RGB picture of a YCbCr
// tile's planes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/imageContainer.h"
#include "primitives/core/channels.h"
#include "primitives/core/depth.h"
#include "primitives/core/memory.h"
#include "primitives/core/planar.h"
#include "primitives/jpeg/color/color.h"
#include "primitives/jpeg/sampling/sampling.h"

namespace {

const char kLockedLine[] = "Cannot modify container when it is locked\n";
// Swaps the outer channels and is its own inverse, so the same table serves BGR to RGB and RGB to
// BGR.
const int32_t kReverseOrder[3] = {2, 1, 0};
// Method hint of the 16-to-8-bit scaling: the fast form.
const int32_t kScaleFast = 1;

// Format 3 is left out: it has three 8-bit channels too, but they are not colour components in RGB
// or BGR order.
bool isRgbFamily(int32_t f) { return f == 1 || f == 2 || f == 4 || f == 5; }

// Holds a lock on a container for the length of a scope.
class PixelLock {
public:
    explicit PixelLock(vq_image_container_base* c) : c_(c) {
        // With a null container, or one without a buffer, data stays or becomes null, so users
        // test data after locking.
        if (c_) c_->lockPixels(&data, &step);
    }
    ~PixelLock() {
        if (c_) c_->unlockPixels();
    }
    // A copy would unlock a second time for a single lock.
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;
    uint8_t* data = nullptr;
    int32_t step = 0;

private:
    vq_image_container_base* c_;
};

} // namespace

// Equal formats are answered before the lock test, so they give true even on a locked container.
// Grey can become colour but not the reverse, and the 16-bit formats are only ever a source.
bool imageContainer::isConvertible(int32_t from, int32_t to) {
    if (from == to) return true;
    if (!modifiable()) return false;
    if (from == -1 || to == -1) return false;
    if (isRgbFamily(from)) return isRgbFamily(to);
    if (from == 6 || from == 12) return to == 1 || to == 4;
    if (from == 11) return to == 1 || to == 4 || to == 6;
    return false;
}

// The target is described by this container's format, data and step, which must be set before the
// call; src must hold at least the visible size. Pairs that no branch handles return false.
bool imageContainer::convertPixels(int32_t srcFormat, const uint8_t* src, int32_t srcStep) {
    const PrimSize size{width, height};
    if (width == 0 || height == 0) return true;
    if ((srcFormat == 1 && format == 4) || (srcFormat == 4 && format == 1))
        return swapChannels8uC3(src, srcStep, data, step, size, kReverseOrder) == primNoErr;
    if (srcFormat == 12 && (format == 4 || format == 1)) {
        if (scale16uTo8uC3(reinterpret_cast<const uint16_t*>(src), srcStep, data, step, size, kScaleFast) !=
            primNoErr)
            return false;
        // Scaling keeps the channel order, so the result is already format 4; format 1 needs the
        // outer channels swapped afterwards.
        return format == 4 || swapChannelsInPlace8uC3(data, step, size, kReverseOrder) == primNoErr;
    }
    if (srcFormat == 11 && format == 6)
        return scale16uTo8uC1(reinterpret_cast<const uint16_t*>(src), srcStep, data, step, size, kScaleFast) ==
               primNoErr;
    if (srcFormat == 11 && (format == 1 || format == 4)) {
        imageContainer grey;
        if (!grey.create(6, width, height, false)) return false;
        if (scale16uTo8uC1(reinterpret_cast<const uint16_t*>(src), srcStep, grey.data, grey.step, size,
                           kScaleFast) != primNoErr)
            return false;
        // The same plane three times gives equal channels, which is right for format 1 and format
        // 4 alike.
        const uint8_t* planes[3] = {grey.data, grey.data, grey.data};
        return copyPlanesToPixels8uC3(planes, grey.step, data, step, size) == primNoErr;
    }
    if (srcFormat == 6 && (format == 1 || format == 4)) {
        const uint8_t* planes[3] = {src, src, src};
        return copyPlanesToPixels8uC3(planes, srcStep, data, step, size) == primNoErr;
    }
    return false;
}

// The result has the source's visible size as its full size, so a crop is not carried over. Its
// buffer is replaced before the source's pixels are looked at, so a failure after create does not
// bring the old content back.
bool imageContainer::convertFrom(int32_t target, vq_image_container_base* source) {
    if (target == -1 || !source) return false;
    if (source == this) return convertTo(target);
    if (!create(target, source->getWidth(), source->getHeight(), false)) return false;
    PixelLock lock(source);
    if (!lock.data) return false;
    return convertPixels(source->getFormat(), lock.data, lock.step);
}

bool imageContainer::convertTo(int32_t newFormat) {
    if (newFormat == format) return true;
    if (!data || format == -1 || newFormat == -1) return false;
    if (!modifiable()) return false;

    if ((format == 1 && newFormat == 4) || (format == 4 && newFormat == 1)) {
        // Three 8-bit channels either way, so the buffer can stay and only the format code
        // changes, and only once the swap has succeeded.
        bool ok = width == 0 || height == 0 ||
                  swapChannelsInPlace8uC3(data, step, PrimSize{width, height}, kReverseOrder) == primNoErr;
        if (ok) format = newFormat;
        return ok;
    }

    const bool direct = (format == 12 && (newFormat == 4 || newFormat == 1)) || (format == 11 && newFormat == 6) ||
                        (format == 6 && (newFormat == 4 || newFormat == 1));
    const bool viaGrey = format == 11 && (newFormat == 4 || newFormat == 1);
    if (!direct && !viaGrey) return false;

    // 16-bit grey to colour goes through a temporary grey image.
    imageContainer grey;
    // This locks the container only inside the call. The lock is gone again before allocate, which
    // would refuse on a locked container.
    if (viaGrey && !grey.convertFrom(6, this)) return false;

    // The new buffer is allocated before the old one is freed.
    uint8_t* oldData = data;
    const int32_t oldStep = step, oldFormat = format;
    // allocate would take a buffer that is still set as its own success, so data must be null;
    // oldData keeps the pixels reachable meanwhile. The new buffer has the old full size, so the
    // crop stays valid.
    data = nullptr;
    format = newFormat;
    if (!allocate(packedRows)) {
        data = oldData;
        step = oldStep;
        format = oldFormat;
        return false;
    }
    bool ok = viaGrey ? convertPixels(6, grey.data, grey.step) : convertPixels(oldFormat, oldData, oldStep);
    // Reached whether or not the conversion worked, as data already points to the new buffer.
    freeImage(oldData);
    return ok;
}

// Mode 2 doubles the columns, mode 3 the rows and mode 4 both. It reads the full chroma plane, not
// its crop.
bool imageContainer::upsampleChromaFrom(vq_image_container_base* chroma, int32_t mode, int32_t W, int32_t H,
                                        bool packed) {
    if (!chroma || chroma == this || mode < 2 || mode > 4 || W < 1 || H < 1) return false;
    const IntPair size = chroma->getFullSize();
    const int32_t cw = size.first, ch = size.second;
    if (cw <= 0 || ch <= 0 || chroma->getChannels() != 1) return false;
    // Must come before the locks below, since create refuses a locked container. Its zeroing is
    // what leaves samples beyond the chroma plane at 0.
    if (!create(chroma->getFormat(), W, H, packed)) return false;
    PixelLock src(chroma), dst(this);
    if (!src.data || !dst.data) return false;
    auto srcRow = [&](int32_t i) { return src.data + static_cast<intptr_t>(i) * src.step; };
    auto dstRow = [&](int32_t i) { return dst.data + static_cast<intptr_t>(i) * dst.step; };
    // Each up-sampled row is 2 cw wide; only the W samples of the plane are kept.
    std::vector<uint8_t> row(2 * static_cast<size_t>(cw));
    // An odd width needs the cut: 3 chroma samples give 6, but a plane 5 wide has room for 5 only.
    const size_t kept = static_cast<size_t>(2 * cw < W ? 2 * cw : W);
    if (mode == 2) {
        for (int32_t i = 0; i < ch && i < H; ++i) {
            upsampleRowH2V1Triangle(srcRow(i), cw, row.data());
            std::memcpy(dstRow(i), row.data(), kept);
        }
    } else if (mode == 3) {
        // Vertical 2:1 chroma: the vertical counterpart of the triangle
        // filter of the other modes (3/4 of the nearer chroma row, 1/4 of the
        // other, the edge rows repeated), so chroma stays centred between its
        // two luma rows as the JPEG library's decoder places it.
        const int32_t cols = cw < W ? cw : W;
        for (int32_t i = 0; i < ch && 2 * i < H; ++i) {
            const uint8_t* nearRow = srcRow(i);
            const uint8_t* above = srcRow(i > 0 ? i - 1 : 0);
            const uint8_t* below = srcRow(i + 1 < ch ? i + 1 : i);
            uint8_t* upper = dstRow(2 * i);
            // With 100 near and 60 above, (300 + 60 + 1) >> 2 is 90. The rounding terms 1 here and
            // 2 below split the ties: 100 and 102 make 100.5, which gives 100 in the upper row and
            // 101 in the lower.
            for (int32_t x = 0; x < cols; ++x) upper[x] = static_cast<uint8_t>((3 * nearRow[x] + above[x] + 1) >> 2);
            // When H is odd the last chroma row has only an upper luma row to write.
            if (2 * i + 1 < H) {
                uint8_t* lower = dstRow(2 * i + 1);
                for (int32_t x = 0; x < cols; ++x) lower[x] = static_cast<uint8_t>((3 * nearRow[x] + below[x] + 2) >> 2);
            }
        }
    } else {
        // The rows above the first and below the last chroma row repeat that
        // row, as the JPEG library's decoder does.
        auto upsampleRow2 = [&](const uint8_t* nearRow, const uint8_t* farRow, uint8_t* d) {
            upsampleRowH2V2Triangle(nearRow, farRow, cw, row.data());
            std::memcpy(d, row.data(), kept);
        };
        for (int32_t i = 0; i < ch && 2 * i < H; ++i) {
            const int32_t above = i > 0 ? i - 1 : 0;
            const int32_t below = i + 1 < ch ? i + 1 : i;
            upsampleRow2(srcRow(i), srcRow(above), dstRow(2 * i));
            if (2 * i + 1 < H) upsampleRow2(srcRow(i), srcRow(below), dstRow(2 * i + 1));
        }
    }
    return true;
}

// Converts the full planes and crops last, so the pixels beyond the visible part are valid too.
// None of the planes may be this container, because create replaces its buffer first.
bool imageContainer::fromYCbCrPlanes(vq_image_container_base* y, vq_image_container_base* cb,
                                     vq_image_container_base* cr, int32_t mode) {
    if (!y || !cb || !cr || mode < 1 || mode > 4) return false;
    if (y == this || cb == this || cr == this) return false;
    const IntPair full = y->getFullSize();
    const int32_t W = full.first, H = full.second;
    const int32_t w = y->getWidth(), h = y->getHeight();
    if (!create(4, W, H, false)) return false;
    const IntPair chroma = cb->getFullSize();
    const int32_t cw = chroma.first, ch = chroma.second;
    if (cr->getFullSize() != chroma || cw <= 0 || ch <= 0) return false;

    vq_image_container_base* planeCb = cb;
    vq_image_container_base* planeCr = cr;
    imageContainer upCb, upCr;
    if (mode == 1) {
        // Used as they are: they must cover the luma plane.
        if (cw < W || ch < H) return false;
    } else {
        // The up-sampled planes follow Y's row layout so that the three
        // planes share a step.
        int32_t yStep = 0;
        {
            PixelLock ylock(y);
            // Only the step is wanted here; the lock ends with this block and the planes are
            // locked together later.
            yStep = ylock.step;
        }
        // A luma sample is one byte, so a step equal to the width means rows without gaps.
        const bool packed = yStep == W;
        if (!upCb.upsampleChromaFrom(cb, mode, W, H, packed) || !upCr.upsampleChromaFrom(cr, mode, W, H, packed))
            return false;
        upCb.crop(w, h);
        upCr.crop(w, h);
        planeCb = &upCb;
        planeCr = &upCr;
    }

    PixelLock lockCb(planeCb), lockCr(planeCr), lockY(y), lockThis(this);
    if (!lockY.data || !lockCb.data || !lockCr.data) return false;
    // The conversion takes a single step for all three planes, so differing row layouts cannot be
    // passed to it.
    if (lockY.step != lockCb.step || lockY.step != lockCr.step) return false;
    const uint8_t* planes[3] = {lockY.data, lockCb.data, lockCr.data};
    if (ycbcrPlanesToRgbPixels(planes, lockY.step, lockThis.data, lockThis.step, PrimSize{W, H}) != primNoErr)
        return false;
    // crop does not ask for an unlocked container, so it can run while lockThis is still held.
    crop(w, h);
    return true;
}
