/*
 * Checks reading and writing of text fields that carry their length as four hexadecimal digits in
 * front. The reader takes a position counted from 1 and returns the characters used, digits
 * included, so a caller can step to the next field. The writer appends to the text it is given.
 * Good and bad inputs sit in two tables, and the later tests send written fields back through the
 * reader.
 */
#include "engine/LengthPrefixedField.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tr;

namespace {

struct GoodCase {
    const char* text;
    int position;
    // Four digits plus the content: 000A announces 10 characters, which makes 14.
    int used;
    const char* field;
};

const GoodCase kGood[] = {
    {"0003abcdef", 1, 7, "abc"},
    {"0000", 1, 4, ""},
    {"MIDD0003abc", 5, 7, "abc"},
    {"000Ahelloworld", 1, 14, "helloworld"},
    {"000ahelloworld", 1, 14, "helloworld"}, // the reader takes lower-case digits too
    {"0001%0002%%", 1, 5, "%"},
    {"0001%0002%%", 6, 6, "%%"},
};

// From position 2, "0003abc" yields the digits 003a, a length of 58 with only two characters left.
const struct {
    const char* text;
    int position;
} kBad[] = {
    {"0005abc", 1},  // shorter than it says
    {"000", 1},      // no room for the digits
    {"", 1},
    {"00G3abc", 1},  // not hexadecimal
    {"-003abc", 1},
    {"0003abc", 2},  // digits taken from the wrong place
    {"0003abc", 0},
    {"0003abc", 40}, // beyond the end
    {"abcd0003abc", 6},
};

} // namespace

TEST(LengthPrefixedField, readsWellFormedFields)
{
    for (const GoodCase& c : kGood) {
        SCOPED_TRACE(c.text);
        // The old content makes the empty field a real check: it has to be overwritten, not left
        // as it was.
        TString field("untouched");
        EXPECT_EQ(readLengthPrefixedField(TString(c.text), c.position, field), c.used);
        EXPECT_EQ(field, c.field);
    }
}

TEST(LengthPrefixedField, malformedFieldsThrowWrongStringFormat)
{
    for (const auto& c : kBad) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.position);
        TString field;
        try {
            readLengthPrefixedField(TString(c.text), c.position, field);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.getMessage(), "Wrong string format");
        }
    }
}

TEST(LengthPrefixedField, writesUpperCaseLengthAndReadsBack)
{
    TString text("Pres04");
    writeLengthPrefixedField(text, "Main");
    EXPECT_EQ(text, "Pres040004Main");

    TString longText;
    // 300 is 012C in hexadecimal, and reading back uses 4 + 300 characters.
    std::string big(300, 'x');
    writeLengthPrefixedField(longText, TString(big.c_str()));
    EXPECT_TRUE(longText.startsWith("012C"));
    TString back;
    EXPECT_EQ(readLengthPrefixedField(longText, 1, back), 304);
    EXPECT_EQ(back.length(), 300);

    TString empty;
    writeLengthPrefixedField(empty, TString());
    EXPECT_EQ(empty, "0000");
}

TEST(LengthPrefixedField, largestFieldRoundTripsAndLongerIsRefused)
{
    std::string max(kMaxLengthPrefixedField, 'y');
    TString text;
    writeLengthPrefixedField(text, TString(max.c_str()));
    EXPECT_TRUE(text.startsWith("FFFF"));
    TString back;
    EXPECT_EQ(readLengthPrefixedField(text, 1, back), kMaxLengthPrefixedField + 4);

    // A longer field would get a wrapped length and corrupt everything after it.
    std::string tooLong(kMaxLengthPrefixedField + 1, 'z');
    TString out("KEEP");
    EXPECT_THROW(writeLengthPrefixedField(out, TString(tooLong.c_str())), Exception);
    // The length is checked before anything is appended, so a refused write leaves the text as it
    // was.
    EXPECT_EQ(out, "KEEP");
}
