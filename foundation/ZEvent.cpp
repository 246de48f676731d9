#include "foundation/ZEvent.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tr {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the kernel reads the word in place");

// The steady clock is the kernel's monotonic clock, which FUTEX_WAIT_BITSET
// takes its absolute deadline on.
timespec monotonicTime(std::chrono::steady_clock::time_point time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    timespec at{};
    if (since > 0) {
        at.tv_sec = static_cast<time_t>(since / 1000000000);
        at.tv_nsec = static_cast<long>(since % 1000000000);
    }
    return at;
}

} // namespace

void ZEvent::set()
{
    const std::uint32_t before = state.fetch_or(kSignalled, std::memory_order_acq_rel);
    if ((before & kSignalled) != 0 || before < kOneWaiter)
        return; // already signalled, or nobody may sleep
    // The event may already be gone (a waiter that saw the signal without
    // sleeping returns at once); waking on its address then wakes nobody.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
            nullptr, 0);
}

bool ZEvent::consume(std::uint32_t& word, std::uint32_t leaving)
{
    while ((word & kSignalled) != 0) {
        if (state.compare_exchange_weak(word, (word & ~kSignalled) - leaving, std::memory_order_acq_rel,
                                        std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool ZEvent::waitFor(const std::chrono::steady_clock::time_point* deadline)
{
    std::uint32_t word = state.load(std::memory_order_relaxed);
    if (consume(word, 0))
        return true;
    if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline)
        return false;
    word = state.fetch_add(kOneWaiter, std::memory_order_acq_rel) + kOneWaiter;
    const timespec at = deadline != nullptr ? monotonicTime(*deadline) : timespec{};
    for (;;) {
        if (consume(word, kOneWaiter))
            return true;
        // Sleeps only while the word is still what we saw: a set in between
        // changed it and we look again.
        const long slept =
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, word,
                    deadline != nullptr ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        const bool timedOut = slept != 0 && errno == ETIMEDOUT;
        word = state.load(std::memory_order_relaxed);
        if (!timedOut)
            continue;
        // Leaves, unless a set came in the meantime.
        for (;;) {
            if (consume(word, kOneWaiter))
                return true;
            if (state.compare_exchange_weak(word, word - kOneWaiter, std::memory_order_acq_rel,
                                            std::memory_order_relaxed))
                return false;
        }
    }
}

bool ZEvent::wait(int milliseconds)
{
    if (milliseconds <= 0)
        return waitFor(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return waitFor(&deadline);
}

bool ZEvent::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    return waitFor(&deadline);
}

} // namespace Tr
