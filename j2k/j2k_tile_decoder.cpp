// JPEG 2000 tile decoder: see j2k_tile_decoder.h.
#include "j2k/j2k_tile_decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <new>
#include <string>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "engine/base/run_cancel.h"
#include "engine/base/stream.h"
#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/log_output.h"
#include "j2k/openjpeg/ojpeg_cost.h"
#include "j2k/openjpeg/opj_cio.h"
#include "j2k/sample_convert.h"
#include "primitives/core/depth.h"
#include "primitives/jpeg/color/color.h"
#include "primitives/jpeg/sampling/sampling.h"

namespace {

// Whether the component transform runs in a code-stream's tiles: in none,
// in every one (which then hold R, G, B), or in some only.
enum class CodestreamTransform { none, all, mixed };

// A decoded tile as 8-bit planes, one per component, whichever codec made it.
// A component's samples go to a place the caller gave before decoding (a
// channel of the tile's pixels, so they are written once), or to a plane of
// its own.
struct Planes8 {
    struct Component {
        std::vector<uint8_t> own;
        uint8_t* data = nullptr;  // sample (0, 0); samples are pixelStep apart
        ptrdiff_t rowStep = 0;
        int32_t pixelStep = 1;
        IntPair room;  // the samples the place takes; fewer than `size` drop the rest
        // The samples brought to 16 unsigned bits, kept only for 16-bit
        // output.
        std::vector<uint16_t> wide;
        DJP2BitDepth depth;
        IntPair size;
        IntPair sampling;

        const uint8_t* Row(int32_t y) const { return data + ptrdiff_t(y) * rowStep; }
    };
    // Where component k goes, when the caller gives it a place: `room`
    // samples from `data`; a place of no room keeps nothing of the
    // component (one the pixels do not take).
    struct Place {
        uint8_t* data = nullptr;
        ptrdiff_t rowStep = 0;
        int32_t pixelStep = 1;
        IntPair room;
    };
    std::vector<Place> places;
    std::vector<Component> comps;
    IntPair imageSize;
    // Keep the decoded samples of 16-bit components (set before decoding).
    bool keepWide = false;
    // Whether the code-stream's component transform made R, G, B of its
    // first three components (set by decoding).
    CodestreamTransform transform = CodestreamTransform::none;

