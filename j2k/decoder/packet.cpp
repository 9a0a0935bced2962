// Packets: the header read bit by bit (inclusion, zero bit-planes, coding
// passes, Lblock and segment lengths), then the body handed code-block by
// code-block to tier-1 decoding. SOP and EPH markers around a header are
// recognised by peeking at the input, so nothing past the packet is consumed.
#include "j2k/decoder/packet.h"

#include <algorithm>

#include "j2k/byte_input.h"
#include "j2k/decoder/tile.h"

template <class Input>
uint32_t DJP2PacketBitReader<Input>::Bit() {
    if (position_ < 0) {
        position_ = last_ == 0xFF ? 6 : 7;
        last_ = in_.Read8();
    }
    return (last_ >> position_--) & 1u;
}

template <class Input>
uint64_t DJP2PacketBitReader<Input>::Bits(uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = Bit();
        // A length wider than any input saturates; reading its bytes fails.
        v = v >= (uint64_t(1) << 40) ? v : (v << 1) | b;
    }
    return v;
}

template <class Input>
void DJP2PacketBitReader<Input>::Finish(bool check) {
    if (!check) {
        if (position_ != -1)
            Bits(uint32_t(position_ + 1));
        else if (last_ == 0xFF)
            Bits(7);
        if (last_ == 0xFF)
            Bits(7);
        return;
    }
    uint32_t n = position_ != -1 ? uint32_t(position_ + 1) : last_ == 0xFF ? 7 : 0;
    uint64_t v = Bits(n);
    if (last_ == 0xFF) {
        v = (v << 7) | Bits(7);
        n += 7;
    }
    const uint64_t checked = n < 8 ? v : v >> (n - 7);
    if (checked != 0)
        diag_.template Warn<DPHWarning, 0>();
}

template <class Input>
bool DecodeTagTree(DJP2TagTree& tree, DJP2PacketBitReader<Input>& bits, uint32_t leaf, uint32_t threshold) {
    // The path from the leaf to the root, level by level.
    uint32_t path[40];
    uint32_t depth = 0;
    uint32_t w = tree.columns, h = tree.rows, offset = 0;
    uint32_t x = leaf % w, y = leaf / w;
    for (;;) {
        path[depth++] = offset + y * w + x;
        if ((w == 1 && h == 1) || depth == 40)
            break;
        offset += w * h;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        x /= 2;
        y /= 2;
    }
    uint32_t m = 0;
    for (uint32_t k = depth; k-- > 0;) {
        DJP2TagTree::Node& node = tree.nodes[path[k]];
        if (node.low < m)
            node.low = m;
        else
            m = node.low;
        while (m < threshold && m < node.value) {
            if (bits.Bit())
                node.value = m;
            else
                ++m;
        }
        node.low = m;
    }
    return tree.nodes[path[0]].value < threshold;
}

namespace {

// Passes from p passes coded to the end of the codeword segment they are in.
uint32_t PassesToSegmentEnd(uint32_t p, uint32_t mode) {
    if (mode & kModeTermAll)
        return 1;
    if (!(mode & kModeBypass))
        return 94;
    if (p < 10)
        return 10 - p;
    return p % 3 == 1 ? 2 : 1;
}

uint32_t FloorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v >>= 1)
        ++r;
    return r;
}

template <class Input>
uint32_t NewPasses(DJP2PacketBitReader<Input>& bits) {
    if (!bits.Bit())
        return 1;
    if (!bits.Bit())
        return 2;
    uint32_t v = uint32_t(bits.Bits(2));
    if (v != 3)
        return 3 + v;
    v = uint32_t(bits.Bits(5));
    if (v != 31)
        return 6 + v;
    return 37 + uint32_t(bits.Bits(7));
}

