/*
 * Checks TStringList as a list of lines with values, as a name=value table and as text split from
 * or joined to memory and files, and checks splitWords, which fills such a list. Lists are mostly
 * built with listOf and read back with linesOf, so that the expectations are plain vectors of
 * strings. The table-driven parts pair a case struct with a parameterized fixture. Name lookups
 * use an index that must follow later changes of the lines, so some tests look a name up, change
 * the list and look again. Tests that touch the disk work in a ScratchFolder and assert ok()
 * first.
 */
#include "foundation/TStringList.h"

#include "foundation/Exception.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace Tr;
using StringListTests::caseName;
using StringListTests::ScratchFolder;

namespace {

TStringList listOf(const std::vector<std::string>& lines)
{
    TStringList list;
    for (const std::string& line : lines)
        list.add(TString(line.c_str(), static_cast<int>(line.size())));
    return list;
}

// Reads each line through c_str(), so a line with a NUL inside would appear cut there. Tests about
// NUL bytes compare the held lines' bytes instead.
std::vector<std::string> linesOf(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.emplace_back(list.at(i).c_str());
    return lines;
}

// ---------------------------------------------------------------------------
// The name=value index

struct IndexCase {
    const char* what;
    std::vector<std::string> lines;
    std::string name;
    // Needed beside the value, because getValue gives "" both for an absent name and for an empty
    // value: "k=" is present, "noequals" is not.
    bool present;
    std::string value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << caseName(c.what); }

class IndexRules : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexRules, FindsTheValueOrSkipsTheLine)
{
    const IndexCase& c = GetParam();
    TStringList list = listOf(c.lines);
    TString name(c.name.c_str(), static_cast<int>(c.name.size()));
    EXPECT_EQ(list.hasName(name), c.present);
    EXPECT_EQ(std::string(list.getValue(name).c_str()), c.value);
}

// With "k=" in front the line has 9002 characters. A lookup reads the first 8000, and two of them
// are "k=", which leaves 7998 of the value.
const std::string longValue(9000, 'v');
// Puts the "=" at offset 8100, behind the 8000 characters that are read, so the line counts as one
// without a separator.
const std::string longName(8100, 'n');

// Blanks and tabs are skipped before a name and after the "=", but kept at the end of an unquoted
// value: " key  =  value  " gives "key" and "value  ". Quotes count only at the start of a name or
// value; there escapes are decoded, and a missing closing quote makes the whole line invisible to
// lookups. The descriptions contain blanks and punctuation, which GoogleTest does not accept in
// test names, hence caseName.
INSTANTIATE_TEST_SUITE_P(
    TStringList, IndexRules,
    ::testing::Values(
        IndexCase{"later line wins", {"a=1", "a=2"}, "a", true, "2"},
        IndexCase{"blanks and tab before semicolon", {"  \t ;x=1"}, "x", false, ""},
        IndexCase{"semicolon line", {";x=1"}, ";x", false, ""},
        IndexCase{"semicolon inside the name", {"x;=1"}, "x;", true, "1"},
        IndexCase{"quoted name with blank", {"\"a b\"=1"}, "a b", true, "1"},
        IndexCase{"quoted name never closed", {"\"ab=1"}, "ab", false, ""},
        IndexCase{"quoted name never closed, raw", {"\"ab=1"}, "\"ab", false, ""},
        IndexCase{"blanks around name and value", {" key  =  value  "}, "key", true, "value  "},
        IndexCase{"tabs around name and value", {"\tk\t=\tv"}, "k", true, "v"},
        IndexCase{"quoted value with escape", {"k=\"a\\tb\""}, "k", true, "a\tb"},
        IndexCase{"quoted value never closed", {"k=\"abc"}, "k", false, ""},
        IndexCase{"quoted value ends in backslash", {"k=\"abc\\"}, "k", false, ""},
        IndexCase{"escaped quote in value", {"k=\"a\\\"b\""}, "k", true, "a\"b"},
        IndexCase{"text after the closing quote", {"k=\"v\" trailing"}, "k", true, "v"},
        IndexCase{"case matters", {"Key=1"}, "key", false, ""},
        IndexCase{"case matters, exact", {"Key=1"}, "Key", true, "1"},
        IndexCase{"escaped quote in name", {"\"a\\\"b\"=1"}, "a\"b", true, "1"},
        IndexCase{"every escape", {"\"\\a\\b\\n\\r\\t\\x\\\\\"=v"}, "\a\b\n\r\tx\\", true, "v"},
        IndexCase{"backslash ends the line", {"\"name\\"}, "name", false, ""},
        IndexCase{"text between quote and =", {"\"q\" junk = v"}, "q", true, "v"},
        IndexCase{"quoted name without =", {"\"q\" no separator"}, "q", false, ""},
        IndexCase{"empty name", {"=value"}, "", false, ""},
        IndexCase{"empty quoted name", {"\"\"=value"}, "", false, ""},
        IndexCase{"empty value", {"k="}, "k", true, ""},
        IndexCase{"blank value", {"k=   "}, "k", true, ""},
        IndexCase{"second = belongs to value", {"a = b = c"}, "a", true, "b = c"},
        IndexCase{"no =", {"noequals"}, "noequals", false, ""},
        IndexCase{"quote inside unquoted value", {"k=a\"b"}, "k", true, "a\"b"},
        IndexCase{"quote after unquoted name", {"na\"me=1"}, "na\"me", true, "1"},
        IndexCase{"binary bytes", {"\x01\xff=\x80\x7f"}, "\x01\xff", true, "\x80\x7f"},
        IndexCase{"long value read as its first 8000 characters", {"k=" + longValue}, "k", true,
                  std::string(7998, 'v')},
        IndexCase{"= beyond 8000 characters", {longName + "=1"}, longName, false, ""},
        IndexCase{"blank line and comment between", {"a=1", "", ";c", "b=2"}, "b", true, "2"}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return caseName(info.param.what); });

