/*
 * Checks how hexadecimal text becomes MIDI messages. Two parameterized suites feed tables of words
 * to parseMidiMessages(), one with texts that must split into given messages, one with texts that
 * must be refused with a given reason and no messages. A last test covers unpacking a short
 * message from one number and writing bytes back as text.
 */
#include "platform/sim/MidiBytesText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Platform::parseMidiMessages;
using Bytes = std::vector<std::uint8_t>;

// One text to accept. The suite takes what as the last part of the test's name, so it must be
// unique and hold no spaces or punctuation.
struct GoodText {
    const char* what;
    std::vector<std::string> words;
    std::vector<Bytes> messages;
};

// Lets GoogleTest print a failing case by its name instead of by its raw bytes.
std::ostream& operator<<(std::ostream& out, const GoodText& good)
{
    return out << good.what;
}

class MidiBytesTextGoodTest : public ::testing::TestWithParam<GoodText> {};

TEST_P(MidiBytesTextGoodTest, SplitsIntoWholeMessages)
{
    std::vector<Bytes> messages;
    std::string error;
    ASSERT_TRUE(parseMidiMessages(GetParam().words, messages, error)) << error;
    EXPECT_EQ(messages, GetParam().messages);
}

const GoodText goodTexts[] = {
    {"OneNote", {"90", "3C", "7F"}, {{0x90, 0x3C, 0x7F}}},
    {"RunTogetherAndLowerCase", {"903c7f", "b0", "07", "40"}, {{0x90, 0x3C, 0x7F}, {0xB0, 0x07, 0x40}}},
    {"ProgramChangeAndPressure", {"C0", "05", "D1", "7F"}, {{0xC0, 0x05}, {0xD1, 0x7F}}},
    {"SystemCommonAndRealTime", {"F1", "10", "F2", "01", "02", "F3", "03", "F6", "F8", "FE", "FF"},
     {{0xF1, 0x10}, {0xF2, 0x01, 0x02}, {0xF3, 0x03}, {0xF6}, {0xF8}, {0xFE}, {0xFF}}},
    {"SystemExclusiveBetweenShortOnes", {"90407F", "F0", "7E", "00", "06", "01", "F7", "80", "40", "00"},
     {{0x90, 0x40, 0x7F}, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, {0x80, 0x40, 0x00}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MidiBytesTextGoodTest, ::testing::ValuesIn(goodTexts),
                         [](const auto& info) { return std::string(info.param.what); });

struct BadText {
    const char* what;
    std::vector<std::string> words;
    const char* reason; // a part of the error
};

std::ostream& operator<<(std::ostream& out, const BadText& bad)
{
    return out << bad.what;
}

class MidiBytesTextBadTest : public ::testing::TestWithParam<BadText> {};

TEST_P(MidiBytesTextBadTest, IsRefusedWithItsReasonAndGivesNoMessages)
{
    // Starts with a message in it, so the check for empty shows that a refusal clears what was
    // there.
    std::vector<Bytes> messages{{0x90, 0x3C, 0x7F}};
    std::string error;
    EXPECT_FALSE(parseMidiMessages(GetParam().words, messages, error));
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Byte numbers in the reasons count from 1 over all words: in 90 40 7F 41 7F the note ends at byte
// 3, so byte 4 (41) is refused, as running status is not accepted here.
const BadText badTexts[] = {
    {"NotHexadecimal", {"90", "zz", "7F"}, "malformed bytes 'zz'"},
    {"OddDigitCount", {"903"}, "malformed bytes '903'"},
    {"PrefixedNumber", {"0x90"}, "malformed bytes '0x90'"},
    {"Nothing", {}, "no bytes"},
    {"DataByteFirst", {"40", "7F"}, "byte 1 (40) cannot begin a message"},
    {"RunningStatus", {"90", "40", "7F", "41", "7F"}, "byte 4 (41) cannot begin a message"},
    {"UndefinedSystemCommon", {"F4"}, "(F4) cannot begin"},
    {"EndOfExclusiveAlone", {"F7"}, "(F7) cannot begin"},
    {"NoteCutShort", {"90", "40"}, "needs 2 data byte(s)"},
    {"StatusInsideANote", {"90", "40", "80", "40", "00"}, "the message 90 from byte 1 needs 2"},
    {"ExclusiveWithoutEnd", {"F0", "7E", "00"}, "does not end with F7"},
    {"ExclusiveInterrupted", {"F0", "7E", "90", "40", "7F"}, "does not end with F7"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MidiBytesTextBadTest, ::testing::ValuesIn(badTexts),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(MidiBytesTextTest, ShortMessagesUnpackToTheLengthTheirStatusGives)
{
    // The status is the lowest byte and the data follow upwards: 0x7F3C90 gives 90 3C 7F. C0 takes
    // one data byte, so 0x05C0 gives two bytes, and F8 stands alone.
    EXPECT_EQ(Platform::unpackShortMessage(0x7F3C90), (Bytes{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(Platform::unpackShortMessage(0x05C0), (Bytes{0xC0, 0x05}));
    EXPECT_EQ(Platform::unpackShortMessage(0xF8), (Bytes{0xF8}));
    EXPECT_EQ(Platform::midiBytesText({0x90, 0x0A, 0xFF}), "90 0A FF");
}

} // namespace
