// The OpenJPEG tile loader of JP2 files, reached through the JP2 loader when
// the JPEG 2000 decoder setting says OpenJPEG: tiles of every offered level
// against opj_decompress at the same reduction (whole decodes and decodes of
// the tile's area), reads from several threads, tile-parts far into a large
// file, and the files and damage it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "readers/jp2/jp2_fixtures.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/jp2_tile_loader.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "support/test_env.h"

using namespace jp2test;

namespace {

class OjpegTiledFiles : public ::testing::TestWithParam<TiledCase> {};

// opj_decompress's decode of the reference-grid area [x0, x1) x [y0, y1) at
// the reduction.
Pixels ReferenceCrop(const std::string& dir, const std::string& jp2, int reduction, int x0, int y0, int x1, int y1) {
    const std::string out = dir + "/crop.ppm";
    std::string log;
    const int rc = vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + out +
                                          "' -r " + std::to_string(reduction) + " -d " + std::to_string(x0) + "," +
                                          std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1) +
                                          " 2>&1",
                                      &log);
    EXPECT_EQ(rc, 0) << log;
    return ReadPnm(out);
}

vq_ptr<imageContainer> LoadTile(vq_tileloader_base* loader, int x, int y, int level) {
    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!loader->loadTile(x, y, level, 0, tile.get(), vq_fmtRGB24))
        return {};
    return tile;
}

} // namespace

// Both codecs are OpenJPEG here, so every tile equals the reference exactly,
// 9/7 files included; every progression order offers its reduced levels.
TEST_P(OjpegTiledFiles, EveryTileOfEveryLevelEqualsOpenJpegsDecode) {
    const TiledCase& c = GetParam();
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir(std::string("ojpeg_tiles_") + c.name);
    const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, c.components, c.options);
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(dynamic_cast<vq_J2K_OJPEG_TileLoader*>(loader.get()), nullptr);
    EXPECT_EQ(loader->getTileSize(0), IntPair(c.tileSize, c.tileSize));
    ASSERT_EQ(int(loader->getLevelSizes(0).size()), c.levels);
    int total = 0;
    for (int l = 0; l < c.levels; ++l) {
        EXPECT_EQ(loader->getLevelSize(l, 0), IntPair(c.width >> l, c.height >> l));
        total += loader->getLevelTileCounts(l, 0).first * loader->getLevelTileCounts(l, 0).second;
    }
    EXPECT_EQ(loader->getTileCount(0), total);
    EXPECT_EQ(loader->getPixelFormat(0, 0), c.components == 1 ? vq_fmtGray8 : vq_fmtRGB24);
    EXPECT_EQ(loader->getFileSize(), int64_t(vqtest::readFile(jp2).size()));
    ExpectTilesMatch(loader.get(), dir, jp2, c.components == 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, OjpegTiledFiles, ::testing::ValuesIn(TiledCases()),
                         [](const ::testing::TestParamInfo<TiledCase>& i) { return std::string(i.param.name); });

TEST(OjpegTileLoader, TilesEqualOpenJpegsDecodeOfTheirArea) {
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_tiles_crops");
    const std::string jp2 = CompressJp2(dir, "crops", 1300, 1100, 3, "-t 512,512 -n 4 -I -p RPCL");
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    ASSERT_EQ(loader->getTileSize(0), IntPair(256, 256));
    ASSERT_EQ(loader->getLevelSizes(0).size(), 3u);
    // Corner, inner and edge tiles of each level; the area is given on the
    // full-resolution grid.
    for (int level = 0; level < 3; ++level) {
        const IntPair counts = loader->getLevelTileCounts(level, 0);
        const IntPair picks[] = {{0, 0}, {1, 1}, {counts.first - 1, counts.second - 1}, {counts.first - 1, 0}};
        for (const IntPair& p : picks) {
            SCOPED_TRACE("level " + std::to_string(level) + " tile " + std::to_string(p.first) + "," +
                         std::to_string(p.second));
            const vq_ptr<imageContainer> tile = LoadTile(loader.get(), p.first, p.second, level);
            ASSERT_NE(tile, nullptr);
            const int span = 256 << level;
            const int x0 = p.first * span, y0 = p.second * span;
            const Pixels ref = ReferenceCrop(dir, jp2, level, x0, y0, std::min(x0 + span, 1300),
                                             std::min(y0 + span, 1100));
            ASSERT_EQ(ref.width, tile->getWidth());
            ASSERT_EQ(ref.height, tile->getHeight());
            EXPECT_EQ(MaxDifference(ref, 0, 0, tile.get()), 0);
        }
    }
}

