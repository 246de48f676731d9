// An input handle's lane delivers the short messages waiting in a row in one
// go, with the world's lock released, and sleeps when it has nothing to do.
// These tests hold the lane inside a callback so that the next messages pile
// up and go as one batch, and change the handle while the batch is out.

#include "MidiWorldTestSupport.h"
#include "tests/foundation/CallbackGate.h"
#include "tests/foundation/TestDeadlines.h"

#include <ostream>
#include <stdexcept>
#include <thread>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::Notification;
using MidiWorldTesting::Recorder;

using Gate = ThreadTestSupport::CallbackGate;

class MidiWorldInputLaneTest : public MidiWorldFixture {
protected:
    static constexpr std::uint8_t kNotes = 100;
    Recorder recorder;
    MidiInHandle handle = 0;
    MidiWorld::DeviceId device = 0;

    void SetUp() override
    {
        MidiWorldFixture::SetUp();
        device = world.plugInput(spec("In"));
        ASSERT_EQ(midiInOpen(&handle, 0, &Recorder::callback, recorder.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    }

    void TearDown() override
    {
        world.waitIdle();
        recorder.onCallback = nullptr;
        midiInClose(handle);
        MidiWorldFixture::TearDown();
    }

    static std::uint32_t noteOn(std::uint8_t note) { return 0x7F0090u | (static_cast<std::uint32_t>(note) << 8); }

    // Note 0 alone, then, while its callback is held, notes 1 to kNotes - 1:
    // these go as one batch once note 0's callback returns.
    void feedBehindHeldFirstNote(Gate& first)
    {
        world.feedShort(device, 0x90, 0, 0x7F);
        ASSERT_TRUE(first.waitUntilHeld());
        for (std::uint8_t note = 1; note < kNotes; ++note)
            world.feedShort(device, 0x90, note, 0x7F);
        first.release();
    }

    std::vector<std::uint32_t> deliveredNotes()
    {
        std::vector<std::uint32_t> notes;
        for (const Notification& n : recorder.of(MIM_DATA))
            notes.push_back(static_cast<std::uint32_t>(n.param1));
        return notes;
    }
};

enum class Change { Stop, Reset, Unplug, StopAndStart };

struct BatchCase {
    const char* name;
    Change change;
    bool restDelivered; // the notes after the one in its callback
};

std::ostream& operator<<(std::ostream& out, const BatchCase& c) { return out << c.name; }

class MidiWorldInputLaneChangeTest : public MidiWorldInputLaneTest,
                                     public ::testing::WithParamInterface<BatchCase> {};

// The handle is changed while the batch's first note is in its callback:
// what the handle allows from then on decides the rest, exactly as if each
// note had been taken on its own.
TEST_P(MidiWorldInputLaneChangeTest, AChangeWhileABatchIsOutDecidesItsRest)
{
    const BatchCase& c = GetParam();
    Gate first;
    Gate batch;
    recorder.onCallback = [&](const Notification& n) {
        if (n.message != MIM_DATA)
            return;
        if (n.param1 == noteOn(0))
            first.holdHere();
        else if (n.param1 == noteOn(1))
            batch.holdHere();
    };
    feedBehindHeldFirstNote(first);
    ASSERT_TRUE(batch.waitUntilHeld());
    switch (c.change) {
    case Change::Stop:
        ASSERT_EQ(midiInStop(handle), MMSYSERR_NOERROR);
        break;
    case Change::Reset:
        ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
        break;
    case Change::Unplug:
        ASSERT_TRUE(world.unplug(device));
        break;
    case Change::StopAndStart:
        ASSERT_EQ(midiInStop(handle), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
        break;
    }
    batch.release();
    world.waitIdle();

    std::vector<std::uint32_t> expected;
    const std::uint8_t last = c.restDelivered ? kNotes : 2;
    for (std::uint8_t note = 0; note < last; ++note)
        expected.push_back(noteOn(note));
    EXPECT_EQ(deliveredNotes(), expected);
    EXPECT_EQ(world.ignoredMessages(device), c.restDelivered ? 0u : kNotes - 2u);
}

INSTANTIATE_TEST_SUITE_P(Changes, MidiWorldInputLaneChangeTest,
                         ::testing::Values(BatchCase{"Stop", Change::Stop, false},
                                           BatchCase{"Reset", Change::Reset, false},
                                           BatchCase{"Unplug", Change::Unplug, false},
                                           BatchCase{"StopAndStart", Change::StopAndStart, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

TEST_F(MidiWorldInputLaneTest, ACallbackThatThrowsInABatchCostsOnlyItsOwnMessage)
{
    Gate first;
    recorder.onCallback = [&](const Notification& n) {
        if (n.message != MIM_DATA)
            return;
        if (n.param1 == noteOn(0))
            first.holdHere();
        else if ((n.param1 >> 8 & 1) != 0)
            throw std::runtime_error("odd note");
    };
    feedBehindHeldFirstNote(first);
    world.waitIdle();

    std::vector<std::uint32_t> expected;
    for (std::uint8_t note = 0; note < kNotes; note += 2)
        expected.push_back(noteOn(note));
    EXPECT_EQ(deliveredNotes(), expected);
    EXPECT_EQ(world.escapedCallbackExceptions(), kNotes / 2u);
}

// Feeders race the lane going to sleep: each round waits until the lane has
// delivered everything, so the next message often comes just as it sleeps.
// A lost wake-up leaves a message undelivered and the wait runs out.
TEST_F(MidiWorldInputLaneTest, AMessageFedWhileTheLaneFallsAsleepIsDelivered)
{
    constexpr int kFeeders = 2;
    constexpr int kRounds = 500;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> feeders;
        for (int f = 0; f < kFeeders; ++f)
            feeders.emplace_back([&, f] {
                world.feedShort(device, 0x90, static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(round % 128));
            });
        for (std::thread& t : feeders)
            t.join();
        ASSERT_TRUE(recorder.waitFor(MIM_DATA, static_cast<std::size_t>((round + 1) * kFeeders),
                                     TestDeadlines::kEventDeadline))
            << "round " << round;
    }
    const auto data = recorder.of(MIM_DATA);
    ASSERT_EQ(data.size(), static_cast<std::size_t>(kRounds * kFeeders)) << "nothing doubled";
    // Each feeder's messages arrive in the order it fed them.
    for (int f = 0; f < kFeeders; ++f) {
        int round = 0;
        for (const Notification& n : data) {
            if ((n.param1 >> 8 & 0x7F) == static_cast<std::uintptr_t>(f)) {
                EXPECT_EQ(n.param1 >> 16, static_cast<std::uintptr_t>(round % 128));
                ++round;
            }
        }
        EXPECT_EQ(round, kRounds);
    }
}

} // namespace
