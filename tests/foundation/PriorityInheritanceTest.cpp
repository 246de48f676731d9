// The locks that real-time threads (the runtime dispatcher, the timer, a
// translation on an input's thread) may wait for lend their priority to a
// holder of normal priority: with a busy real-time thread of lower priority
// on the same processor, the waiter still gets in at once.

#include "foundation/ZLock.h"
#include "foundation/ZRWLock.h"
#include "foundation/ZSpinLock.h"
#include "tests/foundation/PriorityInversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ThreadTestSupport::millisecondsOf;
using ThreadTestSupport::runAgainstPreemptedHolder;
using WhileHeld = std::function<void()>;

constexpr int kRounds = 20;
// Far above the microseconds a lock that lends priority takes, far below the
// busy thread's spin that a lock that does not lend it waits out.
constexpr double kBoundMs = 100.0;
static_assert(kBoundMs < ThreadTestSupport::kBusySpin.count() / 2.0, "the bound must catch a waiter that waits out the spin");

struct LockCase {
    std::string name;
    // Each call makes a fresh lock and returns the holder's and the waiter's work on it.
    std::function<void(std::function<void(const WhileHeld&)>& hold, std::function<void()>& wait)> make;
};

void PrintTo(const LockCase& lockCase, std::ostream* out)
{
    *out << lockCase.name;
}

class PriorityInheritanceTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(PriorityInheritanceTest, ARealTimeWaiterIsNotHeldBackByABusyThreadBelowIt)
{
    std::function<void(const WhileHeld&)> hold;
    std::function<void()> wait;
    GetParam().make(hold, wait);
    const auto result = runAgainstPreemptedHolder(hold, wait, kRounds);
    if (!result.skipReason.empty())
        GTEST_SKIP() << result.skipReason;
    EXPECT_EQ(result.realTimeCalls, kRounds);
    RecordProperty("longestRealTimeWaitMicroseconds", static_cast<int>(millisecondsOf(result.longestRealTimeCall) * 1000));
    EXPECT_LT(millisecondsOf(result.longestRealTimeCall), kBoundMs) << "longest real-time wait, ms";
}

std::vector<LockCase> lockCases()
{
    return {
        {"ZLock",
         [](auto& hold, auto& wait) {
             auto lock = std::make_shared<Tr::ZLock>();
             hold = [lock](const WhileHeld& whileHeld) {
                 Tr::ZLockGuard guard(*lock);
                 whileHeld();
             };
             wait = [lock] { Tr::ZLockGuard guard(*lock); };
         }},
        {"ZSpinLock",
         [](auto& hold, auto& wait) {
             auto lock = std::make_shared<Tr::ZSpinLock>();
             hold = [lock](const WhileHeld& whileHeld) {
                 std::lock_guard<Tr::ZSpinLock> guard(*lock);
                 whileHeld();
             };
             wait = [lock] { std::lock_guard<Tr::ZSpinLock> guard(*lock); };
         }},
        // A translation (read side) while a project loads (write side).
        {"ZRWLockReaderAgainstWriter",
         [](auto& hold, auto& wait) {
             auto lock = std::make_shared<Tr::ZRWLock>();
             hold = [lock](const WhileHeld& whileHeld) {
                 Tr::ZRWLockGuard guard(*lock, true);
                 whileHeld();
             };
             wait = [lock] { Tr::ZRWLockGuard guard(*lock, false); };
         }},
        {"ZRWLockWriterAgainstWriter",
         [](auto& hold, auto& wait) {
             auto lock = std::make_shared<Tr::ZRWLock>();
             hold = [lock](const WhileHeld& whileHeld) {
                 Tr::ZRWLockGuard guard(*lock, true);
                 whileHeld();
             };
             wait = [lock] { Tr::ZRWLockGuard guard(*lock, true); };
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Locks, PriorityInheritanceTest, ::testing::ValuesIn(lockCases()),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

// The harness catches what it is for: a plain mutex, which lends no priority,
// keeps the waiter for the busy thread's whole spin.
TEST(PriorityInheritanceHarnessTest, CatchesAMutexThatLendsNoPriority)
{
    std::mutex lock;
    const auto result = runAgainstPreemptedHolder(
        [&](const WhileHeld& whileHeld) {
            std::lock_guard<std::mutex> guard(lock);
            whileHeld();
        },
        [&] { std::lock_guard<std::mutex> guard(lock); }, 3);
    if (!result.skipReason.empty())
        GTEST_SKIP() << result.skipReason;
    RecordProperty("longestRealTimeWaitMicroseconds", static_cast<int>(millisecondsOf(result.longestRealTimeCall) * 1000));
    EXPECT_GT(millisecondsOf(result.longestRealTimeCall), kBoundMs) << "longest real-time wait, ms";
}

} // namespace
