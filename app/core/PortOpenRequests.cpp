/*
 * Keeps one counter per port, keyed by direction and index, which beforeOpen() raises and count()
 * reads under the same mutex.
 */
#include "app/core/PortOpenRequests.h"

#include "midi/MidiManager.h"

namespace Tr {

PortOpenRequests& PortOpenRequests::watch(MidiManager& manager)
{
    // Deliberately never deleted (see the header).
    static PortOpenRequests* const counter = new PortOpenRequests();
    manager.addDeviceControlListener(counter);
    return *counter;
}

uint64_t PortOpenRequests::count(bool isInput, int index) const
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = requests.find({isInput, index});
    return it == requests.end() ? 0 : it->second;
}

void PortOpenRequests::beforeOpen(int deviceIndex, bool isInput)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The map creates a missing counter as 0, so a first request gives 1.
    ++requests[{isInput, deviceIndex}];
}

} // namespace Tr
