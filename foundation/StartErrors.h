#pragma once

#include "foundation/TString.h"

#include <vector>

namespace Tr {

// Errors found before anything can list them (the MIDI system chosen before
// the window exists, say): kept here, in order, until the one who lists
// errors takes them. Callable from any thread.
void keepStartError(const TString& text);
// The errors kept so far; they are no longer kept.
std::vector<TString> takeStartErrors();

} // namespace Tr