TEST(OjpegTileLoader, TheDecoderSettingChoosesTheLoader) {
    const std::string dir = vqtest::scratchDir("ojpeg_tiles_choice");
    const std::string jp2 = CompressJp2(dir, "choice", 300, 200, 3, "-t 128,128 -n 3");
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    {
        const DecoderSetting builtIn(0);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        EXPECT_NE(dynamic_cast<vq_J2KTileloader*>(loader.get()), nullptr);
    }
    {
        const DecoderSetting openJpeg(2);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        EXPECT_NE(dynamic_cast<vq_J2K_OJPEG_TileLoader*>(loader.get()), nullptr);
        // The loader is also made directly.
        vq_ptr<vq_tileloader_base> direct;
        EXPECT_TRUE(openOjpegTileLoader(stream.get(), direct.put()));
        EXPECT_NE(direct, nullptr);
        EXPECT_FALSE(openOjpegTileLoader(stream.get(), nullptr));
        EXPECT_FALSE(openOjpegTileLoader(nullptr, direct.put()));
    }
}

TEST(OjpegTileLoader, EightThreadsReadWhatOneThreadReads) {
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_tiles_threads");
    // Lossless tiles: enough data that unserialised reads of the shared
    // stream would mix.
    ExpectThreadsReadWhatOneThreadReads(CompressJp2(dir, "threads", 1100, 700, 3, "-t 256,256 -n 4"), 3);
}

// The code-stream box 6 GiB into a sparse file, after two large boxes that
// OpenJPEG skips; the last tile-part of unknown length (Psot 0).
TEST(OjpegTileLoader, TilePartsPastFourGibibytesAndOfUnknownLengthDecode) {
    const DecoderSetting openJpeg(2);
    const char* base = std::getenv("VQ_TEST_TMP");
    ASSERT_NE(base, nullptr);
    const std::string dir = vqtest::scratchDir("ojpeg_large");
    const std::string jp2 = CompressJp2(dir, "small", 300, 260, 3, "-t 128,128 -n 3 -p RLCP");
    std::string bytes = vqtest::readFile(jp2);
    const Pixels ref0 = ReferenceDecode(dir, jp2, 0, false);
    const Pixels ref1 = ReferenceDecode(dir, jp2, 1, false);
    const size_t last = bytes.rfind(std::string("\xFF\x90", 2));
    ASSERT_NE(last, std::string::npos);
    bytes.replace(last + 6, 4, std::string(4, '\0'));
    const std::string path = std::string(base) + "/ojpeg_large_sparse.jp2";
    ASSERT_GT(WriteSparseCopy(bytes, path), uint64_t(6) << 30);
    {
        vq_ptr<vq_stream> stream = OpenFile(path);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        ASSERT_NE(loader, nullptr);
        ASSERT_EQ(loader->getLevelSizes(0).size(), 2u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const vq_ptr<imageContainer> tile = LoadTile(loader.get(), x, y, 0);
                ASSERT_NE(tile, nullptr) << x << "," << y;
                EXPECT_EQ(MaxDifference(ref0, x * 128, y * 128, tile.get()), 0) << x << "," << y;
            }
        const vq_ptr<imageContainer> tile = LoadTile(loader.get(), 1, 1, 1);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(MaxDifference(ref1, 128, 128, tile.get()), 0);
    }
    ::unlink(path.c_str());
}

