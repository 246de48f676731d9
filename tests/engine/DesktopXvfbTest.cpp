// Keystroke and mouse actions on a real X server (a private Xvfb unless
// DISPLAY is set), read back by a second X client.

#include "tests/platform/XvfbTestDisplay.h"

#include "engine/TTransContext.h"
#include "engine/TTransKeyAction.h"
#include "engine/TTransMouseAction.h"
#include "platform/desktop/X11OutputSink.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool ...) would clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/foundation/TestDeadlines.h"
#include "tests/platform/XEventWait.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace Tr;

class DesktopXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string failure = VnxTest::ensureTestDisplay();
        ASSERT_TRUE(failure.empty()) << failure;
        sink = Platform::X11OutputSink::open(nullptr);
        ASSERT_NE(sink, nullptr);
        previous = Platform::setOutputSink(sink.get());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        context.locals = locals;
    }

    void TearDown() override
    {
        Platform::setOutputSink(previous);
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool waitFor(const std::function<bool(const XEvent&)>& wanted)
    {
        XEvent event;
        return VnxTest::waitForXEvent(display, wanted, event);
    }

    // A window of its own with the input focus, taking key events.
    Window focusedWindow()
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapRaised(display, window);
        EXPECT_TRUE(waitFor([](const XEvent& e) { return e.type == MapNotify; }));
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        return window;
    }

    struct KeyCount {
        int presses = 0;
        int releases = 0;
        int pressesAfterRelease = 0;
    };

    // The presses and releases of the key that arrive within the time; presses
    // that come after a release are counted apart.
    KeyCount countKeyEvents(KeySym keysym, std::chrono::milliseconds during)
    {
        KeyCount count;
        const auto end = std::chrono::steady_clock::now() + during;
        XEvent event;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                XKeyEvent key = event.xkey;
                if ((event.type == KeyPress || event.type == KeyRelease) && XLookupKeysym(&key, 0) == keysym)
                    ++(event.type == KeyRelease ? count.releases
                       : count.releases > 0     ? count.pressesAfterRelease
                                                : count.presses);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count;
    }

    // The key's events until its release has come (the display's writer may
    // be late on a busy machine) and a moment after it, for any press that
    // would wrongly follow the release.
    KeyCount countKeyEventsThroughRelease(KeySym keysym)
    {
        KeyCount count;
        const auto add = [&count](const KeyCount& more) {
            if (count.releases == 0) {
                count.presses += more.presses;
                count.pressesAfterRelease += more.pressesAfterRelease;
            } else {
                count.pressesAfterRelease += more.presses + more.pressesAfterRelease;
            }
            count.releases += more.releases;
        };
        const auto deadline = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        while (count.releases == 0 && std::chrono::steady_clock::now() < deadline)
            add(countKeyEvents(keysym, std::chrono::milliseconds(50)));
        add(countKeyEvents(keysym, std::chrono::milliseconds(200)));
        return count;
    }

    // Whether the server repeats the key by itself while it is held.
    bool serverRepeats(KeySym keysym)
    {
        XKeyboardState state;
        XGetKeyboardControl(display, &state);
        const KeyCode code = XKeysymToKeycode(display, keysym);
        return state.global_auto_repeat == AutoRepeatModeOn && (state.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
    }

    std::unique_ptr<Platform::X11OutputSink> sink;
    Platform::OutputSink* previous = nullptr;
    Display* display = nullptr;
    TTransContext context;
    int32_t locals[10] = {};
};

TEST_F(DesktopXvfbTest, KeystrokeActionTypesIntoTheFocusedWindow)
{
    focusedWindow();

    TTransKeyAction action(kActionOutgoing);
    action.fromText("KAM10000KSQ10004010042242210"); // Shift+B
    ASSERT_TRUE(action.executeOutgoing(context));
    auto isKey = [](int type, KeySym keysym) {
        return [type, keysym](const XEvent& e) {
            XKeyEvent key = e.xkey;
            return e.type == type && XLookupKeysym(&key, 0) == keysym;
        };
    };
    EXPECT_TRUE(waitFor(isKey(KeyPress, XK_Shift_L)));
    EXPECT_TRUE(waitFor([](const XEvent& e) {
        XKeyEvent key = e.xkey;
        return e.type == KeyPress && XLookupKeysym(&key, 0) == XK_b && (key.state & ShiftMask) != 0;
    }));
    EXPECT_TRUE(waitFor(isKey(KeyRelease, XK_Shift_L)));
}

TEST_F(DesktopXvfbTest, AHeldKeyIsPressedOnceAndRepeatedOnlyByTheAction)
{
    focusedWindow();
    // Repeats then come as presses alone, without a release before each.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    ASSERT_TRUE(detectable);
    const bool repeatsBefore = serverRepeats(XK_a);
    struct Case {
        const char* what;
        const char* down;
        int fewestPresses;
        int mostPresses;
    };
    // Held for a second: past the server's own repeat delay. With repeat on,
    // the action repeats every 100 ms after 200 ms: 9 presses on time, at
    // least one repeat however late a busy machine runs the timers (a late
    // tick runs once, not once for each tick it replaced).
    const Case cases[] = {{"repeat off", "KAM11000KSQ10001041", 1, 1},
                          {"repeat on", "KAM2110A00C8KSQ10001041", 2, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTransKeyAction down(kActionOutgoing);
        down.fromText(c.down);
        TTransKeyAction up(kActionOutgoing);
        up.fromText("KAM12000KSQ10001041");
        ASSERT_TRUE(down.executeOutgoing(context));
        const KeyCount held = countKeyEvents(XK_a, std::chrono::milliseconds(1000));
        EXPECT_EQ(held.releases, 0) << "the key stays pressed";
        EXPECT_LE(held.presses, c.mostPresses);
        ASSERT_TRUE(up.executeOutgoing(context));
        // Presses typed while the key was held may still be on their way here.
        const KeyCount released = countKeyEventsThroughRelease(XK_a);
        EXPECT_EQ(released.releases, 1);
        EXPECT_EQ(released.pressesAfterRelease, 0) << "nothing presses the key again after its release";
        EXPECT_GE(held.presses + released.presses, c.fewestPresses);
        EXPECT_LE(held.presses + released.presses, c.mostPresses);
        EXPECT_EQ(serverRepeats(XK_a), repeatsBefore) << "the server's own setting is given back";
    }
}

TEST_F(DesktopXvfbTest, AbsoluteMouseMovePutsThePointerThere)
{
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    TTransMouseAction action(kActionOutgoing);
    EXPECT_EQ(mouseScreenWidth(), width);
    EXPECT_EQ(mouseScreenHeight(), height);
    action.fromText("Mse201oo:pp");
    for (const auto& p : {std::pair<int, int>{0, 0}, {width / 2, height / 3}, {123, 457}, {width - 1, height - 1}}) {
        locals[0] = p.first;
        locals[1] = p.second;
        ASSERT_TRUE(action.executeOutgoing(context));
        int x = -1, y = -1;
        const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        do {
            Window root, child;
            int winX, winY;
            unsigned int mask;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
            if (x == p.first && y == p.second)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        EXPECT_EQ(x, p.first);
        EXPECT_EQ(y, p.second);
    }
}

} // namespace
