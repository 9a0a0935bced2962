// The modelling half of the code-block encoder, included inside an unnamed
// namespace by the generic form and by every processor path, each with its
// own copy of the tables and its own instructions: the lookup tables, the pass
// bookkeeping, the generic bit-plane passes (`Model`, the plain reference over
// one flag word per sample) and the whole of Encode over a model class. A
// path's model keeps its own flag layout and records the same decisions.
//
// Needs <cstdint>, <cstring> and codeblock_encoder_context.h before it.

// Flag bits of a sample.
constexpr uint16_t kSig = 1u << 15;
constexpr uint16_t kVisited = 1u << 14;
constexpr uint16_t kNeighbour = 1u << 13;
constexpr uint16_t kRefined = 1u << 8;

// Decisions recorded per column of a stripe of four rows, with room for every
// plane of a 31-plane block.
constexpr int64_t kDecisionsPerStripeColumn = 1090;


// Lookup tables indexed by flag bits.
struct Tables {
    uint8_t zeroCoding[3][256];  // LL and LH, HL, HH: context 2..10 from bits 0-7
    uint32_t sign[512];          // bits 4-12: context 11..15, bit 31 the XOR bit
    uint8_t refinement[512];     // bits 0-8: context 16..18
    int32_t sigNormal[64], sigExact[64], refNormal[128], refExact[128];

    Tables() {
        for (int f = 0; f < 256; ++f) {
            const int d = (f & 1) + ((f >> 1) & 1) + ((f >> 2) & 1) + ((f >> 3) & 1);
            const int v = ((f >> 4) & 1) + ((f >> 5) & 1);
            const int h = ((f >> 6) & 1) + ((f >> 7) & 1);
            zeroCoding[0][f] = uint8_t(2 + HorizontalFirst(h, v, d));
            zeroCoding[1][f] = uint8_t(2 + HorizontalFirst(v, h, d));
            zeroCoding[2][f] = uint8_t(2 + Diagonal(h + v, d));
        }
        for (int i = 0; i < 512; ++i) {
            const int f = i << 4;
            const int hc = Contribution(f, 1 << 6, 1 << 11) + Contribution(f, 1 << 7, 1 << 12);
            const int vc = Contribution(f, 1 << 4, 1 << 9) + Contribution(f, 1 << 5, 1 << 10);
            const int H = hc > 0 ? 1 : hc < 0 ? -1 : 0, V = vc > 0 ? 1 : vc < 0 ? -1 : 0;
            int ctx, x;
            if (H == 0) {
                ctx = V == 0 ? 9 : 10;
                x = V < 0;
            } else {
                ctx = V == 0 ? 12 : (V == H ? 13 : 11);
                x = H < 0;
            }
            sign[i] = uint32_t(ctx + 2) | (uint32_t(x) << 31);
        }
        for (int i = 0; i < 512; ++i)
            refinement[i] = uint8_t((i & 0x100) ? 18 : (i & 0xFF) ? 17 : 16);
        for (int i = 0; i < 64; ++i) {
            sigNormal[i] = 6144 + 384 * i;
            sigExact[i] = 8192 + 256 * i + 2 * i * i;
        }
        for (int i = 0; i < 128; ++i) {
            refNormal[i] = i < 64 ? 6144 - 128 * i : 128 * i - 10240;
            refExact[i] = 2 * (i - 64) * (i - 64);
        }
    }
    static int HorizontalFirst(int h, int v, int d) {
        if (h == 2)
            return 8;
        if (h == 1)
            return v ? 7 : d ? 6 : 5;
        return v == 2 ? 4 : v == 1 ? 3 : d >= 2 ? 2 : d;
    }
    static int Diagonal(int hv, int d) {
        if (d >= 3)
            return 8;
        if (d == 2)
            return hv ? 7 : 6;
        if (d == 1)
            return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv;
    }
    // +1 for a significant positive neighbour, -1 for a negative one.
    static int Contribution(int f, int sig, int neg) { return (f & sig) ? ((f & neg) ? -1 : 1) : 0; }
};
const Tables& T() {
    static const Tables t;
    return t;
}

