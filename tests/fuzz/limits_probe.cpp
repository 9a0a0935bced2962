// A stand-in target that costs what its input says, so that the suite can
// show the replay driver's limits hold: "heap N" keeps N blocks of a
// megabyte at once, "spin N" uses N seconds of processor time.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

double processorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

// The probe runs no primitive, so it has no processor path to choose.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int n = std::atoi(text.c_str() + std::min<size_t>(5, text.size()));
    if (text.rfind("heap ", 0) == 0) {
        std::vector<std::unique_ptr<char[]>> blocks;
        // Untouched: the heap is counted as allocated, and the probe stays
        // quick enough for the time limit.
        for (int i = 0; i < n; ++i) blocks.emplace_back(new char[1 << 20]);
    } else if (text.rfind("spin ", 0) == 0) {
        const double end = processorSeconds() + n;
        volatile uint64_t sink = 0;
        while (processorSeconds() < end) sink = sink + 1;
    }
    return 0;
}
