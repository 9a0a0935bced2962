// Threshold kernels of every SIMD path: the worked examples, the NaN and
// signed-zero rules, the complex examples, and every real and complex member
// against its element rule at every length 1..40 and offset, guards
// untouched.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "primitives/vector/threshold.h"
#include "vector_harness.h"

namespace {

using vqtest::getAt;
using vqtest::putAt;

// Lists the paths to test. The pointer tables below hold null at entry 0, so the list must not
// contain 0; the expected values come from rules written out in this file instead of from a
// generic path.
std::vector<int> simdPaths() { return vqtest::supportedPaths(); }

// Path forms of one member by path index (entry 0 unused).
#define VQ_SET(fn) \
    std::array<decltype(&prim::p1::fn), 6> { nullptr, prim::p1::fn, prim::p2::fn, prim::p3::fn, prim::p4::fn, prim::p5::fn }
// The single-precision complex members have no p1 form, so entry 1 is null as well and the type
// comes from p2. Callers must keep to path 2 and up, which the early continue in the examples and
// firstPath in the case list ensure.
#define VQ_SET32FC(fn) \
    std::array<decltype(&prim::p2::fn), 6> { nullptr, nullptr, prim::p2::fn, prim::p3::fn, prim::p4::fn, prim::p5::fn }

// Starts from zero so that a 4-byte value leaves the upper half clear; on the little-endian
// processors of these SIMD paths the float's bits are then the low 32, and a negative zero reads
// as 0x80000000.
template <class T>
uint64_t bitsOf(T v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof v);
    return u;
}

// The processor's minimum and maximum, written out: the second operand
// unless the first compares strictly smaller (larger).
template <class T>
T sseMin(T a, T b) {
    // A comparison with NaN is false and the two zeros compare equal, so in both cases b is
    // returned. The rules below therefore pass the level as b: a NaN element becomes the level,
    // and between two zeros the level's zero wins.
    return a < b ? a : b;
}
template <class T>
T sseMax(T a, T b) {
    return a > b ? a : b;
}

// One real member with fixed arguments and its element rule.
struct RealCase {
    std::string name;
    int size;
    // When set, the member works on the destination alone, which expectElementRule loads with the
    // source beforehand; the src argument of run is then ignored.
    bool inPlace;
    std::function<void(int path, const void* src, void* dst, int32_t n)> run;
    std::function<void(const void* x, void* want)> rule;  // one element
};

// Wraps a typed call and a typed rule for untyped pointers. The rule's element is copied in and
// out with memcpy because the tested offsets include addresses not aligned for T.
template <class T>
RealCase realCase(std::string name, bool inPlace, std::function<void(int, const T*, T*, int32_t)> run,
                  std::function<T(T)> rule) {
    return {name, int(sizeof(T)), inPlace,
            [run](int p, const void* s, void* d, int32_t n) { run(p, static_cast<const T*>(s), static_cast<T*>(d), n); },
            [rule](const void* x, void* w) {
                T v;
                std::memcpy(&v, x, sizeof v);
                const T r = rule(v);
                std::memcpy(w, &r, sizeof r);
            }};
}

