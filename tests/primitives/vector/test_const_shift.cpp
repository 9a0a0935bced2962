// Constant add and subtract and the shifts: worked values, the rounding
// oracle, every path against the generic one, the order of the checks and
// the shortcuts, and the shift kernels that no entry calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "primitives/vector/const_shift.h"
#include "vector_harness.h"

namespace {

using vqtest::getAt;
using vqtest::oracleScale;

// One constant primitive through its path table: the array `a` is the
// source (the in-place forms write it, the others write `d`).
struct ConstOp {
    // The name only labels failures; size is the element width in bytes.
    const char* name;
    int size;
    // sub picks x - c over x + c. inPlace tells the tests which buffer holds the result.
    bool sub, inPlace;
    int32_t (*call)(int path, void* a, int32_t c, void* d, int32_t n, int32_t sf);
};

// The in-place functions take the constant first and the others take the source first. The lambdas
// hide this, and without captures they convert to the plain function pointer of the struct.
const ConstOp kConstOps[] = {
    {"subVectorConstInPlace32sScaled", 4, true, true,
     [](int p, void* a, int32_t c, void*, int32_t n, int32_t sf) {
         return subVectorConstInPlace32sScaledTable[p](c, static_cast<int32_t*>(a), n, sf);
     }},
    {"addVectorConst32sScaled", 4, false, false,
     [](int p, void* a, int32_t c, void* d, int32_t n, int32_t sf) {
         return addVectorConst32sScaledTable[p](static_cast<int32_t*>(a), c, static_cast<int32_t*>(d), n, sf);
     }},
    {"addVectorConstInPlace32sScaled", 4, false, true,
     [](int p, void* a, int32_t c, void*, int32_t n, int32_t sf) {
         return addVectorConstInPlace32sScaledTable[p](c, static_cast<int32_t*>(a), n, sf);
     }},
    {"addVectorConst16sScaled", 2, false, false,
     [](int p, void* a, int32_t c, void* d, int32_t n, int32_t sf) {
         return addVectorConst16sScaledTable[p](static_cast<int16_t*>(a), c, static_cast<int16_t*>(d), n, sf);
     }},
    {"addVectorConstInPlace16sScaled", 2, false, true,
     [](int p, void* a, int32_t c, void*, int32_t n, int32_t sf) {
         return addVectorConstInPlace16sScaledTable[p](c, static_cast<int16_t*>(a), n, sf);
     }},
};


// x at every position of a vector, one call, the results of `path`.
std::vector<int64_t> runConst(const ConstOp& op, int path, const std::vector<int64_t>& x, int32_t c, int32_t sf,
                              int32_t* status = nullptr) {
    const int n = static_cast<int>(x.size());
    // The data starts 3 bytes into each buffer, so the 2-byte and 4-byte elements sit off their
    // natural alignment. The 0xEE fill makes a destination that was never written stand out.
    std::vector<uint8_t> a(n * op.size + 3), d(n * op.size + 3, 0xEE);
    for (int i = 0; i < n; ++i)
        vqtest::setIntAt(a.data() + 3, op.size, i, x[i]);
    const int32_t s = op.call(path, a.data() + 3, c, d.data() + 3, n, sf);
    if (status)
        *status = s;
    std::vector<int64_t> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = vqtest::intAt(op.inPlace ? a.data() + 3 : d.data() + 3, op.size, i);
    return out;
}

// A row applies to each operation with the same size and sub, so the in-place and two-buffer forms
// share their expected values.
struct ConstWorked {
    int size;
    bool sub;
    // A positive sf divides by 2^sf with halves going to the even neighbour, and a negative one
    // multiplies. The result is then clamped to the element range. 3 at sf 1 is 1.5 and gives 2; 5
    // is 2.5 and also gives 2.
    int32_t sf;
    int64_t x;
    int32_t c;
    int64_t want;
};

// The sum has to be exact before it is scaled. INT32_MAX - 2 - INT32_MIN is 4294967293, which
// overflows 32 bits, yet half of it is 2147483646.5 and rounds to 2147483646. At sf 32 a sum of
// 2^31 is exactly one half and gives 0, while one more gives 1.
const ConstWorked kConstWorked[] = {
    // 32-bit: subtraction (x - c) and addition
    {4, true, 0, INT32_MIN, 1, INT32_MIN}, {4, true, 0, INT32_MAX, -1, INT32_MAX},
    {4, true, 0, 0, INT32_MIN, INT32_MAX}, {4, true, 0, INT32_MIN, INT32_MIN, 0},
    {4, false, 0, INT32_MAX, 1, INT32_MAX}, {4, false, 0, INT32_MIN, -1, INT32_MIN},
    {4, false, 1, 3, 0, 2}, {4, false, 1, 5, 0, 2}, {4, false, 1, -3, 0, -2}, {4, false, 1, -1, 0, 0},
    {4, false, 1, 1, 0, 0}, {4, false, 1, INT32_MAX, 0, 1073741824}, {4, false, 1, INT32_MIN, 0, -1073741824},
    {4, true, 1, INT32_MAX, INT32_MIN, INT32_MAX}, {4, true, 1, INT32_MAX, -INT32_MAX, INT32_MAX},
    {4, true, 1, INT32_MAX - 2, INT32_MIN, 2147483646}, {4, true, 1, INT32_MIN, INT32_MAX, INT32_MIN},
    {4, true, 1, 7, 2, 2}, {4, true, 1, 4, 1, 2}, {4, false, 1, INT32_MAX, INT32_MAX, INT32_MAX},
    {4, false, 1, INT32_MIN, INT32_MIN, INT32_MIN}, {4, false, 2, 2, 0, 0}, {4, false, 2, 6, 0, 2},
    {4, false, 2, 10, 0, 2}, {4, false, 2, -2, 0, 0}, {4, false, 2, -6, 0, -2}, {4, false, 2, 7, 0, 2},
    {4, true, 2, 8, 3, 1}, {4, true, 32, INT32_MAX, INT32_MIN, 1}, {4, true, 32, 0, INT32_MIN, 0},
    {4, true, 32, INT32_MIN, 1, -1}, {4, false, 32, INT32_MAX, 1, 0}, {4, false, 32, INT32_MAX, 2, 1},
    {4, false, 32, INT32_MIN, INT32_MIN, -1}, {4, false, 32, INT32_MIN, 0, 0}, {4, false, 33, INT32_MAX, 5, 0},
    {4, true, INT32_MAX, INT32_MIN, 5, 0}, {4, false, -1, 1073741824, 0, INT32_MAX},
    {4, false, -1, -1073741824, 0, INT32_MIN}, {4, false, -1, -(1 << 30) - 1, 0, INT32_MIN},
    {4, false, -1, 100, 1, 202}, {4, false, -30, 1, 0, 1073741824}, {4, false, -30, 2, 0, INT32_MAX},
    {4, false, -30, -2, 0, INT32_MIN}, {4, false, -30, -3, 0, INT32_MIN}, {4, true, -31, 5, 4, INT32_MAX},
    {4, true, INT32_MIN, 4, 5, INT32_MIN}, {4, false, -31, -5, 5, 0},
    // 16-bit addition
    {2, false, 0, 32767, 1, 32767}, {2, false, 0, -32768, -1, -32768}, {2, false, 0, 100, -100, 0},
    {2, false, 1, 3, 0, 2}, {2, false, 1, 5, 0, 2}, {2, false, 1, -3, 0, -2}, {2, false, 1, -1, 0, 0},
    {2, false, 1, 1, 0, 0}, {2, false, 1, 32767, 0, 16384}, {2, false, 1, -32768, 0, -16384},
    {2, false, 2, 2, 0, 0}, {2, false, 2, 6, 0, 2}, {2, false, 2, 10, 0, 2}, {2, false, 2, -2, 0, 0},
    {2, false, 2, -6, 0, -2}, {2, false, 2, 7, 0, 2}, {2, false, 16, 32767, 1, 0}, {2, false, 16, 32767, 16385, 1},
    {2, false, 16, -32768, -32768, -1}, {2, false, 16, -32768, 0, 0}, {2, false, 17, 32767, 32767, 0},
    {2, false, 1000, -32768, -32768, 0}, {2, false, -1, 16384, 0, 32767}, {2, false, -1, -16384, 0, -32768},
    {2, false, -1, 100, 1, 202}, {2, false, -16, 3, 0, 32767}, {2, false, -1000, -3, 0, -32768},
    {2, false, -16, 5, -5, 0},
    // only the low 16 bits of the constant count
    {2, false, 0, 0, 32768, -32768}, {2, false, 0, 10, 65535, 9}, {2, false, 0, 10, 131073, 11},
    {2, false, 0, 10, 65536, 10},
};

TEST(VectorConst, WorkedValuesOnEveryPath) {
    for (const ConstOp& op : kConstOps)
        for (const ConstWorked& w : kConstWorked) {
            if (w.size != op.size || w.sub != op.sub)
                continue;
            for (int path : vqtest::allPaths()) {
                int32_t status = -1;
                // The same x fills 37 positions, so both the block loop of a path and its
                // remainder must produce the value.
                const auto got = runConst(op, path, std::vector<int64_t>(37, w.x), w.c, w.sf, &status);
                ASSERT_EQ(status, primNoErr);
                for (int i = 0; i < 37; ++i)
                    ASSERT_EQ(got[i], w.want) << op.name << " " << vqtest::pathName(path) << " sf " << w.sf << " x "
                                              << w.x << " c " << w.c << " at " << i;
            }
        }
}

TEST(VectorConst, MatchesRoundingOracleForEveryScaleFactor) {
    // The extreme factors catch code that negates sf or shifts by it unchecked: -INT32_MIN does
    // not fit in 32 bits, and a shift by 1000 is undefined.
    std::vector<int32_t> factors{INT32_MIN, -1000, 1000, INT32_MAX};
    for (int32_t sf = -40; sf <= 40; ++sf)
        factors.push_back(sf);
    std::mt19937 rng(5);
    for (const ConstOp& op : kConstOps) {
        // The limits serve twice, as the range of the random input and as the clamp of the oracle.
        const int64_t lo = op.size == 2 ? INT16_MIN : INT32_MIN, hi = op.size == 2 ? INT16_MAX : INT32_MAX;
        std::vector<int64_t> x(45);
        // About one value in five is a limit of the range. The span hi - lo + 1 is 2^32 for 32-bit
        // elements, so the remainder has to be taken in 64 bits.
        for (auto& v : x)
            v = rng() % 5 == 0 ? (rng() % 2 ? lo : hi) : lo + int64_t(rng() % uint64_t(hi - lo + 1));
        // For 16-bit operations each constant here fits in 16 bits. The oracle can then use c as
        // it stands, without the cut to the low half that the functions make.
        for (int32_t c : {0, 1, -1, 3, static_cast<int32_t>(lo), static_cast<int32_t>(hi), 12345})
            for (int32_t sf : factors)
                for (int path : {0, vqtest::allPaths().back()}) {
                    // The oracle takes the sum in 64 bits, where x[i] - c and x[i] + c cannot
                    // overflow. Only path 0 and the last path are held against it here; the next
                    // test compares the paths with each other.
                    const auto got = runConst(op, path, x, c, sf);
                    for (size_t i = 0; i < x.size(); ++i)
                        ASSERT_EQ(got[i], oracleScale(op.sub ? x[i] - c : x[i] + c, sf, lo, hi))
                            << op.name << " " << vqtest::pathName(path) << " c " << c << " sf " << sf;
                }
    }
}

TEST(VectorConst, EveryPathMatchesGeneric) {
    struct Param {
        int32_t c, sf;
    };
    // The pairs cover no scaling, halving, larger right shifts, the width, one past the width, and
    // scaling up. {0, 0} is the case that reduces to a copy.
    const Param params32[] = {{7, 0}, {INT32_MIN, 0}, {-3, 1}, {INT32_MIN, 1}, {2, 2}, {9, 3}, {1, 32}, {5, -1},
                              {-2, -30}, {0, -31}, {0, 0}, {4, 33}};
    // The same cases moved to 16 bits: 16 and 17 stand where 32 and 33 stood, and -16 where -31
    // stood.
    const Param params16[] = {{7, 0}, {-32768, 0}, {3, 1}, {-2, 2}, {1, 16}, {5, -1}, {-2, -15}, {0, -16},
                              {0, 0}, {4, 17}};
    const auto lengths = vqtest::lengthsUpTo(40, {47, 100});
    for (const ConstOp& op : kConstOps) {
        // The listed values sit at the clamp limits and around zero, where rounding changes sign.
        // 1 << 30 is the smallest value whose double passes INT32_MAX.
        const auto fill = [&](int, void* p, int n, std::mt19937& rng) {
            if (op.size == 2)
                vqtest::fillMixed<int16_t>(p, n, rng, {INT16_MIN, INT16_MAX, 0, 1, -1, 2, -2});
            else
                vqtest::fillMixed<int32_t>(p, n, rng, {INT32_MIN, INT32_MAX, 0, 1, -1, 2, -2, 1 << 30});
        };
        // The two arrays differ in length, so the count has to be picked by the same condition as
        // the start.
        const Param* begin = op.size == 2 ? params16 : params32;
        const size_t count = op.size == 2 ? std::size(params16) : std::size(params32);
        for (size_t k = 0; k < count; ++k) {
            const Param p = begin[k];
            // Two buffers go to each call, b[0] as the source and b[1] as the destination. The
            // in-place forms ignore b[1] and write their result to b[0].
            vqtest::expectVectorPathsMatch(
                {op.size, op.size}, lengths, fill,
                [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], p.c, b[1], n, p.sf); },
                std::string(op.name) + " c " + std::to_string(p.c) + " sf " + std::to_string(p.sf));
        }
        // The two-buffer forms must also work with one buffer in both roles, which fails if a path
        // writes an element before it has read it. The in-place forms already run this way above.
        if (!op.inPlace)
            vqtest::expectVectorPathsMatch(
                {op.size}, {1, 9, 23, 40}, fill,
                [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], -5, b[0], n, 1); },
                std::string(op.name) + " source = destination");
    }
}

