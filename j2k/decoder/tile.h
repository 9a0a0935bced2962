// The decoder's tile: its rectangle on the reference grid, the coding records
// in force, its packet iterator, and two trees built at its first packet:
// the sub-band coefficient planes of every component and the packet
// structure (bands, precincts, code-blocks, tag trees). The packet structure
// follows what the packets hold, not what the header declares: a precinct is
// set up when the first packet with data reaches it and a code-block when a
// packet first includes it, so empty packets, which stand for any number of
// code-blocks at a byte each, set nothing up.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/diagnostics.h"
#include "j2k/decoder/codeblock.h"
#include "j2k/decoder/main_header.h"
#include "j2k/decoder/marker_records.h"
#include "j2k/decoder/packet_iterator.h"

// The largest tile (reference-grid positions at the decoding's reduction)
// decoded whole, its coefficient planes and samples held at once. Readers
// decode tiles row by row (DJP2TileRows), at a cost that follows their
// width and their bytes; whole decoding is left to the tiles the rows cannot
// take, whose component transform runs over subsampled components (which
// no reader converts into a picture: JP2 files refuse subsampled colour
// components, SVS and TIFF tiles take 4:4:4 and 4:2:2 without the
// transform). A 2048 x 2048 tile of four components held whole takes some
// 130 MB.
constexpr uint64_t kWholeTileArea = uint64_t(1) << 22;

// Coding records in force for a tile: the main header's defaults until a
// tile-part header overrides them. Records read from the tile's own first
// tile-part header are owned here.
struct DJP2TileCoding {
    const DJP2PocEntry* progression = nullptr;
    uint32_t progressionCount = 0;
    DJP2CodParams cod;
    CodecArray<const DJP2QuantParams*> quant;
    CodecArray<const DJP2CodingStyle*> style;

    // Owned overrides: the tile's COD style (shared by every component it
    // covers), per-component COC styles, the QCD record, per-component QCC
    // records and the POC list.
    std::unique_ptr<DJP2CodingStyle> ownStyle;
    std::vector<std::unique_ptr<DJP2CodingStyle>> ownComponentStyle;
    std::unique_ptr<DJP2QuantParams> ownQuant;
    std::vector<std::unique_ptr<DJP2QuantParams>> ownComponentQuant;
    std::unique_ptr<CodecVector<DJP2PocEntry>> ownProgression;
    bool ownCod = false;

    void InitFromMainHeader(const DJP2MainHeader& header);
};

// Coefficient planes of one tile-component: per level (index 0 finest) the
// HL, LH and HH bands, and the LL band.
struct SubbandLevelPlanes {
    DJP2PlaneBuffer hl, lh, hh;
};

struct SubbandPlanes {
    J2KRect rect;
    uint32_t levels = 0;
    CodecArray<SubbandLevelPlanes> level;
    DJP2PlaneBuffer ll;

    // With allocate false only the geometry is laid out: every plane is left
    // without samples.
    void Build(const J2KRect& tileComponent, uint32_t levels, bool allocate = true);
    // Rectangle of band o (1 LH, 2 HL, 3 HH) of level index i, or the LL band.
    J2KRect BandRectOf(uint32_t i, uint32_t o) const;
    J2KRect LLRect() const;
};

// A tag tree's nodes over a grid of code-blocks, all of them held (the
// encoder's, which sets every leaf).
struct DJP2TagTree {
    struct Node {
        uint32_t value = 0;
        uint32_t low = 0;
        uint8_t known = 0;
    };
    uint32_t columns = 0, rows = 0;
    uint32_t levelCount = 0;
    CodecArray<Node> nodes;

    void Resize(uint32_t columns, uint32_t rows);
};

