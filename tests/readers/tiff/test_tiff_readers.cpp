// TIFF and BigTIFF files through the TIFF reader: the printed report, tiled
// pyramids (plain, planar, JPEG with YCbCr planes and raw tiles, LZW), strip
// images cut into requested strips, RGBA sources and whole-image reads, and
// JPEG strips and tiles that carry their own tables instead of JPEGTables;
// JPEG tiles held to their tags, on the TIFF and the slide reader alike.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/reader_messages.h"
#include "primitives/core/dispatch.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/reader_lines.h"
#include "tests/support/test_env.h"

using namespace slidetest;
using namespace tifftest;

namespace {

struct Spec {
    int width = 0, height = 0;
    int tile = 0;            // 0: strips
    int rowsPerStrip = -1;   // -1: no RowsPerStrip entry
    int compression = 1;
    int photometric = 2;
    int samples = 3;
    int bits = 8;
    bool planar = false;
    std::vector<Bytes> pieces;
    Bytes tables;
    std::vector<Entry> extra;
    // When set, may move a piece: its offset and byte count as written.
    std::function<void(size_t piece, uint32_t& offset, uint32_t& count)> locate;
};

void addDir(TiffBuilder& b, const Spec& s) {
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& p : s.pieces) {
        offsets.push_back(uint32_t(b.addData(p)));
        counts.push_back(uint32_t(p.size()));
        if (s.locate) s.locate(offsets.size() - 1, offsets.back(), counts.back());
    }
    std::vector<Entry> e = {longs(256, {uint32_t(s.width)}), longs(257, {uint32_t(s.height)}),
                            shorts(258, std::vector<uint16_t>(size_t(s.samples), uint16_t(s.bits))),
                            shorts(259, {uint16_t(s.compression)}), shorts(262, {uint16_t(s.photometric)}),
                            shorts(277, {uint16_t(s.samples)}), shorts(284, {uint16_t(s.planar ? 2 : 1)})};
    if (s.tile) {
        e.push_back(longs(322, {uint32_t(s.tile)}));
        e.push_back(longs(323, {uint32_t(s.tile)}));
        e.push_back(longs(324, offsets));
        e.push_back(longs(325, counts));
    } else {
        e.push_back(longs(273, offsets));
        if (s.rowsPerStrip >= 0) e.push_back(longs(278, {uint32_t(s.rowsPerStrip)}));
        e.push_back(longs(279, counts));
    }
    if (!s.tables.empty()) e.push_back(bytes(347, 7, s.tables));
    for (const Entry& x : s.extra) e.push_back(x);
    b.addIfd(e);
}

// Pixels of a whole image, and the file's pieces cut from them.
struct Picture {
    int width, height, bpp;
    Bytes pixels;
    Bytes region(int x, int y, int w, int h) const {  // zero outside the image
        Bytes out(size_t(w) * h * bpp, 0);
        for (int r = 0; r < h && y + r < height; ++r)
            for (int c = 0; c < w && x + c < width; ++c)
                std::memcpy(&out[(size_t(r) * w + c) * bpp], &pixels[(size_t(y + r) * width + x + c) * bpp], size_t(bpp));
        return out;
    }
};

Picture picture(int w, int h, int bpp, uint32_t seed) { return {w, h, bpp, pattern(size_t(w) * h * bpp, seed)}; }

Bytes encode(const Bytes& b, int compression) { return compression == 5 ? lzwEncode(b, false) : b; }

void tilePieces(Spec& s, const Picture& p) {
    for (int y = 0; y < s.height; y += s.tile)
        for (int x = 0; x < s.width; x += s.tile) s.pieces.push_back(encode(p.region(x, y, s.tile, s.tile), s.compression));
}

void stripPieces(Spec& s, const Picture& p) {
    const int rps = s.rowsPerStrip > 0 ? s.rowsPerStrip : s.height;
    for (int y = 0; y < s.height; y += rps)
        s.pieces.push_back(encode(p.region(0, y, s.width, std::min(rps, s.height - y)), s.compression));
}

// A strip image of JPEG strips made by cjpeg with the sampling "HxV" (and
// a YCbCrSubSampling entry to match), `rows` rows per strip; `jpegs`
// receives each stored strip as the whole JPEG cjpeg wrote.
// A JPEG strip image's directory without its strips.
Spec jpegStripDir(int width, int height, int rows, int photometric, int samples) {
    Spec s;
    s.width = width;
    s.height = height;
    s.rowsPerStrip = rows;
    s.compression = 7;
    s.photometric = photometric;
    s.samples = samples;
    return s;
}

Spec jpegStrips(int width, int height, int rows, const std::string& sample, std::vector<std::string>* jpegs) {
    Spec s = jpegStripDir(width, height, rows, 6, 3);
    for (int y = 0; y < height; y += rows) {
        const std::string jpeg = makeJpeg(width, std::min(rows, height - y), 90 + y, "-quality 90 -sample " + sample);
        const SplitJpeg p = splitJpeg(jpeg);
        s.pieces.push_back(p.abbreviated);
        if (s.tables.empty()) s.tables = p.tables;
        jpegs->push_back(jpeg);
    }
    s.extra = {shorts(530, {uint16_t(sample[0] - '0'), uint16_t(sample[2] - '0')})};
    return s;
}

// Grey JPEG strips that cjpeg writes, under the photometric given, their
// tables in JPEGTables; `jpegs` receives each strip as the whole JPEG.
Spec greyJpegStrips(int width, int height, int rows, int photometric, std::vector<std::string>* jpegs) {
    Spec s = jpegStripDir(width, height, rows, photometric, 1);
    for (int y = 0; y < height; y += rows) {
        jpegs->push_back(jpegtest::cjpeg("-quality 85", width, std::min(rows, height - y), true, 7 + y));
        const SplitJpeg p = splitJpeg(jpegs->back());
        s.pieces.push_back(p.abbreviated);
        if (s.tables.empty()) s.tables = p.tables;
    }
    return s;
}

// What the TIFF library says (its warnings and errors) while it lives, one
// line each.
class LibraryLines {
public:
    LibraryLines() {
        text().clear();
        warning_ = vqtiff::TIFFInstallWarningHandler(&record);
        error_ = vqtiff::TIFFInstallErrorHandler(&record);
    }
    ~LibraryLines() {
        vqtiff::TIFFInstallWarningHandler(warning_);
        vqtiff::TIFFInstallErrorHandler(error_);
    }
    LibraryLines(const LibraryLines&) = delete;
    LibraryLines& operator=(const LibraryLines&) = delete;
    const std::string& all() const { return text(); }

private:
    static std::string& text() {
        static std::string lines;
        return lines;
    }
    static void record(const char*, const char* format, va_list args) {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        text() += std::string(line) + "\n";
    }
    vqtiff::TIFFMessageHandler warning_ = nullptr, error_ = nullptr;
};

// A file of one directory, in memory.
std::unique_ptr<MemorySource> fileOf(const Spec& s) {
    TiffBuilder b;
    addDir(b, s);
    return source(b.bytes());
}

vq_ptr<vq_loader_base> loader(MemorySource& src) {
    vq_ptr<vq_loader_base> l;
    EXPECT_TRUE(createTIFFLoader(src.stream.get(), l.put()));
    return l;
}

Bytes visible(imageContainer* c, int bpp) {
    Bytes out(size_t(c->getWidth()) * c->getHeight() * bpp);
    EXPECT_TRUE(c->copyDataTo(out.data(), 0, c->getHeight(), c->getWidth(), c->getWidth() * bpp));
    return out;
}

std::string report(vq_FileInfo* info) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    info->printReport(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

} // namespace

TEST(TiffFileInfo, ReportLines) {
    struct Case {
        const char* name;
        Spec spec;
        bool big;
        std::string expected;
    };
    auto strip = [](int comp, int photo, int spp, int bits) {
        Spec s;
        s.width = 40;
        s.height = 30;
        s.rowsPerStrip = 16;
        s.compression = comp;
        s.photometric = photo;
        s.samples = spp;
        s.bits = bits;
        s.pieces = {Bytes(40 * 16 * 8, 1), Bytes(40 * 14 * 8, 1)};
        return s;
    };
    Spec tiled = strip(5, 1, 1, 8);
    tiled.tile = 16;
    tiled.pieces.assign(6, lzwEncode(Bytes(256, 9), false));
    Spec planar = strip(1, 2, 3, 8);
    planar.planar = true;
    planar.pieces.assign(6, Bytes(40 * 16, 1));
    std::vector<Case> cases = {
        {"rgb strips", strip(1, 2, 3, 8), false,
         "Image size is 40 x 30 pixels\n24-bit RGB format\n3 samples per pixel\n8 bits per sample\n16 rows per strip\n"
         "Image is uncompressed\n"},
        {"bigtiff grey lzw tiles", tiled, true,
         "BigTIFF format\nImage size is 40 x 30 pixels\n8-bit single channel format\n1 samples per pixel\n"
         "8 bits per sample\nLZW compression\n"},
        {"rgba", strip(1, 2, 4, 8), false,
         "Image size is 40 x 30 pixels\n32-bit RGBA format\n4 samples per pixel\n8 bits per sample\n16 rows per strip\n"
         "Image is uncompressed\n"},
        {"white is zero", strip(1, 0, 1, 8), false,
         "Image size is 40 x 30 pixels\n1 samples per pixel\n8 bits per sample\n16 rows per strip\nImage is uncompressed\n"},
        {"rgb48 packbits", strip(32773, 2, 3, 16), false,
         "Image size is 40 x 30 pixels\n48-bit RGB format\n3 samples per pixel\n16 bits per sample\n16 rows per strip\n"
         "PACKBITS compression\n"},
        {"grey16 deflate", strip(8, 1, 1, 16), false,
         "Image size is 40 x 30 pixels\n16-bit single channel format\n1 samples per pixel\n16 bits per sample\n"
         "16 rows per strip\nDeflate compression\n"},
        {"planar", planar, false,
         "Image size is 40 x 30 pixels\n24-bit RGB format\n3 samples per pixel\n8 bits per sample\n16 rows per strip\n"
         "3 separate planes\nImage is uncompressed\n"},
    };
    for (const Case& c : cases) {
        TiffBuilder b(c.big);
        addDir(b, c.spec);
        auto src = source(b.bytes());
        auto l = loader(*src);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(l->getFileInfo(info.put())) << c.name;
        EXPECT_EQ(report(info.get()), c.expected) << c.name;
        EXPECT_EQ(src->stream->tell(), 0) << "the stream is rewound";
    }
    auto src = source(toBytes("plain text, not a TIFF"));
    vq_ptr<vq_FileInfo> none;
    EXPECT_FALSE(loader(*src)->getFileInfo(none.put()));
}

TEST(TiffFileInfo, RgbaFormatsAndLevels) {
    TiffBuilder b;
    Spec l0;
    l0.width = 64;
    l0.height = 48;
    l0.tile = 16;
    tilePieces(l0, picture(64, 48, 3, 1));
    addDir(b, l0);
    Spec stripDir;  // a label in strips never becomes a level
    stripDir.width = stripDir.height = 8;
    stripDir.rowsPerStrip = 8;
    stripDir.pieces = {Bytes(8 * 8 * 3, 1)};
    addDir(b, stripDir);
    Spec l1 = l0;
    l1.width = 32;
    l1.height = 24;
    l1.pieces.clear();
    tilePieces(l1, picture(32, 24, 3, 2));
    addDir(b, l1);
    Spec reduced = l1;  // marked as a reduced image: not a level
    reduced.extra = {longs(254, {1})};
    addDir(b, reduced);
    auto src = source(b.bytes());
    vq_ptr<vq_FileInfo> info;
    ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
    EXPECT_TRUE(info->isTiled());
    EXPECT_TRUE(info->hasPyramidLevels());
    ASSERT_EQ(info->getLevelCount(), 2);
    EXPECT_EQ(info->getLevelSizes()[1], IntPair(32, 24));
    EXPECT_EQ(info->getTileSize(), IntPair(16, 16));

    TiffBuilder rgba;
    Spec s;
    s.width = 5;
    s.height = 3;
    s.samples = 4;
    s.rowsPerStrip = 3;
    s.pieces = {pattern(60, 1)};
    addDir(rgba, s);
    auto src2 = source(rgba.bytes());
    ASSERT_TRUE(loader(*src2)->getFileInfo(info.put()));
    EXPECT_EQ(info->getPixelFormat(), 5);
    EXPECT_EQ(info->getPixelFormats(), (std::set<int>{4, 5}));
    EXPECT_FALSE(info->isTiled());
}

TEST(TiffTileLoader, PlainAndPlanarPyramids) {
    for (bool planar : {false, true}) {
        for (int compression : {1, 5}) {
            TiffBuilder b;
            std::vector<Picture> pics = {picture(100, 70, 3, 3), picture(50, 35, 3, 4)};
            for (const Picture& p : pics) {
                Spec s;
                s.width = p.width;
                s.height = p.height;
                s.tile = 32;
                s.compression = compression;
                s.planar = planar;
                if (!planar) {
                    tilePieces(s, p);
                } else {
                    for (int plane = 0; plane < 3; ++plane)
                        for (int y = 0; y < s.height; y += 32)
                            for (int x = 0; x < s.width; x += 32) {
                                Bytes rgbTile = p.region(x, y, 32, 32), one(32 * 32);
                                for (size_t i = 0; i < one.size(); ++i) one[i] = rgbTile[i * 3 + plane];
                                s.pieces.push_back(encode(one, compression));
                            }
                }
                addDir(b, s);
            }
            auto src = source(b.bytes());
            vq_ptr<vq_tileloader_base> t;
            ASSERT_TRUE(loader(*src)->getTileLoader(t.put()));
            EXPECT_EQ(t->getLevelTileCounts(0, 0), IntPair(4, 3));
            EXPECT_EQ(t->getLevelTileCounts(1, 0), IntPair(2, 2));
            // Levels the file lacks have no tiles.
            EXPECT_EQ(t->getLevelTileCounts(2, 0), IntPair(0, 0));
            EXPECT_EQ(t->getLevelTileCounts(-1, 0), IntPair(0, 0));
            EXPECT_TRUE(t->isValidTile(3, 2, 0, 0));
            EXPECT_FALSE(t->isValidTile(4, 0, 0, 0));
            EXPECT_FALSE(t->isValidTile(0, 0, -1, 0));
            EXPECT_FALSE(t->isValidTile(0, 0, 0, 1));
            EXPECT_FALSE(t->hasRawTiles(0));
            // Level 1, then level 0, then level 1 again: the directory follows.
            const int order[][3] = {{1, 1, 1}, {3, 2, 0}, {0, 0, 0}, {0, 1, 1}};
            for (const auto& o : order) {
                const int x = o[0], y = o[1], level = o[2];
                vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(t->loadTile(x, y, level, 0, c.get(), 4)) << planar << compression;
                const int w = std::min(32, pics[level].width - x * 32), h = std::min(32, pics[level].height - y * 32);
                EXPECT_EQ(c->getWidth(), w);
                EXPECT_EQ(c->getHeight(), h);
                EXPECT_EQ(visible(c.get(), 3), pics[level].region(x * 32, y * 32, w, h))
                    << "planar " << planar << " compression " << compression << " tile " << x << "," << y << "@" << level;
            }
            vq_ptr<vq_raw_tile> raw;
            EXPECT_FALSE(t->loadRawTile(0, 0, 0, 0, raw.put()));
        }
    }
}

