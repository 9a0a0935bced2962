// Random access to the tiles of a JP2 file for OpenJPEG.
//
// OpenJPEG finds a tile by walking the tile-parts from the first one, which
// for a file of many tiles means reading far more than the tile. The index
// records where the file's code-stream box, main header segments and
// tile-parts lie; from it a JP2 file that holds one tile's tile-parts alone
// is laid out as a list of byte ranges of the real file, which OpenJPEG then
// reads as if it were the file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A run of bytes of a laid-out file: a range of the real file, or bytes of
// its own (a new box header, a marker).
struct OjpegSegment {
    int64_t fileOffset = -1;  // -1: the bytes are `literal`
    uint64_t length = 0;
    std::vector<uint8_t> literal;
};

class OjpegTileIndex {
public:
    // Reads exactly `count` bytes at `offset` of the file; false when it
    // cannot.
    using ReadAt = std::function<bool(uint64_t offset, uint8_t* buffer, uint32_t count)>;

    // Scans a file of `fileSize` bytes whose code-stream has `tileCount`
    // tiles: the top-level boxes up to the code-stream box, the main header's
    // marker segments and every tile-part header. False when the file has no
    // code-stream box, a box or segment runs past its container, the
    // code-stream does not start with SOC, or a tile-part is malformed or
    // names a tile beyond the grid.
    bool build(const ReadAt& read, uint64_t fileSize, uint32_t tileCount);

    // Tile-parts recorded for tile t.
    size_t tilePartCount(uint32_t t) const { return t < tiles_.size() ? tiles_[t].size() : 0; }
    // The byte ranges of a JP2 file holding tile t alone: everything before
    // the code-stream box, then a new code-stream box with SOC, the main
    // header's segments (without TLM and PLM, whose lengths describe every
    // tile-part), tile t's tile-parts in file order, and EOC. When the main
    // header packs the packet headers of all tiles (PPM), every tile-part is
    // kept, since those headers are taken in tile-part order.
    std::vector<OjpegSegment> tileFile(uint32_t t) const;

private:
    struct Range {
        uint64_t offset = 0, length = 0;
    };
    bool scanBoxes(const ReadAt& read, uint64_t fileSize);
    bool scanMainHeader(const ReadAt& read);
    bool scanTileParts(const ReadAt& read, uint32_t tileCount);

    uint64_t boxStart_ = 0;        // the code-stream box's first byte
    uint64_t codestream_ = 0;      // its SOC
    uint64_t codestreamEnd_ = 0;   // one past its last byte
    uint64_t firstTilePart_ = 0;   // the first SOT
    std::vector<Range> mainSegments_;  // kept main header segments, SIZ first
    bool packedHeaders_ = false;
    std::vector<std::vector<Range>> tiles_;
    std::vector<Range> allTileParts_;  // file order
};
