// Quadrilateral, convexity, clipping, row spans and edge smoothing against
// hand-made fixtures.
#include <gtest/gtest.h>

#include <array>
#include <iomanip>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/core/memory.h"
#include "primitives/rotate/warp_region.h"
#include "rotate_fixture.h"

namespace {

using namespace rotatetest;

struct Spans {
    int32_t ok = 0, first = 0, last = -1;
    std::vector<RowSpan> list;
};

Spans spansOf(std::vector<WarpPoint> quad, int32_t l, int32_t t, int32_t r, int32_t b, int32_t orientation)
{
    Spans s;
    RowSpan* list = nullptr;
    s.ok = buildRowSpans(quad.data(), l, t, r, b, orientation, &list, &s.first, &s.last);
    if (s.ok == 1)
        s.list.assign(list, list + (s.last - s.first + 1));
    freeVector(list);
    return s;
}

TEST(WarpRegion, ConvexityAndOrientation)
{
    const struct {
        std::vector<WarpPoint> quad;
        int32_t want;
    } cases[] = {
        {{{0, 0}, {4, 0}, {4, 3}, {0, 3}}, 1},         // clockwise on screen (y down)
        {{{0, 0}, {0, 3}, {4, 3}, {4, 0}}, 0},         // the other way round
        {{{0, 0}, {4, 0}, {1, 1}, {0, 3}}, -4},        // a reflex corner at P2
        {{{0, 0}, {2, 0}, {4, 0}, {0, 3}}, -5},        // P0, P1, P2 collinear
        {{{0, 0}, {4, 0}, {4, 0}, {0, 3}}, -5},        // a repeated corner
    };
    for (const auto& k : cases)
        EXPECT_EQ(checkConvexQuad(k.quad.data()), k.want);
}

TEST(WarpRegion, SourceRegionMappedToItsQuadrilateral)
{
    // The corners (x, y), (x + w - 1, y), (x + w - 1, y + h - 1),
    // (x, y + h - 1) through x' = c00 x + c01 y + c02, y' = c10 x + c11 y + c12.
    const WarpCoefficients turn{0.0, -1.0, 50.0, 1.0, 0.0, 2.0};  // a quarter turn and a shift
    WarpPoint quad[4];
    ASSERT_EQ(mapRoiQuad(3, 4, 10, 6, quad, turn), 0);
    const WarpPoint want[4] = {{46, 5}, {46, 14}, {41, 14}, {41, 5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].x, want[i].x) << i;
        EXPECT_EQ(quad[i].y, want[i].y) << i;
    }
    const WarpCoefficients stretch{2.0, 0.5, -1.0, 0.0, 3.0, 0.25};
    ASSERT_EQ(mapRoiQuad(0, 0, 2, 3, quad, stretch), 0);
    EXPECT_EQ(quad[2].x, 2.0 * 1 + 0.5 * 2 - 1.0);
    EXPECT_EQ(quad[2].y, 3.0 * 2 + 0.25);
    // A mapping that flattens the region is refused, its corners written.
    const WarpCoefficients flat{1.0, 1.0, 0.0, 2.0, 2.0, 0.0};
    EXPECT_EQ(mapRoiQuad(0, 0, 4, 4, quad, flat), primErrCoeff);
    EXPECT_EQ(quad[2].x, 6.0);
    // A region without pixels or off the image's origin: nothing written.
    for (const auto& r : {std::array<int32_t, 4>{-1, 0, 4, 4}, {0, -1, 4, 4}, {0, 0, 0, 4}, {0, 0, 4, -2}}) {
        WarpPoint untouched[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
        EXPECT_EQ(mapRoiQuad(r[0], r[1], r[2], r[3], untouched, turn), -6);
        for (const WarpPoint& p : untouched) EXPECT_EQ(p.x + p.y, 14.0);
    }
}

TEST(WarpRegion, ClipsToTheRectangle)
{
    // A diamond around (5, 5) reaching 4 out, clipped to columns 3..10 and
    // rows 0..6: the left point and the bottom point are cut off.
    WarpPoint poly[kWarpPolygonCapacity] = {{5, 1}, {9, 5}, {5, 9}, {1, 5}};
    WarpPoint scratch[kWarpPolygonCapacity];
    int32_t n = 4;
    clipPolygonToRect(poly, scratch, &n, 3, 0, 10, 6);
    const std::vector<WarpPoint> want = {{8, 6}, {3, 6}, {3, 3}, {5, 1}, {9, 5}};
    ASSERT_EQ(n, int32_t(want.size()));
    for (int k = 0; k < n; ++k) {
        EXPECT_DOUBLE_EQ(poly[k].x, want[k].x) << k;
        EXPECT_DOUBLE_EQ(poly[k].y, want[k].y) << k;
    }
    // Entirely outside: nothing left; entirely inside: unchanged.
    WarpPoint far[kWarpPolygonCapacity] = {{20, 1}, {24, 1}, {24, 3}, {20, 3}};
    n = 4;
    clipPolygonToRect(far, scratch, &n, 0, 0, 10, 10);
    EXPECT_EQ(n, 0);
    WarpPoint in[kWarpPolygonCapacity] = {{2, 2}, {4, 2}, {4, 3}, {2, 3}};
    n = 4;
    clipPolygonToRect(in, scratch, &n, 0, 0, 10, 10);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(in[2].x, 4.0);
}

TEST(WarpRegion, RowSpansOfFixtures)
{
    // The identity image of columns 2..9, rows 3..7.
    Spans s = spansOf({{2, 3}, {9, 3}, {9, 7}, {2, 7}}, 0, 0, 99, 99, 1);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.first, 3);
    EXPECT_EQ(s.last, 7);
    for (const RowSpan& r : s.list) {
        EXPECT_EQ(r.first, 2);
        EXPECT_EQ(r.last, 9);
    }
    // The same rectangle listed the other way round gives the same spans.
    s = spansOf({{2, 3}, {2, 7}, {9, 7}, {9, 3}}, 0, 0, 99, 99, 0);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.list.front().first, 2);
    EXPECT_EQ(s.list.back().last, 9);
    // Left of the rectangle, and no whole column between 4.2 and 4.8.
    EXPECT_EQ(spansOf({{-9, 1}, {-5, 1}, {-5, 4}, {-9, 4}}, 0, 0, 20, 20, 1).ok, 0);
    EXPECT_EQ(spansOf({{4.2, 1}, {4.8, 1}, {4.8, 6}, {4.2, 6}}, 0, 0, 20, 20, 1).ok, 0);
    // Polygons left with one row: a rectangle one row high flattens the
    // quadrilateral onto row 5, whose crossing runs from x = 0.214... to
    // 7.786...; a quadrilateral whose top lies exactly on the rectangle's
    // last row (rows 0..9) still draws that row, the top edge of a rectangle
    // its columns 2..7, the top corner of a diamond its column 5.
    const struct {
        std::vector<WarpPoint> quad;
        int32_t top, bottom, row, first, last;
    } oneRow[] = {
        {{{1.5, 0.5}, {8.5, 2.5}, {6.5, 9.5}, {-0.5, 7.5}}, 5, 5, 5, 1, 7},
        {{{2, 9}, {7, 9}, {7, 14}, {2, 14}}, 0, 9, 9, 2, 7},
        {{{5, 9}, {8, 12}, {5, 15}, {2, 12}}, 0, 9, 9, 5, 5},
    };
    for (const auto& k : oneRow) {
        SCOPED_TRACE(testing::Message() << "first corner " << k.quad[0].x << "," << k.quad[0].y);
        s = spansOf(k.quad, 0, k.top, 20, k.bottom, 1);
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.first, k.row);
        ASSERT_EQ(s.last, k.row);
        EXPECT_EQ(s.list[0].first, k.first);
        EXPECT_EQ(s.list[0].last, k.last);
    }
    // A square turned 45 degrees about (10, 10), corners 5 away: each row y
    // covers |x - 10| <= 5 - |y - 10|.
    s = spansOf({{10, 5}, {15, 10}, {10, 15}, {5, 10}}, 0, 0, 30, 30, 1);
    ASSERT_EQ(s.ok, 1);
    ASSERT_EQ(s.first, 5);
    for (int y = 5; y <= 15; ++y) {
        const int half = 5 - std::abs(y - 10);
        EXPECT_EQ(s.list[y - 5].first, 10 - half) << y;
        EXPECT_EQ(s.list[y - 5].last, 10 + half) << y;
    }
    // An edge that misses a column by less than 1e-14 still covers it.
    s = spansOf({{3.000000000000001, 0}, {4.999999999999995, 0}, {4.999999999999995, 2}, {3.000000000000001, 2}}, 0,
                0, 20, 20, 1);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.list[1].first, 3);
    EXPECT_EQ(s.list[1].last, 5);
    // A polygon flattened onto one row is the span of its first two
    // vertices, whichever of them lies to the right.
    for (const auto& flat : std::vector<std::vector<WarpPoint>>{{{1.5, 3}, {6.2, 3}, {4, 3}}, {{6.2, 3}, {1.5, 3}, {4, 3}}}) {
        RowSpan one{99, 99};
        fillConvexRowSpans(flat.data(), 3, 1, &one, 1);
        EXPECT_EQ(one.first, 2);
        EXPECT_EQ(one.last, 6);
    }
}

