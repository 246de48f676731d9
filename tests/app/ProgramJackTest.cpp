// The real program on a JACK server, as a person with a deck and a music
// program runs it: the deck is a JACK client whose ports are named like the
// unit and that answers the discovery's requests as the hardware does.

#include "LayoutProbes.h"
#include "RunCommandSupport.h"

#include "GuiTestEnvironment.h"
#include "foundation/MidiMessageLength.h"
#include "platform/sim/SimulatedControllerUnit.h"
#include "tests/platform/host/JackTestClient.h"
#include "tests/platform/host/JackTestServer.h"
#include "tests/platform/host/PipeWireTestServer.h"
#include "tests/foundation/EnvVar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::waitFor;
using JackTesting::JackTestClient;
using JackTesting::JackTestServer;
using JackTesting::PipeWireTestServer;
using Platform::SimulatedControllerUnit;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A deck on JACK: its requests answered from its own thread, byte for byte as
// the simulated unit answers them.
class JackDeck {
public:
    JackDeck(const Platform::JackLibrary& jack, const std::string& serial)
        : spec(SimulatedControllerUnit::deck(serial)), client(jack, "VNX.7d", {"midi_in"}, {"midi_out"})
    {
        answering = std::thread([this] { answer(); });
    }
    ~JackDeck()
    {
        ending.store(true);
        answering.join();
    }

    JackTestClient& jack() { return client; }
    int requestsHeard() const { return heardRequests.load(); }

private:
    void answer()
    {
        SimulatedControllerUnit::Heard heard;
        std::size_t seen = 0;
        while (!ending.load()) {
            const auto events = client.received("midi_in");
            for (; seen < events.size(); ++seen) {
                const Bytes& bytes = events[seen].bytes;
                const auto message = bytes.front() == 0xF0
                                         ? Platform::LoggedMidiMessage::longMessage(bytes)
                                         : Platform::LoggedMidiMessage::shortMessage(
                                               Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
                for (const auto& reply : SimulatedControllerUnit::answersTo(spec, message, heard))
                    client.send("midi_out", reply.bytes);
            }
            heardRequests.store(static_cast<int>(heard.serialRequests + heard.identityRequests));
            std::this_thread::sleep_for(2ms);
        }
    }

    const SimulatedControllerUnit::Spec spec;
    JackTestClient client;
    std::atomic<bool> ending{false};
    std::atomic<int> heardRequests{0};
    std::thread answering;
};

// The project turns the first deck's notes into notes on channel 2, for the
// synthesizer (a JACK program, named as JACK shows its port) and for other
// programs (the program's virtual port).
std::string projectFor(const std::string& synthPort)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(synthPort.size()));
    return "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\n"
           "Name0=deck notes\nIncoming0=MID2MIDA0001000BFrom VNX.7d90ppqq\n"
           "Outgoing0=MID2MIDA0002" +
           std::string(length) + synthPort + "000ETo Application91ppqq\nOptions0=Actv01Stop01OutO00\n";
}

class ProgramJackTest : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        JackTestServer& server = JackTestServer::shared();
        if (!server.installed())
            GTEST_SKIP() << JackTestServer::kMissing;
        ASSERT_TRUE(server.running()) << server.failure();
        makeFolders();
        environment["VNX7_MIDI_BACKEND"] = "jack";
        environment["JACK_DEFAULT_SERVER"] = server.name();
        environment["VNX7_SIM_WORLD"] = "";
    }

    static const Platform::JackLibrary& jack() { return *JackTestServer::shared().library(); }

    // Runs the deck through a server that `stopServer` ends and `startServer`
    // starts again under its name; `lib` reaches it from the test.
    void serverComesBack(const Platform::JackLibrary& lib, const std::function<void()>& stopServer,
                         const std::function<bool()>& startServer);
};

