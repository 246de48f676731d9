#pragma once

// The program's own keyboard layout: one row per Windows virtual-key code
// (0 to 255) plus the pseudo key "Num Enter" (row 256), with the key's scan
// code, whether it is an extended key, and its display name. Every platform
// answers key questions from this table, so key names and key texts read and
// write the same way on every machine.

#include <cstdint>

namespace Platform {

struct KeyTableRow {
    uint16_t virtualKey;
    uint16_t scanCode;
    int32_t extended; // 0 or 1
    const char* name; // empty when the key has no name
};

constexpr int kKeyTableRowCount = 257;
constexpr int kNumEnterRow = 256;

// Row 0 to 256; null outside the table.
const KeyTableRow* keyTableRow(int index) noexcept;

// Index of the first row with this scan code and extended state; -1 when
// none has it or the scan code is above 255.
int findKeyTableRowByScanCode(uint32_t scanCode, bool extended) noexcept;

// MapVirtualKey's two directions.
constexpr uint32_t MAPVK_VK_TO_VSC = 0;
constexpr uint32_t MAPVK_VSC_TO_VK = 1;

// MAPVK_VK_TO_VSC: the scan code of a virtual key (0 when it has none);
// MAPVK_VSC_TO_VK: the virtual key of the first row with that scan code,
// extended or not (0 when none). Any other map type gives 0.
uint32_t mapVirtualKey(uint32_t code, uint32_t mapType) noexcept;

// The name of the key that a keyboard message's lParam describes (scan code
// in bits 16-23, extended in bit 24): the name of the first row with that
// scan code and extended state. Copies at most size - 1 characters and a NUL
// into the buffer; returns the characters copied, 0 when the key has no name.
int getKeyNameText(int32_t lParam, char* buffer, int size) noexcept;

} // namespace Platform
