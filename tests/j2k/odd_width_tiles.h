// Odd-width tiles for the 4:2:2 path of the JPEG 2000 tile encoders: a
// code-stream w pixels wide declares ceil(w / 2) chroma columns, and the last
// of them stands for the tile's last pixel column alone.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"

namespace j2ktest {

struct OddWidthTile {
    int width = 0, height = 0;
    std::array<int, 3> last{};  // RGB of the last pixel column; the rest is grey 128
};

// One column, 3, 33 and 255 columns, each ending in a saturated colour whose
// Cb and Cr lie far from grey and from each other.
const std::vector<OddWidthTile>& OddWidthTiles();

// The tile as an RGB24 container.
vq_ptr<imageContainer> OddWidthImage(const OddWidthTile& tile);

// Decodes the code-stream's Cb and Cr with opj_decompress and holds, in every
// row, the last chroma sample to the last column's own Cb and Cr (JFIF) and
// the sample before it, made of grey pairs, to 128, each within `tolerance`.
void ExpectLastChromaColumn(const std::string& dir, const std::string& codestream, const OddWidthTile& tile,
                            int tolerance);

} // namespace j2ktest
