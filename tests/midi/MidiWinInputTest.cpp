/*
 * Drives a Windows MIDI input port against the simulated device world and checks what reaches its
 * listener, which errors its caller sees and what is left in the driver. The tests plug a device,
 * make the port for index 0, then open it and usually start it; messages fed into the world come
 * back through the listener. Because delivery may lag behind feeding, they call waitIdle before
 * reading what arrived. Driver errors are injected ahead of the call they should hit, and the
 * counts of open handles, resets and queued buffers show whether the port cleaned up.
 */
#include "MidiWinTestSupport.h"

#include "midi/EMidiError.h"

namespace {

using MidiWinTesting::ErrorCollector;
using MidiWinTesting::MidiWinFixture;
using MidiWinTesting::RecordingListener;
using Platform::MidiWorld;

class MidiWinInputTest : public MidiWinFixture {
protected:
    RecordingListener listener;
    MidiWorld::DeviceId device = 0;
    // Declared after the listener, so it is destroyed first and cannot deliver into a listener
    // that is already gone.
    std::unique_ptr<Tr::TMidiInputWin> port;

    // The listener is set before the port opens and starts, so no input can arrive unheard. A
    // failed ASSERT leaves only this helper, not the calling test.
    void openStarted(const std::string& name = "Keys")
    {
        device = world.plugInput(spec(name));
        port = makeInput(0);
        ASSERT_NE(port, nullptr);
        port->setDataListener(&listener);
        port->open();
        ASSERT_TRUE(port->isOpen());
        port->start();
    }

    // The error text of a failing open, or "" when it opened.
    std::string openError()
    {
        // Only the MIDI error is turned into text; an exception of another type would pass through
        // and fail the test.
        try {
            port->open();
        } catch (const Tr::EMidiError& e) {
            return e.what();
        }
        return std::string();
    }
};

TEST_F(MidiWinInputTest, OpeningQueuesSixteenBuffersAndStartDelivers)
{
    device = world.plugInput(spec("Keys"));
    port = makeInput(0);
    port->setDataListener(&listener);
    port->open();
    // The buffers are handed to the driver by open, not by start, so long messages have room from
    // the first moment of input.
    EXPECT_EQ(world.queuedBufferCount(device), 16u);
    EXPECT_FALSE(port->isStarted());
    world.feedShort(device, 0x90, 0x3C, 0x64);
    world.waitIdle();
    EXPECT_TRUE(listener.all().empty()) << "input waits for start";

    port->start();
    EXPECT_TRUE(port->isStarted());
    // The same note is sent again after start. Exactly three messages are expected in the end,
    // which also shows that the one fed before start was dropped and not kept for later.
    world.feedShort(device, 0x90, 0x3C, 0x64);
    // The status byte decides the length delivered: 0x90 brings three bytes, 0xC5 two and 0xF6
    // one, with no padding from the packed form.
    world.feedShort(device, 0xC5, 0x07);
    world.feedShort(device, 0xF6);
    world.waitIdle();
    const auto got = listener.all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].port, port.get());
    EXPECT_EQ(got[0].reserved, 0u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[1].bytes, (std::vector<uint8_t>{0xC5, 0x07}));
    EXPECT_EQ(got[2].bytes, (std::vector<uint8_t>{0xF6}));

    port->stop();
    EXPECT_FALSE(port->isStarted());
    world.feedShort(device, 0x80, 0x3C, 0);
    world.waitIdle();
    EXPECT_EQ(listener.all().size(), 3u);
}

TEST_F(MidiWinInputTest, ClockAndActiveSensingFollowThePassFlags)
{
    struct Case {
        bool passClock;
        bool passActiveSensing;
        std::vector<std::vector<uint8_t>> expected;
    };
    const Case cases[] = {
        {true, true, {{0xF8}, {0xFE}, {0x90, 1, 2}}},
        {false, true, {{0xFE}, {0x90, 1, 2}}},
        {true, false, {{0xF8}, {0x90, 1, 2}}},
        {false, false, {{0x90, 1, 2}}},
    };
    openStarted();
    // The flags change on a running port, so they must take effect without reopening it. The note
    // in every round shows that only the clock (0xF8) and active sensing (0xFE) are filtered.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clock " << c.passClock << " sensing " << c.passActiveSensing);
        port->setPassClock(c.passClock);
        port->setPassActiveSensing(c.passActiveSensing);
        // The listener keeps the messages of all rounds, so each round compares only those added
        // after this point.
        const std::size_t before = listener.all().size();
        world.feedShort(device, 0xF8);
        world.feedShort(device, 0xFE);
        world.feedShort(device, 0x90, 1, 2);
        world.waitIdle();
        const auto got = listener.all();
        std::vector<std::vector<uint8_t>> delivered;
        for (std::size_t i = before; i < got.size(); ++i)
            delivered.push_back(got[i].bytes);
        EXPECT_EQ(delivered, c.expected);
    }
}

