// Main-header segments of the encoder against the bytes of a 256 x 256 tile
// (quality 50, and full chroma), the quality step table's clipping and level
// selection, the decomposition levels, and the sample preparation and
// quantisation around the wavelet.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "j2k/encoder/codestream_writer.h"
#include "j2k/encoder/sample_prep.h"

namespace {

// Reading drains the buffer, so a second call on the same one gives an empty string. Bytes come
// out as two upper-case digits with single spaces between them, and no space at the end.
std::string Hex(CodestreamBuffer& b) {
    std::string out;
    // Just enough for two digits, the space and the terminating zero.
    char t[4];
    uint8_t c;
    while (b.ReadOut(&c, 1) == 1) {
        std::snprintf(t, sizeof t, "%02X ", c);
        out += t;
    }
    // An empty buffer never enters the loop, and pop_back on an empty string is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// Each byte is the depth less one, here 8 bits, with the top bit clear for unsigned samples.
const uint8_t kSsiz[3] = {7, 7, 7};

// Writes the segments in stream order and returns their bytes as text. Mind the argument order:
// this helper takes width before height, but writeSIZ takes height first, which a square tile
// would not reveal.
std::string MainHeader(const J2KEncodeParams& params, uint32_t w, uint32_t h, uint16_t n, uint8_t levels) {
    CodestreamBuffer b;
    writeSOC(b);
    writeSIZ(b, h, w, n, kSsiz, params.reversible != 0);
    // The transform needs three components, so a request for it is turned into 0 here for any
    // other count.
    writeCOD(b, 0, 1, n == 3 ? params.useComponentTransform : 0, params.reversible, levels, 0, nullptr);
    writeQCD(b, levels, params, 8);
    return Hex(b);
}

TEST(EncoderCodestream, WorkedExampleQuality50) {
    J2KEncodeParams params(false);
    params.quality = 50;
    // The lengths follow from the counts: SIZ has 38 + 3 x 3 = 47 bytes (2F), and QCD has 3 + 2 x
    // 16 = 35 (23). In SIZ the second and third components carry 02 01, half the columns and all
    // the rows. The first step, 5E 51, splits into exponent 11 in the top five bits and mantissa
    // 1617 in the low eleven.
    const std::string expect =
        "FF 4F "
        "FF 51 00 2F 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 "
        "00 00 00 00 03 07 01 01 07 02 01 07 02 01 "
        "FF 52 00 0C 00 00 00 01 00 05 04 04 00 00 "
        "FF 5C 00 23 22 5E 51 56 57 56 57 4E 2B 4E 6C 4E 6C 46 4F 46 B5 46 B5 3E CC 3F 68 3F 68 37 E7 37 36 37 36 2E "
        "CA";
    const std::string got = MainHeader(params, 256, 256, 3, encoderLevels(256, 256, params.maxLevels));
    EXPECT_EQ(got, expect);
    // Each byte takes three characters except the last, which has no space after it. The 102 bytes
    // are SOC 2, SIZ 49, COD 14 and QCD 37, markers included.
    EXPECT_EQ((got.size() + 1) / 3, 102u);

    // Psot is written as 0, which means that the tile-part runs on to the EOC marker.
    CodestreamBuffer b;
    writeSOT(b, 0, 0, 0, 1);
    writeSOD(b);
    writeEOC(b);
    // Lsot 10 covers Isot (2), Psot (4), TPsot and TNsot after the marker.
    EXPECT_EQ(Hex(b), "FF 90 00 0A 00 00 00 00 00 00 00 01 FF 93 FF D9");
}

TEST(EncoderCodestream, WorkedExampleFullChroma) {
    J2KEncodeParams params(true);
    params.quality = 50;
    // Without quantisation each band takes one byte, its exponent shifted left by three: 40 is 8
    // for LL, 48 is 9 for HL and LH, and 50 is 10 for HH. The length is 3 + 16 = 19 (13), and the
    // quality of 50 leaves no trace in these bytes.
    std::string qcd = "FF 5C 00 13 40 40";
    for (int i = 0; i < 5; ++i)
        qcd += " 48 48 50";
    const std::string got = MainHeader(params, 256, 256, 3, 5);
    // In the reversible stream all three components are sampled 1 x 1. The COD checked next has 01
    // for the component transform and ends in 01, the 5/3 wavelet.
    EXPECT_NE(got.find("03 07 01 01 07 01 01 07 01 01 FF 52"), std::string::npos) << got;
    EXPECT_NE(got.find("FF 52 00 0C 00 00 00 01 01 05 04 04 00 01 " + qcd), std::string::npos) << got;
    // QCD must close the header, with nothing written after it.
    EXPECT_EQ(got.substr(got.size() - qcd.size()), qcd);
}

TEST(EncoderCodestream, OneComponentAndUnitSteps) {
    // One component: Lsiz 41, no component transform even when asked for.
    J2KEncodeParams full(true);
    const std::string one = MainHeader(full, 7, 5, 1, 2);
    // Six bytes as text are 6 x 3 - 1 = 17 characters.
    EXPECT_EQ(one.substr(0, 17), "FF 4F FF 51 00 29");
    EXPECT_NE(one.find("01 07 01 01 FF 52 00 0C 00 00 00 01 00 02 04 04 00 01 FF 5C 00 0A 40 40 48 48 50 48 48 50"),
              std::string::npos)
        << one;
    // Irreversible without the table: unit steps, 2 guard bits.
    J2KEncodeParams plain;
    // Each exponent then equals its band's range, 8, 9, 9 and 10, with mantissa 0, so the step is
    // 1. Written as 16-bit values, 8 becomes 40 00 and 9 becomes 48 00. The length is 3 + 4 x 2 =
    // 11 (0B).
    plain.useQualityTable = 0;
    const std::string unit = MainHeader(plain, 7, 5, 1, 1);
    EXPECT_NE(unit.find("FF 5C 00 0B 42 40 00 48 00 48 00 50 00"), std::string::npos) << unit;
}

TEST(EncoderCodestream, QualityTableClippingAndLevels) {
    // Gives the step record for a quality, and fails the test if the table was not used.
    auto steps = [](int32_t q, uint32_t levels) {
        J2KEncodeParams p;
        p.quality = q;
        DJP2QuantParams r;
        EXPECT_TRUE(setQualityTableSteps(p, r, levels));
        return r;
    };
    // The level counts are compared first, so the loop reads only entries that both records have.
    // Entries past tableLevels are not looked at.
    auto same = [](const DJP2QuantParams& a, const DJP2QuantParams& b) {
        if (a.tableLevels != b.tableLevels || a.llStep != b.llStep)
            return false;
        for (uint32_t i = 0; i < a.tableLevels; ++i)
            if (a.levelSteps[i].hl != b.levelSteps[i].hl || a.levelSteps[i].lh != b.levelSteps[i].lh ||
                a.levelSteps[i].hh != b.levelSteps[i].hh)
                return false;
        return true;
    };
    // Qualities below 1 count as 1, which shares its row with 2 and 3, and those above 100 count
    // as 100.
    EXPECT_TRUE(same(steps(0, 5), steps(1, 5)));
    EXPECT_TRUE(same(steps(-7, 5), steps(3, 5)));
    EXPECT_TRUE(same(steps(101, 5), steps(100, 5)));
    EXPECT_FALSE(same(steps(99, 5), steps(100, 5)));
    // 91 to 99 share the row of 90, while 100 has a row of its own.
    for (int q = 91; q <= 99; ++q)
        EXPECT_TRUE(same(steps(90, 5), steps(q, 5))) << q;
    EXPECT_FALSE(same(steps(89, 5), steps(90, 5)));
    EXPECT_EQ(steps(1, 5).llStep, IntPair(930, 7));
    EXPECT_EQ(steps(100, 5).levelSteps[0].hh, IntPair(1233, 7));  // finest HH of the last row

    // Four levels take the first 13 pairs of the row; the coarsest triple is level index 3.
    const DJP2QuantParams four = steps(50, 4);
    // Pairs are taken from the front of the row, 1 + 3 x 4 = 13 of them, so the finest ones drop
    // out. Pair 12, {6, 2023}, is therefore the HH step of level 0 here, though with five levels
    // it belongs to level 1. The LL step is the same at both depths.
    EXPECT_EQ(four.tableLevels, 4u);
    EXPECT_EQ(four.levelSteps[3].hl, IntPair(1623, 10));
    EXPECT_EQ(four.levelSteps[0].hh, IntPair(2023, 6));
    J2KEncodeParams p;
    p.quality = 50;
    CodestreamBuffer b;
    writeQCD(b, 4, p, 8);
    // The length is 3 + 2 x 13 = 29 (1D).
    EXPECT_EQ(Hex(b), "FF 5C 00 1D 22 5E 51 56 57 56 57 4E 2B 4E 6C 4E 6C 46 4F 46 B5 46 B5 3E CC 3F 68 3F 68 37 E7");

    J2KEncodeParams off;
    off.useQualityTable = 0;
    DJP2QuantParams untouched;
    // With the table switched off the function returns false and leaves the record as it was, so
    // the caller has to take its steps from elsewhere.
    EXPECT_FALSE(setQualityTableSteps(off, untouched, 5));
    EXPECT_EQ(untouched.tableLevels, 0u);
}

// Every quality's step row, each pair exponent/mantissa in QCD order: LL,
// then HL, LH, HH from the coarsest level. Held against the record the
// pipeline quantises with and against the 16-bit values the QCD carries.
TEST(EncoderCodestream, QualityStepRowsOfEveryQuality) {
    // first and last are both included. The pairs hold the exponent before the mantissa, the
    // reverse of the IntPair in the record.
    struct Row {
        int first, last;
        int pairs[16][2];
    };
    // Relative to a band's range, a pair means (1 + mantissa / 2048) / 2^exponent, so a larger
    // exponent is a finer step. A mantissa that passes 2047 wraps round and lowers the exponent by
    // one: for quality 76, {8, 1892} is 1.92 / 256 and the next pair, {7, 3}, is 2.00 / 256, a
    // slightly larger step although the mantissa drops.
    const Row rows[] = {
        {1, 3, {{7, 930}, {6, 935}, {6, 935}, {5, 899}, {5, 952}, {5, 952}, {4, 929}, {4, 1011}, {4, 1011}, {3, 1030}, {3, 1157}, {3, 1157}, {2, 1260}, {2, 1116}, {2, 1116}, {1, 1028}}},
        {4, 6, {{8, 930}, {7, 935}, {7, 935}, {6, 899}, {6, 952}, {6, 952}, {5, 929}, {5, 1011}, {5, 1011}, {4, 1030}, {4, 1157}, {4, 1157}, {3, 1260}, {3, 1116}, {3, 1116}, {2, 1028}}},
        {7, 9, {{9, 1923}, {8, 1929}, {8, 1929}, {7, 1881}, {7, 1952}, {7, 1952}, {6, 1921}, {6, 2031}, {6, 2031}, {4, 4}, {4, 88}, {4, 88}, {3, 157}, {3, 61}, {3, 61}, {2, 3}}},
        {10, 13, {{9, 930}, {8, 935}, {8, 935}, {7, 899}, {7, 952}, {7, 952}, {6, 929}, {6, 1011}, {6, 1011}, {5, 1030}, {5, 1157}, {5, 1157}, {4, 1260}, {4, 1116}, {4, 1116}, {3, 1028}}},
        {14, 16, {{9, 335}, {8, 338}, {8, 338}, {7, 310}, {7, 352}, {7, 352}, {6, 333}, {6, 399}, {6, 399}, {5, 414}, {5, 516}, {5, 516}, {4, 598}, {4, 483}, {4, 483}, {3, 413}}},
        {17, 19, {{10, 1923}, {9, 1929}, {9, 1929}, {8, 1881}, {8, 1952}, {8, 1952}, {7, 1921}, {7, 2031}, {7, 2031}, {5, 4}, {5, 88}, {5, 88}, {4, 157}, {4, 61}, {4, 61}, {3, 3}}},
        {20, 24, {{10, 1356}, {9, 1361}, {9, 1361}, {8, 1320}, {8, 1381}, {8, 1381}, {7, 1354}, {7, 1448}, {7, 1448}, {6, 1470}, {6, 1614}, {6, 1614}, {5, 1732}, {5, 1568}, {5, 1568}, {4, 1467}}},
        {25, 29, {{10, 930}, {9, 935}, {9, 935}, {8, 899}, {8, 952}, {8, 952}, {7, 929}, {7, 1011}, {7, 1011}, {6, 1030}, {6, 1157}, {6, 1157}, {5, 1260}, {5, 1116}, {5, 1116}, {4, 1028}}},
        {30, 34, {{10, 599}, {9, 603}, {9, 603}, {8, 571}, {8, 619}, {8, 619}, {7, 598}, {7, 671}, {7, 671}, {6, 688}, {6, 801}, {6, 801}, {5, 892}, {5, 765}, {5, 765}, {4, 686}}},
        {35, 39, {{10, 335}, {9, 338}, {9, 338}, {8, 310}, {8, 352}, {8, 352}, {7, 333}, {7, 399}, {7, 399}, {6, 414}, {6, 516}, {6, 516}, {5, 598}, {5, 483}, {5, 483}, {4, 413}}},
        {40, 44, {{10, 118}, {9, 121}, {9, 121}, {8, 95}, {8, 134}, {8, 134}, {7, 117}, {7, 177}, {7, 177}, {6, 191}, {6, 283}, {6, 283}, {5, 358}, {5, 253}, {5, 253}, {4, 189}}},
        {45, 49, {{11, 1923}, {10, 1929}, {10, 1929}, {9, 1881}, {9, 1952}, {9, 1952}, {8, 1921}, {8, 2031}, {8, 2031}, {6, 4}, {6, 88}, {6, 88}, {5, 157}, {5, 61}, {5, 61}, {4, 3}}},
        {50, 54, {{11, 1617}, {10, 1623}, {10, 1623}, {9, 1579}, {9, 1644}, {9, 1644}, {8, 1615}, {8, 1717}, {8, 1717}, {7, 1740}, {7, 1896}, {7, 1896}, {6, 2023}, {6, 1846}, {6, 1846}, {5, 1738}}},
        {55, 59, {{11, 1356}, {10, 1361}, {10, 1361}, {9, 1320}, {9, 1381}, {9, 1381}, {8, 1354}, {8, 1448}, {8, 1448}, {7, 1470}, {7, 1614}, {7, 1614}, {6, 1732}, {6, 1568}, {6, 1568}, {5, 1467}}},
        {60, 62, {{11, 1129}, {10, 1134}, {10, 1134}, {9, 1095}, {9, 1152}, {9, 1152}, {8, 1127}, {8, 1215}, {8, 1215}, {7, 1235}, {7, 1370}, {7, 1370}, {6, 1480}, {6, 1327}, {6, 1327}, {5, 1233}}},
        {63, 64, {{11, 930}, {10, 935}, {10, 935}, {9, 899}, {9, 952}, {9, 952}, {8, 929}, {8, 1011}, {8, 1011}, {7, 1030}, {7, 1157}, {7, 1157}, {6, 1260}, {6, 1116}, {6, 1116}, {5, 1028}}},
        {65, 67, {{11, 755}, {10, 759}, {10, 759}, {9, 726}, {9, 776}, {9, 776}, {8, 753}, {8, 831}, {8, 831}, {7, 849}, {7, 968}, {7, 968}, {6, 1065}, {6, 930}, {6, 930}, {5, 847}}},
        {68, 69, {{11, 599}, {10, 603}, {10, 603}, {9, 571}, {9, 619}, {9, 619}, {8, 598}, {8, 671}, {8, 671}, {7, 688}, {7, 801}, {7, 801}, {6, 892}, {6, 765}, {6, 765}, {5, 686}}},
        {70, 70, {{11, 460}, {10, 464}, {10, 464}, {9, 434}, {9, 478}, {9, 478}, {8, 459}, {8, 528}, {8, 528}, {7, 544}, {7, 651}, {7, 651}, {6, 738}, {6, 616}, {6, 616}, {5, 542}}},
        {71, 71, {{11, 335}, {10, 338}, {10, 338}, {9, 310}, {9, 352}, {9, 352}, {8, 333}, {8, 399}, {8, 399}, {7, 414}, {7, 516}, {7, 516}, {6, 598}, {6, 483}, {6, 483}, {5, 413}}},
        {72, 72, {{11, 221}, {10, 225}, {10, 225}, {9, 197}, {9, 238}, {9, 238}, {8, 220}, {8, 283}, {8, 283}, {7, 297}, {7, 394}, {7, 394}, {6, 472}, {6, 363}, {6, 363}, {5, 295}}},
        {73, 73, {{11, 118}, {10, 121}, {10, 121}, {9, 95}, {9, 134}, {9, 134}, {8, 117}, {8, 177}, {8, 177}, {7, 191}, {7, 283}, {7, 283}, {6, 358}, {6, 253}, {6, 253}, {5, 189}}},
        {74, 74, {{11, 24}, {10, 27}, {10, 27}, {9, 2}, {9, 39}, {9, 39}, {8, 23}, {8, 80}, {8, 80}, {7, 93}, {7, 181}, {7, 181}, {6, 253}, {6, 153}, {6, 153}, {5, 92}}},
        {75, 75, {{12, 1923}, {11, 1929}, {11, 1929}, {10, 1881}, {10, 1952}, {10, 1952}, {9, 1921}, {9, 2031}, {9, 2031}, {7, 4}, {7, 88}, {7, 88}, {6, 157}, {6, 61}, {6, 61}, {5, 3}}},
        {76, 76, {{12, 1764}, {11, 1770}, {11, 1770}, {10, 1724}, {10, 1792}, {10, 1792}, {9, 1762}, {9, 1868}, {9, 1868}, {8, 1892}, {7, 3}, {7, 3}, {6, 69}, {7, 2002}, {7, 2002}, {6, 1889}}},
        {77, 77, {{12, 1617}, {11, 1623}, {11, 1623}, {10, 1579}, {10, 1644}, {10, 1644}, {9, 1615}, {9, 1717}, {9, 1717}, {8, 1740}, {8, 1896}, {8, 1896}, {7, 2023}, {7, 1846}, {7, 1846}, {6, 1738}}},
        {78, 78, {{12, 1482}, {11, 1487}, {11, 1487}, {10, 1445}, {10, 1508}, {10, 1508}, {9, 1480}, {9, 1578}, {9, 1578}, {8, 1600}, {8, 1750}, {8, 1750}, {7, 1872}, {7, 1702}, {7, 1702}, {6, 1597}}},
        {79, 79, {{12, 1356}, {11, 1361}, {11, 1361}, {10, 1320}, {10, 1381}, {10, 1381}, {9, 1354}, {9, 1448}, {9, 1448}, {8, 1470}, {8, 1614}, {8, 1614}, {7, 1732}, {7, 1568}, {7, 1568}, {6, 1467}}},
        {80, 80, {{12, 1129}, {11, 1134}, {11, 1134}, {10, 1095}, {10, 1152}, {10, 1152}, {9, 1127}, {9, 1215}, {9, 1215}, {8, 1235}, {8, 1370}, {8, 1370}, {7, 1480}, {7, 1327}, {7, 1327}, {6, 1233}}},
        {81, 81, {{12, 930}, {11, 935}, {11, 935}, {10, 899}, {10, 952}, {10, 952}, {9, 929}, {9, 1011}, {9, 1011}, {8, 1030}, {8, 1157}, {8, 1157}, {7, 1260}, {7, 1116}, {7, 1116}, {6, 1028}}},
        {82, 82, {{12, 675}, {11, 679}, {11, 679}, {10, 646}, {10, 695}, {10, 695}, {9, 673}, {9, 749}, {9, 749}, {8, 766}, {8, 882}, {8, 882}, {7, 976}, {7, 845}, {7, 845}, {6, 764}}},
        {83, 83, {{12, 460}, {11, 464}, {11, 464}, {10, 434}, {10, 478}, {10, 478}, {9, 459}, {9, 528}, {9, 528}, {8, 544}, {8, 651}, {8, 651}, {7, 738}, {7, 616}, {7, 616}, {6, 542}}},
        {84, 84, {{12, 276}, {11, 280}, {11, 280}, {10, 252}, {10, 293}, {10, 293}, {9, 275}, {9, 340}, {9, 340}, {8, 354}, {8, 453}, {8, 453}, {7, 534}, {7, 422}, {7, 422}, {6, 353}}},
        {85, 85, {{12, 118}, {11, 121}, {11, 121}, {10, 95}, {10, 134}, {10, 134}, {9, 117}, {9, 177}, {9, 177}, {8, 191}, {8, 283}, {8, 283}, {7, 358}, {7, 253}, {7, 253}, {6, 189}}},
        {86, 86, {{13, 2007}, {12, 2014}, {12, 2014}, {11, 1965}, {11, 2037}, {11, 2037}, {10, 2005}, {9, 35}, {9, 35}, {8, 48}, {8, 134}, {8, 134}, {7, 204}, {7, 106}, {7, 106}, {6, 46}}},
        {87, 87, {{13, 1764}, {12, 1770}, {12, 1770}, {11, 1724}, {11, 1792}, {11, 1792}, {10, 1762}, {10, 1868}, {10, 1868}, {9, 1892}, {8, 3}, {8, 3}, {7, 69}, {8, 2002}, {8, 2002}, {7, 1889}}},
        {88, 88, {{13, 1548}, {12, 1554}, {12, 1554}, {11, 1510}, {11, 1575}, {11, 1575}, {10, 1546}, {10, 1646}, {10, 1646}, {9, 1669}, {9, 1822}, {9, 1822}, {8, 1946}, {8, 1773}, {8, 1773}, {7, 1666}}},
        {89, 89, {{13, 1356}, {12, 1361}, {12, 1361}, {11, 1320}, {11, 1381}, {11, 1381}, {10, 1354}, {10, 1448}, {10, 1448}, {9, 1470}, {9, 1614}, {9, 1614}, {8, 1732}, {8, 1568}, {8, 1568}, {7, 1467}}},
        {90, 99, {{13, 1183}, {12, 1188}, {12, 1188}, {11, 1149}, {11, 1206}, {11, 1206}, {10, 1181}, {10, 1271}, {10, 1271}, {9, 1291}, {9, 1428}, {9, 1428}, {8, 1540}, {8, 1384}, {8, 1384}, {7, 1288}}},
        {100, 100, {{13, 1129}, {12, 1134}, {12, 1134}, {11, 1095}, {11, 1152}, {11, 1152}, {10, 1127}, {10, 1215}, {10, 1215}, {9, 1235}, {9, 1370}, {9, 1370}, {8, 1480}, {8, 1327}, {8, 1327}, {7, 1233}}},
    };
    // Each row must begin one past the end of the row before it. Together with the final value of
    // 101 this proves that 1 to 100 are covered without a gap or an overlap.
    int expectedQuality = 1;
    for (const Row& row : rows) {
        ASSERT_EQ(row.first, expectedQuality) << "the rows cover every quality once";
        expectedQuality = row.last + 1;
        for (int q = row.first; q <= row.last; ++q) {
            SCOPED_TRACE("quality " + std::to_string(q));
            J2KEncodeParams p;
            p.quality = q;
            DJP2QuantParams r;
            ASSERT_TRUE(setQualityTableSteps(p, r, 5));
            ASSERT_EQ(r.tableLevels, 5u);
            // The record holds (mantissa, exponent); pair k of the row is its kth step.
            auto expectStep = [&](const IntPair& got, int k) {
                EXPECT_EQ(got.second, row.pairs[k][0]) << "exponent of pair " << k;
                EXPECT_EQ(got.first, row.pairs[k][1]) << "mantissa of pair " << k;
            };
            expectStep(r.llStep, 0);
            for (int k = 1; k <= 5; ++k) {
                // The row runs from the coarsest level and the record from the finest: k = 1 takes
                // pairs 1 to 3 into level 4, and k = 5 takes pairs 13 to 15 into level 0. Pair 0
                // is the LL step.
                expectStep(r.levelSteps[5 - k].hl, 3 * k - 2);
                expectStep(r.levelSteps[5 - k].lh, 3 * k - 1);
                expectStep(r.levelSteps[5 - k].hh, 3 * k);
            }

            CodestreamBuffer b;
            writeQCD(b, 5, p, 8);
            uint8_t qcd[37] = {};
            // The two marker bytes plus the 35 that Lqcd counts.
            ASSERT_EQ(b.ReadOut(qcd, sizeof qcd), 37u);
            ASSERT_EQ((qcd[0] << 8 | qcd[1]), 0xFF5C);
            ASSERT_EQ((qcd[2] << 8 | qcd[3]), 35);  // Lqcd: 3 + 16 values of 2 bytes
            EXPECT_EQ(qcd[4], 0x22);                // scalar expounded, one guard bit
            for (int k = 0; k < 16; ++k) {
                // High byte first, with the exponent in the top five bits and the mantissa in the
                // low eleven: 0x5E51 gives 11 and 1617.
                const int v = qcd[5 + 2 * k] << 8 | qcd[6 + 2 * k];
                EXPECT_EQ(v >> 11, row.pairs[k][0]) << "exponent of SPqcd " << k;
                EXPECT_EQ(v & 0x7FF, row.pairs[k][1]) << "mantissa of SPqcd " << k;
            }
        }
    }
    EXPECT_EQ(expectedQuality, 101);
}

TEST(EncoderCodestream, DecompositionLevels) {
    // The expected counts fit the base-two logarithm of the shorter side, rounded up and kept
    // between 1 and the limit: 15 and 16 give 4, 5 gives 3, 1 gives 1 rather than 0, and 128 is
    // held at 5.
    const struct {
        uint32_t w, h;
        uint8_t levels;
    } cases[] = {{256, 256, 5}, {32, 40, 5}, {16, 300, 4}, {300, 15, 4}, {3, 3, 2},
                 {2, 9, 1},     {1, 1, 1},   {7, 5, 3},    {128, 255, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(encoderLevels(c.w, c.h, 5), c.levels) << c.w << "x" << c.h;
    // The limit comes from the third argument, not from a constant of 5.
    EXPECT_EQ(encoderLevels(256, 256, 3), 3);
}

// A 32-bit plane set with the given samples in plane c, row by row.
void Fill(ComponentPlanes& planes, uint32_t c, const std::vector<int32_t>& v) {
    // Step is a distance in bytes, so the row address is worked out on a byte pointer before going
    // back to 32-bit samples. The vector must hold width x height values.
    const IntPair s = planes.Size(c);
    for (int32_t y = 0; y < s.second; ++y)
        for (int32_t x = 0; x < s.first; ++x)
            reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(planes.Data(c)) + y * planes.Step(c))[x] =
                v[size_t(y * s.first + x)];
}
int32_t At(const ComponentPlanes& planes, uint32_t c, int32_t x, int32_t y) {
    // Reads the stored bits as an integer. Once the 9/7 path has prepared a plane its samples are
    // floats and have to be read as such.
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(planes.Data(c)) + y * planes.Step(c))[x];
}

TEST(EncoderSamples, ShiftAndReversibleComponentTransform) {
    const IntPair sizes[3] = {IntPair(3, 2), IntPair(3, 2), IntPair(3, 2)};
    ComponentPlanes planes;
    planes.Allocate(sizes, 3);
    Fill(planes, 0, {0, 255, 7, 200, 10, 128});
    Fill(planes, 1, {0, 255, 7, 13, 250, 128});
    Fill(planes, 2, {0, 255, 7, 99, 3, 129});
    prepareSamples(planes, J2KEncodeParams(true), 7);
    // The inputs are listed again because prepareSamples writes its results over the planes.
    const int32_t r[6] = {0, 255, 7, 200, 10, 128}, g[6] = {0, 255, 7, 13, 250, 128}, b[6] = {0, 255, 7, 99, 3, 129};
    for (int i = 0; i < 6; ++i) {
        const int32_t R = r[i] - 128, G = g[i] - 128, B = b[i] - 128;
        // The sum has to be rounded down, not towards zero. Sample 3 shows it: R = 72, G = -115
        // and B = -29 add up to -187, and a quarter of that, -46.75, must give -47, where integer
        // division in C++ would give -46.
        EXPECT_EQ(At(planes, 0, i % 3, i / 3), int32_t(std::floor((R + 2 * G + B) / 4.0))) << i;
        EXPECT_EQ(At(planes, 1, i % 3, i / 3), B - G) << i;
        EXPECT_EQ(At(planes, 2, i % 3, i / 3), R - G) << i;
    }
    // Equal rows: Y is the shifted sample, U = V = 0.
    EXPECT_EQ(At(planes, 0, 0, 0), -128);
    EXPECT_EQ(At(planes, 0, 1, 0), 127);
    EXPECT_EQ(At(planes, 1, 1, 0), 0);

    // One component: shifted only, and converted to float on the 9/7 path.
    const IntPair one(2, 1);
    ComponentPlanes grey;
    grey.Allocate(&one, 1);
    Fill(grey, 0, {0, 255});
    prepareSamples(grey, J2KEncodeParams(true), 7);
    EXPECT_EQ(At(grey, 0, 0, 0), -128);
    EXPECT_EQ(At(grey, 0, 1, 0), 127);
    // The call above already shifted this plane in place, so the samples are put back before the
    // second run.
    Fill(grey, 0, {0, 255});
    prepareSamples(grey, J2KEncodeParams(false), 7);
    const float* f = reinterpret_cast<const float*>(grey.Data(0));
    EXPECT_EQ(f[0], -128.0f);
    EXPECT_EQ(f[1], 127.0f);
    // Signed samples keep their values.
    Fill(grey, 0, {-5, 9});
    // In 0x87 the top bit marks signed samples and the low bits again give a depth of 8. Signed
    // samples are centred on zero already, so no 128 is taken off.
    prepareSamples(grey, J2KEncodeParams(true), 0x87);
    EXPECT_EQ(At(grey, 0, 0, 0), -5);
    EXPECT_EQ(At(grey, 0, 1, 0), 9);
}

TEST(EncoderSamples, StepSizesScalingAndDeadZone) {
    // The step is 2^(range - exponent) x (1 + mantissa / 2048): 2^-3 x 1.7896, about 0.224. With
    // the exponent equal to the range and no mantissa, as in the next check, it is exactly 1.
    EXPECT_DOUBLE_EQ(bandStepSize(IntPair(1617, 11), 8), std::ldexp(1.0 + 1617 / 2048.0, -3));
    EXPECT_DOUBLE_EQ(bandStepSize(IntPair(0, 9), 9), 1.0);

    SubbandPlanes bands;
    bands.Build(J2KRect(0, 0, 4, 2), 1);  // LL 2x1, HL 2x1, LH 2x1, HH 2x1
    // The planes are declared for 32-bit integers, but until quantisation the same words hold
    // floats, so the values go in through a cast.
    auto put = [](DJP2PlaneBuffer& p, float a, float b) {
        reinterpret_cast<float*>(p.Row(0))[0] = a;
        reinterpret_cast<float*>(p.Row(0))[1] = b;
    };
    const double step = bandStepSize(IntPair(0, 7), 8);  // 2
    // Stored as 5 and 7, which the step of 2 scales to 2.5 and 3.5. These are exact in binary, so
    // no rounding noise can tip the truncation.
    put(bands.ll, float(2.5 * step), float(3.5 * step));
    // 1e12 is far beyond 32 bits, and a plain C++ cast of such a float is undefined, so the
    // quantiser must clamp it.
    put(bands.level[0].hl, -2.5f, 1e12f);
    // Values under one step on either side of zero both become 0, which makes the zero interval
    // two steps wide.
    put(bands.level[0].lh, 0.99f, -0.99f);
    put(bands.level[0].hh, 4.0f, -7.9f);
    DJP2QuantParams q;
    setDefaultSteps(q, 8, 1);  // unit steps for the detail bands
    q.llStep = IntPair(0, 7);
    // Scaling has to come first, since quantiseBands gets no step and just truncates what it
    // finds. The detail bands have unit steps and keep their values, so a missing scale would show
    // in LL: 5 instead of 2.
    scaleBandsBySteps(bands, q, 8);
    quantiseBands(bands);
    // Dead zone: the magnitude over the step, truncated, with the sign kept.
    EXPECT_EQ(bands.ll.Row(0)[0], 2);
    EXPECT_EQ(bands.ll.Row(0)[1], 3);
    EXPECT_EQ(bands.level[0].hl.Row(0)[0], -2);
    EXPECT_EQ(bands.level[0].hl.Row(0)[1], INT32_MAX);  // saturated
    EXPECT_EQ(bands.level[0].lh.Row(0)[0], 0);
    EXPECT_EQ(bands.level[0].lh.Row(0)[1], 0);
    EXPECT_EQ(bands.level[0].hh.Row(0)[0], 4);
    // Truncation goes towards zero, so -7.9 gives -7, where rounding down would give -8.
    EXPECT_EQ(bands.level[0].hh.Row(0)[1], -7);
}

} // namespace
