#pragma once

// The main window's content: the preset selector with its reload and help
// buttons, one picture and one unit selector per unit slot, the activity
// light and the statistics label, the logos, the version and two links. It
// decides how the program is activated once the window is up, takes the
// options "dummy" and "autoload", and walks dropped folders.
//
// It owns the controller discovery and binds the units it finds to the
// slots: each slot's picture, selector and aliases follow the units that come
// and go, translation stops while no unit is plugged in, and the project is
// restarted when units arrive.
//
// Threads: every binding pass runs on the message thread. A pass asked for by
// the discovery thread (after a discovery pass that changed the units) is
// posted there while the discovery thread waits for it; the wait ends early
// when the panel shuts down. A pass asked for while another one waits for the
// user's answer to its question runs when that one is done.

#include "app/ComboBoxPreset.h"
#include "app/UnitSlots.h"
#include "app/ZContentPanel.h"
#include "app/core/BindingPassQueue.h"
#include "app/core/TVNX7DeviceDiscoveryListener.h"
#include "app/core/UnitBinding.h"
#include "app/core/VNX7DeviceDiscovery.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiDeviceListListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tr {

class EventMonitorTimer;
class ImageActive;

class VNXPanel : public ZContentPanel,
                 public juce::ComboBox::Listener,
                 public TVNX7DeviceDiscoveryListener,
                 public TMidiDeviceListListener {
public:
    static constexpr const char* kVersion = "1.2.43";

    // The discovery is made and, unless "close", started for its first pass.
    VNXPanel();
    // Stops the discovery (when shutdown has not), forgets the units.
    ~VNXPanel() override;

    // The timing of the discovery of panels made from now on; the defaults
    // are the real values.
    static void setDiscoveryTimingForTesting(const VNX7DiscoveryTiming& timing);

    // ZContentBase / ZContentPanel
    void paint(juce::Graphics& g) override;
    void buildGui() override;
    void setActive(bool enable) override;
    void shutdown() override;
    void updateButtonStates() override;
    void rescanMidiDevices() override;
    TString getFallbackProject() override;
    void handleDroppedFiles(const std::vector<TString>& files) override;

    // ZContentBase: the content panel's work, then the selectors' refreshes
    // and the binding passes asked for.
    void handleAsyncUpdate() override;

    // CXMasterListener: takes "dummy" and "autoload".
    void handleArguments(TStringList& arguments) override;
    // CXMasterListener: the slots' pictures follow the aliases the project uses.
    void projectLoaded(const TString& projectFile) override;
    void projectClosed() override;
    // CXMasterListener: the aliases the project uses that fit no port.
    void aliasPortsOpened(TMidiAliasList& missingAliases) override;

    // TVNX7DeviceDiscoveryListener (discovery thread): after a pass that
    // changed the units, a binding pass on the message thread, waited for.
    void discoveryFinished(bool changed, int32_t unitCount) override;
    void discoveryStarted() override {}
    // TMidiDeviceListListener (rescanning thread): a binding pass follows on
    // the message thread.
    void midiDeviceListChanged() override;

    // juce::ComboBox::Listener: a unit selector was changed by the user.
    void comboBoxChanged(juce::ComboBox* selector) override;

    // Points "To Application" and "From Application" at the application's own
    // virtual ports, once each.
    void updateApplicationAliases();

    // ---- unit binding ---------------------------------------------------------
    // The binding pass (message thread): the discovery's units into the
    // slots and their aliases, translation on or off, the project's ports,
    // the restart of the project (after asking, once it was started).
    void unitsChanged();
    // Units known per model.
    int getKnownUnitCount(int model);
    // Activation step: a binding pass is due now when no discovery pass runs;
    // true when units are known already, so the project starts with them.
    bool startUnitBinding();
    // The user chose the entry with this text for the slot.
    void unitChosen(int model, int slot, const juce::String& text);
    // The selectors show again which unit sits in which slot.
    void refreshSelection();
    // The selectors list the known units of their model again.
    void refreshUnitSelectors();
    // The slots' pictures: present while the slot's number is below the
    // model's known units, opaque while the project uses the slot.
    void publishAliasList();
    // Reports the project's aliases that are no alias of this panel; with
    // units known, has the master open the project's ports.
    void checkPresetAliases(TMidiAliasList& aliases);

    UnitSlots& getUnitSlots() { return unitSlots; }
    ComboBoxPreset* getPresetSelector() const { return presetSelector.get(); }
    ImageActive* getLight(int index) const;
    EventMonitorTimer* getActivityLight() const { return activityLight.get(); }
    juce::Label* findLabel(const juce::String& name) const;
    const juce::Path& getSeparator(int index) const { return separators[index]; }
    bool isAutoload() const { return autoload != 0; }
    bool isProjectStarted() const { return projectStarted; }
    const TMidiAliasList& getPanelAliases() const { return panelAliases; }
    UnitBinding& getUnitBinding() { return binding; }
    VNX7DeviceDiscovery& getDiscovery() { return discovery; }
    int getLastUnitCount() const { return lastUnitCount; }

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
    UnitBinding binding;
    // Units at the end of the last binding pass; -1 before the first that
    // found units.
    int lastUnitCount = -1;
    std::atomic<bool> refreshSelectionPending{false};
    std::atomic<bool> refreshListsPending{false};

private:
    // Message thread: runs the binding passes asked for.
    void runBindingPasses();
    // Ends the discovery thread (and any wait of it for a binding pass); no
    // request starts it again.
    void stopDiscovery();
    // On: the engine translates and the named timers run; off: translation
    // stops, the named timers are killed and paused.
    void switchTranslation(bool on);
    bool isTranslationOn() const;
    // Asks whether the project is to be restarted now that the number of
    // units changed by delta.
    bool askRestart(int delta);

    // The binding passes that any thread asks for, run on the message thread.
    BindingPassQueue bindingPasses;
    bool listeningForDevices = false;

    // Last, so it goes first: its thread and its filter end before the
    // panel's state that they use.
    VNX7DeviceDiscovery discovery;

    JUCE_DECLARE_NON_COPYABLE(VNXPanel)
};

} // namespace Tr
