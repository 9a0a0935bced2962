// JPEG 2000 test fixtures made at test time: small images written by the
// test, code-streams made from them by opj_compress, and what opj_dump prints
// about a code-stream's main header.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace j2ktest {

// A raw image of `components` planes, `bits` deep (1 or 2 bytes a sample,
// big-endian), filled with a fixed pseudo-random pattern; returns its path.
std::string WriteRaw(const std::string& dir, const std::string& name, int width, int height, int components,
                     int bits, uint32_t seed);
// A PGM (1 component) or PPM (3 components) of 8-bit samples.
std::string WritePnm(const std::string& dir, const std::string& name, int width, int height, int components,
                     uint32_t seed);

// Runs opj_compress on `input` with `options`; returns the code-stream bytes
// (empty, with a test failure, when the tool fails).
std::string Compress(const std::string& dir, const std::string& input, const std::string& options);

struct DumpComponent {
    int dx = 0, dy = 0, prec = 0, sgnd = 0;
    // Coding style of the component in the default tile.
    int csty = 0, numresolutions = 0, cblkw = 0, cblkh = 0, cblksty = 0, qmfbid = 0;
    std::vector<std::pair<int, int>> precincts;
    int qntsty = 0, numgbits = 0;
    std::vector<std::pair<int, int>> stepsizes;
};

struct Dump {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, numcomps = 0;
    int tx0 = 0, ty0 = 0, tdx = 0, tdy = 0, tw = 0, th = 0;
    int csty = 0, prg = 0, numlayers = 0, mct = 0;
    std::vector<DumpComponent> comps;
};

// What opj_dump prints for the code-stream in `bytes`.
Dump DumpHeader(const std::string& dir, const std::string& bytes);

// Offset of the first occurrence of a marker at or after `from`, or npos.
size_t FindMarker(const std::string& bytes, uint16_t marker, size_t from = 0);

// A code-stream taken apart at its tile-parts, to remove, repeat, reorder or
// renumber them: the main header, then each tile-part whole (SOT to the end
// of its Psot bytes). Every tile-part must give its length (Psot > 0).
struct TilePartBytes {
    uint16_t tile = 0;
    std::string bytes;
    uint8_t Part() const { return uint8_t(bytes[10]); }
    uint8_t Parts() const { return uint8_t(bytes[11]); }
    // Rewrites TPsot and TNsot.
    void Renumber(uint8_t part, uint8_t parts) {
        bytes[10] = char(part);
        bytes[11] = char(parts);
    }
};
struct SplitCodestream {
    std::string head;
    std::vector<TilePartBytes> parts;
    // The main header, the tile-parts in their order, EOC.
    std::string Join() const;
    // Index in `parts` of tile-part `part` of tile `tile` (by TPsot); fails
    // the test when there is none.
    size_t Find(uint16_t tile, uint8_t part) const;
};
SplitCodestream SplitTileParts(const std::string& codestream);

// Damaged forms of a code-stream whose tile 0 has three tile-parts that
// declare three (TNsot 3), each with the text of the refusal it must meet:
// a tile-part removed, repeated or swapped, TNsot differing between the
// tile-parts, the last tile-part gone. Only tile 0 is damaged. (A tile-part
// beyond TNsot in its place is read: RefusedForms.)
struct TilePartFault {
    const char* name;
    std::string codestream;
    std::string reason;
};
std::vector<TilePartFault> TilePartFaults(const std::string& codestream);
// A code-stream for TilePartFaults: an RGB image of `width` x `height` in
// 2 x 2 tiles, two decomposition levels, a tile-part per resolution.
std::string ThreePartTiles(const std::string& dir, int width, int height);

// The code-stream with its packet headers packed into marker segments, as
// some encoders write them (opj_compress does not): every tile-part's
// packet headers, each with the EPH marker that ends it, leave its body for
// PPT segments in its header (`inMainHeader` false; Zppt counts on over the
// tile's tile-parts, as OpenJPEG reads it) or for the PPM segments of the
// main header (each tile-part's headers after their length Nppm, in the
// order of the tile-parts). The SOP marker before each packet body stays
// when `keepSop`; else it goes, and the coding style says none. The
// code-stream must have SOP and EPH markers and every tile-part give its
// length.
std::string PackedPacketHeaders(const std::string& codestream, bool inMainHeader, bool keepSop);

