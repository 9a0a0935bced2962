// Vector addition and subtraction: worked values and an independent rounding
// oracle for every scale-factor case, every path against the generic one,
// argument checks, aliasing, and the float special values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "primitives/vector/add_sub.h"
#include "vector_harness.h"

namespace {

using vqtest::oracleScale;

// One of the eight integer primitives, called through its path table with
// (x, y) meaning x + y or x - y; `alias` 0 separate destination, 1 the
// destination is the first operand's array, 2 the second's.
struct IntOp {
    const char* name;
    // Element width in bytes, 2 or 4. It sizes the buffers, picks the saturation limits and
    // selects which rows of kWorked apply.
    int size;
    // The two flags together tell where the result lands: with inPlace set, a subtraction
    // overwrites a and an addition overwrites b; otherwise d receives it.
    bool sub, inPlace;
    // Untyped pointers let one signature cover both element widths. The lambdas in kIntOps capture
    // nothing, which is what lets them convert to this plain function pointer.
    int32_t (*call)(int path, const void* a, const void* b, void* d, int32_t n, int32_t sf);
};

// Puts the element type back on a read-only operand; the address is unchanged, so an odd one stays
// odd.
template <class T>
const T* cp(const void* p) {
    return static_cast<const T*>(p);
}
template <class T>
T* mp(void* p) {
    return static_cast<T*>(p);
}

// For the in-place forms d is ignored: the result goes to the array that the
// primitive writes (srcDst), which is b for additions and a for subtractions.
const IntOp kIntOps[] = {
    {"addVector16sScaled", 2, false, false,
     [](int p, const void* a, const void* b, void* d, int32_t n, int32_t sf) {
         return addVector16sScaledTable[p](cp<int16_t>(a), cp<int16_t>(b), mp<int16_t>(d), n, sf);
     }},
    {"addVectorInPlace16sScaled", 2, false, true,
     [](int p, const void* a, const void* b, void*, int32_t n, int32_t sf) {
         // The shared signature declares both operands const, yet this form writes its second one.
         // The cast is valid because the tests pass arrays that are not const themselves; a const
         // array here would be undefined behaviour.
         return addVectorInPlace16sScaledTable[p](cp<int16_t>(a), mp<int16_t>(const_cast<void*>(b)), n, sf);
     }},
    {"subVector16sScaled", 2, true, false,
     [](int p, const void* a, const void* b, void* d, int32_t n, int32_t sf) {
         // The primitive computes its second source minus its first, so b goes in first to make
         // the wrapper mean a - b. Swapping them would negate the expected values.
         return subVector16sScaledTable[p](cp<int16_t>(b), cp<int16_t>(a), mp<int16_t>(d), n, sf);
     }},
    {"subVectorInPlace16sScaled", 2, true, true,
     [](int p, const void* a, const void* b, void*, int32_t n, int32_t sf) {
         // Here a is both the minuend and srcDst, so after the call the array of a holds a - b and
         // b is unchanged.
         return subVectorInPlace16sScaledTable[p](cp<int16_t>(b), mp<int16_t>(const_cast<void*>(a)), n, sf);
     }},
    {"addVector32sScaled", 4, false, false,
     [](int p, const void* a, const void* b, void* d, int32_t n, int32_t sf) {
         return addVector32sScaledTable[p](cp<int32_t>(a), cp<int32_t>(b), mp<int32_t>(d), n, sf);
     }},
    {"addVectorInPlace32sScaled", 4, false, true,
     [](int p, const void* a, const void* b, void*, int32_t n, int32_t sf) {
         return addVectorInPlace32sScaledTable[p](cp<int32_t>(a), mp<int32_t>(const_cast<void*>(b)), n, sf);
     }},
    {"subVector32sScaled", 4, true, false,
     [](int p, const void* a, const void* b, void* d, int32_t n, int32_t sf) {
         return subVector32sScaledTable[p](cp<int32_t>(b), cp<int32_t>(a), mp<int32_t>(d), n, sf);
     }},
    {"subVectorInPlace32sScaled", 4, true, true,
     [](int p, const void* a, const void* b, void*, int32_t n, int32_t sf) {
         return subVectorInPlace32sScaledTable[p](cp<int32_t>(b), mp<int32_t>(const_cast<void*>(a)), n, sf);
     }},
};

// Both limits are returned as 64-bit values so that callers can form high - low + 1, which is 2^32
// for 32-bit elements, without overflow. A size other than 2 is taken as 32-bit.
int64_t lowOf(int size) { return size == 2 ? INT16_MIN : INT32_MIN; }
int64_t highOf(int size) { return size == 2 ? INT16_MAX : INT32_MAX; }


// Runs one call of `op` on every path with operands a (minuend or first
// addend) and b, and returns the results of path `path`.
std::vector<int64_t> runOp(const IntOp& op, int path, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                           int32_t sf, int32_t* status = nullptr) {
    const int n = static_cast<int>(a.size());
    // The extra byte makes room for the shift by one below: n elements start at byte 1 and end
    // exactly at the end of the buffer.
    std::vector<uint8_t> ba(n * op.size + 1), bb(n * op.size + 1), bd(n * op.size + 1);
    // Odd byte offsets on purpose: vectors need no alignment.
    for (int i = 0; i < n; ++i) {
        // Operands are written through a helper with a byte pointer and an index, since the
        // shifted address must not be accessed as an aligned int16_t or int32_t.
        vqtest::setIntAt(ba.data() + 1, op.size, i, a[i]);
        vqtest::setIntAt(bb.data() + 1, op.size, i, b[i]);
    }
    const int32_t s = op.call(path, ba.data() + 1, bb.data() + 1, bd.data() + 1, n, sf);
    // The status is handed back only on request; a caller that leaves it out relies on the
    // compared values alone to notice a failed call.
    if (status)
        *status = s;
    // Must agree with the array each in-place wrapper passes as srcDst. With the two swapped, the
    // test would read back an untouched operand instead of the result.
    const uint8_t* res = !op.inPlace ? bd.data() + 1 : (op.sub ? ba.data() + 1 : bb.data() + 1);
    std::vector<int64_t> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = vqtest::intAt(res, op.size, i);
    return out;
}

// One hand-worked case. It is matched to the primitives by sub and size, so a row serves both the
// separate-destination and the in-place form of an operation.
struct Worked {
    bool sub;
    int size;
    // The exact sum or difference is multiplied by 2^-sf, rounded half to even, then saturated.
    // With sf 1, 1 + 2 gives 1.5 and becomes 2, while 5 + 0 gives 2.5 and also becomes 2. A
    // negative sf scales up: 100 + 23 at sf -1 gives 246.
    int32_t sf;
    // Held in 64 bits although the operands must fit the element size. Saturation comes after
    // scaling: INT32_MAX + 1 at sf 1 is 2^31 / 2 = 1073741824, which a sum clipped to 32 bits
    // beforehand would miss if truncated or wrapped.
    int64_t a, b, want;
};

// Values from the worked tables: a + b, or a - b.
const Worked kWorked[] = {
    // 16-bit addition
    {false, 2, 1, 1, 2, 2}, {false, 2, 1, 5, 0, 2}, {false, 2, 1, -1, 0, 0}, {false, 2, 1, -3, 0, -2},
    {false, 2, 1, 32767, 32767, 32767}, {false, 2, 1, -32768, -32768, -32768},
    {false, 2, 2, 2, 0, 0}, {false, 2, 2, 6, 0, 2}, {false, 2, 2, 10, 0, 2}, {false, 2, 2, -6, 0, -2},
    {false, 2, 2, -10, 0, -2}, {false, 2, 16, 32767, 1, 0}, {false, 2, 16, 32767, 2, 1},
    {false, 2, 16, 32767, 32767, 1}, {false, 2, 16, -32768, 0, 0}, {false, 2, 16, -32768, -1, -1},
    {false, 2, 16, -32768, -32768, -1}, {false, 2, -1, 20000, 20000, 32767}, {false, 2, -1, -20000, -20000, -32768},
    {false, 2, -1, 100, 23, 246}, {false, 2, -15, 1, 0, 32767}, {false, 2, -15, -1, 0, -32768},
    {false, 2, -16, 1, 0, 32767}, {false, 2, -16, -1, 0, -32768}, {false, 2, -16, 5, -5, 0},
    {false, 2, 0, 32767, 1, 32767}, {false, 2, 0, -32768, -1, -32768}, {false, 2, 0, -32768, -32768, -32768},
    {false, 2, 0, 100, -300, -200}, {false, 2, 17, -32768, -32768, 0}, {false, 2, INT32_MAX, 5, 5, 0},
    {false, 2, INT32_MIN, -3, 1, -32768},
    // 16-bit subtraction
    {true, 2, 0, -32768, 1, -32768}, {true, 2, 0, 32767, -1, 32767}, {true, 2, 0, -5, 3, -8},
    {true, 2, 1, 32767, -32768, 32767}, {true, 2, 1, -32768, 32767, -32768}, {true, 2, 1, 3, 0, 2},
    {true, 2, 1, 1, 0, 0}, {true, 2, 1, -1, 0, 0}, {true, 2, 1, -3, 0, -2}, {true, 2, 2, 2, 0, 0},
    {true, 2, 2, 6, 0, 2}, {true, 2, 2, -2, 0, 0}, {true, 2, 2, -6, 0, -2}, {true, 2, 2, 3, 0, 1},
    {true, 2, 16, 32767, -1, 0}, {true, 2, 16, 32767, -2, 1}, {true, 2, 16, -32768, 0, 0},
    {true, 2, 16, -32768, 1, -1}, {true, 2, 16, 32767, -32768, 1}, {true, 2, 16, -32768, 32767, -1},
    {true, 2, -1, 16384, 0, 32767}, {true, 2, -1, -16384, 0, -32768}, {true, 2, -1, 16383, 0, 32766},
    {true, 2, -15, 1, 0, 32767}, {true, 2, -15, -1, 0, -32768}, {true, 2, -1000, 7, 7, 0},
    // 32-bit addition
    {false, 4, 0, INT32_MAX, 1, INT32_MAX}, {false, 4, 0, INT32_MIN, -1, INT32_MIN},
    {false, 4, 0, INT32_MAX, INT32_MIN, -1}, {false, 4, 1, 1, 2, 2}, {false, 4, 1, 1, 0, 0},
    {false, 4, 1, -1, 0, 0}, {false, 4, 1, -3, 0, -2}, {false, 4, 1, INT32_MAX, 1, 1073741824},
    {false, 4, 1, INT32_MIN, -1, -1073741824}, {false, 4, 1, INT32_MAX, INT32_MAX, INT32_MAX},
    {false, 4, 1, INT32_MIN, INT32_MIN, INT32_MIN}, {false, 4, 2, 2, 0, 0}, {false, 4, 2, 6, 0, 2},
    {false, 4, 2, 10, 0, 2}, {false, 4, 2, 14, 0, 4}, {false, 4, 2, 3, 3, 2}, {false, 4, 2, -2, 0, 0},
    {false, 4, 2, -6, 0, -2}, {false, 4, 3, 5, 5, 1}, {false, 4, 3, 6, 6, 2},
    {false, 4, 32, INT32_MIN, 0, 0}, {false, 4, 32, 1 << 30, 1 << 30, 0}, {false, 4, 32, 1 << 30, (1 << 30) + 1, 1},
    {false, 4, 32, INT32_MIN, -1, -1}, {false, 4, 32, INT32_MIN, INT32_MIN, -1},
    {false, 4, 32, INT32_MAX, INT32_MAX, 1}, {false, 4, 33, INT32_MAX, INT32_MAX, 0},
    {false, 4, INT32_MAX, -7, 0, 0}, {false, 4, -1, 1 << 29, 1 << 29, INT32_MAX},
    {false, 4, -1, -(1 << 29), -(1 << 29), INT32_MIN}, {false, 4, -30, 1, 0, 1073741824},
    {false, 4, -30, 2, 0, INT32_MAX}, {false, 4, -30, -2, 0, INT32_MIN}, {false, 4, -30, -3, 0, INT32_MIN},
    {false, 4, -31, 1, 0, INT32_MAX}, {false, 4, -31, 0, 0, 0}, {false, 4, -31, -1, 0, INT32_MIN},
    {false, 4, INT32_MIN, 1, 0, INT32_MAX},
    // 32-bit subtraction
    {true, 4, 0, INT32_MAX, -1, INT32_MAX}, {true, 4, 0, INT32_MIN, 1, INT32_MIN},
    {true, 4, 0, 0, INT32_MIN, INT32_MAX}, {true, 4, 0, -1, INT32_MAX, INT32_MIN}, {true, 4, 1, 1, 0, 0},
    {true, 4, 1, 3, 0, 2}, {true, 4, 1, 5, 0, 2}, {true, 4, 1, -1, 0, 0}, {true, 4, 1, -3, 0, -2},
    {true, 4, 1, INT32_MAX, INT32_MIN, INT32_MAX}, {true, 4, 1, INT32_MIN, INT32_MAX, INT32_MIN},
    {true, 4, 2, 2, 0, 0}, {true, 4, 2, 6, 0, 2}, {true, 4, 2, 7, 0, 2}, {true, 4, 2, -2, 0, 0},
    {true, 4, 2, -6, 0, -2}, {true, 4, 32, 0, INT32_MIN, 0}, {true, 4, 32, 1, INT32_MIN, 1},
    {true, 4, 32, INT32_MIN, 0, 0}, {true, 4, 32, INT32_MIN, 1, -1}, {true, 4, 32, INT32_MAX, INT32_MIN, 1},
    {true, 4, 33, INT32_MAX, INT32_MIN, 0}, {true, 4, -1, 1 << 30, 0, INT32_MAX},
    {true, 4, -1, -(1 << 30), 0, INT32_MIN}, {true, 4, -30, 1, 0, 1 << 30}, {true, 4, -30, 2, 0, INT32_MAX},
    {true, 4, -30, -2, 0, INT32_MIN}, {true, 4, -30, -3, 0, INT32_MIN}, {true, 4, -31, 5, 4, INT32_MAX},
    {true, 4, INT32_MIN, 4, 5, INT32_MIN}, {true, 4, -40, 9, 9, 0},
};

TEST(VectorAddSub, WorkedValuesOnEveryPathAndForm) {
    for (const IntOp& op : kIntOps)
        for (const Worked& w : kWorked) {
            // Rows for the other operation or the other width are skipped, because their operands
            // and limits mean nothing to this primitive.
            if (w.sub != op.sub || w.size != op.size)
                continue;
            // The value at every position of a vector long enough for the
            // blocked steps of every path.
            const std::vector<int64_t> a(37, w.a), b(37, w.b);
            // All 37 positions hold the same operands, so a wrong value at one index points to the
            // loop that handled it, be it a blocked step or the remainder.
            for (int path : vqtest::allPaths()) {
                int32_t status = -1;
                const auto got = runOp(op, path, a, b, w.sf, &status);
                // Checked before the values, since after an error return the result array need not
                // hold anything meaningful.
                ASSERT_EQ(status, primNoErr) << op.name;
                for (int i = 0; i < 37; ++i)
                    ASSERT_EQ(got[i], w.want) << op.name << " " << vqtest::pathName(path) << " sf " << w.sf << " "
                                              << w.a << ", " << w.b << " at " << i;
            }
        }
}

// Random operands with the extremes mixed in, every scale factor from -40 to
// 40 and the far ends: the generic form and one SIMD path against the
// oracle (the other paths are held to the generic form below).
TEST(VectorAddSub, MatchesRoundingOracleForEveryScaleFactor) {
    // The far ends catch code that negates or shifts by sf directly: -INT32_MIN does not fit in 32
    // bits, and a shift by 1000 is undefined in C++.
    std::vector<int32_t> factors{INT32_MIN, -1000, 1000, INT32_MAX};
    // The range passes the point where results vanish. The largest 16-bit sum has magnitude 65536,
    // and 65536 / 2^17 is 0.5, which rounds to 0; for 32-bit elements the same happens at 33.
    for (int32_t sf = -40; sf <= 40; ++sf)
        factors.push_back(sf);
    // A fixed seed repeats the same operands on each run, so a reported failure can be reproduced.
    std::mt19937 rng(77);
    // Index 0 is the generic form; the last entry of allPaths stands for the SIMD forms.
    const int paths[] = {0, vqtest::allPaths().back()};
    for (const IntOp& op : kIntOps) {
        const int64_t lo = lowOf(op.size), hi = highOf(op.size);
        std::vector<int64_t> a(64), b(64);
        for (int i = 0; i < 64; ++i) {
            // Limits, their neighbours and small values of both signs provoke saturation and
            // rounding ties, which uniformly drawn 32-bit operands would rarely reach. The list
            // depends on lo and hi, so it differs by element size.
            const int64_t special[] = {lo, hi, 0, 1, -1, lo + 1, hi - 1, 2, -2, 3};
            // About one draw in four takes a special value. The others add an offset to lo: for
            // 16-bit elements an offset of 40000 gives -32768 + 40000 = 7232. The modulus is 65536
            // or 2^32, and the latter needs the 64-bit type.
            a[i] = rng() % 4 == 0 ? special[rng() % 10] : lo + int64_t(rng() % uint64_t(hi - lo + 1));
            b[i] = rng() % 4 == 0 ? special[rng() % 10] : lo + int64_t(rng() % uint64_t(hi - lo + 1));
        }
        for (int32_t sf : factors)
            for (int path : paths) {
                const auto got = runOp(op, path, a, b, sf);
                // The oracle receives the exact 64-bit sum or difference, so neither overflow nor
                // early saturation can creep into the expected value.
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(got[i], oracleScale(op.sub ? a[i] - b[i] : a[i] + b[i], sf, lo, hi))
                        << op.name << " " << vqtest::pathName(path) << " sf " << sf << " " << a[i] << ", " << b[i];
            }
    }
}

TEST(VectorAddSub, EveryPathMatchesGeneric) {
    // Chosen around the places where behaviour changes: no scaling, the tie at 1, the last factors
    // with nonzero results (16) and the first without (17), and upscaling that saturates any
    // nonzero result from -15 on.
    const std::vector<int32_t> factors16{0, 1, 2, 7, 16, 17, -1, -15, -16, INT32_MIN};
    // 32 is the last factor that can leave a nonzero 32-bit result and 33 the first that cannot;
    // -31 makes any nonzero sum saturate, while at -30 a sum of 1 still fits as 2^30.
    const std::vector<int32_t> factors32{0, 1, 2, 3, 31, 32, 33, -1, -30, -31};
    const auto lengths = vqtest::lengthsUpTo(40, {46, 47, 100});
    for (const IntOp& op : kIntOps) {
        // The buffer index is ignored, so operands and destination are filled from the same
        // mixture. The 1 << 30 among the 32-bit specials matters because two of them add up to
        // 2^31, one past INT32_MAX.
        const auto fill = [&](int, void* p, int n, std::mt19937& rng) {
            if (op.size == 2)
                vqtest::fillMixed<int16_t>(p, n, rng, {INT16_MIN, INT16_MAX, 0, 1, -1, 2, -2, 3});
            else
                vqtest::fillMixed<int32_t>(p, n, rng, {INT32_MIN, INT32_MAX, 0, 1, -1, 2, -2, 3, 1 << 30});
        };
        // The third buffer is the destination. In-place wrappers ignore it, so for them a path
        // that wrote there would differ from the generic form.
        for (int32_t sf : op.size == 2 ? factors16 : factors32) {
            // Separate destination (three buffers), or the destination
            // standing for one operand.
            vqtest::expectVectorPathsMatch(
                {op.size, op.size, op.size}, lengths, fill,
                [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], b[1], b[2], n, sf); },
                std::string(op.name) + " sf " + std::to_string(sf));
            // In-place forms already overwrite an operand, so the extra aliasing runs concern only
            // those with a separate destination.
            if (!op.inPlace && (sf == 0 || sf == 1)) {
                // b[0] is the wrapper's first operand and its destination. For subtractions that
                // is the minuend, which the primitive receives as its second source.
                vqtest::expectVectorPathsMatch(
                    {op.size, op.size}, {1, 7, 23, 40},
                    fill, [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], b[1], b[0], n, sf); },
                    std::string(op.name) + " dst = first operand");
                // With one array in all three roles, a path that stores a block before loading all
                // of its operands would use already overwritten elements.
                vqtest::expectVectorPathsMatch(
                    {op.size}, {1, 7, 23, 40}, fill,
                    [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], b[0], b[0], n, sf); },
                    std::string(op.name) + " all one array");
            }
        }
    }
}

