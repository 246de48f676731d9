/*
 * Turns a key sequence into text, reads it back, describes it and types it. The keys live in one
 * owning list; fromText and assign empty it and fill it with new events, so pointers taken earlier
 * with getKey no longer hold. Typing goes key by key through sendKeyEvent to the output sink. Null
 * entries are skipped throughout.
 */
#include "engine/TKeySequence.h"

#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "platform/desktop/OutputSink.h"

#include <vector>

namespace Tr {

namespace {

const TString& textNotAKeySequence()
{
    static const TString text = translate("The String is not a Key Sequence!");
    return text;
}

constexpr int kHeaderLength = 8; // "KSQ1" and four digits

} // namespace

void sendKeyEvent(const TKeyEvent& key, bool release)
{
    uint32_t flags = 0;
    if (key.extended != 0)
        flags |= Platform::KEYEVENTF_EXTENDEDKEY;
    if (release)
        flags |= Platform::KEYEVENTF_KEYUP;
    Platform::keybdEvent(key.sentVirtualKey(), key.sentScanCode(), flags, 0);
}

TKeySequence::TKeySequence() = default;

TKeySequence::~TKeySequence() = default;

void TKeySequence::assign(const TKeySequence& other)
{
    // Assigning a sequence to itself must stop here, or deleteAll would destroy the keys about to
    // be copied.
    if (&other == this)
        return;
    keys.deleteAll();
    for (int i = 0; i < other.keys.count; ++i) {
        const TKeyEvent* e = other.keys.items[i];
        if (e != nullptr)
            addKey(e->virtualKey, e->scanCode, e->extended, e->release, e->useScanCode);
    }
}

void TKeySequence::addKey(uint16_t virtualKey, uint16_t scanCode, int32_t extended, int32_t release,
                          int32_t useScanCode)
{
    keys.add(new TKeyEvent(virtualKey, scanCode, extended, release, useScanCode));
}

TString TKeySequence::toText() const
{
    TString text("KSQ1");
    // Nulls are left out of the count as well as the codes, because fromText rejects a text with
    // fewer codes than its count promises.
    int n = 0;
    for (int i = 0; i < keys.count; ++i) {
        if (keys.items[i] != nullptr)
            ++n;
    }
    text += TString::fromHex(n, 4, 4);
    for (int i = 0; i < keys.count; ++i) {
        if (keys.items[i] != nullptr)
            text += keys.items[i]->toCode();
    }
    return text;
}

int TKeySequence::fromText(const TString& text)
{
    const int length = text.length();
    if (text.startsWith("Key ")) {
        keys.deleteAll();
        // Only whole codes are read: one or two characters left at the end are ignored, though the
        // returned length includes them.
        for (int at = 4; length - at >= TKeyEvent::kCodeLength; at += TKeyEvent::kCodeLength)
            keys.add(new TKeyEvent(text, at));
        return length;
    }
    if (length < kHeaderLength || !text.startsWith("KSQ1"))
        throw Exception(textNotAKeySequence());
    const int n = text.hexAtOrMinusOne(5, 4);
    // Checked before the old keys go, so a bad header leaves the sequence as it was. Two keys need
    // 8 + 3 * 2 = 14 characters.
    if (n < 0 || length < kHeaderLength + TKeyEvent::kCodeLength * n)
        throw Exception(textNotAKeySequence());
    keys.deleteAll();
    for (int i = 0; i < n; ++i)
        keys.add(new TKeyEvent(text, kHeaderLength + TKeyEvent::kCodeLength * i));
    return kHeaderLength + TKeyEvent::kCodeLength * n;
}

TString TKeySequence::describe() const
{
    TString text;
    int depth = 0;
    const TKeyEvent* previous = nullptr;
    for (int i = 0; i < keys.count; ++i) {
        const TKeyEvent* e = keys.items[i];
        if (e == nullptr)
            continue;
        if (e->release == 0) {
            // A press straight after another press means the earlier key is still held, so it
            // opens a bracket. A release straight after its own press gives a space; another
            // release closes a bracket. Ctrl down, A down, A up, Ctrl up therefore gives "Ctrl(A
            // )".
            if (previous != nullptr && previous->release == 0) {
                text += "(";
                ++depth;
            }
            text += e->name;
        } else if (previous != nullptr && TKeyEvent::sameKey(*previous, *e)) {
            text += " ";
        } else {
            --depth;
            text += ")";
        }
        previous = e;
    }
    // Closes the brackets of keys that the sequence leaves held.
    for (; depth > 0; --depth)
        text += ")";
    return text;
}

bool TKeySequence::send() const
{
    std::vector<bool> held(static_cast<size_t>(keys.count), false);
    for (int i = 0; i < keys.count; ++i) {
        const TKeyEvent* e = keys.items[i];
        if (e == nullptr)
            continue;
        sendKeyEvent(*e, e->release != 0);
        if (e->release == 0) {
            held[i] = true;
            continue;
        }
        // The search runs backwards, so a release cancels the latest matching press still held. A
        // key pressed twice and released once stays marked and is released again below.
        for (int j = i - 1; j >= 0; --j) {
            if (held[j] && TKeyEvent::sameKey(*e, *keys.items[j])) {
                held[j] = false;
                break;
            }
        }
    }
    for (int i = keys.count - 1; i >= 0; --i) {
        if (held[i])
            sendKeyEvent(*keys.items[i], true);
    }
    return true;
}

TKeySequence* TKeySequence::clone() const
{
    TKeySequence* copy = new TKeySequence();
    copy->assign(*this);
    return copy;
}

} // namespace Tr
