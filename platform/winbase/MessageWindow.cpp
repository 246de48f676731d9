/*
 * Keeps a process-wide registry of windows and one message queue per owning thread, all guarded by
 * one mutex. Posting, broadcasting and sending from another thread queue an entry and wake the
 * waiters; the owner takes it out in dispatchPending, and deliver runs the listener with the mutex
 * released, so a listener may call these functions itself. A sender sleeps until its entry's
 * SendCompletion is marked done, either after delivery or by destroyMessageWindow. Senders,
 * pumping threads and destroyers share one condition variable, each waiting for its own condition.
 */
#include "platform/winbase/MessageWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Platform {

namespace {

struct Window {
    std::thread::id owner;
    std::string title;
    Tr::TWndMessageListener* listener = nullptr;
    // Changed only under the registry lock; destroyMessageWindow waits until no calls but its own
    // thread's remain.
    int callsInProgress = 0;  // listener calls running now, on any thread
};

// Listener calls running on this thread, per window (calls can nest).
thread_local std::unordered_map<std::uint64_t, int> callsOnThisThread;

// A sent message's caller waits on this until the message is delivered or dropped.
struct SendCompletion {
    bool done = false;
    LResult result = 0;
};

struct QueuedMessage {
    std::uint64_t window;
    WindowMessage message;
    WParam wParam;
    LParam lParam;
    std::shared_ptr<SendCompletion> completion; // null for a posted message
};

struct Registry {
    std::mutex lock;
    // Signalled with notify_all because the waiters' conditions differ: waking just one could pick
    // a thread whose condition is still false.
    std::condition_variable changed;
    // Starts at 1 because id 0 would become the null handle. Ids are not reused, so a stale handle
    // does not reach a newer window.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Window> windows;  // ordered: broadcasts go out in creation order
    // An entry appears with the first message for a thread and goes when a destroy leaves it
    // empty, so a missing entry means the same as an empty queue.
    std::unordered_map<std::thread::id, std::deque<QueuedMessage>> queues;
    MessagePostedCallback postedCallback = nullptr;
    void* postedContext = nullptr;
};

Registry& registry()
{
    static Registry* instance = new Registry();  // never destroyed: windows may outlive static objects
    return *instance;
}

std::uint64_t toId(WindowHandle window)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

WindowHandle toHandle(std::uint64_t id)
{
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(id));
}

// Queues under the registry lock; false when the window is gone or the queue full.
bool queueLocked(Registry& r, std::uint64_t id, WindowMessage message, WParam wParam, LParam lParam,
                 std::shared_ptr<SendCompletion> completion = nullptr)
{
    auto it = r.windows.find(id);
    if (it == r.windows.end())
        return false;
    std::deque<QueuedMessage>& queue = r.queues[it->second.owner];
    if (queue.size() >= kMaxQueuedMessages)
        return false;
    queue.push_back(QueuedMessage{id, message, wParam, lParam, std::move(completion)});
    return true;
}

// Releases the caller of a sent message; under the registry lock.
void completeLocked(Registry& r, const std::shared_ptr<SendCompletion>& completion, LResult result)
{
    if (completion == nullptr)
        return;
    completion->result = result;
    completion->done = true;
    r.changed.notify_all();
}

// Must be called without the registry lock: the callback may call hasPendingMessages or another
// function that takes it, and the mutex is not recursive.
void notifyPosted(Registry& r, MessagePostedCallback callback, void* context)
{
    r.changed.notify_all();
    if (callback != nullptr)
        callback(context);
}

