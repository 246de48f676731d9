// The preset selector: its items, its recent files in the settings, and what
// choosing an entry does.

#include "ProgramTestSupport.h"

#include "app/ComboBoxPreset.h"

#include <filesystem>

namespace {

using AppTesting::ProgramFixture;
using AppTesting::ScratchFolder;
using Tr::ComboBoxPreset;

// The selector belongs to the panel, so the helpers below may be used only once the program has
// been started and activated.
class PresetSelectorTest : public ProgramFixture {
protected:
    ComboBoxPreset& selector() { return *panel()->getPresetSelector(); }

    std::vector<std::string> itemTexts()
    {
        std::vector<std::string> texts;
        // The toolkit does not count separators as items, so the indexes run over the selectable
        // entries alone.
        for (int i = 0; i < selector().getNumItems(); ++i)
            texts.push_back(selector().getItemText(i).toStdString());
        return texts;
    }

    std::vector<std::string> recentPaths()
    {
        std::vector<std::string> paths;
        for (const Tr::TString& file : selector().getRecentFiles())
            paths.emplace_back(file.c_str());
        return paths;
    }

    // As the user does it: pick the entry, then the toolkit tells the listener.
    void choose(int itemId)
    {
        // Selected silently, because the listener is called by hand on the next line; a
        // notification as well would make it handle the choice twice.
        selector().setSelectedId(itemId, juce::dontSendNotification);
        selector().comboBoxChanged(&selector());
    }

    int projectLoads()
    {
        return static_cast<int>(std::count(loads.begin(), loads.end(), true));
    }

