/*
 * Drives a SimulatedWorld built from an ini text and checks both directions of traffic. The opened
 * inputs, opened outputs and connected virtual ports play the program, while plug, unplug, send
 * and watch play the world around it. Both meet in the process-wide MidiWorld and VirtualMidiBus,
 * which are reset before the file is applied and again after the SimulatedWorld is gone. A refused
 * plug, unplug or send returns its reason and an empty string means success; a refused watch is
 * null and fills the error string.
 */
#include "WorldTestSupport.h"
#include "platform/sim/SimulatedControllerUnit.h"
#include "platform/sim/SimulatedWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace Platform;
using WorldTesting::Bytes;
using WorldTesting::ConnectedVirtualPort;
using WorldTesting::OpenedInput;
using WorldTesting::OpenedOutput;
using WorldTesting::WorldFolder;

// The order of the sections decides the port indexes the tests expect. The keyboard gives no
// Direction and counts as an input, the deck has an input and an output, and the mixer is known by
// name but starts unplugged.
const char* const kWorld = "[VirtualBus]\n"
                           "Version=0FFF\n"
                           "DriverInstalled=no\n"
                           "[Device.keyboard]\n"
                           "Name=USB Keys\n"
                           "[Unit.deck]\n"
                           "Model=VNX.7d\n"
                           "Serial=100001\n"
                           "UsbKey=yes\n"
                           "PortName=Deck One\n"
                           "[Unit.mixer]\n"
                           "Model=VNX.7m\n"
                           "Serial=200001\n"
                           "Responder=five digits\n"
                           "PortName=Mixer\n"
                           "Plugged=no\n"
                           "[Device.synth]\n"
                           "Direction=output\n"
                           "Name=Synth\n";

class SimulatedWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiWorld::instance().reset();
        VirtualMidiBus::instance().reset();
        // Set before apply(), so the mode is already in force when the devices of the file are
        // plugged.
        MidiWorld::instance().setCompletion(MidiWorld::Completion::Immediate);
        simulated = std::make_unique<SimulatedWorld>(readWorldFile(folder.write("world.ini", kWorld)));
        simulated->apply();
    }

    void TearDown() override
    {
        // The world goes first, while the devices and ports it refers to still exist; only then
        // are the shared singletons cleared.
        simulated.reset();
        MidiWorld::instance().reset();
        VirtualMidiBus::instance().reset();
    }

    // Looks for the text anywhere within a single line of the list, so a test can name just the
    // beginning of a line and leave out the rest.
    bool listed(const std::string& part) const
    {
        const std::vector<std::string> lines = simulated->list();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Collects up to count messages and stops early once next() has waited ten seconds in vain. A
    // short result therefore means a timeout, and callers check the size before they index. It
    // does not notice surplus messages; tests that rule those out call next() with a zero timeout
    // afterwards.
    static std::vector<SimulatedWorld::Watch::Message> take(SimulatedWorld::Watch& watch, std::size_t count)
    {
        std::vector<SimulatedWorld::Watch::Message> messages;
        SimulatedWorld::Watch::Message message;
        while (messages.size() < count && watch.next(message, std::chrono::seconds(10)))
            messages.push_back(message);
        return messages;
    }

    WorldFolder folder;
    std::unique_ptr<SimulatedWorld> simulated;
};

