// JP2 files made byte by byte that declare more than they hold: rows wider
// than the decoder holds are refused when the file is opened, flat pictures
// of any size open, and
// tiles whose tile-parts are missing, empty or cut fail on their own while
// the sound tiles of the same file load; the job's log says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "j2k/diagnostics.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/openjpeg_fixture.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "readers/jp2/jp2_fixtures.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

using namespace j2ktest;

namespace {

std::string Text(const BDiagnDescr& d) { return d.Message().c_str(); }

// A loader over a memory stream of the file's bytes, which it keeps.
struct Opened {
    explicit Opened(std::string file) : bytes(std::move(file)) {
        EXPECT_EQ(openMemoryStream(bytes.data(), bytes.size(), stream.put()), 0);
        EXPECT_TRUE(createJ2KLoader(stream.get(), loader.put()));
    }
    std::string bytes;
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
};

// Samples of a container of `channels` bytes a pixel that differ from
// expected(x, y), x counting samples along the row.
template <class Expected>
int WrongSamples(imageContainer* c, Expected expected, int channels = 1) {
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c->lockPixelsConst(&px, &step);
    int wrong = 0;
    for (int y = 0; y < c->getHeight(); ++y)
        for (int x = 0; x < channels * c->getWidth(); ++x)
            wrong += px[ptrdiff_t(y) * step + x] != expected(x, y);
    c->unlockPixels();
    return wrong;
}

// A grey image of 128 x 128 samples in four tiles of 64 x 64.
HandCodestream FourTiles() {
    HandCodestream c;
    c.width = c.height = 128;
    c.tileWidth = c.tileHeight = 64;
    return c;
}

} // namespace

TEST(JP2Damaged, RowsWiderThanTheDecoderHoldsAreRefusedOnOpening) {
    HandCodestream largest;
    largest.width = largest.height = largest.tileWidth = largest.tileHeight = 0x7FFFFFFF;
    HandCodestream small;
    // One more RGB pixel than a row of 2^24 samples holds.
    const uint32_t wide = (uint32_t(1) << 24) / 3 + 1;
    struct Case {
        const char* name;
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"one tile of (2^31 - 1)^2 samples",
         Jp2File(largest.MainHeader() + TilePart(0, EmptyPackets(1)) + Eoc(), 0x7FFFFFFF, 0x7FFFFFFF, 1),
         Text(DiagnDescrCT<DJP2MarkerException, 19>())},
        {"image header of RGB rows wider than 2^24 samples", Jp2File(EmptyImage(small), wide, 1, 3),
         Text(DiagnDescrCT<DJP2BoxException, 9>())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.file.size(), 300u);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        Opened o(c.file);
        vq_ptr<vq_FileInfo> info;
        EXPECT_FALSE(o.loader->getFileInfo(info.put()));
        vq_ptr<vq_tileloader_base> tiles;
        EXPECT_FALSE(o.loader->getTileLoader(tiles.put()));
        vq_ptr<vq_stripLoader_base> strips;
        EXPECT_FALSE(o.loader->getStripLoader(strips.put()));
        EXPECT_TRUE(sink.contains("JPEG 2000 file refused: " + c.reason));
    }
}

namespace {

// Four tiles of 64 x 64 whose tile-parts are missing, empty, cut or short of
// their packets, with the tiles that load and the reason the others fail.
struct DamagedCase {
    const char* name;
    std::string codestream;
    std::vector<bool> loads;  // per tile
    std::string message;      // in the job's log
};

std::vector<DamagedCase> DamagedCases() {
    const HandCodestream c = FourTiles();
    const std::string packets = EmptyPackets(c.PacketsPerTile());
    const std::string head = c.MainHeader();
    HandCodestream layers = c;
    layers.layers = 65535;
    std::string manyLayers = layers.MainHeader();
    for (uint16_t t = 0; t < 4; ++t)
        manyLayers += TilePart(t, EmptyPackets(10));
    // The line names the tile by its column and row, as a slide's are named.
    const auto tile = [](int x, int y) {
        return "JPEG 2000 tile (" + std::to_string(x) + ", " + std::to_string(y) + ") of level 0 refused: ";
    };
    return {
        {"cut at a tile-part boundary", head + TilePart(0, packets) + TilePart(1, packets) + Eoc(),
         {true, true, false, false}, tile(0, 1) + Text(DiagnDescrCT<DJP2CSException, 8>())},
        {"empty first tile-part",
         head + TilePart(0, "") + TilePart(1, packets) + TilePart(2, packets) + TilePart(3, packets) + Eoc(),
         {false, true, true, true}, tile(0, 0) + Text(DiagnDescrCT<DJP2CSException, 11>())},
        {"last tile-part cut", head + TilePart(0, packets) + TilePart(1, packets) + TilePart(2, packets) +
                                   TilePart(3, packets, 0, 1, "", 14 + c.PacketsPerTile() + 50),
         {true, true, true, false}, tile(1, 1) + Text(DiagnDescrCT<DJP2CSException, 10>())},
        {"second tile-part of tile 3 missing",
         head + TilePart(0, packets) + TilePart(1, packets) + TilePart(2, packets) + TilePart(3, packets, 0, 2) +
             Eoc(),
         {true, true, true, false}, tile(1, 1) + Text(DiagnDescrCT<DJP2CSException, 9>())},
        // Far more packets than the whole code-stream has bytes: the file's
        // tiles are refused as its tile-parts are indexed.
        {"65535 layers in ten bytes a tile", manyLayers + Eoc(), {false, false, false, false},
         "JPEG 2000 file refused: at tile-part 0 of 1 of code-stream tile (0, 0): " +
             Text(DiagnDescrCT<DJP2CSException, 11>())},
    };
}

// Opens the case's file with the built-in or the OpenJPEG tile loader and
// loads the four tiles: those the case says load are mid-grey (empty
// packets), the others fail and the job's log says why.
void ExpectTiles(const DamagedCase& k, bool openJpeg) {
    SCOPED_TRACE(openJpeg ? "OpenJPEG tile loader" : "built-in tile loader");
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    Opened o(Jp2File(k.codestream, 128, 128, 1));
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(openJpeg ? openOjpegTileLoader(o.stream.get(), tiles.put()) : o.loader->getTileLoader(tiles.put()));
    ASSERT_EQ(tiles->getTileSize(0), IntPair(64, 64));
    for (int t = 0; t < 4; ++t) {
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        const bool loaded = tiles->loadTile(t % 2, t / 2, 0, 0, tile.get(), vq_fmtGray8);
        EXPECT_EQ(loaded, k.loads[t]) << "tile " << t;
        if (!loaded)
            continue;
        EXPECT_EQ(IntPair(tile->getWidth(), tile->getHeight()), IntPair(64, 64)) << "tile " << t;
        EXPECT_EQ(WrongSamples(tile.get(), [](int, int) { return 128; }), 0) << "tile " << t;
    }
    EXPECT_TRUE(sink.contains(k.message));
}

} // namespace

