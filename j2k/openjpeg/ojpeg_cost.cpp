// What OpenJPEG is given to decode: see ojpeg_cost.h.
#include "j2k/openjpeg/ojpeg_cost.h"

#include "j2k/decoder/main_header.h"
#include "j2k/decoder/tile.h"

namespace {

// base + perByte * bytes, saturating.
uint64_t Allowance(uint64_t base, uint64_t perByte, uint64_t bytes) {
    // The division tests for overflow before the multiplication can wrap, so perByte must not be
    // zero. With base 4194304 and perByte 64, 1000 bytes allow 4194304 + 64000 = 4258304.
    return bytes > (UINT64_MAX - base) / perByte ? UINT64_MAX : base + perByte * bytes;
}

} // namespace

bool OpenJpegAffords(const DJP2Tile& tile) {
    const uint64_t bytes = tile.RecordedBytes();
    // Both limits must hold. A tile of 8192 x 8192 samples in one component has 67108864 of them,
    // 62914560 above the base, so it needs at least 983040 recorded bytes; up to 16384 code-blocks
    // pass whatever the bytes.
    return tile.Header()->SampleCount(tile.Rect()) <= Allowance(kOpenJpegSamples, kOpenJpegSamplesPerByte, bytes) &&
           tile.DeclaredCodeBlocks() <= Allowance(kOpenJpegCodeBlocks, kOpenJpegCodeBlocksPerByte, bytes);
}

bool OpenJpegAffordsImage(const DJP2MainHeader& header, uint64_t bytes) {
    // Only samples are weighed here, with the same base and rate as for one tile; code-blocks are
    // left to the check made tile by tile.
    return header.SampleCount() <= Allowance(kOpenJpegSamples, kOpenJpegSamplesPerByte, bytes);
}

bool OpenJpegReadsTileParts(const DJP2Tile& tile) { return !tile.markersWithoutSegment; }

bool OpenJpegReadsLengths(const DJP2Tile& tile) { return !tile.LengthsPerLayer(); }

bool OpenJpegReadsLevels(const DJP2Tile& tile) { return !tile.levelsFromMainHeader; }

bool OpenJpegReadsProgression(const DJP2Tile& tile) { return !tile.firstPacketNamesOthers; }

bool TerminatesEveryPass(const DJP2Tile& tile) {
    // Styles are held per component, so one component without the flag is enough to answer false.
    // Reading only the first would miss a component coded otherwise.
    for (uint32_t c = 0; c < tile.Header()->componentCount; ++c)
        if (!(tile.Coding().style[c]->modeFlags & kModeTermAll))
            return false;
    return true;
}

const char* const kOpenJpegRefusal =
    "the tile declares far more samples or code-blocks than its bytes pay for OpenJPEG to decode it whole";
const char* const kOpenJpegHeaderRefusal =
    "a tile-part header holds a marker without a segment (0xFF30 to 0xFF3F), which OpenJPEG cannot read past";
const char* const kOpenJpegLevelsRefusal =
    "its tile-part header declares another number of decomposition levels than its packets were coded with, "
    "which OpenJPEG reads as declared";
const char* const kOpenJpegLengthsRefusal =
    "its packet headers code each layer's code-block lengths from Lblock 3 again, which OpenJPEG reads otherwise";
const char* const kOpenJpegProgressionRefusal =
    "its packets follow its progression order changes as the standard reads them, which OpenJPEG reads otherwise";
