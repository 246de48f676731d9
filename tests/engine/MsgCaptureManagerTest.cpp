// The desktop capture over its window: hooks first, the capture library as
// the fallback, the window's life, the message layouts and what listeners
// get. Hooks come from the fake hook source and the library from a stand-in;
// the window belongs to the test's own thread, which pumps it.

#include "CaptureTestSupport.h"
#include "engine/MsgCaptureManagerWin.h"
#include "foundation/AutoDelete.h"
#include "platform/winbase/MessageWindows.h"
#include "platform/testing/FakeHookSource.h"
#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Tr;
using CaptureTesting::RecordingCaptureListener;
using CaptureTesting::StandInCaptureLibrary;
using Platform::FakeHookSource;
using Platform::KBDLLHOOKSTRUCT;
using Platform::MSLLHOOKSTRUCT;
using Platform::WH_KEYBOARD_LL;
using Platform::WH_MOUSE_LL;
using Strings = std::vector<std::string>;

namespace {

// The flags, not the message sent along with the record, decide whether the listener hears a press
// or a release, so a release needs LLKHF_UP here.
KBDLLHOOKSTRUCT keyRecord(uint32_t vk, uint32_t scan, uint32_t flags)
{
    KBDLLHOOKSTRUCT record{};
    record.vkCode = vk;
    record.scanCode = scan;
    record.flags = flags;
    return record;
}

// high lands in the upper word of mouseData, where the system keeps the wheel distance or the X
// button number: -120 becomes 0xFF880000. The cast to unsigned comes before the shift so that
// negative values shift as plain bits.
MSLLHOOKSTRUCT mouseRecord(int32_t x, int32_t y, int32_t high = 0)
{
    MSLLHOOKSTRUCT record{};
    record.pt = Platform::HookPoint{x, y};
    record.mouseData = static_cast<uint32_t>(high) << 16;
    return record;
}

// Each test gets a new singleton manager with one listener registered for shell, keys and mouse,
// so lines() shows the calls of all three in one sequence. hooks and listener are members, so they
// exist before SetUp asks for the manager and outlive its deletion in TearDown.
class MsgCaptureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = MsgCaptureManagerWin::getInstance();
        manager->addShellListener(&listener);
        manager->addKeyListener(&listener);
        manager->addMouseListener(&listener);
    }

    // The manager goes before the fakes it uses.
    void TearDown() override { AutoDelete::deleteAll(); }

    // Delivers what waits for this thread's windows.
    static void pump() { Platform::dispatchPending(); }

    // Asks the window system rather than the manager, so a window left behind is found even if the
    // manager has forgotten it.
    WindowHandle captureWindow() { return Platform::findWindow("MsgCaptureWindow"); }

    FakeHookSource hooks;
    MsgCaptureManagerWin* manager = nullptr;
    RecordingCaptureListener listener;
};

TEST_F(MsgCaptureManagerTest, KeysWatchedThroughTheHookNeverTouchTheLibrary)
{
    // Present on purpose: had the manager turned to it, touches() would not stay at zero.
    StandInCaptureLibrary library;
    EXPECT_TRUE(manager->startWatchingKeys());
    EXPECT_EQ(hooks.starts(WH_KEYBOARD_LL), 1);
    EXPECT_NE(captureWindow(), nullptr);
    EXPECT_EQ(manager->getWindow(), captureWindow());
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_EQ(library.touches(), 0);
    EXPECT_EQ(manager->getLibraryState(), MsgCaptureManagerWin::kLibraryNotTried);
}

TEST_F(MsgCaptureManagerTest, HookRecordsArriveAsKeyEventsOnTheWindowsThread)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x41, 0x1E, 0));
    hooks.injectKey(Platform::WM_KEYUP, keyRecord(0x41, 0x1E, Platform::LLKHF_UP));
    hooks.injectKey(Platform::WM_SYSKEYDOWN, keyRecord(0xA5, 0x38, Platform::LLKHF_EXTENDED | Platform::LLKHF_ALTDOWN));
    EXPECT_TRUE(listener.lines().empty()); // posted, not yet delivered
    pump();
    EXPECT_EQ(listener.lines(), (Strings{"key vk=41 scan=1e ext=0 down=1 repeat=0",
                                         "key vk=41 scan=1e ext=0 down=0 repeat=0",
                                         "key vk=a5 scan=38 ext=1 down=1 repeat=0"}));
}

