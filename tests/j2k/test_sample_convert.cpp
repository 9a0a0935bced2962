// Decoded-sample helpers against direct formulas: bit-depth adjustment with
// its level offset, clamping, 8-bit conversion of every precision, and the
// copies and re-sampling between a component's grid and the image grid.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "j2k/sample_convert.h"

namespace {

// w x h 32-bit samples with two cells of padding after each row.
struct CellPlane {
    int32_t w, h, step;
    std::vector<int32_t> cells;
    CellPlane(int32_t ww, int32_t hh, int32_t fill = 0x7EADBEEF) : w(ww), h(hh), step(ww + 2), cells(size_t(step) * hh, fill) {}
    int32_t& at(int32_t x, int32_t y) { return cells[size_t(y) * step + x]; }
    PlaneRef ref() { return PlaneRef(cells.data(), step * 4); }
    IntPair size() const { return IntPair(w, h); }
    bool paddingIntact() const {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = w; x < step; ++x)
                if (cells[size_t(y) * step + x] != 0x7EADBEEF)
                    return false;
        return true;
    }
};

TEST(SampleConvert, AdjustSampleDepthShiftsThenOffsets) {
    struct Case {
        int32_t srcBits;
        bool srcSigned;
        int32_t dstBits;
        bool dstSigned;
        int32_t in, want;
    };
    const Case cases[] = {
        {7, true, 7, false, -128, 0},     {7, true, 7, false, 127, 255},   {11, false, 7, false, 4095, 255},
        {11, false, 7, false, 17, 1},     {11, true, 7, false, -2048, 0},  {11, true, 7, false, -17, 126},
        {7, false, 7, true, 0, -128},     {7, false, 11, false, 255, 4080}, {3, true, 7, false, -8, 0},
        {7, true, 7, true, -5, -5},
    };
    for (const Case& c : cases) {
        CellPlane p(3, 2, 0);
        for (auto& v : p.cells)
            v = c.in;
        AdjustSampleDepth(p.ref(), p.size(), c.srcBits, c.srcSigned, c.dstBits, c.dstSigned);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                ASSERT_EQ(p.at(x, y), c.want) << c.srcBits << "/" << c.srcSigned << " -> " << c.dstBits << "/"
                                              << c.dstSigned << " of " << c.in;
        EXPECT_EQ(p.at(3, 0), c.in) << "padding touched";
    }
}

TEST(SampleConvert, ClampShiftAndAddConstant) {
    CellPlane p(4, 1);
    const int32_t in[] = {-1, 0, 255, 256};
    for (int32_t x = 0; x < 4; ++x)
        p.at(x, 0) = in[x];
    ClampPlane(p.ref(), p.size(), 0, 255);
    EXPECT_EQ(std::vector<int32_t>({p.at(0, 0), p.at(1, 0), p.at(2, 0), p.at(3, 0)}),
              (std::vector<int32_t>{0, 0, 255, 255}));
    ShiftPlane32(p.ref(), p.size(), 2);
    EXPECT_EQ(p.at(2, 0), 1020);
    p.at(0, 0) = -7;
    ShiftPlane32(p.ref(), p.size(), -1);
    EXPECT_EQ(p.at(0, 0), -4);  // arithmetic
    AddConstPlane32(p.ref(), p.size(), 5);
    EXPECT_EQ(p.at(0, 0), 1);
    EXPECT_TRUE(p.paddingIntact());
}

// Every precision from 1 to 16 bits, signed and unsigned, to 8 bits: a shift
// by the depth difference, 128 added for signed sources, clamped to 0..255.
TEST(SampleConvert, ConvertComponentTo8uEveryPrecision) {
    std::mt19937 rng(2);
    for (int32_t bits = 1; bits <= 16; ++bits)
        for (bool isSigned : {false, true}) {
            const int64_t lo = isSigned ? -(int64_t(1) << (bits - 1)) : 0;
            const int64_t hi = isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
            std::uniform_int_distribution<int64_t> u(lo, hi);
            CellPlane src(9, 3), dst(9, 3);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 9; ++x)
                    src.at(x, y) = int32_t(u(rng));
            src.at(0, 0) = int32_t(lo), src.at(1, 0) = int32_t(hi);
            ConvertComponentTo8u(src.ref(), DJP2BitDepth(bits - 1, isSigned), src.size(), dst.ref());
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 9; ++x) {
                    const int64_t v = src.at(x, y);
                    int64_t want = bits <= 8 ? v * (int64_t(1) << (8 - bits)) : (v >> (bits - 8));
                    want += isSigned ? 128 : 0;
                    want = want < 0 ? 0 : want > 255 ? 255 : want;
                    ASSERT_EQ(dst.at(x, y), want) << bits << (isSigned ? " signed " : " unsigned ") << v;
                }
            EXPECT_EQ(dst.at(0, 0), 0);
            EXPECT_EQ(dst.at(1, 0), bits >= 8 ? 255 : int32_t((hi + (isSigned ? (int64_t(1) << (bits - 1)) : 0))
                                                                  << (8 - bits)));
            EXPECT_TRUE(dst.paddingIntact());
        }
}

