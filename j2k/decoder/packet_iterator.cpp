/*
 * Names the packets of one tile, one per call, as a layer, resolution, component and precinct.
 * Initialise sizes the precinct grids and one next-layer counter per precinct, loads the first
 * progression record and searches the first packet. Advance then drives Search through the record,
 * the rest of its list and lastly the default record, until nothing is left. The counters in
 * nextLayer_ outlive each record, and they alone keep overlapping records from naming a packet
 * twice. Initialise must come before the other walking calls, because Load and ListPrecincts rely
 * on the grids, styles and list it binds.
 */
#include "j2k/decoder/packet_iterator.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "j2k/diagnostics.h"

namespace {

// The test by division is true exactly when a * b would not fit in 64 bits; a zero `a` is tested
// first, as it cannot be a divisor. Clamping keeps a huge product from wrapping to a small count
// or limit.
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The precinct grid of resolution r of a component over the tile (x0, x1) x
// (y0, y1) of the reference grid.
struct PrecinctGrid {
    uint32_t nx = 0, ny = 0;
    uint64_t x0 = 0, y0 = 0;        // first precinct column and row of the resolution's grid
    uint64_t xStep = 0, yStep = 0;  // a precinct's extent on the reference grid

    // Needs r <= s.levels, since n would wrap otherwise. Example for one axis: a tile from 40 to
    // 100, sampling 1, 2 levels, r = 0 and ppx = 3 give dx = 4, rx0 = 10 and rx1 = 25. Then x0 =
    // 10 >> 3 = 1, nx = 4 - 1 = 3 and xStep = 4 << 3 = 32.
    PrecinctGrid(uint64_t tx0, uint64_t tx1, uint64_t ty0, uint64_t ty1, IntPair sampling,
                 const DJP2CodingStyle& s, uint32_t r) {
        const uint32_t n = s.levels - r;
        const uint64_t dx = uint64_t(sampling.first) << n, dy = uint64_t(sampling.second) << n;
        const uint64_t rx0 = CeilDivU64(tx0, dx), rx1 = CeilDivU64(tx1, dx);
        const uint64_t ry0 = CeilDivU64(ty0, dy), ry1 = CeilDivU64(ty1, dy);
        const uint32_t ppx = uint32_t(s.PrecinctExp(r).first), ppy = uint32_t(s.PrecinctExp(r).second);
        x0 = rx0 >> ppx;
        y0 = ry0 >> ppy;
        // An empty resolution needs its own case: with rx0 = rx1 = 10 and ppx = 3 the formula
        // would give 2 - 1 = 1 precinct where there is none.
        nx = rx1 == rx0 ? 0 : uint32_t(CeilDivU64(rx1, uint64_t(1) << ppx) - x0);
        ny = ry1 == ry0 ? 0 : uint32_t(CeilDivU64(ry1, uint64_t(1) << ppy) - y0);
        xStep = dx << ppx;
        yStep = dy << ppy;
    }
};

} // namespace

uint64_t DJP2PacketIterator::CountPackets(const J2KRect& tile, const IntPair* sampling,
                                          const DJP2CodingStyle* const* styles, uint32_t components,
                                          uint32_t layers) {
    // The far edges are summed in 64 bits, so an origin plus an extent cannot wrap at 32 bits.
    const uint64_t tx0 = tile.x0, tx1 = uint64_t(tile.x0) + tile.width;
    const uint64_t ty0 = tile.y0, ty1 = uint64_t(tile.y0) + tile.height;
    uint64_t precincts = 0;
    for (uint32_t c = 0; c < components; ++c)
        for (uint32_t r = 0; r <= styles[c]->levels; ++r) {
            const PrecinctGrid g(tx0, tx1, ty0, ty1, sampling[c], *styles[c], r);
            precincts = SaturatingAdd(precincts, uint64_t(g.nx) * g.ny);
        }
    return SaturatingMul(precincts, layers);
}

