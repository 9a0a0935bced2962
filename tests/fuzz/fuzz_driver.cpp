// Feeds files to a fuzz target without libFuzzer, so the suite's own
// sanitizer build replays the seeds and every input that once failed, each
// held to the limits of input_budget.h. Each argument is a file or a folder
// of files; a folder that does not exist is skipped (a target may have no
// failing inputs yet).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/input_budget.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static int feed(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "input %s (%zu bytes)\n", file.c_str(), bytes.size());
    fuzz::beginInput(file.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    const fuzz::InputCost cost = fuzz::endInput();
    std::fprintf(stderr, "  %.2f s, %.1f MB of heap at most\n", cost.seconds, double(cost.peakHeapBytes) / (1 << 20));
    return 0;
}

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            std::vector<fs::path> files;
            for (auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (auto& f : files) {
                failures += feed(f);
                ++inputs;
            }
        } else if (fs::exists(p)) {
            failures += feed(p);
            ++inputs;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", inputs);
    // A target without any input means its seeds went missing.
    return failures != 0 || inputs == 0 ? 1 : 0;
}
