// A tile whose first tile-part brings a coding style of its own, in a
// code-stream of tiles at odd origins whose coarsest resolutions are a
// sample or two wide, as an early commercial encoder wrote one tile of its
// code-streams: the tile's own layer count is read on every road of either
// codec, as a JP2 file and as the JPEG 2000 tile of a TIFF. That encoder
// also wrote a level count of its own below the levels its packets were
// coded with, the main header's: the packets then fit the main header's
// count alone, and the tile is read with it on every road, with one line
// (OpenJPEG reads it with the declared count, to another picture, without a
// word). Packets that fit neither count are damage, refused naming the
// tile. A tile's COD in a later tile-part's header is applied to the whole
// tile on every road, with one line.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "j2k/diagnostics.h"
#include "engine/base/reader_messages.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/j2k_tile_decoder.h"
#include "j2k/tile_decoder_fixture.h"
#include "readers/jp2/jp2_fixtures.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

using namespace jp2test;

namespace {

// 3 x 2 tiles of 35 x 35, five decomposition levels: the tiles after the
// first start at 35 and 70, and their resolution 0 is one sample wide.
constexpr int kWidth = 105, kHeight = 70, kTileSide = 35;
const std::string kTiling = "-t 35,35 -n 6 ";
// The tile given a coding style of its own: (1, 1), at (35, 35).
constexpr uint16_t kOwnTile = 4;

// `into` with tile kOwnTile's tile-part taken from `from` (two code-streams
// of one geometry and one tile-part a tile), that tile-part's header holding
// `from`'s COD with its decomposition levels set to `levels`.
std::string WithOwnTile(const std::string& into, const std::string& from, char levels) {
    j2ktest::SplitCodestream a = j2ktest::SplitTileParts(into);
    const j2ktest::SplitCodestream b = j2ktest::SplitTileParts(from);
    const size_t cod = j2ktest::FindMarker(b.head, 0xFF52);
    // COD: marker, length, Scod, order, layers (2), MCT, then levels.
    std::string segment = b.head.substr(cod, 2 + (size_t(uint8_t(b.head[cod + 2])) << 8 | uint8_t(b.head[cod + 3])));
    segment[9] = levels;
    std::string part = b.parts[b.Find(kOwnTile, 0)].bytes;
    part.insert(12, segment);
    part.replace(6, 4, j2ktest::Be32(uint32_t(part.size())));
    a.parts[a.Find(kOwnTile, 0)].bytes = part;
    return a.Join();
}

// opj_decompress's grey samples of a code-stream, each three times (the
// tile decoder's RGB pixels).
std::string OpjRgb(const std::string& dir, const std::string& cs) {
    std::string rgb;
    for (const char v : j2ktest::OpjDecompress(dir, cs, "pgm")) rgb.append(3, v);
    return rgb;
}

// The lines a load told the job's log that refuse something.
std::vector<std::string> Refusals(vqtest::RecordingSink& sink) {
    std::vector<std::string> said;
    for (const std::string& line : sink.lines())
        if (line.find(" refused: ") != std::string::npos)
            said.push_back(line);
    return said;
}

// One line refusing `tile` (the loader's or the TIFF's) for what the packet
// reading of a tile coded with four levels finds when it is read with one;
// a TIFF's tile names the code-stream tile after it.
void ExpectRefused(vqtest::RecordingSink& sink, const std::string& tile, const std::string& codestreamTile = "") {
    const std::vector<std::string> said = Refusals(sink);
    ASSERT_EQ(said.size(), 1u) << sink.all();
    const std::string named = "JPEG 2000 " + tile + " of level 0 refused: its code-stream is damaged: ";
    ASSERT_EQ(said[0].rfind(named, 0), 0u) << said[0];
    const std::string damage = "(a code-block declares more missing bit-planes than its band has|"
                               "(a packet header's padding bits are not zero in|"
                               "bytes that are not fill are left after its last packet in|"
                               "its packets run past the end of) tile-part 0 of 1)" +
                               codestreamTile + "\n";
    EXPECT_TRUE(std::regex_match(said[0].substr(named.size()), std::regex(damage))) << said[0];
}

// A form of the code-stream: its name, the code-stream, its JP2 file, the
// JP2 file whose opj_decompress pictures its tiles are held to, whether it
// converts, and the warning the job's log gives it (empty: none).
struct Form {
    const char* name;
    const std::string& cs;
    const std::string& jp2;
    std::string reference;
    bool converts;
    std::string line;
};

// Each form on every road of either codec: as a JP2 file, by the tile
// loader of each codec (every tile of every level, held to opj_decompress's
// pictures of the reference) and by the strip loader, and as the JPEG 2000
// tile of a TIFF, by each codec and by our own row by row, held to the
// source picture; a form that does not convert is refused naming the tile.
// Each road tells the job's log the form's one line, or its refusal, or
// nothing.
void ExpectFormsOnEveryRoad(const std::string& dir, const std::string& source, const std::vector<Form>& forms) {
    const auto expectLines = [](vqtest::RecordingSink& sink, const Form& f, const std::string& what,
                                const std::string& tile, const std::string& codestreamTile) {
        if (!f.converts)
            ExpectRefused(sink, tile, codestreamTile);
        else if (!f.line.empty())
            EXPECT_EQ(sink.lines(), std::vector<std::string>{what + " warning: " + f.line + "\n"}) << sink.all();
        else
            EXPECT_TRUE(sink.lines().empty()) << sink.all();
    };
    for (const int kind : {0, 2}) {
        SCOPED_TRACE("decoder " + std::to_string(kind));
        const DecoderSetting setting(kind);
        for (const Form& f : forms) {
            SCOPED_TRACE(f.name);
            {
                vqtest::ScopedRecordingSink sink;
                vq_ptr<vq_stream> stream = OpenFile(f.jp2);
                vq_ptr<vq_tileloader_base> tiles = TileLoaderOf(stream.get());
                ASSERT_NE(tiles, nullptr);
                ASSERT_EQ(tiles->getTileSize(0), IntPair(kTileSide, kTileSide));
                if (f.converts) {
                    ExpectTilesMatch(tiles.get(), dir, f.reference, true, 0);
                } else {
                    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                    EXPECT_TRUE(tiles->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24));
                    EXPECT_FALSE(tiles->loadTile(1, 1, 0, 0, tile.get(), vq_fmtRGB24));
                }
                expectLines(sink, f, "JPEG 2000 file", "tile (1, 1)", "");
            }
            // As the JPEG 2000 tile of a TIFF, decoded whole.
            vqtest::ScopedRecordingSink sink;
            auto decoder = j2ktest::Decoder(kind);
            imageContainer out;
            EXPECT_EQ(decoder->decodeTile({0, 0}, 0, j2ktest::Bytes(f.cs), int32_t(f.cs.size()), &out), f.converts);
            if (f.converts) {
                EXPECT_EQ(j2ktest::Visible(out), source);
            }
            expectLines(sink, f, "JPEG 2000 tile", "tile (0, 0)", " of code-stream tile \\(1, 1\\)");
        }
    }
    // Our own codec's roads whatever the setting: a JP2 file's strips, and
    // a TIFF's tile row by row.
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        {
            vqtest::ScopedRecordingSink sink;
            vq_ptr<vq_stream> stream = OpenFile(f.jp2);
            vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
            ASSERT_NE(strips, nullptr);
            ASSERT_TRUE(strips->prepareStrips(kHeight, vq_fmtRGB24));
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            int done = 0;
            EXPECT_EQ(strips->readNextStrip(&done, strip.get()), f.converts);
            if (f.converts) {
                EXPECT_EQ(j2ktest::Visible(*strip), source);
            }
            expectLines(sink, f, "JPEG 2000 file", "tile (1, 1)", "");
        }
        vqtest::ScopedRecordingSink sink;
        vq_J2KTileRows rows;
        const IntPair size(kWidth, kHeight);
        std::string made(source.size(), '\0');
        const bool opened = rows.open(j2ktest::Bytes(f.cs), int32_t(f.cs.size()), size, size, IntPair(0, 0), 0);
        EXPECT_EQ(opened && rows.nextRows(reinterpret_cast<uint8_t*>(made.data()), 3 * kWidth, kHeight), f.converts);
        if (f.converts) {
            EXPECT_EQ(made, source);
        }
        expectLines(sink, f, "JPEG 2000 tile", "tile (0, 0)", " of code-stream tile \\(1, 1\\)");
    }
}

} // namespace

