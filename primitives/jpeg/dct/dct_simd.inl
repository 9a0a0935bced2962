// The forms of processor paths 1 to 5, included inside each path's namespace
// (compiled with that path's flags). The transforms are the 16-bit lane
// factorisation that all five paths share: the forward DCT runs its column
// pass on all eight columns at once in saturating 16-bit arithmetic and its
// row pass two rows of one class at a time with pairwise multiply-adds of the
// class's weights; the inverse runs its row pass one row per register with
// pairwise multiply-adds, then its column pass on all eight columns at once.
// Between the passes, and through level shift, quantisation, de-quantisation
// and clamp, the block stays in registers. SSE2 instructions only, but for
// the SSE3 unaligned load of the forward transform on paths 2-5.

namespace {

using Rows = __m128i[8];  // one 8 x 8 block of 16-bit values, a row per register

// Row class of row k: 0 for rows 0 and 4, 1 for 1 and 7, 2 for 2 and 6, 3 for
// 3 and 5. The rows of a class share their weights: W_i is the integer
// nearest to 2^14 g sqrt(2) cos(i pi / 16) (2^14 g for i = 4), g the class
// factor (1, then sqrt(2) cos(j pi / 16) for class j).
constexpr int16_t kClassWeights[4][8] = {
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};

// The forward row weight of output u and input pair n in class g: the class's
// weight of cos((2n + 1) u pi / 16), with its sign; u = 0 takes W4.
constexpr int16_t forwardWeight(int g, int u, int n) {
    if (u == 0) return kClassWeights[g][4];
    int a = ((2 * n + 1) * u) % 32;
    if (a > 16) a = 32 - a;
    int sign = 1;
    if (a > 8) {
        a = 16 - a;
        sign = -1;
    }
    return static_cast<int16_t>(a == 8 ? 0 : sign * kClassWeights[g][a]);
}

// The transforms' constants, one copy per path. Forward row tables, per
// class, in the pairing of the multiply-adds: outputs 0-3 then 4-7, each
// against (s0, s1, d0, d1) and (s2, s3, d2, d3) of a row (even outputs take
// the sums s_n = y_n + y_(7-n), odd ones the differences d_n). Inverse row
// tables, per class: the weights of a0..a3 against the even inputs
// (x0, x2, x0, x2, x4, x6, x4, x6) and of b0..b3 against the odd ones.
struct DctConstants {
    alignas(16) int16_t forwardRows[4][4][8];
    alignas(16) int16_t inverseRows[4][4][8];
    alignas(16) int32_t inverseRounders[8][4];
};
constexpr DctConstants buildDctConstants() {
    DctConstants c{};
    for (int g = 0; g < 4; ++g) {
        for (int half = 0; half < 2; ++half)
            for (int pair = 0; pair < 2; ++pair)
                for (int o = 0; o < 4; ++o) {
                    const int u = 4 * half + o;
                    c.forwardRows[g][2 * half + pair][2 * o] = forwardWeight(g, u, 2 * pair);
                    c.forwardRows[g][2 * half + pair][2 * o + 1] = forwardWeight(g, u, 2 * pair + 1);
                }
        const int16_t* W = kClassWeights[g];
        const int16_t rows[4][8] = {
            {W[4], W[2], W[4], W[6], static_cast<int16_t>(-W[4]), W[2], W[4], static_cast<int16_t>(-W[6])},
            {W[4], static_cast<int16_t>(-W[6]), W[4], static_cast<int16_t>(-W[2]), W[4], W[6],
             static_cast<int16_t>(-W[4]), static_cast<int16_t>(-W[2])},
            {W[1], W[3], W[3], static_cast<int16_t>(-W[7]), W[7], W[3], W[3], static_cast<int16_t>(-W[1])},
            {W[5], static_cast<int16_t>(-W[1]), W[7], static_cast<int16_t>(-W[5]), W[5], W[7],
             static_cast<int16_t>(-W[1]), static_cast<int16_t>(-W[5])},
        };
        for (int v = 0; v < 4; ++v)
            for (int i = 0; i < 8; ++i) c.inverseRows[g][v][i] = rows[v][i];
    }
    // Row 0's rounder carries the final shift's rounding (32 after the
    // shift by 11); the others keep a DC-only block's rows apart as the
    // factorisation has it.
    const int32_t rounders[8] = {65536, 2901, 2260, 1704, 1024, 455, 512, 373};
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 4; ++i) c.inverseRounders[r][i] = rounders[r];
    return c;
}
alignas(16) constexpr DctConstants kDct = buildDctConstants();

