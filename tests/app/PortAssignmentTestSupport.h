#pragma once

// The world of the port-assignment tests: a simulated MIDI world with two
// inputs ("Keyboard", "Pads") and two outputs ("Synth", "Drum Machine"), the
// MIDI manager listing them, and a master that notes the port passes it is
// asked for instead of doing them. Every test runs in its own process, so the
// singletons that the master deletes at its end are new for each test.

#include "ScriptedUserDialogs.h"
#include "app/core/TCXMaster.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiAliasManager.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PortAssignmentTesting {

class PortPassMaster : public Tr::TCXMaster {
public:
    bool confirm(const Tr::TString&) override { return true; }
    void showInformation(const Tr::TString&) override {}
    void showError(const Tr::TString& text) override { passes.push_back(std::string("error ") + text.c_str()); }

    void openAliasPorts(bool notify) override
    {
        passes.push_back(notify ? "openAliasPorts notify" : "openAliasPorts");
        if (!failure.empty())
            throw Tr::Exception(failure.c_str());
    }
    bool openPresetPorts(bool ask) override
    {
        passes.push_back(ask ? "openPresetPorts ask" : "openPresetPorts");
        return true;
    }

    std::vector<std::string> passes;
    std::string failure; // thrown by the alias pass when set
};

// Counts the alias manager's change notifications.
class AliasChangeCounter : public Tr::TMidiAliasChangeListener {
public:
    AliasChangeCounter() { Tr::TMidiAliasManager::getInstance()->addListener(this); }
    ~AliasChangeCounter() { Tr::TMidiAliasManager::getInstance()->removeListener(this); }
    void aliasesChanged() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
    }
    int take()
    {
        std::lock_guard<std::mutex> guard(lock);
        const int taken = count;
        count = 0;
        return taken;
    }

private:
    std::mutex lock;
    int count = 0;
};

// The user picks the item with that text.
inline void pick(juce::ComboBox& box, const std::string& itemText)
{
    for (int i = 0; i < box.getNumItems(); ++i) {
        if (box.getItemText(i).toStdString() == itemText) {
            box.setSelectedId(box.getItemId(i), juce::sendNotificationSync);
            return;
        }
    }
    ADD_FAILURE() << "no item " << itemText;
}

class PortFixture : public ::testing::Test {
protected:
    using DeviceId = Platform::MidiWorld::DeviceId;

    void SetUp() override
    {
        world.reset();
        Platform::VirtualMidiBus::instance().reset();
        Tr::setMasterCreator([]() -> Tr::TCXMaster* { return new PortPassMaster(); });
        master = static_cast<PortPassMaster*>(Tr::TCXMaster::getInstance());
        keyboard = plug("Keyboard", true);
        pads = plug("Pads", true);
        synth = plug("Synth", false);
        drums = plug("Drum Machine", false);
        world.waitIdle();
    }

    void TearDown() override
    {
        Tr::TCXMaster::destroyInstance();
        world.reset();
    }

    DeviceId plug(const std::string& name, bool input)
    {
        Platform::MidiWorld::DeviceSpec spec;
        spec.capsName = name;
        return input ? world.plugInput(spec) : world.plugOutput(spec);
    }

    // A rescan that reads the devices afresh (past the port layers' listing
    // caches), as the rescan after a device change does.
    static void rescan()
    {
        static std::uint32_t offset = 0;
        offset += 5000;
        Tr::setElapsedMillisOffset(offset);
        Tr::MidiManager::getInstance()->rescanDevices(/*force*/ false, /*notify*/ true);
    }

    static Tr::TMidiAlias* alias(const char* name, int32_t kind, const char* deviceName)
    {
        Tr::TMidiAliasManager* aliases = Tr::TMidiAliasManager::getInstance();
        aliases->addAlias(name, deviceName, kind);
        return aliases->getAlias(name, kind, false);
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    VnxTest::ScriptedUserDialogs dialogs;
    PortPassMaster* master = nullptr;
    DeviceId keyboard = 0;
    DeviceId pads = 0;
    DeviceId synth = 0;
    DeviceId drums = 0;
};

} // namespace PortAssignmentTesting
