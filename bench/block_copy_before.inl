// Definitions of the old block copies (see block_copy_before.h), over the
// helpers of block_simd.inl, which the including file compiles first in the
// benchmark's own namespace.
#include "bench/block_copy_before.h"

namespace prim::VQ_PATH_NS {
namespace {

inline void copyBodyBefore(const uint8_t* s, uint8_t* d, int32_t len) {
    len = aligned16(s) ? copyBlocks64(s, d, len, load16a) : copyBlocks64(s, d, len, loadUnaligned);
    if (len > 0)
        smallCopyOverlapped(s, d, len);
}

} // namespace

void* copyBytesBefore(const void* src, void* dst, int32_t len) {
    return copyBytesWith<smallCopyOverlapped, copyBodyBefore>(src, dst, len);
}

void copyBytesNtBefore(const void* src, void* dst, int32_t len, int32_t nonTemporal) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    if (!nonTemporal || len < 64) {
        copyCachedWith<smallCopyOverlapped, copyBodyBefore>(s, d, len);
        return;
    }
    alignHead(s, d, len);
    len = moveBlocks64(s, d, len, load16, stream16);
    _mm_sfence();
    if (len > 0)
        smallCopyOverlapped(s, d, len);
}

#if VQ_PATH_LEVEL >= 3
void copyRowsBefore(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t rowBytes, int32_t rows) {
    copyRowsWith<copyCachedWith<smallCopyOverlapped, copyBodyBefore>>(src, srcStep, dst, dstStep, rowBytes, rows);
}
#endif

} // namespace prim::VQ_PATH_NS
