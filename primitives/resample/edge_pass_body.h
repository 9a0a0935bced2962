// The edge post-passes of the square-pixel resize, written once: the
// one-pixel frame around a region of wholly covered pixels takes the adjacent
// region pixel weighted by the fraction of the frame pixel that the mapped
// source covers, blended with the frame pixel's old value or faded toward 0.
//
// Every path walks the same frame in the same order with the same coverages
// (in double); only the mixing arithmetic differs, supplied by `Mix`:
//   Coverage                  the type a coverage is held in while mixing,
//   coverage(c)               a side's coverage, or a corner's product formed
//                             in double, as that type,
//   blend(c, in, old)         old + c (in - old), before rounding,
//   fade(c, in)               c in, before rounding.
// Each result is widened to double, 0.5000001 is added, and the sum is
// truncated toward zero and clamped to the sample range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/core/processor.h"

// Inside an unnamed namespace, so each translation unit (generic or a
// processor path) keeps its own copy built with its own instructions.
namespace edgepass {
namespace {

// Coverage of the frame column or row before the region: the uncovered part
// of the first partly covered pixel; 0 when the edge lies within 1e-10 past a
// whole pixel.
inline double leadingCoverage(double edge) {
    const double f = edge - truncateToInt(edge);
    return f > 1e-10 ? 1.0 - f : 0.0;
}

// Coverage of the frame column or row after the region; 0 when the edge lies
// within 1e-10 before a whole pixel.
inline double trailingCoverage(double edge) {
    const double f = edge - truncateToInt(edge);
    return f + 1e-10 < 1.0 ? f : 0.0;
}

template <class T, int Channels, bool Blend, class Mix>
void framePass(void* region, int32_t step, int32_t width, int32_t height, double left, double right, double top,
               double bottom) {
    constexpr int32_t maxValue = sizeof(T) == 1 ? 255 : 65535;
    const double cl = leadingCoverage(left), ct = leadingCoverage(top);
    const double cr = trailingCoverage(right), cb = trailingCoverage(bottom);
    uint8_t* base = static_cast<uint8_t*>(region);
    auto at = [&](int32_t r, int32_t c) {
        return reinterpret_cast<T*>(base + static_cast<std::ptrdiff_t>(r) * step) +
               static_cast<std::ptrdiff_t>(c) * Channels;
    };
    // Frame pixel (r, c) from region pixel (rr, rc) with coverage w.
    auto put = [&](int32_t r, int32_t c, int32_t rr, int32_t rc, typename Mix::Coverage w) {
        T* out = at(r, c);
        const T* in = at(rr, rc);
        for (int k = 0; k < Channels; ++k) {
            const double v = Blend ? Mix::blend(w, int32_t(in[k]), int32_t(out[k])) : Mix::fade(w, int32_t(in[k]));
            const int32_t n = truncateToInt(v + 0.5000001);
            out[k] = static_cast<T>(n < 0 ? 0 : n > maxValue ? maxValue : n);
        }
    };
    auto row = [&](int32_t r, int32_t rr, double cRow) {
        const typename Mix::Coverage w = Mix::coverage(cRow);
        for (int32_t c = 0; c < width; ++c)
            put(r, c, rr, c, w);
        if (cl != 0.0)
            put(r, -1, rr, 0, Mix::coverage(cRow * cl));
        if (cr != 0.0)
            put(r, width, rr, width - 1, Mix::coverage(cRow * cr));
    };
    auto column = [&](int32_t c, int32_t rc, double cColumn) {
        const typename Mix::Coverage w = Mix::coverage(cColumn);
        for (int32_t r = 0; r < height; ++r)
            put(r, c, r, rc, w);
    };
    if (ct != 0.0)
        row(-1, 0, ct);
    if (cb != 0.0)
        row(height, height - 1, cb);
    if (cl != 0.0)
        column(-1, 0, cl);
    if (cr != 0.0)
        column(width, width - 1, cr);
}

} // namespace
} // namespace edgepass
