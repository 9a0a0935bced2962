// Forward wavelet: the 1-D split and the 2-D transform against a
// double-precision reference of the standard's lifting on an explicitly
// extended signal, and the 5/3 transform undone exactly by a reference
// inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "j2k/decoder/geometry.h"
#include "j2k/decoder/inverse_wavelet.h"
#include "j2k/decoder/tile.h"
#include "j2k/encoder/forward_wavelet.h"
#include "support/path_harness.h"

namespace {

// ---- Reference: the standard's 1-D analysis on the coordinates [i0, i1) ----

// Periodic symmetric extension: the coordinate whose sample stands at i.
int64_t Extended(int64_t i, int64_t i0, int64_t i1) {
    // Reflection is about the end samples without repeating them, so n samples repeat after
    // 2(n-1). For [3, 7) the period is 6: i = 1 gives -2, wrapped to 4, and min(4, 2) = 2 lands on
    // coordinate 5, the mirror of 1 about 3. A one-sample range would make the period zero, so
    // callers must handle it before coming here.
    const int64_t period = 2 * (i1 - i0 - 1);
    int64_t m = (i - i0) % period;
    // The C++ remainder takes the sign of the dividend, so coordinates left of i0 come out
    // negative.
    if (m < 0)
        m += period;
    return i0 + std::min(m, period - m);
}

// Returns Y over [i0, i1): low-pass values at even coordinates, high-pass at
// odd ones. In float, every 9/7 step rounds as the encoder's single-precision
// lifting rounds it (x + c (a + b), then the scale), so paths that lift in
// single precision give it bit for bit.
template <class T>
std::vector<T> Analysis(const std::vector<T>& x, int64_t i0, bool reversible) {
    const int64_t n = int64_t(x.size()), i1 = i0 + n;
    if (n == 0)
        return x;
    // A lone sample has no neighbours to lift from: it doubles at an odd coordinate and is copied
    // at an even one. Returning here also keeps the zero period out of Extended.
    if (n == 1)
        return {(i0 & 1) ? 2 * x[0] : x[0]};
    // Each lifting step uses up one extended sample per side, so four steps need at least four;
    // eight leaves room to spare.
    const int64_t pad = 8;
    std::vector<T> y(size_t(n + 2 * pad));
    // Indexing by absolute coordinate lets the parity tests below use i directly, including for
    // negative i in the left margin.
    auto Y = [&](int64_t i) -> T& { return y[size_t(i - i0 + pad)]; };
    for (int64_t i = i0 - pad; i < i1 + pad; ++i)
        Y(i) = x[size_t(Extended(i, i0, i1) - i0)];
    // Rounds toward minus infinity, which integer division would not: -3 over 2 must give -2. Sums
    // of this size are exact in double.
    auto floorDiv = [](double v, double d) { return std::floor(v / d); };
    const int64_t lo = i0 - pad + 1, hi = i1 + pad - 1;
    if (reversible) {
        // Odd samples read even neighbours alone, so updating in place is independent of the order
        // of i. For 10, 13, 20 from coordinate 0, the middle becomes 13 - floor(30 / 2) = -2.
        for (int64_t i = lo; i < hi; ++i)
            if (i & 1)
                Y(i) = Y(i) - floorDiv(Y(i - 1) + Y(i + 1), 2);
        // The low step needs odd values that are already updated, hence the second pass and the
        // range one shorter at both ends. Continuing the example, 10 + floor((-2 - 2 + 2) / 4) = 9
        // and likewise 20 becomes 19, giving 9, -2, 19.
        for (int64_t i = lo + 1; i < hi - 1; ++i)
            if (!(i & 1))
                Y(i) = Y(i) + floorDiv(Y(i - 1) + Y(i + 1) + 2, 4);
    } else {
        // The constants are converted to T before use, so the float instantiation rounds in single
        // precision throughout; a stray double constant would promote the sums and lose bit
        // equality.
        const T a = T(-1.586134342), b = T(-0.052980118), g = T(0.882911076), d = T(0.443506852),
                K = T(1.230174105), invK = T(1) / K;
        const T steps[4] = {a, b, g, d};
        // Steps 0 and 2 change odd coordinates, steps 1 and 3 even ones. The range narrows by one
        // per step so that both neighbours have been through the previous step; after the last it
        // still covers [i0, i1).
        for (int s = 0; s < 4; ++s)
            for (int64_t i = lo + s; i < hi - s; ++i)
                if ((i & 1) == ((s & 1) ? 0 : 1))
                    Y(i) = Y(i) + steps[s] * (Y(i - 1) + Y(i + 1));
        for (int64_t i = i0; i < i1; ++i)
            Y(i) = (i & 1) ? Y(i) * K : Y(i) * invK;
    }
    return std::vector<T>(y.begin() + pad, y.begin() + pad + n);
}

// Reference 1-D synthesis of the 5/3 filter (integer).
std::vector<int64_t> Synthesis53(const std::vector<int64_t>& y, int64_t i0) {
    const int64_t n = int64_t(y.size()), i1 = i0 + n;
    if (n == 0)
        return y;
    // The division is exact for values made by Analysis, which doubled the lone odd sample.
    if (n == 1)
        return {(i0 & 1) ? y[0] / 2 : y[0]};
    // Two lifting steps need two extended samples per side at the least.
    const int64_t pad = 4;
    std::vector<int64_t> x(size_t(n + 2 * pad));
    auto X = [&](int64_t i) -> int64_t& { return x[size_t(i - i0 + pad)]; };
    // The coefficients can be extended like the samples were: mirroring about an end keeps a
    // coordinate's parity, so lows mirror onto lows and highs onto highs.
    for (int64_t i = i0 - pad; i < i1 + pad; ++i)
        X(i) = y[size_t(Extended(i, i0, i1) - i0)];
    // Floor division for a positive divisor: fl(-3, 2) is -((3 + 1) / 2) = -2. It must round as
    // floorDiv in Analysis does, or the inverse is off by one on negative sums.
    auto fl = [](int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    // The steps of Analysis are undone last first. The highs are still as the low step saw them,
    // so the same term is subtracted: from 9, -2, 19 the evens return to 9 + 1 = 10 and 19 + 1 =
    // 20.
    for (int64_t i = i0 - pad + 1; i < i1 + pad - 1; ++i)
        if (!(i & 1))
            X(i) = X(i) - fl(X(i - 1) + X(i + 1) + 2, 4);
    // With the evens restored, the predictor is the one the forward step used: -2 + fl(10 + 20, 2)
    // = 13.
    for (int64_t i = i0 - pad + 2; i < i1 + pad - 2; ++i)
        if (i & 1)
            X(i) = X(i) + fl(X(i - 1) + X(i + 1), 2);
    return std::vector<int64_t>(x.begin() + pad, x.begin() + pad + n);
}

// ---- 2-D reference over a rectangle ----

template <class T>
struct Grid {
    // Position in the coordinates of the grid's own level. The parity of its origin decides
    // whether the first row or column is low-pass or high-pass.
    J2KRect r;
    std::vector<T> v;  // row by row
    // Here x and y count from the corner of r, not from the coordinate origin.
    T& at(uint32_t x, uint32_t y) { return v[size_t(y) * r.width + x]; }
};

// One level: columns, then rows; returns the four bands LL, HL, LH, HH.
template <class T>
std::vector<Grid<T>> ReferenceLevel(Grid<T> g, bool reversible) {
    const J2KRect& r = g.r;
    // The order matters for 5/3: each pass rounds, so rows before columns could give different
    // integers and break the exact comparison.
    for (uint32_t x = 0; x < r.width; ++x) {
        std::vector<T> col(r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            col[y] = g.at(x, y);
        col = Analysis(col, r.y0, reversible);
        for (uint32_t y = 0; y < r.height; ++y)
            g.at(x, y) = col[y];
    }
    for (uint32_t y = 0; y < r.height; ++y) {
        std::vector<T> row(g.v.begin() + long(y) * r.width, g.v.begin() + long(y + 1) * r.width);
        row = Analysis(row, r.x0, reversible);
        std::copy(row.begin(), row.end(), g.v.begin() + long(y) * r.width);
    }
    std::vector<Grid<T>> bands(4);
    // Bit 1 means high-pass across, bit 0 high-pass down. The list order puts HL at index 1 and LH
    // at index 2, which CheckPlane relies on when it pairs the bands with the planes.
    const uint32_t orient[4] = {0, 2, 1, 3};
    for (int b = 0; b < 4; ++b) {
        // Sizes come from the decoder's band geometry, while the loops below fill by coordinate
        // parity, so the two must agree on how many samples a band holds.
        const J2KRange bxr = BandRange(r.XRange(), (orient[b] & 2) != 0);
        const J2KRange byr = BandRange(r.YRange(), orient[b] & 1);
        bands[b].r = J2KRect(bxr.first, byr.first, bxr.count, byr.count);
        bands[b].v.resize(size_t(bands[b].r.width) * bands[b].r.height);
        const bool hx = (orient[b] & 2) != 0, hy = orient[b] == 1 || orient[b] == 3;
        uint32_t by = 0;
        // Picks samples by absolute parity, not by position in the grid: with r.x0 = 5 the first
        // column belongs to the high bands. The row counter by advances just for rows the band
        // keeps.
        for (uint32_t y = 0; y < r.height; ++y) {
            if (((r.y0 + y) & 1) != uint32_t(hy))
                continue;
            uint32_t bx = 0;
            for (uint32_t x = 0; x < r.width; ++x)
                if (((r.x0 + x) & 1) == uint32_t(hx))
                    bands[b].at(bx++, by) = g.at(x, y);
            ++by;
        }
    }
    return bands;
}

// Planes store 32-bit words whichever filter ran; for 9/7 the word holds the bits of a float,
// which memcpy reads without breaking aliasing rules.
double Sample(const DJP2PlaneBuffer& p, uint32_t x, uint32_t y, bool isFloat) {
    const int32_t* row = p.Row(int32_t(y));
    if (isFloat) {
        float f;
        std::memcpy(&f, row + x, 4);
        return f;
    }
    return row[x];
}

// Transforms a random plane with forwardDwt97/53 and compares every band
// with the reference; returns a description of the first mismatch. T float:
// the 9/7 bands must equal the single-precision reference bit for bit.
template <class T = double>
std::string CheckPlane(std::mt19937& rng, const J2KRect& r, uint32_t levels, bool reversible) {
    // Three spare words per row make the pitch differ from the width, so a transform that steps by
    // width instead of pitch reads wrong samples and fails.
    std::vector<int32_t> src(size_t(r.width + 3) * r.height);
    Grid<T> g{r, std::vector<T>(size_t(r.width) * r.height)};
    std::uniform_int_distribution<int32_t> dist(reversible ? -5000 : -128, reversible ? 5000 : 127);
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
            const int32_t v = dist(rng);
            g.at(x, y) = v;
            if (reversible) {
                src[size_t(y) * (r.width + 3) + x] = v;
            } else {
                const float f = float(v);
                std::memcpy(&src[size_t(y) * (r.width + 3) + x], &f, 4);
            }
        }
    SubbandPlanes planes;
    planes.Build(r, levels);
    // The pitch is in bytes, four per sample, and includes the spare words.
    const PlaneRef in(src.data(), int32_t(4 * (r.width + 3)));
    if (reversible)
        forwardDwt53(in, r, planes);
    else
        forwardDwt97(in, r, planes);

    // With no levels the loop below never raises this, so the LL plane must then equal the source
    // exactly.
    double tolerance = 0;
    for (uint32_t i = 0; i < levels; ++i) {
        std::vector<Grid<T>> bands = ReferenceLevel(g, reversible);
        // Ordered HL, LH, HH to match reference bands 1 to 3, hence the b - 1 below.
        const DJP2PlaneBuffer* ours[3] = {&planes.level[i].hl, &planes.level[i].lh, &planes.level[i].hh};
        // Rounding error builds up from level to level, so the allowance doubles: 0.002 at level
        // 0, 0.004 at level 1, 0.064 at level 5. The last level's value also serves the LL check
        // after the loop.
        tolerance = reversible || std::is_same_v<T, float> ? 0 : 2e-3 * (1 << i);
        for (int b = 1; b < 4; ++b) {
            const Grid<T>& ref = bands[b];
            // Checked before any sample is read, since the loops below use the reference size to
            // index our plane.
            if (IntPair(int32_t(ref.r.width), int32_t(ref.r.height)) != ours[b - 1]->Size())
                return "band size at level " + std::to_string(i);
            for (uint32_t y = 0; y < ref.r.height; ++y)
                for (uint32_t x = 0; x < ref.r.width; ++x) {
                    const double want = ref.v[size_t(y) * ref.r.width + x];
                    const double got = Sample(*ours[b - 1], x, y, !reversible);
                    if (std::fabs(got - want) > tolerance)
                        return "level " + std::to_string(i) + " band " + std::to_string(b) + " at " +
                               std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " vs " +
                               std::to_string(want);
                }
        }
        // The next level splits the reference's own LL, not ours, so our errors do not leak into
        // the expected values.
        g = bands[0];
    }
    for (uint32_t y = 0; y < g.r.height; ++y)
        for (uint32_t x = 0; x < g.r.width; ++x)
            if (std::fabs(Sample(planes.ll, x, y, !reversible) - g.at(x, y)) > tolerance)
                return "LL at " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

} // namespace

// The 1-D split for lengths 1..24 at even and odd starts.
TEST(ForwardWavelet, RowSplitEqualsTheReference) {
    std::mt19937 rng(5);
    for (uint32_t n = 1; n <= 24; ++n)
        for (uint32_t start : {0u, 1u, 2u, 7u}) {
            std::vector<double> x(n);
            std::vector<int32_t> xi(n);
            std::vector<float> xf(n);
            for (uint32_t j = 0; j < n; ++j) {
                xi[j] = int32_t(rng() % 2001) - 1000;
                x[j] = xi[j];
                xf[j] = float(xi[j]);
            }
            // Counts the even coordinates in [start, start + n) as a difference of rounded-up
            // halves. For start 7 and n 4 that is 12 / 2 - 8 / 2 = 2, namely 8 and 10.
            const uint32_t lows = (start + n + 1) / 2 - (start + 1) / 2;
            // One element more than the row holds, so a guard remains even if all samples fall in
            // one half. Inputs within 1000 of zero cannot produce either fill value.
            std::vector<int32_t> li(n + 1, 0x7777), hi(n + 1, 0x7777);
            std::vector<float> lf(n + 1, 1e30f), hf(n + 1, 1e30f);
            forwardRowSplit53(xi.data(), n, start, li.data(), hi.data());
            forwardRowSplit97(xf.data(), n, start, lf.data(), hf.data());
            const std::vector<double> y53 = Analysis(x, start, true), y97 = Analysis(x, start, false);
            // Walks the two halves in step with the interleaved reference, taking the next low or
            // high by the parity of the coordinate.
            uint32_t l = 0, h = 0;
            for (uint32_t j = 0; j < n; ++j) {
                const bool high = (start + j) & 1;
                const double got53 = high ? hi[h] : li[l];
                const double got97 = high ? hf[h] : lf[l];
                EXPECT_EQ(got53, y53[j]) << "n " << n << " start " << start << " j " << j;
                EXPECT_NEAR(got97, y97[j], 1e-3) << "n " << n << " start " << start << " j " << j;
                (high ? h : l)++;
            }
            // After the walk l and h equal the half lengths, so they index the first element past
            // each half in the checks that follow.
            EXPECT_EQ(l, lows);
            EXPECT_EQ(li[l], 0x7777) << "wrote past the low half";
            EXPECT_EQ(hi[h], 0x7777) << "wrote past the high half";
            EXPECT_EQ(lf[l], 1e30f);
            EXPECT_EQ(hf[h], 1e30f);
        }
    // A one-sample odd row doubles; even copies.
    int32_t one = 21, lo = 0, hi = 0;
    forwardRowSplit53(&one, 1, 3, &lo, &hi);
    EXPECT_EQ(hi, 42);
    forwardRowSplit53(&one, 1, 4, &lo, &hi);
    EXPECT_EQ(lo, 21);
}

// Both filters over planes of short and long sides, every origin parity and
// 0..6 levels, against the separable reference.
TEST(ForwardWavelet, PlanesEqualTheReference) {
    std::mt19937 rng(11);
    struct Case {
        uint32_t x0, y0, w, h, levels;
    };
    // Includes sides that vanish: a 7x1 plane at y0 = 1 has no even row, so its LL is empty after
    // one level and the second level runs on nothing. A single sample at (1, 1) goes wholly to HH,
    // doubled once per direction.
    std::vector<Case> cases = {{0, 0, 1, 1, 0}, {0, 0, 5, 3, 0},   {1, 1, 1, 1, 1},  {0, 1, 7, 1, 2},
                               {1, 0, 1, 7, 2}, {3, 5, 11, 12, 3}, {0, 0, 64, 64, 5}, {1, 1, 33, 17, 6},
                               {5, 2, 70, 9, 4}, {2, 3, 12, 11, 1}};
    // All sizes up to 7x7 at the four origin parities, where o holds the x parity in bit 0 and the
    // y parity in bit 1; levels range from 1 to 3.
    for (uint32_t w = 1; w <= 7; ++w)
        for (uint32_t h = 1; h <= 7; ++h)
            for (uint32_t o = 0; o < 4; ++o)
                cases.push_back({o & 1, o >> 1, w, h, 1 + (w + h) % 3});
    // Braced initialisers are evaluated left to right, so the fixed seed gives the same cases with
    // any compiler.
    for (int i = 0; i < 40; ++i)
        cases.push_back({uint32_t(rng() % 9), uint32_t(rng() % 9), uint32_t(1 + rng() % 70), uint32_t(1 + rng() % 70),
                         uint32_t(rng() % 7)});
    for (const Case& c : cases)
        for (bool reversible : {true, false}) {
            const J2KRect r(c.x0, c.y0, c.w, c.h);
            const std::string err = CheckPlane(rng, r, c.levels, reversible);
            EXPECT_EQ(err, "") << (reversible ? "5/3 " : "9/7 ") << c.x0 << "," << c.y0 << " " << c.w << "x" << c.h
                               << " levels " << c.levels;
        }
}

// The column lifting runs the column primitives of the chosen processor path
// for the interior of every column and plain steps near its ends: on every
// path the 5/3 bands stay exact, and on paths 1-5 (single-precision lifting)
// the 9/7 bands equal the single-precision reference bit for bit. Columns of
// 1 to 12 rows and a tall one at both origin parities, two levels; rows of
// at least three samples at every level (two-sample rows take the direct
// filter, not the lifting).
TEST(ForwardWavelet, ColumnsOfEveryPathEqualTheReference) {
    std::mt19937 rng(23);
    for (int path : vqtest::allPaths()) {
        // Scoped to the loop body, so it is destroyed before the next path's object is made.
        vqtest::ScopedPath scoped(path);
        for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 45u})
            for (uint32_t o = 0; o < 4; ++o) {
                // The widths keep rows on the lifting route at the second level too: 13 samples
                // from x = 5 leave 6 lows, and 15 from x = 6 leave 8.
                const J2KRect r(5 + (o & 1), 2 + (o >> 1), 13 + 2 * (o & 1), h);
                EXPECT_EQ(CheckPlane(rng, r, 2, true), "") << vqtest::pathName(path) << " 5/3 " << h << " rows, origin " << o;
                // Path 0 is held to the exact 5/3 result here but not to bit equality in 9/7,
                // which is promised for single-precision lifting.
                if (path != 0) {
                    // The float instantiation sets the tolerance to zero.
                    EXPECT_EQ(CheckPlane<float>(rng, r, 2, false), "")
                        << vqtest::pathName(path) << " 9/7 " << h << " rows, origin " << o;
                }
            }
    }
}

