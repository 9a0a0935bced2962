// The JPEG file reader against files written by cjpeg and decoded by djpeg
// and libturbojpeg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "tests/jpeg/container_pixels.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "jpeg/jpeg_reader.h"
#include "primitives/core/dispatch.h"
#include "tests/support/path_harness.h"
#include "tests/support/reader_lines.h"
#include "support/test_env.h"

using namespace jpegtest;

namespace {

// A loader over bytes the test keeps alive.
struct Source {
    std::string bytes;
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;

    explicit Source(std::string b) : bytes(std::move(b)) {
        EXPECT_EQ(openMemoryStream(bytes.empty() ? "" : bytes.data(), bytes.size(), stream.put()), 0);
        EXPECT_TRUE(createJPEGLoader(stream.get(), loader.put()));
    }
};

vq_ptr<imageContainer> newContainer() { return vq_ptr<imageContainer>::adopt(imageContainer::create()); }

using jpegtest::pixelsOf;

// "" when equal, else where the first difference lies.
std::string difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i);
}

// Fills the containers a decode is about to re-use, so that a sample the
// decode leaves unwritten shows as a difference from the reference.
void seed(std::initializer_list<imageContainer*> containers) {
    for (imageContainer* c : containers)
        if (c->isAllocated()) c->fill(0xA5);
}

// Where the entropy-coded data of each scan end (defined below).
std::vector<size_t> scanEnds(const std::string& s);

std::string report(vq_FileInfo* info) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    info->printReport(f);
    std::fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

} // namespace

