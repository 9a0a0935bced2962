// The code-block decoder: context set-up, the MQ decoder, the raw reader and
// the significance propagation, magnitude refinement and cleanup passes.
//
// State words: one 32-bit word per column per pair of rows; the low half
// describes row 2r, the high half row 2r + 1. Per coefficient (16 bits):
//   0-3 diagonal neighbours significant (lower-right, lower-left,
//       upper-right, upper-left), 4-7 lower, upper, right, left significant,
//   8 refined by an MQ refinement pass, 9-12 lower, upper, right, left
//   negative, 13 some neighbour significant, 14 visited, 15 significant.
#include "primitives/j2k/codeblock/codeblock_decoder.h"

#include <cstdint>
#include <cstring>

#include "primitives/core/block_kernels.h"
#include "primitives/core/prim_types.h"
#include "primitives/j2k/codeblock/mq_states.h"

namespace {

using vq_j2k_mq::kMq;
using vq_j2k_mq::MqState;

enum : uint32_t {
    kSigLowerRight = 1u << 0,
    kSigLowerLeft = 1u << 1,
    kSigUpperRight = 1u << 2,
    kSigUpperLeft = 1u << 3,
    kSigLower = 1u << 4,
    kSigUpper = 1u << 5,
    kSigRight = 1u << 6,
    kSigLeft = 1u << 7,
    kRefined = 1u << 8,
    kNegLower = 1u << 9,
    kNegUpper = 1u << 10,
    kNegRight = 1u << 11,
    kNegLeft = 1u << 12,
    kAnyNeighbour = 1u << 13,
    kVisited = 1u << 14,
    kSignificant = 1u << 15,
};

// Contexts: 0 uniform, 1 run-length, 2-10 zero coding, 11-15 sign, 16-18 refinement.
constexpr int kCtxUniform = 0, kCtxRunLength = 1;
constexpr int32_t kInitialStates[kCodeBlockContexts] = {46, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};


// Lookup tables, built once.
struct Tables {
    uint8_t zeroCoding[3][256];  // 0 LL/LH, 1 HL, 2 HH
    uint32_t sign[512];          // context | xor bit << 31
    uint8_t refinement[512];

