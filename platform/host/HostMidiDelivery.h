#pragma once

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// One whole MIDI message that a host port received (a short message, or a
// system-exclusive one from F0 to F7), into the input of a world device.
void feedWorldDevice(MidiWorld& world, MidiWorld::DeviceId device, const std::uint8_t* bytes, std::size_t length);

// The same onto the To side of a virtual bus port, as another program writes
// it there; false when the bus does not take it (no such port, no To side,
// nobody connected).
bool writeBusPort(VirtualMidiBus& bus, const std::u16string& port, const std::uint8_t* bytes, std::size_t length);

} // namespace Platform
