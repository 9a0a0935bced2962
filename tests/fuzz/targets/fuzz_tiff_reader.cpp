// TIFF reader of ".tif" files: file info, strips in every format offered,
// the whole image when small, and the tile reader of tiled files (decoded,
// planar and raw tiles of every level).
#include "readers/tiff/tiff_reader.h"
#include "tests/fuzz/fuzz_common.h"
#include "tiff/vqtiff_internal.h"

namespace {
void silent(const char*, const char*, va_list) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqtiff::TIFFInstallWarningHandler(silent);
    vqtiff::TIFFInstallErrorHandler(silent);
    vq_ptr<vq_stream> stream = fuzz::streamOver(data, size);
    vq_ptr<vq_loader_base> loader;
    if (stream && createTIFFLoader(stream.get(), loader.put())) fuzz::exerciseLoader(loader.get());
    return 0;
}
