// The OpenJPEG tile encoder: its code-streams as opj_dump sees them, their
// decodes by opj_decompress against an independently computed YCbCr 4:2:2
// reference, the quality mapping and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "j2k/decode_harness.h"
#include "engine/base/stream.h"
#include "j2k/openjpeg/ojpeg_tile_encoder.h"
#include "j2k/openjpeg/opj_cio.h"
#include "openjpeg_fixture.h"
#include "support/reader_lines.h"
#include "support/test_env.h"
#include "tests/j2k/odd_width_tiles.h"

namespace {

using opjtest::Pnm;

// A container of the format filled from an RGB pattern (BGR and four-channel
// formats get the same colours in their own layout; the fourth byte is 77).
vq_ptr<imageContainer> makeTile(int32_t format, const Pnm& rgb) {
    auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(tile->create(format, rgb.width, rgb.height, false));
    uint8_t* data = nullptr;
    int32_t step = 0;
    // Rows are addressed through the returned step, which may be larger than width times channels.
    // Widening y to ptrdiff_t first keeps the offset of a large tile from overflowing 32 bits.
    tile->lockPixels(&data, &step);
    const int32_t channels = tile->getChannels();
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            const uint8_t* s = &rgb.samples[(static_cast<size_t>(y) * rgb.width + x) * 3];
            uint8_t* d = data + static_cast<ptrdiff_t>(y) * step + x * channels;
            // A one-channel tile takes the green sample; no luma is computed.
            if (channels == 1) {
                d[0] = s[1];
            } else if (format == vq_fmtBGR24) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                // A constant fourth byte that is no part of the pattern: if it reached the coder,
                // the code-stream would differ from that of the RGB tile.
                if (channels == 4) d[3] = 77;
            }
        }
    tile->unlockPixels();
    return tile;
}

// Encodes a tile; the code-stream, or an empty string on failure.
std::string encode(const vq_ptr<imageContainer>& tile, int quality, bool* ok = nullptr) {
    // Each call makes a new encoder, so no setting or state carries over from one encode to the
    // next and equal input can be compared byte by byte.
    vq_tileEncoder_base* encoder = nullptr;
    EXPECT_TRUE(createJ2KOjpegTileEncoder(&encoder));
    encoder->setQuality(quality);
    vq_stream* out = nullptr;
    EXPECT_EQ(0, createMemoryWriteStream(0, &out));
    bool result = encoder->encodeTile(tile.get(), out);
    // The result goes out separately from the bytes, so a test can check both that a tile was
    // refused and that nothing was written for it.
    if (ok) *ok = result;
    std::string bytes;
    auto* memory = static_cast<vq_memoryWriteStream*>(out);
    // Copied whatever the result was, and before the release, since the buffer belongs to the
    // stream.
    bytes.assign(reinterpret_cast<const char*>(memory->getData()), memory->getSize());
    out->release();
    encoder->release();
    return bytes;
}

// The reference planes, computed here with the JFIF equations in floating
// point: Y full size, Cb and Cr as means of horizontal pairs (the odd last
// column alone).
struct Reference {
    std::vector<double> y, cb, cr;
    int width = 0, chromaWidth = 0, height = 0;
};

// Chroma is computed for every pixel first and averaged afterwards, and nothing is rounded or
// clamped. The rounding to 8 bits in the encoder and decoder therefore counts as error in the
// PSNR.
Reference reference(const Pnm& rgb) {
    Reference r;
    r.width = rgb.width;
    r.height = rgb.height;
    r.chromaWidth = (rgb.width + 1) / 2;
    std::vector<double> cb(static_cast<size_t>(rgb.width) * rgb.height), cr(cb.size());
    r.y.resize(cb.size());
    for (size_t i = 0; i < cb.size(); ++i) {
        double R = rgb.samples[i * 3], G = rgb.samples[i * 3 + 1], B = rgb.samples[i * 3 + 2];
        r.y[i] = 0.299 * R + 0.587 * G + 0.114 * B;
        // The chroma weights add up to 0, so any grey gives 128, the middle of the unsigned range.
        // Pure red gives Cr = 127.5 + 128 = 255.5, slightly above what 8 bits can hold.
        cb[i] = -0.168736 * R - 0.331264 * G + 0.5 * B + 128;
        cr[i] = 0.5 * R - 0.418688 * G - 0.081312 * B + 128;
    }
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < r.chromaWidth; ++x) {
            size_t a = static_cast<size_t>(y) * rgb.width + 2 * x;
            // With width 65, x = 31 averages columns 62 and 63. For x = 32 the partner would be
            // column 65, which does not exist, so b falls back to a and the mean is column 64
            // itself. Without the test the last column would mix with the next row.
            size_t b = 2 * x + 1 < rgb.width ? a + 1 : a;
            r.cb.push_back((cb[a] + cb[b]) / 2);
            r.cr.push_back((cr[a] + cr[b]) / 2);
        }
    return r;
}

