/*
 * Sends key sequences, single presses and releases to the desktop, and repeats a held key through
 * the timer manager. A repeating key-down starts a timer named after its first key, and timerFired
 * presses that key again. A key-up kills the timer by the same name, so it can also stop a
 * repetition that another action started. buildText and fromText must agree on the character
 * positions of both text forms.
 */
#include "engine/TTransKeyAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTTManager.h"
#include "engine/TTransContext.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "platform/desktop/OutputSink.h"

#include <algorithm>

namespace Tr {

namespace {

const TString& textUndefinedType()
{
    static const TString text = translate("Undefined type of Key Action");
    return text;
}

const TString& textIllegalRepeat()
{
    static const TString text = translate("Illegal key repeat values");
    return text;
}

struct RepeatDefaults {
    int32_t delay;
    int32_t speed;
};

const RepeatDefaults& repeatDefaults()
{
    // A static local is initialised once, even with several threads arriving together. If the
    // system gives no settings, 1 and 31 stand in, which makes 500 ms and 33 characters per
    // second.
    static const RepeatDefaults defaults = [] {
        uint32_t delay = 0;
        if (!Platform::systemParametersInfo(Platform::SPI_GETKEYBOARDDELAY, delay))
            delay = 1;
        uint32_t speed = 0;
        if (!Platform::systemParametersInfo(Platform::SPI_GETKEYBOARDSPEED, speed))
            speed = 31;
        return RepeatDefaults{static_cast<int32_t>(delay + 1) * 250, static_cast<int32_t>(speed) + 2};
    }();
    return defaults;
}

// Character 5 (the mode) as a hexadecimal digit, -1 when it is none.
int32_t readMode(const TString& text)
{
    return text.hexAtOrMinusOne(5, 1);
}

TString restFrom(const TString& text, int start)
{
    // Here start counts from 0, while hexAtOrMinusOne counts from 1: the mode is position 5 there
    // but index 4 for charAt.
    return text.length() > start ? text.substring(start) : TString();
}

TTransAction* createKeyAction(int32_t owner)
{
    return new TTransKeyAction(owner);
}

} // namespace

int32_t defaultRepeatDelay()
{
    return repeatDefaults().delay;
}

int32_t defaultRepeatSpeed()
{
    return repeatDefaults().speed;
}

TTransKeyAction::TTransKeyAction(int32_t owner)
    : TTransAction(owner), repeatDelay(defaultRepeatDelay()), repeatSpeed(defaultRepeatSpeed())
{
}

TTransKeyAction::~TTransKeyAction()
{
    TString started;
    {
        // The name is copied out so that timerLock is no longer held during killTimer, which may
        // have to wait for a running repetition.
        std::lock_guard<std::mutex> guard(timerLock);
        started = startedTimerName;
    }
    // The manager's lock makes a repetition that is running right now finish first.
    if (!started.isEmpty())
        getTimerManager()->killTimer(started);
}

void TTransKeyAction::assign(const TTransAction& other)
{
    const TTransKeyAction* source = dynamic_cast<const TTransKeyAction*>(&other);
    if (source == nullptr)
        return;
    if (source != this)
        keys.assign(source->keys);
    // startedTimerName is left out on purpose of the copy: it names the timer that this object's
    // own destructor has to stop.
    mode = source->mode;
    repeat = source->repeat;
    repeatDelay = source->repeatDelay;
    repeatSpeed = source->repeatSpeed;
}

TTransAction* TTransKeyAction::clone() const
{
    TTransKeyAction* copy = new TTransKeyAction(getOwner());
    copy->assign(*this);
    copy->setDelay(getDelayUnit(), getDelay());
    return copy;
}

TString TTransKeyAction::buildText(const TKeySequence& keys, int32_t mode, int32_t repeat, int32_t repeatDelay,
                                   int32_t repeatSpeed)
{
    if (keys.getCount() == 0)
        return TString();
    // Speed 20 and delay 400 give "KAM211140190" before the sequence: mode 1, repeat 1, 14 and
    // 0190 in hexadecimal. The clamps keep the values within their two and four digits.
    if (mode == kModeKeyDown && repeat != 0 &&
        (repeatDelay != defaultRepeatDelay() || repeatSpeed != defaultRepeatSpeed())) {
        TString text("KAM211");
        text += TString::fromHex(std::clamp(repeatSpeed, 1, kMaxRepeatSpeed), 2, 2);
        text += TString::fromHex(std::clamp(repeatDelay, 0, kMaxRepeatDelay), 4, 4);
        text += keys.toText();
        return text;
    }
    // This form has no room for delay and speed. Values set while repeat is off, or in another
    // mode, are not saved and read back as the defaults.
    TString text("KAM1");
    text += TString::fromHex(mode, 1, 1);
    text += repeat != 0 ? "1" : "0";
    text += "00";
    text += keys.toText();
    return text;
}

TString TTransKeyAction::toText() const
{
    return buildText(keys, mode, repeat, repeatDelay, repeatSpeed);
}

int TTransKeyAction::fromText(const TString& text)
{
    const bool kam1 = text.startsWith("KAM1");
    if (kam1 || text.startsWith("KAM2")) {
        const int32_t readModeValue = readMode(text);
        // An unreadable digit arrives as -1 and fails the same range check.
        if (readModeValue < kModeKeystroke || readModeValue > kModeKeyUp)
            throw Exception(textUndefinedType());
        mode = readModeValue;
        // Only a '0' turns repeat off; another character, or a text that ends before it, turns it
        // on.
        repeat = text.length() > 5 && text.charAt(5) == '0' ? 0 : 1;
        if (kam1) {
            repeatDelay = defaultRepeatDelay();
            repeatSpeed = defaultRepeatSpeed();
            return 8 + keys.fromText(restFrom(text, 8));
        }
        // In "KAM211140190" positions 7 and 8 give speed 20, and positions 9 to 12 give delay 400.
        // Unreadable digits yield -1 and are refused below, as is speed 0, while delay 0 is
        // allowed.
        repeatSpeed = text.hexAtOrMinusOne(7, 2);
        repeatDelay = text.hexAtOrMinusOne(9, 4);
        if (repeatDelay < 0 || repeatSpeed < 1)
            throw Exception(textIllegalRepeat());
        return 12 + keys.fromText(restFrom(text, 12));
    }
    // A bare sequence has no header, so the count comes from the keys alone and the repeat fields
    // keep their values.
    mode = kModeKeystroke;
    return keys.fromText(text);
}

TString TTransKeyAction::describe() const
{
    const TString sequence = keys.describe();
    switch (mode) {
    case kModeKeystroke:
        return TString::format(translate("Keystroke: %s"), sequence);
    case kModeKeyDown:
        if (repeat == 0)
            return TString::format(translate("Key down: %s"), sequence);
        if (repeatDelay == defaultRepeatDelay() && repeatSpeed == defaultRepeatSpeed())
            return TString::format(translate("Key down: %s [repeat active]"), sequence);
        return TString::format(translate("Key down: %s [repeat delay %dms, speed %d c/s]"), sequence,
                               static_cast<int>(repeatDelay), static_cast<int>(repeatSpeed));
    case kModeKeyUp:
        return TString::format(translate("Key up: %s"), sequence);
    default:
        return TString();
    }
}

TString TTransKeyAction::repeatTimerName() const
{
    const TKeyEvent* first = keys.getKey(0);
    if (first == nullptr)
        return TString();
    TString name(" InternalTimer");
    // Virtual key 0x25 gives " InternalTimer250", or " InternalTimer251" when extended, so two
    // keys that differ only in that flag do not stop each other.
    name += TString::fromHex(first->virtualKey, 1, 8);
    name += first->extended != 0 ? "1" : "0";
    return name;
}

bool TTransKeyAction::executeOutgoing(const TTransContext& context)
{
    const TKeyEvent* first = keys.getKey(0);
    if (first == nullptr)
        return false;
    bool result = false;
    switch (mode) {
    case kModeKeystroke:
        result = keys.send();
        break;
    case kModeKeyDown:
        // The first press goes out at once; the timer only adds the repetitions after it.
        sendKeyEvent(*first, false);
        result = true;
        if (repeat != 0) {
            // The action itself is not changed here: it is shared with the
            // threads that read and write projects.
            const int32_t speed = std::max(repeatSpeed, 1);
            const TString name = repeatTimerName();
            {
                // The name is stored before the timer starts, so a running timer is already known
                // to the destructor.
                std::lock_guard<std::mutex> guard(timerLock);
                startedTimerName = name;
            }
            getTimerManager()->startTimer(name, repeatDelay, 1000 / speed, 0, this);
        }
        break;
    case kModeKeyUp:
        // The timer has to stop before the release is sent; a repetition arriving afterwards would
        // press the key again and leave it down.
        getTimerManager()->killTimer(repeatTimerName());
        sendKeyEvent(*first, true);
        result = true;
        break;
    default:
        break;
    }
    if (result && context.params != nullptr && context.params->logOutgoingEnabled.load(std::memory_order_relaxed) != 0)
        context.params->logOutgoing(context, keys.describe(), kEventKeystroke);
    return result;
}

void TTransKeyAction::timerFired(const TString&)
{
    // Only presses are sent, with no release between them, just as a held key behaves.
    if (const TKeyEvent* first = keys.getKey(0))
        sendKeyEvent(*first, false);
}

void registerKeyActionTypes()
{
    // All four tags share one factory, because fromText looks at the start of the text itself to
    // tell the forms apart.
    for (const char* tag : {"KAM1", "KAM2", "KSQ1", "Key "})
        registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, tag, createKeyAction, kEventKeystroke,
                                           kUsageOutgoing});
}

} // namespace Tr
