/*
 * Checks the message windows of Platform and Tr by posting to them, pumping, and then looking at
 * what a RecordingListener was told. Posting only queues: a listener runs when the thread that
 * created its window pumps, through dispatchPending() or runFor(), so the usual course is post,
 * pump, compare. OwnerThread adds a second pumping thread for tests that need a window elsewhere.
 * A window is given the address of its listener, a local of the test, and so has to be destroyed
 * first.
 */
#include "platform/winbase/MessageWindows.h"
#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/TestDeadlines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tr::LParam;
using Tr::WindowHandle;
using Tr::WindowMessage;
using Tr::WParam;

constexpr WindowMessage kDeviceChange = 0x219;

struct Received {
    WindowHandle window;
    WindowMessage message;
    WParam wParam;
    LParam lParam;
    std::thread::id thread;
};

// Records everything it is given; handles the messages it is told to.
class RecordingListener : public Tr::TWndMessageListener {
public:
    void wakeUp(WindowHandle window) override
    {
        std::lock_guard<std::mutex> guard(lock);
        wakeUps.push_back(Received{window, Tr::kWakeUpMessage, 0, 0, std::this_thread::get_id()});
    }
    void handleMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam,
                       bool& handled) override
    {
        {
            // The lock is held for the push alone. onMessage runs after it is released, so a hook
            // that sleeps or destroys the window does not keep messageCount() on another thread
            // waiting.
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(Received{window, message, wParam, lParam, std::this_thread::get_id()});
        }
        handled = handleAll;
        if (onMessage)
            onMessage(window, message);
    }
    std::size_t messageCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }

    std::mutex lock;
    std::vector<Received> wakeUps;
    std::vector<Received> messages;
    // Neither this nor onMessage is guarded by the lock, so both have to be set before a message
    // can arrive. An empty onMessage is skipped.
    bool handleAll = true;
    std::function<void(WindowHandle, WindowMessage)> onMessage;
};

// Pumps the calling thread until the condition holds or the deadline passes.
template <typename Condition>
bool pumpUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
    // The condition is looked at before the clock, so one that already holds returns without
    // pumping, and one that comes true in the last runFor() still counts as success.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Platform::runFor(10);
    }
    return true;
}

// A thread owning its own windows and pumping them until stopped.
class OwnerThread {
public:
    // The listener may be called on the new thread until the destructor has joined it, so it must
    // outlive this object; the tests declare it first, and it is destroyed last.
    explicit OwnerThread(RecordingListener* listener)
    {
        std::promise<WindowHandle> made;
        auto madeFuture = made.get_future();
        thread_ = std::thread([this, listener, &made] {
            // Created here and not on the constructor's own thread, because a window belongs to
            // the thread that creates it and only that thread's pump serves it.
            made.set_value(Platform::createMessageWindow("owner", listener));
            while (!stop_.load())
                Platform::runFor(5);
            Platform::dispatchPending();
        });
        window = madeFuture.get();
    }
    ~OwnerThread()
    {
        // The order matters: the thread leaves its loop, is joined, and only then loses its
        // window, so its pump has ended before the window goes.
        stop_.store(true);
        thread_.join();
        Platform::destroyMessageWindow(window);
    }
    std::thread::id id() const { return thread_.get_id(); }

    WindowHandle window = nullptr;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MessageWindowTest, WakeUpArrivesOnCreatingThreadOnlyWhenItPumps)
{
    RecordingListener listener;
    WindowHandle w = Tr::createMessageWindow("MIDIDevChangeMsgQueue", &listener, true);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(listener.wakeUps.empty()) << "delivered before the message loop ran";
    EXPECT_TRUE(Platform::hasPendingMessages());

    EXPECT_EQ(1u, Platform::dispatchPending());
    ASSERT_EQ(1u, listener.wakeUps.size());
    EXPECT_EQ(w, listener.wakeUps[0].window);
    EXPECT_EQ(std::this_thread::get_id(), listener.wakeUps[0].thread);
    EXPECT_TRUE(listener.messages.empty());
    Tr::destroyMessageWindow(w);
}

