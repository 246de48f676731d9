#include "platform/host/AlsaSeqBackend.h"

namespace Platform {

std::unique_ptr<HostMidiBackend> openAlsaSeqBackend(std::string& whyNot)
{
    whyNot = "this build has no ALSA sequencer bridge";
    return nullptr;
}

} // namespace Platform
