// The Deflate codec (Compression 8 and 32946): each strip or tile is one
// zlib stream; zlib does the coding.
#include "tiff/vqtiff_internal.h"

#include <cstdio>

#include <zlib.h>

namespace vqtiff {

namespace {

// The value of this tag lives in ZipState::quality; vsetField and vgetField answer for it and hand
// other tags to the hooks that were installed before them.
const TIFFTagDef zipTagDef = {TAG_ZipQuality, 0, 0, TYPE_ANY, FIELD_IGNORE, 1, 0, ""};

// Bits of ZipState::state. Both directions share one z_stream, so at most one bit is set: each
// set-up ends the other direction's stream and clears the state before it opens its own.
enum : int { kInflating = 1, kDeflating = 2 };

struct ZipState {
    PredictorState predictor; // must come first
    z_stream stream;
    // Level given to deflateInit, Z_DEFAULT_COMPRESSION until the tag is set.
    int quality;
    int state;
    // The handle's hooks as TIFFInitZIP found them; cleanup puts them back.
    TIFFVGetMethod getParent;
    TIFFVSetMethod setParent;
};

ZipState* zip(TIFFHandle* h) { return static_cast<ZipState*>(h->codecState); }
const char* zmsg(const ZipState* sp) { return sp->stream.msg ? sp->stream.msg : "(no message)"; }

// zlib's words for a failed call, or, where zlib gives none, what its
// result means.
const char* zlibReason(const ZipState* sp, int state) {
    if (sp->stream.msg) return sp->stream.msg;
    switch (state) {
    case Z_NEED_DICT: return "the data ask for a preset dictionary";
    case Z_MEM_ERROR: return "out of memory";
    default: return "(no message)";
    }
}

// The strip or tile being decoded as the messages name it: "strip 3", or
// "tile x:1 y:0", counted within its plane where samples are stored in
// separate planes ("strip 3 of plane 2"), as the picture's rows go.
struct PieceName {
    char text[64];
    const char* kind;
};
// With 4 strips per plane and separate planes, strip 6 becomes "strip 2 of plane 1": 6 % 4 and 6 /
// 4, both counted from 0. Tiles are given by their place in the tile grid, not in pixels: an image
// 100 wide with tiles of 32 has (100 + 31) / 32 = 4 across, so tile 6 is "tile x:2 y:1".
PieceName pieceName(const TIFFHandle* h) {
    const TIFFDirRecord& d = h->dir;
    PieceName name{};
    const bool tiled = isTiled(h);
    name.kind = tiled ? "tile" : "strip";
    const uint32_t perPlane = d.stripsPerImage != 0 ? d.stripsPerImage : 1;
    const uint32_t index = tiled ? h->curTile : h->curStrip;
    const uint32_t inPlane = index % perPlane;
    int n = 0;
    if (tiled) {
        const uint32_t across = d.tileWidth != 0 ? (d.imageWidth + d.tileWidth - 1) / d.tileWidth : 1;
        n = std::snprintf(name.text, sizeof name.text, "tile x:%u y:%u", unsigned(inPlane % (across ? across : 1)),
                          unsigned(inPlane / (across ? across : 1)));
    } else {
        n = std::snprintf(name.text, sizeof name.text, "strip %u", unsigned(inPlane));
    }
    // snprintf returns the length it wanted, so the plane is appended only when the first part was
    // written whole.
    if (d.planarConfig == PLANAR_SEPARATE && d.samplesPerPixel > 1 && n > 0 && size_t(n) < sizeof name.text)
        std::snprintf(name.text + n, sizeof name.text - size_t(n), " of plane %u", unsigned(index / perPlane));
    return name;
}

// The picture row the decoding has reached: the first row of the piece's
// buffer that is not yet whole.
unsigned rowReached(TIFFHandle* h, int64_t produced) {
    const int64_t rowBytes = isTiled(h) ? int64_t(TIFFTileRowSize(h)) : h->scanlineByteSize;
    // Only whole rows count: 1000 bytes produced at 300 a row add 3 to curRow.
    return unsigned(h->curRow + uint32_t(rowBytes > 0 ? produced / rowBytes : 0));
}

int setupDecode(TIFFHandle* h) {
    ZipState* sp = zip(h);
    // A set-up that runs again (after a failed predictor set-up) keeps the
    // inflater it already has.
    if (sp->state & kInflating) return 1;
    // The stream still belongs to a deflater; it must be ended first, or inflateInit would
    // overwrite its state and leak it.
    if (sp->state & kDeflating) {
        deflateEnd(&sp->stream);
        sp->state = 0;
    }
    if (inflateInit(&sp->stream) != Z_OK) {
        errorExt(h, "ZIPSetupDecode", "%s: %s", h->fileName, zmsg(sp));
        return 0;
    }
    sp->state |= kInflating;
    return 1;
}

// Starts a new zlib stream for each strip or tile and keeps the inflater's memory. Set-up goes
// through the handle's method pointer, and the state bit, not the returned value, tells whether it
// worked.
int preDecode(TIFFHandle* h, uint16_t) {
    ZipState* sp = zip(h);
    if (!(sp->state & kInflating)) {
        h->setupDecode(h);
        sp = zip(h);
        if (!(sp->state & kInflating)) return 0;
    }
    // decode never refills the input, so the raw buffer must already hold all the bytes of the
    // strip or tile.
    sp->stream.next_in = h->rawData;
    sp->stream.avail_in = uInt(h->rawCount);
    return inflateReset(&sp->stream) == Z_OK;
}

// Every message names the file, the strip or tile and the row the data
// failed in.
int decode(TIFFHandle* h, uint8_t* op, int64_t occ, uint16_t) {
    static const char module[] = "ZIPDecode";
    ZipState* sp = zip(h);
    sp->stream.next_out = op;
    sp->stream.avail_out = uInt(occ);
    const PieceName piece = pieceName(h);
    // Evaluated when a message is built: occ less the room left is what this call has produced so
    // far.
    const auto row = [&] { return rowReached(h, occ - int64_t(sp->stream.avail_out)); };
    do {
        int state = inflate(&sp->stream, Z_PARTIAL_FLUSH);
        if (state == Z_STREAM_END) break;
        if (state == Z_DATA_ERROR) {
            errorExt(h, module, "%s: Deflate %s is damaged in row %u: %s", h->fileName, piece.text, row(),
                     zmsg(sp));
            // inflateSync skips input up to the next full flush point. If there is none the
            // decoding ends here; otherwise it goes on after the gap, with the damage already
            // reported.
            if (inflateSync(&sp->stream) != Z_OK) return 0;
            continue;
        }
        // With room left for the output, no progress means the input is
        // used up: the stored data stop before their stream ends.
        if (state == Z_BUF_ERROR && sp->stream.avail_in == 0) {
            errorExt(h, module, "%s: Deflate %s is cut short: its data end in row %u, %u bytes before the %s does",
                     h->fileName, piece.text, row(), unsigned(sp->stream.avail_out), piece.kind);
            return 0;
        }
        if (state != Z_OK) {
            errorExt(h, module, "%s: Deflate %s cannot be decoded in row %u: zlib error: %s", h->fileName,
                     piece.text, row(), zlibReason(sp, state));
            return 0;
        }
    } while (sp->stream.avail_out > 0);
    // Reached with room left when the stream ended before occ bytes were out.
    if (sp->stream.avail_out != 0) {
        errorExt(h, module, "%s: Deflate %s holds too little: its data end in row %u, %u bytes before the %s does",
                 h->fileName, piece.text, row(), unsigned(sp->stream.avail_out), piece.kind);
        return 0;
    }
    return 1;
}

int setupEncode(TIFFHandle* h) {
    ZipState* sp = zip(h);
    if (sp->state & kDeflating) return 1;
    if (sp->state & kInflating) {
        inflateEnd(&sp->stream);
        sp->state = 0;
    }
    if (deflateInit(&sp->stream, sp->quality) != Z_OK) {
        errorExt(h, "ZIPSetupEncode", "%s: %s", h->fileName, zmsg(sp));
        return 0;
    }
    sp->state |= kDeflating;
    return 1;
}

// Begins a new stream with the whole raw buffer as its output. The test is for equality, which
// holds because the two state bits are never set together.
int preEncode(TIFFHandle* h, uint16_t) {
    ZipState* sp = zip(h);
    if (sp->state != kDeflating) {
        h->setupEncode(h);
        sp = zip(h);
        if (sp->state != kDeflating) return 0;
    }
    sp->stream.next_out = h->rawData;
    sp->stream.avail_out = uInt(h->rawDataSize);
    return deflateReset(&sp->stream) == Z_OK;
}

// A failed flush of the raw buffer fails the encoding (-1).
int encode(TIFFHandle* h, uint8_t* bp, int64_t cc, uint16_t) {
    ZipState* sp = zip(h);
    sp->stream.next_in = bp;
    sp->stream.avail_in = uInt(cc);
    do {
        // With Z_NO_FLUSH zlib may keep input to itself, so a row can be accepted without any
        // output appearing; postEncode brings out the rest.
        if (deflate(&sp->stream, Z_NO_FLUSH) != Z_OK) {
            errorExt(h, "ZIPEncode", "%s: Encoder error: %s", h->fileName, zmsg(sp));
            return 0;
        }
        if (sp->stream.avail_out == 0) {
            // rawCount is set only just before a flush; until then avail_out alone tells how full
            // the buffer is. The flush appends the bytes to the strip, and output starts again at
            // the front of the buffer.
            h->rawCount = h->rawDataSize;
            if (!TIFFFlushRawBuffer(h)) return -1;
            sp->stream.next_out = h->rawData;
            sp->stream.avail_out = uInt(h->rawDataSize);
        }
    } while (sp->stream.avail_in > 0);
    return 1;
}

// Finishes the stream, in as many rounds as the output needs. It flushes its own output, bit
// reversal included, so encodeChunk finds rawCount at 0 afterwards and appends nothing twice.
int postEncode(TIFFHandle* h) {
    ZipState* sp = zip(h);
    sp->stream.avail_in = 0;
    int state;
    do {
        state = deflate(&sp->stream, Z_FINISH);
        if (state != Z_OK && state != Z_STREAM_END) {
            errorExt(h, "ZIPPostEncode", "%s: zlib error: %s", h->fileName, zmsg(sp));
            return 0;
        }
        // Skips a round that produced nothing. With a buffer of 8192 and 8000 left, rawCount
        // becomes 192.
        if (int64_t(sp->stream.avail_out) != h->rawDataSize) {
            h->rawCount = h->rawDataSize - sp->stream.avail_out;
            if (!TIFFFlushRawBuffer(h)) return 0;
            sp->stream.next_out = h->rawData;
            sp->stream.avail_out = uInt(h->rawDataSize);
        }
    } while (state != Z_STREAM_END);
    return 1;
}

int vsetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    ZipState* sp = zip(h);
    if (tag == TAG_ZipQuality) {
        sp->quality = va_arg(ap, int);
        // An open deflater has already taken its level, so it must be told of the new one;
        // otherwise the stored value waits for setupEncode.
        if ((sp->state & kDeflating) && deflateParams(&sp->stream, sp->quality, Z_DEFAULT_STRATEGY) != Z_OK) {
            errorExt(h, "ZIPVSetField", "%s: zlib error: %s", h->fileName, zmsg(sp));
            return 0;
        }
        return 1;
    }
    return sp->setParent(h, tag, ap);
}

int vgetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    ZipState* sp = zip(h);
    if (tag == TAG_ZipQuality) {
        *va_arg(ap, int*) = sp->quality;
        return 1;
    }
    return sp->getParent(h, tag, ap);
}

