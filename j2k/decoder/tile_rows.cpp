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
// band's reader reaches it and dropped once the reader has passed it.
class DJP2TileRows::BandRows : public DJP2RowSource {
public:
    DJP2TileRows* owner = nullptr;
    uint32_t component = 0, level = kLL, orientation = 0;
    J2KRect rect;  // the band on the reference grid's band coordinates
    bool reversible = true;
    float scale = 1.0f;            // dequantisation factor (9/7)
    std::vector<uint32_t> starts;  // first row of each chunk, then the band's height
    // The band's non-empty code-blocks by chunk: those of chunk k are
    // blocks[first[k]] .. blocks[first[k + 1] - 1].
    std::vector<DJP2CodeBlock*> blocks;
    std::vector<uint32_t> first;
    uint32_t nextChunk = 0;  // the first chunk not yet decoded
    uint32_t next = 0;       // the next row to hand out

    struct Chunk {
        uint32_t begin = 0, end = 0;
        std::unique_ptr<DJP2PlaneBuffer> plane;
        size_t Bytes() const { return size_t(plane->Size().first) * 4 * (end - begin); }
    };
    std::unique_ptr<Chunk> held;

    void getRow(void* dst) override {
        if (rect.width == 0) {
            ++next;
            return;
        }
        if (held && held->end <= next) {
            owner->heldBytes_ -= held->Bytes();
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

bool DJP2TileRows::Streamable(const DJP2Tile& tile, const DJP2MainHeader& header) {
    if (header.componentCount == 0)
        return false;
    const DJP2TileCoding& coding = tile.Coding();
    for (uint32_t c = 0; c < header.componentCount; ++c) {
        if (header.sampling[c].first != 1 || header.sampling[c].second != 1)
            return false;
        const J2KRect r = tile.ComponentRect(c);
        for (uint32_t i = 0; i < coding.style[c]->levels; ++i)
            if (ScaleRectUp(r, i).Empty())
                return false;
        if (r.Empty())
            return false;
    }
    return true;
}

DJP2TileRows::DJP2TileRows(const DJP2MainHeader& header, const PacketPass& pass, ByteRead read)
    : header_(header), read_(std::move(read)) {
    copy_ = std::make_unique<DJP2Tile>();
    copy_->SetPlaneless(true);
    copy_ = pass(std::move(copy_), [&](DJP2Tile& copy) {
        copy.SetRecording(true);
        LayOut(copy);
    });
    ++passes_;
    if (bands_.empty())
        throw std::logic_error("the tile's packets were not read");
    lastLayer_ = copy_->Coding().cod.layers ? copy_->Coding().cod.layers - 1 : 0;
    rows_.resize(header_.componentCount);
    for (auto& r : rows_)
        r.resize(std::max<uint32_t>(rect_.width, 1));
}

size_t DJP2TileRows::WaveletBytes() const {
    size_t n = 0;
    for (const auto& w : wavelets_)
        n += w->HeldBytes();
    return n;
}

uint64_t DJP2TileRows::PacketHeaders() const { return copy_ ? copy_->PacketHeadersRead() : 0; }

DJP2TileRows::~DJP2TileRows() = default;

DJP2Band& DJP2TileRows::BandOf(DJP2Tile& copy, const BandRows& b) {
    DJP2TileComponentPackets& pk = copy.Packets(b.component);
    if (b.level == kLL)
        return pk.ll;
    DJP2LevelBands& lb = pk.levels[b.level];
    return b.orientation == 2 ? lb.hl : b.orientation == 1 ? lb.lh : lb.hh;
}

void DJP2TileRows::LayOut(DJP2Tile& copy) {
    rect_ = copy.Rect();
    transform_ = copy.transformAllowed && copy.Coding().cod.mct;
    const uint32_t n = header_.componentCount;
    reversible_.assign(n, 1);
    for (uint32_t c = 0; c < n; ++c) {
        const SubbandPlanes& planes = copy.Planes(c);
        const uint32_t levels = planes.levels;
        const bool rev = copy.Coding().style[c]->transform == 1;
        reversible_[c] = rev ? 1 : 0;
        const DJP2QuantParams& q = *copy.Coding().quant[c];
        const uint32_t precision = header_.ssiz[c] & 0x7F;
        auto add = [&](uint32_t level, uint32_t o) -> BandRows* {
            auto b = std::make_unique<BandRows>();
            b->owner = this;
            b->component = c;
            b->level = level;
            b->orientation = o;
            b->reversible = rev;
            DJP2Band& band = BandOf(copy, *b);
            b->rect = band.rect;
            if (!rev && !band.rect.Empty())
                b->scale = DJP2Tile::BandScale(q, precision, levels, level == kLL ? 0 : level, o);
            // The chunks: the distinct first rows of the band's code-blocks.
            // The packet structure is not rebuilt after this pass, so the
            // blocks stay where they are.
            for (uint32_t p = 0; p < band.precincts.Count(); ++p)
                for (uint32_t k = 0; k < band.precincts[p].blocks.Count(); ++k) {
                    DJP2CodeBlock& blk = band.precincts[p].blocks[k];
                    if (!blk.rect.Empty())
                        b->blocks.push_back(&blk);
                }
            std::stable_sort(b->blocks.begin(), b->blocks.end(),
                             [](const DJP2CodeBlock* x, const DJP2CodeBlock* y) { return x->rect.y0 < y->rect.y0; });
            for (uint32_t i = 0; i < b->blocks.size(); ++i)
                if (i == 0 || b->blocks[i]->rect.y0 != b->blocks[i - 1]->rect.y0) {
                    b->starts.push_back(b->blocks[i]->rect.y0 - band.rect.y0);
                    b->first.push_back(i);
                }
            b->starts.push_back(band.rect.height);
            b->first.push_back(uint32_t(b->blocks.size()));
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
    chunk->plane = std::make_unique<DJP2PlaneBuffer>();
    chunk->plane->Allocate(b.rect.width, uint32_t(h));
    const PlaneRef& ref = chunk->plane->Ref();
    if (ref.data)
        setRoi8uC1(0, ref.data, ref.step, PrimSize{4 * w, h});
    const uint32_t firstBlock = b.first[b.nextChunk], endBlock = b.first[b.nextChunk + 1];
    for (uint32_t i = firstBlock; i < endBlock; ++i) {
        DJP2CodeBlock& blk = *b.blocks[i];
        blk.plane = ref.At(blk.rect.x0 - b.rect.x0, 0);
        // The segments' bytes one after another, as the packets held them.
        const uint64_t n = blk.RecordedBytes();
        bytes_.resize(size_t(n) + 1);
        uint64_t at = 0;
        for (const DJP2RecordedSegment& s : blk.recorded) {
            if (s.length)
                read_(s.position, s.length, bytes_.data() + at);
            at += s.length;
        }
        blk.DecodeRecorded(bytes_.data(), n, lastLayer_, scratch_);
        ++blocksDecoded_;
    }
    // Sign-magnitude words to two's complement; on the irreversible path to
    // float, with the midpoints and the dequantisation, as for whole planes.
    if (ref.data) {
        toSignMagnitudeInPlace32sC1(reinterpret_cast<int32_t*>(ref.data), ref.step, w, h);
        if (!b.reversible) {
            for (int32_t y = 0; y < h; ++y)
                convertVector32sTo32f(ref.Row(y), reinterpret_cast<float*>(ref.Row(y)), w, 0);
            for (uint32_t i = firstBlock; i < endBlock; ++i)
                DJP2Tile::MidpointBlock(*b.blocks[i], b.blocks[i]->plane);
            mulConstInPlace32fC1(b.scale, reinterpret_cast<float*>(ref.data), ref.step, w, h);
        }
    }
    for (uint32_t i = firstBlock; i < endBlock; ++i)
        b.blocks[i]->plane = PlaneRef();
    heldBytes_ += chunk->Bytes();
    peakBytes_ = std::max(peakBytes_, heldBytes_);
    b.held = std::move(chunk);
    ++b.nextChunk;
}

void DJP2TileRows::NextRow() {
    const uint32_t n = header_.componentCount;
    std::vector<DJP2ComponentOutput> comps(n);
    const int32_t w = int32_t(rect_.width);
    for (uint32_t c = 0; c < n; ++c) {
        std::memcpy(rows_[c].data(), wavelets_[c]->NextRow(), size_t(w) * 4);
        DJP2ComponentOutput& o = comps[c];
        o.plane = PlaneRef(rows_[c].data(), 4 * w);
        o.size = IntPair(w, 1);
        o.depth = DJP2BitDepth(header_.ssiz[c] & 0x7F, (header_.ssiz[c] & 0x80) != 0);
        o.sampling = header_.sampling[c];
        o.reversible = reversible_[c];
    }
    FinishTileComponents(comps.data(), n, transform_, rect_);
}
