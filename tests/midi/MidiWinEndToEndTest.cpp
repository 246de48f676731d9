/*
 * Runs the manager against simulated devices from end to end: short and long messages go in
 * through the world's feed calls and are checked at the recording listener, and sends go out
 * through the manager and are checked in the world's record per output. The tests share two units
 * plugged in a fixed order, so they can address ports by number. Delivery is asynchronous, so
 * results are read after waitIdle. Further tests cover unplugging, reopening, routing and injected
 * driver errors.
 */
#include "MidiWinManagerSupport.h"

namespace {

using FakeMidi::ReceivedMessage;
using MidiWinTesting::MidiWinManagerFixture;
using Platform::MidiWorld;
using Sent = Platform::MidiWorld::SentMessage;
using Tr::TMidiAlias;

class MidiWinEndToEndTest : public MidiWinManagerFixture {
protected:
    // The plug order fixes the indices used throughout: inputs are 0 for the deck and 1 for the
    // keys, while outputs are 1 and 2 because the mapper takes 0. Plugging comes before enable(),
    // so both units are listed from the start.
    void SetUp() override
    {
        MidiWinManagerFixture::SetUp();
        deck = plugUnit("VNX.7d", "\\\\?\\swd#deck#1");
        keys = plugUnit("Keys", "\\\\?\\swd#keys#1");
        enable();
        manager->setDataListener(&data);
    }

    // The recording is not cleared between calls, so count is the total since the test began, not
    // the number of new messages. The check is an EXPECT because a fatal assertion cannot be used
    // in a function that returns a value.
    std::vector<ReceivedMessage> waitForMessages(std::size_t count)
    {
        world.waitIdle();
        auto received = data.copy();
        EXPECT_GE(received.size(), count);
        return received;
    }

