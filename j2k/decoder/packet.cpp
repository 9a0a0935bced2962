// Packets: the header read bit by bit (inclusion, zero bit-planes, coding
// passes, Lblock and segment lengths), then the body handed code-block by
// code-block to tier-1 decoding. SOP and EPH markers around a header are
// recognised by peeking at the input, so nothing past the packet is consumed;
// a header without the EPH marker its coding style declares is told of.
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
    // The bits left in the byte read last are taken at once.
    const uint32_t left = position_ != -1 ? uint32_t(position_ + 1) : 0;
    const uint64_t rest = last_ & ((1u << left) - 1);
    position_ = -1;
    if (!check) {
        if (left == 0 && last_ == 0xFF)
            Bits(7);
        if (last_ == 0xFF)
            Bits(7);
        return;
    }
    uint32_t n = left != 0 ? left : last_ == 0xFF ? 7 : 0;
    uint64_t v = left != 0 ? rest : Bits(n);
    if (last_ == 0xFF) {
        v = (v << 7) | Bits(7);
        n += 7;
    }
    const uint64_t checked = n < 8 ? v : v >> (n - 7);
    if (checked != 0)
        diag_.Warn(DJP2PaddingBitsAt(place_));
}

template <class Input>
bool DecodeTagTree(DJP2SparseTagTree& tree, DJP2PacketBitReader<Input>& bits, uint32_t leaf, uint32_t threshold,
                   int32_t* changed) {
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
    // The running bound m is carried down the path, so a node that no bit
    // was read for needs no record of it: only nodes whose value or bound a
    // bit decides are held.
    uint32_t m = 0;
    uint32_t value = DJP2SparseTagTree::Node().value;
    for (uint32_t k = depth; k-- > 0;) {
        const DJP2SparseTagTree::Node* held = tree.Find(path[k]);
        if (held && held->low > m)
            m = held->low;
        value = held ? held->value : DJP2SparseTagTree::Node().value;
        if ((m < threshold && m < value) || (held && held->low < m)) {
            DJP2SparseTagTree::Node& node = tree.Hold(path[k]);
            while (m < threshold && m < node.value) {
                if (bits.Bit())
                    node.value = m;
                else
                    ++m;
            }
            node.low = m;
            value = node.value;
            if (changed && int32_t(k) > *changed)
                *changed = int32_t(k);
        }
    }
    return value < threshold;
}