// The copy constructor also comes through here, so a member added to the class must be added to
// this list or copies will lack it. The sampling factors, styles and progression lists are shared
// by pointer with the source, not duplicated.
DJP2PacketIterator& DJP2PacketIterator::operator=(const DJP2PacketIterator& o) {
    if (this == &o)
        return *this;
    sampling_ = o.sampling_;
    styles_ = o.styles_;
    components_ = o.components_;
    layers_ = o.layers_;
    maxRes_ = o.maxRes_;
    reduction_ = o.reduction_;
    tx0_ = o.tx0_, tx1_ = o.tx1_, ty0_ = o.ty0_, ty1_ = o.ty1_;
    order_ = o.order_, rs_ = o.rs_, re_ = o.re_, cs_ = o.cs_, ce_ = o.ce_, lye_ = o.lye_;
    layer_ = o.layer_, res_ = o.res_, comp_ = o.comp_, px_ = o.px_, py_ = o.py_;
    firstCall_ = o.firstCall_;
    valid_ = o.valid_;
    done_ = o.done_;
    listOnly_ = o.listOnly_;
    foundCounter_ = o.foundCounter_;
    foundFrom_ = o.foundFrom_;
    entries_ = o.entries_;
    runs_ = o.runs_;
    runAt_ = o.runAt_;
    listed_ = o.listed_;
    position_ = o.position_, groupStart_ = o.groupStart_, groupEnd_ = o.groupEnd_;
    walkLayer_ = o.walkLayer_;
    steps_ = o.steps_, stepLimit_ = o.stepLimit_;
    grids_ = o.grids_;
    gridStart_ = o.gridStart_;
    nextLayer_ = o.nextLayer_;
    default_ = o.default_;
    mainList_ = o.mainList_;
    mainCount_ = o.mainCount_;
    savedIndex_ = o.savedIndex_;
    // A walk of the source's own default record walks this copy's.
    list_ = o.list_ == &o.default_ ? &default_ : o.list_;
    count_ = o.count_;
    index_ = o.index_;
    searchStart_ = o.searchStart_;
    // NameAgain compares this pointer with its own &default_, so one left on the source's record
    // would not be recognised as the default.
    if (searchStart_.list == &o.default_)
        searchStart_.list = &default_;
    again_ = o.again_;
    return *this;
}

