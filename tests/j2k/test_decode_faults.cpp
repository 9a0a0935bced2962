// Whole-decoder tests on patched code-streams: segments the decoder must
// refuse or read past in tile-part headers, streams cut after an early layer,
// and a sweep of truncated and corrupted streams that must never crash.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "j2k/byte_input.h"
#include "j2k/decode_harness.h"
#include "j2k/decoder/codestream.h"
#include "j2k/diagnostics.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"

namespace {

using namespace j2ktest;

uint32_t Get32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

// Inserts a marker segment right after the first SOT segment and grows that
// tile-part's length to match.
std::string InsertInFirstTilePart(std::string bytes, const std::string& segment) {
    const size_t sot = FindMarker(bytes, 0xFF90);
    EXPECT_NE(sot, std::string::npos);
    const uint32_t psot = Get32(bytes, sot + 6);
    if (psot)
        Put32(bytes, sot + 6, psot + uint32_t(segment.size()));
    bytes.insert(sot + 12, segment);
    return bytes;
}

size_t CountContaining(const std::vector<std::string>& list, const std::string& text) {
    size_t n = 0;
    for (const std::string& s : list)
        n += s.find(text) != std::string::npos;
    return n;
}

bool SameSamples(const DecodeResult& r, const RawImage& src) {
    return r.ok && r.planes.size() == 1 && r.planes[0] == src.planes[0];
}

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v)
        s.push_back(char(b));
    return s;
}

struct HeaderCase {
    const char* name;
    std::string segment;
    const char* error;    // text the refusal carries, or null when decoding goes on
    const char* warning;  // a warning that must be raised when decoding goes on
};

TEST(DecodeTilePartHeader, RefusesWhatItCannotDecodeAndReadsPastTheRest) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "src", 21, 17, 1, 8, false, 3);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -n 1");
    const DecodeResult plain = DecodeLowBands(stream);
    ASSERT_TRUE(SameSamples(plain, src));
    // A COC that restates the main header's coding style for component 0:
    // no decomposition levels, 64 x 64 code-blocks, default style, 5/3.
    const std::string coc0 = Bytes({0xFF, 0x53, 0, 9, 0, 0, 0, 4, 4, 0, 1});
    const std::vector<HeaderCase> cases = {
        {"RGN", Bytes({0xFF, 0x5E, 0, 5, 0, 0, 3}), "RGN", nullptr},
        {"PPT", Bytes({0xFF, 0x61, 0, 4, 0, 0x80}), "PPT", nullptr},
        {"PPM", Bytes({0xFF, 0x60, 0, 4, 0, 0x80}), "PPM", nullptr},
        {"COC past the components", Bytes({0xFF, 0x53, 0, 9, 1, 0, 0, 4, 4, 0, 1}), "COC", nullptr},
        {"QCC past the components", Bytes({0xFF, 0x5D, 0, 5, 5, 0x40, 0x48}), "QCC", nullptr},
        {"COC repeated", coc0 + coc0, nullptr, "Extra COC marker was found in tile-part header"},
        {"unknown marker", Bytes({0xFF, 0x70, 0, 4, 1, 2}), nullptr, "Unknown marker was found in tile-part header"},
        {"COM", Bytes({0xFF, 0x64, 0, 5, 0, 1, 'x'}), nullptr, "COM marker"},
    };
    for (const HeaderCase& k : cases) {
        SCOPED_TRACE(k.name);
        const DecodeResult r = DecodeLowBands(InsertInFirstTilePart(stream, k.segment));
        if (k.error) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(k.error), std::string::npos) << r.error;
        } else {
            EXPECT_TRUE(SameSamples(r, src)) << r.error;
            EXPECT_EQ(CountContaining(r.warnings, k.warning), CountContaining(plain.warnings, k.warning) + 1);
        }
    }
}

// A marker segment's whole bytes (marker, length, body) found in `bytes`.
std::string SegmentAt(const std::string& bytes, uint16_t marker) {
    const size_t at = FindMarker(bytes, marker);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return std::string();
    const size_t length = size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    return bytes.substr(at, length + 2);
}

// The stream with segment `from` of its main header replaced by `to`.
std::string ReplaceInMainHeader(const std::string& bytes, const std::string& from, const std::string& to) {
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_LT(at, FindMarker(bytes, 0xFF90));
    return bytes.substr(0, at) + to + bytes.substr(at + from.size());
}

