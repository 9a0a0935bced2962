// The JPEG codec's encoding side: encode set-up with its checks, the
// JPEGTables value shared by every strip or tile, the set-up of each strip or
// tile, the plain and the raw (down-sampled) encoders and the finish.
//
// As on the decoding side, every libjpeg call goes through a wrapper that
// sets the return point of the error exit.
#include "tiff/tiff_jpeg_state.h"

#include <jerror.h>

namespace vqtiff {
namespace jpegcodec {

namespace {

// A jmp_buf is valid only while the function that filled it is still running, so setjmp stands
// beside the call here and cannot move into a shared helper. An error inside libjpeg lands back on
// this line with a nonzero value and leaves as 0.
int jpegSetDefaults(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_set_defaults(&sp->cinfo.c);
    return 1;
}
int jpegSetColorspace(JPEGState* sp, J_COLOR_SPACE space) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_set_colorspace(&sp->cinfo.c, space);
    return 1;
}
// FALSE lets table entries pass the baseline limit of 255 at low qualities. Setting the quality
// also marks the tables as not yet sent, so it undoes an earlier suppression.
int jpegSetQuality(JPEGState* sp, int quality) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_set_quality(&sp->cinfo.c, quality, FALSE);
    return 1;
}
int jpegSuppressTables(JPEGState* sp, bool suppress) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_suppress_tables(&sp->cinfo.c, suppress ? TRUE : FALSE);
    return 1;
}
int jpegWriteTables(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_write_tables(&sp->cinfo.c);
    return 1;
}
// FALSE keeps the sent_table flags as they stand: a table marked as sent is left out of the strip,
// which is how the tables in JPEGTables avoid being repeated.
int jpegStartCompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_start_compress(&sp->cinfo.c, FALSE);
    return 1;
}
// An error gives -1, because 0 is a count that libjpeg itself can return.
int jpegWriteScanlines(JPEGState* sp, JSAMPARRAY rows, int count) {
    if (setjmp(sp->exitJump)) return -1;
    return int(jpeg_write_scanlines(&sp->cinfo.c, rows, JDIMENSION(count)));
}
int jpegWriteRawData(JPEGState* sp, JSAMPIMAGE data, int lines) {
    if (setjmp(sp->exitJump)) return -1;
    return int(jpeg_write_raw_data(&sp->cinfo.c, data, JDIMENSION(lines)));
}
int jpegFinishCompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_finish_compress(&sp->cinfo.c);
    return 1;
}
int jpegAbortCompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_abort(&sp->cinfo.comm);
    return 1;
}

// ---- destination over the handle's raw buffer ----

void rawInitDestination(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    TIFFHandle* h = sp->tif;
    sp->dest.next_output_byte = h->rawData;
    sp->dest.free_in_buffer = size_t(h->rawDataSize);
}
// A full buffer is appended to the strip; a failed append (a full disk)
// ends the compression through the error exit.
boolean rawEmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    TIFFHandle* h = sp->tif;
    // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
    // free_in_buffer says, so the count is the whole size.
    h->rawCount = h->rawDataSize;
    if (!TIFFFlushRawBuffer(h)) {
        // Set before ERREXIT, which does not return: control jumps to the wrapper, and
        // failedEncode later reads the flag to tell a write failure from a coder error.
        sp->flushFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    sp->dest.next_output_byte = h->rawData;
    sp->dest.free_in_buffer = size_t(h->rawDataSize);
    return TRUE;
}
// Called from jpeg_finish_compress. The used part is the size less what is free, so a buffer of
// 8192 bytes with 3000 free gives a rawCount of 5192. It covers only the bytes since the last
// flush.
void rawTermDestination(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    TIFFHandle* h = sp->tif;
    h->rawCursor = sp->dest.next_output_byte;
    h->rawCount = h->rawDataSize - int64_t(sp->dest.free_in_buffer);
}

// The one dest record also serves the tables writer. These callbacks must be put back after
// buildTables, or strip data would run on into the JPEGTables value.
void useRawDestination(JPEGState* sp) {
    sp->dest.init_destination = rawInitDestination;
    sp->dest.empty_output_buffer = rawEmptyOutputBuffer;
    sp->dest.term_destination = rawTermDestination;
    sp->cinfo.c.dest = &sp->dest;
}

// ---- destination over the JPEGTables value, growing by 1000 bytes ----

constexpr size_t kTablesStep = 1000;

