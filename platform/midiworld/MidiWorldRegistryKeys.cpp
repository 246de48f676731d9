// The registry keys of the world's USB devices: the keys a plugged device
// writes and the interface path derived from its identity.

#include "platform/midiworld/MidiWorld.h"

namespace Platform {

std::string MidiWorld::usbInterfacePath(const UsbIdentity& usb)
{
    return "\\\\?\\usb#" + usb.hardwareId + "#" + usb.instanceId + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
}

void MidiWorld::addUsbKeys(const UsbIdentity& usb)
{
    const std::string portKey = std::string(UsbEnumRoot) + usb.hardwareId + "\\" + usb.instanceId;
    reg.setValue(portKey, "Service", usb.service);
    if (!usb.friendlyName.empty())
        reg.setValue(portKey, "FriendlyName", usb.friendlyName);
    if (!usb.locationInformation.empty())
        reg.setValue(portKey, "LocationInformation", usb.locationInformation);
    const std::size_t amp = usb.hardwareId.rfind('&');
    if (!usb.deviceKey.empty() && amp != std::string::npos) {
        const std::string parentKey = std::string(UsbEnumRoot) + usb.hardwareId.substr(0, amp) + "\\" + usb.deviceKey;
        reg.setValue(parentKey, "ParentIdPrefix", usb.parentIdPrefix);
    }
}

} // namespace Platform
