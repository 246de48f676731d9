#pragma once

#include "platform/host/AlsaSequencer.h"
#include "platform/host/UsbSysfs.h"
#include "platform/midiworld/MidiWorld.h"

#include <optional>

namespace Platform {

// What one port of the sequencer is in the device world: an input device
// when the program may read from it (readable and open to subscription), an
// output device when it may write to it, or both; named by the port's name as
// other programs show it, cut to the length a device name may have. The ports
// of a sound card get the card's interface path (with its USB identity when
// the card is on a USB device), the ports of a program its client's path.
struct AlsaPortDevice {
    bool input = false;
    bool output = false;
    bool card = false; // a port of a sound card: what it is sent goes into the card's buffer
    MidiWorld::DeviceSpec spec;

    // Nothing for a port that is no MIDI port open to others (the system's
    // own ports, ports that allow no subscription or no routing).
    static std::optional<AlsaPortDevice> describe(const AlsaSeqClientInfo& client, const AlsaSeqPortInfo& port,
                                                  const UsbSysfs& sysfs);

    // The same devices under the same name, path and identity.
    bool operator==(const AlsaPortDevice& other) const;
    bool operator!=(const AlsaPortDevice& other) const { return !(*this == other); }
};

} // namespace Platform
