/*
 * Sends messages through lanes of an output to a fake sequencer, whose room the tests shrink to
 * nothing and open again. A message goes straight out while the receiver takes it; otherwise it
 * waits in a queue that the output's own thread empties later, or is dropped or refused and
 * counted. Because of that thread, tests wait for the queue to empty or for a report before they
 * look at what arrived.
 */
#include "platform/host/AlsaOutput.h"
#include "foundation/MidiMessageLength.h"
#include "tests/platform/host/AlsaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace Platform;
using namespace AlsaTesting;
using ThreadTestSupport::eventually;

// Chooses the long form by the first byte alone, so the bytes must not be empty; anything not
// starting with F0 is packed into a single integer.
LoggedMidiMessage message(const Bytes& bytes)
{
    if (bytes.front() == 0xF0)
        return LoggedMidiMessage::longMessage(bytes);
    return LoggedMidiMessage::shortMessage(Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// Tests hold the output in a local variable, so it is destroyed, and its thread ended, before the
// sequencer and the report lines it uses.
class AlsaOutputTest : public ::testing::Test {
protected:
    FakeAlsaSequencer seq;
    ReportedLines reports;
    // The initialisers below call seq and use one another's results, so the order of declaration
    // must stay.
    const int synthClient = seq.addClient("Synth");
    const snd_seq_addr_t synth = seq.addPort(synthClient, "Synth In", kWritable);
    const int source = seq.createPort("devices out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC);

    // The backlog is a limit in events, not in messages or bytes; a long system exclusive takes up
    // several.
    std::unique_ptr<AlsaOutput> makeOutput(std::size_t backlog = 16384)
    {
        return std::make_unique<AlsaOutput>(seq, source, backlog, reports.sink());
    }
    // Joins system-exclusive chunks again, so that tests compare whole messages however many
    // events carried them.
    std::vector<Bytes> arrived(snd_seq_addr_t port) const { return joinedMessages(seq.received(port)); }
};

TEST_F(AlsaOutputTest, MessagesGoStraightOutWhenTheReceiverTakesThem)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(synth, "Synth In");
    const std::vector<Bytes> sent = {{0x90, 0x3C, 0x7F}, sysEx(1000), {0xC0, 0x05}, {0xF8}, {0x80, 0x3C, 0x40}};
    for (const Bytes& bytes : sent)
        output->send(*lane, message(bytes));

    EXPECT_EQ(arrived(synth), sent); // before send returned
    EXPECT_EQ(output->waitingEvents(), 0u);
    EXPECT_EQ(output->counts(*lane).dropped + output->counts(*lane).refused, 0u);
}

TEST_F(AlsaOutputTest, AFullReceiverMakesMessagesWaitInOrderNotTheSender)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    for (const int error : {-EAGAIN, -ENOMEM}) { // a program's full pool; a card's full buffer
        SCOPED_TRACE(error);
        // A new port for each error, so that what arrived in the first round does not count in the
        // second.
        const snd_seq_addr_t receiver = seq.addPort(synthClient, "Synth In " + std::to_string(error), kWritable);
        std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(receiver, "Synth In");
        seq.setOutputRoom(7, error); // it takes a few, then is full
        std::vector<Bytes> sent;
        for (std::size_t n = 0; n < 300; ++n) {
            // Messages 50, 150 and 250 are system exclusive of several events, which must stay
            // together and in place among the notes while they wait.
            sent.push_back(n % 100 == 50 ? sysEx(700, static_cast<std::uint8_t>(n)) : numbered(n));
            output->send(*lane, message(sent.back()));
        }
        // No race with the output thread: the room stays used up until it is opened below.
        EXPECT_GT(output->waitingEvents(), 0u);
        EXPECT_LT(seq.receivedCount(receiver), sent.size());
        seq.setOutputRoom(std::nullopt);
        ASSERT_TRUE(eventually([&] { return output->waitingEvents() == 0; }));
        EXPECT_EQ(arrived(receiver), sent);
        EXPECT_EQ(output->counts(*lane).dropped, 0u);
    }
}

TEST_F(AlsaOutputTest, WhenEvenTheQueueIsFullWholeMessagesAreDroppedCountedAndReported)
{
    // Room for ten events. Nine notes leave one place free, the three-event message does not fit,
    // and one more note fills the queue.
    std::unique_ptr<AlsaOutput> output = makeOutput(10);
    std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(synth, "Synth In");
    seq.setOutputRoom(0);
    std::vector<Bytes> kept;
    for (std::size_t n = 0; n < 9; ++n) {
        kept.push_back(numbered(n));
        output->send(*lane, message(kept.back()));
    }
    output->send(*lane, message(sysEx(600))); // three events: no room for all, so none goes
    // A message dropped for its size does not close the queue: a smaller one after it is still
    // accepted.
    kept.push_back(numbered(9));
    output->send(*lane, message(kept.back()));
    for (std::size_t n = 10; n < 15; ++n)
        output->send(*lane, message(numbered(n)));

    // One system exclusive and the five notes 10 to 14. Counting events instead would give 3 + 5 =
    // 8.
    EXPECT_EQ(output->counts(*lane).dropped, 6u);
    EXPECT_TRUE(reports.waitForTotal({"'Synth In'", "dropped"}, 6));
    seq.setOutputRoom(std::nullopt);
    ASSERT_TRUE(eventually([&] { return output->waitingEvents() == 0; }));
    EXPECT_EQ(arrived(synth), kept);
}

TEST_F(AlsaOutputTest, AReceiverThatIsGoneRefusesItsMessagesWhichAreCountedAndReported)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(synth, "Synth In");
    seq.setOutputRoom(0);
    output->send(*lane, message(sysEx(600)));
    output->send(*lane, message(numbered(1)));
    // The port must go before the room is opened, or the thread could still deliver the two
    // waiting messages.
    seq.removePort(synth);
    seq.setOutputRoom(std::nullopt);
    output->send(*lane, message(numbered(2)));

    // Waits for the reports first, since the thread meets the refusal of the queued messages in
    // its own time. The system exclusive counts once, though it is several events.
    EXPECT_TRUE(reports.waitForTotal({"'Synth In'", "refused"}, 3));
    EXPECT_EQ(output->counts(*lane).refused, 3u);
    EXPECT_EQ(output->waitingEvents(), 0u);
}

