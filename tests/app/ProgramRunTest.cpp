// The real program, started from outside as the README's run command starts
// it, looked at on the test display as a person would see it.

#include "LayoutProbes.h"
#include "RunCommandSupport.h"

#include "GuiTestEnvironment.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/platform/XvfbTestDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::waitFor;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;


std::string projectText()
{
    return "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\nName0=volume to note\nIncoming0=MID1B007pp\n"
           "Outgoing0=MID1903Cpp\nOptions0=Actv01Stop01OutO00\n";
}

class ProgramRunTest : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        makeFolders({"elsewhere"});
        ASSERT_TRUE(probe.isConnected());
        ScratchFolder::write(scratch.file("work/demo.zcxp"), projectText());
        ScratchFolder::write(scratch.file("elsewhere/other.zcxp"), projectText());
    }

    bool program(ProgramProcess& process, const std::vector<std::string>& arguments, const std::string& folder)
    {
        return RunCommandFixture::program(process, "app/vnx7", arguments, folder);
    }
};

TEST_F(ProgramRunTest, RunCommandStartsTheProgramWithAProjectAndShowsItsWindow)
{
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {"-project", "demo.zcxp"}));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << "no window titled " << kTitle;
    EXPECT_EQ(probe.titleOf(window), kTitle);
    EXPECT_EQ(probe.boundsOf(window).getWidth(), 485);
    EXPECT_EQ(probe.boundsOf(window).getHeight(), 461);

    const juce::Image background = Tr::loadImage("background.png");
    // The window as it is on the screen, once it has been painted.
    juce::Image shot;
    ASSERT_TRUE(waitFor(
        [&] {
            shot = probe.grab(window);
            return shot.isValid() &&
                   AppTesting::nearColour(shot.getPixelAt(240, 57),
                                          AppTesting::drawnOver(background.getPixelAt(240, 57), juce::Colours::white, 0.5f));
        },
        30s));
    // Painted: the window manager is told the window's one size.
    EXPECT_EQ(probe.sizeLimitsOf(window).smallest, juce::Rectangle<int>(485, 461)) << "not resizable";
    EXPECT_EQ(probe.sizeLimitsOf(window).largest, juce::Rectangle<int>(485, 461));
    // Once activated, the preset selector names the project ("demo") where it
    // named none ("(no preset)"): nothing bright is left right of the short name.
    const auto projectNameShown = [](const juce::Image& image) {
        for (int y = 30; y < 44; ++y)
            for (int x = 70; x < 110; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.6f)
                    return false;
        return true;
    };
    EXPECT_TRUE(waitFor([&] { return projectNameShown(shot = probe.grab(window)); }, 30s));
    // The run command's demonstration world has both decks and the mixer
    // plugged in: once the discovery has found them, the slots show them (the
    // project uses none of them). The replies of the units that are asked for
    // their serials light the input light for a moment; it goes idle after.
    const AppTesting::SlotsShown unitsPresent{{true, false}, {true, false}, {true, false}};
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), unitsPresent).empty(); },
                        60s));
    VnxTest::saveScreenshot(shot, "program_window.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, unitsPresent), std::vector<std::string>{});

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0);
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + scratch.file("work/demo.zcxp") + "\n"), std::string::npos) << settings;
}

TEST_F(ProgramRunTest, SecondStartsHandTheirCommandLineOverAndEndWithoutAWindow)
{
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-project", "demo.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u);
    probe.countWindowsShown();

    ProgramProcess second;
    ASSERT_TRUE(program(second, {"-project", "other.zcxp"}, scratch.file("elsewhere")));
    EXPECT_EQ(second.wait(60s), 0);
    EXPECT_EQ(probe.countWindowsShown(), 0) << "the second start shows nothing";
    EXPECT_EQ(probe.findShownWindows(kTitle).size(), 1u);

    ProgramProcess bogus;
    ASSERT_TRUE(program(bogus, {"-bogus"}, scratch.file("elsewhere")));
    EXPECT_EQ(bogus.wait(60s), 0);
    EXPECT_TRUE(waitFor([&] { return probe.findShownWindows("VNX.7 Mivano - Errors").size() == 1; }, 30s))
        << "the running instance reports the unknown parameter";
    unsigned long errors = probe.findShownWindows("VNX.7 Mivano - Errors").front();
    juce::Image shot;
    EXPECT_TRUE(waitFor([&] { return (shot = probe.grab(errors)).getPixelAt(300, 200) != juce::Colours::black; }, 30s))
        << "painted";
    VnxTest::saveScreenshot(shot, "program_errors.png");

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0);
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + scratch.file("elsewhere/other.zcxp") + "\n"), std::string::npos)
        << "the handed-over project ran last:\n" << settings;
}

