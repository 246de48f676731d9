/*
 * Creates the port of an output entry through the descriptor's factory, under the manager's lock.
 * Unlike an input, the port gets no listener or flags before it is installed.
 */
#include "midi/MMDevOut.h"

#include "foundation/ZLock.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/TMidiOutputBase.h"

namespace Tr {

MMDevOut::MMDevOut(MidiManager& manager_, int32_t index_, MidiDeviceDescriptor* descriptor_)
    : MidiManagerDev(manager_, index_, false, descriptor_)
{
}

MMDevOut::~MMDevOut() = default;

void MMDevOut::createDevice()
{
    ZLockGuard guard(manager.getLock());
    // Dropped first, so a failed creation leaves no earlier port in use.
    dropPort();
    MidiDeviceFactory* factory = descriptor->getFactory();
    if (factory == nullptr || descriptor->isInput())
        return;
    TMidiDeviceBase* made = factory->createDevice(descriptor);
    if (made == nullptr)
        return;
    // A device of the wrong kind is still unowned here and must be deleted.
    TMidiOutputBase* port = dynamic_cast<TMidiOutputBase*>(made);
    if (port == nullptr) {
        delete made;
        return;
    }
    std::shared_ptr<TMidiDeviceBase> shared(port);
    adoptPort(shared);
    updateDescriptor(port->getDescriptor());
    setPort(std::move(shared));
}

void MMDevOut::assignOutput(const MMDevOut& other)
{
    assign(other);
}

} // namespace Tr