// A flat picture codes to a few hundred bytes whatever its size, as
// opj_compress writes it: one of 8192 x 8192 RGB in one tile (five levels of
// 64 x 64 code-blocks, every packet empty) opens and its rows decode to the
// picture; one of 65536 x 65536 grey opens.
TEST(JP2Damaged, FlatPicturesOfAnySizeOpen) {
    HandCodestream rgb;
    rgb.width = rgb.height = rgb.tileWidth = rgb.tileHeight = 8192;
    rgb.components = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    rgb.levels = 5;
    HandCodestream grey;
    grey.width = grey.height = grey.tileWidth = grey.tileHeight = 65536;
    grey.levels = 5;
    const std::string rgbFile = Jp2File(EmptyImage(rgb), 8192, 8192, 3);
    const std::string greyFile = Jp2File(EmptyImage(grey), 65536, 65536, 1);
    EXPECT_LT(rgbFile.size(), 300u);
    EXPECT_LT(greyFile.size(), 300u);

    Opened big(greyFile);
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(big.loader->getFileInfo(info.put()));
    EXPECT_EQ(info->getImageSize(), IntPair(65536, 65536));

    Opened o(rgbFile);
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(o.loader->getStripLoader(strips.put()));
    ASSERT_TRUE(strips->prepareStrips(16, vq_fmtRGB24));
    vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
    ASSERT_EQ(strip->getWidth(), 8192);
    ASSERT_EQ(strip->getHeight(), 16);
    EXPECT_EQ(WrongSamples(strip.get(), [](int, int) { return 128; }, 3), 0);
}

TEST(JP2Damaged, TilesWithoutTheirTilePartsFailAlone) {
    for (const DamagedCase& k : DamagedCases()) {
        SCOPED_TRACE(k.name);
        ExpectTiles(k, false);

        // Strips of 64 rows: one per row of tiles; a row holding a failed
        // tile fails, the job's log naming it.
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        Opened o(Jp2File(k.codestream, 128, 128, 1));
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(o.loader->getStripLoader(strips.put()));
        const bool firstRow = k.loads[0] && k.loads[1], secondRow = k.loads[2] && k.loads[3];
        EXPECT_EQ(strips->prepareStrips(64, vq_fmtGray8), firstRow);
        if (firstRow) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            int done = 0;
            EXPECT_TRUE(strips->readNextStrip(&done, strip.get()));
            EXPECT_EQ(strips->readNextStrip(&done, strip.get()), secondRow);
        }
        EXPECT_TRUE(sink.contains(k.message)) << sink.all();
    }
}

// The OpenJPEG tile loader refuses the same tiles for the same reasons
// before OpenJPEG decodes them, which would size its work by the headers.
TEST(JP2Damaged, OpenJpegLoaderRefusesTheSameTiles) {
    for (const DamagedCase& k : DamagedCases()) {
        SCOPED_TRACE(k.name);
        ExpectTiles(k, true);
    }
}

TEST(JP2Damaged, StripColumnsNoTileCoversAreZero) {
    // The image header says 80 columns, the code-stream has 64: strips are
    // 80 wide, the 16 columns no tile covers are zero (the band is not
    // cleared before its tiles are decoded).
    HandCodestream c;
    Opened o(Jp2File(EmptyImage(c), 80, 64, 1));
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(o.loader->getStripLoader(strips.put()));
    ASSERT_TRUE(strips->prepareStrips(64, vq_fmtGray8));
    vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
    ASSERT_EQ(strip->getWidth(), 80);
    ASSERT_EQ(strip->getHeight(), 64);
    EXPECT_EQ(WrongSamples(strip.get(), [](int x, int) { return x < 64 ? 128 : 0; }), 0);
}

