// The PFF saver's tile jobs, encoder workers and ordered writing: tiles are
// encoded outside every lock and appended under the writer lock strictly in
// the file's tile order; early tiles wait in the temporary file.
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/base/imageContainer.h"
#include "jpeg/jpeg_saver.h"
#include "outputs/pff/pff_saver.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "readers/pff/pff_format.h"

namespace {

// Returns null both when the container object cannot be made and when its pixels cannot be
// allocated, so callers test a single pointer.
vq_ptr<imageContainer> newContainer(int format, int w, int h) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (c == nullptr || !c->create(format, w, h, false)) return nullptr;
    return c;
}

// Where the stored part of an encoded tile starts: just after its
// start-of-scan marker. 0 when the stream has no start of image or no scan.
size_t scanDataStart(const uint8_t* p, size_t n) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    size_t i = 2;
    // Walks the marker segments one by one. With a 17-byte frame header at offset 2, i moves to 2
    // + 2 + 17 = 21; if FF DA stands there, the result is 23. The scan header's own length field
    // therefore stays in the stored part, since a header chunk already ends with the start-of-scan
    // marker.
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return 0;
        const uint8_t marker = p[i + 1];
        if (marker == 0xDA) return i + 2;
        // The big-endian length counts its own two bytes but not the marker, so a value below 2 is
        // malformed and the step adds 2 for the marker.
        const size_t length = (size_t{p[i + 2]} << 8) | p[i + 3];
        if (length < 2) return 0;
        i += 2 + length;
    }
    return 0;
}

} // namespace

bool vq_pfftile_saver::spillToTemporaryFile(vq_stream* temporary) {
    // A non-zero parkedLength is the mark of a parked tile. Empty streams are refused below, so a
    // tile that was written out cannot end up with length 0.
    if (parkedLength != 0) return true;
    // The upper bound keeps the length within parkedLength and the signed count that write
    // returns.
    if (temporary == nullptr || encoded == nullptr || encoded->getSize() == 0 || encoded->getSize() > INT32_MAX)
        return false;
    // Read-backs move the stream's position, so each spill seeks to the end again and records
    // where it lands.
    if (temporary->seek(0, vq_seekEnd) != 0) return false;
    const int64_t offset = temporary->tell();
    const auto length = static_cast<uint32_t>(encoded->getSize());
    if (offset < 0 || temporary->write(encoded->getData(), length) != static_cast<int32_t>(length)) return false;
    // The position is recorded and the memory released only after a full write; a failed one
    // leaves the tile in memory and not parked.
    parkedOffset = offset;
    parkedLength = static_cast<int32_t>(length);
    encoded.reset();
    return true;
}

bool vq_pfftile_saver::loadFromTemporaryFile(vq_stream* temporary) {
    if (encoded != nullptr) return true;
    if (parkedLength <= 0 || temporary == nullptr) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(parkedLength));
    if (temporary->seek(parkedOffset, vq_seekStart) != 0 ||
        temporary->read(bytes.data(), static_cast<uint32_t>(parkedLength)) != parkedLength)
        return false;
    vq_memoryWriteStream* m = nullptr;
    if (vq_memoryWriteStream::create(&m) != 0) return false;
    auto stream = vq_ptr<vq_memoryWriteStream>::adopt(m);
    stream->setGrowth(parkedLength);
    if (stream->write(bytes.data(), static_cast<uint32_t>(parkedLength)) != parkedLength) return false;
    encoded = stream;
    // Clearing the length ends the parked state, so a later spill would write the bytes again. The
    // space in the temporary file is not reused.
    parkedOffset = 0;
    parkedLength = 0;
    return true;
}

// Turns the caller's level number into the index k shared by the level vectors. The lock is
// released on return, so no writer lock is held while the tile is copied or encoded.
bool vq_pff_saver::prepareJob(int x, int y, int level, int w, int h, vq_pfftile_saver& job) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    size_t k = 0;
    while (k < levelNumbers_.size() && levelNumbers_[k] != level) ++k;
    if (k == levelNumbers_.size()) return false;
    const IntPair grid = levelGrids_[k];
    if (x < 0 || y < 0 || x >= grid.first || y >= grid.second) return false;
    // The match on width and height is exact: a narrower tile at the right or bottom edge needs a
    // chunk declared for its own size.
    const auto chunk = chunks_.find(ChunkKey{levelQualities_[k], w, h});
    if (chunk == chunks_.end()) return false;
    job.quality = levelQualities_[k];
    job.subsampling = subsampling_;
    job.colourSpace = colourSpace_;
    job.column = x;
    job.row = y;
    job.level = level;
    job.chunkNumber = chunk->second.number;
    // Tiles count row by row within a level. With a first tile of 10 and 4 columns, the tile at x
    // 2, y 1 gets 10 + 1 * 4 + 2 = 16. Widening y first keeps the product in 64 bits.
    job.tileIndex = levelFirstTile_[k] + int64_t{y} * grid.first + x;
    job.saver = this;
    return true;
}

