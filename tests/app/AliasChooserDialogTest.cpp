// The port-assignment dialog's content: the port names of a preset, the
// device box of the chosen one, picks kept until "OK", and "Cancel".

#include "GuiTestEnvironment.h"
#include "PortAssignmentTestSupport.h"
#include "app/ABaseDialog.h"
#include "app/AliasChooserDialogContent.h"
#include "midi/TMidiAliasList.h"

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

// A modal-less dialog around the content, as a caller would show it.
class PortDialog : public ABaseDialog {
public:
    PortDialog(const TMidiAliasList& aliases, AliasChooserDialogContent::Heading heading)
        : ABaseDialog("MIDI Ports", false), portNames(aliases), headingChoice(heading)
    {
    }
    // The cast relies on createContent() making this very type. Call it only after build(), as
    // open() does.
    AliasChooserDialogContent& content() { return *static_cast<AliasChooserDialogContent*>(getContentComponent()); }

protected:
    juce::Component* createContent() override { return new AliasChooserDialogContent(portNames, headingChoice); }
    void finishSetup() override {}
    int getDialogWidth() override { return AliasChooserDialogContent::kWidth; }
    int getDialogHeight() override { return AliasChooserDialogContent::kHeight; }

private:
    // A reference, not a copy: the list must outlive the dialog. The fixture declares its list
    // before the dialog pointer for that reason.
    const TMidiAliasList& portNames;
    AliasChooserDialogContent::Heading headingChoice;
};

// Looks through the direct children only and casts on the strength of the name, so pass only names
// that belong to labels. A missing name fails the test but still returns an empty label, so the
// caller has something to read.
juce::Label& label(juce::Component& content, const char* name)
{
    for (juce::Component* child : content.getChildren()) {
        if (child->getName() == name)
            return *static_cast<juce::Label*>(child);
    }
    ADD_FAILURE() << "no label " << name;
    // Static, so the returned reference stays valid after the function ends.
    static juce::Label none;
    return none;
}

std::string text(juce::Component& content, const char* labelName)
{
    return label(content, labelName).getText().toStdString();
}

// The list holds an input, an output and a serial port name, in that order, so the tests can refer
// to them as positions 0, 1 and 2.
class AliasChooserDialogTest : public PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        keys = alias("Keys", TMidiAlias::MidiIn, "Keyboard");
        lead = alias("Lead", TMidiAlias::MidiOut, "Synth");
        // No device is named here, which the device box shows as "(none)".
        serial = alias("Console", TMidiAlias::SerialPort, "");
        aliases.add(keys);
        aliases.add(lead);
        aliases.add(serial);
    }

    void TearDown() override
    {
        // The dialog goes before PortFixture takes down its set-up, so no device box is left to
        // follow the lists and aliases by then.
        dialog.reset();
        PortFixture::TearDown();
    }

    // The returned content belongs to the dialog held by the fixture, so the reference is good
    // only until that dialog is reset or replaced by another open().
    AliasChooserDialogContent& open(AliasChooserDialogContent::Heading heading =
                                        AliasChooserDialogContent::Heading::PortAssignment)
    {
        dialog = std::make_unique<PortDialog>(aliases, heading);
        dialog->build();
        dialog->show(true);
        return dialog->content();
    }

    TMidiAlias* keys = nullptr;
    TMidiAlias* lead = nullptr;
    TMidiAlias* serial = nullptr;
    TMidiAliasList aliases;
    std::unique_ptr<PortDialog> dialog;
};

TEST_F(AliasChooserDialogTest, TheHeadingIsTheCallersChoice)
{
    AliasChooserDialogContent& content = open(AliasChooserDialogContent::Heading::NewPortUsage);
    EXPECT_EQ(text(content, "labelNewAliasDetected1"), "New MIDI port usage detected");
    EXPECT_EQ(text(content, "labelNewAliasDetected2"), "Please identify the port that corresponds to the port name.");
    EXPECT_EQ(label(content, "labelNewAliasDetected1").getWidth(), 410);
    EXPECT_EQ(label(content, "labelNewAliasDetected2").getWidth(), 410);
    // From here on the first content reference is dead; the second heading is read from a newly
    // built dialog.
    dialog.reset();
    AliasChooserDialogContent& other = open(AliasChooserDialogContent::Heading::PortAssignment);
    EXPECT_EQ(text(other, "labelNewAliasDetected1"), "MIDI port assignment");
    EXPECT_EQ(text(other, "labelNewAliasDetected2"), "Please assign the MIDI ports to the port names.");
    EXPECT_EQ(text(other, "labelTheNewAliasPrefix"), "Port Name (alias):");
}