TEST(JpegReader, FileInfoAndReportForEveryKind) {
    struct Case {
        std::string name, options;
        bool grey;
        std::string report;
        int format;
        std::set<int> formats;
        int subsampling;
        // Each component's down-sampled size, worked by hand: 37 x 21 with
        // sides divided by the sampling ratios and rounded up.
        std::vector<IntPair> components;
        // Whether the Y, Cb and Cr planes are delivered: only where they
        // have the sizes the code gives them (chroma sampled 1 x 1 at codes
        // 1 to 4; code 5 gives none).
        bool planes;
    } cases[] = {
        {"444", "-sample 1x1", false, "YCbCr JPEG\n4:4:4 - no downsampling\n", 3, {3, 4}, 1,
         {{37, 21}, {37, 21}, {37, 21}}, true},
        {"422", "-sample 2x1", false, "YCbCr JPEG\n4:2:2 - 2:1 horizontal downsampling\n", 3, {3, 4}, 2,
         {{37, 21}, {19, 21}, {19, 21}}, true},
        {"440", "-sample 1x2", false, "YCbCr JPEG\nRotated 4:2:2 - 2:1 vertical downsampling\n", 3, {3, 4}, 3,
         {{37, 21}, {37, 11}, {37, 11}}, true},
        {"420", "-sample 2x2", false, "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n", 3, {3, 4}, 4,
         {{37, 21}, {19, 11}, {19, 11}}, true},
        {"Cb finer than Cr", "-sample 2x2,2x1,1x1", false,
         "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n", 3, {3, 4}, 4,
         {{37, 21}, {37, 11}, {19, 11}}, false},
        {"chroma 2x1 under 2x2", "-sample 2x2,2x1,2x1", false,
         "YCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n", 3, {3, 4}, 4,
         {{37, 21}, {37, 11}, {37, 11}}, false},
        {"411", "-sample 4x1", false, "YCbCr JPEG\n", 3, {3, 4}, 5, {{37, 21}, {10, 21}, {10, 21}}, true},
        {"grey", "", true, "Grayscale JPEG\n4:4:4 - no downsampling\n", 6, {6}, 1, {{37, 21}}, false},
        {"rgb", "-rgb", false, "RGB JPEG\n4:4:4 - no downsampling\n", 4, {4}, 1, {{37, 21}, {37, 21}, {37, 21}}, false},
        {"cmyk", "", false, "4:4:4 - no downsampling\n", -1, {}, 1, {{37, 21}, {37, 21}, {37, 21}, {37, 21}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source src(c.name == "cmyk" ? cmykJpeg(37, 21, 85) : cjpeg("-quality 85 " + c.options, 37, 21, c.grey));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(src.loader->getFileInfo(info.put()));
        EXPECT_TRUE(info->isValid());
        EXPECT_EQ(report(info.get()), "Estimated quality 85\n" + c.report);
        EXPECT_EQ(info->getPixelFormat(), c.format);
        EXPECT_EQ(info->getPixelFormats(), c.formats);
        EXPECT_EQ(info->getSubsampling(), c.subsampling);
        EXPECT_EQ(info->getImageSize(), IntPair(37, 21));
        EXPECT_EQ(info->getLevelSizes(), std::vector<IntPair>{IntPair(37, 21)});
        // A JPEG is one untiled level without alpha.
        EXPECT_EQ(info->getLevelCount(), 1);
        EXPECT_FALSE(info->hasAlpha());
        EXPECT_FALSE(info->isTiled());
        EXPECT_EQ(info->getTileSize(), IntPair(0, 0));
        EXPECT_FALSE(info->hasPyramidLevels());
        EXPECT_EQ(static_cast<vq_JPEGFileInfo*>(info.get())->componentSizes, c.components);
        EXPECT_EQ(src.loader->canLoadYCbCr(), c.planes);
        EXPECT_EQ(src.stream->tell(), 0);
        vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
        EXPECT_EQ(src.loader->loadImageYCbCr(y.get(), cb.get(), cr.get()), c.planes);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(src.loader->getStripLoader(strips.put()));
        EXPECT_EQ(strips->supportsYCbCr(), c.planes);
        EXPECT_EQ(strips->getSubsampling(), c.subsampling);
        EXPECT_EQ(strips->getFormat(), c.format);
        if (c.components.size() == 3) {
            ASSERT_EQ(strips->getImageSize(), IntPair(37, 21));
            EXPECT_EQ(strips->prepareStripsYCbCr(16), c.planes);
        }
    }
}

TEST(JpegReader, QualityEstimateFindsEveryQuality) {
    for (int q = 1; q <= 100; ++q) {
        Source src(cjpeg("-baseline -quality " + std::to_string(q), 8, 8));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(src.loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getQuality(), q);
    }
    // Tables no quality writes, given to cjpeg as 64 equal values: the
    // nearest quality by the sum of differences to the standard luminance
    // table scaled for it, worked out from that table. All 36s lie 1002
    // from both 78 and 79, and of equal distances the higher quality wins.
    struct Case {
        int value, quality;
    } tables[] = {{1, 100}, {255, 1}, {36, 79}, {86, 51}};
    const std::string dir = vqtest::scratchDir("qtables");
    for (const Case& c : tables) {
        const std::string file = dir + "/q" + std::to_string(c.value);
        std::string text;
        for (int j = 0; j < 64; ++j) text += std::to_string(c.value) + (j % 8 == 7 ? "\n" : " ");
        ASSERT_TRUE(vqtest::writeFile(file, text));
        Source src(cjpeg("-baseline -qtables " + file, 8, 8));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(src.loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getQuality(), c.quality) << "a table of " << c.value << "s";
    }
}

TEST(JpegReader, DensityBecomesDotsPerInch) {
    struct Case {
        uint8_t unit;
        int x, y;
        IntPair dpi;
    } cases[] = {{2, 118, 118, IntPair(300, 300)}, {1, 72, 96, IntPair(72, 96)}, {0, 1, 1, IntPair(0, 0)},
                 {2, 10, 39, IntPair(25, 99)}};
    std::string base = cjpeg("", 16, 16);
    ASSERT_EQ(base.substr(6, 5), std::string("JFIF\0", 5));
    for (const Case& c : cases) {
        std::string s = base;
        s[13] = static_cast<char>(c.unit);
        s[14] = static_cast<char>(c.x >> 8);
        s[15] = static_cast<char>(c.x & 0xFF);
        s[16] = static_cast<char>(c.y >> 8);
        s[17] = static_cast<char>(c.y & 0xFF);
        Source src(s);
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(src.loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getResolution(), c.dpi) << int(c.unit) << " " << c.x;
    }
}

TEST(JpegReader, EmptyForeignTablesOnlyAndTruncatedStreams) {
    vq_ptr<imageContainer> dst = newContainer();
    for (const std::string& bad : {std::string(), std::string("not a JPEG file at all")}) {
        Source src(bad);
        vq_ptr<vq_FileInfo> info;
        EXPECT_FALSE(src.loader->getFileInfo(info.put()));
        EXPECT_TRUE(info == nullptr);
        EXPECT_FALSE(src.loader->loadImage(dst.get(), 4));
        EXPECT_FALSE(src.loader->canLoadYCbCr());
        vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
        EXPECT_FALSE(src.loader->loadImageYCbCr(y.get(), cb.get(), cr.get()));
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(src.loader->getStripLoader(strips.put()));
        EXPECT_EQ(strips->getImageSize(), IntPair(0, 0));
        EXPECT_FALSE(strips->supportsYCbCr());
    }

    // A tables-only stream: an invalid file info comes back.
    const std::string full = cjpeg("-quality 60", 64, 48);
    const size_t sof = full.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    Source tables(full.substr(0, sof) + "\xFF\xD9");
    vq_ptr<vq_FileInfo> info;
    EXPECT_FALSE(tables.loader->getFileInfo(info.put()));
    ASSERT_TRUE(info != nullptr);
    EXPECT_FALSE(info->isValid());
    EXPECT_EQ(report(info.get()), "");

    // Cut inside the header: no image. Cut inside the entropy-coded data: the
    // header reads, but the image is refused with the library's message, and
    // the strips before the damage match what djpeg decodes before it guesses
    // the rest.
    Source header(full.substr(0, sof + 6));
    EXPECT_FALSE(header.loader->getFileInfo(info.put()));
    EXPECT_FALSE(header.loader->loadImage(dst.get(), 4));
    const size_t sos = full.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::string cut = full.substr(0, full.size() - (full.size() - sos) / 3);
    Source truncated(cut);
    ASSERT_TRUE(truncated.loader->getFileInfo(info.put()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(truncated.loader->loadImage(dst.get(), 4));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Premature end of JPEG file; rows from "), std::string::npos);

    const IntPair size = info->getImageSize();
    const Pnm expected = parsePnm(runTool("djpeg", "-pnm", cut, 2));
    vq_ptr<vq_stripLoader_base> strips;
    ASSERT_TRUE(truncated.loader->getStripLoader(strips.put()));
    strips->getImageSize();
    ASSERT_TRUE(strips->prepareStrips(16, 4));
    int done = 0, good = 0;
    std::string delivered;
    testing::internal::CaptureStderr();
    while (done < size.second) {
        vq_ptr<imageContainer> strip = newContainer();
        if (!strips->readNextStrip(&done, strip.get())) break;
        delivered += pixelsOf(strip.get());
        good = done;
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_LT(good, size.second);
    EXPECT_GT(good, 0);
    EXPECT_NE(messages.find("Premature end of JPEG file"), std::string::npos) << messages;
    EXPECT_EQ(difference(delivered, expected.pixels.substr(0, delivered.size())), "");

    // A grey file cut in its data, read in strips of 1 and of 12 rows: the
    // rows before the 8-row block row in which the data runs out are the
    // rows of the whole file as djpeg decodes it, and are delivered in every
    // strip they fill; the one message names the first row of that block
    // row. D, the first row where djpeg's decodes of the cut and the whole
    // file differ, lies in that block row.
    const std::string grey = cjpeg("-quality 90", 64, 48, true);
    const std::string greyCut = grey.substr(0, grey.size() - (grey.size() - grey.find("\xFF\xDA")) / 2);
    const Pnm whole = parsePnm(runTool("djpeg", "-pnm", grey));
    const Pnm guessed = parsePnm(runTool("djpeg", "-pnm", greyCut, 2));
    ASSERT_EQ(whole.pixels.size(), 64u * 48);
    ASSERT_EQ(guessed.pixels.size(), 64u * 48);
    int firstDiffering = 0;
    while (firstDiffering < 48 &&
           whole.pixels.compare(64 * firstDiffering, 64, guessed.pixels, 64 * firstDiffering, 64) == 0)
        ++firstDiffering;
    ASSERT_LT(firstDiffering, 48);
    const int lost = firstDiffering / 8 * 8;
    ASSERT_GT(lost, 0);
    for (int height : {1, 12}) {
        SCOPED_TRACE("strips of " + std::to_string(height));
        Source cutSource(greyCut);
        ASSERT_TRUE(cutSource.loader->getStripLoader(strips.put()));
        ASSERT_EQ(strips->getImageSize(), IntPair(64, 48));
        ASSERT_TRUE(strips->prepareStrips(height, 6));
        done = 0;
        delivered.clear();
        testing::internal::CaptureStderr();
        for (int strip = 0; strip * height < 48; ++strip) {
            vq_ptr<imageContainer> rows = newContainer();
            if (!strips->readNextStrip(&done, rows.get())) break;
            delivered += pixelsOf(rows.get());
            EXPECT_EQ(done, (strip + 1) * height);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Premature end of JPEG file; rows from " + std::to_string(lost) + " on are lost\n");
        EXPECT_EQ(delivered.size(), 64u * static_cast<size_t>(lost / height * height));
        EXPECT_EQ(difference(delivered, whole.pixels.substr(0, delivered.size())), "");
    }
}

// A colour file cut in its data names one first lost row on every road that
// reads it: the whole picture as RGB pixels or as Y, Cb and Cr planes, RGB
// strips (whose rows are decoded a row of MCUs ahead for the chroma's
// up-sampling) and plane strips, of heights that end before, inside and on
// the rows of MCUs. The row is the first of the row of MCUs (16 rows at
// 4:2:0, 8 at 4:2:2 and 4:4:4) in which djpeg, not smoothing the chroma
// across rows, first decodes the cut file unlike the whole one. A
// progressive file cut in its first scan (the DC values) is lost from row
// 0, not from the row of MCUs the cut falls in: its later scans refine
// every row, those above the cut too, and djpeg's picture departs at row 0.
TEST(JpegReader, ACutFileNamesOneFirstLostRowOnEveryRoad) {
    const struct Case {
        const char* options;
        int mcuRows;
        bool inFirstScan;  // cut three quarters into the first scan's data, else halved
    } cases[] = {{"-sample 2x2", 16, false},
                 {"-sample 2x1", 8, false},
                 {"-sample 1x1", 8, false},
                 {"-sample 2x2 -progressive", 16, true}};
    for (const auto& [options, mcuRows, inFirstScan] : cases) {
        SCOPED_TRACE(options);
        const int w = 301, h = 230;
        const std::string whole = cjpeg("-quality 90 " + std::string(options), w, h);
        size_t cutAt = whole.size() / 2;
        if (inFirstScan) {
            const std::vector<size_t> ends = scanEnds(whole);
            const size_t sos = whole.find("\xFF\xDA");
            ASSERT_GE(ends.size(), 2u);
            ASSERT_NE(sos, std::string::npos);
            const size_t data = sos + 2 + (uint8_t(whole[sos + 2]) << 8 | uint8_t(whole[sos + 3]));
            ASSERT_LT(data, ends[0]);
            cutAt = data + (ends[0] - data) * 3 / 4;
        }
        const std::string cut = whole.substr(0, cutAt);
        const Pnm a = parsePnm(runTool("djpeg", "-nosmooth -pnm", whole));
        const Pnm b = parsePnm(runTool("djpeg", "-nosmooth -pnm", cut, 2));
        ASSERT_EQ(a.pixels.size(), size_t(w) * h * 3);
        ASSERT_EQ(b.pixels.size(), a.pixels.size());
        int departs = 0;
        while (departs < h && a.pixels.compare(size_t(departs) * w * 3, size_t(w) * 3, b.pixels,
                                               size_t(departs) * w * 3, size_t(w) * 3) == 0)
            ++departs;
        ASSERT_LT(departs, h);
        if (!inFirstScan) {
            ASSERT_GT(departs, mcuRows);
        }
        const std::string line =
            "Premature end of JPEG file; rows from " + std::to_string(departs / mcuRows * mcuRows) + " on are lost\n";

        const auto said = [&](const std::function<void(vq_loader_base*)>& read) {
            Source src(cut);
            vqtest::ScopedRecordingSink sink;
            testing::internal::CaptureStderr();
            read(src.loader.get());
            testing::internal::GetCapturedStderr();
            return sink.all();
        };
        EXPECT_EQ(said([](vq_loader_base* l) {
                      vq_ptr<imageContainer> dst = newContainer();
                      EXPECT_FALSE(l->loadImage(dst.get(), 4));
                  }),
                  line)
            << "pixels";
        EXPECT_EQ(said([](vq_loader_base* l) {
                      vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
                      EXPECT_FALSE(l->loadImageYCbCr(y.get(), cb.get(), cr.get()));
                  }),
                  line)
            << "planes";
        for (const int height : {1, 12, 16, 37}) {
            for (const bool planes : {false, true}) {
                SCOPED_TRACE(testing::Message() << (planes ? "plane" : "pixel") << " strips of " << height);
                EXPECT_EQ(said([&](vq_loader_base* l) {
                              vq_ptr<vq_stripLoader_base> strips;
                              ASSERT_TRUE(l->getStripLoader(strips.put()));
                              strips->getImageSize();
                              // A progressive stream is read whole as its strips are prepared.
                              const bool prepared =
                                  planes ? strips->prepareStripsYCbCr(height) : strips->prepareStrips(height, 4);
                              ASSERT_EQ(prepared, !inFirstScan);
                              if (!prepared) return;
                              int done = 0;
                              bool read = true;
                              while (read && done < h) {
                                  vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
                                  read = planes ? strips->readNextStripYCbCr(&done, y.get(), cb.get(), cr.get())
                                                : strips->readNextStrip(&done, y.get());
                              }
                              EXPECT_FALSE(read);
                          }),
                          line);
            }
        }
    }
}

TEST(JpegReader, PixelsAndPixelStripsEqualDjpeg) {
    struct Case {
        std::string options;
        bool grey;
        int format;
    } cases[] = {{"-sample 2x2", false, 4},         {"-sample 1x2", false, 4}, {"-rgb", false, 4},
                 {"-sample 2x2,2x1,1x1", false, 4}, {"", true, 6}};
    const int w = 203, h = 150, stripHeight = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (c.grey ? " grey" : ""));
        Source src(cjpeg(c.options, w, h, c.grey));
        Pnm expected = parsePnm(runTool("djpeg", "-pnm", src.bytes));
        ASSERT_EQ(expected.width, w);
        vq_ptr<imageContainer> dst = newContainer();
        ASSERT_TRUE(dst->create(c.format, w, h, false));
        ASSERT_TRUE(src.loader->loadImage(dst.get(), c.format));
        EXPECT_EQ(dst->getFormat(), c.format);
        EXPECT_EQ(difference(pixelsOf(dst.get()), expected.pixels), "");
        if (c.grey) {
            EXPECT_FALSE(src.loader->loadImage(dst.get(), 4));
        }

        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(src.loader->getStripLoader(strips.put()));
        EXPECT_EQ(strips->getMinTileSize(), 0);
        ASSERT_EQ(strips->getImageSize(), IntPair(w, h));
        EXPECT_EQ(strips->getMinTileSize(), 1);
        EXPECT_EQ(strips->getMaxStripHeight(), h);
        ASSERT_TRUE(strips->prepareStrips(stripHeight, c.format));
        std::string all;
        int rowsDone = 0, expectedDone = 0;
        while (rowsDone < h) {
            ASSERT_TRUE(strips->readNextStrip(&rowsDone, dst.get()));
            expectedDone = std::min(expectedDone + stripHeight, h);
            EXPECT_EQ(rowsDone, expectedDone);
            EXPECT_EQ(dst->getWidth(), w);
            all += pixelsOf(dst.get());
        }
        EXPECT_EQ(all, expected.pixels);
        EXPECT_FALSE(strips->readNextStrip(&rowsDone, dst.get()));

        // The same through the plain stream decoder.
        imageContainer* decoded = nullptr;
        ASSERT_TRUE(decodeJpegStream(src.stream.get(), &decoded, c.format));
        vq_ptr<imageContainer> held = vq_ptr<imageContainer>::adopt(decoded);
        EXPECT_EQ(difference(pixelsOf(held.get()), expected.pixels), "");
    }
    vq_ptr<vq_stream> junk;
    ASSERT_EQ(openMemoryStream("junk", 4, junk.put()), 0);
    imageContainer* none = nullptr;
    EXPECT_FALSE(decodeJpegStream(junk.get(), &none, 4));
    EXPECT_EQ(none, nullptr);
}

TEST(JpegReader, PlanesAndPlaneStripsEqualTurboYuvPlanes) {
    struct Case {
        std::string sample;
        int width, height, stripHeight;
    } cases[] = {{"2x2", 1000, 1000, 256}, {"2x2", 203, 75, 32}, {"2x1", 203, 75, 24},
                 {"1x2", 203, 75, 32}, {"1x1", 203, 75, 40}, {"4x1", 203, 75, 16},
                 // A height of whole decoding batches: the last batch is full.
                 {"2x2", 203, 64, 32}, {"2x2", 203, 64, 24},
                 // Strips that end inside a decoding batch of 16 rows.
                 {"2x2", 203, 75, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample + " " + std::to_string(c.width));
        Source src(cjpeg("-sample " + c.sample, c.width, c.height));
        // The reference planes from libturbojpeg.
        int widths[3], heights[3];
        const std::vector<std::string> ref = turboPlanes(src.bytes, widths, heights);
        vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
        imageContainer* got[3] = {y.get(), cb.get(), cr.get()};
        // A second decode into the same planes starts from other samples.
        for (int pass = 0; pass < 2; ++pass) {
            seed({y.get(), cb.get(), cr.get()});
            ASSERT_TRUE(src.loader->loadImageYCbCr(y.get(), cb.get(), cr.get()));
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(got[p]->getFormat(), 7 + p);
                EXPECT_EQ(got[p]->getWidth(), widths[p]) << p;
                EXPECT_EQ(difference(pixelsOf(got[p]), ref[p]), "") << "plane " << p << " pass " << pass;
            }
        }

        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(src.loader->getStripLoader(strips.put()));
        ASSERT_EQ(strips->getImageSize(), IntPair(c.width, c.height));
        ASSERT_TRUE(strips->prepareStripsYCbCr(c.stripHeight));
        const bool halfRows = c.sample == "2x2" || c.sample == "1x2";
        std::vector<std::string> all(3);
        int rowsDone = 0, previous = 0;
        while (rowsDone < c.height) {
            seed({y.get(), cb.get(), cr.get()});
            ASSERT_TRUE(strips->readNextStripYCbCr(&rowsDone, y.get(), cb.get(), cr.get()));
            const int rows = rowsDone - previous;
            EXPECT_EQ(rows, std::min(c.stripHeight, c.height - previous));
            EXPECT_EQ(y->getHeight(), rows);
            EXPECT_EQ(cb->getHeight(), halfRows ? (rows + 1) / 2 : rows);
            EXPECT_EQ(cr->getWidth(), widths[2]);
            previous = rowsDone;
            for (int p = 0; p < 3; ++p) all[p] += pixelsOf(got[p]);
        }
        for (int p = 0; p < 3; ++p) EXPECT_EQ(difference(all[p], ref[p]), "") << "strip plane " << p;
    }
}

namespace {

// A four-ink JPEG made by the JPEG library from varied CMYK rows, stored as
// CMYK or YCCK, with or without the Adobe marker.
std::string fourInkJpeg(J_COLOR_SPACE stored, bool adobe, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 4);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) row[static_cast<size_t>(x) * 4 + k] = JSAMPLE((x * (k + 1) + y * 5 + k * 60) % 256);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    free(buf);
    return out;
}

// Whether the stream carries the Adobe marker (an APP14 segment).
bool hasAdobeMarker(const std::string& file) {
    return file.find(std::string("\xFF\xEE\x00\x0E" "Adobe", 9)) != std::string::npos;
}

} // namespace

// Four-ink files convert to the RGB djpeg shows for them: the inks read as
// stored inverted (255 no ink), with the Adobe marker or without it, each
// channel the light the ink leaves times the light the black leaves. The
// YCCK conversion of the processor paths may move an ink by one.
TEST(JpegReader, CmykAndYcckFilesConvertToRgb) {
    const int w = 61, h = 29, stripHeight = 8;
    struct Case { J_COLOR_SPACE space; bool adobe; } cases[] = {
        {JCS_CMYK, true}, {JCS_YCCK, true}, {JCS_CMYK, false}};
    const int saved = processorDispatchIndex;
    for (int path : vqtest::allPaths())
    for (const Case& c : cases) {
        processorDispatchIndex = path;
        const int tolerance = path == 0 || c.space == JCS_CMYK ? 0 : 1;
        SCOPED_TRACE(std::string(c.space == JCS_CMYK ? "CMYK" : "YCCK") + (c.adobe ? " Adobe " : " plain ") +
                     vqtest::pathName(path));
        Source src(fourInkJpeg(c.space, c.adobe, w, h));
        ASSERT_EQ(hasAdobeMarker(src.bytes), c.adobe);
        const Pnm expected = parsePnm(runTool("djpeg", "-pnm", src.bytes));
        ASSERT_EQ(expected.width, w);
        ASSERT_EQ(expected.channels, 3);
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(src.loader->getStripLoader(strips.put()));
        ASSERT_EQ(strips->getImageSize(), IntPair(w, h));
        EXPECT_FALSE(strips->prepareStrips(stripHeight, 6));  // RGB only
        ASSERT_TRUE(strips->prepareStrips(stripHeight, 4));
        std::string all;
        int rowsDone = 0;
        vq_ptr<imageContainer> dst = newContainer();
        while (rowsDone < h) {
            ASSERT_TRUE(strips->readNextStrip(&rowsDone, dst.get()));
            EXPECT_EQ(dst->getChannels(), 3);
            all += pixelsOf(dst.get());
        }
        ASSERT_EQ(all.size(), expected.pixels.size());
        int worst = 0;
        for (size_t i = 0; i < all.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<uint8_t>(all[i]) - static_cast<uint8_t>(expected.pixels[i])));
        EXPECT_LE(worst, tolerance);
        // The whole-image decode, which the tile decoders of TIFF files and
        // slides ask for, gives the strips' RGB, and no other format.
        vq_ptr<imageContainer> whole = newContainer();
        ASSERT_TRUE(src.loader->loadImage(whole.get(), 4));
        EXPECT_EQ(difference(pixelsOf(whole.get()), all), "");
        EXPECT_FALSE(src.loader->loadImage(whole.get(), 6));
        EXPECT_FALSE(src.loader->loadImage(whole.get(), 3));
    }
    processorDispatchIndex = saved;
}