TEST(JP2TileCoding, ATilePartsOwnLevelCountIsHeldToItsPackets) {
    const std::string dir = vqtest::scratchDir("jp2_tile_coding");
    const std::string pgm = j2ktest::WritePnm(dir, "grey", kWidth, kHeight, 1, 31);
    // Both lossless at their last layer: every road must give the source.
    const std::string four = j2ktest::Compress(dir, pgm, kTiling + "-r 20,8,3,1");
    const std::string seven = j2ktest::Compress(dir, pgm, kTiling + "-r 40,30,20,10,5,2,1");
    const std::string source = OpjRgb(dir, four);
    ASSERT_EQ(source.size(), size_t(3 * kWidth * kHeight));
    const std::string own = WithOwnTile(four, seven, 5);
    ASSERT_EQ(OpjRgb(dir, own), source);
    // One level declared where five, the main header's, were coded:
    // OpenJPEG decodes the tile to another picture and says nothing.
    const std::string fewer = WithOwnTile(four, seven, 1);
    const std::string oracle = dir + "/fewer.j2k";
    vqtest::writeFile(oracle, fewer);
    std::string said;
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + oracle + "' -o '" + dir +
                                     "/fewer.pgm' 2>&1",
                                 &said),
              0);
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    EXPECT_NE(OpjRgb(dir, fewer), source);
    // One level declared where four were coded, neither that nor the main
    // header's five: damage.
    const std::string coded4 = j2ktest::Compress(dir, pgm, "-t 35,35 -n 5 -r 40,30,20,10,5,2,1");
    const std::string wrong = WithOwnTile(four, coded4, 1);
    const std::string ownJp2 = dir + "/own.jp2", fewerJp2 = dir + "/fewer.jp2", wrongJp2 = dir + "/wrong.jp2";
    vqtest::writeFile(ownJp2, j2ktest::Jp2File(own, kWidth, kHeight, 1));
    vqtest::writeFile(fewerJp2, j2ktest::Jp2File(fewer, kWidth, kHeight, 1));
    vqtest::writeFile(wrongJp2, j2ktest::Jp2File(wrong, kWidth, kHeight, 1));
    const std::string levels = DiagnDescrCT<DJP2CSWarning, 31>().Message().c_str();
    ExpectFormsOnEveryRoad(dir, source,
                           {{"own layer count", own, ownJp2, ownJp2, true, ""},
                            {"fewer levels than coded, the main header's coded", fewer, fewerJp2, ownJp2, true, levels},
                            {"levels that fit neither count", wrong, wrongJp2, "", false, ""}});
}

