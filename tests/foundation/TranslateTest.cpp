/*
 * Checks how texts are looked up in a Language.ini and when a translated format string may replace
 * the English one. The TranslateFile tests write a file into a scratch folder, point the lookup at
 * it with reloadTranslations and read the result through translate. The loaded table is shared by
 * the whole process, so teardown reloads without a path and a later test doesn't see the scratch
 * entries. The FormatConversions cases call haveSameFormatConversions directly and need no file.
 */
#include "foundation/Translate.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Tr;
using StringListTests::caseName;
using StringListTests::ScratchFolder;

namespace {

class TranslateFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    void TearDown() override { reloadTranslations(); }

    // Points the lookup at a fresh language file with these lines.
    void useLanguageFile(const std::string& content)
    {
        // The write comes before the reload: once a lookup has used the table, a change to the
        // file goes unseen until the next reload.
        ScratchFolder::write(folder.file("Language.ini"), content);
        reloadTranslations(folder.file("Language.ini").c_str());
    }

    ScratchFolder folder;
};

TEST_F(TranslateFile, UsesTheEntryOfTheStringsSection)
{
    useLanguageFile("[strings]\n"
                    "Cancel=Abbrechen\n"
                    "\"Error: x=1\"=Fehler: x=1\n"
                    "[other]\n"
                    "Open=Oeffnen\n");
    EXPECT_EQ(translate("Cancel"), "Abbrechen");
    EXPECT_EQ(translate("cancel"), "cancel"); // exact names only
    // The quotes in the file keep the '=' of the name out of the split, so the value starts after
    // the '=' behind the closing quote.
    EXPECT_EQ(translate("Error: x=1"), "Fehler: x=1");
    EXPECT_EQ(translate("Open"), "Open"); // other sections don't count
    EXPECT_EQ(translate("No entry"), "No entry");
    EXPECT_EQ(translate(""), "");
    EXPECT_EQ(translate(nullptr), "");
}

TEST_F(TranslateFile, WithoutAFileEveryTextStaysEnglish)
{
    reloadTranslations(folder.file("Language.ini").c_str());
    EXPECT_EQ(translate("Cancel"), "Cancel");
    // Created after the first lookup: never read.
    ScratchFolder::write(folder.file("Language.ini"), "[strings]\nCancel=Abbrechen\n");
    EXPECT_EQ(translate("Cancel"), "Cancel");
}

TEST_F(TranslateFile, TheFileIsReadOnce)
{
    useLanguageFile("[strings]\nCancel=Abbrechen\n");
    EXPECT_EQ(translate("Cancel"), "Abbrechen");
    ScratchFolder::write(folder.file("Language.ini"), "[strings]\nCancel=Annuler\n");
    EXPECT_EQ(translate("Cancel"), "Abbrechen");
    reloadTranslations(folder.file("Language.ini").c_str());
    EXPECT_EQ(translate("Cancel"), "Annuler");
}

TEST_F(TranslateFile, LooksInTheCurrentFolderByDefault)
{
    ScratchFolder::write(folder.file("Language.ini"), "[strings]\nCancel=Abbrechen\n");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    reloadTranslations();
    // Looked up while the scratch folder is still current, because the file may be opened as late
    // as this first lookup. The result is kept and compared once the old folder is back.
    TString translated = translate("Cancel");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(translated, "Abbrechen");
}