// Plane by plane, each sample is brought to the target depth, unsigned, and
// kept inside that depth's range: its white stays white (65535 at 16 bits,
// 4095 at 12, 255 at 8), a signed component moves up by half the range,
// and only what lies outside the range is clamped.
TEST(SampleConvert, MapComponentsToPlanesKeepsTheTargetDepthsWhite) {
    struct Case {
        DJP2BitDepth depth;
        int32_t targetBits;
        std::vector<int32_t> in, want;
    };
    const Case cases[] = {
        {DJP2BitDepth(15, false), 15, {0, 1, 65534, 65535, 65536, -1}, {0, 1, 65534, 65535, 65535, 0}},
        {DJP2BitDepth(15, true), 15, {-32768, -1, 0, 32767}, {0, 32767, 32768, 65535}},
        {DJP2BitDepth(11, false), 11, {0, 4095, 4096}, {0, 4095, 4095}},
        {DJP2BitDepth(11, false), 7, {0, 17, 4095}, {0, 1, 255}},
        {DJP2BitDepth(7, true), 7, {-128, 127}, {0, 255}},
        {DJP2BitDepth(7, false), 7, {-1, 0, 255, 256}, {0, 0, 255, 255}},
        {DJP2BitDepth(7, false), 15, {0, 255}, {0, 65280}},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.in.size());
        CellPlane src(n, 1), dst(n, 1);
        for (int32_t x = 0; x < n; ++x)
            src.at(x, 0) = c.in[size_t(x)];
        const PlaneRef from = src.ref(), to = dst.ref();
        MapComponentsToPlanes(&from, &c.depth, 1, src.size(), &to, c.targetBits, false, 1, dst.size());
        std::vector<int32_t> got;
        for (int32_t x = 0; x < n; ++x)
            got.push_back(dst.at(x, 0));
        EXPECT_EQ(got, c.want) << c.depth.bits << (c.depth.isSigned ? " signed" : " unsigned") << " to "
                               << c.targetBits;
        EXPECT_TRUE(dst.paddingIntact());
    }
}

TEST(SampleConvert, ConvertComponentsTo8uStopsAtTheImagesComponents) {
    DJP2Image image;
    const IntPair sampling[] = {IntPair(1, 1)};
    image.SetGeometry(J2KRect(0, 0, 2, 2), sampling, 1);
    image.BitDepths()[0] = DJP2BitDepth(11, false);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            image.Components()[0].Row(y)[x] = 4095 - 16 * (2 * y + x);
    CellPlane out[3] = {CellPlane(2, 2), CellPlane(2, 2), CellPlane(2, 2)};
    const PlaneRef refs[3] = {out[0].ref(), out[1].ref(), out[2].ref()};
    ConvertComponentsTo8u(image, 3, refs);
    EXPECT_EQ(out[0].at(0, 0), 255);
    EXPECT_EQ(out[0].at(1, 1), 252);
    EXPECT_EQ(out[1].at(0, 0), 0x7EADBEEF);  // no second component: untouched
    EXPECT_EQ(out[2].at(1, 1), 0x7EADBEEF);
}

TEST(SampleConvert, ZeroSizedPlanesAreNeverTouched) {
    const PlaneRef none;
    AdjustSampleDepth(none, IntPair(0, 5), 11, true, 7, false);
    ClampPlane(none, IntPair(5, 0), 0, 255);
    AddConstPlane32(none, IntPair(0, 0), 9);
    ShiftPlane32(none, IntPair(0, 3), 4);
    CopyPlane32(none, none, IntPair(0, 1));
    ResamplePlane32(none, IntPair(0, 0), none, IntPair(0, 0));
    UpsampleComponent(none, IntPair(0, 0), IntPair(2, 2), none, J2KRect(0, 0, 0, 0));
    DownsampleComponent(none, J2KRect(0, 0, 0, 0), none, IntPair(0, 0), IntPair(2, 2));
    SUCCEED() << "no sample was read or written through the null planes";
}

