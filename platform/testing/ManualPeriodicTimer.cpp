/*
 * Drives periodic timers from a clock that moves only through advance and setNow. start adds an
 * entry to a map guarded by one mutex; advance and tick copy the ids and pass them to fire, which
 * runs the callback on the calling thread with the mutex released. A callback may therefore start
 * or cancel timers itself. An entry cancelled during its callback stays in the map until that
 * callback returns, so isDone stays false until then.
 */
#include "platform/testing/ManualPeriodicTimer.h"

#include <vector>

namespace Platform {

ManualPeriodicTimerBackend::ManualPeriodicTimerBackend(std::uint32_t startTime) : clock(startTime)
{
    setPeriodicTimerBackend(this);
}

ManualPeriodicTimerBackend::~ManualPeriodicTimerBackend()
{
    // If another backend has been installed since, it stays in place.
    if (getPeriodicTimerBackend() == this)
        setPeriodicTimerBackend(nullptr);
}

std::uint32_t ManualPeriodicTimerBackend::now()
{
    std::lock_guard<std::mutex> guard(mutex);
    return clock;
}

PeriodicTimerId ManualPeriodicTimerBackend::start(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (periodMs == 0 || callback == nullptr)
        return 0;
    // Invalid arguments are turned away above, so they do not use up a planned failure.
    if (failing > 0) {
        --failing;
        return 0;
    }
    // 0 is the failure result, so the counter skips it on wrapping, along with ids still in the
    // map.
    do {
        ++lastId;
    } while (lastId == 0 || timers.count(lastId) != 0);
    Timer& timer = timers[lastId];
    timer.period = periodMs;
    // The sum may wrap: clock 0xFFFFFFFE with period 5 gives nextDue 3.
    timer.nextDue = clock + periodMs;
    timer.callback = callback;
    timer.user = user;
    ++starts;
    return lastId;
}

bool ManualPeriodicTimerBackend::cancel(PeriodicTimerId id)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = timers.find(id);
    if (it == timers.end() || it->second.cancelled)
        return false;
    it->second.cancelled = true;
    // A running entry is left for fire to erase; erasing it here would let join and isDone report
    // the timer finished while its callback still runs.
    if (!it->second.running)
        timers.erase(it);
    return true;
}

void ManualPeriodicTimerBackend::join(PeriodicTimerId id)
{
    std::unique_lock<std::mutex> guard(mutex);
    // Waits out a callback in progress, not the life of the timer: an idle live timer returns at
    // once. The runner's own thread is let through, or a callback joining its own timer would wait
    // for itself forever.
    auto running = [&] {
        auto it = timers.find(id);
        return it != timers.end() && it->second.running && it->second.runner != std::this_thread::get_id();
    };
    changed.wait(guard, [&] { return !running(); });
}

bool ManualPeriodicTimerBackend::isDone(PeriodicTimerId id)
{
    std::lock_guard<std::mutex> guard(mutex);
    return timers.count(id) == 0;
}

void ManualPeriodicTimerBackend::setNow(std::uint32_t time)
{
    std::lock_guard<std::mutex> guard(mutex);
    clock = time;
    // Timers follow the clock rather than catching up on a jump.
    for (auto& entry : timers)
        entry.second.nextDue = clock + entry.second.period;
}

void ManualPeriodicTimerBackend::advance(std::uint32_t ms)
{
    for (std::uint32_t i = 0; i < ms; ++i) {
        // Callbacks may change the map, so the loop walks a copy of the ids. A timer started by a
        // callback gets its first chance on the next millisecond.
        std::vector<PeriodicTimerId> ids;
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++clock;
            for (const auto& entry : timers)
                ids.push_back(entry.first);
        }
        for (PeriodicTimerId id : ids)
            fire(id, true);
    }
}

void ManualPeriodicTimerBackend::tick()
{
    std::vector<PeriodicTimerId> ids;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& entry : timers)
            ids.push_back(entry.first);
    }
    for (PeriodicTimerId id : ids)
        fire(id, false);
}

void ManualPeriodicTimerBackend::fire(PeriodicTimerId id, bool dueOnly)
{
    PeriodicTimerCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = timers.find(id);
        // The running check keeps a callback that calls advance or tick from entering itself
        // again.
        if (it == timers.end() || it->second.cancelled || it->second.running)
            return;
        Timer& timer = it->second;
        if (dueOnly) {
            // The signed difference works across the wrap while the two times are less than 2^31
            // ms apart: clock 1 and nextDue 0xFFFFFFFF give 2, so it is due; clock 0xFFFFFFFF and
            // nextDue 3 give -4, so it is not.
            if (static_cast<std::int32_t>(clock - timer.nextDue) < 0)
                return;
            timer.nextDue += timer.period;
        }
        timer.running = true;
        timer.runner = std::this_thread::get_id();
        callback = timer.callback;
        user = timer.user;
    }
    callback(user);
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = timers.find(id);
        if (it != timers.end()) {
            it->second.running = false;
            if (it->second.cancelled)
                timers.erase(it);
        }
    }
    changed.notify_all();
}

void ManualPeriodicTimerBackend::failNextStarts(int count)
{
    std::lock_guard<std::mutex> guard(mutex);
    failing = count;
}

int ManualPeriodicTimerBackend::liveCount()
{
    std::lock_guard<std::mutex> guard(mutex);
    int live = 0;
    for (const auto& entry : timers)
        live += entry.second.cancelled ? 0 : 1;
    return live;
}

bool ManualPeriodicTimerBackend::isLive(PeriodicTimerId id)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = timers.find(id);
    return it != timers.end() && !it->second.cancelled;
}

int ManualPeriodicTimerBackend::startCount()
{
    std::lock_guard<std::mutex> guard(mutex);
    return starts;
}

std::uint32_t ManualPeriodicTimerBackend::periodOf(PeriodicTimerId id)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = timers.find(id);
    return it == timers.end() ? 0 : it->second.period;
}

} // namespace Platform
