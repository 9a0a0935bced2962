// The SGILog codec: conversions of hand-computed values, run-length coding
// against hand-made strips, round trips in the caller's data formats, and
// its messages.
#include "tests/tiff/tiff_write_support.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace vqtiff;
using namespace tifftest;

namespace {

constexpr int FMT_FLOAT = 0, FMT_16BIT = 1, FMT_RAW = 2, FMT_8BIT = 3;

struct Layout {
    uint16_t photometric;
    uint32_t width, height;
    bool oneStrip; // RowsPerStrip left at its default
};

// Writes one image in the data format `fmt`; the pixels are the caller's.
Bytes writeLog(const char* mode, const Layout& l, int fmt, Bytes pixels, bool* ok = nullptr) {
    MemFile file;
    TIFFHandle* t = openMem(file, mode);
    TIFFSetField(t, TAG_ImageWidth, l.width);
    TIFFSetField(t, TAG_ImageLength, l.height);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(l.photometric));
    TIFFSetField(t, TAG_SamplesPerPixel, l.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
    TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
    if (!l.oneStrip) TIFFSetField(t, TAG_RowsPerStrip, 2u);
    TIFFSetField(t, TAG_Compression, int(COMPRESSION_SGILOG));
    bool written = TIFFSetField(t, TAG_SGILogDataFmt, fmt) == 1;
    const size_t row = pixels.size() / l.height;
    for (uint32_t y = 0; y < l.height && written; ++y)
        written = TIFFWriteScanline(t, &pixels[y * row], y, 0) == 1;
    if (ok) *ok = written;
    TIFFCloseFile(t);
    return file.data;
}

// Reads the image back in the data format `fmt`.
Bytes readLog(const Bytes& data, int fmt, size_t bytesPerPixel, const Layout& l) {
    MemFile file;
    file.data = data;
    TIFFHandle* t = openMem(file, "rm");
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    EXPECT_EQ(TIFFSetField(t, TAG_SGILogDataFmt, fmt), 1);
    Bytes out(size_t(l.width) * l.height * bytesPerPixel);
    const size_t row = size_t(l.width) * bytesPerPixel;
    for (uint32_t y = 0; y < l.height; ++y) EXPECT_EQ(TIFFReadRow(t, &out[y * row], y, 0), 1) << "row " << y;
    TIFFCloseFile(t);
    return out;
}

template <class T>
Bytes asBytes(const std::vector<T>& v) {
    return Bytes(reinterpret_cast<const uint8_t*>(v.data()), reinterpret_cast<const uint8_t*>(v.data() + v.size()));
}
template <class T>
std::vector<T> fromBytes(const Bytes& b) {
    std::vector<T> v(b.size() / sizeof(T));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// LogL16 = 256 (log2 Y + 64), with the sign in bit 15 and saturation at
// both ends; Y below 5.4e-20 in magnitude is 0.
TEST(TiffSgiLog, LogLCodesOfKnownLuminances) {
    const Layout l{PHOTOMETRIC_LOGL, 8, 1, false};
    std::vector<float> y = {1.0f, 2.0f, 0.5f, -1.0f, 0.0f, 1e-20f, 2e19f, -2e19f};
    std::vector<uint16_t> want = {16384, 16640, 16128, 0x8000 | 16384, 0, 0, 0x7FFF, 0xFFFF};
    Bytes file = writeLog("w", l, FMT_FLOAT, asBytes(y));
    EXPECT_EQ(fromBytes<uint16_t>(readLog(file, FMT_16BIT, 2, l)), want);
    // Decoding takes the middle of the code's step: 16384 is 2^(0.5/256).
    std::vector<float> back = fromBytes<float>(readLog(file, FMT_FLOAT, 4, l));
    EXPECT_NEAR(back[0], std::pow(2.0, 0.5 / 256), 1e-6);
    EXPECT_NEAR(back[3], -std::pow(2.0, 0.5 / 256), 1e-6);
    EXPECT_EQ(back[4], 0.0f);
}

// 32-bit LogLuv: LogL16 in the top half, u' = 4X / (X + 15Y + 3Z) and
// v' = 9Y / (X + 15Y + 3Z) scaled by 410 below it. X = Y = Z = 1 gives
// u' = 4/19 (byte 86) and v' = 9/19 (byte 194). Scaled chromaticities
// outside 0..255 are held at the ends: X = 100, Y = 1, Z = 0 gives u' = 400 /
// 115 (1426, held at 255) and v' = 9 / 115 (32); X = -1, Y = 1, Z = 0 gives
// u' below 0 (0) and v' = 9 / 14 (263, held at 255).
TEST(TiffSgiLog, LogLuvCodeOfEqualEnergyWhite) {
    const Layout l{PHOTOMETRIC_LOGLUV, 4, 1, false};
    std::vector<float> xyz = {1, 1, 1, 0, 0, 0, 100, 1, 0, -1, 1, 0};
    Bytes file = writeLog("w", l, FMT_FLOAT, asBytes(xyz));
    std::vector<uint32_t> raw = fromBytes<uint32_t>(readLog(file, FMT_RAW, 4, l));
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[0], 16384u << 16 | 86u << 8 | 194u);
    // Black has code 0 luminance and the neutral chromaticity 4/19, 9/19.
    EXPECT_EQ(raw[1], 86u << 8 | 194u);
    EXPECT_EQ(raw[2], 16384u << 16 | 255u << 8 | 32u);
    EXPECT_EQ(raw[3], 16384u << 16 | 0u << 8 | 255u);
    std::vector<float> back = fromBytes<float>(readLog(file, FMT_FLOAT, 12, l));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], 1.0, 0.01) << c;
    for (int c = 3; c < 6; ++c) EXPECT_EQ(back[c], 0.0f);
}

