// The JPEG tile decoder: decoding with edge crops, probes, and the operations
// on DCT coefficients compared block by block with jpegtran.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_stream_parser.h"
#include "jpeg/jpeg_tile_decoder.h"

using namespace jpegtest;

namespace {

vq_ptr<vq_raw_tile> rawTile(const std::string& jpeg, IntPair size) {
    vq_ptr<vq_raw_tile> t;
    EXPECT_TRUE(createRawTile(t.put()));
    EXPECT_TRUE(t->allocate(static_cast<int32_t>(jpeg.size()), size));
    std::memcpy(t->getData(), jpeg.data(), jpeg.size());
    t->setCompression(7);
    return t;
}

std::string bytesOf(vq_raw_tile* t) {
    return t ? std::string(reinterpret_cast<const char*>(t->getData()), static_cast<size_t>(t->getDataLength())) : "";
}

vq_ptr<vq_TIFFJPEGTileDecoder> decoder() { return vq_ptr<vq_TIFFJPEGTileDecoder>::adopt(createTIFFJPEGTileDecoder()); }

std::string crop(const std::string& jpeg, int w, int h, int x, int y) {
    return runTool("jpegtran", "-crop " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                   std::to_string(y),
                   jpeg);
}

// The piece's coefficients equal jpegtran's piece, and its frame size is `size`.
void expectSameCoefficients(vq_raw_tile* piece, const std::string& expected, IntPair size) {
    ASSERT_TRUE(piece != nullptr);
    EXPECT_EQ(piece->getSize(), size);
    EXPECT_EQ(piece->getCompression(), 7);
    Coefficients got = readCoefficients(bytesOf(piece)), want = readCoefficients(expected);
    ASSERT_TRUE(got.ok && want.ok);
    EXPECT_EQ(got.width, size.first);
    EXPECT_EQ(got.height, size.second);
    EXPECT_EQ(want.width, size.first);
    std::string why;
    EXPECT_TRUE(sameBlocks(got, want, 0, 0, &why)) << why;
    EXPECT_EQ(got.blocksAcross, want.blocksAcross);
}

JpegStreamParser parsed(std::vector<uint8_t>& bytes) {
    JpegStreamParser p;
    p.source = bytes.data();
    p.sourceLength = static_cast<uint32_t>(bytes.size());
    p.parse(false);
    return p;
}

// The Huffman tables of a stream equal those of another.
bool sameHuffmanTables(const std::string& a, const std::string& b) {
    std::vector<uint8_t> va(a.begin(), a.end()), vb(b.begin(), b.end());
    JpegStreamParser pa = parsed(va), pb = parsed(vb);
    for (int i = 0; i < 4; ++i)
        if (pa.dcTables[i] != pb.dcTables[i] || pa.acTables[i] != pb.acTables[i]) return false;
    return pa.parsed && pb.parsed;
}

// No restart interval and no restart marker anywhere in the stream.
bool hasNoRestarts(const std::string& jpeg) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        uint8_t m = static_cast<uint8_t>(jpeg[i + 1]);
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && ((m >= 0xD0 && m <= 0xD7) || m == 0xDD)) return false;
    }
    return readCoefficients(jpeg).restartInterval == 0;
}

// The same stream with its Huffman tables moved from slots 0 and 1 to
// slots 2 and 3 (the DHT table numbers and the scan's selectors renumbered),
// which the format allows and encoders set up with tables in slots 0 and 1
// only do not have.
std::string huffmanTablesInSlots2And3(std::string jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        const uint8_t code = static_cast<uint8_t>(jpeg[at + 1]);
        const size_t length = (static_cast<size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8) |
                              static_cast<uint8_t>(jpeg[at + 3]);
        const size_t body = at + 4, end = at + 2 + length;
        if (code == 0xC4) {
            for (size_t t = body; t + 17 <= end;) {
                jpeg[t] = static_cast<char>(jpeg[t] + 2);
                size_t symbols = 0;
                for (int i = 1; i <= 16; ++i) symbols += static_cast<uint8_t>(jpeg[t + i]);
                t += 17 + symbols;
            }
        } else if (code == 0xDA) {
            const int components = static_cast<uint8_t>(jpeg[body]);
            for (int i = 0; i < components; ++i) jpeg[body + 2 + 2 * i] = static_cast<char>(jpeg[body + 2 + 2 * i] + 0x22);
            break;
        }
        at = end;
    }
    return jpeg;
}

} // namespace

