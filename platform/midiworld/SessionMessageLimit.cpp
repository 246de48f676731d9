/*
 * Caps the message logs of the device world and the virtual bus while an instance lives.
 */
#include "platform/midiworld/SessionMessageLimit.h"

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"

namespace Platform {

SessionMessageLimit::SessionMessageLimit()
    : outputsBefore(MidiWorld::instance().getSentLimit()), virtualBefore(VirtualMidiBus::instance().getFromLimit())
{
    // The old limits were read in the initialisers, before these calls overwrite them.
    MidiWorld::instance().setSentLimit(kMessagesKeptPerPort);
    VirtualMidiBus::instance().setFromLimit(kMessagesKeptPerPort);
}

SessionMessageLimit::~SessionMessageLimit()
{
    MidiWorld::instance().setSentLimit(outputsBefore);
    VirtualMidiBus::instance().setFromLimit(virtualBefore);
}

} // namespace Platform
