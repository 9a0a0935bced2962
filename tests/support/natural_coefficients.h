// Wavelet coefficients of a natural-looking picture, for the code-block
// coder's tests and benchmarks: a grey picture of soft shading, hard- and
// soft-edged shapes and grain, taken through the reversible 5/3 wavelet
// (integer lifting with symmetric extension) and cut into the code-blocks of
// its bands as sign-magnitude words, as the encoder hands them over.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vqtest {

inline std::vector<int32_t> naturalPicture(int w, int h, uint32_t seed) {
    std::vector<int32_t> px(size_t(w) * h);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            double v = 110 + 60 * std::sin(0.013 * x + 0.021 * y) + 25 * std::cos(0.045 * (x - 2 * y));
            const double dx = x - 0.6 * w, dy = y - 0.4 * h, ex = x - 0.25 * w, ey = y - 0.7 * h;
            if (dx * dx + dy * dy < 0.04 * w * h)
                v -= 70;  // a hard-edged disc
            v += 50 * std::exp(-(ex * ex + ey * ey) / (0.01 * w * h));  // a soft blob
            if (((x / 23) + (y / 17)) % 5 == 0 && (x % 23) < 3)
                v -= 40;  // thin dark strokes
            v += double((s >> 24) & 15) - 7.5;  // grain
            px[size_t(y) * w + x] = int32_t(std::lround(std::fmin(255, std::fmax(0, v)))) - 128;
        }
    return px;
}

// The 1-D reversible analysis of n samples in place: low-pass values at even
// positions, high-pass at odd ones.
inline void lift53(int32_t* x, int n, int stride) {
    if (n < 2)
        return;
    auto X = [&](int i) -> int32_t& { return x[size_t(i) * stride]; };
    for (int i = 1; i < n; i += 2)
        X(i) -= (X(i - 1) + X(i + 1 < n ? i + 1 : i - 1)) >> 1;
    for (int i = 0; i < n; i += 2)
        X(i) += (X(i > 0 ? i - 1 : 1) + X(i + 1 < n ? i + 1 : i - 1) + 2) >> 2;
}

struct CodeBlockCut {
    int width = 0, height = 0, kind = 0;  // kind: 0 LL, 1 LH, 2 HL, 3 HH
    std::vector<uint32_t> words;          // rows of `width` sign-magnitude words
};

// The code-blocks (64 x 64 at most) of `levels` levels of the 5/3 wavelet of
// a size x size picture; divisor > 1 quantises every coefficient to
// sign(c) floor(|c| / divisor) first, as a lossy encoder does.
inline std::vector<CodeBlockCut> naturalCodeBlocks(int size, int levels, int divisor, uint32_t seed = 7) {
    std::vector<int32_t> px = naturalPicture(size, size, seed);
    std::vector<CodeBlockCut> blocks;
    auto cut = [&](const std::vector<int32_t>& plane, int pw, int x0, int y0, int w, int h, int kind) {
        for (int by = 0; by < h; by += 64)
            for (int bx = 0; bx < w; bx += 64) {
                CodeBlockCut b;
                b.width = w - bx < 64 ? w - bx : 64;
                b.height = h - by < 64 ? h - by : 64;
                b.kind = kind;
                for (int y = 0; y < b.height; ++y)
                    for (int x = 0; x < b.width; ++x) {
                        int32_t c = plane[size_t(y0 + by + y) * pw + x0 + bx + x];
                        const uint32_t m = uint32_t(c < 0 ? -int64_t(c) : c) / uint32_t(divisor > 1 ? divisor : 1);
                        b.words.push_back(m | (c < 0 && m ? 0x80000000u : 0u));
                    }
                blocks.push_back(std::move(b));
            }
    };
    int w = size, h = size;
    for (int level = 0; level < levels; ++level) {
        for (int x = 0; x < w; ++x)
            lift53(px.data() + x, h, size);
        for (int y = 0; y < h; ++y)
            lift53(px.data() + size_t(y) * size, w, 1);
        // De-interleave the level into its quadrants: low columns, then high.
        std::vector<int32_t> q(px);
        const int lw = (w + 1) / 2, lh = (h + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                q[size_t((y & 1) ? lh + y / 2 : y / 2) * size + ((x & 1) ? lw + x / 2 : x / 2)] =
                    px[size_t(y) * size + x];
        px = q;
        cut(px, size, lw, 0, w - lw, lh, 2);
        cut(px, size, 0, lh, lw, h - lh, 1);
        cut(px, size, lw, lh, w - lw, h - lh, 3);
        w = lw;
        h = lh;
    }
    cut(px, size, 0, 0, w, h, 0);
    return blocks;
}

} // namespace vqtest
