// JP2 strip loader: see jp2_strip_loader.h.
#include "readers/jp2/jp2_strip_loader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "j2k/decoder/codestream.h"
#include "j2k/log_output.h"

// The loader comes back with one reference already taken for the caller, or null when memory runs
// out.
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
    // Kept at 1 or more because tileName divides by it.
    tilesPerBand = grid.first > 0 ? uint32_t(grid.first) : 1;
    bandIndex = 0;
    return true;
}

bool vq_J2KStriploader::prepareStrips(int rows, int format) {
    if (rows <= 0)
        return false;
    stripHeight = rows;
    rowsDelivered = 0;
    // Has to be settled before the first band is decoded, since the format decides which
    // components the band's tiles decode.
    pixelFormat = J2KDeliveredFormat(format, source.info().getPixelFormat());
    return decodeNextBand();
}

std::string vq_J2KStriploader::tileName(uint32_t t) const {
    return J2KTileName(int(t % tilesPerBand), int(t / tilesPerBand), 0);
}

// Sets up row decoders for the next band; the rows themselves are pulled later by streamRows. With
// 3 tiles across, band 1 is tiles 3 to 5. All tiles are checked before any decoder is made, and
// bandIndex moves on only when the whole band succeeded.
bool vq_J2KStriploader::decodeNextBand() {
    if (!source.indexed() && !source.buildIndex())
        return false;
    const uint32_t first = uint32_t(bandIndex) * tilesPerBand;
    const uint32_t last = first + tilesPerBand - 1;
    if (last >= source.tileCount())
        return false;
    const DJP2MainHeader& mh = source.codestream().MainHeader();
    const J2KRect firstRect = source.tileRect(first, 0);
    // Dropped before the checks, so a band that fails leaves no rows of the previous one to be
    // delivered.
    rows.clear();
    streamRowsLeft = 0;
    DJP2Codestream<BoundedInputBE>& cs = source.codestream();
    // Every tile of the band lies on the band's rows; its columns are
    // counted from the image's left edge. A tile the rows cannot take (its
    // transform over subsampled components, which an opened file does not
    // have) fails the band; one the codec refuses is named.
    for (uint32_t t = first; t <= last; ++t)
        if (!refusingJ2KFailures(tileName(t), [&]() -> bool {
                source.checkTile(t);
                const J2KRect r = source.tileRect(t, 0);
                return r.y0 == firstRect.y0 && r.height == firstRect.height && r.x0 >= mh.imageRect.x0 &&
                       cs.TileStreamable(t);
            }))
            return false;
    const uint32_t decoded = source.info().getColours().Decoded(pixelFormat == vq_fmtRGB24);
    for (uint32_t t = first; t <= last; ++t)
        if (!refusingJ2KFailures(tileName(t), [&]() -> bool {
                // The column is relative to the image area: a tile starting at 256 in an image
                // starting at 100 goes to column 156.
                rows.push_back(TileRows{cs.TileRows(t, 0, decoded),
                                        int32_t(source.tileRect(t, 0).x0 - mh.imageRect.x0), t});
                return true;
            }))
            return false;
    streamRowsLeft = int32_t(firstRect.height);
    ++bandIndex;
    return true;
}

// The caller keeps k within streamRowsLeft and at + k within the strip; neither is checked here.
bool vq_J2KStriploader::streamRows(imageContainer* dst, int32_t at, int32_t k) {
    const DJP2MainHeader& mh = source.codestream().MainHeader();
    const int32_t channels = pixelFormat == vq_fmtRGB24 ? 3 : 1;
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    // Each tile's rows go to its columns of the strip; a tile reaching past
    // the image's width is refused rather than written past the rows.
    bool ok = true;
    // After the first failure the remaining tiles are skipped through ok rather than by returning,
    // so the pixels are still unlocked below.
    for (TileRows& tile : rows)
        ok = ok && refusingJ2KFailures(tileName(tile.t), [&]() -> bool {
                 return int64_t(tile.x) + tile.rows->Width() <= imageSize.first &&
                        TileRowsToPixels8(*tile.rows, mh, source.info().getColours(), pixelFormat,
                                          px + ptrdiff_t(at) * step + ptrdiff_t(tile.x) * channels, step, uint32_t(k));
             });
    dst->unlockPixels();
    streamRowsLeft -= k;
    return ok;
}

// Strips and bands need not line up. With 256-row bands and 300-row strips, the first strip takes
// 256 rows from one band and 44 from the next, leaving 212 for the second strip.
bool vq_J2KStriploader::readNextStrip(int* rowsDone, imageContainer* dst) {
    if (!dst || stripHeight <= 0)
        return false;
    // The last strip is cut to the rows that remain: an image of 1000 rows in strips of 300 ends
    // with one of 100. Once all rows are out n is 0 and the call returns false.
    const int32_t n = std::min(stripHeight, imageSize.second - rowsDelivered);
    if (n <= 0 || !dst->create(pixelFormat, imageSize.first, n, false))
        return false;
    int32_t at = 0;
    while (at < n) {
        // The next band is started only when more rows are needed, so finishing the image does not
        // ask for a band past the last.
        if (streamRowsLeft == 0 && !decodeNextBand())
            return false;
        const int32_t k = std::min(n - at, streamRowsLeft);
        if (!streamRows(dst, at, k))
            return false;
        rowsDelivered += k;
        at += k;
    }
    // Reports the running total since prepareStrips, not the height of this strip.
    if (rowsDone)
        *rowsDone = rowsDelivered;
    return true;
}
