// Directory entry values: decoding an entry's values by type and count, from
// the entry itself or from the file, and storing them with TIFFSetField.
#include "tiff/vqtiff_internal.h"

#include <cmath>

namespace vqtiff {

namespace {

// Looks the definition up with TYPE_ANY, so a message can name the tag whatever type the file
// gives it; a tag without a definition gets a fixed text.
const char* tagName(TIFFHandle* h, uint16_t tag) {
    const TIFFTagDef* def = findTagDef(h, tag, TYPE_ANY);
    return def ? def->name : "unknown";
}

// The value field doubles as the file offset when the values don't fit in it. It is kept in the
// file's byte order and swapped in a local copy, so the entry stays unchanged and repeated calls
// give the same offset.
uint64_t entryOffset(const TIFFHandle* h, const TIFFDirEntry* e) {
    if (isBigTiff(h)) {
        uint64_t v = e->value.u64;
        if (h->flags & FLAG_SWAB) swapLong8(&v);
        return v;
    }
    uint32_t v = e->value.u32;
    if (h->flags & FLAG_SWAB) swapLong(&v);
    return v;
}

// Swaps in place; `n` counts elements, not bytes. A rational is two separate 32-bit words, so 3
// rationals swap as 6 longs. One-byte types have nothing to swap and fall through to the default.
void swapByType(uint8_t* data, uint32_t type, size_t n) {
    switch (type) {
    case TYPE_SHORT:
    case TYPE_SSHORT: swapShortArray(reinterpret_cast<uint16_t*>(data), n); break;
    case TYPE_LONG:
    case TYPE_SLONG:
    case TYPE_FLOAT:
    case TYPE_IFD: swapLongArray(reinterpret_cast<uint32_t*>(data), n); break;
    case TYPE_RATIONAL:
    case TYPE_SRATIONAL: swapLongArray(reinterpret_cast<uint32_t*>(data), 2 * n); break;
    case TYPE_DOUBLE:
    case TYPE_LONG8:
    case TYPE_SLONG8:
    case TYPE_IFD8: swapLong8Array(reinterpret_cast<uint64_t*>(data), n); break;
    default: break;
    }
}

} // namespace

// Size in the file of the entry's values, or 0 after reporting when it cannot
// be fetched (also when the values would lie beyond the end of the file, so no
// count from the file ever sizes an allocation larger than the file).
uint32_t entryDataSize(TIFFHandle* h, const TIFFDirEntry* e) {
    uint32_t n = entryCount32(e);
    uint32_t w = uint32_t(TIFFTypeWidth(e->type));
    // The product needs 64 bits: a count of 0x40000000 with 8-byte elements would wrap to 0 in 32
    // bits and pass for an empty entry.
    uint64_t size = uint64_t(n) * w;
    bool ok = n != 0 && w != 0 && size <= 0x7FFFFFFFu;
    // Values of up to 4 bytes (8 in BigTIFF) sit in the entry itself, so there is no offset to
    // check for them.
    if (ok && size > (isBigTiff(h) ? 8u : 4u)) {
        uint64_t at = entryOffset(h, e);
        uint64_t limit = (h->flags & FLAG_MAPPED) ? h->mappedSize : fileSize(h);
        // Compares by subtraction because `at + size` could wrap; the first test keeps `limit -
        // at` from going below zero. With a limit of 1000, an offset of 990 and a size of 16, 16
        // <= 10 fails and the entry is refused.
        ok = at <= limit && size <= limit - at;
    }
    if (!ok) {
        errorExt(h, h->fileName, "Error fetching data for field \"%s\"", tagName(h, e->tag));
        return 0;
    }
    return uint32_t(size);
}


uint32_t entryCount32(const TIFFDirEntry* e) { return uint32_t(e->count); }

// `dest` must have room for entryDataSize() bytes. On success it holds the values in machine
// order; 0 means that the failure has been reported.
int fetchEntryData(TIFFHandle* h, const TIFFDirEntry* e, void* dest) {
    uint32_t size = entryDataSize(h, e);
    if (size == 0) return 0;
    if (size <= (isBigTiff(h) ? 8u : 4u)) {
        // Inline values are packed from the first byte of the field in the file's order, so they
        // are copied as bytes here and swapped element by element below, never as one word.
        memCopy(dest, e->value.bytes, size);
    } else {
        uint64_t at = entryOffset(h, e);
        if (h->flags & FLAG_MAPPED) {
            // Needs no range check of its own: entryDataSize has already compared offset and size
            // with mappedSize.
            memCopy(dest, h->mappedBase + at, size);
        } else if (seekFile(h, at, 0) != at || readFile(h, dest, size) != int64_t(size)) {
            errorExt(h, h->fileName, "Error fetching data for field \"%s\"", tagName(h, e->tag));
            return 0;
        }
    }
    // Inline, mapped and read values all arrive here in the file's byte order, so this one swap
    // serves all three paths.
    if (h->flags & FLAG_SWAB) swapByType(static_cast<uint8_t*>(dest), e->type, entryCount32(e));
    return 1;
}

namespace {

// The entry's raw values in machine order, in a new buffer with `extra`
// spare bytes behind them.
uint8_t* fetchRaw(TIFFHandle* h, const TIFFDirEntry* e, const char* label, size_t extra = 0) {
    // The caller owns the result and releases it with memFree. Null covers a zero count as well as
    // a failed allocation or read, so callers have at least one element once they get a buffer.
    uint32_t size = entryDataSize(h, e);
    if (size == 0) return nullptr;
    auto* buf = static_cast<uint8_t*>(TIFFCheckedMalloc(h, size + extra, 1, label));
    if (!buf) return nullptr;
    if (!fetchEntryData(h, e, buf)) {
        memFree(buf);
        return nullptr;
    }
    // The spare bytes are zeroed so that text stays terminated even when the file holds no closing
    // NUL.
    if (extra) memFill(buf + size, 0, extra);
    return buf;
}

// ASCII and UNDEFINED count as integers here, one byte per element. The test guards elementAsU64,
// which goes by width alone and would otherwise return the bit pattern of a FLOAT as a number.
bool isIntegerType(uint32_t type) {
    switch (type) {
    case TYPE_BYTE:
    case TYPE_SBYTE:
    case TYPE_ASCII:
    case TYPE_UNDEFINED:
    case TYPE_SHORT:
    case TYPE_SSHORT:
    case TYPE_LONG:
    case TYPE_SLONG:
    case TYPE_IFD:
    case TYPE_LONG8:
    case TYPE_SLONG8:
    case TYPE_IFD8: return true;
    default: return false;
    }
}

// `pair` is the numerator followed by the denominator, already in machine order. `*out` is left
// unwritten when the result is false.
bool rationalToFloat(TIFFHandle* h, const TIFFDirEntry* e, const uint32_t* pair, bool isSigned,
                     float* out) {
    if (pair[1] == 0) {
        errorExt(h, h->fileName, "%s: Rational with zero denominator (num = %lu)", tagName(h, e->tag),
                 (unsigned long)pair[0]);
        return false;
    }
    // The sign decides how the same bits read: 0xFFFFFFFF over 2 is -0.5 as SRATIONAL but about
    // 2147483648 as RATIONAL. Dividing as doubles keeps both 32-bit operands exact until the final
    // rounding to float.
    if (isSigned)
        *out = float(double(int32_t(pair[0])) / double(int32_t(pair[1])));
    else
        *out = float(double(pair[0]) / double(pair[1]));
    return true;
}

// Element i of raw values of `type` as a double; false on a zero denominator
// or a type that has no numeric value.
bool elementAsDouble(TIFFHandle* h, const TIFFDirEntry* e, const uint8_t* raw, size_t i, double* out) {
    switch (e->type) {
    case TYPE_BYTE: *out = raw[i]; return true;
    case TYPE_SBYTE: *out = int8_t(raw[i]); return true;
    case TYPE_SHORT: *out = reinterpret_cast<const uint16_t*>(raw)[i]; return true;
    case TYPE_SSHORT: *out = reinterpret_cast<const int16_t*>(raw)[i]; return true;
    case TYPE_LONG:
    case TYPE_IFD: *out = reinterpret_cast<const uint32_t*>(raw)[i]; return true;
    case TYPE_SLONG: *out = reinterpret_cast<const int32_t*>(raw)[i]; return true;
    case TYPE_RATIONAL:
    case TYPE_SRATIONAL: {
        float f;
        // Element i starts at word 2 * i, since each rational takes two 32-bit words. The result
        // has float precision, although it is returned as a double.
        if (!rationalToFloat(h, e, reinterpret_cast<const uint32_t*>(raw) + 2 * i,
                             e->type == TYPE_SRATIONAL, &f))
            return false;
        *out = f;
        return true;
    }
    case TYPE_FLOAT: *out = reinterpret_cast<const float*>(raw)[i]; return true;
    case TYPE_DOUBLE: *out = reinterpret_cast<const double*>(raw)[i]; return true;
    // ASCII, UNDEFINED and the 64-bit integer types end up here too. convertValues reads integers
    // through elementAsI64 and elementAsU64 instead, so it comes here only with non-integer types.
    default:
        errorExt(h, h->fileName, "cannot read TIFF_ANY type %d for field \"%s\"", int(e->type),
                 tagName(h, e->tag));
        return false;
    }
}

// Element i of raw integer values, zero-extended to 64 bits.
uint64_t elementAsU64(const TIFFDirEntry* e, const uint8_t* raw, size_t i) {
    // Callers must have established an integer type first, because every width other than 1, 2 and
    // 4 is read as 8 bytes. An SBYTE of -1 comes back as 255; elementAsI64 is the one that keeps
    // signs.
    switch (TIFFTypeWidth(e->type)) {
    case 1: return raw[i];
    case 2: return reinterpret_cast<const uint16_t*>(raw)[i];
    case 4: return reinterpret_cast<const uint32_t*>(raw)[i];
    default: return reinterpret_cast<const uint64_t*>(raw)[i];
    }
}

// Element i of raw integer values widened to 64 bits, with its sign for the
// signed types.
int64_t elementAsI64(const TIFFDirEntry* e, const uint8_t* raw, size_t i) {
    switch (e->type) {
    case TYPE_SBYTE: return int8_t(raw[i]);
    case TYPE_SSHORT: return reinterpret_cast<const int16_t*>(raw)[i];
    case TYPE_SLONG: return reinterpret_cast<const int32_t*>(raw)[i];
    case TYPE_SLONG8: return reinterpret_cast<const int64_t*>(raw)[i];
    // Unsigned values keep their bits: a LONG8 of 2^63 or more turns negative as int64_t, but
    // casting it back to uint64_t restores it, as convertValues does.
    default: return int64_t(elementAsU64(e, raw, i));
    }
}

bool isSignedType(uint32_t type) {
    return type == TYPE_SBYTE || type == TYPE_SSHORT || type == TYPE_SLONG || type == TYPE_SLONG8;
}

// Raw values converted into the in-memory layout of `type`.
uint8_t* convertValues(TIFFHandle* h, const TIFFDirEntry* e, uint8_t* raw, uint32_t n, uint32_t type) {
    // Returns a new buffer of `n` elements that the caller frees; `raw` stays the caller's, on
    // failure too. Null means that `type` has no storage size, the allocation failed or a value
    // could not be converted.
    int size = typeStorageSize(type);
    if (size == 0) return nullptr;
    auto* out = static_cast<uint8_t*>(TIFFCheckedMalloc(h, n, size_t(size) + 0, "to fetch tag value"));
    if (!out) return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* dst = out + size_t(i) * size;
        // Integers go to integers without passing through a double, which is exact only up to
        // 2^53. Sign extension followed by taking the low bytes gives the right result for
        // widening: an SSHORT of -2 becomes the SLONG 0xFFFFFFFE. Narrowing keeps the low part, so
        // a LONG of 70000 becomes the SHORT 4464.
        if (isIntegerType(e->type) && isIntegerType(type)) {
            uint64_t v = uint64_t(elementAsI64(e, raw, i));
            memCopy(dst, &v, size_t(size)); // little-endian: the low bytes
            continue;
        }
        double v;
        if (!isIntegerType(e->type)) {
            if (!elementAsDouble(h, e, raw, i, &v)) {
                // A single rational that cannot be converted reads as 1.0.
                bool rational = e->type == TYPE_RATIONAL || e->type == TYPE_SRATIONAL;
                // The exception holds only for a lone rational; in an array one zero denominator
                // gives up the whole tag, after rationalToFloat has reported it.
                if (!(rational && n == 1)) {
                    memFree(out);
                    return nullptr;
                }
                v = 1.0;
            }
        } else {
            // An SLONG of -1 has to become -1.0; read as unsigned it would give 4294967295.0.
            v = isSignedType(e->type) ? double(elementAsI64(e, raw, i)) : double(elementAsU64(e, raw, i));
        }
        // Rationals are stored in memory as single floats, not as pairs, and fetchNormalTag reads
        // them back that way.
        switch (type) {
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL:
        case TYPE_FLOAT: {
            float f = float(v);
            memCopy(dst, &f, 4);
            break;
        }
        case TYPE_DOUBLE: memCopy(dst, &v, 8); break;
        default: {
            // Negative values go through int64_t so that their low bytes are two's complement:
            // -2.7 truncates to -2 and is stored as 0xFE in one byte. Infinity and NaN become 0.
            uint64_t u = (v > 0 && v < 1.8e19) ? uint64_t(v) : uint64_t(int64_t(std::isfinite(v) ? v : 0));
            memCopy(dst, &u, size_t(size));
            break;
        }
        }
    }
    return out;
}

} // namespace

