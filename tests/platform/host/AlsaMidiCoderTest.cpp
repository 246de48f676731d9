/*
 * Turns MIDI bytes into sequencer events and back, and compares the result with what went in. Most
 * tests go through one helper, which starts an encoder on a message, draws events until none is
 * left and decodes each by itself, so that event boundaries show in the result. Events without an
 * encoder counterpart here are built by hand and given straight to the decoder.
 */
#include "platform/host/AlsaMidiCoder.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using Bytes = std::vector<std::uint8_t>;

// Needs a length of at least 2: with 1 the end byte overwrites the start byte, and with 0 there is
// no front element.
Bytes sysEx(std::size_t length)
{
    Bytes bytes(length, 0);
    bytes.front() = 0xF0;
    // The mask keeps the filling below 0x80, since a higher byte would be a status and end the
    // message early. The changing values make a lost or swapped chunk visible.
    for (std::size_t i = 1; i + 1 < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

// The bytes of each event the encoder makes of `message`, decoded again.
std::vector<Bytes> roundTrip(const Bytes& message)
{
    AlsaMidiEncoder encoder;
    // One decoder serves all events of the message, so a status left out because it repeats the
    // previous one would show up as a missing byte.
    AlsaMidiDecoder decoder;
    std::vector<Bytes> events;
    encoder.start(message.data(), message.size());
    snd_seq_event_t event;
    while (encoder.next(event)) {
        Bytes bytes;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(decoder.decode(event, bytes));
        events.push_back(bytes);
    }
    return events;
}

TEST(AlsaMidiCoderTest, EveryMessageComesBackAsItWasEachWithItsStatus)
{
    // The note-on with velocity 0 must not come back as a note-off, and E0 00 40 is the centre of
    // the pitch bend, where the event's value is 0.
    const std::vector<Bytes> messages = {
        {0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x00}, {0x81, 0x3C, 0x40}, {0xB5, 0x07, 0x64}, {0xC3, 0x05},
        {0xE0, 0x00, 0x40}, {0xE0, 0x7F, 0x7F}, {0xD2, 0x11}, {0xF2, 0x10, 0x20}, {0xF1, 0x35}, {0xF8}, {0xFE},
        {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}};
    for (const Bytes& message : messages) {
        SCOPED_TRACE(::testing::PrintToString(message));
        EXPECT_EQ(roundTrip(message), std::vector<Bytes>{message});
    }
    // Two notes of one channel are two events, the second with its status again.
    EXPECT_EQ(roundTrip({0x90, 0x3C, 0x7F, 0x90, 0x3D, 0x7F}), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x90, 0x3D, 0x7F}}));
}

TEST(AlsaMidiCoderTest, SystemExclusiveGoesInChunksThatJoinToTheMessage)
{
    for (const std::size_t length : {std::size_t{6}, kAlsaSysExChunk, kAlsaSysExChunk + 1, std::size_t{16384}}) {
        SCOPED_TRACE(length);
        const Bytes message = sysEx(length);
        const std::vector<Bytes> events = roundTrip(message);
        // Division rounded up: a full chunk makes one event, one byte more makes two.
        ASSERT_EQ(events.size(), (length + kAlsaSysExChunk - 1) / kAlsaSysExChunk);
        Bytes joined;
        for (const Bytes& event : events) {
            EXPECT_LE(event.size(), kAlsaSysExChunk);
            joined.insert(joined.end(), event.begin(), event.end());
        }
        EXPECT_EQ(joined, message);
    }
}

TEST(AlsaMidiCoderTest, ARealTimeByteInsideSystemExclusiveIsAnEventOfItsOwn)
{
    // The clock comes out first, as the system exclusive around it is complete only at F7.
    const std::vector<Bytes> events = roundTrip({0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Bytes{0xF8});
    EXPECT_EQ(events[1], (Bytes{0xF0, 0x01, 0x02, 0x03, 0xF7}));
}

TEST(AlsaMidiCoderTest, EventsOfTheSequencerAloneDecodeToSeveralMessagesOrNone)
{
    AlsaMidiDecoder decoder;
    Bytes bytes;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = SND_SEQ_EVENT_CONTROL14;
    event.data.control.channel = 1;
    event.data.control.param = 7;
    event.data.control.value = 1000; // 7 << 7 | 104
    ASSERT_TRUE(decoder.decode(event, bytes));
    // Controller 7 carries the high seven bits, 7, and controller 7 + 32 = 0x27 the low seven, 104
    // = 0x68.
    EXPECT_EQ(bytes, (Bytes{0xB1, 0x07, 0x07, 0xB1, 0x27, 0x68}));

    for (const snd_seq_event_type_t type : {SND_SEQ_EVENT_PORT_START, SND_SEQ_EVENT_PORT_SUBSCRIBED, SND_SEQ_EVENT_NONE}) {
        SCOPED_TRACE(static_cast<int>(type));
        snd_seq_ev_clear(&event);
        event.type = type;
        EXPECT_FALSE(decoder.decode(event, bytes));
        // At the first type the buffer still holds the six bytes decoded above, so this also
        // checks that a failed decode empties it.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(AlsaMidiCoderTest, BytesThatBeginNoMessageMakeNoEvent)
{
    EXPECT_TRUE(roundTrip({0x3C, 0x7F}).empty());
    EXPECT_TRUE(roundTrip({0xF7}).empty());
    // The stray data byte is skipped without taking the message behind it along.
    EXPECT_EQ(roundTrip({0x3C, 0xC0, 0x05}), std::vector<Bytes>{(Bytes{0xC0, 0x05})});
}

} // namespace
