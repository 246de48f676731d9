#pragma once

// A log receiver for the logger tests: records the lines and can hold the log
// thread inside a delivery until the test lets it go.

#include "foundation/TLogMessageCallback.h"
#include "foundation/TString.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace LogTestSupport {

class RecordingReceiver final : public Tr::TLogMessageCallback {
public:
    void logMessage(const Tr::TString& text) override
    {
        std::unique_lock<std::mutex> hold(mutex);
        lines.emplace_back(text.c_str());
        ++inside;
        changed.notify_all();
        changed.wait(hold, [this] { return !holding; });
        --inside;
    }

    // While set, each delivery waits inside the receiver.
    void hold()
    {
        std::lock_guard<std::mutex> guard(mutex);
        holding = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        holding = false;
        changed.notify_all();
    }

    bool waitForLines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, limit, [&] { return lines.size() >= count; });
    }

    // True once the log thread is inside a delivery.
    bool waitUntilInside(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, limit, [&] { return inside > 0; });
    }

    std::vector<std::string> received() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool holding = false;
    int inside = 0;
};

} // namespace LogTestSupport
