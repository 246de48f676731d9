/*
 * Pins down how long a MIDI message is for each status byte, how its bytes are packed into one
 * integer, and which byte sequences count as a complete short message.
 */
#include "foundation/MidiMessageLength.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tr;

TEST(MidiMessageLengthTest, EveryStatusByteHasTheLengthOfItsMessage)
{
    struct Range {
        int first;
        int last;
        int length;
    };
    // A length of 0 marks bytes that start no message of fixed length: data bytes below 0x80,
    // 0xF0, and 0xF4 to 0xF5.
    const Range table[] = {
        {0x00, 0x7F, 0}, {0x80, 0xBF, 3}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF0, 0}, {0xF1, 0xF1, 2},
        {0xF2, 0xF2, 3}, {0xF3, 0xF3, 2}, {0xF4, 0xF5, 0}, {0xF6, 0xFF, 1},
    };
    int covered = 0;
    for (const Range& r : table) {
        // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and never leave the
        // last row.
        for (int s = r.first; s <= r.last; ++s) {
            EXPECT_EQ(midiMessageLength(static_cast<uint8_t>(s)), r.length) << "status " << std::hex << s;
            ++covered;
        }
    }
    EXPECT_EQ(covered, 256);
}

TEST(MidiMessageLengthTest, PackedFormHasTheStatusInTheLowestByte)
{
    const uint8_t noteOn[] = {0x90, 0x3C, 0x64};
    // Byte n is shifted left by 8 times n: 0x90 + 0x3C00 + 0x640000 = 0x643C90. Bytes beyond the
    // given count stay out, leaving zeros.
    EXPECT_EQ(packShortMessage(noteOn, 3), 0x00643C90u);
    EXPECT_EQ(packShortMessage(noteOn, 2), 0x00003C90u);
    EXPECT_EQ(packShortMessage(noteOn, 1), 0x00000090u);
}

TEST(MidiMessageLengthTest, OnlyCompleteShortMessagesCountAsShort)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool isShort;
    };
    // The count must equal the length for the first byte exactly, so 0xC5 takes two bytes, not
    // three. An empty message has no first byte to read.
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, true},
        {{0xC5, 0x10}, true},
        {{0xF8}, true},
        {{0xFE}, true},
        {{0xF2, 0x01, 0x02}, true},
        {{0x90, 0x3C}, false},         // truncated note on
        {{0xC5, 0x10, 0x00}, false},   // program change with a stray byte
        {{0x12, 0x34, 0xF7}, false},   // tail of a system-exclusive message
        {{0xF7}, false},               // end of exclusive on its own
        {{0xF0, 0x7E, 0xF7}, false},   // a tiny system-exclusive message
        {{0x45}, false},               // a stray data byte
        {{0xF4}, false},
        {{0x90, 0x3C, 0x64, 0x00}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCompleteShortMessage(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.isShort)
            << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]) << " length " << c.bytes.size();
}
