// JP2 boxes: hand-built box sequences around an opj_compress code-stream, run
// through the file reader; every file and box diagnostic is checked against
// the catalogue text of the (enumeration, number) the case expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "j2k/byte_input.h"
#include "j2k/diagnostics.h"
#include "j2k/jp2_file.h"
#include "readers/jp2/jp2_fixtures.h"
#include "support/heap_peak.h"
#include "support/test_env.h"

using namespace jp2test;

namespace {

// One diagnostic as "<kind> <number>", found by its catalogue text.
template <class E>
bool MatchKind(const std::string& text, const char* kind, std::string& out) {
    // Numbers without a text are passed over and do not end the search, so gaps in an enumeration
    // do no harm. An entry numbered 32 or higher would not be found and the bound would have to
    // grow; the highest number the cases expect is 26. Where two entries share a text, the lower
    // number is reported.
    for (int32_t n = 0; n < 32; ++n) {
        const char* t = DiagnCatalogueText<E>(n);
        if (t && text == t) {
            out = std::string(kind) + " " + std::to_string(n);
            return true;
        }
    }
    return false;
}

// Turns a diagnostic back into its enumeration and number by comparing texts, so the expectations
// do not depend on wording. The enumerations are tried in a fixed order and the first match wins.
// A text found in none of them gets the "other: " prefix, which Recorder uses to drop warnings,
// while a thrown one keeps it and so fails the comparison with its text visible.
std::string Name(const BDiagnDescr& d) {
    const std::string text = d.Message().c_str();
    std::string out;
    if (MatchKind<DJP2BoxWarning>(text, "BoxWarning", out) || MatchKind<DJP2FileWarning>(text, "FileWarning", out) ||
        MatchKind<DJP2BoxException>(text, "BoxException", out) ||
        MatchKind<DJP2FileException>(text, "FileException", out) ||
        MatchKind<ByteInputException>(text, "ByteInputException", out))
        return out;
    return "other: " + text;
}

// Receives the warnings a reader raises while ReadFile runs. Exceptions do not come this way;
// ReadFile catches those itself.
class Recorder : public BDiagnOutput {
public:
    // Code-stream warnings (opj_compress writes a comment marker) are not
    // this reader's concern.
    void Warning(const BDiagnDescr& d) override {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const std::string name = Name(d);
        if (name.rfind("other: ", 0) != 0)
            names.push_back(name);
    }
    // In the order raised, with repeats kept, because the cases compare the whole sequence: a bpcc
    // box that agrees with the image header is expected to give "BoxWarning 20" twice.
    std::vector<std::string> names;
};

// Everything here is a copy, so it can be examined after the reader, input and stream of ReadFile
// are gone.
struct Outcome {
    std::vector<std::string> warnings;
    std::string thrown;  // empty when nothing was thrown
    // What ReadToCodestream returned; it stays false when an exception came first.
    bool codestream = false;
    // ReadFile fills only the palette, colour, mapping and paletteMapped members; the rest keep
    // their initial values and say nothing about the file.
    DJP2Header header;
};

// Runs the two reading steps in the order the reader needs, file header first and then on to the
// code-stream, and records how far they got. An exception in the first step skips the second, but
// the warnings raised until then and the header read so far are still returned. An exception of a
// type not derived from BDiagnDescr is not caught and fails the test.
Outcome ReadFile(const std::string& file) {
    Outcome o;
    vq_ptr<vq_stream> stream;
    EXPECT_EQ(openMemoryStream(file.data(), file.size(), stream.put()), 0);
    BoundedInputBE input;
    input.Attach(stream.get());
    Recorder rec;
    {
        // The inner block ends the reader's life before Detach takes the stream from the input it
        // points to. The recorder is declared outside and so outlives the reader that reports to
        // it.
        DJP2FileReader reader(&input);
        reader.SetOutput(&rec);
        try {
            reader.ReadFileHeader();
            o.codestream = reader.ReadToCodestream();
        } catch (const BDiagnDescr& d) {
            o.thrown = Name(d);
        }
        o.header.palette = reader.Header().palette;
        o.header.colour = reader.Header().colour;
        o.header.mapping = reader.Header().mapping;
        o.header.paletteMapped = reader.Header().paletteMapped;
    }
    input.Detach();
    o.warnings = rec.names;
    return o;
}

// Gives the tests one real code-stream and the pieces to wrap it. The stream is made once for the
// suite, since that means running opj_compress, and the tests only read it or change a copy.
class JP2Boxes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = vqtest::scratchDir("jp2_boxes");
        // Width 24, height 16, one 8-bit component. Ih() describes the same image with the height
        // first; if one changes, the other must follow, or the well-formed cases start to warn
        // about a size mismatch.
        codestream_ = new std::string(GreyCodestream(dir, 24, 16));
    }
    static void TearDownTestSuite() { delete codestream_; }
    static const std::string& Cs() { return *codestream_; }

    // Signature, file type, a JP2 header with an 8-bit grey image header
    // matching the code-stream plus `extra` sub-boxes, then the code-stream.
    static std::string File(const std::string& jp2hBody, const std::string& between = "") {
        // `between` sits after the jp2h box and before the code-stream, the place where a foreign
        // box has to be skipped.
        return Signature() + Ftyp() + Box("jp2h", jp2hBody) + between + Box("jp2c", Cs());
    }
    // A `bpc` of 7 stands for 8 bits unsigned, as the field holds the depth less one. Passing 2
    // components or a `bpc` of 8 makes a header that contradicts the code-stream.
    static std::string Ih(uint16_t nc = 1, uint8_t bpc = 7) { return Box("ihdr", Ihdr(16, 24, nc, bpc)); }
    // 17 is the enumerated value for greyscale, and 16, used in other cases, is sRGB.
    static std::string Grey() { return Box("colr", ColrEnum(17)); }

