// Hidden message windows of the message thread get their messages from the
// toolkit's message loop, whoever posts them.

#include "app/MessageWindowPump.h"
#include "platform/winbase/MessageWindows.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Keeps plain, unlocked fields: the test reads them on the message thread, the same thread on
// which the callbacks are expected to run.
class Recorder : public Tr::TWndMessageListener {
public:
    void wakeUp(Tr::WindowHandle) override { ++wakeUps; }
    void handleMessage(Tr::WindowHandle, Tr::WindowMessage message, Tr::WParam, Tr::LParam lParam,
                       bool& handled) override
    {
        // Once false it stays false, so a single delivery on a wrong thread is still visible at
        // the end.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        // The poster puts its running number into lParam, which makes lost, repeated or reordered
        // messages show up in this list.
        received.push_back(static_cast<int>(lParam));
        (void)message;
        handled = true;
    }
    int wakeUps = 0;
    bool onMessageThread = true;
    std::vector<int> received;
};

TEST(MessageWindowPumpTest, MessagesFromAnyThreadReachTheWindowInOrderOnTheMessageThread)
{
    Recorder recorder;
    // Made before the pump runs: its wake-up waits in the queue until then.
    Tr::WindowHandle window = Tr::createMessageWindow("pumped", &recorder, /*postWakeUp*/ true);
    Tr::MessageWindowPump::install();
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return recorder.wakeUps == 1; }));

    std::thread poster([&] {
        for (int i = 0; i < 500; ++i)
            Platform::postMessage(window, 2024, 0, i);
    });
    // Joined before the loop runs again here, so the messages must survive in the queue after the
    // thread that posted them has ended.
    poster.join();
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return recorder.received.size() == 500; }));
    std::vector<int> expected;
    for (int i = 0; i < 500; ++i)
        expected.push_back(i);
    EXPECT_EQ(recorder.received, expected);
    EXPECT_TRUE(recorder.onMessageThread);

    Tr::MessageWindowPump::uninstall();
    Platform::postMessage(window, 2024, 0, 9999);
    // The condition never holds, so the loop runs for its whole limit and a message that was still
    // delivered would have time to arrive.
    VnxTest::runMessageLoopUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.received.size(), 500u) << "without the pump nothing is delivered";
    // Destroyed while the recorder, its listener, still exists.
    Tr::destroyMessageWindow(window);
}

} // namespace