TEST_F(MidiWinInputTest, LongSysExArrivesBufferByBufferAndTheBuffersGoBack)
{
    openStarted();
    // 2500 bytes fill two buffers of 1024 and leave 452 for a third.
    std::vector<uint8_t> message(2500);
    // The remainder keeps the data bytes below 0x80, as SysEx requires; the first and last bytes
    // are then replaced by the start and end marks.
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i % 0x70);
    message.front() = 0xF0;
    message.back() = 0xF7;
    world.feedSysEx(device, message);
    // A second, short message must arrive on its own and not be joined to the 452 bytes that ended
    // the first.
    world.feedSysEx(device, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
    world.waitIdle();
    const auto got = listener.all();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes.size(), 1024u);
    EXPECT_EQ(got[1].bytes.size(), 1024u);
    EXPECT_EQ(got[2].bytes.size(), 452u);
    std::vector<uint8_t> joined;
    for (int i = 0; i < 3; ++i)
        joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
    EXPECT_EQ(joined, message);
    EXPECT_EQ(got[3].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(world.queuedBufferCount(device), 16u) << "every buffer went back to the driver";
    EXPECT_EQ(world.droppedSysExBytes(device), 0u);
}

TEST_F(MidiWinInputTest, OpenFailuresCarryTheDriversText)
{
    struct Case {
        Platform::MMResult result;
        std::string driverText;
    };
    // The last code has no driver text, so the general wording is expected in its place.
    const Case cases[] = {
        {Platform::MMSYSERR_ALLOCATED, errorText(Platform::MMSYSERR_ALLOCATED)},
        {Platform::MMSYSERR_NOMEM, errorText(Platform::MMSYSERR_NOMEM)},
        {Platform::MIDIERR_NODEVICE, errorText(Platform::MIDIERR_NODEVICE)},
        {4711, "Unspecified error"},
    };
    device = world.plugInput(spec("VNX.7m"));
    port = makeInput(0);
    // One port object goes through all the failures, so each failed open must leave it ready for
    // the next attempt.
    for (const Case& c : cases) {
        world.injectError(MidiWorld::Op::InOpen, c.result);
        EXPECT_EQ(openError(), "Cannot open MIDI input device \"VNX.7m\":\r\n" + c.driverText);
        EXPECT_FALSE(port->isOpen());
        EXPECT_EQ(world.openHandleCount(), 0u);
    }
}

TEST_F(MidiWinInputTest, AnErrorWithAUsableHandleStillOpens)
{
    device = world.plugInput(spec("Keys"));
    port = makeInput(0);
    port->setDataListener(&listener);
    // The last argument makes the open report an error yet still hand out a handle. The port has
    // to go by the handle, not by the result code alone.
    world.injectError(MidiWorld::Op::InOpen, Platform::MMSYSERR_ERROR, 1, true);
    EXPECT_EQ(openError(), "");
    EXPECT_TRUE(port->isOpen());
    port->start();
    world.feedShort(device, 0x90, 1, 1);
    world.waitIdle();
    EXPECT_EQ(listener.all().size(), 1u);
}

TEST_F(MidiWinInputTest, BufferFailuresLeaveThePortClosed)
{
    struct Case {
        MidiWorld::Op op;
        Platform::MMResult result;
    };
    // Both steps after the system port is open can fail: preparing a buffer and queuing it. In
    // either case the port that is already open must be closed again.
    const Case cases[] = {
        {MidiWorld::Op::InPrepare, Platform::MMSYSERR_NOMEM},
        {MidiWorld::Op::InPrepare, Platform::MMSYSERR_INVALPARAM},
        {MidiWorld::Op::InAddBuffer, Platform::MIDIERR_NOTREADY},
        {MidiWorld::Op::InAddBuffer, Platform::MMSYSERR_NODRIVER},
    };
    device = world.plugInput(spec("Keys"));
    port = makeInput(0);
    for (const Case& c : cases) {
        world.injectError(c.op, c.result, 1, false, device);
        EXPECT_EQ(openError(), errorText(c.result)) << "the driver's text alone";
        EXPECT_FALSE(port->isOpen());
        EXPECT_FALSE(world.isOpen(device)) << "no half-open port is left behind";
        EXPECT_EQ(world.queuedBufferCount(device), 0u);
    }
    // The injected errors are used up by now, so the same port opens normally with all its
    // buffers, which shows the failed attempts left nothing in the way.
    EXPECT_EQ(openError(), "");
    EXPECT_EQ(world.queuedBufferCount(device), 16u);
}

