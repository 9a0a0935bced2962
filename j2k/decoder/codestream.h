// The code-stream decoder object: bound to a byte input, it reads the main
// header and keeps one tile record per tile of the grid, made when the tile's
// first tile-part comes (or when asked for). It is a class template over the
// byte input, so tiles held in memory and streams of files share one decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/diagnostics.h"
#include "j2k/decoder/geometry.h"
#include "j2k/decoder/main_header.h"
#include "j2k/decoder/tile.h"
#include "j2k/decoder/tile_rows.h"

// The bytes a tile's tile-parts hold after its last packet, read as they are
// passed over: how many, whether they are fill (each byte 0 or 0xFF, in any
// mix) and, when they are not, where the first byte that is not fill lies
// (DJP2BytesAfterPackets). A tile-part of length 0 runs to the code-stream's
// end marker EOC: where one comes after its last packet, the tile ends
// there, and the marker and whatever follows it belong to no tile.
struct DJP2BytesAfterLastPacket {
    uint64_t bytes = 0;
    bool fill = true;
    DJP2TilePartPlace place;  // of the first byte that is not fill
    bool ended = false;       // the end marker came: nothing after it is read
    uint64_t endsAt = 0;      // where it came, the input's position past it

    // Reads the `n` bytes after the last packet in tile-part `at`, which
    // runs to the end marker when `toEnd`.
    template <class Input>
    void Read(Input& in, uint64_t n, const DJP2TilePartPlace& at = {}, bool toEnd = false) {
        uint8_t chunk[512];
        bool afterFF = false;
        while (n > 0 && !ended) {
            const size_t k = size_t(n < sizeof chunk ? n : sizeof chunk);
            in.ReadBytes(chunk, k);
            n -= k;
            for (size_t i = 0; i < k; ++i) {
                const uint8_t b = chunk[i];
                if (toEnd && afterFF && b == 0xD9) {
                    // The 0xFF before was the marker's, not fill.
                    --bytes;
                    ended = true;
                    endsAt = in.Position() - (k - i - 1);
                    return;
                }
                afterFF = b == 0xFF;
                if (fill && b != 0 && b != 0xFF) {
                    fill = false;
                    place = at;
                }
                ++bytes;
            }
        }
    }
    DJP2BytesAfterPackets Warning() const { return DJP2BytesAfterPackets(bytes, fill, place); }
};

template <class Input>
class DJP2Codestream {
public:
    DJP2Codestream() = default;
    DJP2Codestream(const DJP2Codestream&) = delete;
    DJP2Codestream& operator=(const DJP2Codestream&) = delete;

    // For a code-stream another decoder decodes: read its sizes only
    // (DJP2MainHeader::sizesOnly).
    void SetSizesOnly(bool sizesOnly) { header_.sizesOnly = sizesOnly; }

    void SetOutput(BDiagnOutput* output) {
        diag_.SetOutput(output);
        header_.diag.SetOutput(output);
    }

    // Binds the input and forgets any earlier stream.
    void AttachInput(Input* input) {
        input_ = input;
        readingPlace_ = DJP2TilePartPlace();
        inTilePart_ = false;
        header_.Reset();
        open_ = false;
        firstTilePart_ = true;
        tiles_.clear();
        packetBudget_ = 0;
        currentTile_ = -1;
        remaining_ = 0;
        lengthKnown_ = false;
        indexedEnd_ = 0;
        endMarkerMet_ = false;
        endOverwrittenAt_ = 0;
        lengthZeroLooked_ = 0;
    }

    // Reads the main header and lays out the tile grid; the tiles' packets
    // are then taken from the code-stream's bytes.
    void ReadMainHeader() {
        header_.diag = diag_;
        open_ = header_.Read(*input_);
        firstTilePart_ = true;
        packetBudget_ = header_.codestreamLength;
        tiles_.clear();
        tiles_.resize(header_.TileCount());
    }