TEST(OjpegTileLoader, FilesWithoutUsableTilesAreRefused) {
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_refused");
    ExpectUnusableTilesRefused(dir);
    // A JP2 file cut inside its header, and no bytes.
    const std::string whole = vqtest::readFile(CompressJp2(dir, "cut", 64, 64, 3, "-t 64,64 -n 2"));
    for (const std::string& bytes : {whole.substr(0, whole.find("jp2c") - 20), std::string()}) {
        vq_ptr<vq_stream> stream;
        ASSERT_EQ(openMemoryStream(bytes.data(), bytes.size(), stream.put()), 0);
        EXPECT_EQ(TileLoaderOf(stream.get()), nullptr) << bytes.size() << " bytes";
    }
}

TEST(OjpegTileLoader, DamagedTilePartsFailTheirTilesOnly) {
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_damaged");
    const std::string jp2 = CompressJp2(dir, "damaged", 256, 200, 3, "-t 128,128 -n 3");
    const std::string bytes = vqtest::readFile(jp2);
    const Pixels ref = ReferenceDecode(dir, jp2, 0, false);
    std::vector<size_t> sots;
    for (size_t at = bytes.find(std::string("\xFF\x90", 2)); at != std::string::npos;
         at = bytes.find(std::string("\xFF\x90", 2), at + 1))
        sots.push_back(at);
    ASSERT_EQ(sots.size(), 4u);

    // The third tile-part names tile 9 of a grid of 4: the index is refused,
    // and with it every tile, again on every later read.
    std::string beyond = bytes;
    beyond[sots[2] + 4] = 0;
    beyond[sots[2] + 5] = 9;
    // The file ends inside the last tile's data: the tiles before it decode.
    const std::string cut = bytes.substr(0, sots[3] + 40);
    struct {
        const char* name;
        std::string bytes;
        bool decodes[4];
    } cases[] = {{"tile_beyond_grid", beyond, {false, false, false, false}},
                 {"cut_in_last_tile", cut, {true, true, true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".jp2";
        ASSERT_TRUE(vqtest::writeFile(path, c.bytes));
        vq_ptr<vq_stream> stream = OpenFile(path);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        ASSERT_NE(loader, nullptr);  // the header is sound
        for (int attempt = 0; attempt < 2; ++attempt)
            for (int t = 0; t < 4; ++t) {
                const vq_ptr<imageContainer> tile = LoadTile(loader.get(), t % 2, t / 2, 0);
                EXPECT_EQ(tile != nullptr, c.decodes[t]) << "tile " << t;
                if (tile) {
                    EXPECT_EQ(MaxDifference(ref, (t % 2) * 128, (t / 2) * 128, tile.get()), 0) << "tile " << t;
                }
            }
    }
}

// OpenJPEG applies a JP2 palette: a grey code-stream of indices becomes the
// palette's colours, as opj_decompress shows them.
TEST(OjpegTileLoader, PalettesAreApplied) {
    const DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_palette");
    const std::string codestream = GreyCodestream(dir, 64, 64);
    std::string pclr = Be16(256) + std::string(1, char(3)) + std::string(3, char(7));
    for (int i = 0; i < 256; ++i)
        pclr += std::string{char(i), char(255 - i), char(i / 2)};
    std::string cmap;
    for (int k = 0; k < 3; ++k)
        cmap += Be16(0) + std::string{char(1), char(k)};
    const std::string jp2 = Signature() + Ftyp() +
                            Box("jp2h", Box("ihdr", Ihdr(64, 64, 1, 7)) + Box("colr", ColrEnum(16)) +
                                            Box("pclr", pclr) + Box("cmap", cmap)) +
                            Box("jp2c", codestream);
    const std::string path = dir + "/palette.jp2";
    ASSERT_TRUE(vqtest::writeFile(path, jp2));
    const Pixels ref = ReferenceDecode(dir, path, 0, false);
    ASSERT_EQ(ref.width, 64);
    vq_ptr<vq_stream> stream = OpenFile(path);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getPixelFormat(0, 0), vq_fmtRGB24);
    const vq_ptr<imageContainer> tile = LoadTile(loader.get(), 0, 0, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(MaxDifference(ref, 0, 0, tile.get()), 0);
    // The reference really is in colour.
    int coloured = 0;
    for (int i = 0; i < 64 * 64; ++i)
        coloured += ref.bytes[size_t(i) * 3] != ref.bytes[size_t(i) * 3 + 1];
    EXPECT_GT(coloured, 1000);
}
