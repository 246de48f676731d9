/*
 * Checks the ini reader and writer, first in memory through TMemIniFile, then on disk through
 * TIniFile, and last the parser for length-prefixed texts. Text is split into lines, the lines are
 * sorted into sections, and a save writes the sections in byte order with an empty line after
 * each. Disk tests work in a scratch folder of their own and compare whole files byte by byte, so
 * a change in line order or spacing shows up at once. Many of them load, change, save and then
 * load again with a second object, to tell what reached the disk from what is only in memory.
 */
#include "foundation/TIniFile.h"

#include "foundation/Exception.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tr;
using StringListTests::caseName;
using StringListTests::ScratchFolder;

namespace {

// Copies through c_str(), so a line with a NUL inside would be cut at that byte; tests that
// involve NULs compare file bytes instead.
std::vector<std::string> linesOf(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.emplace_back(list.at(i).c_str());
    return lines;
}

// Builds an ini with no file behind it. The text is a plain C string, so it cannot carry a NUL
// byte.
TMemIniFile iniFromText(const char* text)
{
    TStringList lines;
    lines.setText(text);
    TMemIniFile ini;
    ini.setLines(lines);
    return ini;
}

// Gives bare names, sorted because a directory iterator promises no order. It does not descend
// into subfolders.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class IniFileOnDisk : public ::testing::Test {
protected:
    // ScratchFolder keeps an empty path when its folder could not be made. Failing here stops the
    // test body from running, where file() would otherwise build paths such as "/a.ini" in the
    // root folder.
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    std::string path(const char* name) const { return folder.file(name); }

    ScratchFolder folder;
};

// ---------------------------------------------------------------------------
// Reading

TEST(TIniFile, LinesBeforeTheFirstSectionAreDropped)
{
    // x=1 belongs to no section, so it can be reached neither under the empty name nor under S,
    // and getLines does not give it back.
    TMemIniFile ini = iniFromText("x=1\n[S]\ny=2\n");
    EXPECT_FALSE(ini.valueExists("", "x"));
    EXPECT_FALSE(ini.valueExists("S", "x"));
    EXPECT_EQ(ini.readString("S", "y", "d"), "2");
    TStringList all;
    ini.getLines(all);
    EXPECT_EQ(linesOf(all), (std::vector<std::string>{"[S]", "y=2"}));
}

