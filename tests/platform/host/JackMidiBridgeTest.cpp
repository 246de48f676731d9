// The JACK bridge against a real server: another client stands for the
// hardware and the music programs.

#include "tests/platform/host/JackBridgeTestSupport.h"

#include "platform/host/HostPortNames.h"
#include "tests/foundation/EnvVar.h"

#include <algorithm>
#include <map>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

// Helpers that return a value check with EXPECT, because a fatal ASSERT needs a void function. A
// failed wait is recorded but the helper still returns, so tests assert again on what they cannot
// go on without.
class JackMidiBridgeTest : public JackBridgeFixture {
protected:
    // A program with one MIDI port each way, as a synthesizer has.
    std::unique_ptr<JackTestClient> synth()
    {
        auto client = std::make_unique<JackTestClient>(jack(), "Synth", std::vector<std::string>{"midi_in"},
                                                       std::vector<std::string>{"midi_out"});
        EXPECT_TRUE(client->isOpen()) << client->failure();
        // Directions turn round between the two sides: what the client sends from is an input of
        // the program, and what it receives on is an output.
        EXPECT_TRUE(listed(client->port("midi_out"), true));
        EXPECT_TRUE(listed(client->port("midi_in"), false));
        return client;
    }

    // A message of exactly size bytes, F0 and F7 included, so size must be at least 2. The seed
    // shifts the pattern, which lets messages of one length be told apart: sysEx(6, 1) is F0 08 0F
    // 16 1D F7.
    static Bytes sysEx(std::size_t size, std::uint8_t seed)
    {
        Bytes bytes(size);
        bytes.front() = 0xF0;
        // Written as i + 1 < size so that nothing is subtracted from an unsigned size; the mask
        // keeps the data below 80, where no byte can pass for a status.
        for (std::size_t i = 1; i + 1 < size; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
        bytes.back() = 0xF7;
        return bytes;
    }

    // The synthesizer's input, opened by the program and connected.
    std::unique_ptr<ProgramOutput> openedOutput(JackTestClient& client)
    {
        auto output = std::make_unique<ProgramOutput>(client.port("midi_in"));
        EXPECT_TRUE(output->isOpen());
        // Waits for the connection as well as the open, so messages the caller sends next can go
        // out in the cycles that follow.
        EXPECT_TRUE(connected(client, "to " + client.port("midi_in")));
        return output;
    }

    std::string pathOf(const std::string& name, bool isInput)
    {
        std::string path;
        const int index = deviceIndex(name, isInput);
        EXPECT_GE(index, 0) << name;
        // An unlisted device has a negative index, which the cast would turn into a huge one. The
        // path then stays empty and the failure is already recorded.
        if (index >= 0) {
            EXPECT_EQ(world.driverInterfacePath(isInput, static_cast<std::uint32_t>(index), path), MMSYSERR_NOERROR);
        }
        return path;
    }

    // Drops the frame of each event, so that contents and order can be compared whatever cycle
    // they came in.
    static std::vector<Bytes> bytesOf(const std::vector<JackTestClient::Event>& events)
    {
        std::vector<Bytes> result;
        for (const auto& event : events)
            result.push_back(event.bytes);
        return result;
    }
};

TEST_F(JackMidiBridgeTest, AnotherClientsPortsAreDevicesThatComeAndGoWithThem)
{
    // Read before synth(), which returns once both ports are listed: those two arrivals are the
    // changes counted below.
    const std::uint64_t changesBefore = world.deviceChangeCount();
    auto client = synth();
    const std::string in = client->port("midi_out");
    const std::string out = client->port("midi_in");

    // Both ports are of one program: they share its path, as a unit's do.
    EXPECT_EQ(pathOf(in, true), hostInterfacePath("jack", client->name()));
    EXPECT_EQ(pathOf(out, false), pathOf(in, true));
    EXPECT_GE(world.deviceChangeCount(), changesBefore + 2);

    // A port the program registers later comes too, and goes when it goes.
    ASSERT_TRUE(client->registerSpare("extra", true));
    // The spare is a port the client receives on, so it is looked for among the program's outputs.
    EXPECT_TRUE(listed(client->port("extra"), false));
    ASSERT_TRUE(client->unregisterSpare("extra"));
    EXPECT_TRUE(listed(client->port("extra"), false, false));

    // This program's own ports are no devices of it.
    bus.addPort({u"Mivano0100", ZMIDI_SIDE_BOTH, u"From VNX.7 Mivano", u"To VNX.7 Mivano"});
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] { return client->hasPort(bridge->clientName() + ":From VNX.7 Mivano"); }, 30s));
    // The client seeing the port does not mean the bridge has looked at it yet. Without this wait
    // the counts of 1 could pass before a wrongly listed port showed up.
    EXPECT_TRUE(bridge->waitUntilSettled(30s));
    EXPECT_EQ(world.deviceCount(true), 1u);
    EXPECT_EQ(world.deviceCount(false), 1u);

    client->close();
    EXPECT_TRUE(listed(in, true, false));
    EXPECT_TRUE(listed(out, false, false));
}