TEST(JpegTileDecoder, DecodeCropsEdgeTilesOfALevel) {
    const std::string jpeg = cjpeg("-sample 2x2", 256, 256);
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    d->tileSize = IntPair(256, 256);
    d->edgeSizes = {IntPair(232, 40)};
    d->tileCounts = {IntPair(4, 3)};
    struct Case {
        IntPair position;
        IntPair size;
    } cases[] = {{{3, 0}, {232, 256}}, {{0, 0}, {256, 256}}, {{0, 2}, {256, 40}}, {{3, 2}, {232, 40}}};
    // Every visible pixel is djpeg's pixel of the tile.
    const Pnm reference = parsePnm(runTool("djpeg", "-pnm", jpeg));
    ASSERT_EQ(reference.pixels.size(), 256u * 256 * 3);
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    for (const Case& k : cases) {
        ASSERT_TRUE(d->decodeTile(k.position, 0, reinterpret_cast<const uint8_t*>(jpeg.data()),
                                  static_cast<int32_t>(jpeg.size()), c.get()));
        EXPECT_EQ(c->getFormat(), 4);
        EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), k.size);
        EXPECT_EQ(c->getFullSize(), IntPair(256, 256));
        const int w = k.size.first, h = k.size.second;
        std::string got(static_cast<size_t>(w) * h * 3, '\0'), want;
        ASSERT_TRUE(c->copyDataTo(got.data(), 0, h, w, w * 3));
        for (int y = 0; y < h; ++y) want += reference.pixels.substr(static_cast<size_t>(y) * 256 * 3, w * 3);
        EXPECT_TRUE(got == want) << k.position.first << "," << k.position.second;
    }
    // A level the edge sizes do not reach is not cropped.
    vq_ptr<vq_TIFFJPEGTileDecoder> partial = decoder();
    partial->tileSize = IntPair(256, 256);
    partial->edgeSizes = {IntPair(232, 40)};
    partial->tileCounts = {IntPair(4, 3), IntPair(2, 2)};
    ASSERT_TRUE(partial->decodeTile(IntPair(1, 1), 1, reinterpret_cast<const uint8_t*>(jpeg.data()),
                                    static_cast<int32_t>(jpeg.size()), c.get()));
    EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), IntPair(256, 256));
    // Tiles one pixel wide or tall (a level one tile across and down) are
    // cropped like any other: only a tile size of 0 means "unknown".
    struct Thin {
        IntPair tile, edge;
    } thins[] = {{{1, 16}, {1, 5}}, {{16, 1}, {5, 1}}};
    for (const Thin& t : thins) {
        const std::string frame = cjpeg("", t.tile.first, t.tile.second);
        vq_ptr<vq_TIFFJPEGTileDecoder> thin = decoder();
        thin->tileSize = t.tile;
        thin->edgeSizes = {t.edge};
        thin->tileCounts = {IntPair(1, 1)};
        ASSERT_TRUE(thin->decodeTile(IntPair(0, 0), 0, reinterpret_cast<const uint8_t*>(frame.data()),
                                     static_cast<int32_t>(frame.size()), c.get()));
        EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), t.edge);
        EXPECT_EQ(c->getFullSize(), t.tile);
    }
    // Without a tile size nothing is cropped; planes are never cropped.
    vq_ptr<vq_TIFFJPEGTileDecoder> plain = decoder();
    ASSERT_TRUE(plain->decodeTile(IntPair(3, 2), 0, reinterpret_cast<const uint8_t*>(jpeg.data()),
                                  static_cast<int32_t>(jpeg.size()), c.get()));
    EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), IntPair(256, 256));
    auto y = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    auto cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(d->decodeTileYCbCr(IntPair(3, 2), 0, reinterpret_cast<const uint8_t*>(jpeg.data()),
                                   static_cast<int32_t>(jpeg.size()), y.get(), cb.get(), cr.get()));
    EXPECT_EQ(IntPair(y->getWidth(), y->getHeight()), IntPair(256, 256));
    EXPECT_EQ(IntPair(cr->getWidth(), cr->getHeight()), IntPair(128, 128));

    const std::string grey = cjpeg("", 32, 32, true);
    EXPECT_FALSE(d->decodeTileYCbCr(IntPair(0, 0), 0, reinterpret_cast<const uint8_t*>(grey.data()),
                                    static_cast<int32_t>(grey.size()), y.get(), cb.get(), cr.get()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->decodeTile(IntPair(0, 0), 0, nullptr, 0, c.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open JPEG memory stream\n");

    // A frame wider or taller than a merged 2 x 2 group of 256-pixel tiles
    // (512) is refused, and the refusal is said; 512 x 512 decodes silently.
    struct Frame {
        int width, height;
        const char* said;
    } frames[] = {{520, 16, "JPEG frame of 520 x 16 is larger than its tile of 512 x 512\n"},
                  {16, 520, "JPEG frame of 16 x 520 is larger than its tile of 512 x 512\n"},
                  {512, 512, ""}};
    for (const Frame& f : frames) {
        const std::string frame = cjpeg("", f.width, f.height);
        testing::internal::CaptureStderr();
        EXPECT_EQ(d->decodeTile(IntPair(0, 0), 0, reinterpret_cast<const uint8_t*>(frame.data()),
                                static_cast<int32_t>(frame.size()), c.get()),
                  *f.said == '\0')
            << f.width << " x " << f.height;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), f.said);
    }
}

