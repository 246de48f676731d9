/*
 * Runs the dispatcher against a fake host and fake translators and reads from the host's record
 * what ran, in which order and on which thread. A test calls start() before it schedules or posts;
 * many then hold the dispatcher's thread inside a blocker's action, so that whatever is queued
 * next is sure to wait until the gate opens. A translator's pending count rises with each queued
 * action and falls when the action is let go, and reaches -1 when a translator that left its
 * preset is deleted. The host's translation lock ties this together: items run under its read
 * side, presets are cleared under its write side.
 */
#include "engine/TRuntimeDispatcherImpl.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TShowEventsListener.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "DispatcherTestSupport.h"
#include "tests/foundation/AllocationCount.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tr;
using namespace DispatcherTestSupport;

namespace {

const char* const kOverflow = "message queue overflow";

// Collects error reports; optionally runs a check on the reporting thread.
class ErrorSink : public ErrorMessageCallback {
public:
    ErrorSink() { setGlobalErrorCallback(this); }
    ~ErrorSink() override { setGlobalErrorCallback(nullptr); }

    void reportError(int, int, const TString& message) override
    {
        // The check runs before the mutex is taken, so that it may take its time or read the
        // reports itself without a deadlock.
        if (onReport)
            onReport();
        std::lock_guard<std::mutex> guard(mutex);
        messages.emplace_back(message.c_str());
    }
    std::vector<std::string> reports() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

    // Runs on whichever thread reports, so it must be set before anything can fail.
    std::function<void()> onReport;

private:
    mutable std::mutex mutex;
    std::vector<std::string> messages;
};

class DispatcherTest : public ::testing::Test {
protected:
    // The dispatcher goes first: its thread has ended before the clock jumps back to its normal
    // time.
    void TearDown() override
    {
        dispatcher.reset();
        setElapsedMillisOffset(0);
    }

    // Not part of SetUp, because some tests must install an error sink or shift the clock before
    // the thread exists.
    void start() { dispatcher = std::make_unique<TRuntimeDispatcherImpl>(host); }

    // The local variables live only until this returns, so the tests also rely on the dispatcher
    // keeping a copy. The result is false when the queue refuses the action.
    bool schedule(FakeTranslator& translator, int32_t delay, int32_t firstLocal = 0)
    {
        int32_t locals[kLocalVariableCount] = {firstLocal};
        return dispatcher->scheduleAction(contextFor(translator, locals), delay);
    }

    bool post(int32_t arg1)
    {
        TTransEvent event;
        event.type = kEventSpecial;
        event.arg1 = arg1;
        return dispatcher->postEvent(event);
    }

    // Holds the dispatcher thread inside an action of `blocker` until the gate opens.
    void holdTheThread()
    {
        // The blocker's run is recorded too, so in tests that use this the items queued later
        // start at index 1 of the record.
        blocker.onExecute = [this] { gate.holdHere(); };
        ASSERT_TRUE(schedule(blocker, 0));
        ASSERT_TRUE(gate.waitUntilHeld());
    }

    // The ids in the order in which the actions ran, with posted events left out.
    std::vector<int32_t> ranTranslators()
    {
        std::vector<int32_t> ids;
        for (const ItemRun& run : host.recorded())
            if (!run.posted)
                ids.push_back(run.translatorId);
        return ids;
    }

    // Translators outlive the dispatcher: its thread touches them until it ends.
    FakeTranslator& makeTranslator(int32_t id) { return translators.emplace_back(id); }

    FakeHost host;
    std::deque<FakeTranslator> translators;
    FakeTranslator blocker{-1};
    Gate gate;
    // Declared last and so destroyed first, before the host, the translators and the gate that its
    // thread uses.
    std::unique_ptr<TRuntimeDispatcherImpl> dispatcher;
};

} // namespace

