// The JPEG codec (Compression 7), decoding side and the codec's set-up: each
// strip or tile is an
// abbreviated JPEG stream whose tables are kept once in JPEGTables. libjpeg
// does the coding; its errors come back as TIFF library errors.
//
// Calls into libjpeg go through small wrappers that set the return point
// for the error exit (setjmp/longjmp); no frame between a wrapper and libjpeg
// holds objects with destructors.
#include "tiff/tiff_jpeg_state.h"

#include <cstdio>
#include <cstring>

#include <jerror.h>

namespace vqtiff {
namespace jpegcodec {

namespace {

// Private tags 34908 to 34911. Their values live in JPEGState and are handled by this codec's own
// get, set and print hooks.
constexpr uint32_t kTagFaxRecvParams = 34908;
constexpr uint32_t kTagFaxSubAddress = 34909;
constexpr uint32_t kTagFaxRecvTime = 34910;
constexpr uint32_t kTagFaxDcs = 34911;

// Rows with a FIELD_CODEC bit are real directory fields: vsetField looks up the bit here, printDir
// tests it and cleanup clears bits FIELD_CODEC to FIELD_CODEC + 4. A further field bit needs the
// loop in cleanup widened. FIELD_IGNORE rows are settings held only in JPEGState, so setting them
// marks no field and does not dirty the directory.
const TIFFTagDef jpegTagDefs[] = {
    {TAG_JPEGTables, VARIABLE32_COUNT, VARIABLE32_COUNT, TYPE_UNDEFINED, FIELD_CODEC, 0, 1, "JPEGTables"},
    {TAG_JPEGQuality, 0, 0, TYPE_ANY, FIELD_IGNORE, 1, 0, ""},
    {TAG_JPEGColorMode, 0, 0, TYPE_ANY, FIELD_IGNORE, 0, 0, ""},
    {TAG_JPEGTablesMode, 0, 0, TYPE_ANY, FIELD_IGNORE, 0, 0, ""},
    {kTagFaxRecvParams, 1, 1, TYPE_LONG, FIELD_CODEC + 1, 1, 0, "FaxRecvParams"},
    {kTagFaxSubAddress, VARIABLE_COUNT, VARIABLE_COUNT, TYPE_ASCII, FIELD_CODEC + 2, 1, 0, "FaxSubAddress"},
    {kTagFaxRecvTime, 1, 1, TYPE_LONG, FIELD_CODEC + 3, 1, 0, "FaxRecvTime"},
    {kTagFaxDcs, VARIABLE_COUNT, VARIABLE_COUNT, TYPE_ASCII, FIELD_CODEC + 4, 1, 0, "FaxDcs"},
};

// Replaces libjpeg's default handler, which would end the process. libjpeg requires that
// error_exit does not return, so this reports the message, resets the object with jpeg_abort and
// jumps to the setjmp of the wrapper that made the call. That wrapper then returns its failure
// value.
void errorExit(j_common_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    // The text goes through "%s" so that a percent sign in a libjpeg message is not taken as a
    // format.
    errorExt(sp->tif, "JPEGLib", "%s", buffer);
    jpeg_abort(cinfo);
    longjmp(sp->exitJump, 1);
}

// Warnings take this path and return normally, so decoding goes on after them; only errorExit
// leaves the call.
void outputMessage(j_common_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    warningExt(sp->tif, "JPEGLib", "%s", buffer);
}

// ---- guarded calls into libjpeg ----

int jpegCreateDecompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    // The error manager must be in place before the object is created, since creation itself
    // reports failure through it. jpeg_std_error fills in all the default handlers, so the two
    // replacements have to follow it.
    sp->cinfo.d.err = jpeg_std_error(&sp->err);
    sp->err.error_exit = errorExit;
    sp->err.output_message = outputMessage;
    jpeg_CreateDecompress(&sp->cinfo.d, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    sp->cinfo.comm.client_data = sp;
    return 1;
}
// Returns -1 on error, which differs from each of libjpeg's own results (suspended 0, image header
// found 1, tables only 2), so callers can compare with the one result they want.
int jpegReadHeader(JPEGState* sp, bool requireImage) {
    if (setjmp(sp->exitJump)) return -1;
    return jpeg_read_header(&sp->cinfo.d, requireImage ? TRUE : FALSE);
}
int jpegStartDecompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    return jpeg_start_decompress(&sp->cinfo.d);
}
// The -1 for an error stays distinct from a short count, though callers treat anything but the
// requested count as failure.
int jpegReadScanlines(JPEGState* sp, JSAMPARRAY rows, int count) {
    if (setjmp(sp->exitJump)) return -1;
    return int(jpeg_read_scanlines(&sp->cinfo.d, rows, JDIMENSION(count)));
}
// Here lines must cover at least one full iMCU row, max_v_samp_factor * DCTSIZE, or libjpeg raises
// an error; decodeRaw asks for exactly that many.
int jpegReadRawData(JPEGState* sp, JSAMPIMAGE data, int lines) {
    if (setjmp(sp->exitJump)) return -1;
    return int(jpeg_read_raw_data(&sp->cinfo.d, data, JDIMENSION(lines)));
}
int jpegFinishDecompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return -1;
    return jpeg_finish_decompress(&sp->cinfo.d);
}
// Drops the current image but keeps the object and the quantization and Huffman tables already
// loaded. That is what lets tables read once from JPEGTables serve one strip after another.
int jpegAbort(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_abort(&sp->cinfo.comm);
    return 1;
}
// Frees what libjpeg holds but leaves haveObject alone; createObject clears it and cleanup frees
// the whole state afterwards.
int jpegDestroy(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    jpeg_destroy(&sp->cinfo.comm);
    return 1;
}
} // namespace