    // Finds the next SOT segment and reads its tile-part header into the tile
    // it names; false when the code-stream has no tile-part left (EOC).
    bool ReadNextTilePart() {
        if (!open_)
            return false;
        Input& in = *input_;
        inTilePart_ = false;
        if (firstTilePart_) {
            firstTilePart_ = false;
        } else {
            for (;;) {
                const uint64_t at = in.Position();
                const uint16_t marker = ReadMarker(in);
                if (marker == kMarkerSOT)
                    break;
                if (marker == kMarkerEOC) {
                    open_ = false;
                    return false;
                }
                if (in.Remaining() < 2) {
                    // Another marker where the end marker belongs, the
                    // code-stream ending before a segment length could
                    // follow it: the end marker overwritten (00 00 or
                    // FF FF in its place). The code-stream ends before it,
                    // as one without its end marker does.
                    diag_.template Warn<DJP2CSWarning, 30>();
                    open_ = false;
                    endOverwrittenAt_ = at;
                    return false;
                }
                const uint16_t length = ReadSegmentLength(in);
                diag_.template Warn<DJP2CSWarning, 30>();
                in.Skip(length);
            }
        }
        const uint16_t length = ReadSegmentLength(in);
        if (in.PushBound(length) < length)
            diag_.template Warn<DJP2CSWarning, 18>();
        const uint32_t isot = in.Read16();
        const uint32_t psot = in.Read32();
        const uint32_t tpsot = in.Read8();
        const uint32_t tnsot = in.Read8();
        if (in.PopBound() != 0)
            diag_.template Warn<DJP2CSWarning, 17>();
        if (isot >= tiles_.size()) {
            // A first tile-part names no tile of the grid: it is told by
            // its own index alone.
            if (readingPlace_.column < 0) {
                readingPlace_ = DJP2TilePartPlace{tpsot, tnsot, -1, -1};
                inTilePart_ = true;
            }
            ThrowDiagn<DJP2CSException, 0>();
        }
        currentTile_ = int32_t(isot);
        const uint64_t before = in.Consumed();
        // The tile-part an error met in its header is in, and one met after
        // it, before the next, follows: its tile is named whatever the grid.
        DJP2Tile& reading = Tile(isot);
        uint32_t parts = tnsot > reading.tilePartsExpected ? tnsot : reading.tilePartsExpected;
        // A tile-part beyond the count declared is counted in.
        if (parts != 0 && reading.tilePartsRead >= parts)
            parts = reading.tilePartsRead + 1;
        readingPlace_ = reading.PlaceOf(reading.tilePartsRead, parts);
        if (readingPlace_.column < 0) {
            readingPlace_.column = 0;
            readingPlace_.row = 0;
        }
        inTilePart_ = true;
        reading.ReadTilePartHeader(in, tpsot, tnsot);
        // The header's bytes from the first byte of SOT, SOD included.
        const uint64_t used = uint64_t(length) + 4 + (in.Consumed() - before);
        if (psot == 0) {
            lengthKnown_ = false;
            return true;
        }
        if (psot < used) {
            diag_.template Warn<DJP2CSWarning, 26>();
            remaining_ = 0;
            lengthKnown_ = false;
        } else {
            remaining_ = psot - used;
            lengthKnown_ = true;
        }
        return true;
    }

    // Decodes at most one packet of the current tile-part; true while the
    // caller should call again for this tile-part.
    bool DecodeTilePart() {
        if (currentTile_ < 0)
            return false;
        Input& in = *input_;
        DJP2Tile& tile = Tile(uint32_t(currentTile_));
        tile.CheckTilePartOrder();
        tile.EnterTilePart(tile.tilePartsRead - 1);
        if (!lengthKnown_)
            return tile.DecodeNextPacket(in);
        if (remaining_ == 0)
            return false;
        const uint64_t before = in.Consumed();
        const bool decoded = tile.DecodeNextPacket(in);
        const uint64_t consumed = in.Consumed() - before;
        if (remaining_ < consumed) {
            diag_.template Warn<DJP2CSWarning, 27>();
            remaining_ = 0;
            lengthKnown_ = false;
            return true;
        }
        if (decoded) {
            remaining_ -= consumed;
            return true;
        }
        DJP2BytesAfterLastPacket after;
        after.Read(in, remaining_, tile.PlaceOf(tile.tilePartsRead - 1, tile.TilePartsKnown()));
        remaining_ = 0;
        diag_.Warn(after.Warning());
        return true;
    }