// Each entry states its constants twice, once in the kernel call and once in the rule, so a level
// changed in one place must be changed in the other. In-place entries leave the source parameter
// unnamed.
std::vector<RealCase> realCases() {
    std::vector<RealCase> c;
    const float fl = 1.5f;
    const double dl = -2.25;
    // Flag 2 separates the families: the 32f members limit from above for flag 1 only and treat 2
    // like 0, while the 64f and 16s members do so for any flag other than 0.
    for (int32_t flag : {0, 1, 2}) {
        const std::string f = " flag " + std::to_string(flag);
        c.push_back(realCase<float>("clampMinOrMax32f" + f, false, [flag](int p, const float* s, float* d, int32_t n) {
            VQ_SET(clampMinOrMax32f)[p](1.5f, s, d, n, flag);
        }, [=](float x) { return flag == 1 ? sseMin(x, fl) : sseMax(x, fl); }));
        c.push_back(realCase<float>("clampMinOrMax32fInPlace" + f, true, [flag](int p, const float*, float* d, int32_t n) {
            VQ_SET(clampMinOrMax32fInPlace)[p](1.5f, d, n, flag);
        }, [=](float x) { return flag == 1 ? sseMin(x, fl) : sseMax(x, fl); }));
        c.push_back(realCase<double>("clampMinOrMax64f" + f, false, [flag](int p, const double* s, double* d, int32_t n) {
            VQ_SET(clampMinOrMax64f)[p](-2.25, s, d, n, flag);
        }, [=](double x) { return flag != 0 ? sseMin(x, dl) : sseMax(x, dl); }));
        c.push_back(realCase<double>("clampMinOrMax64fInPlace" + f, true, [flag](int p, const double*, double* d, int32_t n) {
            VQ_SET(clampMinOrMax64fInPlace)[p](-2.25, d, n, flag);
        }, [=](double x) { return flag != 0 ? sseMin(x, dl) : sseMax(x, dl); }));
        c.push_back(realCase<int16_t>("clampMinOrMax16s" + f, false, [flag](int p, const int16_t* s, int16_t* d, int32_t n) {
            // The level arrives as 32 bits but only its low 16 count: 0x10000 + 300 must act as
            // 300, as the rule has it. A form that saturated the level would use 32767 and fail.
            VQ_SET(clampMinOrMax16s)[p](0x10000 + 300, s, d, n, flag);
        }, [=](int16_t x) { return flag != 0 ? std::min<int16_t>(x, 300) : std::max<int16_t>(x, 300); }));
    }
    // The names give the bound that is passed: clampMin32s takes the smallest value allowed, so
    // its rule is a maximum, and clampMax32s has a minimum.
    c.push_back(realCase<int32_t>("clampMin32s", false, [](int p, const int32_t* s, int32_t* d, int32_t n) {
        VQ_SET(clampMin32s)[p](s, d, n, -77);
    }, [](int32_t x) { return std::max(x, -77); }));
    c.push_back(realCase<int32_t>("clampMax32s", false, [](int p, const int32_t* s, int32_t* d, int32_t n) {
        VQ_SET(clampMax32s)[p](s, d, n, 1000);
    }, [](int32_t x) { return std::min(x, 1000); }));
    c.push_back(realCase<int32_t>("clampMin32sInPlace", true, [](int p, const int32_t*, int32_t* d, int32_t n) {
        VQ_SET(clampMin32sInPlace)[p](d, n, 5);
    }, [](int32_t x) { return std::max(x, 5); }));
    c.push_back(realCase<int32_t>("clampMax32sInPlace", true, [](int p, const int32_t*, int32_t* d, int32_t n) {
        VQ_SET(clampMax32sInPlace)[p](d, n, -5);
    }, [](int32_t x) { return std::min(x, -5); }));
    c.push_back(realCase<float>("replaceBelow32f", false, [](int p, const float* s, float* d, int32_t n) {
        // The rule is written as level <= x so that NaN fails it and is replaced; x < level would
        // keep NaN.
        VQ_SET(replaceBelow32f)[p](s, d, n, 0.0f, 9.0f);
    }, [](float x) { return 0.0f <= x ? x : 9.0f; }));
    c.push_back(realCase<float>("replaceAbove32f", false, [](int p, const float* s, float* d, int32_t n) {
        // Here NaN fails level < x and is kept, the opposite of replaceBelow32f.
        VQ_SET(replaceAbove32f)[p](s, d, n, 0.0f, 9.0f);
    }, [](float x) { return 0.0f < x ? 9.0f : x; }));
    c.push_back(realCase<double>("replaceBelow64f", false, [](int p, const double* s, double* d, int32_t n) {
        VQ_SET(replaceBelow64f)[p](s, d, n, 1.0, -4.0);
    }, [](double x) { return 1.0 <= x ? x : -4.0; }));
    c.push_back(realCase<double>("replaceBelow64fInPlace", true, [](int p, const double*, double* d, int32_t n) {
        VQ_SET(replaceBelow64fInPlace)[p](d, n, 1.0, -4.0);
    }, [](double x) { return 1.0 <= x ? x : -4.0; }));
    c.push_back(realCase<double>("replaceAbove64f", false, [](int p, const double* s, double* d, int32_t n) {
        VQ_SET(replaceAbove64f)[p](s, d, n, 1.0, -4.0);
    }, [](double x) { return 1.0 < x ? -4.0 : x; }));
    c.push_back(realCase<double>("replaceAbove64fInPlace", true, [](int p, const double*, double* d, int32_t n) {
        VQ_SET(replaceAbove64fInPlace)[p](d, n, 1.0, -4.0);
    }, [](double x) { return 1.0 < x ? -4.0 : x; }));
    c.push_back(realCase<int16_t>("replaceBelow16s", false, [](int p, const int16_t* s, int16_t* d, int32_t n) {
        // 0x70000 - 5 is 0x6FFFB, whose low 16 bits 0xFFFB are -5, so this too checks that the
        // upper half of the level is dropped.
        VQ_SET(replaceBelow16s)[p](s, d, n, 0x70000 - 5, 77);
    }, [](int16_t x) { return x < -5 ? int16_t(77) : x; }));
    c.push_back(realCase<int16_t>("replaceAbove16s", false, [](int p, const int16_t* s, int16_t* d, int32_t n) {
        VQ_SET(replaceAbove16s)[p](s, d, n, 20, -77);
    }, [](int16_t x) { return x > 20 ? int16_t(-77) : x; }));
    // The lower test comes first and is negated, so a NaN element gets the lower replacement, -10.
    // Values equal to either level stay as they are.
    const auto outsideF = [](float x) {
        return !(-1.0f <= x) ? -10.0f : (2.0f < x ? 10.0f : x);
    };
    c.push_back(realCase<float>("replaceOutside32f", false, [](int p, const float* s, float* d, int32_t n) {
        VQ_SET(replaceOutside32f)[p](s, d, n, -1.0f, -10.0f, 2.0f, 10.0f);
    }, outsideF));
    c.push_back(realCase<float>("replaceOutside32fInPlace", true, [](int p, const float*, float* d, int32_t n) {
        VQ_SET(replaceOutside32fInPlace)[p](d, n, -1.0f, -10.0f, 2.0f, 10.0f);
    }, outsideF));
    const auto outsideD = [](double x) { return !(-1.0 <= x) ? -10.0 : (2.0 < x ? 10.0 : x); };
    c.push_back(realCase<double>("replaceOutside64f", false, [](int p, const double* s, double* d, int32_t n) {
        VQ_SET(replaceOutside64f)[p](s, d, n, -1.0, -10.0, 2.0, 10.0);
    }, outsideD));
    c.push_back(realCase<double>("replaceOutside64fInPlace", true, [](int p, const double*, double* d, int32_t n) {
        VQ_SET(replaceOutside64fInPlace)[p](d, n, -1.0, -10.0, 2.0, 10.0);
    }, outsideD));
    const auto outside16 = [](int16_t x) { return x < -100 ? int16_t(-1) : (x > 100 ? int16_t(1) : x); };
    c.push_back(realCase<int16_t>("replaceOutside16s", false, [](int p, const int16_t* s, int16_t* d, int32_t n) {
        VQ_SET(replaceOutside16s)[p](s, d, n, -100, -1, 100, 1);
    }, outside16));
    c.push_back(realCase<int16_t>("replaceOutside16sInPlace", true, [](int p, const int16_t*, int16_t* d, int32_t n) {
        VQ_SET(replaceOutside16sInPlace)[p](d, n, -100, -1, 100, 1);
    }, outside16));
    // The shift binds tighter than the comparison, so the upper level is 1 << 20; elements equal
    // to 0 or to that level pass through.
    const auto outside32 = [](int32_t x) { return x < 0 ? -1 : (x > 1 << 20 ? 11 : x); };
    c.push_back(realCase<int32_t>("replaceOutside32s", false, [](int p, const int32_t* s, int32_t* d, int32_t n) {
        VQ_SET(replaceOutside32s)[p](s, d, n, 0, -1, 1 << 20, 11);
    }, outside32));
    c.push_back(realCase<int32_t>("replaceOutside32sInPlace", true, [](int p, const int32_t*, int32_t* d, int32_t n) {
        VQ_SET(replaceOutside32sInPlace)[p](d, n, 0, -1, 1 << 20, 11);
    }, outside32));
    c.push_back(realCase<float>("limitMagnitude32f", false, [](int p, const float* s, float* d, int32_t n) {
        // The floating-point magnitude members take their level by pointer, so it needs a named
        // variable that lives through the call.
        const float l = 2.0f;
        VQ_SET(limitMagnitude32f)[p](s, d, n, &l);
    }, [](float x) { return sseMax(sseMin(x, 2.0f), -2.0f); }));
    // The rule takes the minimum first and the maximum second. NaN leaves the minimum as the
    // positive limit and passes the maximum unchanged, so it ends at 0.5 whatever its sign.
    c.push_back(realCase<double>("limitMagnitude64f", false, [](int p, const double* s, double* d, int32_t n) {
        const double l = 0.5;
        VQ_SET(limitMagnitude64f)[p](s, d, n, &l);
    }, [](double x) { return sseMax(sseMin(x, 0.5), -0.5); }));
    c.push_back(realCase<int16_t>("limitMagnitude16s", false, [](int p, const int16_t* s, int16_t* d, int32_t n) {
        VQ_SET(limitMagnitude16s)[p](s, d, n, 1000);
    }, [](int16_t x) { return std::max<int16_t>(std::min<int16_t>(x, 1000), -1000); }));
    c.push_back(realCase<int32_t>("limitMagnitude32s", false, [](int p, const int32_t* s, int32_t* d, int32_t n) {
        VQ_SET(limitMagnitude32s)[p](s, d, n, 1 << 24);
    }, [](int32_t x) { return std::max(std::min(x, 1 << 24), -(1 << 24)); }));
    // Raises small magnitudes to 2 and keeps the sign, including that of a zero. A NaN is replaced
    // as well, by 2 with the NaN's own sign bit, unlike limitMagnitude32f, which gives the
    // positive level.
    c.push_back(realCase<float>("raiseMagnitude32f", false, [](int p, const float* s, float* d, int32_t n) {
        const float l = 2.0f;
        VQ_SET(raiseMagnitude32f)[p](s, d, n, &l);
    }, [](float x) { return std::isnan(x) ? std::copysign(2.0f, x) : (std::fabs(x) < 2.0f ? std::copysign(2.0f, x) : x); }));
    c.push_back(realCase<double>("raiseMagnitude64f", false, [](int p, const double* s, double* d, int32_t n) {
        const double l = 3.0;
        VQ_SET(raiseMagnitude64f)[p](s, d, n, &l);
    }, [](double x) { return std::isnan(x) ? std::copysign(3.0, x) : (std::fabs(x) < 3.0 ? std::copysign(3.0, x) : x); }));
    // -32768 has no positive counterpart in 16 bits, so a form that takes absolute values could
    // mistake it for a small one; the rule pins it to stay unchanged. Zero counts as positive and
    // becomes 9000.
    c.push_back(realCase<int16_t>("raiseMagnitude16s", false, [](int p, const int16_t* s, int16_t* d, int32_t n) {
        VQ_SET(raiseMagnitude16s)[p](s, d, n, 9000);
    }, [](int16_t x) { return x == -32768 ? x : (x >= 0 ? std::max<int16_t>(x, 9000) : std::min<int16_t>(x, -9000)); }));
    c.push_back(realCase<int32_t>("raiseMagnitude32s", false, [](int p, const int32_t* s, int32_t* d, int32_t n) {
        VQ_SET(raiseMagnitude32s)[p](s, d, n, 1 << 20);
    }, [](int32_t x) { return x >= 0 ? std::max(x, 1 << 20) : std::min(x, -(1 << 20)); }));
    return c;
}

