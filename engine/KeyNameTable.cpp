#include "engine/KeyNameTable.h"

namespace Tr {

const TKeyNameRow* keyNameRow(int index) noexcept
{
    return Platform::keyTableRow(index);
}

const char* keyNameByIndex(int index) noexcept
{
    const TKeyNameRow* row = keyNameRow(index);
    return row != nullptr && row->name[0] != '\0' ? row->name : nullptr;
}

int findKeyByScanCode(int scanCode, int extended) noexcept
{
    if (scanCode < 0 || scanCode > 255)
        return -1;
    return Platform::findKeyTableRowByScanCode(static_cast<uint32_t>(scanCode), extended != 0);
}

const char* keyNameByScanCode(int scanCode, int extended) noexcept
{
    return keyNameByIndex(findKeyByScanCode(scanCode, extended));
}

} // namespace Tr
