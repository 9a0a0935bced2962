// The JPEG 2000 tile decoder of SVS and TIFF files on what it is given
// beside ordinary tiles: packet headers packed into marker segments (which
// only OpenJPEG decodes), code-streams sized unlike their tile in one side,
// and grey code-streams where Y, Cb and Cr planes are asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/j2k_tile_decoder.h"
#include "j2k/tile_decoder_fixture.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

namespace tile_checks {

using j2ktest::Bytes;
using j2ktest::Decoder;
using j2ktest::OpjDecompress;
using j2ktest::Visible;

// The Y, Cb and Cr planes of a tile one after the other, or empty when the
// decoder refuses the tile.
std::string Planes(vq_TIFFJ2KTileDecoder& d, const std::string& cs) {
    imageContainer y, cb, cr;
    if (!d.decodeTileYCbCr({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &y, &cb, &cr))
        return std::string();
    return Visible(y) + Visible(cb) + Visible(cr);
}

// Three planes of w x h samples of interleaved pixels of three channels.
std::string Deinterleaved(const std::string& pixels) {
    std::string planes;
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = c; i < pixels.size(); i += 3)
            planes += pixels[i];
    return planes;
}

class J2KTileChecks : public ::testing::TestWithParam<int> {};

} // namespace tile_checks

using namespace tile_checks;

// Packet headers packed into the tile-part headers (PPT) or into the main
// header (PPM), by tile-parts of one and several tiles, of one and several
// tile-parts a tile, of one and several layers, with and without SOP
// markers before the packet bodies: OpenJPEG decodes them, and the tile
// decoder of its kind gives the pixels and the planes opj_decompress gives,
// with no line in the job's log (the packet headers walked before OpenJPEG
// decodes are not in the tile-parts' bodies, so no walk is made of such a
// tile). Our own codec does not decode packed packet headers: it refuses
// the tile, one line naming the marker.
TEST(J2KTileDecoderPackedHeaders, OpenJpegDecodesThemAsOpjDecompressDoes) {
    const std::string dir = vqtest::scratchDir("j2k_tile_checks_packed");
    const std::string ppm = j2ktest::SlideTilePpm(dir);
    for (const char* options : {"-SOP -EPH -r 10", "-SOP -EPH -r 40,10 -TP R -t 64,64", "-SOP -EPH -n 3"}) {
        const std::string plain = j2ktest::Compress(dir, ppm, options);
        const std::string want = OpjDecompress(dir, plain, "ppm");
        ASSERT_EQ(want.size(), size_t(j2ktest::kSlideTile) * j2ktest::kSlideTile * 3);
        for (const bool inMainHeader : {false, true})
            for (const bool keepSop : {true, false}) {
                const std::string marker = inMainHeader ? "PPM" : "PPT";
                SCOPED_TRACE(std::string(options) + ", " + marker + (keepSop ? ", SOP kept" : ", SOP dropped"));
                const std::string cs = j2ktest::PackedPacketHeaders(plain, inMainHeader, keepSop);
                ASSERT_NE(j2ktest::FindMarker(cs, inMainHeader ? 0xFF60 : 0xFF61), std::string::npos);
                // The packing keeps the pictures the stream holds.
                const std::string oracle = OpjDecompress(dir, cs, "ppm");
                ASSERT_EQ(oracle, want);
                {
                    vqtest::RecordingSink sink;
                    ReaderMessageScope scope(&sink);
                    auto d = Decoder(2);
                    imageContainer out;
                    EXPECT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out)) << sink.all();
                    EXPECT_EQ(Visible(out), oracle);
                    EXPECT_EQ(Planes(*d, cs), Deinterleaved(oracle));
                    EXPECT_TRUE(sink.lines().empty()) << sink.all();
                }
                vqtest::RecordingSink sink;
                ReaderMessageScope scope(&sink);
                auto d = Decoder(0);
                imageContainer out;
                EXPECT_FALSE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out));
                ASSERT_EQ(sink.lines().size(), 1u) << sink.all();
                // A PPT segment is met in a tile-part's header, which the line
                // names; a PPM segment in the main header, before any tile.
                const std::string head = "JPEG 2000 tile (0, 0) of level 0 refused: ";
                const std::string words = marker + " marker was used during compression.";
                const std::string line = sink.lines()[0];
                if (inMainHeader) {
                    EXPECT_EQ(line.rfind(head + words, 0), 0u) << sink.all();
                } else {
                    EXPECT_EQ(line.rfind(head + "at tile-part 0 of ", 0), 0u) << sink.all();
                    EXPECT_NE(line.find(" of code-stream tile (0, 0): " + words), std::string::npos) << sink.all();
                }
            }
    }
}