TEST_F(ProgramJackTest, ADeckOnJackIsFoundAskedBoundAndTranslatedUntilItsPortsGo)
{
    ASSERT_TRUE(probe.isConnected());
    JackTestClient synth(jack(), "Synth", {"midi_in"}, {});
    JackTestClient music(jack(), "Music", {"in"}, {});
    ASSERT_TRUE(synth.isOpen()) << synth.failure();
    ASSERT_TRUE(music.isOpen()) << music.failure();
    ScratchFolder::write(scratch.file("work/jack.zcxp"), projectFor(synth.port("midi_in")));

    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "jack.zcxp"}, scratch.file("work")));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();
    EXPECT_TRUE(running.waitForError("MIDI system: JACK (VNX7_MIDI_BACKEND=jack)")) << running.errors();

    // The program's virtual port is a pair of JACK ports the music program reads.
    const std::string fromProgram = "VNX.7 Mivano:From VNX.7 Mivano";
    ASSERT_TRUE(waitFor([&] { return music.hasPort(fromProgram); }, 60s)) << running.errors();
    ASSERT_TRUE(music.connect(fromProgram, music.port("in")));

    // The deck arrives: the program asks it for its serial and identity,
    // binds it to the first deck slot and starts translating.
    JackDeck deck(jack(), "100003");
    ASSERT_TRUE(deck.jack().isOpen()) << deck.jack().failure();
    const std::string fromDeck = "VNX.7 Mivano:from " + deck.jack().port("midi_out");
    const std::string toSynth = "VNX.7 Mivano:to " + synth.port("midi_in");
    EXPECT_TRUE(waitFor([&] { return deck.requestsHeard() >= 7; }, 60s)) << "six serial requests and the identity request";
    ASSERT_TRUE(waitFor([&] { return synth.hasPort(fromDeck) && synth.hasPort(toSynth); }, 60s)) << running.errors();

    // A note of the deck comes out on channel 2 for both (sent until the
    // first arrives: the connections hold from a cycle after they are made).
    ASSERT_TRUE(waitFor(
        [&] {
            deck.jack().send("midi_out", {0x90, 0x3C, 0x7F});
            return synth.waitForCount("midi_in", 1, 200ms);
        },
        60s));
    EXPECT_EQ(synth.received("midi_in").front().bytes, (Bytes{0x91, 0x3C, 0x7F}));
    ASSERT_TRUE(music.waitForCount("in", 1, 60s));
    EXPECT_EQ(music.received("in").front().bytes, (Bytes{0x91, 0x3C, 0x7F}));

    const AppTesting::SlotsShown bound{{true, true}, {false, false}, {false, false}};
    juce::Image shot;
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), bound).empty(); }, 30s));
    VnxTest::saveScreenshot(shot, "program_jack_deck_bound.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, bound), std::vector<std::string>{});

    // Its ports go: the deck is no longer bound, translation stops and the
    // program lets go of the synthesizer.
    deck.jack().close();
    EXPECT_TRUE(waitFor([&] { return !synth.hasPort(toSynth); }, 60s)) << running.errors();
    const AppTesting::SlotsShown gone{{false, true}, {false, false}, {false, false}};
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), gone).empty(); }, 30s));
    VnxTest::saveScreenshot(shot, "program_jack_deck_gone.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, gone), std::vector<std::string>{});

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    EXPECT_TRUE(waitFor([&] { return !music.hasPort(fromProgram); }, 30s)) << "the program's client ended with it";
}

TEST_F(ProgramJackTest, EventsThatMakeNoWholeMessageLeaveTheInputWorkingAndCtrlCEndsTheProgram)
{
    JackTestClient synth(jack(), "Synth", {"midi_in"}, {});
    ASSERT_TRUE(synth.isOpen()) << synth.failure();
    ScratchFolder::write(scratch.file("work/jack.zcxp"), projectFor(synth.port("midi_in")));

    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "jack.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    JackDeck deck(jack(), "100004");
    ASSERT_TRUE(deck.jack().isOpen()) << deck.jack().failure();
    const std::string fromDeck = "VNX.7 Mivano:from " + deck.jack().port("midi_out");
    const std::string toSynth = "VNX.7 Mivano:to " + synth.port("midi_in");
    ASSERT_TRUE(waitFor([&] { return synth.hasPort(fromDeck) && synth.hasPort(toSynth); }, 60s)) << running.errors();
    ASSERT_TRUE(waitFor(
        [&] {
            deck.jack().send("midi_out", {0x90, 0x3C, 0x7F});
            return synth.waitForCount("midi_in", 1, 200ms);
        },
        60s));

    // Another client sends events with a message cut short under running
    // status, alone and after a clock; the notes after them still arrive.
    ASSERT_TRUE(deck.jack().send("midi_out", {0xB0, 0x07, 0x11, 0x12}));
    ASSERT_TRUE(deck.jack().send("midi_out", {0x90, 0x3C, 0x64, 0xF8, 0x3E}));
    std::vector<Bytes> expected;
    for (std::uint8_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(deck.jack().send("midi_out", {0x90, i, 0x40}));
        expected.push_back({0x91, i, 0x40});
    }
    ASSERT_TRUE(waitFor(
        [&] {
            const auto events = synth.received("midi_in");
            return !events.empty() && events.back().bytes == expected.back();
        },
        60s))
        << running.errors();
    std::vector<Bytes> arrived;
    for (const auto& event : synth.received("midi_in"))
        arrived.push_back(event.bytes);
    ASSERT_GE(arrived.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<Bytes>(arrived.end() - static_cast<std::ptrdiff_t>(expected.size()), arrived.end()), expected);
    // The whole note at the start of the second event came through too.
    EXPECT_EQ(arrived[arrived.size() - expected.size() - 1], (Bytes{0x91, 0x3C, 0x64}));

    // Ctrl-C ends the program, and soon.
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(running.processId(), SIGINT), 0);
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
    RecordProperty("ms_from_ctrl_c_to_end", static_cast<int>(took.count()));
    std::printf("the program ended %lld ms after Ctrl-C\n", static_cast<long long>(took.count()));
}

