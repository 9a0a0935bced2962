#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/base/reader_messages.h"
#include "engine/base/tile_key.h"
#include "j2k/j2k_tile_decoder.h"
#include "jpeg/jpeg_stream_parser.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "readers/tiff/lzw_decoder.h"
#include "readers/tiff/j2k_tile_strips.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"

namespace {

int bytesPerPixelOf(int format) {
    switch (format) {
    case 1: case 4: return 3;
    case 2: case 5: return 4;
    case 11: return 2;
    case 12: return 6;
    default: return 1;
    }
}

void handOut(vq_raw_tile* tile, vq_raw_tile** out) {
    *out = tile;
    tile->addRef();
}

} // namespace

bool tileFitsItsBytes(int64_t pixelBytes, int64_t stored) {
    if (stored >= 0 && pixelBytes <= stored * 4096) return true;
    reportReaderMessage("%lld stored bytes cannot hold %lld bytes of pixels\n", static_cast<long long>(stored),
                        static_cast<long long>(pixelBytes));
    return false;
}

SVSTileLoader::SVSTileLoader(vq_stream* s) : SVSRawTileLoader(s) {
    fileSize = 0;
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    if (settings) j2kDecoderKind = settings->getJ2KDecoder();
}

SVSTileLoader::~SVSTileLoader() = default;

const vq_svs_ifdDir_read& SVSTileLoader::findLevelDirectory(int level, int image) const {
    static const vq_svs_ifdDir_read empty;
    if (!isValidLevel(level, image)) return empty;
    return levelDirectories[globalLevel(level, image)];
}

int SVSTileLoader::getDirectoryPixelFormat(const vq_svs_ifdDir_read& dir) {
    vq::platform::ScopedLock lock(fileLock);
    const int format = const_cast<vq_svs_ifdDir_read&>(dir).getPixelFormat(&tiffStream);
    // JPEG tiles of four inks (CMYK or YCCK) decode to the RGB djpeg shows
    // for them; inks stored as separate planes have no pixel format.
    if (format < 0 && slideCompression(dir) == 7 && dir.inlineValueOr(262, 2) == 5 && dir.inlineValueOr(277, 0) == 4 &&
        dir.inlineValueOr(284, 1) != 2)
        return 4;
    return format;
}

int SVSTileLoader::getPixelFormat(int level, int image) {
    if (level > 0 || imageCount > 1) walkDirectories();
    if (!isValidLevel(level, image)) return -1;
    return getDirectoryPixelFormat(findLevelDirectory(level, image));
}

IntPair SVSTileLoader::visibleTileSize(int x, int y, int g, int image) const {
    IntPair size = imageTileSizes[image];
    if (x == levelTileGrids[g].first - 1) size.first = levelEdgeTileSizes[g].first;
    if (y == levelTileGrids[g].second - 1) size.second = levelEdgeTileSizes[g].second;
    return size;
}

bool SVSTileLoader::isRawCodecSupported(int image) {
    if (image < 0 || image >= imageCount || image >= int(imageCompressions.size())) return false;
    return imageCompressions[image] == 33003 || imageCompressions[image] == 7;
}

bool SVSTileLoader::createTileDecoder(vq_tileDecoder_base** out, int image) {
    if (out == nullptr || image < 0 || image >= imageCount || image >= int(imageCompressions.size())) return false;
    if (imageCompressions[image] == 33003) {
        vq_ptr<vq_TIFFJ2KTileDecoder> d = makeJ2KDecoder(image);
        if (!d) return false;
        *out = d.get();
        (*out)->addRef();
        return true;
    }
    if (imageCompressions[image] != 7) return false;
    vq_TIFFJPEGTileDecoder* d = createTIFFJPEGTileDecoder();
    if (d == nullptr) return false;
    setUpDecoder(d, image);
    *out = d;
    return true;
}