TEST_F(MsgCaptureManagerTest, TheKeyboardHookPacksTheSystemsKeyMessageLayout)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    // lParam is the word the record should pack into: scan code in bits 16 to 23, extended in bit
    // 24, Alt in bit 29, released in bit 31. In the last row scan 0x1FF keeps 0xFF, and the flags
    // put 0x80, 0x20 and 0x01 into the top byte, giving 0xA1FF0000.
    const struct {
        uint32_t flags;
        uint32_t scan;
        uint32_t lParam;
    } cases[] = {
        {0, 0x1E, 0x001E0000u},
        {Platform::LLKHF_EXTENDED, 0x1D, 0x011D0000u},
        {Platform::LLKHF_ALTDOWN, 0x38, 0x20380000u},
        {Platform::LLKHF_UP, 0x1E, 0x801E0000u},
        {Platform::LLKHF_UP | Platform::LLKHF_ALTDOWN | Platform::LLKHF_EXTENDED, 0x1FF, 0xA1FF0000u}, // scan cut to 8 bits
    };
    // The listener reads the packed bits back: scan code, extended and released.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lParam);
        listener.clear();
        // WM_KEYDOWN goes with the release rows too, so down=0 can only come from LLKHF_UP.
        hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x20, c.scan, c.flags));
        pump();
        const bool extended = (c.lParam >> 24) & 1;
        const bool down = ((c.lParam >> 31) & 1) == 0;
        std::ostringstream expected;
        expected << "key vk=20 scan=" << std::hex << ((c.lParam >> 16) & 0xFF) << std::dec << " ext=" << extended
                 << " down=" << down << " repeat=0";
        EXPECT_EQ(listener.lines(), Strings{expected.str()});
    }
}

