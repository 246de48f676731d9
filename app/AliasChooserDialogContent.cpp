/*
 * Lets the user assign MIDI devices to a preset's port names and applies the result on OK. The
 * constructor copies the usable aliases into entries, and the chosen position selects which entry
 * the labels and one of the two device boxes show. A pick in a device box changes only its entry;
 * applyChoices() later passes the edited entries to the alias manager. Item ids in the alias box
 * are entry positions plus one, and the code relies on that in both directions.
 */
#include "app/AliasChooserDialogContent.h"

#include "app/AliasUpdateScope.h"
#include "app/TextConversion.h"
#include "foundation/Translate.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiAliasManager.h"

namespace Tr {

namespace {

// The texts are translated when the object is made, which texts() does once.
struct DialogTexts {
    TString newUsage1 = translate("New MIDI port usage detected");
    TString newUsage2 = translate("Please identify the port that corresponds to the port name.");
    TString assignment1 = translate("MIDI port assignment");
    TString assignment2 = translate("Please assign the MIDI ports to the port names.");
    TString portNamePrefix = translate("Port Name (alias):");
    TString inputPort = translate("MIDI IN port:");
    TString outputPort = translate("MIDI OUT port:");
    TString anyPort = translate("MIDI port:");
    TString choosePortName = translate("<please choose a port name>");
    TString noPortNames = translate("<no port names defined in preset>");
    TString ok = translate("OK");
    TString cancel = translate("Cancel");
};

// The instance is made on the first call, not at program start, so translate() runs no earlier
// than the first dialog needs it. Later calls reuse the same texts.
const DialogTexts& texts()
{
    static const DialogTexts instance;
    return instance;
}

// Serial ports count as inputs, so they are looked up among the input devices and shown in the
// input box.
bool isInputAlias(const TMidiAlias& alias)
{
    return alias.getKind() == TMidiAlias::MidiIn || alias.getKind() == TMidiAlias::SerialPort;
}

// The name of the device the alias resolves to; empty when it resolves to none.
TString resolvedDeviceName(const TMidiAlias& alias)
{
    // A negative index means the alias resolves to no device. Input and output devices are looked
    // up separately, so the index is meaningful only together with the direction.
    const int index = alias.getResolvedIndex();
    if (index < 0)
        return TString();
    MidiManagerDev* entry = MidiManager::getInstance()->getDeviceEntry(index, isInputAlias(alias));
    return entry != nullptr ? entry->getName() : TString();
}

void setUpLabel(juce::Label& label, const char* name, const TString& text)
{
    label.setName(name);
    label.setText(toJuceString(text), juce::dontSendNotification);
    // Dark text: the dialog's background is light grey.
    label.setColour(juce::Label::textColourId, juce::Colours::black);
}

} // namespace

// Fills the alias box before listening to it and leaves no port name chosen. The aliases are kept
// as pointers, so they must outlive this component.
AliasChooserDialogContent::AliasChooserDialogContent(const TMidiAliasList& aliases, Heading heading)
{
    const DialogTexts& t = texts();
    const bool newUsage = heading == Heading::NewPortUsage;
    setUpLabel(labelNewAliasDetected1, "labelNewAliasDetected1", newUsage ? t.newUsage1 : t.assignment1);
    setUpLabel(labelNewAliasDetected2, "labelNewAliasDetected2", newUsage ? t.newUsage2 : t.assignment2);
    setUpLabel(labelTheNewAliasPrefix, "labelTheNewAliasPrefix", t.portNamePrefix);
    setUpLabel(labelTheNewAlias, "labelTheNewAlias", TString());
    setUpLabel(labelMidiDevice, "labelMidiDevice", t.anyPort);
    labelNewAliasDetected1.setFont(juce::Font(16.0f, juce::Font::bold));

    aliasBox.setName("Aliases");
    aliasBox.setTextWhenNothingSelected(toJuceString(t.choosePortName));
    aliasBox.setTextWhenNoChoicesAvailable(toJuceString(t.noPortNames));
    for (int i = 0; i < aliases.count; ++i) {
        TMidiAlias* alias = aliases.at(i);
        if (alias == nullptr || alias->getKind() == TMidiAlias::None)
            continue;
        entries.push_back(Entry{alias, resolvedDeviceName(*alias), false});
        // The id is taken after the push, so it is the entry's position plus one and skipped
        // aliases leave no gap. If the second of three aliases is skipped, the third becomes entry
        // 1 with id 2. Id 0 is not usable because the combo box reserves it for "nothing
        // selected".
        aliasBox.addItem(toJuceString(alias->getName()), static_cast<int>(entries.size()));
    }
    aliasBox.addListener(this);
    inputBox.addListener(this);
    outputBox.addListener(this);

    okButton.setButtonText(toJuceString(t.ok));
    cancelButton.setButtonText(toJuceString(t.cancel));
    okButton.addListener(this);
    cancelButton.addListener(this);

    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&labelNewAliasDetected1, &labelNewAliasDetected2, &aliasBox,
                                                 &labelTheNewAliasPrefix, &labelTheNewAlias, &labelMidiDevice,
                                                 &okButton, &cancelButton})
        addAndMakeVisible(child);
    // Both device boxes start hidden, since their direction is known only once a port name is
    // chosen; showChosen() reveals the right one.
    addChildComponent(inputBox);
    addChildComponent(outputBox);
    setSize(kWidth, kHeight);

    MidiManager::getInstance()->addDeviceListListener(this);
}

AliasChooserDialogContent::~AliasChooserDialogContent()
{
    // Asking hasInstance() first avoids creating the manager anew when it has already been shut
    // down.
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->removeDeviceListListener(this);
    aliasBox.removeListener(this);
    inputBox.removeListener(this);
    outputBox.removeListener(this);
    okButton.removeListener(this);
    cancelButton.removeListener(this);
}

