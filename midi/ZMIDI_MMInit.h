#pragma once

#include "midi/MidiManagerInitializer.h"

namespace Tr {

// Hooks the virtual port layer into the MIDI manager: when the manager is
// ready, the virtual-port factory is added to it and, with alias upkeep on,
// told about every device-list change.
class ZMIDI_MMInit : public MidiManagerInitializer {
public:
    void managerCreated() override {}
    void managerReady() override;
    void managerDestroyed() override {}
};

} // namespace Tr
