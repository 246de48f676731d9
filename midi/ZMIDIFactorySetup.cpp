// The application's own ports on the virtual MIDI bus: finding, adding and
// removing them.

#include "foundation/Translate.h"
#include "foundation/WindowsVersion.h"
#include "midi/EZMIDIError.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/TVirtualPortQuestion.h"
#include "midi/VirtualPortSetup.h"
#include "midi/ZMIDIFactory.h"
#include "midi/ZMidiLibrary.h"
#include "midi/ZMidiPortNames.h"

#include <algorithm>
#include <vector>

namespace Tr {

namespace {

// The text is translated on the first call and kept, so a later change of language does not alter
// it. The other text functions here work the same way.
const TString& textRemoveWarning()
{
    static const TString text = translate(
        "You are about to remove virtual MIDI ports of this application.\r\n"
        "Please close all applications that currently use these ports.\r\n"
        "Press OK when you are ready, or cancel to not remove any ports.");
    return text;
}

const TString& textRemoveProblem()
{
    static const TString text = translate("Problem removing virtual MIDI port \"%s\":\r\n%s");
    return text;
}

const TString& textNotInstalled()
{
    static const TString text = translate(
        "Virtual MIDI bus driver not installed.\r\n"
        "Please run the installation program again to add virtual MIDI ports.");
    return text;
}

const TString& textOlderSystemWarning()
{
    static const TString text = translate(
        "You are about to add Zelvar's virtual MIDI ports.\r\n"
        "These ports are implemented as a driver, so Windows may\r\n"
        "show the New Hardware dialog (multiple times).\r\n"
        "1. Choose \"No, not this time\" when prompted for Windows Update.\r\n"
        "2. Choose \"Install the software automatically\"\r\n"
        "3. Choose \"Continue anyway\" when the WHQL warning appears.\r\n"
        "Press OK to continue driver installation, or cancel to not install the driver.");
    return text;
}

const TString& textInstallProblem()
{
    static const TString text = translate("Problem installing the virtual port bus driver:\r\n%s");
    return text;
}

const TString& textAddProblem()
{
    static const TString text = translate("Unable to add virtual MIDI port \"%s\":\r\n%s");
    return text;
}

// Tests the side's bits instead of comparing the whole mask as isUsablePort does, so a two-sided
// port can count for From and To alike.
bool hasSide(const Platform::ZMIDI_PORT_INFO* info, uint32_t side)
{
    return (info->directionMask & side) != 0;
}

// Falls back to the To name because a port made by addMissingPorts carries the name of its own
// side only. findOwnPorts filters by this name too, so it decides more than the wording of
// messages.
TString nameForMessages(const Platform::ZMIDI_PORT_INFO* info)
{
    if (info->fromName != nullptr && info->fromName[0] != u'\0')
        return fromPortText(info->fromName);
    return fromPortText(info->toName);
}

} // namespace

int ZMIDIFactory::findOwnPorts(ZMidiPortRecordList* list, const TString& idBase, const TString& nameFilter)
{
    if (list != nullptr)
        list->clear();
    if (!isDriverLibraryAvailable())
        return 0;
    const uint32_t count = Platform::ZMIDI_GetPortCount();
    if (count == 0)
        return 0;
    // The base is cleaned before it is compared, so that it has the form a port id can have.
    const TString base = cleanPortName(idBase);
    int sides = 0;
    for (uint32_t n = 0; n < count; ++n) {
        ref_PZMIDI_PORT_INFO record;
        if (Platform::ZMIDI_GetPortInfo(n, record.receive()) != Platform::ZMIDI_OK || !record)
            continue;
        const TString id = fromPortText(record->portId);
        // An empty base switches this test off, and an empty filter the next one; with both empty,
        // every readable port on the bus is taken.
        if (!base.isEmpty() && !hasNumberedName(base, id))
            continue;
        if (!nameFilter.isEmpty() && !isSameBaseName(nameForMessages(record.get()), nameFilter))
            continue;
        sides += record->directionMask == Platform::ZMIDI_SIDE_BOTH ? 2 : 1;
        // The record moves into a new wrapper owned by the list, since the local one ends with
        // this pass of the loop.
        if (list != nullptr)
            list->add(new ref_PZMIDI_PORT_INFO(record.release()));
    }
    // Two sides make one virtual port: a From port and a To port give 1, and five sides give 2. A
    // single side is not halved and still counts as 1.
    return sides > 1 ? sides / 2 : sides;
}

// Collects the ids already in use with this base, then tries numbers upwards. With "App0100" and
// "App0102" on the bus the result is "App0101". Nothing is reserved: the id counts as taken only
// once a port with it has been added.
TString ZMIDIFactory::makeUniquePortId(const TString& idBase)
{
    if (!isDriverLibraryAvailable())
        return TString();
    const TString base = cleanPortName(idBase);
    std::vector<TString> taken;
    const uint32_t count = Platform::ZMIDI_GetPortCount();
    for (uint32_t n = 0; n < count; ++n) {
        ref_PZMIDI_PORT_INFO record;
        if (Platform::ZMIDI_GetPortInfo(n, record.receive()) != Platform::ZMIDI_OK || !record)
            continue;
        const TString id = fromPortText(record->portId);
        if (hasNumberedName(base, id))
            taken.push_back(id);
    }
    // Four digits are a minimum width, so 9999 is followed by 10000. The loop ends because the
    // list of taken ids is finite.
    for (int k = 100;; ++k) {
        const TString candidate = base + TString::formatC("%04d", k);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end())
            return candidate;
    }
}