private:
    static std::string* codestream_;
};
std::string* JP2Boxes::codestream_ = nullptr;

// One row of a table: a file and what reading it must produce. `what` labels failures.
// `codestream` is compared only in WarningsAndTheirRepairs; the tests of thrown exceptions leave
// it at false.
struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> warnings;
    std::string thrown;
    bool codestream;
};

} // namespace

TEST_F(JP2Boxes, WellFormedFileRaisesNothing) {
    const Outcome o = ReadFile(File(Ih() + Grey()));
    // The streamed operand is evaluated only when the expectation fails, so warnings[0] is not
    // touched while the vector is empty.
    EXPECT_TRUE(o.warnings.empty()) << o.warnings[0];
    EXPECT_EQ(o.thrown, "");
    EXPECT_TRUE(o.codestream);
    EXPECT_EQ(o.header.colour.enumCS, 17u);
}

// Each file breaks off reading with one exception. Warnings raised before it are compared too, so
// a case also fixes what the reader had passed over by then. Where the fault lies early, the file
// simply ends after it and has no code-stream box.
TEST_F(JP2Boxes, FileAndBoxExceptions) {
    const std::string sig = Signature(), ftyp = Ftyp(), jp2c = Box("jp2c", Cs());
    // Box lengths 2 to 7 are invalid: 0 means up to the end of the file, 1 announces a 64-bit
    // length, and 8 is the bare header. With a 64-bit length the header is 16 bytes, so 8 is too
    // small, and 2^32 + 16 leaves a body of exactly 2^32, one more than 32 bits can hold. Width
    // 0x80000000 is the first value that turns negative as a signed 32-bit number. The short bpcc
    // has one depth where three components need three; the short cdef has 8 bytes where two
    // entries need 14.
    const std::vector<Case> cases = {
        // The code-stream's first bytes read as a huge LBox before the type.
        {"bare code-stream", Cs(), {"BoxWarning 3"}, "FileException 0", false},
        {"signature body", Box("jP  ", Be32(0x0D0A870B)) + ftyp, {}, "FileException 1", false},
        {"no file type box", sig + Box("jp2h", Ih()), {}, "FileException 2", false},
        {"not jp2 compatible", sig + Ftyp("jpx ", 0, "jpxb") + Box("jp2h", Ih()) + jp2c, {}, "FileException 3", false},
        {"ends after ftyp", sig + ftyp, {}, "FileException 4", false},
        {"only other boxes", sig + ftyp + Box("xml ", "<a/>"), {"FileWarning 1"}, "FileException 4", false},
        {"LBox 5", sig + ftyp + Be32(5) + "jp2h" + Ih(), {}, "BoxException 1", false},
        {"LBox 7", sig + ftyp + Be32(7) + "jp2h" + Ih(), {}, "BoxException 1", false},
        {"XLBox 8", sig + ftyp + Be32(1) + "jp2h" + Be64(8) + Ih(), {}, "BoxException 2", false},
        {"XLBox 4 GiB body", sig + ftyp + Be32(1) + "jp2h" + Be64((uint64_t(1) << 32) + 16) + Ih(), {},
         "BoxException 3", false},
        {"first sub-box not ihdr", sig + ftyp + Box("jp2h", Grey() + Ih()), {}, "BoxException 4", false},
        {"height 0", sig + ftyp + Box("jp2h", Box("ihdr", Ihdr(0, 24, 1, 7))), {}, "BoxException 5", false},
        {"width negative", sig + ftyp + Box("jp2h", Box("ihdr", Ihdr(16, 0x80000000u, 1, 7))), {},
         "BoxException 5", false},
        {"no components", sig + ftyp + Box("jp2h", Box("ihdr", Ihdr(16, 24, 0, 7))), {}, "BoxException 6", false},
        {"compression 6", sig + ftyp + Box("jp2h", Box("ihdr", Ihdr(16, 24, 1, 7, 6))), {}, "BoxException 7", false},
        {"short bpcc", sig + ftyp + Box("jp2h", Box("ihdr", Ihdr(16, 24, 3, 255)) + Box("bpcc", "\x07")) + jp2c, {},
         "ByteInputException 0", false},
        // Two channels declared, one described.
        {"short cdef",
         sig + ftyp + Box("jp2h", Ih() + Grey() + Box("cdef", Be16(2) + Be16(0) + Be16(0) + Be16(1))) + jp2c, {},
         "ByteInputException 0", false},
    };
    for (const Case& c : cases) {
        const Outcome o = ReadFile(c.file);
        EXPECT_EQ(o.thrown, c.thrown) << c.what;
        EXPECT_EQ(o.warnings, c.warnings) << c.what;
    }
}