// Constant 0 without scaling: a copy; in place nothing is touched.
// Above the width: zeros, the source unread. Checks before anything else.
TEST(VectorConst, ShortcutsAndChecks) {
    for (const ConstOp& op : kConstOps)
        for (int path : vqtest::allPaths()) {
            std::vector<uint8_t> a(12 * op.size), d(12 * op.size, 0x5A);
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = static_cast<uint8_t>(i * 37 + 11);
            const auto original = a;
            // A 16-bit operation sees only the low half of the constant, so 65536 counts as 0 and
            // has to take the same shortcut.
            const int32_t zeroConst = op.size == 2 ? 65536 : 0;
            ASSERT_EQ(op.call(path, a.data(), zeroConst, d.data(), 12, 0), primNoErr);
            // One comparison covers both forms: a two-buffer call must have copied the source to
            // d, and an in-place call must have left a as it was.
            EXPECT_EQ(op.inPlace ? a : d, original) << op.name;
            // One past the width is the first factor at which no sum can survive. For 16 bits the
            // extreme sum is -65536; at 17 that is -0.5 and rounds to 0, while at 16 it would
            // still be -1.
            const int32_t beyond = op.size == 2 ? 17 : 33;
            ASSERT_EQ(op.call(path, a.data(), 9, d.data(), 12, beyond), primNoErr);
            EXPECT_EQ(op.inPlace ? a : d, std::vector<uint8_t>(a.size(), 0)) << op.name;
            // Both buffers go back to known contents, so the comparisons at the end can tell
            // whether a rejected call wrote anything.
            std::fill(d.begin(), d.end(), 0x5A);
            a = original;
            // The count is 0 as well here, so the result shows that the null check comes before
            // the size check.
            EXPECT_EQ(op.call(path, nullptr, 1, d.data(), 0, 0), primErrNullPtr);
            // The in-place lambdas drop d, so a null destination means nothing to them.
            if (!op.inPlace) {
                EXPECT_EQ(op.call(path, a.data(), 1, nullptr, 4, 0), primErrNullPtr);
            }
            EXPECT_EQ(op.call(path, a.data(), 1, d.data(), 0, 0), primErrSize);
            // Constant 0 without scaling would qualify for the copy shortcut. The size error has
            // to win over it.
            EXPECT_EQ(op.call(path, a.data(), 0, d.data(), -1, 0), primErrSize);
            EXPECT_EQ(a, original);
            EXPECT_EQ(d, std::vector<uint8_t>(d.size(), 0x5A));
        }
}