namespace {

struct JpegTiff {
    std::vector<SplitJpeg> parts;
    std::unique_ptr<MemorySource> src;
};

// 40 x 24 in JPEG tiles of 16 sampled "HxV", under the photometric given;
// photometric YCbCr (6) with a YCbCrSubSampling of 2,2 unless `untagged`.
JpegTiff jpegTiledFile(const std::string& sample, int photometric, bool untagged = false) {
    JpegTiff f;
    TiffBuilder b;
    Spec s;
    s.width = 40;
    s.height = 24;
    s.tile = 16;
    s.compression = 7;
    s.photometric = photometric;
    for (int i = 0; i < 6; ++i) {
        SplitJpeg p = splitJpeg(makeJpeg(16, 16, 70 + i, "-quality 90 -sample " + sample));
        Bytes stored = p.abbreviated;
        if (i % 2) stored.erase(stored.begin(), stored.begin() + 2);
        s.pieces.push_back(stored);
        if (s.tables.empty()) s.tables = p.tables;
        f.parts.push_back(p);
    }
    if (photometric == 6 && !untagged) s.extra = {shorts(530, {2, 2})};
    addDir(b, s);
    f.src = source(b.bytes());
    return f;
}

} // namespace

TEST(TiffTileLoader, JpegTilesRawAndPlanes) {
    JpegTiff f = jpegTiledFile("2x2", 6);
    vq_ptr<vq_tileloader_base> t;
    ASSERT_TRUE(loader(*f.src)->getTileLoader(t.put()));
    EXPECT_TRUE(t->hasRawTiles(0));
    EXPECT_TRUE(t->isJPEG(0));
    EXPECT_EQ(t->getSubsampling(0), 4);
    ASSERT_TRUE(t->isRawYCbCr(0));
    for (int i = 0; i < 6; ++i) {
        vq_ptr<vq_raw_tile> raw;
        ASSERT_TRUE(t->loadRawTile(i % 3, i / 3, 0, 0, raw.put()));
        const Bytes got(raw->getData(), raw->getData() + raw->getDataLength());
        EXPECT_EQ(got.size(), 2 + (f.parts[i].tables.size() - 4) + (f.parts[i].abbreviated.size() - 2));
        EXPECT_EQ(djpeg(got), djpeg(f.parts[i].full)) << i;
        vq_ptr<vq_raw_tile> stored;
        ASSERT_TRUE(t->loadRawTileAsStored(i % 3, i / 3, 0, 0, stored.put()));
        EXPECT_EQ(size_t(stored->getDataLength()), f.parts[i].abbreviated.size() - (i % 2 ? 2 : 0));
    }
    vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                           cb = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                           cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(t->loadTileYCbCr(2, 1, 0, 0, y.get(), cb.get(), cr.get()));
    EXPECT_EQ(IntPair(y->getWidth(), y->getHeight()), IntPair(8, 8));
    EXPECT_EQ(IntPair(cb->getWidth(), cb->getHeight()), IntPair(4, 4));
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(t->loadTile(0, 1, 0, 0, c.get(), 4));
    EXPECT_EQ(IntPair(c->getWidth(), c->getHeight()), IntPair(16, 8));
    const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(f.parts[3].full));
    Bytes want(16 * 8 * 3);
    std::memcpy(want.data(), p.pixels.data(), want.size());
    EXPECT_EQ(visible(c.get(), 3), want);
    vq_ptr<vq_raw_tile> tables;
    ASSERT_TRUE(t->getJpegTables(0, 0, tables.put()));
    EXPECT_EQ(Bytes(tables->getData(), tables->getData() + tables->getDataLength()), f.parts[0].tables);
    vq_ptr<vq_tileDecoder_base> decoder;
    EXPECT_TRUE(t->createTileDecoder(decoder.put(), 0));
    EXPECT_NEAR(t->getQuality(), 90, 2) << "estimated from the tables";
}

// Loader threads read raw tiles of one file at once: the directory choice and
// the read share the file, the assembly of each tile does not.
TEST(TiffTileLoader, RawTilesReadFromManyThreadsEqualTheTilesReadOneByOne) {
    JpegTiff f = jpegTiledFile("2x2", 6);
    vq_ptr<vq_tileloader_base> t;
    ASSERT_TRUE(loader(*f.src)->getTileLoader(t.put()));
    std::vector<Bytes> alone(6);
    for (int i = 0; i < 6; ++i) {
        vq_ptr<vq_raw_tile> raw;
        ASSERT_TRUE(t->loadRawTile(i % 3, i / 3, 0, 0, raw.put()));
        alone[i].assign(raw->getData(), raw->getData() + raw->getDataLength());
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round) {
                const int i = (k + round) % 6;
                vq_ptr<vq_raw_tile> raw;
                if (!t->loadRawTile(i % 3, i / 3, 0, 0, raw.put()) ||
                    Bytes(raw->getData(), raw->getData() + raw->getDataLength()) != alone[i])
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(TiffTileLoader, SubsamplingIsTheTilesOwn) {
    // JPEG tiles keep their chroma sampling in their frames, whatever a
    // YCbCrSubsampling tag says: slides usually carry none (photometric RGB),
    // files of YCbCr tiles one of 2,2 over tiles coded 4:4:4 or 4:2:2, or
    // none, which TIFF reads as 2,2. The tiles decide: the reader opens
    // without a word of its own or of the TIFF library's, the file's
    // description (which a job keeping the source's subsampling asks) and
    // the tile reader say the tiles' sampling, and the tiles decode as djpeg
    // decodes them, as pixels and as Y, Cb and Cr planes of their sampling.
    struct Case {
        const char* sample;
        int photometric;
        bool untagged;
        int expected;
    } cases[] = {{"2x2", 2, false, 4}, {"2x1", 2, false, 2}, {"1x2", 2, false, 3}, {"1x1", 2, false, 1},
                 {"2x2", 6, false, 4}, {"1x1", 6, false, 1}, {"2x1", 6, false, 2}, {"1x1", 6, true, 1},
                 {"2x1", 6, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " photometric " + std::to_string(c.photometric) +
                     (c.untagged ? " untagged" : ""));
        JpegTiff f = jpegTiledFile(c.sample, c.photometric, c.untagged);
        const LibraryLines library;
        vqtest::ScopedRecordingSink lines;
        vq_ptr<vq_tileloader_base> t;
        ASSERT_TRUE(loader(*f.src)->getTileLoader(t.put()));
        EXPECT_EQ(t->getSubsampling(0), c.expected);
        EXPECT_TRUE(t->isRawYCbCr(0));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader(*f.src)->getFileInfo(info.put()));
        EXPECT_EQ(info->getSubsampling(), c.expected);
        const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(f.parts[3].full));
        vq_ptr<imageContainer> pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(t->loadTile(0, 1, 0, 0, pixels.get(), 4));
        EXPECT_EQ(visible(pixels.get(), 3), Bytes(p.pixels.begin(), p.pixels.begin() + 16 * 8 * 3));
        vq_ptr<imageContainer> planes[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                            vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                            vq_ptr<imageContainer>::adopt(imageContainer::create())};
        ASSERT_TRUE(t->loadTileYCbCr(0, 0, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
        int widths[3] = {}, heights[3] = {};
        const std::vector<std::string> turbo = jpegtest::turboPlanes(toString(f.parts[0].full), widths, heights);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(IntPair(planes[k]->getWidth(), planes[k]->getHeight()), IntPair(widths[k], heights[k]));
            EXPECT_EQ(visible(planes[k].get(), 1), toBytes(turbo[size_t(k)])) << "plane " << k;
        }
        EXPECT_TRUE(lines.lines().empty()) << lines.all();
        EXPECT_EQ(library.all(), "");
    }
}

TEST(TiffTileLoader, RgbJpegTilesGetRgbComponentIds) {
    JpegTiff f = jpegTiledFile("1x1", 2);
    vq_ptr<vq_tileloader_base> t;
    ASSERT_TRUE(loader(*f.src)->getTileLoader(t.put()));
    vq_ptr<vq_raw_tile> raw;
    ASSERT_TRUE(t->loadRawTile(0, 0, 0, 0, raw.put()));
    // cjpeg numbers the components 1, 2, 3: they stay; the raw tile is a
    // stand-alone stream either way.
    EXPECT_EQ(djpeg(Bytes(raw->getData(), raw->getData() + raw->getDataLength())), djpeg(f.parts[0].full));
}

TEST(TiffStripLoader, StripsCutFromStoredStrips) {
    struct Case {
        const char* name;
        int width, height, rowsPerStrip, stripHeight, compression;
        bool big, planar;
    } cases[] = {
        {"four stored strips per strip", 50, 100, 16, 40, 1, false, false},
        {"many strips per stored strip", 33, 70, 64, 10, 5, false, false},
        {"whole image as one strip", 20, 20, 7, 20, 1, true, false},
        {"no RowsPerStrip: one strip", 30, 25, -1, 8, 5, false, false},
        {"planar LZW", 21, 40, 16, 12, 5, false, true},
    };
    for (const Case& c : cases) {
        TiffBuilder b(c.big);
        const Picture p = picture(c.width, c.height, 3, 11);
        Spec s;
        s.width = c.width;
        s.height = c.height;
        s.rowsPerStrip = c.rowsPerStrip;
        s.compression = c.compression;
        s.planar = c.planar;
        if (!c.planar) {
            stripPieces(s, p);
        } else {
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < c.height; y += c.rowsPerStrip) {
                    Bytes rows = p.region(0, y, c.width, std::min(c.rowsPerStrip, c.height - y)), one(rows.size() / 3);
                    for (size_t i = 0; i < one.size(); ++i) one[i] = rows[i * 3 + plane];
                    s.pieces.push_back(encode(one, c.compression));
                }
        }
        addDir(b, s);
        auto src = source(b.bytes());
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put())) << c.name;
        EXPECT_EQ(sl->getMaxStripHeight(), c.height);
        ASSERT_TRUE(sl->prepareStrips(c.stripHeight, 4));
        int done = 0, row = 0;
        while (row < c.height) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(sl->readNextStrip(&done, strip.get())) << c.name << " row " << row;
            const int rows = std::min(c.stripHeight, c.height - row);
            EXPECT_EQ(strip->getHeight(), rows);
            EXPECT_EQ(visible(strip.get(), 3), p.region(0, row, c.width, rows)) << c.name << " row " << row;
            row += rows;
            EXPECT_EQ(done, row);
        }
        const int stored = c.rowsPerStrip > 0 ? (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip : 1;
        EXPECT_EQ(static_cast<vq_TIFFStripLoader*>(sl.get())->stripsDecoded, stored) << c.name << ": decoded once each";
        // The whole image read at once is the same picture.
        vq_ptr<imageContainer> whole = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(loader(*src)->loadImage(whole.get(), 4)) << c.name;
        EXPECT_EQ(visible(whole.get(), 3), p.pixels) << c.name;
    }
}

// A tiled image has no strips of its own: the strips the TIFF reader hands
// out are cut from its tiles, across tile rows and at the short last row.
TEST(TiffStripLoader, TiledImagesGiveStripsCutFromTheirTiles) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "BigTIFF" : "TIFF");
        TiffBuilder b(big);
        const Picture p = picture(40, 30, 3, 5);
        Spec s;
        s.width = 40;
        s.height = 30;
        s.tile = 16;
        s.compression = 5;
        tilePieces(s, p);
        addDir(b, s);
        auto src = source(b.bytes());
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        EXPECT_EQ(sl->getImageSize(), IntPair(40, 30));
        ASSERT_TRUE(sl->prepareStrips(12, 4));
        for (int row = 0, done = 0; row < 30; row += 12) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(sl->readNextStrip(&done, strip.get())) << "row " << row;
            EXPECT_EQ(visible(strip.get(), 3), p.region(0, row, 40, std::min(12, 30 - row))) << "row " << row;
        }
    }
}

TEST(TiffStripLoader, RgbaDeliveredAsRgb) {
    TiffBuilder b;
    const Picture p = picture(9, 20, 4, 21);
    Spec s;
    s.width = 9;
    s.height = 20;
    s.samples = 4;
    s.rowsPerStrip = 6;
    stripPieces(s, p);
    addDir(b, s);
    auto src = source(b.bytes());
    Bytes rgbPixels;
    for (size_t i = 0; i < p.pixels.size(); i += 4) rgbPixels.insert(rgbPixels.end(), &p.pixels[i], &p.pixels[i] + 3);

    vq_ptr<vq_stripLoader_base> sl;
    ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
    ASSERT_TRUE(sl->prepareStrips(20, 4));
    vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(sl->readNextStrip(&done, strip.get()));
    EXPECT_EQ(strip->getFormat(), 4);
    EXPECT_EQ(visible(strip.get(), 3), rgbPixels);

    vq_ptr<imageContainer> whole = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(loader(*src)->loadImage(whole.get(), 4));
    EXPECT_EQ(whole->getFormat(), 4);
    EXPECT_EQ(visible(whole.get(), 3), rgbPixels);
    ASSERT_TRUE(loader(*src)->loadImage(whole.get(), 5));
    EXPECT_EQ(visible(whole.get(), 4), p.pixels);
}

