/*
 * Drives the MIDI manager against fake factories and devices and checks how its list of device
 * entries follows what is plugged in. A typical test plugs fake devices, enables the manager or
 * rescans, then compares the entries, the open and close counters of the fakes and what the
 * listeners received. An entry outlives its device, so indexes stay put while devices come and go,
 * and a wish to open waits in the entry until the device can be opened. The manager is a singleton
 * that can be made once per process, so the lifetime tests skip themselves when an earlier test
 * has used it up.
 */
#include "MidiManagerFixture.h"

#include "foundation/AutoDelete.h"
#include "foundation/Exception.h"
#include "foundation/TStringList.h"
#include "midi/EMidiError.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/MidiPortNames.h"
#include "midi/TMidiDeviceListListener.h"
#include "midi/TMidiInputBase.h"

#include <future>
#include <memory>
#include <string>

using namespace Tr;
using namespace FakeMidi;

namespace {

// Counts the notifications, so that a test can tell one call from none or from several.
struct CountingListListener : TMidiDeviceListListener {
    void midiDeviceListChanged() override { ++calls; }
    int calls = 0;
};

} // namespace

class MidiManagerTest : public MidiManagerFixture {};

TEST_F(MidiManagerTest, EnablingEnumeratesEveryDeviceIntoEntriesInFactoryOrder)
{
    factory.plug(true, "A");
    factory.plug(true, "B");
    factory.plug(false, "X");
    EXPECT_TRUE(manager->isDisabled());
    EXPECT_EQ(manager->getDeviceCount(true), 0);  // disabled and never scanned: no lookup scan
    // Enabling performs the first scan. Indexes are counted per direction in plug order, so A and
    // B become inputs 0 and 1 while X becomes output 0.
    enable();
    ASSERT_EQ(manager->getDeviceCount(true), 2);
    ASSERT_EQ(manager->getDeviceCount(false), 1);
    EXPECT_EQ(input(0)->getName(), "A");
    EXPECT_EQ(input(1)->getName(), "B");
    EXPECT_EQ(output(0)->getName(), "X");
    EXPECT_TRUE(input(1)->isPresent());
    EXPECT_EQ(input(1)->getIndex(), 1);
}

TEST_F(MidiManagerTest, OpeningOnADisabledManagerWaitsUntilItIsEnabled)
{
    FakeDevicePtr a = factory.plug(true, "A");
    // The rescan creates the entry while the manager is still disabled; openInput(0) needs an
    // entry at that index to store the wish in.
    rescan();
    manager->openInput(0);
    EXPECT_TRUE(input(0)->getWantOpen());
    EXPECT_FALSE(input(0)->isOpen());
    EXPECT_EQ(a->opens, 0);
    enable();
    EXPECT_TRUE(input(0)->isOpen());
    // The wish is used up by the successful open. It is set again when an open device disappears,
    // so the flag means "still to be opened", not "in use".
    EXPECT_FALSE(input(0)->getWantOpen());
    EXPECT_EQ(a->opens, 1);
    auto port = std::static_pointer_cast<TMidiInputBase>(input(0)->getPort());
    EXPECT_TRUE(port->isStarted());
}

TEST_F(MidiManagerTest, IllegalIndexesAreReportedAsInternalErrorsOfDeviceMinusOne)
{
    RecordingControlListener listener;
    manager->addDeviceControlListener(&listener);
    factory.plug(false, "X");
    enable();
    manager->openOutput(-1);
    // With one output the valid index is 0, so the count itself, 1, is the first index past the
    // end.
    manager->openOutput(manager->getDeviceCount(false));
    manager->openInput(3);
    manager->closeInput(-2, true);
    ASSERT_EQ(listener.errors.size(), 4u);
    EXPECT_EQ(listener.errors[0].text, "Internal error: illegal MIDI Out device ID: -1");
    EXPECT_EQ(listener.errors[1].text, "Internal error: illegal MIDI Out device ID: 1");
    EXPECT_EQ(listener.errors[2].text, "Internal error: illegal MIDI In device ID: 3");
    EXPECT_EQ(listener.errors[3].text, "Internal error: illegal MIDI In device ID: -2");
    // The bad index appears only in the text. The index field carries -1 because there is no entry
    // the error could belong to.
    for (const auto& e : listener.errors)
        EXPECT_EQ(e.index, -1);
    EXPECT_FALSE(listener.errors[0].isInput);
    EXPECT_TRUE(listener.errors[2].isInput);
}

