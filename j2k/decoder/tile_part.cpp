// Tile-part headers: the first one of a tile may replace the coding style,
// quantisation and progression records of the main header for that tile;
// later ones change the progression from their own packets on, and coding style
// and quantisation segments there are applied to the whole tile as if they
// stood in the first. Regions of interest and packed packet headers are not
// decoded, so streams that use them are refused rather than decoded wrongly.
#include "j2k/byte_input.h"
#include "j2k/decoder/main_header.h"
#include "j2k/decoder/tile.h"

namespace {

// Reads marker segments up to SOD; `handle` gets each marker inside the
// bound of its segment. A marker without a segment is passed over as an
// unknown one, and noted in `withoutSegment`.
template <class Input, class Handler>
void ReadSegments(Input& in, const DiagnOutputRef& diag, bool& withoutSegment, Handler handle) {
    for (;;) {
        const uint16_t marker = ReadMarker(in);
        if (marker == kMarkerSOD)
            return;
        if (marker == kMarkerNoSegment) {
            diag.Warn<DJP2CSWarning, 11>();
            withoutSegment = true;
            continue;
        }
        const uint16_t length = ReadSegmentLength(in);
        if (in.PushBound(length) < length)
            diag.Warn<DJP2CSWarning, 18>();
        handle(marker);
        if (in.PopBound() != 0)
            diag.Warn<DJP2CSWarning, 17>();
    }
}

} // namespace

template <class Input>
void DJP2Tile::ReadTilePartHeader(Input& in, uint32_t tpsot, uint32_t tnsot) {
    // A tile's data are its tile-parts in TPsot order: one that is missing,
    // repeated or out of place would put packets where others belong. The
    // tile is marked and refused when it is checked or decoded (the other
    // tiles of the code-stream stay usable); its headers are still read, so
    // the walk over the code-stream goes on.
    if (tilePartOrderFault == 0) {
        if (tpsot != tilePartsRead)
            tilePartOrderFault = 13;
        else if (tnsot != 0 && tilePartsExpected != 0 && tilePartsExpected != tnsot)
            tilePartOrderFault = 14;
    }
    // A tile-part beyond the count TNsot declares, in its place in the
    // order, is read: some encoders count TNsot one short (TPsot equal to
    // TNsot in the last). One that is damage is refused by what its reading
    // finds: a header that does not read, or bytes its tile has no packet
    // for.
    if (tilePartsExpected != 0 && tilePartsRead >= tilePartsExpected)
        diag_.Warn<DJP2CSWarning, 29>();
    if (tnsot != 0 && tilePartsExpected == 0)
        tilePartsExpected = tnsot;
    if (tilePartsRead == 0)
        ReadFirstTilePartHeader(in);
    else
        ReadLaterTilePartHeader(in);
    ++tilePartsRead;
}

