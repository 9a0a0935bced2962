// The directory record: setting and querying tag values, the defaults of a
// fresh directory and the release of its values.
#include "tiff/vqtiff_internal.h"

#include <cmath>
#include <cstring>

namespace vqtiff {

namespace {

// Run by TIFFResetDirectory on the fresh directory of any handle; null means there is no hook.
TIFFDirectoryInitHook directoryInitHook = nullptr;

// A TIFF file stores tag numbers in 16 bits, so larger numbers can exist in memory but not in a
// file.
bool isPseudoTag(uint32_t tag) { return tag > 0xFFFF; }

// Chooses how decoded samples are byte-swapped when the file's byte order differs from the
// machine's. The choice follows the sample width, so it is made again when BitsPerSample is set.
void setPostDecodeForBits(TIFFHandle* h) {
    if (!(h->flags & FLAG_SWAB)) return;
    switch (h->dir.bitsPerSample) {
    case 16: h->postDecode = postDecodeSwap16; break;
    case 24: h->postDecode = postDecodeSwap24; break;
    case 32: h->postDecode = postDecodeSwap32; break;
    case 64:
    // 128-bit samples are swapped as 64-bit units.
    case 128: h->postDecode = postDecodeSwap64; break;
    default: break;
    }
}

// Copies 2^BitsPerSample 16-bit entries; refuses sample widths whose table
// could not be addressed.
bool copyTable(TIFFHandle* h, uint16_t** place, const uint16_t* source) {
    // The table length comes from the current BitsPerSample, so that tag must be set before its
    // tables. At 8 bits 256 entries are read from the source, and the caller must supply that
    // many.
    if (h->dir.bitsPerSample >= 31 || !source) return false;
    size_t n = size_t(1) << h->dir.bitsPerSample;
    replaceShorts(place, source, n);
    return *place != nullptr;
}

// Counts the zero-terminated names inside the first `length` bytes; the
// result is the length up to and including the last expected name's zero, or
// 0 with the number of names found.
uint32_t checkInkNames(TIFFHandle* h, uint32_t length, const char* text, int* found) {
    // One name is expected for each sample. With 2 samples and the bytes "Cyan\0Red\0" the result
    // is 5 + 4 = 9, and bytes after the last expected name are not counted.
    uint16_t expected = h->dir.samplesPerPixel;
    const char* p = text;
    const char* end = text + length;
    int names = 0;
    for (; names < expected; ++names) {
        // The search is limited to the bytes that remain, so text without a closing zero is not
        // read past its given length.
        const void* zero = std::memchr(p, 0, size_t(end - p));
        if (!zero) break;
        p = static_cast<const char*>(zero) + 1;
        if (names + 1 == expected) return uint32_t(p - text);
    }
    *found = names;
    return 0;
}

// Returns a pointer into the array itself. It stops being valid once setCustomValue grows the
// array, because the resize may move it.
TIFFCustomValue* findCustomValue(TIFFHandle* h, uint32_t tag) {
    for (uint32_t i = 0; i < h->dir.customValueCount; ++i)
        if (h->dir.customValues[i].def->tag == tag) return &h->dir.customValues[i];
    return nullptr;
}

// Values of these tags travel as two separate arguments, not as a pointer to an array, although
// their count is 2. Both the setter and the getter for custom values ask here, so they agree on
// the calling form.
bool isPairTag(uint32_t tag) {
    return tag == TAG_PageNumber || tag == TAG_HalftoneHints || tag == TAG_YCbCrSubsampling ||
           tag == TAG_DotRange;
}

// Reads the value from the argument list in the form the tag's definition dictates and stores a
// private copy in the directory. The caller's types must match that form exactly, since a variable
// argument list carries no type information.
int setCustomValue(TIFFHandle* h, uint32_t tag, va_list ap) {
    static const char module[] = "_TIFFVSetField";
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    if (!def) return 0;
    // A definition with a field bit of its own is not kept in the custom list. Such a tag gets
    // this far when no earlier handler has taken it, so it is refused.
    if (def->fieldBit != FIELD_CUSTOM) {
        errorExt(h, module, "%s: Invalid %stag \"%s\" (not supported by codec)", h->fileName,
                 isPseudoTag(tag) ? "pseudo-" : "", def->name);
        return 0;
    }
    TIFFCustomValue* cv = findCustomValue(h, tag);
    if (cv) {
        // The old value goes first, and the pointer is cleared so that a failure further down
        // cannot leave it pointing at freed memory.
        memFree(cv->value);
        cv->value = nullptr;
    } else {
        auto* grown = static_cast<TIFFCustomValue*>(
            memResize(h->dir.customValues, sizeof(TIFFCustomValue) * (h->dir.customValueCount + 1)));
        // A failed resize leaves the old array intact and still owned by the directory, so
        // returning here loses nothing.
        if (!grown) {
            errorExt(h, module, "%s: Failed to allocate space for list of custom values", h->fileName);
            return 0;
        }
        h->dir.customValues = grown;
        // The entry joins the list before its value is read. If a later step fails it stays there
        // with a null value, which TIFFReleaseDirectory can free without harm.
        cv = &grown[h->dir.customValueCount++];
        cv->def = def;
        cv->value = nullptr;
        cv->count = 0;
    }
    int size = typeStorageSize(def->type);
    if (size == 0) {
        errorExt(h, module, "%s: Bad field type %d for \"%s\"", h->fileName, int(def->type), def->name);
        return 0;
    }
    // The count comes from the caller as a 32-bit argument, or is one for variable-length tags
    // without a passed count, or is one per sample, or is fixed by the definition. SamplesPerPixel
    // must therefore be set before tags that are counted per sample.
    if (def->passCount)
        cv->count = va_arg(ap, uint32_t);
    else if (def->writeCount == VARIABLE_COUNT || def->writeCount == VARIABLE32_COUNT)
        cv->count = 1;
    else if (def->writeCount == SPP_COUNT)
        cv->count = h->dir.samplesPerPixel;
    else
        cv->count = uint32_t(def->writeCount);

    // Text is measured here and the count worked out above is replaced by the length with its
    // closing zero: "abc" is stored with a count of 4. A null pointer is stored as an empty
    // string.
    if (def->type == TYPE_ASCII) {
        const char* text = va_arg(ap, const char*);
        if (!text) text = "";
        size_t len = std::strlen(text) + 1;
        cv->value = memAlloc(len);
        if (!cv->value) return 0;
        memCopy(cv->value, text, len);
        cv->count = uint32_t(len);
        return 1;
    }
    size_t bytes = size_t(cv->count) * size_t(size);
    // An empty value is valid: it succeeds with a null pointer, and the data argument is not read.
    if (cv->count == 0) {
        cv->value = nullptr;
        return 1;
    }
    cv->value = memAlloc(bytes);
    if (!cv->value) return 0;
    // Arrays arrive as one pointer and single values directly in the argument list. A tag with a
    // passed or variable count uses the pointer form even for one element.
    bool fromPointer = (def->passCount || def->writeCount == VARIABLE_COUNT ||
                        def->writeCount == SPP_COUNT || def->writeCount == VARIABLE32_COUNT ||
                        cv->count > 1) &&
                       !isPairTag(tag);
    if (fromPointer) {
        const void* src = va_arg(ap, const void*);
        // A missing source still fails the call, but the entry is left holding zeros and not
        // uninitialised memory.
        if (!src) {
            memFill(cv->value, 0, bytes);
            return 0;
        }
        memCopy(cv->value, src, bytes);
        return 1;
    }
    uint8_t* out = static_cast<uint8_t*>(cv->value);
    for (uint32_t i = 0; i < cv->count; ++i, out += size) {
        // C promotes small variable arguments, so bytes and shorts must be read as int and floats
        // as double, then narrowed to the stored width.
        switch (def->type) {
        case TYPE_BYTE:
        case TYPE_SBYTE:
        case TYPE_UNDEFINED: *out = uint8_t(va_arg(ap, int)); break;
        case TYPE_SHORT:
        case TYPE_SSHORT: {
            uint16_t v = uint16_t(va_arg(ap, int));
            memCopy(out, &v, 2);
            break;
        }
        case TYPE_LONG:
        case TYPE_SLONG:
        case TYPE_IFD: {
            uint32_t v = va_arg(ap, uint32_t);
            memCopy(out, &v, 4);
            break;
        }
        // Rationals are held in memory as 4-byte floats, not as a numerator and denominator.
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL:
        case TYPE_FLOAT: {
            float v = float(va_arg(ap, double));
            memCopy(out, &v, 4);
            break;
        }
        case TYPE_DOUBLE: {
            double v = va_arg(ap, double);
            memCopy(out, &v, 8);
            break;
        }
        case TYPE_LONG8:
        case TYPE_SLONG8:
        case TYPE_IFD8: {
            uint64_t v = va_arg(ap, uint64_t);
            memCopy(out, &v, 8);
            break;
        }
        default: memFill(out, 0, size_t(size)); return 0;
        }
    }
    return 1;
}

void badValue16(TIFFHandle* h, int v, const char* name) {
    errorExt(h, "_TIFFVSetField", "%s: Bad value %d for \"%s\"", h->fileName, v, name);
}
void badValue32(TIFFHandle* h, uint32_t v, const char* name) {
    errorExt(h, "_TIFFVSetField", "%s: Bad value %ld for \"%s\"", h->fileName, long(v), name);
}

} // namespace

// Returns the previous hook so that a new one can call it in turn or restore it later.
TIFFDirectoryInitHook TIFFSetDirectoryInitHook(TIFFDirectoryInitHook hook) {
    TIFFDirectoryInitHook previous = directoryInitHook;
    directoryInitHook = hook;
    return previous;
}

// Stores known tags in the directory record and hands the rest to setCustomValue. Refused values
// return early, before the field bit and the dirty flag are set at the end; a break out of the
// switch reaches both.
int _TIFFVSetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    TIFFDirRecord& d = h->dir;
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    const char* name = def ? def->name : "unknown";
    int status = 1;
    uint32_t v32;
    int v;
    switch (tag) {
    case TAG_SubfileType: d.subfileType = va_arg(ap, uint32_t); break;
    case TAG_ImageWidth: d.imageWidth = va_arg(ap, uint32_t); break;
    case TAG_ImageLength: d.imageLength = va_arg(ap, uint32_t); break;
    case TAG_ImageDepth: d.imageDepth = va_arg(ap, uint32_t); break;
    case TAG_BitsPerSample:
        d.bitsPerSample = uint16_t(va_arg(ap, int));
        // This picks the swap routine by width alone. SampleFormat may refine it further down, so
        // BitsPerSample has to be set first for complex samples.
        setPostDecodeForBits(h);
        break;
    case TAG_Compression:
        v = va_arg(ap, int) & 0xFFFF;
        // Setting the scheme already in use keeps the codec and its state. A different one first
        // lets the old codec clean up and clears the setup flag, so the setup done for the old
        // codec does not count for the new one.
        if (fieldSet(h, FIELD_COMPRESSION)) {
            if (d.compression == v) break;
            h->cleanup(h);
            h->flags &= ~FLAG_CODERSETUP;
        }
        // The new number is recorded after its codec has been selected, so d.compression does not
        // name a scheme that was refused.
        status = TIFFSelectCodec(h, uint16_t(v));
        if (status)
            d.compression = uint16_t(v);
        else
            return 0;
        break;
    case TAG_PhotometricInterpretation: d.photometric = uint16_t(va_arg(ap, int)); break;
    case TAG_Threshholding: d.threshholding = uint16_t(va_arg(ap, int)); break;
    case TAG_MinSampleValue: d.minSampleValue = uint16_t(va_arg(ap, int)); break;
    case TAG_MaxSampleValue: d.maxSampleValue = uint16_t(va_arg(ap, int)); break;
    case TAG_YCbCrPositioning: d.ycbcrPositioning = uint16_t(va_arg(ap, int)); break;
    case TAG_FillOrder:
        v = va_arg(ap, int);
        if (v != FILLORDER_LSB2MSB && v != FILLORDER_MSB2LSB) {
            badValue16(h, v, name);
            return 0;
        }
        d.fillOrder = uint16_t(v);
        break;
    case TAG_Orientation:
        v = va_arg(ap, int);
        // Unlike most bad values here, an orientation outside 1 to 8 brings a warning, the earlier
        // value stays, and the call still succeeds.
        if (v < 1 || v > 8)
            warningExt(h, h->fileName, "Bad value %lu for \"%s\" tag ignored", (unsigned long)v, name);
        else
            d.orientation = uint16_t(v);
        break;
    case TAG_SamplesPerPixel:
        v = va_arg(ap, int);
        if (v == 0) {
            badValue16(h, v, name);
            return 0;
        }
        d.samplesPerPixel = uint16_t(v);
        break;
    case TAG_RowsPerStrip:
        v32 = va_arg(ap, uint32_t);
        if (v32 == 0) {
            badValue32(h, v32, name);
            return 0;
        }
        d.rowsPerStrip = v32;
        // A strip is also described as a tile as wide as the image, so code that works with tile
        // sizes can handle both layouts. Tile dimensions that were set explicitly are left alone.
        // The width is copied now, so ImageWidth should be set before this tag.
        if (!fieldSet(h, FIELD_TILEDIMENSIONS)) {
            d.tileLength = v32;
            d.tileWidth = d.imageWidth;
        }
        break;
    case TAG_XResolution: d.xResolution = float(va_arg(ap, double)); break;
    case TAG_YResolution: d.yResolution = float(va_arg(ap, double)); break;
    case TAG_XPosition: d.xPosition = float(va_arg(ap, double)); break;
    case TAG_YPosition: d.yPosition = float(va_arg(ap, double)); break;
    case TAG_PlanarConfiguration:
        v = va_arg(ap, int);
        if (v != PLANAR_CONTIG && v != PLANAR_SEPARATE) {
            badValue16(h, v, name);
            return 0;
        }
        d.planarConfig = uint16_t(v);
        break;
    case TAG_ResolutionUnit:
        v = va_arg(ap, int);
        if (v < 1 || v > 3) {
            badValue16(h, v, name);
            return 0;
        }
        d.resolutionUnit = uint16_t(v);
        break;
    case TAG_PageNumber:
        d.pageNumber[0] = uint16_t(va_arg(ap, int));
        d.pageNumber[1] = uint16_t(va_arg(ap, int));
        break;
    case TAG_HalftoneHints:
        d.halftoneHints[0] = uint16_t(va_arg(ap, int));
        d.halftoneHints[1] = uint16_t(va_arg(ap, int));
        break;
    case TAG_YCbCrSubsampling:
        d.ycbcrSubsampling[0] = uint16_t(va_arg(ap, int));
        d.ycbcrSubsampling[1] = uint16_t(va_arg(ap, int));
        break;
    case TAG_TransferFunction: {
        // Extra samples such as alpha do not count: RGB with alpha is 4 - 1 = 3 and takes three
        // tables, while grey with alpha is 2 - 1 = 1 and takes one. The caller must pass as many
        // pointers as this yields.
        int tables = (d.samplesPerPixel - d.extraSamples) > 1 ? 3 : 1;
        for (int i = 0; i < tables; ++i)
            if (!copyTable(h, &d.transferFunction[i], va_arg(ap, uint16_t*))) return 0;
        break;
    }
    // Takes three pointers, one per colour, each to 2^BitsPerSample entries. If one copy fails,
    // tables replaced before it keep their new contents.
    case TAG_ColorMap:
        for (int i = 0; i < 3; ++i)
            if (!copyTable(h, &d.colorMap[i], va_arg(ap, uint16_t*))) return 0;
        break;
    case TAG_TileWidth:
    case TAG_TileLength:
        v32 = va_arg(ap, uint32_t);
        // The TIFF standard asks for tile sides in multiples of 16. A file opened for reading is
        // accepted with a warning, but a writer is refused: 100 leaves a remainder of 4 and fails.
        if (v32 % 16) {
            if (h->openMode != OPEN_RDONLY) {
                badValue32(h, v32, name);
                return 0;
            }
            warningExt(h, h->fileName,
                       tag == TAG_TileWidth ? "Nonstandard tile width %d, convert file"
                                            : "Nonstandard tile length %d, convert file",
                       int(v32));
        }
        if (tag == TAG_TileWidth)
            d.tileWidth = v32;
        else
            d.tileLength = v32;
        // Either dimension alone marks the image as tiled. The mark lasts until TIFFResetDirectory
        // clears it.
        h->flags |= FLAG_ISTILED;
        break;
    case TAG_TileDepth:
        v32 = va_arg(ap, uint32_t);
        if (v32 == 0) {
            badValue32(h, v32, name);
            return 0;
        }
        d.tileDepth = v32;
        break;
    case TAG_SubIFD:
        // Directories reached through this tag cannot list further ones of their own, so the tag
        // is refused while one is being handled.
        if (h->flags & FLAG_INSUBIFD) {
            errorExt(h, "_TIFFVSetField", "%s: Sorry, cannot nest SubIFDs", h->fileName);
            return 0;
        } else {
            // The count is read in a statement of its own, because the next line uses it and the
            // order in which function arguments are evaluated is not fixed.
            d.nSubIfd = uint16_t(va_arg(ap, int));
            replaceLong8s(&d.subIfd, va_arg(ap, uint64_t*), d.nSubIfd);
        }
        break;
    case TAG_InkNames: {
        v32 = va_arg(ap, uint32_t);
        const char* text = va_arg(ap, const char*);
        int found = 0;
        // The length kept is that of the expected names, which may be less than the length passed
        // in. The error message can then say how many names were found.
        uint32_t len = text ? checkInkNames(h, v32, text, &found) : 0;
        if (len == 0) {
            errorExt(h, "TIFFSetField", "%s: Invalid InkNames value; expecting %d names, found %d",
                     h->fileName, int(d.samplesPerPixel), found);
            return 0;
        }
        replaceBytes(reinterpret_cast<void**>(&d.inkNames), text, len);
        d.inkNamesLength = len;
        break;
    }
    case TAG_ExtraSamples: {
        v = va_arg(ap, int) & 0xFFFF;
        const uint16_t* kinds = va_arg(ap, const uint16_t*);
        // Checks the whole list before touching the record, so a refused call leaves the old one
        // in place. There may be no more extra samples than samples, kinds run from 0 to 2, and a
        // null list is accepted with a count of 0.
        bool ok = v <= d.samplesPerPixel && (v == 0 || kinds);
        for (int i = 0; ok && i < v; ++i)
            if (kinds[i] > 2) ok = false;
        if (!ok) {
            badValue16(h, v, name);
            return 0;
        }
        d.extraSamples = uint16_t(v);
        replaceShorts(&d.sampleInfo, kinds, size_t(v));
        break;
    }
    case TAG_SampleFormat:
        v = va_arg(ap, int);
        if (v < 1 || v > 6) {
            badValue16(h, v, name);
            return 0;
        }
        d.sampleFormat = uint16_t(v);
        // Formats 5 and 6 are complex: a sample is a pair of numbers, and each half must be
        // swapped by itself. A 32-bit complex integer is two 16-bit halves, and a 64-bit sample is
        // two 32-bit halves. Testing the current routine means nothing changes when no swapping is
        // due.
        if (v == 5 && d.bitsPerSample == 32 && h->postDecode == postDecodeSwap32)
            h->postDecode = postDecodeSwap16;
        else if ((v == 5 || v == 6) && d.bitsPerSample == 64 && h->postDecode == postDecodeSwap64)
            h->postDecode = postDecodeSwap32;
        break;
    case TAG_SMinSampleValue: d.sMinSampleValue = va_arg(ap, double); break;
    case TAG_SMaxSampleValue: d.sMaxSampleValue = va_arg(ap, double); break;
    // An older way to announce one alpha channel. It is stored as a single extra sample of kind 1,
    // associated alpha, so other code needs to know just the ExtraSamples form.
    case TAG_Matteing: {
        d.extraSamples = va_arg(ap, int) != 0 ? 1 : 0;
        if (d.extraSamples) {
            uint16_t kind = 1;
            replaceShorts(&d.sampleInfo, &kind, 1);
        }
        break;
    }
    // An older tag whose numbering differs from SampleFormat, so values are translated: 2 becomes
    // unsigned integer and 3 becomes floating point.
    case TAG_DataType:
        v = va_arg(ap, int);
        switch (v) {
        case 0: d.sampleFormat = SAMPLEFORMAT_VOID; break;
        case 1: d.sampleFormat = SAMPLEFORMAT_INT; break;
        case 2: d.sampleFormat = SAMPLEFORMAT_UINT; break;
        case 3: d.sampleFormat = SAMPLEFORMAT_IEEEFP; break;
        default: badValue16(h, v, name); return 0;
        }
        break;
    default:
        status = setCustomValue(h, tag, ap);
        if (!status) return 0;
        break;
    }
    // Pseudo-tags and ignored tags (field bit 0) mark nothing, so the field
    // bits only ever name tags a directory writer would write.
    if (def && def->fieldBit != FIELD_IGNORE) setFieldBit(h, def->fieldBit);
    // Marks the directory as differing from what is on file.
    h->flags |= FLAG_DIRTYDIRECT;
    return status;
}

