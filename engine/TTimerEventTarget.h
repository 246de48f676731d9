#pragma once

#include <cstdint>

namespace Tr {

class TRuntimeDispatcherImpl;
struct TTransEvent;

// What the named timers need of the engine; the engine implements it and
// hands itself to the timer manager (TTTManager::setEngine).
class TTimerEventTarget {
public:
    // Translates a Timer event at once on the calling thread (the timer
    // thread) and reports its activity bits.
    virtual void translateTimerEvent(TTransEvent& event) = 0;

    // The engine's dispatcher, for Timer events posted by timer actions; null
    // when there is none.
    virtual TRuntimeDispatcherImpl* getTimerDispatcher() = 0;

    // Ticks of the timer that came too late and were skipped (the late one
    // ran once in their place), for the engine's statistics.
    virtual void timerTicksSkipped(int32_t count) = 0;

protected:
    ~TTimerEventTarget() = default;
};

} // namespace Tr
