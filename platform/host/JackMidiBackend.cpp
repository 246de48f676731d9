/*
 * Joins the process's JACK library table with a new bridge; the step that fails leaves its reason
 * in whyNot.
 */
#include "platform/host/JackMidiBackend.h"

#include "platform/host/JackLibrary.h"
#include "platform/host/JackMidiBridge.h"

namespace Platform {

std::unique_ptr<HostMidiBackend> openJackMidiBackend(std::string& whyNot)
{
    const JackLibrary* jack = JackLibrary::load(whyNot);
    if (jack == nullptr)
        return nullptr;
    return JackMidiBridge::open(*jack, whyNot);
}

} // namespace Platform