void ZMIDIFactory::closeManagerPort(const TString& portId, bool isInput)
{
    if (!MidiManager::hasInstance() || portId.isEmpty())
        return;
    MidiManager* manager = MidiManager::getInstance();
    manager->getDeviceCount(isInput); // brings a manager that never scanned up to date
    // By the bus port's id: a display name may also belong to another port.
    for (int i = 0;; ++i) {
        MidiManagerDev* entry = isInput ? static_cast<MidiManagerDev*>(manager->getInput(i))
                                        : static_cast<MidiManagerDev*>(manager->getOutput(i));
        if (entry == nullptr)
            break;
        // The factory tag is compared as well, so that only devices of this factory are closed.
        // The loop goes on after a match and closes further entries with the same port id.
        if (entry->getFactoryTag() != getTypeTag() || !entry->hasInterfacePath(portId))
            continue;
        if (isInput)
            manager->closeInput(i, true);
        else
            manager->closeOutput(i, true);
    }
}

// Removes first and adds afterwards, and adds nothing when the removal failed or was cancelled.
// With one complete pair present, a count of 3 adds two pairs; a count of 0 or less removes every
// port that matches.
bool ZMIDIFactory::setupPorts(const TString& displayName, int count, bool ask, bool numbered)
{
    if (count < 0)
        count = 0;
    if (!isDriverLibraryAvailable())
        return false;
    // Without a name the application's ports cannot be told from others'.
    const TString idBase = getApplicationName();
    if (idBase.isEmpty())
        return false;
    ZMidiPortRecordList own;
    // An empty display name matches all ports whose id is the application name followed by digits.
    findOwnPorts(&own, idBase, displayName);
    // This also takes the removed ports out of the list, so addMissingPorts counts just those that
    // were kept.
    bool ok = removeSurplusPorts(own, count, ask);
    if (ok)
        ok = addMissingPorts(displayName, own, count, ask, numbered);
    return ok;
}

bool ZMIDIFactory::removeSurplusPorts(ZMidiPortRecordList& own, int wanted, bool ask)
{
    // Kept: the first ports in bus order that give a side still wanted.
    int fromSides = 0;
    int toSides = 0;
    // Indices into own in ascending order. They are walked from the back when entries are taken
    // out, so that each removal leaves the smaller indices valid.
    std::vector<int> surplus;
    for (int i = 0; i < own.count; ++i) {
        const Platform::ZMIDI_PORT_INFO* info = own.items[i]->get();
        const bool fromWanted = hasSide(info, Platform::ZMIDI_SIDE_FROM) && fromSides < wanted;
        const bool toWanted = hasSide(info, Platform::ZMIDI_SIDE_TO) && toSides < wanted;
        // A two-sided port stays as long as either side is wanted, and then both counters rise.
        // With one pair wanted and the ports From, To, From, To on the bus, the first two stay and
        // indices 2 and 3 are surplus.
        if (!fromWanted && !toWanted) {
            surplus.push_back(i);
            continue;
        }
        if (hasSide(info, Platform::ZMIDI_SIDE_FROM))
            ++fromSides;
        if (hasSide(info, Platform::ZMIDI_SIDE_TO))
            ++toSides;
    }
    if (surplus.empty())
        return true;
    // Asked before anything is closed or removed, so cancelling leaves the bus as it was. With no
    // question object installed the answer is 1 and the set-up stops here.
    if (ask && showPortMessage(TVirtualPortQuestion::Warning, textRemoveWarning()) != 0)
        return false;
    bool allRemoved = true;
    for (auto it = surplus.rbegin(); it != surplus.rend(); ++it) {
        const Platform::PZMIDI_PORT_INFO info = own.items[*it]->get();
        const TString portId = fromPortText(info->portId);
        // This program's own devices on the port are closed before the port is taken from the bus,
        // one direction for each side it has.
        if (hasSide(info, Platform::ZMIDI_SIDE_FROM))
            closeManagerPort(portId, false);
        if (hasSide(info, Platform::ZMIDI_SIDE_TO))
            closeManagerPort(portId, true);
        const uint32_t code = Platform::ZMIDI_RemovePort(info);
        if (code == Platform::ZMIDI_OK)
            continue;
        // One failure already makes the result false, so no ports are added later. OK in the error
        // box goes on with the next surplus port; cancelling stops at once. The box appears even
        // when ask is false.
        allRemoved = false;
        const TString text =
            TString::format(textRemoveProblem().c_str(), nameForMessages(info), zmidiErrorText(code));
        if (showPortMessage(TVirtualPortQuestion::Error, text) != 0)
            return false;
    }
    // Entries of removed ports stay in the list; only the kept ones are used below.
    for (auto it = surplus.rbegin(); it != surplus.rend(); ++it)
        own.removeAt(*it);
    return allRemoved;
}

