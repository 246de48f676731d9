/*
 * Checks that MidiMessageJoiner turns events, which may hold several messages or parts of one,
 * into whole messages. Events are fed in order through add(), whose results are summed as the
 * count of dropped bytes while a Collected sink keeps what came out. Fixed cases pin down exact
 * results, a random stream of valid messages must come back unchanged, and wholly random bytes are
 * held to checkJoinerRules() alone.
 */
#include "platform/midiworld/MidiMessageJoiner.h"

#include "tests/platform/MidiMessageJoinerRules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using Platform::MidiMessageJoiner;
using namespace JoinerTesting;

TEST(MidiMessageJoinerTest, EventsBecomeWholeMessages)
{
    // The dropped count covers given bytes only. In B0 07 11 12 the last byte begins a second
    // message under running status, whose repeated status was never given, so 1 is dropped and not
    // 2. Running status ends with its event, while an unfinished system-exclusive message goes on
    // in the next event of its source.
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<Bytes> messages;
        std::size_t dropped;
        std::size_t waiting = 0; // bytes of source 1 still unfinished
        // The limit counts F0 and F7 too: with 8, F0 1 2 3 4 5 6 F7 still fits. In the case that
        // runs on to 9, everything from F0 to F7 but the clock inside is dropped, 6 + 3 + 2 = 11
        // bytes.
        std::size_t longest = MidiMessageJoiner::kLongestSysEx;
    } cases[] = {
        {"an empty event", {{1, {}}}, {}, 0},
        {"one note", {{1, {0x90, 0x3C, 0x7F}}}, {{0x90, 0x3C, 0x7F}}, 0},
        {"short messages of every length in one event", {{1, {0x90, 0x3C, 0x7F, 0xC0, 0x05, 0xF6, 0xF2, 0x10, 0x20}}},
         {{0x90, 0x3C, 0x7F}, {0xC0, 0x05}, {0xF6}, {0xF2, 0x10, 0x20}}, 0},
        {"a clock", {{1, {0xF8}}}, {{0xF8}}, 0},
        {"running status in an event", {{1, {0x90, 0x3C, 0x7F, 0x3E, 0x00, 0x40, 0x10}}},
         {{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x00}, {0x90, 0x40, 0x10}}, 0},
        {"running status on after a clock", {{1, {0xB0, 0x07, 0x10, 0xF8, 0x07, 0x11}}},
         {{0xB0, 0x07, 0x10}, {0xF8}, {0xB0, 0x07, 0x11}}, 0},
        {"running status cut short", {{1, {0xB0, 0x07, 0x11, 0x12}}}, {{0xB0, 0x07, 0x11}}, 1},
        {"running status cut short after a clock", {{1, {0x90, 0x3C, 0x64, 0xF8, 0x3E}}},
         {{0x90, 0x3C, 0x64}, {0xF8}}, 1},
        {"running status at the start of an event", {{1, {0x90, 0x3C, 0x7F}}, {1, {0x3E, 0x00}}}, {{0x90, 0x3C, 0x7F}}, 2},
        {"running status ended by a system message", {{1, {0x90, 0x3C, 0x7F, 0xF3, 0x01, 0x3E, 0x00}}},
         {{0x90, 0x3C, 0x7F}, {0xF3, 0x01}}, 2},
        {"lone data bytes before a message", {{1, {0x3C, 0x7F, 0x80, 0x3C, 0x40}}}, {{0x80, 0x3C, 0x40}}, 2},
        {"a note cut short by the end of its event", {{1, {0x90, 0x3C}}, {1, {0x40}}}, {}, 3},
        {"a note cut short by a status", {{1, {0x90, 0x3C, 0xC0, 0x05}}}, {{0xC0, 0x05}}, 2},
        {"a clock in the middle of a note", {{1, {0x90, 0xF8, 0x3C, 0xFE, 0x64}}}, {{0xF8}, {0xFE}, {0x90, 0x3C, 0x64}}, 0},
        {"an end that ends nothing", {{1, {0xF7}}}, {}, 1},
        {"undefined statuses", {{1, {0xF4, 0x01, 0xF5, 0x90, 0x3C, 0x7F}}}, {{0x90, 0x3C, 0x7F}}, 3},
        {"a whole system-exclusive message", {{1, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}},
         {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}, 0},
        {"system exclusive in three pieces", {{1, {0xF0, 0x01, 0x02}}, {1, {0x03, 0x04}}, {1, {0x05, 0xF7}}},
         {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}}, 0},
        {"system exclusive waiting for its end", {{1, {0xF0, 0x01}}, {1, {0x02}}}, {}, 0, 3},
        {"clocks inside system exclusive", {{1, {0xF0, 0x01, 0xF8}}, {1, {0xF8}}, {1, {0x02, 0xFA, 0xF7}}},
         {{0xF8}, {0xF8}, {0xFA}, {0xF0, 0x01, 0x02, 0xF7}}, 0},
        {"a message after system exclusive", {{1, {0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x40}}},
         {{0xF0, 0x01, 0xF7}, {0x80, 0x3C, 0x40}}, 0},
        {"system exclusive cut off by a note", {{1, {0xF0, 0x01, 0x02}}, {1, {0x90, 0x3C, 0x7F}}, {1, {0x03, 0xF7}}},
         {{0x90, 0x3C, 0x7F}}, 3 + 2},
        {"system exclusive cut off by another", {{1, {0xF0, 0x01, 0x02}}, {1, {0xF0, 0x03, 0xF7}}}, {{0xF0, 0x03, 0xF7}}, 3},
        {"system exclusive cut off inside its event", {{1, {0xF0, 0x01, 0xC0, 0x05}}}, {{0xC0, 0x05}}, 2},
        {"two sources between each other",
         {{1, {0xF0, 0x11}}, {2, {0xF0, 0x21}}, {2, {0x22, 0xF7}}, {3, {0x90, 0x3C, 0x7F}}, {1, {0x12, 0xF7}}},
         {{0xF0, 0x21, 0x22, 0xF7}, {0x90, 0x3C, 0x7F}, {0xF0, 0x11, 0x12, 0xF7}}, 0},
        {"system exclusive as long as the longest kept", {{1, {0xF0, 1, 2, 3}}, {1, {4, 5, 6, 0xF7}}},
         {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}}, 0, 0, 8},
        {"system exclusive longer than the longest kept, then a note",
         {{1, {0xF0, 1, 2, 3, 4, 5}}, {1, {6, 0xF8, 7, 8}}, {1, {9, 0xF7, 0x90, 0x3C, 0x7F}}},
         {{0xF8}, {0x90, 0x3C, 0x7F}}, 11, 0, 8},
        {"the rest of one too long cut off by a note", {{1, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x3C, 0x7F, 0xF7}}},
         {{0x90, 0x3C, 0x7F}}, 10, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiMessageJoiner joiner(c.longest);
        Collected collected;
        std::size_t dropped = 0;
        for (const Piece& piece : c.pieces)
            dropped += joiner.add(piece.source, piece.bytes.data(), piece.bytes.size(), collected);
        EXPECT_EQ(collected.messages, c.messages);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(joiner.unfinishedBytes(1), c.waiting);
        // Feeds the same pieces to a second joiner under the general rules, so the table also
        // shows that the rules accept correct results.
        EXPECT_EQ(checkJoinerRules(c.pieces, c.longest), "");
    }
}

