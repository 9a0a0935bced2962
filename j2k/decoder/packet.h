// Bit-level reading of packet headers and the tag trees they code.
#pragma once

#include <cstdint>

#include "j2k/diagnostics.h"

struct DJP2SparseTagTree;

// Reads packet-header bits, most significant first; after a 0xFF byte the
// next byte's first bit (a stuffed 0) is skipped.
template <class Input>
class DJP2PacketBitReader {
public:
    // Padding bits that are not zero are told with `place`, the tile-part
    // being read.
    DJP2PacketBitReader(Input& in, const DiagnOutputRef& diag, const DJP2TilePartPlace& place)
        : in_(in), diag_(diag), place_(place) {}
    uint32_t Bit();
    // n bits, first bit most significant; values wider than 40 bits saturate.
    uint64_t Bits(uint32_t n);
    // Ends the header on a byte boundary, consuming the byte after a final
    // 0xFF. With `check` (an empty packet) the padding bits must be 0, else
    // DPHWarning 0 (DJP2PaddingBitsAt).
    void Finish(bool check);

private:
    Input& in_;
    const DiagnOutputRef& diag_;
    const DJP2TilePartPlace& place_;
    uint8_t last_ = 0;
    int32_t position_ = -1;
};

// Decodes leaf `leaf` (row-major) of a tag tree up to `threshold`: true when
// the leaf's value is below the threshold. Values and lower bounds found are
// kept in the tree for later packets. `changed`, when given, is raised to the
// highest level (0 the leaves) whose node the decoding changed.
template <class Input>
bool DecodeTagTree(DJP2SparseTagTree& tree, DJP2PacketBitReader<Input>& bits, uint32_t leaf, uint32_t threshold,
                   int32_t* changed = nullptr);