// 5/3 forward, then the reference synthesis level by level, gives back the
// plane exactly: sizes 1..70, 0..6 levels, odd origins.
TEST(ForwardWavelet, Reversible53IsUndoneExactly) {
    std::mt19937 rng(3);
    for (int t = 0; t < 160; ++t) {
        // The first 70 rounds step the width through 1 to 70 with a random height; the later ones
        // step the height instead and draw the width.
        const uint32_t w = t < 70 ? uint32_t(t + 1) : 1 + rng() % 70, h = t < 70 ? 1 + rng() % 70 : uint32_t(t % 70 + 1);
        const J2KRect r(rng() % 5, rng() % 5, w, h);
        const uint32_t levels = rng() % 7;
        std::vector<int32_t> src(size_t(w) * h);
        // Covers the full signed 16-bit range.
        for (int32_t& v : src)
            v = int32_t(rng() % 65536) - 32768;
        SubbandPlanes planes;
        planes.Build(r, levels);
        forwardDwt53(PlaneRef(src.data(), int32_t(4 * w)), r, planes);

        // Rebuild from the coarsest level: interleave each level's bands by
        // coordinate parity, synthesise columns after rows.
        J2KRect llr = planes.LLRect();
        // The rebuild runs in 64 bits, so the reference's sums have ample headroom.
        std::vector<int64_t> ll(size_t(llr.width) * llr.height);
        for (uint32_t y = 0; y < llr.height; ++y)
            for (uint32_t x = 0; x < llr.width; ++x)
                ll[size_t(y) * llr.width + x] = planes.ll.Row(int32_t(y))[x];
        // Counts down from levels - 1 to 0 without unsigned wraparound. With no levels it is
        // skipped and the LL plane is compared with the source directly.
        for (uint32_t i = levels; i-- > 0;) {
            // The rectangle that level i was split from; its origin parity drives both the
            // interleave and the synthesis.
            const J2KRect lr = ScaleRectUp(r, i);
            std::vector<int64_t> g(size_t(lr.width) * lr.height);
            // Indexed by the parity bits o below, so LH comes before HL here. Slot 0 is null
            // because LL samples come from the running ll buffer.
            const DJP2PlaneBuffer* bands[4] = {nullptr, &planes.level[i].lh, &planes.level[i].hl, &planes.level[i].hh};
            for (uint32_t y = 0; y < lr.height; ++y)
                for (uint32_t x = 0; x < lr.width; ++x) {
                    const uint32_t cx = lr.x0 + x, cy = lr.y0 + y;
                    const uint32_t o = ((cx & 1) ? 2 : 0) | ((cy & 1) ? 1 : 0);
                    // Position within the band: odd coordinates halve rounding down, even ones
                    // rounding up, less the same for the origin. With lr.x0 = 3, coordinates 3 and
                    // 5 map to highs 0 and 1, and 4 and 6 to lows 0 and 1.
                    const uint32_t bx = (cx & 1) ? cx / 2 - lr.x0 / 2 : (cx + 1) / 2 - (lr.x0 + 1) / 2;
                    const uint32_t by = (cy & 1) ? cy / 2 - lr.y0 / 2 : (cy + 1) / 2 - (lr.y0 + 1) / 2;
                    g[size_t(y) * lr.width + x] =
                        o == 0 ? ll[size_t(by) * llr.width + bx] : bands[o]->Row(int32_t(by))[bx];
                }
            // Rows are undone first because the forward transform filtered them last; with
            // rounding in both passes the order cannot be swapped.
            for (uint32_t y = 0; y < lr.height; ++y) {
                std::vector<int64_t> row(g.begin() + long(y) * lr.width, g.begin() + long(y + 1) * lr.width);
                row = Synthesis53(row, lr.x0);
                std::copy(row.begin(), row.end(), g.begin() + long(y) * lr.width);
            }
            for (uint32_t x = 0; x < lr.width; ++x) {
                std::vector<int64_t> col(lr.height);
                for (uint32_t y = 0; y < lr.height; ++y)
                    col[y] = g[size_t(y) * lr.width + x];
                col = Synthesis53(col, lr.y0);
                for (uint32_t y = 0; y < lr.height; ++y)
                    g[size_t(y) * lr.width + x] = col[y];
            }
            // The rebuilt grid is the LL of the next finer level. Its rectangle must change with
            // it, since llr.width is the stride used to read ll.
            ll = std::move(g);
            llr = lr;
        }
        for (size_t k = 0; k < src.size(); ++k)
            ASSERT_EQ(ll[k], src[k]) << w << "x" << h << " at " << r.x0 << "," << r.y0 << " levels " << levels
                                     << " sample " << k;
    }
}

