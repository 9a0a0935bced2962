// Which decoded components of a JP2 file make its picture's channels.
#pragma once

#include <cstdint>

// The decoded components a picture's channels are taken from: R, G and B
// (three), or grey (one).
struct JP2Colours {
    uint32_t component[3] = {0, 1, 2};
    uint32_t count = 3;

    // Where no channel definition says otherwise: the first three of n
    // components (three or more), else the first.
    static JP2Colours Default(uint32_t n);
    // Components 0, 1 and 2 (count 3), or 0 (count 1): decoded components
    // that a decoder has put in the picture's order already.
    static JP2Colours InOrder(uint32_t count);
    // The component channel ch of an RGB picture (rgb) or of a grey one
    // takes: a grey picture's colour gives every channel of an RGB one.
    uint32_t Of(bool rgb, uint32_t ch) const { return rgb && count == 3 ? component[ch] : component[0]; }
    // The components a decoding that makes the picture decodes: those up
    // to the last one taken.
    uint32_t Decoded(bool rgb) const;
};
