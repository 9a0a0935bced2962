// How a tile's coding is held to its packets where its headers may be
// read two ways: the decomposition level count of a tile-part header,
// a tile-part count its progression changes overstate, progression
// lists, and how the packet headers code the code-block lengths.
#include "j2k/decoder/codestream.h"

#include "j2k/byte_input.h"

// Tries the tile's own level count first and keeps it whenever the packets read whole with it. The
// main header's count takes over only when the tile's own fails and the main one reads; when both
// fail, the declared count stays.
template <class Input>
void DJP2Codestream<Input>::SettleLevels(uint32_t t) {
    DJP2Tile& tile = Tile(t);
    DJP2CodingStyle* own = tile.OwnCodStyle();
    if (tile.levelsSettled || !own)
        return;
    // Set before the checks below, so even a tile they turn away is not looked at again.
    tile.levelsSettled = true;
    const uint32_t mainLevels = header_.DefaultStyle().levels;
    // Equal counts leave nothing to choose. The other cases give the trial walk nothing to judge
    // by, or headers that it does not read out of the tile-part bodies.
    if (own->levels == mainLevels || own->highThroughput || header_.packedHeaderBytes != 0 ||
        tile.packedHeaderBytes != 0 || tile.tilePartExtents.empty())
        return;
    if (ReadsWhole(tile))
        return;
    const uint32_t declared = own->levels;
    // The trial walk is set up from the tile itself, so the count is swapped in place. It has to
    // be put back below if this reading fails too.
    own->levels = mainLevels;
    if (ReadsWhole(tile)) {
        tile.levelsFromMainHeader = true;
        diag_.template Warn<DJP2CSWarning, 31>();
        return;
    }
    own->levels = declared;
}

template <class Input>
void DJP2Codestream<Input>::SettleTilePartCount(uint32_t t) {
    DJP2Tile& tile = Tile(t);
    if (tile.tilePartCountSettled)
        return;
    tile.tilePartCountSettled = true;
    // The comparison of packets with bytes is a cheap refusal before the walk: a packet takes at
    // least one byte, so 500 declared packets cannot all lie in 300 recorded bytes.
    if (tile.tilePartsExpected == 0 || tile.tilePartsRead == 0 || tile.tilePartsRead >= tile.tilePartsExpected ||
        tile.tilePartOrderFault != 0 || tile.tilePartCut || tile.DeclaredPackets() > tile.RecordedBytes() ||
        !PacketsWalkable(tile))
        return;
    DJP2Tile walked;
    // With 3 tile-parts read of 5 expected, the count is called overstated only if the walk reads
    // whole, its iterator has run out of packets, and the progressions name some packets again.
    if (!ReadsWhole(tile, &walked) || walked.Iterator().Valid() || !walked.NamesPacketsAgain())
        return;
    tile.tilePartsOvercounted = true;
    diag_.template Warn<DPHWarning, 3>();
}

template <class Input>
void DJP2Codestream<Input>::SettleProgression(uint32_t t) {
    DJP2Tile& tile = Tile(t);
    if (tile.progressionSettled)
        return;
    tile.progressionSettled = true;
    if (tile.tilePartExtents.empty() || !PacketsWalkable(tile) || !tile.ProgressionsReadTwoWays())
        return;
    DJP2Tile counted;
    const bool standard = ReadsWhole(tile, &counted);
    // Both readings name the same packets here, so the choice between them would change nothing.
    if (standard && tile.FirstPacketReadingNamesTheSame(counted.PartStarts(), counted.PacketsWithData()))
        return;
    const bool inTileParts = tile.TilePartListsReadTwoWays();
    // Whether fill follows the last packet the first-packet reading names.
    struct FillAfter : BDiagnOutput {
        bool any = false;
        void Warning(const BDiagnDescr& descr) override {
            // Only fill after the last packet counts; the trial walk's other warnings are dropped.
            if (const auto* after = dynamic_cast<const DJP2BytesAfterPackets*>(&descr))
                any = any || after->Fill();
        }
    } fill;
    DJP2Tile first;
    first.SetOutput(&fill);
    // Set on the tile because ReadsWhole sets up its walk from it. The flag stays on only if this
    // reading is chosen.
    tile.SetFirstPacketReading(true);
    // The standard reading wins a tie. The first-packet reading replaces it only when the standard
    // one fails, or when fill after its last packet shows where the packets end.
    if (ReadsWhole(tile, &first) && (!standard || fill.any)) {
        if (inTileParts)
            diag_.template Warn<DJP2CSWarning, 34>();
        else
            diag_.template Warn<DJP2CSWarning, 36>();
        return;
    }
    tile.SetFirstPacketReading(false);
    if (!standard)
        return;
    tile.firstPacketNamesOthers = true;
    if (inTileParts)
        diag_.template Warn<DJP2CSWarning, 33>();
    else
        diag_.template Warn<DJP2CSWarning, 35>();
}

