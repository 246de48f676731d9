#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class MMDevIn;
class MMDevOut;

// One controller unit as the discovery knows it, or one port being probed.
// The discovery owns its records; the unit binding works on copies
// (VNX7DeviceDiscovery::copyUnitRecords). The entries are the MIDI manager's,
// which live as long as the program.
struct VNX7_DiscoveryData {
    // Unit types; 3 until the unit is identified.
    static constexpr int32_t kDeck = 0;
    static constexpr int32_t kMixer = 1;
    static constexpr int32_t kUnidentified = 3;
    static constexpr int kSerialLength = 6;

    MMDevIn* input = nullptr;   // null when detached
    MMDevOut* output = nullptr; // null when detached or not found
    // The input port was open or wanted open before the discovery came: the
    // discovery never closes it.
    bool wasOpen = false;
    // Its ports are to be labelled and handed to the manager at the pass's end.
    bool changed = false;
    bool needsSerial = true;
    bool needsIdentity = true;
    TString serial;
    // The device interface path of the input port: identifies the unit from
    // pass to pass and pairs its two ports.
    TString interfacePath;
    int32_t type = kUnidentified;
    // From the Identity Reply: bytes 12, 13 (+ 2008), 14 and 15.
    int32_t version[4] = {0, 0, 0, 0};

    // A six-character serial and a known type.
    bool isComplete() const { return serial.length() == kSerialLength && type != kUnidentified; }
    // Complete, with both entries, both present: what the unit binding takes.
    bool isUsable() const;
};

} // namespace Tr
