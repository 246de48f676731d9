/*
 * Runs the two layer registrations behind a once flag, so callers arriving together wait until
 * both are done.
 */
#include "midi/MidiPortLayers.h"

#include "midi/MidiWinFactory.h"
#include "midi/ZMIDIFactory.h"

#include <mutex>

namespace Tr {

void registerMidiPortLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerVirtualMidiPorts();
        registerWindowsMidiPorts();
    });
}

} // namespace Tr
