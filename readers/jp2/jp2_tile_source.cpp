// JP2 tile source: see jp2_tile_source.h.
#include "readers/jp2/jp2_tile_source.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/run_cancel.h"
#include "j2k/decoder/codestream.h"
#include "j2k/decoder/geometry.h"
#include "j2k/log_output.h"
#include "j2k/sample_convert.h"
#include "primitives/core/copy.h"
#include "primitives/core/depth.h"
#include "primitives/core/planar.h"

namespace {

// A read-only view of a stream through a buffer of its own. The decoder
// reads packet headers a byte at a time and passes over code-block bytes with
// seeks; this serves both from memory instead of a system call each. The
// view keeps its own position and seeks the stream before every refill, so
// other readers of the stream (serialised with this one) may move it.
class BufferedReadStream : public vq_stream {
public:
    // The buffer gets its full size here while length_ stays 0, so nothing counts as buffered and
    // the first read goes to the stream.
    explicit BufferedReadStream(vq_stream* base) : base_(base), buffer_(kBufferSize) {}

    // Loops until count bytes are copied, taking each piece from the buffer, straight from the
    // stream, or from a refilled buffer. When the stream ends or fails part-way, the bytes
    // gathered so far are returned as a short count. The stream's own result (0 or negative) comes
    // back only if nothing was read.
    int32_t read(void* out, uint32_t count) override {
        auto* dst = static_cast<uint8_t*>(out);
        uint32_t done = 0;
        while (done < count) {
            // With start_ 0, length_ 65536 and pos_ 65530, a read of 10 takes 6 bytes here. pos_
            // is then 65536, outside the buffer, so the next turn refills from there and copies
            // the other 4.
            if (pos_ >= start_ && pos_ < start_ + int64_t(length_)) {
                const uint32_t at = uint32_t(pos_ - start_);
                const uint32_t n = std::min(count - done, length_ - at);
                std::memcpy(dst + done, buffer_.data() + at, n);
                done += n;
                pos_ += n;
                continue;
            }
            if (base_->seek(pos_, vq_seekStart) != 0)
                return done ? int32_t(done) : -1;
            // This path leaves start_, length_ and the buffer alone, so what was buffered still
            // matches its old range and can serve a later seek back.
            if (count - done >= kBufferSize) {
                // Large reads go straight to the caller.
                const int32_t got = base_->read(dst + done, count - done);
                if (got <= 0)
                    return done ? int32_t(done) : got;
                done += uint32_t(got);
                pos_ += got;
                continue;
            }
            const int32_t got = base_->read(buffer_.data(), kBufferSize);
            // Set even when the read failed: the buffer's old contents can no longer be relied on,
            // and a length_ of 0 keeps them from being served.
            start_ = pos_;
            length_ = got > 0 ? uint32_t(got) : 0;
            if (got <= 0)
                return done ? int32_t(done) : got;
        }
        return int32_t(done);
    }
    int32_t write(const void*, uint32_t) override { return -1; }
    // Only pos_ moves, so passing over bytes costs no stream call and a short skip stays inside
    // the buffer. A position past the end is accepted here and shows up at the next read. A
    // refused seek leaves pos_ as it was.
    int32_t seek(int64_t offset, int32_t origin) override {
        int64_t to = offset;
        if (origin == vq_seekCurrent) {
            to = pos_ + offset;
        } else if (origin == vq_seekEnd) {
            // This moves the shared stream, so it needs the same serialising as a read. The buffer
            // stays valid, because its range is kept in start_ and length_.
            if (base_->seek(0, vq_seekEnd) != 0)
                return -1;
            to = base_->tell() + offset;
        } else if (origin != vq_seekStart) {
            return -1;
        }
        if (to < 0)
            return -1;
        pos_ = to;
        return 0;
    }
    int64_t tell() override { return pos_; }
    bool isEOF() override {
        // A stream whose end cannot be found counts as ended, so a loop that runs until isEOF
        // still stops.
        if (base_->seek(0, vq_seekEnd) != 0)
            return true;
        return pos_ >= base_->tell();
    }
    int32_t flush() override { return 2; }
    int32_t close() override { return 0; }
    int32_t copyTo(vq_stream*) override { return 2; }

private:
    static constexpr uint32_t kBufferSize = 64 * 1024;
    vq_ptr<vq_stream> base_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;    // stream position of buffer_[0]
    uint32_t length_ = 0;  // bytes the buffer holds
    // Where the next read starts; it may lie outside the buffered range and is independent of the
    // stream's own position.
    int64_t pos_ = 0;
};

} // namespace