// The header of one code-block: inclusion, zero bit-planes on first
// inclusion, new passes, Lblock and the segment lengths.
template <class Input>
void ReadBlockHeader(DJP2Precinct& pr, DJP2PacketBitReader<Input>& bits, uint32_t i, uint32_t layer) {
    DJP2CodeBlock& blk = pr.blocks[i];
    const bool first = blk.passes == 0;
    const bool included = first ? DecodeTagTree(pr.inclusion, bits, i, layer + 1) : bits.Bit() != 0;
    if (!included)
        return;
    if (first) {
        uint32_t t = 1;
        while (!DecodeTagTree(pr.zeroPlanes, bits, i, t))
            ++t;
        blk.SetZeroBitPlanes(t - 1);
    }
    uint32_t n = NewPasses(bits);
    while (bits.Bit())
        ++blk.lblock;
    uint32_t p = blk.passes;
    while (n > 0) {
        uint32_t k = PassesToSegmentEnd(p, blk.mode);
        if (k > n)
            k = n;
        const uint64_t length = bits.Bits(blk.lblock + FloorLog2(k));
        blk.AddSegment(layer, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(length), k);
        p += k;
        n -= k;
    }
}

// Walks the code-blocks of one band's precinct that a packet header codes, in
// row order, without a step for each code-block the header passes over.
//
// A code-block never included before reads no bit when a node on its path in
// the inclusion tag tree has a lower bound that already reaches the
// threshold: the tag-tree decoding answers "not included" at once (a block
// included before never lies under such a node, as the values of its path
// are below the threshold). Such a node excludes a square of code-blocks, so
// each row is walked down the tree and an excluded node passes over its part
// of the row; a row in which nothing is coded is the same as the rows after
// it until the first of its excluding nodes ends, and those rows are passed
// over too. The work then follows the bits the header reads.
template <class Input>
class PrecinctHeaderWalk {
public:
    PrecinctHeaderWalk(DJP2Precinct& pr, DJP2PacketBitReader<Input>& bits, uint32_t layer)
        : pr_(pr), bits_(bits), layer_(layer), tree_(pr.inclusion) {
        uint32_t w = tree_.columns, h = tree_.rows, offset = 0;
        for (uint32_t k = 0; k < tree_.levelCount && k < kMaxLevels; ++k) {
            width_[k] = w;
            offset_[k] = offset;
            offset += w * h;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }

    void Run() {
        const uint32_t levels = tree_.levelCount;
        if (pr_.blocks.Count() == 0 || levels == 0 || levels > kMaxLevels)
            return;
        for (uint32_t y = 0; y < tree_.rows;) {
            rowEnd_ = tree_.rows;
            coded_ = false;
            Visit(levels - 1, 0, y);
            y = coded_ ? y + 1 : rowEnd_;
        }
    }

private:
    // Levels of a tree over at most 2^15 x 2^15 code-blocks, and then some.
    static constexpr uint32_t kMaxLevels = 40;

    uint32_t Node(uint32_t k, uint32_t x, uint32_t y) const { return offset_[k] + (y >> k) * width_[k] + x; }

    // The largest lower bound on the path from the root to node (k, x) of
    // row y.
    uint32_t PathLow(uint32_t k, uint32_t x, uint32_t y) const {
        uint32_t low = 0;
        for (uint32_t j = k; j < tree_.levelCount; ++j, x >>= 1)
            low = std::max(low, tree_.nodes[Node(j, x, y)].low);
        return low;
    }

    void Visit(uint32_t k, uint32_t x, uint32_t y) {
        if (PathLow(k, x, y) >= layer_ + 1) {
            rowEnd_ = std::min(rowEnd_, ((y >> k) + 1) << k);
            return;
        }
        if (k == 0) {
            ReadBlockHeader(pr_, bits_, y * tree_.columns + x, layer_);
            coded_ = true;
            return;
        }
        const uint32_t below = width_[k - 1];
        Visit(k - 1, 2 * x, y);
        if (2 * x + 1 < below)
            Visit(k - 1, 2 * x + 1, y);
    }

    DJP2Precinct& pr_;
    DJP2PacketBitReader<Input>& bits_;
    const uint32_t layer_;
    const DJP2TagTree& tree_;
    uint32_t width_[kMaxLevels] = {};
    uint32_t offset_[kMaxLevels] = {};
    uint32_t rowEnd_ = 0;
    bool coded_ = false;
};

// The part of one band's precinct in a packet header.
template <class Input>
void ReadPrecinctHeader(DJP2Precinct& pr, DJP2PacketBitReader<Input>& bits, uint32_t layer) {
    PrecinctHeaderWalk<Input>(pr, bits, layer).Run();
}

// Skips an SOP marker segment when one starts here.
template <class Input>
void SkipSop(Input& in) {
    uint16_t marker = 0;
    if (in.Peek16(marker) && marker == kMarkerSOP)
        in.Skip(6);
}

template <class Input>
void SkipEph(Input& in) {
    uint16_t marker = 0;
    if (in.Peek16(marker) && marker == kMarkerEPH)
        in.Skip(2);
}

} // namespace

