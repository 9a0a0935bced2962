// SVS, pyramid TIFF and Leica SCN slides: directory classification,
// magnification, complete raw tiles, decoded tiles, extra images, SCN
// regrouping, concurrent reads and the slide readers' LZW decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "readers/tiff/lzw_decoder.h"
#include "readers/tiff/scn_namespace.h"
#include "readers/tiff/svs_reader.h"
#include "engine/base/tile_decoder_base.h"
#include "engine/base/vq_global.h"
#include "j2k/j2k_fixtures.h"
#include "support/test_env.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/reader_lines.h"

using namespace slidetest;
using namespace tifftest;

namespace {

// Opens through the public factory and casts down, because the tests also call methods of the
// concrete reader. An empty pointer means the file was refused. The result is built from r.get()
// while r still holds the object; adopt, used elsewhere, is for a pointer that already brings its
// own reference.
vq_ptr<SVSTileLoader> openSlide(MemorySource& src) {
    vq_ptr<vq_tileloader_base> r;
    if (!createSVSRawTileLoader(src.stream.get(), r.put())) return {};
    return vq_ptr<SVSTileLoader>(static_cast<SVSTileLoader*>(r.get()));
}

} // namespace

TEST(SlideReader, OpenerRefusesNullAndNonTiff) {
    vq_ptr<vq_tileloader_base> r;
    EXPECT_FALSE(createSVSRawTileLoader(nullptr, r.put()));
    auto src = source(toBytes("not a tiff file at all"));
    // The stream is not null here, so this call tests the missing output pointer alone.
    EXPECT_FALSE(createSVSRawTileLoader(src->stream.get(), nullptr));
    EXPECT_FALSE(createSVSRawTileLoader(src->stream.get(), r.put()));
    // A first directory that is a strip image gives no level 0.
    TiffBuilder b;
    // tileWidth stays 0, which makes addDir write strip tags.
    DirSpec strip;
    strip.width = strip.height = 4;
    strip.rowsPerStrip = 4;
    strip.pieces = {rgb(4, 4, 1)};
    addDir(b, strip);
    auto s2 = source(b.bytes());
    EXPECT_FALSE(createSVSRawTileLoader(s2->stream.get(), r.put()));
    // JPEG 2000 slides (either tag) open; the raw reader hands out their
    // stored code-streams.
    for (int compression : {33003, 33005}) {
        TiffBuilder j;
        // rawLevel codes nothing for these numbers, so the tile is plain RGB under a JPEG 2000
        // tag. That is enough, since it is handed out and never decoded.
        DirSpec d = rawLevel(16, 16, 16, compression, 1);
        addDir(j, d);
        auto s3 = source(j.bytes());
        vq_ptr<SVSRawTileLoader> raw;
        ASSERT_TRUE(openSVSRawTileLoader(s3->stream.get(), raw.put()));
        vq_ptr<vq_raw_tile> t;
        ASSERT_TRUE(raw->loadRawTile(0, 0, 0, 0, t.put()));
        // Both tags are reported as 33003, so a caller has one number to check.
        EXPECT_EQ(t->getCompression(), 33003);
        EXPECT_EQ(Bytes(t->getData(), t->getData() + t->getDataLength()), d.pieces[0]);
    }
}

// A slide level of lossless opj_compress code-streams (32 x 32 tiles over a
// 48 x 40 image) decodes tile by tile, edge tiles cropped, with both kinds of
// JPEG 2000 decoder; every tile equals its part of the picture.
TEST(SlideReader, JpegTwoThousandTilesDecode) {
    const std::string dir = vqtest::scratchDir("slide_j2k_tiles");
    const int w = 48, h = 40, tile = 32;
    // 64 x 64 pixels, larger than the 48 x 40 image, so edge tiles are coded in full and the
    // reader has to crop them.
    const Bytes picture = rgb(2 * tile, 2 * tile, 9);
    DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = tile;
    d.compression = 33003;
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            // Each tile is written as a binary PPM for opj_compress. Row y of tile (tx, ty) starts
            // at pixel (ty * 32 + y) * 64 + tx * 32 of the picture; tile (1, 0) begins at byte 96.
            std::string ppm = "P6\n32 32\n255\n";
            for (int y = 0; y < tile; ++y)
                ppm.append(reinterpret_cast<const char*>(picture.data()) + ((ty * tile + y) * 2 * tile + tx * tile) * 3,
                           tile * 3);
            const std::string path = dir + "/tile.ppm";
            vqtest::writeFile(path, ppm);
            d.pieces.push_back(toBytes(j2ktest::Compress(dir, path, "-n 3")));
        }
    // The decoder kind is set before the slide is opened, and a new file and reader are made for
    // each kind.
    for (int kind : {0, 2}) {
        vq_ptr<vq_global_base> settings;
        getGlobal(settings.put());
        settings->setJ2KDecoder(kind);
        TiffBuilder b;
        addDir(b, d);
        auto src = source(b.bytes());
        vq_ptr<SVSTileLoader> r = openSlide(*src);
        ASSERT_NE(r, nullptr);
        vq_ptr<vq_tileDecoder_base> decoder;
        EXPECT_TRUE(r->createTileDecoder(decoder.put(), 0));
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 2; ++tx) {
                imageContainer out;
                ASSERT_TRUE(r->loadTile(tx, ty, 0, 0, &out, vq_fmtRGB24)) << kind << " " << tx << "," << ty;
                // The right column shows 48 - 32 = 16 pixels and the bottom row 40 - 32 = 8.
                const int vw = tx ? w - tile : tile, vh = ty ? h - tile : tile;
                ASSERT_EQ(out.getWidth(), vw);
                ASSERT_EQ(out.getHeight(), vh);
                const uint8_t* px = nullptr;
                int32_t step = 0;
                out.lockPixelsConst(&px, &step);
                // Compared row by row, since step may be larger than the visible width times 3.
                for (int y = 0; y < vh; ++y)
                    EXPECT_EQ(0, std::memcmp(px + y * step, picture.data() + ((ty * tile + y) * 2 * tile + tx * tile) * 3,
                                             size_t(vw) * 3))
                        << kind << " tile " << tx << "," << ty << " row " << y;
                out.unlockPixels();
            }
    }
    // The setting outlives this test's readers, so it is put back to 0 for the tests that follow.
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    settings->setJ2KDecoder(0);
}