void AliasChooserDialogContent::resized()
{
    constexpr int left = 20;
    constexpr int labelWidth = 130;
    constexpr int row = 24;
    labelNewAliasDetected1.setBounds(left, 12, kHeadingWidth, row);
    labelNewAliasDetected2.setBounds(left, 36, kHeadingWidth, row);
    aliasBox.setBounds(left, 72, kHeadingWidth, row);
    labelTheNewAliasPrefix.setBounds(left, 108, labelWidth, row);
    labelTheNewAlias.setBounds(left + labelWidth, 108, kHeadingWidth - labelWidth, row);
    labelMidiDevice.setBounds(left, 140, labelWidth, row);
    inputBox.setBounds(left + labelWidth, 140, kHeadingWidth - labelWidth, row);
    // Both device boxes share one place, which works because showChosen() makes at most one of
    // them visible.
    outputBox.setBounds(inputBox.getBounds());
    // The buttons are laid out from the right edge of the headings: Cancel starts at 20 + 410 - 80
    // = 350 and OK at 350 - 90 = 260, leaving a gap of 10.
    cancelButton.setBounds(left + kHeadingWidth - 80, 184, 80, 26);
    okButton.setBounds(cancelButton.getX() - 90, 184, 80, 26);
}

void AliasChooserDialogContent::buttonClicked(juce::Button* button)
{
    if (button == &okButton) {
        applyChoices();
        closeDialog(1);
    } else if (button == &cancelButton) {
        closeDialog(0);
    }
}

// Serves all three boxes. The alias box switches the entry on display, while a device box stores
// its pick in the chosen entry without touching the alias itself.
void AliasChooserDialogContent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &aliasBox) {
        // With nothing selected the id is 0, which gives -1, the value for "none chosen".
        chosen = aliasBox.getSelectedId() - 1;
        showChosen();
        return;
    }
    // A pick in a device box: only the user's picks arrive here.
    if (chosen < 0 || chosen >= getPortNameCount())
        return;
    Entry& entry = entries[static_cast<size_t>(chosen)];
    ComboBoxMidi* deviceBox = boxOf(entry);
    // A change from the box of the other direction must not overwrite this entry's device.
    if (box != deviceBox)
        return;
    entry.deviceName = deviceBox->getSelectedDeviceName();
    // Set even if the user picks "(none)", so an empty device name is applied as a deliberate
    // choice.
    entry.edited = true;
}

// Selects without notification and then calls showChosen() itself, so comboBoxChanged() does not
// do the work a second time. A position out of range clears the choice.
void AliasChooserDialogContent::choosePortName(int position)
{
    const bool valid = position >= 0 && position < getPortNameCount();
    chosen = valid ? position : -1;
    if (valid)
        aliasBox.setSelectedId(position + 1, juce::dontSendNotification);
    else
        aliasBox.setSelectedId(0, juce::dontSendNotification);
    showChosen();
}

TString AliasChooserDialogContent::getChosenDevice(int position) const
{
    if (position < 0 || position >= getPortNameCount())
        return TString();
    return entries[static_cast<size_t>(position)].deviceName;
}

void AliasChooserDialogContent::midiDeviceListChanged()
{
    // The notification may come on another thread, so the boxes are not touched here; the updater
    // calls refreshDeviceBoxes() on the message thread.
    refresher.triggerAsyncUpdate();
}

ComboBoxMidi* AliasChooserDialogContent::boxOf(const Entry& entry)
{
    return isInputAlias(*entry.alias) ? &inputBox : &outputBox;
}

// Brings the labels and device boxes in line with the chosen entry. The device comes from the
// entry, not from the alias, so an earlier pick reappears when the user returns to a port name.
void AliasChooserDialogContent::showChosen()
{
    const DialogTexts& t = texts();
    if (chosen < 0) {
        labelTheNewAlias.setText(juce::String(), juce::dontSendNotification);
        labelMidiDevice.setText(toJuceString(t.anyPort), juce::dontSendNotification);
        inputBox.setVisible(false);
        outputBox.setVisible(false);
        return;
    }
    const Entry& entry = entries[static_cast<size_t>(chosen)];
    const bool input = isInputAlias(*entry.alias);
    labelTheNewAlias.setText(toJuceString(entry.alias->getName()), juce::dontSendNotification);
    labelMidiDevice.setText(toJuceString(input ? t.inputPort : t.outputPort), juce::dontSendNotification);
    inputBox.setVisible(input);
    outputBox.setVisible(!input);
    boxOf(entry)->setSelectedDeviceName(entry.deviceName);
}

void AliasChooserDialogContent::refreshDeviceBoxes()
{
    if (!isShowing())
        return;
    inputBox.refill();
    outputBox.refill();
}

void AliasChooserDialogContent::applyChoices()
{
    // Groups the updates, so listeners hear of them once, after the loop, instead of after each
    // alias.
    AliasUpdateScope hold;
    for (const Entry& entry : entries) {
        // An entry the user left alone may hold an empty name because its device is unplugged;
        // writing that back would lose the alias's assignment.
        if (!entry.edited)
            continue;
        const TString name = entry.alias->getName();
        TMidiAliasManager::getInstance()->updateAlias(name, entry.alias->getKind(), name, entry.deviceName);
    }
}

void AliasChooserDialogContent::closeDialog(int result)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) {
        // The modal state must end before the window is hidden: hiding a modal component ends that
        // state with 0, and the 1 for OK would be lost.
        window->exitModalState(result);
        window->setVisible(false);
    }
}

} // namespace Tr