// The rows come from libjpeg's image pool: they last until the current image is finished or
// aborted and must not be freed by the caller. Running out of memory arrives through errorExit and
// so shows up as null.
JSAMPARRAY jpegAllocSarray(JPEGState* sp, JDIMENSION width, JDIMENSION rows) {
    if (setjmp(sp->exitJump)) return nullptr;
    return (*sp->cinfo.comm.mem->alloc_sarray)(&sp->cinfo.comm, JPOOL_IMAGE, width, rows);
}

namespace {

// ---- sources ----

const JOCTET fakeEOI[2] = {0xFF, JPEG_EOI};

// libjpeg calls this when a header read starts, so the raw buffer is picked up as it stands at
// that moment. A count of zero or less becomes an empty buffer, and the first read then goes to
// stdFillInputBuffer.
void stdInitSource(j_decompress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    TIFFHandle* h = sp->tif;
    sp->src.next_input_byte = h->rawData;
    sp->src.bytes_in_buffer = size_t(h->rawCount > 0 ? h->rawCount : 0);
}
// Out of data: warn and hand out an end-of-image marker, so a stream cut
// short decodes what it holds.
boolean stdFillInputBuffer(j_decompress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    sp->src.next_input_byte = fakeEOI;
    sp->src.bytes_in_buffer = 2;
    // TRUE tells libjpeg that data is available, so this source does not suspend. Further reads
    // past the end get the same two bytes again.
    return TRUE;
}
void stdSkipInputData(j_decompress_ptr cinfo, long count) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    if (count <= 0) return;
    // A skip that runs past the buffer ends the stream: with 10 bytes left, skipping 12 leaves the
    // reader on the fake end marker. Skipping exactly 10 leaves an empty buffer, and the next read
    // asks for more.
    if (size_t(count) > sp->src.bytes_in_buffer) {
        stdFillInputBuffer(cinfo);
    } else {
        sp->src.next_input_byte += count;
        sp->src.bytes_in_buffer -= size_t(count);
    }
}
void stdTermSource(j_decompress_ptr) {}

// Installs the callbacks and clears the position; the data itself is attached later by
// stdInitSource, at each header read.
void useStripSource(JPEGState* sp) {
    sp->src.init_source = stdInitSource;
    sp->src.fill_input_buffer = stdFillInputBuffer;
    sp->src.skip_input_data = stdSkipInputData;
    sp->src.resync_to_restart = jpeg_resync_to_restart;
    sp->src.term_source = stdTermSource;
    sp->src.next_input_byte = nullptr;
    sp->src.bytes_in_buffer = 0;
    sp->cinfo.d.src = &sp->src;
}

void tablesInitSource(j_decompress_ptr cinfo) {
    auto* sp = static_cast<JPEGState*>(cinfo->client_data);
    sp->src.next_input_byte = sp->tables;
    sp->src.bytes_in_buffer = sp->tablesLength;
}

// Same callbacks as for a strip except for where the bytes come from, so the shared set-up must
// run first and init_source be replaced after it.
void useTablesSource(JPEGState* sp) {
    useStripSource(sp);
    sp->src.init_source = tablesInitSource;
}

} // namespace

// Gives the expected pixel size of the current strip or tile, and also sets sp->bytesPerLine,
// which decodePlain relies on for its row stride. For strips the height depends on h->curRow: with
// 100 rows, 64 rows per strip and curRow 64, the last strip is 36 rows high.
void segmentSize(TIFFHandle* h, uint16_t sample, uint32_t* width, uint32_t* height) {
    JPEGState* sp = jstate(h);
    const TIFFDirRecord& d = h->dir;
    if (isTiled(h)) {
        *width = d.tileWidth;
        *height = d.tileLength;
        sp->bytesPerLine = TIFFTileRowSize(h);
    } else {
        *width = d.imageWidth;
        *height = d.imageLength > h->curRow ? d.imageLength - h->curRow : 0;
        if (*height > d.rowsPerStrip) *height = d.rowsPerStrip;
        sp->bytesPerLine = TIFFPlainScanlineSize(h);
    }
    // In separate planes those after the first are stored at reduced size, rounded up: a width of
    // 101 with horizontal sampling 2 gives 51.
    if (d.planarConfig == PLANAR_SEPARATE && sample > 0) {
        *width = ceilDiv(*width, sp->hSampling);
        *height = ceilDiv(*height, sp->vSampling);
    }
}

