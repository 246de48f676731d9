// The main window comes back where it was closed, to the pixel, start after
// start: on a bare display and under a window manager that puts a frame
// around it (openbox, started here on this test process's own display). A
// window manager offers no maximise for it: its size is fixed.

#include "RunCommandSupport.h"

#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::waitFor;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;

// The value of a key in the settings text ("" when missing).
std::string settingsValue(const std::string& text, const std::string& key)
{
    const std::string start = "\n" + key + "=";
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + start.size();
    return text.substr(from, text.find_first_of("\r\n", from) - from);
}

class WindowManagerFixture : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        makeFolders({"config/Zelvar", "openbox"});
        environment["DISPLAY"] = std::getenv("DISPLAY");
        ASSERT_TRUE(probe.isConnected());
    }

    void TearDown() override { stopWindowManager(); }

    // The window manager with no configuration of the user's.
    void startWindowManager()
    {
        windowManager = std::make_unique<ProgramProcess>();
        ASSERT_TRUE(windowManager->start({"openbox"}, scratch.file("openbox"),
                                         {{"DISPLAY", environment["DISPLAY"]},
                                          {"HOME", scratch.file("openbox")},
                                          {"XDG_CONFIG_HOME", scratch.file("openbox")}}));
        ASSERT_TRUE(waitFor([&] { return probe.hasWindowManager(); }, 60s)) << windowManager->errors();
    }

    void stopWindowManager()
    {
        if (windowManager == nullptr)
            return;
        windowManager->terminate();
        windowManager->wait(60s);
        windowManager.reset();
    }

    std::unique_ptr<ProgramProcess> windowManager;
};

class WindowPlaceTest : public WindowManagerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        WindowManagerFixture::SetUp();
        if (underWindowManager())
            startWindowManager();
    }

    static bool underWindowManager() { return GetParam(); }
};

TEST_P(WindowPlaceTest, TheWindowComesBackWhereItWasClosedStartAfterStart)
{
    const juce::Point<int> closedAt(300, 200);
    ScratchFolder::write(settingsFile(), "[Current]\nMainLeft=300\nMainTop=200\n");
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE(start);
        ProgramProcess running;
        ASSERT_TRUE(program(running, "app/vnx7", {}, scratch.file("work")));
        const unsigned long window = waitForMainWindow();
        ASSERT_NE(window, 0u) << running.errors();
        if (underWindowManager()) {
            ASSERT_TRUE(waitFor([&] { return probe.isFramed(window); }, 60s));
        }
        // The window manager places the frame, the program its window inside.
        EXPECT_TRUE(waitFor([&] { return probe.frameCornerOf(window) == closedAt; }, 60s))
            << "frame at " << probe.frameCornerOf(window).toString() << ", window at "
            << probe.screenPositionOf(window).toString();

        probe.requestClose(window);
        ASSERT_EQ(running.wait(60s), 0) << running.errors();
        const std::string settings = ScratchFolder::read(settingsFile());
        EXPECT_EQ(settingsValue(settings, "MainLeft"), "300") << settings;
        EXPECT_EQ(settingsValue(settings, "MainTop"), "200") << settings;
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, WindowPlaceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "WithoutAWindowManager";
                         });

// Whether the window manager started before the program or after it (and
// then took the shown window over), it lets a person move, minimise and
// close the window, but not maximise or resize it.
TEST_F(WindowManagerFixture, TheWindowOfFixedSizeOffersNoMaximise)
{
    for (const bool managerFirst : {true, false}) {
        SCOPED_TRACE(managerFirst ? "window manager first" : "program first");
        if (managerFirst)
            startWindowManager();
        ProgramProcess running;
        ASSERT_TRUE(program(running, "app/vnx7", {}, scratch.file("work")));
        const unsigned long window = waitForMainWindow();
        ASSERT_NE(window, 0u) << running.errors();
        if (!managerFirst)
            startWindowManager();
        std::vector<std::string> actions;
        ASSERT_TRUE(waitFor([&] { return probe.isFramed(window) && !(actions = probe.allowedActionsOf(window)).empty(); },
                            60s));
        const auto offers = [&](const std::string& action) {
            return std::find(actions.begin(), actions.end(), action) != actions.end();
        };
        EXPECT_TRUE(offers("_NET_WM_ACTION_MOVE"));
        EXPECT_TRUE(offers("_NET_WM_ACTION_MINIMIZE"));
        EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
        for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
            EXPECT_FALSE(offers(refused)) << refused;

        probe.requestClose(window);
        ASSERT_EQ(running.wait(60s), 0) << running.errors();
        stopWindowManager();
        ASSERT_TRUE(waitFor([&] { return !probe.hasWindowManager(); }, 60s));
    }
}

} // namespace