TEST(MessageWindowTest, WakeUpOnlyWhenBothParametersAre2246)
{
    RecordingListener listener;
    WindowHandle w = Tr::createMessageWindow("w", &listener);
    // In these cases lParam decides: 0/2246 wakes the listener just as 2246/2246 does, while
    // 2246/0 and 2246/2247 reach handleMessage() as ordinary messages. Each post must end up in
    // exactly one of the two lists.
    struct Case {
        WParam wParam;
        LParam lParam;
        bool wake;
    } cases[] = {{2246, 2246, true}, {0, 2246, true}, {2246, 0, false}, {2246, 2247, false}};
    for (const auto& c : cases) {
        listener.wakeUps.clear();
        listener.messages.clear();
        ASSERT_TRUE(Platform::postMessage(w, 2246, c.wParam, c.lParam));
        Platform::dispatchPending();
        EXPECT_EQ(c.wake ? 1u : 0u, listener.wakeUps.size()) << c.wParam << "/" << c.lParam;
        EXPECT_EQ(c.wake ? 0u : 1u, listener.messages.size()) << c.wParam << "/" << c.lParam;
    }
    Tr::destroyMessageWindow(w);
}

TEST(MessageWindowTest, UnhandledMessagesGetDefaultResultZero)
{
    RecordingListener listener;
    listener.handleAll = false;
    WindowHandle w = Tr::createMessageWindow("w", &listener);
    // Calling the window procedure directly skips the queue, so the message is recorded at once
    // without a pump. The result is 0 although the listener left handled false.
    EXPECT_EQ(0, Tr::messageWindowProc(w, 0x400, 1, 2));
    ASSERT_EQ(1u, listener.messages.size());
    EXPECT_EQ(0x400u, listener.messages[0].message);
    EXPECT_EQ(1u, listener.messages[0].wParam);
    EXPECT_EQ(2, listener.messages[0].lParam);

    WindowHandle bare = Platform::createMessageWindow("no listener", nullptr);
    EXPECT_EQ(0, Tr::messageWindowProc(bare, 0x400, 1, 2));
    EXPECT_TRUE(Platform::postMessage(bare, Tr::kWakeUpMessage, 2246, 2246));
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_EQ(0, Tr::messageWindowProc(nullptr, 1, 0, 0));
    Tr::destroyMessageWindow(bare);
    Tr::destroyMessageWindow(w);
}

TEST(MessageWindowTest, OneThreadsWindowsShareOneQueueInPostingOrder)
{
    RecordingListener listener;
    WindowHandle a = Platform::createMessageWindow("a", &listener);
    WindowHandle b = Platform::createMessageWindow("b", &listener);
    Platform::postMessage(a, 1, 0, 0);
    Platform::postMessage(b, 2, 0, 0);
    Platform::postMessage(a, 3, 0, 0);
    // With a queue for each window the order could be 1, 3, 2; one queue for the thread gives 1,
    // 2, 3, so the windows must come out as a, b, a.
    EXPECT_EQ(3u, Platform::dispatchPending());
    ASSERT_EQ(3u, listener.messages.size());
    EXPECT_EQ(a, listener.messages[0].window);
    EXPECT_EQ(b, listener.messages[1].window);
    EXPECT_EQ(3u, listener.messages[2].message);
    EXPECT_FALSE(Platform::hasPendingMessages());
    Platform::destroyMessageWindow(a);
    Platform::destroyMessageWindow(b);
}

TEST(MessageWindowTest, PostsFromOtherThreadsAreDeliveredOnTheOwningThread)
{
    RecordingListener listener;
    WindowHandle w = Platform::createMessageWindow("w", &listener);
    constexpr int kPerThread = 200;
    std::vector<std::thread> posters;
    // Each poster puts its number in wParam and a running count in lParam, which lets the
    // receiving side check the order poster by poster. Together they send 3 * 200 = 600 messages.
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([w, t] {
            for (int i = 0; i < kPerThread; ++i)
                Platform::postMessage(w, 0x500, static_cast<WParam>(t), i);
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return listener.messageCount() == 3 * kPerThread; }));
    for (auto& p : posters)
        p.join();

    // next[t] is the count expected from poster t. Messages of different posters may mix freely,
    // say 0/0, 1/0, 0/1, but each poster's own counts must run 0, 1, 2 and so on.
    int next[3] = {0, 0, 0};
    for (const Received& r : listener.messages) {
        EXPECT_EQ(std::this_thread::get_id(), r.thread);
        EXPECT_EQ(next[r.wParam]++, r.lParam) << "one poster's messages arrive in its order";
    }
    Platform::destroyMessageWindow(w);
}

