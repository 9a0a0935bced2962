// The TIFF reader of ".tif" files and its tile reader over the tiled
// directories of a pyramid TIFF.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/tile_key.h"
#include "engine/base/vq_global.h"
#include "engine/base/reader_messages.h"
#include "engine/tilepath/zoomloader.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_stream_parser.h"
#include "jpeg/jpeg_tables.h"
#include "j2k/j2k_tile_decoder.h"
#include "readers/tiff/j2k_tile_strips.h"
#include "readers/tiff/tiff_reader.h"

using namespace vqtiff;

namespace {

// A new tile or strip reader of type L with its own TIFF handle over the
// stream, handed out once it opened.
template <class L, class Base>
bool openReader(vq_stream* stream, Base** out) {
    if (out == nullptr || stream == nullptr) return false;
    vq_ptr<L> reader = vq_ptr<L>::adopt(L::create());
    // The library reads the header where the stream stands.
    StreamRewindGuard rewind(stream);
    if (!reader->binding.open(stream, "rm") || !reader->open()) return false;
    *out = reader.get();
    (*out)->addRef();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Reader

vq_TIFFLoader* vq_TIFFLoader::create(vq_stream* stream) {
    auto* l = new vq_TIFFLoader();
    l->stream_ = stream;
    l->addRef();
    return l;
}

bool createTIFFLoader(vq_stream* stream, vq_loader_base** out) {
    if (stream == nullptr || out == nullptr) return false;
    *out = vq_TIFFLoader::create(stream);
    return true;
}

bool vq_TIFFLoader::getFileInfo(vq_FileInfo** out) {
    if (out == nullptr || !stream_) return false;
    vq_ptr<vq_TIFFFileInfo> info = vq_ptr<vq_TIFFFileInfo>::adopt(vq_TIFFFileInfo::create());
    StreamRewindGuard rewind(stream_.get());
    TiffStreamHandle binding;
    if (!binding.open(stream_.get(), "rm")) return false;
    info->readDirectories(binding.handle());
    if (!info->isValid()) return false;
    *out = info.get();
    (*out)->addRef();
    return true;
}

bool vq_TIFFLoader::getTileLoader(vq_tileloader_base** out) {
    return openReader<vq_TIFFTileLoader>(stream_.get(), out);
}

bool vq_TIFFLoader::getStripLoader(vq_stripLoader_base** out) {
    if (out == nullptr || stream_ == nullptr) return false;
    vq_ptr<vq_TIFFStripLoader> strips = vq_ptr<vq_TIFFStripLoader>::adopt(vq_TIFFStripLoader::create());
    {
        StreamRewindGuard rewind(stream_.get());
        if (!strips->binding.open(stream_.get(), "rm")) return false;
        if (strips->open()) {
            *out = strips.get();
            (*out)->addRef();
            return true;
        }
    }
    // A tiled image has no strips to read: its strips are cut from its tiles.
    if (!strips->fileInfo.isValid() || !strips->fileInfo.isTiled() || strips->fileInfo.pixelFormat < 0) return false;
    vq_ptr<vq_tileloader_base> tiles;
    return getTileLoader(tiles.put()) && createZoomLoader(tiles.get(), out);
}

bool vq_TIFFLoader::loadImage(imageContainer* dst, int format) {
    if (!stream_ || dst == nullptr) return false;
    StreamRewindGuard rewind(stream_.get());
    TiffStreamHandle binding;
    if (!binding.open(stream_.get(), "rm")) return false;
    vq_TIFFFileInfo info;
    info.readDirectories(binding.handle());
    if (!info.isValid() || info.formats.empty() || info.pixelFormat < 0) return false;
    // Rows are read in the file's own layout and converted afterwards, so a
    // container never receives more bytes per pixel than it holds.
    const int native = info.pixelFormat == 3 ? -1 : info.pixelFormat;
    if (native < 0) return false;
    if (int64_t(TIFFScanlineSize(binding.handle())) > int64_t(info.imageSize.first) * imageContainer::bytesPerPixel(native))
        return false;
    // Rows are read from strips only, and only when the strips' bytes can
    // fill the image.
    if (TIFFHasTiles(binding.handle()) ||
        !tiffStripsCanHoldRows(binding.handle(), 0, uint32_t(info.imageSize.second)))
        return false;
    if (!dst->create(native, info.imageSize.first, info.imageSize.second, true)) return false;
    // Samples stored in separate planes are read plane by plane (each row of
    // a plane holds one sample) and interleaved.
    const int planeCount = info.separatePlanes && info.samplesPerPixel > 1 ? info.samplesPerPixel : 1;
    if (planeCount > 1 && (planeCount != dst->getChannels() || info.bitsPerSample != 8)) {
        dst->freeBuffer();
        return false;
    }
    std::vector<vq_ptr<imageContainer>> planes;
    for (int s = 0; s < planeCount; ++s) {
        imageContainer* target = dst;
        if (planeCount > 1) {
            vq_ptr<imageContainer> plane;
            if (!createImageContainer(plane.put()) ||
                !plane->create(6, info.imageSize.first, info.imageSize.second, true)) {
                dst->freeBuffer();
                return false;
            }
            planes.push_back(plane);
            target = plane.get();
        }
        uint8_t* data = nullptr;
        int32_t step = 0;
        target->lockPixels(&data, &step);
        for (int y = 0; y < info.imageSize.second; ++y) {
            if (TIFFReadRow(binding.handle(), data + int64_t(y) * step, uint32_t(y), uint16_t(s)) != 1) {
                target->unlockPixels();
                dst->freeBuffer();
                return false;
            }
        }
        target->unlockPixels();
    }
    if (planeCount > 1) interleavePlanes(dst, planes, info.imageSize.first, info.imageSize.second);
    return convertForDelivery(dst, format) && dst->getFormat() == format;
}

// ---------------------------------------------------------------------------
// Tile reader

vq_TIFFTileLoader* vq_TIFFTileLoader::create() {
    auto* l = new vq_TIFFTileLoader();
    l->addRef();
    return l;
}

vq_TIFFTileLoader::~vq_TIFFTileLoader() = default;

bool vq_TIFFTileLoader::open() {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    fileInfo.readDirectories(tiff);
    if (!fileInfo.isValid() || fileInfo.refusesGreyJpegTiles()) return false;
    // Samples that no road delivers are refused now, as the strip reader
    // refuses them, rather than tile by tile without a reason. JPEG and JPEG
    // 2000 tiles say what they hold themselves.
    if (fileInfo.compression != 7 && fileInfo.compression != 33003 && fileInfo.refusesItsSamples(false)) return false;
    // JPEG tiles of separate planes are grey planes interleaved into the
    // file's own samples: samples of no pixel format (inks) are refused too.
    if (fileInfo.compression == 7 && fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1 &&
        fileInfo.pixelFormat < 0 && fileInfo.refusesItsSamples(false))
        return false;
    levelSizes = fileInfo.levelSizes;
    levelDirectories = fileInfo.levelDirectories;
    uint32_t tw = 0, th = 0;
    TIFFQueryField(tiff, TAG_TileWidth, &tw);
    TIFFQueryField(tiff, TAG_TileLength, &th);
    if (tw == 0 || th == 0) return false;
    tileSize = IntPair(int32_t(tw), int32_t(th));
    tileCount = int(TIFFNumberOfTiles(tiff));
    for (const IntPair& s : levelSizes) {
        levelTileCounts.push_back(IntPair((s.first + tileSize.first - 1) / tileSize.first,
                                          (s.second + tileSize.second - 1) / tileSize.second));
        const int ew = s.first % tileSize.first, eh = s.second % tileSize.second;
        edgeTileSizes.push_back(IntPair(ew == 0 ? tileSize.first : ew, eh == 0 ? tileSize.second : eh));
    }
    jpegDecoder = vq_ptr<vq_TIFFJPEGTileDecoder>::adopt(createTIFFJPEGTileDecoder());
    if (!jpegDecoder) return false;
    jpegDecoder->tileSize = tileSize;
    jpegDecoder->edgeSizes = edgeTileSizes;
    jpegDecoder->tileCounts = levelTileCounts;
    uint16_t compression = 0;
    if (!TIFFQueryField(tiff, TAG_Compression, &compression)) return false;
    if (compression == 7) {
        // A level's JPEGTables go in front of its tiles; a level without them
        // has tiles that are complete JPEGs with their own tables.
        for (int d : levelDirectories) {
            uint32_t count = 0;
            void* bytes = nullptr;
            if (!TIFFSelectDirectory(tiff, uint16_t(d))) {
                TIFFSelectDirectory(tiff, 0);
                return false;
            }
            uint32_t levelWidth = 0, levelHeight = 0;
            TIFFQueryField(tiff, TAG_TileWidth, &levelWidth);
            TIFFQueryField(tiff, TAG_TileLength, &levelHeight);
            levelTileSizes.push_back(IntPair(int32_t(levelWidth), int32_t(levelHeight)));
            const uint8_t* b = nullptr;
            if (TIFFQueryField(tiff, TAG_JPEGTables, &count, &bytes) && count != 0 && bytes != nullptr)
                b = static_cast<const uint8_t*>(bytes);
            else
                count = 0;
            jpegTables.emplace_back(b, b + count);
        }
        TIFFSelectDirectory(tiff, 0);
    }
    currentDirectory = 0;
    char* text = nullptr;
    if (TIFFQueryField(tiff, TAG_ImageDescription, &text) && text != nullptr) description = text;
    fileSize = uint64_t(std::max<int64_t>(streamLength(static_cast<vq_stream*>(TIFFClientData(tiff))), 0));
    // The first JPEG tile speaks for the file (its chroma sampling is its
    // own, whatever YCbCrSubsampling says), once it agrees with the tags'
    // components and colour coding (a grey one is named here, at open); one
    // the file does not hold refuses the file now, its reason told once,
    // rather than again by each job's read of it.
    // The first tile of samples stored in separate planes holds one grey
    // plane. Every other tile is held to it.
    if (!learnRawTileKind()) return false;
    const bool planes = fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1;
    if (fileInfo.compression == 7 &&
        !jpegFrameHoldsTheTags(firstFrame, fileInfo, jpegTileName(0, 0, 0, planes ? 0 : -1).c_str()))
        return false;
    // A first tile coded as RGB under Photometric YCbCr would have every
    // YCbCr tile after it refused in its place.
    if (fileInfo.compression == 7 && !jpegCodingHoldsTheTags(firstFrame, fileInfo, jpegTileName(0, 0, 0).c_str()))
        return false;
    // A first tile unlike the tiles after it would have each of them refused
    // in its place: it is named instead, once, before any output is opened.
    // Tiles of separate planes are grey, sampled and coded alike.
    if (fileInfo.compression == 7 && !planes && tileCount >= 3 &&
        !jpegFirstPieceIsLikeTheRest(firstFrame, tileFrameUntold(1, 0), tileFrameUntold(2, 0),
                                     jpegTileName(0, 0, 0).c_str(), "tile", fileInfo.photometric == 6))
        return false;
    return firstCodestreamsAccepted();
}

bool vq_TIFFTileLoader::firstCodestreamsAccepted() {
    if (fileInfo.compression != 33003) return true;
    TIFFHandle* tiff = binding.handle();
    bool accepted = true;
    std::vector<uint8_t> start(kJ2KHeaderPrefixLength);
    levelSamplings.assign(levelDirectories.size(), J2KTileSampling());
    for (size_t level = 0; accepted && level < levelDirectories.size(); ++level) {
        if (!TIFFSelectDirectory(tiff, uint16_t(levelDirectories[level])) || TIFFNumberOfTiles(tiff) == 0) continue;
        const int64_t n = TIFFReadRawTile(tiff, 0, start.data(), kJ2KHeaderPrefixLength);
        if (n > 0) levelSamplings[level] = J2KTileSamplingOf(start.data(), int32_t(n));
        accepted = n <= 0 || J2KTileHeaderAccepted(start.data(), int32_t(n), IntPair(0, 0), int(level));
    }
    TIFFSelectDirectory(tiff, 0);
    return accepted;
}

bool vq_TIFFTileLoader::sharedTables() const {
    return !jpegTables.empty() &&
           std::none_of(jpegTables.begin(), jpegTables.end(), [](const auto& t) { return t.empty(); });
}

bool vq_TIFFTileLoader::learnRawTileKind() {
    // Slides rarely carry a YCbCrSubsampling tag: the tiles' frame header is
    // what says how their chroma is sampled. Each level is held to its own
    // first tile's sampling (a pyramid may code its smaller levels at
    // another), and every level to the file's first tile's components and
    // colour coding.
    if (fileInfo.compression != 7) return true;
    levelFrames.assign(levelDirectories.size(), JpegTileFrame());
    vq_ptr<vq_raw_tile> raw;
    if (!readRawTile(0, 0, 0, raw.put())) return false;
    levelFrames[0] = jpegTileFrameOf(raw->getData(), uint32_t(raw->getDataLength()));
    for (size_t level = 1; level < levelDirectories.size(); ++level) levelFrames[level] = tileFrameUntold(0, int(level));
    firstFrame = levelFrames[0];
    if (firstFrame.components == 0) return true;
    rawSubsampling = firstFrame.subsampling;
    return true;
}

JpegTileFrame vq_TIFFTileLoader::tileFrameUntold(int index, int level) {
    const int columns = levelTileCounts[level].first;
    vq_ptr<vq_raw_tile> raw;
    selectLevel(level);
    if (columns <= 0 || !tileLiesInFile(uint32_t(index), 0, 0, level, -1, false) ||
        !readRawTile(index % columns, index / columns, level, raw.put()))
        return JpegTileFrame();
    return jpegTileFrameOf(raw->getData(), uint32_t(raw->getDataLength()));
}

JpegTileFrame vq_TIFFTileLoader::levelFrame(int level) const {
    JpegTileFrame expected = level >= 0 && size_t(level) < levelFrames.size() && levelFrames[level].components != 0
                                 ? levelFrames[level]
                                 : firstFrame;
    expected.components = firstFrame.components;
    expected.coding = firstFrame.coding;
    expected.size = levelTileSizes[level];
    return expected;
}

int vq_TIFFTileLoader::getSubsampling(int) {
    return rawSubsampling != 5 ? rawSubsampling : fileInfo.subsampling;
}

int vq_TIFFTileLoader::getLevelSubsampling(int level, int image) {
    // A level of JPEG tiles whose planes do not have the sizes of their code
    // (sampled at none, or Cb 2x1 beside Cr 1x1) gives none: 5.
    if (fileInfo.compression == 7 && level > 0 && size_t(level) < levelFrames.size() &&
        levelFrames[level].components != 0) {
        const JpegTileFrame frame = levelFrame(level);
        return jpegPlanesAtACode(frame) ? frame.subsampling : 5;
    }
    // JPEG 2000 tiles: the level's first code-stream says it.
    if (fileInfo.compression == 33003 && level > 0)
        return J2KLevelSubsampling(J2KLevelSampling(levelSamplings, level), isRawYCbCr(image), getSubsampling(image));
    return getSubsampling(image);
}

bool vq_TIFFTileLoader::validLevel(int level, int image) const {
    return binding.handle() != nullptr && level >= 0 && image <= 0 && level < int(levelSizes.size());
}

IntPair vq_TIFFTileLoader::getLevelTileCounts(int level, int) {
    return level >= 0 && level < int(levelTileCounts.size()) ? levelTileCounts[level] : IntPair(0, 0);
}

IntPair vq_TIFFTileLoader::getLevelSize(int level, int) {
    return level >= 0 && level < int(levelSizes.size()) ? levelSizes[level] : IntPair(0, 0);
}

bool vq_TIFFTileLoader::isValidTile(int x, int y, int level, int image) {
    if (x < 0 || y < 0 || level < 0 || image > 0 || level >= int(levelSizes.size())) return false;
    return x < levelTileCounts[level].first && y < levelTileCounts[level].second;
}

IntPair vq_TIFFTileLoader::deliveredSize(int x, int y, int level) const {
    IntPair size = tileSize;
    if (x == levelTileCounts[level].first - 1) size.first = edgeTileSizes[level].first;
    if (y == levelTileCounts[level].second - 1) size.second = edgeTileSizes[level].second;
    return size;
}

void vq_TIFFTileLoader::selectLevel(int level) {
    if (currentDirectory != levelDirectories[level]) {
        TIFFSelectDirectory(binding.handle(), uint16_t(levelDirectories[level]));
        currentDirectory = levelDirectories[level];
    }
}

bool vq_TIFFTileLoader::tileLiesInFile(uint32_t index, int x, int y, int level, int plane, bool told) {
    TIFFHandle* tiff = binding.handle();
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (index >= TIFFNumberOfTiles(tiff) || !TIFFQueryField(tiff, TAG_TileOffsets, &offsets) ||
        !TIFFQueryField(tiff, TAG_TileByteCounts, &counts) || offsets == nullptr || counts == nullptr)
        return false;
    if (!told) return storedTileFits(offsets[index], counts[index], fileSize);
    return storedTileLiesInFile(offsets[index], counts[index], fileSize, x, y, level, plane);
}

int64_t vq_TIFFTileLoader::storedTileLength(uint32_t index, int x, int y, int level, int plane) {
    // A count that reaches past the end of the file never sizes a buffer.
    if (!tileLiesInFile(index, x, y, level, plane)) return -1;
    return TIFFStoredSizeInFile(binding.handle(), index);
}

int vq_TIFFTileLoader::getCompression(int) {
    uint16_t c = 0;
    if (binding.handle() == nullptr || !TIFFQueryField(binding.handle(), TAG_Compression, &c)) return -1;
    return c;
}

bool vq_TIFFTileLoader::hasRawTiles(int image) {
    // A tile of samples stored in separate planes holds one plane: the
    // picture is the library's planar read of every plane's tile.
    if (fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1) return false;
    // Tiles with tables of their own may each have others: none is copied
    // into an output whose levels share one set.
    const int c = getCompression(image);
    return (c == 7 && sharedTables()) || c == 33003;
}

bool vq_TIFFTileLoader::isRawCodecSupported(int image) {
    const int c = getCompression(image);
    return c == 7 || c == 33003;
}

bool vq_TIFFTileLoader::isJPEG(int image) { return getCompression(image) == 7; }

bool vq_TIFFTileLoader::loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) {
    if (out == nullptr || !validLevel(level, image)) return false;
    // A JPEG 2000 tile is a complete code-stream as stored.
    if (fileInfo.compression == 33003) return loadRawTileAsStored(x, y, level, image, out);
    vq_ptr<vq_raw_tile> tile;
    if (!readRawTile(x, y, level, tile.put())) return false;
    JpegTileFrame frame;
    if (!jpegTileHoldsItsFrame(tile->getData(), uint32_t(tile->getDataLength()), levelFrame(level),
                               deliveredSize(x, y, level), x, y, level, &frame))
        return false;
    // An edge tile coded only as far as the picture goes says so in its
    // size: it is decoded, never copied or merged as a whole tile.
    if (frame.components != 0) tile->setSize(frame.size);
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool vq_TIFFTileLoader::readRawTile(int x, int y, int level, vq_raw_tile** out, uint16_t plane) {
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put())) return false;
    // The file is shared: directory selection and the read are guarded, the
    // rest of the tile's assembly runs outside the lock.
    std::unique_lock<vq::platform::CriticalSection> guard(lock_);
    selectLevel(level);
    const uint32_t index = plane == 0 ? uint32_t(x + y * levelTileCounts[level].first)
                                      : TIFFTileOfPixel(binding.handle(), uint32_t(x * tileSize.first),
                                                        uint32_t(y * tileSize.second), 0, plane);
    if (fileInfo.compression != 7) {
        reportReaderMessage("Can only load raw JPEG and J2K tiles\n");
        TIFFSelectDirectory(binding.handle(), 0);
        currentDirectory = 0;
        return false;
    }
    const bool separate = fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1;
    const int64_t length = storedTileLength(index, x, y, level, separate ? int(plane) : -1);
    tile->setCompression(7);
    const JpegTablesBody tables = jpegTablesBody(jpegTables[level].data(), jpegTables[level].size());
    const uint8_t* body = tables.data;
    const size_t bodyLength = tables.length;
    if (length <= 0 || length + int64_t(bodyLength) + 2 > INT32_MAX) return false;
    if (!tile->allocate(int32_t(length + int64_t(bodyLength) + 2), tileSize)) return false;
    uint8_t* d = tile->getData();
    d[0] = 0xFF;
    d[1] = 0xD8;
    if (bodyLength != 0) std::memcpy(d + 2, body, bodyLength);
    uint8_t* stored = d + 2 + bodyLength;
    int64_t n = TIFFReadRawTile(binding.handle(), index, stored, length);
    guard.unlock();
    if (n >= 2 && stored[0] == 0xFF && stored[1] == 0xD8) {
        std::memmove(stored, stored + 2, size_t(n - 2));
        n -= 2;
    }
    if (n <= 0) return false;
    tile->setDataLength(int32_t(2 + int64_t(bodyLength) + n));
    JpegStreamParser parser;
    parser.source = d;
    parser.sourceLength = uint32_t(tile->getDataLength());
    parser.parse(false);
    if (parser.parsed) parser.fixComponentIds();
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool vq_TIFFTileLoader::loadRawTileAsStored(int x, int y, int level, int image, vq_raw_tile** out) {
    if (out == nullptr || !validLevel(level, image)) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put())) return false;
    vq::platform::ScopedLock guard(lock_);
    selectLevel(level);
    const uint32_t index = uint32_t(x + y * levelTileCounts[level].first);
    const int64_t length = storedTileLength(index, x, y, level);
    if (length <= 0 || length > INT32_MAX || !tile->allocate(int32_t(length), tileSize)) return false;
    tile->setCompression(fileInfo.compression);
    const int64_t n = TIFFReadRawTile(binding.handle(), index, tile->getData(), length);
    if (n <= 0) return false;
    tile->setDataLength(int32_t(n));
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool vq_TIFFTileLoader::getJpegTables(int level, int image, vq_raw_tile** out) {
    if (out == nullptr || fileInfo.compression != 7 || level < 0 || image > 0 ||
        level >= int(jpegTables.size()) || jpegTables[level].empty())
        return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(jpegTables[level].size()), IntPair(256, 256)))
        return false;
    tile->setCompression(7);
    std::memcpy(tile->getData(), jpegTables[level].data(), jpegTables[level].size());
    *out = tile.get();
    (*out)->addRef();
    return true;
}