TEST_F(AliasChooserDialogTest, BeforeAChoiceNoDeviceBoxIsShown)
{
    AliasChooserDialogContent& content = open();
    EXPECT_EQ(content.getAliasBox().getName(), "Aliases");
    // The toolkit's combo box gives 0 when nothing is selected, which is why item ids start at 1.
    EXPECT_EQ(content.getAliasBox().getSelectedId(), 0);
    EXPECT_EQ(content.getAliasBox().getTextWhenNothingSelected(), "<please choose a port name>");
    EXPECT_EQ(content.getAliasBox().getNumItems(), 3);
    EXPECT_EQ(text(content, "labelMidiDevice"), "MIDI port:");
    EXPECT_FALSE(content.getInputBox().isVisible());
    EXPECT_FALSE(content.getOutputBox().isVisible());
}

TEST_F(AliasChooserDialogTest, LooksLikeADialogOfItsOwn)
{
    AliasChooserDialogContent& content = open(AliasChooserDialogContent::Heading::NewPortUsage);
    content.choosePortName(0);
    // The condition is never true, so the message loop runs for the whole 200 ms before the
    // picture is taken.
    VnxTest::runMessageLoopUntil([] { return false; }, 200);
    const juce::File shot =
        VnxTest::saveScreenshot(dialog->createComponentSnapshot(dialog->getLocalBounds()), "alias_chooser.png");
    EXPECT_TRUE(shot.existsAsFile());
    EXPECT_TRUE(content.getInputBox().isShowing());
}

TEST_F(AliasChooserDialogTest, APresetWithoutPortNamesSaysSo)
{
    // Emptied before open(), because the content is built from the list as it stands then.
    aliases.clear();
    AliasChooserDialogContent& content = open();
    EXPECT_EQ(content.getAliasBox().getNumItems(), 0);
    EXPECT_EQ(content.getAliasBox().getTextWhenNoChoicesAvailable(), "<no port names defined in preset>");
}

TEST_F(AliasChooserDialogTest, ChoosingAPortNameShowsTheBoxOfItsDirection)
{
    AliasChooserDialogContent& content = open();
    const struct {
        int position;
        const char* name;
        const char* deviceLabel;
        bool input;
        const char* device;
    } cases[] = {
        {0, "Keys", "MIDI IN port:", true, "Keyboard"},
        {1, "Lead", "MIDI OUT port:", false, "Synth"},
        {2, "Console", "MIDI IN port:", true, "(none)"}, // a serial port counts as an input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Item ids are one above the list position: "Console" at position 2 has id 3. The
        // synchronous notification runs the content's handler before the call returns, so the
        // checks can follow without running the message loop.
        content.getAliasBox().setSelectedId(c.position + 1, juce::sendNotificationSync);
        EXPECT_EQ(text(content, "labelTheNewAlias"), c.name);
        EXPECT_EQ(text(content, "labelMidiDevice"), c.deviceLabel);
        EXPECT_EQ(content.getInputBox().isVisible(), c.input);
        EXPECT_EQ(content.getOutputBox().isVisible(), !c.input);
        ComboBoxMidi& box = c.input ? content.getInputBox() : content.getOutputBox();
        EXPECT_EQ(box.getText().toStdString(), c.device);
    }
    // Position -1 stands for no port name and brings back the state before a choice: the neutral
    // label and no device box.
    content.choosePortName(-1);
    EXPECT_EQ(text(content, "labelMidiDevice"), "MIDI port:");
    EXPECT_FALSE(content.getInputBox().isVisible());
}

