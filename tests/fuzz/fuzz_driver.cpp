// Feeds files to a fuzz target without libFuzzer, so the suite's own
// sanitizer build replays the seeds and every input that once failed. Each
// argument is a file or a folder of files; a folder that does not exist is
// skipped (a target may have no failing inputs yet).
//
// Every input must stay within INPUT_SECONDS of processor time and
// INPUT_MEGABYTES of heap: an input that goes beyond either ends the replay
// with the input's name and the stack where it stood. Processor time rather
// than elapsed time, so that a busy machine does not fail a cheap input.
// The heap is counted through the sanitizer's allocation hooks; a build
// without a sanitizer counts nothing and checks only the time.
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// What one input may cost: a reader's work and memory are bounded by the
// bytes of its input, and no seed or saved input needs more than this.
#define INPUT_SECONDS 2
#define INPUT_MEGABYTES 256
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

namespace {
constexpr int kInputSeconds = INPUT_SECONDS;
constexpr int64_t kInputBytes = int64_t(INPUT_MEGABYTES) << 20;
} // namespace

// A single allocation above the heap bound aborts at once (the hooks below
// see it only after it succeeded, if it ever does).
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" TEXT(INPUT_MEGABYTES) ":allocator_may_return_null=0";
}

// The sanitizer runtime's allocation hooks, present only in sanitizer builds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

namespace fs = std::filesystem;

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<bool> counting{false};
int64_t startBytes = 0;
char currentInput[4096] = "";

// Writes a line without allocating: the callers run inside the allocator's
// hooks or in a signal handler.
void writeLine(const char* a, const char* b, const char* c) {
    for (const char* s : {a, b, c})
        if (s != nullptr && ::write(2, s, std::strlen(s)) < 0) return;
}

[[noreturn]] void giveUp(const char* what) {
    counting = false;
    writeLine("input ", currentInput, what);
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    ::_exit(1);
}

void onAllocate(const volatile void*, size_t size) {
    const int64_t now = liveBytes.fetch_add(int64_t(size)) + int64_t(size);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    if (counting && now - startBytes > kInputBytes) giveUp(": more than " TEXT(INPUT_MEGABYTES) " MB of heap in use\n");
}

void onFree(const volatile void* p) {
    if (p != nullptr) liveBytes.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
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

int feed(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::snprintf(currentInput, sizeof currentInput, "%s", file.c_str());
    std::fprintf(stderr, "input %s (%zu bytes)\n", file.c_str(), bytes.size());
    startBytes = liveBytes.load();
    peakBytes = startBytes;
    const double before = processorSeconds();
    counting = true;
    armTimer(kInputSeconds);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    armTimer(0);
    counting = false;
    std::fprintf(stderr, "  %.2f s, %.1f MB of heap at most\n", processorSeconds() - before,
                 double(peakBytes.load() - startBytes) / (1 << 20));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
        __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
    struct sigaction action{};
    action.sa_handler = onProcessorTime;
    ::sigaction(SIGPROF, &action, nullptr);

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
