#pragma once

#include <memory>
#include <string>

namespace Platform {

// One of the host's real MIDI systems, driving the device world as the
// simulated machine does: while it lives, the host's MIDI ports (other
// programs', and hardware) are devices of the world, plugged and unplugged
// as they come and go, their input fed into it, and what the program sends
// to them carried out; every port of the virtual bus is a port that other
// programs of the host see and use. Destroying it unplugs its devices and
// takes its ports away.
class HostMidiBackend {
public:
    virtual ~HostMidiBackend() = default;

    // The system's name as a person knows it ("ALSA sequencer", "JACK").
    virtual std::string systemName() const = 0;
};

// Opens a backend, or null with the reason in whyNot.
using HostMidiBackendOpener = std::unique_ptr<HostMidiBackend> (*)(std::string& whyNot);

} // namespace Platform
