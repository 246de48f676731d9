/*
 * Checks the error window from its log text up to its drawn pixels. The ErrorLog tests call the
 * static appendToLog with a log, an entry number, a text, a length cap and a percentage, so
 * numbering and truncation are tested without a window. The fixture then builds a dialog for each
 * test and looks at its layout, its numbering and the ways to close it. The log and the entry
 * count belong to the dialog: appending extends both, and closing has to reset both.
 */
#include "app/ErrorDialog.h"
#include "app/ErrorDialogContent.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Used to build logs of an exactly known length, which the arithmetic of the truncation tests
// depends on.
juce::String repeated(char c, int count)
{
    return juce::String::repeatedString(juce::String::charToString(static_cast<juce::juce_wchar>(c)), count);
}

// Lines of 10 characters: "aaaaaaaaa\n", "bbbbbbbbb\n", ...
juce::String tenCharacterLines(int count)
{
    juce::String log;
    // Nine letters and a line feed make ten characters. The letters start again at 'a' after 26
    // lines.
    for (int i = 0; i < count; ++i)
        log += repeated(static_cast<char>('a' + i % 26), 9) + "\n";
    return log;
}

TEST(ErrorLog, EntriesAreNumberedAndEndWithALineFeed)
{
    // An entry gets its number in front and one line feed at its end, even if the text already
    // ends with one; this leaves an empty line between entries. A log below the cap of 3000 is not
    // cut.
    EXPECT_EQ(Tr::ErrorDialog::appendToLog("", 1, "ERROR:\nfirst\n", 3000, 40), "1: ERROR:\nfirst\n\n");
    EXPECT_EQ(Tr::ErrorDialog::appendToLog("1: x\n\n", 2, "y\n", 3000, 40), "1: x\n\n2: y\n\n");
}

TEST(ErrorLog, LongLogLosesItsOldestPartAtALineStart)
{
    // 3010 characters: 301 lines of ten. 3010 / 100 * 40 = 1200 characters go,
    // which ends exactly after line 120; the cut then drops the next whole line
    // (its line feed is above position 0), so the log starts at line 122.
    const juce::String log = tenCharacterLines(301);
    ASSERT_EQ(log.length(), 3010);
    const juce::String result = Tr::ErrorDialog::appendToLog(log, 7, "new\n", 3000, 40);
    const juce::String expectedRest = log.substring(1210);
    EXPECT_EQ(result, "[error log truncated]\n" + expectedRest + "7: new\n\n");
}

TEST(ErrorLog, CutInsideALineDropsTheRestOfThatLine)
{
    juce::String log = repeated('x', 1205) + "\n" + repeated('y', 1900) + "\n";  // 3107 characters
    // 3107 / 100 * 40 = 1240: the cut falls inside the y line, whose rest is dropped.
    const juce::String result = Tr::ErrorDialog::appendToLog(log, 3, "z", 3000, 40);
    // The y line was the last one, so nothing of the old log is left between the note and the new
    // entry.
    EXPECT_EQ(result, "[error log truncated]\n3: z\n");
}

TEST(ErrorLog, TruncationEdgeCases)
{
    // The cap applies to the old log before the new entry is added, so 3000 characters are kept
    // and only more are cut. The other two logs have 3001 characters: 3001 / 100 is 30 in whole
    // numbers, and 30 * 40 = 1200 removes exactly the p's. A line feed that then comes first is
    // kept, since the cut already lies at the end of a line.
    const struct {
        const char* what;
        juce::String log;
        juce::String expectedStart;
    } cases[] = {
        {"exactly at the cap: kept whole", tenCharacterLines(300), "aaaaaaaaa\n"},
        {"no line feed after the cut: kept from the cut",
         repeated('p', 1200) + repeated('q', 1801), "[error log truncated]\n" + repeated('q', 1801) + "1: "},
        {"line feed right at the cut: nothing more dropped",
         repeated('p', 1200) + "\n" + repeated('q', 1800), "[error log truncated]\n\n" + repeated('q', 1800)},
    };
    for (const auto& c : cases) {
        const juce::String result = Tr::ErrorDialog::appendToLog(c.log, 1, "e", 3000, 40);
        EXPECT_TRUE(result.startsWith(c.expectedStart)) << c.what;
        EXPECT_TRUE(result.endsWith("1: e\n")) << c.what;
    }
}