// ---- shifts ----------------------------------------------------------------------

// The shift by an independent rule: exact arithmetic on 64-bit values.
int64_t oracleShift(int64_t x, int bits, bool left, bool logical, int64_t s) {
    // The widths in use are 8, 16 and 32, so the shift that builds the mask stays well below 64.
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    if (left) {
        // A 64-bit shift by 64 or more is undefined, hence the explicit 0. Counts from the width
        // up to 63 need no case, as the mask removes all that is left.
        const uint64_t u = s >= 64 ? 0 : (uint64_t(x) << s) & mask;
        // Flipping the sign bit and subtracting it again extends the sign. 4095 by 4 in 16 bits
        // gives 0xFFF0; the flip makes it 0x7FF0, or 32752, and taking off 32768 leaves -16.
        const uint64_t top = uint64_t(1) << (bits - 1);
        return logical ? int64_t(u) : int64_t(u ^ top) - int64_t(top);
    }
    if (logical)
        return s >= bits ? 0 : int64_t((uint64_t(x) & mask) >> s);
    // An arithmetic shift rounds down, so -5 by 1 is -3. The clamp at 62 keeps the shift defined
    // and changes nothing, because a value of 32 bits or less is already 0 or -1 by then.
    return x >> (s > 62 ? 62 : s);
}

