// The content panel: error lines from any thread, the thinning of overflow
// reports, the context menu, dropped files and folders, and its buttons.

#include "ProgramTestSupport.h"

#include "app/EngineStatsLabel.h"
#include "app/ProjectFiles.h"
#include "foundation/ErrorMessageCallback.h"
#include "platform/desktop/ShellLauncher.h"

#include <filesystem>
#include <thread>

namespace {

using AppTesting::ProgramFixture;
using AppTesting::ScratchFolder;

class ContentPanelTest : public AppTesting::ActivatedProgramFixture {
protected:
    // True only if the master is in the loaded state and its project file is exactly this path, so
    // a load of some other file does not count.
    bool loaded(const std::string& project)
    {
        return master()->getState() == Tr::kStateProjectLoaded &&
               std::string(master()->getProjectFile().c_str()) == project;
    }
};

TEST_F(ContentPanelTest, ErrorLinesFromManyThreadsReachTheDialogInTheirOrder)
{
    // Each thread logs its own block of ten numbers, thread 2 for example 200 to 209, so the text
    // in the dialog shows which thread a line came from.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                Tr::TCXMaster::getInstance()->log(Tr::TString::format("line %d", t * 100 + i), Tr::kLogError);
        });
    }
    // Joining keeps the message thread busy until all 40 lines are logged. The wait for a
    // non-empty log then finds them together, which the check for empty pending messages at the
    // end relies on.
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().isNotEmpty(); }));
    const juce::String log = errorLog();
    for (int t = 0; t < 4; ++t) {
        // The order is checked within each thread only, as lines of different threads may mix
        // freely. Starting at -1 also catches a lost line: indexOf returns -1 for it, which is not
        // greater than -1 or any later position.
        int last = -1;
        for (int i = 0; i < 10; ++i) {
            const int at = log.indexOf("line " + juce::String(t * 100 + i) + "\n");
            EXPECT_GT(at, last) << "thread " << t << " line " << i << " in\n" << log;
            last = at;
        }
    }
    EXPECT_TRUE(panel()->getErrorDialog()->isVisible());
    EXPECT_EQ(panel()->getPendingMessages(), "");
}

TEST_F(ContentPanelTest, InformationLinesAreNotShown)
{
    master()->log("Loaded Project file.", Tr::kLogInformation);
    master()->log("verbose", Tr::kLogVerbose);
    // That nothing appears cannot be waited for as a condition, so some time has to pass before
    // looking.
    idle(100);
    EXPECT_EQ(errorLog(), "");
    EXPECT_FALSE(panel()->getErrorDialog()->isVisible());
}

TEST_F(ContentPanelTest, OverflowReportsAreThinnedButLinesWaitingBeforeThemStay)
{
    Tr::ErrorMessageCallback* reporter = Tr::getGlobalErrorCallback();
    ASSERT_NE(reporter, nullptr);
    // All reported before the message thread looks: they wait together.
    reporter->reportError(0, 0, "first overflow: message queue overflow");
    master()->log("a real error", Tr::kLogError);
    for (int i = 2; i <= 15; ++i)
        reporter->reportError(0, 0, "message queue overflow");  // the 2nd to the 15th: dropped
    master()->log("another real error", Tr::kLogError);
    reporter->reportError(0, 0, "message queue overflow");  // the 16th: shown
    // Read before the message loop runs, so everything still waits in one text. Reports through
    // the callback get an "ERROR:" line of their own, while lines logged through the master follow
    // without one. Of the 16 reports only the first and the last remain, and both logged errors
    // keep their place between them.
    const juce::String pending = panel()->getPendingMessages();
    EXPECT_EQ(pending, "ERROR:\nfirst overflow: message queue overflow\na real error\nanother real error\n"
                       "ERROR:\nmessage queue overflow");
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().isNotEmpty(); }));
    EXPECT_TRUE(errorLog().contains("a real error\nanother real error\n")) << errorLog();
}

