/*
 * Checks the sets that turn names into integer identifiers. Each set keeps its own names, ignoring
 * case, but all draw from one counter for the whole process, so the tests compare identifiers with
 * each other and expect fixed values only in a fresh process.
 */
#include "foundation/THashStringSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

using namespace Tr;

namespace {

TEST(THashStringSet, NamesIgnoreCase)
{
    THashStringSet set;
    int id = set.getId("Abc", true);
    EXPECT_GT(id, 0);
    EXPECT_EQ(set.getId("ABC", true), id);
    EXPECT_EQ(set.getId("abc", false), id);
    EXPECT_NE(set.getId("abd", true), id);
}

TEST(THashStringSet, AbsentNameWithoutCreateIsZeroAndStaysAbsent)
{
    THashStringSet set;
    EXPECT_EQ(set.getId("missing", false), 0);
    EXPECT_EQ(set.getId("missing", false), 0);
    int id = set.getId("missing", true);
    EXPECT_GT(id, 0);
}

TEST(THashStringSet, SetsShareOneCounterAndNeverReuse)
{
    THashStringSet first;
    THashStringSet second;
    int a = first.getId("timer", true);
    int b = second.getId("timer", true);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, a + 1);
    {
        // This set draws b + 1 and is destroyed. Its identifier is not handed out again, so the
        // next set gets b + 2.
        THashStringSet gone;
        gone.getId("x", true);
    }
    THashStringSet third;
    EXPECT_EQ(third.getId("timer", true), b + 2);
}

TEST(THashStringSet, CounterStartsAtOneInAFreshProcess)
{
    // Re-run in a new process, so identifiers that other tests of this
    // program drew earlier don't count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child answers through its exit code, as a failed expectation inside it would not reach
    // this process.
    EXPECT_EXIT(
        {
            THashStringSet set;
            int first = set.getId("a", true);
            int second = set.getId("b", true);
            std::exit(first == 1 && second == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(THashStringSet, ThreadsDrawDistinctIdentifiers)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 500;
    // Sized before the threads start, so each thread appends to its own inner vector and no lock
    // is needed.
    std::vector<std::vector<int>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            THashStringSet own;
            for (int i = 0; i < kNames; ++i)
                drawn[static_cast<size_t>(t)].push_back(own.getId(TString::fromInt(i), true));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<int> all;
    for (const std::vector<int>& ids : drawn) {
        // Sorting alone would let equal neighbours pass; the set's size, 8 * 500 = 4000, rules out
        // duplicates within and between threads.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNames));
    EXPECT_GE(*all.begin(), 1);
}

} // namespace
