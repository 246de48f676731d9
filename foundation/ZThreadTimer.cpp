#include "foundation/ZThreadTimer.h"

#include "foundation/Clock.h"

#include <algorithm>
#include <new>

namespace Tr {

namespace {

// The longest single wait of the timer body, so it looks at its stop request
// and due time at least this often even when nobody wakes it.
constexpr uint32_t longestWaitMillis = 1000;

TString timerThreadName(const TString& requested)
{
    return requested.isEmpty() ? TString("ZThreadTimer") : requested;
}

} // namespace

void TTimer::setInterval(int milliseconds)
{
    interval.store(milliseconds);
    if (isRunning()) {
        setRunning(false);
        setRunning(true);
    }
}

ZThreadTimer::ZThreadTimer(TTimerListener* timerListener, const TString& timerName)
    : TTimer(timerListener), ZThread(timerThreadName(timerName))
{
    TTimer::name = ZThread::getName();
    nextDue.store(getElapsedMillis() + effectiveInterval());
    notify();
}

ZThreadTimer::~ZThreadTimer()
{
    // The body calls into this object, so it has ended before our members go.
    {
        std::lock_guard<std::mutex> hold(control);
        running.store(false);
        stoppingFromOutside = true;
    }
    signalStop();
    stop();
}

uint32_t ZThreadTimer::effectiveInterval() const
{
    // An interval below 1 ms would make the body fire without pause.
    return static_cast<uint32_t>(std::max(1, interval.load()));
}

void ZThreadTimer::setRunning(bool on)
{
    if (isCurrentThread()) {
        setRunningFromOwnThread(on);
        return;
    }
    std::lock_guard<std::mutex> serial(outsideCalls);
    if (on) {
        {
            std::lock_guard<std::mutex> hold(control);
            ++restarts;
            if (running.load())
                return;
            running.store(true);
            nextDue.store(getElapsedMillis() + effectiveInterval());
            if (bodyAlive && withdrawStopRequest()) {
                // Switched off inside a tick that has not returned yet: the
                // same body goes on.
                notify();
                return;
            }
            bodyAlive = true;
        }
        notify();
        // A body that already decided to end is waited for by start.
        if (!start()) {
            std::lock_guard<std::mutex> hold(control);
            running.store(false);
            bodyAlive = false;
        }
    } else {
        {
            std::lock_guard<std::mutex> hold(control);
            if (!running.load())
                return;
            running.store(false);
            stoppingFromOutside = true;
        }
        stop();
        std::lock_guard<std::mutex> hold(control);
        stoppingFromOutside = false;
    }
}

void ZThreadTimer::setRunningFromOwnThread(bool on)
{
    // Only flags change here: the body itself is the caller.
    std::lock_guard<std::mutex> hold(control);
    if (on && !stoppingFromOutside)
        ++restarts;
    if (running.load() == on)
        return;
    if (on) {
        if (stoppingFromOutside)
            return; // a stop from another thread is waiting for this body
        running.store(true);
        nextDue.store(getElapsedMillis() + effectiveInterval());
        withdrawStopRequest();
    } else {
        running.store(false);
        signalStop();
    }
}

void ZThreadTimer::setInterval(int milliseconds)
{
    interval.store(milliseconds);
    restartCountdown();
}

void ZThreadTimer::restartCountdown()
{
    nextDue.store(getElapsedMillis() + effectiveInterval());
    notify();
}

bool ZThreadTimer::keepRunning()
{
    std::lock_guard<std::mutex> hold(control);
    if (!threadShouldExit())
        return true;
    bodyAlive = false;
    return false;
}

void ZThreadTimer::run()
{
    while (keepRunning()) {
        uint32_t due = nextDue.load();
        const int32_t left = static_cast<int32_t>(due - getElapsedMillis());
        if (left > 0) {
            waitForWake(static_cast<int>(std::min(static_cast<uint32_t>(left), longestWaitMillis)));
            continue;
        }
        // A countdown restarted meanwhile wins over this tick's advance.
        if (!nextDue.compare_exchange_strong(due, due + effectiveInterval()))
            continue;
        uint32_t restartsBefore = 0;
        {
            std::lock_guard<std::mutex> hold(control);
            restartsBefore = restarts;
        }
        if (listener != nullptr && !listener->timerFired()) {
            std::lock_guard<std::mutex> hold(control);
            // Switched on again during the tick (a new interval, running
            // again): that restart wins over the tick's answer.
            if (restarts != restartsBefore && running.load() && !stoppingFromOutside && !threadShouldExit())
                continue;
            // The timer switches itself off and this body ends.
            running.store(false);
            bodyAlive = false;
            signalStop();
            return;
        }
    }
}

ZThreadTimer* createThreadTimer(TTimerListener* listener, const TString& name)
{
    try {
        return new ZThreadTimer(listener, name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Tr
