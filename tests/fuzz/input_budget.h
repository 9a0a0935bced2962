// What one input of a fuzz target may cost: INPUT_SECONDS of processor time
// and INPUT_MEGABYTES of heap. An input that goes beyond either aborts the
// process with a line naming the limit and the stack where it stood, so the
// replay fails and a fuzzing run keeps the input as a crash.
//
// Processor time rather than elapsed time, so that a busy machine does not
// fail a cheap input. The heap is counted through the sanitizer's allocation
// hooks where a sanitizer is built in, and through the allocator of
// heap_counter.cpp in a build without one.
//
// The replay driver calls beginInput and endInput around each input; in the
// fuzzing build the link wraps every call of LLVMFuzzerTestOneInput in them.
#pragma once

#include <cstdint>

#define INPUT_SECONDS 2
#define INPUT_MEGABYTES 256

namespace fuzz {

struct InputCost {
    double seconds = 0;
    int64_t peakHeapBytes = 0;
};

// Told the bytes of every block the process makes (negative: gives back).
using HeapCounter = void (*)(int64_t bytes);
// Builds without a sanitizer only (heap_counter.cpp): has every allocation
// of the process told to `counter` from now on.
void countHeapWith(HeapCounter counter);

// Arms the limits for the input of the given name.
void beginInput(const char* name);
// Disarms them; what the input used.
InputCost endInput();

} // namespace fuzz
