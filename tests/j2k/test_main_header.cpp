// Main-header reading: streams made by opj_compress parse to what opj_dump
// prints, and hand-made or patched headers give their diagnostics.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "j2k/byte_input.h"
#include "j2k/decoder/main_header.h"
#include "j2k/j2k_fixtures.h"

#include "j2k/handmade_codestream.h"
#include "j2k/recording_output.h"
#include "support/test_env.h"

namespace {

using j2ktest::RecordingOutput;

// Compares diagnostics by their text: a default-constructed description of class E and number N
// gives the message the parser is expected to throw or report. The tests therefore name a
// diagnostic by class and number and keep no message strings of their own.
template <class E, int N>
std::string Text() {
    // The conversion to std::string copies the characters while the temporaries behind c_str()
    // still live; they last until the end of this return statement.
    return DiagnDescrCT<E, N>().Message().c_str();
}

// The mode word each code-block style bit stands for.
uint32_t ExpectedModeWord(int style) {
    // The index is the bit number in the style byte, and the flags do not follow bit order: bit 0
    // maps to 0x02 and bit 3 to 0x01. Style 9 (bits 0 and 3) gives 0x03, and style 63 gives
    // 0x10001F. Bits above 5 add nothing.
    const uint32_t flags[6] = {0x02, 0x08, 0x04, 0x01, 0x100000, 0x10};
    uint32_t m = 0;
    for (int b = 0; b < 6; ++b)
        if (style & (1 << b))
            m |= flags[b];
    return m;
}

// What one run of Parse left behind. The two flags are separate because a header can be read
// without an error and still end before an SOT marker, as when EOC comes first. An empty error
// goes with ok being true; warnings are filled in either way.
struct Parsed {
    bool ok = false;
    bool reachedSot = false;
    std::string error;
    std::vector<std::string> warnings;
};

// Reads the bytes into a header owned by the caller, so that its fields can be checked afterwards.
// A thrown diagnostic becomes text in the result; an exception of another type is not caught here
// and fails the test.
Parsed Parse(const std::string& bytes, DJP2MainHeader& header) {
    Parsed p;
    RecordingOutput out;
    header.diag.SetOutput(&out);
    MemoryBoundedInputBE in;
    in.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    try {
        // The flag ok is set only once Read has returned, so a throw leaves both flags false.
        p.reachedSot = header.Read(in);
        p.ok = true;
    } catch (const BDiagnDescr& d) {
        p.error = d.Message().c_str();
    }
    // Copied outside the try block so that warnings given before an error are kept: the case of a
    // segment running past the input expects two warnings as well as the error.
    p.warnings = out.warnings;
    // The recorder is a local of this function while the header lives on in the caller, so it is
    // detached before the return; otherwise the header would keep a pointer to a destroyed object.
    header.diag.SetOutput(nullptr);
    return p;
}

// Hand-made main headers.
using j2ktest::Be16;
using j2ktest::Be32;
using j2ktest::Segment;

// The fields of a SIZ segment, preset to a valid picture of 64 x 48 with three components in a
// single tile. A case changes just the fields it is about, so the diagnostic it gets can be put
// down to that change.
struct Siz {
    uint32_t rsiz = 0, xsiz = 64, ysiz = 48, xo = 0, yo = 0, xt = 64, yt = 48, xto = 0, yto = 0;
    uint32_t csiz = 3;
    // One sampling and precision triple serves for every component. The low seven bits of ssiz
    // hold the precision less one and the top bit the sign, so 7 means 8 bits unsigned.
    uint8_t ssiz = 7, xr = 1, yr = 1;
    std::string Bytes() const {
        // The fields go out in the fixed order of the segment: 2 bytes, eight values of 4 bytes,
        // then the 2 bytes of the count, 36 bytes in all before the component triples.
        std::string b = Be16(rsiz) + Be32(xsiz) + Be32(ysiz) + Be32(xo) + Be32(yo) + Be32(xt) + Be32(yt) +
                        Be32(xto) + Be32(yto) + Be16(csiz);
        // Three components add 9 bytes. A csiz of 0 adds none, which still gives a well-formed
        // segment for the case without components.
        for (uint32_t c = 0; c < csiz; ++c)
            b += std::string{char(ssiz), char(xr), char(yr)};
        return Segment(kMarkerSIZ, b);
    }
};

// COD: Scod, order, layers, MCT, then SPcod (levels, xcb, ycb, style, transform).
std::string Cod(uint8_t order = 0, uint16_t layers = 1, uint8_t mct = 0, uint8_t levels = 5, uint8_t xcb = 4,
                uint8_t ycb = 4, uint8_t style = 0, uint8_t transform = 1) {
    // Scod is 0 here: no precinct bytes, SOP or EPH, so cases that need those build the segment by
    // hand. The braces select the initializer-list constructor of std::string, which keeps zero
    // bytes as data. The xcb and ycb bytes hold the exponent less 2, so the default 4 means 64.
    return Segment(kMarkerCOD, std::string{0, char(order)} + Be16(layers) +
                               std::string{char(mct), char(levels), char(xcb), char(ycb), char(style), char(transform)});
}
// QCD with no quantisation for `levels` levels: guard bits 2, exponents 8 + k.
std::string Qcd(int levels = 5, uint16_t marker = kMarkerQCD, std::string prefix = {}) {
    // The prefix carries the component index when the segment is a QCC. In 0x40 the top three bits
    // hold the 2 guard bits and the low five hold style 0.
    std::string b = prefix + std::string(1, char(0x40));
    // One byte for the LL band and three for each level, so 5 levels make 16 bytes. The exponent
    // sits in the upper five bits and runs 8, 9, 10, 11 and round again: k = 0 gives 0x40, k = 1
    // gives 0x48 and k = 4 gives 0x40 once more.
    for (int k = 0; k < 1 + 3 * levels; ++k)
        b += char((8 + k % 4) << 3);
    return Segment(marker, b);
}
const std::string kSot = Be16(kMarkerSOT);
// Puts the segments into a whole main header: SOC, SIZ, the segments, then an SOT whose length 10
// counts its own 2 bytes and the 8 zero bytes after them. Cases that must lack SOC, SIZ or SOT, or
// end in mid-segment, join their bytes themselves.
std::string Header(const std::string& segments, const Siz& siz = Siz()) {
    return Be16(kMarkerSOC) + siz.Bytes() + segments + kSot + Be16(10) + std::string(8, '\0');
}

} // namespace

