/*
 * Serves the stored compressed tiles of a slide without decoding them. readMetadata must run
 * first: it reads the header and the first directory and leaves the rest of the chain to
 * walkDirectories, which follows it once, when a call needs it. Levels sit in parallel arrays
 * under one global index, which globalLevel works out from image and level. A tile request turns
 * that index and the tile position into a byte range, reads it and, for JPEG with shared tables,
 * completes the stream. Nested calls take fileLock again on the same thread, so it has to be
 * reentrant.
 */
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/base/raw_tile.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "jpeg/jpeg_tables.h"
#include "readers/tiff/scn_namespace.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"

IntPair edgeTileSize(IntPair size, IntPair tile) {
    // A tile dimension of zero skips the modulo, which would divide by zero, and comes back
    // unchanged. With 256-pixel tiles a width of 1000 leaves 1000 % 256 = 232, while 1024 leaves 0
    // and so gives a whole tile of 256.
    int w = tile.first > 0 ? size.first % tile.first : 0;
    int h = tile.second > 0 ? size.second % tile.second : 0;
    return IntPair(w == 0 ? tile.first : w, h == 0 ? tile.second : h);
}

// Estimated objective magnification from XResolution in pixels per
// centimetre: 40000 (0.25 micrometre per pixel) gives 40.
int estimateMagnification(vq_svs_ifdDir_read& dir, vq_svs_stream_read* s) {
    // Both XResolution (282) and YResolution (283) must be present, although the estimate itself
    // is worked out from 282 alone.
    if (!dir.findItem(282).isValid() || !dir.findItem(283).isValid()) return 0;
    dir.loadItem(282, s);
    dir.loadItem(283, s);
    uint32_t num = 0, den = 0;
    // A rational that cannot be read becomes 0/0, which the den == 0 test below turns into
    // "unknown".
    if (!dir.findItem(282).getRational(&num, &den)) num = den = 0;
    // ResolutionUnit 3 means centimetres. A missing entry counts as 1, no absolute unit, and so
    // gives no estimate.
    const uint32_t unit = dir.inlineValueOr(296, 1);
    if (unit != 3 || den == 0) return 0;
    // Both divisions drop the remainder: 200400/10 is 20040 pixels per centimetre, and 20040 /
    // 1000 gives 20. A result outside 1 to 200 is taken as implausible and reported as 0.
    const int32_t m = (int32_t(num) / int32_t(den)) / 1000;
    return m >= 1 && m <= 200 ? m : 0;
}

namespace {

// A plain byte search, because the value bytes of an entry are not sure to end in a NUL as the C
// string functions require. An empty vector, which is what an absent entry loads as, matches no
// non-empty text.
bool contains(const std::vector<uint8_t>& bytes, const char* text) {
    const size_t n = std::strlen(text);
    if (bytes.size() < n) return false;
    for (size_t i = 0; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, text, n) == 0) return true;
    return false;
}

} // namespace

int roundUpToMultiple(int a, int b) {
    if (b <= 0) return a;
    // For a = 10 and b = 8 the sum is 17 and 17 % 8 = 1, giving 16. An a that is already a
    // multiple stays: 16 gives 23 - 7 = 16.
    return (a + b - 1) - ((a + b - 1) % b);
}

SVSRawTileLoader::SVSRawTileLoader(vq_stream* s) : stream(s) {}

SVSRawTileLoader::~SVSRawTileLoader() = default;

IntPair SVSRawTileLoader::getTileSize(int image) {
    if (image < 0 || image >= int(imageTileSizes.size())) return IntPair(0, 0);
    return imageTileSizes[image];
}

std::vector<IntPair> SVSRawTileLoader::getLevelSizes(int image) {
    // The walk has to come before the range check, since imageLevelCounts counts just the first
    // directory until the chain has been read.
    walkDirectories();
    if (image < 0 || image >= imageCount || image >= int(imageLevelCounts.size())) return {};
    std::vector<IntPair> out;
    for (int l = 0; l < imageLevelCounts[image]; ++l) out.push_back(levelSizes[globalLevel(l, image)]);
    return out;
}

