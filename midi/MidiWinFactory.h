#pragma once

#include "midi/MidiDeviceFactory.h"

namespace Tr {

// The factory of the system's MIDI ports. Process-wide; its output list
// starts with the MIDI mapper whenever any output device exists.
class MidiWinFactory : public MidiDeviceFactory {
public:
    // Made on first use; throws Exception once it has been destroyed.
    // Most passes over one direction's devices while they keep changing.
    static constexpr int kEnumerationPasses = 8;

    static MidiWinFactory* getInstance();
    static bool hasInstance();

    ~MidiWinFactory() override;
    void enumerateDevices(bool isInput, MidiDescriptorList& list) override;
    int getDeviceCount(bool isInput) override;
    uint32_t getTypeTag() const override;
    TString getTypeName(bool isInput) const override;
    TMidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) override;

    bool hasMapper() const { return mapper; }

private:
    MidiWinFactory();

    const bool mapper;
};

// Hands the system-port layer to the MIDI manager: its initializer adds the
// factory when the manager is ready. Harmless when called again.
void registerWindowsMidiPorts();

} // namespace Tr
