#pragma once

#include "engine/TTransEventType.h"

#include <cstdint>

namespace Tr {

// Bits reported to the activity light after each translated event and action.
using ActivityBits = uint32_t;

constexpr ActivityBits kActivityTranslating = 0x1;
constexpr ActivityBits kActivityMidiInput = 0x2;
constexpr ActivityBits kActivityMidiOutput = 0x4;
constexpr ActivityBits kActivityMidiTimeClock = 0x8;
constexpr ActivityBits kActivityMidiActiveSensing = 0x10;
constexpr ActivityBits kActivityTimerInput = 0x20;
constexpr ActivityBits kActivityTimerOutput = 0x40;
constexpr ActivityBits kActivityKeystrokeInput = 0x80;
constexpr ActivityBits kActivityKeystrokeOutput = 0x100;
constexpr ActivityBits kActivityMouseInput = 0x200;
constexpr ActivityBits kActivityMouseOutput = 0x400;
constexpr ActivityBits kActivityMessageOutput = 0x800;
constexpr ActivityBits kActivityMidiThru = 0x1000;
constexpr ActivityBits kActivityOtherIn = 0x2000;
constexpr ActivityBits kActivityOtherOut = 0x4000;
constexpr ActivityBits kActivityCustomIn = 0x8000;
constexpr ActivityBits kActivityCustomOut = 0x10000;

// The bit an event of this type sets when translated (incoming), or an
// outgoing action of this type sets when it succeeded; 0 when there is none.
ActivityBits activityBitForType(bool incoming, TTransEventType type) noexcept;

} // namespace Tr
