/*
 * Gives manager tests a fresh MIDI manager that talks to the simulated device world through the
 * Windows port layer. SetUp clears the world, installs the providers and port factory and then
 * fetches the manager; TearDown undoes this after each test. In between, tests plug devices into
 * the world and call rescan or enable to make the manager notice them. The clock is moved by hand,
 * so no test has to wait for real time to pass.
 */
#pragma once

#include "FakeAliases.h"
#include "FakeMidiFactory.h"
#include "MidiWinTestSupport.h"

#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiWinFactory.h"
#include "platform/midiworld/MidiWorld.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace MidiWinTesting {

// The MIDI manager of this process over the system-port layer and the
// simulated device world.
class MidiWinManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.reset();
        FakeMidi::advanceClock(10000);
        Tr::MidiManager::setAliasProvider(&aliases);
        Tr::MidiManager::setRouteProvider(&router);
        Tr::registerWindowsMidiPorts();
        Tr::registerWindowsMidiPorts(); // a second registration changes nothing
        manager = Tr::MidiManager::getInstance();
        manager->addDeviceControlListener(&control);
    }

    void TearDown() override
    {
        // The listeners belong to the fixture or the test, so they are detached while the manager
        // still exists. The providers are cleared only after it is deleted, in case its
        // destruction still uses them.
        manager->setDataListener(nullptr);
        manager->setThruListener(nullptr);
        manager->removeDeviceControlListener(&control);
        delete manager;
        Tr::MidiManager::setAliasProvider(nullptr);
        Tr::MidiManager::setRouteProvider(nullptr);
        world.reset();
    }

    // A full rescan after the factory's refresh limit has passed.
    bool rescan()
    {
        // Work still running in the device world is finished first, so the scan sees a settled
        // device list.
        world.waitIdle();
        FakeMidi::advanceClock(2000);
        return manager->rescanDevices(true, true);
    }

    // Tests plug devices and then call this without a rescan, so enabling has to list them itself;
    // the clock step gets it past the same refresh limit.
    void enable()
    {
        FakeMidi::advanceClock(2000);
        manager->setDisabled(false);
    }

    struct Unit {
        Platform::MidiWorld::DeviceId in = 0;
        Platform::MidiWorld::DeviceId out = 0;
    };

    // Both sides of one device, sharing an interface path.
    Unit plugUnit(const std::string& name, const std::string& path, int inputPosition = -1, int outputPosition = -1)
    {
        Platform::MidiWorld::DeviceSpec s;
        s.capsName = name;
        s.interfacePath = path;
        return Unit{world.plugInput(s, inputPosition), world.plugOutput(s, outputPosition)};
    }

    void unplugUnit(const Unit& unit)
    {
        world.unplug(unit.in);
        world.unplug(unit.out);
    }

    Tr::TMidiAliasList list(std::initializer_list<Tr::TMidiAlias*> items)
    {
        Tr::TMidiAliasList l;
        for (Tr::TMidiAlias* i : items)
            l.add(i);
        return l;
    }

    // Drops the short messages equal to the given packed value and keeps the order of the rest.
    // Long messages stay whatever their packed field holds.
    static std::vector<Platform::MidiWorld::SentMessage> without(const std::vector<Platform::MidiWorld::SentMessage>& sent,
                                                                  uint32_t packed)
    {
        std::vector<Platform::MidiWorld::SentMessage> result;
        for (const auto& m : sent)
            if (m.isLong || m.packed != packed)
                result.push_back(m);
        return result;
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    FakeMidi::FakeAliasProvider aliases;
    FakeMidi::FakeRouter router;
    FakeMidi::RecordingControlListener control;
    Tr::MidiManager* manager = nullptr;
};

} // namespace MidiWinTesting