bool ZMIDIFactory::addMissingPorts(const TString& displayName, ZMidiPortRecordList& own, int wanted, bool ask,
                                   bool numbered)
{
    int fromSides = 0;
    int toSides = 0;
    for (int i = 0; i < own.count; ++i) {
        if (hasSide(own.items[i]->get(), Platform::ZMIDI_SIDE_FROM))
            ++fromSides;
        if (hasSide(own.items[i]->get(), Platform::ZMIDI_SIDE_TO))
            ++toSides;
    }
    // Both directions must be complete: two From sides and one To side are not enough for two
    // pairs.
    if (fromSides >= wanted && toSides >= wanted)
        return true;

    // Without an installed bus or a setup file to install it from, adding cannot work, so this is
    // settled before the user is asked anything.
    if (Platform::ZMIDI_IsBusInstalled() == 0 && !busSetupFileExists()) {
        showPortMessage(TVirtualPortQuestion::Error, textNotInstalled());
        return false;
    }
    if (ask && !isWindowsVistaOrLater() &&
        showPortMessage(TVirtualPortQuestion::Warning, textOlderSystemWarning()) != 0)
        return false;
    // The driver is installed only when the bus is absent. The check above has already made sure
    // that the setup file existed in that case.
    if (Platform::ZMIDI_IsBusInstalled() == 0) {
        uint32_t unused = 0;
        const uint32_t code = Platform::ZMIDI_InstallBusDriver(toPortText(findBusSetupFile()).c_str(), &unused);
        if (code != Platform::ZMIDI_OK) {
            showPortMessage(TVirtualPortQuestion::Error,
                            TString::format(textInstallProblem().c_str(), zmidiErrorText(code)));
            return false;
        }
    }

    const TString idBase = getApplicationName();
    // Existing sides are taken to fill the lowest pairs, each direction on its own. With two From
    // sides, one To side and three pairs wanted, pair 0 adds nothing, pair 1 adds a To port and
    // pair 2 adds both.
    for (int pair = 0; pair < wanted; ++pair) {
        TString baseName = displayName;
        // Names count from 1: pair 0 of "Name" becomes "Name 1".
        if (numbered)
            baseName += TString(" ") + TString::fromInt(pair + 1);
        const std::u16string fromName = toPortText(fromSidePrefix() + baseName);
        const std::u16string toName = toPortText(toSidePrefix() + baseName);
        for (const uint32_t side : {Platform::ZMIDI_SIDE_FROM, Platform::ZMIDI_SIDE_TO}) {
            const bool isFrom = side == Platform::ZMIDI_SIDE_FROM;
            if (pair < (isFrom ? fromSides : toSides))
                continue;
            // Made anew for each port, after the previous one is on the bus; otherwise both sides
            // of a pair would get the same id. On a bus without such ids the first gets 0100 and
            // the second 0101.
            const std::u16string portId = toPortText(makeUniquePortId(idBase));
            // The record holds bare pointers into portId, fromName and toName, so these strings
            // must live until ZMIDI_AddPort has returned. The side not offered has a null name.
            const Platform::ZMIDI_PORT_INFO record{Platform::ZMIDI_RECORD_FORMAT,
                                                   side,
                                                   portId.c_str(),
                                                   isFrom ? fromName.c_str() : nullptr,
                                                   isFrom ? nullptr : toName.c_str(),
                                                   0,
                                                   0};
            const uint32_t code = Platform::ZMIDI_AddPort(&record);
            if (code != Platform::ZMIDI_OK) {
                showPortMessage(TVirtualPortQuestion::Error,
                                TString::format(textAddProblem().c_str(), baseName, zmidiErrorText(code)));
                // Ports added before the failure stay on the bus; nothing here takes them back.
                return false;
            }
        }
    }
    return true;
}

} // namespace Tr
