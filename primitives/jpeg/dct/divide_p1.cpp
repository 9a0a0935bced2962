// Division kernels of processor path 1 (SSE2): the shared set, SSE2
// instructions only.
#include <emmintrin.h>

#include "primitives/jpeg/dct/divide.h"

namespace prim::p1 {
#include "primitives/jpeg/dct/divide_simd.inl"
} // namespace prim::p1
