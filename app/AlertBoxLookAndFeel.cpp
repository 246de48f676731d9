/*
 * Paints an alert box in layers: outline, background, icon, then text. The icon is built as a
 * single path, with its character as a hole, and sits in a fixed column that pushes the text to
 * the right. A box without an icon gives that column back to the text.
 */
#include "app/AlertBoxLookAndFeel.h"

namespace Tr {

namespace {

// The box lays its text out right of a column this wide when it has an icon.
constexpr int kIconColumn = 80;
constexpr int kIconMargin = 12;

// Builds a rounded triangle with '!' for a warning, or an ellipse with 'i' for information and '?'
// for the remaining types.
juce::Path iconShape(juce::MessageBoxIconType type, juce::Rectangle<float> area)
{
    juce::Path icon;
    char character = '?';
    if (type == juce::MessageBoxIconType::WarningIcon) {
        character = '!';
        icon.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                         area.getBottom());
        icon = icon.createPathWithRoundedCorners(5.0f);
    } else {
        if (type == juce::MessageBoxIconType::InfoIcon)
            character = 'i';
        icon.addEllipse(area);
    }
    juce::GlyphArrangement glyph;
    glyph.addFittedText({area.getHeight() * 0.9f, juce::Font::bold},
                        juce::String::charToString(static_cast<juce::juce_wchar>(character)), area.getX(),
                        area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred, 1);
    glyph.createPath(icon);
    // With the even-odd rule, a point inside both the shape and the character counts as outside,
    // so the background shows through.
    icon.setUsingNonZeroWinding(false);  // the character is cut out of the shape
    return icon;
}

} // namespace

void AlertBoxLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                       const juce::Rectangle<int>& /*textArea*/, juce::TextLayout& textLayout)
{
    const float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const juce::Rectangle<int> bounds = alert.getLocalBounds().reduced(1);
    // Clipping one pixel inside the edge keeps the background fill off the outermost ring, where
    // the outline drawn above stays visible.
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    const juce::MessageBoxIconType type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon) {
        // The margins leave 80 - 2 * 12 = 56 pixels for the icon; bounds lower than 80 shrink it,
        // for example to 36 at a height of 60.
        const int size = juce::jmin(kIconColumn - 2 * kIconMargin, bounds.getHeight() - 2 * kIconMargin);
        const juce::Rectangle<int> iconArea(bounds.getX() + kIconMargin, bounds.getY() + kIconMargin, size, size);
        const bool warning = type == juce::MessageBoxIconType::WarningIcon;
        // Both colours have the same opacity: alpha 0x66 is 102 of 255, which is 0.4.
        g.setColour(warning ? juce::Colour(0x66ff2a00) : juce::Colour(0xff00b0b9).withAlpha(0.4f));
        g.fillPath(iconShape(type, iconArea.toFloat()));
        iconSpaceUsed = kIconColumn;
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds(bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                          bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw(g, textBounds.toFloat());
}

} // namespace Tr
