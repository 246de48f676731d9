#pragma once

// Images embedded into the program (never read from disk).

#include <juce_graphics/juce_graphics.h>

namespace Tr {

// Decodes the embedded resource of that name and type (e.g. "BACKGROUND",
// "PNG"); a missing or undecodable resource gives an invalid (null) image.
juce::Image loadImageResource(const char* resourceName, const char* resourceType);

// Maps "name.ext" to the resource (EXT, NAME) in upper case and loads it:
// "background.png" and "Background.PNG" both give the PNG resource "BACKGROUND".
juce::Image loadImage(const char* fileName);

} // namespace Tr
