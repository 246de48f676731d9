/*
 * Checks three helpers for juce components against values worked out by hand. The first places a
 * component in the middle of a rectangle given by its four edges, the second scales the alpha of a
 * combo box's colours, and the third is a repaint whose result depends on the calling thread. Each
 * test builds its own components, so the tests share no state.
 */
#include "app/ComponentUtils.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ComponentUtils, CentreComponentOverKeepsTheSizeAndStaysOnScreen)
{
    // The expected corner is the middle of the area minus half of the 200 by 200 component, but
    // not below 0. The first row gives (0 + 1280) / 2 - 100 = 540 and (0 + 1024) / 2 - 100 = 412.
    const struct {
        int left, top, right, bottom;
        int x, y;
    } cases[] = {
        {0, 0, 1280, 1024, 540, 412},
        {100, 200, 500, 600, 200, 300},
        {0, 0, 100, 100, 0, 0},        // larger than the area: clamped at 0
        {-300, -300, 0, 0, 0, 0},      // area left of and above the screen
        {50, 60, 250, 260, 50, 60},    // exactly the component's size
    };
    for (const auto& c : cases) {
        juce::Component component;
        component.setSize(200, 200);
        Tr::centreComponentOver(&component, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(component.getBounds(), juce::Rectangle<int>(c.x, c.y, 200, 200))
            << c.left << "," << c.top << "-" << c.right << "," << c.bottom;
    }
    // Passes if the call returns: a null component has to be ignored.
    Tr::centreComponentOver(nullptr, 0, 0, 10, 10);
}

TEST(ComponentUtils, DimComboBoxScalesTheAlphaOfThreeColours)
{
    juce::ComboBox box;
    const int dimmed[] = {juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId,
                          juce::ComboBox::outlineColourId};
    for (int id : dimmed)
        box.setColour(id, juce::Colour(0xff102030));
    box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xff405060));

    Tr::dimComboBox(&box, 0.5f);
    for (int id : dimmed) {
        // A colour keeps its alpha in 8 bits, so 0.5 comes back as about 127/255 or 128/255.
        EXPECT_NEAR(box.findColour(id).getFloatAlpha(), 0.5f, 0.01f) << id;
        EXPECT_EQ(box.findColour(id).withAlpha(1.0f), juce::Colour(0xff102030)) << id;
    }
    EXPECT_EQ(box.findColour(juce::ComboBox::arrowColourId), juce::Colour(0xff405060));

    // The second call starts from the alpha the first one left, so the factors multiply: 0.5 * 0.5
    // = 0.25.
    Tr::dimComboBox(&box, 0.5f);
    EXPECT_NEAR(box.findColour(juce::ComboBox::textColourId).getFloatAlpha(), 0.25f, 0.01f);
}

TEST(ComponentUtils, RepaintNowOnlyWorksOnTheMessageThreadWithAComponent)
{
    juce::Component window;
    window.setBounds(10, 10, 50, 50);
    window.addToDesktop(0);
    window.setVisible(true);

    EXPECT_TRUE(Tr::repaintNow(&window));
    EXPECT_FALSE(Tr::repaintNow(nullptr));

    // Starts as true, so the check below passes only if the worker stored false. The join comes
    // before the read, so the two threads do not race.
    bool offThread = true;
    std::thread worker([&] { offThread = Tr::repaintNow(&window); });
    worker.join();
    EXPECT_FALSE(offThread);
    window.removeFromDesktop();
}

} // namespace
