// Main panel: the unit binding. The discovery's units go into the slots and
// their aliases, the selectors and pictures follow, translation stops while
// no unit is plugged in, and the project restarts when units arrive.
//
// Every binding pass runs on the message thread. The discovery thread only
// posts its pass and waits for it: a question of a pass is then always asked
// on the message thread itself, so it can never wait for the message thread
// while that thread waits for a lock the pass holds (the master's lock while
// it opens the project's ports, for one).

#include "app/VNXPanel.h"

#include "app/AliasUpdateScope.h"
#include "app/LiveMaster.h"
#include "app/TextConversion.h"
#include "app/core/TOnShowMessage.h"
#include "app/core/UnitNames.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"
#include "foundation/Exception.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAlias.h"
#include "platform/win/UserDialogs.h"

#include <exception>

namespace Tr {

namespace {

const char* const kRestartQuestion = "Would you like to restart the preset?";

const char* restartTitle(int delta)
{
    if (delta == 1)
        return "New unit detected";
    if (delta > 1)
        return "New units detected";
    if (delta == -1)
        return "Unit removed";
    return "Units removed";
}

void reportPassError(const TString& text)
{
    if (TCXMaster* master = liveMaster())
        master->log(TString("Unit binding: ") + text, kLogError);
}

} // namespace

// ---------------------------------------------------------------------------
// Where the passes run

void VNXPanel::discoveryFinished(bool changed, int32_t)
{
    if (!changed)
        return;
    // The discovery's next pass waits for this one. Shutting down ends the
    // wait: the discovery is stopped and joined then.
    bindingPasses.waitFor(bindingPasses.request());
}

void VNXPanel::midiDeviceListChanged()
{
    bindingPasses.request();
}

void VNXPanel::handleAsyncUpdate()
{
    ZContentPanel::handleAsyncUpdate();
    if (refreshSelectionPending.exchange(false))
        refreshSelection();
    if (refreshListsPending.exchange(false))
        refreshUnitSelectors();
    runBindingPasses();
}

void VNXPanel::runBindingPasses()
{
    // Asked for again from inside a pass's question (the box runs the message
    // loop), the next pass follows once that one has ended.
    bindingPasses.runRequested([this] {
        try {
            unitsChanged();
        } catch (const Exception& e) {
            reportPassError(e.getMessage());
        } catch (const std::exception& e) {
            reportPassError(e.what());
        }
    });
}

// ---------------------------------------------------------------------------
// The pass

void VNXPanel::unitsChanged()
{
    // The end of the discovery's pass brings its own binding pass.
    if (discovery.isPassRunning())
        return;
    {
        AliasUpdateScope holdBack;
        binding.takeRecords(discovery.copyUnitRecords());
        binding.assignSlots();
        updateApplicationAliases();
    }
    const int total = binding.getTotalUnits();
    bool restart = false;
    bool reopenPorts = isActive();
    if (total > 0) {
        switchTranslation(true);
        MidiManager* manager = MidiManager::getInstance();
        if (manager->isDisabled())
            manager->setDisabled(false); // rescans and tells the device-list listeners
        if (presetSelector != nullptr && presetSelector->getSelectedId() == ComboBoxPreset::kNoPresetId) {
            reopenPorts = true;
        } else if (total != lastUnitCount && isActive()) {
            if (!projectStarted || lastUnitCount == -1)
                restart = true; // the project has not run with units yet
            else
                restart = askRestart(total - lastUnitCount);
        }
        lastUnitCount = total;
    } else {
        switchTranslation(false);
    }

    TCXMaster* master = liveMaster();
    if (reopenPorts) {
        if (isTranslationOn()) {
            if (master != nullptr)
                master->openPresetPorts(/*ask*/ false);
        } else if (MidiManager::hasInstance()) {
            MidiManager* manager = MidiManager::getInstance();
            for (int i = manager->getDeviceCount(false) - 1; i >= 0; --i)
                manager->closeOutput(i, /*force*/ true);
            for (int i = manager->getDeviceCount(true) - 1; i >= 0; --i)
                manager->closeInput(i, /*force*/ true);
        }
    }
    if (restart && master != nullptr && restartCurrentProject())
        projectStarted = true;
    if (lastUnitCount != -1)
        lastUnitCount = total;

    publishAliasList();
    refreshListsPending.store(true);
    triggerAsyncUpdate();
}

bool VNXPanel::askRestart(int delta)
{
    // Closing the box counts as No.
    return Platform::userDialogs().askOkCancel(Platform::DialogIcon::Information, restartTitle(delta),
                                               kRestartQuestion, "Yes", "No");
}

bool VNXPanel::isTranslationOn() const
{
    TCXMaster* master = liveMaster();
    TTransEngine* engine = master != nullptr ? master->getEngine() : nullptr;
    return engine != nullptr && engine->isRunning();
}

void VNXPanel::switchTranslation(bool on)
{
    TCXMaster* master = liveMaster();
    TTransEngine* engine = master != nullptr ? master->getEngine() : nullptr;
    if (engine == nullptr || engine->isRunning() == on)
        return;
    engine->setRunning(on ? 1 : 0);
    if (!hasTimerManager())
        return;
    if (on) {
        getTimerManager()->resume();
    } else {
        getTimerManager()->killAll();
        getTimerManager()->pause();
    }
}

// ---------------------------------------------------------------------------
// Activation, selectors and pictures

int VNXPanel::getKnownUnitCount(int model)
{
    return binding.getUnitCount(model);
}

bool VNXPanel::startUnitBinding()
{
    if (discovery.isPassRunning())
        return false; // the end of the pass binds
    midiDeviceListChanged();
    return binding.getTotalUnits() > 0;
}

void VNXPanel::unitChosen(int model, int slot, const juce::String& text)
{
    if (binding.chooseUnit(model, slot, toOwnString(text))) {
        if (TCXMaster* master = liveMaster())
            master->openPresetPorts(/*ask*/ false);
    }
    refreshSelection();
}

void VNXPanel::refreshSelection()
{
    for (int model = 0; model < kModelCount; ++model) {
        for (int slot = 0; slot < unitSlots.getSlotCount(model); ++slot) {
            const TVNXDev* unit = binding.getSlotUnit(model, slot);
            unitSlots.selectUnit(model, slot, unit != nullptr ? toJuceString(unit->serial) : juce::String());
        }
    }
}

void VNXPanel::refreshUnitSelectors()
{
    for (int model = 0; model < kModelCount; ++model) {
        juce::StringArray texts;
        for (const TVNXDev* unit : binding.getUnits(model))
            texts.add(toJuceString(TString::format("%s %s", unitModelName(model), unit->serial)));
        unitSlots.setUnitTexts(model, texts);
    }
    refreshSelectionPending.store(true);
    triggerAsyncUpdate();
}

void VNXPanel::publishAliasList()
{
    TMidiAliasList used;
    if (TCXMaster* master = liveMaster())
        master->collectUsedAliases(used);
    bool changed = false;
    for (int model = 0; model < kModelCount; ++model) {
        for (int slot = 0; slot < unitSlots.getSlotCount(model); ++slot) {
            const bool present = slot < binding.getUnitCount(model);
            if (unitSlots.getImage(model, slot)->setState(present, UnitBinding::isSlotUsed(model, slot, used)))
                changed = true;
        }
    }
    if (changed)
        requestRepaint();
    requestButtonUpdate();
}

void VNXPanel::checkPresetAliases(TMidiAliasList& aliases)
{
    int illegalCount = 0;
    TString illegal; // the names, one a line
    for (int i = 0; i < aliases.count; ++i) {
        const TMidiAlias* alias = aliases.at(i);
        if (alias == nullptr || panelAliases.containsName(alias->getName(), alias->getKind()))
            continue;
        illegal = illegalCount++ == 0 ? alias->getName() : illegal + "\n" + alias->getName();
    }
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    if (illegalCount == 1)
        master->log(TString::format("Illegal alias found in preset: %s", illegal), kLogError);
    else if (illegalCount > 1)
        master->log(TString::format("Illegal aliases found in preset:\n%s", illegal), kLogError);
    if (binding.getTotalUnits() > 0)
        master->openPresetPorts(/*ask*/ false);
}

// ---------------------------------------------------------------------------
// The master's notifications

void VNXPanel::projectLoaded(const TString& projectFile)
{
    ZContentPanel::projectLoaded(projectFile);
    publishAliasList();
}

void VNXPanel::projectClosed()
{
    ZContentPanel::projectClosed();
    publishAliasList();
    if (presetSelector != nullptr && presetSelector->getSelectedId() == ComboBoxPreset::kNoPresetId) {
        if (TCXMaster* master = liveMaster())
            master->openPresetPorts(/*ask*/ false);
    }
}

void VNXPanel::aliasPortsOpened(TMidiAliasList& missingAliases)
{
    checkPresetAliases(missingAliases);
}

} // namespace Tr
