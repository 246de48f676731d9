/*
 * Runs real worker threads through their life cycle: start, cooperative stop, restart, the
 * finished callback and deletion, including deletion by the thread itself. Bodies are supplied as
 * functions and mostly sleep until a stop is requested, while events hold a body or a listener at
 * a chosen point so that the order of steps does not depend on timing. State shared between the
 * worker and the test is atomic or passed through events and promises. Where stop() or start() is
 * expected to block, it is called through std::async so the test can watch it wait and then
 * release the body.
 */
#include "foundation/ZThread.h"

#include "foundation/Clock.h"
#include "foundation/ZEvent.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>

using namespace Tr;
using ThreadTestSupport::ErrorCapture;
using ThreadTestSupport::eventually;

namespace {

// A thread whose body is a function given by the test.
class FunctionThread : public ZThread {
public:
    // With no function given, run() just counts the run and ends at once.
    explicit FunctionThread(const char* name, std::function<void(FunctionThread&)> bodyToRun = {})
        : ZThread(TString(name)), body(std::move(bodyToRun))
    {
    }
    // Stopping has to happen in this destructor, not only in the base class: run() uses runs and
    // body, which are destroyed before the base destructor begins.
    ~FunctionThread() override { stop(); }

    // The usual cooperative body: sleep on the wake event until asked to stop.
    void waitUntilStopRequested()
    {
        // The flag is tested again after each wake-up, so a wake-up alone does not end the body;
        // only a stop request does.
        while (!threadShouldExit())
            waitForWake(0);
    }

    std::atomic<int> runs{0};

protected:
    void run() override
    {
        // Counted before the body is called, so a body can read runs to learn which run it is in,
        // starting at 1.
        ++runs;
        if (body)
            body(*this);
    }

private:
    std::function<void(FunctionThread&)> body;
};

// The callback runs on the worker while the test reads from its own thread, hence the atomics. The
// counter is raised last: a test that has seen calls reach 1 can rely on the other two fields
// being set.
class RecordingListener : public ZThreadListener {
public:
    void threadFinished(ZThread* thread) override
    {
        stillRunningWhenTold = thread->isRunning();
        lastThread = thread;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<ZThread*> lastThread{nullptr};
    // Starts as true so that a later false proves the callback ran and found the thread no longer
    // running.
    std::atomic<bool> stillRunningWhenTold{true};
};

} // namespace

TEST(ZThreadConcurrencyTest, RunsTheBodyAndTellsTheListenerAfterwards)
{
    RecordingListener listener;
    std::atomic<bool> onOwnThread{false};
    FunctionThread thread("worker", [&](FunctionThread& self) { onOwnThread = self.isCurrentThread(); });
    thread.setFinishedListener(&listener);
    EXPECT_FALSE(thread.isCurrentThread());

    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    EXPECT_TRUE(onOwnThread.load());
    EXPECT_EQ(listener.lastThread.load(), &thread);
    EXPECT_FALSE(listener.stillRunningWhenTold.load());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.threadShouldExit()); // an ended body leaves the stop request set
}

TEST(ZThreadConcurrencyTest, TheBodyRunsUnderTheThreadsNameFromItsFirstStep)
{
    // Many short runs: a name given by the creator after the start would now
    // and then come too late for a body that asks at once.
    for (int run = 0; run < 50; ++run) {
        // A promise can be fulfilled only once, so each round needs its own.
        std::promise<std::string> seen;
        FunctionThread thread("A Rather Long Thread Name", [&seen](FunctionThread&) {
            // Linux limits a thread name to 16 bytes including the terminating zero, which leaves
            // 15 visible characters.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen.set_value(name);
        });
        ASSERT_TRUE(thread.start());
        ASSERT_EQ(seen.get_future().get(), "A Rather Long T") << "run " << run; // cut to 15 characters
        thread.waitForStop();
    }
}

TEST(ZThreadConcurrencyTest, StopEndsACooperativeBodyAndTheThreadCanRunAgain)
{
    RecordingListener listener;
    FunctionThread thread("worker", [](FunctionThread& self) { self.waitUntilStopRequested(); });
    thread.setFinishedListener(&listener);

    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(thread.start());
        EXPECT_TRUE(thread.isRunning());
        // The previous round left the stop request set; start() has to clear it, or the new body
        // would leave its loop immediately.
        EXPECT_FALSE(thread.threadShouldExit());
        EXPECT_TRUE(thread.stop());
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(thread.runs.load(), round);
        EXPECT_EQ(listener.calls.load(), round); // told before stop returns
    }
    EXPECT_TRUE(thread.stop()); // not running: at once
}

