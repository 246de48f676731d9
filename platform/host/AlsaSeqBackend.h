#pragma once

#include "platform/host/AlsaSeqBridge.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/host/HostMidiBackend.h"

namespace Platform {

// The ALSA sequencer as the program's MIDI system. Null, with the reason,
// when the sequencer cannot be opened (no /dev/snd/seq, no rights).
std::unique_ptr<HostMidiBackend> openAlsaSeqBackend(std::string& whyNot);

// The same over a sequencer already open (a fake one in the tests); null,
// with the reason, when the bridge cannot make its ports.
std::unique_ptr<HostMidiBackend> makeAlsaSeqBackend(std::unique_ptr<AlsaSequencer> sequencer,
                                                    AlsaSeqBridge::Options options, std::string& whyNot);

} // namespace Platform