IntPair SVSRawTileLoader::getLevelTileCounts(int level, int image) {
    // Level 0 of a single image is known from readMetadata, so asking for it does not force the
    // whole directory chain to be read.
    if (level > 0 || imageCount > 1) walkDirectories();
    if (!isValidLevel(level, image)) return IntPair(0, 0);
    return levelTileGrids[globalLevel(level, image)];
}

IntPair SVSRawTileLoader::getLevelSize(int level, int image) {
    if (level > 0 || imageCount > 1) walkDirectories();
    if (!isValidLevel(level, image)) return IntPair(0, 0);
    return levelSizes[globalLevel(level, image)];
}

int SVSRawTileLoader::getCompression(int image) {
    if (image < 0 || image >= int(imageCompressions.size())) return 0;
    return imageCompressions[image];
}

int SVSRawTileLoader::getSubsampling(int image) {
    if (image < 0 || image >= int(imageSubsamplings.size())) return 5;
    return imageSubsamplings[image];
}

int SVSRawTileLoader::getMagnification(int image) {
    if (image < 0 || image >= int(magnifications.size())) return 0;
    return magnifications[image];
}

// Does not walk the chain itself, so callers that may ask for a later level call walkDirectories
// first. The global index is checked against each array that callers go on to index with it.
bool SVSRawTileLoader::isValidLevel(int level, int image) const {
    if (image < 0 || image >= imageCount || image >= int(imageLevelCounts.size())) return false;
    if (level < 0 || level >= imageLevelCounts[image]) return false;
    const int g = imageFirstLevels[image] + level;
    return g >= 0 && g < int(levelSizes.size()) && g < int(levelTileGrids.size()) &&
           g < int(levelDirectories.size());
}

std::vector<int> SVSRawTileLoader::getLevelOrdinals(int image) {
    std::vector<int> out;
    if (image < 0 || image >= imageCount) return out;
    for (int l = 0; l < imageLevelCounts[image]; ++l) {
        const int g = globalLevel(l, image);
        // Stored ordinals count through the whole slide; taking off the image's first level makes
        // them relative to the image.
        if (g < int(levelOrdinals.size())) out.push_back(levelOrdinals[g] - imageFirstLevels[image]);
    }
    return out;
}

void SVSRawTileLoader::addLevelGeometry(const vq_svs_ifdDir_read& dir, int image) {
    if (int(imageTileSizes.size()) < image + 1) imageTileSizes.resize(image + 1);
    // There is one tile size per image, not per level, so each level added to an image overwrites
    // it and the last one added stays.
    imageTileSizes[image] = dir.getTileSize();
    levelEdgeTileSizes.push_back(edgeTileSize(dir.getImageSize(), dir.getTileSize()));
    levelTileGrids.push_back(dir.getTileGrid());
}

// Appends one element to each per-level array, so that one global index fits them all. Adding to
// one array alone would shift the others. The directory is stored as a copy, so values loaded into
// it later do not show in walkedDirectories. Raising imageLevelCounts is left to the caller.
void SVSRawTileLoader::addLevel(const vq_svs_ifdDir_read& dir, int ordinal, int image) {
    levelSizes.push_back(dir.getImageSize());
    levelOrdinals.push_back(ordinal);
    addLevelGeometry(dir, image);
    levelDirectories.push_back(dir);
}

bool SVSRawTileLoader::hasAnyJpegTables() const {
    for (const auto& d : levelDirectories)
        if (d.findItem(347).isValid()) return true;
    return false;
}

// Returns a copy, so the caller can use the tables after fileLock is released. Empty with
// *unreadable false means the level has no tables; empty with *unreadable true means it has an
// entry that yielded no bytes.
std::vector<uint8_t> SVSRawTileLoader::levelTables(int g, bool* unreadable) {
    vq::platform::ScopedLock lock(fileLock);
    if (unreadable) *unreadable = false;
    if (g < 0 || g >= int(levelDirectories.size())) return {};
    std::vector<uint8_t> tables = levelDirectories[g].loadItem(347, &tiffStream);
    // A level that has tables its tiles need, which cannot be read: its
    // tiles are not complete streams.
    if (unreadable && tables.empty() && levelDirectories[g].findItem(347).isValid()) {
        reportReaderMessage("The JPEG tables of slide level %d cannot be read\n", g);
        *unreadable = true;
    }
    return tables;
}

