// The real program, started from outside as the README's run command starts
// it, looked at on the test display as a person would see it.

#include "LayoutProbes.h"
#include "ProgramProcess.h"
#include "XWindowProbe.h"

#include "GuiTestEnvironment.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::XWindowProbe;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;

const char* const kTitle = "VNX.7 Mivano";

std::string projectText()
{
    return "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\nName0=volume to note\nIncoming0=MID1B007pp\n"
           "Outgoing0=MID1903Cpp\nOptions0=Actv01Stop01OutO00\n";
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class ProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        ASSERT_TRUE(probe.isConnected());
        for (const char* folder : {"home", "config", "run", "work", "elsewhere"})
            ASSERT_EQ(mkdir(scratch.file(folder).c_str(), 0700), 0);
        ScratchFolder::write(scratch.file("work/demo.zcxp"), projectText());
        ScratchFolder::write(scratch.file("elsewhere/other.zcxp"), projectText());
        environment = {{"HOME", scratch.file("home")},
                       {"XDG_CONFIG_HOME", scratch.file("config")},
                       {"XDG_RUNTIME_DIR", scratch.file("run")},
                       {"VNX_RUN_BUILD_DIR", VNX_PROGRAM_BUILD_DIR}};
    }

    // The settings file the program uses by default: "Zelvar" in the user's
    // configuration folder, named after the program.
    std::string settingsFile() const { return scratch.file("config/Zelvar/vnx7.zcxs"); }

    // The README's run command, in the work folder.
    bool runCommand(ProgramProcess& process, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"bash", std::string(VNX_SOURCE_DIR) + "/scripts/run.sh"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return process.start(argv, scratch.file("work"), environment);
    }

    bool program(ProgramProcess& process, const std::vector<std::string>& arguments, const std::string& folder)
    {
        std::vector<std::string> argv = {std::string(VNX_PROGRAM_BUILD_DIR) + "/app/vnx7"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return process.start(argv, folder, environment);
    }

    // The one shown main window, once the program has put it up.
    unsigned long waitForMainWindow()
    {
        std::vector<unsigned long> windows;
        waitFor([&] { return !(windows = probe.findShownWindows(kTitle)).empty(); }, 60s);
        return windows.size() == 1 ? windows.front() : 0;
    }

    ScratchFolder scratch;
    XWindowProbe probe;
    std::map<std::string, std::string> environment;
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
    VnxTest::saveScreenshot(shot, "program_window.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot), std::vector<std::string>{});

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

} // namespace
