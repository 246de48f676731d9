#include "app/TextConversion.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* bytes;
    int characters;
};

// UTF-8 text of the kinds a project path or an error message may hold.
const Utf8Case kUtf8Cases[] = {
    {"", 0},
    {"plain ascii: C:/presets/live.zcxp", 33},
    {"Gr\xC3\xBC\xC3\x9F" "e", 5},                                   // Grüße
    {"/home/\xC3\xA9milie/Pr\xC3\xA9sets/d\xC3\xA9mo.zcxp", 30},    // /home/émilie/Présets/démo.zcxp
    {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.zcxp", 9},   // ファイル.zcxp
    {"\xF0\x9F\x8E\xB9 keys", 6},                                     // a four-byte character
};

TEST(TextConversion, Utf8TextSurvivesTheRoundTripBothWays)
{
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.bytes);
        const Tr::TString own(c.bytes);
        const juce::String juce = Tr::toJuceString(own);
        EXPECT_EQ(juce.length(), c.characters) << "decoded as UTF-8, one character per code point";
        EXPECT_EQ(Tr::toOwnString(juce), own);
        EXPECT_EQ(Tr::toJuceString(c.bytes), juce);
        EXPECT_EQ(Tr::toJuceString(Tr::toOwnString(juce)), juce);
    }
}

TEST(TextConversion, ToolkitTextIsCopiedAsItsUtf8Bytes)
{
    const juce::String text = juce::String::fromUTF8("caf\xC3\xA9 \xE2\x82\xAC");  // café €
    const Tr::TString own = Tr::toOwnString(text);
    EXPECT_STREQ(own.c_str(), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(own.length(), 9);
}

TEST(TextConversion, BytesThatAreNotUtf8BecomeOneCharacterEach)
{
    // "été" in an 8-bit code page: not valid UTF-8.
    const juce::String juce = Tr::toJuceString(Tr::TString("\xE9t\xE9"));
    ASSERT_EQ(juce.length(), 3);
    EXPECT_EQ(juce[0], static_cast<juce::juce_wchar>(0xE9));
    EXPECT_EQ(juce[1], static_cast<juce::juce_wchar>('t'));
    EXPECT_EQ(juce[2], static_cast<juce::juce_wchar>(0xE9));
    // A cut-off multi-byte sequence at the end is handled the same way.
    EXPECT_EQ(Tr::toJuceString("ab\xC3").length(), 3);
}

TEST(TextConversion, NullTextGivesAnEmptyString)
{
    EXPECT_TRUE(Tr::toJuceString(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_TRUE(Tr::toOwnString(juce::String()).isEmpty());
}

} // namespace