// The decoder's tag tree over a grid of code-blocks; its coding is the packet
// header reader's. Nodes are numbered as DJP2TagTree's: level by level, the
// leaves first (row by row) and the root last. A node is held only once a
// packet header has read a bit for it: a node never read has no value yet,
// and its lower bound is that of the nodes above it, which every decoding
// carries down. A tree over any number of code-blocks thus costs what its
// headers read.
struct DJP2SparseTagTree {
    struct Node {
        uint32_t value = 0x7FFFFFFFu;
        uint32_t low = 0;
    };
    uint32_t columns = 0, rows = 0;
    uint32_t levelCount = 0;

    // An empty tree over columns x rows leaves.
    void Resize(uint32_t columns, uint32_t rows);
    // Node `index` when held, else null.
    const Node* Find(uint32_t index) const;
    // Node `index`, held from now on (a new node has no value and bound 0).
    Node& Hold(uint32_t index);
    uint32_t NodesHeld() const { return held_; }

private:
    struct Slot {
        uint32_t key = 0;  // node index + 1; 0 for a free slot
        Node node;
    };
    uint32_t SlotOf(uint32_t index) const;
    std::unique_ptr<Slot[]> slots_;
    uint32_t capacity_ = 0;  // a power of two, or 0
    uint32_t held_ = 0;
};

// A precinct of a band, set up when the first packet with data reaches it.
// It holds only the code-blocks a packet has included, by their index in the
// precinct (row by row).
struct DJP2Precinct {
    J2KRect bandRect;  // the precinct's part of the band
    uint32_t blockColumns = 0, blockRows = 0;
    std::map<uint32_t, DJP2CodeBlock> blocks;
    DJP2SparseTagTree inclusion, zeroPlanes;
    uint8_t bypass = 0;
    uint8_t termAll = 0;

    DJP2CodeBlock* Find(uint32_t i) {
        const auto it = blocks.find(i);
        return it == blocks.end() ? nullptr : &it->second;
    }
};

// A code-block that has data, noted by a tile that records its packets
// (DJP2Tile::SetRecording) once its precinct is done: where it lies in the
// band, what its packet headers fixed, and its segments (the tile's recorded
// segments firstSegment .. firstSegment + segments - 1, in layer order).
struct DJP2BlockNote {
    J2KRect rect;
    uint32_t firstSegment = 0;
    uint32_t segments = 0;
    uint32_t passes = 0;
    uint32_t zeroBitPlanes = 0;
};

// A band of the packet structure: its geometry and what its precincts and
// code-blocks are set up from when a packet first reaches them.
struct DJP2Band {
    J2KRect rect;
    uint32_t orientation = 0;
    uint32_t precinctColumns = 0, precinctRows = 0;
    uint8_t empty = 1;
    J2KRect resolution;  // the resolution the band belongs to
    IntPair precinctExp, blockExp;
    PlaneRef plane;  // the band plane's first coefficient; none for a band without a plane
    uint32_t layers = 0, guardBits = 0, rangeBits = 0, mode = 0;
    int32_t offset = 0;  // band exponent minus the nominal range
    // The precincts a packet with data has reached, by index (row by row).
    std::map<uint32_t, DJP2Precinct> precincts;
    // The code-blocks with data of precincts that are done (recording only).
    std::vector<DJP2BlockNote> notes;

    DJP2Precinct* Find(uint32_t k) {
        const auto it = precincts.find(k);
        return it == precincts.end() ? nullptr : &it->second;
    }
    // Precinct k's part of the band.
    J2KRect PrecinctRect(uint32_t k) const;
    // Rectangle of code-block i of a precinct whose part of the band is `pb`.
    J2KRect BlockRect(const J2KRect& pb, uint32_t i) const;
    // The first row (from the band's top) of every row of code-blocks; none
    // for an empty band.
    std::vector<uint32_t> BlockRowStarts() const;
    // Code-blocks of all the band's precincts together.
    uint64_t CodeBlockCount() const;
};

struct DJP2LevelBands {
    DJP2Band hl, lh, hh;
};

struct DJP2TileComponentPackets {
    DJP2Band ll;
    CodecArray<DJP2LevelBands> levels;  // index 0 finest
    uint32_t firstResolution = 0xFFFFFFFFu;
};