// JPEG strips without a YCbCrSubsampling tag, as scanners write them under
// photometric RGB: the file info says the first strip's frame's sampling, so
// that a job keeping the source's subsampling keeps it; strips stored as they
// are say 4:4:4.
TEST(TiffStripLoader, FileInfoSaysTheStripsOwnSubsampling) {
    for (const auto& [sample, expected] : {std::pair{"2x1", 2}, std::pair{"2x2", 4}, std::pair{"1x1", 1}}) {
        SCOPED_TRACE(sample);
        TiffBuilder b;
        Spec s;
        s.width = 24;
        s.height = 20;
        s.rowsPerStrip = 16;
        s.compression = 7;
        s.photometric = 2;
        for (int y = 0; y < s.height; y += 16) {
            SplitJpeg p = splitJpeg(makeJpeg(24, std::min(16, s.height - y), 7 + y, std::string("-sample ") + sample));
            s.pieces.push_back(p.abbreviated);
            if (s.tables.empty()) s.tables = p.tables;
        }
        addDir(b, s);
        auto src = source(b.bytes());
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
        EXPECT_EQ(info->getSubsampling(), expected);
    }
    for (int compression : {1, 5}) {
        SCOPED_TRACE(compression);
        TiffBuilder b;
        addDir(b, rawLevel(40, 24, 16, compression, 3));
        auto src = source(b.bytes());
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
        EXPECT_EQ(info->getSubsampling(), 1);
    }
}

// Files that tifffile writes in every coding the readers know: each file's
// info says how its chroma is sampled, 4:4:4 for every coding that stores
// the pixels as they are (a job keeping the source's subsampling codes
// that), the JPEG strips' own otherwise; every lossless file reads back as
// the picture.
TEST(TiffFileInfo, EveryCodingSaysItsSubsampling) {
    vqtest::requireTool("cjpeg");
    vqtest::requireTool("opj_compress");
    // 40 x 24: grey runs on the left (PackBits runs), a pattern on the right.
    constexpr int w = 40, h = 24;
    std::string ppm = "P6\n40 24\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ppm.push_back(char(x < w / 2 ? y * 9 : x * (5 + c) + y * (3 + 2 * c)));
    const std::string dir = vqtest::scratchDir("tiff_codings");
    ASSERT_TRUE(vqtest::writeFile(dir + "/picture.ppm", ppm));
    std::string said;
    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_TIFF_CODINGS "' '" + dir + "/picture.ppm' '" + dir + "' 2>&1",
                                 &said),
              0)
        << said;
    const Bytes pixels(ppm.end() - w * h * 3, ppm.end());
    const struct {
        const char* file;
        int subsampling;
        bool lossless;
    } cases[] = {{"none", 1, true},       {"lzw", 1, true},          {"deflate8", 1, true},
                 {"deflate32946", 1, true}, {"packbits", 1, true},     {"jpeg2000", 1, true},
                 {"jpeg1x1", 1, false},   {"jpeg2x1", 2, false},     {"jpeg1x2", 3, false},
                 {"jpeg2x2", 4, false},   {"jpeg_ycbcr2x1", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        vq_ptr<vq_stream> stream;
        ASSERT_EQ(openReadStream((dir + "/" + c.file + ".tif").c_str(), stream.put()), 0);
        vq_ptr<vq_loader_base> l;
        ASSERT_TRUE(createTIFFLoader(stream.get(), l.put()));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(l->getFileInfo(info.put()));
        EXPECT_EQ(info->getSubsampling(), c.subsampling);
        if (!c.lossless)
            continue;
        // Tiled or not, the strip reader gives the whole picture as one strip.
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(l->getStripLoader(strips.put()));
        ASSERT_TRUE(strips->prepareStrips(h, 4));
        vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(strips->readNextStrip(&done, strip.get()));
        EXPECT_TRUE(visible(strip.get(), 3) == pixels);
    }
}

TEST(TiffStripLoader, JpegStripsAsPlanes) {
    TiffBuilder b;
    std::vector<std::string> jpegs;
    addDir(b, jpegStrips(24, 39, 16, "2x2", &jpegs));
    auto src = source(b.bytes());
    vq_ptr<vq_stripLoader_base> sl;
    ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
    ASSERT_TRUE(sl->supportsYCbCr());
    EXPECT_EQ(sl->getSubsampling(), 4);
    ASSERT_TRUE(sl->prepareStripsYCbCr(16));
    const int lumaRows[] = {16, 16, 7}, chromaRows[] = {8, 8, 4};
    for (int i = 0; i < 3; ++i) {
        vq_ptr<imageContainer> y = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                               cb = vq_ptr<imageContainer>::adopt(imageContainer::create()),
                               cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
        int done = 0;
        ASSERT_TRUE(sl->readNextStripYCbCr(&done, y.get(), cb.get(), cr.get())) << i;
        EXPECT_EQ(y->getHeight(), lumaRows[i]);
        EXPECT_EQ(cb->getHeight(), chromaRows[i]);
        EXPECT_EQ(cb->getWidth(), 12);
    }
    // Pixel strips decode the same stored strips.
    ASSERT_TRUE(sl->prepareStrips(39, 4));
    vq_ptr<imageContainer> all = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(sl->readNextStrip(&done, all.get()));
    Bytes got = visible(all.get(), 3);
    const jpegtest::Pnm first = jpegtest::parsePnm(djpeg(toBytes(jpegs[0])));
    EXPECT_EQ(0, std::memcmp(got.data(), first.pixels.data(), first.pixels.size()));
}

// JPEG strips sampled 1 x 2 (chroma halved vertically) read as planes: each
// delivered strip carries its luma rows and the chroma rows of them, half as
// many rounded up, also where it is cut across two stored strips and from a
// last stored strip of odd height. The planes are those libturbojpeg decodes
// from the stored strips.
TEST(TiffStripLoader, JpegStripsSampledOneByTwoAsPlanes) {
    TiffBuilder b;
    std::vector<std::string> jpegs;
    const Spec s = jpegStrips(21, 39, 16, "1x2", &jpegs);
    addDir(b, s);
    std::vector<Bytes> want(3);
    int widths[3] = {}, heights[3] = {};
    for (const std::string& jpeg : jpegs) {
        const std::vector<std::string> planes = jpegtest::turboPlanes(jpeg, widths, heights);
        for (int k = 0; k < 3; ++k) want[k].insert(want[k].end(), planes[k].begin(), planes[k].end());
    }
    ASSERT_EQ(widths[1], 21);
    ASSERT_EQ(want[1].size(), size_t(21 * 20));
    auto src = source(b.bytes());
    vq_ptr<vq_stripLoader_base> sl;
    ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
    ASSERT_TRUE(sl->supportsYCbCr());
    EXPECT_EQ(sl->getSubsampling(), 3);
    for (int stripHeight : {16, 10, 39}) {
        SCOPED_TRACE("strips of " + std::to_string(stripHeight));
        ASSERT_TRUE(sl->prepareStripsYCbCr(stripHeight));
        std::vector<Bytes> got(3);
        for (int row = 0, done = 0; row < s.height; row = done) {
            vq_ptr<imageContainer> planes[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                vq_ptr<imageContainer>::adopt(imageContainer::create())};
            ASSERT_TRUE(sl->readNextStripYCbCr(&done, planes[0].get(), planes[1].get(), planes[2].get())) << row;
            const int rows = std::min(stripHeight, s.height - row);
            ASSERT_EQ(done, row + rows);
            for (int k = 0; k < 3; ++k) {
                const IntPair size(planes[k]->getWidth(), planes[k]->getHeight());
                ASSERT_EQ(size, IntPair(21, k == 0 ? rows : (rows + 1) / 2)) << "plane " << k;
                const Bytes part = visible(planes[k].get(), 1);
                got[k].insert(got[k].end(), part.begin(), part.end());
            }
        }
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(got[k] == want[k]) << "plane " << k;
    }
}

namespace {

// Collects the reader messages of a scope.
class Messages : public ReaderMessageSink {
public:
    Messages() : scope_(this) {}
    void readerMessage(const char* line) override { text += line; }
    std::string text;

private:
    ReaderMessageScope scope_;
};

// What a strip reader delivers of a whole image: its pixels read in strips
// of 10 rows (each cut across stored strips) and its Y, Cb and Cr planes
// read in strips of 16.
struct StripPicture {
    Bytes pixels;
    std::vector<Bytes> planes = std::vector<Bytes>(3);
};

// One pass of a strip reader from the top: its pixels in strips of 10 rows
// (one sample string) or its Y, Cb and Cr planes in strips of 16 (three),
// until the image ends or a strip fails; `rows` are the rows delivered.
struct StripPass {
    std::vector<Bytes> samples;
    int rows = 0;
    bool whole = false;
};

StripPass readPass(vq_stripLoader_base* sl, int height, bool planes) {
    StripPass p;
    p.samples.resize(planes ? 3 : 1);
    if (!(planes ? sl->prepareStripsYCbCr(16) : sl->prepareStrips(10, 4))) return p;
    while (p.rows < height) {
        vq_ptr<imageContainer> c[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                       vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                       vq_ptr<imageContainer>::adopt(imageContainer::create())};
        if (!(planes ? sl->readNextStripYCbCr(&p.rows, c[0].get(), c[1].get(), c[2].get())
                     : sl->readNextStrip(&p.rows, c[0].get())))
            return p;
        for (size_t k = 0; k < p.samples.size(); ++k) {
            const Bytes part = visible(c[k].get(), planes ? 1 : 3);
            p.samples[k].insert(p.samples[k].end(), part.begin(), part.end());
        }
    }
    p.whole = true;
    return p;
}

StripPicture readStrips(vq_stripLoader_base* sl, int height) {
    const StripPass pixels = readPass(sl, height, false);
    EXPECT_TRUE(pixels.whole) << "pixel strip after row " << pixels.rows;
    const StripPass planes = readPass(sl, height, true);
    EXPECT_TRUE(planes.whole) << "plane strip after row " << planes.rows;
    return {pixels.samples[0], planes.samples};
}

// The top-left w x h samples of rows `width` samples long.
Bytes topLeft(const std::string& samples, int width, int channels, int w, int h) {
    Bytes out;
    for (int r = 0; r < h; ++r) {
        const auto row = samples.begin() + ptrdiff_t(r) * width * channels;
        out.insert(out.end(), row, row + ptrdiff_t(w) * channels);
    }
    return out;
}

// The picture of JPEG streams stacked: djpeg's pixels and libturbojpeg's
// planes of each. Given the strips of the image they make (a width, rows
// per strip, the image's height; 4:2:0 chroma), each stream is cut to its
// strip.
StripPicture decodedByLibjpeg(const std::vector<std::string>& jpegs, int width = 0, int rows = 0, int height = 0) {
    StripPicture p;
    for (size_t i = 0; i < jpegs.size(); ++i) {
        const jpegtest::Pnm pnm = jpegtest::parsePnm(djpeg(toBytes(jpegs[i])));
        int widths[3] = {}, heights[3] = {};
        const std::vector<std::string> planes = jpegtest::turboPlanes(jpegs[i], widths, heights);
        const int w = width ? width : pnm.width, h = rows ? std::min(rows, height - int(i) * rows) : pnm.height;
        const Bytes pixels = topLeft(pnm.pixels, pnm.width, 3, w, h);
        p.pixels.insert(p.pixels.end(), pixels.begin(), pixels.end());
        for (int k = 0; k < 3; ++k) {
            const Bytes plane = width == 0 ? toBytes(planes[k])
                                : k == 0   ? topLeft(planes[k], widths[k], 1, w, h)
                                           : topLeft(planes[k], widths[k], 1, (w + 1) / 2, (h + 1) / 2);
            p.planes[k].insert(p.planes[k].end(), plane.begin(), plane.end());
        }
    }
    return p;
}

// A tile reader of the bytes, as a TIFF or as a slide.
vq_ptr<vq_tileloader_base> tileReader(MemorySource& src, bool slide) {
    vq_ptr<vq_tileloader_base> t;
    if (slide)
        EXPECT_TRUE(createSVSRawTileLoader(src.stream.get(), t.put()));
    else
        EXPECT_TRUE(loader(src)->getTileLoader(t.put()));
    return t;
}

// A 40 x 24 level of JPEG tiles of 16 (3 x 2, the edge tiles 8 wide or
// high) whose tiles offer no planes (and on the slide reader nothing to
// copy undecoded): every tile decodes to its part of `picture`, each sample
// within `tolerance`.
void expectTilesDecodeToThePicture(vq_tileloader_base* t, bool slide, const Bytes& picture, int tolerance = 0) {
    EXPECT_FALSE(t->isRawYCbCr(0));
    if (slide) {
        EXPECT_FALSE(t->hasRawTiles(0) || t->isJPEG(0));
    }
    const int width = 40;
    for (int i = 0; i < 6; ++i) {
        const int x = i % 3, y = i / 3, w = x == 2 ? 8 : 16, h = y == 1 ? 8 : 16;
        vq_ptr<imageContainer> pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(t->loadTile(x, y, 0, 0, pixels.get(), 4)) << "tile " << i;
        Bytes want;
        for (int r = 0; r < h; ++r) {
            const auto row = picture.begin() + ptrdiff_t((y * 16 + r) * width + x * 16) * 3;
            want.insert(want.end(), row, row + w * 3);
        }
        EXPECT_LE(largestDifference(toString(visible(pixels.get(), 3)), toString(want)), tolerance) << "tile " << i;
    }
}

} // namespace

// YCbCr JPEG strips coded 4:4:4 or 4:2:2 under a YCbCrSubsampling of 2,2,
// or under none (which TIFF reads as 2,2): the strips' own sampling decides.
// The strip reader opens without a word of its own or of the TIFF
// library's, says the strips' sampling, as the file's description does,
// and delivers, as pixels and as planes of that sampling, what djpeg and
// libturbojpeg decode of each strip.
TEST(TiffStripLoader, StripsTakeTheirOwnSamplingWhateverTheTagSays) {
    const int width = 24, height = 39, rows = 16;
    for (const auto& [sample, code] : {std::pair{"1x1", 1}, std::pair{"2x1", 2}})
        for (const bool tagged : {true, false}) {
            SCOPED_TRACE(std::string(sample) + (tagged ? " under 2,2" : " untagged"));
            std::vector<std::string> jpegs;
            Spec s = jpegStrips(width, height, rows, sample, &jpegs);
            s.extra = tagged ? std::vector<Entry>{shorts(530, {2, 2})} : std::vector<Entry>{};
            auto src = fileOf(s);
            const LibraryLines library;
            const Messages messages;
            vq_ptr<vq_FileInfo> info;
            ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
            EXPECT_EQ(info->getSubsampling(), code);
            vq_ptr<vq_stripLoader_base> sl;
            ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
            EXPECT_TRUE(sl->supportsYCbCr());
            EXPECT_EQ(sl->getSubsampling(), code);
            const StripPicture got = readStrips(sl.get(), height), want = decodedByLibjpeg(jpegs);
            EXPECT_TRUE(got.pixels == want.pixels);
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(got.planes[size_t(k)] == want.planes[size_t(k)]) << "plane " << k;
            EXPECT_EQ(messages.text, "");
            EXPECT_EQ(library.all(), "");
        }
}

