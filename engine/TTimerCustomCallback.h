#pragma once

#include "foundation/TString.h"

namespace Tr {

// An internal timer's own work, done instead of a Timer event (the held-key
// repeat of the keystroke action). Called on the timer thread while the timer
// manager's lock is held: it must be short and must not wait for another
// thread that needs the manager.
class TTimerCustomCallback {
public:
    virtual void timerFired(const TString& name) = 0;

protected:
    ~TTimerCustomCallback() = default;
};

} // namespace Tr
