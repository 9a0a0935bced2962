// A JPEG 2000 tile decoded by OpenJPEG at a reduced resolution, against what
// opj_decompress -r makes of the same code-stream: the size at every
// reduction (sides rounded up), the pixels, and the tiles it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/openjpeg/ojpeg_tile_index.h"
#include "j2k/j2k_tile_decoder.h"
#include "j2k/openjpeg/ojpeg_cost.h"
#include "openjpeg_fixture.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

namespace {

constexpr int kW = 44, kH = 30;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A lossless code-stream of four resolutions made from raw planes: Y at
// kW x kH, then Cb and Cr at `chromaWidth` x kH, constant (cb, cr), sampled
// as `sampling` says.
std::string Codestream(const std::string& dir, const std::string& name, int chromaWidth, int cb, int cr,
                       const std::string& sampling) {
    std::string raw;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            raw += char((x * 5 + y * 3 + (x * y) % 7) & 0xFF);
    raw += std::string(size_t(chromaWidth) * kH, char(cb));
    raw += std::string(size_t(chromaWidth) * kH, char(cr));
    const std::string path = dir + "/" + name + ".raw";
    EXPECT_TRUE(vqtest::writeFile(path, raw));
    return j2ktest::Compress(dir, path, "-n 4 -F " + std::to_string(kW) + "," + std::to_string(kH) + ",3,8,u@" + sampling);
}

// What opj_decompress -r makes of the code-stream, as RGB.
opjtest::Pnm Oracle(const std::string& dir, const std::string& cs, int reduction) {
    const std::string in = dir + "/oracle.j2k", out = dir + "/oracle_r" + std::to_string(reduction) + ".ppm";
    EXPECT_TRUE(vqtest::writeFile(in, cs));
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + in + "' -r " +
                                 std::to_string(reduction) + " -o '" + out + "' >/dev/null 2>&1"),
              0);
    opjtest::Pnm pnm;
    EXPECT_TRUE(opjtest::readPnm(out, &pnm));
    return pnm;
}

// The largest difference of any sample from the oracle's; -1 when the sizes
// differ.
int LargestDifference(imageContainer& c, const opjtest::Pnm& want) {
    if (c.getWidth() != want.width || c.getHeight() != want.height || want.channels != 3)
        return -1;
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c.lockPixelsConst(&px, &step);
    int worst = 0;
    for (int y = 0; y < want.height; ++y)
        for (int i = 0; i < want.width * 3; ++i)
            worst = std::max(worst, std::abs(int(px[ptrdiff_t(y) * step + i]) - int(want.samples[size_t(y) * want.width * 3 + i])));
    c.unlockPixels();
    return worst;
}

} // namespace

TEST(OpenJpegTileReduction, FourTwoTwoTilesAtEveryReductionMatchOpjDecompress) {
    const std::string dir = vqtest::scratchDir("opj_tile_reduction");
    // Grey chroma gives R = G = B = Y both ways, so the pixels must be equal;
    // constant colour chroma leaves only the rounding of the colour
    // conversion.
    struct Stream {
        const char* what;
        std::string bytes;
        int tolerance;
    };
    const std::vector<Stream> streams = {
        {"grey", Codestream(dir, "grey", kW / 2, 128, 128, "1x1:2x1:2x1"), 0},
        {"colour", Codestream(dir, "colour", kW / 2, 90, 170, "1x1:2x1:2x1"), 1},
    };
    // 44 x 30 at reductions 0 to 3; 11 x 7.5 and 5.5 x 3.75 round up.
    const std::vector<IntPair> sizes = {{44, 30}, {22, 15}, {11, 8}, {6, 4}};
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    for (const Stream& s : streams) {
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(::testing::Message() << s.what << ", reduction " << r);
            const opjtest::Pnm want = Oracle(dir, s.bytes, r);
            ASSERT_EQ(IntPair(want.width, want.height), sizes[size_t(r)]);
            // With the tile size set, and without one (the code-stream's own
            // size, the same here).
            for (IntPair tile : {IntPair(kW, kH), IntPair(0, 0)}) {
                d->tileSize = tile;
                imageContainer out;
                ASSERT_TRUE(d->decodeTileReduced(Bytes(s.bytes), int32_t(s.bytes.size()), r, &out));
                EXPECT_EQ(out.getFormat(), vq_fmtRGB24);
                const int difference = LargestDifference(out, want);
                EXPECT_GE(difference, 0) << "size " << out.getWidth() << " x " << out.getHeight();
                EXPECT_LE(difference, s.tolerance);
            }
        }
    }
}

