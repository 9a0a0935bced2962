// The main header of a JPEG 2000 code-stream: SOC, SIZ and the coding-style,
// quantisation and progression segments up to the first SOT marker.
#pragma once

#include <cstdint>

#include "j2k/codec_types.h"
#include "j2k/diagnostics.h"
#include "j2k/decoder/marker_records.h"

// Marker codes.
enum : uint16_t {
    kMarkerSOC = 0xFF4F,
    kMarkerSIZ = 0xFF51,
    kMarkerCOD = 0xFF52,
    kMarkerCOC = 0xFF53,
    kMarkerTLM = 0xFF55,
    kMarkerPLM = 0xFF57,
    kMarkerPLT = 0xFF58,
    kMarkerQCD = 0xFF5C,
    kMarkerQCC = 0xFF5D,
    kMarkerRGN = 0xFF5E,
    kMarkerPOC = 0xFF5F,
    kMarkerPPM = 0xFF60,
    kMarkerPPT = 0xFF61,
    kMarkerCRG = 0xFF63,
    kMarkerCOM = 0xFF64,
    kMarkerSOT = 0xFF90,
    kMarkerSOP = 0xFF91,
    kMarkerEPH = 0xFF92,
    kMarkerSOD = 0xFF93,
    kMarkerEOC = 0xFFD9,
    // 0xFF30 to 0xFF3F: reserved by the standard as markers that carry no
    // segment (no length follows them); every code of the range reads as
    // this one.
    kMarkerNoSegment = 0xFF30,
    kMarkerUnknown = 0xFFFF,
};

// Whether a code is one of the markers that carry no segment.
constexpr bool IsMarkerWithoutSegment(uint32_t code) { return code >= 0xFF30 && code <= 0xFF3F; }

// Largest tile count a code-stream can address (the SOT tile index is 16-bit).
constexpr uint64_t kMaxTileCount = 65535;
// Largest tile count times component count: every tile that has a tile-part
// gets records and work for each component.
constexpr uint64_t kMaxTileComponents = uint64_t(1) << 20;
// Samples one row of an image may hold, all components together. The
// decoder holds an image row by row, so a row's width is what its memory
// follows, whatever the code-stream's bytes: a flat picture of any size codes
// to a few hundred bytes. 2^24 samples is a row of more than five million
// RGB pixels; a wider one is refused before anything is sized by it.
constexpr uint64_t kMaxRowSamples = uint64_t(1) << 24;

// The marker code of a 16-bit value: a marker without a segment comes back
// as kMarkerNoSegment, any other code this decoder does not know as
// kMarkerUnknown.
uint16_t MarkerFromCode(uint16_t code);

class DJP2MainHeader {
public:
    DJP2MainHeader() = default;
    DJP2MainHeader(const DJP2MainHeader&) = delete;
    DJP2MainHeader& operator=(const DJP2MainHeader&) = delete;
    ~DJP2MainHeader() { Reset(); }

    // Reads the whole main header; true when the first SOT marker was reached
    // (and consumed), false at EOC.
    template <class Input>
    bool Read(Input& in);

    // Back to the state of a new header (the default records are kept).
    void Reset();

    // Per-component records in force.
    const DJP2QuantParams& Quant(uint32_t c) const { return *quantTable_[c]; }
    const DJP2CodingStyle& Style(uint32_t c) const { return *styleTable_[c]; }
    bool HasOwnQuant(uint32_t c) const { return quantTable_[c] != &quantDefaults_; }
    bool HasOwnStyle(uint32_t c) const { return styleTable_[c] != &styleDefaults_; }
    // The COD segment's coding style, which a component without a COC of
    // its own takes.
    const DJP2CodingStyle& DefaultStyle() const { return styleDefaults_; }
    const DJP2QuantParams* const* QuantTable() const { return quantTable_.Data(); }
    const DJP2CodingStyle* const* StyleTable() const { return styleTable_.Data(); }

