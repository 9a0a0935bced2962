// A code-block of the decoder's packet structure: where its coefficients go
// in the band plane, the codeword segments the packet headers announce layer
// by layer, and the tier-1 decoder context that turns those segments into
// sign-magnitude coefficients.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "j2k/codec_types.h"
#include "j2k/codestream_buffer.h"
#include "j2k/diagnostics.h"

// The most coding passes a code-block can have: 37 magnitude bit-planes (7
// guard bits and a band exponent of 31), a cleanup pass on the first and
// three passes on each other.
constexpr uint32_t kMaxCodeBlockPasses = 109;

// One codeword segment of a layer: its bytes and the coding passes it ends.
struct DJP2Segment {
    uint32_t length = 0;
    uint32_t passes = 0;
};

// Where a segment's bytes lie in the stream, kept by a tile that records its
// packets instead of decoding them. The records of one layer are consecutive;
// a layer whose packet announced nothing for the block has none (decoding it
// would change nothing the end of the block's decoding does not do anyway).
struct DJP2RecordedSegment {
    uint64_t position = 0;
    uint32_t length = 0;
    uint16_t passes = 0;
    uint16_t layer = 0;
};

struct DJP2CodeBlockLayer {
    std::vector<DJP2Segment> segments;
    uint32_t passes = 0;
    uint64_t bytes = 0;
};

class DJP2CodeBlock {
public:
    DJP2CodeBlock() = default;
    DJP2CodeBlock(const DJP2CodeBlock& o) { *this = o; }
    // Copies the set-up only; the copy starts without context or segments.
    DJP2CodeBlock& operator=(const DJP2CodeBlock& o);

    // Binds the block to its area of the band plane, which holds zeros (the
    // decoder writes only the coefficients its passes make significant).
    void Setup(const PlaneRef& coefficients, const J2KRect& rect, uint32_t layers, uint32_t orientation,
               uint32_t guardBits, uint32_t rangeBits, int32_t offset, uint32_t mode);
    void SetOutput(BDiagnOutput* output) { diag_.SetOutput(output); }

    // First inclusion: fixes the magnitude bit-planes and attaches the block to
    // its decoder context.
    void SetZeroBitPlanes(uint32_t zeroBitPlanes);
    // A segment of `passes` passes and `length` bytes announced in layer l.
    void AddSegment(uint32_t layer, uint32_t length, uint32_t passes);
    // Reads the block's segment bytes of layer l from the input and decodes
    // what the block's coding mode allows at this layer. `lastLayer` is the
    // last layer index of the coding parameters.
    template <class Input>
    void DecodeLayer(uint32_t layer, Input& in, uint32_t lastLayer, std::vector<uint8_t>& scratch);
    // Decodes the bytes still waiting for a later layer that never came (a
    // code-stream cut after an earlier layer): every pass received counts.
    void Finish(std::vector<uint8_t>& scratch);

    // Instead of DecodeLayer: notes where the segments of layer l lie in the
    // input (`recorded`, unless `note` is false) and passes over their bytes.
    template <class Input>
    void RecordLayer(uint32_t layer, Input& in, bool note = true);
    // The packet-header state of a block whose headers were read before
    // (a recorded one): its zero bit-planes, as SetZeroBitPlanes fixed them
    // (without its warnings, given then), and its passes.
    void Restore(uint32_t zeroBitPlanes, uint32_t passes);
    // Decodes `count` recorded segments (in layer order) into `plane` from
    // `data`, their bytes one after another (n bytes), exactly as
    // DecodeLayer for each layer and then Finish would have; the decoder
    // context and the buffered bytes are then freed. The block takes no
    // further layer.
    void DecodeRecorded(const DJP2RecordedSegment* segments, size_t count, const uint8_t* data, uint64_t n,
                        uint32_t lastLayer, std::vector<uint8_t>& scratch);

    bool Included() const { return passes != 0 || attached_; }
    // Which coefficients the passes received decoded down to the last
    // magnitude bit-plane, where the code-block decoder leaves them at the
    // lower end of their interval (a coefficient decoded to a higher plane
    // sits at the middle of its interval): none; only those that plane's
    // significance pass made significant, all of magnitude 1 (a coefficient
    // significant before has 3 or more); or, once that plane's refinement
    // pass arrived, every nonzero coefficient.
    enum class LastPlane { none, newlySignificant, all };
    LastPlane LastPlaneReached() const { return attached_ ? LastPlaneOf(bitPlanes_, passes) : LastPlane::none; }
    // The same for a block of `bitPlanes` magnitude bit-planes that received
    // `passes` passes.
    static LastPlane LastPlaneOf(uint32_t bitPlanes, uint32_t passes) {
        if (bitPlanes == 0 || passes == 0)
            return LastPlane::none;
        // One cleanup pass on the top plane, then three passes per plane.
        const uint32_t total = 3 * bitPlanes - 2;
        if (passes + 1 >= total)
            return LastPlane::all;
        return passes + 2 == total ? LastPlane::newlySignificant : LastPlane::none;
    }
    uint32_t BitPlanes() const { return bitPlanes_; }
    // Whether the passes its headers declared so far are more than its
    // bit-planes hold, where that is damage (the decoding then tells
    // DJP2PassesLeft of it): counted from the headers alone.
    bool DeclaresPassesPastItsPlanes() const;

    // Set-up.
    PlaneRef plane;      // first coefficient in the band plane
    J2KRect rect;        // on the band
    uint32_t layers = 0;
    uint32_t orientation = 0;
    uint32_t guardBits = 0;
    uint32_t rangeBits = 0;  // Rb: the band's nominal range in bits
    int32_t offset = 0;      // band exponent minus Rb
    uint32_t mode = 0;

    // Packet-header state.
    uint32_t passes = 0;  // passes included over all layers; 0 = never included
    uint32_t zeroBitPlanes = 0;
    uint32_t lblock = 3;
    // The segments the header of the packet being read announced, for the
    // layer it belongs to; its body takes them (DecodeLayer).
    DJP2CodeBlockLayer pending;
    uint32_t pendingLayer = UINT32_MAX;
    std::vector<DJP2RecordedSegment> recorded;

private:
    // Binds the decoder context to the plane at the bit-planes fixed by
    // SetZeroBitPlanes.
    void Attach();
    // Mb for z zero bit-planes, within 0 .. 31; with `warn` a value out of
    // range is reported.
    uint32_t BitPlanesFor(uint32_t z, bool warn) const;
    // Decodes `passes` passes from `n` bytes drained out of the segment buffer.
    void DecodeBuffered(int32_t passes, uint64_t n, std::vector<uint8_t>& scratch, bool checkLeft);
    void DecodeBytes(const uint8_t* data, uint32_t length);
    void CheckPassesLeft();
    // Whether passes the block's bit-planes do not hold are an encoder's
    // that coded samples deeper than the band declares (no missing
    // bit-plane, no more passes than a block can have), not damage.
    bool PassesPastBandPlanes() const;

    DiagnOutputRef diag_;
    std::unique_ptr<uint8_t[]> context_;
    uint32_t contextSize_ = 0;
    bool attached_ = false;
    uint32_t bitPlanes_ = 0;  // magnitude bit-planes (Mb) fixed at attachment
    std::unique_ptr<CodestreamBuffer> buffer_;  // segment bytes not yet decoded
    uint32_t bufferPasses_ = 0;                 // passes announced so far (bypass boundaries)
    uint32_t passesSinceDecode_ = 0;
    int32_t passesAtBoundary_ = -1;
};