// Too few values leave the entry as it is and return 0. Too many are cut by changing `e->count`
// itself, so later fetches of the same entry see the smaller number: expecting 3, a count of 5
// becomes 3, while a count of 2 is refused.
int checkEntryCount(TIFFHandle* h, TIFFDirEntry* e, uint64_t expected) {
    uint64_t c = entryCount32(e);
    if (c < expected) {
        warningExt(h, h->fileName, "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored",
                   tagName(h, e->tag), (unsigned long)c, (unsigned long)expected);
        return 0;
    }
    if (c > expected) {
        warningExt(h, h->fileName, "incorrect count for field \"%s\" (%lu, expecting %lu); tag trimmed",
                   tagName(h, e->tag), (unsigned long)c, (unsigned long)expected);
        e->count = expected;
    }
    return 1;
}

// Prefers the definition that matches the type in the file and falls back to any definition of the
// tag. The values pass through up to three stages: fetchRaw, then convertValues when the stored
// layout differs, then TIFFSetField.
int fetchNormalTag(TIFFHandle* h, TIFFDirEntry* e) {
    const TIFFTagDef* def = findTagDef(h, e->tag, e->type);
    if (!def) def = findTagDef(h, e->tag, TYPE_ANY);
    if (!def) return 0;
    if (TIFFTypeWidth(e->type) == 0 || e->type == TYPE_NOTYPE) return 0;
    // Only a count of 0 can fail here; checkEntryCount then gives the warning. A count of 1 passes
    // unchanged.
    if (entryCount32(e) <= 1 && !checkEntryCount(h, e, 1)) return 0;
    const uint32_t n = entryCount32(e);

    // Custom values are stored in the layout of the tag's own definition, so
    // values of another type in the file are converted to it.
    const TIFFTagDef* setterDef = findTagDef(h, e->tag, TYPE_ANY);
    uint32_t type = e->type;
    if (setterDef && setterDef->fieldBit == FIELD_CUSTOM && setterDef->type != TYPE_NOTYPE)
        type = setterDef->type;
    if (e->tag == TAG_ExtraSamples) type = TYPE_SHORT; // kinds are 16-bit whatever the file holds
    bool textual = type == TYPE_ASCII || type == TYPE_UNDEFINED;
    // Text and opaque data are taken only from one-byte types; an array of SHORT, for example, is
    // refused rather than turned into characters.
    if (textual && e->type != TYPE_ASCII && e->type != TYPE_UNDEFINED && e->type != TYPE_BYTE &&
        e->type != TYPE_SBYTE)
        return 0;

    uint8_t* raw = fetchRaw(h, e, "to fetch tag value", textual ? 1 : 0);
    if (!raw) return 0;
    uint8_t* values = raw;
    // One-byte types share a layout, so text, opaque and byte tags can use the raw buffer
    // directly, whichever of these types the file names.
    bool sameLayout = type == e->type || (textual && TIFFTypeWidth(e->type) == 1) ||
                      ((type == TYPE_BYTE || type == TYPE_SBYTE) && TIFFTypeWidth(e->type) == 1);
    // Rationals are converted even when both types agree, because the raw form is 8 bytes of
    // numerator and denominator while the setter expects floats.
    if (!sameLayout || type == TYPE_RATIONAL || type == TYPE_SRATIONAL) {
        values = convertValues(h, e, raw, n, type);
        // From here `values` is the only live buffer, either the raw one or its conversion, so the
        // single memFree at the end releases the right one.
        memFree(raw);
        if (!values) return 0;
    }
    int ok = 0;
    // The setter reads its arguments as the tag's first definition says.
    const bool pass = setterDef ? setterDef->passCount : def->passCount;
    // Arguments have to match what the setter pulls from its variable argument list: count and
    // pointer for a passCount tag, the pointer alone for other arrays and text.
    if (textual) {
        ok = pass ? TIFFSetField(h, e->tag, uint32_t(n), values) : TIFFSetField(h, e->tag, values);
    } else if (n > 1 || pass) {
        ok = pass ? TIFFSetField(h, e->tag, uint32_t(n), values) : TIFFSetField(h, e->tag, values);
    } else {
        // A single value is passed by value, with the width the setter will read. Floats go as
        // double, since variable arguments promote them anyway.
        switch (type) {
        case TYPE_SHORT: ok = TIFFSetField(h, e->tag, int(*reinterpret_cast<uint16_t*>(values))); break;
        case TYPE_SSHORT: ok = TIFFSetField(h, e->tag, uint32_t(*reinterpret_cast<uint16_t*>(values))); break;
        case TYPE_BYTE:
        case TYPE_SBYTE: ok = TIFFSetField(h, e->tag, uint32_t(values[0])); break;
        case TYPE_LONG:
        case TYPE_SLONG:
        case TYPE_IFD: ok = TIFFSetField(h, e->tag, *reinterpret_cast<uint32_t*>(values)); break;
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL:
        case TYPE_FLOAT: ok = TIFFSetField(h, e->tag, double(*reinterpret_cast<float*>(values))); break;
        case TYPE_DOUBLE: ok = TIFFSetField(h, e->tag, *reinterpret_cast<double*>(values)); break;
        case TYPE_LONG8:
        case TYPE_SLONG8:
        case TYPE_IFD8: ok = TIFFSetField(h, e->tag, *reinterpret_cast<uint64_t*>(values)); break;
        default: ok = 0; break;
        }
    }
    memFree(values);
    return ok;
}

