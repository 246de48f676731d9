/*
 * Feeds raw events to the parser with no server running and compares what its callbacks deliver
 * with the whole MIDI messages expected. Parsed owns the parser and both callbacks: one unpacks
 * short messages, the other joins system-exclusive pieces, and both append to the same list, so
 * the order across the two kinds is compared as well. The table test also checks the count of
 * stray bytes, and the last test how a long message is handed over piece by piece. Parser state
 * carries over from event to event, so each case starts with a Parsed of its own.
 */
#include "platform/host/JackInputParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::JackInputParser;
using Bytes = std::vector<std::uint8_t>;

// What the parser made of the events: short messages as their bytes, and
// system-exclusive pieces joined, each whole message one entry.
struct Parsed {
    std::vector<Bytes> messages;
    // The system-exclusive message still being joined; it is emptied when a piece marked as the
    // last has been stored.
    Bytes sysEx;
    std::vector<bool> sysExEnds;

    // The callbacks capture this, so a Parsed has to stay where it was built. The parser comes
    // after the lists they write to, which therefore exist before it and outlive it.
    JackInputParser parser{JackInputParser::Sink{
        [this](std::uint32_t packed) {
            // The status is in the lowest byte: 0x7F3C90 gives 90 3C 7F, and a program change has
            // a zero as its third byte.
            messages.push_back({static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                                static_cast<std::uint8_t>(packed >> 16)});
        },
        [this](const std::uint8_t* bytes, std::size_t size, bool ends) {
            sysEx.insert(sysEx.end(), bytes, bytes + size);
            sysExEnds.push_back(ends);
            if (ends) {
                messages.push_back(sysEx);
                sysEx.clear();
            }
        }}};

    void feed(const std::vector<Bytes>& events)
    {
        for (const Bytes& event : events)
            parser.event(event.data(), event.size());
    }
};

TEST(JackInputParserTest, EventsBecomeWholeMessages)
{
    struct Case {
        const char* what;
        std::vector<Bytes> events;
        std::vector<Bytes> messages; // short ones padded to three bytes
        // Bytes that made no message: in "a status inside a note" the 90 3C counts 2. A
        // system-exclusive message cut off by another status counts 1, although its bytes are
        // still delivered, without F7.
        std::uint64_t stray;
    } cases[] = {
        {"one note", {{0x90, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}}, 0},
        {"a program change", {{0xC1, 0x05}}, {{0xC1, 0x05, 0x00}}, 0},
        {"a clock", {{0xF8}}, {{0xF8, 0x00, 0x00}}, 0},
        {"two messages in one event", {{0x90, 0x3C, 0x7F, 0xB0, 0x07, 0x40}}, {{0x90, 0x3C, 0x7F}, {0xB0, 0x07, 0x40}}, 0},
        {"running status in an event", {{0x90, 0x3C, 0x7F, 0x3E, 0x00}}, {{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x00}}, 0},
        {"running status does not cross events", {{0x90, 0x3C, 0x7F}, {0x3E, 0x00}}, {{0x90, 0x3C, 0x7F}}, 2},
        {"a whole system-exclusive message", {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}, {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}, 0},
        {"one split over events", {{0xF0, 0x01, 0x02}, {0x03, 0x04}, {0x05, 0xF7}}, {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}}, 0},
        {"a clock inside one", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {{0xF8, 0x00, 0x00}, {0xF0, 0x01, 0x02, 0xF7}}, 0},
        {"one cut off by a note", {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x7F}}, {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x7F}}, 1},
        {"one cut off by the start of another", {{0xF0, 0x01, 0x02}, {0xF0, 0x03, 0xF7}}, {{0xF0, 0x01, 0x02}, {0xF0, 0x03, 0xF7}}, 1},
        {"a message after one", {{0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x40}}, {{0xF0, 0x01, 0xF7}, {0x80, 0x3C, 0x40}}, 0},
        {"a lone data byte", {{0x3C}}, {}, 1},
        {"a note cut short", {{0x90, 0x3C}}, {}, 2},
        {"a status inside a note", {{0x90, 0x3C, 0xB0, 0x07, 0x40}}, {{0xB0, 0x07, 0x40}}, 2},
        {"an end without a start", {{0xF7}}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed;
        parsed.feed(c.events);
        EXPECT_EQ(parsed.messages, c.messages);
        EXPECT_EQ(parsed.parser.strayBytes(), c.stray);
        // Holds for the cut-off cases too, since the status that interrupts a message also ends
        // it.
        EXPECT_FALSE(parsed.parser.inSysEx());
    }
}

TEST(JackInputParserTest, ASplitSystemExclusiveMessageArrivesPieceByPieceInOrder)
{
    Parsed parsed;
    Bytes whole = {0xF0};
    for (int i = 0; i < 5000; ++i)
        whole.push_back(static_cast<std::uint8_t>(i & 0x7F));
    whole.push_back(0xF7);
    std::vector<Bytes> events;
    // The 5002 bytes become four events of 1024 and one of 906; the min keeps the last one inside
    // the vector.
    for (std::size_t at = 0; at < whole.size(); at += 1024)
        events.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(at),
                            whole.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1024, whole.size())));
    parsed.feed(events);
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_EQ(parsed.messages[0], whole);
    // One callback for each event, and the end flag on the last alone: pieces are passed on as
    // they come, not held back until F7.
    EXPECT_EQ(parsed.sysExEnds, std::vector<bool>({false, false, false, false, true}));
}

} // namespace
