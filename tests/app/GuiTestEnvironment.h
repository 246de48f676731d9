#pragma once

#include "tests/foundation/TestDeadlines.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace VnxTest {

// Runs the message loop until the condition holds or the timeout passes; the result
// is the condition's last value. Message thread (the test's main thread) only.
bool runMessageLoopUntil(const std::function<bool()>& condition,
                         int timeoutMs = static_cast<int>(TestDeadlines::kEventDeadline.count()));

// Where the tests leave their screenshots.
juce::File testOutputFolder();

// Writes the image as PNG into the test output folder; returns the file.
juce::File saveScreenshot(const juce::Image& image, const juce::String& fileName);

} // namespace VnxTest