void ResetContexts(CodeBlockEncoderState* s) {
    for (int i = 0; i < kCodeBlockEncoderContexts; ++i) {
        s->contextState[i] = 0;
        s->contextMps[i] = 0;
    }
    s->contextState[0] = 46;
    s->contextState[1] = 3;
    s->contextState[2] = 4;
}

void InitRegisters(CodeBlockEncoderState* s) {
    s->A = 0x8000;
    s->C = 0;
    s->CT = 12;
    s->B = 0;
    s->byteOuts = 0;
    s->queueFill = s->queueRead = 0;
    s->discardFirst = 1;
}

CodeBlockEncoderContext* Checked(CodeBlockEncoderContext* c, int32_t* status) {
    if (!c) {
        *status = primErrNullPtr;
        return nullptr;
    }
    if (c->magic != kCodeBlockEncoderMagic) {
        *status = primErrContextMatch;
        return nullptr;
    }
    return c;
}

// ---- Modelling ----

// What every model shares: the set-up and close of a pass (distortion table,
// index shifts, per-pass records) and the neighbouring raw-flag changes.
class PassBook {
public:
    PassBook(CodeBlockEncoderContext* c, int32_t bandKind, uint32_t mode)
        : c_(c), s_(c->state), causal_((mode & cbeVerticalCausal) != 0),
          segmentSymbol_((mode & cbeSegmentSymbol) != 0),
          zc_(T().zeroCoding[bandKind == 2 ? 1 : bandKind == 3 ? 2 : 0]) {}

    // Neighbouring passes k, k + 1 of the `count` whose raw flags differ.
    static int32_t RawChanges(const int32_t* raw, int32_t count) {
        int32_t n = 0;
        for (int32_t k = 0; k + 1 < count; ++k)
            n += raw[k] != raw[k + 1];
        return n;
    }

protected:
    void BeginPass(int p, bool refinementPass) {
        c_->indexRightShift = p > 6 ? p - 6 : 0;
        c_->indexLeftShift = p < 6 ? 6 - p : 0;
        const bool exact = c_->exactLastPlane && p == c_->lowestPlane;
        const Tables& t = T();
        if (refinementPass) {
            c_->distortionTable = exact ? t.refExact : t.refNormal;
            c_->tableMask = 127;
        } else {
            c_->distortionTable = exact ? t.sigExact : t.sigNormal;
            c_->tableMask = 63;
        }
    }
    void EndPass(bool raw) {
        const int k = c_->recordedPasses;
        s_->decisionsPerPass[k] = s_->decisionsRecorded - s_->passStart;
        s_->passStart = s_->decisionsRecorded;
        s_->rawPerPass[k] = raw ? 1 : 0;
        c_->passExponent[k] = c_->currentExponent;
        ++c_->recordedPasses;
        ++s_->passCount;
        c_->passDistortion[k + 1] = 0;
    }

    CodeBlockEncoderContext* c_;
    CodeBlockEncoderState* s_;
    bool causal_, segmentSymbol_;
    const uint8_t* zc_;
};

// The generic passes: one 16-bit flag word per sample with a guard ring,
// every sample of every stripe column visited in every pass.
class Model : public PassBook {
public:
    Model(CodeBlockEncoderContext* c, const int32_t* coefficients, int32_t step, int32_t w, int32_t h,
          int32_t bandKind, uint32_t mode)
        : PassBook(c, bandKind, mode), base_(reinterpret_cast<const uint8_t*>(coefficients)), step_(step), w_(w),
          h_(h), stride_(w + 2) {}