TEST_F(MidiManagerTest, AFailedOpenIsReportedAndAThrownTextIsKeptAsLastError)
{
    RecordingControlListener listener;
    manager->addDeviceControlListener(&listener);
    FakeDevicePtr silent = factory.plug(true, "Silent");
    FakeDevicePtr thrower = factory.plug(false, "Thrower");
    // Two ways to fail: this device stays closed without an exception, while the other one throws
    // from its open call.
    silent->openFailsSilently = true;
    thrower->openThrows = true;
    enable();
    manager->openInput(0);
    manager->openOutput(0);
    ASSERT_EQ(listener.errors.size(), 2u);
    EXPECT_EQ(listener.errors[0].index, 0);
    EXPECT_EQ(listener.errors[0].text, "MIDI IN device \"Silent\" could not be opened.");
    EXPECT_EQ(listener.errors[1].text, "Cannot open MIDI output device \"Thrower\":");
    // The text of an exception is stored in the entry as well as reported. A silent failure has no
    // such text, so the listener gets a generic message and the input's last error stays empty.
    EXPECT_EQ(output(0)->getLastError(), "Cannot open MIDI output device \"Thrower\":");
    EXPECT_TRUE(input(0)->getLastError().isEmpty());
    EXPECT_FALSE(output(0)->isOpen());
    // A later successful open clears the last error and reports the opening.
    thrower->openThrows = false;
    manager->openOutput(0);
    EXPECT_TRUE(output(0)->isOpen());
    EXPECT_TRUE(output(0)->getLastError().isEmpty());
    ASSERT_FALSE(listener.messages.empty());
    EXPECT_EQ(listener.messages.back(), "Opened MIDI OUT: Thrower");
    manager->closeOutput(0, false);
    EXPECT_EQ(listener.messages.back(), "Closed MIDI OUT: Thrower");
    EXPECT_EQ(thrower->closes, 1);
}

TEST_F(MidiManagerTest, FindByNameReturnsTheHigherOfTwoEntriesOfOneName)
{
    factory.plug(true, "A");
    enable();
    // Tag 0 differs from the tag of the plugged A, so no entry matches and the last argument,
    // true, permits a new one. It lands at index 1 without a device behind it.
    const int placeholder = manager->findOrAddInput("A", 0, true);
    EXPECT_EQ(placeholder, 1);
    EXPECT_FALSE(input(1)->isPresent());
    EXPECT_EQ(manager->findInputByName("A"), 1);
    // Names are compared with case, and -1 stands for not found.
    EXPECT_EQ(manager->findInputByName("a"), -1);
    // With the factory's own tag the search finds the real device at 0, although the search by
    // name alone prefers the placeholder at 1.
    EXPECT_EQ(manager->findOrAddInput("A", factory.getTypeTag(), false), 0);
    EXPECT_EQ(manager->findOrAddInput("Nobody", 0, false), -1);
    // An empty name is refused even when adding is permitted.
    EXPECT_EQ(manager->findOrAddInput("", 0, true), -1);
}

TEST_F(MidiManagerTest, ASecondAddFactoryOfTheSameFactoryChangesNothing)
{
    factory.plug(true, "A");
    enable();
    factory.plug(true, "B");
    // Moving the clock on means that too little elapsed time cannot be the reason for the missing
    // rescan. The same step further down does lead to one, once a different factory has been
    // added.
    advanceClock(2000);
    manager->addFactory(&factory);
    // Still scanned: a lookup does not rescan, so B is not there yet.
    EXPECT_EQ(manager->getDeviceCount(true), 1);
    EXPECT_EQ(manager->findFactoryByTag(factory.getTypeTag()), 0);
    // A new factory does make the next lookup rescan.
    FakeMidiFactory other("ZMID");
    manager->addFactory(&other);
    advanceClock(2000);
    EXPECT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_EQ(manager->getFactoryByTag(other.getTypeTag()), &other);
    // The manager keeps the address of the factory, as getFactoryByTag shows, so this local object
    // has to be taken out before it goes out of scope.
    manager->removeFactory(&other);
}

