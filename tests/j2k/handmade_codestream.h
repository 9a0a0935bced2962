// Code-streams and JP2 files written byte by byte by the tests: a main header
// of any geometry and coding, tile-parts around packet bytes the test gives,
// and the JP2 boxes around a code-stream. With empty packets (one zero byte
// each) a stream decodes to a flat mid-grey image whatever its size, so small
// files can declare large images, many precincts or many layers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace j2ktest {

std::string Be16(uint32_t v);
std::string Be32(uint32_t v);
// A marker segment: marker, length (body + 2), body.
std::string Segment(uint16_t marker, const std::string& body);

struct HandCodestream {
    uint32_t width = 64, height = 64, x0 = 0, y0 = 0;
    uint32_t tileWidth = 64, tileHeight = 64, tileX0 = 0, tileY0 = 0;
    // Per component: Ssiz (precision - 1, bit 7 signed), XRsiz, YRsiz.
    std::vector<std::array<uint8_t, 3>> components = {{7, 1, 1}};
    uint8_t order = 0;
    uint16_t layers = 1;
    uint8_t mct = 0;
    uint8_t levels = 0, xcb = 4, ycb = 4, blockStyle = 0, transform = 1;
    std::string precincts;  // one byte (PPy << 4 | PPx) per resolution; empty: the default
    uint8_t markers = 0;    // Scod's marker bits: 2 SOP marker segments, 4 EPH markers
    std::string extra;      // further main-header segments, after QCD

    // SOC, SIZ, COD, QCD (no quantisation, guard bits 2) and the extras.
    std::string MainHeader() const;
    // The COD segment of the coding above, for a main or a tile-part header.
    std::string CodSegment() const;
    // Tiles of the grid, and packets per tile when each tile holds every
    // resolution of every component (a tile no smaller than 2^levels).
    uint32_t TileCount() const;
    uint32_t PacketsPerTile() const;
};

// A tile-part: SOT (tile, Psot, TPsot, TNsot), the header's segments, SOD and
// the body. Psot is the tile-part's own length unless `psot` says otherwise.
std::string TilePart(uint16_t tile, const std::string& body, uint8_t part = 0, uint8_t parts = 1,
                     const std::string& segments = "", int64_t psot = -1);
// `n` empty packets.
std::string EmptyPackets(size_t n);
// A code-block a packet header includes: its index (row by row), missing
// bit-planes, coding passes and its bytes. Passes past 109 start a codeword
// segment of their own every 109 passes, each of `segmentLength` bytes but
// the last, which holds the rest of `body`.
struct PacketBlock {
    uint32_t index = 0;
    uint32_t zeroPlanes = 0;
    uint32_t passes = 1;
    std::string body;
    uint32_t segmentLength = 0;
};
// A packet of a precinct of one band (resolution 0) of columns x rows
// code-blocks, the only layer and each block's first inclusion, that
// includes `blocks` (in index order) and no other: its header, then the
// bodies.
std::string BlocksPacket(uint32_t columns, uint32_t rows, const std::vector<PacketBlock>& blocks);
// A packet of a precinct of one band (resolution 0) of columns x rows
// code-blocks, the only layer, that includes code-block `block` (row by
// row) and no other: `zeroPlanes` missing bit-planes and one cleanup pass
// of `body`'s bytes (1 to 7, no 0xFF). Its header, then the body.
std::string OneBlockPacket(uint32_t columns, uint32_t rows, uint32_t block, uint32_t zeroPlanes,
                           const std::string& body);
// The main header, one tile-part of empty packets per tile, and EOC; the
// tile-part of tile `tile` carries `segments` in its header.
std::string EmptyImage(const HandCodestream& c, uint32_t tile = 0, const std::string& segments = "");
// A one-tile image of unsampled components at the grid's origin, one
// layer, LRCP order and the default precincts, whose resolution-0 packet of
// each component includes its LL band's first code-block (OneBlockPacket)
// and whose other packets are empty: one code-block with data a component.
std::string OneBlockImage(const HandCodestream& c, uint32_t zeroPlanes, const std::string& body);
std::string Eoc();

// A JP2 file around a code-stream: signature, file type, a header box of an
// image header (height, width, component count, unsigned samples of `bits`)
// and an enumerated colour box (sRGB for three or more components, else
// grey), then the code-stream box.
std::string Jp2File(const std::string& codestream, uint32_t width, uint32_t height, uint16_t components,
                    uint8_t bits = 8);

} // namespace j2ktest
