// Tile geometry, the sub-band planes and the packet structure.
#include "j2k/decoder/tile.h"

#include "j2k/decoder/geometry.h"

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

void SubbandPlanes::Build(const J2KRect& tc, uint32_t nl, bool allocate) {
    rect = tc;
    levels = nl;
    level.Resize(nl);
    if (!allocate) {
        ll.Release();
        return;
    }
    for (uint32_t i = 0; i < nl; ++i) {
        const J2KRect hl = BandRectOf(i, 2), lh = BandRectOf(i, 1), hh = BandRectOf(i, 3);
        level[i].hl.Allocate(hl.width, hl.height);
        level[i].lh.Allocate(lh.width, lh.height);
        level[i].hh.Allocate(hh.width, hh.height);
    }
    const J2KRect l = LLRect();
    ll.Allocate(l.width, l.height);
}

J2KRect SubbandPlanes::BandRectOf(uint32_t i, uint32_t o) const { return BandRect(ScaleRectUp(rect, i), o); }

J2KRect SubbandPlanes::LLRect() const { return ScaleRectUp(rect, levels); }

void DJP2TagTree::Resize(uint32_t c, uint32_t r) {
    columns = c;
    rows = r;
    levelCount = 0;
    uint64_t total = 0;
    if (c && r) {
        uint32_t w = c, h = r;
        for (;;) {
            total += uint64_t(w) * h;
            ++levelCount;
            if (w == 1 && h == 1)
                break;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    nodes.Resize(static_cast<uint32_t>(total));
    for (uint32_t i = 0; i < nodes.Count(); ++i)
        nodes[i].value = 0x7FFFFFFFu;
}

DJP2BandExponents BandExponents(const DJP2QuantParams& q, uint32_t levels) {
    DJP2BandExponents e;
    e.level.resize(levels);
    if (q.style == 1) {
        // Derived steps: the base exponent, lowered by the levels above the band.
        const int32_t e0 = q.derivedStep.second;
        e.ll = uint32_t(e0);
        for (uint32_t i = 0; i < levels; ++i) {
            const uint32_t v = uint32_t(e0 - int32_t(levels) + int32_t(i + 1));
            e.level[i] = {v, v, v};
        }
        return e;
    }
    if (q.levelCount < levels)
        ThrowDiagn<DJP2CSException, 7>();
    e.ll = uint32_t(q.llStep.second);
    const uint32_t skip = q.levelCount - levels;
    for (uint32_t i = 0; i < levels; ++i) {
        const DJP2QuantTriple& t = q.levelSteps[i + skip];
        e.level[i] = {uint32_t(t.hl.second), uint32_t(t.lh.second), uint32_t(t.hh.second)};
    }
    return e;
}

void DJP2Tile::SetOutput(BDiagnOutput* output) { diag_.SetOutput(output); }

J2KRect TileRectOf(const DJP2MainHeader& h, uint32_t index) {
    const IntPair grid = h.TileGrid();
    const uint32_t across = grid.first > 0 ? uint32_t(grid.first) : 1;
    const int64_t p = index % across, q = index / across;
    // The nominal tile may start left of 0 when the grid origin was moved back.
    const int64_t nx0 = int64_t(h.tileOrigin.first) + p * h.tileSize.first;
    const int64_t ny0 = int64_t(h.tileOrigin.second) + q * h.tileSize.second;
    const int64_t x0 = nx0 > h.imageRect.x0 ? nx0 : h.imageRect.x0;
    const int64_t y0 = ny0 > h.imageRect.y0 ? ny0 : h.imageRect.y0;
    const int64_t x1e = nx0 + h.tileSize.first, y1e = ny0 + h.tileSize.second;
    const int64_t x1 = x1e < int64_t(h.imageRect.x1()) ? x1e : int64_t(h.imageRect.x1());
    const int64_t y1 = y1e < int64_t(h.imageRect.y1()) ? y1e : int64_t(h.imageRect.y1());
    return J2KRect(uint32_t(x0), uint32_t(y0), uint32_t(x1 > x0 ? x1 - x0 : 0), uint32_t(y1 > y0 ? y1 - y0 : 0));
}

void DJP2Tile::Init(const DJP2MainHeader& h, uint32_t index) {
    header_ = &h;
    rect_ = TileRectOf(h, index);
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
    iteratorBound_ = false;
    partsEntered_ = 0;
    partProgressions_.clear();
}

DJP2PacketIterator& DJP2Tile::Iterator() {
    if (!iteratorBound_) {
        iterator_.Initialise(rect_, header_->sampling.Data(), coding_.cod, coding_.style.Data(),
                             header_->componentCount, coding_.progression, coding_.progressionCount);
        iteratorBound_ = true;
        partsEntered_ = 0;
    }
    return iterator_;
}

uint64_t DJP2Tile::DeclaredPackets() const {
    return DJP2PacketIterator::CountPackets(rect_, header_->sampling.Data(), coding_.style.Data(),
                                            header_->componentCount, coding_.cod.layers);
}

void DJP2Tile::EnterTilePart(uint32_t part) {
    DJP2PacketIterator& it = Iterator();
    while (partsEntered_ < part && partsEntered_ + 1 < partProgressions_.size()) {
        ++partsEntered_;
        const TilePartProgression& p = partProgressions_[partsEntered_];
        it.NewTilePart(p.list, p.count);
    }
}

void DJP2Tile::CheckTilePartOrder() const {
    switch (tilePartOrderFault) {
    case 0: return;
    case 13: ThrowDiagn<DJP2CSException, 13>();
    case 14: ThrowDiagn<DJP2CSException, 14>();
    default: ThrowDiagn<DJP2CSException, 15>();
    }
}

void DJP2Tile::CheckTileParts(bool recorded) const {
    CheckTilePartOrder();
    if (tilePartsRead == 0)
        ThrowDiagn<DJP2CSException, 8>();
    if (tilePartsExpected != 0 && tilePartsRead < tilePartsExpected)
        ThrowDiagn<DJP2CSException, 9>();
    if (!recorded)
        return;
    if (tilePartCut)
        ThrowDiagn<DJP2CSException, 10>();
    // Every packet takes at least one byte of its tile-part, or of the
    // packet headers packed into the headers.
    uint64_t bytes = packedHeaderBytes + header_->packedHeaderBytes;
    for (const DJP2TilePartExtent& e : tilePartExtents)
        bytes += e.length;
    if (DeclaredPackets() > bytes)
        ThrowDiagn<DJP2CSException, 11>();
}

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
        planes_[c].Build(ScaleRectUp(ComponentRect(c), reduction), nl > reduction ? nl - reduction : 0, !planeless_);
    }
    planesBuilt_ = 1;
}