// The run command again while the program runs: it hands the command line
// over and says so, without a display of its own or the first start's lines.
TEST_F(ProgramRunTest, ASecondRunCommandHandsItsCommandLineOverAndSaysSo)
{
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {"-project", "demo.zcxp"}));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    probe.countWindowsShown();

    environment["DISPLAY"] = "";  // the first start would make a private display now
    ScratchFolder::write(scratch.file("work/other.zcxp"), projectText());
    ProgramProcess second;
    ASSERT_TRUE(runCommand(second, {"-project", "other.zcxp"}));
    EXPECT_EQ(second.wait(60s), 0) << second.errors();
    EXPECT_NE(second.errors().find("VNX.7 Mivano runs already: the command line was handed to it"), std::string::npos)
        << second.errors();
    for (const char* firstStartOnly : {"private virtual display", "Stop it with Ctrl-C", "Drive the world"})
        EXPECT_EQ(second.errors().find(firstStartOnly), std::string::npos) << second.errors();
    EXPECT_EQ(probe.countWindowsShown(), 0);

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + scratch.file("work/other.zcxp") + "\n"), std::string::npos)
        << "the handed-over project ran last:\n" << settings;
}

TEST_F(ProgramRunTest, CloseStartWithItsOwnSettingsFileShowsNoWindowAndLeavesTheFile)
{
    const std::string own = scratch.file("work/own.zcxs");
    const std::string bytes = "[Current]\nMainLeft=5\nMainTop=6\nCurrentProject=\nKeep=this\n";
    ScratchFolder::write(own, bytes);
    probe.countWindowsShown();
    ProgramProcess closing;
    ASSERT_TRUE(program(closing, {"-close", "-settings", "own.zcxs"}, scratch.file("work")));
    EXPECT_EQ(closing.wait(60s), 0);
    EXPECT_EQ(probe.countWindowsShown(), 0);
    EXPECT_EQ(ScratchFolder::read(own), bytes);
    struct stat info {};
    EXPECT_NE(stat(settingsFile().c_str(), &info), 0) << "nor any other settings file written";
}

// Arguments that are no valid UTF-8, hold quotes, are empty or read like
// options: the program neither crashes nor reads an option into them, at its
// first start and in what a later start hands over, and stores file names
// with their bytes.
TEST_F(ProgramRunTest, HostileArgumentsPassTheFirstStartAndTheHandOverAsGiven)
{
    const std::string latin = "caf\xe9.zcxp";
    const std::string quoted = "my \"best\".zcxp";
    ScratchFolder::write(scratch.file("work/" + latin), projectText());
    ScratchFolder::write(scratch.file("elsewhere/" + quoted), projectText());
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-project", latin, "", "x\" -close \"y"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();

    ProgramProcess second;
    ASSERT_TRUE(program(second, {"-project", quoted, "\xff"}, scratch.file("elsewhere")));
    EXPECT_EQ(second.wait(60s), 0) << second.errors();
    EXPECT_NE(second.errors().find("VNX.7 Mivano runs already: the command line was handed to it"), std::string::npos)
        << second.errors();
    ProgramProcess third;
    ASSERT_TRUE(program(third, {"", "x\" -close \"y"}, scratch.file("elsewhere")));
    EXPECT_EQ(third.wait(60s), 0) << third.errors();
    EXPECT_TRUE(waitFor([&] { return probe.findShownWindows("VNX.7 Mivano - Errors").size() == 1; }, 30s))
        << "the unknown arguments are reported";
    EXPECT_TRUE(running.isRunning());

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + scratch.file("elsewhere/" + quoted) + "\n"), std::string::npos)
        << "the handed-over project ran last:\n" << settings;
    EXPECT_NE(settings.find("=" + scratch.file("work/" + latin) + "\n"), std::string::npos)
        << "the first one is remembered with its bytes:\n" << settings;
}

