// DCT and quantisation forms of processor path 4 (SSE4.1): the shared vector forms,
// SSE2 instructions and the SSE3 unaligned load.
#include <smmintrin.h>

#include "primitives/core/block_kernels.h"
#include "primitives/jpeg/dct/dct.h"
#include "primitives/jpeg/dct/divide.h"
#include "primitives/vector/copy.h"

namespace prim::p4 {
#include "primitives/jpeg/dct/dct_simd.inl"
} // namespace prim::p4