TEST_F(DispatcherTest, RunsPostedEventsAndUndelayedActionsInArrivalOrderOnItsOwnThread)
{
    start();
    for (int32_t i = 0; i < 50; ++i)
        makeTranslator(i);
    for (int32_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(schedule(translators[static_cast<size_t>(i)], 0, 1000 + i));
        ASSERT_TRUE(post(i));
    }
    ASSERT_TRUE(host.waitForRuns(100));

    const auto runs = host.recorded();
    for (int32_t i = 0; i < 50; ++i) {
        // Each round queues an action and then an event, so round 3 is found at indexes 6 and 7.
        const ItemRun& action = runs[static_cast<size_t>(2 * i)];
        const ItemRun& posted = runs[static_cast<size_t>(2 * i + 1)];
        ASSERT_FALSE(action.posted);
        EXPECT_EQ(action.translatorId, i);
        EXPECT_EQ(action.firstLocal, 1000 + i);
        ASSERT_TRUE(posted.posted);
        EXPECT_EQ(posted.arg1, i);
        EXPECT_NE(action.thread, std::this_thread::get_id());
        EXPECT_EQ(posted.thread, action.thread);
    }
    // A run can be recorded before its action is let go, so the count is waited for, not read at
    // once.
    for (const auto& translator : translators)
        EXPECT_TRUE(eventually([&] { return translator.pending.load() == 0; }));
}

TEST_F(DispatcherTest, QueuedItemsOwnCopiesOfTheirTextBytesAndLocals)
{
    start();
    // With the thread held, the buffers below are certain to be overwritten before an item is
    // read.
    holdTheThread();

    struct Case {
        std::string text;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"", {}},
        {"Preset 1", {0x90, 0x3C, 0x7F}},
        {std::string(200, 'x'), std::vector<uint8_t>(600, 0xF7)}, // beyond the room inside an entry
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        std::vector<uint8_t> data = c.data;
        TTransEvent event;
        event.type = kEventTimer;
        event.text = text.data();
        // The empty case passes a null pointer with length 0 and must come back as empty data.
        event.data = data.empty() ? nullptr : data.data();
        event.length = static_cast<int32_t>(data.size());
        event.locals[0] = 7;
        ASSERT_TRUE(dispatcher->postEvent(event));
        // The producer's buffers are overwritten before the item runs.
        std::fill(text.begin(), text.end(), '?');
        std::fill(data.begin(), data.end(), 0);
    }
    FakeTranslator& translator = makeTranslator(5);
    int32_t locals[kLocalVariableCount] = {42};
    ASSERT_TRUE(dispatcher->scheduleAction(contextFor(translator, locals), 0));
    locals[0] = -1;

    gate.release();
    // The blocker, the three events and the one action: five runs.
    ASSERT_TRUE(host.waitForRuns(1 + std::size(cases) + 1));
    const auto runs = host.recorded();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Index 0 is the blocker's run, so case i is at i + 1.
        EXPECT_EQ(runs[i + 1].text, cases[i].text);
        EXPECT_EQ(runs[i + 1].data, cases[i].data);
        EXPECT_EQ(runs[i + 1].firstLocal, 7);
    }
    EXPECT_EQ(runs.back().firstLocal, 42);
}