TEST(JpegTileDecoder, ProbesOfTheFrame) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    // The decoder flag is set by no one for the JPEG decoder.
    EXPECT_FALSE(static_cast<vq_tileDecoder_base*>(d.get())->getDecoderFlag());
    struct Case {
        std::string jpeg;
        bool aligned, leftRight, topBottom;
    } cases[] = {
        {cjpeg("-sample 2x2", 256, 256), true, true, true},
        {cjpeg("-sample 2x2", 250, 256), false, true, true},  // luma 32 blocks across, chroma 16
        {cjpeg("-sample 2x2", 16, 32), true, false, true},    // chroma 1 block across
        {cjpeg("-sample 2x2", 32, 48), true, true, false},    // chroma 3 blocks down
        {cjpeg("-sample 2x2", 32, 40), false, true, false},   // luma 5 blocks down
        {componentsJpeg(32, 32, 5), false, false, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        vq_ptr<vq_raw_tile> t = rawTile(cases[i].jpeg, IntPair(0, 0));
        EXPECT_EQ(d->isMcuAligned(t.get()), cases[i].aligned) << i;
        EXPECT_EQ(d->canSplitLeftRight(t.get()), cases[i].leftRight) << i;
        EXPECT_EQ(d->canSplitTopBottom(t.get()), cases[i].topBottom) << i;
    }
    EXPECT_FALSE(d->isMcuAligned(nullptr));
    // An empty tile is read as empty (no byte past its end), which the
    // library refuses in its own words.
    vq_ptr<vq_raw_tile> empty = rawTile("", IntPair(16, 16));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->isMcuAligned(empty.get()));
    EXPECT_FALSE(d->canSplitLeftRight(empty.get()));
    EXPECT_FALSE(d->canSplitTopBottom(empty.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "JPEG library error: Empty input file\n"
                                                      "JPEG library error: Empty input file\n"
                                                      "JPEG library error: Empty input file\n");

    // The tile dimensions leave the stream at its start, also after an error.
    const std::string jpeg = cjpeg("", 40, 24);
    for (const std::string& bytes : {jpeg, jpeg.substr(0, 30), std::string("junk")}) {
        vq_ptr<vq_stream> s;
        ASSERT_EQ(openMemoryStream(bytes.data(), bytes.size(), s.put()), 0);
        s->seek(5, vq_seekStart);
        IntPair size = d->getTileDimensions(s.get());
        EXPECT_EQ(size, bytes == jpeg ? IntPair(40, 24) : IntPair(0, 0));
        EXPECT_EQ(s->tell(), 0);
    }
    EXPECT_EQ(d->getTileDimensions(nullptr), IntPair(0, 0));
}

