// Directory reading: fetches an image file directory (classic or BigTIFF),
// stores its values in two passes, checks the required tags, repairs strip
// byte counts and computes the scanline, strip and tile sizes.
#include "tiff/vqtiff_internal.h"

#include <algorithm>

namespace vqtiff {

namespace {

// Directories read along one chain at most; the offset of each is kept to
// find a chain that loops, and they are counted in 16 bits.
constexpr uint16_t kMaxSeenDirectories = 0xFFFF;

// Only reports the problem; the caller still has to leave through its own failure path.
void missingRequired(TIFFHandle* h, const char* tagName) {
    errorExt(h, "MissingRequired", "%s: TIFF directory is missing required \"%s\" field", h->fileName,
             tagName);
}

// Fetches the raw entries of the directory at `offset`; returns them (to be
// freed by the caller) with their number, and the next-directory offset.
TIFFDirEntry* fetchDirectory(TIFFHandle* h, uint64_t offset, const char* module, const char* label,
                             uint32_t* countOut, uint64_t* nextOut) {
    // Both branches below deliver the same things: the raw entry bytes, a count in host order and
    // the link still in file order. The decoding after them is therefore shared. Nothing is
    // written to countOut or nextOut unless the whole fetch succeeds.
    const bool big = isBigTiff(h);
    const bool swab = (h->flags & FLAG_SWAB) != 0;
    const uint64_t countSize = big ? 8 : 2;
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t linkSize = big ? 8 : 4;
    uint64_t count = 0;
    uint8_t* raw = nullptr;
    uint64_t next = 0;

    if (h->flags & FLAG_MAPPED) {
        if (offset > h->mappedSize || countSize > h->mappedSize - offset) {
            errorExt(h, module, "%s: Can not read TIFF directory count", h->fileName);
            return nullptr;
        }
        memCopy(&count, h->mappedBase + offset, size_t(countSize));
        if (big) {
            if (swab) swapLong8(&count);
            count &= 0xFFFFFFFFu;
        } else {
            uint16_t c16 = uint16_t(count);
            if (swab) swapShort(&c16);
            count = c16;
        }
        // The entries must lie inside the mapping before they size an allocation.
        uint64_t at = offset + countSize;
        // The product cannot overflow, as count is below 2^32 and an entry has at most 20 bytes. A
        // classic count of 100 needs 1200 bytes after the 2-byte count.
        if (count != 0 && (at > h->mappedSize || count * entrySize > h->mappedSize - at)) {
            errorExt(h, module, "%s: Can not read TIFF directory", h->fileName);
            return nullptr;
        }
        raw = static_cast<uint8_t*>(TIFFCheckedMalloc(h, size_t(count), size_t(entrySize), label));
        if (!raw) return nullptr;
        memCopy(raw, h->mappedBase + at, size_t(count * entrySize));
        at += count * entrySize;
        // A link cut off by the end of the mapping leaves next at 0, so the directory is still
        // usable and becomes the last one. TIFFAdvanceDirectory treats the same case as an error.
        if (at <= h->mappedSize && linkSize <= h->mappedSize - at)
            memCopy(&next, h->mappedBase + at, size_t(linkSize));
    } else {
        // Count, entries and link lie back to back in the file, so this one seek serves all three
        // reads. A step added between them must leave the file position as it was.
        if (seekFile(h, offset, 0) != offset) {
            errorExt(h, module, "%s: Seek error accessing TIFF directory", h->fileName);
            return nullptr;
        }
        if (readFile(h, &count, int64_t(countSize)) != int64_t(countSize)) {
            errorExt(h, module, "%s: Can not read TIFF directory count (%d)", h->fileName, osError(h));
            return nullptr;
        }
        if (big) {
            if (swab) swapLong8(&count);
            count &= 0xFFFFFFFFu;
        } else {
            uint16_t c16 = uint16_t(count);
            if (swab) swapShort(&c16);
            count = c16;
        }
        // The entries must lie inside the file before they size an allocation.
        uint64_t size = fileSize(h);
        uint64_t at = offset + countSize;
        if (count != 0 && (at > size || count * entrySize > size - at)) {
            errorExt(h, module, "%.100s: Can not read TIFF directory (%d)", h->fileName, osError(h));
            return nullptr;
        }
        raw = static_cast<uint8_t*>(TIFFCheckedMalloc(h, size_t(count), size_t(entrySize), label));
        if (!raw) return nullptr;
        if (readFile(h, raw, int64_t(count * entrySize)) != int64_t(count * entrySize)) {
            errorExt(h, module, "%.100s: Can not read TIFF directory (%d)", h->fileName, osError(h));
            // From here on raw is owned by this function and has to be released on each way out.
            memFree(raw);
            return nullptr;
        }
        // A next offset that cannot be read ends the chain.
        if (readFile(h, &next, int64_t(linkSize)) != int64_t(linkSize)) next = 0;
    }
    if (big) {
        if (swab) swapLong8(&next);
    } else {
        uint32_t n32 = uint32_t(next);
        if (swab) swapLong(&n32);
        next = n32;
    }

    auto* entries = static_cast<TIFFDirEntry*>(TIFFCheckedMalloc(h, size_t(count), sizeof(TIFFDirEntry), label));
    if (!entries) {
        memFree(raw);
        return nullptr;
    }
    for (uint64_t i = 0; i < count; ++i) {
        // An entry is tag (2 bytes), type (2), count and value; the last two take 4 bytes each in
        // a classic file and 8 each in BigTIFF, which gives 12 or 20 in total. Fields are copied
        // bytewise because they need not be aligned in raw.
        const uint8_t* p = raw + i * entrySize;
        TIFFDirEntry& e = entries[i];
        memCopy(&e.tag, p, 2);
        memCopy(&e.type, p + 2, 2);
        if (swab) {
            swapShort(&e.tag);
            swapShort(&e.type);
        }
        // Clearing all eight bytes first leaves the unused half zero when a classic entry fills
        // only four. Unlike tag, type and count, the value bytes are not swapped here: how to swap
        // them depends on the type and on whether they hold data or an offset.
        e.value.u64 = 0;
        if (big) {
            memCopy(&e.count, p + 4, 8);
            if (swab) swapLong8(&e.count);
            memCopy(e.value.bytes, p + 12, 8);
        } else {
            uint32_t c32;
            memCopy(&c32, p + 4, 4);
            if (swab) swapLong(&c32);
            e.count = c32;
            memCopy(e.value.bytes, p + 8, 4);
        }
    }
    memFree(raw);
    *countOut = uint32_t(count);
    *nextOut = next;
    return entries;
}

// Fetches one value of a single-valued entry: 32-bit for LONG entries, else 16-bit.
int fetchSingle(TIFFHandle* h, TIFFDirEntry* e, uint32_t* out) {
    // There is room for one value only, so this is meant for entries with a count of one. The out
    // parameter is left alone when a 16-bit fetch fails.
    if (e->type == TYPE_LONG || e->type == TYPE_SLONG) return fetchLongArray(h, e, out);
    uint16_t v;
    if (!fetchShortArray(h, e, &v)) return 0;
    *out = v;
    return 1;
}

// Replaces the byte counts with computed ones and returns 1, or -1 on failure, which callers test
// with < 0. Uncompressed data gets its size from the image geometry; compressed data can only be
// given an upper guess from the space left in the file. It needs nStrips and stripsPerImage to be
// set, and for compressed data stripOffset as well.
int estimateStripByteCounts(TIFFHandle* h, TIFFDirEntry* entries, uint32_t count) {
    static const char module[] = "EstimateStripByteCounts";
    TIFFDirRecord& d = h->dir;
    memFree(d.stripByteCount);
    d.stripByteCount = static_cast<uint64_t*>(
        TIFFCheckedMalloc(h, d.nStrips, sizeof(uint64_t), "for \"StripByteCounts\" array"));
    if (!d.stripByteCount) return -1;
    if (d.compression == COMPRESSION_NONE) {
        // With 100 rows in 4 strips and 300 bytes per scanline, each strip gets 300 * 25 = 7500
        // bytes.
        uint64_t perStrip = uint64_t(TIFFScanlineSize(h)) * (d.imageLength / d.stripsPerImage);
        for (uint32_t s = 0; s < d.nStrips; ++s) d.stripByteCount[s] = perStrip;
    } else {
        // Bytes the header and this directory take; the rest of the file is
        // shared among the strips. Held in 64 bits so nothing is cut.
        const uint64_t entrySize = isBigTiff(h) ? 20 : 12;
        uint64_t used = 22 + uint64_t(count) * entrySize;
        for (uint32_t i = 0; i < count; ++i) {
            // The entries whose tag was set to 0 are counted too, because their data still takes
            // up room in the file. An unknown type has no width, and one such entry makes the
            // whole estimate fail.
            uint64_t w = uint64_t(TIFFTypeWidth(entries[i].type));
            if (w == 0) {
                errorExt(h, module, "%s: Cannot determine size of unknown tag type %d", h->fileName,
                         int(entries[i].type));
                return -1;
            }
            uint64_t bytes = w * entryCount32(&entries[i]);
            // In a classic file a value of up to 4 bytes sits inside its entry and is already
            // counted above. Two SHORTs add nothing, while three add 6 bytes.
            if (bytes > 4) used += bytes;
        }
        uint64_t size = fileSize(h);
        // The clamp to 0 avoids an unsigned wrap when the tags claim more than the file holds.
        // With 10000 bytes in the file and 200 used, the estimate is 9800, or 3266 for each of
        // three separate planes.
        uint64_t estimate = size > used ? size - used : 0;
        if (d.planarConfig == PLANAR_SEPARATE) estimate /= d.samplesPerPixel;
        for (uint32_t s = 0; s < d.nStrips; ++s) d.stripByteCount[s] = estimate;
        uint32_t last = d.nStrips - 1;
        uint64_t lastOffset = d.stripOffset[last];
        // The last strip must not reach past the end of the file. At offset 9000 in a file of
        // 10000 bytes, an estimate of 9800 is cut to 1000.
        if (lastOffset + d.stripByteCount[last] > size)
            d.stripByteCount[last] = size > lastOffset ? size - lastOffset : 0;
    }
    setFieldBit(h, FIELD_STRIPBYTECOUNTS);
    // Without a RowsPerStrip tag a strip spans the full image height.
    if (!fieldSet(h, FIELD_ROWSPERSTRIP)) d.rowsPerStrip = d.imageLength;
    return 1;
}

// Splits one large uncompressed strip into strips of about 8 KiB, so that
// reading a row does not need the whole image in memory.
void splitSingleStrip(TIFFHandle* h) {
    // This is an optional improvement: each early return leaves the single strip as it was, and no
    // error is raised.
    TIFFDirRecord& d = h->dir;
    uint64_t offset = d.stripOffset[0];
    // Only the bytes the file holds can be split: a count far beyond its end
    // would otherwise size the new arrays and the loop that fills them.
    const uint64_t size = (h->flags & FLAG_MAPPED) ? h->mappedSize : fileSize(h);
    // Besides skipping a strip that starts beyond the data, this keeps size - offset below from
    // wrapping.
    if (offset >= size) return;
    uint64_t bytes = std::min(d.stripByteCount[0], size - offset);
    uint32_t rowBytes = TIFFVTileSize(h, 1);
    uint32_t rowsPerStrip;
    uint64_t stripBytes;
    if (rowBytes > 8192) {
        rowsPerStrip = 1;
        stripBytes = rowBytes;
    } else if (rowBytes > 0) {
        // Rounds down to whole rows, since a strip cannot end inside one. Rows of 3000 bytes give
        // 2 rows and 6000 bytes per strip; rows above 8192 bytes get a strip each.
        rowsPerStrip = 8192 / rowBytes;
        stripBytes = uint64_t(rowBytes) * rowsPerStrip;
    } else {
        return;
    }
    // The strip is already as small as the split would make it.
    if (rowsPerStrip >= d.rowsPerStrip) return;
    // Rounds up so the remainder gets its own strip: 13000 bytes at 6000 per strip give 3 strips
    // of 6000, 6000 and 1000. A byte count of 0 gives n64 = 0 and no split.
    uint64_t n64 = (bytes + stripBytes - 1) / stripBytes;
    if (n64 == 0 || n64 > 0xFFFFFFFFu) return;
    uint32_t n = uint32_t(n64);
    auto* counts = static_cast<uint64_t*>(
        TIFFCheckedMalloc(h, n, sizeof(uint64_t), "for chopped \"StripByteCounts\" array"));
    auto* offsets = static_cast<uint64_t*>(
        TIFFCheckedMalloc(h, n, sizeof(uint64_t), "for chopped \"StripOffsets\" array"));
    // Nothing in the directory record has changed yet, so giving up here keeps the old arrays
    // valid.
    if (!counts || !offsets) {
        memFree(counts);
        memFree(offsets);
        return;
    }
    for (uint32_t s = 0; s < n; ++s) {
        counts[s] = bytes > stripBytes ? stripBytes : bytes;
        offsets[s] = offset;
        offset += counts[s];
        bytes -= counts[s];
    }
    // The strip counts and both arrays have to change together, because nStrips is the bound for
    // indexing the arrays. The old arrays are freed only once the new ones are complete.
    d.stripsPerImage = d.nStrips = n;
    TIFFSetField(h, TAG_RowsPerStrip, rowsPerStrip);
    memFree(d.stripByteCount);
    memFree(d.stripOffset);
    d.stripByteCount = counts;
    d.stripOffset = offsets;
    // The new offsets ascend by construction, so no check is needed.
    d.stripByteCountSorted = 1;
}

// Position in the sorted tag table of the first definition whose tag is not
// smaller than `tag`, starting at `from`.
size_t advanceTo(const TIFFHandle* h, size_t from, uint16_t tag) {
    while (from < h->tagDefCount && h->tagDefs[from]->tag < tag) ++from;
    return from;
}

// Finds the definition for an entry, adding an anonymous one for a tag the
// table does not know. Returns the position of the first definition with the
// entry's tag, or tagDefCount when none could be had.
size_t locateDefinition(TIFFHandle* h, size_t fix, const TIFFDirEntry* e, bool* warnedUnsorted,
                        const char* module) {
    // The entries and the table are both expected in ascending tag order, so the search goes on
    // from the last position and the whole directory costs about one pass over the table. A
    // smaller tag sends the search back to the start, with one warning per directory.
    if (fix < h->tagDefCount && e->tag < h->tagDefs[fix]->tag) {
        if (!*warnedUnsorted) {
            warningExt(h, module, "%s: invalid TIFF directory; tags are not sorted in ascending order",
                       h->fileName);
            *warnedUnsorted = true;
        }
        fix = 0;
    }
    fix = advanceTo(h, fix, e->tag);
    if (fix >= h->tagDefCount || h->tagDefs[fix]->tag != e->tag) {
        warningExt(h, module, "%s: unknown field with tag %d (0x%x) encountered", h->fileName,
                   int(e->tag), unsigned(e->tag));
        TIFFTagDef* anon = TIFFMakeAnonymousTagDef(h, e->tag, e->type);
        const bool merged = anon && TIFFMergeFieldInfo(h, anon, 1);
        // A known tag met out of order already has a definition of its type;
        // the table then does not take the new one, so it is released here.
        if (anon && (!merged || std::find(h->tagDefs, h->tagDefs + h->tagDefCount, anon) ==
                                    h->tagDefs + h->tagDefCount)) {
            memFree(const_cast<char*>(anon->name));
            memFree(anon);
        }
        if (!merged) return h->tagDefCount;
        // The merge can change the table, so the old position no longer counts and the tag is
        // searched from the beginning.
        fix = advanceTo(h, 0, e->tag);
    }
    return fix;
}

// Among the definitions of the entry's tag from `fix` on, the one of the
// entry's type (or of any type); none after a warning.
const TIFFTagDef* matchType(TIFFHandle* h, size_t fix, const TIFFDirEntry* e, const char* module) {
    // One tag may have several definitions, next to each other in the table and differing in type.
    // The last one looked at is kept so that the warning can give the tag's name.
    const TIFFTagDef* last = nullptr;
    for (size_t i = fix; i < h->tagDefCount && h->tagDefs[i]->tag == e->tag; ++i) {
        last = h->tagDefs[i];
        if (last->type == e->type || last->type == TYPE_ANY) return last;
    }
    warningExt(h, module, "%s: wrong data type %d for \"%s\"; tag ignored", h->fileName,
               int(e->type), last ? last->name : "unknown");
    return nullptr;
}

} // namespace

// Reads the directory at nextDirOffset and makes it current, returning 1 on success. A result of 0
// covers both the quiet end of the chain and a reported error. The order matters: SamplesPerPixel
// comes first, then the tags that fix the strip or tile count, then the tags whose arrays are
// sized by that count, and last the byte count repair and derived sizes.
int TIFFReadDirectory(TIFFHandle* h) {
    static const char module[] = "TIFFReadDirectory";
    TIFFDirRecord& d = h->dir;
    h->dirOffset = h->nextDirOffset;
    if (h->dirOffset == 0) return 0;
    // The list holds the offsets read since seenDirCount was last reset by one of the select
    // functions.
    for (uint16_t i = 0; i < h->seenDirCount; ++i)
        if (h->seenDirOffsets[i] == h->dirOffset) return 0; // the chain loops
    // Checked before the increment below, which would otherwise wrap the 16-bit index used in the
    // search.
    if (h->seenDirCount == kMaxSeenDirectories) {
        errorExt(h, module, "%s: More than %u directories in the chain", h->fileName,
                 unsigned(kMaxSeenDirectories));
        return 0;
    }
    // The result goes to a local first, so a failed resize leaves the handle with its old list.
    auto* seen = static_cast<uint64_t*>(memResize(h->seenDirOffsets, (h->seenDirCount + 1u) * sizeof(uint64_t)));
    if (!seen) {
        errorExt(h, module, "%s: Failed to allocate space for IFD list", h->fileName);
        return 0;
    }
    h->seenDirOffsets = seen;
    seen[h->seenDirCount++] = h->dirOffset;

    h->cleanup(h);
    // Counted before the fetch, which is why TIFFSelectDirectory stores one less than the
    // directory it wants.
    h->curDir++;

    uint32_t count = 0;
    uint64_t next = 0;
    TIFFDirEntry* entries = fetchDirectory(h, h->dirOffset, module, "to read TIFF directory", &count, &next);
    if (!entries) return 0;
    // Updated only after a successful fetch. If the fetch fails, nextDirOffset still points at
    // this directory, and another call finds it in the seen list and returns 0.
    h->nextDirOffset = next;

    // While entries is allocated, failures must leave through this helper so the array is
    // released.
    auto fail = [&]() {
        memFree(entries);
        return 0;
    };

    h->flags &= ~FLAG_BEENWRITING;
    // The old values are released and the defaults restored before the first tag is stored, so
    // nothing from the previous directory shows through where a tag is absent.
    TIFFReleaseDirectory(h);
    TIFFResetDirectory(h);
    d.planarConfig = PLANAR_CONTIG; // a file without the tag is contiguous

    // SamplesPerPixel is stored ahead of all other tags because the expected count of SPP_COUNT
    // tags depends on it. Setting a tag to 0 marks the entry as finished, and both passes below
    // skip it.
    for (uint32_t i = 0; i < count; ++i) {
        TIFFDirEntry* e = &entries[i];
        if (e->tag != TAG_SamplesPerPixel) continue;
        if (entryCount32(e) > 1) checkEntryCount(h, e, 1);
        if (!fetchNormalTag(h, e)) return fail();
        e->tag = 0;
    }

    // First pass: the tags that decide the layout.
    bool warnedUnsorted = false;
    size_t fix = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TIFFDirEntry* e = &entries[i];
        if (e->tag == 0) continue;
        fix = locateDefinition(h, fix, e, &warnedUnsorted, module);
        // No definition could be had, so the entry is dropped and the search restarts from a valid
        // position.
        if (fix >= h->tagDefCount) {
            e->tag = 0;
            fix = 0;
            continue;
        }
        if (h->tagDefs[fix]->fieldBit == FIELD_IGNORE) {
            e->tag = 0;
            continue;
        }
        const TIFFTagDef* def = matchType(h, fix, e, module);
        if (!def) {
            e->tag = 0;
            continue;
        }
        // A positive count is the number of values expected, and SPP_COUNT stands for one value
        // per sample, so 3 for an RGB image. Definitions with another count that is not positive
        // accept whatever the entry holds.
        if (def->readCount > 0 || def->readCount == SPP_COUNT) {
            uint64_t expected = def->readCount == SPP_COUNT ? d.samplesPerPixel : uint64_t(def->readCount);
            if (!checkEntryCount(h, e, expected)) {
                e->tag = 0;
                continue;
            }
        }
        // The geometry tags are stored now and closed, and a failure in one of them fails the
        // directory, as the strip count cannot be trusted without them.
        switch (e->tag) {
        case TAG_ImageWidth:
        case TAG_ImageLength:
        case TAG_RowsPerStrip:
        case TAG_PlanarConfiguration:
        case TAG_TileWidth:
        case TAG_TileLength:
        case TAG_ExtraSamples:
        case TAG_ImageDepth:
        case TAG_TileDepth:
            if (!fetchNormalTag(h, e)) return fail();
            e->tag = 0;
            break;
        case TAG_StripOffsets:
        case TAG_StripByteCounts:
        case TAG_TileOffsets:
        // The arrays cannot be read yet because nStrips is not known until this pass ends. Marking
        // the field as present lets the checks between the passes see it, and the entry keeps its
        // tag for the second pass.
        case TAG_TileByteCounts: setFieldBit(h, def->fieldBit); break;
        case TAG_Compression:
            if (entryCount32(e) == 1) {
                uint32_t v;
                if (!fetchSingle(h, e, &v) || !TIFFSetField(h, TAG_Compression, int(v & 0xFFFF))) return fail();
            } else {
                // With more than one value the per-sample fetch reduces them to a single one. This
                // form is closed here, while the single-value form keeps its tag and also passes
                // through fetchNormalTag in the second pass.
                uint32_t v32 = 0;
                uint16_t v16 = 0;
                int ok = e->type == TYPE_LONG ? fetchPerSampleLongs(h, e, &v32) : fetchPerSampleShorts(h, e, &v16);
                if (e->type != TYPE_LONG) v32 = v16;
                if (!ok || !TIFFSetField(h, TAG_Compression, int(v32 & 0xFFFF))) return fail();
                e->tag = 0;
            }
            break;
        default: break;
        }
    }

