// The hardware CPUID source against what the kernel says of this processor
// (/proc/cpuinfo), an account independent of the instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cpu.h"

namespace {

// The value of the first "key : value" line of /proc/cpuinfo.
std::string cpuinfo(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return {};
}

TEST(HardwareCpuid, VendorAndFeatureBitsAreThoseTheKernelReports) {
    const std::string vendor = cpuinfo("vendor_id");
    const std::string flags = " " + cpuinfo("flags") + " ";
    if (vendor.empty() || flags.size() < 3) GTEST_SKIP() << "no /proc/cpuinfo";
    vq::platform::CpuidSource& hw = vq::platform::cpuidSource();
    ASSERT_TRUE(hw.hasCpuid());

    // Leaf 0 spells the vendor in EBX, EDX, ECX.
    const vq::platform::CpuidResult id = hw.cpuid(0, 0);
    char name[13] = {};
    std::memcpy(name, &id.ebx, 4);
    std::memcpy(name + 4, &id.edx, 4);
    std::memcpy(name + 8, &id.ecx, 4);
    EXPECT_EQ(std::string(name), vendor);
    EXPECT_GE(id.eax, 1u);

    // Leaf 1: SSE2 (EDX bit 26) and SSE3, SSSE3, SSE4.1 (ECX bits 0, 9, 19)
    // as the kernel lists them.
    const vq::platform::CpuidResult features = hw.cpuid(1, 0);
    struct Bit {
        const char* flag;
        uint32_t reg;
        int bit;
    } bits[] = {{"sse2", features.edx, 26}, {"pni", features.ecx, 0}, {"ssse3", features.ecx, 9},
                {"sse4_1", features.ecx, 19}};
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.flag);
        EXPECT_EQ(((b.reg >> b.bit) & 1u) != 0, flags.find(std::string(" ") + b.flag + " ") != std::string::npos);
    }
}

} // namespace
