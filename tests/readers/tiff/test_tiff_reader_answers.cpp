// What the TIFF and slide readers answer through the reader interfaces:
// the TIFF reader's file info, loader, tile and strip readers, the virtual
// tiles over a strip TIFF, the slides' raw tile reader and the tiled saver,
// each against the answers its reader gives, the operations of features it
// lacks included. Also the slide reader's memory report and the TIFF
// binding's map procedures.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "readers/tiff/tiff_tiled_saver.h"
#include "readers/tiff/tiff_virtual_tiles.h"
#include "tests/readers/reader_answers.h"
#include "tests/readers/tiff/slide_fixture.h"

using namespace slidetest;
using namespace tifftest;
using namespace readertest;

namespace {

// A strip image of uncompressed RGB rows, `rps` rows per strip.
DirSpec rgbStrips(int w, int h, int rps, uint32_t seed) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.rowsPerStrip = rps;
    const Bytes pixels = rgb(w, h, seed);
    for (int y = 0; y < h; y += rps) {
        const size_t from = size_t(y) * w * 3, to = size_t(std::min(h, y + rps)) * w * 3;
        d.pieces.emplace_back(pixels.begin() + long(from), pixels.begin() + long(to));
    }
    return d;
}

vq_ptr<vq_loader_base> tiffLoader(MemorySource& src) {
    vq_ptr<vq_loader_base> l;
    EXPECT_TRUE(createTIFFLoader(src.stream.get(), l.put()));
    return l;
}

} // namespace

// The TIFF reader over a tiled pyramid of plain tiles, over one of JPEG
// tiles with shared tables, and over a strip image.
TEST(TiffReaderAnswers, TiffFilesOfEveryLayout) {
    TiffBuilder plain;
    addDir(plain, rawLevel(80, 48, 32, 1, 1));
    addDir(plain, rawLevel(40, 24, 32, 1, 2));
    auto plainSrc = source(plain.bytes());

    TiffBuilder jpeg;
    addDir(jpeg, jpegLevel(64, 48, 32, 3));
    auto jpegSrc = source(jpeg.bytes());

    TiffBuilder strips;
    addDir(strips, rgbStrips(40, 30, 8, 4));
    auto stripSrc = source(strips.bytes());

    {
        SCOPED_TRACE("plain tiles");
        auto loader = tiffLoader(*plainSrc);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        FileInfoAnswers fileInfo;
        fileInfo.levelCount = 2;
        fileInfo.tiled = true;
        fileInfo.tileSize = IntPair(32, 32);
        fileInfo.pyramid = true;
        fileInfo.quality = 0;  // the tile reader estimates it from JPEG tables
        fileInfo.subsampling = 1;  // samples stored as they are: no chroma subsampled
        expectFileInfoAnswers(info.get(), fileInfo);
        LoaderAnswers answers;
        answers.tileLoader = true;
        expectLoaderAnswers(loader.get(), answers);

        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        TileReaderAnswers t;
        t.tileCount = 3 * 2;  // the first directory's tiles
        t.fileSize = int64_t(plainSrc->data.size());
        t.quality = 0;
        t.pixelFormat = 4;
        t.compression = 1;
        t.subsampling = 1;
        t.decodedTile = true;
        t.storedTile = true;
        testing::internal::CaptureStderr();
        expectTileReaderAnswers(tiles.get(), t);
        // Once for loadRawTile, once more for the plane tile read through it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Can only load raw JPEG and J2K tiles\nCan only load raw JPEG and J2K tiles\n");
    }
    {
        SCOPED_TRACE("JPEG tiles");
        auto loader = tiffLoader(*jpegSrc);
        vq_ptr<vq_tileloader_base> tiles;
        ASSERT_TRUE(loader->getTileLoader(tiles.put()));
        TileReaderAnswers t;
        t.tileCount = 2 * 2;
        t.fileSize = int64_t(jpegSrc->data.size());
        t.quality = 90;  // cjpeg -quality 90
        t.pixelFormat = 4;
        t.compression = 7;
        t.subsampling = 1;  // -sample 1x1
        t.rawTiles = t.rawYCbCr = t.rawCodec = t.jpeg = true;
        t.tileDecoder = t.decodedTile = t.planeTile = true;
        t.rawTile = t.storedTile = t.jpegTables = true;
        expectTileReaderAnswers(tiles.get(), t);
    }
    {
        SCOPED_TRACE("strips");
        auto loader = tiffLoader(*stripSrc);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        FileInfoAnswers fileInfo;
        fileInfo.quality = 0;
        fileInfo.subsampling = 1;
        expectFileInfoAnswers(info.get(), fileInfo);
        expectLoaderAnswers(loader.get(), LoaderAnswers());
        vq_ptr<vq_stripLoader_base> s;
        ASSERT_TRUE(loader->getStripLoader(s.put()));
        StripAnswers answers;
        answers.maxStripHeight = 30;
        answers.subsampling = 5;
        answers.format = 4;
        expectStripAnswers(s.get(), answers);
    }
}