TEST_F(MidiManagerTest, AnUnpluggedDeviceStaysAbsentAndIsReopenedWithItsIndexWhenItReturns)
{
    RecordingDataListener data;
    manager->setDataListener(&data);
    FakeDevicePtr a = factory.plug(true, "A", "pathA");
    FakeDevicePtr b = factory.plug(true, "B", "pathB");
    enable();
    manager->openInput(0);
    manager->openInput(1);
    // Losing the device closes the port and turns the open state back into a wish. The entry keeps
    // its place, so B stays at index 1 and its open port is not disturbed.
    factory.unplug(a);
    rescan();
    ASSERT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_FALSE(input(0)->isPresent());
    EXPECT_FALSE(input(0)->isOpen());
    EXPECT_TRUE(input(0)->getWantOpen());
    EXPECT_EQ(a->closes, 1);
    EXPECT_TRUE(input(1)->isOpen());

    // This is a new fake device with the old name and path. It has to match the absent entry 0,
    // otherwise the count would grow to 3.
    FakeDevicePtr again = factory.plug(true, "A", "pathA");
    rescan();
    ASSERT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_TRUE(input(0)->isPresent());
    EXPECT_TRUE(input(0)->isOpen());
    EXPECT_EQ(again->opens, 1);
    // The first byte of a message sits in the lowest bits: 0x00403C90 arrives as 90 3C 40. A
    // program change has one data byte, so 0x000010C5 arrives as C5 10 without the zero bytes
    // above it.
    EXPECT_TRUE(again->feedShort(0x00403C90));
    EXPECT_TRUE(b->feedShort(0x000010C5));
    const std::vector<ReceivedMessage> expected = {{0, {0x90, 0x3C, 0x40}}, {1, {0xC5, 0x10}}};
    EXPECT_EQ(data.copy(), expected);
    manager->setDataListener(nullptr);
}

TEST_F(MidiManagerTest, TheFirstRescanIsForcedAndTellsTheListListenersOnlyOfChanges)
{
    CountingListListener listener;
    manager->addDeviceListListener(&listener);
    factory.plug(true, "A");
    // The first argument asks for no forced scan, yet the very first call scans and returns true.
    // The second unforced call finds the same devices and returns false.
    EXPECT_TRUE(manager->rescanDevices(false, true));
    EXPECT_EQ(listener.calls, 1);
    advanceClock(2000);
    EXPECT_FALSE(manager->rescanDevices(false, true));
    EXPECT_EQ(listener.calls, 1);
    factory.plug(true, "B");
    // The return value still reports the change caused by B, but the count of notifications stays
    // at 1: the fixture's rescan(false) leaves the list listeners uninformed.
    EXPECT_TRUE(rescan(false));
    EXPECT_EQ(listener.calls, 1);
    manager->removeDeviceListListener(&listener);
}

// Checks reentrancy: the listener runs inside the outer rescan and asks for another one. The inner
// call has to come back with false at once, without enumerating the devices or notifying again.
TEST_F(MidiManagerTest, ARescanAskedForByAListListenerReturnsFalseWithoutAPass)
{
    struct Rescanner : TMidiDeviceListListener {
        void midiDeviceListChanged() override
        {
            // Enough time passes and the inner rescan is forced, so neither the clock nor a
            // missing force flag explains the refusal.
            advanceClock(2000);
            const int before = factory->enumerations();
            results.push_back(manager->rescanDevices(true, true));
            innerEnumerations = factory->enumerations() - before;
        }
        // A local struct has no access to the test's members, so the manager and the factory are
        // handed over as pointers.
        MidiManager* manager = nullptr;
        FakeMidiFactory* factory = nullptr;
        std::vector<bool> results;
        // Starts at -1 so that a listener that was not called differs from one that saw 0
        // enumerations.
        int innerEnumerations = -1;
    } listener;
    listener.manager = manager;
    listener.factory = &factory;
    manager->addDeviceListListener(&listener);
    factory.plug(true, "A");
    EXPECT_TRUE(rescan());
    EXPECT_EQ(listener.results, std::vector<bool>{false});
    EXPECT_EQ(listener.innerEnumerations, 0);
    manager->removeDeviceListListener(&listener);
}

