// The JPEG stream bridge: the stream data source skipping markers that span
// its buffer, marker copying between a decompressor and a compressor, and
// the plane buffer's set-up; djpeg and a marker walker of the test's own are
// the oracles.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "jpeg/jpeg_bridge.h"
#include "tests/jpeg/container_pixels.h"
#include "tests/jpeg/jpeg_fixtures.h"

using namespace jpegtest;

namespace {

// A marker segment: APPn or COM with its payload.
std::string segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::string s;
    s += '\xFF';
    s += static_cast<char>(marker);
    s += static_cast<char>(length >> 8);
    s += static_cast<char>(length & 0xFF);
    return s + payload;
}

// A payload of n bytes that never holds 0xFF.
std::string filler(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) % 250);
    return s;
}

// The JPEG with the segments placed right after its JFIF marker.
std::string withSegments(const std::string& jpeg, const std::vector<std::string>& segments) {
    // SOI (2) and the JFIF APP0 cjpeg writes first.
    const size_t app0Length = (static_cast<uint8_t>(jpeg[4]) << 8) | static_cast<uint8_t>(jpeg[5]);
    std::string out = jpeg.substr(0, 4 + app0Length);
    for (const std::string& s : segments) out += s;
    return out + jpeg.substr(4 + app0Length);
}

