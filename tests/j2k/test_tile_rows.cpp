// A tile decoded row by row (DJP2TileRows) against the same tile decoded
// whole (DJP2Tile::WriteComponents): for every tile of each code-stream and
// every reduction its components allow, each component's rows equal its
// whole plane exactly. The streams cover what makes rows differ from the
// whole plane's geometry: image and tile origins away from 0, edge tiles
// narrower than their coarsest levels (levels with no column), subsampled
// components (4:2:2 without a transform, an alpha plane subsampled beside
// three transformed ones), layers (first in the packet order, so a reduced
// decoding walks the dropped levels' packets too), precincts, and the
// irreversible path with expounded and derived quantisation.
// Three subsampled components under the transform, which the whole tile
// resamples to the tile's grid, are left to the whole tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/decoder/tile_rows.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/recording_output.h"
#include "support/test_env.h"

namespace {

using Codestream = DJP2Codestream<MemoryBoundedInputBE>;

// Raw 8-bit planes of `components` components of width x height sampled by
// `sampling` (x, y per component), each a pseudo-random pattern.
std::string SampledRaw(const std::string& dir, int width, int height, const std::vector<std::pair<int, int>>& sampling) {
    std::string raw;
    uint32_t state = 11;
    for (const auto& s : sampling)
        for (int i = 0; i < ((width + s.first - 1) / s.first) * ((height + s.second - 1) / s.second); ++i) {
            state = state * 1664525u + 1013904223u;
            raw += char(state >> 24);
        }
    const std::string path = dir + "/sampled.raw";
    EXPECT_TRUE(vqtest::writeFile(path, raw));
    return path;
}

std::string RawOption(int width, int height, const std::vector<std::pair<int, int>>& sampling) {
    std::string o = "-F " + std::to_string(width) + "," + std::to_string(height) + "," +
                    std::to_string(sampling.size()) + ",8,u@";
    for (size_t i = 0; i < sampling.size(); ++i)
        o += (i ? ":" : "") + std::to_string(sampling[i].first) + "x" + std::to_string(sampling[i].second);
    return o;
}

// The code-stream with its QCD rewritten to derived quantisation: only the LL
// band's step, from which the decoder derives every other band's (the same
// picture, dequantised otherwise; every decoder derives the steps alike).
std::string DerivedQuantisation(const std::string& cs) {
    const size_t at = j2ktest::FindMarker(cs, 0xFF5C);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return cs;
    const size_t length = size_t(uint8_t(cs[at + 2])) << 8 | uint8_t(cs[at + 3]);
    const char sqcd = char((uint8_t(cs[at + 4]) & 0xE0) | 0x01);
    EXPECT_EQ(uint8_t(cs[at + 4]) & 0x1F, 2);  // expounded: two bytes a band, LL first
    return cs.substr(0, at) + std::string("\xFF\x5C\x00\x05", 4) + sqcd + cs.substr(at + 5, 2) +
           cs.substr(at + 2 + length);
}

// A mid-grey PGM (all-zero coefficients, code-blocks without data) with
// patches of noise here and there: code-blocks with data side by side,
// alone, and rows of code-blocks with none between them.
std::string PatchesPgm(const std::string& dir, int width, int height) {
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const struct {
        int x0, y0, x1, y1;
    } patches[] = {{3, 2, 40, 9}, {50, 70, 54, 140}, {100, 30, 180, 36}, {width - 6, height - 30, width, height}};
    uint32_t state = 5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            bool noise = false;
            for (const auto& p : patches)
                noise = noise || (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1);
            pgm += noise ? char(state >> 24) : char(128);
        }
    const std::string path = dir + "/patches.pgm";
    EXPECT_TRUE(vqtest::writeFile(path, pgm));
    return path;
}

struct Compared {
    uint64_t samples = 0, differing = 0;
    uint32_t decodings = 0, streamable = 0;  // (tile, reduction) pairs, and those decoded row by row
};

// A code-stream in memory, its main header read and its tiles indexed;
// what it warns of goes to `output` when given.
struct OpenCodestream {
    MemoryBoundedInputBE input;
    Codestream cs;
    explicit OpenCodestream(const std::string& bytes, BDiagnOutput* output = nullptr) {
        input.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        cs.SetOutput(output);
        cs.AttachInput(&input);
        cs.ReadMainHeader();
        cs.IndexAndCheckTiles();
    }
};