namespace {

// The directory keeps one value for all samples, so the entry must hold at least samplesPerPixel
// values and they must agree: 8, 8, 8 gives 8, while 8, 8, 4 is an error. samplesPerPixel must
// therefore be set before such a tag is fetched. `*out` is written only on success.
template <typename T, typename Get>
int fetchPerSample(TIFFHandle* h, TIFFDirEntry* e, T* out, Get get) {
    uint16_t spp = h->dir.samplesPerPixel;
    if (!checkEntryCount(h, e, spp)) return 0;
    uint8_t* raw = fetchRaw(h, e, "to fetch per-sample values");
    if (!raw) return 0;
    uint32_t n = entryCount32(e);
    if (n > spp) n = spp;
    T first{};
    int ok = 1;
    for (uint32_t i = 0; i < n && ok; ++i) {
        T v{};
        if (!get(raw, i, &v)) {
            ok = 0;
            break;
        }
        if (i == 0)
            first = v;
        else if (v != first) {
            errorExt(h, h->fileName, "Cannot handle different per-sample values for field \"%s\"",
                     tagName(h, e->tag));
            ok = 0;
        }
    }
    memFree(raw);
    if (ok) *out = first;
    return ok;
}

} // namespace

int fetchPerSampleShorts(TIFFHandle* h, TIFFDirEntry* e, uint16_t* out) {
    // Non-integer types are turned away first because elementAsU64 looks only at the element
    // width.
    if (!isIntegerType(e->type)) return 0;
    return fetchPerSample(h, e, out, [&](const uint8_t* raw, uint32_t i, uint16_t* v) {
        *v = uint16_t(elementAsU64(e, raw, i));
        return true;
    });
}

