// From decoded coefficients to component samples: sign-magnitude words to
// two's complement, dequantisation to float on the irreversible path, the
// inverse wavelet into the caller's plane, then the finishing of all the
// tile's components together.
#include <cmath>
#include <cstddef>
#include <vector>

#include "j2k/decoder/component_output.h"
#include "j2k/decoder/geometry.h"
#include "j2k/decoder/inverse_wavelet.h"
#include "j2k/decoder/tile.h"
#include "primitives/image/arith/arith.h"
#include "primitives/image/shift/shift.h"
#include "primitives/vector/convert.h"

namespace {

// Calls f on every band plane of the component: LL, then per level HL, LH, HH.
template <class F>
void ForEachPlane(SubbandPlanes& planes, F f) {
    f(planes.ll, 0u, 0u);
    for (uint32_t i = 0; i < planes.levels; ++i) {
        f(planes.level[i].hl, i, 2u);
        f(planes.level[i].lh, i, 1u);
        f(planes.level[i].hh, i, 3u);
    }
}

bool HasSamples(const DJP2PlaneBuffer& p) { return p.Ref().data && p.Size().first > 0 && p.Size().second > 0; }

// The quantisation step of a band, (mantissa, exponent).
struct BandStep {
    int32_t mantissa = 0, exponent = 0;
};

} // namespace

float DJP2Tile::BandScale(const DJP2QuantParams& q, uint32_t precisionMinusOne, uint32_t levels, uint32_t i,
                          uint32_t o, uint32_t levelsDropped) {
    const int32_t r = int32_t(precisionMinusOne) + 1;
    // Derived steps: the base step for LL and the coarsest level, one exponent
    // less for each finer level of the component's full level count.
    const uint32_t fullLevels = levels + levelsDropped;
    BandStep s;
    if (q.style == 1) {
        const IntPair d = q.derivedStep;
        if (o == 0) {
            s = {d.first, d.second};
        } else {
            const uint32_t k = i + levelsDropped;
            s = {d.first, d.second - int32_t(fullLevels - 1 - k)};
        }
    } else if (o == 0) {
        s = {q.llStep.first, q.llStep.second};
    } else {
        if (q.levelCount < levels)
            ThrowDiagn<DJP2CSException, 7>();
        const DJP2QuantTriple& t = q.levelSteps[i + (q.levelCount - levels)];
        const IntPair p = o == 2 ? t.hl : o == 1 ? t.lh : t.hh;
        s = {p.first, p.second};
    }
    const int32_t rb = r + (o == 0 ? 0 : o == 3 ? 2 : 1);
    return float(std::ldexp(1.0 + s.mantissa / 2048.0, rb - s.exponent));
}

void DJP2Tile::Dequantize(SubbandPlanes& planes, const DJP2QuantParams& q, uint32_t precisionMinusOne,
                          uint32_t levelsDropped) {
    ForEachPlane(planes, [&](DJP2PlaneBuffer& p, uint32_t i, uint32_t o) {
        if (!HasSamples(p))
            return;
        const float value = BandScale(q, precisionMinusOne, planes.levels, i, o, levelsDropped);
        mulConstInPlace32fC1(value, reinterpret_cast<float*>(p.Ref().data), p.Ref().step, p.Size().first,
                             p.Size().second);
    });
}

// Midpoint reconstruction: the code-block decoder leaves a coefficient cut at
// bit-plane p > 0 at the middle of its interval (half of 2^p above the
// decoded bits), but one decoded down to the last bit-plane at the interval's
// lower end. Those get their half step here, so every dequantised value sits
// at the middle of its quantisation interval.
void DJP2Tile::MidpointBlock(DJP2CodeBlock::LastPlane reach, const J2KRect& size, const PlaneRef& block) {
    if (reach == DJP2CodeBlock::LastPlane::none)
        return;
    const bool onesOnly = reach == DJP2CodeBlock::LastPlane::newlySignificant;
    for (uint32_t y = 0; y < size.height; ++y) {
        float* row = reinterpret_cast<float*>(block.Row(int32_t(y)));
        for (uint32_t x = 0; x < size.width; ++x)
            if (row[x] != 0 && (!onesOnly || std::fabs(row[x]) == 1.0f))
                row[x] += row[x] > 0 ? 0.5f : -0.5f;
    }
}

