// Tier-1 code-block encoder: bit-plane modelling into recorded decisions,
// then MQ and raw coding of the recorded passes with segment termination and
// per-pass truncation lengths.
#include "primitives/j2k/codeblock/codeblock_encoder.h"

#include <cmath>
#include <cstring>

#include "primitives/core/memory.h"
#include "primitives/j2k/codeblock/codeblock_encoder_context.h"
#include "primitives/j2k/codeblock/mq_states.h"

namespace {

using vq_j2k_mq::kMq;
using vq_j2k_mq::MqState;

#include "primitives/j2k/codeblock/codeblock_encoder_body.inl"

// ---- Coding ----

class Coder {
public:
    // The object keeps no coding state of its own. Registers, queue and pass position live in the
    // context's state, so a Coder built afresh for each GetStream call carries on where the last
    // one stopped.
    explicit Coder(CodeBlockEncoderContext* c) : c_(c), s_(c->state) {}

    // Puts an MQ byte into the queue; the placeholder before a segment is
    // dropped instead.
    void Emit(uint32_t b) {
        // A dropped placeholder bypasses Queue, so it counts neither in bytesInPass nor in
        // lastEmitted and the recorded lengths do not see it.
        if (s_->discardFirst) {
            s_->discardFirst = 0;
            return;
        }
        Queue(b);
    }

    // Puts a byte into the queue, counted for the current pass. A 0xFF that
    // ends an earlier pass's length shortens that length by one.
    void Queue(uint32_t b) {
        // Zero-based offset of this byte in the block's stream, taken before bytesInPass grows. A
        // pass whose length equals position + 1 therefore ends exactly on this byte.
        const int32_t position = s_->bytesBeforePass + s_->bytesInPass;
        s_->queue[s_->queueFill++] = uint8_t(b);
        ++s_->bytesInPass;
        s_->lastEmitted = b & 0xFF;
        // Lengths of earlier passes may be estimates that reach past the bytes produced so far, so
        // the check has to be made as each 0xFF arrives. For example, a recorded length of 10
        // becomes 9 when the byte at offset 9 is 0xFF.
        if ((b & 0xFF) == 0xFF)
            for (int32_t k = 0; k < s_->currentPass; ++k)
                if (s_->passLength[k] == position + 1)
                    --s_->passLength[k];
    }

    // Moves the pending byte B into the queue and loads the next one from the top of C. B is held
    // back by one step because a carry out of C can still raise it. The caller must have shifted C
    // until CT ran out.
    void ByteOut() {
        ++s_->byteOuts;
        // The byte after 0xFF takes only seven new code bits. Its top bit receives the carry (bit
        // 27 of C), so a carry never has to run through the 0xFF already passed on. CT is 7
        // instead of 8 for that reason.
        if (s_->B == 0xFF) {
            Emit(s_->B);
            s_->B = (s_->C >> 20) & 0xFF;
            s_->C &= 0xFFFFF;
            s_->CT = 7;
        } else if (s_->C < 0x8000000) {
            Emit(s_->B);
            s_->B = (s_->C >> 19) & 0xFF;
            s_->C &= 0x7FFFF;
            s_->CT = 8;
        } else {
            // Bit 27 of C is set, so the carry goes into B. B is not 0xFF here, so the increment
            // cannot overflow a byte.
            ++s_->B;
            s_->C &= 0x7FFFFFF;
            Emit(s_->B);
            // The carry can itself produce 0xFF, as when B was 0xFE. The following byte then has
            // to be a seven-bit one as well.
            if (s_->B == 0xFF) {
                s_->B = (s_->C >> 20) & 0x7F;
                s_->C &= 0xFFFFF;
                s_->CT = 7;
            } else {
                s_->B = (s_->C >> 19) & 0xFF;
                s_->C &= 0x7FFFF;
                s_->CT = 8;
            }
        }
    }

