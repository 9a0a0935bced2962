// Resize row routines and square-pixel kernels of processor path 3 (SSSE3).
#define VQ_PATH_LEVEL 3
#define VQ_PATH_NS p3
#include "primitives/core/simd_path.h"
#include "primitives/resample/gen_cubic_orders.h"

namespace prim::p3 {
// The last count mod 4 samples of a general cubic column run begin their
// third difference from d.
constexpr prim::resample::CubicOrder kGenCubicColumnTail = prim::resample::CubicOrder::ScalarFromD;
} // namespace prim::p3

#include "primitives/resample/resample_simd.inl"
