/*
 * Tests an image container's format conversions: in place, from another container, and from three
 * separate luma and chroma planes. The tests build containers with the shared helpers, write a
 * position-dependent pattern, constants or random samples, convert, and then compare pixels,
 * sizes, format and lock counts. Expected bytes for the plane conversion come from two models
 * here, one that up-samples chroma and one that turns a luma and chroma triple into three colour
 * bytes. Raw access goes through a pointer and a step in bytes, and a conversion may replace the
 * buffer, so both are normally fetched again afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "primitives/core/dispatch.h"
#include "tests/engine/base/container_helpers.h"

namespace {

using containertest::make;
using containertest::pixels;

// Sample value of 16-bit test images: multiples of 257 scale to exact bytes.
uint16_t sample16(int32_t x, int32_t y, int32_t c) { return static_cast<uint16_t>(257 * ((x * 37 + y * 11 + c * 5) % 256)); }
// The byte that sample16 scales by 257, so a 16-bit image filled by fillPattern must come out of
// an 8-bit conversion with exactly these values. The factors differ per axis and channel, so a
// shifted row, column or channel shows up: (1,0,0) gives 37, (0,1,0) gives 11 and (0,0,1) gives 5.
uint8_t sample8(int32_t x, int32_t y, int32_t c) { return static_cast<uint8_t>((x * 37 + y * 11 + c * 5) % 256); }

// Writes the pattern over the container's current width and height, so call it before cropping if
// the whole buffer is to be filled.
void fillPattern(imageContainer* c) {
    int32_t step;
    uint8_t* d = pixels(c, &step);
    const int32_t ch = c->getChannels();
    for (int32_t y = 0; y < c->getHeight(); ++y)
        for (int32_t x = 0; x < c->getWidth(); ++x)
            for (int32_t k = 0; k < ch; ++k) {
                // The step counts bytes, so the row offset is added before the cast to 16-bit
                // samples; x * ch + k then counts samples in either branch.
                if (c->getBitsPerSample() == 16)
                    reinterpret_cast<uint16_t*>(d + y * step)[x * ch + k] = sample16(x, y, k);
                else
                    d[y * step + x * ch + k] = sample8(x, y, k);
            }
}

// Checks the answer for every ordered pair of the listed formats, including -1, against rules
// restated here. A format always converts to itself, even -1 to -1; formats 0, 3, 7, 8 and 9
// convert to nothing else. The rules are one-way: 11 to 6 is expected to be true, 6 to 11 false.
TEST(ContainerConvert, IsConvertibleTable) {
    vq_ptr<imageContainer> c;
    createImageContainer(c.put());
    const int32_t formats[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};
    for (int32_t from : formats)
        for (int32_t to : formats) {
            bool expect = from == to;
            const bool rgbFamily = from == 1 || from == 2 || from == 4 || from == 5;
            if (!expect && from != -1 && to != -1) {
                if (rgbFamily) expect = to == 1 || to == 2 || to == 4 || to == 5;
                if (from == 6 || from == 12) expect = to == 1 || to == 4;
                if (from == 11) expect = to == 1 || to == 4 || to == 6;
            }
            EXPECT_EQ(c->isConvertible(from, to), expect) << from << " -> " << to;
        }
}

TEST(ContainerConvert, ChannelOrderRoundTrip) {
    vq_ptr<imageContainer> c = make(1, 9, 4, true);
    fillPattern(c.get());
    vq_ptr<imageContainer> orig;
    createImageContainer(orig.put());
    // The copy keeps the original bytes, since the conversion below changes c itself.
    orig->cloneFrom(c.get(), true);
    ASSERT_TRUE(c->convertTo(4));
    EXPECT_EQ(c->getFormat(), 4);
    int32_t s, os;
    const uint8_t* d = pixels(c.get(), &s);
    const uint8_t* o = pixels(orig.get(), &os);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            // Formats 1 and 4 hold the same three channels in opposite order, so the outer two
            // trade places and the middle one stays.
            ASSERT_EQ(d[y * s + 3 * x], o[y * os + 3 * x + 2]);
            ASSERT_EQ(d[y * s + 3 * x + 1], o[y * os + 3 * x + 1]);
            ASSERT_EQ(d[y * s + 3 * x + 2], o[y * os + 3 * x]);
        }
    ASSERT_TRUE(c->convertTo(1));
    // Compares only the 27 pixel bytes of each row, 9 pixels of 3 channels. The pointer and step
    // date from before the second conversion, so this check relies on the swap from 4 to 1 leaving
    // the buffer where it is.
    for (int32_t y = 0; y < 4; ++y) ASSERT_EQ(std::memcmp(d + y * s, o + y * os, 27), 0);
    EXPECT_TRUE(c->convertTo(1));  // same format: nothing to do

    // convertFrom into another container reverses the order as well.
    vq_ptr<imageContainer> rgb;
    createImageContainer(rgb.put());
    ASSERT_TRUE(rgb->convertFrom(4, orig.get()));
    int32_t rs;
    const uint8_t* r = pixels(rgb.get(), &rs);
    EXPECT_EQ(r[0], o[2]);
    // The last pixel of the second row, which catches a conversion that handles only the start of
    // a row or mixes up the two steps.
    EXPECT_EQ(r[rs + 3 * 8 + 2], o[os + 3 * 8]);
}

TEST(ContainerConvert, ToEightBitFormats) {
    struct Case { int32_t from, to; };
    for (Case k : {Case{12, 4}, Case{12, 1}, Case{11, 6}, Case{11, 4}, Case{11, 1}, Case{6, 4}, Case{6, 1}}) {
        SCOPED_TRACE(std::to_string(k.from) + " -> " + std::to_string(k.to));
        vq_ptr<imageContainer> c = make(k.from, 7, 5);
        fillPattern(c.get());
        // Cropping after the fill leaves valid pixels outside the crop. The comparison below uses
        // the same x and y as the fill, so the crop must keep the top left corner in place.
        c->crop(6, 4);
        ASSERT_TRUE(c->convertTo(k.to));
        EXPECT_EQ(c->getFormat(), k.to);
        // The crop survives; the new buffer has the full size.
        EXPECT_EQ(c->getWidth(), 6);
        EXPECT_EQ(c->getHeight(), 4);
        EXPECT_EQ(c->getFullSize(), IntPair(7, 5));
        int32_t s;
        const uint8_t* d = pixels(c.get(), &s);
        const int32_t srcChannels = k.from == 12 ? 3 : 1;
        const int32_t dstChannels = c->getChannels();
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t ch = 0; ch < dstChannels; ++ch) {
                    // A single-channel source is repeated into every target channel. A
                    // three-channel source keeps its order for format 4 and is reversed for format
                    // 1: from 12 to 1, channel 0 of pixel (0,0) must be source channel 2, which is
                    // 10.
                    int32_t srcCh = srcChannels == 1 ? 0 : (k.to == 1 ? 2 - ch : ch);
                    ASSERT_EQ(d[y * s + x * dstChannels + ch], sample8(x, y, srcCh)) << x << "," << y << "," << ch;
                }
    }
}

// Pins both ends of the range, where a scaling error or overflow would show: 65535 is 257 * 255
// and must become 255, 0 stays 0, and 25700 becomes 100.
TEST(ContainerConvert, SixteenBitExtremes) {
    vq_ptr<imageContainer> c = make(11, 3, 1);
    int32_t s;
    uint16_t* d = reinterpret_cast<uint16_t*>(pixels(c.get(), &s));
    d[0] = 65535;
    d[1] = 0;
    d[2] = 257 * 100;
    ASSERT_TRUE(c->convertTo(6));
    // Fetched again because the conversion to 8 bits allocates a new buffer, which d does not
    // point into.
    const uint8_t* g = pixels(c.get(), &s);
    EXPECT_EQ(g[0], 255);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 100);
}

// A refused conversion must leave the container as it was: same format, same buffer address and
// same content. Comparing the address also rules out a reallocation followed by a copy.
TEST(ContainerConvert, RefusedPairsKeepThePixels) {
    struct Case { int32_t from, to; };
    for (Case k : {Case{4, 2}, Case{4, 5}, Case{5, 4}, Case{2, 1}, Case{6, 11}, Case{4, 6}, Case{3, 4}, Case{7, 4}}) {
        vq_ptr<imageContainer> c = make(k.from, 4, 4);
        fillPattern(c.get());
        int32_t s;
        uint8_t* before = pixels(c.get(), &s);
        const uint8_t first = before[1];
        EXPECT_FALSE(c->convertTo(k.to)) << k.from << " -> " << k.to;
        EXPECT_EQ(c->getFormat(), k.from);
        EXPECT_EQ(pixels(c.get(), &s), before);
        EXPECT_EQ(before[1], first);
    }
    vq_ptr<imageContainer> c = make(4, 4, 4);
    // isConvertible describes the table of formats, not what convertTo carries out: the pair 4 to
    // 2 is reported as convertible, yet convertTo refuses it.
    EXPECT_TRUE(c->isConvertible(4, 2));
    EXPECT_FALSE(c->convertTo(2));
    EXPECT_FALSE(c->convertTo(-1));
    vq_ptr<imageContainer> empty;
    createImageContainer(empty.put());
    // A container without an image, a null source and the target format -1 are all reported by a
    // false result.
    EXPECT_FALSE(empty->convertTo(4));
    EXPECT_FALSE(empty->convertFrom(4, nullptr));
    EXPECT_FALSE(empty->convertFrom(-1, c.get()));
}

TEST(ContainerConvert, ConvertWhileLockedPrintsTheLockedLine) {
    vq_ptr<imageContainer> c = make(6, 4, 4);
    uint8_t* d;
    int32_t s;
    c->lockPixels(&d, &s);
    // Capturing has to start before the call that prints and ends when the captured text is
    // fetched. The exact comparison also fails if the message is printed twice.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c->convertTo(4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot modify container when it is locked\n");
    EXPECT_EQ(c->getFormat(), 6);
    c->unlockPixels();
    // The same conversion succeeds once unlocked, so the lock was the only reason for the refusal.
    EXPECT_TRUE(c->convertTo(4));
}

// Three planes of the given sizes, filled with constants.
struct Planes {
    vq_ptr<imageContainer> y, cb, cr;
    // The caller picks the chroma size to suit the mode under test; nothing here checks that it
    // fits the luma size. With packed set, all three planes are made packed, so their row steps
    // follow their own widths.
    Planes(IntPair luma, IntPair chroma, uint8_t vy, uint8_t vcb, uint8_t vcr, bool packed = false) {
        y = make(7, luma.first, luma.second, packed);
        cb = make(8, chroma.first, chroma.second, packed);
        cr = make(9, chroma.first, chroma.second, packed);
        y->fill(vy);
        cb->fill(vcb);
        cr->fill(vcr);
    }
};

// With both chroma values at 128 the colour offsets vanish, so every output byte must equal the
// luma value 128 whatever the up-sampling does. That isolates sizes, cropping and locking. Halved
// chroma sizes round up: 7x5 luma in mode 4 goes with 4x3 chroma.
TEST(ContainerConvert, FromYCbCrPlanesGreyInEveryMode) {
    struct Case { int32_t mode; IntPair luma, chroma; };
    for (Case k : {Case{1, {5, 3}, {5, 3}}, Case{2, {5, 3}, {3, 3}}, Case{2, {1, 2}, {1, 2}}, Case{4, {7, 5}, {4, 3}}, Case{3, {7, 5}, {7, 3}}, Case{3, {4, 1}, {4, 1}},
                   Case{4, {2, 1}, {1, 1}}, Case{4, {64, 33}, {32, 17}}}) {
        SCOPED_TRACE("mode " + std::to_string(k.mode) + " " + std::to_string(k.luma.first) + "x" +
                     std::to_string(k.luma.second));
        Planes p(k.luma, k.chroma, 128, 128, 128);
        // Takes one column off the luma plane, except when it is a single column wide, which would
        // leave nothing: 5 becomes 4, 1 stays 1.
        p.y->crop(k.luma.first - (k.luma.first > 1), k.luma.second);
        vq_ptr<imageContainer> rgb;
        createImageContainer(rgb.put());
        ASSERT_TRUE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), k.mode));
        EXPECT_EQ(rgb->getFormat(), 4);
        EXPECT_EQ(rgb->getWidth(), p.y->getWidth());
        EXPECT_EQ(rgb->getHeight(), k.luma.second);
        EXPECT_EQ(rgb->getFullSize(), k.luma);
        // Brings back the cropped column, so the loop proves that the whole luma area was
        // converted and not just the visible part.
        rgb->uncrop();
        int32_t s;
        const uint8_t* d = pixels(rgb.get(), &s);
        for (int32_t yy = 0; yy < k.luma.second; ++yy)
            for (int32_t x = 0; x < 3 * k.luma.first; ++x) ASSERT_EQ(d[yy * s + x], 128) << x << "," << yy;
        EXPECT_EQ(p.y->getLockCount() + p.cb->getLockCount() + p.cr->getLockCount() + rgb->getLockCount(), 0);
    }
}

// The JFIF conversion of one sample with 16-bit fixed-point tables, as the
// JPEG library's decoder computes it.
uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// The factors are scaled by 65536 and 32768 adds one half before the shift. Green sums both
// products first, so it is rounded once. For y 100, cb 128, cr 228: red is 100 + (9220868 >> 16) =
// 240, green is 100 + (-4647432 >> 16) = 100 - 71 = 29, and blue stays 100. The negative shift
// must round downwards, not towards zero.
void jfifToRgb(int y, int cb, int cr, uint8_t* rgb) {
    const int x = cr - 128, z = cb - 128;
    rgb[0] = clampByte(y + ((91881 * x + 32768) >> 16));
    rgb[1] = clampByte(y + ((-22554 * z + 32768 - 46802 * x) >> 16));
    rgb[2] = clampByte(y + ((116130 * z + 32768) >> 16));
}

// The JPEG decoder's smooth ("fancy") chroma up-sampling of a w x h plane to
// 2w (or w) by 2h (or h), edge rows and columns repeated: the triangle filter
// 3/4 nearer + 1/4 farther, with its rounding biases.
std::vector<int> upsampleModel(const std::vector<int>& in, int w, int h, bool across, bool down) {
    // Clamping the coordinates is what repeats the edge rows and columns, so the far neighbour may
    // be -1 or one past the end.
    auto at = [&](int x, int y) { return in[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]; };
    const int W = across ? 2 * w : w, H = down ? 2 * h : h;
    std::vector<int> out(static_cast<size_t>(W * H));
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            const int y = down ? Y / 2 : Y, x = across ? X / 2 : X;
            // An even output row leans towards the input row before it and an odd one towards the
            // row after: outputs 2 and 3 both have input row 1 as the nearer one, with rows 0 and
            // 2 as the farther ones. Columns work the same way.
            const int farY = down ? (Y % 2 == 0 ? y - 1 : y + 1) : y;
            const int farX = across ? (X % 2 == 0 ? x - 1 : x + 1) : x;
            int v;
            if (across && down) {
                auto colSum = [&](int cx) { return 3 * at(cx, y) + at(cx, farY); };
                // The column sums stay unrounded at four times scale, so rounding happens once, in
                // the division by 16. For rows {0, 16} and {32, 48}, output (1,1) has column sums
                // 32 and 96, giving (96 + 96 + 7) >> 4 = 12.
                v = (3 * colSum(x) + colSum(farX) + (X % 2 == 0 ? 8 : 7)) >> 4;
            } else if (across) {
                // The bias alternates between 1 and 2 so that rounding does not drift one way. The
                // row {10, 20} becomes 10, 13, 17, 20: (30 + 20 + 2) >> 2 is 13 and (60 + 10 + 1)
                // >> 2 is 17.
                v = (3 * at(x, y) + at(farX, y) + (X % 2 == 0 ? 1 : 2)) >> 2;
                if (X == 0 || X == W - 1) v = at(x, y);
            } else if (down) {
                // Here the bias follows the output row, not the column, because the blend runs
                // between rows.
                v = (3 * at(x, y) + at(x, farY) + (Y % 2 == 0 ? 1 : 2)) >> 2;
            } else {
                v = at(x, y);
            }
            out[static_cast<size_t>(Y * W + X)] = v;
        }
    return out;
}

// Planes of random samples converted in every mode: every pixel equals the
// JPEG decoder's result for the same planes, worked by the model above, at
// odd and even sizes. The vector paths' colour conversion rounds a few
// samples one off the generic path's, so only the generic path is held to
// the exact value (the suite runs this test on it too).
TEST(ContainerConvert, FromYCbCrPlanesEqualsTheJpegDecodersPixels) {
    const int slack = processorDispatchIndex == 0 ? 0 : 1;
    // A fixed seed gives the same samples on every run, so a reported mismatch can be reproduced.
    std::mt19937 rng(20261213);
    for (const int32_t mode : {1, 2, 3, 4})
        for (const IntPair luma : {IntPair(37, 21), IntPair(64, 32), IntPair(2, 2), IntPair(3, 3)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << luma.first << "x" << luma.second);
            const bool across = mode == 2 || mode == 4, down = mode == 3 || mode == 4;
            // Odd luma sizes round the chroma size up so the last column and row still have a
            // sample: 37x21 in mode 4 needs 19x11.
            const IntPair chroma(across ? (luma.first + 1) / 2 : luma.first, down ? (luma.second + 1) / 2 : luma.second);
            vq_ptr<imageContainer> planes[3] = {make(7, luma.first, luma.second), make(8, chroma.first, chroma.second),
                                                make(9, chroma.first, chroma.second)};
            std::vector<int> samples[3];
            for (int p = 0; p < 3; ++p) {
                int32_t step;
                uint8_t* d = pixels(planes[p].get(), &step);
                const int32_t w = planes[p]->getWidth(), h = planes[p]->getHeight();
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        d[y * step + x] = static_cast<uint8_t>(rng());
                        // Keeps a copy without row padding, which is the layout upsampleModel
                        // indexes by width alone.
                        samples[p].push_back(d[y * step + x]);
                    }
            }
            vq_ptr<imageContainer> rgb;
            createImageContainer(rgb.put());
            ASSERT_TRUE(rgb->fromYCbCrPlanes(planes[0].get(), planes[1].get(), planes[2].get(), mode));
            ASSERT_EQ(rgb->getFormat(), 4);
            ASSERT_EQ(IntPair(rgb->getWidth(), rgb->getHeight()), luma);

            const std::vector<int> cb = upsampleModel(samples[1], chroma.first, chroma.second, across, down);
            const std::vector<int> cr = upsampleModel(samples[2], chroma.first, chroma.second, across, down);
            // The up-sampled row can be wider than the luma row: 37 columns need 19 chroma
            // samples, which become 38. Chroma is therefore indexed with this width and luma with
            // its own; using the luma width for both would shift every row after the first.
            const int upWidth = across ? 2 * chroma.first : chroma.first;
            int32_t step;
            const uint8_t* d = pixels(rgb.get(), &step);
            int32_t wrong = 0;
            std::string first;
            for (int32_t y = 0; y < luma.second; ++y)
                for (int32_t x = 0; x < luma.first; ++x) {
                    uint8_t expected[3];
                    const size_t c = static_cast<size_t>(y * upWidth + x);
                    jfifToRgb(samples[0][static_cast<size_t>(y * luma.first + x)], cb[c], cr[c], expected);
                    // Each sample beyond the tolerance is counted, but only the first is
                    // described, so a broken conversion gives one readable failure instead of
                    // thousands.
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(d[y * step + 3 * x + k] - expected[k]) > slack && wrong++ == 0)
                            first = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                                    ": " + std::to_string(d[y * step + 3 * x + k]) + " for " + std::to_string(expected[k]);
                }
            EXPECT_EQ(wrong, 0) << "first at " << first;
            for (const auto& p : planes) EXPECT_EQ(p->getLockCount(), 0);
            EXPECT_EQ(rgb->getLockCount(), 0);
        }
}

// Every refusal must return false and release whatever locks it took. The first set of planes fits
// mode 4, so each call using it with a wrong mode, a null plane or unallocated chroma differs from
// a valid one in that respect.
TEST(ContainerConvert, FromYCbCrPlanesFailures) {
    vq_ptr<imageContainer> rgb;
    createImageContainer(rgb.put());
    Planes p({8, 8}, {4, 4}, 10, 20, 30);
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), 0));
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), 5));
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), nullptr, p.cr.get(), 4));
    // Full-resolution chroma smaller than the luma plane would be read past its end.
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), 1));
    // Planes whose steps differ cannot be converted in one pass.
    Planes packed({40, 2}, {40, 2}, 1, 2, 3, true);
    vq_ptr<imageContainer> unpackedCb = make(8, 40, 2, false);
    EXPECT_FALSE(rgb->fromYCbCrPlanes(packed.y.get(), unpackedCb.get(), packed.cr.get(), 1));
    // Unallocated chroma.
    vq_ptr<imageContainer> emptyCb = make(8, 4, 4);
    vq_ptr<imageContainer> emptyCr = make(9, 4, 4);
    emptyCb->freeBuffer();
    emptyCr->freeBuffer();
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), emptyCb.get(), emptyCr.get(), 4));
    // Checked after the whole series of failures, so a lock leaked by an earlier call with these
    // containers shows here too.
    EXPECT_EQ(p.y->getLockCount() + emptyCb->getLockCount() + emptyCr->getLockCount() + rgb->getLockCount(), 0);
    // Locked target.
    uint8_t* d;
    int32_t s;
    rgb->lockPixels(&d, &s);
    testing::internal::CaptureStderr();
    // These planes and this mode match in size, so the expected message ties the refusal to the
    // lock on the target.
    EXPECT_FALSE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot modify container when it is locked\n");
    rgb->unlockPixels();
}

TEST(ContainerConvert, FromYCbCrPlanesPackedLuma) {
    // Packed planes of a width that is not a multiple of 32: the up-sampled
    // chroma follows Y's row layout.
    Planes p({10, 4}, {5, 2}, 90, 128, 128, true);
    vq_ptr<imageContainer> rgb;
    createImageContainer(rgb.put());
    ASSERT_TRUE(rgb->fromYCbCrPlanes(p.y.get(), p.cb.get(), p.cr.get(), 4));
    int32_t s;
    const uint8_t* d = pixels(rgb.get(), &s);
    // Neutral chroma leaves the luma value 90 in all 30 bytes of a row, 10 pixels of 3 channels; a
    // wrong row step for the chroma would bring in other bytes and tint some pixels.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(d[y * s + x], 90) << x << "," << y;
}

} // namespace