TEST(SlideReader, Magnification) {
    // Either the description's AppMag or the resolution gives the answer. Unit 3 is the
    // centimetre: 40000 pixels per cm are 0.25 micrometres each and mean 40, 20000 mean 20. The
    // same number per inch (unit 2), an AppMag without a number and 250000 per cm all give 0.
    struct Case {
        const char* description;
        std::vector<uint32_t> xres;
        uint16_t unit;
        int expected;
    } cases[] = {
        {"Aperio |AppMag = 40|MPP = 0.25", {}, 0, 40},
        {"Aperio |AppMag = |x", {}, 0, 0},
        {"", {40000, 1}, 3, 40},
        {"", {40000, 1}, 2, 0},
        {"", {250000, 1}, 3, 0},
        {"", {20000, 1}, 3, 20},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        DirSpec d = rawLevel(8, 8, 16, 1, 1);
        // An empty description writes no tag 270 at all, so the resolution is the only source.
        if (*c.description) d.extra.push_back(ascii(270, c.description));
        if (!c.xres.empty()) {
            // xres is a numerator and a denominator, so each tag holds one rational.
            d.extra.push_back(rationals(282, c.xres));
            d.extra.push_back(rationals(283, c.xres));
            d.extra.push_back(shorts(296, {c.unit}));
        }
        addDir(b, d);
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r) << c.description;
        EXPECT_EQ(r->getMagnification(0), c.expected) << c.description << " " << (c.xres.empty() ? 0 : c.xres[0]);
    }
}

TEST(SlideReader, DirectoryClassification) {
    // Runs the same slide with the LZW label before and after the JPEG strip image, because the
    // first strip image in the file is treated differently from later ones.
    for (bool lzwFirst : {false, true}) {
        TiffBuilder b;
        addDir(b, rawLevel(64, 48, 16, 1, 1));
        DirSpec thumb = jpegStrips(16, 16, 16, 5, "-quality 80", nullptr);
        DirSpec lzwLabel;
        lzwLabel.width = lzwLabel.height = 8;
        lzwLabel.rowsPerStrip = 8;
        lzwLabel.compression = 5;
        lzwLabel.pieces = {lzwEncode(rgb(8, 8, 3), false)};
        // Tag 254 is NewSubfileType: 1 marks the label here and 9 the macro below.
        lzwLabel.extra = {longs(254, {1})};
        if (lzwFirst) addDir(b, lzwLabel);
        addDir(b, thumb);
        // The levels continue after the strip images, which must not end the pyramid: 64, 32, 16
        // and 8 pixels wide make the four levels expected.
        addDir(b, rawLevel(32, 24, 16, 1, 2));
        addDir(b, rawLevel(16, 12, 16, 1, 3));
        addDir(b, rawLevel(8, 6, 16, 1, 4));
        if (!lzwFirst) addDir(b, lzwLabel);
        DirSpec macro = jpegStrips(16, 16, 16, 9, "-quality 80", nullptr);
        macro.extra = {longs(254, {9})};
        addDir(b, macro);
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->getImageCount(), 1) << "one pyramid";
        EXPECT_EQ(r->getLevelSizes(0).size(), 4u);
        EXPECT_EQ(r->getLevelSize(3, 0), IntPair(8, 6));
        // When the label comes first it takes the thumbnail's place without being JPEG, so the
        // slide has neither a level -1 nor a level -2.
        EXPECT_EQ(r->isValidTile(0, 0, -1, 0), !lzwFirst) << "thumbnail only when the first strip image is JPEG";
        // The first strip image is only ever the thumbnail candidate.
        EXPECT_EQ(r->isValidTile(0, 0, -2, 0), !lzwFirst);
        EXPECT_TRUE(r->isValidTile(0, 0, -3, 0));
        EXPECT_FALSE(r->isValidTile(0, 0, -4, 0));
        // 64 x 48 in tiles of 16 is a grid of 4 x 3, so (3, 2) is the last tile and column 4 is
        // outside.
        EXPECT_TRUE(r->isValidTile(3, 2, 0, 0));
        EXPECT_FALSE(r->isValidTile(4, 0, 0, 0));
        EXPECT_FALSE(r->isValidTile(0, 0, 4, 0));
        // The four levels only: 4 x 3, 2 x 2, 1 and 1 tiles. The strip images add nothing.
        EXPECT_EQ(r->getTileCount(0), 12 + 4 + 1 + 1);
    }
}

TEST(SlideReader, DirectoryLoopStops) {
    TiffBuilder b;
    addDir(b, rawLevel(32, 32, 16, 1, 1));
    addDir(b, rawLevel(16, 16, 16, 1, 2));
    // Links the last directory back to the first. A walk that did not notice would go on adding
    // levels; each directory must be counted once.
    b.loopTo(0);
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getLevelSizes(0).size(), 2u);
}

TEST(SlideReader, CompletedRawJpegTilesDecodeAlone) {
    TiffBuilder b;
    std::vector<SplitJpeg> parts;
    addDir(b, jpegLevel(40, 24, 16, 10, &parts));  // 3 x 2 tiles, edge 8 x 8
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    // Tiles are numbered row by row in a grid 3 wide, so i % 3 is the column and i / 3 the row.
    for (int i = 0; i < 6; ++i) {
        vq_ptr<vq_raw_tile> t;
        ASSERT_TRUE(r->loadRawTile(i % 3, i / 3, 0, 0, t.put()));
        const Bytes got(t->getData(), t->getData() + t->getDataLength());
        int sois = 0;
        // A second FF D8 would mean that an even tile's own SOI was left in the middle of the
        // completed stream.
        for (size_t k = 0; k + 1 < got.size(); ++k) sois += got[k] == 0xFF && got[k + 1] == 0xD8;
        EXPECT_EQ(sois, 1) << i;
        // SOI, the tables body, then the tile without its SOI: nothing more.
        const size_t expected = 2 + (parts[i].tables.size() - 4) + (parts[i].abbreviated.size() - 2);
        // The 4 taken off the tables are their SOI and EOI, and the 2 off the tile its SOI. The
        // size must not depend on whether the stored tile had an SOI.
        EXPECT_EQ(got.size(), expected) << i;
        EXPECT_EQ(got[got.size() - 2], 0xFF);
        EXPECT_EQ(got.back(), 0xD9);
        EXPECT_EQ(t->getCompression(), 7);
        // Equal pixels show that the tables were joined to the right tile.
        EXPECT_EQ(djpeg(got), djpeg(parts[i].full)) << i;
        vq_ptr<vq_raw_tile> stored;
        ASSERT_TRUE(r->loadRawTileAsStored(i % 3, i / 3, 0, 0, stored.put()));
        // Unlike loadRawTile, this keeps the stored form: odd tiles were written without their SOI
        // and are 2 bytes shorter.
        EXPECT_EQ(stored->getDataLength(), int(i % 2 ? parts[i].abbreviated.size() - 2 : parts[i].abbreviated.size()));
    }
    vq_ptr<vq_raw_tile> tables;
    ASSERT_TRUE(r->getJpegTables(0, 0, tables.put()));
    EXPECT_EQ(Bytes(tables->getData(), tables->getData() + tables->getDataLength()), parts[0].tables);
    // The answer is 256 x 256 although the tiles of this level are 16 x 16, so it does not
    // describe the level.
    EXPECT_EQ(tables->getSize(), IntPair(256, 256));
    vq_ptr<vq_raw_tile> none;
    EXPECT_FALSE(r->loadRawTile(0, 0, -1, 0, none.put())) << "level -1 is not a pyramid level";
    // The slide has a single level, so level 1 is refused like level -1.
    EXPECT_FALSE(r->loadRawTile(0, 0, 1, 0, none.put()));
}