// Records a tile's packet structure has set up since it was built: precincts
// and code-blocks, the most precincts held at once, and the notes left by
// precincts that are done (recording only); and the code-block headers its
// packet headers were read for.
struct DJP2StructureCounts {
    uint64_t precincts = 0;
    uint64_t codeBlocks = 0;
    uint64_t precinctsHeldPeak = 0;
    uint64_t notes = 0;
    uint64_t blockHeaders = 0;
};

// Rectangle of tile `index` of the main header's grid on the reference grid.
J2KRect TileRectOf(const DJP2MainHeader& header, uint32_t index);

// Where a tile-part's packets lie in the stream, recorded by the tile-part
// index: stream position, length, which of the tile's tile-parts it is, and
// whether it runs to the end marker.
struct DJP2TilePartExtent {
    uint64_t position = 0;
    uint64_t length = 0;
    uint32_t part = 0;
    // A tile-part of length 0, recorded to the end of the code-stream: it
    // ends at the end marker EOC after the tile's last packet.
    bool toEnd = false;
    // A tile-part whose length takes in the code-stream's end marker (bytes
    // before the marker lost, the length kept), recorded up to the marker:
    // its packets, which that length has run on over the marker, run past
    // its end.
    bool endMarkerTaken = false;
};

// How a tile's packet headers code the code-block data lengths: not yet
// known to be either (a first reading tells); with Lblock kept from layer to
// layer, as the standard codes them; or with Lblock starting again at 3 in
// every layer, as some encoders write them.
enum class DJP2LengthCoding : uint8_t { unknown, standard, perLayer };

// Thrown out of a watched reading of a tile's packets (DJP2ReadingWatch).
struct DJP2MisreadPackets {};

// What a tile's reading tells goes through this to the tile's output. While
// a first reading of the packets of a tile of several layers is watched
// (`armed`), a sign that the packet headers were misread (MisreadPacketsTold)
// ends the reading instead, DJP2MisreadPackets thrown, so that the headers
// may be read again another way. `regions`: a region of interest, under
// which a block's missing bit-planes may be more than its band has.
struct DJP2ReadingWatch : BDiagnOutput {
    BDiagnOutput* output = nullptr;  // null: told to no one
    bool armed = false;
    bool regions = false;
    void Warning(const BDiagnDescr& descr) override;
};

class DJP2Tile {
public:
    DJP2Tile() { diag_.SetOutput(&watch_); }
    DJP2Tile(const DJP2Tile&) = delete;
    DJP2Tile& operator=(const DJP2Tile&) = delete;

    void SetOutput(BDiagnOutput* output);
    // What the tile's reading tells goes here (to the output set, through
    // the tile's reading watch).
    BDiagnOutput* DiagnosticOutput() const { return diag_.Output(); }
    // Rectangle and coding defaults of tile `index` of the grid. Nothing is
    // sized by the tile's geometry until its first tile-part has been read.
    void Init(const DJP2MainHeader& header, uint32_t index);
    // The packets the tiles of a code-stream declare are taken from this
    // count of code-stream bytes at each tile's first tile-part: a code-stream
    // that declares more packets than it has bytes is refused before its
    // tiles' structures are sized. Null: no check.
    void SetPacketBudget(uint64_t* budget) { packetBudget_ = budget; }

