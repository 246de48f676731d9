/*
 * Translates a direction and an event type into one activity bit, or 0 where there is none, by a
 * plain switch without any state.
 */
#include "engine/ActivityBits.h"

namespace Tr {

ActivityBits activityBitForType(bool incoming, TTransEventType type) noexcept
{
    switch (type) {
    case kEventMidi:
        return incoming ? kActivityMidiInput : kActivityMidiOutput;
    case kEventKeystroke:
        return incoming ? kActivityKeystrokeInput : kActivityKeystrokeOutput;
    case kEventMouse:
        return incoming ? kActivityMouseInput : kActivityMouseOutput;
    case kEventTimer:
        return incoming ? kActivityTimerInput : kActivityTimerOutput;
    case kEventWmMessage:
        // Window messages are never produced as events, so they have no input bit.
        return incoming ? 0 : kActivityMessageOutput;
    // These types have no bits of their own and share one per direction, so the light cannot tell
    // them apart.
    case kEventPresetChange:
    case kEventSpecial:
    case kEventNone:
    case kEventImage:
    case kEventExecute:
    case kEventLegacy:
    case kEventTablet:
    case kEventScreen:
        return incoming ? kActivityOtherIn : kActivityOtherOut;
    // A type value not listed above lights nothing.
    default:
        return 0;
    }
}

} // namespace Tr
