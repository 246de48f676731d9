#include "foundation/TString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Tr::TString;

namespace {

// Many threads copy, change and drop copies of one shared text. A buffer
// written while shared, or a count that is not atomic, shows up as a wrong
// text, a double free (ASan) or a data race (TSan).
TEST(TStringConcurrencyTest, ThreadsCopyAndDropCopiesOfOneText)
{
    const TString shared = TString::format("shared text %d", 42);
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                TString copy(shared);
                TString second;
                second = copy;
                if (!second.equalsCString("shared text 42"))
                    ++wrong;
                if (i % 3 == t % 3) {
                    copy.appendChar('!');  // copy on write, the others keep reading
                    if (!copy.equalsCString("shared text 42!"))
                        ++wrong;
                }
                TString moved(std::move(second));
                if (moved.length() != 14)
                    ++wrong;
            }
        });
    }
    go = true;
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(shared.referenceCount(), 1);
    EXPECT_STREQ(shared.c_str(), "shared text 42");
}

// Empty strings share one process-wide buffer; many threads making and
// dropping them must not race on it.
TEST(TStringConcurrencyTest, ThreadsShareTheEmptyString)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                TString a;
                TString b(Tr::emptyString());
                a = b;
                a.clear();
                b.appendChar('x');
                b.clear();
                if (!a.isEmpty() || !b.isEmpty() || !Tr::emptyString().isEmpty())
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