// Random bytes with NaNs, infinities, signed zeros and values near the
// levels mixed in.
void fillThreshold(void* p, int n, int size, std::mt19937& rng) {
    // Only the element size is known here, so the size picks the mix: the 4-byte buffers serve
    // both float and 32-bit integer members, and the 2-byte ones serve the 16-bit members.
    if (size == 4) {
        vqtest::fillMixed<float>(p, n, rng, {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.5f, -1.5f, 2.0f, -2.0f,
                                              3.0f, -1.0f});
        // The same buffers serve the 32-bit integer members: reinterpret a
        // third of the elements as small integers near their levels.
        for (int i = 0; i < n; i += 3)
            putAt<int32_t>(p, i, int32_t(rng() % 2000) - 1000 + (rng() % 2 ? 1 << 20 : 0));
    } else if (size == 8) {
        vqtest::fillMixed<double>(p, n, rng, {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 1.0, -2.25, 2.0, -1.0, 0.5,
                                               -0.5, 3.0});
    } else {
        // Holds levels used by the 16-bit cases, such as 300, -5, 20 and 100, because random
        // 16-bit values would seldom equal a level, where strict and non-strict comparisons
        // differ.
        vqtest::fillMixed<int16_t>(p, n, rng, {-32768, 32767, 0, 300, -5, 20, 100, -100, 1000, -1000, 9000, -9000});
    }
}

