// JP2 tile and strip loaders: tiles of every offered level against
// opj_decompress at the same reduction, reads from several threads, strips
// against the full decode, recorded tile-parts of unknown length, and the
// refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "readers/jp2/jp2_fixtures.h"
#include "j2k/decoder/codestream.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/decoder/tile_rows.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/jp2_tile_pyramid.h"
#include "readers/jp2/jp2_tile_source.h"
#include "support/heap_peak.h"
#include "support/test_env.h"

using namespace jp2test;

namespace {

// A file made by opj_compress: its name, size, components and options.
struct CompressedFile {
    const char* name;
    int width, height, components;
    const char* options;
};

class JP2TiledFiles : public ::testing::TestWithParam<TiledCase> {};

// Tile t of the source decoded whole (its planes held at once) into `out`
// in `format`, as the decoder's whole-tile decoding gives it.
void DecodeWholeTile(J2KTileSource& source, uint32_t t, int32_t format, imageContainer* out) {
    DJP2Codestream<BoundedInputBE>& cs = source.codestream();
    std::unique_ptr<DJP2Tile> copy = cs.DecodeTileCopy(t, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    const uint32_t n = cs.MainHeader().componentCount;
    const std::vector<DJP2PlaneBuffer> planes = DJP2Codestream<BoundedInputBE>::WriteTileCopyPlanes(*copy, 0);
    std::vector<PlaneRef> refs(n);
    std::vector<DJP2BitDepth> depths(n);
    std::vector<IntPair> sizes(n);
    for (uint32_t c = 0; c < n; ++c) {
        refs[c] = planes[c].Ref();
        sizes[c] = planes[c].Size();
        depths[c] = DJP2BitDepth(cs.MainHeader().ssiz[c] & 0x7F, (cs.MainHeader().ssiz[c] & 0x80) != 0);
    }
    const J2KRect rect = source.tileRect(t, 0);
    ASSERT_TRUE(ComponentsToPixels8(refs.data(), depths.data(), sizes.data(), n, JP2Colours::Default(n), format,
                                    IntPair(int32_t(rect.width), int32_t(rect.height)), out));
}

} // namespace

TEST_P(JP2TiledFiles, EveryTileOfEveryLevelEqualsTheReference) {
    const TiledCase& c = GetParam();
    const std::string dir = vqtest::scratchDir(std::string("jp2_tiles_") + c.name);
    const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, c.components, c.options);
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getTileSize(0), IntPair(c.tileSize, c.tileSize));
    EXPECT_EQ(int(loader->getLevelSizes(0).size()), c.levels);
    EXPECT_EQ(loader->getLevelSize(0, 0), IntPair(c.width, c.height));
    int total = 0;
    for (int l = 0; l < c.levels; ++l) {
        EXPECT_EQ(loader->getLevelSize(l, 0), IntPair(c.width >> l, c.height >> l));
        total += loader->getLevelTileCounts(l, 0).first * loader->getLevelTileCounts(l, 0).second;
    }
    EXPECT_EQ(loader->getTileCount(0), total);
    EXPECT_EQ(loader->getFileSize(), int64_t(vqtest::readFile(jp2).size()));
    ExpectTilesMatch(loader.get(), dir, jp2, c.components == 1, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Files, JP2TiledFiles, ::testing::ValuesIn(TiledCases()),
                         [](const ::testing::TestParamInfo<TiledCase>& i) { return std::string(i.param.name); });

TEST(JP2TileLoader, EightThreadsReadWhatOneThreadReads) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_threads");
    ExpectThreadsReadWhatOneThreadReads(CompressJp2(dir, "threads", 900, 700, 3, "-t 512,512 -n 4"), 2);
}

