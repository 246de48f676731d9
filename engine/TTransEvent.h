#pragma once

#include "engine/TTransEventType.h"
#include "engine/TransForward.h"
#include "engine/TransVariables.h"

#include <cstdint>

namespace Tr {

// One event offered to the translators. Plain data, copied by value when
// queued; every field a producer does not set stays 0.
struct TTransEvent {
    TTransEvent() = default;

    // A MIDI message from an input, as it starts its translation. Every field
    // is written once with its value: this runs for every incoming message,
    // and clearing the whole event first and then writing the MIDI fields
    // again costs the input path more than the fields themselves.
    TTransEvent(int32_t inputIndex, const uint8_t* bytes, int32_t byteCount, bool handled) noexcept
        : type(kEventMidi),
          level(kLevelInput),
          params(nullptr),
          arg1(inputIndex),
          arg2(0),
          text(nullptr),
          preset(nullptr),
          presetIndex(0),
          translatorIndex(0),
          data(bytes),
          length(byteCount),
          realtime(bytes[0] == 0xF8 || bytes[0] == 0xFE ? 1 : 0),
          passThrough(handled ? 0 : 1)
    {
        // The locals start at 0 through their own initialiser.
    }

    TTransEventType type = kEventUnknown;
    int32_t level = 0;
    TGlobalTranslateParams* params = nullptr; // set when translation starts
    // MIDI: input device index; Preset Change: 1 activated, 0 deactivated;
    // Special: kSpecialProcessingDisabled/Enabled/ProjectOpened; Timer: the timer's name id.
    int32_t arg1 = 0;
    int32_t arg2 = 0;             // Preset Change: the preset's index, or -1
    const char* text = nullptr;   // Preset Change: the preset's name; not owned
    TTransList* preset = nullptr; // the preset being tried
    int32_t presetIndex = 0;
    int32_t translatorIndex = 0;
    const uint8_t* data = nullptr; // MIDI: the received bytes; not owned
    int32_t length = 0;
    int32_t realtime = 0;    // MIDI: first byte 0xF8 or 0xFE
    int32_t passThrough = 0; // MIDI: the message stays unhandled (see the "OutO" option)
    int32_t locals[kLocalVariableCount] = {};
};

} // namespace Tr