TEST_F(MidiWinInputTest, StartFailureCarriesTheDriversText)
{
    device = world.plugInput(spec("Keys"));
    port = makeInput(0);
    port->open();
    // Injected after open, so only start can meet it.
    world.injectError(MidiWorld::Op::InStart, Platform::MMSYSERR_NOTENABLED);
    try {
        port->start();
        // Reached only when start did not throw.
        FAIL() << "start succeeded";
    } catch (const Tr::EMidiError& e) {
        EXPECT_EQ(std::string(e.what()), errorText(Platform::MMSYSERR_NOTENABLED));
    }
    EXPECT_FALSE(port->isStarted());
}

TEST_F(MidiWinInputTest, CloseResetsFirstExceptYokePorts)
{
    // A Yoke port is not reset before it is closed; when the driver then
    // refuses the close because buffers are still queued, it is reset after
    // all, so no port is left open with buffers the program is about to free.
    struct Case {
        const char* name;
        uint32_t refusedCloses;
    };
    // The name is matched anywhere and in any case: "MY YOKE" and "yOkEs" count, while "Yolk" does
    // not.
    const Case cases[] = {{"Keys", 0}, {"Yoke 1", 1}, {"MY YOKE", 1}, {"yOkEs", 1}, {"Yolk", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.reset();
        openStarted(c.name);
        port->close();
        EXPECT_FALSE(port->isOpen());
        // For "Yoke 1" the first close is refused with 16 buffers still queued, then the reset
        // returns them and the second close succeeds: one refusal, one reset. "Keys" is reset
        // first, so nothing is refused. The counts are read before the port is opened and closed
        // again below.
        EXPECT_EQ(world.refusedCloseCount(device), c.refusedCloses);
        EXPECT_EQ(world.resetCount(device), 1u);
        EXPECT_EQ(world.openHandleCount(), 0u) << "the system port is closed either way";
        port->open();
        EXPECT_TRUE(port->isOpen()) << "and can be opened again";
        port->close();
        // The port goes before the next round resets the world its device belongs to.
        port.reset();
    }
}

TEST_F(MidiWinInputTest, UnplugWhileOpenSilencesThePortAndCloseStillWorks)
{
    openStarted();
    // One message is delivered before the unplug, so a later count of 1 shows that the buffers the
    // driver gave back were not taken for input.
    world.feedShort(device, 0x90, 1, 1);
    world.waitIdle();
    world.unplug(device);
    world.waitIdle();
    EXPECT_TRUE(port->isClosedByDriver());
    EXPECT_TRUE(port->isOpen()) << "open but silent until closed";
    EXPECT_EQ(listener.all().size(), 1u) << "the returned buffers are not delivered";
    port->closeIfLost();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(world.resetCount(device), 0u) << "a port the driver closed is not reset";
    EXPECT_EQ(world.openHandleCount(), 0u);
}

TEST_F(MidiWinInputTest, ADeliveryThatThrowsIsReportedAndInputGoesOn)
{
    // Created before any input is fed, so it is there to receive the reports of both failed
    // deliveries.
    ErrorCollector errors;
    openStarted();
    listener.throwText = "listener broke";
    world.feedShort(device, 0x90, 1, 1);
    // Short messages and buffers take different ways to the listener, and each must catch the
    // exception: it may not escape into the driver's callback, and the buffer must still be queued
    // again.
    world.feedSysEx(device, {0xF0, 1, 0xF7});
    world.waitIdle();
    const auto reported = errors.all();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_NE(reported[0].find("listener broke"), std::string::npos);
    EXPECT_EQ(world.escapedCallbackExceptions(), 0u);
    EXPECT_EQ(world.queuedBufferCount(device), 16u) << "the buffer went back after the failed delivery";
    listener.throwText = nullptr;
    world.feedShort(device, 0x90, 2, 2);
    world.waitIdle();
    // The two deliveries that threw were not recorded, so only the last note counts.
    EXPECT_EQ(listener.all().size(), 1u);
}

TEST_F(MidiWinInputTest, NoListenerNoDelivery)
{
    openStarted();
    // Removed while the port is running. A long message then has nobody to go to, but its buffer
    // must still return to the driver or the queue would run dry.
    port->setDataListener(nullptr);
    world.feedShort(device, 0x90, 1, 1);
    world.feedSysEx(device, {0xF0, 1, 0xF7});
    world.waitIdle();
    EXPECT_TRUE(listener.all().empty());
    EXPECT_EQ(world.queuedBufferCount(device), 16u);
}

TEST_F(MidiWinInputTest, DestroyingAnOpenPortClosesIt)
{
    openStarted();
    // The message has no end byte, so the port is destroyed in the middle of a SysEx.
    world.feedSysEx(device, {0xF0, 1, 2});
    world.waitIdle();
    port.reset();
    EXPECT_EQ(world.openHandleCount(), 0u);
    EXPECT_FALSE(world.isOpen(device));
}

} // namespace
