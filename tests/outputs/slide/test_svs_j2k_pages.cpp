// SVS files with JPEG 2000 tiles of both kinds: Y, Cb, Cr at 4:2:2 (the 9/7
// wavelet), and with full chroma R, G, B kept losslessly (the 5/3 wavelet and
// the reversible component transform). Every level is decoded the way its
// TIFF tags say (check_j2k_pages.py: tifffile for the tags, opj_decompress
// for the components, the colour transform the tags name applied by the
// script) and by our own SVS reader with either JPEG 2000 decoder, and is
// compared with the picture it shows. Raw JPEG 2000 tiles are stored as they
// are only in a level whose tags describe them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/tile_key.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "j2k/encoder/native_tile_encoder.h"
#include "outputs/slide/svs_saver.h"
#include "outputs/svs_output.h"
#include "readers/tiff/svs_reader.h"
#include "tests/outputs/output_fixtures.h"
#include "tests/outputs/slide/j2k_pages.h"
#include "tests/outputs/slide/slide_fixtures.h"
#include "tests/support/pattern_image.h"
#include "tests/support/test_env.h"

namespace {

using namespace slidetest;

constexpr int kTile = 256;
// Lossy levels of the picture reach it at every level; its colours read by
// the wrong transform (RGB taken for Y, Cb, Cr or the other way round) stay
// near 8 and 10 dB.
constexpr double kFloorDb = 28.0;
// A level's last row and column alone reach 28 to 50 dB; a tile padding
// that mixes black into them leaves them at 15 to 24 dB.
constexpr double kEdgeFloorDb = 26.0;

uint8_t clampByte(double v) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); }

// An RGB picture of w x h.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint8_t at(int x, int y, int c) const { return rgb[(size_t(y) * w + x) * 3 + c]; }
};

// Smooth colour waves whose chroma strays far from grey, so that colours
// taken for other colours show at once, and blocks lighter or darker with
// sharp edges, the same in every channel (texture for the luma alone).
Image picture(int w, int h) {
    Image p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int block = (x / 50 + y / 40) % 3 == 0 ? 30 : (x / 50 + y / 40) % 3 == 1 ? -30 : 0;
            for (int c = 0; c < 3; ++c) {
                const double wave = 128 + 90 * std::sin(x * (0.013 + 0.006 * c) + y * 0.011 * (c + 1) + 2 * c);
                p.rgb[(size_t(y) * w + x) * 3 + c] = clampByte(wave + block);
            }
        }
    return p;
}

// Means of 2 x 2 samples, rounded, as the checker's box filter halves.
Image halved(const Image& p) {
    Image q{p.w / 2, p.h / 2, std::vector<uint8_t>(size_t(p.w / 2) * (p.h / 2) * 3)};
    for (int y = 0; y < q.h; ++y)
        for (int x = 0; x < q.w; ++x)
            for (int c = 0; c < 3; ++c)
                q.rgb[(size_t(y) * q.w + x) * 3 + c] = uint8_t(
                    (p.at(2 * x, 2 * y, c) + p.at(2 * x + 1, 2 * y, c) + p.at(2 * x, 2 * y + 1, c) +
                     p.at(2 * x + 1, 2 * y + 1, c) + 2) / 4);
    return q;
}

// The picture at full resolution and halved twice: three levels of 3 x 2,
// 2 x 1 and 1 x 1 tiles, the last column and row of the first ending an odd
// number of pixels into their tiles.
std::vector<Image> pictureLevels() {
    std::vector<Image> levels{picture(601, 401)};
    while (levels.size() < 3) levels.push_back(halved(levels.back()));
    return levels;
}

bool writePicture(const std::string& path, const Image& p) {
    return vqtest::writeFile(path, "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n" +
                                       std::string(p.rgb.begin(), p.rgb.end()));
}

IntPair visible(const Image& level, int tx, int ty) {
    return IntPair(std::min(kTile, level.w - tx * kTile), std::min(kTile, level.h - ty * kTile));
}