size_t CountWarning(const DecodeResult& r, const std::string& text) { return CountContaining(r.warnings, text); }

// The first tile-part of a tile may bring its own coding style and
// quantisation: they replace the main header's for that tile, every
// component's COC and QCC from the main header included. Here the main
// header says one decomposition level where the data were coded with two;
// only the tile's own COD and QCD make the stream decode to its source, as
// opj_decompress decodes it. A segment given twice warns and the later one
// counts.
TEST(DecodeTilePartHeader, OwnCodingStyleAndQuantisationReplaceTheMainHeaders) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "src", 33, 27, 3, 8, false, 11);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -n 3");
    const std::string cod = SegmentAt(stream, 0xFF52), qcd = SegmentAt(stream, 0xFF5C);
    ASSERT_EQ(uint8_t(cod[9]), 2) << "two decomposition levels";
    ASSERT_EQ(qcd.size(), 5u + 7u) << "reversible: one byte per band";
    // One level in the main header: its QCD holds the first four bands.
    std::string cod1 = cod;
    cod1[9] = 1;
    std::string qcd1 = qcd.substr(0, 5) + qcd.substr(5, 4);
    qcd1[3] = char(qcd1.size() - 2);
    std::string main1 = ReplaceInMainHeader(ReplaceInMainHeader(stream, cod, cod1), qcd, qcd1);
    // Component 1 of the main header gets a quantisation of its own too.
    const std::string qccMain = Bytes({0xFF, 0x5D, 0, 8, 1}) + qcd1.substr(4);
    const size_t sot = FindMarker(main1, 0xFF90);
    main1.insert(sot, qccMain);
    // QCC for component 1 restating the tile's quantisation.
    const std::string qcc1 = Bytes({0xFF, 0x5D, 0, 11, 1}) + qcd.substr(4);
    // COC for component 1: the tile's style but the 9/7 transform.
    const std::string coc97 = Bytes({0xFF, 0x53, 0, 9, 1, 0}) + cod.substr(9, 4) + Bytes({0});
    // POC of every packet in layer-resolution-component-position order, the
    // stream's own order.
    const std::string poc = Bytes({0xFF, 0x5F, 0, 9, 0, 0, 0, 1, 3, 3, 0});
    const DecodeResult plain = DecodeCodestream(stream);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_EQ(plain.planes, src.planes);

    const struct {
        const char* name;
        std::string segments;
        const char* warning;  // raised once more than in the plain stream, or null
        bool exact;
    } cases[] = {
        {"COD and QCD", cod + qcd, nullptr, true},
        {"COD twice", cod1 + cod + qcd, "Extra COD marker was found in tile-part header", true},
        {"QCD twice", cod + qcd1 + qcd, "Extra QCD marker was found in tile-part header", true},
        {"QCC twice", cod + qcd + qcc1 + qcc1, "Extra QCC marker was found in tile-part header", true},
        {"POC twice", cod + qcd + poc + poc, "Extra POC marker was found in tile-part header", true},
        {"COD after COC", coc97 + cod + qcd, nullptr, true},
        {"transforms differ", cod + qcd + coc97, "different wavelet transforms used for different channels", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string patched = InsertInFirstTilePart(main1, k.segments);
        const DecodeResult r = DecodeCodestream(patched);
        ASSERT_TRUE(r.ok) << r.error;
        if (k.exact) {
            EXPECT_TRUE(r.planes == src.planes);
            EXPECT_TRUE(ReferenceDecode(dir, patched) == ReferenceDecode(dir, stream));
        }
        if (k.warning) {
            EXPECT_EQ(CountWarning(r, k.warning), CountWarning(plain, k.warning) + 1);
        }
    }
    // Without the tile's own segments the main header's one level is used:
    // the samples are not the source's.
    const DecodeResult wrong = DecodeCodestream(main1);
    EXPECT_FALSE(wrong.ok && wrong.planes == src.planes);
}

