// JP2 file information through the loader: report lines and header values of
// files written by opj_compress, and files that yield no information.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "readers/jp2/jp2_fixtures.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "engine/base/reader_messages.h"
#include "j2k/openjpeg_fixture.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/diagnostics.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

using namespace jp2test;

namespace {

vq_ptr<vq_FileInfo> InfoOf(const std::string& bytes) {
    vq_ptr<vq_stream> stream;
    EXPECT_EQ(openMemoryStream(bytes.data(), bytes.size(), stream.put()), 0);
    vq_ptr<vq_loader_base> loader;
    EXPECT_TRUE(createJ2KLoader(stream.get(), loader.put()));
    vq_ptr<vq_FileInfo> info;
    if (!loader->getFileInfo(info.put()))
        return {};
    // The stream is rewound after the header was read.
    EXPECT_EQ(stream->tell(), 0);
    return info;
}

std::string Report(vq_FileInfo* info) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    info->printReport(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

} // namespace

TEST(JP2FileInfo, ReportsOfOpjCompressFiles) {
    const std::string dir = vqtest::scratchDir("jp2_file_info");
    struct {
        const char* name;
        int components;
        const char* options;
        const char* report;
        int format;
        int levels;
        IntPair tiles;
    } cases[] = {
        {"rgb", 3, "-n 4", "Width 70 height 45\nTile width 70 tile height 45\n24-bit RGB format\n", vq_fmtRGB24, 3,
         {1, 1}},
        {"grey", 1, "-n 6 -I", "Width 70 height 45\nTile width 70 tile height 45\nGrayscale format\n", vq_fmtGray8, 5,
         {1, 1}},
        // Four components are written with the sRGB colour space: alpha is not
        // part of the reported format.
        {"rgba", 4, "", "Width 70 height 45\nTile width 70 tile height 45\n24-bit RGB format\n", vq_fmtRGB24, 5,
         {1, 1}},
        {"tiled", 3, "-t 32,16 -n 3", "Width 70 height 45\nTile width 32 tile height 16\n24-bit RGB format\n",
         vq_fmtRGB24, 2, {3, 3}},
    };
    for (const auto& c : cases) {
        const std::string bytes = vqtest::readFile(CompressJp2(dir, c.name, 70, 45, c.components, c.options));
        const vq_ptr<vq_FileInfo> info = InfoOf(bytes);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_TRUE(info->isValid());
        EXPECT_EQ(Report(info.get()), c.report) << c.name;
        EXPECT_EQ(info->getPixelFormat(), c.format) << c.name;
        EXPECT_EQ(info->getPixelFormats(), std::set<int>{c.format}) << c.name;
        EXPECT_EQ(info->getLevelCount(), 1);
        EXPECT_EQ(info->getLevelSizes(), std::vector<IntPair>{IntPair(70, 45)});
        EXPECT_TRUE(info->isTiled());
        EXPECT_FALSE(info->hasAlpha());
        EXPECT_EQ(info->getQuality(), 100);
        EXPECT_EQ(info->getSubsampling(), 1);
        EXPECT_EQ(info->getResolution(), IntPair(0, 0));
        auto* j2k = static_cast<vq_J2KFileInfo*>(info.get());
        EXPECT_EQ(j2k->getReductionLevels(), c.levels) << c.name;
        EXPECT_EQ(j2k->getTileCounts(), c.tiles) << c.name;
    }
}

TEST(JP2FileInfo, ColourSpaceAndRefusals) {
    const std::string dir = vqtest::scratchDir("jp2_file_info_colour");
    const std::string cs = GreyCodestream(dir, 24, 16);
    const std::string rgbCs = vqtest::readFile(CompressJp2(dir, "rgb", 24, 16, 3, "-n 3"));
    const std::string head = Signature() + Ftyp();
    const auto file = [&](uint16_t nc, const std::string& colr, const std::string& stream) {
        return head + Box("jp2h", Box("ihdr", Ihdr(16, 24, nc, 7)) + colr) + Box("jp2c", stream);
    };
    // The code-stream of opj_compress's RGB file: what follows its jp2c box header.
    const std::string rgbStream = rgbCs.substr(rgbCs.find("jp2c") + 4);

    // A grey file says so.
    vq_ptr<vq_FileInfo> info = InfoOf(file(1, Box("colr", ColrEnum(17)), cs));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Report(info.get()), "Width 24 height 16\nTile width 24 tile height 16\nGrayscale format\n");

