// The walks over a tile's packets from its recorded tile-part bodies:
// decoding a copy's packets, telling whether the headers read whole, and
// passing over the packets an encoder wrote a second time after the
// tile's last one.
#include "j2k/decoder/codestream.h"

#include "j2k/byte_input.h"

template <class Input>
template <class PacketInput>
uint64_t DJP2Codestream<Input>::DecodeCopyPackets(DJP2Tile& copy, PacketInput& in,
                                                  const std::vector<DJP2TilePartExtent>& extents) {
    if (copy.LengthCoding() != DJP2LengthCoding::unknown || copy.Coding().cod.layers < 2)
        return ReadCopyPackets(copy, in, extents);
    try {
        const uint64_t end = copy.Watched([&] { return ReadCopyPackets(copy, in, extents); });
        if (copy.WalksEveryPacket())
            copy.SetLengthCoding(DJP2LengthCoding::standard);
        return end;
    } catch (const DJP2MisreadPackets&) {
    }
    const bool perLayer = HeadersReadWhole(copy, in, extents, DJP2LengthCoding::perLayer);
    copy.SetLengthCoding(perLayer ? DJP2LengthCoding::perLayer : DJP2LengthCoding::standard);
    if (perLayer)
        copy.DiagnosticOutput()->Warning(DiagnDescrCT<DPHWarning, 2>());
    copy.RestartPackets();
    return ReadCopyPackets(copy, in, extents);
}

template <class Input>
template <class PacketInput>
uint64_t DJP2Codestream<Input>::ReadCopyPackets(DJP2Tile& copy, PacketInput& in,
                                                const std::vector<DJP2TilePartExtent>& extents) {
    const uint64_t resume = in.Position();
    DJP2BytesAfterLastPacket after;
    // The tile's tile-parts, one with no bytes (not recorded) included.
    uint32_t parts = copy.tilePartsRead;
    for (const DJP2TilePartExtent& e : extents)
        parts = e.part + 1 > parts ? e.part + 1 : parts;
    // Where the bytes after the tile's last packet begin: the extent
    // and the input's position there.
    size_t leftIn = extents.size();
    uint64_t leftAt = 0;
    for (size_t k = 0; k < extents.size(); ++k) {
        const DJP2TilePartExtent& e = extents[k];
        if (after.ended)
            break;
        copy.EnterTilePart(e.part);
        const DJP2TilePartPlace place = copy.PlaceOf(e.part, parts);
        copy.SetReadingPlace(place);
        in.SeekAndPushBound(e.position, e.length);
        try {
            while (in.Remaining() > 0 && copy.DecodeNextPacket(in)) {
            }
            if (e.endMarkerTaken)
                ThrowDiagn<ByteInputException, 0>();
            // Packets run on into the next tile-part while it has bytes:
            // what is left here follows the last one. A decoding that
            // stops after the packets it keeps leaves the others unread.
            if (copy.WalksEveryPacket()) {
                if (leftIn == extents.size() && in.Remaining() > 0) {
                    leftIn = k;
                    leftAt = in.Position();
                }
                after.Read(in, in.Remaining(), place, e.toEnd);
            }
        } catch (const DiagnDescrCT<ByteInputException, 0>&) {
            // A packet that needs more bytes than its tile-part holds
            // runs past it, as a decoding held to the tile-part's length
            // reports; so do the packets of a tile-part whose length
            // takes in the end marker.
            in.PopBoundAndSeek(resume);
            copy.DiagnosticOutput()->Warning(DJP2PacketsPastTilePart(place));
            throw;
        } catch (...) {
            in.PopBoundAndSeek(resume);
            throw;
        }
        in.PopBoundAndSeek(resume);
    }
    // A reading that decodes nothing tells, once its packets are read,
    // of code-blocks whose passes their bit-planes do not hold as their
    // decoding would, so that another decoder is given no such tile.
    if (copy.PassesPastPlanesRecorded())
        copy.DiagnosticOutput()->Warning(DJP2PassesLeft(false));
    // Where the coding style declares EPH markers, a packet the tile's
    // bytes end before has none: OpenJPEG refuses such a tile (a tile
    // that lost its last packets), and so is it told here, at the last
    // tile-part, where the reading names the packets as OpenJPEG's does
    // (the standard's reading of a progression list that leaves packets
    // out names them after the list, where OpenJPEG names none).
    if (copy.WalksEveryPacket() && copy.Coding().cod.eph &&
        (!copy.ProgressionsReadTwoWays() || copy.FirstPacketReading()) && copy.NamesAPacketLeft())
        copy.DiagnosticOutput()->Warning(DJP2EphMissingAt(copy.ReadingPlace()));
    if (!after.fill)
        PassOverPacketsNamedAgain(copy, in, extents, leftIn, leftAt, parts, after);
    if (after.bytes != 0)
        copy.DiagnosticOutput()->Warning(after.Warning());
    return after.endsAt;
}

