// Seeds of the fuzz targets, made by the current writers and fixture
// builders each time the tests run (fuzz_make_seeds), so that the replay and
// a fuzzing run always start from files the code of the day writes.
//
// A file under seeds/ registers the seeds of one or more targets:
//
//   FUZZ_SEEDS(png) {
//       sink.put("rgb8.png", bytes);
//   }
//
// and fuzz_make_seeds writes each into <folder>/<target>/<name>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using SeedBytes = std::vector<uint8_t>;

// Receives the seeds of one target.
class SeedSink {
public:
    virtual ~SeedSink() = default;
    virtual void put(const std::string& name, const SeedBytes& bytes) = 0;
    void put(const std::string& name, const std::string& text) { put(name, SeedBytes(text.begin(), text.end())); }
};

using SeedBuilder = void (*)(SeedSink&);

// Records the builder of a target's seeds; returns a value for a static
// initialiser.
int registerSeeds(const char* target, SeedBuilder build);

} // namespace fuzz

#define FUZZ_SEEDS(target)                                                                                \
    static void fuzzSeeds_##target(::fuzz::SeedSink& sink);                                              \
    [[maybe_unused]] static const int fuzzSeedsRegistered_##target =                                     \
        ::fuzz::registerSeeds(#target, fuzzSeeds_##target);                                              \
    static void fuzzSeeds_##target(::fuzz::SeedSink& sink)
