// Tiled JP2 files as a tile pyramid (see jp2_tile_pyramid.h) decoded by the
// built-in codec: on first use it indexes where each code-stream tile's
// data lies in the stream, and afterwards reads exactly the data of the
// tiles it needs.
#pragma once

#include <cstdint>

#include "engine/base/stream.h"
#include "readers/jp2/jp2_tile_pyramid.h"
#include "readers/jp2/jp2_tile_source.h"

class vq_J2KTileloader : public J2KTilePyramidLoader {
public:
    static vq_J2KTileloader* create(vq_stream* stream);

    // Reads the header and lays out the levels; false for a file that is not
    // a readable JP2 file, a code-stream without tiles, non-square tiles,
    // tiles larger than kLargestLoaderTile, or a tile grid that does not
    // start at the image's top-left corner.
    bool open();

private:
    explicit vq_J2KTileloader(vq_stream* s) : J2KTilePyramidLoader(s) {}

    // One pass over the tile-part headers; a failed pass leaves the input
    // somewhere inside the stream, so the loader stays failed.
    bool prepareLocked() override { return source.indexed() || source.buildIndex(); }
    // The tile's bytes are read under the lock; its packets are decoded and
    // the tile made row by row outside it.
    vq_ptr<imageContainer> decodeCodestreamTile(uint32_t t, int reduction, int32_t format) override;

    J2KTileSource source;
};
