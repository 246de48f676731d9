// Connections to a busy X display: a moment's refusal is waited out.

#include "XvfbTestDisplay.h"
#include "platform/x11/XDisplayConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace {

TEST(XDisplayConnectionTest, ManyQuickConnectionsFromSeveralThreadsAllSucceed)
{
    // Runs before the threads start because it may call setenv, which must not race with other
    // threads reading the environment.
    ASSERT_EQ(VnxTest::ensureTestDisplay(), "");
    // Xlib requires this before several threads use it at once.
    XInitThreads();
    std::vector<std::thread> threads;
    // Atomic because the six threads share it; together they make 600 connections, with at most
    // six open at a time.
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                auto* display = static_cast<Display*>(Platform::openDisplayPatiently(nullptr));
                if (display == nullptr)
                    ++failures;
                else
                    XCloseDisplay(display);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(XDisplayConnectionTest, MissingDisplayGivesNull)
{
    // A display that never appears must end in null, not in endless waiting.
    EXPECT_EQ(Platform::openDisplayPatiently(":987"), nullptr);
}

} // namespace