// Span ends of rectangles whose left and right edges lie at or near pixel
// centres: an edge within 1e-14 beyond a centre still takes it in (3.0 +
// 5e-15 starts at column 3, 7.0 - 5e-15 ends at 7), one 1e-8 beyond it does
// not (3.00000001 starts at column 4, 6.99999999 ends at 6); the square
// from (0.5, 0.5) to (3.5, 3.5) covers rows and columns 1 to 3.
TEST(WarpRegion, SpanEndsTakeInCentresWithin1e14)
{
    const struct {
        double left, right, top, bottom;
        int32_t first, last, start, end;
    } cases[] = {
        {3.0, 7.0, 0, 4, 0, 4, 3, 7},
        {3.0 + 5e-15, 7.0 - 5e-15, 0, 4, 0, 4, 3, 7},
        {3.00000001, 6.99999999, 0, 4, 0, 4, 4, 6},
        {2.99999999, 7.00000001, 0, 4, 0, 4, 3, 7},
        {0.5, 3.5, 0.5, 3.5, 1, 3, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "columns " << c.left << " to " << c.right);
        const Spans s = spansOf({{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom}}, 0, 0,
                                20, 20, 1);
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.first, c.first);
        EXPECT_EQ(s.last, c.last);
        for (const RowSpan& r : s.list) {
            EXPECT_EQ(r.first, c.start);
            EXPECT_EQ(r.last, c.end);
        }
    }
    // Inside one pixel cell: no centre at all; across a centre row but
    // between two centre columns: rows told, no span list.
    EXPECT_EQ(spansOf({{3.2, 1.2}, {3.8, 1.2}, {3.8, 1.8}, {3.2, 1.8}}, 0, 0, 20, 20, 1).ok, 0);
    const Spans row = spansOf({{3.2, 1.2}, {3.8, 1.2}, {3.8, 2.2}, {3.2, 2.2}}, 0, 0, 20, 20, 1);
    EXPECT_EQ(row.ok, 0);
    EXPECT_EQ(row.first, 2);
    EXPECT_EQ(row.last, 2);
}

