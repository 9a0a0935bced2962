// The JPEG saver against cjpeg and libturbojpeg's plane compression, and the
// chroma-plane operations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/reader_lines.h"
#include "tests/support/scripted_stream.h"
#include "jpeg/jpeg_reader.h"
#include "jpeg/jpeg_saver.h"
#include "jpeg/jpeg_stream_parser.h"

using namespace jpegtest;

namespace {

vq_ptr<imageContainer> newContainer() { return vq_ptr<imageContainer>::adopt(imageContainer::create()); }

// A container of `format` holding the rows of packed pixels.
vq_ptr<imageContainer> containerOf(int format, int width, int height, const std::string& pixels) {
    vq_ptr<imageContainer> c = newContainer();
    EXPECT_TRUE(c->create(format, width, height, false));
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    const size_t row = pixels.size() / static_cast<size_t>(height);
    for (int y = 0; y < height; ++y) std::memcpy(data + y * step, pixels.data() + y * row, row);
    c->unlockPixels();
    return c;
}

std::string streamBytes(vq_stream* s) {
    s->seek(0, vq_seekEnd);
    std::string out(static_cast<size_t>(s->tell()), '\0');
    s->seek(0, vq_seekStart);
    s->read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// Saves with a fresh saver into a fresh stream; "" on failure.
template <class Call>
std::string saved(Call&& call) {
    vq_ptr<vq_stream> s;
    vq_ptr<vq_saver_base> saver;
    EXPECT_EQ(createMemoryWriteStream(4096, s.put()), 0);
    EXPECT_TRUE(createJPEGSaver(s.get(), saver.put()));
    return call(saver.get()) ? streamBytes(s.get()) : std::string();
}

struct Planes {
    vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
};

Planes planesOf(const std::string& jpeg) {
    Planes p;
    vq_ptr<vq_stream> s;
    vq_ptr<vq_loader_base> loader;
    EXPECT_EQ(openMemoryStream(jpeg.data(), jpeg.size(), s.put()), 0);
    EXPECT_TRUE(createJPEGLoader(s.get(), loader.put()));
    EXPECT_TRUE(loader->loadImageYCbCr(p.y.get(), p.cb.get(), p.cr.get()));
    return p;
}

// libturbojpeg's compression of three planes of a width x height image at the
// quality and turbojpeg subsampling, with the library's default (accurate) DCT.
std::string turboFromPlanes(imageContainer* const* planes, int width, int height, int tjSubsampling, int quality) {
    const unsigned char* data[3];
    int strides[3];
    for (int i = 0; i < 3; ++i) {
        uint8_t* d = nullptr;
        planes[i]->lockPixels(&d, &strides[i]);
        data[i] = d;
        planes[i]->unlockPixels();
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompressFromYUVPlanes(tj, data, width, strides, height, tjSubsampling, &out, &size, quality,
                                           TJFLAG_ACCURATEDCT);
    EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

int subsamplingOf(const std::string& jpeg) {
    JpegStreamParser p;
    p.readFrameHeader(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<uint32_t>(jpeg.size()));
    return p.getSubsampling();
}

} // namespace

TEST(JpegSaver, SaveWritesWhatCjpegWrites) {
    struct Case {
        int format, colourSpace, quality, subsampling;
        std::string options;
    } cases[] = {
        {4, 3, 90, 2, "-baseline -quality 90 -sample 2x1"}, {4, 3, 75, 5, "-baseline -quality 75"},
        {4, 3, 50, 4, "-baseline -quality 50 -sample 2x2"}, {4, 4, 85, 1, "-baseline -quality 85 -rgb"},
        {6, 6, 70, 1, "-baseline -quality 70"},
    };
    const int w = 75, h = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const bool grey = c.format == 6;
        Pnm pnm = parsePnm(pnmBytes(w, h, grey));
        vq_ptr<imageContainer> src = containerOf(c.format, w, h, pnm.pixels);
        std::string got = saved([&](vq_saver_base* s) {
            s->setColourSpace(c.colourSpace);
            return s->save(src.get(), c.quality, c.subsampling);
        });
        EXPECT_EQ(got, cjpeg(c.options, w, h, grey));
    }
    // Grey pixels cannot be coded as YCbCr; nothing to save fails.
    Pnm grey = parsePnm(pnmBytes(16, 16, true));
    vq_ptr<imageContainer> g = containerOf(6, 16, 16, grey.pixels);
    EXPECT_EQ(saved([&](vq_saver_base* s) { return s->save(g.get(), 80, 1); }), "");
    EXPECT_EQ(g->unlockPixels(), 0);
    vq_ptr<imageContainer> empty = newContainer();
    EXPECT_EQ(saved([&](vq_saver_base* s) { return s->save(empty.get(), 80, 1); }), "");
    vq_ptr<vq_saver_base> none;
    EXPECT_FALSE(createJPEGSaver(nullptr, none.put()));
}

TEST(JpegSaver, PlanesAreCodedAsTheyAreAtTheirOwnSubsampling) {
    // Even sizes that are no whole blocks: the partial blocks repeat edge samples.
    const int w = 202, h = 74;
    struct Case {
        std::string sample;
        int planeCode, tjCode;
    } cases[] = {
        {"2x2", 4, TJSAMP_420}, {"2x1", 2, TJSAMP_422}, {"1x2", 3, TJSAMP_440}, {"1x1", 1, TJSAMP_444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        Planes p = planesOf(cjpeg("-sample " + c.sample + " -quality 95", w, h));
        std::string got = saved([&](vq_saver_base* s) {
            return s->supportsYCbCr() && s->saveYCbCr(p.y.get(), p.cb.get(), p.cr.get(), c.planeCode, 88, c.planeCode);
        });
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(subsamplingOf(got), c.planeCode);
        // The planes come back unlocked: their owner may change them again.
        EXPECT_EQ(p.y->getLockCount() + p.cb->getLockCount() + p.cr->getLockCount(), 0);
        imageContainer* planes[3] = {p.y.get(), p.cb.get(), p.cr.get()};
        std::string want = turboFromPlanes(planes, w, h, c.tjCode, 88);
        std::string why;
        EXPECT_TRUE(sameBlocks(readCoefficients(got), readCoefficients(want), 0, 0, &why)) << why;
    }

    // 4:4:4 planes asked for 4:2:0 are halved with the 2 x 2 box filter first.
    Planes full = planesOf(cjpeg("-sample 1x1 -quality 95", w, h));
    std::string got = saved([&](vq_saver_base* s) {
        return s->saveYCbCr(full.y.get(), full.cb.get(), full.cr.get(), 1, 88, 4);
    });
    EXPECT_EQ(subsamplingOf(got), 4);
    Planes half;
    half.y = full.y;
    for (int i = 0; i < 2; ++i) {
        imageContainer* src = i == 0 ? full.cb.get() : full.cr.get();
        vq_ptr<imageContainer> dst = newContainer();
        ASSERT_TRUE(dst->create(8 + i, w / 2, h / 2, false));
        uint8_t *s = nullptr, *d = nullptr;
        int32_t ss = 0, ds = 0;
        src->lockPixels(&s, &ss);
        dst->lockPixels(&d, &ds);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                d[y * ds + x] = static_cast<uint8_t>((s[2 * y * ss + 2 * x] + s[2 * y * ss + 2 * x + 1] +
                                                      s[(2 * y + 1) * ss + 2 * x] + s[(2 * y + 1) * ss + 2 * x + 1] + 3) >>
                                                     2);
        src->unlockPixels();
        dst->unlockPixels();
        (i == 0 ? half.cb : half.cr) = dst;
    }
    imageContainer* planes[3] = {half.y.get(), half.cb.get(), half.cr.get()};
    std::string why;
    EXPECT_TRUE(sameBlocks(readCoefficients(got), readCoefficients(turboFromPlanes(planes, w, h, TJSAMP_420, 88)), 0, 0,
                           &why))
        << why;

    Planes p = planesOf(cjpeg("-sample 2x2", 32, 32));
    EXPECT_EQ(saved([&](vq_saver_base* s) { return s->saveYCbCr(p.y.get(), p.cb.get(), p.cr.get(), 5, 80, 4); }), "");
    EXPECT_EQ(saved([&](vq_saver_base* s) { return s->saveYCbCr(p.y.get(), nullptr, p.cr.get(), 4, 80, 4); }), "");
}

namespace {

// cjpeg of a smooth picture whose colours change everywhere: chroma resampled
// up or down by any filter stays close to the picture.
std::string smoothJpeg(const std::string& options, int w, int h) {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ppm.push_back(static_cast<char>(128 + 100 * std::sin(x / (19.0 + 6 * c) + y / (13.0 + 4 * c) + c)));
    return runTool("cjpeg", options, ppm);
}

// Mean difference per sample between what djpeg decodes from two streams.
double decodedDifference(const std::string& a, const std::string& b) {
    const Pnm pa = parsePnm(runTool("djpeg", "-ppm", a)), pb = parsePnm(runTool("djpeg", "-ppm", b));
    EXPECT_EQ(pa.pixels.size(), pb.pixels.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(pa.pixels.size(), pb.pixels.size()); ++i)
        sum += std::abs(int(uint8_t(pa.pixels[i])) - int(uint8_t(pb.pixels[i])));
    return pa.pixels.empty() ? 255.0 : sum / double(pa.pixels.size());
}

} // namespace

// Whatever the planes' own sampling, the stream has the subsampling asked
// for: coarser planes are resampled up, finer ones halved; in the RGB colour
// space the planes become RGB pixels, every component sampled 1 x 1. Each
// stream shows the picture the planes came from.
TEST(JpegSaver, PlanesAreCodedAtTheSubsamplingAskedFor) {
    const int w = 202, h = 74;
    struct Case {
        std::string sample;
        int planeCode, requested, colourSpace;
        std::string components; // luma (or R) sampling, then the other two
    } cases[] = {
        {"2x2", 4, 1, 3, "11 11 11"}, {"2x2", 4, 2, 3, "21 11 11"}, {"2x1", 2, 3, 3, "12 11 11"},
        {"2x1", 2, 1, 3, "11 11 11"}, {"1x1", 1, 2, 3, "21 11 11"}, {"2x2", 4, 4, 4, "11 11 11"},
        {"2x1", 2, 2, 4, "11 11 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample + " requested " + std::to_string(c.requested) + " colour space " +
                     std::to_string(c.colourSpace));
        const std::string source = smoothJpeg("-sample " + c.sample + " -quality 95", w, h);
        Planes p = planesOf(source);
        std::string got = saved([&](vq_saver_base* s) {
            s->setColourSpace(c.colourSpace);
            return s->saveYCbCr(p.y.get(), p.cb.get(), p.cr.get(), c.planeCode, 90, c.requested);
        });
        ASSERT_FALSE(got.empty());
        // The frame header read byte by byte: SOF0 after the segments before it.
        std::string factors;
        for (size_t at = 2; at + 4 < got.size();) {
            const auto marker = static_cast<uint8_t>(got[at + 1]);
            const size_t length = (size_t(uint8_t(got[at + 2])) << 8) | uint8_t(got[at + 3]);
            if (marker == 0xC0) {
                for (int k = 0; k < 3; ++k) {
                    const auto f = static_cast<uint8_t>(got[at + 11 + 3 * k]);
                    factors += (k ? " " : "") + std::to_string(f >> 4) + std::to_string(f & 15);
                }
                break;
            }
            at += 2 + length;
        }
        EXPECT_EQ(factors, c.components);
        EXPECT_LT(decodedDifference(got, source), 2.5);
        EXPECT_EQ(p.y->getLockCount() + p.cb->getLockCount() + p.cr->getLockCount(), 0);
    }
}

// A cropped edge tile is coded as an encoder codes a picture of its visible
// size: the partial blocks at its right and bottom edges repeat its last
// column and row, in each plane at the plane's own sampling, whatever the
// buffer holds beyond the crop (here far from the picture: white luma, Cb 0
// and Cr 255, or white pixels). The planes are cropped as they were.
TEST(JpegSaver, CroppedEdgeTileRepeatsItsLastColumnAndRow) {
    struct Case {
        IntPair size;
        std::string sample;
        int code, tjCode, hs, vs;  // the chroma planes' divisors across and down
    } cases[] = {
        {{100, 60}, "2x2", 4, TJSAMP_420, 2, 2}, {{101, 61}, "2x2", 4, TJSAMP_420, 2, 2},
        {{99, 37}, "2x1", 2, TJSAMP_422, 2, 1},  {{45, 13}, "1x1", 1, TJSAMP_444, 1, 1},
    };
    for (const Case& c : cases) {
        const int w = c.size.first, h = c.size.second;
        const int cw = (w + c.hs - 1) / c.hs, ch = (h + c.vs - 1) / c.vs;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " " + c.sample);
        Planes p = planesOf(cjpeg("-sample " + c.sample + " -quality 95", 256, 256));
        imageContainer* planes[3] = {p.y.get(), p.cb.get(), p.cr.get()};
        const IntPair visible[3] = {{w, h}, {cw, ch}, {cw, ch}};
        // libturbojpeg reads luma at whole chroma samples (an odd width or
        // height one more) and repeats the planes' last samples up to whole
        // blocks itself: its input is the visible part, its edge repeated.
        vq_ptr<imageContainer> repeated[3];
        imageContainer* wanted[3];
        for (int i = 0; i < 3; ++i) {
            const int pw = i == 0 ? cw * c.hs : cw, ph = i == 0 ? ch * c.vs : ch;
            repeated[i] = newContainer();
            ASSERT_TRUE(repeated[i]->create(7 + i, pw, ph, false));
            uint8_t *s = nullptr, *d = nullptr;
            int32_t ss = 0, ds = 0;
            planes[i]->lockPixels(&s, &ss);
            repeated[i]->lockPixels(&d, &ds);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    const bool inside = x < visible[i].first && y < visible[i].second;
                    if (inside && x < pw && y < ph) d[y * ds + x] = s[y * ss + x];
                    if (!inside && x < planes[i]->getWidth() && y < planes[i]->getHeight())
                        s[y * ss + x] = i == 0 ? 255 : i == 1 ? 0 : 255;
                }
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    d[y * ds + x] = d[std::min(y, visible[i].second - 1) * ds + std::min(x, visible[i].first - 1)];
            repeated[i]->unlockPixels();
            planes[i]->unlockPixels();
            wanted[i] = repeated[i].get();
            ASSERT_TRUE(planes[i]->crop(visible[i].first, visible[i].second));
        }
        std::string got =
            saved([&](vq_saver_base* s) { return s->saveYCbCr(p.y.get(), p.cb.get(), p.cr.get(), c.code, 90, c.code); });
        Coefficients k = readCoefficients(got);
        ASSERT_TRUE(k.ok);
        EXPECT_EQ(IntPair(k.width, k.height), c.size);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(IntPair(planes[i]->getWidth(), planes[i]->getHeight()), visible[i]);
        std::string why;
        EXPECT_TRUE(sameBlocks(k, readCoefficients(turboFromPlanes(wanted, w, h, c.tjCode, 90)), 0, 0, &why)) << why;

        // Pixels cropped the same way are written as cjpeg writes the
        // visible picture alone.
        const Pnm pnm = parsePnm(pnmBytes(w, h));
        vq_ptr<imageContainer> rgb = newContainer();
        ASSERT_TRUE(rgb->create(4, 256, 256, false));
        rgb->fill(255);
        uint8_t* d = nullptr;
        int32_t step = 0;
        rgb->lockPixels(&d, &step);
        for (int y = 0; y < h; ++y) std::memcpy(d + y * step, pnm.pixels.data() + y * w * 3, static_cast<size_t>(w) * 3);
        rgb->unlockPixels();
        ASSERT_TRUE(rgb->crop(w, h));
        EXPECT_EQ(saved([&](vq_saver_base* s) { return s->save(rgb.get(), 90, c.code); }),
                  cjpeg("-baseline -quality 90 -sample " + c.sample, w, h));
    }
}

// A saver whose file stops taking bytes (a full disk) on a thread that reads
// a source tile (one thread reads, cuts and writes the job's tiles): the
// library's words for the failed write are told as the writer's, once
// however many tiles fail, never as that tile's "cannot be decoded"; damage
// a decoder finds there still names the tile. The words are libjpeg's own
// for its write error.
TEST(JpegSaver, AWriteErrorIsTheWritersNeverThePieceBeingRead) {
    Pnm pnm = parsePnm(pnmBytes(64, 48, false));
    vq_ptr<imageContainer> src = containerOf(4, 64, 48, pnm.pixels);
    vqtest::ScopedRecordingSink lines;
    {
        const ReaderPieceScope piece(jpegTileName(3, 1, 0));
        for (int tile = 0; tile < 2; ++tile) {
            vq_ptr<vqtest::FullDisk> file(new vqtest::FullDisk(100));
            vq_ptr<vq_saver_base> saver;
            ASSERT_TRUE(createJPEGSaver(file.get(), saver.put()));
            EXPECT_FALSE(saver->save(src.get(), 80, 4));
        }
        ASSERT_EQ(lines.all(), "Writing JPEG data failed: Output file write error --- out of disk space?\n");
        const std::string notJpeg(200, 'x');
        vq_ptr<vq_stream> bytes;
        ASSERT_EQ(openMemoryStream(notJpeg.data(), notJpeg.size(), bytes.put()), 0);
        vq_ptr<vq_loader_base> reader;
        ASSERT_TRUE(createJPEGLoader(bytes.get(), reader.put()));
        vq_ptr<imageContainer> decoded = newContainer();
        EXPECT_FALSE(reader->loadImage(decoded.get(), 4));
    }
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{
                  "Writing JPEG data failed: Output file write error --- out of disk space?\n",
                  "JPEG tile x:3 y:1 on level 0 cannot be decoded: Not a JPEG file: starts with 0x78 0x78\n"}));
}

