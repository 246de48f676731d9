#pragma once

#include <atomic>
#include <thread>

namespace Tr {

// A lock for a few instructions' worth of work on a hot path. Taking it is one
// locked instruction and leaving it a plain store, where a mutex pays a locked
// instruction on each side. A waiter spins briefly and then yields its time
// slice, so a holder that was preempted is not starved; work that may block
// belongs under a mutex instead. Meets BasicLockable (std::lock_guard).
class ZSpinLock {
public:
    ZSpinLock() = default;
    ZSpinLock(const ZSpinLock&) = delete;
    ZSpinLock& operator=(const ZSpinLock&) = delete;

    void lock() noexcept
    {
        while (held.exchange(true, std::memory_order_acquire))
            waitUntilFree();
    }

    void unlock() noexcept { held.store(false, std::memory_order_release); }

private:
    void waitUntilFree() const noexcept
    {
        constexpr int kSpins = 64;
        for (int spin = 0; held.load(std::memory_order_relaxed); ++spin) {
            if (spin < kSpins)
                pause();
            else
                std::this_thread::yield();
        }
    }

    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> held{false};
};

} // namespace Tr
