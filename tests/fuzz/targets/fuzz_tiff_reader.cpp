// TIFF reader of ".tif" files: file info, strips in every format offered,
// the whole image when small, and the tile reader of tiled files (decoded,
// planar and raw tiles of every level); and the virtual tiles cut from a
// strip image.
#include "readers/tiff/tiff_reader.h"
#include "readers/tiff/tiff_virtual_tiles.h"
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
    vq_ptr<vq_tileloader_base> virtualTiles;
    if (stream && createTIFFVirtualTileLoader(stream.get(), virtualTiles.put()))
        fuzz::exerciseTileLoader(virtualTiles.get());
    return 0;
}
