#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Tr {

// Auto-reset wake-up signal. A set with no waiter stays signalled until one
// wait consumes it; several sets before a wait wake it once.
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
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
};

} // namespace Tr
