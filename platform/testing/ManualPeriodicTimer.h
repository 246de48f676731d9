#pragma once

#include "platform/win/PeriodicTimer.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {

// A periodic-timer backend for tests: nothing ticks by itself. The test moves
// the clock with advance (timers fire on the calling thread whenever the clock
// passes their next tick) or fires every live timer once with tick. The clock
// starts where the test says, so runs across the 32-bit wrap are easy.
//
// Installs itself on construction and uninstalls itself on destruction.
class ManualPeriodicTimerBackend : public PeriodicTimerBackend {
public:
    explicit ManualPeriodicTimerBackend(std::uint32_t startTime = 0);
    ~ManualPeriodicTimerBackend() override;
    ManualPeriodicTimerBackend(const ManualPeriodicTimerBackend&) = delete;
    ManualPeriodicTimerBackend& operator=(const ManualPeriodicTimerBackend&) = delete;

    std::uint32_t now() override;
    PeriodicTimerId start(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user) override;
    bool cancel(PeriodicTimerId id) override;
    void join(PeriodicTimerId id) override;
    bool isDone(PeriodicTimerId id) override;

    // Sets the clock without firing anything.
    void setNow(std::uint32_t time);
    // Moves the clock forward one millisecond at a time, firing each live timer
    // whose next tick is reached.
    void advance(std::uint32_t ms);
    // Fires every live timer once, whatever the clock says.
    void tick();

    // The next starts fail (return 0).
    void failNextStarts(int count);
    // Timers started and not cancelled.
    int liveCount();
    bool isLive(PeriodicTimerId id);
    // Successful starts so far.
    int startCount();
    std::uint32_t periodOf(PeriodicTimerId id);

private:
    struct Timer {
        std::uint32_t period = 0;
        std::uint32_t nextDue = 0;
        PeriodicTimerCallback callback = nullptr;
        void* user = nullptr;
        bool cancelled = false;
        bool running = false;
        std::thread::id runner;
    };

    // Runs one timer's callback if it is still live; with dueOnly only when
    // its next tick has come (and then schedules the one after).
    void fire(PeriodicTimerId id, bool dueOnly);

    std::mutex mutex;
    std::condition_variable changed;
    std::map<PeriodicTimerId, Timer> timers;
    std::uint32_t clock;
    PeriodicTimerId lastId = 0;
    int failing = 0;
    int starts = 0;
};

} // namespace Platform
