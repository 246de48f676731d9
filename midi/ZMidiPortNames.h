#pragma once

#include "foundation/TString.h"

#include <string>

namespace Tr {

// Port names and ids of the virtual MIDI bus.

// Without every character of code 0x20 or below and every one of ' \ / : * ? < > ".
TString cleanPortName(const TString& text);
std::u16string cleanPortNameW(const std::u16string& text);

// The side prefixes ("From " for the side this system writes, "To " for the
// side it reads), translated.
const TString& fromSidePrefix();
const TString& toSidePrefix();
// The text without the side prefix: the translated one, or the English one when
// the translated one removed nothing and differs from it. Unchanged when neither
// begins the text.
TString removeSidePrefix(const TString& text, bool toSide);

// The name a virtual port is listed under: the side name without its prefix,
// with " Virtual In" or " Virtual Out" unless it ends so already.
TString makePortDisplayName(const TString& sideName, bool isInput);

// 16-bit text of the library records and back (null gives the empty text).
std::u16string toPortText(const TString& text);
TString fromPortText(const char16_t* text);

} // namespace Tr
