#pragma once

// The main window's content: the preset selector with its reload and help
// buttons, one picture and one unit selector per unit slot, the activity
// light and the statistics label, the logos, the version and two links. It
// decides how the program is activated once the window is up, takes the
// options "dummy" and "autoload", and walks dropped folders.
//
// The unit binding (units, slots, aliases of the units, serial maps,
// discovery) drives the slots through getUnitSlots() and the hooks marked
// below; without it no unit is ever known.

#include "app/ComboBoxPreset.h"
#include "app/UnitSlots.h"
#include "app/ZContentPanel.h"
#include "midi/TMidiAliasList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Tr {

class EventMonitorTimer;
class ImageActive;

class VNXPanel : public ZContentPanel, public juce::ComboBox::Listener {
public:
    static constexpr const char* kVersion = "1.2.43";

    VNXPanel();
    ~VNXPanel() override;

    // ZContentBase / ZContentPanel
    void paint(juce::Graphics& g) override;
    void buildGui() override;
    void setActive(bool enable) override;
    void shutdown() override;
    void updateButtonStates() override;
    void rescanMidiDevices() override;
    TString getFallbackProject() override;
    void handleDroppedFiles(const juce::StringArray& files) override;

    // CXMasterListener: takes "dummy" and "autoload".
    void handleArguments(TStringList& arguments) override;

    // juce::ComboBox::Listener: a unit selector was changed by the user.
    void comboBoxChanged(juce::ComboBox* selector) override;

    // Points "To Application" and "From Application" at the application's own
    // virtual ports, once each.
    void updateApplicationAliases();

    // ---- unit binding hooks --------------------------------------------------
    // Units known per model (0 without a binding).
    virtual int getKnownUnitCount(int model);
    // Activation step: a binding pass is due now when no discovery pass runs;
    // true when units are known already, so the project starts with them.
    virtual bool startUnitBinding();
    // The user chose the entry with this text for the slot.
    virtual void unitChosen(int model, int slot, const juce::String& text);
    // The selectors show again which unit sits in which slot.
    virtual void refreshSelection();

    UnitSlots& getUnitSlots() { return unitSlots; }
    ComboBoxPreset* getPresetSelector() const { return presetSelector.get(); }
    ImageActive* getLight(int index) const;
    EventMonitorTimer* getActivityLight() const { return activityLight.get(); }
    juce::Label* findLabel(const juce::String& name) const;
    const juce::Path& getSeparator(int index) const { return separators[index]; }
    bool isAutoload() const { return autoload != 0; }
    bool isProjectStarted() const { return projectStarted; }
    const TMidiAliasList& getPanelAliases() const { return panelAliases; }

    // Every file in the folder and its subfolders, in the toolkit's search
    // order; links to folders are not followed, so a cycle ends the walk.
    static juce::Array<juce::File> filesBelow(const juce::File& folder);

    static juce::Colour buttonColour() { return juce::Colour(0xff24c4d7); }
    static juce::Colour buttonOnColour() { return juce::Colour(0xffaee5ff); }

protected:
    // A label with the panel's look, placed and, with addAndShow, shown.
    void createLabel(juce::Label* label, bool addAndShow, bool smallFont, int x, int y, int w, int h);
    juce::Label* makeLabel(const juce::String& name, const juce::String& text);

    std::unique_ptr<ComboBoxPreset> presetSelector;
    juce::Path separators[3];
    juce::OwnedArray<juce::Label> labels;
    juce::Image zelvarLogo;
    juce::Image corvaneLogo;
    std::unique_ptr<ImageActive> lights[3];
    std::unique_ptr<EventMonitorTimer> activityLight;
    juce::OwnedArray<juce::HyperlinkButton> links;
    UnitSlots unitSlots;
    bool projectStarted = false;
    int autoload = 0;
    TMidiAliasList panelAliases;
    bool applicationOutputAliasSet = false;
    bool applicationInputAliasSet = false;

private:
    JUCE_DECLARE_NON_COPYABLE(VNXPanel)
};

} // namespace Tr
