// JP2 reader: file info, strips and the whole image through the built-in
// decoder, then every level's tiles through the built-in tile loader and the
// OpenJPEG one.
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vq_ptr<vq_stream> stream = fuzz::streamOver(data, size);
    if (!stream) return 0;
    vq_ptr<vq_loader_base> loader;
    if (!createJ2KLoader(stream.get(), loader.put())) return 0;
    fuzz::exerciseLoader(loader.get());
    vq_ptr<vq_tileloader_base> tiles;
    if (loader->getTileLoader(tiles.put())) fuzz::exerciseTileLoader(tiles.get());
    vq_ptr<vq_tileloader_base> ojpeg;
    if (openOjpegTileLoader(stream.get(), ojpeg.put())) fuzz::exerciseTileLoader(ojpeg.get());
    return 0;
}