    if (!fieldSet(h, FIELD_IMAGEDIMENSIONS)) {
        missingRequired(h, "ImageLength");
        return fail();
    }
    // Stripped images get tile geometry by direct assignment: the setter
    // would mark tile dimensions as present and the image as tiled.
    if (!fieldSet(h, FIELD_TILEDIMENSIONS)) {
        // The strip count is computed after the first pass since it depends on dimensions that may
        // come in any order in a badly sorted directory.
        d.nStrips = TIFFNumberOfStrips(h);
        d.tileWidth = d.imageWidth;
        d.tileLength = d.rowsPerStrip;
        d.tileDepth = d.imageDepth;
        h->flags &= ~FLAG_ISTILED;
    } else {
        d.nStrips = TIFFNumberOfTiles(h);
        h->flags |= FLAG_ISTILED;
    }
    if (d.nStrips == 0) {
        errorExt(h, module, "%s: cannot handle zero number of %s", h->fileName, isTiled(h) ? "tiles" : "strips");
        return fail();
    }
    // Every strip needs at least one stored byte, so a file cannot hold more
    // strips than bytes; larger counts would only size huge arrays.
    uint64_t size = (h->flags & FLAG_MAPPED) ? h->mappedSize : fileSize(h);
    if (d.nStrips > size) {
        errorExt(h, module, "%s: cannot handle %lu %s in a file of %llu bytes", h->fileName,
                 (unsigned long)d.nStrips, isTiled(h) ? "tiles" : "strips", (unsigned long long)size);
        return fail();
    }
    d.stripsPerImage = d.nStrips;
    // With separate planes nStrips covers all of them: 30 strips for 3 samples make 10 strips per
    // plane.
    if (d.planarConfig == PLANAR_SEPARATE) d.stripsPerImage /= d.samplesPerPixel;
    // Later steps index stripOffset without a null check, so a directory without offsets has to be
    // refused here.
    if (!fieldSet(h, FIELD_STRIPOFFSETS)) {
        missingRequired(h, isTiled(h) ? "TileOffsets" : "StripOffsets");
        return fail();
    }

