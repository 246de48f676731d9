#pragma once

// The main window's position in the settings file (section "Current", keys
// "MainLeft" and "MainTop"), kept inside the main monitor's work area. The
// position is the outer corner of the window manager's frame (the window's
// own corner without a window manager), so that a window comes back to the
// pixel where it was closed: a window manager puts a new window's frame
// where the window asks to go.

#include "foundation/TIniFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

// Stored "MainLeft"/"MainTop" value that means "not stored".
constexpr int kWindowPositionUnset = -1000;

// Where a window of the given size goes when the settings hold storedLeft and
// storedTop: centred on an axis whose value is unset; pulled back to the near
// edge when more of it than the rules allow lies outside the work area.
juce::Point<int> placeWindow(int storedLeft, int storedTop, int width, int height,
                             juce::Rectangle<int> workArea);

// Reads the position and gives the component's top-level window the bounds
// (position, width, height); a negative width or height keeps the window's own.
// The work area is the main monitor's, unless one is given.
void loadWindowPosition(juce::Component* component, const TIniFile& settings, int width, int height);
void loadWindowPosition(juce::Component* component, const TIniFile& settings, int width, int height,
                        juce::Rectangle<int> workArea);

// Writes the top-level window's frame corner as "MainLeft" and "MainTop".
void saveWindowPosition(juce::Component* component, TIniFile& settings);

} // namespace Tr