namespace {

// What one road made of a stream: whether it took it, its pixels (RGB or
// grey; the Y plane for the plane roads) and the lines it told.
struct RoadResult {
    bool taken = false;
    std::string pixels;
    std::string lines;
};

// Every road that decodes a JPEG stream: the whole image as pixels and as
// planes, strips of pixels and of planes (16 rows each, the last strip
// alone reading on to the end marker), the plain stream decoder and the
// coefficient reader (no pixels).
enum class Road { image, planes, strips, planeStrips, stream, coefficients };
const char* roadName(Road road) {
    static const char* const names[] = {"image", "planes", "strips", "plane strips", "stream", "coefficients"};
    return names[static_cast<int>(road)];
}

// `piece`, when given, names the strip or tile the bytes are read as.
RoadResult readByRoad(const std::string& bytes, Road road, bool grey, const char* piece = nullptr) {
    RoadResult result;
    vqtest::ScopedRecordingSink sink;
    testing::internal::CaptureStderr();
    std::optional<ReaderPieceScope> named;
    if (piece != nullptr) named.emplace(std::string(piece));
    Source src(bytes);
    const int format = grey ? 6 : 4;
    vq_ptr<imageContainer> dst = newContainer(), cb = newContainer(), cr = newContainer();
    switch (road) {
    case Road::image:
        result.taken = src.loader->loadImage(dst.get(), format);
        break;
    case Road::planes:
        result.taken = src.loader->loadImageYCbCr(dst.get(), cb.get(), cr.get());
        break;
    case Road::strips:
    case Road::planeStrips: {
        vq_ptr<vq_stripLoader_base> strips;
        if (!src.loader->getStripLoader(strips.put())) break;
        const IntPair size = strips->getImageSize();
        const bool planes = road == Road::planeStrips;
        if (!(planes ? strips->prepareStripsYCbCr(16) : strips->prepareStrips(16, format))) break;
        int done = 0;
        std::string all;
        while (done < size.second) {
            vq_ptr<imageContainer> y = newContainer(), u = newContainer(), v = newContainer();
            if (!(planes ? strips->readNextStripYCbCr(&done, y.get(), u.get(), v.get())
                         : strips->readNextStrip(&done, y.get())))
                break;
            all += pixelsOf(y.get());
        }
        result.taken = done == size.second;
        if (result.taken) dst->create(planes ? 7 : format, size.first, size.second, false);
        result.pixels = all;
        break;
    }
    case Road::stream: {
        imageContainer* decoded = nullptr;
        result.taken = decodeJpegStream(src.stream.get(), &decoded, format);
        if (decoded != nullptr) dst = vq_ptr<imageContainer>::adopt(decoded);
        break;
    }
    case Road::coefficients: {
        vq_ptr<vq_raw_tile> tile;
        EXPECT_TRUE(createRawTile(tile.put()) && tile->allocate(int32_t(bytes.size()), IntPair(0, 0)));
        tile->setCompression(7);
        std::memcpy(tile->getData(), bytes.data(), bytes.size());
        JpegCoefficientReader reader;
        reader.setTile(tile.get());
        result.taken = reader.read();
        break;
    }
    }
    if (result.taken && result.pixels.empty() && road != Road::coefficients) result.pixels = pixelsOf(dst.get());
    testing::internal::GetCapturedStderr();
    result.lines = sink.all();
    return result;
}

// The stream with `bytes` put in front of its end marker (its last two bytes).
std::string beforeEnd(const std::string& stream, const std::string& bytes) {
    return stream.substr(0, stream.size() - 2) + bytes + stream.substr(stream.size() - 2);
}

// What every road is to make of a piece: whole, its pixels those that djpeg
// (libturbojpeg for the planes) decodes from the stream `whole`, or refused
// (null); and the one line it tells, which holds `said` (is `said` when
// `exactly`), or none when `said` is empty.
struct RoadsExpect {
    const std::string* whole;
    std::string said;
    bool exactly = false;
};

// The same on the given roads only.
void expectRoads(std::initializer_list<Road> roads, const std::string& bytes, const RoadsExpect& e, bool grey = false,
                 const char* piece = nullptr) {
    const Pnm expected = e.whole != nullptr ? parsePnm(runTool("djpeg", "-pnm", *e.whole)) : Pnm();
    for (const Road road : roads) {
        // Grey data have no planes to read.
        if (grey && (road == Road::planes || road == Road::planeStrips)) continue;
        SCOPED_TRACE(roadName(road));
        const RoadResult got = readByRoad(bytes, road, grey, piece);
        EXPECT_EQ(got.taken, e.whole != nullptr) << got.lines;
        if (e.exactly) {
            EXPECT_EQ(got.lines, e.said);
        } else if (!e.said.empty()) {
            EXPECT_NE(got.lines.find(e.said), std::string::npos) << got.lines;
        } else {
            EXPECT_EQ(got.lines, "");
        }
        // Said once, on its own line.
        EXPECT_EQ(std::count(got.lines.begin(), got.lines.end(), '\n'), got.lines.empty() ? 0 : 1) << got.lines;
        if (e.whole == nullptr || road == Road::coefficients) continue;
        if (road == Road::planes || road == Road::planeStrips) {
            int widths[3], heights[3];
            EXPECT_EQ(difference(got.pixels, turboPlanes(*e.whole, widths, heights)[0]), "");
        } else {
            EXPECT_EQ(difference(got.pixels, expected.pixels), "");
        }
    }
}

void expectEveryRoad(const std::string& bytes, const RoadsExpect& e, bool grey = false, const char* piece = nullptr) {
    expectRoads({Road::image, Road::planes, Road::strips, Road::planeStrips, Road::stream, Road::coefficients}, bytes,
                e, grey, piece);
}

// A JPEG stream's geometry as its markers give it: the frame's size, each
// component's sampling, and for each scan the components it holds, its
// restart interval, where its restart markers lie and where its
// entropy-coded data end (restart markers belong to the data, a stuffed
// 0xFF is followed by 0).
struct ScanLayout {
    std::vector<int> components;   // indexes into the frame's components
    int interval = 0;              // MCUs of a restart interval
    std::vector<size_t> restarts;  // offsets of the scan's restart markers, in order
    size_t end = 0;                // offset of the marker that follows its data
};
struct StreamLayout {
    int width = 0, height = 0;
    std::vector<int> h, v;
    std::vector<ScanLayout> scans;
};

StreamLayout layoutOf(const std::string& s) {
    const auto at = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
    const auto word = [&at](size_t i) { return int(at(i)) << 8 | at(i + 1); };
    const auto isRestart = [](int m) { return (m & 0xF8) == 0xD0; };
    StreamLayout g;
    std::vector<int> ids;
    int interval = 0;
    size_t p = 2;
    while (p + 4 <= s.size() && at(p) == 0xFF && at(p + 1) != 0xD9) {
        const int marker = at(p + 1);
        const size_t body = p + 4;
        p += 2 + static_cast<size_t>(word(p + 2));
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            g.height = word(body + 1);
            g.width = word(body + 3);
            for (size_t c = 0; c < at(body + 5); ++c) {
                ids.push_back(at(body + 6 + 3 * c));
                g.h.push_back(at(body + 7 + 3 * c) >> 4);
                g.v.push_back(at(body + 7 + 3 * c) & 15);
            }
        }
        if (marker == 0xDD) interval = word(body);
        if (marker != 0xDA) continue;
        ScanLayout scan;
        scan.interval = interval;
        for (size_t k = 0; k < at(body); ++k)
            scan.components.push_back(
                static_cast<int>(std::find(ids.begin(), ids.end(), at(body + 1 + 2 * k)) - ids.begin()));
        for (; p + 1 < s.size() && !(at(p) == 0xFF && at(p + 1) != 0 && !isRestart(at(p + 1))); ++p)
            if (at(p) == 0xFF && isRestart(at(p + 1))) scan.restarts.push_back(p);
        scan.end = p;
        g.scans.push_back(scan);
    }
    return g;
}

