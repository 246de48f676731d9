/*
 * Starts simulated sessions from a world file named by an environment variable and checks what
 * they plug in, how they are controlled, what they limit and when they refuse to start. The tests
 * write a small ini file, set the variable around the call of fromEnvironment, and then look at
 * MidiWorld and VirtualMidiBus. Those are process-wide, so the fixture resets MidiWorld before and
 * after a test. Ending the session with reset() shows what goes with it: the control socket and
 * the message limits.
 */
#include "WorldTestSupport.h"
#include "platform/sim/SimulatedWorldSession.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/WinMM.h"
#include "platform/sim/WorldControl.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using FoundationTesting::EnvVar;
using WorldTesting::WorldFolder;

class SimulatedWorldSessionTest : public ::testing::Test {
protected:
    void SetUp() override { MidiWorld::instance().reset(); }
    void TearDown() override { MidiWorld::instance().reset(); }

    // The session a program starts on the world file.
    static std::unique_ptr<SimulatedWorldSession> startOn(const std::string& file, std::string& warning)
    {
        // The guard lives until the return, so the variable is in place while fromEnvironment
        // reads it.
        EnvVar world(kWorldFileVariable, file);
        return SimulatedWorldSession::fromEnvironment(warning);
    }

    static constexpr const char* kSynthWorld = "[Device.synth]\nDirection=output\nName=Synth\n";
    WorldFolder folder;
};

TEST_F(SimulatedWorldSessionTest, TheWorldFileOfTheEnvironmentIsAppliedAndControlled)
{
    const std::string file = folder.write("machine.ini", kSynthWorld);
    std::string warning;
    std::unique_ptr<SimulatedWorldSession> session = startOn(file, warning);
    ASSERT_TRUE(session);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(WorldTesting::outputIndexOf("Synth"), 0);
    ASSERT_TRUE(session->isControlled());

    std::string error;
    // The expected path is worked out from a second reading of the same file, so the derivation
    // has to be repeatable: whoever knows the world file can find the socket.
    EXPECT_EQ(session->getSocketPath(), worldControlSocketPath(readWorldFile(file), error));
    std::vector<std::string> lines;
    EXPECT_EQ(runControlCommand(session->getSocketPath(), {"unplug", "synth"},
                                [&](bool, const std::string& line) { lines.push_back(line); },
                                std::chrono::seconds(10), error),
              kControlDone)
        << error;
    EXPECT_EQ(WorldTesting::outputIndexOf("Synth"), -1);

    // Copied first, because the session that hands out the path is gone after reset().
    const std::string socket = session->getSocketPath();
    session.reset();
    EXPECT_EQ(access(socket.c_str(), F_OK), -1) << "the socket goes with the session";
}

TEST_F(SimulatedWorldSessionTest, ARunningProgramKeepsOnlyTheNewestMessagesOfEachPort)
{
    std::string warning;
    std::unique_ptr<SimulatedWorldSession> session = startOn(folder.write("machine.ini", kSynthWorld), warning);
    ASSERT_TRUE(session);
    const std::size_t kept = SimulatedWorldSession::kMessagesKeptPerPort;
    EXPECT_GE(kept, 1000u);
    EXPECT_EQ(VirtualMidiBus::instance().getFromLimit(), kept);

    // An output plugged while the program runs (the file's synth is index 0).
    MidiWorld& midi = MidiWorld::instance();
    MidiWorld::DeviceSpec spec;
    spec.capsName = "Plugged later";
    const MidiWorld::DeviceId device = midi.plugOutput(spec);
    MidiOutHandle output = 0;
    ASSERT_EQ(midiOutOpen(&output, 1, nullptr, 0, 0), MMSYSERR_NOERROR);
    // The counter is spread over two 7-bit data bytes, low part first: i = 300 gives 300 & 0x7F =
    // 44 and 300 >> 7 = 2. With 100 messages more than the limit, numbers 0 to 99 drop out, and
    // number 100, with data bytes 100 and 0, is the oldest one kept.
    for (std::uint32_t i = 0; i < kept + 100; ++i)
        ASSERT_EQ(midiOutShortMsg(output, 0x90 | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16)), MMSYSERR_NOERROR);
    const std::vector<MidiWorld::SentMessage> sent = midi.sentTo(device);
    ASSERT_EQ(sent.size(), kept);
    EXPECT_EQ(sent.front(), MidiWorld::SentMessage::shortMessage(0x90 | (100 << 8)));
    // The count goes on past the limit, so it also covers the messages the log has dropped.
    EXPECT_EQ(midi.sentCount(device), kept + 100);
    EXPECT_EQ(midiOutClose(output), MMSYSERR_NOERROR);

    session.reset();
    EXPECT_EQ(midi.getSentLimit(), MidiMessageLog::kUnlimited) << "the logs keep what they kept before";
    EXPECT_EQ(VirtualMidiBus::instance().getFromLimit(), MidiMessageLog::kUnlimited);
}

TEST_F(SimulatedWorldSessionTest, WithoutTheVariableThereIsNoSession)
{
    EnvVar world(kWorldFileVariable, nullptr);
    std::string warning;
    EXPECT_FALSE(SimulatedWorldSession::fromEnvironment(warning));
    EXPECT_EQ(MidiWorld::instance().deviceCount(/*isInput*/ false), 0u);
}

TEST_F(SimulatedWorldSessionTest, ABadWorldFileStopsTheStartWithItsLineAndReason)
{
    const std::string file = folder.write("bad.ini", "[Device.synth]\nDirection=out\nName=Synth\n");
    EnvVar world(kWorldFileVariable, file);
    std::string warning;
    try {
        SimulatedWorldSession::fromEnvironment(warning);
        FAIL() << "started on a bad world file";
    } catch (const WorldFileError& error) {
        EXPECT_EQ(std::string(error.what()), file + ":2: 'Direction' takes input, output or both, not 'out'");
    }
    EXPECT_EQ(MidiWorld::instance().deviceCount(/*isInput*/ false), 0u) << "nothing of it was plugged";
}

TEST_F(SimulatedWorldSessionTest, AWorldWhoseSocketCannotBeMadeRunsWithoutControl)
{
    // The socket would lie directly in /tmp, a folder shared with other users, and is refused
    // there. Unlike a bad world file this does not throw: the session starts, its devices are
    // plugged, and the reason comes back in the warning.
    const std::string file =
        folder.write("open.ini", "[World]\nControlSocket=/tmp/vnx7-open.sock\n[Device.synth]\nDirection=output\nName=Synth\n");
    EnvVar world(kWorldFileVariable, file);
    std::string warning;
    const std::unique_ptr<SimulatedWorldSession> session = SimulatedWorldSession::fromEnvironment(warning);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isControlled());
    EXPECT_NE(warning.find("vnx7-sim cannot reach this program: "), std::string::npos) << warning;
    EXPECT_NE(warning.find("is open to other users"), std::string::npos) << warning;
    EXPECT_EQ(WorldTesting::outputIndexOf("Synth"), 0);
}

} // namespace
