// The codec registry: built-in and registered codecs by compression value,
// and the default codec methods of a handle.
#include "tiff/vqtiff_internal.h"

#include <cstring>

namespace vqtiff {

namespace {

// Ends with a row whose name is null, which is where the loops over the table stop. Rows with
// initUnavailableCodec still matter: they let an error name the scheme, while TIFFIsCodecAvailable
// reports it as absent.
const TIFFCodecEntry builtinCodecs[] = {
    {"None", COMPRESSION_NONE, initDumpMode},
    {"LZW", COMPRESSION_LZW, TIFFInitLZW},
    {"PackBits", COMPRESSION_PACKBITS, initPackBits},
    {"ThunderScan", 32809, initUnavailableCodec},
    {"NeXT", COMPRESSION_NEXT, initNeXT},
    {"JPEG", COMPRESSION_JPEG, TIFFInitJPEG},
    {"Old-style JPEG", COMPRESSION_OJPEG, initUnavailableCodec},
    {"CCITT RLE", COMPRESSION_CCITTRLE, initUnavailableCodec},
    {"CCITT RLE/W", 32771, initUnavailableCodec},
    {"CCITT Group 3", COMPRESSION_CCITTFAX3, initUnavailableCodec},
    {"CCITT Group 4", COMPRESSION_CCITTFAX4, initUnavailableCodec},
    {"ISO JBIG", 34661, initUnavailableCodec},
    {"Deflate", COMPRESSION_DEFLATE, TIFFInitZIP},
    {"AdobeDeflate", COMPRESSION_ADOBE_DEFLATE, TIFFInitZIP},
    {"PixarLog", 32909, initUnavailableCodec},
    {"SGILog", COMPRESSION_SGILOG, TIFFInitSGILog},
    {"SGILog24", COMPRESSION_SGILOG24, initUnavailableCodec},
    {nullptr, 0, nullptr},
};

// One allocation per registration: the link, the entry and the name.
struct RegisteredCodec {
    RegisteredCodec* next;
    // Points into the same block as this link, so freeing the link frees the entry as well.
    TIFFCodecEntry* entry;
};
// Newest registration first, and shared by every handle in the process.
RegisteredCodec* registeredCodecs = nullptr;

// Stands in for the setup methods of a codec that is known but not built in. The zero result makes
// the setup fail after the message is reported.
int notConfigured(TIFFHandle* h) {
    const TIFFCodecEntry* c = TIFFLookupCodec(h->dir.compression);
    if (c)
        errorExt(h, h->fileName, "%s compression support is not configured", c->name);
    else
        errorExt(h, h->fileName, "%d compression support is not configured", int(h->dir.compression));
    return 0;
}

// Shared ending of the default row, strip and tile methods: it names the scheme if the registry
// knows it, prints its number if not, and returns -1 as the failure result.
int notImplemented(TIFFHandle* h, const char* method) {
    const TIFFCodecEntry* c = TIFFLookupCodec(h->dir.compression);
    if (c)
        errorExt(h, h->fileName, "%s %s is not implemented", c->name, method);
    else
        errorExt(h, h->fileName, "Compression scheme %u %s is not implemented",
                 unsigned(h->dir.compression), method);
    return -1;
}

int noDecodeRow(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "scanline decoding"); }
int noDecodeStrip(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "strip decoding"); }
int noDecodeTile(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "tile decoding"); }
int noEncodeRow(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "scanline encoding"); }
int noEncodeStrip(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "strip encoding"); }
int noEncodeTile(TIFFHandle* h, uint8_t*, int64_t, uint16_t) { return notImplemented(h, "tile encoding"); }
int trueMethod(TIFFHandle*) { return 1; }
int truePreMethod(TIFFHandle*, uint16_t) { return 1; }
void voidMethod(TIFFHandle*) {}
int noSeek(TIFFHandle* h, uint32_t) {
    errorExt(h, h->fileName, "Compression algorithm does not support random access");
    return 0;
}

} // namespace

