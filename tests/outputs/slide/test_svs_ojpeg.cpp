// An SVS file with JPEG 2000 tiles written while the JPEG 2000 setting
// chooses OpenJPEG: its tiles come from the OpenJPEG-based encoder, RGB
// tiles and Y/Cb/Cr tiles alike. tifffile reads the file back and hands out
// every tile's code-stream; opj_decompress decodes each component (YCbCr
// turned into RGB here with the JFIF equations) and our own tile decoder
// decodes the tile, both close to the source picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "j2k/j2k_tile_decoder.h"
#include "outputs/slide/svs_saver.h"
#include "tests/j2k/openjpeg_fixture.h"
#include "tests/outputs/slide/slide_fixtures.h"
#include "tests/support/pattern_image.h"
#include "tests/support/test_env.h"

namespace {

using opjtest::Pnm;

constexpr int kWidth = 600, kHeight = 400, kTile = 256;

// The source picture: smooth colours with some texture.
uint8_t Source(int x, int y, int c) {
    const double v = 128 + 90 * std::sin(x * (0.011 + 0.004 * c) + y * 0.017 * (c + 1)) + 20 * std::cos(x * 0.2 + y * 0.13);
    return uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
}

uint8_t Clamp(double v) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); }

// JFIF equations.
void ToYCbCr(int r, int g, int b, double* ycc) {
    ycc[0] = 0.299 * r + 0.587 * g + 0.114 * b;
    ycc[1] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    ycc[2] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

// Tile (tx, ty) of the source as Y, Cb and Cr planes of 4:2:0 (chroma
// averaged over 2 x 2 samples).
void PlanesOf(int tx, int ty, vq_ptr<imageContainer>* planes) {
    const int w = std::min(kTile, kWidth - tx * kTile), h = std::min(kTile, kHeight - ty * kTile);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int32_t formats[3] = {vq_fmtPlaneY, vq_fmtPlaneCb, vq_fmtPlaneCr};
    for (int k = 0; k < 3; ++k) {
        const int pw = k == 0 ? w : cw, ph = k == 0 ? h : ch;
        planes[k] = vqtest::makePatternImage(formats[k], pw, ph, [&](int x, int y, int) {
            double sum = 0;
            int n = 0;
            for (int j = 0; j < (k == 0 ? 1 : 2); ++j)
                for (int i = 0; i < (k == 0 ? 1 : 2); ++i) {
                    const int sx = tx * kTile + (k == 0 ? x : std::min(2 * x + i, w - 1));
                    const int sy = ty * kTile + (k == 0 ? y : std::min(2 * y + j, h - 1));
                    double ycc[3];
                    ToYCbCr(Source(sx, sy, 0), Source(sx, sy, 1), Source(sx, sy, 2), ycc);
                    sum += ycc[k];
                    ++n;
                }
            return Clamp(sum / n);
        });
    }
}

// PSNR of the visible part of a decoded tile (RGB rows of `step` bytes)
// against the source.
double TilePsnr(const uint8_t* rgb, int step, int tx, int ty) {
    const int w = std::min(kTile, kWidth - tx * kTile), h = std::min(kTile, kHeight - ty * kTile);
    std::vector<uint8_t> want, got;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                want.push_back(Source(tx * kTile + x, ty * kTile + y, c));
                got.push_back(rgb[ptrdiff_t(y) * step + 3 * x + c]);
            }
    return opjtest::psnr(want.data(), got.data(), want.size());
}

// Reads page 0 with tifffile and writes each tile's bytes to tile<k>.j2k:
// prints width, height, compression, tiled, tile width and length and the
// number of tiles placed.
const char* kDumpScript = R"PY(
import sys, tifffile
path, out = sys.argv[1:3]
data = open(path, "rb").read()
with tifffile.TiffFile(path) as t:
    p = t.pages[0]
    placed = 0
    for k, (o, c) in enumerate(zip(p.dataoffsets, p.databytecounts)):
        if o:
            placed += 1
            open("%s/tile%d.j2k" % (out, k), "wb").write(data[o:o + c])
    print(p.imagewidth, p.imagelength, int(p.compression), int(p.is_tiled), p.tilewidth, p.tilelength, placed)
)PY";

