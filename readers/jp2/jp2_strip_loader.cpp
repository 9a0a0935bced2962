// JP2 strip loader: see jp2_strip_loader.h.
#include "readers/jp2/jp2_strip_loader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "j2k/decoder/codestream.h"

vq_J2KStriploader* vq_J2KStriploader::create(vq_stream* stream) {
    auto* loader = new (std::nothrow) vq_J2KStriploader(stream);
    if (loader)
        loader->addRef();
    return loader;
}

bool vq_J2KStriploader::open() {
    if (!stream || !source.open(stream.get()))
        return false;
    imageSize = source.info().getImageSize();
    const IntPair grid = source.codestream().MainHeader().TileGrid();
    tilesPerBand = grid.first > 0 ? uint32_t(grid.first) : 1;
    bandIndex = 0;
    return true;
}

bool vq_J2KStriploader::prepareStrips(int rows, int format) {
    if (rows <= 0)
        return false;
    stripHeight = rows;
    rowsDelivered = 0;
    pixelFormat = J2KDeliveredFormat(format, source.info().getPixelFormat());
    return decodeNextBand();
}

bool vq_J2KStriploader::decodeNextBand() {
    return refusingJ2KFailures("JPEG 2000 tile", [&]() -> bool {
        if (!source.indexed() && !source.buildIndex())
            return false;
        const uint32_t first = uint32_t(bandIndex) * tilesPerBand;
        const uint32_t last = first + tilesPerBand - 1;
        if (last >= source.tileCount())
            return false;
        const DJP2MainHeader& mh = source.codestream().MainHeader();
        const J2KRect firstRect = source.tileRect(first, 0);
        rows.reset();
        streamRowsLeft = 0;
        DJP2Codestream<BoundedInputBE>& cs = source.codestream();
        if (tilesPerBand == 1 && firstRect.x0 == mh.imageRect.x0 && int64_t(firstRect.width) == imageSize.first) {
            source.checkTile(first);
            if (DJP2TileRows::Streamable(cs.Tile(first), mh)) {
                band.reset();
                rows = std::make_unique<DJP2TileRows>(
                    mh,
                    [&cs, first](std::unique_ptr<DJP2Tile> copy, const std::function<void(DJP2Tile&)>& bind) {
                        return cs.DecodeTileCopy(first, std::move(copy), 0, bind);
                    },
                    [&cs](uint64_t position, uint64_t length, uint8_t* out) { cs.ReadAt(position, length, out); });
                streamRowsLeft = int32_t(firstRect.height);
                ++bandIndex;
                return true;
            }
        }
        // The band is as tall as its row of tiles; it is not cleared, as its
        // tiles cover it unless the image header says the image is wider
        // than the code-stream's, and what they leave is zeroed at the end.
        vq_ptr<imageContainer> next = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (!next || !next->createUncleared(pixelFormat, imageSize.first, int32_t(firstRect.height), true))
            return false;
        vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
        std::unique_ptr<DJP2Tile> copy;
        std::vector<PrimRect> covered;
        for (uint32_t t = first; t <= last; ++t) {
            copy = source.decodePackets(t, std::move(copy), 0);
            if (!copy || !tile || !source.reconstruct(*copy, t, 0, pixelFormat, tile.get()))
                return false;
            // Every tile of the band lies on the band's rows; its columns are
            // counted from the image's left edge.
            const J2KRect r = source.tileRect(t, 0);
            if (r.y0 != firstRect.y0 || r.height != firstRect.height || r.x0 < mh.imageRect.x0)
                return false;
            const int32_t x = int32_t(r.x0 - mh.imageRect.x0);
            if (!next->copyRegionFrom(tile.get(), IntPair(0, 0), IntPair(x, 0), int32_t(r.width), int32_t(r.height)))
                return false;
            covered.push_back(PrimRect{x, 0, int32_t(r.width), int32_t(r.height)});
        }
        next->fillOutside(covered.data(), int32_t(covered.size()), 0);
        band = next;
        rowInBand = 0;
        ++bandIndex;
        return true;
    });
}

bool vq_J2KStriploader::streamRows(imageContainer* dst, int32_t at, int32_t k) {
    const DJP2MainHeader& mh = source.codestream().MainHeader();
    const uint32_t n = rows->Components();
    std::vector<DJP2BitDepth> depths(n);
    for (uint32_t c = 0; c < n; ++c)
        depths[c] = DJP2BitDepth(mh.ssiz[c] & 0x7F, (mh.ssiz[c] & 0x80) != 0);
    rowRefs.resize(n);
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    const bool ok = refusingJ2KFailures("JPEG 2000 tile", [&]() -> bool {
        for (int32_t y = 0; y < k; ++y) {
            rows->NextRow();
            for (uint32_t c = 0; c < n; ++c)
                rowRefs[c] = rows->Row(c);
            if (!ComponentRowsToPixels8(rowRefs.data(), depths.data(), n, pixelFormat, int32_t(rows->Width()),
                                        px + ptrdiff_t(at + y) * step))
                return false;
        }
        return true;
    });
    dst->unlockPixels();
    streamRowsLeft -= k;
    return ok;
}

bool vq_J2KStriploader::readNextStrip(int* rowsDone, imageContainer* dst) {
    if (!dst || stripHeight <= 0)
        return false;
    const int32_t n = std::min(stripHeight, imageSize.second - rowsDelivered);
    if (n <= 0 || !dst->create(pixelFormat, imageSize.first, n, false))
        return false;
    int32_t at = 0;
    while (at < n) {
        if (rows && streamRowsLeft > 0) {
            const int32_t k = std::min(n - at, streamRowsLeft);
            if (!streamRows(dst, at, k))
                return false;
            rowsDelivered += k;
            at += k;
            continue;
        }
        if ((!band || rowInBand >= band->getHeight()) && !decodeNextBand())
            return false;
        if (rows)
            continue;
        const int32_t k = std::min(n - at, band->getHeight() - rowInBand);
        if (!dst->copyRegionFrom(band.get(), IntPair(0, rowInBand), IntPair(0, at), imageSize.first, k))
            return false;
        rowInBand += k;
        rowsDelivered += k;
        at += k;
    }
    if (rowsDone)
        *rowsDone = rowsDelivered;
    return true;
}
