// JP2 files delivered top-down as strips of whole rows at full resolution.
// One band (a row of code-stream tiles) is decoded at a time, every tile of
// it row by row straight into the strips, so no tile is ever held whole and
// what a band holds follows the image's width.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "j2k/decoder/tile_rows.h"
#include "readers/jp2/jp2_tile_source.h"

class vq_J2KStriploader : public vq_stripLoader_base {
public:
    static vq_J2KStriploader* create(vq_stream* stream);

    // Reads the header; false for a file that is not a readable JP2 file.
    bool open();

    IntPair getImageSize() override { return imageSize; }
    int getMinTileSize() override { return 1; }
    int getMaxStripHeight() override { return imageSize.second; }
    // Strips of `rows` rows, in 24-bit RGB when asked for it, else in the
    // file's format; decodes the first band needed.
    bool prepareStrips(int rows, int format) override;
    bool readNextStrip(int* rowsDone, imageContainer* dst) override;
    bool supportsYCbCr() override { return false; }
    int getSubsampling() override { return source.info().getSubsampling(); }
    bool prepareStripsYCbCr(int) override { return false; }
    bool readNextStripYCbCr(int*, imageContainer*, imageContainer*, imageContainer*) override { return false; }
    int getFormat() override { return source.info().getPixelFormat(); }

private:
    explicit vq_J2KStriploader(vq_stream* s) : stream(s) {}
    bool decodeNextBand();
    // The next k rows of the band decoded row by row into dst from row `at`.
    bool streamRows(imageContainer* dst, int32_t at, int32_t k);

    // How the job's log names code-stream tile t (J2KTileName, at level 0).
    std::string tileName(uint32_t t) const;

    // A tile of the band decoded row by row, its first column in the image,
    // and its index in the grid.
    struct TileRows {
        std::unique_ptr<DJP2TileRows> rows;
        int32_t x = 0;
        uint32_t t = 0;
    };

    vq_ptr<vq_stream> stream;
    IntPair imageSize;
    int32_t pixelFormat = -1;
    J2KTileSource source;
    int32_t stripHeight = 0;
    int32_t rowsDelivered = 0;
    int32_t bandIndex = 0;
    uint32_t tilesPerBand = 1;
    std::vector<TileRows> rows;  // the band's tiles decoded row by row, when they are
    int32_t streamRowsLeft = 0;
};