// The predictor is cleaned up while the codec state still exists, and the saved hooks are read
// from that state before it is freed. With neither bit set no zlib stream was opened, so there is
// none to end.
void cleanup(TIFFHandle* h) {
    ZipState* sp = zip(h);
    if (sp) {
        predictorCleanup(h);
        h->getFieldHook = sp->getParent;
        h->setFieldHook = sp->setParent;
        if (sp->state & kDeflating)
            deflateEnd(&sp->stream);
        else if (sp->state & kInflating)
            inflateEnd(&sp->stream);
        memFree(sp);
        h->codecState = nullptr;
    }
    TIFFResetCodecMethods(h);
}

} // namespace

int TIFFInitZIP(TIFFHandle* h, int) {
    // Done before anything is allocated or hooked, so a failure leaves the codec state and methods
    // of the handle as they were.
    if (!_TIFFMergeFieldInfo(h, &zipTagDef, 1)) {
        errorExt(h, "TIFFInitZIP", "Merging Deflate codec-specific tags failed");
        return 0;
    }
    auto* sp = static_cast<ZipState*>(memAlloc(sizeof(ZipState)));
    if (!sp) {
        errorExt(h, "TIFFInitZIP", "No space for ZIP state block");
        return 0;
    }
    // Zeroing also makes stream.msg null, which zmsg and zlibReason test.
    memFill(sp, 0, sizeof(ZipState));
    h->codecState = sp;
    // Null allocators make zlib use its own defaults. No stream is opened here; that waits for the
    // set-up of whichever direction is used.
    sp->stream.zalloc = Z_NULL;
    sp->stream.zfree = Z_NULL;
    sp->stream.opaque = Z_NULL;
    sp->stream.data_type = Z_BINARY;
    // Each old hook must be saved before it is replaced, or passing on an unknown tag would call
    // the same function again.
    sp->getParent = h->getFieldHook;
    h->getFieldHook = vgetField;
    sp->setParent = h->setFieldHook;
    h->setFieldHook = vsetField;
    sp->quality = Z_DEFAULT_COMPRESSION;
    sp->state = 0;
    h->setupDecode = setupDecode;
    h->preDecode = preDecode;
    // Rows, strips and tiles share one function, since to zlib they are only byte counts in the
    // same stream.
    h->decodeRow = decode;
    h->decodeStrip = decode;
    h->decodeTile = decode;
    h->setupEncode = setupEncode;
    h->preEncode = preEncode;
    h->postEncode = postEncode;
    h->encodeRow = encode;
    h->encodeStrip = encode;
    h->encodeTile = encode;
    h->cleanup = cleanup;
    // Comes last, when the codec state, hooks and methods are all in place.
    predictorInit(h);
    return 1;
}

} // namespace vqtiff
