#include "readers/tiff/tiff_virtual_tiles.h"

#include <algorithm>
#include <cstring>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "primitives/resample/resize_gen.h"
#include "readers/tiff/lzw_decoder.h"
#include "readers/tiff/svs_reader.h"

namespace {

constexpr int kCubic = 4;
// A gathered region is shrunk by this factor; its stride in the file makes
// up the rest of the level's scale.
constexpr int kShrink = 4;
// Bytes of one chunk read from a row when only every stride-th pixel is kept.
constexpr int64_t kChunkBytes = 64 * 1024;

int bytesPerPixelOf(int format) {
    switch (format) {
        case vq_fmtRGB24: return 3;
        case vq_fmtGray8: return 1;
        case vq_fmtGray16: return 2;
        case vq_fmtRGB48: return 6;
        default: return 0;
    }
}

// Shrinks the whole region into the top-left w x h pixels of dst by a
// quarter on both axes with the resize primitive of the pixel format.
bool shrinkRegion(imageContainer* region, imageContainer* dst, int format, int w, int h) {
    const uint8_t* src = nullptr;
    int32_t srcStep = 0;
    uint8_t* out = nullptr;
    int32_t outStep = 0;
    region->lockPixelsConst(&src, &srcStep);
    dst->lockPixels(&out, &outStep);
    const PrimSize srcSize{region->getWidth(), region->getHeight()};
    const PrimRect roi{0, 0, region->getWidth(), region->getHeight()};
    const PrimSize dstSize{w, h};
    const double f = 1.0 / kShrink;
    int32_t status = -1;
    switch (format) {
        case vq_fmtRGB24:
            status = resizeByFactors8uC3(src, srcSize, srcStep, roi, out, outStep, dstSize, f, f, kCubic);
            break;
        case vq_fmtGray8:
            status = resizeByFactors8uC1(src, srcSize, srcStep, roi, out, outStep, dstSize, f, f, kCubic);
            break;
        case vq_fmtGray16:
            status = resizeByFactors16uC1(reinterpret_cast<const uint16_t*>(src), srcSize, srcStep, roi,
                                          reinterpret_cast<uint16_t*>(out), outStep, dstSize, f, f, kCubic);
            break;
        case vq_fmtRGB48:
            status = resizeByFactors16uC3(reinterpret_cast<const uint16_t*>(src), srcSize, srcStep, roi,
                                          reinterpret_cast<uint16_t*>(out), outStep, dstSize, f, f, kCubic);
            break;
        default: break;
    }
    dst->unlockPixels();
    region->unlockPixels();
    return status >= 0;
}

} // namespace

TIFFVirtualTileLoader::TIFFVirtualTileLoader(vq_stream* s) : stream(s) {}

TIFFVirtualTileLoader::~TIFFVirtualTileLoader() = default;

IntPair TIFFVirtualTileLoader::getLevelTileCounts(int level, int) {
    if (level < 0 || level >= levelCount()) return IntPair(0, 0);
    return levelTileGrids[level];
}

IntPair TIFFVirtualTileLoader::getLevelSize(int level, int) {
    if (level < 0 || level >= levelCount()) return IntPair(0, 0);
    return levelSizes[level];
}

int TIFFVirtualTileLoader::getLevelScale(int level) const {
    if (level < 0 || level >= levelCount()) return 0;
    return levelScales[level];
}

bool TIFFVirtualTileLoader::isValidTile(int x, int y, int level, int image) {
    if (x < 0 || y < 0 || level < 0 || image > 0 || level >= levelCount()) return false;
    return x < levelTileGrids[level].first && y < levelTileGrids[level].second;
}

void TIFFVirtualTileLoader::addLevel(IntPair size, int scale) {
    const IntPair grid((size.first + kTileSide - 1) / kTileSide, (size.second + kTileSide - 1) / kTileSide);
    levelSizes.push_back(size);
    levelEdgeTileSizes.push_back(edgeTileSize(size, tileSize));
    levelTileGrids.push_back(grid);
    levelScales.push_back(scale);
    tileCount += grid.first * grid.second;
}