TEST(MessageWindowTest, PumpDeliversOnlyTheCallingThreadsWindows)
{
    RecordingListener theirs;
    OwnerThread owner(&theirs);
    RecordingListener mine;
    WindowHandle w = Platform::createMessageWindow("mine", &mine);

    ASSERT_TRUE(Platform::postMessage(owner.window, 7, 0, 0));
    ASSERT_TRUE(Platform::postMessage(w, 8, 0, 0));
    // Two messages were posted, yet the result is 1: the one for owner.window is left to the other
    // thread's pump.
    EXPECT_EQ(1u, Platform::dispatchPending());
    ASSERT_EQ(1u, mine.messageCount());
    EXPECT_EQ(8u, mine.messages[0].message);

    ASSERT_TRUE(pumpUntil([&] { return theirs.messageCount() == 1; }));
    EXPECT_EQ(owner.id(), theirs.messages[0].thread);
    Platform::destroyMessageWindow(w);
}

TEST(MessageWindowTest, DestroyDropsPendingMessagesAndLaterPostsFail)
{
    RecordingListener listener;
    RecordingListener other;
    WindowHandle w = Tr::createMessageWindow("w", &listener, true);
    WindowHandle keep = Platform::createMessageWindow("keep", &other);
    Platform::postMessage(w, 1, 0, 0);
    Platform::postMessage(keep, 2, 0, 0);
    Platform::postMessage(w, 3, 0, 0);

    // Three messages are waiting for w, the wake-up from its creation, 1 and 3, mixed with one for
    // keep. Destroying w must remove just its own, so the next pump delivers a single message.
    Tr::destroyMessageWindow(w);
    EXPECT_FALSE(Platform::isWindow(w));
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_TRUE(listener.wakeUps.empty());
    EXPECT_TRUE(listener.messages.empty());
    EXPECT_EQ(1u, other.messages.size());

    EXPECT_FALSE(Platform::postMessage(w, 4, 0, 0));
    EXPECT_FALSE(Tr::postWakeMessage(w));
    Tr::destroyMessageWindow(w);  // twice is harmless
    Platform::destroyMessageWindow(keep);
}

TEST(MessageWindowTest, NullWindowIsRejected)
{
    EXPECT_FALSE(Platform::postMessage(nullptr, 1, 0, 0));
    EXPECT_FALSE(Tr::postWakeMessage(nullptr));
    Tr::destroyMessageWindow(nullptr);
    EXPECT_FALSE(Platform::isWindow(nullptr));
}

TEST(MessageWindowTest, BroadcastReachesEveryWindowOnEveryThread)
{
    RecordingListener theirs;
    OwnerThread owner(&theirs);
    RecordingListener mine;
    WindowHandle a = Platform::createMessageWindow("a", &mine);
    WindowHandle b = Platform::createMessageWindow("b", &mine);

    // The result counts the windows the message was queued for: a, b and the owner's. This
    // thread's pump then delivers 2 of the 3, in the order the windows were created.
    EXPECT_EQ(3, Platform::broadcastMessage(kDeviceChange, 0x7, 0));
    EXPECT_EQ(2u, Platform::dispatchPending());
    ASSERT_EQ(2u, mine.messages.size());
    EXPECT_EQ(kDeviceChange, mine.messages[0].message);
    EXPECT_EQ(a, mine.messages[0].window);
    EXPECT_EQ(b, mine.messages[1].window);
    EXPECT_EQ(0x7u, mine.messages[1].wParam);
    ASSERT_TRUE(pumpUntil([&] { return theirs.messageCount() == 1; }));
    EXPECT_EQ(kDeviceChange, theirs.messages[0].message);

    Platform::destroyMessageWindow(a);
    Platform::destroyMessageWindow(b);
}

TEST(MessageWindowTest, ListenerMayDestroyItsOwnWindow)
{
    RecordingListener listener;
    WindowHandle w = Platform::createMessageWindow("w", &listener);
    // Destroys the window from inside its own delivery. This must not wait for the running
    // listener, which is on the same thread and could never return. Message 2 is dropped with the
    // window.
    listener.onMessage = [](WindowHandle window, WindowMessage) { Platform::destroyMessageWindow(window); };
    Platform::postMessage(w, 1, 0, 0);
    Platform::postMessage(w, 2, 0, 0);
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_EQ(1u, listener.messages.size());
    EXPECT_FALSE(Platform::isWindow(w));
}

