#include "platform/host/JackMidiBackend.h"

namespace Platform {

std::unique_ptr<HostMidiBackend> openJackMidiBackend(std::string& whyNot)
{
    whyNot = "this build has no JACK bridge";
    return nullptr;
}

} // namespace Platform
