// Division kernels of processor path 3 (SSSE3): the shared set, SSE2
// instructions only.
#include <tmmintrin.h>

#include "primitives/jpeg/dct/divide.h"

namespace prim::p3 {
#include "primitives/jpeg/dct/divide_simd.inl"
} // namespace prim::p3
