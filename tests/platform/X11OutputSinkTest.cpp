// The X sink against a real X server (a private Xvfb unless DISPLAY is set):
// what it sends is read back through a second connection, as any X client
// would see it.

#include "XvfbTestDisplay.h"
#include "foundation/RealTimeScheduling.h"
#include "platform/winbase/KeyboardTable.h"
#include "platform/desktop/X11OutputSink.h"
#include "tests/foundation/AllocationCount.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool ...) would clash with the test framework's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/platform/XEventWait.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Platform;

class X11OutputSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string failure = VnxTest::ensureTestDisplay();
        ASSERT_TRUE(failure.empty()) << failure;
        sink = X11OutputSink::open(nullptr);
        ASSERT_NE(sink, nullptr) << "no XTest on " << std::getenv("DISPLAY");
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    }

    void TearDown() override
    {
        sink.reset();
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // A window covering the top left of the screen that has the input focus.
    void openFocusedWindow()
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window = XCreateWindow(display, root, 0, 0, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &attributes);
        XSelectInput(display, window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        ASSERT_TRUE(nextEvent([](const XEvent& e) { return e.type == MapNotify; }, event));
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    // Waits for an event of the window that satisfies the test.
    bool nextEvent(const std::function<bool(const XEvent&)>& wanted, XEvent& event)
    {
        return VnxTest::waitForXEvent(display, wanted, event);
    }

    bool pointerReaches(int x, int y)
    {
        const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        do {
            Window rootReturn, child;
            int rootX = -1, rootY = -1, winX, winY;
            unsigned int mask;
            XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
            lastX = rootX;
            lastY = rootY;
            if (rootX == x && rootY == y)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    std::unique_ptr<X11OutputSink> sink;
    Display* display = nullptr;
    Window root = 0;
    Window window = 0;
    int width = 0;
    int height = 0;
    int lastX = -1;
    int lastY = -1;
};

bool isKey(const XEvent& e, int type, KeySym keysym)
{
    if (e.type != type)
        return false;
    XKeyEvent key = e.xkey;
    return XLookupKeysym(&key, 0) == keysym;
}

TEST_F(X11OutputSinkTest, VirtualKeyPressAndReleaseReachTheFocusedWindow)
{
    openFocusedWindow();
    sink->keybdEvent(0x41, 0x1E, 0, 0);
    sink->keybdEvent(0x41, 0x1E, KEYEVENTF_KEYUP, 0);
    XEvent event;
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return isKey(e, KeyPress, XK_a); }, event));
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return isKey(e, KeyRelease, XK_a); }, event));
}

TEST_F(X11OutputSinkTest, ScanCodeOnlyKeysAndExtendedVariantsMapToTheirKeys)
{
    openFocusedWindow();
    struct Case {
        uint8_t virtualKey;
        uint8_t scanCode;
        uint32_t flags;
        KeySym expected;
    };
    const Case cases[] = {
        {255, 0x1E, 0, XK_a},                          // scan code of A
        {0, 0x4B, KEYEVENTF_EXTENDEDKEY, XK_Left},     // extended 4B is the arrow
        {0x11, 0x1D, KEYEVENTF_EXTENDEDKEY, XK_Control_R},
        {0x0D, 0x1C, KEYEVENTF_EXTENDEDKEY, XK_KP_Enter},
        {0x70, 0x3B, 0, XK_F1},
    };
    for (const Case& c : cases) {
        sink->keybdEvent(c.virtualKey, c.scanCode, c.flags, 0);
        sink->keybdEvent(c.virtualKey, c.scanCode, c.flags | KEYEVENTF_KEYUP, 0);
        XEvent event;
        EXPECT_TRUE(nextEvent([&](const XEvent& e) { return isKey(e, KeyRelease, c.expected); }, event))
            << "virtual key " << int(c.virtualKey) << " scan " << int(c.scanCode);
    }
}