namespace {

bool tagChangeable(TIFFHandle* h, uint32_t tag) {
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    if (!def) {
        errorExt(h, "TIFFSetField", "%s: Unknown %stag %u", h->fileName,
                 isPseudoTag(tag) ? "pseudo-" : "", unsigned(tag));
        return false;
    }
    // Once writing has begun, tags are frozen unless their definition allows a change. ImageLength
    // is exempt, so an image can grow while its rows are being written.
    if (tag != TAG_ImageLength && (h->flags & FLAG_BEENWRITING) && !def->okToChange) {
        errorExt(h, "TIFFSetField", "%s: Cannot modify tag \"%s\" while writing", h->fileName,
                 def->name);
        return false;
    }
    return true;
}

} // namespace

// Checks the tag first, then goes through the handle's hook. TIFFResetDirectory points that at
// _TIFFVSetField, and a replacement can handle its own tags and pass on the others.
int TIFFSetFieldArgs(TIFFHandle* h, uint32_t tag, va_list ap) {
    if (!tagChangeable(h, tag)) return 0;
    return h->setFieldHook(h, tag, ap);
}

int TIFFSetField(TIFFHandle* h, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = TIFFSetFieldArgs(h, tag, ap);
    va_end(ap);
    return r;
}

// Writes the stored value through the caller's pointers, whose types must match the field exactly.
// It does not check whether a built-in tag was ever set; TIFFQueryFieldArgs does that. Arrays and
// strings are returned as pointers into the record, so they must not be freed and become invalid
// when the tag is replaced or the directory released.
int _TIFFVGetField(TIFFHandle* h, uint32_t tag, va_list ap) {
    TIFFDirRecord& d = h->dir;
    switch (tag) {
    case TAG_SubfileType: *va_arg(ap, uint32_t*) = d.subfileType; return 1;
    case TAG_ImageWidth: *va_arg(ap, uint32_t*) = d.imageWidth; return 1;
    case TAG_ImageLength: *va_arg(ap, uint32_t*) = d.imageLength; return 1;
    case TAG_RowsPerStrip: *va_arg(ap, uint32_t*) = d.rowsPerStrip; return 1;
    case TAG_TileWidth: *va_arg(ap, uint32_t*) = d.tileWidth; return 1;
    case TAG_TileLength: *va_arg(ap, uint32_t*) = d.tileLength; return 1;
    case TAG_ImageDepth: *va_arg(ap, uint32_t*) = d.imageDepth; return 1;
    case TAG_TileDepth: *va_arg(ap, uint32_t*) = d.tileDepth; return 1;
    case TAG_BitsPerSample: *va_arg(ap, uint16_t*) = d.bitsPerSample; return 1;
    case TAG_Compression: *va_arg(ap, uint16_t*) = d.compression; return 1;
    case TAG_PhotometricInterpretation: *va_arg(ap, uint16_t*) = d.photometric; return 1;
    case TAG_Threshholding: *va_arg(ap, uint16_t*) = d.threshholding; return 1;
    case TAG_FillOrder: *va_arg(ap, uint16_t*) = d.fillOrder; return 1;
    case TAG_Orientation: *va_arg(ap, uint16_t*) = d.orientation; return 1;
    case TAG_SamplesPerPixel: *va_arg(ap, uint16_t*) = d.samplesPerPixel; return 1;
    case TAG_MinSampleValue: *va_arg(ap, uint16_t*) = d.minSampleValue; return 1;
    case TAG_MaxSampleValue: *va_arg(ap, uint16_t*) = d.maxSampleValue; return 1;
    case TAG_PlanarConfiguration: *va_arg(ap, uint16_t*) = d.planarConfig; return 1;
    case TAG_ResolutionUnit: *va_arg(ap, uint16_t*) = d.resolutionUnit; return 1;
    case TAG_SampleFormat: *va_arg(ap, uint16_t*) = d.sampleFormat; return 1;
    case TAG_YCbCrPositioning: *va_arg(ap, uint16_t*) = d.ycbcrPositioning; return 1;
    // Strips and tiles share one pair of arrays, so either tag name reaches the same data.
    case TAG_StripOffsets:
    case TAG_TileOffsets: *va_arg(ap, uint64_t**) = d.stripOffset; return 1;
    case TAG_StripByteCounts:
    case TAG_TileByteCounts: *va_arg(ap, uint64_t**) = d.stripByteCount; return 1;
    case TAG_XResolution: *va_arg(ap, float*) = d.xResolution; return 1;
    case TAG_YResolution: *va_arg(ap, float*) = d.yResolution; return 1;
    case TAG_XPosition: *va_arg(ap, float*) = d.xPosition; return 1;
    case TAG_YPosition: *va_arg(ap, float*) = d.yPosition; return 1;
    case TAG_PageNumber:
        *va_arg(ap, uint16_t*) = d.pageNumber[0];
        *va_arg(ap, uint16_t*) = d.pageNumber[1];
        return 1;
    case TAG_HalftoneHints:
        *va_arg(ap, uint16_t*) = d.halftoneHints[0];
        *va_arg(ap, uint16_t*) = d.halftoneHints[1];
        return 1;
    case TAG_YCbCrSubsampling:
        *va_arg(ap, uint16_t*) = d.ycbcrSubsampling[0];
        *va_arg(ap, uint16_t*) = d.ycbcrSubsampling[1];
        return 1;
    case TAG_TransferFunction:
        *va_arg(ap, uint16_t**) = d.transferFunction[0];
        // The same test as in the setter decides whether one or three tables are returned, so the
        // caller must pass three pointers for colour images.
        if (d.samplesPerPixel - d.extraSamples > 1) {
            *va_arg(ap, uint16_t**) = d.transferFunction[1];
            *va_arg(ap, uint16_t**) = d.transferFunction[2];
        }
        return 1;
    case TAG_ColorMap:
        *va_arg(ap, uint16_t**) = d.colorMap[0];
        *va_arg(ap, uint16_t**) = d.colorMap[1];
        *va_arg(ap, uint16_t**) = d.colorMap[2];
        return 1;
    case TAG_SubIFD:
        *va_arg(ap, uint16_t*) = d.nSubIfd;
        *va_arg(ap, uint64_t**) = d.subIfd;
        return 1;
    case TAG_InkNames: *va_arg(ap, char**) = d.inkNames; return 1;
    case TAG_ExtraSamples:
        *va_arg(ap, uint16_t*) = d.extraSamples;
        *va_arg(ap, uint16_t**) = d.sampleInfo;
        return 1;
    case TAG_SMinSampleValue: *va_arg(ap, double*) = d.sMinSampleValue; return 1;
    case TAG_SMaxSampleValue: *va_arg(ap, double*) = d.sMaxSampleValue; return 1;
    // Answers 1 for exactly one extra sample of kind 1, the form in which the setter stores this
    // tag; anything else gives 0.
    case TAG_Matteing:
        *va_arg(ap, uint16_t*) = (d.extraSamples == 1 && d.sampleInfo && d.sampleInfo[0] == 1) ? 1 : 0;
        return 1;
    case TAG_DataType:
        switch (d.sampleFormat) {
        case SAMPLEFORMAT_UINT: *va_arg(ap, uint16_t*) = 2; break;
        case SAMPLEFORMAT_INT: *va_arg(ap, uint16_t*) = 1; break;
        case SAMPLEFORMAT_IEEEFP: *va_arg(ap, uint16_t*) = 3; break;
        case SAMPLEFORMAT_VOID: *va_arg(ap, uint16_t*) = 0; break;
        default: break;
        }
        return 1;
    default: break;
    }
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    if (!def || def->fieldBit != FIELD_CUSTOM) {
        errorExt(h, "_TIFFVGetField", "%s: Invalid %stag \"%s\" (not supported by codec)",
                 h->fileName, isPseudoTag(tag) ? "pseudo-" : "", def ? def->name : "unknown");
        return 0;
    }
    TIFFCustomValue* cv = findCustomValue(h, tag);
    // The tag is known but has no entry in this directory. That is an ordinary miss, so no error
    // is reported.
    if (!cv) return 0;
    // The width of the count output depends on the definition: 32 bits for VARIABLE32_COUNT and 16
    // bits otherwise. A caller with the wrong pointer type would have too much or too little
    // memory written.
    if (def->passCount) {
        if (def->readCount == VARIABLE32_COUNT)
            *va_arg(ap, uint32_t*) = cv->count;
        else
            *va_arg(ap, uint16_t*) = uint16_t(cv->count);
        *va_arg(ap, void**) = cv->value;
        return 1;
    }
    // Text and arrays are handed out as a pointer to the stored copy. Single values and the pair
    // tags go on to the loop below, which copies elements into the caller's variables.
    if ((def->type == TYPE_ASCII || def->readCount == VARIABLE_COUNT ||
         def->readCount == SPP_COUNT || def->readCount == VARIABLE32_COUNT || cv->count > 1) &&
        !isPairTag(tag)) {
        *va_arg(ap, void**) = cv->value;
        return 1;
    }
    const uint8_t* in = static_cast<const uint8_t*>(cv->value);
    int size = typeStorageSize(def->type);
    for (uint32_t i = 0; i < cv->count; ++i, in += size) {
        // Pointers are not promoted as values are, so elements are copied at their stored width.
        // Rationals come back as floats, matching the way setCustomValue keeps them.
        switch (def->type) {
        case TYPE_BYTE:
        case TYPE_SBYTE:
        case TYPE_UNDEFINED: memCopy(va_arg(ap, void*), in, 1); break;
        case TYPE_SHORT:
        case TYPE_SSHORT: memCopy(va_arg(ap, void*), in, 2); break;
        case TYPE_LONG:
        case TYPE_SLONG:
        case TYPE_IFD:
        case TYPE_FLOAT:
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL: memCopy(va_arg(ap, void*), in, 4); break;
        case TYPE_DOUBLE:
        case TYPE_LONG8:
        case TYPE_SLONG8:
        case TYPE_IFD8: memCopy(va_arg(ap, void*), in, 8); break;
        default: return 0;
        }
    }
    return 1;
}

