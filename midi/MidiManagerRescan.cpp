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
#include <thread>
#include <unordered_map>
#include <vector>

namespace Tr {

namespace {

const uint32_t kSystemPortsTag = MidiDeviceFactory::makeTypeTag("MIDI");
const uint32_t kVirtualPortsTag = MidiDeviceFactory::makeTypeTag("ZMID");

struct PortTransfer {
    int from;
    int to;
    std::shared_ptr<TMidiDeviceBase> port;
    bool refused = false;
};

// A transfer onto an entry whose own port is still open on a device that is
// there goes back: a list read while devices came and went showed a namesake
// where the driver has the other device, and dropping that port would close a
// device that stayed. A later rescan sorts the two. A second transfer onto one
// entry, and one onto the entry a refused one goes back to, go back too, so no
// entry gets two ports.
template <typename EntryAt>
void refuseTransfersOntoLivePorts(std::vector<PortTransfer>& transfers, EntryAt entryAt)
{
    for (std::size_t n = 0; n < transfers.size(); ++n) {
        PortTransfer& t = transfers[n];
        const std::shared_ptr<TMidiDeviceBase> held = entryAt(t.to)->getPort();
        t.refused = held && held->isOpen() && held->currentListIndex() >= 0;
        // Nor may two ports go to one entry.
        for (std::size_t earlier = 0; earlier < n && !t.refused; ++earlier)
            t.refused = transfers[earlier].to == t.to;
    }
    for (bool more = true; more;) {
        more = false;
        for (PortTransfer& t : transfers) {
            if (t.refused)
                continue;
            for (const PortTransfer& back : transfers)
                if (back.refused && back.from == t.to)
                    t.refused = more = true;
        }
    }
}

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
    bool anyChange = false;
    bool first = true;
    for (;;) {
        bool changed = false;
        {
            ZLockGuard guard(lock);
            if (first) {
                if (!scannedOnce)
                    force = true;
                scannedOnce = true;
                if (rescanBusy.load()) {
                    // Re-entered on the rescanning thread, or asked while the
                    // running rescan tells its listeners: the running rescan
                    // covers it. A request from another thread gets one more
                    // pass of its own once the listeners are told, so a device
                    // that came meanwhile is not left out.
                    rescanRepeat.store(true);
                    if (rescanThread != std::this_thread::get_id()) {
                        requestedElsewhere = true;
                        requestedForce = requestedForce || force;
                        requestedNotify = requestedNotify || notify;
                    }
                    return false;
                }
                rescanBusy.store(true);
                rescanThread = std::this_thread::get_id();
                first = false;
            }
            changed = force;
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
                endRescan();
                throw;
            }
        }
        anyChange = anyChange || changed;
        try {
            if (changed && notify)
                notifyDeviceListListeners();
        } catch (...) {
            endRescan();
            throw;
        }
        ZLockGuard guard(lock);
        if (!requestedElsewhere) {
            endRescan();
            return anyChange;
        }
        force = requestedForce;
        notify = requestedNotify;
        requestedElsewhere = false;
        requestedForce = false;
        requestedNotify = false;
    }
}

void MidiManager::endRescan()
{
    ZLockGuard guard(lock);
    requestedElsewhere = false;
    requestedForce = false;
    requestedNotify = false;
    rescanThread = std::thread::id();
    rescanBusy.store(false);
}

bool MidiManager::markAbsentAndReopen()
{
    bool changed = false;
    for (int pass = 0; pass < 2; ++pass) {
        const bool isInput = pass == 1;
        for (int i = 0; i < entryCount(isInput); ++i) {
            MidiManagerDev* entry = entryAt(i, isInput);
            // A list read while devices came and went may leave out one that
            // is there: while the driver still knows where the device of an
            // open port is, its entry stays present and the port open.
            std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
            const bool portDeviceThere = port && port->isOpen() && port->currentListIndex() >= 0;
            if (!entry->isSeen() && entry->isPresent() && !portDeviceThere) {
                entry->setPresent(false);
                changed = true;
            }
            if (!entry->isPresent()) {
                if (entry->isOpen()) {
                    closeEntry(i, isInput, true);
                    entry->setWantOpen(true);
                }
                continue;
            }
            // The device went and came back (or another one took its place)
            // between two rescans: the driver has closed the port, which only
            // looks open. It is opened again on the device there now.
            if (port && port->isLost()) {
                closeEntry(i, isInput, true);
                entry->setWantOpen(true);
            }
            if (entry->getWantOpen() && !entry->isOpen())
                openEntry(i, isInput);
        }
    }
    return changed;
}

