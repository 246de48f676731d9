// The desktop capture on a real X server (a private Xvfb unless DISPLAY is
// set): keys typed and buttons clicked through XTest by another client reach
// the capture's listeners as the Windows key and mouse records.

#include "tests/platform/XvfbTestDisplay.h"

#include "CaptureTestSupport.h"
#include "engine/MsgCaptureManagerWin.h"
#include "foundation/AutoDelete.h"
#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/TestDeadlines.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool ...) would clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace Tr;
using Strings = std::vector<std::string>;

class MsgCaptureXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before the first hook: the desktop's hook source follows DISPLAY.
        const std::string failure = VnxTest::ensureTestDisplay();
        ASSERT_TRUE(failure.empty()) << failure;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        manager = MsgCaptureManagerWin::getInstance();
        manager->addKeyListener(&listener);
        manager->addMouseListener(&listener);
    }

    void TearDown() override
    {
        AutoDelete::deleteAll();
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // Pumps the capture window (this thread's) until the listener has heard
    // count calls, or the deadline has passed.
    Strings heard(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        while (listener.lines().size() < count && std::chrono::steady_clock::now() < end)
            Platform::runFor(10);
        return listener.lines();
    }

    void key(KeySym keysym, bool press)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press ? True : False, CurrentTime);
        XFlush(display);
    }

    Display* display = nullptr;
    MsgCaptureManagerWin* manager = nullptr;
    CaptureTesting::RecordingCaptureListener listener;
};

TEST_F(MsgCaptureXvfbTest, ATypedKeyArrivesAsItsKeyRecords)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    key(XK_k, true);
    key(XK_k, false);
    key(XK_Control_R, true);
    key(XK_Control_R, false);
    EXPECT_EQ(heard(4), (Strings{"key vk=4b scan=25 ext=0 down=1 repeat=0", "key vk=4b scan=25 ext=0 down=0 repeat=0",
                                 "key vk=a3 scan=1d ext=1 down=1 repeat=0",
                                 "key vk=a3 scan=1d ext=1 down=0 repeat=0"}));
    EXPECT_TRUE(manager->stopWatchingKeys());
}

TEST_F(MsgCaptureXvfbTest, AClickedButtonArrivesWithThePointersPosition)
{
    ASSERT_TRUE(manager->startWatchingMouse());
    XTestFakeMotionEvent(display, DefaultScreen(display), 200, 150, CurrentTime);
    XFlush(display);
    ASSERT_EQ(heard(1), Strings{"move 200,150"});
    listener.clear();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    XTestFakeButtonEvent(display, 9, True, CurrentTime);
    XTestFakeButtonEvent(display, 9, False, CurrentTime);
    XFlush(display);
    EXPECT_EQ(heard(5), (Strings{"button 0 down clicks=1 at 200,150", "button 0 up clicks=0 at 200,150",
                                 "wheel -120 at 200,150", "button 4 down clicks=1 at 200,150",
                                 "button 4 up clicks=0 at 200,150"}));
    EXPECT_TRUE(manager->stopWatchingMouse());
}

} // namespace
