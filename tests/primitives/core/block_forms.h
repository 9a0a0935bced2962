// The block kernels of every path as tables indexed by path (nullptr where a
// path has no such kernel), for the tests that run them side by side, and
// the random bytes they copy.
#pragma once

#include <random>
#include <vector>

#include "primitives/core/block_kernels.h"

namespace vqtest {

using ZeroFn = void* (*)(void*, int32_t);
using CopyFn = void* (*)(const void*, void*, int32_t);
using CopyNtFn = void (*)(const void*, void*, int32_t, int32_t);
using RowsFn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t);

inline const ZeroFn kZeroBytes[6] = VQ_PATH_FORMS(zeroBytes);
inline const CopyFn kCopyBytes[6] = VQ_PATH_FORMS(copyBytes);
inline const CopyNtFn kCopyBytesNt[6] = {nullptr, prim::p1::copyBytesNt, prim::p2::copyBytesNt,
                                         prim::p3::copyBytesNt, prim::p4::copyBytesNt, prim::p5::copyBytesNt};
inline const RowsFn kCopyRows[6] = {nullptr, nullptr, nullptr, prim::p3::copyRows, prim::p4::copyRows,
                                    prim::p5::copyRows};

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

} // namespace vqtest
