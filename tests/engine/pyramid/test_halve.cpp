// Quad merge and halving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/pyramid/tile_quad.h"
#include "tests/engine/pyramid/tile_fixtures.h"
#include "primitives/resample/pyramid_gauss.h"

using namespace pyramidtest;

namespace {

vq_tileQuad fullQuad(int32_t x0, int32_t y0, int32_t level, int32_t size, const PixelFn& fn)
{
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            auto f = [&, dx, dy](int x, int y, int c) { return fn(x + dx * size, y + dy * size, c); };
            quad.addTile(makeRgbTile(x0 + dx, y0 + dy, level, size, size, f).get(), nullptr);
        }
    return quad;
}

vq_tileQuad ycbcrQuadFlat(const PixelFn& fn)
{
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            quad.addTile(makeYCbCrTile(dx, dy, 1, 32, 32, 2, fn).get(), nullptr);
    return quad;
}

vq_tileQuad ycbcrQuad(int32_t size, int32_t subsampling, IntPair visible, const PixelFn& fn = patternPixel)
{
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            auto t = makeYCbCrTile(dx, dy, 1, size, size, subsampling, fn);
            if (dx == 1 || dy == 1)
                cropYCbCrTile(t.get(), IntPair(dx == 1 ? visible.first : size, dy == 1 ? visible.second : size));
            quad.addTile(t.get(), nullptr);
        }
    return quad;
}

TEST(QuadHalve, FullQuad)
{
    vq_tileQuad quad = fullQuad(4, 6, 3, 256, patternPixel);
    vq_ptr<vq_zoom_tile_base> merged;
    quad.generateMergedOutput(merged, false);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->getSize(), IntPair(512, 512));
    EXPECT_EQ(pixelAt(containerOf(merged.get(), 4), 300, 400, 1), patternPixel(300, 400, 1));
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getKey(), vq_tileKey(2, 3, 2));
    EXPECT_EQ(half->getSize(), IntPair(256, 256));
    EXPECT_FALSE(half->isEmpty());
    EXPECT_EQ(quad.getPresent(), 15); // not cleared without the flag
    quad.generateHalf(half, 1, true);
    EXPECT_EQ(quad.getPresent(), 0);
}

TEST(QuadHalve, EdgeQuads)
{
    const struct {
        const char* name;
        std::vector<IntPair> members; // positions
        IntPair visible;              // of every member
        IntPair mergedVisible, half;
    } cases[] = {
        {"right edge", {IntPair(2, 0), IntPair(2, 1)}, IntPair(100, 256), IntPair(100, 512), IntPair(50, 256)},
        {"bottom edge", {IntPair(0, 2), IntPair(1, 2)}, IntPair(256, 60), IntPair(512, 60), IntPair(256, 30)},
        {"corner", {IntPair(2, 2)}, IntPair(101, 77), IntPair(101, 77), IntPair(50, 38)},
    };
    for (const auto& c : cases) {
        vq_tileQuad quad;
        for (IntPair p : c.members)
            quad.addTile(makeRgbTile(p.first, p.second, 1, 256, 256, patternPixel, c.visible.first, c.visible.second).get(),
                         nullptr);
        EXPECT_EQ(quad.getMergedSize(4), c.mergedVisible) << c.name;
        vq_ptr<vq_zoom_tile_base> merged;
        quad.generateMergedOutput(merged, false);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->getSize(), IntPair(512, 512)) << c.name;
        imageContainer* m = containerOf(merged.get(), 4);
        EXPECT_EQ(pixelAt(m, c.mergedVisible.first - 1, 0, 0), patternPixel(c.mergedVisible.first - 1, 0, 0));
        EXPECT_EQ(pixelAt(m, 511, 511, 2), 255) << c.name; // beyond the members: white
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, 2, false);
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->getSize(), c.half) << c.name;
        EXPECT_EQ(half->getFullSize(), IntPair(256, 256)) << c.name;
        EXPECT_EQ(half->getKey(), vq_tileKey(c.members[0].first / 2, c.members[0].second / 2, 0));
    }
}

// A member of a hand-made quad: its corner (dx, dy), full side and visible size.
struct MemberShape {
    int dx, dy;
    IntPair visible;
};

// Samples of member k: distinct per member so that a misplaced copy shows.
uint8_t memberPixel(int k, int x, int y, int c)
{
    return static_cast<uint8_t>(patternPixel(x, y, c) + 50 * k + 1);
}

// The merged plane as the members lay it out: top-left at (0, 0), top-right
// right of the top-left's visible width, bottom members below its visible
// height; every sample no member covers holds `padding`.
std::vector<uint8_t> expectedMerge(const std::vector<MemberShape>& members, IntPair full, int channels,
                                   const std::function<IntPair(IntPair)>& planeSize, int channel0, uint8_t padding)
{
    std::vector<uint8_t> image(static_cast<size_t>(full.first * full.second * channels), padding);
    IntPair tl(0, 0);
    for (const MemberShape& m : members)
        if (m.dx == 0 && m.dy == 0)
            tl = planeSize(m.visible);
    for (const MemberShape& m : members) {
        const int k = m.dy * 2 + m.dx;
        const IntPair v = planeSize(m.visible);
        const int ox = m.dx * tl.first, oy = m.dy * tl.second;
        for (int y = 0; y < v.second; ++y)
            for (int x = 0; x < v.first; ++x)
                for (int c = 0; c < channels; ++c)
                    image[static_cast<size_t>(((oy + y) * full.first + ox + x) * channels + c)] =
                        memberPixel(k, x, y, channel0 + c);
    }
    return image;
}

void expectPlaneEquals(imageContainer* c, const std::vector<uint8_t>& expected, IntPair full, int channels,
                       const std::string& what)
{
    ASSERT_NE(c, nullptr) << what;
    ASSERT_EQ(c->getFullSize(), full) << what;
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    int mismatches = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < full.second; ++y)
        for (int x = 0; x < full.first * channels; ++x)
            if (data[y * step + x] != expected[static_cast<size_t>(y * full.first * channels + x)] && mismatches++ == 0) {
                firstX = x / channels;
                firstY = y;
            }
    c->unlockPixels();
    EXPECT_EQ(mismatches, 0) << what << ": first at " << firstX << "," << firstY;
}

