#pragma once

// The probe points of the main panel's layout, checked on a picture of it
// (taken inside the program or from the screen): what must be seen where
// with no unit plugged in and the lights idle.

#include "app/ImageResources.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace AppTesting {

// Whether two colours differ by at most a few steps per channel.
inline bool nearColour(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 4 && std::abs(a.getGreen() - b.getGreen()) <= 4 &&
           std::abs(a.getBlue() - b.getBlue()) <= 4;
}

// The colour of top drawn with this opacity over under.
inline juce::Colour drawnOver(juce::Colour under, juce::Colour top, float opacity)
{
    return under.interpolatedWith(top.withAlpha(1.0f), opacity * top.getFloatAlpha());
}

// A description of every probe point where the picture differs from the
// layout; empty when all agree.
inline std::vector<std::string> layoutProbeFailures(const juce::Image& shot)
{
    const juce::Image background = Tr::loadImage("background.png");
    const struct {
        const char* what;
        int x, y;
        const char* picture;  // null: white
        int pictureX, pictureY;
        float opacity;
    } probes[] = {
        {"background", 250, 150, "background.png", 250, 150, 1.0f},
        {"first separator", 240, 57, nullptr, 0, 0, 0.5f},
        {"second separator", 240, 295, nullptr, 0, 0, 0.5f},
        {"third separator", 240, 382, nullptr, 0, 0, 0.5f},
        {"frame", 0, 200, nullptr, 0, 0, 0.5f},
        {"first deck absent, half opacity", 88, 166, "VNX7D0NotExists.png", 60, 97, 0.5f},
        {"mixer absent, half opacity", 242, 166, "VNX7MNotExists.png", 60, 97, 0.5f},
        {"second deck absent, half opacity", 396, 166, "VNX7D1NotExists.png", 60, 97, 0.5f},
        {"input light idle", 184, 337, "led3.png", 37, 36, 1.0f},
        {"translating light idle", 244, 337, "ledTranslating3.png", 37, 36, 1.0f},
        {"output light idle", 304, 337, "led3.png", 37, 36, 1.0f},
        {"right logo", 407, 407, "Zelvar.png", 22, 22, 1.0f},
    };
    std::vector<std::string> failures;
    for (const auto& probe : probes) {
        const juce::Colour top = probe.picture == nullptr
                                     ? juce::Colours::white
                                     : Tr::loadImage(probe.picture).getPixelAt(probe.pictureX, probe.pictureY);
        const juce::Colour expected = drawnOver(background.getPixelAt(probe.x, probe.y), top, probe.opacity);
        const juce::Colour seen = shot.getPixelAt(probe.x, probe.y);
        if (!nearColour(seen, expected))
            failures.push_back(std::string(probe.what) + ": " + seen.toDisplayString(false).toStdString() +
                               " instead of " + expected.toDisplayString(false).toStdString());
    }
    return failures;
}

} // namespace AppTesting
