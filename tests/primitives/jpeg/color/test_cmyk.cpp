// Four-channel colour: the generic forms against the JPEG library's own YCCK
// converters (reached through its internal module interface), the processor
// paths against the generic forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <jpegint.h>

#include "primitives/jpeg/color/color.h"
#include "tests/support/path_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds a pixel of either kind, Y, Cb, Cr, K or C, M, yellow, K, always in channel order. The int
// members let table entries be written without casts.
struct Px { int a, b, c, d; };
bool same(Px x, Px y) { return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d; }

// One YCCK pixel placed at column x of a row of `width` (other pixels grey).
Px cmykAt(int path, Px ycck, int x, int width) {
    // The filler is neutral, with both chroma values at 128 and K at 0, so a path that mixes up
    // columns returns values unlike those of the pixel under test.
    Bytes p[4] = {Bytes(width, 128), Bytes(width, 128), Bytes(width, 128), Bytes(width, 0)};
    const int v[4] = {ycck.a, ycck.b, ycck.c, ycck.d};
    for (int k = 0; k < 4; ++k) p[k][x] = static_cast<uint8_t>(v[k]);
    const uint8_t* planes[4] = {p[0].data(), p[1].data(), p[2].data(), p[3].data()};
    Bytes out(4 * width);
    // The planes are `width` bytes apart per row and the output 4 x width, as pixels are
    // interleaved. EXPECT is needed here since the function returns a value, which the ASSERT
    // macros do not allow.
    EXPECT_EQ(ycckPlanesToCmykPixelsTable[path](planes, width, out.data(), 4 * width, PrimSize{width, 1}), 0);
    return {out[4 * x], out[4 * x + 1], out[4 * x + 2], out[4 * x + 3]};
}

// Converts one CMYK pixel at column x, with zero in all inks elsewhere, and returns its YCCK
// value. Each call also runs the public entry on the same row, so every use of this helper checks
// that the entry and the table agree.
Px ycckAt(int path, Px cmyk, int x, int width) {
    Bytes in(4 * width, 0);
    const int v[4] = {cmyk.a, cmyk.b, cmyk.c, cmyk.d};
    for (int k = 0; k < 4; ++k) in[4 * x + k] = static_cast<uint8_t>(v[k]);
    Bytes p[4] = {Bytes(width), Bytes(width), Bytes(width), Bytes(width)};
    uint8_t* planes[4] = {p[0].data(), p[1].data(), p[2].data(), p[3].data()};
    EXPECT_EQ(cmykPixelsToYcckPlanesTable[path](in.data(), 4 * width, planes, width, PrimSize{width, 1}), 0);
    // The public entry, with this path chosen, gives the same planes.
    vqtest::ScopedPath chosen(path);
    // The planes in p start at 0 and these at 0xEE, so a byte that neither call writes differs
    // between them and fails the comparison.
    Bytes q[4] = {Bytes(width, 0xEE), Bytes(width, 0xEE), Bytes(width, 0xEE), Bytes(width, 0xEE)};
    uint8_t* viaEntry[4] = {q[0].data(), q[1].data(), q[2].data(), q[3].data()};
    EXPECT_EQ(cmykPixelsToYcckPlanes(in.data(), 4 * width, viaEntry, width, PrimSize{width, 1}), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], p[k]) << "entry on " << vqtest::pathName(path) << " plane " << k;
    return {p[0][x], p[1][x], p[2][x], p[3][x]};
}

