#pragma once

#include <string>

namespace Tr {

// Which MIDI a start runs on, from VNX7_SIM_WORLD (a world file) and
// VNX7_MIDI_BACKEND (a system of the machine). Named beside a world, "alsa"
// or "jack" wins: a world exported in the shell for the demonstration is
// easily left behind, a system named on the command line is meant now. Any
// other value of the system (none, or one the machine's choice refuses)
// leaves the world in charge. An empty variable counts as unset.
struct MidiSystemChoice {
    bool onWorld = false;
    // One line when both were given: which one is used and that the other was ignored.
    std::string ignored;
    // What the start asked for, to tell whether a running instance runs on
    // it: "world:<file>" (as the world file was given), "midi:<system>"
    // in lower case, or empty (nothing asked: the machine's own default).
    std::string asked;

    static MidiSystemChoice from(const char* world, const char* backend);
    static MidiSystemChoice fromEnvironment();
};

} // namespace Tr
