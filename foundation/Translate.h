#pragma once

#include "foundation/TString.h"

namespace Tr {

// The user's translation of a user-visible text: its entry in the section
// "strings" of "Language.ini" in the current folder, read once on first use.
// A text without an entry, or whose entry would change the printf conversions
// that the text is formatted with, stays as it is. Thread-safe.
TString translate(const char* text);

// Forgets the translations read so far; the next translate() reads the given
// file instead. Lets tests point the lookup at a file of their own.
void reloadTranslations(const TString& fileName = TString("Language.ini"));

// True when both texts hold the same printf conversions in the same order
// ("%s", "%02d", "%%", ...), so one can stand in for the other as a format.
bool haveSameFormatConversions(const TString& a, const TString& b);

} // namespace Tr