int fetchPerSampleLongs(TIFFHandle* h, TIFFDirEntry* e, uint32_t* out) {
    if (!isIntegerType(e->type)) return 0;
    return fetchPerSample(h, e, out, [&](const uint8_t* raw, uint32_t i, uint32_t* v) {
        *v = uint32_t(elementAsU64(e, raw, i));
        return true;
    });
}

// Has no integer test, so floats and rationals are accepted as well; a type that elementAsDouble
// refuses ends the fetch with 0.
int fetchPerSampleAnys(TIFFHandle* h, TIFFDirEntry* e, double* out) {
    return fetchPerSample(h, e, out, [&](const uint8_t* raw, uint32_t i, double* v) {
        return elementAsDouble(h, e, raw, i, v);
    });
}

int fetchStripArray(TIFFHandle* h, TIFFDirEntry* e, uint32_t nstrips, uint64_t** array, bool offsets) {
    checkEntryCount(h, e, nstrips); // only the warning matters here
    // An array that is already there is reused and must have room for `nstrips` elements. A new
    // one is handed over through `*array` at once and stays there for the caller even if a later
    // step fails.
    if (!*array) {
        *array = static_cast<uint64_t*>(TIFFCheckedMalloc(
            h, nstrips, sizeof(uint64_t),
            offsets ? "for strip/tile offset array" : "for strip/tile byte count array"));
        if (!*array) return 0;
    }
    if (!isIntegerType(e->type)) return 0;
    const char* label = e->type == TYPE_LONG8 ? (offsets ? "64-bit offset array" : "64-bit byte count array")
                        : e->type == TYPE_LONG ? (offsets ? "32-bit offset array" : "32-bit byte count array")
                                                : (offsets ? "16-bit offset array" : "16-bit byte count array");
    uint8_t* raw = fetchRaw(h, e, label);
    if (!raw) return 0;
    uint32_t n = entryCount32(e);
    if (n > nstrips) n = nstrips;
    for (uint32_t i = 0; i < n; ++i) (*array)[i] = elementAsU64(e, raw, i);
    // A short entry is padded instead of refused: 3 values for 5 strips leave strips 3 and 4 at 0.
    for (uint32_t i = n; i < nstrips; ++i) (*array)[i] = 0;
    memFree(raw);
    return 1;
}

