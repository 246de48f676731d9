// The bridge against the limits of the kernel's sequencer, as the fake
// sequencer keeps them: a card's MIDI output buffer that drops what does not
// fit, input dropped when it comes faster than it is read, a program's full
// queue, and a port another program holds for itself.

#include "platform/host/AlsaSeqBridge.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "tests/platform/host/AlsaTestSupport.h"
#include "tests/platform/host/SysfsTree.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace Platform;
using namespace AlsaTesting;
using ThreadTestSupport::eventually;

class AlsaKernelLimitsTest : public MidiWorldTesting::MidiWorldFixture {
protected:
    FakeAlsaSequencer seq;
    SysfsTree sysfs;
    ReportedLines reports;
    std::unique_ptr<AlsaSeqBridge> bridge;

    void SetUp() override
    {
        MidiWorldFixture::SetUp();
        VirtualMidiBus::instance().reset();
    }

    void TearDown() override
    {
        bridge.reset();
        VirtualMidiBus::instance().reset();
        MidiWorldFixture::TearDown();
    }

    void start(AlsaSeqBridge::Options options = {})
    {
        options.sysfsRoot = sysfs.root();
        options.report = reports.sink();
        bridge = std::make_unique<AlsaSeqBridge>(seq, options);
    }

    // A deck unit as the kernel shows it: a card on USB with one port both ways.
    snd_seq_addr_t plugDeck(int card, const std::string& name = "VNX.7d")
    {
        SysfsTree::UsbCard usb;
        usb.card = card;
        usb.busPath = "1-" + std::to_string(card + 1);
        usb.interfaceNumber = 1;
        usb.serial = "QPRW12345" + std::to_string(card);
        sysfs.addUsbCard(usb);
        const int client = seq.addClient(name, card);
        return seq.addPort(client, name + " MIDI 1", kReadable | kWritable,
                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }

    snd_seq_addr_t ownInput() const
    {
        return snd_seq_addr_t{FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(bridge->ownPorts().input)};
    }

    static bool hasDevice(bool input, const std::string& name) { return deviceIndex(input, name) >= 0; }
};

// ---- a card's port -----------------------------------------------------------

TEST_F(AlsaKernelLimitsTest, WhatIsSentToACardArrivesWholeAndInOrderAtTheCardsPace)
{
    struct Case {
        const char* what;
        double cardRate; // how fast the card drains, and what the bridge is told
        std::vector<Bytes> messages;
    };
    std::vector<Bytes> notes;
    for (std::size_t n = 0; n < 20000; ++n)
        notes.push_back(numbered(n, static_cast<std::uint8_t>(n % 16)));
    std::vector<Bytes> onDin = {sysEx(6000, 1)};
    for (std::size_t n = 0; n < 300; ++n)
        onDin.push_back(numbered(n));
    const Case cases[] = {
        {"a 40,000-byte system-exclusive message", 10 * AlsaOutput::kDinBytesPerSecond, {sysEx(40000, 7)}},
        {"a burst of 20,000 notes", 10 * AlsaOutput::kDinBytesPerSecond, notes},
        {"a DIN line at the bridge's own pace", 0, onDin},
    };
    int card = 1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string name = "VNX.7d" + std::to_string(card);
        const snd_seq_addr_t deck = plugDeck(card++, name);
        if (test.cardRate > 0)
            seq.setCardDrainRate(deck.client, test.cardRate);
        AlsaSeqBridge::Options options;
        if (test.cardRate > 0)
            options.cardBytesPerSecond = test.cardRate;
        start(options);
        {
            OpenedOutput output(name + " MIDI 1");
            ASSERT_TRUE(output.isOpen());
            for (const Bytes& message : test.messages)
                ASSERT_EQ(output.send(message), MMSYSERR_NOERROR);
            if (test.cardRate == 0) { // the sender went on long before the card could take it all
                EXPECT_LT(seq.receivedCount(deck), test.messages.size());
            }
            EXPECT_TRUE(eventually([&] { return seq.cardOverruns(deck) > 0 ||
                                                joinedMessages(seq.received(deck)) == test.messages; },
                                   TestDeadlines::kEventDeadline, std::chrono::milliseconds(20)));
        }
        EXPECT_EQ(seq.cardOverruns(deck), 0u);
        EXPECT_TRUE(joinedMessages(seq.received(deck)) == test.messages);
        EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
        bridge.reset();
    }
}

