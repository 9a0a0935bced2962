#include "tests/app/failing_allocation.h"

#include <cerrno>
#include <cstddef>
#include <new>

namespace {

// Allocations still to succeed before the one that fails; -1 when none fails.
thread_local int spareCount = -1;
thread_local bool failed = false;

} // namespace

// Replaces the program's nothrow allocation. The memory comes from the
// ordinary form, so that whatever frees it (delete, the sanitizer's checks)
// sees it as allocated by new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (spareCount == 0) {
        spareCount = -1;
        failed = true;
        errno = ENOMEM;
        return nullptr;
    }
    if (spareCount > 0) --spareCount;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace apptest {

FailingAllocation::FailingAllocation(int spared) {
    spareCount = spared;
    failed = false;
}

FailingAllocation::~FailingAllocation() { spareCount = -1; }

bool FailingAllocation::happened() const { return failed; }

} // namespace apptest