TEST(MidiMessageJoinerTest, UnfinishedMessagesAreDroppedOnRequestAndTheSourcesStartAfresh)
{
    MidiMessageJoiner joiner;
    Collected collected;
    // Two halves of one message: start stays unfinished by itself, and end alone is 2 bytes to
    // drop. The dropped count therefore tells whether a source was still waiting.
    const Bytes start = {0xF0, 0x01};
    const Bytes end = {0x02, 0xF7};
    const Bytes whole = {0xF0, 0x03, 0xF7};

    // One source goes away.
    joiner.add(0x0102, start.data(), start.size(), collected);
    joiner.add(0x0203, start.data(), start.size(), collected);
    // Picks sources by their upper bits: 0x0102 >> 8 is 1 and is forgotten, 0x0203 >> 8 is 2 and
    // stays, so only the second is completed by end.
    joiner.forgetIf([](std::uint32_t source) { return (source >> 8) == 0x01; });
    EXPECT_EQ(joiner.add(0x0102, end.data(), end.size(), collected), 2u);
    EXPECT_EQ(joiner.add(0x0203, end.data(), end.size(), collected), 0u);
    EXPECT_EQ(collected.messages, std::vector<Bytes>{(Bytes{0xF0, 0x01, 0x02, 0xF7})});

    // Input lost on the way: nothing unfinished is continued by what comes next.
    collected.messages.clear();
    joiner.add(1, start.data(), start.size(), collected);
    joiner.add(2, start.data(), start.size(), collected);
    EXPECT_EQ(joiner.reset(), 4u);
    EXPECT_EQ(joiner.unfinishedBytes(1) + joiner.unfinishedBytes(2), 0u);
    EXPECT_EQ(joiner.add(1, end.data(), end.size(), collected), 2u);
    EXPECT_EQ(joiner.add(2, whole.data(), whole.size(), collected), 0u);
    EXPECT_EQ(collected.messages, std::vector<Bytes>{whole});
}

