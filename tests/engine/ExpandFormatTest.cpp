/*
 * Checks expandFormat, which writes variable values in place of the %...% sections of a text and
 * reports problems in a list of messages. The fixture gives some local and global variables known
 * values before each test, expand() runs one text with them, and messages() turns that call's
 * errors into plain strings. A table pairs texts with results and messages; the other tests cover
 * huge widths, null arguments and very long texts.
 */
#include "engine/ExpandFormat.h"
#include "foundation/TStringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tr;

namespace {

class ExpandFormatTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The array has no initializer, so every element is zeroed first; longTextsExpandWhole
        // needs this, as it reads gg, which gets no value here.
        for (auto& g : globals)
            g = 0;
        locals[0] = 7;                 // oo
        locals[1] = 65;                // pp
        locals[2] = 0;                 // qq
        locals[3] = 300;               // rr
        locals[4] = -1;                // ss
        globals[0] = 300;              // ga
        globals[369 - 10] = 42;        // z9
    }

    TString expand(const char* text)
    {
        // Several texts run in one test, so the list is emptied first and messages() shows this
        // call alone.
        errors.clear();
        return expandFormat(TString(text), locals, globals, &errors);
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < errors.count(); ++i)
            out.emplace_back(errors[i].c_str());
        return out;
    }

    int32_t locals[kLocalVariableCount] = {};
    TGlobalVariable globals[kGlobalVariableCount];
    TStringList errors;
};

struct Case {
    const char* text;
    const char* result;
    std::vector<std::string> messages;
};

const char* const kUnterminated = "unterminated % section. Specify %% for a single percent character.";

} // namespace

TEST_F(ExpandFormatTest, formatsAndMessages)
{
    // 300 is 12C in hex: width 2 leaves its three digits whole and %04X pads it to 012C. Zeros go
    // in front of the minus sign, so -1 with %08d gives 000000-1. $10 is read as hex, sixteen,
    // which %x writes as 10 again.
    const Case cases[] = {
        {"note %oo%", "note 7", {}},
        {"%02x ga%", "12c", {}},
        {"%04X ga%", "012C", {}},
        {"%3d oo%", "  7", {}},
        {"%c pp%", "A", {}},
        {"100%%", "100%", {}},
        {"%%oo%%", "%oo%", {}},
        {"%OO%", "7", {}},             // variable names in either case
        {"%Z9%", "42", {}},
        {"%d oo%", "7", {}},
        {"%x ss%", "ffffffff", {}},    // negative values show all eight digits
        {"%X rr%", "12C", {}},
        {"%8X ga%", "     12C", {}},
        {"%08d ss%", "000000-1", {}},
        {"%1d rr%", "300", {}},        // never cut to the width
        {"%123%", "123", {}},          // a number instead of a variable
        {"%x $10%", "10", {}},
        {"%oo", "", {kUnterminated}},
        {"50%", "50", {kUnterminated}},
        {"a%d oo", "a", {kUnterminated}},
        {"%c qq%", "?", {"ANSI value out of range: qq=0. Using ?."}},
        {"%c rr%", "?", {"ANSI value out of range: rr=300. Using ?."}},
        {"%00x oo%", "7", {"Warning: malformed format: length 0 is ignored."}},
        {"%5.2d oo%", "7", {"Unknown extra format specifiers: 5.2d"}},
        {"%q oo%", "", {"Unknown format specifier: q"}},
        {"[%3c oo%]", "[]", {"Unknown format specifier: 3c"}},
        {"%d what%", "0", {"not a variable: 'what'"}},
        {"%oo %", "", {"not a variable: ''", "Unknown format specifier: oo"}},
        {"% oo%", "0", {"not a variable: ' oo'"}}, // the blank starts the token
        {"%d oo extra%", "7", {"syntax error: 'xtra'"}},
        {"%d   oo%", "7", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(c.text), c.result);
        EXPECT_EQ(messages(), c.messages);
    }
}

TEST_F(ExpandFormatTest, widthFromProjectTextIsCapped)
{
    // The value stays at the right end, so the cap takes away padding and not the 7.
    TString out = expand("%999999999d oo%");
    EXPECT_EQ(out.length(), kMaxExpandWidth);
    EXPECT_TRUE(out.endsWith("7"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0].startsWith("Warning: format width too large")) << errors[0];

    // A width far beyond a 32-bit int must also end at the cap, still padded with zeros before
    // 12c.
    out = expand("%099999999999999999999x ga%");
    EXPECT_EQ(out.length(), kMaxExpandWidth);
    EXPECT_TRUE(out.endsWith("0012c"));

    out = expand("%1024d oo%");
    EXPECT_EQ(out.length(), 1024);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(ExpandFormatTest, worksWithoutErrorListOrVariables)
{
    // The two percent signs in the middle are no escape: the first closes the %c section, the
    // second opens one that never ends and adds nothing.
    EXPECT_EQ(expandFormat(TString("%c qq%%oo"), locals, globals, nullptr), "?");
    EXPECT_EQ(expandFormat(TString("%oo% %ga%"), nullptr, nullptr, nullptr), "0 0");
    EXPECT_EQ(expandFormat(TString(""), locals, globals, nullptr), "");
}

TEST_F(ExpandFormatTest, longTextsExpandWhole)
{
    std::string text;
    std::string expected;
    // Each round adds 10 characters of text and 6 of output, so the result is 20000 * 6 + 2 =
    // 120002 characters long.
    for (int i = 0; i < 20000; ++i) {
        text += "ab %oo% %%";
        expected += "ab 7 %";
    }
    text += "%02x ";
    text += std::string(30000, 'g'); // one long name; its first two characters name gg
    text += "%";
    expected += "00";
    TString out = expand(text.c_str());
    EXPECT_EQ(out.length(), static_cast<int>(expected.size()));
    EXPECT_TRUE(out.endsWith("ab 7 %00"));
    EXPECT_TRUE(out.startsWith(expected.substr(0, 100).c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{});
}