    void Renormalise() {
        do {
            s_->A <<= 1;
            s_->C <<= 1;
            if (--s_->CT == 0)
                ByteOut();
        } while (!(s_->A & 0x8000));
    }

    // Codes the MQ decisions [*coded, count) of the pass and stops after the
    // first one that leaves bytes in the queue, so that the caller delivers
    // them before the next decision. The registers stay in locals between
    // byte-outs: the byte writes of the caller's buffer would otherwise make
    // the compiler reload them after every decision.
    void EncodeMqRun(const uint8_t* decisions, const uint8_t* contexts, int32_t* coded, int32_t count) {
        uint32_t A = s_->A, C = s_->C;
        int32_t CT = s_->CT;
        int32_t k = *coded;
        while (k < count) {
            const int d = decisions[k], cx = contexts[k];
            ++k;
            int32_t& index = s_->contextState[cx];
            int32_t& mps = s_->contextMps[cx];
            // The state's qe must be used before index is overwritten below. st refers to the
            // table entry and not to index, so it stays valid after the update.
            const MqState& st = kMq[index];
            A -= st.qe;
            // The qe part lies at the bottom of the interval, so taking the upper part adds qe to
            // C. Without renormalisation the context's state stays unchanged.
            if (d == mps) {
                if (A & 0x8000) {
                    C += st.qe;
                    continue;
                }
                // Conditional exchange: when the remaining upper part is smaller than qe, the more
                // probable symbol takes the larger lower part and C stays as it is. With A =
                // 0x5000 and qe = 0x5600, A becomes 0x5600.
                if (A < st.qe)
                    A = st.qe;
                else
                    C += st.qe;
                index = int32_t(st.nmps);
            } else {
                // The mirror image of the exchange above: the less probable symbol takes whichever
                // part the more probable one would not.
                if (A < st.qe)
                    C += st.qe;
                else
                    A = st.qe;
                if (st.sw)
                    mps = 1 - mps;
                index = int32_t(st.nlps);
            }
            bool out = false;
            do {
                A <<= 1;
                C <<= 1;
                // ByteOut works on the stored C and CT, so the locals are written back before it
                // and reloaded after it. It does not touch A, which can stay local.
                if (--CT == 0) {
                    s_->C = C;
                    s_->CT = CT;
                    ByteOut();
                    C = s_->C;
                    CT = s_->CT;
                    out = true;
                }
            } while (!(A & 0x8000));
            // A byte-out that only dropped the placeholder leaves the queue empty, and the run
            // then goes on. One decision can shift A by many bits, so more than one byte may be
            // waiting here.
            if (out && s_->queueFill != s_->queueRead)
                break;
        }
        // Marks the registers as holding decisions. TerminateMq and RecordPass would otherwise
        // treat the segment as empty.
        if (k > *coded)
            s_->codedSinceInit = 1;
        s_->A = A;
        s_->C = C;
        s_->CT = CT;
        *coded = k;
    }

    // rawBitPosition is the next bit to fill, starting at 7, or at 6 after a 0xFF. Any other
    // position means that a partly filled byte is waiting.
    bool RawHasBits() const { return s_->rawBitPosition != (s_->rawStuffing ? 6 : 7); }

    // Fills the accumulator from the highest bit down and queues it once bit 0 is written. After a
    // 0xFF the next byte starts at bit 6, so its top bit stays 0.
    void EncodeRaw(int d) {
        s_->rawAccumulator |= uint32_t(d & 1) << s_->rawBitPosition;
        if (s_->rawBitPosition > 0) {
            --s_->rawBitPosition;
            return;
        }
        const uint32_t b = s_->rawAccumulator;
        Queue(b);
        s_->rawStuffing = b == 0xFF;
        s_->rawBitPosition = s_->rawStuffing ? 6 : 7;
        s_->rawAccumulator = 0;
    }

