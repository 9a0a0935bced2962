// A tile decoded one row at a time: see tile_rows.h.
#include "j2k/decoder/tile_rows.h"

#include <algorithm>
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

} // namespace

// The rows of one band, handed to the inverse wavelet top-down. The band is
// cut into the rows of its code-blocks (chunks); a chunk is decoded when the
// band's reader reaches it and dropped once the reader has passed it. Its
// plane is kept for the next chunk, and needs no clearing when the chunk it
// held had no code-block with data (its samples are all still zero).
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

    struct Chunk {
        uint32_t begin = 0, end = 0;
        std::unique_ptr<DJP2PlaneBuffer> plane;
        bool zero = true;  // no code-block with data: every sample is 0
        size_t Bytes() const { return size_t(plane->Size().first) * 4 * (end - begin); }
    };
    std::unique_ptr<Chunk> held;
    std::unique_ptr<DJP2PlaneBuffer> spare;  // the plane of the chunk held last
    bool spareZero = false;

    void getRow(void* dst) override {
        if (rect.width == 0) {
            ++next;
            return;
        }
        if (held && held->end <= next) {
            owner->heldBytes_ -= held->Bytes();
            spare = std::move(held->plane);
            spareZero = held->zero;
            held.reset();
        }
        if (!held) {
            if (nextChunk + 1 >= starts.size() || starts[nextChunk] > next)
                throw std::logic_error("a band row was asked for past the band's code-blocks");
            owner->DecodeChunk(*this);
        }
        std::memcpy(dst, held->plane->Row(int32_t(next - held->begin)), size_t(rect.width) * 4);
        ++next;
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

DJP2TileRows::DJP2TileRows(const DJP2MainHeader& header, const PacketPass& pass, ByteRead read, uint32_t reduction)
    : header_(header), read_(std::move(read)) {
    copy_ = std::make_unique<DJP2Tile>();
    copy_->SetPlaneless(true);
    copy_ = pass(std::move(copy_), [](DJP2Tile& copy) { copy.SetRecording(true); });
    ++passes_;
    if (!copy_ || !copy_->PacketsBuilt())
        throw std::logic_error("the tile's packets were not read");
    copy_->FinishRecording();
    rect_ = ScaleRectUp(copy_->Rect(), reduction);
    LayOut(*copy_);
    lastLayer_ = copy_->Coding().cod.layers ? copy_->Coding().cod.layers - 1 : 0;
    const uint32_t n = header_.componentCount;
    rows_.resize(n);
    next_.assign(n, 0);
    made_.assign(n, 0);
    std::vector<DJP2ComponentOutput> comps(n);
    for (uint32_t c = 0; c < n; ++c) {
        rows_[c].resize(std::max<uint32_t>(Width(c), 1));
        width_ = std::max(width_, Width(c));
        height_ = std::max(height_, Height(c));
        comps[c].size = IntPair(int32_t(Width(c)), int32_t(Height(c)));
        comps[c].sampling = header_.sampling[c];
    }
    resampled_ = NeedsComponentResampling(comps.data(), n);
}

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
    transform_ = copy.transformAllowed && copy.Coding().cod.mct && header_.componentCount >= 3;
    const uint32_t n = header_.componentCount;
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
    auto chunk = std::make_unique<BandRows::Chunk>();
    chunk->begin = b.starts[b.nextChunk];
    chunk->end = b.starts[b.nextChunk + 1];
    const int32_t w = int32_t(b.rect.width), h = int32_t(chunk->end - chunk->begin);
    if (b.spare && b.spare->Size().second >= h) {
        chunk->plane = std::move(b.spare);
    } else {
        b.spare.reset();
        chunk->plane = std::make_unique<DJP2PlaneBuffer>();
        chunk->plane->Allocate(b.rect.width, uint32_t(h));
        b.spareZero = false;
    }
    const PlaneRef& ref = chunk->plane->Ref();
    if (ref.data && !b.spareZero)
        setRoi8uC1(0, ref.data, ref.step, PrimSize{4 * w, h});
    const uint32_t firstNote = b.first[b.nextChunk], endNote = b.first[b.nextChunk + 1];
    chunk->zero = firstNote == endNote;
    const DJP2Band& band = *b.band;
    const std::vector<DJP2RecordedSegment>& segments = copy_->RecordedSegments();
    b.reach.clear();
    for (uint32_t i = firstNote; i < endNote; ++i) {
        const DJP2BlockNote& note = *b.notes[i];
        if (note.rect.y1() - b.rect.y0 > chunk->end || note.rect.x1() - b.rect.x0 > b.rect.width)
            throw std::logic_error("a code-block lies outside its band's row of code-blocks");
        const DJP2RecordedSegment* s = segments.data() + note.firstSegment;
        // The segments' bytes one after another, as the packets held them.
        uint64_t n = 0;
        for (uint32_t k = 0; k < note.segments; ++k)
            n += s[k].length;
        bytes_.resize(size_t(n) + 1);
        uint64_t at = 0;
        for (uint32_t k = 0; k < note.segments; ++k) {
            if (s[k].length)
                read_(s[k].position, s[k].length, bytes_.data() + at);
            at += s[k].length;
        }
        block_.SetOutput(copy_->DiagnosticOutput());
        block_.Setup(ref.At(note.rect.x0 - b.rect.x0, 0), note.rect, band.layers, band.orientation, band.guardBits,
                     band.rangeBits, band.offset, band.mode);
        block_.Restore(note.zeroBitPlanes, note.passes);
        block_.DecodeRecorded(s, note.segments, bytes_.data(), n, lastLayer_, scratch_);
        b.reach.push_back(block_.LastPlaneReached());
        ++blocksDecoded_;
    }
    // Sign-magnitude words to two's complement; on the irreversible path to
    // float, with the midpoints and the dequantisation, as for whole planes
    // (all of which leave a chunk of zeros as it is).
    if (ref.data && !chunk->zero) {
        toSignMagnitudeInPlace32sC1(reinterpret_cast<int32_t*>(ref.data), ref.step, w, h);
        if (!b.reversible) {
            for (int32_t y = 0; y < h; ++y)
                convertVector32sTo32f(ref.Row(y), reinterpret_cast<float*>(ref.Row(y)), w, 0);
            for (uint32_t i = firstNote; i < endNote; ++i) {
                const J2KRect& r = b.notes[i]->rect;
                DJP2Tile::MidpointBlock(b.reach[i - firstNote], r, ref.At(r.x0 - b.rect.x0, 0));
            }
            mulConstInPlace32fC1(b.scale, reinterpret_cast<float*>(ref.data), ref.step, w, h);
        }
    }
    heldBytes_ += chunk->Bytes();
    peakBytes_ = std::max(peakBytes_, heldBytes_);
    b.held = std::move(chunk);
    ++b.nextChunk;
}

void DJP2TileRows::NextRow() {
    const uint32_t n = header_.componentCount;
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
}
