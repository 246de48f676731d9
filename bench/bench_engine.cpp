// Benchmarks of the engine's runtime paths.
#include <benchmark/benchmark.h>

#include "engine/TRuntimeDispatcherHost.h"
#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTTManager.h"
#include "engine/TTimerEventTarget.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/ZRWLock.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <sched.h>

// Every heap allocation of the program, on any thread, is counted, so a
// benchmark can report how many its loop made per item. The replacement
// operators pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<int64_t> allocationCount{0};
} // namespace

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the engine: the queued action only notes when it ran.
class TimingHost : public Tr::TRuntimeDispatcherHost {
public:
    bool isRunning() override { return true; }
    Tr::ZRWLock* getTranslationLock() override { return &translationLock; }
    void processPostedEvent(Tr::TTransEvent&) override {}
    void retainTranslator(Tr::TTransMsg*) override { pending.fetch_add(1, std::memory_order_relaxed); }
    void releaseTranslator(Tr::TTransMsg*) override { pending.fetch_sub(1, std::memory_order_relaxed); }
    bool hasLeftPreset(Tr::TTransMsg*) override { return false; }
    void executeOutgoing(Tr::TTransMsg*, Tr::TTransContext&, Tr::ActivityBits&) override
    {
        ranAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    Tr::TTransEventType getOutgoingType(Tr::TTransMsg*) override { return Tr::kEventKeystroke; }

    Tr::ZRWLock translationLock;
    std::atomic<int32_t> pending{0};
    std::atomic<Clock::rep> ranAt{0};
};

Tr::TTransMsg* someTranslator()
{
    static int stand_in = 0;
    return reinterpret_cast<Tr::TTransMsg*>(&stand_in);
}

double percentile(std::vector<double>& samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

} // namespace

// Time from queuing an undelayed action on a producer thread until the
// dispatcher thread runs it (one action in flight at a time, so each sample
// includes waking the idle thread).
static void BM_DispatcherQueueToRun(benchmark::State& state)
{
    TimingHost host;
    Tr::TRuntimeDispatcherImpl dispatcher(host);
    int32_t locals[Tr::kLocalVariableCount] = {};
    Tr::TTransContext context;
    context.translator = someTranslator();
    context.locals = locals;
    std::vector<double> samples;
    samples.reserve(1 << 22);

    const int64_t allocationsBefore = allocationCount.load();
    for (auto _ : state) {
        host.ranAt.store(0, std::memory_order_relaxed);
        const Clock::time_point queued = Clock::now();
        dispatcher.scheduleAction(context, 0);
        Clock::rep ran = 0;
        while ((ran = host.ranAt.load(std::memory_order_acquire)) == 0)
            std::this_thread::yield();
        samples.push_back(static_cast<double>(ran - queued.time_since_epoch().count()) *
                          (1e9 * Clock::period::num / Clock::period::den));
    }
    const int64_t allocations = allocationCount.load() - allocationsBefore;
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p99_ns"] = percentile(samples, 0.99);
    state.counters["allocs_per_item"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_DispatcherQueueToRun)->UseRealTime();

// The producer's side alone: what queuing an undelayed action costs the
// translating thread (the dispatcher thread drains the queue meanwhile).
static void BM_DispatcherScheduleAction(benchmark::State& state)
{
    TimingHost host;
    Tr::TRuntimeDispatcherImpl dispatcher(host);
    int32_t locals[Tr::kLocalVariableCount] = {};
    Tr::TTransContext context;
    context.translator = someTranslator();
    context.locals = locals;
    int64_t dropped = 0;
    for (auto _ : state) {
        if (!dispatcher.scheduleAction(context, 0))
            ++dropped;
        // Keep the queue from overflowing: the measured cost is queuing, not
        // the 1 ms pause of a dropped item.
        if (dispatcher.getQueueFillPercent() > 50) {
            state.PauseTiming();
            while (dispatcher.getQueueFillPercent() > 0)
                std::this_thread::yield();
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_DispatcherScheduleAction);

// Stands in for the engine under the named timers: notes when each Timer
// event reached it, on the timer's thread.
class TickStamps : public Tr::TTimerEventTarget {
public:
    static constexpr size_t kCapacity = 8192;

    void translateTimerEvent(Tr::TTransEvent&) override
    {
        const size_t at = count.load(std::memory_order_relaxed);
        if (at < kCapacity) {
            stamps[at] = Clock::now();
            count.store(at + 1, std::memory_order_release);
        }
        if (at == 0)  // once a run: a system call on every tick would be measured too
            realTime.store(sched_getscheduler(0) == SCHED_FIFO, std::memory_order_relaxed);
    }
    Tr::TRuntimeDispatcherImpl* getTimerDispatcher() override { return nullptr; }
    void timerTicksSkipped(int32_t ticks) override { skipped.fetch_add(ticks, std::memory_order_relaxed); }

    std::vector<Clock::time_point> stamps = std::vector<Clock::time_point>(kCapacity);
    std::atomic<size_t> count{0};
    std::atomic<int64_t> skipped{0};
    std::atomic<bool> realTime{false};
};

// The named timers' 2 ms timer, as a timer without end sees it: how far each
// interval between two of its Timer events is from 2 ms, over two seconds per
// iteration, and the ticks that came so late that they were skipped.
static void BM_TimerTickDeviation(benchmark::State& state)
{
    constexpr auto kRun = std::chrono::seconds(2);
    constexpr double kIntervalNs = 2e6;
    TickStamps target;
    Tr::TTTManager* manager = Tr::getTimerManager();
    manager->setEngine(&target);
    std::vector<double> deviations;
    int64_t ticks = 0;
    for (auto _ : state) {
        target.count.store(0);
        manager->startTimer("Tick", 0, 2, 0, nullptr);
        std::this_thread::sleep_for(kRun);
        // Clearing the engine waits for a tick still running, so no stamp
        // lands after the next run's count starts.
        manager->setEngine(nullptr);
        manager->setEngine(&target);
        const size_t stamped = target.count.load(std::memory_order_acquire);
        ticks += static_cast<int64_t>(stamped);
        for (size_t i = 1; i < stamped; ++i) {
            const double interval = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(target.stamps[i] - target.stamps[i - 1]).count());
            deviations.push_back(std::abs(interval - kIntervalNs));
        }
    }
    manager->setEngine(nullptr);
    state.counters["dev_p50_us"] = percentile(deviations, 0.50) / 1000.0;
    state.counters["dev_p99_us"] = percentile(deviations, 0.99) / 1000.0;
    state.counters["dev_max_us"] = percentile(deviations, 1.0) / 1000.0;
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["skipped"] = static_cast<double>(target.skipped.load());
    state.counters["realtime"] = target.realTime.load() ? 1 : 0;
}
BENCHMARK(BM_TimerTickDeviation)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
