// Huffman forms of processor path 5 (AVX-capable): the shared steps over the path's own
// block kernels, behind the path's fast block decoder and encoder.
#include <immintrin.h>

#include "primitives/jpeg/huffman/huffman.h"

#include "primitives/core/block_kernels.h"

namespace prim::p5 {
#include "primitives/jpeg/huffman/huffman_body.inl"
#include "primitives/jpeg/huffman/huffman_simd.inl"
} // namespace prim::p5
