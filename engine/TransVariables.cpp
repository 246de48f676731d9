/*
 * Maps two-character variable names to indices and back, and reads and writes the values behind
 * the indices. The text overloads fold letter case and then rely on variableIndexFromName(), whose
 * numbering variableName() must mirror exactly. getVariable() and setVariable() serve indices 0 to
 * 9 from the caller's local array and pass the others on to the global functions, which do the
 * range check.
 */
#include "engine/TransVariables.h"


namespace Tr {

namespace {

constexpr int kColumns = 36;
constexpr int kFirstYRowIndex = 298; // "ya"

char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int variableIndexFromName(char c1, char c2) noexcept
{
    // Only doubled letters from "oo" to "xx" are locals. A doubled letter outside that range is an
    // ordinary global: "gg" is row 0, column 6, index 16.
    if (c1 == c2 && c1 >= 'o' && c1 <= 'x')
        return c1 - 'o';
    int row;
    if (c1 >= 'g' && c1 <= 'n')
        row = c1 - 'g';
    else if (c1 == 'y')
        row = 8;
    else if (c1 == 'z')
        row = 9;
    else
        return -1;
    int column;
    if (c2 >= 'a' && c2 <= 'z')
        column = c2 - 'a';
    else if (c2 >= '0' && c2 <= '9')
        column = 26 + (c2 - '0');
    else
        return -1;
    // For example "g0" gives 10 + 0 * 36 + 26 = 36, and "z9" gives 10 + 9 * 36 + 35 = 369, the
    // highest index.
    return kLocalVariableCount + row * kColumns + column;
}

int variableIndexFromText(const char* text, int position) noexcept
{
    if (text == nullptr || position < 0)
        return -1;
    // Walk up to the position without reading past the terminating NUL.
    for (int i = 0; i < position; ++i) {
        if (text[i] == '\0')
            return -1;
    }
    const char* p = text + position;
    // The second character is looked at only when the first is not the NUL, so nothing behind the
    // end is read.
    if (p[0] == '\0' || p[1] == '\0')
        return -1;
    return variableIndexFromName(lowerAscii(p[0]), lowerAscii(p[1]));
}

int variableIndexFromText(const TString& text, int position) noexcept
{
    if (position < 0 || position + 2 > text.length())
        return -1;
    return variableIndexFromName(lowerAscii(text.charAt(position)), lowerAscii(text.charAt(position + 1)));
}

TString variableName(int index)
{
    if (!isVariableIndex(index))
        return TString();
    char name[3] = {0, 0, 0};
    if (index < kLocalVariableCount) {
        name[0] = name[1] = static_cast<char>('o' + index);
        return TString(name);
    }
    int rel;
    // The row letters jump from "n" to "y", so the last two rows need their own base. Index 369
    // gives rel 71, hence row "z" and column 35, "9".
    if (index < kFirstYRowIndex) {
        rel = index - kLocalVariableCount;
        name[0] = static_cast<char>('g' + rel / kColumns);
    } else {
        rel = index - kFirstYRowIndex;
        name[0] = static_cast<char>('y' + rel / kColumns);
    }
    int column = rel % kColumns;
    name[1] = column < 26 ? static_cast<char>('a' + column) : static_cast<char>('0' + (column - 26));
    return TString(name);
}

int32_t getVariable(int index, const int32_t* locals, const TGlobalVariable* globals) noexcept
{
    if (index >= 0 && index < kLocalVariableCount)
        return locals != nullptr ? locals[index] : 0;
    return getGlobal(index, globals);
}

void setVariable(int index, int32_t value, int32_t* locals, TGlobalVariable* globals) noexcept
{
    if (index >= 0 && index < kLocalVariableCount) {
        if (locals != nullptr)
            locals[index] = value;
        return;
    }
    setGlobal(index, value, globals);
}

int32_t getGlobal(int index, const TGlobalVariable* globals) noexcept
{
    if (globals == nullptr || index < kLocalVariableCount || index >= kVariableCount)
        return 0;
    // Globals start at slot 0 of their array, so index 10 reads slot 0 and 369 reads slot 359.
    // Relaxed order keeps each value whole but sets no order between different variables.
    return globals[index - kLocalVariableCount].load(std::memory_order_relaxed);
}

void setGlobal(int index, int32_t value, TGlobalVariable* globals) noexcept
{
    if (globals == nullptr || index < kLocalVariableCount || index >= kVariableCount)
        return;
    globals[index - kLocalVariableCount].store(value, std::memory_order_relaxed);
}

} // namespace Tr