template <class Input>
template <class PacketInput>
void DJP2Codestream<Input>::PassOverPacketsNamedAgain(DJP2Tile& copy, PacketInput& in,
                                                      const std::vector<DJP2TilePartExtent>& extents, size_t k,
                                                      uint64_t at, uint32_t parts, DJP2BytesAfterLastPacket& after) {
    if (k >= extents.size())
        return;
    struct Told : BDiagnOutput {
        bool any = false;
        void Warning(const BDiagnDescr&) override { any = true; }
    } told;
    DJP2Tile walk;
    walk.SetOutput(&told);
    walk.SetPlaneless(true);
    walk.SetRecording(true, 0);
    walk.NameAgainAfter(copy);
    const uint64_t resume = in.Position();
    DJP2BytesAfterLastPacket rest;
    std::vector<uint8_t> last, again;  // the last packet's bytes, and a tile-part's first bytes
    for (size_t i = k; i < extents.size() && !rest.ended; ++i) {
        const DJP2TilePartExtent& e = extents[i];
        const uint64_t from = i == k ? at : e.position;
        // A tile-part that starts after the packets named again may
        // hold the last packet once more.
        bool repeat = false;
        if (from == e.position && !walk.Iterator().Valid()) {
            if (last.empty()) {
                const DJP2Tile::PacketPlace& p =
                    walk.LastPacket().length != 0 ? walk.LastPacket() : copy.LastPacket();
                last.resize(size_t(p.length));
                ReadBytesAt(in, p.position, p.length, last.data());
            }
            if (!last.empty() && last.size() <= e.length) {
                again.resize(last.size());
                ReadBytesAt(in, e.position, again.size(), again.data());
                repeat = again == last;
            }
        }
        const uint64_t start = from + (repeat ? last.size() : 0);
        const DJP2TilePartPlace place = copy.PlaceOf(e.part, parts);
        walk.SetReadingPlace(place);
        in.SeekAndPushBound(start, e.position + e.length - start);
        try {
            while (in.Remaining() > 0 && walk.DecodeNextPacket(in)) {
            }
            rest.Read(in, in.Remaining(), place, e.toEnd);
        } catch (const BDiagnDescr&) {
            in.PopBoundAndSeek(resume);
            return;
        } catch (...) {
            in.PopBoundAndSeek(resume);
            throw;
        }
        in.PopBoundAndSeek(resume);
    }
    if (told.any || !rest.fill)
        return;
    after = rest;
    copy.DiagnosticOutput()->Warning(DiagnDescrCT<DPHWarning, 3>());
}

template <class Input>
template <class PacketInput>
bool DJP2Codestream<Input>::HeadersReadWhole(const DJP2Tile& tile, PacketInput& in,
                                             const std::vector<DJP2TilePartExtent>& extents, DJP2LengthCoding coding,
                                             DJP2Tile* walked) {
    DJP2Tile own;
    DJP2Tile& walk = walked ? *walked : own;
    walk.SetPlaneless(true);
    walk.SetRecording(true, 0);
    try {
        walk.RetargetFrom(tile, 0);
        walk.SetLengthCoding(coding);
        walk.Watched([&] { return ReadCopyPackets(walk, in, extents); });
    } catch (const DJP2MisreadPackets&) {
        return false;
    } catch (const BDiagnDescr&) {
        return false;
    }
    return true;
}

template <class Input>
template <class PacketInput>
void DJP2Codestream<Input>::ReadBytesAt(PacketInput& in, uint64_t position, uint64_t length, uint8_t* out) {
    const uint64_t resume = in.Position();
    in.SeekAndPushBound(position, length);
    try {
        in.ReadBytes(out, length);
    } catch (...) {
        in.PopBoundAndSeek(resume);
        throw;
    }
    in.PopBoundAndSeek(resume);
}