// Takes the first two values and ignores others behind them. Only 8-bit and 16-bit types are
// accepted, and the setter receives both numbers as separate int arguments.
int fetchShortPair(TIFFHandle* h, TIFFDirEntry* e) {
    if (entryCount32(e) < 2) return 0;
    switch (e->type) {
    case TYPE_BYTE:
    case TYPE_SBYTE:
    case TYPE_SHORT:
    case TYPE_SSHORT: {
        uint8_t* raw = fetchRaw(h, e, "to fetch tag value");
        if (!raw) return 0;
        int a = int(elementAsU64(e, raw, 0));
        int b = int(elementAsU64(e, raw, 1));
        memFree(raw);
        return TIFFSetField(h, e->tag, a, b);
    }
    default: return 0;
    }
}

// Rationals take the ordinary path. Integer values are turned into floats here, because the setter
// takes this tag as a float array passed without a count.
int fetchRefBlackWhite(TIFFHandle* h, TIFFDirEntry* e) {
    if (e->type == TYPE_RATIONAL) return fetchNormalTag(h, e);
    if (!isIntegerType(e->type)) return 0;
    uint8_t* raw = fetchRaw(h, e, "for \"ReferenceBlackWhite\" array");
    if (!raw) return 0;
    uint32_t n = entryCount32(e);
    auto* floats = static_cast<float*>(TIFFCheckedMalloc(h, n, sizeof(float), "for \"ReferenceBlackWhite\" array"));
    int ok = 0;
    if (floats) {
        for (uint32_t i = 0; i < n; ++i) floats[i] = float(elementAsU64(e, raw, i));
        ok = TIFFSetField(h, e->tag, floats);
    }
    memFree(floats);
    memFree(raw);
    return ok;
}

