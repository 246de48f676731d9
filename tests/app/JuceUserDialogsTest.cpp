/*
 * Shows the program's real message boxes, menus and file dialog and answers them from inside. Each
 * of these calls blocks in a modal loop until it is answered, so a helper is set up first and acts
 * from within that loop. When a worker thread asks, the test's own thread has to run the message
 * loop, because the box appears there. Aborting the questions releases a waiting worker without
 * any box.
 */
#include "app/JuceUserDialogs.h"
#include "app/MessageBoxes.h"

#include "GuiTestEnvironment.h"
#include "ModalBoxClicker.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The dialogs are installed for one test at a time, so Platform::userDialogs() leads to the JUCE
// boxes only between SetUp and TearDown.
class JuceUserDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { Tr::JuceUserDialogs::install(); }
    void TearDown() override { Tr::JuceUserDialogs::uninstall(); }
};

TEST_F(JuceUserDialogsTest, QuestionFromAnotherThreadIsAnsweredOnTheMessageThread)
{
    const struct {
        const char* button;
        int answer;
    } cases[] = {{"Yes", Platform::kAnswerYes}, {"No", Platform::kAnswerNo}, {"Cancel", Platform::kAnswerCancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        bool askedOnMessageThread = false;
        // The callback gets the box while it is still open, which is the only time a picture of it
        // can be taken.
        VnxTest::ModalBoxClicker clicker(c.button, [&](juce::AlertWindow& box) {
            askedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            VnxTest::saveScreenshot(box.createComponentSnapshot(box.getLocalBounds()), "confirm_box.png");
        });
        // -1 stands for "not answered yet"; the loop below ends when the worker stores something
        // else.
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            answer = Platform::userDialogs().askYesNoCancel(Platform::DialogIcon::Question, "Confirm",
                                                            "Save the changes?");
        });
        const bool answered = VnxTest::runMessageLoopUntil([&] { return answer.load() != -1; }, 20000);
        // Joined before the assertion, because leaving the test with a joinable std::thread would
        // end the whole process.
        worker.join();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(clicker.clicked());
        EXPECT_TRUE(askedOnMessageThread);
        EXPECT_EQ(clicker.title(), "Confirm");
        EXPECT_EQ(clicker.buttonCount(), 3);
        EXPECT_EQ(answer.load(), c.answer);
    }
}

TEST_F(JuceUserDialogsTest, OkCancelBoxUsesTheGivenButtonTexts)
{
    const std::pair<const char*, bool> cases[] = {{"Yes", true}, {"No", false}};
    for (const auto& [button, expected] : cases) {
        VnxTest::ModalBoxClicker clicker(button);
        // Asked on the message thread itself, so the call returns only after the clicker has
        // pressed a button. The first text gives true, the second false.
        const bool answer = Platform::userDialogs().askOkCancel(
            Platform::DialogIcon::Information, "New unit detected", "Would you like to restart the preset?", "Yes",
            "No");
        EXPECT_TRUE(clicker.clicked());
        EXPECT_EQ(clicker.title(), "New unit detected");
        EXPECT_EQ(clicker.buttonCount(), 2);
        EXPECT_EQ(answer, expected) << button;
    }
}

TEST_F(JuceUserDialogsTest, ProgramBoxesShowTheirTitles)
{
    {
        // Each box has its own block, so one clicker is gone before the next is made.
        VnxTest::ModalBoxClicker clicker("OK");
        Tr::showErrorBox("Something failed");
        EXPECT_EQ(clicker.title(), "Error");
        EXPECT_EQ(clicker.buttonCount(), 1);
    }
    {
        VnxTest::ModalBoxClicker clicker("OK");
        Tr::showInformationBox("Something happened");
        EXPECT_EQ(clicker.title(), "Information");
    }
    {
        VnxTest::ModalBoxClicker clicker("Cancel");
        EXPECT_FALSE(Tr::showConfirmBox("Sure?"));
        EXPECT_EQ(clicker.title(), "Confirm");
    }
}

} // namespace