template <class Input>
bool DJP2Tile::ReadCodingSegment(Input& in, uint16_t marker, HeaderSegmentsSeen& seen) {
    const DJP2MainHeader& h = *header_;
    const uint32_t n = h.componentCount;
    switch (marker) {
    case kMarkerCOD: {
        if (seen.cod)
            diag_.Warn<DJP2CSWarning, 12>();
        seen.cod = true;
        coding_.ownCod = true;
        coding_.ownStyle = std::make_unique<DJP2CodingStyle>();
        h.ReadCodBody(in, coding_.cod, *coding_.ownStyle);
        // The tile's COD replaces every component's style, COC overrides
        // of the main header included; COC segments read earlier in the
        // tile's headers are dropped as well.
        for (uint32_t c = 0; c < n; ++c) {
            coding_.ownComponentStyle[c].reset();
            coding_.style[c] = coding_.ownStyle.get();
            seen.coc[c] = 0;
        }
        return true;
    }
    case kMarkerCOC: {
        const uint16_t c = h.ReadComponentIndex(in);
        if (c >= n)
            ThrowDiagn<DJP2CSException, 3>();
        if (seen.coc[c])
            diag_.Warn<DJP2CSWarning, 13>();
        seen.coc[c] = 1;
        auto style = std::make_unique<DJP2CodingStyle>();
        const uint8_t scoc = in.Read8();
        h.ReadCodingStyle(in, *style, scoc & 1);
        coding_.style[c] = style.get();
        coding_.ownComponentStyle[c] = std::move(style);
        return true;
    }
    case kMarkerQCD: {
        if (seen.qcd)
            diag_.Warn<DJP2CSWarning, 14>();
        seen.qcd = true;
        auto q = std::make_unique<DJP2QuantParams>();
        q->diag = diag_;
        DJP2MainHeader::ReadQuantValues(in, *q);
        for (uint32_t c = 0; c < n; ++c) {
            coding_.ownComponentQuant[c].reset();
            coding_.quant[c] = q.get();
            seen.qcc[c] = 0;
        }
        coding_.ownQuant = std::move(q);
        return true;
    }
    case kMarkerQCC: {
        const uint16_t c = h.ReadComponentIndex(in);
        if (c >= n)
            ThrowDiagn<DJP2CSException, 4>();
        if (seen.qcc[c])
            diag_.Warn<DJP2CSWarning, 15>();
        seen.qcc[c] = 1;
        auto q = std::make_unique<DJP2QuantParams>();
        q->diag = diag_;
        DJP2MainHeader::ReadQuantValues(in, *q);
        coding_.quant[c] = q.get();
        coding_.ownComponentQuant[c] = std::move(q);
        return true;
    }
    default:
        return false;
    }
}

template <class Input>
void DJP2Tile::ReadFirstTilePartHeader(Input& in) {
    const DJP2MainHeader& h = *header_;
    coding_.InitFromMainHeader(h);
    HeaderSegmentsSeen seen(h.componentCount);
    ReadSegments(in, diag_, markersWithoutSegment, [&](uint16_t marker) {
        if (ReadCodingSegment(in, marker, seen))
            return;
        switch (marker) {
        case kMarkerPOC: {
            if (coding_.ownProgression)
                diag_.Warn<DJP2CSWarning, 16>();
            auto list = std::make_unique<CodecVector<DJP2PocEntry>>();
            h.ReadPocEntries(in, *list);
            coding_.progression = list->Size() ? list->Data() : nullptr;
            coding_.progressionCount = list->Size();
            coding_.ownProgression = std::move(list);
            break;
        }
        case kMarkerPLT: in.Skip(in.Remaining()); diag_.Warn<DJP2CSWarning, 23>(); break;
        case kMarkerCOM: in.Skip(in.Remaining()); diag_.Warn<DJP2CSWarning, 22>(); break;
        case kMarkerPPM:
        case kMarkerRGN:
        case kMarkerPPT: ReadForeignSegment(in, marker); break;
        default: diag_.Warn<DJP2CSWarning, 11>(); in.Skip(in.Remaining()); break;
        }
    });
    packetsTaken_ = 0;
    SettleCoding();
    // The iterator is bound at the tile's first packet.
    iteratorBound_ = false;
    partsEntered_ = 0;
    partProgressions_.assign(1, TilePartProgression());
}

void DJP2Tile::SettleCoding() {
    // Every component's step table must cover its decomposition levels.
    for (uint32_t c = 0; c < header_->componentCount; ++c)
        BandExponents(*coding_.quant[c], coding_.style[c]->levels);
    CheckComponentTransform();
    // Each packet takes at least a byte: the tile's packets are taken from
    // the code-stream's bytes before anything is sized by them (those a
    // coding read before declared given back first).
    if (packetBudget_) {
        *packetBudget_ += packetsTaken_;
        packetsTaken_ = 0;
        const uint64_t packets = DeclaredPackets();
        if (packets > *packetBudget_)
            ThrowDiagn<DJP2CSException, 11>();
        *packetBudget_ -= packets;
        packetsTaken_ = packets;
    }
}

