/*
 * Keeps one atomic pointer to the current receiver and calls it directly on the reporting thread,
 * without lock or queue. The pointer is not owned, and clearing it does not wait for a report
 * already under way.
 */
#include "foundation/ErrorMessageCallback.h"

#include <atomic>

namespace Tr {

namespace {
// Written on the message thread, read by any reporting thread.
std::atomic<ErrorMessageCallback*> globalSink{nullptr};
} // namespace

void reportGlobalError(const TString& message)
{
    // Loaded once, so the null test and the call see the same receiver.
    ErrorMessageCallback* sink = globalSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink->reportError(0, 0, message);
}

void reportGlobalError(const char* message)
{
    ErrorMessageCallback* sink = globalSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink->reportError(0, 0, TString(message));
}

void setGlobalErrorCallback(ErrorMessageCallback* callback)
{
    globalSink.store(callback, std::memory_order_release);
}

ErrorMessageCallback* getGlobalErrorCallback()
{
    return globalSink.load(std::memory_order_acquire);
}

} // namespace Tr
