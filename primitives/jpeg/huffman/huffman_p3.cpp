// Huffman forms of processor path 3 (SSSE3): the shared steps over the path's own
// block kernels, behind the path's fast block decoder and encoder.
#include <tmmintrin.h>

#include "primitives/jpeg/huffman/huffman.h"

#include "primitives/core/block_kernels.h"

namespace prim::p3 {
#include "primitives/jpeg/huffman/huffman_body.inl"
#include "primitives/jpeg/huffman/huffman_simd.inl"
} // namespace prim::p3
