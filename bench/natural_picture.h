// A natural-looking RGB picture for the JPEG 2000 benchmarks, like a stained
// slide or a photograph: shading, two discs with soft edges, small dark
// blobs a few pixels across, a hard-edged bar and fine grain; the channels
// differ so that chroma carries detail of its own. The large shapes scale
// with the shorter side (laid out for 256), the blobs and the grain do not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

inline uint8_t clamp8(double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// Interleaved R, G, B bytes of a w x h picture.
inline std::vector<uint8_t> naturalRgb(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0.0, 2.0);
    const double s = std::min(w, h) / 256.0;
    std::vector<double> blobs(size_t(w) * h, 0.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < w * h / 300; ++k) {
        const double cx = unit(rng) * w, cy = unit(rng) * h, r = 2 + 5 * unit(rng);
        for (int y = std::max(0, int(cy - r - 3)); y < std::min(h, int(cy + r + 3)); ++y)
            for (int x = std::max(0, int(cx - r - 3)); x < std::min(w, int(cx + r + 3)); ++x)
                blobs[size_t(y) * w + x] =
                    std::max(blobs[size_t(y) * w + x], 1 / (1 + std::exp((std::hypot(x - cx, y - cy) - r) / 0.7)));
    }
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double shade = 60 * std::sin(x / (53.0 * s)) * std::cos(y / (71.0 * s)) + 0.15 * x / s;
            const double d1 = std::hypot(x - 90 * s, y - 100 * s), d2 = std::hypot(x - 190 * s, y - 170 * s);
            const double disc1 = 1 / (1 + std::exp((d1 - 45 * s) / 2.0));
            const double disc2 = 1 / (1 + std::exp((d2 - 35 * s) / 1.0));
            const bool bar = x > 30 * s && x < 230 * s && y > 215 * s && y < 235 * s;
            const double g = grain(rng), n = blobs[size_t(y) * w + x];
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = clamp8(150 + shade + 80 * disc1 - 60 * disc2 + (bar ? -90 : 0) - 70 * n + g);
            p[1] = clamp8(120 + 0.8 * shade - 50 * disc1 - 40 * disc2 + (bar ? -70 : 0) - 90 * n + g);
            p[2] = clamp8(170 + 0.5 * shade - 20 * disc1 + 60 * disc2 + (bar ? 40 : 0) - 20 * n + g);
        }
    return rgb;
}
