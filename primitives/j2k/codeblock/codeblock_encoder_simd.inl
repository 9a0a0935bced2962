// Encode of one processor path. Its model keeps the flags of the four rows of
// a stripe column in one 64-bit word (row r in bits 16r..16r+15, the same
// per-sample bits as the generic form), and a copy of the block's words
// regrouped the same way, so that:
//   - a pass tests a whole stripe column at once (which rows it codes, with
//     bit arithmetic on the word) and goes straight from one coded row to the
//     next;
//   - the bits of a column at the plane come from one vector shift of its
//     four words and a mask of signs;
//   - a sample becoming significant updates its own and the two
//     neighbouring columns with one OR each;
//   - the decisions, their count and the pass's distortion stay in registers
//     for the whole pass.
// The regrouping is a 4 x 4 vector transpose that also finds the largest
// magnitude (as the OR of all of them); the raw-flag changes that count the
// segments are found four passes at a time. Rows and columns are visited in
// the generic form's order, so the decisions are the same.
#include <cstring>

#include "primitives/j2k/codeblock/codeblock_encoder.h"
#include "primitives/j2k/codeblock/codeblock_encoder_context.h"

namespace prim::VQ_PATH_NS {
namespace {

#include "primitives/j2k/codeblock/codeblock_encoder_body.inl"

// Bit 0 of every row of a stripe column word.
constexpr uint64_t kRows = 0x0001000100010001ull;

// What one pass keeps in registers: where the next decision goes, the
// distortion sum and the tables, and what a sample becoming significant
// needs.
struct PassState {
    uint8_t* dec;
    uint8_t* ctx;
    int32_t n;
    int32_t dist;
    const int32_t* table;
    int32_t rs, ls, mask;
    const uint32_t* sign;
    int32_t stride;  // stripe column words from one stripe to the next
    bool causal;

    void Record(uint32_t v, uint32_t cx) {
        dec[n] = uint8_t(v);
        ctx[n] = uint8_t(cx);
        ++n;
    }
    void Raw(uint32_t v) { dec[n++] = uint8_t(v); }
    void Distort(uint32_t word) { dist += table[((int32_t(word) >> rs) << ls) & mask]; }

    // Codes the sign of the sample in row r of column `col` (flags `lane`
    // before the change, word `word`), adds its distortion and updates its
    // own flags in `f` (the column's word, held by the caller) and its
    // neighbours' in the columns beside it and the stripes above and below.
    void Significant(uint64_t& f, uint64_t* col, int r, uint32_t word, uint32_t lane, bool raw) {
        const uint32_t neg = word >> 31;
        if (raw) {
            Raw(neg);
        } else {
            const uint32_t e = sign[(lane >> 4) & 0x1FF];
            Record(neg ^ (e >> 31), e & 15);
        }
        Distort(word);
        constexpr uint64_t n = kNeighbour;
        // Three rows around the sample, the row above in the low 16 bits.
        const uint64_t own = (n | (1u << 4) | (neg << 9)) | (uint64_t(kSig | kVisited) << 16) |
                             (uint64_t(n | (1u << 5) | (neg << 10)) << 32);
        const uint64_t left = (n | (1u << 0)) | (uint64_t(n | (1u << 6) | (neg << 11)) << 16) |
                              (uint64_t(n | (1u << 2)) << 32);
        const uint64_t right = (n | (1u << 1)) | (uint64_t(n | (1u << 7) | (neg << 12)) << 16) |
                               (uint64_t(n | (1u << 3)) << 32);
        // Placed on the column's rows; what falls outside the stripe goes to
        // the stripe above or below.
        if (r == 0) {
            f |= own >> 16;
            col[-1] |= left >> 16;
            col[1] |= right >> 16;
            if (!causal) {
                col[-stride] |= (own & 0xFFFF) << 48;
                col[-stride - 1] |= (left & 0xFFFF) << 48;
                col[-stride + 1] |= (right & 0xFFFF) << 48;
            }
        } else {
            const int shift = 16 * (r - 1);
            f |= own << shift;
            col[-1] |= left << shift;
            col[1] |= right << shift;
            if (r == 3) {
                col[stride] |= own >> 32;
                col[stride - 1] |= left >> 32;
                col[stride + 1] |= right >> 32;
            }
        }
    }
};

class StripeModel : public PassBook {
public:
    StripeModel(CodeBlockEncoderContext* c, const int32_t* coefficients, int32_t step, int32_t w, int32_t h,
                int32_t bandKind, uint32_t mode)
        : PassBook(c, bandKind, mode), base_(reinterpret_cast<const uint8_t*>(coefficients)), step_(step), w_(w),
          h_(h), stripes_((h + 3) / 4), stride_(w + 2), flags_(reinterpret_cast<uint64_t*>(c->flags)),
          words_(c->columns) {}