TEST(SampleConvert, GeometryHelpers) {
    J2KRect r;
    CeilDivRect(r, J2KRect(0, 0, 255, 255), IntPair(2, 1));
    EXPECT_EQ(r, J2KRect(0, 0, 128, 255));
    CeilDivRect(r, J2KRect(1, 1, 254, 254), IntPair(2, 2));
    EXPECT_EQ(r, J2KRect(1, 1, 127, 127));
    CeilDivRect(r, J2KRect(1, 0, 1, 1), IntPair(2, 1));  // a column that holds no component sample
    EXPECT_EQ(r.width, 0u);
    IntPair q;
    CeilDivPair(q, IntPair(255, 7), IntPair(2, 4));
    EXPECT_EQ(q.first, 128);
    EXPECT_EQ(q.second, 2);
    // CellPlane references of components: (data, step) of each, the first n.
    DJP2PlaneBuffer components[3];
    components[0].Allocate(5, 3);
    components[1].Allocate(17, 2);
    PlaneRef refs[3] = {PlaneRef(&q, 99), PlaneRef(&q, 99), PlaneRef(&q, 99)};
    AttachComponentPlanes(components, refs, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(refs[i].data, components[i].Ref().data) << i;
        EXPECT_EQ(refs[i].step, components[i].Ref().step) << i;
        EXPECT_NE(refs[i].data, nullptr) << i;
    }
    EXPECT_EQ(refs[2].step, 99);
    EXPECT_EQ(refs[2].data, reinterpret_cast<uint8_t*>(&q));
}

// Same grid: a copy. Sub-sampled: the component lands on the image grid; a
// constant component stays constant, and back on its own grid every
// component sample is written again.
TEST(SampleConvert, UpsampleAndDownsampleBetweenGrids) {
    CellPlane c(3, 2), img(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            c.at(x, y) = 10 * y + x;
    UpsampleComponent(c.ref(), c.size(), IntPair(1, 1), img.ref(), J2KRect(4, 4, 3, 2));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(img.at(x, y), 10 * y + x);

    for (uint32_t x0 : {0u, 1u})
        for (IntPair f : {IntPair(2, 1), IntPair(2, 2), IntPair(1, 2)}) {
            const J2KRect image(x0, x0, 9, 7);
            J2KRect compRect;
            CeilDivRect(compRect, image, f);
            CellPlane comp(int32_t(compRect.width), int32_t(compRect.height), 0), full(9, 7), back(comp.w, comp.h);
            for (auto& v : comp.cells)
                v = 77;
            UpsampleComponent(comp.ref(), comp.size(), f, full.ref(), image);
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 9; ++x)
                    ASSERT_EQ(full.at(x, y), 77) << "x0 " << x0 << " at " << x << "," << y;
            DownsampleComponent(full.ref(), image, back.ref(), comp.size(), f);
            for (int32_t y = 0; y < back.h; ++y)
                for (int32_t x = 0; x < back.w; ++x)
                    ASSERT_EQ(back.at(x, y), 77) << "x0 " << x0 << " at " << x << "," << y;
            EXPECT_TRUE(full.paddingIntact() && back.paddingIntact());
        }
}

