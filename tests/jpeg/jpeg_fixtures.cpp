/*
 * Makes deterministic pictures and JPEG streams for tests and reads them back through routes that
 * do not share the tested decoder: command-line tools, the libjpeg API and the TurboJPEG API.
 * Pictures go from a pattern generator through a tool run, while streams with unusual component
 * counts or inks are written with libjpeg and, past four components, patched byte by byte. The
 * libjpeg helpers all install the same error manager, which turns a fatal library error into a
 * jump back to the helper, so the codec object is still destroyed and the failure is returned or
 * reported. Coefficients are copied into plain vectors, so block comparisons need no live
 * decompressor.
 */
#include "tests/jpeg/jpeg_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <jpeglib.h>
}
#include <turbojpeg.h>

#include "support/test_env.h"

namespace jpegtest {

// Each sample is a slope, a step of 0, 20 or 40 and noise of 0 to 23. The generator advances once
// per sample in raster order, so equal arguments give equal bytes, and changing the loop order
// would change every picture made here.
std::string pnmBytes(int width, int height, bool grey, int seed) {
    const int channels = grey ? 1 : 3;
    std::string out = (grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                int v = (x * (3 + c) + y * (5 - c)) / 2 + ((x / 7 + y / 5 + c) % 3) * 20 +
                        static_cast<int>((state >> 24) % 24);
                // Sums past 255 wrap instead of clamping, which adds sharp edges: x = 255, y = 0,
                // c = 2 without noise gives 637 + 40 = 677, stored as 165.
                out.push_back(static_cast<char>(v & 0xFF));
            }
        }
    }
    return out;
}

std::string runTool(const std::string& tool, const std::string& options, const std::string& input,
                    int expectedStatus) {
    const std::string path = vqtest::requireTool(tool);
    if (path.empty()) return {};
    // The counter gives each call its own directory name, so a later run cannot pick up an earlier
    // run's output.
    static int counter = 0;
    const std::string dir = vqtest::scratchDir("jpegtool" + std::to_string(counter++));
    const std::string in = dir + "/in", out = dir + "/out";
    EXPECT_TRUE(vqtest::writeFile(in, input));
    // The options go into the shell command unquoted, so one string can carry several of them. The
    // tool's messages are dropped; only its status and output file count.
    const std::string command = path + " " + options + " -outfile " + out + " " + in + " 2>/dev/null";
    const int rc = vqtest::runCommand(command);
    if (expectedStatus >= 0) {
        EXPECT_EQ(rc, expectedStatus) << command;
    }
    // A wrong status marks the test failed but does not stop here, so callers still receive
    // whatever the output file holds.
    return vqtest::readFile(out);
}

std::string cjpeg(const std::string& options, int width, int height, bool grey, int seed) {
    return runTool("cjpeg", options, pnmBytes(width, height, grey, seed));
}

// Reads the header first, because the size and subsampling found there determine the three plane
// buffers that the decoder then fills.
std::vector<std::string> turboPlanes(const std::string& jpeg, int widths[3], int heights[3]) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, samp = 0, colours = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, bytes, jpeg.size(), &width, &height, &samp, &colours), 0);
    // libturbojpeg pads the luma plane to whole MCUs; the chroma planes are
    // the rounded-up fraction of the image already.
    std::vector<std::string> padded(3);
    unsigned char* planes[3];
    int strides[3];
    for (int p = 0; p < 3; ++p) {
        strides[p] = tjPlaneWidth(p, width, samp);
        padded[p].resize(static_cast<size_t>(strides[p]) * static_cast<size_t>(tjPlaneHeight(p, height, samp)));
        planes[p] = reinterpret_cast<unsigned char*>(padded[p].data());
        // The reported luma size is the image's own, while the stride keeps the padded width.
        // Chroma needs no such cut: a 35-pixel-wide image with chroma halved across has chroma
        // rows of 18.
        widths[p] = p == 0 ? width : strides[p];
        heights[p] = p == 0 ? height : tjPlaneHeight(p, height, samp);
    }
    EXPECT_EQ(tjDecompressToYUVPlanes(tj, bytes, jpeg.size(), planes, width, strides, height, 0), 0);
    tjDestroy(tj);
    std::vector<std::string> out(3);
    // Copies only the visible part of each row, stepping by the stride, so luma padding never
    // reaches a comparison.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < heights[p]; ++r)
            out[p] += padded[p].substr(static_cast<size_t>(r) * strides[p], static_cast<size_t>(widths[p]));
    return out;
}

Pnm parsePnm(const std::string& bytes) {
    Pnm p;
    std::istringstream s(bytes);
    std::string magic;
    int maxval = 0;
    s >> magic >> p.width >> p.height >> maxval;
    // Takes exactly the one whitespace byte that ends the header. Skipping whitespace in general
    // would also swallow first pixels with values such as 10 or 32.
    s.get();
    p.channels = magic == "P6" ? 3 : 1;
    p.pixels = bytes.substr(static_cast<size_t>(s.tellg()));
    return p;
}