J2KTileSource::J2KTileSource() = default;

// Tears down in the reverse order of open: reader_ was built on the address of input_, and input_
// is attached to the raw pointer held by buffered_, so each user goes before what it uses.
J2KTileSource::~J2KTileSource() {
    reader_.reset();
    input_.Detach();
}

bool J2KTileSource::open(vq_stream* stream, bool sizesOnly) {
    if (!stream)
        return false;
    info_ = vq_ptr<vq_J2KFileInfo>::adopt(vq_J2KFileInfo::create());
    if (!info_)
        return false;
    // The codec throws on bad data, so whatever is thrown while the reader is set up or the header
    // parsed becomes a plain false for the caller.
    try {
        buffered_ = vq_ptr<vq_stream>(new BufferedReadStream(stream));
        input_.Attach(buffered_.get());
        reader_ = std::make_unique<DJP2FileReader>(&input_);
        reader_->SetOutput(J2KLogOutput::file());
        reader_->Codestream().SetSizesOnly(sizesOnly);
        info_->setPaletteApplied(sizesOnly);
        return info_->readHeaderFrom(*reader_);
    } catch (...) {
        return false;
    }
}

// The lambda gives true only when IndexTileParts returns without throwing. The result is kept in
// indexed_, which lets prepareLocked skip the pass once it has succeeded.
bool J2KTileSource::buildIndex() {
    indexed_ = refusingJ2KFailures("JPEG 2000 file", [&]() {
        codestream().IndexTileParts();
        return true;
    });
    return indexed_;
}

// A tile number outside the grid throws here, whereas readTile answers it by leaving its copy
// null.
void J2KTileSource::checkTile(uint32_t t) {
    DJP2Codestream<BoundedInputBE>& cs = codestream();
    if (t >= cs.TileCount())
        ThrowDiagn<DJP2CSException, 0>();
    cs.CheckTile(t);
}

J2KRect J2KTileSource::tileRect(uint32_t t, uint32_t reduction) {
    return ScaleRectUp(codestream().TileRect(t), reduction);
}

// Does the part of the work that touches the shared stream, so the caller holds the lock. A null
// out.copy afterwards means the tile cannot be decoded this way; a bad tile-part may also throw
// out of CheckTile.
void J2KTileSource::readTile(uint32_t t, uint32_t reduction, ReadTile& out) {
    DJP2Codestream<BoundedInputBE>& cs = codestream();
    // Cleared first, so that an early return or a throw cannot leave the tile of an earlier call
    // in a reused ReadTile.
    out.copy.reset();
    if (t >= cs.TileCount())
        return;
    // Tile t's tile-parts are checked before anything else is asked of it.
    cs.CheckTile(t);
    if (!cs.TileStreamable(t, reduction))
        return;
    auto copy = std::make_unique<DJP2Tile>();
    copy->SetPlaneless(true);
    copy->SetRecording(true);
    out.copy = cs.PrepareTileCopy(t, std::move(copy), reduction);
    if (out.copy)
        cs.ReadTileBytes(t, out.bytes, out.extents);
}

