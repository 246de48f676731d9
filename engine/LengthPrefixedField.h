#pragma once

// Text fields inside action texts: four upper-case hexadecimal digits giving
// the length, then that many characters ("0003abc").

#include "foundation/TString.h"

namespace Tr {

constexpr int kMaxLengthPrefixedField = 0xFFFF;

// Reads the field starting at the 1-based position; returns the characters
// used (length + 4). Throws Exception "Wrong string format" when the digits
// are missing or not hexadecimal, or the text is shorter than they say.
int readLengthPrefixedField(const TString& text, int position, TString& field);

// Appends the length and the field. A field longer than 65535 characters has
// no valid length prefix and throws Exception instead of writing a text that
// would read back wrong.
void writeLengthPrefixedField(TString& text, const TString& field);

} // namespace Tr
