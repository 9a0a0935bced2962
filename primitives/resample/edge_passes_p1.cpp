// Edge post-passes of the square-pixel resize on processor path 1 (SSE2),
// run by paths 2-5 as well, whose results would be the same: the coverage is
// rounded to single precision and the mix is formed in single precision, one
// rounding per operation, before the shared double-precision rounding step.
// So a result can be one off the generic path's where the exact value lies
// within single-precision rounding of a rounding threshold.
#define VQ_PATH_LEVEL 1
#define VQ_PATH_NS p1
#include "primitives/core/simd_path.h"

#include "primitives/resample/edge_pass_body.h"
#include "primitives/resample/resample_paths.h"

namespace prim::p1 {
namespace {

struct SingleMix {
    using Coverage = float;
    static float coverage(double c) { return static_cast<float>(c); }
    static double blend(float c, int32_t in, int32_t old) {
        const float p = static_cast<float>(in - old) * c;
        const float s = p + static_cast<float>(old);
        return s;
    }
    static double fade(float c, int32_t in) {
        const float s = static_cast<float>(in) * c;
        return s;
    }
};

template <class T, int Channels, bool Blend>
void edgePass(void* region, int32_t step, int32_t w, int32_t h, double l, double r, double t, double b) {
    edgepass::framePass<T, Channels, Blend, SingleMix>(region, step, w, h, l, r, t, b);
}

} // namespace

// Indexed 8uC1, 16uC1, 8uC3, 16uC3, as the kernel sets hold them.
const SqEdgePassFn resizeSqEdgeBlend[4] = {edgePass<uint8_t, 1, true>, edgePass<uint16_t, 1, true>,
                                           edgePass<uint8_t, 3, true>, edgePass<uint16_t, 3, true>};
const SqEdgePassFn resizeSqEdgeFade[4] = {edgePass<uint8_t, 1, false>, edgePass<uint16_t, 1, false>,
                                          edgePass<uint8_t, 3, false>, edgePass<uint16_t, 3, false>};

} // namespace prim::p1