// Identical arrays as operands: a + a doubles, a - a is zero, at every scale.
TEST(VectorAddSub, SameArrayForEveryOperand) {
    for (const IntOp& op : kIntOps)
        for (int path : vqtest::allPaths())
            for (int32_t sf : {-3, 0, 1, 2}) {
                std::vector<uint8_t> buf(29 * op.size);
                // The unsigned product wraps modulo 2^32, and the shift leaves 15 or 31 bits, so
                // the values are non-negative and fit the element type. For i = 1 and 16 bits the
                // element is 20251; doubled at sf 0 it saturates to 32767, and at sf 1 it returns
                // to 20251.
                for (int i = 0; i < 29; ++i)
                    vqtest::setIntAt(buf.data(), op.size, i, (i * 2654435761u) >> (op.size == 2 ? 17 : 1));
                // The call overwrites its own input, so the expected results need a copy taken
                // beforehand.
                std::vector<int64_t> before(29);
                for (int i = 0; i < 29; ++i)
                    before[i] = vqtest::intAt(buf.data(), op.size, i);
                // Whichever array a form writes, it is this one, so no choice by inPlace is needed
                // when reading back.
                ASSERT_EQ(op.call(path, buf.data(), buf.data(), buf.data(), 29, sf), primNoErr);
                for (int i = 0; i < 29; ++i)
                    ASSERT_EQ(vqtest::intAt(buf.data(), op.size, i),
                              oracleScale(op.sub ? 0 : 2 * before[i], sf, lowOf(op.size), highOf(op.size)))
                        << op.name << " " << vqtest::pathName(path) << " sf " << sf;
            }
}

