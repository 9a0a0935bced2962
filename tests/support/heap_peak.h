// The heap a test holds, counted by the address sanitizer's runtime: the
// bytes in use now, and the most in use at once since the last reset, seen
// after every allocation. Sanitizer builds only (__SANITIZE_ADDRESS__).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <algorithm>
#include <cstddef>

extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace vqtest {

inline size_t& heapPeakSlot() {
    static size_t peak = 0;
    return peak;
}

// Starts watching the peak (once a process); false when the runtime takes
// no hooks.
inline bool watchHeapPeak() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                      [](const volatile void*, size_t) {
                                          heapPeakSlot() =
                                              std::max(heapPeakSlot(), __sanitizer_get_current_allocated_bytes());
                                      },
                                      [](const volatile void*) {}) != 0;
    return installed;
}

inline size_t heapInUse() { return __sanitizer_get_current_allocated_bytes(); }
// The peak starts again from what is in use now, which it returns.
inline size_t resetHeapPeak() { return heapPeakSlot() = heapInUse(); }
inline size_t heapPeak() { return heapPeakSlot(); }

} // namespace vqtest
#endif
