#pragma once

// Helpers shared by the thread and timer tests.

#include "foundation/ErrorMessageCallback.h"
#include "foundation/TString.h"
#include "tests/foundation/TestDeadlines.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ThreadTestSupport {

// Polls a condition for up to a generous time; true once it holds. A costly
// condition (one that asks another process) is polled less often.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = TestDeadlines::kEventDeadline,
                std::chrono::milliseconds interval = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// Collects what reaches the global error callback while it exists.
class ErrorCapture : public Tr::ErrorMessageCallback {
public:
    ErrorCapture() { Tr::setGlobalErrorCallback(this); }
    ~ErrorCapture() override { Tr::setGlobalErrorCallback(nullptr); }

    void reportError(int, int, const Tr::TString& message) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        messages.emplace_back(message.c_str());
    }

    std::vector<std::string> reports() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return messages;
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return messages.size();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> messages;
};

} // namespace ThreadTestSupport