TEST_F(ContentPanelTest, ContextMenuOffersRescanAndStatisticsAndShowsTheLabel)
{
    // The queued answer takes the place of the user's choice in the menu, and the menu is recorded
    // for the checks below.
    dialogs.answers = {Tr::ZContentPanel::kMenuStatistics};
    EXPECT_EQ(panel()->showPopupMenu(), Tr::ZContentPanel::kMenuStatistics);
    std::vector<VnxTest::ShownBox> shown = dialogs.shownBoxes();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].menu.size(), 2u);
    EXPECT_EQ(shown[0].menu[0].id, 20);
    EXPECT_EQ(shown[0].menu[0].text, "Rescan MIDI devices");
    EXPECT_EQ(shown[0].menu[1].id, 30);
    EXPECT_EQ(shown[0].menu[1].text, "Show Statistics");
    EXPECT_FALSE(shown[0].menu[1].ticked);
    EXPECT_TRUE(panel()->getStatisticsLabel()->isVisible());
    // The label's first refresh only starts its measurement, so the rates appear after the message
    // loop has run for a while.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil(
        [&] { return panel()->getStatisticsLabel()->getText().startsWith("Queue:"); }));

    dialogs.answers = {Tr::ZContentPanel::kMenuStatistics};
    panel()->showPopupMenu();
    shown = dialogs.shownBoxes();
    // The menu is built before the choice takes effect: the item is still ticked here although the
    // same call then hides the label.
    EXPECT_TRUE(shown.back().menu[1].ticked) << "ticked while shown";
    EXPECT_FALSE(panel()->getStatisticsLabel()->isVisible());
    EXPECT_EQ(panel()->getStatisticsLabel()->getText(), "<no stats>");

    dialogs.answers = {Tr::ZContentPanel::kMenuRescan};
    EXPECT_EQ(panel()->showPopupMenu(), Tr::ZContentPanel::kMenuRescan);
    // The one queued answer went to the call above, so this menu gets no choice and returns 0.
    EXPECT_EQ(panel()->showPopupMenu(), 0) << "dismissed";
}

TEST_F(ContentPanelTest, RightClickOpensTheMenu)
{
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    // The event is put together by hand and passed straight to mouseDown, so no pointer has to
    // move on the display. It is a single click, not a drag, with the right button at (200, 200)
    // in the panel.
    const juce::MouseEvent right(mouse, {200.0f, 200.0f}, juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, panel(), panel(), juce::Time::getCurrentTime(), {200.0f, 200.0f},
                                 juce::Time::getCurrentTime(), 1, false);
    panel()->mouseDown(right);
    const std::vector<VnxTest::ShownBox> shown = dialogs.shownBoxes();
    // No answer is queued, so the menu is opened and dismissed; that it was recorded once is what
    // counts.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "menu");
}

TEST_F(ContentPanelTest, DroppingTwoProjectsLoadsTheFirstAndListsTheSecondAndOtherFilesDoNothing)
{
    const std::string first = writeProject("first.zcxp");
    // The extension is in capitals on purpose: the project has to be recognised whatever the case.
    const std::string second = writeProject("second.ZCXP");
    ScratchFolder::write(scratch.file("notes.txt"), "x");
    // The text file and the missing project come first, so taking simply the first path or the
    // first project name would fail here.
    panel()->filesDropped({juce::String(scratch.file("notes.txt")), juce::String(scratch.file("missing.zcxp")),
                           juce::String(first), juce::String(second)},
                          10, 10);
    EXPECT_TRUE(loaded(first)) << "the missing one is skipped";
    const auto& recent = panel()->getPresetSelector()->getRecentFiles();
    // Exactly two entries means that neither the text file nor the missing project got into the
    // list.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_STREQ(recent[1].c_str(), second.c_str());

    // A drop without any project has to leave the loaded one as it is.
    panel()->filesDropped({juce::String(scratch.file("notes.txt"))}, 10, 10);
    EXPECT_TRUE(loaded(first));
}

TEST_F(ContentPanelTest, DroppedFolderIsWalkedThroughItsSubfoldersWithoutFollowingCycles)
{
    namespace fs = std::filesystem;
    const fs::path root = scratch.file("drop");
    // With the two links below, a walk that follows them would not end by itself: a/loop leads
    // back to the top and from there to a/loop again.
    fs::create_directories(root / "a" / "b");
    ScratchFolder::write((root / "a" / "b" / "only.zcxp").string(), AppTesting::projectText());
    fs::create_directory_symlink(root, root / "a" / "loop");         // back to the top
    fs::create_directory_symlink(root / "a", root / "a" / "b" / "up");  // and to a parent
    // JUCE asks this before it delivers a drop, so a folder refused here would not reach
    // filesDropped in use.
    EXPECT_TRUE(panel()->isInterestedInFileDrag({juce::String(root.string())}));
    panel()->filesDropped({juce::String(root.string())}, 10, 10);
    EXPECT_TRUE(loaded((root / "a" / "b" / "only.zcxp").string()));

    // The project can also be reached through the links, for example as a/loop/a/b/only.zcxp, so a
    // size of 1 shows that it is not listed again under such a path.
    const std::vector<Tr::TString> files = Tr::filesBelow(root.string().c_str());
    EXPECT_EQ(files.size(), 1u) << "every file once";
}