// One member of one path at every length 1..40 and every offset of source
// and destination: each element as `rule` gives it, nothing written outside
// the destination; an in-place member runs on a copy of the source.
void expectElementRule(const std::string& name, int size, bool inPlace, int path,
                       const std::function<void(void*, int, std::mt19937&)>& fill,
                       const std::function<void(int, const void*, void*, int32_t)>& run,
                       const std::function<void(const void*, void*)>& rule) {
    for (int n = 1; n <= 40; ++n)
        for (int off = 0; off < 16; ++off) {
            // The source offset runs through all 16 values as off does, since 5 and 16 share no
            // factor, and it never equals the destination's: off 0 pairs with 3, off 1 with 8. The
            // two buffers are thus never aligned alike, and many offsets are not a multiple of the
            // element size.
            vqtest::GuardedImage src(n * size, 1, (off * 5 + 3) % 16), dst(n * size, 1, off);
            // off is below 16, so each pair of length and offset has its own seed, and a failure
            // reported with n and off can be repeated on its own.
            std::mt19937 rng(n * 16 + off);
            fill(src.origin(), n, rng);
            // The in-place member gets a copy so that the source image stays intact for computing
            // the expected values below. Otherwise the destination is filled with a fixed byte, so
            // that an element the kernel skipped does not pass by holding the right value already.
            if (inPlace)
                dst.setPixels(src.pixels());
            else
                dst.fill(0xCD);
            // Both pointers go to every member; the wrappers of in-place ones use the destination
            // alone.
            run(path, src.origin(), dst.origin(), n);
            for (int i = 0; i < n; ++i) {
                // Sixteen bytes hold the largest element, a complex value of two doubles.
                uint8_t want[16];
                rule(src.origin() + i * size, want);
                // Compares bytes, so the sign of a zero and the exact bits of a NaN must match
                // too. The rules must therefore do the same arithmetic in the same order as the
                // kernels, not merely come close.
                ASSERT_EQ(std::memcmp(dst.origin() + i * size, want, size_t(size)), 0)
                    << name << " " << vqtest::pathName(path) << " n " << n << " off " << off << " at " << i;
            }
            ASSERT_TRUE(dst.guardsIntact()) << name << " " << vqtest::pathName(path);
        }
}

// A fatal assertion in expectElementRule leaves only that function, so the remaining members and
// paths still run after one has failed.
TEST(VectorThreshold, RealMembersFollowTheirRules) {
    for (const RealCase& c : realCases())
        for (int path : simdPaths())
            expectElementRule(
                c.name, c.size, c.inPlace, path,
                [&](void* p, int n, std::mt19937& rng) { fillThreshold(p, n, c.size, rng); }, c.run, c.rule);
}

// Spells out results as literals, so a mistake shared by a rule above and a kernel would still
// show here.
TEST(VectorThreshold, WorkedExamples) {
    for (int path : simdPaths()) {
        const std::string p = vqtest::pathName(path);
        const float in[4] = {7, 5, 3, NAN};
        float out[4];
        // Flag 1 limits from above: 7 drops to 5, 3 stays, and NaN becomes the level.
        VQ_SET(clampMinOrMax32f)[path](5.0f, in, out, 4, 1);
        EXPECT_TRUE(out[0] == 5 && out[1] == 5 && out[2] == 3 && out[3] == 5) << p;
        for (int32_t flag : {0, 2}) {
            VQ_SET(clampMinOrMax32f)[path](5.0f, in, out, 4, flag);
            EXPECT_TRUE(out[0] == 7 && out[1] == 5 && out[2] == 5 && out[3] == 5) << p;
        }
        const int16_t s16[2] = {7, 3};
        int16_t d16[2];
        // Flag 2 limits from above here and in the 64f call, giving {5, 3}, although the 32f
        // member just treated the same flag as raising to the level.
        VQ_SET(clampMinOrMax16s)[path](5, s16, d16, 2, 2);
        EXPECT_TRUE(d16[0] == 5 && d16[1] == 3) << p;
        const double s64[2] = {7, 3};
        double d64[2];
        VQ_SET(clampMinOrMax64f)[path](5.0, s64, d64, 2, 2);
        EXPECT_TRUE(d64[0] == 5 && d64[1] == 3) << p;
        // NaN in every position of counts 1 to 9 becomes the level.
        for (int n = 1; n <= 9; ++n) {
            // Lengths 1 to 9 put NaN in whole vectors and in the remainder, so code for the last
            // elements that orders its operands differently is caught.
            std::vector<double> nan(n, NAN), r(n);
            VQ_SET(clampMinOrMax64f)[path](-1.0, nan.data(), r.data(), n, 1);
            for (double x : r)
                EXPECT_EQ(x, -1.0) << p << " n " << n;
        }
        // Two zeros: the level's zero is written.
        const float negZero = -0.0f, posZero = 0.0f;
        float z;
        // -0 and +0 compare equal, so the second operand, the level, is written: +0 here, and -0
        // in the call after it. The bits are compared because == cannot tell the two apart.
        VQ_SET(clampMinOrMax32f)[path](0.0f, &negZero, &z, 1, 1);
        EXPECT_EQ(bitsOf(z), 0u) << p;
        VQ_SET(clampMinOrMax32f)[path](-0.0f, &posZero, &z, 1, 0);
        EXPECT_EQ(bitsOf(z), 0x80000000u) << p;
        const float v4[4] = {4, 5, 6, NAN};
        // The element equal to the level, 5, stays in both calls. NaN becomes 9 below the level
        // and stays NaN above it.
        VQ_SET(replaceBelow32f)[path](v4, out, 4, 5.0f, 9.0f);
        EXPECT_TRUE(out[0] == 9 && out[1] == 5 && out[2] == 6 && out[3] == 9) << p;
        VQ_SET(replaceAbove32f)[path](v4, out, 4, 5.0f, 9.0f);
        EXPECT_TRUE(out[0] == 4 && out[1] == 5 && out[2] == 9 && std::isnan(out[3])) << p;
        const int32_t o[5] = {-5, 0, 5, 10, 15};
        int32_t od[5];
        // The arguments are lower level, its replacement, upper level, its replacement. 0 and 10
        // lie on the levels and stay; only -5 and 15 are replaced.
        VQ_SET(replaceOutside32s)[path](o, od, 5, 0, -1, 10, 11);
        EXPECT_EQ(std::vector<int32_t>(od, od + 5), (std::vector<int32_t>{-1, 0, 5, 10, 11})) << p;
        const float nanIn = NAN;
        VQ_SET(replaceOutside32f)[path](&nanIn, &z, 1, 0.0f, -1.0f, 10.0f, 11.0f);
        EXPECT_EQ(z, -1.0f) << p;
        const int16_t lm[6] = {-32768, -101, -100, 0, 100, 32767};
        int16_t lmd[6];
        VQ_SET(limitMagnitude16s)[path](lm, lmd, 6, 100);
        EXPECT_EQ(std::vector<int16_t>(lmd, lmd + 6), (std::vector<int16_t>{-100, -100, -100, 0, 100, 100})) << p;
        // A negative limit makes the bounds cross: the minimum with -5 leaves nothing above -5,
        // and the maximum with 5 then turns every element into 5.
        VQ_SET(limitMagnitude16s)[path](lm, lmd, 6, -5);
        EXPECT_EQ(std::vector<int16_t>(lmd, lmd + 6), std::vector<int16_t>(6, 5)) << p;
        const int16_t rm[5] = {-32768, -50, 0, 50, 150};
        int16_t rmd[5];
        // -50 goes to -100, while 0 goes to the positive side. -32768 must not change although its
        // absolute value does not fit in 16 bits.
        VQ_SET(raiseMagnitude16s)[path](rm, rmd, 5, 100);
        EXPECT_EQ(std::vector<int16_t>(rmd, rmd + 5), (std::vector<int16_t>{-32768, -100, 100, 100, 150})) << p;
        const int32_t rm32[5] = {INT32_MIN, -50, 0, 50, 150};
        int32_t rmd32[5];
        VQ_SET(raiseMagnitude32s)[path](rm32, rmd32, 5, 100);
        EXPECT_EQ(std::vector<int32_t>(rmd32, rmd32 + 5), (std::vector<int32_t>{INT32_MIN, -100, 100, 100, 150})) << p;
        const float rf[6] = {-1, -0.0f, 0.0f, 1, -3, INFINITY};
        float rfd[6];
        const float two = 2.0f;
        // The two zeros part by sign, -0 to -2 and +0 to 2. -3 and infinity already have a large
        // enough magnitude and stay.
        VQ_SET(raiseMagnitude32f)[path](rf, rfd, 6, &two);
        EXPECT_EQ(std::vector<float>(rfd, rfd + 6), (std::vector<float>{-2, -2, 2, 2, -3, INFINITY})) << p;
        EXPECT_TRUE(std::signbit(rfd[1]));
        const float lf[4] = {-3, NAN, 1, 3};
        // NaN ends at the positive limit, 2, as the minimum-then-maximum order gives it.
        VQ_SET(limitMagnitude32f)[path](lf, rfd, 4, &two);
        EXPECT_EQ(std::vector<float>(rfd, rfd + 4), (std::vector<float>{-2, 2, 1, 2})) << p;
    }
}

