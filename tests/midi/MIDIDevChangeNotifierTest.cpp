/*
 * These tests run the notifier against real message windows and a real timer, with a target that
 * records what reaches it. A device change is posted to the window, handled when the test thread
 * pumps its messages, and leads to a rescan on the timer's thread. So a test has to keep pumping
 * while it waits, and reads the target's fields under the target's mutex. Targets and error
 * recorders are declared before the notifier, which makes them outlive it.
 */
#include "midi/MIDIDevChangeNotifier.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tr;

namespace {

constexpr int kGenerousMillis = static_cast<int>(TestDeadlines::kEventDeadline.count());

// Counts rescans; can hold a rescan until released, or throw from it.
class RecordingTarget : public MIDIDevChangeRescanTarget {
public:
    // Each query counts as a tick, which lets a test see that the timer fired even when no rescan
    // follows.
    bool isRescanDisabled() override
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++ticks;
        return disabled;
    }

    void rescanDevices(bool force) override
    {
        std::unique_lock<std::mutex> hold(mutex);
        // forces and threads grow together, so the same position in both describes the same
        // rescan.
        forces.push_back(force);
        threads.push_back(std::this_thread::get_id());
        inRescan = true;
        changed.notify_all();
        // The wait gives up the mutex, so the test can see inRescan and call release() while the
        // rescan is held.
        changed.wait(hold, [&] { return !holdRescans; });
        inRescan = false;
        ++finished;
        changed.notify_all();
        // The throw comes after finished has risen, so a failing rescan counts as finished too.
        // Unwinding releases the lock.
        if (!throwText.empty())
            throw Exception(throwText.c_str());
    }

    // Waits (pumping the calling thread's messages) until the predicate holds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMillis);
        while (std::chrono::steady_clock::now() < end) {
            {
                // The predicate runs with the mutex held: it may read the fields directly but must
                // not lock the mutex again.
                std::lock_guard<std::mutex> hold(mutex);
                if (done())
                    return true;
            }
            // Pumping happens outside the lock; otherwise a rescan could not record itself and the
            // wait would hold up what it waits for.
            Platform::runFor(5);
        }
        // One last look catches a change made during the final pump, before the deadline counts as
        // missed.
        std::lock_guard<std::mutex> hold(mutex);
        return done();
    }

    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        holdRescans = false;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool disabled = false;
    bool holdRescans = false;
    bool inRescan = false;
    int ticks = 0;
    int finished = 0;
    std::string throwText;
    std::vector<bool> forces;
    std::vector<std::thread::id> threads;
};

class WindowlessNotifier : public MIDIDevChangeNotifier {
public:
    using MIDIDevChangeNotifier::MIDIDevChangeNotifier;

protected:
    // Returning no window drives the notifier into its polling fallback.
    WindowHandle makeWindow() override { return nullptr; }
};

class CapturingErrors : public ErrorMessageCallback {
public:
    // The object is the global callback for its whole lifetime, so a test creates it before the
    // notifier that may report errors.
    CapturingErrors() { setGlobalErrorCallback(this); }
    ~CapturingErrors() override { setGlobalErrorCallback(nullptr); }
    void reportError(int, int, const TString& message) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        messages.push_back(message.c_str());
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::thread::id> threads;
};

void postDeviceChange()
{
    // A failed ASSERT leaves just this helper; the calling test goes on with the failure recorded.
    ASSERT_GE(Platform::broadcastMessage(0x219, 0x8000, 0), 1);
}

bool waitTimerOff(MIDIDevChangeNotifier& notifier)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMillis);
    // A timer not yet made counts as off. This wait is needed besides pumpUntil because finished
    // rises inside the rescan, while the timer may still be running.
    while (notifier.getTimer() != nullptr && notifier.getTimer()->isRunning()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        Platform::runFor(5);
    }
    return true;
}

TEST(MIDIDevChangeNotifierTest, MakesItsNamedWindowOnce)
{
    RecordingTarget target;
    MIDIDevChangeNotifier notifier(&target);
    ASSERT_TRUE(notifier.start());
    EXPECT_FALSE(notifier.isPolling());
    EXPECT_EQ(notifier.getWindow(), Platform::findWindow("MIDIDevChangeMsgQueue"));
    const WindowHandle first = notifier.getWindow();
    EXPECT_TRUE(notifier.start());
    // The second start() must succeed and keep the same window.
    EXPECT_EQ(first, notifier.getWindow());
    EXPECT_EQ(nullptr, notifier.getTimer()) << "no timer before the first device change";
}