TEST_F(JackMidiBridgeTest, ADeviceIsConnectedOnlyWhileTheProgramHasItOpen)
{
    auto client = synth();
    // The bridge names its port after the device, with "from" for what the program receives and
    // "to" for what it sends.
    const std::string ours = bridge->clientName() + ":from " + client->port("midi_out");
    EXPECT_FALSE(client->hasPort(ours));
    {
        ProgramInput input(client->port("midi_out"));
        ASSERT_TRUE(input.isOpen());
        EXPECT_TRUE(ThreadTestSupport::eventually([&] { return client->hasPort(ours); }, 30s));
        // Sent until it arrives: the connection is made just after the open.
        EXPECT_TRUE(ThreadTestSupport::eventually(
            [&] {
                // An event sent before the connection exists goes nowhere, so it is repeated, with
                // 50 ms for each try. Several may arrive in the end, which is why one is enough
                // and the contents are not compared.
                client->send("midi_out", {0xB0, 0x07, 0x40});
                return input.waitForCount(1, 50ms);
            },
            30s));
    }
    // Leaving the block closed the input; the bridge drops the port a little later, hence the
    // wait.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return !client->hasPort(ours); }, 30s));

    const std::string toSynth = bridge->clientName() + ":to " + client->port("midi_in");
    EXPECT_FALSE(client->hasPort(toSynth));
    {
        ProgramOutput output(client->port("midi_in"));
        ASSERT_TRUE(output.isOpen());
        // What goes right after the open still arrives.
        EXPECT_EQ(output.sendShort({0x90, 0x3C, 0x7F}), MMSYSERR_NOERROR);
        EXPECT_TRUE(ThreadTestSupport::eventually([&] { return client->hasPort(toSynth); }, 30s));
        EXPECT_TRUE(client->waitForCount("midi_in", 1));
    }
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return !client->hasPort(toSynth); }, 30s));
    // Compared after the port has gone, so it also shows that closing the output sent nothing
    // more.
    EXPECT_EQ(bytesOf(client->received("midi_in")), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}));
}

TEST_F(JackMidiBridgeTest, AConnectionOfAnOpenDeviceThatJackTookIsMadeAgainAtTheNextLook)
{
    // As when a program ends and starts again with the same ports between
    // two looks of the bridge: the device stays, its connection went.
    auto client = synth();
    ProgramInput input(client->port("midi_out"));
    ASSERT_TRUE(input.isOpen());
    // The port's short name, which connected() takes; disconnect() below needs it with the
    // bridge's client name in front.
    const std::string ours = "from " + client->port("midi_out");
    ASSERT_TRUE(connected(*client, ours));
    ASSERT_TRUE(client->disconnect(client->port("midi_out"), bridge->clientName() + ":" + ours));
    // Gives the disconnection time to take effect before the next note goes out. The second wait
    // below gives that note time to arrive if it still could.
    ASSERT_TRUE(client->waitForCycles(3));
    // Velocity 1 marks the note that must vanish and 2 the one that must arrive, so the comparison
    // at the end would also catch the first turning up late.
    ASSERT_TRUE(client->send("midi_out", {0x90, 0x3C, 0x01}));
    ASSERT_TRUE(client->waitForCycles(3));
    EXPECT_TRUE(input.messages().empty()) << "nothing arrives while it is not connected";

    ASSERT_TRUE(client->registerSpare("spare", true)); // any change makes the bridge look
    ASSERT_TRUE(listed(client->port("spare"), false));
    // The spare being listed proves that the bridge has looked, not that the connection is back; a
    // note sent too early would be lost and the wait below would fail.
    ASSERT_TRUE(settled(*client));
    ASSERT_TRUE(client->send("midi_out", {0x90, 0x3C, 0x02}));
    ASSERT_TRUE(input.waitForCount(1));
    EXPECT_EQ(input.messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x02}}));
}