// A settings file named on the command line in a place that cannot be
// written: the program still ends in order, and says that it could not
// write the settings, since the window is gone by then.
TEST_F(ProgramRunTest, ASettingsFileThatCannotBeWrittenIsToldAtTheEnd)
{
    ScratchFolder::write(scratch.file("work/blocker"), "a file where a folder would have to be");
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-settings", "blocker/own.zcxs", "-project", "demo.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    EXPECT_NE(running.errors().find("VNX.7 Mivano: Error writing settings file.\n"), std::string::npos)
        << running.errors();
    EXPECT_NE(running.errors().find("VNX.7 Mivano: The settings file " + scratch.file("work/blocker/own.zcxs") +
                                    " was not written: no new file can be made in its folder (Not a directory).\n"),
              std::string::npos)
        << "which file, and why: " << running.errors();
    struct stat info {};
    EXPECT_NE(stat(settingsFile().c_str(), &info), 0) << "nor written anywhere else";
}

// A close request that comes the moment the window is shown ends the
// program, every time, in order: the settings are written. The program runs
// on a display of its own where no window manager runs, so nobody has named
// the window manager's protocols there before the program starts.
TEST_F(ProgramRunTest, ACloseRequestRightAfterTheWindowAppearsEndsTheProgram)
{
    VnxTest::XvfbServer bare;
    const std::string failure = bare.start();
    ASSERT_TRUE(failure.empty()) << failure;
    environment["DISPLAY"] = bare.display();
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        unlink(settingsFile().c_str());
        ProgramProcess running;
        ASSERT_TRUE(program(running, {"-project", "demo.zcxp"}, scratch.file("work")));
        AppTesting::XWindowProbe closer(bare.display());
        ASSERT_TRUE(closer.isConnected());
        std::vector<unsigned long> windows;
        ASSERT_TRUE(waitFor([&] { return !(windows = closer.findShownWindows(kTitle)).empty(); }, 60s));
        closer.requestClose(windows.front());
        EXPECT_EQ(running.wait(60s), 0) << running.errors();
        struct stat info {};
        EXPECT_EQ(stat(settingsFile().c_str(), &info), 0) << "the settings are written at the end";
    }
}

// A settings file with a NUL byte in the middle: the program reads past it
// and writes back every line it held, the one with the NUL as it stood.
TEST_F(ProgramRunTest, ASettingsFileWithANulKeepsEveryLineThroughAStartAndAnEnd)
{
    ASSERT_EQ(mkdir(scratch.file("config/Zelvar").c_str(), 0700), 0);
    const std::string nulLine("Broken=a\0b", 10);
    ScratchFolder::write(settingsFile(), "[Current]\nLanguage=de\n" + nulLine + "\nAfter=1\n\n[Mine]\nOwn=yes\n");
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-project", "demo.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();

    const std::string settings = ScratchFolder::read(settingsFile());
    // (Which project the settings name depends on whether it had loaded by
    // the end; other tests check that.)
    for (const std::string& line : {std::string("Language=de\n"), nulLine + "\n", std::string("After=1\n"),
                                    std::string("[Mine]\nOwn=yes\n")})
        EXPECT_NE(settings.find(line), std::string::npos) << line << " is missing from:\n" << settings;
}

