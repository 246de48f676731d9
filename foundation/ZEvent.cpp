#include "foundation/ZEvent.h"

#include <chrono>

namespace Tr {

void ZEvent::set()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        signalled = true;
    }
    // One waiter consumes the signal, so waking one is enough.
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

} // namespace Tr
