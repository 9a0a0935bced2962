// Seeds of the slide reader and the slide readers' LZW decoder: SVS-like
// slides of JPEG and LZW levels with thumbnail, label and macro, and LZW
// streams of both bit orders.
#include "tests/fuzz/seeds.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/tiff/tiff_fixture.h"

using namespace slidetest;
using namespace tifftest;

namespace {

// An SVS-like slide: a JPEG-tiled level with shared tables, a plain or LZW
// level, a JPEG strip thumbnail, an LZW label and a JPEG macro.
Bytes slide(bool lzwLevel) {
    TiffBuilder b;
    DirSpec level0 = jpegLevel(32, 24, 16, 3);
    level0.extra = {ascii(270, "Aperio Image Library v10\r\n32x24 [0,0 32x24] (16x16) JPEG/RGB Q=90|AppMag = 20|MPP = 0.5")};
    addDir(b, level0);
    addDir(b, rawLevel(16, 12, 16, lzwLevel ? 5 : 1, 9));
    addDir(b, jpegStrips(16, 12, 8, 40, "-quality 80 -sample 1x1", nullptr));
    DirSpec label;
    label.width = 6;
    label.height = 5;
    label.rowsPerStrip = 5;
    label.compression = 5;
    label.pieces = {lzwEncode(rgb(6, 5, 7), false)};
    label.extra = {ascii(270, "label 6x5")};
    addDir(b, label);
    DirSpec macro = jpegStrips(20, 12, 8, 60, "-quality 85 -sample 2x2", nullptr);
    macro.extra = {ascii(270, "macro 20x12")};
    addDir(b, macro);
    return b.bytes();
}

} // namespace

FUZZ_SEEDS(slide) {
    sink.put("jpeg_levels.svs", slide(false));
    sink.put("lzw_level.svs", slide(true));
}

FUZZ_SEEDS(lzw) {
    // Row width 5 bytes, 3 rows (the first two bytes give width - 1 and rows - 1).
    for (bool oldStyle : {false, true}) {
        Bytes coded = {4, 2};
        const Bytes lzw = lzwEncode(pattern(15, 4), oldStyle);
        coded.insert(coded.end(), lzw.begin(), lzw.end());
        sink.put(oldStyle ? "old_style.bin" : "new_style.bin", coded);
    }
}