// Every block of a Huffman-coded scan takes at least one bit, so data of L
// bytes holds at most 8 L blocks. Frames forged to the most blocks that
// pass (8 L + 7: 8 L / 8 rounded down is still L) and the fewest that do not
// (8 L + 8), one 8-pixel block row or column high or wide: a grey frame
// counts one block per 8 pixels, a 4:4:4 colour frame three. Arithmetic
// coding can take less than a bit per block and is not bounded so.
TEST(JpegTileDecoder, FrameMustFitItsData) {
    struct Stream {
        std::string bytes;
        int blocksPer8;
    } streams[] = {{cjpeg("", 8, 8, true), 1}, {cjpeg("-sample 1x1", 8, 8), 3}};
    for (const Stream& base : streams) {
        const size_t sof = base.bytes.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        const int length = static_cast<int>(base.bytes.size());
        const int held = 8 * ((8 * length + 7) / base.blocksPer8);
        const int tooMany = 8 * ((8 * length + 8 + base.blocksPer8 - 1) / base.blocksPer8);
        ASSERT_LT(tooMany, 65536);
        auto refusal = [&](int w, int h) {
            return "JPEG data of " + std::to_string(length) + " bytes cannot hold an image of " + std::to_string(w) +
                   " x " + std::to_string(h) + " (truncated or damaged)\n";
        };
        struct Case {
            int width, height;
            std::string said;
        } cases[] = {{held, 8, ""},
                     {8, held, ""},
                     {held - 7, 8, ""},
                     {tooMany, 8, refusal(tooMany, 8)},
                     {8, tooMany, refusal(8, tooMany)},
                     {tooMany - 7, 8, refusal(tooMany - 7, 8)}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(base.blocksPer8) + " blocks per 8 pixels, " + std::to_string(c.width) +
                         " x " + std::to_string(c.height));
            std::string s = base.bytes;
            s[sof + 5] = static_cast<char>(c.height >> 8);
            s[sof + 6] = static_cast<char>(c.height & 0xFF);
            s[sof + 7] = static_cast<char>(c.width >> 8);
            s[sof + 8] = static_cast<char>(c.width & 0xFF);
            testing::internal::CaptureStderr();
            EXPECT_EQ(jpegFrameFits(reinterpret_cast<const uint8_t*>(s.data()), length, IntPair(0, 0)),
                      c.said.empty());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        }
    }

    // 1024 x 1024 of one grey, arithmetic-coded: 16384 blocks in far fewer
    // than 2048 bytes, accepted, and its coefficients are read.
    std::string flat = "P5\n1024 1024\n255\n";
    flat.append(1024 * 1024, '\x80');
    const std::string arithmetic = runTool("cjpeg", "-arithmetic", flat);
    ASSERT_LT(arithmetic.size(), 2048u);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(jpegFrameFits(reinterpret_cast<const uint8_t*>(arithmetic.data()),
                              static_cast<int32_t>(arithmetic.size()), IntPair(0, 0)));
    vq_ptr<vq_raw_tile> tile = rawTile(arithmetic, IntPair(1024, 1024));
    JpegCoefficientReader reader;
    reader.setTile(tile.get());
    EXPECT_TRUE(reader.read());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JpegTileTranscode, CropEqualsJpegtranCrop) {
    struct Case {
        std::string options;
        bool grey;
        int w, h;
        IntPair size;
    } cases[] = {
        {"-sample 2x2", false, 256, 256, {232, 256}}, {"-sample 2x2", false, 256, 256, {256, 200}},
        {"-sample 2x2", false, 256, 256, {17, 9}},    {"-sample 2x2", false, 256, 256, {256, 256}},
        {"-sample 2x1", false, 96, 64, {40, 64}},     {"", true, 64, 64, {33, 50}},
        {"-sample 1x1", false, 250, 120, {100, 100}},
        {"-sample 2x2 tables in slots 2 and 3", false, 64, 48, {40, 24}},
    };
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(c.size.first) + "x" + std::to_string(c.size.second));
        const bool slots23 = c.options.ends_with("slots 2 and 3");
        std::string jpeg = cjpeg(slots23 ? "-sample 2x2" : c.options, c.w, c.h, c.grey);
        if (slots23) jpeg = huffmanTablesInSlots2And3(jpeg);
        vq_ptr<vq_raw_tile> out;
        ASSERT_TRUE(d->cropTile(rawTile(jpeg, IntPair(c.w, c.h)).get(), out.put(), c.size));
        expectSameCoefficients(out.get(), crop(jpeg, c.size.first, c.size.second, 0, 0), c.size);
    }
    const std::string jpeg = cjpeg("", 64, 64);
    vq_ptr<vq_raw_tile> out;
    EXPECT_FALSE(d->cropTile(rawTile(jpeg, IntPair(64, 64)).get(), out.put(), IntPair(65, 64)));
    EXPECT_TRUE(out == nullptr);
    vq_ptr<vq_raw_tile> empty;
    ASSERT_TRUE(createRawTile(empty.put()));
    EXPECT_FALSE(d->cropTile(empty.get(), out.put(), IntPair(8, 8)));
    // A tile cut short is refused, saying why, not cropped from what is left.
    const std::string cut = jpeg.substr(0, jpeg.size() / 2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->cropTile(rawTile(cut, IntPair(64, 64)).get(), out.put(), IntPair(32, 32)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Premature end of JPEG file"), std::string::npos);
    EXPECT_TRUE(out == nullptr);
}

TEST(JpegTileTranscode, HalvesEqualCropsAndNeedEvenBlockCounts) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    const std::string wide = cjpeg("-sample 2x2", 512, 256);
    vq_ptr<vq_raw_tile> a, b;
    ASSERT_TRUE(d->splitLeftRight(rawTile(wide, IntPair(512, 256)).get(), a.put(), b.put()));
    expectSameCoefficients(a.get(), crop(wide, 256, 256, 0, 0), IntPair(256, 256));
    expectSameCoefficients(b.get(), crop(wide, 256, 256, 256, 0), IntPair(256, 256));
    EXPECT_NE(a->getData(), b->getData());

    const std::string tall = cjpeg("-sample 1x2", 256, 512);
    ASSERT_TRUE(d->splitTopBottom(rawTile(tall, IntPair(256, 512)).get(), a.put(), b.put()));
    expectSameCoefficients(a.get(), crop(tall, 256, 256, 0, 0), IntPair(256, 256));
    expectSameCoefficients(b.get(), crop(tall, 256, 256, 0, 256), IntPair(256, 256));

    // Chroma three blocks across or down cannot be halved.
    const std::string odd = cjpeg("-sample 2x2", 48, 48);
    EXPECT_FALSE(d->splitLeftRight(rawTile(odd, IntPair(48, 48)).get(), a.put(), b.put()));
    EXPECT_FALSE(d->splitTopBottom(rawTile(odd, IntPair(48, 48)).get(), a.put(), b.put()));
    EXPECT_TRUE(a == nullptr && b == nullptr);
}

