/*
 * Pins down when a device's open observer is called: for each open that made a handle and each
 * close that succeeded, on the calling thread and before that call returns. A table of scripts
 * covers the plain and the refused cases, each on a freshly reset world with one new device.
 * Further tests cover observers that call back into the world, remove themselves, throw, or are
 * replaced while running. The fixture's observe() notes each call under toldMutex, and its open()
 * and close() hide the difference between input and output.
 */
#include "MidiWorldTestSupport.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::OwnedHeader;
using MidiWorldTesting::Recorder;

// What one device's open observer was told, with where and when it was told.
struct Told {
    bool opened;
    std::thread::id thread;
    bool deviceOpen; // what the world said about the device from inside the call
};

class MidiWorldOpenObserverTest : public MidiWorldFixture {
public:
    Recorder recorder;
    std::mutex toldMutex;
    std::vector<Told> told;

    // The observer asks the world before it takes toldMutex, so the two locks are never nested
    // here.
    void observe(MidiWorld::DeviceId device)
    {
        world.setOpenObserver(device, [this, device](bool opened) {
            const bool open = world.isOpen(device); // takes the world's lock: not held here
            std::lock_guard<std::mutex> guard(toldMutex);
            told.push_back({opened, std::this_thread::get_id(), open});
        });
    }

    std::vector<bool> toldValues()
    {
        std::lock_guard<std::mutex> guard(toldMutex);
        std::vector<bool> values;
        for (const Told& t : told)
            values.push_back(t.opened);
        return values;
    }

    // The handle is zeroed first, so a value other than 0 afterwards was written by this call,
    // even if the call reports an error.
    MMResult open(bool isInput, std::uintptr_t& handle, std::uint32_t index = 0)
    {
        handle = 0;
        if (isInput)
            return midiInOpen(&handle, index, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION);
        return midiOutOpen(&handle, index, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION);
    }

    static MMResult close(bool isInput, std::uintptr_t handle)
    {
        return isInput ? midiInClose(handle) : midiOutClose(handle);
    }
};

// What happens to the device, and what its observer must have been told.
struct Script {
    const char* name;
    bool isInput;
    // Runs with the observer already set and the device at index 0. A failed ASSERT leaves only
    // this function, so the expected calls are still compared afterwards.
    std::function<void(MidiWorldOpenObserverTest&, MidiWorld&, MidiWorld::DeviceId)> run;
    // One entry for each call, in order: true for an open, false for a close.
    std::vector<bool> expected;
};

