#pragma once

#include "engine/TransVariables.h"
#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TStringList;

// Widths in format sections come from project text; wider requests are cut
// to this and reported.
constexpr int kMaxExpandWidth = 1024;

// Replaces every %[format ]name% section of the text with the value of the
// variable (or number) name, formatted by format: empty or "d" decimal, "c" a
// character, "x"/"X" hexadecimal, optionally preceded by a width ("04X",
// "3d"). "%%" outside a section is one percent sign. Never fails: problems
// are added to errors, one line each, when it is given.
TString expandFormat(const TString& text, const int32_t* locals, const TGlobalVariable* globals,
                     TStringList* errors);

} // namespace Tr
