// Seeds of the TIFF library and the TIFF reader: the library tests' sample
// files (strips of every codec, tiles, BigTIFF, both byte orders), and for
// the reader pyramid files of JPEG, LZW and plain tiles and JPEG strips.
#include "tests/fuzz/seeds.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/tiff/tiff_fixture.h"

using namespace slidetest;

namespace {

void putSamples(fuzz::SeedSink& sink) {
    const std::vector<Bytes> tiffs = tifftest::sampleTiffs();
    for (size_t i = 0; i < tiffs.size(); ++i) sink.put("sample" + std::to_string(i) + ".tif", tiffs[i]);
}

} // namespace

FUZZ_SEEDS(tiff) { putSamples(sink); }

FUZZ_SEEDS(tiff_reader) {
    putSamples(sink);
    {
        tifftest::TiffBuilder b;
        addDir(b, jpegLevel(40, 36, 16, 2));
        addDir(b, jpegLevel(20, 18, 16, 3));
        sink.put("jpeg_pyramid.tif", b.bytes());
    }
    for (int compression : {1, 5}) {
        tifftest::TiffBuilder b;
        addDir(b, rawLevel(40, 20, 16, compression, 4));
        addDir(b, rawLevel(20, 10, 16, compression, 5));
        sink.put(compression == 1 ? "plain_tiles.tif" : "lzw_tiles.tif", b.bytes());
    }
    {
        tifftest::TiffBuilder b;
        addDir(b, jpegStrips(24, 20, 8, 6, "-quality 80 -sample 2x2", nullptr));
        sink.put("jpeg_strips.tif", b.bytes());
    }
}