// Files with flaws the reader gets over: none may throw, and the warnings must match in number and
// order. The variables below are valid sub-boxes, so that each case can add, repeat or replace one
// piece and leave the others in order.
TEST_F(JP2Boxes, WarningsAndTheirRepairs) {
    const std::string ih = Ih(), grey = Grey();
    // Two entries, one column, depth byte 7 (8 bits), then the values 10 and 20, one byte each.
    const std::string pclr1 = Box("pclr", Be16(2) + std::string{1, 7} + std::string{10, 20});
    // One channel: component 0, mapping type 1 (through the palette), palette column 0. The cases
    // that replace it change the last two bytes, to name column 1, which pclr1 does not have, or
    // type 0, a direct channel.
    const std::string cmap1 = Box("cmap", Be16(0) + std::string{1, 0});
    // Two 16-bit fractions, 1/2 and 3/4, and an exponent byte for each: 10 bytes of body.
    const std::string resc = Box("resc", Be16(1) + Be16(2) + Be16(3) + Be16(4) + std::string{0, 0});
    const std::string resd = Box("resd", Be16(1) + Be16(2) + Be16(3) + Be16(4) + std::string{0, 0});
    // One depth byte, for one component. It belongs with an image header whose depth byte is 255;
    // beside any other value the box itself draws a warning.
    const std::string bpcc = Box("bpcc", std::string{7});
    // One entry: channel 0, type 0 (colour), associated with colour 1.
    const std::string cdef1 = Box("cdef", Be16(1) + Be16(0) + Be16(0) + Be16(1));
    // Depth bytes of 38 mean 39 bits, one above the limit of 38, and the 39-bit palette entry
    // takes 5 bytes. A palette may have 1024 entries, so 1025 is the first count too many. The
    // sub-box that claims 40 bytes has only 15 left in jp2h, and reading still goes on to the
    // code-stream. A jp2c box ahead of jp2h is passed over like any foreign box, so that file ends
    // without a code-stream and without an exception. Order counts: the "BoxWarning 2" for unread
    // bytes follows 12 for METH 3 but precedes 22 for a profile.
    const std::vector<Case> cases = {
        {"MinV", Signature() + Ftyp("jp2 ", 1) + Box("jp2h", ih + grey) + Box("jp2c", Cs()), {"FileWarning 2"}, "",
         true},
        {"other brand, jp2 compatible",
         Signature() + Ftyp("jpx ", 0, "jpxbjp2 ") + Box("jp2h", ih + grey) + Box("jp2c", Cs()), {}, "", true},
        {"box before jp2h", Signature() + Ftyp() + Box("xml ", "<a/>") + Box("jp2h", ih + grey) + Box("jp2c", Cs()),
         {"FileWarning 1"}, "", true},
        // LBox 8, the smallest length there is: a box of no body.
        {"empty box before jp2h", Signature() + Ftyp() + Be32(8) + "xml " + Box("jp2h", ih + grey) + Box("jp2c", Cs()),
         {"FileWarning 1"}, "", true},
        {"box before jp2c", File(ih + grey, Box("uuid", std::string(16, 'u'))), {"FileWarning 1"}, "", true},
        {"jp2c before jp2h", Signature() + Ftyp() + Box("jp2c", Cs()) + Box("jp2h", ih + grey),
         {"FileWarning 1"}, "", false},
        {"depth limit in ihdr", File(Box("ihdr", Ihdr(16, 24, 1, 38)) + grey), {"BoxWarning 10", "FileWarning 5"},
         "", true},
        {"UnkC", File(Box("ihdr", Ihdr(16, 24, 1, 7, 7, 1)) + grey), {"BoxWarning 11"}, "", true},
        {"unknown sub-box", File(ih + Box("abcd", "xyz") + grey), {"BoxWarning 0"}, "", true},
        {"unknown in res", File(ih + grey + Box("res ", Box("resx", "12") + resc)), {"BoxWarning 1"}, "", true},
        {"padding after colr", File(ih + Box("colr", ColrEnum(17) + "pad")), {"BoxWarning 2"}, "", true},
        {"sub-box longer than jp2h", File(ih + Be32(40) + "colr" + ColrEnum(17)), {"BoxWarning 3"}, "", true},
        {"two pclr", File(ih + grey + pclr1 + pclr1 + cmap1), {"BoxWarning 4"}, "", true},
        {"two cmap", File(ih + grey + pclr1 + cmap1 + cmap1), {"BoxWarning 5"}, "", true},
        {"two colr", File(ih + Box("colr", ColrEnum(16)) + grey), {"BoxWarning 6"}, "", true},
        {"two bpcc", File(Box("ihdr", Ihdr(16, 24, 1, 255)) + grey + bpcc + bpcc), {"BoxWarning 7"}, "", true},
        {"two cdef", File(ih + grey + cdef1 + cdef1), {"BoxWarning 26"}, "", true},
        {"two resc and resd", File(ih + grey + Box("res ", resc + resc + resd + resd)),
         {"BoxWarning 8", "BoxWarning 9"}, "", true},
        // The rest of a box with an unknown method is skipped as unread.
        {"METH 3", File(ih + Box("colr", std::string{3, 0, 0})), {"BoxWarning 12", "BoxWarning 2"}, "", true},
        {"colour space 18", File(ih + Box("colr", ColrEnum(18))), {"BoxWarning 13"}, "", true},
        {"palette depth limit", File(ih + grey + Box("pclr", Be16(1) + std::string{1, 38} + std::string(5, 1)) + cmap1),
         {"BoxWarning 14"}, "", true},
        {"bpcc depth limit", File(Box("ihdr", Ihdr(16, 24, 1, 255)) + grey + Box("bpcc", std::string{38})),
         {"BoxWarning 15", "FileWarning 6"}, "", true},
        {"no palette entries", File(ih + grey + Box("pclr", Be16(0) + std::string{1, 7}) + cmap1),
         {"BoxWarning 16"}, "", true},
        {"1025 palette entries", File(ih + grey + Box("pclr", Be16(1025) + std::string{1, 7} + std::string(1025, 3)) + cmap1),
         {"BoxWarning 17"}, "", true},
        {"palette column out of range", File(ih + grey + pclr1 + Box("cmap", Be16(0) + std::string{1, 1})),
         {"BoxWarning 18"}, "", true},
        {"direct channel with palette", File(ih + grey + pclr1 + Box("cmap", Be16(0) + std::string{0, 0})),
         {"BoxWarning 19"}, "", true},
        {"bpcc agreeing with BPC", File(ih + grey + bpcc), {"BoxWarning 20", "BoxWarning 20"}, "", true},
        {"bpcc differing from BPC", File(ih + grey + Box("bpcc", std::string{6})),
         {"BoxWarning 20", "BoxWarning 25", "FileWarning 6"}, "", true},
        {"sRGB with one mapped channel", File(ih + Box("colr", ColrEnum(16)) + pclr1 + cmap1), {"BoxWarning 21"}, "",
         true},
        // The profile itself is skipped as unread.
        {"ICC profile", File(ih + Box("colr", std::string{2, 0, 0} + "icc-profile-bytes")), {"BoxWarning 2", "BoxWarning 22"},
         "", true},
        {"mapping without palette", File(ih + grey + cmap1), {"BoxWarning 23"}, "", true},
        {"palette without mapping", File(ih + grey + pclr1), {"BoxWarning 24"}, "", true},
        {"component count", File(Ih(2) + grey), {"FileWarning 3"}, "", true},
        {"image size", File(Box("ihdr", Ihdr(17, 24, 1, 7)) + grey), {"FileWarning 4"}, "", true},
        {"BPC against Ssiz", File(Ih(1, 8) + grey), {"FileWarning 5"}, "", true},
        {"jp2c with LBox 0 at the end",
         Signature() + Ftyp() + Box("jp2h", ih + grey) + Be32(0) + "jp2c" + Cs(), {}, "", true},
        {"jp2c with XLBox", Signature() + Ftyp() + Box("jp2h", ih + grey) + Be32(1) + "jp2c" + Be64(16 + Cs().size()) + Cs(),
         {}, "", true},
    };
    for (const Case& c : cases) {
        const Outcome o = ReadFile(c.file);
        EXPECT_EQ(o.thrown, c.thrown) << c.what;
        EXPECT_EQ(o.warnings, c.warnings) << c.what;
        // Shows that the reader recovered and went on to the code-stream, which matching warnings
        // alone would not.
        EXPECT_EQ(o.codestream, c.codestream) << c.what;
    }
}