TEST(VectorThreshold, ComplexExamples) {
    for (int path : simdPaths()) {
        const std::string p = vqtest::pathName(path);
        // Runs one element and returns both parts as a pair, so one comparison checks the real and
        // imaginary results together.
        auto c16 = [&](int32_t level, int32_t flag, Complex16s z) {
            Complex16s r;
            VQ_SET(clampMagnitude16sc)[path](level, &z, &r, 1, flag);
            return std::make_pair(r.re, r.im);
        };
        using P = std::pair<int16_t, int16_t>;
        // 8 x sqrt(100 / 128) is 7.07 and truncates to 7, so limiting never ends above the level.
        // {30, 40} has magnitude 50 and scales by 0.2 exactly to {6, 8}.
        EXPECT_EQ(c16(10, 1, {8, 8}), P(7, 7)) << p;
        EXPECT_EQ(c16(10, 1, {30, 40}), P(6, 8)) << p;
        // Raising rounds fractions up: 7.07 becomes 8, so the result is not short of the level.
        // {3, 4} scales by exactly 2 and must give {6, 8}, not one more.
        EXPECT_EQ(c16(10, 0, {1, 1}), P(8, 8)) << p;
        EXPECT_EQ(c16(10, 0, {3, 4}), P(6, 8)) << p;
        // Zero has no direction to scale along, so the level goes into the real part. In the next
        // case only the zero part stays 0.
        EXPECT_EQ(c16(10, 0, {0, 0}), P(10, 0)) << p;
        EXPECT_EQ(c16(10, 0, {0, -3}), P(0, -10)) << p;
        EXPECT_EQ(c16(0, 1, {5, -7}), P(0, 0)) << p;
        // No magnitude is below 0, so nothing changes. The sum of squares is 2^31, which overflows
        // a signed 32-bit sum, and a form that read it as negative would replace the element.
        EXPECT_EQ(c16(0, 0, {-32768, -32768}), P(-32768, -32768)) << p;
        // The level counts by its square, so -32768 acts as 32768 and the part is clipped to
        // 32767. The sign is applied after clipping, hence -32767 for the negative source.
        EXPECT_EQ(c16(-32768, 0, {1, 0}), P(32767, 0)) << p;
        EXPECT_EQ(c16(-32768, 0, {-1, 0}), P(-32767, 0)) << p;
        // Source equal to destination.
        Complex16s buf[3] = {{30, 40}, {1, 1}, {-8, 8}};
        // {1, 1} lies within the level and stays, and {-8, 8} scales to {-7, 7} with the signs
        // kept.
        VQ_SET(clampMagnitude16sc)[path](10, buf, buf, 3, 1);
        EXPECT_TRUE(buf[0].re == 6 && buf[0].im == 8 && buf[1].re == 1 && buf[2].re == -7 && buf[2].im == 7) << p;
        for (int32_t level : {32767, -32768}) {
            const Complex16s z{-32768, -32768};
            // The replacement is packed with the real part in the low half and the imaginary part
            // in the high half: re 9, im 5. The source's sum of squares, 2^31, exceeds both
            // levels' squares, so only the above member replaces it.
            const int32_t value = (5 << 16) | 9;
            Complex16s r;
            VQ_SET(replaceBelowMagnitude16sc)[path](&z, &r, 1, level, value);
            EXPECT_TRUE(r.re == -32768 && r.im == -32768) << p;
            VQ_SET(replaceAboveMagnitude16sc)[path](&z, &r, 1, level, value);
            EXPECT_TRUE(r.re == 9 && r.im == 5) << p;
        }
        auto c64 = [&](double level, int32_t flag, Complex64f z) {
            Complex64f r;
            VQ_SET(clampMagnitude64fc)[path](level, &z, &r, 1, flag);
            return std::make_pair(r.re, r.im);
        };
        using D = std::pair<double, double>;
        EXPECT_EQ(c64(10, 0, {0, 0}), D(10, 0)) << p;
        // The sign of the level matters only for a zero element, where the level itself is
        // written.
        EXPECT_EQ(c64(-10, 0, {0, 0}), D(-10, 0)) << p;
        EXPECT_EQ(c64(10, 0, {3, 4}), D(6, 8)) << p;
        EXPECT_EQ(c64(10, 0, {6, 8}), D(6, 8)) << p;
        EXPECT_EQ(c64(10, 1, {30, 40}), D(6, 8)) << p;
        // The 64-bit value kinds: alternating elements, exactly the
        // qualifying ones replaced; a NaN part decided by the path's rule.
        const Complex64f v{-1, -2};
        Complex64f alt[5] = {{1, 1}, {9, 9}, {0, 0}, {NAN, 0}, {6, 8}};
        Complex64f out[5];
        VQ_SET(replaceBelowMagnitude64fc)[path](alt, out, 5, 10.0, v);
        // Path 1 settles comparisons with NaN the other way: below replaces such an element on
        // path 1 and keeps it elsewhere, and above keeps it on path 1 and replaces it elsewhere.
        // The last element, {6, 8}, has magnitude exactly 10 and is replaced by neither.
        const bool sse2 = path == 1;
        EXPECT_TRUE(out[0].re == -1 && out[1].re == 9 && out[2].re == -1 && out[4].re == 6) << p;
        EXPECT_EQ(out[3].re == -1, sse2) << p;
        VQ_SET(replaceAboveMagnitude64fc)[path](alt, out, 5, 10.0, v);
        EXPECT_TRUE(out[0].re == 1 && out[1].re == -1 && out[2].re == 0 && out[4].re == 6) << p;
        EXPECT_EQ(out[3].re == -1, !sse2) << p;
        Complex64f in[5];
        std::memcpy(in, alt, sizeof alt);
        // With a NaN level no comparison can hold, so even the ordinary element {9, 9} follows the
        // path's NaN rule.
        VQ_SET(replaceBelowMagnitude64fcInPlace)[path](in, 5, NAN, v);
        EXPECT_EQ(in[1].re == -1, sse2) << p;
        // The call before may have overwritten the buffer, so the source is copied in again.
        std::memcpy(in, alt, sizeof alt);
        VQ_SET(replaceAboveMagnitude64fcInPlace)[path](in, 5, NAN, v);
        EXPECT_EQ(in[1].re == -1, !sse2) << p;
        // The p1 entry of the single-precision tables is null, so path 1 has to leave before the
        // calls below.
        if (path < 2)
            continue;
        // Single precision: flagged elements end near the level's
        // magnitude; the others keep their bits, also in a mixed vector.
        Complex32f f[6] = {{3, 4}, {0.1f, 0.2f}, {-0.3f, 0.7f}, {30, -40}, {0.5f, 0.5f}, {NAN, 1}};
        Complex32f fr[6];
        // Only {3, 4} and {30, -40} exceed magnitude 1 and are scaled. The other four, with the
        // NaN element among them, must keep every bit although they share vectors with scaled
        // ones.
        VQ_SET32FC(clampMagnitude32fc)[path](1.0f, f, fr, 6, 1);
        EXPECT_NEAR(fr[0].re, 0.6f, 1e-6f);
        EXPECT_NEAR(fr[0].im, 0.8f, 1e-6f);
        EXPECT_NEAR(fr[3].re, 0.6f, 1e-6f);
        EXPECT_NEAR(fr[3].im, -0.8f, 1e-6f);
        for (int i : {1, 2, 4, 5})
            EXPECT_EQ(std::memcmp(&fr[i], &f[i], sizeof fr[i]), 0) << p << " element " << i;
        // f was only read by the call before, so it still holds the original values. With flag 0,
        // {0.1, 0.2} grows to magnitude 1, and the ratio of its parts must stay 2.
        VQ_SET32FC(clampMagnitude32fcInPlace)[path](1.0f, f, 6, 0);
        EXPECT_NEAR(f[1].re * f[1].re + f[1].im * f[1].im, 1.0f, 1e-5f) << p;
        EXPECT_NEAR(f[1].im / f[1].re, 2.0f, 1e-5f) << p;
        EXPECT_EQ(f[0].re, 3.0f) << p;
        EXPECT_TRUE(std::isnan(f[5].re)) << p;
        const Complex32f zero{0, 0};
        Complex32f zr;
        VQ_SET32FC(clampMagnitude32fc)[path](2.0f, &zero, &zr, 1, 0);
        EXPECT_TRUE(zr.re == 2.0f && zr.im == 0.0f) << p;
        const Complex32f nanPart{NAN, 1}, val{7, 7};
        Complex32f vr;
        // The NaN element is kept below and replaced above, the rule that the double members
        // follow on paths other than 1.
        VQ_SET32FC(replaceBelowMagnitude32fc)[path](&nanPart, &vr, 1, 1.0f, val);
        EXPECT_TRUE(std::isnan(vr.re)) << p;
        VQ_SET32FC(replaceAboveMagnitude32fc)[path](&nanPart, &vr, 1, 1.0f, val);
        EXPECT_EQ(vr.re, 7.0f) << p;
    }
}

