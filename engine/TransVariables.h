#pragma once

// The variables that triggers, rules and actions compute with: ten local
// variables per event ("oo" to "xx", indices 0 to 9) and 360 global ones
// shared by the whole engine (indices 10 to 369, rows "g".."n", "y", "z"
// times columns "a".."z", "0".."9").

#include "foundation/TString.h"

#include <atomic>
#include <cstdint>

namespace Tr {

constexpr int kLocalVariableCount = 10;
constexpr int kGlobalVariableCount = 360;
constexpr int kVariableCount = kLocalVariableCount + kGlobalVariableCount;

// A global variable: every translating thread reads and writes them without a
// lock, so each is one atomic 32-bit value (relaxed order is enough: a read
// only has to see some recent value).
using TGlobalVariable = std::atomic<int32_t>;

inline bool isVariableIndex(int index) noexcept
{
    return index >= 0 && index < kVariableCount;
}

// The index named by two characters, compared exactly; -1 when they name none.
int variableIndexFromName(char c1, char c2) noexcept;

// The index named by the two characters at the 0-based position, in either
// letter case; -1 when they name none or the text ends before them.
int variableIndexFromText(const char* text, int position) noexcept;
int variableIndexFromText(const TString& text, int position) noexcept;

// The two-character name; empty for an index outside 0 to 369.
TString variableName(int index);

// Locals for 0 to 9, globals for 10 to 369. An index outside the range, or a
// missing array, reads 0 and is not written.
int32_t getVariable(int index, const int32_t* locals, const TGlobalVariable* globals) noexcept;
void setVariable(int index, int32_t value, int32_t* locals, TGlobalVariable* globals) noexcept;

// The globals alone: indices 0 to 9 (and anything out of range) read 0 and are not written.
int32_t getGlobal(int index, const TGlobalVariable* globals) noexcept;
void setGlobal(int index, int32_t value, TGlobalVariable* globals) noexcept;

} // namespace Tr
