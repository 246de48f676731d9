#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Tr {

// Auto-reset wake-up signal. A set with no waiter stays signalled until one
// wait consumes it; several sets before a wait wake it once; each set
// releases one of several waiters.
//
// One word holds the signal and the number of sleeping waiters, and waiters
// sleep on it in the kernel (a futex) with absolute deadlines on the
// monotonic clock. No lock is taken on either side: a real-time thread that
// waits here is never held up by a setter of normal priority that was
// preempted halfway through its set, and a setter never waits. A waiter may
// destroy the event as soon as its wait returns.
class ZEvent {
public:
    ZEvent() = default;
    virtual ~ZEvent() = default;

    ZEvent(const ZEvent&) = delete;
    ZEvent& operator=(const ZEvent&) = delete;

    void set();

    // Waits until signalled or until the time has passed. A time of 0 or less
    // waits without limit. True when signalled (the signal is consumed),
    // false on time-out.
    bool wait(int milliseconds);
    bool wait() { return wait(0); }
    // Waits until signalled or until the steady clock reaches the time.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    bool waitFor(const std::chrono::steady_clock::time_point* deadline);
    // Takes the signal if it is there; `word` is the last value seen and
    // `leaving` what a sleeping waiter's registration takes off with it.
    bool consume(std::uint32_t& word, std::uint32_t leaving);

    static constexpr std::uint32_t kSignalled = 1;
    static constexpr std::uint32_t kOneWaiter = 2;
    // kSignalled, plus kOneWaiter for each waiter that may sleep.
    std::atomic<std::uint32_t> state{0};
};

} // namespace Tr
