/*
 * Turns CPUID answers into a path number from 0 to 5, a processor type code and a cache size.
 * initProcessorDispatch goes from feature mask to path, applies the environment cap and stores the
 * result in processorDispatchIndex; initProcessorDispatchForType sets the same index from a type
 * code. The feature mask and the cache result are computed on first use and kept in file-level
 * variables until resetProcessorCaches clears them. hardwareProcessorPath asks the hardware source
 * directly and bypasses the cached mask.
 */
#include "primitives/core/processor.h"

#include <cstdlib>
#include <cstring>

#include "platform/cpu.h"
#include "primitives/core/dispatch.h"

// Stays at 0, the path that requires no feature bit, until one of the two init functions stores
// another.
int32_t processorDispatchIndex = 0;

namespace {

constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

// Cached feature mask (two words and a flag) and cached cache size.
uint32_t featureMaskLow = 0, featureMaskHigh = 0;
// A separate flag is needed because a mask of 0 is a valid answer and could not mark an empty
// cache.
bool featureMaskComputed = false;
// The value 1 can serve as the marker because a finished computation stores 0, 36 or 37.
int32_t cacheStatus = 1;  // 1: not computed yet
int32_t cacheSize = 0;

bool bit(uint32_t word, int n) { return (word >> n) & 1u; }

// Path from a feature mask: first matching rule wins.
int32_t pathFromMask(uint64_t m) {
    // Both bits are required: AVX instructions fault when the operating system has not enabled the
    // wider register state. A processor with AVX but without that support falls through to the
    // SSE4.1 rule and gets path 4.
    if ((m & cpuAVX) && (m & cpuAvxEnabledByOs))
        return 5;
    if (m & cpuSSE41)
        return 4;
    if (m & cpuSSSE3)
        return 3;
    if (m & cpuSSE3)
        return 2;
    if (m & cpuSSE2)
        return 1;
    return 0;
}

// VQ_MAX_PATH=n caps the path, so tests and benchmarks can run lower paths.
int32_t applyPathCap(int32_t path) {
    const char* cap = std::getenv("VQ_MAX_PATH");
    // Accepts exactly one digit from 0 to 5; other text, such as "12" or "6", is ignored. The cap
    // can lower a path but not raise it: path 3 with a cap of 5 stays 3.
    if (cap && *cap >= '0' && *cap <= '5' && cap[1] == '\0') {
        const int32_t n = *cap - '0';
        if (n < path)
            return n;
    }
    return path;
}

// Tests run from the newest feature to the oldest, so the first hit names the highest level. The
// codes are ones that initProcessorDispatchForType accepts: 70 leads to path 5, 69 and 68 to path
// 4.
int32_t featureRuleType(const CpuSignature& s) {
    if (s.hasAvx) return 70;
    if (s.hasSse42) return 69;
    if (s.hasSse41) return 68;
    if (s.hasSsse3) return 67;
    if (s.hasSse3) return 66;
    if (s.hasSse2) return 65;
    if (s.hasSse) return 64;
    if (s.has64BitExtensions) return 96;
    return 0;
}

// Model rules for the reference vendor; 0 when no rule applies.
int32_t vendorModelType(int32_t f, int32_t m, const CpuSignature& s) {
    // f and m are the combined values from getProcessorType, not the raw CPUID fields; model 23,
    // for instance, is extended model 1 with model 7.
    if (f == 5) {
        if (m == 1 || m == 2) return 1;
        if (m == 4) return 2;
        return 0;
    }
    if (f == 6) {
        switch (m) {
        case 1: return 3;
        case 3: case 5: case 6: return 4;
        case 7: case 8: case 10: case 11: return 5;
        case 9: case 13: return 9;
        case 14: return s.coreCount > 1 ? 11 : 10;
        // A model whose expected feature is absent yields 0, which sends getProcessorType on to
        // the feature rules.
        case 15: return s.hasSsse3 ? (s.coreCount > 2 ? 34 : 33) : 0;
        case 23: return s.hasSse41 ? 35 : 0;
        case 26: return s.hasAvx ? 70 : (s.hasSse42 ? 37 : 0);
        case 28: return (s.hasSsse3 && s.hasMovbe) ? 36 : 0;
        default: return 0;
        }
    }
    if (f == 15) {
        if (s.hasSse3) return s.has64BitExtensions ? 32 : 8;
        return s.hasHyperThreading ? 7 : 6;
    }
    return 0;
}

} // namespace

