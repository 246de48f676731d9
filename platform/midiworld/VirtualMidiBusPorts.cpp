// Ports as other programs see them: adding and removing ports, writing to
// their To sides and reading what the owner sent on their From sides.

#include "platform/midiworld/VirtualMidiBus.h"

#include <algorithm>
#include <chrono>

namespace Platform {

// Expects the bus lock to be held. Form is checked before duplicates, so a malformed description
// that also reuses an id gets ZMIDI_ERR_INVALID_PARAMETER.
std::uint32_t VirtualMidiBus::checkDescription(const PortDescription& description) const
{
    if (description.id.empty() || description.sides < ZMIDI_SIDE_FROM || description.sides > ZMIDI_SIDE_BOTH)
        return ZMIDI_ERR_INVALID_PARAMETER;
    if ((description.sides & ZMIDI_SIDE_FROM) != 0 && description.fromName.empty())
        return ZMIDI_ERR_INVALID_PARAMETER;
    if ((description.sides & ZMIDI_SIDE_TO) != 0 && description.toName.empty())
        return ZMIDI_ERR_INVALID_PARAMETER;
    if (indexOfUnlocked(description.id) >= 0)
        return ZMIDI_ERR_ALREADY_EXISTS;
    return ZMIDI_OK;
}

// Runs under the lock, with a description that checkDescription has passed. The change it returns
// is for announce, which the caller runs after letting the lock go.
VirtualMidiBus::PortChange VirtualMidiBus::insertUnlocked(const PortDescription& description, int position)
{
    auto port = std::make_unique<Port>();
    port->id = description.id;
    port->sides = description.sides;
    // A name given for a side the port lacks is dropped.
    if ((description.sides & ZMIDI_SIDE_FROM) != 0)
        port->fromName = description.fromName;
    if ((description.sides & ZMIDI_SIDE_TO) != 0)
        port->toName = description.toName;
    // A fresh key for each insertion lets a reader tell this port from a later one made under the
    // same id.
    port->key = nextKey++;
    port->fromLog.setLimit(fromLimit);
    // Anything outside the list appends: with three ports, -1 and 7 both become 3, while 0 puts
    // the port first.
    if (position < 0 || position > static_cast<int>(portList.size()))
        position = static_cast<int>(portList.size());
    // The turn is taken under the same lock as the list change, so turns follow the order of the
    // changes even when two threads reach announce the other way round. The view is made before
    // the port is moved into the list, as port is null afterwards.
    const PortChange change{portWatch.takeTurn(), viewOf(*port), true};
    portList.insert(portList.begin() + position, std::move(port));
    ++deviceChanges;
    return change;
}

VirtualMidiBus::PortChange VirtualMidiBus::removeUnlocked(int index)
{
    // Taken while the port and its connections still exist, so the view reports the connection
    // count from before the removal.
    const PortChange change{portWatch.takeTurn(), viewOf(*portList[static_cast<size_t>(index)]), false};
    const std::u16string id = change.port.id;
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->second == id)
            it = connections.erase(it);
        else
            ++it;
    }
    portList.erase(portList.begin() + index);
    ++deviceChanges;
    changed.notify_all();
    return change;
}

std::uint32_t VirtualMidiBus::addPort(const PortDescription& description, int position)
{
    PortChange change;
    {
        std::lock_guard<std::mutex> hold(mutex);
        const std::uint32_t code = checkDescription(description);
        if (code != ZMIDI_OK)
            return code;
        change = insertUnlocked(description, position);
    }
    // Outside the lock, so that a port observer may call back into the bus without blocking on a
    // mutex this thread still holds.
    announce(change);
    return ZMIDI_OK;
}

bool VirtualMidiBus::removePort(const std::u16string& id)
{
    PortChange change;
    {
        std::lock_guard<std::mutex> hold(mutex);
        const int index = indexOfUnlocked(id);
        if (index < 0)
            return false;
        change = removeUnlocked(index);
    }
    announce(change);
    return true;
}

std::vector<VirtualMidiBus::PortView> VirtualMidiBus::ports() const
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<PortView> result;
    for (const auto& port : portList)
        result.push_back(viewOf(*port));
    return result;
}

std::optional<VirtualMidiBus::PortView> VirtualMidiBus::findPort(const std::u16string& id) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* port = portById(id);
    if (port == nullptr)
        return std::nullopt;
    return viewOf(*port);
}

std::size_t VirtualMidiBus::portCount() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return portList.size();
}

// Needs the lock. A message is refused, not kept for later, when the port is unknown, has no To
// side or has no connection.
bool VirtualMidiBus::writeUnlocked(const std::u16string& id, Message message)
{
    Port* port = portById(id);
    if (port == nullptr || (port->sides & ZMIDI_SIDE_TO) == 0 || connectionsOf(id) == 0)
        return false;
    port->toQueue.push_back(std::move(message));
    changed.notify_all();
    return true;
}

bool VirtualMidiBus::writeShort(const std::u16string& id, std::uint32_t packed)
{
    std::lock_guard<std::mutex> hold(mutex);
    return writeUnlocked(id, Message::shortMessage(packed));
}

bool VirtualMidiBus::writeLong(const std::u16string& id, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(mutex);
    return writeUnlocked(id, Message::longMessage(bytes));
}

std::vector<VirtualMidiBus::Message> VirtualMidiBus::readFrom(const std::u16string& id) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* port = portById(id);
    if (port == nullptr)
        return {};
    return port->fromLog.all();
}

std::optional<VirtualMidiBus::FromStretch> VirtualMidiBus::readFromSince(const std::u16string& id, std::uint64_t since,
                                                                         std::size_t atMost) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* port = portById(id);
    if (port == nullptr)
        return std::nullopt;
    FromStretch stretch;
    stretch.key = port->key;
    stretch.sent = port->fromLog.total();
    // Older messages may have left the log, and first tells the caller where the stretch begins:
    // since 10 with 15 the oldest kept gives 15, so five were missed.
    stretch.first = std::max(since, port->fromLog.firstKept());
    stretch.messages = port->fromLog.since(since, atMost);
    return stretch;
}

// Looks the port up at each check instead of keeping a pointer, since waiting releases the lock
// and the port may be removed meanwhile. A port that does not exist counts as not there yet, and
// the wait goes on.
bool VirtualMidiBus::waitFromCount(const std::u16string& id, std::size_t count, int timeoutMillis) const
{
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMillis), [&] {
        const Port* port = portById(id);
        return port != nullptr && port->fromLog.total() >= count;
    });
}

void VirtualMidiBus::clearFrom(const std::u16string& id)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (Port* port = portById(id))
        port->fromLog.clear();
}

void VirtualMidiBus::setFromLimit(std::size_t messages)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Kept for ports added later, which insertUnlocked gives this limit; the loop applies it to
    // the present ones.
    fromLimit = messages;
    for (const auto& port : portList)
        port->fromLog.setLimit(messages);
}

std::size_t VirtualMidiBus::getFromLimit() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return fromLimit;
}

// Call with the lock held, as the connections are counted here. The view can be used after the
// lock is released.
VirtualMidiBus::PortView VirtualMidiBus::viewOf(const Port& port) const
{
    return PortView{port.id, port.sides, port.fromName, port.toName, port.key, connectionsOf(port.id)};
}

} // namespace Platform