int jpegCreateCompress(JPEGState* sp) {
    if (setjmp(sp->exitJump)) return 0;
    sp->cinfo.c.err = jpeg_std_error(&sp->err);
    sp->err.error_exit = errorExit;
    sp->err.output_message = outputMessage;
    jpeg_CreateCompress(&sp->cinfo.c, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    sp->cinfo.comm.client_data = sp;
    return 1;
}

// Makes sure JPEGState holds a libjpeg object of a suitable kind, and returns 1 if so. With
// neither force flag an existing object is kept whatever its kind; a forced direction destroys an
// object of the other kind and builds a new one.
int createObject(TIFFHandle* h, bool forceEncode, bool forceDecode) {
    JPEGState* sp = jstate(h);
    if (sp->haveObject) {
        if ((forceEncode && sp->isDecompressor) || (forceDecode && !sp->isDecompressor)) {
            jpegDestroy(sp);
            sp->haveObject = false;
        } else {
            return 1;
        }
    }
    const TIFFDirRecord& d = h->dir;
    bool empty = !d.stripByteCount || d.nStrips == 0 || d.stripByteCount[0] == 0;
    // Without a forced direction a read-only handle gets a decompressor, and so does a writable
    // one whose first strip already has bytes. A writable handle with no strip data yet gets a
    // compressor.
    bool decompress = forceDecode || (!forceEncode && (h->openMode == OPEN_RDONLY || !empty));
    if (!(decompress ? jpegCreateDecompress(sp) : jpegCreateCompress(sp))) return 0;
    sp->haveObject = true;
    // Records which of cinfo.c and cinfo.d is live; other methods must consult it before they use
    // either.
    sp->isDecompressor = decompress;
    return 1;
}

namespace {

int decodePlain(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t);
int decodeRaw(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t);

// Runs before any strip or tile is decoded: creates the decompressor, loads the shared tables into
// it, takes the sampling factors from the directory and switches the source over to strip data.
int setupDecode(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    if (!createObject(h, false, true)) return 0;
    if (fieldSet(h, FIELD_CODEC)) {
        useTablesSource(sp);
        // With no image required, a stream holding just tables gives JPEG_HEADER_TABLES_ONLY. Any
        // other result, a whole image or an error included, rejects the field.
        if (jpegReadHeader(sp, false) != JPEG_HEADER_TABLES_ONLY) {
            errorExt(h, "JPEGSetupDecode", "Bogus JPEGTables field");
            return 0;
        }
    }
    sp->photometric = h->dir.photometric;
    if (sp->photometric == PHOTOMETRIC_YCBCR) {
        // The directory's factors are the expectation that preDecode compares with each stream,
        // and may replace there. Other photometrics are expected to be unsubsampled.
        sp->hSampling = h->dir.ycbcrSubsampling[0];
        sp->vSampling = h->dir.ycbcrSubsampling[1];
    } else {
        sp->hSampling = 1;
        sp->vSampling = 1;
    }
    // Must come after the tables are read, or the next header read would start on JPEGTables again
    // instead of the strip.
    useStripSource(sp);
    h->postDecode = postDecodeNone;
    return 1;
}

// Prepares one strip or tile: reads its header, checks size, component count, precision and
// sampling against the directory, then chooses the output form and the decode function and starts
// libjpeg. The checks bound what the decode functions later write to the caller's buffer.
int preDecode(TIFFHandle* h, uint16_t sample) {
    static const char module[] = "JPEGPreDecode";
    JPEGState* sp = jstate(h);
    const TIFFDirRecord& d = h->dir;
    // Clears whatever the previous piece left unfinished, since a caller may stop before its last
    // row; the loaded tables survive.
    if (!sp->haveObject || !jpegAbort(sp)) return 0;
    if (jpegReadHeader(sp, true) != JPEG_HEADER_OK) return 0;
    uint32_t segWidth, segHeight;
    segmentSize(h, sample, &segWidth, &segHeight);
    jpeg_decompress_struct& c = sp->cinfo.d;
    if (c.image_width < segWidth || c.image_height < segHeight)
        warningExt(h, module, "Improper JPEG strip/tile size, expected %dx%d, got %dx%d", int(segWidth),
                   int(segHeight), int(c.image_width), int(c.image_height));
    // A piece smaller than expected passes with the warning above, and just its own rows are
    // decoded. A larger one is refused, because its rows would not fit the buffer sized from the
    // directory.
    if (c.image_width > segWidth || c.image_height > segHeight) {
        errorExt(h, module, "JPEG strip/tile size exceeds expected dimensions, expected %dx%d, got %dx%d",
                 int(segWidth), int(segHeight), int(c.image_width), int(c.image_height));
        return 0;
    }
    // Contiguous data interleaves all samples in one stream, while separate planes carry one
    // component per stream.
    int expectedComponents = d.planarConfig == PLANAR_CONTIG ? d.samplesPerPixel : 1;
    if (c.num_components != expectedComponents || c.num_components > kMaxComponents) {
        errorExt(h, module, "Improper JPEG component count");
        return 0;
    }
    if (c.data_precision != d.bitsPerSample) {
        errorExt(h, module, "Improper JPEG data precision");
        return 0;
    }
    if (d.planarConfig == PLANAR_CONTIG) {
        int hf = c.comp_info[0].h_samp_factor, vf = c.comp_info[0].v_samp_factor;
        if (hf != sp->hSampling || vf != sp->vSampling) {
            warningExt(h, module, "Improper JPEG sampling factors %d,%d\nApparently should be %d,%d.", hf, vf,
                       int(sp->hSampling), int(sp->vSampling));
            // Factors below the directory's can be decoded, larger ones cannot: with 2,2 in the
            // directory a stream of 2,1 goes on, while 4,1 fails.
            if (hf > sp->hSampling || vf > sp->vSampling) {
                errorExt(h, module, "Cannot honour JPEG sampling factors that exceed those specified.");
                return 0;
            }
            // The adopted factors stay in JPEGState for later pieces until setupDecode runs again.
            // If a definition for tag 33918 is known to the handle, the directory's factors are
            // kept.
            if (!findTagDef(h, 33918, TYPE_ANY)) {
                warningExt(h, module, "Decompressor will try reading with sampling %d,%d.", hf, vf);
                sp->hSampling = uint16_t(hf);
                sp->vSampling = uint16_t(vf);
            }
        }
        // The first component alone may be subsampled against the rest. The clump layout in
        // decodeRaw counts on it, taking the number of clumps in a row from component 1.
        for (int ci = 1; ci < c.num_components; ++ci) {
            if (c.comp_info[ci].h_samp_factor != 1 || c.comp_info[ci].v_samp_factor != 1) {
                errorExt(h, module, "Improper JPEG sampling factors");
                return 0;
            }
        }
    } else if (c.comp_info[0].h_samp_factor != 1 || c.comp_info[0].v_samp_factor != 1) {
        errorExt(h, module, "Improper JPEG sampling factors");
        return 0;
    }
    bool downsampled = false;
    if (d.planarConfig == PLANAR_CONTIG && sp->photometric == PHOTOMETRIC_YCBCR &&
        sp->colorMode == JPEGCOLORMODE_RGB) {
        // Set after the header read, which fills in libjpeg's own guess, and before the start,
        // which acts on it. In RGB mode libjpeg does both the upsampling and the colour
        // conversion, so plain scanlines come out.
        c.jpeg_color_space = JCS_YCbCr;
        c.out_color_space = JCS_RGB;
    } else {
        // Unknown on both sides means no colour conversion. Subsampled contiguous data must then
        // be read as raw component planes, since the scanline interface would upsample it.
        c.jpeg_color_space = JCS_UNKNOWN;
        c.out_color_space = JCS_UNKNOWN;
        if (d.planarConfig == PLANAR_CONTIG && (sp->hSampling != 1 || sp->vSampling != 1)) downsampled = true;
    }
    if (downsampled) {
        c.raw_data_out = TRUE;
        // The row, strip and tile hooks are chosen anew for each piece, as the adopted sampling
        // factors can change the output form.
        h->decodeRow = h->decodeStrip = h->decodeTile = decodeRaw;
    } else {
        c.raw_data_out = FALSE;
        h->decodeRow = h->decodeStrip = h->decodeTile = decodePlain;
    }
    if (!jpegStartDecompress(sp)) return 0;
    if (downsampled) {
        sp->samplesPerClump = 0;
        // Component 1 has one sample per clump, so its downsampled width is the number of clumps
        // in a row. For 4:2:0 data 100 pixels wide that is 50, with 4 + 1 + 1 = 6 samples in each
        // clump.
        uint32_t clumps = c.num_components > 1 ? c.comp_info[1].downsampled_width : 0;
        for (int ci = 0; ci < c.num_components; ++ci) {
            jpeg_component_info* comp = &c.comp_info[ci];
            sp->samplesPerClump += comp->h_samp_factor * comp->v_samp_factor;
            // Every clump row reads clumps x h samples of each component row.
            if (uint64_t(clumps) * comp->h_samp_factor > uint64_t(comp->width_in_blocks) * DCTSIZE) {
                errorExt(h, module, "Improper JPEG sampling factors");
                return 0;
            }
            // Raw output comes in whole blocks, so each row is padded to a multiple of 8 samples
            // and each component gets one iMCU row of lines. At width 100 the 2 x 2 component
            // takes 13 blocks, or 104 samples, by 16 lines.
            sp->dsBuffer[ci] = jpegAllocSarray(sp, comp->width_in_blocks * DCTSIZE,
                                               JDIMENSION(comp->v_samp_factor * DCTSIZE));
            if (!sp->dsBuffer[ci]) return 0;
        }
        // Equal to DCTSIZE means all buffered clump rows are used up, which makes the first pass
        // of decodeRaw read new data.
        sp->scanCount = DCTSIZE; // empty
    }
    return 1;
}

// Reads as many whole scanlines as cc holds and moves h->curRow on by each. Calls may continue one
// another within a piece, libjpeg keeping the position in output_scanline.
int decodePlain(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t) {
    JPEGState* sp = jstate(h);
    jpeg_decompress_struct& c = sp->cinfo.d;
    if (sp->bytesPerLine <= 0) return 0;
    // A remainder is reported and left unwritten: 1000 bytes at 300 per line give 3 rows, and the
    // last 100 bytes of the buffer stay as they were.
    int64_t nrows = cc / sp->bytesPerLine;
    if (cc % sp->bytesPerLine) warningExt(h, h->fileName, "fractional scanline not read");
    int64_t left = int64_t(c.output_height) - int64_t(c.output_scanline);
    // Asking for more rows than the image has left is no error; the surplus part of the buffer is
    // not touched.
    if (nrows > left) nrows = left;
    // A scanline of the JPEG image never exceeds the line the caller has room for.
    if (int64_t(c.output_width) * c.output_components > sp->bytesPerLine) return 0;
    for (; nrows > 0; --nrows) {
        JSAMPROW row = buf;
        if (jpegReadScanlines(sp, &row, 1) != 1) return 0;
        ++h->curRow;
        buf += sp->bytesPerLine;
    }
    // libjpeg treats finishing before the last scanline as an error, so a partial read leaves the
    // image open for the next call.
    if (c.output_scanline == c.output_height) jpegFinishDecompress(sp);
    return 1;
}

// Packs separate component planes into TIFF's clump layout: each clump holds all samples of the
// first component, then one of each other. For 2 x 2 sampling the order is Y00 Y01 Y10 Y11 Cb Cr.
// One output row of clumps stands for vSampling image rows, so cc is counted in clump rows.
int decodeRaw(TIFFHandle* h, uint8_t* buf, int64_t cc, uint16_t) {
    JPEGState* sp = jstate(h);
    jpeg_decompress_struct& c = sp->cinfo.d;
    const int v = sp->vSampling;
    const uint32_t clumps = c.comp_info[1].downsampled_width;
    // With 50 clumps of 6 samples a clump row takes 300 bytes and covers two image rows.
    const int64_t clumpRowBytes = int64_t(clumps) * sp->samplesPerClump;
    if (clumpRowBytes <= 0 || cc < clumpRowBytes) {
        errorExt(h, h->fileName, "JPEG raw data request smaller than one row of sampling blocks");
        return 0;
    }
    int64_t imageRows = int64_t(c.image_height);
    int64_t done = 0;
    // Stops at whichever ends first, the buffer or the image. An odd height still gets its last
    // clump row: 17 rows at v = 2 take 9 passes, after which done is 18.
    while (cc >= clumpRowBytes && done < imageRows) {
        if (sp->scanCount >= DCTSIZE) {
            // One read yields DCTSIZE clump rows whatever the vertical factor: for v = 2 it is 16
            // lines, used two at a time over 8 passes. scanCount keeps the place between calls.
            int n = c.max_v_samp_factor * DCTSIZE;
            if (jpegReadRawData(sp, sp->dsBuffer, n) != n) return 0;
            sp->scanCount = 0;
        }
        int clumpOffset = 0;
        for (int ci = 0; ci < c.num_components; ++ci) {
            jpeg_component_info* comp = &c.comp_info[ci];
            int hs = comp->h_samp_factor, vs = comp->v_samp_factor;
            for (int ypos = 0; ypos < vs; ++ypos) {
                const JSAMPLE* in = sp->dsBuffer[ci][sp->scanCount * vs + ypos];
                uint8_t* out = buf + clumpOffset;
                for (uint32_t k = 0; k < clumps; ++k) {
                    for (int x = 0; x < hs; ++x) out[x] = *in++;
                    // Steps to the same slot in the next clump, while clumpOffset moves the start
                    // to the next slot inside a clump: 0 and 2 for the two Y lines, then 4 and 5
                    // for Cb and Cr.
                    out += sp->samplesPerClump;
                }
                clumpOffset += hs;
            }
        }
        ++sp->scanCount;
        h->curRow += uint32_t(v);
        buf += clumpRowBytes;
        cc -= clumpRowBytes;
        done += v;
    }
    if (c.output_scanline >= c.output_height) jpegFinishDecompress(sp);
    return 1;
}

// Mirrors the condition under which preDecode asks for RGB output, and must stay in step with it.
// The flag is set before the tile size is worked out again; stripped images get -1.
void recomputeUpsampling(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    if (h->dir.planarConfig == PLANAR_CONTIG && h->dir.photometric == PHOTOMETRIC_YCBCR &&
        sp->colorMode == JPEGCOLORMODE_RGB)
        h->flags |= FLAG_UPSAMPLED;
    else
        h->flags &= ~FLAG_UPSAMPLED;
    h->tileByteSize = isTiled(h) ? int64_t(TIFFWholeTileSize(h)) : -1;
}

// Settings without a field bit return at once. Tags that break out of the switch are real
// directory fields: they reach the end, where their bit is set and the directory marked as
// changed. Tags not handled here go to the setter that was installed before this codec.
int vsetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    JPEGState* sp = jstate(h);
    switch (tag) {
    case TAG_JPEGTables: {
        uint32_t n = va_arg(ap, uint32_t);
        const void* bytes = va_arg(ap, const void*);
        if (n == 0) return 0;
        replaceBytes(reinterpret_cast<void**>(&sp->tables), bytes, n);
        // The length follows the pointer, so it is 0 whenever no table bytes are held.
        sp->tablesLength = sp->tables ? n : 0;
        break;
    }
    case TAG_JPEGQuality: sp->quality = va_arg(ap, int); return 1;
    case TAG_JPEGTablesMode: sp->tablesMode = va_arg(ap, int); return 1;
    case TAG_JPEGColorMode:
        sp->colorMode = va_arg(ap, int);
        recomputeUpsampling(h);
        return 1;
    case TAG_PhotometricInterpretation: {
        // The parent has to store the new photometric first, because recomputeUpsampling reads it
        // from the directory.
        int r = sp->setParent(h, tag, ap);
        recomputeUpsampling(h);
        return r;
    }
    case TAG_YCbCrSubsampling:
        // Explicit factors win: with this set, samplingFixup leaves the directory's values alone.
        sp->subsamplingSet = true;
        return sp->setParent(h, tag, ap);
    case kTagFaxRecvParams: sp->recvParams = va_arg(ap, uint32_t); break;
    case kTagFaxRecvTime: sp->recvTime = va_arg(ap, uint32_t); break;
    case kTagFaxSubAddress: replaceString(&sp->subAddress, va_arg(ap, const char*)); break;
    case kTagFaxDcs: replaceString(&sp->faxDcs, va_arg(ap, const char*)); break;
    default: return sp->setParent(h, tag, ap);
    }
    const TIFFTagDef* def = TIFFFieldWithTag(h, tag);
    if (!def) return 0;
    setFieldBit(h, def->fieldBit);
    h->flags |= FLAG_DIRTYDIRECT;
    return 1;
}

namespace {

// The stored bytes of one strip or tile, read a window at a time; nothing is
// said of bytes that cannot be read.
class PieceReader {
public:
    // An index out of range, missing strip arrays or a piece not wholly inside the file leaves
    // count_ at 0, and bytes() then returns null for any real request.
    PieceReader(TIFFHandle* h, uint32_t index) : h_(h) {
        const TIFFDirRecord& d = h->dir;
        if (index >= d.nStrips || !d.stripOffset || !d.stripByteCount) return;
        const uint64_t offset = d.stripOffset[index], count = d.stripByteCount[index];
        const uint64_t size = (h->flags & FLAG_MAPPED) ? h->mappedSize : fileSize(h);
        // Compares count with size - offset instead of adding, which could overflow. With size
        // 1000 and offset 900, a count of 150 exceeds the 100 bytes left and is refused.
        if (count == 0 || offset == 0 || offset >= size || count > size - offset) return;
        offset_ = offset;
        count_ = count;
    }
    // Bytes [at, at + n) of the piece (n at most a window); null past its
    // end or when they cannot be read.
    const uint8_t* bytes(uint64_t at, size_t n) {
        if (n > kWindow || at > count_ || n > count_ - at) return nullptr;
        // A request not fully inside the window reloads it from the request's own start, so two
        // bytes at 4095 never straddle two windows. The earlier limits on n ensure that the new
        // window covers it. The returned pointer lasts only until the next call.
        if (at < start_ || at + n > start_ + have_) {
            start_ = at;
            have_ = size_t(count_ - at < kWindow ? count_ - at : kWindow);
            if (h_->flags & FLAG_MAPPED) {
                memCopy(window_, h_->mappedBase + offset_ + at, have_);
            } else if (seekFile(h_, offset_ + at, SEEK_SET) != offset_ + at ||
                       readFile(h_, window_, int64_t(have_)) != int64_t(have_)) {
                // Marks the window empty, so a later request tries the read again instead of using
                // half-filled bytes.
                have_ = 0;
                return nullptr;
            }
        }
        return window_ + (at - start_);
    }

private:
    static constexpr size_t kWindow = 4096;
    TIFFHandle* h_;
    uint64_t offset_ = 0, count_ = 0, start_ = 0;
    size_t have_ = 0;
    uint8_t window_[kWindow];
};

// The components and their sampling factors (horizontal, vertical) of the
// first frame header among a JPEG stream's markers; 0 components when the
// markers reach no frame header before the scan.
int frameSampling(PieceReader& r, uint8_t h[kMaxComponents], uint8_t v[kMaxComponents]) {
    uint64_t p = 0;
    for (;;) {
        const uint8_t* m = r.bytes(p, 2);
        if (!m) return 0;
        // Bytes between segments and fill bytes before a marker.
        if (m[0] != 0xFF || m[1] == 0xFF) {
            ++p;
            continue;
        }
        // Copied out before the next bytes() call, which may overwrite the window that m points
        // into.
        const uint8_t marker = m[1];
        p += 2;
        // SOI, TEM and the restart markers carry no length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // End of image or start of scan: no frame header can be used after this point.
        if (marker == 0xD9 || marker == 0xDA) return 0;
        const uint8_t* segment = r.bytes(p, 2);
        if (!segment) return 0;
        const uint32_t length = uint32_t(segment[0]) << 8 | segment[1];
        // Start-of-frame markers fill C0 to CF except C4, C8 and CC, which are the Huffman table,
        // reserved and arithmetic conditioning markers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const uint8_t* frame = r.bytes(p, 8);
            // Counted from the length field: two bytes of length, one of precision, two each of
            // height and width, then the component count at index 7. Three bytes for each
            // component follow.
            const int n = frame ? frame[7] : 0;
            const uint8_t* components = n >= 1 && n <= kMaxComponents ? r.bytes(p + 8, size_t(3) * n) : nullptr;
            if (!components) return 0;
            for (int i = 0; i < n; ++i) {
                // The middle byte of each component entry holds both factors, horizontal in the
                // high half: 0x21 means 2 across and 1 down.
                h[i] = components[3 * i + 1] >> 4;
                v[i] = components[3 * i + 1] & 15;
            }
            return n;
        }
        // The length counts its own two bytes, so a smaller value is malformed, and 0 would leave
        // p standing on the same field.
        if (length < 2) return 0;
        p += length;
    }
}

} // namespace

