// Sends to one output from a real-time thread and a thread of normal priority
// that share a processor.

#include "MidiWorldTestSupport.h"
#include "platform/midiworld/SessionMessageLimit.h"
#include "tests/foundation/PriorityInversion.h"
#include "tests/foundation/RealTimeContention.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::OwnedHeader;

class MidiWorldRealTimeSendConcurrencyTest : public MidiWorldFixture {};

// What a real-time thread of the program (the runtime dispatcher) does while
// a translation of normal priority sends to the same output: the real-time
// send must not wait for long for a sender it preempted inside the output's
// lock (a spinning wait stalled it for about a second).
TEST_F(MidiWorldRealTimeSendConcurrencyTest, ARealTimeSendIsNotStalledByAPreemptedSenderOfNormalPriority)
{
    // The output keeps its latest messages, as while the program runs (an
    // unlimited log, as tests of the world keep, grows under the send lock).
    SessionMessageLimit kept;
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    MidiOutHandle handle = 0;
    ASSERT_EQ(midiOutOpen(&handle, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    std::atomic<long> refused{0};
    constexpr int kRounds = 400;
    const auto result = ThreadTestSupport::runRealTimeContention(
        [&] {
            if (midiOutShortMsg(handle, 0x403C90) != MMSYSERR_NOERROR)
                ++refused;
        },
        [&] {
            if (midiOutShortMsg(handle, 0x7F3C91) != MMSYSERR_NOERROR)
                ++refused;
        },
        kRounds);
    if (!result.skipReason.empty())
        GTEST_SKIP() << result.skipReason;
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(result.realTimeCalls, kRounds);
    EXPECT_GT(result.normalCalls, 0);
    // A liveness bound, far above the microseconds a send takes.
    RecordProperty("longestRealTimeCallMicroseconds",
                   static_cast<int>(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall) * 1000));
    EXPECT_LT(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall), 100.0) << "longest real-time call, ms";
    EXPECT_EQ(world.sentCount(device), static_cast<std::uint64_t>(kRounds + result.normalCalls));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

// A long message takes the world's lock, which threads of normal priority
// hold too (the world's own, an open or a close of the program's). A
// real-time sender that finds it held lends the holder its priority, so busy
// real-time work of lower priority does not keep the send waiting.
TEST_F(MidiWorldRealTimeSendConcurrencyTest, ARealTimeLongSendLendsItsPriorityToAHolderOfTheWorldsLock)
{
    // Runs under the world's lock on the thread of normal priority.
    const std::function<void()>* insideTheLock = nullptr;
    MidiWorld::DeviceSpec limited = spec("Limited");
    limited.longestLongMessage = 2;
    limited.refusedLong = [&insideTheLock] { (*insideTheLock)(); };
    world.plugOutput(limited);
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    world.setCompletion(MidiWorld::Completion::Immediate);
    MidiOutHandle limitedHandle = 0;
    MidiOutHandle handle = 0;
    ASSERT_EQ(midiOutOpen(&limitedHandle, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&handle, 1, nullptr, 0, 0), MMSYSERR_NOERROR);
    OwnedHeader tooLong(std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7});
    OwnedHeader sysex(std::vector<std::uint8_t>{0xF0, 0x7D, 0x01, 0xF7});
    ASSERT_EQ(midiOutPrepareHeader(limitedHandle, &tooLong.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutPrepareHeader(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    std::atomic<long> failed{0};
    constexpr int kRounds = 10;
    const auto result = ThreadTestSupport::runAgainstPreemptedHolder(
        [&](const std::function<void()>& whileHeld) {
            insideTheLock = &whileHeld;
            if (midiOutLongMsg(limitedHandle, &tooLong.header, sizeof(MidiHdr)) != MMSYSERR_INVALPARAM)
                ++failed;
        },
        [&] {
            if (midiOutLongMsg(handle, &sysex.header, sizeof(MidiHdr)) != MMSYSERR_NOERROR)
                ++failed;
        },
        kRounds);
    if (!result.skipReason.empty())
        GTEST_SKIP() << result.skipReason;
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(result.realTimeCalls, kRounds);
    // Far below the busy thread's spin, which a lock that lends no priority waits out.
    RecordProperty("longestRealTimeCallMicroseconds",
                   static_cast<int>(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall) * 1000));
    EXPECT_LT(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall), 100.0) << "longest real-time call, ms";
    EXPECT_EQ(world.sentCount(device), static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(midiOutUnprepareHeader(handle, &sysex.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutUnprepareHeader(limitedHandle, &tooLong.header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(limitedHandle), MMSYSERR_NOERROR);
}

} // namespace
