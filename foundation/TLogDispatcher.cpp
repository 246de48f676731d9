#include "foundation/TLogDispatcher.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Translate.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Tr {

namespace {

constexpr int kLowestPriority = 3;
constexpr size_t kStackBytes = 30000;
constexpr int kIdleWaitMillis = 1000;

const TString& overflowText()
{
    static const TString text = translate("Log message queue overflow!");
    return text;
}

} // namespace

TLogDispatcher::TLogDispatcher()
    : ZThread(TString("CX Log Dispatcher")),
      ring(new char[static_cast<size_t>(kRingLines) * kSlotBytes]())
{
    setPriority(kLowestPriority);
    setStackSize(kStackBytes);
}

TLogDispatcher::~TLogDispatcher()
{
    // The body reads the ring and the receiver: it must be gone before they are.
    // On the log thread itself (self-deletion) this only signals.
    if (!paused.load())
        ZThread::stop();
}

void TLogDispatcher::setTarget(TLogMessageCallback* receiver)
{
    ZLockGuard guard(deliveryLock);
    target = receiver;
}

bool TLogDispatcher::enqueue(const TString& text)
{
    bool queued = false;
    {
        ZLockGuard guard(lock);
        if (count < kRingLines) {
            ++count;
            const size_t length = static_cast<size_t>(std::min(std::max(text.length(), 0), kMaxLineLength));
            char* slot = slotText(writeIndex);
            std::memcpy(slot, text.c_str(), length);
            slot[length] = '\0';
            writeIndex = (writeIndex + 1) % kRingLines;
            queued = true;
        }
    }
    // Reported outside the lock: the sink may take locks of its own, and the
    // other writers and the log thread must not wait for it.
    if (!queued)
        reportGlobalError(overflowText());
    if (!paused.load())
        notify();
    return queued;
}

void TLogDispatcher::signalStop()
{
    ZThread::signalStop();
}

void TLogDispatcher::run()
{
    while (!threadShouldExit()) {
        int32_t slot = 0;
        bool waiting = false;
        {
            ZLockGuard guard(lock);
            waiting = count > 0;
            slot = readIndex;
        }
        if (!waiting) {
            waitForWake(kIdleWaitMillis);
            continue;
        }
        // The slot stays counted while it is delivered, so no writer can
        // overwrite it meanwhile.
        deliver(slot);
        ZLockGuard guard(lock);
        if (count > 0) {
            --count;
            readIndex = (readIndex + 1) % kRingLines;
        }
    }
}

void TLogDispatcher::deliver(int32_t slot)
{
    ZLockGuard guard(deliveryLock);
    if (paused.load() || target == nullptr)
        return;
    // A receiver that throws must not end the log thread.
    try {
        target->logMessage(TString(slotText(slot)));
    } catch (const std::exception& error) {
        reportGlobalError(error.what());
    } catch (...) {
        reportGlobalError("Unknown error while delivering a log line");
    }
}

} // namespace Tr
