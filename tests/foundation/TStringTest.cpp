/*
 * Exercises the TString class and the text helpers in namespace Tr through GoogleTest. The first
 * group pins down the shared reference-counted buffer: copies share it, a change detaches them,
 * and a conversion cache belongs to the buffer rather than to the string. The later groups cover
 * construction, comparison, search, number parsing, formatting, 16-bit text and C-text helpers.
 * Many tests run a table of cases, with trace messages naming the failing row. Expected values are
 * exact, so the tables also serve as the record of edge-case results. Positions start at 0 in some
 * methods and at 1 in others, so check the table before reusing an index.
 */
#include "foundation/TString.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Tr::TString;

namespace {

// ---------------------------------------------------------------------------
// Shared buffer and copy on write

TEST(TStringBufferTest, CopySharesBufferUntilTheCopyChanges)
{
    TString original("hello");
    TString copy(original);
    EXPECT_TRUE(copy.sharesBufferWith(original));
    // The count covers the holders of the buffer, so one copy makes it 2. After the append each
    // string holds its own buffer and both counts are back to 1.
    EXPECT_EQ(original.referenceCount(), 2);

    copy.appendChar('!');

    EXPECT_FALSE(copy.sharesBufferWith(original));
    EXPECT_STREQ(original.c_str(), "hello");
    EXPECT_STREQ(copy.c_str(), "hello!");
    EXPECT_EQ(original.referenceCount(), 1);
    EXPECT_EQ(copy.referenceCount(), 1);
}

TEST(TStringBufferTest, EveryChangingOperationLeavesTheSharedOriginalAlone)
{
    // One row per changing operation. The lambdas capture nothing, which lets them convert to the
    // plain function pointer in change. A new operation that changes the text should get a row
    // here.
    struct Case {
        const char* name;
        void (*change)(TString&);
        const char* expected;
    };
    // The number passed to makeUnique and resetUnique is a capacity, not a length. makeUnique(3)
    // on six characters must therefore keep all of "abcdef", while resetUnique(10) drops the text.
    const Case cases[] = {
        {"append", [](TString& s) { s.append("XY", 2); }, "abcdefXY"},
        {"appendTString", [](TString& s) { s.append(TString("Z")); }, "abcdefZ"},
        {"appendChar", [](TString& s) { s.appendChar('Q'); }, "abcdefQ"},
        {"assign", [](TString& s) { s.assign("xyz", 2); }, "xy"},
        {"assignChar", [](TString& s) { s.assignChar('k'); }, "k"},
        {"clear", [](TString& s) { s.clear(); }, ""},
        {"setLength", [](TString& s) { s.setLength(2); }, "ab"},
        {"removeCharAt", [](TString& s) { s.removeCharAt(1); }, "acdef"},
        {"resetUnique", [](TString& s) { s.resetUnique(10); }, ""},
        {"makeUnique", [](TString& s) { s.makeUnique(3); }, "abcdef"},
        {"assignOperator", [](TString& s) { s = "new"; }, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TString original("abcdef");
        TString copy(original);
        // The copy shares its buffer with original at this point, so an operation that writes
        // without detaching first would show up as a changed original below.
        c.change(copy);
        EXPECT_STREQ(copy.c_str(), c.expected);
        EXPECT_STREQ(original.c_str(), "abcdef");
        // Ties the count to the actual sharing: 2 if the copy still uses the same buffer, 1 if it
        // has moved away. A detach that forgot to release the old buffer would leave 2 and fail.
        EXPECT_EQ(original.referenceCount(), copy.sharesBufferWith(original) ? 2 : 1);
    }
}

TEST(TStringBufferTest, MakeUniqueKeepsAnUnsharedBufferThatIsBigEnough)
{
    TString s("abc");
    s.makeUnique(10);
    EXPECT_EQ(s.capacity(), 10);
    // The address serves as proof that nothing was reallocated: a request for 5 fits into the 10
    // already there, so the same buffer must come back without shrinking.
    const char* before = s.c_str();
    s.makeUnique(5);
    EXPECT_EQ(s.c_str(), before);
    EXPECT_EQ(s.capacity(), 10);
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(TStringBufferTest, GrowthIsExact)
{
    // Capacity follows the length with no spare room: 2, then 3 after one character, then 7 after
    // four more. Repeated small appends therefore reallocate each time unless room is reserved
    // first.
    TString s("ab");
    EXPECT_EQ(s.capacity(), 2);
    s.appendChar('c');
    EXPECT_EQ(s.capacity(), 3);
    s.append("defg");
    EXPECT_EQ(s.capacity(), 7);
    // The second argument reserves capacity for the copy. A value below the text length is raised
    // to it, so asking for 1 with seven characters gives 7.
    TString reserved(s, 20);
    EXPECT_EQ(reserved.capacity(), 20);
    EXPECT_STREQ(reserved.c_str(), "abcdefg");
    TString small(s, 1);
    EXPECT_EQ(small.capacity(), 7);
}

TEST(TStringBufferTest, EmptyStringsShareOneBuffer)
{
    TString a;
    TString b;
    TString c("");
    EXPECT_TRUE(a.sharesBufferWith(b));
    EXPECT_TRUE(a.sharesBufferWith(c));
    EXPECT_TRUE(a.sharesBufferWith(Tr::emptyString()));
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.capacity(), 0);

    TString shared("text");
    TString copy(shared);
    copy.clear();  // shared: drops it and takes the empty buffer
    EXPECT_TRUE(copy.sharesBufferWith(a));
    EXPECT_STREQ(shared.c_str(), "text");

    TString alone("text");
    alone.clear();  // unshared: keeps its own buffer
    EXPECT_FALSE(alone.sharesBufferWith(a));
    EXPECT_TRUE(alone.isEmpty());
    // Comparing addresses shows that emptyString() returns a reference to one lasting object, not
    // to a fresh one per call.
    EXPECT_EQ(&Tr::emptyString(), &Tr::emptyString());
}

TEST(TStringBufferTest, EmptyBufferIsNeverWritten)
{
    // Each step starts from or returns to empty text, where a missing detach would write into the
    // buffer that all empty strings share. Such damage would appear in unrelated strings, so the
    // checks look at a new TString and at emptyString() instead of at a and b.
    TString a;
    a.appendChar('x');
    a.setLength(0);
    TString b;
    b.makeUnique(0);
    b.assignChar('y');
    EXPECT_TRUE(TString().isEmpty());
    EXPECT_STREQ(Tr::emptyString().c_str(), "");
}

// Made during static initialisation of this file, before main.
TString gMadeDuringStaticInit = TString("static") + TString() + "";

TEST(TStringBufferTest, UsableDuringStaticInitialisation)
{
    // The order of static initialisation across source files is not fixed by the language. The
    // shared empty buffer must therefore work on first use, even if the global above is built
    // before other globals are.
    EXPECT_STREQ(gMadeDuringStaticInit.c_str(), "static");
}

TEST(TStringBufferTest, ConversionCacheIsInvalidatedByChangesAndFreedWithTheLastReference)
{
    // Leak checking (ASan) catches a cache record or cache buffer left behind.
    TString s("abc");
    TString::ConversionCache* cache = s.conversionCache();
    ASSERT_NE(cache, nullptr);
    // The cache takes over these malloc blocks, and the test does not free them itself. The last
    // member is the valid flag, set to 1 so that later steps can see whether a change cleared it.
    cache->entries[0] = {std::malloc(8), 8, 1};
    cache->entries[1] = {std::malloc(16), 16, 1};
    {
        // Dropping this copy takes the count from 2 back to 1. The cache must survive that,
        // because s still holds the buffer.
        TString copy(s);
        EXPECT_TRUE(copy.sharesBufferWith(s));
    }
    EXPECT_EQ(s.conversionCache(), cache);
    EXPECT_EQ(cache->entries[0].valid, 1);

    // keeper has to exist before the append. It makes the buffer shared, so s must leave it, and
    // the old buffer stays with keeper with its cache still valid.
    TString keeper(s);
    s.appendChar('d');  // s moves to a buffer of its own, without a cache
    EXPECT_STREQ(keeper.c_str(), "abc");
    EXPECT_EQ(keeper.conversionCache(), cache);
    EXPECT_EQ(cache->entries[0].valid, 1);

    // keeper is now the single holder, so the text changes in place. The cache record stays at the
    // same address and its blocks may be reused, but the converted text no longer matches, hence
    // both flags drop to 0.
    keeper.removeCharAt(0);  // changes in place: both flags cleared
    EXPECT_EQ(keeper.conversionCache(), cache);
    EXPECT_EQ(cache->entries[0].valid, 0);
    EXPECT_EQ(cache->entries[1].valid, 0);

    // Growing into a new buffer frees the old buffer together with its cache.
    TString grown("xyz");
    grown.conversionCache()->entries[1] = {std::malloc(4), 4, 1};
    grown.append("more");
    EXPECT_STREQ(grown.c_str(), "xyzmore");
}

TEST(TStringBufferTest, MoveLeavesTheSourceEmpty)
{
    TString a("moved");
    TString b(std::move(a));
    EXPECT_STREQ(b.c_str(), "moved");
    EXPECT_TRUE(a.isEmpty());  // NOLINT: checking the moved-from state on purpose
    TString c;
    c = std::move(b);
    EXPECT_STREQ(c.c_str(), "moved");
    // A count of 1 shows that the move handed the buffer over and left no second reference behind
    // in b.
    EXPECT_EQ(c.referenceCount(), 1);
}

TEST(TStringBufferTest, AppendingAPartOfItself)
{
    TString s("abc");
    // The source lies inside the buffer being changed, so the old text must stay readable until it
    // has been copied. Growing from 3 to 6 characters needs a new buffer, and freeing the old one
    // too early would read released memory.
    s.append(s);
    EXPECT_STREQ(s.c_str(), "abcabc");
    // Offset 4 of "abcabc" is "bc", which gives "abcabcbc". The assign then takes three characters
    // from offset 2, "cab", where source and target may overlap in the same buffer.
    s.append(s.c_str() + 4);
    EXPECT_STREQ(s.c_str(), "abcabcbc");
    s.assign(s.c_str() + 2, 3);
    EXPECT_STREQ(s.c_str(), "cab");
}

// ---------------------------------------------------------------------------
// Construction and access

TEST(TStringTest, ConstructionFromCText)
{
    EXPECT_STREQ(TString("abcdef", 3).c_str(), "abc");
    // The count is an upper limit. The terminator ends the text earlier, so 10 with "ab" must not
    // read past it, and a count of zero or less gives empty text.
    EXPECT_STREQ(TString("ab", 10).c_str(), "ab");
    EXPECT_STREQ(TString(nullptr, 5).c_str(), "");
    EXPECT_STREQ(TString(static_cast<const char*>(nullptr)).c_str(), "");
    EXPECT_STREQ(TString("ab", 0).c_str(), "");
    EXPECT_STREQ(TString("ab", -1).c_str(), "");
    EXPECT_STREQ(TString('x').c_str(), "x");
    EXPECT_STREQ(TString('\0').c_str(), "");
    EXPECT_EQ(TString("abc").charAt(1), 'b');
}

TEST(TStringTest, SetLength)
{
    TString s("abcdef");
    s.setLength(-3);
    EXPECT_STREQ(s.c_str(), "");
    TString t("abc");
    // Asking for more than the current length makes room but adds no visible characters: the text
    // still reads "abc" while the capacity reaches at least 10.
    t.setLength(10);
    EXPECT_STREQ(t.c_str(), "abc");
    EXPECT_GE(t.capacity(), 10);
    t.setLength(1);
    EXPECT_STREQ(t.c_str(), "a");
}

TEST(TStringTest, AppendAndConcatenation)
{
    TString s("a");
    // Null and empty sources add nothing even with a count of 3. The next line takes two of three
    // characters, so s reads "abc" before the operators add X, Y and Z.
    s.append(nullptr, 3);
    s.append("", 3);
    s.append("bcd", 2);
    s += TString("X");
    s += "Y";
    s += 'Z';
    EXPECT_STREQ(s.c_str(), "abcXYZ");
    EXPECT_STREQ((TString("a") + "b").c_str(), "ab");
    EXPECT_STREQ((TString("a") + TString("b")).c_str(), "ab");
    EXPECT_STREQ((TString("a") + 'b').c_str(), "ab");
    EXPECT_STREQ(('a' + TString("b")).c_str(), "ab");
    EXPECT_STREQ(("a" + TString("b")).c_str(), "ab");
    EXPECT_STREQ((TString() + TString()).c_str(), "");
}

TEST(TStringTest, RemoveCharAt)
{
    struct Case {
        int index;
        const char* expected;
    };
    // A negative index is treated as 0, so -4 removes the 'a'. An index at or past the end, such
    // as 4 or 99 here, removes nothing.
    const Case cases[] = {{0, "bcd"}, {-4, "bcd"}, {3, "abc"}, {4, "abcd"}, {99, "abcd"}, {1, "acd"}};
    for (const Case& c : cases) {
        TString s("abcd");
        s.removeCharAt(c.index);
        EXPECT_STREQ(s.c_str(), c.expected) << "index " << c.index;
    }
}

// ---------------------------------------------------------------------------
// Comparison and search

TEST(TStringTest, Equality)
{
    EXPECT_TRUE(TString("abc") == TString("abc"));
    EXPECT_FALSE(TString("abc") == TString("abC"));
    EXPECT_TRUE(TString("abc").equalsCString("abc"));
    EXPECT_TRUE(TString("abc") != "abd");
    EXPECT_FALSE(TString("abc") != "abc");
    // Null counts as empty text in this comparison.
    EXPECT_TRUE(TString("").equalsCString(nullptr));
    EXPECT_TRUE(TString("aBc").equalsIgnoreCase("AbC"));
    EXPECT_FALSE(TString("aBc").equalsIgnoreCase("AbCd"));
    // Only ASCII letters fold.
    EXPECT_FALSE(TString("\xe4").equalsIgnoreCase("\xc4"));
}

TEST(TStringTest, CompareIsTheReverseOfStrcmp)
{
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        int expected;
    };
    // A result of 1 means the first text sorts before the second, the opposite of strcmp: "abc"
    // against "abd" gives 1. A prefix sorts first, so "ab" against "abc" also gives 1. Sorting
    // code that expects the usual sign must swap it.
    const Case cases[] = {
        {"abc", "abc", false, 0},  {"abc", "abd", false, 1},   {"abd", "abc", false, -1},
        {"ab", "abc", false, 1},   {"abc", "ab", false, -1},   {"ABC", "abc", false, 1},
        {"ABC", "abc", true, 0},   {"abc", "ABD", true, 1},    {"", "", true, 0},
        // Plain comparison: bytes are unsigned, so 0x80 sorts after 'a'.
        {"a", "\x80", false, 1},
        // Ignoring case: upper-cased bytes compare signed, so 0x80 sorts first.
        {"a", "\x80", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(TString(c.a).compare(TString(c.b), c.ignoreCase), c.expected);
        // The free function has to agree with the member on each row, so change the two together.
        EXPECT_EQ(Tr::compareText(c.a, c.b, c.ignoreCase), c.expected);
    }
}

TEST(TStringTest, LessThanIsUnsignedByteOrder)
{
    EXPECT_TRUE(TString("a") < TString("b"));
    EXPECT_TRUE(TString("a") < TString("ab"));
    // Byte 0xC0 is 192 unsigned but -64 as a signed char, so a signed comparison would put it
    // before 'z' (122). Unlike compare, this operator has the usual direction.
    EXPECT_TRUE(TString("z") < TString("\xc0"));
    EXPECT_FALSE(TString("b") < TString("b"));
    EXPECT_TRUE(TString("B") < TString("a"));
}

TEST(TStringTest, MatchesAt)
{
    TString s("Hello World");
    EXPECT_TRUE(s.matchesAt("Hello", 0));
    // Positions count from 1, and 0 is taken as the start too. So "ello" matches at 2, and the
    // last of the 11 characters is at 11.
    EXPECT_TRUE(s.matchesAt("Hello", 1));
    EXPECT_FALSE(s.matchesAt("ello", 1));
    EXPECT_TRUE(s.matchesAt("ello", 2));
    EXPECT_TRUE(s.matchesAt("WORLD", 7, true));
    EXPECT_FALSE(s.matchesAt("WORLD", 7, false));
    // A pattern longer than the remaining text, or a position past the end as on the next line, is
    // a mismatch and not an error.
    EXPECT_FALSE(s.matchesAt("World!", 7));
    EXPECT_FALSE(s.matchesAt("d", 13));
    EXPECT_TRUE(s.matchesAt("d", 11));
}

TEST(TStringTest, StartsAndEndsWith)
{
    TString s("Device.ini");
    EXPECT_TRUE(s.startsWith("Dev"));
    EXPECT_TRUE(s.startsWith("dEV", true));
    EXPECT_FALSE(s.startsWith("dEV"));
    EXPECT_TRUE(s.endsWith(".ini"));
    EXPECT_TRUE(s.endsWith(".INI", true));
    EXPECT_FALSE(s.endsWith(".INI"));
    // The pattern is one character longer than the text, so a comparison aligned at the end would
    // begin before the first character. The length must be checked first.
    EXPECT_FALSE(s.endsWith("xDevice.ini"));
    EXPECT_FALSE(s.startsWith("Device.ini2"));
    EXPECT_TRUE(s.endsWith(""));
    EXPECT_TRUE(s.startsWith(""));
}

TEST(TStringTest, IndexOf)
{
    TString s("one two two");
    EXPECT_EQ(s.indexOf("two"), 4);
    EXPECT_EQ(s.indexOf("TWO"), -1);
    EXPECT_EQ(s.indexOf("TWO", true), 4);
    // Empty search text is not found, so contains("") is false, although startsWith("") and
    // endsWith("") are true.
    EXPECT_EQ(s.indexOf(""), -1);
    EXPECT_EQ(s.indexOf("three"), -1);
    EXPECT_EQ(TString().indexOf("a"), -1);
    EXPECT_TRUE(s.contains("e t"));
    EXPECT_FALSE(s.contains(""));
    // Results count from 0: the two words "two" begin at 4 and 8, which tells the first match from
    // the last.
    EXPECT_EQ(s.indexOfChar('t'), 4);
    EXPECT_EQ(s.lastIndexOfChar('t'), 8);
    EXPECT_EQ(s.indexOfChar('x'), -1);
    EXPECT_EQ(s.lastIndexOfChar('x'), -1);
}

// ---------------------------------------------------------------------------
// Copies and changes

TEST(TStringTest, Substring)
{
    struct Case {
        int start;
        int count;
        const char* expected;
    };
    // A count of -1 means up to the end, and a count that is too large stops there. A negative
    // start moves to 0 without shortening the count: start -2 with count 2 gives "ab", not empty
    // text.
    const Case cases[] = {
        {2, -1, "cdef"}, {6, 1, ""},   {1, 0, ""},     {0, 3, "abc"},  {-2, 2, "ab"},
        {4, 10, "ef"},   {5, -1, "f"}, {99, -1, ""},   {0, -1, "abcdef"},
    };
    TString s("abcdef");
    for (const Case& c : cases)
        EXPECT_STREQ(s.substring(c.start, c.count).c_str(), c.expected) << c.start << "," << c.count;
}

TEST(TStringTest, CaseConversionLeavesTheOriginal)
{
    TString s("MiXed 1\xe4");
    EXPECT_STREQ(s.toUpperCase().c_str(), "MIXED 1\xe4");
    EXPECT_STREQ(s.toLowerCase().c_str(), "mixed 1\xe4");
    EXPECT_STREQ(s.c_str(), "MiXed 1\xe4");
}

TEST(TStringTest, Trimmed)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Control characters such as 0x01 and 0x1F are cut from the ends like spaces, while a blank
    // between other characters stays.
    const Case cases[] = {
        {" \ta b\r\n", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\x01x\x1f", "x"},
        {"\xa0x\xff", "\xa0x\xff"},  // bytes above 127 are no blanks
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TString(c.text).trimmed().c_str(), c.expected);
}

TEST(TStringTest, WithoutBlanks)
{
    // Byte 0xE9 is negative where char is signed, so a plain "not above space" test would wrongly
    // drop it.
    EXPECT_STREQ(TString(" a b\tc\r\n\xe9 ").withoutBlanks().c_str(), "abc\xe9");
    EXPECT_STREQ(TString("  ").withoutBlanks().c_str(), "");
}

TEST(TStringTest, Unescape)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // An unknown escape loses its backslash and keeps the character, and a lone backslash at the
    // end disappears. In the last row the two backslashes are consumed as a pair, so the n after
    // them stays a letter and does not become a newline.
    const Case cases[] = {
        {"a\\tb\\x", "a\tbx"}, {"\\a", "\b"},     {"\\b", "b"},    {"\\\\", "\\"},
        {"x\\n\\r", "x\n\r"},  {"end\\", "end"},  {"", ""},        {"\\\\n", "\\n"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TString(c.text).unescape().c_str(), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// Numbers

TEST(TStringNumberTest, ToInt)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // One leading minus is accepted, a plus or blank is not. After a bad character the value
    // restarts from 0 and reading goes on, so "1a" ends at 0 but "a1" at 1. For the wrapping,
    // 99999999999 minus 23 times 4294967296 leaves 1215752191.
    const Case cases[] = {
        {"", true, 0},        {"-5", true, -5},     {"12", true, 12},    {"0", true, 0},
        {"-", true, 0},       {"+5", false, 5},     {" 5", false, 5},    {"5-", false, 0},
        {"1a", false, 0},     {"a1", false, 1},     {"--5", false, 5},   {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        // No overflow check: the arithmetic wraps in 32 bits.
        {"4294967296", true, 0}, {"4294967297", true, 1}, {"99999999999", true, 1215752191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no row expects shows that toInt stores a result on failure too, so
        // callers cannot rely on the old value surviving.
        int value = 12345;
        EXPECT_EQ(TString(c.text).toInt(value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(TString(c.text).toIntOrMinusOne(), c.ok ? c.value : -1);
    }
}

TEST(TStringNumberTest, ToIntAtoi)
{
    // Like the C function atoi, this skips leading blanks, accepts a plus and stops at the first
    // non-digit, where toInt would report failure.
    EXPECT_EQ(TString("  -42xyz").toIntAtoi(), -42);
    EXPECT_EQ(TString("+7").toIntAtoi(), 7);
    EXPECT_EQ(TString("x").toIntAtoi(), 0);
    EXPECT_EQ(TString("").toIntAtoi(), 0);
}

TEST(TStringNumberTest, HexToInt)
{
    struct Case {
        const char* text;
        int value;
    };
    // Eight digits fill all 32 bits, so "FFFFFFFF" gives -1, the same result as the malformed
    // "1G". With nine digits, the leading 1 of "100000000" is shifted out and 0 remains.
    const Case cases[] = {{"", 0},           {"ff", 255},     {"1G", -1},      {"FF", 255},  {"0", 0},
                          {"7FFFFFFF", INT_MAX}, {"FFFFFFFF", -1}, {"80000000", INT_MIN}, {"100000000", 0},
                          {" 1", -1},        {"aBc", 0xABC}};
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.text).hexToInt(), c.value) << c.text;
}

TEST(TStringNumberTest, ParseHexAt)
{
    struct Case {
        int position;
        int count;
        bool ok;
        int value;
    };
    TString s("F07E00");
    // Positions count from 1, so 3,2 reads "7E". The whole range must lie inside the text: 6,2
    // needs a seventh character and fails. A count of zero or less succeeds with 0.
    const Case cases[] = {
        {1, 2, true, 0xF0}, {3, 2, true, 0x7E}, {5, 2, true, 0},   {1, 6, true, 0xF07E00},
        {6, 2, false, 0},   {7, 1, false, 0},   {1, 0, true, 0},   {3, -1, true, 0},
        {0, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
        int value = 999;
        EXPECT_EQ(s.parseHexAt(c.position, c.count, value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(s.hexAtOrMinusOne(c.position, c.count), c.ok ? c.value : -1);
    }
    int value = 999;
    // The first digit is valid and the second is not. The output must be 0, not the partial value
    // 1.
    EXPECT_FALSE(TString("1x3").parseHexAt(1, 3, value));
    EXPECT_EQ(value, 0);
}

TEST(TStringNumberTest, ParseHexFrom)
{
    struct Case {
        const char* text;
        int position;
        bool ok;
        unsigned value;  // expected value; unchanged sentinel 777 when ok is false
    };
    // Positions count from 0 here, unlike parseHexAt. Leading blanks are skipped and the number
    // ends at the next blank, so position 2 of "ab cd" yields 0xCD. Blanks alone succeed with 0,
    // but a position at or past the end fails. Nine digits keep the low 32 bits.
    const Case cases[] = {
        {"1F", 0, true, 0x1F},          {"  ab cd", 0, true, 0xAB},   {"ab cd", 2, true, 0xCD},
        {"x 1F", 1, true, 0x1F},        {"", 0, false, 777},          {"ab", 2, false, 777},
        {"ab", 5, false, 777},          {"1G", 0, false, 777},        {"   ", 0, true, 0},
        {"FFFFFFFF", 0, true, 0xFFFFFFFFu}, {"123456789", 0, true, 0x23456789u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.position);
        unsigned value = 777;
        EXPECT_EQ(TString(c.text).parseHexFrom(c.position, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(TStringNumberTest, ParseIntegerAt)
{
    struct Case {
        const char* text;
        int position;
        int used;
        int value;  // 555 means "not stored"
    };
    // The result is the number of characters used, 0 if no number was found. Positions count from
    // 1 and lower ones mean 1. A dollar sign or lower-case 0x starts hex, and the sign may stand
    // before or after that prefix but not in both places. Without a digit after 0x, just the 0 is
    // used. "-$1F" uses four characters and gives -31.
    const Case cases[] = {
        {"x=-$1F", 3, 4, -31},  {"0x", 1, 1, 0},      {"-$-5", 1, 0, 555},   {"12", 1, 2, 12},
        {"12", 0, 2, 12},       {"12", -3, 2, 12},    {"a12", 2, 2, 12},     {"+7z", 1, 2, 7},
        {"-7", 1, 2, -7},       {"$ff", 1, 3, 255},   {"0x1A", 1, 4, 26},    {"$-10", 1, 4, -16},
        {"0X1A", 1, 1, 0},      {"abc", 1, 0, 555},   {"-", 1, 0, 555},      {"$", 1, 0, 555},
        {"12", 3, 0, 555},      {"0xg", 1, 1, 0},     {"-0x", 1, 2, 0},      {"$FFFFFFFF", 1, 9, -1},
        {"0x-3", 1, 4, -3},     {"007", 1, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.position);
        int value = 555;
        EXPECT_EQ(Tr::parseIntegerAt(c.text, c.position, value), c.used);
        EXPECT_EQ(value, c.value);
    }
    int value = 0;
    EXPECT_EQ(Tr::parseIntegerAt(TString("x=-$1F"), 3, value), 4);
    EXPECT_EQ(Tr::parseIntegerAt(nullptr, 1, value), 0);
}

TEST(TStringNumberTest, FromInt)
{
    struct Case {
        int value;
        const char* text;
    };
    // INT_MIN needs its own row because its positive counterpart does not fit into an int, so
    // simply negating the value would overflow.
    const Case cases[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"},
                          {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases)
        EXPECT_STREQ(TString::fromInt(c.value).c_str(), c.text);
}

TEST(TStringNumberTest, FromHex)
{
    struct Case {
        int value;
        int minDigits;
        int maxDigits;
        const char* text;
    };
    // The minimum pads with zeros, the maximum keeps the low digits: 0x1234 with at most 2 gives
    // "34". Limits of zero or less still give usable text, "0" or "ABC", and a maximum of 12
    // yields no more than the eight digits of an int.
    const Case cases[] = {
        {0, 1, 8, "0"},        {255, 4, 4, "00FF"},   {0x1A, 1, 8, "1A"},    {0x1234, 1, 2, "34"},
        {-1, 1, 8, "FFFFFFFF"}, {-1, 1, 2, "FF"},     {0, 0, 0, "0"},        {0xABC, -5, -5, "ABC"},
        {0x5, 3, 8, "005"},    {INT_MIN, 1, 8, "80000000"}, {0x12345678, 1, 12, "12345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.minDigits << " " << c.maxDigits);
        EXPECT_STREQ(TString::fromHex(c.value, c.minDigits, c.maxDigits).c_str(), c.text);
    }
}

TEST(TStringNumberTest, FromDouble)
{
    // 1.25 is stored exactly in binary, so it is a true tie between 1.2 and 1.3, and the expected
    // result goes to the even digit.
    EXPECT_STREQ(TString::fromDouble(1.25).c_str(), "1.2");
    EXPECT_STREQ(TString::fromDouble(3.0).c_str(), "3.0");
    EXPECT_STREQ(TString::fromDouble(-12.36).c_str(), "-12.4");
}

TEST(TStringNumberTest, HexDump)
{
    const unsigned char bytes[] = {0xF0, 0x7E, 0x00};
    // The blank stands between bytes, with none after the last. A count of 0 and a null pointer
    // both give empty text.
    EXPECT_STREQ(Tr::hexDump(bytes, 3).c_str(), "F0 7E 00");
    EXPECT_STREQ(Tr::hexDump(bytes, 1).c_str(), "F0");
    EXPECT_STREQ(Tr::hexDump(bytes, 0).c_str(), "");
    EXPECT_STREQ(Tr::hexDump(nullptr, 4).c_str(), "");
}

TEST(TStringNumberTest, CharacterClasses)
{
    EXPECT_TRUE(Tr::isDigitChar('0'));
    EXPECT_TRUE(Tr::isDigitChar('9'));
    EXPECT_FALSE(Tr::isDigitChar('a'));
    // Bytes above 127 are negative where char is signed, so the helpers must not treat them as
    // small values or use them directly as a table index.
    EXPECT_FALSE(Tr::isDigitChar('\xb2'));
    EXPECT_TRUE(Tr::isHexDigitChar('f'));
    EXPECT_TRUE(Tr::isHexDigitChar('F'));
    EXPECT_FALSE(Tr::isHexDigitChar('g'));
    EXPECT_FALSE(Tr::isHexDigitChar('\xff'));
}

// ---------------------------------------------------------------------------
// Formatting

TEST(TStringFormatTest, FixedArityForms)
{
    TString a("A");
    TString b("B");
    TString c("C");
    TString d("D");
    // A %s conversion reads a char pointer, so format has to pass on the text of a TString
    // argument rather than the object itself.
    EXPECT_STREQ(TString::format("%s%s%s%s", a, b, c, d).c_str(), "ABCD");
    EXPECT_STREQ(TString::format("%s-%s-%s", a, b, c).c_str(), "A-B-C");
    EXPECT_STREQ(TString::format("%s %d %d", a, 1, -2).c_str(), "A 1 -2");
    EXPECT_STREQ(TString::format("%s=%d", a, 42).c_str(), "A=42");
    EXPECT_STREQ(TString::format("%s/%s", a, b).c_str(), "A/B");
    EXPECT_STREQ(TString::format("%04X", 255).c_str(), "00FF");
    EXPECT_STREQ(TString::format("[%s]", a).c_str(), "[A]");
    EXPECT_STREQ(TString::format("100%%").c_str(), "100%");
}

TEST(TStringFormatTest, MixedArgumentsPassThrough)
{
    TString name("port");
    EXPECT_STREQ(TString::format("%s %.2f %ld %s %c", name, 1.5, 7L, "lit", 'x').c_str(),
                 "port 1.50 7 lit x");
    EXPECT_STREQ(TString::format(TString("%s:%u"), name, 3u).c_str(), "port:3");
    EXPECT_STREQ(TString::formatC("%d-%s", 5, "z").c_str(), "5-z");
}

// Provides a real va_list for formatV. The result is stored before va_end, since the list may not
// be used afterwards.
TString callFormatV(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    TString r = TString::formatV(fmt, args);
    va_end(args);
    return r;
}

TEST(TStringFormatTest, FormatVTakesAnArgumentList)
{
    EXPECT_STREQ(callFormatV("%s %d", "x", 3).c_str(), "x 3");
    EXPECT_STREQ(callFormatV(nullptr).c_str(), "");
}

TEST(TStringFormatTest, LongOutputIsCutAt3999Characters)
{
    std::string big(5000, 'q');
    TString r = TString::format("%s", big.c_str());
    EXPECT_EQ(r.length(), 3999);
    EXPECT_EQ(r.capacity(), 3999);
    // 3998 characters and the exclamation mark fit exactly. On the next line they would make 4000,
    // so the mark is cut and the length stays 3999.
    EXPECT_EQ(TString::formatC("%s!", std::string(3998, 'a').c_str()).length(), 3999);
    EXPECT_EQ(TString::formatC("%s!", std::string(3999, 'a').c_str()).length(), 3999);
    EXPECT_EQ(TString::formatC("%s", "").length(), 0);
}

// ---------------------------------------------------------------------------
// 16-bit text

TEST(TStringWideTest, AsciiRoundTrip)
{
    EXPECT_EQ(TString("Port 1").toWString(), u"Port 1");
    EXPECT_STREQ(TString::fromWide(u"Port 1").c_str(), "Port 1");
    EXPECT_STREQ(TString::fromWString(u"MIDI").c_str(), "MIDI");
    EXPECT_STREQ(TString::fromWide(nullptr).c_str(), "");
    EXPECT_STREQ(TString::fromWide(u"").c_str(), "");
    EXPECT_TRUE(TString().toWString().empty());
}

TEST(TStringWideTest, ConvertsInTheCurrentLocale)
{
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes. The locale applies to the whole process, hence the restore at the end.
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no UTF-8 locale";
    EXPECT_STREQ(TString::fromWide(u"\u00e4\u20ac").c_str(), "\xc3\xa4\xe2\x82\xac");
    // Five bytes become two 16-bit units: two bytes for the first character and three for the
    // second.
    EXPECT_EQ(TString("\xc3\xa4\xe2\x82\xac").toWString(), u"\u00e4\u20ac");
    // A character outside the basic plane travels as a surrogate pair.
    EXPECT_EQ(TString("\xf0\x9f\x8e\xb9").toWString(), u"\U0001F3B9");
    // U+1F3B9 is the pair D83C DFB9 in 16-bit units. Both halves must be joined into one character
    // before conversion to give these four bytes.
    EXPECT_STREQ(TString::fromWString(u"\U0001F3B9").c_str(), "\xf0\x9f\x8e\xb9");
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(TStringWideTest, UnconvertibleTextNeverCrashes)
{
    std::setlocale(LC_CTYPE, "C");
    // Not representable in the plain C locale.
    TString narrow = TString::fromWide(u"a\u20acb");
    // The middle character must still take exactly one place. Which replacement is used is left
    // open, so the test checks the length and the neighbours.
    EXPECT_EQ(narrow.length(), 3);
    EXPECT_EQ(narrow.charAt(0), 'a');
    EXPECT_EQ(narrow.charAt(2), 'b');
    std::u16string wide = TString("a\xff").toWString();
    EXPECT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0], u'a');
}

TEST(TStringWideTest, WideHelpers)
{
    EXPECT_TRUE(Tr::wideStartsWith(u"MIDIIN2", u"MIDI"));
    EXPECT_TRUE(Tr::wideStartsWith(u"MIDI", u""));
    EXPECT_FALSE(Tr::wideStartsWith(u"MID", u"MIDI"));
    EXPECT_FALSE(Tr::wideStartsWith(u"midi", u"MIDI"));
    EXPECT_EQ(Tr::wideLength(u"abc"), 3);
    EXPECT_EQ(Tr::wideLength(u""), 0);
    EXPECT_EQ(Tr::wideLength(nullptr), 0);
}

// ---------------------------------------------------------------------------
// C-text helpers

int compareItems(const void* a, const void* b)
{
    // Compares instead of subtracting: 0xFFFFFFFF minus 0 would turn into -1 as an int on usual
    // platforms and place the larger value first.
    uint32_t x = *static_cast<const uint32_t*>(a);
    uint32_t y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(TStringCTextTest, Helpers)
{
    char text[] = "MiXed";
    Tr::upperCaseInPlace(text);
    EXPECT_STREQ(text, "MIXED");
    Tr::lowerCaseInPlace(text);
    EXPECT_STREQ(text, "mixed");
    Tr::upperCaseInPlace(nullptr);

    std::vector<uint32_t> items = {5, 1, 4, 2, 3};
    // The sort must come before the searches, because bisecting relies on items ordered by the
    // same comparison function. The result is an index from 0, so 4 is found at 3, and the absent
    // 9 gives -1.
    Tr::sortItems(items.data(), 5, compareItems);
    EXPECT_EQ(items, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    uint32_t key = 4;
    EXPECT_EQ(Tr::bisectItems(items.data(), 5, &key, compareItems), 3);
    key = 9;
    EXPECT_EQ(Tr::bisectItems(items.data(), 5, &key, compareItems), -1);

    // The array has no terminator, so it is checked byte by byte. Clearing two bytes must leave
    // the 'c' at index 2 untouched.
    char buffer[4] = {'a', 'b', 'c', 'd'};
    Tr::zeroFill(buffer, 2);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 'c');
    Tr::copyBytes(buffer, "xy", 2);
    EXPECT_EQ(buffer[0], 'x');

    EXPECT_STREQ(Tr::findText("abcabc", "ca"), "cabc");
    EXPECT_EQ(Tr::findText(nullptr, "a"), nullptr);
    EXPECT_EQ(Tr::findText("a", nullptr), nullptr);
    // The length stops at the limit or at the terminator, whichever comes first, giving 3 for
    // "abcdef" and 2 for "ab".
    EXPECT_EQ(Tr::boundedLength("abcdef", 3), 3);
    EXPECT_EQ(Tr::boundedLength("ab", 3), 2);
    EXPECT_EQ(Tr::boundedLength(nullptr, 3), 0);
}

} // namespace
