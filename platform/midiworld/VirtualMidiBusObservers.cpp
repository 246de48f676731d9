// The bus as its drivers see it: the port observer, told of every port added
// or removed, and the From observer, which sees what the owner sends.

#include "platform/midiworld/VirtualMidiBus.h"

#include "platform/winbase/MessageWindow.h"

#include <utility>

namespace Platform {

void VirtualMidiBus::setPortObserver(PortObserver observer)
{
    portWatch.set(std::move(observer));
}

void VirtualMidiBus::setFromObserver(FromObserver observer)
{
    {
        // Waits for a running observer: the lock is held while it runs.
        std::lock_guard<std::mutex> hold(mutex);
        std::swap(fromObserver, observer);
    }
    // The one replaced goes here, outside the lock.
}

void VirtualMidiBus::announce(const PortChange& change)
{
    portWatch.tell(change.turn, change.port, change.added);
    broadcastDeviceChange(change.added);
}

} // namespace Platform