TEST_F(MidiWorldOpenObserverTest, ToldOfEveryOpenThatMadeAHandleAndEveryCloseThatSucceeded)
{
    using Test = MidiWorldOpenObserverTest;
    const std::vector<Script> scripts = {
        {"input opened and closed", true,
         [](Test& t, MidiWorld&, MidiWorld::DeviceId) {
             std::uintptr_t h = 0;
             ASSERT_EQ(t.open(true, h), MMSYSERR_NOERROR);
             ASSERT_EQ(close(true, h), MMSYSERR_NOERROR);
         },
         {true, false}},
        {"output opened and closed twice", false,
         [](Test& t, MidiWorld&, MidiWorld::DeviceId) {
             // The second round shows that the observer stays in place after a close.
             for (int i = 0; i < 2; ++i) {
                 std::uintptr_t h = 0;
                 ASSERT_EQ(t.open(false, h), MMSYSERR_NOERROR);
                 ASSERT_EQ(close(false, h), MMSYSERR_NOERROR);
             }
         },
         {true, false, true, false}},
        {"a failed open", true,
         [](Test& t, MidiWorld& w, MidiWorld::DeviceId) {
             w.injectError(MidiWorld::Op::InOpen, MMSYSERR_NOMEM);
             std::uintptr_t h = 0;
             ASSERT_EQ(t.open(true, h), MMSYSERR_NOMEM);
         },
         {}},
        {"a second open refused while the first is open", false,
         [](Test& t, MidiWorld&, MidiWorld::DeviceId) {
             std::uintptr_t first = 0;
             std::uintptr_t second = 0;
             ASSERT_EQ(t.open(false, first), MMSYSERR_NOERROR);
             // Neither this refused open nor the second close of the same handle below may add an
             // entry, so just one pair is expected.
             ASSERT_EQ(t.open(false, second), MMSYSERR_ALLOCATED);
             ASSERT_EQ(close(false, first), MMSYSERR_NOERROR);
             ASSERT_EQ(close(false, first), MMSYSERR_INVALHANDLE);
         },
         {true, false}},
        {"an error forced together with a handle", true,
         [](Test& t, MidiWorld& w, MidiWorld::DeviceId) {
             // The last argument makes the open report an error and still hand out a handle. The
             // handle decides, not the result: the observer hears this open, and the handle has to
             // be closed.
             w.injectError(MidiWorld::Op::InOpen, MMSYSERR_ERROR, 1, true);
             std::uintptr_t h = 0;
             ASSERT_EQ(t.open(true, h), MMSYSERR_ERROR);
             ASSERT_NE(h, 0u);
             ASSERT_EQ(close(true, h), MMSYSERR_NOERROR);
         },
         {true, false}},
        {"a close refused while a buffer is queued", true,
         [](Test& t, MidiWorld&, MidiWorld::DeviceId) {
             std::uintptr_t h = 0;
             ASSERT_EQ(t.open(true, h), MMSYSERR_NOERROR);
             OwnedHeader buffer(16);
             ASSERT_EQ(midiInPrepareHeader(h, &buffer.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
             ASSERT_EQ(midiInAddBuffer(h, &buffer.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
             // A refused close is not told. The reset then hands the buffer back, which lets the
             // second close succeed, and that one accounts for the single false.
             ASSERT_EQ(close(true, h), MIDIERR_STILLPLAYING);
             ASSERT_EQ(midiInReset(h), MMSYSERR_NOERROR);
             ASSERT_EQ(close(true, h), MMSYSERR_NOERROR);
         },
         {true, false}},
        {"a handle closed after its device was unplugged", false,
         [](Test& t, MidiWorld& w, MidiWorld::DeviceId device) {
             std::uintptr_t h = 0;
             ASSERT_EQ(t.open(false, h), MMSYSERR_NOERROR);
             // Unplugging tells the observer nothing and leaves the handle valid for closing,
             // though sends on it fail. The false comes from the close.
             ASSERT_TRUE(w.unplug(device));
             ASSERT_EQ(midiOutShortMsg(h, 0x90), MIDIERR_NODEVICE);
             ASSERT_EQ(close(false, h), MMSYSERR_NOERROR);
         },
         {true, false}},
        {"the mapper opened while the device is plugged", false,
         [](Test&, MidiWorld&, MidiWorld::DeviceId) {
             // The mapper has an id of its own, so opening it does not count as opening the device
             // behind it.
             MidiOutHandle mapper = 0;
             ASSERT_EQ(midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_NOERROR);
             ASSERT_EQ(midiOutClose(mapper), MMSYSERR_NOERROR);
         },
         {}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Also puts the indices back to the start, so that the device plugged below is found at
        // index 0.
        world.reset();
        told.clear();
        const MidiWorld::DeviceId device =
            script.isInput ? world.plugInput(spec("Device")) : world.plugOutput(spec("Device"));
        observe(device);
        script.run(*this, world, device);
        EXPECT_EQ(toldValues(), script.expected);
        for (const Told& t : told) {
            EXPECT_EQ(t.thread, std::this_thread::get_id()) << "told on the thread that opened or closed";
            // During an open the world must already say open, and during a close already closed.
            EXPECT_EQ(t.deviceOpen, t.opened) << "told after the world changed, outside its lock";
        }
        world.setOpenObserver(device, nullptr);
    }
}

TEST_F(MidiWorldOpenObserverTest, EachDeviceHasItsOwnObserver)
{
    const MidiWorld::DeviceId first = world.plugInput(spec("First"));
    const MidiWorld::DeviceId second = world.plugInput(spec("Second"));
    std::vector<std::string> calls;
    world.setOpenObserver(first, [&](bool opened) { calls.push_back(opened ? "first open" : "first closed"); });
    world.setOpenObserver(second, [&](bool opened) { calls.push_back(opened ? "second open" : "second closed"); });
    // Expected never to be called, although the mapper is opened and closed below: no "mapper"
    // entry appears in the final list.
    world.setOpenObserver(MidiWorld::MapperId, [&](bool) { calls.push_back("mapper"); });

    std::uintptr_t a = 0;
    std::uintptr_t b = 0;
    // Index 1 is the second device and index 0 the first, so a belongs to second and b to first.
    ASSERT_EQ(open(true, a, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(open(true, b, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(close(true, a), MMSYSERR_NOERROR);
    // From here on first has no observer, so closing b and the open and close after it leave no
    // entry. That is why the list ends after three.
    world.setOpenObserver(first, nullptr);
    ASSERT_EQ(close(true, b), MMSYSERR_NOERROR);
    ASSERT_EQ(open(true, b, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(close(true, b), MMSYSERR_NOERROR);
    MidiOutHandle mapper = 0;
    world.plugOutput(spec("Out"));
    ASSERT_EQ(midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(mapper), MMSYSERR_NOERROR);

    EXPECT_EQ(calls, (std::vector<std::string>{"second open", "first open", "second closed"}));
}

TEST_F(MidiWorldOpenObserverTest, ToldBeforeTheCallReturnsAndMayCallIntoTheWorld)
{
    const MidiWorld::DeviceId device = world.plugInput(spec("In"));
    std::atomic<bool> openReturned{false};
    std::vector<bool> returnedWhenTold;
    std::vector<std::size_t> handlesWhenTold;
    world.setOpenObserver(device, [&](bool) {
        // False within the open, as the flag is set only after it returned, and true within the
        // close.
        returnedWhenTold.push_back(openReturned.load());
        // The new handle is already counted when the open is told, and the closed one is already
        // gone when the close is told: 1, then 0.
        handlesWhenTold.push_back(world.openHandleCount());
        world.feedShort(device, 0x90, 60, 100); // into the world, from inside
    });
    std::uintptr_t handle = 0;
    ASSERT_EQ(open(true, handle), MMSYSERR_NOERROR);
    openReturned = true;
    ASSERT_EQ(close(true, handle), MMSYSERR_NOERROR);
    world.waitIdle();

    EXPECT_EQ(returnedWhenTold, (std::vector<bool>{false, true}));
    EXPECT_EQ(handlesWhenTold, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(world.ignoredMessages(device), 2u) << "fed while not started, then while closed";
}

TEST_F(MidiWorldOpenObserverTest, RemovedFromInsideItselfItReturnsAtOnceAndHearsNoMore)
{
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    int calls = 0;
    world.setOpenObserver(device, [&](bool) {
        ++calls;
        // Replacing an observer normally waits for its running call to end. Here that call is the
        // caller itself, so waiting would never finish.
        world.setOpenObserver(device, nullptr);
    });
    std::uintptr_t handle = 0;
    ASSERT_EQ(open(false, handle), MMSYSERR_NOERROR);
    ASSERT_EQ(close(false, handle), MMSYSERR_NOERROR);
    EXPECT_EQ(calls, 1);
}

TEST_F(MidiWorldOpenObserverTest, AnOpenFromInsideTheObserverIsToldInsideThatCall)
{
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    std::vector<std::string> calls;
    std::uintptr_t reopened = 0;
    world.setOpenObserver(device, [&](bool opened) {
        // Also reached by the nested open below, which is told while the outer call for the close
        // is still running.
        if (opened) {
            calls.push_back("opened");
            return;
        }
        calls.push_back("closed: begins");
        std::uintptr_t refused = 0;
        EXPECT_EQ(open(false, reopened), MMSYSERR_NOERROR); // waiting for this call would never end
        // The nested open already holds the device, so this one is refused and adds no entry.
        EXPECT_EQ(open(false, refused), MMSYSERR_ALLOCATED);
        calls.push_back("closed: ends");
    });
    std::uintptr_t handle = 0;
    ASSERT_EQ(open(false, handle), MMSYSERR_NOERROR);
    ASSERT_EQ(close(false, handle), MMSYSERR_NOERROR);
    // The old handle is closed, but the observer opened the device again before that close
    // returned.
    EXPECT_TRUE(world.isOpen(device));
    // Without this, the last close would run the "closed" branch once more and open the device
    // again.
    world.setOpenObserver(device, nullptr);
    ASSERT_EQ(close(false, reopened), MMSYSERR_NOERROR);
    EXPECT_EQ(calls, (std::vector<std::string>{"opened", "closed: begins", "opened", "closed: ends"}));
}

TEST_F(MidiWorldOpenObserverTest, AnEscapingExceptionIsCaughtAndCounted)
{
    const MidiWorld::DeviceId device = world.plugInput(spec("In"));
    world.setOpenObserver(device, [](bool) { throw std::runtime_error("observer failed"); });
    std::uintptr_t handle = 0;
    ASSERT_EQ(open(true, handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(world.isOpen(device));
    ASSERT_EQ(close(true, handle), MMSYSERR_NOERROR);
    // One for the open and one for the close. Both calls still returned success, so the exception
    // changes neither result.
    EXPECT_EQ(world.escapedCallbackExceptions(), 2u);
    ASSERT_EQ(open(true, handle), MMSYSERR_NOERROR) << "a failed call holds up no later one";
    ASSERT_EQ(close(true, handle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOpenObserverTest, ReplacingWaitsForTheOldObserverRunningOnAnotherThread)
{
    const MidiWorld::DeviceId device = world.plugInput(spec("In"));
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> oldFinished{false};
    world.setOpenObserver(device, [&](bool) {
        // A promise can be set only once, so this observer must not run twice. It is replaced
        // before the handle is closed.
        entered.set_value();
        released.wait();
        oldFinished = true;
    });
    std::uintptr_t handle = 0;
    std::thread opener([&] { EXPECT_EQ(open(true, handle), MMSYSERR_NOERROR); });
    // From here on the old observer is known to be running, held inside the open on the other
    // thread.
    entered.get_future().wait();

    std::atomic<bool> replaced{false};
    // Needs no atomic: it is read only after the thread that writes it was joined.
    bool finishedWhenReplaced = false;
    std::thread replacer([&] {
        world.setOpenObserver(device, [](bool) {});
        finishedWhenReplaced = oldFinished.load();
        replaced = true;
    });
    // Give a replacement that does not wait the chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The old observer cannot end before release is set, so a replacement that waits passes here
    // however slow the machine is.
    EXPECT_FALSE(replaced.load());
    release.set_value();
    replacer.join();
    opener.join();
    EXPECT_TRUE(finishedWhenReplaced);
    ASSERT_EQ(close(true, handle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOpenObserverTest, AnObserverOutlivesUnplugAndResetOfAnOpenDevice)
{
    const MidiWorld::DeviceId device = world.plugInput(spec("In"));
    observe(device);
    std::uintptr_t handle = 0;
    ASSERT_EQ(open(true, handle), MMSYSERR_NOERROR);
    world.reset(); // unplugs, and keeps the device while its handle is open
    // The handle made before the reset is still valid, and its close still reaches the observer
    // set before the reset.
    ASSERT_EQ(close(true, handle), MMSYSERR_NOERROR);
    EXPECT_EQ(toldValues(), (std::vector<bool>{true, false}));
}

} // namespace