// Compares addresses, not texts: getValue returns a reference, and for an absent name it must
// refer to the long-lived shared empty string, also when the list has no lines.
TEST(TStringList, GetValueOfAbsentNameIsTheSharedEmptyString)
{
    TStringList list = listOf({"a=1"});
    EXPECT_EQ(&list.getValue("b"), &emptyString());
    TStringList none;
    EXPECT_EQ(&none.getValue("b"), &emptyString());
}

TEST(TStringList, BuildIndexReturnsTheFirstLineWithTheName)
{
    TStringList list = listOf({"x=0", "a=1", "b=2", "a=3"});
    EXPECT_EQ(list.buildIndex("a"), 1);
    EXPECT_EQ(list.buildIndex("A"), -1);
    EXPECT_EQ(list.buildIndex("zz"), -1);
    // Without a name there is no line to report, so the result is -1 even though the list has
    // entries.
    EXPECT_EQ(list.buildIndex(), -1);
    EXPECT_EQ(list.getValue("a"), "3");
}

TEST(TStringList, SetValueReplacesTheFirstLineAndAppends)
{
    TStringList list = listOf({"a=1", "b=x", "a=2"});
    EXPECT_EQ(list.getValue("a"), "2");
    // Takes out "a=1", the first match, and appends "a=3". The older "a=2" stays, but the appended
    // line is the last one and so decides the lookup.
    list.setValue("a", "3");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"b=x", "a=2", "a=3"}));
    EXPECT_EQ(list.getValue("a"), "3");

    // Never quoted: a value with blanks or quotes is written as it is.
    list.setValue("new", " \"q\" ");
    EXPECT_EQ(list.at(list.count() - 1), "new= \"q\" ");
}

// The old line is found by its name without the quotes, and the new line is written without them.
TEST(TStringList, SetValueFindsQuotedNames)
{
    TStringList list = listOf({"\"a b\"=1", "c=2"});
    list.setValue("a b", "9");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"c=2", "a b=9"}));
}

// After the first removal a lookup has to fall back to the remaining "a=2". The second call finds
// that one, and the third has nothing left and returns false.
TEST(TStringList, RemoveNameRemovesOnlyTheFirstLine)
{
    TStringList list = listOf({"a=1", "a=2", "b=3"});
    EXPECT_TRUE(list.removeName("a"));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a=2", "b=3"}));
    EXPECT_TRUE(list.removeName("a"));
    EXPECT_FALSE(list.removeName("a"));
    EXPECT_FALSE(list.hasName("a"));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"b=3"}));
}