TEST(QuadHalve, MergePadsWhiteExactlyWhatNoMemberCovers)
{
    // Tiles of 16 x 16 whose visible parts leave gaps: absent members, a
    // cropped edge, members shorter or narrower than their neighbours. The
    // merged buffer must hold the members' pixels and the output's padding
    // everywhere else: white, that is 255 in RGB and in the Y plane and 128
    // in the chroma planes (a zero there decodes green).
    const int side = 16;
    const struct {
        const char* name;
        std::vector<MemberShape> members;
    } cases[] = {
        {"full quad", {{0, 0, {16, 16}}, {1, 0, {16, 16}}, {0, 1, {16, 16}}, {1, 1, {16, 16}}}},
        {"right edge", {{0, 0, {5, 16}}, {0, 1, {5, 16}}}},
        {"bottom edge", {{0, 0, {16, 3}}, {1, 0, {16, 3}}}},
        {"corner", {{0, 0, {7, 9}}}},
        {"ragged", {{0, 0, {16, 16}}, {1, 0, {10, 6}}, {0, 1, {4, 16}}, {1, 1, {16, 12}}}},
        {"top-right absent", {{0, 0, {16, 16}}, {0, 1, {16, 16}}, {1, 1, {9, 16}}}},
    };
    for (const auto& k : cases) {
        vq_tileQuad rgb, ycc;
        for (const MemberShape& m : k.members) {
            const int id = m.dy * 2 + m.dx;
            auto fn = [id](int x, int y, int c) { return memberPixel(id, x, y, c); };
            rgb.addTile(makeRgbTile(m.dx, m.dy, 1, side, side, fn, m.visible.first, m.visible.second).get(), nullptr);
            auto t = makeYCbCrTile(m.dx, m.dy, 1, side, side, 4, fn);
            cropYCbCrTile(t.get(), m.visible);
            ycc.addTile(t.get(), nullptr);
        }
        vq_ptr<vq_zoom_tile_base> merged;
        rgb.generateMergedOutput(merged, false);
        ASSERT_NE(merged, nullptr) << k.name;
        const IntPair full(2 * side, 2 * side);
        auto same = [](IntPair v) { return v; };
        expectPlaneEquals(containerOf(merged.get(), 4), expectedMerge(k.members, full, 3, same, 0, 255), full, 3,
                          std::string(k.name) + " RGB");

        vq_ptr<vq_zoom_tile_base> mergedYcc;
        ycc.generateMergedOutput(mergedYcc, false);
        ASSERT_NE(mergedYcc, nullptr) << k.name;
        auto chroma = [](IntPair v) { return chromaPlaneSize(v, 4); };
        const IntPair chromaFull(side, side);
        expectPlaneEquals(containerOf(mergedYcc.get(), planeY), expectedMerge(k.members, full, 1, same, 0, 255), full, 1,
                          std::string(k.name) + " Y");
        expectPlaneEquals(containerOf(mergedYcc.get(), planeCb), expectedMerge(k.members, chromaFull, 1, chroma, 1, 128),
                          chromaFull, 1, std::string(k.name) + " Cb");
        expectPlaneEquals(containerOf(mergedYcc.get(), planeCr), expectedMerge(k.members, chromaFull, 1, chroma, 2, 128),
                          chromaFull, 1, std::string(k.name) + " Cr");
    }
}

