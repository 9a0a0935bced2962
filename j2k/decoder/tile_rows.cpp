// A tile decoded one row at a time: see tile_rows.h.
#include "j2k/decoder/tile_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "j2k/decoder/component_output.h"
#include "j2k/decoder/geometry.h"
#include "j2k/decoder/inverse_wavelet.h"
#include "primitives/core/set.h"
#include "primitives/image/arith/arith.h"
#include "primitives/image/shift/shift.h"
#include "primitives/vector/convert.h"

namespace {

constexpr uint32_t kLL = UINT32_MAX;  // level index of a component's LL band

// Component rows made by every decoding of the process (ComponentRowsMade).
std::atomic<uint64_t> componentRowsMade{0};

} // namespace

// The rows of one band, handed to the inverse wavelet top-down. The band is
// cut into the rows of its code-blocks (chunks); a chunk is decoded when the
// band's reader reaches it and dropped once the reader has passed it. Only
// its code-blocks with data are held, side by side in a plane of their own
// (their widths together times the chunk's height); every other column of
// the chunk reads as zero, so a chunk without a code-block with data holds
// nothing. The plane is kept for the next chunk with data.
class DJP2TileRows::BandRows : public DJP2RowSource {
public:
    DJP2TileRows* owner = nullptr;
    uint32_t component = 0, level = kLL, orientation = 0;
    J2KRect rect;  // the band on the reference grid's band coordinates
    bool reversible = true;
    float scale = 1.0f;            // dequantisation factor (9/7)
    const DJP2Band* band = nullptr;  // the copy's band: its coding and its notes
    std::vector<uint32_t> starts;  // first row of each chunk, then the band's height
    // The band's notes in row order, by chunk: those of chunk k are
    // notes[first[k]] .. notes[first[k + 1] - 1].
    std::vector<const DJP2BlockNote*> notes;
    std::vector<uint32_t> first;
    std::vector<DJP2CodeBlock::LastPlane> reach;  // of the notes of the chunk held
    uint32_t nextChunk = 0;  // the first chunk not yet decoded
    uint32_t next = 0;       // the next row to hand out

    // The chunk held: its rows, and its code-blocks with data as runs of
    // adjacent columns, left to right, each at its columns of the plane.
    struct Run {
        uint32_t x = 0;      // first column in the band
        uint32_t at = 0;     // first column in the plane
        uint32_t width = 0;
    };
    bool held = false;
    uint32_t begin = 0, end = 0;
    std::vector<Run> runs;
    DJP2PlaneBuffer plane;  // no samples while no chunk with data was held
    size_t planeBytes = 0;  // the plane's allocation

    void getRow(void* dst) override {
        if (rect.width == 0) {
            ++next;
            return;
        }
        if (!held || end <= next) {
            if (nextChunk + 1 >= starts.size() || starts[nextChunk] > next)
                throw std::logic_error("a band row was asked for past the band's code-blocks");
            owner->DecodeChunk(*this);
        }
        auto* out = static_cast<int32_t*>(dst);
        uint32_t x = 0;  // columns before x are written
        for (const Run& r : runs) {
            if (r.x > x)
                std::memset(out + x, 0, size_t(r.x - x) * 4);
            std::memcpy(out + r.x, plane.Row(int32_t(next - begin)) + r.at, size_t(r.width) * 4);
            x = std::max(x, r.x + r.width);
        }
        if (x < rect.width)
            std::memset(out + x, 0, size_t(rect.width - x) * 4);
        ++next;
    }

    // Holds a plane of at least width x height samples, all zero.
    void ZeroPlane(uint32_t width, uint32_t height) {
        if (uint32_t(plane.Size().first) < width || uint32_t(plane.Size().second) < height) {
            Release();
            plane.Allocate(width, height);
            planeBytes = size_t(plane.Ref().step) * height;
            owner->heldBytes_ += planeBytes;
            owner->peakBytes_ = std::max(owner->peakBytes_, owner->heldBytes_);
        }
        const PlaneRef& ref = plane.Ref();
        if (ref.data)
            setRoi8uC1(0, ref.data, ref.step, PrimSize{int32_t(4 * width), int32_t(height)});
    }
    void Release() {
        plane.Release();
        owner->heldBytes_ -= planeBytes;
        planeBytes = 0;
    }
};