template <class Input>
void DJP2Tile::DecodePacket(Input& in, uint32_t l, uint32_t r, uint32_t c, uint32_t px, uint32_t py) {
    DJP2TileComponentPackets& pk = packets_[c];
    if (r < pk.firstResolution || r > pk.levels.Count())
        return;
    // The bands of the resolution that hold precinct (px, py).
    DJP2Precinct* precincts[3];
    uint32_t count = 0;
    auto add = [&](DJP2Band& band) {
        if (px < band.precinctColumns && py < band.precinctRows)
            precincts[count++] = &band.precincts[py * band.precinctColumns + px];
    };
    if (r == 0) {
        add(pk.ll);
    } else {
        DJP2LevelBands& lb = pk.levels[pk.levels.Count() - r];
        add(lb.hl);
        add(lb.lh);
        add(lb.hh);
    }

    const bool markers = coding_.cod.sop || coding_.cod.eph;
    if (markers)
        SkipSop(in);
    ++packetHeadersRead_;
    DJP2PacketBitReader<Input> bits(in, diag_);
    const bool present = bits.Bit() != 0;
    if (present)
        for (uint32_t b = 0; b < count; ++b)
            ReadPrecinctHeader(*precincts[b], bits, l);
    bits.Finish(!present);
    if (markers)
        SkipEph(in);
    if (!present)
        return;
    const uint32_t lastLayer = coding_.cod.layers ? coding_.cod.layers - 1 : 0;
    for (uint32_t b = 0; b < count; ++b) {
        DJP2Precinct& pr = *precincts[b];
        for (uint32_t i = 0; i < pr.blocks.Count(); ++i)
            if (recording_)
                pr.blocks[i].RecordLayer(l, in);
            else
                pr.blocks[i].DecodeLayer(l, in, lastLayer, scratch_);
    }
}

template <class Input>
bool DJP2Tile::DecodeNextPacket(Input& in) {
    DJP2PacketIterator& it = Iterator();
    if (!it.Valid())
        return false;
    if (!packetsBuilt_)
        BuildPacketStructure(reduction_, wholeSequence_);
    // A progression record may name layers the coding parameters do not
    // have; such packets are not in the code-stream.
    if (it.Layer() < coding_.cod.layers)
        DecodePacket(in, it.Layer(), it.Resolution(), it.Component(), it.PrecinctX(), it.PrecinctY());
    it.Advance();
    return true;
}

void DJP2Tile::FinishCodeBlocks() {
    auto band = [&](DJP2Band& b) {
        for (uint32_t p = 0; p < b.precincts.Count(); ++p)
            for (uint32_t k = 0; k < b.precincts[p].blocks.Count(); ++k)
                b.precincts[p].blocks[k].Finish(scratch_);
    };
    for (uint32_t c = 0; c < packets_.Count(); ++c) {
        band(packets_[c].ll);
        for (uint32_t i = 0; i < packets_[c].levels.Count(); ++i) {
            band(packets_[c].levels[i].hl);
            band(packets_[c].levels[i].lh);
            band(packets_[c].levels[i].hh);
        }
    }
}

#define VQ_PACKET_INPUT(Input)                                                                                 \
    template class DJP2PacketBitReader<Input>;                                                                 \
    template bool DecodeTagTree<Input>(DJP2TagTree&, DJP2PacketBitReader<Input>&, uint32_t, uint32_t);         \
    template bool DJP2Tile::DecodeNextPacket<Input>(Input&);
VQ_PACKET_INPUT(MemoryBoundedInputBE)
VQ_PACKET_INPUT(BoundedInputBE)
