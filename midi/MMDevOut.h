/*
 * Declares the output side of a device entry, which adds only port creation and assignment to
 * MidiManagerDev.
 */
#pragma once

#include "midi/MidiManagerDev.h"

namespace Tr {

// An output entry.
class MMDevOut : public MidiManagerDev {
public:
    MMDevOut(MidiManager& manager, int32_t index, MidiDeviceDescriptor* descriptor);
    ~MMDevOut() override;

    void createDevice() override;
    virtual void assignOutput(const MMDevOut& other);
};

} // namespace Tr