// One opj_compress run. The name also serves as the scratch directory's suffix and as the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct OpjCase {
    const char* name;
    // A negative bit count asks for signed raw samples: -12 writes 12-bit samples and is passed to
    // the encoder as 12 with the letter s.
    int width, height, components, bits;  // bits 0: an 8-bit PGM/PPM
    const char* rawSuffix;                 // sampling of raw components, after the format
    const char* options;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OpjCase. Failure messages then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const OpjCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the parameter type to the TEST_P below.
class J2KMainHeaderOpj : public ::testing::TestWithParam<OpjCase> {};

// Gives the same compressed bytes to opj_dump and to the parser and compares the two field by
// field, so the expected values come from a separate reader and not from the options passed to the
// encoder.
TEST_P(J2KMainHeaderOpj, ParsesToWhatOpjDumpPrints) {
    const OpjCase& c = GetParam();
    const std::string dir = vqtest::scratchDir(std::string("j2k_mh_") + c.name);
    std::string input, options = c.options;
    if (c.bits == 0) {
        input = j2ktest::WritePnm(dir, "img", c.width, c.height, c.components, 7);
    } else {
        input = j2ktest::WriteRaw(dir, "img", c.width, c.height, c.components, c.bits < 0 ? -c.bits : c.bits, 7);
        // A raw file has no header, so the encoder must be told its geometry. The case with
        // subsampled chroma gives "-F 70,50,3,8,u@1x1:2x2:2x2".
        options += " -F " + std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                   std::to_string(c.components) + "," + std::to_string(c.bits < 0 ? -c.bits : c.bits) +
                   (c.bits < 0 ? ",s" : ",u") + c.rawSuffix;
    }
    const std::string bytes = j2ktest::Compress(dir, input, options);
    ASSERT_FALSE(bytes.empty());
    const j2ktest::Dump d = j2ktest::DumpHeader(dir, bytes);

    DJP2MainHeader h;
    const Parsed p = Parse(bytes, h);
    // Stops the test here, since the fields of a header that failed to parse would only add
    // misleading mismatches.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.reachedSot);
    // opj_compress writes one comment segment and nothing else to warn about.
    EXPECT_EQ(p.warnings, std::vector<std::string>{(Text<DJP2CSWarning, 22>())});

    // opj_dump prints the two corners of the image area, while the rectangle is built from its
    // origin and size: corners 3 and 73 make a width of 70.
    EXPECT_EQ(h.imageRect, J2KRect(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0));
    EXPECT_EQ(h.tileOrigin, IntPair(d.tx0, d.ty0));
    EXPECT_EQ(h.tileSize, IntPair(d.tdx, d.tdy));
    EXPECT_EQ(h.TileGrid(), IntPair(d.tw, d.th));
    // Fatal on a mismatch, because the loop below indexes the header's component arrays up to the
    // dumped count.
    ASSERT_EQ(h.componentCount, d.numcomps);
    EXPECT_EQ(h.cod.progression, uint32_t(d.prg));
    EXPECT_EQ(h.cod.layers, uint32_t(d.numlayers));
    EXPECT_EQ(h.cod.mct, d.mct);
    // Bits 1 and 2 of the dumped style are SOP and EPH, reduced to 0 or 1 to match the header's
    // fields. Bit 0, user-defined precincts, shows in the precinct sizes compared below.
    EXPECT_EQ(h.cod.sop, (d.csty & 2) ? 1 : 0);
    EXPECT_EQ(h.cod.eph, (d.csty & 4) ? 1 : 0);
    for (int i = 0; i < d.numcomps; ++i) {
        SCOPED_TRACE(i);
        const j2ktest::DumpComponent& dc = d.comps[i];
        EXPECT_EQ(h.sampling[i], IntPair(dc.dx, dc.dy));
        // The header keeps the Ssiz byte as it was read. For signed 12-bit samples it is 0x8B: the
        // low seven bits are 11, so the precision is 12, and the top bit is 1.
        EXPECT_EQ((h.ssiz[i] & 0x7F) + 1, dc.prec);
        EXPECT_EQ(h.ssiz[i] >> 7, dc.sgnd);
        // Asked for each component, because Style gives the component's own COC values where there
        // are some and the common COD values otherwise; Quant does the same for QCC and QCD.
        const DJP2CodingStyle& s = h.Style(i);
        // Each decomposition level adds one resolution to the lowest one, so the count of
        // resolutions is one more than that of levels.
        EXPECT_EQ(int(s.levels) + 1, dc.numresolutions);
        EXPECT_EQ(s.codeBlockExp, IntPair(dc.cblkw, dc.cblkh));
        EXPECT_EQ(s.modeFlags, ExpectedModeWord(dc.cblksty));
        // Both sides use 1 for the reversible 5-3 wavelet and 0 for the irreversible 9-7, which
        // the cases with -I select.
        EXPECT_EQ(int(s.transform), dc.qmfbid);
        // Fatal on a mismatch, since the loop reads both lists at the same index.
        ASSERT_EQ(s.precinctExp.Count(), dc.precincts.size());
        for (uint32_t r = 0; r < s.precinctExp.Count(); ++r)
            EXPECT_EQ(s.precinctExp[r], IntPair(dc.precincts[r].first, dc.precincts[r].second)) << r;
        const DJP2QuantParams& q = h.Quant(i);
        EXPECT_EQ(int(q.style), dc.qntsty);
        EXPECT_EQ(int(q.guardBits), dc.numgbits);
        // Steps in segment order: LL, then HL, LH, HH from the coarsest level.
        std::vector<std::pair<int, int>> steps{{q.llStep.first, q.llStep.second}};
        // Index 0 of levelSteps is the finest level, so the loop runs from the top index down to
        // match the segment's order. With 2 levels the list becomes LL, the three bands of index
        // 1, then the three of index 0: 7 pairs. The test k-- > 0 ends at zero without wrapping
        // the unsigned counter.
        for (uint32_t k = q.levelCount; k-- > 0;)
            for (const IntPair& st : {q.levelSteps[k].hl, q.levelSteps[k].lh, q.levelSteps[k].hh})
                steps.emplace_back(st.first, st.second);
        // Each pair is mantissa, then exponent. Comparing whole lists also catches a wrong number
        // of steps.
        EXPECT_EQ(steps, dc.stepsizes);
    }
}