TEST_F(MidiManagerTest, AnOpenPortFollowsItsDeviceToTheEntryOfItsNewDisplayName)
{
    RecordingDataListener data;
    manager->setDataListener(&data);
    FakeDevicePtr first = factory.plug(true, "X", "path1");
    FakeDevicePtr second = factory.plug(true, "X", "path2");
    enable();
    ASSERT_EQ(input(1)->getName(), "X (2)");
    // The port opened here belongs to the device with path2, which is listed as "X (2)" because
    // two devices share the name X.
    manager->openInput(1);
    const std::shared_ptr<TMidiDeviceBase> port = input(1)->getPort();
    factory.unplug(first);
    // With path1 gone, the remaining device is displayed as plain "X" and so belongs to entry 0.
    // The interface path identifies it, and its open port moves from entry 1 to entry 0.
    rescan();
    EXPECT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_TRUE(input(0)->isPresent());
    EXPECT_FALSE(input(1)->isPresent());
    EXPECT_EQ(input(0)->getPort(), port);
    EXPECT_TRUE(input(0)->isOpen());
    EXPECT_FALSE(input(1)->hasPort());
    EXPECT_EQ(port->getListIndex(), 0);
    EXPECT_EQ(port->getName(), "X");
    // One open and no close prove that the same port object moved over without an interruption,
    // taking on the new index and name.
    EXPECT_EQ(second->opens, 1);
    EXPECT_EQ(second->closes, 0);
    EXPECT_TRUE(second->feedShort(0x000000F8));
    const std::vector<ReceivedMessage> expected = {{0, {0xF8}}};
    EXPECT_EQ(data.copy(), expected);
    manager->setDataListener(nullptr);
}