    void TerminateRaw() {
        // Pads the free bits with 0, 1, 0, 1 and so on, the pattern a decoder can check under
        // predictable termination. With bit 3 free next, 0x2A >> 3 gives 0101 for bits 3 to 0. The
        // first padding bit is 0, so a padded byte is never 0xFF.
        if (RawHasBits())
            Queue(s_->rawAccumulator | (0x2Au >> (6 - s_->rawBitPosition)));
        s_->rawBitPosition = 7;
        s_->rawStuffing = 0;
        s_->rawAccumulator = 0;
    }

    void TerminateMq() {
        // With nothing coded since the registers were set up there is no interval to close, and
        // the segment gets no bytes.
        if (!s_->codedSinceInit)
            return;
        if (s_->termination == cbeTermShortest)
            Shortest();
        else if (s_->termination == cbeTermPredictable)
            Predictable();
        else
            Flush();
        // RecordPass reads this as "nothing pending" and records the exact byte count instead of
        // an estimate.
        s_->codedSinceInit = 0;
    }

private:
    // Bytes of the lower end of the final interval, stopping as soon as those
    // bytes followed by endless 1 bits lie inside it.
    void Shortest() {
        constexpr uint32_t kCarry = 1u << 27;
        // Both interval ends are aligned as ByteOut expects them: the carry in bit 27 and the next
        // eight bits in 26 to 19. The upper end is exclusive.
        uint32_t lo = s_->C << s_->CT, up = (s_->C + s_->A) << s_->CT;
        uint32_t l, u;
        bool any = false;
        auto put = [&](uint32_t v) {
            ++s_->byteOuts;
            // The first value replaces the pending B, since it is that byte with its carry already
            // applied. Only later values push their predecessor out.
            if (any)
                Emit(s_->B);
            s_->B = v & 0xFF;
            any = true;
        };
        int step;
        // B is already 0xFF and cannot absorb the carry, so the carry becomes the top bit of the
        // following seven-bit byte.
        if (s_->B == 0xFF && (lo & kCarry)) {
            l = lo >> 20;
            u = up >> 20;
            lo = (lo & 0xFFFFF) << 7;
            up = (up & 0xFFFFF) << 7;
            if (up & kCarry) {
                ++u;
                up &= ~kCarry;
            }
            put(0xFF);
            step = l == 0xFF ? 5 : 6;
        } else {
            if ((lo & kCarry) && s_->B != 0xFF) {
                l = s_->B + 1;
                lo &= ~kCarry;
            } else {
                l = s_->B;
            }
            if (up & kCarry) {
                u = s_->B + 1;
                up &= ~kCarry;
            } else {
                u = s_->B;
            }
            step = 4;
        }
        for (;;) {
            if (step == 4) {
                // u holds the upper end's byte plus 256 for each unit by which its earlier bytes
                // exceed those chosen. Above 0xFF, the chosen bytes followed by 1 bits already lie
                // below the upper end, so no more are needed.
                if (u > 0xFF)
                    break;
                step = 5;
            }
            if (step == 5) {
                // A 0xFF is followed by seven code bits instead of eight, so both ends are
                // regrouped before it is put out.
                if (l == 0xFF) {
                    const uint32_t u7 = ((u - 0xFF) << 7) | ((up >> 20) & 0x7F);
                    const uint32_t l7 = (lo >> 20) & 0x7F;
                    lo = (lo & 0xFFFFF) << 7;
                    up = (up & 0xFFFFF) << 7;
                    if (u7 > 0x7F)
                        break;
                    put(0xFF);
                    l = l7;
                    u = u7;
                }
                step = 6;
            }
            put(l);
            // Carries the lead of the upper end into the next byte. With l = 0x41 and u = 0x42 the
            // new u is at least 0x100, and the loop ends after 0x41.
            u = ((u - l) << 8) | ((up >> 19) & 0xFF);
            l = (lo >> 19) & 0xFF;
            lo = (lo & 0x7FFFF) << 8;
            up = (up & 0x7FFFF) << 8;
            step = 4;
        }
        if (any) {
            Emit(s_->B);
            s_->B = 0xFF;
        }
    }