struct SectionLineCase {
    std::string line;
    bool opens;
    // Looked at only when opens is true.
    std::string name;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; the
// escaped form keeps brackets and blanks readable and distinct.
void PrintTo(const SectionLineCase& c, std::ostream* os) { *os << caseName(c.line); }

class SectionLines : public ::testing::TestWithParam<SectionLineCase> {};

TEST_P(SectionLines, OpenASectionOnlyWhenBracketedExactly)
{
    const SectionLineCase& c = GetParam();
    // The line under test sits between [Before] and k=v, so the section in which k ends up tells
    // whether the line opened a new one.
    TMemIniFile ini = iniFromText(("[Before]\n" + c.line + "\nk=v\n").c_str());
    if (c.opens) {
        EXPECT_TRUE(ini.sectionExists(c.name.c_str()));
        EXPECT_EQ(ini.readString(c.name.c_str(), "k", "-"), "v");
        EXPECT_FALSE(ini.valueExists("Before", "k"));
    } else {
        EXPECT_EQ(ini.readString("Before", "k", "-"), "v");
        // Starts as true although true is expected, so this check only guards against the call
        // clearing it.
        bool existed = true;
        EXPECT_EQ(linesOf(ini.getSection("Before", existed)), (std::vector<std::string>{c.line, "k=v"}));
        EXPECT_TRUE(existed);
    }
}

// A section line starts with '[', ends with ']' and has at least one character between them. The
// name is everything in between, untrimmed: "[a]b]" gives "a]b" and "[ ]" gives one blank. "[]"
// has no name, and a blank outside the brackets makes it an ordinary line.
INSTANTIATE_TEST_SUITE_P(TIniFile, SectionLines,
                         ::testing::Values(SectionLineCase{"[a]", true, "a"},
                                           SectionLineCase{"[ a ]", true, " a "},
                                           SectionLineCase{"[ ]", true, " "},
                                           SectionLineCase{"[[]]", true, "[]"},
                                           SectionLineCase{"[a]b]", true, "a]b"},
                                           SectionLineCase{"[x=1]", true, "x=1"},
                                           SectionLineCase{" [a]", false, ""},
                                           SectionLineCase{"[a] ", false, ""},
                                           SectionLineCase{"[]", false, ""},
                                           SectionLineCase{"[a", false, ""},
                                           SectionLineCase{"a]", false, ""}));

TEST(TIniFile, RepeatedSectionContinues)
{
    // z comes after the second [P], so it joins the x read earlier instead of replacing it or
    // staying with Q.
    TMemIniFile ini = iniFromText("[P]\nx=1\n[Q]\ny=2\n[P]\nz=3\n");
    EXPECT_EQ(ini.readString("P", "x", ""), "1");
    EXPECT_EQ(ini.readString("P", "z", ""), "3");
    EXPECT_EQ(ini.readString("Q", "y", ""), "2");
    EXPECT_FALSE(ini.valueExists("Q", "z"));
}

TEST(TIniFile, SectionNamesAreExactButGetLinesIgnoresCase)
{
    TMemIniFile ini = iniFromText("[Current]\na=1\n\n[current]\nb=2\n[Other]\nc=3\n");
    EXPECT_FALSE(ini.valueExists("Current", "b"));
    EXPECT_FALSE(ini.sectionExists("CURRENT"));

    TStringList lines;
    // getLines appends to the list it is given, so this entry has to survive in front. The empty
    // line after a=1 belongs to [Current] and is given back as well.
    lines.add("kept");
    ini.getLines(lines, "current");
    EXPECT_EQ(linesOf(lines), (std::vector<std::string>{"kept", "[Current]", "a=1", "", "[current]", "b=2"}));
}

TEST(TIniFile, ReadStringDistinguishesEmptyFromMissing)
{
    // The quotes protect the blanks around "padded" and are taken off when reading. A line that
    // starts with a semicolon is a comment, so its text before the '=' is not a key.
    TMemIniFile ini = iniFromText("[S]\nempty=\nquoted=\"  padded  \"\n;hidden=1\n");
    EXPECT_EQ(ini.readString("S", "empty", "default"), "");
    EXPECT_EQ(ini.readString("S", "missing", "default"), "default");
    EXPECT_EQ(ini.readString("T", "empty", "default"), "default");
    EXPECT_EQ(ini.readString("S", "quoted", ""), "  padded  ");
    EXPECT_EQ(ini.readString("S", ";hidden", "d"), "d");
}

struct TypedCase {
    std::string value; // written as the line "k=" + value; "<none>" for no line
    int intDefault;
    int expectedInt;
    bool expectedTrue;  // readBool with default false
    bool expectedFalse; // readBool with default true
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << caseName(c.value); }

class TypedReads : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedReads, FollowTheValueOrTheDefault)
{
    const TypedCase& c = GetParam();
    std::string text = "[S]\n";
    if (c.value != "<none>")
        text += "k=" + c.value + "\n";
    TMemIniFile ini = iniFromText(text.c_str());
    EXPECT_EQ(ini.readInt("S", "k", c.intDefault), c.expectedInt);
    // Reading with both defaults shows who decided: equal results come from the value, and false
    // then true means that the default was used.
    EXPECT_EQ(ini.readBool("S", "k", false), c.expectedTrue);
    EXPECT_EQ(ini.readBool("S", "k", true), c.expectedFalse);
}