TEST(QuadHalve, MergeHoldsMembersOfEverySize)
{
    // Members of their own full and visible sizes, as a level that keeps
    // its edge tiles cut holds them beside members padded whole: right,
    // bottom and bottom-right members larger or smaller than the top-left,
    // or than the room their neighbours leave. The merged planes must hold
    // every member's visible pixels where the layout puts them (right of
    // the top-left's visible width, below its visible height) and the
    // padding everywhere else, on the one-thread road's merge and halving.
    struct Member {
        int dx, dy;
        IntPair full, visible;
    };
    const struct {
        const char* name;
        std::vector<Member> members;
    } cases[] = {
        // The corner of a grid whose last column and row are one cut tile:
        // right and bottom members cut to 6 pixels of picture in planes of
        // 12, the bottom-right one padded whole.
        {"bottom-right whole beside cut neighbours",
         {{0, 0, {16, 16}, {16, 16}}, {1, 0, {12, 16}, {6, 16}}, {0, 1, {16, 12}, {16, 6}},
          {1, 1, {16, 16}, {16, 16}}}},
        {"bottom-right larger", {{0, 0, {16, 16}, {16, 16}}, {1, 0, {16, 16}, {16, 16}}, {0, 1, {16, 16}, {16, 16}},
                                 {1, 1, {24, 20}, {24, 20}}}},
        {"bottom-right smaller", {{0, 0, {16, 16}, {16, 16}}, {1, 0, {16, 16}, {16, 16}}, {0, 1, {16, 16}, {16, 16}},
                                  {1, 1, {8, 6}, {8, 6}}}},
        {"right larger", {{0, 0, {16, 16}, {16, 16}}, {1, 0, {24, 22}, {24, 22}}, {0, 1, {16, 16}, {16, 16}},
                          {1, 1, {16, 16}, {16, 16}}}},
        {"bottom larger", {{0, 0, {16, 16}, {16, 16}}, {1, 0, {16, 16}, {16, 16}}, {0, 1, {22, 24}, {22, 24}},
                           {1, 1, {16, 16}, {16, 16}}}},
        {"right, bottom and bottom-right smaller",
         {{0, 0, {16, 16}, {16, 16}}, {1, 0, {8, 8}, {8, 8}}, {0, 1, {8, 8}, {8, 8}}, {1, 1, {8, 8}, {8, 8}}}},
        {"right and bottom cut, bottom-right cut less",
         {{0, 0, {16, 16}, {16, 16}}, {1, 0, {16, 16}, {3, 16}}, {0, 1, {16, 16}, {16, 5}},
          {1, 1, {16, 16}, {11, 13}}}},
        {"no top-right, bottom-right larger",
         {{0, 0, {16, 16}, {16, 16}}, {0, 1, {16, 10}, {16, 10}}, {1, 1, {20, 20}, {20, 20}}}},
        {"no bottom-left, bottom-right larger",
         {{0, 0, {16, 16}, {16, 16}}, {1, 0, {10, 16}, {10, 16}}, {1, 1, {20, 20}, {20, 20}}}},
    };
    const int32_t samplings[] = {4, 2, 1};
    for (const auto& k : cases) {
        std::vector<MemberShape> shapes;
        for (const Member& m : k.members)
            shapes.push_back({m.dx, m.dy, m.visible});
        // The planes hold every member where it goes: the extent of the
        // members' visible parts in the layout.
        auto extent = [&](const std::function<IntPair(IntPair)>& planeSize) {
            IntPair tl(0, 0), e(0, 0);
            for (const Member& m : k.members)
                if (m.dx == 0 && m.dy == 0)
                    tl = planeSize(m.visible);
            for (const Member& m : k.members) {
                const IntPair v = planeSize(m.visible);
                e = IntPair(std::max(e.first, m.dx * tl.first + v.first), std::max(e.second, m.dy * tl.second + v.second));
            }
            return e;
        };
        auto holds = [](imageContainer* c, IntPair e) {
            return c != nullptr && c->getFullSize().first >= e.first && c->getFullSize().second >= e.second;
        };
        auto fnOf = [](int id) { return [id](int x, int y, int c) { return memberPixel(id, x, y, c); }; };

        vq_tileQuad rgb;
        for (const Member& m : k.members)
            rgb.addTile(makeRgbTile(m.dx, m.dy, 1, m.full.first, m.full.second, fnOf(m.dy * 2 + m.dx), m.visible.first,
                                    m.visible.second)
                            .get(),
                        nullptr);
        vq_ptr<vq_zoom_tile_base> merged;
        rgb.generateMergedOutput(merged, false);
        ASSERT_NE(merged, nullptr) << k.name;
        auto same = [](IntPair v) { return v; };
        imageContainer* plane = containerOf(merged.get(), 4);
        ASSERT_TRUE(holds(plane, extent(same))) << k.name << " RGB";
        expectPlaneEquals(plane, expectedMerge(shapes, plane->getFullSize(), 3, same, 0, 255), plane->getFullSize(), 3,
                          std::string(k.name) + " RGB");
        vq_ptr<vq_zoom_tile_base> half;
        rgb.generateHalf(half, 2, false);
        ASSERT_NE(half, nullptr) << k.name << " RGB";
        EXPECT_EQ(half->getSize(), rgb.getMergedSize(4) / 2) << k.name << " RGB";

        for (const int32_t sub : samplings) {
            const std::string what = std::string(k.name) + ", subsampling " + std::to_string(sub);
            vq_tileQuad ycc;
            for (const Member& m : k.members) {
                auto t = makeYCbCrTile(m.dx, m.dy, 1, m.full.first, m.full.second, sub, fnOf(m.dy * 2 + m.dx));
                cropYCbCrTile(t.get(), m.visible);
                ycc.addTile(t.get(), nullptr);
            }
            vq_ptr<vq_zoom_tile_base> mergedYcc;
            ycc.generateMergedOutputYCbCr(mergedYcc, false);
            ASSERT_NE(mergedYcc, nullptr) << what;
            auto chroma = [sub](IntPair v) { return chromaPlaneSize(v, sub); };
            for (int32_t p = planeY; p <= planeCr; ++p) {
                imageContainer* c = containerOf(mergedYcc.get(), p);
                const std::string name = what + (p == planeY ? " Y" : p == planeCb ? " Cb" : " Cr");
                if (p == planeY) {
                    ASSERT_TRUE(holds(c, extent(same))) << name;
                    expectPlaneEquals(c, expectedMerge(shapes, c->getFullSize(), 1, same, 0, 255), c->getFullSize(), 1,
                                      name);
                } else {
                    ASSERT_TRUE(holds(c, extent(chroma))) << name;
                    expectPlaneEquals(c, expectedMerge(shapes, c->getFullSize(), 1, chroma, p - planeY, 128),
                                      c->getFullSize(), 1, name);
                }
            }
            // The halving merges the planes again and empties the quad.
            const IntPair halfSize = ycc.getMergedSize(planeY) / 2;
            vq_ptr<vq_zoom_tile_base> halfYcc;
            ycc.generateHalf(halfYcc, 2, false);
            ASSERT_NE(halfYcc, nullptr) << what;
            EXPECT_EQ(halfYcc->getSize(), halfSize) << what;
        }
    }
}

TEST(QuadHalve, MergePadsGreyTilesWhite)
{
    // A grey quad at the right edge (top-left and bottom-left members only):
    // the absent members' places hold white (255), as its padded edge tiles
    // do.
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy) {
        vq_ptr<vq_zoom_tile_base> t;
        createZoomTileGrayscale(&t);
        t->setKey(vq_tileKey(0, dy, 1));
        t->setContainer(makeContainer(vq_fmtGray8, 8, 8, [](int, int, int) { return 7; }).get());
        quad.addTile(t.get(), nullptr);
    }
    vq_ptr<vq_zoom_tile_base> merged;
    quad.generateMergedOutput(merged, false);
    ASSERT_NE(merged, nullptr);
    imageContainer* c = containerOf(merged.get(), vq_fmtGray8);
    ASSERT_EQ(c->getFullSize(), IntPair(16, 16));
    int notWhite = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            notWhite += pixelAt(c, x, y) != 255;
    EXPECT_EQ(notWhite, 0);
    EXPECT_EQ(pixelAt(c, 7, 15), 7); // the bottom-left member's last sample
}

TEST(QuadHalve, EmptyResult)
{
    vq_tileQuad quad;
    quad.addTile(makeRgbTile(4, 4, 2, 256, 256, patternPixel, 1, 1).get(), nullptr);
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_TRUE(half->isEmpty());
    EXPECT_EQ(half->getSize(), IntPair(0, 0));

    vq_tileQuad noTopLeft;
    noTopLeft.addTile(makeRgbTile(1, 0, 2, 8, 8).get(), nullptr);
    vq_ptr<vq_zoom_tile_base> none;
    testing::internal::CaptureStderr();
    noTopLeft.generateHalf(none, 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't create result without top-left tile\n");
    EXPECT_EQ(none, nullptr);
}

TEST(QuadHalve, LevelZeroStaysZero)
{
    vq_tileQuad quad = fullQuad(0, 0, 0, 16, patternPixel);
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getKey(), vq_tileKey(0, 0, 0));
}