// While tables are being written tablesLength is the capacity of the block; tablesTermDestination
// turns it into the used length.
void tablesInitDestination(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    sp->dest.next_output_byte = sp->tables;
    sp->dest.free_in_buffer = sp->tablesLength;
}
// The block is full when this runs, so all of its old bytes are data. The first growth goes from
// 1000 to 2000 bytes and writing continues at offset 1000. Pointer and length change only once the
// larger block is there.
boolean tablesEmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    size_t size = sp->tablesLength + kTablesStep;
    auto* grown = static_cast<uint8_t*>(memResize(sp->tables, size));
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 100);
    sp->dest.next_output_byte = grown + sp->tablesLength;
    sp->dest.free_in_buffer = kTablesStep;
    sp->tables = grown;
    sp->tablesLength = uint32_t(size);
    return TRUE;
}
// With a capacity of 1000 and 426 bytes unused, the value ends up 574 bytes long.
void tablesTermDestination(j_compress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    sp->tablesLength -= uint32_t(sp->dest.free_in_buffer);
}

// Writes a tables-only stream with the quantisation tables (flag 1) and the
// Huffman tables (flag 2) of the tables mode into the JPEGTables value.
int buildTables(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    jpeg_compress_struct& c = sp->cinfo.c;
    // The order matters: the quality call clears the sent flags, the suppression then sets the
    // flag on every table, and the steps below clear it again for just the tables wanted in this
    // value.
    if (!jpegSetQuality(sp, sp->quality) || !jpegSuppressTables(sp, true)) return 0;
    const bool ycbcr = sp->photometric == PHOTOMETRIC_YCBCR;
    if (sp->tablesMode & 1) {
        // YCbCr uses table 0 for luminance and table 1 for chrominance; other images use table 0
        // alone. The Huffman loop follows the same rule.
        for (int i = 0; i < (ycbcr ? 2 : 1); ++i)
            if (c.quant_tbl_ptrs[i]) c.quant_tbl_ptrs[i]->sent_table = FALSE;
    }
    if (sp->tablesMode & 2) {
        for (int i = 0; i < (ycbcr ? 2 : 1); ++i) {
            if (c.dc_huff_tbl_ptrs[i]) c.dc_huff_tbl_ptrs[i]->sent_table = FALSE;
            if (c.ac_huff_tbl_ptrs[i]) c.ac_huff_tbl_ptrs[i]->sent_table = FALSE;
        }
    }
    // A second set-up replaces the earlier value. If the new block cannot be had, the pointer is
    // null and the length 0, so the two still agree.
    memFree(sp->tables);
    sp->tables = static_cast<uint8_t*>(memAlloc(kTablesStep));
    sp->tablesLength = 0;
    if (!sp->tables) {
        errorExt(h, "TIFFjpeg_tables_dest", "No space for JPEGTables");
        return 0;
    }
    sp->tablesLength = uint32_t(kTablesStep);
    sp->dest.init_destination = tablesInitDestination;
    sp->dest.empty_output_buffer = tablesEmptyOutputBuffer;
    sp->dest.term_destination = tablesTermDestination;
    c.dest = &sp->dest;
    if (!jpegWriteTables(sp)) return 0;
    return 1;
}

int encodeRaw(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t sample);

// Result of an encoder whose libjpeg call failed: -1 when the raw buffer
// could not be flushed, 0 for a coder error.
int failedEncode(JPEGState* sp) { return sp->flushFailed ? -1 : 0; }

// Writes the held clump rows of every component (padded by repeating the
// last row) as one row of MCUs.
int writeHeldRawRows(JPEGState* sp) {
    jpeg_compress_struct& c = sp->cinfo.c;
    for (int ci = 0; ci < c.num_components; ++ci) {
        jpeg_component_info* comp = &c.comp_info[ci];
        int vs = comp->v_samp_factor;
        int rowsPerMcu = vs * DCTSIZE;
        // scanCount counts clump rows, not sample rows. With 2x2 sampling and 3 rows held,
        // luminance has 6 of its 16 rows and repeats row 5 below them, while chrominance has 3 of
        // 8 and repeats row 2. All components then fill one MCU row, 16 image lines.
        int held = sp->scanCount * vs;
        for (int y = held; y < rowsPerMcu; ++y)
            for (JDIMENSION x = 0; x < comp->width_in_blocks * DCTSIZE; ++x)
                sp->dsBuffer[ci][y][x] = y > 0 ? sp->dsBuffer[ci][y - 1][x] : 0;
    }
    int n = c.max_v_samp_factor * DCTSIZE;
    int written = jpegWriteRawData(sp, sp->dsBuffer, n);
    sp->scanCount = 0;
    return written == n;
}

} // namespace

