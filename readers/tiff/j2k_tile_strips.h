// Strips of a level of JPEG 2000 tiles (an SVS slide's or a tiled TIFF
// file's) whose tiles are too large to be held whole as pixels: one row of
// the level's tiles at a time, every tile of it decoded row by row
// (vq_J2KTileRows) straight into the strips, so what a strip costs follows
// the level's width and the tiles' stored bytes, never a tile's area. The
// tile reader supplies the stored tiles and the level's geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/raw_tile.h"
#include "j2k/j2k_tile_decoder.h"

class vq_J2KTileStripLoader : public vq_stripLoader_base {
public:
    // Strips of (level, image) of the tile reader, every tile held to
    // `sampling` (the level's first tile's), its full-resolution colour
    // taken as Y, Cb, Cr where the file declares it so (`ycbcr`, as the tile
    // decoder's codestreamsYCbCr); null when the level does not exist.
    static vq_J2KTileStripLoader* create(vq_tileloader_base* tiles, int level, int image, J2KTileSampling sampling,
                                         bool ycbcr = false);

    IntPair getImageSize() override { return imageSize; }
    int getMinTileSize() override { return 1; }
    int getMaxStripHeight() override { return imageSize.second; }
    // Strips of `rows` rows, in 24-bit RGB (converted to `format` when asked
    // for another).
    bool prepareStrips(int rows, int format) override;
    bool readNextStrip(int* rowsDone, imageContainer* dst) override;
    bool supportsYCbCr() override { return false; }
    int getSubsampling() override { return 5; }
    bool prepareStripsYCbCr(int) override { return false; }
    bool readNextStripYCbCr(int*, imageContainer*, imageContainer*, imageContainer*) override { return false; }
    int getFormat() override { return vq_fmtRGB24; }

private:
    vq_J2KTileStripLoader(vq_tileloader_base* t, int l, int i) : tiles(t), level(l), image(i) {}
    // Reads the stored tiles of the next row of tiles and opens each for
    // decoding by rows.
    bool startTileRow();

    // A tile of the current row: its stored bytes and their rows.
    struct Column {
        vq_ptr<vq_raw_tile> stored;
        std::unique_ptr<vq_J2KTileRows> rows;
    };

    vq_ptr<vq_tileloader_base> tiles;
    int level = 0, image = 0;
    IntPair imageSize, tileSize, tileCounts;
    // How the level's first tile is sampled, as every tile's code-stream
    // must be.
    J2KTileSampling sampling;
    bool ycbcr = false;
    int32_t format = vq_fmtRGB24;
    int32_t stripHeight = 0;
    int32_t rowsDelivered = 0;
    int32_t tileRow = 0;
    int32_t tileRowsLeft = 0;  // rows of the current row of tiles not yet delivered
    std::vector<Column> columns;
};

// Whether a level's JPEG 2000 tiles go to the strips above rather than to a
// tile loader: tiles larger than kLargestLoaderTile on a side (the JP2
// files' rule), on a level whose rows the strips can hold (the row limit of
// the JPEG 2000 decoder, in RGB samples).
bool j2kTilesWantRows(IntPair tileSize, IntPair levelSize);
