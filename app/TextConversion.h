#pragma once

// Text crossing between the system's TString and the GUI toolkit's string.
// Both directions use UTF-8, so the two conversions are exact inverses for
// UTF-8 text (paths and names with non-ASCII characters survive a round trip).

#include "foundation/TString.h"

#include <juce_core/juce_core.h>

namespace Tr {

// The toolkit string's UTF-8 bytes, copied unchanged.
TString toOwnString(const juce::String& text);

// The toolkit string for UTF-8 text. Bytes that are not valid UTF-8 (text in an
// older 8-bit code page) are taken one character per byte, so nothing is lost
// from view and the toolkit never receives malformed UTF-8.
juce::String toJuceString(const TString& text);
juce::String toJuceString(const char* text);

} // namespace Tr