TEST(QuadHalve, LinearIsTheTwoByTwoMean)
{
    std::mt19937 rng(1234);
    for (int32_t size : {16, 64, 256}) {
        std::vector<uint8_t> image(static_cast<size_t>(4 * size * size * 3));
        for (auto& v : image)
            v = static_cast<uint8_t>(rng());
        auto fn = [&](int x, int y, int c) { return image[(static_cast<size_t>(y) * 2 * size + x) * 3 + c]; };
        vq_tileQuad quad = fullQuad(0, 0, 1, size, fn);
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, 1, false);
        ASSERT_NE(half, nullptr);
        imageContainer* h = containerOf(half.get(), 4);
        int worst = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int sum = fn(2 * x, 2 * y, c) + fn(2 * x + 1, 2 * y, c) + fn(2 * x, 2 * y + 1, c) +
                                    fn(2 * x + 1, 2 * y + 1, c);
                    const int diff = std::abs(pixelAt(h, x, y, c) - (sum + 2) / 4);
                    worst = std::max(worst, diff);
                }
        EXPECT_LE(worst, 1) << size;
    }
}

TEST(QuadHalve, EveryOptionKeepsAFlatTileFlat)
{
    auto flat = [](int, int, int) -> uint8_t { return 150; };
    for (int option : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        vq_tileQuad quad = fullQuad(0, 0, 1, 64, flat);
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, option, false);
        ASSERT_NE(half, nullptr) << option;
        imageContainer* h = containerOf(half.get(), 4);
        for (IntPair p : {IntPair(0, 0), IntPair(31, 17), IntPair(63, 63)})
            EXPECT_NEAR(pixelAt(h, p.first, p.second, 1), 150, 1) << "option " << option;
    }
}

TEST(QuadHalve, EveryOptionOnYCbCrPlanes)
{
    auto flat = [](int, int, int c) -> uint8_t { return static_cast<uint8_t>(90 + 40 * c); };
    for (int option : {-1, 0, 1, 2, 3, 4, 5, 6, 8, 9}) {
        vq_tileQuad quad = ycbcrQuadFlat(flat);
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, option, false);
        ASSERT_NE(half, nullptr) << option;
        for (int plane : {planeY, planeCb, planeCr})
            EXPECT_NEAR(pixelAt(containerOf(half.get(), plane), 5, 7), 90 + 40 * (plane - planeY), 1)
                << "option " << option << " plane " << plane;
    }
}

TEST(QuadHalve, GaussianOnRgbIsPlaneByPlane)
{
    // Option 8 on RGB halves each channel with the Gaussian step: a tile whose
    // channels differ gives each channel's own result.
    auto fn = [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x * 3 : c == 1 ? y * 5 : (x ^ y) * 2); };
    vq_tileQuad rgb = fullQuad(0, 0, 1, 32, fn);
    vq_ptr<vq_zoom_tile_base> half;
    rgb.generateHalf(half, 8, false);
    ASSERT_NE(half, nullptr);
    for (int c = 0; c < 3; ++c) {
        vq_ptr<vq_zoom_tile_base> gray;
        createZoomTileGrayscale(&gray);
        gray->setKey(vq_tileKey(0, 0, 1));
        gray->setContainer(makeContainer(vq_fmtGray8, 64, 64, [&](int x, int y, int) { return fn(x, y, c); }).get());
        uint8_t out[32 * 32];
        ASSERT_TRUE(gray->halveSize(out, 32, vq_fmtGray8, 8));
        imageContainer* h = containerOf(half.get(), 4);
        for (IntPair p : {IntPair(0, 0), IntPair(13, 21), IntPair(31, 31)})
            EXPECT_EQ(pixelAt(h, p.first, p.second, c), out[p.second * 32 + p.first]) << "channel " << c;
    }
}

TEST(QuadHalve, SixteenBitTilesTreatGaussianAsCubic)
{
    auto make = [] {
        vq_tileQuad quad;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                vq_ptr<vq_zoom_tile_base> t;
                createZoomTileGrayscale16(&t);
                t->setKey(vq_tileKey(dx, dy, 1));
                t->setContainer(makeContainer(vq_fmtGray16, 16, 16, [&](int x, int y, int c) {
                                    return static_cast<uint8_t>((x + 16 * dx) * 9 + (y + 16 * dy) * 4 + c);
                                }).get());
                quad.addTile(t.get(), nullptr);
            }
        return quad;
    };
    vq_tileQuad a = make(), b = make();
    vq_ptr<vq_zoom_tile_base> gauss, cubic;
    a.generateHalf(gauss, 8, false);
    b.generateHalf(cubic, 2, false);
    ASSERT_NE(gauss, nullptr);
    ASSERT_NE(cubic, nullptr);
    EXPECT_EQ(gauss->getFormat(), vq_fmtGray16);
    uint16_t x[16 * 16], y[16 * 16];
    gauss->copyDataTo(reinterpret_cast<uint8_t*>(x), 32, vq_fmtGray16);
    cubic->copyDataTo(reinterpret_cast<uint8_t*>(y), 32, vq_fmtGray16);
    EXPECT_EQ(0, std::memcmp(x, y, sizeof x));
}

TEST(QuadHalve, WideKernelsSeeTheImageEdgeNotBlack)
{
    // A right and bottom edge quad of one flat colour: the last visible
    // pixels must keep the colour with every kernel.
    auto flat = [](int, int, int) -> uint8_t { return 200; };
    for (int option : {1, 2, 3, 4, 5, 6}) {
        vq_tileQuad quad;
        quad.addTile(makeRgbTile(2, 2, 1, 256, 256, flat, 101, 81).get(), nullptr);
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, option, false);
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->getSize(), IntPair(50, 40));
        imageContainer* h = containerOf(half.get(), 4);
        for (IntPair p : {IntPair(49, 0), IntPair(0, 39), IntPair(49, 39), IntPair(20, 20)})
            EXPECT_NEAR(pixelAt(h, p.first, p.second, 0), 200, 1) << "option " << option << " at " << p.first << "," << p.second;
    }
}

