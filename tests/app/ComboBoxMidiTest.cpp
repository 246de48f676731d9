// The MIDI port combo box over a simulated MIDI world: its items, the device
// it shows for its port name, what a pick does, and how it follows the lists
// and the aliases from any thread.

#include "GuiTestEnvironment.h"
#include "PortAssignmentTestSupport.h"
#include "app/ComboBoxMidi.h"
#include "app/TextConversion.h"
#include "midi/MidiManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tr;
using PortAssignmentTesting::AliasChangeCounter;
using PortAssignmentTesting::PortFixture;
using PortAssignmentTesting::pick;
using Strings = std::vector<std::string>;

Strings itemsOf(const juce::ComboBox& box)
{
    Strings items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.push_back(box.getItemText(i).toStdString());
    return items;
}

std::string shown(const ComboBoxMidi& box)
{
    return box.getText().toStdString();
}

class SelectionCounter : public ComboBoxMidiListener {
public:
    void midiSelectionChanged(ComboBoxMidi* box) override { seen.push_back(toOwnString(box->getText()).c_str()); }
    Strings seen;
};

using ComboBoxMidiTest = PortFixture;

TEST_F(ComboBoxMidiTest, ListsNoneThenThePresentDevicesOfItsDirection)
{
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    ComboBoxMidi out(ComboBoxMidi::Direction::Output);
    EXPECT_EQ(in.getName(), "ComboBox MIDI IN");
    EXPECT_EQ(out.getName(), "ComboBox MIDI OUT");
    EXPECT_EQ(itemsOf(in), (Strings{"(none)", "Keyboard", "Pads"}));
    // The system's own mapper output is a present device like any other.
    EXPECT_EQ(itemsOf(out), (Strings{"(none)", "MIDI Mapper", "Synth", "Drum Machine"}));
    EXPECT_EQ(shown(in), "(none)");
    EXPECT_EQ(in.getTextWhenNoChoicesAvailable(), "(no devices available)");
}

TEST_F(ComboBoxMidiTest, AManagerThatNeverScannedScansFirst)
{
    ASSERT_FALSE(MidiManager::getInstance()->hasScanned());
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    EXPECT_TRUE(MidiManager::getInstance()->hasScanned());
    EXPECT_EQ(itemsOf(in), (Strings{"(none)", "Keyboard", "Pads"}));
}

TEST_F(ComboBoxMidiTest, AnUnpluggedDeviceLeavesTheListAndComesBack)
{
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    world.unplug(keyboard);
    world.waitIdle();
    rescan(); // on the message thread: the box refills at once
    EXPECT_EQ(itemsOf(in), (Strings{"(none)", "Pads"}));
    keyboard = plug("Keyboard", true);
    world.waitIdle();
    rescan();
    EXPECT_EQ(itemsOf(in), (Strings{"(none)", "Keyboard", "Pads"}));
}

TEST_F(ComboBoxMidiTest, ShowsTheDeviceItsAliasResolvesTo)
{
    TMidiAlias* keys = alias("Keys", TMidiAlias::MidiIn, "Pads");
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    in.setAlias(keys);
    EXPECT_EQ(shown(in), "Pads");
    // The alias changes elsewhere: the box follows, without a pick of its own.
    TMidiAliasManager::getInstance()->updateAlias("Keys", TMidiAlias::MidiIn, "Keys", "Keyboard");
    EXPECT_EQ(shown(in), "Keyboard");
    EXPECT_TRUE(master->passes.empty());
    // A device the alias names but that is gone shows as none.
    world.unplug(keyboard);
    world.waitIdle();
    rescan();
    EXPECT_EQ(shown(in), "(none)");
    EXPECT_EQ(keys->getDeviceName(), "Keyboard");
}

TEST_F(ComboBoxMidiTest, APickBindsTheAliasAndHasTheMasterOpenThePorts)
{
    TMidiAlias* synthPort = alias("Lead", TMidiAlias::MidiOut, "");
    ComboBoxMidi out(ComboBoxMidi::Direction::Output);
    out.setAlias(synthPort);
    AliasChangeCounter changes;
    SelectionCounter selections;
    out.addBoxListener(&selections);

    pick(out, "Drum Machine");
    EXPECT_EQ(synthPort->getDeviceName(), "Drum Machine");
    EXPECT_EQ(master->passes, (Strings{"openAliasPorts", "openPresetPorts"}));
    EXPECT_EQ(changes.take(), 1); // held back until the pick was carried out
    EXPECT_EQ(shown(out), "Drum Machine");
    EXPECT_EQ(selections.seen, Strings{"Drum Machine"});

    master->passes.clear();
    pick(out, "(none)");
    EXPECT_EQ(synthPort->getDeviceName(), "");
    EXPECT_EQ(master->passes, (Strings{"openAliasPorts", "openPresetPorts"}));
    EXPECT_EQ(selections.seen, (Strings{"Drum Machine", "(none)"}));
}