// The cases between them cover the five progression orders, both wavelets, tile and image offsets,
// subsampling, user-defined precincts, code-block style bits and raw samples of 8, 12 and 16 bits.
// The lambda at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Streams, J2KMainHeaderOpj,
    ::testing::Values(
        OpjCase{"rgb_default", 70, 50, 3, 0, "", ""},
        OpjCase{"rgb_tiles_offsets", 70, 50, 3, 0, "",
                "-t 32,16 -d 3,5 -n 3 -b 16,32 -c [64,64],[32,32] -p RPCL -M 9 -r 20,10"},
        OpjCase{"gray_grid_origin", 70, 50, 1, 0, "", "-t 40,30 -d 17,19 -T 7,9 -n 4 -p PCRL -I"},
        OpjCase{"gray_subsampled", 71, 45, 1, 0, "", "-s 2,3 -n 2 -p RLCP -SOP -EPH"},
        OpjCase{"raw_chroma_subsampled", 70, 50, 3, 8, "@1x1:2x2:2x2", "-p CPRL -M 63 -n 4 -r 30,15,5"},
        OpjCase{"raw_four_signed_12", 40, 30, 4, -12, "", "-n 2 -b 4,64 -p LRCP -M 2"},
        OpjCase{"raw_one_16", 33, 65, 1, 16, "", "-n 5 -I -t 32,32 -c [256,256],[128,128],[64,64]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks a POC segment written by the encoder against the numbers given in its -POC option. The
// segment has to be moved first, because only the main header is read here.
TEST(J2KMainHeader, PocFromOptionsParsesToItsValues) {
    const std::string dir = vqtest::scratchDir("j2k_mh_poc");
    const std::string input = j2ktest::WritePnm(dir, "img", 70, 50, 3, 3);
    const std::string bytes =
        j2ktest::Compress(dir, input, "-n 4 -r 40,20,10 -POC T1=0,0,1,3,3,CPRL/T1=1,1,3,4,2,RPCL/T1=0,0,3,4,3,LRCP");
    ASSERT_FALSE(bytes.empty());
    // The encoder writes the POC segment in the first tile-part header: move
    // it into the main header, just before the first SOT.
    const size_t sot = j2ktest::FindMarker(bytes, kMarkerSOT, 2);
    // The search starts at the SOT, so it finds the segment in the first tile-part header.
    const size_t pocAt = j2ktest::FindMarker(bytes, kMarkerPOC, sot);
    ASSERT_NE(pocAt, std::string::npos);
    // The length field counts itself but not the 2 marker bytes, hence the 2 added. Three entries
    // of 7 bytes give a field of 23 and a segment of 25 bytes.
    const size_t len = (uint8_t(bytes[pocAt + 2]) << 8 | uint8_t(bytes[pocAt + 3])) + 2;
    // The pieces are the main header, the POC segment, the bytes from SOT up to the old place of
    // the segment, and the rest. The tile-part length inside SOT is left as it was, as the test
    // looks at main-header values only.
    const std::string moved =
        bytes.substr(0, sot) + bytes.substr(pocAt, len) + bytes.substr(sot, pocAt - sot) + bytes.substr(pocAt + len);
    DJP2MainHeader h;
    const Parsed p = Parse(moved, h);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(h.poc.Size(), 3u);
    // The fields stand in the order of the option: first resolution, first component, layer end,
    // resolution end, component end, progression. The ends are exclusive, so 0 and 3 cover
    // resolutions 0 to 2.
    struct Want { uint32_t rs, cs, lye, re, ce, order; };
    const Want want[3] = {{0, 0, 1, 3, 3, kProgCPRL}, {1, 1, 3, 4, 2, kProgRPCL}, {0, 0, 3, 4, 3, kProgLRCP}};
    for (int i = 0; i < 3; ++i) {
        const DJP2PocEntry& e = h.poc[i];
        EXPECT_EQ(e.resolutions.first, want[i].rs);
        EXPECT_EQ(e.resolutions.end, want[i].re);
        EXPECT_EQ(e.components.first, want[i].cs);
        EXPECT_EQ(e.components.end, want[i].ce);
        EXPECT_EQ(e.layerEnd, want[i].lye);
        EXPECT_EQ(e.progression, want[i].order);
    }
}

// The counterpart of the damaged headers below: with COD and QCD alone there is no warning, and
// each component falls back on the common values.
TEST(J2KMainHeader, PlainHeaderHasDefaultsForEveryComponent) {
    DJP2MainHeader h;
    const Parsed p = Parse(Header(Cod(0, 1, 0, 4, 4, 4) + Qcd(4)), h);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.reachedSot);
    EXPECT_TRUE(p.warnings.empty());
    // The size bytes 4 and 4 each stand for an exponent 2 higher, so code-blocks are 64 x 64.
    EXPECT_EQ(h.Style(0).codeBlockExp, IntPair(6, 6));
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_FALSE(h.HasOwnStyle(c));
        EXPECT_FALSE(h.HasOwnQuant(c));
    }
    // Worked out from the segment's length: 13 step bytes are one for LL and three for each of 4
    // levels.
    EXPECT_EQ(h.Quant(0).levelCount, 4u);
    // Without precinct bytes in the COD each resolution gets the largest precinct, 2^15 in both
    // directions. Index 4 is the top resolution of 4 levels.
    EXPECT_EQ(h.Style(0).precinctExp[4], IntPair(15, 15));
    EXPECT_EQ(h.TileCount(), 1u);
}

