// Benchmarks of the engine's runtime paths.
#include <benchmark/benchmark.h>

#include "engine/TRuntimeDispatcherHost.h"
#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/ZRWLock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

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

BENCHMARK_MAIN();