TEST(JpegTileTranscode, CellsOf16PixelsEqualCropsAndAreKeyedInTheLevel) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    const std::string jpeg = cjpeg("-sample 2x2", 64, 32);
    vq_rawTileMap cells;
    ASSERT_TRUE(d->splitIntoTiles(1, 2, cells, rawTile(jpeg, IntPair(64, 32)).get()));
    ASSERT_EQ(cells.size(), 8u);
    std::vector<IntPair> keys;
    for (const auto& [key, cell] : cells) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<IntPair>{{4, 4}, {5, 4}, {6, 4}, {7, 4}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}));
    const std::string standardTables = cjpeg("", 16, 16);
    for (const auto& [key, cell] : cells) {
        SCOPED_TRACE(std::to_string(key.first) + "," + std::to_string(key.second));
        const int x = (key.first - 4) * 16, y = (key.second - 4) * 16;
        expectSameCoefficients(cell.get(), crop(jpeg, 16, 16, x, y), IntPair(16, 16));
        EXPECT_TRUE(sameHuffmanTables(bytesOf(cell.get()), standardTables));
    }
    // A key already present keeps its tile.
    vq_raw_tile* first = cells.begin()->second.get();
    ASSERT_TRUE(d->splitIntoTiles(1, 2, cells, rawTile(jpeg, IntPair(64, 32)).get()));
    EXPECT_EQ(cells.begin()->second.get(), first);
    // A frame that is no whole number of cells per block grid is refused.
    vq_rawTileMap none;
    EXPECT_FALSE(d->splitIntoTiles(0, 0, none, rawTile(cjpeg("-sample 2x2", 56, 32), IntPair(56, 32)).get()));
    EXPECT_FALSE(d->splitIntoTiles(0, 0, none, rawTile(cjpeg("", 8, 8), IntPair(8, 8)).get()));
}

