/*
 * Fills the log ring directly through TLogDispatcher and then through TLogger, and checks what a
 * RecordingReceiver gets from the log thread. Delivery runs on that other thread, so most tests
 * wait for a number of received lines before they compare. TLogger sends "Logger started." ahead
 * of the caller's lines, which therefore begin at index 1 in its tests. The receiver has to
 * outlive the log thread: it is declared before the logger, or released after it.
 */
#include "foundation/TLogDispatcher.h"
#include "foundation/TLogger.h"

#include "LogTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

using namespace Tr;
using LogTestSupport::RecordingReceiver;
using ThreadTestSupport::ErrorCapture;

namespace {

const char* const kOverflowReport = "Log message queue overflow!";

std::string lineNumber(int i)
{
    return "line " + std::to_string(i);
}

} // namespace

TEST(TLogDispatcherTest, FullRingDropsTheNextLineReportsItOnceAndDeliversTheRestInOrder)
{
    // Declared ahead of the dispatcher so that it captures the overflow report in place of the
    // normal error output.
    ErrorCapture errors;
    RecordingReceiver receiver;
    TLogDispatcher dispatcher;
    dispatcher.setTarget(&receiver);

    // The thread is not running yet, so nothing is taken out of the ring.
    for (int i = 0; i < TLogDispatcher::kRingLines; ++i)
        ASSERT_TRUE(dispatcher.enqueue(TString(lineNumber(i).c_str())));
    // With every slot taken, enqueue refuses the line instead of waiting. The report is checked
    // straight afterwards without a wait, so it has to be made inside this call.
    EXPECT_FALSE(dispatcher.enqueue(TString("one too many")));
    ASSERT_EQ(errors.reports(), std::vector<std::string>{kOverflowReport});

    ASSERT_TRUE(dispatcher.start());
    ASSERT_TRUE(receiver.waitForLines(TLogDispatcher::kRingLines));
    const auto lines = receiver.received();
    // An exact count, because waitForLines says nothing about extra lines: the refused one must
    // not turn up later.
    ASSERT_EQ(lines.size(), static_cast<size_t>(TLogDispatcher::kRingLines));
    for (int i = 0; i < TLogDispatcher::kRingLines; ++i)
        ASSERT_EQ(lines[static_cast<size_t>(i)], lineNumber(i));
    EXPECT_EQ(errors.count(), 1u);
}

TEST(TLogDispatcherTest, RingIsReusedAfterWrappingAround)
{
    ErrorCapture errors;
    RecordingReceiver receiver;
    TLogDispatcher dispatcher;
    dispatcher.setTarget(&receiver);
    ASSERT_TRUE(dispatcher.start());

    // Three rounds of the ring, each waited for, so none overflows.
    const int total = 3 * TLogDispatcher::kRingLines;
    for (int i = 0; i < total; ++i) {
        ASSERT_TRUE(dispatcher.enqueue(TString(lineNumber(i).c_str())));
        // Bounds the backlog to 1000 lines. At i = 999 the loop goes on only when 1000 lines have
        // arrived, so the ring has room for the next batch.
        if (i % 1000 == 999) {
            ASSERT_TRUE(receiver.waitForLines(static_cast<size_t>(i + 1)));
        }
    }
    ASSERT_TRUE(receiver.waitForLines(static_cast<size_t>(total)));
    const auto lines = receiver.received();
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(lines[static_cast<size_t>(i)], lineNumber(i));
    EXPECT_EQ(errors.count(), 0u);
}

TEST(TLoggerTest, LinesAreCutTo149Characters)
{
    struct Case {
        int length;
        size_t delivered;
    };
    // The cases sit on both sides of the limit: 149 passes whole, 150 loses one character. Length
    // 0 still delivers a line, an empty one.
    const Case cases[] = {{0, 0}, {1, 1}, {148, 148}, {149, 149}, {150, 149}, {200, 149}, {5000, 149}};

    RecordingReceiver receiver;
    TLogger logger;
    logger.setTarget(&receiver);
    logger.start();
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        std::string text;
        for (int i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        sent.push_back(text);
        logger.log(TString(text.c_str()));
    }
    ASSERT_TRUE(receiver.waitForLines(1 + std::size(cases)));
    const auto lines = receiver.received();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].length);
        EXPECT_EQ(lines[i + 1], sent[i].substr(0, cases[i].delivered));
    }
}