bool DJP2TileRows::Streamable(const DJP2Tile& tile, const DJP2MainHeader& header, uint32_t reduction) {
    const uint32_t n = header.componentCount;
    if (n == 0)
        return false;
    const DJP2TileCoding& coding = tile.Coding();
    for (uint32_t c = 0; c < n; ++c)
        if (coding.style[c]->levels < reduction)
            return false;
    // The component transform runs over the first three components: the
    // rows take it sample by sample, as the whole tile does unless it
    // resamples them.
    if (!(tile.transformAllowed && coding.cod.mct && n >= 3))
        return true;
    std::vector<DJP2ComponentOutput> comps(n);
    for (uint32_t c = 0; c < n; ++c) {
        const J2KRect r = ScaleRectUp(tile.ComponentRect(c), reduction);
        comps[c].size = IntPair(int32_t(r.width), int32_t(r.height));
        comps[c].sampling = header.sampling[c];
    }
    return TransformSampleBySample(comps.data(), n);
}

DJP2TileRows::DJP2TileRows(const DJP2MainHeader& header, const PacketPass& pass, ByteRead read, uint32_t reduction,
                           uint32_t components)
    : header_(header), read_(std::move(read)) {
    copy_ = std::make_unique<DJP2Tile>();
    copy_->SetPlaneless(true);
    copy_ = pass(std::move(copy_), [this, components](DJP2Tile& copy) {
        copy.SetRecording(true, KeptComponents(copy, components));
    });
    ++passes_;
    if (!copy_ || !copy_->PacketsBuilt())
        throw std::logic_error("the tile's packets were not read");
    copy_->FinishRecording();
    kept_ = KeptComponents(*copy_, components);
    rect_ = ScaleRectUp(copy_->Rect(), reduction);
    LayOut(*copy_);
    lastLayer_ = copy_->Coding().cod.layers ? copy_->Coding().cod.layers - 1 : 0;
    rows_.resize(kept_);
    next_.assign(kept_, 0);
    made_.assign(kept_, 0);
    for (uint32_t c = 0; c < kept_; ++c) {
        rows_[c].resize(std::max<uint32_t>(Width(c), 1));
        width_ = std::max(width_, Width(c));
        height_ = std::max(height_, Height(c));
    }
    // The clamping follows every component's sampling, as the whole tile's
    // does.
    const uint32_t n = header_.componentCount;
    std::vector<DJP2ComponentOutput> comps(n);
    for (uint32_t c = 0; c < n; ++c)
        comps[c].sampling = header_.sampling[c];
    resampled_ = NeedsComponentResampling(comps.data(), n);
}

bool DJP2TileRows::TransformOn(const DJP2Tile& copy, const DJP2MainHeader& header) {
    return copy.transformAllowed && copy.Coding().cod.mct && header.componentCount >= 3;
}

uint32_t DJP2TileRows::KeptComponents(const DJP2Tile& copy, uint32_t taken) const {
    const uint32_t n = header_.componentCount;
    taken = std::max<uint32_t>(taken, 1);
    if (TransformOn(copy, header_))
        taken = std::max<uint32_t>(taken, 3);
    return std::min(taken, n);
}

uint64_t DJP2TileRows::ComponentRowsMade() { return componentRowsMade.load(std::memory_order_relaxed); }

size_t DJP2TileRows::WaveletBytes() const {
    size_t n = 0;
    for (const auto& w : wavelets_)
        n += w ? w->HeldBytes() : 0;
    return n;
}

uint64_t DJP2TileRows::PacketHeaders() const { return copy_ ? copy_->PacketHeadersRead() : 0; }

const DJP2StructureCounts& DJP2TileRows::Counts() const { return copy_->Counts(); }

DJP2TileRows::~DJP2TileRows() = default;

const DJP2Band& DJP2TileRows::BandOf(const DJP2Tile& copy, uint32_t component, uint32_t level,
                                     uint32_t orientation) {
    const DJP2TileComponentPackets& pk = copy.Packets(component);
    if (level == kLL)
        return pk.ll;
    const DJP2LevelBands& lb = pk.levels[level];
    return orientation == 2 ? lb.hl : orientation == 1 ? lb.lh : lb.hh;
}

