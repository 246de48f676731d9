// The application's virtual port through the whole MIDI layer: set up on the
// simulated bus, listed and opened by the MIDI manager, input from another
// program reaching the manager's listener and output read back by another
// program.

#include "ZMidiTestSupport.h"

#include "midi/MIDIDevChangeNotifier.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDataListener.h"
#include "midi/MidiManagerDev.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiDeviceBase.h"
#include "midi/TMidiDeviceListListener.h"
#include "midi/VirtualPortSetup.h"
#include "midi/ZMIDIFactory.h"

#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <pthread.h>

using namespace Tr;
using namespace ZMidiTesting;
using Platform::VirtualMidiBus;

namespace {

// Collects what the MIDI manager delivers and lets a test wait for it. Messages arrive on a port's
// own receive thread, so the mutex guards the three lists, and a test that reads them has to take
// it as well.
class RecordingEngine : public MidiManagerDataListener {
public:
    void onMidiIn(int32_t inputIndex, uint32_t, uint32_t, const uint8_t* data, uint32_t length,
                  bool& handled) override
    {
        // The name is read here because only the calling thread can tell which thread delivers the
        // message. The buffer is larger than the 16 bytes a Linux thread name can take.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> hold(mutex);
        inputs.push_back(inputIndex);
        messages.emplace_back(data, data + length);
        threadNames.push_back(name);
        // Marks the message as consumed, so that it is not passed on along any route.
        handled = true;
        changed.notify_all();
    }
    // Checks the count before it sleeps, so messages that came before the call are not missed.
    // Gives up with false after ten seconds, which keeps a lost message from hanging the test.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return messages.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> inputs;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::string> threadNames;
};

// Runs the real set-up, listing and opening code against the simulated bus. Each test starts with
// one pair, Mivano0100 as the From port and Mivano0101 as the To port, already listed by the
// manager but not yet opened.
class ZMIDIEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshBus();
        registerVirtualMidiPorts();
        ZMIDIFactory::getInstance()->setApplicationName("Mivano");
        ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
        manager = MidiManager::getInstance();
        manager->setDataListener(&engine);
        manager->setDisabled(false);
        // Comes after the ports are set up and the manager is enabled, so that this scan can find
        // the pair.
        manager->rescanDevices(true, true);
    }
    void TearDown() override
    {
        // The notifier goes first, so that no device change starts a new scan while the devices
        // are being closed. The listener is detached after the closing, and the last check shows
        // that each bus handle was given back.
        manager->deleteChangeNotifier();
        MidiManager::closeAllDevices();
        manager->setDataListener(nullptr);
        EXPECT_EQ(0u, bus().openHandleCount());
    }

    TString aliasDevice(const char* name, int32_t kind)
    {
        TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
        const int index = aliases->findAlias(name, kind);
        return index < 0 ? TString("<none>") : aliases->getAliasAt(index)->getDeviceName();
    }

    ScriptedQuestions user;
    RecordingEngine engine;
    MidiManager* manager = nullptr;
};

TEST_F(ZMIDIEndToEndTest, TheApplicationsPortCarriesMidiBothWays)
{
    // The directions swap between the two views: the bus port "To VNX.7 Mivano" is the
    // application's input, and "From VNX.7 Mivano" is its output.
    const int in = manager->findInputByName("VNX.7 Mivano Virtual In");
    const int out = manager->findOutputByName("VNX.7 Mivano Virtual Out");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    manager->openInput(in);
    manager->openOutput(out);
    ASSERT_TRUE(manager->getInput(in)->isOpen());
    ASSERT_TRUE(manager->getOutput(out)->isOpen());

    // Another program writes to "To VNX.7 Mivano".
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F3C90));
    ASSERT_TRUE(engine.waitFor(1));
    {
        // The receive thread may still be active, so the lists are read under the engine's mutex.
        std::lock_guard<std::mutex> hold(engine.mutex);
        EXPECT_EQ(in, engine.inputs[0]);
        // The short message is packed with the first byte lowest, so 0x7F3C90 arrives as 0x90,
        // 0x3C, 0x7F.
        EXPECT_EQ((std::vector<uint8_t>{0x90, 0x3C, 0x7F}), engine.messages[0]);
        EXPECT_EQ("ZMIDI Input", engine.threadNames[0]);
    }

    // What the application sends is read from "From VNX.7 Mivano".
    const uint8_t controlChange[] = {0xB0, 0x07, 0x64};
    ASSERT_TRUE(manager->sendToAllOutputs(controlChange, sizeof controlChange));
    ASSERT_TRUE(bus().waitFromCount(u"Mivano0100", 1, 10000));
    // The same packing the other way round: the bytes B0, 07, 64 are read back as 0x6407B0.
    EXPECT_EQ(VirtualMidiBus::Message::shortMessage(0x6407B0), bus().readFrom(u"Mivano0100")[0]);
}