vq_ptr<imageContainer> rgbTile(const Image& level, int tx, int ty) {
    const IntPair size = visible(level, tx, ty);
    return vqtest::makePatternImage(vq_fmtRGB24, size.first, size.second,
                                    [&](int x, int y, int c) { return level.at(tx * kTile + x, ty * kTile + y, c); });
}

// The tile as Y, Cb and Cr planes sampled as the subsampling code says (JFIF
// equations, each chroma sample the mean of the luma samples it covers).
Planes planeTile(const Image& level, int tx, int ty, int subsampling = 4) {
    const IntPair size = visible(level, tx, ty);
    const int w = size.first, h = size.second;
    const auto ycc = [&](int x, int y, int k) {
        const double r = level.at(tx * kTile + x, ty * kTile + y, 0), g = level.at(tx * kTile + x, ty * kTile + y, 1),
                     b = level.at(tx * kTile + x, ty * kTile + y, 2);
        return k == 0   ? 0.299 * r + 0.587 * g + 0.114 * b
               : k == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
                        : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    };
    const int sx = subsampling == 2 || subsampling == 4 ? 2 : 1, sy = subsampling == 3 || subsampling == 4 ? 2 : 1;
    const auto chroma = [&](int format, int k) {
        return vqtest::makePatternImage(format, (w + sx - 1) / sx, (h + sy - 1) / sy, [&](int x, int y, int) {
            double sum = 0;
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i) sum += ycc(std::min(sx * x + i, w - 1), std::min(sy * y + j, h - 1), k);
            return clampByte(sum / (sx * sy));
        });
    };
    return {vqtest::makePatternImage(vq_fmtPlaneY, w, h, [&](int x, int y, int) { return clampByte(ycc(x, y, 0)); }),
            chroma(vq_fmtPlaneCb, 1), chroma(vq_fmtPlaneCr, 2)};
}

// Every tile of every level as our SVS reader decodes it, against the
// level: the PSNR of each level and its largest difference.
void readBack(const std::string& path, const std::vector<Image>& levels, std::vector<double>* psnr,
              std::vector<int>* maxDiff) {
    vq_ptr<vq_stream> in;
    ASSERT_EQ(openReadStream(path.c_str(), in.put()), 0);
    vq_ptr<vq_tileloader_base> loader;
    ASSERT_TRUE(createSVSRawTileLoader(in.get(), loader.put()));
    for (int level = 0; level < int(levels.size()); ++level) {
        const Image& want = levels[size_t(level)];
        ASSERT_EQ(loader->getLevelSize(level, 0), IntPair(want.w, want.h)) << level;
        double squares = 0;
        int largest = 0;
        for (int ty = 0; ty * kTile < want.h; ++ty)
            for (int tx = 0; tx * kTile < want.w; ++tx) {
                auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(loader->loadTile(tx, ty, level, 0, tile.get(), vq_fmtRGB24)) << level << " " << tx << ty;
                const IntPair size = visible(want, tx, ty);
                ASSERT_GE(tile->getWidth(), size.first);
                ASSERT_GE(tile->getHeight(), size.second);
                const uint8_t* px = nullptr;
                int32_t step = 0;
                tile->lockPixelsConst(&px, &step);
                for (int y = 0; y < size.second; ++y)
                    for (int x = 0; x < size.first; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int d = int(px[ptrdiff_t(y) * step + 3 * x + c]) -
                                          want.at(tx * kTile + x, ty * kTile + y, c);
                            squares += double(d) * d;
                            largest = std::max(largest, std::abs(d));
                        }
                tile->unlockPixels();
            }
        const double mse = squares / (double(want.w) * want.h * 3);
        psnr->push_back(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
        maxDiff->push_back(largest);
    }
}

// An SVS file of JPEG 2000 tiles holding the levels (the first at quality
// 80, the others at 70), every tile handed to the saver by `add` (tile
// column, row, level).
void writeLevels(const std::string& path, const std::vector<Image>& levels, bool fullChroma, int subsampling,
                 const std::function<bool(vq_svs_saver*, int, int, int)>& add) {
    vq_ptr<vq_stream> stream;
    ASSERT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
    vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream.get()));
    saver->setCompression(33003);
    saver->setFullChroma(fullChroma);
    saver->setTileSize(kTile);
    saver->setSubsampling(subsampling);
    saver->setBaseLevel(IntPair(levels[0].w, levels[0].h), 0, 80, nullptr);
    for (size_t level = 1; level < levels.size(); ++level)
        saver->addLevel(int(level), IntPair(levels[level].w, levels[level].h), 70, nullptr);
    for (size_t level = 0; level < levels.size(); ++level)
        for (int ty = 0; ty * kTile < levels[level].h; ++ty)
            for (int tx = 0; tx * kTile < levels[level].w; ++tx)
                ASSERT_TRUE(add(saver.get(), tx, ty, int(level))) << "tile " << tx << "," << ty << " of level " << level;
    ASSERT_TRUE(saver->finish()) << saver->getFailure();
}