namespace {

// Passes from p passes coded to the end of the codeword segment they are in.
// Without termination or bypass all of a code-block's passes are one
// segment; a header that declares more passes than a code-block can have
// starts another segment, with a length of its own, every
// kMaxCodeBlockPasses passes, as OpenJPEG reads it.
uint32_t PassesToSegmentEnd(uint32_t p, uint32_t mode) {
    if (mode & kModeTermAll)
        return 1;
    if (!(mode & kModeBypass))
        return kMaxCodeBlockPasses - p % kMaxCodeBlockPasses;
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
// inclusion, new passes, Lblock (from 3 again in each layer where the tile's
// headers code the lengths so) and the segment lengths. The block is set up
// when first included. Returns the highest level of the inclusion tree the
// header changed (-1 for none).
template <class Input>
int32_t ReadBlockHeader(DJP2Tile& tile, DJP2Band& band, DJP2Precinct& pr, DJP2PacketBitReader<Input>& bits,
                        uint32_t i, uint32_t layer) {
    DJP2CodeBlock* blk = pr.Find(i);
    const bool first = !blk || blk->passes == 0;
    int32_t changed = -1;
    const bool included = first ? DecodeTagTree(pr.inclusion, bits, i, layer + 1, &changed) : bits.Bit() != 0;
    if (!included)
        return changed;
    if (first) {
        if (!blk)
            blk = &tile.IncludeBlock(band, pr, i);
        uint32_t t = 1;
        while (!DecodeTagTree(pr.zeroPlanes, bits, i, t))
            ++t;
        blk->SetZeroBitPlanes(t - 1);
    }
    uint32_t n = NewPasses(bits);
    if (tile.LengthsPerLayer())
        blk->lblock = 3;
    while (bits.Bit())
        ++blk->lblock;
    uint32_t p = blk->passes;
    while (n > 0) {
        uint32_t k = PassesToSegmentEnd(p, blk->mode);
        if (k > n)
            k = n;
        const uint64_t length = bits.Bits(blk->lblock + FloorLog2(k));
        blk->AddSegment(layer, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(length), k);
        p += k;
        n -= k;
    }
    return changed;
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
//
// The bounds along the path being walked are kept per level; a header that
// changes the tree below a node makes the bounds from the highest level it
// changed down to that node be read again before the node's next child.
template <class Input>
class PrecinctHeaderWalk {
public:
    PrecinctHeaderWalk(DJP2Tile& tile, DJP2Band& band, DJP2Precinct& pr, DJP2PacketBitReader<Input>& bits,
                       uint32_t layer)
        : tile_(tile), band_(band), pr_(pr), bits_(bits), layer_(layer), tree_(pr.inclusion) {
        uint32_t w = tree_.columns, h = tree_.rows, offset = 0;
        for (uint32_t k = 0; k < tree_.levelCount && k < kMaxLevels; ++k) {
            width_[k] = w;
            offset_[k] = offset;
            offset += w * h;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }

    // Code-block headers read.
    uint64_t Headers() const { return headers_; }

    void Run() {
        const uint32_t levels = tree_.levelCount;
        if (levels == 0 || levels > kMaxLevels)
            return;
        lows_[levels] = 0;
        for (uint32_t y = 0; y < tree_.rows;) {
            rowEnd_ = tree_.rows;
            coded_ = false;
            stale_ = -1;
            Visit(levels - 1, 0, y);
            y = coded_ ? y + 1 : rowEnd_;
        }
    }

private:
    // Levels of a tree over at most 2^15 x 2^15 code-blocks, and then some.
    static constexpr uint32_t kMaxLevels = 40;

    uint32_t Node(uint32_t k, uint32_t x, uint32_t y) const { return offset_[k] + (y >> k) * width_[k] + x; }
    uint32_t OwnLow(uint32_t k, uint32_t x, uint32_t y) const {
        const DJP2SparseTagTree::Node* n = tree_.Find(Node(k, x, y));
        return n ? n->low : 0;
    }

    // lows_[k]: the largest lower bound on the path from the root to node
    // (k, x) of row y.
    void Visit(uint32_t k, uint32_t x, uint32_t y) {
        lows_[k] = std::max(lows_[k + 1], OwnLow(k, x, y));
        if (lows_[k] >= layer_ + 1) {
            rowEnd_ = std::min(rowEnd_, ((y >> k) + 1) << k);
            return;
        }
        if (k == 0) {
            stale_ = std::max(stale_, ReadBlockHeader(tile_, band_, pr_, bits_, y * tree_.columns + x, layer_));
            coded_ = true;
            ++headers_;
            return;
        }
        const uint32_t below = width_[k - 1];
        Visit(k - 1, 2 * x, y);
        if (2 * x + 1 < below) {
            if (stale_ >= int32_t(k)) {
                for (uint32_t j = std::min(uint32_t(stale_), tree_.levelCount - 1) + 1; j-- > k;)
                    lows_[j] = std::max(lows_[j + 1], OwnLow(j, x >> (j - k), y));
                stale_ = int32_t(k) - 1;
            }
            Visit(k - 1, 2 * x + 1, y);
        }
    }

    DJP2Tile& tile_;
    DJP2Band& band_;
    DJP2Precinct& pr_;
    DJP2PacketBitReader<Input>& bits_;
    const uint32_t layer_;
    const DJP2SparseTagTree& tree_;
    uint32_t width_[kMaxLevels] = {};
    uint32_t offset_[kMaxLevels] = {};
    uint32_t lows_[kMaxLevels + 1] = {};
    uint32_t rowEnd_ = 0;
    int32_t stale_ = -1;  // the highest level whose bounds on the path may have risen
    bool coded_ = false;
    uint64_t headers_ = 0;
};

// Skips an SOP marker segment when one starts here.
template <class Input>
void SkipSop(Input& in) {
    uint16_t marker = 0;
    if (in.Peek16(marker) && marker == kMarkerSOP)
        in.Skip(6);
}

// Takes the EPH marker that ends a packet header. Where the coding style
// declares EPH markers, every packet header is followed by one, an empty
// packet's too: a header without it was not written as one (zeroed or
// shifted data read as packets), which is told with `place`. Where only
// SOP markers are declared, an EPH there is passed over.
template <class Input>
void TakeEph(Input& in, bool declared, const DiagnOutputRef& diag, const DJP2TilePartPlace& place) {
    uint16_t marker = 0;
    if (in.Peek16(marker) && marker == kMarkerEPH)
        in.Skip(2);
    else if (declared)
        diag.Warn(DJP2EphMissingAt(place));
}

} // namespace

template <class Input>
void DJP2Tile::DecodePacket(Input& in, uint32_t l, uint32_t r, uint32_t c, uint32_t px, uint32_t py) {
    DJP2TileComponentPackets& pk = packets_[c];
    if (r < pk.firstResolution || r > pk.levels.Count())
        return;
    const bool markers = coding_.cod.sop || coding_.cod.eph;
    if (markers)
        SkipSop(in);
    ++packetHeadersRead_;
    DJP2PacketBitReader<Input> bits(in, diag_, readingPlace_);
    const bool present = bits.Bit() != 0;
    if (present)
        packetsWithData_ = packetsNamed_ + 1;
    // A recording tile keeps a precinct only until its last layer is read.
    const bool retire = recording_ && precinctsHeld_ != 0 && l + 1 >= coding_.cod.layers;
    if (!present && !retire) {
        // An empty packet sets nothing up.
        bits.Finish(true);
        if (markers)
            TakeEph(in, coding_.cod.eph, diag_, readingPlace_);
        return;
    }
    // The bands of the resolution that hold precinct (px, py), and its index.
    DJP2Band* bands[3];
    uint32_t count = 0;
    auto add = [&](DJP2Band& band) {
        if (px < band.precinctColumns && py < band.precinctRows)
            bands[count++] = &band;
    };
    if (r == 0) {
        add(pk.ll);
    } else {
        DJP2LevelBands& lb = pk.levels[pk.levels.Count() - r];
        add(lb.hl);
        add(lb.lh);
        add(lb.hh);
    }
    const uint32_t k = count ? py * bands[0]->precinctColumns + px : 0;
    // A packet with data sets up the precinct in each band (code-blocks are
    // set up as the header includes them).
    DJP2Precinct* precincts[3] = {};
    if (present)
        for (uint32_t b = 0; b < count; ++b) {
            precincts[b] = ReachPrecinct(*bands[b], k);
            if (!precincts[b])
                continue;
            PrecinctHeaderWalk<Input> walk(*this, *bands[b], *precincts[b], bits, l);
            walk.Run();
            counts_.blockHeaders += walk.Headers();
        }
    // Headers read with each layer's lengths from Lblock 3 again must end
    // in zero padding bits, the empty packets' and the others' alike.
    bits.Finish(!present || LengthsPerLayer());
    if (markers)
        TakeEph(in, coding_.cod.eph, diag_, readingPlace_);
    if (present) {
        const uint32_t lastLayer = coding_.cod.layers ? coding_.cod.layers - 1 : 0;
        const bool noted = c < recordedComponents_;
        for (uint32_t b = 0; b < count; ++b) {
            if (!precincts[b])
                continue;
            for (auto& [index, blk] : precincts[b]->blocks)
                if (recording_) {
                    blk.RecordLayer(l, in, noted);
                    passesPastPlanes_ = passesPastPlanes_ || blk.DeclaresPassesPastItsPlanes();
                } else {
                    blk.DecodeLayer(l, in, lastLayer, scratch_);
                }
        }
    }
    if (recording_ && l + 1 >= coding_.cod.layers)
        for (uint32_t b = 0; b < count; ++b)
            RetirePrecinct(*bands[b], k);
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
    if (it.Layer() < coding_.cod.layers) {
        const uint64_t from = in.Position();
        DecodePacket(in, it.Layer(), it.Resolution(), it.Component(), it.PrecinctX(), it.PrecinctY());
        lastPacket_ = PacketPlace{from, in.Position() - from};
    }
    ++packetsNamed_;
    it.Advance();
    return true;
}

bool DJP2Tile::NamesAPacketLeft() {
    DJP2PacketIterator& it = Iterator();
    while (it.Valid() && it.Layer() >= coding_.cod.layers)
        it.Advance();
    return it.Valid();
}

void DJP2Tile::FinishCodeBlocks() {
    ForEachBand([&](DJP2Band& b) {
        for (auto& [k, precinct] : b.precincts)
            for (auto& [i, blk] : precinct.blocks)
                blk.Finish(scratch_);
    });
}

#define VQ_PACKET_INPUT(Input)                                                                                 \
    template class DJP2PacketBitReader<Input>;                                                                 \
    template bool DecodeTagTree<Input>(DJP2SparseTagTree&, DJP2PacketBitReader<Input>&, uint32_t, uint32_t,        \
                                       int32_t*);                                                              \
    template bool DJP2Tile::DecodeNextPacket<Input>(Input&);
VQ_PACKET_INPUT(MemoryBoundedInputBE)
VQ_PACKET_INPUT(BoundedInputBE)