// Checks the values the reader stores, where the tests above look only at diagnostics. Palette
// bytes lie entry by entry, 80 0A BC and then 7F 0F FF, while the header holds them column by
// column as columns[column][entry].
TEST_F(JP2Boxes, PaletteValuesAndColourRecords) {
    // A signed 8-bit column and an unsigned 12-bit column of two entries.
    const std::string pclr = Box("pclr", Be16(2) + std::string{2, char(0x87), 11} + std::string{char(0x80), 0x0A, char(0xBC)} +
                                             std::string{0x7F, 0x0F, char(0xFF)});
    // Component 0 goes through column 1, the 12-bit one; column 0 is read though no channel uses
    // it.
    const std::string cmap = Box("cmap", Be16(0) + std::string{1, 1});
    Outcome o = ReadFile(File(Ih() + Box("colr", ColrEnum(16)) + Box("colr", std::string{2, 0, 0}) + pclr + cmap));
    EXPECT_EQ(o.thrown, "");
    // Stops the test before the indexing below could run past a palette with fewer columns.
    ASSERT_EQ(o.header.palette.columns.size(), 2u);
    // Depth byte 0x87 is a sign bit plus 7, so the column is signed 8-bit and byte 0x80 means
    // -128. The cast to int64_t reads the stored value as signed, which shows that the sign was
    // carried through all 64 bits.
    EXPECT_EQ(int64_t(o.header.palette.columns[0][0]), -128);
    EXPECT_EQ(int64_t(o.header.palette.columns[0][1]), 127);
    // Twelve bits take two bytes, high byte first: 0A BC is 0xABC.
    EXPECT_EQ(o.header.palette.columns[1][0], 0xABCu);
    EXPECT_EQ(o.header.palette.columns[1][1], 0xFFFu);
    ASSERT_EQ(o.header.paletteMapped.size(), 1u);
    EXPECT_TRUE(o.header.paletteMapped[0]);
    // An ICC profile after an sRGB box keeps the enumerated value it had.
    EXPECT_EQ(o.header.colour.meth, 2u);
    EXPECT_EQ(o.header.colour.enumCS, 16u);

    // An unknown method returns the record to its initial state.
    o = ReadFile(File(Ih() + Box("colr", ColrEnum(16)) + Box("colr", std::string{4, 0, 0})));
    // The record is marked unread, and the 16 from the first box has given way to 17, the value
    // the record starts with.
    EXPECT_TRUE(o.header.colour.unread);
    EXPECT_EQ(o.header.colour.enumCS, 17u);
}

