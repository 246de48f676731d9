// Desktop key and mouse events read through the X display's RECORD extension
// (a private Xvfb unless DISPLAY is set): what XTest types and clicks on
// another connection reaches the low-level hooks as the Windows records.

#include "XvfbTestDisplay.h"
#include "platform/winbase/KeyboardTable.h"
#include "platform/desktop/LowLevelHooks.h"
#include "platform/desktop/X11CaptureSource.h"
#include "tests/foundation/TestDeadlines.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool ...) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;

// One call of a hook. The key hook fills vk, scan and flags, the mouse hook x, y and high; the
// fields of the other kind stay 0.
struct Seen {
    uint32_t message;
    uint32_t vk = 0, scan = 0, flags = 0;
    int32_t x = 0, y = 0;
    uint32_t high = 0;
};

// Guards seen, which the hooks append to and take empties. The three are globals because a hook
// procedure is a plain function with no pointer to the fixture.
std::mutex seenLock;
std::condition_variable seenChanged;
std::vector<Seen> seen;

LResult keyHook(int code, WParam wParam, LParam lParam)
{
    // The record is reached through a pointer passed for this call, so its fields are copied into
    // a Seen instead of keeping the pointer.
    const auto& r = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(Seen{static_cast<uint32_t>(wParam), r.vkCode, r.scanCode, r.flags});
    }
    seenChanged.notify_all();
    return callNextHookEx(nullptr, code, wParam, lParam);
}

LResult mouseHook(int, WParam wParam, LParam lParam)
{
    const auto& r = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    Seen s{static_cast<uint32_t>(wParam)};
    s.x = r.pt.x;
    s.y = r.pt.y;
    // The high word holds the wheel distance or the X button's number. A notch back, -120, is
    // 0xFF88 here and becomes negative again only after a cast to int16_t.
    s.high = r.mouseData >> 16;
    {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(s);
    }
    seenChanged.notify_all();
    return 0;
}

class X11CaptureSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, because opening the source and opening the test's connection with a null
        // name both read DISPLAY.
        const std::string failure = VnxTest::ensureTestDisplay();
        ASSERT_TRUE(failure.empty()) << failure;
        source = X11CaptureSource::open(nullptr);
        ASSERT_NE(source, nullptr) << "no RECORD extension on " << std::getenv("DISPLAY");
        // The source is in place before a test installs a hook, and the earlier one is kept for
        // TearDown to put back.
        previous = setHookSource(source.get());
        // A connection of the test's own, so that the faked input comes from a different client
        // than the one that records it.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override
    {
        // Hooks are removed while their source is still set, and the earlier source is put back
        // before this one is destroyed, so no pointer to a dead source remains in use.
        for (HookHandle hook : hooks)
            unhookWindowsHookEx(hook);
        setHookSource(previous);
        source.reset();
        // TearDown also runs after a SetUp that failed, when the connection may never have been
        // opened.
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // The handle is remembered so that TearDown removes the hook even if the test fails midway.
    void hook(int kind, HookProc procedure)
    {
        HookHandle handle = setWindowsHookEx(kind, procedure, nullptr, 0);
        ASSERT_NE(handle, nullptr);
        hooks.push_back(handle);
    }

    void typeKey(KeySym keysym, bool press)
    {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        // XKeysymToKeycode gives 0 for a symbol that is on no key of the display's layout.
        ASSERT_NE(code, 0) << "no key for " << keysym;
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
        // Xlib buffers requests and nothing here waits for a reply; without the flush the event
        // could stay in the client while take runs into its deadline.
        XFlush(display);
    }

    // Takes X button numbers: 1 is left, 2 middle, 3 right, and 4 to 7 are the wheel directions.
    void button(unsigned int number, bool press)
    {
        XTestFakeButtonEvent(display, number, press ? True : False, CurrentTime);
        XFlush(display);
    }

    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XFlush(display);
    }

    // Waits until count records have arrived, then takes them.
    std::vector<Seen> take(size_t count)
    {
        std::unique_lock<std::mutex> guard(seenLock);
        // The result is not looked at: after the deadline take returns what there is, and the
        // callers' size checks report the shortage.
        seenChanged.wait_for(guard, TestDeadlines::kEventDeadline, [&] { return seen.size() >= count; });
        std::vector<Seen> result;
        // Takes everything, even beyond count, and leaves the list empty, so an unexpected extra
        // record also fails a caller's size check.
        result.swap(seen);
        return result;
    }

    std::unique_ptr<X11CaptureSource> source;
    HookSource* previous = nullptr;
    Display* display = nullptr;
    std::vector<HookHandle> hooks;
};