// Each case: the header, the error text expected ("" for none) and the
// warnings expected in order.
struct DiagCase {
    const char* name;
    // A function rather than a string, so the bytes are built when the case runs. Most of these
    // lambdas capture by reference, so the locals they use must outlive the table.
    std::function<std::string()> header;
    std::string error;
    // Repeats count, and so does order: a precision byte of 38 means 39 bits in each of the three
    // components, and so expects the same warning three times.
    std::vector<std::string> warnings;
    // May be null; it is called only after a parse without an error.
    std::function<void(const DJP2MainHeader&)> check;
};

// A table of headers, each a small departure from a valid one, with the exact error and the exact
// list of warnings it must give. Cases on either side of a limit stand in pairs, so a limit that
// moves by one fails one of the two. A new case needs its complete warning list, since an extra
// warning fails it too.
TEST(J2KMainHeader, DamagedAndUnsupportedHeaders) {
    const std::string base = Cod() + Qcd();
    // Returns a preset Siz after the given change, so a case can alter its fields within a single
    // expression.
    auto siz = [](std::function<void(Siz&)> f) {
        Siz s;
        f(s);
        return s;
    };
    // The input reader's own exception for running out of bytes, which comes through Read as it
    // is.
    const std::string noData = Text<ByteInputException, 0>();
    // The row limit counts samples of all components together. At half width 11184810 columns give
    // 3 x 5592405 = 16777215 samples, one below 2^24, and pass; 11184812 give 3 x 5592406 =
    // 16777218 and are refused. Tiles times components have a limit of their own: 65535 x 16 =
    // 1048560 passes and 65535 x 17 = 1114095 does not. Code-block exponents add up as bytes plus
    // 2 each: 8 and 0 make 10 + 2 = 12 without a warning, 5 and 4 make 7 + 6 = 13 with one.
    const std::vector<DiagCase> cases = {
        {"no SOC", [] { return Be16(0xFF4E) + Siz().Bytes(); }, Text<DJP2CSException, 1>(), {}, nullptr},
        {"no SIZ", [&] { return Be16(kMarkerSOC) + base; }, Text<DJP2CSException, 2>(), {}, nullptr},
        {"COD missing", [] { return Header(Qcd()); }, Text<DJP2CSException, 5>(), {}, nullptr},
        {"QCD missing", [] { return Header(Cod()); }, Text<DJP2CSException, 6>(), {}, nullptr},
        {"COC for Csiz", [&] { return Header(base + Segment(kMarkerCOC, std::string{3, 0, 5, 4, 4, 0, 1})); },
         Text<DJP2CSException, 3>(), {}, nullptr},
        {"QCC for Csiz", [&] { return Header(base + Qcd(5, kMarkerQCC, std::string(1, 3))); },
         Text<DJP2CSException, 4>(), {}, nullptr},
        {"PPM", [&] { return Header(base + Segment(kMarkerPPM, "ab")); }, Text<DJP2CSUnsuppException, 2>(), {}, nullptr},
        {"RGN", [&] { return Header(base + Segment(kMarkerRGN, std::string{0, 0, 5})); },
         Text<DJP2CSUnsuppException, 4>(), {}, nullptr},
        {"Part 2 capabilities", [&] { return Header(base, siz([](Siz& s) { s.rsiz = 0x8000; })); },
         Text<DJP2CSUnsuppException, 19>(), {}, nullptr},
        {"HT capabilities", [&] { return Header(base, siz([](Siz& s) { s.rsiz = 0x4000; })); },
         Text<DJP2CSUnsuppException, 20>(), {}, nullptr},
        {"HT code-block style", [] { return Header(Cod(0, 1, 0, 5, 4, 4, 0x40) + Qcd()); },
         Text<DJP2CSUnsuppException, 20>(), {}, nullptr},
        {"profile capabilities", [&] { return Header(base, siz([](Siz& s) { s.rsiz = 2; })); }, "",
         {Text<DJP2MarkerWarning, 3>()}, nullptr},
        {"length below 2", [&] { return Header(base + Be16(kMarkerCOM) + Be16(1)); }, Text<DJP2MarkerException, 0>(),
         {}, nullptr},
        {"SIZ value above 2^31-1", [&] { return Header(base, siz([](Siz& s) { s.xsiz = 0x80000000u; })); },
         Text<DJP2MarkerException, 1>(), {}, nullptr},
        {"origin beyond size", [&] { return Header(base, siz([](Siz& s) { s.yo = 49; })); },
         Text<DJP2MarkerException, 2>(), {}, nullptr},
        {"origin equal to size", [&] { return Header(base, siz([](Siz& s) { s.xo = 64; })); }, "", {},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.imageRect.width, 0u); }},
        {"zero tile width", [&] { return Header(base, siz([](Siz& s) { s.xt = 0; })); },
         Text<DJP2MarkerException, 12>(), {}, nullptr},
        {"zero tile height", [&] { return Header(base, siz([](Siz& s) { s.yt = 0; })); },
         Text<DJP2MarkerException, 12>(), {}, nullptr},
        {"zero XRsiz", [&] { return Header(base, siz([](Siz& s) { s.xr = 0; })); },
         Text<DJP2MarkerException, 13>(), {}, nullptr},
        {"zero YRsiz", [&] { return Header(base, siz([](Siz& s) { s.yr = 0; })); },
         Text<DJP2MarkerException, 13>(), {}, nullptr},
        {"zero components", [&] { return Header(base, siz([](Siz& s) { s.csiz = 0; })); },
         Text<DJP2MarkerException, 14>(), {}, nullptr},
        {"too many tiles",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.ysiz = 100000; s.xt = s.yt = 1; })); },
         Text<DJP2MarkerException, 16>(), {}, nullptr},
        {"65535 tiles", [&] { return Header(base, siz([](Siz& s) { s.xsiz = 65535; s.ysiz = 1; s.xt = s.yt = 1; })); },
         "", {}, [](const DJP2MainHeader& h) { EXPECT_EQ(h.TileCount(), 65535u); }},
        // Rows against the width the decoder holds, whatever the bytes the
        // code-stream has (about a hundred here).
        {"one tile of (2^31 - 1)^2 samples",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.ysiz = s.xt = s.yt = 0x7FFFFFFF; s.csiz = 1; })); },
         Text<DJP2MarkerException, 19>(), {}, nullptr},
        {"65536 x 65536 x 3 samples without data",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.ysiz = s.xt = s.yt = 65536; })); }, "", {}, nullptr},
        {"rows of 2^24 grey samples",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.xt = 1u << 24; s.ysiz = s.yt = 1; s.csiz = 1; })); },
         "", {}, nullptr},
        {"rows of 2^24 + 1 grey samples",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.xt = (1u << 24) + 1; s.ysiz = s.yt = 1; s.csiz = 1; })); },
         Text<DJP2MarkerException, 19>(), {}, nullptr},
        // Three components at half width: each row holds 3 x ceil(width / 2).
        {"rows of 2^24 - 1 samples at half width",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.xt = 11184810; s.ysiz = s.yt = 1; s.xr = 2; })); },
         "", {}, nullptr},
        {"rows of 2^24 + 2 samples at half width",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = s.xt = 11184812; s.ysiz = s.yt = 1; s.xr = 2; })); },
         Text<DJP2MarkerException, 19>(), {}, nullptr},
        {"65535 tiles of 16 components",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = 65535; s.ysiz = 1; s.xt = s.yt = 1; s.csiz = 16; })); },
         "", {}, nullptr},
        {"65535 tiles of 17 components",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = 65535; s.ysiz = 1; s.xt = s.yt = 1; s.csiz = 17; })); },
         Text<DJP2MarkerException, 18>(), {}, nullptr},
        {"grid origin right of image origin",
         [&] { return Header(base, siz([](Siz& s) { s.xsiz = 700; s.xo = 100; s.xto = 300; s.xt = 256; })); }, "",
         {Text<DJP2MarkerWarning, 4>()},
         [](const DJP2MainHeader& h) {
             // The grid origin moves left by one tile width, 300 - 256 = 44, which puts it at or
             // before the image origin of 100. A move by whole tiles leaves the tile boundaries
             // where they were.
             EXPECT_EQ(h.tileOrigin.first, 44);
             EXPECT_EQ(h.TileGrid().first, 3);  // ceil((700 - 44) / 256)
         }},
        {"grid origin moved below zero",
         [&] { return Header(base, siz([](Siz& s) { s.yo = 10; s.yto = 40; s.yt = 64; })); }, "",
         {Text<DJP2MarkerWarning, 4>()},
         [](const DJP2MainHeader& h) {
             // One tile height up from 40 is 40 - 64 = -24, so the tile origin has to be a signed
             // value.
             EXPECT_EQ(h.tileOrigin.second, -24);
             // The tile rows span -24 to 40 and 40 to 104, and the image rows 10 to 47 touch both.
             EXPECT_EQ(h.TileGrid().second, 2);  // ceil((48 + 24) / 64)
         }},
        {"precision above 38 bits", [&] { return Header(base, siz([](Siz& s) { s.ssiz = 38; })); }, "",
         {Text<DJP2MarkerWarning, 5>(), Text<DJP2MarkerWarning, 5>(), Text<DJP2MarkerWarning, 5>()}, nullptr},
        {"unknown progression", [] { return Header(Cod(5) + Qcd()); }, Text<DJP2MarkerException, 3>(), {}, nullptr},
        {"33 levels", [] { return Header(Cod(0, 1, 0, 33) + Qcd()); }, Text<DJP2MarkerException, 4>(), {}, nullptr},
        {"code-block width 2^11", [] { return Header(Cod(0, 1, 0, 5, 9, 4) + Qcd()); },
         Text<DJP2MarkerException, 5>(), {}, nullptr},
        {"code-block height 2^11", [] { return Header(Cod(0, 1, 0, 5, 4, 9) + Qcd()); },
         Text<DJP2MarkerException, 6>(), {}, nullptr},
        // The upper bits of a code-block size byte are reserved: set, the
        // byte declares no size.
        {"code-block width byte 0x24", [] { return Header(Cod(0, 1, 0, 5, 0x24, 4) + Qcd()); },
         Text<DJP2MarkerException, 5>(), {}, nullptr},
        {"code-block height byte 0xF0", [] { return Header(Cod(0, 1, 0, 5, 4, 0xF0) + Qcd()); },
         Text<DJP2MarkerException, 6>(), {}, nullptr},
        // Code-blocks hold at most 4096 samples (exponents summing to 12);
        // larger ones are read as they are, with a warning.
        {"code-blocks 1024 x 1024", [] { return Header(Cod(0, 1, 0, 5, 8, 8) + Qcd()); }, "",
         {Text<DJP2MarkerWarning, 7>()},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.Style(1).codeBlockExp, IntPair(10, 10)); }},
        {"code-blocks 128 x 64", [] { return Header(Cod(0, 1, 0, 5, 5, 4) + Qcd()); }, "",
         {Text<DJP2MarkerWarning, 7>()},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.Style(1).codeBlockExp, IntPair(7, 6)); }},
        {"code-blocks 1024 x 4", [] { return Header(Cod(0, 1, 0, 5, 8, 0) + Qcd()); }, "", {},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.Style(1).codeBlockExp, IntPair(10, 2)); }},
        {"code-blocks 256 x 16", [] { return Header(Cod(0, 1, 0, 5, 6, 2) + Qcd()); }, "", {},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.Style(1).codeBlockExp, IntPair(8, 4)); }},
        // Precinct exponents (PPy << 4 | PPx) for resolutions 0 to 2: 0 is
        // allowed at resolution 0 only, in either direction.
        {"precinct exponent 0 at resolution 0",
         [] { return Header(Segment(kMarkerCOD, std::string{1, 0, 0, 1, 0, 2, 4, 4, 0, 1, 0x00, 0x11, 0x77}) + Qcd(2)); },
         "", {}, [](const DJP2MainHeader& h) { EXPECT_EQ(h.Style(0).PrecinctExp(0), IntPair(0, 0)); }},
        {"precinct width exponent 0 above resolution 0",
         [] { return Header(Segment(kMarkerCOD, std::string{1, 0, 0, 1, 0, 2, 4, 4, 0, 1, 0x00, 0x11, 0x70}) + Qcd(2)); },
         Text<DJP2MarkerException, 17>(), {}, nullptr},
        {"precinct height exponent 0 in a COC",
         [&] { return Header(base + Segment(kMarkerCOC, std::string{1, 1, 2, 4, 4, 0, 1, 0x11, 0x07, 0x11})); },
         Text<DJP2MarkerException, 17>(), {}, nullptr},
        {"unknown transform", [] { return Header(Cod(0, 1, 0, 5, 4, 4, 0, 2) + Qcd()); },
         Text<DJP2MarkerException, 7>(), {}, nullptr},
        {"zero layers", [] { return Header(Cod(0, 0) + Qcd()); }, "", {Text<DJP2MarkerWarning, 2>()}, nullptr},
        {"unknown MCT", [] { return Header(Cod(0, 1, 3) + Qcd()); }, "", {Text<DJP2MarkerWarning, 6>()},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.cod.mct, 0); }},
        // Scod bits 3 to 7 are reserved; the flags of bits 0 to 2 are read.
        {"reserved Scod bits", [] { return Header(Segment(kMarkerCOD, std::string{char(0x86), 0, 0, 1, 0, 5, 4, 4, 0, 1}) + Qcd()); },
         "", {Text<DJP2MarkerWarning, 8>()},
         [](const DJP2MainHeader& h) {
             // In 0x86 bits 1 and 2 are set, giving SOP and EPH, and bit 7 is the reserved one
             // that causes the warning. Bit 0 is clear, so no precinct bytes follow.
             EXPECT_EQ(h.cod.sop, 1);
             EXPECT_EQ(h.cod.eph, 1);
         }},
        {"second COD", [] { return Header(Cod() + Qcd() + Cod(2, 7)); }, "", {Text<DJP2CSWarning, 5>()},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.cod.layers, 7u); }},
        {"second QCD", [] { return Header(Cod() + Qcd() + Qcd(2)); }, "", {Text<DJP2CSWarning, 6>()},
         [](const DJP2MainHeader& h) { EXPECT_EQ(h.Quant(2).levelCount, 2u); }},
        {"second COC of component 2",
         [&] {
             // The bodies hold component, Scoc, levels, xcb, ycb, style and transform. The two
             // differ in levels (3, then 2) and transform (1, then 0), which shows which of them
             // was kept.
             return Header(base + Segment(kMarkerCOC, std::string{2, 0, 3, 4, 4, 0, 1}) +
                           Segment(kMarkerCOC, std::string{2, 0, 2, 4, 4, 0, 0}));
         },
         "", {Text<DJP2CSWarning, 7>()},
         [](const DJP2MainHeader& h) {
             // The later COC replaces the earlier one and leaves the other components alone:
             // component 1 still reports the 5 levels of the COD.
             EXPECT_EQ(h.Style(2).levels, 2u);
             EXPECT_EQ(h.Style(2).transform, 0u);
             EXPECT_FALSE(h.HasOwnStyle(0));
             EXPECT_EQ(h.Style(1).levels, 5u);
         }},
        {"second QCC of component 1",
         [&] { return Header(base + Qcd(3, kMarkerQCC, std::string(1, 1)) + Qcd(1, kMarkerQCC, std::string(1, 1))); },
         "", {Text<DJP2CSWarning, 8>()},
         [](const DJP2MainHeader& h) {
             // The later QCC wins here too: its 4 step bytes make 1 level, where the first had 3.
             // Component 0 keeps the 5 levels of the QCD.
             EXPECT_EQ(h.Quant(1).levelCount, 1u);
             EXPECT_EQ(h.Quant(0).levelCount, 5u);
         }},
        {"unknown quantisation style",
         [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x43, 0x40, 0x48, 0x48, 0x50})); }, "",
         {Text<DJP2CSWarning, 0>()}, [](const DJP2MainHeader& h) { EXPECT_EQ(h.Quant(0).style, 0u); }},
        {"QCD body without steps (expounded)", [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x42})); },
         Text<DJP2MarkerException, 15>(), {}, nullptr},
        {"QCD body with half a step (expounded)",
         [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x42, 0x01})); }, Text<DJP2MarkerException, 15>(),
         {}, nullptr},
        {"QCD body without steps (none)", [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x40})); },
         Text<DJP2MarkerException, 15>(), {}, nullptr},
        {"QCC body without steps", [&] { return Header(base + Segment(kMarkerQCC, std::string{0, 0x42})); },
         Text<DJP2MarkerException, 15>(), {}, nullptr},
        {"expounded QCD with LL step only", [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x42, 0x48, 0})); },
         "", {}, [](const DJP2MainHeader& h) { EXPECT_EQ(h.Quant(0).levelCount, 0u); }},
        {"derived QCD", [] { return Header(Cod() + Segment(kMarkerQCD, std::string{0x21, 0x4A, 0x05})); }, "", {},
         [](const DJP2MainHeader& h) {
             // The byte 0x21 splits into style 1 in the low five bits and 1 guard bit in the top
             // three. The step 0x4A05 splits into the exponent 9 in its top five bits and the
             // mantissa 0x205 in the other eleven.
             EXPECT_EQ(h.Quant(0).style, 1u);
             EXPECT_EQ(h.Quant(0).derivedStep, IntPair(0x205, 9));
             EXPECT_EQ(h.Quant(0).guardBits, 1u);
         }},
        {"COD longer than its fields",
         [] { return Header(Segment(kMarkerCOD, std::string{0, 0, 0, 1, 0, 5, 4, 4, 0, 1} + std::string(8, 'x')) + Qcd()); },
         "", {Text<DJP2CSWarning, 17>()}, nullptr},
        {"segment running past the input",
         [&] { return Be16(kMarkerSOC) + Siz().Bytes() + base + Be16(kMarkerCOM) + Be16(40) + "abc"; }, noData,
         {Text<DJP2CSWarning, 18>(), Text<DJP2CSWarning, 22>()}, nullptr},
        {"skipped segments",
         [&] {
             // The first four markers have a warning each, while 0xFF70 and a SIZ that comes late
             // share the one for markers not expected here. The bodies are arbitrary letters, and
             // none of them may lead to an error.
             return Header(base + Segment(kMarkerTLM, "ab") + Segment(kMarkerPLM, "c") + Segment(kMarkerCRG, "dddd") +
                           Segment(kMarkerCOM, "e") + Segment(0xFF70, "ff") + Segment(kMarkerSIZ, "g"));
         },
         "",
         {Text<DJP2CSWarning, 19>(), Text<DJP2CSWarning, 20>(), Text<DJP2CSWarning, 21>(),
          Text<DJP2CSWarning, 22>(), Text<DJP2CSWarning, 4>(), Text<DJP2CSWarning, 4>()},
         nullptr},
        {"EOC before SOT", [] { return Be16(kMarkerSOC) + Siz().Bytes() + Be16(kMarkerEOC); }, "",
         {Text<DJP2CSWarning, 10>()}, nullptr},
        {"POC of one entry",
         [&] { return Header(base + Segment(kMarkerPOC, std::string{1, 0, 0, 2, 3, 0, 2})); }, "", {},
         [](const DJP2MainHeader& h) {
             // A fatal failure leaves only this lambda, not the loop over the cases; it keeps the
             // lines below from indexing an empty list.
             ASSERT_EQ(h.poc.Size(), 1u);
             EXPECT_EQ(h.poc[0].components.count, 256u);  // CEpoc 0 stands for 256
             // The entry's bytes are first resolution 1, first component 0, layer end 2 in two
             // bytes, resolution end 3, component end 0 and order 2. The end is exclusive, so the
             // count is 3 - 1 = 2.
             EXPECT_EQ(h.poc[0].resolutions.first, 1u);
             EXPECT_EQ(h.poc[0].resolutions.count, 2u);
             EXPECT_EQ(h.poc[0].progression, kProgRPCL);
         }},
        {"POC with leftover bytes and zero layers",
         [&] { return Header(base + Segment(kMarkerPOC, std::string{0, 0, 0, 0, 3, 3, 1, 9, 9})); }, "",
         {Text<DJP2MarkerWarning, 2>(), Text<DJP2CSWarning, 17>()}, nullptr},
        {"second POC",
         [&] {
             // The second segment holds two entries of 7 bytes and replaces the first, so the list
             // ends up with 2 entries and not 3.
             return Header(base + Segment(kMarkerPOC, std::string{0, 0, 0, 1, 3, 3, 1}) +
                           Segment(kMarkerPOC, std::string{0, 0, 0, 1, 2, 3, 1, 2, 1, 0, 1, 3, 3, 0}));
         },
         "", {Text<DJP2CSWarning, 9>()}, [](const DJP2MainHeader& h) { EXPECT_EQ(h.poc.Size(), 2u); }},
        {"POC resolution above 33", [&] { return Header(base + Segment(kMarkerPOC, std::string{34, 0, 0, 1, 2, 3, 0})); },
         Text<DJP2MarkerException, 8>(), {}, nullptr},
        {"POC end resolution above 33", [&] { return Header(base + Segment(kMarkerPOC, std::string{0, 0, 0, 1, 34, 3, 0})); },
         Text<DJP2MarkerException, 8>(), {}, nullptr},
        {"POC component start at Csiz", [&] { return Header(base + Segment(kMarkerPOC, std::string{0, 3, 0, 1, 2, 3, 0})); },
         Text<DJP2MarkerException, 9>(), {}, nullptr},
        // The syntax lets CEpoc run to 255 whatever the component count:
        // the progression ends at the last component (Csiz 3).
        {"POC component end above Csiz",
         [&] {
             // The first entry runs from component 1 to 4, the second from 0 to 255. The cast is
             // needed because 255 does not fit a signed char and braces refuse a narrowing
             // constant.
             return Header(base + Segment(kMarkerPOC, std::string{0, 1, 0, 1, 2, 4, 0, 0, 0, 0, 1, 2, char(255), 1}));
         },
         "", {},
         [](const DJP2MainHeader& h) {
             ASSERT_EQ(h.poc.Size(), 2u);
             EXPECT_EQ(h.poc[0].components.first, 1u);
             // The end 4 is cut to Csiz, leaving components 1 and 2.
             EXPECT_EQ(h.poc[0].components.count, 2u);
             EXPECT_EQ(h.poc[1].components.first, 0u);
             // The end 255 is cut to 3 in the same way, leaving all three components.
             EXPECT_EQ(h.poc[1].components.count, 3u);
         }},
        // Markers 0xFF30 to 0xFF3F carry no segment: no length follows.
        {"markers without a segment",
         [&] { return Header(Be16(0xFF30) + base + Be16(0xFF3F) + Segment(kMarkerCOM, "e")); }, "",
         {Text<DJP2CSWarning, 4>(), Text<DJP2CSWarning, 4>(), Text<DJP2CSWarning, 22>()}, nullptr},
        {"POC resolutions reversed", [&] { return Header(base + Segment(kMarkerPOC, std::string{3, 0, 0, 1, 2, 3, 0})); },
         Text<DJP2MarkerException, 10>(), {}, nullptr},
        {"POC components reversed", [&] { return Header(base + Segment(kMarkerPOC, std::string{0, 2, 0, 1, 2, 1, 0})); },
         Text<DJP2MarkerException, 11>(), {}, nullptr},
    };
    // Each case gets a fresh header, so nothing read by one case can reach the next.
    for (const DiagCase& c : cases) {
        SCOPED_TRACE(c.name);
        DJP2MainHeader h;
        const Parsed p = Parse(c.header(), h);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.warnings, c.warnings);
        // After an error the fields may be half filled, so they are not looked at; an unexpected
        // error has already failed the comparison above.
        if (c.check && p.ok)
            c.check(h);
    }
}

