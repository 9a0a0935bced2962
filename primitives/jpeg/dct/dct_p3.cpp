// DCT and quantisation forms of processor path 3 (SSSE3): the shared vector forms,
// SSE2 instructions and the SSE3 unaligned load.
#include <tmmintrin.h>

#include "primitives/core/block_kernels.h"
#include "primitives/jpeg/dct/dct.h"
#include "primitives/jpeg/dct/divide.h"
#include "primitives/vector/copy.h"

namespace prim::p3 {
#include "primitives/jpeg/dct/dct_simd.inl"
} // namespace prim::p3