    // Writes every tile's components into the caller's planes, one per
    // component, each holding the component's whole image area (origin at
    // ceil(XOsiz / XRsiz), ceil(YOsiz / YRsiz)). A tile without tile-parts,
    // or with fewer than its SOT markers declare, is refused.
    void WriteComponents(const PlaneRef* planes) {
        std::vector<PlaneRef> refs(header_.componentCount);
        for (uint32_t t = 0; t < tiles_.size(); ++t) {
            DJP2Tile& tile = Tile(t);
            tile.CheckTileParts(false);
            TileRefs(tile, planes, refs.data());
            tile.WriteComponents(refs.data(), 0);
        }
    }
    // The same into the planes of a decoded-image record set up from the
    // main header (InitImageFromMainHeader).
    void WriteComponents(DJP2Image& image) {
        std::vector<PlaneRef> refs(image.NComponents());
        for (uint32_t c = 0; c < refs.size(); ++c)
            refs[c] = image.Components()[c].Ref();
        WriteComponents(refs.data());
    }

    // Random access to the tiles of a stream held in a file: the tile-part
    // headers are read once and each tile-part's body is recorded (stream
    // position, length) with its tile; a tile is later decoded from its
    // recorded bodies alone, into a decoding copy that the caller owns, so
    // several copies can be reconstructed at once outside any lock.