int setupEncode(TIFFHandle* h) {
    static const char module[] = "JPEGSetupEncode";
    if (!createObject(h, true, false)) return 0;
    JPEGState* sp = jstate(h);
    jpeg_compress_struct& c = sp->cinfo.c;
    const TIFFDirRecord& d = h->dir;
    // jpeg_set_defaults reads the colour space and component count, so both need values before it.
    // These are placeholders; preEncode sets the real ones for each strip or tile.
    c.in_color_space = JCS_UNKNOWN;
    c.input_components = 1;
    if (!jpegSetDefaults(sp)) return 0;
    sp->photometric = d.photometric;
    switch (sp->photometric) {
    case PHOTOMETRIC_YCBCR: {
        sp->hSampling = d.ycbcrSubsampling[0];
        sp->vSampling = d.ycbcrSubsampling[1];
        float* refbw = nullptr;
        if (!TIFFQueryField(h, TAG_ReferenceBlackWhite, &refbw)) {
            // For 8 bits this gives 0, 255 for luminance and 128, 255 for each chrominance pair.
            // The masks keep the shift counts below 16, since the depth is not checked until
            // further down.
            const float top = float((1u << (d.bitsPerSample & 15)) - 1);
            const float mid = float(1u << ((d.bitsPerSample - 1) & 15));
            float values[6] = {0.0f, top, mid, top, mid, top};
            TIFFSetField(h, TAG_ReferenceBlackWhite, values);
        }
        break;
    }
    case PHOTOMETRIC_PALETTE:
    case 4: // transparency mask
        errorExt(h, module, "PhotometricInterpretation %d not allowed for JPEG", int(sp->photometric));
        return 0;
    default:
        sp->hSampling = 1;
        sp->vSampling = 1;
        break;
    }
    if (d.bitsPerSample != 8) {
        errorExt(h, module, "BitsPerSample %d not allowed for JPEG", int(d.bitsPerSample));
        return 0;
    }
    // The size of one MCU in pixels: 2x2 sampling gives 16 by 16. A zero factor is refused before
    // these values serve as divisors.
    const uint32_t unitH = uint32_t(sp->hSampling) * DCTSIZE, unitV = uint32_t(sp->vSampling) * DCTSIZE;
    if (unitH == 0 || unitV == 0) {
        errorExt(h, module, "Invalid YCbCr subsampling");
        return 0;
    }
    if (isTiled(h)) {
        if (d.tileLength % unitV) {
            errorExt(h, module, "JPEG tile height must be multiple of %d", int(unitV));
            return 0;
        }
        if (d.tileWidth % unitH) {
            errorExt(h, module, "JPEG tile width must be multiple of %d", int(unitH));
            return 0;
        }
    } else if (d.rowsPerStrip < d.imageLength && d.rowsPerStrip % unitV) {
        // Each strip is a JPEG image of its own, so a strip that has another below it must end on
        // a full MCU row. One strip covering the whole image is exempt, as its last MCU row can be
        // padded.
        errorExt(h, module, "RowsPerStrip must be multiple of %d for JPEG", int(unitV));
        return 0;
    }
    if (sp->tablesMode & 3) {
        if (!buildTables(h)) return 0;
        // The codec field bit follows whether a shared tables value was built, and the dirty flag
        // marks the directory as changed.
        setFieldBit(h, FIELD_CODEC);
        h->flags |= FLAG_DIRTYDIRECT;
    } else {
        clearFieldBit(h, FIELD_CODEC);
    }
    useRawDestination(sp);
    return 1;
}