// Numbers are read as far as the digits go ("12abc" gives 12), text without any gives 0 and not
// the default, and values out of range stop at the limits of int. An empty value does give the
// default, unlike in readString. True are the values that begin with y, t or 1 in either case, so
// "12abc" is true but "2" and "-7" are not. The lowest int is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(TIniFile, TypedReads,
                         ::testing::Values(TypedCase{"yes", 5, 0, true, true},
                                           TypedCase{"True", 5, 0, true, true},
                                           TypedCase{"1", 5, 1, true, true},
                                           TypedCase{"Y", 5, 0, true, true},
                                           TypedCase{"t", 5, 0, true, true},
                                           TypedCase{"no", 5, 0, false, false},
                                           TypedCase{"false", 5, 0, false, false},
                                           TypedCase{"0", 5, 0, false, false},
                                           TypedCase{"2", 5, 2, false, false},
                                           TypedCase{"12abc", 5, 12, true, true},
                                           TypedCase{"abc", 5, 0, false, false},
                                           TypedCase{"-7", 5, -7, false, false},
                                           TypedCase{"\" 42\"", 5, 42, false, false},
                                           TypedCase{"99999999999", 5, 2147483647, false, false},
                                           TypedCase{"-99999999999", 5, -2147483647 - 1, false, false},
                                           TypedCase{"2147483648", 5, 2147483647, false, false},
                                           TypedCase{"-2147483648", 5, -2147483647 - 1, false, false},
                                           TypedCase{"", 5, 5, false, true},
                                           TypedCase{"<none>", 9, 9, false, true}));

TEST(TIniFile, ReadSectionListsEveryLinesName)
{
    // Comments and empty lines yield an entry too, so the names match the section's lines one for
    // one, and the blanks around b are trimmed.
    TMemIniFile ini = iniFromText("[S]\na=1\n;x\n\n b = 2\n");
    TStringList names;
    // readSection replaces the list's content, so this entry must be gone afterwards, and a
    // missing section leaves the list empty.
    names.add("stale");
    EXPECT_TRUE(ini.readSection("S", names));
    EXPECT_EQ(linesOf(names), (std::vector<std::string>{"a", ";x", "", "b"}));

    EXPECT_FALSE(ini.readSection("Missing", names));
    EXPECT_TRUE(names.isEmpty());
}