    void Predictable() {
        // Counts the code bits that still have to be pushed out of C. ByteOut sets CT to 7 or 8,
        // and the loop subtracts that new value: from CT = 5, k starts at 7 and one round brings
        // it to -1.
        int32_t k = 12 - s_->CT;
        while (k > 0) {
            s_->C <<= s_->CT;
            ByteOut();
            k -= s_->CT;
        }
        // A final 0xFF is left out of the segment; any other pending byte is pushed out by one
        // more ByteOut.
        if (s_->B != 0xFF) {
            s_->C <<= s_->CT;
            ByteOut();
        }
    }

    void Flush() {
        // Picks a value inside the final interval with as many trailing 1 bits as possible. With C
        // = 0x10000 and A = 0x9000 the end is 0x19000; 0x1FFFF is too large, so 0x17FFF is used.
        const uint32_t t = s_->C + s_->A;
        s_->C |= 0xFFFF;
        if (s_->C >= t)
            s_->C -= 0x8000;
        s_->C <<= s_->CT;
        ByteOut();
        // The shift brought in zeros, so the low bits are set to ones again before the next byte
        // is taken.
        s_->C |= 0x7FFF;
        s_->C <<= s_->CT;
        ByteOut();
        s_->C |= 0x7FFF;
        // The two calls above leave the last byte pending in B. It is emitted only if it is not
        // 0xFF.
        if (s_->B != 0xFF) {
            s_->C <<= s_->CT;
            ByteOut();
        }
    }

    CodeBlockEncoderContext* c_;
    CodeBlockEncoderState* s_;
};

// A segment ends after every pass if so requested, after the last pass, and wherever coding
// switches between raw and MQ. The last-pass test comes before the look at entry k + 1, which does
// not exist for the last pass.
bool EndsSegment(const CodeBlockEncoderState* s) {
    const int32_t k = s->currentPass;
    return s->terminateEveryPass || k + 1 == s->passCount || s->rawPerPass[k + 1] != s->rawPerPass[k];
}

// Records the length of the completed current pass and moves to the next.
void RecordPass(CodeBlockEncoderState* s, const Coder& coder, bool segmentEnd) {
    const int32_t k = s->currentPass;
    s->bytesBeforePass += s->bytesInPass;
    int32_t estimate;
    if (s->passIsRaw) {
        estimate = coder.RawHasBits() ? 1 : 0;
    } else if (!s->codedSinceInit) {
        estimate = 0;
    } else {
        // An unterminated MQ pass still has code bits in C and B, so its length allows for bytes
        // that come later. The allowance is usually 4: B = 0x30 with CT = 3 gives 5, and one less
        // applies if no ByteOut has happened yet.
        estimate = 4;
        if ((s->CT < 4 && s->B < 0xFE) || (s->CT < 5 && s->B >= 0xFE))
            ++estimate;
        if (s->byteOuts == 0)
            --estimate;
    }
    int32_t length = s->bytesBeforePass + estimate;
    s->passLength[k] = length;
    // The length is exact here, so earlier estimates must not exceed it. If an earlier pass was
    // put at 104 bytes and this one ends at 102, the earlier one is lowered to 102.
    if (estimate == 0) {
        for (int32_t j = k - 1; j >= 0 && s->passLength[j] > length; --j)
            s->passLength[j] = length;
        // A length that ends on an emitted 0xFF leaves that byte out.
        if (length > 0 && s->lastEmitted == 0xFF)
            for (int32_t j = 0; j <= k; ++j)
                if (s->passLength[j] == length)
                    --s->passLength[j];
    }
    s->bytesPerPass[k] = s->bytesInPass;
    // Done after the estimate, which still needs CT, B and byteOuts of the finished segment. Raw
    // state was already reset by TerminateRaw.
    if (segmentEnd && !s->passIsRaw)
        InitRegisters(s);
    s->terminated = 0;
    // Must precede the reload of decisionsInPass below, because the next pass's decisions start
    // right after those of this one.
    s->passStart += s->decisionsInPass;
    ++s->currentPass;
    if (s->currentPass < s->passCount) {
        s->decisionsInPass = s->decisionsPerPass[s->currentPass];
        s->passIsRaw = uint32_t(s->rawPerPass[s->currentPass]);
    } else {
        s->decisionsInPass = 0;
    }
    s->decisionsCoded = 0;
    s->bytesInPass = 0;
    if (s->resetContexts)
        ResetContexts(s);
}

} // namespace