// JPEG pieces whose chroma is sampled at no subsampling code (Cb 2x1 beside
// Cr 1x1 under a 2x2 luma, Cr finer than Cb, chroma as fine as a 2x1 luma):
// their planes do not have the sizes of the code of their largest factors.
// Strips, tiles and the strips cut from tiles, through the TIFF reader, and
// tiles through the slide reader, offer no planes and nothing to copy
// undecoded, say that code (which a job keeping the source's subsampling
// codes) and deliver the pixels djpeg decodes of each piece. Planes asked for
// anyway are refused, the tile and its sampling named. A smaller level so
// sampled under a level 0 at a code gives no planes, level 0 still does.
TEST(TiffReaders, JpegPiecesSampledAtNoCodeGiveTheirPixelsNotPlanes) {
    struct Case {
        const char* sample;
        int code;
        const char* factors;
    } cases[] = {{"2x2,2x1,1x1", 4, "2x2, 2x1, 1x1"}, {"2x2,1x1,1x2", 4, "2x2, 1x1, 1x2"},
                 {"2x1,2x1,2x1", 2, "2x1, 2x1, 2x1"}};
    // A tiled level of w x h in JPEG tiles of 16 sampled as given, its
    // tiles' complete streams in `parts`.
    const auto tiledLevel = [](int w, int h, const std::string& sample, int seed, std::vector<SplitJpeg>* parts) {
        Spec s;
        s.width = w;
        s.height = h;
        s.tile = 16;
        s.compression = 7;
        for (int i = 0; i < ((w + 15) / 16) * ((h + 15) / 16); ++i) {
            parts->push_back(splitJpeg(makeJpeg(16, 16, seed + i, "-quality 90 -sample " + sample)));
            s.pieces.push_back(parts->back().abbreviated);
            if (s.tables.empty()) s.tables = parts->back().tables;
        }
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const int width = 40, height = 24;
        {
            SCOPED_TRACE("strips");
            std::vector<std::string> jpegs;
            auto src = fileOf(jpegStrips(width, height, 16, c.sample, &jpegs));
            vq_ptr<vq_FileInfo> info;
            ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
            EXPECT_EQ(info->getSubsampling(), c.code);
            vq_ptr<vq_stripLoader_base> sl;
            ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
            EXPECT_FALSE(sl->supportsYCbCr());
            EXPECT_EQ(sl->getSubsampling(), c.code);
            Bytes want;
            for (const std::string& jpeg : jpegs) {
                const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(toBytes(jpeg)));
                want.insert(want.end(), p.pixels.begin(), p.pixels.end());
            }
            const StripPass pass = readPass(sl.get(), height, false);
            EXPECT_TRUE(pass.whole);
            EXPECT_TRUE(pass.samples[0] == want);
        }
        std::vector<SplitJpeg> parts;
        TiffBuilder b;
        addDir(b, tiledLevel(width, height, c.sample, 30, &parts));
        auto src = source(b.bytes());
        // The picture djpeg decodes of the tiles, each cut to the image.
        std::vector<jpegtest::Pnm> decoded;
        for (const SplitJpeg& part : parts) decoded.push_back(jpegtest::parsePnm(djpeg(part.full)));
        Bytes picture(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(&picture[(size_t(y) * width + x) * 3],
                            &decoded[size_t(y / 16 * 3 + x / 16)].pixels[size_t((y % 16) * 16 + x % 16) * 3], 3);
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(slide ? "slide tiles" : "tiles");
            const vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->getSubsampling(0), c.code);
            // The slide reader offers raw tiles only where they may pass.
            expectTilesDecodeToThePicture(t.get(), slide, picture);
            const Messages messages;
            vq_ptr<imageContainer> planes[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                vq_ptr<imageContainer>::adopt(imageContainer::create())};
            EXPECT_FALSE(t->loadTileYCbCr(1, 0, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
            EXPECT_EQ(messages.text, std::string("JPEG tile x:1 y:0 on level 0 gives no Y, Cb and Cr planes: its "
                                                 "components are sampled ") +
                                         c.factors + ", at no subsampling code\n");
        }
        {
            SCOPED_TRACE("strips cut from tiles");
            vq_ptr<vq_stripLoader_base> sl;
            ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
            EXPECT_FALSE(sl->supportsYCbCr());
            const StripPass pass = readPass(sl.get(), height, false);
            EXPECT_TRUE(pass.whole);
            EXPECT_TRUE(pass.samples[0] == picture);
        }
        {
            SCOPED_TRACE("a smaller level so sampled");
            std::vector<SplitJpeg> levels;
            TiffBuilder pyramid;
            addDir(pyramid, tiledLevel(width, height, "2x2", 50, &levels));
            addDir(pyramid, tiledLevel(20, 12, c.sample, 60, &levels));
            auto two = source(pyramid.bytes());
            for (const bool slide : {false, true}) {
                const vq_ptr<vq_tileloader_base> t = tileReader(*two, slide);
                ASSERT_TRUE(t);
                EXPECT_TRUE(t->isRawYCbCr(0)) << slide;
                EXPECT_EQ(t->getLevelSubsampling(0, 0), 4) << slide;
                EXPECT_EQ(t->getLevelSubsampling(1, 0), 5) << slide;
            }
        }
    }
}

// Four-ink JPEG pieces (CMYK or YCCK, under the Adobe marker or without it,
// baseline or progressive) of a file tagged Photometric separated with four
// samples: strips, tiles and the strips cut from tiles through the TIFF
// reader, and tiles through the slide reader, deliver the RGB djpeg shows of
// each piece, cut to the picture, without a word. Baseline pieces share one
// JPEGTables, progressive ones carry their own. None offers planes or a
// tile to copy undecoded. The vector paths' YCCK conversion may leave an ink
// one off the JPEG library's; the generic path's is exact.
TEST(TiffReaders, FourInkJpegPiecesGiveTheRgbDjpegShows) {
    const struct Case {
        const char* name;
        bool ycck, adobe, progressive;
    } cases[] = {{"CMYK", false, true, false},
                 {"CMYK without the Adobe marker", false, false, false},
                 {"YCCK", true, true, false},
                 {"progressive YCCK", true, true, true},
                 {"progressive CMYK without the Adobe marker", false, false, true}};
    const int width = 40, height = 24, side = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int tolerance = c.ycck && c.adobe && processorDispatchIndex != 0 ? 1 : 0;
        // The pieces of w x h each (the last strip of its rows alone),
        // coded as the case says, in `spec`, and the picture djpeg decodes
        // of them, each cut to its part of it.
        const auto make = [&](Spec& spec, int w, int h) {
            Bytes picture(size_t(width) * height * 3);
            for (int y = 0; y < height; y += h)
                for (int x = 0; x < width; x += w) {
                    const int coded = spec.tile != 0 ? h : std::min(h, height - y);
                    std::string jpeg = jpegtest::cmykJpeg(w, coded, 85, c.ycck, [&](int px, int py, int k) {
                        return uint8_t((px + x) * (3 + k) + (py + y) * (5 - k) + k * 60);
                    });
                    if (c.progressive) jpeg = jpegtest::runTool("jpegtran", "-progressive", jpeg);
                    if (!c.adobe) jpeg = jpegtest::withoutAdobeMarker(jpeg);
                    const SplitJpeg split = splitJpeg(jpeg);
                    spec.pieces.push_back(c.progressive ? split.full : split.abbreviated);
                    if (!c.progressive && spec.tables.empty()) spec.tables = split.tables;
                    const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(split.full));
                    EXPECT_EQ(p.channels, 3);
                    for (int r = 0; r < coded && y + r < height; ++r)
                        std::memcpy(&picture[(size_t(y + r) * width + x) * 3], &p.pixels[size_t(r) * w * 3],
                                    size_t(std::min(w, width - x)) * 3);
                }
            return picture;
        };
        // The file's strip reader gives the picture, as pixels only.
        const auto stripsShow = [&](MemorySource& file, const Bytes& picture) {
            vq_ptr<vq_stripLoader_base> sl;
            ASSERT_TRUE(loader(file)->getStripLoader(sl.put()));
            EXPECT_FALSE(sl->supportsYCbCr());
            const StripPass pass = readPass(sl.get(), height, false);
            EXPECT_TRUE(pass.whole) << "after row " << pass.rows;
            EXPECT_LE(largestDifference(toString(pass.samples[0]), toString(picture)), tolerance);
        };
        const Messages messages;
        {
            SCOPED_TRACE("strips");
            Spec strips = jpegStripDir(width, height, side, 5, 4);
            const Bytes picture = make(strips, width, side);
            stripsShow(*fileOf(strips), picture);
        }
        Spec tiles;
        tiles.width = width;
        tiles.height = height;
        tiles.tile = side;
        tiles.compression = 7;
        tiles.photometric = 5;
        tiles.samples = 4;
        const Bytes picture = make(tiles, side, side);
        auto src = fileOf(tiles);
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(slide ? "slide tiles" : "tiles");
            const vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
            ASSERT_TRUE(t);
            expectTilesDecodeToThePicture(t.get(), slide, picture, tolerance);
        }
        {
            SCOPED_TRACE("strips cut from tiles");
            stripsShow(*src, picture);
        }
        EXPECT_EQ(messages.text, "");
    }
    // Inks stored as separate planes, one grey JPEG per ink, are refused
    // when the file is opened, strips and tiles alike (the slide reader's
    // too), naming their samples.
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles of separate planes" : "strips of separate planes");
        Spec planes = jpegStripDir(width, height, height, 5, 4);
        planes.planar = true;
        planes.tile = tiled ? side : 0;
        const int pieces = tiled ? 6 : 1;
        for (int i = 0; i < 4 * pieces; ++i) {
            const SplitJpeg split = splitJpeg(jpegtest::cjpeg("-quality 85", tiled ? side : width,
                                                              tiled ? side : height, true, i));
            planes.pieces.push_back(split.abbreviated);
            if (planes.tables.empty()) planes.tables = split.tables;
        }
        auto src = fileOf(planes);
        vq_ptr<vq_stripLoader_base> sl;
        vq_ptr<vq_tileloader_base> t;
        const std::pair<const char*, std::function<bool()>> readers[] = {
            {"strip reader", [&] { return loader(*src)->getStripLoader(sl.put()); }},
            {"tile reader", [&] { return loader(*src)->getTileLoader(t.put()); }},
            {"slide reader", [&] { return createSVSRawTileLoader(src->stream.get(), t.put()); }}};
        for (const auto& [name, open] : readers) {
            if (!tiled && std::string(name) != "strip reader") continue;
            SCOPED_TRACE(name);
            const Messages messages;
            EXPECT_FALSE(open());
            EXPECT_EQ(messages.text, "TIFF samples (photometric 5, 4 per pixel of 8 bits) are not supported\n");
        }
    }
}

// JPEG strips of a file without JPEGTables, each a complete JPEG with its
// own tables as TIFF allows: the strips deliver, as pixels and as planes,
// what djpeg and libturbojpeg decode from each stored strip, also when every
// strip has tables of its own quality; strips of one quality give what the
// same strips give with their tables moved into JPEGTables. Strips that hold
// no tables in a file without JPEGTables fail, and the reader says why.
TEST(TiffStripLoader, JpegStripsWithoutJpegTablesCarryTheirOwn) {
    const int width = 24, height = 39, rows = 16;
    std::vector<std::string> shared;
    const Spec withTables = jpegStrips(width, height, rows, "2x2", &shared);
    Spec ownTables = withTables, ownQualities = withTables, noTables = withTables;
    ownTables.tables.clear();
    ownQualities.tables.clear();
    noTables.tables.clear();
    std::vector<std::string> qualities;
    for (size_t i = 0; i < shared.size(); ++i) {
        ownTables.pieces[i] = toBytes(shared[i]);
        const int y = int(i) * rows;
        qualities.push_back(makeJpeg(width, std::min(rows, height - y), 90 + y,
                                     "-quality " + std::to_string(40 + 25 * int(i)) + " -sample 2x2"));
        ownQualities.pieces[i] = toBytes(qualities.back());
    }
    const StripPicture wantShared = decodedByLibjpeg(shared), wantQualities = decodedByLibjpeg(qualities);
    const struct {
        const char* name;
        const Spec& spec;
        const StripPicture& want;
    } cases[] = {{"tables in JPEGTables", withTables, wantShared},
                 {"tables in every strip", ownTables, wantShared},
                 {"tables of its own quality in every strip", ownQualities, wantQualities}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = fileOf(c.spec);
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        ASSERT_TRUE(sl->supportsYCbCr());
        EXPECT_EQ(sl->getSubsampling(), 4);
        const StripPicture got = readStrips(sl.get(), height);
        EXPECT_TRUE(got.pixels == c.want.pixels);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(got.planes[k] == c.want.planes[k]) << "plane " << k;
    }
    auto src = fileOf(noTables);
    vq_ptr<vq_stripLoader_base> sl;
    ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
    const Messages messages;
    EXPECT_FALSE(sl->prepareStrips(16, 4));
    EXPECT_NE(messages.text.find("JPEG strip 0 holds no tables of its own, and the file keeps no JPEGTables\n"),
              std::string::npos)
        << messages.text;
}