TEST_F(X11OutputSinkTest, AbsoluteMovesScaleToThePixelThatWasAskedFor)
{
    for (const auto& p : {std::pair<int, int>{0, 0}, {640, 512}, {1, 1}, {width / 3, height - 1}}) {
        const int ax = static_cast<int>(int64_t(p.first) * 65535 / width);
        const int ay = static_cast<int>(int64_t(p.second) * 65535 / height);
        sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, ax, ay, 0, 0);
        EXPECT_TRUE(pointerReaches(p.first, p.second))
            << "asked " << p.first << "," << p.second << " got " << lastX << "," << lastY;
    }
    sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 65535, 65535, 0, 0);
    EXPECT_TRUE(pointerReaches(width - 1, height - 1));
}

TEST_F(X11OutputSinkTest, RelativeMovesAddToThePosition)
{
    sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 32767, 32767, 0, 0);
    ASSERT_TRUE(pointerReaches(width / 2, height / 2));
    sink->mouseEvent(MOUSEEVENTF_MOVE, 10, -5, 0, 0);
    EXPECT_TRUE(pointerReaches(width / 2 + 10, height / 2 - 5)) << lastX << "," << lastY;
}

TEST_F(X11OutputSinkTest, ButtonsAndWholeWheelNotchesArriveAsXButtons)
{
    openFocusedWindow();
    sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 100 * 65535 / width, 100 * 65535 / height, 0, 0);
    ASSERT_TRUE(pointerReaches(100, 100));
    auto pressOf = [](unsigned int button) {
        return [button](const XEvent& e) { return e.type == ButtonPress && e.xbutton.button == button; };
    };
    XEvent event;
    sink->mouseEvent(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
    EXPECT_TRUE(nextEvent(pressOf(3), event));
    sink->mouseEvent(MOUSEEVENTF_MIDDLEDOWN, 0, 0, 0, 0);
    EXPECT_TRUE(nextEvent(pressOf(2), event));
    sink->mouseEvent(MOUSEEVENTF_MIDDLEUP, 0, 0, 0, 0);
    // Half a notch does nothing yet; the second half completes one notch forward.
    sink->mouseEvent(MOUSEEVENTF_WHEEL, 0, 0, 60, 0);
    sink->mouseEvent(MOUSEEVENTF_WHEEL, 0, 0, 60, 0);
    EXPECT_TRUE(nextEvent(pressOf(4), event));
    sink->mouseEvent(MOUSEEVENTF_WHEEL, 0, 0, -120, 0);
    EXPECT_TRUE(nextEvent(pressOf(5), event));
    sink->mouseEvent(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    EXPECT_TRUE(nextEvent(pressOf(1), event));
    sink->mouseEvent(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return e.type == ButtonRelease && e.xbutton.button == 1; }, event));
}

// The key events of the focused window in their order, as (type, key symbol),
// until `count` came or the deadline passed.
std::vector<std::pair<int, KeySym>> keyEventsOf(Display* display, std::size_t count)
{
    std::vector<std::pair<int, KeySym>> seen;
    XEvent event;
    while (seen.size() < count && VnxTest::waitForXEvent(
                                      display, [](const XEvent& e) { return e.type == KeyPress || e.type == KeyRelease; },
                                      event)) {
        XKeyEvent key = event.xkey;
        seen.emplace_back(event.type, XLookupKeysym(&key, 0));
    }
    return seen;
}

// Presses and releases of the letters a, b, c ... in turn, `pairs` of them.
std::vector<std::pair<int, KeySym>> letterPairs(int pairs)
{
    std::vector<std::pair<int, KeySym>> events;
    for (int i = 0; i < pairs; ++i) {
        events.emplace_back(KeyPress, XK_a + i % 26);
        events.emplace_back(KeyRelease, XK_a + i % 26);
    }
    return events;
}

void typeLetterPairs(X11OutputSink& sink, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        sink.keybdEvent(static_cast<uint8_t>('A' + i % 26), 0, 0, 0);
        sink.keybdEvent(static_cast<uint8_t>('A' + i % 26), 0, KEYEVENTF_KEYUP, 0);
    }
}