// Works on the bytes that readTile gathered, which is why the caller can run it without the lock.
// The tile is used up: its copy is moved out when the rows ask for it, so a ReadTile serves one
// decode.
bool J2KTileSource::decodeRead(ReadTile& tile, uint32_t t, uint32_t reduction, int32_t format, imageContainer* out) {
    if (!tile.copy)
        return false;
    // The input points into tile.bytes and both callbacks below capture by reference, so the
    // tile's bytes must stay unchanged for as long as rows is in use.
    MemoryBoundedInputBE input;
    input.Attach(tile.bytes.data(), tile.bytes.size());
    // The copy was set up to record its packets; the rows read the
    // code-blocks' bytes from the tile's bytes in memory.
    DJP2TileRows rows(
        codestream().MainHeader(),
        [&](std::unique_ptr<DJP2Tile>, const std::function<void(DJP2Tile&)>& bind) {
            // The copy is bound to the rows before its packets are decoded, and handed over only
            // once they are.
            bind(*tile.copy);
            DJP2Codestream<BoundedInputBE>::DecodeCopyPackets(*tile.copy, input, tile.extents);
            return std::move(tile.copy);
        },
        [&](uint64_t position, uint64_t length, uint8_t* to) {
            // Testing position first keeps the subtraction from wrapping, and no sum is formed
            // that could overflow. With 100 bytes, position 90 and length 20, 20 exceeds the 10
            // left and it throws.
            if (position > tile.bytes.size() || length > tile.bytes.size() - position)
                ThrowDiagn<ByteInputException, 0>();
            std::memcpy(to, tile.bytes.data() + position, size_t(length));
        },
        reduction, info().getColours().Decoded(format == vq_fmtRGB24));
    const J2KRect rect = tileRect(t, reduction);
    if (rect.Empty() || rows.Width() != rect.width || rows.Height() != rect.height ||
        !out->create(format, int32_t(rect.width), int32_t(rect.height), false))
        return false;
    uint8_t* px = nullptr;
    int32_t step = 0;
    out->lockPixels(&px, &step);
    bool ok = false;
    // A throw from the row decoder must not leave the container locked, so the pixels are unlocked
    // before it is passed on.
    try {
        ok = TileRowsToPixels8(rows, codestream().MainHeader(), info().getColours(), format, px, step, rect.height);
    } catch (...) {
        out->unlockPixels();
        throw;
    }
    out->unlockPixels();
    return ok;
}

// Only a request for 24-bit RGB is honoured as such; any other value yields the file's own format.
int32_t J2KDeliveredFormat(int32_t requested, int32_t fileFormat) {
    return requested == vq_fmtRGB24 ? vq_fmtRGB24 : fileFormat;
}

// Builds a full-size 8-bit plane for each output channel, then copies or interleaves the planes
// into the container. The planes, depths and sizes arrays are indexed by component, so each needs
// n entries.
bool ComponentsToPixels8(const PlaneRef* planes, const DJP2BitDepth* depths, const IntPair* sizes, uint32_t n,
                         const JP2Colours& colours, int32_t format, IntPair size, imageContainer* out) {
    if ((format != vq_fmtRGB24 && format != vq_fmtGray8) || n == 0 || size.first <= 0 || size.second <= 0)
        return false;
    const int32_t w = size.first, hgt = size.second;
    const bool rgb = format == vq_fmtRGB24;
    const int32_t channels = rgb ? 3 : 1;
    // Every channel's component is checked before the container is created, so a refused mapping
    // leaves the output untouched.
    for (int32_t ch = 0; ch < channels; ++ch)
        if (colours.Of(rgb, uint32_t(ch)) >= n)
            return false;
    if (!out->create(format, w, hgt, false))
        return false;
    // 8-bit channel planes, zero where a coarser component leaves no sample.
    std::vector<uint8_t> bytes(size_t(channels) * w * hgt, 0);
    std::vector<int32_t> wide;
    for (int32_t ch = 0; ch < channels; ++ch) {
        const uint32_t c = colours.Of(rgb, uint32_t(ch));
        uint8_t* dst = bytes.data() + size_t(ch) * w * hgt;
        // A channel fed by the same component as the first reuses its finished plane. When all
        // three map to component 0, it is converted once and copied twice.
        if (ch > 0 && c == colours.Of(rgb, 0)) {
            std::copy_n(bytes.data(), size_t(w) * hgt, dst);
            continue;
        }
        // Only the overlap with the output is converted, without scaling: a component 50 wide in
        // an output 100 wide fills columns 0 to 49 and leaves the rest zero.
        const IntPair part(std::min(sizes[c].first, w), std::min(sizes[c].second, hgt));
        if (part.first <= 0 || part.second <= 0)
            continue;
        wide.assign(size_t(part.first) * part.second, 0);
        const PlaneRef wideRef(wide.data(), part.first * 4);
        ConvertComponentTo8u(planes[c], depths[c], part, wideRef);
        // Strides are in bytes: four per sample in the packed 32-bit source, but the full output
        // width w in the destination, however narrow the component is.
        convert32sTo8uC1(wide.data(), part.first * 4, dst, w, PrimSize{part.first, part.second});
    }
    uint8_t* px = nullptr;
    int32_t step = 0;
    out->lockPixels(&px, &step);
    if (channels == 1) {
        copyRoi8uC1(bytes.data(), w, px, step, PrimSize{w, hgt});
    } else {
        const uint8_t* const p3[3] = {bytes.data(), bytes.data() + size_t(w) * hgt, bytes.data() + 2 * size_t(w) * hgt};
        copyPlanesToPixels8uC3(p3, w, px, step, PrimSize{w, hgt});
    }
    out->unlockPixels();
    return true;
}

