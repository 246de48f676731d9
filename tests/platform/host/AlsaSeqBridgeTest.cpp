/*
 * Drives the bridge from both ends: a fake sequencer plays the other programs and the kernel,
 * while the test opens devices and virtual ports as the program would. Sequencer ports become
 * input and output devices, an open handle becomes a subscription, and ports on the virtual bus
 * become sequencer ports of the bridge. Ports set up before start() are found as the bridge is
 * made; later ones reach it through announcements, so the tests wait for their effect. The last
 * tests cover what remains after the bridge ends and how the backend that wraps it is made.
 */
#include "platform/host/AlsaSeqBackend.h"
#include "platform/host/AlsaSeqBridge.h"
#include "platform/host/HostPortNames.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/ZMidiLib.h"
#include "tests/platform/host/AlsaTestSupport.h"
#include "tests/platform/host/SysfsTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Platform;
using namespace AlsaTesting;
using ThreadTestSupport::eventually;

class AlsaSeqBridgeTest : public MidiWorldTesting::MidiWorldFixture {
protected:
    FakeAlsaSequencer seq;
    SysfsTree sysfs;
    ReportedLines reports;
    std::unique_ptr<AlsaSeqBridge> bridge;
    // One bus serves the whole process, so it is reset before and after each test to keep ports
    // from leaking into the next.
    VirtualMidiBus& bus = VirtualMidiBus::instance();

    void SetUp() override
    {
        MidiWorldFixture::SetUp();
        bus.reset();
    }

    void TearDown() override
    {
        // The bridge goes first, while the sequencer, the bus and the world it works with are all
        // still there.
        bridge.reset();
        bus.reset();
        MidiWorldFixture::TearDown();
    }

    AlsaSeqBridge::Options options()
    {
        AlsaSeqBridge::Options options;
        options.sysfsRoot = sysfs.root();
        options.report = reports.sink();
        return options;
    }

    // Kept out of SetUp so that a test chooses which ports exist before the bridge and which come
    // later.
    void start() { bridge = std::make_unique<AlsaSeqBridge>(seq, options()); }

    // A port of the program "Synth" (made at its first port).
    snd_seq_addr_t synthPort(const std::string& name, unsigned capability)
    {
        // Tests that need the client before its first port set `synth` themselves; this then adds
        // to the same client.
        if (synth < 0)
            synth = seq.addClient("Synth");
        return seq.addPort(synth, name, capability);
    }
    int synth = -1;