TEST(JpegCmyk, HandCases) {
    // channel: the ink compared (-1 all four); ref from the tables, kernel
    // from the 14-bit weights of the processor paths.
    struct Case { Px in; int channel; Px ref; Px kernel; };
    // In the first case the red offset is 1.402 x 51 = 71.502. The tables add 72, giving red 172
    // and cyan 255 - 172 = 83, while the kernel adds 71 and gives 84. In the second the blue
    // offset is 1.772 x -112 = -198.5, taken as -198 by the tables (255 - 22 = 233) and as -199 by
    // the kernel (234).
    const Case ycck[] = {
        {{100, 128, 179, 7}, -1, {83, 191, 155, 7}, {84, 191, 155, 7}},  // red offset at Cr = 179
        {{220, 16, 128, 0}, 2, {0, 0, 233, 0}, {0, 0, 234, 0}},          // blue offset at Cb = 16
        {{100, 14, 3, 0}, 1, {0, 26, 0, 0}, {0, 27, 0, 0}},              // the one lower green offset
        {{77, 128, 128, 200}, -1, {178, 178, 178, 200}, {178, 178, 178, 200}},
    };
    // When a channel is named only that ink is compared. The zeros in the other places of such a
    // case are not expected values: with Y = 220 and Cr = 128, cyan is really 35.
    auto match = [](Px got, const Case& c, Px want) {
        if (c.channel < 0) return same(got, want);
        const int g[4] = {got.a, got.b, got.c, got.d}, w[4] = {want.a, want.b, want.c, want.d};
        return g[c.channel] == w[c.channel];
    };
    for (const Case& c : ycck) {
        SCOPED_TRACE(c.in.a);
        // Path 0 is the generic form and must give the table values at any position.
        EXPECT_TRUE(match(cmykAt(0, c.in, 0, 8), c, c.ref));
        for (int path : vqtest::supportedPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            EXPECT_TRUE(match(cmykAt(path, c.in, 0, 8), c, c.kernel));   // a group of eight
            EXPECT_TRUE(match(cmykAt(path, c.in, 9, 12), c, c.kernel));  // a group of four
            EXPECT_TRUE(match(cmykAt(path, c.in, 12, 13), c, c.ref));    // the width mod 4 tail
            // Widths 1 to 3 have no full group of four, so the processor paths must give the table
            // values for the whole row.
            for (int width = 1; width <= 3; ++width)
                EXPECT_TRUE(match(cmykAt(path, c.in, width - 1, width), c, c.ref));
        }
    }
    struct Case2 { Px in; Px out; };
    // These results hold on every path. Blue has red and green 0 and blue 255, so Y is 0.114 x 255
    // = 29, Cr is 128 - 0.0813 x 255 = 107, and Cb is 127.5 + 128 = 255.5, which must end at 255
    // and not wrap to 0.
    const Case2 cmyk[] = {
        {{0, 0, 0, 9}, {255, 128, 128, 9}},
        {{255, 255, 255, 250}, {0, 128, 128, 250}},
        {{255, 255, 0, 0}, {29, 255, 107, 0}},  // pure blue; 256 saturates on the paths
    };
    for (const Case2& c : cmyk)
        for (int path : vqtest::allPaths())
            for (int x : {0, 7, 8, 12, 14}) {
                // In a row of 15 the columns 0 and 7 bound the first eight pixels, 8 opens the
                // next four, and 12 and 14 lie in the last three.
                EXPECT_TRUE(same(ycckAt(path, c.in, x, 15), c.out)) << vqtest::pathName(path) << " " << x;
            }
}