TEST_F(MsgCaptureManagerTest, KeyMessagesReportRepeatOnlyForPresses)
{
    StandInCaptureLibrary library;
    // Hook records carry no repeat bit, so raw words are sent through the library instead.
    // Watching the shell is enough, because a receiver gets the key messages as well.
    ASSERT_TRUE(manager->startWatchingShell()); // makes the window one of the library's receivers
    // Bit 30 says that the key was already down. The system sets it on releases too, as in
    // 0xC01E0000, so it has to be ignored when bit 31 is set.
    const struct {
        uint32_t lParam;
        const char* line;
    } cases[] = {
        {0x401E0000u, "key vk=41 scan=1e ext=0 down=1 repeat=1"}, // bit 30 set, bit 31 clear
        {0xC01E0000u, "key vk=41 scan=1e ext=0 down=0 repeat=0"}, // a release never repeats
        {0x011E0000u, "key vk=41 scan=1e ext=1 down=1 repeat=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        listener.clear();
        library.send("WATCH_KEY_EVENT", 0x41, static_cast<LParam>(c.lParam));
        pump();
        EXPECT_EQ(listener.lines(), Strings{c.line});
    }
}

TEST_F(MsgCaptureManagerTest, MouseRecordsReachTheirListenerCalls)
{
    ASSERT_TRUE(manager->startWatchingMouse());
    using namespace Platform;
    // Listener buttons count left 0, right 1, middle 2, then the two X buttons as 3 and 4, told
    // apart by the upper word of mouseData. A press reports one click and a release none.
    hooks.injectMouse(WM_MOUSEMOVE, mouseRecord(640, 480));
    hooks.injectMouse(WM_LBUTTONDOWN, mouseRecord(10, 20));
    hooks.injectMouse(WM_LBUTTONUP, mouseRecord(10, 20));
    hooks.injectMouse(WM_RBUTTONDOWN, mouseRecord(1, 2));
    hooks.injectMouse(WM_RBUTTONUP, mouseRecord(1, 2));
    hooks.injectMouse(WM_MBUTTONDOWN, mouseRecord(3, 4));
    hooks.injectMouse(WM_MBUTTONUP, mouseRecord(3, 4));
    hooks.injectMouse(WM_MOUSEWHEEL, mouseRecord(5, 6, 120));
    hooks.injectMouse(WM_MOUSEWHEEL, mouseRecord(5, 6, -120)); // towards the user
    hooks.injectMouse(WM_MOUSEHWHEEL, mouseRecord(7, 8, -240));
    hooks.injectMouse(WM_XBUTTONDOWN, mouseRecord(9, 9, XBUTTON1));
    hooks.injectMouse(WM_XBUTTONDOWN, mouseRecord(9, 9, XBUTTON2));
    hooks.injectMouse(WM_XBUTTONUP, mouseRecord(9, 9, XBUTTON2));
    // The sign has to survive the trip: read as an unsigned 16-bit value, -5 would come out as
    // 65531.
    hooks.injectMouse(WM_MOUSEMOVE, mouseRecord(-5, -7)); // left of and above the primary screen
    pump();
    EXPECT_EQ(listener.lines(), (Strings{
                                    "move 640,480",
                                    "button 0 down clicks=1 at 10,20",
                                    "button 0 up clicks=0 at 10,20",
                                    "button 1 down clicks=1 at 1,2",
                                    "button 1 up clicks=0 at 1,2",
                                    "button 2 down clicks=1 at 3,4",
                                    "button 2 up clicks=0 at 3,4",
                                    "wheel 120 at 5,6",
                                    "wheel -120 at 5,6",
                                    "hwheel -240 at 7,8",
                                    "button 3 down clicks=1 at 9,9",
                                    "button 4 down clicks=1 at 9,9",
                                    "button 4 up clicks=0 at 9,9",
                                    "move -5,-7",
                                }));
}

TEST_F(MsgCaptureManagerTest, DoubleClicksAndUnknownMouseMessagesFromTheLibrary)
{
    // Low-level hooks report no double clicks, so these messages are sent through the library.
    StandInCaptureLibrary library;
    ASSERT_TRUE(manager->startWatchingShell());
    const LParam at = static_cast<LParam>(0x00140010u); // x 16, y 20
    // In 0xFF88020A the low word 0x020A is the wheel message and the high word 0xFF88 is -120 as a
    // signed 16-bit value; in 0x0001020B the high word 1 names the first X button. The position is
    // packed with y in the high word and x in the low one.
    const struct {
        WParam wParam;
        const char* line; // empty: no call
    } cases[] = {
        {0x0203, "button 0 down clicks=2 at 16,20"},
        {0x0206, "button 1 down clicks=2 at 16,20"},
        {0x0209, "button 2 down clicks=2 at 16,20"},
        {0x0002000D, "button 4 down clicks=2 at 16,20"},
        {0x0001020B, "button 3 down clicks=1 at 16,20"},
        {0x0001020C, "button 3 up clicks=0 at 16,20"},
        {0xFF88020A, "wheel -120 at 16,20"},
        {0x0078020E, "hwheel 120 at 16,20"},
        {0x020F, ""},
        {0x02FF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wParam);
        listener.clear();
        library.send("WATCH_MOUSE_EVENT", c.wParam, at);
        pump();
        EXPECT_EQ(listener.lines(), *c.line != '\0' ? Strings{c.line} : Strings{});
    }
}

TEST_F(MsgCaptureManagerTest, ShellEventsGoToTheirSlotsWithTheWindowsTitle)
{
    StandInCaptureLibrary library;
    ASSERT_TRUE(manager->startWatchingShell());
    ASSERT_EQ(library.receiverList(), std::vector<WindowHandle>{manager->getWindow()});
    // The editor window needs a handler, but only its title matters, so this one ignores its
    // messages. It has to outlive the window, which is destroyed at the end of the test.
    struct Quiet : TWndMessageListener {
        void handleMessage(WindowHandle, WindowMessage, WParam, LParam, bool&) override {}
    } quiet;
    WindowHandle editor = createMessageWindow(TString("Editor - notes.txt"), &quiet);
    const WParam editorParam = reinterpret_cast<WParam>(editor);
    // Codes 1 to 4 have a listener call each; 0, 5 and 32772 have none, so these seven sends yield
    // four lines.
    for (LParam code : {1, 2, 3, 4, 0, 5, 32772})
        library.send("WATCH_SHELL_EVENT", editorParam, code);
    library.send("WATCH_SHELL_EVENT", 0, 1); // no window: no title
    // The message carries the handle and not the title, which is looked up on delivery, so the
    // editor must still exist here.
    pump();
    EXPECT_EQ(listener.lines(), (Strings{
                                    "created window 'Editor - notes.txt'",
                                    "destroyed window 'Editor - notes.txt'",
                                    "shell activated window 'Editor - notes.txt'",
                                    "activated window 'Editor - notes.txt'",
                                    "created null ''",
                                }));
    destroyMessageWindow(editor);
}

TEST_F(MsgCaptureManagerTest, LongWindowTitlesAreCutTo299Characters)
{
    StandInCaptureLibrary library;
    ASSERT_TRUE(manager->startWatchingShell());
    struct Quiet : TWndMessageListener {
        void handleMessage(WindowHandle, WindowMessage, WParam, LParam, bool&) override {}
    } quiet;
    const std::string title(400, 'T');
    WindowHandle longTitle = createMessageWindow(TString(title.c_str()), &quiet);
    library.send("WATCH_SHELL_EVENT", reinterpret_cast<WParam>(longTitle), 1);
    pump();
    EXPECT_EQ(listener.lines(), Strings{"created window '" + std::string(299, 'T') + "'"});
    destroyMessageWindow(longTitle);
}

TEST_F(MsgCaptureManagerTest, TheShellNeedsTheLibrary)
{
    // Shell events have no hook to try first, so without the library the start fails outright.
    EXPECT_FALSE(manager->startWatchingShell());
    EXPECT_EQ(manager->getLibraryState(), MsgCaptureManagerWin::kLibraryUnavailable);
    EXPECT_EQ(captureWindow(), nullptr); // nothing watched, no window
    // The answer is kept: a library that turns up later is not tried again.
    StandInCaptureLibrary library;
    EXPECT_FALSE(manager->startWatchingShell());
    EXPECT_EQ(library.touches(), 0);
}

TEST_F(MsgCaptureManagerTest, ARefusedHookFallsBackToTheLibrary)
{
    StandInCaptureLibrary library;
    hooks.refuse(WH_MOUSE_LL);
    EXPECT_TRUE(manager->startWatchingMouse());
    EXPECT_EQ(manager->getLibraryState(), MsgCaptureManagerWin::kLibraryLoaded);
    // The calls number the kinds: shell 0, keys 1, mouse 2. The kind is started before the window
    // is added as a receiver, and stopped before the window is removed again.
    EXPECT_EQ(library.callList(), (Strings{"start 2", "add receiver"}));
    library.send("WATCH_MOUSE_EVENT", 0x0201, 0x00030002);
    pump();
    EXPECT_EQ(listener.lines(), Strings{"button 0 down clicks=1 at 2,3"});

    EXPECT_TRUE(manager->stopWatchingMouse());
    EXPECT_EQ(library.callList(), (Strings{"start 2", "add receiver", "stop 2", "remove receiver"}));
    EXPECT_EQ(captureWindow(), nullptr);
}

TEST_F(MsgCaptureManagerTest, ARefusedHookWithoutTheLibraryLeavesTheKindUnwatched)
{
    hooks.refuse(WH_KEYBOARD_LL);
    EXPECT_FALSE(manager->startWatchingKeys());
    EXPECT_FALSE(manager->isWatching(MsgCaptureManagerWin::kKeys));
    EXPECT_EQ(captureWindow(), nullptr);
    EXPECT_TRUE(manager->stopWatchingKeys()); // nothing to stop
}

TEST_F(MsgCaptureManagerTest, ALibraryThatCannotStartAddsNoReceiver)
{
    StandInCaptureLibrary library;
    // 0 is the shell kind. As its start fails, the list must hold neither an added receiver nor a
    // matching stop.
    library.refuse(0);
    EXPECT_FALSE(manager->startWatchingShell());
    EXPECT_EQ(library.callList(), Strings{"start 0"});
    EXPECT_EQ(captureWindow(), nullptr);
}

TEST_F(MsgCaptureManagerTest, StartingAKindTwiceInstallsOneHook)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    // The second start has to succeed without installing again; a second hook would post the key
    // twice and give two lines below.
    ASSERT_TRUE(manager->startWatchingKeys());
    EXPECT_EQ(Platform::installedHookCount(WH_KEYBOARD_LL), 1);
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x41, 0x1E, 0));
    pump();
    EXPECT_EQ(listener.lines().size(), 1u);
    // One stop is enough: nothing was left behind.
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_EQ(Platform::installedHookCount(WH_KEYBOARD_LL), 0);
    EXPECT_FALSE(hooks.isActive(WH_KEYBOARD_LL));
}

