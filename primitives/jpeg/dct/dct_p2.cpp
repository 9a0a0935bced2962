// DCT and quantisation forms of processor path 2 (SSE3): the shared vector forms,
// SSE2 instructions and the SSE3 unaligned load.
#include <pmmintrin.h>

#include "primitives/core/block_kernels.h"
#include "primitives/jpeg/dct/dct.h"
#include "primitives/jpeg/dct/divide.h"
#include "primitives/vector/copy.h"

namespace prim::p2 {
#include "primitives/jpeg/dct/dct_simd.inl"
} // namespace prim::p2
