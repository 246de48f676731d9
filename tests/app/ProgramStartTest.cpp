// The program's start and end in one process: the window, the activation 20 ms
// after start-up, "close", fatal errors and the settings of the section
// "Current".

#include "ProgramTestSupport.h"
#include "XWindowProbe.h"

#include "app/ComboBoxPreset.h"
#include "app/core/TCXMaster.h"
#include "app/JuceUserDialogs.h"
#include "app/TJuceCXMaster.h"
#include "foundation/Exception.h"
#include "platform/testing/FakeSystemTray.h"
#include "platform/winbase/MessageWindow.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using AppTesting::ProgramFixture;
using Tr::kStateProjectLoaded;

// The tests share a three-step life: start() brings up the window with the given arguments,
// activate() lets the timed activation happen, and stop() ends the program and leaves the settings
// file in its final state. What a test looks at between two steps belongs to that phase only, so
// the order of the checks matters.
class ProgramStartTest : public ProgramFixture {
protected:
    // Settings as the program writes them, starting minimised to the tray with
    // the project.
    static std::string minimisedToTheTray(const std::string& project)
    {
        // The keys stand in the order the program writes them, so a test can put this text in the
        // settings file before start() and compare the whole file after stop(). RecentFile0
        // repeats the project because a project that has been loaded is also written as the most
        // recent file.
        return "[Current]\nMainLeft=60\nMainTop=50\nCurrentProject=" + project +
               "\nShowProjectDocs=0\nStartMinimized=1\nMinimizeToTray=1\nShowTrayIcon=1\nRecentFile0=" + project +
               "\n\n";
    }
};

TEST_F(ProgramStartTest, WindowShowsAndTheActivationLoadsTheProject)
{
    const std::string project = writeProject("song.zcxp");
    start({"-project", project});
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->getName(), "VNX.7 Mivano");
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(window()->isResizable());
    EXPECT_EQ(window()->getContentComponent()->getWidth(), 485);
    EXPECT_EQ(window()->getContentComponent()->getHeight(), 461);
    EXPECT_EQ(window()->getBackgroundColour(), juce::Colours::black);
    // Masking with the one flag gives the flag itself when it is set and 0 when it is not: the
    // title bar has a minimise button but no maximise button, in keeping with a window of one
    // size.
    EXPECT_EQ(window()->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton,
              juce::ComponentPeer::windowHasMinimiseButton);
    EXPECT_EQ(window()->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);
    // These two checks must come before activate(), which runs the timer: until then the settings
    // have been read but no project is loaded.
    EXPECT_FALSE(window()->isActivated()) << "the activation waits for the timer";
    EXPECT_EQ(master()->getState(), Tr::kStateSettingsLoaded);

    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
    EXPECT_STREQ(master()->getProjectFile().c_str(), project.c_str());
    // The selector shows the file name without folder and extension: "song.zcxp" gives "song".
    EXPECT_EQ(panel()->getPresetSelector()->getText(), "song");
    EXPECT_TRUE(panel()->getReloadButton()->isEnabled());
    EXPECT_FALSE(panel()->getHelpButton()->isEnabled());
    EXPECT_EQ(quitRequests, 0);
}

} // namespace