bool TIFFVirtualTileLoader::readStripLayout() {
    const vq::platform::ScopedLock lock(fileLock);
    if (stream == nullptr) return false;
    if (stream->seek(0, 2) != 0) return false;
    fileSize = stream->tell();
    tiffStream.setStream(stream.get());

    if (!header.read(&tiffStream) || header.getFirstIfdOffset() == 0) return false;
    vq_svs_ifdDir_read first;
    first.setOffset(header.getFirstIfdOffset());
    first.setBigTIFF(header.isBigTIFF());
    if (!first.read(&tiffStream) || first.isTiled()) return false;

    uint32_t value = 0;
    if (!first.findItem(259).getInlineValue32(&value)) return false;
    compression = int(value);
    pixelFormat = first.getPixelFormat(&tiffStream);
    if (bytesPerPixelOf(pixelFormat) == 0) return false;
    if (first.findItem(270).isValid()) {
        const std::vector<uint8_t>& text = first.loadItem(270, &tiffStream);
        description.assign(text.begin(), text.end());
    }
    if (!first.findItem(278).getInlineValue32(&value) || value == 0) return false;

    directory = first;
    stripOffsets = directory.findItem(273);
    stripByteCounts = directory.findItem(279);
    if (!stripOffsets.isValid() || !stripByteCounts.isValid()) return false;
    stripOffsets.loadValues(&tiffStream);
    stripByteCounts.loadValues(&tiffStream);
    uint32_t firstBytes = 0;
    if (!stripByteCounts.getValue32(&firstBytes, 0)) return false;

    imageSize = directory.getImageSize();
    if (imageSize.first <= 0 || imageSize.second <= 0) return false;
    // A RowsPerStrip beyond the image (2^32 - 1 says "all rows") is one strip.
    rowsPerStrip = std::min<int64_t>(value, imageSize.second);
    firstStripBytes = firstBytes;
    return true;
}

bool TIFFVirtualTileLoader::open() {
    if (!readStripLayout() || compression != 1) return false;
    const vq::platform::ScopedLock lock(fileLock);
    tileSize = IntPair(kTileSide, kTileSide);
    // Rows are located by the first strip's row length; a strip too short for
    // one full row cannot be laid out that way.
    if (firstStripBytes / rowsPerStrip < int64_t(imageSize.first) * bytesPerPixelOf(pixelFormat)) return false;

    // Level 0, then one level per two halvings (a quarter of the size) while
    // the last level has more than 4 tiles both across and down.
    IntPair size = imageSize;
    int scale = 1;
    addLevel(size, scale);
    while (levelTileGrids.back().first > 4 && levelTileGrids.back().second > 4) {
        size = IntPair(size.first / 4, size.second / 4);
        scale *= 4;
        addLevel(size, scale);
    }
    magnification = estimateMagnification(directory, &tiffStream);
    return true;
}

int64_t TIFFVirtualTileLoader::getRowOffset(int row) {
    if (row < 0 || rowsPerStrip <= 0) return 0;
    const int64_t strip = row / rowsPerStrip;
    if (strip > INT32_MAX) return 0;
    uint64_t base = 0;
    if (!stripOffsets.getValue64(&base, static_cast<int32_t>(strip))) return 0;
    return static_cast<int64_t>(base) + (row % rowsPerStrip) * (firstStripBytes / rowsPerStrip);
}

bool TIFFVirtualTileLoader::readRegion(int64_t col0, int64_t row0, int64_t columns, int64_t rows, int stride,
                                       imageContainer* region) {
    const int bpp = bytesPerPixelOf(pixelFormat);
    const int64_t across = (columns + stride - 1) / stride, down = (rows + stride - 1) / stride;
    if (across > region->getWidth() || down > region->getHeight()) return false;
    const int32_t rowBytes = static_cast<int32_t>(across * bpp);
    // Pixels taken per chunk, and the chunk that covers them.
    const int64_t perChunk = std::max<int64_t>(1, kChunkBytes / (int64_t(stride) * bpp));
    std::vector<uint8_t> chunk;
    if (stride > 1) chunk.resize(size_t(((std::min(perChunk, across) - 1) * stride + 1) * bpp));
    uint8_t* data = nullptr;
    int32_t step = 0;
    region->lockPixels(&data, &step);
    bool ok = data != nullptr;
    for (int64_t r = 0; ok && r < down; ++r) {
        const int64_t base = getRowOffset(static_cast<int>(row0 + r * stride));
        uint8_t* out = data + static_cast<std::ptrdiff_t>(r) * step;
        ok = base != 0;
        if (ok && stride == 1) {
            ok = tiffStream.seek(base + col0 * bpp, 0) == 0 && tiffStream.readBytes(out, rowBytes) == rowBytes;
        } else {
            for (int64_t n = 0; ok && n < across; n += perChunk) {
                const int64_t count = std::min(perChunk, across - n);
                const int32_t length = static_cast<int32_t>(((count - 1) * stride + 1) * bpp);
                ok = tiffStream.seek(base + (col0 + n * stride) * bpp, 0) == 0 &&
                     tiffStream.readBytes(chunk.data(), length) == length;
                for (int64_t i = 0; ok && i < count; ++i)
                    std::memcpy(out + (n + i) * bpp, chunk.data() + i * stride * bpp, size_t(bpp));
            }
        }
        // 16-bit samples of a big-endian file become host order.
        if (ok && bpp % 2 == 0 && !tiffStream.isLittleEndian()) vq_svs_stream_read::swapBytePairs(out, rowBytes);
    }
    region->unlockPixels();
    return ok;
}