// Grey JPEG strips (one component, the file MinIsBlack, tables in
// JPEGTables or in every strip) deliver their grey as RGB pixels, each
// sample in all three channels, as djpeg decodes each stored strip; they
// offer no planes. A plain grey JPEG converts, and so does such a TIFF.
TEST(TiffStripLoader, GreyJpegStripsDeliverTheirGreyAsRgb) {
    const int width = 24, height = 39, rows = 16;
    std::vector<std::string> jpegs;
    Spec shared = greyJpegStrips(width, height, rows, 1, &jpegs);
    Spec own = shared;
    own.tables.clear();
    Bytes want;
    for (size_t i = 0; i < jpegs.size(); ++i) {
        own.pieces[i] = toBytes(jpegs[i]);
        const jpegtest::Pnm grey = jpegtest::parsePnm(djpeg(toBytes(jpegs[i])));
        ASSERT_EQ(grey.channels, 1);
        for (const char v : grey.pixels) want.insert(want.end(), 3, uint8_t(v));
    }
    for (const Spec* spec : {&shared, &own}) {
        SCOPED_TRACE(spec == &shared ? "tables in JPEGTables" : "tables in every strip");
        auto src = fileOf(*spec);
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        EXPECT_FALSE(sl->supportsYCbCr());
        ASSERT_TRUE(sl->prepareStrips(10, 4));
        Bytes got;
        for (int done = 0; done < height;) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(sl->readNextStrip(&done, strip.get())) << "after row " << done;
            const Bytes part = visible(strip.get(), 3);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(got == want);
    }
}

// Grey strips tagged MinIsWhite are refused when the strip reader opens,
// JPEG strips (which would decode as MinIsBlack, the picture's negative) as
// uncompressed ones are, with the same reason. So are MinIsWhite tiles of
// every compression that stores samples as they are (uncompressed, LZW,
// Deflate, PackBits), when the tile reader opens, with the same line once
// though the strip reader is asked after it.
TEST(TiffStripLoader, MinIsWhiteStripsAreRefusedWithTheirSamples) {
    for (const int compression : {1, 5, 8, 32773}) {
        SCOPED_TRACE("tiles of compression " + std::to_string(compression));
        Spec tiles;
        tiles.width = 40;
        tiles.height = 24;
        tiles.tile = 16;
        tiles.compression = compression;
        tiles.photometric = 0;
        tiles.samples = 1;
        tiles.pieces.assign(6, Bytes(256, 40));
        auto src = fileOf(tiles);
        vqtest::ScopedRecordingSink lines;
        vq_ptr<vq_tileloader_base> t;
        EXPECT_FALSE(loader(*src)->getTileLoader(t.put()));
        vq_ptr<vq_stripLoader_base> sl;
        EXPECT_FALSE(loader(*src)->getStripLoader(sl.put()));
        const std::vector<std::string> told = lines.lines();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), "TIFF samples (photometric 0, 1 per pixel of 8 bits) are not supported\n");
        // The strip reader says it again; a job's log keeps a line told
        // twice in a row once.
        for (const std::string& line : told) EXPECT_EQ(line, told.front());
    }

    const int width = 24, height = 39, rows = 16;
    std::vector<std::string> jpegs;
    Spec jpeg = greyJpegStrips(width, height, rows, 0, &jpegs);
    Spec plain = jpeg;
    plain.compression = 1;
    plain.tables.clear();
    for (int y = 0, i = 0; y < height; y += rows, ++i)
        plain.pieces[size_t(i)] = Bytes(size_t(width) * std::min(rows, height - y), 40);
    for (const Spec* spec : {&plain, &jpeg}) {
        SCOPED_TRACE(spec == &plain ? "uncompressed" : "JPEG");
        auto src = fileOf(*spec);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
        const Messages messages;
        vq_ptr<vq_stripLoader_base> sl;
        EXPECT_FALSE(loader(*src)->getStripLoader(sl.put()));
        EXPECT_EQ(messages.text, "TIFF samples (photometric 0, 1 per pixel of 8 bits) are not supported\n");
    }
}

// A JPEG strip's frame is held to the strip its tags give: the image's
// width, and rows per strip or, in the last strip, the rows that remain
// (24 x 39 pixels, 4:2:0 strips of 16 rows: the last holds 7). A frame that
// does not cover its strip fails the strip, as pixels and as planes, and the
// reader names the strip and both sizes; a larger frame is cut to its strip,
// the log saying so once, and every strip delivers what djpeg and
// libturbojpeg decode of its stored strip, cut to it.
TEST(TiffStripLoader, JpegStripFramesAreHeldToTheirStrips) {
    const int width = 24, height = 39, rows = 16;
    const struct {
        const char* name;
        int strip, frameWidth, frameHeight;
        bool refused;
        std::string line;
    } cases[] = {
        {"frames as the tags say", 2, 24, 7, false, ""},
        {"second strip of 8 rows", 1, 24, 8, true, "JPEG strip 1 holds 24 x 8 pixels, which do not cover its 24 x 16\n"},
        {"second strip narrower", 1, 16, 16, true, "JPEG strip 1 holds 16 x 16 pixels, which do not cover its 24 x 16\n"},
        {"second strip narrower and taller", 1, 16, 24, true,
         "JPEG strip 1 holds 16 x 24 pixels, which do not cover its 24 x 16\n"},
        {"last strip short of the rows that remain", 2, 24, 6, true,
         "JPEG strip 2 holds 24 x 6 pixels, which do not cover its 24 x 7\n"},
        {"second strip taller", 1, 24, 24, false,
         "JPEG strip 1 holds 24 x 24 pixels, more than its 24 x 16: cut to them\n"},
        {"second strip wider", 1, 40, 16, false,
         "JPEG strip 1 holds 40 x 16 pixels, more than its 24 x 16: cut to them\n"},
        {"last strip of the full rows per strip", 2, 24, 16, false,
         "JPEG strip 2 holds 24 x 16 pixels, more than its 24 x 7: cut to them\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> jpegs;
        Spec s = jpegStrips(width, height, rows, "2x2", &jpegs);
        jpegs[size_t(c.strip)] = makeJpeg(c.frameWidth, c.frameHeight, 5, "-quality 90 -sample 2x2");
        s.pieces[size_t(c.strip)] = splitJpeg(jpegs[size_t(c.strip)]).abbreviated;
        auto src = fileOf(s);
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        ASSERT_TRUE(sl->supportsYCbCr());
        const Messages messages;
        if (!c.refused) {
            const StripPicture got = readStrips(sl.get(), height);
            const StripPicture want = decodedByLibjpeg(jpegs, width, rows, height);
            EXPECT_TRUE(got.pixels == want.pixels);
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(got.planes[k] == want.planes[k]) << "plane " << k;
            EXPECT_EQ(messages.text, c.line);
            continue;
        }
        for (const bool planes : {false, true}) {
            SCOPED_TRACE(planes ? "planes" : "pixels");
            const Messages refusal;
            const StripPass pass = readPass(sl.get(), height, planes);
            EXPECT_FALSE(pass.whole);
            EXPECT_LE(pass.rows, c.strip * rows);
            EXPECT_EQ(refusal.text, c.line);
        }
    }
}

// Every JPEG strip, the first included, is held to its file's tags (as many
// components as SamplesPerPixel; for YCbCr, colours coded as YCbCr) and to
// the file's first strip (its components, sampling and colour coding), as
// pixels and as planes alike: a 4:2:0 YCbCr file (24 x 39 in strips of 16)
// with a grey strip first, in the middle or last, a 4:4:4 strip first or in
// the middle, an RGB-coded strip first or in the middle; a grey file with a
// colour strip first or in the middle. A first strip unlike the tags, or
// unlike the strips after it (which agree), is refused when the strip
// reader opens; a later one fails its strip on both roads, the strips before
// it delivered. The reader names the strip and says why once.
TEST(TiffStripLoader, JpegStripsAreHeldToTheirTagsAndTheFilesFirstStrip) {
    const int width = 24, height = 39, rows = 16;
    const std::string grey = "-quality 90 -grayscale", colour = "-quality 90 -sample 2x2",
                      rgb = "-quality 90 -rgb -sample 2x2,1x1,1x1", full = "-quality 90 -sample 1x1";
    const struct {
        const char* name;
        bool greyFile;
        int strip;
        std::string options;
        std::string line;
    } cases[] = {
        {"grey first strip", false, 0, grey,
         "JPEG strip 0 is grey (one-component), where the file's tags give 3 samples per pixel: it cannot be "
         "converted\n"},
        {"grey middle strip", false, 1, grey,
         "JPEG strip 1 is grey (one-component), where the file's first strip holds 3 components: it cannot be "
         "converted\n"},
        {"grey last strip", false, 2, grey,
         "JPEG strip 2 is grey (one-component), where the file's first strip holds 3 components: it cannot be "
         "converted\n"},
        {"4:4:4 first strip", false, 0, full,
         "JPEG strip 0, the file's first strip, samples its components 1x1, 1x1, 1x1, where the strips after it "
         "sample theirs 2x2, 1x1, 1x1: it cannot be converted\n"},
        {"4:4:4 middle strip", false, 1, full,
         "JPEG strip 1 samples its components 1x1, 1x1, 1x1, where the file's first strip samples them 2x2, 1x1, "
         "1x1: it cannot be converted\n"},
        {"RGB-coded first strip", false, 0, rgb,
         "JPEG strip 0 is coded as RGB, where the file's tags say YCbCr: it cannot be converted\n"},
        {"RGB-coded middle strip", false, 1, rgb,
         "JPEG strip 1 is coded as RGB, where the file's first strip is coded as YCbCr: it cannot be converted\n"},
        {"colour first strip of a grey file", true, 0, colour,
         "JPEG strip 0 holds 3 components, where the file's tags give one sample per pixel: it cannot be "
         "converted\n"},
        {"colour middle strip of a grey file", true, 1, colour,
         "JPEG strip 1 holds 3 components, where the file's first strip holds 1: it cannot be converted\n"},
    };
    std::vector<std::string> jpegs;
    const Spec colourFile = jpegStrips(width, height, rows, "2x2", &jpegs),
               greyFile = greyJpegStrips(width, height, rows, 1, &jpegs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s = c.greyFile ? greyFile : colourFile;
        const int stripRows = std::min(rows, height - c.strip * rows);
        s.pieces[size_t(c.strip)] = splitJpeg(makeJpeg(width, stripRows, 5, c.options)).abbreviated;
        auto src = fileOf(s);
        const Messages messages;
        vq_ptr<vq_stripLoader_base> sl;
        if (c.strip == 0) {
            EXPECT_FALSE(loader(*src)->getStripLoader(sl.put()));
            EXPECT_EQ(messages.text, c.line);
            continue;
        }
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        EXPECT_EQ(sl->supportsYCbCr(), !c.greyFile);
        for (const bool planes : {false, true}) {
            if (planes && c.greyFile) continue;
            SCOPED_TRACE(planes ? "planes" : "pixels");
            const StripPass pass = readPass(sl.get(), height, planes);
            EXPECT_FALSE(pass.whole);
            EXPECT_LE(pass.rows, c.strip * rows);
            EXPECT_EQ(messages.text, c.line);
        }
    }
}

namespace {

// Red, green and blue stored as separate planes (PlanarConfiguration 2) of
// grey JPEG pieces, each a grey JPEG cjpeg writes of its own pattern, their
// tables in JPEGTables, and, when asked for, the grey pixels djpeg decodes
// from each piece.
struct GreyPlanes {
    Spec spec;
    std::vector<jpegtest::Pnm> decoded;  // per piece, in the file's order

    // Puts a grey JPEG of w x h pixels in place of piece k.
    void replace(size_t k, int w, int h, int seed) {
        const std::string jpeg = jpegtest::cjpeg("-quality 85", w, h, true, seed);
        spec.pieces[k] = splitJpeg(jpeg).abbreviated;
        if (!decoded.empty()) decoded[k] = jpegtest::parsePnm(djpeg(toBytes(jpeg)));
    }
    // The RGB picture of the image as djpeg decodes the pieces, each cut to
    // its strip or tile inside the image.
    Bytes picture() const {
        const Spec& s = spec;
        Bytes rgb(size_t(s.width) * s.height * 3, 0);
        const int pieceWidth = s.tile ? s.tile : s.width, pieceHeight = s.tile ? s.tile : s.rowsPerStrip;
        const int across = (s.width + pieceWidth - 1) / pieceWidth;
        const size_t perPlane = decoded.size() / 3;
        for (size_t k = 0; k < decoded.size(); ++k) {
            const int i = int(k % perPlane), x0 = i % across * pieceWidth, y0 = i / across * pieceHeight;
            const jpegtest::Pnm& grey = decoded[k];
            for (int r = 0; r < std::min(pieceHeight, grey.height) && y0 + r < s.height; ++r)
                for (int c = 0; c < std::min(pieceWidth, grey.width) && x0 + c < s.width; ++c)
                    rgb[(size_t(y0 + r) * s.width + x0 + c) * 3 + k / perPlane] =
                        uint8_t(grey.pixels[size_t(r) * grey.width + c]);
        }
        return rgb;
    }
};

// Such a file of strips of `rows` rows, or of tiles of `tile` pixels when
// `tile` is not 0; `decode`: djpeg decodes every piece.
GreyPlanes greyJpegPlanes(int width, int height, int rows, int tile, bool decode) {
    GreyPlanes g;
    g.spec = jpegStripDir(width, height, rows, 2, 3);
    g.spec.tile = tile;
    g.spec.planar = true;
    const int across = tile ? (width + tile - 1) / tile : 1;
    const int down = tile ? (height + tile - 1) / tile : (height + rows - 1) / rows;
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < across * down; ++i) {
            const int w = tile ? tile : width, h = tile ? tile : std::min(rows, height - i * rows);
            const std::string jpeg = jpegtest::cjpeg("-quality 85", w, h, true, 40 * plane + i);
            const SplitJpeg split = splitJpeg(jpeg);
            g.spec.pieces.push_back(split.abbreviated);
            if (g.spec.tables.empty()) g.spec.tables = split.tables;
            if (decode) g.decoded.push_back(jpegtest::parsePnm(djpeg(split.full)));
        }
    return g;
}

} // namespace

