/*
 * Adds the shared factory to the manager first, then registers the same object as device-list
 * listener if alias upkeep is on.
 */
#include "midi/ZMIDI_MMInit.h"

#include "midi/MidiManager.h"
#include "midi/ZMIDIFactory.h"

namespace Tr {

void ZMIDI_MMInit::managerReady()
{
    ZMIDIFactory* factory = ZMIDIFactory::getInstance();
    MidiManager* manager = MidiManager::getInstance();
    manager->addFactory(factory);
    if (factory->getAliasUpkeep())
        manager->addDeviceListListener(factory);
}

} // namespace Tr