TEST_F(X11CaptureSourceTest, ATypedKeyArrivesAsItsPressAndRelease)
{
    hook(WH_KEYBOARD_LL, &keyHook);
    typeKey(XK_a, true);
    typeKey(XK_a, false);
    const std::vector<Seen> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_KEYDOWN);
    // The virtual key names the key and not the character, so the symbol for a small a gives 0x41,
    // the code of the capital letter.
    EXPECT_EQ(got[0].vk, 0x41u);
    EXPECT_EQ(got[0].scan, 0x1Eu);
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[1].message, WM_KEYUP);
    EXPECT_EQ(got[1].vk, 0x41u);
    EXPECT_EQ(got[1].flags, LLKHF_UP);
}

TEST_F(X11CaptureSourceTest, KeysMapThroughTheKeyTable)
{
    hook(WH_KEYBOARD_LL, &keyHook);
    // Some rows differ only in a flag: Return and keypad Enter share 0x0D and 0x1C, and the
    // extended flag tells them apart. Right Shift needs no such flag, having the scan code 0x36 to
    // itself.
    const struct {
        KeySym keysym;
        uint32_t vk;
        uint32_t scan;
        uint32_t flags;
    } cases[] = {
        {XK_Return, 0x0D, 0x1C, 0},
        {XK_KP_Enter, 0x0D, 0x1C, LLKHF_EXTENDED},
        {XK_Shift_L, 0xA0, 0x2A, 0},
        {XK_Shift_R, 0xA1, 0x36, 0},
        {XK_Control_R, 0xA3, 0x1D, LLKHF_EXTENDED},
        {XK_Left, 0x25, 0x4B, LLKHF_EXTENDED},
        {XK_F5, 0x74, 0x3F, 0},
        {XK_5, 0x35, 0x06, 0},
        {XK_space, 0x20, 0x39, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vk);
        typeKey(c.keysym, true);
        typeKey(c.keysym, false);
        // Taken inside the loop, so that each key's press and release are again at 0 and 1.
        const std::vector<Seen> got = take(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, WM_KEYDOWN);
        EXPECT_EQ(got[0].vk, c.vk);
        EXPECT_EQ(got[0].scan, c.scan);
        EXPECT_EQ(got[0].flags, c.flags);
        // The release keeps the flags of its press: for Left both the extended and the up flag are
        // expected.
        EXPECT_EQ(got[1].flags, c.flags | LLKHF_UP);
    }
}

TEST_F(X11CaptureSourceTest, KeysHeldWithAltAreSystemKeys)
{
    hook(WH_KEYBOARD_LL, &keyHook);
    typeKey(XK_Alt_L, true);
    typeKey(XK_x, true);
    typeKey(XK_x, false);
    typeKey(XK_Alt_L, false);
    // The release of Alt is waited for too, though only its arrival is checked, so that it does
    // not stay in the list.
    const std::vector<Seen> got = take(4);
    ASSERT_EQ(got.size(), 4u);
    // The press of Alt is itself a system key message, not only the keys that follow it.
    EXPECT_EQ(got[0].message, WM_SYSKEYDOWN);
    EXPECT_EQ(got[0].vk, 0xA4u);
    EXPECT_EQ(got[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(got[1].vk, 0x58u);
    EXPECT_EQ(got[1].flags, LLKHF_ALTDOWN);
    EXPECT_EQ(got[2].message, WM_SYSKEYUP);
    EXPECT_EQ(got[2].flags, LLKHF_ALTDOWN | LLKHF_UP);
}

TEST_F(X11CaptureSourceTest, AClickArrivesWithThePointersPosition)
{
    hook(WH_MOUSE_LL, &mouseHook);
    moveTo(120, 80);
    // The move's own record is taken out first, so that the six button records start at index 0.
    ASSERT_EQ(take(1).size(), 1u);
    button(1, true);
    button(1, false);
    button(3, true);
    button(3, false);
    button(2, true);
    button(2, false);
    const std::vector<Seen> got = take(6);
    ASSERT_EQ(got.size(), 6u);
    // Follows the order of the clicks above, X buttons 1, 3 and 2: left, right, then middle.
    const uint32_t expected[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN,
                                 WM_MBUTTONUP};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].message, expected[i]) << i;
        EXPECT_EQ(got[i].x, 120) << i;
        EXPECT_EQ(got[i].y, 80) << i;
    }
}

