// The heap count of a build without a sanitizer. malloc and its family are
// defined here, so every allocation of the process comes through them (the
// C++ operators' and the C libraries' too: the JPEG, PNG and zlib code); each
// hands the call on to the C library's own allocator and tells the counter
// the usable size of the block it made or gave back, as the sanitizer's
// allocation hooks tell theirs in the sanitizer builds.
#include <errno.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/input_budget.h"

// The C library's allocator under its own names.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<fuzz::HeapCounter> counter{nullptr};

void tell(int64_t bytes) {
    if (const fuzz::HeapCounter c = counter.load(std::memory_order_acquire)) c(bytes);
}

int64_t sizeOf(void* block) { return block != nullptr ? int64_t(malloc_usable_size(block)) : 0; }

void* made(void* block) {
    if (block != nullptr) tell(sizeOf(block));
    return block;
}

} // namespace

namespace fuzz {

void countHeapWith(HeapCounter c) { counter.store(c, std::memory_order_release); }

} // namespace fuzz

extern "C" {

void* malloc(size_t size) noexcept { return made(__libc_malloc(size)); }

void* calloc(size_t count, size_t size) noexcept { return made(__libc_calloc(count, size)); }

void free(void* block) noexcept {
    if (block == nullptr) return;
    tell(-sizeOf(block));
    __libc_free(block);
}

// The old block's size is taken before the call, which may free it; a
// failed call leaves it as it was, and a size of 0 frees it.
void* realloc(void* block, size_t size) noexcept {
    const int64_t before = sizeOf(block);
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) return nullptr;
    tell(sizeOf(moved) - before);
    return moved;
}

void* memalign(size_t alignment, size_t size) noexcept { return made(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) noexcept { return made(__libc_memalign(alignment, size)); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = made(block);
    return 0;
}

void* valloc(size_t size) noexcept { return made(__libc_valloc(size)); }

void* pvalloc(size_t size) noexcept { return made(__libc_pvalloc(size)); }

} // extern "C"