TEST_F(AlsaKernelLimitsTest, WhatCannotWaitForACardIsDroppedWholeAndReportedAndTheRestArrivesInOrder)
{
    constexpr std::size_t kBound = 3000; // bytes that may wait for the card
    constexpr std::size_t kNotes = 4000;
    const snd_seq_addr_t deck = plugDeck(1);
    seq.setCardDrainRate(deck.client, 10 * AlsaOutput::kDinBytesPerSecond);
    AlsaSeqBridge::Options options;
    // Paced at a DIN line's rate, below the card's: the burst outruns the
    // pace by far even from a sender slowed down many times (as under the
    // thread sanitizer), so the bound is met.
    options.cardBytesPerSecond = AlsaOutput::kDinBytesPerSecond;
    options.cardBacklogBytes = kBound;
    start(options);
    OpenedOutput output("VNX.7d MIDI 1");
    ASSERT_TRUE(output.isOpen());
    for (std::size_t n = 0; n < kNotes; ++n)
        ASSERT_EQ(output.send(numbered(n, static_cast<std::uint8_t>(n % 16))), MMSYSERR_NOERROR);
    // Longer than may ever wait: none of it goes, not even its start.
    ASSERT_EQ(output.send(sysEx(kBound + 1, 3)), MMSYSERR_NOERROR);
    const std::vector<std::string> dropped = {"to 'VNX.7d MIDI 1' dropped: too many were waiting for it (3000 bytes"};
    const auto arrivedCount = [&] { return joinedMessages(seq.received(deck)).size(); };
    ASSERT_TRUE(eventually([&] { return arrivedCount() + reports.total(dropped) == kNotes + 1; },
                           TestDeadlines::kEventDeadline, std::chrono::milliseconds(20)))
        << arrivedCount() << " arrived; " << ::testing::PrintToString(reports.all());

    const std::vector<Bytes> arrived = joinedMessages(seq.received(deck));
    EXPECT_LT(arrived.size(), kNotes) << "the bound never held the burst back";
    long last = -1;
    for (const Bytes& message : arrived) {
        ASSERT_EQ(message.size(), 3u) << "only notes arrive: the long message not at all";
        const long n = message[1] | message[2] << 7;
        EXPECT_GT(n, last) << "in order and never twice";
        EXPECT_EQ(message[0], 0x90 | n % 16);
        last = n;
    }
    EXPECT_EQ(seq.cardOverruns(deck), 0u);
}

// ---- input dropped by the sequencer --------------------------------------------

TEST_F(AlsaKernelLimitsTest, AfterInputWasDroppedNothingIsJoinedAcrossTheGapAndTheDevicesAreListedAgain)
{
    const snd_seq_addr_t deck = plugDeck(1);
    const int synth = seq.addClient("Synth");
    const snd_seq_addr_t leaving = seq.addPort(synth, "Synth Out", kReadable);
    const snd_seq_addr_t renamed = seq.addPort(synth, "Synth Thru", kWritable);
    start();
    OpenedInput input("VNX.7d MIDI 1");
    ASSERT_TRUE(input.isOpen());

    seq.sendPiece(deck, {0xF0, 0x01, 0x02});
    ASSERT_TRUE(eventually([&] { return seq.inputCells() == 0; })); // the bridge has the first piece
    seq.holdInput(true); // then falls behind
    const snd_seq_addr_t drums = seq.addPort(seq.addClient("Drums"), "Drums Out", kReadable);
    seq.removePort(renamed);
    ASSERT_EQ(seq.addPort(synth, "Synth Echo", kWritable).port, renamed.port); // the number used again
    seq.removePort(leaving);
    for (std::size_t n = 0; seq.lostInput() == 0; ++n) {
        ASSERT_LT(n, 10 * kAlsaLargestInputPool) << "the input pool never filled";
        seq.send(deck, numbered(n));
    }
    seq.holdInput(false);
    ASSERT_TRUE(reports.waitFor({"MIDI input", "the sequencer dropped input"}));

    seq.sendPiece(deck, {0x03, 0xF7}); // the rest of the message that was cut off
    seq.send(deck, {0x90, 0x40, 0x7F});
    ASSERT_TRUE(input.waitForMessages(1));
    EXPECT_TRUE(reports.waitForTotal({"MIDI input", "byte(s) dropped"}, 5)) // F0 01 02, then 03 and F7 alone
        << ::testing::PrintToString(reports.all());
    EXPECT_EQ(input.messages(), std::vector<Bytes>{(Bytes{0x90, 0x40, 0x7F})});

    EXPECT_TRUE(eventually([] { return hasDevice(true, "Drums Out") && !hasDevice(true, "Synth Out") &&
                                       hasDevice(false, "Synth Echo") && !hasDevice(false, "Synth Thru"); }))
        << ::testing::PrintToString(deviceNames(true)) << " " << ::testing::PrintToString(deviceNames(false));
    OpenedInput drumsInput("Drums Out");
    ASSERT_TRUE(drumsInput.isOpen());
    // A device opened as it is plugged is subscribed once the table holds it: a moment later.
    EXPECT_TRUE(eventually([&] { return seq.isSubscribed(drums, ownInput()); }));
}