TEST(SlideReader, TileKindFromTheTilesFrames) {
    // Only JPEG tiles with shared tables in YCbCr pass undecoded; the
    // subsampling is the frame header's whatever the tags say.
    struct Case {
        const char* name;
        int compression;
        const char* options;
        bool tables;
        bool raw;
        // The value getSubsampling must answer: 4 for 2x2 sampling, 2 for 2x1 and 1 for 1x1. LZW
        // tiles have no frame to ask and give 5.
        int subsampling;
    } cases[] = {
        {"4:2:0", 7, "-quality 80 -sample 2x2", true, true, 4},
        {"4:2:2", 7, "-quality 80 -sample 2x1", true, true, 2},
        {"4:4:4", 7, "-quality 80 -sample 1x1", true, true, 1},
        {"RGB frames", 7, "-quality 80 -rgb", true, false, 1},
        {"complete tiles, no tables", 7, "-quality 80 -sample 2x2", false, false, 4},
        {"LZW", 5, "", false, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        // jpegLevel leaves the photometric tag at 2 (RGB) and writes no subsampling tag, so the
        // right answers can only come from the frame headers.
        DirSpec level = c.compression == 5 ? rawLevel(32, 16, 16, 5, 3) : jpegLevel(32, 16, 16, 60, nullptr, c.options);
        if (c.compression == 7 && !c.tables) {
            // Turns the level into one of complete tiles: the shared tables go, and both pieces
            // are made again whole from the same seeds, 60 and 61.
            level.tables.clear();
            for (int i = 0; i < 2; ++i) level.pieces[size_t(i)] = toBytes(makeJpeg(16, 16, 60 + i, c.options));
        }
        addDir(b, level);
        addDir(b, c.compression == 5 ? rawLevel(16, 8, 16, 5, 4) : jpegLevel(16, 8, 16, 70, nullptr, c.options));
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hasRawTiles(0), c.raw);
        EXPECT_EQ(r->isRawYCbCr(0), c.raw);
        EXPECT_EQ(r->isJPEG(0), c.raw);
        EXPECT_EQ(r->getSubsampling(0), c.subsampling);
        // Depends on the compression alone: RGB frames and complete tiles are supported too,
        // although they do not count as raw tiles.
        EXPECT_TRUE(r->isRawCodecSupported(0) == (c.compression == 7));
        EXPECT_FALSE(r->hasRawTiles(1)) << "no such image";
        // An image that does not exist gives the same 5 as tiles without a JPEG frame.
        EXPECT_EQ(r->getSubsampling(-1), 5);
    }
}