TEST(ZThreadConcurrencyTest, StopOnTheThreadItselfOnlyAsksTheBodyToEnd)
{
    std::promise<bool> result;
    FunctionThread thread("self-stopping", [&](FunctionThread& self) {
        // A thread cannot wait for its own end. The call therefore returns true with the request
        // set while isRunning() still says true.
        const bool stopped = self.stop();
        result.set_value(stopped && self.threadShouldExit() && self.isRunning());
    });
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(result.get_future().get());
    ASSERT_TRUE(eventually([&] { return !thread.isRunning(); }));
}

TEST(ZThreadConcurrencyTest, StartOnARunningThreadDoesNotStartASecondBody)
{
    FunctionThread thread("worker", [](FunctionThread& self) { self.waitUntilStopRequested(); });
    ASSERT_TRUE(thread.start());
    // Starting a thread that already runs counts as success, and the run counter below shows that
    // the body was entered only once.
    EXPECT_TRUE(thread.start());
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(thread.runs.load(), 1);
}

TEST(ZThreadConcurrencyTest, LateThreadIsReportedOnceAndWaitedForUntilItEnds)
{
    ErrorCapture errors;
    ZEvent release;
    // This body never looks at the stop request, so stop() runs past its time limit until the
    // event is set.
    FunctionThread thread("Slow Worker", [&](FunctionThread&) { release.wait(); });
    ASSERT_TRUE(thread.start());

    // stop() does not return before the body ends, so calling it directly here would block the
    // test before it could release the event.
    std::future<bool> stopped = std::async(std::launch::async, [&] { return thread.stop(); });
    ASSERT_TRUE(eventually([&] { return errors.count() > 0; }));
    // Still waiting: the body has not been released.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_TRUE(thread.isRunning());

    release.set();
    // The result tells whether the end came in time, not whether the thread has ended: it is false
    // here although isRunning() is false as well.
    EXPECT_FALSE(stopped.get()); // it did not end in time
    EXPECT_FALSE(thread.isRunning());
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Slow Worker"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("did not end in time"), std::string::npos) << reports[0];
}

TEST(ZThreadConcurrencyTest, StopLongAfterTheFirstRequestStillWaitsBeforeReporting)
{
    ErrorCapture errors;
    ZEvent release;
    FunctionThread thread("Ignoring", [&](FunctionThread&) { release.wait(); });
    ASSERT_TRUE(thread.start());
    thread.signalStop();
    // Two seconds pass on the system clock before someone waits for the end.
    setElapsedMillisOffset(2000);

    std::future<bool> stopped = std::async(std::launch::async, [&] { return thread.stop(); });
    ASSERT_TRUE(eventually([&] { return errors.count() > 0; }));
    release.set();
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(errors.count(), 1u);
    // The clock offset outlives this test, so it goes back to 0 for the tests that follow.
    setElapsedMillisOffset(0);
}

TEST(ZThreadConcurrencyTest, WaitForStopGivesUpAtTheDeadlineWithoutReporting)
{
    ErrorCapture errors;
    ZEvent release;
    FunctionThread thread("Ignoring", [&](FunctionThread&) { release.wait(); });
    ASSERT_TRUE(thread.start());
    thread.signalStop();
    // Unlike stop(), this call returns at its deadline with the body still running, and it leaves
    // no error report.
    EXPECT_FALSE(thread.waitForStop());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_EQ(errors.count(), 0u);
    release.set();
    // Waiting for the end first means that the final stop() finds nothing left to wait for and
    // returns true.
    ASSERT_TRUE(eventually([&] { return !thread.isRunning(); }));
    EXPECT_TRUE(thread.stop());
}

