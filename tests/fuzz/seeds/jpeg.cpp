// Seeds of the JPEG targets: cjpeg files of the common kinds, a tables-only
// stream and an abbreviated one, and tiles of tile size.
#include "tests/fuzz/seeds.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"

namespace {

// Encoded on the first call and kept, so jpeg_file and jpeg_markers share one set of cjpeg runs.
// Only the seed builders call this, so registering the targets at static initialisation encodes
// nothing.
const std::vector<std::pair<const char*, std::string>>& jpegFiles() {
    // At 4:2:0 a coded block unit covers 16 x 16 pixels, so 24 x 18 takes 2 x 2 units, with those
    // at the right and bottom only partly filled.
    static const std::vector<std::pair<const char*, std::string>> files = {
        {"baseline420.jpg", jpegtest::cjpeg("-quality 75", 24, 18)},
        {"progressive.jpg", jpegtest::cjpeg("-quality 75 -progressive", 24, 18)},
        {"grey_restart.jpg", jpegtest::cjpeg("-quality 75 -grayscale -restart 1B", 20, 12, true)},
        {"rgb444.jpg", jpegtest::cjpeg("-quality 90 -rgb -sample 1x1", 16, 16)},
    };
    return files;
}

} // namespace

FUZZ_SEEDS(jpeg_file) {
    for (const auto& [name, bytes] : jpegFiles()) sink.put(name, bytes);
}

FUZZ_SEEDS(jpeg_markers) {
    for (const auto& [name, bytes] : jpegFiles()) sink.put(name, bytes);
    // Both parts come from one image but go in as separate seeds, so the abbreviated stream
    // arrives without its tables.
    const slidetest::SplitJpeg split = slidetest::splitJpeg(jpegtest::cjpeg("-quality 75", 16, 16));
    sink.put("tables_only.jpg", split.tables);
    sink.put("abbreviated.jpg", split.abbreviated);
}

FUZZ_SEEDS(jpeg_tile) {
    sink.put("tile420.jpg", jpegtest::cjpeg("-quality 75", 32, 32));
    sink.put("tile444.jpg", jpegtest::cjpeg("-quality 75 -sample 1x1", 32, 32));
    sink.put("edge.jpg", jpegtest::cjpeg("-quality 75", 16, 8));
}