void DJP2TileRows::LayOut(const DJP2Tile& copy) {
    transform_ = TransformOn(copy, header_);
    const uint32_t n = kept_;
    reversible_.assign(n, 1);
    components_.resize(n);
    for (uint32_t c = 0; c < n; ++c) {
        const SubbandPlanes& planes = copy.Planes(c);
        components_[c] = planes.rect;
        const uint32_t levels = planes.levels;
        // A reduced decoding's packet structure may still hold the dropped
        // levels, before the kept ones.
        const uint32_t structured = copy.Packets(c).levels.Count();
        const uint32_t dropped = structured > levels ? structured - levels : 0;
        const uint32_t full = copy.Coding().style[c]->levels;
        const bool rev = copy.Coding().style[c]->transform == 1;
        reversible_[c] = rev ? 1 : 0;
        const DJP2QuantParams& q = *copy.Coding().quant[c];
        const uint32_t precision = header_.ssiz[c] & 0x7F;
        // A component without a code-block with data has only zero
        // coefficients, and so only zero samples before they are finished:
        // its rows need no wavelet.
        bool blank = BandOf(copy, c, kLL, 0).notes.empty();
        for (uint32_t i = 0; i < levels; ++i)
            for (uint32_t o = 1; o <= 3; ++o)
                blank = blank && BandOf(copy, c, i + dropped, o).notes.empty();
        if (blank || planes.rect.Empty()) {
            wavelets_.push_back(nullptr);
            continue;
        }
        auto add = [&](uint32_t level, uint32_t o) -> BandRows* {
            auto b = std::make_unique<BandRows>();
            b->owner = this;
            b->component = c;
            b->level = level;
            b->orientation = o;
            b->reversible = rev;
            const DJP2Band& band = BandOf(copy, c, level == kLL ? kLL : level + dropped, o);
            b->band = &band;
            b->rect = band.rect;
            if (!rev && !band.rect.Empty())
                b->scale = DJP2Tile::BandScale(q, precision, levels, level == kLL ? 0 : level, o,
                                               full > levels ? full - levels : 0);
            // The chunks are the band's rows of code-blocks, whether or not
            // any of their code-blocks has data.
            b->starts = band.BlockRowStarts();
            b->starts.push_back(band.rect.height);
            for (const DJP2BlockNote& note : band.notes)
                b->notes.push_back(&note);
            std::sort(b->notes.begin(), b->notes.end(), [](const DJP2BlockNote* x, const DJP2BlockNote* y) {
                return x->rect.y0 != y->rect.y0 ? x->rect.y0 < y->rect.y0 : x->rect.x0 < y->rect.x0;
            });
            size_t i = 0;
            for (size_t k = 0; k + 1 < b->starts.size(); ++k) {
                while (i < b->notes.size() && b->notes[i]->rect.y0 - band.rect.y0 < b->starts[k])
                    ++i;
                b->first.push_back(uint32_t(i));
            }
            b->first.push_back(uint32_t(b->notes.size()));
            bands_.push_back(std::move(b));
            return bands_.back().get();
        };
        DJP2RowSource* ll = add(kLL, 0);
        std::vector<DJP2RowSource*> sources(3 * size_t(levels));
        for (uint32_t i = 0; i < levels; ++i) {
            sources[3 * i] = add(i, 2);
            sources[3 * i + 1] = add(i, 1);
            sources[3 * i + 2] = add(i, 3);
        }
        wavelets_.push_back(rev ? streamDwt53(planes.rect, levels, ll, sources.data())
                                : streamDwt97(planes.rect, levels, ll, sources.data()));
    }
}

