#pragma once

#include "engine/TTransEventType.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// Counters of the translation. Every translating thread bumps them without a
// lock; the statistics label reads and zeroes them twice a second.
class TTransStats {
public:
    TTransStats();
    virtual ~TTransStats();
    TTransStats(const TTransStats&) = delete;
    TTransStats& operator=(const TTransStats&) = delete;

    std::atomic<int32_t> events;   // events translated
    std::atomic<int32_t> triggers; // incoming triggers that matched
    std::atomic<int32_t> actions;  // outgoing actions run at once or queued
    std::atomic<int32_t> eventsPerType[kEventTypeCount];
    std::atomic<int32_t> triggersPerType[kEventTypeCount];
    // Indexed by the type of the event that caused the action.
    std::atomic<int32_t> actionsPerType[kEventTypeCount];
    // Ticks of the named timers' 2 ms timer that never ran: a tick that came
    // late ran once in their place. A total since the last reset, which the
    // statistics label leaves alone.
    std::atomic<int32_t> timerTicksSkipped;

    // One more of each; a type outside the table counts only in the total.
    void countEvent(TTransEventType eventType) noexcept;
    void countTrigger(TTransEventType eventType) noexcept;
    void countAction(TTransEventType eventType) noexcept;
    void countSkippedTimerTicks(int32_t count) noexcept;

    void reset() noexcept;
};

} // namespace Tr