// While the program runs on a world, a second start that asks for another
// world or for the machine's own MIDI is told where the running one runs and
// how to end it; one that asks for the same world hears nothing more.
TEST_F(ProgramRunTest, ASecondStartAskingForOtherMidiIsToldWhereTheRunningOneRunsAndHowToEndIt)
{
    const std::string world = scratch.file("work/world.ini");
    ScratchFolder::write(world, "[World]\nControlSocket=" + scratch.file("run/world.sock") + "\n");
    environment["VNX7_SIM_WORLD"] = world;
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-project", "demo.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string endIt = "end it first: close its window (on the X display " + std::string(display) +
                              "), or run: kill " + std::to_string(running.processId()) + "\n";
    const std::string other = scratch.file("elsewhere/other.ini");
    const struct {
        const char* what;
        std::map<std::string, std::string> variables;
        std::string told; // empty: nothing more than the hand-over
    } cases[] = {
        {"another world", {{"VNX7_SIM_WORLD", other}},
         "The running one runs on the simulated world " + world + ", not on the simulated world " + other +
             " as this start asked, and keeps running so. To start on the simulated world " + other + ", " + endIt},
        {"JACK beside a world left in the shell", {{"VNX7_MIDI_BACKEND", "jack"}},
         "The running one runs on the simulated world " + world +
             ", not on JACK as this start asked, and keeps running so. To start on JACK, " + endIt},
        {"the same world, named from another folder", {{"VNX7_SIM_WORLD", "../work/world.ini"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> asked = environment;
        for (const auto& variable : c.variables)
            asked[variable.first] = variable.second;
        ProgramProcess second;
        ASSERT_TRUE(second.start({std::string(VNX_PROGRAM_BUILD_DIR) + "/app/vnx7", "-project", "other.zcxp"},
                                 scratch.file("elsewhere"), asked));
        EXPECT_EQ(second.wait(60s), 0) << second.errors();
        EXPECT_NE(second.errors().find("VNX.7 Mivano runs already: the command line was handed to it"),
                  std::string::npos)
            << second.errors();
        if (c.told.empty())
            EXPECT_EQ(second.errors().find("The running one"), std::string::npos) << second.errors();
        else
            EXPECT_NE(second.errors().find("VNX.7 Mivano: " + c.told), std::string::npos) << second.errors();
    }
    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// A MIDI system the run command does not know ends it before anything is
// built or started, with the ones there are.
TEST_F(ProgramRunTest, ARunCommandAskingForAnUnknownMidiSystemNamesTheOnesThereAre)
{
    environment["VNX7_MIDI_BACKEND"] = "jakc";
    probe.countWindowsShown();
    ProgramProcess run;
    ASSERT_TRUE(runCommand(run, {"-project", "demo.zcxp"}));
    EXPECT_EQ(run.wait(60s), 2) << run.errors();
    EXPECT_EQ(run.errors(), "VNX7_MIDI_BACKEND=jakc names no MIDI system; use alsa, jack or none (or leave it unset "
                            "for the demonstration).\n");
    EXPECT_EQ(probe.countWindowsShown(), 0);
}

// Without a MIDI system (here: JACK asked for, and no server of that name),
// the window's error list says so and what to do, as the standard error
// does; a world left in the shell beside it is said to be ignored.
TEST_F(ProgramRunTest, NoMidiSystemIsToldInTheErrorListAsOnTheStandardError)
{
    environment["VNX7_MIDI_BACKEND"] = "jack";
    environment["JACK_DEFAULT_SERVER"] = "vnx7-no-server-" + std::to_string(getpid());
    environment["VNX7_SIM_WORLD"] = scratch.file("work/left-behind.ini");
    ProgramProcess running;
    ASSERT_TRUE(program(running, {"-project", "demo.zcxp"}, scratch.file("work")));
    ASSERT_NE(waitForMainWindow(), 0u) << running.errors();
    EXPECT_TRUE(running.waitForError("VNX.7 Mivano: VNX7_SIM_WORLD=" + scratch.file("work/left-behind.ini") +
                                     " is ignored: VNX7_MIDI_BACKEND=jack runs the program on the machine's own MIDI.\n"))
        << running.errors();
    EXPECT_TRUE(running.waitForError("does not run: start it (jackd, or PipeWire's JACK)")) << running.errors();
    EXPECT_TRUE(waitFor([&] { return probe.findShownWindows("VNX.7 Mivano - Errors").size() == 1; }, 60s))
        << "the error list shows it: " << running.errors();
    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// Without an X display the program says which display it could not open
// (or that DISPLAY is not set, rather than guessing one), ends with 1 and
// leaves no socket behind: neither the hand-over socket nor the simulated
// world's control socket.
TEST_F(ProgramRunTest, WithoutAnXDisplayTheProgramSaysSoEndsWithOneAndLeavesNoSocket)
{
    ScratchFolder::write(scratch.file("work/world.ini"), "[World]\nControlSocket=" + scratch.file("run/world.sock") + "\n");
    environment["VNX7_SIM_WORLD"] = scratch.file("work/world.ini");
    // A display whose socket cannot exist: no other test's server can be there.
    const std::string missing = scratch.file("work/no-such-server") + ":0";
    const struct {
        const char* display;  // empty: unset
        std::string line;
    } cases[] = {
        {missing.c_str(), "VNX.7 Mivano: cannot open the X display '" + missing + "'\n"},
        {"", "VNX.7 Mivano: no X display: DISPLAY is not set\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        environment["DISPLAY"] = c.display;
        probe.countWindowsShown();
        ProgramProcess vnx7;
        ASSERT_TRUE(program(vnx7, {"-project", "demo.zcxp"}, scratch.file("work")));
        EXPECT_EQ(vnx7.wait(60s), 1) << vnx7.errors();
        EXPECT_NE(vnx7.errors().find(c.line), std::string::npos) << vnx7.errors();
        EXPECT_EQ(probe.countWindowsShown(), 0);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.file("run")))
            EXPECT_NE(entry.path().extension(), ".sock") << entry.path();
        struct stat info {};
        EXPECT_NE(stat(settingsFile().c_str(), &info), 0) << "no settings written";
    }
}

} // namespace
