#pragma once

#include "platform/host/HostMidiBackend.h"

namespace Platform {

// The ALSA sequencer as the program's MIDI system. Null, with the reason,
// when the sequencer cannot be opened (no /dev/snd/seq, no rights).
std::unique_ptr<HostMidiBackend> openAlsaSeqBackend(std::string& whyNot);

} // namespace Platform