TEST(MidiMessageJoinerTest, SystemExclusiveOfTheLongestSizeKeptArrivesWhole)
{
    MidiMessageJoiner joiner;
    // The first and last bytes are overwritten below, so the size with F0 and F7 is exactly the
    // limit.
    Bytes whole(MidiMessageJoiner::kLongestSysEx, 0x55);
    whole.front() = 0xF0;
    whole.back() = 0xF7;
    Collected collected;
    // In pieces of the size the ALSA kernel cuts them to.
    for (std::size_t at = 0; at < whole.size(); at += 256)
        EXPECT_EQ(joiner.add(whole.data() + at, std::min<std::size_t>(256, whole.size() - at), collected), 0u);
    // Only the last piece holds F7, so one message comes out after all of them.
    ASSERT_EQ(collected.messages.size(), 1u);
    EXPECT_EQ(collected.messages[0], whole);

    // One byte more is too long.
    whole.insert(whole.begin() + 1, 0x55);
    collected.messages.clear();
    EXPECT_EQ(joiner.add(whole.data(), whole.size(), collected), whole.size());
    EXPECT_TRUE(collected.messages.empty());
}

// Streams of whole messages, cut into events anywhere a system-exclusive
// message may be cut, with real-time bytes anywhere: every message comes out
// as it went in, in the order it was completed, and nothing is dropped.
TEST(MidiMessageJoinerTest, RandomWholeMessagesComeOutAsTheyWentIn)
{
    // The fixed seed makes every run repeat the same rounds with a given standard library, so the
    // round number in a failure is enough to find it again.
    std::mt19937 random(20261217);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 300; ++round) {
        std::vector<Piece> pieces;
        std::vector<Bytes> expected;
        Bytes event;
        // The status the joiner should be remembering at this point of the event, 0 for none.
        std::uint8_t running = 0;
        // Closes the event being built. running is cleared because running status does not last
        // into the next event, so the next message has to carry its status.
        auto cut = [&] {
            pieces.push_back({1, event});
            event.clear();
            running = 0;
        };
        for (int count = pick(1, 40); count > 0; --count) {
            Bytes message;
            if (pick(0, 5) == 0) {
                message.push_back(0xF0);
                for (int i = pick(0, 300); i > 0; --i)
                    message.push_back(static_cast<std::uint8_t>(pick(0, 0x7F)));
                message.push_back(0xF7);
            } else {
                // F4, F5 and F7 are left out, since the joiner drops them and this test expects
                // nothing dropped.
                const std::uint8_t statuses[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF1, 0xF2, 0xF3, 0xF6};
                std::uint8_t status = statuses[pick(0, 10)];
                if (status < 0xF0)
                    status = static_cast<std::uint8_t>(status | pick(0, 15));
                message.push_back(status);
                for (int i = 1; i < Tr::midiMessageLength(status); ++i)
                    message.push_back(static_cast<std::uint8_t>(pick(0, 0x7F)));
            }
            // What is sent: the status left out under running status.
            Bytes sent = message;
            // F0 never equals running, which holds only statuses below F0, so system exclusive
            // keeps its first byte. A message sent without its status is still expected with it.
            const bool repeat = message[0] == running && pick(0, 1) == 0;
            if (repeat)
                sent.erase(sent.begin());
            running = message[0] < 0xF0 ? message[0] : 0;
            // Real-time bytes in between: each arrives before the message it is in.
            for (int i = pick(0, 2); i > 0; --i)
                sent.insert(sent.begin() + pick(0, static_cast<int>(sent.size()) - 1),
                            static_cast<std::uint8_t>(pick(0xF8, 0xFF)));
            // The real-time bytes were put in before the last byte at the latest, so each comes
            // out before the message completes: 90 F8 3C 7F gives F8, then 90 3C 7F.
            for (std::uint8_t byte : sent)
                if (byte >= 0xF8)
                    expected.push_back({byte});
            expected.push_back(message);
            for (std::size_t i = 0; i < sent.size(); ++i) {
                event.push_back(sent[i]);
                // Only system exclusive may go on in the next event.
                if (message[0] == 0xF0 && i + 1 < sent.size() && pick(0, 40) == 0)
                    cut();
            }
            // Between messages an event may end, whatever kind the message was.
            if (pick(0, 3) == 0)
                cut();
        }
        // Hands over what was built since the last cut. The event may be empty, which must change
        // nothing.
        cut();
        MidiMessageJoiner joiner;
        Collected collected;
        std::size_t dropped = 0;
        for (const Piece& piece : pieces)
            dropped += joiner.add(piece.source, piece.bytes.data(), piece.bytes.size(), collected);
        ASSERT_EQ(collected.messages, expected) << "round " << round;
        ASSERT_EQ(dropped, 0u) << "round " << round;
    }
}

