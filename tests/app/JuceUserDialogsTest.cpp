#include "app/JuceUserDialogs.h"
#include "app/MessageBoxes.h"

#include "GuiTestEnvironment.h"
#include "ModalBoxClicker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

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
        VnxTest::ModalBoxClicker clicker(c.button, [&](juce::AlertWindow& box) {
            askedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            VnxTest::saveScreenshot(box.createComponentSnapshot(box.getLocalBounds()), "confirm_box.png");
        });
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            answer = Platform::userDialogs().askYesNoCancel(Platform::DialogIcon::Question, "Confirm",
                                                            "Save the changes?");
        });
        const bool answered = VnxTest::runMessageLoopUntil([&] { return answer.load() != -1; }, 20000);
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