// The output tiles cut from one code-stream tile, asked for by eight loader
// threads at once, decode that tile once: the others wait for it instead of
// decoding it again.
TEST(JP2TileLoader, ThreadsAskingForOneCodestreamTileDecodeItOnce) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_once");
    const std::string jp2 = CompressJp2(dir, "once", 1024, 1024, 3, "-t 1024,1024 -n 4");
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    auto* pyramid = dynamic_cast<J2KTilePyramidLoader*>(loader.get());
    ASSERT_NE(pyramid, nullptr);
    ASSERT_EQ(loader->getTileSize(0), IntPair(256, 256));
    ASSERT_EQ(loader->getLevelTileCounts(0, 0), IntPair(4, 4));
    std::latch start(8);
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k]() {
            start.arrive_and_wait();
            for (int i = 0; i < 16; ++i) {
                const int n = (i + 2 * k) % 16;
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                if (loader->loadTile(n % 4, n / 4, 0, 0, tile.get(), vq_fmtRGB24))
                    ++loaded;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(loaded.load(), 8 * 16);
    EXPECT_EQ(pyramid->codestreamTilesDecoded(), 1);
}

TEST(JP2TileLoader, TileArgumentsOutsideTheLevelsAreRefused) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_args");
    const std::string jp2 = CompressJp2(dir, "args", 300, 200, 3, "-t 128,128 -n 3");
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    ASSERT_EQ(loader->getLevelSizes(0).size(), 2u);
    ASSERT_EQ(loader->getLevelTileCounts(0, 0), IntPair(3, 2));
    ASSERT_EQ(loader->getLevelTileCounts(1, 0), IntPair(2, 1));
    struct {
        int x, y, level, image;
    } refused[] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 2, 0}, {3, 0, 0, 0},
                   {0, 2, 0, 0},  {2, 0, 1, 0},  {0, 1, 1, 0},  {0, 0, 0, 1}, {0, 0, 0, -1}};
    for (const auto& r : refused) {
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        EXPECT_FALSE(loader->loadTile(r.x, r.y, r.level, r.image, tile.get(), vq_fmtRGB24))
            << r.x << "," << r.y << " level " << r.level << " image " << r.image;
        EXPECT_FALSE(loader->isValidTile(r.x, r.y, r.level, r.image));
    }
    EXPECT_FALSE(loader->loadTile(0, 0, 0, 0, nullptr, vq_fmtRGB24));
    // The stop flag fails every read until it is cleared.
    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    loader->lock();
    EXPECT_FALSE(loader->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24));
    loader->unlock();
    EXPECT_TRUE(loader->loadTile(1, 0, 1, 0, tile.get(), vq_fmtRGB24));
    EXPECT_EQ(tile->getWidth(), 150 - 128);
    EXPECT_EQ(tile->getHeight(), 100);
}

TEST(JP2StripLoader, StripsEqualTheFullDecode) {
    const std::string dir = vqtest::scratchDir("jp2_strips");
    struct {
        const char* name;
        int width, height, components;
        const char* options;
        bool tileLoader;  // whether a tile loader is offered as well
        int tolerance;    // against opj_decompress: 0 exact, 1 for 9/7 (float rounding)
    } cases[] = {
        // Strips straddle bands of 128 rows; the last tile column is narrower.
        {"tiled", 300, 250, 3, "-t 128,128 -n 3", true, 0},
        // An ordinary JP2: one tile of the whole (non-square) image, decoded
        // row by row.
        {"single", 333, 250, 3, "-n 4", false, 0},
        {"grey", 200, 130, 1, "-t 64,64 -n 2", true, 0},
        {"untiled_origin", 150, 97, 3, "-n 3 -d 7,5", false, 0},
        // One tile in every packet order, with layers, precincts and
        // code-blocks of several shapes: the rows of code-blocks of each
        // band are decoded as the rows reach them.
        {"single97", 333, 250, 3, "-n 4 -I", false, 1},
        {"single53_layers_cprl", 257, 190, 3, "-n 3 -p CPRL -r 20,5,1 -b 32,32", false, 0},
        {"single97_layers_rpcl_precincts", 301, 203, 3, "-n 5 -I -p RPCL -c [64,64] -r 8,2 -b 16,16", false, 1},
        {"single_grey97_tall_blocks", 190, 301, 1, "-n 5 -I -b 8,64 -p LRCP -r 10,3", false, 1},
        {"single97_origin", 150, 97, 3, "-n 3 -d 7,5 -I -b 16,16", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, c.components, c.options);
        const Pixels ref = ReferenceDecode(dir, jp2, 0, c.components == 1);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        EXPECT_EQ(TileLoaderOf(stream.get()) != nullptr, c.tileLoader);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        EXPECT_EQ(strips->getImageSize(), IntPair(c.width, c.height));
        ASSERT_TRUE(strips->prepareStrips(64, vq_fmtRGB24));
        int rows = 0, done = 0;
        while (rows < c.height) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(strips->readNextStrip(&done, strip.get())) << "after row " << rows;
            ASSERT_EQ(strip->getWidth(), c.width);
            ASSERT_EQ(strip->getHeight(), std::min(64, c.height - rows));
            EXPECT_LE(MaxDifference(ref, 0, rows, strip.get()), c.tolerance) << "strip at row " << rows;
            rows += strip->getHeight();
            EXPECT_EQ(done, rows);
        }
        vq_ptr<imageContainer> beyond = vq_ptr<imageContainer>::adopt(imageContainer::create());
        EXPECT_FALSE(strips->readNextStrip(&done, beyond.get()));
    }
}