// The side of SlideTilePpm's picture.
constexpr int kSlideTile = 128;
// A slide's tile of kSlideTile x kSlideTile: ramps across and down, blocks
// of two blues and a little noise, as a PPM; returns its path.
std::string SlideTilePpm(const std::string& dir);

// A code-stream changed into data no encoder writes that the decoder finds
// in its headers or in where its packets lie: the first tile-part's length
// below its own header, 64 bytes that are not fill after the last packet
// (the tile-part's length raised to hold them), a COD of 4 or 3
// decomposition levels where the code-stream has 5 (whose left-over bytes
// are the packets of the levels it leaves out, or whose packets are read at
// the places of others), 1 or 2 bytes lost before the end marker (the last
// tile-part's length kept, so that it takes in the marker's first byte or
// the whole marker), code-blocks of 128 x 64 where the encoder wrote
// 64 x 64, and, in a code-stream of several tile-parts, 1, 2 or 64 zero
// bytes at the end of the first (its length raised to hold them), which
// shift every packet after them to another's place; COD values
// opj_decompress refuses (a reserved Scod bit, a code-block width byte
// 0x24, an MCT byte 0x11) in the main header and in a later tile-part's
// header; a QCC of exponents one lower in a later tile-part's header
// (reversible code-streams); the last packet left out where SOP and EPH
// markers are declared. `codestream` is of one
// tile, 5 decomposition levels and 64 x 64 code-blocks, every tile-part
// giving its length. Each holds a pattern of the words the job's log gives
// the damage (after "its code-stream is damaged: ", or alone), which say in which
// tile-part the packets' reading found it (for bytes left over in several
// tile-parts, the first that holds them) and count no bytes.
struct StructuralDamage {
    std::string name;
    std::string codestream;
    std::string words;
    // Whether a reader that indexes the code-stream's tile-parts first
    // refuses the whole file for it, not a tile: damage in the main header,
    // or a tile-part length that leaves the tile-parts after it unfound.
    bool wholeFile = false;
    // Whether `damage`, the words a refusal gave, are the case's.
    bool Matches(const std::string& damage) const;
    // What a refusal says before the damage where it is met in a
    // tile-part's SOT segment or header: at which tile-part of which tile.
    std::string place = "";
    // Whether the refusal says the code-stream is damaged before the words;
    // a header value the decoder does not take is told in its own words.
    bool damaged = true;
    // A warning the job's log gives before the refusal, once (empty: none).
    std::string warning = "";
    // Whether opj_decompress refuses the code-stream too (else it decodes
    // it to another picture, or reads past what was done to it).
    bool openJpegRefuses = false;
    // What the refusal says after it names the tile or file.
    std::string Told() const { return place + (damaged ? "its code-stream is damaged: " : ""); }
};
std::vector<StructuralDamage> StructuralDamages(const std::string& codestream);