TEST_F(AlsaOutputTest, SubscribersGetEveryMessageAndOneThatCannotTakeItIsNotServedTwice)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    const int from = seq.createPort("From VNX.7 Mivano", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    const snd_seq_addr_t ours{FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(from)};
    const snd_seq_addr_t other = seq.addPort(seq.addClient("Recorder"), "Recorder In", kWritable);
    ASSERT_EQ(seq.subscribe(ours, synth), 0);
    ASSERT_EQ(seq.subscribe(ours, other), 0);
    std::shared_ptr<AlsaOutput::Lane> lane = output->openSubscribersLane(from, "From VNX.7 Mivano");

    output->send(*lane, message(numbered(1)));
    output->send(*lane, message(sysEx(300)));
    seq.setOutputRoom(0);
    // Dropped at once instead of queued: a later try would address all subscribers again,
    // including one that had already taken the message.
    output->send(*lane, message(numbered(2)));
    seq.setOutputRoom(std::nullopt);
    output->send(*lane, message(numbered(3)));

    const std::vector<Bytes> expected = {numbered(1), sysEx(300), numbered(3)};
    EXPECT_EQ(arrived(synth), expected);
    EXPECT_EQ(arrived(other), expected);
    // One for the message, not one for each of the two subscribers.
    EXPECT_EQ(output->counts(*lane).dropped, 1u);
    EXPECT_EQ(output->waitingEvents(), 0u);
    EXPECT_TRUE(reports.waitForTotal({"'From VNX.7 Mivano'", "dropped"}, 1));
}

TEST_F(AlsaOutputTest, AClosedLaneDropsWhatWaitsAndSendsNothingMore)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(synth, "Synth In");
    seq.setOutputRoom(0);
    output->send(*lane, message(numbered(1)));
    output->closeLane(*lane);
    EXPECT_EQ(output->waitingEvents(), 0u);
    seq.setOutputRoom(std::nullopt);
    // The test's shared pointer keeps the closed lane alive, so sending to it is allowed and
    // merely has no effect.
    output->send(*lane, message(numbered(2)));
    // Ending the thread before looking rules out a delivery that arrives after the check.
    output.reset(); // its thread ends
    EXPECT_TRUE(seq.received(synth).empty());
}

// A receiver found full is tried again after a pause, not in a loop that
// keeps a processor busy while it stays full.
TEST_F(AlsaOutputTest, AFullReceiverIsTriedAgainAfterAPauseNotInASpin)
{
    std::unique_ptr<AlsaOutput> output = makeOutput();
    std::shared_ptr<AlsaOutput::Lane> lane = output->openLane(synth, "Synth In");
    seq.setOutputRoom(0);
    output->send(*lane, message(numbered(1)));
    // A single refusal could come from send itself; three show that the thread is retrying.
    ASSERT_TRUE(eventually([&] { return seq.refusedOutputs() >= 3; })); // the thread tries again
    const std::size_t before = seq.refusedOutputs();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // what must not happen: a short wait of its own
    const auto tries = seq.refusedOutputs() - before;
    // Measured rather than taken as 100 ms, as a loaded machine may sleep longer, which allows
    // more tries. The clock is read after the tries, so the time covers them at that end; the 2
    // added below leaves slack for tries at the edges. Over 100 ms, 102 tries pass.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    // A try a millisecond at most; a spin makes thousands.
    EXPECT_LE(tries, static_cast<std::size_t>(waited.count()) + 2) << "over " << waited.count() << " ms";
    seq.setOutputRoom(std::nullopt);
    ASSERT_TRUE(eventually([&] { return output->waitingEvents() == 0; }));
}

} // namespace
