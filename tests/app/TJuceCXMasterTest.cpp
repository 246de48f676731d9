// The window-side master: the program's own path, the settings file that lies
// directly in the user's application data folder, and its boxes.

#include "app/TJuceCXMaster.h"

#include "ScriptedUserDialogs.h"
#include "foundation/TIniFile.h"
#include "platform/midiworld/MidiWorld.h"
#include "tests/foundation/EnvVar.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using StringListTests::ScratchFolder;

// Gives each test a fresh master whose settings lie in a scratch folder and whose boxes are
// answered from a script. TearDown runs before the members are destroyed, so the master goes while
// the dialogs and the environment variable are still in place.
class TJuceCXMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        fs::create_directories(scratch.file("bin"));
        fs::create_directories(scratch.file("config"));
        Platform::MidiWorld::instance().reset();
        // Has to come before the first getInstance(), which then makes a TJuceCXMaster.
        Tr::registerJuceMaster();
    }
    void TearDown() override
    {
        Tr::TCXMaster::destroyInstance();
    }

    // The master, made to live in the scratch folder's "bin" as "VNX7".
    Tr::TCXMaster* master()
    {
        Tr::TCXMaster* m = Tr::TCXMaster::getInstance();
        // The settings file takes its name from the program's, so this turns it into "VNX7.zcxs"
        // whatever the test binary is called.
        Tr::TCXMaster::setProgramFileName(scratch.file("bin/VNX7").c_str());
        return m;
    }

    // Must stay ahead of configHome, whose initializer already asks it for a path; members are
    // built in the order they are declared.
    ScratchFolder scratch;
    FoundationTesting::EnvVar configHome{"XDG_CONFIG_HOME", scratch.file("config")};
    VnxTest::ScriptedUserDialogs dialogs;
};

TEST_F(TJuceCXMasterTest, TheProgramMakesThisMasterAndItKnowsTheRunningProgram)
{
    Tr::TCXMaster* m = Tr::TCXMaster::getInstance();
    ASSERT_NE(dynamic_cast<Tr::TJuceCXMaster*>(m), nullptr);
    // On Linux this link names the running binary, which gives an answer independent of the
    // master's.
    EXPECT_EQ(Tr::TCXMaster::getProgramFileName(), fs::read_symlink("/proc/self/exe").string().c_str());
    m->init();
    EXPECT_TRUE(dialogs.shown.empty()) << "no complaint about a missing program file";
}

TEST_F(TJuceCXMasterTest, ASettingsFileDirectlyInTheUserFolderIsReadUntilTheFirstSave)
{
    // The value 0 proves that the file was read: without the key the setting is true, as the next
    // test shows.
    ScratchFolder::write(scratch.file("config/VNX7.zcxs"), "[Current]\nConfirmProjectDocs=0\nKept=1\n");
    Tr::TCXMaster* m = master();
    m->init();
    const std::string zelvar = scratch.file("config/Zelvar/VNX7.zcxs");
    EXPECT_EQ(m->getSettingsFileName(), zelvar.c_str());
    EXPECT_EQ(m->getSettingsSourceFileName(), scratch.file("config/VNX7.zcxs").c_str());

    ASSERT_TRUE(m->loadSettings());
    EXPECT_FALSE(m->getConfirmProjectDocs());
    // Reading came from the file in the user folder, but saving goes to the one under "Zelvar", a
    // folder this test has not made.
    ASSERT_TRUE(m->saveSettings());
    EXPECT_EQ(m->getSettingsSourceFileName(), zelvar.c_str()) << "from now on the usual file";
    Tr::TIniFile written(zelvar.c_str());
    ASSERT_TRUE(written.load());
    // The empty default makes a missing key fail here instead of passing for "0".
    EXPECT_EQ(written.readString("Current", "ConfirmProjectDocs", ""), "0");
}

TEST_F(TJuceCXMasterTest, TheUsualFileWinsOverTheOneInTheUserFolder)
{
    // The two files disagree on purpose: 0 here, no key in the usual file. Ending with true shows
    // that the values are not merged.
    ScratchFolder::write(scratch.file("config/VNX7.zcxs"), "[Current]\nConfirmProjectDocs=0\n");
    fs::create_directories(scratch.file("config/Zelvar"));
    ScratchFolder::write(scratch.file("config/Zelvar/VNX7.zcxs"), "[Current]\n");
    Tr::TCXMaster* m = master();
    m->init();
    EXPECT_EQ(m->getSettingsSourceFileName(), scratch.file("config/Zelvar/VNX7.zcxs").c_str());
    m->loadSettings();
    EXPECT_TRUE(m->getConfirmProjectDocs());
}

TEST_F(TJuceCXMasterTest, TheBoxesAreTheProgramsMessageBoxes)
{
    Tr::TCXMaster* m = master();
    // One answer is taken per confirm(), in this order; just Yes counts as consent. The two
    // message boxes after them take no answer.
    dialogs.answers = {Platform::kAnswerYes, Platform::kAnswerNo, Platform::kAnswerCancel};
    EXPECT_TRUE(m->confirm("Open it?"));
    EXPECT_FALSE(m->confirm("Open it?"));
    EXPECT_FALSE(m->confirm("Open it?"));
    m->showError("bad");
    m->showInformation("good");
    ASSERT_EQ(dialogs.shown.size(), 5u);
    EXPECT_EQ(dialogs.shown[0].title, "Confirm");
    EXPECT_EQ(dialogs.shown[0].text, "Open it?");
    EXPECT_EQ(dialogs.shown[3].title, "Error");
    EXPECT_EQ(dialogs.shown[3].text, "bad");
    EXPECT_EQ(dialogs.shown[4].title, "Information");
    EXPECT_EQ(dialogs.shown[4].text, "good");
}

} // namespace