constexpr int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};

inline __m128i constant(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i constant(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i mulhi(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, _mm_set1_epi16(k)); }
inline __m128i orOne(__m128i a) { return _mm_or_si128(a, _mm_set1_epi16(1)); }
inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

inline void loadRows(const int16_t* src, Rows x) {
    const auto* p = reinterpret_cast<const __m128i*>(src);
    if (aligned16(src))
        for (int r = 0; r < 8; ++r) x[r] = _mm_load_si128(p + r);
    else
        for (int r = 0; r < 8; ++r)
#ifdef __SSE3__
            x[r] = _mm_lddqu_si128(p + r);
#else
            x[r] = _mm_loadu_si128(p + r);
#endif
}

inline void storeRows(const Rows y, int16_t* dst) {
    auto* p = reinterpret_cast<__m128i*>(dst);
    if (aligned16(dst))
        for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, y[r]);
    else
        for (int r = 0; r < 8; ++r) _mm_storeu_si128(p + r, y[r]);
}

// ---- Forward transform.

// Column pass: row n of the block is the vector of x_n of all eight columns;
// K[k] becomes row k of the intermediate block.
inline void forwardColumns(Rows x) {
    __m128i s[4], d[4];
    for (int n = 0; n < 4; ++n) {
        s[n] = _mm_adds_epi16(x[n], x[7 - n]);
        d[n] = _mm_subs_epi16(x[n], x[7 - n]);
    }
    const __m128i s1 = _mm_slli_epi16(s[1], 3), s2 = _mm_slli_epi16(s[2], 3);
    const __m128i a = _mm_subs_epi16(s1, s2), b = _mm_adds_epi16(s1, s2);
    const __m128i e = _mm_slli_epi16(_mm_subs_epi16(s[0], s[3]), 3);
    const __m128i f = _mm_slli_epi16(_mm_adds_epi16(s[0], s[3]), 3);
    x[0] = _mm_adds_epi16(f, b);
    x[4] = _mm_subs_epi16(f, b);
    x[2] = orOne(_mm_adds_epi16(mulhi(a, 27146), e));
    x[6] = orOne(_mm_subs_epi16(mulhi(e, 27146), a));
    const __m128i d1 = _mm_slli_epi16(d[1], 4), d2 = _mm_slli_epi16(d[2], 4);
    const __m128i p = orOne(mulhi(_mm_adds_epi16(d1, d2), 23170));
    const __m128i q = mulhi(_mm_subs_epi16(d1, d2), 23170);
    const __m128i d0 = _mm_slli_epi16(d[0], 3), d3 = _mm_slli_epi16(d[3], 3);
    const __m128i g = _mm_adds_epi16(d0, p), h = _mm_subs_epi16(d0, p);
    const __m128i u = _mm_adds_epi16(d3, q), v = _mm_subs_epi16(d3, q);
    x[1] = orOne(_mm_adds_epi16(mulhi(u, 13036), g));
    x[7] = _mm_subs_epi16(mulhi(g, 13036), u);
    x[3] = _mm_subs_epi16(h, _mm_adds_epi16(mulhi(v, -21746), v));
    x[5] = _mm_adds_epi16(_mm_adds_epi16(mulhi(h, -21746), h), v);
}

// One row's eight outputs from its (s0 s1 d0 d1 s2 s3 d2 d3): 32-bit sums of
// the class weights, plus 2^19, shifted by 20 and saturated.
inline __m128i forwardRowOutputs(__m128i sd, const int16_t (*table)[8]) {
    const __m128i p01 = _mm_shuffle_epi32(sd, 0x44), p23 = _mm_shuffle_epi32(sd, 0xEE);
    const __m128i round = _mm_set1_epi32(1 << 19);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p01, constant(table[0])), _mm_madd_epi16(p23, constant(table[1])));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p01, constant(table[2])), _mm_madd_epi16(p23, constant(table[3])));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 20), _mm_srai_epi32(_mm_add_epi32(hi, round), 20));
}

