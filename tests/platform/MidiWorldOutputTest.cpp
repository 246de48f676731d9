/*
 * Checks the output side of the simulated MIDI driver: what is sent through an open output is
 * logged for its device, shown to a send observer, and, for long messages, reported as finished by
 * MOM_DONE. A long message has to be prepared, sent, finished and unprepared in that order, and
 * its header must stay alive until the driver gives it back. The completion mode decides when and
 * on which thread it is finished. Other tests bound the log, limit the message length and inject
 * errors. The fixture only opens the output, so tests close it themselves.
 */
#include "MidiWorldTestSupport.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::OwnedHeader;
using MidiWorldTesting::Recorder;

class MidiWorldOutputTest : public MidiWorldFixture {
protected:
    Recorder recorder;
    MidiOutHandle handle = 0;
    MidiWorld::DeviceId device = 0;

    // Index 0 is the device plugged here only if no output was plugged earlier, so tests plug
    // further ones after this call.
    void openOutput()
    {
        device = world.plugOutput(spec("Out"));
        ASSERT_EQ(midiOutOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
};

TEST_F(MidiWorldOutputTest, SentMessagesAreLoggedInOrder)
{
    openOutput();
    OwnedHeader sysex(std::vector<std::uint8_t>{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
    // Status in the low byte, then the data bytes: 0x90, 0x3C, 0x40.
    ASSERT_EQ(midiOutShortMsg(handle, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutPrepareHeader(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(handle, 0xF8), MMSYSERR_NOERROR);
    const std::vector<MidiWorld::SentMessage> expected = {
        MidiWorld::SentMessage::shortMessage(0x403C90),
        MidiWorld::SentMessage::longMessage({0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}),
        MidiWorld::SentMessage::shortMessage(0xF8)};
    // Compared before waiting for MOM_DONE: a message is logged when it is sent, not when it is
    // finished.
    EXPECT_EQ(world.sentTo(device), expected);
    // Until the message is finished the header belongs to the driver, and unpreparing it would be
    // refused.
    ASSERT_TRUE(recorder.waitFor(MOM_DONE, 1));
    midiOutUnprepareHeader(handle, &sysex.header, sizeof(MidiHdr));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOutputTest, SendObserverSeesEachMessageOfItsDeviceUntilRemoved)
{
    openOutput();
    const MidiWorld::DeviceId other = world.plugOutput(spec("Other"));
    std::vector<MidiWorld::SentMessage> seen;
    world.setSendObserver(device, [&seen](const MidiWorld::SentMessage& m) { seen.push_back(m); });
    world.setSendObserver(other, [](const MidiWorld::SentMessage&) { ADD_FAILURE() << "wrong device"; });
    OwnedHeader sysex(std::vector<std::uint8_t>{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
    ASSERT_EQ(midiOutShortMsg(handle, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutPrepareHeader(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(seen, world.sentTo(device)) << "seen as logged, before the send returned";

    world.setSendObserver(device, nullptr);
    ASSERT_EQ(midiOutShortMsg(handle, 0xF8), MMSYSERR_NOERROR);
    // The short and the long message sent before the removal. The third send is not seen.
    EXPECT_EQ(seen.size(), 2u);
    world.setSendObserver(other, nullptr);
    ASSERT_TRUE(recorder.waitFor(MOM_DONE, 1));
    midiOutUnprepareHeader(handle, &sysex.header, sizeof(MidiHdr));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

// A driver that plugs an output with its observer misses no send: a program
// may open the output and send the moment it is listed.
TEST_F(MidiWorldOutputTest, AnOutputPluggedWithItsObserverHasEverySendObserved)
{
    std::mutex lock;
    std::vector<MidiWorld::SentMessage> observed;
    std::atomic<bool> sent{false};
    // Starts before the output is plugged and keeps trying index 0, so its send can come at the
    // first moment the device is listed. An observer set by a separate call after plugging could
    // miss it.
    std::thread program([&] {
        while (!sent) {
            MidiOutHandle fresh = 0;
            if (midiOutOpen(&fresh, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
                continue;  // not listed yet
            // The loop ends with the first send that succeeds, so exactly one message is expected.
            sent = midiOutShortMsg(fresh, 0x403C90) == MMSYSERR_NOERROR;
            midiOutClose(fresh);
        }
    });
    // Runs for a send made by the program thread, possibly before plugOutput has returned here.
    device = world.plugOutput(spec("Fresh"), [&](const MidiWorld::SentMessage& message) {
        std::lock_guard<std::mutex> hold(lock);
        observed.push_back(message);
    });
    program.join();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(observed, world.sentTo(device));
    EXPECT_EQ(observed.size(), 1u);
}

TEST_F(MidiWorldOutputTest, ABoundedLogKeepsTheNewestMessagesAndCountsAll)
{
    // Long messages finish within the send, so the header can be unprepared below without waiting
    // for MOM_DONE.
    world.setCompletion(MidiWorld::Completion::Immediate);
    openOutput();
    // Plugged before the limit is set, to show that the limit also reaches devices that already
    // exist.
    const MidiWorld::DeviceId later = world.plugOutput(spec("Later"));
    world.setSentLimit(3);
    EXPECT_EQ(world.getSentLimit(), 3u);
    // Sends 0x090, 0x190, 0x290, 0x390 and 0x490. With the long message that makes six, and a
    // limit of three pushes out the first three.
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(midiOutShortMsg(handle, 0x90 | (i << 8)), MMSYSERR_NOERROR);
    OwnedHeader sysex(std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7});
    ASSERT_EQ(midiOutPrepareHeader(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    const std::vector<MidiWorld::SentMessage> newest = {MidiWorld::SentMessage::shortMessage(0x390),
                                                        MidiWorld::SentMessage::shortMessage(0x490),
                                                        MidiWorld::SentMessage::longMessage({0xF0, 0x7E, 0xF7})};
    EXPECT_EQ(world.sentTo(device), newest);
    // Counts the messages pushed out of the log as well: three kept, six sent.
    EXPECT_EQ(world.sentCount(device), 6u);

    world.clearSent(device);
    EXPECT_TRUE(world.sentTo(device).empty());
    EXPECT_EQ(world.sentCount(device), 6u) << "clearing forgets messages, not how many were sent";
    midiOutUnprepareHeader(handle, &sysex.header, sizeof(MidiHdr));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);

    MidiOutHandle laterHandle = 0;
    // Opened without a callback, as only the log matters: four sends leave three messages in it.
    ASSERT_EQ(midiOutOpen(&laterHandle, 1, nullptr, 0, 0), MMSYSERR_NOERROR);
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(midiOutShortMsg(laterHandle, 0x80 | (i << 8)), MMSYSERR_NOERROR);
    EXPECT_EQ(world.sentTo(later).size(), 3u) << "plugged before the limit was set";
    EXPECT_EQ(midiOutClose(laterHandle), MMSYSERR_NOERROR);

    // A reset also takes back the limit, not just the devices.
    world.reset();
    EXPECT_EQ(world.getSentLimit(), MidiMessageLog::kUnlimited);
}

TEST_F(MidiWorldOutputTest, LongMessageNeedsAPreparedHeader)
{
    openOutput();
    OwnedHeader h(std::vector<std::uint8_t>{0xF0, 0xF7});
    // Nothing was accepted, so no completion is due and the close below succeeds at once.
    EXPECT_EQ(midiOutLongMsg(handle, &h.header, sizeof(MidiHdr)), MIDIERR_UNPREPARED);
    EXPECT_TRUE(world.sentTo(device).empty());
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOutputTest, ALongMessageLongerThanTheDeviceTakesIsRefusedAndCounted)
{
    MidiWorld::DeviceSpec limited = spec("Limited");
    // The limit is inclusive: four bytes pass and five are refused. The two-byte message after
    // that shows that a refusal does not block later sends.
    limited.longestLongMessage = 4;
    device = world.plugOutput(limited);
    std::vector<MidiWorld::SentMessage> observed;
    world.setSendObserver(device, [&observed](const MidiWorld::SentMessage& message) { observed.push_back(message); });
    ASSERT_EQ(midiOutOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    struct Case {
        std::vector<std::uint8_t> bytes;
        MMResult result;
    } cases[] = {
        {{0xF0, 0x01, 0x02, 0xF7}, MMSYSERR_NOERROR},
        {{0xF0, 0x01, 0x02, 0x03, 0xF7}, MMSYSERR_INVALPARAM},
        {{0xF0, 0xF7}, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        OwnedHeader h(c.bytes);
        ASSERT_EQ(midiOutPrepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
        // The recorder keeps the notifications of earlier rounds, so the wait is for one more than
        // before: for the first in round one, for the second in round three. The refused message
        // in between brings none, so it is not waited for.
        const std::size_t doneBefore = recorder.of(MOM_DONE).size();
        EXPECT_EQ(midiOutLongMsg(handle, &h.header, sizeof(MidiHdr)), c.result);
        if (c.result == MMSYSERR_NOERROR) {
            ASSERT_TRUE(recorder.waitFor(MOM_DONE, doneBefore + 1));
        }
        EXPECT_FALSE(h.header.dwFlags & MHDR_INQUEUE) << "a refused buffer stays the caller's";
        // Must come before the round ends, because h is destroyed there.
        EXPECT_EQ(midiOutUnprepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    }
    world.setSendObserver(device, nullptr);
    EXPECT_EQ(world.refusedLongCount(device), 1u);
    ASSERT_EQ(observed.size(), 2u) << "the refused one reached neither the device nor its log";
    EXPECT_EQ(observed[1].bytes, (std::vector<std::uint8_t>{0xF0, 0xF7}));
    EXPECT_EQ(world.sentTo(device).size(), 2u);
    EXPECT_EQ(midiOutShortMsg(handle, 0x7F3C90), MMSYSERR_NOERROR) << "short messages are not limited";
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

struct CompletionCase {
    MidiWorld::Completion mode;
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
};

class MidiWorldCompletionTest : public MidiWorldOutputTest,
                                public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(MidiWorldCompletionTest, DoneArrivesAsTheModeSays)
{
    // Set before the send, as it decides how that send is finished.
    world.setCompletion(GetParam().mode);
    openOutput();
    OwnedHeader h(std::vector<std::uint8_t>{0xF0, 1, 0xF7});
    ASSERT_EQ(midiOutPrepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    // Taken right after the send but judged only for Immediate. With Deferred the other thread may
    // or may not have finished by now, so its content proves nothing.
    const auto doneRightAway = recorder.of(MOM_DONE);

    switch (GetParam().mode) {
    case MidiWorld::Completion::Immediate:
        ASSERT_EQ(doneRightAway.size(), 1u) << "finished before the send returned";
        EXPECT_EQ(doneRightAway[0].thread, std::this_thread::get_id());
        break;
    case MidiWorld::Completion::Deferred:
        ASSERT_TRUE(recorder.waitFor(MOM_DONE, 1));
        // Only the thread is checked: a deferred completion must not run on the sender's.
        EXPECT_NE(recorder.of(MOM_DONE)[0].thread, std::this_thread::get_id());
        break;
    case MidiWorld::Completion::Held:
        // Waiting until the world is idle does not release held messages, so an empty list here
        // means held and not merely late.
        world.waitIdle();
        EXPECT_TRUE(recorder.of(MOM_DONE).empty());
        EXPECT_EQ(world.heldCount(), 1u);
        EXPECT_TRUE(h.header.dwFlags & MHDR_INQUEUE);
        EXPECT_EQ(midiOutUnprepareHeader(handle, &h.header, sizeof(MidiHdr)), MIDIERR_STILLPLAYING);
        // The completion may be reported from another thread, hence the wait.
        world.releaseHeld();
        ASSERT_TRUE(recorder.waitFor(MOM_DONE, 1));
        EXPECT_EQ(world.heldCount(), 0u);
        break;
    }
    // Whichever the mode, the end is the same: the header is done, no longer queued and free to be
    // unprepared. Each branch above has made sure that there is an entry to read.
    const auto done = recorder.of(MOM_DONE);
    EXPECT_EQ(done[0].param1, reinterpret_cast<std::uintptr_t>(&h.header));
    EXPECT_TRUE(h.header.dwFlags & MHDR_DONE);
    EXPECT_FALSE(h.header.dwFlags & MHDR_INQUEUE);
    EXPECT_EQ(midiOutUnprepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Modes, MidiWorldCompletionTest,
                         ::testing::Values(CompletionCase{MidiWorld::Completion::Immediate, "Immediate"},
                                           CompletionCase{MidiWorld::Completion::Deferred, "Deferred"},
                                           CompletionCase{MidiWorld::Completion::Held, "Held"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiWorldOutputTest, CloseWithMessagesPendingFailsUntilReset)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    OwnedHeader h(std::vector<std::uint8_t>{0xF0, 1, 0xF7});
    ASSERT_EQ(midiOutPrepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    // The refused close leaves the handle usable, so it can still be reset and closed properly.
    EXPECT_EQ(midiOutClose(handle), MIDIERR_STILLPLAYING);
    EXPECT_TRUE(world.isOpen(device));

    ASSERT_EQ(midiOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(world.heldCount(), 0u) << "reset hands back held messages too";
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    // Everything due reached the owner before the close returned, the close notice last.
    const auto all = recorder.all();
    // Exactly two, so the refused close sent no MOM_CLOSE of its own.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].message, MOM_DONE);
    EXPECT_EQ(all[1].message, MOM_CLOSE);
    EXPECT_FALSE(world.isOpen(device));
}

TEST_F(MidiWorldOutputTest, MapperTakesMessagesWhileAnyOutputExists)
{
    Recorder other;
    MidiOutHandle mapper = 0;
    EXPECT_EQ(midiOutOpen(&mapper, MIDI_MAPPER, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
              MIDIERR_NODEVICE);
    // The failed open leaves the handle as it was.
    EXPECT_EQ(mapper, 0u);
    world.plugOutput(spec("Synth"));
    ASSERT_EQ(midiOutOpen(&mapper, MIDI_MAPPER, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    MidiOutHandle second = 0;
    ASSERT_EQ(midiOutOpen(&second, MIDI_MAPPER, &Recorder::callback, other.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR)
        << "the mapper can be opened more than once";
    std::uint32_t id = 0;
    EXPECT_EQ(midiOutGetID(mapper, &id), MMSYSERR_NOERROR);
    // The handle reports the mapper's id and not the index of the output that exists.
    EXPECT_EQ(id, MIDI_MAPPER);
    ASSERT_EQ(midiOutShortMsg(mapper, 0x90), MMSYSERR_NOERROR);
    // The log is kept under the mapper's own id, for both of its handles together.
    EXPECT_EQ(world.sentTo(MidiWorld::MapperId), std::vector<MidiWorld::SentMessage>{MidiWorld::SentMessage::shortMessage(0x90)});
    EXPECT_EQ(midiOutClose(mapper), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(second), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOutputTest, InjectedSendErrorsLeaveNoTrace)
{
    openOutput();
    // Each injection waits for the next call of its own kind, so all three can be set up in
    // advance and do not disturb each other.
    world.injectError(MidiWorld::Op::OutShortMsg, MMSYSERR_NOTENABLED);
    world.injectError(MidiWorld::Op::OutPrepare, MMSYSERR_NOMEM);
    world.injectError(MidiWorld::Op::OutLongMsg, MIDIERR_NOTREADY);
    EXPECT_EQ(midiOutShortMsg(handle, 0x90), MMSYSERR_NOTENABLED);
    OwnedHeader h(std::vector<std::uint8_t>{0xF0, 0xF7});
    EXPECT_EQ(midiOutPrepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOMEM);
    // The injected error is used up, so this attempt works. It also gives the long send below a
    // prepared header, which leaves the injected error as the only reason to fail.
    ASSERT_EQ(midiOutPrepareHeader(handle, &h.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutLongMsg(handle, &h.header, sizeof(MidiHdr)), MIDIERR_NOTREADY);
    EXPECT_TRUE(world.sentTo(device).empty());
    // The header was not taken, so no completion is pending that could hold up the close.
    EXPECT_FALSE(h.header.dwFlags & MHDR_INQUEUE);
    EXPECT_EQ(midiOutShortMsg(handle, 0x91), MMSYSERR_NOERROR) << "each injection hits once";
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(MidiWorldOutputTest, InjectionCanTargetOneDevice)
{
    openOutput();
    const auto other = world.plugOutput(spec("Other"));
    MidiOutHandle otherHandle = 0;
    ASSERT_EQ(midiOutOpen(&otherHandle, 1, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // The last argument ties the error to one device. The send on the first output comes first and
    // would have met the error if it applied to every device.
    world.injectError(MidiWorld::Op::OutShortMsg, MMSYSERR_ERROR, 5, false, other);
    EXPECT_EQ(midiOutShortMsg(handle, 0x90), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(otherHandle, 0x90), MMSYSERR_ERROR);
    midiOutClose(otherHandle);
    midiOutClose(handle);
}

} // namespace