// 8u C1 image of 12 x 12 whose rows 0..2 hold 100 and the rest 200.
struct SmoothCase {
    KindImage img{0, 12, 12};
    SmoothCase()
    {
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                img.set(x, y, 0, y <= 2 ? 100 : 200);
    }
    std::vector<int> row(int y) const
    {
        std::vector<int> r;
        for (int x = 0; x < 12; ++x)
            r.push_back(int(img.get(x, y, 0)));
        return r;
    }
};

TEST(WarpSmoothing, BlendsAcrossTheSlantedTopEdge)
{
    SmoothCase k;
    const WarpPoint quad[4] = {{0, 2}, {8, 4}, {8, 10}, {0, 10}};
    smoothWarpEdges(k.img.arg(), k.img.step(), 0, quad, 0, 0, 11, 11, 1);
    EXPECT_EQ(k.row(2), (std::vector<int>{100, 175, 150, 125, 100, 100, 100, 100, 100, 100, 100, 100}));
    for (int y = 0; y < 12; ++y)
        if (y != 2) {
            EXPECT_EQ(k.row(y), SmoothCase().row(y)) << y;
        }

    SmoothCase moved;
    const WarpPoint shifted[4] = {{0.7, 2}, {8.7, 4}, {8.7, 10}, {0.7, 10}};
    smoothWarpEdges(moved.img.arg(), moved.img.step(), 0, shifted, 0, 0, 11, 11, 1);
    EXPECT_EQ(moved.row(2), (std::vector<int>{100, 193, 168, 143, 117, 100, 100, 100, 100, 100, 100, 100}));
}