// The runtime dispatcher types on a real-time thread: handing a key or mouse
// event on allocates nothing there.
TEST_F(X11OutputSinkTest, KeyAndMouseEventsAllocateNothingOnTheCallersThread)
{
    if (!ThreadTestSupport::allocationsCanBeCounted())
        GTEST_SKIP() << "allocations can be counted only in the sanitizer build";
    openFocusedWindow();
    const long allocations = ThreadTestSupport::allocationsOf([&] {
        typeLetterPairs(*sink, 30);
        sink->keybdEvent(0x10, 0x36, 0, 0); // right shift held over a click
        sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 1000, 1000, 0, 0);
        sink->mouseEvent(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        sink->mouseEvent(MOUSEEVENTF_WHEEL, 0, 0, 120, 0);
        sink->keybdEvent(0x10, 0x36, KEYEVENTF_KEYUP, 0);
    });
    EXPECT_EQ(allocations, 0);
    XEvent event;
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return isKey(e, KeyRelease, XK_Shift_R); }, event));
}

// While the X server serves another client alone, a caller (real-time where
// this user may) neither waits for it nor loses anything: its events come
// after the server is free again, in their order.
TEST_F(X11OutputSinkTest, ACallerDoesNotWaitForAStalledServer)
{
    openFocusedWindow();
    constexpr int kPairs = 40;
    XGrabServer(display);
    XSync(display, False);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        Tr::requestRealTimeScheduling(10);
        typeLetterPairs(*sink, kPairs);
        returned.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
    while (!returned.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool returnedWhileStalled = returned.load();
    XUngrabServer(display);
    XSync(display, False);
    caller.join();
    EXPECT_TRUE(returnedWhileStalled) << "the caller waited for the server";
    EXPECT_EQ(keyEventsOf(display, 2 * kPairs), letterPairs(kPairs));
}

TEST_F(X11OutputSinkTest, ABurstOfTwoThousandKeyEventsArrivesCompleteAndInOrder)
{
    openFocusedWindow();
    constexpr int kPairs = 1000;
    typeLetterPairs(*sink, kPairs);
    EXPECT_EQ(keyEventsOf(display, 2 * kPairs), letterPairs(kPairs));
    EXPECT_EQ(sink->droppedEvents(), 0u);
}

// A queue filled while the server is stalled drops what comes on, but never
// the release of a key or button whose press it holds: that one would stay down.
TEST_F(X11OutputSinkTest, AFullQueueDropsEventsButNotTheReleaseOfAHeldKeyOrButton)
{
    openFocusedWindow();
    sink->mouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 100 * 65535 / width, 100 * 65535 / height, 0, 0);
    ASSERT_TRUE(pointerReaches(100, 100));
    XGrabServer(display);
    XSync(display, False);
    sink->keybdEvent('A', 0, 0, 0);
    sink->mouseEvent(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    constexpr std::size_t kFlood = X11OutputSink::kQueueCapacity + 100;
    for (std::size_t i = 0; i < kFlood; ++i)
        sink->mouseEvent(MOUSEEVENTF_MOVE, 0, 0, 0, 0);
    const uint64_t droppedOfTheFlood = sink->droppedEvents();
    // A press finds no room now; its release may or may not (the writer may
    // have taken the first press off the queue already), and is harmless either way.
    sink->keybdEvent('B', 0, 0, 0);
    sink->keybdEvent('B', 0, KEYEVENTF_KEYUP, 0);
    sink->keybdEvent('A', 0, KEYEVENTF_KEYUP, 0);
    sink->mouseEvent(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    const uint64_t dropped = sink->droppedEvents();
    XUngrabServer(display);
    XSync(display, False);
    EXPECT_GT(droppedOfTheFlood, 0u);
    EXPECT_LT(droppedOfTheFlood, kFlood);
    EXPECT_GE(dropped, droppedOfTheFlood + 1);
    EXPECT_LE(dropped, droppedOfTheFlood + 2);
    XEvent event;
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return isKey(e, KeyRelease, XK_a); }, event));
    EXPECT_TRUE(nextEvent([](const XEvent& e) { return e.type == ButtonRelease && e.xbutton.button == 1; }, event));
    char keys[32];
    XQueryKeymap(display, keys);
    const KeyCode b = XKeysymToKeycode(display, XK_b);
    EXPECT_EQ(keys[b / 8] & (1 << (b % 8)), 0) << "b was never pressed";
}

