// Seeds of the plain image readers: PNG files written by libpng in every
// colour type the reader takes, BMP files of 8, 24 and 32 bits and binary
// PPM and PGM files.
#include <png.h>

#include "tests/fuzz/seeds.h"
#include "tests/tiff/tiff_fixture.h"

using tifftest::Bytes;
using tifftest::pattern;

namespace {

void writeRows(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A PNG of the colour type and depth with pattern samples (and a palette or
// transparency where the type has them); empty when libpng fails.
Bytes png(int colourType, int depth, int width, int height, bool trns) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &out, writeRows, nullptr);
    png_set_IHDR(p, info, png_uint_32(width), png_uint_32(height), depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        png_set_PLTE(p, info, palette, 4);
        if (trns) {
            png_byte alpha[2] = {0, 128};
            png_set_tRNS(p, info, alpha, 2, nullptr);
        }
    }
    png_write_info(p, info);
    const int channels = png_get_channels(p, info);
    const size_t rowBytes = (size_t(width) * channels * depth + 7) / 8;
    Bytes rows = pattern(rowBytes * size_t(height), uint32_t(colourType + depth));
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (auto& b : rows) b &= 0x55; // indices 0..1 in every 2-bit field of the 8-bit samples
    for (int y = 0; y < height; ++y) png_write_row(p, rows.data() + size_t(y) * rowBytes);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

void le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// A bottom-up BMP with a 40-byte header of 8 (palette), 24 or 32 bits.
Bytes bmp(int bits, int width, int height) {
    const uint32_t rowBytes = (uint32_t(width) * uint32_t(bits) / 8 + 3) & ~3u;
    const uint32_t paletteBytes = bits == 8 ? 256 * 4 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    Bytes b = {'B', 'M'};
    le32(b, offset + rowBytes * uint32_t(height));
    le32(b, 0);
    le32(b, offset);
    le32(b, 40);
    le32(b, uint32_t(width));
    le32(b, uint32_t(height));
    le16(b, 1);
    le16(b, uint32_t(bits));
    le32(b, 0);
    le32(b, rowBytes * uint32_t(height));
    le32(b, 2835);
    le32(b, 2835);
    le32(b, bits == 8 ? 256 : 0);
    le32(b, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) le32(b, i * 0x010101u);
    Bytes px = pattern(rowBytes * uint32_t(height), uint32_t(bits));
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

Bytes pnm(const std::string& header, size_t bytes, uint32_t seed) {
    Bytes b(header.begin(), header.end());
    Bytes px = pattern(bytes, seed);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

} // namespace

FUZZ_SEEDS(png) {
    sink.put("rgb8.png", png(PNG_COLOR_TYPE_RGB, 8, 5, 4, false));
    sink.put("rgba8.png", png(PNG_COLOR_TYPE_RGBA, 8, 5, 4, false));
    sink.put("grey16.png", png(PNG_COLOR_TYPE_GRAY, 16, 5, 4, false));
    sink.put("grey_alpha.png", png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 5, 4, false));
    sink.put("palette_trns.png", png(PNG_COLOR_TYPE_PALETTE, 8, 5, 4, true));
}

FUZZ_SEEDS(bmp) {
    sink.put("rgb24.bmp", bmp(24, 5, 3));
    sink.put("rgb32.bmp", bmp(32, 4, 3));
    sink.put("palette8.bmp", bmp(8, 6, 2));
}

FUZZ_SEEDS(ppm) {
    sink.put("rgb.ppm", pnm("P6\n5 3\n255\n", 5 * 3 * 3, 1));
    sink.put("grey.pgm", pnm("P5\n# grey\n4 3\n255\n", 4 * 3, 2));
    sink.put("rgb16.ppm", pnm("P6\n3 2\n65535\n", 3 * 2 * 6, 3));
}