// A code-stream whose image is sized unlike the stored tile it is in, in
// one side only, is refused on every road with one line naming both sizes:
// larger than the stored tile (its planes would be sized by the code-stream,
// not by the tile), or smaller than what the tile shows (pixels would show
// samples never decoded). Pixels are refused from the code-stream's header,
// before their container is made at the tile's size: the container given
// stays as it was, and a short code-stream whose tile-part is damaged is
// refused for its size, where one of the tile's size is refused for the
// damage. A code-stream of the tile's size decodes (empty packets: every
// sample the middle of its range).
TEST_P(J2KTileChecks, ACodestreamSizedUnlikeItsTileInOneSideIsRefusedOnEveryRoad) {
    const IntPair tile(64, 64);
    const std::string named = "JPEG 2000 tile (0, 0) of level 0 refused: ";
    const auto over = [](IntPair s) {
        return "its code-stream declares " + std::to_string(s.first) + " x " + std::to_string(s.second) +
               " pixels, more than the stored tile's 64 x 64";
    };
    const auto shortOf = [](const char* what, IntPair s) {
        return std::string("its code-stream's ") + what + " holds " + std::to_string(s.first) + " x " +
               std::to_string(s.second) + " samples, fewer than the 64 x 64 the tile shows";
    };
    struct Case {
        IntPair size;
        bool damaged;
        // The refusal of each road, after the tile's name; empty: decoded.
        std::string pixels, planes, rows;
    };
    std::vector<Case> cases;
    for (const IntPair s : {IntPair(64, 48), IntPair(48, 64)})
        cases.push_back({s, false, shortOf("first component", s), shortOf("Y component", s), shortOf("image", s)});
    for (const IntPair s : {IntPair(64, 80), IntPair(80, 64)})
        cases.push_back({s, false, over(s), over(s), over(s)});
    cases.push_back({tile, false, "", "", ""});
    cases.push_back({IntPair(64, 48), true, shortOf("first component", IntPair(64, 48)), "", ""});
    cases.push_back(
        {tile, true, "at tile-part 0 of 1 of code-stream tile (0, 0): its code-stream is damaged: ", "", ""});
    auto d = Decoder(GetParam());
    d->tileSize = tile;
    d->tileCounts = {IntPair(1, 1)};
    d->edgeSizes = {tile};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.first) + " x " + std::to_string(c.size.second) +
                     (c.damaged ? ", damaged" : ""));
        j2ktest::HandCodestream h;
        h.width = h.tileWidth = uint32_t(c.size.first);
        h.height = h.tileHeight = uint32_t(c.size.second);
        h.components.assign(3, {7, 1, 1});
        // Damaged: the tile-part's length below its own header.
        const std::string cs = c.damaged ? h.MainHeader() +
                                               j2ktest::TilePart(0, j2ktest::EmptyPackets(h.PacketsPerTile()), 0,
                                                                 1, "", 13) +
                                               j2ktest::Eoc()
                                         : j2ktest::EmptyImage(h);
        const std::string grey(size_t(tile.first) * tile.second * 3, char(128));
        {
            SCOPED_TRACE("pixels");
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
            imageContainer out;
            ASSERT_TRUE(out.create(vq_fmtGray8, 8, 8, true));
            const bool decoded = d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out);
            EXPECT_EQ(decoded, c.pixels.empty());
            if (decoded) {
                EXPECT_EQ(Visible(out), grey);
                EXPECT_TRUE(sink.lines().empty()) << sink.all();
            } else {
                ASSERT_EQ(sink.lines().size(), 1u) << sink.all();
                EXPECT_EQ(sink.lines()[0].rfind(named + c.pixels, 0), 0u) << sink.all();
            }
            if (c.size != tile) {
                EXPECT_EQ(out.getFormat(), vq_fmtGray8);
                EXPECT_EQ(out.getFullSize(), IntPair(8, 8));
            }
        }
        if (c.damaged)
            continue;
        {
            SCOPED_TRACE("planes");
            vqtest::RecordingSink sink;
            ReaderMessageScope scope(&sink);
            const std::string planes = Planes(*d, cs);
            EXPECT_EQ(planes, c.planes.empty() ? grey : "");
            EXPECT_EQ(sink.lines(), c.planes.empty() ? std::vector<std::string>()
                                                     : std::vector<std::string>{named + c.planes + "\n"});
        }
        // Rows are decoded by our own codec whichever the kind.
        if (GetParam() != 0)
            continue;
        SCOPED_TRACE("rows");
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        vq_J2KTileRows rows;
        std::string made(size_t(tile.first) * tile.second * 3, '\0');
        const bool opened = rows.open(Bytes(cs), int32_t(cs.size()), tile, tile, IntPair(0, 0), 0);
        EXPECT_EQ(opened, c.rows.empty());
        if (opened) {
            EXPECT_TRUE(rows.nextRows(reinterpret_cast<uint8_t*>(made.data()), tile.first * 3, tile.second));
            EXPECT_EQ(made, grey);
        }
        EXPECT_EQ(sink.lines(), c.rows.empty() ? std::vector<std::string>()
                                               : std::vector<std::string>{named + c.rows + "\n"});
    }
}