// Planes are compared as flat sample lists, so only the sample counts have to agree and the width
// and height of the image are not looked at. A mismatch returns 0, which also fails the caller's
// floor.
double psnrAgainst(const std::vector<double>& expected, const Pnm& got) {
    EXPECT_EQ(expected.size(), got.samples.size());
    if (expected.size() != got.samples.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < expected.size(); ++i) sum += (expected[i] - got.samples[i]) * (expected[i] - got.samples[i]);
    // Identical planes give 99 instead of a division by zero. Otherwise the usual formula with
    // peak 255 applies: a mean squared error of 1 gives about 48.1 dB.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * expected.size() / sum);
}

// One channel of an RGB pattern.
std::vector<double> channel(const Pnm& rgb, int k) {
    std::vector<double> out;
    // Starting at k and stepping by 3 picks one colour: k = 1 takes samples 1, 4, 7 and so on, the
    // greens.
    for (size_t i = k; i < rgb.samples.size(); i += 3) out.push_back(rgb.samples[i]);
    return out;
}

// Index 0, 1 and 2 hold R, G and B after the tool's colour conversion, not the Y, Cb and Cr that
// were coded.
struct Decoded {
    Pnm component[3];
};

// opj_decompress takes three components with halved chroma for sYCC and
// writes them converted to R, G, B at full size, one PGM file each.
bool decodeWithTool(const std::string& dir, const std::string& codestream, Decoded* out) {
    std::string j2k = dir + "/tile.j2k";
    if (!vqtest::writeFile(j2k, codestream)) return false;
    std::string tool = vqtest::requireTool("opj_decompress");
    // File names are the same on every call, so tests that loop overwrite them. Checking the exit
    // status before reading keeps the output of an earlier call from being taken for this one's.
    if (vqtest::runCommand(tool + " -i " + j2k + " -o " + dir + "/tile.ppm -split-pnm >/dev/null") != 0) return false;
    for (int k = 0; k < 3; ++k)
        if (!opjtest::readPnm(dir + "/tile_" + std::to_string(k) + ".pgm", &out->component[k])) return false;
    return true;
}

std::string dump(const std::string& dir, const std::string& codestream) {
    std::string j2k = dir + "/dump.j2k";
    EXPECT_TRUE(vqtest::writeFile(j2k, codestream));
    std::string text;
    // The redirection adds the tool's error output to the captured text, so its messages show up
    // when a check prints the dump.
    EXPECT_EQ(0, vqtest::runCommand(vqtest::requireTool("opj_dump") + " -i " + j2k + " 2>&1", &text));
    return text;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one character also counts overlapping matches; the patterns used here cannot
    // overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OjpegTileEncoder, CodestreamIs422With97AndNoComponentTransform) {
    // An odd width: chroma gets ceil(W / 2) columns.
    Pnm rgb = opjtest::makePattern(65, 48, 3, 11);
    vq_ptr<imageContainer> tile = makeTile(vq_fmtRGB24, rgb);
    bool ok = false;
    std::string bytes = encode(tile, 50, &ok);
    ASSERT_TRUE(ok);
    std::string dir = vqtest::scratchDir("ojpeg_dump");
    std::string text = dump(dir, bytes);
    EXPECT_NE(text.find("x1=65, y1=48"), std::string::npos) << text;
    EXPECT_NE(text.find("numcomps=3"), std::string::npos);
    // One component at full resolution and two with dx=2, dy=1 make 4:2:2: chroma is halved across
    // but not down.
    EXPECT_EQ(count(text, "dx=1, dy=1"), 1u) << text;
    EXPECT_EQ(count(text, "dx=2, dy=1"), 2u);
    EXPECT_EQ(count(text, "prec=8"), 3u);
    EXPECT_EQ(count(text, "sgnd=0"), 3u);
    // The encoder has to convert to YCbCr itself. JPEG 2000's component transform needs three
    // components of equal size, which halved chroma rules out.
    EXPECT_NE(text.find("mct=0"), std::string::npos);
    EXPECT_EQ(text.find("mct=1"), std::string::npos);
    EXPECT_EQ(count(text, "qmfbid=0"), 3u);  // 9/7 on every component
    EXPECT_EQ(text.find("qmfbid=1"), std::string::npos);
    EXPECT_NE(text.find("numlayers=1"), std::string::npos);

    // The library's own decode shows the component sizes and the YCbCr
    // samples before any colour conversion.
    opj_image_t* image = vq_opj_decode_j2k(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<int64_t>(bytes.size()), 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->numcomps, 3u);
    Reference ref = reference(rgb);
    const std::vector<double>* planes[3] = {&ref.y, &ref.cb, &ref.cr};
    // Chroma width is ceil(65 / 2) = 33, while all three components keep the 48 rows.
    const uint32_t widths[3] = {65, 33, 33};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image->comps[k].w, widths[k]);
        EXPECT_EQ(image->comps[k].h, 48u);
        Pnm plane;
        plane.width = static_cast<int>(image->comps[k].w);
        plane.height = static_cast<int>(image->comps[k].h);
        plane.channels = 1;
        for (size_t i = 0; i < static_cast<size_t>(plane.width) * plane.height; ++i)
            plane.samples.push_back(static_cast<uint8_t>(std::clamp(image->comps[k].data[i], 0, 255)));
        // Each plane is compared with its own reference, so swapped Cb and Cr or a missing
        // conversion would show. 30 dB corresponds to an RMS error of about 8 levels.
        EXPECT_GT(psnrAgainst(*planes[k], plane), 30) << k;
    }
    opj_image_destroy(image);
}