// The tile index finds the code-stream box whether its length is given in
// 32 bits or, as LBox 1, in the 64-bit XLBox that follows the type: both
// files give every tile the same tile-parts and the same tile file.
TEST(OpenJpegTileIndex, ExtendedBoxLengthsAreRead) {
    const std::string dir = vqtest::scratchDir("ojpeg_tile_index_xlbox");
    const std::string codestream = j2ktest::ThreePartTiles(dir, 40, 36);
    const std::string plain = j2ktest::Jp2File(codestream, 40, 36, 3);
    const size_t box = plain.size() - codestream.size() - 8;
    ASSERT_EQ(plain.substr(box + 4, 4), "jp2c");
    const uint64_t length = codestream.size() + 16;
    std::string xl = plain.substr(0, box) + j2ktest::Be32(1) + "jp2c";
    for (int i = 7; i >= 0; --i) xl += char(length >> (8 * i));
    xl += codestream;
    const j2ktest::SplitCodestream split = j2ktest::SplitTileParts(codestream);
    auto reader = [](const std::string& file) {
        return [&file](uint64_t offset, uint8_t* buffer, uint32_t count) {
            if (offset > file.size() || file.size() - offset < count) return false;
            std::memcpy(buffer, file.data() + offset, count);
            return true;
        };
    };
    auto laidOut = [](const std::string& file, const std::vector<OjpegSegment>& segments) {
        std::string out;
        for (const OjpegSegment& s : segments)
            out += s.fileOffset < 0 ? std::string(s.literal.begin(), s.literal.end())
                                    : file.substr(size_t(s.fileOffset), size_t(s.length));
        return out;
    };
    OjpegTileIndex a, b;
    ASSERT_TRUE(a.build(reader(plain), plain.size(), 4));
    ASSERT_TRUE(b.build(reader(xl), xl.size(), 4));
    for (uint32_t t = 0; t < 4; ++t) {
        size_t parts = 0;
        for (const auto& p : split.parts) parts += p.tile == t;
        EXPECT_EQ(a.tilePartCount(t), parts) << t;
        EXPECT_EQ(b.tilePartCount(t), parts) << t;
        const std::string fromPlain = laidOut(plain, a.tileFile(t)), fromXl = laidOut(xl, b.tileFile(t));
        EXPECT_FALSE(fromPlain.empty());
        EXPECT_TRUE(fromPlain == fromXl) << t;
    }
    // An XLBox longer than the file is a cut code-stream, kept as far as it goes.
    OjpegTileIndex cut;
    EXPECT_TRUE(cut.build(reader(xl), xl.size() - 2, 4));
    // A box header that claims a length shorter than itself is refused.
    std::string bad = xl;
    for (int i = 0; i < 8; ++i) bad[box + 8 + i] = i == 7 ? 8 : 0;
    OjpegTileIndex refused;
    EXPECT_FALSE(refused.build(reader(bad), bad.size(), 4));
}

TEST(OpenJpegTileReduction, TilesItRefuses) {
    const std::string dir = vqtest::scratchDir("opj_tile_reduction_refused");
    const std::string full = Codestream(dir, "full", kW, 90, 170, "1x1:1x1:1x1");
    const std::string quarter = Codestream(dir, "quarter", kW / 2, 90, 170, "1x1:2x2:2x2");
    const std::string half = Codestream(dir, "half", kW / 2, 90, 170, "1x1:2x1:2x1");
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    imageContainer out;
    d->tileSize = IntPair(kW, kH);
    ASSERT_TRUE(d->decodeTileReduced(Bytes(half), int32_t(half.size()), 1, &out));
    // Only 4:2:2 tiles convert.
    EXPECT_FALSE(d->decodeTileReduced(Bytes(full), int32_t(full.size()), 1, &out));
    EXPECT_FALSE(d->decodeTileReduced(Bytes(quarter), int32_t(quarter.size()), 1, &out));
    // Four resolutions allow reductions up to 3.
    EXPECT_FALSE(d->decodeTileReduced(Bytes(half), int32_t(half.size()), 4, &out));
    EXPECT_FALSE(d->decodeTileReduced(Bytes(half), int32_t(half.size()), -1, &out));
    // OpenJPEG cannot read past a marker without a segment in a tile-part
    // header: the tile is refused, the job's log saying so.
    const std::string marked = j2ktest::InTilePartHeader(half, 0, "\xFF\x3F");
    {
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        EXPECT_FALSE(d->decodeTileReduced(Bytes(marked), int32_t(marked.size()), 1, &out));
        EXPECT_TRUE(sink.contains(std::string("JPEG 2000 tile refused: ") + kOpenJpegHeaderRefusal)) << sink.all();
    }
    // Packet headers that code each layer's code-block lengths from
    // Lblock 3 again, which OpenJPEG reads otherwise: the tile is refused,
    // the job's log saying why. Noise in 4:2:2, Y of 128 x 64.
    std::string noise;
    for (uint32_t i = 0, state = 3; i < 128 * 64 * 2; ++i) {
        state = state * 1664525u + 1013904223u;
        noise += char(state >> 24);
    }
    ASSERT_TRUE(vqtest::writeFile(dir + "/noise.raw", noise));
    size_t changed = 0;
    const std::string fromThree = j2ktest::LengthsFromLblock3EachLayer(
        j2ktest::Compress(dir, dir + "/noise.raw", "-n 4 -F 128,64,3,8,u@1x1:2x1:2x1 -r 20,1"), &changed);
    EXPECT_GT(changed, 0u);
    {
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        d->tileSize = IntPair(128, 64);
        EXPECT_FALSE(d->decodeTileReduced(Bytes(fromThree), int32_t(fromThree.size()), 1, &out));
        EXPECT_TRUE(sink.contains(std::string("JPEG 2000 tile refused: ") + kOpenJpegLengthsRefusal)) << sink.all();
    }
    // A tile larger than its code-stream would leave pixels unfilled.
    d->tileSize = IntPair(kW + 8, kH);
    EXPECT_FALSE(d->decodeTileReduced(Bytes(half), int32_t(half.size()), 1, &out));
    d->tileSize = IntPair(kW, kH);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d->decodeTileReduced(nullptr, 10, 1, &out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad tile data to J2K decoder\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d->decodeTileReduced(Bytes(half), 0, 1, &out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Data length 0 to J2K decoder\n");
}