    // Adds a component of `size` samples, in its place when it has one, else
    // in a plane of its own (zero until rows are put into it).
    void Add(const DJP2BitDepth& depth, IntPair size, IntPair sampling) {
        Component c;
        c.size = size;
        c.sampling = sampling;
        c.depth = depth;
        const size_t n = size.first > 0 && size.second > 0 ? size_t(size.first) * size_t(size.second) : 0;
        if (comps.size() < places.size()) {
            const Place& p = places[comps.size()];
            c.data = p.data;
            c.rowStep = p.rowStep;
            c.pixelStep = p.pixelStep;
            c.room = p.data ? p.room : IntPair(0, 0);
        } else {
            c.own.assign(n, 0);
            c.data = c.own.data();
            c.rowStep = size.first;
            c.room = size;
        }
        if (keepWide && depth.bits == 15)
            c.wide.assign(n, 0);
        comps.push_back(std::move(c));
    }
    // Row y of component k from column x: `width` decoded 32-bit samples of
    // the component's depth, brought to bytes (and to 16 bits when kept);
    // what falls outside the component, or its place, is dropped.
    void PutRow(uint32_t k, const int32_t* row, int32_t width, int64_t x, int64_t y) {
        Component& c = comps[k];
        if (y < 0 || y >= c.size.second || x < 0 || x >= c.size.first || width <= 0)
            return;
        const int32_t w = int32_t(std::min<int64_t>(width, c.size.first - x));
        wide_.resize(size_t(w));
        const PlaneRef src(const_cast<int32_t*>(row), w * 4), tmp(wide_.data(), w * 4);
        if (!c.wide.empty()) {
            MapComponentsToPlanes(&src, &c.depth, 1, IntPair(w, 1), &tmp, 15, false, 1, IntPair(w, 1));
            std::copy_n(wide_.data(), size_t(w), c.wide.begin() + ptrdiff_t(y * c.size.first + x));
        }
        if (y >= c.room.second || x >= c.room.first)
            return;
        const int32_t kept = int32_t(std::min<int64_t>(w, c.room.first - x));
        ConvertComponentTo8u(src, c.depth, IntPair(kept, 1), tmp);
        uint8_t* to = c.data + ptrdiff_t(y) * c.rowStep + ptrdiff_t(x) * c.pixelStep;
        if (c.pixelStep == 1) {
            convert32sTo8uC1(wide_.data(), kept * 4, to, kept, PrimSize{kept, 1});
            return;
        }
        bytes_.resize(size_t(kept));
        convert32sTo8uC1(wide_.data(), kept * 4, bytes_.data(), kept, PrimSize{kept, 1});
        for (int32_t i = 0; i < kept; ++i)
            to[ptrdiff_t(i) * c.pixelStep] = bytes_[size_t(i)];
    }

private:
    std::vector<int32_t> wide_;  // one row on its way to bytes
    std::vector<uint8_t> bytes_;
};

// Row y of component c as consecutive bytes: the samples themselves, or
// `scratch` filled from them.
const uint8_t* GatherRow(const Planes8::Component& c, int32_t y, int32_t n, std::vector<uint8_t>& scratch) {
    const uint8_t* row = c.Row(y);
    if (c.pixelStep == 1)
        return row;
    scratch.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        scratch[size_t(i)] = row[ptrdiff_t(i) * c.pixelStep];
    return scratch.data();
}

// Brings one decoded component (32-bit samples of the given depth) to bytes.
void AddComponent(Planes8& out, const PlaneRef& src, const DJP2BitDepth& depth, IntPair size, IntPair sampling) {
    out.Add(depth, size, sampling);
    for (int32_t y = 0; y < size.second && size.first > 0; ++y)
        out.PutRow(uint32_t(out.comps.size() - 1), reinterpret_cast<const int32_t*>(src.Row(y)), size.first, 0, y);
}

// Components a tile may have: grey, grey and alpha, colour, colour and alpha
// are all the tile decoders convert, so a tile of more is refused before it
// is decoded (a header may declare 16384).
constexpr uint32_t kMaxTileComponents = 4;
static_assert(kJ2KSizPrefixLength == 42 + 3 * kMaxTileComponents, "SOC and SIZ of the most components a tile has");

// Tells the job's log why a tile is refused; `tile` names it ("JPEG 2000
// tile (x, y) of level l", or "JPEG 2000 tile" where its place is not known).
void RefuseTile(const std::string& tile, const std::string& why) {
    reportReaderMessage("%s refused: %s\n", tile.c_str(), why.c_str());
}
std::string TileName(IntPair position, int level) { return J2KTileName(position.first, position.second, level); }
std::string SizeText(IntPair size) { return std::to_string(size.first) + " x " + std::to_string(size.second); }

// "1x1, 2x1, 2x1": the sampling factors of a tile's components.
std::string SamplingList(const std::vector<IntPair>& sampling) {
    std::string list;
    for (size_t c = 0; c < sampling.size(); ++c)
        list += (c ? ", " : "") + std::to_string(sampling[c].first) + "x" + std::to_string(sampling[c].second);
    return list;
}

// Why a code-stream of `n` components, none or more than a tile may have,
// is refused.
std::string TooManyComponents(size_t n) {
    if (n == 0)
        return "its code-stream has no components";
    return "its code-stream has " + std::to_string(n) + " components, more than the " +
           std::to_string(kMaxTileComponents) + " a tile may have";
}

// Why a code-stream whose coding style asks for the component transform
// (`mct` 1) over components of the given sampling is refused; empty when it
// is not. The standard allows the transform only over three components
// sampled alike; over others it would resample every component to the
// tile's grid, which only a decoding of the tile held whole does, at a cost
// its header sets and its bytes need not pay for.
std::string TransformRefusal(uint32_t mct, const std::vector<IntPair>& sampling) {
    if (mct != 1 || sampling.size() < 3 || (sampling[1] == sampling[0] && sampling[2] == sampling[0]))
        return {};
    return "its component transform runs over components sampled " + SamplingList(sampling) +
           ", which the standard allows only over components sampled alike";
}

std::vector<IntPair> HeaderSampling(const DJP2MainHeader& h) {
    std::vector<IntPair> sampling;
    for (uint32_t c = 0; c < h.componentCount; ++c)
        sampling.push_back(h.sampling[c]);
    return sampling;
}

// Whether the main header's components can be converted, the job's log told
// why not (under `name` for the transform over components not sampled alike).
bool UsableComponents(const DJP2MainHeader& h, const std::string& name) {
    if (h.componentCount < 1 || h.componentCount > kMaxTileComponents) {
        RefuseTile(name, TooManyComponents(h.componentCount));
        return false;
    }
    // Samples of more than 16 bits are not brought to pixels right: refused.
    for (uint32_t c = 0; c < h.componentCount; ++c)
        if ((h.ssiz[c] & 0x7F) + 1 > 16) {
            RefuseTile(name, "its code-stream's samples are of " + std::to_string((h.ssiz[c] & 0x7F) + 1) +
                                 " bits, more than the 16 a tile may have");
            return false;
        }
    const std::string transform = TransformRefusal(h.cod.mct, HeaderSampling(h));
    if (!transform.empty()) {
        RefuseTile(name, transform);
        return false;
    }
    return true;
}

// Indexes the code-stream's tiles and holds each to its tile-part headers: a
// tile-part header that turns the component transform on over components
// not sampled alike refuses the code-stream (the tile called `name`) as its
// main header would (TransformRefusal), before any tile is decoded. Every tile let through is
// one the rows take (DJP2TileRows), and none is decoded whole.
template <class Codestream>
bool IndexTiles(Codestream& cs, const std::string& name) {
    cs.IndexAndCheckTiles();
    const std::vector<IntPair> sampling = HeaderSampling(cs.MainHeader());
    for (uint32_t t = 0; t < cs.TileCount(); ++t) {
        const std::string transform = TransformRefusal(cs.Tile(t).Coding().cod.mct, sampling);
        if (!transform.empty() || !cs.TileStreamable(t)) {
            RefuseTile(name, transform.empty() ? "it cannot be decoded row by row" : transform);
            return false;
        }
    }
    return true;
}

// Whether the component transform runs in the indexed code-stream's tiles
// (each as its own coding style says).
template <class Codestream>
CodestreamTransform TransformOf(Codestream& cs) {
    if (cs.MainHeader().componentCount < 3)
        return CodestreamTransform::none;
    uint32_t on = 0;
    for (uint32_t t = 0; t < cs.TileCount(); ++t)
        on += cs.Tile(t).Coding().cod.mct == 1 ? 1 : 0;
    return on == 0 ? CodestreamTransform::none
                   : on == cs.TileCount() ? CodestreamTransform::all : CodestreamTransform::mixed;
}

// Thrown out of a decoding that sees the run cancelled; it ends the decoding
// with a failure and no message, the driver reporting the cancel (the
// reading thread is marked as stopped by it).
struct DecodingCancelled {};

void StopWhenCancelled() {
    if (!cancelRequested)
        return;
    noteReadStoppedByCancel();
    throw DecodingCancelled();
}

// Runs `work` on tile `name`, which may throw the codec's diagnostics (its
// errors, and the damage its warnings report, J2KDamageFound): false when it
// does (the job's log told why, naming the tile) or when the run is
// cancelled, else its answer.
template <class Work>
bool Guarded(const std::string& name, Work work) {
    try {
        return work();
    } catch (const BDiagnDescr& d) {
        RefuseTile(name, d.Message().c_str());
    } catch (const std::bad_alloc&) {
        RefuseTile(name, "out of memory");
    } catch (const DecodingCancelled&) {
    }
    return false;
}

// Runs one read of the code-stream of tile `name` by our own codec: its main
// header, then `rest` on the decoder, whose answer it gives. False when the
// components cannot be converted or the codec refuses the stream, which the
// job's log is told.
template <class Rest>
bool WithCodestream(const uint8_t* data, int32_t length, bool sizesOnly, const std::string& name, Rest rest) {
    return Guarded(name, [&] {
        MemoryBoundedInputBE input;
        input.Attach(data, uint64_t(length));
        DJP2Codestream<MemoryBoundedInputBE> cs;
        cs.SetSizesOnly(sizesOnly);
        cs.SetOutput(J2KLogOutput::tile());
        cs.AttachInput(&input);
        cs.ReadMainHeader();
        return UsableComponents(cs.MainHeader(), name) && rest(cs);
    });
}

// Our own codec over the tile bytes. The tiles are held to their tile-parts
// before anything is sized by them (IndexTiles), then each tile is decoded
// row by row (DJP2TileRows) into the 8-bit planes, so no coefficient or
// sample plane of the tile is held whole.
bool DecodeOwn(const uint8_t* data, int32_t length, Planes8& out, const std::string& name) {
    return WithCodestream(data, length, false, name, [&](DJP2Codestream<MemoryBoundedInputBE>& cs) {
        if (!IndexTiles(cs, name))
            return false;
        out.transform = TransformOf(cs);
        const DJP2MainHeader& h = cs.MainHeader();
        const uint32_t n = h.componentCount;
        out.imageSize = IntPair(int(h.imageRect.width), int(h.imageRect.height));
        std::vector<IntPair> origins(n);
        for (uint32_t c = 0; c < n; ++c) {
            const IntPair s = h.sampling[c];
            out.Add(DJP2BitDepth(h.ssiz[c] & 0x7F, (h.ssiz[c] & 0x80) != 0),
                    IntPair(int32_t(CeilDivU32(h.imageRect.width, uint32_t(s.first))),
                            int32_t(CeilDivU32(h.imageRect.height, uint32_t(s.second)))),
                    s);
            origins[c] = IntPair(int32_t(CeilDivU32(h.imageRect.x0, uint32_t(s.first))),
                                 int32_t(CeilDivU32(h.imageRect.y0, uint32_t(s.second))));
        }
        for (uint32_t t = 0; t < cs.TileCount(); ++t) {
            const std::unique_ptr<DJP2TileRows> rows = cs.TileRows(t);
            for (uint32_t y = 0; y < rows->Height(); ++y) {
                StopWhenCancelled();
                rows->NextRow();
                for (uint32_t c = 0; c < n; ++c)
                    if (const int32_t* row = rows->Row(c)) {
                        const J2KRect& r = rows->ComponentRect(c);
                        out.PutRow(c, row, int32_t(rows->Width(c)), int64_t(r.x0) - origins[c].first,
                                   int64_t(r.y0) - origins[c].second + y);
                    }
            }
        }
        return true;
    });
}

// OpenJPEG sizes its work by the headers: the code-stream is first read by
// our own header and tile-part readers for its sizes and held to the same
// checks (sizes against the bytes there are, every tile complete), so
// OpenJPEG gets no code-stream that declares more than it holds. What only
// OpenJPEG decodes (RGN, packed packet headers, high-throughput blocks) is
// read past, not refused. OpenJPEG reads on past damage our own codec finds
// in packet headers (padding bits that are not zero, packets running past
// their tile-part, bytes after a tile's last packet that are not fill)
// without a word: a walk over every tile's packet headers
// (DJP2Codestream::WalkPackets) refuses the stream as our own codec refuses
// it, and tells the log of fill after a tile's last packet as its decoding
// does. The answer says whether OpenJPEG can decode every tile, and
// hold the whole image it is handed, at a cost the bytes pay for
// (OpenJpegAffords, OpenJpegAffordsImage), read every tile-part header
// (OpenJpegReadsTileParts) with the decomposition levels its packets were
// coded with (OpenJpegReadsLevels), name every tile's packets as our own
// codec does (OpenJpegReadsProgression) and read every tile's packet
// headers as their encoder wrote them, as the walk found
// (OpenJpegReadsLengths), `why`
// telling why not; -1 when the stream is refused.
// `everyPassTerminated` tells whether every tile's coding styles terminate
// each coding pass (TerminatesEveryPass). `used` becomes the bytes that
// hold the code-stream as our own reading ends it: up to the end marker
// that ends a last tile-part of length 0, or that follows the last
// tile-part (what follows belongs to no tile, and OpenJPEG, which would
// read it as more of the code-stream, is not given it), or, where there is
// none, up to the end of the last tile-part; `ended` tells whether they end
// with that marker.
int CheckForOpenJpeg(const uint8_t* data, int32_t length, const std::string& name, Planes8& out,
                     bool& everyPassTerminated, int32_t& used, bool& ended, const char*& why) {
    bool affords = true, readable = true, lengths = true, levels = true, progression = true;
    everyPassTerminated = true;
    used = length;
    ended = true;
    if (!WithCodestream(data, length, true, name, [&](DJP2Codestream<MemoryBoundedInputBE>& cs) {
            if (!IndexTiles(cs, name))
                return false;
            out.transform = TransformOf(cs);
            affords = OpenJpegAffordsImage(cs.MainHeader(), uint64_t(length));
            J2KWalkOutput walk(J2KLogOutput::tile());
            uint64_t marker = 0;  // past the first end marker the walk met
            for (uint32_t t = 0; t < cs.TileCount(); ++t) {
                affords = affords && OpenJpegAffords(cs.Tile(t));
                readable = readable && OpenJpegReadsTileParts(cs.Tile(t));
                levels = levels && OpenJpegReadsLevels(cs.Tile(t));
                progression = progression && OpenJpegReadsProgression(cs.Tile(t));
                everyPassTerminated = everyPassTerminated && TerminatesEveryPass(cs.Tile(t));
                const uint64_t end = cs.WalkPackets(t, &walk);
                lengths = lengths && OpenJpegReadsLengths(cs.Tile(t));
                if (end != 0 && (marker == 0 || end < marker))
                    marker = end;
            }
            ended = marker != 0 || cs.EndMarkerMet();
            used = int32_t(marker != 0 ? marker : cs.IndexedEnd());
            return true;
        }))
        return -1;
    why = !readable      ? kOpenJpegHeaderRefusal
          : !levels      ? kOpenJpegLevelsRefusal
          : !progression ? kOpenJpegProgressionRefusal
          : !lengths     ? kOpenJpegLengthsRefusal
                         : kOpenJpegRefusal;
    return affords && readable && levels && progression && lengths ? 1 : 0;
}

// OpenJPEG over the tile bytes, at resolution reduction `reduce` (0 full
// size); a code-stream whose tiles would cost OpenJPEG more than their bytes
// pay for goes to our own codec when `own` allows it, else is refused.
bool DecodeOpenJpeg(const uint8_t* data, int32_t length, Planes8& out, const std::string& name, int32_t reduce = 0,
                    bool own = false) {
    bool everyPassTerminated = true, ended = true;
    int32_t used = length;
    const char* why = nullptr;
    const int check = CheckForOpenJpeg(data, length, name, out, everyPassTerminated, used, ended, why);
    if (check < 0)
        return false;
    if (check == 0) {
        if (own)
            return DecodeOwn(data, length, out, name);
        RefuseTile(name, why);
        return false;
    }
    // OpenJPEG refuses a code-stream that stops without its end marker, and
    // takes the last two bytes of a last tile-part of length 0 for it: one
    // without is given the marker after its last tile-part.
    vq_opj_damage said;
    opj_image_t* img = vq_opj_decode_j2k(data, used, reduce, &said, !ended, true);
    if (!img) {
        // A failed predictable termination tells of damage only where the
        // encoder terminated every pass (vq_opj_termination_report); else
        // our own codec, which checks the terminations the encoder made,
        // decodes the tile.
        if (own && !everyPassTerminated && vq_opj_termination_report(said))
            return DecodeOwn(data, length, out, name);
        // OpenJPEG failed, or read past damage that it reports: the tile is
        // refused in one line, as our own codec refuses one whose damage it
        // finds.
        RefuseTile(name, vq_opj_refusal(said));
        return false;
    }
    bool ok = img->numcomps > 0;
    try {
        out.imageSize = IntPair(int(img->x1 - img->x0), int(img->y1 - img->y0));
        for (uint32_t c = 0; ok && c < img->numcomps; ++c) {
            const opj_image_comp_t& k = img->comps[c];
            if (!k.data || k.prec < 1 || k.prec > 32) {
                ok = false;
                break;
            }
            AddComponent(out, PlaneRef(k.data, int32_t(k.w * 4)), DJP2BitDepth(int32_t(k.prec) - 1, k.sgnd != 0),
                         IntPair(int(k.w), int(k.h)), IntPair(int(k.dx), int(k.dy)));
        }
    } catch (...) {
        ok = false;
    }
    opj_image_destroy(img);
    return ok;
}

// Decodes tile `name`'s code-stream by the codec of `kind`.
bool Decode(int32_t kind, const uint8_t* data, int32_t length, Planes8& out, const std::string& name) {
    if (kind == 0)
        return DecodeOwn(data, length, out, name);
    if (kind == 2)
        return DecodeOpenJpeg(data, length, out, name, 0, true);
    return false;
}

bool CheckInput(const uint8_t* data, int32_t length) {
    if (!data) {
        std::fprintf(stderr, "Bad tile data to J2K decoder\n");
        return false;
    }
    if (length <= 0) {
        std::fprintf(stderr, "Data length 0 to J2K decoder\n");
        return false;
    }
    return true;
}

// The image size a code-stream's SIZ segment declares, (0, 0) when the bytes
// do not begin with SOC and SIZ.
IntPair DeclaredSize(const uint8_t* d, int32_t length) {
    if (length < 24 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51)
        return IntPair(0, 0);
    const auto be32 = [&](int at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    };
    const uint32_t x1 = be32(8), y1 = be32(12), x0 = be32(16), y0 = be32(20);
    if (x0 >= x1 || y0 >= y1 || x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX)
        return IntPair(0, 0);
    return IntPair(int32_t(x1 - x0), int32_t(y1 - y0));
}

// The sampling factors (XRsiz, YRsiz) of every component a code-stream's SIZ
// segment declares; none when the bytes do not hold the whole segment.
std::vector<IntPair> DeclaredSampling(const uint8_t* d, int32_t length) {
    std::vector<IntPair> sampling;
    if (DeclaredSize(d, length) == IntPair(0, 0) || length < 42)
        return sampling;
    const uint32_t n = uint32_t(d[40]) << 8 | d[41];
    if (int64_t(42) + 3 * int64_t(n) > length)
        return sampling;
    for (uint32_t c = 0; c < n; ++c)
        sampling.emplace_back(d[42 + 3 * c + 1], d[42 + 3 * c + 2]);
    return sampling;
}

// The component transform the main header at the start of `d` asks for: the
// MCT byte of its last COD segment before the first tile-part (a value the
// codec does not know counting as 0, as the codec reads it); -1 when the
// bytes hold no SIZ segment, or no COD segment before they end.
int DeclaredTransform(const uint8_t* d, int32_t length) {
    if (DeclaredSize(d, length) == IntPair(0, 0))
        return -1;
    const auto be16 = [&](int64_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; };
    int transform = -1;
    // Marker segments from SIZ on: marker, length (with itself), body; a
    // marker without a segment is two bytes alone.
    for (int64_t at = 2; at + 4 <= length;) {
        if (IsMarkerWithoutSegment(be16(at))) {
            at += 2;
            continue;
        }
        const uint32_t marker = be16(at), size = be16(at + 2);
        if (marker < 0xFF00 || marker == 0xFF90 || marker == 0xFF93 || marker == 0xFFD9 || size < 2)
            break;
        // COD: Scod, progression order, layers (2 bytes), MCT.
        if (marker == 0xFF52 && size >= 7 && at + 9 <= length)
            transform = d[at + 8] == 1 ? 1 : 0;
        at += 2 + int64_t(size);
    }
    return transform;
}

// The subsampling code of the sampling factors of a tile's components (see
// J2KTileSubsampling).
int SubsamplingCode(const std::vector<IntPair>& s) {
    if (s.empty() || s.size() > kMaxTileComponents || s[0] != IntPair(1, 1))
        return 5;
    // Grey, with or without alpha: as a JP2 file of one colour component says.
    if (s.size() < 3)
        return 1;
    if (s[1] != s[2])
        return 5;
    if (s[1] == IntPair(1, 1))
        return 1;
    if (s[1] == IntPair(2, 1))
        return 2;
    if (s[1] == IntPair(1, 2))
        return 3;
    return s[1] == IntPair(2, 2) ? 4 : 5;
}

// How a tile of the given component sampling is sampled (J2KTileSampling).
J2KTileSampling SamplingOf(const std::vector<IntPair>& sampling) {
    J2KTileSampling s;
    s.subsampling = SubsamplingCode(sampling);
    s.grey = s.subsampling == 1 && sampling.size() < 3;
    return s;
}

// "is grey (one component)" or "samples its chroma 2x1 (1x1, 2x1, 2x1)":
// how the first tile of a level is sampled, in words.
std::string SamplingWords(J2KTileSampling s) {
    static const IntPair kChroma[4] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    if (s.grey)
        return "is grey (one component)";
    const IntPair chroma = kChroma[s.subsampling - 1];
    return "samples its chroma " + SamplingList({chroma}) + " (" + SamplingList({IntPair(1, 1), chroma, chroma}) +
           ")";
}

// Whether tile `name`'s code-stream is sampled as the first tile of level
// `level` is (`held`; a code other than 1 to 4 checks nothing): both grey,
// or both of colour with the same chroma sampling. A tile coded otherwise
// would make planes or pixels other than the ones its level's sampling
// makes, so it is refused before anything is decoded, with both samplings
// in the job's log. Bytes without a readable SIZ segment, or of more
// components than a tile may have, are left to the checks and the decoding
// that refuse them.
bool SampledAsFile(const uint8_t* data, int32_t length, J2KTileSampling held, int level, const std::string& name) {
    if (held.subsampling < 1 || held.subsampling > 4)
        return true;
    const std::vector<IntPair> sampling = DeclaredSampling(data, length);
    if (sampling.empty() || sampling.size() > kMaxTileComponents)
        return true;
    const J2KTileSampling tile = SamplingOf(sampling);
    if (tile.subsampling == held.subsampling && tile.grey == held.grey)
        return true;
    const std::string own = tile.grey ? std::string("its code-stream is grey (") +
                                            (sampling.size() == 1 ? "one component" : "one component and alpha") + ")"
                                      : "its code-stream's components are sampled " + SamplingList(sampling);
    RefuseTile(name, own + ", where the first tile of level " + std::to_string(level) + " " + SamplingWords(held));
    return false;
}

// A tile's code-stream comes from an untrusted file: one that declares an
// image larger than the stored tile is refused before anything is decoded
// (its planes would be sized by the code-stream, not by the tile), with both
// sizes in the job's log under the tile's name.
bool FitsTile(const uint8_t* data, int32_t length, IntPair tile, const std::string& name) {
    if (tile.first <= 0 || tile.second <= 0)
        return true;
    const IntPair s = DeclaredSize(data, length);
    if (s.first <= tile.first && s.second <= tile.second)
        return true;
    RefuseTile(name, "its code-stream declares " + SizeText(s) + " pixels, more than the stored tile's " +
                         SizeText(tile));
    return false;
}

// Tells the job's log that a tile's code-stream makes fewer samples than the
// tile shows: what it makes would leave pixels that were never decoded.
void RefuseShort(const std::string& name, const char* what, IntPair made, IntPair shown) {
    RefuseTile(name, std::string("its code-stream's ") + what + " holds " + SizeText(made) + " samples, fewer than the " +
                         SizeText(shown) + " the tile shows");
}

// Whether the first component that tile `name`'s main header declares
// covers the part the tile shows (`shown`), as it must once decoded: a
// code-stream that does not is refused from its header, in the words of
// the refusal after decoding, before any memory is made for the tile's
// pixels (a 64 x 64 code-stream in a tile said to be 524352 x 64 would
// otherwise cost the whole tile's container). Bytes without a readable SIZ
// segment are left to the codec, which refuses them.
bool HeaderCovers(const uint8_t* data, int32_t length, IntPair shown, const std::string& name) {
    const IntPair image = DeclaredSize(data, length);
    const std::vector<IntPair> sampling = DeclaredSampling(data, length);
    if (image == IntPair(0, 0) || sampling.empty() || shown.first <= 0 || shown.second <= 0)
        return true;
    const IntPair s = sampling[0];
    if (s.first < 1 || s.second < 1)
        return true;
    // No decoding makes more of the component than this.
    const IntPair most((image.first + s.first - 1) / s.first, (image.second + s.second - 1) / s.second);
    if (most.first >= shown.first && most.second >= shown.second)
        return true;
    RefuseShort(name, "first component", most, shown);
    return false;
}

bool Is422(const Planes8& p) {
    return p.comps.size() == 3 && p.comps[1].sampling == IntPair(2, 1) && p.comps[2].sampling == IntPair(2, 1) &&
           p.comps[0].sampling == IntPair(1, 1);
}
bool Is444(const Planes8& p) {
    for (const auto& c : p.comps)
        if (c.sampling != IntPair(1, 1))
            return false;
    return true;
}

// The pixels a tile's components make: one grey component (a second, alpha,
// is dropped); three or four at full resolution (alpha of a fourth dropped)
// taken as R, G, B; or Y with Cb and Cr sampled alike, halved across, down
// or both, or at full resolution where they are declared Y, Cb, Cr (the
// file's compression says so, and no component transform of the
// code-stream made R, G, B of them), converted from YCbCr. Anything else
// makes no picture.
enum class TilePixels { None, Grey, Rgb, Ycc };

TilePixels PixelsOf(const std::vector<IntPair>& sampling, bool fullYcc = false) {
    const size_t n = sampling.size();
    if (n == 1 || n == 2)
        return TilePixels::Grey;
    const bool all11 = std::all_of(sampling.begin(), sampling.end(), [](IntPair s) { return s == IntPair(1, 1); });
    if ((n == 3 || n == 4) && all11)
        return fullYcc ? TilePixels::Ycc : TilePixels::Rgb;
    if (n != 3)
        return TilePixels::None;
    const IntPair c = sampling[1];
    if (sampling[0] == IntPair(1, 1) && sampling[2] == c && c.first >= 1 && c.first <= 2 && c.second >= 1 &&
        c.second <= 2)
        return TilePixels::Ycc;
    return TilePixels::None;
}

// The sampling factors of the chroma of a tile's components ((1, 1) for
// grey and full-resolution colour).
IntPair ChromaSampling(const std::vector<IntPair>& sampling) {
    return sampling.size() == 3 ? sampling[1] : IntPair(1, 1);
}
std::vector<IntPair> SamplingOfPlanes(const Planes8& p) {
    std::vector<IntPair> sampling;
    for (const Planes8::Component& c : p.comps)
        sampling.push_back(c.sampling);
    return sampling;
}

// Whether every component covers the visible part of an RGB tile: a
// code-stream smaller than the tile it claims to be would leave pixels
// unfilled, and is refused under the tile's name. Subsampled chroma covers
// what its sampling makes of the visible part.
bool CoversRgb(const Planes8& p, IntPair crop, const std::string& name) {
    const Planes8::Component& c0 = p.comps[0];
    if (crop.first <= 0 || crop.second <= 0)
        return false;
    if (c0.size.first < crop.first || c0.size.second < crop.second) {
        RefuseShort(name, "first component", c0.size, crop);
        return false;
    }
    const IntPair f = ChromaSampling(SamplingOfPlanes(p));
    if (f != IntPair(1, 1))
        for (size_t k = 1; k < 3; ++k) {
            const IntPair size = p.comps[k].size;
            if (int64_t(f.first) * size.first < crop.first || int64_t(f.second) * size.second < crop.second) {
                RefuseShort(name, k == 1 ? "second component" : "third component", size,
                            IntPair((crop.first + f.first - 1) / f.first, (crop.second + f.second - 1) / f.second));
                return false;
            }
        }
    return true;
}

// Whether the rows of a tile's pixels come out of its components' rows as
// they are decoded (vq_J2KTileRows): they do unless its chroma is halved
// down, which needs the chroma row after the pixel row's.
bool RowsTake(const std::vector<IntPair>& sampling) {
    return PixelsOf(sampling) != TilePixels::None && ChromaSampling(sampling).second == 1;
}

// Tells the job's log why tile `name`, sampled so, is refused before it is
// decoded: its components make no pixels, or (`rows`) none row by row.
void ReportUnusableSampling(const std::vector<IntPair>& sampling, const std::string& name, bool rows = false) {
    if (sampling.size() > kMaxTileComponents) {
        RefuseTile(name, TooManyComponents(sampling.size()));
        return;
    }
    if (rows) {
        RefuseTile(name, "its code-stream's components are sampled " + SamplingList(sampling) +
                             ", which cannot be decoded row by row (a tile this large can be, grey, of "
                             "full-resolution colour, or of Y, Cb, Cr with chroma halved across only)");
        return;
    }
    RefuseTile(name, "its code-stream's components are sampled " + SamplingList(sampling) +
                         ", which cannot be turned into pixels (only grey, full-resolution colour and Y, Cb, Cr "
                         "with Cb and Cr sampled alike, at full resolution or halved across, down or both, can)");
}

// The chroma samples of one pixel row, w of them at `out` (w + 2 bytes), from
// chroma sampled `f`: `nearRow` the chroma row of the pixel row and, for
// chroma halved down, `farRow` the one on the pixel row's other side (the
// row above for an even pixel row, below for an odd one, repeated at the
// edges). Halved chroma is up-sampled with the triangle filter (3/4 of the
// nearer sample, 1/4 of the farther), as the JPEG library's decoder and the
// engine's planes do; chroma at full resolution is the row itself.
const uint8_t* ChromaRow(IntPair f, const uint8_t* nearRow, const uint8_t* farRow, int w, bool evenRow,
                         uint8_t* out) {
    const int cw = (w + f.first - 1) / f.first;
    if (f == IntPair(1, 1))
        return nearRow;
    if (f == IntPair(2, 1)) {
        upsampleRowH2V1Triangle(nearRow, cw, out);
        return out;
    }
    if (f == IntPair(2, 2)) {
        upsampleRowH2V2Triangle(nearRow, farRow, cw, out);
        return out;
    }
    const int bias = evenRow ? 1 : 2;
    for (int x = 0; x < w; ++x)
        out[x] = uint8_t((3 * nearRow[x] + farRow[x] + bias) >> 2);
    return out;
}

// One row of a tile as w RGB pixels at `row`: s0 of w samples; for RGB, s1
// and s2 of w samples; for Y, Cb, Cr the chroma rows of the pixel row and
// the far ones of ChromaRow (chroma sampled `f`), up-sampled into up1 and
// up2 (w + 2 bytes each) and turned from YCbCr to RGB. A code-stream's own
// component transform gave RGB.
void RgbRow(TilePixels kind, IntPair f, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2,
            const uint8_t* far1, const uint8_t* far2, int w, bool evenRow, uint8_t* row, uint8_t* up1,
            uint8_t* up2) {
    if (kind == TilePixels::Grey) {
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = s0[x];
        return;
    }
    if (kind == TilePixels::Ycc) {
        const uint8_t* src[3] = {s0, ChromaRow(f, s1, far1, w, evenRow, up1), ChromaRow(f, s2, far2, w, evenRow, up2)};
        ycbcrPlanesToRgbPixels(src, w, row, 3 * w, PrimSize{w, 1});
        return;
    }
    for (int x = 0; x < w; ++x) {
        row[3 * x] = s0[x];
        row[3 * x + 1] = s1[x];
        row[3 * x + 2] = s2[x];
    }
}

// Writes the visible part (crop) of a tile whose components make pixels of
// `kind` into the RGB container; components placed in its channels are
// taken from there.
void WriteRgb(const Planes8& p, imageContainer* dst, IntPair crop, TilePixels kind) {
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    const int w = std::min(dst->getWidth(), crop.first), h = std::min(dst->getHeight(), crop.second);
    const IntPair f = kind == TilePixels::Ycc ? ChromaSampling(SamplingOfPlanes(p)) : IntPair(1, 1);
    const int chroma = (w + f.first - 1) / f.first;
    std::vector<uint8_t> up1(size_t(w) + 2), up2(size_t(w) + 2), g0, g1, g2, h1, h2;
    for (int y = 0; y < h; ++y) {
        // Each row is gathered before the pixels are written over it.
        const uint8_t* s0 = GatherRow(p.comps[0], y, w, g0);
        const uint8_t *s1 = nullptr, *s2 = nullptr, *far1 = nullptr, *far2 = nullptr;
        if (kind != TilePixels::Grey) {
            const int r = y / f.second, last = p.comps[1].size.second - 1;
            s1 = GatherRow(p.comps[1], r, chroma, g1);
            s2 = GatherRow(p.comps[2], r, chroma, g2);
            if (f.second == 2) {
                const int other = std::clamp(y % 2 == 0 ? r - 1 : r + 1, 0, last);
                far1 = GatherRow(p.comps[1], other, chroma, h1);
                far2 = GatherRow(p.comps[2], other, chroma, h2);
            }
        }
        RgbRow(kind, f, s0, s1, s2, far1, far2, w, y % 2 == 0, px + ptrdiff_t(y) * step, up1.data(), up2.data());
    }
    dst->unlockPixels();
}

// Writes a byte plane into a one-plane container over the container's
// visible size, which the caller has made no larger than the plane.
void WritePlane(imageContainer* dst, const Planes8::Component& c) {
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    const int w = dst->getWidth(), h = dst->getHeight();
    std::vector<uint8_t> scratch;
    for (int y = 0; y < h; ++y)
        std::copy_n(GatherRow(c, y, w, scratch), w, px + ptrdiff_t(y) * step);
    dst->unlockPixels();
}

// 16-bit tiles decoded without a stored tile size keep their depth: one grey
// component (a second, alpha, is dropped) becomes 16-bit grey, three or four
// components of full chroma become 48-bit RGB (alpha dropped), every sample
// brought to 16 unsigned bits. -1 when the tile is not such a tile (it then
// goes the 8-bit way), else whether it was written.
int Write16(Planes8& p, imageContainer* dst) {
    const size_t n = p.comps.size();
    const size_t used = n <= 2 ? 1 : (n <= 4 && Is444(p) ? 3 : 0);
    if (used == 0 || p.comps[0].sampling != IntPair(1, 1))
        return -1;
    const IntPair size = p.comps[0].size;
    for (size_t k = 0; k < used; ++k)
        if (p.comps[k].wide.empty() || p.comps[k].size != size)
            return -1;
    if (!dst->create(used == 1 ? vq_fmtGray16 : vq_fmtRGB48, size.first, size.second, false))
        return 0;
    uint8_t* px = nullptr;
    int32_t step = 0;
    dst->lockPixels(&px, &step);
    for (int y = 0; y < size.second; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(px + ptrdiff_t(y) * step);
        for (int x = 0; x < size.first; ++x)
            for (size_t k = 0; k < used; ++k)
                row[size_t(x) * used + k] = p.comps[k].wide[size_t(y) * size_t(size.first) + size_t(x)];
    }
    dst->unlockPixels();
    return 1;
}

} // namespace