// Sorted from the largest size to the smallest, and the lookup depends on it: the first entry that
// matches a reported descriptor is returned. A new entry belongs at its place by size, before the
// closing zero pair.
const CacheDescriptor cacheDescriptorTable[56] = {
    {0xEC, 24 * MiB}, {0xEB, 18 * MiB}, {0x4D, 16 * MiB},
    {0xEA, 12 * MiB}, {0x4C, 12 * MiB},
    {0xE4, 8 * MiB}, {0xDE, 8 * MiB}, {0x4B, 8 * MiB}, {0x47, 8 * MiB},
    {0x4E, 6 * MiB}, {0x4A, 6 * MiB},
    {0xE3, 4 * MiB}, {0xDD, 4 * MiB}, {0xD8, 4 * MiB}, {0x49, 4 * MiB}, {0x29, 4 * MiB}, {0x46, 4 * MiB},
    {0x48, 3 * MiB},
    {0xE2, 2 * MiB}, {0xDC, 2 * MiB}, {0xD7, 2 * MiB}, {0xD2, 2 * MiB}, {0x25, 2 * MiB}, {0x7D, 2 * MiB},
    {0x85, 2 * MiB}, {0x45, 2 * MiB},
    {0xD6, 1 * MiB}, {0xD1, 1 * MiB}, {0x23, 1 * MiB}, {0x87, 1 * MiB}, {0x7C, 1 * MiB}, {0x78, 1 * MiB},
    {0x84, 1 * MiB}, {0x44, 1 * MiB},
    {0xD0, 512 * KiB}, {0x22, 512 * KiB}, {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB},
    {0x3E, 512 * KiB}, {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB},
    {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB}, {0x3F, 256 * KiB}, {0x42, 256 * KiB},
    {0x3A, 192 * KiB},
    {0x79, 128 * KiB}, {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB},
    {0, 0},
};

int32_t hasCpuid() { return vq::platform::cpuidSource().hasCpuid() ? 1 : 0; }

// The cached and signature queries pass through here, so they follow whatever source the platform
// layer currently supplies.
void cpuidQuery(CpuidRegisters* regs, uint32_t leaf, uint32_t subLeaf) {
    const auto r = vq::platform::cpuidSource().cpuid(leaf, subLeaf);
    regs->eax = r.eax;
    regs->ebx = r.ebx;
    regs->ecx = r.ecx;
    regs->edx = r.edx;
}

uint32_t getMaxCpuidLeaf() {
    CpuidRegisters r;
    cpuidQuery(&r, 0, 0);
    return r.eax;
}

int32_t isExpectedCpuVendor() {
    if (!hasCpuid())
        return 0;
    CpuidRegisters r;
    cpuidQuery(&r, 0, 0);
    char vendor[12];
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX, in that order: "Genu", "ineI",
    // "ntel". Copying in register-name order would scramble it.
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    return std::memcmp(vendor, kReferenceVendor, 12) == 0 ? 1 : 0;
}

