// Huffman forms of processor path 4 (SSE4.1): the shared steps over the path's own
// block kernels, behind the path's fast block decoder and encoder.
#include <smmintrin.h>

#include "primitives/jpeg/huffman/huffman.h"

#include "primitives/core/block_kernels.h"

namespace prim::p4 {
#include "primitives/jpeg/huffman/huffman_body.inl"
#include "primitives/jpeg/huffman/huffman_simd.inl"
} // namespace prim::p4