// Files without YCbCrSubsampling in their directory: believe the factors
// of the first strip's or tile's JPEG data, as decoding it would adopt them
// (contiguous samples of SamplesPerPixel components, the others sampled
// 1 x 1, the first no coarser than the directory's default). They are read
// from its frame header alone: nothing is decoded and nothing is said, so
// asking for the tag (as reading the directory does) reports nothing of
// the first piece; reading it says what is wrong with it.
void samplingFixup(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    if (!createObject(h, false, false)) return;
    sp = jstate(h);
    if (!sp->isDecompressor || sp->subsamplingSet || h->dir.photometric != PHOTOMETRIC_YCBCR) return;
    sp->subsamplingSet = true;
    TIFFDirRecord& d = h->dir;
    // Tag 33918 keeps the directory's factors, as decoding does.
    if (d.planarConfig != PLANAR_CONTIG || findTagDef(h, 33918, TYPE_ANY)) return;
    uint8_t hf[kMaxComponents] = {}, vf[kMaxComponents] = {};
    PieceReader first(h, 0);
    const int n = frameSampling(first, hf, vf);
    if (n != d.samplesPerPixel || hf[0] < 1 || vf[0] < 1 || hf[0] > d.ycbcrSubsampling[0] ||
        vf[0] > d.ycbcrSubsampling[1])
        return;
    for (int i = 1; i < n; ++i)
        if (hf[i] != 1 || vf[i] != 1) return;
    // Written straight into the directory record and not through the set hook, so a mere query
    // does not mark the directory as changed.
    d.ycbcrSubsampling[0] = hf[0];
    d.ycbcrSubsampling[1] = vf[0];
}