    const J2KRect& Rect() const { return rect_; }
    J2KRect ComponentRect(uint32_t c) const;
    const DJP2TileCoding& Coding() const { return coding_; }
    DJP2TileCoding& Coding() { return coding_; }
    // The packet iterator, bound to the coding records in force when first
    // asked for.
    DJP2PacketIterator& Iterator();
    const DJP2MainHeader* Header() const { return header_; }
    // Packets the tile's coding records declare (layers times precincts).
    uint64_t DeclaredPackets() const;
    // Code-blocks of the tile's bands at full resolution (saturating).
    uint64_t DeclaredCodeBlocks() const;
    // Bytes the tile's packets are read from: its recorded tile-part bodies
    // and the packet headers packed into the headers.
    uint64_t RecordedBytes() const;
    // Throws DJP2CSException 16 when the tile, at the reduction, is larger
    // than a decoding of its whole planes takes (kWholeTileArea).
    void CheckWholeDecoding(uint32_t reduction) const;
    // Moves the iterator on to the progression of tile-part `part` (and of
    // every tile-part before it not entered yet).
    void EnterTilePart(uint32_t part);
    // Where tile-part `part` of the tile's `parts` lies for the lines that
    // tell of damage found while its packets are read (DJP2TilePartPlace):
    // the tile's column and row are told in a code-stream of several tiles.
    DJP2TilePartPlace PlaceOf(uint32_t part, uint32_t parts) const;
    // The tile-part whose packets are being read, set by the one who feeds
    // them (unknown when not set); a packet header's padding bits that are
    // not zero are told with it.
    void SetReadingPlace(const DJP2TilePartPlace& place) { readingPlace_ = place; }
    const DJP2TilePartPlace& ReadingPlace() const { return readingPlace_; }
    // Throws when the tile cannot be decoded from what the code-stream
    // holds: tile-parts out of order (see CheckTilePartOrder), no tile-part
    // (DJP2CSException 8), fewer tile-parts than the SOT markers declare
    // (9, unless tilePartsOvercounted); with `recorded`, also a tile-part cut short (10) or tile-parts
    // holding fewer bytes than the tile has packets (11).
    void CheckTileParts(bool recorded) const;
    // Throws when the tile's tile-parts broke their order: a TPsot that does
    // not count on from 0 without gap or repeat (DJP2CSException 13), or
    // different non-zero TNsot values (14). Tile-parts beyond TNsot are read
    // (some encoders count TNsot one short), with a warning.
    void CheckTilePartOrder() const;
    // How many tile-parts the tile is known to have for naming one of them:
    // the TNsot its SOT markers declare (0: none does), or the tile-parts
    // read where they are more.
    uint32_t TilePartsKnown() const {
        return tilePartsExpected != 0 && tilePartsRead > tilePartsExpected ? tilePartsRead : tilePartsExpected;
    }

    // Both trees, at the resolution left after dropping `reduction` levels.
    // With `wholeSequence` the packet structure still covers every level:
    // the dropped levels' bands get no coefficient planes, so their packets
    // are read and their bodies passed over. That serves packet orders that
    // interleave the dropped resolutions with the kept ones; it needs every
    // component to have at least `reduction` levels.
    void BuildPlanes(uint32_t reduction = 0);
    void BuildPacketStructure(uint32_t reduction = 0, bool wholeSequence = false);
    bool PlanesBuilt() const { return planesBuilt_ != 0; }
    bool PacketsBuilt() const { return packetsBuilt_ != 0; }
    const SubbandPlanes& Planes(uint32_t c) const { return planes_[c]; }
    const DJP2TileComponentPackets& Packets(uint32_t c) const { return packets_[c]; }
    DJP2TileComponentPackets& Packets(uint32_t c) { return packets_[c]; }
    // A tile whose band planes are never allocated: every code-block is
    // bound to no plane (its bytes are read past) unless the caller binds
    // it to storage of its own before the packets are decoded.
    void SetPlaneless(bool planeless) { planeless_ = planeless; }
    bool Planeless() const { return planeless_; }
    // A tile whose packets are read for their headers only: each code-block
    // notes where its segments lie in the input (DJP2CodeBlock::recorded)
    // and its bytes are passed over, to be decoded later from the records.
    // Once a precinct's last layer is read, the precinct is dropped and each
    // of its code-blocks with data left as a DJP2BlockNote in its band. Only
    // the first `components` components' code-blocks note their segments:
    // the others' packets are read for their headers alone, which the next
    // packet's position needs, and leave no note.
    void SetRecording(bool recording, uint32_t components = UINT32_MAX) {
        recording_ = recording;
        recordedComponents_ = components;
    }
    // Turns the precincts still held (their last layer never came) into
    // notes as well; called once the packets are read.
    void FinishRecording();
    // The segments the notes refer to.
    const std::vector<DJP2RecordedSegment>& RecordedSegments() const { return segments_; }
    // Records set up since the packet structure was built.
    const DJP2StructureCounts& Counts() const { return counts_; }
    // Precinct k of the band, set up when first asked for (null when its
    // part of the band is empty: it has no code-block); code-block i of a
    // precinct of the band, set up at its first inclusion. The packet reader
    // calls them as a packet with data reaches them.
    DJP2Precinct* ReachPrecinct(DJP2Band& band, uint32_t k);
    DJP2CodeBlock& IncludeBlock(DJP2Band& band, DJP2Precinct& precinct, uint32_t i);
    // Packet headers read so far (packets of resolutions a component does
    // not have are not counted).
    uint64_t PacketHeadersRead() const { return packetHeadersRead_; }
    // Where the last packet the reading decoded lies in its input: its
    // first byte's position and its length (0 before the first).
    struct PacketPlace {
        uint64_t position = 0, length = 0;
    };
    const PacketPlace& LastPacket() const { return lastPacket_; }

