// Strip and tile geometry of the current directory: which strip or tile
// holds a pixel, how many there are, and how many bytes they decode to.
#include "tiff/vqtiff_internal.h"

namespace vqtiff {

namespace {

// a x b in 32 bits; an overflow is reported and counts as 0.
uint32_t multiply(TIFFHandle* h, uint32_t a, uint32_t b, const char* where) {
    // Widening one operand first gives a 64-bit product, which cannot wrap for 32-bit inputs, so
    // the range test sees the true value. A 0 from an overflow stays 0 through any later
    // multiplication, so chained calls also end in 0.
    uint64_t product = uint64_t(a) * b;
    if (product > 0xFFFFFFFFu) {
        errorExt(h, h->fileName, "Integer overflow in %s", where);
        return 0;
    }
    return uint32_t(product);
}

// Dividing before adding the remainder byte avoids the wrap that bits + 7 would have near the
// 32-bit limit; 15 bits give 2 bytes.
uint32_t bitsToBytes(uint32_t bits) { return bits / 8 + ((bits % 8) ? 1 : 0); }
uint32_t roundUp(uint32_t x, uint32_t y) { return y ? ((x + y - 1) / y) * y : 0; }
// The sum is formed in 64 bits, so a large x cannot wrap. A divisor of 0 yields 0 instead of a
// division fault.
uint32_t ceilDiv(uint32_t x, uint32_t y) { return y ? uint32_t((uint64_t(x) + y - 1) / y) : 0; }

// True only when luma and chroma share one plane and FLAG_UPSAMPLED is clear; the size functions
// must then count subsampled blocks instead of whole pixels.
bool packedYCbCr(const TIFFHandle* h) {
    return h->dir.planarConfig == PLANAR_CONTIG && h->dir.photometric == PHOTOMETRIC_YCBCR &&
           !(h->flags & FLAG_UPSAMPLED);
}

// Decoded bytes of `rows` rows of packed YCbCr data `width` pixels wide.
uint32_t packedSize(TIFFHandle* h, uint32_t width, uint32_t rows, uint16_t hs, uint16_t vs,
                    const char* where) {
    // A block holds hs x vs luma samples plus one Cb and one Cr. A zero factor is rejected here
    // because block is a divisor below.
    uint32_t block = uint32_t(hs) * vs;
    if (block == 0) {
        errorExt(h, h->fileName, "Invalid YCbCr subsampling");
        return 0;
    }
    // Partial blocks at the right and bottom edges are stored whole, so both dimensions are
    // rounded up. With 5 x 3 pixels, 2 x 2 subsampling and 8 bits, luma takes 6 x 4 = 24 bytes and
    // chroma 2 x (24 / 4) = 12, 36 in all.
    uint32_t w = roundUp(width, hs);
    uint32_t line = bitsToBytes(multiply(h, w, h->dir.bitsPerSample, where));
    uint32_t size = multiply(h, roundUp(rows, vs), line, where);
    return size + multiply(h, 2, size / block, where);
}

} // namespace

uint32_t TIFFStripOfRow(TIFFHandle* h, uint32_t row, uint16_t sample) {
    const TIFFDirRecord& d = h->dir;
    // Strips are numbered from the top down. With 16 rows per strip, row 40 falls in strip 2.
    uint32_t strip = d.rowsPerStrip ? row / d.rowsPerStrip : 0;
    if (d.planarConfig == PLANAR_SEPARATE) {
        if (sample >= d.samplesPerPixel) {
            errorExt(h, h->fileName, "%lu: Sample out of range, max %lu", (unsigned long)sample,
                     (unsigned long)d.samplesPerPixel);
            return 0;
        }
        // Separate planes are stored one after another, so each sample skips a full plane of
        // strips. With 7 strips per plane, strip 2 of sample 1 becomes strip 9.
        strip += uint32_t(sample) * d.stripsPerImage;
    }
    return strip;
}

uint32_t TIFFNumberOfStrips(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    // The value 0xFFFFFFFF means the whole image is one strip. Otherwise a short last strip counts
    // in full: 100 rows at 16 per strip make 7. Zero rows per strip gives 0.
    uint32_t n = d.rowsPerStrip == 0xFFFFFFFFu ? 1 : ceilDiv(d.imageLength, d.rowsPerStrip);
    if (d.planarConfig == PLANAR_SEPARATE) n = multiply(h, n, d.samplesPerPixel, "TIFFNumberOfStrips");
    return n;
}

// For separate planes the result covers one sample's row only; for contiguous data it covers all
// samples of the row.
uint32_t TIFFScanlineSize(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    if (d.planarConfig == PLANAR_SEPARATE)
        return bitsToBytes(multiply(h, d.imageWidth, d.bitsPerSample, "TIFFScanlineSize"));
    if (!packedYCbCr(h)) {
        uint32_t samples = multiply(h, d.imageWidth, d.samplesPerPixel, "TIFFScanlineSize");
        return bitsToBytes(multiply(h, samples, d.bitsPerSample, "TIFFScanlineSize"));
    }
    // A directory without the tag takes its default (2, 2), as every
    // reader of YCbCr samples does.
    uint16_t hs = 0, vs = 0;
    TIFFQueryFieldDefaulted(h, TAG_YCbCrSubsampling, &hs, &vs);
    if (hs == 0) {
        errorExt(h, h->fileName, "Invalid YCbCr subsampling");
        return 0;
    }
    // Only the horizontal factor enters the result. Five pixels at 8 bits with hs = 2 round up to
    // 6 luma bytes, plus 2 x (6 / 2) chroma bytes, making 12.
    uint32_t w = roundUp(d.imageWidth, hs);
    uint32_t s = bitsToBytes(multiply(h, w, d.bitsPerSample, "TIFFScanlineSize"));
    return s + multiply(h, 2, s / hs, "TIFFVStripSize");
}

uint32_t TIFFVStripSize(TIFFHandle* h, uint32_t rows) {
    // Passing 0xFFFFFFFF asks for the size of the whole image.
    if (rows == 0xFFFFFFFFu) rows = h->dir.imageLength;
    if (!packedYCbCr(h)) return multiply(h, rows, TIFFScanlineSize(h), "TIFFVStripSize");
    uint16_t hs = 0, vs = 0;
    TIFFQueryFieldDefaulted(h, TAG_YCbCrSubsampling, &hs, &vs);
    // Packed rows share chroma vertically, so the size is worked out from whole blocks and not as
    // rows times TIFFScanlineSize.
    return packedSize(h, h->dir.imageWidth, rows, hs, vs, "TIFFVStripSize");
}

uint32_t TIFFWholeStripSize(TIFFHandle* h) {
    uint32_t rows = h->dir.rowsPerStrip;
    // The clamp also turns a rowsPerStrip of 0xFFFFFFFF into the image length.
    if (rows > h->dir.imageLength) rows = h->dir.imageLength;
    return TIFFVStripSize(h, rows);
}

int64_t TIFFStoredStripSize(TIFFHandle* h, uint32_t strip) {
    const TIFFDirRecord& d = h->dir;
    // The index and the array pointer are tested before the read; if either test fails, the count
    // becomes 0 and takes the error path below.
    uint64_t count = (strip < d.nStrips && d.stripByteCount) ? d.stripByteCount[strip] : 0;
    // A count above INT64_MAX would turn negative in the signed return type and could not be told
    // from the -1 that marks failure.
    if (count == 0 || count > uint64_t(INT64_MAX)) {
        errorExt(h, h->fileName, "%lu: Invalid strip byte count, strip %lu", (unsigned long)count,
                 (unsigned long)strip);
        return -1;
    }
    return int64_t(count);
}

// Unlike TIFFStoredStripSize, this also checks that the data lies inside the file. A bad index or
// missing arrays return -1 without a message; the other failures are reported.
int64_t TIFFStoredSizeInFile(TIFFHandle* h, uint32_t index) {
    const TIFFDirRecord& d = h->dir;
    if (index >= d.nStrips || !d.stripByteCount || !d.stripOffset) return -1;
    const uint64_t count = d.stripByteCount[index];
    const uint64_t offset = d.stripOffset[index];
    const uint64_t size = (h->flags & FLAG_MAPPED) ? h->mappedSize : fileSize(h);
    if (count == 0) {
        errorExt(h, h->fileName, "Strip or tile %lu has a byte count of 0", (unsigned long)index);
        return -1;
    }
    // Testing offset first keeps size - offset from wrapping, and subtracting avoids the overflow
    // that offset + count could have.
    if (offset > size || count > size - offset) {
        errorExt(h, h->fileName, "%llu bytes at offset %llu of strip or tile %lu lie beyond the end of the file",
                 (unsigned long long)count, (unsigned long long)offset, (unsigned long)index);
        return -1;
    }
    return int64_t(count);
}

// Counts every sample at full resolution, so YCbCr subsampling has no effect here.
uint32_t TIFFPlainScanlineSize(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    uint32_t bits = multiply(h, d.bitsPerSample, d.imageWidth, "TIFFScanlineSize");
    if (d.planarConfig == PLANAR_CONTIG) bits = multiply(h, bits, d.samplesPerPixel, "TIFFScanlineSize");
    return bitsToBytes(bits);
}

uint32_t TIFFPackedScanlineSize(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    if (!packedYCbCr(h)) return TIFFScanlineSize(h);
    uint32_t hs = d.ycbcrSubsampling[0], vs = d.ycbcrSubsampling[1];
    if (hs * vs == 0) {
        errorExt(h, h->fileName, "Invalid YCbCr subsampling");
        return 0;
    }
    // Computes the bytes of one row of blocks, then divides by the vs pixel rows it covers. For
    // width 5, 2 x 2 and 8 bits: 3 blocks x 6 samples = 18 bytes, or 9 per row.
    return ((ceilDiv(d.imageWidth, hs) * (hs * vs + 2) * d.bitsPerSample + 7) / 8) / vs;
}

uint32_t TIFFRasterScanlineSize(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    uint32_t bits = multiply(h, d.bitsPerSample, d.imageWidth, "TIFFRasterScanlineSize");
    if (d.planarConfig == PLANAR_CONTIG)
        return bitsToBytes(multiply(h, bits, d.samplesPerPixel, "TIFFRasterScanlineSize"));
    // Each plane's row is padded to a whole byte before the planes are added up. Five 1-bit pixels
    // with 3 samples need 3 bytes here, but 15 bits, or 2 bytes, when contiguous.
    return multiply(h, bitsToBytes(bits), d.samplesPerPixel, "TIFFRasterScanlineSize");
}

uint32_t defaultStripSizeMethod(TIFFHandle* h, uint32_t rows) {
    // The signed cast makes 0 and values above INT32_MAX, such as 0xFFFFFFFF, count as no request.
    if (int32_t(rows) > 0) return rows;
    uint32_t scanline = TIFFScanlineSize(h);
    // Picks as many rows as fit in 8192 bytes, but at least one: a 3000-byte scanline gives 2
    // rows, and one above 8192 bytes gives 1. A scanline size of 0 is replaced by 1 to keep the
    // division valid.
    uint32_t r = 8192 / (scanline ? scanline : 1);
    return r ? r : 1;
}

uint32_t TIFFSuggestStripRows(TIFFHandle* h, uint32_t requestedRows) {
    // The choice goes through a function pointer on the handle, so the result depends on the
    // method installed there.
    return h->defaultStripSize(h, requestedRows);
}

// Does no range check on the coordinates; TIFFValidateTile does that. In contiguous data sample is
// ignored, since all samples of a pixel share a tile.
uint32_t TIFFTileOfPixel(TIFFHandle* h, uint32_t x, uint32_t y, uint32_t z, uint16_t sample) {
    const TIFFDirRecord& d = h->dir;
    uint32_t dx = d.tileWidth == 0xFFFFFFFFu ? d.imageWidth : d.tileWidth;
    uint32_t dy = d.tileLength == 0xFFFFFFFFu ? d.imageLength : d.tileLength;
    uint32_t dz = d.tileDepth == 0xFFFFFFFFu ? d.imageDepth : d.tileDepth;
    if (dx == 0 || dy == 0 || dz == 0) return 1;
    if (d.imageDepth == 1) z = 0;
    // Tiles run across, then down, then through depth, then by sample. A 100 x 50 image of depth 1
    // with 32 x 32 tiles has 4 x 2 tiles, so pixel (70, 40) is in tile 4 x 1 + 2 = 6, and in tile
    // 14 for sample 1 of separate planes.
    uint32_t xpt = ceilDiv(d.imageWidth, dx);
    uint32_t ypt = ceilDiv(d.imageLength, dy);
    uint32_t zpt = ceilDiv(d.imageDepth, dz);
    if (d.planarConfig == PLANAR_SEPARATE)
        return xpt * (y / dy + ypt * (z / dz + zpt * sample)) + x / dx;
    return xpt * (y / dy + ypt * (z / dz)) + x / dx;
}

int TIFFValidateTile(TIFFHandle* h, uint32_t x, uint32_t y, uint32_t z, uint16_t sample) {
    const TIFFDirRecord& d = h->dir;
    if (x >= d.imageWidth) {
        errorExt(h, h->fileName, "%lu: Col out of range, max %lu", (unsigned long)x,
                 (unsigned long)(d.imageWidth - 1));
        return 0;
    }
    if (y >= d.imageLength) {
        errorExt(h, h->fileName, "%lu: Row out of range, max %lu", (unsigned long)y,
                 (unsigned long)(d.imageLength - 1));
        return 0;
    }
    if (z >= d.imageDepth) {
        errorExt(h, h->fileName, "%lu: Depth out of range, max %lu", (unsigned long)z,
                 (unsigned long)(d.imageDepth - 1));
        return 0;
    }
    // The sample matters only for separate planes, where it selects the tile.
    if (d.planarConfig == PLANAR_SEPARATE && sample >= d.samplesPerPixel) {
        errorExt(h, h->fileName, "%lu: Sample out of range, max %lu", (unsigned long)sample,
                 (unsigned long)(d.samplesPerPixel - 1));
        return 0;
    }
    return 1;
}

uint32_t TIFFNumberOfTiles(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    uint32_t dx = d.tileWidth == 0xFFFFFFFFu ? d.imageWidth : d.tileWidth;
    uint32_t dy = d.tileLength == 0xFFFFFFFFu ? d.imageLength : d.tileLength;
    uint32_t dz = d.tileDepth == 0xFFFFFFFFu ? d.imageDepth : d.tileDepth;
    uint32_t n = 0;
    // Any zero tile dimension leaves the count at 0. Partial tiles at the edges count as whole
    // ones.
    if (dx != 0 && dy != 0 && dz != 0)
        n = multiply(h, multiply(h, ceilDiv(d.imageWidth, dx), ceilDiv(d.imageLength, dy), "TIFFNumberOfTiles"),
                     ceilDiv(d.imageDepth, dz), "TIFFNumberOfTiles");
    if (d.planarConfig == PLANAR_SEPARATE) n = multiply(h, n, d.samplesPerPixel, "TIFFNumberOfTiles");
    return n;
}

uint32_t TIFFTileRowSize(TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    if (d.tileLength == 0 || d.tileWidth == 0) return 0;
    uint32_t bits = multiply(h, d.bitsPerSample, d.tileWidth, "TIFFTileRowSize");
    if (d.planarConfig == PLANAR_CONTIG) bits = multiply(h, bits, d.samplesPerPixel, "TIFFTileRowSize");
    return bitsToBytes(bits);
}

uint32_t TIFFVTileSize(TIFFHandle* h, uint32_t rows) {
    const TIFFDirRecord& d = h->dir;
    if (d.tileLength == 0 || d.tileWidth == 0 || d.tileDepth == 0) return 0;
    uint32_t size;
    if (!packedYCbCr(h))
        size = multiply(h, rows, TIFFTileRowSize(h), "TIFFVTileSize");
    else
        size = packedSize(h, d.tileWidth, rows, d.ycbcrSubsampling[0], d.ycbcrSubsampling[1],
                          "TIFFVTileSize");
    // The size so far covers one depth slice, so it is scaled by the tile's depth.
    return multiply(h, size, d.tileDepth, "TIFFVTileSize");
}

uint32_t TIFFWholeTileSize(TIFFHandle* h) { return TIFFVTileSize(h, h->dir.tileLength); }

void defaultTileSizeMethod(TIFFHandle*, uint32_t* width, uint32_t* length) {
    // Both values are read and written in place. Zero or a value above INT32_MAX becomes 256;
    // others are kept and then rounded up to a multiple of 16, which TIFF requires of tile
    // dimensions, so 100 becomes 112.
    if (int32_t(*width) < 1) *width = 256;
    if (int32_t(*length) < 1) *length = 256;
    *width = roundUp(*width, 16);
    *length = roundUp(*length, 16);
}

void TIFFSuggestTileSize(TIFFHandle* h, uint32_t* width, uint32_t* length) {
    h->defaultTileSize(h, width, length);
}

} // namespace vqtiff
