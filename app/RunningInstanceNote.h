#pragma once

// What a running instance tells a later start about itself, and what that
// start then says: where the instance runs and how to end it, when that is
// not what the later start asked for (a demonstration left running on its
// invisible display would otherwise take a start meant for real MIDI).

#include "app/MidiSystemChoice.h"

#include <string>

namespace Tr {

struct RunningInstance {
    std::string runsOn;  // "world:<absolute file>" or "midi:<alsa|jack|none>"
    std::string display; // the X display of its window
    long processId = 0;

    // Three lines, as the hand-over carries them.
    std::string encode() const;
    // False for a text that is no such description (empty: an instance
    // that has not said yet).
    static bool decode(const std::string& text, RunningInstance& instance);
};

// Empty when the running instance runs on what the start asked for (or did
// not say); else the lines that say where it runs and how to end it.
std::string handedOverNote(const std::string& description, const MidiSystemChoice& asked);

} // namespace Tr