int J2KTileSubsampling(const uint8_t* data, int32_t length) {
    return SubsamplingCode(DeclaredSampling(data, std::min(length, kJ2KSizPrefixLength)));
}

J2KTileSampling J2KTileSamplingOf(const uint8_t* data, int32_t length) {
    return SamplingOf(DeclaredSampling(data, std::min(length, kJ2KSizPrefixLength)));
}

int J2KLevelSubsampling(J2KTileSampling level, bool planes, int file) {
    if (level.subsampling < 1 || level.subsampling > 4)
        return file;
    return level.subsampling == 1 && planes ? 5 : level.subsampling;
}

bool J2KTileHeaderAccepted(const uint8_t* data, int32_t length, IntPair position, int level) {
    if (data == nullptr || length <= 0)
        return true;
    const std::string why = TransformRefusal(uint32_t(std::max(DeclaredTransform(data, length), 0)),
                                             DeclaredSampling(data, length));
    if (why.empty())
        return true;
    RefuseTile(TileName(position, level), why);
    return false;
}

bool J2KTileMakesPixels(const uint8_t* data, int32_t length, IntPair position, int level, bool rows) {
    const std::vector<IntPair> sampling = data == nullptr ? std::vector<IntPair>() : DeclaredSampling(data, length);
    if (sampling.empty() || (PixelsOf(sampling) != TilePixels::None && (!rows || RowsTake(sampling))))
        return true;
    ReportUnusableSampling(sampling, TileName(position, level), rows && PixelsOf(sampling) != TilePixels::None);
    return false;
}

