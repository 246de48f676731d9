#pragma once

// Holds a callback on another thread until the test opens the gate, and
// tells the test when a callback waits there. A hold lasts at most the event
// deadline, so a test that fails before it opens the gate does not hang.

#include "tests/foundation/TestDeadlines.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ThreadTestSupport {

class CallbackGate {
public:
    // On the callback's thread.
    void holdHere()
    {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, TestDeadlines::kEventDeadline, [this] { return open; });
    }

    // Whether a callback came to the gate within the limit.
    bool waitUntilHeld(std::chrono::milliseconds limit = TestDeadlines::kEventDeadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
};

} // namespace ThreadTestSupport