// Returns 1 with the mask stored, or 0 with *mask left untouched when CPUID is absent. Later calls
// reuse the cached words.
int32_t readCpuFeatureMask(uint64_t* mask) {
    if (!hasCpuid())
        return 0;
    if (!featureMaskComputed) {
        CpuidRegisters r;
        cpuidQuery(&r, 1, 0);
        uint32_t m = 0;
        if (bit(r.edx, 23)) m |= cpuMMX;
        if (bit(r.edx, 25)) m |= cpuSSE;
        if (bit(r.edx, 26)) m |= cpuSSE2;
        if (bit(r.ecx, 0)) m |= cpuSSE3;
        if (bit(r.ecx, 9)) m |= cpuSSSE3;
        if (bit(r.ecx, 22)) m |= cpuMOVBE;
        if (bit(r.ecx, 19)) m |= cpuSSE41;
        if (bit(r.ecx, 20)) m |= cpuSSE42;
        if (bit(r.ecx, 28)) m |= cpuAVX;
        // Bit 27 says that the operating system has enabled XGETBV; executing it without that bit
        // raises an invalid-opcode fault, so the test must come first.
        if (bit(r.ecx, 27) && bit(r.ecx, 28)) {
            const uint64_t xcr0 = vq::platform::cpuidSource().xgetbv(0);
            // Bits 1 and 2 stand for the XMM and YMM state. Both must be set, hence the comparison
            // with 6 rather than a test for nonzero.
            if ((xcr0 & 6) == 6)
                m |= cpuAvxEnabledByOs;
        }
        if (bit(r.ecx, 25)) m |= cpuAES;
        if (bit(r.ecx, 1)) m |= cpuCLMUL;
        featureMaskLow = m;
        featureMaskHigh = 0;
        featureMaskComputed = true;
    }
    *mask = (uint64_t(featureMaskHigh) << 32) | featureMaskLow;
    return 1;
}

// The CPUID test comes before the null test, so a null mask on a processor without CPUID gives the
// warning 36, not -8. leaf1 is optional and is queried afresh, not taken from the cache.
int32_t getCpuFeatures(uint64_t* mask, CpuidRegisters* leaf1) {
    uint64_t m;
    if (!readCpuFeatureMask(&m))
        return primWrnNoCpuid;
    if (!mask)
        return primErrNullPtr;
    *mask = m;
    if (leaf1)
        cpuidQuery(leaf1, 1, 0);
    return primNoErr;
}

void readCpuSignature(CpuSignature* s) {
    // Clearing first matters because the leaf 2 words and the 64-bit flag are written just when
    // their leaves exist.
    std::memset(s, 0, sizeof *s);
    CpuidRegisters r0, r1;
    cpuidQuery(&r0, 0, 0);
    cpuidQuery(&r1, 1, 0);
    const uint32_t maxLeaf = r0.eax;
    // Family and model are stored as raw fields here; getProcessorType merges in the extended
    // parts.
    s->family = (r1.eax >> 8) & 0xF;
    s->stepping = r1.eax & 0xF;
    s->model = (r1.eax >> 4) & 0xF;
    s->extendedModel = (r1.eax >> 16) & 0xF;
    s->extendedFamily = (r1.eax >> 20) & 0xFF;
    s->featureEdx = static_cast<int32_t>(r1.edx);
    if (maxLeaf >= 2) {
        CpuidRegisters r2;
        cpuidQuery(&r2, 2, 0);
        s->leaf2First = static_cast<int32_t>(r2.eax);
        s->leaf2Last = static_cast<int32_t>(r2.edx);
    }
    s->hasMmx = bit(r1.edx, 23);
    s->hasSse = bit(r1.edx, 25);
    s->hasSse2 = bit(r1.edx, 26);
    // The flag alone is not enough: the logical processor count in EBX bits 16 to 23 must also
    // exceed 1.
    s->hasHyperThreading = bit(r1.edx, 28) && ((r1.ebx >> 16) & 0xFF) > 1;
    s->hasSse3 = bit(r1.ecx, 0);
    CpuidRegisters rx;
    cpuidQuery(&rx, 0x80000000u, 0);
    // The highest extended leaf is asked for first, since a leaf beyond it gives no meaningful
    // feature bits.
    if (rx.eax >= 0x80000001u) {
        CpuidRegisters rx1;
        cpuidQuery(&rx1, 0x80000001u, 0);
        s->has64BitExtensions = bit(rx1.edx, 29);
    }
    s->hasSsse3 = bit(r1.ecx, 9);
    s->hasSse41 = bit(r1.ecx, 19);
    s->hasSse42 = bit(r1.ecx, 20);
    s->hasMovbe = bit(r1.ecx, 22);
    s->hasAvx = bit(r1.ecx, 28);
    s->hasOsxsave = bit(r1.ecx, 27);
    s->coreCount = 1;
    if (maxLeaf >= 4) {
        CpuidRegisters r4;
        cpuidQuery(&r4, 4, 0);
        // The field holds the count minus one, so a raw 3 becomes 4.
        s->coreCount = static_cast<int32_t>((r4.eax >> 26) & 0x3F) + 1;
    }
}

