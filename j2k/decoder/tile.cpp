// Tile geometry, the sub-band planes and the packet structure.
#include "j2k/decoder/tile.h"

#include <algorithm>

#include "j2k/decoder/geometry.h"
#include "primitives/core/set.h"

// Carries a tile from the main header's defaults to a packet structure that fills as packets are
// read. Init takes the rectangle and coding records; BuildPlanes then lays out the coefficient
// planes, and BuildPacketStructure the bands that point into them. ReachPrecinct and IncludeBlock
// add precincts and code-blocks on demand, and RetirePrecinct turns finished ones into notes.
// Iterator binds the packet walk on first use, and clearing iteratorBound_ starts it over. The
// coding records are held as pointers into the main header, or into the tile whose headers were
// read, so both must outlive a tile or copy that uses them.
void DJP2TileCoding::InitFromMainHeader(const DJP2MainHeader& h) {
    ownStyle.reset();
    ownQuant.reset();
    ownProgression.reset();
    ownComponentStyle.clear();
    ownComponentStyle.resize(h.componentCount);
    ownComponentQuant.clear();
    ownComponentQuant.resize(h.componentCount);
    ownCod = false;
    progression = h.poc.Size() ? h.poc.Data() : nullptr;
    progressionCount = h.poc.Size();
    cod = h.cod;
    quant.Resize(h.componentCount);
    style.Resize(h.componentCount);
    for (uint32_t c = 0; c < h.componentCount; ++c) {
        quant[c] = &h.Quant(c);
        style[c] = &h.Style(c);
    }
}

namespace {

// Allocates a band plane cleared to zero: the code-block decoder writes only
// the coefficients its passes make significant, and code-blocks no packet
// includes are never set up.
void AllocateCleared(DJP2PlaneBuffer& plane, const J2KRect& r) {
    // The clearing works on bytes, so a row is four times the band's width: a band 100
    // coefficients wide clears 400 bytes per row, and whatever lies between that and the row step
    // is left alone. A plane without data is skipped.
    plane.Allocate(r.width, r.height);
    const PlaneRef& p = plane.Ref();
    if (p.data)
        setRoi8uC1(0, p.data, p.step, PrimSize{int32_t(4 * r.width), int32_t(r.height)});
}

} // namespace

// With allocate false the rectangle and level count are still set, which is all BandRectOf and
// LLRect need: they compute from those and never look at a plane.
void SubbandPlanes::Build(const J2KRect& tc, uint32_t nl, bool allocate) {
    rect = tc;
    levels = nl;
    level.Resize(nl);
    if (!allocate) {
        ll.Release();
        return;
    }
    for (uint32_t i = 0; i < nl; ++i) {
        AllocateCleared(level[i].hl, BandRectOf(i, 2));
        AllocateCleared(level[i].lh, BandRectOf(i, 1));
        AllocateCleared(level[i].hh, BandRectOf(i, 3));
    }
    AllocateCleared(ll, LLRect());
}

// The bands of index i are cut from the resolution scaled by i, not i + 1, because BandRect itself
// makes the last halving. The LL band is a resolution in its own right, so LLRect scales by the
// full level count and needs no BandRect.
J2KRect SubbandPlanes::BandRectOf(uint32_t i, uint32_t o) const { return BandRect(ScaleRectUp(rect, i), o); }

J2KRect SubbandPlanes::LLRect() const { return ScaleRectUp(rect, levels); }