// A tile whose tile-parts are missing, repeated or out of order fails with
// the reason in the job's log, on the built-in and the OpenJPEG tile loader
// and on the strip loader; the file's other tiles load as in the sound file.
TEST(JP2Damaged, TilePartsOutOfOrderFailTheirTile) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_tile_parts");
    const std::string cs = ThreePartTiles(dir, 128, 128);
    const auto loadAll = [](vq_tileloader_base* tiles, std::vector<std::vector<uint8_t>>& pixels) {
        std::vector<bool> loaded;
        pixels.assign(4, {});
        for (int t = 0; t < 4; ++t) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            loaded.push_back(tiles->loadTile(t % 2, t / 2, 0, 0, tile.get(), vq_fmtRGB24));
            if (loaded.back())
                pixels[size_t(t)] = jp2test::PixelsOf(tile.get());
        }
        return loaded;
    };
    std::vector<std::vector<uint8_t>> sound;
    {
        Opened o(Jp2File(cs, 128, 128, 3));
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(o.loader->getTileLoader(tiles.put()));
        ASSERT_EQ(loadAll(tiles.get(), sound), std::vector<bool>(4, true));
    }
    for (const TilePartFault& f : TilePartFaults(cs)) {
        SCOPED_TRACE(f.name);
        for (const bool openJpeg : {false, true}) {
            SCOPED_TRACE(openJpeg ? "OpenJPEG tile loader" : "built-in tile loader");
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
            Opened o(Jp2File(f.codestream, 128, 128, 3));
            vq_ptr<vq_tileloader_base> tiles;
            ASSERT_TRUE(openJpeg ? openOjpegTileLoader(o.stream.get(), tiles.put())
                                 : o.loader->getTileLoader(tiles.put()));
            std::vector<std::vector<uint8_t>> pixels;
            EXPECT_EQ(loadAll(tiles.get(), pixels), std::vector<bool>({false, true, true, true}));
            for (size_t t = 1; t < 4; ++t)
                EXPECT_EQ(pixels[t], sound[t]) << "tile " << t;
            EXPECT_TRUE(sink.contains("JPEG 2000 tile (0, 0) of level 0 refused: " + f.reason));
        }
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        Opened o(Jp2File(f.codestream, 128, 128, 3));
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(o.loader->getStripLoader(strips.put()));
        EXPECT_FALSE(strips->prepareStrips(64, vq_fmtRGB24));
        EXPECT_TRUE(sink.contains(f.reason));
    }
}

// A tile whose packets are overwritten (its tile-parts' lengths intact)
// fails, the job's log saying the decoder found its code-stream damaged, on
// the tile loader and the strip loader; the file's other tiles load as in
// the sound file.
TEST(JP2Damaged, OverwrittenPacketsFailTheirTile) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_packets");
    const std::string cs = ThreePartTiles(dir, 128, 128);
    SplitCodestream split = SplitTileParts(cs);
    uint32_t r = 99;
    for (TilePartBytes& part : split.parts) {
        if (part.tile != 0)
            continue;
        const size_t sod = FindMarker(part.bytes, 0xFF93) + 2, end = part.bytes.size();
        for (size_t i = sod + (end - sod) / 3; i < sod + 2 * (end - sod) / 3; ++i) {
            r = r * 1664525u + 1013904223u;
            part.bytes[i] = char(r >> 24);
        }
    }
    const std::string damaged = split.Join();
    const std::string said = "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream is damaged: ";
    std::vector<std::vector<uint8_t>> sound(4), got(4);
    for (const bool isDamaged : {false, true}) {
        SCOPED_TRACE(isDamaged ? "damaged" : "sound");
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        Opened o(Jp2File(isDamaged ? damaged : cs, 128, 128, 3));
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(o.loader->getTileLoader(tiles.put()));
        for (int t = 0; t < 4; ++t) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_EQ(tiles->loadTile(t % 2, t / 2, 0, 0, tile.get(), vq_fmtRGB24), !isDamaged || t != 0) << t;
            (isDamaged ? got : sound)[size_t(t)] = jp2test::PixelsOf(tile.get());
        }
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(o.loader->getStripLoader(strips.put()));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        EXPECT_EQ(strips->prepareStrips(64, vq_fmtRGB24) && strips->readNextStrip(&done, strip.get()), !isDamaged);
        EXPECT_EQ(sink.contains(said), isDamaged) << sink.all();
    }
    for (size_t t = 1; t < 4; ++t)
        EXPECT_EQ(got[t], sound[t]) << "tile " << t;
}

