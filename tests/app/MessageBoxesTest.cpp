/*
 * Checks the program's error, information and confirm boxes against scripted dialogs that record
 * what was shown and supply the answers. Each test creates its own script, calls the box functions
 * and then compares the records or the returned values. Answers are put in place before the
 * question that uses them. The last test removes the installed dialogs and checks that calls still
 * return.
 */
#include "app/MessageBoxes.h"

#include "ScriptedUserDialogs.h"

#include <gtest/gtest.h>

namespace {

using Platform::DialogIcon;

TEST(MessageBoxes, EachBoxHasItsIconTitleAndText)
{
    VnxTest::ScriptedUserDialogs dialogs;
    Tr::showErrorBox("disk full");
    Tr::showInformationBox("all done");
    dialogs.answers = {Platform::kAnswerYes};
    Tr::showConfirmBox("Really?");

    // The loop below indexes three records, so a wrong count has to end the test first.
    ASSERT_EQ(dialogs.shown.size(), 3u);
    const struct {
        const char* kind;
        DialogIcon icon;
        const char* title;
        const char* text;
    } expected[] = {
        {"message", DialogIcon::Warning, "Error", "disk full"},
        {"message", DialogIcon::Information, "Information", "all done"},
        {"yesnocancel", DialogIcon::Question, "Confirm", "Really?"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dialogs.shown[i].kind, expected[i].kind);
        EXPECT_EQ(dialogs.shown[i].icon, expected[i].icon);
        EXPECT_EQ(dialogs.shown[i].title, expected[i].title);
        EXPECT_EQ(dialogs.shown[i].text, expected[i].text);
    }
}

TEST(MessageBoxes, ConfirmIsTrueOnlyForYes)
{
    VnxTest::ScriptedUserDialogs dialogs;
    // One answer for each question, used in this order; Cancel counts as a refusal just as No
    // does.
    dialogs.answers = {Platform::kAnswerYes, Platform::kAnswerNo, Platform::kAnswerCancel};
    EXPECT_TRUE(Tr::showConfirmBox("a"));
    EXPECT_FALSE(Tr::showConfirmBox("b"));
    EXPECT_FALSE(Tr::showConfirmBox("c"));
}

TEST(MessageBoxes, WithoutInstalledBoxesNothingBlocksAndQuestionsAreDeclined)
{
    Platform::setUserDialogs(nullptr);
    Tr::showErrorBox("goes to the console");
    EXPECT_FALSE(Tr::showConfirmBox("declined"));
    EXPECT_FALSE(Platform::userDialogs().askOkCancel(DialogIcon::Information, "t", "x", "", ""));
}

} // namespace
