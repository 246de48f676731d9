/*
 * Opens and closes one MIDI port through the calls a concrete port supplies, and guards the
 * descriptor that names it. The handle decides whether the port is open.
 */
#include "midi/TMidiDeviceBase.h"

#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/OpenDeviceNames.h"

namespace Tr {

TMidiDeviceBase::TMidiDeviceBase(MidiDeviceDescriptor* descriptor_)
    : descriptor(descriptor_ != nullptr ? descriptor_ : new MidiDeviceDescriptor()),
      handle(0),
      listIndex(-1),
      owner(nullptr)
{
}

TMidiDeviceBase::~TMidiDeviceBase()
{
    delete descriptor;
}

void TMidiDeviceBase::open()
{
    if (isOpen())
        return;
    {
        ZLockGuard guard(portLock);
        // Another thread may have opened it while this one waited.
        if (isOpen())
            return;
        openPort();
    }
    // Done after the lock is released, and only if openPort really set a handle.
    if (isOpen())
        registerOpenDeviceName(isInput(), getName());
}

void TMidiDeviceBase::close()
{
    // The exchange gives the old handle to one caller only, so two threads closing together close
    // the system port once.
    const TMidiHandle old = handle.exchange(0);
    if (old != 0) {
        ZLockGuard guard(portLock);
        closePort(old);
    }
    unregisterOpenDeviceName(isInput(), getName());
}

TString TMidiDeviceBase::getName() const
{
    ZLockGuard guard(portLock);
    return descriptor->getDisplayName();
}

bool TMidiDeviceBase::isInput() const
{
    ZLockGuard guard(portLock);
    return descriptor->isInput();
}

void TMidiDeviceBase::updateDescriptor(const MidiDeviceDescriptor* d)
{
    if (d == nullptr)
        return;
    ZLockGuard guard(portLock);
    if (d == descriptor || d->equals(descriptor))
        return;
    MidiDeviceDescriptor* old = descriptor;
    // Cloned before the old one is deleted, so a clone that throws leaves the port its descriptor.
    descriptor = d->clone();
    delete old;
}

void TMidiDeviceBase::reportError(const TString& text)
{
    MidiDeviceFactory* factory = nullptr;
    {
        ZLockGuard guard(portLock);
        factory = descriptor->getFactory();
    }
    if (factory != nullptr)
        factory->reportError(this, text);
}

} // namespace Tr
