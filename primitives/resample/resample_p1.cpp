// Resize row routines and square-pixel kernels of processor path 1 (SSE2),
// also run by path 2 (SSE3), whose code would be the same but for the
// general cubic passes (resample_p2.cpp).
#define VQ_PATH_LEVEL 1
#define VQ_PATH_NS p1
#include "primitives/core/simd_path.h"
#include "primitives/resample/gen_cubic_orders.h"

namespace prim::p1 {
// The last count mod 4 samples of a general cubic column run begin their
// third difference from d.
constexpr prim::resample::CubicOrder kGenCubicColumnTail = prim::resample::CubicOrder::ScalarFromD;
} // namespace prim::p1

#include "primitives/resample/resample_simd.inl"