TEST(SlideReader, YCbCrPlanesOfTilesAndEdgeTiles) {
    TiffBuilder b;
    std::vector<SplitJpeg> parts;
    addDir(b, jpegLevel(40, 24, 16, 10, &parts, "-quality 90 -sample 2x2"));  // 3 x 2 tiles, edge 8 x 8
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    // Expected plane sizes of a whole tile, a right edge tile and the corner. The last column
    // shows 40 - 32 = 8 pixels and the last row 24 - 16 = 8; with 2x2 sampling the chroma planes
    // have half of each.
    struct Case {
        int x, y;
        IntPair luma, chroma;
    } cases[] = {{0, 0, {16, 16}, {8, 8}}, {2, 0, {8, 16}, {4, 8}}, {2, 1, {8, 8}, {4, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                               cb = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                               cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(r->loadTileYCbCr(c.x, c.y, 0, 0, y.get(), cb.get(), cr.get()));
        EXPECT_EQ(IntPair(y->getWidth(), y->getHeight()), c.luma);
        EXPECT_EQ(IntPair(cb->getWidth(), cb->getHeight()), c.chroma);
        EXPECT_EQ(IntPair(cr->getWidth(), cr->getHeight()), c.chroma);
        // djpeg's greyscale output of a YCbCr JPEG is its luma plane.
        const jpegtest::Pnm grey =
            jpegtest::parsePnm(jpegtest::runTool("djpeg", "-grayscale -pnm", toString(parts[size_t(c.y * 3 + c.x)].full)));
        // grey is the whole 16 x 16 tile, so only the first luma.first samples of each row are
        // kept, as the reader crops.
        Bytes want;
        for (int row = 0; row < c.luma.second; ++row)
            want.insert(want.end(), grey.pixels.begin() + row * 16, grey.pixels.begin() + row * 16 + c.luma.first);
        Bytes got(size_t(c.luma.first) * c.luma.second);
        ASSERT_TRUE(y->copyDataTo(got.data(), 0, c.luma.second, c.luma.first, c.luma.first));
        EXPECT_EQ(got, want);
    }
    vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create());
    // One container can stand for all three planes, because the call must fail before any is
    // filled.
    EXPECT_FALSE(r->loadTileYCbCr(0, 0, 1, 0, y.get(), y.get(), y.get())) << "no level 1";
}

TEST(SlideReader, LevelWithoutTablesUsesItsOwnTiles) {
    // Level 0 keeps JPEGTables, level 1 stores complete tiles: the tables of
    // one level are never applied to another.
    TiffBuilder b;
    std::vector<SplitJpeg> parts;
    addDir(b, jpegLevel(32, 16, 16, 20, &parts));
    DirSpec l1;
    l1.width = l1.height = 16;
    l1.tileWidth = l1.tileHeight = 16;
    l1.compression = 7;
    const std::string full = makeJpeg(16, 16, 30);
    // The piece keeps its own tables and DirSpec::tables stays empty, so this directory gets no
    // tag 347.
    l1.pieces = {toBytes(full)};
    addDir(b, l1);
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    vq_ptr<vq_raw_tile> t;
    ASSERT_TRUE(r->loadRawTile(0, 0, 1, 0, t.put()));
    // Handed out byte for byte: tables borrowed from level 0 would make the stream longer.
    EXPECT_EQ(toString(Bytes(t->getData(), t->getData() + t->getDataLength())), full);
    vq_ptr<vq_raw_tile> tables;
    // A level without the tag answers false, not with the tables of level 0.
    EXPECT_FALSE(r->getJpegTables(1, 0, tables.put()));
}

TEST(SlideReader, ConcurrentReadsMatchSequential) {
    TiffBuilder b;
    addDir(b, jpegLevel(64, 64, 16, 40));
    addDir(b, rawLevel(32, 32, 16, 5, 50));
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    // Walked here, before the threads exist, so that no thread is the first to do it.
    r->walkDirectories();
    struct Key { int x, y, level; };
    // 4 x 4 tiles of the JPEG level and 2 x 2 of the LZW level make 20 keys, so both kinds of tile
    // are read at the same time.
    std::vector<Key> keys;
    for (int l = 0; l < 2; ++l)
        for (int y = 0; y < r->getLevelTileCounts(l, 0).second; ++y)
            for (int x = 0; x < r->getLevelTileCounts(l, 0).first; ++x) keys.push_back({x, y, l});
    // Gives empty bytes when a read fails instead of asserting, because it also runs on the worker
    // threads. The comparisons after the join turn that into a failure.
    auto bytesOf = [&](const Key& k) {
        vq_ptr<vq_raw_tile> t;
        if (!r->loadRawTile(k.x, k.y, k.level, 0, t.put())) return Bytes();
        return Bytes(t->getData(), t->getData() + t->getDataLength());
    };
    std::vector<Bytes> sequential;
    for (const Key& k : keys) sequential.push_back(bytesOf(k));
    // Sized in full beforehand: each thread writes only to its own row, so the results need no
    // lock.
    std::vector<std::vector<Bytes>> parallel(8, std::vector<Bytes>(keys.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < keys.size(); ++i) {
                // Every thread reads all keys from a different start, 3 keys apart: thread 2
                // begins at key 6 and wraps round. Different tiles are thus asked for at once.
                const size_t k = (i + size_t(t) * 3) % keys.size();
                parallel[t][k] = bytesOf(keys[k]);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
        for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(parallel[t][k], sequential[k]) << t << " " << k;
    // Two failed reads would compare equal as empty bytes, so the sequential results must hold
    // data.
    for (const Bytes& s : sequential) EXPECT_FALSE(s.empty());
}

TEST(SlideReader, DecodedTilesWithEdgeCrops) {
    for (int compression : {1, 5, 7}) {
        TiffBuilder b;
        std::vector<Bytes> plain;
        std::vector<SplitJpeg> parts;
        // 40 x 24 in tiles of 16 gives 6 tiles, of which column 2 and row 1 are cropped to 8
        // pixels.
        addDir(b, compression == 7 ? jpegLevel(40, 24, 16, 60, &parts) : rawLevel(40, 24, 16, compression, 70, &plain));
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r);
        for (int i = 0; i < 6; ++i) {
            vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(r->loadTile(i % 3, i / 3, 0, 0, c.get(), 4)) << compression << " " << i;
            EXPECT_EQ(c->getWidth(), i % 3 == 2 ? 8 : 16);
            EXPECT_EQ(c->getHeight(), i / 3 == 1 ? 8 : 16);
            Bytes want;
            // In both branches want is the full 16 x 16 tile, which is why its rows are 16 * 3
            // bytes apart below while those of got are as wide as the crop.
            if (compression == 7) {
                jpegtest::Pnm p = jpegtest::parsePnm(djpeg(parts[i].full));
                want = toBytes(p.pixels);
            } else {
                want = plain[i];
            }
            // Three bytes per pixel with no padding, matching the row length passed to copyDataTo.
            Bytes got(size_t(c->getWidth()) * c->getHeight() * 3);
            ASSERT_TRUE(c->copyDataTo(got.data(), 0, c->getHeight(), c->getWidth(), c->getWidth() * 3));
            for (int y = 0; y < c->getHeight(); ++y)
                ASSERT_EQ(0, std::memcmp(got.data() + y * c->getWidth() * 3, want.data() + y * 16 * 3,
                                         size_t(c->getWidth()) * 3))
                    << compression << " tile " << i << " row " << y;
        }
        // The raw road expands LZW but does not crop: the corner tile comes back as all 16 x 16
        // pixels, 768 bytes.
        if (compression == 5) {
            vq_ptr<vq_raw_tile> t;
            ASSERT_TRUE(r->loadRawTile(2, 1, 0, 0, t.put()));
            EXPECT_EQ(Bytes(t->getData(), t->getData() + t->getDataLength()), plain[5]);
        }
    }
}

TEST(SlideReader, EdgeFramesAreHeldToTheBytesTheirFramesNeed) {
    // 1025 x 1025 in tiles of 1024 whose last column, row and corner are
    // frames of their picture alone (1 x 1024, 1024 x 1, 1 x 1): a few
    // hundred bytes with the tables, which could never hold a whole tile's
    // 3 MB of pixels at 4096 bytes a stored byte. Each decodes to its
    // frame's pixels, as pixels and as planes. A corner that declares a
    // whole frame in as few bytes cannot hold it: refused on both roads,
    // by its stored bytes before anything is sized from them.
    const IntPair frames[] = {{1024, 1024}, {1, 1024}, {1024, 1}, {1, 1}};
    // In tile order: the whole tile, the right column, the bottom row and the corner.
    std::vector<SplitJpeg> parts;
    DirSpec d;
    d.width = d.height = 1025;
    d.tileWidth = d.tileHeight = 1024;
    d.compression = 7;
    for (const IntPair& f : frames) {
        parts.push_back(splitJpeg(makeJpeg(f.first, f.second, int(parts.size()) + 3)));
        d.pieces.push_back(parts.back().abbreviated);
    }
    // The options are the same for all four pictures, so the first one's tables decode the rest.
    d.tables = parts[0].tables;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a whole frame in the corner's bytes" : "cut frames");
        DirSpec level = d;
        // The first 100 bytes of the whole tile reach past its frame header, so the corner now
        // declares 1024 x 1024 with hardly any scan data behind it.
        if (damaged) level.pieces[3] = Bytes(parts[0].abbreviated.begin(), parts[0].abbreviated.begin() + 100);
        TiffBuilder b;
        addDir(b, level);
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r);
        // Starts at 1: tile 0 is a full tile and not the subject. In the 2 x 2 grid i % 2 is the
        // column and i / 2 the row.
        for (int i = 1; i < 4; ++i) {
            const bool refused = damaged && i == 3;
            vq_ptr<vq_raw_tile> raw;
            // The raw tile is handed out even for the damaged corner, since nothing is decoded for
            // it. Its length is needed for the message checked below.
            ASSERT_TRUE(r->loadRawTile(i % 2, i / 2, 0, 0, raw.put())) << i;
            // Must exist before the two loads to record what they report, and it is made anew for
            // each tile.
            vqtest::ScopedRecordingSink lines;
            vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_EQ(r->loadTile(i % 2, i / 2, 0, 0, c.get(), 4), !refused) << i;
            vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create());
            vq_ptr<imageContainer> cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
            vq_ptr<imageContainer> cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_EQ(r->loadTileYCbCr(i % 2, i / 2, 0, 0, y.get(), cb.get(), cr.get()), !refused) << i;
            if (refused) {
                // 1024 x 1024 x 3 is 3145728. At 4096 pixel bytes per stored byte that takes at
                // least 768 stored bytes, more than the tables and the 100 bytes come to. The
                // length named is that of the completed tile, tables included.
                EXPECT_TRUE(lines.contains(std::to_string(raw->getDataLength()) +
                                           " stored bytes cannot hold 3145728 bytes of pixels\n"))
                    << lines.all();
                continue;
            }
            EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), frames[i]);
            EXPECT_EQ(IntPair(y->getWidth(), y->getHeight()), frames[i]);
            EXPECT_EQ(visible(*c), toString(toBytes(jpegtest::parsePnm(djpeg(parts[size_t(i)].full)).pixels)));
        }
    }
}

