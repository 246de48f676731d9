#include "engine/TTransStats.h"

namespace Tr {

namespace {

// A plain load and store instead of a locked add: these counters feed a
// statistics label, and on the MIDI input path a locked add per counter costs
// more than the rest of a one-to-one translation. Two threads counting at the
// same instant may lose one count; nothing depends on exact totals.
void increment(std::atomic<int32_t>& counter) noexcept
{
    const auto next = static_cast<uint32_t>(counter.load(std::memory_order_relaxed)) + 1u; // wraps like the clock
    counter.store(static_cast<int32_t>(next), std::memory_order_relaxed);
}

void bump(std::atomic<int32_t>& total, std::atomic<int32_t>* perType, TTransEventType type) noexcept
{
    increment(total);
    if (isKnownEventType(type))
        increment(perType[type]);
}

} // namespace

TTransStats::TTransStats()
{
    reset();
}

TTransStats::~TTransStats() = default;

void TTransStats::countEvent(TTransEventType eventType) noexcept
{
    bump(events, eventsPerType, eventType);
}

void TTransStats::countTrigger(TTransEventType eventType) noexcept
{
    bump(triggers, triggersPerType, eventType);
}

void TTransStats::countAction(TTransEventType eventType) noexcept
{
    bump(actions, actionsPerType, eventType);
}

void TTransStats::countSkippedTimerTicks(int32_t count) noexcept
{
    // A retired timer's last tick may still count while the new timer ticks:
    // an atomic add loses neither count (it wraps, as the other counters do).
    timerTicksSkipped.fetch_add(count, std::memory_order_relaxed);
}

void TTransStats::reset() noexcept
{
    timerTicksSkipped.store(0, std::memory_order_relaxed);
    events.store(0, std::memory_order_relaxed);
    triggers.store(0, std::memory_order_relaxed);
    actions.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kEventTypeCount; ++i) {
        eventsPerType[i].store(0, std::memory_order_relaxed);
        triggersPerType[i].store(0, std::memory_order_relaxed);
        actionsPerType[i].store(0, std::memory_order_relaxed);
    }
}

} // namespace Tr
