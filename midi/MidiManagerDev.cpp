/*
 * Ties one device entry's descriptor to the port object that plays or receives for it. Changes run
 * under the manager's lock, which has to be re-entrant because assign and getDevice call members
 * that take it again. The port is published as a heap slot swapped in by setPort; readers such as
 * getPort and isOpen enter a read scope instead of locking. updateDescriptor decides whether a
 * port follows a changed descriptor or is dropped, and a later getDevice then creates a fresh one.
 */
#include "midi/MidiManagerDev.h"

#include "foundation/ZLock.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiDeviceBase.h"

namespace Tr {

MidiManagerDev::MidiManagerDev(MidiManager& manager_, int32_t index_, bool isInput_,
                               MidiDeviceDescriptor* descriptor_)
    : manager(manager_),
      index(index_),
      input(isInput_),
      descriptor(descriptor_ != nullptr ? descriptor_ : new MidiDeviceDescriptor()),
      wantOpen(false),
      present(false),
      seen(false),
      portSlot(nullptr)
{
}

MidiManagerDev::~MidiManagerDev()
{
    // The port is closed while the descriptor still exists. Dropping it also uses the manager's
    // reclaimer, so the manager must outlive its entries.
    dropPort();
    delete descriptor;
}

void MidiManagerDev::assign(const MidiManagerDev& other)
{
    if (&other == this)
        return;
    ZLockGuard guard(manager.getLock());
    // Drops this entry's port if the other descriptor has another factory tag. Index, direction
    // and last error are not copied, and neither is the other entry's port.
    updateDescriptor(other.descriptor);
    wantOpen.store(other.wantOpen.load());
    present.store(other.present.load());
    storedText = other.storedText;
    seen = false;
    aliases.assign(other.aliases);
}

TString MidiManagerDev::getName() const
{
    // The name is copied out under the lock, because updateDescriptor may delete the descriptor at
    // any other moment.
    ZLockGuard guard(manager.getLock());
    return descriptor->getDisplayName();
}

std::unique_ptr<MidiDeviceDescriptor> MidiManagerDev::copyDescriptor() const
{
    ZLockGuard guard(manager.getLock());
    return std::unique_ptr<MidiDeviceDescriptor>(descriptor->clone());
}

uint32_t MidiManagerDev::getFactoryTag() const
{
    ZLockGuard guard(manager.getLock());
    return descriptor->getFactoryTag();
}

bool MidiManagerDev::hasInterfacePath(const TString& path) const
{
    ZLockGuard guard(manager.getLock());
    return descriptor->getInterfacePath().equals(path);
}

std::shared_ptr<TMidiDeviceBase> MidiManagerDev::getDevice()
{
    ZLockGuard guard(manager.getLock());
    // Test and creation share one lock, so two callers cannot both create a port.
    if (!hasPort())
        createDevice();
    return getPort();
}

std::shared_ptr<TMidiDeviceBase> MidiManagerDev::getPort() const
{
    // The scope keeps the slot from being freed between loading its pointer and copying the shared
    // pointer. The copy stays valid after the scope ends.
    TMidiReclaimer::ReadScope scope(manager.pathReclaimer());
    const PortSlot* slot = portSlot.load(std::memory_order_acquire);
    return slot != nullptr ? slot->port : nullptr;
}

bool MidiManagerDev::hasPort() const
{
    return portSlot.load(std::memory_order_acquire) != nullptr;
}

bool MidiManagerDev::isOpen() const
{
    TMidiReclaimer::ReadScope scope(manager.pathReclaimer());
    const PortSlot* slot = portSlot.load(std::memory_order_acquire);
    // A slot is made only for a non-null port, so its port needs no null test.
    return slot != nullptr && slot->port->isOpen();
}

TString MidiManagerDev::getLastError() const
{
    ZLockGuard guard(manager.getLock());
    return lastError;
}

void MidiManagerDev::setLastError(const TString& text)
{
    ZLockGuard guard(manager.getLock());
    lastError = text;
}

TString MidiManagerDev::getStoredText() const
{
    ZLockGuard guard(manager.getLock());
    return storedText;
}

void MidiManagerDev::setStoredText(const TString& text)
{
    ZLockGuard guard(manager.getLock());
    storedText = text;
}

TMidiAliasList MidiManagerDev::getAliases() const
{
    ZLockGuard guard(manager.getLock());
    return aliases;
}

void MidiManagerDev::updateDescriptor(const MidiDeviceDescriptor* d)
{
    if (d == nullptr)
        return;
    ZLockGuard guard(manager.getLock());
    // Passing the entry's own descriptor skips the replacement but still brings the port in step
    // below; openEntry relies on this.
    if (d != descriptor && !d->equals(descriptor)) {
        MidiDeviceDescriptor* old = descriptor;
        descriptor = d->clone();
        delete old;
    }
    std::shared_ptr<TMidiDeviceBase> port = getPort();
    if (!port)
        return;
    if (port->getDescriptor()->getFactoryTag() != descriptor->getFactoryTag()) {
        dropPort();
        return;
    }
    // An open port keeps telling which device it is open on; it follows the
    // entry's device once it is closed, or while both are the same device.
    const MidiDeviceDescriptor* own = port->getDescriptor();
    // Without a system identity the first test is not enough, so the descriptors must match as
    // well.
    const bool sameDevice =
        own->isSameSystemDevice(descriptor) && (own->hasSystemIdentity() || own->matches(descriptor));
    if (!port->isOpen() || sameDevice)
        port->updateDescriptor(descriptor);
}

void MidiManagerDev::adoptPort(const std::shared_ptr<TMidiDeviceBase>& port)
{
    port->setOwner(this);
    port->setListIndex(index);
}

void MidiManagerDev::setPort(std::shared_ptr<TMidiDeviceBase> port)
{
    PortSlot* fresh = nullptr;
    if (port) {
        // Owner and index are set before publishing, so no reader finds a port with a stale index.
        adoptPort(port);
        fresh = new PortSlot{std::move(port)};
    }
    PortSlot* old = portSlot.exchange(fresh, std::memory_order_acq_rel);
    portInScope.store(fresh != nullptr ? fresh->port.get() : nullptr, std::memory_order_release);
    if (old != nullptr) {
        // Retired only after both pointers have moved on; a reader already inside a scope may
        // still be using the old port.
        manager.pathReclaimer().retire(old);
        manager.pathReclaimer().collect();
    }
}

std::shared_ptr<TMidiDeviceBase> MidiManagerDev::takePort()
{
    std::shared_ptr<TMidiDeviceBase> port = getPort();
    setPort(nullptr);
    return port;
}

void MidiManagerDev::dropPort()
{
    // Unpublished first, closed second: new readers find no port while it is closing.
    std::shared_ptr<TMidiDeviceBase> port = takePort();
    if (port)
        port->close();
}

void MidiManagerDev::resolveAliases()
{
    ZLockGuard guard(manager.getLock());
    // An absent entry keeps the aliases it had.
    if (!isPresent())
        return;
    TMidiAliasProvider* provider = MidiManager::getAliasProvider();
    if (provider == nullptr) {
        aliases.removeAll();
        return;
    }
    provider->collectAliasesForDevice(descriptor->getDisplayName(), input ? TMidiAlias::MidiIn : TMidiAlias::MidiOut,
                                      aliases);
}

} // namespace Tr