// Each row reaches a function in two ways: through its table with an explicit path, and through
// the public entry. A test can thus check the kernels and the dispatch separately.
struct ShiftOp {
    const char* name;
    int size;
    bool left, inPlace;
    int32_t (*call)(int path, void* a, int32_t s, void* d, int32_t n);
    // The public entry, which runs the path the dispatch chose.
    int32_t (*entry)(void* a, int32_t s, void* d, int32_t n);
};

// As with the constant operations, the in-place functions take the shift count first, and the
// lambdas bring both orders to one signature.
const ShiftOp kShiftOps[] = {
    {"shiftLeftVectorConst32s", 4, true, false,
     [](int p, void* a, int32_t s, void* d, int32_t n) {
         return shiftLeftVectorConst32sTable[p](static_cast<int32_t*>(a), s, static_cast<int32_t*>(d), n);
     },
     [](void* a, int32_t s, void* d, int32_t n) {
         return shiftLeftVectorConst32s(static_cast<int32_t*>(a), s, static_cast<int32_t*>(d), n);
     }},
    {"shiftRightVectorConstInPlace32s", 4, false, true,
     [](int p, void* a, int32_t s, void*, int32_t n) {
         return shiftRightVectorConstInPlace32sTable[p](s, static_cast<int32_t*>(a), n);
     },
     [](void* a, int32_t s, void*, int32_t n) { return shiftRightVectorConstInPlace32s(s, static_cast<int32_t*>(a), n); }},
    {"shiftRightVectorConst32s", 4, false, false,
     [](int p, void* a, int32_t s, void* d, int32_t n) {
         return shiftRightVectorConst32sTable[p](static_cast<int32_t*>(a), s, static_cast<int32_t*>(d), n);
     },
     [](void* a, int32_t s, void* d, int32_t n) {
         return shiftRightVectorConst32s(static_cast<int32_t*>(a), s, static_cast<int32_t*>(d), n);
     }},
    {"shiftLeftVectorConstInPlace16s", 2, true, true,
     [](int p, void* a, int32_t s, void*, int32_t n) {
         return shiftLeftVectorConstInPlace16sTable[p](s, static_cast<int16_t*>(a), n);
     },
     [](void* a, int32_t s, void*, int32_t n) { return shiftLeftVectorConstInPlace16s(s, static_cast<int16_t*>(a), n); }},
    {"shiftRightVectorConst16s", 2, false, false,
     [](int p, void* a, int32_t s, void* d, int32_t n) {
         return shiftRightVectorConst16sTable[p](static_cast<int16_t*>(a), s, static_cast<int16_t*>(d), n);
     },
     [](void* a, int32_t s, void* d, int32_t n) {
         return shiftRightVectorConst16s(static_cast<int16_t*>(a), s, static_cast<int16_t*>(d), n);
     }},
    {"shiftRightVectorConstInPlace16s", 2, false, true,
     [](int p, void* a, int32_t s, void*, int32_t n) {
         return shiftRightVectorConstInPlace16sTable[p](s, static_cast<int16_t*>(a), n);
     },
     [](void* a, int32_t s, void*, int32_t n) { return shiftRightVectorConstInPlace16s(s, static_cast<int16_t*>(a), n); }},
};