    // Tiles across and down of the tile grid.
    IntPair TileGrid() const;
    uint32_t TileCount() const;
    // Samples of all components of the image, or of a rectangle of the
    // reference grid (saturating).
    uint64_t SampleCount() const { return SampleCount(imageRect); }
    uint64_t SampleCount(const J2KRect& rect) const;
    // Samples in one row of the image across the image, every component
    // counted at its own sampling.
    uint64_t RowSampleCount() const;

    // Fields, as the SIZ, COD, QCD and POC segments declare them.
    J2KRect imageRect;
    IntPair tileOrigin;  // moved back by whole tiles when it lies right of or below the image origin
    IntPair tileSize;
    uint16_t componentCount = 0;
    CodecArray<uint8_t> ssiz;
    CodecArray<IntPair> sampling;
    DJP2QuantParams quantDefaults_;
    CodecArray<DJP2QuantParams*> quantTable_;
    DJP2CodingStyle styleDefaults_;
    CodecArray<DJP2CodingStyle*> styleTable_;
    DJP2CodParams cod;
    CodecVector<DJP2PocEntry> poc;
    uint8_t codMissing = 1;
    uint16_t rsiz = 0;
    // Bytes of the code-stream from SOC to the end of the input's bound.
    uint64_t codestreamLength = 0;
    // Set by the caller before reading, for a code-stream that another
    // decoder (OpenJPEG) decodes and that is read here for its sizes only:
    // the segments and capabilities this decoder cannot decode (RGN, PPM,
    // PPT, Part-2 and high-throughput coding) are read past instead of
    // refused. Kept by Reset.
    bool sizesOnly = false;
    // Bytes of PPM segments read past: packet headers held in the main
    // header rather than in the tile-parts.
    uint64_t packedHeaderBytes = 0;
    // Whether an RGN segment was read past: regions of interest shift
    // code-blocks' bit-planes, which the packet headers count.
    bool regions = false;
    DiagnOutputRef diag;

    // Segment bodies, shared with the tile-part header reader: the COD body
    // after its warnings (Scod, SGcod, SPcod), SPcod or SPcoc, the quantisation
    // values of QCD or QCC, the entries of a POC, a COC or QCC component index.
    template <class Input> void ReadCodBody(Input& in, DJP2CodParams& params, DJP2CodingStyle& style) const;
    template <class Input> void ReadCodingStyle(Input& in, DJP2CodingStyle& style, bool precincts) const;
    template <class Input> static void ReadQuantValues(Input& in, DJP2QuantParams& q);
    template <class Input> void ReadPocEntries(Input& in, CodecVector<DJP2PocEntry>& list) const;
    template <class Input> uint16_t ReadComponentIndex(Input& in) const;

private:
    void DeleteOwnRecords();
    template <class Input> void ReadSIZ(Input& in);
    template <class Input> void ReadCOD(Input& in);
    template <class Input> void ReadCOC(Input& in);
    template <class Input> void ReadQCD(Input& in);
    template <class Input> void ReadQCC(Input& in);
    template <class Input> void ReadPOC(Input& in);
};

// Shared with the tile-part reader.
template <class Input>
uint16_t ReadMarker(Input& in) {
    return MarkerFromCode(in.Read16());
}

// Lxxx - 2; a length field below 2 throws DJP2MarkerException 0.
template <class Input>
uint16_t ReadSegmentLength(Input& in) {
    const uint16_t l = in.Read16();
    if (l < 2)
        ThrowDiagn<DJP2MarkerException, 0>();
    return static_cast<uint16_t>(l - 2);
}

class MemoryBoundedInputBE;
class BoundedInputBE;
extern template bool DJP2MainHeader::Read<MemoryBoundedInputBE>(MemoryBoundedInputBE&);
extern template bool DJP2MainHeader::Read<BoundedInputBE>(BoundedInputBE&);