TEST(TIniFile, GetSectionOfMissingSectionCreatesNothing)
{
    TMemIniFile ini = iniFromText("[S]\na=1\n");
    bool existed = true;
    const TStringList& missing = ini.getSection("T", existed);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_FALSE(ini.sectionExists("T"));
    // Missing sections share one empty list, whatever name was asked for; the addresses are
    // compared to prove that no section was made on the way.
    EXPECT_EQ(&ini.getSection("U"), &missing);

    const TStringList& present = ini.getSection("S", existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(present.getValue("a"), "1");
}

// ---------------------------------------------------------------------------
// Writing in memory

TEST(TIniFile, WritesReplaceTheFirstLineAndAppend)
{
    // A write removes the first line of that name and appends the new one, so a=1 disappears and
    // a=new goes to the end. The second a line, a=3, stays where it was, yet a read gives "new".
    TMemIniFile ini = iniFromText("[S]\na=1\n;note\nb=2\na=3\n");
    ini.writeString("S", "a", "new");
    ini.writeInt("S", "n", -12);
    ini.writeBool("S", "yes", true);
    ini.writeBool("S", "no", false);
    TStringList lines;
    ini.getLines(lines);
    EXPECT_EQ(linesOf(lines),
              (std::vector<std::string>{"[S]", ";note", "b=2", "a=3", "a=new", "n=-12", "yes=1", "no=0"}));
    EXPECT_EQ(ini.readString("S", "a", ""), "new");
    EXPECT_EQ(ini.readInt("S", "n", 0), -12);
    EXPECT_TRUE(ini.readBool("S", "yes", false));
    EXPECT_FALSE(ini.readBool("S", "no", true));
}

TEST(TIniFile, WriteCreatesSectionsAndEraseAndDeleteRemoveThem)
{
    TMemIniFile ini;
    EXPECT_FALSE(ini.sectionExists("New"));
    ini.writeString("New", "k", "v");
    EXPECT_TRUE(ini.sectionExists("New"));
    EXPECT_TRUE(ini.valueExists("New", "k"));

    // deleteKey reports whether there was a line to remove. The section outlives its last key;
    // only eraseSection takes it away.
    EXPECT_TRUE(ini.deleteKey("New", "k"));
    EXPECT_FALSE(ini.deleteKey("New", "k"));
    EXPECT_FALSE(ini.deleteKey("Absent", "k"));
    EXPECT_FALSE(ini.valueExists("New", "k"));
    EXPECT_TRUE(ini.sectionExists("New"));

    EXPECT_TRUE(ini.eraseSection("New"));
    EXPECT_FALSE(ini.eraseSection("New"));
    EXPECT_FALSE(ini.sectionExists("New"));
    EXPECT_EQ(ini.getFileName(), "");
}

// ---------------------------------------------------------------------------
// The file on disk

TEST_F(IniFileOnDisk, ALineBreakInANameOrValueIsRefusedAndTheRestIsKept)
{
    struct Case {
        const char* what;
        const char* section;
        const char* name;
        const char* value;
    };
    // Saved as it stands, the first value would put CurrentProject=/evil on a line of its own, and
    // the next load would take it for a real key. Section and name are covered as well, since they
    // end up in the same lines.
    const Case cases[] = {
        {"a key smuggled in a value", "Current", "File", "a\nCurrentProject=/evil"},
        {"a section smuggled in a value", "Current", "File", "x\r\n[Other]"},
        {"a carriage return alone", "Current", "File", "x\ry=1"},
        {"a line break in a name", "Current", "Fi\nle", "x"},
        {"a line break in a section", "Cur\nrent", "File", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("settings.ini");
        ScratchFolder::write(file, "[Current]\nFile=/home/ann/old.zcxp\nRecentFile0=/home/ann/a.zcxp\n");
        TIniFile ini(file.c_str());
        ASSERT_TRUE(ini.load());
        try {
            ini.writeString(c.section, c.name, c.value);
            ADD_FAILURE() << "written";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos) << e.what();
        }
        // A valid write after the refused one shows that the exception left the object usable and
        // its other lines in place.
        ini.writeString("Current", "RecentFile1", "/home/ann/b.zcxp");
        ASSERT_TRUE(ini.save());

        // A second object reads the file afresh, so these checks see what was saved and not what
        // the first one remembers.
        TIniFile again(file.c_str());
        ASSERT_TRUE(again.load());
        EXPECT_FALSE(again.valueExists("Current", "CurrentProject"));
        EXPECT_FALSE(again.sectionExists("Other"));
        EXPECT_EQ(again.readString("Current", "File", ""), "/home/ann/old.zcxp") << "the old value stays";
        EXPECT_EQ(again.readString("Current", "RecentFile0", ""), "/home/ann/a.zcxp");
        EXPECT_EQ(again.readString("Current", "RecentFile1", ""), "/home/ann/b.zcxp");
        EXPECT_EQ(ScratchFolder::read(file),
                  "[Current]\nFile=/home/ann/old.zcxp\nRecentFile0=/home/ann/a.zcxp\nRecentFile1=/home/ann/b.zcxp\n\n");
    }
}

TEST_F(IniFileOnDisk, RepeatedSectionsAreSavedTogether)
{
    // On saving, both parts of P are merged under one header, in the order read, and each section
    // is followed by an empty line.
    ScratchFolder::write(path("a.ini"), "[P]\nx=1\n[Q]\ny=2\n[P]\nz=3\n");
    TIniFile ini(path("a.ini").c_str());
    ASSERT_TRUE(ini.load());
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ScratchFolder::read(path("a.ini")), "[P]\nx=1\nz=3\n\n[Q]\ny=2\n\n");
}