namespace {

// Levels of a tag tree over c x r leaves, and its nodes.
uint32_t TagTreeLevels(uint32_t c, uint32_t r, uint64_t* nodes) {
    // Each level halves the one below, rounding up, until a single root is left. A grid of 5 x 3
    // leaves gives 15 + 6 + 2 + 1 = 24 nodes in 4 levels; a 1 x 1 grid gives one node that is leaf
    // and root at once. A grid with no columns or no rows has 0 levels and 0 nodes.
    uint32_t levels = 0;
    uint64_t total = 0;
    if (c && r) {
        uint32_t w = c, h = r;
        for (;;) {
            total += uint64_t(w) * h;
            ++levels;
            if (w == 1 && h == 1)
                break;
            // Rounding up keeps a parent for the last column or row when their number is odd.
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    if (nodes)
        *nodes = total;
    return levels;
}

} // namespace

// Allocates the nodes of all levels at once. A node's default value is 0, so each is given
// 0x7FFFFFFF here, the value the sparse tree's nodes have from the start.
void DJP2TagTree::Resize(uint32_t c, uint32_t r) {
    columns = c;
    rows = r;
    uint64_t total = 0;
    levelCount = TagTreeLevels(c, r, &total);
    nodes.Resize(static_cast<uint32_t>(total));
    for (uint32_t i = 0; i < nodes.Count(); ++i)
        nodes[i].value = 0x7FFFFFFFu;
}

// Drops all held nodes and allocates nothing: the node count is not even asked for, and the first
// Hold makes the table.
void DJP2SparseTagTree::Resize(uint32_t c, uint32_t r) {
    columns = c;
    rows = r;
    levelCount = TagTreeLevels(c, r, nullptr);
    slots_.reset();
    capacity_ = held_ = 0;
}

// Looks a node up by open addressing with linear probing. The result is either the slot that holds
// the node or the free slot where it would go, and the caller tells them apart by the key. Needs a
// table that exists and has a free slot, or the probing would not end; Hold keeps at least half of
// them free.
uint32_t DJP2SparseTagTree::SlotOf(uint32_t index) const {
    uint32_t h = index * 0x9E3779B1u;
    // The mask keeps just the low bits, so the high bits of the product are folded down into them
    // first.
    h ^= h >> 15;
    const uint32_t mask = capacity_ - 1;
    for (uint32_t i = h & mask;; i = (i + 1) & mask)
        if (slots_[i].key == 0 || slots_[i].key == index + 1)
            return i;
}

const DJP2SparseTagTree::Node* DJP2SparseTagTree::Find(uint32_t index) const {
    // Before the first Hold there is no table and capacity_ is 0, so SlotOf must not be called.
    if (held_ == 0)
        return nullptr;
    const Slot& s = slots_[SlotOf(index)];
    return s.key != 0 ? &s.node : nullptr;
}

// The reference returned holds until the next Hold or Resize: adding a node may move all of them
// to a larger table.
DJP2SparseTagTree::Node& DJP2SparseTagTree::Hold(uint32_t index) {
    if (held_ != 0) {
        Slot& s = slots_[SlotOf(index)];
        if (s.key != 0)
            return s.node;
    }
    // At most half the slots in use keeps the probes short.
    if (2 * (uint64_t(held_) + 1) > capacity_) {
        // The table grows from nothing to 4 slots, to 8 at the third node and to 16 at the fifth.
        // Every node is placed anew because its slot depends on the mask, which changes with the
        // capacity.
        std::unique_ptr<Slot[]> old = std::move(slots_);
        const uint32_t oldCapacity = capacity_;
        capacity_ = capacity_ ? 2 * capacity_ : 4;
        slots_.reset(new Slot[capacity_]);
        for (uint32_t i = 0; i < oldCapacity; ++i)
            if (old[i].key != 0)
                slots_[SlotOf(old[i].key - 1)] = old[i];
    }
    // Looked up again after a possible growth, since the free slot found before it belonged to the
    // old table. Storing index + 1 keeps node 0 distinct from a free slot.
    Slot& s = slots_[SlotOf(index)];
    s.key = index + 1;
    s.node = Node();
    ++held_;
    return s.node;
}

DJP2BandExponents BandExponents(const DJP2QuantParams& q, uint32_t levels) {
    DJP2BandExponents e;
    e.level.resize(levels);
    if (q.style == 1) {
        // Derived steps: the base exponent, lowered by the levels above the band.
        const int32_t e0 = q.derivedStep.second;
        e.ll = uint32_t(e0);
        for (uint32_t i = 0; i < levels; ++i) {
            // With a base exponent of 10 and 5 levels, index 4 gets 10, the same as LL, and index
            // 0 gets 6. A base below the level count can give a negative result; it passes through
            // uint32_t and SetupBand's cast to int32_t brings it back.
            const uint32_t v = uint32_t(e0 - int32_t(levels) + int32_t(i + 1));
            e.level[i] = {v, v, v};
        }
        return e;
    }
    // Checked after the derived style has returned, as that style computes its exponents and needs
    // no steps per level.
    if (q.levelCount < levels)
        ThrowDiagn<DJP2CSException, 7>();
    e.ll = uint32_t(q.llStep.second);
    // When fewer levels are asked for than the record covers, the finest are left out. With 5
    // recorded and 3 asked for, skip is 2 and index 0 takes the recorded step of index 2, so a
    // reduced structure still gets the exponents of the bands it keeps.
    const uint32_t skip = q.levelCount - levels;
    for (uint32_t i = 0; i < levels; ++i) {
        const DJP2QuantTriple& t = q.levelSteps[i + skip];
        e.level[i] = {uint32_t(t.hl.second), uint32_t(t.lh.second), uint32_t(t.hh.second)};
    }
    return e;
}

// Changes only where the watch passes warnings on. The tile's diagnostics keep going to the watch,
// so an armed reading can still be ended by one.
void DJP2Tile::SetOutput(BDiagnOutput* output) { watch_.output = output; }

void DJP2ReadingWatch::Warning(const BDiagnDescr& descr) {
    // Throws before the output is told, so the warning that ends a watched reading is not
    // reported. Other warnings pass through even while armed.
    if (armed && MisreadPacketsTold(descr, regions))
        throw DJP2MisreadPackets();
    if (output)
        output->Warning(descr);
}

J2KRect TileRectOf(const DJP2MainHeader& h, uint32_t index) {
    const IntPair grid = h.TileGrid();
    const uint32_t across = grid.first > 0 ? uint32_t(grid.first) : 1;
    // Tiles are numbered row by row: in a grid 3 across, index 4 is column 1, row 1. The
    // arithmetic is in 64 bits because the nominal edges can lie below 0 or past the 32-bit range
    // before they are clipped.
    const int64_t p = index % across, q = index / across;
    // The nominal tile may start left of 0 when the grid origin was moved back.
    const int64_t nx0 = int64_t(h.tileOrigin.first) + p * h.tileSize.first;
    const int64_t ny0 = int64_t(h.tileOrigin.second) + q * h.tileSize.second;
    // The nominal tile is clipped to the image. With tiles 256 wide from 0 and an image ending at
    // 600, column 2 runs from 512 to 768 and is cut to a width of 88.
    const int64_t x0 = nx0 > h.imageRect.x0 ? nx0 : h.imageRect.x0;
    const int64_t y0 = ny0 > h.imageRect.y0 ? ny0 : h.imageRect.y0;
    const int64_t x1e = nx0 + h.tileSize.first, y1e = ny0 + h.tileSize.second;
    const int64_t x1 = x1e < int64_t(h.imageRect.x1()) ? x1e : int64_t(h.imageRect.x1());
    const int64_t y1 = y1e < int64_t(h.imageRect.y1()) ? y1e : int64_t(h.imageRect.y1());
    // A tile that misses the image gets size 0 instead of a negative difference wrapped into a
    // huge unsigned one.
    return J2KRect(uint32_t(x0), uint32_t(y0), uint32_t(x1 > x0 ? x1 - x0 : 0), uint32_t(y1 > y0 ? y1 - y0 : 0));
}

// Keeps a pointer to the header. The output, the packet budget and the planeless and recording
// settings are left as the caller set them.
void DJP2Tile::Init(const DJP2MainHeader& h, uint32_t index) {
    header_ = &h;
    rect_ = TileRectOf(h, index);
    index_ = index;
    coding_.InitFromMainHeader(h);
    planes_.Free();
    packets_.Free();
    planesBuilt_ = packetsBuilt_ = 0;
    tilePartsRead = tilePartsExpected = 0;
    transformAllowed = 0;
    tilePartExtents.clear();
    tilePartCut = false;
    tilePartOrderFault = 0;
    packedHeaderBytes = 0;
    regions = false;
    markersWithoutSegment = false;
    levelsSettled = false;
    levelsFromMainHeader = false;
    progressionSettled = false;
    firstPacketNamesOthers = false;
    tilePartCountSettled = false;
    tilePartsOvercounted = false;
    firstPacketReading_ = false;
    firstPacketList_.clear();
    // Left unbound, so that the tile-part headers can still change the coding records before the
    // packet walk is set up from them.
    iteratorBound_ = false;
    partsEntered_ = 0;
    partProgressions_.clear();
    lengthCoding_ = DJP2LengthCoding::unknown;
}

void DJP2Tile::BindIterator(DJP2PacketIterator& it, const std::vector<DJP2PocEntry>* fromFirstPacket) const {
    it.SetListOnly(fromFirstPacket != nullptr);
    it.Initialise(rect_, header_->sampling.Data(), coding_.cod, coding_.style.Data(), header_->componentCount,
                  fromFirstPacket ? fromFirstPacket->data() : coding_.progression,
                  fromFirstPacket ? uint32_t(fromFirstPacket->size()) : coding_.progressionCount);
}

DJP2PacketIterator& DJP2Tile::Iterator() {
    // The counters of the walk are reset together with the binding, so they always describe the
    // walk since the last one. partStarts_ begins with one entry for tile-part 0, which lets
    // EnterTilePart's appended entries fall at their tile-part's index.
    if (!iteratorBound_) {
        BindIterator(iterator_, firstPacketReading_ ? &firstPacketList_ : nullptr);
        iteratorBound_ = true;
        partsEntered_ = 0;
        partStarts_.assign(1, 0);
        packetsNamed_ = 0;
        passesPastPlanes_ = false;
        packetsWithData_ = 0;
    }
    return iterator_;
}

std::vector<DJP2PocEntry> DJP2Tile::ListsFromFirstPacket() const {
    std::vector<DJP2PocEntry> list;
    const auto append = [&](const DJP2PocEntry* entries, uint32_t count) {
        list.insert(list.end(), entries, entries + count);
    };
    // The tile's own list takes the main header's place in the coding records, so the main
    // header's is added first. Without an own list, coding_.progression is still the main header's
    // and is added once, below.
    if (coding_.ownProgression)
        append(header_->poc.Data(), header_->poc.Size());
    append(coding_.progression, coding_.progressionCount);
    for (size_t k = 1; k < partProgressions_.size(); ++k)
        if (partProgressions_[k].own)
            append(partProgressions_[k].list, partProgressions_[k].count);
    return list;
}

// The joined list is made from the headers read so far, so this belongs after the tile-part
// headers. The next use of the iterator starts the walk from the first packet.
void DJP2Tile::SetFirstPacketReading(bool on) {
    firstPacketReading_ = on;
    firstPacketList_ = on ? ListsFromFirstPacket() : std::vector<DJP2PocEntry>();
    iteratorBound_ = false;
}

// The test of the headers comes first because ListLeavesPacketsOut may have to walk the tile's
// packets one by one.
bool DJP2Tile::ProgressionsReadTwoWays() const { return TilePartListsReadTwoWays() || ListLeavesPacketsOut(); }

bool DJP2Tile::TilePartListsReadTwoWays() const {
    return HasTilePartProgressions() || (coding_.ownProgression && header_->poc.Size() != 0);
}

// Walks the list in force with an iterator of its own, so the tile's reading is not disturbed, and
// compares the count with the declared packets. With 2 layers and 100 precincts, 200 packets are
// declared; a list that stops after the first layer names 100 and leaves packets out. Without a
// list the coding style's order applies, which leaves none out.
bool DJP2Tile::ListLeavesPacketsOut() const {
    if (coding_.progressionCount == 0)
        return false;
    const std::vector<DJP2PocEntry> list(coding_.progression, coding_.progression + coding_.progressionCount);
    DJP2PacketIterator it;
    BindIterator(it, &list);
    // Every packet named is one of the tile's: the iterator names no layer
    // beyond the coding style's, whatever LYEpoc says.
    uint64_t named = 0;
    for (; it.Valid(); it.Advance())
        ++named;
    return named < DeclaredPackets();
}

// Steps two fresh iterators side by side and stops at the first packet on which they differ.
bool DJP2Tile::FirstPacketReadingNamesTheSame(const std::vector<uint64_t>& starts, uint64_t named) const {
    const std::vector<DJP2PocEntry> whole = ListsFromFirstPacket();
    DJP2PacketIterator standard, first;
    BindIterator(standard, nullptr);
    BindIterator(first, &whole);
    size_t part = 1;
    for (uint64_t i = 0; i < named; ++i) {
        // A tile-part's list takes effect before the packet it starts at is compared. Several
        // tile-parts can start at the same packet when some hold none, so this loops.
        for (; part < starts.size() && part < partProgressions_.size() && starts[part] <= i; ++part)
            if (partProgressions_[part].own)
                standard.NewTilePart(partProgressions_[part].list, partProgressions_[part].count);
        // A reading that runs out before `named` packets counts as a difference too.
        if (!standard.Valid() || !first.Valid() || standard.Layer() != first.Layer() ||
            standard.Resolution() != first.Resolution() || standard.Component() != first.Component() ||
            standard.PrecinctX() != first.PrecinctX() || standard.PrecinctY() != first.PrecinctY())
            return false;
        standard.Advance();
        first.Advance();
    }
    return true;
}

uint64_t DJP2Tile::DeclaredPackets() const {
    return DJP2PacketIterator::CountPackets(rect_, header_->sampling.Data(), coding_.style.Data(),
                                            header_->componentCount, coding_.cod.layers);
}

void DJP2Tile::EnterTilePart(uint32_t part) {
    DJP2PacketIterator& it = Iterator();
    // Steps through every tile-part up to `part`, so that no list is missed when some are skipped,
    // and stops at the last one whose header was read. A part already entered changes nothing.
    while (partsEntered_ < part && partsEntered_ + 1 < partProgressions_.size()) {
        ++partsEntered_;
        partStarts_.push_back(packetsNamed_);
        const TilePartProgression& p = partProgressions_[partsEntered_];
        // The first-packet reading has these lists in its joined list already; for it only the
        // starting packet is noted.
        if (p.own && !firstPacketReading_)
            it.NewTilePart(p.list, p.count);
    }
}

DJP2TilePartPlace DJP2Tile::PlaceOf(uint32_t part, uint32_t parts) const {
    DJP2TilePartPlace place;
    place.part = part;
    place.parts = parts;
    if (header_ && header_->TileCount() > 1) {
        const uint32_t across = uint32_t(header_->TileGrid().first);
        place.column = int32_t(index_ % across);
        place.row = int32_t(index_ / across);
    }
    return place;
}

void DJP2Tile::CheckTilePartOrder() const {
    switch (tilePartOrderFault) {
    case 0: return;
    // ThrowDiagn takes its number as a template argument, so the recorded fault is mapped to a
    // call here. Any fault other than 0 and 13 is told as 14.
    case 13: ThrowDiagn<DJP2CSException, 13>();
    default: ThrowDiagn<DJP2CSException, 14>();
    }
}

void DJP2Tile::CheckTileParts(bool recorded) const {
    CheckTilePartOrder();
    if (tilePartsRead == 0)
        ThrowDiagn<DJP2CSException, 8>();
    if (tilePartsExpected != 0 && tilePartsRead < tilePartsExpected && !tilePartsOvercounted)
        ThrowDiagn<DJP2CSException, 9>();
    if (!recorded)
        return;
    if (tilePartCut)
        ThrowDiagn<DJP2CSException, 10>();
    // Every packet takes at least one byte of its tile-part, or of the
    // packet headers packed into the headers.
    if (DeclaredPackets() > RecordedBytes())
        ThrowDiagn<DJP2CSException, 11>();
}

uint64_t DJP2Tile::RecordedBytes() const {
    // The main header's packed bytes are counted in full for each tile, not shared out, so with
    // several tiles the sum is an upper bound on what this tile has.
    uint64_t bytes = packedHeaderBytes + header_->packedHeaderBytes;
    for (const DJP2TilePartExtent& e : tilePartExtents)
        bytes += e.length;
    return bytes;
}

// Both edges are divided, rounding up, and the size is their difference. With sampling 2, columns
// 3 to 10 become 2 to 5, a width of 3, where dividing the width 7 would give 4. The far edge is
// summed in 64 bits, as it may not fit 32.
J2KRect DJP2Tile::ComponentRect(uint32_t c) const {
    const IntPair s = header_->sampling[c];
    const uint32_t x0 = CeilDivU32(rect_.x0, uint32_t(s.first)), y0 = CeilDivU32(rect_.y0, uint32_t(s.second));
    const uint32_t x1 = uint32_t(CeilDivU64(uint64_t(rect_.x0) + rect_.width, uint32_t(s.first)));
    const uint32_t y1 = uint32_t(CeilDivU64(uint64_t(rect_.y0) + rect_.height, uint32_t(s.second)));
    return J2KRect(x0, y0, x1 - x0, y1 - y0);
}

void DJP2Tile::BuildPlanes(uint32_t reduction) {
    reduction_ = reduction;
    if (planes_.Count() != header_->componentCount)
        planes_.Resize(header_->componentCount);
    for (uint32_t c = 0; c < planes_.Count(); ++c) {
        const uint32_t nl = coding_.style[c]->levels;
        // A component with fewer levels than the reduction keeps no detail levels, but its
        // rectangle is still scaled by the whole reduction.
        planes_[c].Build(ScaleRectUp(ComponentRect(c), reduction), nl > reduction ? nl - reduction : 0, !planeless_);
    }
    planesBuilt_ = 1;
}

void DJP2Tile::BuildPacketStructure(uint32_t reduction, bool wholeSequence) {
    // Planes already built for this reduction are kept with their coefficients. A caller that
    // wants them cleared resets planesBuilt_ first, as RestartPackets does.
    if (!planesBuilt_ || reduction != reduction_)
        BuildPlanes(reduction);
    wholeSequence_ = wholeSequence;
    counts_ = DJP2StructureCounts();
    precinctsHeld_ = 0;
    segments_.clear();
    // The bands of dropped levels bind their code-blocks to no plane.
    static const DJP2PlaneBuffer kNoPlane;
    if (packets_.Count() != header_->componentCount)
        packets_.Resize(header_->componentCount);
    for (uint32_t c = 0; c < packets_.Count(); ++c) {
        const DJP2CodingStyle& s = *coding_.style[c];
        const DJP2QuantParams& q = *coding_.quant[c];
        const SubbandPlanes& planes = planes_[c];
        // Levels with planes, then all levels of the structure (index 0
        // finest; the first `dropped` have no planes).
        const uint32_t kept = planes.levels;
        // A reduction beyond the component's levels leaves no structure to
        // place the kept bands in (callers check ReductionPossible first).
        if (wholeSequence && s.levels < kept + reduction)
            ThrowDiagn<DJP2CSException, 7>();
        // With 5 levels, a reduction of 2 and the whole sequence, kept is 3, dropped is 2 and nl
        // is 5: indexes 0 and 1 get no plane, and index 2 takes planes.level[0]. Without the whole
        // sequence, nl is 3 and the indexes of bands and planes agree.
        const uint32_t dropped = wholeSequence ? reduction : 0;
        const uint32_t nl = kept + dropped;
        const DJP2BandExponents exps = BandExponents(q, nl);
        DJP2TileComponentPackets& pk = packets_[c];
        pk.levels.Resize(nl);
        // Stays at this value when all of the component's bands are empty. The loop below goes
        // from the highest resolution down, so the last non-empty one it meets is the lowest.
        pk.firstResolution = 0xFFFFFFFFu;
        // The top bit of the SIZ depth byte marks signed samples; the low seven bits are the depth
        // minus one, and SetupBand adds the missing 1.
        const uint32_t precision = header_->ssiz[c] & 0x7F;
        const uint32_t layers = coding_.cod.layers;
        // The planes' rectangle is already reduced, so it can serve as the top resolution only
        // when the dropped levels are left out.
        const J2KRect top = wholeSequence ? ComponentRect(c) : planes.rect;
        auto resolution = [&](uint32_t r) { return ScaleRectUp(top, nl - r); };
        SetupBand(pk.ll, planes.ll, 0, resolution(0), s.PrecinctExp(0), s.codeBlockExp, s.modeFlags, layers,
                  q.guardBits, precision, exps.ll);
        if (!pk.ll.empty)
            pk.firstResolution = 0;
        for (uint32_t i = 0; i < nl; ++i) {
            const uint32_t r = nl - i;
            const J2KRect rr = resolution(r);
            DJP2LevelBands& lb = pk.levels[i];
            // Resolutions are numbered from the coarsest, so r means the same precinct size
            // whether or not the finest levels were dropped.
            const IntPair pp = s.PrecinctExp(r);
            const bool hasPlanes = i >= dropped;
            const DJP2PlaneBuffer& hl = hasPlanes ? planes.level[i - dropped].hl : kNoPlane;
            const DJP2PlaneBuffer& lh = hasPlanes ? planes.level[i - dropped].lh : kNoPlane;
            const DJP2PlaneBuffer& hh = hasPlanes ? planes.level[i - dropped].hh : kNoPlane;
            SetupBand(lb.hl, hl, 2, rr, pp, s.codeBlockExp, s.modeFlags, layers, q.guardBits, precision,
                      exps.level[i][0]);
            SetupBand(lb.lh, lh, 1, rr, pp, s.codeBlockExp, s.modeFlags, layers, q.guardBits, precision,
                      exps.level[i][1]);
            SetupBand(lb.hh, hh, 3, rr, pp, s.codeBlockExp, s.modeFlags, layers, q.guardBits, precision,
                      exps.level[i][2]);
            if (r < pk.firstResolution && !(lb.hl.empty && lb.lh.empty && lb.hh.empty))
                pk.firstResolution = r;
        }
    }
    packetsBuilt_ = 1;
}

namespace {

// The geometry of a band of orientation o of resolution `res`.
void LayOutBand(DJP2Band& band, uint32_t o, const J2KRect& res, IntPair pp, IntPair cb) {
    band.orientation = o;
    band.rect = BandRect(res, o);
    band.empty = band.rect.Empty() ? 1 : 0;
    band.resolution = res;
    band.precinctExp = pp;
    band.blockExp = cb;
    // Precincts are cut from the resolution, not from the band, so the bands of one resolution
    // share their precinct numbers. A precinct's part of one of these bands can therefore be
    // empty.
    const RectPartition precincts(res, uint32_t(pp.first), uint32_t(pp.second));
    band.precinctColumns = precincts.x.count;
    band.precinctRows = precincts.y.count;
    band.precincts.clear();
    band.notes.clear();
}

// The band's part of each precinct column (rows: false) or row (true) of
// `res`, in order.
template <class F>
void ForEachPrecinctRange(const DJP2Band& band, bool rows, F f) {
    const J2KRange r = rows ? band.resolution.YRange() : band.resolution.XRange();
    const GridPartition cells(r.first, r.count, uint32_t(rows ? band.precinctExp.second : band.precinctExp.first));
    const uint32_t o = band.orientation;
    // Down the rows LH and HH are high-pass; across the columns HL and HH are. The LL band is the
    // resolution itself, so its cells are passed on unchanged.
    const bool high = rows ? (o == 1 || o == 3) : (o == 2 || o == 3);
    for (uint32_t i = 0; i < cells.count; ++i) {
        const J2KRange cell(r.first + cells.Offset(i), cells.Length(i));
        f(o == 0 ? cell : BandRange(cell, high));
    }
}

} // namespace

J2KRect DJP2Band::PrecinctRect(uint32_t k) const {
    const RectPartition cells(resolution, uint32_t(precinctExp.first), uint32_t(precinctExp.second));
    const J2KRect cell = cells.Cell(k);
    // Cells are relative to the resolution's corner, so its origin is added before BandRect maps
    // the cell to band coordinates.
    return BandRect(J2KRect(resolution.x0 + cell.x0, resolution.y0 + cell.y0, cell.width, cell.height), orientation);
}

J2KRect DJP2Band::BlockRect(const J2KRect& pb, uint32_t i) const {
    const RectPartition cells(pb, uint32_t(blockExp.first), uint32_t(blockExp.second));
    const J2KRect c = cells.Cell(i);
    // The result is in band coordinates, not relative to the precinct or to the plane;
    // IncludeBlock subtracts the band's origin to find the plane position.
    return J2KRect(pb.x0 + c.x0, pb.y0 + c.y0, c.width, c.height);
}

std::vector<uint32_t> DJP2Band::BlockRowStarts() const {
    std::vector<uint32_t> starts;
    if (empty)
        return starts;
    ForEachPrecinctRange(*this, true, [&](const J2KRange& b) {
        const GridPartition blocks(b.first, b.count, uint32_t(blockExp.second));
        // Code-block rows start anew at each precinct, so a precinct edge also starts a row.
        // Subtracting rect.y0 turns the position into a row of the band's plane.
        for (uint32_t i = 0; i < blocks.count; ++i)
            starts.push_back(b.first + blocks.Offset(i) - rect.y0);
    });
    return starts;
}

uint64_t DJP2Band::CodeBlockCount() const {
    // Precincts cut the band into columns and rows, and code-blocks cut
    // each precinct the same way: the count is columns times rows.
    uint64_t across = 0, down = 0;
    ForEachPrecinctRange(*this, false, [&](const J2KRange& b) {
        across += GridPartition(b.first, b.count, uint32_t(blockExp.first)).count;
    });
    ForEachPrecinctRange(*this, true, [&](const J2KRange& b) {
        down += GridPartition(b.first, b.count, uint32_t(blockExp.second)).count;
    });
    return across * down;
}

void DJP2Tile::SetupBand(DJP2Band& band, const DJP2PlaneBuffer& plane, uint32_t o, const J2KRect& res,
                         IntPair pp, IntPair cb, uint32_t mode, uint32_t layers, uint32_t guardBits,
                         uint32_t precision, uint32_t exponent) {
    LayOutBand(band, o, res, pp, cb);
    // Points into the plane's storage, so planes that are allocated again need the packet
    // structure built again too.
    band.plane = plane.Ref();
    band.layers = layers;
    band.guardBits = guardBits;
    // For 8-bit samples `precision` is 7, and an HH band with a gain of 2 bits has a range of 10.
    // An exponent of 10 then gives offset 0 and one of 8 gives -2, which is why the difference is
    // signed.
    band.rangeBits = precision + BandGain(o) + 1;
    band.offset = int32_t(exponent) - int32_t(band.rangeBits);
    band.mode = mode;
}

DJP2Precinct* DJP2Tile::ReachPrecinct(DJP2Band& band, uint32_t k) {
    if (DJP2Precinct* held = band.Find(k))
        return held;
    const J2KRect pb = band.PrecinctRect(k);
    // Nothing is set up or counted for an empty part, and the caller must take null as a precinct
    // without code-blocks.
    if (pb.Empty())
        return nullptr;
    // Map entries do not move when others are added, so the pointer returned stays good until
    // RetirePrecinct drops this precinct or the structure is built again.
    DJP2Precinct& pr = band.precincts[k];
    pr.bandRect = pb;
    const RectPartition blocks(pb, uint32_t(band.blockExp.first), uint32_t(band.blockExp.second));
    pr.blockColumns = blocks.x.count;
    pr.blockRows = blocks.y.count;
    pr.inclusion.Resize(pr.blockColumns, pr.blockRows);
    pr.zeroPlanes.Resize(pr.blockColumns, pr.blockRows);
    pr.bypass = (band.mode & kModeBypass) ? 1 : 0;
    pr.termAll = (band.mode & kModeTermAll) ? 1 : 0;
    ++counts_.precincts;
    counts_.precinctsHeldPeak = std::max(counts_.precinctsHeldPeak, ++precinctsHeld_);
    return &pr;
}

DJP2CodeBlock& DJP2Tile::IncludeBlock(DJP2Band& band, DJP2Precinct& pr, uint32_t i) {
    // A block included in an earlier layer is found again with its state; only a new one is set up
    // and counted.
    const auto made = pr.blocks.try_emplace(i);
    DJP2CodeBlock& blk = made.first->second;
    if (made.second) {
        const J2KRect r = band.BlockRect(pr.bandRect, i);
        blk.SetOutput(diag_.Output());
        // A block at column 128 of a band that starts at 100 lies at column 28 of the plane.
        blk.Setup(band.plane.At(r.x0 - band.rect.x0, r.y0 - band.rect.y0), r, band.layers, band.orientation,
                  band.guardBits, band.rangeBits, band.offset, band.mode);
        ++counts_.codeBlocks;
    }
    return blk;
}

// Destroys the precinct's code-blocks, so references to them end here. A precinct that is not held
// is ignored, and blocks without recorded segments leave no note.
void DJP2Tile::RetirePrecinct(DJP2Band& band, uint32_t k) {
    const auto it = band.precincts.find(k);
    if (it == band.precincts.end())
        return;
    for (auto& [index, blk] : it->second.blocks) {
        if (blk.recorded.empty())
            continue;
        // The note takes the size of segments_ before the block's segments are appended, so the
        // order matters: with 10 already there and 3 to add, it refers to segments 10 to 12.
        band.notes.push_back(DJP2BlockNote{blk.rect, uint32_t(segments_.size()), uint32_t(blk.recorded.size()),
                                           blk.passes, blk.zeroBitPlanes});
        segments_.insert(segments_.end(), blk.recorded.begin(), blk.recorded.end());
        ++counts_.notes;
    }
    band.precincts.erase(it);
    --precinctsHeld_;
}

void DJP2Tile::FinishRecording() {
    ForEachBand([&](DJP2Band& b) {
        // Takes the first precinct each time, because RetirePrecinct erases it and an iterator
        // kept across the call would be invalid.
        while (!b.precincts.empty())
            RetirePrecinct(b, b.precincts.begin()->first);
    });
}

uint64_t DJP2Tile::DeclaredCodeBlocks() const {
    uint64_t total = 0;
    // Compares with the room left before adding, so the sum stops at UINT64_MAX instead of
    // wrapping.
    auto add = [&](uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; };
    for (uint32_t c = 0; c < header_->componentCount; ++c) {
        const DJP2CodingStyle& s = *coding_.style[c];
        const J2KRect tc = ComponentRect(c);
        // One scratch band is laid out again for each band of the component, so the count needs
        // neither planes nor a packet structure and can be asked for before either is built.
        DJP2Band band;
        LayOutBand(band, 0, ScaleRectUp(tc, s.levels), s.PrecinctExp(0), s.codeBlockExp);
        add(band.CodeBlockCount());
        for (uint32_t r = 1; r <= s.levels; ++r)
            for (uint32_t o = 1; o <= 3; ++o) {
                LayOutBand(band, o, ScaleRectUp(tc, s.levels - r), s.PrecinctExp(r), s.codeBlockExp);
                add(band.CodeBlockCount());
            }
    }
    return total;
}

void DJP2Tile::CheckWholeDecoding(uint32_t reduction) const {
    const J2KRect r = ScaleRectUp(rect_, reduction);
    // The product is taken in 64 bits, and the limit itself is allowed: 2048 x 2048 passes and
    // 2049 x 2048 does not.
    if (uint64_t(r.width) * r.height > kWholeTileArea)
        ThrowDiagn<DJP2CSException, 16>();
}

void DJP2Tile::RetargetFrom(const DJP2Tile& t, uint32_t reduction, bool wholeSequence) {
    header_ = t.header_;
    rect_ = t.rect_;
    index_ = t.index_;
    // The lists, quantisation records and styles stay where they are and are only pointed to, so
    // what t points to must outlive this copy. The owning members are not copied.
    coding_.progression = t.coding_.progression;
    coding_.progressionCount = t.coding_.progressionCount;
    coding_.cod = t.coding_.cod;
    coding_.quant = t.coding_.quant;
    coding_.style = t.coding_.style;
    // The walk starts afresh from the coding records; later tile-parts'
    // progressions are entered as their packets come.
    iteratorBound_ = false;
    partsEntered_ = 0;
    partProgressions_ = t.partProgressions_;
    tilePartsRead = t.tilePartsRead;
    tilePartsExpected = t.tilePartsExpected;
    transformAllowed = t.transformAllowed;
    tilePartExtents = t.tilePartExtents;
    tilePartCut = t.tilePartCut;
    tilePartOrderFault = t.tilePartOrderFault;
    packedHeaderBytes = t.packedHeaderBytes;
    regions = t.regions;
    markersWithoutSegment = t.markersWithoutSegment;
    levelsSettled = t.levelsSettled;
    levelsFromMainHeader = t.levelsFromMainHeader;
    progressionSettled = t.progressionSettled;
    firstPacketNamesOthers = t.firstPacketNamesOthers;
    tilePartCountSettled = t.tilePartCountSettled;
    tilePartsOvercounted = t.tilePartsOvercounted;
    firstPacketReading_ = t.firstPacketReading_;
    // The joined list is copied, not made again: it depends on ownProgression, which stays with t.
    firstPacketList_ = t.firstPacketList_;
    lengthCoding_ = t.lengthCoding_;
    // The packets were charged to the budget when t's headers were read, so the copy must not
    // charge them a second time.
    packetBudget_ = nullptr;
    lastPacket_ = PacketPlace();
    // The trees follow the reduced geometry; they are built afresh.
    planesBuilt_ = packetsBuilt_ = 0;
    BuildPacketStructure(reduction, wholeSequence);
}

void DJP2Tile::NameAgainAfter(const DJP2Tile& read) {
    RetargetFrom(read, 0);
    // Must follow RetargetFrom, which leaves the iterator unbound. Marking it bound keeps
    // Iterator() from replacing the copied position with a walk from the first packet.
    iterator_ = read.iterator_;
    iteratorBound_ = true;
    iterator_.NameAgain();
}

bool DJP2Tile::NamesPacketsAgain() const {
    DJP2Tile again;
    // Set before the copy is made, because that builds the structure and would otherwise allocate
    // planes just to answer the question. The copy also leaves this tile's own iterator where it
    // is.
    again.SetPlaneless(true);
    again.NameAgainAfter(*this);
    return again.Iterator().Valid();
}

void DJP2Tile::RestartPackets() {
    iteratorBound_ = false;
    partsEntered_ = 0;
    // Clearing planesBuilt_ makes BuildPacketStructure build the planes again, zeroed; otherwise
    // the coefficients of the abandoned reading would stay in them.
    planesBuilt_ = packetsBuilt_ = 0;
    packetHeadersRead_ = 0;
    lastPacket_ = PacketPlace();
    BuildPacketStructure(reduction_, wholeSequence_);
    // The structure then lacks the dropped levels, so the freshly bound walk is restarted at the
    // reduction. With the whole sequence every level has its bands and the walk runs over all
    // packets.
    if (!wholeSequence_ && reduction_ != 0)
        Iterator().Restart(reduction_);
}