// Steep edges blend each outside pixel with its neighbour in the row, edges
// at 45 degrees or flatter with its neighbour in the column. On an image of
// 10 x + 12 y the two directions add different amounts, so the blended
// values (worked by hand: A x wA + B x wB + 0.5, truncated) show which pair
// was mixed; every pixel not listed keeps its value.
TEST(WarpSmoothing, SteepEdgesBlendAlongRowsAndDiagonalsAlongColumns)
{
    struct Pixel {
        int x, y, want;
    };
    struct Case {
        const char* name;
        WarpPoint quad[4];
        std::vector<Pixel> blended;
    } const cases[] = {
        // Left edge from (4, 8) up to (2, 0): x = 2.25, 2.5, 2.75 on rows 1..3
        // and 3.25, 3.5, 3.75 on rows 5..7; rows 0, 4 and 8 cross on centres.
        {"steep", {{2, 0}, {8, 0}, {8, 8}, {4, 8}},
         {{2, 1, 40}, {2, 2, 49}, {2, 3, 59}, {3, 5, 98}, {3, 6, 107}, {3, 7, 117}}},
        // Edge from (1.25, 7) to (7.25, 1), |dx| = |dy|: crossings at
        // y = 8.25 - x on columns 2..7, each outside pixel taking 3/4 of the
        // pixel below it (+9).
        {"diagonal", {{7.25, 1}, {10, 1}, {10, 7}, {1.25, 7}},
         {{2, 6, 101}, {3, 5, 99}, {4, 4, 97}, {5, 3, 95}, {6, 2, 93}, {7, 1, 91}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(checkConvexQuad(c.quad), 1);
        KindImage img(0, 12, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                img.set(x, y, 0, 10 * x + 12 * y);
        smoothWarpEdges(img.arg(), img.step(), 0, c.quad, 0, 0, 11, 11, 1);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                int want = 10 * x + 12 * y;
                for (const Pixel& p : c.blended)
                    if (p.x == x && p.y == y)
                        want = p.want;
                EXPECT_EQ(img.get(x, y, 0), want) << x << "," << y;
            }
    }
}

TEST(WarpSmoothing, AxisParallelAndDegenerateChangeNothing)
{
    for (const auto& quad : std::vector<std::vector<WarpPoint>>{
             {{1, 1}, {9, 1}, {9, 9}, {1, 9}},    // edges along the axes
             {{-5, 11}, {20, 11}, {20, 30}, {-5, 30}}, // touches the rectangle along one line
         }) {
        SmoothCase k;
        smoothWarpEdges(k.img.arg(), k.img.step(), 0, quad.data(), 0, 0, 11, 11, 1);
        for (int y = 0; y < 12; ++y)
            EXPECT_EQ(k.row(y), SmoothCase().row(y));
    }
}

TEST(WarpSmoothing, BlendRoundsHalfUpAndCoversEveryChannel)
{
    // Every kind: pixel A of channels (40, 80, 120, 160) takes a quarter of
    // itself and three quarters of pixel B (200, 100, 60, 20), every channel
    // it stores (the fourth of AC4 too, each plane of P3 and P4); 16u values
    // are scaled by 300 so that they need both bytes. B keeps its values.
    const double a[4] = {40, 80, 120, 160}, b[4] = {200, 100, 60, 20}, want[4] = {160, 95, 75, 55};
    for (uint32_t code : kAllKinds) {
        SCOPED_TRACE(kindName(code));
        const double scale = (code >> 3) == 2 ? 300 : 1;
        KindImage img(code, 2, 1);
        for (int c = 0; c < img.storedPerPixel(); ++c) {
            img.set(0, 0, c, a[c] * scale);
            img.set(1, 0, c, b[c] * scale);
        }
        blendEdgePixel(img.arg(), img.step(), code, 0, 0, 1, 0, 0.25, 0.75);
        for (int c = 0; c < img.storedPerPixel(); ++c) {
            EXPECT_EQ(img.get(0, 0, c), want[c] * scale) << c;
            EXPECT_EQ(img.get(1, 0, c), b[c] * scale) << c;
        }
        EXPECT_TRUE(img.guardsIntact());
    }
    KindImage w(16, 2, 1);
    w.set(0, 0, 0, 65535);
    w.set(1, 0, 0, 65535);
    blendEdgePixel(w.arg(), w.step(), 16, 0, 0, 1, 0, 0.3, 0.7);
    EXPECT_EQ(w.get(0, 0, 0), 65535.0);
}

// An edge that ends on the region's last row at a whole column: the row of
// the crossing there comes out as 13.000000000000002, one ulp past the last
// row, so the pixel pair straddles the region's edge and must be left alone.
// The region is the whole image, so row 14 lies in the guard bytes. A blend
// there takes 2e-15 of its neighbour and stores the guard byte unchanged, so
// the same call also runs on a buffer that ends with the last row, where the
// address sanitizer stops any access past it.
TEST(WarpSmoothing, StaysInsideTheImageAtTheLastRow)
{
    for (bool interiorAbove : {false, true}) {
        KindImage img(0, 20, 14);
        std::mt19937 rng(17);
        img.fillRandom(rng);
        KindImage before(0, 20, 14);
        before.copyFrom(img);
        const WarpPoint a{0.01087486158301676, 3.281144718766134}, b{19, 13};
        WarpPoint quad[4];
        if (interiorAbove) {
            quad[0] = a, quad[1] = b, quad[2] = {19, 4}, quad[3] = {10, 2};
        } else {
            quad[0] = a, quad[1] = b, quad[2] = {0.5, 13}, quad[3] = {0.2, 8};
        }
        const int32_t orientation = checkConvexQuad(quad);
        ASSERT_GE(orientation, 0);
        std::vector<uint8_t> tight = img.bytes();
        smoothWarpEdges(img.arg(), img.step(), 0, quad, 0, 0, 19, 13, orientation);
        EXPECT_TRUE(img.guardsIntact());
        smoothWarpEdges(tight.data(), 20, 0, quad, 0, 0, 19, 13, orientation);
        EXPECT_EQ(tight, img.bytes());
        // The last column of the last row is not blended with a row that
        // does not exist.
        EXPECT_EQ(img.get(19, 13, 0), before.get(19, 13, 0));
    }
}

} // namespace
