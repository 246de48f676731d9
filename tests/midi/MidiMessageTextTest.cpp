// MIDI message texts put into words: every kind of message, variables in
// place of bytes, parameter-number sequences and the byte-pair rest.

#include "midi/MidiMessageText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tr;

namespace {

// The std::string is built from c_str() before the temporary text is destroyed, so the result does
// not point into freed memory.
std::string describe(const char* text)
{
    return describeMidiMessageText(TString(text)).c_str();
}

struct Case {
    const char* text;
    const char* description;
};

// Takes a range of pointers so that arrays of different lengths can share it. The trace adds the
// input text to a failure message, which would otherwise not show which row went wrong.
void expectDescriptions(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->text);
        EXPECT_EQ(describe(c->text), c->description);
    }
}

// The low digit of the status byte is the channel counted from 0 and is shown counted from 1, so
// 9F reads as channel 16. The pitch wheel sends its low seven bits first: 00 60 is 96 * 128 =
// 12288, which lies 4096 above the centre of 8192 and so reads as +50.0%.
TEST(MidiMessageTextTest, ChannelMessagesNameTheirChannelAndValues)
{
    const Case cases[] = {
        {"90 3C 64", "Note On ch.1: C4 (#60), vel 100"},
        {"9F 3C 64", "Note On ch.16: C4 (#60), vel 100"},
        {"80 00 00", "Note Off ch.1: C-1 (#0), vel 0"},
        {"85 7F 40", "Note Off ch.6: G9 (#127), vel 64"},
        {"A2 3D 7F", "Aftertouch ch.3: C#4 (#61), 127"},
        {"B0 01 7F", "CC ch.1: Modulation (#1), 127"},
        {"B0 14 00", "CC ch.1:  #20, 0"}, // an unnamed controller's text starts with a blank
        {"BF 7B 00", "CC ch.16: All Notes Off (#123), 0"},
        {"C0 05", "Program Change ch.1: 5"},
        {"D3 40", "Channel Pressure ch.4: 64"},
        {"E0 00 40", "PitchWheel ch.1: 0.0%"},
        {"E0 7F 7F", "PitchWheel ch.1: +100.0%"},
        {"E0 00 00", "PitchWheel ch.1: -100.0%"},
        {"e1 00 60", "PitchWheel ch.2: +50.0%"}, // lower-case digits read the same
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// These messages have no channel. The song position is sent low byte first, so 10 01 gives 16 + 1
// * 128 = 144. Several messages in one text are joined by " - ".
TEST(MidiMessageTextTest, SystemMessagesHaveTheirOwnTexts)
{
    const Case cases[] = {
        {"F2 10 01", "Song Position Pointer: 144"},
        {"F3 07", "Song Select: 7"},
        {"F6", "Tune Request"},
        {"F8", "Timing Clock"},
        {"FA", "Song Start"},
        {"FB", "Song Continue"},
        {"FC", "Song Stop"},
        {"FE", "Active Sensing"},
        {"FF", "System Reset"},
        {"F8 FA FC", "Timing Clock - Song Start - Song Stop"},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// The data byte is split into two digits: 25 is piece 2 with value 5. A variable cannot be split,
// so its name takes the first place and the second stays empty. Without its data byte the message
// falls back to byte pairs.
TEST(MidiMessageTextTest, AQuarterFrameIsTwoBytesAndShowsItsPieceAndValue)
{
    const Case cases[] = {
        {"F1 25", "MTC Quarter Frame: 2,5"},
        // The byte after it is a message of its own, not part of the frame.
        {"F1 25 F8", "MTC Quarter Frame: 2,5 - Timing Clock"},
        {"F1 71 F1 03", "MTC Quarter Frame: 7,1 - MTC Quarter Frame: 0,3"},
        {"F1 pp", "MTC Quarter Frame: pp,"},
        {"F1", "F1 "},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// A variable is a pair that is no hexadecimal number, and its name stands where the value would.
// One variable is enough to prevent a pitch wheel percentage, so both bytes are then shown
// separately, with 00 as 0.
TEST(MidiMessageTextTest, VariablesShowTheirNames)
{
    const Case cases[] = {
        {"90 pp 7F", "Note On ch.1: Note pp, vel 127"},
        {"90 3C qq", "Note On ch.1: C4 (#60), vel qq"},
        {"B0 07 qq", "CC ch.1: Channel Volume (#7), qq"},
        {"B0 ga 10", "CC ch.1: Controller ga, 16"},
        {"C0 oo", "Program Change ch.1: oo"},
        {"E0 pp qq", "PitchWheel ch.1: pp,qq"},
        {"E0 00 qq", "PitchWheel ch.1: 0,qq"},
        {"F2 pp 01", "Song Position Pointer: pp,1"},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// Two control changes on one channel select a parameter: 63 and 62 for NRPN, 65 and 64 for RPN, in
// either order. Data entry with 06 (MSB) or 26 (LSB) may follow, each at most once, and is shown
// in the order received. When the pair is incomplete, mixed or spread over two channels, the
// messages read as plain control changes.
TEST(MidiMessageTextTest, ParameterNumberSequencesReadAsOne)
{
    const Case cases[] = {
        {"B0 63 00 B0 62 05 B0 06 40", "NRPN: MSB=0 LSB=5, data: MSB: 64"},
        {"B0 65 00 B0 64 00", "RPN: MSB=0 LSB=0"},
        {"B0 64 01 B0 65 00 B0 26 10 B0 06 02", "RPN: MSB=0 LSB=1, data: LSB: 16 MSB: 2"},
        {"B3 62 05 B3 63 01 B3 06 pp", "NRPN: MSB=1 LSB=5, data: MSB: pp"},
        // Second message on another channel: two plain control changes.
        {"B0 63 00 B1 62 05", "CC ch.1: NRPN MSB (#99), 0 - CC ch.2: NRPN LSB (#98), 5"},
        // A half pair is no sequence.
        {"B0 63 00 B0 06 40", "CC ch.1: NRPN MSB (#99), 0 - CC ch.1: Data MSB (#6), 64"},
        {"B0 63 00 B0 64 00",
         "CC ch.1: NRPN MSB (#99), 0 - CC ch.1: RPN LSB (#100), 0"},
        // Too short for a second message.
        {"B0 65 00", "CC ch.1: RPN MSB (#101), 0"},
        {"B0 65 00 B0", "CC ch.1: RPN MSB (#101), 0 - B0 "},
        // A second data MSB belongs to no sequence.
        {"B0 65 00 B0 64 00 B0 06 01 B0 06 02",
         "RPN: MSB=0 LSB=0, data: MSB: 1 - CC ch.1: Data MSB (#6), 2"},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// After the pair, the sequence continues only with a data entry controller. It has to leave other
// messages unread, because otherwise the first half of a following parameter number would be lost
// and its second half could not form a pair.
TEST(MidiMessageTextTest, ASequenceNeverTakesInAControllerThatIsNoDataEntry)
{
    const Case cases[] = {
        // The parameter number of the next sequence stays a sequence of its own.
        {"B0 65 00 B0 64 00 B0 63 05 B0 62 01", "RPN: MSB=0 LSB=0 - NRPN: MSB=5 LSB=1"},
        {"B0 63 01 B0 62 02 B0 65 00 B0 64 00", "NRPN: MSB=1 LSB=2 - RPN: MSB=0 LSB=0"},
        {"B0 65 00 B0 64 00 B0 63 05", "RPN: MSB=0 LSB=0 - CC ch.1: NRPN MSB (#99), 5"},
        {"B0 65 00 B0 64 00 B0 06 01 B0 62 07",
         "RPN: MSB=0 LSB=0, data: MSB: 1 - CC ch.1: NRPN LSB (#98), 7"},
        // An unrelated controller after the pair.
        {"B0 65 00 B0 64 00 B0 07 64", "RPN: MSB=0 LSB=0 - CC ch.1: Channel Volume (#7), 100"},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// Bytes that form no known message come out as pairs, each followed by a blank, which explains the
// blank at the end of these results. Messages read before that point keep their description.
// Blanks between the pairs of the input are optional.
TEST(MidiMessageTextTest, WhatCannotBeReadStaysBytePairs)
{
    const Case cases[] = {
        {"F0 43 10 F7", "F0 43 10 F7 "},
        {"90 3C", "90 3C "},
        {"", ""},
        {"   ", "   "},
        {"C0 05 F8", "Program Change ch.1: 5 - Timing Clock"},
        {"C0 05 F0 7E", "Program Change ch.1: 5 - F0 7E "},
        {"C0 05 3C", "Program Change ch.1: 5 - 3C "}, // a data byte starts no message
        {"xx 3C 64", "xx 3C 64 "},                    // a variable as status byte
        {"F4 F5 F9 FD", "F4 F5 F9 FD "},
        {"903C64", "Note On ch.1: C4 (#60), vel 100"},
    };
    expectDescriptions(std::begin(cases), std::end(cases));
}

// Positions count from 1 and the text has no blanks, so one byte takes two characters. In C005F8
// the program change uses 4 characters and the clock starts at 5. A whole parameter sequence
// counts as one message: three control changes of 6 characters make 18. Zero characters used goes
// with an empty text.
TEST(MidiMessageTextTest, ShortMessageReportsTheCharactersItUsed)
{
    const struct {
        const char* text;
        int position;
        int consumed;
    } cases[] = {
        {"903C64", 1, 6}, {"C005F8", 1, 4}, {"C005F8", 5, 2}, {"F0437F", 1, 0},
        {"903C", 1, 0},   {"F125", 1, 4},   {"", 1, 0},       {"B06500B06400B00601", 1, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.position));
        // Starts at -1, a value no row expects, so a call that leaves the argument unset is
        // noticed.
        int consumed = -1;
        const TString text = describeShortMessage(TString(c.text), c.position, consumed);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(text.isEmpty(), c.consumed == 0);
    }
}

// The octave is the number divided by 12, minus 1: 60 / 12 - 1 = 4 gives C4, and 127 = 10 * 12 + 7
// gives G9. Numbers outside 0 to 127 give an empty name instead of an error.
TEST(MidiMessageTextTest, NoteNamesCoverTheMidiRangeOnly)
{
    EXPECT_STREQ(noteName(60).c_str(), "C4");
    EXPECT_STREQ(noteName(0).c_str(), "C-1");
    EXPECT_STREQ(noteName(127).c_str(), "G9");
    EXPECT_STREQ(noteName(70).c_str(), "A#4");
    EXPECT_STREQ(noteName(-1).c_str(), "");
    EXPECT_STREQ(noteName(128).c_str(), "");
}

TEST(MidiMessageTextTest, ControllerNamesFollowTheStandardTable)
{
    const struct {
        int number;
        const char* name;
    } named[] = {
        {0, "Bank Select MSB"}, {11, "Expression"},       {32, "Bank Select LSB"}, {51, "General 4 LSB"},
        {64, "Sustain"},        {84, "Portamento Control"}, {91, "Reverb"},        {101, "RPN MSB"},
        {120, "All Sound off"}, {127, "Poly Mode On"},
    };
    for (const auto& c : named)
        EXPECT_STREQ(controllerName(c.number).c_str(), c.name) << c.number;
    // Counts the gaps, so that a name added or lost anywhere in the table is noticed, not just at
    // the numbers listed above. The sum comes to 72 unnamed controllers, which leaves 56 with a
    // name.
    int unnamed = 0;
    for (int n = 0; n < 128; ++n)
        unnamed += controllerName(n).isEmpty() ? 1 : 0;
    EXPECT_EQ(unnamed, 128 - 10 - 16 - 12 - 10 - 8);
    EXPECT_TRUE(controllerName(128).isEmpty());
    EXPECT_TRUE(controllerName(-1).isEmpty());
}

TEST(MidiMessageTextTest, ControllersBeyondTheTableReadAsNumbers)
{
    // Hexadecimal pairs above 7F are no valid MIDI data but must not break the text.
    EXPECT_EQ(describe("B0 C8 FF"), "CC ch.1:  #200, 255");
    // There is no note name for 255, so the name is left out and its separating blank remains,
    // which gives two blanks before the number.
    EXPECT_EQ(describe("90 FF 00"), "Note On ch.1:  (#255), vel 0");
}

} // namespace