// Gives every method a default, so a codec's init needs to set only what it supports. The setup
// and pre/post steps succeed by default, while coding and seeking report an error. The old
// closeHook and cleanup are overwritten without being called, so a previous codec's private state
// has to be released before this runs.
void TIFFResetCodecMethods(TIFFHandle* h) {
    h->decodeStatus = 1;
    h->setupDecode = trueMethod;
    h->preDecode = truePreMethod;
    h->encodeStatus = 1;
    h->setupEncode = trueMethod;
    h->preEncode = truePreMethod;
    h->postEncode = trueMethod;
    h->decodeRow = noDecodeRow;
    h->decodeStrip = noDecodeStrip;
    h->decodeTile = noDecodeTile;
    h->encodeRow = noEncodeRow;
    h->encodeStrip = noEncodeStrip;
    h->encodeTile = noEncodeTile;
    h->closeHook = voidMethod;
    h->cleanup = voidMethod;
    h->seekRows = noSeek;
    h->defaultStripSize = defaultStripSizeMethod;
    h->defaultTileSize = defaultTileSizeMethod;
    // These flags go with the codec chosen before and must not carry over to the next one.
    h->flags &= ~(FLAG_NOBITREV | FLAG_NOREADRAW);
}

// Returns 1, so choosing the codec succeeds; the error comes only when decoding or encoding is set
// up. It relies on TIFFResetCodecMethods having filled in the other methods first.
int initUnavailableCodec(TIFFHandle* h, int) {
    h->decodeStatus = 0;
    h->encodeStatus = 0;
    h->setupDecode = notConfigured;
    h->setupEncode = notConfigured;
    return 1;
}

namespace {

// The most bytes one stored byte decodes to, per codec; 0 for a codec whose
// output is not bounded by its input here.
constexpr int64_t kNoneExpansion = 1;        // the stored bytes are the samples
constexpr int64_t kPackBitsExpansion = 64;   // a two-byte run stands for at most 128 bytes
// 258 bytes from 2 bits is 129 bytes per bit, and 8 bits make 1032.
constexpr int64_t kDeflateExpansion = 1032;  // a 258-byte match costs at least two bits
// A Huffman-coded 8 x 8 block costs at least one bit and gives at most 64
// pixels of four samples.
constexpr int64_t kJpegExpansion = 2048;

// For JPEG, the 8 bits of a byte can each stand for a block of 64 x 4 = 256 bytes, which gives
// 2048. The default of 0 means that no bound is known, and the caller must treat it as a refusal,
// not as a factor.
int64_t largestExpansion(uint16_t scheme) {
    switch (scheme) {
    case COMPRESSION_NONE: return kNoneExpansion;
    case COMPRESSION_LZW: return lzwLargestExpansion();
    case COMPRESSION_PACKBITS: return kPackBitsExpansion;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return kDeflateExpansion;
    case COMPRESSION_JPEG: return kJpegExpansion;
    default: return 0;
    }
}

} // namespace

// Gives an upper limit for the decoded size of a strip or tile, worked out from its stored size
// without decoding: 1000 PackBits bytes give at most 64000. Returns -1 when the stored size is not
// available or the codec has no known bound.
int64_t TIFFDecodedSizeBound(TIFFHandle* h, uint32_t index) {
    const int64_t stored = TIFFStoredSizeInFile(h, index);
    if (stored < 0) return -1;
    const int64_t expansion = largestExpansion(h->dir.compression);
    if (expansion == 0) {
        const TIFFCodecEntry* c = TIFFLookupCodec(h->dir.compression);
        errorExt(h, h->fileName, "%s compression %u: no bound on what its data decodes to", c ? c->name : "Unknown",
                 unsigned(h->dir.compression));
        return -1;
    }
    // The division tests for overflow before the multiplication takes place; a product too large
    // for int64_t becomes INT64_MAX, which is still a valid upper limit.
    return stored > INT64_MAX / expansion ? INT64_MAX : stored * expansion;
}

// Registered codecs are searched first, so a registration replaces a built-in codec of the same
// scheme, and the latest of several wins. Returns null for an unknown scheme.
const TIFFCodecEntry* TIFFLookupCodec(uint16_t scheme) {
    for (RegisteredCodec* r = registeredCodecs; r; r = r->next)
        if (r->entry->scheme == scheme) return r->entry;
    for (const TIFFCodecEntry* c = builtinCodecs; c->name; ++c)
        if (c->scheme == scheme) return c;
    return nullptr;
}

// The reset has to come before init, which overrides some of the defaults. An unknown scheme also
// returns 1: the handle then keeps the default methods, which report the error once data is coded.
int TIFFSelectCodec(TIFFHandle* h, uint16_t scheme) {
    const TIFFCodecEntry* c = TIFFLookupCodec(scheme);
    TIFFResetCodecMethods(h);
    return c && c->init ? c->init(h, scheme) : 1;
}