// A one-tile file's strips, decoded row by row, equal sample for sample the
// tile decoded whole (the decoding of tiles that are held whole), on both
// wavelets, square or not, one row high, with code-blocks of few rows and
// with several layers; opj_decompress differs by the float rounding of 9/7.
TEST(JP2StripLoader, OneTileRowsEqualTheWholeTileDecode) {
    const std::string dir = vqtest::scratchDir("jp2_rows_whole");
    const CompressedFile cases[] = {
        {"rgb97", 301, 203, 3, "-n 5 -I -b 16,16"},
        {"rgb97_layers_pcrl", 257, 190, 3, "-n 4 -I -p PCRL -c [64,64] -r 8,2"},
        {"rgb53_origin", 150, 97, 3, "-n 3 -d 7,5 -b 8,32"},
        {"grey97", 190, 130, 1, "-n 3 -I -r 5"},
        {"square53", 256, 256, 3, "-n 5"},
        {"square97_layers", 300, 300, 3, "-n 6 -I -r 30,10,3"},
        {"one_row53", 300, 1, 1, "-n 1"},
        {"one_row97", 257, 1, 3, "-n 1 -I"},
        {"short_blocks53", 96, 300, 1, "-n 3 -b 64,4"},
        {"short_blocks97_bypass", 200, 150, 3, "-n 4 -I -b 256,4 -M 1 -r 12,4"},
        {"short_blocks53_terminated_layers", 64, 131, 3, "-n 2 -b 64,4 -M 4 -r 3,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, c.components, c.options);
        const int32_t format = c.components == 1 ? vq_fmtGray8 : vq_fmtRGB24;
        vq_ptr<vq_stream> wholeStream = OpenFile(jp2);
        J2KTileSource source;
        ASSERT_TRUE(source.open(wholeStream.get()));
        ASSERT_TRUE(source.buildIndex());
        ASSERT_EQ(source.tileCount(), 1u);
        vq_ptr<imageContainer> whole = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_NO_FATAL_FAILURE(DecodeWholeTile(source, 0, format, whole.get()));

        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(c.height, format));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
        ASSERT_EQ(strip->getWidth(), whole->getWidth());
        ASSERT_EQ(strip->getHeight(), whole->getHeight());
        const uint8_t *a = nullptr, *b = nullptr;
        int32_t stepA = 0, stepB = 0;
        whole->lockPixelsConst(&a, &stepA);
        strip->lockPixelsConst(&b, &stepB);
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            differing += std::equal(a + ptrdiff_t(y) * stepA, a + ptrdiff_t(y) * stepA + c.width * c.components,
                                    b + ptrdiff_t(y) * stepB)
                             ? 0
                             : 1;
        whole->unlockPixels();
        strip->unlockPixels();
        EXPECT_EQ(differing, 0) << "rows differ";
    }
}

namespace {

// Code-blocks a packet included in a decoded tile, over every band of every
// component.
uint64_t CodeBlocksOf(const DJP2Tile& tile, uint32_t components) {
    uint64_t n = 0;
    auto band = [&](const DJP2Band& b) {
        for (const auto& [k, precinct] : b.precincts)
            for (const auto& [i, blk] : precinct.blocks)
                n += blk.rect.Empty() ? 0 : 1;
    };
    for (uint32_t c = 0; c < components; ++c) {
        const DJP2TileComponentPackets& pk = tile.Packets(c);
        band(pk.ll);
        for (uint32_t i = 0; i < pk.levels.Count(); ++i) {
            band(pk.levels[i].hl);
            band(pk.levels[i].lh);
            band(pk.levels[i].hh);
        }
    }
    return n;
}

// Opens the tile source of a one-tile JP2 file, indexed, and checks that its
// tile decodes row by row.
void OpenRowsSource(J2KTileSource& source, vq_stream* stream) {
    ASSERT_TRUE(source.open(stream));
    ASSERT_TRUE(source.buildIndex());
    DJP2Codestream<BoundedInputBE>& cs = source.codestream();
    ASSERT_TRUE(DJP2TileRows::Streamable(cs.Tile(0), cs.MainHeader()));
}

DJP2TileRows RowsOf(DJP2Codestream<BoundedInputBE>& cs) {
    return DJP2TileRows(
        cs.MainHeader(),
        [&cs](std::unique_ptr<DJP2Tile> copy, const std::function<void(DJP2Tile&)>& bind) {
            return cs.DecodeTileCopy(0, std::move(copy), 0, bind);
        },
        [&cs](uint64_t position, uint64_t length, uint8_t* out) { cs.ReadAt(position, length, out); });
}

} // namespace

// Decoded row by row, a one-tile file holds only the rows of code-blocks its
// bands are working through: at most two rows of code-blocks per band,
// however tall the image, far below its whole coefficient planes.
TEST(JP2StripLoader, RowDecodingHoldsOnlyTheCodeBlockRowsInUse) {
    const std::string dir = vqtest::scratchDir("jp2_rows_held");
    for (const char* options : {"-n 5", "-n 5 -I -r 10"}) {
        SCOPED_TRACE(options);
        const int width = 256, height = 1536, blockRows = 64;
        const std::string jp2 = CompressJp2(dir, "tall", width, height, 3, options);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        J2KTileSource source;
        ASSERT_NO_FATAL_FAILURE(OpenRowsSource(source, stream.get()));
        DJP2Codestream<BoundedInputBE>& cs = source.codestream();
        DJP2TileRows rows = RowsOf(cs);
        for (int y = 0; y < height; ++y)
            rows.NextRow();
        // Two rows of code-blocks of every band of the three components: the
        // three bands of a level are together 1.5 times as wide as the
        // level, the levels together at most 3 times as wide as the image.
        const size_t bound = size_t(2) * blockRows * 4 * 3 * (3 * width);
        EXPECT_GT(rows.PeakBandBytes(), 0u);
        EXPECT_LE(rows.PeakBandBytes(), bound);
        EXPECT_LT(rows.PeakBandBytes(), size_t(4) * 3 * width * height / 3);
        EXPECT_EQ(rows.Passes(), 1u);
    }
}