vq_ptr<vq_TIFFJ2KTileDecoder> SVSTileLoader::makeJ2KDecoder(int image) {
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    if (!d) return d;
    d->decoderKind = j2kDecoderKind;
    d->codestreamsYCbCr = ycbcrCodestreams(image);
    setUpDecoder(d.get(), image);
    d->levelSamplings = tileKind(image).levelSamplings;
    return d;
}

bool SVSTileLoader::getRowStrips(int level, int image, vq_stripLoader_base** out) {
    walkDirectories();
    if (out == nullptr || !isValidLevel(level, image) || imageCompressions[image] != 33003 ||
        !j2kTilesWantRows(imageTileSizes[image], getLevelSize(level, image)))
        return false;
    *out = vq_J2KTileStripLoader::create(this, level, image, J2KLevelSampling(tileKind(image).levelSamplings, level),
                                         ycbcrCodestreams(image));
    return *out != nullptr;
}

bool SVSTileLoader::loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) {
    walkDirectories();
    if (out == nullptr) return false;
    if (level == -2) return loadWholeImage(labelDirectory, out);
    if (level == -3) return loadWholeImage(macroDirectory, out);
    // Every other negative level (the thumbnail included) is refused here.
    if (!isValidLevel(level, image)) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!loadLevelTile(x, y, level, image, tile.put())) return false;
    if (tile->getCompression() == 7) {
        const int g = globalLevel(level, image);
        JpegTileFrame expected = levelFrame(level, image);
        expected.size = levelDirectories[g].getTileSize();
        JpegTileFrame frame;
        if (!jpegTileHoldsItsFrame(tile->getData(), uint32_t(tile->getDataLength()), expected,
                                   visibleTileSize(x, y, g, image), x, y, level, &frame))
            return false;
        // An edge tile coded only as far as the picture goes says so in its
        // size: it is decoded, never copied or merged as a whole tile.
        if (frame.components != 0) tile->setSize(frame.size);
    }
    handOut(tile.get(), out);
    return true;
}

bool SVSTileLoader::loadLevelTile(int x, int y, int level, int image, vq_raw_tile** out) {
    const int g = globalLevel(level, image);
    uint32_t count = 0;
    uint64_t offset = 0;
    if (!levelTileLocation(x, y, level, image, &count, &offset)) return false;
    const int c = imageCompressions[image];
    const IntPair size = imageTileSizes[image];
    if (c == 33003 || c == 1 || c == 5) {
        vq_ptr<vq_raw_tile> tile;
        if (!createRawTile(tile.put()) || !tile->allocate(int32_t(count + (c == 5 ? 3 : 0)), size)) return false;
        tile->setCompression(c);
        if (!readAt(offset, tile->getData(), count)) return false;
        if (c != 5) {
            handOut(tile.get(), out);
            return true;
        }
        const int64_t rgbBytes = int64_t(size.first) * 3 * size.second;
        if (size.first <= 0 || size.second <= 0 || rgbBytes * 4 / 3 > INT32_MAX - 16 ||
            !tileFitsItsBytes(rgbBytes, count))
            return false;
        LzwWorkBuffers lzw;
        if (!lzw.prepare(size.first * 4 * size.second) ||
            !lzw.decode(tile->getData(), count, size.first * 3, size.second))
            return false;
        vq_ptr<vq_raw_tile> rgb;
        if (!createRawTile(rgb.put()) || !rgb->allocate(int32_t(rgbBytes), size)) return false;
        std::memcpy(rgb->getData(), lzw.data(), size_t(rgbBytes));
        handOut(rgb.get(), out);
        return true;
    }
    if (c != 7) return false;
    std::vector<uint8_t> tables;
    bool unreadable = false;
    if (hasAnyJpegTables()) tables = levelTables(g, &unreadable);
    if (unreadable) return false;
    if (tables.empty()) {
        // Tiles of files (or levels) without tables are complete streams.
        vq_ptr<vq_raw_tile> tile;
        if (!createRawTile(tile.put()) || !tile->allocate(int32_t(count), size)) return false;
        tile->setCompression(7);
        if (!readAt(offset, tile->getData(), count)) return false;
        handOut(tile.get(), out);
        return true;
    }
    return buildJpegWithTables(tables, count, offset, size, out);
}