TEST_F(MsgCaptureManagerTest, KindsWatchedThroughTheLibraryShareOneReceiver)
{
    StandInCaptureLibrary library;
    // Sends the keys to the library as well, so that two kinds use it at once.
    hooks.refuse(WH_KEYBOARD_LL);
    ASSERT_TRUE(manager->startWatchingShell());
    ASSERT_TRUE(manager->startWatchingShell());
    ASSERT_TRUE(manager->startWatchingKeys());
    // The repeated shell start adds no call, and the keys add just their own start, as the
    // receiver is already there. Listing the window twice would deliver the key below twice.
    EXPECT_EQ(library.callList(), (Strings{"start 0", "add receiver", "start 1"}));
    library.send("WATCH_KEY_EVENT", 0x41, 0x001E0000);
    pump();
    EXPECT_EQ(listener.lines().size(), 1u);

    EXPECT_TRUE(manager->stopWatchingShell());
    EXPECT_EQ(library.receiverList().size(), 1u); // keys still watched
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_TRUE(library.receiverList().empty());
}

TEST_F(MsgCaptureManagerTest, TheWindowLivesExactlyWhileSomethingIsWatched)
{
    EXPECT_EQ(captureWindow(), nullptr);
    ASSERT_TRUE(manager->startWatchingKeys());
    ASSERT_TRUE(manager->startWatchingMouse());
    // Kept to tell this window from a replacement, and to ask at the end whether it was really
    // destroyed.
    WindowHandle window = captureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_EQ(captureWindow(), window); // the mouse is still watched
    EXPECT_TRUE(manager->isWatching(MsgCaptureManagerWin::kMouse));
    EXPECT_TRUE(manager->stopWatchingMouse());
    EXPECT_EQ(captureWindow(), nullptr);
    EXPECT_EQ(manager->getWindow(), nullptr);
    EXPECT_FALSE(Platform::isWindow(window));
}