TEST(VectorShift, WorkedValuesAndOracleOnEveryPath) {
    struct Worked {
        int size;
        bool left;
        int32_t s;
        int64_t x, want;
    };
    // Left shifts drop the high bits and do not clamp: 1073741824 by 1 gives INT32_MIN. From the
    // width upwards a left shift gives 0 and a right shift only the sign, so -7 by 32 is -1 and 5
    // by 31 in 16 bits is 0.
    const Worked worked[] = {
        {4, true, 31, 1, INT32_MIN},          {4, true, 31, -1, INT32_MIN},       {4, true, 1, 1073741824, INT32_MIN},
        {4, true, 1, -(1 << 30) - 1, 2147483646}, {4, true, 3, -3, -24},         {4, false, 1, -1, -1},
        {4, false, 1, -5, -3},                {4, false, 1, 5, 2},                {4, false, 31, INT32_MIN, -1},
        {4, false, 31, INT32_MAX, 0},         {4, false, 32, -7, -1},             {4, false, 1000, 0, 0},
        {4, true, 32, 5, 0},                  {4, true, 1000, -5, 0},             {2, true, 4, 4095, -16},
        {2, true, 4, 2047, 32752},            {2, true, 4, -1, -16},              {2, true, 15, 1, -32768},
        {2, true, 1, 16384, -32768},          {2, false, 1, -1, -1},              {2, false, 1, -3, -2},
        {2, false, 1, 3, 1},                  {2, false, 15, -32768, -1},         {2, false, 15, 32767, 0},
        {2, false, 4, -16, -1},               {2, false, 16, -2, -1},             {2, false, 31, 5, 0},
        {2, true, 16, 7, 0},                  {2, true, 1000, -7, 0},
    };
    for (const ShiftOp& op : kShiftOps)
        for (int path : vqtest::allPaths()) {
            for (const Worked& w : worked) {
                if (w.size != op.size || w.left != op.left)
                    continue;
                // Both buffers are created afresh for each row, so no result of an earlier row can
                // pass for a new one.
                std::vector<uint8_t> a(21 * op.size), d(21 * op.size);
                for (int i = 0; i < 21; ++i)
                    vqtest::setIntAt(a.data(), op.size, i, w.x);
                ASSERT_EQ(op.call(path, a.data(), w.s, d.data(), 21), primNoErr);
                for (int i = 0; i < 21; ++i)
                    ASSERT_EQ(vqtest::intAt(op.inPlace ? a.data() : d.data(), op.size, i), w.want)
                        << op.name << " " << vqtest::pathName(path) << " " << w.x << " by " << w.s;
                // The same through the public entry with this path chosen.
                vqtest::ScopedPath chosen(path);
                // An in-place table call has replaced the input with its result, so a is filled
                // again before the entry runs.
                for (int i = 0; i < 21; ++i)
                    vqtest::setIntAt(a.data(), op.size, i, w.x);
                // Without the clearing, the results of the table call would still be in d and an
                // entry that writes nothing would pass.
                std::fill(d.begin(), d.end(), 0);
                ASSERT_EQ(op.entry(a.data(), w.s, d.data(), 21), primNoErr);
                for (int i = 0; i < 21; ++i)
                    ASSERT_EQ(vqtest::intAt(op.inPlace ? a.data() : d.data(), op.size, i), w.want)
                        << op.name << " entry on " << vqtest::pathName(path) << " " << w.x << " by " << w.s;
            }
            std::mt19937 rng(path);
            // The counts lie on both sides of the widths 16 and 32. INT32_MAX checks that a huge
            // count is limited before it reaches a shift instruction.
            for (int32_t s : {0, 1, 2, 5, 15, 16, 17, 30, 31, 32, 33, 1000, INT32_MAX}) {
                std::vector<uint8_t> a(33 * op.size), d(33 * op.size);
                for (auto& b : a)
                    b = static_cast<uint8_t>(rng());
                // The input is copied out first, because an in-place call destroys the values the
                // oracle needs.
                std::vector<int64_t> x(33);
                for (int i = 0; i < 33; ++i)
                    x[i] = vqtest::intAt(a.data(), op.size, i);
                ASSERT_EQ(op.call(path, a.data(), s, d.data(), 33), primNoErr);
                // The functions in this table all work on signed elements, so the oracle is always
                // asked for the arithmetic rule.
                for (int i = 0; i < 33; ++i)
                    ASSERT_EQ(vqtest::intAt(op.inPlace ? a.data() : d.data(), op.size, i),
                              oracleShift(x[i], op.size * 8, op.left, false, s))
                        << op.name << " " << vqtest::pathName(path) << " " << x[i] << " by " << s;
            }
        }
}

