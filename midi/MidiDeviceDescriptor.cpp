/*
 * Describes one MIDI device and compares descriptors at three levels of strictness. The loosest,
 * isSameSystemDevice, ignores names; matches adds name and text but ignores the index; equals
 * compares every field. The factory pointer is borrowed: copies share it and the destructor does
 * not delete it.
 */
#include "midi/MidiDeviceDescriptor.h"

#include "midi/MidiDeviceFactory.h"

namespace Tr {

MidiDeviceDescriptor::MidiDeviceDescriptor()
    : factory(nullptr), input(false), index(0), duplicateNumber(0)
{
}

// The text starts empty and the duplicate number at 0; neither is a parameter.
MidiDeviceDescriptor::MidiDeviceDescriptor(MidiDeviceFactory* factory_, bool isInput_, int index_,
                                           const TString& name_, const TString& usbDeviceKey_,
                                           const TString& interfacePath_, const TString& rawPortName_)
    : factory(factory_),
      input(isInput_),
      index(index_),
      name(name_),
      duplicateNumber(0),
      interfacePath(interfacePath_),
      usbDeviceKey(usbDeviceKey_),
      rawPortName(rawPortName_)
{
}

MidiDeviceDescriptor::MidiDeviceDescriptor(const MidiDeviceDescriptor& other) = default;

MidiDeviceDescriptor& MidiDeviceDescriptor::operator=(const MidiDeviceDescriptor& other) = default;

MidiDeviceDescriptor::~MidiDeviceDescriptor() = default;

void MidiDeviceDescriptor::assign(const MidiDeviceDescriptor& other)
{
    if (this == &other)
        return;
    factory = other.factory;
    input = other.input;
    index = other.index;
    name = other.name;
    text = other.text;
    duplicateNumber = other.duplicateNumber;
    interfacePath = other.interfacePath;
    usbDeviceKey = other.usbDeviceKey;
    rawPortName = other.rawPortName;
}

// The caller owns the returned copy.
MidiDeviceDescriptor* MidiDeviceDescriptor::clone() const
{
    return new MidiDeviceDescriptor(*this);
}

bool MidiDeviceDescriptor::matches(const MidiDeviceDescriptor* other) const
{
    if (other == nullptr)
        return false;
    // A missing factory on either side counts as a wildcard; only two different known factories
    // rule out a match.
    if (factory != nullptr && other->factory != nullptr && factory != other->factory)
        return false;
    if (input != other->input)
        return false;
    if (!name.equals(other->name) || !text.equals(other->text))
        return false;
    // Without a system identity, the duplicate number is what separates devices of the same name:
    // numbers 0 and 2 do not match. With one, the key and path decide and the number is ignored.
    if (!hasSystemIdentity())
        return duplicateNumber == other->duplicateNumber;
    return usbDeviceKey.equals(other->usbDeviceKey) && interfacePath.equals(other->interfacePath);
}

bool MidiDeviceDescriptor::equals(const MidiDeviceDescriptor* other) const
{
    if (other == nullptr)
        return false;
    return factory == other->factory && input == other->input && duplicateNumber == other->duplicateNumber &&
           index == other->index && name.equals(other->name) && text.equals(other->text) &&
           usbDeviceKey.equals(other->usbDeviceKey) && rawPortName.equals(other->rawPortName) &&
           interfacePath.equals(other->interfacePath);
}

bool MidiDeviceDescriptor::isSameSystemDevice(const MidiDeviceDescriptor* other) const
{
    // Factories are compared by type tag, so two factory objects with the same tag count as equal
    // here, but not in equals.
    return other != nullptr && getFactoryTag() == other->getFactoryTag() && input == other->input &&
           interfacePath.equals(other->interfacePath) && usbDeviceKey.equals(other->usbDeviceKey);
}

TString MidiDeviceDescriptor::getDisplayName() const
{
    // Numbers 0 and 1 both give the plain name; a name "Synth" with number 2 becomes "Synth (2)".
    if (duplicateNumber < 2)
        return name;
    return TString::format("%s (%d)", name, duplicateNumber);
}

uint32_t MidiDeviceDescriptor::getFactoryTag() const
{
    // A descriptor without a factory gets tag 0.
    return factory != nullptr ? factory->getTypeTag() : 0;
}

void MidiDeviceDescriptor::clearIdentity()
{
    // Name, text, raw port name and duplicate number stay, so the display name does not change.
    interfacePath.clear();
    usbDeviceKey.clear();
}

} // namespace Tr
