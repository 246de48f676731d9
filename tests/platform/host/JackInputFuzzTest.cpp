// The JACK bridge's input against any events another client may send: a
// deterministic randomized run through a real server, the bridge's delivery
// and the world's input, after which the input still works.

#include "tests/platform/host/JackBridgeTestSupport.h"
#include "tests/platform/MidiMessageJoinerRules.h"

#include <random>

namespace {

using namespace JackTesting;
using namespace std::chrono_literals;

class JackInputFuzzTest : public JackBridgeFixture {
protected:
    // Numbered notes after whatever came before: they must all arrive, in order.
    static std::vector<Bytes> numberedNotes(int count)
    {
        std::vector<Bytes> notes;
        for (int i = 0; i < count; ++i)
            notes.push_back({0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(1 + (i >> 7))});
        return notes;
    }

    static std::vector<Bytes> tail(const std::vector<Bytes>& messages, std::size_t count)
    {
        return {messages.end() - static_cast<std::ptrdiff_t>(std::min(count, messages.size())), messages.end()};
    }
};

TEST_F(JackInputFuzzTest, AnyEventsOfAnotherClientLeaveTheInputWorking)
{
    // At most 100 events a cycle, so the bridge's ring never overflows here.
    JackTestClient client(jack(), "Noise", {}, {"midi_out"}, 100);
    ASSERT_TRUE(client.isOpen()) << client.failure();
    ASSERT_TRUE(listed(client.port("midi_out"), true));
    // Buffers enough for every system-exclusive message the noise may hold.
    ProgramInput input(client.port("midi_out"), 2048, 256);
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(connected(client, "from " + client.port("midi_out")));

    // Events that once kept the input thread busy for ever: a message under
    // running status cut short, alone and after a clock.
    ASSERT_TRUE(client.send("midi_out", {0xB0, 0x07, 0x11, 0x12}));
    ASSERT_TRUE(client.send("midi_out", {0x90, 0x3C, 0x64, 0xF8, 0x3E}));
    ASSERT_TRUE(client.send("midi_out", {0x80, 0x3C, 0x00}));
    ASSERT_TRUE(input.waitForCount(4));
    EXPECT_EQ(input.messages(), (std::vector<Bytes>{{0xB0, 0x07, 0x11}, {0x90, 0x3C, 0x64}, {0xF8}, {0x80, 0x3C, 0x00}}));

    std::mt19937 random(18122026);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int count = 0; count < 3000; ++count) {
        Bytes event;
        for (int size = pick(1, 24); size > 0; --size) {
            const std::uint8_t kinds[] = {0x90, 0xB0, 0xC0, 0xF0, 0xF7, 0xF8, 0xF2, 0xF4};
            event.push_back(pick(0, 2) == 0 ? kinds[pick(0, 7)] : static_cast<std::uint8_t>(pick(0, 0xFF)));
        }
        ASSERT_TRUE(client.send("midi_out", event));
    }
    const std::vector<Bytes> notes = numberedNotes(300);
    for (const Bytes& note : notes)
        ASSERT_TRUE(client.send("midi_out", note));

    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return tail(input.messages(), notes.size()) == notes; }, 60s))
        << input.messages().size() << " messages arrived";
    for (const Bytes& message : input.messages())
        ASSERT_EQ(JoinerTesting::malformed(message, Platform::MidiMessageJoiner::kLongestSysEx), "");
    EXPECT_GT(bridge->counts().dropped, 0u) << "what made no message is counted";
    EXPECT_EQ(bridge->counts().lost, 0u);
}

} // namespace