// The ids of this process's threads named `name`.
std::vector<pid_t> threadsNamed(const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return found;
}

// The desktop's sink opens on first use, which may be on the real-time
// dispatcher: its writer, which waits for the X server, still runs at normal priority.
TEST_F(X11OutputSinkTest, TheWriterRunsAtNormalPriorityWhenOpenedOnARealTimeThread)
{
    sink.reset();
    ASSERT_TRUE(threadsNamed("X output").empty());
    std::string refused;
    std::unique_ptr<X11OutputSink> opened;
    std::thread realTime([&] {
        sched_param parameters{};
        parameters.sched_priority = 10;
        const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        if (result != 0) {
            refused = std::strerror(result);
            return;
        }
        opened = X11OutputSink::open(nullptr);
    });
    realTime.join();
    if (!refused.empty())
        GTEST_SKIP() << "needs real-time rights (SCHED_FIFO refused: " << refused << ")";
    ASSERT_NE(opened, nullptr);
    // The writer names itself once it runs.
    std::vector<pid_t> writers;
    const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
    while ((writers = threadsNamed("X output")).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(sched_getscheduler(writers[0]), SCHED_OTHER);
    opened->keybdEvent('A', 0, 0, 0);
    opened->keybdEvent('A', 0, KEYEVENTF_KEYUP, 0);
    opened.reset();
    EXPECT_TRUE(threadsNamed("X output").empty()) << "the writer ends with its sink";
}

TEST_F(X11OutputSinkTest, ScreenSizeIsTheDisplays)
{
    EXPECT_EQ(sink->getSystemMetrics(SM_CXSCREEN), width);
    EXPECT_EQ(sink->getSystemMetrics(SM_CYSCREEN), height);
    EXPECT_EQ(sink->getSystemMetrics(42), 0);
}

TEST_F(X11OutputSinkTest, KeyboardRepeatSettingsComeFromTheDisplay)
{
    ASSERT_TRUE(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 500, 33));
    XSync(display, False);
    uint32_t delay = 99;
    uint32_t speed = 99;
    ASSERT_TRUE(sink->systemParametersInfo(SPI_GETKEYBOARDDELAY, delay));
    ASSERT_TRUE(sink->systemParametersInfo(SPI_GETKEYBOARDSPEED, speed));
    EXPECT_EQ(delay, 1u); // 500 ms = (1 + 1) quarter seconds
    EXPECT_EQ(speed, 28u); // 30 per second = 28 + 2
    uint32_t other = 0;
    EXPECT_FALSE(sink->systemParametersInfo(99, other));
}

TEST_F(X11OutputSinkTest, ForegroundWindowIsTheFocusedOne)
{
    openFocusedWindow();
    EXPECT_EQ(sink->getForegroundWindow(), static_cast<WindowHandle>(window));
}

TEST(X11OutputSinkOpenTest, AnUnreachableDisplayGivesNoSink)
{
    EXPECT_EQ(X11OutputSink::open(":4711"), nullptr);
}

TEST(KeysymTableTest, EveryNamedKeyOfTheKeyTableHasAKeysym)
{
    // Keys that a standard X keyboard has no symbol for are left out on purpose.
    for (int vk = 1; vk < 256; ++vk) {
        const KeyTableRow* row = keyTableRow(vk);
        if (row->name[0] == '\0' || vk == 0x17 || vk == 0x18 || vk == 0x1E || vk == 0xE1)
            continue;
        EXPECT_NE(keysymForVirtualKey(row->virtualKey, row->scanCode, row->extended != 0), 0ul) << row->name;
    }
}

} // namespace
