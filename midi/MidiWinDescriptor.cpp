/*
 * Describes one Windows MIDI port from what the driver reports, its device interface path and its
 * capability name, and for USB audio devices from registry keys whose location the path spells
 * out. queryDevice leads: it reads path, name and path again until they agree, then looks up the
 * USB names if something changed. The helpers write straight into the members, so the former
 * values are saved first for the comparison. Driver calls use systemIndex, not the list index.
 * Construction runs the query at once, while a copy takes over the results without asking the
 * driver.
 */
#include "midi/MidiWinDescriptor.h"

#include "foundation/WindowsVersion.h"
#include "midi/MidiWinFactory.h"
#include "platform/win/WinMM.h"

#include <vector>

namespace Tr {

namespace {

const char* const usbEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";

// Reads a text value of at most 200 bytes; false when it is missing.
bool readRegistryText(Platform::RegKey key, const char* name, TString& value)
{
    // One byte more than the query may fill, because registry texts can be stored without a
    // terminating zero. A value over 200 bytes makes the query fail and so counts as missing.
    char data[201] = {};
    std::uint32_t size = 200;
    std::uint32_t type = 0;
    if (Platform::RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t*>(data), &size) !=
        Platform::ERROR_SUCCESS)
        return false;
    data[200] = '\0';
    value = data;
    return true;
}

} // namespace

MidiDeviceDescriptorWin::MidiDeviceDescriptorWin(bool isInput, int index_)
    : MidiDeviceDescriptor(MidiWinFactory::getInstance(), isInput, index_, TString(), TString(), TString(), TString()),
      capsError(false)
{
    queryDevice();
}

MidiDeviceDescriptorWin::MidiDeviceDescriptorWin(const MidiDeviceDescriptorWin& other)
    : MidiDeviceDescriptor(other), capsName(other.capsName), usbName(other.usbName), capsError(other.capsError)
{
}

MidiDeviceDescriptorWin::~MidiDeviceDescriptorWin() = default;

MidiDeviceDescriptor* MidiDeviceDescriptorWin::clone() const
{
    return new MidiDeviceDescriptorWin(*this);
}

bool MidiDeviceDescriptorWin::isOldWindowsVersion()
{
    queryWindowsVersion();
    // Major version 6 is Windows Vista, so this holds for Windows XP and older.
    return getWindowsMajorVersion() < 6;
}

int MidiDeviceDescriptorWin::systemIndex() const
{
    if (!input) {
        // With the mapper listed, output 0 becomes device -1 and output 1 becomes device 0.
        // Inputs, or a factory of another type, keep their index.
        MidiWinFactory* winFactory = dynamic_cast<MidiWinFactory*>(factory);
        if (winFactory != nullptr && winFactory->hasMapper())
            return index - 1;
    }
    return index;
}

// The inverse of systemIndex: with the mapper listed, output device -1 is entry 0 and device 0 is
// entry 1. Being static, it asks the factory instance instead of a descriptor's own factory.
int MidiDeviceDescriptorWin::listIndexOf(bool isInput, int systemIndex)
{
    MidiWinFactory* winFactory = MidiWinFactory::getInstance();
    return !isInput && winFactory != nullptr && winFactory->hasMapper() ? systemIndex + 1 : systemIndex;
}

bool MidiDeviceDescriptorWin::queryDevice()
{
    const TString formerPath = interfacePath;
    const TString formerCaps = capsName;
    // Path and name are two queries; a device that arrives or leaves between
    // them moves another device to this index. The name counts only when the
    // path read after it is still the one read before it. The name is read
    // every time: an unchanged path proves nothing about a name that was read
    // from the wrong device.
    for (int attempt = 0; attempt < kConsistentReadAttempts; ++attempt) {
        // If device B takes A's place after the first read, the round yields path A, name B, path
        // B and is repeated; the next one reads B throughout and ends the loop.
        queryInterfacePath();
        const TString pathBefore = interfacePath;
        queryCaps();
        queryInterfacePath();
        if (interfacePath.equals(pathBefore))
            break;
    }
    // An unchanged device returns before the registry lookup and keeps its present name and USB
    // texts.
    if (interfacePath.equals(formerPath) && capsName.equals(formerCaps))
        return false;
    name = capsName;
    // Whatever the registry said belonged to the device that was here before.
    usbName.clear();
    usbDeviceKey.clear();
    // The lookup must stand first in the condition: it fills usbName and usbDeviceKey on newer
    // Windows too, where the driver's name stays in use.
    if (lookupUsbNames() && isOldWindowsVersion())
        name = usbName;
    return true;
}