TEST(VectorAddSub, ChecksComeFirstAndWriteNothing) {
    for (const IntOp& op : kIntOps)
        for (int path : vqtest::allPaths()) {
            std::vector<uint8_t> a(8 * op.size, 0x11), b(8 * op.size, 0x22), d(8 * op.size, 0x33);
            // make_tuple copies the three vectors, so this is a snapshot and not a set of
            // references to buffers that the calls might change.
            const auto before = std::make_tuple(a, b, d);
            // 17 and INT32_MAX force every 16-bit result to zero, 33 and INT32_MAX every 32-bit
            // one. A shortcut that fills zeros for such factors must still come after the argument
            // checks.
            for (int32_t sf : {0, 17, 33, INT32_MAX}) {
                // Two errors at once, a null operand and length 0: the null pointer must be the
                // one reported.
                EXPECT_EQ(op.call(path, nullptr, b.data(), d.data(), 0, sf), primErrNullPtr) << op.name;
                EXPECT_EQ(op.call(path, a.data(), nullptr, d.data(), 4, sf), primErrNullPtr) << op.name;
                // The in-place wrappers drop d, so a null there would be an ordinary successful
                // call that modifies an operand.
                if (!op.inPlace) {
                    EXPECT_EQ(op.call(path, a.data(), b.data(), nullptr, 4, sf), primErrNullPtr) << op.name;
                }
                EXPECT_EQ(op.call(path, a.data(), b.data(), d.data(), 0, sf), primErrSize) << op.name;
                EXPECT_EQ(op.call(path, a.data(), b.data(), d.data(), -1, sf), primErrSize) << op.name;
            }
            EXPECT_TRUE(std::make_tuple(a, b, d) == before) << op.name << " " << vqtest::pathName(path);
        }
}