TEST_F(AlsaKernelLimitsTest, APortThatWentAndCameBackUnseenWhileOpenIsPluggedAnew)
{
    const int synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth Out", kReadable);
    const snd_seq_addr_t other = seq.addPort(synth, "Synth Clock", kReadable);
    start();
    OpenedInput input("Synth Out");
    OpenedInput clock("Synth Clock");
    ASSERT_TRUE(input.isOpen() && clock.isOpen());
    const std::uint64_t before = world.deviceChangeCount();

    seq.holdInput(true);
    seq.removePort(port); // its subscription goes with it
    ASSERT_EQ(seq.addPort(synth, "Synth Out", kReadable).port, port.port);
    for (std::size_t n = 0; seq.lostInput() == 0; ++n) {
        ASSERT_LT(n, 10 * kAlsaLargestInputPool) << "the input pool never filled";
        seq.send(other, {0xF8});
    }
    seq.holdInput(false);

    // The handle lost its device; the device there now is a new one, and opening it subscribes anew.
    EXPECT_TRUE(eventually([&] { return world.deviceChangeCount() >= before + 2; }));
    EXPECT_EQ(midiInStop(input.handle), MIDIERR_NODEVICE);
    EXPECT_EQ(midiInStop(clock.handle), MMSYSERR_NOERROR) << "a port that stayed keeps its device";
    input.close();
    OpenedInput again("Synth Out");
    ASSERT_TRUE(again.isOpen());
    // The world may show the new device before the table holds it; the subscription follows then.
    ASSERT_TRUE(eventually([&] { return seq.isSubscribed(port, ownInput()); }));
    seq.send(port, {0x90, 0x3C, 0x7F});
    ASSERT_TRUE(again.waitForMessages(1));
    EXPECT_EQ(again.messages(), std::vector<Bytes>{(Bytes{0x90, 0x3C, 0x7F})});
}

TEST_F(AlsaKernelLimitsTest, AStormOfDroppedInputWhilePortsComeAndGoLeavesTheDevicesAsTheSequencerHasThem)
{
    constexpr std::size_t kMessages = 3000;
    const snd_seq_addr_t stable = seq.addPort(seq.addClient("Stable"), "Stable", kReadable | kWritable);
    start();
    OpenedInput input("Stable");
    OpenedOutput output("Stable");
    ASSERT_TRUE(input.isOpen() && output.isOpen());

    std::vector<Bytes> sent;
    for (std::size_t n = 0; n < kMessages; ++n)
        sent.push_back(n % 500 == 7 ? sysEx(700, static_cast<std::uint8_t>(n)) : numbered(n));
    std::thread sender([&] {
        for (const Bytes& message : sent)
            output.send(message);
    });
    std::vector<int> storm;
    for (int cycle = 0; cycle < 30; ++cycle) {
        seq.holdInput(true);
        const int client = seq.addClient("Storm " + std::to_string(cycle));
        const snd_seq_addr_t port = seq.addPort(client, "Storm " + std::to_string(cycle), kReadable | kWritable);
        storm.push_back(client);
        if (cycle % 3 == 1)
            seq.changePort(port, "Storm renamed " + std::to_string(cycle), kReadable);
        if (cycle % 2 == 1) {
            seq.removeClient(storm.front());
            storm.erase(storm.begin());
        }
        const std::size_t lostBefore = seq.lostInput();
        for (std::size_t n = 0; seq.lostInput() == lostBefore; ++n) {
            ASSERT_LT(n, 10 * kAlsaLargestInputPool) << "the input pool never filled";
            seq.send(stable, {0xF8});
        }
        seq.holdInput(false);
        ASSERT_TRUE(eventually([&] { return seq.inputCells() == 0; })); // the bridge read the overrun
    }
    sender.join();

    std::set<std::string> inputs;
    std::set<std::string> outputs;
    for (const AlsaSeqClientInfo& client : seq.clients())
        if (client.client != SND_SEQ_CLIENT_SYSTEM && client.client != FakeAlsaSequencer::kOwnClient)
            for (const AlsaSeqPortInfo& port : seq.ports(client.client)) {
                inputs.insert(port.name);
                if ((port.capability & kWritable) == kWritable)
                    outputs.insert(port.name);
            }
    const auto listed = [](bool in) {
        const std::vector<std::string> names = deviceNames(in);
        return std::set<std::string>(names.begin(), names.end());
    };
    EXPECT_TRUE(eventually([&] { return listed(true) == inputs && listed(false) == outputs; }))
        << ::testing::PrintToString(listed(true)) << " " << ::testing::PrintToString(inputs);

    // What the program sent arrived whole, once, in order; input flows again.
    EXPECT_TRUE(eventually([&] { return joinedMessages(seq.received(stable)).size() >= sent.size(); }));
    EXPECT_EQ(joinedMessages(seq.received(stable)), sent);
    seq.send(stable, {0x90, 0x40, 0x7F});
    ASSERT_TRUE(input.waitForMessages(1));
    EXPECT_EQ(input.messages(), std::vector<Bytes>{(Bytes{0x90, 0x40, 0x7F})});
}

