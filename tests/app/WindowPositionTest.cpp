/*
 * Checks how a window gets its place from stored settings: first the arithmetic alone in a table,
 * then loading and saving through a settings object and real components. Loading takes MainLeft
 * and MainTop from the section Current, applies a size and fits the result into a work area;
 * saving writes the same two keys. One test leaves the work area out and reckons from the primary
 * display; the others pass a fixed area, so their numbers hold on any monitor.
 */
#include "app/WindowPosition.h"

#include "foundation/TIniFile.h"

#include <gtest/gtest.h>

namespace {

const juce::Rectangle<int> kScreen(0, 0, 1280, 1024);

TEST(WindowPosition, PlacementFollowsTheWorkAreaRules)
{
    // A coordinate of -1000 counts as unset, each axis by itself. Centring halves area and window
    // separately in whole numbers: 1280 / 2 - 491 / 2 = 640 - 245 = 395, where (1280 - 491) / 2
    // would give 394. A third of the width may hang out, 491 / 3 = 163: so -163 stays but -164
    // goes to 0, and 1117 stays but 1118 goes to 789.
    const struct {
        const char* what;
        int left, top, width, height;
        juce::Rectangle<int> area;
        int x, y;
    } cases[] = {
        {"left unset is centred, top kept", -1000, 50, 491, 330, kScreen, 395, 50},
        {"both unset are centred", -1000, -1000, 491, 330, kScreen, 395, 347},
        {"inside stays", 200, 300, 491, 330, kScreen, 200, 300},
        {"far right is flush right", 5000, 10, 491, 330, kScreen, 1280 - 491, 10},
        {"far below is flush bottom", 10, 5000, 491, 330, kScreen, 10, 1024 - 330},
        {"far left goes to the left edge", -900, 10, 491, 330, kScreen, 0, 10},
        {"far above goes to the top edge", 10, -500, 491, 330, kScreen, 10, 0},
        {"a third out on the left stays", -163, 10, 491, 330, kScreen, -163, 10},
        {"more than a third out on the left", -164, 10, 491, 330, kScreen, 0, 10},
        {"right limit itself stays", 1280 - 163, 10, 491, 330, kScreen, 1280 - 163, 10},
        {"one beyond the right limit", 1280 - 162, 10, 491, 330, kScreen, 1280 - 491, 10},
        {"work area with an origin, centred", -1000, -1000, 400, 300, {100, 50, 800, 600}, 300, 200},
        {"work area with an origin, left of it", 0, 0, 400, 300, {200, 150, 800, 600}, 200, 150},
        {"work area with an origin, right of it", 2000, 2000, 400, 300, {200, 150, 800, 600}, 600, 450},
    };
    for (const auto& c : cases) {
        const juce::Point<int> p = Tr::placeWindow(c.left, c.top, c.width, c.height, c.area);
        EXPECT_EQ(p, juce::Point<int>(c.x, c.y)) << c.what;
    }
}

class WindowPositionSettings : public ::testing::Test {
protected:
    Tr::TMemIniFile settings;
    juce::Component window;
};

TEST_F(WindowPositionSettings, MissingKeysCentreTheWindowWithTheGivenSize)
{
    // Bounds unlike the expected ones, so that a load which did nothing would fail the test.
    window.setBounds(7, 8, 100, 100);
    Tr::loadWindowPosition(&window, settings, 491, 330, kScreen);
    EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(395, 347, 491, 330));
}

TEST_F(WindowPositionSettings, StoredPositionIsAppliedToTheTopLevelWindow)
{
    juce::Component child;
    window.addAndMakeVisible(child);
    window.setBounds(0, 0, 300, 200);
    child.setBounds(5, 5, 10, 10);
    settings.writeInt("Current", "MainLeft", -1000);
    settings.writeInt("Current", "MainTop", 50);
    // The child is handed over, yet its top-level window must take the place and size while the
    // child keeps its bounds inside it.
    Tr::loadWindowPosition(&child, settings, 491, 330, kScreen);
    EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(395, 50, 491, 330));
    EXPECT_EQ(child.getBounds(), juce::Rectangle<int>(5, 5, 10, 10));
}

TEST_F(WindowPositionSettings, NegativeSizeKeepsTheWindowsOwn)
{
    window.setBounds(0, 0, 300, 200);
    settings.writeInt("Current", "MainLeft", 5000);
    settings.writeInt("Current", "MainTop", 40);
    // The kept width also counts in the placement: 5000 is too far right, so the window ends flush
    // at 1280 - 300 = 980.
    Tr::loadWindowPosition(&window, settings, -1, -1, kScreen);
    EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(1280 - 300, 40, 300, 200));
}

TEST_F(WindowPositionSettings, SavedPositionIsReadBackUnchanged)
{
    window.setBounds(123, 234, 300, 200);
    Tr::saveWindowPosition(&window, settings);
    EXPECT_EQ(settings.readInt("Current", "MainLeft", 0), 123);
    EXPECT_EQ(settings.readInt("Current", "MainTop", 0), 234);

    // A second component, so the place can only have come through the settings. It lies well
    // inside the screen, where the placement rules change nothing.
    juce::Component other;
    Tr::loadWindowPosition(&other, settings, 300, 200, kScreen);
    EXPECT_EQ(other.getBounds(), juce::Rectangle<int>(123, 234, 300, 200));
}

TEST_F(WindowPositionSettings, WithoutAWorkAreaTheMainMonitorIsUsed)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const juce::Rectangle<int> area = display->userArea;
    Tr::loadWindowPosition(&window, settings, 200, 100);
    EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(area.getX() + area.getWidth() / 2 - 100,
                                                       area.getY() + area.getHeight() / 2 - 50, 200, 100));
}

TEST_F(WindowPositionSettings, NullComponentIsIgnored)
{
    Tr::loadWindowPosition(nullptr, settings, 10, 10, kScreen);
    Tr::saveWindowPosition(nullptr, settings);
    // The key must still be missing: saving without a component may not write even a default.
    EXPECT_FALSE(settings.valueExists("Current", "MainLeft"));
}

} // namespace
