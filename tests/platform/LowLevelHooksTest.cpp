// The chain of low-level hooks over a fake source: installing and removing,
// the source started for the first hook of a kind and stopped after the last,
// and events passed along the chain.

#include "platform/testing/FakeHookSource.h"
#include "platform/desktop/LowLevelHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;

// Hook procedures are plain functions without a context argument, so they log here, and the
// fixture empties the log before each test.
std::vector<std::string> calls;

LResult first(int code, WParam wParam, LParam lParam);
LResult second(int code, WParam wParam, LParam lParam);
// first names its own place in the chain with this handle, so a test must store it before any
// event is sent.
HookHandle firstHandle = nullptr;

LResult first(int code, WParam wParam, LParam lParam)
{
    const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    calls.push_back("first " + std::to_string(code) + " " + std::to_string(wParam) + " " +
                    std::to_string(record->vkCode));
    // Adds 1 to what the rest of the chain returned: with second behind it, 10 becomes 11, and at
    // the end of the chain 0 becomes 1.
    return callNextHookEx(firstHandle, code, wParam, lParam) + 1;
}

// Does not call the next hook, so an event that reaches it goes no further along the chain.
LResult second(int code, WParam wParam, LParam)
{
    calls.push_back("second " + std::to_string(code) + " " + std::to_string(wParam));
    return 10;
}

LResult mouseOnly(int, WParam wParam, LParam lParam)
{
    const auto* record = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    calls.push_back("mouse " + std::to_string(wParam) + " at " + std::to_string(record->pt.x) + "," +
                    std::to_string(record->pt.y));
    return 0;
}

class LowLevelHooksTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    // Each test gets a new fixture and so a new source, which keeps its counts and refusals from
    // carrying over.
    FakeHookSource source;
};

TEST_F(LowLevelHooksTest, TheNewestHookIsCalledFirstAndPassesEventsOn)
{
    // second is installed before first, so first is the newer hook and must head the chain.
    HookHandle older = setWindowsHookEx(WH_KEYBOARD_LL, &second, nullptr, 0);
    firstHandle = setWindowsHookEx(WH_KEYBOARD_LL, &first, nullptr, 0);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(firstHandle, nullptr);
    KBDLLHOOKSTRUCT record{};
    record.vkCode = 0x41;
    source.injectKey(WM_KEYDOWN, record);
    // The numbers are the code 0, WM_KEYDOWN as 256 and the virtual key 0x41 as 65.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 0 256 65", "second 0 256"}));
    // The end of the chain and a handle that is not installed give 0.
    EXPECT_EQ(callNextHookEx(older, 0, WM_KEYDOWN, 0), 0);
    EXPECT_TRUE(unhookWindowsHookEx(older));
    EXPECT_FALSE(unhookWindowsHookEx(older));
    // first is still installed here, so a handle that was removed must not lead back into the
    // chain that remains.
    EXPECT_EQ(callNextHookEx(older, 0, WM_KEYDOWN, 0), 0);
    EXPECT_TRUE(unhookWindowsHookEx(firstHandle));
}

TEST_F(LowLevelHooksTest, KindsHaveChainsOfTheirOwn)
{
    HookHandle keys = setWindowsHookEx(WH_KEYBOARD_LL, &second, nullptr, 0);
    HookHandle mouse = setWindowsHookEx(WH_MOUSE_LL, &mouseOnly, nullptr, 0);
    MSLLHOOKSTRUCT record{};
    // The negative x shows that coordinates keep their sign on the way to the procedure.
    record.pt = HookPoint{-3, 4};
    source.injectMouse(WM_LBUTTONDOWN, record);
    // 513 is WM_LBUTTONDOWN. The single entry also proves that the keyboard hook was not called
    // for a mouse event.
    EXPECT_EQ(calls, std::vector<std::string>{"mouse 513 at -3,4"});
    EXPECT_EQ(callNextHookEx(mouse, 0, 0, 0), 0); // the keyboard hook is no next of a mouse hook
    EXPECT_EQ(calls.size(), 1u);
    unhookWindowsHookEx(keys);
    unhookWindowsHookEx(mouse);
}

