/*
 * Checks the millisecond clock against real time and across the point where its 32-bit count
 * returns to zero. An offset moves the clock close to that point, so the test waits milliseconds
 * rather than weeks.
 */
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

using namespace Tr;

class ClockTest : public ::testing::Test {
protected:
    // The offset outlives a test, so it is put back for the next one.
    void TearDown() override { setElapsedMillisOffset(0); }
};

TEST_F(ClockTest, StartsNearZeroAndNeverGoesBack)
{
    const uint32_t first = getElapsedMillis();
    EXPECT_LT(first, 1000u);
    uint32_t previous = first;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t now = getElapsedMillis();
        EXPECT_GE(now, previous);
        previous = now;
    }
}

TEST_F(ClockTest, FollowsRealTime)
{
    const auto realStart = std::chrono::steady_clock::now();
    const uint32_t before = getElapsedMillis();
    sleepMillis(20);
    const uint32_t measured = getElapsedMillis() - before;
    const auto realElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count();
    EXPECT_GE(measured, 19u);
    // Whole milliseconds on both sides: one may round differently from the other.
    EXPECT_LE(measured, static_cast<uint32_t>(realElapsed) + 1);
}

TEST_F(ClockTest, WrapsAfter32BitsAndUnsignedDifferencesStayRight)
{
    const uint32_t now = getElapsedMillis();
    // Put the clock three milliseconds before the wrap.
    setElapsedMillisOffset(UINT32_MAX - 2 - now);
    // The offset makes the sum 4294967293, so three milliseconds later the count is 0.
    const uint32_t beforeWrap = getElapsedMillis();
    EXPECT_GE(beforeWrap, UINT32_MAX - 2);

    uint32_t afterWrap = beforeWrap;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Runs until a reading drops below the first one; the real-time deadline keeps a clock that
    // never wraps from hanging the test.
    while (afterWrap >= beforeWrap && std::chrono::steady_clock::now() < deadline)
        afterWrap = getElapsedMillis();
    ASSERT_LT(afterWrap, beforeWrap) << "the clock never wrapped";

    // Unsigned subtraction works modulo 2^32: 0 - 4294967293 gives 3.
    const uint32_t difference = afterWrap - beforeWrap;
    EXPECT_GE(difference, 1u);
    EXPECT_LT(difference, 1000u);

    // A due time set before the wrap is seen as passed after it.
    const uint32_t due = beforeWrap + 2;
    // With due at 4294967295 and the clock at 0, the difference is 1 and so passed, where a plain
    // comparison would say not yet.
    EXPECT_GE(static_cast<int32_t>(afterWrap - due), 0);
}