TEST_F(JackMidiBridgeTest, MidiOfAnotherClientArrivesWholeAndInOrder)
{
    auto client = synth();
    ProgramInput input(client->port("midi_out"));
    ASSERT_TRUE(input.isOpen());
    // Needed before the first event: what the client sends while nothing is connected to its port
    // is not kept for later.
    ASSERT_TRUE(connected(*client, "from " + client->port("midi_out")));

    // Short messages of one, two and three bytes stand before the long ones and another follows,
    // so a long message overtaken by a short one shows. Each long one has its own seed, so
    // mixed-up pieces show too.
    const std::vector<Bytes> sent = {
        {0x90, 0x3C, 0x7F}, {0xB1, 0x07, 0x40}, {0xC2, 0x05}, {0xF8}, {0xE0, 0x00, 0x40},
        sysEx(6, 1),        sysEx(1024, 2),     sysEx(1025, 3), sysEx(4096, 4), sysEx(16384, 5),
        {0x80, 0x3C, 0x40},
    };
    for (const Bytes& bytes : sent)
        ASSERT_TRUE(client->send("midi_out", bytes));
    // The wait ends once the number is reached; the comparison then checks contents, order and
    // that no extra message is among them.
    ASSERT_TRUE(input.waitForCount(sent.size())) << input.messages().size() << " of " << sent.size();
    EXPECT_EQ(input.messages(), sent);
}

TEST_F(JackMidiBridgeTest, WhatTheProgramSendsReachesTheOtherClientWholeAndInOrder)
{
    auto client = synth();
    ProgramOutput output(client->port("midi_in"));
    // No wait for the connection here: messages sent right after the open are held until the port
    // can deliver them.
    ASSERT_TRUE(output.isOpen());
    std::vector<Bytes> sent;
    for (const Bytes& bytes : std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xC2, 0x05}, {0xF8}, {0xB0, 0x07, 0x00}}) {
        ASSERT_EQ(output.sendShort(bytes), MMSYSERR_NOERROR);
        sent.push_back(bytes);
    }
    // Long messages use another call than short ones, yet all must arrive in one common order. The
    // seed is the size cut to a byte, 6, 0 and 0, so the last two differ by length.
    for (std::size_t size : {6u, 1024u, 16384u}) {
        const Bytes bytes = sysEx(size, static_cast<std::uint8_t>(size));
        ASSERT_EQ(output.sendLong(bytes), MMSYSERR_NOERROR);
        sent.push_back(bytes);
    }
    ASSERT_EQ(output.sendShort({0x80, 0x3C, 0x40}), MMSYSERR_NOERROR);
    sent.push_back({0x80, 0x3C, 0x40});
    ASSERT_TRUE(client->waitForCount("midi_in", sent.size())) << client->received("midi_in").size();
    EXPECT_EQ(bytesOf(client->received("midi_in")), sent);
}

TEST_F(JackMidiBridgeTest, ANoteOnWithVelocityZeroArrivesAsANoteOffInEitherForm)
{
    // JACK passes it as it is; PipeWire's JACK makes 80 3C 40 of it.
    auto client = synth();
    ProgramInput input(client->port("midi_out"));
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] {
            // Repeated because the connection may not be there yet; the first arrival is the one
            // examined.
            client->send("midi_out", {0x93, 0x3C, 0x00});
            return input.waitForCount(1, 50ms);
        },
        30s));
    const Bytes got = input.messages().front();
    // Fatal, because the bytes are indexed next.
    ASSERT_EQ(got.size(), 3u);
    // In the note-off form the release velocity is left open; channel and key must be those that
    // were sent.
    const bool noteOff = got == Bytes{0x93, 0x3C, 0x00} || (got[0] == 0x83 && got[1] == 0x3C);
    EXPECT_TRUE(noteOff) << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
}