TEST(MessageWindowTest, DestroyFromAnotherThreadWaitsForRunningListener)
{
    RecordingListener listener;
    WindowHandle w = Platform::createMessageWindow("w", &listener);
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    listener.onMessage = [&](WindowHandle, WindowMessage) {
        entered.set_value();
        // Stay inside long enough for a destroy that does not wait to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished.store(true);
    };
    // std::launch::async is needed: a deferred task would first run in get(), after the listener
    // had returned, and would then find finished true whether destroying waits or not.
    auto destroyer = std::async(std::launch::async, [&, f = entered.get_future()]() mutable {
        f.wait();
        Platform::destroyMessageWindow(w);
        return finished.load();
    });
    Platform::postMessage(w, 1, 0, 0);
    Platform::dispatchPending();
    EXPECT_TRUE(destroyer.get()) << "destroy returned while the listener was still running";
    EXPECT_FALSE(Platform::isWindow(w));
}

TEST(MessageWindowTest, SelfPostingListenerDoesNotTrapThePump)
{
    RecordingListener listener;
    WindowHandle w = Platform::createMessageWindow("w", &listener);
    // Each delivery queues the next number, so a pump that ran until the queue was empty would not
    // return. The first call delivers 1 and leaves 2, the second delivers 2 and leaves 3, which
    // goes with the window.
    listener.onMessage = [](WindowHandle window, WindowMessage m) { Platform::postMessage(window, m + 1, 0, 0); };
    Platform::postMessage(w, 1, 0, 0);
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_EQ(1u, Platform::dispatchPending());
    EXPECT_EQ(2u, listener.messages.size());
    Platform::destroyMessageWindow(w);
}

TEST(MessageWindowTest, FullQueueRefusesFurtherPosts)
{
    WindowHandle w = Platform::createMessageWindow("w", nullptr);
    for (std::size_t i = 0; i < Platform::kMaxQueuedMessages; ++i)
        ASSERT_TRUE(Platform::postMessage(w, 1, 0, 0)) << i;
    EXPECT_FALSE(Platform::postMessage(w, 1, 0, 0));
    // A broadcast counts only windows that took the message, so the full queue of the one window
    // gives 0.
    EXPECT_EQ(0, Platform::broadcastMessage(1, 0, 0));
    EXPECT_EQ(Platform::kMaxQueuedMessages, Platform::dispatchPending());
    EXPECT_TRUE(Platform::postMessage(w, 1, 0, 0));
    Platform::destroyMessageWindow(w);
}

TEST(MessageWindowTest, HiddenWindowHasNumberedTitleAndPendingWakeUp)
{
    RecordingListener listener;
    WindowHandle w = Tr::createHiddenWindow(&listener);
    std::string title = Platform::getWindowTitle(w);
    ASSERT_GT(title.size(), 5u);
    EXPECT_EQ("VNX.7", title.substr(0, 5));
    // The search starts at index 5, right after the prefix; the size check above ensures at least
    // one digit follows it.
    EXPECT_EQ(std::string::npos, title.find_first_not_of("0123456789", 5)) << title;
    EXPECT_EQ(w, Platform::findWindow(title));
    Platform::dispatchPending();
    EXPECT_EQ(1u, listener.wakeUps.size());
    Tr::destroyMessageWindow(w);
    EXPECT_EQ(nullptr, Platform::findWindow(title));
}

std::atomic<int> postedCalls{0};

TEST(MessageWindowTest, PostedCallbackFiresForEachPost)
{
    WindowHandle w = Platform::createMessageWindow("w", nullptr);
    Platform::setMessagePostedCallback([](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); },
                                       &postedCalls);
    Platform::postMessage(w, 1, 0, 0);
    Platform::broadcastMessage(2, 0, 0);
    // Removes the callback before the third post, so the count stays at 2: one for the post and
    // one for the broadcast to a single window.
    Platform::setMessagePostedCallback(nullptr, nullptr);
    Platform::postMessage(w, 3, 0, 0);
    EXPECT_EQ(2, postedCalls.load());
    Platform::destroyMessageWindow(w);
}

} // namespace