int TIFFQueryFieldArgs(TIFFHandle* h, uint32_t tag, va_list ap) {
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    // Pseudo-tags have no field bit to test, so they go straight to the hook. An ordinary tag that
    // is not set returns 0 without an error message.
    if (!def || !(isPseudoTag(tag) || fieldSet(h, def->fieldBit))) return 0;
    return h->getFieldHook(h, tag, ap);
}

int TIFFQueryField(TIFFHandle* h, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = TIFFQueryFieldArgs(h, tag, ap);
    va_end(ap);
    return r;
}

namespace {

// Builds a 2.2 power curve over the full 16-bit range. At 2 bits per sample the four entries are
// 0, 5845, 26858 and 65535.
int makeDefaultTransferTable(TIFFHandle* h) {
    TIFFDirRecord& d = h->dir;
    if (d.bitsPerSample >= 30) return 0;
    size_t n = size_t(1) << d.bitsPerSample;
    auto* t0 = static_cast<uint16_t*>(memAlloc(n * 2));
    if (!t0) return 0;
    t0[0] = 0;
    // Starts at 1 because entry 0 is already set. With a single entry the loop does not run, so
    // there is no division by zero in n - 1.
    for (size_t i = 1; i < n; ++i) {
        double t = double(i) / double(n - 1);
        t0[i] = uint16_t(std::floor(65535.0 * std::pow(t, 2.2) + 0.5));
    }
    // The table now belongs to the directory and TIFFReleaseDirectory will free it. The field bit
    // stays clear, so the tag still counts as not set.
    d.transferFunction[0] = t0;
    if (d.samplesPerPixel - d.extraSamples >= 2) {
        d.transferFunction[1] = static_cast<uint16_t*>(memAlloc(n * 2));
        d.transferFunction[2] = static_cast<uint16_t*>(memAlloc(n * 2));
        if (!d.transferFunction[1] || !d.transferFunction[2]) {
            // A partial set is not kept. With the first pointer null again, a later request starts
            // over and does not find one table where three are due.
            for (auto& t : d.transferFunction) {
                memFree(t);
                t = nullptr;
            }
            return 0;
        }
        memCopy(d.transferFunction[1], t0, n * 2);
        memCopy(d.transferFunction[2], t0, n * 2);
    }
    return 1;
}

} // namespace