TEST_F(SimulatedWorldTest, ApplySetsTheBusUpAndPlugsWhatTheFileHasPluggedInFileOrder)
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    EXPECT_TRUE(bus.isLibraryPresent());
    // The version in the file is read as hexadecimal, and the list prints it without the leading
    // zero, as FFF.
    EXPECT_EQ(bus.getVersion(), 0x0FFFu);
    EXPECT_FALSE(bus.isBusInstalled());

    // Inputs and outputs are numbered separately. The deck is input 1, behind the keyboard, but
    // output 0, because the keyboard has no output.
    EXPECT_EQ(WorldTesting::inputIndexOf("USB Keys"), 0);
    EXPECT_EQ(WorldTesting::inputIndexOf("Deck One"), 1);
    EXPECT_EQ(WorldTesting::inputIndexOf("Mixer"), -1) << "not plugged at start";
    EXPECT_EQ(WorldTesting::outputIndexOf("Deck One"), 0);
    EXPECT_EQ(WorldTesting::outputIndexOf("Synth"), 1);
    EXPECT_EQ(WorldTesting::outputIndexOf("USB Keys"), -1) << "an input only";
    // The last part of the key ends in 100001, the Serial of the deck in the file.
    EXPECT_TRUE(MidiWorld::instance().registry().hasKey(
        std::string(MidiWorld::UsbEnumRoot) + "VID_2F1C&PID_7D01\\QPRW100001"))
        << "the deck's USB key carries model and serial";

    EXPECT_EQ(simulated->list().front(), "bus library=present version=FFF driver=missing");
    EXPECT_TRUE(listed("keyboard input plugged port=\"USB Keys\" input=closed"));
    // The deck has no Responder line in the file, so "answering" is what a unit gets by default.
    EXPECT_TRUE(listed("deck unit plugged model=VNX.7d serial=100001 usb-key=yes responder=\"answering\" "
                       "port=\"Deck One\" input=closed output=closed"));
    EXPECT_TRUE(listed("mixer unit unplugged model=VNX.7m serial=200001 usb-key=no responder=\"five digits\" "
                       "port=\"Mixer\""));
    EXPECT_TRUE(listed("synth output plugged port=\"Synth\" output=closed"));
}

TEST_F(SimulatedWorldTest, PlugAndUnplugGoByNameAndRefusalsChangeNothing)
{
    MidiWorld& world = MidiWorld::instance();
    EXPECT_EQ(simulated->plug("mixer"), "");
    // Newly plugged devices go to the end: keyboard 0, deck 1, mixer 2. Once the keyboard is gone
    // the indexes close up, and the mixer moves from 2 to 1.
    EXPECT_EQ(WorldTesting::inputIndexOf("Mixer"), 2);
    EXPECT_EQ(simulated->unplug("keyboard"), "");
    EXPECT_EQ(WorldTesting::inputIndexOf("USB Keys"), -1);
    EXPECT_EQ(WorldTesting::inputIndexOf("Mixer"), 1);

    // Taken after the successful changes, so that the comparison below covers the three refused
    // calls alone.
    const std::uint64_t changes = world.deviceChangeCount();
    EXPECT_EQ(simulated->plug("deck"), "'deck' is already plugged in");
    EXPECT_EQ(simulated->unplug("keyboard"), "'keyboard' is not plugged in");
    EXPECT_NE(simulated->plug("nobody").find("no unit, device or virtual port is named 'nobody' (known: keyboard, "
                                             "deck, mixer, synth)"),
              std::string::npos);
    EXPECT_EQ(world.deviceChangeCount(), changes);
    // The inputs left are those of deck and mixer; the outputs are those of deck, synth and mixer.
    EXPECT_EQ(world.deviceCount(/*isInput*/ true), 2u);
    EXPECT_EQ(world.deviceCount(/*isInput*/ false), 3u);

    EXPECT_EQ(simulated->plug("keyboard"), "");
    EXPECT_EQ(WorldTesting::inputIndexOf("USB Keys"), 2) << "a device plugged again comes last";
    EXPECT_TRUE(listed("mixer unit plugged"));
}

TEST_F(SimulatedWorldTest, SendFeedsWholeMessagesIntoAnOpenedInputInOrder)
{
    OpenedInput keyboard("USB Keys");
    OpenedInput deck("Deck One");
    // The messages are three, six, one and two bytes long. They must arrive with exactly these
    // lengths, so the two-byte one may not gain a padding byte.
    const std::vector<Bytes> messages = {{0x90, 0x3C, 0x7F}, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, {0xF8}, {0xC0, 0x05}};
    EXPECT_EQ(simulated->send("keyboard", messages), "");
    EXPECT_EQ(simulated->send("deck", {{0xB0, 0x07, 0x40}}), "");
    // Waiting comes before reading: received() is compared as a whole, so it has to be complete by
    // then.
    ASSERT_TRUE(keyboard.waitFor(messages.size()));
    EXPECT_EQ(keyboard.received(), messages);
    ASSERT_TRUE(deck.waitFor(1));
    EXPECT_EQ(deck.received(), (std::vector<Bytes>{{0xB0, 0x07, 0x40}}));
    EXPECT_TRUE(listed("keyboard input plugged port=\"USB Keys\" input=open"));
}

