/*
 * Turns mouse actions from stored text into desktop input events, a readable description, and text
 * again. fromText sets kind and the fields that kind uses; toText, describeWith and
 * executeOutgoing then switch on kind and read those same fields. The helpers convert button
 * numbers, wheel units and pixels on the way. The screen size is shared by the mouse actions: the
 * constructor reads it, and a move to a position cannot run without it.
 */
#include "engine/TTransMouseAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "platform/desktop/OutputSink.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace Tr {

namespace {

const TString& textCorrupt()
{
    static const TString text = translate("corrupt mouse event");
    return text;
}

std::atomic<int32_t> screenWidth{0};
std::atomic<int32_t> screenHeight{0};
std::atomic<bool> reportedNoScreen{false};

constexpr int32_t kWheelUnitsPerTenth = 12; // 120 per notch

[[noreturn]] void corrupt()
{
    throw Exception(textCorrupt());
}

// "Mse1" numbers the middle button 1 and the right one 2.
int32_t swapMiddleAndRight(int32_t button)
{
    // The swap is its own inverse, so toText and fromText share it: right is 1 here and written as
    // 02, and a 02 that is read gives 1 again.
    return button == 1 ? 2 : button == 2 ? 1 : button;
}

// A variable never fits, as the short form has no room for a name. The limits are those of a
// signed field: 40000 would be read back as -25536.
bool fitsSixteenBits(const ValueOrVariable& p)
{
    return !p.isVariable() && p.value >= std::numeric_limits<int16_t>::min() &&
           p.value <= std::numeric_limits<int16_t>::max();
}

// Without a context only a constant gives a usable result: for a variable, p.value says which one
// it is, not what it holds. signedText handles that case before it calls this.
int32_t valueOf(const ValueOrVariable& p, const TTransContext* context)
{
    return context != nullptr ? getValueOrVariable(p, *context) : p.value;
}

// Wheel data never overflows, whatever a variable holds.
int32_t wheelData(int32_t amount)
{
    // Tenths of a notch become wheel units: 10 gives 120, 5 gives 60. An amount of 200000000 gives
    // 2400000000, which needs the 64-bit product before it is limited.
    const int64_t data = int64_t(amount) * kWheelUnitsPerTenth;
    return static_cast<int32_t>(
        std::clamp<int64_t>(data, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t scaleToAbsolute(int32_t value, int32_t size)
{
    // Multiplying first keeps the fraction: 960 on a 1920 pixel screen gives half the range, while
    // 960 / 1920 alone would be 0. size must be above 0, which executeOutgoing checks before it
    // calls this.
    const int64_t scaled = int64_t(value) * Platform::kAbsoluteMouseRange / size;
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, Platform::kAbsoluteMouseRange));
}

// Picks the wording by sign; the negative form gets v with its minus sign. zeroText may be empty,
// and so is the result for 0 then, which describeWith tests for before it puts in a comma.
TString signedText(const ValueOrVariable& p, const TTransContext* context, const char* variableForm,
                   const char* positiveForm, const char* negativeForm, const char* zeroText)
{
    if (p.isVariable() && context == nullptr)
        return TString::format(translate(variableForm), variableName(p.value));
    const int v = valueOf(p, context);
    if (v > 0)
        return TString::format(translate(positiveForm), v);
    if (v < 0)
        return TString::format(translate(negativeForm), v);
    return zeroText[0] != '\0' ? translate(zeroText) : TString();
}

TString buttonName(int32_t button)
{
    switch (button) {
    case 0:
        return translate("Left");
    case 1:
        return translate("Right");
    case 2:
        return translate("Middle");
    default:
        return TString::formatC("%d.", static_cast<int>(button) + 1);
    }
}

// Gives the flags for pressing and releasing one button. The buttons from 3 up share one pair of
// flags, and data tells them apart.
void buttonFlags(int32_t button, uint32_t& down, uint32_t& up, int32_t& data)
{
    data = 0;
    switch (button) {
    case 0:
        down = Platform::MOUSEEVENTF_LEFTDOWN;
        up = Platform::MOUSEEVENTF_LEFTUP;
        return;
    case 1:
        down = Platform::MOUSEEVENTF_RIGHTDOWN;
        up = Platform::MOUSEEVENTF_RIGHTUP;
        return;
    case 2:
        down = Platform::MOUSEEVENTF_MIDDLEDOWN;
        up = Platform::MOUSEEVENTF_MIDDLEUP;
        return;
    default:
        // Each further button has its own bit: button 3 gives 1, button 4 gives 2, button 15 gives
        // 4096.
        down = Platform::MOUSEEVENTF_XDOWN;
        up = Platform::MOUSEEVENTF_XUP;
        // Buttons come from text as 0 to 15, so the shift stays inside 32 bits.
        data = button >= 3 && button < 34 ? static_cast<int32_t>(1u << (button - 3)) : 0;
        return;
    }
}

TTransAction* createMouseAction(int32_t owner)
{
    return new TTransMouseAction(owner);
}

} // namespace

int32_t mouseScreenWidth()
{
    return screenWidth.load(std::memory_order_relaxed);
}

int32_t mouseScreenHeight()
{
    return screenHeight.load(std::memory_order_relaxed);
}

TTransMouseAction::TTransMouseAction(int32_t owner) : TTransAction(owner)
{
    // A width of 0 marks the size as not read yet. If the platform reports 0, the next action that
    // is made asks again.
    if (screenWidth.load(std::memory_order_relaxed) == 0) {
        screenHeight.store(Platform::getSystemMetrics(Platform::SM_CYSCREEN), std::memory_order_relaxed);
        screenWidth.store(Platform::getSystemMetrics(Platform::SM_CXSCREEN), std::memory_order_relaxed);
    }
}

TTransMouseAction::~TTransMouseAction() = default;

// An action of another type is ignored and this one stays as it was. The delay is not copied here,
// so clone sets it separately.
void TTransMouseAction::assign(const TTransAction& other)
{
    const TTransMouseAction* source = dynamic_cast<const TTransMouseAction*>(&other);
    if (source == nullptr)
        return;
    kind = source->kind;
    x = source->x;
    y = source->y;
    button = source->button;
    amount = source->amount;
}

TTransAction* TTransMouseAction::clone() const
{
    TTransMouseAction* copy = new TTransMouseAction(getOwner());
    copy->assign(*this);
    copy->setDelay(getDelayUnit(), getDelay());
    return copy;
}

TString TTransMouseAction::toText() const
{
    const TString kindDigits = TString::fromHex(kind, 2, 2);
    switch (kind) {
    case kMoveBy:
    case kMoveTo:
        // A constant beyond 16 bits would be cut in the short form.
        if (fitsSixteenBits(x) && fitsSixteenBits(y))
            return "Mse1" + kindDigits + TString::fromHex(x.value & 0xFFFF, 4, 4) +
                   TString::fromHex(y.value & 0xFFFF, 4, 4);
        return "Mse2" + kindDigits + valueOrVariableText(x) + ":" + valueOrVariableText(y);
    case kClick:
    case kButtonDown:
    case kButtonUp:
        if (button >= 0 && button <= 2)
            return "Mse1" + kindDigits + TString::fromHex(swapMiddleAndRight(button), 2, 2);
        return "Mse2" + kindDigits + TString::fromHex(button, 2, 2);
    case kWheel:
        // One full notch uses the short form: 10 becomes 120, stored as 0x0078, and -10 becomes
        // -120, stored as 0xFF88.
        if (!amount.isVariable() && (amount.value == 10 || amount.value == -10))
            return "Mse1" + kindDigits + TString::fromHex((amount.value * kWheelUnitsPerTenth) & 0xFFFF, 4, 4);
        return "Mse2" + kindDigits + valueOrVariableText(amount);
    case kHorizontalWheel:
        return "Mse2" + kindDigits + valueOrVariableText(amount);
    default:
        return "Mse2" + kindDigits;
    }
}

// Returns how many characters the action took. The fields are reset first, so nothing of the
// earlier action remains even if this throws. hexAtOrMinusOne and parseValueOrVariable count
// positions from 1, charAt from 0.
int TTransMouseAction::fromText(const TString& text)
{
    kind = 0;
    x = ValueOrVariable();
    y = ValueOrVariable();
    button = 0;
    amount = ValueOrVariable();
    const int length = text.length();
    if (length < 7)
        corrupt();
    const bool shortForm = text.startsWith("Mse1");
    if (!shortForm && !text.startsWith("Mse2"))
        corrupt();
    const int readKind = text.hexAtOrMinusOne(5, 2);
    // Digits that cannot be read arrive as -1. The horizontal wheel is accepted in the long form
    // only.
    if (readKind < 0 || readKind > (shortForm ? kWheel : kHorizontalWheel))
        corrupt();
    kind = readKind;

    if (shortForm) {
        switch (kind) {
        case kMoveBy:
        case kMoveTo: {
            if (length < 14)
                corrupt();
            const int xv = text.hexAtOrMinusOne(7, 4);
            const int yv = text.hexAtOrMinusOne(11, 4);
            if (xv < 0 || yv < 0)
                corrupt();
            // The cast restores the sign: 0xFFFB is read as 65531 and becomes -5.
            x = ValueOrVariable::constant(static_cast<int16_t>(xv));
            y = ValueOrVariable::constant(static_cast<int16_t>(yv));
            return 14;
        }
        case kWheel: {
            if (length < 10)
                corrupt();
            const int delta = text.hexAtOrMinusOne(7, 4);
            if (delta < 0)
                corrupt();
            // Integer division drops anything below a tenth: 120 gives 10, and 100 gives 8.
            amount = ValueOrVariable::constant(static_cast<int16_t>(delta) / kWheelUnitsPerTenth);
            return 10;
        }
        default: {
            if (length < 8)
                corrupt();
            const int b = text.hexAtOrMinusOne(7, 2);
            if (b < 0 || b > 2)
                corrupt();
            button = swapMiddleAndRight(b);
            return 8;
        }
        }
    }

    switch (kind) {
    case kMoveBy:
    case kMoveTo: {
        if (length < 9)
            corrupt();
        const int nx = parseValueOrVariable(text, 7, x);
        if (nx == 0)
            corrupt();
        // The colon is position 7 + nx counted from 1, index 6 + nx counted from 0. In
        // "Mse200oo:pp" nx is 2, the colon has index 8, y starts at position 10 and the result is
        // 7 + 2 + 2 = 11.
        if (7 + nx > length || text.charAt(6 + nx) != ':')
            corrupt();
        const int ny = parseValueOrVariable(text, 8 + nx, y);
        if (ny == 0)
            corrupt();
        return 7 + nx + ny;
    }
    case kWheel:
    case kHorizontalWheel: {
        const int n = parseValueOrVariable(text, 7, amount);
        if (n == 0)
            corrupt();
        return 6 + n;
    }
    default: {
        if (length < 8)
            corrupt();
        const int b = text.hexAtOrMinusOne(7, 2);
        if (b < 0 || b > kMaxButton)
            corrupt();
        button = b;
        return 8;
    }
    }
}

// Sends the event at once, then logs it. The result is false only for a position without a known
// screen size; the log is skipped then and TTransMsg::executeOutgoing records no activity.
bool TTransMouseAction::executeOutgoing(const TTransContext& context)
{
    uint32_t down = 0;
    uint32_t up = 0;
    int32_t data = 0;
    switch (kind) {
    case kMoveBy:
        Platform::mouseEvent(Platform::MOUSEEVENTF_MOVE, valueOf(x, &context), valueOf(y, &context), 0, 0);
        break;
    case kMoveTo: {
        const int32_t width = mouseScreenWidth();
        const int32_t height = mouseScreenHeight();
        // exchange lets a single thread see false, so the report is made once however many such
        // moves are tried.
        if (width <= 0 || height <= 0) {
            // Without a known screen there is no position to scale to.
            if (!reportedNoScreen.exchange(true))
                reportGlobalError(translate("Mouse moves to a position are skipped: the screen size is not known."));
            return false;
        }
        Platform::mouseEvent(Platform::MOUSEEVENTF_MOVE | Platform::MOUSEEVENTF_ABSOLUTE,
                             scaleToAbsolute(valueOf(x, &context), width),
                             scaleToAbsolute(valueOf(y, &context), height), 0, 0);
        break;
    }
    case kClick:
        buttonFlags(button, down, up, data);
        Platform::mouseEvent(down, 0, 0, data, 0);
        Platform::mouseEvent(up, 0, 0, data, 0);
        break;
    case kButtonDown:
        buttonFlags(button, down, up, data);
        Platform::mouseEvent(down, 0, 0, data, 0);
        break;
    case kButtonUp:
        buttonFlags(button, down, up, data);
        Platform::mouseEvent(up, 0, 0, data, 0);
        break;
    case kWheel:
        Platform::mouseEvent(Platform::MOUSEEVENTF_WHEEL, 0, 0, wheelData(valueOf(amount, &context)), 0);
        break;
    case kHorizontalWheel:
        Platform::mouseEvent(Platform::MOUSEEVENTF_HWHEEL, 0, 0, wheelData(valueOf(amount, &context)), 0);
        break;
    default:
        break;
    }
    // The description is built only when logging is on. It gets the context, so the log shows what
    // variables hold instead of their names.
    if (context.params != nullptr && context.params->logOutgoingEnabled.load(std::memory_order_relaxed) != 0)
        context.params->logOutgoing(context, describeWith(&context), kEventMouse);
    return true;
}

TString TTransMouseAction::describeWith(const TTransContext* context) const
{
    switch (kind) {
    case kMoveBy: {
        TString h = signedText(x, context, "%s horizontal", "%d (right)", "%d (left)", "");
        const TString v = signedText(y, context, "%s vertical", "%d (down)", "%d (up)", "");
        // A comma belongs only between two parts: x 5 and y -3 give "5 (right), -3 (up)".
        if (!h.isEmpty() && !v.isEmpty())
            h += ",";
        return TString::format(translate("Mouse move %s %s"), h, v);
    }
    case kMoveTo:
        return TString::format(translate("Mouse move to X=%s Y=%s"), describeValueOrVariable(x, context),
                               describeValueOrVariable(y, context));
    case kClick:
        return TString::format(translate("%s mouse button click"), buttonName(button));
    case kButtonDown:
        return TString::format(translate("%s mouse button down"), buttonName(button));
    case kButtonUp:
        return TString::format(translate("%s mouse button up"), buttonName(button));
    case kWheel:
        return signedText(amount, context, "mouse wheel: %s", "mouse wheel %d (forward)",
                          "mouse wheel %d (backward)", "mouse wheel: no movement");
    case kHorizontalWheel:
        return signedText(amount, context, "mouse wheel 2: %s", "mouse wheel 2: %d (right)",
                          "mouse wheel 2: %d (left)", "mouse wheel 2: no movement");
    default:
        return TString();
    }
}

void registerMouseActionTypes()
{
    for (const char* tag : {"Mse1", "Mse2"})
        registerActionType(
            TActionTypeInfo{kActionTypeInfoFullSize, tag, createMouseAction, kEventMouse, kUsageOutgoing});
}

} // namespace Tr
