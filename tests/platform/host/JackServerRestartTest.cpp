// The JACK server goes away and is started again under the same name while
// the program runs: the bridge lets go of its client, says so once, opens a
// new client when the server answers again, and brings its virtual ports and
// the other clients' ports back; over many restarts it keeps no descriptor
// or thread of an old client.

#include "tests/platform/host/JackBridgeTestSupport.h"

#include "platform/win/ZMidiLib.h"
#include "tests/foundation/EnvVar.h"
#include "tests/foundation/TestDeadlines.h"

#include <filesystem>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

std::size_t entriesIn(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

Bytes numbered(int n)
{
    return {static_cast<std::uint8_t>(0x90 | ((n >> 14) & 0x01)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

class JackServerRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!JackTestServer::available())
            GTEST_SKIP() << JackTestServer::kMissing;
        server = std::make_unique<JackTestServer>(true);
        ASSERT_TRUE(server->running()) << server->failure();
        named = std::make_unique<FoundationTesting::EnvVar>("JACK_DEFAULT_SERVER", server->name());
        world.reset();
        bus.reset();
        std::string why;
        bridge = JackMidiBridge::open(*server->library(), why, JackTestClient::uniqueName("VNX.7 Mivano"));
        ASSERT_NE(bridge, nullptr) << why;
        // The program's virtual port, open on its side for the whole test.
        const ZMIDI_PORT_INFO port{ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_BOTH, u"Mivano0100", u"From VNX.7 Mivano",
                                   u"To VNX.7 Mivano", 0, 0};
        ASSERT_EQ(ZMIDI_AddPort(&port), ZMIDI_OK);
        PZMIDI_PORT_INFO info = nullptr;
        ASSERT_EQ(ZMIDI_GetPortInfo(ZMIDI_GetPortCount() - 1, &info), ZMIDI_OK);
        ASSERT_EQ(ZMIDI_Connect(info, &busHandle), ZMIDI_OK);
        ZMIDI_DestroyInfo(info);
    }

    void TearDown() override
    {
        bridge.reset();
        world.reset();
        bus.reset();
        named.reset();
        server.reset();
    }

    const JackLibrary& jack() const { return *server->library(); }

    // A synthesizer's client on the server as it runs now: its notes reach
    // the program through the device the bridge plugged for it, and what
    // another program sends to the virtual port arrives on the program's
    // side of it. Numbered from `first`.
    void midiFlows(int first)
    {
        JackTestClient synth(jack(), "Synth", {"midi_in"}, {"midi_out"});
        ASSERT_TRUE(synth.isOpen()) << synth.failure();
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return deviceIndex(synth.port("midi_out"), true) >= 0; }));
        ProgramInput input(synth.port("midi_out"));
        ASSERT_TRUE(input.isOpen());
        const std::string fromSynth = bridge->clientName() + ":from " + synth.port("midi_out");
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return synth.hasPort(fromSynth); }));
        ASSERT_TRUE(bridge->waitUntilSettled(TestDeadlines::kEventDeadline) && synth.waitForCycles(3));
        constexpr int kNotes = 200;
        for (int n = first; n < first + kNotes; ++n)
            ASSERT_TRUE(synth.send("midi_out", numbered(n)));
        ASSERT_TRUE(input.waitForCount(kNotes));
        const auto got = input.messages();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kNotes));
        for (int n = 0; n < kNotes; ++n)
            ASSERT_EQ(got[static_cast<std::size_t>(n)], numbered(first + n)) << "none lost, doubled or reordered";

        // And what the program sends reaches the synthesizer.
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return deviceIndex(synth.port("midi_in"), false) >= 0; }));
        ProgramOutput output(synth.port("midi_in"));
        ASSERT_TRUE(output.isOpen());
        const std::string toSynth = bridge->clientName() + ":to " + synth.port("midi_in");
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return synth.hasPort(toSynth); }));
        ASSERT_TRUE(bridge->waitUntilSettled(TestDeadlines::kEventDeadline));
        for (int n = first; n < first + kNotes; ++n)
            ASSERT_EQ(output.sendShort(numbered(n)), MMSYSERR_NOERROR);
        ASSERT_TRUE(synth.waitForCount("midi_in", kNotes));
        const auto sent = synth.received("midi_in");
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(kNotes));
        for (int n = 0; n < kNotes; ++n)
            ASSERT_EQ(sent[static_cast<std::size_t>(n)].bytes, numbered(first + n)) << "none lost, doubled or reordered";

        // The virtual port is a JACK port again; connections to it were the
        // old server's, so another program connects anew.
        JackTestClient music(jack(), "Music", {}, {"out"});
        ASSERT_TRUE(music.isOpen()) << music.failure();
        const std::string toProgram = bridge->clientName() + ":To VNX.7 Mivano";
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return music.hasPort(toProgram); }));
        ASSERT_TRUE(music.connect(music.port("out"), toProgram));
        ASSERT_TRUE(music.waitForCycles(3));
        ASSERT_TRUE(music.send("out", numbered(first)));
        std::vector<std::uint8_t> buffer(256);
        ZMIDIReceiveRecord record{};
        ASSERT_TRUE(ThreadTestSupport::eventually([&] {
            record.buffer = buffer.data();
            record.capacity = static_cast<std::uint32_t>(buffer.size());
            return ZMIDI_Receive(busHandle, &record) == ZMIDI_OK;
        }));
        ASSERT_EQ(record.kind, ZMIDI_RECEIVED_SHORT);
        EXPECT_EQ(unpacked(record.shortMessage), numbered(first));
    }

    // Stops the server and starts it again under its name; the bridge has a
    // new client when this returns. The server comes back only once the user
    // was told it has gone (`toldSoFar` lines), as a person restarting it by
    // hand would be: started sooner, the bridge's first try may already meet
    // it and nothing needs telling.
    void restartServer(const ThreadTestSupport::ErrorCapture& errors, std::size_t toldSoFar)
    {
        const std::uint64_t clientsBefore = bridge->clientsReopened();
        server->stop();
        ASSERT_TRUE(ThreadTestSupport::eventually([&] {
            return !bridge->hasClient() && world.deviceCount(true) == 0 && world.deviceCount(false) == 0 &&
                   errors.count() > toldSoFar;
        })) << "the old client's devices are unplugged and the user is told";
        ASSERT_TRUE(server->restart()) << server->failure();
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return bridge->clientsReopened() > clientsBefore; }));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
        std::printf("a new client %lld ms after the server ran again\n", static_cast<long long>(waited.count()));
    }

    MidiWorld& world = MidiWorld::instance();
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    std::unique_ptr<JackTestServer> server;
    std::unique_ptr<FoundationTesting::EnvVar> named;
    std::unique_ptr<JackMidiBridge> bridge;
    ZMidiHandle busHandle = 0;
};

TEST_F(JackServerRestartTest, TenRestartsBringBackPortsAndMidiAndLeaveNoDescriptorOrThreadBehind)
{
    ThreadTestSupport::ErrorCapture errors;
    midiFlows(0);
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");

    constexpr int kRestarts = 10;
    for (int round = 1; round <= kRestarts; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        restartServer(errors, static_cast<std::size_t>(round - 1) * 2);
        if (HasFatalFailure())
            return;
        midiFlows(round * 1000);
        if (HasFatalFailure())
            return;
    }

    // Each time the user heard both ends, once.
    std::vector<std::string> told;
    for (int round = 0; round < kRestarts; ++round)
        told.insert(told.end(), {kServerGone, kServerBack});
    EXPECT_EQ(errors.reports(), told);
    // The clients of midiFlows are closed as they were when counted first.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return entriesIn("/proc/self/task") == threads; }, 10s))
        << entriesIn("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
}

} // namespace