// Odd widths of one column up to 255: the last of the ceil(w / 2) chroma
// columns is the last pixel column's own chroma, filtered alone (under the
// address sanitizer, nothing past a row is read for it).
TEST(OjpegTileEncoder, OddWidthKeepsTheLastChromaColumn) {
    const std::string dir = vqtest::scratchDir("ojpeg_odd");
    for (const j2ktest::OddWidthTile& tile : j2ktest::OddWidthTiles()) {
        bool ok = false;
        // The highest quality keeps the coding loss small, so that a wrongly filtered last column
        // stands out from it.
        const std::string bytes = encode(j2ktest::OddWidthImage(tile), 100, &ok);
        ASSERT_TRUE(ok) << tile.width;
        j2ktest::ExpectLastChromaColumn(dir, bytes, tile, 6);
    }
}

TEST(OjpegTileEncoder, DecodesAbovePsnrFloorAndGrowsWithQuality) {
    // One tile serves all qualities, which makes the sizes and PSNR values of successive cases
    // comparable.
    Pnm rgb = opjtest::makePattern(128, 96, 3, 5);
    vq_ptr<imageContainer> tile = makeTile(vq_fmtRGB24, rgb);
    std::string dir = vqtest::scratchDir("ojpeg_quality");
    // The floors apply to R, G and B after the tool's conversion, so they include the halved
    // chroma and lie below the encoder's own target. Quality 50 aims at 35 dB, yet only 25 is
    // asked for here. The cases must stay in ascending quality, because each one is compared with
    // the one before.
    struct Case {
        int quality;
        // dB on each of R, G, B; the pattern's independent noise per channel
        // keeps halved chroma from reaching much above 35 dB in R and B.
        double floor;
    } cases[] = {{1, 15}, {25, 17}, {50, 25}, {75, 30}, {100, 32}};
    size_t previousSize = 0;
    double previousG = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        std::string bytes = encode(tile, c.quality);
        ASSERT_FALSE(bytes.empty());
        // Strictly larger each time: a quality that was ignored, or two that mapped to the same
        // target, would give equal sizes and fail.
        EXPECT_GT(bytes.size(), previousSize);
        previousSize = bytes.size();
        Decoded decoded;
        ASSERT_TRUE(decodeWithTool(dir, bytes, &decoded));
        double g = 0;
        for (int k = 0; k < 3; ++k) {
            double value = psnrAgainst(channel(rgb, k), decoded.component[k]);
            EXPECT_GT(value, c.floor) << "channel " << k;
            // Growth is followed on green alone. It depends mostly on the full-size Y plane, while
            // R and B are held back by the halved chroma and may level off at high quality.
            if (k == 1) g = value;
        }
        EXPECT_GT(g, previousG);
        previousG = g;
    }
    // Qualities outside 1..100 are clamped.
    EXPECT_EQ(vq_J2K_OJPEG_TileEncoder::targetPsnr(0), vq_J2K_OJPEG_TileEncoder::targetPsnr(1));
    EXPECT_EQ(vq_J2K_OJPEG_TileEncoder::targetPsnr(250), vq_J2K_OJPEG_TileEncoder::targetPsnr(100));
    // Pins the middle of the scale, so a change of the mapping shows up even if sizes and PSNR
    // still rise.
    EXPECT_DOUBLE_EQ(vq_J2K_OJPEG_TileEncoder::targetPsnr(50), 35.0);
}

