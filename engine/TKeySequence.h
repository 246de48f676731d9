#pragma once

#include "engine/TKeyList.h"
#include "foundation/TString.h"

namespace Tr {

// Key presses and releases in typing order, with the text a project stores
// them as, a readable description, and the operation that types them.
//
// Text: "KSQ1", the number of keys as four hexadecimal digits, then that many
// key codes (KSQ10004011041241211 is Ctrl down, A down, A up, Ctrl up). The
// older form "Key " followed by key codes up to the end is still read.
class TKeySequence {
public:
    TKeySequence();
    virtual ~TKeySequence();
    TKeySequence(const TKeySequence&) = delete;
    TKeySequence& operator=(const TKeySequence&) = delete;

    // Copies the other's keys, each made anew from its five values.
    virtual void assign(const TKeySequence& other);
    virtual TString toText() const;
    // Replaces the keys; returns the characters used. Throws Exception "The
    // String is not a Key Sequence!" or "Key wrong format"; the keys read
    // before a fault stay in the list.
    virtual int fromText(const TString& text);
    // "A C " for A then C; "Ctrl(A )" for A typed while Ctrl is held.
    virtual TString describe() const;
    // Types the keys in order, then releases whatever the sequence left held,
    // last pressed first. Always true.
    virtual bool send() const;
    virtual TKeySequence* clone() const;

    int getCount() const noexcept { return keys.count; }
    // Null outside the list.
    const TKeyEvent* getKey(int index) const noexcept
    {
        return index >= 0 && index < keys.count ? keys.items[index] : nullptr;
    }
    // Appends a new event made from the five values.
    void addKey(uint16_t virtualKey, uint16_t scanCode, int32_t extended, int32_t release, int32_t useScanCode);
    void clear() { keys.deleteAll(); }

    TKeyList keys;
};

// Presses (or with release, releases) one key through the output sink.
void sendKeyEvent(const TKeyEvent& key, bool release);

} // namespace Tr
