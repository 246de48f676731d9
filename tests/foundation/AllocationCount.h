#pragma once

// Counts the allocations one thread makes over a stretch of code, through the
// sanitizer runtimes' hook on every allocation (absent without them: then
// nothing can be counted and the caller skips).

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                          void (*onFree)(const volatile void*))
    __attribute__((weak));

namespace ThreadTestSupport {

namespace detail {

inline thread_local bool countingAllocations = false;
inline thread_local long allocationsCounted = 0;

inline void countAllocation(const volatile void*, std::size_t)
{
    if (countingAllocations)
        ++allocationsCounted;
}

inline void ignoreFree(const volatile void*) {}

} // namespace detail

// Installs the counting hook once; false where no runtime offers one.
inline bool allocationsCanBeCounted()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr
                                  && __sanitizer_install_malloc_and_free_hooks(&detail::countAllocation,
                                                                              &detail::ignoreFree) != 0;
    return installed;
}

// The allocations the calling thread made while `work` ran.
template <typename Work>
long allocationsOf(Work&& work)
{
    detail::allocationsCounted = 0;
    detail::countingAllocations = true;
    work();
    detail::countingAllocations = false;
    return detail::allocationsCounted;
}

} // namespace ThreadTestSupport