// Red, green and blue stored as separate planes of grey JPEG pieces (24 x 39
// in 16-row strips, or 32 x 16 in 16-pixel tiles) are decoded plane by plane
// into djpeg's picture of their pieces, and every plane's frame is held to
// its strip or tile as interleaved pieces are: one that does not cover it
// fails it, where the library alone would decode a shorter frame into the
// top of the piece and leave the rest unwritten; a strip coded taller (the
// last one at the full rows per strip) or wider is cut to its strip as
// interleaved strips are, the log saying so once. A piece is named with its
// plane, a strip counted within its plane (the file stores plane 1's strips
// 0 to 2 as its strips 3 to 5).
TEST(TiffStripLoader, JpegPlanesAreHeldToTheirStripsAndTiles) {
    const struct {
        const char* name;
        size_t piece;
        int frameWidth, frameHeight;
        bool whole;
        std::string line;
    } strips[] = {
        {"frames as the tags say", 8, 24, 7, true, ""},
        {"plane 1's second strip of 8 rows", 4, 24, 8, false,
         "JPEG strip 1 of plane 1 holds 24 x 8 pixels, which do not cover its 24 x 16\n"},
        {"plane 2's last strip of 16 rows", 8, 24, 16, true,
         "JPEG strip 2 of plane 2 holds 24 x 16 pixels, more than its 24 x 7: cut to them\n"},
        {"plane 0's first strip wider", 0, 72, 16, true,
         "JPEG strip 0 of plane 0 holds 72 x 16 pixels, more than its 24 x 16: cut to them\n"},
    };
    const GreyPlanes tagged = greyJpegPlanes(24, 39, 16, 0, true);
    for (const auto& c : strips) {
        SCOPED_TRACE(c.name);
        GreyPlanes g = tagged;
        g.replace(c.piece, c.frameWidth, c.frameHeight, 3);
        auto src = fileOf(g.spec);
        vq_ptr<vq_stripLoader_base> sl;
        ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
        EXPECT_FALSE(sl->supportsYCbCr());
        const Messages messages;
        const StripPass pass = readPass(sl.get(), 39, false);
        EXPECT_EQ(pass.whole, c.whole);
        if (c.whole) {
            EXPECT_TRUE(pass.samples[0] == g.picture());
        }
        EXPECT_EQ(messages.text, c.line);
    }
    GreyPlanes tiles = greyJpegPlanes(32, 16, 0, 16, true);
    tiles.replace(5, 16, 8, 3);  // plane 2, tile (1, 0)
    auto src = fileOf(tiles.spec);
    vq_ptr<vq_tileloader_base> t;
    ASSERT_TRUE(loader(*src)->getTileLoader(t.put()));
    const Messages messages;
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(t->loadTile(0, 0, 0, 0, c.get(), 4));
    const Bytes picture = tiles.picture();
    Bytes want;
    for (int r = 0; r < 16; ++r) want.insert(want.end(), picture.begin() + r * 96, picture.begin() + r * 96 + 48);
    EXPECT_TRUE(visible(c.get(), 3) == want);
    EXPECT_FALSE(t->loadTile(1, 0, 0, 0, c.get(), 4));
    EXPECT_EQ(messages.text, "JPEG tile x:1 y:0 on level 0 of plane 2 holds a frame of 16 x 8, which does not cover "
                             "its tile of 16 x 16\n");
}

// A strip or tile whose entropy-coded data the decoder finds damaged (cut
// short, or overwritten) fails on every road that decodes it, where the
// pieces before it are delivered: interleaved 4:2:0 strips as pixels and as
// planes, strips of separate planes, interleaved tiles through the TIFF and
// the slide reader as pixels and as planes, and tiles of separate planes.
// The reader names the piece and says why in one line, once: the decoder's
// own words. Every file is 48 pixels one way and 16 the other in pieces of
// 16, the damaged piece the middle one of its plane (plane 1 of separate
// planes); the same files undamaged read whole without a line.
TEST(TiffReaders, JpegPiecesTheDecoderFindsDamagedFailOnEveryRoadNamingThem) {
    struct Layout {
        const char* name;
        Spec spec;
        size_t piece;
        const char* named;
        bool slide = false;
    };
    std::vector<std::string> jpegs;
    Spec tiles;
    tiles.width = 48;
    tiles.height = 16;
    tiles.tile = 16;
    tiles.compression = 7;
    tiles.photometric = 6;
    for (int i = 0; i < 3; ++i) {
        const SplitJpeg split = splitJpeg(makeJpeg(16, 16, 20 + i, "-quality 90 -sample 2x2"));
        tiles.pieces.push_back(split.abbreviated);
        tiles.tables = split.tables;
    }
    const Layout layouts[] = {
        {"interleaved strips", jpegStrips(16, 48, 16, "2x2", &jpegs), 1, "JPEG strip 1"},
        {"strips of separate planes", greyJpegPlanes(16, 48, 16, 0, false).spec, 4, "JPEG strip 1 of plane 1"},
        {"interleaved tiles", tiles, 1, "JPEG tile x:1 y:0 on level 0"},
        {"slide tiles", tiles, 1, "JPEG tile x:1 y:0 on level 0", true},
        {"tiles of separate planes", greyJpegPlanes(48, 16, 0, 16, false).spec, 4,
         "JPEG tile x:1 y:0 on level 0 of plane 1"},
    };
    for (const Layout& layout : layouts)
        for (const int kind : {0, 1, 2}) {
            const char* const kinds[] = {"undamaged", "cut short", "overwritten"};
            SCOPED_TRACE(std::string(layout.name) + ", " + kinds[kind]);
            Spec s = layout.spec;
            if (kind != 0) s.pieces[layout.piece] = damagedJpeg(s.pieces[layout.piece], kind == 1);
            auto src = fileOf(s);
            const Messages messages;
            bool read = true;  // every road read whole
            if (s.tile == 0) {
                vq_ptr<vq_stripLoader_base> sl;
                ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
                EXPECT_EQ(sl->supportsYCbCr(), !s.planar);
                for (const bool planes : {false, true}) {
                    if (planes && s.planar) continue;
                    const StripPass pass = readPass(sl.get(), 48, planes);
                    read = read && pass.whole;
                    if (kind != 0) {
                        EXPECT_EQ(pass.rows, planes ? 16 : 10) << (planes ? "planes" : "pixels");
                    }
                }
            } else {
                vq_ptr<vq_tileloader_base> t;
                if (layout.slide)
                    ASSERT_TRUE(createSVSRawTileLoader(src->stream.get(), t.put()));
                else
                    ASSERT_TRUE(loader(*src)->getTileLoader(t.put()));
                for (int x = 0; x < 3; ++x) {
                    vq_ptr<imageContainer> c[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                   vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                   vq_ptr<imageContainer>::adopt(imageContainer::create())};
                    const bool pixels = t->loadTile(x, 0, 0, 0, c[0].get(), 4);
                    EXPECT_EQ(pixels, kind == 0 || x != 1) << "tile " << x;
                    read = read && pixels;
                    // Tiles of separate planes are read as pixels only.
                    if (s.planar) continue;
                    const bool planes = t->loadTileYCbCr(x, 0, 0, 0, c[0].get(), c[1].get(), c[2].get());
                    EXPECT_EQ(planes, kind == 0 || x != 1) << "tile " << x;
                    read = read && planes;
                }
            }
            EXPECT_EQ(read, kind == 0);
            if (kind == 0) {
                EXPECT_EQ(messages.text, "");
                continue;
            }
            const std::string said = std::string(layout.named) + " cannot be decoded: ";
            EXPECT_EQ(messages.text.rfind(said, 0), 0u) << messages.text;
            EXPECT_EQ(std::count(messages.text.begin(), messages.text.end(), '\n'), 1) << messages.text;
            EXPECT_NE(messages.text.find(kind == 1 ? "Premature end of JPEG file" : "Corrupt JPEG data"),
                      std::string::npos)
                << messages.text;
        }
}

// A stored strip whose data end early fails the strip that needs it; the
// strips before it are delivered, and the caller's container is left
// unlocked, so it can be used again.
TEST(TiffStripLoader, ShortStoredStripFailsItsStripAndLeavesTheContainerUsable) {
    TiffBuilder b;
    const Picture p = picture(20, 20, 3, 17);
    Spec s;
    s.width = 20;
    s.height = 20;
    s.rowsPerStrip = 10;
    s.compression = 5;
    stripPieces(s, p);
    s.pieces[1] = lzwEncode(p.region(0, 10, 20, 3), false);
    addDir(b, s);
    auto src = source(b.bytes());
    vq_ptr<vq_stripLoader_base> sl;
    ASSERT_TRUE(loader(*src)->getStripLoader(sl.put()));
    ASSERT_TRUE(sl->prepareStrips(8, 4));
    vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
    int done = 0;
    ASSERT_TRUE(sl->readNextStrip(&done, strip.get()));
    EXPECT_EQ(visible(strip.get(), 3), p.region(0, 0, 20, 8));
    EXPECT_FALSE(sl->readNextStrip(&done, strip.get()));
    EXPECT_TRUE(strip->create(4, 5, 5, false));
    uint8_t* data = nullptr;
    int32_t step = 0;
    EXPECT_EQ(strip->lockPixels(&data, &step), 1);
    strip->unlockPixels();
}

// A strip whose stored bytes do not lie in the file is refused on every
// strip road, the reader naming the strip (and its plane) and what is wrong
// in the words the tile readers use, once: a byte count of 0, an offset of
// 0, an offset past the end of the file and bytes that run past it; JPEG
// strips as pixels and as planes, JPEG strips of separate planes and LZW
// strips. A first JPEG strip, which the reader opens the file by, is refused
// when it opens; the strips before a later one are delivered.
TEST(TiffStripLoader, AStripOutsideItsFileIsRefusedNamingTheStripAndWhy) {
    const struct Case {
        const char* name;
        void (*move)(uint32_t& offset, uint32_t& count);
        const char* said;  // the line told, after the strip's name
    } cases[] = {
        {"a byte count of 0", [](uint32_t&, uint32_t& count) { count = 0; },
         " has a byte count of 0: the file stores nothing for it\n"},
        {"an offset of 0", [](uint32_t& offset, uint32_t&) { offset = 0; },
         " is stored at offset 0, where the file's header lies\n"},
        {"an offset past the end", [](uint32_t& offset, uint32_t&) { offset = 0x7FFFFF00; },
         " is stored at offset 2147483392, past the end of the file ("},
        {"bytes that run past the end", [](uint32_t&, uint32_t& count) { count += 100000; }, " holds "},
    };
    std::vector<std::string> jpegs;
    Spec lzw;
    lzw.width = 16;
    lzw.height = 48;
    lzw.rowsPerStrip = 16;
    lzw.compression = 5;
    stripPieces(lzw, picture(16, 48, 3, 5));
    const struct Layout {
        const char* name;
        Spec spec;
        size_t piece;
        const char* named;
        bool planes;  // read as Y, Cb and Cr planes too
    } layouts[] = {
        {"JPEG strips, the first", jpegStrips(16, 48, 16, "2x2", &jpegs), 0, "Strip 0", true},
        {"JPEG strips, a later one", jpegStrips(16, 48, 16, "2x2", &jpegs), 2, "Strip 2", true},
        {"JPEG strips of separate planes", greyJpegPlanes(16, 48, 16, 0, false).spec, 4, "Strip 1 of plane 1", false},
        {"LZW strips", lzw, 1, "Strip 1", false},
    };
    for (const Layout& layout : layouts)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layout.name) + ", " + c.name);
            Spec s = layout.spec;
            s.locate = [&](size_t piece, uint32_t& offset, uint32_t& count) {
                if (piece == layout.piece) c.move(offset, count);
            };
            auto src = fileOf(s);
            const Messages messages;
            vq_ptr<vq_stripLoader_base> sl;
            const bool opened = loader(*src)->getStripLoader(sl.put());
            const bool first = layout.piece == 0 && s.compression == 7;
            EXPECT_EQ(opened, !first);
            if (opened) {
                EXPECT_EQ(sl->supportsYCbCr(), layout.planes);
                for (const bool planes : {false, true}) {
                    if (planes && !layout.planes) continue;
                    const StripPass pass = readPass(sl.get(), 48, planes);
                    EXPECT_FALSE(pass.whole) << (planes ? "planes" : "pixels");
                    EXPECT_EQ(pass.rows, int(layout.piece % 3) * 16 / (planes ? 16 : 10) * (planes ? 16 : 10))
                        << (planes ? "planes" : "pixels");
                }
            }
            const std::string said = std::string(layout.named) + c.said;
            EXPECT_EQ(messages.text.rfind(said, 0), 0u) << messages.text;
            EXPECT_EQ(std::count(messages.text.begin(), messages.text.end(), '\n'), 1) << messages.text;
        }
}

TEST(TiffTileLoader, SeventeenPlanesRefused) {
    TiffBuilder b;
    Spec s;
    s.width = s.height = 16;
    s.tile = 16;
    s.samples = 17;
    s.planar = true;
    s.pieces.assign(17, Bytes(256, 3));
    addDir(b, s);
    auto src = source(b.bytes());
    // Refused when the tile reader opens, with the samples named.
    vqtest::ScopedRecordingSink lines;
    vq_ptr<vq_tileloader_base> t;
    EXPECT_FALSE(loader(*src)->getTileLoader(t.put()));
    vq_ptr<vq_stripLoader_base> sl;
    EXPECT_FALSE(loader(*src)->getStripLoader(sl.put()));
    EXPECT_TRUE(lines.contains("TIFF samples (photometric 2, 17 per pixel of 8 bits) are not supported\n"))
        << lines.all();
}

TEST(TiffTileLoader, RefusedFiles) {
    // Tiles that are not JPEG 2000 code-streams: the file info names the
    // compression, the tile reader opens (subsampling undetermined) and
    // refuses to decode the tile.
    // LeadTools JPEG 2000 (34712) tiles are named but nothing decodes them.
    for (int compression : {33003, 33005, 34712}) {
        TiffBuilder b;
        Spec s;
        s.width = s.height = 16;
        s.tile = 16;
        s.compression = compression;
        s.pieces = {Bytes(40, 1)};
        addDir(b, s);
        auto src = source(b.bytes());
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader(*src)->getFileInfo(info.put()));
        EXPECT_NE(report(info.get()).find(compression == 34712 ? "JPEG2000 (LeadTools) compression\n"
                                                                 : "JPEG2000 (Aperio) compression\n"),
                  std::string::npos);
        vq_ptr<vq_tileloader_base> t;
        ASSERT_TRUE(loader(*src)->getTileLoader(t.put())) << compression;
        EXPECT_EQ(t->getSubsampling(0), 5);
        vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        EXPECT_FALSE(t->loadTile(0, 0, 0, 0, c.get(), 4)) << compression;
        EXPECT_FALSE(t->isRawYCbCr(0));
    }
}