bool vq_TIFFTileLoader::loadPlanarTile(int x, int y, int level, imageContainer* dst) {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr || dst == nullptr) return false;
    const int samples = fileInfo.samplesPerPixel;
    // At most 16 planes are held; files with more samples are refused.
    if (samples < 1 || samples > kMaxTiffPlanes || fileInfo.bitsPerSample != 8) return false;
    std::vector<vq_ptr<imageContainer>> planes;
    for (int s = 0; s < samples; ++s) {
        vq_ptr<imageContainer> plane;
        if (!(fileInfo.compression == 7 ? loadJpegPlane(x, y, level, s, plane) : loadLibraryPlane(x, y, level, s, plane)))
            return false;
        planes.push_back(plane);
    }
    return interleavePlanes(dst, planes, dst->getWidth(), dst->getHeight());
}

bool vq_TIFFTileLoader::loadJpegPlane(int x, int y, int level, int plane, vq_ptr<imageContainer>& out) {
    // Each plane's grey JPEG tile is held to its tile and decoded as the
    // interleaved ones are: a smaller frame, or data the decoder finds
    // damaged, fails the tile, naming it and its plane.
    const ReaderPieceScope piece(jpegTileName(x, y, level, plane));
    vq_ptr<vq_raw_tile> raw;
    if (!readRawTile(x, y, level, raw.put(), uint16_t(plane))) return false;
    const uint32_t length = uint32_t(raw->getDataLength());
    if (!jpegPieceHoldsItsFrame(raw->getData(), length, levelFrame(level), deliveredSize(x, y, level), piece.name(),
                                level))
        return false;
    vq_ptr<vq_stream> stream;
    imageContainer* decoded = nullptr;
    if (openMemoryStream(raw->getData(), length, stream.put()) != 0 || !decodeJpegStream(stream.get(), &decoded, 6))
        return false;
    out = vq_ptr<imageContainer>::adopt(decoded);
    return true;
}

