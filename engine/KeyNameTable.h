#pragma once

// The process-wide key-name table: one row per virtual-key code (0 to 255)
// and row 256 for the pseudo key "Num Enter". Rows hold the key's scan code,
// whether it is an extended key, and its display name (empty for most of the
// unused codes).

#include "platform/winbase/KeyboardTable.h"

#include <cstdint>

namespace Tr {

using TKeyNameRow = Platform::KeyTableRow;

constexpr int kKeyNameRowCount = Platform::kKeyTableRowCount;
constexpr int kNumEnterKey = Platform::kNumEnterRow;

// Row 0 to 256; null outside.
const TKeyNameRow* keyNameRow(int index) noexcept;
// The row's name; null outside the table or when the row has no name.
const char* keyNameByIndex(int index) noexcept;
// Index of the first row with this scan code and extended state (both taken
// as booleans for extended); -1 when none, or for a scan code above 255.
int findKeyByScanCode(int scanCode, int extended) noexcept;
// The name of that row; null when there is none or it has no name.
const char* keyNameByScanCode(int scanCode, int extended) noexcept;

} // namespace Tr