namespace {

using AppTesting::LogTap;
using AppTesting::ScratchFolder;

// Counts the master's activations.
class ActivationCounter : public Tr::CXMasterListener {
public:
    void activating() override { ++activations; }
    int activations = 0;
};

TEST_F(ProgramStartTest, CloseShowsNoWindowAndLeavesTheOwnSettingsFileAlone)
{
    // A file as the program writes it would also hold keys such as ShowProjectDocs and
    // StartMinimized. They are left out here, so the comparison of the bytes at the end notices a
    // rewrite even if the values given survive it.
    const std::string bytes = "[Current]\nMainLeft=17\nMainTop=23\nCurrentProject=/nowhere/x.zcxp\nKeep=me\n";
    ScratchFolder::write(settingsFile, bytes);
    start({"-close"});
    EXPECT_EQ(quitRequests, 1);
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(master()->getState(), Tr::kStateArgumentsProcessed);
    // Gives the activation, due 20 ms after start-up, ample time to happen if its timer had been
    // started in spite of "-close".
    idle(200);
    EXPECT_FALSE(window()->isActivated()) << "never activated";
    EXPECT_FALSE(window()->isVisible());
    stop();
    EXPECT_EQ(settingsText(), bytes);
}

TEST_F(ProgramStartTest, SettingsRoundTripInTheirKeyOrderAndAreWrittenBeforeTheEnd)
{
    const std::string project = writeProject("song.zcxp");
    // The keys are shuffled and RecentFile0 is absent, so the expected text can only come from a
    // fresh write in the program's own order. StartMinimized=1, MinimizeToTray=0 and
    // ShowTrayIcon=1 are each the opposite of the default, so a value lost while reading would
    // show up as well.
    ScratchFolder::write(settingsFile, "[Current]\nShowTrayIcon=1\nMinimizeToTray=0\nStartMinimized=1\nMainTop=50\n"
                                       "ShowProjectDocs=1\nCurrentProject=" +
                                           project + "\nMainLeft=60\n");
    start();
    ASSERT_TRUE(activate());
    LogTap tap(panel());
    std::string settingsAtEnd;
    // Reads the file at the very moment the master logs "ended.". The text read after stop() could
    // not tell whether the settings were written before or after that line.
    tap.onLine = [&](const std::string& line) {
        if (line == "ended.")
            settingsAtEnd = settingsText();
    };
    master()->setMessageTarget(&tap);
    stop();
    const std::string expected = "[Current]\nMainLeft=60\nMainTop=50\nCurrentProject=" + project +
                                 "\nShowProjectDocs=1\nStartMinimized=1\nMinimizeToTray=0\nShowTrayIcon=1\n"
                                 "RecentFile0=" +
                                 project + "\n\n";
    EXPECT_EQ(settingsText(), expected);
    EXPECT_EQ(settingsAtEnd, expected) << "written before \"ended.\"";
    const std::vector<std::string> lines = tap.all();
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ended.");
}

TEST_F(ProgramStartTest, SettingsWrittenAtTheEndReadBackTheSameAtTheNextStart)
{
    const std::string project = writeProject("song.zcxp");
    // The file already holds exactly what the program should write, so one start and end must
    // leave it unchanged. The position is part of that: a minimised window must still be stored at
    // 60, 50.
    const std::string written = minimisedToTheTray(project);
    ScratchFolder::write(settingsFile, written);
    start();  // minimised to the tray: this display has none, so only minimised
    ASSERT_TRUE(activate());
    EXPECT_TRUE(panel()->isStartMinimised());
    EXPECT_TRUE(window()->isWindowMinimised());
    stop();
    EXPECT_EQ(settingsText(), written);
}

TEST_F(ProgramStartTest, WindowClosedBeforeTheActivationKeepsTheStoredProject)
{
    const std::string project = writeProject("song.zcxp");
    ScratchFolder::write(settingsFile, "[Current]\nCurrentProject=" + project + "\n");
    start();
    ASSERT_FALSE(window()->isActivated());
    // No project has been loaded at this point, so the name written at the end has to be the one
    // read from the settings, not the empty one of a master without a project.
    stop();  // before the first tick
    EXPECT_NE(settingsText().find("CurrentProject=" + project + "\n"), std::string::npos) << settingsText();
}

TEST_F(ProgramStartTest, StoredProjectThatIsMissingIsForgottenAtTheActivation)
{
    // No file of this name is made, so loading fails at the activation: one error box, the master
    // stays in the plain active state, and the stored name is emptied.
    ScratchFolder::write(settingsFile, "[Current]\nCurrentProject=" + scratch.file("gone.zcxp") + "\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), Tr::kStateActive);
    EXPECT_STREQ(master()->getProjectFile().c_str(), "");
    const std::vector<VnxTest::ShownBox> boxes = dialogs.shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(panel()->getPresetSelector()->getSelectedId(), Tr::ComboBoxPreset::kNoPresetId);
    stop();
    // The line break right after the equals sign is part of the search, so a name that was kept
    // would not match.
    EXPECT_NE(settingsText().find("CurrentProject=\n"), std::string::npos) << settingsText();
}

TEST_F(ProgramStartTest, ProjectOnTheCommandLineWinsOverTheStoredOne)
{
    const std::string stored = writeProject("stored.zcxp");
    const std::string named = writeProject("named.zcxp");
    ScratchFolder::write(settingsFile, "[Current]\nCurrentProject=" + stored + "\n");
    // Both project files exist and can be loaded, so the outcome depends only on which of the two
    // names takes precedence.
    start({"-project", named});
    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
    EXPECT_STREQ(master()->getProjectFile().c_str(), named.c_str());
    EXPECT_FALSE(panel()->isProjectFromSettings());
    stop();
    EXPECT_NE(settingsText().find("CurrentProject=" + named + "\n"), std::string::npos) << settingsText();
}

TEST_F(ProgramStartTest, ProjectFromTheSettingsOffersNoDocumentation)
{
    const std::string stored = writeProject("stored.zcxp");
    // The documentation is a text file beside the project with the same base name. With
    // ShowProjectDocs=1 it would be offered in a box, but not for a project that comes from the
    // settings; the help button is enabled all the same.
    ScratchFolder::write(scratch.file("stored.txt"), "read me");
    ScratchFolder::write(settingsFile, "[Current]\nShowProjectDocs=1\nCurrentProject=" + stored + "\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
    EXPECT_TRUE(panel()->isProjectFromSettings());
    EXPECT_TRUE(dialogs.shownBoxes().empty());
    EXPECT_TRUE(panel()->getHelpButton()->isEnabled()) << "its documentation is there";
}

TEST_F(ProgramStartTest, DummyAndAutoloadAreThePanelsAndAutoloadLoadsTheMostRecentFile)
{
    const std::string recent = writeProject("recent.zcxp");
    const std::string older = writeProject("older.zcxp");
    // CurrentProject is left out on purpose: only "-autoload" can then lead to a loaded project,
    // and of the two entries it has to take number 0.
    const std::string recentFiles = "[Current]\nRecentFile0=" + recent + "\nRecentFile1=" + older + "\n";
    ScratchFolder::write(settingsFile, recentFiles);
    start({"-dummy", "-autoload"});
    ASSERT_TRUE(activate());
    EXPECT_TRUE(panel()->isAutoload());
    EXPECT_EQ(errorLog(), "") << "no unknown parameter";
    EXPECT_STREQ(master()->getProjectFile().c_str(), recent.c_str());
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
}

TEST_F(ProgramStartTest, WithoutAutoloadRecentFilesAreOnlyListed)
{
    const std::string recent = writeProject("recent.zcxp");
    ScratchFolder::write(settingsFile, "[Current]\nRecentFile0=" + recent + "\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), Tr::kStateActive);
    EXPECT_EQ(panel()->getPresetSelector()->getRecentFiles().size(), 1u);
}

TEST_F(ProgramStartTest, BoxDuringTheActivationDoesNotActivateTwice)
{
    ActivationCounter counter;
    Tr::TCXMaster::addListener(&counter);  // made by the first use, the master keeps it
    ScratchFolder::write(settingsFile, "[Current]\nCurrentProject=" + scratch.file("gone.zcxp") + "\n");
    // The error box of the missing project stays open a while, as a person
    // would keep it: the start timer goes on ticking meanwhile.
    dialogs.onShow = [](const VnxTest::ShownBox&) { ProgramFixture::idle(200); };
    start();
    ASSERT_TRUE(activate());
    // Lets further timer ticks pass after the activation has returned, so that a second activation
    // which was merely delayed would be counted too.
    idle(100);
    EXPECT_EQ(counter.activations, 1);
    EXPECT_EQ(dialogs.shownBoxes().size(), 1u);
    // The counter is a local object that was registered by its address, so it has to be taken out
    // of the listeners before the test returns.
    Tr::TCXMaster::removeListener(&counter);
}

// A window whose panel fails half-way through building its components.
class FailingPanel : public Tr::VNXPanel {
public:
    void buildGui() override
    {
        // The base class builds its components first, so the exception leaves a panel that already
        // has contents, and these must still be shut down in order.
        Tr::VNXPanel::buildGui();
        throw Tr::Exception("ERROR: unable to load device image 'VNX7D0Exists.png'");
    }
};

class FailingWindow : public Tr::VNXWindow {
public:
    FailingWindow() : Tr::VNXWindow("VNX.7 Mivano") {}
    // A virtual call reaches this override only once the base constructor is done, so the failing
    // panel is created during init() and its exception is handled there.
    Tr::ZContentPanel* createContentPanel() override { return new FailingPanel(); }
};

TEST_F(ProgramStartTest, ExceptionWhileBuildingShowsFatalErrorAndTheWindowStillShutsDownInOrder)
{
    // This test makes its window itself instead of calling start(), so it must also register the
    // master and name the scratch settings file with "-settings".
    Tr::registerJuceMaster();
    auto failing = std::make_unique<FailingWindow>();
    Tr::TStringList arguments;
    arguments.add("-settings");
    arguments.add(settingsFile.c_str());
    failing->init(arguments);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_FALSE(failing->isVisible());
    const std::vector<VnxTest::ShownBox> boxes = dialogs.shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Fatal Error");
    EXPECT_EQ(boxes[0].icon, Platform::DialogIcon::Warning);
    EXPECT_EQ(boxes[0].text, "The following error occured:\nERROR: unable to load device image "
                             "'VNX7D0Exists.png'\nThis program will close now.");
    // The panel is still there after the failure, because the window's destructor needs it for the
    // ordinary shutdown below.
    ASSERT_NE(failing->getContentPanel(), nullptr);
    idle(100);
    EXPECT_FALSE(failing->isActivated());
    failing.reset();  // the Stop sequence: panel shut down, master deleted
    EXPECT_FALSE(Tr::TCXMaster::isAlive());
}

// Window managers that read only the standard size hints see the window's
// one size as its smallest and largest, also after the window was moved.
TEST_F(ProgramStartTest, WindowManagersAreToldTheWindowHasOneSize)
{
    start();
    ASSERT_TRUE(activate());
    AppTesting::XWindowProbe probe;
    ASSERT_TRUE(probe.isConnected());
    // On X11 the native handle is the window's id carried in a pointer, while the probe takes it
    // as a number.
    const auto handle = reinterpret_cast<unsigned long>(window()->getPeer()->getNativeHandle());
    const juce::Rectangle<int> size(485, 461);
    for (const juce::Point<int> place : {window()->getPosition(), juce::Point<int>(77, 66)}) {
        window()->setTopLeftPosition(place);
        window()->getPeer()->performAnyPendingRepaintsNow();
        // The hints go out on the program's own connection to the display:
        // the probe's connection sees them once the server has taken them.
        AppTesting::XWindowProbe::SizeLimits limits = probe.sizeLimitsOf(handle);
        // The result of the wait is not used: if the time runs out, the checks below fail and
        // print the limits that were read last.
        VnxTest::runMessageLoopUntil([&] {
            limits = probe.sizeLimitsOf(handle);
            return limits.smallest == size && limits.largest == size;
        });
        EXPECT_EQ(limits.smallest, size) << place.toString();
        EXPECT_EQ(limits.largest, size) << place.toString();
    }
}

// A window manager's close request that the toolkit's connection to the
// display has already read (another request to the display took it along)
// ends the program as soon as it is there, not when some other event comes.
TEST_F(ProgramStartTest, ACloseRequestAlreadyReadFromTheDisplayEndsTheProgram)
{
    start();
    ASSERT_TRUE(activate());
    AppTesting::XWindowProbe probe;
    ASSERT_TRUE(probe.isConnected());
    // Nothing may run the message loop between this request and the query below, or the loop would
    // read the request from the display itself and the case under test would not arise.
    probe.requestClose(reinterpret_cast<unsigned long>(window()->getPeer()->getNativeHandle()));
    // Asks the display about the window: the answer comes after the close
    // request, so reading it reads the request too.
    window()->getPeer()->isMinimised();
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return quitRequests == 1; }, 10000))
        << "the close request waits for some other event";
}

TEST_F(ProgramStartTest, ExceptionFromTheMastersCreationShowsFatalError)
{
    Tr::setMasterCreator([]() -> Tr::TCXMaster* { throw Tr::Exception("Cannot re-instanciate ZMIDIFactory!"); });
    Tr::VNXWindow window("VNX.7 Mivano");
    window.init(Tr::TStringList());
    EXPECT_EQ(quitRequests, 1);
    // Creating the master fails before a panel is made, unlike the failure in buildGui(), where
    // the panel exists. The window has to cope with both.
    EXPECT_EQ(window.getContentPanel(), nullptr);
    EXPECT_FALSE(window.isVisible());
    const std::vector<VnxTest::ShownBox> boxes = dialogs.shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The following error occured:\nCannot re-instanciate ZMIDIFactory!\nThis program will close now.");
}

} // namespace