bool vq_TIFFTileLoader::loadLibraryPlane(int x, int y, int level, int plane, vq_ptr<imageContainer>& out) {
    TIFFHandle* tiff = binding.handle();
    if (!createImageContainer(out.put()) || !out->create(6, tileSize.first, tileSize.second, true)) return false;
    vq::platform::ScopedLock guard(lock_);
    selectLevel(level);
    const uint32_t tile =
        TIFFTileOfPixel(tiff, uint32_t(x * tileSize.first), uint32_t(y * tileSize.second), 0, uint16_t(plane));
    uint8_t* data = nullptr;
    int32_t step = 0;
    out->lockPixels(&data, &step);
    const int64_t n = TIFFReadEncodedTile(tiff, tile, data, int64_t(step) * tileSize.second);
    out->unlockPixels();
    return n >= 0;
}

bool vq_TIFFTileLoader::loadTile(int x, int y, int level, int image, imageContainer* dst, int format) {
    if (dst == nullptr || !validLevel(level, image)) return false;
    const IntPair size = deliveredSize(x, y, level);
    const int pf = fileInfo.pixelFormat == 3 ? 4 : fileInfo.pixelFormat;
    if (pf < 0) return false;
    if (fileInfo.compression == 33003 && !fileInfo.separatePlanes) {
        // The stored code-stream is read under the lock; decoding runs
        // outside it, so several threads decode tiles at once. The tile
        // decoder sizes the container from the code-stream.
        vq_ptr<vq_raw_tile> raw;
        if (!loadRawTileAsStored(x, y, level, 0, raw.put())) return false;
        vq_ptr<vq_TIFFJ2KTileDecoder> decoder = makeJ2KDecoder();
        return decoder && decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), dst) &&
               convertForDelivery(dst, format);
    }
    if (fileInfo.compression == 7 && !fileInfo.separatePlanes) return loadJpegTile(x, y, level, size, pf, dst, format);

    // The library decodes the tile into a buffer of the full tile size:
    // nothing is sized from the tile before its stored bytes can fill it.
    {
        vq::platform::ScopedLock guard(lock_);
        selectLevel(level);
        const int planes = fileInfo.separatePlanes ? fileInfo.samplesPerPixel : 1;
        for (int plane = 0; plane < planes; ++plane) {
            const uint32_t index = TIFFTileOfPixel(binding.handle(), uint32_t(x) * uint32_t(tileSize.first),
                                                   uint32_t(y) * uint32_t(tileSize.second), 0, uint16_t(plane));
            if (!tileLiesInFile(index, x, y, level, planes > 1 ? plane : -1)) return false;
        }
        if (!tiffTileCanHoldPixels(binding.handle(), uint32_t(x) * uint32_t(tileSize.first),
                                   uint32_t(y) * uint32_t(tileSize.second)))
            return false;
    }
    if (!dst->create(pf, tileSize.first, tileSize.second, false)) return false;
    if (!dst->crop(size.first, size.second)) reportReaderMessage("Crop failed in tiff tile loader\n");
    if (fileInfo.separatePlanes) return loadPlanarTile(x, y, level, dst) && convertForDelivery(dst, format);
    vq::platform::ScopedLock guard(lock_);
    if (++users > 1) {
        --users;
        return false;
    }
    selectLevel(level);
    const uint32_t mine = tileIndexChecked(x, y, level);
    bool ok = false;
    vq_ptr<imageContainer> work;
    if (createImageContainer(work.put()) && work->create(pf, tileSize.first, tileSize.second, true)) {
        uint8_t* data = nullptr;
        int32_t step = 0;
        work->lockPixels(&data, &step);
        const int64_t expected = int64_t(work->getStep()) * tileSize.second;
        // The library never writes more than the work tile holds.
        if (TIFFWholeTileSize(binding.handle()) <= expected) {
            const int64_t n = TIFFReadEncodedTile(binding.handle(), mine, data, expected);
            if (n == -1)
                reportReaderMessage("TIFFReadEncodedTile failed\n");
            else if (n < expected)
                reportReaderMessage("TIFFReadEncodedTile requested %d, read %d\n", int(expected), int(n));
            ok = n != -1;
        }
        work->unlockPixels();
        if (ok) {
            uint8_t* d = nullptr;
            int32_t dstep = 0;
            dst->lockPixels(&d, &dstep);
            ok = work->copyDataTo(d, 0, size.second, size.first, dstep);
            dst->unlockPixels();
        }
    }
    --users;
    return ok && convertForDelivery(dst, format);
}