TEST_F(ComboBoxMidiTest, AFailedPortPassIsShownAndAliasUpdatesResume)
{
    TMidiAlias* lead = alias("Lead", TMidiAlias::MidiOut, "");
    ComboBoxMidi out(ComboBoxMidi::Direction::Output);
    out.setAlias(lead);
    master->failure = "the port is busy";
    AliasChangeCounter changes;
    pick(out, "Synth");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Error");
    EXPECT_EQ(dialogs.shown[0].text, "Error opening MIDI device: the port is busy");
    EXPECT_EQ(lead->getDeviceName(), "Synth");
    EXPECT_EQ(changes.take(), 1);
    // Notifications are no longer held back.
    TMidiAliasManager::getInstance()->updateAlias("Lead", TMidiAlias::MidiOut, "Lead", "Drum Machine");
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(shown(out), "Drum Machine");
}

TEST_F(ComboBoxMidiTest, WithoutAnAliasAPickIsOnlyKept)
{
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    SelectionCounter selections;
    in.addBoxListener(&selections);
    AliasChangeCounter changes;
    pick(in, "Pads");
    EXPECT_EQ(in.getSelectedDeviceName(), "Pads");
    EXPECT_EQ(selections.seen, Strings{"Pads"});
    EXPECT_TRUE(master->passes.empty());
    EXPECT_EQ(changes.take(), 0);
    // The pick survives a refill of the list.
    rescan();
    in.refill();
    EXPECT_EQ(shown(in), "Pads");
}

TEST_F(ComboBoxMidiTest, ProgrammaticChoicesAreNoPicks)
{
    TMidiAlias* keys = alias("Keys", TMidiAlias::MidiIn, "");
    ComboBoxMidi in(ComboBoxMidi::Direction::Input);
    in.setAlias(keys);
    in.setSelectedDeviceName("Pads"); // the alias decides what a bound box shows
    EXPECT_EQ(shown(in), "(none)");
    ComboBoxMidi loose(ComboBoxMidi::Direction::Input);
    loose.setSelectedDeviceName("Pads");
    EXPECT_EQ(shown(loose), "Pads");
    loose.setSelectedDeviceName("Not There");
    EXPECT_EQ(shown(loose), "(none)");
    EXPECT_TRUE(master->passes.empty());
    EXPECT_EQ(keys->getDeviceName(), "");
}

TEST_F(ComboBoxMidiTest, AListChangeOnAnotherThreadRefillsOnTheMessageThread)
{
    ComboBoxMidi out(ComboBoxMidi::Direction::Output);
    plug("Strings", false);
    world.waitIdle();
    std::thread rescanner([] { rescan(); });
    rescanner.join();
    EXPECT_EQ(out.getNumItems(), 4); // not yet
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return out.getNumItems() == 5; }));
    EXPECT_EQ(itemsOf(out), (Strings{"(none)", "MIDI Mapper", "Synth", "Drum Machine", "Strings"}));
}

TEST_F(ComboBoxMidiTest, AGoneBoxIsToldNothingMore)
{
    TMidiAlias* keys = alias("Keys", TMidiAlias::MidiIn, "");
    auto box = std::make_unique<ComboBoxMidi>(ComboBoxMidi::Direction::Input);
    box->setAlias(keys);
    std::thread rescanner([] { rescan(); }); // queues a refill on the message thread
    rescanner.join();
    box.reset();
    // Each of these would reach a box that is still registered.
    TMidiAliasManager::getInstance()->updateAlias("Keys", TMidiAlias::MidiIn, "Keys", "Pads");
    world.unplug(pads);
    world.waitIdle();
    rescan();
    MidiManager::getInstance()->openInput(0);
    VnxTest::runMessageLoopUntil([] { return false; }, 50);
    SUCCEED();
}

} // namespace