int32_t getProcessorType() {
    if (!hasCpuid())
        return 0;
    CpuSignature s;
    readCpuSignature(&s);
    int32_t f = s.family, m = s.model;
    // For these families the extended model supplies the upper four bits: extended model 1 and
    // model 7 give 1 * 16 + 7 = 23. The test uses the base family, so it has to precede the change
    // to f below.
    if (f == 6 || f == 15)
        m = s.extendedModel * 16 + s.model;
    if (f == 15)
        f = 15 + s.extendedFamily;
    if (isExpectedCpuVendor()) {
        const int32_t t = vendorModelType(f, m, s);
        if (t)
            return t;
    }
    return featureRuleType(s);
}

// A path is chosen from the features whatever the vendor. primWrnOtherVendor therefore does not
// mean failure: the index has been stored by then, as 0 if CPUID is absent.
int32_t initProcessorDispatch() {
    uint64_t mask = 0;
    int32_t path = 0;
    const bool cpuid = getCpuFeatures(&mask, nullptr) == primNoErr;
    if (cpuid)
        path = pathFromMask(mask);
    processorDispatchIndex = applyPathCap(path);
    return cpuid && isExpectedCpuVendor() ? primNoErr : primWrnOtherVendor;
}

// Takes the path from the type alone, without asking CPUID, so the caller must know that the
// processor can run it. An unknown type returns before the index is changed. The environment cap
// applies here too.
int32_t initProcessorDispatchForType(int32_t type) {
    int32_t path;
    switch (type) {
    case -1: case 0: case 1: case 2: case 3: case 4: case 5: case 16: case 64: case 96: path = 0; break;
    case 6: case 7: case 9: case 17: case 65: path = 1; break;
    case 8: case 10: case 11: case 32: case 66: path = 2; break;
    case 33: case 34: case 36: case 67: path = 3; break;
    case 35: case 37: case 38: case 68: case 69: path = 4; break;
    case 70: path = 5; break;
    default: return primWrnUnknownType;
    }
    processorDispatchIndex = applyPathCap(path);
    return primNoErr;
}

int32_t cacheSizeFromDescriptors(const CacheDescriptor* table) {
    CpuidRegisters r;
    cpuidQuery(&r, 2, 0);
    // The low byte of EAX is the number of times leaf 2 must be queried; just the single-query
    // case is handled.
    if ((r.eax & 0xFF) != 1)
        return -1;
    // Room for the maximum: three bytes from EAX, whose low byte is the count, and four from each
    // of the other three registers.
    uint8_t bytes[15];
    int n = 0;
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int w = 0; w < 4; ++w) {
        // A set top bit marks a register that holds no valid descriptors, so the whole word is
        // dropped.
        const uint32_t v = (words[w] & 0x80000000u) ? 0 : words[w];
        if (v == 0)
            continue;
        for (int b = (w == 0 ? 1 : 0); b < 4; ++b) {
            const uint8_t d = static_cast<uint8_t>(v >> (8 * b));
            if (d)
                bytes[n++] = d;
        }
    }
    if (n == 0)
        return -1;
    // The table is the outer loop, so its order decides, not the order of the reported bytes. With
    // 0x43 and 0x7D reported, 0x7D is met first and 2 MiB is returned.
    for (const CacheDescriptor* e = table; e->descriptor != 0; ++e)
        for (int i = 0; i < n; ++i)
            if ((e->descriptor & 0xFF) == bytes[i])
                return static_cast<int32_t>(e->size);
    return -1;
}

