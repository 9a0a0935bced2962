// Helpers of the JPEG 2000 tile decoder's tests: the decoder of a kind, the
// pixels it made, and opj_decompress's pixels of the same code-stream (the
// independent oracle).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/imageContainer.h"
#include "j2k/j2k_tile_decoder.h"
#include "support/test_env.h"

namespace j2ktest {

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A tile decoder of kind 0 (our own codec) or 2 (OpenJPEG).
inline vq_ptr<vq_TIFFJ2KTileDecoder> Decoder(int kind) {
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    d->decoderKind = kind;
    return d;
}

// Visible pixels, row by row without padding.
inline std::string Visible(imageContainer& c) {
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c.lockPixelsConst(&px, &step);
    const size_t row = size_t(c.getWidth()) * size_t(imageContainer::bytesPerPixel(c.getFormat()));
    std::string out;
    for (int y = 0; y < c.getHeight(); ++y)
        out.append(reinterpret_cast<const char*>(px) + ptrdiff_t(y) * step, row);
    c.unlockPixels();
    return out;
}

// The pixels after the PNM header of what opj_decompress makes of `cs`
// ("pgm": its first component only).
inline std::string OpjDecompress(const std::string& dir, const std::string& cs, const std::string& ext) {
    const std::string in = dir + "/oracle.j2k", out = dir + "/oracle." + ext;
    vqtest::writeFile(in, cs);
    std::remove(out.c_str());
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + in + "' -o '" + out +
                                 "' >/dev/null 2>&1"),
              0);
    const std::string pnm = vqtest::readFile(out);
    size_t pos = 0;
    for (int fields = 0; fields < 4 && pos < pnm.size(); ++pos)
        if (pnm[pos] == '\n')
            ++fields;
    return pnm.substr(pos);
}

} // namespace j2ktest