vq_TIFFJ2KTileDecoder* createTIFFJ2KTileDecoder() {
    auto* d = new (std::nothrow) vq_TIFFJ2KTileDecoder;
    if (d)
        d->addRef();
    return d;
}

IntPair vq_TIFFJ2KTileDecoder::getTileDimensions(vq_stream* stream) {
    uint8_t b[40];
    if (!stream || stream->read(b, 6) != 6)
        return IntPair(0, 0);
    if (b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51)
        return IntPair(0, 0);
    if (stream->read(b, 34) != 34)
        return IntPair(0, 0);
    const auto be32 = [&](int at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    // Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz.
    return IntPair(int(be32(2) - be32(10)), int(be32(6) - be32(14)));
}

J2KTileSampling J2KLevelSampling(const std::vector<J2KTileSampling>& levels, int level) {
    return level >= 0 && size_t(level) < levels.size() ? levels[size_t(level)] : J2KTileSampling();
}

IntPair vq_TIFFJ2KTileDecoder::cropSize(const IntPair& position, int level, IntPair size) const {
    if (level < 0 || size_t(level) >= tileCounts.size() || size_t(level) >= edgeSizes.size())
        return size;
    if (position.first == tileCounts[level].first - 1)
        size.first = edgeSizes[level].first;
    if (position.second == tileCounts[level].second - 1)
        size.second = edgeSizes[level].second;
    return size;
}

bool vq_TIFFJ2KTileDecoder::decodeTile(const IntPair& position, int level, const uint8_t* data, int32_t length,
                                       imageContainer* dst) {
    if (!CheckInput(data, length) || !dst)
        return false;
    const bool tiled = tileSize.first > 0 && tileSize.second > 0;
    const std::string name = TileName(position, level);
    if (!FitsTile(data, length, tileSize, name) || !J2KTileHeaderAccepted(data, length, position, level) ||
        !SampledAsFile(data, length, J2KLevelSampling(levelSamplings, level), level, name))
        return false;
    Planes8 p;
    p.keepWide = !tiled;
    // A tile of a stored size that its header says becomes pixels gets its
    // pixels first, and the components they take at full resolution are
    // decoded straight into their channels (subsampled chroma into planes of
    // its own); the other components are not kept.
    const std::vector<IntPair> sampling = DeclaredSampling(data, length);
    const size_t declared = sampling.size();
    const TilePixels kind = PixelsOf(sampling);
    // A tile whose components make no picture is refused from its header,
    // before anything is decoded (a stream without a readable header is
    // refused by the codec).
    if (declared > 0 && kind == TilePixels::None) {
        ReportUnusableSampling(sampling, name);
        return false;
    }
    const bool subsampled = ChromaSampling(sampling) != IntPair(1, 1);
    const size_t channels = kind == TilePixels::None ? 0 : kind == TilePixels::Grey || subsampled ? 1 : 3;
    const bool placed = tiled && channels > 0;
    // The container is made at the stored tile's size only for a code-stream
    // that covers what the tile shows.
    if (tiled && !HeaderCovers(data, length, cropSize(position, level, tileSize), name))
        return false;
    uint8_t* px = nullptr;
    int32_t step = 0;
    if (placed) {
        if (!dst->create(vq_fmtRGB24, tileSize.first, tileSize.second, false))
            return false;
        dst->lockPixels(&px, &step);
        for (size_t k = 0; k < channels; ++k)
            p.places.push_back(Planes8::Place{px + k, step, 3, tileSize});
        // Alpha after grey or colour is dropped; subsampled chroma has planes.
        if (!subsampled && declared > channels)
            p.places.push_back(Planes8::Place{});
    }
    const bool decoded = Decode(decoderKind, data, length, p, name) && !p.comps.empty();
    if (placed)
        dst->unlockPixels();
    if (!decoded)
        return false;
    // Full-resolution colour that the file declares Y, Cb, Cr is converted
    // from YCbCr unless the code-stream's own transform made R, G, B of it;
    // a code-stream that transforms some of its tiles only holds both.
    const std::vector<IntPair> made = SamplingOfPlanes(p);
    if (codestreamsYCbCr && PixelsOf(made) == TilePixels::Rgb && p.transform == CodestreamTransform::mixed) {
        RefuseTile(name, "its code-stream's tiles take the component transform unalike, so some hold R, G, B and "
                         "others the Y, Cb, Cr the file declares");
        return false;
    }
    const TilePixels pixels = PixelsOf(made, codestreamsYCbCr && p.transform == CodestreamTransform::none);
    if (!tiled && p.comps[0].depth.bits == 15 && pixels != TilePixels::Ycc) {
        const int written = Write16(p, dst);
        if (written >= 0)
            return written == 1;
    }
    if (pixels == TilePixels::None)
        return false;
    const IntPair full = tiled ? tileSize : p.imageSize;
    const IntPair crop = tiled ? cropSize(position, level, tileSize) : full;
    if (!CoversRgb(p, crop, name) || (!placed && !dst->create(vq_fmtRGB24, full.first, full.second, false)))
        return false;
    if (!dst->crop(crop.first, crop.second))
        std::fprintf(stderr, "Crop failed in tiff tile decoder\n");
    WriteRgb(p, dst, crop, pixels);
    return true;
}

bool vq_TIFFJ2KTileDecoder::decodeTileReduced(const uint8_t* data, int32_t length, int32_t reduction,
                                              imageContainer* dst) {
    if (!CheckInput(data, length) || !dst || reduction < 0 || reduction > 30)
        return false;
    if (!FitsTile(data, length, tileSize, "JPEG 2000 tile"))
        return false;
    Planes8 p;
    if (!DecodeOpenJpeg(data, length, p, "JPEG 2000 tile", reduction) || !Is422(p))
        return false;
    // The tile at that reduction, each side divided with rounding up as the
    // code-stream's own reduced resolution is (a side of 255 gives 128 at one
    // step, not 127).
    const int64_t step = int64_t(1) << reduction;
    const bool tiled = tileSize.first > 0 && tileSize.second > 0;
    const IntPair size = tiled ? IntPair(int32_t((tileSize.first + step - 1) / step),
                                         int32_t((tileSize.second + step - 1) / step))
                               : p.comps[0].size;
    if (!CoversRgb(p, size, "JPEG 2000 tile") || !dst->create(vq_fmtRGB24, size.first, size.second, false))
        return false;
    WriteRgb(p, dst, size, TilePixels::Ycc);
    return true;
}

bool vq_TIFFJ2KTileDecoder::decodeTileYCbCr(const IntPair& position, int level, const uint8_t* data,
                                            int32_t length, imageContainer* y, imageContainer* cb,
                                            imageContainer* cr) {
    if (!CheckInput(data, length) || !y || !cb || !cr)
        return false;
    const std::string name = TileName(position, level);
    if (!FitsTile(data, length, tileSize, name) || !J2KTileHeaderAccepted(data, length, position, level) ||
        !SampledAsFile(data, length, J2KLevelSampling(levelSamplings, level), level, name))
        return false;
    Planes8 p;
    // The mark says whether this decoding, not an earlier one, was stopped.
    clearReadStoppedByCancel();
    const bool decoded = Decode(decoderKind, data, length, p, name);
    if (!decoded || p.comps.size() < 3) {
        // The OpenJPEG road says so on the standard error stream too, besides
        // the line that tells the job's log why; a decoding the cancel
        // stopped failed at nothing.
        if (decoderKind == 2 && !readStoppedByCancel())
            std::fprintf(stderr, "Failed to decode J2000\r\n");
        if (decoded)
            RefuseTile(name, "its code-stream has " + std::to_string(p.comps.size()) +
                                 " components, not the three of Y, Cb and Cr planes");
        return false;
    }
    IntPair crop = tileCounts.empty() ? IntPair(0, 0) : cropSize(position, level, tileSize);
    if (crop.first == 0 || crop.second == 0)
        crop = p.imageSize;
    IntPair chroma;
    CeilDivPair(chroma, crop, p.comps[1].sampling);
    imageContainer* out[3] = {y, cb, cr};
    const int32_t formats[3] = {vq_fmtPlaneY, vq_fmtPlaneCb, vq_fmtPlaneCr};
    for (int k = 0; k < 3; ++k) {
        const Planes8::Component& c = p.comps[k];
        const IntPair want = k == 0 ? crop : chroma;
        // Planes come at the decoded component sizes; a code-stream that does
        // not cover the visible part would show samples that were never
        // decoded, so it is refused.
        if (want.first <= 0 || want.second <= 0)
            return false;
        if (c.size.first < want.first || c.size.second < want.second) {
            static const char* const names[3] = {"Y component", "Cb component", "Cr component"};
            RefuseShort(name, names[k], c.size, want);
            return false;
        }
        if (!out[k]->create(formats[k], c.size.first, c.size.second, false))
            return false;
        out[k]->crop(want.first, want.second);
        WritePlane(out[k], c);
    }
    return true;
}

// The tile's code-stream, the band of its own tiles being decoded, and one
// row of each component the pixels take, in bytes, across the whole image.
struct vq_J2KTileRows::State {
    MemoryBoundedInputBE input;
    DJP2Codestream<MemoryBoundedInputBE> cs;
    TilePixels kind = TilePixels::None;
    IntPair chroma{1, 1};  // the chroma's sampling factors (halved across at most)
    std::string name;  // the tile as the job's log names it
    IntPair visible;
    uint32_t used = 0;  // components the pixels take
    std::vector<DJP2BitDepth> depths;
    std::vector<uint32_t> origins;           // per component, its first column on its own grid
    std::vector<std::vector<uint8_t>> row8;  // per component taken, the image's row in bytes
    std::vector<int32_t> wide;
    std::vector<uint8_t> up1, up2;
    // The code-stream tiles of the band, each decoded row by row (IndexTiles
    // let no other tile through).
    std::vector<std::unique_ptr<DJP2TileRows>> band;
    uint32_t nextBand = 0;
    uint32_t bandRowsLeft = 0;
    std::atomic<int32_t> made{0};
    bool failed = false;  // a decoding failed or was cancelled: no more rows

    // `width` samples of component c from column x of the image's row.
    void Put(uint32_t c, const int32_t* samples, uint32_t width, int64_t x) {
        std::vector<uint8_t>& out = row8[c];
        if (x < 0 || x >= int64_t(out.size()))
            return;
        const int32_t w = int32_t(std::min<int64_t>(width, int64_t(out.size()) - x));
        wide.resize(size_t(w));
        ConvertComponentTo8u(PlaneRef(const_cast<int32_t*>(samples), w * 4), depths[c], IntPair(w, 1),
                             PlaneRef(wide.data(), w * 4));
        convert32sTo8uC1(wide.data(), w * 4, out.data() + x, w, PrimSize{w, 1});
    }

    // Decodes the next band of code-stream tiles up to their first rows.
    void StartBand() {
        const DJP2MainHeader& h = cs.MainHeader();
        const IntPair grid = h.TileGrid();
        if (int64_t(nextBand) >= grid.second)
            ThrowDiagn<DJP2CSException, 0>();
        band.clear();
        const uint32_t first = nextBand * uint32_t(grid.first);
        for (uint32_t t = first; t < first + uint32_t(grid.first); ++t) {
            StopWhenCancelled();
            band.push_back(cs.TileRows(t));
        }
        bandRowsLeft = cs.TileRect(first).height;
        ++nextBand;
    }

    // Makes the image's next row into row8.
    void NextImageRow() {
        if (bandRowsLeft == 0)
            StartBand();
        for (const std::unique_ptr<DJP2TileRows>& rows : band) {
            rows->NextRow();
            for (uint32_t c = 0; c < used; ++c)
                if (const int32_t* r = rows->Row(c))
                    Put(c, r, rows->Width(c), int64_t(rows->ComponentRect(c).x0) - origins[c]);
        }
        --bandRowsLeft;
    }
};

vq_J2KTileRows::vq_J2KTileRows() = default;
vq_J2KTileRows::~vq_J2KTileRows() = default;

int32_t vq_J2KTileRows::rowsMade() const { return state ? state->made.load() : 0; }

bool vq_J2KTileRows::open(const uint8_t* data, int32_t length, IntPair stored, IntPair visible, IntPair position,
                          int level, J2KTileSampling held, bool ycbcr) {
    state.reset();
    const std::string name = TileName(position, level);
    if (!CheckInput(data, length) || !FitsTile(data, length, stored, name) ||
        !J2KTileHeaderAccepted(data, length, position, level) ||
        !SampledAsFile(data, length, held, level, name) || !J2KTileMakesPixels(data, length, position, level, true))
        return false;
    auto s = std::make_unique<State>();
    const bool opened = Guarded(name, [&] {
        s->input.Attach(data, uint64_t(length));
        s->cs.SetOutput(J2KLogOutput::tile());
        s->cs.AttachInput(&s->input);
        s->cs.ReadMainHeader();
        const DJP2MainHeader& h = s->cs.MainHeader();
        if (!UsableComponents(h, name))
            return false;
        std::vector<IntPair> declared;
        for (uint32_t c = 0; c < h.componentCount; ++c)
            declared.push_back(h.sampling[c]);
        s->kind = PixelsOf(declared);
        // Grey rows come from a component of full resolution.
        if (!RowsTake(declared) || declared[0] != IntPair(1, 1)) {
            ReportUnusableSampling(declared, name, s->kind != TilePixels::None);
            return false;
        }
        s->chroma = ChromaSampling(declared);
        // The code-stream must cover the visible part, or pixels would show
        // samples never decoded.
        if (visible.first <= 0 || visible.second <= 0)
            return false;
        if (h.imageRect.width < uint32_t(visible.first) || h.imageRect.height < uint32_t(visible.second)) {
            const auto side = [](uint32_t v) { return int32_t(std::min<uint32_t>(v, INT32_MAX)); };
            RefuseShort(name, "image", IntPair(side(h.imageRect.width), side(h.imageRect.height)), visible);
            return false;
        }
        if (!IndexTiles(s->cs, name))
            return false;
        // Full-resolution colour the file declares Y, Cb, Cr, as decodeTile
        // takes it.
        const CodestreamTransform transform = TransformOf(s->cs);
        if (ycbcr && s->kind == TilePixels::Rgb && transform == CodestreamTransform::mixed) {
            RefuseTile(name, "its code-stream's tiles take the component transform unalike, so some hold R, G, B "
                             "and others the Y, Cb, Cr the file declares");
            return false;
        }
        s->kind = PixelsOf(declared, ycbcr && transform == CodestreamTransform::none);
        s->used = s->kind == TilePixels::Grey ? 1 : 3;
        for (uint32_t c = 0; c < s->used; ++c) {
            const uint32_t dx = uint32_t(h.sampling[c].first);
            s->depths.emplace_back(h.ssiz[c] & 0x7F, (h.ssiz[c] & 0x80) != 0);
            s->origins.push_back(CeilDivU32(h.imageRect.x0, dx));
            s->row8.emplace_back(size_t(CeilDivU64(uint64_t(h.imageRect.x0) + h.imageRect.width, dx) -
                                        CeilDivU32(h.imageRect.x0, dx)),
                                 uint8_t(0));
        }
        s->up1.resize(size_t(visible.first) + 2);
        s->up2.resize(size_t(visible.first) + 2);
        s->visible = visible;
        s->name = name;
        return true;
    });
    if (opened)
        state = std::move(s);
    return opened;
}

bool vq_J2KTileRows::nextRows(uint8_t* dst, ptrdiff_t step, int32_t count) {
    if (!state || state->failed || !dst || count < 0 || state->made + int64_t(count) > state->visible.second)
        return false;
    State& s = *state;
    const bool ok = Guarded(s.name, [&] {
        for (int32_t i = 0; i < count; ++i) {
            StopWhenCancelled();
            s.NextImageRow();
            const uint8_t* s1 = s.used == 3 ? s.row8[1].data() : nullptr;
            const uint8_t* s2 = s.used == 3 ? s.row8[2].data() : nullptr;
            RgbRow(s.kind, s.chroma, s.row8[0].data(), s1, s2, nullptr, nullptr, s.visible.first, true,
                   dst + ptrdiff_t(i) * step, s.up1.data(), s.up2.data());
            ++s.made;
        }
        return true;
    });
    // A failed decoding leaves the rows unusable.
    s.failed = !ok;
    return ok;
}