TEST(OjpegTileEncoder, OurDecoderReadsTheCodestreamLikeOpenJpeg) {
    Pnm rgb = opjtest::makePattern(96, 64, 3, 8);
    vq_ptr<imageContainer> tile = makeTile(vq_fmtRGB24, rgb);
    std::string bytes = encode(tile, 80);
    ASSERT_FALSE(bytes.empty());
    // This decoder is separate from OpenJPEG, so its success shows that the code-stream is
    // readable beyond the library that wrote it.
    j2ktest::DecodeResult ours = j2ktest::DecodeCodestream(bytes);
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_EQ(ours.planes.size(), 3u);
    opj_image_t* image = vq_opj_decode_j2k(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<int64_t>(bytes.size()), 0);
    ASSERT_NE(image, nullptr);
    Reference ref = reference(rgb);
    const std::vector<double>* planes[3] = {&ref.y, &ref.cb, &ref.cr};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ours.widths[k], k == 0 ? 96 : 48);
        EXPECT_EQ(ours.heights[k], 64);
        // OpenJPEG stores a component as one run of w * h 32-bit samples, so two pointers are
        // enough to copy it.
        std::vector<int32_t> theirs(image->comps[k].data, image->comps[k].data + image->comps[k].w * image->comps[k].h);
        // Both decoders round the same 9/7 samples; they differ by a unit at most here and there.
        EXPECT_GT(j2ktest::Psnr(theirs, ours.planes[k], 255), 45);
        // Width and height stay unset because psnrAgainst looks at the samples only.
        Pnm plane;
        for (int32_t v : ours.planes[k]) plane.samples.push_back(static_cast<uint8_t>(std::clamp(v, 0, 255)));
        // Agreement between the decoders is not enough: both would faithfully return wrong colours
        // if the encoder had coded them. This compares our planes with the original picture.
        EXPECT_GT(psnrAgainst(*planes[k], plane), 30);
    }
    opj_image_destroy(image);
}

TEST(OjpegTileEncoder, TinyTilesEncodeWithFewerResolutions) {
    std::string dir = vqtest::scratchDir("ojpeg_tiny");
    // The sizes cover a single pixel, which cannot be halved at all, and tiles where only one side
    // is very short. In 40x3 the height limits the number of useful levels although the width
    // would allow more.
    const int sizes[][2] = {{1, 1}, {3, 2}, {2, 9}, {40, 3}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        Pnm rgb = opjtest::makePattern(s[0], s[1], 3, 2);
        vq_ptr<imageContainer> tile = makeTile(vq_fmtRGB24, rgb);
        bool ok = false;
        std::string bytes = encode(tile, 90, &ok);
        ASSERT_TRUE(ok);
        Decoded decoded;
        ASSERT_TRUE(decodeWithTool(dir, bytes, &decoded));
        // Blue is rebuilt from subsampled chroma, so its size shows that the halved planes were
        // brought back to full size: a width of 3 comes from 2 chroma columns.
        EXPECT_EQ(decoded.component[2].width, s[0]);
        EXPECT_EQ(decoded.component[2].height, s[1]);
        EXPECT_GT(psnrAgainst(channel(rgb, 1), decoded.component[1]), 25);
    }
}

TEST(OjpegTileEncoder, BgrAndFourChannelTilesCodeTheirFirstThreeColours) {
    Pnm rgb = opjtest::makePattern(36, 20, 3, 9);
    vq_ptr<imageContainer> base = makeTile(vq_fmtRGB24, rgb);
    // The RGB tile's bytes are the standard for the other layouts. Any mix-up of the channel order
    // or use of the fourth byte would change them.
    std::string expected = encode(base, 60);
    ASSERT_FALSE(expected.empty());
    for (int32_t format : {vq_fmtBGR24, vq_fmt8uC4, vq_fmtRGBA32}) {
        SCOPED_TRACE(format);
        vq_ptr<imageContainer> tile = makeTile(format, rgb);
        EXPECT_TRUE(encode(tile, 60) == expected);
    }
}

