// Strips of a level of large JPEG 2000 tiles: see j2k_tile_strips.h.
#include "readers/tiff/j2k_tile_strips.h"

#include <algorithm>
#include <new>

#include "engine/base/imageContainer.h"
#include "j2k/decoder/main_header.h"
#include "readers/jp2/jp2_loader.h"

bool j2kTilesWantRows(IntPair tileSize, IntPair levelSize) {
    // One side over the limit is enough, while a tile of exactly kLargestLoaderTile stays with the
    // tile loader. The width becomes 64-bit before it is multiplied, so three samples a pixel
    // cannot overflow.
    return (tileSize.first > kLargestLoaderTile || tileSize.second > kLargestLoaderTile) && levelSize.first > 0 &&
           levelSize.second > 0 && uint64_t(levelSize.first) * 3 <= kMaxRowSamples;
}

vq_J2KTileStripLoader* vq_J2KTileStripLoader::create(vq_tileloader_base* tiles, int level, int image,
                                                     J2KTileSampling sampling, bool ycbcr) {
    if (tiles == nullptr)
        return nullptr;
    const IntPair size = tiles->getLevelSize(level, image);
    const IntPair tile = tiles->getTileSize(image);
    const IntPair counts = tiles->getLevelTileCounts(level, image);
    // The tile grid must cover the level, or startTileRow would run out of tiles before the last
    // rows: 3 columns of 1000 pixels are refused for a level 3500 wide.
    if (size.first <= 0 || size.second <= 0 || tile.first <= 0 || tile.second <= 0 || counts.first <= 0 ||
        counts.second <= 0 || int64_t(counts.first) * tile.first < size.first ||
        int64_t(counts.second) * tile.second < size.second)
        return nullptr;
    auto* loader = new (std::nothrow) vq_J2KTileStripLoader(tiles, level, image);
    if (!loader)
        return nullptr;
    loader->imageSize = size;
    loader->tileSize = tile;
    loader->tileCounts = counts;
    loader->sampling = sampling;
    loader->ycbcr = ycbcr;
    loader->addRef();
    return loader;
}

// Starts a pass from the top row, also after one that failed. No tile is read until readNextStrip,
// which also cuts the height to the rows left.
bool vq_J2KTileStripLoader::prepareStrips(int rows, int requested) {
    if (rows <= 0)
        return false;
    stripHeight = rows;
    format = requested;
    rowsDelivered = 0;
    tileRow = 0;
    tileRowsLeft = 0;
    columns.clear();
    return true;
}

bool vq_J2KTileStripLoader::startTileRow() {
    columns.clear();
    if (tileRow >= tileCounts.second)
        return false;
    const int32_t top = tileRow * tileSize.second;
    // The bottom row of tiles is cut to the level: with tiles 1000 high and a level of 2500, the
    // third row gives 500 rows.
    const int32_t height = std::min(tileSize.second, imageSize.second - top);
    for (int32_t x = 0; x < tileCounts.first; ++x) {
        const int32_t left = x * tileSize.first;
        if (left >= imageSize.first)
            break;
        Column c;
        vq_raw_tile* raw = nullptr;
        if (!tiles->loadRawTile(x, tileRow, level, image, &raw) || raw == nullptr)
            return false;
        c.stored = vq_ptr<vq_raw_tile>::adopt(raw);
        c.rows = std::make_unique<vq_J2KTileRows>();
        const IntPair visible(std::min(tileSize.first, imageSize.first - left), height);
        if (!c.rows->open(c.stored->getData(), c.stored->getDataLength(), tileSize, visible, IntPair(x, tileRow),
                          level, sampling, ycbcr))
            return false;
        columns.push_back(std::move(c));
    }
    tileRowsLeft = height;
    ++tileRow;
    return true;
}

bool vq_J2KTileStripLoader::readNextStrip(int* rowsDone, imageContainer* dst) {
    if (!dst || stripHeight <= 0)
        return false;
    const int32_t n = std::min(stripHeight, imageSize.second - rowsDelivered);
    if (n <= 0 || !dst->create(vq_fmtRGB24, imageSize.first, n, false))
        return false;
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    bool ok = true;
    // A strip may span rows of tiles: with tiles 1000 high and strips of 300, the fourth strip
    // takes 100 rows from the first row of tiles and 200 from the second.
    for (int32_t at = 0; ok && at < n;) {
        if (tileRowsLeft == 0 && !startTileRow()) {
            ok = false;
            break;
        }
        const int32_t k = std::min(n - at, tileRowsLeft);
        // The columns must advance by the same k rows, since tileRowsLeft counts for all of them
        // together.
        for (size_t x = 0; ok && x < columns.size(); ++x)
            ok = columns[x].rows->nextRows(px + ptrdiff_t(at) * step + ptrdiff_t(x) * tileSize.first * 3, step, k);
        tileRowsLeft -= k;
        rowsDelivered += k;
        at += k;
    }
    dst->unlockPixels();
    // A row of tiles that failed is not taken up again.
    if (!ok) {
        columns.clear();
        // A zero height makes further calls return false until prepareStrips starts a new pass.
        stripHeight = 0;
        return false;
    }
    // This is the total since prepareStrips, not the rows of this strip, and it is set even when
    // the conversion below fails.
    if (rowsDone)
        *rowsDone = rowsDelivered;
    return format == vq_fmtRGB24 || dst->convertTo(format);
}