// JPEG tiles of a file without JPEGTables, each a complete JPEG with tables
// of its own quality: every tile is what djpeg decodes from it (edge tiles
// cut to the image), its planes what libturbojpeg decodes, its raw tile the
// stored stream; none is offered for copying undecoded, as their tables
// differ. In a pyramid whose second level alone keeps no JPEGTables, that
// level's tiles are read with their own tables; a tile holding none fails,
// and the reader says why.
TEST(TiffTileLoader, JpegTilesWithoutJpegTablesCarryTheirOwn) {
    Spec s;
    s.width = 40;
    s.height = 24;
    s.tile = 16;
    s.compression = 7;
    s.photometric = 6;
    std::vector<std::string> jpegs;
    for (int i = 0; i < 6; ++i) {
        jpegs.push_back(makeJpeg(16, 16, 70 + i, "-quality " + std::to_string(30 + 12 * i) + " -sample 2x2"));
        s.pieces.push_back(toBytes(jpegs.back()));
    }
    auto src = fileOf(s);
    vq_ptr<vq_tileloader_base> t;
    ASSERT_TRUE(loader(*src)->getTileLoader(t.put()));
    EXPECT_FALSE(t->hasRawTiles(0));
    EXPECT_EQ(t->getSubsampling(0), 4);
    EXPECT_TRUE(t->isRawYCbCr(0));
    vq_ptr<vq_raw_tile> tables;
    EXPECT_FALSE(t->getJpegTables(0, 0, tables.put()));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const int x = i % 3, y = i / 3, w = x == 2 ? 8 : 16, h = y == 1 ? 8 : 16;
        vq_ptr<vq_raw_tile> raw;
        ASSERT_TRUE(t->loadRawTile(x, y, 0, 0, raw.put()));
        EXPECT_TRUE(Bytes(raw->getData(), raw->getData() + raw->getDataLength()) == s.pieces[i]);
        vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(t->loadTile(x, y, 0, 0, c.get(), 4));
        const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(s.pieces[i]));
        Bytes want;
        for (int r = 0; r < h; ++r)
            want.insert(want.end(), p.pixels.begin() + r * 48, p.pixels.begin() + r * 48 + w * 3);
        EXPECT_TRUE(visible(c.get(), 3) == want);
        vq_ptr<imageContainer> planes[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                            vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                            vq_ptr<imageContainer>::adopt(imageContainer::create())};
        ASSERT_TRUE(t->loadTileYCbCr(x, y, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
        int widths[3] = {}, heights[3] = {};
        const std::vector<std::string> turbo = jpegtest::turboPlanes(jpegs[size_t(i)], widths, heights);
        for (int k = 0; k < 3; ++k) {
            const int pw = k == 0 ? w : w / 2, ph = k == 0 ? h : h / 2;
            Bytes wantPlane;
            for (int r = 0; r < ph; ++r)
                wantPlane.insert(wantPlane.end(), turbo[k].begin() + r * widths[k],
                                 turbo[k].begin() + r * widths[k] + pw);
            EXPECT_TRUE(visible(planes[k].get(), 1) == wantPlane) << "plane " << k;
        }
    }

    // A pyramid whose second level keeps no JPEGTables.
    JpegTiff f = jpegTiledFile("1x1", 2);
    Spec l0;
    l0.width = l0.height = 16;
    l0.tile = 16;
    l0.compression = 7;
    l0.pieces = {f.parts[0].abbreviated};
    l0.tables = f.parts[0].tables;
    Spec l1 = l0;
    l1.width = l1.height = 8;
    l1.tables.clear();
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "second level's tile with tables of its own" : "second level's tile without tables");
        l1.pieces = {own ? f.parts[1].full : f.parts[1].abbreviated};
        TiffBuilder pb;
        addDir(pb, l0);
        addDir(pb, l1);
        auto pyramid = source(pb.bytes());
        vq_ptr<vq_tileloader_base> pt;
        ASSERT_TRUE(loader(*pyramid)->getTileLoader(pt.put()));
        EXPECT_FALSE(pt->hasRawTiles(0)) << "the levels do not share one way of keeping tables";
        vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(pt->loadTile(0, 0, 0, 0, c.get(), 4));
        EXPECT_TRUE(visible(c.get(), 3) == toBytes(jpegtest::parsePnm(djpeg(f.parts[0].full)).pixels));
        const Messages messages;
        EXPECT_EQ(pt->loadTile(0, 0, 1, 0, c.get(), 4), own);
        if (own) {
            const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(f.parts[1].full));
            Bytes want;
            for (int r = 0; r < 8; ++r)
                want.insert(want.end(), p.pixels.begin() + r * 48, p.pixels.begin() + r * 48 + 24);
            EXPECT_TRUE(visible(c.get(), 3) == want);
        } else {
            EXPECT_NE(messages.text.find("JPEG tile 0 holds no tables of its own, and the file keeps no JPEGTables\n"),
                      std::string::npos)
                << messages.text;
        }
    }
}

// A JPEG stream with an Adobe marker saying its components are RGB (no
// colour transform) in front of its own markers.
Bytes markedAdobeRgb(const Bytes& jpeg) {
    static const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64,
                                    0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(adobe), std::end(adobe));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A JPEG stream without its JFIF (APP0) marker.
Bytes withoutJfif(const Bytes& jpeg) {
    Bytes out = jpeg;
    if (out.size() > 6 && out[2] == 0xFF && out[3] == 0xE0)
        out.erase(out.begin() + 2, out.begin() + 4 + (size_t(out[4]) << 8 | out[5]));
    return out;
}

// Every JPEG tile of a pyramid TIFF or a slide is held to what its tags and
// its file's first tile say before it is handed out, as a raw tile to copy or
// merge and decoded to pixels or planes: a frame of the tile size (at an edge
// tile at least the picture's part of it), of the first tile's components
// and colour coding (as the JPEG library takes it: JFIF or Adobe marker,
// else component ids), and of the sampling of its level's first tile. A
// tile of another frame is refused on all three roads with the tile, its
// level and both sizes, codings or samplings told once; a tile that decodes
// whole into what its file holds is not. The files: 40 x 24 in tiles of 16
// (3 x 2, edge 8 x 8) of 4:2:0 frames, and a level 1 of 20 x 12 (2 x 1).
TEST(TiffTileLoader, EveryJpegTileIsHeldToItsTagsAndItsFilesFirstTile) {
    const struct Case {
        const char* name;
        int level, x, y;
        int width, height;
        const char* options;
        const char* said;  // "": every tile is handed out
        Bytes (*recode)(const Bytes&);
    } cases[] = {
        {"every tile as tagged", 0, 0, 0, 0, 0, "", "", nullptr},
        {"a tile without a JFIF marker", 0, 1, 0, 16, 16, "-quality 90 -sample 2x2", "", withoutJfif},
        {"a grey tile", 0, 1, 0, 16, 16, "-quality 90 -grayscale",
         "JPEG tile x:1 y:0 on level 0 is grey (one-component), where the file's first tile holds 3 components: it "
         "cannot be converted\n",
         nullptr},
        {"an RGB-coded tile", 0, 2, 1, 16, 16, "-quality 90 -rgb",
         "JPEG tile x:2 y:1 on level 0 is coded as RGB, where the file's first tile is coded as YCbCr: it cannot be "
         "converted\n",
         nullptr},
        {"a tile marked RGB by an Adobe marker", 1, 1, 0, 16, 16, "-quality 90 -sample 2x2",
         "JPEG tile x:1 y:0 on level 1 is coded as RGB, where the file's first tile is coded as YCbCr: it cannot be "
         "converted\n",
         [](const Bytes& b) { return markedAdobeRgb(withoutJfif(b)); }},
        {"a 4:2:2 tile", 0, 1, 0, 16, 16, "-quality 90 -sample 2x1",
         "JPEG tile x:1 y:0 on level 0 samples its components 2x1, 1x1, 1x1, where the file's first tile samples them "
         "2x2, 1x1, 1x1: it cannot be converted\n",
         nullptr},
        {"a 4:4:4 tile on level 1", 1, 1, 0, 16, 16, "-quality 90 -sample 1x1",
         "JPEG tile x:1 y:0 on level 1 samples its components 1x1, 1x1, 1x1, where the first tile of level 1 samples "
         "them 2x2, 1x1, 1x1: it cannot be converted\n",
         nullptr},
        {"a frame of a quarter of the tile", 0, 1, 0, 8, 8, "-quality 90 -sample 2x2",
         "JPEG tile x:1 y:0 on level 0 holds a frame of 8 x 8, which does not cover its tile of 16 x 16\n", nullptr},
        {"a frame of half the tile's height", 0, 1, 0, 16, 8, "-quality 90 -sample 2x2",
         "JPEG tile x:1 y:0 on level 0 holds a frame of 16 x 8, which does not cover its tile of 16 x 16\n", nullptr},
        {"an edge tile of less than its part of the picture", 0, 2, 1, 8, 4, "-quality 90 -sample 2x2",
         "JPEG tile x:2 y:1 on level 0 holds a frame of 8 x 4, which does not cover its tile of 16 x 16 (8 x 8 of it "
         "in the picture)\n",
         nullptr},
        {"an edge frame of the picture's width and half its tile's height", 0, 2, 0, 8, 8, "-quality 90 -sample 2x2",
         "JPEG tile x:2 y:0 on level 0 holds a frame of 8 x 8, which does not cover its tile of 16 x 16 (8 x 16 of it "
         "in the picture)\n",
         nullptr},
        {"a frame wider than the tile", 0, 1, 1, 32, 16, "-quality 90 -sample 2x2",
         "JPEG tile x:1 y:1 on level 0 holds a frame of 32 x 16, larger than its tile of 16 x 16\n", nullptr},
    };
    const DirSpec tagged[2] = {jpegLevel(40, 24, 16, 110, nullptr, "-quality 90 -sample 2x2"),
                               jpegLevel(20, 12, 16, 120, nullptr, "-quality 90 -sample 2x2")};
    const int across[2] = {3, 2}, down[2] = {2, 1};
    for (const Case& c : cases) {
        DirSpec levels[2] = {tagged[0], tagged[1]};
        if (c.width != 0) {
            const Bytes made = toBytes(makeJpeg(c.width, c.height, 130, c.options));
            levels[c.level].pieces[size_t(c.y * across[c.level] + c.x)] = c.recode ? c.recode(made) : made;
        }
        TiffBuilder b;
        for (const DirSpec& level : levels) slidetest::addDir(b, level);
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(std::string(slide ? "slide, " : "TIFF, ") + c.name);
            auto src = source(b.bytes());
            vq_ptr<vq_tileloader_base> t;
            if (slide)
                ASSERT_TRUE(createSVSRawTileLoader(src->stream.get(), t.put()));
            else
                ASSERT_TRUE(loader(*src)->getTileLoader(t.put()));
            vqtest::ScopedRecordingSink lines;
            for (int level = 0; level < 2; ++level)
                for (int y = 0; y < down[level]; ++y)
                    for (int x = 0; x < across[level]; ++x) {
                        SCOPED_TRACE(testing::Message() << "tile " << x << "," << y << " level " << level);
                        const bool held = *c.said == '\0' || level != c.level || x != c.x || y != c.y;
                        vq_ptr<vq_raw_tile> raw;
                        vq_ptr<imageContainer> pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
                        vq_ptr<imageContainer> planes[3] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                            vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                            vq_ptr<imageContainer>::adopt(imageContainer::create())};
                        EXPECT_EQ(t->loadRawTile(x, y, level, 0, raw.put()), held);
                        EXPECT_EQ(t->loadTile(x, y, level, 0, pixels.get(), 4), held);
                        EXPECT_EQ(t->loadTileYCbCr(x, y, level, 0, planes[0].get(), planes[1].get(), planes[2].get()),
                                  held);
                    }
            // Refused on each of the three roads, and told once.
            const std::vector<std::string> told = lines.lines();
            if (*c.said == '\0')
                EXPECT_TRUE(told.empty()) << lines.all();
            else
                EXPECT_EQ(told, std::vector<std::string>{c.said});
        }
    }
}

// A first tile unlike the tiles after it (coded as RGB among YCbCr tiles,
// under tags that leave the coding open, or sampled 4:4:4 among 4:2:0
// tiles) would have every other tile refused in its place: the TIFF and the
// slide reader refuse the file when they open, with one line naming the
// first tile and how it differs. Two tiles that agree after a first that
// differs make the first the odd one; a later odd tile is named itself
// (EveryJpegTileIsHeldToItsTagsAndItsFilesFirstTile).
TEST(TiffTileLoader, AFirstTileUnlikeTheTilesAfterItIsNamedOnceWhenTheReaderOpens) {
    const struct Case {
        const char* name;
        const char* options;
        const char* said;
    } cases[] = {
        {"an RGB-coded first tile", "-quality 90 -rgb -sample 2x2,1x1,1x1",
         "JPEG tile x:0 y:0 on level 0, the file's first tile, is coded as RGB, where the tiles after it are coded as "
         "YCbCr: it cannot be converted\n"},
        {"a 4:4:4 first tile", "-quality 90 -sample 1x1",
         "JPEG tile x:0 y:0 on level 0, the file's first tile, samples its components 1x1, 1x1, 1x1, where the tiles "
         "after it sample theirs 2x2, 1x1, 1x1: it cannot be converted\n"},
    };
    for (const Case& c : cases) {
        DirSpec level = jpegLevel(40, 24, 16, 140, nullptr, "-quality 90 -sample 2x2");
        level.pieces[0] = toBytes(makeJpeg(16, 16, 150, c.options));
        TiffBuilder b;
        slidetest::addDir(b, level);
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(std::string(slide ? "slide, " : "TIFF, ") + c.name);
            auto src = source(b.bytes());
            vqtest::ScopedRecordingSink lines;
            vq_ptr<vq_tileloader_base> t;
            EXPECT_FALSE(slide ? createSVSRawTileLoader(src->stream.get(), t.put())
                               : loader(*src)->getTileLoader(t.put()));
            EXPECT_EQ(lines.lines(), std::vector<std::string>{c.said});
        }
    }
}