// Tag 530 answers only when the directory held it or the data gave it: an
// RGB image has no subsampling to report.
int vgetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    JPEGState* sp = jstate(h);
    switch (tag) {
    case TAG_JPEGTables:
        *va_arg(ap, uint32_t*) = sp->tablesLength;
        *va_arg(ap, void**) = sp->tables;
        return 1;
    case TAG_JPEGQuality: *va_arg(ap, int*) = sp->quality; return 1;
    case TAG_JPEGColorMode: *va_arg(ap, int*) = sp->colorMode; return 1;
    case TAG_JPEGTablesMode: *va_arg(ap, int*) = sp->tablesMode; return 1;
    case kTagFaxRecvParams: *va_arg(ap, uint32_t*) = sp->recvParams; return 1;
    case kTagFaxRecvTime: *va_arg(ap, uint32_t*) = sp->recvTime; return 1;
    case kTagFaxSubAddress: *va_arg(ap, char**) = sp->subAddress; return 1;
    case kTagFaxDcs: *va_arg(ap, char**) = sp->faxDcs; return 1;
    case TAG_YCbCrSubsampling:
        // Must run before the flag is tested, since it is what settles the factors and may raise
        // the flag.
        samplingFixup(h);
        // A handle being written reports the directory's values.
        if (!jstate(h)->subsamplingSet && jstate(h)->isDecompressor) return 0;
        return jstate(h)->getParent(h, tag, ap);
    default: return sp->getParent(h, tag, ap);
    }
}