    // A decoding copy: takes tile t's rectangle, coding and iterator and its
    // recorded tile-part extents; its trees are rebuilt at the reduction (over
    // the whole packet sequence with `wholeSequence`, see
    // BuildPacketStructure).
    void RetargetFrom(const DJP2Tile& t, uint32_t reduction, bool wholeSequence = false);
    // How the tile's packet headers code the code-block data lengths (a
    // decoding copy takes it from the tile it copies, RetargetFrom). Where
    // each layer's start again at Lblock 3 (LengthsPerLayer), the headers
    // are read so, and the padding bits of every packet header, not only an
    // empty packet's, must be zero.
    DJP2LengthCoding LengthCoding() const { return lengthCoding_; }
    void SetLengthCoding(DJP2LengthCoding coding) { lengthCoding_ = coding; }
    bool LengthsPerLayer() const { return lengthCoding_ == DJP2LengthCoding::perLayer; }
    // The coding style of the tile's own COD, null where it has none.
    DJP2CodingStyle* OwnCodStyle() { return coding_.ownStyle.get(); }
    // Runs `read` (a reading of the tile's packets) with the reading watch
    // armed, and disarms it however `read` ends; what `read` returns.
    template <class Read>
    auto Watched(Read read) {
        watch_.armed = true;
        watch_.regions = regions || (header_ && header_->regions);
        struct Disarm {
            DJP2ReadingWatch& watch;
            ~Disarm() { watch.armed = false; }
        } disarm{watch_};
        return read();
    }
    // A walk over the packets that `read`'s progression names again after
    // the last packet it read (DJP2PacketIterator::NameAgain), once its
    // reading has ended: takes `read`'s coding (RetargetFrom, at full
    // resolution) and its iterator. Each precinct's packet-header state
    // starts afresh, as the encoders that write such packets code them.
    void NameAgainAfter(const DJP2Tile& read);
    // Once this tile's reading has ended: whether its progression names
    // packets again after the last one it read (overlapping progression
    // changes).
    bool NamesPacketsAgain() const;
    // Takes the packets' reading back to where it started, as the copy was
    // set up by RetargetFrom (and the iterator restarted at the reduction
    // where the kept resolutions' packets come first): the packet structure
    // built afresh, the planes cleared, the iterator bound afresh. What was
    // set on the copy since (its output, recording, planelessness) is kept.
    void RestartPackets();
    // A later tile-part changed the progression.
    bool HasTilePartProgressions() const { return !tilePartLists_.empty(); }
    // How the progression lists of the tile-part headers name the tile's
    // packets. As the standard reads them (`on` false, as a tile starts),
    // a later tile-part's list names the packets from that tile-part's
    // first on, a tile-part without one going on with the list before it,
    // and the first tile-part's list stands in place of the main header's.
    // OpenJPEG takes every list there is, the main header's, the first
    // tile-part's and each later one's, as one list that names the tile's
    // packets from its first, and no packet it leaves out: the first-packet
    // reading (ListsFromFirstPacket), which a decoding copy takes from its
    // tile (RetargetFrom).
    void SetFirstPacketReading(bool on);
    bool FirstPacketReading() const { return firstPacketReading_; }
    // Whether the tile's headers hold progression lists that the two
    // readings may name otherwise: a later tile-part header's, or the first
    // one's beside the main header's (TilePartListsReadTwoWays), or a list
    // that leaves packets out (ListLeavesPacketsOut), which the standard's
    // reading names after the list in the coding style's order and
    // OpenJPEG's not at all.
    bool ProgressionsReadTwoWays() const;
    bool TilePartListsReadTwoWays() const;
    // Whether the progression list in force (the first tile-part header's,
    // else the main header's) names fewer of the tile's packets than its
    // coding style declares.
    bool ListLeavesPacketsOut() const;
    // Packets the tile's reading named before each tile-part it entered
    // (index: the tile-part; entry 0 unused), and up to the last one that is
    // not empty (the packets after it add nothing to the tile).
    const std::vector<uint64_t>& PartStarts() const { return partStarts_; }
    uint64_t PacketsWithData() const { return packetsWithData_; }
    // Whether the first-packet reading names the same packets as the
    // standard's reading did over its first `named` packets, each tile-part
    // from the packet `starts` gives it on: the same packet at every turn
    // (where the tile's bytes end, both readings end).
    bool FirstPacketReadingNamesTheSame(const std::vector<uint64_t>& starts, uint64_t named) const;
    // Whether the decoding reads every packet of the tile, so that bytes
    // after the last one it reads follow the tile's last packet: a reduced
    // decoding that stops after the packets it keeps leaves the others
    // unread.
    bool WalksEveryPacket() const { return reduction_ == 0 || wholeSequence_; }