// Where the entropy-coded data of each scan of a JPEG stream end: the
// offset of the marker that follows them.
std::vector<size_t> scanEnds(const std::string& s) {
    std::vector<size_t> ends;
    for (const ScanLayout& scan : layoutOf(s).scans) ends.push_back(scan.end);
    return ends;
}

const char* const kUnended = "JPEG data without their end-of-image marker were read whole";

} // namespace

// A piece is whole when its decoder read every row of it and found no damage
// from its start to its end marker, on every road: bytes left over before
// the end marker after the last block fail it ("extraneous bytes", which
// the row and plane roads meet only when they read on to the marker), and
// so does data cut short, a progressive stream's missing last scan
// included. Data that lack only the end marker are whole, decode to the
// pixels of the whole stream (djpeg's), and say so in one line; so are fill
// bytes 0xFF before the end marker, which the standard allows.
TEST(JpegReader, APieceIsWholeWhenReadWholeOnToItsEndMarker) {
    const std::string colour = cjpeg("-quality 90 -sample 2x2", 203, 75);
    const std::string grey = cjpeg("-quality 90", 96, 40, true);
    const std::string progressive = cjpeg("-quality 90 -progressive -sample 2x2", 203, 75);
    // Its decoder reads on past the end of the data without a word.
    const std::string arithmetic = cjpeg("-quality 90 -arithmetic -sample 2x2", 203, 75);
    ASSERT_EQ(colour.substr(colour.size() - 2), "\xFF\xD9");
    const size_t lastScan = progressive.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    ASSERT_NE(progressive.find("\xFF\xDA"), lastScan) << "cjpeg wrote one scan";
    // Sequential, one scan per component.
    const std::string script = vqtest::scratchDir("jpeg_end_marker") + "/scans.txt";
    ASSERT_TRUE(vqtest::writeFile(script, "0;\n1;\n2;\n"));
    const std::string scans = cjpeg("-quality 90 -sample 1x1 -scans " + script, 203, 75);
    const size_t thirdScan = scans.rfind("\xFF\xDA");
    ASSERT_NE(thirdScan, std::string::npos);
    ASSERT_NE(scans.find("\xFF\xDA"), thirdScan) << "cjpeg wrote one scan";
    const char* const unended = kUnended;
    std::string leftover;
    for (char b = 1; b <= 16; ++b) leftover += b;
    const struct Case {
        const char* name;
        std::string bytes;
        const std::string* whole;  // the stream whose pixels a whole piece gives; null: refused
        const char* said;          // a line holds this
        bool grey = false;
    } cases[] = {
        {"whole", colour, &colour, ""},
        {"end marker missing", colour.substr(0, colour.size() - 2), &colour, unended},
        {"grey, end marker missing", grey.substr(0, grey.size() - 2), &grey, unended, true},
        {"progressive, end marker missing", progressive.substr(0, progressive.size() - 2), &progressive, unended},
        {"fill bytes before the end marker", beforeEnd(colour, "\xFF\xFF\xFF"), &colour, ""},
        // The decoder's bit buffer takes up to 4 of them unseen.
        {"bytes left over before the end marker", beforeEnd(colour, leftover), nullptr, "extraneous bytes before "
         "marker 0xd9"},
        {"grey, bytes left over", beforeEnd(grey, leftover), nullptr, "extraneous bytes before marker 0xd9", true},
        {"last byte and end marker cut", colour.substr(0, colour.size() - 3), nullptr, "Premature end of JPEG file"},
        {"progressive, last scan missing", progressive.substr(0, lastScan), nullptr, "Premature end of JPEG file"},
        {"a scan a component, last scan missing", scans.substr(0, thirdScan), nullptr, "Premature end of JPEG file"},
        {"arithmetic coding, cut short", arithmetic.substr(0, arithmetic.size() * 2 / 3), nullptr,
         "Premature end of JPEG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEveryRoad(c.bytes, {c.whole, c.said}, c.grey);
    }
    // However many pieces lack their end marker, a job's log hears it once,
    // and so does the error stream.
    vqtest::ScopedRecordingSink sink;
    testing::internal::CaptureStderr();
    for (int piece = 0; piece < 3; ++piece) {
        Source src(colour.substr(0, colour.size() - 2));
        imageContainer* decoded = nullptr;
        EXPECT_TRUE(decodeJpegStream(src.stream.get(), &decoded, 4));
        if (decoded != nullptr) decoded->release();
    }
    const std::string errorStream = testing::internal::GetCapturedStderr();
    const std::string line = std::string(kUnended) + ": every row of them is there\n";
    EXPECT_EQ(sink.lines().size(), 1u) << sink.all();
    EXPECT_EQ(sink.all(), line);
    EXPECT_EQ(errorStream, line);
}

// A progressive stream is whole once its scans have sent every coefficient
// of every component down to its last bit, however its scans split the
// bands and bits: cut after its last scan (only its end marker missing) it
// is whole, cut after any scan before that it is refused, on every road.
// The scripts: cjpeg's own progression (its last scan a refinement),
// spectral selection only (each band once at full precision), successive
// approximation only (every band refined to its last bit), one that
// never sends Cr's AC band, and one that sends every AC band whole and
// refines the DC's last bit last. Without its end marker, that last stream is
// byte for byte the spectral-selection stream cut before its Cr AC scan:
// nothing tells it from data cut short, so it is refused too; with its end
// marker it is whole.
TEST(JpegReader, AProgressivePieceIsWholeOnlyWhenCutAfterItsLastScan) {
    const std::string dir = vqtest::scratchDir("jpeg_scan_scripts");
    const struct Script {
        const char* name;
        const char* scans;  // cjpeg's scan script; null: its -progressive
        bool sendsAll;
    } scripts[] = {
        {"cjpeg's progression", nullptr, true},
        {"spectral selection only", "0,1,2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n", true},
        {"successive approximation only",
         "0,1,2: 0 0 0 1;\n0,1,2: 0 0 1 0;\n0: 1 63 0 2;\n1: 1 63 0 2;\n2: 1 63 0 2;\n0: 1 63 2 1;\n1: 1 63 2 1;\n"
         "2: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n",
         true},
        {"Cr's AC band never sent", "0,1,2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n", false},
        {"the DC refined last", "0,1,2: 0 0 0 1;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0,1,2: 0 0 1 0;\n", true},
    };
    std::map<std::string, std::string> streams;
    int file = 0;
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        std::string options = "-quality 90 -sample 2x2 -progressive";
        if (script.scans != nullptr) {
            const std::string path = dir + "/scans" + std::to_string(++file) + ".txt";
            ASSERT_TRUE(vqtest::writeFile(path, script.scans));
            options = "-quality 90 -sample 2x2 -scans " + path;
        }
        const std::string stream = cjpeg(options, 203, 75);
        streams[script.name] = stream;
        const std::vector<size_t> ends = scanEnds(stream);
        ASSERT_GE(ends.size(), 3u);
        ASSERT_EQ(ends.back(), stream.size() - 2) << "the last scan is followed by the end marker";
        if (script.scans != nullptr) {
            const std::string scans = script.scans;
            ASSERT_EQ(ends.size(), static_cast<size_t>(std::count(scans.begin(), scans.end(), ';')));
        }
        expectEveryRoad(stream, {&stream, ""});
        const size_t n = ends.size();
        for (size_t k = 1; k <= n; ++k) {
            SCOPED_TRACE("cut after scan " + std::to_string(k) + " of " + std::to_string(n));
            const bool whole = k == n && script.sendsAll;
            expectEveryRoad(stream.substr(0, ends[k - 1]),
                            {whole ? &stream : nullptr, whole ? kUnended : "Premature end of JPEG file"});
        }
    }
    const std::string& spectral = streams["spectral selection only"];
    const std::string& neverSent = streams["Cr's AC band never sent"];
    EXPECT_TRUE(neverSent.substr(0, neverSent.size() - 2) == spectral.substr(0, scanEnds(spectral)[2]));
}