    // Records the body of the tile-part whose header ReadNextTilePart just
    // read and skips it; false when there is nothing (left) to record. A
    // tile-part of unknown length (Psot 0) runs to the EOC marker after its
    // tile's last packet: it is recorded to the end of the enclosing bound
    // (the code-stream box), without an EOC that ends it, and marked as
    // running to the end marker, which the packets' reading finds
    // (DJP2BytesAfterLastPacket). One whose length passes that end is
    // recorded as far as it goes and marks its tile as cut; one whose length
    // takes in the code-stream's end marker is recorded up to the marker
    // (EndMarkerTaken).
    bool RecordTilePartData();
    // Reads every tile-part header up to the end of the code-stream and
    // records the bodies. The end of the enclosing bound ends the stream
    // as EOC does.
    // An error met in a tile-part's SOT segment or header is thrown as
    // DJP2ErrorAtTilePart saying at which tile-part of which tile; one met
    // between two tile-parts, looking for the next one (stray bytes there
    // read as a marker segment), saying after which. Before the first
    // tile-part nothing is known to name.
    void IndexTileParts();
    // Where the tile-part index ended the code-stream: the input's position
    // past the end marker EOC when the search for a next tile-part met it,
    // else past the last tile-part it read, the bytes having run out first
    // or an overwritten end marker coming in their place (a tile-part of
    // length 0 that holds the end marker among its bytes ends there, which
    // the packets' reading finds).
    uint64_t IndexedEnd() const { return indexedEnd_; }
    bool EndMarkerMet() const { return endMarkerMet_; }
    // Indexes the tile-parts and checks every tile (CheckTile), without
    // decoding a packet.
    void IndexAndCheckTiles() {
        IndexTileParts();
        for (uint32_t t = 0; t < tiles_.size(); ++t)
            CheckTile(t);
    }
    // Checks indexed tile t against what its SOT markers declare and its
    // bytes against its packets (DJP2Tile::CheckTileParts). A tile-part of
    // length 0 runs to the end of the code-stream and takes in every
    // tile-part after it: its own tile then holds the others' bytes, and
    // their tiles fall short. When it holds an SOT segment, either tile is
    // refused naming that tile-part. A tile no tile-part came for is refused
    // without making its record.
    void CheckTile(uint32_t t) {
        if (!TileMade(t)) {
            ThrowAtLengthZeroTilePartBeforeOthers();
            ThrowDiagn<DJP2CSException, 8>();
        }
        const DJP2Tile& tile = Tile(t);
        try {
            SettleLevels(t);
            SettleTilePartCount(t);
            tile.CheckTileParts(true);
            SettleProgression(t);
        } catch (const BDiagnDescr&) {
            ThrowAtLengthZeroTilePartBeforeOthers();
            throw;
        }
        for (const DJP2TilePartExtent& e : tile.tilePartExtents)
            if (e.toEnd)
                ThrowAtLengthZeroTilePartBeforeOthers();
    }
    // Holds the decomposition level count of tile t's own COD to its
    // packets, once: where its packet headers do not read whole with that
    // count and do with the main header's (every packet within its
    // tile-parts, every padding bit zero, nothing but fill left, read as the
    // standard codes the lengths or from Lblock 3 in every layer), the
    // tile's coding takes the main header's count and the output is told
    // once (DJP2CSWarning 31): an encoder wrote the count wrong in the
    // tile-part header, and the packets were coded with the main header's.
    // Otherwise nothing changes, and a reading that does not fit is refused
    // for what it finds. A tile of packed packet headers or high-throughput
    // code-blocks is left as it is.
    void SettleLevels(uint32_t t);
    // Holds tile t's tile-parts to the count its SOT markers declare, once,
    // where they are fewer and that is the only fault CheckTileParts finds:
    // where they hold every packet the tile's progression names, their
    // headers read whole (every packet within its tile-part, every padding
    // bit zero, nothing left after the last but fill or packets written
    // again, PassOverPacketsNamedAgain; the lengths as the standard codes
    // them or from Lblock 3 in every layer), and its progression names
    // packets again after its last one, the count is taken as an encoder's
    // that counted tile-parts for the packets its overlapping progression
    // changes name again and did not write them all: the tile is read from
    // the tile-parts there are, as OpenJPEG reads it, and the output told
    // once (DPHWarning 3, the line of such packets written again).
    // Otherwise nothing changes, and the tile is refused as cut. A tile of
    // packed packet headers or high-throughput code-blocks is left as it is.
    void SettleTilePartCount(uint32_t t);
    // Holds the reading of tile t's progression lists to its packets, once,
    // where its headers hold lists that the standard's reading and
    // OpenJPEG's, the first-packet reading (DJP2Tile::SetFirstPacketReading),
    // may read otherwise: lists in tile-part headers, or a list that leaves
    // packets out, which the standard's reading names after it in the coding
    // style's order and OpenJPEG's not at all. A reading fits the packets
    // where it reads their headers whole (every packet within its tile-part,
    // every padding bit zero, nothing but fill left; the lengths as the
    // standard codes them or from Lblock 3 in every layer).
    // - Where the standard's reading fits them and the first-packet reading
    //   names the same packets up to the last that is not empty, nothing
    //   changes: both make one picture.
    // - Else, where the first-packet reading fits them and the standard's
    //   does not, or reads as packets what is fill after the packets the
    //   lists name (an encoder left the others out), the first-packet
    //   reading is taken and the output told once (DJP2CSWarning 34 for
    //   lists in tile-part headers, else 36).
    // - Else, where the standard's reading fits them, it is kept, the tile
    //   marked (firstPacketNamesOthers: OpenJPEG would read the packets at
    //   other places) and the output told once (DJP2CSWarning 33 for lists
    //   in tile-part headers, else 35).
    // Otherwise nothing changes, and the standard's reading is refused for
    // what it finds. A tile of packed packet headers or high-throughput
    // code-blocks is left as it is.
    void SettleProgression(uint32_t t);
    // Rectangle of tile t on the reference grid; empty when t is not a tile.
    J2KRect TileRect(uint32_t t) const { return t < tiles_.size() ? TileRectOf(header_, t) : J2KRect(); }

    // True when tile t can be decoded with its finest `reduction`
    // resolutions dropped: every component has at least that many levels.
    bool ReductionPossible(uint32_t t, uint32_t reduction) const {
        if (reduction == 0)
            return true;
        if (t >= tiles_.size() || !tiles_[t])
            return false;
        const DJP2TileCoding& c = tiles_[t]->Coding();
        for (uint32_t k = 0; k < header_.componentCount; ++k)
            if (c.style[k]->levels < reduction)
                return false;
        return true;
    }
    // True when dropping the finest `reduction` resolutions leaves a prefix
    // of tile t's packet sequence, so a reduced decoding may stop early
    // without reading the packets it leaves out: resolution-major orders, or
    // layer-major with one layer, with no progression changes and every
    // component at the same number of levels.
    bool ReducedPacketsFirst(uint32_t t, uint32_t reduction) const {
        if (reduction == 0)
            return true;
        if (t >= tiles_.size() || !tiles_[t])
            return false;
        const DJP2Tile& tile = *tiles_[t];
        const DJP2TileCoding& c = tile.Coding();
        if (c.progressionCount != 0 || tile.HasTilePartProgressions())
            return false;
        const uint32_t order = c.cod.progression;
        if (!(order == 1 || order == 2 || (order == 0 && c.cod.layers <= 1)))
            return false;
        for (uint32_t k = 0; k < header_.componentCount; ++k)
            if (c.style[k]->levels != c.style[0]->levels)
                return false;
        return true;
    }