// Component sample k sits on image column 2k for an even image origin and
// 2k + 1 for an odd one (half a component sample further): a smooth
// component is met at those columns (the cubic kernel does not pass exactly
// through its samples, hence the tolerance), and the odd-origin plane is the
// even-origin one moved by one column.
TEST(SampleConvert, UpsamplingPutsSamplesOnTheirReferencePositions) {
    const int32_t cw = 7, ch = 5;
    CellPlane comp(cw, ch);
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x)
            comp.at(x, y) = 20 * x + 3 * y;
    CellPlane even(14, ch), odd(13, ch);
    UpsampleComponent(comp.ref(), comp.size(), IntPair(2, 1), even.ref(), J2KRect(0, 0, 14, ch));
    UpsampleComponent(comp.ref(), comp.size(), IntPair(2, 1), odd.ref(), J2KRect(1, 0, 13, ch));
    for (int32_t y = 0; y < ch; ++y) {
        for (int32_t k = 2; k + 2 < cw; ++k) {  // away from the replicated edges
            EXPECT_NEAR(even.at(2 * k, y), comp.at(k, y), 3) << k << "," << y;
            EXPECT_NEAR(even.at(2 * k + 1, y), comp.at(k, y) + 10, 3) << k << "," << y;
            EXPECT_NEAR(odd.at(2 * k + 1, y), comp.at(k, y), 3) << k << "," << y;
        }
        for (int32_t x = 0; x < 12; ++x)
            EXPECT_NEAR(odd.at(x + 1, y), even.at(x, y), 1) << x << "," << y;
    }
    EXPECT_TRUE(even.paddingIntact() && odd.paddingIntact());
}

// At any sampling factor the component's first sample lies on the first
// reference column at or after x0 that is a multiple of XRsiz, so sample k
// sits on image column firstColumn + k XRsiz, firstColumn = ceil(x0 / XRsiz)
// XRsiz - x0 (likewise for rows; the table's values are worked out by hand).
// The same component brought onto an image of the same size at origin (0,
// 0) and at (x0, y0) gives the same plane away from the edges, moved right
// by firstColumn and down by firstRow: within a few levels (the resize works
// out its step from the region it covers, which the phase moves), where a
// sample one column or row out of place is some 30 levels off.
TEST(SampleConvert, UpsamplingPhaseFollowsTheReferenceGridAtEveryFactor) {
    const struct {
        int32_t xr, yr;
        uint32_t x0, y0;
        int32_t firstColumn, firstRow;
    } cases[] = {
        {2, 2, 1, 0, 1, 0}, {3, 1, 1, 0, 2, 0}, {3, 3, 2, 4, 1, 2}, {1, 3, 0, 7, 0, 2},
        {4, 4, 1, 3, 3, 1}, {4, 2, 6, 5, 2, 1}, {4, 4, 5, 2, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("factors " + std::to_string(c.xr) + "x" + std::to_string(c.yr) + " origin " +
                     std::to_string(c.x0) + "," + std::to_string(c.y0));
        CellPlane comp(9, 8);
        for (int32_t j = 0; j < comp.h; ++j)
            for (int32_t i = 0; i < comp.w; ++i)
                comp.at(i, j) = 1000 + 8 * c.xr * i + 12 * c.yr * j + (i * j % 3) * 40;
        const uint32_t w = uint32_t(comp.w * c.xr), h = uint32_t(comp.h * c.yr);
        CellPlane atOrigin{int32_t(w), int32_t(h)}, moved{int32_t(w), int32_t(h)};
        UpsampleComponent(comp.ref(), comp.size(), IntPair(c.xr, c.yr), atOrigin.ref(), J2KRect(0, 0, w, h));
        UpsampleComponent(comp.ref(), comp.size(), IntPair(c.xr, c.yr), moved.ref(), J2KRect(c.x0, c.y0, w, h));
        // Away from the replicated edges: two component samples in.
        for (int32_t y = c.firstRow + 2 * c.yr; y < moved.h - 2 * c.yr; ++y)
            for (int32_t x = c.firstColumn + 2 * c.xr; x < moved.w - 2 * c.xr; ++x)
                ASSERT_NEAR(moved.at(x, y), atOrigin.at(x - c.firstColumn, y - c.firstRow), 12) << x << "," << y;
        EXPECT_TRUE(atOrigin.paddingIntact() && moved.paddingIntact());
    }
}

TEST(SampleConvert, ResamplePlaneCopiesOrResizes) {
    CellPlane a(4, 3), b(4, 3), big(8, 5);
    for (auto& v : a.cells)
        v = -300;
    ResamplePlane32(a.ref(), a.size(), b.ref(), b.size());
    EXPECT_EQ(b.at(3, 2), -300);
    ResamplePlane32(a.ref(), a.size(), big.ref(), big.size());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(big.at(x, y), -300) << x << "," << y;
}

} // namespace

