// Definitions of the old block copies (see block_copy_before.h), over the
// helpers of block_simd.inl, which the including file compiles first in the
// benchmark's own namespace.
#include "bench/block_copy_before.h"

namespace prim::VQ_PATH_NS {

void* copyBytesBefore(const void* src, void* dst, int32_t len) {
    return copyBytesWith<smallCopyOverlapped, copyUpFromAlignedDestination>(src, dst, len);
}

#if VQ_PATH_LEVEL >= 3
void copyRowsBefore(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t rowBytes, int32_t rows) {
    copyRowsWith<copyCachedWith<smallCopyOverlapped, copyUpFromAlignedDestination>>(src, srcStep, dst, dstStep,
                                                                                    rowBytes, rows);
}
#endif

} // namespace prim::VQ_PATH_NS