// An uncompressed strip TIFF offered as virtual tiles of 256 x 256: decoded
// tiles only, the magnification estimated from its resolution.
TEST(TiffReaderAnswers, VirtualTilesOverAStripImage) {
    TiffBuilder b;
    DirSpec d = rgbStrips(600, 300, 64, 5);
    d.extra = {rationals(282, {40000, 1}), rationals(283, {40000, 1}), shorts(296, {3})};
    addDir(b, d);
    auto src = source(b.bytes());
    vq_ptr<vq_tileloader_base> tiles;
    ASSERT_TRUE(createTIFFVirtualTileLoader(src->stream.get(), tiles.put()));
    TileReaderAnswers t;
    // 3 x 2 tiles of 256; a grid of no more than 4 across has no smaller level.
    t.tileCount = 3 * 2;
    t.fileSize = int64_t(src->data.size());
    t.magnification = 40;
    t.pixelFormat = 4;
    t.compression = 1;
    t.decodedTile = true;
    expectTileReaderAnswers(tiles.get(), t);
}

// The slides' raw tile reader (the base of the slide reader, opened on its
// own): stored tiles only, never decoded; the magnification from the
// description; the levels' ordinals among the level directories.
TEST(TiffReaderAnswers, SlideRawTileReader) {
    TiffBuilder b;
    DirSpec level0 = rawLevel(80, 48, 32, 1, 1);
    level0.extra = {ascii(270, "Aperio Image Library |AppMag = 20|MPP = 0.5")};
    addDir(b, level0);
    addDir(b, rawLevel(40, 24, 32, 1, 2));
    addDir(b, rawLevel(20, 12, 32, 1, 3));
    auto src = source(b.bytes());
    vq_ptr<SVSRawTileLoader> raw;
    ASSERT_TRUE(openSVSRawTileLoader(src->stream.get(), raw.put()));
    TileReaderAnswers t;
    t.tileCount = 3 * 2 + 2 * 1 + 1;  // every level's tiles
    t.fileSize = int64_t(src->data.size());
    t.magnification = 20;
    t.pixelFormat = -1;
    t.compression = 1;
    t.subsampling = 5;  // not determined
    t.rawTile = t.storedTile = true;
    expectTileReaderAnswers(raw.get(), t);
    EXPECT_EQ(raw->getSubsampling(1), 5);
    EXPECT_EQ(raw->getLevelOrdinals(0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(raw->getLevelOrdinals(1), std::vector<int>());
    EXPECT_EQ(raw->getLevelOrdinals(-1), std::vector<int>());
}

// The slide reader's memory report counts the value bytes that the level
// directories and the thumbnail directory hold: those inside their entries
// from the start, those outside once they are loaded; the label's never.
TEST(TiffReaderAnswers, SlideMemoryReportCountsLevelAndThumbnailDirectories) {
    TiffBuilder b;
    auto level = [&b](int w, int h, uint32_t seed) {
        const int across = (w + 15) / 16, down = (h + 15) / 16;
        std::vector<uint32_t> offsets, counts;
        for (int i = 0; i < across * down; ++i) {
            offsets.push_back(uint32_t(b.addData(rgb(16, 16, seed + uint32_t(i)))));
            counts.push_back(16 * 16 * 3);
        }
        return std::vector<Entry>{longs(256, {uint32_t(w)}), longs(257, {uint32_t(h)}), shorts(258, {8, 8, 8}),
                                  shorts(259, {1}), shorts(262, {2}), shorts(277, {3}),
                                  longs(322, {16}), longs(323, {16}), longs(324, offsets), longs(325, counts)};
    };
    auto stripImage = [&b](int compression, std::vector<Entry> more) {
        std::vector<Entry> e{longs(256, {8}), longs(257, {8}), shorts(258, {8, 8, 8}),
                             shorts(259, {uint16_t(compression)}), shorts(262, {2}), shorts(277, {3}),
                             longs(273, {uint32_t(b.addData(Bytes(20, 1)))}), longs(278, {8}), longs(279, {20})};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    };
    const std::vector<Entry> level0 = level(48, 40, 1);
    const std::vector<Entry> thumbnail = stripImage(7, {bytes(347, 7, Bytes(37, 2))});
    const std::vector<Entry> level1 = level(24, 20, 9);
    const std::vector<Entry> label = stripImage(5, {longs(254, {1}), ascii(270, "label 123")});
    for (const auto& dir : {level0, thumbnail, level1, label}) b.addIfd(dir);
    auto src = source(b.bytes());
    vq_ptr<vq_tileloader_base> r;
    ASSERT_TRUE(createSVSRawTileLoader(src->stream.get(), r.put()));
    auto* slide = static_cast<SVSTileLoader*>(r.get());
    ASSERT_TRUE(slide->isValidTile(0, 0, -1, 0)) << "the strip image with tables is the thumbnail";
    ASSERT_TRUE(slide->isValidTile(0, 0, -2, 0)) << "the LZW strip image is the label";
    // Values of at most 4 bytes lie in the entry (classic TIFF).
    auto valueBytes = [](const std::vector<Entry>& dir, std::set<uint16_t> loaded) {
        return std::accumulate(dir.begin(), dir.end(), 0, [&](int sum, const Entry& e) {
            return sum + (e.values.size() <= 4 || loaded.count(e.tag) ? int(e.values.size()) : 0);
        });
    };
    const int held = valueBytes(level0, {}) + valueBytes(level1, {}) + valueBytes(thumbnail, {});
    EXPECT_EQ(slide->getDirectoryMemory(), held);
    EXPECT_EQ(slide->getMemoryReport(), "IFD Memory used:" + std::to_string(held) + "\r\n<br>");
    // A tile of level 0 loads that level's offsets and byte counts; the
    // label's pixels load values of the label's directory only.
    vq_ptr<vq_raw_tile> tile;
    ASSERT_TRUE(slide->loadRawTileAsStored(0, 0, 0, 0, tile.put()));
    vq_ptr<imageContainer> labelPixels;
    createImageContainer(labelPixels.put());
    slide->loadTile(0, 0, -2, 0, labelPixels.get(), 4);
    const int loaded = valueBytes(level0, {324, 325}) + valueBytes(level1, {}) + valueBytes(thumbnail, {});
    EXPECT_EQ(slide->getDirectoryMemory(), loaded);
    EXPECT_EQ(slide->getMemoryReport(), "IFD Memory used:" + std::to_string(loaded) + "\r\n<br>");
}

// The binding never maps the file: the readers open it with mapping off, and
// the map procedures answer without touching anything.
TEST(TiffReaderAnswers, BindingMapsNothing) {
    void* base = &base;
    uint64_t size = 77;
    EXPECT_EQ(tiffStreamMap(nullptr, &base, &size), 1);
    EXPECT_EQ(base, &base);
    EXPECT_EQ(size, 77u);
    tiffStreamUnmap(nullptr, &base, size);
    EXPECT_EQ(base, &base);
}

// The tiled saver writes RGB tiles only: planes are refused and write nothing.
TEST(TiffReaderAnswers, TiledSaverRefusesPlanes) {
    vq_ptr<vq_stream> out;
    ASSERT_EQ(createMemoryWriteStream(0, out.put()), 0);
    vq_ptr<vq_tiled_saver_base> saver;
    ASSERT_TRUE(createTIFFTiledSaver(out.get(), saver.put()));
    saver->setFormat(4);
    saver->setImageSize(IntPair(32, 32));
    const int64_t before = streamLength(out.get());
    vq_ptr<imageContainer> y, cb, cr;
    int format = 7;
    for (auto* c : {&y, &cb, &cr}) {
        createImageContainer(c->put());
        ASSERT_TRUE((*c)->create(format++, 32, 32, false));
    }
    EXPECT_FALSE(saver->saveTileYCbCr(0, 0, y.get(), cb.get(), cr.get(), 1, 80));
    EXPECT_EQ(streamLength(out.get()), before);
}
