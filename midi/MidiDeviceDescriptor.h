#pragma once

#include "foundation/TString.h"
#include "foundation/ZOwnedList.h"

#include <cstdint>

namespace Tr {

class MidiDeviceFactory;

// Identifies one device of one factory and direction. Owned by exactly one
// holder (a factory list, a manager entry, a port or a merge's scratch list);
// it passes between holders only as a clone.
class MidiDeviceDescriptor {
public:
    MidiDeviceDescriptor();
    MidiDeviceDescriptor(MidiDeviceFactory* factory, bool isInput, int index, const TString& name,
                         const TString& usbDeviceKey, const TString& interfacePath, const TString& rawPortName);

    virtual void assign(const MidiDeviceDescriptor& other);
    virtual ~MidiDeviceDescriptor();
    virtual MidiDeviceDescriptor* clone() const;
    // The identity test of the device merge: same device, possibly renumbered.
    virtual bool matches(const MidiDeviceDescriptor* other) const;
    // Every field equal (factory by object).
    virtual bool equals(const MidiDeviceDescriptor* other) const;
    // Known to the system by an interface path or a USB device key, not by
    // its name alone.
    bool hasSystemIdentity() const { return !interfacePath.isEmpty() || !usbDeviceKey.isEmpty(); }
    // The same kind of factory, direction, interface path and USB device key:
    // one system device (whose several ports share these), whatever its name.
    bool isSameSystemDevice(const MidiDeviceDescriptor* other) const;

    // The name, or "name (n)" for the second and later device of one name.
    TString getDisplayName() const;

    MidiDeviceFactory* getFactory() const { return factory; }
    // The factory's type tag, 0 without factory.
    uint32_t getFactoryTag() const;
    bool isInput() const { return input; }
    int getIndex() const { return index; }
    const TString& getName() const { return name; }
    const TString& getText() const { return text; }
    int getDuplicateNumber() const { return duplicateNumber; }
    TString getInterfacePath() const { return interfacePath; }
    TString getUsbDeviceKey() const { return usbDeviceKey; }
    TString getRawPortName() const { return rawPortName; }

    void setFactory(MidiDeviceFactory* value) { factory = value; }
    void setInput(bool value) { input = value; }
    void setIndex(int value) { index = value; }
    void setName(const TString& value) { name = value; }
    void setText(const TString& value) { text = value; }
    void setDuplicateNumber(int value) { duplicateNumber = value; }
    void setInterfacePath(const TString& value) { interfacePath = value; }
    void setUsbDeviceKey(const TString& value) { usbDeviceKey = value; }
    void setRawPortName(const TString& value) { rawPortName = value; }

    // Forgets the system identity, so the descriptor no longer matches its
    // device (the merge does this when a device moves to another entry).
    void clearIdentity();

protected:
    MidiDeviceDescriptor(const MidiDeviceDescriptor& other);
    MidiDeviceDescriptor& operator=(const MidiDeviceDescriptor& other);

    MidiDeviceFactory* factory;
    bool input;
    int index;
    TString name;
    TString text;
    int duplicateNumber;
    TString interfacePath;
    TString usbDeviceKey;
    TString rawPortName;
};

using MidiDescriptorList = ZOwnedList<MidiDeviceDescriptor*>;

} // namespace Tr
