#pragma once

// The three lights of the main window's activity monitor, left to right.

#include "engine/ActivityBits.h"

namespace Tr {

// MIDI input, time clock, active sensing, keystroke input, mouse input.
constexpr ActivityBits kInputLightMask = kActivityMidiInput | kActivityMidiTimeClock | kActivityMidiActiveSensing |
                                         kActivityKeystrokeInput | kActivityMouseInput;
// Translating, timer input and output, other input and output.
constexpr ActivityBits kTranslatingLightMask =
    kActivityTranslating | kActivityTimerInput | kActivityTimerOutput | kActivityOtherIn | kActivityOtherOut;
// MIDI output, keystroke output, mouse output, message output, MIDI thru.
constexpr ActivityBits kOutputLightMask = kActivityMidiOutput | kActivityKeystrokeOutput | kActivityMouseOutput |
                                          kActivityMessageOutput | kActivityMidiThru;

static_assert(kInputLightMask == 0x29A && kTranslatingLightMask == 0x6061 && kOutputLightMask == 0x1D04);

constexpr int kLightFrameCount = 4;
constexpr const char* kLightFrameBase = "led";                  // led0.png .. led3.png
constexpr const char* kTranslatingFrameBase = "ledTranslating";  // the middle light's own frames

} // namespace Tr