// Each byte plane, most significant first: runs of four or more equal
// bytes (control 126 + length), two or three equal bytes before a run as a
// short run, everything else literal (control = count).
TEST(TiffSgiLog, RunLengthPlanesMatchHandMadeBytes) {
    const Layout l{PHOTOMETRIC_LOGL, 6, 1, false};
    struct Case {
        std::vector<uint16_t> codes;
        Bytes stored;
    } cases[] = {
        {{0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4105},
         {0x83, 0x40, 0x01, 0x41, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {{0x0707, 0x0707, 0x0909, 0x0909, 0x0909, 0x0909}, {0x80, 0x07, 0x82, 0x09, 0x80, 0x07, 0x82, 0x09}},
    };
    for (const Case& c : cases) {
        Bytes file = writeLog("w", l, FMT_16BIT, asBytes(c.codes));
        MemFile m;
        m.data = file;
        TIFFHandle* t = openMem(m, "rm");
        ASSERT_NE(t, nullptr);
        Bytes raw(64);
        int64_t n = TIFFReadRawStrip(t, 0, raw.data(), int64_t(raw.size()));
        raw.resize(size_t(n > 0 ? n : 0));
        EXPECT_EQ(raw, c.stored);
        TIFFCloseFile(t);
        EXPECT_EQ(fromBytes<uint16_t>(readLog(file, FMT_16BIT, 2, l)), c.codes);
    }

    // A strip cut short reports the pixels missing: inside a literal, after
    // a run's control byte, after a whole plane, and in the last plane of
    // a LogLuv row.
    struct Short {
        uint16_t photometric;
        Bytes stored;
        const char* message;
    } shortStrips[] = {
        {PHOTOMETRIC_LOGL, {0x83, 0x40, 0x01, 0x41, 0x06, 0x00, 0x01}, "LogL16Decode: Not enough data at row 0 (short 4 pixels)"},
        {PHOTOMETRIC_LOGL, {0x83, 0x40, 0x01, 0x41, 0x84}, "LogL16Decode: Not enough data at row 0 (short 6 pixels)"},
        {PHOTOMETRIC_LOGL, {0x83, 0x40}, "LogL16Decode: Not enough data at row 0 (short 1 pixels)"},
        {PHOTOMETRIC_LOGL, {0x02, 0x40}, "LogL16Decode: Not enough data at row 0 (short 5 pixels)"},
        {PHOTOMETRIC_LOGLUV, {0x84, 0x40, 0x84, 0x00, 0x84, 0x56, 0x82, 0xC2},
         "LogLuvDecode32: Not enough data at row 0 (short 2 pixels)"},
    };
    for (const Short& c : shortStrips) {
        SCOPED_TRACE(c.message);
        const uint16_t samples = c.photometric == PHOTOMETRIC_LOGL ? 1 : 3;
        TiffBuilder b;
        uint64_t at = b.addData(c.stored);
        b.addIfd({longs(TAG_ImageWidth, {6}), longs(TAG_ImageLength, {2}),
                  shorts(TAG_BitsPerSample, std::vector<uint16_t>(samples, 16)),
                  shorts(TAG_Compression, {COMPRESSION_SGILOG}), shorts(TAG_PhotometricInterpretation, {c.photometric}),
                  longs(TAG_StripOffsets, {uint32_t(at)}), shorts(TAG_SamplesPerPixel, {samples}),
                  longs(TAG_RowsPerStrip, {2}), longs(TAG_StripByteCounts, {uint32_t(c.stored.size())}),
                  shorts(TAG_SampleFormat, std::vector<uint16_t>(samples, 2))});
        MessageLog log;
        MemFile m;
        m.data = b.bytes();
        TIFFHandle* t = openMem(m, "rm");
        ASSERT_NE(t, nullptr) << log.all();
        int16_t row[18];
        EXPECT_EQ(TIFFReadRow(t, row, 0, 0), -1);
        // The next row of the strip finds nothing left.
        EXPECT_EQ(TIFFReadRow(t, row, 1, 0), -1);
        const std::string decoder = c.photometric == PHOTOMETRIC_LOGL ? "LogL16Decode" : "LogLuvDecode32";
        EXPECT_EQ(log.errors, (std::vector<std::string>{std::string("mem.tif: ") + c.message,
                                                         "mem.tif: " + decoder + ": Not enough data at row 1 (short 6 pixels)"}));
        TIFFCloseFile(t);
    }
}

// Rows longer than one run or one literal: a run takes at most 129 bytes
// (control 255) and a literal at most 127, the rest following in pieces;
// two or three equal bytes make a short run only before a run or at the end
// of the row, and a lone byte is a literal of one. Worked by hand for the
// high plane and then the low plane of LogL codes.
TEST(TiffSgiLog, LongRunsAndLiteralsComeInPieces) {
    std::vector<uint16_t> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i);
    Bytes rampStored = {0xFF, 0x00, 0xC5, 0x00, 0x7F};
    for (int i = 0; i < 127; ++i) rampStored.push_back(uint8_t(i));
    rampStored.push_back(0x49);
    for (int i = 127; i < 200; ++i) rampStored.push_back(uint8_t(i));
    struct Case {
        std::vector<uint16_t> codes;
        Bytes stored;
    } cases[] = {
        {std::vector<uint16_t>(300, 0x4000), {0xFF, 0x40, 0xFF, 0x40, 0xA8, 0x40, 0xFF, 0x00, 0xFF, 0x00, 0xA8, 0x00}},
        {ramp, rampStored},
        {{1, 1, 1, 2, 3, 3, 3, 3}, {0x86, 0x00, 0x04, 1, 1, 1, 2, 0x82, 3}},
        {{1, 2, 2, 5, 5, 5, 5}, {0x85, 0x00, 0x03, 1, 2, 2, 0x82, 5}},
        {{7, 7, 7}, {0x81, 0x00, 0x81, 7}},
        {{9}, {0x01, 0x00, 0x01, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.size());
        const Layout l{PHOTOMETRIC_LOGL, uint32_t(c.codes.size()), 1, false};
        Bytes file = writeLog("w", l, FMT_16BIT, asBytes(c.codes));
        MemFile m;
        m.data = file;
        TIFFHandle* t = openMem(m, "rm");
        ASSERT_NE(t, nullptr);
        Bytes raw(1024);
        int64_t n = TIFFReadRawStrip(t, 0, raw.data(), int64_t(raw.size()));
        raw.resize(size_t(n > 0 ? n : 0));
        EXPECT_TRUE(raw == c.stored);
        TIFFCloseFile(t);
        EXPECT_EQ(fromBytes<uint16_t>(readLog(file, FMT_16BIT, 2, l)), c.codes);
    }
}

// Reading in the other formats: LogL as 8-bit grey, 256 sqrt(Y) with
// Y = 2^((L + 0.5) / 256 - 64), and LogLuv as 8-bit RGB through the XYZ of
// the code's luminance and chromaticity, all worked by hand. With no data
// format set, the file's 16-bit samples give the codes of LogL and the
// 16-bit triples of LogLuv: L, then u' and v' (the code's byte + 0.5, over
// 410) in 1/32768.
TEST(TiffSgiLog, GreyRgbAndTheFormatTheFileImplies) {
    const Layout grey{PHOTOMETRIC_LOGL, 6, 1, false};
    const std::vector<uint16_t> codes = {0, 15872, 16384, 0x8000 | 16384, 14336, 16256};
    Bytes file = writeLog("w", grey, FMT_16BIT, asBytes(codes));
    EXPECT_EQ(readLog(file, FMT_8BIT, 1, grey), (Bytes{0, 128, 255, 0, 16, 215}));

    const Layout colour{PHOTOMETRIC_LOGLUV, 3, 1, false};
    const std::vector<uint32_t> luv = {15872u << 16 | 86u << 8 | 194u, 15360u << 16 | 120u << 8 | 180u,
                                       0u << 16 | 86u << 8 | 194u};
    Bytes colourFile = writeLog("w", colour, FMT_RAW, asBytes(luv));
    EXPECT_EQ(readLog(colourFile, FMT_8BIT, 3, colour), (Bytes{128, 128, 127, 95, 45, 75, 0, 0, 0}));

    auto readGuessed = [](const Bytes& data, size_t rowBytes) {
        MemFile m;
        m.data = data;
        TIFFHandle* t = openMem(m, "rm");
        EXPECT_NE(t, nullptr);
        if (!t) return Bytes{};
        Bytes row(rowBytes);
        EXPECT_EQ(TIFFReadRow(t, row.data(), 0, 0), 1);
        int fmt = -2;
        EXPECT_EQ(TIFFQueryField(t, TAG_SGILogDataFmt, &fmt), 1);
        EXPECT_EQ(fmt, FMT_16BIT);
        TIFFCloseFile(t);
        return row;
    };
    EXPECT_EQ(fromBytes<uint16_t>(readGuessed(file, 12)), codes);
    EXPECT_EQ(fromBytes<int16_t>(readGuessed(colourFile, 18)),
              (std::vector<int16_t>{15872, 6913, 15544, 15360, 9630, 14425, 0, 6913, 15544}));
}

// Tiles are coded row by row at the tile's width: a tile of one code is a
// run per plane per row. Read back, every tile of an image that does not
// fill its last tiles gives its codes.
TEST(TiffSgiLog, TilesAreCodedByTileRows) {
    MemFile file;
    TIFFHandle* t = openMem(file, "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TAG_ImageWidth, 20u);
    TIFFSetField(t, TAG_ImageLength, 18u);
    TIFFSetField(t, TAG_TileWidth, 16u);
    TIFFSetField(t, TAG_TileLength, 16u);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_LOGL));
    TIFFSetField(t, TAG_Compression, int(COMPRESSION_SGILOG));
    ASSERT_EQ(TIFFSetField(t, TAG_SGILogDataFmt, FMT_16BIT), 1);
    std::vector<std::vector<uint16_t>> tiles(4, std::vector<uint16_t>(256));
    for (size_t k = 1; k < 4; ++k)
        for (size_t i = 0; i < 256; ++i) tiles[k][i] = uint16_t(0x3000 + k * 0x101 + (i * 7) % 5);
    tiles[0].assign(256, 0x1234);
    for (uint32_t k = 0; k < 4; ++k) {
        Bytes in = asBytes(tiles[k]);
        ASSERT_EQ(TIFFWriteEncodedTile(t, k, in.data(), int64_t(in.size())), 512) << k;
    }
    TIFFCloseFile(t);
    t = openMem(file, "rm");
    ASSERT_NE(t, nullptr);
    Bytes raw(1024);
    ASSERT_EQ(TIFFReadRawTile(t, 0, raw.data(), int64_t(raw.size())), 64);
    Bytes want;
    for (int row = 0; row < 16; ++row) want.insert(want.end(), {0x8E, 0x12, 0x8E, 0x34});
    EXPECT_TRUE(Bytes(raw.begin(), raw.begin() + 64) == want);
    ASSERT_EQ(TIFFSetField(t, TAG_SGILogDataFmt, FMT_16BIT), 1);
    for (uint32_t k = 0; k < 4; ++k) {
        Bytes out(512);
        ASSERT_EQ(TIFFReadEncodedTile(t, k, out.data(), -1), 512) << k;
        EXPECT_EQ(fromBytes<uint16_t>(out), tiles[k]) << k;
    }
    TIFFCloseFile(t);
}

// Round trips with dithering off, in both byte orders and as one strip of
// the whole image (RowsPerStrip left at its default).
TEST(TiffSgiLog, RoundTripsInEveryWritableFormat) {
    for (const char* mode : {"w", "wb"}) {
        for (bool oneStrip : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (oneStrip ? " one strip" : " strips"));
            MessageLog log;
            // LogL from floats: within one code step (0.28 %).
            const Layout grey{PHOTOMETRIC_LOGL, 7, 5, oneStrip};
            std::vector<float> y(35);
            for (size_t i = 0; i < y.size(); ++i) y[i] = float(std::pow(10.0, double(i) / 5 - 3));
            Bytes file = writeLog(mode, grey, FMT_FLOAT, asBytes(y));
            std::vector<float> yBack = fromBytes<float>(readLog(file, FMT_FLOAT, 4, grey));
            ASSERT_EQ(yBack.size(), y.size()) << log.all();
            for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(yBack[i] / y[i], 1.0, 0.003) << i;

            // LogL codes: exact.
            std::vector<uint16_t> codes(35);
            for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint16_t(i * 977 % 65536);
            file = writeLog(mode, grey, FMT_16BIT, asBytes(codes));
            EXPECT_EQ(fromBytes<uint16_t>(readLog(file, FMT_16BIT, 2, grey)), codes);

            // LogLuv raw codes: exact; through the 16-bit triple and back:
            // the same codes again.
            const Layout colour{PHOTOMETRIC_LOGLUV, 6, 5, oneStrip};
            std::vector<uint32_t> raw(30);
            for (size_t i = 0; i < raw.size(); ++i)
                raw[i] = uint32_t(0x3000 + 37 * i) << 16 | uint32_t(60 + i) << 8 | uint32_t(150 + 2 * i);
            file = writeLog(mode, colour, FMT_RAW, asBytes(raw));
            EXPECT_EQ(fromBytes<uint32_t>(readLog(file, FMT_RAW, 4, colour)), raw);
            Bytes triples = readLog(file, FMT_16BIT, 6, colour);
            Bytes again = writeLog(mode, colour, FMT_16BIT, triples);
            EXPECT_EQ(fromBytes<uint32_t>(readLog(again, FMT_RAW, 4, colour)), raw);

            // LogLuv from XYZ floats: Y within a step, chromaticity within
            // the 1/410 grid.
            std::vector<float> xyz;
            for (int i = 0; i < 30; ++i) {
                float yy = float(0.1 + i * 0.2);
                xyz.insert(xyz.end(), {yy * (0.8f + 0.01f * float(i)), yy, yy * (1.2f - 0.02f * float(i))});
            }
            file = writeLog(mode, colour, FMT_FLOAT, asBytes(xyz));
            std::vector<float> back = fromBytes<float>(readLog(file, FMT_FLOAT, 12, colour));
            ASSERT_EQ(back.size(), xyz.size());
            for (size_t i = 0; i < xyz.size(); i += 3) {
                EXPECT_NEAR(back[i + 1] / xyz[i + 1], 1.0, 0.003) << i;
                EXPECT_NEAR(back[i] / xyz[i], 1.0, 0.03) << i;
                EXPECT_NEAR(back[i + 2] / xyz[i + 2], 1.0, 0.03) << i;
            }
            EXPECT_TRUE(log.errors.empty()) << log.all();

            // The file records 16-bit signed samples whatever the caller used.
            MemFile m;
            m.data = file;
            TIFFHandle* t = openMem(m, "rm");
            uint16_t bits = 0, format = 0, samples = 0;
            TIFFQueryField(t, TAG_BitsPerSample, &bits);
            TIFFQueryField(t, TAG_SampleFormat, &format);
            TIFFQueryField(t, TAG_SamplesPerPixel, &samples);
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(format, SAMPLEFORMAT_INT);
            EXPECT_EQ(samples, 3);
            TIFFCloseFile(t);
        }
    }
}