// Grey code-streams (one component, and grey with alpha) become grey
// pixels with either kind, each pixel's three channels the sample
// opj_decompress gives (alpha dropped). They make no Y, Cb and Cr planes:
// both kinds refuse them, the job's log told the component count, and the
// OpenJPEG kind also writes "Failed to decode J2000" once on the standard
// error stream, as it does for a tile OpenJPEG cannot decode.
TEST_P(J2KTileChecks, GreyCodestreamsMakeGreyPixelsAndNoYCbCrPlanes) {
    const std::string dir = vqtest::scratchDir("j2k_tile_checks_grey_" + std::to_string(GetParam()));
    const int w = 40, h = 24;
    auto d = Decoder(GetParam());
    for (int components : {1, 2}) {
        SCOPED_TRACE(std::to_string(components) + " components");
        const std::string raw = j2ktest::WriteRaw(dir, "grey" + std::to_string(components), w, h, components, 8, 5);
        const std::string cs = j2ktest::Compress(
            dir, raw, "-n 3 -F " + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(components) +
                          ",8,u");
        const std::string grey = OpjDecompress(dir, cs, "pgm");
        ASSERT_EQ(grey.size(), size_t(w) * h);
        std::string want;
        for (char sample : grey)
            want += std::string(3, sample);
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        imageContainer out;
        ASSERT_TRUE(d->decodeTile({0, 0}, 0, Bytes(cs), int32_t(cs.size()), &out)) << sink.all();
        EXPECT_EQ(Visible(out), want);
        EXPECT_TRUE(sink.lines().empty()) << sink.all();

        ::testing::internal::CaptureStderr();
        const std::string planes = Planes(*d, cs);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        const std::string failed = "Failed to decode J2000\r\n";
        const size_t at = stderrText.find(failed);
        EXPECT_EQ(at != std::string::npos, GetParam() == 2) << stderrText;
        if (at != std::string::npos) {
            EXPECT_EQ(stderrText.find(failed, at + 1), std::string::npos) << stderrText;
        }
        EXPECT_EQ(planes, std::string());
        EXPECT_EQ(sink.lines(), std::vector<std::string>{"JPEG 2000 tile (0, 0) of level 0 refused: its code-stream "
                                                         "has " +
                                                         std::to_string(components) +
                                                         " components, not the three of Y, Cb and Cr planes\n"});
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, J2KTileChecks, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "OwnCodec" : "OpenJpeg"; });