// The same lack of a COD that is an error when SOT is reached is none when EOC comes straight
// after SIZ: Read returns false instead of throwing.
TEST(J2KMainHeader, EocFirstSkipsTheCodAndQcdChecks) {
    DJP2MainHeader h;
    const Parsed p = Parse(Be16(kMarkerSOC) + Siz().Bytes() + Be16(kMarkerEOC), h);
    EXPECT_TRUE(p.ok);
    EXPECT_FALSE(p.reachedSot);
    // The flag is how a caller can tell that the coding style was never read.
    EXPECT_EQ(h.codMissing, 1);
}

// Cuts two headers at every length short of a complete SOT marker; each cut must end in a
// diagnostic and never in a normal return.
TEST(J2KMainHeader, TruncationSweepNeverReadsOutsideTheInput) {
    const std::string dir = vqtest::scratchDir("j2k_mh_trunc");
    const std::string input = j2ktest::WritePnm(dir, "img", 40, 30, 3, 5);
    const std::string full = j2ktest::Compress(dir, input, "-t 16,16 -n 3 -c [32,32] -p PCRL");
    // A hand-made header, so that POC and QCC bodies are cut at every byte as well.
    const std::string poc = Header(Cod() + Qcd() + Segment(kMarkerPOC, std::string{0, 0, 0, 1, 2, 3, 1}) +
                                   Qcd(2, kMarkerQCC, std::string(1, 2)));
    for (const std::string& bytes : {full, poc}) {
        const size_t sot = j2ktest::FindMarker(bytes, kMarkerSOT, 2);
        ASSERT_NE(sot, std::string::npos);
        // The longest prefix has sot + 1 bytes and ends after the first byte of the SOT marker, so
        // none of them holds the whole marker. The shortest is empty.
        for (size_t n = 0; n < sot + 2; ++n) {
            // Each prefix in its own exact-size block, so ASan sees any overrun.
            std::vector<uint8_t> block(bytes.begin(), bytes.begin() + n);
            DJP2MainHeader h;
            MemoryBoundedInputBE in;
            in.Attach(block.data(), block.size());
            bool threw = false;
            try {
                h.Read(in);
            } catch (const BDiagnDescr&) {
                // Mostly the end of input; a cut quantisation body is refused
                // as too short instead.
                threw = true;
            }
            EXPECT_TRUE(threw) << n;
        }
    }
}

