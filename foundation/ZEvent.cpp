#include "foundation/ZEvent.h"

#include <chrono>

namespace Tr {

void ZEvent::set()
{
    // Notified under the mutex: a waiter that owns the event may destroy it
    // as soon as its wait returns, which cannot happen before we let go.
    // One waiter consumes the signal, so waking one is enough.
    std::lock_guard<std::mutex> hold(mutex);
    signalled = true;
    condition.notify_one();
}

bool ZEvent::wait(int milliseconds)
{
    std::unique_lock<std::mutex> hold(mutex);
    if (milliseconds <= 0) {
        condition.wait(hold, [this] { return signalled; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!condition.wait_until(hold, deadline, [this] { return signalled; }))
            return false;
    }
    signalled = false;
    return true;
}

bool ZEvent::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(mutex);
    if (!condition.wait_until(hold, deadline, [this] { return signalled; }))
        return false;
    signalled = false;
    return true;
}

} // namespace Tr
