// Devices that come and go around open system ports: the ports the user
// opened stay open on their own devices.

#include "MidiWinManagerSupport.h"

#include "midi/MidiDeviceDescriptor.h"
#include "midi/TMidiDeviceListListener.h"
#include "tests/foundation/CallbackGate.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using FakeMidi::ReceivedMessage;
using MidiWinTesting::MidiWinManagerFixture;
using Platform::MidiWorld;

// The fixture adds one recording listener to the manager, so a test can tell by the reported entry
// index which entry a device's input came in under. The base TearDown detaches that listener
// before the members here are destroyed.
class MidiWinHotPlugTest : public MidiWinManagerFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it fetches the manager; until then the pointer is null.
        MidiWinManagerFixture::SetUp();
        manager->setDataListener(&data);
    }

    // An empty path, the default, makes a device that can be told from others only by its name and
    // its place in the list.
    static MidiWorld::DeviceSpec input(const std::string& name, const std::string& path = std::string())
    {
        MidiWorld::DeviceSpec s;
        s.capsName = name;
        s.interfacePath = path;
        return s;
    }

    // Feeds one note to the device and returns the entry index it arrived with
    // (-1 when it did not arrive).
    int deliveredIndex(MidiWorld::DeviceId device)
    {
        // The count is taken before the note is fed, and exactly one more is accepted afterwards.
        // A note delivered twice therefore gives -1 just as a lost one does.
        const std::size_t before = data.copy().size();
        // The mask keeps the note in the data byte range 0 to 127: the first call sends 1, and
        // after 127 comes 0.
        world.feedShort(device, 0x90, static_cast<uint8_t>(++note & 0x7F), 0x40);
        world.waitIdle();
        const auto received = data.copy();
        if (received.size() != before + 1)
            return -1;
        return received.back().index;
    }

    // The path tells which physical device an entry stands for when names are equal. The tests
    // check that the index is not negative before they pass it in.
    Tr::TString pathOf(int index)
    {
        return manager->getInput(index)->copyDescriptor()->getInterfacePath();
    }

    FakeMidi::RecordingDataListener data;
    int note = 0;
};