// The description of a level of either kind.
std::string description(bool rgb, int quality) {
    return "Created by Velquist Services J2K/MIL " + (rgb ? std::string("RGB lossless") : "Q=" + std::to_string(quality));
}

// Every level of every file: tiles given as RGB or as 4:2:0 planes, encoded
// in the calling thread or by encoder threads, by the built-in encoder or
// the OpenJPEG-based one, with full chroma or without. Full chroma through
// the built-in encoder makes lossless RGB tiles, tagged 33005 and RGB; the
// OpenJPEG-based encoder makes 4:2:2 whatever it is asked, and every 4:2:2
// level is tagged 33003 and YCbCr with its sampling. Both kinds decode the
// way the tags say, and through our reader with either decoder, to the
// picture: exactly where lossless tiles were given RGB.
TEST(SvsJpeg2000Pages, EachKindIsTaggedAsItsTilesAndReadsBack) {
    const std::string dir = vqtest::scratchDir("svs_j2k_pages");
    const std::vector<Image> levels = pictureLevels();
    const std::string reference = dir + "/picture.ppm";
    ASSERT_TRUE(writePicture(reference, levels[0]));
    const struct Case {
        bool fullChroma;
        int encoder;
        bool planes, threads;
    } cases[] = {{false, 0, false, false}, {false, 0, true, true}, {true, 0, false, false}, {true, 0, false, true},
                 {true, 0, true, false},   {false, 2, false, true}, {true, 2, true, false}};
    for (const Case& c : cases) {
        const bool rgb = c.fullChroma && c.encoder == 0;
        const std::string name = std::string(c.fullChroma ? "full" : "half") + "_enc" + std::to_string(c.encoder) +
                                 (c.planes ? "_planes" : "_rgb") + (c.threads ? "_threads" : "");
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name + ".svs";
        {
            const EncoderThreads threads(c.threads, 2);
            const J2KChoice choice(c.encoder);
            writeLevels(path, levels, c.fullChroma, 4, [&](vq_svs_saver* saver, int tx, int ty, int level) {
                const Image& l = levels[size_t(level)];
                if (!c.planes) return saver->addTile(tx, ty, level, rgbTile(l, tx, ty).get());
                const Planes p = planeTile(l, tx, ty);
                return saver->addTileYCbCr(tx, ty, level, p.y.get(), p.cb.get(), p.cr.get(), 4);
            });
        }

        const J2KPages v = checkJ2KPages(path, reference, "box");
        ASSERT_EQ(v.pages.size(), 3u) << v.report;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v.pages[size_t(k)], j2kPageLine(k, rgb)) << v.report;
            EXPECT_EQ(v.descriptions[size_t(k)], description(rgb, k == 0 ? 80 : 70)) << v.report;
        }
        ASSERT_EQ(v.psnr.size(), 3u) << v.report;
        const bool exact = rgb && !c.planes;
        for (int k = 0; k < 3; ++k) {
            if (exact) {
                EXPECT_EQ(v.maxDiff[size_t(k)], 0) << "level " << k << "\n" << v.report;
            }
            EXPECT_GE(v.psnr[size_t(k)], kFloorDb) << "level " << k << "\n" << v.report;
            // The colours hold up to the picture's last row and column,
            // where the tile's padding begins.
            EXPECT_GE(v.edgePsnr[size_t(k)], kEdgeFloorDb) << "level " << k << "\n" << v.report;
        }

        for (int kind : {0, 2}) {
            SCOPED_TRACE("read with decoder " + std::to_string(kind));
            const J2KChoice decoder(kind);
            std::vector<double> psnr;
            std::vector<int> maxDiff;
            readBack(path, levels, &psnr, &maxDiff);
            ASSERT_EQ(psnr.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                if (exact) {
                    EXPECT_EQ(maxDiff[size_t(k)], 0) << "level " << k;
                }
                // Our reader up-samples chroma with the triangle filter, the
                // checker repeats it: both land close to the picture.
                EXPECT_GE(psnr[size_t(k)], kFloorDb) << "level " << k;
            }
        }
    }
}