int preEncode(TIFFHandle* h, uint16_t sample) {
    static const char module[] = "JPEGPreEncode";
    JPEGState* sp = jstate(h);
    // cinfo is a union, so a decompressor's state must not be touched through the compressor
    // member.
    if (!sp->haveObject || sp->isDecompressor) return 0;
    // A strip started over before its end (its rows written again) drops
    // the image begun for it.
    if (sp->imageOpen && !jpegAbortCompress(sp)) return 0;
    sp->imageOpen = false;
    jpeg_compress_struct& c = sp->cinfo.c;
    const TIFFDirRecord& d = h->dir;
    sp->flushFailed = false;
    uint32_t segWidth, segHeight;
    segmentSize(h, sample, &segWidth, &segHeight);
    // The JPEG frame header stores width and height in 16 bits each.
    if (segWidth > 65535 || segHeight > 65535) {
        errorExt(h, module, "Strip/tile too large for JPEG");
        return 0;
    }
    c.image_width = segWidth;
    c.image_height = segHeight;
    bool downsampled = false;
    if (d.planarConfig == PLANAR_CONTIG) {
        // dsBuffer has kMaxComponents slots and is indexed by component, so a larger count would
        // run past it.
        if (d.samplesPerPixel > kMaxComponents) {
            errorExt(h, module, "Improper JPEG component count");
            return 0;
        }
        c.input_components = d.samplesPerPixel;
        if (sp->photometric == PHOTOMETRIC_YCBCR) {
            // In RGB mode libjpeg converts and down-samples by itself, so plain rows suffice.
            // Otherwise the caller's data is already YCbCr and, unless the sampling is 1x1,
            // already reduced, which calls for the raw encoder.
            if (sp->colorMode == JPEGCOLORMODE_RGB) {
                c.in_color_space = JCS_RGB;
            } else {
                c.in_color_space = JCS_YCbCr;
                downsampled = sp->hSampling != 1 || sp->vSampling != 1;
            }
            if (!jpegSetColorspace(sp, JCS_YCbCr)) return 0;
            // Must follow the colour space call, which puts libjpeg's own default factors into the
            // components. Chrominance stays at 1x1, so the luminance factors alone carry the
            // subsampling.
            c.comp_info[0].h_samp_factor = sp->hSampling;
            c.comp_info[0].v_samp_factor = sp->vSampling;
        } else {
            c.in_color_space = JCS_UNKNOWN;
            if (!jpegSetColorspace(sp, JCS_UNKNOWN)) return 0;
        }
    } else {
        c.input_components = 1;
        c.in_color_space = JCS_UNKNOWN;
        if (!jpegSetColorspace(sp, JCS_UNKNOWN)) return 0;
        // A separate plane is a one-component image. Its id is the plane's number, and the
        // chrominance planes take table 1, matching what buildTables writes for YCbCr.
        c.comp_info[0].component_id = sample;
        if (sp->photometric == PHOTOMETRIC_YCBCR && sample != 0) {
            c.comp_info[0].quant_tbl_no = 1;
            c.comp_info[0].dc_tbl_no = 1;
            c.comp_info[0].ac_tbl_no = 1;
        }
    }
    // Cleared after the colour space calls, because choosing YCbCr turns the JFIF header on.
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    // Without shared quantisation tables each strip carries its own. libjpeg marks a table as sent
    // once written, so the flags must be cleared again for every strip.
    if (!(sp->tablesMode & 1)) {
        if (!jpegSetQuality(sp, sp->quality)) return 0;
        for (int i = 0; i < 2; ++i)
            if (c.quant_tbl_ptrs[i]) c.quant_tbl_ptrs[i]->sent_table = FALSE;
    }
    // Optimised Huffman tables are worked out per strip and written into it, so they cannot go
    // together with shared ones.
    c.optimize_coding = (sp->tablesMode & 2) ? FALSE : TRUE;
    c.raw_data_in = downsampled ? TRUE : FALSE;
    h->encodeRow = h->encodeStrip = h->encodeTile = downsampled ? encodeRaw : encodePlain;
    useRawDestination(sp);
    if (!jpegStartCompress(sp)) return 0;
    // Set before the buffers are allocated: if that fails, the next preEncode still finds the open
    // image and aborts it.
    sp->imageOpen = true;
    if (downsampled) {
        // For 2x2 sampling this adds up to 4 + 1 + 1 = 6, the distance from one packed clump to
        // the next.
        sp->samplesPerClump = 0;
        for (int ci = 0; ci < c.num_components; ++ci) {
            jpeg_component_info* comp = &c.comp_info[ci];
            sp->samplesPerClump += comp->h_samp_factor * comp->v_samp_factor;
            // width_in_blocks is computed by jpeg_start_compress, so these buffers cannot be
            // allocated earlier. Each holds one MCU row of its component.
            sp->dsBuffer[ci] =
                jpegAllocSarray(sp, comp->width_in_blocks * DCTSIZE, JDIMENSION(comp->v_samp_factor * DCTSIZE));
            if (!sp->dsBuffer[ci]) return 0;
        }
    }
    // Zero also on the plain path, where it tells postEncode that no raw rows are held.
    sp->scanCount = 0;
    return 1;
}

