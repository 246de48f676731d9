#include "platform/midiworld/VirtualMidiBus.h"

#include "platform/winbase/MessageWindow.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Platform {

namespace {

std::u16string textOf(const char16_t* text)
{
    return text == nullptr ? std::u16string() : std::u16string(text);
}

std::size_t sideCount(std::uint32_t sides)
{
    return ((sides & ZMIDI_SIDE_FROM) != 0 ? 1 : 0) + ((sides & ZMIDI_SIDE_TO) != 0 ? 1 : 0);
}

} // namespace

struct VirtualMidiBus::InfoBlock {
    ZMIDI_PORT_INFO info{};
    std::u16string id;
    std::u16string fromName;
    std::u16string toName;
};

VirtualMidiBus& VirtualMidiBus::instance()
{
    // Never destroyed: receive threads may still call in during process exit.
    static VirtualMidiBus* bus = new VirtualMidiBus();
    return *bus;
}

VirtualMidiBus::VirtualMidiBus() = default;

// ---- the library itself ----------------------------------------------------

void VirtualMidiBus::setLibraryPresent(bool present)
{
    std::lock_guard<std::mutex> hold(mutex);
    libraryPresent = present;
}

bool VirtualMidiBus::isLibraryPresent() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return libraryPresent;
}

void VirtualMidiBus::setVersion(std::uint32_t value)
{
    std::lock_guard<std::mutex> hold(mutex);
    version = value;
}

std::uint32_t VirtualMidiBus::getVersion() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return version;
}

void VirtualMidiBus::setBusInstalled(bool installed)
{
    std::lock_guard<std::mutex> hold(mutex);
    busInstalled = installed;
}

bool VirtualMidiBus::isBusInstalled() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return busInstalled;
}

std::uint64_t VirtualMidiBus::callsWhileAbsent() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return absentCalls;
}

void VirtualMidiBus::setReceiveWaitMillis(int milliseconds)
{
    std::lock_guard<std::mutex> hold(mutex);
    receiveWaitMillis = std::max(0, milliseconds);
}

std::vector<std::u16string> VirtualMidiBus::installRequests() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return installPaths;
}

// ---- ports -----------------------------------------------------------------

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

void VirtualMidiBus::insertUnlocked(const PortDescription& description, int position)
{
    auto port = std::make_unique<Port>();
    port->id = description.id;
    port->sides = description.sides;
    if ((description.sides & ZMIDI_SIDE_FROM) != 0)
        port->fromName = description.fromName;
    if ((description.sides & ZMIDI_SIDE_TO) != 0)
        port->toName = description.toName;
    port->key = nextKey++;
    port->fromLog.setLimit(fromLimit);
    if (position < 0 || position > static_cast<int>(portList.size()))
        position = static_cast<int>(portList.size());
    portList.insert(portList.begin() + position, std::move(port));
    ++deviceChanges;
}

void VirtualMidiBus::removeUnlocked(int index)
{
    const std::u16string id = portList[static_cast<size_t>(index)]->id;
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->second == id)
            it = connections.erase(it);
        else
            ++it;
    }
    portList.erase(portList.begin() + index);
    ++deviceChanges;
    changed.notify_all();
}

std::uint32_t VirtualMidiBus::addPort(const PortDescription& description, int position)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        const std::uint32_t code = checkDescription(description);
        if (code != ZMIDI_OK)
            return code;
        insertUnlocked(description, position);
    }
    broadcastDeviceChange(true);
    return ZMIDI_OK;
}

bool VirtualMidiBus::removePort(const std::u16string& id)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        const int index = indexOfUnlocked(id);
        if (index < 0)
            return false;
        removeUnlocked(index);
    }
    broadcastDeviceChange(false);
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
    stretch.first = std::max(since, port->fromLog.firstKept());
    stretch.messages = port->fromLog.since(since, atMost);
    return stretch;
}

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
    fromLimit = messages;
    for (const auto& port : portList)
        port->fromLog.setLimit(messages);
}

std::size_t VirtualMidiBus::getFromLimit() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return fromLimit;
}