bool vq_TIFFTileLoader::getRowStrips(int level, int image, vq_stripLoader_base** out) {
    if (out == nullptr || !validLevel(level, image) || fileInfo.compression != 33003 || fileInfo.separatePlanes ||
        !j2kTilesWantRows(tileSize, getLevelSize(level, image)))
        return false;
    *out = vq_J2KTileStripLoader::create(this, level, image, J2KLevelSampling(levelSamplings, level),
                                         fileInfo.ycbcrCodestreams);
    return *out != nullptr;
}

uint32_t vq_TIFFTileLoader::tileIndexChecked(int x, int y, int level) {
    const uint32_t mine = uint32_t(x + y * levelTileCounts[level].first);
    const uint32_t theirs =
        TIFFTileOfPixel(binding.handle(), uint32_t(x * tileSize.first), uint32_t(y * tileSize.second), 0, 0);
    if (mine != theirs) reportReaderMessage("For %d,%d my computed tile %d, theirs was %d\n", x, y, mine, theirs);
    return mine;
}

bool vq_TIFFTileLoader::loadJpegTile(int x, int y, int level, IntPair size, int pf, imageContainer* dst,
                                     int format) {
    // Decoded under the lock into a container of the frame's size, which the
    // tile held to its tile size before it was decoded (loadRawTile).
    vq_ptr<imageContainer> work;
    {
        vq::platform::ScopedLock guard(lock_);
        if (++users > 1) {
            --users;
            return false;
        }
        selectLevel(level);
        tileIndexChecked(x, y, level);
        vq_ptr<vq_raw_tile> raw;
        const ReaderPieceScope piece(jpegTileName(x, y, level));
        const bool decoded = loadRawTile(x, y, level, 0, raw.put()) && createImageContainer(work.put()) &&
                             jpegDecoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(),
                                                     work.get()) &&
                             work->convertTo(pf);
        --users;
        if (!decoded) {
            explainJpegFailure(raw.get(), x, y, level);
            return false;
        }
    }
    // A level whose tiles are tagged at another size than the file's first
    // still never hands out samples its frame did not hold.
    const IntPair frame = work->getFullSize();
    if (frame.first < size.first || frame.second < size.second) {
        reportReaderMessage("JPEG tile (%d, %d) of level %d holds %d x %d pixels, fewer than its %d x %d\n", x, y,
                            level, frame.first, frame.second, size.first, size.second);
        return false;
    }
    if (!dst->create(pf, std::min(frame.first, tileSize.first), std::min(frame.second, tileSize.second), false))
        return false;
    if (!dst->crop(size.first, size.second)) reportReaderMessage("Crop failed in tiff tile loader\n");
    work->uncrop();
    uint8_t* d = nullptr;
    int32_t step = 0;
    dst->lockPixels(&d, &step);
    const bool ok = work->copyDataTo(d, 0, size.second, size.first, step);
    dst->unlockPixels();
    return ok && convertForDelivery(dst, format);
}