// A component transform needs three components: a grey stream whose COD asks
// for one warns and decodes without it.
TEST(DecodeTilePartHeader, ComponentTransformOfOneComponentWarns) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "grey", 20, 13, 1, 8, false, 5);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -n 2");
    const std::string cod = SegmentAt(stream, 0xFF52);
    std::string mct = cod;
    mct[8] = 1;
    const std::string text = "Multichannel component transformation (MCT) is specified in COD marker and number of "
                             "channels is not 3";
    const DecodeResult plain = DecodeCodestream(stream);
    const DecodeResult r = DecodeCodestream(ReplaceInMainHeader(stream, cod, mct));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.planes == src.planes);
    EXPECT_EQ(CountWarning(r, text), CountWarning(plain, text) + 1);
}

// Later tile-parts may change the progression from their own first packet
// on and carry comments; a POC given twice warns and the later one counts.
// The last tile-part of tile 0 (its resolution 2) restates its packets'
// order. (OpenJPEG is no oracle here: it applies a later tile-part's POC to
// the tile's packets from the first one on.)
TEST(DecodeTilePartHeader, LaterTilePartsTakeTheirOwnProgression) {
    const std::string dir = TestDir();
    const std::string stream = ThreePartTiles(dir, 40, 36);
    const DecodeResult plain = DecodeCodestream(stream);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_EQ(plain.planes, ReferenceDecode(dir, stream));
    // RSpoc 2, CSpoc 0, LYEpoc 1, REpoc 3, CEpoc 3, Ppoc 0 (LRCP): the
    // packets of resolution 2 in the order they are stored. The wrong one
    // takes component 2 before components 0 and 1.
    const std::string poc = Bytes({0xFF, 0x5F, 0, 9, 2, 0, 0, 1, 3, 3, 0});
    const std::string pocWrong = Bytes({0xFF, 0x5F, 0, 16, 2, 2, 0, 1, 3, 3, 0, 2, 1, 0, 1, 3, 2, 0});
    const std::string com = Bytes({0xFF, 0x64, 0, 6, 0, 1, 'h', 'i'});
    // The segments put into the last tile-part of tile 0, mending its length.
    auto patch = [&](const std::string& segments) {
        SplitCodestream split = SplitTileParts(stream);
        TilePartBytes& last = split.parts[split.Find(0, 2)];
        last.bytes.insert(12, segments);
        Put32(last.bytes, 6, Get32(last.bytes, 6) + uint32_t(segments.size()));
        return split.Join();
    };
    const std::string once = patch(com + poc);
    const DecodeResult r = DecodeCodestream(once);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.planes == plain.planes);
    EXPECT_EQ(CountWarning(r, "COM marker"), CountWarning(plain, "COM marker") + 1);
    // The list is taken for this tile-part's packets: in another order they
    // are read as packets of other components.
    const DecodeResult misread = DecodeCodestream(patch(pocWrong));
    EXPECT_FALSE(misread.ok && misread.planes == plain.planes);
    // Given twice, the later list replaces the earlier one, with a warning.
    const DecodeResult twice = DecodeCodestream(patch(pocWrong + poc));
    ASSERT_TRUE(twice.ok) << twice.error;
    EXPECT_TRUE(twice.planes == plain.planes);
    EXPECT_EQ(CountWarning(twice, "Extra POC marker was found in tile-part header"),
              CountWarning(plain, "Extra POC marker was found in tile-part header") + 1);
    // Regions of interest and packed packet headers are refused in a later
    // tile-part as in the first one.
    const struct {
        const char* name;
        std::string segment;
    } refusals[] = {
        {"RGN", Bytes({0xFF, 0x5E, 0, 5, 0, 0, 3})},
        {"PPT", Bytes({0xFF, 0x61, 0, 4, 0, 0x80})},
        {"PPM", Bytes({0xFF, 0x60, 0, 4, 0, 0x80})},
    };
    for (const auto& k : refusals) {
        const DecodeResult refused = DecodeCodestream(patch(k.segment));
        EXPECT_FALSE(refused.ok) << k.name;
        EXPECT_NE(refused.error.find(k.name), std::string::npos) << k.name << ": " << refused.error;
    }
    // A coding style there applies to the whole tile (the readers read
    // every tile-part header before any packet): decoded tile-part by
    // tile-part, the packets before it were read otherwise, and the tile is
    // refused.
    const DecodeResult late = DecodeCodestream(patch(SegmentAt(stream, 0xFF52)));
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, std::string((DiagnDescrCT<DJP2CSException, 18>().Message().c_str())));
}