bool MidiDeviceDescriptorWin::queryInterfacePath()
{
    TString path;
    const int deviceIndex = systemIndex();
    // The mapper, device -1, is not asked for a path and ends up with an empty one.
    if (deviceIndex >= 0) {
        const std::uintptr_t device = static_cast<std::uintptr_t>(deviceIndex);
        std::uint32_t size = 0;
        Platform::MMResult result =
            input ? Platform::midiInMessage(device, Platform::DRV_QUERYDEVICEINTERFACESIZE,
                                            reinterpret_cast<std::uintptr_t>(&size), 0)
                  : Platform::midiOutMessage(device, Platform::DRV_QUERYDEVICEINTERFACESIZE,
                                             reinterpret_cast<std::uintptr_t>(&size), 0);
        // The driver gives the size in bytes, and the limit bounds the allocation. With two-byte
        // characters, a size of 100 gives 51 elements; the extra one stays zero and ends the text.
        if (result == Platform::MMSYSERR_NOERROR && size >= 1 && size <= 9999) {
            std::vector<wchar_t> wide(size / sizeof(wchar_t) + 1, L'\0');
            result = input ? Platform::midiInMessage(device, Platform::DRV_QUERYDEVICEINTERFACE,
                                                     reinterpret_cast<std::uintptr_t>(wide.data()), size)
                           : Platform::midiOutMessage(device, Platform::DRV_QUERYDEVICEINTERFACE,
                                                      reinterpret_cast<std::uintptr_t>(wide.data()), size);
            if (result == Platform::MMSYSERR_NOERROR) {
                // Device paths are ASCII; anything else would not name a USB key anyway.
                for (std::size_t i = 0; i < wide.size() && wide[i] != L'\0'; ++i)
                    path.appendChar(wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?');
            }
        }
    }
    if (path.length() <= 2)
        path.clear();
    const bool changed = !path.equals(interfacePath);
    interfacePath = path;
    return changed;
}

bool MidiDeviceDescriptorWin::queryCaps()
{
    TString found;
    Platform::MMResult result = Platform::MMSYSERR_ERROR;
    if (input) {
        Platform::MidiInCaps caps;
        result = Platform::midiInGetDevCaps(static_cast<std::uintptr_t>(systemIndex()), &caps, sizeof(caps));
        if (result == Platform::MMSYSERR_NOERROR)
            found = TString(caps.szPname, static_cast<int>(Platform::MAXPNAMELEN));
    } else {
        Platform::MidiOutCaps caps;
        // The mapper is device -1.
        const std::uintptr_t device = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(systemIndex()));
        result = Platform::midiOutGetDevCaps(device, &caps, sizeof(caps));
        if (result == Platform::MMSYSERR_NOERROR)
            found = TString(caps.szPname, static_cast<int>(Platform::MAXPNAMELEN));
    }
    if (result == Platform::MMSYSERR_NOERROR) {
        capsError = false;
    } else {
        // The placeholder text takes part in the comparison like a real name, so a device that
        // keeps failing does not count as changed each time. The flag tells it from a device
        // really called that.
        capsError = true;
        found = "unknown";
    }
    const bool changed = !found.equals(capsName);
    capsName = found;
    return changed;
}

bool MidiDeviceDescriptorWin::lookupUsbNames()
{
    static const char usbPrefix[] = "\\\\?\\usb#";
    if (!interfacePath.startsWith(usbPrefix, true))
        return false;
    // 8 is the length of the prefix just tested.
    const TString rest = interfacePath.substring(8);
    const int firstHash = rest.indexOfChar('#');
    if (firstHash <= 0)
        return false;
    const TString hardwareId = rest.substring(0, firstHash);
    TString instanceId = rest.substring(firstHash + 1);
    const int secondHash = instanceId.indexOfChar('#');
    if (secondHash >= 0)
        instanceId = instanceId.substring(0, secondHash);
    if (hardwareId.isEmpty() || instanceId.isEmpty())
        return false;

    bool found = false;
    Platform::RegKey key = 0;
    const TString portKey = TString(usbEnumRoot) + hardwareId + "\\" + instanceId;
    if (Platform::RegOpenKeyEx(Platform::HKEY_LOCAL_MACHINE, portKey.c_str(), 0, Platform::KEY_QUERY_VALUE, &key) ==
        Platform::ERROR_SUCCESS) {
        TString service;
        // A USB port run by another driver service is left without registry names.
        if (readRegistryText(key, "Service", service) && service.equals("usbaudio")) {
            TString value;
            const char* valueName = isWindowsVistaOrLater() ? "FriendlyName" : "LocationInformation";
            if (readRegistryText(key, valueName, value)) {
                usbName = value;
                found = true;
            }
        }
        Platform::RegCloseKey(key);
    }
    if (!found)
        return false;

    // Dropping the last '&' part turns "vid_1234&pid_5678&mi_00", one interface of a composite
    // device, into "vid_1234&pid_5678", the device as a whole. From here on a failure just leaves
    // usbDeviceKey empty, as the name is already found.
    const int lastAmp = hardwareId.lastIndexOfChar('&');
    if (lastAmp < 0)
        return true;
    const TString parentPath = TString(usbEnumRoot) + hardwareId.substring(0, lastAmp);
    Platform::RegKey parent = 0;
    if (Platform::RegOpenKeyEx(Platform::HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, Platform::KEY_READ, &parent) !=
        Platform::ERROR_SUCCESS)
        return true;
    std::uint32_t subKeys = 0;
    if (Platform::RegQueryInfoKey(parent, &subKeys, nullptr) == Platform::ERROR_SUCCESS) {
        for (std::uint32_t i = 0; i < subKeys; ++i) {
            char subName[201] = {};
            // Set anew for each subkey, because the call overwrites it with the length of the name
            // it returned.
            std::uint32_t subNameSize = 200;
            if (Platform::RegEnumKeyEx(parent, i, subName, &subNameSize) != Platform::ERROR_SUCCESS)
                continue;
            Platform::RegKey child = 0;
            if (Platform::RegOpenKeyEx(parent, subName, 0, Platform::KEY_QUERY_VALUE, &child) !=
                Platform::ERROR_SUCCESS)
                continue;
            TString prefix;
            // The device's ParentIdPrefix starts the instance ids of its interfaces: "7&abc&0"
            // fits "7&abc&0&0000". An empty prefix would fit any id, so it is refused.
            const bool matches = readRegistryText(child, "ParentIdPrefix", prefix) && !prefix.isEmpty() &&
                                 instanceId.startsWith(prefix, true);
            // Closed before the result is used, so that leaving the loop does not leak the key.
            Platform::RegCloseKey(child);
            if (matches) {
                usbDeviceKey = subName;
                break;
            }
        }
    }
    Platform::RegCloseKey(parent);
    return true;
}

} // namespace Tr