TEST(TLoggerTest, StartsOnceAndDropsLinesBeforeStartAndAfterStop)
{
    RecordingReceiver receiver;
    TLogger logger;
    logger.setTarget(&receiver);
    logger.log(TString("before start"));
    EXPECT_FALSE(logger.isStarted());

    logger.start();
    // The second start must change nothing; another log thread would add a second "Logger
    // started." ahead of "while running".
    logger.start();
    EXPECT_TRUE(logger.isStarted());
    logger.log(TString("while running"));
    // Waits before stopping, since a line still in the ring at that moment need not be delivered.
    ASSERT_TRUE(receiver.waitForLines(2));

    logger.stop();
    EXPECT_FALSE(logger.isStarted());
    logger.log(TString("after stop"));
    logger.stop();

    // A new start after the stop gets a log thread of its own.
    logger.start();
    logger.log(TString("restarted"));
    // Four lines: two start notices and the two lines logged while running. The lines logged
    // before the start and after the stop are not among them.
    ASSERT_TRUE(receiver.waitForLines(4));
    const std::vector<std::string> expected{"Logger started.", "while running", "Logger started.", "restarted"};
    EXPECT_EQ(receiver.received(), expected);
}

TEST(TLoggerTest, SlowReceiverDoesNotHoldUpWritersAndOverflowIsReportedOnce)
{
    ErrorCapture errors;
    RecordingReceiver receiver;
    // Held before the start, so that the very first delivery blocks the log thread.
    receiver.hold();
    TLogger logger;
    logger.setTarget(&receiver);
    logger.start();
    ASSERT_TRUE(receiver.waitUntilInside()); // held inside "Logger started."

    // The line being delivered still takes its slot: 1999 more fit.
    const int fitting = TLogDispatcher::kRingLines - 1;
    // Writes from a separate thread, so a log call that waited for the held receiver shows up as a
    // timeout.
    auto writer = std::async(std::launch::async, [&] {
        // One line more than fits: the last of the 2000 is refused, which gives the single report.
        for (int i = 0; i < fitting + 1; ++i)
            logger.log(TString(lineNumber(i).c_str()));
    });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(errors.reports(), std::vector<std::string>{kOverflowReport});

    receiver.release();
    ASSERT_TRUE(receiver.waitForLines(static_cast<size_t>(fitting + 1)));
    const auto lines = receiver.received();
    EXPECT_EQ(lines.front(), "Logger started.");
    for (int i = 0; i < fitting; ++i)
        ASSERT_EQ(lines[static_cast<size_t>(i + 1)], lineNumber(i));
    logger.stop();
    // Counted again after the stop, when nothing more can arrive: the start notice plus 1999
    // lines.
    EXPECT_EQ(receiver.received().size(), static_cast<size_t>(fitting + 1));
}

TEST(TLoggerTest, DeletingTheLoggerWhileLinesWaitEndsTheThreadAndDeliversNothingMore)
{
    auto receiver = std::make_unique<RecordingReceiver>();
    auto logger = std::make_unique<TLogger>();
    logger->setTarget(receiver.get());
    logger->start();
    // Stays below the ring size, so no line is refused and the numbers that arrive have no gaps.
    for (int i = 0; i < 1500; ++i)
        logger->log(TString(lineNumber(i).c_str()));
    logger.reset();

    // Whatever arrived did so in order. The receiver goes away at once: a log
    // thread still delivering would touch freed memory.
    const auto lines = receiver->received();
    receiver.reset();
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], lineNumber(static_cast<int>(i - 1)));
}