TEST(VectorShift, EveryPathMatchesGeneric) {
    const auto lengths = vqtest::lengthsUpTo(40, {63, 100});
    for (const ShiftOp& op : kShiftOps) {
        // The limits and -1 have the sign bit set or every other bit set, so a lost sign or a bit
        // carried into the neighbouring element shows up.
        const auto fill = [&](int, void* p, int n, std::mt19937& rng) {
            if (op.size == 2)
                vqtest::fillMixed<int16_t>(p, n, rng, {INT16_MIN, INT16_MAX, 0, -1});
            else
                vqtest::fillMixed<int32_t>(p, n, rng, {INT32_MIN, INT32_MAX, 0, -1});
        };
        // 0 is the copy case, and 16, 32 and 1000 reach or pass a width, so the shortcuts are
        // compared across paths along with the ordinary shifts.
        for (int32_t s : {0, 1, 4, 15, 16, 31, 32, 1000}) {
            vqtest::expectVectorPathsMatch(
                {op.size, op.size}, lengths, fill,
                [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], s, b[1], n); },
                std::string(op.name) + " by " + std::to_string(s));
        }
        // Source and destination are the same buffer here; shifting by 3 makes a second pass over
        // an element visible for nonzero input.
        if (!op.inPlace)
            vqtest::expectVectorPathsMatch(
                {op.size}, {1, 17, 40}, fill,
                [&](int path, uint8_t* const* b, int n) { return op.call(path, b[0], 3, b[0], n); },
                std::string(op.name) + " in place");
    }
}