namespace {

// An image of the given components: sampling factors and precisions, and
// per component its samples row by row (sized by the factors).
struct ImageSpec {
    J2KRect rect;
    std::vector<IntPair> sampling;
    std::vector<DJP2BitDepth> depths;
    std::vector<std::vector<int32_t>> samples;
};

void Fill(DJP2Image& image, const ImageSpec& s) {
    image.SetGeometry(s.rect, s.sampling.data(), uint16_t(s.sampling.size()));
    for (size_t c = 0; c < s.sampling.size(); ++c) {
        image.BitDepths()[c] = s.depths[c];
        const DJP2PlaneBuffer& p = image.Components()[c];
        ASSERT_EQ(size_t(p.Size().first) * p.Size().second, s.samples[c].size()) << c;
        for (int32_t y = 0; y < p.Size().second; ++y)
            for (int32_t x = 0; x < p.Size().first; ++x)
                p.Row(y)[x] = s.samples[c][size_t(y) * p.Size().first + x];
    }
}

} // namespace

TEST(SampleConvert, LargestBitDepthOverEveryComponent) {
    struct Case {
        std::vector<DJP2BitDepth> depths;
        int32_t bits;
        bool isSigned;
    };
    const DJP2BitDepth u7(7, false), s11(11, true), u15(15, false), s4(4, true);
    for (const Case& c : std::vector<Case>{{{u7, s11, u7}, 11, true},
                                           {{u7, u7, u7}, 7, false},
                                           {{u15, s4}, 15, true},
                                           {{s4, u7}, 7, true},
                                           {{DJP2BitDepth(0, false)}, 0, false}}) {
        DJP2Image image;
        const std::vector<IntPair> sampling(c.depths.size(), IntPair(1, 1));
        image.SetGeometry(J2KRect(0, 0, 5, 3), sampling.data(), uint16_t(sampling.size()));
        for (size_t i = 0; i < c.depths.size(); ++i)
            image.BitDepths()[i] = c.depths[i];
        IntPair size;
        int32_t bits = -1;
        bool isSigned = !c.isSigned;
        LargestBitDepth(image, size, bits, isSigned);
        EXPECT_EQ(size, IntPair(5, 3));
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(isSigned, c.isSigned);
    }
}

TEST(SampleConvert, CombineComponentsMergesTheImageGridIntoOnePlane) {
    const DJP2BitDepth u8(7, false), s8(7, true), u12(11, false);
    struct Case {
        const char* what;
        ImageSpec image;
        int32_t targetBits;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        // One component is brought to the target depth: 12 bits to 16 is a
        // shift by 4.
        {"one 12-bit component to 16 bits",
         {J2KRect(0, 0, 3, 2), {IntPair(1, 1)}, {u12}, {{0, 1, 100, 4095, 2048, 7}}},
         15,
         {0, 16, 1600, 65520, 32768, 112}},
        // Three of full sampling: the mean of each position, half rounded up
        // (10.67 gives 11, 1 stays 1, 0.33 gives 0).
        {"three components averaged",
         {J2KRect(0, 0, 3, 1), {IntPair(1, 1), IntPair(1, 1), IntPair(1, 1)}, {u8, u8, u8},
          {{10, 0, 1}, {11, 1, 0}, {11, 2, 0}}},
         7,
         {11, 1, 0}},
        // A signed component is moved up by 128 towards the unsigned target.
        {"signed and unsigned",
         {J2KRect(0, 0, 2, 1), {IntPair(1, 1), IntPair(1, 1)}, {s8, u8}, {{-128, 127}, {0, 255}}},
         7,
         {0, 255}},
        // A component at half width is brought onto the image grid first: its
        // constant 50 stays 50 at every image column.
        {"half-width component up-sampled",
         {J2KRect(0, 0, 4, 2), {IntPair(1, 1), IntPair(2, 1)}, {u8, u8}, {{0, 10, 21, 31, 41, 50, 60, 71}, {50, 50, 50, 50}}},
         7,
         {25, 30, 36, 41, 46, 50, 55, 61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DJP2Image image;
        Fill(image, c.image);
        const IntPair size = IntPair(int32_t(c.image.rect.width), int32_t(c.image.rect.height));
        CellPlane out(size.first, size.second);
        CombineComponents(image, out.ref(), size, c.targetBits, false);
        std::vector<int32_t> got;
        for (int32_t y = 0; y < size.second; ++y)
            for (int32_t x = 0; x < size.first; ++x)
                got.push_back(out.at(x, y));
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(out.paddingIntact());
    }
}