namespace {

using Platform::MenuItem;

// Picks a menu item from inside the menu's modal loop with the keyboard, as a
// user would: down-arrow presses, then return (or escape to dismiss). It keeps
// a picture of the menu as it was shown.
class MenuPicker : private juce::Timer {
public:
    explicit MenuPicker(int downPresses, bool dismiss = false) : downs(downPresses), dismissing(dismiss)
    {
        // The menu is not open yet at this point, so the timer looks for it every 10 ms; the
        // menu's modal loop keeps timers running.
        startTimer(10);
    }
    ~MenuPicker() override { stopTimer(); }
    bool picked() const { return done; }
    bool sawMenuOnMessageThread() const { return onMessageThread; }
    const juce::Image& shownMenu() const { return picture; }

private:
    void timerCallback() override
    {
        // Until a modal component is on the screen the tick does nothing, and the next one looks
        // again.
        juce::Component* menu = juce::Component::getCurrentlyModalComponent();
        if (menu == nullptr || !menu->isShowing())
            return;
        // Stopped before any key is sent, so that no later tick can send keys to another modal
        // component.
        stopTimer();
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        // Taken before the keys, since return or escape closes the menu.
        picture = menu->createComponentSnapshot(menu->getLocalBounds());
        if (dismissing) {
            menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        } else {
            for (int i = 0; i < downs; ++i)
                menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
            menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        }
        done = true;
    }

    int downs;
    bool dismissing;
    bool done = false;
    bool onMessageThread = false;
    juce::Image picture;
};

// Whether the picture holds more than its background: text drawn on it.
bool showsMoreThanOneColour(const juce::Image& image)
{
    // The top left pixel serves as the background; one pixel of another colour is enough.
    const juce::Colour first = image.getPixelAt(0, 0);
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            if (image.getPixelAt(x, y) != first)
                return true;
        }
    }
    return false;
}

// The ids 20 and 30 are what showMenu returns. The line between them lets the tests check that the
// keyboard passes over it.
const std::vector<MenuItem> kMenu = {MenuItem::item(20, "Rescan MIDI devices"), MenuItem::separatorLine(),
                                     MenuItem::item(30, "Show Statistics", true)};

TEST_F(JuceUserDialogsTest, MenuGivesTheChosenItemOrZeroWhenDismissed)
{
    {
        // Nothing is highlighted when the menu opens, so one press reaches the first item and two
        // presses reach the second.
        MenuPicker picker(1);
        EXPECT_EQ(Platform::userDialogs().showMenu(kMenu), 20);
        EXPECT_TRUE(picker.picked());
        const juce::Image& shown = picker.shownMenu();
        ASSERT_TRUE(shown.isValid());
        EXPECT_TRUE(VnxTest::saveScreenshot(shown, "context_menu.png").existsAsFile());
        EXPECT_TRUE(showsMoreThanOneColour(shown)) << "the items are drawn";
    }
    {
        MenuPicker picker(2);  // the separator is skipped
        EXPECT_EQ(Platform::userDialogs().showMenu(kMenu), 30);
    }
    {
        // 0 is the answer for a dismissed menu, so it cannot serve as the id of an item.
        MenuPicker picker(0, /*dismiss*/ true);
        EXPECT_EQ(Platform::userDialogs().showMenu(kMenu), 0);
        EXPECT_TRUE(picker.picked());
    }
}

TEST_F(JuceUserDialogsTest, MenuAskedFromAnotherThreadIsShownOnTheMessageThread)
{
    // Made on this thread before the worker asks; the timer then fires while the message loop
    // below runs.
    MenuPicker picker(1);
    std::atomic<int> chosen{-1};
    std::thread worker([&] { chosen = Platform::userDialogs().showMenu(kMenu); });
    const bool answered = VnxTest::runMessageLoopUntil([&] { return chosen.load() != -1; }, 20000);
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(picker.sawMenuOnMessageThread());
    EXPECT_EQ(chosen.load(), 20);
}