TEST(QuadHalve, OptionSevenOnRgbIsCubic)
{
    vq_tileQuad a = fullQuad(0, 0, 1, 32, patternPixel), b = fullQuad(0, 0, 1, 32, patternPixel);
    vq_ptr<vq_zoom_tile_base> cubic, seven;
    a.generateHalf(cubic, 2, false);
    b.generateHalf(seven, 7, false);
    ASSERT_NE(cubic, nullptr);
    ASSERT_NE(seven, nullptr);
    uint8_t x[32 * 32 * 3], y[32 * 32 * 3];
    cubic->copyDataTo(x, 96, 4);
    seven->copyDataTo(y, 96, 4);
    EXPECT_EQ(0, std::memcmp(x, y, sizeof x));
}

TEST(QuadHalve, YCbCrPlanesAtEverySubsampling)
{
    for (int ss : {1, 2, 3, 4}) {
        vq_tileQuad quad = ycbcrQuad(64, ss, IntPair(64, 64));
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, 2, false);
        ASSERT_NE(half, nullptr) << ss;
        EXPECT_EQ(half->getFormat(), 3);
        EXPECT_EQ(half->getSubsampling(), ss);
        EXPECT_EQ(half->getPlaneSize(planeY), IntPair(64, 64));
        EXPECT_EQ(half->getPlaneSize(planeCb), chromaPlaneSize(IntPair(64, 64), ss));
        EXPECT_EQ(half->getPlaneSize(planeCr), chromaPlaneSize(IntPair(64, 64), ss));
        EXPECT_EQ(quad.getPresent(), 0); // this path always clears the quad
    }
}

TEST(QuadHalve, OddYCbCrEdgeIsExtended)
{
    // Merged width 511: column 510 is copied into column 511 before halving.
    vq_tileQuad quad = ycbcrQuad(256, 1, IntPair(255, 256));
    EXPECT_EQ(quad.getMergedSize(planeY), IntPair(511, 512));
    vq_ptr<vq_zoom_tile_base> merged;
    quad.generateMergedOutputYCbCr(merged, false);
    ASSERT_NE(merged, nullptr);
    quad.extendOddEdgesYCbCr(merged.get());
    imageContainer* y = containerOf(merged.get(), planeY);
    EXPECT_EQ(pixelAt(y, 511, 3), pixelAt(y, 510, 3));
    EXPECT_EQ(pixelAt(y, 510, 3), patternPixel(254, 3, 0));
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getPlaneSize(planeY), IntPair(255, 256));
}

// The odd-edge extension writes column w and row h of an odd merged size
// only where they lie inside the plane's visible size; nothing outside it
// changes. A merged plane whose odd size is its whole size has no column or
// row beyond it to write into.
TEST(QuadHalve, OddEdgeExtensionStaysInsideThePlane)
{
    const struct {
        const char* name;
        IntPair full, visible, size;
        bool column, row; // which of column w and row h are written
    } cases[] = {
        {"inside", {64, 8}, {64, 8}, {63, 5}, true, true},
        {"odd last row", {64, 6}, {64, 5}, {64, 5}, false, false},
        {"odd last column", {40, 4}, {33, 4}, {33, 3}, false, true},
        {"odd last row and column", {40, 6}, {33, 5}, {33, 5}, false, false},
    };
    const vq_tileQuadBase quad;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plane = makeContainer(vq_fmtPlaneCb, c.full.first, c.full.second, patternPixel, c.visible.first,
                                   c.visible.second);
        quad.extendOddEdge(plane.get(), c.size);
        plane->uncrop();
        const int w = c.size.first, h = c.size.second;
        // Column w repeats column w - 1 over the visible height; then row h
        // repeats row h - 1 (column w included) over the visible width.
        auto afterColumn = [&](int x, int y) {
            return c.column && x == w && y < c.visible.second ? patternPixel(w - 1, y, 0) : patternPixel(x, y, 0);
        };
        int wrong = 0;
        for (int y = 0; y < c.full.second; ++y)
            for (int x = 0; x < c.full.first; ++x) {
                const uint8_t want = c.row && y == h && x < c.visible.first ? afterColumn(x, h - 1) : afterColumn(x, y);
                wrong += pixelAt(plane.get(), x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
    }

    // A quad whose merged chroma plane is 5 rows high, its whole height (the
    // top-left member's 3 chroma rows and the bottom-left one's 2): its
    // buffer ends there, so a write past it fails under the address
    // sanitizer. The halved tile's 5 luma rows take 3 chroma rows, the last
    // made from row 4 alone.
    vq_tileQuad edge;
    edge.addTile(makeYCbCrTile(0, 0, 1, 80, 6, 4).get(), nullptr);
    edge.addTile(makeYCbCrTile(0, 1, 1, 80, 4, 4).get(), nullptr);
    EXPECT_EQ(edge.getMergedSize(planeCb), IntPair(40, 5));
    EXPECT_EQ(edge.getMergedFullSize(planeCb), IntPair(80, 5));
    vq_ptr<vq_zoom_tile_base> half;
    edge.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getPlaneSize(planeY), IntPair(40, 5));
    EXPECT_EQ(half->getPlaneSize(planeCb), IntPair(20, 3));
}

// A YCbCr quad of 16-pixel tiles holding a picture of W x H pixels (up to
// 32 x 32): the top-left member and, where the picture reaches them, the
// others, each cropped to the picture. Chroma sample (x, y) of the merged
// picture holds chroma(x, y, c) (c 1 Cb, 2 Cr); the members' chroma buffers
// hold 0 beyond the picture.
vq_tileQuad pictureQuad(IntPair picture, int32_t subsampling, const PixelFn& chroma)
{
    const int side = 16;
    const IntPair tileChroma = chromaPlaneSize(IntPair(side, side), subsampling);
    const IntPair pictureChroma = chromaPlaneSize(picture, subsampling);
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const IntPair visible(std::min(side, picture.first - dx * side), std::min(side, picture.second - dy * side));
            if (visible.first <= 0 || visible.second <= 0)
                continue;
            auto fn = [&](int x, int y, int c) -> uint8_t {
                if (c == 0)
                    return patternPixel(x + dx * side, y + dy * side, 0);
                const int gx = x + dx * tileChroma.first, gy = y + dy * tileChroma.second;
                return gx < pictureChroma.first && gy < pictureChroma.second ? chroma(gx, gy, c) : 0;
            };
            auto t = makeYCbCrTile(dx, dy, 1, side, side, subsampling, fn);
            cropYCbCrTile(t.get(), visible);
            quad.addTile(t.get(), nullptr);
        }
    return quad;
}

