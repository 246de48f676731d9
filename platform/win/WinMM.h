#pragma once

// The multimedia MIDI calls and the registry reads that the MIDI port layer
// makes, by their usual names, over the simulated device world (MidiWorld.h).
// Results, flags and callback messages: WinMMTypes.h.

#include "platform/winbase/WinMMTypes.h"

#include <cstdint>

namespace Platform {

// ---- input ---------------------------------------------------------------
std::uint32_t midiInGetNumDevs();
MMResult midiInGetDevCaps(std::uintptr_t deviceId, MidiInCaps* caps, std::uint32_t capsSize);
MMResult midiInOpen(MidiInHandle* handle, std::uint32_t deviceId, MidiCallback callback, std::uintptr_t instance,
                    std::uint32_t flags);
MMResult midiInClose(MidiInHandle handle);
MMResult midiInPrepareHeader(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiInUnprepareHeader(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiInAddBuffer(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiInStart(MidiInHandle handle);
MMResult midiInStop(MidiInHandle handle);
MMResult midiInReset(MidiInHandle handle);
MMResult midiInGetID(MidiInHandle handle, std::uint32_t* deviceId);
// Driver messages; with DRV_QUERYDEVICEINTERFACE(SIZE) the "handle" is a device index.
MMResult midiInMessage(MidiInHandle handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2);
MMResult midiInGetErrorText(MMResult error, char* text, std::uint32_t textSize);

// ---- output --------------------------------------------------------------
std::uint32_t midiOutGetNumDevs();
// deviceId MIDI_MAPPER (as a pointer-sized value: (std::uintptr_t)-1 works too) names the mapper.
MMResult midiOutGetDevCaps(std::uintptr_t deviceId, MidiOutCaps* caps, std::uint32_t capsSize);
MMResult midiOutOpen(MidiOutHandle* handle, std::uint32_t deviceId, MidiCallback callback, std::uintptr_t instance,
                     std::uint32_t flags);
MMResult midiOutClose(MidiOutHandle handle);
MMResult midiOutPrepareHeader(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiOutUnprepareHeader(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiOutShortMsg(MidiOutHandle handle, std::uint32_t message);
MMResult midiOutLongMsg(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize);
MMResult midiOutReset(MidiOutHandle handle);
MMResult midiOutGetID(MidiOutHandle handle, std::uint32_t* deviceId);
MMResult midiOutMessage(MidiOutHandle handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2);
MMResult midiOutGetErrorText(MMResult error, char* text, std::uint32_t textSize);

// ---- registry ----------------------------------------------------------------
// The simulated device registry under HKEY_LOCAL_MACHINE, and the log-on list
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" under either root (see
// Registry.h, which has the calls that write).
RegResult RegOpenKeyEx(RegKey key, const char* subKey, std::uint32_t options, std::uint32_t access, RegKey* result);
// Number of subkeys and the length of the longest subkey name (either may be null).
RegResult RegQueryInfoKey(RegKey key, std::uint32_t* subKeyCount, std::uint32_t* maxSubKeyNameLength);
// name receives the subkey's name; nameSize: buffer size in, characters written
// (without terminator) out. ERROR_NO_MORE_ITEMS past the last subkey.
RegResult RegEnumKeyEx(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameSize);
// Text values: data receives the text with its terminator; dataSize: buffer
// size in, bytes written (terminator included) out. ERROR_MORE_DATA when the
// buffer is too small (dataSize then holds the size needed).
RegResult RegQueryValueEx(RegKey key, const char* valueName, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* dataSize);
RegResult RegCloseKey(RegKey key);

} // namespace Platform