// Overwrites single fields of a stream the encoder made, so the same diagnostics are also checked
// among real neighbouring segments.
TEST(J2KMainHeader, PatchedEncoderStreams) {
    const std::string dir = vqtest::scratchDir("j2k_mh_patch");
    const std::string input = j2ktest::WritePnm(dir, "img", 40, 30, 3, 4);
    const std::string good = j2ktest::Compress(dir, input, "-n 3");
    // SOC and a SIZ segment of three components take 51 bytes, so the fixed offsets used below, up
    // to 43, lie within the stream.
    ASSERT_GT(good.size(), 60u);
    const size_t cod = j2ktest::FindMarker(good, kMarkerCOD, 2);
    const size_t qcd = j2ktest::FindMarker(good, kMarkerQCD, 2);
    ASSERT_NE(cod, std::string::npos);
    ASSERT_NE(qcd, std::string::npos);
    struct Patch {
        const char* name;
        // An absolute offset into the stream: fixed for fields of SIZ, relative to the marker
        // found above for COD and QCD.
        size_t at;
        std::string bytes;
        std::string error;
    };
    // SIZ: Rsiz at 6, XTsiz at 24, Csiz at 40, the first XRsiz at 43.
    // COD after marker and length: Scod, order, layers (2), MCT, levels, xcb,
    // ycb, style at 12, transform at 13.
    const std::vector<Patch> patches = {
        {"Part 2 capabilities", 6, Be16(0x8002), Text<DJP2CSUnsuppException, 19>()},
        {"HT capabilities", 6, Be16(0x4000), Text<DJP2CSUnsuppException, 20>()},
        {"zero tile width", 24, Be32(0), Text<DJP2MarkerException, 12>()},
        {"zero components", 40, Be16(0), Text<DJP2MarkerException, 14>()},
        {"zero XRsiz", 43, std::string(1, '\0'), Text<DJP2MarkerException, 13>()},
        {"HT code-block style", cod + 12, std::string(1, char(0x40)), Text<DJP2CSUnsuppException, 20>()},
        {"wavelet of Part 2", cod + 13, std::string(1, char(2)), Text<DJP2MarkerException, 7>()},
        {"QCD shortened to its style byte", qcd + 2, Be16(3), Text<DJP2MarkerException, 15>()},
        {"SOC damaged", 1, std::string(1, char(0x4E)), Text<DJP2CSException, 1>()},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        std::string bytes = good;
        // Replaces as many bytes as it writes, so the stream keeps its length and the offsets stay
        // valid. The copy is taken anew from the good stream, so patches do not add up. Writing 3
        // into the QCD length leaves room for that field and the style byte only.
        bytes.replace(p.at, p.bytes.size(), p.bytes);
        DJP2MainHeader h;
        const Parsed r = Parse(bytes, h);
        EXPECT_EQ(r.error, p.error);
    }
    // The control: unpatched, the stream parses, so the errors above come from the patches and not
    // from the stream itself.
    DJP2MainHeader h;
    EXPECT_TRUE(Parse(good, h).ok);
}