// ---- float ---------------------------------------------------------------------

using vqtest::bitsOf;
using vqtest::fromBits;

// Besides signed zeros and infinities there are the smallest positive subnormal, the negative
// subnormal of largest magnitude and the largest finite float. 3.0e38f overflows to infinity when
// added to itself, and 1e-38f lies just below the smallest normal value.
const std::vector<float> kFloatSpecials{0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, fromBits(0x00000001),
                                        fromBits(0x807FFFFF), fromBits(0x7F7FFFFF), 3.0e38f, 1e-38f};

// Random bit patterns include NaNs: they become 1.0 (elements are moved with
// memcpy, since buffers sit at every byte offset).
void replaceNaNs(void* p, int n) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, bytes + sizeof v * size_t(i), sizeof v);
        // True for quiet and signalling NaNs of either sign and any payload; infinities pass
        // through unchanged. Elements that are not NaN are never written back, so their bits stay
        // as they were.
        if (std::isnan(v)) {
            v = 1.0f;
            std::memcpy(bytes + sizeof v * size_t(i), &v, sizeof v);
        }
    }
}

// NaNs only in the first operand's array, so no element meets two different
// NaNs (which NaN then wins depends on the operand order, which the compiler
// may choose for the generic form: an optimised build picked the other one).
void fillFloats(int buffer, void* p, int n, std::mt19937& rng) {
    // A local copy, because the NaNs appended for buffer 0 must not leak into the shared list used
    // for the other buffers.
    std::vector<float> specials = kFloatSpecials;
    if (buffer == 0) {
        // A positive quiet NaN with a payload and a negative signalling one: the paths must agree
        // on the sign and payload kept and on the quieting.
        specials.push_back(fromBits(0x7FC00123));
        specials.push_back(fromBits(0xFF800001));
    }
    vqtest::fillMixed<float>(p, n, rng, specials);
    // Leaving the NaNs out of the specials is not enough, since the random bit patterns can form
    // them too.
    if (buffer != 0) replaceNaNs(p, n);
}