// A tile's coding in a later tile-part's header is held to the tile as
// its first tile-part's is, when the tile-parts are indexed: a COD whose
// decomposition levels the quantisation does not cover, or whose layers
// declare more packets than the code-stream has bytes, is refused naming
// the tile-part it is in, wherever it is.
TEST(DecodeTilePartHeader, ALaterTilePartsCodingIsHeldToTheTileAsTheFirstsIs) {
    const HandCodestream c;  // one tile, no decomposition level, one layer
    HandCodestream levels = c, layers = c;
    levels.levels = 3;
    layers.layers = 65535;
    const struct {
        const char* name;
        std::string cod;
        std::string error;
    } cases[] = {
        {"levels the quantisation does not cover", levels.CodSegment(),
         DiagnDescrCT<DJP2CSException, 7>().Message().c_str()},
        {"more packets than bytes", layers.CodSegment(), DiagnDescrCT<DJP2CSException, 11>().Message().c_str()},
    };
    for (const auto& k : cases)
        for (const uint8_t part : {0, 1}) {
            SCOPED_TRACE(std::string(k.name) + " in tile-part " + std::to_string(part));
            const std::string stream = c.MainHeader() + TilePart(0, EmptyPackets(1), 0, 2, part == 0 ? k.cod : "") +
                                       TilePart(0, "", 1, 2, part == 1 ? k.cod : "") + Eoc();
            MemoryBoundedInputBE in;
            in.Attach(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
            DJP2Codestream<MemoryBoundedInputBE> cs;
            cs.AttachInput(&in);
            cs.ReadMainHeader();
            std::string error;
            try {
                cs.IndexTileParts();
            } catch (const BDiagnDescr& d) {
                error = d.Message().c_str();
            }
            EXPECT_EQ(error, "at tile-part " + std::to_string(part) + " of 2 of code-stream tile (0, 0): " + k.error);
        }
}

// A tile whose tile-part holds no packet at all has only zero coefficients:
// unsigned components decode to the middle of their range, signed ones to 0.
TEST(DecodeMissingLayers, TileWithoutPacketsDecodesToItsLevelShift) {
    HandCodestream c;
    c.width = c.tileWidth = 24;
    c.height = c.tileHeight = 16;
    c.levels = 1;
    c.components = {{7, 1, 1}, {0x87, 1, 1}, {11, 2, 1}};
    const DecodeResult r = DecodeCodestream(c.MainHeader() + TilePart(0, "") + Eoc());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.planes.size(), 3u);
    const int32_t expected[3] = {128, 0, 2048};
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_FALSE(r.planes[k].empty()) << k;
        for (int32_t v : r.planes[k])
            ASSERT_EQ(v, expected[k]) << "component " << k;
    }
}

// Quantisation whose magnitude bits (guard bits + exponent - 1 - zero bit
// planes) leave the decoder's range: seven guard bits and an LL exponent of
// 31 claim more than the 31 it holds, no guard bits and an exponent of 0 fewer
// than none. The code-blocks of that band warn and are decoded with 31 and 0
// bits.
TEST(DecodeDamagedStreams, CodeBlockMagnitudeBitsOutOfRangeWarn) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "deep", 24, 20, 1, 8, false, 4);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -n 2");
    const std::string qcd = SegmentAt(stream, 0xFF5C);
    const DecodeResult plain = DecodeCodestream(stream);
    ASSERT_TRUE(plain.ok) << plain.error;
    const struct {
        int guardBits, llExponent;
        const char* warning;
    } cases[] = {
        {7, 31, "exceeds 31 bits that is implementation limit"},
        {0, 0, "significant (non-sign) bits is below zero"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.warning);
        std::string changed = qcd;
        changed[4] = char(k.guardBits << 5);  // Sqcd: no quantisation
        changed[5] = char(k.llExponent << 3);
        EXPECT_EQ(CountWarning(plain, k.warning), 0u);
        const DecodeResult r = DecodeCodestream(ReplaceInMainHeader(stream, qcd, changed));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_GE(CountWarning(r, k.warning), 1u);
    }
}