namespace prim::generic {

int32_t codeBlockEncoderCreate(CodeBlockEncoderContext** context, int32_t maxWidth, int32_t maxHeight) {
    if (!context)
        return primErrNullPtr;
    if (maxHeight <= 0 || maxWidth <= 0)
        return primErrSize;
    // Sizes are computed in 64 bits so that large dimensions cannot overflow before the INT32_MAX
    // check. Heights round up to whole stripes of four rows.
    const int64_t decisionBytes = int64_t(maxWidth) * kDecisionsPerStripeColumn * ((int64_t(maxHeight) + 3) / 4);
    // The flags in the largest of the models' layouts: a path's model keeps
    // four rows per stripe column with a guard stripe above and below, and
    // behind them the words of the block regrouped by stripe column.
    const int64_t stripes = (int64_t(maxHeight) + 3) / 4;
    // For 64 x 64 there are 16 stripes, giving 2 * 4 * 66 * 18 = 9504 bytes of flags, already a
    // multiple of 16. The column words add 16 * 64 * 16 = 16384 bytes.
    const int64_t stripeFlagBytes = (2 * 4 * (int64_t(maxWidth) + 2) * (stripes + 2) + 15) & ~int64_t(15);
    const int64_t flagBytes = stripeFlagBytes + 16 * int64_t(maxWidth) * stripes;
    auto* c = static_cast<CodeBlockEncoderContext*>(alignedMalloc(sizeof(CodeBlockEncoderContext)));
    auto* s = static_cast<CodeBlockEncoderState*>(alignedMalloc(sizeof(CodeBlockEncoderState)));
    uint8_t* decisions = nullptr;
    uint8_t* contexts = nullptr;
    uint16_t* flags = nullptr;
    if (c && s && decisionBytes <= INT32_MAX && flagBytes <= INT32_MAX) {
        decisions = static_cast<uint8_t*>(alignedMalloc(int32_t(decisionBytes)));
        contexts = decisions ? static_cast<uint8_t*>(alignedMalloc(int32_t(decisionBytes))) : nullptr;
        flags = contexts ? static_cast<uint16_t*>(alignedMalloc(int32_t(flagBytes))) : nullptr;
    }
    // flags is allocated last and only if everything before it succeeded, so a null here stands
    // for any failure, including sizes that are too large.
    if (!flags) {
        alignedFree(contexts);
        alignedFree(decisions);
        alignedFree(s);
        alignedFree(c);
        *context = nullptr;
        return primErrMemAlloc;
    }
    std::memset(c, 0, sizeof *c);
    std::memset(s, 0, sizeof *s);
    c->magic = kCodeBlockEncoderMagic;
    c->state = s;
    c->flags = flags;
    // Points into the flags allocation, behind the stripe flags, and so must not be freed
    // separately.
    c->columns = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(flags) + stripeFlagBytes);
    c->maxWidth = maxWidth;
    c->maxHeight = maxHeight;
    s->decisionBuffer = decisions;
    s->contextBuffer = contexts;
    *context = c;
    return primNoErr;
}

// Takes a context made by Create. The state goes after its two buffers, whose pointers are read
// through it.
int32_t codeBlockEncoderFree(CodeBlockEncoderContext* context) {
    if (!context)
        return primErrNullPtr;
    alignedFree(context->flags);
    alignedFree(context->state->decisionBuffer);
    alignedFree(context->state->contextBuffer);
    alignedFree(context->state);
    alignedFree(context);
    return primNoErr;
}

