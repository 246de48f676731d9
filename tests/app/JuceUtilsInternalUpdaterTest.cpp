/*
 * Checks that an updater created on a worker thread calls its target on the message thread,
 * exactly once and with both numbers unchanged.
 */
#include "app/JuceUtilsInternalUpdater.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Recorder : Tr::Runnable {
    int calls = 0;
    int32_t first = 0;
    int32_t second = 0;
    bool onMessageThread = false;
    void run(int32_t a, int32_t b) override
    {
        ++calls;
        first = a;
        second = b;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
};

TEST(JuceUtilsInternalUpdater, RunsTheTargetOnceOnTheMessageThread)
{
    Recorder target;
    std::thread worker([&] { new Tr::JuceUtilsInternalUpdater(&target, 7, -3); });
    // The worker has ended before the message loop runs, so the call cannot depend on it.
    worker.join();
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return target.calls > 0; }));
    // Runs the loop for another 50 ms so that a second call would show up in the count.
    VnxTest::runMessageLoopUntil([] { return false; }, 50);
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.first, 7);
    EXPECT_EQ(target.second, -3);
    EXPECT_TRUE(target.onMessageThread);
}

} // namespace
