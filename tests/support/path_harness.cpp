/*
 * Switches the shared dispatch index between implementations and builds image buffers that show
 * writes outside their rows. A test can hold a scoped override while it calls a primitive, then
 * compare the result with one made under path 0. Each image lives in one allocation prefilled with
 * a known byte, and its rows are reached through an origin and a signed step, so fills and copies
 * work alike in both directions. The generated cases depend only on seed, count and maximum size.
 */
#include "support/path_harness.h"

#include <cstring>
#include <sstream>

#include "primitives/core/dispatch.h"
#include "primitives/core/processor.h"

namespace vqtest {

// The list is empty when the capped path is 0, so a loop over it compares nothing.
std::vector<int> supportedPaths() {
    std::vector<int> paths;
    for (int p = 1; p <= cappedProcessorPath(); ++p)
        paths.push_back(p);
    return paths;
}

std::vector<int> allPaths() {
    std::vector<int> paths{0};
    for (int p : supportedPaths())
        paths.push_back(p);
    return paths;
}

std::string pathName(int path) {
    static const char* names[] = {"generic", "sse2", "sse3", "ssse3", "sse41", "avx"};
    return path >= 0 && path < 6 ? names[path] : "unknown";
}

// The old index is saved before the body overwrites it; nested scopes must end in reverse order to
// restore it correctly.
ScopedPath::ScopedPath(int path) : saved_(processorDispatchIndex) { processorDispatchIndex = path; }

ScopedPath::~ScopedPath() { processorDispatchIndex = saved_; }

GuardedImage::GuardedImage(int rowBytes, int height, int align, int gap, bool negativeStep)
    : rowBytes_(rowBytes), height_(height), gap_(gap) {
    const std::size_t body = static_cast<std::size_t>(rowBytes + gap) * static_cast<std::size_t>(height);
    // The 64 spare bytes absorb the shift below: rounding up takes at most 31 and the alignment at
    // most 31, so at least kGuard bytes remain after the body.
    storage_.assign(body + 2 * kGuard + 64, kGuardByte);
    auto base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
    base = ((base + 31) & ~uintptr_t(31)) + static_cast<uintptr_t>(align & 31);
    lowest_ = reinterpret_cast<uint8_t*>(base);
    const int s = rowBytes + gap;
    if (negativeStep) {
        // Row 0 is highest in memory: with 10-byte rows, a gap of 2 and height 3, the origin is
        // lowest_ + 24, the step is -12 and row 2 lands on lowest_.
        origin_ = lowest_ + static_cast<std::ptrdiff_t>(height - 1) * s;
        step_ = -s;
    } else {
        origin_ = lowest_;
        step_ = s;
    }
}

// One draw per byte in logical row order, so equal generator states give equal pixels whatever the
// gap or step sign.
void GuardedImage::fillRandom(std::mt19937& rng) {
    for (int y = 0; y < height_; ++y) {
        uint8_t* r = row(y);
        for (int x = 0; x < rowBytes_; ++x)
            r[x] = static_cast<uint8_t>(rng());
    }
}

void GuardedImage::fill(uint8_t value) {
    for (int y = 0; y < height_; ++y)
        std::memset(row(y), value, static_cast<std::size_t>(rowBytes_));
}

std::vector<uint8_t> GuardedImage::pixels() const {
    std::vector<uint8_t> out(static_cast<std::size_t>(rowBytes_) * height_);
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * rowBytes_, row(y), static_cast<std::size_t>(rowBytes_));
    return out;
}

// Needs at least rowBytes_ * height_ bytes, packed as pixels() returns them; the size is not
// checked.
void GuardedImage::setPixels(const std::vector<uint8_t>& bytes) {
    for (int y = 0; y < height_; ++y)
        std::memcpy(row(y), bytes.data() + static_cast<std::size_t>(y) * rowBytes_, static_cast<std::size_t>(rowBytes_));
}

bool GuardedImage::guardsIntact() const {
    const uint8_t* begin = storage_.data();
    const uint8_t* end = begin + storage_.size();
    const uint8_t* bodyEnd = lowest_ + static_cast<std::ptrdiff_t>(rowBytes_ + gap_) * height_;
    for (const uint8_t* p = begin; p < lowest_; ++p)
        if (*p != kGuardByte)
            return false;
    for (int y = 0; y < height_; ++y) {
        // Counted from lowest_ in memory order, so the step sign does not matter; the last row has
        // a gap too.
        const uint8_t* g = lowest_ + static_cast<std::ptrdiff_t>(rowBytes_ + gap_) * y + rowBytes_;
        for (int i = 0; i < gap_; ++i)
            if (g[i] != kGuardByte)
                return false;
    }
    for (const uint8_t* p = bodyEnd; p < end; ++p)
        if (*p != kGuardByte)
            return false;
    return true;
}

void GuardedImage::copyAllFrom(const GuardedImage& other) {
    // Same geometry means the same offsets from each storage's start; the
    // alignment of the two allocations may differ, so copy region and gaps
    // relative to lowest_.
    const std::size_t body = static_cast<std::size_t>(rowBytes_ + gap_) * static_cast<std::size_t>(height_);
    std::memcpy(lowest_, other.lowest_, body);
}

bool GuardedImage::sameAllAs(const GuardedImage& other) const {
    const std::size_t body = static_cast<std::size_t>(rowBytes_ + gap_) * static_cast<std::size_t>(height_);
    // Two images whose guards are both damaged still match here, so a true result does not prove
    // the guards intact.
    return std::memcmp(lowest_, other.lowest_, body) == 0 && guardsIntact() == other.guardsIntact();
}

std::string SweepCase::describe() const {
    std::ostringstream s;
    s << width << "x" << height << " srcAlign " << srcAlign << " dstAlign " << dstAlign << " srcGap " << srcGap
      << " dstGap " << dstGap << (srcNegative ? " srcNeg" : "") << (dstNegative ? " dstNeg" : "");
    return s.str();
}

std::vector<SweepCase> sweepCases(uint32_t seed, int count, int maxSize) {
    std::mt19937 rng(seed);
    std::vector<SweepCase> cases;
    cases.push_back({1, 1, 0, 0, 0, 0, false, false});
    cases.push_back({maxSize, 1, 3, 5, 0, 0, false, false});
    cases.push_back({1, maxSize, 7, 1, 2, 3, true, false});
    cases.push_back({maxSize, 3, 0, 0, 0, 0, false, false});
    cases.push_back({33, 5, 15, 15, 0, 0, false, true});
    // Every alignment pair in turn so all 16 source and destination
    // alignments appear whatever the count.
    for (int i = 0; i < count; ++i) {
        SweepCase c;
        c.width = 1 + static_cast<int>(rng() % maxSize);
        c.height = 1 + static_cast<int>(rng() % maxSize);
        c.srcAlign = i % 16;
        // The pairing shifts by one every 16 cases: i = 1 gives (1, 1), i = 17 gives (1, 2), and
        // 256 cases cover each pair once.
        c.dstAlign = (i / 16 + i) % 16;
        c.srcGap = static_cast<int>(rng() % 10);
        c.dstGap = static_cast<int>(rng() % 10);
        c.srcNegative = (rng() % 4) == 0;
        c.dstNegative = (rng() % 4) == 0;
        cases.push_back(c);
    }
    return cases;
}

} // namespace vqtest
