#include "tests/fuzz/input_budget.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

// A single allocation above the heap bound aborts at once: the hooks below
// see an allocation only after it succeeded.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" TEXT(INPUT_MEGABYTES) ":allocator_may_return_null=0";
}

// The sanitizer runtime's allocation hooks, present only in sanitizer builds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace fuzz {

// The counting allocator, linked only into builds without a sanitizer.
void countHeapWith(HeapCounter counter) __attribute__((weak));

namespace {

constexpr int kInputSeconds = INPUT_SECONDS;
constexpr int64_t kInputBytes = int64_t(INPUT_MEGABYTES) << 20;

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<bool> counting{false};
int64_t startBytes = 0;
double startSeconds = 0;
char currentInput[4096] = "";

// Writes a line without allocating: the callers run inside the allocator's
// hooks or in a signal handler.
void writeLine(const char* a, const char* b, const char* c) {
    for (const char* s : {a, b, c})
        if (s != nullptr && ::write(2, s, std::strlen(s)) < 0) return;
}

void armTimer(int seconds);

// Ends the process once. The processor-time signal can arrive while the heap
// limit's give-up prints its stack and holds the sanitizer's symbolizer lock:
// a second give-up in the handler would wait on that lock for ever, so it
// returns and lets the first one end the process.
std::atomic<bool> givingUp{false};
void giveUp(const char* what) {
    if (givingUp.exchange(true)) return;
    armTimer(0);
    counting = false;
    writeLine("input ", currentInput, what);
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    std::abort();
}

// A block made (bytes > 0) or given back (bytes < 0).
void countBytes(int64_t bytes) {
    const int64_t now = liveBytes.fetch_add(bytes) + bytes;
    if (bytes <= 0) return;
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    if (counting && now - startBytes > kInputBytes) giveUp(": more than " TEXT(INPUT_MEGABYTES) " MB of heap in use\n");
}

void onAllocate(const volatile void*, size_t size) { countBytes(int64_t(size)); }

void onFree(const volatile void* p) {
    if (p != nullptr) countBytes(-int64_t(__sanitizer_get_allocated_size(p)));
}

void onProcessorTime(int) { giveUp(": more than " TEXT(INPUT_SECONDS) " s of processor time\n"); }

void armTimer(int seconds) {
    itimerval t{};
    t.it_value.tv_sec = seconds;
    ::setitimer(ITIMER_PROF, &t, nullptr);
}

double processorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Installed once, before the first input.
bool install() {
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
        __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
    else if (countHeapWith)
        countHeapWith(countBytes);
    struct sigaction action {};
    action.sa_handler = onProcessorTime;
    ::sigaction(SIGPROF, &action, nullptr);
    return true;
}

} // namespace

void beginInput(const char* name) {
    static const bool installed = install();
    (void)installed;
    std::snprintf(currentInput, sizeof currentInput, "%s", name);
    startBytes = liveBytes.load();
    peakBytes = startBytes;
    startSeconds = processorSeconds();
    counting = true;
    armTimer(kInputSeconds);
}

InputCost endInput() {
    armTimer(0);
    counting = false;
    return InputCost{processorSeconds() - startSeconds, peakBytes.load() - startBytes};
}

} // namespace fuzz