TEST(OjpegTileEncoder, OnlyTheQualityInfluencesTheCodestream) {
    // Planes are refused and not supported; the option, the full-chroma flag
    // and the subsampling are kept but change no byte of what a tile codes to.
    vq_ptr<vq_tileEncoder_base> encoder;
    ASSERT_TRUE(createJ2KOjpegTileEncoder(encoder.put()));
    EXPECT_FALSE(encoder->supportsYCbCr());
    EXPECT_FALSE(encoder->setSourceTables(nullptr));
    // The address of an unrelated int shows that self returns just the pointer it was given, null
    // included.
    int probe = 0;
    EXPECT_EQ(encoder->self(&probe), &probe);
    EXPECT_EQ(encoder->self(nullptr), nullptr);
    vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create());
    vq_ptr<imageContainer> cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    vq_ptr<imageContainer> cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    // The planes form a regular 4:2:2 set, 16x16 luma with 8x16 chroma, so the refusal below
    // concerns plane input as such and not mismatched sizes.
    ASSERT_TRUE(y->create(vq_fmtPlaneY, 16, 16, true));
    ASSERT_TRUE(cb->create(vq_fmtPlaneCb, 8, 16, true));
    ASSERT_TRUE(cr->create(vq_fmtPlaneCr, 8, 16, true));
    vq_stream* planesOut = nullptr;
    ASSERT_EQ(0, createMemoryWriteStream(0, &planesOut));
    EXPECT_FALSE(encoder->encodeTileYCbCr(y.get(), cb.get(), cr.get(), 2, planesOut));
    // A refusal must leave the output stream empty, so that the caller does not take a partial
    // code-stream for a tile.
    EXPECT_EQ(static_cast<vq_memoryWriteStream*>(planesOut)->getSize(), 0u);
    planesOut->release();

    const vq_ptr<imageContainer> tile = makeTile(vq_fmtRGB24, opjtest::makePattern(40, 24, 3, 5));
    // The first entry is the baseline. The next two change the option and the full-chroma flag one
    // at a time, and the last changes all three settings together.
    const struct {
        int option;
        bool fullChroma;
        int subsampling;
    } settings[] = {{0, false, 2}, {9, false, 2}, {0, true, 2}, {3, true, 4}};
    std::string first;
    for (const auto& k : settings) {
        SCOPED_TRACE(std::to_string(k.option) + (k.fullChroma ? " full chroma" : "") + " subsampling " +
                     std::to_string(k.subsampling));
        // A new encoder for every entry, so a setting of the previous round cannot influence this
        // one; quality is the same throughout.
        vq_ptr<vq_tileEncoder_base> e;
        ASSERT_TRUE(createJ2KOjpegTileEncoder(e.put()));
        e->setQuality(70);
        e->setEncoderOption(k.option);
        e->setFullChroma(k.fullChroma);
        e->setSubsampling(k.subsampling);
        vq_stream* out = nullptr;
        ASSERT_EQ(0, createMemoryWriteStream(0, &out));
        ASSERT_TRUE(e->encodeTile(tile.get(), out));
        auto* memory = static_cast<vq_memoryWriteStream*>(out);
        const std::string bytes(reinterpret_cast<const char*>(memory->getData()), memory->getSize());
        out->release();
        // The first code-stream becomes the standard for the rest. If every run produced nothing,
        // this branch would be taken each time and no comparison made, which the check after the
        // loop catches.
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first);
    }
    EXPECT_FALSE(first.empty());
}

TEST(OjpegTileEncoder, RefusalsAreReportedToTheLog) {
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    Pnm rgb = opjtest::makePattern(16, 16, 3, 1);
    // Two different checks refuse these tiles: the gray formats fail on their component count, the
    // 48-bit one on its format. The expected text includes the newline that ends the message.
    struct Case {
        int32_t format;
        const char* message;
    } cases[] = {
        {vq_fmtGray8C1, "Unhandled component count 1\n"},
        {vq_fmtGray8, "Unhandled component count 1\n"},
        {vq_fmtRGB48, "Unhandled format\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        vq_ptr<imageContainer> tile = makeTile(c.format, rgb);
        // Starts as true, so the false expected below can only come from encodeTile.
        bool ok = true;
        std::string bytes = encode(tile, 50, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(bytes.empty());
        EXPECT_TRUE(sink.contains(c.message));
    }
    vq_tileEncoder_base* encoder = nullptr;
    // Without a place to return the encoder, creation reports failure instead of writing through
    // the null pointer.
    EXPECT_FALSE(createJ2KOjpegTileEncoder(nullptr));
    ASSERT_TRUE(createJ2KOjpegTileEncoder(&encoder));
    // A new encoder carries one reference, owned by the caller and given up by the release at the
    // end.
    EXPECT_EQ(encoder->refCount(), 1);
    EXPECT_FALSE(encoder->encodeTile(nullptr, nullptr));
    EXPECT_FALSE(encoder->supportsYCbCr());
    encoder->release();
}

}  // namespace
