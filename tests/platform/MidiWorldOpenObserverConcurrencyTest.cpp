/*
 * Lets several threads race to open and close one MIDI device, and checks that its open observer
 * hears the changes one at a time, in order and on the thread that made the call. Observers built
 * by recording() write to one shared log and a few counters, which the tests judge after joining
 * the threads. One test keeps a single observer throughout, while the other keeps replacing it and
 * checks that a replaced observer never runs again.
 */
#include "MidiWorldTestSupport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;

constexpr int kOpeners = 4;
// An upper limit for each thread: refused opens use up rounds too, and a stop request ends the
// loop earlier.
constexpr int kRounds = 250;

// Set on an opener's thread while it is inside an open or close call.
thread_local bool insideOpenOrClose = false;

class MidiWorldOpenObserverConcurrencyTest : public MidiWorldFixture {
protected:
    // What the observers were told, all together, and what went wrong.
    std::mutex logMutex;
    std::vector<bool> log;
    // Observer calls running at this moment, which may never be more than one.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> elsewhere{0};
    std::atomic<int> opens{0};

    // atEnd runs after the call has left the inside count, so the overlap check does not cover it.
    MidiWorld::OpenObserver recording(std::function<void()> atEnd = nullptr)
    {
        return [this, atEnd](bool opened) {
            // fetch_add returns the value before the addition: 0 for a call that is alone, 1 or
            // more if another is still running.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            if (!insideOpenOrClose)
                ++elsewhere;
            {
                std::lock_guard<std::mutex> guard(logMutex);
                log.push_back(opened);
            }
            std::this_thread::yield(); // widens the window for another call to overlap
            inside.fetch_sub(1);
            if (atEnd)
                atEnd();
        };
    }

    // Openers that race for the one device and close it whenever they got it.
    std::vector<std::thread> startOpeners(bool isInput, const std::atomic<bool>& stop)
    {
        std::vector<std::thread> openers;
        for (int t = 0; t < kOpeners; ++t) {
            openers.emplace_back([this, isInput, &stop] {
                for (int round = 0; round < kRounds && !stop.load(); ++round) {
                    std::uintptr_t handle = 0;
                    // Set around the call alone, so an observer running on a different thread, or
                    // after the call has returned, finds it false and is counted in elsewhere.
                    insideOpenOrClose = true;
                    const MMResult opened = isInput ? midiInOpen(&handle, 0, nullptr, 0, 0)
                                                    : midiOutOpen(&handle, 0, nullptr, 0, 0);
                    insideOpenOrClose = false;
                    if (opened != MMSYSERR_NOERROR) {
                        // Losing the race to another opener is the only failure allowed.
                        EXPECT_EQ(opened, MMSYSERR_ALLOCATED);
                        continue;
                    }
                    ++opens;
                    insideOpenOrClose = true;
                    EXPECT_EQ(isInput ? midiInClose(handle) : midiOutClose(handle), MMSYSERR_NOERROR);
                    insideOpenOrClose = false;
                }
            });
        }
        return openers;
    }

    // Opens and closes alternate, beginning with an open.
    void expectAlternating()
    {
        std::lock_guard<std::mutex> guard(logMutex);
        for (std::size_t i = 0; i < log.size(); ++i)
            ASSERT_EQ(log[i], i % 2 == 0) << "call " << i << " is out of order";
    }
};

TEST_F(MidiWorldOpenObserverConcurrencyTest, OpensAndClosesRacingOnOneDeviceAreToldInOrderOneAtATime)
{
    for (bool isInput : {true, false}) {
        SCOPED_TRACE(isInput ? "input" : "output");
        // Only the log and opens start afresh for each direction. The error counters carry on, as
        // they must stay 0 through both.
        world.reset();
        log.clear();
        opens = 0;
        const MidiWorld::DeviceId device = isInput ? world.plugInput(spec("In")) : world.plugOutput(spec("Out"));
        world.setOpenObserver(device, recording());
        const std::atomic<bool> stop{false};
        for (std::thread& opener : startOpeners(isInput, stop))
            opener.join();
        world.setOpenObserver(device, nullptr);

        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(elsewhere.load(), 0) << "told on a thread that was not inside the open or close";
        EXPECT_GT(opens.load(), 0);
        // Each successful open is followed by a successful close, so 10 opens must leave 20
        // entries.
        EXPECT_EQ(log.size(), 2u * static_cast<std::size_t>(opens.load())) << "an open or close told twice or not at all";
        expectAlternating();
    }
}

TEST_F(MidiWorldOpenObserverConcurrencyTest, AReplacedObserverIsNeverRunningOnceTheReplacementReturned)
{
    constexpr int kObservers = 200;
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    // Atomics cannot be moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<std::atomic<bool>>> retired;
    for (int k = 0; k < kObservers; ++k)
        retired.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<int> lateCalls{0};
    auto observer = [&](int k) {
        return recording([&, k] {
            if (retired[static_cast<std::size_t>(k)]->load())
                ++lateCalls;
        });
    };
    world.setOpenObserver(device, observer(0));
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers = startOpeners(false, stop);
    for (int k = 1; k < kObservers; ++k) {
        world.setOpenObserver(device, observer(k));
        // Marked only after the replacing call has returned. A call of observer k - 1 that still
        // reaches its end later finds the mark and counts as late.
        retired[static_cast<std::size_t>(k - 1)]->store(true);
    }
    world.setOpenObserver(device, nullptr);
    retired.back()->store(true);
    // Openers may go on for a while after the observer was removed. Those opens are counted but
    // not told, hence the upper bound on the log below instead of an exact size.
    stop = true;
    for (std::thread& opener : openers)
        opener.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_LE(log.size(), 2u * static_cast<std::size_t>(opens.load()));
    expectAlternating(); // every observer heard its share, none missed a turn in between
}

} // namespace