TEST_F(JuceUserDialogsTest, AbortAnswersAWaitingWorkerWithNoAndShowsNothingLater)
{
    std::atomic<int> answer{-1};
    // Starts as true so that the false checked later must come from the call.
    std::atomic<bool> okAnswer{true};
    // The message loop is not run while the worker asks, so its box is not shown yet.
    std::thread worker([&] {
        answer = Platform::userDialogs().askYesNoCancel(Platform::DialogIcon::Question, "Confirm", "Restart?");
        okAnswer = Platform::userDialogs().askOkCancel(Platform::DialogIcon::Information, "New unit detected",
                                                       "Would you like to restart the preset?", "Yes", "No");
    });
    // The abort must meet a question that is already waiting, so this polls for it, without
    // running the message loop.
    ASSERT_TRUE(ThreadTestSupport::eventually([] { return Platform::questionsWaiting() == 1; }))
        << "the worker waits for its first answer";
    Platform::abortQuestions();
    // This can only return because both questions are answered without a box: the first is
    // released by the abort, the second is refused straight away.
    worker.join();
    EXPECT_EQ(answer.load(), Platform::kAnswerNo);
    EXPECT_FALSE(okAnswer.load()) << "asked after the abort: answered at once";

    // The posted question finds its asker gone and shows no box.
    VnxTest::runMessageLoopUntil([] { return false; }, 200);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    // The abort stays in force for later questions, as the second one showed, so it is lifted here
    // for the tests that follow.
    Platform::allowQuestions();
}

// Drives the file dialog from inside its modal loop: types a file name into it
// and presses its open button, or cancels.
class FileDialogDriver : private juce::Timer {
public:
    // An empty name means that the dialog is to be cancelled.
    explicit FileDialogDriver(juce::String fileName) : name(std::move(fileName)) { startTimer(10); }
    ~FileDialogDriver() override { stopTimer(); }
    juce::String title, instructionsSeen;
    bool done = false;

private:
    // Searches depth first, testing a child before its own children, and compares the text shown
    // on the button. Gives null when there is none.
    static juce::TextButton* buttonNamed(juce::Component& root, const juce::String& text)
    {
        for (auto* child : root.getChildren()) {
            if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
                return button;
            if (auto* found = buttonNamed(*child, text))
                return found;
        }
        return nullptr;
    }
    // The same search by type; the browser may lie at any depth within the dialog.
    static juce::FileBrowserComponent* browserIn(juce::Component& root)
    {
        for (auto* child : root.getChildren()) {
            if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(child))
                return browser;
            if (auto* found = browserIn(*child))
                return found;
        }
        return nullptr;
    }

    void timerCallback() override
    {
        // The cast gives null both when nothing is modal and when something else is, so the timer
        // waits for the right dialog.
        auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
        if (box == nullptr || !box->isShowing())
            return;
        stopTimer();
        title = box->getName();
        VnxTest::saveScreenshot(box->createComponentSnapshot(box->getLocalBounds()), "open_file_dialog.png");
        if (name.isEmpty()) {
            // triggerClick only posts the click, so the dialog closes after this callback has
            // returned.
            buttonNamed(*box, "Cancel")->triggerClick();
        } else {
            browserIn(*box)->setFileName(name);
            buttonNamed(*box, "Open")->triggerClick();
        }
        done = true;
    }

    juce::String name;
};

TEST_F(JuceUserDialogsTest, FileDialogGivesTheChosenFileOrNothingWhenCancelled)
{
    // createTempFile only picks an unused name, so the folder has to be created next.
    const juce::File folder = juce::File::createTempFile("dialog");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File project = folder.getChildFile("song.zcxp");
    ASSERT_TRUE(project.replaceWithText("[Project]\n"));
    // The dialog starts in this folder, so typing the bare name "song.zcxp" is enough to give the
    // full path.
    const Platform::OpenFileRequest request{"Open Project File", "Please choose the file:", "Project Files",
                                            "*.zcxp", folder.getFullPathName().toStdString()};
    {
        FileDialogDriver driver("song.zcxp");
        EXPECT_EQ(Platform::userDialogs().browseForFileToOpen(request), project.getFullPathName().toStdString());
        EXPECT_TRUE(driver.done);
        EXPECT_EQ(driver.title, "Open Project File");
    }
    {
        FileDialogDriver driver("");
        // A cancelled dialog gives an empty path, not an error.
        EXPECT_EQ(Platform::userDialogs().browseForFileToOpen(request), "");
        EXPECT_TRUE(driver.done);
    }
    folder.deleteRecursively();
}

} // namespace
