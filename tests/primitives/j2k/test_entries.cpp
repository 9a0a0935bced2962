// Each public entry reaches its own family's table at the path in use: with
// the public entries set to each path the processor runs, an entry gives
// bit for bit what its own table's form of that path gives on the same data.
// Where a path's numbers differ from the generic form's (the float forms,
// the 16-bit ICT at an exact half) an entry that does not follow the path
// shows; families whose paths all give the generic numbers (the RCT, the
// integer 5/3 lifting) show only that the entry reaches its own family.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "j2k_test_util.h"
#include "primitives/j2k/component.h"
#include "primitives/j2k/wavelet53.h"
#include "primitives/j2k/wavelet97.h"
#include "support/path_harness.h"

using namespace j2ktest;

namespace {

// A call with the same arguments through `entry` and through `table`'s form
// of every path, on separate copies of every buffer; `call` receives the
// function and the copies. Floats are compared by their bits.
// `prepare` may adjust the random buffers first.
template <class T, class Fn, class Call>
void sameAsOwnTable(Fn entry, const Fn* table, int buffers, int n, Call call, const char* what,
                    void (*prepare)(std::vector<std::vector<T>>&) = nullptr) {
    std::mt19937 rng(1);
    std::vector<std::vector<T>> a;
    for (int i = 0; i < buffers; ++i) {
        if constexpr (std::is_floating_point_v<T>)
            a.push_back(randomFloats(rng, n, 100));
        else
            a.push_back(randomValues<T>(rng, n, -3000, 3000));
    }
    if (prepare)
        prepare(a);
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(std::string(what) + " on " + vqtest::pathName(path));
        auto viaEntry = a, viaTable = a;
        {
            vqtest::ScopedPath on(path);
            ASSERT_EQ(call(entry, viaEntry), primNoErr);
        }
        ASSERT_EQ(call(table[path], viaTable), primNoErr);
        for (int i = 0; i < buffers; ++i)
            ASSERT_EQ(0, std::memcmp(viaEntry[i].data(), viaTable[i].data(), sizeof(T) * viaEntry[i].size())) << i;
    }
}

TEST(J2kEntries, EveryEntryDispatchesToItsOwnFamily) {
    const int n = 64, w = 20;
    auto planes = [](auto f, auto& v) {
        decltype(v[0].data()) p[3] = {v[0].data(), v[1].data(), v[2].data()};
        return f(p, int32_t(sizeof(v[0][0]) * 64), 64, 1);
    };
    sameAsOwnTable<int32_t>(&forwardRct32s, forwardRct32sTable, 3, n, planes, "forwardRct32s");
    sameAsOwnTable<int32_t>(&inverseRct32s, inverseRct32sTable, 3, n, planes, "inverseRct32s");
    sameAsOwnTable<int16_t>(&inverseRct16s, inverseRct16sTable, 3, n, planes, "inverseRct16s");
    sameAsOwnTable<float>(&inverseIct32f, inverseIct32fTable, 3, n, planes, "inverseIct32f");
    // Green of the 16-bit ICT differs between the generic form and the
    // processor paths at an exact half: Cb = 14, Cr = 183 in every fourth
    // sample, so that an entry stuck on the generic form shows.
    sameAsOwnTable<int16_t>(&inverseIct16s, inverseIct16sTable, 3, n, planes, "inverseIct16s",
                            [](std::vector<std::vector<int16_t>>& v) {
                                for (size_t i = 0; i < v[1].size(); i += 4) {
                                    v[1][i] = 14;
                                    v[2][i] = 183;
                                }
                            });

    auto cols6 = [w](auto f, auto& v) { return f(v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(), w); };
    sameAsOwnTable<int32_t>(&forwardWavelet53Columns32s, forwardWavelet53Columns32sTable, 6, n, cols6, "forwardWavelet53Columns32s");
    sameAsOwnTable<int32_t>(&inverseWavelet53Columns32s, inverseWavelet53Columns32sTable, 6, n, cols6, "inverseWavelet53Columns32s");
    sameAsOwnTable<int16_t>(&inverseWavelet53Columns16s, inverseWavelet53Columns16sTable, 6, n, cols6, "inverseWavelet53Columns16s");
    auto cols8 = [w](auto f, auto& v) {
        return f(v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(), v[6].data(), v[7].data(), w);
    };
    sameAsOwnTable<float>(&forwardWavelet97Columns32f, forwardWavelet97Columns32fTable, 8, n, cols8, "forwardWavelet97Columns32f");
    sameAsOwnTable<float>(&inverseWavelet97Columns32f, inverseWavelet97Columns32fTable, 8, n, cols8, "inverseWavelet97Columns32f");
    sameAsOwnTable<int16_t>(&inverseWavelet97Columns16s, inverseWavelet97Columns16sTable, 8, n, cols8, "inverseWavelet97Columns16s");

    // Rows: the source or bands start 8 samples in; outputs in buffer 2.
    auto fwdRows = [w](auto f, auto& v) {
        return f(v[0].data() + 8, 4 * n, v[1].data(), 4 * n, v[2].data(), 4 * n, w, 1, 1);
    };
    sameAsOwnTable<int32_t>(&forwardWavelet53Rows32s, forwardWavelet53Rows32sTable, 3, n, fwdRows, "forwardWavelet53Rows32s");
    sameAsOwnTable<float>(&forwardWavelet97Rows32f, forwardWavelet97Rows32fTable, 3, n, fwdRows, "forwardWavelet97Rows32f");
    auto invRows = [w](auto f, auto& v) {
        const int32_t step = int32_t(sizeof(v[0][0]) * 64);
        return f(v[0].data() + 8, step, v[1].data() + 8, step, w, 1, v[2].data(), step, 0);
    };
    sameAsOwnTable<int32_t>(&inverseWavelet53Rows32s, inverseWavelet53Rows32sTable, 3, n, invRows, "inverseWavelet53Rows32s");
    sameAsOwnTable<int16_t>(&inverseWavelet53Rows16s, inverseWavelet53Rows16sTable, 3, n, invRows, "inverseWavelet53Rows16s");
    sameAsOwnTable<float>(&inverseWavelet97Rows32f, inverseWavelet97Rows32fTable, 3, n, invRows, "inverseWavelet97Rows32f");
    sameAsOwnTable<int16_t>(&inverseWavelet97Rows16s, inverseWavelet97Rows16sTable, 3, n, invRows, "inverseWavelet97Rows16s");
}

} // namespace
