#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

// One press or release of one key.
//
// Text form (the key code): three hexadecimal digits of an 11-bit value; bits
// 0-7 the virtual key, or the scan code when bit 10 is set; bit 8 extended;
// bit 9 release. A press of A is 041, its release 241, Right Ctrl 1A3.
class TKeyEvent {
public:
    // Virtual key 255 lets the scan code say which key it is; 256 is the
    // pseudo key "Num Enter".
    static constexpr uint16_t kScanCodeKey = 255;
    static constexpr uint16_t kNumEnterKey = 256;
    static constexpr int kCodeLength = 3;

    TKeyEvent(uint16_t virtualKey, uint16_t scanCode, int32_t extended, int32_t release, int32_t useScanCode);
    // Reads the key code at the 0-based position; throws Exception "Key wrong
    // format" when the three characters there are not all hexadecimal.
    TKeyEvent(const TString& text, int position);
    virtual ~TKeyEvent();

    // Completes virtual key, scan code and extended flag from each other and
    // sets the display name.
    void resolve();
    TString toCode() const;

    // When a's virtual key is 0 or 255 the scan codes decide, else the
    // virtual keys; the extended flags must be equal as well.
    static bool sameKey(const TKeyEvent& a, const TKeyEvent& b) noexcept;

    // What keybdEvent is given for this key.
    uint8_t sentVirtualKey() const noexcept { return virtualKey > 255 ? 255 : static_cast<uint8_t>(virtualKey); }
    uint8_t sentScanCode() const noexcept { return scanCode > 255 ? 0 : static_cast<uint8_t>(scanCode); }

    uint16_t virtualKey;
    uint16_t scanCode;
    int32_t extended;
    int32_t release;
    int32_t useScanCode;
    TString name;
};

} // namespace Tr
