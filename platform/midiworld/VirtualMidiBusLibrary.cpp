// What the ZMIDI_* calls run: the owner's side of the bus, its port records,
// connections, sends and receives.

#include "platform/midiworld/VirtualMidiBus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Platform {

namespace {

std::u16string textOf(const char16_t* text)
{
    // A null text would be undefined behaviour in the string constructor, so it is read as empty.
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// The number of connections a port may have at once: 2 with both sides, 1 with a single side.
std::size_t sideCount(std::uint32_t sides)
{
    return ((sides & ZMIDI_SIDE_FROM) != 0 ? 1 : 0) + ((sides & ZMIDI_SIDE_TO) != 0 ? 1 : 0);
}

} // namespace

// The record's text pointers point into the strings beside it, so a block must stay where it was
// allocated and must not be copied.
struct VirtualMidiBus::InfoBlock {
    ZMIDI_PORT_INFO info{};
    std::u16string id;
    std::u16string fromName;
    std::u16string toName;
};

// Both tests and counts: it must run once per library call, with the lock held, or
// callsWhileAbsent would be wrong.
bool VirtualMidiBus::absentCall()
{
    if (libraryPresent)
        return false;
    ++absentCalls;
    return true;
}

// Absence is checked first, so a call made while the library is absent does not use up an injected
// error.
bool VirtualMidiBus::refusedCall(Call call, std::uint32_t absentCode, std::uint32_t& code)
{
    if (absentCall()) {
        code = absentCode;
        return true;
    }
    return takeInjected(call, code);
}

VirtualMidiBus::Port* VirtualMidiBus::portOfHandle(ZMidiHandle handle)
{
    auto it = connections.find(handle);
    // The port is looked up by id each time, so a handle keeps working when ports are renumbered
    // and gives null once its port has gone.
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
    // The injection is asked for only after the parameter check, so a call with a null info does
    // not use it up. The caller's pointer is already null by now, whichever error follows.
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
    // The texts are the block's own copies, so the record stays readable after the port is
    // removed. A side the port lacks gets a null name, not an empty one.
    block->info.portId = block->id.c_str();
    block->info.fromName = (port.sides & ZMIDI_SIDE_FROM) != 0 ? block->fromName.c_str() : nullptr;
    block->info.toName = (port.sides & ZMIDI_SIDE_TO) != 0 ? block->toName.c_str() : nullptr;
    block->info.portKey = port.key;
    // The key is the address the caller receives; libDestroyInfo finds the block again by it.
    liveRecords[&block->info] = block;
    *info = &block->info;
    return ZMIDI_OK;
}

void VirtualMidiBus::libDestroyInfo(PZMIDI_PORT_INFO info)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (absentCall() || info == nullptr)
        return;
    // The pointer is only compared, never followed, until it is found among the live records. A
    // second destroy of the same record therefore counts as stray, while a null one was ignored
    // above.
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
    // Only the id of the record is used, so the connection goes to the port that has this id now,
    // whatever its number was when the record was made.
    const std::u16string id = textOf(info->portId);
    const Port* port = portById(id);
    if (port == nullptr)
        return ZMIDI_ERR_NO_SUCH_PORT;
    // A port with both sides has room for 2 connections, so the third is refused. The bus does not
    // note which side a connection is meant for.
    if (connectionsOf(id) >= sideCount(port->sides))
        return ZMIDI_ERR_ALREADY_CONNECTED;
    // The counter only goes up, so a handle given back is not handed out again: after 0x5A00 comes
    // 0x5A01, even if the first was closed.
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
    // Wakes a libReceive waiting on this handle, which then finds no port and returns
    // ZMIDI_ERR_INVALID_HANDLE without sitting out its wait.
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
    // Runs with the mutex held, which keeps the observer's order equal to the log's; a call back
    // into the bus from here would deadlock.
    if (fromObserver)
        fromObserver(port->id, port->key, Message::shortMessage(message));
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
    Message logged = Message::longMessage(std::vector<std::uint8_t>(data, data + length));
    // The observer must come before addLong, which is given the bytes by move and may leave the
    // message empty.
    if (fromObserver)
        fromObserver(port->id, port->key, logged);
    port->fromLog.addLong(std::move(logged.bytes));
    changed.notify_all();
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libReceive(ZMidiHandle handle, ZMIDIReceiveRecord* record)
{
    std::unique_lock<std::mutex> hold(mutex);
    if (absentCall())
        return ZMIDI_ERR_BUS_CONNECT;
    // Counted before the checks below, so failed receives and those that find no data count too;
    // calls while absent do not.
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
        // A missing port also ends the wait, so a disconnect or removal is reported at once. The
        // wait releases the mutex, so the port pointer from before it must not be used afterwards.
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
    // A short message needs no buffer, so it is handed out even when record->buffer is null.
    if (!message.isLong) {
        record->kind = ZMIDI_RECEIVED_SHORT;
        record->shortMessage = message.packed;
        record->byteCount = 0;
        return ZMIDI_OK;
    }
    if (record->buffer == nullptr)
        return ZMIDI_ERR_INVALID_PARAMETER;
    const std::uint32_t length = static_cast<std::uint32_t>(message.bytes.size());
    // Used up by the first long message that has a buffer. With 3 bytes, capacity 16 and
    // oversizeExtra 4, 3 bytes are stored and 20 reported; the copy itself never passes the
    // capacity.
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
    // Recorded ahead of the checks, so installRequests shows each attempt made with the library
    // present; a null path appears as an empty text.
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
    PortChange change;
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
        // Position -1 puts the port at the end, so no existing port changes its number.
        change = insertUnlocked(description, -1);
    }
    // The lock is released by now, since the port observer may call into the bus and the mutex is
    // not recursive. A change once made must reach announce, or the turns of later changes would
    // wait for ever.
    announce(change);
    return ZMIDI_OK;
}

std::uint32_t VirtualMidiBus::libRemovePort(PZMIDI_PORT_INFO info)
{
    PortChange change;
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
        // Checked under the same lock as the removal, so no connection can be made in between.
        if (connectionsOf(portList[static_cast<size_t>(index)]->id) != 0)
            return ZMIDI_ERR_STILL_CONNECTED;
        change = removeUnlocked(index);
    }
    announce(change);
    return ZMIDI_OK;
}

} // namespace Platform