TEST_F(X11CaptureSourceTest, MovesArriveWithTheirScreenPosition)
{
    hook(WH_MOUSE_LL, &mouseHook);
    moveTo(300, 200);
    moveTo(301, 250);
    const std::vector<Seen> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[1].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[1].x, 301);
    EXPECT_EQ(got[1].y, 250);
}

TEST_F(X11CaptureSourceTest, WheelButtonsAreNotchesAndExtraButtonsAreXButtons)
{
    // With no array to fill, the call only returns how many buttons the pointer has.
    const int buttons = XGetPointerMapping(display, nullptr, 0);
    hook(WH_MOUSE_LL, &mouseHook);
    for (unsigned int b = 4; b <= 7; ++b) {
        button(b, true);
        button(b, false); // a release of a wheel button is no event
    }
    // Eight button events give four records, one for each press.
    std::vector<Seen> got = take(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].message, WM_MOUSEWHEEL);
    // Buttons 4 and 5 are forward and back, +120 and -120; 6 and 7 are left and right, -120 and
    // +120.
    EXPECT_EQ(static_cast<int16_t>(got[0].high), 120);
    EXPECT_EQ(got[1].message, WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<int16_t>(got[1].high), -120);
    EXPECT_EQ(got[2].message, WM_MOUSEHWHEEL);
    EXPECT_EQ(static_cast<int16_t>(got[2].high), -120);
    EXPECT_EQ(got[3].message, WM_MOUSEHWHEEL);
    EXPECT_EQ(static_cast<int16_t>(got[3].high), 120);
    // Checked only now, so that the wheel part is tested even on a pointer without buttons 8 and
    // 9.
    if (buttons < 9)
        GTEST_SKIP() << "the display's pointer has " << buttons << " buttons";
    button(8, true);
    button(8, false);
    button(9, true);
    got = take(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_XBUTTONDOWN);
    EXPECT_EQ(got[0].high, XBUTTON1);
    EXPECT_EQ(got[1].message, WM_XBUTTONUP);
    EXPECT_EQ(got[2].message, WM_XBUTTONDOWN);
    EXPECT_EQ(got[2].high, XBUTTON2);
    button(9, false);
}

TEST_F(X11CaptureSourceTest, OnlyWatchedKindsAreDelivered)
{
    hook(WH_KEYBOARD_LL, &keyHook);
    // The mouse events go out before the keys, so if they were delivered they would be in the list
    // by the time the keys arrive and make it longer than two.
    moveTo(10, 10);
    button(1, true);
    button(1, false);
    typeKey(XK_b, true);
    typeKey(XK_b, false);
    const std::vector<Seen> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].vk, 0x42u);
    EXPECT_EQ(got[1].vk, 0x42u);
}

TEST_F(X11CaptureSourceTest, RecordingStopsWithTheLastHookAndStartsAgain)
{
    hook(WH_KEYBOARD_LL, &keyHook);
    ASSERT_TRUE(unhookWindowsHookEx(hooks.back()));
    // The handle is already unhooked, so it is dropped here to keep TearDown from unhooking it
    // again.
    hooks.clear();
    hook(WH_KEYBOARD_LL, &keyHook);
    // Keys arriving through the second hook show that recording can start again; the pause between
    // the hooks is not observed itself.
    typeKey(XK_c, true);
    typeKey(XK_c, false);
    const std::vector<Seen> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].vk, 0x43u);
}

// Needs no display, as the lookup goes straight from a symbol to a record. A symbol without a key,
// or 0, which is no symbol, gives false.
TEST(X11CaptureKeyTable, SymbolsWithoutAKeyOfTheTableHaveNoRecord)
{
    KBDLLHOOKSTRUCT record{};
    EXPECT_FALSE(lowLevelKeyForKeysym(XK_eacute, record));
    EXPECT_FALSE(lowLevelKeyForKeysym(0, record));
    ASSERT_TRUE(lowLevelKeyForKeysym(XK_Alt_R, record));
    EXPECT_EQ(record.vkCode, 0xA5u);
    EXPECT_EQ(record.flags, LLKHF_EXTENDED);
    ASSERT_TRUE(lowLevelKeyForKeysym(XK_Print, record));
    EXPECT_EQ(record.vkCode, 0x2Cu); // Print Screen is the Snapshot key
}

TEST(X11CaptureSourceOpen, NoDisplayNoSource)
{
    // A display that cannot be reached is reported by a null pointer, which is what SetUp checks
    // for as well.
    EXPECT_EQ(X11CaptureSource::open(":9999"), nullptr);
}

} // namespace