// A halved tile of odd width (or height) holds ceil(w / 2) chroma samples
// across for a halved luma width w at 4:2:0 and 4:2:2 (rows likewise at
// 4:2:0 and rotated 4:2:2): where the merged luma width is 2 modulo 4, one
// more than half the merged chroma width, and that last sample comes from
// the picture's last chroma sample alone, repeated over what lies beyond
// it. Linear halving: each chroma sample is the mean of the 2 x 2 merged
// samples it covers, those beyond the picture taken from its last column
// and row. Every other option keeps a flat picture's chroma flat up to its
// last sample.
TEST(QuadHalve, OddYCbCrEdgesHalveTheirChromaFromThePicture)
{
    const struct {
        const char* name;
        IntPair picture;
        int32_t subsampling;
        IntPair luma, chroma; // the halved tile's planes
    } cases[] = {
        {"odd width, 4:2:0", {22, 32}, 4, {11, 16}, {6, 8}},
        {"odd height, 4:2:0", {32, 22}, 4, {16, 11}, {8, 6}},
        {"odd width and height, 4:2:0, one member", {6, 10}, 4, {3, 5}, {2, 3}},
        {"odd width, 4:2:2", {22, 32}, 2, {11, 16}, {6, 16}},
        {"odd height, 4:2:2", {32, 22}, 2, {16, 11}, {8, 11}},
        {"odd height, 4:2:2 rotated", {32, 22}, 3, {16, 11}, {16, 6}},
        {"one pixel left, 4:2:0", {2, 2}, 4, {1, 1}, {1, 1}},
        {"one pixel wide, 4:2:2", {2, 4}, 2, {1, 2}, {1, 2}},
        {"whole chroma samples, 4:2:0", {20, 28}, 4, {10, 14}, {5, 7}},
    };
    auto gradient = [](int x, int y, int c) { return static_cast<uint8_t>(60 + 5 * x + 3 * y + 40 * (c - 1)); };
    auto flat = [](int, int, int c) { return static_cast<uint8_t>(c == 1 ? 200 : 60); };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const IntPair last(chromaPlaneSize(k.picture, k.subsampling).first - 1,
                           chromaPlaneSize(k.picture, k.subsampling).second - 1);
        vq_tileQuad quad = pictureQuad(k.picture, k.subsampling, gradient);
        vq_ptr<vq_zoom_tile_base> half;
        quad.generateHalf(half, 1, false);
        ASSERT_NE(half, nullptr);
        EXPECT_FALSE(half->isEmpty());
        EXPECT_EQ(half->getPlaneSize(planeY), k.luma);
        for (int32_t plane : {planeCb, planeCr}) {
            ASSERT_EQ(half->getPlaneSize(plane), k.chroma) << "plane " << plane;
            const int c = plane - planeY;
            int worst = 0;
            for (int j = 0; j < k.chroma.second; ++j)
                for (int i = 0; i < k.chroma.first; ++i) {
                    int sum = 0;
                    for (int y : {2 * j, 2 * j + 1})
                        for (int x : {2 * i, 2 * i + 1})
                            sum += gradient(std::min(x, last.first), std::min(y, last.second), c);
                    worst = std::max(worst, std::abs(pixelAt(containerOf(half.get(), plane), i, j) - (sum + 2) / 4));
                }
            EXPECT_LE(worst, 1) << "plane " << plane;
        }
        for (int option : {2, 3, 4, 5, 6, 7, 8}) {
            vq_tileQuad flatQuad = pictureQuad(k.picture, k.subsampling, flat);
            vq_ptr<vq_zoom_tile_base> flatHalf;
            flatQuad.generateHalf(flatHalf, option, false);
            ASSERT_NE(flatHalf, nullptr) << "option " << option;
            for (int32_t plane : {planeCb, planeCr}) {
                ASSERT_EQ(flatHalf->getPlaneSize(plane), k.chroma) << "option " << option << " plane " << plane;
                int worst = 0;
                for (int j = 0; j < k.chroma.second; ++j)
                    for (int i = 0; i < k.chroma.first; ++i)
                        worst = std::max(worst, std::abs(pixelAt(containerOf(flatHalf.get(), plane), i, j) -
                                                         flat(0, 0, plane - planeY)));
                EXPECT_LE(worst, 1) << "option " << option << " plane " << plane;
            }
        }
    }
}

TEST(QuadHalve, FourByFourFilterOfOptionSeven)
{
    // Planes halved directly with the option-7 filter: box values on the
    // border, the 1-2-2-1 kernel inside.
    auto t = makeYCbCrTile(0, 0, 0, 9, 8, 1, [](int x, int y, int) { return static_cast<uint8_t>(x * 20 + y * 3); });
    uint8_t out[4 * 4];
    ASSERT_TRUE(t->halveSize(out, 4, planeY, 7));
    auto s = [](int x, int y) { return x * 20 + y * 3; };
    EXPECT_EQ(out[0], (s(0, 0) + s(1, 0) + s(0, 1) + s(1, 1)) >> 2);
    const int i = 1, j = 1, r = 2, c = 2;
    const int box = s(c, r) + s(c + 1, r) + s(c, r + 1) + s(c + 1, r + 1);
    const int edges = s(c, r - 1) + s(c + 1, r - 1) + s(c, r + 2) + s(c + 1, r + 2) + s(c - 1, r) + s(c - 1, r + 1) +
                      s(c + 2, r) + s(c + 2, r + 1);
    const int corners = s(c - 1, r - 1) + s(c + 2, r - 1) + s(c - 1, r + 2) + s(c + 2, r + 2);
    EXPECT_EQ(out[j * 4 + i], (box + (edges >> 1) + (corners >> 2)) / 9);
}

