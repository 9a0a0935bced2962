/*
 * Tests processor detection by feeding it invented CPUID answers, then checks the path index,
 * feature mask, processor type, signature and cache size that come out. The fixture installs a
 * FakeCpu as the CPUID source, clears the cached answers, and hands back the dispatch index and
 * VQ_MAX_PATH afterwards, since these are shared by the whole process. A test that changes the
 * fake processor midway must call resetProcessorCaches to have the mask or cache size read again.
 * The remaining tests use the real processor: floating-point control words, the path it gets, and
 * child runs of this same program under different caps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/cpu.h"
#include "primitives/core/dispatch.h"
#include "primitives/core/copy.h"
#include "primitives/core/processor.h"
#include "support/test_env.h"
#include "tests/primitives/core/cache_descriptors.h"

namespace {

// A processor described by its CPUID answers.
class FakeCpu : public vq::platform::CpuidSource {
public:
    bool present = true;
    // Bits 0 to 2 are the x87, SSE and AVX state, so by default the operating system appears to
    // save all three.
    uint64_t xcr0 = 0x7;
    // Keyed by leaf and subleaf.
    std::map<std::pair<uint32_t, uint32_t>, vq::platform::CpuidResult> leaves;

    bool hasCpuid() override { return present; }
    vq::platform::CpuidResult cpuid(uint32_t leaf, uint32_t sub) override {
        auto it = leaves.find({leaf, sub});
        // A subleaf that was not set answers as subleaf 0 of its leaf, and an unset leaf answers
        // with zeros. A list that is walked by subleaf therefore needs its end entry stored
        // explicitly.
        if (it == leaves.end())
            it = leaves.find({leaf, 0});
        return it == leaves.end() ? vq::platform::CpuidResult{} : it->second;
    }
    uint64_t xgetbv(uint32_t) override { return xcr0; }

    // CPUID returns the vendor text in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". The string
    // must hold at least 12 characters. maxLeaf is the highest basic leaf the processor claims,
    // whatever else is in the map.
    void vendor(const char* v12, uint32_t maxLeaf) {
        vq::platform::CpuidResult r;
        r.eax = maxLeaf;
        std::memcpy(&r.ebx, v12, 4);
        std::memcpy(&r.edx, v12 + 4, 4);
        std::memcpy(&r.ecx, v12 + 8, 4);
        leaves[{0, 0}] = r;
    }
    // family/model in leaf 1 EAX; feature words in ECX/EDX.
    void leaf1(uint32_t family, uint32_t model, uint32_t ecx, uint32_t edx, uint32_t extModel = 0,
               uint32_t extFamily = 0, uint32_t ebx = 0) {
        vq::platform::CpuidResult r;
        // Stepping stays 0. Family 6, model 7 with extended model 1 gives 0x10670, which reads
        // back as model 23 (1 * 16 + 7).
        r.eax = (extFamily << 20) | (extModel << 16) | (family << 8) | (model << 4);
        r.ebx = ebx;
        r.ecx = ecx;
        r.edx = edx;
        leaves[{1, 0}] = r;
    }
};

constexpr uint32_t EDX_MMX = 1u << 23, EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26, EDX_HTT = 1u << 28;
constexpr uint32_t ECX_SSE3 = 1u << 0, ECX_SSSE3 = 1u << 9, ECX_SSE41 = 1u << 19, ECX_SSE42 = 1u << 20,
                   ECX_MOVBE = 1u << 22, ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28;
constexpr uint32_t BASE_EDX = EDX_MMX | EDX_SSE | EDX_SSE2;

// Keeps the path the test main chose, and the cap it was chosen under, for
// the tests that follow in the same process: a test that reinitialises
// dispatch for its own purposes hands both back as it found them.
class KeepMainDispatch {
public:
    KeepMainDispatch() : index_(processorDispatchIndex) {
        const char* cap = std::getenv("VQ_MAX_PATH");
        // Kept apart from the text, so that an unset variable is restored as unset and not as an
        // empty string.
        hadCap_ = cap != nullptr;
        // Copied, because the pointer from getenv may go stale once a test calls setenv or
        // unsetenv.
        if (cap) cap_ = cap;
    }
    ~KeepMainDispatch() {
        if (hadCap_)
            setenv("VQ_MAX_PATH", cap_.c_str(), 1);
        else
            unsetenv("VQ_MAX_PATH");
        processorDispatchIndex = index_;
    }

private:
    int32_t index_;
    bool hadCap_ = false;
    std::string cap_;
};

class ProcessorTest : public ::testing::Test {
protected:
    FakeCpu cpu;
    // Optional so that its life runs from SetUp to TearDown: it has to record the cap before SetUp
    // removes it.
    std::optional<KeepMainDispatch> kept;
    void SetUp() override {
        kept.emplace();
        unsetenv("VQ_MAX_PATH");
        vq::platform::setCpuidSource(&cpu);
        // Answers cached from an earlier source would otherwise hide the fake processor.
        resetProcessorCaches();
    }
    void TearDown() override {
        // The source points at a member of this fixture, so it must be taken out before the
        // fixture is destroyed; the caches are then emptied of what the fake answered.
        vq::platform::setCpuidSource(nullptr);
        resetProcessorCaches();
        // Last, so that the saved index and cap overwrite whatever the test left behind.
        kept.reset();
    }
};

TEST_F(ProcessorTest, PathSelectionTable) {
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t ecx, edx;
        uint64_t xcr0;
        int32_t path, status;
    };
    // Path 5 needs the AVX bit, OSXSAVE and the saved SSE and AVX state; with any of these gone
    // the same processor drops to 4. Another vendor gets status 20, yet its path is still chosen
    // from its features. SSE4.2 without SSE3 to SSE4.1 stays at path 1.
    const Case cases[] = {
        {"avx with os state", "GenuineIntel", ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, BASE_EDX, 7, 5, 0},
        {"avx without os state", "GenuineIntel", ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, BASE_EDX, 1, 4, 0},
        {"avx without osxsave", "GenuineIntel", ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_AVX, BASE_EDX, 7, 4, 0},
        {"ssse3 with movbe", "GenuineIntel", ECX_SSE3 | ECX_SSSE3 | ECX_MOVBE, BASE_EDX, 7, 3, 0},
        {"ssse3 without movbe", "GenuineIntel", ECX_SSE3 | ECX_SSSE3, BASE_EDX, 7, 3, 0},
        {"other vendor sse3", "AuthenticAMD", ECX_SSE3, BASE_EDX, 7, 2, 20},
        {"other vendor sse4.1", "AuthenticAMD", ECX_SSE3 | ECX_SSSE3 | ECX_SSE41, BASE_EDX, 7, 4, 20},
        {"sse2 only", "GenuineIntel", 0, BASE_EDX, 7, 1, 0},
        {"no sse2", "GenuineIntel", 0, EDX_MMX | EDX_SSE, 7, 0, 0},
        {"sse4.2 alone does not count", "GenuineIntel", ECX_SSE42, BASE_EDX, 7, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.leaves.clear();
        // The feature mask is cached, so without this each row would be judged by the first row's
        // processor.
        resetProcessorCaches();
        cpu.vendor(c.vendor, 4);
        cpu.leaf1(6, 0, c.ecx, c.edx);
        cpu.xcr0 = c.xcr0;
        EXPECT_EQ(initProcessorDispatch(), c.status);
        EXPECT_EQ(processorDispatchIndex, c.path);
    }
}

TEST_F(ProcessorTest, NoCpuid) {
    cpu.present = false;
    // Starts from a path other than 0, so that the 0 expected below must have been stored by the
    // failing call.
    processorDispatchIndex = 3;
    uint64_t mask = 0xDEAD;
    EXPECT_EQ(getCpuFeatures(&mask, nullptr), 36);
    // On status 36 the caller's mask is left untouched, whereas getMaxCacheSize below does
    // overwrite its output with 0.
    EXPECT_EQ(mask, 0xDEADu);
    EXPECT_EQ(initProcessorDispatch(), 20);
    EXPECT_EQ(processorDispatchIndex, 0);
    EXPECT_EQ(getProcessorType(), 0);
    int32_t size = -1;
    EXPECT_EQ(getMaxCacheSize(&size), 36);
    EXPECT_EQ(size, 0);
}

TEST_F(ProcessorTest, FeatureMaskBitsAndNullPointer) {
    cpu.vendor("GenuineIntel", 1);
    // Together with the three bits in BASE_EDX this raises all twelve mask bits, 0x1 to 0x800. The
    // AVX state bit 0x200 comes from the fake's default XCR0 of 7.
    cpu.leaf1(6, 0, ECX_SSE3 | ECX_SSSE3 | ECX_MOVBE | ECX_SSE41 | ECX_SSE42 | ECX_OSXSAVE | ECX_AVX | (1u << 25) | (1u << 1),
              BASE_EDX);
    uint64_t mask = 0;
    CpuidRegisters regs{};
    ASSERT_EQ(getCpuFeatures(&mask, &regs), 0);
    EXPECT_EQ(mask, 0xFFFu);
    EXPECT_EQ(regs.edx, BASE_EDX);
    // The mask pointer is required; the register pointer is optional, as the calls with a null
    // second argument show.
    EXPECT_EQ(getCpuFeatures(nullptr, nullptr), -8);
    // The mask is cached: a changed processor is not seen again.
    cpu.leaf1(6, 0, 0, BASE_EDX);
    ASSERT_EQ(getCpuFeatures(&mask, nullptr), 0);
    EXPECT_EQ(mask, 0xFFFu);
}

// Each feature bit read alone, so that no bit can stand in for another; the
// operating-system AVX bit needs ECX bits 27 (OSXSAVE) and 28 (AVX) and XCR0
// bits 1 and 2 (SSE and AVX state).
TEST_F(ProcessorTest, FeatureMaskFromEachBitAlone) {
    struct Case {
        uint32_t ecx, edx;
        uint64_t xcr0, mask;
    };
    // The last row sums the ECX features without the AVX pair: 0xF8 for SSE3 to SSE4.2 with MOVBE,
    // plus 0x400 and 0x800, gives 0xCF8. The low three bits come from EDX, which is 0 there.
    const Case cases[] = {
        {0, 1u << 23, 7, 0x1},        {0, 1u << 25, 7, 0x2},        {0, 1u << 26, 7, 0x4},
        {1u << 0, 0, 7, 0x8},         {1u << 9, 0, 7, 0x10},        {1u << 22, 0, 7, 0x20},
        {1u << 19, 0, 7, 0x40},       {1u << 20, 0, 7, 0x80},       {1u << 25, 0, 7, 0x400},
        {1u << 1, 0, 7, 0x800},
        {1u << 28, 0, 7, 0x100},                  // AVX without OSXSAVE: no state test
        {1u << 27, 0, 7, 0x0},                    // OSXSAVE alone is no feature
        {(1u << 27) | (1u << 28), 0, 7, 0x300},   // both, with SSE and AVX state
        {(1u << 27) | (1u << 28), 0, 6, 0x300},   // x87 state is not asked for
        {(1u << 27) | (1u << 28), 0, 3, 0x100},   // AVX state off
        {(1u << 27) | (1u << 28), 0, 5, 0x100},   // SSE state off
        {0xFFFFFFFFu & ~((1u << 27) | (1u << 28)), 0, 7, 0xCF8},  // every other ECX bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "ecx 0x" << c.ecx << " edx 0x" << c.edx << " xcr0 " << c.xcr0);
        cpu.leaves.clear();
        resetProcessorCaches();
        cpu.vendor("GenuineIntel", 1);
        cpu.leaf1(6, 0, c.ecx, c.edx);
        cpu.xcr0 = c.xcr0;
        // A non-zero start shows that a mask of 0, as for OSXSAVE alone, is really written.
        uint64_t mask = 0xDEAD;
        ASSERT_EQ(getCpuFeatures(&mask, nullptr), 0);
        EXPECT_EQ(mask, c.mask);
    }
}

TEST_F(ProcessorTest, TypeToPathTable) {
    // Type numbers do not rise with the path: 35 maps to 4 but 36 to 3, and 8 to 2 but 9 to 1. A
    // range comparison cannot replace the mapping.
    const std::pair<int32_t, int32_t> known[] = {
        {-1, 0}, {0, 0}, {1, 0}, {5, 0}, {16, 0}, {64, 0}, {96, 0}, {6, 1}, {7, 1}, {9, 1}, {17, 1}, {65, 1},
        {8, 2}, {10, 2}, {11, 2}, {32, 2}, {66, 2}, {33, 3}, {34, 3}, {36, 3}, {67, 3}, {35, 4}, {37, 4},
        {38, 4}, {68, 4}, {69, 4}, {70, 5},
    };
    for (auto [type, path] : known) {
        // 9 is none of the paths in the table, so a type that maps to 0 must also store its
        // result.
        processorDispatchIndex = 9;
        EXPECT_EQ(initProcessorDispatchForType(type), 0) << type;
        EXPECT_EQ(processorDispatchIndex, path) << type;
    }
    processorDispatchIndex = 2;
    // An unknown type returns 21 and keeps the current path. 12 lies in a gap between known types
    // and 71 just past the highest one.
    EXPECT_EQ(initProcessorDispatchForType(12), 21);
    EXPECT_EQ(processorDispatchIndex, 2);
    EXPECT_EQ(initProcessorDispatchForType(71), 21);
    EXPECT_EQ(processorDispatchIndex, 2);
}

TEST_F(ProcessorTest, ProcessorTypeTable) {
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t family, model, extModel, extFamily, ecx, edx, ebx;
        uint32_t coreField;  // leaf 4 EAX bits 31-26
        int32_t type;
    };
    // Where no model rule fits, features decide: model 28 with MOVBE is 36, without it 67. The
    // type reads the AVX bit without asking for OSXSAVE, so "p6 m26 avx" is 70 although path
    // selection would not grant AVX there.
    const Case cases[] = {
        {"p5 m2", "GenuineIntel", 5, 2, 0, 0, 0, EDX_MMX, 0, 0, 1},
        {"p5 m4", "GenuineIntel", 5, 4, 0, 0, 0, EDX_MMX, 0, 0, 2},
        {"p6 m1", "GenuineIntel", 6, 1, 0, 0, 0, 0, 0, 0, 3},
        {"p6 m5", "GenuineIntel", 6, 5, 0, 0, 0, EDX_MMX, 0, 0, 4},
        {"p6 m8", "GenuineIntel", 6, 8, 0, 0, 0, EDX_MMX | EDX_SSE, 0, 0, 5},
        {"p6 m13", "GenuineIntel", 6, 13, 0, 0, 0, BASE_EDX, 0, 0, 9},
        {"p6 m14 one core", "GenuineIntel", 6, 14, 0, 0, ECX_SSE3, BASE_EDX, 0, 0, 10},
        {"p6 m14 two cores", "GenuineIntel", 6, 14, 0, 0, ECX_SSE3, BASE_EDX, 0, 1, 11},
        {"p6 m15 ssse3 4 cores", "GenuineIntel", 6, 15, 0, 0, ECX_SSE3 | ECX_SSSE3, BASE_EDX, 0, 3, 34},
        {"p6 m15 ssse3 2 cores", "GenuineIntel", 6, 15, 0, 0, ECX_SSE3 | ECX_SSSE3, BASE_EDX, 0, 1, 33},
        {"p6 m23 sse4.1", "GenuineIntel", 6, 7, 1, 0, ECX_SSE3 | ECX_SSSE3 | ECX_SSE41, BASE_EDX, 0, 0, 35},
        {"p6 m26 avx", "GenuineIntel", 6, 10, 1, 0, ECX_SSE41 | ECX_SSE42 | ECX_AVX, BASE_EDX, 0, 0, 70},
        {"p6 m26 sse4.2", "GenuineIntel", 6, 10, 1, 0, ECX_SSE41 | ECX_SSE42, BASE_EDX, 0, 0, 37},
        {"p6 m26 sse4.1 only", "GenuineIntel", 6, 10, 1, 0, ECX_SSE3 | ECX_SSE41, BASE_EDX, 0, 0, 68},
        {"p6 m28 atom", "GenuineIntel", 6, 12, 1, 0, ECX_SSE3 | ECX_SSSE3 | ECX_MOVBE, BASE_EDX, 0, 0, 36},
        {"p6 m28 no movbe", "GenuineIntel", 6, 12, 1, 0, ECX_SSE3 | ECX_SSSE3, BASE_EDX, 0, 0, 67},
        {"netburst sse3 no 64", "GenuineIntel", 15, 3, 0, 0, ECX_SSE3, BASE_EDX, 0, 0, 8},
        {"netburst ht", "GenuineIntel", 15, 2, 0, 0, 0, BASE_EDX | EDX_HTT, 2u << 16, 0, 7},
        {"netburst ht one logical", "GenuineIntel", 15, 2, 0, 0, 0, BASE_EDX | EDX_HTT, 1u << 16, 0, 6},
        // Base family 15 with extended family 4 is family 19: no model rule, so the feature rule.
        {"family 19 avx", "GenuineIntel", 15, 1, 0, 4, ECX_SSE3 | ECX_SSE41 | ECX_SSE42 | ECX_AVX, BASE_EDX, 0, 0, 70},
        {"other vendor avx", "AuthenticAMD", 6, 10, 1, 0, ECX_SSE41 | ECX_AVX, BASE_EDX, 0, 0, 70},
        {"other vendor sse2", "AuthenticAMD", 15, 0, 0, 1, 0, BASE_EDX, 0, 0, 65},
        {"sse only", "AuthenticAMD", 6, 0, 0, 0, 0, EDX_SSE, 0, 0, 64},
        {"nothing", "AuthenticAMD", 4, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No cache reset here, unlike the mask and cache size tests: the type has to follow each
        // new processor by itself.
        cpu.leaves.clear();
        cpu.vendor(c.vendor, 4);
        cpu.leaf1(c.family, c.model, c.ecx, c.edx, c.extModel, c.extFamily, c.ebx);
        vq::platform::CpuidResult l4;
        // The field holds the core count minus one: 3 means four cores and gives type 34, 1 means
        // two and gives 33.
        l4.eax = c.coreField << 26;
        cpu.leaves[{4, 0}] = l4;
        EXPECT_EQ(getProcessorType(), c.type);
    }
}

// Every field of the signature from the registers it is read from; a
// processor whose highest leaf is 1 has no leaf-2 words and one core.
TEST_F(ProcessorTest, SignatureFieldsFromTheirLeaves) {
    cpu.vendor("GenuineIntel", 4);
    // The digits of EAX differ, so a wrong shift shows: from the low end D is the stepping, 7 the
    // model, C the family, B the extended model and A3 the extended family. The 6 between C and B
    // belongs to none of the fields checked.
    cpu.leaves[{1, 0}] = {0x0A3B6C7Du, 5u << 16, ECX_SSE3 | ECX_SSE41 | ECX_OSXSAVE, BASE_EDX | EDX_HTT | 0x11u};
    // The four words differ, so the first and last fields can match only EAX and EDX.
    cpu.leaves[{2, 0}] = {0x665B5001u, 0x11u, 0x22u, 0x007A7000u};
    cpu.leaves[{4, 0}] = {5u << 26, 0, 0, 0};
    // The highest extended leaf must reach 0x80000001 before that leaf's EDX bit 29, the 64-bit
    // flag, means anything.
    cpu.leaves[{0x80000000u, 0}] = {0x80000001u, 0, 0, 0};
    cpu.leaves[{0x80000001u, 0}] = {0, 0, 0, 1u << 29};
    CpuSignature s;
    readCpuSignature(&s);
    EXPECT_EQ(s.family, 0xC);
    EXPECT_EQ(s.model, 0x7);
    EXPECT_EQ(s.stepping, 0xD);
    EXPECT_EQ(s.extendedModel, 0xB);
    EXPECT_EQ(s.extendedFamily, 0xA3);
    EXPECT_EQ(uint32_t(s.featureEdx), BASE_EDX | EDX_HTT | 0x11u);
    EXPECT_EQ(uint32_t(s.leaf2First), 0x665B5001u);
    EXPECT_EQ(uint32_t(s.leaf2Last), 0x007A7000u);
    EXPECT_EQ(s.hasHyperThreading, 1);
    // Three of these five features are set in ECX above; SSSE3 and AVX are not.
    EXPECT_EQ(s.hasSse3 + s.hasSse41 + s.hasOsxsave + s.hasSsse3 + s.hasAvx, 3);
    EXPECT_EQ(s.has64BitExtensions, 1);
    // The core field holds 5, one less than the count.
    EXPECT_EQ(s.coreCount, 6);

    // Only the highest leaf is lowered; the answers for leaves 2 and 4 stay in the map, so a read
    // that ignored the limit would bring back the old words and six cores.
    cpu.vendor("GenuineIntel", 1);
    readCpuSignature(&s);
    EXPECT_EQ(s.leaf2First, 0);
    EXPECT_EQ(s.leaf2Last, 0);
    EXPECT_EQ(s.coreCount, 1);
    EXPECT_EQ(uint32_t(s.featureEdx), BASE_EDX | EDX_HTT | 0x11u);
}

TEST_F(ProcessorTest, NetBurstWith64BitExtensions) {
    cpu.vendor("GenuineIntel", 2);
    // The same family and SSE3 without the extended leaves is type 8 in the table above; the
    // 64-bit flag makes it 32.
    cpu.leaf1(15, 4, ECX_SSE3, BASE_EDX);
    cpu.leaves[{0x80000000u, 0}] = {0x80000008u, 0, 0, 0};
    cpu.leaves[{0x80000001u, 0}] = {0, 0, 0, 1u << 29};
    EXPECT_EQ(getProcessorType(), 32);
}

TEST_F(ProcessorTest, CacheSizeFromLeaf4IgnoresInstructionCaches) {
    cpu.vendor("GenuineIntel", 4);
    cpu.leaf1(6, 0, 0, BASE_EDX);
    // Builds a leaf 4 entry, whose counts are stored minus one. The size is ways * line * sets,
    // with the partition field left 0 for one partition: 16 * 64 * 1024 is 1 MiB.
    auto cache = [](uint32_t type, uint32_t ways, uint32_t line, uint32_t sets) {
        return vq::platform::CpuidResult{type, ((ways - 1) << 22) | ((line - 1)), sets - 1, 0};
    };
    cpu.leaves[{4, 0}] = cache(1, 8, 64, 64);          // 32 KiB data
    cpu.leaves[{4, 1}] = cache(2, 16, 64, 8192);       // 8 MiB instruction: ignored
    cpu.leaves[{4, 2}] = cache(3, 16, 64, 1024);       // 1 MiB unified
    // Needed, because the fake would otherwise answer subleaf 3 with the entry of subleaf 0 and
    // the list would not end.
    cpu.leaves[{4, 3}] = vq::platform::CpuidResult{};  // end of list
    int32_t size = 0;
    EXPECT_EQ(getMaxCacheSize(&size), 0);
    EXPECT_EQ(size, 1 << 20);
    // Cached: the same answer after the processor changes.
    cpu.leaves[{4, 2}] = cache(3, 16, 64, 4096);
    size = 0;
    EXPECT_EQ(getMaxCacheSize(&size), 0);
    EXPECT_EQ(size, 1 << 20);
    // The null check comes before the cached answer, which is already there at this point.
    EXPECT_EQ(getMaxCacheSize(nullptr), -8);
}

TEST_F(ProcessorTest, CacheSizeStatusTable) {
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t maxLeaf;
        vq::platform::CpuidResult leaf2;
        int32_t status, size;
    };
    // The low byte of EAX is the number of queries and not a descriptor; any count but 1 gives 37.
    // A word with bit 31 set is skipped, so the 0x7D that names 2 MiB in the first row counts for
    // nothing there. The Intel rows stop below leaf 4, which leaves leaf 2 as the source. Status
    // 36 means that leaf 2 cannot be asked at all.
    const Case cases[] = {
        {"descriptors 0x2C and 0x7D", "GenuineIntel", 2, {0x00007D01u, 0x0000002Cu, 0, 0}, 0, 2 << 20},
        {"largest named wins", "GenuineIntel", 3, {0x00304301u, 0, 0, 0x00000029u}, 0, 4 << 20},
        {"no known descriptor", "GenuineIntel", 2, {0x00000201u, 0x000000F0u, 0, 0}, 37, 0},
        {"bit 31 words hold nothing", "GenuineIntel", 2, {0x00000001u, 0x8000007Du, 0, 0}, 37, 0},
        {"two queries needed", "GenuineIntel", 2, {0x00007D02u, 0, 0, 0}, 37, 0},
        {"highest leaf below 2", "GenuineIntel", 1, {0x00007D01u, 0, 0, 0}, 36, 0},
        {"other vendor", "AuthenticAMD", 4, {0x00007D01u, 0, 0, 0}, 36, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.leaves.clear();
        resetProcessorCaches();
        cpu.vendor(c.vendor, c.maxLeaf);
        cpu.leaf1(6, 0, 0, BASE_EDX);
        cpu.leaves[{2, 0}] = c.leaf2;
        int32_t size = -1;
        EXPECT_EQ(getMaxCacheSize(&size), c.status);
        EXPECT_EQ(size, c.size);
        // Set back to -1 so that the second call must store its size too, including the 0 that
        // goes with a failure.
        size = -1;
        EXPECT_EQ(getMaxCacheSize(&size), c.status) << "second call answers from the cache";
        EXPECT_EQ(size, c.size);
    }
}

// Every descriptor that names a cache, alone in leaf 2, gives the size it
// names; no other byte value names one.
TEST_F(ProcessorTest, EveryDescriptorNamesItsCacheSize) {
    cpu.vendor("GenuineIntel", 2);
    cpu.leaf1(6, 0, 0, BASE_EDX);
    bool named[256] = {};
    for (const vqtest::NamedCache& c : vqtest::kNamedCaches)
        named[c.descriptor] = true;
    auto lookup = [&](uint32_t descriptor, int32_t* size) {
        // The byte under test goes into EBX because the low byte of EAX is taken by the query
        // count of 1. The other bytes are zero and name nothing.
        cpu.leaves[{2, 0}] = vq::platform::CpuidResult{0x01u, descriptor, 0, 0};
        // Each descriptor needs a fresh read, since the previous size or failure is cached.
        resetProcessorCaches();
        return getMaxCacheSize(size);
    };
    for (const vqtest::NamedCache& c : vqtest::kNamedCaches) {
        int32_t size = -1;
        EXPECT_EQ(lookup(c.descriptor, &size), 0) << std::hex << int(c.descriptor);
        EXPECT_EQ(size, c.size) << std::hex << int(c.descriptor);
    }
    // Starts at 1, as 0 is the filler in the unused bytes.
    for (uint32_t d = 1; d < 256; ++d)
        if (!named[d]) {
            int32_t size = -1;
            EXPECT_EQ(lookup(d, &size), 37) << std::hex << d;
        }
}

TEST_F(ProcessorTest, DescriptorTableIsOrderedAndComplete) {
    int n = 0;
    // An entry with descriptor 0 ends the table. Sizes may repeat but not grow, so the first entry
    // that matches a descriptor present is also the largest.
    for (const CacheDescriptor* e = cacheDescriptorTable; e->descriptor; ++e, ++n)
        if (n > 0) {
            EXPECT_LE(e->size, (e - 1)->size) << n;
        }
    EXPECT_EQ(n, 55);
}

TEST_F(ProcessorTest, MaxPathEnvironmentCapsThePath) {
    cpu.vendor("GenuineIntel", 4);
    // Uncapped, these features give path 5, as the last check confirms once the variable is gone.
    cpu.leaf1(6, 0, ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, BASE_EDX);
    setenv("VQ_MAX_PATH", "2", 1);
    EXPECT_EQ(initProcessorDispatch(), 0);
    EXPECT_EQ(processorDispatchIndex, 2);
    // The variable is read on each initialisation: no cache reset stands between the changes.
    setenv("VQ_MAX_PATH", "0", 1);
    initProcessorDispatch();
    EXPECT_EQ(processorDispatchIndex, 0);
    unsetenv("VQ_MAX_PATH");
    initProcessorDispatch();
    EXPECT_EQ(processorDispatchIndex, 5);
}

TEST(FloatControl, SseRoundingModeIsSetAndRestored) {
    const uint32_t before = vq::platform::readMxcsr();
    // The rounding field is bits 13 and 14 of MXCSR, and these are its four values: nearest, down,
    // up and toward zero.
    for (uint32_t mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
        const uint32_t saved = setSseRoundingMode(mode);
        // The setter returns the whole previous register, not just the mode, which is what the
        // restore needs.
        EXPECT_EQ(saved, before);
        EXPECT_EQ(vq::platform::readMxcsr() & 0x6000u, mode);
        EXPECT_EQ(vq::platform::readMxcsr() & ~0x6000u, before & ~0x6000u) << "other bits kept";
        restoreSseControl(saved);
        EXPECT_EQ(vq::platform::readMxcsr(), before);
    }
}

TEST(FloatControl, TruncateToIntLeavesControlWordsAlone) {
    const uint16_t cw = vq::platform::readX87ControlWord();
    const uint32_t csr = vq::platform::readMxcsr();
    // The values reach the conversion through memory the compiler cannot see:
    // an optimising build would otherwise fold the conversion of a constant
    // at build time, with its own result for values out of range instead of
    // the processor's.
    struct Case {
        double value;
        int32_t expected;
    };
    // Truncation goes toward zero, so -2.9 gives -2. Values outside int32_t and NaN give
    // INT32_MIN, the result of the processor's conversion instruction.
    const Case cases[] = {{2.9, 2},          {-2.9, -2},         {-0.5, 0}, {2147483647.0, 2147483647},
                          {3e9, INT32_MIN}, {-3e9, INT32_MIN}, {__builtin_nan(""), INT32_MIN}};
    for (const Case& c : cases) {
        volatile double hidden = c.value;
        EXPECT_EQ(truncateToInt(hidden), c.expected) << c.value;
    }
    EXPECT_EQ(vq::platform::readX87ControlWord(), cw);
    // The low six bits are sticky exception flags, which an inexact or invalid conversion may
    // raise, so they are masked out.
    EXPECT_EQ(vq::platform::readMxcsr() & ~0x3Fu, csr & ~0x3Fu) << "control bits unchanged (status flags may be raised)";
    // The x87 control word round-trips through our accessors.
    vq::platform::writeX87ControlWord(static_cast<uint16_t>((cw & ~0x0C00) | 0x0C00));
    EXPECT_EQ(vq::platform::readX87ControlWord() & 0x0C00, 0x0C00);
    vq::platform::writeX87ControlWord(cw);
    EXPECT_EQ(vq::platform::readX87ControlWord(), cw);
}

// Run only under an emulator of a known processor (the build's test list
// does that where qemu-x86_64 is installed), which names the path the
// processor's features give. qemu's own model has SSE3 without SSSE3 (path 2)
// and no carry-less multiply, whose CPUID bit sits next to SSE3's.
TEST(Dispatch, DISABLED_EmulatedProcessorGetsItsPath) {
    const char* expected = std::getenv("VQ_TEST_EMULATED_PATH");
    ASSERT_NE(expected, nullptr) << "set by the emulated run";
    KeepMainDispatch kept;
    // A cap would lower the index and hide what the emulated features give.
    unsetenv("VQ_MAX_PATH");
    initProcessorDispatch();
    EXPECT_EQ(processorDispatchIndex, std::atoi(expected));
    EXPECT_EQ(hardwareProcessorPath(), std::atoi(expected));
}

TEST(Dispatch, RealProcessorChoosesASupportedPath) {
    KeepMainDispatch kept;
    unsetenv("VQ_MAX_PATH");
    initProcessorDispatch();
    EXPECT_EQ(processorDispatchIndex, hardwareProcessorPath());
    EXPECT_GE(processorDispatchIndex, 1) << "every x86-64 processor has SSE2";
}

// The entry of a table that a public primitive jumps to now: the lowest
// index holding the same function as the current path's entry.
int chosenEntry() {
    // Reads the entry through the dispatch macro, as a public primitive does. Paths may share a
    // function: if entries 3 and 4 were equal, path 4 would be reported as 3.
    const CopyRoiFn chosen = VQ_DISPATCH(copyRoi8uC1Table);
    for (int k = 0; k < kProcessorPathCount; ++k)
        if (copyRoi8uC1Table[k] == chosen)
            return k;
    return -1;
}

// The test main chose the path as the window does: the processor's best,
// capped by VQ_MAX_PATH. Also run by the next test in child processes.
TEST(TestMain, ChoosesThePathAsTheWindowDoes) {
    int expected = hardwareProcessorPath();
    // Only a single digit from 0 to 5 counts as a cap; an empty value, "7" or "12" leaves the
    // processor's best. With best 5 and cap "2" the expected path is 2.
    if (const char* cap = std::getenv("VQ_MAX_PATH"); cap && *cap >= '0' && *cap <= '5' && cap[1] == '\0')
        expected = std::min(expected, *cap - '0');
    EXPECT_EQ(processorDispatchIndex, expected);
    EXPECT_EQ(chosenEntry(), expected);
    // The parent test below parses this line with sscanf, so the two formats must change together.
    std::printf("dispatch index %d, entry %d\n", static_cast<int>(processorDispatchIndex), chosenEntry());
}

// Test programs started with VQ_MAX_PATH=0 and without a cap, as CTest starts
// them, run different entries of the same table: the generic one and the
// machine's best path's own.
TEST(TestMain, CapZeroAndBestPathRunDifferentEntries) {
    // If both entries were one function, the child runs could not show that the cap changes the
    // code being run.
    ASSERT_NE(copyRoi8uC1Table[0], copyRoi8uC1Table[hardwareProcessorPath()])
        << "the family used to tell the paths apart must have its own form on this path";
    // On Linux this link names the running program, so the children are the same build with the
    // same test main.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter runs the one printing test, which keeps a child from starting children of its
    // own. Standard error is merged so that a failure's text reaches the message.
    const std::string run = " '" + self + "' --gtest_filter=TestMain.ChoosesThePathAsTheWindowDoes 2>&1";
    auto chosen = [&](const std::string& env) {
        std::string out;
        EXPECT_EQ(vqtest::runCommand("env " + env + run, &out), 0) << out;
        // Stay -1 when the line is missing or malformed, which matches neither expected pair.
        int index = -1, entry = -1;
        const size_t at = out.find("dispatch index ");
        EXPECT_NE(at, std::string::npos) << out;
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at, "dispatch index %d, entry %d", &index, &entry);
        return std::make_pair(index, entry);
    };
    const int best = hardwareProcessorPath();
    EXPECT_EQ(chosen("VQ_MAX_PATH=0"), std::make_pair(0, 0));
    // The -u option of env removes a cap inherited from this process, so the child picks its best
    // path even when the parent runs capped.
    EXPECT_EQ(chosen("-u VQ_MAX_PATH"), std::make_pair(best, best));
    EXPECT_GE(best, 1);
}

} // namespace
