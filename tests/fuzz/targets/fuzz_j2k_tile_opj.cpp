// JPEG 2000 tile decoder, OpenJPEG kind (see j2k_tile_target.h).
#include "tests/fuzz/j2k_tile_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::fuzzJ2KTile(2, data, size); }