// Halved tiles are made in buffers that are not cleared first: every option
// must write every sample of the half size (at least 1 x 1), whatever the
// buffer held before.
TEST(QuadHalve, HalvingWritesEverySampleOfTheHalfSize)
{
    struct Tile {
        std::string name;
        vq_ptr<vq_zoom_tile_base> tile;
        int32_t plane, channels;
    };
    std::vector<Tile> tiles;
    for (IntPair size : {IntPair(64, 64), IntPair(37, 21), IntPair(2, 10)}) {
        const std::string dims = std::to_string(size.first) + "x" + std::to_string(size.second);
        tiles.push_back({"rgb " + dims, makeRgbTile(0, 0, 1, size.first, size.second), vq_fmtRGB24, 3});
        vq_ptr<vq_zoom_tile_base> gray;
        createZoomTileGrayscale(&gray);
        gray->setKey(vq_tileKey(0, 0, 1));
        gray->setContainer(makeContainer(vq_fmtGray8, size.first, size.second).get());
        tiles.push_back({"gray " + dims, gray, vq_fmtGray8, 1});
        for (int32_t subsampling = 1; subsampling <= 4; ++subsampling) {
            auto t = makeYCbCrTile(0, 0, 1, size.first, size.second, subsampling);
            for (int32_t plane : {planeY, planeCb, planeCr})
                tiles.push_back({"ycbcr " + dims + " subsampling " + std::to_string(subsampling) + " plane " +
                                     std::to_string(plane),
                                 t, plane, 1});
        }
    }
    for (const Tile& t : tiles) {
        const IntPair full = containerOf(t.tile.get(), t.plane)->getFullSize();
        const int32_t w = full.first / 2 > 0 ? full.first / 2 : 1, h = full.second / 2 > 0 ? full.second / 2 : 1;
        // Room for a step that writes the rounded-up half, and one more.
        const int32_t step = ((full.first + 1) / 2 + 1) * t.channels, rows = (full.second + 1) / 2 + 1;
        for (int option : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            std::vector<uint8_t> zeros(static_cast<size_t>(step * rows), 0x00), ones(zeros.size(), 0xFF);
            // A refused halving (the Gaussian step on odd RGB sizes) gives no tile.
            const bool halved = t.tile->halveSize(zeros.data(), step, t.plane, option);
            ASSERT_EQ(t.tile->halveSize(ones.data(), step, t.plane, option), halved) << t.name << " option " << option;
            if (!halved)
                continue;
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(zeros.data() + y * step, ones.data() + y * step,
                                      static_cast<size_t>(w * t.channels)),
                          0)
                    << t.name << " option " << option << ": row " << y << " not written whole";
        }
    }
}

TEST(QuadHalve, ContainerErrors)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTile(&t);
    uint8_t dst[16];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->halveSize(dst, 4, 4, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "container is NULL\n");
    vq_ptr<imageContainer> c;
    t->getContainer(c, 4);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->halveSize(dst, 4, 4, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "container is not allocated\n");
}

TEST(QuadHalve, MembersThatCannotBePaddedOrSavedStopTheQuad)
{
    // A member without pixels cannot be padded: padMembers fails on it and
    // the members after it are left as they were.
    vq_tileQuad quad;
    ASSERT_TRUE(quad.addTile(makeRgbTile(0, 0, 1, 100, 100).get(), nullptr));
    vq_ptr<vq_zoom_tile_base> bare;
    createZoomTile(&bare);
    bare->setKey(vq_tileKey(1, 0, 1));
    ASSERT_TRUE(quad.addTile(bare.get(), nullptr));
    ASSERT_TRUE(quad.addTile(makeRgbTile(0, 1, 1, 100, 100).get(), nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quad.padMembers(IntPair(128, 128), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to pad empty tile!\n");
    EXPECT_EQ(quad.topLeft()->getFullSize(), IntPair(128, 128));
    EXPECT_EQ(quad.bottomLeft()->getFullSize(), IntPair(100, 100));
    // No output, no saving.
    EXPECT_FALSE(quad.saveTiles(nullptr));
}

TEST(QuadHalve, MergeClearsTheQuadWhenAsked)
{
    for (bool ycbcr : {false, true}) {
        SCOPED_TRACE(ycbcr ? "ycbcr" : "rgb");
        for (bool clearQuad : {false, true}) {
            vq_tileQuad quad = ycbcr ? ycbcrQuad(16, 4, IntPair(16, 16)) : fullQuad(2, 4, 3, 16, patternPixel);
            vq_ptr<vq_zoom_tile_base> merged;
            quad.generateMergedOutput(merged, clearQuad);
            ASSERT_NE(merged, nullptr);
            EXPECT_EQ(merged->getSize(), IntPair(32, 32));
            EXPECT_EQ(quad.tileCount(), clearQuad ? 0 : 4);
            EXPECT_EQ(quad.getPresent(), clearQuad ? 0 : 15);
        }
    }
}

TEST(QuadHalve, YCbCrMemberWithoutAPlaneLeavesNoResult)
{
    // The top-right member has no Cr plane: the merge and the halving give
    // nothing, with the copy's message, and the quad keeps its members.
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            vq_ptr<vq_zoom_tile_base> t;
            if (dx == 1 && dy == 0) {
                createZoomTileYCbCr(&t);
                t->setKey(vq_tileKey(1, 0, 1));
                t->setContainer(makeContainer(vq_fmtPlaneY, 16, 16).get());
                t->setContainer(makeContainer(vq_fmtPlaneCb, 16, 16).get());
            } else {
                t = makeYCbCrTile(dx, dy, 1, 16, 16, 1);
            }
            ASSERT_TRUE(quad.addTile(t.get(), nullptr));
        }
    vq_ptr<vq_zoom_tile_base> merged, half;
    testing::internal::CaptureStderr();
    quad.generateMergedOutput(merged, true);
    quad.generateHalf(half, 1, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "data is NULL\ndata is NULL\n");
    EXPECT_EQ(merged, nullptr);
    EXPECT_EQ(half, nullptr);
    EXPECT_EQ(quad.tileCount(), 4);
}

TEST(QuadHalve, YCbCrCornerOfOnePixelIsEmpty)
{
    // Only a top-left member of visible 1 x 1: half of it is nothing, the
    // result is marked empty and holds no planes.
    vq_tileQuad quad;
    auto t = makeYCbCrTile(6, 2, 3, 16, 16, 4);
    cropYCbCrTile(t.get(), IntPair(1, 1));
    ASSERT_TRUE(quad.addTile(t.get(), nullptr));
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_TRUE(half->isEmpty());
    EXPECT_EQ(half->getFormat(), 3);
    EXPECT_EQ(half->getKey(), vq_tileKey(3, 1, 2));
    for (int plane : {planeY, planeCb, planeCr})
        EXPECT_EQ(half->getPlaneFullSize(plane), IntPair(0, 0)) << plane;
}

TEST(QuadHalve, YCbCrPlaneHalvingRefusesWhatIsNotThere)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTileYCbCr(&t);
    uint8_t dst[64];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->halveSize(dst, 8, vq_fmtRGB24, 1)); // no such plane
    EXPECT_FALSE(t->halveSize(dst, 8, planeCb, 1));     // a plane without pixels
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "container is NULL\ncontainer is not allocated\n");
}