template <class Input>
void DJP2Codestream<Input>::SettleLengthCoding(uint32_t t) {
    DJP2Tile& tile = Tile(t);
    if (tile.LengthCoding() != DJP2LengthCoding::unknown || tile.Coding().cod.layers < 2)
        return;
    // The per-layer walk runs only after the standard one has failed. If neither reads, the
    // standard coding is set.
    const bool perLayer = !HeadersReadWhole(tile, *input_, tile.tilePartExtents, DJP2LengthCoding::standard) &&
                          HeadersReadWhole(tile, *input_, tile.tilePartExtents, DJP2LengthCoding::perLayer);
    tile.SetLengthCoding(perLayer ? DJP2LengthCoding::perLayer : DJP2LengthCoding::standard);
    if (perLayer)
        diag_.template Warn<DPHWarning, 2>();
}

template <class Input>
bool DJP2Codestream<Input>::PacketsWalkable(const DJP2Tile& tile) const {
    // Packed packet headers are stored in the main or tile-part headers, so a walk over the
    // tile-part bodies would not meet them.
    if (header_.packedHeaderBytes != 0 || tile.packedHeaderBytes != 0)
        return false;
    for (uint32_t c = 0; c < header_.componentCount; ++c)
        if (tile.Coding().style[c]->highThroughput)
            return false;
    return true;
}

// True if either length coding reads. Which one did is not reported, and walked holds the state of
// the last walk made.
template <class Input>
bool DJP2Codestream<Input>::ReadsWhole(const DJP2Tile& tile, DJP2Tile* walked) {
    return HeadersReadWhole(tile, *input_, tile.tilePartExtents, DJP2LengthCoding::standard, walked) ||
           (tile.Coding().cod.layers >= 2 &&
            HeadersReadWhole(tile, *input_, tile.tilePartExtents, DJP2LengthCoding::perLayer, walked));
}

// The byte inputs the decoder reads: code-streams of files and tiles
// held in memory.
template void DJP2Codestream<BoundedInputBE>::SettleLevels(uint32_t);
template void DJP2Codestream<MemoryBoundedInputBE>::SettleLevels(uint32_t);
template void DJP2Codestream<BoundedInputBE>::SettleTilePartCount(uint32_t);
template void DJP2Codestream<MemoryBoundedInputBE>::SettleTilePartCount(uint32_t);
template void DJP2Codestream<BoundedInputBE>::SettleProgression(uint32_t);
template void DJP2Codestream<MemoryBoundedInputBE>::SettleProgression(uint32_t);
template void DJP2Codestream<BoundedInputBE>::SettleLengthCoding(uint32_t);
template void DJP2Codestream<MemoryBoundedInputBE>::SettleLengthCoding(uint32_t);
template bool DJP2Codestream<BoundedInputBE>::PacketsWalkable(const DJP2Tile&) const;
template bool DJP2Codestream<MemoryBoundedInputBE>::PacketsWalkable(const DJP2Tile&) const;
template bool DJP2Codestream<BoundedInputBE>::ReadsWhole(const DJP2Tile&, DJP2Tile*);
template bool DJP2Codestream<MemoryBoundedInputBE>::ReadsWhole(const DJP2Tile&, DJP2Tile*);