// Data no encoder writes in a tile's headers or in where its packets lie
// (j2ktest::StructuralDamages: a tile-part's length below its own header,
// 64 bytes that are not fill after the last packet, a COD of 4 or 3
// decomposition levels where the code-stream has 5, code-blocks of 128 x 64
// where 64 x 64 were coded, zero bytes at the end of a first tile-part that
// shift the packets after them, 1 or 2 bytes lost before the end marker;
// COD values opj_decompress refuses, in the main header and in a later
// tile-part's header; a later QCC of exponents one lower; the last packet
// lost under EPH markers), in code-streams of one and of three layers and
// tile-parts, lossy and lossless (opj_decompress refusing the COD values
// and the lost packet too), fail the tile on the built-in and the
// OpenJPEG tile
// loaders and on the strip loader, or the file where the damage is in its
// main header or its tile-parts cannot be found, one line of the job's log
// naming the tile as a slide's tiles are named and saying why. Fill after
// the tile's last packet (64 zero bytes, 16 bytes of 0xFF) is padding: the
// tile loads on every road as from the file without it, the log saying so
// in one line. The files they were made from load with no line, and so
// does one whose predictable terminations rate allocation cut.
TEST(JP2Damaged, DamageInHeadersAndTilePartsFailsTheTile) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_structural");
    const std::string ppm = SlideTilePpm(dir);
    // The refusals as the job's log gives them: a source tried as tiles and
    // then as strips for one reason is told once.
    const auto refusals = [](vqtest::RecordingSink& sink) {
        std::vector<std::string> said;
        for (const std::string& line : sink.lines())
            if (line.find(" refused: ") != std::string::npos && (said.empty() || said.back() != line))
                said.push_back(line);
        return said;
    };
    // The tile by one road: whether it loaded, its pixels, and the lines.
    struct Loaded {
        bool loaded = false;
        std::vector<uint8_t> pixels;
        vqtest::RecordingSink sink;
    };
    const auto load = [](const std::string& codestream, int road, Loaded& out) {
        ReaderMessageScope scope(&out.sink);
        Opened o(Jp2File(codestream, 128, 128, 3));
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        vq_ptr<vq_tileloader_base> tiles;
        const bool opened = road != 2 && (road == 1 ? openOjpegTileLoader(o.stream.get(), tiles.put())
                                                    : o.loader->getTileLoader(tiles.put()));
        if (opened) {
            out.loaded = tiles->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24);
        } else {
            vq_ptr<vq_stripLoader_base> strips;
            int done = 0;
            out.loaded = o.loader->getStripLoader(strips.put()) && strips->prepareStrips(128, vq_fmtRGB24) &&
                         strips->readNextStrip(&done, tile.get());
        }
        if (out.loaded)
            out.pixels = jp2test::PixelsOf(tile.get());
    };
    const char* const roads[] = {", built-in tile loader", ", OpenJPEG tile loader", ", strip loader"};
    for (const char* options : {"-I -r 10", "-I -r 80,40,20 -TP R", "", "-SOP -EPH -TP R"}) {
        const std::string cs = Compress(dir, ppm, options);
        std::vector<StructuralDamage> cases = StructuralDamages(cs);
        cases.insert(cases.begin(), StructuralDamage{"sound", cs, ""});
        // Sound too: predictable terminations cut by rate allocation, which
        // OpenJPEG's own check reports.
        if (options == std::string("-I -r 10"))
            cases.insert(cases.begin(), StructuralDamage{"sound, -M 48 -r 10", Compress(dir, ppm, "-M 48 -r 10"), ""});
        for (const StructuralDamage& c : cases) {
            const bool sound = c.name.rfind("sound", 0) == 0;
            if (c.openJpegRefuses) {
                SCOPED_TRACE(std::string(options) + ", " + c.name + ", opj_decompress");
                const std::string oracle = dir + "/oracle.jp2";
                vqtest::writeFile(oracle, Jp2File(c.codestream, 128, 128, 3));
                EXPECT_NE(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + oracle + "' -o '" +
                                             dir + "/oracle.ppm' >/dev/null 2>&1"),
                          0);
            }
            for (const int road : {0, 1, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + c.name + roads[road]);
                Loaded l;
                load(c.codestream, road, l);
                EXPECT_EQ(l.loaded, sound);
                const std::vector<std::string> said = refusals(l.sink);
                if (sound) {
                    EXPECT_TRUE(l.sink.lines().empty()) << l.sink.all();
                    continue;
                }
                ASSERT_EQ(said.size(), 1u) << l.sink.all();
                EXPECT_EQ(l.sink.all().find("OpenJPEG error"), std::string::npos) << l.sink.all();
                const std::string named =
                    (c.wholeFile ? "JPEG 2000 file refused: " : "JPEG 2000 tile (0, 0) of level 0 refused: ") +
                    c.Told();
                ASSERT_EQ(said[0].rfind(named, 0), 0u) << said[0];
                EXPECT_TRUE(c.Matches(said[0].substr(named.size(), said[0].size() - named.size() - 1))) << said[0];
            }
        }
        for (const auto& [name, padded] : PaddedForms(cs))
            for (const int road : {0, 1, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + name + roads[road]);
                Loaded clean, l;
                load(cs, road, clean);
                load(padded, road, l);
                ASSERT_TRUE(clean.loaded);
                EXPECT_TRUE(l.loaded);
                EXPECT_EQ(l.pixels, clean.pixels);
                EXPECT_EQ(l.sink.lines(), std::vector<std::string>{PaddingWarning("JPEG 2000 file")});
            }
    }
}

// A tile whose fifth EPH or SOP marker is overwritten, in a code-stream
// coded with both, has the packets after it read at other packets' places:
// it fails on both tile loaders with one line of the job's log naming it and
// the damage our own packet reading finds, nothing of OpenJPEG's own errors
// or warnings. One whose last EPH is left out (the tile-part's length
// lowered to match) fails on both tile loaders on one line naming it, the
// missing marker and the tile-part (an SOP marker segment may be left out:
// SopMarkersMayBeLeftOut).
TEST(JP2Damaged, AMissingMarkerFailsTheTileOnOneLine) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_markers");
    const std::string cs = Compress(dir, SlideTilePpm(dir), "-SOP -EPH -r 10");
    const std::string named = "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream is damaged: ";
    const auto loadTile = [](const std::string& codestream, bool openJpeg, vqtest::RecordingSink& sink) {
        ReaderMessageScope scope(&sink);
        Opened o(Jp2File(codestream, 128, 128, 3));
        vq_ptr<vq_tileloader_base> tiles;
        EXPECT_TRUE(openJpeg ? openOjpegTileLoader(o.stream.get(), tiles.put())
                             : o.loader->getTileLoader(tiles.put()));
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        return tiles && tiles->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24);
    };
    const size_t sot = FindMarker(cs, 0xFF90);
    ASSERT_NE(sot, std::string::npos);
    for (const auto& [marker, words] : {std::pair{uint16_t(0xFF92), "Expected EPH marker"},
                                        std::pair{uint16_t(0xFF91), "Expected SOP marker"}}) {
        std::string damaged = cs;
        size_t at = 0, last = 0;
        for (int k = 0; k < 5; ++k)
            at = FindMarker(damaged, marker, at + 2);
        ASSERT_NE(at, std::string::npos);
        damaged[at] = damaged[at + 1] = 0;
        for (const bool openJpeg : {false, true}) {
            SCOPED_TRACE(std::string(words) + (openJpeg ? ", OpenJPEG tile loader" : ", built-in tile loader"));
            vqtest::RecordingSink sink;
            EXPECT_FALSE(loadTile(damaged, openJpeg, sink));
            const std::vector<std::string> lines = sink.lines();
            ASSERT_EQ(lines.size(), 1u) << sink.all();
            EXPECT_EQ(lines[0].rfind(named, 0), 0u) << lines[0];
            EXPECT_EQ(lines[0].find("OpenJPEG"), std::string::npos) << lines[0];
        }
        if (marker != 0xFF92)
            continue;
        SCOPED_TRACE(std::string(words) + ", left out");
        for (size_t next = last; next != std::string::npos; next = FindMarker(cs, marker, next + 2))
            last = next;
        const uint32_t length = 2;
        std::string missing = cs;
        missing.erase(last, length);
        const std::string psot = cs.substr(sot + 6, 4);
        const uint32_t was = uint32_t(uint8_t(psot[0])) << 24 | uint32_t(uint8_t(psot[1])) << 16 |
                             uint32_t(uint8_t(psot[2])) << 8 | uint8_t(psot[3]);
        ASSERT_EQ(was, cs.size() - 2 - sot) << "one tile-part";
        missing.replace(sot + 6, 4, j2ktest::Be32(was - length));
        for (const bool openJpeg : {false, true}) {
            SCOPED_TRACE(openJpeg ? "OpenJPEG tile loader" : "built-in tile loader");
            vqtest::RecordingSink sink;
            EXPECT_FALSE(loadTile(missing, openJpeg, sink));
            EXPECT_EQ(sink.lines(), std::vector<std::string>{named + "a packet header is not followed by its "
                                                                     "EPH marker in tile-part 0 of 1\n"});
        }
    }
}