void vq_TIFFTileLoader::explainJpegFailure(vq_raw_tile* raw, int x, int y, int level) const {
    if (raw != nullptr && jpegTables[level].empty())
        reportMissingJpegTables(raw->getData(), uint32_t(raw->getDataLength()),
                                ("JPEG tile " + std::to_string(x + y * levelTileCounts[level].first)).c_str());
}

bool vq_TIFFTileLoader::isRawYCbCr(int image) {
    if (binding.handle() == nullptr) return false;
    // JPEG 2000 tiles with subsampled chroma hold Y, Cb and Cr; tiles of full
    // chroma hold RGB (the code-stream's own component transform), which the
    // tile decoder interleaves as it is and which must not be taken for Y,
    // Cb and Cr.
    if (getCompression(image) == 33003)
        return fileInfo.subsampling == 2 || fileInfo.subsampling == 3 || fileInfo.subsampling == 4;
    if (getCompression(image) != 7) return false;
    // JPEG tiles give their planes only where those have the sizes the
    // tiles' subsampling code gives them (every tile of level 0 is sampled
    // as its first).
    return jpegPlanesAtACode(firstFrame);
}

bool vq_TIFFTileLoader::loadTileYCbCr(int x, int y, int level, int image, imageContainer* yPlane,
                                      imageContainer* cbPlane, imageContainer* crPlane) {
    if (!validLevel(level, image)) return false;
    const IntPair size = deliveredSize(x, y, level);
    const bool edge = size != tileSize;
    vq_ptr<vq_raw_tile> raw;
    if (!loadRawTile(x, y, level, 0, raw.put())) return false;
    if (fileInfo.compression == 33003) {
        vq_ptr<vq_TIFFJ2KTileDecoder> decoder = makeJ2KDecoder();
        if (!decoder || !decoder->decodeTileYCbCr(IntPair(x, y), level, raw->getData(), raw->getDataLength(), yPlane,
                                                  cbPlane, crPlane))
            return false;
        // Each code-stream states its own size and sampling: planes that do
        // not show the tile's visible size at its level's subsampling would
        // hand the pyramid samples that were never decoded.
        const IntPair chroma = chromaPlaneSize(size, getLevelSubsampling(level, image));
        const auto shows = [](imageContainer* c, IntPair want) {
            return c->getWidth() == want.first && c->getHeight() == want.second;
        };
        if (shows(yPlane, size) && shows(cbPlane, chroma) && shows(crPlane, chroma)) return true;
        reportReaderMessage("JPEG 2000 tile (%d, %d) of level %d refused: its code-stream's Y and chroma planes are "
                            "%d x %d and %d x %d, where its level's chroma sampling makes them %d x %d and %d x %d\n",
                            x, y, level, yPlane->getWidth(), yPlane->getHeight(), cbPlane->getWidth(),
                            cbPlane->getHeight(), size.first, size.second, chroma.first, chroma.second);
        return false;
    }
    if (getCompression(image) != 7) return false;
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    if (!jpegDecoder->decodeTileYCbCr(IntPair(x, y), level, raw->getData(), raw->getDataLength(), yPlane, cbPlane,
                                      crPlane)) {
        explainJpegFailure(raw.get(), x, y, level);
        return false;
    }
    if (edge) {
        yPlane->crop(size.first, size.second);
        const IntPair c = chromaPlaneSize(size, getLevelSubsampling(level, image));
        cbPlane->crop(c.first, c.second);
        crPlane->crop(c.first, c.second);
    }
    return true;
}