TEST(MIDIDevChangeNotifierTest, ABurstOfDeviceChangesGivesOneForcedRescanOnTheTimerThread)
{
    RecordingTarget target;
    MIDIDevChangeNotifier notifier(&target);
    // The changes come at about 0, 100 and 200 ms, so all three arrive before 600 ms have passed
    // since even the first.
    notifier.setDelays(600, MIDIDevChangeNotifier::kPollIntervalMillis);
    ASSERT_TRUE(notifier.start());

    // Three changes, each well inside the delay after the one before.
    for (int i = 0; i < 3; ++i) {
        postDeviceChange();
        Platform::runFor(100);
    }
    ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= 1; }));
    // Once the timer is off no second rescan is due, so the count of one below is final.
    ASSERT_TRUE(waitTimerOff(notifier));
    // Declared last, the lock is released before the notifier is destroyed, so the timer's thread
    // can still get the mutex while it is being stopped.
    std::lock_guard<std::mutex> hold(target.mutex);
    ASSERT_EQ(1u, target.forces.size());
    EXPECT_TRUE(target.forces[0]);
    EXPECT_NE(std::this_thread::get_id(), target.threads[0]);
    EXPECT_EQ(TString("MIDIDevChange async"), notifier.getTimer()->getName());
}

TEST(MIDIDevChangeNotifierTest, AChangeDuringTheRescanCausesAnotherRescan)
{
    RecordingTarget target;
    // Holding the first rescan makes certain that the second change arrives during it, not before
    // or after.
    target.holdRescans = true;
    MIDIDevChangeNotifier notifier(&target);
    notifier.setDelays(50, MIDIDevChangeNotifier::kPollIntervalMillis);
    ASSERT_TRUE(notifier.start());

    postDeviceChange();
    ASSERT_TRUE(target.pumpUntil([&] { return target.inRescan; }));
    postDeviceChange();
    // The earlier pumping has emptied the queue, so exactly one message, the second change, is
    // handled while the first rescan is still held.
    ASSERT_EQ(1u, Platform::dispatchPending());
    // Without this the timer's thread would wait in the rescan forever.
    target.release();

    ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= 2; }));
    ASSERT_TRUE(waitTimerOff(notifier));
    std::lock_guard<std::mutex> hold(target.mutex);
    EXPECT_EQ(2, target.finished);
}

TEST(MIDIDevChangeNotifierTest, TheTimerComesBackForTheNextBurst)
{
    RecordingTarget target;
    MIDIDevChangeNotifier notifier(&target);
    notifier.setDelays(50, MIDIDevChangeNotifier::kPollIntervalMillis);
    ASSERT_TRUE(notifier.start());
    for (int round = 1; round <= 3; ++round) {
        postDeviceChange();
        ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= round; })) << round;
        // Each round starts with the timer off, so the next change has to start it again rather
        // than join a running delay.
        ASSERT_TRUE(waitTimerOff(notifier));
    }
    std::lock_guard<std::mutex> hold(target.mutex);
    EXPECT_EQ(3, target.finished);
}

TEST(MIDIDevChangeNotifierTest, WhileDisabledATickRescansNothing)
{
    RecordingTarget target;
    target.disabled = true;
    MIDIDevChangeNotifier notifier(&target);
    notifier.setDelays(50, MIDIDevChangeNotifier::kPollIntervalMillis);
    ASSERT_TRUE(notifier.start());
    postDeviceChange();
    // The tick proves that the timer fired; an empty forces list alone would also pass if nothing
    // had happened yet.
    ASSERT_TRUE(target.pumpUntil([&] { return target.ticks >= 1; }));
    ASSERT_TRUE(waitTimerOff(notifier));
    std::lock_guard<std::mutex> hold(target.mutex);
    EXPECT_TRUE(target.forces.empty());
}