int32_t codeBlockEncoderEncode(const int32_t* coefficients, int32_t step, int32_t width, int32_t height,
                               CodeBlockEncoderContext* context, int32_t bandKind, int32_t d, int32_t termination,
                               int32_t /*reserved*/, uint32_t mode, int32_t* planes, int32_t* passes,
                               int32_t* segments) {
    // Records the decisions and contexts of all passes; no stream bytes are delivered here.
    // GetStream turns the recorded passes into bytes afterwards.
    return EncodeBlock<Model>(coefficients, step, width, height, context, bandKind, d, termination, mode, planes,
                                   passes, segments);
}

// Codes the recorded passes into the caller's buffer and can stop wherever the buffer is full. On
// entry *length is the capacity, on return the bytes written. The caller repeats the call while
// *more is 1, and the next call resumes from the stored state.
int32_t codeBlockEncoderGetStream(uint8_t* buffer, int32_t* length, CodeBlockEncoderContext* context,
                                  int32_t* more) {
    int32_t status = primNoErr;
    CodeBlockEncoderContext* c = Checked(context, &status);
    if (!c)
        return status;
    if (!buffer || !length || !more)
        return primErrNullPtr;
    if (*length < 1)
        return primErrSize;
    CodeBlockEncoderState* s = c->state;
    const int32_t capacity = *length;
    int32_t written = 0;
    auto deliver = [&] {
        while (s->queueRead < s->queueFill && written < capacity)
            buffer[written++] = s->queue[s->queueRead++];
        // Rewinding an empty queue lets its storage be used again from the start, so the fill
        // index does not grow with the stream.
        if (s->queueRead == s->queueFill)
            s->queueRead = s->queueFill = 0;
    };
    Coder coder(c);
    while (s->currentPass < s->passCount) {
        // Bytes left over from an earlier call go out before anything new is coded, which keeps
        // the stream in order.
        deliver();
        if (written == capacity)
            break;
        const bool segmentEnd = EndsSegment(s);
        const uint8_t* decisions = s->decisionBuffer + s->passStart;
        const uint8_t* contexts = s->contextBuffer + s->passStart;
        if (s->passIsRaw) {
            // Delivery follows each raw decision, and likewise each MQ run, so the queue holds
            // only a few bytes at a time.
            while (s->decisionsCoded < s->decisionsInPass && written < capacity) {
                coder.EncodeRaw(decisions[s->decisionsCoded++]);
                deliver();
            }
        } else {
            while (s->decisionsCoded < s->decisionsInPass && written < capacity) {
                coder.EncodeMqRun(decisions, contexts, &s->decisionsCoded, s->decisionsInPass);
                deliver();
            }
        }
        if (s->decisionsCoded < s->decisionsInPass)
            break;
        if (segmentEnd) {
            // The flag survives a return with a full buffer, so the next call drains the remaining
            // bytes without terminating the segment a second time.
            if (!s->terminated) {
                if (written == capacity)
                    break;
                if (s->passIsRaw)
                    coder.TerminateRaw();
                else
                    coder.TerminateMq();
                s->terminated = 1;
                deliver();
            }
            // The pass is recorded only once its segment is fully delivered. As the last pass
            // always ends a segment, *more cannot become 0 while bytes are still queued.
            if (s->queueFill != s->queueRead)
                break;
        }
        RecordPass(s, coder, segmentEnd);
    }
    *length = written;
    *more = s->currentPass < s->passCount ? 1 : 0;
    return primNoErr;
}

// Gives the stream length up to and including the pass, counted from the start of the block.
// Coding later passes can still lower it, so it is final only after GetStream has reported *more
// as 0.
int32_t codeBlockEncoderGetPassLength(const CodeBlockEncoderContext* context, int32_t pass, int32_t* length) {
    int32_t status = primNoErr;
    const CodeBlockEncoderContext* c = Checked(const_cast<CodeBlockEncoderContext*>(context), &status);
    if (!c)
        return status;
    if (!length)
        return primErrNullPtr;
    if (pass < 0 || pass >= c->state->passCount)
        return primErrCodeBlockPass;
    *length = c->state->passLength[pass];
    return primNoErr;
}

