/*
 * Checks the pictures built into the program through both ways of getting them: by file name, and
 * by resource name and type. Both must lead to the same pixels, whatever the case of the file
 * name. A name that leads to nothing gives an invalid image rather than an exception, so callers
 * have to test isValid().
 */
#include "app/ImageResources.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageResources, EveryProgramImageIsEmbeddedAndDecodes)
{
    const struct {
        const char* file;
        int width, height;
    } images[] = {
        {"background.png", 485, 515},
        {"vnx7d0exists.png", 120, 194},     {"vnx7d0notexists.png", 120, 194},
        {"vnx7d1exists.png", 120, 194},     {"vnx7d1notexists.png", 120, 194},
        {"vnx7mexists.png", 120, 194},      {"vnx7mnotexists.png", 120, 194},
        {"led0.png", 74, 73},               {"led1.png", 74, 73},
        {"led2.png", 74, 73},               {"led3.png", 74, 73},
        {"ledTranslating0.png", 74, 73},    {"ledTranslating1.png", 74, 73},
        {"ledTranslating2.png", 74, 73},    {"ledTranslating3.png", 74, 73},
        {"Zelvar.png", 45, 45},             {"Corvane.png", 131, 37},
    };
    for (const auto& i : images) {
        const juce::Image image = Tr::loadImage(i.file);
        // An invalid image has no size worth comparing, so the test ends here and names the file.
        ASSERT_TRUE(image.isValid()) << i.file;
        EXPECT_EQ(image.getWidth(), i.width) << i.file;
        EXPECT_EQ(image.getHeight(), i.height) << i.file;
    }
    for (const char* icon : {"MAINICON", "MAINICON2", "ZDOCICON"})
        EXPECT_TRUE(Tr::loadImageResource(icon, "ICON").isValid()) << icon;
}

TEST(ImageResources, FileNameCaseDoesNotMatter)
{
    const juce::Image lower = Tr::loadImage("background.png");
    const juce::Image mixed = Tr::loadImage("Background.PNG");
    const juce::Image direct = Tr::loadImageResource("BACKGROUND", "PNG");
    ASSERT_TRUE(lower.isValid());
    ASSERT_TRUE(mixed.isValid());
    ASSERT_TRUE(direct.isValid());
    // Two opposite corners and a point inside; (484, 514) is the last pixel of the 485 by 515
    // picture.
    for (const juce::Point<int> p : {juce::Point<int>(0, 0), juce::Point<int>(242, 100), juce::Point<int>(484, 514)}) {
        EXPECT_EQ(mixed.getPixelAt(p.x, p.y), lower.getPixelAt(p.x, p.y));
        EXPECT_EQ(direct.getPixelAt(p.x, p.y), lower.getPixelAt(p.x, p.y));
    }
}

TEST(ImageResources, MissingResourceGivesNoImage)
{
    // Near misses of a real name: wrong extension, no extension, no base name, and nothing at all.
    for (const char* file : {"nothing.png", "background.jpg", "background", ".png", ""})
        EXPECT_FALSE(Tr::loadImage(file).isValid()) << file;
    EXPECT_FALSE(Tr::loadImage(nullptr).isValid());
    EXPECT_FALSE(Tr::loadImageResource("NOTHING", "PNG").isValid());
    EXPECT_FALSE(Tr::loadImageResource(nullptr, "PNG").isValid());
}

TEST(ImageResources, ActivityFramesFadeFromLitToIdle)
{
    for (const char* base : {"led", "ledTranslating"}) {
        // Brightness is at most 1.0, so frame 0 passes against this start value and each later
        // frame must be darker than the one before.
        float previous = 2.0f;
        for (int frame = 0; frame < 4; ++frame) {
            const juce::String file = juce::String(base) + juce::String(frame) + ".png";
            const juce::Image image = Tr::loadImage(file.toRawUTF8());
            ASSERT_TRUE(image.isValid()) << file;
            // The middle of a 74 by 73 frame: 74 / 2 = 37 and 73 / 2 = 36, rounded down.
            const float brightness = image.getPixelAt(37, 36).getBrightness();
            EXPECT_LT(brightness, previous) << file;
            previous = brightness;
            // The frame edges stay transparent, so neighbouring lights can overlap.
            EXPECT_EQ(image.getPixelAt(0, 36).getAlpha(), 0) << file;
        }
    }
}

} // namespace