TEST_F(IniFileOnDisk, RoundTripKeepsCommentsAndLineOrder)
{
    // The input mixes what a save changes with what it must keep. The stray line and the empty
    // lines go, CRLF becomes LF, and [Upper] moves ahead of [b] because 'U' sorts before 'b' as a
    // byte. Quotes, the comment, the trailing blanks of "k=v  " and the order within a section
    // stay.
    const char* original =
        "stray=before any section\r\n"
        "[b]\r\n"
        "; a comment\r\n"
        "z=last letter\r\n"
        "\r\n"
        "\"quoted name\" = \"quoted value\"\r\n"
        "a=first letter\r\n"
        "not a pair\r\n"
        "[Upper]\r\n"
        "\r\n"
        "k=v  \r\n";
    ScratchFolder::write(path("settings.ini"), original);

    TIniFile ini(path("settings.ini").c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("b", "quoted name", ""), "quoted value");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ScratchFolder::read(path("settings.ini")),
              "[Upper]\n"
              "k=v  \n"
              "\n"
              "[b]\n"
              "; a comment\n"
              "z=last letter\n"
              "\"quoted name\" = \"quoted value\"\n"
              "a=first letter\n"
              "not a pair\n"
              "\n");

    // A second round changes nothing: the empty line after each section is
    // read back into it and left out again when saving.
    std::string once = ScratchFolder::read(path("settings.ini"));
    TIniFile again(path("settings.ini").c_str());
    ASSERT_TRUE(again.load());
    ASSERT_TRUE(again.save());
    EXPECT_EQ(ScratchFolder::read(path("settings.ini")), once);
}

TEST_F(IniFileOnDisk, NewSectionsAreSavedInByteOrder)
{
    TIniFile ini(path("order.ini").c_str());
    // Written out of order on purpose. Capitals have lower byte values than small letters, so Zeta
    // comes before alpha.
    ini.writeString("beta", "k", "1");
    ini.writeString("Zeta", "k", "2");
    ini.writeString("alpha", "k", "3");
    ini.writeString("Alpha", "k", "4");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ScratchFolder::read(path("order.ini")),
              "[Alpha]\nk=4\n\n[Zeta]\nk=2\n\n[alpha]\nk=3\n\n[beta]\nk=1\n\n");
}

TEST_F(IniFileOnDisk, SaveCreatesMissingFolders)
{
    // Neither "one" nor "two" exists yet, so the save has to make two levels of folders.
    std::string nested = path("one/two/three.ini");
    TIniFile ini(nested.c_str());
    ini.writeInt("S", "n", 1);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ScratchFolder::read(nested), "[S]\nn=1\n\n");
    EXPECT_EQ(ini.getFileName(), nested.c_str());
}

TEST_F(IniFileOnDisk, LoadOfMissingFileEmptiesTheSections)
{
    TIniFile ini(path("missing.ini").c_str());
    // This value was never saved. Load drops what is in memory even when it fails, so it must not
    // be readable afterwards.
    ini.writeString("S", "k", "v");
    EXPECT_FALSE(ini.load());
    EXPECT_FALSE(ini.sectionExists("S"));
    EXPECT_EQ(ini.readString("S", "k", "d"), "d");
}

TEST_F(IniFileOnDisk, BinaryGarbageLoadsWithoutHarm)
{
    std::string garbage;
    // A fixed start value makes each run test the same bytes. The arithmetic wraps, as unsigned
    // types may, and the shift takes higher bits because the low ones of such a generator repeat
    // quickly.
    unsigned state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        char c = static_cast<char>(state >> 16);
        garbage.push_back(c == '\0' ? '\x01' : c); // a NUL would end the text early
    }
    // The sections after the garbage prove that reading went on past it. The last line opens a
    // quote, never closes it and runs on for 100000 backslashes; it must neither stall the reader
    // nor count as a pair.
    ScratchFolder::write(path("garbage.ini"),
                         "[G]\n" + garbage + "\n[S]\nk=1\n[T]\n\"" + std::string(100000, '\\') + "\n");
    TIniFile ini(path("garbage.ini").c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_TRUE(ini.sectionExists("S"));
    EXPECT_TRUE(ini.sectionExists("T"));
    EXPECT_EQ(ini.readString("S", "k", ""), "1");
    EXPECT_EQ(ini.readString("T", "\"", "d"), "d");
    EXPECT_TRUE(ini.save());
}