// `dest` must have room for the full count of the entry, since nothing is trimmed here;
// checkEntryCount can bring the count to a known size beforehand. Wider values keep their low 16
// bits.
int fetchShortArray(TIFFHandle* h, const TIFFDirEntry* e, uint16_t* dest) {
    if (!isIntegerType(e->type)) return 0;
    uint8_t* raw = fetchRaw(h, e, "to fetch tag value");
    if (!raw) return 0;
    for (uint32_t i = 0; i < entryCount32(e); ++i) dest[i] = uint16_t(elementAsU64(e, raw, i));
    memFree(raw);
    return 1;
}

// Follows the same rules as fetchShortArray, with elements of 32 bits.
int fetchLongArray(TIFFHandle* h, const TIFFDirEntry* e, uint32_t* dest) {
    if (!isIntegerType(e->type)) return 0;
    uint8_t* raw = fetchRaw(h, e, "to fetch tag value");
    if (!raw) return 0;
    for (uint32_t i = 0; i < entryCount32(e); ++i) dest[i] = uint32_t(elementAsU64(e, raw, i));
    memFree(raw);
    return 1;
}

// Narrower types are zero-extended, so offsets stored as SHORT or LONG arrive with their value
// unchanged.
int fetchLong8Array(TIFFHandle* h, const TIFFDirEntry* e, uint64_t* dest) {
    if (!isIntegerType(e->type)) return 0;
    uint8_t* raw = fetchRaw(h, e, "to fetch tag value");
    if (!raw) return 0;
    for (uint32_t i = 0; i < entryCount32(e); ++i) dest[i] = elementAsU64(e, raw, i);
    memFree(raw);
    return 1;
}

} // namespace vqtiff