TEST(QuadHalve, PlaneOfOneRowHalvesAcrossOnly)
{
    // A plane one row high keeps its row: every other sample of it, by
    // nearest neighbour (the centre of output sample i maps onto the edge
    // between inputs 2i and 2i + 1, which takes the left one).
    for (int option : {1, 2, 3, 7, 8}) {
        auto t = makeYCbCrTile(0, 0, 0, 10, 1, 1, [](int x, int, int c) { return static_cast<uint8_t>(x * 20 + c); });
        uint8_t dst[8];
        std::memset(dst, 0xEE, sizeof dst);
        ASSERT_TRUE(t->halveSize(dst, 8, planeCb, option)) << option;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dst[i], 2 * i * 20 + 1) << "option " << option << " sample " << i;
        EXPECT_EQ(dst[5], 0xEE);
    }
}

TEST(QuadHalve, FortyEightBitQuadHalvesToTheTwoByTwoMean)
{
    // 48-bit RGB tiles (samples up to 65535) merge and halve with the 16-bit
    // three-channel resize; linear at half size is the mean of each 2 x 2
    // block, and the result is a 48-bit tile of the next level.
    auto sample = [](int x, int y, int c) { return static_cast<uint16_t>((x * 1031 + y * 2999 + c * 17011) % 65536); };
    vq_tileQuad quad;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            vq_ptr<vq_zoom_tile_base> t;
            createZoomTile48(&t);
            t->setKey(vq_tileKey(dx, dy, 2));
            auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(c->create(vq_fmtRGB48, 16, 16, false));
            uint8_t* data = nullptr;
            int32_t step = 0;
            c->lockPixels(&data, &step);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    for (int k = 0; k < 3; ++k)
                        reinterpret_cast<uint16_t*>(data + y * step)[x * 3 + k] = sample(x + 16 * dx, y + 16 * dy, k);
            c->unlockPixels();
            t->setContainer(c.get());
            ASSERT_TRUE(quad.addTile(t.get(), nullptr));
        }
    vq_ptr<vq_zoom_tile_base> half;
    quad.generateHalf(half, 1, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getFormat(), vq_fmtRGB48);
    EXPECT_EQ(half->getKey(), vq_tileKey(0, 0, 1));
    ASSERT_EQ(half->getSize(), IntPair(16, 16));
    std::vector<uint16_t> out(16 * 16 * 3);
    ASSERT_TRUE(half->copyDataTo(reinterpret_cast<uint8_t*>(out.data()), 16 * 6, vq_fmtRGB48));
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 3; ++k) {
                const int sum = sample(2 * x, 2 * y, k) + sample(2 * x + 1, 2 * y, k) + sample(2 * x, 2 * y + 1, k) +
                                sample(2 * x + 1, 2 * y + 1, k);
                worst = std::max(worst, std::abs(out[static_cast<size_t>((y * 16 + x) * 3 + k)] - (sum + 2) / 4));
            }
    EXPECT_LE(worst, 1);
}

} // namespace

namespace {

// The Gaussian step of a plane, computed into a buffer of the step's own size
// (ceil of each half side).
std::vector<uint8_t> gaussianOfPlane(const std::vector<uint8_t>& plane, int32_t W, int32_t H)
{
    const int32_t outW = (W + 1) / 2, outH = (H + 1) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(outW) * outH);
    int32_t bufferSize = 0;
    EXPECT_EQ(pyramidGetBufferSize(W, 1, 1, &bufferSize), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize) + 64);
    EXPECT_EQ(pyramidDownGauss5x5(plane.data(), W, out.data(), outW, PrimSize{W, H}, buffer.data()), 0);
    return out;
}

} // namespace

TEST(QuadHalve, GaussianHalvingOfOddSidesStaysInsideTheHalvedPlane)
{
    // A plane of odd sides halves to floor(W/2) x floor(H/2); the Gaussian
    // step itself makes one more column and row. The halving must succeed,
    // write nothing past the caller's plane (sized exactly, so the address
    // sanitizer sees any overrun) and keep the step's own samples.
    auto fn = [](int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50) ^ (x * y)); };
    for (IntPair size : {IntPair(33, 31), IntPair(33, 32), IntPair(32, 31), IntPair(5, 5)}) {
        const int32_t W = size.first, H = size.second, w = W / 2, h = H / 2;
        const int32_t outW = (W + 1) / 2;
        for (int channels : {1, 3}) {
            vq_ptr<vq_zoom_tile_base> tile;
            if (channels == 1) {
                createZoomTileGrayscale(&tile);
                tile->setKey(vq_tileKey(0, 0, 1));
                tile->setContainer(makeContainer(vq_fmtGray8, W, H, fn).get());
            } else {
                tile = makeRgbTile(0, 0, 1, W, H, fn);
            }
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * channels);
            ASSERT_TRUE(tile->halveSize(out.data(), w * channels, channels == 1 ? vq_fmtGray8 : vq_fmtRGB24, 8))
                << W << " x " << H << ", " << channels << " channels";
            for (int c = 0; c < channels; ++c) {
                std::vector<uint8_t> plane(static_cast<size_t>(W) * H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        plane[y * W + x] = fn(x, y, channels == 1 ? 0 : c);
                const std::vector<uint8_t> expected = gaussianOfPlane(plane, W, H);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(out[(y * w + x) * channels + c], expected[y * outW + x])
                            << W << " x " << H << ", channel " << c << " at " << x << ", " << y;
            }
        }
    }
}