    // An ICC profile or no colour box at all: the format follows the
    // component count instead of leaving a grey or unknown format for an
    // RGB code-stream. (sYCC is refused: see below.)
    for (const std::string& colr : {Box("colr", std::string{2, 0, 0} + "icc"), std::string()}) {
        info = InfoOf(file(3, colr, rgbStream));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getPixelFormat(), vq_fmtRGB24);
        info = InfoOf(file(1, colr, cs));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getPixelFormat(), vq_fmtGray8);
    }

    // No information from a bare code-stream, a file without code-stream
    // box or a truncated main header.
    EXPECT_EQ(InfoOf(cs), nullptr);
    EXPECT_EQ(InfoOf(head + Box("jp2h", Box("ihdr", Ihdr(16, 24, 1, 7)))), nullptr);
    EXPECT_EQ(InfoOf(file(1, "", cs.substr(0, 20))), nullptr);
    // A file whose header is fine but that offers no tile or strip access
    // yet gives no loader either.
    const std::string ok = file(1, "", cs);
    vq_ptr<vq_stream> stream;
    ASSERT_EQ(openMemoryStream(ok.data(), ok.size(), stream.put()), 0);
    vq_ptr<vq_loader_base> loader;
    ASSERT_TRUE(createJ2KLoader(stream.get(), loader.put()));
    vq_ptr<vq_FileInfo> none;
    EXPECT_FALSE(loader->getFileInfo(nullptr));
    EXPECT_FALSE(createJ2KLoader(nullptr, loader.put()));
}

namespace {

// A JP2 loader over the file, which must refuse its file information and
// its tile and strip loaders, with "JPEG 2000 file refused: " and the
// reason in the job's log; the stream and loader, to try more of them.
struct Refused {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
};
Refused ExpectRefusedWithTheReason(const std::string& file, const std::string& reason) {
    Refused r;
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    EXPECT_EQ(openMemoryStream(file.data(), file.size(), r.stream.put()), 0);
    EXPECT_TRUE(createJ2KLoader(r.stream.get(), r.loader.put()));
    if (r.loader == nullptr)
        return r;
    vq_ptr<vq_FileInfo> info;
    EXPECT_FALSE(r.loader->getFileInfo(info.put()));
    vq_ptr<vq_tileloader_base> tiles;
    EXPECT_FALSE(r.loader->getTileLoader(tiles.put()));
    vq_ptr<vq_stripLoader_base> strips;
    EXPECT_FALSE(r.loader->getStripLoader(strips.put()));
    EXPECT_TRUE(sink.contains("JPEG 2000 file refused: "));
    EXPECT_TRUE(sink.contains(reason)) << reason;
    return r;
}

// The file with `box` added at the end of its jp2h box.
std::string WithBoxInJp2h(std::string file, const std::string& box) {
    const size_t jp2h = file.find("jp2h") - 4;
    const uint32_t length = uint32_t(uint8_t(file[jp2h])) << 24 | uint32_t(uint8_t(file[jp2h + 1])) << 16 |
                            uint32_t(uint8_t(file[jp2h + 2])) << 8 | uint8_t(file[jp2h + 3]);
    file.insert(jp2h + length, box);
    file.replace(jp2h, 4, Be32(length + uint32_t(box.size())));
    return file;
}

// The file with its colour box's enumerated space set to `cs`.
std::string WithEnumCS(std::string file, uint32_t cs) {
    const size_t at = file.find("colr");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        file.replace(at + 7, 4, Be32(cs));
    return file;
}

} // namespace

