// Sending to a message window: at once on the owning thread, and from other
// threads a wait until the owning thread has delivered the message or the
// window is gone.

#include "platform/winbase/MessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Tr::LParam;
using Tr::WindowHandle;
using Tr::WindowMessage;
using Tr::WParam;

// Notes each message with the thread that handled it; the two lists grow together, so equal
// indexes belong together. The mutex lets one thread read the messages while another delivers.
class Recorder : public Tr::TWndMessageListener {
public:
    void handleMessage(WindowHandle, WindowMessage message, WParam, LParam, bool& handled) override
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
        threads.push_back(std::this_thread::get_id());
        handled = true;
    }
    // Returns a copy made under the lock, so the caller can compare it while more messages arrive.
    std::vector<WindowMessage> received()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

    std::mutex lock;
    std::vector<WindowMessage> messages;
    std::vector<std::thread::id> threads;
};

TEST(MessageWindowSendTest, OnTheOwningThreadTheProcedureRunsAtOnce)
{
    Recorder recorder;
    WindowHandle window = Platform::createMessageWindow("send", &recorder);
    // Posting only queues the message, so nothing is recorded until the queue is dispatched.
    ASSERT_TRUE(Platform::postMessage(window, 1, 0, 0));
    Platform::sendMessage(window, 2, 0, 0);
    EXPECT_EQ(recorder.received(), std::vector<WindowMessage>{2}); // ahead of the posted one
    Platform::dispatchPending();
    EXPECT_EQ(recorder.received(), (std::vector<WindowMessage>{2, 1}));
    Platform::destroyMessageWindow(window);
}

TEST(MessageWindowSendTest, FromAnotherThreadItWaitsForTheOwnerToDeliverIt)
{
    Recorder recorder;
    WindowHandle window = Platform::createMessageWindow("send", &recorder);
    ASSERT_TRUE(Platform::postMessage(window, 1, 0, 0));
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        Platform::sendMessage(window, 2, 0, 0);
        returned = true;
    });
    // The sender stays blocked until this thread handles its message, so the loop has to run
    // before the join, or both threads would wait for each other. It counts up to 2 because the
    // sent message may be queued later than the posted one.
    while (recorder.received().size() < 2)
        Platform::runFor(5);
    sender.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(recorder.received(), (std::vector<WindowMessage>{1, 2})); // in turn with posted messages
    // The procedure ran on the thread that owns the window, not on the one that sent the message.
    EXPECT_EQ(recorder.threads.back(), std::this_thread::get_id());
    Platform::destroyMessageWindow(window);
}

TEST(MessageWindowSendTest, TheSenderIsNotReleasedBeforeDelivery)
{
    Recorder recorder;
    WindowHandle window = Platform::createMessageWindow("send", &recorder);
    std::promise<void> sent;
    auto sentFuture = sent.get_future();
    std::thread sender([&] {
        Platform::sendMessage(window, 3, 0, 0);
        sent.set_value();
    });
    // Waits until the sender has queued its message. Otherwise dispatchPending could find an empty
    // queue, and the wait for sentFuture after it would never end.
    while (!Platform::hasPendingMessages())
        std::this_thread::yield();
    // Nothing is dispatched during these 50 milliseconds, so a future that is ready by then would
    // mean that sendMessage returned before delivery.
    EXPECT_EQ(sentFuture.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    Platform::dispatchPending();
    sentFuture.wait();
    sender.join();
    EXPECT_EQ(recorder.received(), std::vector<WindowMessage>{3});
    Platform::destroyMessageWindow(window);
}

TEST(MessageWindowSendTest, DestroyingTheWindowReleasesAWaitingSender)
{
    Recorder recorder;
    WindowHandle window = Platform::createMessageWindow("send", &recorder);
    // A send that is given up because the window goes away returns 0, and the message never
    // reaches the listener.
    std::thread sender([&] { EXPECT_EQ(Platform::sendMessage(window, 4, 0, 0), 0); });
    // The window may only go once the message is queued; destroyed earlier, it would test a send
    // to a window that is already gone, which is the next test's case.
    while (!Platform::hasPendingMessages())
        std::this_thread::yield();
    Platform::destroyMessageWindow(window);
    sender.join();
    EXPECT_TRUE(recorder.received().empty());
}

TEST(MessageWindowSendTest, NoWindowNoWait)
{
    EXPECT_EQ(Platform::sendMessage(nullptr, 5, 0, 0), 0);
    Recorder recorder;
    WindowHandle window = Platform::createMessageWindow("gone", &recorder);
    Platform::destroyMessageWindow(window);
    // Sent from another thread, since that is where a send would wait. Nothing dispatches messages
    // here, so a send that waited would hang the join.
    std::thread other([&] { EXPECT_EQ(Platform::sendMessage(window, 5, 0, 0), 0); });
    other.join();
    EXPECT_TRUE(recorder.received().empty());
}

} // namespace