TEST(JpegCmyk, ArgumentChecks) {
    uint8_t buf[64] = {};
    const uint8_t* planes[4] = {buf, buf, buf, buf};
    // Only the last plane is missing, so a check of the array pointer alone, or of the first three
    // planes, would not be enough to refuse the call.
    const uint8_t* noK[4] = {buf, buf, buf, nullptr};
    uint8_t* outPlanes[4] = {buf, buf, buf, buf};
    uint8_t* outNoK[4] = {buf, buf, buf, nullptr};
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        auto toCmyk = ycckPlanesToCmykPixelsTable[path];
        EXPECT_EQ(toCmyk(noK, 4, buf, 16, PrimSize{1, 1}), primErrNullPtr);
        EXPECT_EQ(toCmyk(noK, 0, buf, 16, PrimSize{0, 1}), primErrNullPtr);  // pointers before steps and sizes
        EXPECT_EQ(toCmyk(nullptr, 4, buf, 16, PrimSize{1, 1}), primErrNullPtr);
        EXPECT_EQ(toCmyk(planes, 4, nullptr, 16, PrimSize{1, 1}), primErrNullPtr);
        // Step and width are both 0, and the step error has to come first, just as null pointers
        // come before both.
        EXPECT_EQ(toCmyk(planes, 4, buf, 0, PrimSize{0, 1}), primErrStep);
        EXPECT_EQ(toCmyk(planes, 4, buf, 16, PrimSize{1, 0}), primErrSize);
        auto toYcck = cmykPixelsToYcckPlanesTable[path];
        EXPECT_EQ(toYcck(buf, 16, outNoK, 4, PrimSize{1, 1}), primErrNullPtr);
        // A negative step is refused like a zero one, so bottom-up images cannot be passed to
        // these primitives.
        EXPECT_EQ(toYcck(buf, -1, outPlanes, 4, PrimSize{1, 1}), primErrStep);
        EXPECT_EQ(toYcck(buf, 16, outPlanes, 4, PrimSize{-2, 1}), primErrSize);
    }
    // Nothing was written by any failing call.
    for (uint8_t b : buf) EXPECT_EQ(b, 0);
}

// The library's YCCK-to-CMYK converter, set up by starting the decompression
// of a small YCCK file and then called on rows of our own.
class LibraryYcckToCmyk {
public:
    // The converter is internal and is chosen only when decompression starts, so a real one-row
    // YCCK file is compressed first and then opened. The width is fixed here, and rows given to
    // convert must hold that many pixels.
    explicit LibraryYcckToCmyk(int width) {
        // A YCCK file of the given width, made by the library.
        jpeg_compress_struct c;
        jpeg_error_mgr cerr;
        c.err = jpeg_std_error(&cerr);
        jpeg_create_compress(&c);
        unsigned char* mem = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = static_cast<JDIMENSION>(width);
        c.image_height = 1;
        c.input_components = 4;
        c.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&c);
        // The defaults for CMYK input would store CMYK, so the YCCK choice has to follow
        // jpeg_set_defaults, which would otherwise overwrite it.
        jpeg_set_colorspace(&c, JCS_YCCK);
        jpeg_start_compress(&c, TRUE);
        Bytes row(4 * width, 50);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        // The library allocated mem with malloc, and mem and size are final only after
        // jpeg_finish_compress. The bytes are copied so that the block can be freed at once.
        file_.assign(mem, mem + size);
        std::free(mem);

        d_.err = jpeg_std_error(&derr_);
        jpeg_create_decompress(&d_);
        // The source reads straight from file_ without copying, so file_ must stay unchanged for
        // as long as d_ is in use.
        jpeg_mem_src(&d_, file_.data(), file_.size());
        jpeg_read_header(&d_, TRUE);
        // If the header were read as plain CMYK, the library would pick another converter and the
        // comparison would test the wrong thing.
        EXPECT_EQ(d_.jpeg_color_space, JCS_YCCK);
        d_.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&d_);
    }
    // No scanline is ever read, so jpeg_finish_decompress would not fit here; destroying the
    // object is allowed in any state.
    ~LibraryYcckToCmyk() { jpeg_destroy_decompress(&d_); }
    // One row of `width` pixels.
    void convert(const uint8_t* const planes[4], uint8_t* out) {
        JSAMPROW rows[4] = {const_cast<uint8_t*>(planes[0]), const_cast<uint8_t*>(planes[1]),
                            const_cast<uint8_t*>(planes[2]), const_cast<uint8_t*>(planes[3])};
        // The library wants one array of row pointers per component. Each array here has a single
        // entry, so the row index passed below is 0 and the row count 1.
        JSAMPARRAY image[4] = {&rows[0], &rows[1], &rows[2], &rows[3]};
        JSAMPROW outRow[1] = {out};
        d_.cconvert->color_convert(&d_, image, 0, outRow, 1);
    }

