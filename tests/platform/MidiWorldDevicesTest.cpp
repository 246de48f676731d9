/*
 * Checks how simulated MIDI devices appear through the multimedia, registry and window message
 * calls a program would use. The tests plug devices into the fixture's world, then read them back
 * by index, by interface path or through registry keys, and compare the answers with what was
 * plugged. Indices are positions in a list and move when devices come and go, while the id
 * returned by plugging stays with its device. Helpers wrap the two-step path query and the reading
 * of registry values, handing the result code back so that failures can be checked too.
 */
#include "MidiWorldTestSupport.h"

#include "platform/winbase/MessageWindow.h"

#include <string>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;

class MidiWorldDevicesTest : public MidiWorldFixture {};

TEST_F(MidiWorldDevicesTest, IndicesAreContiguousAndShiftDownOnUnplug)
{
    const auto a = world.plugInput(spec("A"));
    const auto b = world.plugInput(spec("B"));
    world.plugInput(spec("C"));
    world.plugOutput(spec("Out"));
    ASSERT_EQ(midiInGetNumDevs(), 3u);

    // Taking out B closes the gap: C moves from index 2 to index 1, while A keeps index 0.
    ASSERT_TRUE(world.unplug(b));
    EXPECT_EQ(midiInGetNumDevs(), 2u);
    EXPECT_EQ(inputName(0), "A");
    EXPECT_EQ(inputName(1), "C");
    EXPECT_EQ(midiOutGetNumDevs(), 1u) << "outputs are a list of their own";

    ASSERT_TRUE(world.unplug(a));
    EXPECT_EQ(inputName(0), "C");
    // The id outlives the device, and looking it up afterwards gives -1 rather than the index of
    // whichever device moved into its place.
    EXPECT_EQ(world.indexOf(a), -1);
    EXPECT_FALSE(world.unplug(a)) << "a device is unplugged once";
}

TEST_F(MidiWorldDevicesTest, PlugAtAPositionInsertsThere)
{
    world.plugOutput(spec("First"));
    world.plugOutput(spec("Last"));
    const auto middle = world.plugOutput(spec("Middle"), 1);
    world.plugOutput(spec("Front"), 0);
    // A position past the end appends. The list grows from First, Last to First, Middle, Last,
    // then Front goes before them and Beyond after them.
    world.plugOutput(spec("Beyond"), 99);
    ASSERT_EQ(midiOutGetNumDevs(), 5u);
    const char* expected[] = {"Front", "First", "Middle", "Last", "Beyond"};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(outputName(i), expected[i]) << "index " << i;
    EXPECT_EQ(world.indexOf(middle), 2);
}

TEST_F(MidiWorldDevicesTest, CapsNameIsCutToTheDriversLimit)
{
    world.plugInput(spec(std::string(40, 'x')));
    // One place of the fixed name field goes to the terminator, so MAXPNAMELEN - 1 of the 40
    // characters remain.
    EXPECT_EQ(inputName(0), std::string(MAXPNAMELEN - 1, 'x'));
}

TEST_F(MidiWorldDevicesTest, CapsOfAMissingDeviceFail)
{
    MidiInCaps inCaps;
    EXPECT_EQ(midiInGetDevCaps(0, &inCaps, sizeof(inCaps)), MMSYSERR_BADDEVICEID);
    MidiOutCaps outCaps;
    // Index -1 addresses the MIDI mapper, which exists here only while there is an output to map
    // to. Once Synth is plugged the same index answers with the mapper's name.
    EXPECT_EQ(midiOutGetDevCaps(static_cast<std::uintptr_t>(-1), &outCaps, sizeof(outCaps)), MMSYSERR_BADDEVICEID)
        << "no mapper without outputs";
    world.plugOutput(spec("Synth"));
    EXPECT_EQ(outputName(static_cast<std::uintptr_t>(-1)), MidiWorld::MapperName);
    EXPECT_EQ(outputName(MIDI_MAPPER), MidiWorld::MapperName);
}

// Asks for the size first and then for the path, as the driver interface requires. If the size
// query fails, the path is empty and result holds that error; otherwise result is that of the
// second query.
std::string queryPath(bool isInput, std::uintptr_t index, MMResult& result)
{
    std::uint32_t size = 0;
    result = isInput ? midiInMessage(index, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<std::uintptr_t>(&size), 0)
                     : midiOutMessage(index, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<std::uintptr_t>(&size), 0);
    if (result != MMSYSERR_NOERROR)
        return std::string();
    // The size is in bytes, while the buffer counts wide characters. The second query gets the
    // byte size again.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t));
    result = isInput ? midiInMessage(index, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<std::uintptr_t>(buffer.data()), size)
                     : midiOutMessage(index, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<std::uintptr_t>(buffer.data()), size);
    std::string path;
    // Stops at the terminator or at the end of the buffer, whichever comes first. The narrowing
    // cast keeps the text intact because the paths used here are plain ASCII.
    for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0; ++i)
        path += static_cast<char>(buffer[i]);
    return path;
}

