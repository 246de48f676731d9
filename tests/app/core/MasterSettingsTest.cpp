// The master's settings file: where it lies, what reading and writing it do
// to its contents, and what happens when an owner or the disk fails.

#include "MasterTestSupport.h"

#include "midi/MidiManager.h"
#include "midi/TMidiAliasManager.h"

namespace {

using MasterTesting::Line;
using MasterTesting::MasterFixture;
using MasterTesting::RecordingListener;
using MasterTesting::TestMaster;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

class MasterSettings : public MasterFixture {
protected:
    // As the main panel does: the MIDI layer keeps its own sections out.
    static void keepMidiSectionsOut()
    {
        // With both switches off, only the listener and the master itself add to the file, so its
        // contents can be compared byte for byte. It has to be called before the settings are
        // read.
        Tr::MidiManager::getInstance()->setPortSettingsEnabled(false);
        Tr::TMidiAliasManager::getInstance()->setSettingsEnabled(false);
    }
};

// One round trip: the file before the start, what the listener writes, and the exact file after
// the save. The strings are std::string and not char pointers so that a case may contain a NUL
// character.
struct ContentCase {
    const char* name;
    std::string before;     // the file before the start ("" = no file)
    std::string writeValue; // the listener's value "Mine" in "Current" ("" = writes nothing)
    bool confirmDocsAfterRead;
    std::string after;
};

// GoogleTest finds this overload by its parameter type and shows the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each section is written back with a blank line after it. ConfirmProjectDocs is normalised only
// when off, "no" becoming 0, while "Yes" and "true" stay as typed. A key new to the file need not
// land at its end: Mine=x precedes ConfirmProjectDocs=0. The last case needs the s suffix, since a
// plain literal would be cut at the NUL, right after "Bad=".
const ContentCase kContentCases[] = {
    {"NoFileAndNothingToWrite", "", "", true, ""},
    {"AListenersKeyIsWritten", "", "v1", true, "[Current]\nMine=v1\n\n"},
    {"KeysAndSectionsNobodyKnowsSurvive", "[Current]\nOther=1\nMine=old\n\n[Zeta]\nz=26\n", "new", true,
     "[Current]\nOther=1\nMine=new\n\n[Zeta]\nz=26\n\n"},
    {"ConfirmProjectDocsOffIsWrittenAsZero", "[Current]\nConfirmProjectDocs=no\n", "", false,
     "[Current]\nConfirmProjectDocs=0\n\n"},
    {"ConfirmProjectDocsOnIsNotWritten", "[Current]\nConfirmProjectDocs=Yes\n", "", true,
     "[Current]\nConfirmProjectDocs=Yes\n\n"},
    {"ConfirmProjectDocsReadByFirstCharacter", "[Current]\nConfirmProjectDocs=true\n", "", true,
     "[Current]\nConfirmProjectDocs=true\n\n"},
    {"ConfirmProjectDocsZero", "[Current]\nConfirmProjectDocs=0\n", "x", false,
     "[Current]\nMine=x\nConfirmProjectDocs=0\n\n"},
    {"ALineWithANulIsKeptAndTheRestIsRead",
     "[Current]\nLanguage=de\nBad=\0x\nMine=old\n[Own]\nk=1\n"s, "new", true,
     "[Current]\nLanguage=de\nMine=new\nBad=\0x\n\n[Own]\nk=1\n\n"s},
};

class MasterSettingsContents : public MasterSettings, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(MasterSettingsContents, ReadAtStartWrittenAtExit)
{
    const ContentCase& c = GetParam();
    // An empty text means that no file is made at all, which is a different start from an empty
    // file.
    if (!c.before.empty())
        writeFile("config/Zelvar/VNX7.zcxs", c.before);
    if (!c.writeValue.empty()) {
        listener.key = "Mine";
        listener.writeValue = c.writeValue;
    }
    // The master is made and started in separate steps, because the MIDI sections must be switched
    // off after it exists and before loadSettings() runs.
    TestMaster& m = makeMaster();
    keepMidiSectionsOut();
    m.start();
    m.processArguments();
    EXPECT_TRUE(m.loadSettings());
    EXPECT_EQ(m.getConfirmProjectDocs(), c.confirmDocsAfterRead);
    EXPECT_EQ(m.getState(), Tr::kStateSettingsLoaded);