bool vq_pff_saver::addTile(int x, int y, int level, imageContainer* tile) {
    if (tile == nullptr || tile->getFormat() != vq_fmtRGB24) return false;
    const int w = tile->getWidth(), h = tile->getHeight();
    if (w > tileSize_ || h > tileSize_) return false;
    if (!writeFixedPart()) return false;
    vq_pfftile_saver job;
    if (!prepareJob(x, y, level, w, h, job)) return false;
    // The job keeps its own pixels, so the caller's container is free at once.
    auto copy = newContainer(vq_fmtRGB24, w, h);
    if (copy == nullptr) {
        std::fputs("Failed to create tile container\n", stderr);
        return false;
    }
    if (!copy->copyRegionFrom(tile, IntPair(0, 0), IntPair(0, 0), w, h) || !job.setContainer(copy.get()))
        return false;
    return submit(job);
}

bool vq_pff_saver::addTileYCbCr(int x, int y, int level, imageContainer* yPlane, imageContainer* cbPlane,
                                imageContainer* crPlane, int subsampling) {
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr) return false;
    const int w = yPlane->getWidth(), h = yPlane->getHeight();
    if (w > tileSize_ || h > tileSize_) return false;
    if (!writeFixedPart()) return false;
    vq_pfftile_saver job;
    if (!prepareJob(x, y, level, w, h, job)) return false;
    const int target = coarserSubsampling(subsampling, subsampling_);
    // The luma copy is allocated at the full tile edge and then cropped to w by h; the size check
    // above guarantees that the region fits.
    auto yCopy = newContainer(vq_fmtPlaneY, tileSize_, tileSize_);
    auto cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (yCopy == nullptr || cb == nullptr || cr == nullptr) return false;
    if (!yCopy->copyRegionFrom(yPlane, IntPair(0, 0), IntPair(0, 0), w, h) || !yCopy->crop(w, h)) return false;
    for (auto [src, dst] : {std::pair{cbPlane, cb.get()}, std::pair{crPlane, cr.get()}}) {
        // Planes already at the target sampling are copied as they are.
        if (subsampling == target && !dst->create(src->getFormat(), src->getWidth(), src->getHeight(), false))
            return false;
        if (!downsampleChromaPlane(subsampling, target, src, dst)) return false;
    }
    if (!job.setYCbCrPlanes(yCopy.get(), cb.get(), cr.get())) return false;
    // encodeJob hands the holder's value to the encoder as the sampling of the planes, so it must
    // describe them after the reduction.
    job.holder->setSubsampling(target);
    return submit(job);
}

// With worker threads, true means only that the tile was queued; a later encoding failure shows up
// in the saver's failure state. Without them the tile is encoded and written before this returns.
bool vq_pff_saver::submit(vq_pfftile_saver& job) {
    if (pool_.threadLimit() > 0) {
        pool_.push(job);
        return true;
    }
    return encodeNow(job);
}

// Touches only the encoder and the job, which is why workers can run it without the writer lock.
bool vq_pff_saver::encodeJob(vq_jpeg_tileEncoder* encoder, vq_pfftile_saver& job) {
    vq_memoryWriteStream* m = nullptr;
    if (encoder == nullptr || vq_memoryWriteStream::create(&m) != 0) return false;
    job.encoded = vq_ptr<vq_memoryWriteStream>::adopt(m);
    job.encoded->setGrowth(4096);
    // The tables live in the file's header chunks.
    encoder->setWriteTables(false);
    encoder->setQuality(job.quality);
    encoder->setSubsampling(job.subsampling);
    encoder->setColourSpace(job.colourSpace);
    bool ok = false;
    switch (job.getFormat()) {
    case vq_fmtRGB24: {
        vq_ptr<imageContainer> c;
        ok = job.getContainer(&c, vq_fmtRGB24) && encoder->encodeTile(c.get(), job.encoded.get());
        break;
    }
    case vq_fmtYCbCr: {
        vq_ptr<imageContainer> y, cb, cr;
        ok = job.getContainer(&y, vq_fmtPlaneY) && job.getContainer(&cb, vq_fmtPlaneCb) &&
             job.getContainer(&cr, vq_fmtPlaneCr) &&
             encoder->encodeTileYCbCr(y.get(), cb.get(), cr.get(), job.holder->getSubsampling(), job.encoded.get());
        break;
    }
    default: return false;
    }
    // The pixels are not needed once they are encoded.
    if (ok) job.holder.reset();
    return ok;
}