int encodePlain(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t) {
    JPEGState* sp = jstate(h);
    if (sp->bytesPerLine <= 0) return 0;
    // Whole rows only: 250 bytes at 100 per line give 2 rows, and the last 50 bytes are dropped
    // with a warning.
    int64_t rows = cc / sp->bytesPerLine;
    if (cc % sp->bytesPerLine) warningExt(h, h->fileName, "fractional scanline discarded");
    if (!isTiled(h) && int64_t(h->curRow) + rows > int64_t(h->dir.imageLength))
        rows = int64_t(h->dir.imageLength) - int64_t(h->curRow);
    const jpeg_compress_struct& c = sp->cinfo.c;
    // Never more rows than the JPEG image holds: libjpeg would ignore them.
    if (rows > int64_t(c.image_height - c.next_scanline)) rows = int64_t(c.image_height - c.next_scanline);
    while (rows-- > 0) {
        JSAMPROW row = buf;
        if (jpegWriteScanlines(sp, &row, 1) != 1) return failedEncode(sp);
        // Counts the steps between rows, so a call with 3 rows moves curRow on by 2.
        if (rows > 0) ++h->curRow;
        buf += sp->bytesPerLine;
    }
    return 1;
}

namespace {

// Packed clump rows (per h x v pixels: the luminance samples row by row,
// then one Cb and one Cr) are spread into the components' row buffers.
int encodeRaw(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t) {
    JPEGState* sp = jstate(h);
    jpeg_compress_struct& c = sp->cinfo.c;
    const uint32_t hs = sp->hSampling, vs = sp->vSampling;
    const uint32_t clumps = ceilDiv(c.image_width, hs);
    // A 100 pixel wide image with 2x2 sampling has 50 clumps of 6 bytes, so one clump row takes
    // 300 bytes and covers two image rows.
    const int64_t clumpRowBytes = (int64_t(clumps) * (hs * vs + 2) * 8 + 7) / 8;
    if (clumpRowBytes <= 0) return 0;
    int64_t clumpRows = cc / clumpRowBytes;
    if (cc % clumpRowBytes) warningExt(h, h->fileName, "fractional scanline discarded");
    for (; clumpRows > 0; --clumpRows) {
        int clumpOffset = 0;
        for (int ci = 0; ci < c.num_components; ++ci) {
            jpeg_component_info* comp = &c.comp_info[ci];
            const int hf = comp->h_samp_factor, vf = comp->v_samp_factor;
            const JDIMENSION padded = comp->width_in_blocks * DCTSIZE;
            for (int ypos = 0; ypos < vf; ++ypos) {
                // scanCount picks the group of rows inside the MCU row: clump row 3 with vf 2 and
                // ypos 1 goes to row 7.
                JSAMPROW out = sp->dsBuffer[ci][sp->scanCount * vf + ypos];
                const uint8_t* in = buf + clumpOffset;
                JDIMENSION x = 0;
                for (uint32_t k = 0; k < clumps && x + JDIMENSION(hf) <= padded; ++k) {
                    for (int i = 0; i < hf; ++i) out[x++] = in[i];
                    in += sp->samplesPerClump;
                }
                // Repeats the last sample up to the block edge. At a width of 100, luminance needs
                // 104 samples and gets 4 repeats; chrominance has 50 and is filled to 56.
                for (; x < padded; ++x) out[x] = x > 0 ? out[x - 1] : 0;
                // Steps to the next run inside the clump. For 2x2 the offsets are 0 and 2 for the
                // luminance rows, 4 for Cb and 5 for Cr.
                clumpOffset += hf;
            }
        }
        // Eight clump rows fill one MCU row in every component at once. Fewer stay in dsBuffer for
        // the next call or for postEncode.
        if (++sp->scanCount >= DCTSIZE) {
            const int n = c.max_v_samp_factor * DCTSIZE;
            if (jpegWriteRawData(sp, sp->dsBuffer, n) != n) return failedEncode(sp);
            sp->scanCount = 0;
        }
        h->curRow += vs;
        buf += clumpRowBytes;
    }
    return 1;
}

} // namespace

int postEncode(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    if (!sp->haveObject || sp->isDecompressor) return 0;
    // Must come before the finish, since libjpeg raises an error if it is asked to finish an image
    // that lacks rows. If this write fails imageOpen stays set, and the next preEncode drops the
    // image.
    if (sp->scanCount > 0 && !writeHeldRawRows(sp)) return 0;
    const int finished = jpegFinishCompress(sp);
    sp->imageOpen = false; // finished, or abandoned by the error exit
    return finished;
}

} // namespace jpegcodec
} // namespace vqtiff
