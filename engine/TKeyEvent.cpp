/*
 * Builds a key event from five values or from a three-digit key code, and turns it back into such
 * a code. Both constructors end in resolve, which fills in a missing scan code or virtual key
 * through the system's keyboard mapping and picks the display name. resolve writes over the fields
 * it was given, so toCode describes the completed key.
 */
#include "engine/TKeyEvent.h"

#include "engine/KeyNameTable.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "platform/winbase/KeyboardTable.h"

#include <cstring>

namespace Tr {

namespace {

const TString& textKeyWrongFormat()
{
    static const TString text = translate("Key wrong format");
    return text;
}

constexpr int kCodeExtendedBit = 0x100;
constexpr int kCodeReleaseBit = 0x200;
constexpr int kCodeScanCodeBit = 0x400;

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The system's name for a key, as keyboard messages describe it.
TString systemKeyName(int scanCode, int extended)
{
    char buffer[60] = {};
    // Bits 16 to 23 hold the scan code and bit 24 the extended flag: scan code 0x1D with the flag
    // gives 0x11D0000.
    const int32_t lParam = static_cast<int32_t>((static_cast<uint32_t>(scanCode) << 16) | (extended != 0 ? 1u << 24 : 0u));
    Platform::getKeyNameText(lParam, buffer, sizeof(buffer));
    return TString(buffer);
}

} // namespace

TKeyEvent::TKeyEvent(uint16_t vk, uint16_t scan, int32_t ext, int32_t up, int32_t byScanCode)
    : virtualKey(vk), scanCode(scan), extended(ext), release(up), useScanCode(byScanCode)
{
    resolve();
}

TKeyEvent::TKeyEvent(const TString& text, int position)
    : virtualKey(0), scanCode(0), extended(0), release(0), useScanCode(0)
{
    int code = 0;
    for (int i = 0; i < kCodeLength; ++i) {
        const int at = position + i;
        // A position outside the text counts as a bad digit, so a code cut short throws too.
        const int digit = at >= 0 && at < text.length() ? hexDigit(text.charAt(at)) : -1;
        if (digit < 0)
            throw Exception(textKeyWrongFormat());
        code = code * 16 + digit;
    }
    virtualKey = static_cast<uint16_t>(code & 0xFF);
    extended = (code & kCodeExtendedBit) != 0 ? 1 : 0;
    release = (code & kCodeReleaseBit) != 0 ? 1 : 0;
    useScanCode = (code & kCodeScanCodeBit) != 0 ? 1 : 0;
    // With the scan code bit set the low byte is a scan code: 41D gives scan code 0x1D and virtual
    // key 255.
    if (useScanCode != 0) {
        scanCode = static_cast<uint16_t>(code & 0xFF);
        virtualKey = kScanCodeKey;
    }
    resolve();
}

TKeyEvent::~TKeyEvent() = default;

void TKeyEvent::resolve()
{
    // Virtual keys above 255 do not fit the low byte of a code, so these keys are written by scan
    // code. Num Enter first takes its values from the name table.
    if (virtualKey > 255) {
        if (virtualKey == kNumEnterKey) {
            const TKeyNameRow* row = keyNameRow(kNumEnterKey);
            virtualKey = row->virtualKey;
            scanCode = row->scanCode;
            extended = row->extended;
        }
        useScanCode = 1;
    }
    if (scanCode == 0) {
        const uint32_t r = Platform::mapVirtualKey(virtualKey, Platform::MAPVK_VK_TO_VSC);
        if ((r & 0x100) != 0)
            extended = 1;
        scanCode = static_cast<uint16_t>(r & 0xFF);
    }
    // A key tied to its scan code keeps its virtual key as it is. A mapping result of 0 changes
    // nothing either.
    if ((virtualKey == 0 || virtualKey == kScanCodeKey) && useScanCode == 0) {
        const uint32_t r = Platform::mapVirtualKey(scanCode, Platform::MAPVK_VSC_TO_VK);
        if ((r & 0xFFFF) != 0)
            virtualKey = static_cast<uint16_t>(r & 0xFFFF);
    }

    const TString system = scanCode != 0 ? systemKeyName(scanCode, extended) : TString();
    // Names are tried in this order: a system name of three or more characters, the table by scan
    // code, the table by virtual key, a shorter system name, and last a made-up label such as [VK
    // 200 X].
    if (system.length() >= 3) {
        name = system;
        return;
    }
    // Scan code 0 stands for no key at all; looking it up would give every
    // key without a scan code the name of the first such row.
    if (const char* byScan = scanCode != 0 ? keyNameByScanCode(scanCode, extended) : nullptr) {
        name = byScan;
        return;
    }
    if (virtualKey <= kNumEnterKey) {
        if (const char* byIndex = keyNameByIndex(virtualKey)) {
            name = byIndex;
            return;
        }
    }
    if (!system.isEmpty()) {
        name = system;
        return;
    }
    const char* extendedMark = extended != 0 ? " X" : "";
    if (virtualKey != 0 && virtualKey != kScanCodeKey && useScanCode == 0)
        name = TString::formatC("[VK %d%s]", static_cast<int>(virtualKey), extendedMark);
    else
        name = TString::formatC("[scan %d%s]", static_cast<int>(scanCode), extendedMark);
}

TString TKeyEvent::toCode() const
{
    // A key without a usable virtual key falls back on its scan code. An extended release of scan
    // code 0x1C becomes 0x1C + 0x400 + 0x100 + 0x200, written 71C.
    const bool byScanCode = virtualKey == 0 || virtualKey >= 255 || useScanCode != 0;
    int code = byScanCode ? (scanCode & 0xFF) | kCodeScanCodeBit : (virtualKey & 0xFF);
    if (extended != 0)
        code |= kCodeExtendedBit;
    if (release != 0)
        code |= kCodeReleaseBit;
    return TString::fromHex(code, 3, 3);
}

bool TKeyEvent::sameKey(const TKeyEvent& a, const TKeyEvent& b) noexcept
{
    // Only a's virtual key picks the comparison, so the order of the arguments can matter.
    const bool keyMatches = (a.virtualKey == 0 || a.virtualKey == kScanCodeKey) ? a.scanCode == b.scanCode
                                                                                : a.virtualKey == b.virtualKey;
    return keyMatches && (a.extended != 0) == (b.extended != 0);
}

} // namespace Tr