    EXPECT_TRUE(m.saveSettings());
    EXPECT_EQ(m.getState(), Tr::kStateSettingsSaved);
    // Compares the complete text, so a lost unknown key, a changed order or an extra blank line
    // fails the case too.
    EXPECT_EQ(readFile(zelvarSettings()), c.after);
    EXPECT_TRUE(target.contains("Settings saved successfully to " + zelvarSettings() + "."));
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());

    // What was written reads back the same.
    if (!c.writeValue.empty()) {
        // A fresh reader takes the value from the disk, which proves that the written form is
        // understood again and not merely that the text looks right.
        Tr::TIniFile file(zelvarSettings().c_str());
        ASSERT_TRUE(file.load());
        EXPECT_EQ(file.readString("Current", "Mine", ""), c.writeValue.c_str());
    }
}

// The case name becomes the last part of the test name, so GoogleTest requires it to be unique and
// made of letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Contents, MasterSettingsContents, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST_F(MasterSettings, AFileBesideTheProgramIsReadAndWrittenThere)
{
    // The bin folder stands for the program's own folder. A settings file found there is used for
    // reading and writing, and the Zelvar folder is not even created.
    const std::string beside = writeFile("bin/VNX7.zcxs", "[Current]\nMine=beside\n");
    listener.key = "Mine";
    listener.writeValue = "written";
    TestMaster& m = startMaster();
    EXPECT_EQ(listener.readValue, "beside");
    EXPECT_EQ(m.getSettingsFileName(), beside.c_str());
    EXPECT_EQ(m.getSettingsSourceFileName(), beside.c_str());
    EXPECT_TRUE(target.contains("Settings loaded successfully from " + beside + "."));
    ASSERT_TRUE(m.saveSettings());
    EXPECT_NE(readFile(beside).find("Mine=written"), std::string::npos);
    EXPECT_FALSE(exists(configHome() + "/Zelvar"));
}

TEST_F(MasterSettings, WithoutOneTheZelvarFolderIsUsedAndMadeByTheFirstSave)
{
    listener.key = "Mine";
    listener.writeValue = "first";
    TestMaster& m = startMaster();
    EXPECT_EQ(m.getSettingsFileName(), zelvarSettings().c_str());
    EXPECT_FALSE(target.contains("Settings loaded successfully from " + zelvarSettings() + "."))
        << "a missing file is no success and no error";
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());
    // Reading must leave no trace on the disk; the folder appears only with the save below.
    EXPECT_FALSE(exists(configHome() + "/Zelvar"));
    ASSERT_TRUE(m.saveSettings());
    EXPECT_EQ(readFile(zelvarSettings()), "[Current]\nMine=first\n\n");
}

TEST_F(MasterSettings, ASettingsSourceIsReadUntilTheFirstSave)
{
    // This file lies directly in the config folder, one level above the Zelvar folder where the
    // master saves.
    const std::string source = writeFile("config/VNX7.zcxs", "[Current]\nMine=from source\n");
    listener.key = "Mine";
    listener.writeValue = "saved";
    TestMaster& m = makeMaster();
    m.init();
    // The source must be set before loadSettings(). It changes only where the settings are read
    // from; the file to write stays the one in the Zelvar folder.
    m.useSettingsSource(source.c_str());
    EXPECT_EQ(m.getSettingsSourceFileName(), source.c_str());
    m.loadSettings();
    EXPECT_EQ(listener.readValue, "from source");
    ASSERT_TRUE(m.saveSettings());
    // After a successful save the new file holds everything, so the source name moves to it and a
    // later read no longer goes to the old one.
    EXPECT_EQ(m.getSettingsSourceFileName(), zelvarSettings().c_str());
    EXPECT_NE(readFile(zelvarSettings()).find("Mine=saved"), std::string::npos);
    EXPECT_EQ(readFile(source), "[Current]\nMine=from source\n") << "the old file is left alone";
}