TEST(JpegTileTranscode, MergingQuartersGivesTheOriginalBack) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    // The right and bottom members of the second case are not whole MCUs.
    for (IntPair size : {IntPair(512, 512), IntPair(488, 496)}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        const std::string whole = cjpeg("-sample 2x2", size.first, size.second);
        const int rw = size.first - 256, bh = size.second - 256;
        vq_ptr<vq_raw_tile> tl = rawTile(crop(whole, 256, 256, 0, 0), IntPair(256, 256));
        vq_ptr<vq_raw_tile> tr = rawTile(crop(whole, rw, 256, 256, 0), IntPair(rw, 256));
        vq_ptr<vq_raw_tile> bl = rawTile(crop(whole, 256, bh, 0, 256), IntPair(256, bh));
        vq_ptr<vq_raw_tile> br = rawTile(crop(whole, rw, bh, 256, 256), IntPair(rw, bh));
        vq_ptr<vq_raw_tile> merged;
        ASSERT_TRUE(d->mergeTiles(tl.get(), tr.get(), bl.get(), br.get(), merged.put()));
        expectSameCoefficients(merged.get(), whole, size);
        // Kept Huffman tables: the members' (those of jpegtran).
        EXPECT_TRUE(sameHuffmanTables(bytesOf(merged.get()), bytesOf(tl.get())));

        // The left column alone.
        ASSERT_TRUE(d->mergeTiles(tl.get(), nullptr, bl.get(), nullptr, merged.put()));
        expectSameCoefficients(merged.get(), crop(whole, 256, size.second, 0, 0), IntPair(256, size.second));

        // Without the bottom-left member the bottom-right one still gives the
        // bottom row its height and lands in its own quarter.
        ASSERT_TRUE(d->mergeTiles(tl.get(), tr.get(), nullptr, br.get(), merged.put()));
        EXPECT_EQ(merged->getSize(), size);
        Coefficients got = readCoefficients(bytesOf(merged.get()));
        std::string why;
        EXPECT_TRUE(sameBlocks(readCoefficients(crop(whole, size.first, 256, 0, 0)), got, 0, 0, &why)) << why;
        EXPECT_TRUE(sameBlocks(readCoefficients(bytesOf(br.get())), got, 32, 32, &why)) << why;
    }
    const std::string jpeg = cjpeg("", 32, 32);
    vq_ptr<vq_raw_tile> one = rawTile(jpeg, IntPair(32, 32)), out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->mergeTiles(one.get(), nullptr, nullptr, nullptr, out.put()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to merge single tile\n");
    EXPECT_FALSE(d->mergeTiles(nullptr, one.get(), one.get(), one.get(), out.put()));
    // Members coded differently from the top-left tile are refused.
    vq_ptr<vq_raw_tile> other = rawTile(cjpeg("-sample 1x1", 32, 32), IntPair(32, 32));
    EXPECT_FALSE(d->mergeTiles(one.get(), other.get(), nullptr, nullptr, out.put()));
    EXPECT_TRUE(out == nullptr);

    // A merge that fails on one member, unreadable or coded unlike the
    // top-left one, names it; a merge that succeeds or fails on the group
    // names none.
    vq_ptr<vq_raw_tile> damaged = rawTile(std::string(64, '\0'), IntPair(32, 32));
    vq_raw_tile *o = one.get(), *x = other.get(), *z = damaged.get();
    const struct {
        const char* name;
        vq_raw_tile *tl, *tr, *bl, *br;
        int32_t failed;
    } cases[] = {
        {"merged", o, o, o, o, -1},
        {"single tile", o, nullptr, nullptr, nullptr, -1},
        {"bottom-right without top-right", o, nullptr, o, o, -1},
        {"damaged top-left", z, o, o, o, 0},
        {"top-right coded differently", o, x, nullptr, nullptr, 1},
        {"damaged bottom-left", o, o, z, o, 2},
        {"damaged bottom-left and bottom-right", o, o, z, z, 2},
        {"bottom-right coded differently", o, o, o, x, 3},
    };
    for (const auto& c : cases) {
        int32_t failed = 7;
        testing::internal::CaptureStderr();
        const bool merged = d->mergeTiles(c.tl, c.tr, c.bl, c.br, out.put(), &failed);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(merged, c.failed == -1 && c.tr != nullptr && c.bl != nullptr) << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
    }
}