// Gives each test a freshly built dialog that is still hidden, with an empty log and numbering
// that starts at 1.
class ErrorDialogTest : public ::testing::Test {
protected:
    void SetUp() override { dialog.build(); }
    Tr::ErrorDialog dialog;
};

TEST_F(ErrorDialogTest, TitleSizeAndResizeCorner)
{
    EXPECT_EQ(dialog.getName(), "VNX.7 Mivano - Errors");
    ASSERT_NE(dialog.getContent(), nullptr);
    EXPECT_EQ(dialog.getContent()->getWidth(), 600);
    EXPECT_EQ(dialog.getContent()->getHeight(), 400);
    EXPECT_TRUE(dialog.isResizable());
    // A window with a resizable border also counts as resizable, so the corner itself is looked
    // for among the children.
    bool corner = false;
    for (auto* child : dialog.getChildren())
        corner = corner || dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr;
    EXPECT_TRUE(corner);
    EXPECT_EQ(dialog.getBackgroundColour(), juce::Colour(211, 211, 211));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModalDialog());
}

TEST_F(ErrorDialogTest, ContentLayout)
{
    Tr::ErrorDialogContent& content = *dialog.getContent();
    // The text area keeps 10 pixels to the left, top and right and leaves 50 at the bottom: 600 -
    // 20 = 580 and 400 - 50 = 350. The button of 60 by 30 ends 10 from the right and 5 from the
    // bottom, at 600 - 70 = 530 and 400 - 35 = 365.
    EXPECT_EQ(content.getTextEditor().getBounds(), juce::Rectangle<int>(10, 10, 580, 350));
    EXPECT_EQ(content.getCloseButton().getBounds(), juce::Rectangle<int>(530, 365, 60, 30));
    EXPECT_EQ(content.getCloseButton().getButtonText(), "Close");
    EXPECT_TRUE(content.getTextEditor().isMultiLine());
    EXPECT_TRUE(content.getTextEditor().isReadOnly());

    // The margins and the button's size stay the same at another size; only the text area shrinks,
    // to 300 - 20 = 280 by 200 - 50 = 150.
    dialog.setContentComponentSize(300, 200);
    EXPECT_EQ(content.getTextEditor().getBounds(), juce::Rectangle<int>(10, 10, 280, 150));
    EXPECT_EQ(content.getCloseButton().getBounds(), juce::Rectangle<int>(230, 165, 60, 30));
}

TEST_F(ErrorDialogTest, BatchesAreNumberedInOrder)
{
    // One call passes a juce::String and the other a Tr::TString; both have to continue the same
    // numbering.
    dialog.appendError(juce::String("ERROR:\nfirst problem\n"));
    dialog.appendError(Tr::TString("ERROR:\nsecond problem\n"));
    EXPECT_EQ(dialog.getLogText(), "1: ERROR:\nfirst problem\n\n2: ERROR:\nsecond problem\n\n");
    EXPECT_EQ(dialog.getErrorCount(), 2);
    // The caret stands behind the last character, at the newest entry.
    EXPECT_EQ(dialog.getContent()->getTextEditor().getCaretPosition(), dialog.getLogText().length());
}

TEST_F(ErrorDialogTest, LogStaysNearTheCapOverManyBatches)
{
    for (int i = 0; i < 200; ++i)
        dialog.appendError(juce::String("ERROR:\nline ") + juce::String(i) + "\n");
    const juce::String log = dialog.getLogText();
    EXPECT_TRUE(log.startsWith("[error log truncated]\n"));
    // The cap is tested before an entry is added, so the log can exceed it by one entry. The
    // longest entry here has 22 characters, which gives at most 3022.
    EXPECT_LE(log.length(), 3100);
    // Numbers start at 1 and go on counting through every truncation, so the line with i = 199 is
    // entry 200.
    EXPECT_TRUE(log.endsWith("200: ERROR:\nline 199\n\n"));
}

