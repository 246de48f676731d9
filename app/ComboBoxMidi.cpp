/*
 * Keeps a combo box in step with the present MIDI devices and carries the user's pick over to an
 * alias. Notifications lead through refill() to fillOnMessageThread(), which rebuilds the items
 * and works out the selection from the alias or, without one, from pickedName. User picks arrive
 * in comboBoxChanged() instead. Both paths compare against lastSelectedId, so listeners are told
 * only when the selected item id differs from the last one.
 */
#include "app/ComboBoxMidi.h"

#include "app/AliasUpdateScope.h"
#include "app/MessageBoxes.h"
#include "app/TextConversion.h"
#include "app/core/TCXMaster.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"

namespace Tr {

const char* const ComboBoxMidi::kNoneText = "(none)";
const char* const ComboBoxMidi::kNoDevicesText = "(no devices available)";

namespace {

const TString& textErrorOpening()
{
    static const TString text = translate("Error opening MIDI device: ");
    return text;
}

} // namespace

ComboBoxMidi::ComboBoxMidi(Direction boxDirection) : direction(boxDirection)
{
    setName(isInput() ? "ComboBox MIDI IN" : "ComboBox MIDI OUT");
    noneText = translate(kNoneText);
    setTextWhenNoChoicesAvailable(toJuceString(translate(kNoDevicesText)));
    juce::ComboBox::addListener(this);
    // The first fill may rescan the devices with notification, so the box registers with the
    // manager only afterwards.
    fillOnMessageThread();
    MidiManager* manager = MidiManager::getInstance();
    manager->addDeviceListListener(this);
    manager->addDeviceControlListener(this);
    TMidiAliasManager::getInstance()->addListener(this);
}

ComboBoxMidi::~ComboBoxMidi()
{
    // Nobody may reach this box once it is gone: the singletons outlive it.
    if (MidiManager::hasInstance()) {
        MidiManager* manager = MidiManager::getInstance();
        manager->removeDeviceListListener(this);
        manager->removeDeviceControlListener(this);
    }
    if (TMidiAliasManager::hasInstance())
        TMidiAliasManager::getInstance()->removeListener(this);
    juce::ComboBox::removeListener(this);
}

void ComboBoxMidi::setAlias(TMidiAlias* aliasToBind)
{
    alias = aliasToBind;
    refill();
}

// For a bound box the name is not used: the refill shows the alias's own device.
void ComboBoxMidi::setSelectedDeviceName(const TString& deviceName)
{
    if (alias == nullptr)
        pickedName = deviceName;
    fillOnMessageThread();
}

TString ComboBoxMidi::getSelectedDeviceName() const
{
    const int id = getSelectedId();
    // Reads the name back from the item text, so it is the name the device had at the last fill.
    return id > kNoneItemId ? toOwnString(getItemText(indexOfItemId(id))) : TString();
}

void ComboBoxMidi::addBoxListener(ComboBoxMidiListener* listener)
{
    if (listener != nullptr)
        listeners.addIfAbsent(listener);
}

void ComboBoxMidi::removeBoxListener(ComboBoxMidiListener* listener)
{
    const int index = listeners.indexOf(listener);
    if (index >= 0)
        listeners.removeAt(index);
}

// Fills at once on the message thread, so callers there see the new items on return. Elsewhere,
// requests that come before the update runs are merged into one.
void ComboBoxMidi::refill()
{
    const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
        fillOnMessageThread();
    else
        refiller.triggerAsyncUpdate();
}

// Rebuilds the items and restores the selection without sending a combo box notification. A wanted
// device that is absent leaves "(none)" selected, but pickedName is kept, so the device is shown
// again once it is back.
void ComboBoxMidi::fillOnMessageThread()
{
    MidiManager* manager = MidiManager::getInstance();
    if (!manager->hasScanned())
        manager->rescanDevices(/*force*/ true, /*notify*/ true);

    // What to show: the alias's device, else the box's own pick.
    const int aliasIndex = alias != nullptr ? alias->getResolvedIndex() : -1;
    const TString wanted = alias != nullptr ? TString() : pickedName;

    rebuilding = true;
    clear(juce::dontSendNotification);
    addItem(toJuceString(noneText), kNoneItemId);
    int selectedId = kNoneItemId;
    const int count = manager->getDeviceCount(isInput());
    for (int index = 0; index < count; ++index) {
        MidiManagerDev* entry = manager->getDeviceEntry(index, isInput());
        if (entry == nullptr || !entry->isPresent())
            continue;
        const TString name = entry->getName();
        // The id follows the device index, not the row. With device 0 absent and device 1 present,
        // the first device row has id 1 + 1 + 1 = 3.
        addItem(toJuceString(name), itemOfDeviceIndex(index));
        // An alias is matched by index, which tells devices of the same name apart; a plain pick
        // is matched by name, and the first match wins.
        const bool shown = alias != nullptr ? index == aliasIndex : (!wanted.isEmpty() && name == wanted);
        if (shown && selectedId == kNoneItemId)
            selectedId = itemOfDeviceIndex(index);
    }
    setSelectedId(selectedId, juce::dontSendNotification);
    rebuilding = false;
    // lastSelectedId starts at 0, which is no item's id, so the first fill records its selection
    // here; no listener can be registered yet.
    if (selectedId != lastSelectedId) {
        lastSelectedId = selectedId;
        tellListeners();
    }
}

void ComboBoxMidi::comboBoxChanged(juce::ComboBox*)
{
    if (rebuilding || ignoreUserChanges)
        return;
    const int id = getSelectedId();
    if (id == 0 || id == lastSelectedId)
        return;
    // Recorded before the alias changes, so a refill caused by that change finds the same id and
    // does not tell the listeners twice.
    lastSelectedId = id;
    const TString deviceName = getSelectedDeviceName();
    if (alias == nullptr) {
        pickedName = deviceName;
    } else {
        ignoreUserChanges = true;
        bindPickToAlias(deviceName);
        ignoreUserChanges = false;
    }
    tellListeners();
}

void ComboBoxMidi::bindPickToAlias(const TString& deviceName)
{
    // Holds alias notifications back while the ports are being opened, so listeners react once,
    // after the whole change.
    AliasUpdateScope hold;
    try {
        const TString name = alias->getName();
        TMidiAliasManager::getInstance()->updateAlias(name, alias->getKind(), name, deviceName);
        // Without a running master the alias is still updated, only no ports are opened.
        if (TCXMaster::isAlive()) {
            TCXMaster* master = TCXMaster::getInstance();
            master->openAliasPorts(/*notify*/ false);
            master->openPresetPorts(/*ask*/ false);
        }
    } catch (const Exception& error) {
        showErrorBox(textErrorOpening() + error.getMessage());
    }
}

void ComboBoxMidi::tellListeners()
{
    // A listener may remove itself while it is told.
    const ZList<ComboBoxMidiListener*> snapshot(listeners);
    for (int i = 0; i < snapshot.count; ++i) {
        // The snapshot keeps the loop steady while listeners come and go; this check skips one
        // that an earlier listener has removed, as it may no longer exist.
        if (listeners.indexOf(snapshot.items[i]) >= 0)
            snapshot.items[i]->midiSelectionChanged(this);
    }
}

} // namespace Tr