    std::vector<bool> loads;
};

// Counts the announcements that a project is being loaded, which shows a reload even when the
// state afterwards is the same.
class LoadCounter : public Tr::CXMasterListener {
public:
    void projectLoading(const Tr::TString&) override { ++loading; }
    int loading = 0;
};

TEST_F(PresetSelectorTest, WithoutRecentFilesTheListIsNoPresetSeparatorAndBrowse)
{
    start();
    ASSERT_TRUE(activate());
    EXPECT_EQ(selector().getName(), "comboPresets");
    EXPECT_EQ(itemTexts(), (std::vector<std::string>{"(no preset)", "--- BROWSE ---"}));
    EXPECT_EQ(selector().getItemId(0), ComboBoxPreset::kNoPresetId);
    EXPECT_EQ(selector().getItemId(1), ComboBoxPreset::kBrowseId);
    EXPECT_EQ(selector().getSelectedId(), ComboBoxPreset::kNoPresetId);
    EXPECT_EQ(selector().getText(), "(no preset)");
    EXPECT_EQ(selector().getTooltip(), "Select the preset you would like to load");
}

TEST_F(PresetSelectorTest, ReadingStopsAtAMissingKeyNotAtAMissingFile)
{
    const std::string p = writeProject("p.zcxp");
    const std::string q = writeProject("q.zcxp");
    // Key 1 names a file that does not exist and is passed over, so reading goes on to q. Key 3 is
    // absent, which ends the reading, so key 4 is never taken although its file exists.
    ScratchFolder::write(settingsFile, "[Current]\nRecentFile0=" + p + "\nRecentFile1=" + scratch.file("gone.zcxp") +
                                           "\nRecentFile2=" + q + "\nRecentFile4=" + writeProject("r.zcxp") + "\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_EQ(recentPaths(), (std::vector<std::string>{p, q}));
    EXPECT_EQ(itemTexts(), (std::vector<std::string>{"(no preset)", "p", "q", "--- BROWSE ---"}));
    // Index 0 is "(no preset)", index 1 is p with id 2, and index 2 is q with id 3.
    EXPECT_EQ(selector().getItemId(2), 3) << "recent file i has the id i + 2";
}

TEST_F(PresetSelectorTest, LoadingMovesTheFileToTheTopAndTheSettingsFollowWithoutStaleKeys)
{
    const std::string p = writeProject("p.zcxp");
    const std::string q = writeProject("q.zcxp");
    // The missing third file shortens the list to two, so its old key must be gone from the
    // settings after saving.
    ScratchFolder::write(settingsFile, "[Current]\nRecentFile0=" + p + "\nRecentFile1=" + q + "\nRecentFile2=" +
                                           scratch.file("gone.zcxp") + "\n");
    start();
    ASSERT_TRUE(activate());
    choose(3);  // q
    EXPECT_EQ(master()->getState(), Tr::kStateProjectLoaded);
    EXPECT_EQ(recentPaths(), (std::vector<std::string>{q, p}));
    // Index 1 is the top of the recent files, right below "(no preset)".
    EXPECT_EQ(selector().getSelectedItemIndex(), 1);
    EXPECT_EQ(selector().getText(), "q");
    // The settings are read back only after the program has ended, when the list has been written.
    stop();
    const std::string text = settingsText();
    EXPECT_NE(text.find("RecentFile0=" + q + "\nRecentFile1=" + p + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("RecentFile2"), std::string::npos) << text;
}

TEST_F(PresetSelectorTest, ChoosingTheLoadedProjectAgainDoesNotReloadIt)
{
    const std::string p = writeProject("p.zcxp");
    LoadCounter counter;
    start({"-project", p});
    // Added before the activation, so that the load of the project named on the command line is
    // counted too.
    Tr::TCXMaster::addListener(&counter);
    ASSERT_TRUE(activate());
    ASSERT_EQ(counter.loading, 1);
    // Id 2 is the first recent file, here the project that is already loaded.
    choose(2);
    EXPECT_EQ(counter.loading, 1);
    // The counter is a local object and must leave the listener list before it goes away.
    Tr::TCXMaster::removeListener(&counter);
}

TEST_F(PresetSelectorTest, NoPresetClosesTheProject)
{
    const std::string p = writeProject("p.zcxp");
    start({"-project", p});
    ASSERT_TRUE(activate());
    ASSERT_EQ(master()->getState(), Tr::kStateProjectLoaded);
    choose(ComboBoxPreset::kNoPresetId);
    EXPECT_EQ(master()->getState(), Tr::kStateActive);
    EXPECT_EQ(selector().getText(), "(no preset)");
    EXPECT_FALSE(master()->hasProject());
    // The button follows the closed project later, through the message loop, so its state is
    // awaited and not checked at once.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return !panel()->getReloadButton()->isEnabled(); }));
}

TEST_F(PresetSelectorTest, SixtyRememberedFilesAreWrittenBackAsFifty)
{
    std::string settings = "[Current]\n";
    // All sixty files are really created, since entries whose file is missing would be dropped on
    // reading.
    for (int i = 0; i < 60; ++i)
        settings += "RecentFile" + std::to_string(i) + "=" + writeProject("p" + std::to_string(i) + ".zcxp") + "\n";
    ScratchFolder::write(settingsFile, settings);
    start();
    ASSERT_TRUE(activate());
    // The limit applies to writing, not to reading: sixty are held in memory, and keys 0 to 49 are
    // saved.
    EXPECT_EQ(selector().getRecentFiles().size(), 60u);
    stop();
    const std::string text = settingsText();
    EXPECT_NE(text.find("RecentFile49=" + scratch.file("p49.zcxp") + "\n"), std::string::npos);
    for (int i = 50; i < 60; ++i)
        EXPECT_EQ(text.find("RecentFile" + std::to_string(i) + "="), std::string::npos) << i;
}

TEST_F(PresetSelectorTest, AProjectWhosePathHasALineBreakIsNotRememberedAndEverythingElseIsSaved)
{
    const std::string p = writeProject("p.zcxp");
    // The settings hold one key per line, so a path with a line break in it cannot be written as a
    // value.
    const std::string odd = writeProject("two\nlines.zcxp");
    ScratchFolder::write(settingsFile, "[Current]\nRecentFile0=" + p + "\n");
    start();
    ASSERT_TRUE(activate());
    // The new file goes to the end of the list, behind p, and the items are rebuilt, so it can be
    // chosen by id 3.
    selector().addRecentFile(odd.c_str(), /*noRebuild*/ false);
    choose(3);  // the odd one
    ASSERT_EQ(master()->getState(), Tr::kStateProjectLoaded);
    ASSERT_EQ(recentPaths(), (std::vector<std::string>{odd, p}));
    stop();
    const std::string text = settingsText();
    // In memory the odd file is first and p second, yet p is saved as key 0. The numbers have to
    // close up, because reading stops at the first missing key and a gap would lose p.
    EXPECT_NE(text.find("RecentFile0=" + p + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("RecentFile1"), std::string::npos) << text;
    EXPECT_EQ(text.find("lines.zcxp"), std::string::npos) << text;
    // The loaded project has the odd path, so its key is written with no value.
    EXPECT_NE(text.find("CurrentProject=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ShowProjectDocs="), std::string::npos) << "the other settings are written:\n" << text;
}

TEST_F(PresetSelectorTest, BrowsingLoadsTheChosenFileAndCancellingKeepsTheSelection)
{
    const std::string p = writeProject("p.zcxp");
    start();
    ASSERT_TRUE(activate());
    choose(ComboBoxPreset::kBrowseId);  // the dialog is cancelled
    EXPECT_EQ(selector().getSelectedId(), ComboBoxPreset::kNoPresetId) << "browse does not stay selected";
    EXPECT_EQ(dialogs.lastFileRequest.title, "Open Project File");
    EXPECT_EQ(dialogs.lastFileRequest.instructions, "Please choose the file:");
    EXPECT_EQ(dialogs.lastFileRequest.filterDescription, "Project Files");
    EXPECT_EQ(dialogs.lastFileRequest.patterns, "*.zcxp");
    EXPECT_EQ(dialogs.lastFileRequest.startFolder, scratch.file("documents"));

    // The scripted dialog now has a file to return, so the same entry leads to a load instead of a
    // cancel.
    dialogs.files.push_back(p);
    choose(ComboBoxPreset::kBrowseId);
    EXPECT_EQ(master()->getState(), Tr::kStateProjectLoaded);
    EXPECT_EQ(recentPaths(), std::vector<std::string>{p});
    EXPECT_EQ(selector().getText(), "p");
}

TEST_F(PresetSelectorTest, FailedLoadForgetsTheProjectAndShowsNoPreset)
{
    const std::string gone = writeProject("gone.zcxp");
    const std::string p = writeProject("p.zcxp");
    start({"-project", p});
    ASSERT_TRUE(activate());
    selector().addRecentFile(gone.c_str(), /*noRebuild*/ false);
    std::remove(gone.c_str());  // deleted while listed
    choose(3);
    // The failed load also gives up p, which was loaded before; the program does not go back to
    // it.
    EXPECT_STREQ(master()->getProjectFile().c_str(), "");
    EXPECT_EQ(selector().getSelectedId(), ComboBoxPreset::kNoPresetId);
    EXPECT_FALSE(dialogs.shownBoxes().empty()) << "the error was shown";
}

TEST_F(PresetSelectorTest, ChosenProjectOffersItsDocumentationWhenTheSettingSaysSo)
{
    const std::string p = writeProject("p.zcxp");
    // A .url file beside the project with the same base name is enough to bring the question; the
    // scripted No declines to see the page.
    ScratchFolder::write(scratch.file("p.url"), "[InternetShortcut]\n");
    ScratchFolder::write(settingsFile, "[Current]\nShowProjectDocs=1\nRecentFile0=" + p + "\n");
    dialogs.answers = {Platform::kAnswerNo};
    start();
    ASSERT_TRUE(activate());
    choose(2);
    const std::vector<VnxTest::ShownBox> boxes = dialogs.shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The project has an associated web page.\nDo you want to see it now?");
}

TEST_F(PresetSelectorTest, ProjectsInstalledBelowAFolderAreListed)
{
    start();
    ASSERT_TRUE(activate());
    // mkdir creates a single level, so the outer folder has to come first.
    ASSERT_EQ(mkdir(scratch.file("shared").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(scratch.file("shared/deep").c_str(), 0700), 0);
    ScratchFolder::write(scratch.file("shared/deep/one.zcxp"), AppTesting::projectText());
    ScratchFolder::write(scratch.file("shared/two.ZCXP"), AppTesting::projectText());
    ScratchFolder::write(scratch.file("shared/notes.txt"), "x");
    // Both projects count, the one in the subfolder and the one with its ending in capitals; the
    // text file does not.
    EXPECT_EQ(selector().addProjectsFromFolder(scratch.file("shared").c_str()), 2);
    EXPECT_EQ(selector().getRecentFiles().size(), 2u);
    // "(no preset)", the two projects and the browse entry.
    EXPECT_EQ(selector().getNumItems(), 4);
    EXPECT_EQ(selector().addProjectsFromFolder(scratch.file("nothing").c_str()), 0);
    EXPECT_EQ(selector().addProjectsFromFolder(""), 0);
}

TEST_F(PresetSelectorTest, InstalledProjectsAreListedOnceThoughLinksLeadBackIntoTheFolder)
{
    namespace fs = std::filesystem;
    start();
    ASSERT_TRUE(activate());
    const fs::path root = scratch.file("shared");
    fs::create_directories(root / "a");
    ScratchFolder::write((root / "a" / "one.zcxp").string(), AppTesting::projectText());
    // Through this link the same project can also be reached as a/loop/a/one.zcxp and so on
    // without end. The search must finish, count it once and list its direct path.
    fs::create_directory_symlink(root, root / "a" / "loop");  // back to the top
    EXPECT_EQ(selector().addProjectsFromFolder(root.string().c_str()), 1);
    EXPECT_EQ(recentPaths(), std::vector<std::string>{(root / "a" / "one.zcxp").string()});
}

TEST_F(PresetSelectorTest, LoadingShowsTheProjectsNameWhileItIsRead)
{
    start();
    ASSERT_TRUE(activate());
    // The text comes from the path alone, without folder and ending; no such file has to exist.
    selector().showLoading("/x/y/Big Song.zcxp");
    EXPECT_EQ(selector().getText(), "LOADING: Big Song");
    selector().showLoading("");
    EXPECT_EQ(selector().getText(), "Loading project...");
}

} // namespace