#if defined(__SANITIZE_ADDRESS__)
// Header fields that count what their box or segment holds size nothing
// until the box is seen to hold it: a palette of 65,535 entries of 255
// columns (134 MB as 64-bit values) in a box that ends after its depths, a
// bits-per-component box for 65,535 components that holds one, and a SIZ
// segment declaring 65,535 components (3 bytes each) that holds one. Each
// fails as reading past its box does, holding no more than 16 KB the while.
TEST_F(JP2Boxes, CountsSizeNothingTheirBoxDoesNotHold) {
    // Without the peak watch in place the limits below would measure nothing, so the test stops
    // here. It is compiled only where __SANITIZE_ADDRESS__ is defined.
    ASSERT_TRUE(vqtest::watchHeapPeak());
    // A copy, because the fixture's code-stream is shared with the other tests.
    std::string manyComponents = Cs();
    // Makes sure that the stream opens with the SOC and SIZ markers, on which the offset below
    // rests: 2 + 2 + 2 + 2 bytes of markers, length and capabilities and eight 4-byte sizes put
    // the component count at 40.
    ASSERT_EQ(manyComponents.substr(0, 4), std::string("\xFF\x4F\xFF\x51", 4));
    manyComponents[40] = manyComponents[41] = char(0xFF);  // Csiz after SOC, SIZ, Lsiz, Rsiz and eight sizes
    // The palette box holds 2 + 1 + 255 = 258 bytes, all count and depth fields, and not one
    // value. Its entry count is over 1024, so the warning comes first and the exception when the
    // first value is missing.
    const std::vector<Case> cases = {
        {"palette of 65535 x 255", File(Ih() + Grey() + Box("pclr", Be16(65535) + std::string{char(255)} +
                                                                        std::string(255, 7))),
         {"BoxWarning 17"}, "ByteInputException 0", false},
        {"bpcc for 65535 components", Signature() + Ftyp() + Box("jp2h", Box("ihdr", Ihdr(16, 24, 65535, 255)) +
                                                                             Box("bpcc", std::string{7})),
         {}, "ByteInputException 0", false},
        {"SIZ of 65535 components", Signature() + Ftyp() + Box("jp2h", Ih() + Grey()) + Box("jp2c", manyComponents),
         {}, "ByteInputException 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken after the case files have been built, so their own bytes are not counted. What
        // remains is what ReadFile allocates, the stream and the recorded outcome included.
        const size_t before = vqtest::resetHeapPeak();
        const Outcome o = ReadFile(c.file);
        EXPECT_EQ(o.thrown, c.thrown);
        EXPECT_EQ(o.warnings, c.warnings);
        // 16384 bytes. Storage sized from the declared counts would exceed it in each case: 65,535
        // depths of even one byte, or 65,535 components of 3 bytes, which is 196,605.
        EXPECT_LT(vqtest::heapPeak() - before, size_t(16) << 10);
    }
}
#endif
