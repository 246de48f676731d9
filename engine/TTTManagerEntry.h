#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TTimerCustomCallback;

constexpr int32_t kTimerEndless = -1;

// One named timer. Times are milliseconds of a 32-bit clock that wraps, so
// they are only ever compared by signed difference.
class TTTManagerEntry {
public:
    TTTManagerEntry() = default;
    virtual ~TTTManagerEntry() = default;

    int32_t nameId = 0;
    uint32_t due = 0;
    uint32_t interval = 0;
    // Firings left: kTimerEndless, n > 0, or 0 when finished.
    int32_t repeats = 0;
    TTimerCustomCallback* callback = nullptr;
    TString name;

    bool isFinished() const noexcept { return repeats == 0; }

    // True when the timer fires at this time; then advances it. A timer without
    // end skips the periods it missed; a counted one fires once per call until
    // it has caught up. A timer with more than one firing left (or without end)
    // and interval 0 never fires: it would fire on every tick.
    bool checkDue(uint32_t now) noexcept;
};

} // namespace Tr