// Row pass over two rows of one class: the halves of both rows give all
// their sums and differences with one saturating add and one subtract.
inline void forwardRowPair(__m128i& a, __m128i& b, const int16_t (*table)[8]) {
    const __m128i front = _mm_unpacklo_epi64(a, b);  // y0..y3 of a, y0..y3 of b
    __m128i back = _mm_unpackhi_epi64(a, b);         // y4..y7 of a and of b,
    back = _mm_shufflehi_epi16(_mm_shufflelo_epi16(back, 0x1B), 0x1B);  // as y7..y4
    const __m128i s = _mm_adds_epi16(front, back), d = _mm_subs_epi16(front, back);
    a = forwardRowOutputs(_mm_unpacklo_epi32(s, d), table);
    b = forwardRowOutputs(_mm_unpackhi_epi32(s, d), table);
}

inline void forwardTransform(Rows x) {
    forwardColumns(x);
    forwardRowPair(x[0], x[4], kDct.forwardRows[0]);
    forwardRowPair(x[1], x[7], kDct.forwardRows[1]);
    forwardRowPair(x[2], x[6], kDct.forwardRows[2]);
    forwardRowPair(x[3], x[5], kDct.forwardRows[3]);
}

// Eight coefficients times their reciprocals, / 32768 rounded to nearest with
// ties to even, saturated: p >> 1 comes exactly from a multiply-add of
// (t >> 1, t & 1) with (F, F >> 1), so the unsigned reciprocal t never enters
// a signed multiply; then 2^13 - 1 is added, and one more when the low bit of
// p or bit 14 of p >> 1 is set, before the shift by 14.
inline __m128i quantise8(__m128i F, __m128i t) {
    const __m128i one16 = _mm_set1_epi16(1), one32 = _mm_set1_epi32(1);
    const __m128i th = _mm_srli_epi16(t, 1), tl = _mm_and_si128(t, one16), Fh = _mm_srai_epi16(F, 1);
    const __m128i odd = _mm_and_si128(_mm_and_si128(t, F), one16);  // the low bit of p
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i h, __m128i lowBit) {
        const __m128i b = _mm_and_si128(_mm_or_si128(_mm_srli_epi32(h, 14), lowBit), one32);
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(h, _mm_set1_epi32(8191)), b), 14);
    };
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(th, tl), _mm_unpacklo_epi16(F, Fh));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(th, tl), _mm_unpackhi_epi16(F, Fh));
    return _mm_packs_epi32(half(lo, _mm_unpacklo_epi16(odd, zero)), half(hi, _mm_unpackhi_epi16(odd, zero)));
}

// ---- Inverse transform.

// Row pass of row r: pairwise multiply-adds of the duplicated even and odd
// inputs with the class table give four products each; with the 64-bit
// halves of the second swapped, their sums are a0..a3 and b0..b3. Out comes
// the row as (y0, y1, y2, y3, y7, y6, y5, y4), shifted by 11 and saturated.
inline __m128i inverseRow(__m128i x, int r) {
    const int16_t (*t)[8] = kDct.inverseRows[kRowClass[r]];
    const __m128i even = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x88), 0x88);  // x0 x2 x0 x2 x4 x6 x4 x6
    const __m128i odd = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xDD), 0xDD);   // x1 x3 x1 x3 x5 x7 x5 x7
    const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(even, constant(t[0])),
                                                  _mm_shuffle_epi32(_mm_madd_epi16(even, constant(t[1])), 0x4E)),
                                    constant(kDct.inverseRounders[r]));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(odd, constant(t[2])),
                                    _mm_shuffle_epi32(_mm_madd_epi16(odd, constant(t[3])), 0x4E));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, b), 11), _mm_srai_epi32(_mm_sub_epi32(a, b), 11));
}