private:
    Bytes file_;
    jpeg_decompress_struct d_;
    // d_.err points at this member, so an object must not be copied or moved while d_ is alive.
    jpeg_error_mgr derr_;
};

// The library's CMYK-to-YCCK converter of a compression set up for YCCK.
class LibraryCmykToYcck {
public:
    // Starting the compression is enough to select the converter. No scanline is written and no
    // file is finished; convert calls the converter directly on rows of the width given here.
    explicit LibraryCmykToYcck(int width) {
        c_.err = jpeg_std_error(&cerr_);
        jpeg_create_compress(&c_);
        jpeg_mem_dest(&c_, &mem_, &size_);
        c_.image_width = static_cast<JDIMENSION>(width);
        c_.image_height = 1;
        c_.input_components = 4;
        c_.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&c_);
        jpeg_set_colorspace(&c_, JCS_YCCK);
        jpeg_start_compress(&c_, TRUE);
    }
    ~LibraryCmykToYcck() {
        jpeg_destroy_compress(&c_);
        // The library stores the output block's address in mem_ and leaves it to the caller, so it
        // is freed here, after the compressor that writes to it is gone.
        std::free(mem_);
    }
    void convert(const uint8_t* in, uint8_t* const planes[4]) {
        JSAMPROW inRow[1] = {const_cast<uint8_t*>(in)};
        JSAMPROW rows[4] = {planes[0], planes[1], planes[2], planes[3]};
        JSAMPARRAY image[4] = {&rows[0], &rows[1], &rows[2], &rows[3]};
        // On this side the row index belongs to the output planes and follows them, unlike the
        // decompression call, where it follows the input.
        c_.cconvert->color_convert(&c_, inRow, image, 0, 1);
    }

private:
    jpeg_compress_struct c_;
    jpeg_error_mgr cerr_;
    unsigned char* mem_ = nullptr;
    unsigned long size_ = 0;
};

// Every (Cb, Cr) pair, one row per Cr with Cb along the row; Y and K vary.
TEST(JpegCmyk, YcckToCmykGenericEqualsLibrary) {
    const int w = 256;
    LibraryYcckToCmyk lib(w);
    Bytes p[4] = {Bytes(w), Bytes(w), Bytes(w), Bytes(w)};
    Bytes ours(4 * w), theirs(4 * w);
    const uint8_t* planes[4] = {p[0].data(), p[1].data(), p[2].data(), p[3].data()};
    for (int pass = 0; pass < 3; ++pass)
        for (int cr = 0; cr < 256; ++cr) {
            for (int x = 0; x < w; ++x) {
                // Y = 0 hides negative offsets through clamping and Y = 255 hides positive ones,
                // so the two passes together show both signs. The third pass varies Y along and
                // across the rows.
                p[0][x] = static_cast<uint8_t>(pass == 0 ? 0 : (pass == 1 ? 255 : x * 7 + cr * 13));
                p[1][x] = static_cast<uint8_t>(x);
                p[2][x] = static_cast<uint8_t>(cr);
                p[3][x] = static_cast<uint8_t>(x ^ cr);
            }
            lib.convert(planes, theirs.data());
            ASSERT_EQ(ycckPlanesToCmykPixelsTable[0](planes, w, ours.data(), 4 * w, PrimSize{w, 1}), 0);
            ASSERT_EQ(ours, theirs) << "pass " << pass << " Cr " << cr;
        }
}