TEST(TStringList, FillingAListKeyByKeyStaysLinear)
{
    constexpr int kKeys = 4000;
    TStringList list;
    // The counter belongs to the class and keeps running across lists and tests, so only the
    // difference from here on counts.
    const std::uint64_t before = TStringList::indexedLineReads();
    for (int i = 0; i < kKeys; ++i)
        list.setValue("Key" + TString::fromInt(i), TString::fromInt(i));
    // Rewrites every second key. Each rewrite takes a line out of the middle and appends a new
    // one, which is the costly case for an index that stores positions. It also explains why
    // Key3998 ends up last while the count stays at 4000.
    for (int i = 0; i < kKeys; i += 2)
        list.setValue("Key" + TString::fromInt(i), "again");
    const std::uint64_t reads = TStringList::indexedLineReads() - before;
    // A few reads per write; rebuilding the index at every write reads
    // millions of lines.
    EXPECT_LE(reads, 4u * static_cast<std::uint64_t>(kKeys + kKeys / 2));
    EXPECT_EQ(list.count(), kKeys);
    EXPECT_EQ(list.getValue("Key2"), "again");
    EXPECT_EQ(list.getValue("Key3"), "3");
    EXPECT_EQ(list.at(list.count() - 1), "Key3998=again");
}

// Compares two lists after every random step: one whose index lives through all the changes, and
// one filled from the same lines with no index yet. A difference means that a change left the
// first index wrong.
TEST(TStringList, AnIndexKeptUpToDateAnswersAsOneBuiltAfresh)
{
    // The odd spellings are deliberate: a line starting with " d" is indexed as "d", and one
    // starting with a quoted e as "e".
    const char* names[] = {"a", "b", "c", " d", "\"e\"", "f"};
    // A fixed seed repeats the same sequence on each run, so a reported step number can be reached
    // again.
    std::uint32_t seed = 7;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper half of the state, because the low bits of such a generator repeat after
        // short periods.
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(range));
    };
    TStringList list;
    for (int step = 0; step < 3000; ++step) {
        const TString name = names[next(6)];
        const TString value = TString::fromInt(next(100));
        // Five outcomes for four actions: 3 and 4 both reach setValue, which therefore comes up
        // twice as often as each of the others.
        switch (next(5)) {
        case 0:
            list.add(name + "=" + value);
            break;
        case 1:
            list.add("; comment " + value);
            break;
        case 2:
            // Trimmed because the index holds names without outer blanks; " d" as it stands would
            // not match the line " d=5".
            list.removeName(name.trimmed());
            break;
        default:
            list.setValue(name, value);
            break;
        }
        TStringList fresh;
        for (int i = 0; i < list.count(); ++i)
            fresh.add(list.at(i));
        for (const char* raw : {"a", "b", "c", "d", "e", "f", " d"}) {
            const TString n(raw);
            ASSERT_EQ(list.hasName(n), fresh.hasName(n)) << "step " << step << " name " << raw;
            ASSERT_EQ(list.getValue(n), fresh.getValue(n)) << "step " << step << " name " << raw;
        }
    }
}

