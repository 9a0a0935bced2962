// The fuzzing build links each target with --wrap=LLVMFuzzerTestOneInput:
// libFuzzer's calls of the target come here, so every input it tries is held
// to the limits the suite's replay holds it to.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/input_budget.h"

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::beginInput("being fuzzed");
    const int result = __real_LLVMFuzzerTestOneInput(data, size);
    fuzz::endInput();
    return result;
}