std::vector<uint8_t> SVSTileLoader::getDirectoryJpegTables(int n) {
    if (n > 0) walkDirectories();
    vq::platform::ScopedLock lock(fileLock);
    if (n < 0 || n >= int(levelDirectories.size())) return {};
    if (!levelDirectories[n].findItem(347).isValid()) return {};
    return levelDirectories[n].loadItem(347, &tiffStream);
}

bool SVSTileLoader::getJpegTables(int level, int image, vq_raw_tile** out) {
    if (out == nullptr || level < 0) return false;
    if (level > 0 || imageCount > 1) walkDirectories();
    if (!isValidLevel(level, image)) return false;
    const int g = globalLevel(level, image);
    if (g >= int(levelOrdinals.size())) return false;
    // The level's ordinal counts the level directories of the whole file; the
    // level directory list is in the same order.
    const std::vector<uint8_t> bytes = getDirectoryJpegTables(g);
    if (bytes.empty()) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(bytes.size()), IntPair(256, 256))) return false;
    std::memcpy(tile->getData(), bytes.data(), bytes.size());
    handOut(tile.get(), out);
    return true;
}

bool SVSTileLoader::loadTile(int x, int y, int level, int image, imageContainer* dst, int format) {
    walkDirectories();
    if (dst == nullptr) return false;
    if (level == -1) return decodeExtraImage(thumbnailDirectory, dst, format);
    if (level == -2) return decodeExtraImage(labelDirectory, dst, format);
    if (level == -3) return decodeExtraImage(macroDirectory, dst, format);
    if (!isValidLevel(level, image)) return false;
    const int g = globalLevel(level, image);
    int pf = getDirectoryPixelFormat(levelDirectories[g]);
    if (pf == 3) pf = 4;
    const IntPair full = imageTileSizes[image];
    const IntPair size = visibleTileSize(x, y, g, image);
    const int c = imageCompressions[image];
    if (c == 33003) {
        // The decoder makes the RGB container at the tile size and crops it
        // to the visible size of an edge tile.
        vq_ptr<vq_raw_tile> raw;
        if (!loadRawTile(x, y, level, image, raw.put())) return false;
        vq_ptr<vq_TIFFJ2KTileDecoder> decoder = makeJ2KDecoder(image);
        if (!decoder) return false;
        if (!decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), dst)) return false;
        return dst->convertTo(format);
    }
    if (c != 7 && c != 1 && c != 5) return false;  // nothing to decode a tile with
    // The stored tile is read first: its size bounds the container. A JPEG
    // tile's bytes code its frame, which for an edge tile stored only as far
    // as the picture goes is that part alone (its raw tile carries the
    // frame's size): they are held to the frame, not to the whole tile.
    vq_ptr<vq_raw_tile> raw;
    if (!loadRawTile(x, y, level, image, raw.put())) return false;
    const IntPair coded = c == 7 ? raw->getSize() : full;
    if (!tileFitsItsBytes(int64_t(coded.first) * coded.second * bytesPerPixelOf(pf), raw->getDataLength()) ||
        !dst->create(pf, coded.first, coded.second, false))
        return false;
    dst->crop(size.first, size.second);
    if (c == 7) {
        vq_ptr<vq_TIFFJPEGTileDecoder> decoder = vq_ptr<vq_TIFFJPEGTileDecoder>::adopt(createTIFFJPEGTileDecoder());
        if (!decoder) return false;
        setUpDecoder(decoder.get(), image);
        const ReaderPieceScope piece(jpegTileName(x, y, level));
        if (!decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), dst)) return false;
    } else {
        // Rows are copied only as far as the stored (or unpacked) bytes go.
        const uint8_t* data = nullptr;
        int32_t step = 0;
        dst->lockPixelsConst(&data, &step);
        auto* d = const_cast<uint8_t*>(data);
        const int64_t rowBytes = int64_t(full.first) * bytesPerPixelOf(pf);
        const int64_t have = raw->getDataLength();
        for (int r = 0; r < full.second; ++r) {
            const int64_t from = rowBytes * r;
            if (from >= have) break;
            std::memcpy(d + int64_t(step) * r, raw->getData() + from, size_t(std::min(rowBytes, have - from)));
        }
        dst->unlockPixels();
    }
    return dst->convertTo(format);
}