// Every change of the lines must drop the index, or a lookup answers from
// lines that are gone.
struct ChangeCase {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(TStringList&);
    bool aPresent;
    std::string aValue;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class IndexAfterChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(IndexAfterChange, LookupSeesTheChange)
{
    TStringList list = listOf({"a=1", "b=2"});
    // Without this lookup there might be no index yet, and a change that forgot to update it would
    // go unnoticed.
    ASSERT_EQ(list.getValue("a"), "1"); // index built
    GetParam().change(list);
    EXPECT_EQ(list.hasName("a"), GetParam().aPresent);
    EXPECT_EQ(std::string(list.getValue("a").c_str()), GetParam().aValue);
}

// In the rows that add a second "a" the later line wins; inserting at 2, the line count, is the
// same as appending. The sort row first puts "a=0" in front; sorting leaves "a=0", "a=1", "b=2",
// so the answer is "1". These names go to GoogleTest unchanged and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    TStringList, IndexAfterChange,
    ::testing::Values(
        ChangeCase{"add", [](TStringList& l) { l.add("a=5"); }, true, "5"},
        ChangeCase{"insert", [](TStringList& l) { l.insert(2, "a=6"); }, true, "6"},
        ChangeCase{"removeAt", [](TStringList& l) { l.removeAt(0); }, false, ""},
        ChangeCase{"clear", [](TStringList& l) { l.clear(); }, false, ""},
        ChangeCase{"setAt", [](TStringList& l) { l.setAt(0, "a=7"); }, true, "7"},
        ChangeCase{"setText", [](TStringList& l) { l.setText("a=8\n"); }, true, "8"},
        ChangeCase{"addAll", [](TStringList& l) { l.addAll(listOf({"a=9"})); }, true, "9"},
        ChangeCase{"assign", [](TStringList& l) { l.assign(listOf({"c=1"})); }, false, ""},
        ChangeCase{"sort", [](TStringList& l) { l.insert(0, "a=0"); l.sort(); }, true, "1"},
        ChangeCase{"setValue", [](TStringList& l) { l.setValue("a", "x"); }, true, "x"},
        ChangeCase{"removeName", [](TStringList& l) { l.removeName("a"); }, false, ""}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Lines, values, order

TEST(TStringList, LinesCarryTheirValuesThroughCopiesAndAddAll)
{
    TStringList list;
    list.add("one", 1);
    list.add("two");
    list.insert(0, "zero");
    list.setSeparator("\r\n");
    // Inserting "zero" at the front moves "one" to index 1, and its value must move along. Lines
    // added without a value have 0.
    EXPECT_EQ(list.valueAt(0), 0);
    EXPECT_EQ(list.valueAt(1), 1);
    EXPECT_EQ(list.valueAt(2), 0);

    TStringList copy(list);
    EXPECT_EQ(linesOf(copy), (std::vector<std::string>{"zero", "one", "two"}));
    EXPECT_EQ(copy.valueAt(1), 1);
    EXPECT_EQ(copy.getSeparator(), "\r\n");

    TStringList other;
    other.add("x", 7);
    other.addAll(list);
    EXPECT_EQ(other.count(), 4);
    EXPECT_EQ(other.valueAt(0), 7);
    // The lines are now x, zero, one, two, so index 2 is "one" with its value 1.
    EXPECT_EQ(other.valueAt(2), 1);

    // Adding a list to itself must append just the four lines it had at the call. A loop that
    // followed the growing count would never end.
    other.addAll(other);
    EXPECT_EQ(other.count(), 8);
    EXPECT_EQ(other.valueAt(4), 7);
}

TEST(TStringList, IndexOfIgnoresCaseButTheIndexDoesNot)
{
    TStringList list = listOf({"alpha", "Beta=1", "beta=1"});
    EXPECT_EQ(list.indexOf("ALPHA"), 0);
    EXPECT_EQ(list.indexOf("BETA=1"), 1);
    EXPECT_EQ(list.indexOf("gamma"), -1);
    EXPECT_TRUE(list.hasName("Beta"));
    EXPECT_TRUE(list.hasName("beta"));
    EXPECT_FALSE(list.hasName("BETA"));
}

// The byte 0xE9 has to sort after the ASCII letters. Compared as signed char it would be negative
// and come first.
TEST(TStringList, SortIsByteWiseUnsigned)
{
    TStringList list = listOf({"b", "\xe9t\xe9", "B", "a", "_", "", "ab"});
    list.sort();
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"", "B", "_", "a", "ab", "b", "\xe9t\xe9"}));
}

// Works on the raw text and not by the index rules: quotes stay part of the name, and a line
// without "=" is returned whole, trimmed.
TEST(TStringList, GetNameAtTrimsTheTextBeforeTheFirstEquals)
{
    TStringList list = listOf({" a = b ", "noequals \t", "", "\"q x\" = 1", "=v"});
    EXPECT_EQ(list.getNameAt(0), "a");
    EXPECT_EQ(list.getNameAt(1), "noequals");
    EXPECT_EQ(list.getNameAt(2), "");
    EXPECT_EQ(list.getNameAt(3), "\"q x\"");
    EXPECT_EQ(list.getNameAt(4), "");
}

TEST(TStringList, IndexesOutsideTheListThrow)
{
    TStringList list = listOf({"a"});
    EXPECT_THROW(list.at(1), Exception);
    EXPECT_THROW(list.at(-1), Exception);
    EXPECT_THROW(list.removeAt(1), Exception);
    EXPECT_THROW(list.insert(2, "x"), Exception);
    EXPECT_THROW(list.getNameAt(5), Exception);
    // The line count itself is a valid place to insert, meaning the end, although at() rejects the
    // same index.
    list.insert(1, "end");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a", "end"}));
}

// ---------------------------------------------------------------------------
// Text in and out

struct SplitCase {
    const char* what;
    std::string text;
    // The number of bytes that may be read; -1 sets no limit, and then only the NUL ends the text.
    int maxLength;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class SetText : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SetText, SplitsIntoLines)
{
    // The old line must be gone afterwards, also in the rows that expect no lines at all.
    TStringList list = listOf({"old"});
    list.setText(GetParam().text.c_str(), GetParam().maxLength);
    EXPECT_EQ(linesOf(list), GetParam().lines);
}

