// Fixtures of the slide writer tests: the engine's encoder thread settings
// for one test, JPEG tiles and raw tiles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/IntPair.h"
#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/vq_global.h"

namespace slidetest {

using Bytes = std::vector<uint8_t>;

// Sets multi-threading and the encoder thread count; restores both afterwards.
class EncoderThreads {
public:
    EncoderThreads(bool multi, int count);
    ~EncoderThreads();

private:
    vq_ptr<vq_global_base> global_;
    bool multi_ = true;
    int count_ = 0;
};

// Sets the JPEG 2000 codec choice (0 the built-in codec, 2 OpenJPEG) for the
// savers and readers made while it lives; the built-in one afterwards.
class J2KChoice {
public:
    explicit J2KChoice(int kind) {
        getGlobal(settings_.put());
        settings_->setJ2KDecoder(kind);
    }
    ~J2KChoice() { settings_->setJ2KDecoder(0); }

private:
    vq_ptr<vq_global_base> settings_;
};

// A complete JPEG stream of an RGB24 container from our tile encoder.
Bytes jpegOf(imageContainer* tile, int quality, int subsampling = 4);
// A raw tile holding the bytes.
vq_ptr<vq_raw_tile> raw(const Bytes& b, IntPair size, int compression);

// Y, Cb and Cr of an RGB colour by the JFIF equations, rounded.
std::array<int, 3> ycbcrOf(const std::array<int, 3>& rgb);

// Y, Cb and Cr planes of one colour for a w x h tile, the chroma planes
// sampled as the subsampling code says (odd sizes rounded up).
struct Planes {
    vq_ptr<imageContainer> y, cb, cr;
};
Planes planesOf(const std::array<int, 3>& rgb, int w, int h, int subsampling);
// The same, holding `margin` beyond the tile's first part.first x
// part.second pixels (in every plane beyond the samples that cover them), as
// an edge tile holds something else beyond its level's picture.
Planes planesWithMargin(const std::array<int, 3>& rgb, const std::array<int, 3>& margin, int w, int h, IntPair part,
                        int subsampling);

// Saturated colours whose Cb and Cr lie far apart, one per plane sampling
// code 1 to 4: a swap of the chroma planes shows in every channel.
inline constexpr std::array<std::array<int, 3>, 4> kSaturated = {
    {{220, 40, 60}, {30, 60, 230}, {40, 210, 70}, {240, 200, 20}}};

// What one directory of a written slide says about chroma sampling, next to
// the sampling its placed tiles and strips carry in their own bytes (JPEG
// frame header, JPEG 2000 SIZ), read by check_sampling.py with tifffile.
struct PageSampling {
    int page = -1, compression = 0, photometric = -1;
    std::string tag;                 // YCbCrSubsampling as "h,v", or "none"
    std::vector<std::string> parts;  // distinct "h,v" of the placed parts
};
std::vector<PageSampling> samplingOf(const std::string& path);

// The YCbCrSubsampling pair of a JPEG subsampling code, as the tag is read:
// 1 4:4:4, 2 two luma columns per chroma sample, 3 two luma rows, 4 both.
std::string subsamplingTag(int code);

// Every directory with photometric YCbCr says the sampling its parts have
// (the tag's absence means 2,2), and every part of subsampled chroma sits
// in a YCbCr directory.
::testing::AssertionResult tagsMatchTheParts(const std::vector<PageSampling>& pages);

} // namespace slidetest