bool SVSTileLoader::loadTileYCbCr(int x, int y, int level, int image, imageContainer* yPlane,
                                  imageContainer* cbPlane, imageContainer* crPlane) {
    walkDirectories();
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr || !isValidLevel(level, image)) return false;
    const int subsampling = getLevelSubsampling(level, image);
    if (getCompression(image) != 7 || subsampling == 5) return false;
    vq_ptr<vq_raw_tile> raw;
    if (!loadRawTile(x, y, level, image, raw.put())) return false;
    vq_ptr<vq_TIFFJPEGTileDecoder> decoder = vq_ptr<vq_TIFFJPEGTileDecoder>::adopt(createTIFFJPEGTileDecoder());
    if (!decoder) return false;
    setUpDecoder(decoder.get(), image);
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    if (!decoder->decodeTileYCbCr(IntPair(x, y), level, raw->getData(), raw->getDataLength(), yPlane, cbPlane,
                                  crPlane))
        return false;
    // Edge tiles are stored at the full tile size; the planes show the image.
    const IntPair size = visibleTileSize(x, y, globalLevel(level, image), image);
    if (size != imageTileSizes[image]) {
        yPlane->crop(size.first, size.second);
        const IntPair chroma = chromaPlaneSize(size, subsampling);
        cbPlane->crop(chroma.first, chroma.second);
        crPlane->crop(chroma.first, chroma.second);
    }
    return true;
}

SVSTileLoader::TileKind SVSTileLoader::tileKind(int image) {
    walkDirectories();
    vq::platform::ScopedLock lock(tileKindLock);
    if (image < 0 || image >= imageCount) return TileKind();
    if (int(imageTileKinds.size()) < imageCount) {
        imageTileKinds.resize(size_t(imageCount));
        imageTileKindKnown.resize(size_t(imageCount), false);
    }
    if (imageTileKindKnown[image]) return imageTileKinds[image];
    TileKind kind;
    vq_ptr<vq_raw_tile> first;
    uint32_t count = 0;
    uint64_t offset = 0;
    if (isValidLevel(0, image) && getCompression(image) == 33003) {
        // JPEG 2000 tiles: each code-stream says how its components are
        // sampled, in the SIZ segment at its start (nothing is decoded). A
        // level's first tile says it for the level, and level 0's for the
        // image; a YCbCrSubsampling tag describes JPEG and uncompressed
        // samples, not code-streams, and is not read.
        for (int level = 0; level < imageLevelCounts[image]; ++level) {
            J2KTileSampling sampling;
            uint8_t start[kJ2KSizPrefixLength];
            if (isValidLevel(level, image) &&
                getTileLocation(levelDirectories[globalLevel(level, image)], 0, &count, &offset)) {
                const uint32_t n = std::min(count, uint32_t(kJ2KSizPrefixLength));
                if (readAt(offset, start, n)) sampling = J2KTileSamplingOf(start, int32_t(n));
            }
            kind.levelSamplings.push_back(sampling);
        }
        const int first = kind.levelSamplings.empty() ? 0 : kind.levelSamplings[0].subsampling;
        kind.subsampling = first == 0 ? 5 : first;
    } else if (isValidLevel(0, image) && getCompression(image) == 7 && !loadLevelTile(0, 0, 0, image, first.put())) {
        kind.firstUnread = true;
    } else if (isValidLevel(0, image) && getCompression(image) == 7) {
        JpegStreamParser parser;
        parser.readFrameHeader(first->getData(), uint32_t(first->getDataLength()));
        if (parser.parsed) {
            kind.frame = jpegTileFrameOf(first->getData(), uint32_t(first->getDataLength()));
            kind.subsampling = parser.getSubsampling();
            const bool sharedTables = levelDirectories[globalLevel(0, image)].findItem(347).isValid();
            // YCbCr as the JPEG library decodes it, whatever marks it so,
            // whose planes have the sizes of their code: tiles sampled at no
            // code (or Cb 2x1 beside Cr 1x1) are decoded from their pixels
            // and never copied as tiles of a code they do not have.
            kind.rawJpeg = sharedTables && jpegPlanesAtACode(kind.frame);
        }
    }
    imageTileKinds[image] = kind;
    imageTileKindKnown[image] = true;
    return kind;
}