// One complex member with fixed arguments, its element rule (which may
// depend on the path) and whether it runs in place.
struct ComplexCase {
    std::string name;
    int size;
    bool inPlace;
    // The lowest path that has this member: 1 for the 16-bit and double members, 2 for single
    // precision, where the table's entry 1 is null.
    int firstPath;
    std::function<void(int path, const void* src, void* dst, int32_t n)> run;
    // Gets the path because the double replace members treat NaN differently on path 1; the other
    // rules ignore it.
    std::function<void(int path, const void* x, void* want)> rule;
};

template <class C>
ComplexCase complexCase(std::string name, bool inPlace, int firstPath,
                        std::function<void(int, const C*, C*, int32_t)> run, std::function<C(int, C)> rule) {
    return {name, int(sizeof(C)), inPlace, firstPath,
            [run](int p, const void* s, void* d, int32_t n) { run(p, static_cast<const C*>(s), static_cast<C*>(d), n); },
            [rule](int p, const void* x, void* w) {
                C z;
                std::memcpy(&z, x, sizeof z);
                const C r = rule(p, z);
                std::memcpy(w, &r, sizeof r);
            }};
}

// The 16-bit rescale: each part c to sign(c) x min(trunc(|c| x f + bias),
// 32767), 0 staying 0.
int16_t rescaled16(int16_t c, double f, double bias) {
    if (c == 0)
        return 0;
    // The clip at 32767 comes before the sign, so a negative part ends no lower than -32767. With
    // c 1, f 7.07 and a bias just under 1, the sum 8.07 truncates to 8.
    const double v = std::min(std::trunc(std::fabs(double(c)) * f + bias), 32767.0);
    return static_cast<int16_t>(c < 0 ? -v : v);
}

