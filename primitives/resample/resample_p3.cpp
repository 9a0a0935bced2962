// Resize row routines and square-pixel kernels of processor path 3 (SSSE3).
#define VQ_PATH_LEVEL 3
#define VQ_PATH_NS p3
#include "primitives/core/simd_path.h"
#include "primitives/resample/gen_cubic_orders.h"

namespace prim::p3 {
// The last count mod 4 samples of a general cubic column run take the order
// of the last positions of a one-sample row, the third difference begun
// from b.
constexpr prim::resample::CubicOrder kGenCubicColumnTail = prim::resample::CubicOrder::Scalar;
} // namespace prim::p3

#include "primitives/resample/resample_simd.inl"
