// The fast block decoder and encoder of one processor path, included inside
// the path's namespace after huffman_body.inl, and the path's block entries.
//
// Both coders keep up to 64 bits in one register and move the data 8 bytes at
// a time, big-endian: the 8 bytes are tested for 0xFF with one vector compare
// and byte-reversed with a shuffle on paths 3-5 (a byte swap on paths 1 and
// 2). Whatever they cannot finish on their own (a marker or the end of the
// data, a full buffer, a code the tables lack, a coefficient of -32768) they
// leave to the shared steps, having changed nothing the caller keeps, so the
// results are those of the steps alone.

namespace {

// Natural position of zig-zag index k.
alignas(64) constexpr uint8_t kNaturalOfZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The same for the indexes a run can reach, those past 63 mapped to 63.
struct NaturalPast63 {
    uint8_t v[80];
    constexpr uint8_t operator[](int32_t k) const { return v[k]; }
};
constexpr NaturalPast63 buildNaturalPast63() {
    NaturalPast63 t{};
    for (int k = 0; k < 80; ++k) t.v[k] = kNaturalOfZigzag[k < 64 ? k : 63];
    return t;
}
alignas(64) constexpr NaturalPast63 kNaturalOfZigzagPast63 = buildNaturalPast63();

// 1 - 2^s: added to a value of s bits whose top bit is clear.
constexpr int32_t kExtendOffset[16] = {0,     -1,    -3,    -7,    -15,   -31,   -63,    -127,
                                       -255,  -511,  -1023, -2047, -4095, -8191, -16383, -32767};

#ifdef __SSSE3__
// Reverses the low 8 bytes of a register.
alignas(16) constexpr int8_t kReverse8[16] = {7, 6, 5, 4, 3, 2, 1, 0, -128, -128, -128, -128, -128, -128, -128, -128};

// Gathers 64 natural-order flag bytes (four registers) into zig-zag order:
// output register o is the OR of the shuffles of the four inputs by
// kZigzagGather[o][i] (-128 where a byte comes from another input).
struct ZigzagGather {
    alignas(16) int8_t mask[4][4][16];
};
constexpr ZigzagGather buildZigzagGather() {
    ZigzagGather g{};
    for (int o = 0; o < 4; ++o)
        for (int i = 0; i < 4; ++i)
            for (int l = 0; l < 16; ++l) {
                const int n = kNaturalOfZigzag[16 * o + l];
                g.mask[o][i][l] = static_cast<int8_t>(n / 16 == i ? n % 16 : -128);
            }
    return g;
}
alignas(16) constexpr ZigzagGather kZigzagGather = buildZigzagGather();
#else
// Zig-zag bits of natural positions 4j..4j+3, selected by the nibble m:
// kZigzagBitsOfNibble[j][m].
struct ZigzagBits {
    uint64_t bits[16][16];
};
constexpr ZigzagBits buildZigzagBits() {
    int32_t zigzagOf[64] = {};
    for (int k = 0; k < 64; ++k) zigzagOf[kNaturalOfZigzag[k]] = k;
    ZigzagBits t{};
    for (int j = 0; j < 16; ++j)
        for (int m = 0; m < 16; ++m)
            for (int b = 0; b < 4; ++b)
                if (m & (1 << b)) t.bits[j][m] |= uint64_t{1} << zigzagOf[4 * j + b];
    return t;
}
alignas(64) constexpr ZigzagBits kZigzagBitsOfNibble = buildZigzagBits();
#endif

inline int32_t ffBytes(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))) & 0xFF; }

// The low 8 bytes of a register read as a big-endian number.
inline uint64_t bigEndian8(__m128i v) {
#ifdef __SSSE3__
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse8)))));
#else
    return __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(v)));
#endif
}

// Stores a 64-bit value as 8 big-endian bytes.
inline void storeBigEndian8(uint8_t* p, __m128i v) {
#ifdef __SSSE3__
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse8))));
#else
    const uint64_t swapped = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(v)));
    __builtin_memcpy(p, &swapped, 8);
#endif
}

// Bit k set where the coefficient of zig-zag index k is not 0.
inline uint64_t nonZeroInZigzagOrder(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros[4];  // 0xFF per natural position holding 0
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        zeros[i] = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    }
#ifdef __SSSE3__
    uint64_t zeroBits = 0;
    for (int o = 0; o < 4; ++o) {
        const auto* m = reinterpret_cast<const __m128i*>(kZigzagGather.mask[o]);
        const __m128i z = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(zeros[0], _mm_load_si128(m)), _mm_shuffle_epi8(zeros[1], _mm_load_si128(m + 1))),
            _mm_or_si128(_mm_shuffle_epi8(zeros[2], _mm_load_si128(m + 2)), _mm_shuffle_epi8(zeros[3], _mm_load_si128(m + 3))));
        zeroBits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(z))) << (16 * o);
    }
    return ~zeroBits;