// Pulls count rows in order, converting each straight into dst, so dst needs room for that many
// rows of step bytes. On false, the rows before the failing one have already been written.
bool TileRowsToPixels8(DJP2TileRows& rows, const DJP2MainHeader& header, const JP2Colours& colours, int32_t format,
                       uint8_t* dst, ptrdiff_t step, uint32_t count) {
    const uint32_t n = rows.Components();
    const bool rgb = format == vq_fmtRGB24;
    std::vector<DJP2BitDepth> depths(n);
    // Ssiz holds the bit depth less one in its low seven bits and the sign flag in the top bit:
    // 0x87, a signed 8-bit component, passes 7 and true.
    for (uint32_t c = 0; c < n; ++c)
        depths[c] = DJP2BitDepth(header.ssiz[c] & 0x7F, (header.ssiz[c] & 0x80) != 0);
    std::vector<const int32_t*> refs(n);
    const uint32_t width = rows.Rect().width;
    for (uint32_t y = 0; y < count; ++y) {
        // A long strip or tile stops row by row on the run's cancel.
        if (cancelRequested) {
            noteReadStoppedByCancel();
            return false;
        }
        rows.NextRow();
        for (uint32_t c = 0; c < n; ++c)
            refs[c] = rows.Row(c);
        // The conversion reads width samples from each component it uses, so a missing row or a
        // component of another width, such as a subsampled one, is refused before it is read.
        for (uint32_t ch = 0; ch < (rgb ? 3u : 1u); ++ch) {
            const uint32_t c = colours.Of(rgb, ch);
            if (c >= n || !refs[c] || rows.Width(c) != width)
                return false;
        }
        if (!ComponentRowsToPixels8(refs.data(), depths.data(), n, colours, format, int32_t(width),
                                    dst + ptrdiff_t(y) * step))
            return false;
    }
    return true;
}

// One-row counterpart of ComponentsToPixels8. The caller guarantees that each row used holds width
// samples and that dst has room for width bytes in grey or three times that in RGB.
bool ComponentRowsToPixels8(const int32_t* const* rows, const DJP2BitDepth* depths, uint32_t n,
                            const JP2Colours& colours, int32_t format, int32_t width, uint8_t* dst) {
    if ((format != vq_fmtRGB24 && format != vq_fmtGray8) || n == 0 || width <= 0)
        return false;
    const bool rgb = format == vq_fmtRGB24;
    // The channels made of components of their own: R, G and B, or one
    // that gives every channel.
    const uint32_t made = rgb && colours.count == 3 ? 3 : 1;
    for (uint32_t ch = 0; ch < made; ++ch)
        if (colours.Of(rgb, ch) >= n)
            return false;
    // Kept from row to row: every sample is written before it is read.
    thread_local std::vector<int32_t> wide;
    thread_local std::vector<uint8_t> bytes;
    // Each thread has its own pair of buffers, so tiles decoded at once do not disturb each other,
    // and rows of an unchanged width need no new allocation.
    wide.resize(static_cast<size_t>(width));
    bytes.resize(size_t(width) * made);
    for (uint32_t ch = 0; ch < made; ++ch) {
        const uint32_t c = colours.Of(rgb, ch);
        // The cast is there because PlaneRef is given a non-const pointer; the converted samples
        // go to wide, not back into the row.
        ConvertComponentTo8u(PlaneRef(const_cast<int32_t*>(rows[c]), width * 4), depths[c], IntPair(width, 1),
                             PlaneRef(wide.data(), width * 4));
        convert32sTo8uC1(wide.data(), width * 4, bytes.data() + size_t(ch) * width, width, PrimSize{width, 1});
    }
    if (!rgb) {
        std::copy_n(bytes.data(), size_t(width), dst);
        return true;
    }
    // With one made channel all three pointers name the same plane, which gives equal R, G and B.
    // With three and a width of 100, they start at bytes 0, 100 and 200.
    const uint8_t* const p3[3] = {bytes.data(), bytes.data() + (made == 3 ? size_t(width) : 0),
                                  bytes.data() + (made == 3 ? 2 * size_t(width) : 0)};
    copyPlanesToPixels8uC3(p3, width, dst, width * 3, PrimSize{width, 1});
    return true;
}