namespace {

// What one road makes of a JP2 file of 128 x 128 RGB pixels (or of the
// `shape` given) in code-stream tiles of `side`: the built-in (0) or the
// OpenJPEG (1) tile loader, every tile checked against `clean` (the largest
// difference over all of them, -1 when a tile fails), or the strip loader
// (2), the whole picture in one strip; and every line of the job's log.
struct RoadResult {
    int worst = -1;
    std::vector<std::string> lines;
};
struct FileShape {
    int side = 128;
    uint16_t components = 3;
    uint8_t bits = 8;
};
RoadResult LoadEveryTile(const std::string& codestream, int side, int road, const jp2test::Pixels& clean,
                         const FileShape& shape = {}) {
    RoadResult r;
    vqtest::RecordingSink sink;
    const int across = shape.side / side;
    {
        ReaderMessageScope scope(&sink);
        Opened o(Jp2File(codestream, shape.side, shape.side, shape.components, shape.bits));
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (road == 2) {
            vq_ptr<vq_stripLoader_base> strips;
            int done = 0;
            if (o.loader->getStripLoader(strips.put()) && strips->prepareStrips(shape.side, vq_fmtRGB24) &&
                strips->readNextStrip(&done, tile.get()))
                r.worst = jp2test::MaxDifference(clean, 0, 0, tile.get());
        } else {
            vq_ptr<vq_tileloader_base> tiles;
            const bool opened = road == 1 ? openOjpegTileLoader(o.stream.get(), tiles.put())
                                          : o.loader->getTileLoader(tiles.put());
            r.worst = opened ? 0 : -1;
            for (int t = 0; opened && t < across * across && r.worst >= 0; ++t) {
                const int x = t % across, y = t / across;
                r.worst = tiles->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24)
                              ? std::max(r.worst, jp2test::MaxDifference(clean, x * side, y * side, tile.get()))
                              : -1;
            }
        }
    }
    r.lines = sink.lines();
    return r;
}

const char* const kJp2Roads[] = {"built-in tile loader", "OpenJPEG tile loader", "strip loader"};

// opj_decompress's pixels of a JP2 file of 128 x 128 RGB pixels that holds
// `codestream`.
jp2test::Pixels OpjPixels(const std::string& dir, const std::string& codestream) {
    const std::string path = dir + "/oracle.jp2";
    vqtest::writeFile(path, Jp2File(codestream, 128, 128, 3));
    return jp2test::ReferenceDecode(dir, path, 0, false);
}

} // namespace

// Bytes after a code-stream's end marker belong to no tile: a last
// tile-part of length 0 runs to that marker, whatever follows it (2 zero
// bytes, or 7 stray bytes with a 0xFF 0xD9 among them), as one that gives
// its length does. In lossless code-streams of one tile and of four tiles
// in tile-parts by resolution, every road loads every tile as
// opj_decompress decodes the file without them, with no line in the job's
// log.
TEST(JP2Damaged, BytesAfterTheEndMarkerBelongToNoTile) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_end_marker");
    const std::string ppm = SlideTilePpm(dir);
    for (const auto& [options, side] : {std::pair{"", 128}, std::pair{"-t 64,64 -TP R", 64}}) {
        const std::string cs = Compress(dir, ppm, options);
        const jp2test::Pixels clean = OpjPixels(dir, cs);
        ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
        for (const auto& [name, form] : AfterEndMarkerForms(cs))
            for (int road : {0, 1, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + name + ", " + kJp2Roads[road]);
                const RoadResult r = LoadEveryTile(form, side, road, clean);
                EXPECT_EQ(r.worst, 0);
                EXPECT_TRUE(r.lines.empty()) << r.lines[0];
            }
    }
}

