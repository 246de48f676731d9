#pragma once

// The probe points of the main panel's layout, checked on a picture of it
// (taken inside the program or from the screen): what must be seen where
// with the lights idle, and with or without a unit in each slot.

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

// How a unit slot's picture looks: whether a unit is in the slot (else the
// picture of an absent unit), and whether the project uses the slot (else
// the picture is drawn at half opacity).
struct SlotShown {
    bool present = false;
    bool used = false;
};

// The three slots from left to right.
struct SlotsShown {
    SlotShown firstDeck;
    SlotShown mixer;
    SlotShown secondDeck;
};

// A description of every probe point where the picture differs from the
// layout; empty when all agree. By default no unit is plugged in.
inline std::vector<std::string> layoutProbeFailures(const juce::Image& shot, const SlotsShown& slots = {})
{
    const juce::Image background = Tr::loadImage("background.png");
    struct Probe {
        std::string what;
        int x, y;
        std::string picture;  // empty: white
        int pictureX, pictureY;
        float opacity;
    };
    const auto slotProbe = [](const char* slot, int x, const std::string& pictureBase, SlotShown shown) {
        return Probe{std::string(slot) + (shown.present ? " present" : " absent") +
                         (shown.used ? ", full opacity" : ", half opacity"),
                     x, 166, pictureBase + (shown.present ? "Exists.png" : "NotExists.png"), 60, 97,
                     shown.used ? 1.0f : 0.5f};
    };
    const Probe probes[] = {
        {"background", 470, 150, "background.png", 470, 150, 1.0f},
        {"first separator", 240, 57, "", 0, 0, 0.5f},
        {"second separator", 240, 295, "", 0, 0, 0.5f},
        {"third separator", 240, 382, "", 0, 0, 0.5f},
        {"frame", 0, 200, "", 0, 0, 0.5f},
        slotProbe("first deck", 88, "VNX7D0", slots.firstDeck),
        slotProbe("mixer", 242, "VNX7M", slots.mixer),
        slotProbe("second deck", 396, "VNX7D1", slots.secondDeck),
        {"input light idle", 184, 337, "led3.png", 37, 36, 1.0f},
        {"translating light idle", 244, 337, "ledTranslating3.png", 37, 36, 1.0f},
        {"output light idle", 304, 337, "led3.png", 37, 36, 1.0f},
        {"right logo", 407, 407, "Zelvar.png", 22, 22, 1.0f},
    };
    std::vector<std::string> failures;
    for (const auto& probe : probes) {
        const juce::Colour top = probe.picture.empty()
                                     ? juce::Colours::white
                                     : Tr::loadImage(probe.picture.c_str()).getPixelAt(probe.pictureX, probe.pictureY);
        const juce::Colour expected = drawnOver(background.getPixelAt(probe.x, probe.y), top, probe.opacity);
        const juce::Colour seen = shot.getPixelAt(probe.x, probe.y);
        if (!nearColour(seen, expected))
            failures.push_back(probe.what + ": " + seen.toDisplayString(false).toStdString() +
                               " instead of " + expected.toDisplayString(false).toStdString());
    }
    return failures;
}

} // namespace AppTesting