int32_t codeBlockEncoderGetDistortion(const CodeBlockEncoderContext* context, int32_t pass, double* value) {
    int32_t status = primNoErr;
    const CodeBlockEncoderContext* c = Checked(const_cast<CodeBlockEncoderContext*>(context), &status);
    if (!c)
        return status;
    if (!value)
        return primErrNullPtr;
    if (pass < 0 || pass >= c->state->passCount)
        return primErrCodeBlockPass;
    // The result is cumulative over passes 0 to pass, each stored value scaled by its own power of
    // two. Values 3 and 5 with exponents 2 and 0 give 12 + 5 = 17.
    double sum = 0.0;
    for (int32_t k = 0; k <= pass; ++k)
        sum += double(c->passDistortion[k]) * std::ldexp(1.0, c->passExponent[k]);
    *value = sum;
    return primNoErr;
}

} // namespace prim::generic

const CodeBlockEncoderCreateFn codeBlockEncoderCreateTable[6] = VQ_ONE_BODY(prim::generic::codeBlockEncoderCreate);
const CodeBlockEncoderFreeFn codeBlockEncoderFreeTable[6] = VQ_ONE_BODY(prim::generic::codeBlockEncoderFree);
// Encoding is the step with a form for each path, as the flag layouts differ between models. The
// other tables name one shared body.
const CodeBlockEncoderEncodeFn codeBlockEncoderEncodeTable[6] = VQ_PATH_FORMS(codeBlockEncoderEncode);
const CodeBlockEncoderGetStreamFn codeBlockEncoderGetStreamTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockEncoderGetStream);
const CodeBlockEncoderGetPassLengthFn codeBlockEncoderGetPassLengthTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockEncoderGetPassLength);
const CodeBlockEncoderGetDistortionFn codeBlockEncoderGetDistortionTable[6] =
    VQ_ONE_BODY(prim::generic::codeBlockEncoderGetDistortion);

int32_t codeBlockEncoderCreate(CodeBlockEncoderContext** context, int32_t maxWidth, int32_t maxHeight) {
    return VQ_DISPATCH(codeBlockEncoderCreateTable)(context, maxWidth, maxHeight);
}
int32_t codeBlockEncoderFree(CodeBlockEncoderContext* context) {
    return VQ_DISPATCH(codeBlockEncoderFreeTable)(context);
}
int32_t codeBlockEncoderEncode(const int32_t* coefficients, int32_t step, int32_t width, int32_t height,
                               CodeBlockEncoderContext* context, int32_t bandKind, int32_t d, int32_t termination,
                               int32_t reserved, uint32_t mode, int32_t* planes, int32_t* passes,
                               int32_t* segments) {
    return VQ_DISPATCH(codeBlockEncoderEncodeTable)(coefficients, step, width, height, context, bandKind, d,
                                                    termination, reserved, mode, planes, passes, segments);
}
int32_t codeBlockEncoderGetStream(uint8_t* buffer, int32_t* length, CodeBlockEncoderContext* context,
                                  int32_t* more) {
    return VQ_DISPATCH(codeBlockEncoderGetStreamTable)(buffer, length, context, more);
}
int32_t codeBlockEncoderGetPassLength(const CodeBlockEncoderContext* context, int32_t pass, int32_t* length) {
    return VQ_DISPATCH(codeBlockEncoderGetPassLengthTable)(context, pass, length);
}
int32_t codeBlockEncoderGetDistortion(const CodeBlockEncoderContext* context, int32_t pass, double* value) {
    return VQ_DISPATCH(codeBlockEncoderGetDistortionTable)(context, pass, value);
}