// Null pointer before length before negative count; the width and zero
// shortcuts go first where the entries hand them on.
TEST(VectorShift, ChecksInOrder) {
    for (const ShiftOp& op : kShiftOps)
        for (int path : vqtest::allPaths()) {
            std::vector<uint8_t> a(8 * op.size, 0x41), d(8 * op.size, 0x42);
            // Every call in this test is rejected, so the two copies are what the buffers must
            // still hold at the end.
            const auto a0 = a, d0 = d;
            const std::string what = std::string(op.name) + " " + vqtest::pathName(path);
            // 0, 16 and 32 would lead to a shortcut and -1 is an invalid count. The pointer and
            // size errors have to come first for each of them.
            for (int32_t s : {0, 1, 16, 32, -1}) {
                EXPECT_EQ(op.call(path, nullptr, s, d.data(), 0), primErrNullPtr) << what << " " << s;
                EXPECT_EQ(op.call(path, a.data(), s, d.data(), 0), primErrSize) << what << " " << s;
                EXPECT_EQ(op.call(path, a.data(), s, d.data(), -4), primErrSize) << what << " " << s;
                if (!op.inPlace) {
                    EXPECT_EQ(op.call(path, a.data(), s, nullptr, 3), primErrNullPtr) << what << " " << s;
                }
            }
            // Only with valid pointers and a positive length does the negative count itself get
            // reported.
            EXPECT_EQ(op.call(path, a.data(), -1, d.data(), 3), primErrShift) << what;
            EXPECT_EQ(op.call(path, a.data(), INT32_MIN, d.data(), 3), primErrShift) << what;
            EXPECT_EQ(a, a0) << what;
            EXPECT_EQ(d, d0) << what;
        }
}

// The two overloads are told apart by the type of the function pointer. This one takes the
// in-place kernels, whose count comes first, and leaves the source unused.
template <class T>
void invokeKernel(void (*f)(int32_t, T*, int32_t), const void*, int32_t c, void* d, int32_t n) {
    f(c, static_cast<T*>(d), n);
}
// Takes the kernels with separate buffers. T follows from the pointer type, so a macro row names
// no element type.
template <class T>
void invokeKernel(void (*f)(const T*, int32_t, T*, int32_t), const void* s, int32_t c, void* d, int32_t n) {
    f(static_cast<const T*>(s), c, static_cast<T*>(d), n);
}

