// The toolkit's watch over which window is active: it sleeps once the focus
// has settled, and a focus change still makes the focused window the active
// one.

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often the toolkit's timer thread went to sleep so far; -1 when it
// does not run.
long long timerThreadSleeps()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != "JUCE Timer")
            continue;
        std::ifstream status(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, key.size(), key) == 0)
                return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// Runs the message loop until the toolkit's timer thread has not woken for
// `quiet`; false when it still woke when the deadline passed.
bool runUntilTheTimerThreadSleeps(std::chrono::milliseconds quiet)
{
    const Clock::time_point deadline = Clock::now() + TestDeadlines::kEventDeadline;
    long long seen = timerThreadSleeps();
    Clock::time_point since = Clock::now();
    while (Clock::now() < deadline) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        const long long now = timerThreadSleeps();
        if (now != seen) {
            seen = now;
            since = Clock::now();
        } else if (Clock::now() - since >= quiet) {
            return true;
        }
    }
    return false;
}

class TestWindow : public juce::DocumentWindow {
public:
    TestWindow(const juce::String& name, int x)
        : juce::DocumentWindow(name, juce::Colours::grey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        setBounds(x, 40, 200, 120);
        setVisible(true);
    }
    void closeButtonPressed() override {}
};

// Without a window manager the focus goes where the program puts it.
TEST(ActiveWindowWatchTest, SleepsOnceTheFocusHasSettledAndAFocusChangeStillMovesTheActiveWindow)
{
    auto first = std::make_unique<TestWindow>("first", 20);
    auto second = std::make_unique<TestWindow>("second", 260);
    first->toFront(true);
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return first->isActiveWindow() && !second->isActiveWindow(); }));

    // Before, the watch looked again every 1.7 s for as long as a window
    // existed; now the timer thread sleeps once the looks have stopped (and
    // the windows' back buffers have been let go).
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([] { return timerThreadSleeps() >= 0; }))
        << "the toolkit's timer thread runs, by its name";
    EXPECT_TRUE(runUntilTheTimerThreadSleeps(std::chrono::milliseconds(2500)))
        << "the toolkit's timer thread kept waking with the windows idle";

    // A focus change after the watch went to sleep moves the active window,
    // and back.
    second->toFront(true);
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return second->isActiveWindow() && !first->isActiveWindow(); }));
    EXPECT_TRUE(runUntilTheTimerThreadSleeps(std::chrono::milliseconds(2500)));
    first->toFront(true);
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return first->isActiveWindow() && !second->isActiveWindow(); }));
}

} // namespace