void printDir(TIFFHandle* h, FILE* fd, long flags) {
    JPEGState* sp = jstate(h);
    if (fieldSet(h, FIELD_CODEC)) std::fprintf(fd, "  JPEG Tables: (%lu bytes)\n", (unsigned long)sp->tablesLength);
    if (fieldSet(h, FIELD_CODEC + 1)) std::fprintf(fd, "  Fax Receive Parameters: %08lx\n", (unsigned long)sp->recvParams);
    if (fieldSet(h, FIELD_CODEC + 2)) std::fprintf(fd, "  Fax SubAddress: %s\n", sp->subAddress);
    if (fieldSet(h, FIELD_CODEC + 3)) std::fprintf(fd, "  Fax Receive Time: %lu secs\n", (unsigned long)sp->recvTime);
    if (fieldSet(h, FIELD_CODEC + 4)) std::fprintf(fd, "  Fax DCS: %s\n", sp->faxDcs);
    if (sp->printParent) sp->printParent(h, fd, flags);
}

// Rounds up to whole iMCU rows, so that only the last strip can end inside one: at vertical
// sampling 2 the unit is 16, and 20 rows become 32. A strip that already covers the image is left
// as it is.
uint32_t defaultStripSize(TIFFHandle* h, uint32_t rows) {
    JPEGState* sp = jstate(h);
    rows = sp->stripSizeParent(h, rows);
    if (rows < h->dir.imageLength) {
        uint32_t unit = uint32_t(h->dir.ycbcrSubsampling[1]) * DCTSIZE;
        if (unit) rows = ceilDiv(rows, unit) * unit;
    }
    return rows;
}