// The marker segments before the first scan, in file order.
std::vector<std::pair<uint8_t, std::string>> headerSegments(const std::string& jpeg) {
    std::vector<std::pair<uint8_t, std::string>> out;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
        const size_t length = (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
        out.emplace_back(marker, jpeg.substr(at + 4, length - 2));
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return out;
}

std::string streamBytes(vq_stream* s) {
    std::string out;
    s->seek(0, 0);
    char buffer[4096];
    for (int32_t n; (n = s->read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
}

using jpegtest::pixelsOf;

TEST(JpegBridge, StreamSourceSkipsMarkersAcrossItsBuffer) {
    // Segments the library skips (an APP1 and a comment, which nothing asks
    // to keep), of lengths that end inside the first buffer, exactly at its
    // end and several buffers further: the image after them decodes as
    // djpeg decodes the same bytes.
    const std::string jpeg = cjpeg("-quality 80", 40, 24);
    const struct {
        size_t app1, comment;
    } cases[] = {{10, 3}, {4000, 74}, {4069, 0}, {4076, 5000}, {12000, 40000}, {65533, 65533}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.app1) + " + " + std::to_string(c.comment));
        std::vector<std::string> segments = {segment(0xE1, filler(c.app1, 1))};
        if (c.comment > 0) segments.push_back(segment(0xFE, filler(c.comment, 2)));
        const std::string bytes = withSegments(jpeg, segments);
        vq_ptr<vq_stream> stream;
        ASSERT_EQ(openMemoryStream(bytes.data(), bytes.size(), stream.put()), 0);
        imageContainer* decoded = nullptr;
        ASSERT_TRUE(decodeJpegStream(stream.get(), &decoded, 4));
        vq_ptr<imageContainer> image = vq_ptr<imageContainer>::adopt(decoded);
        ASSERT_EQ(IntPair(image->getWidth(), image->getHeight()), IntPair(40, 24));
        const Pnm expected = parsePnm(runTool("djpeg", "-pnm", bytes));
        EXPECT_TRUE(pixelsOf(image.get()) == expected.pixels);
        EXPECT_TRUE(jpegFrameFits(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                  IntPair(40, 24)));
    }
}

// Copies a JPEG's coefficients into a new JPEG, marker copying set to the
// option on both sides.
std::string transcode(const std::string& jpeg, JpegCopyMarkers option) {
    vq_ptr<vq_stream> in, out;
    EXPECT_EQ(openMemoryStream(jpeg.data(), jpeg.size(), in.put()), 0);
    EXPECT_EQ(createMemoryWriteStream(4096, out.put()), 0);
    JpegDecompressor d;
    JpegCompressor c;
    EXPECT_TRUE(createJpegCompress(c));
    jvirt_barray_ptr* arrays = nullptr;
    vq_stream* source = in.get();
    EXPECT_TRUE(d.guarded([&] {
        jpegStreamSource(&d.info, source);
        jcopyMarkersSetup(&d.info, option);
        jpeg_read_header(&d.info, TRUE);
        arrays = jpeg_read_coefficients(&d.info);
    }));
    vq_stream* destination = out.get();
    EXPECT_TRUE(c.guarded([&] {
        jpegStreamDestination(&c.info, destination);
        jpeg_copy_critical_parameters(&d.info, &c.info);
        jpeg_write_coefficients(&c.info, arrays);
        jcopyMarkersExecute(&d.info, &c.info, option);
    }));
    EXPECT_TRUE(finishJpegCompress(c));
    return streamBytes(out.get());
}

TEST(JpegBridge, CopiedMarkersAreTheSourcesOwnExceptItsJfif) {
    // With every marker copied, the new JPEG holds its compressor's JFIF
    // marker once, then the source's APPn and comment segments with their
    // payloads as they were, in their order; with none copied only the JFIF
    // marker. Either way the coefficients, so the pixels, are the source's.
    const std::string exif = "Exif" + std::string(2, '\0') + filler(300, 3);
    const std::string icc = "ICC_PROFILE" + std::string(1, '\0') + filler(5000, 4);
    const std::string comment = "made for the marker test";
    const std::string source = withSegments(cjpeg("-quality 75 -sample 2x2", 48, 32),
                                            {segment(0xE1, exif), segment(0xFE, comment), segment(0xE2, icc)});
    const std::string pixels = runTool("djpeg", "-pnm", source);
    for (const JpegCopyMarkers option : {JpegCopyMarkers::All, JpegCopyMarkers::None}) {
        const bool all = option == JpegCopyMarkers::All;
        SCOPED_TRACE(all ? "all" : "none");
        const std::string copy = transcode(source, option);
        std::vector<std::pair<uint8_t, std::string>> markers;
        for (const auto& m : headerSegments(copy))
            if ((m.first >= 0xE0 && m.first <= 0xEF) || m.first == 0xFE) markers.push_back(m);
        ASSERT_FALSE(markers.empty());
        EXPECT_EQ(markers[0].first, 0xE0);
        EXPECT_EQ(markers[0].second.substr(0, 5), std::string("JFIF\0", 5));
        const std::vector<std::pair<uint8_t, std::string>> rest(markers.begin() + 1, markers.end());
        const std::vector<std::pair<uint8_t, std::string>> expected =
            all ? std::vector<std::pair<uint8_t, std::string>>{{0xE1, exif}, {0xFE, comment}, {0xE2, icc}}
                : std::vector<std::pair<uint8_t, std::string>>{};
        EXPECT_EQ(rest, expected);
        EXPECT_TRUE(runTool("djpeg", "-pnm", copy) == pixels);
    }
}

// The table the quality estimate holds for each quality 1..100 is the one
// the system's libjpeg sets for that quality in a baseline stream, and the
// one the rule gives: the standard luminance table of ITU-T T.81 Annex K
// scaled by 5000 / q below 50 and 200 - 2q from 50 on, rounded, kept within
// 1..255.
TEST(JpegBridge, ScaledLuminanceTablesAreTheLibrarysAtEveryQuality) {
    static const int annexK[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    for (int q = 1; q <= 100; ++q) {
        SCOPED_TRACE("quality " + std::to_string(q));
        const int* table = scaledLuminanceTable(q);
        ASSERT_NE(table, nullptr);
        jpeg_set_quality(&c, q, TRUE);
        const JQUANT_TBL* library = c.quant_tbl_ptrs[0];
        ASSERT_NE(library, nullptr);
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        for (int k = 0; k < 64; ++k) {
            const int rule = std::min(255, std::max(1, (annexK[k] * scale + 50) / 100));
            EXPECT_EQ(table[k], rule) << "position " << k;
            EXPECT_EQ(table[k], library->quantval[k]) << "position " << k;
        }
    }
    jpeg_destroy_compress(&c);
    // Quality 50 is the table itself, 100 all ones and 1 all 255s.
    EXPECT_TRUE(std::equal(annexK, annexK + 64, scaledLuminanceTable(50)));
    EXPECT_TRUE(std::all_of(scaledLuminanceTable(100), scaledLuminanceTable(100) + 64, [](int v) { return v == 1; }));
    EXPECT_TRUE(std::all_of(scaledLuminanceTable(1), scaledLuminanceTable(1) + 64, [](int v) { return v == 255; }));
    EXPECT_EQ(scaledLuminanceTable(0), nullptr);
    EXPECT_EQ(scaledLuminanceTable(101), nullptr);
}

TEST(JpegBridge, PlaneBufferSetUp) {
    // Without component info the buffer is not configured and moves nothing.
    JpegPlaneBuffer none;
    EXPECT_TRUE(none.setup(nullptr, 2, 16, 8));
    EXPECT_FALSE(none.isConfigured());
    EXPECT_EQ(none.rowArray(), nullptr);
    EXPECT_EQ(none.width(), 0);
    uint8_t dst[64] = {};
    EXPECT_EQ(none.copyToPlane(dst, 8, 16, 16), 0);
    vq_ptr<imageContainer> plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(plane->create(8, 8, 8, false));
    EXPECT_EQ(none.fillFromPlane(plane.get(), 0, 8), 0);

    // Rows per batch r = luma rows x v / maxV; when that is 0, one row per
    // batch, the last batch one row too. Otherwise the last batch holds the
    // component's height mod r rows (r when that is 0).
    const struct {
        int v, maxV, lumaRows, height;
        int batch, lastBatch;
    } cases[] = {
        {1, 2, 1, 5, 1, 1}, {1, 2, 16, 21, 8, 5}, {2, 2, 16, 32, 16, 16}, {1, 1, 8, 17, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("v " + std::to_string(c.v) + " of " + std::to_string(c.maxV) + ", " + std::to_string(c.lumaRows) +
                     " luma rows");
        jpeg_component_info comp{};
        comp.v_samp_factor = c.v;
        comp.h_samp_factor = 1;
        comp.downsampled_width = 10;
        comp.downsampled_height = static_cast<JDIMENSION>(c.height);
        comp.width_in_blocks = 2;
        JpegPlaneBuffer b;
        ASSERT_TRUE(b.setup(&comp, c.maxV, c.lumaRows, 8));
        EXPECT_TRUE(b.isConfigured());
        EXPECT_EQ(b.batchRows(), c.batch);
        EXPECT_EQ(b.width(), 10);
        ASSERT_NE(b.rowArray(), nullptr);
        // The rows of the last batch, asked for more than it holds.
        std::vector<uint8_t> out(static_cast<size_t>(16 * 64), 0);
        b.setLastBatch(true);
        EXPECT_EQ(b.copyToPlane(out.data(), 16, 64, 64), c.lastBatch);
        b.rewind();
        b.setLastBatch(false);
        EXPECT_EQ(b.copyToPlane(out.data(), 16, 64, 64), c.batch);
        EXPECT_TRUE(b.isExhausted());
    }
}

} // namespace