    Tables() {
        for (int s = 0; s < 256; ++s) {
            const int h = ((s & kSigRight) != 0) + ((s & kSigLeft) != 0);
            const int v = ((s & kSigLower) != 0) + ((s & kSigUpper) != 0);
            const int d = ((s & kSigLowerRight) != 0) + ((s & kSigLowerLeft) != 0) + ((s & kSigUpperRight) != 0) +
                          ((s & kSigUpperLeft) != 0);
            zeroCoding[0][s] = static_cast<uint8_t>(2 + HorizontalFirst(h, v, d));
            zeroCoding[1][s] = static_cast<uint8_t>(2 + HorizontalFirst(v, h, d));
            zeroCoding[2][s] = static_cast<uint8_t>(2 + Diagonal(h + v, d));
        }
        for (int i = 0; i < 512; ++i) {
            const uint32_t s = static_cast<uint32_t>(i) << 4;
            auto contribution = [&](uint32_t sig, uint32_t neg) { return (s & sig) ? ((s & neg) ? -1 : 1) : 0; };
            int hc = contribution(kSigRight, kNegRight) + contribution(kSigLeft, kNegLeft);
            int vc = contribution(kSigLower, kNegLower) + contribution(kSigUpper, kNegUpper);
            hc = hc > 1 ? 1 : hc < -1 ? -1 : hc;
            vc = vc > 1 ? 1 : vc < -1 ? -1 : vc;
            // The standard's sign contexts 9-13 with their XOR bits.
            int ctx;
            uint32_t x = 0;
            if (hc == 0) {
                ctx = vc == 0 ? 9 : 10;
                x = vc < 0;
            } else {
                ctx = vc == 0 ? 12 : (vc == hc ? 13 : 11);
                x = hc < 0;
            }
            sign[i] = static_cast<uint32_t>(ctx + 2) | (x << 31);
        }
        for (int s = 0; s < 512; ++s)
            refinement[s] = (s & kRefined) ? 18 : (s & 0xFF) ? 17 : 16;
    }
    static int HorizontalFirst(int h, int v, int d) {
        if (h == 2) return 8;
        if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
        if (v == 2) return 4;
        if (v == 1) return 3;
        return d >= 2 ? 2 : d;
    }
    static int Diagonal(int hv, int d) {
        if (d >= 3) return 8;
        if (d == 2) return hv >= 1 ? 7 : 6;
        if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv;
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

int32_t StateStride(int32_t width) { return (4 * width + 8 + 31) & ~31; }

// ---- MQ decoder ----

inline uint32_t MqByte(const CodeBlockDecoderContext* c, int32_t i) {
    return i < c->mqLength ? c->mqData[i] : 0xFFu;
}

void MqStart(CodeBlockDecoderContext* c, const uint8_t* data, int32_t length) {
    c->mqData = data;
    c->mqLength = length;
    c->mqPosition = 0;
    c->markerReached = 0;
    const uint32_t b = MqByte(c, 0), b1 = MqByte(c, 1);
    c->C = (b ^ 0xFFu) << 16;
    if (b != 0xFF) {
        c->mqPosition = 1;
        c->C += 0xFF00u - (b1 << 8);
        c->CT = 8;
    } else if (b1 <= 0x8F) {
        c->mqPosition = 1;
        c->C += 0xFE00u - (b1 << 9);
        c->CT = 7;
    } else {
        c->markerReached = 1;
        c->CT = 8;
    }
    c->A = 0x8000;
    c->C <<= 7;
    c->CT -= 7;
}

// The inner loops of a pass are one function: the MQ registers and
// contexts then stay in registers and locals that no store to the state
// words or coefficients can alias.
#define VQ_CBD_INLINE [[gnu::always_inline]] inline

// Probability states with the more probable symbol folded in: entry 2s + m
// is state s with MPS m, and the successors name entries of the same table,
// so a decision reads one entry and writes one byte.
struct MqEntry {
    uint16_t qe;
    uint8_t mps;
    uint8_t nmps;  // entry after an MPS
    uint8_t nlps;  // entry after an LPS (MPS switched where the state says so)
};

struct MqTable {
    MqEntry e[94];
    constexpr MqTable() : e() {
        for (int s = 0; s < 47; ++s)
            for (int m = 0; m < 2; ++m) {
                const MqState& q = kMq[s];
                e[2 * s + m] = MqEntry{uint16_t(q.qe), uint8_t(m), uint8_t(2 * q.nmps + m),
                                       uint8_t(2 * q.nlps + (q.sw ? 1 - m : m))};
            }
    }
};
constexpr MqTable kMqTable;

// The MQ decoder of one pass, its registers held in locals: taken from the
// context at the start of the pass and written back at its end (Store), so
// that the termination check and the next pass see them.
class MqCoder {
public:
    explicit MqCoder(CodeBlockDecoderContext* c)
        : c_(c), data_(c->mqData), length_(c->mqLength), position_(c->mqPosition), a_(c->A), c_reg_(c->C),
          ct_(c->CT), marker_(c->markerReached != 0) {
        for (int i = 0; i < kCodeBlockContexts; ++i)
            cx_[i] = uint8_t(2 * c->contextState[i] + c->contextMps[i]);
    }

    void Store() const {
        c_->mqPosition = position_;
        c_->A = a_;
        c_->C = c_reg_;
        c_->CT = ct_;
        c_->markerReached = marker_ ? 1 : 0;
        for (int i = 0; i < kCodeBlockContexts; ++i) {
            c_->contextState[i] = cx_[i] >> 1;
            c_->contextMps[i] = cx_[i] & 1;
        }
    }

    VQ_CBD_INLINE uint32_t Decide(uint32_t cx) {
        uint8_t& st = cx_[cx];
        const MqEntry e = kMqTable.e[st];
        a_ -= e.qe;
        uint32_t d;
        if ((c_reg_ >> 16) < a_) {
            if (a_ & 0x8000)
                return e.mps;
            if (a_ < e.qe) {
                d = e.mps ^ 1u;
                st = e.nlps;
            } else {
                d = e.mps;
                st = e.nmps;
            }
        } else {
            c_reg_ -= a_ << 16;
            if (a_ < e.qe) {
                d = e.mps;
                st = e.nmps;
            } else {
                d = e.mps ^ 1u;
                st = e.nlps;
            }
            a_ = e.qe;
        }
        // Renormalise: shift until A has bit 15 set, taking a byte whenever
        // CT runs out. When CT covers every shift, no byte is due: shift at
        // once.
        const int32_t n = __builtin_clz(a_) - 16;
        if (n <= ct_) {
            a_ <<= n;
            c_reg_ <<= n;
            ct_ -= n;
            return d;
        }
        do {
            if (ct_ == 0)
                ByteIn();
            a_ <<= 1;
            c_reg_ <<= 1;
            --ct_;
        } while (!(a_ & 0x8000));
        return d;
    }

private:
    VQ_CBD_INLINE uint32_t Byte(int32_t i) const { return i < length_ ? data_[i] : 0xFFu; }
    VQ_CBD_INLINE void ByteIn() {
        if (marker_) {
            ct_ = 8;
            return;
        }
        const uint32_t b = Byte(position_), b1 = Byte(position_ + 1);
        if (b != 0xFF) {
            ++position_;
            c_reg_ += 0xFF00u - (b1 << 8);
            ct_ = 8;
        } else if (b1 > 0x8F) {
            marker_ = true;
            ct_ = 8;
        } else {
            ++position_;
            c_reg_ += 0xFE00u - (b1 << 9);
            ct_ = 7;
        }
    }

    CodeBlockDecoderContext* c_;
    const uint8_t* data_;
    int32_t length_;
    int32_t position_;
    uint32_t a_;
    uint32_t c_reg_;
    int32_t ct_;
    bool marker_;
    uint8_t cx_[kCodeBlockContexts];
};


// Predictable termination of the segment just decoded.
bool MqTerminationOk(const CodeBlockDecoderContext* c) {
    const uint32_t b = MqByte(c, c->mqPosition);
    int32_t t = c->CT;
    if (b != 0xFF && !c->markerReached)
        return false;
    if (t != 0) {
        if (!c->markerReached)
            return false;
        if (t == 1)
            return true;
    }
    if (t == 0 && !c->markerReached && MqByte(c, c->mqPosition + 1) <= 0x8F)
        return false;
    if (t == 0)
        t = 8;
    return c->A - (0x8000u >> (t - 1)) <= (c->C >> 16);
}

void ResetContexts(CodeBlockDecoderContext* c) {
    std::memcpy(c->contextState, kInitialStates, sizeof kInitialStates);
    std::memset(c->contextMps, 0, sizeof c->contextMps);
}

// ---- raw reader ----

void RawStart(CodeBlockDecoderContext* c, const uint8_t* data, int32_t length) {
    c->rawData = data;
    c->rawLength = length;
    c->rawPosition = 0;
    c->rawBitIndex = -1;
    c->rawByte = 0;
}

int RawBit(CodeBlockDecoderContext* c) {
    if (c->rawBitIndex < 0) {
        c->rawBitIndex = c->rawByte == 0xFF ? 6 : 7;
        c->rawByte = c->rawPosition < c->rawLength ? c->rawData[c->rawPosition] : 0xFF;
        ++c->rawPosition;
    }
    return (c->rawByte >> c->rawBitIndex--) & 1;
}

// Under predictable termination, the unread bits of the current byte must
// read 0, 1, 0, 1, ... Without it an encoder may pad a raw segment's last
// byte as it likes (some write ones, some zeros), as it may an MQ segment's
// end: nothing is checked.
bool RawTerminationOk(const CodeBlockDecoderContext* c) {
    const int32_t bi = c->rawBitIndex;
    if (bi < 0 || !(c->modeFlags & cbdPredictableTerm))
        return true;
    const uint32_t mask = (1u << (bi + 1)) - 1;
    return (c->rawByte & mask) == (0x55u >> (7 - bi));
}

// ---- coefficients and states ----

constexpr uint32_t kBothVisited = kVisited | kVisited << 16;

void SetPlaneValues(CodeBlockDecoderContext* c) {
    const int32_t p = c->bitPlane;
    c->planeBit = 1u << p;
    c->significanceValue = (3u << p) >> 1;
    c->halfStep = (1u << p) >> 1;
    c->higherMask = p >= 31 ? 0 : ~0u << (p + 1);
}

// One pass over the attached block in scan order: stripes of four rows, the
// columns of a stripe from left to right. A column of a stripe is two state
// words, w0 for its rows 0 and 1 and w1 (one state row down) for rows 2 and
// 3; row k of the column is half k & 1 of word k >> 1. In a stripe of fewer
// than four rows w1 may be the guard row below the block, which is never
// decoded.
class Pass {
public:
    explicit Pass(CodeBlockDecoderContext* c)
        : c_(c), mq_(c), tables_(T()), zeroCoding_(c->zeroCodingTable),
          coef_(reinterpret_cast<uint8_t*>(c->coefficients)), step_(c->rowStep),
          states_(reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(c->stateArea) + c->stateStride) + 1),
          stride_(c->stateStride / 4), width_(c->width), height_(c->height),
          causal_((c->modeFlags & cbdVerticalCausal) != 0) {
        SetPlaneValues(c);
        significanceValue_ = c->significanceValue;
        keepMask_ = c->higherMask | 0x80000000u;
        planeBit_ = c->planeBit;
        halfStep_ = c->halfStep;
    }

    template <bool Raw>
    void Significance() {
        ForEachColumn([&](uint32_t* w0, uint8_t* cp, int32_t rows) {
            uint32_t* w1 = w0 + stride_;
            // Some row neither significant nor without significant neighbours.
            if ((((*w0 & ~(*w0 >> 2)) | (*w1 & ~(*w1 >> 2))) & (kAnyNeighbour | kAnyNeighbour << 16)) == 0)
                return;
            SignificanceRow<Raw, 0>(w0, cp, true);
            if (rows > 1)
                SignificanceRow<Raw, 1>(w0, cp + step_, false);
            if (rows > 2)
                SignificanceRow<Raw, 0>(w1, cp + 2 * step_, false);
            if (rows > 3)
                SignificanceRow<Raw, 1>(w1, cp + 3 * step_, false);
        });
        if (!Raw)
            mq_.Store();
    }

    template <bool Raw>
    void Refinement() {
        ForEachColumn([&](uint32_t* w0, uint8_t* cp, int32_t rows) {
            uint32_t* w1 = w0 + stride_;
            // Some row significant and not visited in this bit-plane.
            if (((((*w0 >> 1) & ~*w0) | ((*w1 >> 1) & ~*w1)) & kBothVisited) == 0)
                return;
            RefinementRow<Raw, 0>(w0, cp);
            if (rows > 1)
                RefinementRow<Raw, 1>(w0, cp + step_);
            if (rows > 2)
                RefinementRow<Raw, 0>(w1, cp + 2 * step_);
            if (rows > 3)
                RefinementRow<Raw, 1>(w1, cp + 3 * step_);
        });
        if (!Raw)
            mq_.Store();
    }

    // Returns the four segmentation decisions (0 without flag 0x10).
    uint32_t Cleanup() {
        ForEachColumn([&](uint32_t* w0, uint8_t* cp, int32_t rows) {
            uint32_t* w1 = w0 + stride_;
            int32_t k = 0;
            if (rows == 4) {
                if ((*w0 | *w1) == 0) {
                    // Run-length mode: nothing around the four is significant.
                    if (!mq_.Decide(kCtxRunLength))
                        return;
                    k = int32_t(mq_.Decide(kCtxUniform) << 1);
                    k |= int32_t(mq_.Decide(kCtxUniform));
                    uint32_t* w = k < 2 ? w0 : w1;
                    const uint32_t s = (*w >> ((k & 1) * 16)) & 0xFFFF;
                    const uint32_t negative = DecodeSign(s);
                    if (k & 1)
                        MakeSignificant<1>(w, cp + k * step_, negative, false);
                    else
                        MakeSignificant<0>(w, cp + k * step_, negative, k == 0);
                    ++k;
                } else if (((*w0 | *w0 << 1) & (*w1 | *w1 << 1) & 0x80008000u) == 0x80008000u) {
                    // Every row significant or visited: nothing to decode.
                    *w0 &= ~kBothVisited;
                    *w1 &= ~kBothVisited;
                    return;
                }
            }
            switch (k) {
            case 0:
                CleanupRow<0>(w0, cp, true);
                if (rows == 1)
                    break;
                [[fallthrough]];
            case 1:
                CleanupRow<1>(w0, cp + step_, false);
                if (rows == 2)
                    break;
                [[fallthrough]];
            case 2:
                CleanupRow<0>(w1, cp + 2 * step_, false);
                if (rows == 3)
                    break;
                [[fallthrough]];
            case 3:
                CleanupRow<1>(w1, cp + 3 * step_, false);
                break;
            default:
                break;
            }
            *w0 &= ~kBothVisited;
            *w1 &= ~kBothVisited;
        });
        uint32_t symbol = 0;
        if (c_->modeFlags & cbdSegmentSymbol)
            for (int i = 0; i < 4; ++i)
                symbol = (symbol << 1) | mq_.Decide(kCtxUniform);
        mq_.Store();
        return symbol;
    }

private:
    // f(w0, coefficient of the stripe's top row, rows in the stripe) for
    // every column of every stripe.
    template <class F>
    VQ_CBD_INLINE void ForEachColumn(F&& f) {
        for (int32_t y0 = 0; y0 < height_; y0 += 4) {
            const int32_t rows = height_ - y0 < 4 ? height_ - y0 : 4;
            uint32_t* w0 = states_ + static_cast<intptr_t>(y0 >> 1) * stride_;
            uint8_t* cp = coef_ + static_cast<intptr_t>(y0) * step_;
            for (int32_t x = 0; x < width_; ++x, ++w0, cp += 4)
                f(w0, cp, rows);
        }
    }

    VQ_CBD_INLINE uint32_t DecodeSign(uint32_t s) {
        const uint32_t e = tables_.sign[(s >> 4) & 0x1FF];
        return mq_.Decide(e & 0xF) ^ (e >> 31);
    }

    // The coefficient of half H of state word w (its value at cp) becomes
    // significant; its eight neighbours learn of it. `top`: it is the top
    // row of its stripe, whose row above is left alone under vertically
    // causal context formation.
    template <int H>
    VQ_CBD_INLINE void MakeSignificant(uint32_t* w, uint8_t* cp, uint32_t negative, bool top) {
        *reinterpret_cast<uint32_t*>(cp) = (negative << 31) | significanceValue_;
        const uint32_t n = 0u - negative;
        if (H == 0) {
            w[-1] |= (kAnyNeighbour | kSigRight | (n & kNegRight)) | (kAnyNeighbour | kSigUpperRight) << 16;
            w[0] |= (kSignificant | kVisited) | (kAnyNeighbour | kSigUpper | (n & kNegUpper)) << 16;
            w[1] |= (kAnyNeighbour | kSigLeft | (n & kNegLeft)) | (kAnyNeighbour | kSigUpperLeft) << 16;
            if (!(top && causal_)) {
                uint32_t* a = w - stride_;
                a[-1] |= (kAnyNeighbour | kSigLowerRight) << 16;
                a[0] |= (kAnyNeighbour | kSigLower | (n & kNegLower)) << 16;
                a[1] |= (kAnyNeighbour | kSigLowerLeft) << 16;
            }
        } else {
            w[-1] |= (kAnyNeighbour | kSigLowerRight) | (kAnyNeighbour | kSigRight | (n & kNegRight)) << 16;
            w[0] |= (kAnyNeighbour | kSigLower | (n & kNegLower)) | (kSignificant | kVisited) << 16;
            w[1] |= (kAnyNeighbour | kSigLowerLeft) | (kAnyNeighbour | kSigLeft | (n & kNegLeft)) << 16;
            uint32_t* b = w + stride_;
            b[-1] |= kAnyNeighbour | kSigUpperRight;
            b[0] |= kAnyNeighbour | kSigUpper | (n & kNegUpper);
            b[1] |= kAnyNeighbour | kSigUpperLeft;
        }
    }

    // `top`: the stripe's top row (only a half-0 word of w0 can be).
    template <bool Raw, int H>
    VQ_CBD_INLINE void SignificanceRow(uint32_t* w, uint8_t* cp, bool top) {
        const uint32_t s = (*w >> (H * 16)) & 0xFFFF;
        if ((s & kSignificant) || !(s & kAnyNeighbour))
            return;
        const uint32_t bit = Raw ? uint32_t(RawBit(c_)) : mq_.Decide(zeroCoding_[s & 0xFF]);
        if (bit) {
            const uint32_t negative = Raw ? uint32_t(RawBit(c_)) : DecodeSign(s);
            MakeSignificant<H>(w, cp, negative, top);
        } else {
            *w |= kVisited << (H * 16);
        }
    }

    template <bool Raw, int H>
    VQ_CBD_INLINE void RefinementRow(uint32_t* w, uint8_t* cp) {
        const uint32_t s = (*w >> (H * 16)) & 0xFFFF;
        if ((s & (kSignificant | kVisited)) != kSignificant)
            return;
        const uint32_t bit = Raw ? uint32_t(RawBit(c_)) : mq_.Decide(tables_.refinement[s & 0x1FF]);
        uint32_t& v = *reinterpret_cast<uint32_t*>(cp);
        v = (v & keepMask_) | (bit ? planeBit_ : 0u) | halfStep_;
        if (!Raw)
            *w |= kRefined << (H * 16);
    }

    template <int H>
    VQ_CBD_INLINE void CleanupRow(uint32_t* w, uint8_t* cp, bool top) {
        const uint32_t s = (*w >> (H * 16)) & 0xFFFF;
        if (s & (kSignificant | kVisited))
            return;
        if (mq_.Decide(zeroCoding_[s & 0xFF]))
            MakeSignificant<H>(w, cp, DecodeSign(s), top);
    }

    CodeBlockDecoderContext* c_;
    MqCoder mq_;
    const Tables& tables_;
    const uint8_t* zeroCoding_;
    uint8_t* coef_;
    int32_t step_;
    uint32_t* states_;
    int32_t stride_;
    int32_t width_, height_;
    bool causal_;
    uint32_t significanceValue_ = 0, keepMask_ = 0, planeBit_ = 0, halfStep_ = 0;
};


// End of an MQ pass: the termination check when it applies, the segmentation
// symbol of a cleanup pass otherwise, then the context reset. True on success.
bool EndMqPass(CodeBlockDecoderContext* c, bool check, bool cleanup, uint32_t symbol) {
    bool ok = true;
    if (check)
        ok = MqTerminationOk(c);
    else if (cleanup && (c->modeFlags & cbdSegmentSymbol))
        ok = symbol == 0xA;
    if (c->modeFlags & cbdResetContexts)
        ResetContexts(c);
    return ok;
}

// `symbolChecked`: whether the segmentation symbol, where the mode codes
// one, is checked.
bool MqCleanup(CodeBlockDecoderContext* c, bool check, bool symbolChecked = true) {
    const uint32_t symbol = Pass(c).Cleanup();
    return EndMqPass(c, check, symbolChecked, symbol);
}

bool MqSignificance(CodeBlockDecoderContext* c, bool check) {
    Pass(c).Significance<false>();
    return EndMqPass(c, check, false, 0);
}

bool MqRefinement(CodeBlockDecoderContext* c, bool check) {
    Pass(c).Refinement<false>();
    return EndMqPass(c, check, false, 0);
}

CodeBlockDecoderContext* Checked(void* context, int32_t* status) {
    auto* c = static_cast<CodeBlockDecoderContext*>(context);
    if (!c) {
        *status = primErrNullPtr;
        return nullptr;
    }
    if (c->magic != kCodeBlockDecoderMagic) {
        *status = primErrContextMatch;
        return nullptr;
    }
    return c;
}

// One pass under termination on each pass.
bool DecodeOnePass(CodeBlockDecoderContext* c, const uint8_t* data, int32_t length) {
    const bool check = (c->modeFlags & cbdPredictableTerm) != 0;
    bool ok;
    switch (c->passState) {
    case 1:
        MqStart(c, data, length);
        ok = MqRefinement(c, check);
        c->passState = 0;
        break;
    case 2:
        MqStart(c, data, length);
        ok = MqSignificance(c, check);
        c->passState = 1;
        break;
    case 3:
        MqStart(c, data, length);
        ok = MqCleanup(c, check);
        if (ok) {
            --c->bitPlane;
            c->passState = 5;
        }
        break;
    case 4:
        RawStart(c, data, length);
        Pass(c).Refinement<true>();
        ok = RawTerminationOk(c);
        c->passState = 3;
        break;
    case 5:
        RawStart(c, data, length);
        Pass(c).Significance<true>();
        ok = RawTerminationOk(c);
        c->passState = 4;
        break;
    default:
        MqStart(c, data, length);
        ok = MqCleanup(c, check);
        if (ok) {
            --c->bitPlane;
            c->passState = c->bitPlane < c->bypassThreshold ? 5 : 2;
        }
        break;
    }
    --c->passesLeft;
    return ok;
}

// The passes of one codeword segment, within the passes left.
bool DecodeSegment(CodeBlockDecoderContext* c, const uint8_t* data, int32_t length) {
    const bool predictable = (c->modeFlags & cbdPredictableTerm) != 0;
    if (c->passState == 3) {
        MqStart(c, data, length);
        if (!MqCleanup(c, predictable))
            return false;
        if (--c->passesLeft > 0) {
            --c->bitPlane;
            c->passState = 5;
        }
        return true;
    }
    if (c->passState == 5) {
        RawStart(c, data, length);
        Pass(c).Significance<true>();
        if (--c->passesLeft <= 0)
            return true;
        Pass(c).Refinement<true>();
        if (!RawTerminationOk(c))
            return false;
        c->passState = 3;
        --c->passesLeft;
        return true;
    }
    MqStart(c, data, length);
    for (;;) {
        // The segment is terminated after the cleanup pass of the bypass
        // threshold (bit-plane 0 without bypass); one that ends above it
        // may have been cut there (cbdCutSegments).
        const bool terminated = c->bitPlane == c->bypassThreshold;
        const bool symbolChecked = terminated || c->passesLeft > 1 || !(c->modeFlags & cbdCutSegments);
        if (!MqCleanup(c, predictable && terminated, symbolChecked))
            return false;
        --c->passesLeft;
        if (c->bitPlane > c->bypassThreshold) {
            if (c->passesLeft <= 0)
                return true;
            --c->bitPlane;
            if (!MqSignificance(c, false))
                return false;
            if (--c->passesLeft <= 0)
                return true;
            if (!MqRefinement(c, false))
                return false;
            if (--c->passesLeft <= 0)
                return true;
            continue;
        }
        if (c->passesLeft > 0) {
            --c->bitPlane;
            c->passState = 5;
        }
        return true;
    }
}

} // namespace

namespace prim::generic {

int32_t codeBlockDecoderGetSize(int32_t width, int32_t height, int32_t* size) {
    if (height <= 0 || width <= 0)
        return primErrSize;
    if (!size)
        return primErrNullPtr;
    const int64_t bytes = int64_t(StateStride(width)) * ((height + 1) / 2 + 2) + kCodeBlockDecoderFixedBytes;
    if (bytes > INT32_MAX)
        return primErrSize;
    *size = static_cast<int32_t>(bytes);
    return primNoErr;
}

int32_t codeBlockDecoderInit(void* memory) {
    if (!memory)
        return primErrNullPtr;
    auto* c = static_cast<CodeBlockDecoderContext*>(memory);
    c->magic = kCodeBlockDecoderMagic;
    const uintptr_t end = reinterpret_cast<uintptr_t>(c + 1);
    c->alignedStateArea = reinterpret_cast<uint32_t*>((end + 31) & ~uintptr_t(31));
    c->attached = 0;
    return primNoErr;
}

int32_t codeBlockDecoderAttach(int32_t* coefficients, int32_t rowStep, int32_t width, int32_t height, void* context,
                               int32_t bandKind, int32_t nbp, uint32_t flags) {
    int32_t status = primNoErr;
    CodeBlockDecoderContext* c = Checked(context, &status);
    if (!c)
        return status;
    if (!coefficients)
        return primErrNullPtr;
    if (rowStep <= 0)
        return primErrStep;
    if (height <= 0 || width <= 0)
        return primErrSize;
    c->coefficients = coefficients;
    c->width = width;
    c->height = height;
    c->rowStep = rowStep;
    c->modeFlags = flags;
    if (!(flags & cbdKeepCoefficients))
        for (int32_t y = 0; y < height; ++y)
            zeroVector8u(reinterpret_cast<uint8_t*>(coefficients) + static_cast<intptr_t>(y) * rowStep, 4 * width);
    c->stateArea = c->alignedStateArea;
    c->stateStride = StateStride(width);
    if (!(flags & cbdKeepStates))
        for (int32_t r = 0; r < (height + 1) / 2 + 2; ++r)
            zeroVector8u(reinterpret_cast<uint8_t*>(c->stateArea) + static_cast<intptr_t>(r) * c->stateStride,
                         4 * width + 8);
    ResetContexts(c);
    c->stripeStep = 4 * rowStep;
    const int32_t s = c->stateStride;
    const int32_t offsets[6] = {-s, s, -s - 4, -s + 4, s - 4, s + 4};
    std::memcpy(c->neighbourOffsets, offsets, sizeof offsets);
    c->zeroCodingTable = T().zeroCoding[bandKind == 2 ? 1 : bandKind == 3 ? 2 : 0];
    c->bypassThreshold = (flags & cbdBypass) && nbp - 4 > 0 ? nbp - 4 : 0;
    c->bitPlane = nbp - 1;
    c->passState = 0;
    c->passesLeft = 0;
    c->failed = 0;
    c->attached = 1;
    return primNoErr;
}

int32_t codeBlockDecoderSetPassCount(int32_t passes, void* context) {
    int32_t status = primNoErr;
    CodeBlockDecoderContext* c = Checked(context, &status);
    if (!c)
        return status;
    c->passesLeft = passes;
    return primNoErr;
}

int32_t codeBlockDecoderGetPassCount(const void* context, int32_t* passes) {
    if (!context || !passes)
        return primErrNullPtr;
    int32_t status = primNoErr;
    const CodeBlockDecoderContext* c = Checked(const_cast<void*>(context), &status);
    if (!c)
        return status;
    *passes = c->passesLeft;
    return primNoErr;
}

int32_t codeBlockDecoderDecodePass(const uint8_t* data, int32_t length, void* context) {
    if (!data || !context)
        return primErrNullPtr;
    int32_t status = primNoErr;
    CodeBlockDecoderContext* c = Checked(context, &status);
    if (!c)
        return status;
    if (!c->attached)
        return primErrCodeBlockNotAttached;
    if (c->failed)
        return primErrCodeBlockData;
    if (c->passesLeft <= 0 || c->bitPlane < 0)
        return primNoErr;
    if (length < 0)
        length = 0;
    const bool ok = (c->modeFlags & cbdTermAll) ? DecodeOnePass(c, data, length) : DecodeSegment(c, data, length);
    if (!ok) {
        c->failed = 1;
        return primErrCodeBlockData;
    }
    return primNoErr;
}

} // namespace prim::generic

const CodeBlockDecoderGetSizeFn codeBlockDecoderGetSizeTable[6] = VQ_ONE_BODY(prim::generic::codeBlockDecoderGetSize);
const CodeBlockDecoderInitFn codeBlockDecoderInitTable[6] = VQ_ONE_BODY(prim::generic::codeBlockDecoderInit);
const CodeBlockDecoderAttachFn codeBlockDecoderAttachTable[6] = VQ_ONE_BODY(prim::generic::codeBlockDecoderAttach);
const CodeBlockDecoderSetPassCountFn codeBlockDecoderSetPassCountTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockDecoderSetPassCount);
const CodeBlockDecoderGetPassCountFn codeBlockDecoderGetPassCountTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockDecoderGetPassCount);
const CodeBlockDecoderDecodePassFn codeBlockDecoderDecodePassTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockDecoderDecodePass);

int32_t codeBlockDecoderGetSize(int32_t width, int32_t height, int32_t* size) {
    return VQ_DISPATCH(codeBlockDecoderGetSizeTable)(width, height, size);
}
int32_t codeBlockDecoderInit(void* memory) { return VQ_DISPATCH(codeBlockDecoderInitTable)(memory); }
int32_t codeBlockDecoderAttach(int32_t* coefficients, int32_t rowStep, int32_t width, int32_t height, void* context,
                               int32_t bandKind, int32_t nbp, uint32_t flags) {
    return VQ_DISPATCH(codeBlockDecoderAttachTable)(coefficients, rowStep, width, height, context, bandKind, nbp,
                                                     flags);
}
int32_t codeBlockDecoderSetPassCount(int32_t passes, void* context) {
    return VQ_DISPATCH(codeBlockDecoderSetPassCountTable)(passes, context);
}
int32_t codeBlockDecoderGetPassCount(const void* context, int32_t* passes) {
    return VQ_DISPATCH(codeBlockDecoderGetPassCountTable)(context, passes);
}
int32_t codeBlockDecoderDecodePass(const uint8_t* data, int32_t length, void* context) {
    return VQ_DISPATCH(codeBlockDecoderDecodePassTable)(data, length, context);
}
