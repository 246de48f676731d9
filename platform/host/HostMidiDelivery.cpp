/*
 * Hands one whole MIDI message to a world device or a bus port, choosing the long or the short
 * call by whether its first byte is F0. Empty messages are ignored.
 */
#include "platform/host/HostMidiDelivery.h"

#include "foundation/MidiMessageLength.h"

#include <vector>

namespace Platform {

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;

bool isSysEx(const std::uint8_t* bytes, std::size_t length)
{
    return length > 0 && bytes[0] == kSysExStart;
}

} // namespace

void feedWorldDevice(MidiWorld& world, MidiWorld::DeviceId device, const std::uint8_t* bytes, std::size_t length)
{
    if (length == 0)
        return;
    if (isSysEx(bytes, length)) {
        world.feedSysEx(device, std::vector<std::uint8_t>(bytes, bytes + length));
        return;
    }
    // Short messages may have one to three bytes; absent data bytes become 0, so C0 05 is fed as
    // C0, 05, 00.
    world.feedShort(device, bytes[0], length > 1 ? bytes[1] : 0, length > 2 ? bytes[2] : 0);
}

bool writeBusPort(VirtualMidiBus& bus, const std::u16string& port, const std::uint8_t* bytes, std::size_t length)
{
    if (length == 0)
        return false;
    if (isSysEx(bytes, length))
        return bus.writeLong(port, std::vector<std::uint8_t>(bytes, bytes + length));
    return bus.writeShort(port, Tr::packShortMessage(bytes, static_cast<std::uint32_t>(length)));
}

} // namespace Platform