TEST_F(MasterSettings, TheSettingsOptionNamesTheFileToReadAndWrite)
{
    const std::string mine = writeFile("elsewhere/mine.zcxs", "[Current]\nMine=option\n");
    // Both files exist with different values, so the value read shows which one was chosen. The
    // default file must also come through the save unchanged.
    writeFile("config/Zelvar/VNX7.zcxs", "[Current]\nMine=default\n");
    listener.key = "Mine";
    listener.writeValue = "back";
    TestMaster& m = startMaster({"-settings", mine});
    EXPECT_EQ(listener.readValue, "option");
    EXPECT_TRUE(target.contains("Using settings file from command line: " + mine));
    ASSERT_TRUE(m.saveSettings());
    EXPECT_NE(readFile(mine).find("Mine=back"), std::string::npos);
    EXPECT_EQ(readFile(zelvarSettings()), "[Current]\nMine=default\n");
}

TEST_F(MasterSettings, AFailedSaveIsReportedNotLoggedAsSuccess)
{
    // A regular file takes the place of the folder, so creating anything below it fails with the
    // system's "Not a directory" text quoted in the reason.
    writeFile("blocker", "a file where a folder would have to be");
    const std::string unreachable = scratch.file("blocker/settings.zcxs");
    TestMaster& m = startMaster({"-settings", unreachable});
    target.take();
    EXPECT_FALSE(m.saveSettings());
    const std::string why = "The settings file " + unreachable +
                            " was not written: no new file can be made in its folder (Not a directory).";
    // Two lines in this order: first that the save failed, then why. saveSettingsTo() words its
    // first line differently but gives the same reason.
    EXPECT_EQ(target.take(), (std::vector<Line>{{"Error writing settings file.", Tr::kLogError}, {why, Tr::kLogError}}));

    m.saveSettingsTo(unreachable.c_str());
    EXPECT_EQ(target.take(), (std::vector<Line>{{"Error saving settings to file: " + unreachable + ".", Tr::kLogError},
                                                {why, Tr::kLogError}}));
}

TEST_F(MasterSettings, ASaveThatLeavesOutLinesBeforeTheFirstSectionSaysSo)
{
    // Two lines stand before [Current], the stray key and the comment, which gives the "2 line(s)"
    // in the message. The save still counts as a success, although an error line tells of the
    // loss.
    writeFile("config/Zelvar/VNX7.zcxs", "stray=1\n;note\n[Current]\nMine=old\n");
    listener.key = "Mine";
    listener.writeValue = "new";
    TestMaster& m = startMaster();
    target.take();
    ASSERT_TRUE(m.saveSettings());
    EXPECT_EQ(readFile(zelvarSettings()), "[Current]\nMine=new\n\n");
    EXPECT_EQ(target.texts(Tr::kLogError),
              (Strings{"The settings file " + zelvarSettings() +
                       " was written without the 2 line(s) it held before its first section: settings are read only "
                       "inside a section."}));
}

TEST_F(MasterSettings, AnOwnerWhoseReadThrowsDoesNotStopTheOthers)
{
    writeFile("config/Zelvar/VNX7.zcxs", "[Current]\nMine=value\nConfirmProjectDocs=0\n");
    RecordingListener failing("failing");
    failing.throwOnRead = true;
    // Joined before the master is made, so that it also receives masterStarted. The listener is a
    // local object, so it has to be removed again at the end of the test.
    Tr::TCXMaster::addListener(&failing);
    listener.key = "Mine";
    TestMaster& m = makeMaster();
    m.start();
    m.processArguments();
    // The result reports the failure, yet the reading is completed: the other listener has its
    // value, the master has read its own key, and the state moves on to settings loaded.
    EXPECT_FALSE(m.loadSettings()) << "an owner failed";
    EXPECT_EQ(listener.readValue, "value");
    EXPECT_FALSE(m.getConfirmProjectDocs());
    // The owner that threw is not dropped from the list; it still hears settingsLoaded afterwards.
    EXPECT_EQ(failing.take(), (Strings{"failing: masterStarted", "failing: loadSettings", "failing: settingsLoaded"}));
    EXPECT_EQ(target.texts(Tr::kLogError), (Strings{"bad value"}));
    EXPECT_EQ(m.getState(), Tr::kStateSettingsLoaded);
    Tr::TCXMaster::removeListener(&failing);
}

