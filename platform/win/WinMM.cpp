/*
 * Offers the MIDI and registry-read calls as thin wrappers over the single MidiWorld instance. The
 * wrappers check pointers and structure sizes, then pass on to shared driver functions, where a
 * leading true means input and false means output. Registry calls first ask whether the path or
 * handle belongs to the log-on list and send those to the run-key functions; the rest go to the
 * world's registry.
 */
#include "platform/win/WinMM.h"

#include "platform/desktop/AutostartEntries.h"
#include "platform/midiworld/MidiWorld.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Platform {

namespace {

MidiWorld& world()
{
    return MidiWorld::instance();
}

// Cuts the name to fit and always terminates it: "Piano" into a size of 4 becomes "Pia". The size
// must be at least 1, because size - 1 would wrap around at 0; errorText rejects 0 beforehand and
// fillCaps passes a fixed array length.
void copyName(const std::string& name, char* target, std::size_t size)
{
    const std::size_t length = std::min(name.size(), size - 1);
    std::memcpy(target, name.data(), length);
    target[length] = '\0';
}

MMResult errorText(MMResult error, char* text, std::uint32_t textSize)
{
    if (text == nullptr || textSize == 0)
        return MMSYSERR_INVALPARAM;
    // Emptied before the lookup, so an unknown error number still leaves the caller a valid, empty
    // string.
    text[0] = '\0';
    const char* known = MidiWorld::errorText(error);
    if (known == nullptr)
        return MMSYSERR_BADERRNUM;
    copyName(known, text, textSize);
    return MMSYSERR_NOERROR;
}

// Answers the two-step query for a device's interface path: the first message stores the needed
// size in bytes at param1, the second writes the path to the buffer at param1, whose size in bytes
// is param2.
MMResult interfaceMessage(bool isInput, std::uintptr_t deviceIndex, std::uint32_t message, std::uintptr_t param1,
                          std::uintptr_t param2)
{
    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    if (param1 == 0)
        return MMSYSERR_INVALPARAM;
    // Checked before the cast below, which would otherwise turn an index such as 0x100000001 into
    // device 1.
    if (deviceIndex > 0xFFFFFFFFu)
        return MMSYSERR_BADDEVICEID;
    std::string path;
    const MMResult result = world().driverInterfacePath(isInput, static_cast<std::uint32_t>(deviceIndex), path);
    if (result != MMSYSERR_NOERROR)
        return result;
    // Bytes, not characters, with the terminator included: a path of 10 characters needs 44 bytes
    // where wchar_t has 4 bytes, and 22 where it has 2.
    const std::uint32_t bytesNeeded = static_cast<std::uint32_t>((path.size() + 1) * sizeof(wchar_t));
    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
        *reinterpret_cast<std::uint32_t*>(param1) = bytesNeeded;
        return MMSYSERR_NOERROR;
    }
    if (param2 < bytesNeeded)
        return MMSYSERR_INVALPARAM;
    wchar_t* target = reinterpret_cast<wchar_t*>(param1);
    // Each byte becomes one wide character. Going through unsigned char keeps bytes from 0x80 up
    // positive, so 0xE9 becomes 0x00E9 instead of being sign-extended.
    for (std::size_t i = 0; i < path.size(); ++i)
        target[i] = static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
    target[path.size()] = L'\0';
    return MMSYSERR_NOERROR;
}

std::uint32_t capsIndex(std::uintptr_t deviceId)
{
    // Device -1 in either width names the mapper.
    if (deviceId == static_cast<std::uintptr_t>(-1) || deviceId == MIDI_MAPPER)
        return MIDI_MAPPER;
    // Larger values are clamped to one below the mapper's number instead of being truncated:
    // 0x100000000 becomes 0xFFFFFFFE, where a plain cast would give device 0.
    return deviceId > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(deviceId);
}