    // Clears the flags of the block; returns a magnitude with the highest
    // set bit of the block.
    uint32_t Prepare() {
        std::memset(c_->flags, 0, size_t(w_ + 2) * size_t(h_ + 2) * sizeof(uint16_t));
        uint32_t largest = 0;
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) {
                const uint32_t m = Word(x, y) & 0x7FFFFFFFu;
                largest = m > largest ? m : largest;
            }
        return largest;
    }

    void Significance(int p, bool raw) {
        BeginPass(p, false);
        for (int y0 = 0; y0 < h_; y0 += 4)
            for (int x = 0; x < w_; ++x)
                for (int y = y0; y < y0 + 4 && y < h_; ++y) {
                    uint16_t& f = F(x, y);
                    if ((f & kSig) || !(f & kNeighbour))
                        continue;
                    const uint32_t word = Word(x, y);
                    const int bit = (word >> p) & 1;
                    if (raw)
                        RecordRaw(bit);
                    else
                        Record(bit, zc_[f & 0xFF]);
                    if (bit)
                        BecomeSignificant(x, y, word, raw);
                    else
                        f |= kVisited;
                }
        EndPass(raw);
    }

    void Refinement(int p, bool raw) {
        BeginPass(p, true);
        for (int y0 = 0; y0 < h_; y0 += 4)
            for (int x = 0; x < w_; ++x) {
                for (int y = y0; y < y0 + 4 && y < h_; ++y) {
                    uint16_t& f = F(x, y);
                    if ((f & (kSig | kVisited)) != kSig)
                        continue;
                    const uint32_t word = Word(x, y);
                    const int bit = (word >> p) & 1;
                    if (raw) {
                        RecordRaw(bit);
                    } else {
                        Record(bit, T().refinement[f & 0x1FF]);
                        f |= kRefined;
                    }
                    AddDistortion(word);
                }
            }
        EndPass(raw);
    }

    void Cleanup(int p) {
        BeginPass(p, false);
        for (int y0 = 0; y0 < h_; y0 += 4) {
            const int rows = Rows(y0);
            for (int x = 0; x < w_; ++x) {
                int first = 0;
                if (rows == 4 && !F(x, y0) && !F(x, y0 + 1) && !F(x, y0 + 2) && !F(x, y0 + 3)) {
                    int r = 0;
                    while (r < 4 && !((Word(x, y0 + r) >> p) & 1))
                        ++r;
                    if (r == 4) {
                        Record(0, 1);
                        continue;
                    }
                    Record(1, 1);
                    Record(r >> 1, 0);
                    Record(r & 1, 0);
                    BecomeSignificant(x, y0 + r, Word(x, y0 + r), false);
                    first = r + 1;
                }
                for (int y = y0 + first; y < y0 + rows; ++y) {
                    const uint16_t f = F(x, y);
                    if (f & (kSig | kVisited))
                        continue;
                    const uint32_t word = Word(x, y);
                    const int bit = (word >> p) & 1;
                    Record(bit, zc_[f & 0xFF]);
                    if (bit)
                        BecomeSignificant(x, y, word, false);
                }
                for (int y = y0; y < y0 + rows; ++y)
                    F(x, y) &= uint16_t(~kVisited);
            }
        }
        if (segmentSymbol_) {
            Record(1, 0);
            Record(0, 0);
            Record(1, 0);
            Record(0, 0);
        }
        EndPass(false);
    }

private:
    uint32_t Word(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(base_ + static_cast<intptr_t>(y) * step_)[x];
    }
    uint16_t& F(int x, int y) { return c_->flags[(y + 1) * stride_ + x + 1]; }
    int Rows(int y0) const { return h_ - y0 < 4 ? h_ - y0 : 4; }

    void Record(int v, int ctx) {
        s_->decisionBuffer[s_->decisionsRecorded] = uint8_t(v);
        s_->contextBuffer[s_->decisionsRecorded] = uint8_t(ctx);
        ++s_->decisionsRecorded;
    }
    void RecordRaw(int v) { s_->decisionBuffer[s_->decisionsRecorded++] = uint8_t(v); }

    int32_t Index(uint32_t word) const {
        return ((int32_t(word) >> c_->indexRightShift) << c_->indexLeftShift) & int32_t(c_->tableMask);
    }
    void AddDistortion(uint32_t word) { c_->passDistortion[c_->recordedPasses] += c_->distortionTable[Index(word)]; }

    // Codes the sign of a sample whose bit at the plane is 1, adds its
    // distortion and updates its own and its neighbours' flags.
    void BecomeSignificant(int x, int y, uint32_t word, bool raw) {
        const int neg = int(word >> 31);
        if (raw) {
            RecordRaw(neg);
        } else {
            const uint32_t e = T().sign[(F(x, y) >> 4) & 0x1FF];
            Record(neg ^ int(e >> 31), int(e & 15));
        }
        AddDistortion(word);
        F(x, y) |= kSig | kVisited;
        const uint16_t n = kNeighbour;
        if (!(causal_ && (y & 3) == 0)) {
            F(x, y - 1) |= uint16_t(n | (1u << 4) | (neg ? 1u << 9 : 0));
            F(x - 1, y - 1) |= uint16_t(n | (1u << 0));
            F(x + 1, y - 1) |= uint16_t(n | (1u << 1));
        }
        F(x, y + 1) |= uint16_t(n | (1u << 5) | (neg ? 1u << 10 : 0));
        F(x - 1, y + 1) |= uint16_t(n | (1u << 2));
        F(x + 1, y + 1) |= uint16_t(n | (1u << 3));
        F(x - 1, y) |= uint16_t(n | (1u << 6) | (neg ? 1u << 11 : 0));
        F(x + 1, y) |= uint16_t(n | (1u << 7) | (neg ? 1u << 12 : 0));
    }

    const uint8_t* base_;
    int32_t step_;
    int w_, h_, stride_;
};