// Rebuilds all the state of the walk except listOnly_, which keeps what SetListOnly gave it. On
// return Valid() tells whether the tile has a first packet.
void DJP2PacketIterator::Initialise(const J2KRect& tile, const IntPair* sampling, const DJP2CodParams& cod,
                                    const DJP2CodingStyle* const* styles, uint32_t components,
                                    const DJP2PocEntry* list, uint32_t count) {
    sampling_ = sampling;
    styles_ = styles;
    components_ = components;
    layers_ = cod.layers;
    reduction_ = 0;
    tx0_ = tile.x0;
    tx1_ = uint64_t(tile.x0) + tile.width;
    ty0_ = tile.y0;
    ty1_ = uint64_t(tile.y0) + tile.height;
    maxRes_ = 0;
    for (uint32_t c = 0; c < components; ++c)
        if (styles[c]->levels + 1 > maxRes_)
            maxRes_ = styles[c]->levels + 1;

    gridStart_.assign(components, 0);
    grids_.clear();
    uint64_t total = 0;
    for (uint32_t c = 0; c < components; ++c) {
        // GridOf adds r to this index, so the grids of a component must be pushed together and in
        // rising resolution.
        gridStart_[c] = uint32_t(grids_.size());
        for (uint32_t r = 0; r <= styles[c]->levels; ++r) {
            const PrecinctGrid p(tx0_, tx1_, ty0_, ty1_, sampling[c], *styles[c], r);
            Grid g;
            g.nx = p.nx;
            g.ny = p.ny;
            g.x0 = p.x0;
            g.y0 = p.y0;
            g.xStep = p.xStep;
            g.yStep = p.yStep;
            // Grids share one counter array, end to end: a 3 x 2 grid followed by a 4 x 1 grid get
            // counters 0 and 6, and the total is 10.
            g.counters = total;
            total += uint64_t(g.nx) * g.ny;
            grids_.push_back(g);
        }
    }
    // A counter holds the first layer of its precinct not yet named, so 0 means that none was.
    nextLayer_.assign(size_t(total), 0);
    steps_ = 0;
    // For 10 precincts and 5 layers the limit is 10 * 5 * 16 + 1048576 = 1049376 steps. Restart,
    // NewTilePart and NameAgain do not set steps_ back, so their walks draw on the same limit.
    stepLimit_ = SaturatingAdd(SaturatingMul(SaturatingMul(total, layers_), kIteratorStepsPerPacket),
                               kIteratorStepAllowance);
    entries_.clear();
    runs_.clear();
    listed_ = 0;

    // This record spans every resolution, component and layer, so walking it after a list reaches
    // whatever the list left out.
    default_.progression = cod.progression;
    default_.resolutions = J2KRange(0, maxRes_);
    default_.components = J2KRange(0, components);
    default_.layerEnd = cod.layers;
    mainList_ = list;
    mainCount_ = count;
    // -1 means that no tile-part list has displaced the main list or default record yet.
    savedIndex_ = -1;
    if (count) {
        list_ = list;
        count_ = count;
    } else {
        list_ = &default_;
        count_ = 1;
    }
    index_ = 0;
    done_ = false;
    again_ = false;
    Load(list_[0]);
    Advance();
}

// With 5 levels and a reduction of 2, 6 - 2 = 4 resolutions are left; a reduction of 6 or more
// leaves 0, and the component then lists no precincts.
uint32_t DJP2PacketIterator::CompResolutions(uint32_t c) const {
    const uint32_t n = styles_[c]->levels + 1;
    return n > reduction_ ? n - reduction_ : 0;
}

// The bounds are tested first because GridOf checks nothing: an r past the component's levels
// would land in the next component's grids.
uint32_t DJP2PacketIterator::PrecinctColumns(uint32_t c, uint32_t r) const {
    return c < components_ && r <= styles_[c]->levels ? GridOf(c, r).nx : 0;
}
uint32_t DJP2PacketIterator::PrecinctRows(uint32_t c, uint32_t r) const {
    return c < components_ && r <= styles_[c]->levels ? GridOf(c, r).ny : 0;
}

// Only the ends are clamped; a start at or past its end just makes the loops of ListPrecincts
// empty. The next-layer counters are left alone, so packets named by earlier records stay named.
void DJP2PacketIterator::Load(const DJP2PocEntry& e) {
    order_ = e.progression;
    rs_ = e.resolutions.first;
    const uint32_t resolutions = maxRes_ > reduction_ ? maxRes_ - reduction_ : 0;
    re_ = e.resolutions.end < resolutions ? e.resolutions.end : resolutions;
    cs_ = e.components.first;
    ce_ = e.components.end < components_ ? e.components.end : components_;
    // Packets of layers the code-blocks do not have must never be named.
    lye_ = e.layerEnd < layers_ ? e.layerEnd : layers_;
    firstCall_ = true;
}

void DJP2PacketIterator::Advance() {
    if (done_)
        return;
    // Noted before Search moves anything. When the walk ends, this is the state just after the
    // last packet named, which is where NameAgain resumes.
    searchStart_ = SearchStart{list_, count_, index_, firstCall_, position_, groupStart_, groupEnd_, walkLayer_};
    for (;;) {
        if (Search()) {
            valid_ = true;
            return;
        }
        if (index_ + 1 < count_) {
            Load(list_[++index_]);
            continue;
        }
        // The first test keeps the default record from following itself without end.
        if (list_ != &default_ && !again_ && !listOnly_) {
            list_ = &default_;
            count_ = 1;
            index_ = 0;
            Load(default_);
            continue;
        }
        valid_ = false;
        done_ = true;
        // Assigning new vectors gives the memory back, which clear() would not do. NameAgain
        // therefore has to list the precincts anew.
        entries_ = std::vector<Entry>();
        runs_ = std::vector<Run>();
        listed_ = 0;
        return;
    }
}

