#include "engine/TTransStats.h"

namespace Tr {

namespace {

void bump(std::atomic<int32_t>& total, std::atomic<int32_t>* perType, TTransEventType type) noexcept
{
    total.fetch_add(1, std::memory_order_relaxed);
    if (isKnownEventType(type))
        perType[type].fetch_add(1, std::memory_order_relaxed);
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

void TTransStats::reset() noexcept
{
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
