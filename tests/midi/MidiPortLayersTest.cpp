/*
 * Registers the port layers twice before the singleton manager is made, then checks the order of
 * the factories: virtual ports at 0, system ports at 1.
 */
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortLayers.h"

#include <gtest/gtest.h>

using namespace Tr;

TEST(MidiPortLayersTest, VirtualPortsComeFirstAndRegisteringTwiceAddsNothing)
{
    if (MidiManager::hasInstance())
        GTEST_SKIP() << "needs a process of its own";
    registerMidiPortLayers();
    registerMidiPortLayers();
    MidiManager* manager = MidiManager::getInstance();
    EXPECT_EQ(manager->findFactoryByTag(MidiDeviceFactory::makeTypeTag("ZMID")), 0);
    EXPECT_EQ(manager->findFactoryByTag(MidiDeviceFactory::makeTypeTag("MIDI")), 1);
    // Destroys the manager made by this test. It cannot be made again in the same process, hence
    // the skip at the start.
    AutoDelete::deleteAll();
}