    Unit deck;
    Unit keys;
    FakeMidi::RecordingDataListener data;
};

TEST_F(MidiWinEndToEndTest, TheSystemPortsAreListedWithTheMapperFirst)
{
    ASSERT_EQ(manager->getDeviceCount(true), 2);
    ASSERT_EQ(manager->getDeviceCount(false), 3);
    EXPECT_STREQ(manager->getInput(0)->getName().c_str(), "VNX.7d");
    EXPECT_STREQ(manager->getInput(1)->getName().c_str(), "Keys");
    EXPECT_STREQ(manager->getOutput(0)->getName().c_str(), MidiWorld::MapperName);
    EXPECT_STREQ(manager->getOutput(1)->getName().c_str(), "VNX.7d");
    // The keys are the second unit, but the mapper shifts them to output index 2.
    EXPECT_EQ(manager->findDeviceByInterfacePath("\\\\?\\swd#keys#1", false), 2);
}

TEST_F(MidiWinEndToEndTest, InputFromTwoDevicesReachesTheListenerWithItsIndexAndBytes)
{
    manager->openInput(0);
    manager->openInput(1);
    ASSERT_TRUE(manager->getInput(0)->isOpen());
    ASSERT_TRUE(manager->getInput(1)->isOpen());

    // Longer than one delivery piece: with a first piece of 1024 bytes, 3000 bytes arrive as three
    // pieces. Together with the three short messages that makes the six expected below.
    std::vector<uint8_t> sysex(3000, 0x21);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    world.feedShort(deck.in, 0x90, 0x3C, 0x64);
    world.feedShort(keys.in, 0xB0, 0x07, 0x7F);
    world.feedSysEx(deck.in, sysex);
    world.feedShort(deck.in, 0xC1, 0x05);
    const auto received = waitForMessages(6);
    ASSERT_EQ(received.size(), 6u);
    // Each device delivers on its own thread: the order holds per device.
    std::vector<ReceivedMessage> fromDeck;
    std::vector<ReceivedMessage> fromKeys;
    for (const ReceivedMessage& m : received)
        (m.index == 0 ? fromDeck : fromKeys).push_back(m);
    ASSERT_EQ(fromDeck.size(), 5u);
    ASSERT_EQ(fromKeys.size(), 1u);
    EXPECT_EQ(fromKeys[0], (ReceivedMessage{1, {0xB0, 0x07, 0x7F}}));
    EXPECT_EQ(fromDeck[0], (ReceivedMessage{0, {0x90, 0x3C, 0x64}}));
    // Pieces 1 to 3 are joined before comparing, so the test fixes the size of the first piece and
    // the total content, but not where the later cut falls.
    std::vector<uint8_t> joined;
    for (int i = 1; i < 4; ++i)
        joined.insert(joined.end(), fromDeck[i].bytes.begin(), fromDeck[i].bytes.end());
    EXPECT_EQ(fromDeck[1].bytes.size(), 1024u);
    EXPECT_EQ(joined, sysex);
    // A program change has a single data byte, so two bytes are delivered rather than three. Its
    // place after the three pieces shows that the deck's order was kept.
    EXPECT_EQ(fromDeck[4], (ReceivedMessage{0, {0xC1, 0x05}}));
}

TEST_F(MidiWinEndToEndTest, AnUnpluggedDeviceStaysAsAnAbsentEntryAndReopensAtItsIndex)
{
    manager->openInput(0);
    manager->openInput(1);
    manager->openOutput(1);
    unplugUnit(deck);
    world.waitIdle();
    // The rescan is what marks the entries absent; index 0 stays reserved for the deck, so the
    // keys keep index 1.
    ASSERT_TRUE(rescan());
    ASSERT_EQ(manager->getDeviceCount(true), 2) << "entries are never removed";
    EXPECT_FALSE(manager->getInput(0)->isPresent());
    EXPECT_FALSE(manager->getInput(0)->isOpen());
    EXPECT_FALSE(manager->getOutput(1)->isPresent());
    EXPECT_TRUE(manager->getInput(1)->isOpen()) << "the other device was not disturbed";
    // Three ports were opened, two of them on the deck, which leaves the handle of the keys'
    // input.
    EXPECT_EQ(world.openHandleCount(), 1u) << "the gone device's handles were closed";

    world.feedShort(keys.in, 0x90, 1, 1);
    EXPECT_EQ(waitForMessages(1).back(), (ReceivedMessage{1, {0x90, 1, 1}}));

    // The same name and path bring the old entries back to life, so the count stays at 2 and no
    // open call is needed here.
    deck = plugUnit("VNX.7d", "\\\\?\\swd#deck#1");
    ASSERT_TRUE(rescan());
    EXPECT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_TRUE(manager->getInput(0)->isPresent());
    EXPECT_TRUE(manager->getInput(0)->isOpen()) << "reopened because it was open when it went";
    EXPECT_TRUE(manager->getOutput(1)->isOpen());
    world.feedShort(deck.in, 0x80, 2, 0);
    EXPECT_EQ(waitForMessages(2).back(), (ReceivedMessage{0, {0x80, 2, 0}}));
}

TEST_F(MidiWinEndToEndTest, SendsToAnAliasListAndToAllOutputsReachTheDevices)
{
    manager->openOutput(1);
    manager->openOutput(2);
    TMidiAlias* toDeck = aliases.add("To Deck", "VNX.7d", TMidiAlias::MidiOut);
    TMidiAlias* toKeys = aliases.add("To Keys", "Keys", TMidiAlias::MidiOut);
    TMidiAlias* fromKeys = aliases.add("From Keys", "Keys", TMidiAlias::MidiIn);
    // The input alias in the middle names the same device as the last one, yet must add no send:
    // the keys would otherwise get each message twice.
    const Tr::TMidiAliasList targets = list({toDeck, fromKeys, toKeys});

    const std::vector<uint8_t> note{0x92, 0x40, 0x10};
    const std::vector<uint8_t> sysex{0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, 0x0D, 0xF7};
    EXPECT_TRUE(manager->sendToAliases(targets, note.data(), 3));
    EXPECT_TRUE(manager->sendToAliases(targets, sysex.data(), static_cast<uint32_t>(sysex.size())));
    const std::vector<uint8_t> program{0xC2, 0x05};
    EXPECT_TRUE(manager->sendToAllOutputs(program.data(), 2));
    world.waitIdle();

    // Short messages are packed with the status in the lowest byte: 0x92, 0x40, 0x10 becomes
    // 0x104092, and the two-byte program change becomes 0x05C2.
    const std::vector<Sent> expected{Sent::shortMessage(0x104092), Sent::longMessage(sysex),
                                     Sent::shortMessage(0x05C2)};
    EXPECT_EQ(world.sentTo(deck.out), expected);
    EXPECT_EQ(world.sentTo(keys.out), expected);
    EXPECT_TRUE(world.sentTo(MidiWorld::MapperId).empty()) << "the mapper was not opened";
}

TEST_F(MidiWinEndToEndTest, UnhandledInputIsRoutedToTheOutputOfItsRoute)
{
    manager->setThruListener(nullptr);
    TMidiAlias* fromKeys = aliases.add("From Keys", "Keys", TMidiAlias::MidiIn);
    TMidiAlias* toDeck = aliases.add("To Deck", "VNX.7d", TMidiAlias::MidiOut);
    // The route joins an input alias to an output alias by device name; both ports still have to
    // be opened for the message to pass.
    router.addRoute(fromKeys, toDeck);
    manager->openInput(1);
    manager->openOutput(1);
    const std::vector<uint8_t> sysex{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    world.feedShort(keys.in, 0x90, 0x30, 0x40);
    world.feedSysEx(keys.in, sysex);
    world.waitIdle();
    // The long message must come out as one whole block after the note, in the order in which the
    // keys sent them.
    EXPECT_EQ(world.sentTo(deck.out), (std::vector<Sent>{Sent::shortMessage(0x403090), Sent::longMessage(sysex)}));
}

TEST_F(MidiWinEndToEndTest, OpenErrorsReachTheListenersWithTheDriversText)
{
    struct Case {
        bool isInput;
        int index;
        MidiWorld::Op op;
        Platform::MMResult result;
        std::string expected;
    };
    // A failure of the open call itself is reported with the direction and the device name in
    // front. Failures of the later prepare and start steps carry the driver's text alone.
    const Case cases[] = {
        {true, 1, MidiWorld::Op::InOpen, Platform::MMSYSERR_ALLOCATED,
         "Cannot open MIDI input device \"Keys\":\r\n" + std::string(MidiWorld::errorText(Platform::MMSYSERR_ALLOCATED))},
        {false, 2, MidiWorld::Op::OutOpen, Platform::MMSYSERR_NODRIVER,
         "Cannot open MIDI output device \"Keys\":\r\n" + std::string(MidiWorld::errorText(Platform::MMSYSERR_NODRIVER))},
        {true, 0, MidiWorld::Op::InPrepare, Platform::MMSYSERR_NOMEM, MidiWorld::errorText(Platform::MMSYSERR_NOMEM)},
        {true, 0, MidiWorld::Op::InStart, Platform::MMSYSERR_NOTENABLED,
         MidiWorld::errorText(Platform::MMSYSERR_NOTENABLED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Cleared for each case, so that exactly one report can be required from each failed open.
        control.errors.clear();
        world.injectError(c.op, c.result);
        if (c.isInput)
            manager->openInput(c.index);
        else
            manager->openOutput(c.index);
        // Input and output getters return different types, so both are cast to the common base
        // before the conditional can pick one.
        Tr::MidiManagerDev* entry = c.isInput ? static_cast<Tr::MidiManagerDev*>(manager->getInput(c.index))
                                              : static_cast<Tr::MidiManagerDev*>(manager->getOutput(c.index));
        EXPECT_FALSE(entry->isOpen());
        ASSERT_EQ(control.errors.size(), 1u);
        EXPECT_EQ(control.errors[0].index, c.index);
        EXPECT_EQ(control.errors[0].text, c.expected);
        EXPECT_STREQ(entry->getLastError().c_str(), c.expected.c_str());
    }
    // In the prepare and start cases the system port was already open when the error struck, so
    // the manager has to close it again.
    EXPECT_EQ(world.openHandleCount(), 0u) << "no failed open leaves a system port behind";
    manager->openInput(0);
    EXPECT_TRUE(manager->getInput(0)->isOpen()) << "injected errors hit once";
}

TEST_F(MidiWinEndToEndTest, ASendErrorOfOneTargetDoesNotStopTheOthers)
{
    manager->openOutput(1);
    manager->openOutput(2);
    TMidiAlias* toDeck = aliases.add("To Deck", "VNX.7d", TMidiAlias::MidiOut);
    TMidiAlias* toKeys = aliases.add("To Keys", "Keys", TMidiAlias::MidiOut);
    const Tr::TMidiAliasList targets = list({toDeck, toKeys});
    const std::vector<uint8_t> sysex{0xF0, 0x01, 0xF7};
    const uint8_t clock = 0xF8;
    // It is not handed to the manager, so it has to exist before the first send for the report to
    // reach it.
    FakeMidi::RecordingErrorSink sink;

    // Served from the last alias to the first: the keys' output fails first.
    world.injectError(MidiWorld::Op::OutPrepare, Platform::MMSYSERR_NOMEM, 1, false, keys.out);
    manager->sendToAliases(targets, sysex.data(), 3);
    // The last argument limits the error to the keys' output, so the deck's send of the same
    // message goes through.
    world.injectError(MidiWorld::Op::OutShortMsg, Platform::MMSYSERR_ERROR, 1, false, keys.out);
    // The call still reports success when one of the two targets refuses the message.
    EXPECT_TRUE(manager->sendToAliases(targets, &clock, 1));
    world.waitIdle();
    EXPECT_EQ(world.sentTo(deck.out), (std::vector<Sent>{Sent::longMessage(sysex), Sent::shortMessage(0xF8)}));
    EXPECT_TRUE(world.sentTo(keys.out).empty());
    const auto reports = sink.copy();
    ASSERT_EQ(reports.size(), 1u) << "the refused buffer is reported, the refused short message is not";
    EXPECT_NE(reports[0].find(MidiWorld::errorText(Platform::MMSYSERR_NOMEM)), std::string::npos) << reports[0];
}

TEST_F(MidiWinEndToEndTest, UnplugWhileOpenIsNoErrorAndClosingAllLeavesNoHandle)
{
    manager->openInput(0);
    manager->openInput(1);
    manager->openOutput(0);
    manager->openOutput(1);
    manager->openOutput(2);
    // With completion held, the sent buffers stay with the driver side, so the ports are closed
    // while messages are still outstanding.
    world.setCompletion(MidiWorld::Completion::Held);
    const std::vector<uint8_t> sysex{0xF0, 0x01, 0xF7};
    manager->sendToAllOutputs(sysex.data(), 3);
    // No rescan follows, so closeAllDevices has to deal with ports whose device has gone without
    // the manager having refreshed its list.
    unplugUnit(deck);
    world.waitIdle();
    Tr::MidiManager::closeAllDevices();
    EXPECT_TRUE(control.errors.empty());
    EXPECT_EQ(world.openHandleCount(), 0u);
    EXPECT_EQ(world.heldCount(), 0u) << "closing handed the held messages back";
}

} // namespace