// A code-stream of the 256 x 256 tile from the built-in encoder: 4:2:2, or
// lossless RGB with full chroma.
Bytes builtIn(const Image& level, int tx, bool fullChroma) {
    vq_ptr<vq_tileEncoder_base> encoder;
    EXPECT_TRUE(createJ2KTileEncoder(encoder.put()));
    encoder->setQuality(80);
    encoder->setFullChroma(fullChroma);
    vq_stream* s = nullptr;
    EXPECT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_TRUE(encoder->encodeTile(rgbTile(level, tx, 0).get(), stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    return Bytes(m->getData(), m->getData() + m->getSize());
}

// A code-stream of the 256 x 256 tile from opj_compress: "ycc422" Y, Cb, Cr
// with chroma halved across (9/7), "rgb53" R, G, B through the reversible
// transform (5/3), "rgb97" R, G, B through the irreversible one (9/7),
// "plain444" R, G, B without a component transform (5/3).
Bytes openJpeg(const std::string& dir, const Image& level, int tx, const std::string& kind) {
    const bool ycc = kind == "ycc422";
    std::string planes;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; x += ycc && k > 0 ? 2 : 1) {
                if (!ycc) {
                    planes.push_back(char(level.at(tx * kTile + x, y, k)));
                    continue;
                }
                double sum = 0;
                for (int i = 0; i < (k == 0 ? 1 : 2); ++i) {
                    const double r = level.at(tx * kTile + x + i, y, 0), g = level.at(tx * kTile + x + i, y, 1),
                                 b = level.at(tx * kTile + x + i, y, 2);
                    sum += k == 0   ? 0.299 * r + 0.587 * g + 0.114 * b
                           : k == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
                                    : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
                planes.push_back(char(clampByte(sum / (k == 0 ? 1 : 2))));
            }
    const std::string raw = dir + "/" + kind + ".raw", j2k = dir + "/" + kind + ".j2k";
    EXPECT_TRUE(vqtest::writeFile(raw, planes));
    const std::string options = kind == "ycc422"  ? " -I -r 10 -F 256,256,3,8,u@1x1:2x1:2x1"
                                : kind == "rgb97" ? " -I -r 10 -F 256,256,3,8,u"
                                : kind == "rgb53" ? " -F 256,256,3,8,u"
                                                  : " -mct 0 -F 256,256,3,8,u";
    std::string log;
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + raw + "' -o '" + j2k + "'" + options +
                                     " 2>&1",
                                 &log),
              0)
        << log;
    const std::string bytes = vqtest::readFile(j2k);
    return Bytes(bytes.begin(), bytes.end());
}