TEST(JpegChromaPlanes, CoarserSubsamplingAndDownsampling) {
    const int table[][3] = {{2, 3, 2}, {3, 2, 3}, {1, 4, 4}, {4, 1, 4}, {2, 2, 2}, {1, 2, 2}, {2, 1, 2}, {3, 4, 4}};
    for (const auto& t : table) EXPECT_EQ(coarserSubsampling(t[0], t[1]), t[2]) << t[0] << " " << t[1];

    vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
    ASSERT_TRUE(src->create(8, 255, 31, false));
    src->fill(77);
    struct Case {
        int from, to;
        IntPair size;
    } cases[] = {{1, 2, {128, 31}}, {1, 4, {128, 16}}, {3, 4, {128, 31}}, {1, 3, {255, 16}}, {2, 4, {255, 16}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(downsampleChromaPlane(c.from, c.to, src.get(), dst.get())) << c.from << c.to;
        EXPECT_EQ(IntPair(dst->getWidth(), dst->getHeight()), c.size);
        EXPECT_EQ(dst->getFormat(), 8);
        uint8_t* d = nullptr;
        int32_t step = 0;
        dst->lockPixels(&d, &step);
        EXPECT_EQ(d[0], 77);
        EXPECT_EQ(d[(c.size.second - 1) * step + c.size.first - 1], 77);
        dst->unlockPixels();
    }
    for (auto pair : {std::pair{2, 3}, std::pair{4, 1}, std::pair{2, 1}, std::pair{5, 4}})
        EXPECT_FALSE(downsampleChromaPlane(pair.first, pair.second, src.get(), dst.get()));
    // The same code copies into the existing plane.
    ASSERT_TRUE(dst->create(8, 10, 5, false));
    ASSERT_TRUE(downsampleChromaPlane(2, 2, src.get(), dst.get()));
    EXPECT_EQ(IntPair(dst->getWidth(), dst->getHeight()), IntPair(10, 5));
    uint8_t* d = nullptr;
    int32_t step = 0;
    dst->lockPixels(&d, &step);
    EXPECT_EQ(d[4 * step + 9], 77);
    dst->unlockPixels();
    // Into a plane larger than the source only the source's samples are
    // copied; the rest of the plane keeps its own.
    vq_ptr<imageContainer> small = containerOf(8, 3, 2, "abcdef");
    ASSERT_TRUE(dst->create(8, 300, 4, false));
    dst->fill(9);
    ASSERT_TRUE(downsampleChromaPlane(4, 4, small.get(), dst.get()));
    std::string wantLarge(300 * 4, '\x09');
    wantLarge.replace(0, 3, "abc");
    wantLarge.replace(300, 3, "def");
    std::string gotLarge(300 * 4, '\0');
    ASSERT_TRUE(dst->copyDataTo(gotLarge.data(), 0, 4, 300, 300));
    EXPECT_EQ(gotLarge, wantLarge);
    EXPECT_FALSE(convertChromaPlane(2, 2, src.get(), dst.get()));
}

// A plane of four flat quadrants keeps each quadrant where it was: the four
// corners of the converted plane hold the four corners' values, whichever
// axis is halved or doubled, a one-sample-wide or one-row-high plane too.
TEST(JpegChromaPlanes, QuadrantsStayInTheirCorners) {
    struct Case {
        int from, to;
        IntPair in;
    } cases[] = {
        {1, 4, {1, 8}}, {1, 4, {8, 1}}, {1, 4, {8, 8}}, {1, 2, {8, 8}}, {1, 3, {1, 8}},
        {3, 4, {1, 8}}, {2, 4, {8, 8}}, {4, 1, {4, 4}}, {3, 2, {4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " from " + std::to_string(c.in.first) +
                     "x" + std::to_string(c.in.second));
        const int w = c.in.first, h = c.in.second;
        auto value = [&](int x, int y) { return 40 + (2 * x >= w ? 60 : 0) + (2 * y >= h ? 120 : 0); };
        vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
        ASSERT_TRUE(src->create(9, w, h, false));
        uint8_t* p = nullptr;
        int32_t step = 0;
        src->lockPixels(&p, &step);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[y * step + x] = uint8_t(value(x, y));
        src->unlockPixels();
        ASSERT_TRUE(convertChromaPlane(c.from, c.to, src.get(), dst.get()));
        const int dw = dst->getWidth(), dh = dst->getHeight();
        dst->lockPixels(&p, &step);
        for (int cy : {0, 1})
            for (int cx : {0, 1})
                EXPECT_EQ(int(p[cy * (dh - 1) * step + cx * (dw - 1)]), value(cx * (w - 1), cy * (h - 1)))
                    << "corner " << cx << "," << cy;
        dst->unlockPixels();
    }
}

// A plane two samples wide, halved across (with the box filters), gives the
// means of its sample pairs, worked by hand for the samples 40 80 / 120 160.
TEST(JpegChromaPlanes, HalvingTwoSamplesAcrossGivesTheirMean) {
    struct Case {
        int from, to;
        IntPair in, out;
        std::vector<int> means;  // rows top-down
    } cases[] = {
        {1, 4, {2, 2}, {1, 1}, {100}},
        {1, 4, {2, 1}, {1, 1}, {60}},
        {1, 2, {2, 2}, {1, 2}, {60, 140}},
        {3, 4, {2, 2}, {1, 2}, {60, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " from " + std::to_string(c.in.first) +
                     "x" + std::to_string(c.in.second));
        vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
        ASSERT_TRUE(src->create(8, c.in.first, c.in.second, false));
        uint8_t* p = nullptr;
        int32_t step = 0;
        src->lockPixels(&p, &step);
        for (int y = 0; y < c.in.second; ++y)
            for (int x = 0; x < c.in.first; ++x) p[y * step + x] = uint8_t(40 + 40 * x + 80 * y);
        src->unlockPixels();
        ASSERT_TRUE(convertChromaPlane(c.from, c.to, src.get(), dst.get()));
        ASSERT_EQ(IntPair(dst->getWidth(), dst->getHeight()), c.out);
        std::vector<int> got;
        dst->lockPixels(&p, &step);
        for (int y = 0; y < c.out.second; ++y)
            for (int x = 0; x < c.out.first; ++x) got.push_back(p[y * step + x]);
        dst->unlockPixels();
        EXPECT_EQ(got, c.means);
    }
}

// Chroma coarser than the code asked for is resampled up with the 4-point
// Lagrange cubic, which passes exactly through any cubic polynomial: where
// all four taps lie inside the plane, every sample takes the value of the
// cubic through the source's samples at its mapped position. The resize
// aligns the corners: destination sample d of 2n lies at d (n - 1) / (2n - 1)
// in the n source samples. Linear interpolation misses the curve by up to
// two levels here.
TEST(JpegChromaPlanes, UpsamplingFollowsTheCubicThroughTheSamples) {
    // 10 + 3k + k(k - 1)(k - 2) / 6: whole at whole k, 121 at k = 9, so
    // that the curve along both axes stays below 256.
    const auto curve = [](double k) { return 10.0 + 3.0 * k + k * (k - 1.0) * (k - 2.0) / 6.0; };
    const int n = 10;
    struct Case {
        int from, to;
        bool across, down;
    } cases[] = {{2, 1, true, false}, {3, 1, false, true}, {4, 1, true, true}, {4, 2, false, true}, {4, 3, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        // The curve runs along each doubled axis; the other axis adds a flat
        // offset per row or column, which the resampling keeps.
        const int w = n, h = n;
        const auto sample = [&](double x, double y) {
            return (c.across ? curve(x) : 2.0 * x) + (c.down ? curve(y) : 2.0 * y) - 10.0;
        };
        vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
        ASSERT_TRUE(src->create(8, w, h, false));
        uint8_t* p = nullptr;
        int32_t step = 0;
        src->lockPixels(&p, &step);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[y * step + x] = uint8_t(sample(x, y));
        src->unlockPixels();
        ASSERT_TRUE(convertChromaPlane(c.from, c.to, src.get(), dst.get()));
        const int dw = dst->getWidth(), dh = dst->getHeight();
        ASSERT_EQ(dw, c.across ? 2 * w : w);
        ASSERT_EQ(dh, c.down ? 2 * h : h);
        const auto mapped = [&](int d, bool doubled) { return doubled ? d * (n - 1.0) / (2.0 * n - 1.0) : double(d); };
        const auto inside = [&](double s) { return std::floor(s) >= 1.0 && std::floor(s) + 2.0 <= n - 1; };
        int checked = 0, offCurve = 0;
        dst->lockPixels(&p, &step);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double sx = mapped(x, c.across), sy = mapped(y, c.down);
                if ((c.across && !inside(sx)) || (c.down && !inside(sy))) continue;
                const double exact = sample(sx, sy);
                const int expected = int(exact + 0.5);
                ++checked;
                EXPECT_EQ(int(p[y * step + x]), expected) << "at " << x << "," << y << " (exact " << exact << ")";
                // How far a straight line between the neighbours would be.
                const double lineX = c.across ? sample(std::floor(sx), sy) * (1 - (sx - std::floor(sx))) +
                                                    sample(std::floor(sx) + 1, sy) * (sx - std::floor(sx))
                                              : exact;
                offCurve += std::abs(int(lineX + 0.5) - expected) >= 1;
            }
        dst->unlockPixels();
        EXPECT_GT(checked, 100);
        if (c.across) {
            EXPECT_GT(offCurve, 10) << "the curve is too straight to tell a cubic from a line";
        }
    }
}

TEST(JpegChromaPlanes, ConvertBetweenEveryPairOfCodes) {
    struct Case {
        int from, to;
        IntPair in, out;
    } cases[] = {
        {3, 1, {128, 64}, {128, 128}}, {1, 2, {7, 5}, {4, 5}},   {1, 3, {7, 5}, {7, 3}},   {1, 4, {7, 5}, {4, 3}},
        {2, 1, {7, 5}, {14, 5}},       {2, 3, {7, 5}, {14, 3}},  {2, 4, {7, 5}, {7, 3}},   {3, 2, {7, 5}, {4, 10}},
        {3, 4, {7, 5}, {4, 5}},        {4, 1, {7, 5}, {14, 10}}, {4, 2, {7, 5}, {7, 10}},  {4, 3, {7, 5}, {14, 5}},
        {1, 2, {1, 5}, {1, 5}},        {1, 4, {1, 1}, {1, 1}},   {2, 3, {7, 1}, {14, 1}},  {3, 2, {1, 5}, {1, 10}},
        {1, 9, {7, 5}, {7, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " from " + std::to_string(c.in.first) +
                     "x" + std::to_string(c.in.second));
        vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
        ASSERT_TRUE(src->create(9, c.in.first, c.in.second, false));
        src->fill(201);
        ASSERT_TRUE(convertChromaPlane(c.from, c.to, src.get(), dst.get()));
        EXPECT_EQ(IntPair(dst->getWidth(), dst->getHeight()), c.out);
        EXPECT_EQ(dst->getFormat(), 9);
        // A flat plane stays flat whatever the filter.
        uint8_t* d = nullptr;
        int32_t step = 0;
        dst->lockPixels(&d, &step);
        for (int y = 0; y < c.out.second; ++y)
            for (int x = 0; x < c.out.first; ++x) ASSERT_EQ(d[y * step + x], 201) << x << "," << y;
        dst->unlockPixels();
    }
}

// Every sample of a plane halved across by the box filters, worked from its
// source samples: the mean of each pair or 2 x 2 block, rounded up (a last
// column or row without a partner taken twice). A plane one row high keeps
// its row when only the height is to be halved.
TEST(JpegChromaPlanes, DownsamplingGivesTheMeanOfEachPairOrBlock) {
    struct Case {
        int from, to;
        IntPair in;
    } cases[] = {{1, 2, {6, 3}}, {3, 4, {6, 3}}, {1, 4, {6, 4}}, {1, 3, {5, 1}}, {2, 4, {3, 1}}, {1, 3, {5, 6}},
                 {2, 4, {3, 5}}};
    auto sample = [](int x, int y) { return 10 + 7 * x + 30 * y + 2 * ((x * y) % 3); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " from " + std::to_string(c.in.first) +
                     "x" + std::to_string(c.in.second));
        const int w = c.in.first, h = c.in.second;
        std::string pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels.push_back(static_cast<char>(sample(x, y)));
        vq_ptr<imageContainer> src = containerOf(8, w, h, pixels), dst = newContainer();
        ASSERT_TRUE(downsampleChromaPlane(c.from, c.to, src.get(), dst.get()));
        const bool across = c.to == 2 || (c.from != 2 && c.to == 4), down = c.to == 3 || (c.from != 3 && c.to == 4);
        const int dw = across ? (w + 1) / 2 : w, dh = down ? (h + 1) / 2 : h;
        ASSERT_EQ(IntPair(dst->getWidth(), dst->getHeight()), IntPair(dw, dh));
        std::vector<int> want, got;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                if (across) {
                    const int n = down ? 4 : 2;
                    int sum = sample(2 * x, down ? 2 * y : y) + sample(2 * x + 1, down ? 2 * y : y);
                    if (down) sum += sample(2 * x, 2 * y + 1) + sample(2 * x + 1, 2 * y + 1);
                    want.push_back((sum + n - 1) / n);
                } else if (h > 1) {
                    want.push_back((sample(x, 2 * y) + sample(x, std::min(2 * y + 1, h - 1)) + 1) / 2);
                } else {
                    want.push_back(sample(x, 0));
                }
            }
        }
        uint8_t* p = nullptr;
        int32_t step = 0;
        dst->lockPixels(&p, &step);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) got.push_back(p[y * step + x]);
        dst->unlockPixels();
        EXPECT_EQ(got, want);
    }

    // Halving the width of a plane five samples wide with the general resize
    // (4:2:2 vertical to 4:2:2) covers two of the three columns: the third
    // repeats the second.
    vq_ptr<imageContainer> src = newContainer(), dst = newContainer();
    std::string ramp;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) ramp.push_back(static_cast<char>(20 + 40 * x));
    src = containerOf(9, 5, 4, ramp);
    ASSERT_TRUE(convertChromaPlane(3, 2, src.get(), dst.get()));
    ASSERT_EQ(IntPair(dst->getWidth(), dst->getHeight()), IntPair(3, 8));
    uint8_t* p = nullptr;
    int32_t step = 0;
    dst->lockPixels(&p, &step);
    for (int y = 0; y < 8; ++y) {
        EXPECT_LT(p[y * step], p[y * step + 1]) << y;
        EXPECT_EQ(p[y * step + 2], p[y * step + 1]) << y;
    }
    dst->unlockPixels();
}
