/*
 * Checks the life of input and output handles: opening, failing to open, closing, and losing the
 * device while open. The fixture's recorder receives the driver callbacks, and its onCallback hook
 * lets a test block or act inside one. Callbacks arrive on a different thread from the test's, so
 * the tests wait for the world to be idle, or use promises, before they read what a callback left
 * behind. Several tests end by checking that no handle is still counted as open.
 */
#include "MidiWorldTestSupport.h"

#include <atomic>
#include <future>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::OwnedHeader;
using MidiWorldTesting::Recorder;

class MidiWorldHandleTest : public MidiWorldFixture {
protected:
    Recorder recorder;
};

TEST_F(MidiWorldHandleTest, ClosedHandlesAreStaleAndNeverReused)
{
    world.plugInput(spec("In"));
    world.plugOutput(spec("Out"));
    MidiInHandle in = 0;
    MidiOutHandle out = 0;
    ASSERT_EQ(midiInOpen(&in, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&out, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    // Both kinds of handle are plain numbers to the compiler, so passing the wrong kind can be
    // caught only at run time.
    EXPECT_EQ(midiInStart(out), MMSYSERR_INVALHANDLE) << "an output handle is no input handle";
    ASSERT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

    std::uint32_t id = 0;
    EXPECT_EQ(midiInClose(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInStart(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInGetID(in, &id), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(out, 0x90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutGetID(out, &id), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_INVALHANDLE);

    MidiInHandle again = 0;
    ASSERT_EQ(midiInOpen(&again, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    // The device is the same as before, but the new handle must differ from both closed ones.
    // Otherwise a caller still holding an old value would reach the new opening.
    EXPECT_NE(again, in);
    EXPECT_NE(again, out);
    midiInClose(again);
    EXPECT_EQ(world.openHandleCount(), 0u);
}

TEST_F(MidiWorldHandleTest, ADeviceIsOpenedByOneHandleAtATime)
{
    world.plugInput(spec("In"));
    MidiInHandle first = 0;
    MidiInHandle second = 0;
    ASSERT_EQ(midiInOpen(&first, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInOpen(&second, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    // A refused open leaves the caller's variable alone, so 0 still means that there is nothing to
    // close.
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(midiInOpen(&second, 1, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    midiInClose(first);
}

TEST_F(MidiWorldHandleTest, OpenErrorsWithAndWithoutAHandle)
{
    const auto in = world.plugInput(spec("In"));
    world.plugOutput(spec("Out"));
    world.injectError(MidiWorld::Op::InOpen, MMSYSERR_NOMEM);
    MidiInHandle handle = 0;
    EXPECT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOMEM);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(world.isOpen(in));

    // The last argument makes the open report an error and still hand out a handle. In the
    // injection above it is left out, and the handle stays 0.
    world.injectError(MidiWorld::Op::InOpen, MMSYSERR_ERROR, 1, true);
    EXPECT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_ERROR);
    ASSERT_NE(handle, 0u) << "the driver reported an error and still gave a handle";
    std::uint32_t id = 99;
    // The handle works although the open reported an error, so it also has to be closed like any
    // other, or the device would stay open.
    EXPECT_EQ(midiInGetID(handle, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);

    world.injectError(MidiWorld::Op::OutOpen, MMSYSERR_ALLOCATED);
    MidiOutHandle out = 0;
    EXPECT_EQ(midiOutOpen(&out, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    EXPECT_EQ(out, 0u);
}

TEST_F(MidiWorldHandleTest, CapsErrorsCanBeInjected)
{
    world.plugInput(spec("In"));
    world.injectError(MidiWorld::Op::InGetDevCaps, MMSYSERR_NODRIVER);
    MidiInCaps caps;
    EXPECT_EQ(midiInGetDevCaps(0, &caps, sizeof(caps)), MMSYSERR_NODRIVER);
    // The injected error leaves the device itself alone, and its name reads as plugged.
    EXPECT_EQ(inputName(0), "In");
}

TEST_F(MidiWorldHandleTest, CloseWaitsForARunningCallbackOfTheHandle)
{
    const auto device = world.plugInput(spec("In"));
    MidiInHandle handle = 0;
    ASSERT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    recorder.onCallback = [&](const MidiWorldTesting::Notification& n) {
        // Opening and closing send notices through the same hook. Without this filter they would
        // set the promise too, and setting it a second time throws.
        if (n.message != MIM_DATA)
            return;
        entered.set_value();
        released.wait();
        callbackDone = true;
    };
    world.feedShort(device, 0x90, 1, 1);
    // The close must start only once the callback is running, or there would be nothing for it to
    // wait for.
    entered.get_future().wait();

    std::atomic<bool> doneWhenCloseReturned{false};
    // Closing blocks until the callback ends, and this thread has to release the callback, so the
    // close runs on a thread of its own. It samples callbackDone right after midiInClose returns,
    // which shows which of the two finished first.
    auto closing = std::async(std::launch::async, [&] {
        const MMResult result = midiInClose(handle);
        doneWhenCloseReturned = callbackDone.load();
        return result;
    });
    // A timeout here is the expected outcome: the close is still waiting. As an EXPECT it lets the
    // test go on to the release even when it fails; returning early would hang in the destructor
    // of closing.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(closing.get(), MMSYSERR_NOERROR);
    EXPECT_TRUE(doneWhenCloseReturned);
}

TEST_F(MidiWorldHandleTest, ACallbackMayCloseItsOwnHandle)
{
    const auto device = world.plugInput(spec("In"));
    MidiInHandle handle = 0;
    ASSERT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    std::atomic<MMResult> closed{MMSYSERR_ERROR};
    // Here the close is called from the very callback it would otherwise wait for. Waiting in this
    // case would never end, so it must return at once.
    recorder.onCallback = [&](const MidiWorldTesting::Notification& n) {
        if (n.message == MIM_DATA)
            closed = midiInClose(n.handle);
    };
    world.feedShort(device, 0x90, 1, 1);
    world.waitIdle();
    EXPECT_EQ(closed.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(world.openHandleCount(), 0u);
}

TEST_F(MidiWorldHandleTest, UnplugWhileOpenDeliversTheCloseNoticesAndKillsTheHandle)
{
    const auto in = world.plugInput(spec("In"));
    const auto out = world.plugOutput(spec("Out"));
    // Held completion keeps the long message below pending, so that the unplug finds it unfinished
    // and has to give it back.
    world.setCompletion(MidiWorld::Completion::Held);
    MidiInHandle inHandle = 0;
    MidiOutHandle outHandle = 0;
    ASSERT_EQ(midiInOpen(&inHandle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&outHandle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    OwnedHeader buffer(16);
    ASSERT_EQ(midiInPrepareHeader(inHandle, &buffer.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(inHandle, &buffer.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(inHandle), MMSYSERR_NOERROR);
    OwnedHeader message(std::vector<std::uint8_t>{0xF0, 0xF7});
    ASSERT_EQ(midiOutPrepareHeader(outHandle, &message.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(outHandle, &message.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);

    world.unplug(in);
    world.unplug(out);
    // The notices are delivered on another thread, so the recorder and the buffer's flags can be
    // judged only after this wait.
    world.waitIdle();
    EXPECT_EQ(recorder.of(MIM_CLOSE).size(), 1u);
    EXPECT_EQ(recorder.of(MOM_CLOSE).size(), 1u);
    ASSERT_EQ(recorder.of(MOM_DONE).size(), 1u) << "the pending message came back";
    EXPECT_FALSE(buffer.header.dwFlags & MHDR_INQUEUE) << "the input buffer came back";
    EXPECT_NE(world.heldCount(), 1u);
    const auto closes = recorder.of(MIM_CLOSE);
    EXPECT_NE(closes[0].thread, std::this_thread::get_id());

    // The handle is still known, but its device is gone. Calls that need the device therefore
    // report MIDIERR_NODEVICE, not the invalid handle error that a closed handle gets.
    EXPECT_EQ(midiInStart(inHandle), MIDIERR_NODEVICE);
    EXPECT_EQ(midiInAddBuffer(inHandle, &buffer.header, sizeof(MidiHdr)), MIDIERR_NODEVICE);
    EXPECT_EQ(midiOutShortMsg(outHandle, 0x90), MIDIERR_NODEVICE);
    std::uint32_t id = 0;
    EXPECT_NE(midiInGetID(inHandle, &id), MMSYSERR_INVALHANDLE) << "the handle is dead, not stale";
    // Cleaning up must still work on a dead handle: the owner unprepares the returned buffer and
    // then closes, which frees the handle without a second close notice.
    EXPECT_EQ(midiInUnprepareHeader(inHandle, &buffer.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(inHandle), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(outHandle), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.of(MIM_CLOSE).size(), 1u) << "one close notice only";
    EXPECT_EQ(world.openHandleCount(), 0u);
}

} // namespace