// Calls the listener of the window outside the registry lock, keeping the
// window marked busy so a destroy from another thread waits for the call.
LResult deliver(std::uint64_t id, WindowMessage message, WParam wParam, LParam lParam)
{
    Registry& r = registry();
    Tr::TWndMessageListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(id);
        if (it == r.windows.end())
            return 0;
        listener = it->second.listener;
        // Counted in the same locked step that reads the listener. Otherwise a destroy could slip
        // in between, see no call in progress and return while the listener is about to run.
        ++it->second.callsInProgress;
    }
    ++callsOnThisThread[id];

    WindowHandle window = toHandle(id);
    LResult result = 0;
    if (listener == nullptr) {
        result = defaultWindowProc(window, message, wParam, lParam);
    } else if (message == Tr::kWakeUpMessage && lParam == static_cast<LParam>(Tr::kWakeUpMessage)) {
        listener->wakeUp(window);
    } else {
        bool handled = false;
        listener->handleMessage(window, message, wParam, lParam, handled);
        if (!handled)
            result = defaultWindowProc(window, message, wParam, lParam);
    }

    if (--callsOnThisThread[id] == 0)
        callsOnThisThread.erase(id);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Looked up again because the listener may have destroyed its own window, and the count
        // went with it.
        auto it = r.windows.find(id);
        if (it != r.windows.end())
            --it->second.callsInProgress;
    }
    r.changed.notify_all();
    return result;
}

} // namespace

WindowHandle createMessageWindow(const std::string& title, Tr::TWndMessageListener* listener)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::uint64_t id = r.nextId++;
    Window& w = r.windows[id];
    w.owner = std::this_thread::get_id();
    w.title = title;
    w.listener = listener;
    return toHandle(id);
}

void destroyMessageWindow(WindowHandle window)
{
    if (window == nullptr)
        return;
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    std::uint64_t id = toId(window);
    auto it = r.windows.find(id);
    if (it == r.windows.end())
        return;
    // From here on deliver finds no listener and uses the default handling, so no new listener
    // call starts during the wait.
    it->second.listener = nullptr;
    // Another thread may be inside this window's listener: wait for it. Calls
    // running on this thread (the listener destroying its own window) are
    // further up this very stack and cannot be waited for.
    auto own = callsOnThisThread.find(id);
    const int ownCalls = own == callsOnThisThread.end() ? 0 : own->second;
    // With one call on this thread and one on another, callsInProgress is 2 against ownCalls 1, so
    // this waits; when the other call ends, 1 <= 1 lets it go on. Waiting releases the lock, which
    // deliver needs to lower the count.
    r.changed.wait(guard, [&] {
        auto current = r.windows.find(id);
        return current == r.windows.end() || current->second.callsInProgress <= ownCalls;
    });
    // Other threads could run during the wait and one may have destroyed the window, so the
    // earlier iterator may be invalid.
    it = r.windows.find(id);
    if (it == r.windows.end())
        return;
    std::thread::id owner = it->second.owner;
    r.windows.erase(it);

    auto queueIt = r.queues.find(owner);
    if (queueIt != r.queues.end()) {
        std::deque<QueuedMessage>& queue = queueIt->second;
        for (auto m = queue.begin(); m != queue.end();) {
            if (m->window == id) {
                // A sender waiting on this entry would otherwise sleep forever, as the entry will
                // not be delivered; it gets 0.
                completeLocked(r, m->completion, 0);
                m = queue.erase(m);
            } else {
                ++m;
            }
        }
        if (queue.empty())
            r.queues.erase(queueIt);
    }
}

bool postMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam)
{
    if (window == nullptr)
        return false;
    Registry& r = registry();
    MessagePostedCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!queueLocked(r, toId(window), message, wParam, lParam))
            return false;
        callback = r.postedCallback;
        context = r.postedContext;
    }
    notifyPosted(r, callback, context);
    return true;
}

LResult sendMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam)
{
    if (window == nullptr)
        return 0;
    Registry& r = registry();
    const std::uint64_t id = toId(window);
    auto completion = std::make_shared<SendCompletion>();
    MessagePostedCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(id);
        if (it == r.windows.end())
            return 0;
        // Queueing here would make the thread wait for itself. Running at once also puts the
        // message ahead of those already queued. A null completion marks this case below.
        if (it->second.owner == std::this_thread::get_id()) {
            // Delivered below, outside the lock, as the owning thread would.
            completion = nullptr;
        } else if (!queueLocked(r, id, message, wParam, lParam, completion)) {
            return 0;
        }
        callback = r.postedCallback;
        context = r.postedContext;
    }
    if (completion == nullptr)
        return deliver(id, message, wParam, lParam);
    // The callback fires for a sent message too, so a program's own loop learns that it has to
    // pump; the wait below has no time limit.
    notifyPosted(r, callback, context);
    std::unique_lock<std::mutex> guard(r.lock);
    r.changed.wait(guard, [&] { return completion->done; });
    return completion->result;
}