TEST(SlideReader, DamagedTilesAndUnknownCompressionFail) {
    // An uncompressed tile shorter than a full tile is copied only as far as
    // it goes; a level of an unknown compression is refused.
    TiffBuilder b;
    DirSpec d = rawLevel(16, 16, 16, 1, 1);
    // 100 of the 768 bytes of a full tile; the load still has to succeed.
    d.pieces[0].resize(100);
    addDir(b, d);
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(r->loadTile(0, 0, 0, 0, c.get(), 4));

    TiffBuilder b2;
    // The bytes are plain RGB under the number for PackBits. The slide still opens, and the
    // refusal comes only when a tile is to be decoded.
    DirSpec odd = rawLevel(16, 16, 16, 32773, 1);
    addDir(b2, odd);
    auto src2 = source(b2.bytes());
    auto r2 = openSlide(*src2);
    ASSERT_TRUE(r2);
    EXPECT_FALSE(r2->loadTile(0, 0, 0, 0, c.get(), 4));
}

namespace {

// A slide with a thumbnail and a macro of JPEG strips and an LZW label of
// 10 x labelHeight pixels in strips of 16 rows.
struct ExtraSlide {
    // The strips as cjpeg made them and the label's pixels before coding, kept for the tests to
    // compare with.
    std::vector<SplitJpeg> thumbParts, macroParts;
    Bytes labelPixels;
    // Declared before reader, so the reader is destroyed while its source still exists.
    std::unique_ptr<MemorySource> src;
    vq_ptr<SVSTileLoader> reader;

    // completeMacroStrips: each macro strip stored as a whole JPEG stream
    // with its own tables, as some writers store them.
    explicit ExtraSlide(bool predictor, const std::string& macroOptions = "-quality 85",
                        bool completeMacroStrips = false, int labelHeight = 100) {
        TiffBuilder b;
        addDir(b, rawLevel(32, 32, 16, 1, 1));
        // The first strip image of the file and JPEG with tables, so it becomes the thumbnail,
        // level -1.
        addDir(b, jpegStrips(40, 32, 16, 100, "-quality 80 -sample 1x1", &thumbParts));
        DirSpec label;
        label.width = 10;
        label.height = labelHeight;
        label.rowsPerStrip = 16;
        label.compression = 5;
        labelPixels = rgb(10, labelHeight, 7);
        // The predictor stores each sample as its difference from the same channel one pixel to
        // the left. Working from right to left keeps that neighbour unchanged until it has been
        // used: 10, 14, 19 become 10, 4, 5. The first pixel of each row stays as it is.
        Bytes coded = labelPixels;
        if (predictor)
            for (int y = 0; y < labelHeight; ++y)
                for (int x = 29; x >= 3; --x) coded[y * 30 + x] = uint8_t(coded[y * 30 + x] - coded[y * 30 + x - 3]);
        // 100 rows make six strips of 16 and one of 4; 96 rows make six full strips.
        for (int y = 0; y < labelHeight; y += 16)
            label.pieces.push_back(
                lzwEncode(Bytes(coded.begin() + y * 30, coded.begin() + std::min(labelHeight, y + 16) * 30), false));
        // The description names the image, as no tag 254 is written here. Its 10x100 is fixed text
        // and does not follow labelHeight. In tag 317, 2 is horizontal differencing and 1 is none.
        label.extra = {ascii(270, "label 10x100"), shorts(317, {uint16_t(predictor ? 2 : 1)})};
        addDir(b, label);
        DirSpec macro = jpegStrips(52, 40, 16, 200, macroOptions, &macroParts);
        // Only the pieces change: the directory still carries the shared tables, so a strip's own
        // tables and the tag exist side by side.
        if (completeMacroStrips)
            for (size_t i = 0; i < macro.pieces.size(); ++i) macro.pieces[i] = macroParts[i].full;
        macro.extra = {ascii(270, "macro 52x40")};
        addDir(b, macro);
        src = source(b.bytes());
        reader = openSlide(*src);
    }
};

} // namespace

// The label's last strip holds the rows left over, or a whole strip when
// the height is a multiple of RowsPerStrip (96 = 6 x 16).
TEST(SlideExtraImages, LzwLabelWithAndWithoutPredictor) {
    for (int height : {100, 96})
        for (bool predictor : {false, true}) {
            SCOPED_TRACE("height " + std::to_string(height) + (predictor ? " with predictor" : ""));
            ExtraSlide s(predictor, "-quality 85", false, height);
            ASSERT_TRUE(s.reader);
            vq_ptr<vq_raw_tile> t;
            // Tile (5, 7) and image 3 do not exist. On the label's level they are not looked at,
            // because the label is one picture for the whole slide.
            ASSERT_TRUE(s.reader->loadRawTile(5, 7, -2, 3, t.put()));
            // The label is handed out as plain pixels, with the LZW coding and the predictor
            // already undone.
            EXPECT_EQ(t->getCompression(), 1);
            EXPECT_EQ(t->getSize(), IntPair(10, height));
            EXPECT_EQ(Bytes(t->getData(), t->getData() + t->getDataLength()), s.labelPixels);
            vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(s.reader->loadTile(0, 0, -2, 0, c.get(), 4));
            EXPECT_EQ(c->getWidth(), 10);
            EXPECT_EQ(c->getHeight(), height);
        }
}

TEST(SlideExtraImages, JpegStripMacroMergedOnCoefficients) {
    struct Case {
        const char* options;
        bool completeStrips;
    };
    // Covers both sampling layouts with shared tables, then strips that bring tables of their own.
    for (const Case& c : {Case{"-quality 85 -sample 1x1", false}, Case{"-quality 85 -sample 2x2", false},
                          Case{"-quality 85 -sample 2x2", true}}) {
        const std::string options = std::string(c.options) + (c.completeStrips ? " complete strips" : "");
        ExtraSlide s(false, c.options, c.completeStrips);
        ASSERT_TRUE(s.reader);
        vq_ptr<vq_raw_tile> t;
        ASSERT_TRUE(s.reader->loadRawTile(0, 0, -3, 0, t.put()));
        EXPECT_EQ(t->getCompression(), 7);
        // The 40 rows come from strips of 16, 16 and 8 rows, so the last one is shorter than
        // RowsPerStrip.
        EXPECT_EQ(t->getSize(), IntPair(52, 40));
        const Bytes merged(t->getData(), t->getData() + t->getDataLength());
        // The tile is the merged stream alone: it ends at its EOI marker.
        ASSERT_GE(merged.size(), 2u);
        EXPECT_EQ(merged[merged.size() - 2], 0xFF) << options;
        EXPECT_EQ(merged.back(), 0xD9) << options;
        // Coefficients are compared instead of pixels: equal blocks show that the strips were
        // joined without being coded again.
        jpegtest::Coefficients whole = jpegtest::readCoefficients(toString(merged));
        ASSERT_TRUE(whole.ok);
        EXPECT_EQ(whole.width, 52);
        EXPECT_EQ(whole.height, 40);
        for (size_t i = 0; i < s.macroParts.size(); ++i) {
            jpegtest::Coefficients part = jpegtest::readCoefficients(toString(s.macroParts[i].full));
            std::string why;
            // A strip of 16 rows is two rows of 8 x 8 luma blocks, so strip i starts at block row
            // 2 * i of the merged image: 0, 2 and 4.
            EXPECT_TRUE(jpegtest::sameBlocks(part, whole, 0, int(i) * 2, &why)) << options << " strip " << i << why;
        }
        // The merged image decodes as one picture of the stacked strips.
        const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(merged));
        EXPECT_EQ(p.width, 52);
        EXPECT_EQ(p.height, 40);
    }
}