#else
    uint64_t natural = 0;
    for (int i = 0; i < 4; ++i)
        natural |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(zeros[i]))) << (16 * i);
    natural = ~natural;
    uint64_t zigzag = 0;
    for (int j = 0; j < 16; ++j) zigzag |= kZigzagBitsOfNibble.bits[j][(natural >> (4 * j)) & 15];
    return zigzag;
#endif
}

// ---- Decoding.

struct FastReader {
    const uint8_t* src;
    int32_t srcLen;
    int32_t pos;
    uint64_t acc;   // the next bit at bit 63; below the count, 0 or the next data bits
    int32_t count;  // valid bits, 0..64
};

// Tops the buffer up with whole data bytes: 8 bytes are read at once, and when
// none is 0xFF as many as fit go in; otherwise bytes go in one at a time, 0xFF
// 0x00 as the data byte 0xFF. False (decline) with fewer than 8 bytes left or
// at a 0xFF that starts a marker or fill bytes.
inline bool refill(FastReader& r) {
    if (r.srcLen - r.pos < 8) return false;
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.src + r.pos));
    if (ffBytes(raw) == 0) {
        // The bits past the whole bytes that fit are the next data bits; the
        // next refill puts the same bits in the same places.
        r.acc |= bigEndian8(raw) >> r.count;
        const int32_t bytes = (64 - r.count) >> 3;
        r.pos += bytes;
        r.count += 8 * bytes;
        return true;
    }
    while (r.count <= 56) {
        if (r.pos >= r.srcLen) return false;
        const uint64_t byte = r.src[r.pos];
        if (byte == 0xFF) {
            if (r.pos + 1 >= r.srcLen || r.src[r.pos + 1] != 0) return false;
            ++r.pos;
        }
        ++r.pos;
        r.acc |= byte << (56 - r.count);
        r.count += 8;
    }
    return true;
}

// (length << 16) | symbol of the code at the top of a buffer of at least 16
// bits, as the shared steps find it; 0 when no code of 16 bits or fewer
// matches. Codes of up to 8 bits take one look-ahead read; the longer ones
// are found for all lengths 9 to 16 at once: with canonical codes, the code
// of length L is the shortest whose 16-bit prefix lies below
// (last code of L + 1) << (16 - L), a bound that fits 16 bits (a length
// without codes, last code 0xFFFF, gets 0 and never matches).
inline uint32_t longCode(const HuffmanDecodeSpec& spec, uint64_t acc) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spec.lastCode + 9));
    const __m128i bound = _mm_mullo_epi16(_mm_sub_epi16(last, _mm_set1_epi16(-1)),
                                          _mm_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1));
    const __m128i bias = _mm_set1_epi16(-32768);  // unsigned order through a signed compare
    const __m128i prefix = _mm_set1_epi16(static_cast<int16_t>(acc >> 48));
    const int32_t below = _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_xor_si128(bound, bias), _mm_xor_si128(prefix, bias)));
    if (below == 0) return 0;
    const uint32_t len = 9 + (static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(below))) >> 1);
    const auto code = static_cast<uint32_t>(acc >> (64 - len));
    return (len << 16) | spec.symbols[spec.firstIndex[len] - spec.firstCode[len] + code];
}
inline uint32_t fastCode(const HuffmanDecodeSpec& spec, uint64_t acc) {
    const uint32_t entry = spec.lookahead[acc >> 56];
    return entry != 0 ? entry : longCode(spec, acc);
}

// The s (1..15) value bits at the top of `bits`, extended to a signed value.
inline int32_t extendTop(uint64_t bits, int32_t s) {
    const auto v = static_cast<int32_t>(bits >> (64 - s));
    return v + (kExtendOffset[s] & ~static_cast<int32_t>(static_cast<int64_t>(bits) >> 63));
}

inline void clearBlock(int16_t* block) {
    const __m128i z = _mm_setzero_si128();
    auto* p = reinterpret_cast<__m128i*>(block);
    if ((reinterpret_cast<uintptr_t>(block) & 15) == 0)
        for (int i = 0; i < 8; ++i) _mm_store_si128(p + i, z);
    else
        for (int i = 0; i < 8; ++i) _mm_storeu_si128(p + i, z);
}

