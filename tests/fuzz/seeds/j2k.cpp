// Seeds of the JPEG 2000 targets: opj_compress code-streams of the common
// kinds (tiles, layers, precincts, packet orders, tile-parts, SOP and EPH,
// irreversible coding, 4:2:2), and hand-made streams of empty packets over
// several tiles and tile-parts; JP2 files wrap them for the JP2 reader,
// tiles of the tile decoders' 32 x 32 tile size go bare.
#include "tests/fuzz/seeds.h"
#include "tests/j2k/handmade_codestream.h"
#include "tests/j2k/j2k_fixtures.h"
#include "tests/support/test_env.h"

namespace {

struct Coded {
    const char* name;
    std::string codestream;
    int width, height, components;
};

std::vector<Coded> coded(int width, int height, bool tiled) {
    const std::string dir = vqtest::scratchDir("fuzz_seeds_j2k");
    const std::string grey = j2ktest::WritePnm(dir, "grey", width, height, 1, 7);
    const std::string rgb = j2ktest::WritePnm(dir, "rgb", width, height, 3, 9);
    const std::string tiles = tiled ? " -t 16,16" : "";
    std::vector<Coded> all = {
        {"grey_lossless", j2ktest::Compress(dir, grey, "-n 3" + tiles), width, height, 1},
        {"rgb_layers_lrcp", j2ktest::Compress(dir, rgb, "-n 3 -r 40,10,1 -p LRCP" + tiles), width, height, 3},
        {"rgb_precincts_rpcl_sop_eph",
         j2ktest::Compress(dir, rgb, "-n 3 -c [8,8],[8,8],[8,8] -b 8,8 -p RPCL -SOP -EPH" + tiles), width, height, 3},
        {"rgb_irreversible_cprl_tileparts", j2ktest::Compress(dir, rgb, "-n 2 -I -p CPRL -TP R -r 20" + tiles), width,
         height, 3},
        {"grey_modes_pcrl", j2ktest::Compress(dir, grey, "-n 2 -M 63 -p PCRL" + tiles), width, height, 1},
    };
    // 4:2:2 as three raw planes, chroma at half width: as many bytes as two
    // full-size planes.
    const std::string y = j2ktest::WriteRaw(dir, "y422", 2 * width, height, 1, 8, 11);
    all.push_back({"ycc422",
                   j2ktest::Compress(dir, y,
                                     "-F " + std::to_string(width) + "," + std::to_string(height) +
                                         ",3,8,u@1x1:2x1:2x1 -n 2" + tiles),
                   width, height, 3});
    return all;
}

// Four tiles of empty packets, the last in two tile-parts.
std::string handmade(int size) {
    j2ktest::HandCodestream c;
    c.width = c.height = uint32_t(size);
    c.tileWidth = c.tileHeight = uint32_t(size / 2);
    c.levels = 1;
    const std::string packets = j2ktest::EmptyPackets(c.PacketsPerTile());
    std::string s = c.MainHeader();
    for (uint16_t t = 0; t < 3; ++t)
        s += j2ktest::TilePart(t, packets);
    const size_t half = packets.size() / 2;
    return s + j2ktest::TilePart(3, packets.substr(0, half), 0, 2) +
           j2ktest::TilePart(3, packets.substr(half), 1, 2) + j2ktest::Eoc();
}

void tileSeeds(fuzz::SeedSink& sink) {
    for (const Coded& c : coded(32, 32, false))
        sink.put(std::string(c.name) + ".j2c", c.codestream);
    sink.put("handmade_tiles.j2c", handmade(32));
}

} // namespace

FUZZ_SEEDS(jp2) {
    for (const Coded& c : coded(40, 36, true))
        sink.put(std::string(c.name) + ".jp2",
                 j2ktest::Jp2File(c.codestream, uint32_t(c.width), uint32_t(c.height), uint16_t(c.components)));
    sink.put("handmade_tiles.jp2", j2ktest::Jp2File(handmade(64), 64, 64, 1));
}

FUZZ_SEEDS(j2k_tile) { tileSeeds(sink); }

FUZZ_SEEDS(j2k_tile_opj) { tileSeeds(sink); }
