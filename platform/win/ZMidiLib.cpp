/*
 * Forwards each ZMIDI call to the VirtualMidiBus that instance() gives, passing the arguments on
 * and returning the bus's answer unchanged. Nothing is stored or checked here, so handles, ports
 * and result codes follow the bus's rules. Callers ask zmidiLibraryLoadable first, then connect,
 * send or receive with the handle they got, and disconnect it.
 */
#include "platform/win/ZMidiLib.h"

#include "platform/midiworld/VirtualMidiBus.h"

namespace Platform {

bool zmidiLibraryLoadable()
{
    // Asks the bus afresh at each call and remembers nothing, so a caller that probes once has to
    // keep the answer itself.
    return VirtualMidiBus::instance().isLibraryPresent();
}

std::uint32_t ZMIDI_GetVersion()
{
    return VirtualMidiBus::instance().libGetVersion();
}

std::uint32_t ZMIDI_GetPortCount()
{
    return VirtualMidiBus::instance().libGetPortCount();
}

std::uint32_t ZMIDI_GetPortInfo(std::uint32_t portNumber, PZMIDI_PORT_INFO* info)
{
    return VirtualMidiBus::instance().libGetPortInfo(portNumber, info);
}

void ZMIDI_DestroyInfo(PZMIDI_PORT_INFO info)
{
    // The pointer is passed by value, so the caller's own variable still holds the old value
    // afterwards.
    VirtualMidiBus::instance().libDestroyInfo(info);
}

std::uint32_t ZMIDI_Connect(PZMIDI_PORT_INFO info, ZMidiHandle* handle)
{
    return VirtualMidiBus::instance().libConnect(info, handle);
}

std::uint32_t ZMIDI_Disconnect(ZMidiHandle handle)
{
    return VirtualMidiBus::instance().libDisconnect(handle);
}

std::uint32_t ZMIDI_SendShort(ZMidiHandle handle, std::uint32_t message)
{
    return VirtualMidiBus::instance().libSendShort(handle, message);
}

std::uint32_t ZMIDI_SendLong(ZMidiHandle handle, const std::uint8_t* data, std::uint32_t length)
{
    return VirtualMidiBus::instance().libSendLong(handle, data, length);
}

std::uint32_t ZMIDI_Receive(ZMidiHandle handle, ZMIDIReceiveRecord* record)
{
    return VirtualMidiBus::instance().libReceive(handle, record);
}

std::uint32_t ZMIDI_IsBusInstalled()
{
    return VirtualMidiBus::instance().libIsBusInstalled();
}

std::uint32_t ZMIDI_InstallBusDriver(const char16_t* setupFilePath, std::uint32_t* unused)
{
    return VirtualMidiBus::instance().libInstallBusDriver(setupFilePath, unused);
}

std::uint32_t ZMIDI_AddPort(const ZMIDI_PORT_INFO* port)
{
    return VirtualMidiBus::instance().libAddPort(port);
}

std::uint32_t ZMIDI_RemovePort(PZMIDI_PORT_INFO port)
{
    return VirtualMidiBus::instance().libRemovePort(port);
}

} // namespace Platform