TEST_F(MidiWorldDevicesTest, InterfacePathIsSharedByBothSidesOfAUnit)
{
    world.plugInput(spec("Unit", "\\\\?\\swd#unit#1"));
    world.plugOutput(spec("Unit", "\\\\?\\swd#unit#1"));
    world.plugInput(spec("Old"));
    MMResult result = MMSYSERR_ERROR;
    EXPECT_EQ(queryPath(true, 0, result), "\\\\?\\swd#unit#1");
    EXPECT_EQ(result, MMSYSERR_NOERROR);
    EXPECT_EQ(queryPath(false, 0, result), "\\\\?\\swd#unit#1");
    queryPath(true, 1, result);
    EXPECT_NE(result, MMSYSERR_NOERROR) << "a device without path reports none";
    queryPath(true, 7, result);
    EXPECT_EQ(result, MMSYSERR_BADDEVICEID);
}

TEST_F(MidiWorldDevicesTest, PathBufferTooSmallIsRefused)
{
    world.plugInput(spec("Unit", "\\\\?\\swd#unit#1"));
    wchar_t small[4];
    // The path has 14 characters and a terminator, so a buffer of four wide characters cannot hold
    // it. The size is passed in bytes here as well.
    EXPECT_EQ(midiInMessage(0, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<std::uintptr_t>(small), sizeof(small)),
              MMSYSERR_INVALPARAM);
}

// The identity's parts depend on each other: instanceId begins with parentIdPrefix, here
// 6&2B7C11&0 followed by &0001. This is what lets a reader get from the parent key's entry to the
// interface's own key.
MidiWorld::UsbIdentity deckIdentity()
{
    MidiWorld::UsbIdentity usb;
    usb.hardwareId = "VID_1F2E&PID_0007&MI_01";
    usb.instanceId = "6&2B7C11&0&0001";
    usb.friendlyName = "VNX.7d Deck";
    usb.locationInformation = "Port_#0002.Hub_#0001";
    usb.deviceKey = "QPRW123456";
    usb.parentIdPrefix = "6&2B7C11&0";
    return usb;
}

// The size goes in as the buffer's capacity, and the buffer is zeroed beforehand. An empty string
// can mean a failed read or an empty value, so callers that care must look at result.
std::string readValue(RegKey key, const char* name, RegResult& result)
{
    char data[200] = {};
    std::uint32_t size = sizeof(data);
    std::uint32_t type = 0;
    result = RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t*>(data), &size);
    return result == ERROR_SUCCESS ? std::string(data) : std::string();
}

TEST_F(MidiWorldDevicesTest, UsbIdentityAppearsInTheRegistry)
{
    MidiWorld::DeviceSpec s = spec("VNX.7d");
    s.usb = deckIdentity();
    world.plugInput(s);

    MMResult mm = MMSYSERR_ERROR;
    const std::string path = queryPath(true, 0, mm);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The part after the last # is left open.
    EXPECT_EQ(path.rfind("\\\\?\\usb#VID_1F2E&PID_0007&MI_01#6&2B7C11&0&0001#", 0), 0u) << path;

    RegKey port = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_1f2e&pid_0007&mi_01\\6&2b7c11&0&0001", 0,
                           KEY_QUERY_VALUE, &port),
              ERROR_SUCCESS)
        << "key names ignore case";
    RegResult result = 0;
    EXPECT_EQ(readValue(port, "Service", result), "usbaudio");
    EXPECT_EQ(readValue(port, "FriendlyName", result), "VNX.7d Deck");
    EXPECT_EQ(readValue(port, "LocationInformation", result), "Port_#0002.Hub_#0001");
    readValue(port, "Missing", result);
    EXPECT_EQ(result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(port), ERROR_SUCCESS);

    // The parent key is named without the MI_01 part. Its one subkey carries the device key, and
    // the ParentIdPrefix value sits under that.
    RegKey parent = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F2E&PID_0007", 0, KEY_READ,
                           &parent),
              ERROR_SUCCESS);
    std::uint32_t count = 0;
    ASSERT_EQ(RegQueryInfoKey(parent, &count, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(count, 1u);
    char name[200];
    std::uint32_t nameSize = sizeof(name);
    ASSERT_EQ(RegEnumKeyEx(parent, 0, name, &nameSize), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "QPRW123456");
    EXPECT_EQ(nameSize, 10u);
    // The call before has overwritten the size with the name's length, 10 without the terminator.
    // It must be set to the full capacity again before the next call.
    nameSize = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(parent, 1, name, &nameSize), ERROR_NO_MORE_ITEMS);
    RegKey child = 0;
    ASSERT_EQ(RegOpenKeyEx(parent, "QPRW123456", 0, KEY_QUERY_VALUE, &child), ERROR_SUCCESS);
    EXPECT_EQ(readValue(child, "ParentIdPrefix", result), "6&2B7C11&0");
    RegCloseKey(child);
    RegCloseKey(parent);
    // Port, child and parent have each been closed by now, so a handle still counted here would be
    // one the registry failed to release.
    EXPECT_EQ(world.registry().openHandleCount(), 0u);
}