// The kernels of the sets that no entry calls, against the element rule, at
// every length 1..40 and destination and source offset.
TEST(VectorShift, KernelSetMembers) {
    struct Kernel {
        const char* name;
        int size;
        // logical selects zero fill and unsigned reading of the elements; it has to be set for the
        // unsigned kernels, left shifts included.
        bool left, logical, inPlace;
        void (*call)(int path, const void* src, int32_t s, void* dst, int32_t n);
    };
// The pointer type comes from p1, so each set must declare the same signature. It also decides
// which invokeKernel overload the row compiles to.
#define VQ_KERNEL_ROW(fn, sz, left, logical, inPlace)                                                      \
    {#fn, sz, left, logical, inPlace, [](int p, const void* s, int32_t c, void* d, int32_t n) {                \
         const decltype(&prim::p1::fn) forms[6] = {nullptr,      prim::p1::fn, prim::p2::fn,                  \
                                                   prim::p3::fn, prim::p4::fn, prim::p5::fn};                 \
         invokeKernel(forms[p], s, c, d, n);                                                                  \
     }}
    const Kernel kernels[] = {
        VQ_KERNEL_ROW(shiftLeftInPlace32s, 4, true, false, true),
        VQ_KERNEL_ROW(shiftRightInPlace32s, 4, false, false, true),
        VQ_KERNEL_ROW(shiftLeft32s, 4, true, false, false),
        VQ_KERNEL_ROW(shiftRight32s, 4, false, false, false),
        VQ_KERNEL_ROW(shiftLeftInPlace16s, 2, true, false, true),
        VQ_KERNEL_ROW(shiftRightInPlace16s, 2, false, false, true),
        VQ_KERNEL_ROW(shiftRightInPlace16u, 2, false, true, true),
        VQ_KERNEL_ROW(shiftLeft16s, 2, true, false, false),
        VQ_KERNEL_ROW(shiftRight16s, 2, false, false, false),
        VQ_KERNEL_ROW(shiftRight16u, 2, false, true, false),
        VQ_KERNEL_ROW(shiftLeftInPlace8u, 1, true, true, true),
        VQ_KERNEL_ROW(shiftRightInPlace8u, 1, false, true, true),
        VQ_KERNEL_ROW(shiftLeft8u, 1, true, true, false),
        VQ_KERNEL_ROW(shiftRight8u, 1, false, true, false),
    };
#undef VQ_KERNEL_ROW
    // An element has to be read with the signedness the oracle returns. The 16-bit pattern 0xFFF0
    // is 65520 for a logical kernel and -16 for an arithmetic one.
    const auto value = [](const void* p, const Kernel& k, int i) -> int64_t {
        if (k.size == 1)
            return getAt<uint8_t>(p, i);
        if (k.size == 2)
            return k.logical ? int64_t(getAt<uint16_t>(p, i)) : int64_t(getAt<int16_t>(p, i));
        return getAt<int32_t>(p, i);
    };
    // The paths come from supportedPaths(), which must not yield 0, as slot 0 of the kernel array
    // is null. Counts stop at 31: they pass the width for 8 and 16 bits but stay below it for 32.
    for (const Kernel& k : kernels)
        for (int path : vqtest::supportedPaths())
            for (int32_t s : {1, 3, 7, 8, 9, 15, 16, 17, 31})
                for (int n = 1; n <= 40; ++n)
                    for (int off = 0; off < 16; ++off) {
                        // The source offset moves with n as well as off. As n runs from 1 to 40,
                        // each destination offset therefore meets all 16 source offsets.
                        vqtest::GuardedImage src(n * k.size, 1, (off * 5 + n) % 16), dst(n * k.size, 1, off);
                        std::mt19937 rng(n * 131 + off + s);
                        src.fillRandom(rng);
                        // An in-place kernel gets a copy of the source in dst. src stays as it
                        // was, so the comparison below can still derive the expected values from
                        // it after the call.
                        if (k.inPlace)
                            dst.setPixels(src.pixels());
                        k.call(path, src.origin(), s, dst.origin(), n);
                        for (int i = 0; i < n; ++i)
                            ASSERT_EQ(value(dst.origin(), k, i),
                                      oracleShift(value(src.origin(), k, i), k.size * 8, k.left, k.logical, s))
                                << k.name << " " << vqtest::pathName(path) << " by " << s << " n " << n << " at " << i;
                        // The guards show a kernel that stores a whole block where only part of it
                        // belongs to the n elements.
                        ASSERT_TRUE(dst.guardsIntact()) << k.name << " " << vqtest::pathName(path);
                    }
}

} // namespace
