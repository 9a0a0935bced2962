// Division kernels of processor path 5 (AVX-capable): the shared set, SSE2
// instructions only.
#include <immintrin.h>

#include "primitives/jpeg/dct/divide.h"

namespace prim::p5 {
#include "primitives/jpeg/dct/divide_simd.inl"
} // namespace prim::p5