// Beside a NaN constant no element may be a NaN of its own, for the same
// reason.
void fillFloatsWithoutNaN(int buffer, void* p, int n, std::mt19937& rng) {
    // For buffer 0 this first puts NaNs in, and the pass below turns them into 1.0, so the result
    // is free of NaNs whatever index is given.
    fillFloats(buffer, p, n, rng);
    replaceNaNs(p, n);
}

TEST(VectorFloat, EveryPathMatchesGeneric) {
    const auto lengths = vqtest::lengthsUpTo(40, {47, 100});
    const auto f = [](void* p) { return static_cast<float*>(p); };
    vqtest::expectVectorPathsMatch({4, 4, 4}, lengths, fillFloats, [&](int path, uint8_t* const* b, int n) {
        return addVector32fTable[path](f(b[0]), f(b[1]), f(b[2]), n);
    }, "addVector32f");
    vqtest::expectVectorPathsMatch({4, 4, 4}, lengths, fillFloats, [&](int path, uint8_t* const* b, int n) {
        return subVector32fTable[path](f(b[0]), f(b[1]), f(b[2]), n);
    }, "subVector32f");
    vqtest::expectVectorPathsMatch({4, 4}, lengths, fillFloats, [&](int path, uint8_t* const* b, int n) {
        return addVectorInPlace32fTable[path](f(b[0]), f(b[1]), n);
    }, "addVectorInPlace32f");
    vqtest::expectVectorPathsMatch({4, 4}, lengths, fillFloats, [&](int path, uint8_t* const* b, int n) {
        return subVectorInPlace32fTable[path](f(b[0]), f(b[1]), n);
    }, "subVectorInPlace32f");
    // The destination is the first source, so a path has to load its elements before storing over
    // them.
    vqtest::expectVectorPathsMatch({4, 4}, lengths, fillFloats, [&](int path, uint8_t* const* b, int n) {
        return addVector32fTable[path](f(b[0]), f(b[1]), f(b[0]), n);
    }, "addVector32f dst = src1");
    // 1 and the two zeros have rules of their own (a bit copy and a fill with +0), so they are run
    // beside ordinary factors, a tiny one that yields subnormals, NaN and infinity.
    for (float value : {2.5f, -1.0f, 1e-30f, 1.0f, 0.0f, -0.0f, NAN, INFINITY}) {
        // Both arms are converted to BufferFill so that the conditional has a single type.
        const vqtest::BufferFill fill = std::isnan(value) ? vqtest::BufferFill(fillFloatsWithoutNaN)
                                                          : vqtest::BufferFill(fillFloats);
        vqtest::expectVectorPathsMatch({4, 4}, lengths, fill, [&](int path, uint8_t* const* b, int n) {
            return mulVectorConst32fTable[path](f(b[0]), value, f(b[1]), n);
        }, "mulVectorConst32f " + std::to_string(value));
        vqtest::expectVectorPathsMatch({4}, lengths, fill, [&](int path, uint8_t* const* b, int n) {
            return mulVectorConstInPlace32fTable[path](value, f(b[0]), n);
        }, "mulVectorConstInPlace32f " + std::to_string(value));
    }
}

