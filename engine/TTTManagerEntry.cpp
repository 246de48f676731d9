/*
 * Decides whether a timer fires at the given time and, if it does, moves its due time on and
 * counts down limited firings.
 */
#include "engine/TTTManagerEntry.h"

namespace Tr {

bool TTTManagerEntry::checkDue(uint32_t now) noexcept
{
    if (interval == 0 && repeats != 1)
        return false;
    if (static_cast<int32_t>(now - due) < 0)
        return false;
    due += interval;
    if (repeats == kTimerEndless) {
        if (static_cast<int32_t>(now - due) > 0) {
            if (interval == 0) {
                due = now;
            } else {
                // The first due time at or after now, in whole intervals.
                const uint32_t behind = now - due;
                // With due 100, interval 10 and now 135, due is already 110 here, behind is 25,
                // and three intervals bring it to 140.
                due += ((behind + interval - 1) / interval) * interval;
            }
        }
    } else if (repeats > 0) {
        --repeats;
    }
    return true;
}

} // namespace Tr