// Every tile at every reduction: rows against the whole planes.
Compared CompareRowsWithWhole(const std::string& bytes) {
    Compared out;
    OpenCodestream open(bytes);
    Codestream& cs = open.cs;
    const uint32_t n = cs.MainHeader().componentCount;
    for (uint32_t t = 0; t < cs.TileCount(); ++t) {
        for (uint32_t r = 0; cs.ReductionPossible(t, r); ++r) {
            ++out.decodings;
            if (!cs.TileStreamable(t, r))
                continue;
            ++out.streamable;
            std::unique_ptr<DJP2Tile> copy = cs.DecodeTileCopy(t, nullptr, r);
            const std::vector<DJP2PlaneBuffer> planes = Codestream::WriteTileCopyPlanes(*copy, r);
            const std::unique_ptr<DJP2TileRows> rows = cs.TileRows(t, r);
            std::vector<uint32_t> next(n, 0);
            for (uint32_t y = 0; y < rows->Height(); ++y) {
                rows->NextRow();
                for (uint32_t c = 0; c < n; ++c) {
                    const J2KRect& pr = copy->Planes(c).rect;
                    const int32_t* row = rows->Row(c);
                    if (next[c] >= pr.height) {
                        out.differing += row != nullptr;
                        continue;
                    }
                    EXPECT_EQ(rows->Width(c), pr.width);
                    if (!row || rows->Width(c) != pr.width) {
                        out.differing += pr.width;
                        continue;
                    }
                    const int32_t* whole = planes[c].Row(int32_t(next[c]++));
                    for (uint32_t x = 0; x < pr.width; ++x)
                        out.differing += row[x] != whole[x];
                    out.samples += pr.width;
                }
            }
            for (uint32_t c = 0; c < n; ++c)
                EXPECT_EQ(next[c], copy->Planes(c).rect.height) << "component " << c;
        }
    }
    return out;
}

} // namespace

TEST(TileRows, EqualTheWholeTileAtEveryReduction) {
    const std::string dir = vqtest::scratchDir("tile_rows_whole");
    const std::string rgb = j2ktest::WritePnm(dir, "rgb", 86, 52, 3, 5);
    const std::string grey = j2ktest::WritePnm(dir, "grey", 97, 70, 1, 9);
    const std::vector<std::pair<int, int>> s422 = {{1, 1}, {2, 1}, {2, 1}};
    const std::vector<std::pair<int, int>> alpha = {{1, 1}, {1, 1}, {1, 1}, {2, 2}};
    const std::string patches = PatchesPgm(dir, 200, 180);
    // 4 x 1024 code-blocks, one with data in each component (a few bytes
    // of one cleanup pass in the LL band's first).
    j2ktest::HandCodestream tall;
    tall.width = tall.tileWidth = 640;
    tall.height = tall.tileHeight = 2200;
    tall.components = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    tall.levels = 5;
    tall.xcb = 0;
    tall.ycb = 8;
    const std::string body("\x5A\x3C\x96\x21\x07", 5);
    j2ktest::HandCodestream tall97 = tall;
    tall97.transform = 0;
    j2ktest::HandCodestream blank;  // 4 x 4 code-blocks in empty packets, two tiles
    blank.width = 256;
    blank.height = blank.tileHeight = 128;
    blank.tileWidth = 128;
    blank.levels = 4;
    blank.xcb = blank.ycb = 0;
    struct Case {
        const char* name;
        std::string codestream;
    };
    const Case cases[] = {
        // Image origin (3, 5), tile origin (1, 2), 40 x 24 tiles: the last
        // column of tiles is 8 wide and the last row 7 high (from 81 and
        // 50), so their coarsest of 4 levels has no column or no row (the
        // corner tile neither); lossless and irreversible.
        {"origins, narrow edge tiles", j2ktest::Compress(dir, rgb, "-n 5 -d 3,5 -t 40,24 -T 1,2")},
        {"origins, narrow edge tiles, 9/7", j2ktest::Compress(dir, rgb, "-n 5 -d 3,5 -t 40,24 -T 1,2 -I")},
        {"layers and precincts, 9/7", j2ktest::Compress(dir, grey, "-n 4 -I -r 8,3 -c [32,32] -p RPCL -t 48,48")},
        // Layers first: a reduced decoding walks every packet, its packet
        // structure keeping the dropped levels before the kept ones.
        {"layers first, 9/7", j2ktest::Compress(dir, rgb, "-n 4 -I -r 10,4 -p LRCP")},
        {"derived quantisation, 9/7", DerivedQuantisation(j2ktest::Compress(dir, grey, "-n 4 -I -r 6"))},
        {"4:2:2 planes", j2ktest::Compress(dir, SampledRaw(dir, 70, 45, s422), RawOption(70, 45, s422) + " -n 4")},
        {"subsampled alpha", j2ktest::Compress(dir, SampledRaw(dir, 66, 40, alpha), RawOption(66, 40, alpha) +
                                                                                        " -n 3 -mct 1 -t 32,32")},
        {"blank 4 x 4 code-blocks", j2ktest::EmptyImage(blank)},
        {"patches of data, 8 x 32 code-blocks", j2ktest::Compress(dir, patches, "-n 3 -b 8,32")},
        {"patches of data, 8 x 32 code-blocks, 9/7", j2ktest::Compress(dir, patches, "-n 3 -b 8,32 -I -r 4")},
        {"one code-block with data of 4 x 1024", j2ktest::OneBlockImage(tall, 5, body)},
        {"one code-block with data of 4 x 1024, 9/7", j2ktest::OneBlockImage(tall97, 5, body)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.codestream.empty());
        const Compared r = CompareRowsWithWhole(c.codestream);
        // Every tile of these conformant streams decodes row by row.
        EXPECT_GT(r.decodings, 0u);
        EXPECT_EQ(r.streamable, r.decodings);
        EXPECT_GT(r.samples, 0u);
        EXPECT_EQ(r.differing, 0u);
    }
    const Compared resampled = CompareRowsWithWhole(j2ktest::Compress(dir, rgb, "-n 3 -s 2,2"));
    EXPECT_GT(resampled.decodings, 0u);
    EXPECT_EQ(resampled.streamable, 0u);
}