TEST_F(AliasChooserDialogTest, PicksAreKeptPerPortNameAndAppliedWithOk)
{
    AliasChooserDialogContent& content = open();
    AliasChangeCounter changes;
    content.choosePortName(0);
    pick(content.getInputBox(), "Pads");
    content.choosePortName(1);
    pick(content.getOutputBox(), "Drum Machine");
    // Going back to "Keys" must show the kept pick, "Pads", and not "Keyboard", which the alias
    // still names.
    content.choosePortName(0);
    EXPECT_EQ(content.getInputBox().getText(), "Pads");
    // Nothing has changed yet.
    EXPECT_EQ(keys->getDeviceName(), "Keyboard");
    EXPECT_EQ(lead->getDeviceName(), "Synth");
    EXPECT_EQ(changes.take(), 0);
    // A device box bound to an alias would have had the master open ports on each pick. Here the
    // picks wait for "OK", so no pass may have run.
    EXPECT_TRUE(master->passes.empty());

    // triggerClick() only posts the click, so the message loop has to run before the dialog acts
    // on it and hides.
    content.getOkButton().triggerClick();
    VnxTest::runMessageLoopUntil([&] { return !dialog->isVisible(); });
    EXPECT_EQ(keys->getDeviceName(), "Pads");
    EXPECT_EQ(lead->getDeviceName(), "Drum Machine");
    EXPECT_EQ(changes.take(), 1); // one notification for the whole dialog
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(AliasChooserDialogTest, CancelChangesNothing)
{
    AliasChooserDialogContent& content = open();
    content.choosePortName(0);
    // A pick that differs from the current device, so finding "Keyboard" afterwards shows that the
    // pick was dropped and not just that nothing was chosen.
    pick(content.getInputBox(), "(none)");
    content.getCancelButton().triggerClick();
    VnxTest::runMessageLoopUntil([&] { return !dialog->isVisible(); });
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(keys->getDeviceName(), "Keyboard");
}

TEST_F(AliasChooserDialogTest, APortNameLeftAloneKeepsItsUnpluggedDevice)
{
    // The order matters: the simulated world has to settle after the unplugging before the rescan
    // reads its devices.
    world.unplug(synth);
    world.waitIdle();
    rescan();
    AliasChooserDialogContent& content = open();
    content.choosePortName(1);
    EXPECT_EQ(content.getOutputBox().getText(), "(none)"); // the device is not there now
    // "Lead" has been looked at but nothing was picked for it. The "(none)" its box showed must
    // not count as a pick, or "OK" would wipe the name "Synth" and the port would not find its
    // device when plugged in again.
    content.choosePortName(0);
    pick(content.getInputBox(), "Pads");
    content.getOkButton().triggerClick();
    VnxTest::runMessageLoopUntil([&] { return !dialog->isVisible(); });
    EXPECT_EQ(lead->getDeviceName(), "Synth");
    EXPECT_EQ(keys->getDeviceName(), "Pads");
}

TEST_F(AliasChooserDialogTest, ADeviceListChangeRefreshesTheBoxesKeepingThePick)
{
    AliasChooserDialogContent& content = open();
    content.choosePortName(1);
    pick(content.getOutputBox(), "Drum Machine");
    plug("Strings", false);
    world.waitIdle();
    // Rescanning on another thread means the boxes refill later, on the message thread, so the
    // test waits for the new count: "(none)", "MIDI Mapper", "Synth", "Drum Machine" and "Strings"
    // make 5.
    std::thread rescanner([] { rescan(); });
    rescanner.join();
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return content.getOutputBox().getNumItems() == 5; }));
    EXPECT_EQ(content.getOutputBox().getText(), "Drum Machine");
    // The pick has to survive in both places: the text of the refilled box and the choice the
    // content keeps for position 1.
    EXPECT_EQ(content.getChosenDevice(1), "Drum Machine");
}

TEST_F(AliasChooserDialogTest, AGoneDialogIsToldNothingMore)
{
    open();
    // Leaves a refill queued for the message thread. The dialog is destroyed before the loop runs,
    // so that refill comes due when its boxes are gone.
    std::thread rescanner([] { rescan(); });
    rescanner.join();
    dialog.reset();
    plug("Strings", false);
    world.waitIdle();
    rescan();
    TMidiAliasManager::getInstance()->updateAlias("Keys", TMidiAlias::MidiIn, "Keys", "Pads");
    // Gives the queued calls time to be delivered. There is no value to check: the test passes if
    // none of them reaches a destroyed box and crashes.
    VnxTest::runMessageLoopUntil([] { return false; }, 50);
    SUCCEED();
}

} // namespace