    // A deck unit as the kernel shows it: a card on USB with one port both ways.
    snd_seq_addr_t plugDeck(int card, const std::string& busPath, const std::string& serial)
    {
        SysfsTree::UsbCard usb;
        usb.card = card;
        usb.busPath = busPath;
        // Shows up as MI_01 in the interface path.
        usb.interfaceNumber = 1;
        usb.serial = serial;
        sysfs.addUsbCard(usb);
        // The card number is what ties this client to its sysfs entry, which is written first so
        // that it can be found as soon as the client is seen.
        const int client = seq.addClient("VNX.7d", card);
        return seq.addPort(client, "VNX.7d MIDI 1", kReadable | kWritable,
                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }

    snd_seq_addr_t ours(int port) const
    {
        return snd_seq_addr_t{FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(port)};
    }

    bool hasDevice(bool input, const std::string& name) { return deviceIndex(input, name) >= 0; }
};

TEST_F(AlsaSeqBridgeTest, EveryOtherClientsMidiPortIsADeviceNamedAsOtherProgramsShowIt)
{
    plugDeck(1, "1-2", "QPRW123456");
    seq.addPort(seq.addClient("Midi Through"), "Midi Through Port-0", kReadable | kWritable);
    seq.addPort(seq.addClient("FLUID Synth (4242)"), "Synth input port (4242:0)", kWritable, SND_SEQ_PORT_TYPE_SYNTH);
    const int keyboard = seq.addClient("Keys");
    seq.addPort(keyboard, "A keyboard with a name longer than a device name may be", kReadable);
    // It can be read but not subscribed to (no SUBS_READ), so it must not appear among the inputs
    // below.
    seq.addPort(keyboard, "private", SND_SEQ_PORT_CAP_READ);
    bus.addPort({u"Mivano0100", ZMIDI_SIDE_FROM, u"From VNX.7 Mivano", u""}); // ours: no device
    start();

    EXPECT_EQ(deviceNames(true), (std::vector<std::string>{"VNX.7d MIDI 1", "Midi Through Port-0",
                                                            hostDeviceName("A keyboard with a name longer than a device name may be")}));
    // Each list follows the order in which the ports were added. The keyboard is missing here
    // because it is only readable, as the synth is missing above because it is only writable.
    EXPECT_EQ(deviceNames(false),
              (std::vector<std::string>{"VNX.7d MIDI 1", "Midi Through Port-0", "Synth input port (4242:0)"}));
    const std::string deckPath = interfacePathOf(true, "VNX.7d MIDI 1");
    // rfind with position 0 tests for a prefix; the instance id that follows is left open.
    EXPECT_EQ(deckPath.rfind("\\\\?\\usb#VID_2F1C&PID_7D01&MI_01#", 0), 0u) << deckPath;
    EXPECT_EQ(interfacePathOf(false, "VNX.7d MIDI 1"), deckPath);
    // Without a USB card the path is made from the client's name, not the port's.
    EXPECT_EQ(interfacePathOf(false, "Synth input port (4242:0)"), hostInterfacePath("alsa", "FLUID Synth (4242)"));
    EXPECT_EQ(interfacePathOf(true, "Midi Through Port-0"), interfacePathOf(false, "Midi Through Port-0"));
}

TEST_F(AlsaSeqBridgeTest, AUnitsSerialIsFoundInTheRegistryByItsInterfacePathAsTheDiscoveryLooksItUp)
{
    plugDeck(1, "1-2", "QPRW123456");
    start();

    // As the port layer reads it: hardware id and instance id from the path,
    // the port's own key, then the parent key whose ParentIdPrefix begins the instance id.
    const std::string path = interfacePathOf(true, "VNX.7d MIDI 1");
    const std::string rest = path.substr(8);
    const std::string hardwareId = rest.substr(0, rest.find('#'));
    const std::string instanceId = rest.substr(rest.find('#') + 1, rest.find('#', rest.find('#') + 1) - rest.find('#') - 1);
    MidiWorldRegistry& registry = world.registry();
    RegKey portKey = 0;
    ASSERT_EQ(registry.openKey(HKEY_LOCAL_MACHINE, std::string(MidiWorld::UsbEnumRoot) + hardwareId + "\\" + instanceId,
                               portKey),
              ERROR_SUCCESS);
    std::string value;
    EXPECT_EQ(registry.queryValue(portKey, "Service", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "usbaudio");
    EXPECT_EQ(registry.queryValue(portKey, "FriendlyName", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "VNX.7d");
    registry.closeKey(portKey);

    RegKey parent = 0;
    // Cutting at the last '&' turns VID_2F1C&PID_7D01&MI_01 into VID_2F1C&PID_7D01, the key of the
    // whole unit rather than of one interface.
    ASSERT_EQ(registry.openKey(HKEY_LOCAL_MACHINE,
                               std::string(MidiWorld::UsbEnumRoot) + hardwareId.substr(0, hardwareId.rfind('&')), parent),
              ERROR_SUCCESS);
    std::string deviceKey;
    std::string name;
    // Walks the subkeys until enumKey runs out. A key without a ParentIdPrefix is passed over, and
    // the name of the one that matches is the serial.
    for (std::uint32_t i = 0; registry.enumKey(parent, i, name) == ERROR_SUCCESS; ++i) {
        RegKey child = 0;
        std::string prefix;
        if (registry.openKey(parent, name, child) == ERROR_SUCCESS &&
            registry.queryValue(child, "ParentIdPrefix", prefix) == ERROR_SUCCESS &&
            instanceId.rfind(prefix, 0) == 0)
            deviceKey = name;
        registry.closeKey(child);
    }
    registry.closeKey(parent);
    EXPECT_EQ(deviceKey, "QPRW123456");
}

TEST_F(AlsaSeqBridgeTest, PortsThatComeChangeAndGoArePluggedAndUnpluggedAndEachChangeIsBroadcast)
{
    start();
    // The client comes after the start and has no port yet, so both device lists begin empty.
    synth = seq.addClient("Synth");
    const std::uint64_t before = world.deviceChangeCount();

    // A change and the complete device lists it must lead to. The steps build on each other, so
    // their order matters.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    snd_seq_addr_t port{};
    snd_seq_addr_t second{};
    // The lambdas capture `port` and `second` by reference, because the first steps fill in the
    // addresses that later ones use.
    const Step steps[] = {
        {"a port comes", [&] { port = seq.addPort(synth, "Synth Out", kReadable | kWritable); }, {"Synth Out"},
         {"Synth Out"}},
        {"it is renamed", [&] { seq.changePort(port, "Synth Main", kReadable | kWritable); }, {"Synth Main"},
         {"Synth Main"}},
        {"it may no longer be written", [&] { seq.changePort(port, "Synth Main", kReadable); }, {"Synth Main"}, {}},
        {"another port comes", [&] { second = seq.addPort(synth, "Synth Aux", kWritable); }, {"Synth Main"},
         {"Synth Aux"}},
        {"the first goes", [&] { seq.removePort(port); }, {}, {"Synth Aux"}},
        {"the client goes", [&] { seq.removeClient(synth); }, {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_TRUE(eventually([&] { return deviceNames(true) == step.inputs && deviceNames(false) == step.outputs; }))
            << ::testing::PrintToString(deviceNames(true)) << " " << ::testing::PrintToString(deviceNames(false));
    }
    // Only a rise is asked for: the table does not fix how many broadcasts a step makes, for
    // instance for a rename.
    EXPECT_GT(world.deviceChangeCount(), before);
}

// Absence of an effect can't be waited for, so a marker port is added last. Once it is a device,
// the announcements before it are taken as handled.
TEST_F(AlsaSeqBridgeTest, AnAnnouncementThatChangesNothingLeavesTheDevicesAlone)
{
    const snd_seq_addr_t port = synthPort("Synth In", kWritable);
    start();
    OpenedOutput output("Synth In");
    ASSERT_TRUE(output.isOpen());
    const std::uint64_t before = world.deviceChangeCount();

    seq.announce(SND_SEQ_EVENT_PORT_START, port);  // a second time
    seq.announce(SND_SEQ_EVENT_PORT_CHANGE, port); // no change the world sees
    seq.createPort("mine", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC); // our own port
    seq.addPort(synth, "marker", kWritable);
    ASSERT_TRUE(eventually([&] { return hasDevice(false, "marker"); }));

    EXPECT_EQ(world.deviceChangeCount(), before + 1); // the marker only
    EXPECT_EQ(output.send({0x90, 0x3C, 0x7F}), MMSYSERR_NOERROR);
    // Exactly one copy: the repeated announcements neither broke the open handle's subscription
    // nor added a second one.
    EXPECT_EQ(seq.received(port), std::vector<Bytes>{(Bytes{0x90, 0x3C, 0x7F})});
    EXPECT_FALSE(hasDevice(true, "mine"));
}

TEST_F(AlsaSeqBridgeTest, AProgramRenamedTakesItsPortsToItsNewPath)
{
    synth = seq.addClient("Synth");
    seq.addPort(synth, "Synth In", kWritable);
    start();
    seq.renameClient(synth, "Synth 2");
    // The device keeps its name, which is the port's; only the path, built from the client's name,
    // moves.
    EXPECT_TRUE(eventually([&] { return interfacePathOf(false, "Synth In") == hostInterfacePath("alsa", "Synth 2"); }));
}

TEST_F(AlsaSeqBridgeTest, ADeviceIsSubscribedOnlyWhileAHandleHasItOpen)
{
    const snd_seq_addr_t deck = plugDeck(1, "1-2", "QPRW123456");
    start();
    // Subscriptions run from sender to receiver: deck to `in` for input, `out` to deck for output.
    const snd_seq_addr_t in = ours(bridge->ownPorts().input);
    const snd_seq_addr_t out = ours(bridge->ownPorts().output);
    EXPECT_FALSE(seq.isSubscribed(deck, in));
    EXPECT_FALSE(seq.isSubscribed(out, deck));
    {
        OpenedInput input("VNX.7d MIDI 1");
        ASSERT_TRUE(input.isOpen());
        EXPECT_TRUE(seq.isSubscribed(deck, in));
        EXPECT_FALSE(seq.isSubscribed(out, deck));
        OpenedOutput output("VNX.7d MIDI 1");
        ASSERT_TRUE(output.isOpen());
        EXPECT_TRUE(seq.isSubscribed(out, deck));
        output.close();
        EXPECT_FALSE(seq.isSubscribed(out, deck));
        // Each direction has its own subscription, so closing the output must leave the input's
        // alone.
        EXPECT_TRUE(seq.isSubscribed(deck, in));
    }
    // The block's end destroyed the input, and its destructor closed the handle.
    EXPECT_FALSE(seq.isSubscribed(deck, in));
}

TEST_F(AlsaSeqBridgeTest, APortThatIsGoneWhenItIsSubscribedToCountsAsUnplugged)
{
    synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth Out", kReadable | kWritable);
    start();
    // With true the port vanishes without an announcement, so the bridge can learn of it only when
    // the subscription fails.
    seq.removePort(port, true); // gone; the announcement has not come yet
    const std::uint64_t before = world.deviceChangeCount();

    OpenedInput input("Synth Out");
    // isOpen() would also demand that starting succeeded, which a port already gone does not
    // promise; only the open itself is checked.
    ASSERT_EQ(input.opened, MMSYSERR_NOERROR); // the world had it still
    // The port is gone: its output with it.
    EXPECT_TRUE(eventually([&] { return !hasDevice(true, "Synth Out") && !hasDevice(false, "Synth Out"); }));
    EXPECT_EQ(midiInStop(input.handle), MIDIERR_NODEVICE);
    seq.announce(SND_SEQ_EVENT_PORT_EXIT, port); // late: nothing left to unplug
    seq.addPort(synth, "marker", kWritable);
    ASSERT_TRUE(eventually([&] { return hasDevice(false, "marker"); }));
    // The marker accounts for one change, so two belong to the unplugged input and output, and the
    // late exit adds none.
    EXPECT_EQ(world.deviceChangeCount(), before + 3);
}

TEST_F(AlsaSeqBridgeTest, InputArrivesAsWholeMessagesInOrder)
{
    const snd_seq_addr_t deck = plugDeck(1, "1-2", "QPRW123456");
    start();
    OpenedInput input("VNX.7d MIDI 1");
    ASSERT_TRUE(input.isOpen());

    // Covers messages of one, two and three bytes and system exclusive both short and long. The
    // 3000 bytes travel as twelve events (11 x 256 + 184) and need at least three of the 1024-byte
    // buffers.
    const std::vector<Bytes> sent = {{0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x00}, sysEx(3000, 1), {0xB0, 0x07, 0x64},
                                     {0xF8}, sysEx(6, 2), {0xC0, 0x05}, {0xE0, 0x00, 0x40}};
    for (const Bytes& message : sent)
        seq.send(deck, message); // system exclusive as the kernel hands it over: 256 bytes an event
    ASSERT_TRUE(input.waitForMessages(sent.size()));
    EXPECT_EQ(input.messages(), sent);
}

TEST_F(AlsaSeqBridgeTest, SystemExclusiveOfTwoSourcesBetweenEachOtherArrivesWholeOnEachDevice)
{
    const snd_seq_addr_t first = plugDeck(1, "1-2", "QPRW111111");
    synth = seq.addClient("Synth");
    const snd_seq_addr_t second = seq.addPort(synth, "Synth Out", kReadable);
    start();
    OpenedInput deckInput("VNX.7d MIDI 1");
    OpenedInput synthInput("Synth Out");
    ASSERT_TRUE(deckInput.isOpen() && synthInput.isOpen());

    // The pieces interleave on purpose: bytes gathered in one place for both sources would mix the
    // two messages.
    seq.sendPiece(first, {0xF0, 0x01, 0x02});
    seq.sendPiece(second, {0xF0, 0x11});
    seq.send(first, {0xF8}); // a clock between the pieces
    seq.sendPiece(second, {0x12, 0x13, 0xF7});
    seq.sendPiece(first, {0x03, 0xF7});
    seq.send(second, {0x90, 0x3C, 0x7F});

    ASSERT_TRUE(deckInput.waitForMessages(2));
    ASSERT_TRUE(synthInput.waitForMessages(2));
    // The clock comes first although it was sent in the middle: a real-time byte does not end
    // system exclusive, and messages() lists a long message where it ends.
    EXPECT_EQ(deckInput.messages(), (std::vector<Bytes>{{0xF8}, {0xF0, 0x01, 0x02, 0x03, 0xF7}}));
    EXPECT_EQ(synthInput.messages(), (std::vector<Bytes>{{0xF0, 0x11, 0x12, 0x13, 0xF7}, {0x90, 0x3C, 0x7F}}));
}

TEST_F(AlsaSeqBridgeTest, SystemExclusiveCutOffIsDroppedAndReportedAndWhatFollowsArrives)
{
    const snd_seq_addr_t deck = plugDeck(1, "1-2", "QPRW123456");
    start();
    OpenedInput input("VNX.7d MIDI 1");
    seq.sendPiece(deck, {0xF0, 0x01, 0x02});
    // A note-on before the closing F7 ends the unfinished message, so its three bytes F0 01 02 are
    // lost and must be counted.
    seq.send(deck, {0x90, 0x3C, 0x7F});
    seq.send(deck, sysEx(10));
    ASSERT_TRUE(input.waitForMessages(2));
    EXPECT_EQ(input.messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, sysEx(10)}));
    // The total may be spread over several lines, but it must come to exactly 3; the complete
    // messages that follow add nothing.
    EXPECT_TRUE(reports.waitForTotal({"MIDI input", "byte(s) dropped"}, 3));
}

TEST_F(AlsaSeqBridgeTest, ThePoolIsRaisedSoALargeSystemExclusiveMessageOfAProgramArrivesWhole)
{
    const int editor = seq.addClient("Sound Editor");
    const snd_seq_addr_t port = seq.addPort(editor, "Editor Out", kReadable);
    EXPECT_EQ(seq.inputPool(), FakeAlsaSequencer::kDefaultInputPool);
    start();
    EXPECT_EQ(seq.inputPool(), kAlsaLargestInputPool);
    // 20000 bytes fill twenty buffers of 1024; the default of 16 holds only 16384, so more are
    // queued here.
    OpenedInput input("Editor Out", 32);

    const Bytes dump = sysEx(20000, 3);
    seq.send(port, dump, dump.size()); // a program sends it as one event
    ASSERT_TRUE(input.waitForMessages(1));
    EXPECT_EQ(input.messages(), std::vector<Bytes>{dump});
    EXPECT_EQ(seq.lostInput(), 0u);
}

TEST_F(AlsaSeqBridgeTest, AFullReceiverNeverHoldsTheSenderUpAndLosesNothing)
{
    const snd_seq_addr_t port = synthPort("Synth In", kWritable);
    start();
    OpenedOutput output("Synth In");
    ASSERT_TRUE(output.isOpen());
    // The sequencer now takes nothing, so whatever is sent has to wait on the bridge's side.
    seq.setOutputRoom(0);
    std::vector<Bytes> sent;
    for (std::size_t n = 0; n < 500; ++n) {
        sent.push_back(n == 250 ? sysEx(1000, 5) : numbered(n));
        // For the long message send() also waits for MOM_DONE, so the header has to come back
        // while the receiver is still full.
        ASSERT_EQ(output.send(sent.back()), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(seq.received(port).empty());
    seq.setOutputRoom(std::nullopt);
    // Joined first, since the long message may arrive in several events. The last message is a
    // short one, so when the count is reached the long one is complete.
    EXPECT_TRUE(eventually([&] { return joinedMessages(seq.received(port)).size() == sent.size(); }));
    EXPECT_EQ(joinedMessages(seq.received(port)), sent);
}

TEST_F(AlsaSeqBridgeTest, EveryVirtualPortIsAPortPairThatOtherProgramsUseBothWays)
{
    // One port is on the bus before the start and the other is added after it, so both ways of
    // learning of a virtual port are tested.
    bus.addPort({u"Mivano0100", ZMIDI_SIDE_FROM, u"From VNX.7 Mivano", u""});
    start();
    bus.addPort({u"Mivano0101", ZMIDI_SIDE_TO, u"", u"To VNX.7 Mivano"});

    const std::optional<AlsaSeqPortInfo> from = seq.findOwnPort("From VNX.7 Mivano");
    ASSERT_TRUE(from.has_value());
    // Directions are seen from outside: what the program sends comes out of a From port, so others
    // may only read it, and a To port they may only write.
    EXPECT_EQ(from->capability & (kReadable | kWritable), kReadable);
    std::optional<AlsaSeqPortInfo> to;
    ASSERT_TRUE(eventually([&] { return (to = seq.findOwnPort("To VNX.7 Mivano")).has_value(); }));
    EXPECT_EQ(to->capability & (kReadable | kWritable), kWritable);

    // A music program connects to both (as aconnect would).
    const int daw = seq.addClient("DAW");
    const snd_seq_addr_t dawIn = seq.addPort(daw, "DAW In", kWritable);
    const snd_seq_addr_t dawOut = seq.addPort(daw, "DAW Out", kReadable);
    ASSERT_EQ(seq.subscribe(from->address, dawIn), 0);
    ASSERT_EQ(seq.subscribe(dawOut, to->address), 0);

    // The program's side of the two bus ports.
    PZMIDI_PORT_INFO info = nullptr;
    ZMidiHandle fromHandle = 0;
    ZMidiHandle toHandle = 0;
    // Index 0 is the port added first, the From port; index 1 is the To port.
    ASSERT_EQ(ZMIDI_GetPortInfo(0, &info), ZMIDI_OK);
    ASSERT_EQ(ZMIDI_Connect(info, &fromHandle), ZMIDI_OK);
    ZMIDI_DestroyInfo(info);
    ASSERT_EQ(ZMIDI_GetPortInfo(1, &info), ZMIDI_OK);
    ASSERT_EQ(ZMIDI_Connect(info, &toHandle), ZMIDI_OK);
    ZMIDI_DestroyInfo(info);

    const Bytes dump = sysEx(700, 9);
    // The status is in the lowest byte: 0x7F3C90 goes out as 90 3C 7F.
    ASSERT_EQ(ZMIDI_SendShort(fromHandle, 0x7F3C90), ZMIDI_OK);
    ASSERT_EQ(ZMIDI_SendLong(fromHandle, dump.data(), static_cast<std::uint32_t>(dump.size())), ZMIDI_OK);
    EXPECT_EQ(joinedMessages(seq.received(dawIn)), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, dump}));

    seq.send(dawOut, {0xB0, 0x07, 0x64});
    seq.send(dawOut, dump);
    std::vector<Bytes> received;
    std::vector<std::uint8_t> buffer(4096);
    // Each try takes at most one record and adds it to `received`, so the condition holds once
    // both messages are in.
    ASSERT_TRUE(eventually([&] {
        ZMIDIReceiveRecord record{};
        record.buffer = buffer.data();
        record.capacity = static_cast<std::uint32_t>(buffer.size());
        if (ZMIDI_Receive(toHandle, &record) == ZMIDI_OK)
            received.push_back(record.kind == ZMIDI_RECEIVED_SHORT
                                   ? Bytes{static_cast<std::uint8_t>(record.shortMessage),
                                           static_cast<std::uint8_t>(record.shortMessage >> 8),
                                           static_cast<std::uint8_t>(record.shortMessage >> 16)}
                                   : Bytes(buffer.begin(), buffer.begin() + record.byteCount));
        return received.size() == 2;
    }));
    EXPECT_EQ(received, (std::vector<Bytes>{{0xB0, 0x07, 0x64}, dump}));

    ZMIDI_Disconnect(fromHandle);
    ZMIDI_Disconnect(toHandle);
    bus.removePort(u"Mivano0100");
    EXPECT_TRUE(eventually([&] { return !seq.findOwnPort("From VNX.7 Mivano").has_value(); }));
    // Taking one virtual port off the bus must leave the other's sequencer port standing.
    EXPECT_TRUE(seq.findOwnPort("To VNX.7 Mivano").has_value());
}

TEST_F(AlsaSeqBridgeTest, AVirtualPortMadeAnewUnderItsOldIdIsANewPortForOthers)
{
    start();
    const int daw = seq.addClient("DAW");
    const snd_seq_addr_t dawIn = seq.addPort(daw, "DAW In", kWritable);
    // The id and the name stay the same each round, yet the DAW has to subscribe again, because a
    // subscription goes with the port it was made on.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(bus.addPort({u"Mivano0100", ZMIDI_SIDE_FROM, u"From VNX.7 Mivano", u""}), ZMIDI_OK);
        const std::optional<AlsaSeqPortInfo> from = seq.findOwnPort("From VNX.7 Mivano");
        ASSERT_TRUE(from.has_value());
        ASSERT_EQ(seq.subscribe(from->address, dawIn), 0);
        PZMIDI_PORT_INFO info = nullptr;
        ZMidiHandle handle = 0;
        ASSERT_EQ(ZMIDI_GetPortInfo(0, &info), ZMIDI_OK);
        ASSERT_EQ(ZMIDI_Connect(info, &handle), ZMIDI_OK);
        ZMIDI_DestroyInfo(info);
        // The round number is the note, so each message tells which round it came from.
        ASSERT_EQ(ZMIDI_SendShort(handle, Tr::packShortMessage(numbered(round).data(), 3)), ZMIDI_OK);
        ZMIDI_Disconnect(handle);
        ASSERT_TRUE(bus.removePort(u"Mivano0100"));
        // No waiting here: the sequencer port has to be gone by the time removePort returns, or
        // the next round could find the old one.
        EXPECT_FALSE(seq.findOwnPort("From VNX.7 Mivano").has_value());
    }
    // One message a round; a subscription that outlived its port could show up as a double.
    EXPECT_EQ(seq.received(dawIn), (std::vector<Bytes>{numbered(0), numbered(1), numbered(2)}));
}

TEST_F(AlsaSeqBridgeTest, TheBridgeEndsWithItsDevicesUnpluggedAndItsPortsAndSubscriptionsGone)
{
    synth = seq.addClient("Synth");
    const snd_seq_addr_t port = seq.addPort(synth, "Synth In", kWritable);
    bus.addPort({u"Mivano0100", ZMIDI_SIDE_BOTH, u"From VNX.7 Mivano", u"To VNX.7 Mivano"});
    start();
    EXPECT_EQ(seq.ownPorts().size(), 4u); // devices in and out, From and To
    OpenedOutput output("Synth In");
    ASSERT_TRUE(output.isOpen());
    // Copied now, because the bridge can't be asked for its ports once it is gone.
    const snd_seq_addr_t out = ours(bridge->ownPorts().output);
    ASSERT_TRUE(seq.isSubscribed(out, port));
    const std::uint64_t before = world.deviceChangeCount();

    bridge.reset();
    EXPECT_EQ(world.deviceCount(false), 0u);
    EXPECT_EQ(world.deviceChangeCount(), before + 1);
    // The program's handle outlives the bridge, and sending on it has to fail with an error code.
    EXPECT_EQ(output.send({0x90, 0x3C, 0x7F}), MIDIERR_NODEVICE);
    EXPECT_TRUE(seq.ownPorts().empty());
    EXPECT_FALSE(seq.isSubscribed(out, port));
    seq.addPort(synth, "Synth Aux", kWritable); // nobody listens any more
    EXPECT_EQ(world.deviceCount(false), 0u);
}

TEST_F(AlsaSeqBridgeTest, TheBackendIsTheAlsaSequencerAndTakesItsDevicesWithIt)
{
    // The backend takes ownership of its sequencer, so it gets one of its own instead of the
    // fixture's `seq`.
    auto sequencer = std::make_unique<FakeAlsaSequencer>();
    sequencer->addPort(sequencer->addClient("Synth"), "Synth In", kWritable);
    std::string why;
    std::unique_ptr<HostMidiBackend> backend = makeAlsaSeqBackend(std::move(sequencer), options(), why);
    ASSERT_TRUE(backend) << why;
    EXPECT_EQ(backend->systemName(), "ALSA sequencer");
    // No waiting: the devices have to be there as soon as the backend is returned.
    EXPECT_EQ(deviceNames(false), std::vector<std::string>{"Synth In"});
    backend.reset();
    EXPECT_TRUE(deviceNames(false).empty());
}

TEST(AlsaSeqBackendTest, WithoutASequencerTheBackendSaysWhyAndWritesNothingOfItsOwn)
{
    // Where the device node exists the open might succeed, and there would be no reason to
    // compare.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    std::string why;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<HostMidiBackend> backend = openAlsaSeqBackend(why);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(backend);
    // Only the beginning is compared, so the advice may go on after the modprobe command.
    EXPECT_EQ(why.rfind("cannot open the sequencer: No such file or directory (this machine has no /dev/snd/seq: "
                        "load the kernel's sequencer with 'sudo modprobe snd-seq'",
                        0),
              0u)
        << why;
    EXPECT_EQ(written, ""); // alsa-lib's own error line stays out of the program's
}

} // namespace