std::size_t VirtualMidiBus::openHandleCount() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return connections.size();
}

std::size_t VirtualMidiBus::liveInfoRecords() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return liveRecords.size();
}

std::uint64_t VirtualMidiBus::strayDestroyCalls() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return strayDestroys;
}

std::uint64_t VirtualMidiBus::deviceChangeCount() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return deviceChanges;
}

std::uint64_t VirtualMidiBus::receiveCalls() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return receives;
}

// ---- error injection ---------------------------------------------------------

void VirtualMidiBus::injectError(Call call, std::uint32_t code, int times)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (times == 0)
        injected.erase(call);
    else
        injected[call] = {code, times};
}

void VirtualMidiBus::injectOversizeByteCount(std::uint32_t extra)
{
    std::lock_guard<std::mutex> hold(mutex);
    oversizeExtra = extra;
}

void VirtualMidiBus::clearInjectedErrors()
{
    std::lock_guard<std::mutex> hold(mutex);
    injected.clear();
    oversizeExtra = 0;
}

bool VirtualMidiBus::takeInjected(Call call, std::uint32_t& code)
{
    auto it = injected.find(call);
    if (it == injected.end())
        return false;
    code = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0)
        injected.erase(it);
    return true;
}

void VirtualMidiBus::reset()
{
    std::lock_guard<std::mutex> hold(mutex);
    libraryPresent = true;
    version = 0x1001;
    busInstalled = true;
    receiveWaitMillis = 5;
    fromLimit = MidiMessageLog::kUnlimited;
    absentCalls = 0;
    installPaths.clear();
    portList.clear();
    connections.clear();
    strayDestroys = 0;
    deviceChanges = 0;
    receives = 0;
    injected.clear();
    oversizeExtra = 0;
    // Records still held by their owners stay valid until destroyed.
    changed.notify_all();
}

// ---- helpers -----------------------------------------------------------------

bool VirtualMidiBus::absentCall()
{
    if (libraryPresent)
        return false;
    ++absentCalls;
    return true;
}

bool VirtualMidiBus::refusedCall(Call call, std::uint32_t absentCode, std::uint32_t& code)
{
    if (absentCall()) {
        code = absentCode;
        return true;
    }
    return takeInjected(call, code);
}

int VirtualMidiBus::indexOfUnlocked(const std::u16string& id) const
{
    for (size_t i = 0; i < portList.size(); ++i)
        if (portList[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

VirtualMidiBus::Port* VirtualMidiBus::portById(const std::u16string& id) const
{
    const int index = indexOfUnlocked(id);
    return index < 0 ? nullptr : portList[static_cast<size_t>(index)].get();
}

VirtualMidiBus::PortView VirtualMidiBus::viewOf(const Port& port) const
{
    return PortView{port.id, port.sides, port.fromName, port.toName, port.key, connectionsOf(port.id)};
}

VirtualMidiBus::Port* VirtualMidiBus::portOfHandle(ZMidiHandle handle)
{
    auto it = connections.find(handle);
    return it == connections.end() ? nullptr : portById(it->second);
}

std::uint32_t VirtualMidiBus::sendingPort(ZMidiHandle handle, Port*& port)
{
    port = portOfHandle(handle);
    if (port == nullptr)
        return ZMIDI_ERR_INVALID_HANDLE;
    if ((port->sides & ZMIDI_SIDE_FROM) == 0)
        return ZMIDI_ERR_NOT_OUTPUT;
    return ZMIDI_OK;
}

std::size_t VirtualMidiBus::connectionsOf(const std::u16string& id) const
{
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const auto& entry) { return entry.second == id; }));
}

// ---- the library calls -----------------------------------------------------------

std::uint32_t VirtualMidiBus::libGetVersion()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return 0;
    return version;
}

std::uint32_t VirtualMidiBus::libGetPortCount()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return 0;
    return static_cast<std::uint32_t>(portList.size());
}