// Every path against IEEE single-precision arithmetic done here, element by
// element, at every length up to 40 and at byte offsets 0 to 3 (so the
// paths' aligned and unaligned loops and their remainders all run): sums,
// the second operand minus the first (in place: srcDst minus src), and
// products with a constant, whose value 1 copies the bits and 0 (either
// sign) writes +0. Operands are random bit patterns without NaNs (which NaN
// an operation keeps is the processor's choice) and the specials.
TEST(VectorFloat, EveryPathGivesTheIeeeResults) {
    std::mt19937 rng(1505);
    // Passing buffer index 1 leaves out the NaN specials from the start.
    auto operand = [&](float* v, int n) {
        fillFloatsWithoutNaN(1, v, n, rng);
    };
    for (int path : vqtest::allPaths())
        for (int n = 1; n <= 40; ++n)
            for (int offset = 0; offset < 4; ++offset) {
                const std::string what = vqtest::pathName(path) + " length " + std::to_string(n) + " offset " +
                                         std::to_string(offset);
                // Four spare elements leave room for the largest start offset, 3, at every length.
                std::vector<float> a(size_t(n) + 4), b(size_t(n) + 4), d(size_t(n) + 4);
                // The offset counts floats, so the arrays start 0, 4, 8 or 12 bytes into their
                // storage, all three shifted alike.
                float *x = a.data() + offset, *y = b.data() + offset, *out = d.data() + offset;
                operand(x, n);
                operand(y, n);
                // Comparing bits tells -0 from +0, which == would not, and lets equal NaNs match,
                // such as those from infinity minus infinity. A failed ASSERT here returns from
                // the lambda only.
                auto expect = [&](const char* op, const float* got, auto want) {
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(bitsOf(got[i]), bitsOf(want(i))) << op << " " << what << " element " << i;
                };
                ASSERT_EQ(addVector32fTable[path](x, y, out, n), primNoErr);
                expect("add", out, [&](int i) { return x[i] + y[i]; });
                ASSERT_EQ(subVector32fTable[path](x, y, out, n), primNoErr);
                expect("sub", out, [&](int i) { return y[i] - x[i]; });
                // The in-place calls destroy y, so their expected values come from this copy, and
                // y is restored from it before each further in-place call.
                std::vector<float> keep(y, y + n);
                ASSERT_EQ(addVectorInPlace32fTable[path](x, y, n), primNoErr);
                expect("add in place", y, [&](int i) { return x[i] + keep[size_t(i)]; });
                std::copy(keep.begin(), keep.end(), y);
                ASSERT_EQ(subVectorInPlace32fTable[path](x, y, n), primNoErr);
                expect("sub in place", y, [&](int i) { return keep[size_t(i)] - x[i]; });
                for (float value : {2.5f, -0.75f, 1e-30f, 3e30f, 1.0f, 0.0f, -0.0f}) {
                    // -0.0f == 0.0f holds, so both zeros expect +0, even for infinite elements
                    // where IEEE multiplication would give NaN.
                    auto product = [&](float v) { return value == 0.0f ? 0.0f : value == 1.0f ? v : v * value; };
                    ASSERT_EQ(mulVectorConst32fTable[path](x, value, out, n), primNoErr);
                    expect("mul", out, [&](int i) { return product(x[i]); });
                    std::copy(keep.begin(), keep.end(), y);
                    ASSERT_EQ(mulVectorConstInPlace32fTable[path](value, y, n), primNoErr);
                    expect("mul in place", y, [&](int i) { return product(keep[size_t(i)]); });
                }
            }
}