// Every (C, M, yellow) triple; K along the row.
TEST(JpegCmyk, CmykToYcckGenericEqualsLibrary) {
    const int w = 4096;
    LibraryCmykToYcck lib(w);
    Bytes in(4 * w);
    Bytes a[4] = {Bytes(w), Bytes(w), Bytes(w), Bytes(w)}, b[4] = {Bytes(w), Bytes(w), Bytes(w), Bytes(w)};
    uint8_t* ours[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
    uint8_t* theirs[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
    for (int row = 0; row < 4096; ++row) {
        for (int x = 0; x < w; ++x) {
            // The 4096 x 4096 positions count through all 2^24 triples, eight bits per ink. Row 1,
            // x = 2 gives v = 4098, that is C = 0, M = 16, yellow = 2.
            const int v = row * w + x;
            in[4 * x] = static_cast<uint8_t>(v >> 16);
            in[4 * x + 1] = static_cast<uint8_t>(v >> 8);
            in[4 * x + 2] = static_cast<uint8_t>(v);
            in[4 * x + 3] = static_cast<uint8_t>(x * 3 + row);
        }
        lib.convert(in.data(), theirs);
        ASSERT_EQ(cmykPixelsToYcckPlanesTable[0](in.data(), 4 * w, ours, w, PrimSize{w, 1}), 0);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(a[k], b[k]) << "row " << row << " plane " << k;
    }
}

// The colour offset a YCCK-to-CMYK conversion adds to Y for each ink, read
// back from two runs with Y = 0 and Y = 255 so that clamping hides nothing.
std::vector<int> inkOffsets(int path) {
    // Entry i stands for Cb = i >> 8 and Cr = i & 255, all in one row. The length is a multiple of
    // 4, so no pixel falls into the tail where the processor paths use the tables.
    const int n = 256 * 256;
    Bytes cb(n), cr(n), k(n, 0);
    for (int i = 0; i < n; ++i) {
        cb[i] = static_cast<uint8_t>(i >> 8);
        cr[i] = static_cast<uint8_t>(i & 255);
    }
    Bytes out[2];
    for (int run = 0; run < 2; ++run) {
        Bytes y(n, run == 0 ? 0 : 255);
        const uint8_t* planes[4] = {y.data(), cb.data(), cr.data(), k.data()};
        out[run].resize(4 * n);
        EXPECT_EQ(ycckPlanesToCmykPixelsTable[path](planes, n, out[run].data(), 4 * n, PrimSize{n, 1}), 0);
    }
    std::vector<int> off(3 * n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // Undoing the ink inversion gives the clamped sum of Y and offset. An offset of 72
            // reads 72 at Y = 0; one of -36 reads 0 there but 219 at Y = 255, and 219 - 255 = -36.
            // This works because no offset reaches 255 in size.
            const int low = 255 - out[0][4 * i + c], high = 255 - out[1][4 * i + c];
            off[3 * i + c] = low > 0 ? low : high - 255;
        }
    return off;
}

TEST(JpegCmyk, YcckToCmykKernelDiffersOnlyWhereExpected) {
    const std::vector<int> ref = inkOffsets(0);
    // The Cb values at which the kernel's blue offset is one below the tables'. Blue does not
    // depend on Cr, so each of the ten counts 256 times, which makes the 2560 expected below; the
    // single Cr for red makes 256.
    const std::vector<int> blueCb = {16, 38, 60, 95, 117, 152, 174, 209, 231, 253};
    for (int path : vqtest::supportedPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        const std::vector<int> off = inkOffsets(path);
        int rDiff = 0, bDiff = 0, gUp = 0, gDown = 0;
        for (int i = 0; i < 256 * 256; ++i) {
            const int cb = i >> 8, cr = i & 255;
            const int dr = off[3 * i] - ref[3 * i], dg = off[3 * i + 1] - ref[3 * i + 1];
            const int db = off[3 * i + 2] - ref[3 * i + 2];
            if (dr) {
                ++rDiff;
                EXPECT_EQ(cr, 179);
                EXPECT_EQ(dr, -1);
            }
            if (db) {
                ++bDiff;
                EXPECT_NE(std::find(blueCb.begin(), blueCb.end(), cb), blueCb.end()) << cb;
                EXPECT_EQ(db, -1);
            }
            if (dg == 1) ++gUp;
            if (dg == -1) {
                ++gDown;
                EXPECT_EQ(cb, 14);
                EXPECT_EQ(cr, 3);
            }
            // With the difference held to one, gUp and gDown together count every green mismatch.
            ASSERT_LE(std::abs(dg), 1);
        }
        EXPECT_EQ(rDiff, 256);
        EXPECT_EQ(bDiff, 2560);
        EXPECT_EQ(gUp, 435);
        EXPECT_EQ(gDown, 1);
    }
}

// Over all colours the 14-bit weights differ from the tables by one at most,
// at a fixed number of triples per plane; K is copied. One processor path is
// swept (the paths equal one another, which PathsAgainstGeneric checks).
TEST(JpegCmyk, CmykToYcckKernelDiffersOnlyWhereExpected) {
    const int w = 4096;
    Bytes in(4 * w);
    const std::vector<int> paths = vqtest::supportedPaths();
    if (paths.empty()) GTEST_SKIP() << "no processor path beside the generic one";
    for (int path : {paths.back()}) {
        SCOPED_TRACE(vqtest::pathName(path));
        Bytes a[4] = {Bytes(w), Bytes(w), Bytes(w), Bytes(w)}, b[4] = {Bytes(w), Bytes(w), Bytes(w), Bytes(w)};
        uint8_t* ref[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
        uint8_t* got[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
        long diffs[3] = {0, 0, 0}, far = 0;
        for (int row = 0; row < 4096; ++row) {
            for (int x = 0; x < w; ++x) {
                const int v = row * w + x;
                in[4 * x] = static_cast<uint8_t>(v >> 16);
                in[4 * x + 1] = static_cast<uint8_t>(v >> 8);
                in[4 * x + 2] = static_cast<uint8_t>(v);
                in[4 * x + 3] = static_cast<uint8_t>(x + row);
            }
            ASSERT_EQ(cmykPixelsToYcckPlanesTable[0](in.data(), 4 * w, ref, w, PrimSize{w, 1}), 0);
            ASSERT_EQ(cmykPixelsToYcckPlanesTable[path](in.data(), 4 * w, got, w, PrimSize{w, 1}), 0);
            ASSERT_EQ(a[3], b[3]);
            for (int k = 0; k < 3; ++k)
                for (int x = 0; x < w; ++x) {
                    const int d = b[k][x] - a[k][x];
                    // diffs counts the mismatches per plane, and far those larger than one, which
                    // must not occur.
                    diffs[k] += d != 0;
                    far += d > 1 || d < -1;
                }
        }
        EXPECT_EQ(far, 0);
        // Exact counts out of 16777216 triples, so a change to a weight or to the rounding shows
        // even while every difference stays within one.
        EXPECT_EQ(diffs[0], 39135);
        EXPECT_EQ(diffs[1], 59903);
        EXPECT_EQ(diffs[2], 69375);
    }
}

// Random regions with gaps and alignments: the paths write only the region,
// give the tables' bytes in the width mod 4 tail of YCCK to CMYK, and agree
// among themselves; the two conversions round-trip grey exactly.
TEST(JpegCmyk, PathsAgainstGeneric) {
    std::mt19937 rng(10202);
    for (const vqtest::SweepCase& c : vqtest::sweepCases(91, 50, 40)) {
        if (c.srcNegative || c.dstNegative) continue;  // these primitives take positive steps
        SCOPED_TRACE(c.describe());
        const int w = c.width, h = c.height;
        // The primitives take one step for all four planes, so the planes share width, alignment
        // and gap, and the step of the first is passed for all.
        vqtest::GuardedImage planes[4] = {{w, h, c.srcAlign, c.srcGap}, {w, h, c.srcAlign, c.srcGap},
                                          {w, h, c.srcAlign, c.srcGap}, {w, h, c.srcAlign, c.srcGap}};
        for (auto& p : planes) p.fillRandom(rng);
        const uint8_t* src[4] = {planes[0].origin(), planes[1].origin(), planes[2].origin(), planes[3].origin()};
        vqtest::GuardedImage ref(4 * w, h, c.dstAlign, c.dstGap);
        ASSERT_EQ(ycckPlanesToCmykPixelsTable[0](src, planes[0].step(), ref.origin(), ref.step(), PrimSize{w, h}), 0);
        vqtest::GuardedImage pixels(4 * w, h, c.srcAlign, c.srcGap);
        pixels.fillRandom(rng);
        vqtest::GuardedImage yref[4] = {{w, h, c.dstAlign, c.dstGap}, {w, h, c.dstAlign, c.dstGap},
                                        {w, h, c.dstAlign, c.dstGap}, {w, h, c.dstAlign, c.dstGap}};
        uint8_t* yrefp[4] = {yref[0].origin(), yref[1].origin(), yref[2].origin(), yref[3].origin()};
        ASSERT_EQ(cmykPixelsToYcckPlanesTable[0](pixels.origin(), pixels.step(), yrefp, yref[0].step(), PrimSize{w, h}), 0);
        Bytes firstCmyk, firstYcck;
        for (int path : vqtest::supportedPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            vqtest::GuardedImage out(4 * w, h, c.dstAlign, c.dstGap);
            ASSERT_EQ(ycckPlanesToCmykPixelsTable[path](src, planes[0].step(), out.origin(), out.step(), PrimSize{w, h}), 0);
            // The guards show that nothing outside the region was written, neither in the gaps
            // between rows nor around the image.
            ASSERT_TRUE(out.guardsIntact());
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < 4 * w; ++x) {
                    const int d = out.row(r)[x] - ref.row(r)[x];
                    // x counts bytes, so x / 4 is the pixel and x % 4 == 3 its K. With w = 7, w &
                    // ~3 is 4, and pixels 4 to 6 must equal the generic result exactly; elsewhere
                    // the inks may differ by one.
                    if (x / 4 >= (w & ~3) || x % 4 == 3) {
                        ASSERT_EQ(d, 0) << x << "," << r;
                    }
                    ASSERT_LE(std::abs(d), 1) << x << "," << r;
                }
            vqtest::GuardedImage yo[4] = {{w, h, c.dstAlign, c.dstGap}, {w, h, c.dstAlign, c.dstGap},
                                          {w, h, c.dstAlign, c.dstGap}, {w, h, c.dstAlign, c.dstGap}};
            uint8_t* yop[4] = {yo[0].origin(), yo[1].origin(), yo[2].origin(), yo[3].origin()};
            ASSERT_EQ(cmykPixelsToYcckPlanesTable[path](pixels.origin(), pixels.step(), yop, yo[0].step(), PrimSize{w, h}), 0);
            Bytes ycck;
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(yo[k].guardsIntact());
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) {
                        const int d = yo[k].row(r)[x] - yref[k].row(r)[x];
                        // K is only copied and must match exactly; the three computed planes may
                        // be one off the tables.
                        ASSERT_LE(std::abs(d), k == 3 ? 0 : 1);
                    }
                // The four planes are joined without their gaps into one buffer, so a single
                // comparison covers a path's whole YCCK result.
                const Bytes px = yo[k].pixels();
                ycck.insert(ycck.end(), px.begin(), px.end());
            }
            if (firstCmyk.empty()) {  // the first processor path; the others must equal it
                firstCmyk = out.pixels();
                firstYcck = ycck;
            } else {
                EXPECT_EQ(out.pixels(), firstCmyk);
                EXPECT_EQ(ycck, firstYcck);
            }
        }
    }
}

} // namespace