// Puts the link, the entry and a copy of the name in one block, so the caller's string need not
// outlive the call. A scheme that is already registered is accepted again and hides the earlier
// one until it is removed. Returns null when memory runs out.
TIFFCodecEntry* TIFFRegisterCODEC(uint16_t scheme, const char* name, TIFFCodecInit init) {
    // Counts the terminating NUL, so the copy below is a complete string.
    size_t nameLength = std::strlen(name) + 1;
    auto* block = static_cast<uint8_t*>(
        memAlloc(sizeof(RegisteredCodec) + sizeof(TIFFCodecEntry) + nameLength));
    if (!block) {
        TIFFReportError("TIFFRegisterCODEC", "No space to register compression scheme %s", name);
        return nullptr;
    }
    auto* link = reinterpret_cast<RegisteredCodec*>(block);
    auto* entry = reinterpret_cast<TIFFCodecEntry*>(block + sizeof(RegisteredCodec));
    char* copy = reinterpret_cast<char*>(block + sizeof(RegisteredCodec) + sizeof(TIFFCodecEntry));
    memCopy(copy, name, nameLength);
    entry->name = copy;
    entry->scheme = scheme;
    entry->init = init;
    link->entry = entry;
    link->next = registeredCodecs;
    registeredCodecs = link;
    return entry;
}

// Finds the entry by address, not by scheme, so it takes the pointer that TIFFRegisterCODEC
// returned. Walking the links through a pointer to pointer lets the first one be removed like any
// other. The entry and its name go with the block, so neither may be used afterwards.
void TIFFUnRegisterCODEC(TIFFCodecEntry* entry) {
    for (RegisteredCodec** p = &registeredCodecs; *p; p = &(*p)->next) {
        if ((*p)->entry == entry) {
            RegisteredCodec* dead = *p;
            *p = dead->next;
            memFree(dead);
            return;
        }
    }
    TIFFReportError("TIFFUnRegisterCODEC", "Cannot remove compression scheme %s; not registered",
                    entry->name);
}

// A codec registered over an unavailable built-in one counts as available, because the lookup
// finds the registered entry first.
int TIFFIsCodecAvailable(uint16_t scheme) {
    const TIFFCodecEntry* c = TIFFLookupCodec(scheme);
    return c && c->init && c->init != initUnavailableCodec;
}

// Returns a new array, registered codecs first, that the caller must free. Only the entries are
// copied: the names still point into the registry, so a registered codec's name is valid only
// until it is unregistered.
TIFFCodecEntry* TIFFListCodecs() {
    TIFFCodecEntry* list = nullptr;
    size_t n = 0;
    auto append = [&](const TIFFCodecEntry& e) {
        auto* grown = static_cast<TIFFCodecEntry*>(memResize(list, (n + 1) * sizeof(TIFFCodecEntry)));
        if (!grown) {
            // A failed resize leaves the old block allocated, so it is freed here and the callers
            // just return null.
            memFree(list);
            list = nullptr;
            return false;
        }
        list = grown;
        list[n++] = e;
        return true;
    };
    for (RegisteredCodec* r = registeredCodecs; r; r = r->next)
        if (!append(*r->entry)) return nullptr;
    for (const TIFFCodecEntry* c = builtinCodecs; c->name; ++c)
        if (TIFFIsCodecAvailable(c->scheme) && !append(*c)) return nullptr;
    // Closes the list with a null name, like the built-in table, since no count is returned.
    if (!append(TIFFCodecEntry{nullptr, 0, nullptr})) return nullptr;
    return list;
}

// Keeps a set of up to 126 keys that lasts between calls. Operation 0 adds a key, 1 tests for it
// and 2 empties the set; any other value returns 0.
int TIFFKeySet(int operation, uint32_t key) {
    static uint32_t keys[126];
    static int count = 0;
    switch (operation) {
    case 0:
        // The search comes before the check for a full set, so adding a key already present
        // succeeds even then and takes no second slot.
        for (int i = 0; i < count; ++i)
            if (keys[i] == key) return 1;
        if (count == 126) return 0;
        keys[count++] = key;
        return 1;
    case 1:
        for (int i = 0; i < count; ++i)
            if (keys[i] == key) return 1;
        return 0;
    // Resetting the count is enough, since the loops do not look at slots beyond it.
    case 2: count = 0; return 1;
    default: return 0;
    }
}

} // namespace vqtiff