TEST(SlideExtraImages, LevelsMinusOneToMinusFour) {
    ExtraSlide s(false);
    ASSERT_TRUE(s.reader);
    // Used again for every load, so each load must give it the size of its own image.
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(s.reader->loadTile(0, 0, -1, 0, c.get(), 4));
    EXPECT_EQ(c->getWidth(), 40);
    EXPECT_EQ(c->getHeight(), 32);
    ASSERT_TRUE(s.reader->loadTile(0, 0, -3, 0, c.get(), 4));
    EXPECT_EQ(c->getWidth(), 52);
    // The extra images end at -3, and a lower level is refused on the raw road as well.
    EXPECT_FALSE(s.reader->loadTile(0, 0, -4, 0, c.get(), 4));
    vq_ptr<vq_raw_tile> a, b2;
    ASSERT_TRUE(s.reader->loadThumbnail(a.put(), 0));
    ASSERT_TRUE(s.reader->loadThumbnail(b2.put(), 0));
    // Each call returns an object of its own, so a caller may keep one while asking for another.
    EXPECT_NE(a.get(), b2.get());
    EXPECT_EQ(a->getSize(), IntPair(40, 32));
    vq_ptr<vq_raw_tile> none;
    // The thumbnail is served by loadTile and loadThumbnail, but not as a raw tile of level -1.
    EXPECT_FALSE(s.reader->loadRawTile(0, 0, -1, 0, none.put()));
    EXPECT_FALSE(s.reader->loadRawTile(0, 0, -4, 0, none.put()));
}

// The raw reader's thumbnail: the JPEG strips of the first strip image with
// tables, stacked on their coefficients into one JPEG of the first strip's
// width and the strips' summed height. djpeg decodes it to the rows djpeg
// decodes from each strip's own complete stream, one strip after another
// (without fancy upsampling, which would blend chroma across strip edges).
TEST(SlideRawReader, ThumbnailStripsMergedIntoOneJpeg) {
    struct Case {
        int width, height, rowsPerStrip;
        const char* options;
    };
    // The cases differ in what makes joining harder: full strips only, a short last strip of 8
    // rows, a width of 36 that 16-pixel coding units do not divide, and strips of just 8 rows.
    for (const Case& c : {Case{40, 32, 16, "-quality 80 -sample 1x1"}, Case{40, 40, 16, "-quality 80 -sample 1x1"},
                          Case{36, 40, 16, "-quality 75 -sample 2x2"}, Case{24, 24, 8, "-quality 90 -sample 2x1"}}) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.options;
        std::vector<SplitJpeg> parts;
        TiffBuilder b;
        addDir(b, rawLevel(32, 32, 16, 1, 1));
        addDir(b, jpegStrips(c.width, c.height, c.rowsPerStrip, 300, c.options, &parts));
        auto src = source(b.bytes());
        SVSRawTileLoader* opened = nullptr;
        ASSERT_TRUE(openSVSRawTileLoader(src->stream.get(), &opened)) << what;
        // opened already carries the reference that the opener handed out, so it is adopted rather
        // than wrapped.
        vq_ptr<SVSRawTileLoader> raw = vq_ptr<SVSRawTileLoader>::adopt(opened);
        vq_ptr<vq_raw_tile> t;
        ASSERT_TRUE(raw->loadThumbnail(t.put(), 0)) << what;
        EXPECT_EQ(t->getCompression(), 7) << what;
        EXPECT_EQ(t->getSize(), IntPair(c.width, c.height)) << what;
        const Bytes merged(t->getData(), t->getData() + t->getDataLength());
        const jpegtest::Pnm got = jpegtest::parsePnm(jpegtest::runTool("djpeg", "-nosmooth -ppm", toString(merged)));
        ASSERT_EQ(got.width, c.width) << what;
        ASSERT_EQ(got.height, c.height) << what;
        // All strips have the same width, so their PPM pixels put one after another are the rows
        // of the stacked picture.
        std::string want;
        for (const SplitJpeg& part : parts)
            want += jpegtest::parsePnm(jpegtest::runTool("djpeg", "-nosmooth -ppm", toString(part.full))).pixels;
        EXPECT_TRUE(got.pixels == want) << what;
    }
}

// The raw reader serves only a thumbnail of JPEG strips: none without a
// first strip image with tables, none for an LZW one with tables, and none
// when a strip is not a JPEG stream.
TEST(SlideRawReader, ThumbnailRefusals) {
    // An empty pointer stands for a refused file, which the last check of this test relies on.
    auto open = [](MemorySource& src) {
        SVSRawTileLoader* r = nullptr;
        return openSVSRawTileLoader(src.stream.get(), &r) ? vq_ptr<SVSRawTileLoader>::adopt(r)
                                                          : vq_ptr<SVSRawTileLoader>();
    };
    struct Case {
        const char* name;
        // A function, so that each directory is built only when its case runs.
        std::function<DirSpec()> thumbnail;
    };
    const Case cases[] = {
        {"strips without tables", [] {
             // Compression stays at 1 and tables stays empty, so the strips are plain RGB.
             DirSpec d;
             d.width = d.height = 4;
             d.rowsPerStrip = 4;
             d.pieces = {rgb(4, 4, 1)};
             return d;
         }},
        {"LZW strips with tables", [] {
             DirSpec d;
             d.width = d.height = 4;
             d.rowsPerStrip = 4;
             d.compression = 5;
             d.pieces = {lzwEncode(rgb(4, 4, 1), false)};
             // Borrowed from an unrelated JPEG: the tables are there, so only the compression can
             // be the ground for refusal.
             d.tables = splitJpeg(makeJpeg(8, 8, 1)).tables;
             return d;
         }},
        {"a strip that is no JPEG", [] {
             DirSpec d = jpegStrips(16, 16, 8, 5, "-quality 80 -sample 1x1", nullptr);
             // The first strip stays good, so the refusal has to come from a later one.
             d.pieces[1] = pattern(40, 3);
             return d;
         }},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        addDir(b, rawLevel(32, 32, 16, 1, 1));
        addDir(b, c.thumbnail());
        auto src = source(b.bytes());
        vq_ptr<SVSRawTileLoader> raw = open(*src);
        // The slide itself must open in every case; only its thumbnail is missing.
        ASSERT_TRUE(raw) << c.name;
        vq_ptr<vq_raw_tile> t;
        EXPECT_FALSE(raw->loadThumbnail(t.put(), 0)) << c.name;
        // A refusal must leave the output pointer empty, not holding a partly built tile.
        EXPECT_FALSE(t) << c.name;
    }
    // A file of no bytes at all has no header to read.
    auto src = source(Bytes());
    EXPECT_FALSE(open(*src));
}