// A NUL byte ends no reading: the lines after it are read, the line that
// holds it is kept as it stands in its section, and a save writes back
// everything else that was read.
TEST_F(IniFileOnDisk, ANulInTheMiddleLosesNothingOnTheWayBack)
{
    // The length is given because the constructor would otherwise stop at the NUL: 8 bytes before
    // it, the NUL itself and the b make 10.
    const std::string nulLine("Broken=a\0b", 10);
    ScratchFolder::write(path("nul.ini"), "[Current]\nLanguage=de\n" + nulLine + "\nAfter=1\n\n[Mine]\nOwn=yes\n\n");
    TIniFile ini(path("nul.ini").c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("Current", "Language", ""), "de");
    EXPECT_EQ(ini.readString("Current", "After", ""), "1");
    EXPECT_EQ(ini.readString("Mine", "Own", ""), "yes");
    EXPECT_FALSE(ini.valueExists("Current", "Broken"));
    // Held means kept for the next save but not readable as a key, which is why valueExists says
    // no while nothing counts as dropped.
    EXPECT_EQ(ini.heldLineCount(), 1);
    EXPECT_EQ(ini.droppedLineCount(), 0);

    ini.writeString("Current", "Language", "en");
    ASSERT_TRUE(ini.save());
    // Language moved behind After because a write removes and appends, and the held line follows
    // the section's ordinary lines.
    EXPECT_EQ(ScratchFolder::read(path("nul.ini")),
              "[Current]\nAfter=1\nLanguage=en\n" + nulLine + "\n\n[Mine]\nOwn=yes\n\n");

    // An erased section takes its held lines with it.
    ASSERT_TRUE(ini.load());
    ASSERT_TRUE(ini.eraseSection("Current"));
    EXPECT_EQ(ini.heldLineCount(), 0);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ScratchFolder::read(path("nul.ini")), "[Mine]\nOwn=yes\n\n");
}

TEST_F(IniFileOnDisk, LinesBeforeTheFirstSectionAreCounted)
{
    // Three lines precede [S], and all three count as dropped. The one with the NUL is not held,
    // as there is no section yet to keep it in.
    ScratchFolder::write(path("top.ini"), "stray=1\n" + std::string(1, '\0') + "\n;note\n[S]\nk=v\n");
    TIniFile ini(path("top.ini").c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.droppedLineCount(), 3);
    EXPECT_EQ(ini.heldLineCount(), 0);
    EXPECT_EQ(ini.readString("S", "k", ""), "v");
    TIniFile missing(path("missing.ini").c_str());
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(missing.droppedLineCount(), 0);
}