// The README's run command on the machine's JACK, without arguments: the
// program's client comes up on the server, the example project for a real
// set-up loads without an error, and a deck's notes reach a music program
// with their note-offs. A world left in the shell is said to be ignored.
TEST_F(ProgramJackTest, TheRunCommandOnJackLoadsTheExampleProjectAndPassesNotesWithTheirNoteOffs)
{
    ASSERT_TRUE(probe.isConnected());
    JackTestClient music(jack(), "Music", {"in"}, {});
    ASSERT_TRUE(music.isOpen()) << music.failure();
    const std::string leftBehind = scratch.file("work/left-behind.ini");
    environment["VNX7_SIM_WORLD"] = leftBehind;

    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {}));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();
    EXPECT_TRUE(running.waitForError("VNX7_SIM_WORLD=" + leftBehind + " is ignored")) << running.errors();
    EXPECT_TRUE(running.waitForError("No arguments: loading the example project " + std::string(VNX_SOURCE_DIR) +
                                     "/examples/music-program.zcxp"))
        << running.errors();
    EXPECT_TRUE(running.waitForError("MIDI system: JACK (VNX7_MIDI_BACKEND=jack)")) << running.errors();

    // The program's client, with its virtual port that the music program reads.
    const std::string fromProgram = "VNX.7 Mivano:From VNX.7 Mivano";
    ASSERT_TRUE(waitFor([&] { return music.hasPort(fromProgram); }, 60s)) << running.errors();
    ASSERT_TRUE(music.connect(fromProgram, music.port("in")));

    JackDeck deck(jack(), "100004");
    ASSERT_TRUE(deck.jack().isOpen()) << deck.jack().failure();
    const std::string fromDeck = "VNX.7 Mivano:from " + deck.jack().port("midi_out");
    ASSERT_TRUE(waitFor([&] { return music.hasPort(fromDeck); }, 60s)) << running.errors();

    // A note, sent until the first arrives (the connections hold from a cycle
    // after they are made); then its note-off, in both forms.
    ASSERT_TRUE(waitFor(
        [&] {
            deck.jack().send("midi_out", {0x90, 0x3C, 0x7F});
            return music.waitForCount("in", 1, 200ms);
        },
        60s))
        << running.errors();
    deck.jack().send("midi_out", {0x80, 0x3C, 0x40});
    deck.jack().send("midi_out", {0x90, 0x3C, 0x00});
    std::vector<Bytes> seen;
    ASSERT_TRUE(waitFor(
        [&] {
            seen.clear();
            for (const auto& event : music.received("in"))
                seen.push_back(event.bytes);
            return !seen.empty() && seen.back() == Bytes{0x90, 0x3C, 0x00};
        },
        60s))
        << running.errors();
    // Every note-on sent before them, then the two note-offs, on channel 1.
    ASSERT_GE(seen.size(), 3u);
    std::vector<Bytes> expected(seen.size() - 2, Bytes{0x90, 0x3C, 0x7F});
    expected.push_back({0x80, 0x3C, 0x40});
    expected.push_back({0x90, 0x3C, 0x00});
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(probe.findShownWindows("VNX.7 Mivano - Errors").empty()) << "the project loads without an error";

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// The server ends and starts again under the same name while the deck plays:
// the program comes back by itself.
void ProgramJackTest::serverComesBack(const Platform::JackLibrary& lib, const std::function<void()>& stopServer,
                                      const std::function<bool()>& startServer)
{
    ASSERT_TRUE(probe.isConnected());
    auto synth = std::make_unique<JackTestClient>(lib, "Synth", std::vector<std::string>{"midi_in"},
                                                  std::vector<std::string>{});
    ASSERT_TRUE(synth->isOpen()) << synth->failure();
    const std::string synthPort = synth->port("midi_in");
    ScratchFolder::write(scratch.file("work/jack.zcxp"), projectFor(synthPort));

    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "jack.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();

    // The deck is bound and its notes come out translated, from the server
    // that runs now.
    const auto deckTranslated = [&](JackDeck& deck) {
        const std::string fromDeck = "VNX.7 Mivano:from " + deck.jack().port("midi_out");
        const std::string toSynth = "VNX.7 Mivano:to " + synthPort;
        EXPECT_TRUE(waitFor(
            [&] {
                answerUnitQuestions();
                return synth->hasPort(fromDeck) && synth->hasPort(toSynth);
            },
            60s))
            << "the deck is bound: " << deck.requestsHeard() << " requests heard\n" << running.errors();
        return waitFor(
            [&] {
                deck.jack().send("midi_out", {0x90, 0x3C, 0x7F});
                return synth->waitForCount("midi_in", 1, 200ms);
            },
            60s) &&
               synth->received("midi_in").front().bytes == Bytes{0x91, 0x3C, 0x7F};
    };
    {
        JackDeck deck(lib, "100003");
        ASSERT_TRUE(deck.jack().isOpen()) << deck.jack().failure();
        ASSERT_TRUE(deckTranslated(deck)) << running.errors();

        // The server ends while the deck plays.
        std::atomic<bool> playing{true};
        std::thread notes([&] {
            while (playing.load()) {
                deck.jack().send("midi_out", {0x90, 0x3E, 0x40});
                std::this_thread::sleep_for(5ms);
            }
        });
        stopServer();
        EXPECT_TRUE(running.waitForError("MIDI stopped: the JACK server has gone; waiting for it to come back", 60s))
            << running.errors();
        answerUnitQuestions();
        playing.store(false);
        notes.join();
        // Its clients went with it.
        deck.jack().close();
        synth->close();
    }

    ASSERT_TRUE(startServer());
    const auto back = std::chrono::steady_clock::now();
    synth = std::make_unique<JackTestClient>(lib, "Synth", std::vector<std::string>{"midi_in"},
                                             std::vector<std::string>{});
    ASSERT_TRUE(synth->isOpen()) << synth->failure();
    EXPECT_TRUE(waitFor([&] { return synth->hasPort("VNX.7 Mivano:From VNX.7 Mivano"); }, 60s)) << running.errors();
    std::printf("the virtual port was back %lld ms after the server\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count()));
    EXPECT_TRUE(running.waitForError("MIDI is back: the JACK server runs again", 60s)) << running.errors();
    JackDeck deck(lib, "100003");
    ASSERT_TRUE(deck.jack().isOpen()) << deck.jack().failure();
    EXPECT_TRUE(deckTranslated(deck)) << running.errors();

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

TEST_F(ProgramJackTest, AServerStartedAgainUnderItsNameIsMetAgainAndTheDeckIsBoundAndTranslatedAgain)
{
    JackTestServer server(true);
    ASSERT_TRUE(server.running()) << server.failure();
    FoundationTesting::EnvVar named("JACK_DEFAULT_SERVER", server.name());
    environment["JACK_DEFAULT_SERVER"] = server.name();
    serverComesBack(*server.library(), [&] { server.stop(); }, [&] { return server.restart(); });
}

// The program under PipeWire's JACK library, as pw-jack starts it.
TEST_F(ProgramJackTest, PipeWireStartedAgainIsMetAgainAndTheDeckIsBoundAndTranslatedAgain)
{
    if (!PipeWireTestServer::installed())
        GTEST_SKIP() << PipeWireTestServer::kMissing;
    PipeWireTestServer server;
    if (!server.running())
        GTEST_SKIP() << "PipeWire cannot start here: " << server.failure();
    FoundationTesting::EnvVar unnamed("JACK_DEFAULT_SERVER", nullptr);
    environment["JACK_DEFAULT_SERVER"] = "";
    for (const auto& [name, value] : server.clientEnvironment())
        environment[name] = value;
    serverComesBack(*server.library(), [&] { server.stop(); }, [&] { return server.restart(); });
}

} // namespace