// Decoding a tile row by row reads each packet header once and decodes each
// code-block once, however many rows of code-blocks the tile has: the work
// grows with the tile's packets and code-blocks, not with them times its
// rows.
TEST(JP2StripLoader, RowDecodingReadsEachPacketHeaderAndCodeBlockOnce) {
    const std::string dir = vqtest::scratchDir("jp2_rows_once");
    const CompressedFile cases[] = {
        {"blocks64", 128, 1024, 1, "-n 4"},
        {"short_blocks", 64, 1024, 1, "-n 3 -b 64,4"},
        {"precincts_layers", 128, 512, 3, "-n 4 -I -c [32,32] -r 10,4 -p RPCL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, c.components, c.options);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        J2KTileSource source;
        ASSERT_TRUE(source.open(stream.get()));
        ASSERT_TRUE(source.buildIndex());
        DJP2Codestream<BoundedInputBE>& cs = source.codestream();
        const std::unique_ptr<DJP2Tile> whole = cs.DecodeTileCopy(0, nullptr, 0);
        ASSERT_NE(whole, nullptr);
        const uint64_t blocks = CodeBlocksOf(*whole, uint32_t(c.components));
        const uint64_t packets = cs.Tile(0).DeclaredPackets();
        ASSERT_GT(blocks, uint64_t(c.height / 64));
        DJP2TileRows rows = RowsOf(cs);
        for (int y = 0; y < c.height; ++y)
            rows.NextRow();
        EXPECT_EQ(rows.Passes(), 1u);
        EXPECT_EQ(rows.PacketHeaders(), packets);
        EXPECT_EQ(rows.BlocksDecoded(), blocks);
    }
}

// Decoding a tile row by row sets up what its packets hold, not what its
// header declares: empty packets (a byte each, for any number of
// code-blocks) set up nothing; packets with data that include nothing set up
// their precincts, each held only until its last layer is read, so never
// more than a packet's three at once; code-blocks with data leave one note
// each. The rows are those of the whole tile (mid-grey for the hand-made
// streams, the picture itself for the opj_compress one).
TEST(JP2StripLoader, RowDecodingSetsUpWhatThePacketsHold) {
    const std::string dir = vqtest::scratchDir("jp2_rows_structure");
    j2ktest::HandCodestream small;
    small.width = small.height = small.tileWidth = small.tileHeight = 1024;
    small.levels = 5;
    small.xcb = small.ycb = 0;  // 4 x 4
    j2ktest::HandCodestream precincts;
    precincts.width = precincts.tileWidth = 256;
    precincts.height = precincts.tileHeight = 1024;
    precincts.levels = 5;
    precincts.precincts = std::string(6, char(0x11));  // 2 x 2, one code-block a band
    // Present, then one inclusion bit a band: nothing included.
    const std::string nothingIncluded =
        precincts.MainHeader() + j2ktest::TilePart(0, std::string(precincts.PacketsPerTile(), char(0x80))) +
        j2ktest::Eoc();
    // A blank picture with a patch of noise in RPCL order with precincts and
    // layers: every precinct's packets come together.
    std::string pgm = "P5\n512 384\n255\n";
    uint32_t state = 3;
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x) {
            state = state * 1664525u + 1013904223u;
            pgm += x >= 300 && x < 316 && y >= 200 && y < 210 ? char(state >> 24) : char(128);
        }
    ASSERT_TRUE(vqtest::writeFile(dir + "/patch.pgm", pgm));
    const std::string patch = j2ktest::Compress(dir, dir + "/patch.pgm", "-n 4 -b 16,16 -c [32,32] -p RPCL -r 4,2,1");
    struct Case {
        const char* name;
        std::string codestream;
        uint32_t width, height;
        bool blank;
    };
    const Case cases[] = {
        {"4 x 4 code-blocks, empty packets", j2ktest::EmptyImage(small), 1024, 1024, true},
        {"2 x 2 precincts, empty packets", j2ktest::EmptyImage(precincts), 256, 1024, true},
        {"2 x 2 precincts, nothing included", nothingIncluded, 256, 1024, true},
        {"a patch of data", patch, 512, 384, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/file.jp2";
        ASSERT_TRUE(vqtest::writeFile(path, j2ktest::Jp2File(c.codestream, c.width, c.height, 1)));
        vq_ptr<vq_stream> stream = OpenFile(path);
        J2KTileSource source;
        ASSERT_NO_FATAL_FAILURE(OpenRowsSource(source, stream.get()));
        DJP2Codestream<BoundedInputBE>& cs = source.codestream();
        DJP2TileRows rows = RowsOf(cs);
        int differing = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            rows.NextRow();
            const int32_t* row = rows.Row(0);
            for (uint32_t x = 0; x < c.width; ++x)
                differing += row[x] != (c.blank ? 128 : int32_t(uint8_t(pgm[pgm.size() - 512 * 384 + y * 512 + x])));
        }
        EXPECT_EQ(differing, 0);
        const DJP2StructureCounts& n = rows.Counts();
        const uint64_t declared = cs.Tile(0).DeclaredCodeBlocks();
        EXPECT_LE(n.precinctsHeldPeak, 3u);
        EXPECT_EQ(n.notes, n.codeBlocks);
        EXPECT_EQ(rows.BlocksDecoded(), n.notes);
        if (c.blank) {
            EXPECT_GE(declared, uint64_t(c.width) * c.height / 16);
            EXPECT_EQ(n.codeBlocks, 0u);
        } else {
            EXPECT_GT(n.codeBlocks, 0u);
            EXPECT_LT(n.codeBlocks, declared / 10);
        }
        if (c.codestream == nothingIncluded) {
            EXPECT_EQ(n.precincts, declared);  // every band's precinct holds one code-block
        } else if (c.blank) {
            EXPECT_EQ(n.precincts, 0u);
        }
    }
}