// The accepted prefix is a number followed by a dash, with or without a blank before the dash.
// What follows has to equal an excluded name completely and in the same case, so "2- To Mivano 2"
// is not recognised.
TEST(MidiPortNamesTest, OwnVirtualPortsAreRecognisedBehindANumberedPrefixOnly)
{
    TStringList excluded;
    excluded.add("To Mivano");
    struct Case {
        const char* name;
        bool own;
    } cases[] = {
        {"To Mivano", true},      {"2- To Mivano", true}, {"12 - To Mivano", true},
        {"X2- To Mivano", false}, {"to Mivano", false},   {"2- To Mivano 2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOwnVirtualPortName(excluded, c.name), c.own) << c.name;
}

TEST_F(MidiManagerTest, SystemPortsThatAreTheApplicationsOwnVirtualPortsAreNotListed)
{
    FakeMidiFactory virtualPorts("ZMID");
    // The last argument gives the name under which the system would list this virtual port. The
    // outputs are filtered by that name, while the port itself stays listed under its first name.
    virtualPorts.plug(true, "Mivano Virtual In", "", "", "To Mivano");
    manager->addFactory(&virtualPorts);
    factory.plug(false, "2- To Mivano");
    factory.plug(false, "X2- To Mivano");
    enable();
    EXPECT_EQ(manager->findOutputByName("2- To Mivano"), -1);
    EXPECT_GE(manager->findOutputByName("X2- To Mivano"), 0);
    EXPECT_GE(manager->findInputByName("Mivano Virtual In"), 0);
    manager->removeFactory(&virtualPorts);
}

TEST_F(MidiManagerTest, ADeviceSharingANameWithAnotherFactorysDeviceGetsItsOwnEntryUnlessThatOneIsAbsent)
{
    FakeMidiFactory virtualPorts("ZMID");
    manager->addFactory(&virtualPorts);
    factory.plug(true, "Shared");
    virtualPorts.plug(true, "Shared");
    // Made before the first scan, so this absent entry takes index 0 and the two devices named
    // Shared follow at 1 and 2.
    const int placeholder = manager->findOrAddInput("Later", virtualPorts.getTypeTag(), true);
    EXPECT_EQ(placeholder, 0);
    enable();
    EXPECT_EQ(manager->getDeviceCount(true), 3);
    EXPECT_TRUE(input(1)->isPresent());
    EXPECT_TRUE(input(2)->isPresent());
    EXPECT_NE(input(1)->getFactoryTag(), input(2)->getFactoryTag());
    // The system device takes over the absent entry although that was made for the other factory's
    // tag. The entry then carries the tag of the factory that really has the device.
    factory.plug(true, "Later");
    rescan();
    EXPECT_EQ(manager->getDeviceCount(true), 3);
    EXPECT_TRUE(input(0)->isPresent());
    EXPECT_EQ(input(0)->getFactoryTag(), factory.getTypeTag());
    manager->removeFactory(&virtualPorts);
}

TEST_F(MidiManagerTest, ASenderKeepsAReplacedPortAliveAndTheEntryClosesIt)
{
    FakeDevicePtr x = factory.plug(false, "X");
    enable();
    manager->openOutput(0);
    std::shared_ptr<TMidiDeviceBase> held = output(0)->getPort();
    std::weak_ptr<TMidiDeviceBase> watch = held;
    // Replaces the port of an open entry while the test still holds the old one. The entry closes
    // the old port itself instead of leaving that to the last owner, which the single close of the
    // fake shows.
    output(0)->createDevice();
    EXPECT_NE(output(0)->getPort(), held);
    EXPECT_FALSE(watch.expired());
    EXPECT_FALSE(held->isOpen());
    EXPECT_EQ(x->closes, 1);
    held.reset();
    // The old port is expected to be gone once the last outside reference is dropped and the
    // reclaimer has collected.
    manager->pathReclaimer().collect();
    EXPECT_TRUE(watch.expired());
}

namespace {

// Null when an earlier test of this process already destroyed the singleton.
MidiManager* freshManager()
{
    // hasInstance() is false both before the manager is made and after it was destroyed. Only the
    // exception from getInstance() tells the two apart.
    try {
        return MidiManager::getInstance();
    } catch (const Exception&) {
        return nullptr;
    }
}

} // namespace

TEST(MidiManagerLifetimeTest, TheManagerCannotBeMadeAgainAfterItWasDestroyed)
{
    MidiManager* manager = freshManager();
    if (manager == nullptr)
        GTEST_SKIP() << "needs a process of its own";
    EXPECT_EQ(MidiManager::getInstance(), manager);
    EXPECT_TRUE(MidiManager::hasInstance());
    // This is final for the process: hasInstance() turns false, and further calls of getInstance()
    // throw instead of building a second manager.
    AutoDelete::deleteAll();
    EXPECT_FALSE(MidiManager::hasInstance());
    try {
        MidiManager::getInstance();
        // FAIL() records the failure and returns from the test, so the handler below does not
        // swallow it.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot re-instanciate MidiManager!");
    }
}

namespace {

std::vector<std::string> initializerLog;

// The number makes each instantiation a type of its own and marks its log lines. Two objects of
// LayerInit<1> therefore count as one kind of layer.
template <int N>
struct LayerInit : MidiManagerInitializer {
    void managerCreated() override { initializerLog.push_back("created" + std::to_string(N)); }
    void managerReady() override { initializerLog.push_back("ready" + std::to_string(N)); }
    void managerDestroyed() override { initializerLog.push_back("destroyed" + std::to_string(N)); }
};

} // namespace

TEST(MidiManagerLifetimeTest, PortLayersRunInRegistrationOrderAndRegisteringTwiceIsHarmless)
{
    if (MidiManager::hasInstance())
        GTEST_SKIP() << "needs a process of its own";
    initializerLog.clear();
    auto* first = new LayerInit<1>();
    MidiManager::addInitializer(first);
    MidiManager::addInitializer(first);
    MidiManager::addInitializer(new LayerInit<2>());
    // A different object of a type that is already registered. It leaves no second "created1" in
    // the log, so duplicates are recognised by type and not just by address.
    MidiManager::addInitializer(new LayerInit<1>());
    MidiManager* manager = freshManager();
    if (manager == nullptr)
        GTEST_SKIP() << "needs a process of its own";
    // The layers run in two rounds: all of them see managerCreated before the first one sees
    // managerReady.
    EXPECT_EQ(initializerLog, (std::vector<std::string>{"created1", "created2", "ready1", "ready2"}));
    // The manager exists already, so a late layer is brought up to the ready state during
    // registration. It also takes part in the destruction, as the last one.
    MidiManager::addInitializer(new LayerInit<3>());
    EXPECT_EQ(initializerLog.back(), "ready3");
    initializerLog.clear();
    delete manager;
    EXPECT_EQ(initializerLog, (std::vector<std::string>{"destroyed1", "destroyed2", "destroyed3"}));
}

TEST_F(MidiManagerTest, APortKnownOnlyByNameIsReopenedAfterAChangeBeforeIt)
{
    FakeDevicePtr byName = factory.plug(true, "Named Only");
    FakeDevicePtr withPath = factory.plug(true, "With Path", "path");
    enable();
    manager->openInput(0);
    manager->openInput(1);
    // The new device shifts both others by one in the enumeration, but gets entry 2, because the
    // entries of the known devices keep indexes 0 and 1.
    factory.plugFront(true, "First");
    rescan();
    EXPECT_EQ(manager->getDeviceCount(true), 3);
    EXPECT_TRUE(input(0)->isOpen());
    EXPECT_TRUE(input(1)->isOpen());
    // Without an interface path the open port cannot be tied to the shifted device, so it is
    // closed and opened again: two opens, one close. The device with a path keeps its port
    // untouched.
    EXPECT_EQ(byName->opens, 2);
    EXPECT_EQ(byName->closes, 1);
    EXPECT_EQ(withPath->opens, 1);
    EXPECT_EQ(withPath->closes, 0);
    // Reopened on the device at its new index.
    RecordingDataListener data;
    manager->setDataListener(&data);
    EXPECT_TRUE(byName->feedShort(0xF8));
    const std::vector<ReceivedMessage> expected = {{0, {0xF8}}};
    EXPECT_EQ(data.copy(), expected);
    manager->setDataListener(nullptr);
}

TEST_F(MidiManagerTest, LookupsByInterfacePathAndOpenCountAndClosingEverything)
{
    factory.plug(true, "A", "pa");
    factory.plug(false, "X", "px");
    factory.plug(false, "Y", "py");
    enable();
    EXPECT_EQ(manager->findDeviceByInterfacePath("py", false), 1);
    // Paths are searched per direction: "py" is output 1 but unknown among the inputs.
    EXPECT_EQ(manager->findDeviceByInterfacePath("py", true), -1);
    manager->openInput(0);
    manager->openOutput(0);
    manager->openOutput(1);
    EXPECT_EQ(manager->countOpenDevices(), 3);
    // A static call that reaches the devices of both directions and leaves no wish to reopen
    // behind, so a later scan has no reason to open them again.
    MidiManager::closeAllDevices();
    EXPECT_EQ(manager->countOpenDevices(), 0);
    EXPECT_FALSE(output(1)->getWantOpen());
}

TEST_F(MidiManagerTest, ARescanThatFailsPassesTheErrorOnAndTheNextRescanWorks)
{
    factory.plug(true, "A");
    enable();
    factory.plug(true, "B");
    // The test does not reset this flag, so the rescan after the failed one relies on the fake
    // throwing just once.
    factory.enumerationThrows = true;
    advanceClock(2000);
    EXPECT_THROW(manager->rescanDevices(true, true), EMidiError);
    // On another thread: the lock must have been released, not only re-entered.
    EXPECT_TRUE(std::async(std::launch::async, [this] { return rescan(); }).get());
    EXPECT_EQ(manager->getDeviceCount(true), 2);
}
