// The packet structure of a tile follows what its packets hold: a precinct is
// set up when a packet with data reaches it and a code-block when a packet
// includes it, so a stream that declares many code-blocks and holds few costs
// what it holds. Counted on tiles decoded whole, from hand-made streams of
// empty packets (one byte each, standing for any number of code-blocks) and
// of packets that include nothing, and from opj_compress streams of a blank
// picture with one small patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "support/test_env.h"

namespace {

using j2ktest::HandCodestream;

struct Decoded {
    DJP2StructureCounts counts;
    uint64_t declared = 0;  // code-blocks the tile declares
    std::vector<int32_t> samples;  // component 0, row by row
    int width = 0, height = 0;
};

// The packets of tile 0 of a one-tile code-stream decoded whole, as the tile
// decoder of slide tiles decodes them (the tile-parts indexed and checked
// first).
struct WholeTile {
    explicit WholeTile(const std::string& stream) : bytes(stream) {
        in.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        cs.AttachInput(&in);
        cs.ReadMainHeader();
        cs.IndexAndCheckTiles();
        copy = cs.DecodeTileCopy(0, nullptr, 0);
    }
    std::string bytes;
    MemoryBoundedInputBE in;
    DJP2Codestream<MemoryBoundedInputBE> cs;
    std::unique_ptr<DJP2Tile> copy;
};

// The tile decoded whole, its samples too.
Decoded DecodeWhole(const std::string& bytes) {
    WholeTile t(bytes);
    Decoded d;
    d.counts = t.copy->Counts();
    d.declared = t.cs.Tile(0).DeclaredCodeBlocks();
    const J2KRect r = t.cs.TileRect(0);
    d.width = int(r.width);
    d.height = int(r.height);
    d.samples.resize(size_t(r.width) * r.height);
    const PlaneRef plane(d.samples.data(), int32_t(4 * r.width));
    DJP2Codestream<MemoryBoundedInputBE>::WriteTileCopy(&plane, *t.copy, 0);
    return d;
}

// A grey picture of mid-grey with a patch of noise, as a PGM.
std::string PatchPicture(const std::string& dir, int width, int height, int px, int py, int side,
                         std::vector<int32_t>* samples) {
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    uint32_t state = 5;
    samples->clear();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const bool patch = x >= px && x < px + side && y >= py && y < py + side;
            const int v = patch ? int(state >> 24) : 128;
            pgm += char(v);
            samples->push_back(v);
        }
    const std::string path = dir + "/patch.pgm";
    vqtest::writeFile(path, pgm);
    return path;
}

} // namespace

