// A tile decoded one row at a time, so that its coefficients are never held
// for the whole tile: what it holds follows its width and what its packets
// hold, not the area its header declares. One pass over the tile's
// packets reads every packet header once; a precinct is held from the first
// packet with data that reaches it until its last layer is read, and then
// leaves a compact note of each of its code-blocks with data (where its
// segments lie in the stream and what its headers fixed); the bytes are
// passed over. Each band then keeps only the code-blocks with data of the
// row of code-blocks its inverse wavelet is reading, each at its own size
// (the rest of the row reads as zero): when it runs out, the band's next row
// of code-blocks is decoded from the notes alone. The rows of each component
// come out of a streamed inverse wavelet and are finished together, row by
// row. The work is linear in the tile's packets and its code-blocks with
// data (and its area), what is held grows with the code-blocks with data,
// not with those the header declares nor with their shape, and the samples
// equal those of DJP2Tile::WriteComponents. A tile may be decoded at a
// reduction (its finest levels dropped), and its components may be
// subsampled, each making its own rows; a caller that takes only the first
// components has only those decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/decoder/component_output.h"
#include "j2k/decoder/main_header.h"
#include "j2k/decoder/tile.h"

class DJP2WaveletRows;

class DJP2TileRows {
public:
    // One pass over the tile's packets into `copy` (a decoding copy of the
    // tile at the decoding's reduction), with `bind` called on the copy after
    // its packet structure is built and before its first packet is decoded;
    // the copy is handed back (DJP2Codestream::DecodeTileCopy).
    using PacketPass =
        std::function<std::unique_ptr<DJP2Tile>(std::unique_ptr<DJP2Tile>, const std::function<void(DJP2Tile&)>&)>;
    // Reads `length` bytes at stream position `position` into `out`
    // (DJP2Codestream::ReadAt); throws the codec's diagnostics.
    using ByteRead = std::function<void(uint64_t position, uint64_t length, uint8_t* out)>;

    // True when `tile` can be decoded row by row with its finest `reduction`
    // levels dropped: it has components, and a component transform it takes
    // runs sample by sample (TransformSampleBySample), not over components
    // resampled to the tile's grid, which only subsampled components under
    // the transform need.
    static bool Streamable(const DJP2Tile& tile, const DJP2MainHeader& header, uint32_t reduction = 0);

    // Runs the pass over the packets at once. Only the first `components`
    // components are decoded (at least one, and the three the component
    // transform combines when it takes one of them): the others' packets
    // are read for their headers alone, and no code-block, wavelet or row
    // of theirs is made.
    DJP2TileRows(const DJP2MainHeader& header, const PacketPass& pass, ByteRead read, uint32_t reduction = 0,
                 uint32_t components = UINT32_MAX);
    ~DJP2TileRows();
    DJP2TileRows(const DJP2TileRows&) = delete;
    DJP2TileRows& operator=(const DJP2TileRows&) = delete;

    // Makes the tile's next row: the next row of every component decoded
    // that has one left (a subsampled component has fewer rows), its
    // finished integer samples at Row(c), Width(c) of them; Row(c) is null
    // for a component whose rows are all made. Throws the codec's
    // diagnostics.
    void NextRow();
    const int32_t* Row(uint32_t c) const { return made_[c] ? rows_[c].data() : nullptr; }
    // The tile's rectangle at the reduction on the reference grid, and each
    // decoded component's rectangle on its own grid.
    const J2KRect& Rect() const { return rect_; }
    const J2KRect& ComponentRect(uint32_t c) const { return components_[c]; }
    uint32_t Width(uint32_t c) const { return components_[c].width; }
    uint32_t Height(uint32_t c) const { return components_[c].height; }
    // The widest decoded component's width and the rows NextRow makes in
    // all: the tallest one's height (the tile's own for unsampled
    // components).
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // The components decoded: Row(c) and the sizes take c below it.
    uint32_t Components() const { return kept_; }

    // Bytes of decoded code-blocks held at once, at most so far: the band
    // rows' only storage besides the rows they hand on; it grows with the
    // code-blocks with data a row of code-blocks holds, not with the width.
    size_t PeakBandBytes() const { return peakBytes_; }
    // Bytes of the rows the streamed inverse wavelets keep, all components.
    size_t WaveletBytes() const;
    // Passes over the tile's packets so far (one), the packet headers they
    // read, and the code-blocks decoded from their notes so far.
    uint32_t Passes() const { return passes_; }
    uint64_t PacketHeaders() const;
    uint64_t BlocksDecoded() const { return blocksDecoded_; }
    // Records the pass over the packets set up, and the notes it left.
    const DJP2StructureCounts& Counts() const;
    // Component rows made so far by every decoding of the process (each
    // NextRow adds the rows it made): the decoding work, which follows the
    // components decoded.
    static uint64_t ComponentRowsMade();

private:
    class BandRows;

    // Whether the component transform runs over the copy's first three
    // components.
    static bool TransformOn(const DJP2Tile& copy, const DJP2MainHeader& header);
    // The components decoded when the caller takes the first `taken`.
    uint32_t KeptComponents(const DJP2Tile& copy, uint32_t taken) const;
    void LayOut(const DJP2Tile& copy);
    // Decodes the band's next row of code-blocks: its code-blocks with data
    // into the band's plane.
    void DecodeChunk(BandRows& b);
    static const DJP2Band& BandOf(const DJP2Tile& copy, uint32_t component, uint32_t level, uint32_t orientation);

    const DJP2MainHeader& header_;
    ByteRead read_;
    std::unique_ptr<DJP2Tile> copy_;
    uint32_t kept_ = 0;  // the components decoded: the first kept_
    J2KRect rect_;
    std::vector<J2KRect> components_;
    uint32_t width_ = 0, height_ = 0;
    bool transform_ = false;
    bool resampled_ = false;  // NeedsComponentResampling of the components, which their clamping follows
    std::vector<std::unique_ptr<BandRows>> bands_;
    std::vector<std::unique_ptr<DJP2WaveletRows>> wavelets_;
    std::vector<uint8_t> reversible_;
    std::vector<std::vector<int32_t>> rows_;
    std::vector<uint32_t> next_;   // per component, the next row to make
    std::vector<uint8_t> made_;    // per component, whether the last NextRow made a row
    std::vector<DJP2ComponentOutput> finishing_;  // the rows NextRow finishes together
    size_t heldBytes_ = 0, peakBytes_ = 0;
    uint32_t passes_ = 0;
    uint64_t blocksDecoded_ = 0;
    std::vector<uint8_t> bytes_, scratch_;  // a code-block's recorded bytes; its decoding's
    DJP2CodeBlock block_;                   // the code-block being decoded
    uint32_t lastLayer_ = 0;
};
