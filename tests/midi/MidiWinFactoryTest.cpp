/*
 * Checks how the factory turns the system's device list into descriptors: names, interface paths,
 * USB identity from the registry, and the mapper in front of the outputs. The usual pattern is to
 * change the simulated world, call refresh(), and then read descriptors by index and direction.
 * Since an index can pass to another device, many tests look for details left over from the
 * previous holder. The last tests change the list from inside a query, while a refresh is running.
 */
#include "MidiWinTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/TStringList.h"

#include <cstdio>
#include <cstdlib>

namespace {

using MidiWinTesting::MidiWinFixture;
using Platform::MidiWorld;

class MidiWinFactoryTest : public MidiWinFixture {
protected:
    // Builds a registry identity whose parts fit together: the instance id starts with the parent
    // prefix, so the device key can be found. The serial must not be empty, because its last digit
    // becomes the port number: "123456" gives "Port_#0006.Hub_#0001".
    static MidiWorld::UsbIdentity deck(const std::string& serial, const std::string& instance)
    {
        MidiWorld::UsbIdentity usb;
        usb.hardwareId = "VID_1F2E&PID_0007&MI_01";
        usb.instanceId = instance + "&0&0001";
        usb.friendlyName = "VNX.7d Deck " + serial;
        usb.locationInformation = "Port_#000" + serial.substr(serial.size() - 1) + ".Hub_#0001";
        usb.deviceKey = "QPRW" + serial;
        usb.parentIdPrefix = instance;
        return usb;
    }