int vq_TIFFTileLoader::getQuality() {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr || getCompression(0) != 7) return 0;
    uint32_t count = 0;
    void* bytes = nullptr;
    if (!TIFFQueryField(tiff, TAG_JPEGTables, &count, &bytes) || count == 0 || bytes == nullptr) {
        reportReaderMessage("Unable to get JPEGTables data\n");
        return 0;
    }
    vq_ptr<vq_stream> memory;
    if (openMemoryStream(bytes, count, memory.put()) != 0) {
        reportReaderMessage("Unable to open memory stream\n");
        return 0;
    }
    // The tables hold no frame, so the JPEG file reader would find no image:
    // the quality is estimated from the quantisation tables the library
    // loads from the tables-only stream.
    JpegDecompressor d;
    int quality = 0;
    vq_stream* tablesStream = memory.get();
    if (!d.guarded([&] {
            jpegStreamSource(&d.info, tablesStream);
            jpeg_read_header(&d.info, FALSE);
            quality = estimateJpegQuality(&d.info);
        }))
        return 0;
    return quality;
}

vq_ptr<vq_TIFFJ2KTileDecoder> vq_TIFFTileLoader::makeJ2KDecoder() const {
    vq_ptr<vq_TIFFJ2KTileDecoder> d = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    if (!d) return d;
    // The decoder kind is the setting's value at this moment.
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    d->decoderKind = settings ? settings->getJ2KDecoder() : 0;
    d->codestreamsYCbCr = fileInfo.ycbcrCodestreams;
    d->tileSize = tileSize;
    d->edgeSizes = edgeTileSizes;
    d->tileCounts = levelTileCounts;
    d->levelSamplings = levelSamplings;
    return d;
}

bool vq_TIFFTileLoader::createTileDecoder(vq_tileDecoder_base** out, int) {
    if (out == nullptr) return false;
    if (fileInfo.compression == 33003) {
        vq_ptr<vq_TIFFJ2KTileDecoder> d = makeJ2KDecoder();
        if (!d) return false;
        *out = d.get();
        (*out)->addRef();
        return true;
    }
    if (fileInfo.compression != 7) return false;
    vq_TIFFJPEGTileDecoder* d = createTIFFJPEGTileDecoder();
    if (d == nullptr) return false;
    d->tileSize = tileSize;
    d->edgeSizes = edgeTileSizes;
    d->tileCounts = levelTileCounts;
    *out = d;
    return true;
}