    // Second pass: everything else.
    for (uint32_t i = 0; i < count; ++i) {
        TIFFDirEntry* e = &entries[i];
        if (e->tag == 0) continue;
        switch (e->tag) {
        // The old tag lists kinds of image while the new one holds bit flags, so 2 (reduced image)
        // becomes 1 and 3 (page of several) becomes 2. Other values set nothing, and a failed
        // fetch is ignored.
        case TAG_OldSubfileType: {
            uint32_t v = 0;
            if (fetchSingle(h, e, &v)) {
                if (v == 2) TIFFSetField(h, TAG_SubfileType, uint32_t(1));
                if (v == 3) TIFFSetField(h, TAG_SubfileType, uint32_t(2));
            }
            break;
        }
        case TAG_BitsPerSample:
        case TAG_MinSampleValue:
        case TAG_MaxSampleValue:
        case TAG_SampleFormat:
        case TAG_DataType: {
            uint32_t v = 0;
            int ok;
            // An entry with several values goes through the per-sample fetch, as the record keeps
            // one value for all samples.
            if (entryCount32(e) == 1) {
                ok = fetchSingle(h, e, &v);
            } else if (e->tag == TAG_BitsPerSample && e->type == TYPE_LONG) {
                ok = fetchPerSampleLongs(h, e, &v);
            } else {
                uint16_t v16 = 0;
                ok = fetchPerSampleShorts(h, e, &v16);
                v = v16;
            }
            if (!ok || !TIFFSetField(h, e->tag, int(v & 0xFFFF))) return fail();
            break;
        }
        case TAG_SMinSampleValue:
        case TAG_SMaxSampleValue: {
            double v = 0;
            if (!fetchPerSampleAnys(h, e, &v) || !TIFFSetField(h, e->tag, v)) return fail();
            break;
        }
        case TAG_StripOffsets:
        case TAG_TileOffsets:
            // nStrips was settled between the passes and gives the length of the array to fill.
            if (!fetchStripArray(h, e, d.nStrips, &d.stripOffset, true)) return fail();
            break;
        case TAG_StripByteCounts:
        case TAG_TileByteCounts:
            if (!fetchStripArray(h, e, d.nStrips, &d.stripByteCount, false)) return fail();
            break;
        case TAG_ColorMap:
        case TAG_TransferFunction: {
            // The table size depends on BitsPerSample, which has the lower tag number and so is
            // already stored in a sorted directory. The limit also keeps the shift below in range.
            if (d.bitsPerSample > 24) break; // no table of that many entries
            uint32_t n = 1u << d.bitsPerSample;
            uint32_t c = entryCount32(e);
            // With 8 bits n is 256. A color map needs 3 * 256 = 768 values, while a transfer
            // function may also come as a single table of 256 shared by the three channels.
            if ((e->tag == TAG_ColorMap || c != n) && !checkEntryCount(h, e, uint64_t(3) * n)) break;
            c = entryCount32(e);
            // At least 3 * n slots are allocated and zeroed, so buf + n and buf + 2 * n point at
            // defined values even when the entry holds fewer.
            size_t slots = c < 3 * size_t(n) ? 3 * size_t(n) : c;
            auto* buf = static_cast<uint16_t*>(
                TIFFCheckedMalloc(h, slots, sizeof(uint16_t), "to read \"TransferFunction\" tag"));
            if (!buf) break;
            memFill(buf, 0, slots * sizeof(uint16_t));
            if (fetchShortArray(h, e, buf)) {
                if (c == n)
                    TIFFSetField(h, e->tag, buf, buf, buf);
                else
                    TIFFSetField(h, e->tag, buf, buf + n, buf + 2 * n);
            }
            memFree(buf);
            break;
        }
        case TAG_PageNumber:
        case TAG_HalftoneHints:
        case TAG_DotRange:
        case TAG_YCbCrSubsampling: fetchShortPair(h, e); break;
        case TAG_ReferenceBlackWhite: fetchRefBlackWhite(h, e); break;
        case TAG_SubIFD: {
            uint32_t c = entryCount32(e);
            // The offsets must be in the file before their count sizes the array.
            if (entryDataSize(h, e) == 0) return fail();
            auto* offsets = static_cast<uint64_t*>(
                TIFFCheckedMalloc(h, c, sizeof(uint64_t), "Array of 64-bit SubIFD offsets"));
            if (!offsets || !fetchLong8Array(h, e, offsets)) {
                memFree(offsets);
                return fail();
            }
            // The count is passed in 16 bits, so its upper half is dropped.
            TIFFSetField(h, TAG_SubIFD, int(c & 0xFFFF), offsets);
            memFree(offsets);
            break;
        }
        // The result is not checked: an optional tag that cannot be read does not fail the
        // directory.
        default: fetchNormalTag(h, e); break;
        }
    }

