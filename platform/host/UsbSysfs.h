#pragma once

#include "platform/midiworld/MidiWorld.h"

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// What sysfs tells of a sound card: where its device sits and, for a card on
// a USB device, the identity the port layer shows for such a device:
// - hardware id VID_vvvv&PID_pppp&MI_ii from the device's idVendor and
//   idProduct and the card interface's bInterfaceNumber;
// - the device key: the device's USB serial, or, when it reports none (or one
//   that cannot name a registry key), a key made from its place on the bus;
// - instance id: a prefix made from the serial (so a unit keeps it in any
//   socket) or, without one, from the place on the bus, and the interface;
// - friendly name: the device's product name.
// All ports of one card so share their interface path, and no other card's.
class UsbSysfs {
public:
    struct Card {
        std::string devicePath; // the card's device below the sysfs root; empty when it has none
        std::optional<MidiWorld::UsbIdentity> usb;
    };

    // root: where sysfs is mounted; tests give a tree of their own.
    explicit UsbSysfs(std::filesystem::path root = "/sys") : root(std::move(root)) {}

    // Nothing when sysfs has no such card.
    std::optional<Card> card(int number) const;

private:
    std::filesystem::path root;
};

} // namespace Platform
