// Diagnostics of the JPEG 2000 codec. Every condition the codec detects has
// its own descriptor class, DiagnDescrCT<enumeration, number>; errors are
// thrown as that descriptor, warnings are handed to a diagnostic output and
// decoding goes on with the repair the warning's text announces.
#pragma once

#include <cstdint>
#include <string>

// The thirteen enumerations. Those ending in Exception are thrown, those
// ending in Warning go to the diagnostic output.
enum class DJP2CSException : int32_t {};
enum class DJP2CSUnsuppException : int32_t {};
enum class DJP2CSWarning : int32_t {};
enum class DJP2MarkerException : int32_t {};
enum class DJP2MarkerWarning : int32_t {};
enum class DJP2BoxException : int32_t {};
enum class DJP2BoxWarning : int32_t {};
enum class DJP2FileException : int32_t {};
enum class DJP2FileWarning : int32_t {};
enum class DPHWarning : int32_t {};
enum class DEBCOTWarning : int32_t {};
enum class MemoryException : int32_t {};
enum class ByteInputException : int32_t {};

// The text a descriptor returns: at most 1024 characters and a NUL.
class DiagnText {
public:
    static constexpr int kCapacity = 1024;
    DiagnText() { text_[0] = 0; }
    explicit DiagnText(const char* text);
    const char* c_str() const { return text_; }

private:
    char text_[kCapacity + 1];
};

class BDiagnDescr {
public:
    virtual DiagnText Message() const = 0;
    virtual ~BDiagnDescr() = default;
};

// The catalogue: the text of (enumeration, number), or null for a number that
// no condition raises. Specialised per enumeration in diagnostics.cpp.
template <class E>
const char* DiagnCatalogueText(int32_t number);

template <class E> struct DiagnIsWarning { static constexpr bool value = false; };
template <> struct DiagnIsWarning<DJP2CSWarning> { static constexpr bool value = true; };
template <> struct DiagnIsWarning<DJP2MarkerWarning> { static constexpr bool value = true; };
template <> struct DiagnIsWarning<DJP2BoxWarning> { static constexpr bool value = true; };
template <> struct DiagnIsWarning<DJP2FileWarning> { static constexpr bool value = true; };
template <> struct DiagnIsWarning<DPHWarning> { static constexpr bool value = true; };
template <> struct DiagnIsWarning<DEBCOTWarning> { static constexpr bool value = true; };

// One class per (enumeration, number); it holds no data.
template <class E, int32_t N>
class DiagnDescrCT : public BDiagnDescr {
public:
    using Enumeration = E;
    static constexpr int32_t kNumber = N;
    static constexpr bool kIsWarning = DiagnIsWarning<E>::value;
    DiagnText Message() const override { return DiagnText(DiagnCatalogueText<E>(N)); }
};

// Whether `descr` is diagnostic (E, N) (or one that carries data of its own
// besides, derived from it).
template <class E, int32_t N>
bool IsDiagn(const BDiagnDescr& descr) {
    return dynamic_cast<const DiagnDescrCT<E, N>*>(&descr) != nullptr;
}

// Where a tile's packets were being read when something was found: tile-part
// `part` of the `parts` its tile has (`parts` 0: not known), and, in a
// code-stream of several tiles, the tile's column and row in the grid
// (`column` -1: the code-stream's only tile, or not told).
struct DJP2TilePartPlace {
    uint32_t part = 0;
    uint32_t parts = 0;
    int32_t column = -1;
    int32_t row = -1;
    bool Known() const { return parts != 0; }
    // "tile-part 1 of 3", and " of code-stream tile (2, 0)" when the tile
    // is told.
    std::string Words() const;
};

// Warning 28 of DJP2CSWarning with the count of the bytes a tile's
// tile-parts hold after its last packet, whether they are fill (each byte 0
// or 0xFF, in any mix), and, when they are not, the tile-part where the
// first byte that is not fill lies. A zero byte read as packets is an empty
// packet, which carries nothing; no packet ends with 0xFF or holds two of
// them in a row. Encoders that pad a tile-part pad it so.
class DJP2BytesAfterPackets : public DiagnDescrCT<DJP2CSWarning, 28> {
public:
    DJP2BytesAfterPackets(uint64_t bytes, bool fill, DJP2TilePartPlace place = {})
        : bytes_(bytes), fill_(fill), place_(place) {}
    uint64_t Bytes() const { return bytes_; }
    bool Fill() const { return fill_; }
    const DJP2TilePartPlace& Place() const { return place_; }

private:
    uint64_t bytes_;
    bool fill_;
    DJP2TilePartPlace place_;
};