bool vq_pff_saver::encodeNow(vq_pfftile_saver& job) {
    vq_jpeg_tileEncoder* e = nullptr;
    if (!createJpegTileEncoder(&e)) return false;
    auto encoder = vq_ptr<vq_jpeg_tileEncoder>::adopt(e);
    if (!encodeJob(encoder.get(), job)) {
        // The tile is not recorded: the file would point at a broken tile.
        std::lock_guard<std::mutex> lock(writerMutex_);
        markFailed("a tile could not be encoded");
        return false;
    }
    // writeTile takes writerMutex_ itself, and the mutex is not recursive, so the lock above must
    // stay confined to the failure block.
    return writeTile(job);
}

void vq_pff_saver::workOn(vq_jpeg_tileEncoder* encoder, vq_pfftile_saver& job) {
    const bool rgb = job.getFormat() == vq_fmtRGB24;
    if (encodeJob(encoder, job)) {
        // A worker has no caller to answer to; writeTile records a failed append or park through
        // markFailed.
        writeTile(job);
        return;
    }
    // Not recorded: the file would point at a broken tile.
    if (rgb) std::fprintf(stderr, "Tile encoding of %d,%d failed\n", job.column, job.row);
    std::lock_guard<std::mutex> writer(writerMutex_);
    markFailed("a tile could not be encoded");
}

// The caller holds writerMutex_ and passes the next index in order, already checked against
// tileEnds_. A tile is stored as its scan data followed by the four-byte chunk number.
bool vq_pff_saver::appendTile(const uint8_t* data, size_t length, int chunkNumber, int64_t index) {
    const size_t start = scanDataStart(data, length);
    if (start == 0) {
        markFailed("an encoded tile has no scan");
        return false;
    }
    if (chunkNumber < 0 || chunkNumber >= static_cast<int>(chunks_.size())) {
        markFailed("a tile has no header chunk");
        return false;
    }
    uint8_t number[4];
    pff::put32(number, static_cast<uint32_t>(chunkNumber));
    const auto scanLength = static_cast<uint32_t>(length - start);
    // Cleared so that the failure text cannot pick up an error left by an earlier call.
    errno = 0;
    if (output_->seek(appendPosition_, vq_seekStart) != 0 ||
        output_->write(data + start, scanLength) != static_cast<int32_t>(scanLength) ||
        output_->write(number, 4) != 4) {
        markFailed(withSystemReason("a tile could not be written"));
        return false;
    }
    // Position, end table and next index move only after both writes succeed. Starting at 1000, a
    // scan of 5000 bytes ends at 6004.
    appendPosition_ += scanLength + 4;
    // A non-zero end also serves writeTile as the sign that this tile is already in the file.
    tileEnds_[static_cast<size_t>(index)] = static_cast<uint64_t>(appendPosition_);
    nextTileIndex_ = index + 1;
    return true;
}

bool vq_pff_saver::writeTile(vq_pfftile_saver& job) {
    if (job.encoded == nullptr || job.saver == nullptr) return false;
    std::lock_guard<std::mutex> lock(writerMutex_);
    // After the first failure nothing more is appended or parked, even by workers still finishing
    // tiles.
    if (failed_) return false;
    const int64_t i = job.tileIndex;
    if (i < 0 || i >= static_cast<int64_t>(tileEnds_.size())) {
        markFailed("a tile lies outside the declared levels");
        return false;
    }
    // The same tile twice: the first copy stays.
    if (tileEnds_[static_cast<size_t>(i)] != 0 || parked_.count(i) != 0) return true;
    // Tiles before nextTileIndex_ have their end set and returned above, so this one is early. If
    // 3 is next, tiles 5 and 4 are parked; when 3 arrives, the loop below appends 4 and 5 and
    // leaves 6 as next.
    if (i != nextTileIndex_) {
        errno = 0;
        if (!job.spillToTemporaryFile(temporary_.get())) {
            markFailed(withSystemReason("a tile could not be parked in the temporary file"));
            return false;
        }
        vq_pfftile_saver parked = job;
        // The spill has released the encoded bytes; dropping the holder too leaves the map entry
        // with little more than its position and numbers.
        parked.holder.reset();
        parked_.emplace(i, std::move(parked));
        return true;
    }
    if (!appendTile(job.encoded->getData(), job.encoded->getSize(), job.chunkNumber, i)) return false;
    // Released before the loop, so this tile does not share memory with the first one read back.
    job.encoded.reset();
    // The tiles parked behind it follow at once, one in memory at a time.
    for (auto next = parked_.find(nextTileIndex_); next != parked_.end(); next = parked_.find(nextTileIndex_)) {
        vq_pfftile_saver& waiting = next->second;
        if (!waiting.loadFromTemporaryFile(temporary_.get())) {
            markFailed("a parked tile could not be read back");
            return false;
        }
        const bool ok = appendTile(waiting.encoded->getData(), waiting.encoded->getSize(), waiting.chunkNumber,
                                   waiting.tileIndex);
        // Erased before the result is checked, so the bytes go in either case. The iterator is
        // then invalid, and the loop searches afresh with the index appendTile has advanced.
        parked_.erase(next);
        if (!ok) return false;
    }
    return true;
}
