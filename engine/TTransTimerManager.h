#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TTimerCustomCallback;

// The named timers as their users see them.
class TTransTimerManager {
public:
    // Deletes the timers that have fired their count; returns how many are left.
    virtual int purgeFinished() = 0;
    virtual ~TTransTimerManager() = default;
    // Stops ticking and deletes every timer.
    virtual void killAll() = 0;
    // While paused, due timers advance but fire nothing.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Starts, or re-arms when one of the name exists, an internal timer. repeats
    // 0 (or less) runs without end; negative times count as 0. With a callback
    // the timer calls it instead of producing Timer events.
    virtual void startTimer(const TString& name, int32_t delayMs, int32_t intervalMs, int32_t repeats,
                            TTimerCustomCallback* callback) = 0;
    // Deletes every timer of the name (names ignore case).
    virtual void killTimer(const TString& name) = 0;
    // The positive identifier of the name; 0 for an unknown name unless create.
    virtual int internName(const TString& name, bool create) = 0;
};

} // namespace Tr
