// Keystroke and mouse actions on a real X server (a private Xvfb unless
// DISPLAY is set), read back by a second X client.

#include "tests/platform/XvfbTestDisplay.h"

#include "engine/TTransContext.h"
#include "engine/TTransKeyAction.h"
#include "engine/TTransMouseAction.h"
#include "platform/X11OutputSink.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool ...) would clash with it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        XEvent event;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (wanted(event))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::unique_ptr<Platform::X11OutputSink> sink;
    Platform::OutputSink* previous = nullptr;
    Display* display = nullptr;
    TTransContext context;
    int32_t locals[10] = {};
};

TEST_F(DesktopXvfbTest, KeystrokeActionTypesIntoTheFocusedWindow)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(display, window);
    ASSERT_TRUE(waitFor([](const XEvent& e) { return e.type == MapNotify; }));
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