namespace {

// Where bytes put before restart marker j of a scan (counted from 0) lie,
// from the geometry alone: the interval before them ends after MCU
// (j + 1) x interval. An MCU of a scan of several components covers 8 x
// the largest vertical sampling picture rows, a row of them the picture's
// width; a scan of one component has that component's blocks for MCUs, a
// row of them covering 8 x (largest vertical sampling / its own) picture
// rows. An interval ending with a row of MCUs is followed by the bytes;
// else they lie in the row it ends in, which the picture may cut.
std::string restartPlace(const StreamLayout& g, const ScanLayout& scan, size_t j) {
    const int maxH = *std::max_element(g.h.begin(), g.h.end());
    const int maxV = *std::max_element(g.v.begin(), g.v.end());
    int across = (g.width + 8 * maxH - 1) / (8 * maxH);
    int rowHeight = 8 * maxV;
    if (scan.components.size() == 1) {
        const int c = scan.components[0];
        EXPECT_EQ(maxV % g.v[c], 0);
        across = ((g.width * g.h[c] + maxH - 1) / maxH + 7) / 8;
        rowHeight = 8 * maxV / g.v[c];
    }
    const int mcus = static_cast<int>(j + 1) * scan.interval;
    const int row = mcus / across;
    char place[96];
    if (mcus % across == 0)
        std::snprintf(place, sizeof place, "found after row %d, before restart marker %d", row * rowHeight - 1,
                      static_cast<int>(j % 8));
    else
        std::snprintf(place, sizeof place, "found in rows %d to %d, before restart marker %d", row * rowHeight,
                      std::min(g.height, (row + 1) * rowHeight) - 1, static_cast<int>(j % 8));
    return place;
}

} // namespace

