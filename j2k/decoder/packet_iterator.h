// Names the packets of a tile in progression order: layer, resolution,
// component and precinct. It walks the progression records in force (a POC
// list, else the default record from COD), yields every packet at most once
// and, when the list leaves packets out, finishes with the default record.
// Every record is clamped to the resolutions and layers that exist.
//
// A record's precincts are listed once and sorted by the record's order
// (for the position-driven orders, by where each precinct starts on the
// reference grid), so the walk costs one step per packet of the record, not
// one per position of the tile. Every step counts against a limit set by the
// tile's packet count: progression lists that would make the walk take far
// more steps than the tile has packets are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/decoder/marker_records.h"

// Steps the walk may take per packet of its tile: each record costs one step
// per packet it names or passes over, and sound POC lists hold a handful of
// records.
constexpr uint64_t kIteratorStepsPerPacket = 16;
// Steps allowed besides: resolutions without precincts cost a step each in
// every record, a few thousand at most in sound streams.
constexpr uint64_t kIteratorStepAllowance = uint64_t(1) << 20;

class DJP2PacketIterator {
public:
    DJP2PacketIterator() = default;
    DJP2PacketIterator(const DJP2PacketIterator& other) { *this = other; }
    DJP2PacketIterator& operator=(const DJP2PacketIterator& other);

    // Binds the tile and searches its first packet. The sampling factors, the
    // style pointers and the list must outlive the iterator. Its memory grows
    // with the tile's precinct count, which the caller has checked.
    void Initialise(const J2KRect& tile, const IntPair* sampling, const DJP2CodParams& cod,
                    const DJP2CodingStyle* const* styles, uint32_t components, const DJP2PocEntry* list,
                    uint32_t count);
    // Searches the next packet.
    void Advance();
    // A later tile-part's progression list (empty: back to the main list or
    // the default record), which names the tile-part's packets from its
    // first: the packet found before it, not read yet, is given back and
    // the next packet is searched with the new list.
    void NewTilePart(const DJP2PocEntry* list, uint32_t count);
    // Whether the walk ends with the progression list it was given, naming
    // no packet the list leaves out (the default record does not follow
    // it). Set before Initialise.
    void SetListOnly(bool listOnly) { listOnly_ = listOnly; }
    // Starts the walk again over the resolutions left after dropping
    // `reduction` levels; every record loaded afterwards is limited the same way.
    void Restart(uint32_t reduction);
    // Once the walk has ended: walks again from just after the last packet
    // it named, through the rest of the progression list it was in, and
    // names only the packets that list names again, which the walk passed
    // over as named before (the default record that follows a list names
    // none). Some encoders write such packets a second time after the
    // tile's last packet, where progression changes overlap.
    void NameAgain();

    bool Valid() const { return valid_; }
    uint32_t Layer() const { return layer_; }
    uint32_t Resolution() const { return res_; }
    uint32_t Component() const { return comp_; }
    uint32_t PrecinctX() const { return px_; }
    uint32_t PrecinctY() const { return py_; }
    uint32_t Progression() const { return order_; }

    // Precinct grid of component c at resolution r (0 x 0 when r > NL_c).
    uint32_t PrecinctColumns(uint32_t c, uint32_t r) const;
    uint32_t PrecinctRows(uint32_t c, uint32_t r) const;
    uint32_t MaxResolutions() const { return maxRes_; }

    // Packets of a tile: its layers times the precincts of every resolution
    // of every component (each at least one byte in the code-stream).
    // Saturates at UINT64_MAX; needs nothing allocated.
    static uint64_t CountPackets(const J2KRect& tile, const IntPair* sampling, const DJP2CodingStyle* const* styles,
                                 uint32_t components, uint32_t layers);

private:
    struct Grid {
        uint32_t nx = 0, ny = 0;
        uint64_t counters = 0;          // first next-layer counter of this grid
        uint64_t x0 = 0, y0 = 0;        // first precinct column and row of the resolution's grid
        uint64_t xStep = 0, yStep = 0;  // a precinct's extent on the reference grid
    };
    // One precinct of the record being walked, with where it starts on the
    // reference grid (clipped to the tile; position-driven orders only).
    struct Entry {
        uint64_t y = 0, x = 0;
        uint32_t px = 0, py = 0;
        uint16_t c = 0;
        uint8_t r = 0;
    };
    // The precincts of one component at one resolution, row by row, listed
    // from `start` on (layer-major orders).
    struct Run {
        uint32_t r = 0, c = 0;
        uint64_t start = 0;
        uint32_t nx = 0, ny = 0;
    };
    void Load(const DJP2PocEntry& e);
    bool Search();
    void ListPrecincts();
    size_t RunOf(uint64_t p);
    Entry At(uint64_t p);
    uint64_t GroupEnd(uint64_t start);
    // Moves a precinct's next-layer counter on to `next` as its packet is
    // found, noting what it was.
    void Found(uint32_t& counter, uint32_t next);
    void Yield(const Entry& e, uint32_t layer);
    void Step();
    uint32_t CompResolutions(uint32_t c) const;  // resolutions of c left after the reduction
    const Grid& GridOf(uint32_t c, uint32_t r) const { return grids_[gridStart_[c] + r]; }

    const IntPair* sampling_ = nullptr;
    const DJP2CodingStyle* const* styles_ = nullptr;
    uint32_t components_ = 0;
    uint32_t layers_ = 0;
    uint32_t maxRes_ = 0;
    uint32_t reduction_ = 0;
    uint64_t tx0_ = 0, tx1_ = 0, ty0_ = 0, ty1_ = 0;

    uint32_t order_ = 0, rs_ = 0, re_ = 0, cs_ = 0, ce_ = 0, lye_ = 0;
    uint32_t layer_ = 0, res_ = 0, comp_ = 0, px_ = 0, py_ = 0;
    bool firstCall_ = true;
    bool valid_ = false;
    bool done_ = false;
    bool listOnly_ = false;
    // The next-layer counter the packet found last moved on, and its value
    // before, so that a packet found but not read can be given back.
    size_t foundCounter_ = 0;
    uint32_t foundFrom_ = 0;

    // The walk of the current record: its precincts in order (as runs for
    // the layer-major orders), the position in them, the layer of the loop
    // and the group of precincts that the layer loop encloses (layer-major
    // orders).
    std::vector<Entry> entries_;
    std::vector<Run> runs_;
    size_t runAt_ = 0;  // the run of the position last worked out
    uint64_t listed_ = 0;
    uint64_t position_ = 0, groupStart_ = 0, groupEnd_ = 0;
    uint32_t walkLayer_ = 0;
    uint64_t steps_ = 0, stepLimit_ = 0;

    std::vector<Grid> grids_;            // per component, one per resolution
    std::vector<uint32_t> gridStart_;    // per component, its first grid
    std::vector<uint32_t> nextLayer_;    // per precinct, row-major within each grid
    DJP2PocEntry default_;
    const DJP2PocEntry* mainList_ = nullptr;
    uint32_t mainCount_ = 0;
    int64_t savedIndex_ = -1;
    const DJP2PocEntry* list_ = nullptr;
    uint32_t count_ = 0;
    uint32_t index_ = 0;

    // Where the last search began (just after the packet named before it),
    // for NameAgain; and whether the walk names packets again.
    struct SearchStart {
        const DJP2PocEntry* list = nullptr;
        uint32_t count = 0, index = 0;
        bool firstCall = true;
        uint64_t position = 0, groupStart = 0, groupEnd = 0;
        uint32_t walkLayer = 0;
    };
    SearchStart searchStart_;
    bool again_ = false;
};