// The tile decoded by opj_decompress one component at a time, then turned
// into RGB (chroma at half width repeated).
std::vector<uint8_t> OpenJpegRgb(const std::string& dir, const std::string& j2k, bool* ok) {
    Pnm comps[3];
    *ok = true;
    for (int k = 0; k < 3; ++k) {
        const std::string out = dir + "/c" + std::to_string(k) + ".pgm";
        std::string log;
        *ok = *ok &&
              vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + j2k + "' -o '" + out + "' -c " +
                                     std::to_string(k) + " 2>&1",
                                 &log) == 0 &&
              opjtest::readPnm(out, &comps[k]);
    }
    // 4:2:2: chroma of half the width, full height.
    *ok = *ok && comps[0].width == kTile && comps[0].height == kTile && comps[1].width == kTile / 2 &&
          comps[2].width == kTile / 2 && comps[1].height == kTile && comps[2].height == kTile;
    std::vector<uint8_t> rgb(size_t(kTile) * kTile * 3);
    if (!*ok)
        return rgb;
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            const double Y = comps[0].samples[size_t(y) * kTile + x];
            const double cb = comps[1].samples[size_t(y) * (kTile / 2) + x / 2] - 128.0;
            const double cr = comps[2].samples[size_t(y) * (kTile / 2) + x / 2] - 128.0;
            uint8_t* p = &rgb[(size_t(y) * kTile + x) * 3];
            p[0] = Clamp(Y + 1.402 * cr);
            p[1] = Clamp(Y - 0.344136 * cb - 0.714136 * cr);
            p[2] = Clamp(Y + 1.772 * cb);
        }
    return rgb;
}

} // namespace

TEST(SvsOpenJpegEncoder, TilesReadBackAndDecodeCloseToTheSource) {
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "encoder threads" : "calling thread");
        const slidetest::EncoderThreads encoders(threads, 2);
        const slidetest::J2KChoice openJpeg(2);
        const std::string dir = vqtest::scratchDir(threads ? "svs_ojpeg_threads" : "svs_ojpeg");
        const std::string path = dir + "/ojpeg.svs";
        {
            vq_ptr<vq_stream> stream;
            ASSERT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
            vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream.get()));
            saver->setCompression(33003);
            saver->setTileSize(kTile);
            saver->setSubsampling(2);
            // Full chroma asks the built-in encoder for RGB tiles; the
            // OpenJPEG-based encoder writes 4:2:2 YCbCr all the same.
            saver->setFullChroma(true);
            saver->setBaseLevel(IntPair(kWidth, kHeight), 0, 80, nullptr);
            // Tiles of the top row come as RGB, those of the bottom row as
            // 4:2:0 planes.
            for (int ty = 0; ty < 2; ++ty)
                for (int tx = 0; tx < 3; ++tx) {
                    const int w = std::min(kTile, kWidth - tx * kTile), h = std::min(kTile, kHeight - ty * kTile);
                    if (ty == 0) {
                        const vq_ptr<imageContainer> tile = vqtest::makePatternImage(
                            vq_fmtRGB24, w, h, [&](int x, int y, int c) { return Source(tx * kTile + x, ty * kTile + y, c); });
                        ASSERT_TRUE(saver->addTile(tx, ty, 0, tile.get()));
                    } else {
                        vq_ptr<imageContainer> planes[3];
                        PlanesOf(tx, ty, planes);
                        ASSERT_TRUE(saver->addTileYCbCr(tx, ty, 0, planes[0].get(), planes[1].get(), planes[2].get(), 4));
                    }
                }
            ASSERT_TRUE(saver->finish()) << saver->getFailure();
        }

        std::string report;
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 -c '" + std::string(kDumpScript) + "' '" + path + "' '" + dir +
                                         "' 2>&1",
                                     &report),
                  0)
            << report;
        EXPECT_EQ(report, "600 400 33003 1 256 256 6\n");

        vq_ptr<vq_TIFFJ2KTileDecoder> decoder = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
        ASSERT_NE(decoder, nullptr);
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE("tile " + std::to_string(k));
            const int tx = k % 3, ty = k / 3;
            const std::string j2k = dir + "/tile" + std::to_string(k) + ".j2k";
            const std::string bytes = vqtest::readFile(j2k);
            // OpenJPEG signs its code-streams with a comment.
            EXPECT_NE(bytes.find("OpenJPEG"), std::string::npos);
            bool ok = false;
            const std::vector<uint8_t> theirs = OpenJpegRgb(dir, j2k, &ok);
            ASSERT_TRUE(ok);
            EXPECT_GT(TilePsnr(theirs.data(), kTile * 3, tx, ty), 30.0);

            auto ours = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(decoder->decodeTile(IntPair(tx, ty), 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                            int32_t(bytes.size()), ours.get()));
            ASSERT_EQ(ours->getFormat(), vq_fmtRGB24);
            const uint8_t* px = nullptr;
            int32_t step = 0;
            ours->lockPixelsConst(&px, &step);
            EXPECT_GT(TilePsnr(px, step, tx, ty), 30.0);
            ours->unlockPixels();
        }
    }
}
