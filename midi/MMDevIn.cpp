/*
 * Ties an input entry to its live port and keeps the thru targets and pass flags that outlast that
 * port. Changes to these run under the manager's lock. The target list is never edited in place: a
 * new copy replaces it through an atomic pointer, so a reader without the lock sees one complete
 * list.
 */
#include "midi/MMDevIn.h"

#include "foundation/ZLock.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiRouteProvider.h"

namespace Tr {

MMDevIn::MMDevIn(MidiManager& manager_, int32_t index_, MidiDeviceDescriptor* descriptor_)
    : MidiManagerDev(manager_, index_, true, descriptor_),
      routeTargets(new TMidiAliasList()),
      passClock(true),
      passActiveSensing(true)
{
}

MMDevIn::~MMDevIn()
{
    // The list is deleted directly, not retired as in setRouteTargets, so no reader may still hold
    // it by now.
    dropPort();
    delete routeTargets.exchange(nullptr);
}

void MMDevIn::createDevice()
{
    ZLockGuard guard(manager.getLock());
    // The old port goes before the checks, so it is given up even when no new one can be made.
    dropPort();
    MidiDeviceFactory* factory = descriptor->getFactory();
    if (factory == nullptr || !descriptor->isInput())
        return;
    TMidiDeviceBase* made = factory->createDevice(descriptor);
    if (made == nullptr)
        return;
    // The factory returns the common base type. A device that is not an input has no other owner
    // yet and is deleted here.
    TMidiInputBase* port = dynamic_cast<TMidiInputBase*>(made);
    if (port == nullptr) {
        delete made;
        return;
    }
    std::shared_ptr<TMidiDeviceBase> shared(port);
    adoptPort(shared);
    // Listener and flags are set before setPort installs the port; flags changed while there was
    // no port reach it here.
    port->setDataListener(&manager);
    port->setPassActiveSensing(getPassActiveSensing());
    port->setPassClock(getPassClock());
    updateDescriptor(port->getDescriptor());
    setPort(std::move(shared));
}

void MMDevIn::updateRouteTargets()
{
    ZLockGuard guard(manager.getLock());
    if (!isPresent())
        return;
    TMidiAliasList targets;
    TMidiRouteProvider* provider = MidiManager::getRouteProvider();
    // Without a provider the list stays empty, and publishing it clears the earlier targets.
    if (provider != nullptr)
        provider->collectTargets(index, targets);
    setRouteTargets(targets);
}

TMidiAliasList MMDevIn::getRouteTargets() const
{
    ZLockGuard guard(manager.getLock());
    return *routeTargets.load();
}

void MMDevIn::setRouteTargets(const TMidiAliasList& targets)
{
    ZLockGuard guard(manager.getLock());
    const TMidiAliasList* old = routeTargets.exchange(new TMidiAliasList(targets), std::memory_order_acq_rel);
    // MIDI-thru may be walking the old list right now: it goes when that is over.
    manager.pathReclaimer().retire(old);
    manager.pathReclaimer().collect();
}

void MMDevIn::assignInput(const MMDevIn& other)
{
    if (&other == this)
        return;
    // The setters below take this lock again, so it has to be re-entrant.
    ZLockGuard guard(manager.getLock());
    assign(other);
    setRouteTargets(*other.routeTargets.load());
    setPassClock(other.getPassClock());
    setPassActiveSensing(other.getPassActiveSensing());
}

void MMDevIn::setPassClock(bool pass)
{
    ZLockGuard guard(manager.getLock());
    // The exchange returns the previous value, so an unchanged flag is not sent to the port again.
    if (passClock.exchange(pass) == pass)
        return;
    std::shared_ptr<TMidiDeviceBase> port = getPort();
    if (port)
        static_cast<TMidiInputBase*>(port.get())->setPassClock(pass);
}

void MMDevIn::setPassActiveSensing(bool pass)
{
    ZLockGuard guard(manager.getLock());
    if (passActiveSensing.exchange(pass) == pass)
        return;
    std::shared_ptr<TMidiDeviceBase> port = getPort();
    // The unchecked cast relies on createDevice installing nothing but TMidiInputBase ports.
    if (port)
        static_cast<TMidiInputBase*>(port.get())->setPassActiveSensing(pass);
}

} // namespace Tr
