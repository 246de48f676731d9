/*
 * Checks the input side of a simulated MIDI driver: tests feed short and SysEx messages into a
 * virtual device and compare what the driver callback recorded. A typical test opens the device,
 * queues buffers if it needs them, starts the input, feeds it, and calls waitIdle, because
 * delivery happens on another thread and the recorder must not be read before that has finished.
 * The fixture shares one recorder, handle and buffer list with its tests. Its teardown takes
 * queued buffers back before closing, since a close is refused while buffers are queued.
 */
#include "MidiWorldTestSupport.h"
#include "tests/foundation/TestDeadlines.h"

#include <atomic>
#include <memory>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::OwnedHeader;
using MidiWorldTesting::Recorder;

class MidiWorldInputTest : public MidiWorldFixture {
protected:
    Recorder recorder;
    MidiInHandle handle = 0;
    MidiWorld::DeviceId device = 0;
    // Held by pointer so that a header keeps its address when the vector grows: that address is
    // what the driver is given and what comes back as param1.
    std::vector<std::unique_ptr<OwnedHeader>> headers;

    // Opens index 0, which is the device just plugged only while no other input was plugged before
    // it.
    void openInput()
    {
        device = world.plugInput(spec("In"));
        ASSERT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION | MIDI_IO_STATUS),
                  MMSYSERR_NOERROR);
        ASSERT_NE(handle, 0u);
    }

    // Needs an open handle. Buffers are queued in the order of the list, so headers[0] is the
    // first to be filled.
    void queueBuffers(int count, std::size_t size)
    {
        for (int i = 0; i < count; ++i) {
            headers.push_back(std::make_unique<OwnedHeader>(size));
            ASSERT_EQ(midiInPrepareHeader(handle, &headers.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
            ASSERT_EQ(midiInAddBuffer(handle, &headers.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
        }
    }

    // The order matters. Waiting first lets pending deliveries finish before onCallback is
    // changed. Clearing onCallback before the reset keeps a callback that requeues buffers from
    // queueing the ones the reset hands back. Only after the reset can the headers be unprepared
    // and the handle closed without MIDIERR_STILLPLAYING.
    void closeInput()
    {
        if (handle == 0)
            return;
        world.waitIdle();
        recorder.onCallback = nullptr;
        midiInReset(handle);
        // The result is not checked, because a test may have unprepared a header itself, as
        // BufferRulesOfTheDriver does.
        for (auto& h : headers)
            midiInUnprepareHeader(handle, &h->header, sizeof(MidiHdr));
        EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
        handle = 0;
    }

    void TearDown() override
    {
        // Comes before the base teardown because closing still calls into the world.
        closeInput();
        MidiWorldFixture::TearDown();
    }
};

TEST_F(MidiWorldInputTest, ShortMessagesArriveInOrderOnTheWorldsThreadOnlyWhileStarted)
{
    openInput();
    world.feedShort(device, 0x90, 0x3C, 0x64);
    world.waitIdle();
    EXPECT_TRUE(recorder.of(MIM_DATA).empty()) << "not started yet";
    // The early message is counted and gone: it is not kept for the start, or 52 messages would
    // arrive below instead of 51.
    EXPECT_EQ(world.ignoredMessages(device), 1u);

    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    for (std::uint8_t note = 0; note < 50; ++note)
        world.feedShort(device, 0x90, note, 0x7F);
    world.feedShort(device, 0xF8);
    world.waitIdle();
    const auto data = recorder.of(MIM_DATA);
    ASSERT_EQ(data.size(), 51u);
    for (std::uint8_t note = 0; note < 50; ++note) {
        // The status is in the lowest byte, then the note, then the velocity: note 5 gives
        // 0x7F0590.
        EXPECT_EQ(data[note].param1, 0x7F0090u | (static_cast<std::uint32_t>(note) << 8));
        EXPECT_EQ(data[note].handle, handle);
        EXPECT_NE(data[note].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(data[50].param1, 0xF8u);
    // Equal times are allowed, since the whole burst may fall within one tick.
    EXPECT_LE(data[0].param2, data[50].param2) << "time since start only grows";

    ASSERT_EQ(midiInStop(handle), MMSYSERR_NOERROR);
    world.feedShort(device, 0x80, 1, 0);
    world.waitIdle();
    EXPECT_EQ(recorder.of(MIM_DATA).size(), 51u) << "stopped input delivers nothing";
}

TEST_F(MidiWorldInputTest, SysExFillsQueuedBuffersInOrderOneCallbackPerBuffer)
{
    openInput();
    queueBuffers(3, 4);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    // Seven bytes for buffers of four: F0 1 2 3 fills the first, and 4 5 F7 ends the message, so
    // the second is returned with only three bytes in it. The third stays queued.
    world.feedSysEx(device, {0xF0, 1, 2, 3, 4, 5, 0xF7});
    world.waitIdle();
    const auto longData = recorder.of(MIM_LONGDATA);
    ASSERT_EQ(longData.size(), 2u);
    EXPECT_EQ(longData[0].param1, reinterpret_cast<std::uintptr_t>(&headers[0]->header));
    EXPECT_EQ(longData[0].bytes, (std::vector<std::uint8_t>{0xF0, 1, 2, 3}));
    EXPECT_EQ(longData[1].param1, reinterpret_cast<std::uintptr_t>(&headers[1]->header));
    EXPECT_EQ(longData[1].bytes, (std::vector<std::uint8_t>{4, 5, 0xF7}));
    EXPECT_TRUE(headers[0]->header.dwFlags & MHDR_DONE);
    EXPECT_FALSE(headers[0]->header.dwFlags & MHDR_INQUEUE);
    EXPECT_EQ(world.queuedBufferCount(device), 1u);
}

TEST_F(MidiWorldInputTest, AnUnfinishedMessageWaitsInItsBufferForTheRest)
{
    openInput();
    queueBuffers(1, 16);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    // A buffer is returned when it is full or when the message ends. Here 3 of 16 bytes are used
    // and no F7 has come, so no callback is due.
    world.feedSysEx(device, {0xF0, 1, 2});
    world.waitIdle();
    EXPECT_TRUE(recorder.of(MIM_LONGDATA).empty());
    world.feedSysEx(device, {3, 0xF7});
    world.waitIdle();
    const auto longData = recorder.of(MIM_LONGDATA);
    ASSERT_EQ(longData.size(), 1u);
    EXPECT_EQ(longData[0].bytes, (std::vector<std::uint8_t>{0xF0, 1, 2, 3, 0xF7}));
}

TEST_F(MidiWorldInputTest, BytesWithoutAQueuedBufferAreDroppedAndCounted)
{
    openInput();
    queueBuffers(1, 4);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    // The first four of the eight bytes fill the only buffer. The other four, including the
    // closing F7, find none and are counted as dropped.
    world.feedSysEx(device, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7});
    world.waitIdle();
    EXPECT_EQ(recorder.of(MIM_LONGDATA).size(), 1u);
    EXPECT_EQ(world.droppedSysExBytes(device), 4u);
}

TEST_F(MidiWorldInputTest, ABufferRequeuedInTheCallbackTakesTheNextBytes)
{
    openInput();
    // Queues the same header again from within its own callback, so the driver has to look for a
    // buffer again after each callback while it is still splitting one message.
    recorder.onCallback = [](const MidiWorldTesting::Notification& n) {
        if (n.message == MIM_LONGDATA)
            midiInAddBuffer(n.handle, reinterpret_cast<MidiHdr*>(n.param1), sizeof(MidiHdr));
    };
    queueBuffers(1, 1024);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    // 2500 bytes pass through the one buffer as 1024 + 1024 + 452. A count of zero dropped bytes
    // shows that each requeue came in time for the next part.
    std::vector<std::uint8_t> message(2500, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    world.feedSysEx(device, message);
    world.waitIdle();
    const auto longData = recorder.of(MIM_LONGDATA);
    ASSERT_EQ(longData.size(), 3u);
    EXPECT_EQ(longData[0].bytes.size(), 1024u);
    EXPECT_EQ(longData[1].bytes.size(), 1024u);
    EXPECT_EQ(longData[2].bytes.size(), 452u);
    EXPECT_EQ(longData[2].bytes.back(), 0xF7);
    EXPECT_EQ(world.droppedSysExBytes(device), 0u);
}

TEST_F(MidiWorldInputTest, BufferRulesOfTheDriver)
{
    openInput();
    OwnedHeader unprepared(8);
    EXPECT_EQ(midiInAddBuffer(handle, &unprepared.header, sizeof(MidiHdr)), MIDIERR_UNPREPARED);
    queueBuffers(1, 8);
    EXPECT_EQ(midiInAddBuffer(handle, &headers[0]->header, sizeof(MidiHdr)), MIDIERR_STILLPLAYING)
        << "a queued buffer cannot be queued again";
    EXPECT_EQ(midiInUnprepareHeader(handle, &headers[0]->header, sizeof(MidiHdr)), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInClose(handle), MIDIERR_STILLPLAYING) << "buffers still queued";
    // A buffer without room is refused when it is prepared, so it can never be queued.
    OwnedHeader empty(0);
    EXPECT_EQ(midiInPrepareHeader(handle, &empty.header, sizeof(MidiHdr)), MMSYSERR_INVALPARAM);

    ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
    // Waits because the returned buffer may be reported on another thread after the reset itself
    // has returned.
    ASSERT_TRUE(recorder.waitFor(MIM_LONGDATA, 1)) << "reset hands the buffer back";
    EXPECT_TRUE(headers[0]->header.dwFlags & MHDR_DONE);
    EXPECT_EQ(world.resetCount(device), 1u);
    EXPECT_EQ(midiInUnprepareHeader(handle, &headers[0]->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_FALSE(headers[0]->header.dwFlags & MHDR_PREPARED);
}

TEST_F(MidiWorldInputTest, InjectedErrorsHitTheNamedCallOnly)
{
    openInput();
    struct Case {
        MidiWorld::Op op;
        MMResult result;
    };
    const Case cases[] = {{MidiWorld::Op::InPrepare, MMSYSERR_NOMEM},
                          {MidiWorld::Op::InAddBuffer, MIDIERR_NOTREADY},
                          {MidiWorld::Op::InStart, MMSYSERR_ERROR}};
    for (const Case& c : cases) {
        world.injectError(c.op, c.result);
        OwnedHeader h(8);
        const MMResult prepared = midiInPrepareHeader(handle, &h.header, sizeof(MidiHdr));
        // The add is skipped when preparing failed, as an unprepared header would bring an error
        // of its own. Only the call named by the case is compared below.
        const MMResult added = prepared == MMSYSERR_NOERROR ? midiInAddBuffer(handle, &h.header, sizeof(MidiHdr))
                                                            : MMSYSERR_NOERROR;
        const MMResult started = midiInStart(handle);
        EXPECT_EQ(c.op == MidiWorld::Op::InPrepare ? prepared : c.op == MidiWorld::Op::InAddBuffer ? added : started,
                  c.result);
        // Once only: the same calls succeed now.
        OwnedHeader again(8);
        EXPECT_EQ(midiInPrepareHeader(handle, &again.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
        EXPECT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
        // In the InStart case h is queued by now. It is destroyed at the end of this round, so the
        // driver must give it back and finish its callbacks first.
        midiInReset(handle);
        world.waitIdle();
    }
}

} // namespace

namespace {

TEST_F(MidiWorldInputTest, EachOpenInputDeliversOnAThreadOfItsOwn)
{
    Recorder second;
    openInput();
    const auto other = world.plugInput(spec("Other"));
    MidiInHandle otherHandle = 0;
    ASSERT_EQ(midiInOpen(&otherHandle, 1, &Recorder::callback, second.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(otherHandle), MMSYSERR_NOERROR);

    // The first input's callback waits for the second one's: with one thread
    // for both, it would wait in vain.
    std::atomic<bool> otherArrived{false};
    std::atomic<bool> sawOtherWhileInside{false};
    recorder.onCallback = [&](const MidiWorldTesting::Notification& n) {
        if (n.message != MIM_DATA)
            return;
        // The deadline turns a shared delivery thread into a failed expectation instead of a test
        // that hangs.
        const auto end = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        while (!otherArrived && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        sawOtherWhileInside = otherArrived.load();
    };
    second.onCallback = [&](const MidiWorldTesting::Notification& n) {
        if (n.message == MIM_DATA)
            otherArrived = true;
    };
    // The first input is fed first, so its callback can already be waiting when the second message
    // is fed.
    world.feedShort(device, 0x90, 1, 1);
    world.feedShort(other, 0x90, 2, 2);
    world.waitIdle();
    EXPECT_TRUE(sawOtherWhileInside);
    ASSERT_EQ(recorder.of(MIM_DATA).size(), 1u);
    ASSERT_EQ(second.of(MIM_DATA).size(), 1u);
    EXPECT_NE(recorder.of(MIM_DATA)[0].thread, second.of(MIM_DATA)[0].thread);

    // The recorder outlives this test body, but the callback refers to locals of it, so it is
    // removed before they go.
    recorder.onCallback = nullptr;
    second.onCallback = nullptr;
    EXPECT_EQ(midiInClose(otherHandle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldInputTest, InputForADeviceWithoutAnOpenHandleIsIgnoredAtOnce)
{
    // This local hides the fixture's device. The fixture's handle stays 0, so its teardown has
    // nothing to close.
    const auto device = world.plugInput(spec("Closed"));
    world.feedShort(device, 0x90, 1, 1);
    world.feedSysEx(device, {0xF0, 1, 0xF7});
    // Two messages, not four: the SysEx counts once, whatever its length. There is no waitIdle
    // before this check, so the count must be made within the feed calls.
    EXPECT_EQ(world.ignoredMessages(device), 2u) << "counted before waiting for anything";
    MidiInHandle late = 0;
    ASSERT_EQ(midiInOpen(&late, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(late), MMSYSERR_NOERROR);
    // Gives a message that had wrongly been kept the chance to arrive before the recorder is
    // checked.
    world.waitIdle();
    EXPECT_TRUE(recorder.of(MIM_DATA).empty()) << "what came before the open is not delivered after it";
    EXPECT_EQ(midiInClose(late), MMSYSERR_NOERROR);
}

} // namespace