// CR LF is one break, while LF CR is two and leaves an empty line between them. A break at the
// very end opens no further line, so "\n" gives one empty line and not two. The limit may fall
// inside a line or a break: 5 bytes of "abc\ndef" give "abc" and "d", and 3 bytes of "ab\r\ncd"
// end on the CR.
INSTANTIATE_TEST_SUITE_P(
    TStringList, SetText,
    ::testing::Values(
        SplitCase{"crlf", "a\r\nb", -1, {"a", "b"}},
        SplitCase{"two_lf", "a\n\nb", -1, {"a", "", "b"}},
        SplitCase{"trailing_lf", "a\n", -1, {"a"}},
        SplitCase{"trailing_cr", "a\r", -1, {"a"}},
        SplitCase{"two_cr", "a\r\rb", -1, {"a", "", "b"}},
        SplitCase{"lf_then_cr", "a\n\rb", -1, {"a", "", "b"}},
        SplitCase{"cr_lf_lf", "a\r\n\nb", -1, {"a", "", "b"}},
        SplitCase{"only_lf", "\n", -1, {""}},
        SplitCase{"empty", "", -1, {}},
        SplitCase{"no_break", "abc", -1, {"abc"}},
        SplitCase{"max_length", "abc\ndef", 5, {"abc", "d"}},
        SplitCase{"max_length_on_cr", "ab\r\ncd", 3, {"ab"}},
        SplitCase{"max_length_zero", "abc", 0, {}},
        SplitCase{"max_length_past_end", "ab", 100, {"ab"}},
        SplitCase{"nul_ends", std::string("ab\ncd\0ef\n", 9), -1, {"ab", "cd"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.what); });

TEST(TStringList, SetTextStopsAtNulWithinTheLimit)
{
    const char bytes[] = {'a', '\n', 'b', '\0', 'c', '\n'};
    TStringList list;
    // The limit of 6 covers the whole array, yet reading ends at the NUL at offset 3.
    list.setText(bytes, static_cast<int>(sizeof bytes));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a", "b"}));
}

TEST(TStringList, SetTextReadsNothingBeyondTheLimit)
{
    // No terminating NUL: only the limit keeps the reader inside the buffer.
    std::vector<char> bytes{'x', '\r', 'y'};
    TStringList list;
    // After the CR the reader has to look for an LF, and after "y" for more text; both checks must
    // respect the limit.
    list.setText(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"x", "y"}));
    // A null text is accepted whatever the limit says, and it empties the list.
    list.setText(nullptr, 5);
    EXPECT_TRUE(list.isEmpty());
}

struct WholeTextCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
    // For each held line, the number of list lines before it and its bytes, without the break.
    std::vector<std::pair<int, std::string>> held;
};

void PrintTo(const WholeTextCase& c, std::ostream* os) { *os << c.what; }

class SetWholeText : public ::testing::TestWithParam<WholeTextCase> {};

// Every byte is read: a line holding a NUL is handed back as it stands, with
// the number of lines before it, and the lines after it are read on.
TEST_P(SetWholeText, ReadsEveryByteAndHandsBackLinesWithANul)
{
    TStringList list = listOf({"old"});
    // Starts with an entry in it, to show that the call replaces the contents of held and does not
    // append.
    std::vector<TStringList::HeldLine> held{{7, "old"}};
    // A copy of exactly the text's size, so the reader has no NUL after it.
    const std::vector<char> bytes(GetParam().text.begin(), GetParam().text.end());
    list.setWholeText(bytes.data(), bytes.size(), held);
    EXPECT_EQ(linesOf(list), GetParam().lines);
    std::vector<std::pair<int, std::string>> heldSeen;
    for (const auto& line : held)
        heldSeen.emplace_back(line.position, line.bytes);
    EXPECT_EQ(heldSeen, GetParam().held);
}