bool TIFFVirtualTileLoader::loadTile(int x, int y, int level, int, imageContainer* dst, int format) {
    if (dst == nullptr || level < 0 || level >= levelCount() || x < 0 || y < 0) return false;
    const IntPair grid = levelTileGrids[level];
    // Tiles beyond the grid would reach past the image's last row or column.
    if (x >= grid.first || y >= grid.second) return false;
    const int s = levelScales[level];
    const int64_t span = int64_t(kTileSide) * s;
    const int64_t col0 = x * span, row0 = y * span;
    if (row0 >= imageSize.second || col0 >= imageSize.first) return false;

    // The file pixels the tile covers: a full span, or up to the image's edge
    // for the last column and row, never more than the span (a level rounded
    // down by its halvings leaves up to scale - 1 pixels unshown).
    int outW = kTileSide, outH = kTileSide;
    int64_t columns = span, rows = span;
    if (x == grid.first - 1) {
        outW = levelEdgeTileSizes[level].first;
        columns = std::min<int64_t>(span, imageSize.first - col0);
    }
    if (y == grid.second - 1) {
        outH = levelEdgeTileSizes[level].second;
        rows = std::min<int64_t>(span, imageSize.second - row0);
    }

    if (s == 1) {
        if (!dst->create(pixelFormat, kTileSide, kTileSide, false)) return false;
        dst->fill(255);
        {
            const vq::platform::ScopedLock lock(fileLock);
            if (!readRegion(col0, row0, columns, rows, 1, dst)) return false;
        }
        return dst->crop(outW, outH) && dst->convertTo(format);
    }

    // The region, made for this request only, at most 4 x 256 pixels square:
    // at scale 4 every file pixel, at larger scales every (scale / 4)-th row
    // and column from the region's first, so that the cubic shrink by a
    // quarter spans the same file pixels as one by the whole scale. Every
    // gathered pixel is read from the file.
    const int stride = s / kShrink;
    vq_ptr<imageContainer> region = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!region->createUncleared(pixelFormat, int((columns + stride - 1) / stride), int((rows + stride - 1) / stride),
                                 false))
        return false;
    {
        const vq::platform::ScopedLock lock(fileLock);
        if (!readRegion(col0, row0, columns, rows, stride, region.get())) return false;
    }
    if (!dst->create(pixelFormat, kTileSide, kTileSide, false)) return false;
    if (!shrinkRegion(region.get(), dst, pixelFormat, outW, outH)) return false;
    return dst->crop(outW, outH) && dst->convertTo(format);
}