// The data format says how the caller's samples are laid out, and the
// directory follows it so that rows are sized for the caller: a LogLuv row
// of 9 pixels is 9 XYZ floats, 9 16-bit triples, 9 raw 32-bit codes (one
// sample each) or 9 8-bit triples.
TEST(TiffSgiLog, DataFormatSizesTheCallersRows) {
    struct Case {
        int fmt;
        uint16_t bits, format, samples;
        int64_t rowBytes;
    } cases[] = {
        {FMT_FLOAT, 32, SAMPLEFORMAT_IEEEFP, 3, 108},
        {FMT_16BIT, 16, SAMPLEFORMAT_INT, 3, 54},
        {FMT_RAW, 32, SAMPLEFORMAT_UINT, 1, 36},
        {FMT_8BIT, 8, SAMPLEFORMAT_UINT, 3, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TAG_ImageWidth, 9u);
        TIFFSetField(t, TAG_ImageLength, 2u);
        TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_LOGLUV));
        TIFFSetField(t, TAG_SamplesPerPixel, 3);
        TIFFSetField(t, TAG_PlanarConfiguration, int(PLANAR_CONTIG));
        TIFFSetField(t, TAG_Compression, int(COMPRESSION_SGILOG));
        ASSERT_EQ(TIFFSetField(t, TAG_SGILogDataFmt, c.fmt), 1);
        EXPECT_EQ(t->dir.bitsPerSample, c.bits);
        EXPECT_EQ(t->dir.sampleFormat, c.format);
        EXPECT_EQ(t->dir.samplesPerPixel, c.samples);
        EXPECT_EQ(int64_t(TIFFScanlineSize(t)), c.rowBytes);
        EXPECT_EQ(t->scanlineByteSize, c.rowBytes);
        TIFFReleaseHandle(t);
    }
}