// The decoder's inverse wavelet undoes both transforms: 5/3 exactly, 9/7
// within single-precision rounding.
TEST(ForwardWavelet, DecoderInverseUndoesIt) {
    std::mt19937 rng(17);
    for (int t = 0; t < 120; ++t) {
        const J2KRect r(rng() % 7, rng() % 7, 1 + rng() % 70, 1 + rng() % 70);
        const uint32_t levels = rng() % 7;
        for (bool reversible : {true, false}) {
            std::vector<int32_t> src(size_t(r.width) * r.height), back(src.size());
            for (int32_t& v : src) {
                // Small integers are exact as floats, so any 9/7 difference comes from the
                // transforms and not from the input conversion.
                const int32_t i = int32_t(rng() % 512) - 256;
                if (reversible) {
                    v = i;
                } else {
                    const float f = float(i);
                    std::memcpy(&v, &f, 4);
                }
            }
            SubbandPlanes planes;
            planes.Build(r, levels);
            // Both views use a tight pitch of four bytes per sample, so src and back can be
            // compared element by element.
            const PlaneRef in(src.data(), int32_t(4 * r.width)), out(back.data(), int32_t(4 * r.width));
            if (reversible) {
                forwardDwt53(in, r, planes);
                inverseDwt53(planes, out, r);
                ASSERT_EQ(back, src) << r.x0 << "," << r.y0 << " " << r.width << "x" << r.height << " levels "
                                     << levels;
            } else {
                forwardDwt97(in, r, planes);
                inverseDwt97(planes, out, r);
                for (size_t k = 0; k < src.size(); ++k) {
                    float a, b;
                    std::memcpy(&a, &src[k], 4);
                    std::memcpy(&b, &back[k], 4);
                    // An absolute bound on values up to 256 in size, applied alike for 0 to 6
                    // levels.
                    ASSERT_NEAR(a, b, 0.01) << r.x0 << "," << r.y0 << " " << r.width << "x" << r.height
                                            << " levels " << levels << " sample " << k;
                }
            }
        }
    }
}
