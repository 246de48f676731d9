// Device rescan: merges what every factory reports into the entry lists
// without ever removing or renumbering an entry.

#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortNames.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiDeviceBase.h"
#include "midi/TMidiDeviceListListener.h"

#include "foundation/TStringList.h"

#include <memory>
#include <unordered_map>

namespace Tr {

namespace {

const uint32_t kSystemPortsTag = MidiDeviceFactory::makeTypeTag("MIDI");
const uint32_t kVirtualPortsTag = MidiDeviceFactory::makeTypeTag("ZMID");

struct PortTransfer {
    int from;
    int to;
    std::shared_ptr<TMidiDeviceBase> port;
};

} // namespace

void MidiManager::collectVirtualPortNames(TStringList& rawInputs, TStringList& rawOutputs)
{
    MidiDeviceFactory* virtualFactory = nullptr;
    for (MidiDeviceFactory* factory : factories)
        if (factory->getTypeTag() == kVirtualPortsTag)
            virtualFactory = factory;
    if (virtualFactory == nullptr)
        return;
    virtualFactory->getRawPortNames(true, rawInputs);
    virtualFactory->getRawPortNames(false, rawOutputs);
}

bool MidiManager::rescanDevices(bool force, bool notify)
{
    TStringList rawInputs;
    TStringList rawOutputs;
    bool changed = false;
    {
        ZLockGuard guard(lock);
        if (!scannedOnce)
            force = true;
        scannedOnce = true;
        changed = force;
        if (rescanBusy.load()) {
            // Re-entered on the rescanning thread, or asked while the running
            // rescan tells its listeners: the running rescan covers it.
            rescanRepeat.store(true);
            return false;
        }
        rescanBusy.store(true);
        try {
            do {
                rescanRepeat.store(false);
                rawInputs.clear();
                rawOutputs.clear();
                collectVirtualPortNames(rawInputs, rawOutputs);
                if (rescanRepeat.load())
                    break;
                // Copied: a factory may leave the list while it is merged.
                const std::vector<MidiDeviceFactory*> list = factories;
                for (size_t p = 0; p < list.size(); ++p) {
                    if (mergeFactoryDevices(list[p], static_cast<int>(p), false, force, rawInputs))
                        changed = true;
                    if (rescanRepeat.load())
                        continue;
                    if (mergeFactoryDevices(list[p], static_cast<int>(p), true, force, rawOutputs))
                        changed = true;
                }
                if (markAbsentAndReopen())
                    changed = true;
                if (!rescanRepeat.load() && changed)
                    aliasesChanged();
            } while (rescanRepeat.load());
        } catch (...) {
            rescanBusy.store(false);
            throw;
        }
    }
    try {
        if (changed && notify)
            notifyDeviceListListeners();
    } catch (...) {
        rescanBusy.store(false);
        throw;
    }
    rescanBusy.store(false);
    return changed;
}

bool MidiManager::markAbsentAndReopen()
{
    bool changed = false;
    for (int pass = 0; pass < 2; ++pass) {
        const bool isInput = pass == 1;
        for (int i = 0; i < entryCount(isInput); ++i) {
            MidiManagerDev* entry = entryAt(i, isInput);
            if (!entry->isSeen() && entry->isPresent()) {
                entry->setPresent(false);
                changed = true;
            }
            if (!entry->isPresent()) {
                if (entry->isOpen()) {
                    closeEntry(i, isInput, true);
                    entry->setWantOpen(true);
                }
            } else if (entry->getWantOpen() && !entry->isOpen()) {
                openEntry(i, isInput);
            }
        }
    }
    return changed;
}

bool MidiManager::mergeFactoryDevices(MidiDeviceFactory* factory, int position, bool isInput, bool force,
                                      const TStringList& excludedNames)
{
    ZLockGuard guard(lock);
    const uint32_t tag = factory->getTypeTag();
    std::vector<int32_t>& lastCounts = isInput ? lastInputCounts : lastOutputCounts;
    if (position >= static_cast<int>(lastCounts.size()))
        lastCounts.resize(static_cast<size_t>(position) + 1, 0);

    const int count = factory->getDeviceCount(isInput);
    if (!force && count == lastCounts[position]) {
        for (int i = 0; i < entryCount(isInput); ++i) {
            MidiManagerDev* entry = entryAt(i, isInput);
            if (entry->descriptorUnlocked()->getFactoryTag() == tag)
                entry->setSeen(entry->isPresent());
        }
        return false;
    }
    lastCounts[position] = count;
    for (int i = entryCount(isInput) - 1; i >= 0; --i) {
        MidiManagerDev* entry = entryAt(i, isInput);
        if (entry->descriptorUnlocked()->getFactoryTag() == tag)
            entry->setSeen(false);
    }

    MidiDescriptorList copies;
    factory->copyDescriptors(isInput, copies);
    if (rescanRepeat.load())
        return false;

    bool changed = false;
    std::vector<PortTransfer> transfers;
    for (int c = 0; c < copies.count; ++c) {
        const MidiDeviceDescriptor* d = copies.items[c];
        if (d == nullptr)
            continue;
        const TString displayName = d->getDisplayName();
        if (tag == kSystemPortsTag && isOwnVirtualPortName(excludedNames, displayName))
            continue;
        // An entry of this factory wins over a same-named one of another
        // factory; otherwise two factories sharing a name would add a new
        // entry at every rescan.
        int byName = -1;
        for (int i = entryCount(isInput) - 1; i >= 0 && byName < 0; --i) {
            const MidiDeviceDescriptor* known = entryAt(i, isInput)->descriptorUnlocked();
            if (known->getFactoryTag() == tag && known->getDisplayName().equals(displayName))
                byName = i;
        }
        if (byName < 0)
            byName = findByNameUnlocked(isInput, displayName);
        const int byDesc = findByDescriptorUnlocked(isInput, d);

        MidiManagerDev* e = nullptr;
        if (byName >= 0) {
            MidiManagerDev* named = entryAt(byName, isInput);
            if (named->descriptorUnlocked()->getFactoryTag() == tag) {
                e = named;
            } else if (!named->isPresent()) {
                named->updateDescriptor(d);
                e = named;
            }
        }
        if (e == nullptr)
            e = entryAt(appendEntry(isInput, d), isInput);

        e->setSeen(true);
        if (!e->isPresent()) {
            e->setPresent(true);
            changed = true;
        }
        if (byDesc >= 0 && byDesc != e->getIndex()) {
            // The same device under its former display name: its open port
            // moves along to the entry of the new name.
            MidiManagerDev* former = entryAt(byDesc, isInput);
            transfers.push_back(PortTransfer{byDesc, e->getIndex(), former->takePort()});
            former->descriptorUnlocked()->clearIdentity();
            changed = true;
        }
        e->updateDescriptor(d);
        // A device known only by its name may be another one after any
        // change: it is reopened.
        if (changed && d->getInterfacePath().isEmpty() && d->getUsbDeviceKey().isEmpty() && e->isOpen()) {
            std::shared_ptr<TMidiDeviceBase> port = e->getPort();
            if (port)
                port->close();
            e->setWantOpen(true);
        }
    }

    for (PortTransfer& t : transfers) {
        MidiManagerDev* to = entryAt(t.to, isInput);
        to->dropPort();
        if (t.port) {
            to->setPort(t.port);
            to->updateDescriptor(to->descriptorUnlocked());
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Alias resolution and route targets

void MidiManager::aliasesChanged()
{
    ZLockGuard guard(lock);
    TMidiAliasProvider* provider = getAliasProvider();
    if (provider == nullptr) {
        // The aliases are going away: no entry may keep pointing at them.
        for (int pass = 0; pass < 2; ++pass) {
            const bool isInput = pass == 0;
            for (int i = entryCount(isInput) - 1; i >= 0; --i) {
                TMidiAliasList& held = entryAt(i, isInput)->aliases;
                for (int a = 0; a < held.count; ++a)
                    if (held.items[a] != nullptr)
                        held.items[a]->setResolution(-1, 0);
                held.removeAll();
            }
        }
        routesChanged();
        return;
    }
    // The new resolution is worked out first and then written in one go,
    // so MIDI threads never see an alias unresolved in between.
    std::unordered_map<TMidiAlias*, std::pair<int32_t, uint32_t>> resolution;
    const int aliasCount = provider->getAliasCount();
    for (int i = 0; i < aliasCount; ++i) {
        TMidiAlias* alias = provider->getAliasAt(i);
        if (alias != nullptr &&
            (alias->getKind() == TMidiAlias::MidiIn || alias->getKind() == TMidiAlias::MidiOut))
            resolution[alias] = {-1, 0};
    }
    for (int pass = 0; pass < 2; ++pass) {
        const bool isInput = pass == 0;
        for (int i = entryCount(isInput) - 1; i >= 0; --i) {
            MidiManagerDev* entry = entryAt(i, isInput);
            entry->resolveAliases();
            if (!entry->isPresent())
                continue;
            const uint32_t tag = entry->descriptorUnlocked()->getFactoryTag();
            for (int a = 0; a < entry->aliases.count; ++a)
                if (entry->aliases.items[a] != nullptr)
                    resolution[entry->aliases.items[a]] = {entry->getIndex(), tag};
        }
    }
    for (auto& item : resolution)
        item.first->setResolution(item.second.first, item.second.second);
    routesChanged();
}

void MidiManager::routesChanged()
{
    ZLockGuard guard(lock);
    for (int i = inputs.count() - 1; i >= 0; --i)
        inputs.get(i)->updateRouteTargets();
}

} // namespace Tr
