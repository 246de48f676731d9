#pragma once

// The virtual MIDI bus library as the program calls it: its operations (its
// records and result codes are in winbase/ZMidiLibTypes.h). Here the library
// is the bus of midiworld/VirtualMidiBus.h; tests drive the other end of it
// through that class.
//
// Every operation may be called from any thread. A program must first ask
// zmidiLibraryLoadable() (what probing for the library file answers): with
// the library absent the operations are not bound, and calling one anyway is
// recorded by the bus as a fault of the caller (VirtualMidiBus::callsWhileAbsent).

#include "platform/winbase/ZMidiLibTypes.h"

#include <cstdint>

namespace Platform {

// Whether the library file can be loaded (the program probes once).
bool zmidiLibraryLoadable();

std::uint32_t ZMIDI_GetVersion();
std::uint32_t ZMIDI_GetPortCount();
std::uint32_t ZMIDI_GetPortInfo(std::uint32_t portNumber, PZMIDI_PORT_INFO* info);
void ZMIDI_DestroyInfo(PZMIDI_PORT_INFO info);
std::uint32_t ZMIDI_Connect(PZMIDI_PORT_INFO info, ZMidiHandle* handle);
std::uint32_t ZMIDI_Disconnect(ZMidiHandle handle);
std::uint32_t ZMIDI_SendShort(ZMidiHandle handle, std::uint32_t message);
std::uint32_t ZMIDI_SendLong(ZMidiHandle handle, const std::uint8_t* data, std::uint32_t length);
// Waits a few milliseconds for a message of the port's To side; ZMIDI_OK when
// one was stored, ZMIDI_ERR_NO_DATA when none came. Disconnecting the handle
// wakes a waiting call.
std::uint32_t ZMIDI_Receive(ZMidiHandle handle, ZMIDIReceiveRecord* record);
std::uint32_t ZMIDI_IsBusInstalled();
std::uint32_t ZMIDI_InstallBusDriver(const char16_t* setupFilePath, std::uint32_t* unused);
std::uint32_t ZMIDI_AddPort(const ZMIDI_PORT_INFO* port);
std::uint32_t ZMIDI_RemovePort(PZMIDI_PORT_INFO port);

} // namespace Platform
