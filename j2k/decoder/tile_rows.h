// A tile decoded one row at a time, for tiles too large to hold whole: its
// coefficients are never held for the whole tile. Each band keeps only the
// rows of code-blocks its inverse wavelet still needs; when a band runs out,
// one pass over the tile's packets decodes the next row of code-blocks of
// every band that is about to need one (every other code-block's bytes are
// read past), and the rows of each component come out of a streamed inverse
// wavelet and are finished together, row by row. The samples equal those of
// DJP2Tile::WriteComponents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/decoder/main_header.h"
#include "j2k/decoder/tile.h"

class DJP2WaveletRows;

class DJP2TileRows {
public:
    // One pass over the tile's packets into `copy` (a decoding copy of the
    // tile at full resolution), with `bind` called on the copy after its
    // packet structure is built and before its first packet is decoded; the
    // copy is handed back (DJP2Codestream::DecodeTileCopy).
    using PacketPass =
        std::function<std::unique_ptr<DJP2Tile>(std::unique_ptr<DJP2Tile>, const std::function<void(DJP2Tile&)>&)>;

    // True when `tile` can be decoded row by row: every component sampled
    // 1 x 1 and every level of every component non-empty.
    static bool Streamable(const DJP2Tile& tile, const DJP2MainHeader& header);

    DJP2TileRows(const DJP2MainHeader& header, PacketPass pass);
    ~DJP2TileRows();
    DJP2TileRows(const DJP2TileRows&) = delete;
    DJP2TileRows& operator=(const DJP2TileRows&) = delete;

    // Makes the tile's next row: component c's finished integer samples at
    // Row(c), Width() of them. Throws the codec's diagnostics.
    void NextRow();
    const int32_t* Row(uint32_t c) const { return rows_[c].data(); }
    uint32_t Width() const { return rect_.width; }
    uint32_t Height() const { return rect_.height; }
    uint32_t Components() const { return uint32_t(rows_.size()); }

    // Bytes of decoded band rows held at once, at most so far; the band rows
    // are the only storage that grows with the tile's area.
    size_t PeakBandBytes() const { return peakBytes_; }
    // Passes over the tile's packets so far.
    uint32_t Passes() const { return passes_; }

private:
    class BandRows;

    void LayOut(DJP2Tile& copy);
    void RunPass();
    DJP2Band& BandOf(DJP2Tile& copy, const BandRows& b);

    const DJP2MainHeader& header_;
    PacketPass pass_;
    std::unique_ptr<DJP2Tile> copy_;
    J2KRect rect_;
    bool transform_ = false;
    std::vector<std::unique_ptr<BandRows>> bands_;
    std::vector<std::unique_ptr<DJP2WaveletRows>> wavelets_;
    std::vector<uint8_t> reversible_;
    std::vector<std::vector<int32_t>> rows_;
    size_t heldBytes_ = 0, peakBytes_ = 0;
    uint32_t passes_ = 0;
};