// Warning 1 of DEBCOTWarning, a code-block that declares more coding passes
// than its data decode, telling whether the passes left over lie past the
// block's last magnitude bit-plane in a block that declares no missing
// bit-plane and no more passes than a code-block can have: its encoder coded
// more bit-planes than the band holds (samples beyond the precision the
// code-stream declares), and the decoding stops at the band's last plane.
class DJP2PassesLeft : public DiagnDescrCT<DEBCOTWarning, 1> {
public:
    explicit DJP2PassesLeft(bool pastBandPlanes) : pastBandPlanes_(pastBandPlanes) {}
    bool PastBandPlanes() const { return pastBandPlanes_; }

private:
    bool pastBandPlanes_;
};

// Whether a warning of a tile's packet reading is a sign that its packet
// headers were misread: padding bits that are not zero, a missing EPH
// marker, packets running past their tile-part, bytes after the last packet
// that are not fill, more missing bit-planes than the band has (except
// under a region of interest, `regions`), or a code-block whose data fail
// its coding style's checks or decode fewer passes than its header declares
// (except past the band's last plane in a block that declares none
// missing, and under a region of interest).
bool MisreadPacketsTold(const BDiagnDescr& descr, bool regions);

// Warning (E, N) with the tile-part where the packets' reading met it.
template <class E, int32_t N>
class DJP2PlacedWarning : public DiagnDescrCT<E, N> {
public:
    explicit DJP2PlacedWarning(DJP2TilePartPlace place) : place_(place) {}
    const DJP2TilePartPlace& Place() const { return place_; }

private:
    DJP2TilePartPlace place_;
};
// A packet header's padding bits that are not zero.
using DJP2PaddingBitsAt = DJP2PlacedWarning<DPHWarning, 0>;
// A packet header not followed by the EPH marker its coding style declares.
using DJP2EphMissingAt = DJP2PlacedWarning<DPHWarning, 1>;
// A packet that needs more bytes than its tile-part holds.
using DJP2PacketsPastTilePart = DJP2PlacedWarning<DJP2CSWarning, 27>;

// An error met reading a tile-part's SOT segment or header, with that
// tile-part ("at tile-part 0 of 3 of code-stream tile (1, 0): "), or met
// between two tile-parts, looking for the next, with the tile-part it
// followed ("after tile-part 0 of 3 ..."), and the error's own text.
class DJP2ErrorAtTilePart : public BDiagnDescr {
public:
    DJP2ErrorAtTilePart(const BDiagnDescr& error, const DJP2TilePartPlace& place, bool inTilePart);
    DiagnText Message() const override { return text_; }

private:
    DiagnText text_;
};

// Where warnings go. The default output drops everything.
class BDiagnOutput {
public:
    virtual ~BDiagnOutput() = default;
    virtual void Warning(const BDiagnDescr& descr) {}
    virtual void Error(const BDiagnDescr& descr) {}
};

// Held by every component that warns: its own default output and a pointer to
// the current one (not owned).
class DiagnOutputRef {
public:
    DiagnOutputRef() : current_(&default_) {}
    DiagnOutputRef(const DiagnOutputRef& other) : current_(&default_) { *this = other; }
    DiagnOutputRef& operator=(const DiagnOutputRef& other) {
        current_ = other.current_ == &other.default_ ? &default_ : other.current_;
        return *this;
    }

    void SetOutput(BDiagnOutput* output) { current_ = output ? output : &default_; }
    BDiagnOutput* Output() const { return current_; }

    // Raises warning (E, N): builds the descriptor and hands it to the output.
    template <class E, int32_t N>
    void Warn() const {
        static_assert(DiagnIsWarning<E>::value, "only warnings go to the output");
        const DiagnDescrCT<E, N> descr;
        current_->Warning(descr);
    }
    // Raises a warning whose descriptor carries data of its own.
    template <class Descr>
    void Warn(const Descr& descr) const {
        static_assert(Descr::kIsWarning, "only warnings go to the output");
        current_->Warning(descr);
    }

private:
    BDiagnOutput default_;
    BDiagnOutput* current_;
};

// Throws error (E, N) as its descriptor.
template <class E, int32_t N>
[[noreturn]] inline void ThrowDiagn() {
    static_assert(!DiagnIsWarning<E>::value, "warnings are not thrown");
    throw DiagnDescrCT<E, N>();
}