// The whole of Encode over the passes of one processor path's model.
template <class M>
int32_t EncodeBlock(const int32_t* coefficients, int32_t step, int32_t width, int32_t height,
                    CodeBlockEncoderContext* context, int32_t bandKind, int32_t d, int32_t termination, uint32_t mode,
                    int32_t* planes, int32_t* passes, int32_t* segments) {
    int32_t status = primNoErr;
    CodeBlockEncoderContext* c = Checked(context, &status);
    if (!c)
        return status;
    if (!planes || !passes || !segments)
        return primErrNullPtr;
    if (height < 1 || width < 1)
        return primErrSize;
    if (!coefficients)
        return primErrNullPtr;
    if (step < 1)
        return primErrStep;
    // A block beyond the context's buffers, or a plane outside the words,
    // would be written or shifted out of bounds: refused.
    if (width > c->maxWidth || height > c->maxHeight || d < 0 || d > 31)
        return primErrSize;

    CodeBlockEncoderState* s = c->state;
    M model(c, coefficients, step, width, height, bandKind, mode);
    const uint32_t largest = model.Prepare();

    s->passCount = 0;
    s->decisionsRecorded = 0;
    s->passStart = 0;
    s->currentPass = 0;
    s->resetContexts = (mode & cbeResetContexts) ? 1 : 0;
    s->terminateEveryPass = (mode & cbeTermAll) ? 1 : 0;
    InitRegisters(s);
    ResetContexts(s);
    s->rawBitPosition = 7;
    s->rawStuffing = 0;
    s->rawAccumulator = 0;
    s->codedSinceInit = 0;
    s->terminated = 0;
    s->lastEmitted = 0;
    s->termination = termination;

    int32_t m = 0;
    while (m < 31 && (largest >> m))
        ++m;
    *planes = m;

    c->recordedPasses = 0;
    c->passDistortion[0] = 0;
    c->exactLastPlane = (mode & cbeExactLastPlane) ? 1 : 0;
    const int32_t L = 31 - d;
    c->lowestPlane = L;
    c->currentExponent = 2 * (m - 1 - L) - 13;
    if (m - 1 >= L) {
        model.Cleanup(m - 1);
        c->currentExponent -= 2;
        for (int32_t p = m - 2; p >= L; --p) {
            const bool raw = (mode & cbeBypass) && p < m - 4;
            model.Significance(p, raw);
            model.Refinement(p, raw);
            model.Cleanup(p);
            c->currentExponent -= 2;
        }
    }
    *passes = s->passCount;
    if (s->terminateEveryPass) {
        *segments = s->passCount;
    } else {
        *segments = 1 + M::RawChanges(s->rawPerPass, s->passCount);
    }

    s->bytesBeforePass = 0;
    s->passStart = 0;
    s->currentPass = 0;
    s->decisionsCoded = 0;
    s->bytesInPass = 0;
    if (s->passCount > 0) {
        s->decisionsInPass = s->decisionsPerPass[0];
        s->passIsRaw = uint32_t(s->rawPerPass[0]);
    }
    return primNoErr;
}