// A very wide image one row high: each level of the streamed inverse wavelet
// keeps the one row it hands on and the halves it merges it from, not the
// rings a taller level works in, so the rows held stay a few times the
// width; the image (empty packets) decodes to mid-grey.
TEST(JP2StripLoader, AOneRowImageHoldsAFewRowsOfItsWidth) {
    const std::string dir = vqtest::scratchDir("jp2_rows_wide");
    const uint32_t width = 1u << 20;
    for (const uint8_t transform : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(transform ? "5/3" : "9/7");
        j2ktest::HandCodestream hc;
        hc.width = hc.tileWidth = width;
        hc.height = hc.tileHeight = 1;
        hc.levels = 5;
        hc.xcb = 8;  // code-blocks of 1024 x 4 (exponents less 2)
        hc.ycb = 0;
        hc.transform = transform;
        const std::string path = dir + "/wide.jp2";
        ASSERT_TRUE(vqtest::writeFile(path, j2ktest::Jp2File(j2ktest::EmptyImage(hc), width, 1, 1)));
        vq_ptr<vq_stream> stream = OpenFile(path);
        J2KTileSource source;
        ASSERT_NO_FATAL_FAILURE(OpenRowsSource(source, stream.get()));
        DJP2Codestream<BoundedInputBE>& cs = source.codestream();
        DJP2TileRows rows = RowsOf(cs);
        rows.NextRow();
        EXPECT_LE(rows.WaveletBytes(), size_t(5) * width * 4);
        EXPECT_LE(rows.PeakBandBytes(), size_t(2) * width * 4);
        const int32_t* row = rows.Row(0);
        EXPECT_EQ(std::count(row, row + width, 128), int64_t(width));

        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(1, vq_fmtGray8));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
        ASSERT_EQ(strip->getWidth(), int(width));
        const uint8_t* px = nullptr;
        int32_t step = 0;
        strip->lockPixelsConst(&px, &step);
        EXPECT_EQ(std::count(px, px + width, 128), int64_t(width));
        strip->unlockPixels();
    }
}