TEST(SlideExtraImages, NonRgbStripImageRefused) {
    TiffBuilder b;
    addDir(b, rawLevel(16, 16, 16, 1, 1));
    addDir(b, rawLevel(8, 8, 8, 1, 2));
    DirSpec first;  // thumbnail candidate (ignored: no tables)
    first.width = first.height = 4;
    first.rowsPerStrip = 4;
    first.pieces = {rgb(4, 4, 1)};
    // Takes up the place of the first strip image, so that the next one can be recognised as the
    // label.
    addDir(b, first);
    DirSpec label;  // a 4-sample label: bytes would not fit 3 per pixel
    label.width = label.height = 8;
    label.rowsPerStrip = 8;
    label.samples = 4;
    // 256 bytes, where 8 x 8 pixels of 3 samples take 192.
    label.pieces = {pattern(8 * 8 * 4, 3)};
    label.extra = {longs(254, {1})};
    addDir(b, label);
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    // The label is still offered as a level; its sample count matters only when it is loaded.
    EXPECT_TRUE(r->isValidTile(0, 0, -2, 0));
    vq_ptr<vq_raw_tile> t;
    EXPECT_FALSE(r->loadRawTile(0, 0, -2, 0, t.put()));
}

TEST(SlideExtraImages, OversizedStripsStopAtTheImage) {
    // A macro whose stored strips hold more bytes than 8 x 8 RGB pixels.
    TiffBuilder b;
    addDir(b, rawLevel(16, 16, 16, 1, 1));
    // A plain strip image in first place, so that the one marked 9 is taken as the macro.
    DirSpec thumb;
    thumb.width = thumb.height = 4;
    thumb.rowsPerStrip = 4;
    thumb.pieces = {rgb(4, 4, 1)};
    addDir(b, thumb);
    DirSpec macro;
    macro.width = macro.height = 8;
    macro.rowsPerStrip = 4;
    // A strip of 4 rows needs 96 bytes and the whole image 192, yet each strip stores 300.
    const Bytes big = pattern(300, 9);
    macro.pieces = {big, big};
    macro.extra = {longs(254, {9})};
    addDir(b, macro);
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    vq_ptr<vq_raw_tile> t;
    ASSERT_TRUE(r->loadRawTile(0, 0, -3, 0, t.put()));
    ASSERT_EQ(t->getDataLength(), 8 * 8 * 3);
    // All 192 bytes come from the first strip: it is not cut at its own 96 bytes, and the copy
    // ends where the image is full.
    EXPECT_EQ(Bytes(t->getData(), t->getData() + 192), Bytes(big.begin(), big.begin() + 192));
}

namespace {

// The root name is a parameter so that a case can write it in capitals; the namespace stays the
// same.
std::string scnXml(const std::string& images, const char* root = "scn") {
    return std::string("<?xml version=\"1.0\"?><") + root + " xmlns=\"" + kScnNamespaceUri + "\"><collection>" +
           images + "</collection></" + root + ">";
}

// Each entry of dims is width, height and directory number. A null objective leaves out the scan
// settings altogether. The 1 x 1 size on the pixels element matches no directory, so no right
// level size can come from it.
std::string scnImage(const char* objective, std::vector<std::array<int, 3>> dims, const char* tag = "image") {
    std::string s = std::string("<") + tag + ">";
    if (objective) s += std::string("<scanSettings><objectiveSettings><objective>") + objective +
                        "</objective></objectiveSettings></scanSettings>";
    s += "<pixels sizeX=\"1\" sizeY=\"1\">";
    for (auto& d : dims)
        s += "<dimension sizeX=\"" + std::to_string(d[0]) + "\" sizeY=\"" + std::to_string(d[1]) + "\" ifd=\"" +
             std::to_string(d[2]) + "\"/>";
    return s + "</pixels></" + tag + ">";
}

} // namespace

TEST(ScnReader, ImagesMacroAndMagnification) {
    // 19.6 becomes 20 and 19.4 becomes 19, so the objective is rounded to the nearest whole
    // number. The second case lists one dimension and gets one level, although the file holds
    // three region directories. The last case writes the element names in capitals.
    struct Case {
        std::string xml;
        int images;
        int magnification;
        int levels;
        bool macro;
    } cases[] = {
        // ifd 0: macro overview 24 x 16; ifd 1-3: region pyramid.
        {scnXml(scnImage("20", {{64, 48, 1}, {32, 24, 2}, {16, 12, 3}}) + scnImage("0.5", {{24, 16, 0}})), 1, 20, 3, true},
        {scnXml(scnImage("19.6", {{64, 48, 1}})), 1, 20, 1, false},
        {scnXml(scnImage("19.4", {{64, 48, 1}, {32, 24, 2}}) + scnImage(nullptr, {{24, 16, 0}})), 1, 19, 2, true},
        {scnXml(scnImage("20", {{64, 48, 1}, {32, 24, 2}}, "IMAGE"), "SCN"), 1, 20, 2, false},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        std::vector<SplitJpeg> parts;
        DirSpec overview;
        overview.width = 24;
        overview.height = 16;
        overview.tileWidth = overview.tileHeight = 16;
        overview.compression = 7;
        // 24 pixels need two tiles of 16. Both are complete JPEG streams, as the directory has no
        // shared tables.
        overview.pieces = {toBytes(makeJpeg(16, 16, 1)), toBytes(makeJpeg(16, 16, 2))};
        // The XML sits in the description of the first directory, which is the overview and not a
        // level.
        overview.extra = {ascii(270, c.xml)};
        addDir(b, overview);
        addDir(b, rawLevel(64, 48, 16, 1, 10));
        addDir(b, rawLevel(32, 24, 16, 1, 20));
        addDir(b, rawLevel(16, 12, 16, 1, 30));
        auto src = source(b.bytes());
        auto r = openSlide(*src);
        ASSERT_TRUE(r) << c.xml;
        EXPECT_TRUE(r->isScnSlide());
        EXPECT_EQ(r->getImageCount(), c.images) << c.xml;
        EXPECT_EQ(r->getMagnification(0), c.magnification) << c.xml;
        EXPECT_EQ(r->getLevelSizes(0).size(), size_t(c.levels)) << c.xml;
        // Level 0 of the image is directory 1: the XML decides the grouping, not the order in the
        // file.
        EXPECT_EQ(r->getLevelSize(0, 0), IntPair(64, 48));
        // Directory 0 becomes the macro only when the XML lists it; the cases that leave it out
        // have no level -3.
        EXPECT_EQ(r->isValidTile(0, 0, -3, 0), c.macro);
        if (c.macro) {
            // A tiled JPEG macro becomes one JPEG of exactly its image size.
            vq_ptr<vq_raw_tile> t;
            // The two tiles together are 32 pixels wide, so the joined JPEG has to declare the
            // image's own 24.
            ASSERT_TRUE(r->loadRawTile(0, 0, -3, 0, t.put()));
            EXPECT_EQ(t->getSize(), IntPair(24, 16));
            const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(Bytes(t->getData(), t->getData() + t->getDataLength())));
            EXPECT_EQ(p.width, 24);
            EXPECT_EQ(p.height, 16);
        }
    }
}

