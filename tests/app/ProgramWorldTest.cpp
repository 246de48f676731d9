// The real program on a simulated machine described by a world file, started
// by the README's run command and driven from outside with vnx7-sim, as a
// person plays with it.

#include "RunCommandSupport.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::waitFor;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;

const std::string kBuild = VNX_PROGRAM_BUILD_DIR;

// Two units the program opens at once, one to plug in later, a keyboard and
// a synthesizer.
const char* const kWorld = "[Unit.deck1]\nModel=VNX.7d\nSerial=100001\nUsbKey=yes\n"
                           "[Unit.mixer]\nModel=VNX.7m\nSerial=200001\n"
                           "[Unit.deck2]\nModel=VNX.7d\nSerial=100002\nPortName=2- VNX.7d\nPlugged=no\n"
                           "[Device.keyboard]\nName=USB Keyboard\n"
                           "[Device.synth]\nDirection=output\nName=Synth\n";

// Controller 7 from any port becomes controller 7 on channel 2, sent to every
// open output.
const char* const kProject = "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\n"
                             "Name0=volume to channel 2\nIncoming0=MID1B007pp\nOutgoing0=MID1B107pp\n"
                             "Options0=Actv01Stop01OutO00\n";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

class ProgramWorldTest : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        makeFolders();
        ScratchFolder::write(scratch.file("work/world.ini"), kWorld);
        ScratchFolder::write(scratch.file("work/e2e.zcxp"), kProject);
        environment["VNX7_SIM_WORLD"] = scratch.file("work/world.ini");
    }

    struct SimRun {
        int status = -1;
        std::string out;
        std::string err;
    };

    // vnx7-sim as a person types it, with the world of the running program.
    SimRun sim(const std::vector<std::string>& arguments)
    {
        ProgramProcess tool;
        SimRun run;
        if (!program(tool, "tools/vnx7-sim", arguments, scratch.file("work")))
            return run;
        run.status = tool.wait(60s);
        run.out = tool.output();
        run.err = tool.errors();
        return run;
    }

    // The line vnx7-sim list gives for a unit or device, once it holds the part.
    bool listedEventually(const std::string& name, const std::string& part)
    {
        return waitFor(
            [&] {
                for (const std::string& line : lines(sim({"list"}).out))
                    if (line.rfind(name + " ", 0) == 0)
                        return line.find(part) != std::string::npos;
                return false;
            },
            60s);
    }
};

TEST_F(ProgramWorldTest, MidiFedIntoAUnitComesOutTranslatedAndUnitsComeAndGo)
{
    ASSERT_TRUE(probe.isConnected());
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {"-midiin", "VNX.7m", "-midiout", "Synth", "-midiout", "VNX.7 Mivano Virtual Out",
                                     "-project", "e2e.zcxp"}));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();
    EXPECT_TRUE(running.waitForError("running on the simulated world " + scratch.file("work/world.ini")));

    ASSERT_TRUE(listedEventually("mixer", "input=open")) << sim({"list"}).out;
    ASSERT_TRUE(listedEventually("synth", "output=open")) << sim({"list"}).out;
    EXPECT_NE(sim({"list"}).out.find("virtual Mivano0100 from=\"From VNX.7 Mivano\" connections=1"), std::string::npos);

    // The mixer's fader, into the program; out on the synthesizer and on the
    // program's virtual port, where other programs read it.
    ProgramProcess watch;
    ASSERT_TRUE(program(watch, "tools/vnx7-sim",
                        {"watch", "synth", "From VNX.7 Mivano", "--count", "2", "--timeout", "60000"},
                        scratch.file("work")));
    ASSERT_TRUE(watch.waitForError("watching synth, From VNX.7 Mivano")) << watch.errors();
    const SimRun sent = sim({"send", "mixer", "B0", "07", "40"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(watch.wait(60s), 0) << watch.errors();
    const std::vector<std::string> seen = lines(watch.output());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{"synth B1 07 40", "Mivano0100 B1 07 40"}));

    // A refused command changes nothing.
    const SimRun malformed = sim({"send", "mixer", "B0", "07", "4Z"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_NE(malformed.err.find("malformed bytes '4Z'"), std::string::npos) << malformed.err;
    const SimRun unknown = sim({"plug", "deck3"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no unit, device or virtual port is named 'deck3'"), std::string::npos) << unknown.err;

    // A unit comes and goes.
    EXPECT_EQ(sim({"plug", "deck2"}).status, 0);
    EXPECT_TRUE(listedEventually("deck2", "deck2 unit plugged"));
    juce::Image shot;
    EXPECT_TRUE(waitFor([&] { return (shot = probe.grab(window)).isValid(); }, 30s));
    VnxTest::saveScreenshot(shot, "program_world_unit_plugged.png");
    EXPECT_EQ(sim({"unplug", "deck2"}).status, 0);
    EXPECT_TRUE(listedEventually("deck2", "deck2 unit unplugged"));

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    struct stat info {};
    EXPECT_EQ(stat(settingsFile().c_str(), &info), 0) << "the settings were written at the end";
    const SimRun afterwards = sim({"list"});
    EXPECT_EQ(afterwards.status, 2);
    EXPECT_NE(afterwards.err.find("no program runs this world"), std::string::npos) << afterwards.err;
}

TEST_F(ProgramWorldTest, ABadWorldFileStopsTheStartWithItsLineAndReason)
{
    ScratchFolder::write(scratch.file("work/world.ini"), "[Unit.deck1]\nModel=VNX.7x\nSerial=100001\n");
    probe.countWindowsShown();
    ProgramProcess vnx7;
    ASSERT_TRUE(RunCommandFixture::program(vnx7, "app/vnx7", {}, scratch.file("work")));
    EXPECT_EQ(vnx7.wait(60s), 1);
    EXPECT_NE(vnx7.errors().find("the world file cannot be used: " + scratch.file("work/world.ini") +
                                    ":2: 'Model' takes VNX.7d (a deck) or VNX.7m (the mixer), not 'VNX.7x'"),
              std::string::npos)
        << vnx7.errors();
    EXPECT_EQ(probe.countWindowsShown(), 0);
    struct stat info {};
    EXPECT_NE(stat(settingsFile().c_str(), &info), 0) << "nothing written";
}

TEST_F(ProgramWorldTest, WithoutArgumentsOrDisplayTheRunCommandShowsTheDemonstrationInAPicture)
{
    environment["VNX7_SIM_WORLD"] = ""; // removed: the run command picks the demonstration
    environment["DISPLAY"] = "";
    const std::string picture = kBuild + "/vnx7-window.png";
    unlink(picture.c_str());
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {}));
    const std::string demoWorld = std::string(VNX_SOURCE_DIR) + "/examples/demo-world.ini";
    EXPECT_TRUE(running.waitForError("running on the demonstration world " + demoWorld));
    EXPECT_TRUE(running.waitForError("loading the demonstration project"));
    EXPECT_TRUE(running.waitForError("running on a private virtual display"));
    EXPECT_TRUE(running.waitForError("a picture of it: " + picture, 90s)) << running.errors();
    struct stat info {};
    EXPECT_EQ(stat(picture.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);

    environment["VNX7_SIM_WORLD"] = demoWorld;
    const SimRun listed = sim({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("deck2 unit plugged model=VNX.7d serial=100002"), std::string::npos) << listed.out;

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + std::string(VNX_SOURCE_DIR) + "/examples/demo.zcxp"),
              std::string::npos)
        << settings;
}

} // namespace
