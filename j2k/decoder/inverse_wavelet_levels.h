// Building blocks shared by the inverse 9/7 and 5/3 transforms: band row
// readers, the row aggregate that merges a low-band row with a high-band row,
// the pulled row source, and the level loop of a per-component transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "j2k/codec_types.h"
#include "j2k/decoder/geometry.h"
#include "j2k/decoder/inverse_wavelet.h"
#include "j2k/decoder/tile.h"
#include "j2k/wavelet/row_ring.h"

namespace inverse_wavelet {

// Reads a band plane from its top row down, width samples per row.
template <class T>
struct ImageRowInput : DJP2RowSource {
    const uint8_t* row = nullptr;
    ptrdiff_t step = 0;
    uint32_t width = 0;

    void bind(const PlaneRef& plane, uint32_t w) {
        row = plane.data;
        step = plane.step;
        width = w;
    }
    void getRow(void* dst) override {
        if (width)
            std::memcpy(dst, row, static_cast<size_t>(width) * sizeof(T));
        row += step;
    }
};

// Makes one row of a level: a low-band row and a high-band row read into the
// half buffers and merged over the level's horizontal range.
template <class T, void (*Merge)(const T*, const T*, T*, uint32_t, uint32_t)>
class InvRowAgregate {
public:
    void allocate(uint32_t w) {
        const size_t half = (w >> 1) + 2;
        lowHalf_ = std::make_unique<T[]>(half);
        highHalf_ = std::make_unique<T[]>(half);
        bytes_ = 2 * half * sizeof(T);
    }
    size_t Bytes() const { return bytes_; }
    void set(const J2KRange& range, DJP2RowSource* low, DJP2RowSource* high) {
        x0_ = range.first;
        n_ = range.count;
        low_ = low;
        high_ = high;
    }
    void produce(T* dst) {
        low_->getRow(lowHalf_.get());
        high_->getRow(highHalf_.get());
        Merge(lowHalf_.get(), highHalf_.get(), dst, x0_, n_);
    }

private:
    uint32_t x0_ = 0, n_ = 0;
    DJP2RowSource* low_ = nullptr;
    DJP2RowSource* high_ = nullptr;
    std::unique_ptr<T[]> lowHalf_, highHalf_;
    size_t bytes_ = 0;
};

// Rows a level's pipeline keeps. A level one row high needs only the source
// of that row (low-pass when its coordinate is even, high-pass when odd) and
// hands that row on, so a very wide, very short image holds a row or two per
// level; any other height keeps the full rings.
struct LevelRings {
    uint32_t work, low, high;
    bool lowAgregate, highAgregate;
};
inline LevelRings RingsFor(uint32_t workRows, uint32_t lowRows, uint32_t highRows, uint32_t height,
                           uint32_t parity) {
    if (height == 1)
        return parity == 0 ? LevelRings{0, 1, 0, true, false} : LevelRings{0, 0, 1, false, true};
    return LevelRings{workRows, lowRows, highRows, true, true};
}

// A row source of a column pipeline: each pull makes the next merged row;
// after a pull rowBack(0) is the newest row.
template <class Agregate, class T>
struct WTInvRow {
    Agregate* agregate = nullptr;
    RowRing<T> ring;