// Random bytes of the kinds the reader acts on: every file loads, a save
// keeps every section line and every line of a section (empty ones aside),
// and what is saved reads back to the very same file.
TEST_F(IniFileOnDisk, RandomFilesLoadAndSaveWithoutLosingALine)
{
    // A char array without a terminator, so sizeof gives exactly the number of choices. Line
    // breaks, brackets, quotes and NULs are frequent enough to meet in odd combinations.
    const char alphabet[] = {'\0', '\n', '\r', '[', ']', '=', '"', '\\', ';', ' ', 'a', 'b', 'K', '\xff'};
    unsigned state = 20261217u;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    const std::string file = path("random.ini");
    // Each round writes the file twice through the disk: a few hundred
    // rounds, the reader's own cases are many more in TStringListTest.
    for (int round = 0; round < 100; ++round) {
        // Opening with a section leaves no line in front of the first one; such lines are dropped,
        // and the comparison below would fail on them.
        std::string bytes = "[S]\n";
        const unsigned length = next() % 160;
        for (unsigned i = 0; i < length; ++i)
            bytes.push_back(alphabet[next() % sizeof alphabet]);
        ScratchFolder::write(file, bytes);

        TIniFile ini(file.c_str());
        ASSERT_TRUE(ini.load()) << "round " << round;
        ASSERT_TRUE(ini.save()) << "round " << round;
        const std::string saved = ScratchFolder::read(file);

        // Every non-empty line of the input outside the part before the
        // first section is in the saved file as often as it was read.
        const auto nonEmptyLines = [](const std::string& text) {
            std::vector<std::string> lines;
            std::string line;
            // Runs one step past the last byte so that a final line without a line break is
            // collected too.
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
                    if (!line.empty())
                        lines.push_back(line);
                    line.clear();
                    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
                        ++i;
                } else {
                    line.push_back(text[i]);
                }
            }
            // A save reorders sections and moves held lines, so the lines are compared as sorted
            // lists, in which repeated lines still count.
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        std::vector<std::string> read = nonEmptyLines(bytes);
        std::vector<std::string> written = nonEmptyLines(saved);
        // A section named twice is written once.
        read.erase(std::unique(read.begin(), read.end(),
                               [](const std::string& a, const std::string& b) {
                                   // Merges equal neighbours only when they are section lines, as
                                   // repeated ordinary lines must all survive. A bracketed line
                                   // with a NUL in it opens no section and is kept like any other
                                   // line, so its copies count too.
                                   return a == b && a.size() >= 3 && a.front() == '[' && a.back() == ']' &&
                                          a.find('\0') == std::string::npos;
                               }),
                   read.end());
        ASSERT_EQ(written, read) << "round " << round;

        // Saving what was just saved must change nothing, otherwise a file would drift a little
        // with each load and save.
        TIniFile again(file.c_str());
        ASSERT_TRUE(again.load());
        ASSERT_TRUE(again.save());
        ASSERT_EQ(ScratchFolder::read(file), saved) << "round " << round;
    }
}

TEST_F(IniFileOnDisk, SaveOverAFolderFailsAndKeepsIt)
{
    // A folder stands where the file should go. The save must report that and leave both the
    // folder and the values in memory alone.
    std::filesystem::create_directory(path("taken.ini"));
    TIniFile ini(path("taken.ini").c_str());
    ini.writeString("S", "k", "v");
    TString reason;
    EXPECT_FALSE(ini.save(&reason));
    EXPECT_EQ(reason, "it is a folder");
    EXPECT_TRUE(std::filesystem::is_directory(path("taken.ini")));
    EXPECT_EQ(ini.readString("S", "k", ""), "v");
}

// A save that dies half-way (here: the disk refuses more bytes) must leave the
// file that was there before, not a truncated one.
TEST_F(IniFileOnDisk, FailedWriteKeepsTheOldFile)
{
    const std::string old = "[S]\nk=old\n\n";
    ScratchFolder::write(path("keep.ini"), old);

    TIniFile ini(path("keep.ini").c_str());
    ASSERT_TRUE(ini.load());
    // 64 KiB is far above the 4096 bytes allowed below, so the write breaks off after it has
    // begun.
    ini.writeString("S", "big", std::string(64 * 1024, 'x').c_str());

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with the "File too large" error that the reason text must carry.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; an ordinary user could not raise a lowered hard limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    TString reason;
    bool saved_ok = ini.save(&reason);
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // might go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(reason, "its content could not be written (File too large)");
    EXPECT_EQ(ScratchFolder::read(path("keep.ini")), old);
    EXPECT_EQ(filesIn(folder.path()), (std::vector<std::string>{"keep.ini"})); // no temporary left behind
    const TStringList& section = ini.getSection("S");
    // The new line is the section's last: "big=" is 4 characters, and 64 * 1024 = 65536 follow.
    EXPECT_EQ(section.at(section.count() - 1).length(), 4 + 64 * 1024); // memory keeps the change
}

