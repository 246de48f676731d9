// State and lookups: the scan state, the entry lists read by index, name,
// descriptor or interface path, and entries added for absent devices.

#include "midi/MidiManager.h"

#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/TMidiDeviceBase.h"

#include <memory>

namespace Tr {

void MidiManager::setDisabled(bool value)
{
    // Setting the same value again does nothing, so enabling twice does not scan twice.
    if (disabled.load() == value)
        return;
    {
        ZLockGuard guard(lock);
        disabled.store(value, std::memory_order_release);
    }
    // Scans after the lock scope has ended. Disabling only sets the flag; no port is closed here.
    if (!value)
        rescanDevices(false, true);
}

bool MidiManager::hasScanned()
{
    ZLockGuard guard(lock);
    return scannedOnce;
}

void MidiManager::ensureScanned()
{
    bool needed;
    {
        ZLockGuard guard(lock);
        // While the manager is disabled the first scan is put off, and lookups work on the entries
        // that exist.
        needed = !scannedOnce && !isDisabled();
    }
    if (needed)
        rescanDevices(true, true);
}

// Neither scans nor locks, unlike getDeviceEntry, so loops that already hold the lock can use it.
MidiManagerDev* MidiManager::entryAt(int index, bool isInput) const
{
    if (isInput)
        return inputs.get(index);
    return outputs.get(index);
}

int MidiManager::entryCount(bool isInput) const
{
    return isInput ? inputs.count() : outputs.count();
}

int MidiManager::getDeviceCount(bool isInput)
{
    ensureScanned();
    return entryCount(isInput);
}

MidiManagerDev* MidiManager::getDeviceEntry(int index, bool isInput)
{
    ensureScanned();
    return entryAt(index, isInput);
}

bool MidiManager::lookupDeviceEntry(int index, bool isInput, MidiManagerDev*& entry)
{
    // The entry is written in both cases and is null when the result is false.
    entry = getDeviceEntry(index, isInput);
    return entry != nullptr;
}

int MidiManager::findByNameUnlocked(bool isInput, const TString& name)
{
    // Searches from the end, so among equal names the highest index wins: with A, B, A a search
    // for A gives 2. An empty list starts at -1 and falls straight through to the -1 result.
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->getDisplayName().equals(name))
            return i;
    return -1;
}

int MidiManager::findInputByName(const TString& name)
{
    // Searches only the entries known so far; findDeviceByName is the variant that scans first.
    ZLockGuard guard(lock);
    return findByNameUnlocked(true, name);
}

int MidiManager::findOutputByName(const TString& name)
{
    ZLockGuard guard(lock);
    return findByNameUnlocked(false, name);
}

int MidiManager::findDeviceByName(const TString& name, bool isInput)
{
    ensureScanned();
    return isInput ? findInputByName(name) : findOutputByName(name);
}

int MidiManager::findByDescriptorUnlocked(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->matches(descriptor))
            return i;
    return -1;
}

int MidiManager::findDeviceByDescriptor(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    // The scan comes before the lock is taken, so this function does not hold the lock across it.
    ensureScanned();
    ZLockGuard guard(lock);
    return findByDescriptorUnlocked(isInput, descriptor);
}

int MidiManager::findDeviceByInterfacePath(const TString& path, bool isInput)
{
    ensureScanned();
    ZLockGuard guard(lock);
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->getInterfacePath().equals(path))
            return i;
    return -1;
}

MidiDeviceDescriptor* MidiManager::makeAbsentDescriptor(uint32_t tag, bool isInput, const TString& name)
{
    // Without a manager instance the descriptor is built with a null factory. The caller owns the
    // result.
    MidiDeviceFactory* factory = nullptr;
    if (hasInstance())
        factory = getInstance()->getFactoryByTag(tag);
    return new MidiDeviceDescriptor(factory, isInput, -1, name, TString(), TString(), TString());
}

int MidiManager::appendEntry(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    ZLockGuard guard(lock);
    // The entry gets its own clone, so the caller keeps the descriptor it passed. The clone's
    // direction is forced to that of the list it joins.
    MidiDeviceDescriptor* copy = descriptor->clone();
    copy->setInput(isInput);
    // Count and append happen under one lock, so the entry's index equals its position: with three
    // entries present the new one gets 3.
    const int index = entryCount(isInput);
    if (isInput)
        return inputs.append(new MMDevIn(*this, index, copy));
    return outputs.append(new MMDevOut(*this, index, copy));
}

int MidiManager::findOrAdd(const TString& name, bool isInput, uint32_t tag, bool create)
{
    static const uint32_t virtualTag = MidiDeviceFactory::makeTypeTag("ZMID");
    // Held over search and append, so two callers with the same new name cannot both add it.
    ZLockGuard guard(lock);
    for (int i = entryCount(isInput) - 1; i >= 0; --i) {
        MidiManagerDev* entry = entryAt(i, isInput);
        const MidiDeviceDescriptor* d = entry->descriptorUnlocked();
        // The same name under another factory tag counts as a different device.
        if (d->getFactoryTag() != tag)
            continue;
        if (d->getDisplayName().equals(name))
            return i;
        // For this tag the port's own name is accepted too, as it can differ from the entry's
        // display name.
        if (tag == virtualTag) {
            std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
            if (port && port->getName().equals(name))
                return i;
        }
    }
    // An empty name can find an existing entry but never creates one.
    if (!create || name.isEmpty())
        return -1;
    // Only a template: appendEntry clones it, and the unique pointer frees it on return.
    std::unique_ptr<MidiDeviceDescriptor> absent(makeAbsentDescriptor(tag, isInput, name));
    return appendEntry(isInput, absent.get());
}

int MidiManager::findOrAddInput(const TString& name, uint32_t tag, bool create)
{
    return findOrAdd(name, true, tag, create);
}

int MidiManager::findOrAddOutput(const TString& name, uint32_t tag, bool create)
{
    return findOrAdd(name, false, tag, create);
}

int MidiManager::findOrAddDevice(const TString& name, bool isInput, uint32_t tag, bool create)
{
    // Scanning first lets a connected device be found before an absent entry is added under its
    // name.
    ensureScanned();
    return findOrAdd(name, isInput, tag, create);
}

int MidiManager::countOpenDevices()
{
    ensureScanned();
    ZLockGuard guard(lock);
    int n = 0;
    // Both flags must hold, so an open port on an entry marked absent is not counted. Two open
    // inputs and one open output give 3.
    for (int i = 0; i < inputs.count(); ++i)
        if (inputs.get(i)->isPresent() && inputs.get(i)->isOpen())
            ++n;
    for (int i = 0; i < outputs.count(); ++i)
        if (outputs.get(i)->isPresent() && outputs.get(i)->isOpen())
            ++n;
    return n;
}

} // namespace Tr