void DJP2TileRows::DecodeChunk(BandRows& b) {
    b.begin = b.starts[b.nextChunk];
    b.end = b.starts[b.nextChunk + 1];
    b.held = true;
    b.runs.clear();
    const uint32_t firstNote = b.first[b.nextChunk], endNote = b.first[b.nextChunk + 1];
    ++b.nextChunk;
    if (firstNote == endNote) {
        // No code-block with data: the chunk's rows are zero.
        b.Release();
        return;
    }
    // The code-blocks with data side by side, in the order of their columns
    // (the notes of a chunk are sorted by them); adjacent ones make one run.
    uint32_t width = 0;
    for (uint32_t i = firstNote; i < endNote; ++i) {
        const J2KRect& r = b.notes[i]->rect;
        if (r.y0 - b.rect.y0 != b.begin || r.y1() - b.rect.y0 > b.end || r.x1() - b.rect.x0 > b.rect.width)
            throw std::logic_error("a code-block lies outside its band's row of code-blocks");
        const uint32_t x = r.x0 - b.rect.x0;
        if (!b.runs.empty() && b.runs.back().x + b.runs.back().width == x)
            b.runs.back().width += r.width;
        else
            b.runs.push_back(BandRows::Run{x, width, r.width});
        width += r.width;
    }
    const int32_t w = int32_t(width), h = int32_t(b.end - b.begin);
    b.ZeroPlane(width, uint32_t(h));
    const PlaneRef& ref = b.plane.Ref();
    const DJP2Band& band = *b.band;
    const std::vector<DJP2RecordedSegment>& segments = copy_->RecordedSegments();
    b.reach.clear();
    uint32_t at = 0;  // the code-block's first column in the plane
    for (uint32_t i = firstNote; i < endNote; ++i) {
        const DJP2BlockNote& note = *b.notes[i];
        const DJP2RecordedSegment* s = segments.data() + note.firstSegment;
        // The segments' bytes one after another, as the packets held them.
        uint64_t n = 0;
        for (uint32_t k = 0; k < note.segments; ++k)
            n += s[k].length;
        bytes_.resize(size_t(n) + 1);
        uint64_t read = 0;
        for (uint32_t k = 0; k < note.segments; ++k) {
            if (s[k].length)
                read_(s[k].position, s[k].length, bytes_.data() + read);
            read += s[k].length;
        }
        block_.SetOutput(copy_->DiagnosticOutput());
        block_.Setup(ref.At(at, 0), note.rect, band.layers, band.orientation, band.guardBits,
                     band.rangeBits, band.offset, band.mode);
        block_.Restore(note.zeroBitPlanes, note.passes);
        block_.DecodeRecorded(s, note.segments, bytes_.data(), n, lastLayer_, scratch_);
        b.reach.push_back(block_.LastPlaneReached());
        at += note.rect.width;
        ++blocksDecoded_;
    }
    // Sign-magnitude words to two's complement; on the irreversible path to
    // float, with the midpoints and the dequantisation, as for whole planes.
    if (!ref.data)
        return;
    toSignMagnitudeInPlace32sC1(reinterpret_cast<int32_t*>(ref.data), ref.step, w, h);
    if (b.reversible)
        return;
    for (int32_t y = 0; y < h; ++y)
        convertVector32sTo32f(ref.Row(y), reinterpret_cast<float*>(ref.Row(y)), w, 0);
    at = 0;
    for (uint32_t i = firstNote; i < endNote; ++i) {
        const J2KRect& r = b.notes[i]->rect;
        DJP2Tile::MidpointBlock(b.reach[i - firstNote], r, ref.At(at, 0));
        at += r.width;
    }
    mulConstInPlace32fC1(b.scale, reinterpret_cast<float*>(ref.data), ref.step, w, h);
}

void DJP2TileRows::NextRow() {
    const uint32_t n = kept_;
    std::vector<DJP2ComponentOutput>& comps = finishing_;
    comps.clear();
    for (uint32_t c = 0; c < n; ++c) {
        made_[c] = next_[c] < Height(c) ? 1 : 0;
        if (!made_[c])
            continue;
        ++next_[c];
        const int32_t w = int32_t(Width(c));
        if (wavelets_[c])
            std::memcpy(rows_[c].data(), wavelets_[c]->NextRow(), size_t(w) * 4);
        else
            std::memset(rows_[c].data(), 0, size_t(w) * 4);
        DJP2ComponentOutput o;
        o.plane = PlaneRef(rows_[c].data(), 4 * std::max(w, 1));
        o.size = IntPair(w, 1);
        o.depth = DJP2BitDepth(header_.ssiz[c] & 0x7F, (header_.ssiz[c] & 0x80) != 0);
        o.sampling = header_.sampling[c];
        o.reversible = reversible_[c];
        comps.push_back(o);
    }
    // The transformed components, sampled alike, make their rows together.
    const bool transform = transform_ && made_[0] && made_[1] && made_[2];
    FinishComponentRows(comps.data(), uint32_t(comps.size()), transform, resampled_);
    componentRowsMade.fetch_add(comps.size(), std::memory_order_relaxed);
}