// Both sides are rounded up to whole iMCUs, even where the tile exceeds the image: at sampling 2,2
// a size of 250 becomes 256.
void defaultTileSize(TIFFHandle* h, uint32_t* width, uint32_t* length) {
    JPEGState* sp = jstate(h);
    sp->tileSizeParent(h, width, length);
    uint32_t uw = uint32_t(h->dir.ycbcrSubsampling[0]) * DCTSIZE;
    uint32_t ul = uint32_t(h->dir.ycbcrSubsampling[1]) * DCTSIZE;
    if (uw) *width = ceilDiv(*width, uw) * uw;
    if (ul) *length = ceilDiv(*length, ul) * ul;
}

// Hands the tag hooks back to their former owners before the state that remembers them is freed.
// The libjpeg object also goes first, as it lives inside that state and jpegDestroy needs its jump
// buffer.
void cleanup(TIFFHandle* h) {
    JPEGState* sp = jstate(h);
    if (sp) {
        h->getFieldHook = sp->getParent;
        h->setFieldHook = sp->setParent;
        h->printDirectoryHook = sp->printParent;
        if (sp->haveObject) jpegDestroy(sp);
        memFree(sp->tables);
        memFree(sp->subAddress);
        memFree(sp->faxDcs);
        memFree(sp);
        h->codecState = nullptr;
        // Only this codec answers for JPEGTables and the fax values: left
        // set, they would fail the directory of whatever codec comes next.
        for (unsigned bit = FIELD_CODEC; bit <= FIELD_CODEC + 4; ++bit) clearFieldBit(h, bit);
    }
    h->flags &= ~FLAG_UPSAMPLED;
    TIFFResetCodecMethods(h);
}

} // namespace
} // namespace jpegcodec