std::uint32_t VirtualMidiBus::libGetPortInfo(std::uint32_t portNumber, PZMIDI_PORT_INFO* info)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return ZMIDI_ERR_BUS_CONNECT;
    if (info == nullptr)
        return ZMIDI_ERR_INVALID_PARAMETER;
    *info = nullptr;
    std::uint32_t code = 0;
    if (takeInjected(Call::GetPortInfo, code))
        return code;
    if (portNumber >= portList.size())
        return ZMIDI_ERR_NO_SUCH_PORT;
    const Port& port = *portList[portNumber];
    auto* block = new InfoBlock();
    block->id = port.id;
    block->fromName = port.fromName;
    block->toName = port.toName;
    block->info.format = ZMIDI_RECORD_FORMAT;
    block->info.directionMask = port.sides;
    block->info.portId = block->id.c_str();
    block->info.fromName = (port.sides & ZMIDI_SIDE_FROM) != 0 ? block->fromName.c_str() : nullptr;
    block->info.toName = (port.sides & ZMIDI_SIDE_TO) != 0 ? block->toName.c_str() : nullptr;
    block->info.portKey = port.key;
    liveRecords[&block->info] = block;
    *info = &block->info;
    return ZMIDI_OK;
}

void VirtualMidiBus::libDestroyInfo(PZMIDI_PORT_INFO info)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall() || info == nullptr)
        return;
    auto it = liveRecords.find(info);
    if (it == liveRecords.end()) {
        ++strayDestroys;
        return;
    }
    delete it->second;
    liveRecords.erase(it);
}