// Empty packets set nothing up, however many code-blocks the header declares
// (4 x 4 code-blocks, or precincts of 2 x 2 holding one code-block each, in
// one layer or three), and the tile decodes to mid-grey.
TEST(J2KPacketStructure, EmptyPacketsSetNothingUp) {
    HandCodestream small;
    small.width = small.height = small.tileWidth = small.tileHeight = 1024;
    small.levels = 5;
    small.xcb = small.ycb = 0;  // 4 x 4
    HandCodestream layered = small;
    layered.layers = 3;
    HandCodestream precincts;
    precincts.width = precincts.tileWidth = 256;
    precincts.height = precincts.tileHeight = 1024;
    precincts.levels = 5;
    precincts.precincts = std::string(6, char(0x11));  // 2 x 2 at every resolution
    const struct {
        const char* name;
        HandCodestream stream;
        uint64_t declared;
    } cases[] = {
        // 4 x 4 code-blocks: 3 x 128^2 at the finest level, a quarter of that
        // at each coarser one, and the LL band's 8 x 8.
        {"4 x 4 code-blocks", small, 3 * (16384 + 4096 + 1024 + 256 + 64) + 64},
        {"three layers", layered, 3 * (16384 + 4096 + 1024 + 256 + 64) + 64},
        // One code-block in each band of each precinct (128 x 512 of them in
        // a finest band), the LL band's 8 x 32 in 2 x 2 precincts.
        {"2 x 2 precincts", precincts, 3 * (65536 + 16384 + 4096 + 1024 + 256) + 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeWhole(j2ktest::EmptyImage(c.stream));
        EXPECT_EQ(d.declared, c.declared);
        EXPECT_EQ(d.counts.precincts, 0u);
        EXPECT_EQ(d.counts.codeBlocks, 0u);
        EXPECT_EQ(d.samples, std::vector<int32_t>(d.samples.size(), 128));
    }
}

// Packets with data that include no code-block set up their precincts (one
// a band, each with one code-block here) and nothing else; the tile is still
// mid-grey.
TEST(J2KPacketStructure, PacketsIncludingNothingSetUpOnlyTheirPrecincts) {
    HandCodestream c;
    c.width = c.tileWidth = 64;
    c.height = c.tileHeight = 256;
    c.levels = 3;
    c.precincts = std::string(4, char(0x11));
    // Present, then one bit of the inclusion tree in each band: not
    // included (0x80: 1000 0000).
    const std::string cs = c.MainHeader() + j2ktest::TilePart(0, std::string(c.PacketsPerTile(), char(0x80))) +
                           j2ktest::Eoc();
    const Decoded d = DecodeWhole(cs);
    EXPECT_EQ(d.counts.precincts, d.declared);
    EXPECT_EQ(d.counts.codeBlocks, 0u);
    EXPECT_EQ(d.samples, std::vector<int32_t>(d.samples.size(), 128));
}

// A packet that includes nothing of a precinct of 256 x 256 code-blocks
// reads one bit of the inclusion tree's root, in each layer: the header
// walks past the excluded code-blocks without reading a header for each,
// and the tree holds that one node.
TEST(J2KPacketStructure, AHeaderThatIncludesNothingReadsOneCodeBlockHeader) {
    for (const uint16_t layers : {uint16_t(1), uint16_t(3)}) {
        SCOPED_TRACE(layers);
        HandCodestream c;
        c.width = c.height = c.tileWidth = c.tileHeight = 1024;
        c.xcb = c.ycb = 0;  // 4 x 4, one precinct of 256 x 256 of them
        c.layers = layers;
        const WholeTile t(c.MainHeader() + j2ktest::TilePart(0, std::string(layers, char(0x80))) + j2ktest::Eoc());
        EXPECT_EQ(t.copy->Counts().precincts, 1u);
        EXPECT_EQ(t.copy->Counts().codeBlocks, 0u);
        EXPECT_EQ(t.copy->Counts().blockHeaders, layers);
        EXPECT_EQ(t.copy->Packets(0).ll.precincts.at(0).inclusion.NodesHeld(), 1u);
    }
}

// A blank picture with one small patch of noise: only the code-blocks the
// patch reaches have data, and only they are set up; the tile decodes to the
// picture, in every packet order.
TEST(J2KPacketStructure, OnlyTheCodeBlocksWithDataAreSetUp) {
    const std::string dir = vqtest::scratchDir("j2k_packet_structure");
    std::vector<int32_t> picture;
    const std::string pgm = PatchPicture(dir, 512, 384, 100, 70, 12, &picture);
    for (const char* options : {"-n 3 -b 16,16", "-n 3 -b 16,16 -c [32,32] -p RPCL -r 4,2,1",
                                "-n 2 -b 8,8 -p LRCP -r 3,1 -M 5"}) {
        SCOPED_TRACE(options);
        const Decoded d = DecodeWhole(j2ktest::Compress(dir, pgm, options));
        ASSERT_EQ(d.samples.size(), picture.size());
        EXPECT_EQ(d.samples, picture);
        // The 12 x 12 patch meets at most 2 x 2 code-blocks of each band.
        EXPECT_GT(d.counts.codeBlocks, 0u);
        EXPECT_LE(d.counts.codeBlocks, uint64_t(4 * (1 + 3 * 3)));
        EXPECT_GT(d.declared, 10 * d.counts.codeBlocks);
    }
}
