/*
 * Exercises the free output functions, such as keybdEvent and getSystemMetrics, and the sinks that
 * answer them. The free functions go to whichever sink setOutputSink installed last, so tests that
 * swap one in hold a SinkScope, which puts the earlier sink back. Other tests call a sink object
 * directly, because its answers and its waiting do not depend on being installed. The headless
 * sink also reports through a process-wide error callback, which has to be cleared before the
 * callback object goes.
 */
#include "platform/desktop/HeadlessOutputSink.h"
#include "platform/desktop/OutputSink.h"
#include "platform/testing/RecordingOutputSink.h"

#include "foundation/ErrorMessageCallback.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

namespace {

using namespace Platform;

// Restores the desktop's sink however the test ends.
struct SinkScope {
    // setOutputSink returns the sink it replaces, so nested scopes must end in reverse order to
    // restore the right one.
    explicit SinkScope(OutputSink* sink) : previous(setOutputSink(sink)) {}
    ~SinkScope() { setOutputSink(previous); }
    OutputSink* previous;
};

TEST(RecordingOutputSinkTest, RecordsEveryCallInOrderWithArgumentsAndThread)
{
    RecordingOutputSink sink;
    // Declared after the sink, so it is destroyed first and the desktop never points at a dead
    // recorder.
    SinkScope scope(&sink);
    keybdEvent(0x41, 0x1E, KEYEVENTF_KEYUP, 7);
    std::thread other([] {
        // The name has to be set before the mouse call, since the record of that call is expected
        // to carry it.
        pthread_setname_np(pthread_self(), "typist");
        mouseEvent(MOUSEEVENTF_WHEEL, 1, -2, -120, 0);
    });
    // Joining before the next call fixes the order: the wheel event is record 1.
    other.join();
    uint32_t value = 0;
    EXPECT_TRUE(systemParametersInfo(SPI_GETKEYBOARDSPEED, value));
    EXPECT_EQ(value, 31u);
    EXPECT_EQ(getSystemMetrics(SM_CYSCREEN), 1080);
    // The arguments are evaluated before the call itself, so getForegroundWindow becomes record 4
    // and shellExecute record 5, with the window's 0x1234 as owner.
    EXPECT_EQ(shellExecute(getForegroundWindow(), nullptr, "\"a b\"", "p q", "", SW_SHOW), kShellOk);

    const std::vector<OutputCall> calls = sink.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, OutputCallKind::KeybdEvent);
    EXPECT_EQ(calls[0].toString(), "key 41 1E 2");
    EXPECT_EQ(calls[0].extraInfo, 7u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    // The flags are printed in hexadecimal (MOUSEEVENTF_WHEEL is 0x0800), the movement and the
    // wheel amount as signed decimals.
    EXPECT_EQ(calls[1].toString(), "mouse 800 1 -2 -120");
    EXPECT_EQ(calls[1].threadName, "typist");
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[2].action, SPI_GETKEYBOARDSPEED);
    EXPECT_EQ(calls[3].index, SM_CYSCREEN);
    EXPECT_EQ(calls[4].kind, OutputCallKind::GetForegroundWindow);
    EXPECT_EQ(calls[5].owner, 0x1234u);
    EXPECT_FALSE(calls[5].hasOperation);
    EXPECT_EQ(calls[5].file, "\"a b\"");
    EXPECT_EQ(calls[5].parameters, "p q");
    EXPECT_EQ(calls[5].show, SW_SHOW);
}

TEST(RecordingOutputSinkTest, AnswersAreChosenByTheTest)
{
    RecordingOutputSink sink;
    sink.setScreenSize(0, 0);
    // A negative delay makes the delay query fail, while the speed of 5 is still answered.
    sink.setKeyboardSettings(-1, 5);
    sink.setShellResult(SE_ERR_NOASSOC);
    uint32_t value = 77;
    EXPECT_FALSE(sink.systemParametersInfo(SPI_GETKEYBOARDDELAY, value));
    EXPECT_TRUE(sink.systemParametersInfo(SPI_GETKEYBOARDSPEED, value));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(sink.getSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_EQ(sink.shellExecute(0, "open", "x", "", "", SW_SHOW), SE_ERR_NOASSOC);
    EXPECT_TRUE(sink.calls(OutputCallKind::ShellExecute).at(0).hasOperation);
}

TEST(RecordingOutputSinkTest, WaitForCallsWakesWhenAnotherThreadCalls)
{
    RecordingOutputSink sink;
    std::thread t([&] { sink.keybdEvent(1, 2, 0, 0); });
    EXPECT_TRUE(sink.waitForCalls(OutputCallKind::KeybdEvent, 1, 10000));
    t.join();
    // No mouse event is ever sent and the earlier key event does not count for this kind, so the
    // wait runs out.
    EXPECT_FALSE(sink.waitForCalls(OutputCallKind::MouseEvent, 1, 1));
}

struct CountingErrors : Tr::ErrorMessageCallback {
    void reportError(int, int, const Tr::TString& message) override
    {
        ++count;
        last = message;
    }
    int count = 0;
    Tr::TString last;
};

TEST(HeadlessOutputSinkTest, NoScreenDefaultKeyboardAndOneReportForLostInput)
{
    CountingErrors errors;
    Tr::setGlobalErrorCallback(&errors);
    HeadlessOutputSink sink;
    EXPECT_EQ(sink.getSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_EQ(sink.getSystemMetrics(SM_CYSCREEN), 0);
    uint32_t delay = 0, speed = 0;
    EXPECT_TRUE(sink.systemParametersInfo(SPI_GETKEYBOARDDELAY, delay));
    EXPECT_TRUE(sink.systemParametersInfo(SPI_GETKEYBOARDSPEED, speed));
    EXPECT_EQ(delay, 1u);
    EXPECT_EQ(speed, 31u);
    sink.keybdEvent(0x41, 0, 0, 0);
    sink.mouseEvent(MOUSEEVENTF_MOVE, 1, 1, 0, 0);
    // Two events were lost, a key and a mouse move, but only the first loss is reported.
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(sink.getForegroundWindow(), 0u);
    // The callback object lives on this test's stack, so the global pointer must be cleared before
    // it goes.
    Tr::setGlobalErrorCallback(nullptr);
}

TEST(OutputSinkTest, WithoutDisplayTheDesktopSinkIsHeadless)
{
    unsetenv("DISPLAY");
    EXPECT_EQ(getSystemMetrics(SM_CXSCREEN), 0);
    RecordingOutputSink sink;
    {
        SinkScope scope(&sink);
        EXPECT_EQ(getSystemMetrics(SM_CXSCREEN), 1920);
    }
    EXPECT_EQ(getSystemMetrics(SM_CXSCREEN), 0);
}

} // namespace
