// The read path: loads a strip's or tile's stored bytes into the raw buffer
// (or uses them in place in the mapping), starts the codec on them and lets
// it decode into the caller's buffer; the raw reads hand out stored bytes.
#include "tiff/vqtiff_internal.h"

namespace vqtiff {

// The handle's postDecode is called on the caller's buffer after a successful decode. This one
// serves data that already has the host's byte order; the others swap whole elements, and n is in
// bytes, so a trailing partial element is left alone.
void postDecodeNone(TIFFHandle*, uint8_t*, int64_t) {}
void postDecodeSwap16(TIFFHandle*, uint8_t* buf, int64_t n) {
    swapShortArray(reinterpret_cast<uint16_t*>(buf), size_t(n / 2));
}
void postDecodeSwap24(TIFFHandle*, uint8_t* buf, int64_t n) { swapTripleArray(buf, size_t(n / 3)); }
void postDecodeSwap32(TIFFHandle*, uint8_t* buf, int64_t n) {
    swapLongArray(reinterpret_cast<uint32_t*>(buf), size_t(n / 4));
}
void postDecodeSwap64(TIFFHandle*, uint8_t* buf, int64_t n) {
    swapLong8Array(reinterpret_cast<uint64_t*>(buf), size_t(n / 8));
}

namespace {

// Strip and tile byte counts are used as 32-bit signed sizes in the raw
// buffer: 0 and values of 2^31 and above are invalid there.
bool validLoadCount(uint64_t count) { return count > 0 && count <= 0x7FFFFFFFu; }

// The tiles argument says which layout the calling method works on, so that strip numbers are
// never applied to a tiled image or tile numbers to a stripped one.
bool checkReadAccess(TIFFHandle* h, bool tiles) {
    if (h->openMode == OPEN_WRONLY) {
        errorExt(h, h->fileName, "File not open for reading");
        return false;
    }
    if (isTiled(h) != tiles) {
        errorExt(h, h->fileName,
                 tiles ? "Can not read tiles from a stripped image" : "Can not read scanlines from a tiled image");
        return false;
    }
    return true;
}

// Tile messages print the row and column cursors signed, so that a cursor
// not yet set reads -1 rather than 4294967295.
long signedPos(uint32_t cursor) { return long(int32_t(cursor)); }

bool needsBitReversal(const TIFFHandle* h) { return !fillOrderMatches(h) && !(h->flags & FLAG_NOBITREV); }

// Reads `count` stored bytes of strip or tile `index` into `buf`.
int64_t readRawBytes(TIFFHandle* h, uint32_t index, uint8_t* buf, int64_t count, const char* module, bool tile) {
    // The index is not checked here; the callers compare it with nStrips first. Success means that
    // exactly count bytes were delivered, and anything less returns -1.
    uint64_t offset = h->dir.stripOffset[index];
    if (h->flags & FLAG_MAPPED) {
        // An offset past the end gives 0 available bytes instead of a wrapped difference. With
        // 1000 mapped bytes, offset 900 and count 200, 100 are available and the read fails.
        uint64_t available = offset < h->mappedSize ? h->mappedSize - offset : 0;
        if (uint64_t(count) > available) {
            if (tile)
                errorExt(h, module, "%s: Read error at row %ld, col %ld, tile %ld; got %lu bytes, expected %lu",
                         h->fileName, signedPos(h->curRow), signedPos(h->curCol), long(index), (unsigned long)available,
                         (unsigned long)count);
            else
                errorExt(h, module, "%s: Read error at scanline %lu, strip %lu; got %lu bytes, expected %lu (%d)",
                         h->fileName, (unsigned long)h->curRow, (unsigned long)index, (unsigned long)available,
                         (unsigned long)count, osError(h));
            return -1;
        }
        memCopy(buf, h->mappedBase + offset, size_t(count));
        return count;
    }
    if (seekFile(h, offset, 0) != offset) {
        if (tile)
            errorExt(h, module, "%s: Seek error at row %ld, col %ld, tile %ld", h->fileName, signedPos(h->curRow),
                     signedPos(h->curCol), long(index));
        else
            errorExt(h, module, "%s: Seek error at scanline %lu, strip %lu", h->fileName,
                     (unsigned long)h->curRow, (unsigned long)index);
        return -1;
    }
    int64_t got = readFile(h, buf, count);
    // A short read counts as an error; a negative result from the read is reported as 0 bytes.
    if (got != count) {
        if (tile)
            errorExt(h, module, "%s: Read error at row %ld, col %ld; got %lu bytes, expected %lu", h->fileName,
                     signedPos(h->curRow), signedPos(h->curCol), (unsigned long)(got < 0 ? 0 : got),
                     (unsigned long)count);
        else
            errorExt(h, module, "%s: Read error at scanline %lu; got %lu bytes, expected %lu (%d)", h->fileName,
                     (unsigned long)h->curRow, (unsigned long)(got < 0 ? 0 : got), (unsigned long)count,
                     osError(h));
        return -1;
    }
    return count;
}

// The codec's decode set-up runs once, until FLAG_CODERSETUP is cleared. The flag is set only on
// success, so a failed set-up is tried again at the next read. It has to come before preDecode and
// the decode calls, because set-up may install the handle's decode methods.
bool setupCoder(TIFFHandle* h) {
    if (!(h->flags & FLAG_CODERSETUP)) {
        if (!h->setupDecode(h)) return false;
        h->flags |= FLAG_CODERSETUP;
    }
    return true;
}

int beginStripDecode(TIFFHandle* h, uint32_t strip) {
    if (!setupCoder(h)) return 0;
    const TIFFDirRecord& d = h->dir;
    h->curStrip = strip;
    // Strips of separate planes are numbered plane after plane, so the remainder gives the
    // position within the plane and the quotient the sample. With 4 strips per plane of 16 rows,
    // strip 6 starts at row 32 of sample 1.
    h->curRow = (strip % d.stripsPerImage) * d.rowsPerStrip;
    // Decoding restarts at the first stored byte, which must already be in the raw buffer; this is
    // also how seekToRow goes back within a strip without reading the file again.
    h->rawCursor = h->rawData;
    h->rawCount = int64_t(d.stripByteCount[strip]);
    if (h->preDecode(h, uint16_t(strip / d.stripsPerImage))) return 1;
    // A strip the codec refused is no current strip: the next read of its
    // rows sets it up again instead of decoding from the refused state.
    h->curStrip = 0xFFFFFFFFu;
    return 0;
}

int beginTileDecode(TIFFHandle* h, uint32_t tile) {
    if (!setupCoder(h)) return 0;
    const TIFFDirRecord& d = h->dir;
    h->curTile = tile;
    // Tiles run left to right, then down, plane after plane. For an image 1000 wide with tiles 256
    // wide, across is 4; tile 18 with 12 tiles per plane gives t = 6, the second tile row, and
    // column 512.
    uint32_t t = tile % d.stripsPerImage;
    uint32_t across = d.tileWidth ? (d.imageWidth + d.tileWidth - 1) / d.tileWidth : 1;
    if (across == 0) across = 1;
    h->curRow = (t / across) * d.tileLength;
    h->curCol = (t % across) * d.tileWidth;
    h->rawCursor = h->rawData;
    h->rawCount = int64_t(d.stripByteCount[tile]);
    return h->preDecode(h, uint16_t(tile / d.stripsPerImage));
}

// Loads strip or tile `index` into the raw buffer (or points into the
// mapping); `current` is curStrip or curTile.
int fillRaw(TIFFHandle* h, uint32_t index, bool tile, uint32_t* current) {
    // Three outcomes are possible: rawData points into the mapping, the bytes are read into the
    // existing buffer, or a larger buffer is allocated first. Failures after the byte count check
    // set *current to 0xFFFFFFFF where the raw buffer may no longer match it, so that the old
    // index is not taken as loaded.
    const TIFFDirRecord& d = h->dir;
    uint64_t count = d.stripByteCount[index];
    if (!validLoadCount(count)) {
        errorExt(h, h->fileName,
                 tile ? "%lu: Invalid tile byte count, tile %lu" : "%lu: Invalid strip byte count, strip %lu",
                 (unsigned long)count, (unsigned long)index);
        return 0;
    }
    uint64_t offset = d.stripOffset[index];
    // Bit reversal changes the bytes in place, so it needs a private copy; only data already in
    // the right bit order is used directly from the mapping.
    if ((h->flags & FLAG_MAPPED) && !needsBitReversal(h)) {
        // An owned buffer is released before rawData is redirected. Clearing FLAG_MYBUFFER then
        // keeps the mapping from being passed to memFree later.
        if ((h->flags & FLAG_MYBUFFER) && h->rawData) memFree(h->rawData);
        h->rawData = nullptr;
        h->rawDataSize = 0;
        h->flags &= ~FLAG_MYBUFFER;
        // The offset is tested first so that the subtraction cannot wrap; adding offset and count
        // instead could overflow 64 bits.
        if (offset > h->mappedSize || count > h->mappedSize - offset) {
            if (!tile)
                errorExt(h, h->fileName, "%s: Read error on strip %lu; got %lu bytes, expected %lu", h->fileName,
                         (unsigned long)index,
                         (unsigned long)(offset < h->mappedSize ? h->mappedSize - offset : 0),
                         (unsigned long)count);
            *current = 0xFFFFFFFFu;
            return 0;
        }
        h->rawDataSize = int64_t(count);
        h->rawData = h->mappedBase + offset;
        return 1;
    }
    if (h->rawDataSize < int64_t(count)) {
        *current = 0xFFFFFFFFu;
        // A buffer supplied by the caller cannot be replaced by a bigger one, so a strip or tile
        // that does not fit is an error.
        if (!(h->flags & FLAG_MYBUFFER)) {
            if (tile)
                errorExt(h, h->fileName, "%s: Data buffer too small to hold tile %ld", h->fileName, long(index));
            else
                errorExt(h, h->fileName, "%s: Data buffer too small to hold strip %lu", h->fileName,
                         (unsigned long)index);
            return 0;
        }
        // Stored bytes beyond the end of the file never size the buffer.
        if (!(h->flags & FLAG_MAPPED)) {
            // The check covers only files read through I/O calls; for mapped data readRawBytes
            // makes the comparison with the mapped size.
            uint64_t size = fileSize(h);
            if (offset > size || count > size - offset) {
                if (tile)
                    errorExt(h, "TIFFFillTile", "%s: Read error at row %ld, col %ld; got %lu bytes, expected %lu",
                             h->fileName, signedPos(h->curRow), signedPos(h->curCol),
                             (unsigned long)(offset < size ? size - offset : 0), (unsigned long)count);
                else
                    errorExt(h, "TIFFFillStrip", "%s: Read error at scanline %lu; got %lu bytes, expected %lu (%d)",
                             h->fileName, (unsigned long)h->curRow, (unsigned long)(offset < size ? size - offset : 0),
                             (unsigned long)count, osError(h));
                return 0;
            }
        }
        // The size is rounded up to whole kilobytes, 1500 becoming 2048, so that slightly larger
        // strips later can reuse the buffer.
        if (!TIFFReadBufferSetup(h, nullptr, int64_t((count + 1023) / 1024 * 1024))) return 0;
    }
    if (readRawBytes(h, index, h->rawData, int64_t(count), tile ? "TIFFFillTile" : "TIFFFillStrip", tile) !=
        int64_t(count)) {
        *current = 0xFFFFFFFFu;
        return 0;
    }
    // The codecs see the bytes in the expected bit order; the reversal happens once per load, so
    // restarting the strip from the buffer must not repeat it.
    if (needsBitReversal(h)) reverseBitOrder(h->rawData, size_t(count));
    return 1;
}

// Leaves the codec positioned so that the next decoded row is the requested one. The sample
// matters only for separate planes; with contiguous data it is ignored.
int seekToRow(TIFFHandle* h, uint32_t row, uint16_t sample) {
    const TIFFDirRecord& d = h->dir;
    if (row >= d.imageLength) {
        errorExt(h, h->fileName, "%lu: Row out of range, max %lu", (unsigned long)row, (unsigned long)d.imageLength);
        return 0;
    }
    uint32_t strip;
    if (d.planarConfig == PLANAR_SEPARATE) {
        if (sample >= d.samplesPerPixel) {
            errorExt(h, h->fileName, "%lu: Sample out of range, max %lu", (unsigned long)sample,
                     (unsigned long)d.samplesPerPixel);
            return 0;
        }
        // With 4 strips per plane of 16 rows, row 40 of sample 2 is in strip 2 * 4 + 2 = 10.
        strip = uint32_t(sample) * d.stripsPerImage + row / d.rowsPerStrip;
    } else {
        strip = row / d.rowsPerStrip;
    }
    if (strip >= d.nStrips) {
        errorExt(h, h->fileName, "%ld: Strip out of range, max %ld", long(strip), long(d.nStrips));
        return 0;
    }
    // The value 0xFFFFFFFF in curStrip never matches, because strip is below nStrips here, so an
    // invalidated strip is loaded again.
    if (strip != h->curStrip) {
        if (!TIFFFillStrip(h, strip)) return 0;
    } else if (row < h->curRow) {
        // Decoding only moves forward: going back decodes the strip again.
        if (!beginStripDecode(h, strip)) return 0;
    }
    // Both branches above leave curRow at the strip's first row, and otherwise it is not past the
    // target, so the difference is the positive number of rows to skip.
    if (row != h->curRow) {
        if (!h->seekRows(h, row - h->curRow)) return 0;
        h->curRow = row;
    }
    return 1;
}

} // namespace

int TIFFReadBufferSetup(TIFFHandle* h, void* buffer, int64_t size) {
    if (h->rawData) {
        // Only a buffer the library allocated is freed; a caller's buffer or a pointer into the
        // mapping is just dropped.
        if (h->flags & FLAG_MYBUFFER) memFree(h->rawData);
        h->rawData = nullptr;
    }
    if (buffer) {
        // The caller keeps ownership of this buffer, and it must hold size bytes for as long as
        // the handle uses it.
        h->rawDataSize = size;
        h->rawData = static_cast<uint8_t*>(buffer);
        h->flags &= ~FLAG_MYBUFFER;
    } else {
        // A size of 0 or less ends up with no buffer and is reported like a failed allocation.
        h->rawDataSize = (size + 1023) / 1024 * 1024;
        h->rawData = h->rawDataSize > 0 ? static_cast<uint8_t*>(memAlloc(size_t(h->rawDataSize))) : nullptr;
        h->flags |= FLAG_MYBUFFER;
    }
    if (!h->rawData) {
        errorExt(h, "TIFFReadBufferSetup", "%s: No space for data buffer at scanline %ld", h->fileName,
                 signedPos(h->curRow));
        h->rawDataSize = 0;
        return 0;
    }
    return 1;
}

// Loads the strip's stored bytes and starts the codec on them; the pixels are decoded by a later
// decodeRow or decodeStrip call. An index out of range returns 0 without a message.
int TIFFFillStrip(TIFFHandle* h, uint32_t strip) {
    if (strip >= h->dir.nStrips) return 0;
    if (!fillRaw(h, strip, false, &h->curStrip)) return 0;
    return beginStripDecode(h, strip);
}

int TIFFFillTile(TIFFHandle* h, uint32_t tile) {
    if (tile >= h->dir.nStrips) return 0;
    if (!fillRaw(h, tile, true, &h->curTile)) return 0;
    return beginTileDecode(h, tile);
}

int TIFFReadRow(TIFFHandle* h, void* buffer, uint32_t row, uint16_t sample) {
    if (!checkReadAccess(h, false)) return -1;
    if (!seekToRow(h, row, sample)) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    // The method is taken from the handle after seekToRow, which may have run the codec set-up
    // that installs it.
    int r = h->decodeRow(h, out, h->scanlineByteSize, sample);
    // The cursor moves on even when the decode fails, because the codec may have consumed part of
    // the row; asking for the same row again therefore restarts the strip.
    h->curRow = row + 1;
    if (r > 0) {
        h->postDecode(h, out, h->scanlineByteSize);
        return 1;
    }
    return -1;
}

int64_t TIFFReadDecodedStrip(TIFFHandle* h, uint32_t strip, void* buffer, int64_t size) {
    if (!checkReadAccess(h, false)) return -1;
    const TIFFDirRecord& d = h->dir;
    if (strip >= d.nStrips) {
        errorExt(h, h->fileName, "%ld: Strip out of range, max %ld", long(strip), long(d.nStrips));
        return -1;
    }
    uint32_t rps = d.rowsPerStrip < d.imageLength ? d.rowsPerStrip : d.imageLength;
    // The 64-bit sum keeps the rounding up from wrapping for very large images. When one strip
    // covers the whole image the count is 1.
    uint32_t stripsPerPlane = d.rowsPerStrip < d.imageLength
                                  ? uint32_t((uint64_t(d.imageLength) + d.rowsPerStrip - 1) / d.rowsPerStrip)
                                  : 1;
    uint32_t rows = rps;
    // The last strip of each plane holds only the rows left over: 100 rows in strips of 32 make 4
    // strips, and the fourth has 4 rows.
    if (strip % stripsPerPlane == stripsPerPlane - 1 && d.rowsPerStrip < d.imageLength &&
        d.imageLength % d.rowsPerStrip != 0)
        rows = d.imageLength % d.rowsPerStrip;
    int64_t full = TIFFVStripSize(h, rows);
    // A size of -1 asks for the whole strip, and a larger request is cut to it. A smaller one
    // decodes only that many bytes.
    if (size == -1 || size > full) size = full;
    if (size <= 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    if (TIFFFillStrip(h, strip) && h->decodeStrip(h, out, size, uint16_t(strip / d.stripsPerImage)) > 0) {
        h->postDecode(h, out, size);
        return size;
    }
    return -1;
}

int64_t TIFFReadRawStrip(TIFFHandle* h, uint32_t strip, void* buffer, int64_t size) {
    if (!checkReadAccess(h, false)) return -1;
    const TIFFDirRecord& d = h->dir;
    if (strip >= d.nStrips) {
        errorExt(h, h->fileName, "%lu: Strip out of range, max %lu", (unsigned long)strip, (unsigned long)d.nStrips);
        return -1;
    }
    uint64_t count = d.stripByteCount[strip];
    if (count == 0 || count > uint64_t(INT64_MAX)) {
        errorExt(h, h->fileName, "%lu: Invalid strip byte count, strip %lu", (unsigned long)count,
                 (unsigned long)strip);
        return -1;
    }
    int64_t n = int64_t(count);
    // A size of -1 means all stored bytes; a smaller size returns just the beginning of the strip.
    // The bytes come as stored, with no bit reversal and no decoding.
    if (size != -1 && size < n) n = size;
    if (n < 0) return -1;
    return readRawBytes(h, strip, static_cast<uint8_t*>(buffer), n, "TIFFReadRawStrip", false);
}

int64_t TIFFReadEncodedTile(TIFFHandle* h, uint32_t tile, void* buffer, int64_t size) {
    int64_t full = h->tileByteSize;
    if (!checkReadAccess(h, true)) return -1;
    const TIFFDirRecord& d = h->dir;
    if (tile >= d.nStrips) {
        errorExt(h, h->fileName, "%ld: Tile out of range, max %ld", long(tile), long(d.nStrips));
        return -1;
    }
    // As with strips, -1 or a size above the tile's gives the full tile, and a smaller one decodes
    // only its first bytes.
    if (size != -1 && size <= full) full = size;
    if (full <= 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    // Only a positive result is success: a coder that is not implemented
    // answers -1.
    if (TIFFFillTile(h, tile) && h->decodeTile(h, out, full, uint16_t(tile / d.stripsPerImage)) > 0) {
        h->postDecode(h, out, full);
        return full;
    }
    return -1;
}

int64_t TIFFReadRawTile(TIFFHandle* h, uint32_t tile, void* buffer, int64_t size) {
    if (!checkReadAccess(h, true)) return -1;
    const TIFFDirRecord& d = h->dir;
    if (tile >= d.nStrips) {
        errorExt(h, h->fileName, "%lu: Tile out of range, max %lu", (unsigned long)tile, (unsigned long)d.nStrips);
        return -1;
    }
    uint64_t count = d.stripByteCount[tile];
    if (size != -1 && uint64_t(size) < count) count = uint64_t(size);
    if (count > uint64_t(INT64_MAX)) return -1;
    // A tile with no stored bytes yields 0 here, whereas TIFFReadRawStrip reports an empty strip
    // as an error.
    if (count == 0) return 0;
    return readRawBytes(h, tile, static_cast<uint8_t*>(buffer), int64_t(count), "TIFFReadRawTile", true);
}

// Returns the whole tile that contains the pixel, not data starting at it, so the buffer must hold
// tileByteSize bytes.
int64_t TIFFReadTileAt(TIFFHandle* h, void* buffer, uint32_t x, uint32_t y, uint32_t z, uint16_t sample) {
    if (!checkReadAccess(h, true) || !TIFFValidateTile(h, x, y, z, sample)) return -1;
    return TIFFReadEncodedTile(h, TIFFTileOfPixel(h, x, y, z, sample), buffer, -1);
}

} // namespace vqtiff