// The code-stream with `bytes` after its last packet, its last tile-part's
// length raised to hold them.
std::string AfterLastPacket(const std::string& codestream, const std::string& bytes);
// The code-stream with its last tile-part's length set to 0, so that it runs
// to the end marker EOC, and `after` put after that marker.
std::string LastPartToEndMarker(const std::string& codestream, const std::string& after);
// The fill a tile-part may be padded with after the tile's last packet,
// which the decoder skips with one warning: 64 zero bytes, 16 bytes of 0xFF,
// 32 zero bytes then 32 of 0xFF, 0xFF then 15 zero bytes, and the last of
// these before the end marker of a last tile-part of length 0 (2 zero bytes
// after the marker). Each with its name.
std::vector<std::pair<std::string, std::string>> PaddedForms(const std::string& codestream);
// Bytes after the code-stream's end marker, which belong to no tile: 2 zero
// bytes or 7 stray bytes (a 0xFF 0xD9 among them) after the end marker of a
// last tile-part of length 0, which runs to that marker, and the 7 bytes
// after the marker of the code-stream as it is. Each with its name.
std::vector<std::pair<std::string, std::string>> AfterEndMarkerForms(const std::string& codestream);
// The code-stream stopping without its end marker EOC: after its last
// tile-part as its length gives it (or one zero byte after it, too few to
// start a marker), after a last tile-part of length 0 (which runs to the
// end of the bytes), and after 7 zero bytes of fill that follow such a
// tile-part's last packet; and with its end marker overwritten (00 00 or
// FF FF in its place, the last tile-part giving its length). Each with its
// name, whether it holds fill and whether its end marker is overwritten.
struct EndMarkerless {
    std::string name;
    std::string codestream;
    bool fill = false;
    bool overwritten = false;
    // The lines the job's log gives it, for "JPEG 2000 tile" or "JPEG 2000
    // file": one for the fill or the overwritten marker, else none.
    std::vector<std::string> Lines(const std::string& what) const;
};
std::vector<EndMarkerless> WithoutEndMarkerForms(const std::string& codestream);
// The code-stream with the length of its tile-part `part` set to 0, as if
// it ran to the end of the code-stream.
std::string WithLengthZero(const std::string& codestream, size_t part);
// The code-stream with `bytes` between its first two tile-parts, where no
// tile-part's length counts them.
std::string StrayAfterFirstTilePart(const std::string& codestream, const std::string& bytes);
// The code-stream with `bytes` at the end of its first tile-part, that
// tile-part's length raised to hold them.
std::string AtEndOfFirstTilePart(const std::string& codestream, const std::string& bytes);
// The code-stream with `segment` put at the start of the header of its
// tile-part `part` (after its SOT segment), that tile-part's length raised
// to hold it.
std::string InTilePartHeader(const std::string& codestream, size_t part, const std::string& segment);
// The code-stream with the tile index of its tile-part `part` set to `tile`.
std::string WithTileIndex(const std::string& codestream, size_t part, uint16_t tile);
// The code-stream, whose coding style declares EPH markers, with the body
// of its tile-part `part` (counted in the order the tile-parts come)
// zeroed from the first packet body after a tenth of it (right after an
// EPH marker) to the tile-part's end, its SOT segment and header intact:
// the packet headers after that body are zeros. Every tile-part must give
// its length.
std::string ZeroedFromAPacketBody(const std::string& codestream, size_t part);
// Grey code-streams whose code-blocks declare more coding passes than their
// band's bit-planes hold, 64 x 64 in one tile, each with its sample depth:
// - "samples deeper than declared": opj_compress given 16-bit samples in a
//   band of columns of a 12-bit picture (a DICOM encoder wrote so); the
//   code-blocks they reach declare no missing bit-plane and a pass for every
//   plane they have;
// - "100 passes in one packet": 8-bit, made by hand, code-blocks of 32 x 32,
//   the first declaring no missing bit-plane and 100 passes where its band
//   holds 31 (11 bit-planes: 3 x 11 - 2 passes), the last 2 missing
//   bit-planes and 4 passes; the same at the boundary, with 31 passes (none
//   left over: `passesLeft` false), 32 and 33; with `damaged`,
//   "a missing bit-plane declared": the same with 1 missing bit-plane, and
//   "more passes than a code-block can have": 120 (a codeword segment for
//   109 of them and one for the rest, as OpenJPEG reads it).
struct PassesPastPlanes {
    std::string name;
    std::string codestream;
    uint8_t bits = 8;
    // Whether a block declares passes past its band's bit-planes.
    bool passesLeft = true;
};
std::vector<PassesPastPlanes> PassesPastBandPlanes(const std::string& dir, bool damaged);
// The grey picture opj_decompress makes of `codestream`, of samples of
// `bits`, brought to 8-bit samples as the converter brings deeper ones
// (shifted right by the depth past 8): width x height bytes.
std::string OpjGreyTo8Bits(const std::string& dir, const std::string& codestream, uint8_t bits);
// The line the job's log gives a code-block whose passes go past its band's
// bit-planes, for "JPEG 2000 tile" or "JPEG 2000 file".
std::string PassesLeftWarning(const std::string& what);
// A COC segment for component 5 (a code-stream of fewer components has no
// such component): 5 decomposition levels, code-blocks of 64 x 64.
std::string CocOfComponentFive();
// The line the job's log gives padding after a tile's last packet, for
// "JPEG 2000 tile" or "JPEG 2000 file".
std::string PaddingWarning(const std::string& what);
// The line the job's log gives an end marker overwritten, for "JPEG 2000
// tile" or "JPEG 2000 file".
std::string OverwrittenEndWarning(const std::string& what);
// The code-stream with its SOP marker segment `sop` (counted from 0 in the
// order they come) left out, its tile-part's length lowered to match. Every
// tile-part must give its length.
std::string WithoutSop(const std::string& codestream, size_t sop);

// Where the raw segments (selective arithmetic coding bypass) of the
// code-stream's code-blocks end, as our own reading finds them: every
// tile's packets walked for its code-blocks' segments, which the
// code-block decoder then decodes, telling after each raw segment how many
// bits of its last byte (`last`, an offset in the code-stream) its passes
// left unread: `padding`, 1 to 7 (segments whose bits fill their last byte
// are left out). For a code-stream of one layer, every tile-part giving its
// length.
struct RawSegmentEnd {
    size_t last = 0;
    int padding = 0;
};
std::vector<RawSegmentEnd> RawSegmentEnds(const std::string& codestream);