// Held lines do not count towards positions: in two_nul_lines both have position 0, because no
// line has reached the list before either of them. In nul_in_the_middle "a=1" comes first, so the
// held line has position 1.
INSTANTIATE_TEST_SUITE_P(
    TStringList, SetWholeText,
    ::testing::Values(
        WholeTextCase{"nul_in_the_middle", std::string("a=1\nb=\0x\nc=3\n", 12), {"a=1", "c=3"}, {{1, std::string("b=\0x", 4)}}},
        WholeTextCase{"nul_line_alone", std::string("\0\r\nz", 4), {"z"}, {{0, std::string(1, '\0')}}},
        WholeTextCase{"nul_last_without_break", std::string("a\r\0", 3), {"a"}, {{1, std::string(1, '\0')}}},
        WholeTextCase{"two_nul_lines", std::string("\0\n\0\0\nq\n", 7), {"q"},
                      {{0, std::string(1, '\0')}, {0, std::string(2, '\0')}}},
        WholeTextCase{"breaks_as_set_text", "a\r\nb\r\rc\n", {"a", "b", "", "c"}, {}},
        WholeTextCase{"empty", "", {}, {}}),
    [](const ::testing::TestParamInfo<WholeTextCase>& info) { return std::string(info.param.what); });

// Random bytes of the kinds the splitter acts on: every line comes back,
// either in the list or held, in order, with the breaks between them.
TEST(TStringList, SetWholeTextOfRandomBytesGivesBackEveryLine)
{
    // A list of characters and not a string literal, so sizeof gives exactly the six entries, with
    // no terminating NUL added.
    const char alphabet[] = {'\0', '\n', '\r', 'a', '=', '\xff'};
    unsigned state = 4711u;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const unsigned length = next() % 40;
        for (unsigned i = 0; i < length; ++i)
            text.push_back(alphabet[next() % sizeof alphabet]);
        const std::vector<char> bytes(text.begin(), text.end());
        TStringList list;
        std::vector<TStringList::HeldLine> held;
        list.setWholeText(bytes.data(), bytes.size(), held);

        // The lines as the rules split them, then the list and the held
        // lines merged back by their positions.
        std::vector<std::string> expected;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r')
                continue;
            expected.push_back(text.substr(start, i - start));
            // Steps over the LF of a CR LF pair, so that it does not end another, empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        // Text after the last break is a line too; when the text ends in a break, nothing is
        // added.
        if (start < text.size())
            expected.push_back(text.substr(start));
        std::vector<std::string> merged;
        std::size_t h = 0;
        // Runs one step past the last list line, because held lines at the end of the text have a
        // position equal to the count.
        for (int line = 0; line <= list.count(); ++line) {
            // Several held lines may share a position and follow each other in stored order. With
            // "a" in the list and two lines held at 1, the result is "a" and then both of them.
            for (; h < held.size() && held[h].position == line; ++h) {
                ASSERT_NE(held[h].bytes.find('\0'), std::string::npos) << "round " << round << ": held without a NUL";
                merged.push_back(held[h].bytes);
            }
            if (line < list.count())
                merged.emplace_back(list.at(line).c_str());
        }
        // A position that goes backwards or lies beyond the count stops h early, so this also
        // checks that positions are ascending and in range.
        ASSERT_EQ(h, held.size()) << "round " << round << ": held positions out of order";
        ASSERT_EQ(merged, expected) << "round " << round;
    }
}

TEST(TStringList, LoadWholeFileReadsPastANul)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("mixed.txt");
    // The length is given because a std::string made from the literal alone would end at the NUL;
    // 18 covers all bytes up to the last break.
    ScratchFolder::write(path, std::string("a=1\r\nb=2\rc=3\n\0d=4\n", 18));

    TStringList list;
    std::vector<TStringList::HeldLine> held;
    ASSERT_TRUE(list.loadWholeFile(path.c_str(), held));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].bytes, std::string("\0d=4", 4));

    TString reason;
    // Uses the list filled above, so the count of 3 below shows that the lines are replaced only
    // once the file could be read.
    EXPECT_FALSE(list.loadWholeFile(folder.file("missing.txt").c_str(), held, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(list.count(), 3) << "a failed read keeps the list";
}

// The separator also follows the last line, and an empty list gives no separator at all. A new
// separator applies to lines already in the list.
TEST(TStringList, GetTextEndsEveryLineWithTheSeparator)
{
    TStringList list = listOf({"a", "", "b"});
    EXPECT_EQ(list.getText(), "a\n\nb\n");
    list.setSeparator("\r\n");
    EXPECT_EQ(list.getText(), "a\r\n\r\nb\r\n");
    EXPECT_EQ(TStringList().getText(), "");
}

TEST(TStringList, FileRoundTrip)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string path = folder.file("lines.txt");

    TStringList list = listOf({"first=1", "", "\xff\x01 binary", "last"});
    ASSERT_TRUE(list.saveToFile(path.c_str()));
    // Compares the bytes on disk, so that two matching mistakes in saving and loading cannot
    // cancel each other out.
    EXPECT_EQ(ScratchFolder::read(path), "first=1\n\n\xff\x01 binary\nlast\n");

    TStringList back;
    ASSERT_TRUE(back.loadFromFile(path.c_str()));
    // The final newline in the file must not come back as an extra empty line.
    EXPECT_EQ(linesOf(back), linesOf(list));
}

