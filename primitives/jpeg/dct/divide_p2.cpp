// Division kernels of processor path 2 (SSE3): the shared set, SSE2
// instructions only.
#include <pmmintrin.h>

#include "primitives/jpeg/dct/divide.h"

namespace prim::p2 {
#include "primitives/jpeg/dct/divide_simd.inl"
} // namespace prim::p2