TEST_F(IniFileOnDisk, FolderRefusingNewFilesKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the super-user";
    const std::string old = "[S]\nk=old\n\n";
    ScratchFolder::write(path("keep.ini"), old);
    TIniFile ini(path("keep.ini").c_str());
    ASSERT_TRUE(ini.load());
    ini.writeString("S", "k", "new");

    // Without write permission on the folder no file can be created in it, though keep.ini itself
    // could still be written. The save must fail here, which shows that it goes through a new file
    // and does not fall back to overwriting the old one.
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    bool savedOk = ini.save();
    chmod(folder.path().c_str(), 0755);

    EXPECT_FALSE(savedOk);
    EXPECT_EQ(ScratchFolder::read(path("keep.ini")), old);
}

TEST_F(IniFileOnDisk, SaveIntoAPathBlockedByAFileFails)
{
    // "plain" is a regular file, so no folder can be made beneath it, and the save must not
    // replace it to make room.
    ScratchFolder::write(path("plain"), "x");
    TIniFile ini(path("plain/sub/settings.ini").c_str());
    ini.writeString("S", "k", "v");
    TString reason;
    EXPECT_FALSE(ini.save(&reason));
    EXPECT_EQ(reason, "no new file can be made in its folder (Not a directory)");
    EXPECT_EQ(ScratchFolder::read(path("plain")), "x");
}

// ---------------------------------------------------------------------------
// Length-prefixed texts

struct PrefixedCase {
    std::string text;
    int position;
    bool valid;
    std::string out;
    // Counts from position and includes the four prefix digits: "xx0002ab" read at 2 uses 4 + 2 =
    // 6. Like out, it is compared only for valid cases.
    int used;
};

void PrintTo(const PrefixedCase& c, std::ostream* os) { *os << caseName(c.text) << "_at_" << c.position; }

class LengthPrefixed : public ::testing::TestWithParam<PrefixedCase> {};

TEST_P(LengthPrefixed, ReadsOrThrows)
{
    const PrefixedCase& c = GetParam();
    // Starts with text so that the "0000" case shows the result being emptied and not just left
    // alone.
    TString out("unchanged");
    if (c.valid) {
        EXPECT_EQ(parseLengthPrefixedText(c.text.c_str(), c.position, out), c.used);
        EXPECT_EQ(out, c.out.c_str());
        return;
    }
    try {
        parseLengthPrefixedText(c.text.c_str(), c.position, out);
        ADD_FAILURE() << "no exception for " << c.text;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "illegal ini format");
    }
}

// The prefix is four hex digits in either case, so "000a" and "000A" both announce 10 characters,
// and 14 are used in all. Text after the announced length is left unread. Refused are a sign,
// other non-digits, fewer than four digits ("0001a" at 2 leaves "01a"), a position outside the
// text, and a length beyond what follows, as in "0010abc", which asks for 16 and has 3.
INSTANTIATE_TEST_SUITE_P(TIniFile, LengthPrefixed,
                         ::testing::Values(PrefixedCase{"0003abcX", 0, true, "abc", 7},
                                           PrefixedCase{"0000", 0, true, "", 4},
                                           PrefixedCase{"xx0002ab", 2, true, "ab", 6},
                                           PrefixedCase{"000a0123456789", 0, true, "0123456789", 14},
                                           PrefixedCase{"000A0123456789!", 0, true, "0123456789", 14},
                                           PrefixedCase{"0010abc", 0, false, "", 0},
                                           PrefixedCase{"00", 0, false, "", 0},
                                           PrefixedCase{"zz01x", 0, false, "", 0},
                                           PrefixedCase{"-001x", 0, false, "", 0},
                                           PrefixedCase{"0001", 0, false, "", 0},
                                           PrefixedCase{"0001a", 2, false, "", 0},
                                           PrefixedCase{"0001a", 9, false, "", 0},
                                           PrefixedCase{"0001a", -1, false, "", 0},
                                           PrefixedCase{"FFFFab", 0, false, "", 0},
                                           PrefixedCase{"", 0, false, "", 0}));

} // namespace
