#include "app/JuceUserDialogs.h"

#include "GuiTestEnvironment.h"
#include "LayoutProbes.h"
#include "ModalBoxClicker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Where the toolkit's boxes put their text: right of an icon column this
// wide, from this far down; the title is the text's first line.
constexpr int kIconColumn = 80;
constexpr int kTextTop = 30;

// The round icon's fill as drawn over the box's background.
juce::Colour iconFill(const juce::AlertWindow& box)
{
    return AppTesting::drawnOver(box.findColour(juce::AlertWindow::backgroundColourId), juce::Colour(0xff00b0b9),
                                 0.4f);
}

// The smallest rectangle holding every pixel of the icon's fill.
juce::Rectangle<int> iconPixels(const juce::Image& shot, juce::Colour fill)
{
    juce::Rectangle<int> found;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (AppTesting::nearColour(shot.getPixelAt(x, y), fill))
                found = found.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                        : found.getUnion(juce::Rectangle<int>(x, y, 1, 1));
    return found;
}

class AlertBoxIconTest : public ::testing::Test {
protected:
    void SetUp() override { Tr::JuceUserDialogs::install(); }
    void TearDown() override { Tr::JuceUserDialogs::uninstall(); }
};

TEST_F(AlertBoxIconTest, RoundIconIsWholeInsideTheBoxAndLeftOfTheTitle)
{
    const struct {
        Platform::DialogIcon icon;
        const char* shot;
    } cases[] = {{Platform::DialogIcon::Information, "alert_box_information_icon.png"},
                 {Platform::DialogIcon::Question, "alert_box_question_icon.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        juce::Image shot;
        juce::Colour fill;
        VnxTest::ModalBoxClicker clicker("No", [&](juce::AlertWindow& box) {
            shot = box.createComponentSnapshot(box.getLocalBounds());
            fill = iconFill(box);
            VnxTest::saveScreenshot(shot, c.shot);
        });
        Platform::userDialogs().askOkCancel(c.icon, "New unit detected", "Would you like to restart the preset?",
                                            "Yes", "No");
        ASSERT_TRUE(clicker.clicked());
        ASSERT_TRUE(shot.isValid());

        const juce::Rectangle<int> icon = iconPixels(shot, fill);
        ASSERT_FALSE(icon.isEmpty()) << "no icon drawn";
        // Whole: clear of the box's edge (a clipped icon runs into it) and round.
        const juce::Rectangle<int> inside = shot.getBounds().reduced(3);
        EXPECT_TRUE(inside.contains(icon)) << "icon at " << icon.toString() << ", box " << shot.getBounds().toString();
        EXPECT_LE(std::abs(icon.getWidth() - icon.getHeight()), 2) << "icon at " << icon.toString();
        // Clear of the text column, where the title is drawn.
        const juce::Rectangle<int> title(kIconColumn, kTextTop, shot.getWidth() - kIconColumn, 24);
        EXPECT_FALSE(icon.intersects(title)) << "icon at " << icon.toString() << ", title " << title.toString();
        EXPECT_LE(icon.getRight(), kIconColumn) << "icon at " << icon.toString();
    }
}

} // namespace