TEST(TStringList, LoadFromFileHandlesCrLfAndNul)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string path = folder.file("mixed.txt");
    ScratchFolder::write(path, std::string("a=1\r\nb=2\rc=3\n\0d=4\n", 19));

    TStringList list;
    ASSERT_TRUE(list.loadFromFile(path.c_str()));
    // Unlike loadWholeFile, this stops at the NUL: "d=4" after it is lost without an error.
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a=1", "b=2", "c=3"}));

    // An empty file is a successful read that empties the list, in contrast to a missing file,
    // which leaves it alone.
    ScratchFolder::write(path, "");
    ASSERT_TRUE(list.loadFromFile(path.c_str()));
    EXPECT_TRUE(list.isEmpty());
}

TEST(TStringList, LoadFromMissingFileKeepsTheList)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    TStringList list = listOf({"keep"});
    EXPECT_FALSE(list.loadFromFile(folder.file("missing.txt").c_str()));
    EXPECT_FALSE(list.loadFromFile(folder.path().c_str())); // a folder
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"keep"}));
}

TEST(TStringList, HugeLineLoadsAndIndexes)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string path = folder.file("huge.txt");
    std::string huge = "k=" + std::string(1 << 20, 'x') + "\nz=1\n";
    ScratchFolder::write(path, huge);

    TStringList list;
    ASSERT_TRUE(list.loadFromFile(path.c_str()));
    ASSERT_EQ(list.count(), 2);
    // The line is stored whole, with 1048576 characters plus the two of "k=". Only the lookup
    // below is limited to the first 8000 characters, and the next line is still found.
    EXPECT_EQ(list.at(0).length(), (1 << 20) + 2);
    EXPECT_EQ(list.getValue("k").length(), 7998);
    EXPECT_EQ(list.getValue("z"), "1");
}

// Saving does not create the missing parent folders; it returns false.
TEST(TStringList, SaveToFileIntoMissingFolderFails)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    EXPECT_FALSE(listOf({"a"}).saveToFile(folder.file("no/such/folder.txt").c_str()));
}

// ---------------------------------------------------------------------------
// Command-line words

struct WordsCase {
    const char* what;
    std::string text;
    std::vector<std::string> words;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.what; }

class SplitWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SplitWords, SplitsLikeACommandLine)
{
    // The earlier word must disappear, also where the text holds no words.
    TStringList words = listOf({"stale"});
    splitWords(GetParam().text.c_str(), words);
    EXPECT_EQ(linesOf(words), GetParam().words);
}

// Quotes only protect blanks and are dropped, so a"b c"d is the single word "ab cd". A pair with
// nothing in it gives no word, and an open quote runs to the end of the text. Control characters
// separate words as blanks do, but bytes from 0x80 up belong to a word, which a comparison as
// signed char would get wrong.
INSTANTIATE_TEST_SUITE_P(
    TStringList, SplitWords,
    ::testing::Values(
        WordsCase{"options_and_quoted_path",
                  "-project \"C:/My Files/set.zcxs\"  -verbose",
                  {"-project", "C:/My Files/set.zcxs", "-verbose"}},
        WordsCase{"quote_inside_word", "a\"b c\"d", {"ab cd"}},
        WordsCase{"empty_quotes", "\"\"", {}},
        WordsCase{"empty_quotes_between", "a \"\" b", {"a", "b"}},
        WordsCase{"surrounding_blanks", "  a  ", {"a"}},
        WordsCase{"control_characters", "a\tb\x01" "c\r\nd", {"a", "b", "c", "d"}},
        WordsCase{"unterminated_quote", "x \"open  end", {"x", "open  end"}},
        WordsCase{"high_bytes_are_not_blanks", "\xe9t\xe9 \xa0", {"\xe9t\xe9", "\xa0"}},
        WordsCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.what); });

} // namespace
