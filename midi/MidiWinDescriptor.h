#pragma once

#include "midi/MidiDeviceDescriptor.h"

namespace Tr {

// A system MIDI device as the driver and the USB part of the registry
// describe it. Its factory is always the MidiWinFactory.
class MidiDeviceDescriptorWin : public MidiDeviceDescriptor {
public:
    // Queries the device at once.
    MidiDeviceDescriptorWin(bool isInput, int index);
    ~MidiDeviceDescriptorWin() override;
    MidiDeviceDescriptor* clone() const override;

    // Reads of one device's path and name that disagree (the device list
    // changed in between) are tried this often before the last one stands.
    static constexpr int kConsistentReadAttempts = 4;

    // Brings the descriptor up to date with the device now at its index;
    // true when it changed.
    bool queryDevice();

    const TString& getCapsName() const { return capsName; }
    const TString& getUsbName() const { return usbName; }
    bool hasCapsError() const { return capsError; }

    // Below major version 6 the registry's names replace the driver's.
    static bool isOldWindowsVersion();

    // The position in the factory's list of the device with that system
    // index (the device number the driver uses; the mapper's is -1).
    static int listIndexOf(bool isInput, int systemIndex);

protected:
    MidiDeviceDescriptorWin(const MidiDeviceDescriptorWin& other);

    bool queryInterfacePath();
    bool queryCaps();
    bool lookupUsbNames();
    // The device number the driver uses: outputs behind the mapper are one lower.
    int systemIndex() const;

    TString capsName;
    TString usbName;
    bool capsError;
};

} // namespace Tr