TEST_F(LowLevelHooksTest, TheSourceRunsFromTheFirstHookOfAKindToTheLast)
{
    HookHandle a = setWindowsHookEx(WH_MOUSE_LL, &mouseOnly, nullptr, 0);
    EXPECT_TRUE(source.isActive(WH_MOUSE_LL));
    EXPECT_FALSE(source.isActive(WH_KEYBOARD_LL));
    // The same procedure may be installed twice. Each call gives a hook of its own, so the count
    // becomes 2 while the source is still started only once.
    HookHandle b = setWindowsHookEx(WH_MOUSE_LL, &mouseOnly, nullptr, 0);
    EXPECT_EQ(source.starts(WH_MOUSE_LL), 1);
    EXPECT_EQ(installedHookCount(WH_MOUSE_LL), 2);
    unhookWindowsHookEx(a);
    // One hook of the kind is left, so the source must keep running until that one is removed as
    // well.
    EXPECT_EQ(source.stops(WH_MOUSE_LL), 0);
    unhookWindowsHookEx(b);
    EXPECT_EQ(source.stops(WH_MOUSE_LL), 1);
    EXPECT_FALSE(source.isActive(WH_MOUSE_LL));
    // Without a hook nothing is delivered.
    source.injectMouse(WM_MOUSEMOVE, MSLLHOOKSTRUCT{});
    EXPECT_TRUE(calls.empty());
}

TEST_F(LowLevelHooksTest, ARefusingSourceOrABadRequestInstallsNothing)
{
    source.refuse(WH_KEYBOARD_LL);
    EXPECT_EQ(setWindowsHookEx(WH_KEYBOARD_LL, &second, nullptr, 0), nullptr);
    EXPECT_EQ(setWindowsHookEx(WH_MOUSE_LL, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(setWindowsHookEx(2, &second, nullptr, 0), nullptr); // not a low-level kind
    // A refusal must leave no half-installed hook behind, or this count would be off and the next
    // install would not be taken as the first of its kind.
    EXPECT_EQ(installedHookCount(WH_KEYBOARD_LL), 0);
    EXPECT_EQ(installedHookCount(WH_MOUSE_LL), 0);
    source.refuse(WH_KEYBOARD_LL, false);
    HookHandle hook = setWindowsHookEx(WH_KEYBOARD_LL, &second, nullptr, 0);
    EXPECT_NE(hook, nullptr);
    unhookWindowsHookEx(hook);
}

// A procedure is not told its own handle, so the test leaves it here before sending events.
HookHandle selfRemoving = nullptr;
LResult removesItself(int, WParam, LParam)
{
    // Removal waits for a running procedure when another thread asks for it, as the last test
    // shows. Here the caller is that procedure, and waiting for itself would never end.
    calls.push_back(unhookWindowsHookEx(selfRemoving) ? "removed" : "not removed");
    return 0;
}

TEST_F(LowLevelHooksTest, AProcedureMayRemoveItsOwnHook)
{
    selfRemoving = setWindowsHookEx(WH_KEYBOARD_LL, &removesItself, nullptr, 0);
    source.injectKey(WM_KEYDOWN, KBDLLHOOKSTRUCT{});
    source.injectKey(WM_KEYDOWN, KBDLLHOOKSTRUCT{});
    // Two events were sent but only one entry is there, so the second no longer reached the
    // removed hook.
    EXPECT_EQ(calls, std::vector<std::string>{"removed"});
    EXPECT_FALSE(source.isActive(WH_KEYBOARD_LL));
}

std::promise<void>* procedureEntered = nullptr;
std::atomic<bool> releaseProcedure{false};
std::atomic<bool> procedureDone{false};
LResult slowProcedure(int, WParam, LParam)
{
    // A promise can be fulfilled only once, so this procedure may receive just one event.
    procedureEntered->set_value();
    while (!releaseProcedure.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    procedureDone = true;
    return 0;
}

// One thread runs the procedure, the test thread removes the hook meanwhile, and a third lets the
// procedure finish after a delay. If removal did not wait, procedureDone would still be false when
// it returned.
TEST(LowLevelHooksConcurrencyTest, RemovingAHookWaitsForItsRunningProcedure)
{
    FakeHookSource source;
    std::promise<void> entered;
    procedureEntered = &entered;
    HookHandle hook = setWindowsHookEx(WH_KEYBOARD_LL, &slowProcedure, nullptr, 0);
    std::thread desktop([&] { source.injectKey(WM_KEYDOWN, KBDLLHOOKSTRUCT{}); });
    // Without this wait the hook could be removed before the event arrives, and there would be no
    // running procedure to wait for.
    entered.get_future().wait();
    // The release needs its own thread because the test thread is blocked inside
    // unhookWindowsHookEx until the procedure returns.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        releaseProcedure = true;
    });
    EXPECT_TRUE(unhookWindowsHookEx(hook));
    EXPECT_TRUE(procedureDone.load()); // not before the procedure has returned
    releaser.join();
    // The thread uses source by reference, so it must have ended before source goes out of scope.
    desktop.join();
}

} // namespace