// The caps are left untouched when the device refuses.
template <typename Caps>
MMResult fillCaps(bool isInput, std::uint32_t index, Caps& caps)
{
    std::string name;
    const MMResult result = world().driverCaps(isInput, index, name);
    if (result != MMSYSERR_NOERROR)
        return result;
    // Resets the whole structure first, so nothing from the caller's earlier use remains beside
    // the new name.
    caps = Caps();
    copyName(name, caps.szPname, MAXPNAMELEN);
    return MMSYSERR_NOERROR;
}

} // namespace

// ---- input ---------------------------------------------------------------

std::uint32_t midiInGetNumDevs()
{
    return world().driverDeviceCount(true);
}

MMResult midiInGetDevCaps(std::uintptr_t deviceId, MidiInCaps* caps, std::uint32_t capsSize)
{
    if (caps == nullptr || capsSize < sizeof(MidiInCaps))
        return MMSYSERR_INVALPARAM;
    const std::uint32_t index = capsIndex(deviceId);
    // Input has no mapper here, so that number is refused before the driver is asked;
    // midiOutGetDevCaps passes it on.
    if (index == MIDI_MAPPER)
        return MMSYSERR_BADDEVICEID;
    return fillCaps(true, index, *caps);
}

MMResult midiInOpen(MidiInHandle* handle, std::uint32_t deviceId, MidiCallback callback, std::uintptr_t instance,
                    std::uint32_t flags)
{
    // Needed because the driver call takes the handle by reference, which must not be bound
    // through a null pointer.
    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;
    return world().driverOpen(true, deviceId, callback, instance, flags, *handle);
}

MMResult midiInClose(MidiInHandle handle)
{
    return world().driverClose(true, handle);
}

MMResult midiInPrepareHeader(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    // The size is only a lower bound, so a larger structure is accepted. The other header calls,
    // for input and output, test it the same way.
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverPrepare(true, handle, header);
}

MMResult midiInUnprepareHeader(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverUnprepare(true, handle, header);
}

MMResult midiInAddBuffer(MidiInHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverAddBuffer(handle, header);
}

MMResult midiInStart(MidiInHandle handle)
{
    return world().driverStart(handle);
}

MMResult midiInStop(MidiInHandle handle)
{
    return world().driverStop(handle);
}

MMResult midiInReset(MidiInHandle handle)
{
    return world().driverReset(true, handle);
}

MMResult midiInGetID(MidiInHandle handle, std::uint32_t* deviceId)
{
    if (deviceId == nullptr)
        return MMSYSERR_INVALPARAM;
    return world().driverGetId(true, handle, *deviceId);
}

MMResult midiInMessage(MidiInHandle handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2)
{
    // The handle parameter is used as a device index here, so no device has to be open for this
    // call.
    return interfaceMessage(true, handle, message, param1, param2);
}

MMResult midiInGetErrorText(MMResult error, char* text, std::uint32_t textSize)
{
    return errorText(error, text, textSize);
}

// ---- output --------------------------------------------------------------

std::uint32_t midiOutGetNumDevs()
{
    return world().driverDeviceCount(false);
}

MMResult midiOutGetDevCaps(std::uintptr_t deviceId, MidiOutCaps* caps, std::uint32_t capsSize)
{
    if (caps == nullptr || capsSize < sizeof(MidiOutCaps))
        return MMSYSERR_INVALPARAM;
    // capsIndex keeps the mapper's number intact, so a query for the mapper reaches the driver
    // like one for a device.
    return fillCaps(false, capsIndex(deviceId), *caps);
}

MMResult midiOutOpen(MidiOutHandle* handle, std::uint32_t deviceId, MidiCallback callback, std::uintptr_t instance,
                     std::uint32_t flags)
{
    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;
    return world().driverOpen(false, deviceId, callback, instance, flags, *handle);
}

MMResult midiOutClose(MidiOutHandle handle)
{
    return world().driverClose(false, handle);
}

MMResult midiOutPrepareHeader(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverPrepare(false, handle, header);
}

MMResult midiOutUnprepareHeader(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverUnprepare(false, handle, header);
}

MMResult midiOutShortMsg(MidiOutHandle handle, std::uint32_t message)
{
    return world().driverShortMsg(handle, message);
}