    // Palette pixels are indexes and have no color without the map.
    if (d.photometric == PHOTOMETRIC_PALETTE && !fieldSet(h, FIELD_COLORMAP)) {
        missingRequired(h, "Colormap");
        return fail();
    }

    const TIFFTagDef* bcDef = findTagDef(h, TAG_StripByteCounts, TYPE_ANY);
    const char* bcName = bcDef ? bcDef->name : "StripByteCounts";
    if (!fieldSet(h, FIELD_STRIPBYTECOUNTS)) {
        // Missing byte counts can be computed only when there is one strip per plane: a single
        // strip for contiguous data, or as many strips as samples for separate planes.
        if ((d.planarConfig == PLANAR_CONTIG && d.nStrips > 1) ||
            (d.planarConfig == PLANAR_SEPARATE && d.nStrips != d.samplesPerPixel)) {
            missingRequired(h, "StripByteCounts");
            return fail();
        }
        warningExt(h, module, "%s: TIFF directory is missing required \"%s\" field, calculating from imagelength",
                   h->fileName, bcName);
        if (estimateStripByteCounts(h, entries, count) < 0) return fail();
    } else if (d.nStrips == 1 && d.stripOffset[0] != 0 &&
               (d.stripByteCount[0] == 0 ||
                (d.compression == COMPRESSION_NONE && d.stripByteCount[0] > fileSize(h) - d.stripOffset[0]) ||
                (h->openMode == OPEN_RDONLY && d.compression == COMPRESSION_NONE &&
                 d.stripByteCount[0] < uint64_t(TIFFScanlineSize(h)) * d.imageLength))) {
        // The single strip has a count that cannot be right: it is zero, or the data is
        // uncompressed and the count runs past the end of the file or, for a read-only file, falls
        // short of the image. At 300 bytes per scanline and 100 rows, anything below 30000 is
        // replaced.
        warningExt(h, module, "%s: Bogus \"%s\" field, ignoring and calculating from imagelength", h->fileName,
                   bcName);
        if (estimateStripByteCounts(h, entries, count) < 0) return fail();
    } else if (d.planarConfig == PLANAR_CONTIG && d.nStrips > 2 && d.compression == COMPRESSION_NONE &&
               d.stripByteCount[0] != d.stripByteCount[1]) {
        // In uncompressed contiguous data only the last strip may be shorter, so the first two
        // must match. With just two strips the second is the last one, hence the test for more
        // than two.
        warningExt(h, module, "%s: Wrong \"%s\" field, ignoring and calculating from imagelength", h->fileName,
                   bcName);
        if (estimateStripByteCounts(h, entries, count) < 0) return fail();
    }
    // Kept until now because estimateStripByteCounts goes through the types and counts. The
    // failures below return 0 directly, since calling fail() would free the array again.
    memFree(entries);