// Column pass over all eight columns at once in saturating 16-bit steps, with
// the final shift by 6; then columns 4-7 back in natural order.
inline void inverseTransform(Rows v) {
    for (int r = 0; r < 8; ++r) v[r] = inverseRow(v[r], r);
    const __m128i tp = _mm_adds_epi16(_mm_adds_epi16(mulhi(v[5], -21746), v[5]), v[3]);
    const __m128i tm = _mm_subs_epi16(v[5], _mm_adds_epi16(mulhi(v[3], -21746), v[3]));
    const __m128i u7 = _mm_adds_epi16(mulhi(v[7], 13036), v[1]);
    const __m128i u1 = _mm_subs_epi16(mulhi(v[1], 13036), v[7]);
    const __m128i b0 = _mm_adds_epi16(tp, u7), t = _mm_subs_epi16(u7, tp);
    const __m128i b3 = _mm_adds_epi16(u1, tm), u = _mm_subs_epi16(u1, tm);
    const __m128i s = _mm_adds_epi16(t, u), dd = _mm_subs_epi16(t, u);
    const __m128i b1 = _mm_adds_epi16(s, mulhi(s, -19195)), b2 = _mm_adds_epi16(dd, mulhi(dd, -19195));
    const __m128i q2 = _mm_adds_epi16(mulhi(v[6], 27146), v[2]);
    const __m128i q6 = _mm_subs_epi16(mulhi(v[2], 27146), v[6]);
    const __m128i e = _mm_adds_epi16(v[4], v[0]), f = _mm_subs_epi16(v[0], v[4]);
    const __m128i a0 = _mm_adds_epi16(e, q2), a3 = _mm_subs_epi16(e, q2);
    const __m128i a1 = _mm_adds_epi16(f, q6), a2 = _mm_subs_epi16(f, q6);
    v[0] = _mm_adds_epi16(b0, a0);
    v[1] = _mm_adds_epi16(a1, b1);
    v[2] = _mm_adds_epi16(a2, b2);
    v[3] = _mm_adds_epi16(b3, a3);
    v[4] = _mm_subs_epi16(a3, b3);
    v[5] = _mm_subs_epi16(a2, b2);
    v[6] = _mm_subs_epi16(a1, b1);
    v[7] = _mm_subs_epi16(a0, b0);
    for (int r = 0; r < 8; ++r) v[r] = _mm_shufflehi_epi16(_mm_srai_epi16(v[r], 6), 0x1B);
}

// Plus the level in 16 bits, saturated to 0..255, clamped to [lower, upper]
// unless that is the whole range, rows 0 to 7 stored in order.
inline void levelShiftClampStore(const Rows v, uint8_t* dst, int32_t dstStep, int16_t level, uint8_t lower,
                                 uint8_t upper) {
    const __m128i shift = _mm_set1_epi16(level);
    const bool clamp = !(lower == 0 && upper == 255);
    for (int r = 0; r < 8; r += 2) {
        __m128i bytes = _mm_packus_epi16(_mm_add_epi16(v[r], shift), _mm_add_epi16(v[r + 1], shift));
        if (clamp)
            bytes = _mm_min_epu8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(lower))),
                                 _mm_set1_epi8(static_cast<char>(upper)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<intptr_t>(r) * dstStep), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<intptr_t>(r + 1) * dstStep),
                         _mm_srli_si128(bytes, 8));
    }
}

} // namespace

void forwardDct8x8(const int16_t* src, int16_t* dst) {
    Rows x;
    loadRows(src, x);
    forwardTransform(x);
    storeRows(x, dst);
}

int32_t inverseDct8x8To8u(const int16_t* src, uint8_t* dst, int32_t dstStep, int16_t level, uint8_t lower,
                          uint8_t upper) {
    if (!src || !dst) return primErrNullPtr;
    if (dstStep < 1) return primErrStep;
    Rows v;
    loadRows(src, v);
    inverseTransform(v);
    levelShiftClampStore(v, dst, dstStep, level, lower, upper);
    return primNoErr;
}

// The shared division kernel does the work; a zero constant zeroes.
int32_t divideConstantByVector16u(const uint16_t* src, uint32_t constant, uint16_t* dst, int32_t count) {
    if (!src || !dst) return primErrNullPtr;
    if (count < 1) return primErrSize;
    if ((constant & 0xFFFF) == 0) {
        int32_t status = primNoErr;
        for (int32_t i = 0; i < count; ++i)
            if (src[i] == 0) {
                status = primWrnDivideByZero;
                break;
            }
        zeroVector16s(reinterpret_cast<int16_t*>(dst), count);
        return status;
    }
    return divideConstByVector16uKernel(src, constant, dst, count) != 0 ? primWrnDivideByZero : primNoErr;
}