JpegTileFrame SVSTileLoader::levelFrame(int level, int image) {
    const JpegTileFrame first = tileKind(image).frame;
    if (level <= 0 || !isValidLevel(level, image) || getCompression(image) != 7) return first;
    const size_t g = size_t(globalLevel(level, image));
    JpegTileFrame frame;
    bool known = false;
    {
        vq::platform::ScopedLock lock(tileKindLock);
        if (levelFramesKnown.size() <= g) {
            levelFramesKnown.resize(g + 1, false);
            levelFrames.resize(g + 1);
        }
        known = levelFramesKnown[g];
        frame = levelFrames[g];
    }
    if (!known) {
        vq_ptr<vq_raw_tile> tile;
        if (loadLevelTile(0, 0, level, image, tile.put()))
            frame = jpegTileFrameOf(tile->getData(), uint32_t(tile->getDataLength()));
        vq::platform::ScopedLock lock(tileKindLock);
        levelFrames[g] = frame;
        levelFramesKnown[g] = true;
    }
    // Components and coding are the file's; a level whose first tile cannot
    // be read is held to the file's first tile.
    JpegTileFrame expected = frame.components != 0 ? frame : first;
    expected.components = first.components;
    expected.coding = first.coding;
    return expected;
}

int SVSTileLoader::getLevelSubsampling(int level, int image) {
    if (level > 0 && isValidLevel(level, image) && getCompression(image) == 7) {
        // A level whose planes do not have the sizes of their code (sampled
        // at none, or Cb 2x1 beside Cr 1x1) gives none: 5.
        const JpegTileFrame frame = levelFrame(level, image);
        if (frame.components != 0) return jpegPlanesAtACode(frame) ? frame.subsampling : 5;
    }
    // JPEG 2000 tiles: the level's first code-stream says it.
    if (level > 0 && isValidLevel(level, image) && getCompression(image) == 33003)
        return J2KLevelSubsampling(J2KLevelSampling(tileKind(image).levelSamplings, level), isRawYCbCr(image),
                                   getSubsampling(image));
    return getSubsampling(image);
}

bool SVSTileLoader::refusesItsFirstJpegTile() {
    walkDirectories();
    if (!isValidLevel(0, 0) || getCompression(0) != 7) return false;
    const vq_svs_ifdDir_read& first = levelDirectories[globalLevel(0, 0)];
    const TileKind kind = tileKind(0);
    const int samples = int(first.inlineValueOr(277, 0));
    if (kind.firstUnread || refuseGreyJpegTiles(samples, kind.frame.components)) return true;
    // Tiles whose samples no road delivers (inks stored as separate planes)
    // are refused now, not each without a reason.
    if (getDirectoryPixelFormat(first) < 0) {
        uint32_t bits = 0;
        if (!first.findItem(258).getValue32(&bits, 0)) bits = 0;
        reportReaderMessage("TIFF samples (photometric %d, %d per pixel of %d bits) are not supported\n",
                            int(first.inlineValueOr(262, 2)), samples, int(bits));
        return true;
    }
    // A slide's tiles say how they are sampled and coded (Aperio's files
    // carry no YCbCrSubsampling tag and say RGB of YCbCr tiles): only their
    // components are held to the tags.
    const std::string name = jpegTileName(0, 0, 0);
    if (samples != 0 && !jpegFrameHoldsTheTags(kind.frame, samples, first.inlineValueOr(284, 1) == 2, name.c_str()))
        return true;
    // The first tile speaks for the slide's sampling and coding: one unlike
    // the tiles after it would have each of them refused in its place, so it
    // is named instead, once.
    const IntPair grid = levelTileGrids[globalLevel(0, 0)];
    if (int64_t(grid.first) * grid.second < 3) return false;
    const auto frameOf = [&](int n) {
        uint32_t count = 0;
        uint64_t offset = 0;
        vq_ptr<vq_raw_tile> tile;
        if (!getTileLocation(levelDirectories[globalLevel(0, 0)], n, &count, &offset) ||
            !loadLevelTile(n % grid.first, n / grid.first, 0, 0, tile.put()))
            return JpegTileFrame();
        return jpegTileFrameOf(tile->getData(), uint32_t(tile->getDataLength()));
    };
    return !jpegFirstPieceIsLikeTheRest(kind.frame, frameOf(1), frameOf(2), name.c_str(), "tile", false);
}