bool SVSRawTileLoader::readMetadata() {
    vq::platform::ScopedLock lock(fileLock);
    if (!stream) return false;
    if (stream->seek(0, vq_seekEnd) != 0) return false;
    fileSize = stream->tell();
    tiffStream.setStream(stream.get());
    if (!header.read(&tiffStream) || header.getFirstIfdOffset() == 0) return false;
    vq_svs_ifdDir_read first;
    first.setOffset(header.getFirstIfdOffset());
    first.setIndex(0);
    first.setBigTIFF(header.isBigTIFF());
    if (!first.read(&tiffStream)) return false;
    // A tiled first directory becomes level 0 of image 0. A strip image adds no level, which
    // leaves levelDirectories empty for the steps below.
    if (first.isTiled()) {
        imageCount = 1;
        imageFirstLevels = {0};
        imageLevelCounts = {1};
        // A first level without a Compression entry counts as uncompressed.
        imageCompressions = {slideCompression(first)};
        addLevel(first, 0, 0);
    }
    walkedDirectories.push_back(first);
    // Must be set before walkDirectories can run, as the SCN branch does below: a pending offset
    // of 0 tells it that nothing is left to read.
    pendingIfdOffset = first.getNextOffset();
    // Takes the text from levelDirectories[0], so it has to follow addLevel above.
    readDescription();
    if (!description.empty()) {
        const std::vector<uint8_t> text(description.begin(), description.end());
        if (contains(text, "<?xml") && contains(text, kScnNamespaceUri)) {
            isScn = true;
            imageCount = 1;
            // The whole chain is read before the SCN description is applied, because that step
            // works on the directories the walk has collected.
            walkDirectories();
            readScnDescription();
        } else if (size_t at = description.find("AppMag = "); at != std::string::npos) {
            int mag = 0;
            // Reading stops at the first character that is not a digit: "AppMag = 20|MPP" gives 20
            // and "AppMag = 1.25" gives 1. Without a number mag keeps its 0, which is also what
            // getMagnification returns for an unknown image.
            std::sscanf(description.c_str() + at, "AppMag = %d", &mag);
            magnifications = {mag};
        } else if (!levelDirectories.empty()) {
            magnifications = {estimateMagnification(levelDirectories[0], &tiffStream)};
        }
    } else if (!levelDirectories.empty()) {
        magnifications = {estimateMagnification(levelDirectories[0], &tiffStream)};
    }
    // A file that yields no level is refused here, even though its header and first directory were
    // readable.
    return !levelSizes.empty() && imageCount > 0;
}

void SVSRawTileLoader::readDescription() {
    vq::platform::ScopedLock lock(fileLock);
    if (levelDirectories.empty() || !levelDirectories[0].findItem(270).isValid()) return;
    const std::vector<uint8_t>& bytes = levelDirectories[0].loadItem(270, &tiffStream);
    // The bytes are copied as stored, so a closing NUL in the entry becomes part of the string.
    if (!bytes.empty()) description.assign(bytes.begin(), bytes.end());
}