TEST_F(ErrorDialogTest, ClosingEmptiesTheLogAndRestartsTheNumbering)
{
    const struct {
        const char* how;
        std::function<void(Tr::ErrorDialog&)> close;
    } ways[] = {
        {"title bar close button", [](Tr::ErrorDialog& d) { d.closeButtonPressed(); }},
        {"content's Close button",
         [](Tr::ErrorDialog& d) { d.getContent()->buttonClicked(&d.getContent()->getCloseButton()); }},
        {"Escape key", [](Tr::ErrorDialog& d) { static_cast<juce::Component&>(d).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }},
    };
    for (const auto& way : ways) {
        dialog.appendError(juce::String("old\n"));
        // A second entry moves the count to 2, so "1: fresh" below can only come from a restarted
        // numbering.
        dialog.appendError(juce::String("older\n"));
        dialog.show(true);
        ASSERT_TRUE(dialog.isVisible()) << way.how;
        way.close(dialog);
        EXPECT_FALSE(dialog.isVisible()) << way.how;
        EXPECT_EQ(dialog.getLogText(), "") << way.how;
        dialog.appendError(juce::String("fresh\n"));
        EXPECT_EQ(dialog.getLogText(), "1: fresh\n\n") << way.how;
        // One dialog serves all three ways, so the entry just added has to go before the next
        // round.
        dialog.clearErrors();
    }
}

TEST_F(ErrorDialogTest, ShownDialogRendersItsLog)
{
    dialog.appendError(juce::String("ERROR:\nMIDI port 'VNX.7d' could not be opened\n"));
    dialog.appendError(juce::String("ERROR:\nmessage queue overflow\n"));
    dialog.show(true);
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return dialog.isShowing(); }));
    // The condition is never true, so this simply runs the message loop for 200 ms and gives the
    // window time to be laid out and painted.
    VnxTest::runMessageLoopUntil([] { return false; }, 200);

    const juce::Image shot = dialog.createComponentSnapshot(dialog.getLocalBounds());
    const juce::File file = VnxTest::saveScreenshot(shot, "error_dialog.png");
    EXPECT_TRUE(file.existsAsFile());

    Tr::ErrorDialogContent& content = *dialog.getContent();
    // The picture covers the whole dialog, so positions inside the content have to be shifted by
    // the content's own position.
    const juce::Point<int> origin = content.getPosition();

    // The content's green background between the text area and the button.
    const juce::Colour green = shot.getPixelAt(origin.x + 5, origin.y + content.getHeight() - 5);
    // The point lies 5 pixels in from the content's lower left corner, where the text area, which
    // starts at 10 and ends 40 above the bottom, does not reach.
    EXPECT_EQ(green.withAlpha(1.0f), juce::Colour(147, 188, 60));
    // The dialog's own light grey border outside the content.
    EXPECT_EQ(shot.getPixelAt(origin.x - 1 > 0 ? origin.x - 1 : 0, dialog.getHeight() - 1).withAlpha(1.0f),
              juce::Colour(211, 211, 211));

    // Text in the first lines of the text area: pixels far from the area's own
    // background, which the bottom of the (short) log leaves bare.
    const juce::Rectangle<int> textArea = content.getTextEditor().getBounds().translated(origin.x, origin.y);
    const juce::Colour editorBackground = shot.getPixelAt(textArea.getCentreX(), textArea.getBottom() - 20);
    // Counts the pixels in the top 60 rows of the text area whose brightness differs clearly from
    // the background. The strip is reduced by a few pixels to keep the area's edge out of the
    // count. The background comes from the first picture, so both pictures are measured against
    // the same value.
    auto textPixels = [&](const juce::Image& image) {
        const juce::Rectangle<int> lines = textArea.withHeight(60).reduced(4, 2);
        int count = 0;
        for (int y = lines.getY(); y < lines.getBottom(); ++y)
            for (int x = lines.getX(); x < lines.getRight(); ++x)
                count += std::abs(image.getPixelAt(x, y).getBrightness() - editorBackground.getBrightness()) > 0.3f;
        return count;
    };
    EXPECT_GT(textPixels(shot), 100);

    dialog.clearErrors();
    const juce::Image empty = dialog.createComponentSnapshot(dialog.getLocalBounds());
    // The same strip without a log has to give 0, which shows that the pixels counted before were
    // text and not part of the frame.
    EXPECT_EQ(textPixels(empty), 0);
}

} // namespace