using namespace jpegcodec;

// Attaches the codec to a handle: registers the tags, allocates the state and installs the hooks,
// saving the previous ones for calls to the parent. No libjpeg object is made here; createObject
// does that when first needed.
int TIFFInitJPEG(TIFFHandle* h, int) {
    static const char module[] = "TIFFInitJPEG";
    if (!_TIFFMergeFieldInfo(h, jpegTagDefs, sizeof(jpegTagDefs) / sizeof(jpegTagDefs[0]))) {
        errorExt(h, module, "Merging JPEG codec-specific tags failed");
        return 0;
    }
    auto* sp = static_cast<JPEGState*>(memAlloc(sizeof(JPEGState)));
    if (!sp) {
        errorExt(h, module, "No space for JPEG state block");
        return 0;
    }
    // Zero is the starting state the other methods expect: no libjpeg object, no tables or
    // strings, and sampling not yet settled.
    memFill(sp, 0, sizeof(JPEGState));
    h->codecState = sp;
    sp->tif = h;
    // Each former hook is saved before it is replaced; the other way round, a hook would end up
    // calling itself as its own parent.
    sp->getParent = h->getFieldHook;
    h->getFieldHook = vgetField;
    sp->setParent = h->setFieldHook;
    h->setFieldHook = vsetField;
    sp->printParent = h->printDirectoryHook;
    h->printDirectoryHook = printDir;
    sp->quality = 75;
    sp->colorMode = JPEGCOLORMODE_RAW;
    sp->tablesMode = 3;
    h->setupDecode = setupDecode;
    h->preDecode = preDecode;
    // Starting values only: preDecode switches all three to decodeRaw or back for each piece.
    h->decodeRow = decodePlain;
    h->decodeStrip = decodePlain;
    h->decodeTile = decodePlain;
    h->setupEncode = setupEncode;
    h->preEncode = preEncode;
    h->postEncode = postEncode;
    h->encodeRow = encodePlain;
    h->encodeStrip = encodePlain;
    h->encodeTile = encodePlain;
    h->cleanup = cleanup;
    sp->stripSizeParent = h->defaultStripSize;
    h->defaultStripSize = defaultStripSize;
    sp->tileSizeParent = h->defaultTileSize;
    h->defaultTileSize = defaultTileSize;
    h->flags |= FLAG_NOBITREV;
    // A directory not yet written reserves room for the tables encoding makes.
    if (h->dirOffset == 0) {
        sp->tables = static_cast<uint8_t*>(memAlloc(2000));
        if (sp->tables) {
            memFill(sp->tables, 0, 2000);
            sp->tablesLength = 2000;
            setFieldBit(h, FIELD_CODEC);
        }
    }
    // Set on every JPEG handle, so the bit says nothing of where the factors came from; vgetField
    // goes by subsamplingSet for that.
    setFieldBit(h, FIELD_YCBCRSUBSAMPLING);
    return 1;
}

} // namespace vqtiff