TEST_F(SimulatedWorldTest, SendIsRefusedWhereNothingCouldArrive)
{
    // This input is open, so a send that wrongly took the port name "Deck One" for a world name
    // would have somewhere to arrive.
    OpenedInput deck("Deck One");
    const std::vector<Bytes> note = {{0x90, 0x3C, 0x7F}};
    EXPECT_EQ(simulated->send("synth", note), "'synth' is an output: the program sends to it, nothing can be sent from it");
    EXPECT_EQ(simulated->send("mixer", note), "'mixer' is not plugged in: nothing was sent");
    // The keyboard is plugged in here, but the test opens no input on it, which is a refusal of
    // its own beside the wrong direction and the missing plug.
    EXPECT_EQ(simulated->send("keyboard", note), "the program has not opened the input of 'keyboard': nothing was sent");
    EXPECT_NE(simulated->send("Deck One", note).find("no unit, device or virtual port is named 'Deck One'"),
              std::string::npos)
        << "devices go by their world name, not their port name";
    EXPECT_TRUE(deck.received().empty());
}

TEST_F(SimulatedWorldTest, AWatchSeesWhatIsSentToItsOutputsFromItsStartOn)
{
    OpenedOutput synth("Synth");
    OpenedOutput deckOut("Deck One");
    synth.send(0x004080); // before the watch
    std::string error;
    const std::unique_ptr<SimulatedWorld::Watch> watch = simulated->watch({"synth", "deck"}, error);
    ASSERT_TRUE(watch) << error;
    // A short message is packed with its status in the lowest byte, so 0x7F3C90 comes out of the
    // watch as 90 3C 7F.
    synth.send(0x7F3C90);
    deckOut.send(0x0107B0);
    deckOut.sendLong({0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, 0x0D, 0xF7});

    // A single watch merges both outputs in the order of sending. The port of a message is the
    // world name the watch was asked for, "deck", and not the port name "Deck One".
    const auto messages = take(*watch, 3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].port, "synth");
    EXPECT_EQ(messages[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(messages[1].port, "deck");
    EXPECT_EQ(messages[1].bytes, (Bytes{0xB0, 0x07, 0x01}));
    EXPECT_EQ(messages[2].bytes, (Bytes{0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, 0x0D, 0xF7}));
    SimulatedWorld::Watch::Message more;
    // A zero timeout asks for what is there already. Finding nothing shows that the message sent
    // before the watch was not slipped in and that none came twice.
    EXPECT_FALSE(watch->next(more, std::chrono::milliseconds(0)));
}

TEST_F(SimulatedWorldTest, AWatchFollowsAUnitThroughUnplugAndReplug)
{
    std::string error;
    const std::unique_ptr<SimulatedWorld::Watch> watch = simulated->watch({"deck"}, error);
    ASSERT_TRUE(watch) << error;
    ASSERT_EQ(simulated->unplug("deck"), "");
    ASSERT_EQ(simulated->plug("deck"), "");
    // Opened only after the replug, so the message goes to the newly plugged device. The watch was
    // made on the earlier one and has to find the new one by its world name.
    OpenedOutput deckOut("Deck One");
    deckOut.send(0x7F3C90);
    const auto messages = take(*watch, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));
}