    // Decodes the packets of tile t that a reconstruction at `reduction`
    // needs, from the recorded tile-part bodies, into `copy` (re-used when
    // given, else a new one); null when the reduction is not possible. Where
    // the kept resolutions' packets come first, the walk stops after them;
    // otherwise every packet is walked and those of the dropped resolutions
    // are read and their bodies passed over. The input's position is kept.
    // A tile whose recorded tile-parts fall short of what its SOT markers
    // declare is refused (DJP2Tile::CheckTileParts), and so is one too large
    // to be held whole (DJP2Tile::CheckWholeDecoding) unless `copy` is given
    // planeless (DJP2Tile::SetPlaneless: a decoding that holds no whole
    // planes, DJP2TileRows). `bind`, when given, is called on the copy once
    // its packet structure is built, before its first packet is decoded.
    // Tile t keeps the length coding the copy's reading found.
    std::unique_ptr<DJP2Tile> DecodeTileCopy(uint32_t t, std::unique_ptr<DJP2Tile> copy, uint32_t reduction,
                                             const std::function<void(DJP2Tile&)>& bind = nullptr) {
        copy = PrepareTileCopy(t, std::move(copy), reduction, bind);
        if (copy) {
            DecodeCopyPackets(*copy, *input_, Tile(t).tilePartExtents);
            Tile(t).SetLengthCoding(copy->LengthCoding());
        }
        return copy;
    }