// A tile's COD in the header of its fourth tile-part, where the standard
// does not have it: it is applied to the whole tile, the packets of its
// first three tile-parts included, as opj_decompress applies it, on every
// road of either codec (as a JP2 file, every tile of every level, and as
// the JPEG 2000 tile of a TIFF), with one line. The tile's packets
// (tile-parts by resolution, seven layers resolution-first, raw segments)
// are read as the main header's coding (four layers layer-first) would not
// read them.
TEST(JP2TileCoding, ALaterTilePartsCodingIsAppliedToTheWholeTile) {
    const std::string dir = vqtest::scratchDir("jp2_tile_coding_later");
    const std::string pgm = j2ktest::WritePnm(dir, "grey", kWidth, kHeight, 1, 37);
    // Both lossless at their last layer: every road must give the source.
    const std::string four = j2ktest::Compress(dir, pgm, kTiling + "-TP R -r 20,8,3,1");
    const std::string coded = j2ktest::Compress(dir, pgm, kTiling + "-TP R -r 40,30,20,10,5,2,1 -p RPCL -M 1");
    const std::string source = OpjRgb(dir, four);
    ASSERT_EQ(source.size(), size_t(3 * kWidth * kHeight));
    const j2ktest::LaterCod later = j2ktest::CodInLaterTilePart(four, coded, kOwnTile, 3);
    ASSERT_EQ(OpjRgb(dir, later.codestream), source);
    const std::string laterJp2 = dir + "/later.jp2";
    vqtest::writeFile(laterJp2, j2ktest::Jp2File(later.codestream, kWidth, kHeight, 1));
    ExpectFormsOnEveryRoad(dir, source,
                           {{"a COD in tile-part 3", later.codestream, laterJp2, laterJp2, true,
                             DiagnDescrCT<DJP2CSWarning, 32>().Message().c_str()}});
}