// Raw JPEG 2000 tiles offered to an SVS output with JPEG 2000 tiles: one
// whose components are those its level's tags name (Y, Cb, Cr at 4:2:2
// without a component transform; with full chroma R, G, B through the
// reversible transform and the 5/3 wavelet) is stored byte for byte; any
// other is turned down without an error, to be decoded and encoded again,
// and the saver itself refuses it. Either way every level decodes the way
// its tags say to the picture.
TEST(SvsJpeg2000Pages, RawTilesPassOnlyIntoALevelTheyFit) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_j2k_raw_kinds");
    std::vector<Image> levels{picture(512, 256)};
    levels.push_back(halved(levels[0]));
    const std::string reference = dir + "/picture.ppm";
    ASSERT_TRUE(writePicture(reference, levels[0]));
    const struct Candidate {
        std::string name;
        Bytes bytes;
        bool fitsHalf, fitsFull;
    } candidates[] = {{"built-in 4:2:2", builtIn(levels[0], 0, false), true, false},
                      {"built-in full chroma", builtIn(levels[0], 0, true), false, true},
                      {"OpenJPEG ycc422", openJpeg(dir, levels[0], 0, "ycc422"), true, false},
                      {"OpenJPEG rgb53", openJpeg(dir, levels[0], 0, "rgb53"), false, true},
                      {"OpenJPEG rgb97", openJpeg(dir, levels[0], 0, "rgb97"), false, false},
                      {"OpenJPEG plain444", openJpeg(dir, levels[0], 0, "plain444"), false, false}};
    for (const bool fullChroma : {false, true}) {
        for (const Candidate& c : candidates) {
            SCOPED_TRACE(c.name + (fullChroma ? " into a full-chroma level" : " into a 4:2:2 level"));
            const bool fits = fullChroma ? c.fitsFull : c.fitsHalf;
            vq_ptr<vq_zoomoutput_svs> out(vq_zoomoutput_svs::create());
            out->setCompression(33003);
            out->setJ2KFullChroma(fullChroma);
            const std::string base = dir + "/" + std::to_string(&c - candidates) + (fullChroma ? "_full" : "_half");
            ASSERT_TRUE(out->setOutputPath(base, ""));
            auto chain = outtest::fixedTileChain(512, 256, kTile);
            chain->setQuality(80, 0);
            out->setBaseLayer(chain.get());
            const auto tileAt = [&](int x, vq_zoom_layer* level, const Image& pixels) {
                vq_ptr<vq_zoom_tile_base> tile;
                createZoomTile(&tile);
                EXPECT_NE(tile, nullptr);
                tile->setKey(vq_tileKey(x, 0, level->getLevel()));
                tile->setContainer(rgbTile(pixels, x, 0).get());
                return tile;
            };
            auto offered = tileAt(0, chain.get(), levels[0]);
            EXPECT_EQ(out->saveRawTile(offered.get(), raw(c.bytes, IntPair(kTile, kTile), 33003).get()), fits);
            EXPECT_FALSE(out->hasFailed()) << out->getErrors();
            EXPECT_EQ(offered->isSaved(), fits);
            if (!fits) {
                EXPECT_TRUE(out->saveTile(offered.get()));
            }
            EXPECT_TRUE(out->saveTile(tileAt(1, chain.get(), levels[0]).get()));
            EXPECT_TRUE(out->saveTile(tileAt(0, chain->getNextLayer(), levels[1]).get()));
            ASSERT_TRUE(out->finish()) << out->getErrors();

            const std::string path = base + ".svs";
            const std::string file = vqtest::readFile(path);
            EXPECT_EQ(file.find(std::string(c.bytes.begin(), c.bytes.end())) != std::string::npos, fits);
            const J2KPages v = checkJ2KPages(path, reference, "box");
            ASSERT_EQ(v.pages.size(), 2u) << v.report;
            // The thumbnail (JPEG) comes between the two levels.
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(v.pages[size_t(k)], j2kPageLine(2 * k, fullChroma)) << v.report;
                EXPECT_EQ(v.descriptions[size_t(k)], description(fullChroma, 80)) << v.report;
            }
            ASSERT_EQ(v.psnr.size(), 2u) << v.report;
            for (int k = 0; k < 2; ++k) EXPECT_GE(v.psnr[size_t(k)], kFloorDb) << "level " << k << "\n" << v.report;
        }
    }
    // The saver turns down what the output would not offer it.
    for (const bool fullChroma : {false, true}) {
        vq_ptr<vq_stream> stream;
        const std::string path = dir + "/saver" + (fullChroma ? "_full" : "_half") + ".svs";
        ASSERT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
        vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream.get()));
        saver->setCompression(33003);
        saver->setFullChroma(fullChroma);
        saver->setTileSize(kTile);
        saver->setBaseLevel(IntPair(512, 256), 0, 80, nullptr);
        for (const Candidate& c : candidates) {
            const bool fits = fullChroma ? c.fitsFull : c.fitsHalf;
            EXPECT_EQ(saver->addRawTile(0, 0, 0, raw(c.bytes, IntPair(kTile, kTile), 33003).get()), fits)
                << c.name << (fullChroma ? " full chroma" : " 4:2:2");
        }
        saver->abort();
    }
}

