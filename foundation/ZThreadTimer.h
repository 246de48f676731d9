#pragma once

#include "foundation/TString.h"
#include "foundation/ZThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tr {

// Called on the timer's thread at each tick; returning false switches the
// timer off.
class TTimerListener {
public:
    virtual ~TTimerListener() = default;
    virtual bool timerFired() = 0;
};

// A periodic timer that calls its listener.
class TTimer {
public:
    explicit TTimer(TTimerListener* timerListener) : listener(timerListener) {}
    virtual ~TTimer() = default;

    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    virtual bool isRunning() const { return running.load(); }
    virtual void setRunning(bool on) = 0;
    virtual int getInterval() const { return interval.load(); }
    // Stores the interval; a running timer is stopped and started again.
    virtual void setInterval(int milliseconds);

    const TString& getName() const { return name; }

protected:
    std::atomic<int> interval{1000};
    std::atomic<bool> running{false};
    TTimerListener* listener;
    TString name;
};

// A timer running on a worker thread of its own. The first tick comes one
// interval after the start; a late tick is followed by the missed ones back to
// back, because the due time advances from the previous due time, not from now.
class ZThreadTimer : public TTimer, public ZThread {
public:
    // An empty name becomes "ZThreadTimer". The thread is not started.
    ZThreadTimer(TTimerListener* timerListener, const TString& timerName);
    ~ZThreadTimer() override;

    using TTimer::getName;
    using TTimer::isRunning;

    // Nothing when the timer already is in that state. On: the countdown
    // starts now and the thread starts; off: the thread is stopped (from the
    // timer's own thread only asked to stop). Switching on again while the
    // body is still inside a tick keeps that body going instead of starting a
    // second one, also when that tick then answers false: the restart wins.
    // Once the body has decided to end, a new run starts after it.
    void setRunning(bool on) override;
    // Stores the interval and starts the countdown again, without a restart.
    void setInterval(int milliseconds) override;
    // Starts the countdown to the next tick again from now.
    void restartCountdown();

protected:
    void run() override;

private:
    uint32_t effectiveInterval() const;
    void setRunningFromOwnThread(bool on);
    // For the body: false when it has to end now (it then counts as ended).
    bool keepRunning();

    std::atomic<uint32_t> nextDue{0};

    std::mutex outsideCalls; // one caller from other threads at a time
    std::mutex control;      // guards the two flags below and changes of the running flag
    bool bodyAlive = false;  // a body runs and has not decided to end
    bool stoppingFromOutside = false;
    uint32_t restarts = 0;   // switch-ons so far, also of a running timer
};

// A new thread timer, or null when memory runs out.
ZThreadTimer* createThreadTimer(TTimerListener* listener, const TString& name);

} // namespace Tr