bool TIFFVirtualTileLoader::decodeLzwStrip(int32_t strip, int rows, vq_ptr<imageContainer>& out) {
    const int bpp = bytesPerPixelOf(pixelFormat);
    const int64_t rowBytes = int64_t(imageSize.first) * bpp;
    const int64_t pixelBytes = rowBytes * rows;
    // Horizontal differencing (2) is undone below; the floating-point
    // predictor does not apply to these integer samples.
    const uint32_t predictor = directory.inlineValueOr(317, 1);
    if (predictor != 1 && predictor != 2) return false;
    // Samples of separate planes would be strips of their own.
    if (directory.inlineValueOr(284, 1) != 1) return false;

    std::vector<uint8_t> stored;
    {
        const vq::platform::ScopedLock lock(fileLock);
        uint64_t offset = 0;
        uint32_t count = 0;
        if (!stripOffsets.getValue64(&offset, strip) || !stripByteCounts.getValue32(&count, strip)) return false;
        // The strip must lie in the file, and its bytes must be able to
        // decode to its rows, before either sizes a buffer.
        const uint64_t length = uint64_t(std::max<int64_t>(fileSize, 0));
        if (count == 0 || offset > length || count > length - offset) return false;
        if ((rowBytes + bpp) * rows > INT32_MAX - 16 || !tileFitsItsBytes(pixelBytes, count)) return false;
        // The decoder reads its input in byte pairs and may touch one byte
        // past the data.
        stored.assign(size_t(count) + 3, 0);
        if (tiffStream.seek(int64_t(offset), 0) != 0 || tiffStream.readBytes(stored.data(), int32_t(count)) != int32_t(count))
            return false;
    }

    LzwWorkBuffers lzw;
    if (!lzw.prepare(int32_t((rowBytes + bpp) * rows)) ||
        !lzw.decode(stored.data(), uint32_t(stored.size() - 3), int32_t(rowBytes), rows))
        return false;
    // A strip that ends before its rows are complete is damaged, not short.
    if (int64_t(lzw.decodedLength()) < pixelBytes) return false;

    out = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!out || !out->createUncleared(pixelFormat, imageSize.first, rows, false)) return false;
    uint8_t* data = nullptr;
    int32_t step = 0;
    out->lockPixels(&data, &step);
    const bool wide = bpp % 2 == 0;
    const int samples = wide ? bpp / 2 : bpp;
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = data + ptrdiff_t(r) * step;
        std::memcpy(row, lzw.data() + r * rowBytes, size_t(rowBytes));
        // 16-bit samples of a big-endian file become host order before the
        // differences between them are summed.
        if (wide && !tiffStream.isLittleEndian()) vq_svs_stream_read::swapBytePairs(row, int32_t(rowBytes));
        if (predictor != 2) continue;
        if (wide) {
            auto* v = reinterpret_cast<uint16_t*>(row);
            for (int64_t i = samples; i < int64_t(imageSize.first) * samples; ++i) v[i] = uint16_t(v[i] + v[i - samples]);
        } else {
            for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
        }
    }
    out->unlockPixels();
    return true;
}

bool TIFFVirtualTileLoader::loadLzwStrip(int row, imageContainer** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (compression != 5 || row < 0 || row >= imageSize.second || rowsPerStrip <= 0) return false;
    const int64_t strip = row / rowsPerStrip;
    if (strip > INT32_MAX) return false;
    {
        const vq::platform::ScopedLock lock(fileLock);
        const auto cached = stripCache.find(int32_t(strip));
        if (cached != stripCache.end()) {
            *out = cached->second.get();
            (*out)->addRef();
            return true;
        }
    }
    // The last strip holds the rows that remain.
    const int64_t lastStrip = (imageSize.second - 1) / rowsPerStrip;
    const int64_t rows = strip < lastStrip ? rowsPerStrip : imageSize.second - lastStrip * rowsPerStrip;
    vq_ptr<imageContainer> decoded;
    if (!decodeLzwStrip(int32_t(strip), int(rows), decoded)) return false;

    const vq::platform::ScopedLock lock(fileLock);
    if (stripCache.size() >= 2 && stripCache.count(int32_t(strip)) == 0) stripCache.erase(stripCache.begin());
    stripCache[int32_t(strip)] = decoded;
    *out = decoded.get();
    (*out)->addRef();
    return true;
}

TIFFVirtualTileLoader* makeTIFFVirtualTileLoader(vq_stream* stream) {
    if (stream == nullptr) return nullptr;
    auto* loader = new TIFFVirtualTileLoader(stream);
    loader->addRef();
    return loader;
}

bool createTIFFVirtualTileLoader(vq_stream* stream, vq_tileloader_base** out) {
    if (stream == nullptr || out == nullptr) return false;
    TIFFVirtualTileLoader* loader = makeTIFFVirtualTileLoader(stream);
    if (loader == nullptr) return false;
    if (!loader->open()) {
        loader->release();
        return false;
    }
    *out = loader;
    return true;
}