    static MidiWorld::DeviceSpec usbSpec(const std::string& name, const MidiWorld::UsbIdentity& usb)
    {
        MidiWorld::DeviceSpec s = spec(name);
        s.usb = usb;
        return s;
    }
};

TEST_F(MidiWinFactoryTest, NamesTagAndTypeNames)
{
    EXPECT_EQ(factory->getTypeTag(), 0x4944494Du);
    EXPECT_STREQ(factory->getTypeName(true).c_str(), "MIDI Input");
    EXPECT_STREQ(factory->getTypeName(false).c_str(), "MIDI Output");
    EXPECT_TRUE(factory->hasMapper());
}

TEST_F(MidiWinFactoryTest, OutputListStartsWithTheMapperOnlyWhenOutputsExist)
{
    // Checked before anything is plugged, since the mapper entry depends on there being a real
    // output.
    EXPECT_EQ(factory->getDeviceCount(false), 0) << "no outputs, no mapper";
    world.plugOutput(spec("Synth A", "\\\\?\\swd#a"));
    world.plugOutput(spec("Synth B"));
    world.plugInput(spec("Keys"));
    refresh();
    ASSERT_EQ(factory->getDeviceCount(false), 3);
    EXPECT_EQ(factory->getDeviceCount(true), 1);
    EXPECT_STREQ(descriptor(0, false)->getName().c_str(), MidiWorld::MapperName);
    EXPECT_TRUE(descriptor(0, false)->getInterfacePath().isEmpty()) << "the mapper has no path";
    EXPECT_STREQ(descriptor(1, false)->getName().c_str(), "Synth A");
    EXPECT_STREQ(descriptor(1, false)->getInterfacePath().c_str(), "\\\\?\\swd#a");
    EXPECT_STREQ(descriptor(2, false)->getName().c_str(), "Synth B");
    // The descriptor's index counts the mapper, so the second real output is 2, not 1.
    EXPECT_EQ(descriptor(2, false)->getIndex(), 2);
    EXPECT_STREQ(descriptor(0, true)->getName().c_str(), "Keys");

    Tr::TStringList names;
    factory->getDeviceNames(false, names);
    EXPECT_EQ(names.count(), 3);
}

TEST_F(MidiWinFactoryTest, UnplugShortensTheListAndRefreshesTheRest)
{
    const auto a = world.plugInput(spec("A", "\\\\?\\swd#a"));
    world.plugInput(spec("B", "\\\\?\\swd#b"));
    refresh();
    ASSERT_EQ(factory->getDeviceCount(true), 2);
    world.unplug(a);
    refresh();
    ASSERT_EQ(factory->getDeviceCount(true), 1);
    EXPECT_STREQ(descriptor(0, true)->getName().c_str(), "B");
    EXPECT_STREQ(descriptor(0, true)->getInterfacePath().c_str(), "\\\\?\\swd#b");
    // The index past the new end gives null instead of the descriptor of the device that moved
    // down.
    EXPECT_EQ(factory->getDescriptor(1, true), nullptr);
}

TEST_F(MidiWinFactoryTest, UsbDeviceKeyAndNameComeFromTheRegistry)
{
    world.plugInput(usbSpec("VNX.7d", deck("123456", "6&2B7C11")));
    world.plugOutput(usbSpec("VNX.7d", deck("123456", "6&2B7C11")));
    refresh();
    Tr::MidiDeviceDescriptorWin* in = descriptor(0, true);
    EXPECT_STREQ(in->getUsbDeviceKey().c_str(), "QPRW123456");
    EXPECT_STREQ(in->getUsbName().c_str(), "VNX.7d Deck 123456");
    // The USB name is kept beside the driver's name and does not replace it here; the older-system
    // test shows the opposite choice.
    EXPECT_STREQ(in->getName().c_str(), "VNX.7d") << "a current system keeps the driver's name";
    EXPECT_STREQ(descriptor(1, false)->getUsbDeviceKey().c_str(), "QPRW123456");
    EXPECT_STREQ(descriptor(1, false)->getInterfacePath().c_str(), in->getInterfacePath().c_str())
        << "both sides of a unit share the path";
}

TEST_F(MidiWinFactoryTest, AnOlderSystemNamesThePortAfterTheUsbLocation)
{
    // Set before the refresh, because the name is chosen while the device is queried.
    Tr::setWindowsVersionForTesting(5, 1);
    world.plugInput(usbSpec("VNX.7d", deck("123456", "6&2B7C11")));
    refresh();
    EXPECT_STREQ(descriptor(0, true)->getName().c_str(), "Port_#0006.Hub_#0001");
    // The driver's own name stays available although the location took its place as the name.
    EXPECT_STREQ(descriptor(0, true)->getCapsName().c_str(), "VNX.7d");
}

TEST_F(MidiWinFactoryTest, RegistryEntriesThatDoNotQualifyGiveNoUsbIdentity)
{
    struct Case {
        const char* what;
        std::string service;
        std::string friendlyName;
        std::string parentIdPrefix;
        bool expectName;
        bool expectKey;
    };
    // The name and the key are decided separately. The name needs the service to be exactly
    // "usbaudio" and a friendly name that is not empty. The key also needs the parent prefix to
    // match the instance id, where case does not matter: "6&2b7c11" fits "6&2B7C11&0&0001", while
    // "7&FFFF" gives a name but no key.
    const Case cases[] = {
        {"another service", "usbser", "Deck", "6&2B7C11", false, false},
        {"service differs in case", "USBAudio", "Deck", "6&2B7C11", false, false},
        {"no friendly name", "usbaudio", "", "6&2B7C11", false, false},
        {"prefix of another instance", "usbaudio", "Deck", "7&FFFF", true, false},
        {"prefix ignoring case", "usbaudio", "Deck", "6&2b7c11", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.reset();
        MidiWorld::UsbIdentity usb = deck("123456", "6&2B7C11");
        usb.service = c.service;
        usb.friendlyName = c.friendlyName;
        usb.parentIdPrefix = c.parentIdPrefix;
        world.plugInput(usbSpec("VNX.7d", usb));
        refresh();
        EXPECT_EQ(descriptor(0, true)->getUsbName().isEmpty(), !c.expectName);
        EXPECT_EQ(descriptor(0, true)->getUsbDeviceKey().isEmpty(), !c.expectKey);
        // Refreshing with nothing plugged empties the factory's list, so the next case starts
        // without descriptors from this one.
        world.unplugAll();
        refresh();
    }
}

TEST_F(MidiWinFactoryTest, ADeviceTakingOverAnIndexDoesNotKeepTheUsbKeyOfTheOneBefore)
{
    struct Case {
        const char* what;
        std::string newcomerName;
        std::string newcomerPath;
    };
    // The second case is the hardest: the newcomer has the same name and no path, so the name
    // alone cannot tell that the device changed.
    const Case cases[] = {
        {"other name, no path", "Generic MIDI", ""},
        {"same name, no path", "VNX.7d", ""},
        {"other name, other path", "Generic MIDI", "\\\\?\\swd#generic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.reset();
        const auto unit = world.plugInput(usbSpec("VNX.7d", deck("123456", "6&2B7C11")));
        // Plugged behind the USB unit at index 1, so that it slides to index 0 when the unit goes.
        world.plugInput(spec(c.newcomerName, c.newcomerPath));
        refresh();
        // Makes sure that there was a key to lose; without it the empty checks below would prove
        // nothing.
        ASSERT_STREQ(descriptor(0, true)->getUsbDeviceKey().c_str(), "QPRW123456");
        world.unplug(unit);
        refresh();
        ASSERT_EQ(factory->getDeviceCount(true), 1);
        EXPECT_STREQ(descriptor(0, true)->getName().c_str(), c.newcomerName.c_str());
        EXPECT_STREQ(descriptor(0, true)->getInterfacePath().c_str(), c.newcomerPath.c_str());
        EXPECT_TRUE(descriptor(0, true)->getUsbDeviceKey().isEmpty());
        EXPECT_TRUE(descriptor(0, true)->getUsbName().isEmpty());
        world.unplugAll();
        refresh();
    }
}

TEST_F(MidiWinFactoryTest, AnotherUsbUnitAtTheIndexBringsItsOwnKey)
{
    const auto first = world.plugInput(usbSpec("VNX.7d", deck("111111", "6&1111")));
    world.plugInput(usbSpec("VNX.7d", deck("222222", "6&2222")));
    refresh();
    // Equal names are told apart by a number in the display name only. It disappears once the
    // first unit is gone and the name is unique again.
    EXPECT_STREQ(descriptor(1, true)->getDisplayName().c_str(), "VNX.7d (2)");
    world.unplug(first);
    refresh();
    // Both units have the same driver name, so the key shows that the registry identity was read
    // again for the device now at index 0.
    EXPECT_STREQ(descriptor(0, true)->getUsbDeviceKey().c_str(), "QPRW222222");
    EXPECT_STREQ(descriptor(0, true)->getDisplayName().c_str(), "VNX.7d");
}

TEST_F(MidiWinFactoryTest, AnUnchangedDeviceReportsNoChange)
{
    world.plugInput(spec("A", "\\\\?\\swd#a"));
    world.plugInput(spec("B"));
    refresh();
    // queryDevice reports whether something changed. Right after a refresh it must say no, both
    // for a device with a path and for one without.
    EXPECT_FALSE(descriptor(0, true)->queryDevice());
    EXPECT_FALSE(descriptor(1, true)->queryDevice());
}

TEST_F(MidiWinFactoryTest, AFailingCapsQueryNamesTheDeviceUnknown)
{
    world.plugInput(spec("Keys"));
    // The high count keeps the error active through repeated caps queries within one refresh; it
    // is removed by hand below.
    world.injectError(MidiWorld::Op::InGetDevCaps, Platform::MMSYSERR_NODRIVER, 100);
    refresh();
    EXPECT_STREQ(descriptor(0, true)->getName().c_str(), "unknown");
    EXPECT_TRUE(descriptor(0, true)->hasCapsError());
    world.clearInjectedErrors();
    refresh();
    EXPECT_STREQ(descriptor(0, true)->getName().c_str(), "Keys") << "the next query succeeds";
    EXPECT_FALSE(descriptor(0, true)->hasCapsError());
}

TEST_F(MidiWinFactoryTest, ShortPathsCountAsNone)
{
    // A two-character path is treated like a missing one, so the descriptor reports it as empty.
    world.plugInput(spec("A", "ab"));
    refresh();
    EXPECT_TRUE(descriptor(0, true)->getInterfacePath().isEmpty());
}

TEST_F(MidiWinFactoryTest, CreateDeviceMakesAPortOfTheDescriptorsDirection)
{
    world.plugInput(spec("In"));
    world.plugOutput(spec("Out"));
    refresh();
    EXPECT_EQ(factory->createDevice(nullptr), nullptr);
    // The caller owns the created port, hence the unique_ptr. The output is taken from index 1,
    // because index 0 is the mapper.
    std::unique_ptr<Tr::TMidiDeviceBase> in(factory->createDevice(factory->getDescriptor(0, true)));
    std::unique_ptr<Tr::TMidiDeviceBase> out(factory->createDevice(factory->getDescriptor(1, false)));
    EXPECT_NE(dynamic_cast<Tr::TMidiInputWin*>(in.get()), nullptr);
    EXPECT_NE(dynamic_cast<Tr::TMidiOutputWin*>(out.get()), nullptr);
    EXPECT_NE(in->getDescriptor(), factory->getDescriptor(0, true)) << "the port owns a clone";
    EXPECT_STREQ(out->getName().c_str(), "Out");
}

TEST_F(MidiWinFactoryTest, CloneKeepsTheNames)
{
    world.plugInput(usbSpec("VNX.7d", deck("123456", "6&2B7C11")));
    refresh();
    std::unique_ptr<Tr::MidiDeviceDescriptor> copy(descriptor(0, true)->clone());
    // The cast shows that the clone keeps the derived type; the caps and USB names below are read
    // through that type.
    auto* win = dynamic_cast<Tr::MidiDeviceDescriptorWin*>(copy.get());
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->equals(descriptor(0, true)));
    EXPECT_STREQ(win->getCapsName().c_str(), "VNX.7d");
    EXPECT_STREQ(win->getUsbName().c_str(), "VNX.7d Deck 123456");
}

TEST_F(MidiWinFactoryTest, CannotBeMadeAgainAfterItsDestruction)
{
    // The statement runs in a child process, so destroying the single instance there leaves the
    // factory of this process alone. The threadsafe style starts the test program afresh for the
    // child instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            delete Tr::MidiWinFactory::getInstance();
            try {
                Tr::MidiWinFactory::getInstance();
            } catch (const Tr::Exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                // Exit code 0 is reached only through the caught exception. If the second
                // getInstance() returned normally, the child would exit with 1 and the test would
                // fail.
                std::exit(0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "Cannot re-instanciate MidiWinFactory!");
}

} // namespace

namespace {

// The factory's list of one direction as (name, path) pairs.
std::vector<std::pair<std::string, std::string>> listed(Tr::MidiWinFactory* factory, bool isInput)
{
    // Names and paths are copied into strings in index order, so a comparison covers order and
    // pairing as well as content.
    std::vector<std::pair<std::string, std::string>> result;
    const int count = factory->getDeviceCount(isInput);
    for (int i = 0; i < count; ++i) {
        const Tr::MidiDeviceDescriptor* d = factory->getDescriptor(i, isInput);
        result.emplace_back(d->getName().c_str(), d->getInterfacePath().c_str());
    }
    return result;
}

using Listed = std::vector<std::pair<std::string, std::string>>;

TEST_F(MidiWinFactoryTest, ANameIsNeverKeptForAPathItWasNotReadWith)
{
    world.plugInput(spec("Ctrl In", "\\\\?\\swd#ctrl"));
    // While the first device's name is asked for, another one arrives in
    // front of it, so the name read belongs to the newcomer.
    bool done = false;
    MidiWorld::DeviceId pad = 0;
    world.setQueryHook([&](MidiWorld::Query query, bool isInput, std::uint32_t index) {
        if (!done && query == MidiWorld::Query::Caps && isInput && index == 0) {
            // Set before plugging, so the newcomer is inserted once even when the factory asks for
            // index 0 again in the same refresh.
            done = true;
            pad = world.plugInput(spec("Pad In", "\\\\?\\swd#pad"), 0);
        }
    });
    refresh();
    // The hook refers to local variables, so it is removed as soon as the refresh under test is
    // over.
    world.setQueryHook(nullptr);
    // Without this the test could pass although the device list had not changed during the
    // refresh.
    ASSERT_TRUE(done);
    EXPECT_EQ(listed(factory, true), (Listed{{"Pad In", "\\\\?\\swd#pad"}, {"Ctrl In", "\\\\?\\swd#ctrl"}}))
        << "the refresh ends with the list as the devices are";

    // The newcomer leaves again: whatever was read before, every later
    // refresh names each device by its own name.
    world.unplug(pad);
    refresh();
    EXPECT_EQ(listed(factory, true), (Listed{{"Ctrl In", "\\\\?\\swd#ctrl"}}));
    // A second refresh without a change in between must not bring the wrong pairing back.
    refresh();
    EXPECT_EQ(listed(factory, true), (Listed{{"Ctrl In", "\\\\?\\swd#ctrl"}}));
}

TEST_F(MidiWinFactoryTest, ARefreshDuringWhichDevicesComeAndGoEndsWithTheListAsItIs)
{
    struct Case {
        const char* what;
        MidiWorld::Query at;
        std::uint32_t index;
        bool plugFirst; // plug at 0 (else unplug the first device)
    };
    // Each case names the query at which the list shifts. Both plugging and unplugging move the
    // devices behind index 0, so a name, a path or a count read just before may no longer fit what
    // is read next.
    const Case cases[] = {
        {"plugged in front while a name is read", MidiWorld::Query::Caps, 1, true},
        {"unplugged in front while a name is read", MidiWorld::Query::Caps, 1, false},
        {"plugged in front while a path is read", MidiWorld::Query::InterfacePath, 1, true},
        {"unplugged in front while a path is read", MidiWorld::Query::InterfacePath, 0, false},
        {"plugged in front after the count was read", MidiWorld::Query::DeviceCount, 0, true},
        {"unplugged in front after the count was read", MidiWorld::Query::DeviceCount, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.reset();
        // With the world reset, this empties the factory's list before A, B and C are plugged.
        refresh();
        const auto first = world.plugInput(spec("A", "\\\\?\\swd#a"));
        world.plugInput(spec("B", "\\\\?\\swd#b"));
        world.plugInput(spec("C"));
        refresh();
        world.plugInput(spec("D", "\\\\?\\swd#d")); // something to read: the list changed
        int seen = 0;
        world.setQueryHook([&](MidiWorld::Query query, bool isInput, std::uint32_t index) {
            // The counter is raised only when direction, query and index match, because it stands
            // last in the condition. The list is therefore changed at the first match, and
            // repeated queries by the same refresh leave it alone.
            if (!isInput || query != c.at || index != c.index || ++seen != 1)
                return;
            if (c.plugFirst)
                world.plugInput(spec("New", "\\\\?\\swd#new"), 0);
            else
                world.unplug(first);
        });
        refresh();
        world.setQueryHook(nullptr);
        // Proves that the chosen query really took place, so the change happened during the
        // refresh.
        ASSERT_GE(seen, 1);
        // Plugging in front gives New, A, B, C, D; unplugging the first gives B, C, D. C was
        // plugged without a path, so its pair must keep an empty one rather than take over a
        // neighbour's.
        Listed expected;
        if (c.plugFirst)
            expected.emplace_back("New", "\\\\?\\swd#new");
        if (c.plugFirst)
            expected.emplace_back("A", "\\\\?\\swd#a");
        expected.emplace_back("B", "\\\\?\\swd#b");
        expected.emplace_back("C", "");
        expected.emplace_back("D", "\\\\?\\swd#d");
        EXPECT_EQ(listed(factory, true), expected);
    }
}

} // namespace