TEST(ZThreadConcurrencyTest, RestartWhileThePreviousRunIsEndingWaitsForIt)
{
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    ZEvent endingMayFinish;
    std::atomic<bool> ending{false};
    FunctionThread thread("restarted", [&](FunctionThread& self) {
        // The counter goes from 0 to 1 when a body enters alone. If a second body entered before
        // the first had left, it would see 2 and record an overlap.
        if (++inside != 1)
            ++overlaps;
        self.waitUntilStopRequested();
        // Only the first run is held back. The second sees runs equal to 2 and ends as soon as it
        // is asked to.
        if (self.runs.load() == 1) {
            ending = true;
            endingMayFinish.wait(); // the first run takes its time to wind down
        }
        --inside;
    });
    ASSERT_TRUE(thread.start());
    thread.signalStop();
    ASSERT_TRUE(eventually([&] { return ending.load(); }));

    std::future<bool> restarted = std::async(std::launch::async, [&] { return thread.start(); });
    // Still blocked after 30 ms: start() must not return while the old body is winding down, since
    // that body could not take up the new run.
    EXPECT_EQ(restarted.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    endingMayFinish.set();
    EXPECT_TRUE(restarted.get());
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(thread.runs.load(), 2);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(ZThreadConcurrencyTest, ListenerMayRestartTheThreadFromTheWorkerThread)
{
    class Restarter : public ZThreadListener {
    public:
        void threadFinished(ZThread* thread) override
        {
            // Calls 1 and 2 restart the thread and call 3 does not, which gives three runs.
            // start() is called on the worker itself here, so it must not wait for that worker to
            // finish.
            if (++calls < 3)
                thread->start();
        }
        std::atomic<int> calls{0};
    } restarter;
    FunctionThread thread("again");
    thread.setFinishedListener(&restarter);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return restarter.calls.load() == 3; }));
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(thread.runs.load(), 3);
}

TEST(ZThreadConcurrencyTest, ListenerMayDeleteTheThreadOnTheWorkerThread)
{
    class Deleter : public ZThreadListener {
    public:
        void threadFinished(ZThread* thread) override
        {
            // The destructor calls stop() on the worker's own thread, where waiting for the end
            // would never finish. After this line only the listener's own members may be touched.
            delete thread;
            deleted.set();
        }
        ZEvent deleted;
    } deleter;
    // Allocated on the heap because the listener deletes it; the test must not use the pointer
    // once the thread has been started.
    auto* thread = new FunctionThread("deleted by its listener");
    thread->setFinishedListener(&deleter);
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(deleter.deleted.wait(10000));
}

TEST(ZThreadConcurrencyTest, EscapingExceptionIsReportedAndTheThreadEndsNormally)
{
    ErrorCapture errors;
    RecordingListener listener;
    FunctionThread thread("Thrower", [](FunctionThread&) { throw std::runtime_error("device vanished"); });
    thread.setFinishedListener(&listener);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    // The report is expected to be there already when the listener is told, so no further waiting
    // is needed.
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Thrower"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("device vanished"), std::string::npos) << reports[0];

    // An int has no what() and is not caught as std::exception, so this covers the path for
    // exceptions of unknown type.
    FunctionThread oddThrower("Odd", [](FunctionThread&) { throw 42; });
    ASSERT_TRUE(oddThrower.start());
    // An exception that escaped the body still counts as a normal end, so stop() returns true.
    EXPECT_TRUE(oddThrower.stop());
    EXPECT_EQ(errors.count(), 2u);
}

namespace {

// A thread that owns itself by default and is deleted after its body ends, unless
// setAutoDelete(false) hands the deletion back in time. The deletion counter lives in the test,
// because the object is gone by the time the count is read.
class SelfDeletingThread : public ZThread {
public:
    SelfDeletingThread(std::atomic<int>& deletionsCounter, ZEvent* releaseEvent)
        : ZThread(TString("self-deleting")), deletions(deletionsCounter), release(releaseEvent)
    {
        setAutoDelete();
    }
    ~SelfDeletingThread() override
    {
        // Deleted by an owner while running: take the deletion over first, so
        // the stop waits for the body (fails harmlessly on self-deletion).
        setAutoDelete(false);
        // Must come before the members go away, since run() still reads release after the stop
        // request.
        stop();
        ++deletions;
    }

protected:
    void run() override
    {
        while (!threadShouldExit())
            waitForWake(0);
        // Keeps the body alive after the stop request, so a test can look at the time between the
        // request and the end. With a null event the body ends straight away.
        if (release != nullptr)
            release->wait();
    }

private:
    std::atomic<int>& deletions;
    // Not owned and may be null; a given event must outlive the body that waits on it.
    ZEvent* release;
};

} // namespace