// Watches made and dropped while the program sends: each sees, from its
// start, every message once and in order, whether or not others watch.
TEST_F(SimulatedWorldTest, WatchesComeAndGoWhileTheProgramSends)
{
    // The sender loops without a pause, so the log needs a bound to keep it from growing for as
    // long as the test runs.
    MidiWorld::instance().setSentLimit(1024);
    OpenedOutput synth("Synth");
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // Numbers the messages with 14 bits, high part in the first data byte: n = 300 is sent as
        // B0 02 2C, and numberOf turns that back into (2 << 7) | 44 = 300.
        for (std::uint32_t n = 0; sending.load(); ++n)
            synth.send(0xB0u | ((n >> 7) & 0x7Fu) << 8 | (n & 0x7Fu) << 16);
    });
    const auto numberOf = [](const Bytes& bytes) { return (bytes[1] << 7) | bytes[2]; };
    constexpr std::size_t kPerWatch = 20;
    // Holds the watch of the latest even round. Assigning the next one drops the old, so from
    // round 1 on a new watch has an older one beside it that nobody reads any more.
    std::unique_ptr<SimulatedWorld::Watch> longLived;
    for (int round = 0; round < 40; ++round) {
        std::string error;
        std::unique_ptr<SimulatedWorld::Watch> watch = simulated->watch({"synth"}, error);
        ASSERT_TRUE(watch) << error;
        const auto messages = take(*watch, kPerWatch);
        ASSERT_EQ(messages.size(), kPerWatch) << "round " << round;
        // The first number depends on when the watch began, so only the steps between neighbours
        // are compared. The mask covers the wrap, where 16383 is followed by 0.
        for (std::size_t i = 1; i < messages.size(); ++i)
            ASSERT_EQ(numberOf(messages[i].bytes), (numberOf(messages[i - 1].bytes) + 1) & 0x3FFF)
                << "round " << round << ", message " << i;
        // Every other round one watch stays while the next ones come and go.
        if (round % 2 == 0)
            longLived = std::move(watch);
    }
    // The flag must fall before the join, since the sender's loop has no other end. The join in
    // turn comes before synth, which the thread uses by reference, is destroyed.
    sending = false;
    sender.join();
}

TEST_F(SimulatedWorldTest, WatchingAnInputOrAnUnknownPortIsRefused)
{
    std::string error;
    // One unsuitable name refuses the whole watch, even though synth alone could be watched.
    EXPECT_FALSE(simulated->watch({"synth", "keyboard"}, error));
    EXPECT_EQ(error, "'keyboard' is an input: the program sends nothing to it");
    EXPECT_FALSE(simulated->watch({"nobody"}, error));
    EXPECT_NE(error.find("named 'nobody'"), std::string::npos);
}

TEST_F(SimulatedWorldTest, VirtualPortsAreFedOnTheirToSideAndWatchedOnTheirFromSide)
{
    // The sides are named from outside: others send to the To side, where the program receives,
    // and read from the From side, where the program sends.
    ConnectedVirtualPort in(u"Mivano0100", ZMIDI_SIDE_TO, u"VNX.7 Mivano");
    ConnectedVirtualPort out(u"Mivano0101", ZMIDI_SIDE_FROM, u"VNX.7 Mivano");

    EXPECT_EQ(simulated->send("To VNX.7 Mivano", {{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0xF7}}), "");
    // A virtual port answers to its display name and to its id. Both sends reach the same
    // connection, behind one another.
    EXPECT_EQ(simulated->send("Mivano0100", {{0xB0, 0x01, 0x02}}), "");
    Bytes bytes;
    ASSERT_TRUE(in.receive(bytes));
    EXPECT_EQ(bytes, (Bytes{0x90, 0x3C, 0x7F}));
    ASSERT_TRUE(in.receive(bytes));
    EXPECT_EQ(bytes, (Bytes{0xF0, 0x01, 0xF7}));
    ASSERT_TRUE(in.receive(bytes));
    EXPECT_EQ(bytes, (Bytes{0xB0, 0x01, 0x02}));

    out.send(0x004080); // before the watch
    std::string error;
    const std::unique_ptr<SimulatedWorld::Watch> watch = simulated->watch({"From VNX.7 Mivano"}, error);
    ASSERT_TRUE(watch) << error;
    out.send(0x7F3C90);
    const auto messages = take(*watch, 1);
    ASSERT_EQ(messages.size(), 1u);
    // The watch was asked for by display name, but the message reports the id of the port.
    EXPECT_EQ(messages[0].port, "Mivano0101");
    EXPECT_EQ(messages[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));

    EXPECT_EQ(simulated->send("Mivano0101", {{0xF8}}),
              "virtual port 'Mivano0101' has no To side: other programs only read from it");
    EXPECT_FALSE(simulated->watch({"Mivano0100"}, error));
    EXPECT_EQ(error, "virtual port 'Mivano0100' has no From side: the program only reads from it");
    EXPECT_TRUE(listed("virtual Mivano0100 to=\"To VNX.7 Mivano\" connections=1"));
    EXPECT_TRUE(listed("virtual Mivano0101 from=\"From VNX.7 Mivano\" connections=1"));
}