// The code-stream with the padding bits that end its raw segments
// (RawSegmentEnds) rewritten, as encoders other than opj_compress pad them
// (opj_compress pads with 0, 1, 0, 1, ...): all ones (`ones`) or all zeros,
// in at most `most` segments, the first; `count` tells how many were
// rewritten. opj_decompress's picture of it is checked to be the
// code-stream's: the raw passes read none of those bits.
std::string RawPaddingRewritten(const std::string& dir, const std::string& codestream, bool ones,
                                size_t* count = nullptr, size_t most = SIZE_MAX);

// The code-stream, of one tile and one tile-part in any progression order
// with the default precincts and code-block style and no SOP or EPH
// markers, with the
// code-block lengths in its packet headers coded from Lblock 3 again in
// every layer, as some encoders write them (the standard keeps each
// code-block's Lblock from layer to layer); the packet bodies are the same.
// Read and written here as the standard's packet headers are, apart from
// the decoder. `changed` tells how many code-block lengths are coded
// otherwise than before. With `paddingBitSet`, the last padding bit of the
// first packet header of a later layer that has data and padding bits (and
// no last byte 0xFF so made) is set.
std::string LengthsFromLblock3EachLayer(const std::string& codestream, size_t* changed = nullptr,
                                        bool paddingBitSet = false);

// Tile `tile` of `into` coded as `from` codes it (two code-streams of one
// geometry, made with other coding options), the COD segment of `from`'s
// main header in the header of that tile's tile-part `part`: the
// code-stream whose tile-part header brings the tile's coding there, and
// the one that brings it in the tile's first tile-part header, where the
// standard has it.
struct LaterCod {
    std::string codestream;
    std::string firstTilePart;
};
LaterCod CodInLaterTilePart(const std::string& into, const std::string& from, uint16_t tile, uint8_t part);

// The packets of tile `tile` of a code-stream that opj_compress wrote with
// SOP markers in LRCP order, the tile in one tile-part, one precinct a
// resolution: packet n of the tile (its SOP segment's number) is layer
// n / (R x C), resolution n / C mod R, component n mod C, for R resolutions
// and C components. They are kept without their SOP segments, and the main
// header's coding style declares none, so that they may be put together in
// another order, each precinct's layers keeping theirs (a packet header is
// coded against its precinct's earlier layers alone).
class TilePackets {
public:
    using Key = std::array<uint32_t, 3>;  // layer, resolution, component
    TilePackets(const std::string& codestream, uint16_t tile, uint32_t layers, uint32_t resolutions,
                uint32_t components);
    // Keys of the layers [first, end) of components [cs, ce) in `order`
    // ("LRCP", "RLCP" or "CPRL"), those in `named` left out.
    std::vector<Key> Order(const std::string& order, uint32_t first, uint32_t end, uint32_t cs, uint32_t ce,
                           const std::vector<Key>& named = {}) const;
    // The code-stream with the tile in one tile-part for each entry of
    // `parts` (its header's segments, and its packets in order), where its
    // tile-part was; `mainSegments` end the main header.
    std::string Join(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                     const std::string& mainSegments = "") const;
    // As Join, the packets `parts` do not name left out, as an encoder
    // leaves out those its progression changes do not name; `fill` ends
    // the tile's last tile-part.
    std::string JoinLeavingOut(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                               const std::string& mainSegments, const std::string& fill) const;

private:
    std::string Joined(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                       const std::string& mainSegments, const std::string& fill, bool every) const;

    SplitCodestream split_;
    uint16_t tile_;
    uint32_t resolutions_;
    std::map<Key, std::string> packets_;
};
// The keys of `a`, then those of `b`.
std::vector<TilePackets::Key> Then(std::vector<TilePackets::Key> a, const std::vector<TilePackets::Key>& b);
// A POC segment of entries RSpoc, CSpoc, LYEpoc, REpoc, CEpoc and Ppoc, for
// fewer than 257 components.
std::string PocSegment(const std::vector<std::array<uint8_t, 6>>& entries);