// Files whose samples the loaders would turn into wrong pictures: YCbCr
// (sYCC) colour, subsampled components, a palette, a component mapping that
// reorders the components, samples of more than 16 bits, a channel
// definition (cdef box) whose colours opj_decompress refuses (no channel,
// one the file lacks, one left out, a colour past the file's channels) or
// gives from channels the box does not name so (premultiplied opacity, a
// second channel of G or opacity in B's place; an unassociated colour
// channel moved from R's place to G's; opacity in the grey's place), and a
// subsampled colour where the subsampled component is not among the first
// three. The file
// information and every loader refuse them with the reason in the job's log;
// OpenJPEG's tile loader applies a palette itself and gives what
// opj_decompress gives.
TEST(JP2FileInfo, ColourTheLoadersCannotConvertIsRefused) {
    const std::string dir = vqtest::scratchDir("jp2_file_info_unconvertible");
    const std::string rgb = vqtest::readFile(CompressJp2(dir, "rgb", 32, 32, 3, "-n 3"));
    const std::string grey = GreyCodestream(dir, 32, 32);
    const std::string head = Signature() + Ftyp();
    const auto greyFile = [&](const std::string& boxes, const std::string& stream, uint8_t bpc) {
        return head + Box("jp2h", Box("ihdr", Ihdr(32, 32, 1, bpc)) + boxes) + Box("jp2c", stream);
    };
    // Luma and two chroma planes of half width, as opj_compress reads them.
    std::string raw;
    for (int i = 0; i < 32 * 32 + 2 * 16 * 32; ++i)
        raw += char(i * 37 % 251);
    vqtest::writeFile(dir + "/sub.raw", raw);
    std::string log;
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + dir + "/sub.raw' -o '" + dir +
                                     "/sub.jp2' -F 32,32,3,8,u@1x1:2x1:2x1 2>&1",
                                 &log),
              0)
        << log;
    // Three planes and a fourth of half width.
    std::string raw4;
    for (int i = 0; i < 3 * 32 * 32 + 16 * 32; ++i)
        raw4 += char(i * 41 % 251);
    vqtest::writeFile(dir + "/sub4.raw", raw4);
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + dir + "/sub4.raw' -o '" + dir +
                                     "/sub4.jp2' -F 32,32,4,8,u@1x1:1x1:1x1:2x1 2>&1",
                                 &log),
              0)
        << log;
    // The 121-bit header: Ssiz of the one component (40 bytes into SIZ).
    std::string deep = grey;
    deep[j2ktest::FindMarker(deep, 0xFF51) + 40] = char(0x78);
    std::string palette = Be16(256) + std::string{3, 7, 7, 7};
    for (int e = 0; e < 256; ++e)
        palette += std::string{char(e), char(255 - e), char(e * 7)};
    const std::string mapped = Be16(0) + std::string{1, 0} + Be16(0) + std::string{1, 1} + Be16(0) + std::string{1, 2};
    // opj_compress's jp2h box with a cmap box that maps the components as
    // 2, 1, 0 added to it.
    const std::string swapped =
        WithBoxInJp2h(rgb, Box("cmap", Be16(2) + std::string{0, 0} + Be16(1) + std::string{0, 0} + Be16(0) +
                                           std::string{0, 0}));
    const std::string greyAlpha = WithEnumCS(vqtest::readFile(CompressJp2(dir, "grey_alpha", 32, 32, 2, "-n 3")), 17);
    // opj_compress's file with a cdef box of the channels (Cn, Typ, Asoc).
    const auto withChannels = [&](const std::vector<std::array<uint16_t, 3>>& channels,
                                  const std::string& file = "") {
        std::string body = Be16(uint32_t(channels.size()));
        for (const auto& e : channels)
            body += Be16(e[0]) + Be16(e[1]) + Be16(e[2]);
        return WithBoxInJp2h(file.empty() ? rgb : file, Box("cdef", body));
    };
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
        bool openJpegApplies;
    };
    const std::vector<Case> cases = {
        {"sYCC", WithEnumCS(rgb, 18), "colour space (enumerated 18, YCbCr) is neither sRGB nor greyscale", false},
        {"CMYK", WithEnumCS(rgb, 12), "colour space (enumerated 12) is neither sRGB nor greyscale", false},
        {"4:2:2 as sRGB", WithEnumCS(vqtest::readFile(dir + "/sub.jp2"), 16), "component 1 is subsampled (2 x 1)",
         false},
        {"palette", greyFile(Box("colr", ColrEnum(16)) + Box("pclr", palette) + Box("cmap", mapped), grey, 7),
         "it has a palette (pclr box)", true},
        {"components reordered", swapped, "component mapping (cmap box) reorders the components", false},
        {"121-bit samples", greyFile(Box("colr", ColrEnum(17)), deep, 0x78), "component 0 has 121-bit samples",
         false},
        {"cdef of premultiplied opacity in B's place", withChannels({{0, 0, 1}, {1, 0, 2}, {2, 2, 0}}),
         "channel definition (cdef box) does not give each colour of an RGB picture one channel", false},
        {"cdef of no channel", withChannels({}), "channel definition (cdef box) describes no channel", false},
        {"cdef of channel 3", withChannels({{0, 0, 1}, {1, 0, 2}, {3, 0, 3}}),
         "channel definition (cdef box) names channel 3 of a file of 3", false},
        {"cdef of two channels", withChannels({{0, 0, 1}, {1, 0, 2}}),
         "channel definition (cdef box) leaves channel 2 undescribed", false},
        {"cdef of colour 4", withChannels({{0, 0, 1}, {1, 0, 2}, {2, 0, 4}}),
         "channel definition (cdef box) associates channel 2 with colour 4 of a file of 3 channels", false},
        {"cdef of colour 2 twice", withChannels({{0, 0, 1}, {1, 0, 2}, {2, 0, 2}}),
         "channel definition (cdef box) does not give each colour of an RGB picture one channel", false},
        {"cdef of two colours in sRGB", withChannels({{0, 0, 1}, {1, 0, 2}, {2, 1, 0}}),
         "channel definition (cdef box) does not give each colour of an RGB picture one channel", false},
        // Colour 1's channel trades places with the unassociated one in R's
        // place, which comes to G's.
        {"cdef of an unassociated colour moved", withChannels({{0, 0, 0}, {1, 0, 1}, {2, 0, 3}}),
         "channel definition (cdef box) does not give each colour of an RGB picture one channel", false},
        {"cdef of opacity in the grey's place", withChannels({{0, 1, 0}, {1, 0, 0}}, greyAlpha),
         "channel definition (cdef box) does not give each colour of a grey picture one channel", false},
        {"cdef of a subsampled colour",
         withChannels({{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}},
                      WithEnumCS(vqtest::readFile(dir + "/sub4.jp2"), 16)),
         "component 3 is subsampled (2 x 1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Refused refused = ExpectRefusedWithTheReason(c.file, c.reason);
        const vq_ptr<vq_stream>& stream = refused.stream;
        const vq_ptr<vq_loader_base>& loader = refused.loader;
        ASSERT_NE(loader, nullptr);
        vq_ptr<vq_tileloader_base> ojpeg;
        EXPECT_EQ(openOjpegTileLoader(stream.get(), ojpeg.put()), c.openJpegApplies);
        if (!c.openJpegApplies)
            continue;
        const std::string path = dir + "/applied.jp2";
        vqtest::writeFile(path, c.file);
        const Pixels expected = ReferenceDecode(dir, path, 0, false);
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(ojpeg->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24));
        EXPECT_EQ(MaxDifference(expected, 0, 0, tile.get()), 0);
        // With OpenJPEG chosen as the decoder the file is the job's source.
        DecoderSetting openJpeg(2);
        vq_ptr<vq_FileInfo> applied;
        ASSERT_TRUE(loader->getFileInfo(applied.put()));
        EXPECT_EQ(applied->getImageSize(), IntPair(32, 32));
        vq_ptr<vq_tileloader_base> chosen;
        ASSERT_TRUE(loader->getTileLoader(chosen.put()));
        tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(chosen->loadTile(0, 0, 0, 0, tile.get(), vq_fmtRGB24));
        EXPECT_EQ(MaxDifference(expected, 0, 0, tile.get()), 0);
    }
}

