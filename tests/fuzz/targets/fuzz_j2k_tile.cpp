// JPEG 2000 tile decoder, built-in codec (see j2k_tile_target.h).
#include "tests/fuzz/j2k_tile_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::fuzzJ2KTile(0, data, size); }