int32_t getMaxCacheSize(int32_t* size) {
    if (!size)
        return primErrNullPtr;
    if (cacheStatus != 1) {
        *size = cacheSize;
        return cacheStatus;
    }
    // This outcome is cached as well: later calls return the same warning and size 0 without
    // another query.
    if (!hasCpuid() || getMaxCpuidLeaf() < 2 || !isExpectedCpuVendor()) {
        cacheStatus = primWrnNoCpuid;
        *size = cacheSize;
        return cacheStatus;
    }
    int64_t largest = 0;
    if (getMaxCpuidLeaf() >= 4) {
        // A cache type of 0 normally ends the list; the bound of 32 ends the loop even if a source
        // does not report one.
        for (uint32_t sub = 0; sub < 32; ++sub) {
            CpuidRegisters r;
            cpuidQuery(&r, 4, sub);
            const uint32_t type = r.eax & 0x1F;
            if (type == 0)
                break;
            if (type == 2)
                continue;  // instruction cache
            // CPUID stores these fields minus one. Raw values 7, 0, 63 and 8191 mean 8 ways, 1
            // partition, 64-byte lines and 8192 sets, which is 4 MiB.
            const int64_t ways = ((r.ebx >> 22) & 0x3FF) + 1;
            const int64_t parts = ((r.ebx >> 12) & 0x3FF) + 1;
            const int64_t line = (r.ebx & 0xFFF) + 1;
            const int64_t sets = int64_t(r.ecx) + 1;
            const int64_t bytes = ways * parts * line * sets;
            if (bytes > largest)
                largest = bytes;
        }
        if (largest > INT32_MAX)
            largest = INT32_MAX;
    } else {
        const int32_t s = cacheSizeFromDescriptors(cacheDescriptorTable);
        // A failed lookup becomes size 0, which the status line below turns into primWrnNoCache.
        largest = s < 0 ? 0 : s;
    }
    cacheSize = static_cast<int32_t>(largest);
    cacheStatus = largest == 0 ? primWrnNoCache : primNoErr;
    *size = cacheSize;
    return cacheStatus;
}

// Changes just the two rounding-control bits, 0x6000, and ignores the rest of mode. The return
// value is the whole old register, ready for restoreSseControl; the write is skipped when the
// rounding already matches.
uint32_t setSseRoundingMode(uint32_t mode) {
    const uint32_t old = vq::platform::readMxcsr();
    if ((old & 0x6000u) != (mode & 0x6000u))
        vq::platform::writeMxcsr((old & ~0x6000u) | (mode & 0x6000u));
    return old;
}

// Writes the full register, so exception flags raised since the value was saved are replaced too,
// not just the rounding bits.
void restoreSseControl(uint32_t saved) { vq::platform::writeMxcsr(saved); }

int32_t hardwareProcessorPath() {
    auto& hw = vq::platform::hardwareCpuidSource();
    const auto r = hw.cpuid(1, 0);
    // Collects just the bits that pathFromMask tests, and leaves the cached mask unchanged.
    uint64_t m = 0;
    if (bit(r.edx, 26)) m |= cpuSSE2;
    if (bit(r.ecx, 0)) m |= cpuSSE3;
    if (bit(r.ecx, 9)) m |= cpuSSSE3;
    if (bit(r.ecx, 19)) m |= cpuSSE41;
    if (bit(r.ecx, 28)) m |= cpuAVX;
    if (bit(r.ecx, 27) && bit(r.ecx, 28) && (hw.xgetbv(0) & 6) == 6)
        m |= cpuAvxEnabledByOs;
    return pathFromMask(m);
}

int32_t cappedProcessorPath() { return applyPathCap(hardwareProcessorPath()); }

// processorDispatchIndex keeps its value, so an init function must run again before the path
// follows a new source.
void resetProcessorCaches() {
    featureMaskLow = featureMaskHigh = 0;
    featureMaskComputed = false;
    cacheStatus = 1;
    cacheSize = 0;
}
