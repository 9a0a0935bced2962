// The block copies as every path ran them before the copy direction and the
// small copies from the end: front to back, blocks under 64 bytes as
// overlapping pieces. Kept in the benchmark only, so that the old and the new
// forms run side by side in one process. Each path's forms are compiled with
// its own flag in bench_prim_move_p<N>.cpp, in namespace prim::bench_p<N>,
// beside a second copy of that path's current kernels.
#pragma once

#include <cstdint>

#define VQ_BLOCK_COPY_BEFORE_FORMS                                                                     \
    void* copyBytesBefore(const void* src, void* dst, int32_t len);                                    \
    void copyRowsBefore(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t rowBytes, \
                        int32_t rows);                                                                 \
    void* copyBytes(const void* src, void* dst, int32_t len);                                          \
    void copyRows(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t rowBytes,       \
                  int32_t rows);

namespace prim::bench_p1 {
VQ_BLOCK_COPY_BEFORE_FORMS
}
namespace prim::bench_p2 {
VQ_BLOCK_COPY_BEFORE_FORMS
}
namespace prim::bench_p3 {
VQ_BLOCK_COPY_BEFORE_FORMS
}
namespace prim::bench_p4 {
VQ_BLOCK_COPY_BEFORE_FORMS
}
namespace prim::bench_p5 {
VQ_BLOCK_COPY_BEFORE_FORMS
}