bool SVSTileLoader::loadThumbnail(vq_raw_tile** out, int image) { return loadThumbnailCached(out, image, false); }

bool SVSTileLoader::loadThumbnailCached(vq_raw_tile** out, int, bool keep) {
    if (out == nullptr) return false;
    walkDirectories();
    vq::platform::ScopedLock lock(thumbnailLock);
    if (cachedThumbnail) {
        handOut(cachedThumbnail.get(), out);
        return true;
    }
    if (!loadWholeImage(thumbnailDirectory, out)) return false;
    if (keep) cachedThumbnail = *out;
    return true;
}

bool SVSTileLoader::firstCodestreamsAccepted() {
    walkDirectories();
    for (int image = 0; image < imageCount && image < int(imageCompressions.size()); ++image) {
        if (imageCompressions[image] != 33003) continue;
        for (int level = 0; level < imageLevelCounts[image]; ++level) {
            uint32_t count = 0;
            uint64_t offset = 0;
            if (!isValidLevel(level, image) ||
                !getTileLocation(levelDirectories[globalLevel(level, image)], 0, &count, &offset))
                continue;
            std::vector<uint8_t> start(std::min(count, uint32_t(kJ2KHeaderPrefixLength)));
            if (!readAt(offset, start.data(), uint32_t(start.size()))) continue;
            // The slide's JPEG 2000 tiles are read as pixels only, a level of
            // tiles too large to be held whole row by row: a level whose
            // first tile makes none the way it is read is refused here, once,
            // rather than by every tile a job reaches.
            const bool rows = j2kTilesWantRows(imageTileSizes[image], getLevelSize(level, image));
            if (!J2KTileHeaderAccepted(start.data(), int32_t(start.size()), IntPair(0, 0), level) ||
                !J2KTileMakesPixels(start.data(), int32_t(start.size()), IntPair(0, 0), level, rows))
                return false;
        }
    }
    return true;
}

int SVSTileLoader::getDirectoryMemory() {
    vq::platform::ScopedLock lock(fileLock);
    int64_t sum = thumbnailDirectory.getLoadedValueBytes();
    for (const auto& d : levelDirectories) sum += d.getLoadedValueBytes();
    return int(std::min<int64_t>(sum, INT32_MAX));
}

std::string SVSTileLoader::getMemoryReport() {
    char text[64];
    std::snprintf(text, sizeof text, "IFD Memory used:%d\r\n<br>", getDirectoryMemory());
    return text;
}

SVSTileLoader* makeSVSTileLoader(vq_stream* stream) {
    if (stream == nullptr) return nullptr;
    auto* r = new SVSTileLoader(stream);
    r->addRef();
    return r;
}

bool createSVSRawTileLoader(vq_stream* stream, vq_tileloader_base** out) {
    if (out == nullptr || stream == nullptr) return false;
    SVSTileLoader* r = makeSVSTileLoader(stream);
    if (r == nullptr) return false;
    if (!r->readMetadata() || r->refusesItsFirstJpegTile() || !r->firstCodestreamsAccepted()) {
        r->release();
        return false;
    }
    *out = r;
    return true;
}
