// Diagnostic descriptors: the catalogue texts by enumeration and number, the
// text buffer's limit, and where warnings go.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "j2k/diagnostics.h"
#include "j2k/recording_output.h"

namespace {

// A condition's text and the catalogue's. The warnings reach the job's log,
// where a sentence that the catalogue runs on straight after a full stop
// ("container.Decoder") reads as a typing slip: those texts are shown with a
// space after that full stop, and are marked so.
struct CatalogueRow {
    DiagnText text;
    const char* catalogue;
    bool spaceAfterFullStop = false;
};

// The catalogue's text with a space put after every full stop that a
// letter follows at once.
std::string spacedAfterFullStops(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '.' && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1])))
            out += ' ';
    }
    return out;
}

using j2ktest::RecordingOutput;

} // namespace

TEST(J2KDiagnostics, EveryCatalogueEntryHasItsText) {
    const CatalogueRow rows[] = {
#include "diag_catalogue.inc"
    };
    for (const CatalogueRow& r : rows) {
        const std::string shown = r.spaceAfterFullStop ? spacedAfterFullStops(r.catalogue) : r.catalogue;
        EXPECT_NE(shown == r.catalogue, r.spaceAfterFullStop) << r.catalogue;
        EXPECT_EQ(r.text.c_str(), shown);
    }
}

TEST(J2KDiagnostics, ConditionsAddedByThisDecoderHaveTexts) {
    // Refusals that the catalogue's own numbering has no place for, and
    // conditions that it numbers without a text (a second COC segment in
    // the main header or in one tile-part header; PPT segments).
    const DiagnText added[] = {
        DiagnDescrCT<DJP2CSWarning, 7>().Message(),        DiagnDescrCT<DJP2CSUnsuppException, 19>().Message(),
        DiagnDescrCT<DJP2CSUnsuppException, 20>().Message(), DiagnDescrCT<DJP2MarkerException, 12>().Message(),
        DiagnDescrCT<DJP2MarkerException, 13>().Message(), DiagnDescrCT<DJP2MarkerException, 14>().Message(),
        DiagnDescrCT<DJP2MarkerException, 15>().Message(), DiagnDescrCT<DJP2MarkerException, 16>().Message(),
        DiagnDescrCT<DJP2MarkerException, 17>().Message(), DiagnDescrCT<DJP2MarkerException, 18>().Message(),
        DiagnDescrCT<DJP2MarkerException, 19>().Message(), DiagnDescrCT<DJP2CSException, 8>().Message(),
        DiagnDescrCT<DJP2CSException, 9>().Message(),      DiagnDescrCT<DJP2CSException, 10>().Message(),
        DiagnDescrCT<DJP2CSException, 11>().Message(),     DiagnDescrCT<DJP2CSException, 12>().Message(),
        DiagnDescrCT<DJP2CSException, 13>().Message(),     DiagnDescrCT<DJP2CSException, 14>().Message(),
        DiagnDescrCT<DJP2CSException, 15>().Message(),     DiagnDescrCT<DJP2CSException, 16>().Message(),
        DiagnDescrCT<DJP2CSWarning, 13>().Message(),       DiagnDescrCT<DJP2CSUnsuppException, 21>().Message(),
        DiagnDescrCT<DPHWarning, 1>().Message(),           DiagnDescrCT<DJP2CSException, 17>().Message(),
        DiagnDescrCT<DPHWarning, 2>().Message(),           DiagnDescrCT<DPHWarning, 3>().Message(),
        DiagnDescrCT<DJP2CSWarning, 31>().Message(),       DiagnDescrCT<DJP2CSWarning, 32>().Message(),
        DiagnDescrCT<DJP2CSException, 18>().Message(),     DiagnDescrCT<DJP2BoxWarning, 26>().Message(),
        DiagnDescrCT<DJP2CSWarning, 33>().Message(),       DiagnDescrCT<DJP2CSWarning, 34>().Message(),
        DiagnDescrCT<DJP2CSWarning, 35>().Message(),       DiagnDescrCT<DJP2CSWarning, 36>().Message(),
        DiagnDescrCT<DJP2MarkerWarning, 8>().Message(),
    };
    for (const DiagnText& t : added)
        EXPECT_GT(std::string(t.c_str()).size(), 20u);
    EXPECT_NE(std::string(added[1].c_str()).find("Part 2"), std::string::npos);
    EXPECT_NE(std::string(added[2].c_str()).find("HTJ2K"), std::string::npos);
}

TEST(J2KDiagnostics, TextKeepsAtMost1024Characters) {
    const std::string longText(2000, 'x');
    const DiagnText t(longText.c_str());
    EXPECT_EQ(std::string(t.c_str()), longText.substr(0, 1024));
    EXPECT_STREQ(DiagnText(nullptr).c_str(), "");
}

TEST(J2KDiagnostics, ErrorsAreThrownAsTheirClass) {
    try {
        ThrowDiagn<DJP2CSException, 1>();
    } catch (const DiagnDescrCT<DJP2CSException, 2>&) {
        FAIL() << "caught as the wrong number";
    } catch (const BDiagnDescr& d) {
        EXPECT_STREQ(d.Message().c_str(), "SOC marker not found in begin of codestream.");
        const bool exact = dynamic_cast<const DiagnDescrCT<DJP2CSException, 1>*>(&d) != nullptr;
        EXPECT_TRUE(exact);
    }
}

TEST(J2KDiagnostics, WarningsGoToTheCurrentOutput) {
    DiagnOutputRef ref;
    ref.Warn<DJP2CSWarning, 10>();  // the default output: no effect, no crash
    RecordingOutput out;
    ref.SetOutput(&out);
    ref.Warn<DPHWarning, 0>();
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0],
              "Bad packet header bits padding was found. The bitstream is corrupted or incorrect. Decoder will try "
              "to ignore and continue decoding.");
    // A copied reference follows the same output; one copied from a reference
    // on its default keeps its own default.
    DiagnOutputRef copy = ref;
    copy.Warn<DEBCOTWarning, 1>();
    EXPECT_EQ(out.warnings.size(), 2u);
    DiagnOutputRef plain;
    DiagnOutputRef fromPlain = plain;
    EXPECT_NE(fromPlain.Output(), plain.Output());
    ref.SetOutput(nullptr);
    ref.Warn<DPHWarning, 0>();
    EXPECT_EQ(out.warnings.size(), 2u);
}