    // DecodeTileCopy in three steps, so that only the first two need the
    // stream (and whatever serialises its readers): PrepareTileCopy checks
    // tile t and sets the copy up (null when the reduction is not possible),
    // ReadTileBytes reads the tile's recorded tile-part bodies into memory,
    // and DecodeCopyPackets decodes the copy's packets from any input that
    // holds those bodies at the extents given.
    std::unique_ptr<DJP2Tile> PrepareTileCopy(uint32_t t, std::unique_ptr<DJP2Tile> copy, uint32_t reduction,
                                              const std::function<void(DJP2Tile&)>& bind = nullptr) {
        if (t >= tiles_.size())
            ThrowDiagn<DJP2CSException, 0>();
        const DJP2Tile& source = Tile(t);
        source.CheckTileParts(true);
        if (!copy || !copy->Planeless())
            source.CheckWholeDecoding(reduction);
        if (!ReductionPossible(t, reduction))
            return nullptr;
        const bool first = ReducedPacketsFirst(t, reduction);
        // A reading that stops after the kept resolutions' packets sees too
        // few of them to tell how their lengths are coded.
        if (first && reduction != 0)
            SettleLengthCoding(t);
        if (!copy)
            copy = std::make_unique<DJP2Tile>();
        copy->SetOutput(diag_.Output());
        copy->RetargetFrom(source, reduction, !first);
        // The copy's iterator is bound afresh, which a walk at full
        // resolution starts from as it is.
        DJP2PacketIterator& it = copy->Iterator();
        if (first && reduction != 0)
            it.Restart(reduction);
        if (bind)
            bind(*copy);
        return copy;
    }
    // Tile t's recorded tile-part bodies one after another in `bytes`, and
    // their extents within it. The input's position is kept.
    void ReadTileBytes(uint32_t t, std::vector<uint8_t>& bytes, std::vector<DJP2TilePartExtent>& extents) {
        if (t >= tiles_.size())
            ThrowDiagn<DJP2CSException, 0>();
        const DJP2Tile& source = Tile(t);
        uint64_t total = 0;
        for (const DJP2TilePartExtent& e : source.tilePartExtents)
            total += e.length;
        bytes.resize(total);
        extents.clear();
        Input& in = *input_;
        const uint64_t resume = in.Position();
        uint64_t at = 0;
        for (const DJP2TilePartExtent& e : source.tilePartExtents) {
            in.SeekAndPushBound(e.position, e.length);
            try {
                in.ReadBytes(bytes.data() + at, e.length);
            } catch (...) {
                in.PopBoundAndSeek(resume);
                throw;
            }
            in.PopBoundAndSeek(resume);
            extents.push_back(DJP2TilePartExtent{at, e.length, e.part, e.toEnd, e.endMarkerTaken});
            at += e.length;
        }
    }
    // Decodes the copy's packets from the tile-part bodies at `extents` of
    // `in`, in their order; the input's position is kept. Bytes the
    // tile-parts hold after the tile's last packet are told to the copy's
    // output (DJP2BytesAfterPackets) when the copy walks every packet.
    // Returns the input's position past the end marker that ends a tile-part
    // of length 0 after the tile's last packet, 0 when the packets' reading
    // met none.
    //
    // A tile of several layers whose length coding is not known yet (see
    // DJP2Tile::LengthCoding) is read as the standard codes the lengths,
    // watched: where that reading finds a sign of misread headers
    // (MisreadPacketsTold), its headers are walked with each layer's
    // lengths from Lblock 3 again. Where that reads them whole, the copy is
    // read so from the start, its output told once (DPHWarning 2): some
    // encoders write them so, and the standard's reading does not fit their
    // packets. Otherwise the copy is read again as the standard reads it,
    // and its output is told what that reading finds. The copy keeps the
    // coding found, which a reading of every packet that finds nothing also
    // settles as the standard's.
    template <class PacketInput>
    static uint64_t DecodeCopyPackets(DJP2Tile& copy, PacketInput& in,
                                      const std::vector<DJP2TilePartExtent>& extents);
    // Settles how tile t's packet headers code the code-block lengths, where
    // its several layers leave it to be found, from walks over every packet:
    // as the standard codes them where that reads them whole, else from
    // Lblock 3 again in every layer where that does (the output told once,
    // DPHWarning 2), else as the standard (whose reading then finds what is
    // wrong).
    void SettleLengthCoding(uint32_t t);
    // Whether tile t's packet headers code each layer's code-block lengths
    // from Lblock 3 again (some encoders write them so; OpenJPEG reads them
    // as the standard codes them): known once a reading of the tile's
    // packets here found it (DecodeTileCopy, WalkPackets, or PrepareTileCopy
    // for a reading that stops after the kept resolutions), false until
    // then.
    bool LengthsPerLayer(uint32_t t) const { return t < tiles_.size() && tiles_[t] && tiles_[t]->LengthsPerLayer(); }
    // Walks tile t's packet headers as its decoding reads them, passing over
    // every body and decoding nothing, for a tile another decoder decodes:
    // `output` is told what the reading warns of (the bytes after the tile's
    // last packet among it), and what the reading throws is thrown. Nothing
    // is walked where the walk cannot be made (packet headers packed into
    // the headers, high-throughput code-blocks). Under regions of interest
    // the headers count missing bit-planes and passes from the shifted
    // ones, which may be more than the band has: that is not told. The
    // input's position is kept, and tile t keeps the length coding the walk
    // found (LengthsPerLayer).
    // Returns the input's position past the end marker that the walk met
    // after the tile's last packet in a tile-part of length 0, which ends the
    // code-stream there (0: none met).
    uint64_t WalkPackets(uint32_t t, BDiagnOutput* output);
    // Reads `length` bytes at stream position `position` (a code-block
    // segment recorded by a recording copy, DJP2Tile::SetRecording) into
    // `out`; the input's position is kept.
    void ReadAt(uint64_t position, uint64_t length, uint8_t* out) { ReadBytesAt(*input_, position, length, out); }
    // Tile t decoded row by row at the reduction (DJP2TileRows, for a tile
    // it can take), its first `components` components only: one pass over
    // its recorded tile-part bodies, then each band's code-blocks read from
    // the input as their rows are reached; the input's position is kept.
    // Throws the codec's diagnostics, and std::logic_error for a reduction
    // beyond a component's levels.
    std::unique_ptr<DJP2TileRows> TileRows(uint32_t t, uint32_t reduction = 0, uint32_t components = UINT32_MAX) {
        return std::make_unique<DJP2TileRows>(
            header_,
            [this, t, reduction](std::unique_ptr<DJP2Tile> copy, const std::function<void(DJP2Tile&)>& bind) {
                return DecodeTileCopy(t, std::move(copy), reduction, bind);
            },
            [this](uint64_t position, uint64_t length, uint8_t* out) { ReadAt(position, length, out); }, reduction,
            components);
    }
    // Whether tile t can be decoded row by row at the reduction.
    bool TileStreamable(uint32_t t, uint32_t reduction = 0) {
        return t < tiles_.size() && ReductionPossible(t, reduction) &&
               DJP2TileRows::Streamable(Tile(t), header_, reduction);
    }

