/*
 * Decides which sequencer ports count as MIDI devices and what name, path and USB identity each
 * gets. describe() filters a port, derives its directions from the capability bits, then lets a
 * helper fill path and identity together. The equality operator compares those results field by
 * field.
 */
#include "platform/host/AlsaPortDevice.h"

#include "platform/host/HostPortNames.h"

namespace Platform {

namespace {

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kMidiTypes =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;

// Prefers a USB identity, then the card's device path, then the client's name. usb is written only
// in the first case, so a caller that passes it empty finds it still empty after the other two.
std::string interfacePathOf(const AlsaSeqClientInfo& client, const UsbSysfs& sysfs,
                            std::optional<MidiWorld::UsbIdentity>& usb)
{
    if (client.card >= 0) {
        if (std::optional<UsbSysfs::Card> card = sysfs.card(client.card)) {
            if (card->usb) {
                usb = card->usb;
                return MidiWorld::usbInterfacePath(*usb);
            }
            if (!card->devicePath.empty())
                return hostInterfacePath("alsa", card->devicePath);
        }
    }
    return hostInterfacePath("alsa", client.name);
}

bool sameUsb(const std::optional<MidiWorld::UsbIdentity>& a, const std::optional<MidiWorld::UsbIdentity>& b)
{
    // If either side is absent, the two are equal only when both are; past this test both can be
    // dereferenced.
    if (!a || !b)
        return !a && !b;
    return a->hardwareId == b->hardwareId && a->instanceId == b->instanceId && a->deviceKey == b->deviceKey &&
           a->parentIdPrefix == b->parentIdPrefix && a->friendlyName == b->friendlyName;
}

} // namespace

std::optional<AlsaPortDevice> AlsaPortDevice::describe(const AlsaSeqClientInfo& client, const AlsaSeqPortInfo& port,
                                                       const UsbSysfs& sysfs)
{
    if (port.address.client == SND_SEQ_CLIENT_SYSTEM || (port.type & kMidiTypes) == 0 ||
        (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
        return std::nullopt;
    AlsaPortDevice device;
    // Both bits are needed: a port with SND_SEQ_PORT_CAP_READ but without
    // SND_SEQ_PORT_CAP_SUBS_READ is no input.
    device.input = (port.capability & kReadable) == kReadable;
    device.output = (port.capability & kWritable) == kWritable;
    device.card = client.card >= 0;
    if (!device.input && !device.output)
        return std::nullopt;
    device.spec.capsName = hostDeviceName(port.name);
    device.spec.interfacePath = interfacePathOf(client, sysfs, device.spec.usb);
    return device;
}

bool AlsaPortDevice::operator==(const AlsaPortDevice& other) const
{
    return input == other.input && output == other.output && card == other.card && spec.capsName == other.spec.capsName &&
           spec.interfacePath == other.spec.interfacePath && sameUsb(spec.usb, other.spec.usb);
}

} // namespace Platform
