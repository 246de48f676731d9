/*
 * Exercises a bounded queue of sequencer events that has two separate limits, one on events and
 * one on the bytes they carry. The helpers turn byte vectors into events and back, with an empty
 * vector standing for a note that carries no bytes. The tests push events, read them at the front
 * and pop them, checking order, contents and message ends across wrapping, refusal and taking
 * back.
 */
#include "platform/host/AlsaBacklog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Platform::AlsaBacklog;
using Bytes = std::vector<std::uint8_t>;

// A variable event that carries `bytes`, or a note-on when there are none.
snd_seq_event_t eventOf(const Bytes& bytes, std::uint8_t note = 60)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (bytes.empty()) {
        snd_seq_ev_set_noteon(&event, 0, note, 100);
    } else {
        event.type = SND_SEQ_EVENT_SYSEX;
        // The event holds only a pointer into `bytes`, so the vector must outlive the push; a
        // temporary made in the same expression does.
        snd_seq_ev_set_variable(&event, static_cast<unsigned>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
    }
    return event;
}

// For variable events only: the event's data is a union, so a note's fields would be read here as
// a pointer and a length.
Bytes bytesOf(const snd_seq_event_t& event)
{
    const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
    return Bytes(data, data + event.data.ext.len);
}

// Consecutive values, wrapping after 255, so a lost, repeated or shifted byte shows up in a
// comparison.
Bytes piece(std::size_t length, std::uint8_t seed)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

// Round after round of pieces through a small ring, so that pieces are cut by
// its end: each comes out whole and in order, the notes between them too.
TEST(AlsaBacklogTest, PiecesCutByTheRingsEndComeOutWholeAndInOrder)
{
    // One round fits, but two pass the end: round 0 takes 97 + 256 = 353 bytes and round 1 takes
    // 98 + 256 = 354, together 707 of 700.
    AlsaBacklog backlog(8, 700);
    std::vector<Bytes> waiting;
    for (int round = 0; round < 50; ++round) {
        const Bytes first = piece(97 + round % 160, static_cast<std::uint8_t>(round));
        const Bytes second = piece(256, static_cast<std::uint8_t>(round * 3));
        ASSERT_TRUE(backlog.push(eventOf(first)));
        ASSERT_TRUE(backlog.push(eventOf({}, static_cast<std::uint8_t>(round))));
        ASSERT_TRUE(backlog.push(eventOf(second)));
        for (const Bytes& expected : {first, Bytes{}, second}) {
            ASSERT_FALSE(backlog.empty());
            snd_seq_event_t& event = backlog.front();
            if (expected.empty())
                EXPECT_EQ(event.data.note.note, static_cast<std::uint8_t>(round));
            else
                EXPECT_EQ(bytesOf(event), expected) << "round " << round;
            backlog.popFront();
        }
        EXPECT_TRUE(backlog.empty());
    }
}

TEST(AlsaBacklogTest, WhatHasNoRoomIsRefusedAndChangesNothing)
{
    struct Case {
        const char* what;
        std::size_t events;
        std::size_t bytes;
        std::vector<Bytes> before; // fit
        Bytes refused;
    };
    // Each case meets one limit while the other has room: the first has used both its events but
    // only 10 bytes, and the second has events left but would need 200 + 101 = 301 of 300 bytes.
    const Case cases[] = {
        {"no event left", 2, 1000, {{}, piece(10, 1)}, {}},
        {"no bytes left", 8, 300, {piece(200, 1), {}}, piece(101, 2)},
        {"longer than a chunk", 8, 1000, {}, piece(Platform::kAlsaSysExChunk + 1, 3)},
        {"no room at all", 0, 0, {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        AlsaBacklog backlog(test.events, test.bytes);
        for (const Bytes& bytes : test.before)
            ASSERT_TRUE(backlog.push(eventOf(bytes)));
        EXPECT_FALSE(backlog.push(eventOf(test.refused)));
        EXPECT_EQ(backlog.size(), test.before.size());
        for (const Bytes& bytes : test.before) {
            // Notes are only popped, since they have no bytes to compare.
            if (!bytes.empty()) {
                EXPECT_EQ(bytesOf(backlog.front()), bytes);
            }
            backlog.popFront();
        }
    }
}

// A message dropped whole takes back what of it was queued, bytes and all:
// the room is there again and what waited before comes out unchanged.
TEST(AlsaBacklogTest, AMessageTakenBackLeavesItsRoomAndWhatWaitedBefore)
{
    AlsaBacklog backlog(6, 600);
    const Bytes kept = piece(250, 9);
    ASSERT_TRUE(backlog.push(eventOf(kept)));
    backlog.endMessage();
    ASSERT_TRUE(backlog.push(eventOf(piece(256, 1))));
    ASSERT_TRUE(backlog.push(eventOf({})));
    // Bytes run out here, not events: 250 + 256 + 256 = 762 exceeds 600, while three of six events
    // are used.
    EXPECT_FALSE(backlog.push(eventOf(piece(256, 2))));
    // Keeps the one event of the finished message. The next push proves the bytes came back: 250 +
    // 256 = 506 fits, but 762 would not.
    backlog.shrinkTo(1);
    const Bytes next = piece(256, 4);
    ASSERT_TRUE(backlog.push(eventOf(next)));
    backlog.endMessage();

    EXPECT_EQ(bytesOf(backlog.front()), kept);
    // The end mark set before the shrink must survive it.
    EXPECT_TRUE(backlog.frontEndsMessage());
    backlog.popFront();
    EXPECT_EQ(bytesOf(backlog.front()), next);
    EXPECT_TRUE(backlog.frontEndsMessage());
    backlog.popFront();
    EXPECT_TRUE(backlog.empty());
}

} // namespace