    // Reconstructs a decoding copy at its reduction: component c goes to
    // planes[c], which points at the component's first sample in the tile.
    static void WriteTileCopy(const PlaneRef* planes, DJP2Tile& copy, uint32_t reduction) {
        copy.WriteComponents(planes, reduction);
    }
    // The same into planes of its own, one a component of the copy's
    // tile-component size at its reduction.
    static std::vector<DJP2PlaneBuffer> WriteTileCopyPlanes(DJP2Tile& copy, uint32_t reduction) {
        const uint32_t n = copy.Header()->componentCount;
        std::vector<DJP2PlaneBuffer> planes(n);
        std::vector<PlaneRef> refs(n);
        for (uint32_t c = 0; c < n; ++c) {
            const J2KRect& r = copy.Planes(c).rect;
            planes[c].Allocate(r.width, r.height);
            refs[c] = planes[c].Ref();
        }
        WriteTileCopy(refs.data(), copy, reduction);
        return planes;
    }

    const DJP2MainHeader& MainHeader() const { return header_; }
    bool Open() const { return open_; }
    bool FirstTilePart() const { return firstTilePart_; }
    uint32_t TileCount() const { return uint32_t(tiles_.size()); }
    // True when tile i's record was made (a tile-part of it was read, or it
    // was asked for).
    bool TileMade(uint32_t i) const { return i < tiles_.size() && tiles_[i] != nullptr; }
    // Tile i's record, made when first asked for.
    DJP2Tile& Tile(uint32_t i) {
        std::unique_ptr<DJP2Tile>& tile = tiles_[i];
        if (!tile) {
            tile = std::make_unique<DJP2Tile>();
            tile->SetOutput(diag_.Output());
            tile->Init(header_, i);
            tile->SetPacketBudget(&packetBudget_);
        }
        return *tile;
    }
    Input* InputStream() const { return input_; }

private:
    // DecodeCopyPackets without regard to how the lengths are coded: the
    // copy's packets read as its length coding says.
    template <class PacketInput>
    static uint64_t ReadCopyPackets(DJP2Tile& copy, PacketInput& in,
                                    const std::vector<DJP2TilePartExtent>& extents);
    // Where the bytes after the tile's last packet (from position `at` of
    // extent `k` on) are not all fill: where they are packets written again,
    // each within its tile-part, and only fill follows them, they are passed
    // over, as OpenJPEG passes over them: `after` becomes the bytes after
    // them, and the copy's output is told once (DPHWarning 3). Otherwise
    // nothing changes, and those bytes are damage. The input's position is
    // kept. Some encoders write such packets:
    // - those that overlapping progression changes name again, a second
    //   time, each precinct's header coded afresh: they must read whole as
    //   the packets the copy's progression names after its last one
    //   (DJP2Tile::NameAgainAfter), with nothing told of them;
    // - after those, in each tile-part they counted beyond the tile's
    //   packets, the last packet they wrote once more: such a tile-part
    //   starts with that packet's bytes as they were read, byte for byte (a
    //   packet of layer 0, the only one such an encoder repeats unchanged).
    template <class PacketInput>
    static void PassOverPacketsNamedAgain(DJP2Tile& copy, PacketInput& in,
                                          const std::vector<DJP2TilePartExtent>& extents, size_t k, uint64_t at,
                                          uint32_t parts, DJP2BytesAfterLastPacket& after);
    // Reads `length` bytes at position `position` of `in` into `out`; the
    // input's position is kept.
    template <class PacketInput>
    static void ReadBytesAt(PacketInput& in, uint64_t position, uint64_t length, uint8_t* out);
    // Whether the packet headers of `tile` (a tile or a decoding copy of
    // it) read whole with the lengths coded as `coding` says: a walk over
    // every packet, decoding nothing, that finds no sign of misread headers
    // (MisreadPacketsTold) and tells no one. The walk is made in `walked`
    // when given (a tile of its own, which then tells where each tile-part's
    // packets started), else in a tile of the function's own.
    template <class PacketInput>
    static bool HeadersReadWhole(const DJP2Tile& tile, PacketInput& in, const std::vector<DJP2TilePartExtent>& extents,
                                 DJP2LengthCoding coding, DJP2Tile* walked = nullptr);

