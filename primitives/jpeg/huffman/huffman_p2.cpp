// Huffman forms of processor path 2 (SSE3): the shared steps over the path's own
// block kernels, behind the path's fast block decoder and encoder.
#include <pmmintrin.h>

#include "primitives/jpeg/huffman/huffman.h"

#include "primitives/core/block_kernels.h"

namespace prim::p2 {
#include "primitives/jpeg/huffman/huffman_body.inl"
#include "primitives/jpeg/huffman/huffman_simd.inl"
} // namespace prim::p2