TEST_F(MidiWorldDevicesTest, RegistryReadsFailCleanly)
{
    RegKey key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, 0u);
    world.registry().setValue("SYSTEM\\Here", "Value", "0123456789");
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\Here", 0, KEY_READ, &key), ERROR_SUCCESS);
    char small[4];
    std::uint32_t size = sizeof(small);
    // The value is ten characters and a terminator. The read into four bytes fails, yet size comes
    // back as the 11 bytes needed, so a caller can retry with a larger buffer.
    EXPECT_EQ(RegQueryValueEx(key, "Value", nullptr, reinterpret_cast<std::uint8_t*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    char name[2];
    std::uint32_t nameSize = sizeof(name);
    // The key has a value but no subkeys, so even index 0 is past the end.
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameSize), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "a closed key handle is stale";
    std::uint32_t count = 0;
    EXPECT_EQ(RegQueryInfoKey(key, &count, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(MidiWorldDevicesTest, UsbKeysStayAfterUnplugAsTheSystemKeepsThem)
{
    MidiWorld::DeviceSpec s = spec("VNX.7d");
    s.usb = deckIdentity();
    // Plugging returns the id that unplugging takes, so the device is gone again before the
    // registry is looked at.
    world.unplug(world.plugInput(s));
    EXPECT_TRUE(world.registry().hasKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F2E&PID_0007\\QPRW123456"));
}

// Counts the messages numbered 0x219 that reach its window and marks them handled. For other
// messages the handled flag stays as it came.
class DeviceChangeListener : public Tr::TWndMessageListener {
public:
    void handleMessage(Tr::WindowHandle, Tr::WindowMessage message, Tr::WParam, Tr::LParam, bool& handled) override
    {
        if (message == 0x219) {
            ++deviceChanges;
            handled = true;
        }
    }
    int deviceChanges = 0;
};

TEST_F(MidiWorldDevicesTest, PlugAndUnplugBroadcastTheDeviceChangeMessage)
{
    DeviceChangeListener listener;
    Tr::WindowHandle window = createMessageWindow("MidiWorldDevicesTest", &listener);
    ASSERT_NE(window, nullptr);
    const auto id = world.plugInput(spec("A"));
    world.unplug(id);
    world.plugOutput(spec("B"));
    // The notices wait in the window's queue until they are dispatched, so the count can be read
    // only after this. Two plugs and one unplug make 3.
    dispatchPending();
    EXPECT_EQ(listener.deviceChanges, 3);
    EXPECT_EQ(world.deviceChangeCount(), 3u);
    // The window was given a pointer to the listener, so it has to go before the listener leaves
    // scope.
    destroyMessageWindow(window);
}

TEST(MidiWorldErrorTexts, EveryResultCodeHasAText)
{
    const MMResult codes[] = {MMSYSERR_NOERROR,  MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                              MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,
                              MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM, MMSYSERR_INVALFLAG,  MMSYSERR_INVALPARAM,
                              MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING, MIDIERR_NOMAP,        MIDIERR_NOTREADY,
                              MIDIERR_NODEVICE,   MIDIERR_INVALIDSETUP, MIDIERR_BADOPENMODE,  MIDIERR_DONT_CONTINUE};
    // The input and output calls must give the same text for a code, and that text must match the
    // world's own table.
    for (MMResult code : codes) {
        char in[256];
        char out[256];
        ASSERT_EQ(midiInGetErrorText(code, in, sizeof(in)), MMSYSERR_NOERROR) << code;
        ASSERT_EQ(midiOutGetErrorText(code, out, sizeof(out)), MMSYSERR_NOERROR) << code;
        EXPECT_GT(std::string(in).size(), 5u) << code;
        EXPECT_EQ(std::string(in), std::string(out));
        EXPECT_EQ(std::string(in), MidiWorld::errorText(code));
    }
}

TEST(MidiWorldErrorTexts, UnknownCodeAndBadBufferFail)
{
    char text[256] = "unchanged";
    EXPECT_EQ(midiInGetErrorText(12345, text, sizeof(text)), MMSYSERR_BADERRNUM);
    EXPECT_EQ(midiOutGetErrorText(MMSYSERR_ERROR, nullptr, 10), MMSYSERR_INVALPARAM);
    char tiny[8];
    EXPECT_EQ(midiOutGetErrorText(MMSYSERR_ERROR, tiny, sizeof(tiny)), MMSYSERR_NOERROR);
    // Cutting is no error: the eight-byte buffer gets seven characters and a terminator, and the
    // call still reports success.
    EXPECT_EQ(std::string(tiny).size(), 7u) << "cut to the buffer, terminated";
}

} // namespace