namespace {

// The position among the listed devices of the one a port is open on (its
// own descriptor is the device it was opened on), -1 when it is not listed:
// the same system device, and among several ports of one device (which
// share its identity) the same name.
int findPortDevice(const MidiDeviceDescriptor* port, const MidiDescriptorList& listed, const std::vector<int>& taken)
{
    int found = -1;
    int candidates = 0;
    for (int c = 0; c < listed.count; ++c) {
        const MidiDeviceDescriptor* d = listed.items[c];
        if (d == nullptr || taken[static_cast<size_t>(c)] < 0 || !port->isSameSystemDevice(d))
            continue;
        ++candidates;
        if (found < 0 || d->getName().equals(port->getName()))
            found = c;
    }
    if (candidates > 1 && !listed.items[found]->getName().equals(port->getName()))
        return -1;
    return found;
}

// Whether the listed device at the position is the one a port is open on:
// listed under an entry, with the port's name and, when the port's device
// has one, its system identity, which no other listed port of that name has
// (a list read while devices came and went may show a device twice).
bool showsDeviceAt(const MidiDescriptorList& listed, const std::vector<int>& taken, int position,
                   const MidiDeviceDescriptor* port)
{
    if (position >= listed.count || listed.items[position] == nullptr || taken[static_cast<size_t>(position)] < 0)
        return false;
    const auto isThePort = [port](const MidiDeviceDescriptor* d) {
        return d != nullptr && d->getName().equals(port->getName()) &&
               (!port->hasSystemIdentity() || port->isSameSystemDevice(d));
    };
    if (!isThePort(listed.items[position]))
        return false;
    if (port->hasSystemIdentity()) {
        for (int c = 0; c < listed.count; ++c)
            if (c != position && isThePort(listed.items[c]))
                return false;
    }
    return true;
}

} // namespace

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

    // Entries follow names: each listed device goes to the entry of its
    // display name.
    bool changed = false;
    std::vector<int> entryOf(static_cast<size_t>(copies.count), -1);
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
        // Another device behind the same name.
        if (!e->descriptorUnlocked()->matches(d))
            changed = true;
        e->updateDescriptor(d);
        entryOf[static_cast<size_t>(c)] = e->getIndex();
    }

    // Ports follow devices: an open port goes, open as it is, to the entry
    // that now stands for the device it is open on.
    std::vector<PortTransfer> transfers;
    for (int i = 0; i < entryCount(isInput); ++i) {
        MidiManagerDev* holder = entryAt(i, isInput);
        std::shared_ptr<TMidiDeviceBase> port = holder->getPort();
        if (!port || !port->isOpen() || port->getDescriptor()->getFactoryTag() != tag)
            continue;
        const MidiDeviceDescriptor* device = port->getDescriptor();
        const int now = port->currentListIndex();
        int listed = -1;
        if (now >= 0) {
            // The driver says where the port's device is: the port stays open
            // on it, whatever came or went around it, and goes to the entry
            // of that device once the list shows the device there (a list
            // read while devices came and went may not: then it stays where
            // it is until a later rescan).
            if (showsDeviceAt(copies, entryOf, now, device))
                listed = now;
        } else if (!device->hasSystemIdentity()) {
            // A port that cannot tell where its device is may stand on
            // another device after any change: it is opened again under its
            // name.
            if (changed) {
                port->close();
                holder->setWantOpen(true);
            }
            continue;
        } else {
            listed = findPortDevice(device, copies, entryOf);
        }
        if (listed < 0)
            continue; // its device is gone: the port is found lost or absent
        const int target = entryOf[static_cast<size_t>(listed)];
        if (target != i) {
            transfers.push_back(PortTransfer{i, target, holder->takePort()});
            changed = true;
        }
    }
    refuseTransfersOntoLivePorts(transfers, [this, isInput](int index) { return entryAt(index, isInput); });
    for (PortTransfer& t : transfers) {
        if (t.refused) {
            entryAt(t.from, isInput)->setPort(t.port);
            continue;
        }
        MidiManagerDev* to = entryAt(t.to, isInput);
        // A port the entry still holds is not open on any device there.
        to->dropPort();
        to->setPort(t.port);
        to->updateDescriptor(to->descriptorUnlocked());
    }

    // An entry that no device took no longer stands for a device that is
    // listed under another entry now.
    for (int i = 0; i < entryCount(isInput); ++i) {
        MidiManagerDev* entry = entryAt(i, isInput);
        MidiDeviceDescriptor* own = entry->descriptorUnlocked();
        if (entry->isSeen() || own->getFactoryTag() != tag || !own->hasSystemIdentity())
            continue;
        for (int c = 0; c < copies.count; ++c) {
            if (entryOf[static_cast<size_t>(c)] >= 0 && own->isSameSystemDevice(copies.items[c])) {
                own->clearIdentity();
                changed = true;
                break;
            }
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