TEST_F(JackMidiBridgeTest, AtMostAThousandEventsGoInOneCycleAndTheRestInTheNext)
{
    auto client = synth();
    const auto output = openedOutput(*client);
    ASSERT_TRUE(output->isOpen());
    // At 1000 a cycle this takes at least four cycles: three full ones and one of 500. Sends that
    // overlap running cycles may spread it over more.
    constexpr int kSent = 3500;
    // The number is split over the two data bytes, so 200 goes as 90 01 48 and a lost, doubled or
    // swapped message can be named.
    for (int n = 0; n < kSent; ++n)
        ASSERT_EQ(output->sendShort({0x90, static_cast<std::uint8_t>(n >> 7), static_cast<std::uint8_t>(n & 0x7F)}),
                  MMSYSERR_NOERROR);
    ASSERT_TRUE(client->waitForCount("midi_in", kSent)) << client->received("midi_in").size();
    const auto events = client->received("midi_in");
    std::map<std::uint32_t, int> perCycle;
    for (int n = 0; n < kSent; ++n) {
        const Bytes expected = {0x90, static_cast<std::uint8_t>(n >> 7), static_cast<std::uint8_t>(n & 0x7F)};
        ASSERT_EQ(events[static_cast<std::size_t>(n)].bytes, expected) << "message " << n;
        // Events of one period share a quotient: with 1024 frames a period, frame 2047 belongs to
        // cycle 1 and frame 2048 to cycle 2.
        ++perCycle[events[static_cast<std::size_t>(n)].frame / client->bufferSize()];
    }
    EXPECT_EQ(events.size(), static_cast<std::size_t>(kSent));
    EXPECT_GE(perCycle.size(), 4u);
    for (const auto& [cycle, count] : perCycle)
        EXPECT_LE(count, 1000) << "cycle " << cycle;
}

