/*
 * Runs timer tests on a clock that stands apart from real time. The fixture builds the clock
 * backend first, then fetches the timer manager and sets the fake target as its engine. Translated
 * events are stored under a mutex with the clock time and then wake waiters, so a test can block
 * until enough have arrived and compare a copy of the record. Teardown takes the target away from
 * the manager before deleting it.
 */
#pragma once

// Test doubles for the named timers: an engine stand-in that records the
// Timer events it is asked to translate, with the clock time of each.

#include "engine/TTTManager.h"
#include "engine/TTimerEventTarget.h"
#include "engine/TTransEvent.h"
#include "engine/TTransTimerAction.h"
#include "platform/testing/ManualPeriodicTimer.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace TimerTestSupport {

using ThreadTestSupport::eventually;

struct Fired {
    int32_t nameId;
    uint32_t time;
    int32_t level;
    bool operator==(const Fired& o) const { return nameId == o.nameId && time == o.time && level == o.level; }
};

inline void PrintTo(const Fired& f, std::ostream* os)
{
    *os << "{name " << f.nameId << " at " << f.time << " level " << f.level << "}";
}

class FakeTimerTarget : public Tr::TTimerEventTarget {
public:
    void translateTimerEvent(Tr::TTransEvent& event) override
    {
        {
            // The lock ends before the notify and the callback, so onTranslate may call
            // firedEvents() without locking this non-recursive mutex twice.
            std::lock_guard<std::mutex> guard(mutex);
            fired.push_back(Fired{event.arg1, Platform::periodicTimerNow(), event.level});
        }
        changed.notify_all();
        // The event is already recorded here, so waitForEvents() can return while this callback is
        // still running. Set it before events can arrive, since it is read without the lock.
        if (onTranslate)
            onTranslate(event);
    }
    Tr::TRuntimeDispatcherImpl* getTimerDispatcher() override { return dispatcher; }
    void timerTicksSkipped(int32_t count) override { skippedTicks += count; }

    std::vector<Fired> firedEvents()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return fired;
    }
    std::vector<uint32_t> timesOf(int32_t nameId)
    {
        std::vector<uint32_t> times;
        for (const Fired& f : firedEvents())
            if (f.nameId == nameId)
                times.push_back(f.time);
        return times;
    }
    bool waitForEvents(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The count is the total since the target was made, so events recorded before the call
        // count too. Returns false if the limit passes first.
        return changed.wait_for(guard, limit, [&] { return fired.size() >= count; });
    }

    Tr::TRuntimeDispatcherImpl* dispatcher = nullptr;
    std::atomic<int32_t> skippedTicks{0};
    std::function<void(Tr::TTransEvent&)> onTranslate;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Fired> fired;
};

// A manual clock and tick source, a fresh timer manager that translates with
// a FakeTimerTarget, deleted at the end.
class ManualTimerFixture : public ::testing::Test {
protected:
    explicit ManualTimerFixture(uint32_t startTime = 100000) : backend(startTime) {}

    void SetUp() override
    {
        manager = Tr::getTimerManager();
        manager->setEngine(&target);
    }
    void TearDown() override
    {
        manager->setEngine(nullptr);
        delete manager;
    }

    // A timer action read from its text.
    std::unique_ptr<Tr::TTransTimerAction> action(const char* text)
    {
        auto made = std::make_unique<Tr::TTransTimerAction>(Tr::kActionOutgoing);
        made->fromText(text);
        return made;
    }

    // Declared first, so it is destroyed after the target and the arrays.
    Platform::ManualPeriodicTimerBackend backend;
    FakeTimerTarget target;
    Tr::TTTManager* manager = nullptr;
    int32_t locals[10] = {};
    Tr::TGlobalVariable globals[360] = {};
};

} // namespace TimerTestSupport
