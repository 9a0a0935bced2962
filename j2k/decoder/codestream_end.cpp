// Where a tile-part or the code-stream ends: recording tile-part bodies,
// a tile-part whose length takes in the end marker (its bytes cut before
// it), and a tile-part of length 0 that other tile-parts follow.
#include "j2k/decoder/codestream.h"

#include "j2k/byte_input.h"

template <class Input>
bool DJP2Codestream<Input>::RecordTilePartData() {
    if (currentTile_ < 0)
        return false;
    Input& in = *input_;
    DJP2Tile& tile = Tile(uint32_t(currentTile_));
    const bool toEnd = !lengthKnown_;
    uint64_t length = lengthKnown_ ? remaining_ : in.Remaining();
    if (!lengthKnown_ && length >= 2) {
        const uint64_t at = in.Position();
        in.SeekAndPushBound(at + length - 2, 2);
        const uint16_t last = in.Read16();
        in.PopBoundAndSeek(at);
        if (last == kMarkerEOC)
            length -= 2;
    }
    if (length > in.Remaining()) {
        length = in.Remaining();
        tile.tilePartCut = true;
    }
    remaining_ = 0;
    lengthKnown_ = true;
    if (length == 0)
        return false;
    const uint64_t skip = length;
    const uint64_t taken = toEnd ? 0 : EndMarkerTaken(in, length);
    tile.tilePartExtents.push_back(
        DJP2TilePartExtent{in.Position(), length - taken, tile.tilePartsRead - 1, toEnd, taken != 0});
    in.Skip(skip);
    return true;
}

template <class Input>
void DJP2Codestream<Input>::IndexTileParts() {
    try {
        while (input_->Remaining() >= 2 && ReadNextTilePart())
            while (RecordTilePartData()) {
            }
    } catch (const BDiagnDescr& error) {
        if (!inTilePart_ && readingPlace_.column < 0)
            throw;
        throw DJP2ErrorAtTilePart(error, readingPlace_, inTilePart_);
    }
    // The search for a next tile-part stops at EOC (open_ cleared), at
    // an overwritten one (open_ cleared too) or where the bytes run out.
    endMarkerMet_ = !open_ && endOverwrittenAt_ == 0;
    indexedEnd_ = endOverwrittenAt_ != 0 ? endOverwrittenAt_ : input_->Position();
    open_ = false;
}

template <class Input>
uint64_t DJP2Codestream<Input>::EndMarkerTaken(Input& in, uint64_t length) {
    const uint64_t at = in.Position();
    const uint64_t from = length >= 2 ? length - 2 : 0;
    const uint64_t n = length - from + (in.Remaining() > length ? 1 : 0);
    uint8_t b[3] = {};
    in.SeekAndPushBound(at + from, n);
    in.ReadBytes(b, n);
    in.PopBoundAndSeek(at);
    const uint64_t last = length - from - 1;  // index of the body's last byte in b
    if (last == 1 && b[0] == 0xFF && b[1] == 0xD9)
        return 2;
    return n > last + 1 && b[last] == 0xFF && b[last + 1] == 0xD9 ? 1 : 0;
}

template <class Input>
void DJP2Codestream<Input>::ThrowAtLengthZeroTilePartBeforeOthers() {
    if (lengthZeroLooked_ == 0) {
        lengthZeroLooked_ = 1;
        for (uint32_t t = 0; t < tiles_.size(); ++t) {
            if (!tiles_[t])
                continue;
            const DJP2Tile& tile = *tiles_[t];
            for (const DJP2TilePartExtent& e : tile.tilePartExtents)
                if (e.toEnd && HoldsSotSegment(e.position, e.length)) {
                    lengthZeroLooked_ = 2;
                    lengthZeroPlace_ = tile.PlaceOf(e.part, tile.TilePartsKnown());
                }
        }
    }
    if (lengthZeroLooked_ == 2)
        throw DJP2ErrorAtTilePart(DiagnDescrCT<DJP2CSException, 17>(), lengthZeroPlace_, true);
}

template <class Input>
bool DJP2Codestream<Input>::HoldsSotSegment(uint64_t position, uint64_t length) {
    uint8_t chunk[4096];
    const uint64_t end = position + length;
    for (uint64_t at = position; end - at >= 4;) {
        const uint64_t n = end - at < sizeof chunk ? end - at : sizeof chunk;
        ReadAt(at, n, chunk);
        for (uint64_t i = 0; i + 4 <= n; ++i) {
            if (chunk[i] != 0xFF)
                continue;
            if (chunk[i + 1] == 0xD9)
                return false;
            if (chunk[i + 1] == 0x90 && chunk[i + 2] == 0 && chunk[i + 3] == 10)
                return true;
        }
        // The next chunk starts with this one's last three bytes, so a
        // segment across the two is seen.
        at += n - 3;
    }
    return false;
}

// The byte inputs the decoder reads: code-streams of files and tiles
// held in memory.
template bool DJP2Codestream<BoundedInputBE>::RecordTilePartData();
template bool DJP2Codestream<MemoryBoundedInputBE>::RecordTilePartData();
template void DJP2Codestream<BoundedInputBE>::IndexTileParts();
template void DJP2Codestream<MemoryBoundedInputBE>::IndexTileParts();
template uint64_t DJP2Codestream<BoundedInputBE>::EndMarkerTaken(BoundedInputBE&, uint64_t);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::EndMarkerTaken(MemoryBoundedInputBE&, uint64_t);
template void DJP2Codestream<BoundedInputBE>::ThrowAtLengthZeroTilePartBeforeOthers();
template void DJP2Codestream<MemoryBoundedInputBE>::ThrowAtLengthZeroTilePartBeforeOthers();
template bool DJP2Codestream<BoundedInputBE>::HoldsSotSegment(uint64_t, uint64_t);
template bool DJP2Codestream<MemoryBoundedInputBE>::HoldsSotSegment(uint64_t, uint64_t);