int TIFFQueryFieldDefaultedArgs(TIFFHandle* h, uint32_t tag, va_list ap) {
    {
        // The first lookup works on a copy because it may use up arguments before it fails. The
        // original list must still stand at the first output pointer for the defaults below.
        va_list copy;
        va_copy(copy, ap);
        int found = TIFFQueryFieldArgs(h, tag, copy);
        va_end(copy);
        if (found) return 1;
    }
    TIFFDirRecord& d = h->dir;
    switch (tag) {
    // Fields whose fresh-directory value is the default: the record holds it.
    case TAG_SubfileType:
    case TAG_RowsPerStrip:
    case TAG_ImageDepth:
    case TAG_TileDepth:
    case TAG_BitsPerSample:
    case TAG_Threshholding:
    case TAG_FillOrder:
    case TAG_Orientation:
    case TAG_SamplesPerPixel:
    case TAG_MinSampleValue:
    case TAG_MaxSampleValue:
    case TAG_PlanarConfiguration:
    case TAG_ResolutionUnit:
    case TAG_SampleFormat:
    case TAG_YCbCrPositioning:
    case TAG_YCbCrSubsampling:
    case TAG_ExtraSamples:
    case TAG_Matteing: return _TIFFVGetField(h, tag, ap);
    case TAG_Predictor:
        // Only the codecs that predict keep a predictor state first in theirs.
        if (!h->codecState || (d.compression != COMPRESSION_LZW && d.compression != COMPRESSION_ADOBE_DEFLATE &&
                                d.compression != COMPRESSION_DEFLATE))
            return 0;
        *va_arg(ap, uint16_t*) = uint16_t(static_cast<PredictorState*>(h->codecState)->predictor);
        return 1;
    // The array is static, so the returned pointer outlives the call. It is shared by all callers
    // and should be treated as read-only, as should the coefficients below.
    case 318: { // WhitePoint
        static float whitePoint[2] = {0.34574193f, 0.35856044f};
        *va_arg(ap, float**) = whitePoint;
        return 1;
    }
    case 332: *va_arg(ap, uint16_t*) = 1; return 1; // InkSet
    case 334: *va_arg(ap, uint16_t*) = 4; return 1; // NumberOfInks
    // Spans the full sample range: 0 to 255 at 8 bits. From 16 bits up the limit is 0xFFFF, the
    // most the 16-bit output can hold.
    case TAG_DotRange:
        *va_arg(ap, uint16_t*) = 0;
        *va_arg(ap, uint16_t*) = uint16_t(d.bitsPerSample >= 16 ? 0xFFFF : (1u << d.bitsPerSample) - 1);
        return 1;
    case TAG_YCbCrCoefficients: {
        static float coefficients[3] = {0.299f, 0.587f, 0.114f};
        *va_arg(ap, float**) = coefficients;
        return 1;
    }
    // The default is three pairs of black and white levels. YCbCr data gets a chroma zero point of
    // 128, and other data gets 0 up to the largest sample value, 255 at 8 bits.
    case TAG_ReferenceBlackWhite: {
        static float ycbcr[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
        static float other[6];
        if (d.photometric == PHOTOMETRIC_YCBCR) {
            *va_arg(ap, float**) = ycbcr;
        } else {
            float top = float((uint64_t(1) << (d.bitsPerSample & 63)) - 1);
            for (int i = 0; i < 3; ++i) {
                other[2 * i] = 0.0f;
                other[2 * i + 1] = top;
            }
            *va_arg(ap, float**) = other;
        }
        return 1;
    }
    case TAG_DataType: *va_arg(ap, uint16_t*) = uint16_t(d.sampleFormat - 1); return 1;
    case TAG_TransferFunction:
        // The default curve is built on the first request and kept in the record, so later
        // requests return the same tables.
        if (!d.transferFunction[0] && !makeDefaultTransferTable(h)) {
            errorExt(h, h->fileName, "No space for \"TransferFunction\" tag");
            return 0;
        }
        *va_arg(ap, uint16_t**) = d.transferFunction[0];
        if (d.samplesPerPixel - d.extraSamples > 1) {
            *va_arg(ap, uint16_t**) = d.transferFunction[1];
            *va_arg(ap, uint16_t**) = d.transferFunction[2];
        }
        return 1;
    default: return 0;
    }
}

int TIFFQueryFieldDefaulted(TIFFHandle* h, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = TIFFQueryFieldDefaultedArgs(h, tag, ap);
    va_end(ap);
    return r;
}

// Frees the arrays and strings the directory owns. Pointers are cleared as they go, so a second
// call finds nothing left to free. Plain numbers keep their values; TIFFResetDirectory restores
// those.
void TIFFReleaseDirectory(TIFFHandle* h) {
    TIFFDirRecord& d = h->dir;
    // With the field bits cleared, ordinary tags read as not set, so queries do not lead to the
    // values freed below.
    memFill(d.fieldsSet, 0, sizeof(d.fieldsSet));
    for (auto& p : d.colorMap) {
        memFree(p);
        p = nullptr;
    }
    memFree(d.sampleInfo);
    d.sampleInfo = nullptr;
    memFree(d.subIfd);
    d.subIfd = nullptr;
    memFree(d.inkNames);
    d.inkNames = nullptr;
    for (auto& p : d.transferFunction) {
        memFree(p);
        p = nullptr;
    }
    memFree(d.stripOffset);
    d.stripOffset = nullptr;
    memFree(d.stripByteCount);
    d.stripByteCount = nullptr;
    // The values are freed before the array, because the array holds the pointers to them.
    for (uint32_t i = 0; i < d.customValueCount; ++i) memFree(d.customValues[i].value);
    memFree(d.customValues);
    d.customValues = nullptr;
    d.customValueCount = 0;
}

int TIFFResetDirectory(TIFFHandle* h) {
    size_t n;
    const TIFFTagDef* table = getBaseTagTable(&n);
    // The tag definitions must be in place before the TIFFSetField call below, which refuses
    // unknown tags.
    _TIFFSetupFieldInfo(h, table, n);
    TIFFDirRecord& d = h->dir;
    // Overwrites the owned pointers without freeing them, so a used directory has to go through
    // TIFFReleaseDirectory first. It also clears the field bits, so setting the compression below
    // does not run the old codec's cleanup.
    memFill(&d, 0, sizeof(d));
    d.fillOrder = FILLORDER_MSB2LSB;
    d.bitsPerSample = 1;
    d.threshholding = 1;
    d.orientation = 1;
    d.samplesPerPixel = 1;
    // The largest value stands for no division into strips: the whole image is one strip.
    d.rowsPerStrip = 0xFFFFFFFFu;
    d.tileWidth = 0;
    d.tileLength = 0;
    d.tileDepth = 1;
    d.stripByteCountSorted = 1;
    d.resolutionUnit = 2;
    d.sampleFormat = SAMPLEFORMAT_UINT;
    d.imageDepth = 1;
    d.ycbcrSubsampling[0] = 2;
    d.ycbcrSubsampling[1] = 2;
    d.ycbcrPositioning = 1;
    h->postDecode = postDecodeNone;
    h->lastTagDef = nullptr;
    // The standard hooks are restored before the init hook and the codec selection run, so that
    // changes either of them makes to the hooks are not overwritten.
    h->setFieldHook = _TIFFVSetField;
    h->getFieldHook = _TIFFVGetField;
    h->printDirectoryHook = nullptr;
    if (directoryInitHook) directoryInitHook(h);
    TIFFSetField(h, TAG_Compression, int(COMPRESSION_NONE));
    // Must follow the compression call, which marks the directory as changed. A fresh directory
    // starts out unmodified and in strips.
    h->flags &= ~(FLAG_DIRTYDIRECT | FLAG_ISTILED);
    return 1;
}

int TIFFStartDirectory(TIFFHandle* h) {
    TIFFResetDirectory(h);
    // Zero offsets mean that the new directory has no place in the file yet and none follows it.
    h->dirOffset = 0;
    h->nextDirOffset = 0;
    h->writeOffset = 0;
    // Row and strip 0 are real positions, so the largest value marks that none is current.
    h->curRow = 0xFFFFFFFFu;
    h->curStrip = 0xFFFFFFFFu;
    // The result is 0 even though the directory was set up, so it must not be read as a failure.
    return 0;
}

} // namespace vqtiff
