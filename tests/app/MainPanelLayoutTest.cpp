// The main panel's components where they belong, and what a screenshot of it
// shows at its probe points.

#include "LayoutProbes.h"
#include "ProgramTestSupport.h"

#include "app/ActivityLights.h"
#include "app/EngineStatsLabel.h"
#include "app/ImageActive.h"
#include "app/ImageResources.h"
#include "app/core/UnitNames.h"

namespace {

using AppTesting::ProgramFixture;
using Tr::kModelDeck;
using Tr::kModelMixer;

// The tests below use the panel only after the inherited fixture has brought the program up, so
// none of them starts or activates it itself.
class MainPanelLayoutTest : public AppTesting::ActivatedProgramFixture {
protected:
    juce::Image snapshot()
    {
        // Rendering the full local bounds at scale 1.0 makes one image pixel equal one panel unit,
        // so layout coordinates can be used directly as pixel positions in the picture.
        return panel()->createComponentSnapshot(panel()->getLocalBounds(), true, 1.0f);
    }
};

TEST_F(MainPanelLayoutTest, ComponentsStandWhereTheLayoutPutsThem)
{
    Tr::VNXPanel& p = *panel();
    EXPECT_EQ(p.getBounds(), juce::Rectangle<int>(0, 0, 485, 461));
    // The three columns stand 154 apart (28, 182, 336) in the order deck, mixer, deck. A selector
    // begins 12 left of its image, is 24 wider, and starts where the image ends: 69 + 194 = 263.
    const struct {
        int model, slot;
        juce::Rectangle<int> image, selector;
    } slots[] = {{kModelDeck, 0, {28, 69, 120, 194}, {16, 263, 144, 24}},
                 {kModelMixer, 0, {182, 69, 120, 194}, {170, 263, 144, 24}},
                 {kModelDeck, 1, {336, 69, 120, 194}, {324, 263, 144, 24}}};
    for (const auto& s : slots) {
        EXPECT_EQ(p.getUnitSlots().getImage(s.model, s.slot)->getBounds(), s.image) << s.model << s.slot;
        EXPECT_EQ(p.getUnitSlots().getSelector(s.model, s.slot)->getBounds(), s.selector) << s.model << s.slot;
    }
    // The lights start at x 147, 207 and 267 but are 74 wide, so neighbours overlap by 14.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.getLight(i)->getBounds(), juce::Rectangle<int>(147 + 60 * i, 301, 74, 73)) << i;
    EXPECT_EQ(p.getLight(0)->getActivityMask(), Tr::kInputLightMask);
    EXPECT_EQ(p.getLight(1)->getActivityMask(), Tr::kTranslatingLightMask);
    EXPECT_EQ(p.getLight(2)->getActivityMask(), Tr::kOutputLightMask);
    // A separator is a rectangle of height zero from x 16 to 469, which leaves the same margin of
    // 16 on both sides of the 485 wide panel.
    const float separatorY[] = {57.0f, 295.0f, 382.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.getSeparator(i).getBounds(), juce::Rectangle<float>(16.0f, separatorY[i], 453.0f, 0.0f)) << i;
    }
    EXPECT_EQ(p.getPresetSelector()->getBounds(), juce::Rectangle<int>(16, 25, 373, 24));
    EXPECT_EQ(p.getReloadButton()->getBounds(), juce::Rectangle<int>(392, 25, 53, 24));
    EXPECT_EQ(p.getHelpButton()->getBounds(), juce::Rectangle<int>(448, 25, 21, 24));
    // This label covers part of the "Activity Monitor" caption (x 56 to 166 at the same height),
    // so it has to start hidden for the caption to be readable.
    EXPECT_EQ(p.getStatisticsLabel()->getBounds(), juce::Rectangle<int>(56, 298, 413, 23));
    EXPECT_FALSE(p.getStatisticsLabel()->isVisible());

    // Labels are found by component name, which need not be the text they show. The version text
    // is a literal here, so it has to change together with the program's version.
    const struct {
        const char* name;
        const char* text;
        juce::Rectangle<int> bounds;
        float font;
    } labels[] = {{"labelActivePreset", "Active Preset", {16, 8, 150, 14}, 15.0f},
                  {"labelDeviceConfig", "Device Configuration", {16, 63, 150, 14}, 15.0f},
                  {"labelActivity", "Activity Monitor", {16, 298, 150, 23}, 15.0f},
                  {"Powered by", "Powered by", {330, 427, 150, 14}, 12.0f},
                  {"Zelvar's Cantoflux", "Zelvar's Cantoflux", {330, 439, 150, 14}, 12.0f},
                  {"version", "v1.2.43", {16, 437, 150, 14}, 12.0f}};
    for (const auto& l : labels) {
        juce::Label* label = p.findLabel(l.name);
        // Stops the test here, because the checks below dereference the label.
        ASSERT_NE(label, nullptr) << l.name;
        EXPECT_EQ(label->getText(), l.text);
        EXPECT_EQ(label->getBounds(), l.bounds) << l.name;
        EXPECT_FLOAT_EQ(label->getFont().getHeight(), l.font) << l.name;
        EXPECT_TRUE(label->isVisible());
    }
}

TEST_F(MainPanelLayoutTest, UnitSelectorsWithoutUnitsAreDisabledAndEmpty)
{
    for (int model : {kModelDeck, kModelMixer}) {
        for (int slot = 0; slot < Tr::slotsPerModel(model); ++slot) {
            juce::ComboBox* selector = panel()->getUnitSlots().getSelector(model, slot);
            EXPECT_EQ(selector->getName(), "comboSelect");
            EXPECT_FALSE(selector->isEnabled());
            EXPECT_EQ(selector->getNumItems(), 0);
            // The placeholder texts are kept apart from the selection: the box may paint one of
            // them while its own text stays empty.
            EXPECT_EQ(selector->getText(), "");
            EXPECT_EQ(selector->getTextWhenNothingSelected(), "detecting device...");
            EXPECT_EQ(selector->getTextWhenNoChoicesAvailable(), "no device plugged in");
            EXPECT_EQ(selector->getTooltip(), "Select unit");
            EXPECT_FALSE(panel()->getUnitSlots().getImage(model, slot)->isExists());
        }
    }
}

TEST_F(MainPanelLayoutTest, ScreenshotShowsBackgroundSeparatorsAbsentUnitsAndIdleLights)
{
    const juce::Image shot = snapshot();
    // Saved before the check, so the picture is there to look at when a probe fails.
    VnxTest::saveScreenshot(shot, "main_panel.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot), std::vector<std::string>{});
}

} // namespace