// A language file is outside the program's control. An entry that would make
// printf read other arguments than the program passes must not be used.
TEST_F(TranslateFile, EntryWithOtherFormatConversionsIsNotUsed)
{
    useLanguageFile("[strings]\n"
                    "Port %s not found=Port %s nicht gefunden\n"
                    "%d of %s=%d von %s\n"
                    "Error %d=Fehler %s%s%s%s\n"
                    "Device %s=Geraet %n\n"
                    "Loaded %s=Geladen\n"
                    "Done=Fertig %s\n"
                    "Both %s %d=Beide %d %s\n"
                    "100%% done=100%% fertig\n"
                    "50%% left=50% uebrig\n"
                    "Step %02d=Schritt %2d\n");
    EXPECT_EQ(translate("Port %s not found"), "Port %s nicht gefunden");
    EXPECT_EQ(translate("%d of %s"), "%d von %s");
    EXPECT_EQ(translate("100%% done"), "100%% fertig");
    // A refused entry falls back to the English text. This one would make printf read four strings
    // where the program passes a single int.
    EXPECT_EQ(translate("Error %d"), "Error %d");
    EXPECT_EQ(translate("Device %s"), "Device %s");
    // Fewer conversions than the English text are refused as well, not just extra ones.
    EXPECT_EQ(translate("Loaded %s"), "Loaded %s");
    EXPECT_EQ(translate("Done"), "Done");
    EXPECT_EQ(translate("Both %s %d"), "Both %s %d");
    // In "50% uebrig" printf takes the space as a flag and the u as the conversion, so it would
    // read an argument, while the English "%%" reads none.
    EXPECT_EQ(translate("50%% left"), "50%% left");
    // Both forms take one int, but the zero flag differs, and the form has to match too.
    EXPECT_EQ(translate("Step %02d"), "Step %02d");
}

TEST_F(TranslateFile, ConcurrentFirstUseReadsOneTable)
{
    useLanguageFile("[strings]\nCancel=Abbrechen\nOpen=Oeffnen\n");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never moves.
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([i, &results] {
            std::string all;
            for (int n = 0; n < 200; ++n)
                all = std::string(translate(i % 2 == 0 ? "Cancel" : "Open").c_str());
            // Keeps just the last of the 200 lookups; the earlier ones make it likelier that the
            // threads overlap.
            results[i] = all;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 == 0 ? "Abbrechen" : "Oeffnen");
}

struct FormatCase {
    const char* english;
    const char* translated;
    bool same;
};

// GoogleTest finds this overload through the namespace of FormatCase and prints a readable
// parameter instead of the raw bytes of the struct, which hold pointers.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << caseName(c.english) << "__" << caseName(c.translated);
}

class FormatConversions : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatConversions, MustMatchInOrderAndForm)
{
    EXPECT_EQ(haveSameFormatConversions(GetParam().english, GetParam().translated), GetParam().same)
        << GetParam().english << " / " << GetParam().translated;
}

// Plain text around the conversions doesn't count, so "a %s b" matches "%s". Order, number, flags
// and length do: "%ld" differs from "%d", and "%*d" takes two ints where "%d" takes one. "100% x"
// fails because "% x" is a conversion of its own. A lone "%" matches another lone "%", but not a
// text without one.
INSTANTIATE_TEST_SUITE_P(Translate, FormatConversions,
                         ::testing::Values(FormatCase{"plain", "schlicht", true},
                                           FormatCase{"a %s b", "%s", true},
                                           FormatCase{"%s %d", "%s %d", true},
                                           FormatCase{"%s %d", "%d %s", false},
                                           FormatCase{"%s", "%s %s", false},
                                           FormatCase{"%s", "", false},
                                           FormatCase{"", "%s", false},
                                           FormatCase{"%02d", "%2d", false},
                                           FormatCase{"%02d:%02d", "%02d.%02d", true},
                                           FormatCase{"%%", "%%", true},
                                           FormatCase{"%%", "%", false},
                                           FormatCase{"100%% x", "100% x", false},
                                           FormatCase{"%ld", "%d", false},
                                           FormatCase{"%-10s|", "%-10s!", true},
                                           FormatCase{"%*d", "%d", false},
                                           FormatCase{"%.3f", "%.3f", true},
                                           FormatCase{"%s", "%n", false},
                                           FormatCase{"%", "%", true},
                                           FormatCase{"end %", "Ende", false}));

} // namespace