std::vector<ComplexCase> complexCases() {
    std::vector<ComplexCase> c;
    // -32768 squares to 2^30, so most small elements lie below it and results run into the clip; 0
    // gives the case where nothing is below the level.
    for (int32_t level : {10, 0, -32768, 1000}) {
        const int64_t l2 = int64_t(level) * level;
        const Complex16s value{-7, 9};
        // 0xFFF9 is -7 in 16 bits and fills the low half, with 9 above it. It must describe the
        // same element as value, which the rules return.
        const int32_t packed = (9 << 16) | 0xFFF9;
        for (int32_t flag : {0, 1, -3}) {
            const bool above = flag != 0;
            c.push_back(complexCase<Complex16s>(
                "clampMagnitude16sc level " + std::to_string(level) + " flag " + std::to_string(flag), false, 1,
                [=](int p, const Complex16s* s, Complex16s* d, int32_t n) {
                    VQ_SET(clampMagnitude16sc)[p](level, s, d, n, flag);
                },
                [=](int, Complex16s z) {
                    // Two squares of 32768 add up to 2^31, so the sum needs 64 bits.
                    const int64_t m = int64_t(z.re) * z.re + int64_t(z.im) * z.im;
                    if (!(above ? m > l2 : m < l2))
                        return z;
                    // Reached only when raising, since a sum of 0 is never above a square.
                    if (m == 0)
                        return Complex16s{int16_t(level), 0};
                    // When raising, the bias is just under 1, so any real fraction goes up while a
                    // whole product stays: 6 + 0.99999999996 truncates to 6. When limiting, the
                    // tiny bias only lifts a product that rounding left a hair below a whole
                    // number.
                    const double f = std::sqrt(double(l2) / double(m)), bias = above ? 1.25e-11 : 0.9999999999582077;
                    return Complex16s{rescaled16(z.re, f, bias), rescaled16(z.im, f, bias)};
                }));
        }
        c.push_back(complexCase<Complex16s>("replaceBelowMagnitude16sc level " + std::to_string(level), false, 1,
                                            [=](int p, const Complex16s* s, Complex16s* d, int32_t n) {
                                                VQ_SET(replaceBelowMagnitude16sc)[p](s, d, n, level, packed);
                                            },
                                            [=](int, Complex16s z) {
                                                return int64_t(z.re) * z.re + int64_t(z.im) * z.im < l2 ? value : z;
                                            }));
        c.push_back(complexCase<Complex16s>("replaceAboveMagnitude16sc level " + std::to_string(level), false, 1,
                                            [=](int p, const Complex16s* s, Complex16s* d, int32_t n) {
                                                VQ_SET(replaceAboveMagnitude16sc)[p](s, d, n, level, packed);
                                            },
                                            [=](int, Complex16s z) {
                                                return int64_t(z.re) * z.re + int64_t(z.im) * z.im > l2 ? value : z;
                                            }));
    }
    // Both levels have the square 2.25 and scale alike; they differ for a zero element, which
    // becomes {1.5, 0} or {-1.5, 0}.
    for (double level : {1.5, -1.5}) {
        const double l2 = level * level;
        const Complex64f value{-7, 9};
        for (int32_t flag : {0, 1}) {
            const bool above = flag != 0;
            c.push_back(complexCase<Complex64f>(
                "clampMagnitude64fc flag " + std::to_string(flag), false, 1,
                [=](int p, const Complex64f* s, Complex64f* d, int32_t n) {
                    VQ_SET(clampMagnitude64fc)[p](level, s, d, n, flag);
                },
                [=](int, Complex64f z) {
                    const double m = z.re * z.re + z.im * z.im;
                    // Both comparisons are false for a NaN sum, so such an element comes back
                    // unchanged whatever the flag.
                    if (!(above ? l2 < m : m < l2))
                        return z;
                    if (m == 0)
                        return Complex64f{level, 0.0};
                    // Divides the squares before the root, which also drops the level's sign. The
                    // single-precision rule further down divides the level by the root instead,
                    // and since results are compared bit for bit the two forms are not
                    // interchangeable.
                    const double f = std::sqrt(l2 / m);
                    return Complex64f{z.re * f, z.im * f};
                }));
        }
        // Path 1 decides an element with a NaN magnitude the other way.
        auto below = [=](int p, Complex64f z) {
            const double m = z.re * z.re + z.im * z.im;
            // The two tests agree on ordinary numbers. For a NaN sum m >= l2 is false, so path 1
            // replaces the element, while m < l2 is false as well and keeps it elsewhere.
            return (p == 1 ? !(m >= l2) : m < l2) ? value : z;
        };
        auto aboveRule = [=](int p, Complex64f z) {
            const double m = z.re * z.re + z.im * z.im;
            // The mirror image: a NaN sum is kept on path 1 and replaced on the other paths.
            return (p == 1 ? m > l2 : !(m <= l2)) ? value : z;
        };
        c.push_back(complexCase<Complex64f>("replaceBelowMagnitude64fc", false, 1,
                                            [=](int p, const Complex64f* s, Complex64f* d, int32_t n) {
                                                VQ_SET(replaceBelowMagnitude64fc)[p](s, d, n, level, value);
                                            },
                                            below));
        c.push_back(complexCase<Complex64f>("replaceBelowMagnitude64fcInPlace", true, 1,
                                            [=](int p, const Complex64f*, Complex64f* d, int32_t n) {
                                                VQ_SET(replaceBelowMagnitude64fcInPlace)[p](d, n, level, value);
                                            },
                                            below));
        c.push_back(complexCase<Complex64f>("replaceAboveMagnitude64fc", false, 1,
                                            [=](int p, const Complex64f* s, Complex64f* d, int32_t n) {
                                                VQ_SET(replaceAboveMagnitude64fc)[p](s, d, n, level, value);
                                            },
                                            aboveRule));
        c.push_back(complexCase<Complex64f>("replaceAboveMagnitude64fcInPlace", true, 1,
                                            [=](int p, const Complex64f*, Complex64f* d, int32_t n) {
                                                VQ_SET(replaceAboveMagnitude64fcInPlace)[p](d, n, level, value);
                                            },
                                            aboveRule));
    }
    const float level = 1.5f, l2 = level * level;
    const Complex32f value{-7, 9};
    for (int32_t flag : {0, 1, 2}) {
        // Only flag 1 limits here; 2 raises, as in the real 32f clamp and unlike the 16-bit and
        // double complex members, where any nonzero flag limits.
        const bool above = flag == 1;
        auto rule = [=](int, Complex32f z) {
            const float m = z.re * z.re + z.im * z.im;
            // The raising test is negated so that a NaN sum passes it and the element is scaled by
            // a NaN factor; when limiting, a NaN sum fails and the bits stay.
            if (!(above ? l2 < m : !(l2 <= m)))
                return z;
            if (!above && m == 0)
                return Complex32f{level, 0.0f};
            const float f = level / std::sqrt(m);
            return Complex32f{z.re * f, z.im * f};
        };
        c.push_back(complexCase<Complex32f>("clampMagnitude32fc flag " + std::to_string(flag), false, 2,
                                            [=](int p, const Complex32f* s, Complex32f* d, int32_t n) {
                                                VQ_SET32FC(clampMagnitude32fc)[p](level, s, d, n, flag);
                                            },
                                            rule));
        c.push_back(complexCase<Complex32f>("clampMagnitude32fcInPlace flag " + std::to_string(flag), true, 2,
                                            [=](int p, const Complex32f*, Complex32f* d, int32_t n) {
                                                VQ_SET32FC(clampMagnitude32fcInPlace)[p](level, d, n, flag);
                                            },
                                            rule));
    }
    c.push_back(complexCase<Complex32f>("replaceBelowMagnitude32fc", false, 2,
                                        [=](int p, const Complex32f* s, Complex32f* d, int32_t n) {
                                            VQ_SET32FC(replaceBelowMagnitude32fc)[p](s, d, n, level, value);
                                        },
                                        [=](int, Complex32f z) { return z.re * z.re + z.im * z.im < l2 ? value : z; }));
    c.push_back(complexCase<Complex32f>("replaceAboveMagnitude32fc", false, 2,
                                        [=](int p, const Complex32f* s, Complex32f* d, int32_t n) {
                                            VQ_SET32FC(replaceAboveMagnitude32fc)[p](s, d, n, level, value);
                                        },
                                        [=](int, Complex32f z) {
                                            // Negated so that a NaN sum counts as above and is
                                            // replaced; the below rule uses a plain comparison and
                                            // keeps it.
                                            return !(z.re * z.re + z.im * z.im <= l2) ? value : z;
                                        }));
    return c;
}