TEST(MIDIDevChangeNotifierTest, ARescanErrorIsReportedOnTheTimerThreadAndLaterChangesStillWork)
{
    CapturingErrors errors;
    RecordingTarget target;
    target.throwText = "rescan failed";
    MIDIDevChangeNotifier notifier(&target);
    notifier.setDelays(50, MIDIDevChangeNotifier::kPollIntervalMillis);
    ASSERT_TRUE(notifier.start());

    postDeviceChange();
    ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= 1; }));
    // The second change is posted only once the timer is off, so it shows that an exception does
    // not keep the timer from starting again.
    ASSERT_TRUE(waitTimerOff(notifier));
    postDeviceChange();
    ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= 2; }));
    ASSERT_TRUE(waitTimerOff(notifier));
    // The timer thread reports the error after the rescan has returned.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] {
        std::lock_guard<std::mutex> hold(errors.mutex);
        return errors.messages.size() >= 2;
    }));

    std::lock_guard<std::mutex> hold(errors.mutex);
    ASSERT_EQ(2u, errors.messages.size());
    EXPECT_EQ("rescan failed", errors.messages[0]);
    std::lock_guard<std::mutex> holdTarget(target.mutex);
    // Equal ids show that the error was reported on the thread that ran the rescan.
    EXPECT_EQ(target.threads[0], errors.threads[0]);
}

TEST(MIDIDevChangeNotifierTest, WithoutAWindowItPollsWithUnforcedRescans)
{
    RecordingTarget target;
    WindowlessNotifier notifier(&target);
    // Only the polling interval is shortened, to 30 ms; the delay after a device change keeps its
    // default.
    notifier.setDelays(MIDIDevChangeNotifier::kDeviceChangeDelayMillis, 30);
    EXPECT_FALSE(notifier.start());
    EXPECT_TRUE(notifier.isPolling());
    ASSERT_NE(nullptr, notifier.getTimer());
    EXPECT_EQ(TString("MIDIDevChange Poller"), notifier.getTimer()->getName());
    // Three rescans without any posted change show that the poller repeats, and the check after it
    // that it stays on, unlike the timer after a device change.
    ASSERT_TRUE(target.pumpUntil([&] { return target.finished >= 3; }));
    EXPECT_TRUE(notifier.getTimer()->isRunning());
    std::lock_guard<std::mutex> hold(target.mutex);
    for (bool force : target.forces)
        EXPECT_FALSE(force);
}

TEST(MIDIDevChangeNotifierTest, DefaultDelaysAndNothingAfterDeletion)
{
    RecordingTarget target;
    {
        MIDIDevChangeNotifier notifier(&target);
        ASSERT_TRUE(notifier.start());
        // The queue is emptied first so that the count of 1 below stands for the device change
        // alone.
        Platform::dispatchPending(); // the wake-up
        postDeviceChange();
        ASSERT_EQ(1u, Platform::dispatchPending());
        ASSERT_NE(nullptr, notifier.getTimer());
        EXPECT_EQ(2000, notifier.getTimer()->getInterval());
        // The block ends with the timer still running, so the notifier is destroyed with a rescan
        // pending.
        EXPECT_TRUE(notifier.getTimer()->isRunning());
    }
    // The window is gone with the notifier: a later change reaches nobody.
    EXPECT_EQ(nullptr, Platform::findWindow("MIDIDevChangeMsgQueue"));
    WindowlessNotifier poller(&target);
    poller.start();
    // With no window and no setDelays call, the interval is the default one for polling.
    EXPECT_EQ(10000, poller.getTimer()->getInterval());
    std::lock_guard<std::mutex> hold(target.mutex);
    // Neither the 2000 ms delay nor the 10000 ms poll has had time to run out, so no tick may have
    // been counted.
    EXPECT_EQ(0, target.ticks);
}

TEST(MIDIDevChangeNotifierTest, OtherMessagesAreLeftAlone)
{
    RecordingTarget target;
    MIDIDevChangeNotifier notifier(&target);
    ASSERT_TRUE(notifier.start());
    Platform::dispatchPending(); // the wake-up
    ASSERT_TRUE(Platform::postMessage(notifier.getWindow(), 0x400, 1, 2));
    // The message is dispatched to the window, yet no timer appears: only a device change may
    // create one here.
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_EQ(nullptr, notifier.getTimer());
}

} // namespace