// ---- a full program ------------------------------------------------------------

TEST_F(AlsaKernelLimitsTest, AProgramFoundFullLosesWhatItHeldTheRestFollowsInOrderAndTheReportSaysSo)
{
    const int synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth In", kWritable);
    seq.setProgramInputPool(synth, 50);
    start();
    OpenedOutput output("Synth In");
    ASSERT_TRUE(output.isOpen());
    std::vector<Bytes> sent;
    for (std::size_t n = 0; n < 120; ++n) {
        sent.push_back(numbered(n));
        ASSERT_EQ(output.send(sent.back()), MMSYSERR_NOERROR); // never held up
    }
    ASSERT_TRUE(reports.waitFor({"MIDI output", "'Synth In' could not take more", "loses what it had not read"}));

    EXPECT_EQ(seq.readInput(synth), -ENOSPC); // what it held is gone
    // Each time it is found full again it loses again; the last message comes all the same.
    ASSERT_TRUE(eventually([&] {
        seq.readInput(synth);
        const std::vector<Bytes> got = seq.received(port);
        return !got.empty() && got.back() == sent.back();
    }));
    const std::vector<Bytes> got = seq.received(port);
    EXPECT_LT(got.size(), sent.size());
    std::size_t at = 0; // in order, none twice
    for (const Bytes& message : got) {
        while (at < sent.size() && sent[at] != message)
            ++at;
        ASSERT_LT(at, sent.size()) << "out of order or twice: " << ::testing::PrintToString(message);
        ++at;
    }
}

TEST_F(AlsaKernelLimitsTest, AProgramFoundFullOnceIsHandedABurstAtAPaceItCanRead)
{
    const int synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth In", kWritable);
    seq.setProgramInputPool(synth, 10);
    start();
    OpenedOutput output("Synth In");
    ASSERT_TRUE(output.isOpen());
    std::vector<Bytes> sent;
    for (std::size_t n = 0; n < 20; ++n) {
        sent.push_back(numbered(n));
        ASSERT_EQ(output.send(sent.back()), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(reports.waitFor({"'Synth In' could not take more"}));
    EXPECT_EQ(seq.readInput(synth), -ENOSPC);
    seq.setProgramInputPool(synth, 1000000); // it reads in time from now on

    const auto start = std::chrono::steady_clock::now();
    sent.push_back(sysEx(100000, 3)); // 391 events, 4,301 cells of its pool
    ASSERT_EQ(output.send(sent.back()), MMSYSERR_NOERROR);
    const std::size_t waiting = seq.programInputCells(synth);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(waiting, AlsaOutput::kProgramPace * (milliseconds + 2)) << "after " << milliseconds << " ms";

    const std::vector<Bytes> tail(sent.begin() + 10, sent.end()); // the first ten went with the overrun
    ASSERT_TRUE(eventually([&] {
        seq.readInput(synth);
        return joinedMessages(seq.received(port)).size() >= tail.size() &&
               joinedMessages(seq.received(port)).back().back() == 0xF7;
    }));
    EXPECT_EQ(joinedMessages(seq.received(port)), tail);
}

// ---- a port held by another program ----------------------------------------------

TEST_F(AlsaKernelLimitsTest, APortAnotherProgramHoldsForItselfCannotBeOpenedAndSaysSo)
{
    const int synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth Out", kReadable);
    const snd_seq_addr_t recorder = seq.addPort(seq.addClient("Recorder"), "Recorder In", kWritable);
    ASSERT_EQ(seq.subscribe(port, recorder, true), 0);
    start();
    {
        OpenedInput input("Synth Out");
        EXPECT_TRUE(reports.waitFor({"MIDI port 'Synth Out' cannot be opened", "another program holds it"}));
        EXPECT_FALSE(seq.isSubscribed(port, ownInput()));
    }
    ASSERT_EQ(seq.unsubscribe(port, recorder), 0); // it lets go
    OpenedInput input("Synth Out");
    ASSERT_TRUE(input.isOpen());
    EXPECT_TRUE(seq.isSubscribed(port, ownInput()));
    seq.send(port, {0x90, 0x3C, 0x7F});
    ASSERT_TRUE(input.waitForMessages(1));
}

} // namespace