// Dithered encoding adds less than one step: every code is the plain
// code or the next one, and both occur.
TEST(TiffSgiLog, DitheringStaysWithinOneStep) {
    MemFile file;
    TIFFHandle* t = openMem(file, "w");
    const uint32_t width = 200;
    TIFFSetField(t, TAG_ImageWidth, width);
    TIFFSetField(t, TAG_ImageLength, 1u);
    TIFFSetField(t, TAG_PhotometricInterpretation, int(PHOTOMETRIC_LOGL));
    TIFFSetField(t, TAG_Compression, int(COMPRESSION_SGILOG));
    TIFFSetField(t, TAG_SGILogDataFmt, FMT_FLOAT);
    ASSERT_EQ(TIFFSetField(t, TAG_SGILogEncode, 1), 1);
    std::vector<float> y(width, 1.3f);
    ASSERT_EQ(TIFFWriteScanline(t, y.data(), 0, 0), 1);
    TIFFCloseFile(t);
    const int plain = int(256 * (std::log2(1.3) + 64)); // 16480
    std::vector<uint16_t> codes = fromBytes<uint16_t>(readLog(file.data, FMT_16BIT, 2, {PHOTOMETRIC_LOGL, width, 1, false}));
    int low = 0, high = 0;
    for (uint16_t c : codes) {
        EXPECT_TRUE(c == plain || c == plain + 1) << c;
        low += c == plain;
        high += c == plain + 1;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST(TiffSgiLog, Messages) {
    struct Case {
        const char* name;
        uint16_t photometric;
        int fmt;
        int encoding;
        uint16_t planar;
        const char* message;
    } cases[] = {
        {"data format 4", PHOTOMETRIC_LOGL, 4, 0, 1, "mem.tif: Unknown data format 4 for LogLuv compression"},
        {"encoding 2", PHOTOMETRIC_LOGL, FMT_FLOAT, 2, 1, "mem.tif: Unknown encoding 2 for LogLuv compression"},
        {"separate planes", PHOTOMETRIC_LOGLUV, FMT_FLOAT, 0, 2, "LogLuvInitState: SGILog compression cannot handle non-contiguous data"},
        {"8-bit LogL", PHOTOMETRIC_LOGL, FMT_8BIT, 0, 1, "LogLuvSetupEncode: SGILog compression supported only for Y, L, or raw data"},
        {"8-bit LogLuv", PHOTOMETRIC_LOGLUV, FMT_8BIT, 0, 1, "LogLuvSetupEncode: SGILog compression supported only for XYZ, Luv, or raw data"},
        {"raw LogL", PHOTOMETRIC_LOGL, FMT_RAW, 0, 1, "LogL16InitState: No support for converting user data format to LogL"},
        {"RGB", PHOTOMETRIC_RGB, FMT_FLOAT, 0, 1,
         "LogLuvSetupEncode: Inappropriate photometric interpretation 2 for SGILog compression; must be either LogLUV or "
         "LogL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile file;
        TIFFHandle* t = openMem(file, "w");
        TIFFSetField(t, TAG_ImageWidth, 4u);
        TIFFSetField(t, TAG_ImageLength, 2u);
        TIFFSetField(t, TAG_PhotometricInterpretation, int(c.photometric));
        TIFFSetField(t, TAG_SamplesPerPixel, c.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
        TIFFSetField(t, TAG_PlanarConfiguration, int(c.planar));
        TIFFSetField(t, TAG_Compression, int(COMPRESSION_SGILOG));
        TIFFSetField(t, TAG_SGILogDataFmt, c.fmt);
        TIFFSetField(t, TAG_SGILogEncode, c.encoding);
        Bytes row(256, 0);
        if (c.fmt != 4 && c.encoding != 2) {
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), 0, 0), -1);
        }
        EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
        TIFFReleaseHandle(t);
    }
}

} // namespace
