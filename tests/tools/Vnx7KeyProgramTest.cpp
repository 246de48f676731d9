// The real vnx7-key, run as a child process against windows that this test
// puts up on an X display (a private Xvfb unless DISPLAY is set) and reads
// the key events of, as any X client would.

#include "tests/platform/ChildProcess.h"
#include "tests/platform/XvfbTestDisplay.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool ...) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/platform/XEventWait.h"

#include <chrono>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using ProcessTesting::ChildProcess;

struct Outcome {
    int status = -1;
    std::string err;
};

Outcome runKey(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables = {})
{
    ChildProcess child;
    std::vector<std::string> argv = {VNX7_KEY_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_TRUE(child.start(argv, variables));
    Outcome result;
    result.status = child.wait();
    result.err = child.errors();
    return result;
}

class Vnx7KeyProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string failure = VnxTest::ensureTestDisplay();
        ASSERT_TRUE(failure.empty()) << failure;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // A shown top-level window with this title that reports its key events.
    Window openWindow(const char* title, int x)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, DefaultRootWindow(display), x, 0, 200, 100, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XStoreName(display, window, title);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        EXPECT_TRUE(VnxTest::waitForXEvent(display, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == window; }, event));
        return window;
    }

    // The key events of every window, as (window, event type, key symbol),
    // until a key is released somewhere or the time is up.
    std::vector<std::tuple<Window, int, KeySym>>
    keysUntilARelease(std::chrono::milliseconds limit = TestDeadlines::kEventDeadline)
    {
        std::vector<std::tuple<Window, int, KeySym>> keys;
        XEvent event;
        VnxTest::waitForXEvent(
            display, [&](const XEvent& e) {
                if (e.type != KeyPress && e.type != KeyRelease)
                    return false;
                XKeyEvent key = e.xkey;
                keys.emplace_back(key.window, e.type, XLookupKeysym(&key, 0));
                return e.type == KeyRelease;
            },
            event, limit);
        return keys;
    }

    Display* display = nullptr;
};

// vnx7-key against a question box that goes once it has taken this many key
// releases: the key events the box got, and how the tool ended.
struct Answered {
    Window question = 0;
    std::vector<std::tuple<Window, int, KeySym>> keys;
    Outcome outcome;
};

TEST_F(Vnx7KeyProgramTest, PressesTheKeyInTheWindowOfTheTitleEvenWhenAnotherHasTheFocus)
{
    const auto answer = [&](const std::vector<std::string>& arguments, int releasesTaken) {
        const Window question = openWindow("Question", 0);
        const Window other = openWindow("Other", 300);
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
        ChildProcess child;
        std::vector<std::string> argv = {VNX7_KEY_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(child.start(argv));
        Answered answered;
        answered.question = question;
        for (int taken = 0; taken < releasesTaken;) {
            const std::vector<std::tuple<Window, int, KeySym>> keys = keysUntilARelease();
            if (keys.empty())
                break;
            answered.keys.insert(answered.keys.end(), keys.begin(), keys.end());
            ++taken;
        }
        XDestroyWindow(display, question);
        XSync(display, False);
        answered.outcome.status = child.wait();
        answered.outcome.err = child.errors();
        XDestroyWindow(display, other);
        XSync(display, False);
        return answered;
    };
    using Key = std::tuple<Window, int, KeySym>;

    // A box that takes the first key gets exactly one press.
    const Answered once = answer({"Question", "Return"}, 1);
    EXPECT_EQ(once.outcome.status, 0) << once.outcome.err;
    const Window first = once.question;
    EXPECT_EQ(once.keys, (std::vector<Key>{{first, KeyPress, XK_Return}, {first, KeyRelease, XK_Return}}));

    // A box that was not ready for the first key gets it again.
    const Answered twice = answer({"Question", "Escape", "--timeout", "10000"}, 2);
    EXPECT_EQ(twice.outcome.status, 0) << twice.outcome.err;
    const Window second = twice.question;
    EXPECT_EQ(twice.keys, (std::vector<Key>{{second, KeyPress, XK_Escape}, {second, KeyRelease, XK_Escape},
                                            {second, KeyPress, XK_Escape}, {second, KeyRelease, XK_Escape}}));
}

TEST_F(Vnx7KeyProgramTest, AWindowThatDoesNotGoIsReportedAfterTheTimeOut)
{
    const Window question = openWindow("Question", 0);
    const Outcome outcome = runKey({"Question", "Return", "--timeout", "1500"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("vnx7-key: the window titled \"Question\" was still there after 1500 ms"),
              std::string::npos)
        << outcome.err;
    // Pressed and released at least twice, then whatever else it typed: the
    // list ends with five seconds without a key.
    std::vector<std::tuple<Window, int, KeySym>> keys;
    for (int releases = 0;; ++releases) {
        const auto more = keysUntilARelease(releases < 2 ? TestDeadlines::kEventDeadline : std::chrono::seconds(5));
        if (more.empty())
            break;
        keys.insert(keys.end(), more.begin(), more.end());
    }
    EXPECT_GE(keys.size(), 4u) << "pressed again while the window stayed";
    for (const auto& key : keys)
        EXPECT_EQ(std::get<0>(key), question);
}

TEST_F(Vnx7KeyProgramTest, WrongCommandLinesUnknownKeysAndMissingWindowsSayWhy)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{}, 2, "usage: vnx7-key <window title> <key> [--timeout MS]"},
        {{"Question"}, 2, "usage: vnx7-key"},
        {{"Question", "Return", "--timeout"}, 2, "usage: vnx7-key"},
        {{"Question", "Return", "--timeout", "soon"}, 2, "usage: vnx7-key"},
        {{"Question", "Return", "--wait", "100"}, 2, "usage: vnx7-key"},
        {{"Question", "Enter"}, 2, "vnx7-key: 'Enter' is no X key name (Return, Escape, space, a, F1, ...)"},
        {{"Nobody", "Return", "--timeout", "200"}, 1,
         "vnx7-key: no window titled \"Nobody\" on the X display '" + std::string(DisplayString(display)) +
             "' in 200 ms"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runKey(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }

    // A display that cannot be opened is named, with where its name came from.
    const std::string missing = "/nonexistent/vnx7-key-test/no-server:0";
    const Outcome unreachable = runKey({"Question", "Return"}, {{"DISPLAY", missing}});
    EXPECT_EQ(unreachable.status, 2);
    EXPECT_EQ(unreachable.err, "vnx7-key: cannot open the X display '" + missing + "' (DISPLAY)\n");
}

} // namespace