TEST_F(SimulatedWorldTest, AWatchOfAVirtualPortKeepsItsPlaceAcrossTheLimitAndReportsWhatItFellBehindOn)
{
    // A limit this small lets a handful of messages overrun what the From side keeps. Of the six
    // sent next, numbers 0 and 1 are dropped and 2 to 5 remain, yet the watch must start behind
    // all six.
    VirtualMidiBus::instance().setFromLimit(4);
    ConnectedVirtualPort out(u"Mivano0101", ZMIDI_SIDE_FROM, u"VNX.7 Mivano");
    for (std::uint32_t i = 0; i < 6; ++i)
        out.send(0xB0 | (i << 8)); // before the watch, more than the side keeps
    std::string error;
    const std::unique_ptr<SimulatedWorld::Watch> watch = simulated->watch({"Mivano0101"}, error);
    ASSERT_TRUE(watch) << error;
    SimulatedWorld::Watch::Message message;
    EXPECT_FALSE(watch->next(message, std::chrono::milliseconds(0))) << "what was sent before is not news";

    // Taken as they come, well past the limit: each once, in order.
    for (std::uint32_t i = 0; i < 10; ++i) {
        // Ten messages pass through a side that keeps four, but each is taken before the next is
        // sent. The backlog never exceeds one, so nothing may count as lost.
        out.send(0x90 | (i << 8));
        const auto messages = take(*watch, 1);
        ASSERT_EQ(messages.size(), 1u) << "message " << i;
        EXPECT_EQ(messages[0].bytes, (Bytes{0x90, static_cast<std::uint8_t>(i), 0x00}));
    }
    EXPECT_FALSE(watch->next(message, std::chrono::milliseconds(0)));
    EXPECT_EQ(watch->lost(), 0u);

    // Fallen behind: the newest four remain, the six before them are reported lost.
    for (std::uint32_t i = 0; i < 10; ++i)
        out.send(0x80 | (i << 8));
    // With ten sent and four kept, numbers 6 to 9 are still there: the watch skips ahead to 6 and
    // reports 10 - 4 = 6 as lost.
    const auto behind = take(*watch, 4);
    ASSERT_EQ(behind.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(behind[i].bytes, (Bytes{0x80, static_cast<std::uint8_t>(6 + i), 0x00}));
    EXPECT_EQ(watch->lost(), 6u);
    EXPECT_FALSE(watch->next(message, std::chrono::milliseconds(0)));

    // And from there on nothing is skipped or repeated.
    out.send(0xF8);
    const auto after = take(*watch, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].bytes, Bytes{0xF8});
    EXPECT_FALSE(watch->next(message, std::chrono::milliseconds(0)));
    // The count is a running total: reading it does not clear it, and a message that arrives in
    // time does not raise it.
    EXPECT_EQ(watch->lost(), 6u);
}