// One row zero-extended: single elements until the destination is on a
// 16-byte boundary (an odd destination never gets there), then 32 elements
// from four 8-byte loads into four aligned 16-byte stores, streamed past the
// caches when asked, then one block of 16 and single elements.
void convertRow8uTo16u(const uint8_t* s, uint16_t* d, int64_t n, bool streaming) {
    auto single = [&](int64_t i) {
        const uint16_t v = s[i];
        __builtin_memcpy(d + i, &v, 2);
    };
    int64_t i = 0;
    for (; i < n && !aligned16(d + i); ++i) single(i);
    const __m128i zero = _mm_setzero_si128();
    auto widen8 = [&](int64_t at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + at)), zero);
    };
    for (; n - i >= 32; i += 32)
        for (int k = 0; k < 4; ++k) {
            __m128i* o = reinterpret_cast<__m128i*>(d + i + 8 * k);
            if (streaming)
                _mm_stream_si128(o, widen8(i + 8 * k));
            else
                _mm_store_si128(o, widen8(i + 8 * k));
        }
    if (streaming) _mm_sfence();
    if (n - i >= 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), widen8(i));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 8), widen8(i + 8));
        i += 16;
    }
    for (; i < n; ++i) single(i);
}

int32_t convertRegion8uTo16u(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, int32_t width,
                             int32_t height) {
    const int32_t st = jpeg_dct::checkWiden(src, srcStep, dst, dstStep, width, height);
    if (st != primNoErr) return st;
    // Bytes the call moves: one read and two written per element; only a
    // region larger than the largest cache streams its stores.
#ifdef __SSE3__
    constexpr int64_t kStreamThreshold = 0x100000;
#else
    constexpr int64_t kStreamThreshold = 0x80000;
#endif
    const bool streaming = streamPastCache(3 * int64_t(width) * height, kStreamThreshold);
    int64_t n = width;
    if (dstStep == 2 * srcStep && srcStep == width) {  // contiguous rows: one row
        n *= height;
        height = 1;
    }
    for (int32_t r = 0; r < height; ++r)
        convertRow8uTo16u(src + static_cast<intptr_t>(r) * srcStep,
                          reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<intptr_t>(r) * dstStep),
                          n, streaming);
    return primNoErr;
}

int32_t reorderZigzagToNatural16u(const uint16_t* src, uint16_t* dst) {
    if (!src || !dst) return primErrNullPtr;
    for (int32_t k = 0; k < 64; ++k) dst[k] = src[jpeg_dct::kZigzagOfNatural[k]];
    return primNoErr;
}

int32_t quantForwardTablePrepare(const uint8_t* table, uint16_t* reciprocals) {
    return jpeg_dct::quantTablePrepareBody<convertRegion8uTo16u, reorderZigzagToNatural16u,
                                           divideConstantByVector16u>(table, reciprocals);
}

// Level shift, transform and quantisation with the block in registers: each
// row's 8 samples widened and less 128, the coefficients stored once.
int32_t dctQuantForward8x8(const uint8_t* src, int32_t srcStep, int16_t* coefficients, const uint16_t* reciprocals) {
    if (!src || !coefficients) return primErrNullPtr;
    if (srcStep < 1) return primErrStep;
    if (!reciprocals) return primErrNullPtr;
    Rows x;
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    for (int r = 0; r < 8; ++r)
        x[r] = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<intptr_t>(r) * srcStep)), zero),
            bias);
    forwardTransform(x);
    for (int r = 0; r < 8; ++r)
        x[r] = quantise8(x[r], _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals + 8 * r)));
    storeRows(x, coefficients);
    return primNoErr;
}

// Coefficients times multipliers, saturated to 16 bits as on every path, then
// the inverse transform, level shift and clamp, with the block in registers.
int32_t dequantDctInverse8x8(const int16_t* coefficients, uint8_t* dst, int32_t dstStep, const int16_t* multipliers) {
    if (!coefficients || !dst) return primErrNullPtr;
    if (dstStep < 1) return primErrStep;
    if (!multipliers) return primErrNullPtr;
    Rows v;
    for (int r = 0; r < 8; ++r) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(multipliers + 8 * r));
        const __m128i lo = _mm_mullo_epi16(c, m), hi = _mm_mulhi_epi16(c, m);
        v[r] = _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    }
    inverseTransform(v);
    levelShiftClampStore(v, dst, dstStep, 128, 0, 255);
    return primNoErr;
}