// Progression order changes (POC) in the tile-part headers of one tile of
// the grid, its packets (four layers) put in the order the changes name
// them. Read as the standard reads them, a later tile-part's from its first
// packet on: one after layer 0 in the coding style's LRCP, where the tile's
// first tile-part has none, or after a change of the first tile-part of
// which it holds layer 0 alone; OpenJPEG, which takes every change in turn
// from the tile's first packet, reads them to another picture, so the tile
// is read by our own codec on every road of either codec, with one line.
// Packets that go on in the first tile-part's order after a change that
// only OpenJPEG's reading fits are read so on every road, with one line. A
// change in the first tile-part that names layer 0 alone, the other layers
// after it in the coding style's LRCP, is read as the standard reads it,
// those layers after it, where OpenJPEG reads layer 0 alone: by our own
// codec on every road, with one line. Each converts every tile of every
// level to the picture of the tile's packets in one tile-part.
TEST(JP2TileCoding, ProgressionChangesInTilePartHeadersAreReadOneWay) {
    const std::string dir = vqtest::scratchDir("jp2_tile_coding_poc");
    const std::string pgm = j2ktest::WritePnm(dir, "grey", kWidth, kHeight, 1, 41);
    // Lossless at the last layer: every road must give the source.
    const std::string layered = j2ktest::Compress(dir, pgm, kTiling + "-r 20,8,3,1 -SOP");
    const std::string source = OpjRgb(dir, layered);
    ASSERT_EQ(source.size(), size_t(3 * kWidth * kHeight));
    const j2ktest::TilePackets packets(layered, kOwnTile, 4, 6, 1);
    using Poc = std::array<uint8_t, 6>;  // RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc
    const Poc lrcp{0, 0, 4, 6, 1, 0}, rlcp{0, 0, 4, 6, 1, 1};
    const auto first = packets.Order("LRCP", 0, 1, 0, 1);
    const auto restRlcp = packets.Order("RLCP", 0, 4, 0, 1, first);
    const std::string afterCoding = packets.Join({{"", first}, {j2ktest::PocSegment({rlcp}), restRlcp}});
    const std::string afterPart = packets.Join(
        {{j2ktest::PocSegment({lrcp}), first}, {j2ktest::PocSegment({rlcp}), restRlcp}});
    const std::string goingOn = packets.Join(
        {{j2ktest::PocSegment({lrcp}), first}, {j2ktest::PocSegment({rlcp}), packets.Order("LRCP", 1, 4, 0, 1)}});
    EXPECT_NE(OpjRgb(dir, afterCoding), source);
    EXPECT_NE(OpjRgb(dir, afterPart), source);
    EXPECT_EQ(OpjRgb(dir, goingOn), source);
    const std::string leftOut = packets.Join(
        {{j2ktest::PocSegment({{0, 0, 1, 6, 1, 0}}), j2ktest::Then(first, packets.Order("LRCP", 1, 4, 0, 1))}});
    EXPECT_NE(OpjRgb(dir, leftOut), source);
    const std::string layeredJp2 = dir + "/layered.jp2", afterCodingJp2 = dir + "/after_coding.jp2",
                      afterPartJp2 = dir + "/after_part.jp2", goingOnJp2 = dir + "/going_on.jp2",
                      leftOutJp2 = dir + "/left_out.jp2";
    vqtest::writeFile(layeredJp2, j2ktest::Jp2File(layered, kWidth, kHeight, 1));
    vqtest::writeFile(afterCodingJp2, j2ktest::Jp2File(afterCoding, kWidth, kHeight, 1));
    vqtest::writeFile(afterPartJp2, j2ktest::Jp2File(afterPart, kWidth, kHeight, 1));
    vqtest::writeFile(goingOnJp2, j2ktest::Jp2File(goingOn, kWidth, kHeight, 1));
    vqtest::writeFile(leftOutJp2, j2ktest::Jp2File(leftOut, kWidth, kHeight, 1));
    const std::string standard = DiagnDescrCT<DJP2CSWarning, 33>().Message().c_str();
    const std::string fromFirst = DiagnDescrCT<DJP2CSWarning, 34>().Message().c_str();
    ExpectFormsOnEveryRoad(dir, source,
                           {{"a POC in tile-part 1 after the coding style's LRCP", afterCoding, afterCodingJp2,
                             layeredJp2, true, standard},
                            {"a POC in tile-part 1 after tile-part 0's", afterPart, afterPartJp2, layeredJp2, true,
                             standard},
                            {"a POC in tile-part 1 whose packets go on with tile-part 0's", goingOn, goingOnJp2,
                             goingOnJp2, true, fromFirst},
                            {"a POC in tile-part 0 naming layer 0 alone, the other layers after it", leftOut,
                             leftOutJp2, layeredJp2, true, DiagnDescrCT<DJP2CSWarning, 35>().Message().c_str()}});
}