MMResult midiOutLongMsg(MidiOutHandle handle, MidiHdr* header, std::uint32_t headerSize)
{
    if (headerSize < sizeof(MidiHdr))
        return MMSYSERR_INVALPARAM;
    return world().driverLongMsg(handle, header);
}

MMResult midiOutReset(MidiOutHandle handle)
{
    return world().driverReset(false, handle);
}

MMResult midiOutGetID(MidiOutHandle handle, std::uint32_t* deviceId)
{
    if (deviceId == nullptr)
        return MMSYSERR_INVALPARAM;
    return world().driverGetId(false, handle, *deviceId);
}

MMResult midiOutMessage(MidiOutHandle handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2)
{
    return interfaceMessage(false, handle, message, param1, param2);
}

MMResult midiOutGetErrorText(MMResult error, char* text, std::uint32_t textSize)
{
    return errorText(error, text, textSize);
}

// ---- registry ------------------------------------------------------------

RegResult RegOpenKeyEx(RegKey key, const char* subKey, std::uint32_t, std::uint32_t access, RegKey* result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Tested before the world's registry, so the log-on list is reached under its path alone.
    // Opening never creates the key, and no disposition is reported.
    if (isRunKeyPath(subKey))
        return openRunKey(key, /*create*/ false, access, result, nullptr);
    return world().registry().openKey(key, subKey == nullptr ? std::string() : std::string(subKey), *result);
}

RegResult RegQueryInfoKey(RegKey key, std::uint32_t* subKeyCount, std::uint32_t* maxSubKeyNameLength)
{
    // These zeros are the answer for the log-on list. Both outputs are written even when the query
    // fails, so the result must be checked before they are used.
    std::uint32_t count = 0;
    std::uint32_t longest = 0;
    // The log-on list has values only.
    const RegResult result = isRunKeyHandle(key) ? ERROR_SUCCESS : world().registry().queryInfo(key, count, longest);
    if (subKeyCount != nullptr)
        *subKeyCount = count;
    if (maxSubKeyNameLength != nullptr)
        *maxSubKeyNameLength = longest;
    return result;
}

RegResult RegEnumKeyEx(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameSize)
{
    if (name == nullptr || nameSize == nullptr || *nameSize == 0)
        return ERROR_INVALID_PARAMETER;
    if (isRunKeyHandle(key))
        return ERROR_NO_MORE_ITEMS;
    std::string found;
    const RegResult result = world().registry().enumKey(key, index, found);
    if (result != ERROR_SUCCESS)
        return result;
    // The buffer must hold the terminator too: "Port" needs 5, and on success the size becomes 4,
    // without the terminator. When the buffer is too small, the size is left unchanged, unlike in
    // RegQueryValueEx.
    if (found.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameSize = static_cast<std::uint32_t>(found.size());
    return ERROR_SUCCESS;
}

RegResult RegQueryValueEx(RegKey key, const char* valueName, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* dataSize)
{
    std::string value;
    const std::string name = valueName == nullptr ? std::string() : std::string(valueName);
    const RegResult result =
        isRunKeyHandle(key) ? queryRunValue(key, name, value) : world().registry().queryValue(key, name, value);
    // An error returns before any output is touched, so type, data and size keep the caller's
    // values.
    if (result != ERROR_SUCCESS)
        return result;
    if (type != nullptr)
        *type = REG_SZ;
    const std::uint32_t needed = static_cast<std::uint32_t>(value.size() + 1);
    // Without a size the call can only test that the value exists and report its type; a data
    // buffer of unknown length is refused.
    if (dataSize == nullptr)
        return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    // A size query: callers can ask with null data first, allocate that many bytes and call again.
    if (data == nullptr) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied in part. "COM1" needs 5 bytes, so a size of 4 returns ERROR_MORE_DATA and
    // becomes 5, ready for a second try.
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.c_str(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

RegResult RegCloseKey(RegKey key)
{
    // A handle must be closed by the side that issued it, so this makes the same choice as
    // RegOpenKeyEx.
    if (isRunKeyHandle(key))
        return closeRunKey(key);
    return world().registry().closeKey(key);
}

} // namespace Platform
