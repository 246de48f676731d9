#pragma once

#include <cstdint>

namespace Tr {

// Type of an event, and of the incoming trigger or outgoing action that
// deals with it. A trigger only ever sees events of its own type.
using TTransEventType = int32_t;

constexpr TTransEventType kEventUnknown = 0;
constexpr TTransEventType kEventMidi = 1;
constexpr TTransEventType kEventKeystroke = 2;
constexpr TTransEventType kEventMouse = 3;
constexpr TTransEventType kEventTimer = 4;
constexpr TTransEventType kEventPresetChange = 5;
constexpr TTransEventType kEventSpecial = 6;
constexpr TTransEventType kEventNone = 7;
constexpr TTransEventType kEventWmMessage = 8;
constexpr TTransEventType kEventImage = 9;
constexpr TTransEventType kEventExecute = 10;
constexpr TTransEventType kEventLegacy = 11;
constexpr TTransEventType kEventTablet = 12;
constexpr TTransEventType kEventScreen = 13;

// Tables indexed by type (statistics, per-preset counts) have this many entries.
constexpr int kEventTypeCount = 14;

inline bool isKnownEventType(TTransEventType type) noexcept
{
    return type >= 0 && type < kEventTypeCount;
}

// What a Special event says in its first argument.
constexpr int32_t kSpecialProcessingDisabled = 0;
constexpr int32_t kSpecialProcessingEnabled = 1;
constexpr int32_t kSpecialProjectOpened = 2;

// Context levels: an outgoing action runs at once only when the event's level
// is at least the level the action requires (and it has no delay).
constexpr int32_t kLevelInput = 0;     // MIDI, Timer and Preset Change events
constexpr int32_t kLevelPosted = 1;    // Special events, translated on the dispatcher
constexpr int32_t kLevelUnknown = 2;   // required by actions nobody knows
constexpr int32_t kLevelDispatcher = 3; // required by preset changes and file execution

// "MIDI", "Preset Change", ...; "Unknown" for 0 and for any number outside the table.
const char* eventTypeName(TTransEventType type) noexcept;

} // namespace Tr