TEST_F(ContentPanelTest, ReloadRestartsTheProjectAndHelpOffersItsDocumentation)
{
    const std::string project = writeProject("song.zcxp");
    // The document has the project's base name, "song", and is written before the drop so that it
    // exists when the project loads.
    ScratchFolder::write(scratch.file("song.pdf"), "%PDF");
    panel()->filesDropped({juce::String(project)}, 0, 0);
    ASSERT_TRUE(loaded(project));
    // The project can be loaded before the help button is enabled, so the test lets the message
    // loop run until it is.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return panel()->getHelpButton()->isEnabled(); }));
    EXPECT_TRUE(panel()->getReloadButton()->isEnabled());
    EXPECT_EQ(panel()->getHelpButton()->getButtonText(), "?");
    EXPECT_EQ(panel()->getHelpButton()->getTooltip(), "Show the preset's help file.");
    EXPECT_EQ(panel()->getReloadButton()->getButtonText(), "Restart");
    EXPECT_EQ(panel()->getReloadButton()->getTooltip(), "Restart the active project file");
    EXPECT_EQ(panel()->getReloadButton()->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff24c4d7));
    EXPECT_EQ(panel()->getReloadButton()->findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xffaee5ff));

    // Counts the restarts the master announces, so the button is judged by its effect on the
    // project and not by its own state.
    struct Restarts : Tr::CXMasterListener {
        void projectRestarted(const Tr::TString&) override { ++count; }
        int count = 0;
    } restarts;
    Tr::TCXMaster::addListener(&restarts);
    panel()->buttonClicked(panel()->getReloadButton());
    EXPECT_EQ(restarts.count, 1);
    // The listener is a local object and has to leave the master's list before it goes out of
    // scope. The check above is an EXPECT, which does not return early, so this line is reached
    // even when it fails.
    Tr::TCXMaster::removeListener(&restarts);

    // Without asking: the documentation opens at once (through the shell).
    const std::string opener = Platform::setDocumentOpener("true");
    // The command "true" succeeds without opening anything, so the click is tested without a
    // viewer appearing. No box and no error line may result.
    panel()->buttonClicked(panel()->getHelpButton());
    EXPECT_TRUE(dialogs.shownBoxes().empty());
    EXPECT_EQ(errorLog(), "");

    // Without a program that opens documents, the error dialog says so.
    Platform::setDocumentOpener("vnx7-test-no-such-opener");
    panel()->buttonClicked(panel()->getHelpButton());
    // The message reaches the dialog through the message loop, so it is waited for and not read at
    // once.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().contains("no program opens documents here"); }))
        << errorLog();
    EXPECT_TRUE(panel()->getErrorDialog()->isVisible());
    // Puts back the opener that the first call returned, so that the tests after this one do not
    // run with a command that does not exist.
    Platform::setDocumentOpener(opener);
}

TEST_F(ContentPanelTest, TrayClickRestoresAMinimisedWindow)
{
    window()->setWindowMinimised(true);
    // Without a window that is really minimised the check after the click would pass for nothing,
    // so the test stops here.
    ASSERT_TRUE(window()->isWindowMinimised());
    panel()->trayIconClicked(panel()->getTrayIcon());
    EXPECT_FALSE(window()->isWindowMinimised());
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(ContentPanelTest, DraggingThePanelMovesTheWindow)
{
    window()->setTopLeftPosition(100, 100);
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Builds a left button event from the current position and the position where the button went
    // down; the drag distance is the difference of the two.
    const auto event = [&](juce::Point<float> position, juce::Point<float> down) {
        return juce::MouseEvent(mouse, position, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                panel(), panel(), juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1,
                                false);
    };
    // Positions relative to the panel; the window (and with it the panel) moves on the way.
    panel()->mouseDown(event({50.0f, 50.0f}, {50.0f, 50.0f}));
    // The pointer is 80 - 50 = 30 to the right of and 70 - 50 = 20 below the point where it went
    // down, so the window goes from (100, 100) to (130, 120).
    panel()->mouseDrag(event({80.0f, 70.0f}, {50.0f, 50.0f}));
    EXPECT_EQ(window()->getPosition(), juce::Point<int>(130, 120));
}

} // namespace