namespace {

vq_ptr<imageContainer> container() { return vq_ptr<imageContainer>::adopt(imageContainer::create()); }

// The top-left w x h of a decoded picture `width` samples wide, `channels`
// to a pixel.
std::string cropped(const std::string& samples, int width, int channels, int w, int h) {
    std::string out;
    for (int r = 0; r < h; ++r) out += samples.substr(size_t(r) * width * channels, size_t(w) * channels);
    return out;
}

// Holds every tile of a level of a TIFF or slide to djpeg's and
// libturbojpeg's decoding of the complete JPEG stored for it, cut to the
// tile's part of the picture: as pixels, as decoded by the reader's tile
// decoder from its raw tile (the raw tiles' road) and as Y, Cb and Cr planes
// at the sampling `chroma` gives (2: halved both ways, 1: full). The raw tile
// says its frame's size.
void expectLevelDecodesAsDjpeg(vq_tileloader_base* t, int level, const std::vector<SplitJpeg>& stored, IntPair size,
                               int tile, int chroma) {
    const int across = (size.first + tile - 1) / tile;
    vq_tileDecoder_base* made = nullptr;
    ASSERT_TRUE(t->createTileDecoder(&made, 0));
    const auto decoder = vq_ptr<vq_tileDecoder_base>::adopt(made);
    for (size_t i = 0; i < stored.size(); ++i) {
        const int x = int(i) % across, y = int(i) / across;
        SCOPED_TRACE(testing::Message() << "tile " << x << "," << y << " of level " << level);
        const int w = std::min(tile, size.first - x * tile), h = std::min(tile, size.second - y * tile);
        const jpegtest::Pnm p = jpegtest::parsePnm(djpeg(stored[i].full));
        const std::string want = cropped(p.pixels, p.width, 3, w, h);
        vq_ptr<vq_raw_tile> raw;
        ASSERT_TRUE(t->loadRawTile(x, y, level, 0, raw.put()));
        EXPECT_EQ(raw->getSize(), IntPair(p.width, p.height));
        vq_ptr<imageContainer> pixels = container(), decoded = container();
        ASSERT_TRUE(t->loadTile(x, y, level, 0, pixels.get(), 4));
        EXPECT_TRUE(slidetest::visible(*pixels) == want);
        ASSERT_TRUE(decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), decoded.get()));
        EXPECT_TRUE(slidetest::visible(*decoded) == want);
        vq_ptr<imageContainer> planes[3] = {container(), container(), container()};
        ASSERT_TRUE(t->loadTileYCbCr(x, y, level, 0, planes[0].get(), planes[1].get(), planes[2].get()));
        int widths[3] = {}, heights[3] = {};
        const std::vector<std::string> turbo = jpegtest::turboPlanes(toString(stored[i].full), widths, heights);
        for (int k = 0; k < 3; ++k) {
            const int pw = k == 0 ? w : (w + chroma - 1) / chroma, ph = k == 0 ? h : (h + chroma - 1) / chroma;
            EXPECT_EQ(planes[k]->getWidth(), pw) << "plane " << k;
            EXPECT_EQ(planes[k]->getHeight(), ph) << "plane " << k;
            EXPECT_TRUE(slidetest::visible(*planes[k]) == cropped(turbo[size_t(k)], widths[k], 1, pw, ph)) << "plane " << k;
        }
    }
}

} // namespace

// Edge tiles whose frames hold only their part of the picture, as some
// writers store them (40 x 24 in tiles of 16: the last column's frames 8
// wide, the last row's 8 high, and one frame of the last row 12 high, between
// the picture's part and the whole tile): nothing of the picture is missing,
// so every road takes them, on the TIFF and the slide reader alike, each tile
// what djpeg decodes of it, its raw tile of its frame's size so that it is
// decoded rather than copied as a whole tile. A frame short of the picture's
// part, by one column or row or more, stays refused on every road, the tile
// named with both sizes.
TEST(TiffTileLoader, EdgeTilesCodedToTheirPartOfThePictureDecodeToIt) {
    DirSpec d;
    d.width = 40;
    d.height = 24;
    d.tileWidth = d.tileHeight = 16;
    d.compression = 7;
    d.photometric = 6;
    std::vector<SplitJpeg> stored;
    for (int i = 0; i < 6; ++i) {
        const int x = i % 3, y = i / 3;
        const int w = x == 2 ? 8 : 16, h = y == 1 ? (x == 1 ? 12 : 8) : 16;
        stored.push_back(splitJpeg(makeJpeg(w, h, 140 + i, "-quality 90 -sample 2x2")));
        d.pieces.push_back(stored.back().abbreviated);
        if (d.tables.empty()) d.tables = stored.back().tables;
    }
    for (const bool slide : {false, true}) {
        SCOPED_TRACE(slide ? "slide" : "TIFF");
        TiffBuilder b;
        slidetest::addDir(b, d);
        auto src = source(b.bytes());
        vqtest::ScopedRecordingSink lines;
        vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
        ASSERT_TRUE(t);
        expectLevelDecodesAsDjpeg(t.get(), 0, stored, IntPair(40, 24), 16, 2);
        EXPECT_TRUE(lines.lines().empty()) << lines.all();
    }
    // Then with one edge frame short of the picture's part of its tile.
    const struct Short {
        int x, y, width, height;
        const char* said;
    } shorts[] = {
        {2, 0, 7, 16,
         "JPEG tile x:2 y:0 on level 0 holds a frame of 7 x 16, which does not cover its tile of 16 x 16 (8 x 16 of "
         "it in the picture)\n"},
        {2, 0, 6, 16,
         "JPEG tile x:2 y:0 on level 0 holds a frame of 6 x 16, which does not cover its tile of 16 x 16 (8 x 16 of "
         "it in the picture)\n"},
        {0, 1, 16, 7,
         "JPEG tile x:0 y:1 on level 0 holds a frame of 16 x 7, which does not cover its tile of 16 x 16 (16 x 8 of "
         "it in the picture)\n"},
        {2, 1, 8, 7,
         "JPEG tile x:2 y:1 on level 0 holds a frame of 8 x 7, which does not cover its tile of 16 x 16 (8 x 8 of it "
         "in the picture)\n"},
    };
    for (const Short& c : shorts) {
        DirSpec file = d;
        file.pieces[size_t(c.y * 3 + c.x)] = toBytes(makeJpeg(c.width, c.height, 150, "-quality 90 -sample 2x2"));
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(testing::Message() << (slide ? "slide, " : "TIFF, ") << "a frame of " << c.width << " x "
                                            << c.height << " at tile " << c.x << "," << c.y);
            TiffBuilder b;
            slidetest::addDir(b, file);
            auto src = source(b.bytes());
            vqtest::ScopedRecordingSink lines;
            vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
            ASSERT_TRUE(t);
            vq_ptr<vq_raw_tile> raw;
            vq_ptr<imageContainer> planes[3] = {container(), container(), container()};
            EXPECT_FALSE(t->loadRawTile(c.x, c.y, 0, 0, raw.put()));
            EXPECT_FALSE(t->loadTile(c.x, c.y, 0, 0, container().get(), 4));
            EXPECT_FALSE(t->loadTileYCbCr(c.x, c.y, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()));
            EXPECT_EQ(lines.lines(), std::vector<std::string>{c.said});
        }
    }
}

// A pyramid whose smaller level is coded wholly at another sampling than its
// first (4:4:4 tiles under 4:2:0 ones): each level is held to its own first
// tile and read at its own sampling, every tile of both what djpeg and
// libturbojpeg decode of it, on the TIFF and the slide reader alike.
TEST(TiffTileLoader, EachLevelIsReadAtItsOwnFirstTilesSampling) {
    std::vector<SplitJpeg> first, second;
    const DirSpec levels[2] = {jpegLevel(40, 24, 16, 160, &first, "-quality 90 -sample 2x2"),
                               jpegLevel(20, 12, 16, 170, &second, "-quality 90 -sample 1x1")};
    TiffBuilder b;
    for (const DirSpec& level : levels) slidetest::addDir(b, level);
    for (const bool slide : {false, true}) {
        SCOPED_TRACE(slide ? "slide" : "TIFF");
        auto src = source(b.bytes());
        vqtest::ScopedRecordingSink lines;
        vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->getLevelSubsampling(0, 0), 4);
        EXPECT_EQ(t->getLevelSubsampling(1, 0), 1);
        expectLevelDecodesAsDjpeg(t.get(), 0, first, IntPair(40, 24), 16, 2);
        expectLevelDecodesAsDjpeg(t.get(), 1, second, IntPair(20, 12), 16, 1);
        EXPECT_TRUE(lines.lines().empty()) << lines.all();
    }
}

// A tile whose stored bytes do not lie in the file is refused on every road,
// the TIFF and the slide reader naming the tile and what is wrong in the same
// words, once: a byte count of 0, an offset of 0, an offset past the end of
// the file and bytes that run past it; JPEG tiles (as raw tiles, pixels and
// planes) and uncompressed ones (pixels). The other tiles are read.
TEST(TiffTileLoader, ATileOutsideItsFileIsRefusedNamingTheTileAndWhy) {
    const struct Case {
        const char* name;
        void (*move)(uint32_t& offset, uint32_t& count);
        const char* said;  // the start of the line told
    } cases[] = {
        {"a byte count of 0", [](uint32_t&, uint32_t& count) { count = 0; },
         "Tile x:1 y:0 on level 0 has a byte count of 0: the file stores nothing for it\n"},
        {"an offset of 0", [](uint32_t& offset, uint32_t&) { offset = 0; },
         "Tile x:1 y:0 on level 0 is stored at offset 0, where the file's header lies\n"},
        {"an offset past the end", [](uint32_t& offset, uint32_t&) { offset = 0x7FFFFF00; },
         "Tile x:1 y:0 on level 0 is stored at offset 2147483392, past the end of the file ("},
        {"bytes that run past the end", [](uint32_t&, uint32_t& count) { count += 100000; },
         "Tile x:1 y:0 on level 0 holds "},
    };
    const DirSpec kinds[] = {jpegLevel(40, 24, 16, 180, nullptr, "-quality 90 -sample 2x2"),
                             rawLevel(40, 24, 16, 1, 5)};
    for (const Case& c : cases) {
        for (const DirSpec& kind : kinds) {
            const bool jpeg = kind.compression == 7;
            // The TIFF library takes a byte count of 0, or one past the end,
            // in an uncompressed file for a broken field and works every
            // count out anew: only offsets are held there.
            if (!jpeg && (c.name == std::string("a byte count of 0") ||
                          c.name == std::string("bytes that run past the end")))
                continue;
            DirSpec d = kind;
            d.locate = [&](size_t piece, uint32_t& offset, uint32_t& count) {
                if (piece == 1) c.move(offset, count);
            };
            TiffBuilder b;
            slidetest::addDir(b, d);
            std::vector<std::string> told[2];
            for (const bool slide : {false, true}) {
                SCOPED_TRACE(std::string(slide ? "slide, " : "TIFF, ") + (jpeg ? "JPEG, " : "uncompressed, ") + c.name);
                auto src = source(b.bytes());
                vqtest::ScopedRecordingSink lines;
                vq_ptr<vq_tileloader_base> t = tileReader(*src, slide);
                ASSERT_TRUE(t);
                for (int i = 0; i < 6; ++i) {
                    const int x = i % 3, y = i / 3;
                    SCOPED_TRACE(testing::Message() << "tile " << x << "," << y);
                    const bool held = i != 1;
                    EXPECT_EQ(t->loadTile(x, y, 0, 0, container().get(), 4), held);
                    if (!jpeg) continue;
                    vq_ptr<vq_raw_tile> raw;
                    vq_ptr<imageContainer> planes[3] = {container(), container(), container()};
                    EXPECT_EQ(t->loadRawTile(x, y, 0, 0, raw.put()), held);
                    EXPECT_EQ(t->loadTileYCbCr(x, y, 0, 0, planes[0].get(), planes[1].get(), planes[2].get()), held);
                }
                told[slide] = lines.lines();
                ASSERT_EQ(told[slide].size(), 1u) << lines.all();
                EXPECT_EQ(told[slide][0].rfind(c.said, 0), 0u) << told[slide][0];
            }
            EXPECT_EQ(told[0], told[1]) << "the readers say it in other words";
        }
    }
}

// A first JPEG tile that the file does not hold: level 0's refuses the file
// when either reader opens (the readers learn the file's frame from it),
// told once; a smaller level's first tile is passed over untold when the
// reader opens, and named when a job reads it, once however often it does.
TEST(TiffTileLoader, AFirstTileOutsideItsFileIsToldOnce) {
    const DirSpec levels[2] = {jpegLevel(40, 24, 16, 160, nullptr, "-quality 90 -sample 2x2"),
                               jpegLevel(20, 12, 16, 170, nullptr, "-quality 90 -sample 2x2")};
    for (const int damaged : {0, 1}) {
        TiffBuilder b;
        for (int level = 0; level < 2; ++level) {
            DirSpec d = levels[level];
            if (level == damaged)
                d.locate = [](size_t piece, uint32_t&, uint32_t& count) {
                    if (piece == 0) count = 0;
                };
            slidetest::addDir(b, d);
        }
        const std::string said =
            "Tile x:0 y:0 on level " + std::to_string(damaged) + " has a byte count of 0: the file stores nothing for it\n";
        for (const bool slide : {false, true}) {
            SCOPED_TRACE(std::string(slide ? "slide" : "TIFF") + ", level " + std::to_string(damaged));
            auto src = source(b.bytes());
            vqtest::ScopedRecordingSink lines;
            vq_ptr<vq_tileloader_base> t;
            const bool opened =
                slide ? createSVSRawTileLoader(src->stream.get(), t.put()) : loader(*src)->getTileLoader(t.put());
            ASSERT_EQ(opened, damaged != 0);
            if (opened) {
                EXPECT_TRUE(lines.lines().empty()) << lines.all();
                for (int round = 0; round < 2; ++round) {
                    vq_ptr<vq_raw_tile> raw;
                    EXPECT_TRUE(t->loadRawTile(0, 0, 0, 0, raw.put()));
                    EXPECT_FALSE(t->loadRawTile(0, 0, 1, 0, raw.put()));
                    EXPECT_FALSE(t->loadTile(0, 0, 1, 0, container().get(), 4));
                }
            }
            EXPECT_EQ(lines.lines(), std::vector<std::string>{said});
        }
    }
}