// Bytes between a restart interval and its marker: the decoder goes on at
// the marker and no row is lost (djpeg's pixels are the clean stream's),
// but no encoder writes them, so the data are refused on every road as any
// bytes left over are. The line gives their count and the marker they
// precede, and where they lie: after the last row of the interval before
// them when it ended with a row of MCUs, else within the row of MCUs where
// it ended (cut at the picture's last row); a tile's line names it and says
// the same place. The decoder's bit buffer may have read a few of them, or
// all of them and the marker; they are still told where they lie, not at a
// marker further on. The table puts 1, 2, 4 and 8 bytes before restart
// markers 0 to 7 and on of scans of several components and of one
// (sequential and progressive, the first and the refining scans of the DC
// and the AC bands, a component sampled two high and one sampled once),
// intervals ending inside, at the end of and in the last row of MCUs.
TEST(JpegReader, BytesBeforeARestartMarkerAreRefusedWhereTheyAreFound) {
    const std::string script = vqtest::scratchDir("jpeg_restart_scans") + "/scans.txt";
    ASSERT_TRUE(vqtest::writeFile(script, "0;\n1;\n2;\n"));
    const struct Case {
        const char* name;
        std::string options;
        int width, height;
        bool grey;
        std::vector<size_t> scans;  // the scans whose restart markers get the bytes
    } cases[] = {
        // 18 MCUs a row, 3 rows, the last cut at row 39.
        {"4:2:0, intervals of 3 MCUs", "-sample 2x2 -restart 3B", 288, 40, false, {0}},
        // cjpeg's progression: the DC's first scan, the luma's first AC
        // scan, Cr's AC scan, the luma's AC refinement, the DC refinement.
        {"progressive 4:2:0, intervals of a row", "-sample 2x2 -progressive -restart 1", 32, 70, false,
         {0, 1, 2, 5, 6}},
        {"a scan a component, 4:2:0, intervals of 3 blocks", "-sample 2x2 -restart 3B -scans " + script, 40, 70,
         false, {0, 1}},
        {"grey, intervals of 5 blocks", "-restart 5B", 64, 36, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clean = cjpeg("-quality 90 " + c.options, c.width, c.height, c.grey);
        const StreamLayout layout = layoutOf(clean);
        ASSERT_EQ(layout.width, c.width);
        ASSERT_EQ(layout.height, c.height);
        expectEveryRoad(clean, {&clean, ""}, c.grey);
        const std::string cleanPixels = runTool("djpeg", "-pnm", clean);
        for (const size_t s : c.scans) {
            ASSERT_LT(s, layout.scans.size());
            const ScanLayout& scan = layout.scans[s];
            ASSERT_FALSE(scan.restarts.empty());
            for (size_t j = 0; j < scan.restarts.size(); ++j) {
                const size_t at = scan.restarts[j];
                ASSERT_EQ(static_cast<uint8_t>(clean[at + 1]), 0xD0 + j % 8);
                const std::string place = restartPlace(layout, scan, j);
                for (const int count : {1, 2, 4, 8}) {
                    SCOPED_TRACE("scan " + std::to_string(s + 1) + ", " + std::to_string(count) +
                                 " bytes before restart marker " + std::to_string(j) + ": " + place);
                    std::string junk;
                    for (int b = 1; b <= count; ++b) junk += static_cast<char>(b);
                    const std::string damaged = clean.substr(0, at) + junk + clean.substr(at);
                    // What djpeg makes of them: every pixel of the clean stream
                    // (it may say nothing of them, or name a later marker).
                    if (s == c.scans[0] && j == 0 && (count == 1 || count == 8)) {
                        ASSERT_EQ(runTool("djpeg", "-pnm", damaged, -1), cleanPixels);
                    }
                    char why[80];
                    std::snprintf(why, sizeof why, "Corrupt JPEG data: %d extraneous bytes before marker 0x%x",
                                  count, static_cast<unsigned>(0xD0 + j % 8));
                    // Every road reads the scans alike: all of them take the
                    // bytes before a scan's first marker, one road as a file
                    // and one as a tile those before its other markers.
                    const bool everyRoad = j == 0;
                    {
                        SCOPED_TRACE("a JPEG file");
                        const RoadsExpect file{
                            nullptr, std::string(why) + "; " + place + ": the image is refused for them\n", true};
                        if (everyRoad)
                            expectEveryRoad(damaged, file, c.grey);
                        else
                            expectRoads({Road::strips}, damaged, file, c.grey);
                    }
                    {
                        SCOPED_TRACE("a tile");
                        const char* const tile = "JPEG tile x:1 y:0 on level 0";
                        const RoadsExpect named{
                            nullptr, std::string(tile) + " cannot be decoded: " + why + "; " + place + "\n", true};
                        if (everyRoad)
                            expectEveryRoad(damaged, named, c.grey, tile);
                        else
                            expectRoads({Road::coefficients}, damaged, named, c.grey, tile);
                    }
                }
            }
        }
    }
}

// The one warning djpeg gives on a stream, without its line end.
static std::string djpegWarning(const std::string& jpeg) {
    const std::string dir = vqtest::scratchDir("djpeg_warning");
    EXPECT_TRUE(vqtest::writeFile(dir + "/in.jpg", jpeg));
    vqtest::runCommand(vqtest::requireTool("djpeg") + " -outfile /dev/null " + dir + "/in.jpg 2>" + dir + "/said");
    std::string said = vqtest::readFile(dir + "/said");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

// Bytes left over before a marker between scans, or between the header's
// marker segments, lose no row either: the decoder goes on at the marker
// (djpeg's pixels are the clean stream's). They refuse the piece as other
// left-over bytes do, and the line says before which scan they were found.
TEST(JpegReader, BytesBeforeAMarkerOutsideTheScansAreRefusedWhereTheyAreFound) {
    std::string junk;
    for (char b = 1; b <= 20; ++b) junk += b;
    const std::string progressive = cjpeg("-quality 90 -sample 2x2 -progressive", 203, 75);
    const std::string sequential = cjpeg("-quality 90", 96, 40, true);
    const std::vector<size_t> ends = scanEnds(progressive);
    ASSERT_GT(ends.size(), 3u);
    const size_t firstSos = sequential.find("\xFF\xDA");
    ASSERT_NE(firstSos, std::string::npos);
    const struct Case {
        const char* name;
        const std::string& clean;
        size_t at;  // where the bytes go: before the marker there
        bool grey;
        const char* place;
    } cases[] = {
        {"after the first scan", progressive, ends[0], false, "found after scan 1"},
        {"after the third scan", progressive, ends[2], false, "found after scan 3"},
        {"before the first scan's header", sequential, firstSos, true, "found before the first scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = c.clean.substr(0, c.at) + junk + c.clean.substr(c.at);
        ASSERT_EQ(runTool("djpeg", "-pnm", damaged, 2), runTool("djpeg", "-pnm", c.clean));
        // libjpeg's words, as djpeg says them (the entropy decoder may have
        // taken a few of the bytes into its bit buffer before the marker).
        const std::string why = djpegWarning(damaged);
        ASSERT_EQ(why.rfind("Corrupt JPEG data: ", 0), 0u) << why;
        char marker[64];
        std::snprintf(marker, sizeof marker, " extraneous bytes before marker 0x%x", static_cast<uint8_t>(c.clean[c.at + 1]));
        ASSERT_NE(why.find(marker), std::string::npos) << why;
        {
            SCOPED_TRACE("a JPEG file");
            expectEveryRoad(damaged, {nullptr, why + "; " + c.place + ": the image is refused for them\n", true},
                            c.grey);
        }
        {
            SCOPED_TRACE("a tile");
            expectEveryRoad(damaged,
                            {nullptr, std::string("JPEG tile x:1 y:0 on level 0 cannot be decoded: ") + why + "; " + c.place + "\n",
                             true},
                            c.grey, "JPEG tile x:1 y:0 on level 0");
        }
    }
}