std::uint32_t VirtualMidiBus::libConnect(PZMIDI_PORT_INFO info, ZMidiHandle* handle)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return ZMIDI_ERR_BUS_CONNECT;
    if (info == nullptr || handle == nullptr || info->portId == nullptr)
        return ZMIDI_ERR_INVALID_PARAMETER;
    *handle = 0;
    std::uint32_t code = 0;
    if (takeInjected(Call::Connect, code))
        return code;
    const std::u16string id = textOf(info->portId);
    const Port* port = portById(id);
    if (port == nullptr)
        return ZMIDI_ERR_NO_SUCH_PORT;
    if (connectionsOf(id) >= sideCount(port->sides))
        return ZMIDI_ERR_ALREADY_CONNECTED;
    const ZMidiHandle made = nextHandle++;
    connections[made] = id;
    *handle = made;
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libDisconnect(ZMidiHandle handle)
{
    std::lock_guard<std::mutex> hold(mutex);
    std::uint32_t code = 0;
    if (refusedCall(Call::Disconnect, ZMIDI_ERR_BUS_CONNECT, code))
        return code;
    if (connections.erase(handle) == 0)
        return ZMIDI_ERR_INVALID_HANDLE;
    changed.notify_all();
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libSendShort(ZMidiHandle handle, std::uint32_t message)
{
    std::lock_guard<std::mutex> hold(mutex);
    std::uint32_t code = 0;
    if (refusedCall(Call::SendShort, ZMIDI_ERR_BUS_CONNECT, code))
        return code;
    Port* port = nullptr;
    if ((code = sendingPort(handle, port)) != ZMIDI_OK)
        return code;
    port->fromLog.addShort(message);
    changed.notify_all();
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libSendLong(ZMidiHandle handle, const std::uint8_t* data, std::uint32_t length)
{
    std::lock_guard<std::mutex> hold(mutex);
    std::uint32_t code = 0;
    if (refusedCall(Call::SendLong, ZMIDI_ERR_BUS_CONNECT, code))
        return code;
    Port* port = nullptr;
    if ((code = sendingPort(handle, port)) != ZMIDI_OK)
        return code;
    if (data == nullptr || length == 0)
        return ZMIDI_ERR_INVALID_PARAMETER;
    port->fromLog.addLong(std::vector<std::uint8_t>(data, data + length));
    changed.notify_all();
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libReceive(ZMidiHandle handle, ZMIDIReceiveRecord* record)
{
    std::unique_lock<std::mutex> hold(mutex);
    if (absentCall())
        return ZMIDI_ERR_BUS_CONNECT;
    ++receives;
    if (record == nullptr)
        return ZMIDI_ERR_INVALID_PARAMETER;
    std::uint32_t code = 0;
    if (takeInjected(Call::Receive, code))
        return code;
    Port* port = portOfHandle(handle);
    if (port == nullptr)
        return ZMIDI_ERR_INVALID_HANDLE;
    if ((port->sides & ZMIDI_SIDE_TO) == 0)
        return ZMIDI_ERR_NOT_INPUT;
    const std::u16string id = port->id;
    // The port may go or be renumbered while we wait: look it up again after.
    changed.wait_for(hold, std::chrono::milliseconds(receiveWaitMillis), [&] {
        Port* current = portOfHandle(handle);
        return current == nullptr || !current->toQueue.empty();
    });
    port = portOfHandle(handle);
    if (port == nullptr)
        return ZMIDI_ERR_INVALID_HANDLE;
    if (port->toQueue.empty())
        return ZMIDI_ERR_NO_DATA;
    Message message = std::move(port->toQueue.front());
    port->toQueue.pop_front();
    if (!message.isLong) {
        record->kind = ZMIDI_RECEIVED_SHORT;
        record->shortMessage = message.packed;
        record->byteCount = 0;
        return ZMIDI_OK;
    }
    if (record->buffer == nullptr)
        return ZMIDI_ERR_INVALID_PARAMETER;
    const std::uint32_t length = static_cast<std::uint32_t>(message.bytes.size());
    if (oversizeExtra != 0) {
        const std::uint32_t stored = std::min(length, record->capacity);
        std::memcpy(record->buffer, message.bytes.data(), stored);
        record->kind = ZMIDI_RECEIVED_LONG;
        record->byteCount = record->capacity + oversizeExtra;
        oversizeExtra = 0;
        return ZMIDI_OK;
    }
    if (length > record->capacity)
        return ZMIDI_ERR_BUFFER_TOO_SMALL; // the message is dropped
    std::memcpy(record->buffer, message.bytes.data(), length);
    record->kind = ZMIDI_RECEIVED_LONG;
    record->byteCount = length;
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libIsBusInstalled()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return 0;
    return busInstalled ? 1 : 0;
}

std::uint32_t VirtualMidiBus::libInstallBusDriver(const char16_t* setupFilePath, std::uint32_t* unused)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall())
        return ZMIDI_ERR_BUS_INSTALL;
    if (unused != nullptr)
        *unused = 0;
    installPaths.push_back(textOf(setupFilePath));
    std::uint32_t code = 0;
    if (takeInjected(Call::InstallBusDriver, code))
        return code;
    if (setupFilePath == nullptr || setupFilePath[0] == u'\0')
        return ZMIDI_ERR_INVALID_PARAMETER;
    busInstalled = true;
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libAddPort(const ZMIDI_PORT_INFO* info)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::uint32_t code = 0;
        if (refusedCall(Call::AddPort, ZMIDI_ERR_BUS_CONNECT, code))
            return code;
        if (info == nullptr)
            return ZMIDI_ERR_INVALID_PARAMETER;
        if (!busInstalled)
            return ZMIDI_ERR_BUS_CONNECT;
        PortDescription description{textOf(info->portId), info->directionMask, textOf(info->fromName), textOf(info->toName)};
        code = checkDescription(description);
        if (code != ZMIDI_OK)
            return code;
        insertUnlocked(description, -1);
    }
    broadcastDeviceChange(true);
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libRemovePort(PZMIDI_PORT_INFO info)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::uint32_t code = 0;
        if (refusedCall(Call::RemovePort, ZMIDI_ERR_BUS_REMOVE, code))
            return code;
        if (info == nullptr || info->portId == nullptr)
            return ZMIDI_ERR_INVALID_PARAMETER;
        const int index = indexOfUnlocked(textOf(info->portId));
        if (index < 0)
            return ZMIDI_ERR_NO_SUCH_PORT;
        if (connectionsOf(portList[static_cast<size_t>(index)]->id) != 0)
            return ZMIDI_ERR_STILL_CONNECTED;
        removeUnlocked(index);
    }
    broadcastDeviceChange(false);
    return ZMIDI_OK;
}

} // namespace Platform
