// Tile geometry and structure: the tile grid of the decoder object, tile and
// tile-component rectangles, sub-band planes, precinct and code-block
// partitions, checked against the reference-grid formulas written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/decoder/geometry.h"
#include "j2k/decoder/tile.h"

#include "j2k/handmade_codestream.h"

namespace {

using j2ktest::Be16;
using j2ktest::Be32;
using j2ktest::Segment;

// Builds small JPEG 2000 code-streams in memory, opens them in the decoder and checks the geometry
// derived from their headers. A Spec becomes bytes in Stream, Decoder reads the main header from
// those bytes, and the tests ask its code-stream object for tiles. The streams carry no packet
// data, so the tests that look at code-blocks call BuildPacketStructure first and then
// SetUpWholeTile, which enters precincts and code-blocks by hand. Expected values are worked
// numbers or come from FormulaBand, which computes a band apart from the decoder.
struct Spec {
    Spec(uint32_t xs, uint32_t ys, uint32_t x0, uint32_t y0, uint32_t xts, uint32_t yts, uint32_t xt0, uint32_t yt0)
        : xsiz(xs), ysiz(ys), xo(x0), yo(y0), xt(xts), yt(yts), xto(xt0), yto(yt0) {}
    uint32_t xsiz, ysiz, xo, yo, xt, yt, xto, yto;
    // Horizontal and vertical sampling step per component; the number of pairs is also the
    // component count written to SIZ.
    std::vector<std::pair<int, int>> sampling = {{1, 1}};
    // xcb and ycb hold the code-block size exponents less 2, as COD stores them: 4 stands for 2^6
    // = 64 samples.
    uint8_t levels = 2, xcb = 4, ycb = 4;
    std::string precincts;  // one byte per resolution; empty for the default
    int qcdLevels = -1;     // -1: as many as the levels
    bool eoc = false;
};

// Concatenates SOC, SIZ, COD and QCD, then ends the main header with either EOC or a tile-part
// header. Values are not checked against each other, so a Spec can describe a mismatch, such as
// too few quantisation steps.
std::string Stream(const Spec& s) {
    std::string siz = Be16(0) + Be32(s.xsiz) + Be32(s.ysiz) + Be32(s.xo) + Be32(s.yo) + Be32(s.xt) + Be32(s.yt) +
                      Be32(s.xto) + Be32(s.yto) + Be16(uint32_t(s.sampling.size()));
    // Three bytes a component: 7 is the precision less one, so samples are unsigned 8-bit, then
    // the two sampling steps.
    for (auto [x, y] : s.sampling)
        siz += std::string{7, char(x), char(y)};
    // The low bit of the first byte announces that precinct sizes follow, so it has to agree with
    // whether the precincts string is empty. The rest is layer-first order, 2 layers, no component
    // transform and, in the last byte, the reversible 5/3 wavelet.
    const std::string cod = std::string{char(s.precincts.empty() ? 0 : 1), 0} + Be16(2) +
                            std::string{0, char(s.levels), char(s.xcb), char(s.ycb), 0, 1} + s.precincts;
    // Style 0 in the low five bits means no quantisation, so one byte per band follows; the top
    // three bits give 2 guard bits.
    std::string qcd(1, char(0x40));
    const int ql = s.qcdLevels < 0 ? s.levels : s.qcdLevels;
    // One exponent for LL and three for each level, held in the upper five bits of the byte. Three
    // levels take 1 + 3 * 3 = 10 bytes.
    for (int k = 0; k < 1 + 3 * ql; ++k)
        qcd += char((9 + k % 3) << 3);
    return Be16(kMarkerSOC) + Segment(kMarkerSIZ, siz) + Segment(kMarkerCOD, cod) + Segment(kMarkerQCD, qcd) +
           (s.eoc ? Be16(kMarkerEOC) : Be16(kMarkerSOT) + Be16(10) + std::string(8, '\0'));
}

// Owns the bytes together with the readers over them. The input is given a pointer into the
// string, so bytes is declared first: it is built before the readers and destroyed after them.
struct Decoder {
    explicit Decoder(const Spec& s) : bytes(Stream(s)) {
        in.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        cs.AttachInput(&in);
        cs.ReadMainHeader();
    }
    std::string bytes;
    MemoryBoundedInputBE in;
    DJP2Codestream<MemoryBoundedInputBE> cs;
};

// The sum is formed in 64 bits so that adding b - 1 to a large 32-bit coordinate cannot wrap. b
// must not be 0.
uint32_t CeilDiv32(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

} // namespace

TEST(J2KTile, GridOfTheDecoder) {
    {
        Decoder d(Spec{640, 480, 0, 0, 256, 256, 0, 0});
        EXPECT_TRUE(d.cs.Open());
        ASSERT_EQ(d.cs.TileCount(), 6u);
        // 640 x 480 in 256 x 256 tiles makes 3 columns by 2 rows, numbered along the rows. Tile 2
        // ends the first row and is clipped to 640 - 512 = 128 wide; tile 5 below it is clipped to
        // 480 - 256 = 224 high.
        EXPECT_EQ(d.cs.Tile(2).Rect(), J2KRect(512, 0, 128, 256));
        EXPECT_EQ(d.cs.Tile(5).Rect(), J2KRect(512, 256, 128, 224));
    }
    {
        Decoder d(Spec{400, 100, 100, 0, 256, 256, 0, 0});
        ASSERT_EQ(d.cs.TileCount(), 2u);  // ceil(400 / 256)
        // Columns are counted from the grid origin 0, not from the image origin 100, which merely
        // clips the first tile to 256 - 100 = 156.
        EXPECT_EQ(d.cs.Tile(0).Rect(), J2KRect(100, 0, 156, 100));
        EXPECT_EQ(d.cs.Tile(1).Rect(), J2KRect(256, 0, 144, 100));
    }
    {   // A grid origin moved back below zero by the SIZ reader.
        Decoder d(Spec{60, 48, 10, 0, 64, 48, 40, 0});
        // The origin 40 lies right of the image origin 10, so it goes back one tile width: 40 - 64
        // = -24. The columns then span -24 to 40 and 40 to 104, clipped to the image's 10 to 60.
        EXPECT_EQ(d.cs.MainHeader().tileOrigin.first, -24);
        ASSERT_EQ(d.cs.TileCount(), 2u);
        EXPECT_EQ(d.cs.Tile(0).Rect(), J2KRect(10, 0, 30, 48));
        EXPECT_EQ(d.cs.Tile(1).Rect(), J2KRect(40, 0, 20, 48));
    }
    {   // A header that ends with EOC: not open, tiles exist all the same.
        Spec s{64, 64, 0, 0, 32, 32, 0, 0};
        s.eoc = true;
        Decoder d(s);
        EXPECT_FALSE(d.cs.Open());
        EXPECT_EQ(d.cs.TileCount(), 4u);
    }
}

TEST(J2KTile, ComponentRectanglesFollowTheSamplingFactors) {
    Spec s{8, 8, 1, 0, 8, 8, 0, 0};
    s.sampling = {{1, 1}, {2, 3}};
    Decoder d(s);
    EXPECT_EQ(d.cs.Tile(0).ComponentRect(0), J2KRect(1, 0, 7, 8));
    // The width is the difference of the rounded ends, 4 - 1 = 3; rounding up the tile's own width
    // 7 / 2 would give 4.
    EXPECT_EQ(d.cs.Tile(0).ComponentRect(1), J2KRect(1, 0, 3, 3));  // x 1 to 4, y 0 to ceil(8 / 3)
}

TEST(J2KTile, GridPartitionCells) {
    // Arguments are start, length and cell size exponent: the range 5 to 205 cut at multiples of
    // 64.
    const GridPartition p(5, 200, 6);
    ASSERT_EQ(p.count, 4u);  // cells 0-63, 64-127, 128-191, 192-204
    EXPECT_EQ(p.Length(0), 59u);
    EXPECT_EQ(p.Length(1), 64u);
    EXPECT_EQ(p.Length(3), 13u);
    // Offsets count from the start of the range, not from the grid: 128 - 5 = 123.
    EXPECT_EQ(p.Offset(2), 123u);
    // With both ends on cell borders there is no extra cell, and a range of length 0 has none.
    EXPECT_EQ(GridPartition(64, 64, 6).count, 1u);
    EXPECT_EQ(GridPartition(64, 0, 6).count, 0u);
    EXPECT_EQ(GridPartition(70, 3, 15).Length(0), 3u);
}

namespace {

// Band rectangle by the reference-grid formula: level d, orientation offsets
// (xo, yo): ceil((t - 2^(d-1) xo) / 2^d) at both ends.
J2KRect FormulaBand(const J2KRect& tc, uint32_t d, uint32_t xo, uint32_t yo) {
    // d must be at least 1, because the offset shifts by d - 1. The subtraction is signed since
    // the offset can exceed t: t = 1, d = 2, o = 1 gives 1 - 2 = -1, whose ceiling over 4 is 0.
    // The value stays above -2^d, so 0 is right whenever it is not positive.
    auto end = [&](uint64_t t, uint32_t o) {
        const int64_t v = int64_t(t) - int64_t(o) * (int64_t(1) << (d - 1));
        return v <= 0 ? 0 : CeilDiv32(uint64_t(v), uint64_t(1) << d);
    };
    const uint32_t x0 = end(tc.x0, xo), x1 = end(tc.x1(), xo), y0 = end(tc.y0, yo), y1 = end(tc.y1(), yo);
    return J2KRect(x0, y0, x1 - x0, y1 - y0);
}

// Sets up every precinct of the band and includes every code-block of each,
// as packets with data for all of them would.
void SetUpWholeBand(DJP2Tile& t, DJP2Band& band) {
    // ReachPrecinct may return null, as for a precinct without code-blocks, and such an index is
    // passed over.
    for (uint32_t k = 0; k < band.precinctColumns * band.precinctRows; ++k)
        if (DJP2Precinct* p = t.ReachPrecinct(band, k))
            for (uint32_t b = 0; b < p->blockColumns * p->blockRows; ++b)
                t.IncludeBlock(band, *p, b);
}

// Needs BuildPacketStructure to have run on the tile, since it walks the bands found in Packets.
void SetUpWholeTile(DJP2Tile& t, uint32_t components) {
    for (uint32_t c = 0; c < components; ++c) {
        DJP2TileComponentPackets& pk = t.Packets(c);
        SetUpWholeBand(t, pk.ll);
        for (uint32_t i = 0; i < pk.levels.Count(); ++i) {
            SetUpWholeBand(t, pk.levels[i].hl);
            SetUpWholeBand(t, pk.levels[i].lh);
            SetUpWholeBand(t, pk.levels[i].hh);
        }
    }
}

// Every code-block of a band lies in its precinct's part of the band, in the
// band, and together they cover the band exactly once; the band's count of
// code-blocks and its rows of code-blocks agree with them.
void CheckBandCover(const DJP2Band& band, const DJP2PlaneBuffer& plane) {
    // One counter per sample of the band, row by row; an empty band gives an empty vector and
    // passes with no code-blocks.
    std::vector<int> hits(size_t(band.rect.width) * band.rect.height, 0);
    uint64_t blocks = 0;
    std::vector<uint32_t> rowStarts;
    for (const auto& [k, p] : band.precincts) {
        for (const auto& [b, blk] : p.blocks) {
            ++blocks;
            rowStarts.push_back(blk.rect.y0 - band.rect.y0);
            ASSERT_GE(blk.rect.x0, p.bandRect.x0);
            ASSERT_LE(blk.rect.x1(), p.bandRect.x1());
            ASSERT_GE(blk.rect.y0, p.bandRect.y0);
            ASSERT_LE(blk.rect.y1(), p.bandRect.y1());
            ASSERT_GE(blk.rect.x0, band.rect.x0);
            ASSERT_LE(blk.rect.y1(), band.rect.y1());
            const uint32_t bx = blk.rect.x0 - band.rect.x0, by = blk.rect.y0 - band.rect.y0;
            // The code-block must refer to the band's own plane memory, not to a buffer apart: by
            // rows of step down and 4 bytes per sample across.
            EXPECT_EQ(blk.plane.data, plane.Ref().data + size_t(by) * plane.Ref().step + 4 * bx);
            for (uint32_t y = 0; y < blk.rect.height; ++y)
                for (uint32_t x = 0; x < blk.rect.width; ++x)
                    ++hits[size_t(by + y) * band.rect.width + bx + x];
        }
        EXPECT_EQ(p.inclusion.columns, p.blockColumns);
        EXPECT_EQ(p.zeroPlanes.rows, p.blockRows);
    }
    // A count of 0 is a gap between code-blocks, 2 or more an overlap.
    for (int h : hits)
        ASSERT_EQ(h, 1);
    // Comparable only because the caller has set up the whole band; a partly filled one would hold
    // fewer code-blocks than it declares.
    EXPECT_EQ(band.CodeBlockCount(), blocks);
    // Code-blocks side by side push the same start, so the list is sorted and stripped of repeats
    // to match one ascending entry per row.
    std::sort(rowStarts.begin(), rowStarts.end());
    rowStarts.erase(std::unique(rowStarts.begin(), rowStarts.end()), rowStarts.end());
    EXPECT_EQ(band.BlockRowStarts(), rowStarts);
}

} // namespace

TEST(J2KTile, BandsPrecinctsAndCodeBlocksCoverTheirPlanes) {
    struct Case {
        Spec spec;
        uint32_t tile;
    };
    // Makes a 2 x 2 grid of tiles. Tile 1 covers x 32 to 61 and y 5 to 40; tile 3 is the 5-row
    // strip from y 40 to 45.
    Spec a{61, 45, 3, 5, 32, 40, 0, 0};
    a.levels = 3;
    // Lowest resolution first, width exponent in the low four bits and height in the high four.
    // Above resolution 0 a precinct covers half its size in each band: 0x55 is 32 x 32 samples,
    // thus 16 x 16 in HL, LH and HH, which also limits the nominal 64 x 64 code-blocks.
    a.precincts = std::string{0x22, 0x33, 0x44, 0x55};
    Spec b{97, 70, 0, 0, 97, 70, 0, 0};
    b.levels = 2;
    b.sampling = {{1, 1}, {2, 2}};
    b.xcb = 5;
    b.ycb = 3;
    b.precincts = std::string{0x33, 0x23, 0x34};  // code-blocks wider than half a precinct
    Spec c{1, 1, 0, 0, 1, 1, 0, 0};
    c.levels = 5;
    for (const Case& k : {Case{a, 1}, Case{a, 3}, Case{b, 0}, Case{c, 0}}) {
        Decoder d(k.spec);
        DJP2Tile& t = d.cs.Tile(k.tile);
        t.BuildPacketStructure();
        SetUpWholeTile(t, uint32_t(k.spec.sampling.size()));
        uint64_t declared = 0;
        for (uint32_t comp = 0; comp < k.spec.sampling.size(); ++comp) {
            SCOPED_TRACE("tile " + std::to_string(k.tile) + " component " + std::to_string(comp));
            const J2KRect tc = t.ComponentRect(comp);
            const SubbandPlanes& pl = t.Planes(comp);
            const DJP2TileComponentPackets& pk = t.Packets(comp);
            const uint32_t nl = k.spec.levels;
            ASSERT_EQ(pk.levels.Count(), nl);
            // Level index 0 is the finest decomposition, d = 1, so the index is d - 1.
            for (uint32_t d = 1; d <= nl; ++d) {
                const DJP2LevelBands& lb = pk.levels[d - 1];
                EXPECT_EQ(lb.hl.rect, FormulaBand(tc, d, 1, 0));
                EXPECT_EQ(lb.lh.rect, FormulaBand(tc, d, 0, 1));
                EXPECT_EQ(lb.hh.rect, FormulaBand(tc, d, 1, 1));
                EXPECT_EQ(pl.level[d - 1].hh.Size(), IntPair(lb.hh.rect.width, lb.hh.rect.height));
                CheckBandCover(lb.hl, pl.level[d - 1].hl);
                CheckBandCover(lb.lh, pl.level[d - 1].lh);
                CheckBandCover(lb.hh, pl.level[d - 1].hh);
                // Nominal range of the band in bits: Ssiz precision field 7, HH gain 2.
                if (!lb.hh.precincts.empty() && !lb.hh.precincts.begin()->second.blocks.empty()) {
                    // The field 7 stands for 8-bit samples, hence the added 1: 8 + 2 = 10 bits.
                    EXPECT_EQ(lb.hh.precincts.begin()->second.blocks.begin()->second.rangeBits, 7u + 2u + 1u);
                }
                declared += lb.hl.CodeBlockCount() + lb.lh.CodeBlockCount() + lb.hh.CodeBlockCount();
            }
            declared += pk.ll.CodeBlockCount();
            const J2KRect ll = FormulaBand(tc, nl, 0, 0);
            EXPECT_EQ(pk.ll.rect, J2KRect(CeilDiv32(tc.x0, 1u << nl), CeilDiv32(tc.y0, 1u << nl), ll.width, ll.height));
            CheckBandCover(pk.ll, pl.ll);
            // Precinct grids agree with the iterator's counts.
            for (uint32_t r = 0; r <= nl; ++r) {
                // Resolutions count up from the coarsest while level indices count from the
                // finest: with 3 levels, resolution 1 uses index 2 and resolution 3 uses index 0.
                // HL stands in for the three bands of its resolution.
                const DJP2Band& band = r == 0 ? pk.ll : pk.levels[nl - r].hl;
                EXPECT_EQ(band.precinctColumns, t.Iterator().PrecinctColumns(comp, r)) << r;
                EXPECT_EQ(band.precinctRows, t.Iterator().PrecinctRows(comp, r)) << r;
            }
        }
        EXPECT_EQ(t.DeclaredCodeBlocks(), declared);
        EXPECT_EQ(t.Counts().codeBlocks, declared);
    }
}

TEST(J2KTile, OneSampleTileHasCodeBlocksOnlyInNonEmptyBands) {
    // The sample at (0, 0) stays in the low-pass band at each level: LL ends at ceil(1 / 32) = 1,
    // while HL at d = 1 ends at ceil((1 - 1) / 2) = 0.
    Spec s{1, 1, 0, 0, 1, 1, 0, 0};
    s.levels = 5;
    Decoder d(s);
    DJP2Tile& t = d.cs.Tile(0);
    t.BuildPacketStructure();
    SetUpWholeTile(t, 1);
    const DJP2TileComponentPackets& pk = t.Packets(0);
    EXPECT_EQ(pk.firstResolution, 0u);
    EXPECT_FALSE(pk.ll.empty);
    EXPECT_EQ(pk.ll.CodeBlockCount(), 1u);
    EXPECT_EQ(pk.ll.precincts.at(0).blocks.size(), 1u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(pk.levels[i].hl.empty);
        // A precinct without code-blocks is not even set up.
        EXPECT_TRUE(pk.levels[i].hh.precincts.empty());
        EXPECT_EQ(pk.levels[i].hh.CodeBlockCount(), 0u);
    }
    // The LL precinct alone is counted, although SetUpWholeTile tried the other bands too.
    EXPECT_EQ(t.Counts().precincts, 1u);
}

TEST(J2KTile, TileWhoseLowBandsAreEmptyStartsAtAHigherResolution) {
    // A tile one sample wide at an odd x: its low-pass ranges are empty.
    Spec s{2, 4, 1, 0, 4, 4, 0, 0};
    s.levels = 1;
    Decoder d(s);
    DJP2Tile& t = d.cs.Tile(0);
    t.BuildPacketStructure();
    // The tile spans x 1 to 2, so LL runs from ceil(1 / 2) = 1 to ceil(2 / 2) = 1 and has no
    // column. Resolution 1 keeps the one column, through the high-pass bands.
    EXPECT_TRUE(t.Packets(0).ll.empty);
    EXPECT_EQ(t.Packets(0).firstResolution, 1u);
}

TEST(J2KTile, DefaultPrecinctsAndTooFewQuantisationLevels) {
    Spec s{300, 200, 0, 0, 300, 200, 0, 0};
    s.levels = 3;
    {
        Decoder d(s);
        d.cs.Tile(0).BuildPacketStructure();
        const DJP2TileComponentPackets& pk = d.cs.Tile(0).Packets(0);
        // Without sizes in COD a precinct is 2^15 samples a side, so one holds the whole
        // resolution.
        EXPECT_EQ(pk.ll.precinctColumns * pk.ll.precinctRows, 1u);
        EXPECT_EQ(pk.levels[0].hh.precinctColumns * pk.levels[0].hh.precinctRows, 1u);
        EXPECT_EQ(pk.levels[0].hh.CodeBlockCount(), 3u * 2u);  // 150 x 100 in 64 x 64 blocks
    }
    // Leaves 1 + 3 * 2 = 7 steps where 3 levels need 10. The decoder is built outside the
    // expectation, so the header still has to read without throwing and the shortage shows when
    // the packet structure is built.
    s.qcdLevels = 2;
    Decoder d(s);
    using TooFew = DiagnDescrCT<DJP2CSException, 7>;
    EXPECT_THROW(d.cs.Tile(0).BuildPacketStructure(), TooFew);
}

TEST(J2KTile, RetargetedCopyFollowsTheReducedGeometry) {
    Spec s{61, 45, 3, 5, 61, 45, 0, 0};
    s.levels = 3;
    Decoder d(s);
    DJP2Tile& t = d.cs.Tile(0);
    DJP2Tile copy;
    // The copy has its planes and packet structure straight after this call, before the source
    // tile has built its own.
    copy.RetargetFrom(t, 1);
    const J2KRect reduced = ScaleRectUp(t.ComponentRect(0), 1);
    EXPECT_EQ(copy.Planes(0).rect, reduced);
    // A reduction of 1 drops the finest of the 3 levels.
    EXPECT_EQ(copy.Packets(0).levels.Count(), 2u);
    // Level index 0 of the copy is level index 1 of the full tile.
    t.BuildPacketStructure();
    EXPECT_EQ(copy.Packets(0).levels[0].hh.rect, t.Packets(0).levels[1].hh.rect);
    // Reducing removes levels from the fine end, so the LL band, made by the coarsest level, keeps
    // its rectangle.
    EXPECT_EQ(copy.Packets(0).ll.rect, t.Packets(0).ll.rect);
    EXPECT_EQ(copy.Packets(0).levels[0].hh.offset, t.Packets(0).levels[1].hh.offset);
}
