// Resize row routines of processor path 2 (SSE3): path 1's, but for the
// general cubic passes, whose column remainders path 2 evaluates as path 3
// does.
#define VQ_PATH_LEVEL 2
#define VQ_PATH_NS p2
#include "primitives/core/simd_path.h"

#include <algorithm>
#include <iterator>

#include "primitives/resample/gen_cubic_orders.h"
#include "primitives/resample/resample_paths.h"

namespace prim::p2 {
// The last count mod 4 samples of a general cubic column run take the order
// of the last positions of a one-sample row, the third difference begun
// from b.
constexpr prim::resample::CubicOrder kGenCubicColumnTail = prim::resample::CubicOrder::Scalar;
} // namespace prim::p2

#include "primitives/resample/resample_lanes.inl"
#include "primitives/resample/gen_cubic_simd.inl"

namespace prim::p2 {

const ResizeRowRoutineTable resizeRowRoutineTable = [] {
    ResizeRowRoutineTable t = p1::resizeRowRoutineTable;
    const ResizeCubicFn genCubic[6] = {VQ_GEN_CUBIC_PASSES};
    std::copy(std::begin(genCubic), std::end(genCubic), t.genCubic);
    return t;
}();

} // namespace prim::p2

#undef VQ_GEN_CUBIC_PASSES