TEST_F(SimulatedWorldTest, AWatchReadsAVirtualPortMadeAgainUnderItsIdFromItsStart)
{
    std::string error;
    // Declared outside the block, so the watch outlives the first connection and the port it was
    // made on.
    std::unique_ptr<SimulatedWorld::Watch> watch;
    {
        ConnectedVirtualPort out(u"Mivano0101", ZMIDI_SIDE_FROM, u"VNX.7 Mivano");
        for (std::uint32_t i = 0; i < 5; ++i)
            out.send(0xB0 | (i << 8));
        watch = simulated->watch({"Mivano0101"}, error);
        ASSERT_TRUE(watch) << error;
    }
    ASSERT_TRUE(VirtualMidiBus::instance().removePort(u"Mivano0101"));
    ConnectedVirtualPort again(u"Mivano0101", ZMIDI_SIDE_FROM, u"VNX.7 Mivano");
    // This is the first message of the new port, while the watch had its place behind five
    // messages of the old one. Had it kept that place, it would skip this message; had it counted
    // the difference, lost() would not be 0.
    again.send(0x7F3C90);
    const auto messages = take(*watch, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(watch->lost(), 0u);
}

TEST_F(SimulatedWorldTest, AVirtualPortNobodyListensToTakesNothing)
{
    // The port is added to the bus directly and nobody connects to it. It does have a To side, so
    // the refusal rests on the missing connection alone.
    ASSERT_EQ(VirtualMidiBus::instance().addPort({u"Other0100", ZMIDI_SIDE_TO, u"", u"To Other"}), ZMIDI_OK);
    EXPECT_EQ(simulated->send("To Other", {{0xF8}}), "nothing is connected to virtual port 'To Other': nothing was sent");
}

TEST_F(SimulatedWorldTest, AUnitOfTheFileAnswersAsItsResponderSays)
{
    ASSERT_EQ(simulated->plug("mixer"), "");
    // The input is opened before the requests go out, so that the answers have somewhere to
    // arrive.
    OpenedInput mixerIn("Mixer");
    OpenedOutput mixerOut("Mixer");
    // Asks for characters 0 to 5 of the serial number 200001. The responder of the mixer leaves
    // out the last, so six requests bring five answers.
    for (int character = 0; character < 6; ++character)
        mixerOut.sendLong(SimulatedControllerUnit::serialRequest(character));
    ASSERT_TRUE(mixerIn.waitFor(5));
    const std::vector<Bytes> answers = mixerIn.received();
    EXPECT_EQ(answers.size(), 5u) << "five digits: the last character goes unanswered";
    // The last byte is the character itself: 0x32 is the ASCII code of '2', the first digit of
    // 200001.
    EXPECT_EQ(answers.front(), (Bytes{0x90, 0x7F, 0x32}));
}

} // namespace

namespace {

// Runs without the fixture, on the example file itself, so it resets MidiWorld on its own. The
// inner block ends the demo world before the second reset.
TEST(DemoWorldTest, TheDemonstrationWorldPlugsTwoDecksAMixerAKeyboardAndASynth)
{
    Platform::MidiWorld::instance().reset();
    {
        Platform::SimulatedWorld demo(Platform::readWorldFile(std::string(VNX_EXAMPLES_DIR) + "/demo-world.ini"));
        demo.apply();
        EXPECT_EQ(WorldTesting::inputIndexOf("VNX.7d"), 0);
        // Both decks are of the same model; the prefix keeps their port names apart, so a search
        // by name can find either.
        EXPECT_EQ(WorldTesting::inputIndexOf("2- VNX.7d"), 1);
        EXPECT_EQ(WorldTesting::inputIndexOf("VNX.7m"), 2);
        EXPECT_EQ(WorldTesting::inputIndexOf("USB Keyboard"), 3);
        // The three units take outputs 0 to 2. The keyboard adds an input only and the synth an
        // output only, which makes four of each.
        EXPECT_EQ(WorldTesting::outputIndexOf("Synth"), 3);
        EXPECT_EQ(Platform::midiInGetNumDevs(), 4u);
        EXPECT_EQ(Platform::midiOutGetNumDevs(), 4u);
    }
    Platform::MidiWorld::instance().reset();
}

} // namespace
