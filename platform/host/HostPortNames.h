#pragma once

#include <string>

namespace Platform {

// A host MIDI port's name as the port layer shows the device: at most
// MAXPNAMELEN - 1 bytes, cut at a character boundary (host names are UTF-8).
// Names that come out the same are told apart by the MIDI manager's own
// numbering, as on any machine.
std::string hostDeviceName(const std::string& hostName);

// The interface path of every port of one owner on a host MIDI system: the
// ports of one program (a client of the sequencer or of JACK) or of one
// device bridged in by another program share it, and no other port has it,
// so the controller discovery pairs a unit's input and output by it.
// system: "alsa", "jack"; owner: what the ports have in common there.
std::string hostInterfacePath(const std::string& system, const std::string& owner);

} // namespace Platform