TEST_F(MsgCaptureManagerTest, EventsPostedBeforeAStopNeverReachTheNextWindow)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    WindowHandle first = manager->getWindow();
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x41, 0x1E, 0)); // waits in the queue
    ASSERT_TRUE(manager->stopWatchingKeys());
    EXPECT_FALSE(Platform::postMessage(first, manager->getKeyMessage(), 0x42, 0)); // dropped
    ASSERT_TRUE(manager->startWatchingKeys());
    // A reused handle could let messages meant for the old window reach the new one, so the two
    // must differ.
    EXPECT_NE(manager->getWindow(), first);
    pump();
    EXPECT_TRUE(listener.lines().empty());
    // This later key proves that the new window does deliver, so the silence above means the old
    // event was dropped.
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x43, 0x2E, 0));
    pump();
    EXPECT_EQ(listener.lines(), Strings{"key vk=43 scan=2e ext=0 down=1 repeat=0"});
}

TEST_F(MsgCaptureManagerTest, TheRegisteredMessagesAreTheProcessWideOnes)
{
    ASSERT_TRUE(manager->startWatchingKeys());
    // Registering a known name returns the same id and ignores case, so these spellings must match
    // the manager's messages. Registered ids start at 0xC000, above the fixed window messages.
    EXPECT_EQ(manager->getShellMessage(), Platform::registerWindowMessage("watch_shell_event"));
    EXPECT_EQ(manager->getKeyMessage(), Platform::registerWindowMessage("WATCH_KEY_EVENT"));
    EXPECT_EQ(manager->getMouseMessage(), Platform::registerWindowMessage("Watch_Mouse_Event"));
    EXPECT_GE(manager->getKeyMessage(), 0xC000u);
}

TEST_F(MsgCaptureManagerTest, StartsFromOtherThreadsRunOnTheWindowsThread)
{
    std::atomic<bool> running{true};
    std::promise<void> windowMade;
    // The window belongs to the thread of the first start, so this thread makes it and then keeps
    // pumping. Starts and stops called from the test thread are carried out here and depend on
    // that loop.
    std::thread owner([&] {
        ASSERT_TRUE(manager->startWatchingKeys());
        windowMade.set_value();
        while (running.load())
            Platform::runFor(5);
    });
    // Without this wait the mouse start could come first and make the window on the test thread.
    windowMade.get_future().wait();
    EXPECT_TRUE(manager->startWatchingMouse());
    EXPECT_EQ(hooks.startThread(WH_MOUSE_LL), hooks.startThread(WH_KEYBOARD_LL));
    EXPECT_NE(hooks.startThread(WH_MOUSE_LL), std::this_thread::get_id());

    hooks.injectMouse(Platform::WM_MOUSEMOVE, mouseRecord(1, 1));
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return !listener.lines().empty(); }));
    EXPECT_NE(listener.threadList().front(), std::this_thread::get_id());

    // The owner's loop must still run for both stops, since the window is destroyed on its own
    // thread; running is cleared only afterwards.
    EXPECT_TRUE(manager->stopWatchingMouse());
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_EQ(captureWindow(), nullptr);
    running = false;
    owner.join();
}