TEST(VectorFloat, OperandOrderAndIeeeResults) {
    for (int path : vqtest::allPaths()) {
        // Per element, b - a gives 3, -infinity and 0; a + b gives 5, infinity minus infinity and
        // hence NaN, and 6e38, which is beyond the float range and becomes infinity.
        const float a[3] = {1.0f, INFINITY, 3.0e38f}, b[3] = {4.0f, -INFINITY, 3.0e38f};
        float d[3];
        ASSERT_EQ(subVector32fTable[path](a, b, d, 3), primNoErr);
        EXPECT_EQ(d[0], 3.0f);  // the second source minus the first
        EXPECT_EQ(bitsOf(d[1]), 0xFF800000u);
        EXPECT_EQ(d[2], 0.0f);
        ASSERT_EQ(addVector32fTable[path](a, b, d, 3), primNoErr);
        EXPECT_EQ(d[0], 5.0f);
        EXPECT_EQ(bitsOf(d[1]), 0xFFC00000u) << vqtest::pathName(path);  // the default NaN
        EXPECT_EQ(d[2], INFINITY);
        float v[2] = {10.0f, 1.0f};
        ASSERT_EQ(subVectorInPlace32fTable[path](a, v, 2), primNoErr);
        EXPECT_EQ(v[0], 9.0f);
        // A product in the subnormal range is kept, not flushed.
        float s = 0x1p-100f;
        // 2^-100 times 2^-40 is 2^-140, below the smallest normal float 2^-126; with flush-to-zero
        // active the result would be 0.
        ASSERT_EQ(mulVectorConstInPlace32fTable[path](0x1p-40f, &s, 1), primNoErr);
        EXPECT_EQ(bitsOf(s), bitsOf(0x1p-140f));
        // Two different NaNs: one of them, made quiet.
        const float n1 = fromBits(0x7F800001), n2 = fromBits(0xFFC00002);
        float r;
        ASSERT_EQ(addVector32fTable[path](&n1, &n2, &r, 1), primNoErr);
        // Quieting sets the top mantissa bit, turning 0x7F800001 into 0x7FC00001; the second NaN
        // is quiet already. Either may win, as that depends on the operand order.
        EXPECT_TRUE(bitsOf(r) == 0x7FC00001u || bitsOf(r) == 0xFFC00002u) << std::hex << bitsOf(r);
    }
}

