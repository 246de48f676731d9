#include "platform/ipc/QuitSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>

namespace {

TEST(QuitSignalsTest, TerminateInterruptAndHangUpAreNotedNotFatal)
{
    Platform::watchQuitSignals();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Platform::clearQuitSignal();
        EXPECT_FALSE(Platform::quitSignalled());
        std::raise(signal);
        EXPECT_TRUE(Platform::quitSignalled()) << signal;
    }
    Platform::clearQuitSignal();
}

bool readable(int descriptor)
{
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// A loop that waits on the descriptor wakes for a signal, and sleeps again
// once it took the wake-up: it never has to look at the flag on a timer.
TEST(QuitSignalsTest, TheDescriptorWakesForEachSignalAndSleepsAfterwards)
{
    Platform::watchQuitSignals();
    const int descriptor = Platform::quitSignalDescriptor();
    ASSERT_GE(descriptor, 0);
    Platform::clearQuitSignal();
    EXPECT_FALSE(readable(descriptor));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::raise(signal);
        std::raise(signal);  // two before the loop looks: still one wake-up's worth to take
        EXPECT_TRUE(readable(descriptor)) << signal;
        Platform::takeQuitSignalWakeups();
        EXPECT_FALSE(readable(descriptor)) << signal;
        EXPECT_TRUE(Platform::quitSignalled()) << "taking the wake-ups keeps the flag";
        Platform::clearQuitSignal();
    }
}

} // namespace