int32_t fastDecodeBlock(const uint8_t* src, int32_t srcLen, int32_t* pos, int16_t* block, int16_t* lastDc,
                        const HuffmanDecodeSpec& dc, const HuffmanDecodeSpec& ac, HuffmanDecodeState* state) {
    const int32_t start = *pos;
    if (srcLen - start < 24 || state->count < 0 || state->count > 32) return kFastDeclined;
    FastReader r{src, srcLen, start, 0, state->count};
    if (r.count > 0) r.acc = static_cast<uint64_t>(state->bits) << (64 - r.count);
    clearBlock(block);
    // Each coefficient starts with at least 32 bits: a code and its value bits.
    if (r.count < 32 && !refill(r)) return kFastDeclined;
    uint32_t code = fastCode(dc, r.acc);
    if (code == 0) return kFastDeclined;
    const int32_t dcLen = static_cast<int32_t>(code >> 16), dcSize = static_cast<int32_t>(code & 15);
    const int32_t diff = dcSize != 0 ? extendTop(r.acc << dcLen, dcSize) : 0;
    r.acc = (r.acc << dcLen) << dcSize;
    r.count -= dcLen + dcSize;
    const auto dcValue = static_cast<int16_t>(static_cast<uint16_t>(*lastDc + diff));
    // As in the steps, a run past index 63 puts its value at position 63 and
    // ends the block, and so does a ZRL that reaches 64.
    for (int32_t k = 1; k < 64;) {
        if (r.count < 32 && !refill(r)) return kFastDeclined;
        if ((code = fastCode(ac, r.acc)) == 0) return kFastDeclined;
        const int32_t len = static_cast<int32_t>(code >> 16), run = static_cast<int32_t>((code >> 4) & 15),
                      size = static_cast<int32_t>(code & 15);
        // One shift moves past the code and its value bits, so the next code
        // waits on a single shift.
        const uint64_t valueBits = r.acc << len;
        r.acc <<= len + size;
        r.count -= len + size;
        if (size != 0) {
            k += run;
            block[kNaturalOfZigzagPast63[k]] = static_cast<int16_t>(extendTop(valueBits, size));
            ++k;
        } else if (run == 15) {
            k += 16;
        } else {
            break;  // end of block
        }
    }
    // Whole bytes beyond 32 bits go back to the data (a stuffed 0xFF 0x00 as
    // one), so that the state keeps its 32-bit form.
    int32_t p = r.pos;
    for (; r.count > 32; r.count -= 8)
        if (src[--p] == 0 && p > start && src[p - 1] == 0xFF) --p;
    *pos = p;
    state->count = r.count;
    state->bits = r.count != 0 ? static_cast<uint32_t>(r.acc >> (64 - r.count)) : 0;
    *lastDc = dcValue;
    block[0] = dcValue;
    return primNoErr;
}

// ---- Encoding.

struct FastWriter {
    uint8_t* dst;
    int32_t dstLen;
    int32_t pos;
    uint64_t acc;      // the bits not yet stored, in the low 64 - free bits; those above are stale
    int32_t free;      // 1..64
    int32_t lastByte;  // the last byte stored, -1 before the first
};

// Stores 64 bits as 8 bytes, with a 0x00 after each 0xFF; false (decline)
// without room for them.
inline bool storeWord(FastWriter& w, uint64_t word) {
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(word));
    if (ffBytes(v) == 0) {
        if (w.dstLen - w.pos < 8) return false;
        storeBigEndian8(w.dst + w.pos, v);
        w.pos += 8;
    } else {
        if (w.dstLen - w.pos < 16) return false;
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto byte = static_cast<uint8_t>(word >> shift);
            w.dst[w.pos++] = byte;
            if (byte == 0xFF) w.dst[w.pos++] = 0;
        }
    }
    w.lastByte = static_cast<int32_t>(word & 0xFF);
    return true;
}

// Appends n bits (1..32); `bits` holds nothing above them.
inline bool put(FastWriter& w, uint32_t bits, int32_t n) {
    if (n < w.free) {
        w.acc = (w.acc << n) | bits;
        w.free -= n;
        return true;
    }
    const int32_t over = n - w.free;  // bits left for the next word
    const uint64_t word = (w.acc << w.free) | (bits >> over);
    w.acc = bits;
    w.free = 64 - over;
    return storeWord(w, word);
}

// A table entry's code followed by the low s bits of v (s = 0..16); false
// (decline) for a symbol without a code.
inline bool putCoded(FastWriter& w, uint32_t entry, int32_t v, int32_t s) {
    const int32_t len = static_cast<int32_t>(entry >> 16);
    if (len == 0 || len > 16) return false;
    const uint32_t valueBits = static_cast<uint32_t>(v) & ((1u << s) - 1u);
    return put(w, ((entry & 0xFFFF) << s) | valueBits, len + s);
}