// The tile or plane grown to `size`, channel c of every pixel beyond it
// `fill[c]`.
vq_ptr<imageContainer> padded(imageContainer* tile, IntPair size, const std::array<uint8_t, 3>& fill) {
    const uint8_t* px = nullptr;
    int32_t step = 0;
    tile->lockPixelsConst(&px, &step);
    const int w = tile->getWidth(), h = tile->getHeight(), n = tile->getChannels();
    auto out = vqtest::makePatternImage(tile->getFormat(), size.first, size.second, [&](int x, int y, int c) {
        return x < w && y < h ? px[ptrdiff_t(y) * step + x * n + c] : fill[size_t(c)];
    });
    tile->unlockPixels();
    return out;
}

// The engine hands an SVS output its edge tiles padded to the tile size.
// Whatever lies there beyond the level's picture (magenta here, and Cb 255,
// Cr 0 in planes) must not reach the picture's last column and row: tiles
// given as RGB, as planes finer than the file's 4:2:2 (4:4:4 and 4:4:0,
// halved or kept by the saver), as 4:2:2 and as 4:2:0 planes, to either
// encoder, decode there as close to the picture as the cropped tiles of the
// first test. Levels of 603 x 345, 301 x 172 and 150 x 86 end an odd number
// of pixels into their last tiles across on two levels and down on one.
TEST(SvsJpeg2000Pages, PaddingBeyondThePictureNeverReachesItsEdge) {
    const EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_j2k_padding");
    std::vector<Image> levels{picture(603, 345)};
    while (levels.size() < 3) levels.push_back(halved(levels.back()));
    const std::string reference = dir + "/picture.ppm";
    ASSERT_TRUE(writePicture(reference, levels[0]));
    const std::array<uint8_t, 3> magenta = {255, 0, 255};
    for (const int encoder : {0, 2}) {
        for (const int sampling : {0, 1, 3, 2, 4}) {  // 0: RGB tiles
            const std::string name = "enc" + std::to_string(encoder) + "_" +
                                     (sampling == 0 ? std::string("rgb") : "planes" + std::to_string(sampling));
            SCOPED_TRACE(name);
            const std::string path = dir + "/" + name + ".svs";
            const J2KChoice choice(encoder);
            writeLevels(path, levels, false, 2, [&](vq_svs_saver* saver, int tx, int ty, int level) {
                const Image& l = levels[size_t(level)];
                const IntPair whole(kTile, kTile);
                if (sampling == 0)
                    return saver->addTile(tx, ty, level, padded(rgbTile(l, tx, ty).get(), whole, magenta).get());
                const Planes p = planeTile(l, tx, ty, sampling);
                const IntPair chroma = chromaPlaneSize(whole, sampling);
                return saver->addTileYCbCr(tx, ty, level, padded(p.y.get(), whole, {0, 0, 0}).get(),
                                           padded(p.cb.get(), chroma, {255, 255, 255}).get(),
                                           padded(p.cr.get(), chroma, {0, 0, 0}).get(), sampling);
            });
            const J2KPages v = checkJ2KPages(path, reference, "box");
            ASSERT_EQ(v.edgePsnr.size(), 3u) << v.report;
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(v.psnr[size_t(k)], kFloorDb) << "level " << k << "\n" << v.report;
                EXPECT_GE(v.edgePsnr[size_t(k)], kEdgeFloorDb) << "level " << k << "\n" << v.report;
            }
        }
    }
}

}  // namespace
