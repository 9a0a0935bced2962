// Division kernels of processor path 4 (SSE4.1): the shared set, SSE2
// instructions only.
#include <smmintrin.h>

#include "primitives/jpeg/dct/divide.h"

namespace prim::p4 {
#include "primitives/jpeg/dct/divide_simd.inl"
} // namespace prim::p4
