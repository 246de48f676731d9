#pragma once

#include "FakeAliases.h"
#include "FakeMidiFactory.h"

#include "foundation/Exception.h"
#include "midi/MidiManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace FakeMidi {

// A manager of its own (each test runs in its own process) with one fake
// factory of system ports, a fake alias owner and a fake router.
class MidiManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        advanceClock(10000);
        Tr::MidiManager::setAliasProvider(&aliases);
        Tr::MidiManager::setRouteProvider(&router);
        try {
            manager = Tr::MidiManager::getInstance();
        } catch (const Tr::Exception&) {
            // An earlier test of this process destroyed the singleton.
            GTEST_SKIP() << "needs a process of its own (ctest runs each test in one)";
        }
        manager->addFactory(&factory);
    }

    void TearDown() override
    {
        if (manager == nullptr)
            return;
        delete manager;
        Tr::MidiManager::setAliasProvider(nullptr);
        Tr::MidiManager::setRouteProvider(nullptr);
    }

    // A full rescan after the factories' refresh limit has passed.
    bool rescan(bool notify = true)
    {
        advanceClock(2000);
        return manager->rescanDevices(true, notify);
    }

    void enable()
    {
        advanceClock(2000);
        manager->setDisabled(false);
    }

    Tr::MMDevIn* input(int index) { return manager->getInput(index); }
    Tr::MMDevOut* output(int index) { return manager->getOutput(index); }

    bool send(const Tr::TMidiAliasList& list, std::vector<uint8_t> bytes)
    {
        return manager->sendToAliases(list, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    FakeAliasProvider aliases;
    FakeRouter router;
    FakeMidiFactory factory;
    Tr::MidiManager* manager = nullptr;
};

inline std::vector<SentMessage> shortMsg(std::vector<uint8_t> bytes)
{
    bytes.resize(3, 0);
    return {SentMessage{false, bytes}};
}

inline std::vector<SentMessage> longMsg(std::vector<uint8_t> bytes)
{
    return {SentMessage{true, bytes}};
}

} // namespace FakeMidi
