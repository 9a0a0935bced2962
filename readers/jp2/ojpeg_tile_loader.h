// Tiled JP2 files as a tile pyramid (see jp2_tile_pyramid.h) decoded by
// OpenJPEG, the loader a JP2 file gets when the engine's JPEG 2000 decoder
// setting chooses OpenJPEG. OpenJPEG reads the header and decodes each
// code-stream tile at the level's resolution reduction, whatever the packet
// order; the JP2 file's palette and channel definition are applied by it.
// Each decode reads, through its own OpenJPEG codec, a laid-out JP2 file
// that holds only that tile's tile-parts (OjpegTileIndex), so tiles decode
// in parallel and none is found by walking the tiles before it. A tile that
// would cost OpenJPEG more than its bytes pay for (OpenJpegAffords), whose
// tile-part headers OpenJPEG cannot read (OpenJpegReadsTileParts), whose
// packets fit other decomposition levels than its tile-part header declares
// (OpenJpegReadsLevels) or follow their progression order changes as the
// standard reads them, which it reads otherwise
// (OpenJpegReadsProgression), or whose packet headers it reads otherwise
// than their encoder wrote them (OpenJpegReadsLengths), is decoded by our
// own codec instead, row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "j2k/openjpeg/ojpeg_tile_index.h"
#include "readers/jp2/jp2_tile_pyramid.h"
#include "readers/jp2/jp2_tile_source.h"

class vq_J2K_OJPEG_TileLoader : public J2KTilePyramidLoader {
public:
    static vq_J2K_OJPEG_TileLoader* create(vq_stream* stream);

    // Reads the header through OpenJPEG and lays out the levels, as the
    // built-in tile loader does; false for a file OpenJPEG cannot read as
    // JP2, non-square code-stream tiles, tiles larger than
    // kLargestLoaderTile that have no palette, or an image or tile grid that
    // does not start at the top-left corner.
    bool open();

private:
    explicit vq_J2K_OJPEG_TileLoader(vq_stream* s) : J2KTilePyramidLoader(s) {}

    // Indexes the file's tile-parts once, on first use.
    bool prepareLocked() override;
    vq_ptr<imageContainer> decodeCodestreamTile(uint32_t t, int reduction, int32_t format) override;

    // Reads the code-stream's headers and tile-parts with our own readers for
    // their sizes and notes why each tile that cannot be decoded from what
    // the file holds is refused (empty: the tile is sound), and which tiles
    // would cost OpenJPEG more than their bytes pay for (OpenJpegAffords),
    // hold tile-part headers it cannot read (OpenJpegReadsTileParts) or
    // packets it would read with other levels than they were coded with
    // (OpenJpegReadsLevels) or in another order (OpenJpegReadsProgression);
    // false when the file cannot be read so.
    bool checkTiles();
    // A tile OpenJPEG is not given, decoded by our own codec as the built-in
    // tile loader decodes it (its source opened on first use).
    vq_ptr<imageContainer> decodeOwn(uint32_t t, int reduction, int32_t format);

    // Why our own readers' walk over tile t's packet headers
    // (DJP2Codestream::WalkPackets) refuses the tile, as our own codec
    // would refuse it, empty when it does not: made once, under the loader's
    // lock. The walk tells the job's log of fill after the tile's last
    // packet. `own` tells whether the walk found packet headers that
    // OpenJPEG reads otherwise than their encoder wrote them
    // (OpenJpegReadsLengths): our own codec then decodes the tile.
    std::string walkPackets(uint32_t t, bool& own);

    OjpegTileIndex index;
    std::vector<std::string> tileRefusals;
    std::unique_ptr<J2KTileSource> sizes;  // the sizes-only reading checkTiles made
    std::vector<std::string> walkRefusals;  // walkPackets per tile, under the lock
    std::vector<uint8_t> walked;            // per tile, whether walkPackets walked it
    std::vector<uint8_t> walkedOwn;         // per tile, walkPackets' `own`, under the lock
    std::vector<uint8_t> ownTiles;  // tiles decoded by our own codec
    std::vector<uint8_t> everyPassTerminated;  // per tile, TerminatesEveryPass
    std::unique_ptr<J2KTileSource> own;
    bool ownFailed = false;
    bool indexed = false;
    IntPair imageSize;
    // Whether the file's channel definition box names its colours, and how
    // many it names.
    bool coloursDefined = false;
    uint32_t coloursCount = 3;
    int32_t codestreamTile = 0;
    IntPair tileCounts;
};

// A new OpenJPEG tile loader opened on the stream in *out; false when out
// or the stream is null or the loader does not open.
bool openOjpegTileLoader(vq_stream* stream, vq_tileloader_base** out);
