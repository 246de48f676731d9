/*
 * Gives the display name of an event type, range-checking the number first so that an unknown one
 * cannot index outside the table.
 */
#include "engine/TTransEventType.h"

namespace Tr {

const char* eventTypeName(TTransEventType type) noexcept
{
    static const char* const kNames[kEventTypeCount] = {
        "Unknown", "MIDI",    "Keystroke", "Mouse",   "Timer",  "Preset Change", "Special",
        "None",    "WM Message", "Image",  "Execute", "Legacy", "Tablet",        "Screen",
    };
    if (!isKnownEventType(type))
        return kNames[kEventUnknown];
    return kNames[type];
}

} // namespace Tr
