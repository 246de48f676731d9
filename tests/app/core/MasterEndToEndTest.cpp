// A whole run of the master, from its creation to its end, over the simulated
// MIDI world with a project: the steps in order, MIDI translated while
// active, every port closed at the end.

#include "MasterTestSupport.h"

#include "engine/TTransEngine.h"
#include "midi/MidiManager.h"

namespace {

using MasterTesting::Line;
using MasterTesting::RoadFixture;
using MasterTesting::TestMaster;
using Strings = std::vector<std::string>;

class MasterEndToEnd : public RoadFixture {};

TEST_F(MasterEndToEnd, FromStartToShutdownWithAProject)
{
    plugDevices();
    const std::string project = roadProject();
    listener.ownOptions = {"-dummy"};
    listener.key = "Mine";
    listener.writeValue = "at exit";

    // As the window's start and its activation run it.
    TestMaster& m = makeMaster({"-verbose", "-dummy", "-midiout", "Other Out", project});
    ASSERT_TRUE(m.start());
    m.processArguments();
    ASSERT_FALSE(m.isCloseRequested());
    ASSERT_TRUE(m.loadSettings());
    EXPECT_FALSE(world.isOpen(otherOut)) << "nothing opens before activation";
    m.activate(/*enableMidi*/ true);
    EXPECT_TRUE(world.isOpen(otherOut));
    ASSERT_TRUE(m.loadProject(/*add*/ false, /*offerDocumentation*/ false, /*restart*/ true));
    EXPECT_TRUE(m.openPresetPorts(/*ask*/ false));
    EXPECT_TRUE(world.isOpen(ctrlIn));
    EXPECT_TRUE(world.isOpen(synthOut));
    EXPECT_FALSE(world.isOpen(otherOut)) << "the project does not use it";

    EXPECT_EQ(listener.take(),
              (Strings{"masterStarted", "handleArguments -dummy -midiout Other Out " + project, "loadSettings",
                       "settingsLoaded", "activating", "activated", "projectLoading " + project, "aliasPortsOpened",
                       "projectLoaded " + project, "projectRestarted " + project}));
    EXPECT_EQ(listener.takeStates(), (std::vector<int>{2, 2, 4, 4, 4, 5, 5, 6, 6, 6}));

    // Active: MIDI is translated, and the engine's lines reach the log.
    for (std::uint8_t value : {0x10, 0x20, 0x30})
        world.feedShort(ctrlIn, 0xB0, 0x07, value);
    world.waitIdle();
    EXPECT_EQ(waitForSent(synthOut, 3), (std::vector<Sent>{note(0x10), note(0x20), note(0x30)}));
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return target.contains("OUT  00.00: MIDI 90 3C 30"); }));
    EXPECT_TRUE(target.contains("IN   00.00: MIDI B0 07 10,  pp=0x10"));

    // At exit, as the window's shutdown runs it.
    ASSERT_TRUE(m.saveSettings());
    m.shutdown();
    EXPECT_EQ(listener.take(), (Strings{"saveSettings", "settingsSaved", "shuttingDown", "shutDown"}));
    EXPECT_EQ(listener.takeStates(), (std::vector<int>{7, 7, 7, 8}));
    EXPECT_EQ(world.openHandleCount(), 0u) << "every port is closed";
    EXPECT_EQ(target.all().back(), (Line{"ended.", Tr::kLogInformation}));
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());
    EXPECT_NE(readFile(zelvarSettings()).find("Mine=at exit"), std::string::npos);

    // Nothing reaches the engine any more.
    world.feedShort(ctrlIn, 0xB0, 0x07, 0x40);
    world.waitIdle();
    EXPECT_EQ(world.sentTo(synthOut).size(), 3u);

    Tr::TCXMaster::destroyInstance();
    EXPECT_FALSE(Tr::TCXMaster::isAlive());
    EXPECT_FALSE(Tr::MidiManager::hasInstance()) << "the MIDI layer went with the master";
}

} // namespace
