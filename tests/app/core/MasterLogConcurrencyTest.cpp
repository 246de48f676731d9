// The engine's log switched on and off on the message thread while MIDI
// input threads translate and log.

#include "MasterTestSupport.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransEngine.h"
#include "foundation/TLogger.h"

#include <thread>

namespace {

using MasterTesting::Line;
using MasterTesting::RoadFixture;
using MasterTesting::TestMaster;

class MasterLogConcurrency : public RoadFixture {};

TEST_F(MasterLogConcurrency, TheLogSwitchesOnAndOffWhileMidiThreadsLog)
{
    plugDevices();
    const std::string project = roadProject();
    TestMaster& m = startMaster({project});
    m.activate();
    ASSERT_TRUE(m.loadProject(false, false, true));
    ASSERT_TRUE(m.openPresetPorts(/*ask*/ false));

    constexpr int kMessages = 3000;
    std::thread player([&] {
        for (int i = 0; i < kMessages; ++i)
            world.feedShort(ctrlIn, 0xB0, 0x07, static_cast<std::uint8_t>(i % 128));
    });
    for (int round = 0; round < 40; ++round) {
        m.setVerbose(true);
        m.setDebug(round % 3 == 0);
        m.setVerbose(false);
        m.setDebug(false);
    }
    m.setVerbose(true);
    player.join();
    world.waitIdle();

    // Switching the log never costs a message, doubles one or reorders them.
    const std::vector<Sent> sent = waitForSent(synthOut, kMessages);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(sent[i], note(static_cast<std::uint8_t>(i % 128))) << i;

    // Lines that arrived are whole lines of the engine or the logger. On a
    // busy machine the log's queue may fill and drop lines, which it reports.
    for (const Line& line : target.all()) {
        const bool overflow = line.text.find("Log message queue overflow!") != std::string::npos;
        if (line.level == Tr::kLogError && !overflow)
            ADD_FAILURE() << line.text;
        const bool known = overflow || line.text == "Logger started." || line.text.rfind("IN   00.00: MIDI B0 07 ", 0) == 0 ||
                           line.text.rfind("OUT  00.00: MIDI 90 3C ", 0) == 0 || line.text == "Process started" ||
                           line.text.find("Settings") != std::string::npos || line.text == "Loaded Project file.";
        EXPECT_TRUE(known) << line.text;
    }

    // The last switch left the log on; the next message is logged.
    world.feedShort(ctrlIn, 0xB0, 0x07, 0x7F);
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return target.contains("OUT  00.00: MIDI 90 3C 7F"); }));
    m.setVerbose(false);
    EXPECT_FALSE(m.getLogger()->isStarted());
    EXPECT_EQ(m.getEngine()->getParams().logListener.load(), nullptr);
}

} // namespace
