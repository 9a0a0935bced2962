// Resize row routines and square-pixel kernels of processor path 4 (SSE4.1),
// also run by path 5 (AVX-capable), which uses SSE4.1 instructions at most.
#define VQ_PATH_LEVEL 4
#define VQ_PATH_NS p4
#include "primitives/core/simd_path.h"
#include "primitives/resample/gen_cubic_orders.h"

namespace prim::p4 {
// The last count mod 4 samples of a general cubic column run begin their
// third difference from d.
constexpr prim::resample::CubicOrder kGenCubicColumnTail = prim::resample::CubicOrder::ScalarFromD;
} // namespace prim::p4

#include "primitives/resample/resample_simd.inl"