// Decoding only the first components a caller takes: the rows of those
// equal the whole tile's, no code-block of the others is decoded (their
// packets leave no note), and the component transform's three are decoded
// together whenever it takes one of them.
TEST(TileRows, OnlyTheComponentsTakenAreDecoded) {
    const std::string dir = vqtest::scratchDir("tile_rows_taken");
    const std::string raw = j2ktest::WriteRaw(dir, "five", 64, 48, 5, 8, 3);
    struct Case {
        const char* name;
        const char* options;
        uint32_t taken, kept;
    };
    const Case cases[] = {
        {"one of five", "-mct 0", 1, 1},
        {"three of five", "-mct 0", 3, 3},
        {"one of five, transform", "-mct 1", 1, 3},
        {"one of five, transform, 9/7", "-mct 1 -I", 1, 3},
        {"all", "-mct 0", UINT32_MAX, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes =
            j2ktest::Compress(dir, raw, std::string("-F 64,48,5,8,u -n 3 -b 16,16 ") + c.options);
        ASSERT_FALSE(bytes.empty());
        OpenCodestream open(bytes);
        Codestream& cs = open.cs;
        std::unique_ptr<DJP2Tile> copy = cs.DecodeTileCopy(0, nullptr, 0);
        const std::vector<DJP2PlaneBuffer> planes = Codestream::WriteTileCopyPlanes(*copy, 0);
        const std::unique_ptr<DJP2TileRows> rows = cs.TileRows(0, 0, c.taken);
        ASSERT_EQ(rows->Components(), c.kept);
        uint64_t differing = 0;
        for (uint32_t y = 0; y < 48; ++y) {
            rows->NextRow();
            for (uint32_t k = 0; k < c.kept; ++k)
                for (uint32_t x = 0; x < 64; ++x)
                    differing += rows->Row(k)[x] != planes[k].Row(int32_t(y))[x];
        }
        EXPECT_EQ(differing, 0u);
        // Noise leaves a note for every code-block of a component kept: two
        // levels of 16 x 16 code-blocks, 4 in each band of the finer (32 x
        // 24), one in each of the coarser and in LL (16 x 12).
        EXPECT_EQ(rows->Counts().notes, uint64_t(c.kept) * (3 * 4 + 3 + 1));
        EXPECT_EQ(rows->BlocksDecoded(), rows->Counts().notes);
    }
}

namespace {

// Component c of tile 0 decoded whole at the reduction, and row by row, each
// by a reading of its own; the warnings each reading gave of its packets
// (the code-stream's comment left out).
struct TwoReadings {
    std::vector<int32_t> whole, rows;
    j2ktest::RecordingOutput wholeWarnings, rowsWarnings;
    bool wholePerLayer = false, rowsPerLayer = false;
    static std::vector<std::string> OfPackets(const j2ktest::RecordingOutput& o) {
        std::vector<std::string> w = o.warnings;
        w.erase(std::remove(w.begin(), w.end(), DiagnDescrCT<DJP2CSWarning, 22>().Message().c_str()), w.end());
        return w;
    }
};
TwoReadings ReadBothWays(const std::string& bytes, uint32_t reduction, uint32_t c) {
    TwoReadings out;
    {
        OpenCodestream open(bytes, &out.wholeWarnings);
        std::unique_ptr<DJP2Tile> copy = open.cs.DecodeTileCopy(0, nullptr, reduction);
        const std::vector<DJP2PlaneBuffer> planes = Codestream::WriteTileCopyPlanes(*copy, reduction);
        const DJP2PlaneBuffer& plane = planes[c];
        for (int32_t y = 0; y < plane.Size().second; ++y)
            out.whole.insert(out.whole.end(), plane.Row(y), plane.Row(y) + plane.Size().first);
        out.wholePerLayer = open.cs.LengthsPerLayer(0);
    }
    OpenCodestream open(bytes, &out.rowsWarnings);
    const std::unique_ptr<DJP2TileRows> rows = open.cs.TileRows(0, reduction);
    for (uint32_t y = 0; y < rows->Height(); ++y) {
        rows->NextRow();
        out.rows.insert(out.rows.end(), rows->Row(c), rows->Row(c) + rows->Width(c));
    }
    out.rowsPerLayer = open.cs.LengthsPerLayer(0);
    return out;
}

} // namespace

// Packet headers that code each layer's code-block lengths from Lblock 3
// again are found so by a whole decoding, which decodes each code-block as
// its last layer comes (before a later packet can show the headers
// misread), and by a decoding row by row, which records them first, each
// saying so once; at every reduction both make what they make of the
// code-stream the headers were rewritten from. Two layers first in the
// packet order, so that a reduced decoding walks every packet, and
// resolutions first, so that it stops after the ones it keeps, whose
// headers may read alike either way: the tile's packets are walked first.
TEST(TileRows, LengthsFromLblock3InEveryLayerAreFoundWholeAndByRows) {
    const std::string dir = vqtest::scratchDir("tile_rows_lengths");
    const std::string rgb = j2ktest::WritePnm(dir, "rgb", 86, 52, 3, 5);
    const std::vector<std::string> once = {DiagnDescrCT<DPHWarning, 2>().Message().c_str()};
    for (const char* order : {"LRCP", "RPCL"}) {
        const std::string original =
            j2ktest::Compress(dir, rgb, std::string("-n 4 -I -r 20,1 -b 16,16 -p ") + order);
        size_t changed = 0;
        const std::string form = j2ktest::LengthsFromLblock3EachLayer(original, &changed);
        EXPECT_GT(changed, 0u) << order;
        for (uint32_t reduction = 0; reduction < 4; ++reduction) {
            SCOPED_TRACE(std::string(order) + ", reduction " + std::to_string(reduction));
            const TwoReadings sound = ReadBothWays(original, reduction, 1);
            const TwoReadings r = ReadBothWays(form, reduction, 1);
            ASSERT_FALSE(sound.whole.empty());
            EXPECT_TRUE(sound.whole == sound.rows);
            EXPECT_TRUE(r.whole == sound.whole);
            EXPECT_TRUE(r.rows == sound.whole);
            EXPECT_TRUE(r.wholePerLayer && r.rowsPerLayer);
            EXPECT_EQ(TwoReadings::OfPackets(r.wholeWarnings), once);
            EXPECT_EQ(TwoReadings::OfPackets(r.rowsWarnings), once);
            EXPECT_FALSE(sound.wholePerLayer || sound.rowsPerLayer);
            EXPECT_TRUE(TwoReadings::OfPackets(sound.wholeWarnings).empty());
            EXPECT_TRUE(TwoReadings::OfPackets(sound.rowsWarnings).empty());
        }
    }
}