namespace {

TEST_F(ProgramStartTest, StartMinimisedToTheTrayStaysHiddenIsActivatedAndComesBackAtAClick)
{
    // The tray has to be there before start(), because whether the window may start hidden depends
    // on a tray that takes the icon.
    Platform::FakeSystemTray tray;
    ASSERT_TRUE(tray.isRunning());
    const std::string project = writeProject("song.zcxp");
    const std::string written = minimisedToTheTray(project);
    ScratchFolder::write(settingsFile, written);
    start();
    EXPECT_FALSE(window()->isVisible());
    ASSERT_TRUE(activate()) << "hidden, and activated all the same";
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
    Tr::TrayIcon& icon = panel()->getTrayIcon();
    ASSERT_TRUE(icon.isInNotificationArea());
    EXPECT_STREQ(icon.getData().tip, "VNX.7 Mivano");
    EXPECT_FALSE(window()->isVisible());

    // Imitates the tray reporting a click: the icon's callback message goes to its window with the
    // icon's id and the mouse message as parameters. It is only queued, so nothing happens until
    // the message loop runs on the next line.
    Platform::postMessage(icon.getWindow(), Tr::TrayIcon::kCallbackMessage, icon.getData().id, Platform::WM_LBUTTONDOWN);
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return window()->isVisible(); }));
    EXPECT_FALSE(window()->isWindowMinimised());

    // Minimising hides the window again: it leaves the task bar for the tray.
    window()->setWindowMinimised(true);
    EXPECT_FALSE(window()->isVisible());
    stop();
    // Hiding, showing and hiding again must not alter the stored options or the position.
    EXPECT_EQ(settingsText(), written);
}