    // The default is the largest value the sample can hold, capped to 16 bits: 255 for 8 bits,
    // 65535 for 16 and above.
    if (!fieldSet(h, FIELD_MAXSAMPLEVALUE))
        d.maxSampleValue = uint16_t(d.bitsPerSample >= 16 ? 0xFFFF : (1u << d.bitsPerSample) - 1);
    if (d.nStrips > 1) {
        d.stripByteCountSorted = 1;
        // Despite the field's name the order of the offsets is what is tested, and equal neighbors
        // count as sorted.
        for (uint32_t s = 1; s < d.nStrips; ++s)
            if (d.stripOffset[s] < d.stripOffset[s - 1]) {
                d.stripByteCountSorted = 0;
                break;
            }
    }
    // Has to come before the split below, which depends on the compression being known.
    if (!fieldSet(h, FIELD_COMPRESSION)) TIFFSetField(h, TAG_Compression, int(COMPRESSION_NONE));
    if (d.nStrips == 1 && d.compression == COMPRESSION_NONE && (h->flags & FLAG_STRIPCHOP) && !isTiled(h))
        splitSingleStrip(h);

    // All ones means that no row, strip, column or tile is current yet.
    h->curRow = 0xFFFFFFFFu;
    h->curStrip = 0xFFFFFFFFu;
    h->curCol = 0xFFFFFFFFu;
    h->curTile = 0xFFFFFFFFu;
    // Stays at -1 for a stripped image; only a tiled one gets a real size below.
    h->tileByteSize = -1;
    // Computed last, when the tags and any split into smaller strips are in place. A size of zero
    // for the scanline, tile or strip makes the directory unusable.
    h->scanlineByteSize = TIFFScanlineSize(h);
    if (h->scanlineByteSize == 0) {
        errorExt(h, module, "%s: cannot handle zero scanline size", h->fileName);
        return 0;
    }
    if (isTiled(h)) {
        h->tileByteSize = TIFFWholeTileSize(h);
        if (h->tileByteSize == 0) {
            errorExt(h, module, "%s: cannot handle zero tile size", h->fileName);
            return 0;
        }
    } else if (TIFFWholeStripSize(h) == 0) {
        errorExt(h, module, "%s: cannot handle zero strip size", h->fileName);
        return 0;
    }
    return 1;
}