// Random complex elements: parts near the levels' magnitudes (so that both
// sides occur), zeros, NaN parts and, for 16 bits, the extremes.
void fillComplex(void* p, int n, int size, std::mt19937& rng) {
    // Real and imaginary parts are filled as one run of 2n scalars, so NaN or zero can fall on
    // either part alone.
    const int parts = 2 * n;
    if (size == 4) {
        vqtest::fillMixed<int16_t>(p, parts, rng, {-32768, 32767, 0, 1, -1, 7, 8, -6, 600, -800, 30, 40});
    } else if (size == 8) {
        // One part in eight is a special; the rest lie between -2 and 2 in steps of 0.002, so
        // magnitudes reach about 2.8 and fall on both sides of the level 1.5.
        for (int i = 0; i < parts; ++i)
            putAt<float>(p, i, rng() % 8 == 0 ? std::array<float, 4>{0.0f, -0.0f, NAN, 1.0f}[rng() % 4]
                                               : float(int(rng() % 2001) - 1000) / 500.0f);
    } else {
        for (int i = 0; i < parts; ++i)
            putAt<double>(p, i, rng() % 8 == 0 ? std::array<double, 4>{0.0, -0.0, NAN, 1.0}[rng() % 4]
                                                : double(int(rng() % 2001) - 1000) / 500.0);
    }
}

// Every complex member of every path gives its element rule bit for bit at
// every length 1..40 and offset of source and destination, in place where
// it works in place, writing nothing outside the destination.
TEST(VectorThreshold, ComplexMembersFollowTheirRules) {
    // Paths below a case's firstPath are skipped, since their table entry is null. The rule is
    // bound to the current path here, because expectElementRule takes a rule without one.
    for (const ComplexCase& c : complexCases())
        for (int path : simdPaths())
            if (path >= c.firstPath)
                expectElementRule(
                    c.name, c.size, c.inPlace, path,
                    [&](void* p, int n, std::mt19937& rng) { fillComplex(p, n, c.size, rng); }, c.run,
                    [&](const void* x, void* want) { c.rule(path, x, want); });
}

} // namespace

#undef VQ_SET
#undef VQ_SET32FC