TEST_F(ZMIDIEndToEndTest, PortsWhoseBusPortsWentAndCameBackBetweenTwoRescansAreOpenedAgain)
{
    const int in = manager->findInputByName("VNX.7 Mivano Virtual In");
    const int out = manager->findOutputByName("VNX.7 Mivano Virtual Out");
    manager->openInput(in);
    manager->openOutput(out);
    ASSERT_TRUE(manager->getInput(in)->isOpen());
    ASSERT_TRUE(manager->getOutput(out)->isOpen());

    // Both bus ports go and come back at once, as after a restart of the bus.
    for (const char16_t* id : {u"Mivano0100", u"Mivano0101"}) {
        // Read before the removal, because the port has to come back with the same id, sides and
        // names. A comparison of names or ids alone could then not tell that it was ever gone.
        const auto port = bus().findPort(id);
        ASSERT_TRUE(port.has_value());
        ASSERT_TRUE(bus().removePort(id));
        ASSERT_EQ(Platform::ZMIDI_OK, bus().addPort({port->id, port->sides, port->fromName, port->toName}));
    }
    const uint8_t note[] = {0x90, 0x40, 0x10};
    EXPECT_FALSE(manager->sendToAllOutputs(note, sizeof note)) << "the old connection is gone";
    // Holding the shared pointer keeps the old device object alive for the polling below, whatever
    // the manager does with its entry.
    std::shared_ptr<TMidiDeviceBase> oldInput = manager->getInput(in)->getPort();
    // The loss is noticed on the receive thread, so the flag is polled. Waiting for it ensures
    // that the rescan finds the input already marked as lost.
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return oldInput->isLost(); })) << "the receive thread noticed";

    advanceClock();
    manager->rescanDevices(true, true);
    // The indexes found at the start still hold, and the test opens neither port again: the rescan
    // must replace the lost connections itself.
    ASSERT_TRUE(manager->getInput(in)->isOpen());
    ASSERT_TRUE(manager->getOutput(out)->isOpen());
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F3C90)) << "connected again";
    ASSERT_TRUE(engine.waitFor(1));
    ASSERT_TRUE(manager->sendToAllOutputs(note, sizeof note));
    ASSERT_TRUE(bus().waitFromCount(u"Mivano0100", 1, 10000));
}

// The test sets no alias. The input and the output share one alias name and are told apart by
// their kind alone.
TEST_F(ZMIDIEndToEndTest, TheVirtualPortAliasesPointAtTheApplicationsPort)
{
    EXPECT_EQ(TString("VNX.7 Mivano Virtual Out"), aliasDevice("Zelvar Virtual Port 1", TMidiAlias::MidiOut));
    EXPECT_EQ(TString("VNX.7 Mivano Virtual In"), aliasDevice("Zelvar Virtual Port 1", TMidiAlias::MidiIn));
}

TEST_F(ZMIDIEndToEndTest, RemovingASurplusPortClosesThatPortAndNoOtherOfTheSameName)
{
    // A second pair under the same names: listed with "(2)".
    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 2, false, false));
    advanceClock();
    manager->rescanDevices(true, true);
    const int first = manager->findOutputByName("VNX.7 Mivano Virtual Out");
    const int second = manager->findOutputByName("VNX.7 Mivano Virtual Out (2)");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The two outputs differ only by the "(2)" given in the listing, so the bus id proves which
    // one is which. The second pair has ids 0102 and 0103, and its From port is the output.
    ASSERT_TRUE(manager->getOutput(second)->hasInterfacePath("Mivano0102"));
    manager->openOutput(first);
    manager->openOutput(second);
    ASSERT_TRUE(manager->getOutput(first)->isOpen());
    ASSERT_TRUE(manager->getOutput(second)->isOpen());

    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, false, false)) << (user.asked.empty() ? "" : user.asked[0].text);
    EXPECT_TRUE(manager->getOutput(first)->isOpen());
    // No rescan has run since the set-up call, so the port was closed by the removal itself. The
    // first output has the same base name and must stay open.
    EXPECT_FALSE(manager->getOutput(second)->isOpen());
    EXPECT_FALSE(bus().findPort(u"Mivano0102").has_value());
    EXPECT_TRUE(bus().findPort(u"Mivano0100").has_value());
}

// Told after every listener registered before it, so after the factory's alias upkeep.
class ListChanges : public TMidiDeviceListListener {
public:
    void midiDeviceListChanged() override
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++count;
        changed.notify_all();
    }
    // Runs the platform's message loop in slices of 10 instead of sleeping on the condition, so
    // that work due on this thread gets done while it waits. The lock is released before each
    // slice, because midiDeviceListChanged takes the same mutex. The count is checked before the
    // time, so a change in the last slice still counts.
    bool waitFor(int wanted)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                if (count >= wanted)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            Platform::runFor(10);
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

TEST_F(ZMIDIEndToEndTest, APortAddedToTheBusIsListedAfterTheDeviceChangeAndGetsItsAlias)
{
    ListChanges changes;
    manager->addDeviceListListener(&changes);
    MIDIDevChangeNotifier notifier;
    notifier.setDelays(50, MIDIDevChangeNotifier::kPollIntervalMillis);
    // Started before the port is added, so that the notifier is already watching when the device
    // change happens.
    ASSERT_TRUE(notifier.start());
    advanceClock();
    ASSERT_EQ(0u, addBusPort(u"Mivano0102", Platform::ZMIDI_SIDE_FROM, u"Extra"));

    // The result is kept instead of asserted at once, because a failing ASSERT would leave the
    // test with the manager still pointing at the local listener.
    const bool told = changes.waitFor(1);
    manager->removeDeviceListListener(&changes);
    ASSERT_TRUE(told);
    EXPECT_GE(manager->findOutputByName("Extra Virtual Out"), 0);
    // The test never calls for a rescan after adding the port, so both the listing and the alias
    // must follow from the notifier. The alias is number 2 because the first pair already holds
    // number 1.
    EXPECT_EQ(TString("Extra Virtual Out"), aliasDevice("Zelvar Virtual Port 2", TMidiAlias::MidiOut));
}

} // namespace