// A code-stream may stop without its end marker, or have it overwritten
// (WithoutEndMarkerForms: 00 00 or FF FF in its place, the last tile-part
// giving its length, where opj_decompress warns and decodes the picture).
// In lossless code-streams of one tile and of four tiles in tile-parts by
// resolution, every road loads every tile as opj_decompress decodes the
// file with its end marker, the job's log telling nothing, or of the fill
// or the overwritten marker in one line.
TEST(JP2Damaged, CodestreamsWithoutTheirEndMarkerLoadOnEveryRoad) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_no_end_marker");
    const std::string ppm = SlideTilePpm(dir);
    for (const auto& [options, side] : {std::pair{"", 128}, std::pair{"-t 64,64 -TP R", 64}}) {
        const std::string cs = Compress(dir, ppm, options);
        const jp2test::Pixels clean = OpjPixels(dir, cs);
        ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
        for (const EndMarkerless& form : WithoutEndMarkerForms(cs)) {
            if (form.overwritten) {
                EXPECT_EQ(OpjPixels(dir, form.codestream).bytes, clean.bytes) << form.name;
            }
            for (int road : {0, 1, 2}) {
                SCOPED_TRACE(std::string(options) + ", " + form.name + ", " + kJp2Roads[road]);
                const RoadResult r = LoadEveryTile(form.codestream, side, road, clean);
                EXPECT_EQ(r.worst, 0);
                EXPECT_EQ(r.lines, form.Lines("JPEG 2000 file"));
            }
        }
    }
}

// An SOP marker segment is optional before any packet, even where the
// coding style declares them: a packet without one starts with its header.
// Code-streams opj_compress writes with SOP and EPH markers, of one tile
// and of four in tile-parts by resolution, with one SOP marker segment left
// out (a tile-part's first, one within a tile-part, the last; the
// tile-part's length lowered to match), load on every road as
// opj_decompress decodes them (one warning there), which is as it decodes
// the file as written, with no line in the job's log.
TEST(JP2Damaged, SopMarkersMayBeLeftOut) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_sop_left_out");
    const std::string ppm = SlideTilePpm(dir);
    for (const auto& [options, side] :
         {std::pair{"-SOP -EPH -r 10", 128}, std::pair{"-SOP -EPH -t 64,64 -TP R -r 20,5", 64}}) {
        const std::string cs = Compress(dir, ppm, options);
        const jp2test::Pixels clean = OpjPixels(dir, cs);
        ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
        size_t sops = 0;
        for (size_t at = FindMarker(cs, 0xFF91); at != std::string::npos; at = FindMarker(cs, 0xFF91, at + 2))
            ++sops;
        ASSERT_GT(sops, 10u);
        for (const size_t sop : {size_t(0), size_t(9), sops - 1}) {
            const std::string left = WithoutSop(cs, sop);
            EXPECT_EQ(OpjPixels(dir, left).bytes, clean.bytes);
            for (int road : {0, 1, 2}) {
                SCOPED_TRACE(std::string(options) + ", SOP " + std::to_string(sop) + " left out, " +
                             kJp2Roads[road]);
                const RoadResult r = LoadEveryTile(left, side, road, clean);
                EXPECT_EQ(r.worst, 0);
                EXPECT_TRUE(r.lines.empty()) << r.lines[0];
            }
        }
    }
}

// Where the coding style declares EPH markers, every packet header is
// followed by one. Code-streams opj_compress writes so, of one tile, and of
// four in tile-parts by resolution and two layers with SOP markers, load
// on every road as opj_decompress decodes the file, with no line in the
// job's log. The same with one tile-part's packets zeroed from a packet body
// on (the zeros read as empty packets) fail on every road on one line
// naming the tile, the missing marker and the tile-part as the tile-part's
// SOT segment numbers them.
TEST(JP2Damaged, PacketHeadersWithoutTheirEphMarkerFailTheTile) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_eph");
    const std::string ppm = SlideTilePpm(dir);
    for (const auto& [options, side] :
         {std::pair{"-EPH -r 20", 128}, std::pair{"-SOP -EPH -t 64,64 -TP R -r 40,10", 64}}) {
        const std::string cs = Compress(dir, ppm, options);
        const jp2test::Pixels clean = OpjPixels(dir, cs);
        ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
        const SplitCodestream split = SplitTileParts(cs);
        ASSERT_FALSE(split.parts.empty());
        const size_t zeroed = split.parts.size() / 2;
        const TilePartBytes& part = split.parts[zeroed];
        const int across = 128 / side;
        const std::string line = "JPEG 2000 tile (" + std::to_string(part.tile % across) + ", " +
                                 std::to_string(part.tile / across) +
                                 ") of level 0 refused: its code-stream is damaged: a packet header is not "
                                 "followed by its EPH marker in tile-part " +
                                 std::to_string(part.Part()) + " of " + std::to_string(part.Parts()) + "\n";
        const std::string damaged = ZeroedFromAPacketBody(cs, zeroed);
        for (int road : {0, 1, 2}) {
            SCOPED_TRACE(std::string(options) + ", " + kJp2Roads[road]);
            const RoadResult r = LoadEveryTile(cs, side, road, clean);
            EXPECT_EQ(r.worst, 0);
            EXPECT_TRUE(r.lines.empty()) << r.lines[0];
            const RoadResult z = LoadEveryTile(damaged, side, road, clean);
            EXPECT_EQ(z.worst, -1);
            EXPECT_EQ(z.lines, std::vector<std::string>{line});
        }
    }
}

// Code-streams as encoders other than opj_compress write them
// (EncoderForms: raw segments padded with ones or zeros, TNsot one short, a
// progression change whose CEpoc is 255, a marker without a segment in the
// main header and in a tile-part header), and as opj_compress writes them
// given two overlapping progression changes (the packets named again after
// the tile's last packet), load on every road as opj_decompress decodes the
// file of the code-stream each was made from, the job's log holding the one
// warning the form gives, or nothing.
TEST(JP2Damaged, CodestreamsOfOtherEncodersLoad) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_encoders");
    for (const EncoderForm& f : EncoderForms(dir)) {
        const std::string path = dir + "/original.jp2";
        vqtest::writeFile(path, Jp2File(f.original, 128, 128, 3));
        const jp2test::Pixels clean = jp2test::ReferenceDecode(dir, path, 0, false);
        ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
        for (int road : {0, 1, 2}) {
            SCOPED_TRACE(f.name + ", " + kJp2Roads[road]);
            const RoadResult r = LoadEveryTile(f.codestream, f.side, road, clean);
            EXPECT_EQ(r.worst, 0);
            EXPECT_EQ(r.lines, f.Lines("JPEG 2000 file"));
        }
    }
}

