// Window messages registered by name: one number per name in any letter
// case, from the registered range, for the whole process.

#include "platform/winbase/RegisteredWindowMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::registerWindowMessage;

TEST(RegisteredWindowMessagesTest, OneNameOneNumberInAnyLetterCase)
{
    const Tr::WindowMessage shell = registerWindowMessage("WATCH_SHELL_EVENT");
    // Registered messages have numbers from 0xC000 to 0xFFFF, so 0 is free to mean failure.
    EXPECT_GE(shell, 0xC000u);
    EXPECT_LE(shell, 0xFFFFu);
    EXPECT_EQ(registerWindowMessage("watch_shell_event"), shell);
    EXPECT_EQ(registerWindowMessage("Watch_Shell_Event"), shell);
    const Tr::WindowMessage key = registerWindowMessage("WATCH_KEY_EVENT");
    EXPECT_NE(key, shell);
    EXPECT_EQ(registerWindowMessage("WATCH_KEY_EVENT"), key);
}

TEST(RegisteredWindowMessagesTest, NoNameNoNumber)
{
    EXPECT_EQ(registerWindowMessage(nullptr), 0u);
    EXPECT_EQ(registerWindowMessage(""), 0u);
}

TEST(RegisteredWindowMessagesTest, ThreadsRegisteringTheSameNamesAgree)
{
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed here.
    std::vector<std::vector<Tr::WindowMessage>> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        // t is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n)
                seen[t].push_back(registerWindowMessage(("name" + std::to_string(n)).c_str()));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 1; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[0]);
    // All lists are equal by now, so looking at one is enough: 200 names must give 200 different
    // numbers.
    EXPECT_EQ(std::set<Tr::WindowMessage>(seen[0].begin(), seen[0].end()).size(), 200u);
}

// Needs a process in which no name has been registered yet, because it uses up the whole range and
// expects the first number to be 0xC000.
TEST(RegisteredWindowMessagesTest, TheRangeEndsAt0xFFFF)
{
    std::set<Tr::WindowMessage> numbers;
    // 0xFFFF - 0xC000 + 1 is 0x4000, so 16384 names fit.
    const int available = 0xFFFF - 0xC000 + 1;
    for (int n = 0; n < available; ++n) {
        const Tr::WindowMessage number = registerWindowMessage(("message " + std::to_string(n)).c_str());
        ASSERT_NE(number, 0u) << n;
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(available));
    EXPECT_EQ(*numbers.begin(), 0xC000u);
    EXPECT_EQ(*numbers.rbegin(), 0xFFFFu);
    EXPECT_EQ(registerWindowMessage("one too many"), 0u);
    // Numbers are handed out in order, so "message 7" has 0xC007. A full table still finds it, in
    // capitals too.
    EXPECT_EQ(registerWindowMessage("MESSAGE 7"), *numbers.begin() + 7); // known names still answer
}

} // namespace
