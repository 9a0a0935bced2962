// The copy kernels of every path (copyBytes, copyBytesNt with either store
// mode, copyRows of one row) against the generic copy: every length up to a
// page at placements that reach each way of reading the source (aligned or
// not, upwards or downwards), every pair of alignments around the lengths
// where the kernels change their way, and every page offset between aligned
// blocks; the destination is compared with guard bytes on both sides.
// Overlapping blocks then show which way each kernel runs: only a copy that
// reads every byte before it overwrites it gives what memmove gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "block_forms.h"
#include "support/path_harness.h"

namespace {

enum Kernel { kCopyBytes, kCopyNtCached, kCopyNtStreaming, kCopyRows };
const char* const kKernelNames[] = {"copyBytes", "copyBytesNt(0)", "copyBytesNt(1)", "copyRows"};

struct Form {
    Kernel kernel;
    int path;
    void run(const uint8_t* s, uint8_t* d, int32_t len) const {
        switch (kernel) {
        case kCopyBytes:
            vqtest::kCopyBytes[path](s, d, len);
            break;
        case kCopyNtCached:
        case kCopyNtStreaming:
            vqtest::kCopyBytesNt[path](s, d, len, kernel == kCopyNtStreaming ? 1 : 0);
            break;
        case kCopyRows:
            vqtest::kCopyRows[path](s, len, d, len, len, 1);
            break;
        }
    }
    std::string name() const { return std::string(kKernelNames[kernel]) + " " + vqtest::pathName(path); }
};

// Every kernel form of every path this processor runs.
std::vector<Form> simdForms() {
    std::vector<Form> forms;
    for (int path : vqtest::supportedPaths())
        for (Kernel k : {kCopyBytes, kCopyNtCached, kCopyNtStreaming, kCopyRows})
            if (k != kCopyRows || vqtest::kCopyRows[path])
                forms.push_back({k, path});
    return forms;
}

constexpr int kPage = 4096;
constexpr int kGuard = 64;

// Page-aligned source, reference and output areas of three pages with a
// guard page in front. Offsets count from the start of the second page, so
// an offset's low 12 bits are the page offset of the address.
class CopyArenas {
public:
    static constexpr int kSize = 4 * kPage;

    CopyArenas()
        : src_(vqtest::randomBytes(kSize + kPage, 1)), guard_(vqtest::randomBytes(kSize + kPage, 2)), ref_(guard_), out_(guard_) {}

    const uint8_t* src(int offset) const { return pageAligned(src_) + kPage + offset; }

    // The generic copy of `len` bytes into the reference; then every form's
    // copy into the output, which must match it from kGuard bytes before the
    // destination to kGuard bytes after it.
    void expectFormsMatchGeneric(const std::vector<Form>& forms, int srcOffset, int dstOffset, int len) {
        const int lo = kPage + dstOffset - kGuard, n = len + 2 * kGuard;
        uint8_t* ref = pageAligned(ref_);
        std::memcpy(ref + lo, pageAligned(guard_) + lo, n);
        prim::generic::copyBytes(src(srcOffset), ref + kPage + dstOffset, len);
        for (const Form& f : forms) {
            uint8_t* out = pageAligned(out_);
            std::memcpy(out + lo, pageAligned(guard_) + lo, n);
            f.run(src(srcOffset), out + kPage + dstOffset, len);
            ASSERT_EQ(std::memcmp(out + lo, ref + lo, n), 0)
                << f.name() << " length " << len << " source at " << srcOffset << " destination at " << dstOffset;
        }
    }

private:
    template <class V>
    static uint8_t* pageAligned(V& v) {
        const auto p = reinterpret_cast<uintptr_t>(v.data());
        return reinterpret_cast<uint8_t*>((p + kPage - 1) & ~uintptr_t(kPage - 1));
    }
    template <class V>
    static const uint8_t* pageAligned(const V& v) {
        return pageAligned(const_cast<V&>(v));
    }