// A channel definition box (cdef) says which channels hold the picture's
// colours: a file of five components whose colours are in channels 4, 2
// and 3 and its opacity in 0 and 1 (as one of OpenJPEG's test files has
// them), and a grey file whose grey is in channel 2 (opacity in 0, a
// channel of no type in 1), convert to those colours, as opj_decompress
// decodes them, on every road: both tile loaders, every tile of every
// level (OpenJPEG's also where it leaves the tiles to our own codec), and
// the strip loader. A file whose box keeps channels 0, 1 and 2 as R, G and
// B beside an opacity channel, premultiplied or not, converts as without
// the box. A colour channel associated with no colour (0, as older writers
// give the grey of a grey and opacity file, or 65535) stays where it is and
// gives the colour of its place, beside associated ones too; a channel
// associated with a colour takes that colour's place in the box's order,
// the later of two giving it, and one of a colour beyond the picture's is
// dropped, as opj_decompress takes them. Without a colour box, the box's
// colours make the picture RGB or grey. The job's log says nothing of them.
TEST(JP2FileInfo, TheChannelDefinitionNamesTheColours) {
    const std::string dir = vqtest::scratchDir("jp2_file_info_channels");
    constexpr int kW = 128, kH = 96;
    constexpr uint16_t kNone = 0xFFFF;
    struct Case {
        const char* name;
        int components;
        std::vector<std::array<uint16_t, 3>> channels;  // Cn, Typ, Asoc
        uint32_t colourSpace;
        std::array<int, 3> picture;  // the components R, G and B take (one thrice: grey)
    };
    const Case cases[] = {
        {"colours in 4, 2, 3, opacity in 0, 1", 5, {{0, 1, 0}, {1, 1, 0}, {2, 0, 2}, {3, 0, 3}, {4, 0, 1}}, 16,
         {4, 2, 3}},
        {"grey in 2, opacity in 0, no type in 1", 3, {{0, 1, 0}, {1, kNone, kNone}, {2, 0, 1}}, 17, {2, 2, 2}},
        {"R, G, B in 0, 1, 2, opacity in 3", 4, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}, 16, {0, 1, 2}},
        {"colours in 4, 2, 3 without a colour box", 5, {{0, 1, 0}, {1, 1, 0}, {2, 0, 2}, {3, 0, 3}, {4, 0, 1}}, 0,
         {4, 2, 3}},
        {"R, G, B in 0, 1, 2, premultiplied opacity in 3", 4, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}}, 16,
         {0, 1, 2}},
        {"premultiplied opacity in 0, colours in 1, 2, 3", 4, {{0, 2, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}, 16,
         {1, 2, 3}},
        {"grey in 0 unassociated, opacity in 1", 2, {{0, 0, 0}, {1, 1, 0}}, 17, {0, 0, 0}},
        {"grey in 0 of no association, opacity in 1", 2, {{0, 0, kNone}, {1, 1, 0}}, 17, {0, 0, 0}},
        {"grey in 0 unassociated without a colour box", 2, {{0, 0, 0}, {1, 1, 0}}, 0, {0, 0, 0}},
        {"R, G, B in 0, 1, 2 unassociated, opacity in 3", 4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}}, 16,
         {0, 1, 2}},
        {"R in 0 unassociated, B in 1, G in 2", 4, {{0, 0, 0}, {1, 0, 3}, {2, 0, 2}, {3, 1, 0}}, 16, {0, 2, 1}},
        {"grey in 1 beside an unassociated colour in 0", 3, {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}}, 17, {1, 1, 1}},
        {"channel 1 as G and B, B in 2", 3, {{0, 0, 1}, {1, 0, 2}, {1, 0, 3}, {2, 0, 3}}, 16, {0, 1, 2}},
        // Channel 1 goes to R's place and back to G's.
        {"channel 1 as R and G, R in 0", 3, {{0, 0, 1}, {1, 0, 1}, {1, 0, 2}, {2, 0, 3}}, 16, {0, 1, 2}},
        {"G in 1 and 3, the later giving it", 4, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 2}}, 16, {0, 3, 2}},
        {"colour 4 in 2, B in 3", 5, {{0, 0, 1}, {1, 0, 2}, {2, 0, 4}, {3, 0, 3}, {4, 1, 0}}, 16, {0, 1, 3}},
    };
    // The length of the box whose type is at `type` in the file, and the
    // file with it changed by `by` bytes.
    const auto lengthOf = [](const std::string& file, size_t type) {
        return uint32_t(uint8_t(file[type - 4])) << 24 | uint32_t(uint8_t(file[type - 3])) << 16 |
               uint32_t(uint8_t(file[type - 2])) << 8 | uint8_t(file[type - 1]);
    };
    const auto lengthen = [&](std::string file, const char* type, int32_t by) {
        const size_t at = file.find(type);
        return file.replace(at - 4, 4, Be32(uint32_t(int64_t(lengthOf(file, at)) + by)));
    };
    // The file without its colour box (colour space 0), or with its colour
    // space set.
    const auto withColour = [&](std::string file, uint32_t cs) {
        if (cs != 0)
            return WithEnumCS(file, cs);
        const uint32_t length = lengthOf(file, file.find("colr"));
        return lengthen(file, "jp2h", -int32_t(length)).erase(file.find("colr") - 4, length);
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "channels" + std::to_string(i++);
        std::string body = Be16(uint32_t(c.channels.size()));
        for (const auto& e : c.channels)
            body += Be16(e[0]) + Be16(e[1]) + Be16(e[2]);
        const std::string file = WithBoxInJp2h(
            withColour(vqtest::readFile(CompressJp2(dir, name, kW, kH, c.components, "-t 32,32 -n 3")), c.colourSpace),
            Box("cdef", body));
        const std::string path = dir + "/" + name + "_cdef.jp2";
        vqtest::writeFile(path, file);
        const bool grey = c.picture[0] == c.picture[1];
        // opj_decompress takes the colours the box names: the planes of
        // the source, one after another.
        const std::string planes = vqtest::readFile(dir + "/" + name + ".raw");
        const Pixels reference = ReferenceDecode(dir, path, 0, grey);
        ASSERT_EQ(reference.bytes.size(), size_t(kW) * kH * (grey ? 1 : 3));
        bool named = true;
        for (size_t p = 0; p < size_t(kW) * kH; ++p)
            for (int k = 0; k < (grey ? 1 : 3); ++k)
                named = named && reference.bytes[p * (grey ? 1 : 3) + size_t(k)] ==
                                     uint8_t(planes[size_t(c.picture[size_t(k)]) * kW * kH + p]);
        ASSERT_TRUE(named);

        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        const vq_ptr<vq_FileInfo> info = InfoOf(file);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getPixelFormat(), grey ? vq_fmtGray8 : vq_fmtRGB24);
        for (const int kind : {0, 2}) {
            SCOPED_TRACE("decoder " + std::to_string(kind));
            const DecoderSetting setting(kind);
            vq_ptr<vq_stream> stream = OpenFile(path);
            vq_ptr<vq_tileloader_base> tiles = TileLoaderOf(stream.get());
            ASSERT_NE(tiles, nullptr);
            ASSERT_EQ(tiles->getLevelSizes(0).size(), 2u);
            ExpectTilesMatch(tiles.get(), dir, path, grey, 0);
            // A grey file's tiles in its own format, as a grey output takes them.
            if (grey) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(tiles->loadTile(1, 0, 0, 0, tile.get(), vq_fmtGray8));
                ASSERT_EQ(tile->getFormat(), vq_fmtGray8);
                EXPECT_EQ(MaxDifference(reference, tiles->getTileSize(0).first, 0, tile.get()), 0);
            }
        }
        // The strips as RGB, and a grey file's in its own format too.
        std::vector<int32_t> formats = {vq_fmtRGB24};
        if (grey)
            formats.push_back(vq_fmtGray8);
        for (const int32_t format : formats) {
            vq_ptr<vq_stream> stream = OpenFile(path);
            vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
            ASSERT_NE(strips, nullptr);
            ASSERT_TRUE(strips->prepareStrips(kH, format));
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            int done = 0;
            ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
            ASSERT_EQ(strip->getFormat(), format);
            EXPECT_EQ(MaxDifference(reference, 0, 0, strip.get()), 0);
        }
        EXPECT_TRUE(sink.lines().empty()) << sink.all();
        // A tile OpenJPEG's loader leaves to our own codec (a marker without
        // a segment in its tile-part header, which OpenJPEG cannot read
        // past) takes the named colours too, with the marker's one line.
        {
            const std::string marked = dir + "/" + name + "_marked.jp2";
            vqtest::writeFile(marked, lengthen(j2ktest::InTilePartHeader(file, 1, "\xFF\x30"), "jp2c", 2));
            vqtest::RecordingSink marks;
            ReaderMessageScope inner(&marks);
            const DecoderSetting openJpeg(2);
            vq_ptr<vq_stream> markedStream = OpenFile(marked);
            vq_ptr<vq_tileloader_base> tiles = TileLoaderOf(markedStream.get());
            ASSERT_NE(tiles, nullptr);
            ExpectTilesMatch(tiles.get(), dir, path, grey, 0);
            EXPECT_EQ(marks.lines(), std::vector<std::string>{"JPEG 2000 file warning: " +
                                                              std::string(DiagnDescrCT<DJP2CSWarning, 11>()
                                                                              .Message()
                                                                              .c_str()) +
                                                              "\n"});
        }
    }
}

