// Sends to one output from a real-time thread and a thread of normal priority
// that share a processor.

#include "MidiWorldTestSupport.h"
#include "platform/midiworld/SessionMessageLimit.h"
#include "tests/foundation/RealTimeContention.h"

#include <atomic>
#include <chrono>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;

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
    EXPECT_LT(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall), 100.0) << "longest real-time call, ms";
    EXPECT_EQ(world.sentCount(device), static_cast<std::uint64_t>(kRounds + result.normalCalls));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

} // namespace