// A white tile made like another has its frame size, sampling and
// quantisation tables, and djpeg decodes every pixel of it to white at any
// quality (the DC step of the tables) and any sampling; a tile coded in
// other colours, or one that cannot be read, gives none.
TEST(JpegTileTranscode, WhiteTileLikeAnotherDecodesToWhite) {
    const std::pair<int, const char*> kinds[] = {
        {5, "-sample 2x2"}, {100, "-sample 2x1"}, {50, "-sample 1x1"}, {20, "-grayscale"}, {75, "-rgb"}};
    for (const auto& [quality, coding] : kinds) {
        SCOPED_TRACE(std::string(coding) + " quality " + std::to_string(quality));
        const std::string like = cjpeg("-quality " + std::to_string(quality) + " " + coding, 250, 120);
        vq_ptr<vq_raw_tile> white;
        ASSERT_TRUE(jpegWhiteTileLike(rawTile(like, IntPair(250, 120)).get(), white.put()));
        EXPECT_EQ(white->getSize(), IntPair(250, 120));
        EXPECT_EQ(white->getCompression(), 7);
        const std::string bytes = bytesOf(white.get());
        const Coefficients got = readCoefficients(bytes), want = readCoefficients(like);
        ASSERT_TRUE(got.ok && want.ok);
        EXPECT_EQ(got.h, want.h);
        EXPECT_EQ(got.v, want.v);
        std::vector<uint8_t> a(bytes.begin(), bytes.end()), b(like.begin(), like.end());
        const JpegStreamParser pa = parsed(a), pb = parsed(b);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(pa.getQuantTable(t), pb.getQuantTable(t)) << t;
        const Pnm decoded = parsePnm(runTool("djpeg", "-pnm", bytes));
        EXPECT_EQ(decoded.width, 250);
        EXPECT_EQ(decoded.height, 120);
        EXPECT_EQ(decoded.pixels, std::string(decoded.pixels.size(), '\xFF'));
    }
    vq_ptr<vq_raw_tile> none;
    EXPECT_FALSE(jpegWhiteTileLike(rawTile(cmykJpeg(32, 32, 90), IntPair(32, 32)).get(), none.put()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jpegWhiteTileLike(rawTile(std::string(64, '\0'), IntPair(32, 32)).get(), none.put()));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(none == nullptr);
}

TEST(JpegTileTranscode, RotationEqualsJpegtranRotate) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    const char* degrees[3] = {"90", "180", "270"};
    for (IntPair size : {IntPair(256, 128), IntPair(250, 120)}) {
        const std::string jpeg = cjpeg("-sample 2x2", size.first, size.second);
        for (int code = 0; code < 3; ++code) {
            SCOPED_TRACE(std::string(degrees[code]) + " " + std::to_string(size.first));
            vq_ptr<vq_raw_tile> out;
            ASSERT_TRUE(d->rotateTile(rawTile(jpeg, size).get(), code, out.put()));
            const IntPair rotated = code == 1 ? size : IntPair(size.second, size.first);
            expectSameCoefficients(out.get(), runTool("jpegtran", std::string("-rotate ") + degrees[code], jpeg),
                                   rotated);
        }
    }
    vq_ptr<vq_raw_tile> out;
    const std::string jpeg = cjpeg("", 16, 16);
    EXPECT_FALSE(d->rotateTile(rawTile(jpeg, IntPair(16, 16)).get(), 3, out.put()));
    EXPECT_FALSE(d->rotateTile(nullptr, 0, out.put()));
}