// A stream cut inside a packet's body, its tile-part length mended: the
// segment lengths of that packet reach past the data, which ends the
// input, and the decoder reports it instead of reading on.
TEST(DecodeDamagedStreams, PacketBodyCutShortEndsTheInput) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "cut", 40, 32, 1, 8, false, 6);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -n 3 -SOP");
    const size_t first = FindMarker(stream, 0xFF91), second = FindMarker(stream, 0xFF91, first + 2);
    ASSERT_NE(second, std::string::npos);
    const size_t third = FindMarker(stream, 0xFF91, second + 2);
    ASSERT_NE(third, std::string::npos);
    // Half way into the second packet.
    std::string cut = stream.substr(0, (second + third) / 2);
    const size_t sot = FindMarker(cut, 0xFF90);
    Put32(cut, sot + 6, uint32_t(cut.size() - sot));
    cut += Bytes({0xFF, 0xD9});
    const DecodeResult r = DecodeCodestream(cut);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "There is no data to read from input stream.\nThe reason is the data damage in the input "
                       "file.\nIn cause of doubt, please, contact the program developers.");
    // The same stream whole decodes to its source.
    const DecodeResult whole = DecodeCodestream(stream);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_TRUE(whole.planes == src.planes);
}

// Cuts a single-tile stream with one packet per layer (SOP on every packet)
// before packet `keep`, mends the tile-part length and ends it with EOC.
std::string KeepPackets(const std::string& bytes, int keep) {
    size_t at = 0;
    for (int i = 0; i <= keep; ++i) {
        at = FindMarker(bytes, 0xFF91, i ? at + 2 : 0);
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos)
            return bytes;
    }
    std::string cut = bytes.substr(0, at);
    const size_t sot = FindMarker(cut, 0xFF90);
    Put32(cut, sot + 6, uint32_t(at - sot));
    return cut + Bytes({0xFF, 0xD9});
}

// Tile-parts must come in TPsot order from 0, without gap or repeat, and
// with one non-zero TNsot: a tile that breaks this is refused with the
// reason, where decoding its tile-parts in file order would put packets
// where others belong. The sound stream decodes as opj_decompress decodes
// it, and so does the stream with TNsot one short in every SOT (TPsot equal
// to TNsot in each tile's last tile-part), as some encoders write it, with a
// warning for each of its four tiles. Tile 0's tile-part 1 repeated after
// its last, as one more than TNsot declares, is read too: its bytes, which
// the tile has no packet for, are damage in the tile-part it counts in.
TEST(DecodeTilePartOrder, TilesWithTilePartsOutOfOrderAreRefused) {
    const std::string dir = TestDir();
    const std::string stream = ThreePartTiles(dir, 40, 36);
    const DecodeResult sound = DecodeCodestream(stream);
    ASSERT_TRUE(sound.ok) << sound.error;
    EXPECT_EQ(sound.planes, ReferenceDecode(dir, stream));
    for (const TilePartFault& f : TilePartFaults(stream)) {
        SCOPED_TRACE(f.name);
        const DecodeResult r = DecodeCodestream(f.codestream);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, f.reason);
    }
    SplitCodestream split = SplitTileParts(stream);
    for (TilePartBytes& p : split.parts)
        p.Renumber(p.Part(), uint8_t(p.Parts() - 1));
    const DecodeResult shortCount = DecodeCodestream(split.Join());
    ASSERT_TRUE(shortCount.ok) << shortCount.error;
    EXPECT_EQ(shortCount.planes, sound.planes);
    EXPECT_EQ(CountWarning(shortCount, DiagnDescrCT<DJP2CSWarning, 29>().Message().c_str()), 4u);
    split = SplitTileParts(stream);
    split.parts.insert(split.parts.begin() + long(split.Find(0, 2)) + 1, split.parts[split.Find(0, 1)]);
    split.parts[split.Find(0, 2) + 1].Renumber(3, 3);
    const DecodeResult repeated = DecodeCodestream(split.Join());
    EXPECT_EQ(CountWarning(repeated, DiagnDescrCT<DJP2CSWarning, 29>().Message().c_str()), 1u);
    EXPECT_EQ(repeated.damage,
              std::vector<std::string>{
                  "bytes that are not fill are left after its last packet in tile-part 3 of 4 of code-stream tile "
                  "(0, 0)"});
}

