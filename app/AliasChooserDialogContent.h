#pragma once

#include "app/ComboBoxMidi.h"
#include "foundation/TString.h"
#include "midi/TMidiDeviceListListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Tr {

class TMidiAlias;
class TMidiAliasList;

// The inside of a port-assignment dialog: the port names (aliases) of a
// preset in a box named "Aliases", and for the chosen one a box of the
// devices of its direction. What the user picks is kept per port name and
// handed to the aliases only with "OK"; "Cancel" drops it. Port names the
// user left alone keep their device, also one that is unplugged now.
//
// Message thread only, apart from the device-list notification, which may
// come on any thread and refreshes the device boxes there later.
class AliasChooserDialogContent : public juce::Component,
                                  public juce::Button::Listener,
                                  public juce::ComboBox::Listener,
                                  public TMidiDeviceListListener {
public:
    // Which heading the dialog shows: new port names met in a preset, or the
    // assignment of all of them.
    enum class Heading { NewPortUsage, PortAssignment };

    // The aliases are not owned (the alias manager keeps them); those taken
    // out of use (kind None) are not offered.
    AliasChooserDialogContent(const TMidiAliasList& aliases, Heading heading);
    ~AliasChooserDialogContent() override;
    AliasChooserDialogContent(const AliasChooserDialogContent&) = delete;
    AliasChooserDialogContent& operator=(const AliasChooserDialogContent&) = delete;

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    // Any thread.
    void midiDeviceListChanged() override;

    // Shows the port name at that position of the "Aliases" box (-1: none).
    void choosePortName(int position);
    // The device picked so far for the port name at that position: the
    // user's pick, else the device its alias resolves to (empty: none).
    TString getChosenDevice(int position) const;
    int getPortNameCount() const { return static_cast<int>(entries.size()); }

    juce::ComboBox& getAliasBox() { return aliasBox; }
    ComboBoxMidi& getInputBox() { return inputBox; }
    ComboBoxMidi& getOutputBox() { return outputBox; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    static constexpr int kWidth = 450;
    static constexpr int kHeight = 226;
    static constexpr int kHeadingWidth = 410;

private:
    struct Entry {
        TMidiAlias* alias;
        TString deviceName; // what the port name is to get
        bool edited;        // the user picked it here
    };

    class Refresh : public juce::AsyncUpdater {
    public:
        explicit Refresh(AliasChooserDialogContent& content) : owner(content) {}
        ~Refresh() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.refreshDeviceBoxes(); }

    private:
        AliasChooserDialogContent& owner;
    };

    void refreshDeviceBoxes();
    void showChosen();
    void applyChoices();
    void closeDialog(int result);
    ComboBoxMidi* boxOf(const Entry& entry);

    std::vector<Entry> entries;
    int chosen = -1;

    juce::Label labelNewAliasDetected1;
    juce::Label labelNewAliasDetected2;
    juce::Label labelTheNewAliasPrefix;
    juce::Label labelTheNewAlias;
    juce::Label labelMidiDevice;
    juce::ComboBox aliasBox;
    ComboBoxMidi inputBox{ComboBoxMidi::Direction::Input};
    ComboBoxMidi outputBox{ComboBoxMidi::Direction::Output};
    juce::TextButton okButton;
    juce::TextButton cancelButton;
    Refresh refresher{*this};
};

} // namespace Tr