    // Reads a tile-part header up to and including SOD into this tile; the
    // SOT segment has been read (tile-part index and count given).
    template <class Input>
    void ReadTilePartHeader(Input& in, uint32_t tpsot, uint32_t tnsot);
    // Decodes the packet the iterator names and advances it; false when the
    // tile has no packet left.
    template <class Input>
    bool DecodeNextPacket(Input& in);
    // Whether the iterator still names a packet the code-stream holds (one
    // of a layer the coding style has), the packets read so far taken.
    bool NamesAPacketLeft();
    // Whether a recording reading met a code-block whose headers declare
    // more passes than its bit-planes hold, which its decoding tells as
    // damage (DJP2CodeBlock::DeclaresPassesPastItsPlanes).
    bool PassesPastPlanesRecorded() const { return passesPastPlanes_; }
    // Decodes every code-block's bytes still waiting for a layer that never
    // came (a code-stream cut after an earlier layer); WriteComponents does
    // this first.
    void FinishCodeBlocks();
    // Turns the decoded coefficients into samples: the tile-component of c
    // goes to outputs[c] (its first sample), then the components are finished
    // together (component transform, level shift, clamping). A tile that
    // received no packet is finished from all-zero coefficients.
    void WriteComponents(const PlaneRef* outputs, uint32_t reduction);
    // Coefficients of component c to samples at `out`: two's complement, and
    // for the irreversible path dequantisation to float, then the inverse
    // wavelet.
    void DecodeComponent(uint32_t c, const PlaneRef& out, uint32_t reduction);
    // Multiplies the float band planes of a component by their quantisation
    // steps; precisionMinusOne as coded in SIZ; levelsDropped: the finest
    // levels the planes leave out (a reduced decoding).
    static void Dequantize(SubbandPlanes& planes, const DJP2QuantParams& q, uint32_t precisionMinusOne,
                           uint32_t levelsDropped = 0);
    // The factor Dequantize multiplies band o (0 LL, 1 LH, 2 HL, 3 HH) of
    // level index i by, for planes of `levels` levels.
    static float BandScale(const DJP2QuantParams& q, uint32_t precisionMinusOne, uint32_t levels, uint32_t i,
                           uint32_t o, uint32_t levelsDropped = 0);
    // Gives every dequantised coefficient that the code-block decoder left
    // at the lower end of its interval its half step: the float samples of
    // a block of `size`, at `block` (its first sample, its row step), whose
    // passes reached `reach` (DJP2CodeBlock::LastPlaneReached).
    static void MidpointBlock(DJP2CodeBlock::LastPlane reach, const J2KRect& size, const PlaneRef& block);