// Call this while the current packet is still unread, as it becomes nameable again. Its counter
// must be put back before Advance, or the search would pass the packet over.
void DJP2PacketIterator::NewTilePart(const DJP2PocEntry* list, uint32_t count) {
    // The tile has no packet left, or none was found yet.
    if (!valid_)
        return;
    // The packet found with the progression before is read in its turn.
    nextLayer_[foundCounter_] = foundFrom_;
    if (count == 0) {
        if (savedIndex_ < 0 || mainCount_ == 0) {
            list_ = &default_;
            count_ = 1;
            index_ = 0;
        } else {
            list_ = mainList_;
            count_ = mainCount_;
            // Only the record's index is kept, not the place within it. Load starts that record
            // from its beginning, and the counters skip what was named already.
            index_ = static_cast<uint32_t>(savedIndex_);
        }
    } else {
        // Saved only for the first tile-part list: after that, index_ may count records of another
        // tile-part's list and would mean nothing in the main one.
        if (savedIndex_ < 0)
            savedIndex_ = index_;
        list_ = list;
        count_ = count;
        index_ = 0;
    }
    Load(list_[index_]);
    Advance();
}

// The reduction has to be set before Load, which clamps the record's resolutions by it. Grids and
// counters keep their full layout; zeroing the counters is what lets packets be named anew.
void DJP2PacketIterator::Restart(uint32_t reduction) {
    reduction_ = reduction;
    index_ = 0;
    Load(list_[0]);
    layer_ = 0;
    res_ = rs_;
    comp_ = cs_;
    px_ = py_ = 0;
    std::fill(nextLayer_.begin(), nextLayer_.end(), 0u);
    done_ = false;
    valid_ = false;
    again_ = false;
    Advance();
}

// The start is copied first because the Advance at the end overwrites searchStart_. Counters are
// only read while again_ is set, so they still tell which layers the first walk named.
void DJP2PacketIterator::NameAgain() {
    const SearchStart start = searchStart_;
    again_ = true;
    valid_ = false;
    done_ = false;
    if (!start.list || start.list == &default_) {
        done_ = true;
        return;
    }
    list_ = start.list;
    count_ = start.count;
    index_ = start.index;
    Load(list_[index_]);
    // The search began inside a record, so its precincts are listed again and the saved place put
    // back. Clearing firstCall_ keeps Search from resetting that place to the start.
    if (!start.firstCall) {
        firstCall_ = false;
        ListPrecincts();
        position_ = start.position;
        groupStart_ = start.groupStart;
        groupEnd_ = start.groupEnd;
        walkLayer_ = start.walkLayer;
    }
    Advance();
}

void DJP2PacketIterator::Step() {
    if (++steps_ > stepLimit_)
        ThrowDiagn<DJP2CSException, 12>();
}

// `counter` must refer to an element of nextLayer_, as its index is taken by pointer difference;
// an index also stays right in a copied iterator. Naming layer 2 moves a counter from 2 to 3 and
// notes 2 for NewTilePart.
void DJP2PacketIterator::Found(uint32_t& counter, uint32_t next) {
    foundCounter_ = size_t(&counter - nextLayer_.data());
    foundFrom_ = counter;
    counter = next;
}

void DJP2PacketIterator::Yield(const Entry& e, uint32_t layer) {
    layer_ = layer;
    res_ = e.r;
    comp_ = e.c;
    px_ = e.px;
    py_ = e.py;
}

