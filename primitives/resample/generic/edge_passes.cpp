// Edge post-passes of the square-pixel resize, generic path: the reference
// arithmetic, in double precision throughout.
#include <cstdint>

#include "primitives/resample/edge_pass_body.h"
#include "primitives/resample/resize_sq.h"

namespace prim::generic {
namespace {

// The arithmetic handed to `framePass` as a template argument. Results are returned as unrounded
// doubles: coverage 0.25 with new sample 200 and old sample 100 blends to 125 and fades to 50.
struct DoubleMix {
    using Coverage = double;
    static double coverage(double c) { return c; }
    // The subtraction is done in integers and is exact, as 8-bit and 16-bit samples differ by at
    // most 65535. Coverage 0 gives the old sample and coverage 1 the new one.
    static double blend(double c, int32_t in, int32_t old) { return c * double(in - old) + double(old); }
    static double fade(double c, int32_t in) { return c * double(in); }
};

} // namespace

// The `blend` argument becomes a template parameter of `framePass`, so the choice costs no test at
// run time.
#define VQ_EDGE(name, T, ch, blend)                                                                                    \
    void name(void* region, int32_t step, int32_t w, int32_t h, double l, double r, double t, double b) {              \
        edgepass::framePass<T, ch, blend, DoubleMix>(region, step, w, h, l, r, t, b);                                  \
    }
VQ_EDGE(resizeSqEdgeBlend8uC1, uint8_t, 1, true)
VQ_EDGE(resizeSqEdgeFade8uC1, uint8_t, 1, false)
VQ_EDGE(resizeSqEdgeBlend8uC3, uint8_t, 3, true)
VQ_EDGE(resizeSqEdgeFade8uC3, uint8_t, 3, false)
VQ_EDGE(resizeSqEdgeBlend16uC1, uint16_t, 1, true)
VQ_EDGE(resizeSqEdgeFade16uC1, uint16_t, 1, false)
VQ_EDGE(resizeSqEdgeBlend16uC3, uint16_t, 3, true)
VQ_EDGE(resizeSqEdgeFade16uC3, uint16_t, 3, false)
#undef VQ_EDGE

} // namespace prim::generic