namespace {

// opj_decompress's decoding of a JP2 file of `bits`-bit samples (a PGM or
// PPM of 16-bit samples), brought to 8 bits as the converter takes deeper
// samples: each sample shifted right by bits - 8. opj_decompress writes a
// signed component offset by half its range, which that shift maps as the
// converter's offset of 128 after the shift does.
Pixels DeepReference(const std::string& dir, const std::string& jp2, int bits, bool grey) {
    const std::string out = dir + "/deep_reference" + (grey ? ".pgm" : ".ppm");
    std::string log;
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + out + "' 2>&1",
                                 &log),
              0)
        << log;
    const std::string bytes = vqtest::readFile(out);
    // The header's words, past the comment line opj_decompress writes.
    size_t at = 0;
    const auto word = [&]() {
        while (at < bytes.size() && (std::isspace(uint8_t(bytes[at])) || bytes[at] == '#'))
            at = bytes[at] == '#' ? bytes.find('\n', at) : at + 1;
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(uint8_t(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    Pixels p;
    p.channels = grey ? 1 : 3;
    EXPECT_EQ(word(), grey ? "P5" : "P6");
    p.width = std::stoi(word());
    p.height = std::stoi(word());
    EXPECT_EQ(std::stoi(word()), (1 << bits) - 1);
    ++at;
    const size_t n = size_t(p.width) * p.height * p.channels;
    EXPECT_EQ(bytes.size(), at + 2 * n);
    p.bytes.resize(n);
    for (size_t i = 0; i < n && at + 2 * i + 1 < bytes.size(); ++i)
        p.bytes[i] = uint8_t(((uint8_t(bytes[at + 2 * i]) << 8) | uint8_t(bytes[at + 2 * i + 1])) >> (bits - 8));
    return p;
}

} // namespace

// Samples of 9 to 16 bits (12-bit and 16-bit files of opj_compress, signed
// or not, tiled or one tile) are taken by every loader: the built-in tile
// loader, the strip loader (row by row for a one-tile file) and OpenJPEG's
// tile loader, each giving opj_decompress's samples shifted down to 8 bits.
// Samples of 17 bits and more (the SIZ depth of a 16-bit file raised) are
// refused by all of them, with the depth in the reason.
TEST(JP2FileInfo, SamplesOfUpTo16BitsAreTakenAndDeeperRefused) {
    const std::string dir = vqtest::scratchDir("jp2_file_info_deep");
    const struct {
        const char* name;
        int components, bits;
        bool sign;
        const char* options;
    } cases[] = {
        {"rgb12", 3, 12, false, "-t 32,32 -n 3"},
        {"rgb16", 3, 16, false, "-t 32,32 -n 3"},
        {"grey16_signed", 1, 16, true, "-t 32,32 -n 3"},
        {"rgb12_one_tile", 3, 12, false, "-n 3"},
        {"grey16_one_tile", 1, 16, false, "-n 3"},
    };
    constexpr int kSide = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = j2ktest::WriteRaw(dir, c.name, kSide, kSide, c.components, c.bits, 7);
        const std::string jp2 = dir + "/" + c.name + ".jp2";
        std::string log;
        ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + raw + "' -o '" + jp2 + "' -F " +
                                         std::to_string(kSide) + "," + std::to_string(kSide) + "," +
                                         std::to_string(c.components) + "," + std::to_string(c.bits) +
                                         (c.sign ? ",s " : ",u ") + c.options + " 2>&1",
                                     &log),
                  0)
            << log;
        const Pixels want = DeepReference(dir, jp2, c.bits, c.components == 1);
        ASSERT_EQ(want.width, kSide);
        const bool tiled = std::string(c.options).find("-t") != std::string::npos;

        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_tileloader_base> ojpeg;
        ASSERT_TRUE(openOjpegTileLoader(stream.get(), ojpeg.put()));
        std::vector<std::pair<const char*, vq_ptr<vq_tileloader_base>>> tileLoaders = {{"OpenJPEG", ojpeg}};
        if (tiled) {
            vq_ptr<vq_tileloader_base> builtIn = TileLoaderOf(stream.get());
            ASSERT_NE(builtIn, nullptr);
            tileLoaders.emplace_back("built-in", builtIn);
        }
        for (auto& [name, loader] : tileLoaders) {
            SCOPED_TRACE(name);
            const IntPair t = loader->getTileSize(0);
            const IntPair grid = loader->getLevelTileCounts(0, 0);
            for (int y = 0; y < grid.second; ++y)
                for (int x = 0; x < grid.first; ++x) {
                    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                    ASSERT_TRUE(loader->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24));
                    EXPECT_EQ(MaxDifference(want, x * t.first, y * t.second, tile.get()), 0) << x << "," << y;
                }
        }
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(16, vq_fmtRGB24));
        for (int row = 0; row < kSide;) {
            const int top = row;
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(strips->readNextStrip(&row, strip.get()));
            ASSERT_GT(row, top);
            EXPECT_EQ(MaxDifference(want, 0, top, strip.get()), 0) << "strip at row " << top;
        }

        if (c.bits != 16)
            continue;
        // The same file with every component's depth field raised past 16
        // bits: refused by the file information and every loader.
        for (const int deeper : {17, 24, 38}) {
            SCOPED_TRACE(deeper);
            std::string file = vqtest::readFile(jp2);
            const size_t siz = j2ktest::FindMarker(file, 0xFF51);
            for (int k = 0; k < c.components; ++k)
                file[siz + 40 + 3 * k] = char((c.sign ? 0x80 : 0) | (deeper - 1));
            const Refused refused =
                ExpectRefusedWithTheReason(file, "component 0 has " + std::to_string(deeper) + "-bit samples");
            vq_ptr<vq_tileloader_base> openJpeg;
            EXPECT_FALSE(openOjpegTileLoader(refused.stream.get(), openJpeg.put()));
        }
    }
}