    std::vector<uint8_t> src_, guard_, ref_, out_;
};

TEST(BlockCopyPaths, EveryLengthToAPageAtEachPlacement) {
    // {source offset, destination offset}
    const int placements[][2] = {
        {64, 0},   // both aligned, source 64 bytes ahead in the page: upwards
        {0, 0},    // both aligned at one page offset: copyBytes downwards, copyRows upwards
        {0, 64},   // both aligned, source 64 bytes behind: downwards
        {4, 0},    // source 4 past a boundary
        {24, 0},   // source 8 past
        {7, 11},   // destination aligned by 5 bytes, then source 12 past
        {13, 7},   // destination aligned by 9 bytes, then source 6 past
    };
    CopyArenas arenas;
    const auto forms = simdForms();
    for (const auto& p : placements)
        for (int len = 0; len <= kPage; ++len)
            ASSERT_NO_FATAL_FAILURE(arenas.expectFormsMatchGeneric(forms, p[0], p[1], len));
}

// Lengths around the points where the kernels change their way: the small
// copies (4, 8, 16, 32, 64), the destination's head leaving fewer than 64
// bytes (64-79), whole blocks with and without a rest, and SSE3's 512-byte
// switch of direction.
const int kThresholdLengths[] = {1,  2,  3,  4,  5,  7,  8,  9,  15, 16,  17,  31,  32,  33,  63,  64,  65,  71,
                                 72, 76, 79, 80, 81, 92, 95, 96, 97, 127, 128, 129, 143, 144, 145, 511, 512, 513,
                                 520, 527, 528, 529, 1024, 1040};

TEST(BlockCopyPaths, EveryAlignmentPairAroundTheThresholds) {
    CopyArenas arenas;
    const auto forms = simdForms();
    for (int len : kThresholdLengths)
        for (int sa = 0; sa < 16; ++sa)
            for (int da = 0; da < 16; ++da)
                ASSERT_NO_FATAL_FAILURE(arenas.expectFormsMatchGeneric(forms, 1024 + sa, 2048 + da, len));
}

TEST(BlockCopyPaths, EveryPageOffsetBetweenAlignedBlocks) {
    CopyArenas arenas;
    const auto forms = simdForms();
    // Source at page offset 0 or 4080 and the destination at every aligned
    // offset: every difference of page offsets from -4080 to 4080.
    for (int srcOffset : {0, kPage - 16})
        for (int dstOffset = 0; dstOffset < kPage; dstOffset += 16)
            for (int len : {64, 200, 511, 512, 1000, 2000})
                ASSERT_NO_FATAL_FAILURE(arenas.expectFormsMatchGeneric(forms, srcOffset, dstOffset, len));
}

TEST(BlockCopyPaths, OntoItselfUnchanged) {
    auto bytes = vqtest::randomBytes(2 * kPage, 3);
    const auto before = bytes;
    for (const Form& f : simdForms())
        for (int len : kThresholdLengths)
            for (int align = 0; align < 16; ++align) {
                uint8_t* p = bytes.data() + 64 + align;
                f.run(p, p, len);
                ASSERT_EQ(bytes, before) << f.name() << " length " << len << " alignment " << align;
            }
}

// An overlapping copy gives what memmove gives exactly when the kernel runs
// away from the overlap: upwards when the destination lies below the source,
// downwards when above. `shift` is the destination's distance above the
// source, both 16-byte aligned; the source's page offset is 0 for a positive
// shift and 4032 for a negative one, so the page offsets differ by -shift.
// `memmove` has one letter for each of paths 1-5: m for memmove's bytes,
// x for others, - where the path has no such kernel.
struct DirectionCase {
    Kernel kernel;
    int shift;
    int len;
    const char* memmove;
};

const DirectionCase kDirectionCases[] = {
    // copyBytes: SSE2 upwards; SSE3 downwards below 512 bytes; otherwise
    // upwards only when the source is 1-160 bytes ahead in the page or more
    // than 3936 bytes behind.
    {kCopyBytes, -16, 600, "mmmmm"},
    {kCopyBytes, -160, 600, "mmmmm"},
    {kCopyBytes, -176, 600, "mxxxx"},
    {kCopyBytes, -3936, 4096, "mxxxx"},
    {kCopyBytes, -160, 511, "mxmmm"},
    {kCopyBytes, -160, 512, "mmmmm"},
    {kCopyBytes, 16, 600, "xmmmm"},
    {kCopyBytes, 3936, 4096, "xmmmm"},
    {kCopyBytes, 3952, 4096, "xxxxx"},
    {kCopyBytes, 16, 100, "xmmmm"},
    // Below 64 bytes: SSE2 and SSE3 from the last word down, the others all
    // loads before any store.
    {kCopyBytes, -8, 40, "xxmmm"},
    {kCopyBytes, 8, 40, "mmmmm"},
    // copyRows: downwards only when the source is 1-160 bytes behind in the
    // page or at least 3936 bytes ahead.
    {kCopyRows, 16, 600, "--mmm"},
    {kCopyRows, 160, 600, "--mmm"},
    {kCopyRows, 176, 600, "--xxx"},
    {kCopyRows, -16, 600, "--mmm"},
    {kCopyRows, -3920, 4096, "--mmm"},
    {kCopyRows, -3936, 4096, "--xxx"},
    // copyBytesNt: always upwards.
    {kCopyNtCached, -16, 600, "mmmmm"},
    {kCopyNtCached, 160, 600, "xxxxx"},
    {kCopyNtStreaming, -16, 600, "mmmmm"},
    {kCopyNtStreaming, 160, 600, "xxxxx"},
};

TEST(BlockCopyPaths, OverlapShowsTheDirection) {
    const auto data = vqtest::randomBytes(4 * kPage, 4);
    for (const DirectionCase& c : kDirectionCases)
        for (int path : vqtest::supportedPaths()) {
            const char want = c.memmove[path - 1];
            if (want == '-')
                continue;
            const Form f{c.kernel, path};
            std::vector<uint8_t> bytes(data.size() + kPage), expected;
            uint8_t* base = bytes.data() + (kPage - reinterpret_cast<uintptr_t>(bytes.data()) % kPage) % kPage;
            std::memcpy(base, data.data(), data.size());
            const int srcOffset = kPage + (c.shift > 0 ? 0 : 4032);
            const int dstOffset = srcOffset + c.shift;
            expected = bytes;
            uint8_t* e = expected.data() + (base - bytes.data());
            std::memmove(e + dstOffset, e + srcOffset, c.len);
            f.run(base + srcOffset, base + dstOffset, c.len);
            EXPECT_EQ(bytes == expected, want == 'm')
                << f.name() << " shift " << c.shift << " length " << c.len << " expects " << want;
        }
}

} // namespace
