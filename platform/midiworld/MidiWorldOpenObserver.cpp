// Opens and closes as a driver of the world sees them: each device's open
// observer, told of every open and close of the program's handles.

#include "platform/midiworld/MidiWorld.h"

#include <utility>

namespace Platform {

void MidiWorld::setOpenObserver(DeviceId id, OpenObserver observer)
{
    std::shared_ptr<OpenWatch> watch;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        auto it = devices.find(id);
        if (it == devices.end())
            return;
        watch = it->second.openWatch;
    }
    // Without the world's lock: it waits for a call of the old observer, which
    // may be inside the world.
    if (watch)
        watch->set(std::move(observer));
}

MidiWorld::OpenTurn MidiWorld::takeOpenTurn(const Device& device, bool opened)
{
    if (!device.openWatch)
        return {};
    return {device.openWatch, device.openWatch->takeTurn(), opened};
}

void MidiWorld::tellOpenObserver(const OpenTurn& turn)
{
    if (!turn.watch || !turn.watch->tell(turn.turn, turn.opened))
        return;
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    ++escapedExceptions;
}

} // namespace Platform