TEST_F(DispatcherTest, DelayedActionsRunByDueTimeAndEqualTimesInArrivalOrder)
{
    start();
    for (int32_t i = 0; i < 30; ++i)
        makeTranslator(i);
    // 0..19 share one delay (scheduled within the same few milliseconds), 20..24
    // are due earlier though scheduled later, 25..29 go straight to the queue.
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(schedule(translators[static_cast<size_t>(i)], 80));
    for (int32_t i = 20; i < 25; ++i)
        ASSERT_TRUE(schedule(translators[static_cast<size_t>(i)], 40));
    ASSERT_TRUE(schedule(translators[25], 0));
    // A negative delay counts as none: this action keeps its place between 25 and 27.
    ASSERT_TRUE(schedule(translators[26], -5));
    for (int32_t i = 27; i < 30; ++i)
        ASSERT_TRUE(schedule(translators[static_cast<size_t>(i)], 0));

    ASSERT_TRUE(host.waitForRuns(30));
    // The last action of the queue and the last of the longest delay stand for the rest; the loop
    // at the end checks every count.
    ASSERT_TRUE(eventually([&] { return translators.back().pending.load() == 0 && translators[19].pending.load() == 0; }));
    std::vector<int32_t> expected;
    for (int32_t i = 25; i < 30; ++i)
        expected.push_back(i);
    for (int32_t i = 20; i < 25; ++i)
        expected.push_back(i);
    for (int32_t i = 0; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(ranTranslators(), expected);
    for (const auto& translator : translators)
        EXPECT_EQ(translator.pending.load(), 0);
}

// Producers run on real-time threads (an input's translation, the timer):
// queuing takes no memory, a delayed action included, up to a block's worth
// of delayed actions waiting at once.
TEST_F(DispatcherTest, QueuingTakesNoMemoryUpToABlockOfDelayedActions)
{
    if (!ThreadTestSupport::allocationsCanBeCounted())
        GTEST_SKIP() << "allocations are counted through the sanitizer runtime's hook";
    start();
    FakeTranslator translator;
    int32_t locals[kLocalVariableCount] = {7};
    // Built before counting starts, so that only the dispatcher's own allocations can show up.
    const TTransContext context = contextFor(translator, locals);
    TTransEvent event;
    event.type = kEventSpecial;
    event.text = "short";
    int queued = 0;
    // A delay of a minute keeps all these entries taken during the count, so none can be reused
    // for the next action.
    const long allocations = ThreadTestSupport::allocationsOf([&] {
        for (int32_t i = 0; i < TRuntimeDispatcherImpl::kDelayedBlockEntries; ++i)
            queued += dispatcher->scheduleAction(context, 60000) ? 1 : 0;
        queued += dispatcher->scheduleAction(context, 0) ? 1 : 0;
        queued += dispatcher->postEvent(event) ? 1 : 0;
    });
    // Without this, a refused action would also pass as one that took no memory.
    EXPECT_EQ(queued, TRuntimeDispatcherImpl::kDelayedBlockEntries + 2);
    EXPECT_EQ(allocations, 0);
}

// If the clock reads 5000, the offset is -5030 modulo 2^32 and the clock then reads 2^32 - 30. A
// delay of 100 falls due at about 70 and one of 10 at about 2^32 - 20. Compared as plain unsigned
// numbers, 70 would come first, although it is the later time.
TEST_F(DispatcherTest, DueTimesAcrossTheClockWrapKeepTheirOrder)
{
    // 30 ms before the 32-bit millisecond clock wraps.
    setElapsedMillisOffset(0u - getElapsedMillis() - 30u);
    // Started after the shift, so that the thread never sees the clock jump.
    start();
    FakeTranslator& afterWrap = makeTranslator(1);
    FakeTranslator& beforeWrap = makeTranslator(2);
    ASSERT_TRUE(schedule(afterWrap, 100));  // due a little after 0
    ASSERT_TRUE(schedule(beforeWrap, 10));  // due just below 2^32
    ASSERT_TRUE(host.waitForRuns(2));
    EXPECT_EQ(ranTranslators(), (std::vector<int32_t>{2, 1}));
}

TEST_F(DispatcherTest, FullQueueDropsReportsOutsideTheLockAndRecovers)
{
    ErrorSink errors;
    start();
    // The reporting producer must not hold the dispatcher's lock: another
    // thread must be able to take it meanwhile.
    std::atomic<int> lockHeldWhileReporting{0};
    errors.onReport = [&] {
        ZLock* lock = dispatcher->getLock();
        // Tried from a second thread, because a lock that its owner may enter again would let the
        // reporting thread in even while it holds it.
        auto other = std::async(std::launch::async, [lock] {
            lock->enter();
            lock->leave();
        });
        if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            lockHeldWhileReporting.fetch_add(1);
    };
    holdTheThread(); // its entry stays taken while it runs

    FakeTranslator& translator = makeTranslator(1);
    // One entry less than the pool has, since the running blocker occupies one.
    const int32_t room = TRuntimeDispatcherImpl::kPoolEntries - 1;
    for (int32_t i = 0; i < room; ++i)
        ASSERT_TRUE(schedule(translator, 0, i)) << i;
    // The running item is not counted: kPoolEntries - 1 waiting items give 99, and the flush test
    // reads 0 while its blocker still runs.
    EXPECT_EQ(dispatcher->getQueueFillPercent(), 99);

    // Actions and posted events share the pool, so both are refused. Each report is made before
    // the call returns, which is why the list can be read straight away.
    EXPECT_FALSE(schedule(translator, 0, -1));
    EXPECT_FALSE(post(-1));
    EXPECT_EQ(errors.reports(), (std::vector<std::string>{kOverflow, kOverflow}));
    EXPECT_EQ(lockHeldWhileReporting.load(), 0);
    EXPECT_EQ(translator.pending.load(), room); // the dropped one is not counted

    // Delayed actions have entries of their own.
    FakeTranslator& delayedTranslator = makeTranslator(2);
    // Three blocks' worth, so that the delayed entries have to grow beyond their first block while
    // the pool is full.
    for (int32_t i = 0; i < 3 * TRuntimeDispatcherImpl::kDelayedBlockEntries; ++i)
        ASSERT_TRUE(schedule(delayedTranslator, 1));

    gate.release();
    const size_t total = 1 + room + 3 * TRuntimeDispatcherImpl::kDelayedBlockEntries;
    ASSERT_TRUE(host.waitForRuns(total));
    ASSERT_TRUE(eventually([&] { return translator.pending.load() == 0 && delayedTranslator.pending.load() == 0; }));
    const auto runs = host.recorded();
    // The delayed actions fall due while the thread is held, yet they come behind everything that
    // was queued before them.
    for (int32_t i = 0; i < room; ++i)
        ASSERT_EQ(runs[static_cast<size_t>(1 + i)].firstLocal, i);

    // Recovered: the queue takes and runs items again.
    ASSERT_TRUE(post(77));
    ASSERT_TRUE(host.waitForRuns(total + 1));
    EXPECT_EQ(host.recorded().back().arg1, 77);
    // The count is still two: accepting items again brings no further report.
    EXPECT_EQ(errors.reports().size(), 2u);
}

TEST_F(DispatcherTest, ActionOfATranslatorThatLeftItsPresetIsSkippedAndTheTranslatorDeletedOnce)
{
    start();
    FakeTranslator& departing = makeTranslator(1);
    FakeTranslator& staying = makeTranslator(2);
    {
        // The preset is cleared under the write side while the actions wait.
        ZRWLockGuard writing(host.translationLock, true);
        // Queuing needs no read side and works while this thread holds the write side; the items
        // just cannot run yet.
        ASSERT_TRUE(schedule(departing, 0));
        ASSERT_TRUE(schedule(staying, 0));
        ASSERT_TRUE(schedule(departing, 30));
        departing.leavePreset();
        EXPECT_EQ(departing.deletions.load(), 0); // still referred to by two queued actions
    }
    ASSERT_TRUE(host.waitForRuns(1));
    // Deletion has to wait for the second reference, the action delayed by 30 ms, even though
    // neither of the two runs.
    ASSERT_TRUE(eventually([&] { return departing.deletions.load() == 1; }));
    EXPECT_EQ(departing.pending.load(), -1);
    EXPECT_EQ(staying.pending.load(), 0);
    EXPECT_EQ(staying.deletions.load(), 0);
    // Neither the queued nor the delayed action of the departed translator was executed.
    EXPECT_EQ(ranTranslators(), (std::vector<int32_t>{2}));
}

TEST_F(DispatcherTest, TranslatorLeavingWhileItsActionRunsWaitsForItAndIsDeletedAfterwards)
{
    start();
    FakeTranslator& translator = makeTranslator(1);
    translator.onExecute = [this] { gate.holdHere(); };
    ASSERT_TRUE(schedule(translator, 0));
    ASSERT_TRUE(gate.waitUntilHeld());

    // The preset's clear takes the write side: it has to wait for the running item.
    auto clearing = std::async(std::launch::async, [&] {
        // On a thread of its own, because this call blocks until the gate opens, and the test is
        // what opens it.
        ZRWLockGuard writing(host.translationLock, true);
        translator.leavePreset();
    });
    // Still waiting after 50 ms: the running action holds the read side and keeps the writer out.
    EXPECT_EQ(clearing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.release();
    ASSERT_EQ(clearing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The translator left with one action still counted, so it is the end of that action that
    // deletes it.
    ASSERT_TRUE(eventually([&] { return translator.deletions.load() == 1; }));
    EXPECT_EQ(translator.pending.load(), -1);
}

TEST_F(DispatcherTest, NoItemRunsWhileTheWriteSideIsHeld)
{
    start();
    FakeTranslator& translator = makeTranslator(1);
    {
        ZRWLockGuard writing(host.translationLock, true);
        ASSERT_TRUE(schedule(translator, 0));
        ASSERT_TRUE(post(3));
        // Here the wait is meant to fail: both items are queued, but the thread cannot get the
        // read side.
        EXPECT_FALSE(host.waitForRuns(1, std::chrono::milliseconds(50)));
    }
    ASSERT_TRUE(host.waitForRuns(2));
}

TEST_F(DispatcherTest, PostedEventThatTranslatesAgainOnTheThreadTakesTheReadSideAgain)
{
    start();
    std::atomic<bool> translated{false};
    std::future<void> writer;
    // Runs on the dispatcher's thread, which already holds the read side at this point.
    host.onPosted = [&](TTransEvent&) {
        // The engine's translation takes the read side itself; a writer waiting
        // meanwhile must not block the thread that already reads.
        writer = std::async(std::launch::async, [&] { ZRWLockGuard writing(host.translationLock, true); });
        // The second read must start after the writer has announced itself, otherwise the test
        // would prove nothing. If the lock then put the writer first, the thread would wait for
        // the writer and the writer for the thread's first read.
        eventually([&] { return host.translationLock.isWriterPresent(); });
        ZRWLockGuard reading(host.translationLock, false);
        translated.store(true);
    };
    ASSERT_TRUE(post(1));
    ASSERT_TRUE(eventually([&] { return translated.load(); }));
    ASSERT_TRUE(eventually([&] { return writer.valid(); }));
    // The writer gets its turn once the posted event has finished and both reads are given back.
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(DispatcherTest, ItemsOfAStoppedEngineAreReleasedWithoutRunning)
{
    start();
    holdTheThread();
    FakeTranslator& translator = makeTranslator(1);
    ASSERT_TRUE(schedule(translator, 0));
    ASSERT_TRUE(schedule(translator, 5));
    ASSERT_TRUE(post(1));
    // Set while the thread is held, so that all three items are still waiting when the host stops:
    // one queued, one delayed, one posted.
    host.running.store(false);
    gate.release();
    // The count falls although nothing ran; otherwise a translator that left its preset later
    // would never be deleted.
    ASSERT_TRUE(eventually([&] { return translator.pending.load() == 0; }));
    EXPECT_EQ(ranTranslators(), (std::vector<int32_t>{-1}));
    EXPECT_EQ(host.recorded().size(), 1u);
}

TEST_F(DispatcherTest, ErrorsOfAnItemAreReportedAndTheThreadGoesOn)
{
    ErrorSink errors;
    start();
    FakeTranslator& failing = makeTranslator(1);
    failing.onExecute = [] { throw Exception("action failed"); };
    FakeTranslator& strange = makeTranslator(2);
    // An int belongs to no exception class, so only a handler that catches everything stops it
    // from ending the process.
    strange.onExecute = [] { throw 42; };
    FakeTranslator& fine = makeTranslator(3);
    ASSERT_TRUE(schedule(failing, 0));
    ASSERT_TRUE(schedule(strange, 0));
    ASSERT_TRUE(schedule(fine, 0));
    // The two that throw are recorded as runs as well, so three are expected.
    ASSERT_TRUE(host.waitForRuns(3));
    ASSERT_TRUE(eventually([&] { return fine.pending.load() == 0; }));
    // An action that throws is let go like any other.
    EXPECT_EQ(failing.pending.load(), 0);
    EXPECT_EQ(strange.pending.load(), 0);
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "action failed");
    // A thrown value without a message still has to give some text; which one is left open.
    EXPECT_FALSE(reports[1].empty());
}

TEST_F(DispatcherTest, FlushDropsEverythingWaitingAndDeletesTranslatorsLetGo)
{
    start();
    holdTheThread();
    FakeTranslator& departing = makeTranslator(1);
    FakeTranslator& staying = makeTranslator(2);
    ASSERT_TRUE(schedule(departing, 0));
    // This one waits among the delayed actions, so the flush has to clear both places.
    ASSERT_TRUE(schedule(departing, 500));
    ASSERT_TRUE(schedule(staying, 0));
    ASSERT_TRUE(post(4));
    // The write side is not taken here: the held thread has the read side, and this thread would
    // wait for a gate that it opens itself further down.
    departing.leavePreset();

    dispatcher->flush();
    // Checked without waiting, since the flush deletes the translator before it returns.
    EXPECT_EQ(departing.deletions.load(), 1);
    EXPECT_EQ(departing.pending.load(), -1);
    EXPECT_EQ(staying.pending.load(), 0);
    // The blocker is still running here, but only waiting items count.
    EXPECT_EQ(dispatcher->getQueueFillPercent(), 0);

    gate.release();
    ASSERT_TRUE(eventually([&] { return blocker.pending.load() == 0; }));
    ASSERT_TRUE(post(5)); // the flushed entries are free again
    // The blocker and the new event; none of the flushed items is among them.
    ASSERT_TRUE(host.waitForRuns(2));
    const auto runs = host.recorded();
    EXPECT_EQ(runs[1].arg1, 5);
}

TEST_F(DispatcherTest, CancelledPostedEventsDoNotRun)
{
    start();
    holdTheThread();
    TTransEvent timer;
    timer.type = kEventTimer;
    for (int32_t nameId : {7, 8, 7}) {
        timer.arg1 = nameId;
        ASSERT_TRUE(dispatcher->postEvent(timer));
    }
    ASSERT_TRUE(post(7)); // same argument, other type
    // Type and argument must both match: both timer events with 7 go, while the timer event with 8
    // and the other type's 7 stay. The result is the number removed, so a second call finds none.
    EXPECT_EQ(dispatcher->cancelPosted(kEventTimer, 7), 2);
    EXPECT_EQ(dispatcher->cancelPosted(kEventTimer, 7), 0);

    struct Counter : TRuntimeEventVisitor {
        bool visit(RuntimeEvent*, void* argument) override
        {
            ++*static_cast<int*>(argument);
            return true;
        }
    } counter;
    int waiting = 0;
    // Restricted to posted events of the timer type, which leaves the one with 8; the last
    // argument is handed to the visitor as its counter.
    dispatcher->visitQueued(&counter, RuntimeEvent::kPostedEvent, kEventTimer, &waiting);
    EXPECT_EQ(waiting, 1);

    gate.release();
    // The blocker, the timer event with 8 and the special event with 7.
    ASSERT_TRUE(host.waitForRuns(3));
    const auto runs = host.recorded();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].arg1, 8);
    EXPECT_EQ(runs[2].arg1, 7);
}

TEST_F(DispatcherTest, DeletingTheDispatcherStopsItsThreadAndReleasesWhatWaits)
{
    start();
    FakeTranslator& translator = makeTranslator(1);
    // Ten seconds is far beyond the length of the test, so these are certain to be still waiting
    // when the dispatcher is deleted.
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(schedule(translator, 10000));
    // Shows that the thread was up and running before it is stopped.
    ASSERT_TRUE(schedule(translator, 0));
    ASSERT_TRUE(host.waitForRuns(1));
    dispatcher.reset();
    // Read without waiting: when the destructor returns, the thread has ended and every waiting
    // action has been let go.
    EXPECT_EQ(translator.pending.load(), 0);
    EXPECT_EQ(host.recorded().size(), 1u);
}

namespace {

// Called on the dispatcher's thread while the test polls, hence the atomics.
class BitsListener : public TShowEventsListener {
public:
    void showEvents(void* eventSource, ActivityBits eventBits) override
    {
        // The source is stored before the bits, so a test that sees a bit set also sees the source
        // that belongs to it.
        source.store(eventSource);
        bits.fetch_or(eventBits);
    }
    std::atomic<void*> source{nullptr};
    std::atomic<ActivityBits> bits{0};
};

} // namespace

TEST_F(DispatcherTest, ActionsRunByTheThreadReportTheirActivityWithTheDispatcherAsSource)
{
    TGlobalTranslateParams params;
    BitsListener listener;
    params.showEventsListener = &listener;
    start();
    dispatcher->setParams(&params);
    FakeTranslator& translator = makeTranslator(1);
    ASSERT_TRUE(schedule(translator, 0));
    ASSERT_TRUE(eventually([&] { return listener.bits.load() != 0; }));
    EXPECT_EQ(listener.bits.load(), kActivityKeystrokeOutput);
    // Both sides are untyped pointers, so the cast has to go through the base class first: the
    // address of a base part may differ from that of the whole object.
    EXPECT_EQ(listener.source.load(), static_cast<void*>(static_cast<TRuntimeDispatcher*>(dispatcher.get())));
    // The thread must end before the parameters and the listener, which live in this test, go out
    // of scope.
    dispatcher.reset();
}

// Guards against counting a delay in whole ticks only. An action queued at 5.7 ms with a delay of
// 3 would count as due when the tick reaches 8, after a wait of just 2.3 ms. Each round recreates
// this moment and measures with a finer clock.
TEST_F(DispatcherTest, ADelayIsAMinimumWhereverInAMillisecondItStarts)
{
    using Clock = std::chrono::steady_clock;
    constexpr int32_t kDelay = 3;
    constexpr int kRounds = 12;
    start();
    // The blockers keep references to their gates, and a deque leaves these valid as it grows.
    std::deque<Gate> gates;
    // Both are sized in advance: the dispatcher's thread writes into its slot, and the vector must
    // not move meanwhile.
    std::vector<Clock::time_point> queuedAt(kRounds);
    std::vector<Clock::time_point> ranAt(kRounds);
    for (int round = 0; round < kRounds; ++round) {
        // The thread is busy when the action falls due, so it runs the action
        // as soon as it counts as due, without a wait of its own in between.
        Gate& busy = gates.emplace_back();
        FakeTranslator& blocker = makeTranslator(1000 + round);
        blocker.onExecute = [&busy] { busy.holdHere(); };
        ASSERT_TRUE(schedule(blocker, 0));
        ASSERT_TRUE(busy.waitUntilHeld());

        FakeTranslator& delayed = makeTranslator(round);
        delayed.onExecute = [&ranAt, round] { ranAt[static_cast<size_t>(round)] = Clock::now(); };
        // Queued late in a millisecond of the system's clock.
        const uint32_t tick = getElapsedMillis();
        // Spins until the count changes, which finds the start of a millisecond; sleeping would be
        // too coarse for this.
        while (getElapsedMillis() == tick) {
        }
        const Clock::time_point tickStart = Clock::now();
        // Another 700 microseconds put the queuing late in that millisecond.
        while (Clock::now() - tickStart < std::chrono::microseconds(700)) {
        }
        queuedAt[static_cast<size_t>(round)] = Clock::now();
        ASSERT_TRUE(schedule(delayed, kDelay));
        // Let the thread go at the first moment the clock's millisecond count
        // reaches the due time.
        const uint32_t queuedTick = getElapsedMillis();
        // The signed difference keeps the comparison right even if the clock wraps between the two
        // readings.
        while (static_cast<int32_t>(getElapsedMillis() - (queuedTick + kDelay)) < 0) {
        }
        busy.release();
        // Each round ends with its action done, so the next one starts with an empty queue and its
        // time already stored.
        ASSERT_TRUE(eventually([&] { return delayed.pending.load() == 0; }));
    }
    for (int round = 0; round < kRounds; ++round) {
        const auto waited = ranAt[static_cast<size_t>(round)] - queuedAt[static_cast<size_t>(round)];
        EXPECT_GE(waited, std::chrono::milliseconds(kDelay))
            << "round " << round << " ran after "
            << std::chrono::duration_cast<std::chrono::microseconds>(waited).count() << " us";
    }
}

TEST_F(DispatcherTest, ADelayedActionThatIsNowTheEarliestWakesTheThreadWaitingForALaterOne)
{
    start();
    FakeTranslator& later = makeTranslator(1);
    FakeTranslator& sooner = makeTranslator(2);
    ASSERT_TRUE(schedule(later, 60000));
    // The thread now sleeps until the first one falls due, a minute away.
    ASSERT_TRUE(schedule(sooner, 5));
    // Had the thread kept to its first due time, this action would have waited a minute.
    ASSERT_TRUE(eventually([&] { return sooner.pending.load() == 0; }));
    EXPECT_EQ(ranTranslators(), (std::vector<int32_t>{2}));
    // The later one is still waiting; it is let go when the dispatcher is deleted.
    EXPECT_EQ(later.pending.load(), 1);
}

namespace {

// How often a thread of this process went to sleep so far.
long long sleepsOfThread(long threadId)
{
    // Linux keeps a status file for each thread, named by the kernel's thread id. A voluntary
    // context switch means that the thread gave up the processor to wait.
    std::ifstream status("/proc/self/task/" + std::to_string(threadId) + "/status");
    // Compared at the start of the line, so that the line for nonvoluntary switches does not
    // match.
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    // Reached when the thread no longer exists or the line is absent; the caller checks for it
    // before it compares counts.
    return -1;
}

} // namespace

// With nothing queued and nothing delayed the thread sleeps until it is given
// work: no wake-up on a time limit. An undelayed and a delayed action given
// afterwards run as before, the delayed one no sooner than its delay.
TEST_F(DispatcherTest, AnIdleThreadSleepsUntilItIsGivenWork)
{
    start();
    std::atomic<long> threadId{0};
    FakeTranslator& first = makeTranslator(1);
    // The kernel's id can only be asked for on the thread itself, and std::thread::id would not
    // name the directory under /proc.
    first.onExecute = [&threadId] { threadId.store(static_cast<long>(syscall(SYS_gettid))); };
    ASSERT_TRUE(schedule(first, 0));
    ASSERT_TRUE(eventually([&] { return first.pending.load() == 0; }));
    // A delayed action that ran leaves nothing behind either.
    FakeTranslator& delayedFirst = makeTranslator(2);
    ASSERT_TRUE(schedule(delayedFirst, 5));
    ASSERT_TRUE(eventually([&] { return delayedFirst.pending.load() == 0; }));

    // Three and a half seconds: a thread that woke once a second while idle
    // went to sleep three times in them.
    const long long before = sleepsOfThread(threadId.load());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // One sleep is allowed, as the thread may still have been on its way to sleep when the first
    // count was read.
    EXPECT_LE(sleepsOfThread(threadId.load()) - before, 1) << "the idle dispatcher woke";

    FakeTranslator& undelayed = makeTranslator(3);
    ASSERT_TRUE(schedule(undelayed, 0));
    ASSERT_TRUE(eventually([&] { return undelayed.pending.load() == 0; }));
    using Clock = std::chrono::steady_clock;
    FakeTranslator& delayed = makeTranslator(4);
    Clock::time_point ranAt{};
    delayed.onExecute = [&ranAt] { ranAt = Clock::now(); };
    const Clock::time_point queuedAt = Clock::now();
    ASSERT_TRUE(schedule(delayed, 20));
    ASSERT_TRUE(eventually([&] { return delayed.pending.load() == 0; }));
    // The action was queued while the thread slept without a time limit, so it also shows that a
    // new delay sets one.
    EXPECT_GE(ranAt - queuedAt, std::chrono::milliseconds(20));
    EXPECT_EQ(ranTranslators(), (std::vector<int32_t>{1, 2, 3, 4}));
}