TEST(VectorFloat, MultiplySpecialValues) {
    // In order: a signalling NaN, -0, -infinity, 1, -3 and a quiet NaN with payload 5. They are
    // kept as integers so that no float operation can alter the patterns.
    const uint32_t src[6] = {0x7F800001u, 0x80000000u, 0xFF800000u, 0x3F800000u, 0xC0400000u, 0x7FC00005u};
    for (int path : vqtest::allPaths()) {
        float s[6], d[6];
        std::memcpy(s, src, sizeof src);
        // 1: a bit copy, signalling NaN and -0 included.
        ASSERT_EQ(mulVectorConst32fTable[path](s, 1.0f, d, 6), primNoErr);
        // memcmp is needed because a NaN compares unequal to itself, and a multiplication by 1
        // would have quieted the first element.
        EXPECT_EQ(std::memcmp(d, src, sizeof src), 0) << vqtest::pathName(path);
        ASSERT_EQ(mulVectorConstInPlace32fTable[path](1.0f, s, 6), primNoErr);
        EXPECT_EQ(std::memcmp(s, src, sizeof src), 0);
        // +0 and -0: +0.0 everywhere, NaN and infinite elements included.
        for (float zero : {0.0f, -0.0f}) {
            // The in-place call of the previous round left zeros in s, so the source is loaded
            // again; otherwise the second round would test nothing but zeros.
            std::memcpy(s, src, sizeof src);
            ASSERT_EQ(mulVectorConst32fTable[path](s, zero, d, 6), primNoErr);
            ASSERT_EQ(mulVectorConstInPlace32fTable[path](zero, s, 6), primNoErr);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(bitsOf(d[i]), 0u);
                EXPECT_EQ(bitsOf(s[i]), 0u);
            }
        }
        // -1 flips every sign, zeros included; a NaN keeps its sign, quieted.
        std::memcpy(s, src, sizeof src);
        ASSERT_EQ(mulVectorConst32fTable[path](s, -1.0f, d, 6), primNoErr);
        // -0 becomes +0, -infinity becomes +infinity, 1 becomes -1 and -3 becomes 3. The first NaN
        // only gains its quiet bit, and the last one is unchanged.
        const uint32_t flipped[6] = {0x7FC00001u, 0x00000000u, 0x7F800000u, 0xBF800000u, 0x40400000u, 0x7FC00005u};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(bitsOf(d[i]), flipped[i]) << vqtest::pathName(path) << " " << i;
        // NaN value: every element NaN; infinity times zero: the default NaN.
        ASSERT_EQ(mulVectorConst32fTable[path](s, NAN, d, 6), primNoErr);
        for (float x : d)
            EXPECT_TRUE(std::isnan(x));
        const float zero = 0.0f;
        // Unlike a zero constant, a zero element under an infinite constant follows IEEE
        // multiplication and gives NaN.
        ASSERT_EQ(mulVectorConst32fTable[path](&zero, INFINITY, d, 1), primNoErr);
        EXPECT_EQ(bitsOf(d[0]), 0xFFC00000u);
    }
}

TEST(VectorFloat, ChecksComeFirstAndWriteNothing) {
    for (int path : vqtest::allPaths()) {
        float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, d[4] = {9, 9, 9, 9};
        EXPECT_EQ(addVector32fTable[path](nullptr, b, d, 0), primErrNullPtr);
        EXPECT_EQ(subVector32fTable[path](a, b, nullptr, 4), primErrNullPtr);
        EXPECT_EQ(addVectorInPlace32fTable[path](a, nullptr, 4), primErrNullPtr);
        // The length is invalid as well, and the null pointer still takes precedence.
        EXPECT_EQ(subVectorInPlace32fTable[path](nullptr, b, -1), primErrNullPtr);
        EXPECT_EQ(mulVectorConst32fTable[path](nullptr, 1.0f, d, 4), primErrNullPtr);
        // The constants 0 and 1 lead to a fill and a copy instead of a product, and those
        // shortcuts must check their pointers and lengths too.
        EXPECT_EQ(mulVectorConstInPlace32fTable[path](0.0f, nullptr, 4), primErrNullPtr);
        EXPECT_EQ(addVector32fTable[path](a, b, d, 0), primErrSize);
        EXPECT_EQ(subVectorInPlace32fTable[path](a, b, -1), primErrSize);
        EXPECT_EQ(mulVectorConst32fTable[path](a, 0.0f, d, 0), primErrSize);
        EXPECT_EQ(mulVectorConstInPlace32fTable[path](1.0f, b, -5), primErrSize);
        // Nine is the initial filler, so an unchanged value shows that the rejected calls did not
        // write to the start of the destination.
        EXPECT_EQ(d[0], 9.0f);
        EXPECT_EQ(b[3], 8.0f);
    }
}

// The public entries follow the dispatch index.
TEST(VectorAddSub, EntriesDispatch) {
    // Called by name here and not through a path table, so the selection of a path is part of what
    // runs. The last element becomes 3 + 30 = 33 in b.
    const int16_t a[3] = {1, 2, 3};
    int16_t b[3] = {10, 20, 30};
    ASSERT_EQ(addVectorInPlace16sScaled(a, b, 3, 0), primNoErr);
    EXPECT_EQ(b[2], 33);
    float f[2] = {1.5f, 2.5f};
    ASSERT_EQ(mulVectorConstInPlace32f(2.0f, f, 2), primNoErr);
    EXPECT_EQ(f[1], 5.0f);
}

} // namespace