// Lists the precincts of the record's resolutions and components. The
// layer-major orders walk resolutions, components, rows and columns: the
// precincts of one component at one resolution come in that order, so only
// those runs are listed, in order, and a precinct is worked out from its
// place in them. The position-driven orders list every precinct with where
// it starts on the reference grid: the tile's first column and row for a
// precinct cut by the tile's left or top edge, else its own origin. Those
// are the positions at which the standard's loops over the reference grid
// reach it, so sorting by them gives the standard's order.
void DJP2PacketIterator::ListPrecincts() {
    entries_.clear();
    runs_.clear();
    runAt_ = 0;
    listed_ = 0;
    const bool layerMajor = order_ == kProgLRCP || order_ == kProgRLCP;
    for (uint32_t c = cs_; c < ce_; ++c) {
        // re_ follows the component with the most levels, so components with fewer need their own
        // bound.
        const uint32_t end = std::min(re_, CompResolutions(c));
        for (uint32_t r = rs_; r < end; ++r) {
            Step();
            const Grid& g = GridOf(c, r);
            if (layerMajor) {
                // Empty grids are left out, so each run has an nx of at least 1, which At divides
                // by.
                if (g.nx != 0 && g.ny != 0)
                    runs_.push_back(Run{r, c, 0, g.nx, g.ny});
                continue;
            }
            for (uint32_t py = 0; py < g.ny; ++py)
                for (uint32_t px = 0; px < g.nx; ++px) {
                    Step();
                    Entry e;
                    e.y = std::max(ty0_, (g.y0 + py) * g.yStep);
                    // With tx0_ = 40, g.x0 = 1 and xStep = 32, the first column starts at max(40,
                    // 32) = 40 and the second at 64.
                    e.x = std::max(tx0_, (g.x0 + px) * g.xStep);
                    e.px = px;
                    e.py = py;
                    e.c = uint16_t(c);
                    e.r = uint8_t(r);
                    entries_.push_back(e);
                }
        }
    }
    if (layerMajor) {
        // Runs were gathered component by component, but both layer-major orders need resolution
        // first within a layer. The starts can only be summed after sorting: runs of 6 and 4
        // precincts start at 0 and 6, and listed_ becomes 10.
        std::sort(runs_.begin(), runs_.end(),
                  [](const Run& a, const Run& b) { return a.r != b.r ? a.r < b.r : a.c < b.c; });
        for (Run& run : runs_) {
            run.start = listed_;
            listed_ += uint64_t(run.nx) * run.ny;
        }
        return;
    }
    listed_ = entries_.size();
    // Each key holds y, x, c and r in some order, and two precincts of one grid never start at the
    // same point. No keys tie, so it does not matter that std::sort is unstable.
    auto by = [&](auto key) {
        std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    };
    switch (order_) {
    case kProgRPCL: by([](const Entry& e) { return std::make_tuple(e.r, e.y, e.x, e.c); }); break;
    case kProgPCRL: by([](const Entry& e) { return std::make_tuple(e.y, e.x, e.c, e.r); }); break;
    default: by([](const Entry& e) { return std::make_tuple(e.c, e.y, e.x, e.r); }); break;
    }
}

// The run that holds listed precinct p (layer-major orders).
size_t DJP2PacketIterator::RunOf(uint64_t p) {
    // Needs p < listed_. The walk mostly stays within one run, so the last one is tried before
    // searching. With starts 0, 6 and 10, p = 7 finds the run starting at 10 as the first beyond
    // it and steps back to the one at 6.
    const Run* run = &runs_[runAt_];
    if (p < run->start || p >= run->start + uint64_t(run->nx) * run->ny) {
        const auto next = std::upper_bound(runs_.begin(), runs_.end(), p,
                                           [](uint64_t v, const Run& r) { return v < r.start; });
        runAt_ = size_t(next - runs_.begin()) - 1;
    }
    return runAt_;
}

