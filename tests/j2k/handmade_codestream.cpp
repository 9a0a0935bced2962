/*
 * Builds JPEG 2000 code-streams and JP2 files as byte strings. A HandCodestream's fields give the
 * main header, and the same fields give the tile and packet counts that the tile-part bodies have
 * to match. A packet with data is coded through two tag trees and a bit writer into its header,
 * and the code-blocks' bytes follow. EmptyImage and OneBlockImage join header, tile-parts and end
 * marker into whole streams, and Jp2File wraps a stream in boxes.
 */
#include "j2k/handmade_codestream.h"

#include <algorithm>

namespace j2ktest {

namespace {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kQCD = 0xFF5C, kSOT = 0xFF90, kSOD = 0xFF93,
                   kEOC = 0xFFD9;

// The 64-bit sum keeps a + b - 1 from wrapping for 32-bit sizes; b must not be 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The length counts its own four bytes and the four of `type`, so `type` must be exactly four
// characters.
std::string Box(const std::string& type, const std::string& body) { return Be32(uint32_t(8 + body.size())) + type + body; }

// Packet header bits, most significant first; a byte after 0xFF holds seven.
class HeaderBits {
public:
    void Put(uint32_t bit) {
        byte_ = (byte_ << 1) | (bit & 1);
        // With seven bits after a 0xFF, the byte's top bit stays 0, so the pair can't look like a
        // marker.
        if (++count_ == (last_ == 0xFF ? 7 : 8))
            Flush();
    }
    void Put(uint32_t value, uint32_t bits) {
        while (bits--)
            Put(value >> bits);
    }
    // The header's bytes: the last one padded with zeros, and a 0 byte after
    // a final 0xFF.
    std::string Finish() {
        if (count_)
            Flush(last_ == 0xFF ? 7 : 8);
        // Here count_ is 0, so this writes a whole zero byte: a header may not end in 0xFF.
        if (last_ == 0xFF)
            Flush(8);
        return bytes_;
    }

private:
    void Flush(uint32_t width = 0) {
        // Moves the pending bits to the top of the byte: 101 with width 8 becomes 0xA0. Full bytes
        // come with width 0 and need no shift.
        if (width)
            byte_ <<= width - count_;
        last_ = byte_ & 0xFF;
        bytes_ += char(last_);
        byte_ = count_ = 0;
    }
    std::string bytes_;
    // last_ starts at 0, so the first byte holds eight bits.
    uint32_t byte_ = 0, count_ = 0, last_ = 0;
};

// A tag tree over columns x rows leaves, coding each leaf's value against a
// threshold as a packet header does: a node's value is its children's least.
class TagTree {
public:
    TagTree(uint32_t columns, uint32_t rows, const std::vector<uint32_t>& leaves) {
        levels_.push_back({columns, rows, std::vector<Node>(leaves.size())});
        for (size_t i = 0; i < leaves.size(); ++i)
            levels_[0].nodes[i].value = leaves[i];
        // Halves each side, rounding up, until one root is left: 3 x 2 leaves give 2 x 1, then 1 x
        // 1.
        while (levels_.back().columns * levels_.back().rows > 1) {
            const Level& below = levels_.back();
            Level up{(below.columns + 1) / 2, (below.rows + 1) / 2, {}};
            up.nodes.resize(size_t(up.columns) * up.rows);
            for (uint32_t y = 0; y < below.rows; ++y)
                for (uint32_t x = 0; x < below.columns; ++x) {
                    Node& parent = up.nodes[size_t(y / 2) * up.columns + x / 2];
                    parent.value = std::min(parent.value, below.nodes[size_t(y) * below.columns + x].value);
                }
            // `below` refers into levels_, and this push may move its elements, so it must come
            // after the last use of `below`.
            levels_.push_back(std::move(up));
        }
    }
    // Walks from the root down to the leaf, writing a 0 for each step a node's lower bound rises
    // and a 1 when it reaches the value. Each node keeps its bound and whether its 1 is written,
    // so later leaves don't repeat those bits. A leaf of 2 under a root of 0 gives 1 for the root,
    // then 0 0 1.
    void Code(uint32_t leaf, uint32_t threshold, HeaderBits& bits) {
        const uint32_t x = leaf % levels_[0].columns, y = leaf / levels_[0].columns;
        uint32_t low = 0;
        for (size_t k = levels_.size(); k-- > 0;) {
            Node& node = levels_[k].nodes[size_t(y >> k) * levels_[k].columns + (x >> k)];
            // A child is never less than its parent, so the parent's bound carries over and costs
            // no bits.
            low = std::max(low, node.low);
            while (low < threshold) {
                if (low >= node.value) {
                    if (!node.known)
                        bits.Put(1);
                    node.known = true;
                    break;
                }
                bits.Put(0);
                ++low;
            }
            node.low = low;
        }
    }

private:
    struct Node {
        uint32_t value = UINT32_MAX, low = 0;
        bool known = false;
    };
    struct Level {
        uint32_t columns, rows;
        std::vector<Node> nodes;
    };
    std::vector<Level> levels_;
};

} // namespace

std::string Be16(uint32_t v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Segment(uint16_t marker, const std::string& body) {
    return Be16(marker) + Be16(uint32_t(body.size() + 2)) + body;
}

std::string HandCodestream::MainHeader() const {
    // width and height are extents on the reference grid, counted from its origin: the image
    // itself is width - x0 across.
    std::string siz = Be16(0) + Be32(width) + Be32(height) + Be32(x0) + Be32(y0) + Be32(tileWidth) +
                      Be32(tileHeight) + Be32(tileX0) + Be32(tileY0) + Be16(uint32_t(components.size()));
    for (const auto& c : components)
        siz += std::string{char(c[0]), char(c[1]), char(c[2])};
    // One exponent byte per band, enough for any precision.
    std::string qcd(1, char(0x40));
    // The exponent sits in the upper five bits. Two levels need seven bytes: LL and three bands a
    // level.
    for (int k = 0; k < 1 + 3 * levels; ++k)
        qcd += char(10 << 3);
    return Be16(kSOC) + Segment(kSIZ, siz) + CodSegment() + Segment(kQCD, qcd) + extra;
}

std::string HandCodestream::CodSegment() const {
    // Scod's lowest bit announces the precinct bytes, of which there must then be levels + 1.
    return Segment(kCOD, std::string{char((precincts.empty() ? 0 : 1) | markers), char(order)} + Be16(layers) +
                             std::string{char(mct), char(levels), char(xcb), char(ycb), char(blockStyle),
                                         char(transform)} +
                             precincts);
}

uint32_t HandCodestream::TileCount() const {
    // Tiles are counted from the grid's own origin, not the image's: a width of 130 with 64-wide
    // tiles from 0 gives 3 columns.
    return uint32_t(CeilDiv(width - tileX0, tileWidth) * CeilDiv(height - tileY0, tileHeight));
}

uint32_t HandCodestream::PacketsPerTile() const {
    // Precincts per resolution of a tile at the grid's origin, by the
    // standard's partition of each resolution's range.
    const uint64_t tw = std::min<uint64_t>(tileWidth, width - x0), th = std::min<uint64_t>(tileHeight, height - y0);
    uint64_t packets = 0;
    for (const auto& c : components)
        for (uint32_t r = 0; r <= levels; ++r) {
            // Without precinct bytes both exponents are 15, the standard's default.
            const uint32_t p = precincts.empty() ? 0xFF : uint8_t(precincts[r]);
            const uint64_t dx = uint64_t(c[1]) << (levels - r), dy = uint64_t(c[2]) << (levels - r);
            const uint64_t rx0 = CeilDiv(x0, dx), rx1 = CeilDiv(x0 + tw, dx);
            const uint64_t ry0 = CeilDiv(y0, dy), ry1 = CeilDiv(y0 + th, dy);
            const uint64_t px = uint64_t(1) << (p & 0x0F), py = uint64_t(1) << (p >> 4);
            // Precincts are anchored at coordinate 0, so the start rounds down and the end up: a
            // range of 0 to 64 with 16-wide precincts spans 4. An empty resolution has no packets.
            if (rx1 > rx0 && ry1 > ry0)
                packets += (CeilDiv(rx1, px) - rx0 / px) * (CeilDiv(ry1, py) - ry0 / py);
        }
    return uint32_t(packets * layers);
}

std::string TilePart(uint16_t tile, const std::string& body, uint8_t part, uint8_t parts,
                     const std::string& segments, int64_t psot) {
    // SOT takes 12 bytes with its marker and SOD 2, so a one-byte body without segments gives 15.
    // A `psot` of 0 is written as 0; negative values alone select this length.
    const uint32_t length = uint32_t(12 + segments.size() + 2 + body.size());
    return Be16(kSOT) + Be16(10) + Be16(tile) + Be32(psot < 0 ? length : uint32_t(psot)) +
           std::string{char(part), char(parts)} + segments + Be16(kSOD) + body;
}

std::string EmptyPackets(size_t n) { return std::string(n, '\0'); }

std::string BlocksPacket(uint32_t columns, uint32_t rows, const std::vector<PacketBlock>& blocks) {
    const uint32_t count = columns * rows;
    // Inclusion values are layer numbers: 0 for a block in this packet, 1 for one left out. Blocks
    // left out keep 0 zero planes, which may lower their parents' values, but each included leaf
    // still codes its exact number.
    std::vector<uint32_t> inclusion(count, 1), zeroPlanes(count, 0);
    for (const PacketBlock& b : blocks) {
        inclusion[b.index] = 0;
        zeroPlanes[b.index] = b.zeroPlanes;
    }
    TagTree included(columns, rows, inclusion), zeros(columns, rows, zeroPlanes);
    HeaderBits bits;
    std::string bodies;
    bits.Put(1);  // not empty
    for (uint32_t i = 0; i < count; ++i) {
        // Written for left-out blocks too, since a reader asks it of every block in turn.
        included.Code(i, 1, bits);
        const auto b = std::find_if(blocks.begin(), blocks.end(), [i](const PacketBlock& p) { return p.index == i; });
        if (b == blocks.end())
            continue;
        // This threshold is never the limit, so the value is coded in full.
        zeros.Code(i, UINT32_MAX, bits);
        // The number of passes (a codeword of 1 to 16 bits).
        if (b->passes == 1) {
            bits.Put(0);
        } else if (b->passes == 2) {
            bits.Put(2, 2);
        } else if (b->passes <= 5) {
            bits.Put(0xC | (b->passes - 3), 4);
        } else if (b->passes <= 36) {
            // Four ones, then five bits: 10 passes give 1111 00100. The last form, nine ones and
            // seven bits, reaches 164 passes.
            bits.Put(0x1E0 | (b->passes - 6), 9);
        } else {
            bits.Put(0xFF80 | (b->passes - 37), 16);
        }
        // Segments of at most 109 passes, each with its length in Lblock
        // bits plus the floor of the log2 of its passes; Lblock grows from 3
        // until every length fits.
        std::vector<uint32_t> segments;
        // 120 passes split into 109 and 11; with a 48-byte body and a segmentLength of 40, their
        // lengths are 40 and 8.
        for (uint32_t left = b->passes; left > 0; left -= segments.back())
            segments.push_back(std::min(left, 109u));
        auto lengthOf = [&](size_t k) {
            return k + 1 < segments.size() ? b->segmentLength : uint32_t(b->body.size()) - b->segmentLength * uint32_t(k);
        };
        auto log2 = [](uint32_t v) {
            uint32_t r = 0;
            while (v >>= 1)
                ++r;
            return r;
        };
        uint32_t lblock = 3;
        // One Lblock serves all the block's segments, so it grows to suit the neediest. Ten bytes
        // in one pass don't fit 3 bits, so Lblock becomes 4: a 1, a 0, then 1010.
        for (size_t k = 0; k < segments.size(); ++k)
            while ((uint64_t(lengthOf(k)) >> (lblock + log2(segments[k]))) != 0)
                ++lblock;
        for (uint32_t n = 3; n < lblock; ++n)
            bits.Put(1);
        bits.Put(0);
        for (size_t k = 0; k < segments.size(); ++k)
            bits.Put(lengthOf(k), lblock + log2(segments[k]));
        // Bodies are held back because they all follow the complete header, in index order.
        bodies += b->body;
    }
    return bits.Finish() + bodies;
}

std::string OneBlockPacket(uint32_t columns, uint32_t rows, uint32_t block, uint32_t zeroPlanes,
                           const std::string& body) {
    // A single pass makes a single segment, so segmentLength can stay 0.
    return BlocksPacket(columns, rows, {{block, zeroPlanes, 1, body}});
}

std::string EmptyImage(const HandCodestream& c, uint32_t tile, const std::string& segments) {
    std::string s = c.MainHeader();
    // The first tile's packet count is used for every tile, so the tiles must all hold equally
    // many.
    for (uint32_t t = 0; t < c.TileCount(); ++t)
        s += TilePart(uint16_t(t), EmptyPackets(c.PacketsPerTile()), 0, 1, t == tile ? segments : "");
    return s + Eoc();
}

std::string OneBlockImage(const HandCodestream& c, uint32_t zeroPlanes, const std::string& body) {
    const uint64_t ll = uint64_t(1) << c.levels;
    // xcb is the width exponent less 2. A 256-wide image with one level has a 128-wide LL band, or
    // 2 columns of 64.
    const uint64_t columns = CeilDiv(CeilDiv(c.width, ll), uint64_t(4) << c.xcb);
    const uint64_t rows = CeilDiv(CeilDiv(c.height, ll), uint64_t(4) << c.ycb);
    std::string packets;
    // In LRCP with one layer, resolution 0 of every component comes first, so these packets lead
    // and the empty ones follow.
    for (size_t k = 0; k < c.components.size(); ++k)
        packets += OneBlockPacket(uint32_t(columns), uint32_t(rows), 0, zeroPlanes, body);
    packets += EmptyPackets(c.PacketsPerTile() - c.components.size());
    return c.MainHeader() + TilePart(0, packets) + Eoc();
}

std::string Eoc() { return Be16(kEOC); }

std::string Jp2File(const std::string& codestream, uint32_t width, uint32_t height, uint16_t components,
                    uint8_t bits) {
    // The image header box puts height before width, the reverse of SIZ.
    const std::string ihdr = Be32(height) + Be32(width) + Be16(components) + std::string{char(bits - 1), 7, 0, 0};
    const std::string colr = std::string{1, 0, 0} + Be32(components >= 3 ? 16 : 17);
    return Box("jP  ", Be32(0x0D0A870A)) + Box("ftyp", "jp2 " + Be32(0) + "jp2 ") +
           Box("jp2h", Box("ihdr", ihdr) + Box("colr", colr)) + Box("jp2c", codestream);
}

} // namespace j2ktest
