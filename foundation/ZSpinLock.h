#pragma once

#include <atomic>
#include <cstdint>

namespace Tr {

// A lock for a few instructions' worth of work on a hot path that real-time
// threads take too (a send to a MIDI output). Uncontended, taking it and
// leaving it is one locked instruction each. A waiter spins a few
// microseconds, since a holder running on another processor leaves soon, and
// then sleeps in the kernel on a priority-inheriting futex: until it leaves,
// the holder runs at the priority of its highest waiter. So a real-time
// waiter never spins on a processor that a preempted holder needs, and a
// holder of normal priority is not kept waiting by other normal work while a
// real-time thread waits for it. Not recursive; the thread that took it
// leaves it. Meets BasicLockable (std::lock_guard).
class ZSpinLock {
public:
    ZSpinLock() = default;
    ZSpinLock(const ZSpinLock&) = delete;
    ZSpinLock& operator=(const ZSpinLock&) = delete;

    void lock() noexcept
    {
        std::uint32_t expected = 0;
        if (!word.compare_exchange_strong(expected, threadTag(), std::memory_order_acquire,
                                          std::memory_order_relaxed))
            lockContended();
    }

    void unlock() noexcept
    {
        std::uint32_t expected = threadTag();
        // Fails only when a waiter sleeps in the kernel (it marked the word).
        if (!word.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed))
            unlockContended();
    }

    // True while some thread holds it (diagnostics and tests).
    bool isHeld() const noexcept { return word.load(std::memory_order_relaxed) != 0; }
    // True while a waiter sleeps in the kernel: the kernel marks the word
    // (diagnostics and tests).
    bool hasSleepingWaiter() const noexcept { return (word.load(std::memory_order_relaxed) & kKernelWaiters) != 0; }

private:
    // The calling thread's kernel thread id, which the kernel reads from the
    // word to find the holder whose priority it raises.
    static std::uint32_t threadTag() noexcept
    {
        const std::uint32_t tag = cachedTag;
        return tag != 0 ? tag : fetchThreadTag();
    }
    static std::uint32_t fetchThreadTag() noexcept;
    void lockContended() noexcept;
    void unlockContended() noexcept;

    static inline thread_local std::uint32_t cachedTag = 0;
    friend void forgetZSpinLockThreadTag() noexcept;

    // 0 when free, else the holder's thread id, with the kernel's waiter bit.
    std::atomic<std::uint32_t> word{0};
    // The bit the kernel sets in the word for a sleeping waiter.
    static constexpr std::uint32_t kKernelWaiters = 0x80000000u;
};

} // namespace Tr