DJP2PacketIterator::Entry DJP2PacketIterator::At(uint64_t p) {
    // No runs means a position-driven listing, or nothing listed at all. In a run with start 6 and
    // nx = 4, p = 11 gives i = 5, hence column 1 of row 1.
    if (runs_.empty())
        return entries_[size_t(p)];
    const Run& run = runs_[RunOf(p)];
    const uint64_t i = p - run.start;
    Entry e;
    e.px = uint32_t(i % run.nx);
    e.py = uint32_t(i / run.nx);
    e.c = uint16_t(run.c);
    e.r = uint8_t(run.r);
    return e;
}

// The precincts that one pass of the layer loop walks, from `start`: all of
// them for LRCP, those of one resolution for RLCP.
uint64_t DJP2PacketIterator::GroupEnd(uint64_t start) {
    // The test against listed_ matters when Search steps past the last group, where RunOf has no
    // run to find.
    if (order_ != kProgRLCP || start >= listed_)
        return listed_;
    size_t k = RunOf(start);
    const uint32_t r = runs_[k].r;
    while (k + 1 < runs_.size() && runs_[k + 1].r == r)
        ++k;
    return runs_[k].start + uint64_t(runs_[k].nx) * runs_[k].ny;
}

// Resumes just after the packet it yielded last; on the first call of a
// record the walk starts afresh.
bool DJP2PacketIterator::Search() {
    if (firstCall_) {
        firstCall_ = false;
        ListPrecincts();
        position_ = groupStart_ = 0;
        groupEnd_ = GroupEnd(0);
        walkLayer_ = 0;
    }
    auto counter = [&](const Entry& e) -> uint32_t& {
        const Grid& g = GridOf(e.c, e.r);
        return nextLayer_[size_t(g.counters + uint64_t(e.py) * g.nx + e.px)];
    };
    if (order_ == kProgLRCP || order_ == kProgRLCP) {
        // The layer loop encloses the precincts of a group.
        while (groupStart_ < listed_) {
            while (walkLayer_ < lye_) {
                while (position_ < groupEnd_) {
                    // The position moves on before the packet is yielded, so the next call resumes
                    // with the following precinct.
                    const Entry e = At(position_++);
                    Step();
                    uint32_t& next = counter(e);
                    // With a counter of 2, layers 0 and 1 are passed over and layer 2 is named.
                    // When naming again the test is reversed: layers 0 and 1 are named and layer 2
                    // is not.
                    if (again_ ? walkLayer_ < next : walkLayer_ >= next) {
                        if (!again_)
                            Found(next, walkLayer_ + 1);
                        Yield(e, walkLayer_);
                        return true;
                    }
                }
                ++walkLayer_;
                position_ = groupStart_;
            }
            // The next group starts over at layer 0. For LRCP the first group already ends at
            // listed_, so this ends the loop.
            groupStart_ = groupEnd_;
            groupEnd_ = GroupEnd(groupStart_);
            position_ = groupStart_;
            walkLayer_ = 0;
        }
        return false;
    }
    // Position-driven orders: each precinct's layers in turn, from the first
    // one not yet named.
    while (position_ < listed_) {
        const Entry& e = entries_[size_t(position_)];
        Step();
        uint32_t& next = counter(e);
        if (again_) {
            // The layers named before, from the walk's layer on.
            if (walkLayer_ < next && walkLayer_ < lye_) {
                Yield(e, walkLayer_);
                ++walkLayer_;
                return true;
            }
        } else {
            // Jumps over named layers without spending steps on them. With a counter of 1 and lye_
            // = 3, successive calls yield layers 1 and 2 while position_ stays, and the third
            // moves on to the next precinct.
            if (walkLayer_ < next)
                walkLayer_ = next;
            if (walkLayer_ < lye_) {
                Found(next, walkLayer_ + 1);
                Yield(e, walkLayer_);
                ++walkLayer_;
                return true;
            }
        }
        ++position_;
        walkLayer_ = 0;
    }
    return false;
}