TEST_F(ProgramStartTest, StartMinimisedWithoutTrayIconMinimisesToTheTaskBar)
{
    Platform::FakeSystemTray tray;
    // A tray is running, but the icon is switched off, so a hidden window would have nothing to
    // click on. MinimizeToTray=1 therefore has no effect and the window stays in the task bar.
    ScratchFolder::write(settingsFile, "[Current]\nStartMinimized=1\nMinimizeToTray=1\nShowTrayIcon=0\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->isWindowMinimised());
    EXPECT_FALSE(panel()->getTrayIcon().isVisible());
}

TEST_F(ProgramStartTest, WithoutATrayOnTheDesktopTheWindowIsNeverHiddenWhereNothingCanBringItBack)
{
    ScratchFolder::write(settingsFile, "[Current]\nStartMinimized=1\nMinimizeToTray=1\nShowTrayIcon=1\n");
    start();
    ASSERT_TRUE(activate());
    // The icon counts as visible because the settings ask for it, yet no tray has taken it. Hiding
    // the window must depend on the second of these, not the first.
    EXPECT_TRUE(panel()->getTrayIcon().isVisible());
    EXPECT_FALSE(panel()->getTrayIcon().isInNotificationArea());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->isWindowMinimised());
    // Restores and minimises once more, since minimising later must respect the missing tray just
    // as the start does.
    window()->setWindowMinimised(false);
    window()->setWindowMinimised(true);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(ProgramStartTest, SettingsWithoutTheirSectionKeepEveryDefault)
{
    ScratchFolder::write(settingsFile, "[Other]\nx=1\n");
    start();
    ASSERT_TRUE(activate());
    EXPECT_FALSE(panel()->isStartMinimised());
    EXPECT_TRUE(panel()->isMinimiseToTray());
    EXPECT_FALSE(panel()->isShowTrayIcon());
    EXPECT_EQ(master()->getState(), Tr::kStateActive);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(window()->isWindowMinimised());
}

} // namespace

