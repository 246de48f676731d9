// The timer manager on the real periodic timer while many threads start,
// kill, pause and resume timers, and while translations of its Timer events
// start and kill timers themselves.

#include "TimerTestSupport.h"

#include "engine/TTimerCustomCallback.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace TimerTestSupport;

class CountingCallback : public Tr::TTimerCustomCallback {
public:
    void timerFired(const Tr::TString&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(TTTManagerConcurrencyTest, StartsKillsAndPausesFromManyThreadsWhileTicking)
{
    FakeTimerTarget target;
    Tr::TTTManager* manager = Tr::getTimerManager();
    manager->setEngine(&target);
    // Translations start and kill timers as timer actions would, on the timer thread.
    std::atomic<int> translated{0};
    // Runs on the timer thread while the workers call the manager, so the counter is atomic. Each
    // third translation starts an echo timer of two firings, which come back here as further Timer
    // events; the others kill echo1, possibly the timer being translated.
    target.onTranslate = [&](Tr::TTransEvent& event) {
        if (++translated % 3 == 0)
            manager->startTimer(Tr::TString::format("echo%d", event.arg1 % 4), 1, 1, 2, nullptr);
        else
            manager->killTimer("echo1");
    };
    CountingCallback callback;

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                // Four workers share nine names, so they meet on the same timers: worker 0 at i =
                // 7 and worker 1 at i = 0 both use t7.
                const Tr::TString name = Tr::TString::format("t%d", (w * 7 + i) % 9);
                switch (i % 5) {
                case 0:
                case 1:
                    // Repeats stay within 1 to 3, as 0 would make the timer endless, and the
                    // interval is 1 or 2 ms, so these timers run out by themselves.
                    manager->startTimer(name, i % 3, 1 + i % 2, 1 + i % 3, nullptr);
                    break;
                case 2:
                    manager->startTimer(" internal", 0, 1, 0, &callback);
                    break;
                case 3:
                    manager->killTimer(name);
                    break;
                default:
                    manager->purgeFinished();
                    break;
                }
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Changes the state of the whole manager about every 2 ms until the workers are joined, so
    // their starts and kills meet it emptied, paused and resumed.
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 3 == 0)
                manager->killAll();
            else if (i % 3 == 1)
                manager->pause();
            else
                manager->resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& worker : workers)
        worker.join();
    stop = true;
    switcher.join();

    // The switcher may have ended right after a pause. Timers due while paused pass without a
    // Timer event, so the wait below would fail.
    manager->resume();
    manager->startTimer("last", 0, 1, 3, nullptr);
    ASSERT_TRUE(eventually([&] { return !target.timesOf(manager->internName("last", false)).empty(); }));

    manager->setEngine(nullptr); // kills everything, waits for translations
    const size_t after = target.firedEvents().size();
    delete manager; // joins what is still ticking
    EXPECT_EQ(after, target.firedEvents().size());
}

TEST(TTTManagerConcurrencyTest, EngineGoesWhileTimersFireAndThreadsRestartThem)
{
    for (int round = 0; round < 20; ++round) {
        FakeTimerTarget target;
        Tr::TTTManager* manager = Tr::getTimerManager();
        manager->setEngine(&target);
        std::atomic<bool> stop{false};
        // The five endless timers keep firing while this thread re-arms them, so clearing the
        // engine meets ticks and starts at once.
        std::thread starter([&] {
            for (int i = 0; !stop; ++i) {
                manager->startTimer(Tr::TString::format("r%d", i % 5), 0, 1, 0, nullptr);
                std::this_thread::yield();
            }
        });
        ASSERT_TRUE(target.waitForEvents(5));
        manager->setEngine(nullptr);
        // The engine is gone: nothing more reaches it, whatever is started now.
        const size_t after = target.firedEvents().size();
        std::this_thread::yield();
        // The starter uses the manager until it sees this flag, so it has to be joined before the
        // delete.
        stop = true;
        starter.join();
        delete manager;
        EXPECT_EQ(after, target.firedEvents().size());
    }
}

} // namespace
