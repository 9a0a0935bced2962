// A JP2 file opened for reading its code-stream tiles: the byte input over
// the shared stream, the file reader with its code-stream decoder, the file
// information, and the tile-part index built once on first use. The tile
// and strip loaders each own one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/IntPair.h"
#include "engine/base/stream.h"
#include "j2k/byte_input.h"
#include "j2k/decoder/tile.h"
#include "j2k/decoder/tile_rows.h"
#include "j2k/jp2_file.h"
#include "readers/jp2/jp2_loader.h"

class imageContainer;

class J2KTileSource {
public:
    J2KTileSource();
    ~J2KTileSource();
    J2KTileSource(const J2KTileSource&) = delete;
    J2KTileSource& operator=(const J2KTileSource&) = delete;

    // Attaches the input to the stream and reads the header; false for a
    // file that is not a readable JP2 file. With `sizesOnly` the code-stream
    // is read for its sizes only, for a file OpenJPEG decodes
    // (DJP2MainHeader::sizesOnly), whose palette OpenJPEG applies. Never
    // throws.
    bool open(vq_stream* stream, bool sizesOnly = false);
    // Holds tile t to its tile-parts once the index is built: throws the
    // codec's diagnostic for a tile without tile-parts, with fewer than its
    // SOT markers declare, cut short or with fewer bytes than packets, or
    // one that a tile-part of length 0 others follow spoils (named at that
    // tile-part, DJP2Codestream::CheckTile).
    void checkTile(uint32_t t);
    // Reads every tile-part header once and records the bodies; false when
    // the pass failed (the stream is then unusable for tile reads).
    bool buildIndex();
    bool indexed() const { return indexed_; }

    vq_J2KFileInfo& info() { return *info_; }
    DJP2Codestream<BoundedInputBE>& codestream() { return reader_->Codestream(); }
    const DJP2Header& header() const { return reader_->Header(); }
    uint32_t tileCount() { return codestream().TileCount(); }
    // Tile t's rectangle on the reference grid at the reduction.
    J2KRect tileRect(uint32_t t, uint32_t reduction);

    // Decoding one tile into pixels, for the tile loaders, in two halves:
    // `readTile` checks tile t, sets up its decoding copy, which records its
    // packets for a decoding row by row (DJP2TileRows), and reads the tile's
    // bytes into memory (the caller serialises it with every other read of
    // the stream); `decodeRead` decodes the tile from those bytes into
    // `out`, created at the tile's reduced size in `format` (8-bit grey or
    // RGB, components taken as the file information's colours say, as
    // ComponentsToPixels8 takes them), and needs no
    // shared state, so several tiles decode at once. Both throw codec
    // diagnostics; readTile leaves the copy null for a reduction beyond a
    // component's levels or a tile the rows cannot take (whose transform
    // runs over subsampled components, which a file the loaders open does
    // not have).
    struct ReadTile {
        std::unique_ptr<DJP2Tile> copy;
        std::vector<uint8_t> bytes;
        std::vector<DJP2TilePartExtent> extents;  // tile-part bodies within `bytes`
    };
    void readTile(uint32_t t, uint32_t reduction, ReadTile& out);
    bool decodeRead(ReadTile& tile, uint32_t t, uint32_t reduction, int32_t format, imageContainer* out);

private:
    vq_ptr<vq_stream> buffered_;  // the file's stream read through a buffer of its own
    BoundedInputBE input_;
    std::unique_ptr<DJP2FileReader> reader_;
    vq_ptr<vq_J2KFileInfo> info_;
    bool indexed_ = false;
};

// Decoded components (plane c holds sizes[c] 32-bit samples of depths[c])
// as a new container of `format` (8-bit grey or 24-bit RGB) of `size`: RGB
// takes the three components `colours` names (a grey picture's repeated),
// grey the first; every other component (opacity among them) is dropped.
// A component smaller than the size fills the top-left part of its
// channel. False when a component taken is not among the n.
bool ComponentsToPixels8(const PlaneRef* planes, const DJP2BitDepth* depths, const IntPair* sizes, uint32_t n,
                         const JP2Colours& colours, int32_t format, IntPair size, imageContainer* out);

// One row of decoded components (rows[c] holds width 32-bit samples of
// depths[c]) as `format` pixels at dst, taking the components as
// ComponentsToPixels8 does.
bool ComponentRowsToPixels8(const int32_t* const* rows, const DJP2BitDepth* depths, uint32_t n,
                            const JP2Colours& colours, int32_t format, int32_t width, uint8_t* dst);

// The next `count` rows of a tile decoded row by row as `format` pixels (8-bit
// grey or RGB, components taken as ComponentsToPixels8 takes them), row i at
// dst + i * step, rows.Width() pixels each; false when the components the
// pixels take are not all decoded and as wide as the tile, or when the run
// is cancelled (cancelRequested, looked at before every row).
bool TileRowsToPixels8(DJP2TileRows& rows, const DJP2MainHeader& header, const JP2Colours& colours, int32_t format,
                       uint8_t* dst, ptrdiff_t step, uint32_t count);

// The format a loader delivers when the caller asks for `requested`: 24-bit
// RGB when asked for it, otherwise the file's own format.
int32_t J2KDeliveredFormat(int32_t requested, int32_t fileFormat);