// Reads the directories after the first and sorts them into levels and extra images. Later calls
// return at once, so other methods can call it freely before they look at a level.
bool SVSRawTileLoader::walkDirectories() {
    vq::platform::ScopedLock lock(fileLock);
    if (pendingIfdOffset == 0) return true;
    imageTileCounts = {0};
    uint64_t offset = pendingIfdOffset;
    // Cleared before the loop, so the chain is walked at most once, also when a directory fails to
    // read. Levels added before such a failure stay usable.
    pendingIfdOffset = 0;
    // A chain that returns to a directory already read ends the walk.
    std::set<uint64_t> seen{header.getFirstIfdOffset()};
    bool thumbnailCandidateSeen = false;
    int index = 1;
    // index counts every directory in the chain, ordinal just the tiled ones that become levels.
    // Both start at 1 because readMetadata has dealt with directory 0.
    int ordinal = 1;
    bool ok = true;
    while (offset != 0) {
        if (!seen.insert(offset).second) break;
        vq_svs_ifdDir_read dir;
        dir.setOffset(offset);
        dir.setIndex(index++);
        dir.setBigTIFF(header.isBigTIFF());
        if (!dir.read(&tiffStream)) {
            ok = false;
            break;
        }
        walkedDirectories.push_back(dir);
        if (dir.isTiled()) {
            // A slide whose first directory is a strip image has no level 0
            // and takes no further levels.
            if (!imageLevelCounts.empty()) {
                // The count and the arrays must grow together. Every tiled directory joins image 0
                // here, whatever its size.
                imageLevelCounts[0] += 1;
                addLevel(dir, ordinal++, 0);
            }
        } else if (!thumbnailCandidateSeen) {
            // Only the first strip image of the walk can become the thumbnail, and it must have
            // JPEGTables (347), which loadThumbnail needs. The flag is set either way, so a later
            // strip image is judged as label or macro instead.
            thumbnailCandidateSeen = true;
            if (dir.findItem(347).isValid()) thumbnailDirectory = dir;
        } else {
            const std::vector<uint8_t>& text = dir.loadItem(270, &tiffStream);
            const bool macroText = contains(text, "macro");
            const bool labelText = !macroText && contains(text, "label");
            // NewSubfileType 9 or the word "macro" marks the macro image, 1 or the word "label"
            // the label. Macro is tested first, so type 1 with "macro" in its text is a macro. If
            // several directories match, the last one is kept.
            const uint32_t subfile = dir.inlineValueOr(254, 0);
            if (subfile == 9 || macroText)
                macroDirectory = dir;
            else if (subfile == 1 || labelText)
                labelDirectory = dir;
        }
        offset = dir.getNextOffset();
    }
    return ok && !levelSizes.empty();
}

int SVSRawTileLoader::getTileCount(int image) {
    vq::platform::ScopedLock lock(fileLock);
    if (imageTileCounts.empty()) walkDirectories();
    if (!isValidLevel(0, image)) return 0;
    // With no directory after the first, the walk returns before it fills imageTileCounts, so the
    // array is sized here before it is indexed.
    if (int(imageTileCounts.size()) < imageCount) imageTileCounts.resize(imageCount, 0);
    // 0 stands for "not summed yet". Grids of 40 x 30 and 10 x 8 give 1200 + 80 = 1280, which is
    // kept for later calls.
    if (imageTileCounts[image] == 0) {
        int64_t sum = 0;
        for (int l = 0; l < imageLevelCounts[image]; ++l) {
            const IntPair grid = levelTileGrids[globalLevel(l, image)];
            sum += int64_t(grid.first) * grid.second;
        }
        // The sum is built in 64 bits and capped, so a huge grid cannot wrap to a negative count.
        imageTileCounts[image] = sum > INT32_MAX ? INT32_MAX : int(sum);
    }
    return imageTileCounts[image];
}

bool SVSRawTileLoader::isValidTile(int x, int y, int level, int image) {
    walkDirectories();
    // For the extra images -1, -2 and -3, x, y and image are ignored: the image exists if the walk
    // stored a directory for it.
    if (level == -1) return thumbnailDirectory.hasEntries();
    if (level == -2) return labelDirectory.hasEntries();
    if (level == -3) return macroDirectory.hasEntries();
    if (x < 0 || y < 0 || !isValidLevel(level, image)) return false;
    const IntPair grid = levelTileGrids[globalLevel(level, image)];
    return x < grid.first && y < grid.second;
}