// Code-streams as encoders other than opj_compress write them, each to be
// decoded to opj_decompress's picture of the code-stream opj_compress wrote
// that it was made from (`original`), each with the line the job's
// log gives it (the warning's text, without the reader's prefix; empty:
// none), and RGB pictures of kSlideTile x kSlideTile in code-stream tiles of
// `side`: raw segments of selective bypass (-M 1) padded with ones or with
// zeros; TNsot one short in every SOT of tile-parts by resolution (-TP R),
// the last tile-part of each tile numbered as its count; a progression
// change (POC) whose component end CEpoc is 255 in a three-component
// image, in the first tile-part header and in the main header; a marker
// that carries no segment (0xFF30 to 0xFF3F) in the main header and in a
// tile-part header; the code-block lengths of each layer's packet headers
// coded from Lblock 3 again (LengthsFromLblock3EachLayer) in three layers;
// progression changes that overlap (-POC: two over component 2, with and
// without EPH markers; component 2, then every component, in two layers),
// whose packets named again opj_compress writes a second time after the
// tile's last packet, made from a lossless original; the two over component
// 2 in tile-parts by resolution, layer and component (-TP R, L, C, one
// layer), of which opj_compress writes fewer than TNsot counts, and by
// resolution without the tile-parts of the packets named again; changes
// that do not overlap by component, after whose last packet opj_compress
// writes it again in each tile-part it counted beyond the tile's packets
// (lossless, or at -r 20 the original being the form itself); a tile's COD (another packet order, layer count and code-block style than
// the main header's) in a later tile-part header than its first
// (CodInLaterTilePart), in a code-stream of one tile and in one of four
// whose other tiles are coded as the main header says, which
// opj_decompress applies to the whole tile, as from the first: the
// original is the code-stream that has it there; so is a QCD of 3 guard
// bits where 2 were coded in a later tile-part's header.
// `openJpegDecodes`: whether opj_decompress decodes the form to the
// original's picture (it cannot read past a marker without a segment in a
// tile-part header, and reads lengths coded from Lblock 3 in each layer as
// the standard codes them, to another picture, which is checked here);
// where it does, its picture of the form is checked against the original's
// here.
struct EncoderForm {
    std::string name;
    std::string codestream;
    std::string original;
    int side = kSlideTile;
    std::string line;
    bool openJpegDecodes = true;
    // Whether fill follows the tile's last packet, which the job's log
    // tells after the form's line.
    bool fillAfter = false;
    // The lines the job's log gives it, for "JPEG 2000 tile" or "JPEG 2000
    // file".
    std::vector<std::string> Lines(const std::string& what) const;
};
std::vector<EncoderForm> EncoderForms(const std::string& dir);

// Code-streams that are damage, each with the words of its refusal after
// "refused: " as a JP2 file's gives them; a code-stream's tile that a JPEG
// 2000 tile of an SVS or TIFF file names after them where the code-stream
// has several (`codestreamTile`); and the warning the job's log gives
// before (the text alone; empty: none). RGB pictures of kSlideTile x
// kSlideTile in code-stream tiles of `side`: a raw segment's padding
// rewritten under predictable termination (-M 17; our own codec refuses it,
// OpenJPEG, which checks no raw padding, decodes it: `openJpegRefuses`
// false); three layers whose packet headers code the code-block lengths
// from Lblock 3 again in every layer (LengthsFromLblock3EachLayer) with a
// padding bit of a later layer's packet header set, which neither reading
// of the lengths reads whole (the standard's finds it damaged first, and
// the OpenJPEG kind's walk over the headers with it); the packets that
// two overlapping progression changes (-POC) name again, which opj_compress
// writes a second time after the tile's last packet, no longer reading
// whole as those packets (an EPH marker among them left out, or bytes that
// are not fill after them); the same in tile-parts by resolution (-TP R)
// without their last seven, the packets of the finest resolution among
// them; the last packet written again in tile-parts by component (-TP C),
// its last repeat's last byte changed; tile (0, 0)'s tile-part 1 repeated after its
// last as one beyond the count TNsot declares (-TP R), whose bytes the tile
// has no packet for;
// 16 zero bytes after an SOT segment of the same, which read as no marker
// segment (`wholeFile`: a reader that indexes the code-stream's tile-parts
// first refuses the whole file, not a tile).
struct RefusedForm {
    std::string name;
    std::string codestream;
    int side = kSlideTile;
    std::string words;
    std::string codestreamTile;
    std::string warning;
    bool openJpegRefuses = true;
    bool wholeFile = false;
};
std::vector<RefusedForm> RefusedForms(const std::string& dir);

} // namespace j2ktest