#if defined(__SANITIZE_ADDRESS__)
// An RGB picture 8192 wide in code-blocks of 4 x 1024 (as tall as they
// come), with one code-block with data in each component (a few bytes in
// the LL band's first) and every other packet empty. Its bands' rows of
// code-blocks without data hold nothing, the one with data only that
// code-block: read through the strip loader, it holds no more at once than
// the same picture with no data at all plus 8 MB (the rows the three
// components' wavelets keep; a band's row of code-blocks held whole would
// be 16 MB at the finest level alone), and its strips equal
// opj_decompress's decoding.
TEST(JP2StripLoader, TallCodeBlocksHoldOnlyTheCodeBlocksWithData) {
    const std::string dir = vqtest::scratchDir("jp2_rows_tall_blocks");
    const uint32_t width = 8192, height = 2048;
    j2ktest::HandCodestream hc;
    hc.width = hc.tileWidth = width;
    hc.height = hc.tileHeight = height;
    hc.components = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    hc.levels = 5;
    hc.xcb = 0;  // 4 x 1024 (exponents less 2)
    hc.ycb = 8;
    const std::string flat = dir + "/flat.jp2", data = dir + "/data.jp2";
    ASSERT_TRUE(vqtest::writeFile(flat, j2ktest::Jp2File(j2ktest::EmptyImage(hc), width, height, 3)));
    ASSERT_TRUE(vqtest::writeFile(
        data, j2ktest::Jp2File(j2ktest::OneBlockImage(hc, 5, std::string("\x5A\x3C\x96\x21\x07", 5)), width,
                               height, 3)));
    const Pixels reference = ReferenceDecode(dir, data, 0, false);
    ASSERT_EQ(reference.width, int(width));
    ASSERT_TRUE(vqtest::watchHeapPeak());
    // The heap held at most while the file's strips are read, and the
    // pixels that differ from `expected` (the reference, or mid-grey).
    const auto read = [&](const std::string& path, const Pixels* expected, uint64_t& differing) {
        const size_t before = vqtest::resetHeapPeak();
        vq_ptr<vq_stream> stream = OpenFile(path);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        EXPECT_NE(strips, nullptr);
        if (!strips || !strips->prepareStrips(64, vq_fmtRGB24))
            return size_t(0);
        differing = 0;
        for (int done = 0, y0 = 0; y0 < int(height); y0 = done) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            if (!strips->readNextStrip(&done, strip.get())) {
                ADD_FAILURE() << "strip after row " << y0;
                return size_t(0);
            }
            const uint8_t* px = nullptr;
            int32_t step = 0;
            strip->lockPixelsConst(&px, &step);
            for (int y = 0; y < strip->getHeight(); ++y)
                for (uint32_t i = 0; i < 3 * width; ++i)
                    differing += px[ptrdiff_t(y) * step + i] !=
                                 (expected ? expected->At(int(i / 3), y0 + y, int(i % 3)) : 128);
            strip->unlockPixels();
        }
        return vqtest::heapPeak() - before;
    };
    uint64_t differing = 1;
    const size_t flatHeld = read(flat, nullptr, differing);
    EXPECT_EQ(differing, 0u);
    const size_t dataHeld = read(data, &reference, differing);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(flatHeld, 0u);
    EXPECT_LE(dataHeld, flatHeld + (size_t(8) << 20)) << "flat " << flatHeld;

    // The row decoder itself: the bands hold the three code-blocks with data
    // (4 x 64 samples each, rows padded), never a row of code-blocks.
    vq_ptr<vq_stream> stream = OpenFile(data);
    J2KTileSource source;
    ASSERT_NO_FATAL_FAILURE(OpenRowsSource(source, stream.get()));
    DJP2TileRows rows = RowsOf(source.codestream());
    for (uint32_t y = 0; y < height; ++y)
        rows.NextRow();
    EXPECT_EQ(rows.BlocksDecoded(), 3u);
    EXPECT_GT(rows.PeakBandBytes(), 0u);
    EXPECT_LE(rows.PeakBandBytes(), size_t(3) * 64 * 64);
}
#endif

// A file of 600 components, each with one code-block with data, gives the
// pixels the file of its first three gives, through the tile loader and the
// strip loader alike, and costs what that file costs: the rows made (every
// decoding's component rows, counted by the row decoder) are those of the
// three components the pixels take; the other components' packets are read
// past.
TEST(JP2Loader, OnlyTheComponentsThePixelsTakeAreDecoded) {
    const std::string dir = vqtest::scratchDir("jp2_components_taken");
    const uint32_t side = 256;
    j2ktest::HandCodestream hc;
    hc.width = hc.height = hc.tileWidth = hc.tileHeight = side;
    const std::string body("\x5A\x3C\x96\x21\x07", 5);
    std::string paths[2];
    for (const uint16_t n : {uint16_t(3), uint16_t(600)}) {
        hc.components.assign(n, {7, 1, 1});
        paths[n == 3 ? 0 : 1] = dir + "/components_" + std::to_string(n) + ".jp2";
        ASSERT_TRUE(vqtest::writeFile(paths[n == 3 ? 0 : 1],
                                      j2ktest::Jp2File(j2ktest::OneBlockImage(hc, 5, body), side, side, n)));
    }
    // The file's RGB pixels through either loader, and the component rows
    // their decoding made.
    const auto read = [&](const std::string& path, bool tiles, uint64_t& made) {
        std::vector<uint8_t> px;
        vq_ptr<vq_stream> stream = OpenFile(path);
        vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        const uint64_t before = DJP2TileRows::ComponentRowsMade();
        if (tiles) {
            vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
            EXPECT_NE(loader, nullptr);
            if (!loader || !loader->loadTile(0, 0, 0, 0, c.get(), vq_fmtRGB24))
                return px;
        } else {
            vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
            EXPECT_NE(strips, nullptr);
            int done = 0;
            if (!strips || !strips->prepareStrips(int(side), vq_fmtRGB24) || !strips->readNextStrip(&done, c.get()))
                return px;
        }
        made = DJP2TileRows::ComponentRowsMade() - before;
        const uint8_t* p = nullptr;
        int32_t step = 0;
        c->lockPixelsConst(&p, &step);
        for (int y = 0; y < c->getHeight(); ++y)
            px.insert(px.end(), p + ptrdiff_t(y) * step, p + ptrdiff_t(y) * step + 3 * c->getWidth());
        c->unlockPixels();
        return px;
    };
    for (const bool tiles : {true, false}) {
        SCOPED_TRACE(tiles ? "tile loader" : "strip loader");
        uint64_t three = 0, many = 0;
        const std::vector<uint8_t> want = read(paths[0], tiles, three);
        ASSERT_EQ(want.size(), size_t(side) * side * 3);
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint8_t v) { return v != 128; }), 0);
        EXPECT_EQ(three, uint64_t(side) * 3);
        EXPECT_TRUE(read(paths[1], tiles, many) == want);
        EXPECT_EQ(many, three);
    }
}

