// PFF reader: header, records, chunks and tile table, then every level's
// raw and decoded tiles and their planes.
#include "readers/pff/pff_tile_loader.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vq_ptr<vq_stream> stream = fuzz::streamOver(data, size);
    vq_ptr<vq_tileloader_base> tiles;
    if (stream && createPFFTileLoader(stream.get(), tiles.put())) fuzz::exerciseTileLoader(tiles.get());
    return 0;
}