// A tile-part whose length is larger than its packets need: the tile's
// packets decode, the bytes after its last packet are skipped with one
// warning that counts them and says whether they are fill (64 zero bytes,
// 16 bytes of 0xFF; 64 varied bytes from a zero byte on are not), and the
// next SOT is found: tile 0's only tile-part padded, the 2 x 2 tiles decode
// as the stream without the padding does.
TEST(DecodeTilePartPadding, BytesAfterATilesLastPacketAreSkippedWithOneWarning) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "padded", 64, 48, 1, 8, false, 21);
    const std::string stream = Compress(dir, src.path, "-F " + src.Format() + " -t 32,32 -n 3 -r 4");
    const DecodeResult sound = DecodeCodestream(stream);
    ASSERT_TRUE(sound.ok) << sound.error;
    const std::string padding = DiagnDescrCT<DJP2CSWarning, 28>().Message().c_str();
    EXPECT_EQ(CountWarning(sound, padding), 0u);
    const size_t sot = FindMarker(stream, 0xFF90);
    ASSERT_NE(sot, std::string::npos);
    ASSERT_EQ(stream[sot + 5], 0) << "tile 0";
    std::string varied;
    for (int i = 0; i < 64; ++i)
        varied += char(i * 37);
    const struct {
        std::string bytes;
        const char* said;
    } cases[] = {{std::string(64, '\0'), " (64 bytes, fill)"},
                 {std::string(16, '\xFF'), " (16 bytes, fill)"},
                 {varied, " (64 bytes)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::string padded = stream;
        const uint32_t psot = Get32(stream, sot + 6);
        padded.insert(sot + psot, c.bytes);
        Put32(padded, sot + 6, psot + uint32_t(c.bytes.size()));
        const DecodeResult r = DecodeCodestream(padded);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.planes, sound.planes);
        EXPECT_EQ(CountWarning(r, padding), 1u);
        EXPECT_EQ(CountWarning(r, padding + c.said), 1u);
    }
}

TEST(DecodeMissingLayers, DecodesTheLayersReceived) {
    const std::string dir = TestDir();
    const RawImage src = MakeRaw(dir, "src", 64, 48, 1, 8, false, 11);
    // One codeword segment over all layers, bypass segments, and segments
    // terminated on every pass: each decodes the layers it was given.
    for (const char* mode : {"", "-M 1", "-M 4", "-M 37"}) {
        SCOPED_TRACE(mode);
        const std::string full =
            Compress(dir, src.path, "-F " + src.Format() + " -n 1 -SOP -r 6,3,1 " + std::string(mode));
        ASSERT_TRUE(SameSamples(DecodeLowBands(full), src));
        // Coefficients left at zero would give a flat grey image.
        const double flat = Psnr(src.planes[0], std::vector<int32_t>(src.planes[0].size(), 128), 255);
        double previous = flat;
        for (int layers : {1, 2}) {
            SCOPED_TRACE(layers);
            const std::string cut = KeepPackets(full, layers);
            const DecodeResult r = DecodeLowBands(cut);
            ASSERT_TRUE(r.ok) << r.error;
            // The reference decoder reads the same cut stream; its
            // reconstruction of a cut pass may differ in the last bits.
            const std::vector<std::vector<int32_t>> ref = ReferenceDecode(dir, cut);
            ASSERT_EQ(ref.size(), 1u);
            EXPECT_GT(Psnr(ref[0], r.planes[0], 255), 35.0);
            // Each layer received brings the samples closer to the source.
            const double vsSrc = Psnr(src.planes[0], r.planes[0], 255);
            EXPECT_GT(vsSrc, previous + 0.5);
            previous = vsSrc;
        }
    }
}

// Every cut of the tile-part data and damaged bytes all over it: decoding
// ends with a result or a diagnostic, never out of bounds (the sanitizers
// watch every run). A stream that lost its end is refused.
void Sweep(const std::string& stream, DecodeResult (*decode)(const std::string&), size_t components) {
    const DecodeResult whole = decode(stream);
    ASSERT_TRUE(whole.ok) << whole.error;
    const size_t first = FindMarker(stream, 0xFF90);
    ASSERT_NE(first, std::string::npos);
    for (size_t n = first; n < stream.size(); ++n) {
        const DecodeResult r = decode(stream.substr(0, n));
        EXPECT_FALSE(r.ok) << "cut at " << n << " of " << stream.size();
    }
    std::mt19937 rng(5);
    for (size_t i = first; i < stream.size(); ++i)
        for (int k = 0; k < 2; ++k) {
            std::string damaged = stream;
            damaged[i] = char(k == 0 ? ~damaged[i] : damaged[i] ^ char(1 + rng() % 255));
            const DecodeResult r = decode(damaged);
            if (r.ok) {
                EXPECT_EQ(r.planes.size(), components);
            }
        }
}

