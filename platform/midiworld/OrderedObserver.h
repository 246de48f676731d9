#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace Platform {

// One observer of an owner's changes, told on the thread that made each
// change and outside the owner's lock, so that it may call back into the
// owner:
// - The owner takes a turn while it holds its own lock and makes the change,
//   so turns come in the order of the changes; once it has let go of its
//   lock it tells the turn. Every turn taken must be told, or later turns
//   wait for ever.
// - Calls never overlap, and a turn is told only after every earlier one. A
//   change made from inside the observer on the same thread is told at once,
//   inside the running call (waiting for that call would never end).
// - Replacing or removing the observer (an empty function) returns only when
//   no call of the old one is running on another thread; from inside a call
//   it returns at once. A turn told later goes to the observer of that time.
// - An exception that escapes the observer is caught; tell says so.
template <typename... Args>
class OrderedObserver {
public:
    using Observer = std::function<void(Args...)>;

    void set(Observer replacement)
    {
        std::shared_ptr<const Observer> old =
            replacement ? std::make_shared<const Observer>(std::move(replacement)) : nullptr;
        std::unique_lock<std::mutex> lock(mutex);
        std::swap(observer, old);
        if (old) {
            const std::thread::id self = std::this_thread::get_id();
            turnEnded.wait(lock, [&] { return running != old.get() || caller == self; });
        }
        lock.unlock();
        // The old one goes here, outside the lock.
    }

    // With the owner's lock held, at the change.
    std::uint64_t takeTurn()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return issued++;
    }

    // Without the owner's lock. True when an exception escaped the observer.
    bool tell(std::uint64_t turn, Args... args)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (depth == 0 || caller != self)
            turnEnded.wait(lock, [&] { return depth == 0 && next == turn; });
        const std::shared_ptr<const Observer> current = observer;
        const Observer* outer = running;
        ++depth;
        caller = self;
        running = current.get();
        lock.unlock();
        bool escaped = false;
        if (current) {
            try {
                (*current)(args...);
            } catch (...) {
                escaped = true;
            }
        }
        lock.lock();
        running = outer;
        if (--depth == 0)
            caller = std::thread::id();
        finish(turn);
        lock.unlock();
        turnEnded.notify_all();
        return escaped;
    }

private:
    // The lock is held.
    void finish(std::uint64_t turn)
    {
        if (turn != next) {
            toldAhead.insert(turn); // told inside an earlier turn's call
            return;
        }
        ++next;
        for (auto it = toldAhead.begin(); it != toldAhead.end() && *it == next; it = toldAhead.erase(it))
            ++next;
    }

    std::mutex mutex;
    std::condition_variable turnEnded;
    std::shared_ptr<const Observer> observer;
    std::uint64_t issued = 0;
    std::uint64_t next = 0;          // the turn to be told next
    std::set<std::uint64_t> toldAhead; // later turns told already
    std::thread::id caller;          // the thread inside a call, while depth > 0
    int depth = 0;
    const Observer* running = nullptr; // the observer of the innermost running call
};

} // namespace Platform