int broadcastMessage(WindowMessage message, WParam wParam, LParam lParam)
{
    Registry& r = registry();
    int count = 0;
    MessagePostedCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& entry : r.windows) {
            if (queueLocked(r, entry.first, message, wParam, lParam))
                ++count;
        }
        callback = r.postedCallback;
        context = r.postedContext;
    }
    // The callback runs once for the whole broadcast, however many windows were reached. Windows
    // whose thread has a full queue are left out of the count.
    if (count > 0)
        notifyPosted(r, callback, context);
    return count;
}

int broadcastDeviceChange(bool arrived)
{
    constexpr WindowMessage deviceChange = 0x219;
    constexpr WParam deviceArrival = 0x8000;
    constexpr WParam deviceRemoval = 0x8004;
    return broadcastMessage(deviceChange, arrived ? deviceArrival : deviceRemoval, 0);
}

LResult messageWindowProc(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam)
{
    if (window == nullptr)
        return 0;
    return deliver(toId(window), message, wParam, lParam);
}

LResult defaultWindowProc(WindowHandle, WindowMessage, WParam, LParam)
{
    return 0;
}

std::size_t dispatchPending()
{
    Registry& r = registry();
    const std::thread::id self = std::this_thread::get_id();
    std::size_t limit;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.queues.find(self);
        limit = it == r.queues.end() ? 0 : it->second.size();
    }
    std::size_t delivered = 0;
    // Only what was queued on entry: a listener that posts to itself must not
    // keep this call going forever.
    for (std::size_t i = 0; i < limit; ++i) {
        // With 3 messages queued on entry and a listener that posts 1 more, 3 are delivered and 1
        // stays for the next call.
        QueuedMessage m;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            // Searched again each round, because a listener may destroy a window, dropping
            // messages or the whole queue, or pump messages itself; fewer than limit may then
            // remain.
            auto it = r.queues.find(self);
            if (it == r.queues.end() || it->second.empty())
                break;
            m = it->second.front();
            it->second.pop_front();
        }
        const LResult result = deliver(m.window, m.message, m.wParam, m.lParam);
        if (m.completion != nullptr) {
            std::lock_guard<std::mutex> guard(r.lock);
            completeLocked(r, m.completion, result);
        }
        ++delivered;
    }
    return delivered;
}

std::size_t runFor(int milliseconds)
{
    Registry& r = registry();
    const std::thread::id self = std::this_thread::get_id();
    // A negative time counts as 0, which still delivers what is already queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    std::size_t delivered = 0;
    for (;;) {
        delivered += dispatchPending();
        std::unique_lock<std::mutex> guard(r.lock);
        // The condition is tested before the clock, so messages already queued start another round
        // even past the deadline; false means the time is up and the queue is empty. A message
        // that came in since dispatchPending returned is noticed here as well.
        bool arrived = r.changed.wait_until(guard, deadline, [&] {
            auto it = r.queues.find(self);
            return it != r.queues.end() && !it->second.empty();
        });
        if (!arrived)
            break;
    }
    return delivered;
}

bool hasPendingMessages()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.queues.find(std::this_thread::get_id());
    return it != r.queues.end() && !it->second.empty();
}

bool isWindow(WindowHandle window)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return window != nullptr && r.windows.count(toId(window)) > 0;
}

std::string getWindowTitle(WindowHandle window)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(toId(window));
    return it == r.windows.end() ? std::string() : it->second.title;
}

WindowHandle findWindow(const std::string& title)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Ids grow with each creation, so among windows with the same title the oldest is found.
    for (const auto& entry : r.windows) {
        if (entry.second.title == title)
            return toHandle(entry.first);
    }
    return nullptr;
}

void setMessagePostedCallback(MessagePostedCallback callback, void* context)
{
    Registry& r = registry();
    // Posting threads copy both values under this lock, so function and context match. A post that
    // has already copied the old pair may still call it after this returns, so the old context
    // must stay valid until then.
    std::lock_guard<std::mutex> guard(r.lock);
    r.postedCallback = callback;
    r.postedContext = context;
}

} // namespace Platform
