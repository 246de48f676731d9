/*
 * Checks a log that keeps the newest MIDI messages up to a limit and numbers them from 0 in the
 * order they were added. A message's content follows from its number alone, so the tests rebuild
 * what the log should hold from a range of numbers and compare that with what it returns. One
 * parameterised suite mirrors the log in a deque at several limits, and another counts the
 * allocations made while adding. The remaining tests cover reading from a number, changing the
 * limit and clearing, where the running total must go on.
 */
#include "platform/midiworld/MidiMessageLog.h"
#include "tests/foundation/AllocationCount.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace {

using Platform::LoggedMidiMessage;
using ThreadTestSupport::allocationsCanBeCounted;
using Platform::MidiMessageLog;

// Message i of a run: every fifth one long, with bytes that tell it apart.
LoggedMidiMessage numbered(std::uint32_t i)
{
    // The number is split into two seven-bit halves so that the data bytes stay below 0x80, as a
    // system exclusive message requires. For i = 203 the remainder is 3 and the bytes are F0 4B 01
    // F7.
    if (i % 5 == 3)
        return LoggedMidiMessage::longMessage({0xF0, static_cast<std::uint8_t>(i & 0x7F),
                                               static_cast<std::uint8_t>((i >> 7) & 0x7F), 0xF7});
    return LoggedMidiMessage::shortMessage(0x90 | (i << 8));
}

// The range is half open: first is included and end is not, so numberedRange(20, 23) gives
// messages 20, 21 and 22.
std::vector<LoggedMidiMessage> numberedRange(std::uint32_t first, std::uint32_t end)
{
    std::vector<LoggedMidiMessage> messages;
    for (std::uint32_t i = first; i < end; ++i)
        messages.push_back(numbered(i));
    return messages;
}

class MidiMessageLogLimitTest : public ::testing::TestWithParam<std::size_t> {};