// Any bytes at all, in events of any size from a few sources, now and then
// with the unfinished messages dropped: the rules hold (a deterministic
// fuzz run; the fuzz target in tests/fuzz runs the same checks unbounded).
TEST(MidiMessageJoinerTest, AnyBytesKeepTheRules)
{
    std::mt19937 random(17122026);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Limits the time as well as the rounds, so a slow machine ends early without failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    for (; rounds < 3000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        std::vector<Piece> pieces;
        for (int count = pick(1, 30); count > 0; --count) {
            if (pick(0, 50) == 0) {
                pieces.push_back({0, {}, true});
                continue;
            }
            Piece piece{static_cast<std::uint32_t>(pick(1, 3)), {}, false};
            for (int size = pick(0, 24); size > 0; --size) {
                // Mostly data, with the bytes that change the joiner's course often among them.
                const std::uint8_t kinds[] = {0x90, 0xB0, 0xC0, 0xF0, 0xF7, 0xF8, 0xF2, 0xF4};
                piece.bytes.push_back(pick(0, 2) == 0 ? kinds[pick(0, 7)] : static_cast<std::uint8_t>(pick(0, 0xFF)));
            }
            pieces.push_back(piece);
        }
        // Random bytes seldom build a long message, so half of the rounds, roughly, use a limit of
        // 16 to reach the handling of messages that are too long.
        const std::size_t longest = pick(0, 1) == 0 ? 16 : MidiMessageJoiner::kLongestSysEx;
        const std::string broken = checkJoinerRules(pieces, longest);
        ASSERT_EQ(broken, "") << "round " << rounds;
    }
    // Fails if the time ran out before a single round, when nothing would have been checked.
    EXPECT_GT(rounds, 0);
}

} // namespace