// The codec's warnings on a JP2 file reach the job's log once for the job,
// however often the file's headers are read (file information, tile and
// strip loaders) and however many tiles are decoded. What the decoder skips
// without loss is not told at all: the comment opj_compress writes, the
// tile-part and packet lengths it writes on request, and boxes the decoder
// does not know, beside the header box and inside it.
TEST(JP2FileInfo, WarningsReachTheJobsLogOnceAndNotesNever) {
    const std::string dir = vqtest::scratchDir("jp2_file_info_warnings");
    std::string noted = vqtest::readFile(CompressJp2(dir, "noted", 64, 64, 3, "-n 3 -t 32,32 -C note -TLM -PLT"));
    noted.insert(noted.find("jp2h") - 4, Box("xml ", "<note/>"));
    noted.insert(noted.find("jp2c") - 4, Box("uuid", std::string(16, '\x11') + "data"));
    noted = WithBoxInJp2h(noted, Box("abcd", "unknown"));
    // Each tile-part header of the same file with a marker segment that no
    // part of the standard defines; the tile-part lengths and the code-stream
    // box grow with it.
    const size_t jp2c = noted.find("jp2c") + 4;
    j2ktest::SplitCodestream split = j2ktest::SplitTileParts(noted.substr(jp2c));
    ASSERT_EQ(split.parts.size(), 4u);
    for (auto& part : split.parts) {
        part.bytes.insert(12, std::string("\xFF\x6F\x00\x04\xAB\xCD", 6));
        const uint32_t psot = uint32_t(uint8_t(part.bytes[6])) << 24 | uint32_t(uint8_t(part.bytes[7])) << 16 |
                              uint32_t(uint8_t(part.bytes[8])) << 8 | uint8_t(part.bytes[9]);
        part.bytes.replace(6, 4, Be32(psot + 6));
    }
    std::string warned = noted.substr(0, jp2c) + split.Join();
    warned.replace(jp2c - 8, 4, Be32(uint32_t(warned.size() - (jp2c - 8))));
    const std::string line =
        std::string("JPEG 2000 file warning: ") + DiagnDescrCT<DJP2CSWarning, 11>().Message().c_str() + "\n";

    for (const std::string* file : std::vector<const std::string*>{&noted, &warned}) {
        SCOPED_TRACE(file == &noted ? "notes" : "a warning on every tile");
        vqtest::RecordingSink sink;
        ReaderMessageScope scope(&sink);
        vq_ptr<vq_stream> stream;
        ASSERT_EQ(openMemoryStream(file->data(), file->size(), stream.put()), 0);
        vq_ptr<vq_loader_base> loader;
        ASSERT_TRUE(createJ2KLoader(stream.get(), loader.put()));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        for (int t = 0; t < 4; ++t) {
            vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tiles->loadTile(t % 2, t / 2, 0, 0, tile.get(), vq_fmtRGB24));
        }
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(loader->getStripLoader(strips.put()));
        ASSERT_TRUE(strips->prepareStrips(32, vq_fmtRGB24));
        int32_t row = 0;
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(strips->readNextStrip(&row, strip.get()));
        const std::vector<std::string> lines = sink.lines();
        if (file == &noted)
            EXPECT_TRUE(lines.empty()) << lines.front();
        else
            EXPECT_EQ(lines, std::vector<std::string>{line});
    }
}