using SampleFn = std::function<uint8_t(int x, int y, int component)>;
// Declared ahead of its definition for the callers in between; the default arguments can stand
// only once, so they are here.
std::string writeJpeg(int width, int height, int components, int quality, J_COLOR_SPACE stored = JCS_UNKNOWN,
                      const SampleFn& sample = nullptr);

namespace {
// The library knows only the pub part. It must stay the first member, since testErrorExit casts
// the library's pointer back to the whole struct.
struct TestErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in the setjmp last armed on this manager, whose function must still be running.
extern "C" void testErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<TestErrorManager*>(cinfo->err)->jump, 1);
}
// Silences warnings and trace messages. Warnings do not stop a read, so Coefficients::ok means
// only that no fatal error occurred.
extern "C" void quietMessage(j_common_ptr, int) {}

// Fills k from an already created decompressor; returns false on error.
bool readInto(jpeg_decompress_struct& info, TestErrorManager& err, const std::string& jpeg, Coefficients& k) {
    // After a jump k may be partly filled; the caller learns this from the false result and still
    // owns the decompressor.
    if (setjmp(err.jump) != 0) return false;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    k.width = static_cast<int>(info.image_width);
    k.height = static_cast<int>(info.image_height);
    k.restartInterval = static_cast<int>(info.restart_interval);
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& ci = info.comp_info[c];
        k.h.push_back(ci.h_samp_factor);
        k.v.push_back(ci.v_samp_factor);
        k.blocksAcross.push_back(static_cast<int>(ci.width_in_blocks));
        k.blocksDown.push_back(static_cast<int>(ci.height_in_blocks));
        std::vector<int16_t> all;
        for (JDIMENSION r = 0; r < ci.height_in_blocks; ++r) {
            // Fetches one block row for reading only. The pointer is good only until the next
            // access to the array, so the row is copied at once.
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c], r, 1,
                                                               FALSE);
            for (JDIMENSION b = 0; b < ci.width_in_blocks; ++b)
                all.insert(all.end(), row[0][b], row[0][b] + DCTSIZE2);
        }
        k.blocks.push_back(std::move(all));
    }
    // Must follow the copying, because finishing releases the virtual arrays that hold the
    // coefficients.
    jpeg_finish_decompress(&info);
    return true;
}
} // namespace

std::string cmykJpeg(int width, int height, int quality, bool ycck, const SampleFn& ink) {
    return writeJpeg(width, height, 4, quality, ycck ? JCS_YCCK : JCS_CMYK, ink);
}

std::string withoutAdobeMarker(const std::string& jpeg) {
    std::string out = jpeg;
    // The position is not advanced after an erase: what followed the segment slides to the same
    // place, so adjacent APP14 segments are all found.
    size_t at = 0;
    bool found = false;
    // APP14 segments stand between SOI and the frame header.
    while ((at = out.find("\xFF\xEE", at)) != std::string::npos && at < out.find("\xFF\xC0") && at + 3 < out.size()) {
        const size_t length =
            (static_cast<size_t>(static_cast<uint8_t>(out[at + 2])) << 8) | static_cast<uint8_t>(out[at + 3]);
        // The stored length counts its own two bytes but not the marker's, hence the added 2: a
        // length of 14 removes 16 bytes.
        out.erase(at, 2 + length);
        found = true;
    }
    if (!found) ADD_FAILURE() << "no Adobe marker to take out";
    return out;
}

std::string decodedYCbCr(const std::string& jpeg, int* width, int* height) {
    jpeg_decompress_struct info;
    TestErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = testErrorExit;
    jpeg_create_decompress(&info);
    std::string out;
    bool ok = false;
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
                     static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        // Has to be set between reading the header, which picks a default, and starting the
        // decoder. Asking for the stored colour space leaves out the conversion.
        info.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&info);
        *width = static_cast<int>(info.output_width);
        *height = static_cast<int>(info.output_height);
        const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
        out.resize(rowBytes * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW r = reinterpret_cast<JSAMPROW>(&out[rowBytes * info.output_scanline]);
            jpeg_read_scanlines(&info, &r, 1);
        }
        jpeg_finish_decompress(&info);
        // Reached only without a library error. The extra conditions reject streams stored in
        // another colour space and decoding without smooth up-sampling, where the samples would
        // not be the promised ones.
        ok = info.jpeg_color_space == JCS_YCbCr && info.do_fancy_upsampling;
    }
    jpeg_destroy_decompress(&info);
    if (!ok) {
        ADD_FAILURE() << "the JPEG library decoded no YCbCr picture";
        out.clear();
    }
    return out;
}