    void pull() {
        agregate->produce(ring.current());
        ring.rotate();
    }
};

// Copies h rows of n samples of T.
template <class T>
void copyRows(const PlaneRef& src, const PlaneRef& dst, uint32_t n, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(dst.data + static_cast<ptrdiff_t>(y) * dst.step, src.data + static_cast<ptrdiff_t>(y) * src.step,
                    static_cast<size_t>(n) * sizeof(T));
}

// The per-component level loop. Owner: allocateRows(width) and
// inverseLevel(ll, hl, lh, hh, out, levelRect). Temp: a plane holder with
// allocate(width, height) and ref().
template <class Owner, class T, class Temp>
void inverseDwtLevels(const SubbandPlanes& bands, const PlaneRef& out, const J2KRect& rect) {
    if (rect.Empty())
        return;
    const uint32_t nl = bands.levels;
    if (nl == 0) {
        copyRows<T>(bands.ll.Ref(), out, rect.width, rect.height);
        return;
    }
    Owner owner;
    owner.allocateRows(rect.width);
    Temp temp;
    if (nl > 1) {
        const J2KRect r1 = ScaleRectUp(rect, 1);
        temp.allocate(r1.width, r1.height);
    }
    // Level i writes the output plane when i is even and the temporary plane
    // when it is odd, so level 0 ends in the output and no level reads the
    // plane it writes.
    PlaneRef source = bands.ll.Ref();
    for (uint32_t i = nl; i-- > 0;) {
        const PlaneRef target = (i & 1) ? temp.ref() : out;
        const SubbandLevelPlanes& lv = bands.level[i];
        owner.inverseLevel(source, lv.hl.Ref(), lv.lh.Ref(), lv.hh.Ref(), target, ScaleRectUp(rect, i));
        source = target;
    }
}

// Binds the four band readers of a level and points the two aggregates at
// them: the first merges LL (or the previous level) with HL, the second LH
// with HH.
template <class T, class Agregate>
void bindLevel(ImageRowInput<T> (&in)[4], Agregate& lowAg, Agregate& highAg, const PlaneRef& ll, const PlaneRef& hl,
               const PlaneRef& lh, const PlaneRef& hh, const J2KRect& level) {
    const J2KRange x = level.XRange();
    const uint32_t lowWidth = BandRange(x, false).count, highWidth = BandRange(x, true).count;
    in[0].bind(ll, lowWidth);
    in[1].bind(hl, highWidth);
    in[2].bind(lh, lowWidth);
    in[3].bind(hh, highWidth);
    lowAg.set(x, &in[0], &in[1]);
    highAg.set(x, &in[2], &in[3]);
}

// The rows of a level handed to the next finer level as its low-pass band.
template <class Owner, class T>
struct LevelRows : DJP2RowSource {
    Owner* owner = nullptr;
    uint32_t width = 0;
    void getRow(void* dst) override { std::memcpy(dst, owner->next(), static_cast<size_t>(width) * sizeof(T)); }
};

// The per-component transform delivered one level-0 row at a time: one
// Owner per level, each level's low-pass rows pulled from the next coarser
// level's pipeline, so no level is ever held whole. Owner: allocateRows(w,
// h, parity) (rows for one level of that height and first-row parity),
// bindSources(ll, hl, lh, hh, levelRect), next() (the level's next row) and
// Bytes(). A level rectangle may be empty (see DJP2WaveletRows).
template <class Owner, class T>
class StreamedLevels : public DJP2WaveletRows {
public:
    StreamedLevels(const J2KRect& rect, uint32_t levels, DJP2RowSource* ll, DJP2RowSource* const* bands)
        : levels_(levels), ll_(ll), width_(rect.width) {
        if (levels == 0) {
            row_ = std::make_unique<T[]>(width_ ? width_ : 1);
            bytes_ = size_t(width_ ? width_ : 1) * sizeof(T);
            return;
        }
        owners_ = std::make_unique<Owner[]>(levels);
        links_ = std::make_unique<LevelRows<Owner, T>[]>(levels);
        for (uint32_t i = levels; i-- > 0;) {
            const J2KRect level = ScaleRectUp(rect, i);
            DJP2RowSource* low = ll;
            if (i + 1 < levels) {
                links_[i + 1].owner = &owners_[i + 1];
                links_[i + 1].width = ScaleRectUp(rect, i + 1).width;
                low = &links_[i + 1];
            }
            owners_[i].allocateRows(level.width, level.height, level.y0 & 1);
            owners_[i].bindSources(low, bands[3 * i], bands[3 * i + 1], bands[3 * i + 2], level);
            bytes_ += owners_[i].Bytes();
        }
    }
    size_t HeldBytes() const override { return bytes_; }
    const void* NextRow() override {
        if (levels_ == 0) {
            ll_->getRow(row_.get());
            return row_.get();
        }
        return owners_[0].next();
    }

private:
    uint32_t levels_ = 0;
    DJP2RowSource* ll_ = nullptr;
    uint32_t width_ = 0;
    size_t bytes_ = 0;
    std::unique_ptr<T[]> row_;
    std::unique_ptr<Owner[]> owners_;
    std::unique_ptr<LevelRows<Owner, T>[]> links_;
};

// Temporary planes of the level loop.
struct TempPlane32 {
    DJP2PlaneBuffer plane;
    void allocate(uint32_t w, uint32_t h) { plane.Allocate(w, h); }
    PlaneRef ref() const { return plane.Ref(); }
};
struct TempPlane16 {
    DJP2PlanarImage<int16_t> plane;
    void allocate(uint32_t w, uint32_t h) { plane.Allocate(w, h, 1); }
    PlaneRef ref() const { return plane.Count() ? plane.Plane(0) : PlaneRef(); }
};

} // namespace inverse_wavelet