    uint32_t tilePartsRead = 0, tilePartsExpected = 0;
    uint8_t transformAllowed = 0;
    std::vector<DJP2TilePartExtent> tilePartExtents;
    bool tilePartCut = false;  // a recorded tile-part ended before its Psot
    uint8_t tilePartOrderFault = 0;  // DJP2CSException number of the first order fault, 0 none
    uint64_t packedHeaderBytes = 0;  // PPT segments read past (sizes-only reading)
    bool regions = false;            // an RGN segment read past (sizes-only reading)
    // A tile-part header held a marker without a segment (0xFF30 to
    // 0xFF3F), which OpenJPEG cannot read past there.
    bool markersWithoutSegment = false;
    // Whether the decomposition level count of the tile's own COD was held
    // to its packets (DJP2Codestream::SettleLevels), and whether the main
    // header's count was taken instead, the tile's own not fitting them.
    bool levelsSettled = false;
    bool levelsFromMainHeader = false;
    // Whether the reading of the tile's progression lists was held to its
    // packets (DJP2Codestream::SettleProgression), and whether the
    // standard's reading was kept where OpenJPEG's, the first-packet
    // reading, names other packets.
    bool progressionSettled = false;
    bool firstPacketNamesOthers = false;
    // Whether the tile-parts' count was held to the tile's packets
    // (DJP2Codestream::SettleTilePartCount), and whether the TNsot its SOT
    // markers declare was found to count tile-parts an encoder never wrote,
    // for packets its overlapping progression changes name again: the
    // tile-parts there are hold every packet, and fewer of them are not a
    // cut.
    bool tilePartCountSettled = false;
    bool tilePartsOvercounted = false;

private:
    // The coding style and quantisation segments one tile-part header has
    // held so far, for the warnings of a repeated one.
    struct HeaderSegmentsSeen {
        explicit HeaderSegmentsSeen(uint32_t components) : coc(components), qcc(components) {}
        bool cod = false, qcd = false;
        std::vector<uint8_t> coc, qcc;
    };
    template <class Input> void ReadFirstTilePartHeader(Input& in);
    template <class Input> void ReadLaterTilePartHeader(Input& in);
    // COD, COC, QCD or QCC into the tile's coding records, as a tile-part
    // header holds it; false for any other marker (nothing read).
    template <class Input> bool ReadCodingSegment(Input& in, uint16_t marker, HeaderSegmentsSeen& seen);
    // Holds the coding records in force to the tile once a header changed
    // them: the quantisation covers every component's levels, the component
    // transform is checked, and the packets they declare are taken from the
    // code-stream's bytes (DJP2CSException 11 when there are too few).
    void SettleCoding();
    // PPM, RGN or PPT: refused, or read past when only sizes are read.
    template <class Input> void ReadForeignSegment(Input& in, uint16_t marker);
    void CheckComponentTransform();
    template <class Input> void DecodePacket(Input& in, uint32_t layer, uint32_t resolution, uint32_t component,
                                             uint32_t px, uint32_t py);