// Numbered short messages: 18 bits in the channel and two data bytes.
Bytes numbered(int n)
{
    // The channel holds the top four bits and the data bytes seven each: 20000 becomes 91 1C 20.
    // Numbers repeat from 262144 on, so a test must stay below that.
    return {static_cast<std::uint8_t>(0x90 | ((n >> 14) & 0x0F)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

// Resumes a paused server however the test ends.
struct PausedServer {
    explicit PausedServer(const JackTestServer& server) : server(server) { server.pause(); }
    ~PausedServer() { server.resume(); }
    // Held by reference, so the server has to outlive this object.
    const JackTestServer& server;
};

// The count in each report of a loss on the port, or -1 for a line that is
// no such report.
std::vector<long long> lossCounts(const std::vector<std::string>& lines, const std::string& port)
{
    const std::string head = "JACK: MIDI to '" + port + "' was sent faster than JACK took it; ";
    const std::string tail = " message(s) lost.";
    std::vector<long long> counts;
    for (const std::string& line : lines) {
        // The size is tested first and must be strictly larger: this leaves room for at least one
        // character between head and tail, and keeps the subtraction for the tail from wrapping
        // round on a short line.
        const bool framed = line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
                            line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        const std::string number = framed ? line.substr(head.size(), line.size() - head.size() - tail.size()) : "";
        // Checked before the conversion, since std::stoll throws on text that does not start with
        // a number and ignores anything after the digits.
        const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        // A foreign line keeps its place as -1 instead of being skipped, so the check that all
        // counts are positive fails on it.
        counts.push_back(digits ? std::stoll(number) : -1);
    }
    return counts;
}

// Splits at line feeds and leaves them out. Empty lines are kept, while text after the last line
// feed is not: "a\nb" gives just "a".
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    // The start moves before the next search, which depends on it; the other way round the same
    // line feed would be found again.
    for (std::size_t end = text.find('\n'); end != std::string::npos; from = end + 1, end = text.find('\n', from))
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// A server of the test's own with long periods: the rings, which hold what
// JACK carries in a stretch of time, hold few messages, and nothing the test
// waits for depends on another test's server.
TEST(JackRingLossTest, MidiSentFasterThanJackTakesItIsLostOnlyWithReportsInTheErrorListAndOnStandardError)
{
    if (!JackTestServer::available())
        GTEST_SKIP() << JackTestServer::kMissing;
    JackTestServer::Options options;
    options.periodFrames = 4096;
    BridgeOnOwnServer own(options);
    ASSERT_NE(own.bridge, nullptr) << own.failure;
    JackTestServer& server = own.server;
    ThreadTestSupport::ErrorCapture& errors = own.errors;
    std::unique_ptr<JackMidiBridge>& bridge = own.bridge;
    MidiWorld& world = MidiWorld::instance();
    JackTestClient client(*server.library(), "Synth", {"midi_in"}, {});
    ASSERT_TRUE(client.isOpen()) << client.failure();
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return deviceIndex(client.port("midi_in"), false) >= 0; }, 30s));
    ProgramOutput output(client.port("midi_in"));
    ASSERT_TRUE(output.isOpen());
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] { return client.hasPort(bridge->clientName() + ":to " + client.port("midi_in")); }, 30s));
    // The port must be there and the bridge at rest before its ring is measured and the server
    // held.
    ASSERT_TRUE(bridge->waitUntilSettled(30s) && client.waitForCycles(3));

    // No cycle runs: what the program sends waits in the port's ring until
    // it is full (a short message takes 7 bytes of it).
    const std::size_t ringBytes = bridge->takeRingUse().capacity;
    ASSERT_GT(ringBytes, 0u);
    // What fits in the ring and 5000 more: with a ring of 65536 bytes that is 9362 + 5000 = 14362
    // messages.
    const int sent = static_cast<int>(ringBytes / 7 + 5000);
    ASSERT_LT(sent, 1 << 18) << "numbered() counts so far";
    // Started before the first loss, because the reports are printed while it is going on.
    testing::internal::CaptureStderr();
    // A cycle the server began just before it stopped may still run late and
    // take up to a cycle's events out of the ring while the program sends.
    std::uint64_t movedWhileHeld = 0;
    {
        PausedServer paused(server);
        // Read once the server is held, so that the difference below covers just what a late cycle
        // takes out during the sending.
        const std::uint64_t movedBefore = bridge->counts().movedOut;
        // The calls succeed even for messages that find the ring full: a loss is counted and
        // reported, not returned to the sender.
        for (int n = 0; n < sent; ++n)
            ASSERT_EQ(output.sendShort(numbered(n)), MMSYSERR_NOERROR);
        // Taken before the server resumes, as the cycles after that empty the ring and would be
        // counted too.
        movedWhileHeld = bridge->counts().movedOut - movedBefore;
        EXPECT_TRUE(ThreadTestSupport::eventually([&] { return errors.count() > 0; }, 30s))
            << "told while it happens, not once the server runs again";
    }
    const std::uint64_t lost = bridge->counts().lost;
    // A message taken out by a late cycle makes room for another, so it lowers the loss by at most
    // one: if 1000 moved, at least 4000 are lost.
    EXPECT_GE(lost + movedWhileHeld, 5000u) << movedWhileHeld << " moved out while the server was held";
    // Nothing more is sent until these have arrived, so the loss is final here and the rest is
    // exactly what the client must get.
    const std::size_t went = static_cast<std::size_t>(sent) - lost;
    EXPECT_TRUE(client.waitForCount("midi_in", went, 60s)) << client.receivedCount("midi_in") << " of " << went;
    // Every loss is told, in reports a second or more apart.
    auto toldSoFar = [&] {
        // A report covers the losses since the one before it, so it takes the sum of them all to
        // reach the bridge's own count.
        long long sum = 0;
        for (const long long count : lossCounts(errors.reports(), client.port("midi_in")))
            sum += count;
        return sum;
    };
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return toldSoFar() == static_cast<long long>(lost); }, 30s))
        << toldSoFar() << " told of " << lost;

    // Sent when the ring has emptied: the port must still work after an overflow, and this message
    // must arrive right behind the ones that went.
    ASSERT_EQ(output.sendShort({0x80, 0x3C, 0x40}), MMSYSERR_NOERROR);
    EXPECT_TRUE(client.waitForCount("midi_in", went + 1));
    const auto events = client.received("midi_in");
    // Fatal, since the loop below indexes up to went - 1 and back() needs an event.
    ASSERT_EQ(events.size(), went + 1);
    for (std::size_t n = 0; n < went; ++n)
        ASSERT_EQ(events[n].bytes, numbered(static_cast<int>(n))) << "what went is the first messages, in order";
    EXPECT_EQ(events.back().bytes, (Bytes{0x80, 0x3C, 0x40}));
    // The last message was not lost, so the count is the one read before it.
    EXPECT_EQ(bridge->counts().lost, lost);

    const std::vector<std::string> reports = errors.reports();
    const std::vector<std::string> printed = linesOf(testing::internal::GetCapturedStderr());
    for (const long long count : lossCounts(reports, client.port("midi_in")))
        EXPECT_GT(count, 0) << "only reports of the loss, each with its count";
    // Looks for each report among the printed lines; other lines on the standard error do not
    // matter.
    for (const std::string& report : reports)
        EXPECT_NE(std::find(printed.begin(), printed.end(), report), printed.end())
            << "on the standard error as well: " << report;
    // The program's handle and the client close first, then the bridge goes while its server still
    // runs. The world is a single instance shared by the whole process, so it is reset for the
    // tests that follow.
    output.close();
    client.close();
    bridge.reset();
    world.reset();
}

