// SSSE3 block kernels compiled again for the benchmark, with the old block
// copies beside them.
#define VQ_PATH_LEVEL 3
#define VQ_PATH_NS bench_p3
#include "primitives/core/simd_path.h"

#include "primitives/core/block_simd.inl"
#include "bench/block_copy_before.inl"
