// Fixtures of the slide writer tests: the engine's encoder thread settings
// for one test, JPEG tiles and raw tiles.
#pragma once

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

// A complete JPEG stream of an RGB24 container from our tile encoder.
Bytes jpegOf(imageContainer* tile, int quality, int subsampling = 4);
// A raw tile holding the bytes.
vq_ptr<vq_raw_tile> raw(const Bytes& b, IntPair size, int compression);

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