TEST_F(JackMidiBridgeTest, ASystemExclusiveMessageLongerThanJacksLargestEventIsRefusedWithOneReport)
{
    // Captures from before the first send, so that the count at the end covers both refusals.
    ThreadTestSupport::ErrorCapture errors;
    auto client = synth();
    const auto output = openedOutput(*client);
    ASSERT_TRUE(output->isOpen());

    // The send fails, as a driver refuses what its system cannot carry.
    const Bytes oversize = sysEx(40000, 9);
    // Refused twice on purpose: the second refusal must fail the same way but add no second
    // report.
    EXPECT_EQ(output->sendLong(oversize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(output->sendLong(oversize), MMSYSERR_INVALPARAM);
    const Bytes largest = sysEx(16384, 3);
    // Accepted on the same handle right after the refusals, which shows that they left the port
    // usable.
    EXPECT_EQ(output->sendLong(largest), MMSYSERR_NOERROR);
    ASSERT_EQ(output->sendShort({0x90, 0x3C, 0x7F}), MMSYSERR_NOERROR);
    ASSERT_TRUE(client->waitForCount("midi_in", 2));
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return errors.count() > 0; }, 30s));
    // Gives any part of the refused messages a few more cycles to turn up before the exact
    // comparison.
    EXPECT_TRUE(client->waitForCycles(4));
    EXPECT_EQ(bytesOf(client->received("midi_in")), (std::vector<Bytes>{largest, {0x90, 0x3C, 0x7F}}))
        << "nothing of the refused ones went";
    // Fatal, because the first report is read next.
    ASSERT_EQ(errors.count(), 1u) << "once for the port";
    EXPECT_NE(errors.reports()[0].find("for '" + client->port("midi_in") + "' was longer than JACK's largest event"),
              std::string::npos)
        << errors.reports()[0];
}

// A server of the test's own, which it ends.
TEST(JackServerGoneTest, TheServerGoingAwayUnplugsItsDevicesSaysSoOnceAndLeavesTheProgramRunning)
{
    if (!JackTestServer::available())
        GTEST_SKIP() << JackTestServer::kMissing;
    BridgeOnOwnServer own(JackTestServer::Options{});
    ASSERT_NE(own.bridge, nullptr) << own.failure;
    JackTestServer& server = own.server;
    ThreadTestSupport::ErrorCapture& errors = own.errors;
    std::unique_ptr<JackMidiBridge>& bridge = own.bridge;
    MidiWorld& world = MidiWorld::instance();
    JackTestClient synth(*server.library(), "Synth", {"midi_in"}, {"midi_out"});
    ASSERT_TRUE(synth.isOpen()) << synth.failure();
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return deviceIndex(synth.port("midi_out"), true) >= 0; }, 30s));
    ProgramInput input(synth.port("midi_out"));
    ProgramOutput output(synth.port("midi_in"));
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(output.isOpen());
    // The bridge's client name and the colon, in front of both port names awaited below.
    const std::string ours = bridge->clientName() + ":";
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] { return synth.hasPort(ours + "from " + synth.port("midi_out")) && synth.hasPort(ours + "to " + synth.port("midi_in")); },
        30s));
    // The server is stopped with both handles open, both ports present and the bridge at rest, so
    // what follows comes from the stop and not from a connection half made.
    ASSERT_TRUE(bridge->waitUntilSettled(30s));

    server.stop();
    // Devices of both directions must go, those the program has open included.
    EXPECT_TRUE(ThreadTestSupport::eventually(
        [&] { return world.deviceCount(true) == 0 && world.deviceCount(false) == 0; }, 30s));
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return errors.count() > 0; }, 30s));
    // The whole list is compared: one report in all, although two devices were open when the
    // server went.
    EXPECT_EQ(errors.reports(),
              std::vector<std::string>{kServerGone});
    // The program's handles fail as for any device unplugged while open.
    EXPECT_EQ(output.sendShort({0x90, 0x3C, 0x7F}), MIDIERR_NODEVICE);
    // Closing comes after the devices have gone, as a program would do it. The client is
    // abandoned, not closed as in the loss test, because its server has ended; the bridge and the
    // world follow in the same order as there.
    input.close();
    output.close();
    synth.abandon();
    bridge.reset();
    world.reset();
}

} // namespace