std::string componentsJpeg(int width, int height, int components) {
    if (components <= 4) return writeJpeg(width, height, components, 75);
    // The library codes at most four components: the frame header of a
    // one-component stream is given the others (ids 1 to n, 1 x 1, table 0)
    // and its scan header the first four, which is as many as a scan holds.
    const std::string one = writeJpeg(width, height, 1, 75);
    const size_t sof = one.find("\xFF\xC0"), sos = one.find("\xFF\xDA");
    if (sof == std::string::npos || sos == std::string::npos) {
        ADD_FAILURE() << "no one-component stream to extend";
        return {};
    }
    auto length = [&](size_t at) { return (static_cast<size_t>(static_cast<uint8_t>(one[at + 2])) << 8) | static_cast<uint8_t>(one[at + 3]); };
    const int inScan = 4;
    std::string frame = "\xFF\xC0";
    frame += static_cast<char>(0);
    // The high length byte is fixed at 0, so the frame header can describe at most 82 components
    // (8 + 3 x 82 = 254). Five components give 23.
    frame += static_cast<char>(8 + 3 * components);
    frame += one.substr(sof + 4, 5);  // precision, height, width
    frame += static_cast<char>(components);
    // The brace form keeps the zero byte; a string literal would end at it.
    for (int c = 1; c <= components; ++c) frame += std::string{static_cast<char>(c), '\x11', '\0'};
    std::string scan = "\xFF\xDA";
    scan += static_cast<char>(0);
    scan += static_cast<char>(6 + 2 * inScan);
    scan += static_cast<char>(inScan);
    for (int c = 1; c <= inScan; ++c) scan += std::string{static_cast<char>(c), '\0'};
    scan += std::string{'\0', '\x3F', '\0'};
    // Everything but the two headers is kept: the segments before the frame header, the tables
    // between the headers, and the coded data after the scan header.
    return one.substr(0, sof) + frame + one.substr(sof + 2 + length(sof), sos - sof - 2 - length(sof)) + scan +
           one.substr(sos + 2 + length(sos));
}

std::string writeJpeg(int width, int height, int components, int quality, J_COLOR_SPACE stored,
                      const SampleFn& sample) {
    jpeg_compress_struct c;
    TestErrorManager err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = testErrorExit;
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    std::string out;
    std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(components));
    if (setjmp(err.jump) == 0) {
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = static_cast<JDIMENSION>(width);
        c.image_height = static_cast<JDIMENSION>(height);
        // Unknown colour space makes the library store the components unconverted. It must be set
        // before jpeg_set_defaults, which derives the stored colour space from it; an explicit
        // choice then overrides that.
        c.in_color_space = components == 4 ? JCS_CMYK : JCS_UNKNOWN;
        c.input_components = components;
        jpeg_set_defaults(&c);
        if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, stored);
        jpeg_set_quality(&c, quality, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            const int y = static_cast<int>(c.next_scanline);
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = sample ? sample(static_cast<int>(i) / components, y, static_cast<int>(i) % components)
                                : static_cast<uint8_t>(i * 7 + c.next_scanline * 3);
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        out.assign(reinterpret_cast<char*>(buf), size);
    }
    if (out.empty()) ADD_FAILURE() << "the JPEG library wrote no stream of " << components << " components";
    jpeg_destroy_compress(&c);
    // The library allocated this buffer with malloc for its caller, and destroying the compressor
    // does not release it.
    free(buf);
    return out;
}

Coefficients readCoefficients(const std::string& jpeg) {
    Coefficients k;
    jpeg_decompress_struct info;
    TestErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = testErrorExit;
    err.pub.emit_message = quietMessage;
    jpeg_create_decompress(&info);
    k.ok = readInto(info, err, jpeg, k);
    jpeg_destroy_decompress(&info);
    return k;
}

// The result points into k and lives no longer than its vectors. Indices are not checked. With 4
// blocks across, block (1, 2) starts at (2 x 4 + 1) x 64 = 576.
const int16_t* block(const Coefficients& k, int c, int bx, int by) {
    return k.blocks[static_cast<size_t>(c)].data() +
           (static_cast<size_t>(by) * static_cast<size_t>(k.blocksAcross[static_cast<size_t>(c)]) +
            static_cast<size_t>(bx)) * 64;
}

bool sameBlocks(const Coefficients& part, const Coefficients& whole, int lumaBx, int lumaBy, std::string* why) {
    if (!part.ok || !whole.ok || part.blocks.size() != whole.blocks.size()) {
        if (why) *why = "unreadable or different component counts";
        return false;
    }
    for (size_t c = 0; c < part.blocks.size(); ++c) {
        // With 2x2 luma sampling, a luma offset of 32 blocks becomes 16 in chroma. The division
        // rounds down, so offsets should be whole MCUs.
        const int ox = lumaBx * whole.h[c] / whole.h[0], oy = lumaBy * whole.v[c] / whole.v[0];
        for (int by = 0; by < part.blocksDown[c]; ++by) {
            for (int bx = 0; bx < part.blocksAcross[c]; ++bx) {
                // The range test comes first, so a part reaching beyond the whole counts as a
                // difference and is never read out of bounds. 128 bytes are 64 coefficients of two
                // bytes.
                if (bx + ox >= whole.blocksAcross[c] || by + oy >= whole.blocksDown[c] ||
                    std::memcmp(block(part, static_cast<int>(c), bx, by),
                                block(whole, static_cast<int>(c), bx + ox, by + oy), 128) != 0) {
                    if (why)
                        *why = "component " + std::to_string(c) + " block (" + std::to_string(bx) + ", " +
                               std::to_string(by) + ") differs";
                    return false;
                }
            }
        }
    }
    return true;
}

std::string toString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

} // namespace jpegtest