bool SVSRawTileLoader::storedLocation(vq_svs_ifdDir_read& dir, int32_t n, uint64_t* byteCount,
                                      uint64_t* offset) {
    vq::platform::ScopedLock lock(fileLock);
    if (!dir.findItem(325).isValid() || !dir.findItem(324).isValid()) return false;
    // The byte counts (325) and offsets (324) are loaded into the directory itself, so later tiles
    // of the same level find them there. This changes a shared object, hence the lock.
    dir.loadItem(325, &tiffStream);
    dir.loadItem(324, &tiffStream);
    const vq_svs_ifdItem_read& counts = dir.findItem(325);
    uint32_t c = 0;
    uint64_t c64 = 0;
    // Byte counts may be stored in different widths; the 64-bit getter is tried when the 32-bit
    // one declines.
    if (counts.getValue32(&c, n))
        c64 = c;
    else if (!counts.getValue64(&c64, n))
        return false;
    if (!dir.findItem(324).getValue64(offset, n)) return false;
    *byteCount = c64;
    return true;
}

bool SVSRawTileLoader::getTileLocation(vq_svs_ifdDir_read& dir, int32_t n, uint32_t* byteCount,
                                       uint64_t* offset) {
    uint64_t c = 0, off = 0;
    // A tile must lie inside the file before its byte count sizes a buffer.
    if (!storedLocation(dir, n, &c, &off) || !storedTileFits(off, c, fileSize > 0 ? uint64_t(fileSize) : 0))
        return false;
    *byteCount = uint32_t(c);
    *offset = off;
    return true;
}

bool SVSRawTileLoader::levelTileLocation(int x, int y, int level, int image, uint32_t* byteCount,
                                         uint64_t* offset) {
    const int g = globalLevel(level, image);
    uint64_t c = 0, off = 0;
    // Tiles are numbered row by row: in a grid 40 tiles wide, x = 3 and y = 2 is tile 2 * 40 + 3 =
    // 83. The level must have passed isValidLevel, because g indexes the arrays unchecked.
    if (!storedLocation(levelDirectories[g], y * levelTileGrids[g].first + x, &c, &off) ||
        !storedTileLiesInFile(off, c, fileSize > 0 ? uint64_t(fileSize) : 0, x, y, level))
        return false;
    *byteCount = uint32_t(c);
    *offset = off;
    return true;
}

bool SVSRawTileLoader::readAt(uint64_t offset, uint8_t* dst, uint32_t n) {
    // Seek and read share one lock; otherwise another thread could move the stream position
    // between them. A short read counts as failure.
    vq::platform::ScopedLock lock(fileLock);
    if (tiffStream.seek(int64_t(offset), 0) != 0) return false;
    return tiffStream.readBytes(dst, int32_t(n)) == int32_t(n);
}