template <class Input>
void DJP2Tile::ReadLaterTilePartHeader(Input& in) {
    const DJP2MainHeader& h = *header_;
    std::unique_ptr<CodecVector<DJP2PocEntry>> latest;
    // Sized at the first coding segment: most later headers hold none.
    HeaderSegmentsSeen seen(0);
    bool coding = false;
    ReadSegments(in, diag_, markersWithoutSegment, [&](uint16_t marker) {
        switch (marker) {
        case kMarkerCOD:
        case kMarkerCOC:
        case kMarkerQCD:
        case kMarkerQCC:
            // The standard allows these in a tile's first tile-part header
            // only; OpenJPEG, the reference decoder, applies them to the
            // whole tile, every tile-part's packets included, as if they
            // stood there. So are they applied here: the tile's packets are
            // read once all its tile-part headers are. A tile whose packets
            // were read before this header (a decoding tile-part by
            // tile-part) cannot take them.
            if (iteratorBound_ || packetsBuilt_ || planesBuilt_)
                ThrowDiagn<DJP2CSException, 18>();
            if (!coding)
                seen = HeaderSegmentsSeen(h.componentCount);
            ReadCodingSegment(in, marker, seen);
            // Told once the segment reads: one the readers refuse is told
            // only as such.
            if (!coding)
                diag_.Warn<DJP2CSWarning, 32>();
            coding = true;
            break;
        case kMarkerPOC: {
            if (latest)
                diag_.Warn<DJP2CSWarning, 16>();
            latest = std::make_unique<CodecVector<DJP2PocEntry>>();
            h.ReadPocEntries(in, *latest);
            break;
        }
        case kMarkerPLT: in.Skip(in.Remaining()); diag_.Warn<DJP2CSWarning, 23>(); break;
        case kMarkerCOM: in.Skip(in.Remaining()); diag_.Warn<DJP2CSWarning, 22>(); break;
        case kMarkerPPM:
        case kMarkerRGN:
        case kMarkerPPT: ReadForeignSegment(in, marker); break;
        default: diag_.Warn<DJP2CSWarning, 11>(); in.Skip(in.Remaining()); break;
        }
    });
    if (coding)
        SettleCoding();
    // The iterator takes this tile-part's progression when its packets come
    // (EnterTilePart); a list read here stays owned with the tile. A
    // tile-part without one goes on with the progression before it.
    if (latest) {
        partProgressions_.push_back({latest->Size() ? latest->Data() : nullptr, latest->Size(), true});
        tilePartLists_.push_back(std::move(latest));
    } else {
        partProgressions_.push_back(TilePartProgression());
    }
}

template <class Input>
void DJP2Tile::ReadForeignSegment(Input& in, uint16_t marker) {
    if (!header_->sizesOnly) {
        if (marker == kMarkerPPM)
            ThrowDiagn<DJP2CSUnsuppException, 2>();
        if (marker == kMarkerRGN)
            ThrowDiagn<DJP2CSUnsuppException, 4>();
        ThrowDiagn<DJP2CSUnsuppException, 21>();
    }
    // Packet headers packed into the tile-part header are packet bytes too.
    if (marker == kMarkerPPT)
        packedHeaderBytes += in.Remaining();
    if (marker == kMarkerRGN)
        regions = true;
    in.Skip(in.Remaining());
}

void DJP2Tile::CheckComponentTransform() {
    transformAllowed = 0;
    const uint32_t n = header_->componentCount;
    if (n >= 3) {
        const uint32_t t0 = coding_.style[0]->transform;
        if (coding_.style[1]->transform != t0 || coding_.style[2]->transform != t0) {
            diag_.Warn<DJP2CSWarning, 2>();
            return;
        }
        transformAllowed = 1;
    } else if (coding_.cod.mct) {
        diag_.Warn<DJP2CSWarning, 1>();
    }
}

template void DJP2Tile::ReadTilePartHeader<MemoryBoundedInputBE>(MemoryBoundedInputBE&, uint32_t, uint32_t);
template void DJP2Tile::ReadTilePartHeader<BoundedInputBE>(BoundedInputBE&, uint32_t, uint32_t);