void DJP2Tile::BuildPacketStructure(uint32_t reduction, bool wholeSequence) {
    if (!planesBuilt_ || reduction != reduction_)
        BuildPlanes(reduction);
    wholeSequence_ = wholeSequence;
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
        const uint32_t dropped = wholeSequence ? reduction : 0;
        const uint32_t nl = kept + dropped;
        const DJP2BandExponents exps = BandExponents(q, nl);
        DJP2TileComponentPackets& pk = packets_[c];
        pk.levels.Resize(nl);
        pk.firstResolution = 0xFFFFFFFFu;
        const uint32_t precision = header_->ssiz[c] & 0x7F;
        const uint32_t layers = coding_.cod.layers;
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

void DJP2Tile::SetupBand(DJP2Band& band, const DJP2PlaneBuffer& plane, uint32_t o, const J2KRect& res,
                         IntPair pp, IntPair cb, uint32_t mode, uint32_t layers, uint32_t guardBits,
                         uint32_t precision, uint32_t exponent) {
    const uint32_t rb = precision + BandGain(o) + 1;
    const int32_t offset = int32_t(exponent) - int32_t(rb);
    band.orientation = o;
    band.rect = BandRect(res, o);
    band.empty = band.rect.Empty() ? 1 : 0;
    const RectPartition precincts(res, uint32_t(pp.first), uint32_t(pp.second));
    band.precinctColumns = precincts.x.count;
    band.precinctRows = precincts.y.count;
    band.precincts.Resize(precincts.Count());
    for (uint32_t k = 0; k < precincts.Count(); ++k) {
        const J2KRect cell = precincts.Cell(k);
        const J2KRect onRes(res.x0 + cell.x0, res.y0 + cell.y0, cell.width, cell.height);
        const J2KRect pb = BandRect(onRes, o);
        DJP2Precinct& pr = band.precincts[k];
        pr.bandRect = pb;
        const PlaneRef base = plane.Ref().At(pb.x0 - band.rect.x0, pb.y0 - band.rect.y0);
        const RectPartition blocks(pb, uint32_t(cb.first), uint32_t(cb.second));
        pr.blockColumns = blocks.x.count;
        pr.blockRows = blocks.y.count;
        pr.blocks.Resize(blocks.Count());
        for (uint32_t b = 0; b < blocks.Count(); ++b) {
            const J2KRect bc = blocks.Cell(b);
            DJP2CodeBlock& blk = pr.blocks[b];
            blk.SetOutput(diag_.Output());
            blk.Setup(base.At(bc.x0, bc.y0), J2KRect(pb.x0 + bc.x0, pb.y0 + bc.y0, bc.width, bc.height), layers, o,
                      guardBits, rb, offset, mode);
        }
        pr.inclusion.Resize(pr.blockColumns, pr.blockRows);
        pr.zeroPlanes.Resize(pr.blockColumns, pr.blockRows);
        pr.bypass = (mode & kModeBypass) ? 1 : 0;
        pr.termAll = (mode & kModeTermAll) ? 1 : 0;
    }
}

void DJP2Tile::RetargetFrom(const DJP2Tile& t, uint32_t reduction, bool wholeSequence) {
    header_ = t.header_;
    rect_ = t.rect_;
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
    packetBudget_ = nullptr;
    // The trees follow the reduced geometry; they are built afresh.
    planesBuilt_ = packetsBuilt_ = 0;
    BuildPacketStructure(reduction, wholeSequence);
}