// Significant bits of a non-zero magnitude.
inline int32_t bitsOf(uint32_t magnitude) { return 32 - __builtin_clz(magnitude); }

int32_t fastEncodeBlock(const int16_t* block, uint8_t* dst, int32_t dstLen, int32_t* pos, int16_t* lastDc,
                        const HuffmanEncodeSpec& dc, const HuffmanEncodeSpec& ac, HuffmanEncodeState* state) {
    const int32_t waiting = state->count;
    if (dstLen - *pos < 24 || waiting < 0 || waiting > 7 || (state->bits & ((1u << (24 - waiting)) - 1u)) != 0)
        return kFastDeclined;
    FastWriter w{dst, dstLen, *pos, (state->bits >> (24 - waiting)) & ((1u << waiting) - 1u), 64 - waiting, -1};
    // DC difference: its category's code and, negative values less one, its bits.
    const int32_t d = block[0] - *lastDc;
    const int32_t dcCat = d != 0 ? bitsOf(static_cast<uint32_t>(d < 0 ? -d : d)) : 0;
    if (!putCoded(w, dc.codes[dcCat], d - (d < 0), dcCat)) return kFastDeclined;
    // AC: only the non-zero coefficients are visited.
    uint64_t nonZero = nonZeroInZigzagOrder(block) & ~uint64_t{1};
    int32_t last = 0;
    while (nonZero != 0) {
        const int32_t k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int32_t run = k - last - 1;
        last = k;
        const int32_t v = block[kNaturalOfZigzag[k]];
        if (v == -32768) return kFastDeclined;  // no run/size symbol holds its category
        for (; run > 15; run -= 16)
            if (!putCoded(w, ac.codes[0xF0], 0, 0)) return kFastDeclined;
        const int32_t cat = bitsOf(static_cast<uint32_t>(v < 0 ? -v : v));
        if (!putCoded(w, ac.codes[(run << 4) + cat], v - (v < 0), cat)) return kFastDeclined;
    }
    if (last != 63 && !putCoded(w, ac.codes[0x00], 0, 0)) return kFastDeclined;
    // The whole bytes of what is left, then fewer than 8 bits wait in the state.
    const int32_t held = 64 - w.free;
    const uint64_t top = held != 0 ? w.acc << w.free : 0;
    const int32_t bytes = held >> 3, rest = held & 7;
    if (bytes != 0) {
        const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(top));
        if (ffBytes(v) == 0) {
            if (w.dstLen - w.pos < 8) return kFastDeclined;
            storeBigEndian8(w.dst + w.pos, v);  // the bytes past them are rewritten later
            w.pos += bytes;
        } else {
            if (w.dstLen - w.pos < 16) return kFastDeclined;
            for (int32_t i = 0; i < bytes; ++i) {
                const auto byte = static_cast<uint8_t>(top >> (56 - 8 * i));
                w.dst[w.pos++] = byte;
                if (byte == 0xFF) w.dst[w.pos++] = 0;
            }
        }
        w.lastByte = static_cast<int32_t>((top >> (64 - 8 * bytes)) & 0xFF);
    }
    const uint32_t restBits = rest != 0 ? static_cast<uint32_t>((top << (8 * bytes)) >> (64 - rest)) : 0;
    // As the steps leave it: the last byte written above bit 23, the waiting
    // bits below it.
    const uint32_t written = w.lastByte >= 0 ? static_cast<uint32_t>(w.lastByte) << 24 : (state->bits & 0xFF000000u);
    state->bits = written | (restBits << (24 - rest));
    state->count = rest;
    *pos = w.pos;
    *lastDc = block[0];
    return primNoErr;
}

} // namespace

int32_t huffmanDecodeBlock(const uint8_t* src, int32_t srcLen, int32_t* pos, int16_t* block, int16_t* lastDc,
                           int32_t* marker, const HuffmanDecodeSpec* dcSpec, const HuffmanDecodeSpec* acSpec,
                           HuffmanDecodeState* state) {
    return decodeBlockWith<fastDecodeBlock>(src, srcLen, pos, block, lastDc, marker, dcSpec, acSpec, state);
}

int32_t huffmanEncodeBlock(const int16_t* block, uint8_t* dst, int32_t dstLen, int32_t* pos, int16_t* lastDc,
                           const HuffmanEncodeSpec* dcSpec, const HuffmanEncodeSpec* acSpec,
                           HuffmanEncodeState* state, int32_t flush) {
    return encodeBlockWith<fastEncodeBlock>(block, dst, dstLen, pos, lastDc, dcSpec, acSpec, state, flush);
}