TEST_F(MsgCaptureManagerTest, ARemovedListenerHearsNothingMore)
{
    RecordingCaptureListener second;
    manager->addKeyListener(&second);
    manager->addKeyListener(&second); // once only
    ASSERT_TRUE(manager->startWatchingKeys());
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x41, 0x1E, 0));
    pump();
    manager->removeKeyListener(&listener);
    hooks.injectKey(Platform::WM_KEYDOWN, keyRecord(0x42, 0x30, 0));
    pump();
    EXPECT_EQ(listener.lines().size(), 1u);
    // Two keys make two lines; a listener stored twice would have four.
    EXPECT_EQ(second.lines().size(), 2u);
}

TEST_F(MsgCaptureManagerTest, TheDestructorStopsEveryWatchedKindWithOrWithoutListeners)
{
    StandInCaptureLibrary library;
    // With no listeners left, ending the watches cannot depend on removing the last one.
    manager->removeKeyListener(&listener);
    manager->removeMouseListener(&listener);
    manager->removeShellListener(&listener);
    ASSERT_TRUE(manager->startWatchingKeys());
    ASSERT_TRUE(manager->startWatchingMouse());
    ASSERT_TRUE(manager->startWatchingShell());
    AutoDelete::deleteAll();
    EXPECT_EQ(Platform::installedHookCount(WH_KEYBOARD_LL), 0);
    EXPECT_EQ(Platform::installedHookCount(WH_MOUSE_LL), 0);
    // Only the shell went through the library; keys and mouse had their hooks, so neither 1 nor 2
    // appears.
    EXPECT_EQ(library.callList(), (Strings{"start 0", "add receiver", "stop 0", "remove receiver"}));
    EXPECT_EQ(captureWindow(), nullptr);
    EXPECT_EQ(MsgCaptureManagerWin::currentInstance(), nullptr);
}

TEST_F(MsgCaptureManagerTest, AHookCalledAfterTheManagerWentNeverMakesANewOne)
{
    AutoDelete::deleteAll();
    ASSERT_EQ(MsgCaptureManagerWin::currentInstance(), nullptr);
    const KBDLLHOOKSTRUCT key = keyRecord(0x41, 0x1E, 0);
    const MSLLHOOKSTRUCT mouse = mouseRecord(1, 2);
    // The hook procedures are static, so they can be called with no manager alive. They must not
    // create one by asking getInstance, and with no further hook in the chain they return 0.
    EXPECT_EQ(MsgCaptureManagerWin::keyboardHookProc(0, Platform::WM_KEYDOWN, reinterpret_cast<LParam>(&key)), 0);
    EXPECT_EQ(MsgCaptureManagerWin::mouseHookProc(0, Platform::WM_MOUSEMOVE, reinterpret_cast<LParam>(&mouse)), 0);
    EXPECT_EQ(MsgCaptureManagerWin::currentInstance(), nullptr);
    EXPECT_FALSE(AutoDelete::hasObjects());
}

// Another hook further down the chain, to see what the manager's hook passes on.
std::atomic<int> laterHookCalls{0};
// The 7 is a marker: when the manager's hook returns it, the result of the next hook was handed
// back to the caller.
LResult laterHook(int, WParam, LParam)
{
    ++laterHookCalls;
    return 7;
}

TEST_F(MsgCaptureManagerTest, TheHookPassesEveryEventOnAlongTheChain)
{
    // The newest hook is called first, so this one is installed before the manager's in order to
    // sit behind it.
    Platform::HookHandle later = Platform::setWindowsHookEx(WH_KEYBOARD_LL, &laterHook, nullptr, 0);
    ASSERT_NE(later, nullptr);
    ASSERT_TRUE(manager->startWatchingKeys()); // now first in the chain
    const KBDLLHOOKSTRUCT key = keyRecord(0x41, 0x1E, 0);
    hooks.injectKey(Platform::WM_KEYDOWN, key);
    EXPECT_EQ(laterHookCalls.load(), 1);
    // A code other than the action code is passed on without a post.
    EXPECT_EQ(MsgCaptureManagerWin::keyboardHookProc(3, Platform::WM_KEYDOWN, reinterpret_cast<LParam>(&key)), 7);
    EXPECT_EQ(laterHookCalls.load(), 2);
    pump();
    // Two calls went along the chain but one line arrives, because the call with code 3 posted
    // nothing.
    EXPECT_EQ(listener.lines().size(), 1u);
    EXPECT_TRUE(manager->stopWatchingKeys());
    EXPECT_TRUE(Platform::unhookWindowsHookEx(later));
}

} // namespace