template <class Input>
uint64_t DJP2Codestream<Input>::WalkPackets(uint32_t t, BDiagnOutput* output) {
    if (t >= tiles_.size() || !PacketsWalkable(Tile(t)))
        return 0;
    struct Shifted : BDiagnOutput {
        BDiagnOutput* output = nullptr;
        void Warning(const BDiagnDescr& d) override {
            if (!IsDiagn<DEBCOTWarning, 3>(d) && !IsDiagn<DEBCOTWarning, 1>(d))
                output->Warning(d);
        }
    } shifted;
    shifted.output = output;
    const bool regions = header_.regions || Tile(t).regions;
    auto copy = std::make_unique<DJP2Tile>();
    copy->SetPlaneless(true);
    copy->SetRecording(true, 0);
    copy = PrepareTileCopy(t, std::move(copy), 0,
                           [&](DJP2Tile& walk) { walk.SetOutput(regions ? &shifted : output); });
    if (!copy)
        return 0;
    const uint64_t end = DecodeCopyPackets(*copy, *input_, Tile(t).tilePartExtents);
    Tile(t).SetLengthCoding(copy->LengthCoding());
    return end;
}

// The byte inputs the decoder reads: code-streams of files and tiles
// held in memory.
template uint64_t DJP2Codestream<BoundedInputBE>::DecodeCopyPackets<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<BoundedInputBE>::DecodeCopyPackets<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::DecodeCopyPackets<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::DecodeCopyPackets<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<BoundedInputBE>::ReadCopyPackets<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<BoundedInputBE>::ReadCopyPackets<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::ReadCopyPackets<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::ReadCopyPackets<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&);
template void DJP2Codestream<BoundedInputBE>::PassOverPacketsNamedAgain<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&, size_t, uint64_t, uint32_t,
    DJP2BytesAfterLastPacket&);
template void DJP2Codestream<BoundedInputBE>::PassOverPacketsNamedAgain<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&, size_t, uint64_t, uint32_t,
    DJP2BytesAfterLastPacket&);
template void DJP2Codestream<MemoryBoundedInputBE>::PassOverPacketsNamedAgain<BoundedInputBE>(
    DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&, size_t, uint64_t, uint32_t,
    DJP2BytesAfterLastPacket&);
template void DJP2Codestream<MemoryBoundedInputBE>::PassOverPacketsNamedAgain<MemoryBoundedInputBE>(
    DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&, size_t, uint64_t, uint32_t,
    DJP2BytesAfterLastPacket&);
template bool DJP2Codestream<BoundedInputBE>::HeadersReadWhole<BoundedInputBE>(const DJP2Tile&, BoundedInputBE&,
                                                                               const std::vector<DJP2TilePartExtent>&,
                                                                               DJP2LengthCoding, DJP2Tile*);
template bool DJP2Codestream<BoundedInputBE>::HeadersReadWhole<MemoryBoundedInputBE>(
    const DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&, DJP2LengthCoding, DJP2Tile*);
template bool DJP2Codestream<MemoryBoundedInputBE>::HeadersReadWhole<BoundedInputBE>(
    const DJP2Tile&, BoundedInputBE&, const std::vector<DJP2TilePartExtent>&, DJP2LengthCoding, DJP2Tile*);
template bool DJP2Codestream<MemoryBoundedInputBE>::HeadersReadWhole<MemoryBoundedInputBE>(
    const DJP2Tile&, MemoryBoundedInputBE&, const std::vector<DJP2TilePartExtent>&, DJP2LengthCoding, DJP2Tile*);
template void DJP2Codestream<BoundedInputBE>::ReadBytesAt<BoundedInputBE>(BoundedInputBE&, uint64_t, uint64_t,
                                                                          uint8_t*);
template void DJP2Codestream<BoundedInputBE>::ReadBytesAt<MemoryBoundedInputBE>(MemoryBoundedInputBE&, uint64_t,
                                                                                uint64_t, uint8_t*);
template void DJP2Codestream<MemoryBoundedInputBE>::ReadBytesAt<BoundedInputBE>(BoundedInputBE&, uint64_t, uint64_t,
                                                                                uint8_t*);
template void DJP2Codestream<MemoryBoundedInputBE>::ReadBytesAt<MemoryBoundedInputBE>(MemoryBoundedInputBE&, uint64_t,
                                                                                      uint64_t, uint8_t*);
template uint64_t DJP2Codestream<BoundedInputBE>::WalkPackets(uint32_t, BDiagnOutput*);
template uint64_t DJP2Codestream<MemoryBoundedInputBE>::WalkPackets(uint32_t, BDiagnOutput*);