namespace {

TEST_F(ProgramStartTest, QuestionOfAWorkerThreadIsAnsweredNoWhenTheProgramEnds)
{
    // The fixture's recording dialogs would answer at once, so they are removed first; the real
    // ones keep the worker waiting.
    Platform::setUserDialogs(nullptr);
    Tr::JuceUserDialogs::install();  // the program's own boxes
    start();
    ASSERT_TRUE(activate());
    // -1 means not answered yet, so a 0 later on is a real "No".
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = Platform::userDialogs().askOkCancel(Platform::DialogIcon::Information, "New unit detected",
                                                     "Would you like to restart the preset?", "Yes", "No")
                     ? 1
                     : 0;
    });
    // Without this wait stop() could run before the question is asked, and the test would not
    // cover a question left open.
    ASSERT_TRUE(ThreadTestSupport::eventually([] { return Platform::questionsWaiting() == 1; }))
        << "the worker waits for its answer";
    LogTap tap(panel());
    // -2 remains if "ended." is never logged, -1 would mean it was logged while the worker still
    // waited, and 0 is the order wanted.
    int answerWhenTheMasterEnded = -2;
    tap.onLine = [&](const std::string& line) {
        if (line == "ended.")
            answerWhenTheMasterEnded = answer.load();
    };
    master()->setMessageTarget(&tap);
    stop();  // the message loop does not run meanwhile: nobody could answer
    // Joining before stop() would hang: the worker waits for an answer that only the ending
    // program gives.
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(answerWhenTheMasterEnded, 0) << "answered before the master shut down";
    Tr::JuceUserDialogs::uninstall();
}

} // namespace
