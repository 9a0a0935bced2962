/*
 * Checks imageContainer by writing bytes derived from their position, running one operation, and
 * then comparing the buffer with the same formula, with a saved clone or with zeros. Buffer access
 * goes through pixels, which drops its lock before returning, so the operations under test are not
 * refused as locked. The pointer it returns outlives that lock and must be fetched again once an
 * operation may have replaced the buffer. Refusals are checked by their false result and, where a
 * message is expected, by the exact text on stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "tests/engine/base/container_helpers.h"

namespace {

// Compared as the whole captured output, line break included, so a second message from the same
// call would fail the test too.
const char kLocked[] = "Cannot modify container when it is locked\n";

using containertest::make;
using containertest::pixels;

// Fills every byte of the visible region with a pattern of its position.
void pattern(imageContainer* c) {
    int32_t step;
    uint8_t* d = pixels(c, &step);
    // The row length in bytes leaves out the padding: 5 pixels of 3 bytes give 15, while the step
    // of an unpacked row is 32.
    const int32_t rowBytes = c->getWidth() * imageContainer::bytesPerPixel(c->getFormat());
    // The cast wraps at 256, so a patterned byte can be 0: y = 8, x = 1 gives 248 + 7 + 1 = 256.
    // Tests that look for zeros must not take every patterned byte for nonzero.
    for (int32_t y = 0; y < c->getHeight(); ++y)
        for (int32_t x = 0; x < rowBytes; ++x) d[y * step + x] = static_cast<uint8_t>(y * 31 + x * 7 + 1);
}

// Runs f once and returns what it wrote to stderr. Calls must not be nested, because googletest
// allows one stderr capture at a time. A result of f has to leave through a captured reference or
// be checked inside f.
template <class F>
std::string stderrOf(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(Container, FactoryAndEmptyState) {
    // The cast picks the overload, as a bare nullptr would fit both. With nowhere to store the
    // object the factory returns null.
    EXPECT_EQ(createImageContainer(static_cast<imageContainer**>(nullptr)), nullptr);
    vq_ptr<imageContainer> c;
    ASSERT_NE(createImageContainer(c.put()), nullptr);
    // The factory hands over its one reference through put, and vq_ptr adds none of its own.
    EXPECT_EQ(c->refCount(), 1);
    // A container without a shape reports format -1 and no channels.
    EXPECT_EQ(c->getFormat(), -1);
    EXPECT_FALSE(c->isAllocated());
    EXPECT_EQ(c->getChannels(), 0);
    EXPECT_FALSE(c->allocate(false));  // no size yet
    // The same through a pointer to the interface.
    EXPECT_EQ(createImageContainer(static_cast<vq_image_container_base**>(nullptr)), nullptr);
    // A raw pointer owns nothing, so the reference received here has to be given back by the
    // release at the end.
    vq_image_container_base* base = nullptr;
    vq_image_container_base* made = createImageContainer(&base);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, base);
    EXPECT_NE(made, c.get());
    EXPECT_EQ(base->refCount(), 1);
    EXPECT_EQ(base->getFormat(), -1);
    EXPECT_FALSE(base->isAllocated());
    base->release();
}

TEST(Container, FormatTableAndSteps) {
    // When packed, step is width times bytes per pixel. Otherwise it is rounded up to a multiple
    // of 32: format 2 at width 9 needs 36 bytes and gets 64, while packed format 3 at width 3
    // stays at 9.
    struct Case { int32_t format, w, h; bool packed; int32_t channels, bits, step; };
    const Case cases[] = {
        {4, 256, 256, true, 3, 8, 768}, {4, 250, 256, false, 3, 8, 768}, {6, 250, 10, true, 1, 8, 250},
        {0, 33, 2, false, 1, 8, 64},    {1, 5, 5, true, 3, 8, 15},       {2, 9, 3, false, 4, 8, 64},
        {3, 3, 3, true, 3, 8, 9},       {5, 8, 1, false, 4, 8, 32},      {7, 1, 1, false, 1, 8, 32},
        {8, 2, 2, true, 1, 8, 2},       {9, 40, 2, false, 1, 8, 64},     {11, 7, 3, true, 1, 16, 14},
        {11, 17, 3, false, 1, 16, 64},  {12, 11, 2, false, 3, 16, 96},   {12, 3, 2, true, 3, 16, 18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("format " + std::to_string(k.format) + " " + std::to_string(k.w) + "x" + std::to_string(k.h));
        vq_ptr<imageContainer> c = make(k.format, k.w, k.h, k.packed);
        EXPECT_EQ(c->getChannels(), k.channels);
        EXPECT_EQ(c->getBitsPerSample(), k.bits);
        EXPECT_EQ(c->getStep(), k.step);
        EXPECT_EQ(c->getWidth(), k.w);
        EXPECT_EQ(c->getHeight(), k.h);
        int32_t step;
        const uint8_t* d = pixels(c.get(), &step);
        // Pixel bytes alone are checked for zero here, not the padding after them.
        const int32_t rowBytes = k.w * imageContainer::bytesPerPixel(k.format);
        for (int32_t y = 0; y < k.h; ++y)
            for (int32_t x = 0; x < rowBytes; ++x) ASSERT_EQ(d[y * step + x], 0);
    }
    vq_ptr<imageContainer> c;
    createImageContainer(c.put());
    // The valid numbers have a gap: 10 is refused although 9 and 11 are accepted.
    for (int32_t bad : {-1, 10, 13}) EXPECT_FALSE(c->create(bad, 4, 4, false)) << bad;
    EXPECT_FALSE(c->create(4, 0, 4, false));
    EXPECT_FALSE(c->create(4, 4, -2, false));
}

TEST(Container, CreateSameShapeReusesAndClears) {
    vq_ptr<imageContainer> c = make(4, 20, 10);
    int32_t step;
    // Kept to compare addresses: creating the same shape again must hand back this very buffer.
    uint8_t* first = pixels(c.get(), &step);
    pattern(c.get());
    // Cropped so that the second create has a visible size to reset as well as pixels to clear.
    c->crop(5, 5);
    ASSERT_TRUE(c->create(4, 20, 10, false));
    EXPECT_EQ(pixels(c.get(), &step), first);
    EXPECT_EQ(c->getWidth(), 20);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(first[y * step + x], 0);
    ASSERT_TRUE(c->create(6, 20, 10, false));  // another shape: a new, cleared buffer
    EXPECT_EQ(c->getFormat(), 6);
    EXPECT_FALSE(c->isCropped());
}

TEST(Container, CreateBeyondTheAllocationLimitFailsAndLeavesNoBuffer) {
    // A buffer is at most 2^31 - 1 bytes: these shapes are refused before
    // any allocation, and the container takes the next sane shape.
    vq_ptr<imageContainer> c = make(4, 20, 10);
    // Each shape passes the limit in its own way. 65536 x 65536 x 4 is 2^34, which would wrap to 0
    // in 32 bits. Three bytes times INT32_MAX overflows within one row. One-byte rows are
    // multiplied by INT32_MAX rows, and 20000 x 20000 x 6 is 2.4 billion, just above 2147483647.
    const struct { int32_t format, width, height; } shapes[] = {
        {5, 65536, 65536}, {4, INT32_MAX, 1}, {6, 1, INT32_MAX}, {12, 20000, 20000}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.format);
        EXPECT_FALSE(c->create(s.format, s.width, s.height, false));
        // The old 20 x 10 buffer is gone after the first refusal, so a failed create does not keep
        // the previous image.
        EXPECT_FALSE(c->isAllocated());
    }
    ASSERT_TRUE(c->create(4, 20, 10, false));
    EXPECT_TRUE(c->isAllocated());
}

// A container whose whole buffer, row padding included, holds 0xAB.
vq_ptr<imageContainer> dirty(int32_t format, int32_t w, int32_t h, bool packed) {
    vq_ptr<imageContainer> c = make(format, w, h, packed);
    int32_t step;
    uint8_t* d = pixels(c.get(), &step);
    // The new container is uncropped, so h rows of step bytes are the whole buffer. Widening
    // before the multiplication keeps the product out of 32-bit arithmetic.
    std::memset(d, 0xAB, size_t(step) * size_t(h));
    return c;
}

// Bytes of the full size outside its first w x h pixels that are not 0.
int32_t nonZeroOutside(imageContainer* c, int32_t w, int32_t h) {
    int32_t step, n = 0;
    const uint8_t* d = pixels(c, &step);
    // The full size is used because getWidth and getHeight stop at the crop, and the bytes of
    // interest lie behind it. Row padding is not counted.
    const IntPair full = c->getFullSize();
    const int32_t bpp = imageContainer::bytesPerPixel(c->getFormat());
    for (int32_t y = 0; y < full.second; ++y)
        for (int32_t x = 0; x < full.first * bpp; ++x) n += (y >= h || x >= w * bpp) && d[y * step + x] != 0;
    return n;
}

TEST(Container, SkippedClearsKeepEdgesZero) {
    // A re-used buffer is not cleared for a caller that overwrites it whole.
    vq_ptr<imageContainer> c = dirty(6, 10, 4, false);
    // Same format, size and packing as the dirty container, which is what makes its buffer
    // eligible for re-use.
    ASSERT_TRUE(c->createUncleared(6, 10, 4, false));
    int32_t step;
#ifdef VQ_POISON_UNCLEARED
    // The sanitizer builds poison it instead, so that the suite shows any
    // reader that relies on zeros nobody wrote.
    EXPECT_EQ(pixels(c.get(), &step)[0], imageContainer::kUnclearedPoison);
    // Starts from another shape so that createUncleared has to take a new buffer. The loop covers
    // step * 5 bytes, so the padding must hold the poison too.
    vq_ptr<imageContainer> fresh = make(6, 1, 1);
    ASSERT_TRUE(fresh->createUncleared(4, 33, 5, false));
    const uint8_t* f = pixels(fresh.get(), &step);
    for (int32_t i = 0; i < step * 5; ++i) ASSERT_EQ(f[i], imageContainer::kUnclearedPoison) << i;
#else
    // The old byte surviving shows that the buffer was re-used and that no clear took place.
    EXPECT_EQ(pixels(c.get(), &step)[0], 0xAB);
#endif

    // Clones of cropped sources copy only the visible pixels: the edge beyond
    // them is zero even in a re-used buffer.
    vq_ptr<imageContainer> src = make(4, 10, 6);
    pattern(src.get());
    src->crop(7, 4);
    vq_ptr<imageContainer> clone = dirty(4, 10, 6, false);
    ASSERT_TRUE(clone->cloneFrom(src.get(), false));
    EXPECT_EQ(nonZeroOutside(clone.get(), 7, 4), 0);
    // 14 x 10 is the full 10 x 6 source plus 2 on every side, so the dirty buffer already has the
    // shape the clone needs. The visible part becomes 7 + 4 by 4 + 4, hence 11 x 8 below.
    vq_ptr<imageContainer> bordered = dirty(4, 14, 10, false);
    ASSERT_TRUE(bordered->cloneWithBorder(src.get(), 2));
    EXPECT_EQ(nonZeroOutside(bordered.get(), 11, 8), 0);
    // An uncropped source covers the whole buffer.
    src->uncrop();
    ASSERT_TRUE(clone->cloneFrom(src.get(), false));
    int32_t ss, ds;
    const uint8_t* s = pixels(src.get(), &ss);
    const uint8_t* d = pixels(clone.get(), &ds);
    for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(std::memcmp(s + y * ss, d + y * ds, 30), 0) << y;
    EXPECT_EQ(nonZeroOutside(clone.get(), 10, 6), 0);
}

TEST(Container, FillSetsEverySample) {
    struct Case { int32_t format; int32_t width; };
    for (Case k : {Case{6, 5}, Case{4, 5}, Case{5, 5}, Case{11, 5}, Case{12, 5}}) {
        vq_ptr<imageContainer> c = make(k.format, k.width, 3);
        // Leaves one column and one row of the 5 x 3 buffer outside the crop, where fill must not
        // write.
        c->crop(4, 2);
        c->fill(200);
        int32_t step;
        const uint8_t* d = pixels(c.get(), &step);
        const int32_t bpp = imageContainer::bytesPerPixel(k.format);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < k.width; ++x)
                for (int32_t b = 0; b < bpp; ++b) {
                    // Pixels behind the crop keep the zeros from make.
                    uint8_t expect = (y < 2 && x < 4) ? 200 : 0;
                    // 16-bit samples receive the byte value itself: 200, not 200 * 257.
                    if (c->getBitsPerSample() == 16 && (b & 1)) expect = 0;
                    // In a 16-bit sample the low byte comes first, so 200 is stored as the bytes
                    // 200, 0 and odd offsets expect 0.
                    ASSERT_EQ(d[y * step + x * bpp + b], expect) << k.format << " " << x << "," << y;
                }
    }
}

TEST(Container, FillOutsideLeavesOnlyTheCoveredRectangles) {
    struct Case {
        const char* name;
        std::vector<PrimRect> rects;
    };
    // The rectangles may overlap, reach outside or be empty. In the clipped case {-3, -2, 5, 4}
    // covers columns 0 and 1 of rows 0 and 1, {10, 7, 20, 20} covers columns 10 to 12 of rows 7
    // and 8, and the other three cover nothing. In the side by side case only column 8 is left to
    // fill.
    const Case cases[] = {
        {"nothing covered", {}},
        {"all covered", {{0, 0, 13, 9}}},
        {"one inside", {{3, 2, 5, 4}}},
        {"quad with ragged members", {{0, 0, 7, 5}, {7, 0, 4, 3}, {0, 5, 6, 4}}},
        {"overlapping", {{1, 1, 6, 6}, {4, 3, 6, 5}, {2, 2, 1, 1}}},
        {"clipped and empty", {{-3, -2, 5, 4}, {10, 7, 20, 20}, {5, 5, 0, 3}, {6, 1, 2, -1}, {40, 0, 3, 3}}},
        {"same rows side by side", {{0, 0, 4, 9}, {4, 0, 4, 9}, {9, 0, 4, 9}}},
    };
    for (int32_t format : {6, 4, 5, 11, 12}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " format " + std::to_string(format));
            // 13 x 9 visible inside a 16 x 11 buffer: the part beyond the
            // visible region is never written.
            vq_ptr<imageContainer> c = make(format, 16, 11);
            // Patterned before the crop, so that the hidden part also holds known bytes and a
            // stray write there shows.
            pattern(c.get());
            c->crop(13, 9);
            // With no rectangles the count is 0 and the data pointer may be null; the whole
            // visible region is then filled.
            c->fillOutside(k.rects.data(), int32_t(k.rects.size()), 77);
            c->uncrop();
            int32_t step;
            const uint8_t* d = pixels(c.get(), &step);
            const int32_t bpp = imageContainer::bytesPerPixel(format);
            const bool wide = c->getBitsPerSample() == 16;
            for (int32_t y = 0; y < 11; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    // Pixels beyond the crop start as covered, since they must keep their pattern
                    // just like those under a rectangle.
                    bool covered = x >= 13 || y >= 9;
                    for (const PrimRect& r : k.rects)
                        covered |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    for (int32_t b = 0; b < bpp; ++b) {
                        // The formula of pattern again, with x * bpp + b as the byte column.
                        const uint8_t kept = static_cast<uint8_t>(y * 31 + (x * bpp + b) * 7 + 1);
                        const uint8_t filled = wide && (b & 1) ? 0 : 77;
                        ASSERT_EQ(d[y * step + x * bpp + b], covered ? kept : filled) << x << "," << y << " byte " << b;
                    }
                }
        }
    }
}

TEST(Container, CropUncropAndFullSize) {
    vq_ptr<imageContainer> c = make(4, 256, 256);
    // The width is tested first, so this refusal changes nothing at all.
    std::string err = stderrOf([&] { EXPECT_FALSE(c->crop(300, 100)); });
    EXPECT_EQ(err, "Cropping to larger than original width\n");
    EXPECT_EQ(c->getWidth(), 256);
    EXPECT_FALSE(c->isCropped());

    // Here the width is acceptable and is applied before the height is found too large. A caller
    // cannot take false to mean that the container is unchanged.
    err = stderrOf([&] { EXPECT_FALSE(c->crop(100, 300)); });
    EXPECT_EQ(err, "Cropping to larger than original height\n");
    EXPECT_EQ(c->getWidth(), 100);  // the width part of the crop stays
    EXPECT_EQ(c->getHeight(), 256);
    EXPECT_TRUE(c->isCropped());

    EXPECT_TRUE(c->crop(100, 100));
    EXPECT_EQ(c->getFullSize(), IntPair(256, 256));
    // A crop is measured against the full size, not the current one: it grows
    // back within it, over the pixels that were there, and no further.
    c->uncrop();
    pattern(c.get());
    ASSERT_TRUE(c->crop(100, 100));
    EXPECT_TRUE(c->crop(200, 200));
    EXPECT_EQ(c->getWidth(), 200);
    EXPECT_EQ(c->getHeight(), 200);
    // Tightly packed rows of 200 * 3 = 600 bytes, without the padding of the container.
    std::vector<uint8_t> grown(size_t(200) * 200 * 3);
    ASSERT_TRUE(c->copyDataTo(grown.data(), 0, 200, 200, 200 * 3));
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 600; ++x)
            ASSERT_EQ(grown[size_t(y) * 600 + x], static_cast<uint8_t>(y * 31 + x * 7 + 1)) << x << "," << y;
    err = stderrOf([&] { EXPECT_FALSE(c->crop(257, 200)); });
    EXPECT_EQ(err, "Cropping to larger than original width\n");
    EXPECT_EQ(c->getWidth(), 200);
    c->uncrop();
    EXPECT_EQ(c->getWidth(), 256);
    EXPECT_EQ(c->getHeight(), 256);
    // The flag stays set after uncrop, so it does not tell whether the visible size is smaller
    // than the full one.
    EXPECT_TRUE(c->isCropped());

    vq_ptr<imageContainer> plain = make(6, 30, 20);
    EXPECT_EQ(plain->getFullSize(), IntPair(30, 20));
}

TEST(Container, RefusedWhileLocked) {
    vq_ptr<imageContainer> c = make(4, 8, 8);
    pattern(c.get());
    vq_ptr<imageContainer> other = make(4, 4, 4);
    uint8_t* d;
    int32_t step;
    // Locking returns the new count. Const and writable locks share one counter and give the same
    // address, so the second call returns 2.
    EXPECT_EQ(c->lockPixels(&d, &step), 1);
    const uint8_t* cd;
    EXPECT_EQ(c->lockPixelsConst(&cd, &step), 2);
    EXPECT_EQ(cd, d);

    struct Op { const char* name; std::function<bool()> run; };
    // The first create asks for the shape the container already has and is still refused. Even
    // isConvertible answers false with the message while a lock is held, so its false does not
    // always mean an impossible conversion.
    const Op ops[] = {
        {"create", [&] { return c->create(4, 8, 8, false); }},
        {"create other", [&] { return c->create(6, 3, 3, false); }},
        {"cloneFrom", [&] { return c->cloneFrom(other.get(), false); }},
        {"cloneWithBorder", [&] { return c->cloneWithBorder(other.get(), 1); }},
        {"allocate", [&] { return c->allocate(false); }},
        {"flipVertical", [&] { return c->flipVertical(); }},
        {"convertTo", [&] { return c->convertTo(1); }},
        {"isConvertible", [&] { return c->isConvertible(4, 1); }},
    };
    for (const Op& op : ops) {
        // Starts as true so that the false checked below must come from the operation.
        bool result = true;
        EXPECT_EQ(stderrOf([&] { result = op.run(); }), kLocked) << op.name;
        EXPECT_FALSE(result) << op.name;
    }
    EXPECT_EQ(stderrOf([&] { c->freeBuffer(); }), kLocked);
    EXPECT_TRUE(c->isAllocated());
    EXPECT_TRUE(c->crop(4, 4));  // crop is allowed while locked
    c->uncrop();
    EXPECT_EQ(c->getFormat(), 4);
    EXPECT_EQ(c->getWidth(), 8);
    uint8_t* now;
    // This is the third lock, which is why the unlocks below count down through 2, 1 and 0.
    c->lockPixels(&now, &step);
    EXPECT_EQ(now, d);
    EXPECT_EQ(d[0], 1);  // pixels untouched
    EXPECT_EQ(c->unlockPixels(), 2);
    EXPECT_EQ(c->unlockPixels(), 1);
    EXPECT_EQ(c->unlockPixels(), 0);
    EXPECT_EQ(c->unlockPixels(), 0);  // never below 0
    // The conversion refused above goes through once the count is back at 0.
    EXPECT_TRUE(c->convertTo(1));
    c->freeBuffer();
    EXPECT_FALSE(c->isAllocated());
}

TEST(Container, CloneFromKeepsCropAndPixels) {
    vq_ptr<imageContainer> src = make(4, 10, 6);
    pattern(src.get());
    src->crop(7, 4);
    vq_ptr<imageContainer> dst;
    createImageContainer(dst.put());
    // The clone is asked to be packed, so its step is 10 * 3 = 30 where an unpacked row would take
    // 32.
    ASSERT_TRUE(dst->cloneFrom(src.get(), true));
    EXPECT_EQ(dst->getFormat(), 4);
    EXPECT_EQ(dst->getFullSize(), IntPair(10, 6));
    EXPECT_EQ(dst->getWidth(), 7);
    EXPECT_EQ(dst->getHeight(), 4);
    EXPECT_EQ(dst->getStep(), 30);
    int32_t ss, ds;
    const uint8_t* s = pixels(src.get(), &ss);
    const uint8_t* d = pixels(dst.get(), &ds);
    // The visible 7 x 4 pixels are 21 bytes in each of 4 rows; the rest of the full-size clone
    // must be zero.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 30; ++x)
            ASSERT_EQ(d[y * ds + x], (y < 4 && x < 21) ? s[y * ss + x] : 0) << x << "," << y;

    // Cloning from null counts as success although it prints a message: the target loses its
    // buffer, and true does not promise pixels.
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(dst->cloneFrom(nullptr, false)); }), "Trying to clone empty container\n");
    EXPECT_FALSE(dst->isAllocated());
}

TEST(Container, CloneWithBorderReplicatesEdges) {
    vq_ptr<imageContainer> src = make(6, 3, 3);
    int32_t ss;
    uint8_t* s = pixels(src.get(), &ss);
    // The tens digit names the row and the units digit the column, both from 1: the first row is
    // 11, 12, 13 and the last pixel is 33.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) s[y * ss + x] = static_cast<uint8_t>(10 * (y + 1) + x + 1);
    vq_ptr<imageContainer> b;
    createImageContainer(b.put());
    ASSERT_TRUE(b->cloneWithBorder(src.get(), 2));
    EXPECT_EQ(src->getLockCount(), 0);  // the source is free to change again
    ASSERT_EQ(b->getWidth(), 7);
    ASSERT_EQ(b->getHeight(), 7);
    int32_t bs;
    const uint8_t* d = pixels(b.get(), &bs);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            // Maps a bordered position to its source by clamping: 0 and 1 go to 0, 2 to 4 go to 0
            // to 2, and 5 and 6 go to 2.
            int32_t sy = y < 2 ? 0 : (y > 4 ? 2 : y - 2), sx = x < 2 ? 0 : (x > 4 ? 2 : x - 2);
            ASSERT_EQ(d[y * bs + x], s[sy * ss + sx]) << x << "," << y;
        }
    // Corner 2 x 2 blocks repeat the corner pixels.
    EXPECT_EQ(d[0], 11);
    EXPECT_EQ(d[bs + 1], 11);
    EXPECT_EQ(d[6 * bs + 6], 33);
    // No border is a plain copy; a negative one is refused.
    vq_ptr<imageContainer> plain;
    createImageContainer(plain.put());
    ASSERT_TRUE(plain->cloneWithBorder(src.get(), 0));
    ASSERT_EQ(plain->getWidth(), 3);
    ASSERT_EQ(plain->getHeight(), 3);
    int32_t ps;
    const uint8_t* p = pixels(plain.get(), &ps);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(p + y * ps, s + y * ss, 3), 0) << y;
    EXPECT_FALSE(plain->cloneWithBorder(src.get(), -1));

    // Three-channel and 16-bit sources, and a border around itself.
    for (int32_t format : {4, 11, 12}) {
        vq_ptr<imageContainer> c = make(format, 4, 3);
        pattern(c.get());
        vq_ptr<imageContainer> copy;
        createImageContainer(copy.put());
        // Saved first, because the next call uses c as both source and target and replaces its
        // pixels.
        ASSERT_TRUE(copy->cloneFrom(c.get(), false));
        ASSERT_TRUE(c->cloneWithBorder(c.get(), 1)) << format;
        EXPECT_EQ(c->getWidth(), 6);
        vq_ptr<vq_image_container_base> inner;
        // Cuts the one-pixel border away again, so that the middle can be compared row by row with
        // the saved copy.
        ASSERT_TRUE(c->createCroppedContainer(IntPair(1, 1), 4, 3, inner.put()));
        int32_t is, cs;
        const uint8_t* ip = pixels(inner.get(), &is);
        const uint8_t* cp = pixels(copy.get(), &cs);
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(ip + y * is, cp + y * cs, 4 * imageContainer::bytesPerPixel(format)), 0);
    }
    // Formats without a border primitive are refused and leave no buffer.
    vq_ptr<imageContainer> rgba = make(5, 2, 2);
    // b still holds the 7 x 7 image from above, so the refusal must drop an existing buffer and
    // also release the lock on the source.
    EXPECT_FALSE(b->cloneWithBorder(rgba.get(), 1));
    EXPECT_FALSE(b->isAllocated());
    EXPECT_EQ(rgba->getLockCount(), 0);
}

TEST(Container, FlipVertical) {
    vq_ptr<imageContainer> empty;
    createImageContainer(empty.put());
    EXPECT_FALSE(empty->flipVertical());
    for (int32_t format : {6, 4, 5, 11, 12}) {
        vq_ptr<imageContainer> c = make(format, 5, 4);
        pattern(c.get());
        // Three visible rows out of four: rows 0 and 2 swap, row 1 stays in place, and the hidden
        // fourth row takes no part.
        c->crop(5, 3);  // only the visible rows change places
        vq_ptr<imageContainer> before;
        createImageContainer(before.put());
        before->cloneFrom(c.get(), false);
        ASSERT_TRUE(c->flipVertical());
        int32_t s1, s2;
        const uint8_t* a = pixels(c.get(), &s1);
        const uint8_t* b = pixels(before.get(), &s2);
        const int32_t rowBytes = 5 * imageContainer::bytesPerPixel(format);
        for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(a + y * s1, b + (2 - y) * s2, rowBytes), 0) << format;
    }
}

TEST(Container, CreateCroppedContainer) {
    vq_ptr<imageContainer> c = make(4, 256, 256);
    pattern(c.get());
    vq_image_container_base* out = nullptr;
    ASSERT_TRUE(c->createCroppedContainer(IntPair(0, 0), 256, 256, &out));
    // The call stores a pointer that carries one reference. adopt takes it over without adding
    // another, so the count stays 1 and out can be used again.
    vq_ptr<vq_image_container_base> whole = vq_ptr<vq_image_container_base>::adopt(out);
    EXPECT_EQ(whole->refCount(), 1);
    EXPECT_EQ(whole->getWidth(), 256);

    ASSERT_TRUE(c->createCroppedContainer(IntPair(3, 5), 2, 1, &out));
    vq_ptr<vq_image_container_base> part = vq_ptr<vq_image_container_base>::adopt(out);
    int32_t cs;
    const uint8_t* cp = pixels(c.get(), &cs);
    uint8_t row[6];
    ASSERT_TRUE(part->copyDataTo(row, 0, 1, 2, 6));
    // The region starts at row 5, column 3, which is 5 * cs + 3 * 3 bytes into the source; two
    // pixels make 6 bytes.
    EXPECT_EQ(std::memcmp(row, cp + 5 * cs + 9, 6), 0);

    struct Bad { int32_t x, y, w, h; };
    // An origin equal to the size is already outside, even for one pixel. 200 + 57 = 257 goes one
    // past the edge.
    for (Bad b : {Bad{256, 0, 1, 1}, Bad{0, 256, 1, 1}, Bad{-1, 0, 1, 1}, Bad{0, -1, 1, 1}, Bad{200, 0, 57, 1},
                  Bad{0, 200, 1, 57}}) {
        // Cleared each time, so the check below shows that a refused call stores no pointer.
        out = nullptr;
        EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(c->createCroppedContainer(IntPair(b.x, b.y), b.w, b.h, &out)); }),
                  "Invalid parameters to createCroppedContainer\n");
        EXPECT_EQ(out, nullptr);
    }
    vq_ptr<imageContainer> empty;
    createImageContainer(empty.put());
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(empty->createCroppedContainer(IntPair(0, 0), 1, 1, &out)); }),
              "Cannot create cropped container from unallocated container\n");
}

TEST(Container, CopyDataToChecksRowsAndWidth) {
    vq_ptr<imageContainer> c = make(4, 256, 256);
    pattern(c.get());
    std::vector<uint8_t> buf(256 * 3 * 256);
    struct Bad { int32_t first, rows, width; };
    // 250 + 10 rows would end at 260 of 256, and a width of 257 is one too many; the others are
    // negative in one value each.
    for (Bad b : {Bad{250, 10, 256}, Bad{0, 1, 257}, Bad{-1, 1, 1}, Bad{0, -1, 1}, Bad{0, 1, -1}}) {
        EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(c->copyDataTo(buf.data(), b.first, b.rows, b.width, 768)); }),
                  "Bad copyDataTo\n")
            << b.first << " " << b.rows << " " << b.width;
    }
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(c->copyDataTo(nullptr, 0, 1, 1, 3)); }), "Bad copyDataTo\n");
    // A cropped container copies only its visible rows.
    c->crop(100, 100);
    // Rows 99 and 100 are asked for, but 99 is the last visible one, although the buffer itself
    // has 256. Starting at 98 fits exactly.
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(c->copyDataTo(buf.data(), 99, 2, 100, 300)); }), "Bad copyDataTo\n");
    ASSERT_TRUE(c->copyDataTo(buf.data(), 98, 2, 100, 300));
    int32_t cs;
    const uint8_t* cp = pixels(c.get(), &cs);
    EXPECT_EQ(std::memcmp(buf.data(), cp + 98 * cs, 300), 0);
    EXPECT_EQ(std::memcmp(buf.data() + 300, cp + 99 * cs, 300), 0);
}

TEST(Container, CopyRegionFrom) {
    vq_ptr<imageContainer> src = make(11, 8, 8);
    pattern(src.get());
    vq_ptr<imageContainer> dst = make(11, 6, 6);
    // The region touches the limits without crossing them: 5 + 3 and 4 + 4 both reach the source
    // size of 8, and 2 + 4 reaches the target height of 6.
    ASSERT_TRUE(dst->copyRegionFrom(src.get(), IntPair(5, 4), IntPair(1, 2), 3, 4));
    int32_t ss, ds;
    const uint8_t* s = pixels(src.get(), &ss);
    const uint8_t* d = pixels(dst.get(), &ds);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // The target offset is (1, 2) and the source offset (5, 4), so a target pixel comes
            // from x + 4, y + 2. Pixels outside the region keep their zeros.
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 6;
            for (int32_t b = 0; b < 2; ++b)
                ASSERT_EQ(d[y * ds + 2 * x + b], inside ? s[(y + 2) * ss + 2 * (x + 4) + b] : 0) << x << "," << y;
        }
    EXPECT_EQ(src->getLockCount(), 0);
    EXPECT_EQ(dst->getLockCount(), 0);

    struct Bad { int32_t sx, sy, dx, dy, w, h; };
    // Each entry breaks one bound: 6 + 3 = 9 passes the source size of 8, 4 + 3 = 7 passes the
    // target size of 6, and the rest have one negative value.
    for (Bad b : {Bad{6, 0, 0, 0, 3, 1}, Bad{0, 6, 0, 0, 1, 3}, Bad{0, 0, 4, 0, 3, 1}, Bad{0, 0, 0, 4, 1, 3},
                  Bad{-1, 0, 0, 0, 1, 1}, Bad{0, -1, 0, 0, 1, 1}, Bad{0, 0, -1, 0, 1, 1}, Bad{0, 0, 0, -2, 1, 1},
                  Bad{0, 0, 0, 0, -1, 1}, Bad{0, 0, 0, 0, 1, -1}})
        EXPECT_FALSE(dst->copyRegionFrom(src.get(), IntPair(b.sx, b.sy), IntPair(b.dx, b.dy), b.w, b.h))
            << b.sx << " " << b.sy << " " << b.dx << " " << b.dy << " " << b.w << " " << b.h;
    // Formats must match, as the copy does not convert. A null source and a target without a
    // buffer are refused as well.
    vq_ptr<imageContainer> other = make(6, 8, 8);
    EXPECT_FALSE(dst->copyRegionFrom(other.get(), IntPair(0, 0), IntPair(0, 0), 1, 1));
    EXPECT_FALSE(dst->copyRegionFrom(nullptr, IntPair(0, 0), IntPair(0, 0), 1, 1));
    vq_ptr<imageContainer> empty;
    createImageContainer(empty.put());
    EXPECT_FALSE(empty->copyRegionFrom(src.get(), IntPair(0, 0), IntPair(0, 0), 1, 1));
}

} // namespace