TEST(DecodeDamagedStreams, NeverReadOutOfBounds) {
    const std::string dir = TestDir();
    const RawImage rgb = MakeRaw(dir, "rgb", 24, 20, 3, 8, false, 21);
    const RawImage grey = MakeRaw(dir, "grey", 24, 20, 1, 12, true, 22);
    const RawImage grey8 = MakeRaw(dir, "grey8", 24, 20, 1, 8, false, 23);
    Sweep(Compress(dir, rgb.path, "-F " + rgb.Format() + " -n 1 -mct 0 -t 16,16 -r 6,3,1 -SOP -EPH -b 8,8"),
          DecodeLowBands, 3);
    Sweep(Compress(dir, grey8.path, "-F " + grey8.Format() + " -n 1 -M 63 -r 4,2,1 -b 8,8"), DecodeLowBands, 1);
    Sweep(Compress(dir, grey.path,
                   "-F " + grey.Format() + " -n 1 -TP L -r 4,2,1 -PLT -TLM -p RPCL -c [8,8] -M 1"),
          DecodeLowBands, 1);
}

TEST(DecodeDamagedStreams, ThroughWaveletAndColourTransform) {
    const std::string dir = TestDir();
    const RawImage rgb = MakeRaw(dir, "rgb", 21, 18, 3, 8, false, 24);
    const RawImage rgba = MakeRaw(dir, "rgba", 20, 17, 4, 12, false, 25);
    Sweep(Compress(dir, rgb.path, "-F " + rgb.Format() + " -I -n 3 -r 8,3 -d 1,2 -t 12,12 -SOP"), DecodeCodestream,
          3);
    Sweep(Compress(dir, rgba.path, "-F " + rgba.Format() + " -n 4 -r 4,1 -M 9 -p PCRL"), DecodeCodestream, 4);
}

// The seven bits after the 0 bit of an empty packet pad its header to the
// byte and must be 0: a byte 0x00 decodes quietly, 0x40 (or any other set
// padding bit) raises the padding warning once and decoding goes on, to the
// flat image of empty packets. The same holds behind SOP segments and before
// EPH markers. Three layers: three packets per tile.
TEST(DecodePacketHeaders, PaddingOfAnEmptyPacketMustBeZero) {
    const std::string padding = "Bad packet header bits padding";
    struct Case {
        const char* name;
        int scod; // 2: SOP before each packet, 4: EPH after each header
        std::vector<int> packets;
        size_t warnings;
    };
    const Case cases[] = {
        {"all zero", 0, {0x00, 0x00, 0x00}, 0},
        {"0x40 in the first", 0, {0x40, 0x00, 0x00}, 1},
        {"the last padding bit", 0, {0x00, 0x01, 0x00}, 1},
        {"two packets", 0, {0x7F, 0x00, 0x40}, 2},
        {"with EPH", 4, {0x00, 0x40, 0x00}, 1},
        {"with SOP", 2, {0x40, 0x00, 0x00}, 1},
        {"with SOP and EPH, all zero", 6, {0x00, 0x00, 0x00}, 0},
    };
    for (const Case& k : cases) {
        HandCodestream c;
        c.width = c.height = c.tileWidth = c.tileHeight = 8;
        c.layers = 3;
        std::string header = c.MainHeader();
        const size_t cod = FindMarker(header, 0xFF52);
        ASSERT_NE(cod, std::string::npos);
        header[cod + 4] = char(k.scod);
        std::string body;
        for (size_t i = 0; i < k.packets.size(); ++i) {
            if (k.scod & 2)
                body += Bytes({0xFF, 0x91, 0x00, 0x04, 0x00, int(i)});
            body += char(k.packets[i]);
            if (k.scod & 4)
                body += Bytes({0xFF, 0x92});
        }
        const DecodeResult r = DecodeCodestream(header + TilePart(0, body) + Eoc());
        ASSERT_TRUE(r.ok) << k.name << ": " << r.error;
        EXPECT_EQ(CountContaining(r.warnings, padding), k.warnings) << k.name;
        ASSERT_EQ(r.planes.size(), 1u) << k.name;
        EXPECT_EQ(r.planes[0], std::vector<int32_t>(64, 128)) << k.name;
    }
}

} // namespace