void DJP2Tile::DecodeComponent(uint32_t c, const PlaneRef& out, uint32_t /*reduction: the planes have it*/) {
    SubbandPlanes& planes = planes_[c];
    if (planes.rect.Empty())
        return;
    ForEachPlane(planes, [](DJP2PlaneBuffer& p, uint32_t, uint32_t) {
        if (HasSamples(p))
            toSignMagnitudeInPlace32sC1(reinterpret_cast<int32_t*>(p.Ref().data), p.Ref().step, p.Size().first,
                                        p.Size().second);
    });
    if (coding_.style[c]->transform == 1) {
        inverseDwt53(planes, out, planes.rect);
        return;
    }
    // The coefficients become floats in their own planes (the same 4 bytes a
    // sample), so no second copy of the component is made.
    ForEachPlane(planes, [](DJP2PlaneBuffer& p, uint32_t, uint32_t) {
        if (!HasSamples(p))
            return;
        for (int32_t y = 0; y < p.Size().second; ++y)
            convertVector32sTo32f(p.Row(y), reinterpret_cast<float*>(p.Row(y)), p.Size().first, 0);
    });
    auto midpoints = [](DJP2Band& band, const DJP2PlaneBuffer& plane) {
        if (!HasSamples(plane))
            return;
        for (const auto& [k, precinct] : band.precincts)
            for (const auto& [i, b] : precinct.blocks)
                MidpointBlock(b.LastPlaneReached(), b.rect, b.plane);
    };
    if (packetsBuilt_) {
        DJP2TileComponentPackets& pk = packets_[c];
        midpoints(pk.ll, planes.ll);
        // The packet structure may hold dropped levels before the kept ones.
        const uint32_t dropped = pk.levels.Count() > planes.levels ? pk.levels.Count() - planes.levels : 0;
        for (uint32_t i = 0; i < planes.levels && i + dropped < pk.levels.Count(); ++i) {
            midpoints(pk.levels[i + dropped].hl, planes.level[i].hl);
            midpoints(pk.levels[i + dropped].lh, planes.level[i].lh);
            midpoints(pk.levels[i + dropped].hh, planes.level[i].hh);
        }
    }
    const uint32_t full = coding_.style[c]->levels;
    Dequantize(planes, *coding_.quant[c], header_->ssiz[c] & 0x7F, full > planes.levels ? full - planes.levels : 0);
    inverseDwt97(planes, out, planes.rect);
}

void DJP2Tile::WriteComponents(const PlaneRef* outputs, uint32_t reduction) {
    const uint32_t n = header_->componentCount;
    if (packetsBuilt_)
        FinishCodeBlocks();
    else
        BuildPlanes(reduction);  // no packet reached this tile: all its coefficients are zero
    std::vector<DJP2ComponentOutput> comps(n);
    for (uint32_t c = 0; c < n; ++c) {
        DecodeComponent(c, outputs[c], reduction);
        DJP2ComponentOutput& o = comps[c];
        o.plane = outputs[c];
        o.size = IntPair(int32_t(planes_[c].rect.width), int32_t(planes_[c].rect.height));
        o.depth = DJP2BitDepth(header_->ssiz[c] & 0x7F, (header_->ssiz[c] & 0x80) != 0);
        o.sampling = header_->sampling[c];
        o.reversible = coding_.style[c]->transform == 1 ? 1 : 0;
    }
    FinishTileComponents(comps.data(), n, transformAllowed && coding_.cod.mct, ScaleRectUp(rect_, reduction));
}
