#include "platform/win/PeriodicTimer.h"

#include "foundation/Clock.h"
#include "foundation/RealTimeScheduling.h"
#include "foundation/ZEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Platform {

namespace {

// Below the runtime dispatcher's.
constexpr int kTimerRealTimePriority = 15;

// How long after the start of a millisecond a tick is due.
constexpr auto kTickPhase = std::chrono::microseconds(100);

// One timer of the thread backend. The thread keeps its record alive through
// its own shared pointer, so a timer whose owner never joins it cleans up
// after itself.
struct ThreadTimer {
    // The ticking thread waits on these alone: no lock that a thread of normal
    // priority could hold while the timer should tick.
    std::atomic<bool> cancelled{false};
    Tr::ZEvent cancelledSignal;
    // For join.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread::id thread;
};

class ThreadTimerBackend : public PeriodicTimerBackend {
public:
    std::uint32_t now() override { return Tr::getElapsedMillis(); }

    PeriodicTimerId start(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user) override
    {
        if (periodMs == 0 || callback == nullptr)
            return 0;
        auto timer = std::make_shared<ThreadTimer>();
        PeriodicTimerId id;
        {
            std::lock_guard<std::mutex> guard(mutex);
            id = nextId();
            timers[id] = timer;
        }
        try {
            std::thread(&ThreadTimerBackend::run, this, id, timer, periodMs, callback, user).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> guard(mutex);
            timers.erase(id);
            return 0;
        }
        return id;
    }

    bool cancel(PeriodicTimerId id) override
    {
        std::shared_ptr<ThreadTimer> timer = find(id);
        if (!timer)
            return false;
        if (timer->cancelled.exchange(true))
            return false;
        timer->cancelledSignal.set();
        return true;
    }

    void join(PeriodicTimerId id) override
    {
        std::shared_ptr<ThreadTimer> timer = find(id);
        if (!timer)
            return;
        std::unique_lock<std::mutex> guard(timer->mutex);
        if (timer->thread == std::this_thread::get_id())
            return;
        timer->changed.wait(guard, [&] { return timer->finished; });
    }

    bool isDone(PeriodicTimerId id) override { return !find(id); }

private:
    PeriodicTimerId nextId()
    {
        // Skips 0 and identifiers still in use after the counter wrapped.
        do {
            ++lastId;
        } while (lastId == 0 || timers.count(lastId) != 0);
        return lastId;
    }

    std::shared_ptr<ThreadTimer> find(PeriodicTimerId id)
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = timers.find(id);
        return it == timers.end() ? nullptr : it->second;
    }

    void run(PeriodicTimerId id, std::shared_ptr<ThreadTimer> timer, std::uint32_t periodMs,
             PeriodicTimerCallback callback, void* user)
    {
        using Clock = std::chrono::steady_clock;
        // Ticks drive held keys and named timers: keep them on time where allowed.
        Tr::requestRealTimeScheduling(kTimerRealTimePriority);
        const auto period = std::chrono::milliseconds(periodMs);
        // Absolute deadlines on the monotonic clock, a little after the start
        // of a millisecond of the timers' clock: a late wake does not move the
        // ticks after it, and a tick that wakes up to most of a millisecond
        // late still reads the time it was meant for, so a due timer does not
        // slip to the next tick.
        auto next = Tr::elapsedMillisStart(Clock::now()) + period + kTickPhase;
        {
            // Lets join recognise a call from inside the callback.
            std::lock_guard<std::mutex> guard(timer->mutex);
            timer->thread = std::this_thread::get_id();
        }
        for (;;) {
            // Only cancel signals: a wake before the deadline is the end.
            if (timer->cancelled.load() || timer->cancelledSignal.waitUntil(next) || timer->cancelled.load())
                break;
            callback(user);
            next += period;
            const auto current = Clock::now();
            if (next <= current) {
                // Behind: the late tick ran once; the missed ones are skipped
                // instead of fired in a burst (the timer manager counts them).
                const auto behind = current - next;
                next += (behind / period + 1) * period;
            }
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            timers.erase(id);
        }
        {
            std::lock_guard<std::mutex> guard(timer->mutex);
            timer->finished = true;
        }
        timer->changed.notify_all();
    }

    std::mutex mutex; // guards timers and lastId
    std::map<PeriodicTimerId, std::shared_ptr<ThreadTimer>> timers;
    PeriodicTimerId lastId = 0;
};

ThreadTimerBackend& threadBackend()
{
    // Never destroyed: a timer thread may still be ending while the process exits.
    static ThreadTimerBackend* backend = new ThreadTimerBackend();
    return *backend;
}

std::atomic<PeriodicTimerBackend*> installed{nullptr};

PeriodicTimerBackend& backend()
{
    PeriodicTimerBackend* current = installed.load();
    return current != nullptr ? *current : threadBackend();
}

} // namespace

PeriodicTimerId startPeriodicTimer(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user)
{
    return backend().start(periodMs, callback, user);
}

bool cancelPeriodicTimer(PeriodicTimerId id)
{
    if (id == 0)
        return false;
    return backend().cancel(id);
}

void joinPeriodicTimer(PeriodicTimerId id)
{
    if (id != 0)
        backend().join(id);
}

bool isPeriodicTimerDone(PeriodicTimerId id)
{
    return id == 0 || backend().isDone(id);
}

std::uint32_t periodicTimerNow()
{
    return backend().now();
}

void beginTimerResolution(std::uint32_t /*ms*/) {}

void endTimerResolution(std::uint32_t /*ms*/) {}

void setPeriodicTimerBackend(PeriodicTimerBackend* newBackend)
{
    installed.store(newBackend);
}

PeriodicTimerBackend* getPeriodicTimerBackend()
{
    return &backend();
}

} // namespace Platform