TEST(JP2TileLoader, TilePartsOfUnknownLengthRunToTheEndOfTheCodestream) {
    const std::string dir = vqtest::scratchDir("jp2_psot0");
    const std::string jp2 = CompressJp2(dir, "psot", 256, 200, 3, "-t 128,128 -n 3");
    std::string bytes = vqtest::readFile(jp2);
    // The last tile-part says Psot 0: it runs to the end of the code-stream box.
    const size_t last = bytes.rfind(std::string("\xFF\x90", 2));
    ASSERT_NE(last, std::string::npos);
    bytes.replace(last + 6, 4, std::string(4, '\0'));
    const std::string changed = dir + "/psot0.jp2";
    ASSERT_TRUE(vqtest::writeFile(changed, bytes));
    const Pixels ref = ReferenceDecode(dir, jp2, 0, false);

    vq_ptr<vq_stream> stream = OpenFile(changed);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(loader->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24));
            EXPECT_EQ(MaxDifference(ref, x * 128, y * 128, tile.get()), 0) << x << "," << y;
        }
    vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
    ASSERT_NE(strips, nullptr);
    ASSERT_TRUE(strips->prepareStrips(200, vq_fmtRGB24));
    vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
    EXPECT_EQ(MaxDifference(ref, 0, 0, strip.get()), 0);
}

TEST(JP2TileLoader, AFailedIndexPassFailsEveryTile) {
    const std::string dir = vqtest::scratchDir("jp2_bad_index");
    const std::string jp2 = CompressJp2(dir, "bad", 256, 200, 3, "-t 128,128 -n 3");
    std::string bytes = vqtest::readFile(jp2);
    // The third tile-part names tile 9 of a grid of 4.
    size_t sot = 0;
    for (int i = 0; i < 3; ++i) {
        sot = bytes.find(std::string("\xFF\x90", 2), sot + 1);
        ASSERT_NE(sot, std::string::npos);
    }
    bytes[sot + 4] = 0;
    bytes[sot + 5] = 9;
    const std::string changed = dir + "/bad_index.jp2";
    ASSERT_TRUE(vqtest::writeFile(changed, bytes));
    vq_ptr<vq_stream> stream = OpenFile(changed);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);  // the header is sound
    for (int attempt = 0; attempt < 2; ++attempt)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                EXPECT_FALSE(loader->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24)) << x << "," << y;
            }
    vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
    ASSERT_NE(strips, nullptr);
    EXPECT_FALSE(strips->prepareStrips(64, vq_fmtRGB24));
}

TEST(JP2TileLoader, CodestreamPastFourGibibytesDecodes) {
    const char* base = std::getenv("VQ_TEST_TMP");
    ASSERT_NE(base, nullptr);
    const std::string dir = vqtest::scratchDir("jp2_large");
    const std::string jp2 = CompressJp2(dir, "small", 300, 260, 3, "-t 128,128 -n 3");
    const Pixels ref0 = ReferenceDecode(dir, jp2, 0, false);
    const Pixels ref1 = ReferenceDecode(dir, jp2, 1, false);
    const std::string path = std::string(base) + "/jp2_large_sparse.jp2";
    const uint64_t length = WriteSparseCopy(vqtest::readFile(jp2), path);
    ASSERT_GT(length, uint64_t(6) << 30);
    {
        vq_ptr<vq_stream> stream = OpenFile(path);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->getFileSize(), int64_t(length));
        ASSERT_EQ(loader->getLevelSizes(0).size(), 2u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(loader->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24));
                EXPECT_EQ(MaxDifference(ref0, x * 128, y * 128, tile.get()), 0);
            }
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(loader->loadTile(1, 1, 1, 0, tile.get(), vq_fmtRGB24));
        EXPECT_EQ(MaxDifference(ref1, 128, 128, tile.get()), 0);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(260, vq_fmtRGB24));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
        EXPECT_EQ(MaxDifference(ref0, 0, 0, strip.get()), 0);
    }
    ::unlink(path.c_str());
}