// Damage in such code-streams (RefusedForms) fails the tile, or the file
// where the reading of a tile-part's header finds it, on every road that
// refuses it, the job's log saying why in one line (after the warning it
// gave): a raw segment's padding rewritten under predictable termination on
// our own codec's roads (OpenJPEG, which checks no raw padding, loads it as
// opj_decompress decodes the file), packets named again after the tile's
// last packet that no longer read whole as such, a tile-part beyond the
// count its tile declares whose bytes the tile has no packet for, or whose
// header does not read, on all.
TEST(JP2Damaged, DamageInCodestreamsOfOtherEncodersFails) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_encoder_damage");
    for (const RefusedForm& f : RefusedForms(dir)) {
        jp2test::Pixels decoded;
        if (!f.openJpegRefuses) {
            const std::string path = dir + "/form.jp2";
            vqtest::writeFile(path, Jp2File(f.codestream, 128, 128, 3));
            decoded = jp2test::ReferenceDecode(dir, path, 0, false);
            ASSERT_EQ(decoded.bytes.size(), size_t(128) * 128 * 3);
        }
        std::vector<std::string> lines;
        if (!f.warning.empty())
            lines.push_back("JPEG 2000 file warning: " + f.warning + "\n");
        lines.push_back(std::string(f.wholeFile ? "JPEG 2000 file" : "JPEG 2000 tile (0, 0) of level 0") +
                        " refused: " + f.words + "\n");
        for (int road : {0, 1, 2}) {
            SCOPED_TRACE(f.name + ", " + kJp2Roads[road]);
            const RoadResult r = LoadEveryTile(f.codestream, f.side, road, decoded);
            if (road == 1 && !f.openJpegRefuses) {
                EXPECT_EQ(r.worst, 0);
                EXPECT_TRUE(r.lines.empty()) << r.lines[0];
                continue;
            }
            EXPECT_EQ(r.worst, -1);
            EXPECT_EQ(r.lines, lines);
        }
    }
}

