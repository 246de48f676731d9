// What a real-time sender meets in the output to the sequencer: it allocates
// nothing, whatever becomes of its message, and a holder of normal priority of
// a lock it needs is lent its priority.

#include "platform/host/AlsaOutput.h"
#include "foundation/MidiMessageLength.h"
#include "tests/foundation/AllocationCount.h"
#include "tests/foundation/PriorityInversion.h"
#include "tests/platform/host/AlsaTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace Platform {

// The locks the output thread takes, for a test to hold.
struct AlsaOutputInside {
    static auto& threadLock(AlsaOutput& output) { return output.threadLock; }
    static auto& outputLock(AlsaOutput& output) { return output.outputLock; }
};

} // namespace Platform

namespace {

using namespace Platform;
using namespace AlsaTesting;

LoggedMidiMessage message(const Bytes& bytes)
{
    if (bytes.front() == 0xF0)
        return LoggedMidiMessage::longMessage(bytes);
    return LoggedMidiMessage::shortMessage(Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

class AlsaOutputRealTimeTest : public ::testing::Test {
protected:
    AlsaOutputRealTimeTest() { seq.keepReceived(false); } // the fake's record allocates, not the output

    FakeAlsaSequencer seq;
    ReportedLines reports;
    const int synthClient = seq.addClient("Synth");
    const snd_seq_addr_t synth = seq.addPort(synthClient, "Synth In", kWritable);
    const snd_seq_addr_t deck = seq.addPort(seq.addClient("Deck", 1), "Deck MIDI 1", kWritable);
    const int source = seq.createPort("devices out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
};

// Notes and system-exclusive messages of one and of several events.
std::vector<LoggedMidiMessage> mixedMessages(std::size_t count)
{
    std::vector<LoggedMidiMessage> messages;
    for (std::size_t n = 0; n < count; ++n)
        messages.push_back(message(n % 4 == 3 ? sysEx(n % 8 == 3 ? 100 : 700, static_cast<std::uint8_t>(n))
                                              : numbered(n)));
    return messages;
}

TEST_F(AlsaOutputRealTimeTest, ASendAllocatesNothingWhereverItsMessageGoes)
{
    if (!ThreadTestSupport::allocationsCanBeCounted())
        GTEST_SKIP() << "allocations cannot be counted without the sanitizer runtime";
    struct Case {
        const char* what;
        std::size_t backlogLimit;
        std::size_t cardBacklogBytes;
        // Sets the receiver up and opens its lane.
        std::function<std::shared_ptr<AlsaOutput::Lane>(AlsaOutput&)> open;
    };
    const int subscribed = seq.createPort("From VNX.7 Mivano", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_EQ(seq.subscribe({FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(subscribed)}, synth), 0);
    const Case cases[] = {
        {"straight out", 16384, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) { return output.openLane(synth, "Synth In"); }},
        {"a full program: queued, behind what waits", 16384, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) {
             seq.setOutputRoom(0);
             return output.openLane(synth, "Synth In");
         }},
        {"a full card buffer", 16384, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) {
             seq.setOutputRoom(0, -ENOMEM);
             return output.openLane(synth, "Synth In");
         }},
        {"a program's queue so full that messages are dropped", 20, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) {
             seq.setOutputRoom(0);
             return output.openLane(synth, "Synth In");
         }},
        {"a card's pace, then its byte bound", 16384, 3000,
         [&](AlsaOutput& output) { return output.openCardLane(deck, "Deck MIDI 1", 0); }},
        {"a receiver that refuses", 16384, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) {
             seq.setOutputRoom(0, -ENOENT);
             return output.openLane(synth, "Synth In");
         }},
        {"subscribers that cannot take it", 16384, AlsaOutput::kCardBacklogBytes,
         [&](AlsaOutput& output) {
             seq.setOutputRoom(0);
             return output.openSubscribersLane(subscribed, "From VNX.7 Mivano");
         }},
    };
    const std::vector<LoggedMidiMessage> warmUp = mixedMessages(8);
    const std::vector<LoggedMidiMessage> messages = mixedMessages(200);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        seq.setOutputRoom(std::nullopt);
        AlsaOutput output(seq, source, test.backlogLimit, reports.sink(), test.cardBacklogBytes);
        // The fake's decoder grows to the longest event once.
        std::shared_ptr<AlsaOutput::Lane> warm = output.openLane(synth, "Synth In");
        for (const LoggedMidiMessage& sent : warmUp)
            output.send(*warm, sent);
        std::shared_ptr<AlsaOutput::Lane> lane = test.open(output);

        const long allocations = ThreadTestSupport::allocationsOf([&] {
            for (const LoggedMidiMessage& sent : messages)
                output.send(*lane, sent);
        });
        EXPECT_EQ(allocations, 0);
        seq.setOutputRoom(std::nullopt);
        output.closeLane(*lane);
    }
}

// A real-time sender whose message must wait wakes the output thread; a
// holder of normal priority of a lock that wake needs, preempted by busy
// real-time work of lower priority, must be lent the sender's priority.
TEST_F(AlsaOutputRealTimeTest, ARealTimeSenderIsNotStalledByAPreemptedHolderOfTheOutputsLocks)
{
    struct Case {
        const char* what;
        std::function<void(AlsaOutput&, const std::function<void()>&)> hold;
    };
    const Case cases[] = {
        {"the output thread's list",
         [](AlsaOutput& output, const std::function<void()>& whileHeld) {
             auto& lock = AlsaOutputInside::threadLock(output);
             std::lock_guard<std::remove_reference_t<decltype(lock)>> hold(lock);
             whileHeld();
         }},
        {"the sequencer's output",
         [](AlsaOutput& output, const std::function<void()>& whileHeld) {
             Tr::ZLockGuard hold(AlsaOutputInside::outputLock(output));
             whileHeld();
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        seq.setOutputRoom(std::nullopt);
        AlsaOutput output(seq, source, 16384, reports.sink());
        // A lane of its own for each send, so that every one finds its
        // receiver full and wakes the output thread.
        std::vector<std::shared_ptr<AlsaOutput::Lane>> lanes;
        constexpr int kRounds = 10;
        for (int n = 0; n < kRounds; ++n)
            lanes.push_back(output.openLane(seq.addPort(synthClient, "In " + std::to_string(n), kWritable), "In"));
        const std::vector<LoggedMidiMessage> messages = mixedMessages(kRounds);
        seq.setOutputRoom(0);
        int round = 0;
        const auto result = ThreadTestSupport::runAgainstPreemptedHolder(
            [&](const std::function<void()>& whileHeld) { test.hold(output, whileHeld); },
            [&] {
                output.send(*lanes[static_cast<std::size_t>(round)], messages[static_cast<std::size_t>(round)]);
                ++round;
            },
            kRounds);
        seq.setOutputRoom(std::nullopt);
        if (!result.skipReason.empty())
            GTEST_SKIP() << result.skipReason;
        EXPECT_EQ(result.realTimeCalls, kRounds);
        RecordProperty("longestRealTimeCallMicroseconds",
                       static_cast<int>(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall) * 1000));
        // Far below the busy thread's spin, which a lock that lends no priority waits out.
        EXPECT_LT(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall), 100.0) << "longest real-time call, ms";
        EXPECT_TRUE(ThreadTestSupport::eventually([&] { return output.waitingEvents() == 0; }));
    }
}

} // namespace