// A conversion reads a file through its tile loader when the file
// information says the file is tiled, else through its strip loader. A
// code-stream of one square tile that the tile loader would cut into smaller
// output tiles (decoding it whole) is not tiled: the strip loader decodes it
// row by row. One tile no larger than the output tiles, and several square
// tiles, still go to the tile loader, and the tile loader still opens the
// one-tile files when asked for directly.
// One square tile the tile loader would cut into smaller output tiles, and
// tiles larger than it serves (1024 on a side), go to the strip loader; the
// tile loaders, of either codec, refuse the latter.
TEST(JP2Loader, FilesOfTilesLargerThanTheTileLoaderTakesAreNotTiled) {
    const std::string dir = vqtest::scratchDir("jp2_one_tile_route");
    const struct {
        const char* name;
        int width, height;
        const char* options;
        bool tiled;
        bool tileLoader;
    } cases[] = {
        {"one_1024", 1024, 1024, "-n 3", false, true},
        {"one_600", 600, 600, "-n 3", false, true},
        {"one_512", 512, 512, "-n 3", false, true},
        {"one_tile_past_the_image", 600, 400, "-n 3 -t 1024,1024", false, true},
        {"one_300", 300, 300, "-n 3", true, true},
        {"one_256", 256, 256, "-n 3", true, true},
        {"four_256", 512, 512, "-n 3 -t 256,256", true, true},
        {"four_1024", 2048, 1100, "-n 3 -t 1024,1024", true, true},
        {"two_1025", 1100, 1025, "-n 3 -t 1025,1025", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, 1, c.options);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_loader_base> reader;
        ASSERT_TRUE(createJ2KLoader(stream.get(), reader.put()));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(reader->getFileInfo(info.put()));
        EXPECT_EQ(info->isTiled(), c.tiled);
        EXPECT_EQ(TileLoaderOf(stream.get()) != nullptr, c.tileLoader);
        {
            const DecoderSetting openJpeg(2);
            EXPECT_EQ(TileLoaderOf(stream.get()) != nullptr, c.tileLoader);
        }
        EXPECT_NE(StripLoaderOf(stream.get()), nullptr);
    }
}

TEST(JP2TileLoader, FilesWithoutUsableTilesAreRefused) {
    ExpectUnusableTilesRefused(vqtest::scratchDir("jp2_tiles_refused"));
}

TEST(JP2TileLoader, PixelsFollowTheComponentCountWhateverTheColourBoxSays) {
    const std::string dir = vqtest::scratchDir("jp2_tiles_colour");
    struct {
        const char* name;
        int components;
        std::string colour;  // replaces the body of the enumerated colour box
        int format;
    } cases[] = {
        // An ICC profile (METH 2; four bytes stand for the profile) on RGB.
        {"icc_rgb", 3, std::string("\x02\x00\x00\x00\x00\x00\x00", 7), vq_fmtRGB24},
        // sYCC on a grey file: grey by the component count.
        {"sycc_grey", 1, std::string("\x01\x00\x00\x00\x00\x00\x12", 7), vq_fmtGray8},
        // RGB with alpha: the fourth component is dropped.
        {"rgba", 4, std::string("\x01\x00\x00\x00\x00\x00\x10", 7), vq_fmtRGB24},
        // Grey with alpha, and an ICC profile.
        {"grey_alpha", 2, std::string("\x02\x00\x00\x00\x00\x00\x00", 7), vq_fmtGray8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jp2 = CompressJp2(dir, c.name, 200, 150, c.components, "-t 64,64 -n 3");
        // The reference: every component decoded by opj_decompress as raw
        // planes, then the first three (or the first) as pixels.
        std::string log;
        const std::string raw = dir + "/" + c.name + "_reference.raw";
        ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + raw + "' 2>&1",
                                     &log),
                  0)
            << log;
        const std::string planes = vqtest::readFile(raw);
        ASSERT_EQ(planes.size(), size_t(200) * 150 * c.components);
        Pixels ref;
        ref.width = 200;
        ref.height = 150;
        ref.channels = c.components >= 3 ? 3 : 1;
        ref.bytes.resize(size_t(200) * 150 * ref.channels);
        for (size_t k = 0; k < size_t(200) * 150; ++k)
            for (int ch = 0; ch < ref.channels; ++ch)
                ref.bytes[k * ref.channels + ch] = uint8_t(planes[size_t(ch) * 200 * 150 + k]);
        std::string bytes = vqtest::readFile(jp2);
        const size_t colr = bytes.find("colr");
        ASSERT_NE(colr, std::string::npos);
        ASSERT_EQ(bytes.substr(colr - 4, 4), Be32(15));  // an enumerated body of 7 bytes
        bytes.replace(colr + 4, 7, c.colour);
        const std::string changed = dir + "/" + c.name + "_colour.jp2";
        ASSERT_TRUE(vqtest::writeFile(changed, bytes));

        vq_ptr<vq_stream> stream = OpenFile(changed);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->getPixelFormat(0, 0), c.format);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(loader->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24));
                EXPECT_EQ(MaxDifference(ref, x * 64, y * 64, tile.get()), 0) << x << "," << y;
            }
        // Asked for the file's own format, a grey file gives one channel.
        if (c.format == vq_fmtGray8) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(loader->loadTile(1, 1, 0, 0, tile.get(), vq_fmtGray8));
            ASSERT_EQ(tile->getFormat(), vq_fmtGray8);
            const uint8_t* px = nullptr;
            int32_t step = 0;
            tile->lockPixelsConst(&px, &step);
            int worst = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    worst = std::max(worst, std::abs(int(px[ptrdiff_t(y) * step + x]) - ref.At(64 + x, 64 + y, 0)));
            tile->unlockPixels();
            EXPECT_EQ(worst, 0);
        }
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(150, vq_fmtRGB24));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
        EXPECT_EQ(MaxDifference(ref, 0, 0, strip.get()), 0);
    }
}