TEST(JpegTileTranscode, PiecesDropRestartMarkersAndKeepOrReplaceHuffmanTables) {
    vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
    // Optimised tables differ from the standard ones, so keeping them shows.
    const std::string jpeg = cjpeg("-sample 2x2 -optimize -restart 1", 64, 64);
    ASSERT_FALSE(hasNoRestarts(jpeg));
    const std::string standard = cjpeg("", 16, 16);
    ASSERT_FALSE(sameHuffmanTables(jpeg, standard));
    vq_ptr<vq_raw_tile> src = rawTile(jpeg, IntPair(64, 64));
    std::vector<std::pair<std::string, std::string>> kept, replaced;
    vq_ptr<vq_raw_tile> a, b, m;
    ASSERT_TRUE(d->cropTile(src.get(), a.put(), IntPair(48, 40)));
    kept.emplace_back("crop", bytesOf(a.get()));
    ASSERT_TRUE(d->splitLeftRight(src.get(), a.put(), b.put()));
    kept.emplace_back("left", bytesOf(a.get()));
    kept.emplace_back("right", bytesOf(b.get()));
    ASSERT_TRUE(d->splitTopBottom(src.get(), a.put(), b.put()));
    kept.emplace_back("bottom", bytesOf(b.get()));
    ASSERT_TRUE(d->mergeTiles(src.get(), src.get(), src.get(), src.get(), m.put()));
    kept.emplace_back("merge", bytesOf(m.get()));
    vq_rawTileMap cells;
    ASSERT_TRUE(d->splitIntoTiles(0, 0, cells, src.get()));
    replaced.emplace_back("cell", bytesOf(cells.begin()->second.get()));
    ASSERT_TRUE(d->rotateTile(src.get(), 1, a.put()));
    replaced.emplace_back("rotation", bytesOf(a.get()));
    for (const auto& [name, piece] : kept) {
        EXPECT_TRUE(hasNoRestarts(piece)) << name;
        EXPECT_TRUE(sameHuffmanTables(piece, jpeg)) << name;
    }
    for (const auto& [name, piece] : replaced) {
        EXPECT_TRUE(hasNoRestarts(piece)) << name;
        EXPECT_TRUE(sameHuffmanTables(piece, standard)) << name;
    }
}

TEST(JpegTileTranscode, CoefficientReaderHoldsTheTilesBlocks) {
    const std::string jpeg = cjpeg("-sample 2x1", 48, 32);
    vq_ptr<vq_raw_tile> tile = rawTile(jpeg, IntPair(48, 32));
    JpegCoefficientReader reader;
    EXPECT_FALSE(reader.read());
    reader.setTile(tile.get());
    ASSERT_TRUE(reader.read());
    Coefficients want = readCoefficients(jpeg);
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& ci = reader.decompressor.info.comp_info[c];
        ASSERT_EQ(static_cast<int>(ci.width_in_blocks), want.blocksAcross[c]);
        for (int by = 0; by < want.blocksDown[c]; ++by) {
            JBLOCKARRAY row = (*reader.decompressor.info.mem->access_virt_barray)(
                reader.decompressor.common(), reader.coefficients[c], static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < want.blocksAcross[c]; ++bx)
                ASSERT_EQ(std::memcmp(row[0][bx], block(want, c, bx, by), 128), 0) << c << " " << bx << "," << by;
        }
    }
    JpegCoefficientReader broken;
    vq_ptr<vq_raw_tile> cut = rawTile(jpeg.substr(0, 100), IntPair(48, 32));
    broken.setTile(cut.get());
    EXPECT_FALSE(broken.read());

    // A library error destroys the reader's object: the error is said once,
    // in the library's own words, and every later read is refused without
    // touching the destroyed object or saying more.
    JpegCoefficientReader junk;
    vq_ptr<vq_raw_tile> notJpeg = rawTile(std::string(64, 'x'), IntPair(8, 8));
    junk.setTile(notJpeg.get());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(junk.read());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "JPEG library error: Not a JPEG file: starts with 0x78 0x78\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(junk.read());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JpegTileTranscode, ThreadsWorkOnTilesAtOnceAndFailAlone) {
    // Library errors end only the call that met them, on its own thread.
    const std::string good = cjpeg("-sample 2x2", 64, 64);
    std::string bad = good;
    bad[good.find("\xFF\xC0") + 9] = 9;  // nine components in a frame of three
    const std::string expected = bytesOf([&] {
        vq_ptr<vq_raw_tile> out;
        vq_ptr<vq_raw_tile> t = rawTile(good, IntPair(64, 64));
        decoder()->mergeTiles(t.get(), t.get(), t.get(), t.get(), out.put());
        return out;
    }().get());
    ASSERT_FALSE(expected.empty());
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            vq_ptr<vq_TIFFJPEGTileDecoder> d = decoder();
            vq_ptr<vq_raw_tile> g = rawTile(good, IntPair(64, 64)), b = rawTile(bad, IntPair(64, 64));
            for (int n = 0; n < 20; ++n) {
                vq_ptr<vq_raw_tile> out;
                const bool useBad = (n + i) % 3 == 0;
                vq_raw_tile* t = useBad ? b.get() : g.get();
                const bool ok = d->mergeTiles(t, t, t, t, out.put());
                if (ok == useBad || (ok && bytesOf(out.get()) != expected)) ++failures[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}
