// Writes the seeds of the named fuzz targets, one folder per target, after
// emptying the folder: fuzz_make_seeds <folder> <target>...
// Fails when a named target has no seeds, a registered one is not named, or
// a builder gives an empty seed (a writer that failed).
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

namespace {

std::map<std::string, SeedBuilder>& builders() {
    static std::map<std::string, SeedBuilder> all;
    return all;
}

class FolderSink : public SeedSink {
public:
    explicit FolderSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
    using SeedSink::put;
    void put(const std::string& name, const SeedBytes& bytes) override {
        const std::string path = (folder_ / name).string();
        if (bytes.empty()) {
            std::fprintf(stderr, "seed %s is empty\n", path.c_str());
            ++failures;
        } else if (!writeFile(path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failures;
        } else {
            ++written;
        }
    }
    int written = 0;
    int failures = 0;

private:
    std::filesystem::path folder_;
};

} // namespace

int registerSeeds(const char* target, SeedBuilder build) {
    builders()[target] = build;
    return 0;
}

} // namespace fuzz

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <target>...\n", argv[0]);
        return 2;
    }
    // The writers run the processor path the program would run.
    LLVMFuzzerInitialize(&argc, &argv);
    const std::filesystem::path root = argv[1];
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    int failures = 0;
    std::set<std::string> named;
    for (int i = 2; i < argc; ++i) {
        const std::string target = argv[i];
        named.insert(target);
        const auto it = fuzz::builders().find(target);
        if (it == fuzz::builders().end()) {
            std::fprintf(stderr, "no seeds for fuzz target %s\n", target.c_str());
            ++failures;
            continue;
        }
        std::filesystem::create_directories(root / target, ec);
        fuzz::FolderSink sink(root / target);
        it->second(sink);
        std::printf("%s: %d seeds\n", target.c_str(), sink.written);
        failures += sink.failures + (sink.written == 0 ? 1 : 0);
    }
    for (const auto& [target, build] : fuzz::builders())
        if (named.count(target) == 0) {
            std::fprintf(stderr, "seeds of %s, which is not a fuzz target\n", target.c_str());
            ++failures;
        }
    return failures == 0 ? 0 : 1;
}