    // Clears the flags (guard columns and stripes included), regroups the
    // words by stripe column (rows below the block as 0) and returns their
    // OR without signs, whose highest set bit is the largest magnitude's.
    uint32_t Prepare() {
        std::memset(flags_, 0, size_t(stripes_ + 2) * size_t(stride_) * sizeof(uint64_t));
        __m128i any = _mm_setzero_si128();
        uint32_t tail = 0;
        for (int s = 0; s < stripes_; ++s) {
            const int rows = Rows(s);
            const uint8_t* row = base_ + static_cast<intptr_t>(4 * s) * step_;
            uint32_t* out = words_ + size_t(s) * size_t(w_) * 4;
            int x = 0;
            if (rows == 4)
                for (; x + 4 <= w_; x += 4) {
                    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
                    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + step_ + 4 * x));
                    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * step_ + 4 * x));
                    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * step_ + 4 * x));
                    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3)));
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
                    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
                    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * x);
                    _mm_storeu_si128(o, _mm_unpacklo_epi64(t0, t1));
                    _mm_storeu_si128(o + 1, _mm_unpackhi_epi64(t0, t1));
                    _mm_storeu_si128(o + 2, _mm_unpacklo_epi64(t2, t3));
                    _mm_storeu_si128(o + 3, _mm_unpackhi_epi64(t2, t3));
                }
            for (; x < w_; ++x)
                for (int r = 0; r < 4; ++r) {
                    const uint32_t v =
                        r < rows ? reinterpret_cast<const uint32_t*>(row + static_cast<intptr_t>(r) * step_)[x] : 0;
                    out[4 * x + r] = v;
                    tail |= v;
                }
        }
        any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
        any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
        return (uint32_t(_mm_cvtsi128_si32(any)) | tail) & 0x7FFFFFFFu;
    }

    // Four neighbouring pairs of passes at a time.
    static int32_t RawChanges(const int32_t* raw, int32_t count) {
        __m128i changes = _mm_setzero_si128();
        int32_t k = 0;
        for (; k + 5 <= count; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + k + 1));
            changes = _mm_sub_epi32(changes, _mm_xor_si128(_mm_cmpeq_epi32(a, b), _mm_set1_epi32(-1)));
        }
        changes = _mm_add_epi32(changes, _mm_shuffle_epi32(changes, _MM_SHUFFLE(1, 0, 3, 2)));
        changes = _mm_add_epi32(changes, _mm_shuffle_epi32(changes, _MM_SHUFFLE(2, 3, 0, 1)));
        int32_t n = _mm_cvtsi128_si32(changes);
        for (; k + 1 < count; ++k)
            n += raw[k] != raw[k + 1];
        return n;
    }

    void Significance(int p, bool raw) {
        BeginPass(p, false);
        PassState ps = Start();
        const uint8_t* const zc = zc_;
        const __m128i shift = _mm_cvtsi32_si128(31 - p);
        for (int s = 0; s < stripes_; ++s) {
            const uint64_t rows = RowsMask(s);
            uint64_t* col = Column(s);
            const uint32_t* words = words_ + size_t(s) * size_t(w_) * 4;
            for (int x = 0; x < w_; ++x, ++col, words += 4) {
                uint64_t f = *col;
                // Rows not significant with a significant neighbour.
                uint64_t todo = (f >> 13) & ~(f >> 15) & rows;
                if (!todo)
                    continue;
                const uint32_t bits = PlaneBits(words, shift);
                do {
                    const int r = __builtin_ctzll(todo) >> 4;
                    const uint32_t lane = uint32_t(f >> (16 * r));
                    const uint32_t bit = (bits >> r) & 1;
                    if (raw)
                        ps.Raw(bit);
                    else
                        ps.Record(bit, zc[lane & 0xFF]);
                    if (bit)
                        ps.Significant(f, col, r, words[r], lane, raw);
                    else
                        f |= uint64_t(kVisited) << (16 * r);
                    // The rows below, with what this one gave them.
                    todo = (f >> 13) & ~(f >> 15) & rows & ((~0ull << (16 * r)) << 16);
                } while (todo);
                *col = f;
            }
        }
        Finish(ps, raw);
    }

    void Refinement(int p, bool raw) {
        BeginPass(p, true);
        PassState ps = Start();
        const uint8_t* const ref = T().refinement;
        const __m128i shift = _mm_cvtsi32_si128(31 - p);
        for (int s = 0; s < stripes_; ++s) {
            uint64_t* col = Column(s);
            const uint32_t* words = words_ + size_t(s) * size_t(w_) * 4;
            for (int x = 0; x < w_; ++x, ++col, words += 4) {
                const uint64_t f = *col;
                // Significant rows not coded in this plane's significance
                // pass; the pass changes no flag they are coded with.
                uint64_t todo = (f >> 15) & ~(f >> 14) & kRows;
                if (!todo)
                    continue;
                if (!raw)
                    *col = f | (todo << 8);
                const uint32_t bits = PlaneBits(words, shift);
                do {
                    const int r = __builtin_ctzll(todo) >> 4;
                    todo &= todo - 1;
                    const uint32_t bit = (bits >> r) & 1;
                    if (raw)
                        ps.Raw(bit);
                    else
                        ps.Record(bit, ref[uint32_t(f >> (16 * r)) & 0x1FF]);
                    ps.Distort(words[r]);
                } while (todo);
            }
        }
        Finish(ps, raw);
    }

    void Cleanup(int p) {
        BeginPass(p, false);
        PassState ps = Start();
        const uint8_t* const zc = zc_;
        const __m128i shift = _mm_cvtsi32_si128(31 - p);
        constexpr uint64_t kClearVisited = ~(uint64_t(kVisited) * kRows);
        for (int s = 0; s < stripes_; ++s) {
            const uint64_t rows = RowsMask(s);
            const bool full = rows == kRows;
            uint64_t* col = Column(s);
            const uint32_t* words = words_ + size_t(s) * size_t(w_) * 4;
            for (int x = 0; x < w_; ++x, ++col, words += 4) {
                uint64_t f = *col;
                const uint32_t bits = PlaneBits(words, shift);
                uint64_t todo;
                if (full && !f) {
                    // Run-length mode: the column at once, or up to its first
                    // row with a 1 and on from the row below it.
                    if (!bits) {
                        ps.Record(0, 1);
                        continue;
                    }
                    const int r = __builtin_ctz(bits);
                    ps.Record(1, 1);
                    ps.Record(uint32_t(r) >> 1, 0);
                    ps.Record(uint32_t(r) & 1, 0);
                    ps.Significant(f, col, r, words[r], 0, false);
                    todo = (kRows << (16 * r)) << 16;
                } else {
                    // Rows neither significant nor coded in this plane; no
                    // row's coding changes that of another.
                    todo = ~((f >> 14) | (f >> 15)) & rows;
                }
                while (todo) {
                    const int r = __builtin_ctzll(todo) >> 4;
                    todo &= todo - 1;
                    const uint32_t lane = uint32_t(f >> (16 * r));
                    const uint32_t bit = (bits >> r) & 1;
                    ps.Record(bit, zc[lane & 0xFF]);
                    if (bit)
                        ps.Significant(f, col, r, words[r], lane, false);
                }
                *col = f & kClearVisited;
            }
        }
        if (segmentSymbol_) {
            ps.Record(1, 0);
            ps.Record(0, 0);
            ps.Record(1, 0);
            ps.Record(0, 0);
        }
        Finish(ps, false);
    }

