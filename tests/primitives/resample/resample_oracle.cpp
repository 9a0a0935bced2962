/*
 * Calls the square-pixel resize under test with a queried work buffer, and computes single
 * destination samples in double precision to compare with its output. A position is split into
 * floor and fraction, a kernel turns the fraction into weights per axis, and the weighted sum over
 * clamped or windowed taps is the unrounded value. Separately, file-level state backs
 * GuardedAllocations, which swaps the primitive allocators' underlying functions while it lives.
 */
#include "tests/primitives/resample/resample_oracle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "primitives/core/dispatch.h"
#include "primitives/core/memory.h"
#include "primitives/resample/resize_sq.h"

namespace rstest {

namespace {

template <class T, class Fn>
int32_t runSq(const Image<T>& src, Image<T>& dst, double xf, double yf, double xs, double ys, int32_t code, Fn fn) {
    int32_t size = 0;
    const int32_t q = resizeSquarePixelGetBufferSize(src.rect(), dst.rect(), src.channels, code, &size);
    // A failed size query is returned as the result, so fn is not called and dst keeps its pixels.
    if (q != 0)
        return q;
    // The extra byte keeps data() non-null when the queried size is 0.
    std::vector<uint8_t> buffer(size_t(size) + 1);
    return fn(src.px.data(), src.size(), src.step(), src.rect(), dst.px.data(), dst.step(), dst.rect(), xf, yf, xs, ys,
              code, buffer.data());
}

int clampIndex(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

double lanczos(double d) {
    // The formula below is 0 / 0 at the centre, where its limit is 1.
    if (d == 0.0)
        return 1.0;
    if (std::fabs(d) >= 3.0)
        return 0.0;
    const double pi = 3.14159265358979323846;
    return 3.0 * std::sin(pi * d) * std::sin(pi * d / 3.0) / (pi * pi * d * d);
}

} // namespace

int32_t resizeSq(const Image<uint8_t>& src, Image<uint8_t>& dst, double xf, double yf, double xs, double ys,
                 int32_t code) {
    return runSq(src, dst, xf, yf, xs, ys, code, src.channels == 1 ? resizeSquarePixel8uC1 : resizeSquarePixel8uC3);
}

int32_t resizeSq(const Image<uint16_t>& src, Image<uint16_t>& dst, double xf, double yf, double xs, double ys,
                 int32_t code) {
    return runSq(src, dst, xf, yf, xs, ys, code, src.channels == 1 ? resizeSquarePixel16uC1 : resizeSquarePixel16uC3);
}

// The four weights sum to 1 for any fraction: code 5 gives 1/6, 4/6, 1/6, 0 at t = 0, and code 6
// gives -1/16, 9/16, 9/16, -1/16 at t = 0.5.
Kernel cubicKernel(int code) {
    // Two-parameter family for 5 to 7; the Lagrange basis for 4.
    double b = 0, c = 0;
    if (code == 5) {
        b = 1.0;
    } else if (code == 6) {
        c = 0.5;
    } else if (code == 7) {
        b = 0.5;
        c = 0.3;
    }
    // Captures b and c by value because the returned kernel calls it after this function has
    // ended.
    auto family = [b, c](double d) {
        d = std::fabs(d);
        if (d < 1.0)
            return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6.0;
        if (d < 2.0)
            return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) /
                   6.0;
        return 0.0;
    };
    if (code == 4)
        return {-1, 4, [](double t, double* w) {
                    // Each weight is 1 at its own tap and 0 at the other three (t = -1, 0, 1, 2),
                    // so the cubic passes through the samples.
                    w[0] = -t * (t - 1) * (t - 2) / 6.0;
                    w[1] = (t + 1) * (t - 1) * (t - 2) / 2.0;
                    w[2] = -(t + 1) * t * (t - 2) / 2.0;
                    w[3] = (t + 1) * t * (t - 1) / 6.0;
                }};
    return {-1, 4, [family](double t, double* w) {
                for (int k = 0; k < 4; ++k)
                    w[k] = family(double(k - 1) - t);
            }};
}

Kernel lanczosKernel() {
    return {-2, 6, [](double t, double* w) {
                double sum = 0;
                for (int k = 0; k < 6; ++k)
                    sum += (w[k] = lanczos(double(k - 2) - t));
                // The raw values add up only approximately to 1; dividing by their sum keeps a
                // constant image constant.
                for (int k = 0; k < 6; ++k)
                    w[k] /= sum;
            }};
}

template <class T>
double oracleValue(const Image<T>& src, const Kernel& k, int x, int y, int c, double invX, double invY, double offX,
                   double offY) {
    // With inv = 2 and no offset, x = 0 maps to 0.5, so floor 0 and fraction 0.5.
    const double sx = (x + 0.5) * invX - 0.5 + offX, sy = (y + 0.5) * invY - 0.5 + offY;
    const int mx = int(std::floor(sx)), my = int(std::floor(sy));
    double wx[8], wy[8];
    k.weights(sx - mx, wx);
    k.weights(sy - my, wy);
    double v = 0;
    for (int r = 0; r < k.count; ++r) {
        const int yy = clampIndex(my + k.first + r, src.height);
        for (int q = 0; q < k.count; ++q)
            v += wy[r] * wx[q] * double(src.at(clampIndex(mx + k.first + q, src.width), yy, c));
    }
    return v;
}

template <class T> double generalOracle(const Image<T>& src, int code, double x, double y, int c) {
    // The nudge lets a position that rounding left just under an integer count as that integer:
    // 2.99999999 gives mx = 3 and a fraction of about -1e-8.
    const int mx = int(std::floor(x + 1e-7)), my = int(std::floor(y + 1e-7));
    if (code == 4) {
        // Window of four inside the image; the Lagrange cubic through it.
        const int sx = std::min(std::max(mx - 1, 0), src.width - 4), sy = std::min(std::max(my - 1, 0), src.height - 4);
        double wx[4], wy[4];
        const Kernel k = cubicKernel(4);
        // The fraction is measured from the window's second sample, so it leaves [0, 1) where the
        // window was pushed inwards: width 8 and x = 7 give sx = 4 and t = 2, all the weight on
        // the last sample. Width and height must be at least 4, or the window would start at a
        // negative index.
        k.weights(x - (sx + 1), wx);
        k.weights(y - (sy + 1), wy);
        double v = 0;
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                v += wy[r] * wx[q] * double(src.at(sx + q, sy + r, c));
        return v;
    }
    const Kernel k = code == 2 ? Kernel{0, 2,
                                        [](double t, double* w) {
                                            w[0] = 1 - t;
                                            w[1] = t;
                                        }}
                               : lanczosKernel();
    double wx[8], wy[8];
    k.weights(x - mx, wx);
    k.weights(y - my, wy);
    double v = 0;
    for (int r = 0; r < k.count; ++r)
        for (int q = 0; q < k.count; ++q)
            v += wy[r] * wx[q] *
                 double(src.at(clampIndex(mx + k.first + q, src.width), clampIndex(my + k.first + r, src.height), c));
    return v;
}

// The template bodies are visible only in this file, so a sample type needs its instantiation here
// before other files can link against it.
template double generalOracle<uint8_t>(const Image<uint8_t>&, int, double, double, int);
template double generalOracle<uint16_t>(const Image<uint16_t>&, int, double, double, int);
template double generalOracle<float>(const Image<float>&, int, double, double, int);
template double generalOracle<int16_t>(const Image<int16_t>&, int, double, double, int);

template double oracleValue<uint8_t>(const Image<uint8_t>&, const Kernel&, int, int, int, double, double, double,
                                     double);
template double oracleValue<uint16_t>(const Image<uint16_t>&, const Kernel&, int, int, int, double, double, double,
                                      double);

double roundHalfUp(double v, double maxValue) {
    const double r = std::floor(v + 0.5);
    return r < 0 ? 0 : r > maxValue ? maxValue : r;
}

bool agreesWithReference(double got, double want, double v, double maxValue) {
    if (got == want)
        return true;
    if (processorDispatchIndex == 0 || std::fabs(got - want) != 1.0)
        return false;
    // Four single-precision products of samples up to maxValue and their sum:
    // within a few units in the last place of maxValue (1.2 seen).
    const double slack = 4 * double(FLT_EPSILON) * std::max(maxValue, 1.0);
    // frac is near 0 just above a rounding boundary and near 1 just below it. For maxValue 255 the
    // slack is about 0.00012, so v = 12.49999 accepts 13 for a wanted 12, while v = 12.4 does not.
    const double frac = (v + 0.5) - std::floor(v + 0.5);
    return std::min(frac, 1.0 - frac) <= slack;
}

namespace {

constexpr uint8_t kGuardByte = 0xA5;
constexpr std::size_t kAlignOverhead = 32 + sizeof(void*); // what the allocators add
// Start address and size of each live block from guardedAlloc. There is no lock, so allocations
// must stay on one thread while the guard is active.
std::map<void*, std::size_t> guardedBlocks;
int damagedBlocks = 0, freedBlocks = 0;
UnderlyingAlloc savedAlloc = nullptr;
UnderlyingFree savedFree = nullptr;

void* guardedAlloc(std::size_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    if (p != nullptr) {
        std::memset(p, kGuardByte, n);
        guardedBlocks[p] = n;
    }
    return p;
}

void guardedFree(void* start) {
    const auto it = guardedBlocks.find(start);
    // Blocks not recorded here, such as ones allocated before the guard, are released without
    // being checked or counted.
    if (it == guardedBlocks.end()) {
        std::free(start);
        return;
    }
    const std::size_t n = it->second;
    guardedBlocks.erase(it);
    const auto* p = static_cast<const uint8_t*>(start);
    // Recomputes the aligned address, the first multiple of 32 that leaves room for a pointer
    // after the start; that pointer slot is not checked. On 64-bit, a start 16 past a multiple of
    // 32 with n = 140 puts the block at offset 16, so bytes 0 to 7 and 116 to 139 must still hold
    // the pattern.
    const uintptr_t block = (reinterpret_cast<uintptr_t>(p) + kAlignOverhead - 1) & ~uintptr_t(31);
    const std::size_t before = block - sizeof(void*) - reinterpret_cast<uintptr_t>(p);
    const std::size_t end = block - reinterpret_cast<uintptr_t>(p) + (n - kAlignOverhead);
    bool intact = true;
    for (std::size_t i = 0; i < before; ++i)
        intact = intact && p[i] == kGuardByte;
    for (std::size_t i = end; i < n; ++i)
        intact = intact && p[i] == kGuardByte;
    damagedBlocks += intact ? 0 : 1;
    ++freedBlocks;
    std::free(start);
}

} // namespace

// Saved functions and counters are shared by all instances, so only one guard may live at a time:
// a nested one would save guardedAlloc as the original and leave it installed.
GuardedAllocations::GuardedAllocations() {
    savedAlloc = primUnderlyingAlloc;
    savedFree = primUnderlyingFree;
    guardedBlocks.clear();
    damagedBlocks = freedBlocks = 0;
    primUnderlyingAlloc = guardedAlloc;
    primUnderlyingFree = guardedFree;
}

GuardedAllocations::~GuardedAllocations() {
    primUnderlyingAlloc = savedAlloc;
    primUnderlyingFree = savedFree;
}

// Blocks are checked only when freed, so 0 here covers them all only once outstanding() is 0 too.
int GuardedAllocations::damaged() const { return damagedBlocks; }
int GuardedAllocations::outstanding() const { return int(guardedBlocks.size()); }
int GuardedAllocations::freed() const { return freedBlocks; }

} // namespace rstest