// A refusal says where the reading went wrong, in which tile-part of which
// tile, and counts no bytes it cannot know are wrong. 7 zero bytes at the
// end of tile (0, 0)'s first tile-part, in tile-parts by resolution (its
// length raised to hold them), shift every packet after them: every road
// refuses the tile on one line naming it and the tile-part where the
// packets' reading found the damage, the other tiles loading. 7 zero bytes
// between the first two tile-parts (of tiles (0, 0) and (1, 0)) leave the
// tile-parts after them unfound: the file is refused on one line saying
// they follow tile-part 0 of 1 of tile (0, 0). Damage in a tile-part's SOT
// segment or header refuses the file on every road, one line saying at
// which tile-part of which code-stream tile: a COC of a component the
// code-stream lacks in the header of tile (1, 0), a first tile-part whose
// tile index the grid does not hold (told by its tile-part alone). A
// tile-part of length 0 runs to the end of the code-stream, which only the
// last may: one followed by others (tile-part 2 of 6 of tile (0, 0), the
// only one of tile (0, 0), the only one of tile (0, 1)) takes their bytes
// for its own, and every tile it spoils, its own and those whose tile-parts
// it took, is refused at that tile-part on every road, each on one line,
// the tiles before it loading.
TEST(JP2Damaged, RefusalsSayWhereTheReadingStopped) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_where");
    const std::string ppm = SlideTilePpm(dir);
    const std::string zeros(7, '\0');
    const std::string shifted = AtEndOfFirstTilePart(Compress(dir, ppm, "-t 64,64 -TP R -r 20"), zeros);
    const std::string stray = StrayAfterFirstTilePart(Compress(dir, ppm, "-t 64,64 -r 20"), zeros);
    const std::regex damaged("JPEG 2000 tile \\(0, 0\\) of level 0 refused: its code-stream is damaged: (a packet "
                             "header's padding bits are not zero in|its packets run past the end of|bytes that are "
                             "not fill are left after its last packet in) tile-part [0-5] of 6\n");
    const std::string after = "JPEG 2000 file refused: after tile-part 0 of 1 of code-stream tile (0, 0): Negative "
                              "length of marker body was found.\n";
    std::string said;
    for (int road : {0, 1, 2}) {
        SCOPED_TRACE(kJp2Roads[road]);
        const jp2test::Pixels none;
        const RoadResult r = LoadEveryTile(shifted, 64, road, none);
        EXPECT_EQ(r.worst, -1);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(r.lines[0], damaged)) << r.lines[0];
        if (said.empty())
            said = r.lines[0];
        EXPECT_EQ(r.lines[0], said);
        if (road != 2) {
            // The tiles after it load.
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
            Opened o(Jp2File(shifted, 128, 128, 3));
            vq_ptr<vq_tileloader_base> tiles;
            ASSERT_TRUE(road == 1 ? openOjpegTileLoader(o.stream.get(), tiles.put())
                                  : o.loader->getTileLoader(tiles.put()));
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_TRUE(tiles->loadTile(1, 1, 0, 0, tile.get(), vq_fmtRGB24));
        }
        const RoadResult s = LoadEveryTile(stray, 64, road, none);
        EXPECT_EQ(s.worst, -1);
        ASSERT_FALSE(s.lines.empty());
        for (const std::string& line : s.lines)
            EXPECT_EQ(line, after);
    }
    const std::string tiled = Compress(dir, ppm, "-t 64,64 -r 20");
    const std::string refused = "JPEG 2000 file refused: ";
    const struct {
        std::string name, codestream, line;
    } inHeaders[] = {
        {"a COC of component 5 in the header of tile (1, 0)", InTilePartHeader(tiled, 1, CocOfComponentFive()),
         refused + "at tile-part 0 of 1 of code-stream tile (1, 0): Component index in COC marker greater than or "
                   "equal to the number of components.\n"},
        {"tile index 99 in the first SOT", WithTileIndex(tiled, 0, 99),
         refused + "at tile-part 0 of 1: Tile index specified in SOT marker exceed number of tiles.\n"},
    };
    for (const auto& c : inHeaders)
        for (int road : {0, 1, 2}) {
            SCOPED_TRACE(c.name + ", " + kJp2Roads[road]);
            const RoadResult r = LoadEveryTile(c.codestream, 64, road, jp2test::Pixels());
            EXPECT_EQ(r.worst, -1);
            ASSERT_FALSE(r.lines.empty());
            for (const std::string& line : r.lines)
                EXPECT_EQ(line, c.line);
        }
    const jp2test::Pixels clean = OpjPixels(dir, tiled);
    ASSERT_EQ(clean.bytes.size(), size_t(128) * 128 * 3);
    const std::string notLast = "A tile-part of length 0 runs to the end of the codestream, yet another tile-part "
                                "follows it: only the codestream's last tile-part may have length 0.\n";
    const struct {
        std::string name, codestream, place;
        int firstSpoiled;  // the tiles before it load
    } lengthZero[] = {
        {"tile-part 2 of 6 of tile (0, 0) of length 0",
         WithLengthZero(Compress(dir, ppm, "-t 64,64 -TP R -r 20"), 2), "tile-part 2 of 6 of code-stream tile (0, 0)",
         0},
        {"the only tile-part of tile (0, 0) of length 0", WithLengthZero(tiled, 0),
         "tile-part 0 of 1 of code-stream tile (0, 0)", 0},
        {"the only tile-part of tile (0, 1) of length 0", WithLengthZero(tiled, 2),
         "tile-part 0 of 1 of code-stream tile (0, 1)", 2},
    };
    for (const auto& c : lengthZero) {
        const auto line = [&](int t) {
            return "JPEG 2000 tile (" + std::to_string(t % 2) + ", " + std::to_string(t / 2) +
                   ") of level 0 refused: at " + c.place + ": " + notLast;
        };
        for (int road : {0, 1}) {
            SCOPED_TRACE(c.name + ", " + kJp2Roads[road]);
            vqtest::RecordingSink sink;
            std::vector<std::string> refusals;
            {
                ReaderMessageScope scope(&sink);
                Opened o(Jp2File(c.codestream, 128, 128, 3));
                vq_ptr<vq_tileloader_base> tiles;
                ASSERT_TRUE(road == 1 ? openOjpegTileLoader(o.stream.get(), tiles.put())
                                      : o.loader->getTileLoader(tiles.put()));
                for (int t = 0; t < 4; ++t) {
                    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                    const bool loaded = tiles->loadTile(t % 2, t / 2, 0, 0, tile.get(), vq_fmtRGB24);
                    EXPECT_EQ(loaded, t < c.firstSpoiled) << t;
                    if (loaded)
                        EXPECT_EQ(jp2test::MaxDifference(clean, (t % 2) * 64, (t / 2) * 64, tile.get()), 0);
                    else
                        refusals.push_back(line(t));
                }
            }
            EXPECT_EQ(sink.lines(), refusals);
        }
        SCOPED_TRACE(c.name + ", " + kJp2Roads[2]);
        const RoadResult r = LoadEveryTile(c.codestream, 64, 2, jp2test::Pixels());
        EXPECT_EQ(r.worst, -1);
        EXPECT_EQ(r.lines, std::vector<std::string>{line(c.firstSpoiled)});
    }
}

// Code-blocks that declare more coding passes than their band's bit-planes
// hold (PassesPastBandPlanes): where a block declares no missing bit-plane
// its encoder coded more bit-planes than the band holds (samples deeper
// than declared, as opj_compress writes them given such samples; up to 109
// passes in one codeword segment, as OpenJPEG reads them). Such a file loads
// on every road as opj_decompress decodes it, our own codec telling the
// job's log once that a block held more passes than its data decode (at the
// boundary: 3 Mb - 2 passes, as many as the band's Mb bit-planes hold, with
// no line; 3 Mb - 1 and 3 Mb told). A block that declares a missing
// bit-plane, or more passes than a code-block can have, fails the tile on
// every road of either codec on one line naming it and the damage.
TEST(JP2Damaged, PassesPastTheBandsBitPlanes) {
    const std::string dir = vqtest::scratchDir("jp2_damaged_passes_past_planes");
    const std::string warning = PassesLeftWarning("JPEG 2000 file");
    const std::string refused = "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream is damaged: a code-block "
                                "declares more coding passes than its data decode\n";
    for (const bool damaged : {false, true})
        for (const auto& form : PassesPastBandPlanes(dir, damaged)) {
            jp2test::Pixels clean;
            clean.width = clean.height = 64;
            clean.channels = 1;
            const std::string grey = OpjGreyTo8Bits(dir, form.codestream, form.bits);
            clean.bytes.assign(grey.begin(), grey.end());
            ASSERT_EQ(clean.bytes.size(), size_t(64) * 64);
            for (int road : {0, 1, 2}) {
                SCOPED_TRACE(form.name + ", " + kJp2Roads[road]);
                const RoadResult r = LoadEveryTile(form.codestream, 64, road, clean, {64, 1, form.bits});
                EXPECT_EQ(r.worst, damaged ? -1 : 0);
                EXPECT_EQ(r.lines, std::vector<std::string>((road == 1 && !damaged) || !form.passesLeft ? 0 : 1,
                                                            damaged ? refused : warning));
            }
        }
}