// Past the limit, many times over, the log holds exactly the newest messages
// in order, long ones with their own bytes, and counts every one.
TEST_P(MidiMessageLogLimitTest, KeepsTheNewestMessagesAndCountsAll)
{
    const std::size_t limit = GetParam();
    MidiMessageLog log(limit);
    std::deque<LoggedMidiMessage> expected;
    for (std::uint32_t i = 0; i < 700; ++i) {
        log.add(numbered(i));
        expected.push_back(numbered(i));
        // With a limit of 0 the message just pushed is popped again, so the deque stays empty.
        // With 4096 the 700 messages never reach the limit, which covers a log that is still
        // filling.
        if (expected.size() > limit)
            expected.pop_front();
        ASSERT_EQ(log.total(), i + 1u);
        ASSERT_EQ(log.size(), expected.size());
        // The oldest kept number is the total less the size: at limit 3 and i = 9 the total is 10,
        // so the log starts at message 7.
        ASSERT_EQ(log.firstKept(), i + 1u - expected.size());
        // Comparing the whole content costs time that grows with the log, so it is done at every
        // 37th message and for the last nine.
        if (i % 37 == 0 || i > 690) {
            ASSERT_EQ(log.all(), std::vector<LoggedMidiMessage>(expected.begin(), expected.end())) << "after " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, MidiMessageLogLimitTest, ::testing::Values(0u, 1u, 3u, 64u, 100u, 4096u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Keep" + std::to_string(info.param);
                         });

TEST(MidiMessageLogTest, ReadingSinceANumberKeepsItsPlaceWhateverWasDropped)
{
    MidiMessageLog log(10);
    for (std::uint32_t i = 0; i < 25; ++i)
        log.add(numbered(i));
    // With 25 messages added and a limit of 10, the log now holds numbers 15 to 24.
    EXPECT_EQ(log.since(20, 3), numberedRange(20, 23));
    EXPECT_EQ(log.since(22, 100), numberedRange(22, 25));
    EXPECT_EQ(log.since(3, 4), numberedRange(15, 19)) << "a dropped number reads from the oldest kept";
    EXPECT_TRUE(log.since(25, 10).empty()) << "nothing sent yet";
    EXPECT_TRUE(log.since(1000, 10).empty());
    EXPECT_TRUE(log.since(20, 0).empty());
}

TEST(MidiMessageLogTest, AnUnlimitedLogKeepsEverything)
{
    MidiMessageLog log;
    for (std::uint32_t i = 0; i < 20000; ++i)
        log.add(numbered(i));
    EXPECT_EQ(log.getLimit(), MidiMessageLog::kUnlimited);
    EXPECT_EQ(log.all(), numberedRange(0, 20000));
}

TEST(MidiMessageLogTest, ALowerLimitDropsTheOldestAtOnceAndAHigherOneKeepsMore)
{
    MidiMessageLog log;
    for (std::uint32_t i = 0; i < 300; ++i)
        log.add(numbered(i));
    log.setLimit(7);
    EXPECT_EQ(log.all(), numberedRange(293, 300));
    log.setLimit(20);
    for (std::uint32_t i = 300; i < 310; ++i)
        log.add(numbered(i));
    // Raising the limit brings nothing back: the 7 messages that survived plus 10 new ones make
    // 17, still below 20.
    EXPECT_EQ(log.all(), numberedRange(293, 310));
    log.setLimit(0);
    EXPECT_TRUE(log.empty());
    log.add(numbered(310));
    EXPECT_TRUE(log.empty());
    // Message 310 was not kept at limit 0 but still took a number, so the next one is 311.
    EXPECT_EQ(log.total(), 311u);
    log.setLimit(2);
    for (std::uint32_t i = 311; i < 314; ++i)
        log.add(numbered(i));
    EXPECT_EQ(log.all(), numberedRange(312, 314));
}

TEST(MidiMessageLogTest, ClearingEmptiesTheLogButTheCountGoesOn)
{
    MidiMessageLog log(4);
    for (std::uint32_t i = 0; i < 6; ++i)
        log.add(numbered(i));
    log.clear();
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(log.total(), 6u);
    EXPECT_EQ(log.firstKept(), 6u);
    for (std::uint32_t i = 6; i < 12; ++i)
        log.add(numbered(i));
    EXPECT_EQ(log.all(), numberedRange(8, 12));
    EXPECT_EQ(log.since(9, 10), numberedRange(9, 12));
}

// A real-time sender adds to an output's log under a lock that must be left
// within microseconds: a bounded log, as every output has while the program
// runs, takes no memory for a short message, from the first one on.
class MidiMessageLogBoundedTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MidiMessageLogBoundedTest, AddingShortMessagesTakesNoMemory)
{
    if (!allocationsCanBeCounted())
        GTEST_SKIP() << "allocations are counted through the sanitizer runtime's hook";
    const std::size_t limit = GetParam();
    MidiMessageLog log(limit);
    // This log starts unlimited and already holds a message when it gets its limit. Whatever
    // memory the change needs must be taken in setLimit, before the counting starts.
    MidiMessageLog relimited;
    relimited.addShort(0x90);
    relimited.setLimit(limit);
    const long allocations = ThreadTestSupport::allocationsOf([&] {
        for (std::uint32_t i = 0; i < 3 * limit + 5; ++i) {
            log.addShort(0x90 | (i << 8));
            relimited.addShort(0x80 | (i << 8));
        }
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(log.size(), limit);
    EXPECT_EQ(relimited.size(), limit);
    // The loop ends at i = 3 * limit + 4. At limit 1 that is 7, so the newest message is 0x790.
    EXPECT_EQ(log.all().back(), LoggedMidiMessage::shortMessage(0x90 | (static_cast<std::uint32_t>(3 * limit + 4) << 8)));
}

INSTANTIATE_TEST_SUITE_P(Limits, MidiMessageLogBoundedTest, ::testing::Values(1u, 100u, 4096u, 65536u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Keep" + std::to_string(info.param);
                         });

} // namespace