bool SVSRawTileLoader::loadRawTileAsStored(int x, int y, int level, int image, vq_raw_tile** out) {
    walkDirectories();
    if (out == nullptr || !isValidLevel(level, image)) return false;
    uint32_t count = 0;
    uint64_t offset = 0;
    if (!levelTileLocation(x, y, level, image, &count, &offset)) return false;
    // The smart pointer frees the tile on every early return. On success the extra addRef gives
    // the caller a reference of its own, which outlives this one.
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(count), imageTileSizes[image])) return false;
    tile->setCompression(getCompression(image));
    if (!readAt(offset, tile->getData(), count)) return false;
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool SVSRawTileLoader::buildJpegWithTables(const std::vector<uint8_t>& tablesIn, uint32_t n, uint64_t offset,
                                           IntPair size, vq_raw_tile** out) {
    const JpegTablesBody tablesBody = jpegTablesBody(tablesIn.data(), tablesIn.size());
    const size_t tablesLength = tablesBody.length;
    // An upper bound: 2 bytes of SOI, the tables and the tile with its own SOI. Tables of 570
    // bytes and a tile of 1000 give 1572. The sum is made in 64 bits so that the INT32_MAX test
    // can work.
    const int64_t total = int64_t(n) + int64_t(tablesLength) + 2;
    if (total > INT32_MAX) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(total), size)) return false;
    tile->setCompression(7);
    uint8_t* d = tile->getData();
    d[0] = 0xFF;
    d[1] = 0xD8;
    if (tablesLength) std::memcpy(d + 2, tablesBody.data, tablesLength);
    uint8_t* body = d + 2 + tablesLength;
    // The tile is read straight to its final place behind the tables, which saves a second buffer.
    if (!readAt(offset, body, n)) return false;
    int64_t length = total;
    // A second SOI in the middle would break the stream, so the tile's own is cut out by moving
    // the rest down 2 bytes. The regions overlap, hence memmove; the 1572 bytes above become 1570.
    if (n >= 2 && body[0] == 0xFF && body[1] == 0xD8) {
        std::memmove(body, body + 2, n - 2);
        length -= 2;
    }
    // The data length is the stream's content: no stale bytes after EOI.
    tile->setDataLength(int32_t(length));
    JpegStreamParser parser;
    parser.source = d;
    parser.sourceLength = uint32_t(length);
    parser.parse(false);
    // The component ids are adjusted in place when the parser understood the stream. Otherwise the
    // tile is still handed out, as assembled.
    if (parser.parsed) parser.fixComponentIds();
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool SVSRawTileLoader::loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) {
    walkDirectories();
    if (out == nullptr || !isValidLevel(level, image)) return false;
    const int g = globalLevel(level, image);
    // Tables belong to the level's own directory; a level that keeps none
    // (or a file without any) gives its tiles as stored.
    std::vector<uint8_t> tables;
    bool unreadable = false;
    // Tables matter for compression 7 (JPEG) alone, so other slides skip the search and the locked
    // load.
    if (getCompression(image) == 7 && hasAnyJpegTables()) tables = levelTables(g, &unreadable);
    if (unreadable) return false;
    if (tables.empty()) return loadRawTileAsStored(x, y, level, image, out);
    uint32_t count = 0;
    uint64_t offset = 0;
    if (!levelTileLocation(x, y, level, image, &count, &offset)) return false;
    return buildJpegWithTables(tables, count, offset, imageTileSizes[image], out);
}

// The thumbnail as one JPEG: its JPEG strips (with the directory's tables)
// stacked on their DCT coefficients, sized to the first strip's width and
// the strips' summed height. Any other thumbnail is not served here.
bool SVSRawTileLoader::loadThumbnail(vq_raw_tile** out, int) {
    if (out == nullptr) return false;
    walkDirectories();
    // Held for the whole assembly, so two threads do not build the thumbnail from the shared
    // directory at once. It is taken before fileLock; code that needs both must keep this order to
    // avoid a deadlock.
    vq::platform::ScopedLock assembly(thumbnailLock);
    vq_svs_ifdDir_read& dir = thumbnailDirectory;
    int strips = 0;
    {
        vq::platform::ScopedLock lock(fileLock);
        if (!dir.hasEntries() || dir.isTiled() || dir.inlineValueOr(259, 1) != 7) return false;
        if (!dir.findItem(273).isValid() || !dir.findItem(279).isValid() || !dir.findItem(347).isValid())
            return false;
        // The offsets must be loaded before getCount is asked, because an entry whose values are
        // still pending reports them through getDeclaredCount instead.
        dir.loadItem(273, &tiffStream);
        strips = dir.findItem(273).getCount();
    }
    // fileLock has been released by now, so tile reads of other threads can run between the strip
    // reads.
    return strips > 0 && mergeJpegStrips(dir, strips, out);
}

SVSRawTileLoader* makeSVSRawTileLoader(vq_stream* stream) {
    if (stream == nullptr) return nullptr;
    auto* r = new SVSRawTileLoader(stream);
    r->addRef();
    return r;
}

bool openSVSRawTileLoader(vq_stream* stream, SVSRawTileLoader** out) {
    if (out == nullptr) return false;
    SVSRawTileLoader* r = makeSVSRawTileLoader(stream);
    if (r == nullptr) return false;
    if (!r->readMetadata()) {
        // Drops the reference makeSVSRawTileLoader took, which frees the loader. *out is left
        // unwritten on failure, so the caller must go by the return value.
        r->release();
        return false;
    }
    *out = r;
    return true;
}
