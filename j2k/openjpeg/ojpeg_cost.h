// What OpenJPEG is given to decode. OpenJPEG decodes a tile whole, at a cost
// set by what the tile's header declares whatever its bytes hold: some 8
// bytes for each sample of its planes and over 300 for each code-block (a
// 1 KB code-stream of 8192 x 8192 grey samples in 4 x 4 code-blocks took it
// 1.8 GB). It is given the tiles whose bytes pay for that; the others are
// decoded by our own codec, whose row decoding costs what the bytes hold.
#pragma once

#include <cstdint>

class DJP2Tile;
class DJP2MainHeader;

// Samples and code-blocks a tile given to OpenJPEG may declare whatever its
// bytes, and what each byte of its tile-parts adds: a code-stream of a
// natural picture has far fewer samples than 64 a byte, and a code-block
// with data takes a byte or more.
constexpr uint64_t kOpenJpegSamples = uint64_t(1) << 22;
constexpr uint64_t kOpenJpegSamplesPerByte = 64;
constexpr uint64_t kOpenJpegCodeBlocks = uint64_t(1) << 14;
constexpr uint64_t kOpenJpegCodeBlocksPerByte = 1;

// Whether OpenJPEG can decode the tile (its tile-parts indexed) at a cost its
// bytes pay for.
bool OpenJpegAffords(const DJP2Tile& tile);
// Whether OpenJPEG, handed a whole code-stream of `bytes` bytes, can hold the
// image it decodes (every sample of every component, the tiles' outputs
// together) at a cost those bytes pay for: a code-stream of many small tiles
// passes OpenJpegAffords tile by tile while the image they make may be any
// size.
bool OpenJpegAffordsImage(const DJP2MainHeader& header, uint64_t bytes);

// Whether OpenJPEG can read the tile's tile-part headers: it takes a length
// after every marker there, so it cannot read past a marker that carries no
// segment (0xFF30 to 0xFF3F), which our own codec passes over. A tile whose
// headers hold one is decoded by our own codec.
bool OpenJpegReadsTileParts(const DJP2Tile& tile);

// Whether OpenJPEG reads the tile's packet headers as their encoder wrote
// them: it reads the code-block lengths as the standard codes them, so a
// tile whose headers code each layer's lengths from Lblock 3 again (found by
// our own codec's reading of its packets, DJP2Tile::LengthsPerLayer) is
// decoded by our own codec, which reads them so.
bool OpenJpegReadsLengths(const DJP2Tile& tile);

// Whether OpenJPEG reads the tile with the decomposition levels its packets
// were coded with: it takes the count the tile's own COD declares, so a tile
// whose packets fit only the main header's count (found by our own codec,
// DJP2Tile::levelsFromMainHeader) is decoded by our own codec.
bool OpenJpegReadsLevels(const DJP2Tile& tile);

// Whether OpenJPEG names the tile's packets as our own codec reads them: it
// takes every progression list of the main and tile-part headers in turn
// from the tile's first packet, and no packet they leave out, so a tile
// whose packets fit the standard's reading of those lists, which OpenJPEG's
// names otherwise (found by our own codec, DJP2Tile::firstPacketNamesOthers),
// is decoded by our own codec.
bool OpenJpegReadsProgression(const DJP2Tile& tile);

// Whether the tile's coding styles terminate every coding pass, so that
// OpenJPEG's report of a failed predictable termination tells of damage
// (vq_opj_termination_report); a tile they do not is decoded by our own
// codec when OpenJPEG makes that report.
bool TerminatesEveryPass(const DJP2Tile& tile);

// Why a tile that only OpenJPEG may decode is refused: it declares far
// more than its bytes pay for (OpenJpegAffords), OpenJPEG cannot read its
// tile-part headers (OpenJpegReadsTileParts), or it reads its packet
// headers otherwise than their encoder wrote them (OpenJpegReadsLengths),
// with other decomposition levels than they were coded with
// (OpenJpegReadsLevels), or in another order (OpenJpegReadsProgression).
extern const char* const kOpenJpegRefusal;
extern const char* const kOpenJpegHeaderRefusal;
extern const char* const kOpenJpegLengthsRefusal;
extern const char* const kOpenJpegLevelsRefusal;
extern const char* const kOpenJpegProgressionRefusal;