private:
    int Rows(int s) const { return h_ - 4 * s < 4 ? h_ - 4 * s : 4; }
    // Bit 0 of the rows of stripe s that lie inside the block.
    uint64_t RowsMask(int s) const { return kRows >> (16 * (4 - Rows(s))); }
    uint64_t* Column(int s) const { return flags_ + size_t(s + 1) * size_t(stride_) + 1; }
    // Bit r: bit p of row r's magnitude (the shift puts it in the sign bit).
    static uint32_t PlaneBits(const uint32_t* words, __m128i shift) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_sll_epi32(v, shift))));
    }

    PassState Start() const {
        return PassState{s_->decisionBuffer, s_->contextBuffer, s_->decisionsRecorded, 0,
                         c_->distortionTable, c_->indexRightShift, c_->indexLeftShift, int32_t(c_->tableMask),
                         T().sign, stride_, causal_};
    }
    void Finish(const PassState& ps, bool raw) {
        s_->decisionsRecorded = ps.n;
        c_->passDistortion[c_->recordedPasses] += ps.dist;
        EndPass(raw);
    }

    const uint8_t* base_;
    int32_t step_;
    int w_, h_, stripes_, stride_;
    uint64_t* flags_;
    uint32_t* words_;
};

} // namespace

int32_t codeBlockEncoderEncode(const int32_t* coefficients, int32_t step, int32_t width, int32_t height,
                               CodeBlockEncoderContext* context, int32_t bandKind, int32_t d, int32_t termination,
                               int32_t /*reserved*/, uint32_t mode, int32_t* planes, int32_t* passes,
                               int32_t* segments) {
    return EncodeBlock<StripeModel>(coefficients, step, width, height, context, bandKind, d, termination, mode,
                                    planes, passes, segments);
}

} // namespace prim::VQ_PATH_NS