TEST(ZThreadConcurrencyTest, SelfDeletingThreadIsOnlySignalledAndDeletesItself)
{
    std::atomic<int> deletions{0};
    ZEvent release;
    auto* thread = new SelfDeletingThread(deletions, &release);
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(thread->stop()); // returns at once although the body still winds down
    // The body is parked on the event, so the object cannot have been deleted yet.
    EXPECT_EQ(deletions.load(), 0);
    release.set();
    // The deletion happens on the worker at some point after the event is set, so the test watches
    // the counter and leaves the thread pointer alone.
    ASSERT_TRUE(eventually([&] { return deletions.load() == 1; }));
}

TEST(ZThreadConcurrencyTest, OwnerMayDeleteARunningSelfDeletingThread)
{
    std::atomic<int> deletions{0};
    auto* thread = new SelfDeletingThread(deletions, nullptr);
    ASSERT_TRUE(thread->start());
    delete thread; // takes the deletion over and waits for the body
    EXPECT_EQ(deletions.load(), 1);
}

TEST(ZThreadConcurrencyTest, SwitchingSelfDeletionOffFailsOnceTheThreadHasCommittedToIt)
{
    // Holds the worker inside the callback, after the body has ended and before the object is
    // deleted. That is the window in which the deletion can no longer be called off.
    class BlockingListener : public ZThreadListener {
    public:
        void threadFinished(ZThread*) override
        {
            entered.set();
            leave.wait();
        }
        ZEvent entered;
        ZEvent leave;
    } listener;
    std::atomic<int> deletions{0};
    auto* thread = new SelfDeletingThread(deletions, nullptr);
    thread->setFinishedListener(&listener);
    EXPECT_TRUE(thread->setAutoDelete(true));
    ASSERT_TRUE(thread->start());
    thread->signalStop();
    ASSERT_TRUE(listener.entered.wait(10000));
    EXPECT_FALSE(thread->setAutoDelete(false)); // the object deletes itself: hands off
    listener.leave.set();
    ASSERT_TRUE(eventually([&] { return deletions.load() == 1; }));
}

TEST(ZThreadConcurrencyTest, OwnerThatClearedSelfDeletionInTimeDeletesTheThreadItself)
{
    std::atomic<int> deletions{0};
    auto* thread = new SelfDeletingThread(deletions, nullptr);
    ASSERT_TRUE(thread->start());
    // Succeeds because the body is still running. From here the test owns the object, so stop()
    // waits for the end and the explicit delete is required.
    ASSERT_TRUE(thread->setAutoDelete(false));
    EXPECT_TRUE(thread->stop()); // now a real stop: waits for the end
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(deletions.load(), 0);
    delete thread;
    EXPECT_EQ(deletions.load(), 1);
}

TEST(ZThreadConcurrencyTest, StackSizeAndPriorityCodesStartNormally)
{
    struct Case {
        size_t stack;
        int priority;
    };
    // Covers stack sizes from 0 and a single byte up to 1 << 20 (1048576) bytes, and priority
    // codes as far out as 99 and -7. None of them may keep the thread from starting.
    const Case cases[] = {{0, 0}, {40000, 2}, {100000, 1}, {1, 3}, {1 << 20, 4}, {8192, 99}, {0, -7}};
    for (const Case& c : cases) {
        std::atomic<bool> ran{false};
        FunctionThread thread("configured", [&](FunctionThread&) { ran = true; });
        thread.setStackSize(c.stack);
        thread.setPriority(c.priority);
        // The code is returned exactly as it was set, even for 99 and -7.
        EXPECT_EQ(thread.getPriority(), c.priority);
        ASSERT_TRUE(thread.start()) << c.stack << " " << c.priority;
        ASSERT_TRUE(eventually([&] { return !thread.isRunning(); }));
        EXPECT_TRUE(ran.load());
    }
}

TEST(ZThreadConcurrencyTest, DeletingARunningThreadStopsIt)
{
    // Declared outside the inner block because it is read after the thread's destructor has waited
    // for the body.
    std::atomic<bool> ended{false};
    {
        FunctionThread thread("worker", [&](FunctionThread& self) {
            self.waitUntilStopRequested();
            ended = true;
        });
        ASSERT_TRUE(thread.start());
        EXPECT_EQ(thread.getName(), "worker");
    }
    EXPECT_TRUE(ended.load());
}
