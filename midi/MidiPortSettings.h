#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class MidiManager;
class TIniFile;

// Keeps the ports in use in the settings sections "MIDI.in" and "MIDI.out",
// so that they are wanted open again at the next start, also while their
// device is unplugged. Both operations do nothing while the manager's port
// settings are disabled.
//
// Each stored port is "Name"n (the display name) and "Options"n: flag
// characters ("T"/"F") followed by the factory tag in hexadecimal. Inputs:
// pass active sensing, pass clock, virtual port tag, "IntM" tag, then the
// tag digits. Outputs: virtual port tag, "IntM" tag, then the tag digits.
class MidiPortSettings {
public:
    // What one stored port says.
    struct StoredPort {
        TString name;
        uint32_t tag = 0;
        bool passActiveSensing = true;
        bool passClock = true;
    };

    static void load(MidiManager& manager, const TIniFile& settings);
    static void save(MidiManager& manager, TIniFile& settings);

    // One key pair of a section (empty texts for missing keys); the pass
    // flags keep the values they come with unless the options name them.
    static void readStoredPort(const TIniFile& settings, bool isInput, int n, StoredPort& port);
    static TString formatOptions(bool isInput, uint32_t tag, bool passActiveSensing, bool passClock);
};

} // namespace Tr