// Reads a directory that is not an image, using the caller's tag table. There are no required
// tags, layout passes or derived sizes, and the link that follows the entries is discarded, so
// nextDirOffset and curDir keep their values. Entries that do not fit are skipped, and the result
// is 1 once the directory itself could be fetched.
int TIFFReadCustomDirectory(TIFFHandle* h, uint64_t offset, const TIFFTagDef* table, int tableCount) {
    static const char module[] = "TIFFReadCustomDirectory";
    _TIFFSetupFieldInfo(h, table, size_t(tableCount > 0 ? tableCount : 0));
    h->dirOffset = offset;
    uint32_t count = 0;
    uint64_t next = 0;
    TIFFDirEntry* entries = fetchDirectory(h, offset, module, "to read TIFF custom directory", &count, &next);
    if (!entries) return 0;
    // Done only after the fetch, so a directory that cannot be read leaves the stored values in
    // place. They are gone after a successful one, and the image directory must be read again to
    // get them back.
    TIFFReleaseDirectory(h);
    bool warnedUnsorted = false;
    size_t fix = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TIFFDirEntry* e = &entries[i];
        if (e->tag == 0 || fix >= h->tagDefCount) continue;
        // The search only moves forward here.
        fix = advanceTo(h, fix, e->tag);
        if (fix >= h->tagDefCount || h->tagDefs[fix]->tag != e->tag) {
            // Starting at the end of the table skips the search and the sort warning, and goes
            // straight to adding an anonymous definition.
            size_t found = locateDefinition(h, h->tagDefCount, e, &warnedUnsorted, module);
            if (found >= h->tagDefCount) continue;
            fix = found;
        }
        if (h->tagDefs[fix]->fieldBit == FIELD_IGNORE) continue;
        const TIFFTagDef* def = matchType(h, fix, e, module);
        if (!def) continue;
        // Variable counts take whatever the entry holds. For the others a failed count check drops
        // this one entry and the loop goes on.
        if (def->readCount == VARIABLE_COUNT || def->readCount == VARIABLE32_COUNT) {
            fetchNormalTag(h, e);
        } else {
            uint64_t expected = def->readCount == SPP_COUNT ? h->dir.samplesPerPixel : uint64_t(def->readCount);
            if (checkEntryCount(h, e, expected)) fetchNormalTag(h, e);
        }
    }
    memFree(entries);
    return 1;
}

// Tag numbers are looked up in the EXIF table here; everything else is the custom directory read.
int TIFFReadExifIfd(TIFFHandle* h, uint64_t offset) {
    size_t n;
    const TIFFTagDef* table = getExifTagTable(&n);
    return TIFFReadCustomDirectory(h, offset, table, int(n));
}

} // namespace vqtiff