TEST_F(MidiWinHotPlugTest, ADeviceNamedLikeAnOpenOnePluggedAheadAndUnpluggedLeavesThePortOpen)
{
    struct Case {
        const char* what;
        std::string ownPath;
        std::string guestPath;
    };
    const Case cases[] = {{"both with paths", "\\\\?\\swd#ctrl#1", "\\\\?\\swd#ctrl#2"},
                          {"the guest without a path", "\\\\?\\swd#ctrl#1", ""},
                          {"neither with a path", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts with an empty device world, but the manager lives on through all
        // three, so its entries from the round before are still around when the scan runs.
        world.reset();
        const auto own = world.plugInput(input("Ctrl In", c.ownPath));
        ASSERT_TRUE(rescan());
        enable();
        const int index = manager->findInputByName("Ctrl In");
        manager->openInput(index);
        ASSERT_TRUE(manager->getInput(index)->isOpen());

        // Position 0 puts the guest in front, so the user's device moves from place 0 to 1 and
        // back again once the guest is unplugged. A port tied to a place or a name would end up on
        // the wrong device or be closed.
        const auto guest = world.plugInput(input("Ctrl In", c.guestPath), 0);
        rescan();
        world.unplug(guest);
        rescan();

        // The entry is looked up afresh because the two rescans may have moved it; the delivery
        // below is compared with this index, not the old one.
        const int now = manager->findInputByName("Ctrl In");
        ASSERT_GE(now, 0);
        Tr::MidiManagerDev* entry = manager->getInput(now);
        EXPECT_TRUE(entry->isPresent());
        EXPECT_TRUE(entry->isOpen());
        EXPECT_FALSE(entry->getWantOpen());
        EXPECT_TRUE(world.isOpen(own)) << "the device itself is open";
        EXPECT_EQ(deliveredIndex(own), now) << "input keeps arriving";
        // Closing here keeps a port from staying open on a device that the next round's reset
        // takes away.
        manager->closeInput(now, true);
    }
}

TEST_F(MidiWinHotPlugTest, APortWhoseDeviceCameBackBetweenTwoRescansIsOpenedAgain)
{
    // One spec serves both arrivals, so name and path are the same before and after the gap. A
    // rescan that compared only those would see no change and leave the port on the device that is
    // gone.
    const MidiWorld::DeviceSpec ctrl = input("Ctrl In", "\\\\?\\swd#ctrl");
    const auto first = world.plugInput(ctrl);
    enable();
    manager->openInput(0);
    ASSERT_EQ(deliveredIndex(first), 0);

    // A cable wiggle shorter than the notifier's delay: no rescan sees the gap.
    world.unplug(first);
    const auto back = world.plugInput(ctrl);
    rescan();
    EXPECT_TRUE(manager->getInput(0)->isOpen());
    EXPECT_TRUE(world.isOpen(back)) << "opened on the device that is there now";
    EXPECT_EQ(deliveredIndex(back), 0);
    // The returning device takes its old entry again; a second entry would make this 2.
    EXPECT_EQ(manager->getDeviceCount(true), 1);
}

TEST_F(MidiWinHotPlugTest, TwoIdenticalUnitsThatComeBackSwappedAreOpenedOnTheRightEntries)
{
    // Both units have the same name, so only the path tells them apart. The manager lists them as
    // "Unit" and "Unit (2)".
    const MidiWorld::DeviceSpec a = input("Unit", "\\\\?\\swd#unit#a");
    const MidiWorld::DeviceSpec b = input("Unit", "\\\\?\\swd#unit#b");
    auto unitA = world.plugInput(a);
    auto unitB = world.plugInput(b);
    enable();
    const int plain = manager->findInputByName("Unit");
    const int numbered = manager->findInputByName("Unit (2)");
    ASSERT_GE(plain, 0);
    ASSERT_GE(numbered, 0);
    manager->openInput(plain);
    manager->openInput(numbered);

    world.unplug(unitA);
    world.unplug(unitB);
    // They come back in the opposite order, b before a. Matching by name and order alone would
    // give the first entry to unit b and deliver its input under unit a's path.
    unitB = world.plugInput(b);
    unitA = world.plugInput(a);
    rescan();

    // The index each unit delivers under is turned back into a path and compared with the unit's
    // own spec, so the check holds whichever entry ends up first.
    for (const auto device : {unitA, unitB}) {
        EXPECT_TRUE(world.isOpen(device));
        const int index = deliveredIndex(device);
        ASSERT_GE(index, 0);
        EXPECT_STREQ(pathOf(index).c_str(), (device == unitA ? a : b).interfacePath.c_str())
            << "input arrives under the entry of its own device";
    }
}

TEST_F(MidiWinHotPlugTest, ADeviceNamedLikeTheNumberedNameOfAnotherKeepsItsEntry)
{
    const auto x = world.plugInput(input("X", "\\\\?\\swd#x#1"));
    const auto literal = world.plugInput(input("X (2)", "\\\\?\\swd#x2"));
    enable();
    const int literalIndex = manager->findInputByName("X (2)");
    ASSERT_GE(literalIndex, 0);
    manager->openInput(manager->findInputByName("X"));
    manager->openInput(literalIndex);

    // Counting alone would name this one "X (2)", which the literal device already holds, so the
    // next free number gives "X (3)". The older entry must keep both its name and its index.
    const auto second = world.plugInput(input("X", "\\\\?\\swd#x#2"));
    rescan();

    EXPECT_EQ(manager->findInputByName("X (2)"), literalIndex);
    EXPECT_STREQ(pathOf(literalIndex).c_str(), "\\\\?\\swd#x2") << "the entry still stands for its own device";
    const int third = manager->findInputByName("X (3)");
    ASSERT_GE(third, 0) << "the second X is numbered past the taken name";
    EXPECT_STREQ(pathOf(third).c_str(), "\\\\?\\swd#x#2");
    EXPECT_EQ(deliveredIndex(literal), literalIndex);
    EXPECT_EQ(deliveredIndex(x), manager->findInputByName("X"));
    // The new entry is opened only now, so input arriving under it shows that it leads to the
    // second X and not to one of the ports opened earlier.
    manager->openInput(third);
    EXPECT_EQ(deliveredIndex(second), third);
    for (int i = 0; i < manager->getDeviceCount(true); ++i)
        EXPECT_TRUE(manager->getInput(i)->isPresent()) << i;
}

// Devices known by their names alone: other devices coming in front of
// them, or a device of the same name before them going, move their indices
// and numbered names, but never close their ports; each port goes to the
// entry that stands for its device.
TEST_F(MidiWinHotPlugTest, PortsOfDevicesWithoutPathsStayOpenOnTheirDevicesThroughChangesAroundThem)
{
    const auto plain = world.plugInput(input("Plain In"));
    // Same name and no path: only their order tells the twins apart.
    const auto twinA = world.plugInput(input("Twin"));
    const auto twinB = world.plugInput(input("Twin"));
    enable();
    for (const char* name : {"Plain In", "Twin", "Twin (2)"})
        manager->openInput(manager->findInputByName(name));
    // Closes are counted as they happen, because a port closed and quickly opened again would
    // still look open in the checks at the end.
    int closes = 0;
    for (const auto device : {plain, twinA, twinB})
        world.setOpenObserver(device, [&closes](bool opened) { closes += opened ? 0 : 1; });
    const int plainEntry = manager->findInputByName("Plain In");
    const int firstTwinEntry = manager->findInputByName("Twin");

    // The guest pushes the three devices from places 0, 1 and 2 to 1, 2 and 3.
    const auto guest = world.plugInput(input("Guest"), 0);
    rescan();
    EXPECT_EQ(closes, 0) << "a device came in front";
    EXPECT_EQ(deliveredIndex(plain), plainEntry);
    EXPECT_EQ(deliveredIndex(twinA), firstTwinEntry);

    // Both leave before a single rescan, so the manager sees the changes at once: the plain device
    // goes from place 1 to 0 and the second twin from 3 to 1.
    world.unplug(guest);
    world.unplug(twinA);
    rescan();
    // The observers refer to a local counter, so they are taken off before the test returns and
    // the teardown closes the remaining ports.
    for (const auto device : {plain, twinA, twinB})
        world.setOpenObserver(device, nullptr);
    EXPECT_EQ(closes, 1) << "only the port of the twin that went";
    EXPECT_TRUE(world.isOpen(plain));
    EXPECT_TRUE(world.isOpen(twinB));
    EXPECT_EQ(deliveredIndex(plain), plainEntry);
    EXPECT_EQ(deliveredIndex(twinB), firstTwinEntry) << "the twin that stayed is the one \"Twin\" now";
    EXPECT_TRUE(manager->getInput(firstTwinEntry)->isOpen());
}

// Holds the first device-list notification until another thread has asked
// for a rescan.
class HoldingListListener : public Tr::TMidiDeviceListListener {
public:
    // The exchange lets just one notification stop at the gate; later ones pass straight through,
    // whichever thread they come on.
    void midiDeviceListChanged() override
    {
        if (!held.exchange(true))
            gate.holdHere();
    }
    bool waitInside() { return gate.waitUntilHeld(); }
    void release() { gate.release(); }

private:
    // Atomic because notifications may come from more than one rescanning thread.
    std::atomic<bool> held{false};
    ThreadTestSupport::CallbackGate gate;
};

TEST_F(MidiWinHotPlugTest, ARescanAskedForWhileAnotherNotifiesIsNotLost)
{
    world.plugInput(input("Ctrl In", "\\\\?\\swd#ctrl"));
    enable();
    HoldingListListener listener;
    manager->addDeviceListListener(&listener);
    world.plugInput(input("Pad In", "\\\\?\\swd#pad"));
    FakeMidi::advanceClock(2000);
    // This rescan needs its own thread, since the listener will block it in the middle of
    // notifying while the test goes on.
    auto running = std::async(std::launch::async, [this] { return manager->rescanDevices(true, true); });
    ASSERT_TRUE(listener.waitInside());

    // A device arrives and another thread asks for a rescan, as the device
    // notifier does, while the first rescan tells its listeners.
    world.plugInput(input("Late In", "\\\\?\\swd#late"));
    FakeMidi::advanceClock(2000);
    auto asked = std::async(std::launch::async, [this] { return manager->rescanDevices(true, true); });
    // The first rescan is still held at the gate here, so the second has to return at once; if it
    // waited for the first, this call would hang.
    EXPECT_FALSE(asked.get()) << "the running rescan takes the request over";
    listener.release();
    EXPECT_TRUE(running.get());

    EXPECT_GE(manager->findInputByName("Late In"), 0) << "listed without waiting for a later change";
    // The listener is a local, so the manager must forget it before the test ends.
    manager->removeDeviceListListener(&listener);
}

} // namespace
