#include "platform/ipc/QuitSignals.h"

#include <gtest/gtest.h>

#include <csignal>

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

} // namespace