TEST_F(MasterSettings, WithCloseTheSettingsAreReadButNeverWritten)
{
    writeFile("config/Zelvar/VNX7.zcxs", "[Current]\nMine=kept\n");
    listener.key = "Mine";
    listener.writeValue = "changed";
    TestMaster& m = makeMaster({"-close"});
    m.loadSettings();
    EXPECT_EQ(listener.readValue, "kept");
    // Refused although the settings were read and the listener has a changed value to write. The
    // shutdown that follows must not write them either.
    EXPECT_FALSE(m.saveSettings());
    m.shutdown();
    EXPECT_EQ(readFile(zelvarSettings()), "[Current]\nMine=kept\n");
}

TEST_F(MasterSettings, CloseWritesNoFileEvenWhenThereIsNone)
{
    TestMaster& m = makeMaster({"-close"});
    m.loadSettings();
    EXPECT_FALSE(m.saveSettings());
    EXPECT_FALSE(exists(configHome() + "/Zelvar"));
}

TEST_F(MasterSettings, NothingIsSavedBeforeTheSettingsWereRead)
{
    TestMaster& m = makeMaster();
    m.processArguments();
    EXPECT_FALSE(m.saveSettings());
    // A refused save leaves the state as it was. Moving on to the saved state would claim settings
    // that were never read.
    EXPECT_EQ(m.getState(), Tr::kStateArgumentsProcessed);
    EXPECT_FALSE(exists(configHome() + "/Zelvar"));
}

TEST_F(MasterSettings, TheMidiLayerKeepsItsSectionsWhenItsSettingsAreOn)
{
    Platform::MidiWorld::DeviceSpec spec;
    spec.capsName = "Synth Out";
    world.plugOutput(spec);
    world.waitIdle();
    // keepMidiSectionsOut() is not called here, so the MIDI layer's own writing stays on and the
    // port opened by the option ends up in the file.
    TestMaster& m = startMaster({"-midiout", "Synth Out"});
    m.activate();
    ASSERT_TRUE(m.saveSettings());
    Tr::TIniFile file(zelvarSettings().c_str());
    ASSERT_TRUE(file.load());
    EXPECT_TRUE(file.sectionExists("MIDI.out"));
    // Entries are numbered from 0, so the only open output is stored as Name0.
    EXPECT_EQ(file.readString("MIDI.out", "Name0", ""), "Synth Out");
}

TEST_F(MasterSettings, LoadingFromAndSavingToOtherFilesSayHowItWent)
{
    const std::string other = writeFile("other.zcxs", "[Current]\nMine=other\n");
    listener.key = "Mine";
    listener.writeValue = "copy";
    TestMaster& m = startMaster();
    target.take();
    m.loadSettingsFrom(other.c_str());
    EXPECT_EQ(listener.readValue, "other");
    m.loadSettingsFrom(scratch.file("missing.zcxs").c_str());
    const std::string copy = scratch.file("copy.zcxs");
    m.saveSettingsTo(copy.c_str());
    // The three calls leave one line each, in call order. The missing file in the middle gives an
    // error line here, while a missing default file at start-up is passed over in silence.
    EXPECT_EQ(target.take(),
              (std::vector<Line>{{"Settings loaded successfully from " + other + ".", Tr::kLogInformation},
                                 {"Error loading settings from file: " + scratch.file("missing.zcxs") + ".",
                                  Tr::kLogError},
                                 {"Settings saved successfully to " + copy + ".", Tr::kLogInformation}}));
    EXPECT_NE(readFile(copy).find("Mine=copy"), std::string::npos);
}

} // namespace