TEST(ScnReader, FallbackRebuildsPyramidFromSizes) {
    TiffBuilder b;
    DirSpec first = rawLevel(20, 16, 16, 1, 1);
    // The namespace still marks the file as an SCN slide, but the XML breaks off before naming any
    // image, so the levels must be found by size.
    first.extra = {ascii(270, std::string("<?xml version=\"1.0\"?><scn xmlns=\"") + kScnNamespaceUri + "\"><broken")};
    addDir(b, first);
    addDir(b, rawLevel(160, 120, 16, 1, 2));
    addDir(b, rawLevel(80, 60, 16, 1, 3));
    // 80 x 60 divided by 4 is 20 x 15. The first directory is 20 x 16, close to this but out of
    // proportion.
    addDir(b, rawLevel(20, 15, 16, 1, 4));  // a quarter step
    auto src = source(b.bytes());
    auto r = openSlide(*src);
    ASSERT_TRUE(r);
    const std::vector<IntPair> levels = r->getLevelSizes(0);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], IntPair(160, 120));
    EXPECT_EQ(levels[1], IntPair(80, 60));
    EXPECT_EQ(levels[2], IntPair(20, 15));
    // Only the directory that is not a level is offered as the macro.
    ASSERT_TRUE(r->isValidTile(0, 0, -3, 0));
    // The leftover directory is offered once, as the macro, and not as a label too.
    EXPECT_FALSE(r->isValidTile(0, 0, -2, 0));
}

// ---------------------------------------------------------------------------

namespace {

// Codes, decodes and compares both the bytes and the length, so extra output fails as well. plain
// must not be empty, since its data is compared directly.
bool lzwRoundTrip(const Bytes& plain, bool swapPairs = false) {
    Bytes coded = lzwEncode(plain, false);
    // Exchanges the two bytes of every pair, as a writer working in 16-bit words might store them;
    // an odd last byte stays in place. The decoder gets the same arguments either way and has to
    // cope by itself.
    if (swapPairs)
        for (size_t i = 0; i + 1 < coded.size(); i += 2) std::swap(coded[i], coded[i + 1]);
    // One readable byte past the end, left out of the length given to decode.
    coded.push_back(0);
    LzwWorkBuffers lzw;
    // 64 bytes more than the output needs, so capacity plays no part in these checks.
    if (!lzw.prepare(int(plain.size()) + 64)) return false;
    if (!lzw.decode(coded.data(), uint32_t(coded.size() - 1), int(plain.size()), 1)) return false;
    return std::memcmp(lzw.data(), plain.data(), plain.size()) == 0 && lzw.decodedLength() == plain.size();
}

} // namespace

TEST(LzwDecoder, MatchesTheTestEncoder) {
    // The fixed seed makes every run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(5);
    // Random bytes hardly ever repeat, so nearly every code adds a table entry. The larger sizes
    // fill the 4096 codes that 12 bits allow and force the table to be cleared within the stream.
    for (size_t n : {1u, 2u, 3u, 255u, 4096u, 70000u}) {
        Bytes random(n);
        for (auto& v : random) v = uint8_t(rng());
        EXPECT_TRUE(lzwRoundTrip(random)) << "random " << n;
    }
    // In a long run the encoder uses a code it has only just defined, which the decoder must work
    // out before it is in its own table.
    EXPECT_TRUE(lzwRoundTrip(Bytes(200000, 0x41))) << "one long run";
    Bytes runs;
    // Runs of 1 to 40 bytes with only four values, so strings repeat often and reach moderate
    // lengths.
    for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), size_t(rng() % 40 + 1), uint8_t(rng() % 4));
    EXPECT_TRUE(lzwRoundTrip(runs)) << "short runs";
    EXPECT_TRUE(lzwRoundTrip(Bytes{1, 2, 3}, true)) << "pairs already exchanged";
}

TEST(LzwDecoder, RefusesAndBoundsDamagedStreams) {
    // A stream starting with the literals 65 and 66 instead of Clear.
    Bytes notClear = {0x20, 0x90, 0x80, 0x00, 0x00};
    LzwWorkBuffers a;
    ASSERT_TRUE(a.prepare(16));
    EXPECT_FALSE(a.decode(notClear.data(), 4, 16, 1));
    // Output larger than the capacity is refused, not written past.
    Bytes big = lzwEncode(Bytes(5000, 7), false);
    big.push_back(0);
    LzwWorkBuffers b;
    ASSERT_TRUE(b.prepare(100));
    EXPECT_FALSE(b.decode(big.data(), uint32_t(big.size() - 1), 100, 1));
    // What was expanded before the refusal is told: the run's first bytes,
    // within the output's 100 + 16 bytes.
    EXPECT_GT(b.decodedLength(), 0u);
    EXPECT_LE(b.decodedLength(), 116u);
    // What was written before the refusal must be right, not just within bounds.
    EXPECT_EQ(Bytes(b.data(), b.data() + b.decodedLength()), Bytes(b.decodedLength(), 7));
    // A stream cut short still yields what its whole words hold.
    Bytes plain = pattern(64, 3);
    Bytes cut = lzwEncode(plain, false);
    // Half the stream, so no end code is left to stop at.
    cut.resize(cut.size() / 2);
    cut.push_back(0);
    LzwWorkBuffers c;
    ASSERT_TRUE(c.prepare(64));
    // Running out of input is not a refusal: decode succeeds with fewer bytes than expected, and
    // decodedLength tells how many of them count.
    EXPECT_TRUE(c.decode(cut.data(), uint32_t(cut.size() - 1), 64, 1));
    EXPECT_GT(c.decodedLength(), 0u);
    EXPECT_EQ(0, std::memcmp(c.data(), plain.data(), c.decodedLength()));
}