    // Whether the packets of `tile` can be walked without decoding them: no
    // packet headers packed into the headers, no high-throughput
    // code-blocks.
    bool PacketsWalkable(const DJP2Tile& tile) const;
    // HeadersReadWhole over tile's recorded tile-parts, the lengths as the
    // standard codes them or, in a tile of several layers, from Lblock 3 in
    // every layer.
    bool ReadsWhole(const DJP2Tile& tile, DJP2Tile* walked = nullptr);

    // How many of the last bytes of the tile-part body of `length` bytes at
    // the input's position belong to the code-stream's end marker (0xFF
    // 0xD9): 2 when the body ends with it, 1 when it ends with the marker's
    // 0xFF and the marker's 0xD9 follows, else 0. Packet data and fill never
    // hold 0xFF followed by 0xD9, so such a tile-part lost bytes before the
    // marker while its length was kept: it ends at the marker, and its
    // packets run past its end (DJP2TilePartExtent::endMarkerTaken). The
    // input's position is kept.
    static uint64_t EndMarkerTaken(Input& in, uint64_t length);

    // Throws, naming it, a tile-part of length 0 that holds an SOT segment
    // before any end marker among its bytes: another tile-part follows it,
    // which only the code-stream's last may have. Packet data and fill
    // never hold 0xFF followed by 0x90 or 0xD9, so such bytes start a
    // tile-part or end the code-stream. Nothing is thrown when there is none.
    // The bytes are looked through once; the place found is kept.
    void ThrowAtLengthZeroTilePartBeforeOthers();
    // Whether the `length` bytes at `position` hold an SOT marker with its
    // segment's length (0xFF 0x90 0x00 0x0A) before any end marker (0xFF
    // 0xD9), after which nothing belongs to the code-stream; the input's
    // position is kept.
    bool HoldsSotSegment(uint64_t position, uint64_t length);

    // References to the first sample of each component of `tile` in the
    // whole-image planes.
    void TileRefs(const DJP2Tile& tile, const PlaneRef* planes, PlaneRef* refs) const {
        for (uint32_t c = 0; c < header_.componentCount; ++c) {
            const J2KRect r = tile.ComponentRect(c);
            const IntPair s = header_.sampling[c];
            const uint32_t ox = CeilDivU32(header_.imageRect.x0, uint32_t(s.first));
            const uint32_t oy = CeilDivU32(header_.imageRect.y0, uint32_t(s.second));
            refs[c] = PlaneRef(planes[c].data + ptrdiff_t(r.y0 - oy) * planes[c].step + 4 * ptrdiff_t(r.x0 - ox),
                               planes[c].step);
        }
    }

    Input* input_ = nullptr;
    DiagnOutputRef diag_;
    bool open_ = false;
    bool firstTilePart_ = true;
    DJP2MainHeader header_;
    std::vector<std::unique_ptr<DJP2Tile>> tiles_;
    uint64_t packetBudget_ = 0;  // code-stream bytes not yet taken by the tiles' packets
    int32_t currentTile_ = -1;
    // The tile-part last met (column -1: none yet), and whether the reading
    // is in its SOT segment or header (else after it, between tile-parts).
    DJP2TilePartPlace readingPlace_;
    bool inTilePart_ = false;
    uint64_t remaining_ = 0;  // bytes of the current tile-part not yet taken by packets
    bool lengthKnown_ = false;
    uint64_t indexedEnd_ = 0;
    bool endMarkerMet_ = false;
    uint64_t endOverwrittenAt_ = 0;  // where an overwritten end marker stood; 0 for none
    // Whether the tile-parts were looked through for a tile-part of length 0
    // that others follow (0 not yet, 1 none found, 2 found at the place).
    int lengthZeroLooked_ = 0;
    DJP2TilePartPlace lengthZeroPlace_;
};