    // Drops precinct k of the band, leaving notes of its code-blocks with data.
    void RetirePrecinct(DJP2Band& band, uint32_t k);
    // Calls f on every band of the packet structure.
    template <class F>
    void ForEachBand(F f) {
        for (uint32_t c = 0; c < packets_.Count(); ++c) {
            f(packets_[c].ll);
            for (uint32_t i = 0; i < packets_[c].levels.Count(); ++i) {
                f(packets_[c].levels[i].hl);
                f(packets_[c].levels[i].lh);
                f(packets_[c].levels[i].hh);
            }
        }
    }
    void SetupBand(DJP2Band& band, const DJP2PlaneBuffer& plane, uint32_t orientation, const J2KRect& resolution,
                   IntPair precinctExp, IntPair blockExp, uint32_t mode, uint32_t layers, uint32_t guardBits,
                   uint32_t precisionMinusOne, uint32_t exponent);

    // The progression a later tile-part hands to the iterator: its own
    // list (`own`), else none, the tile going on with the list before.
    struct TilePartProgression {
        const DJP2PocEntry* list = nullptr;
        uint32_t count = 0;
        bool own = false;
    };
    // The one list the first-packet reading walks (see SetFirstPacketReading).
    std::vector<DJP2PocEntry> ListsFromFirstPacket() const;
    // Binds `it` to the tile's coding records as the standard's reading
    // walks them (`fromFirstPacket` null), or as the first-packet reading
    // walks that one list.
    void BindIterator(DJP2PacketIterator& it, const std::vector<DJP2PocEntry>* fromFirstPacket) const;

    DJP2ReadingWatch watch_;
    DiagnOutputRef diag_;
    DJP2LengthCoding lengthCoding_ = DJP2LengthCoding::unknown;
    J2KRect rect_;
    uint32_t index_ = 0;  // in the tile grid
    DJP2TilePartPlace readingPlace_;
    const DJP2MainHeader* header_ = nullptr;
    DJP2TileCoding coding_;
    DJP2PacketIterator iterator_;
    bool iteratorBound_ = false;
    uint32_t partsEntered_ = 0;
    std::vector<TilePartProgression> partProgressions_;  // per tile-part read, entry 0 unused
    bool firstPacketReading_ = false;
    std::vector<DJP2PocEntry> firstPacketList_;  // the list the first-packet reading walks
    std::vector<uint64_t> partStarts_;
    uint64_t packetsNamed_ = 0;
    bool passesPastPlanes_ = false;
    uint64_t packetsWithData_ = 0;
    uint64_t* packetBudget_ = nullptr;
    uint64_t packetsTaken_ = 0;  // from the budget, for the coding records in force
    CodecArray<DJP2TileComponentPackets> packets_;
    uint8_t packetsBuilt_ = 0;
    CodecArray<SubbandPlanes> planes_;
    uint8_t planesBuilt_ = 0;
    bool planeless_ = false;
    bool recording_ = false;
    uint32_t recordedComponents_ = UINT32_MAX;
    uint64_t packetHeadersRead_ = 0;
    PacketPlace lastPacket_;
    DJP2StructureCounts counts_;
    uint64_t precinctsHeld_ = 0;
    std::vector<DJP2RecordedSegment> segments_;  // of the notes
    uint32_t reduction_ = 0;
    bool wholeSequence_ = false;  // the packet structure has the dropped levels too
    std::vector<std::unique_ptr<CodecVector<DJP2PocEntry>>> tilePartLists_;  // POC lists of later tile-parts
    std::vector<uint8_t> scratch_;  // segment bytes on their way to the code-block decoder
};

// Band exponents of a quantisation record for a tile-component of `levels`
// levels: LL, and per level index i (0 finest) HL, LH and HH. Throws
// DJP2CSException 7 when the record has steps for fewer levels.
struct DJP2BandExponents {
    uint32_t ll = 0;
    std::vector<std::array<uint32_t, 3>> level;  // HL, LH, HH
};
DJP2BandExponents BandExponents(const DJP2QuantParams& q, uint32_t levels);
