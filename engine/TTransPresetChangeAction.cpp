/*
 * Carries one preset command between its text form, trigger matching and a handler. The command
 * number steers all of it: usesNumber selects presetNumber for 3, 5 and 7, while for the rest
 * toText stores presetName. fromText checks the text before it touches the members; matchIncoming
 * and executeOutgoing then read them, resolving a variable preset number anew on each call.
 * describe supplies the wording that both of them log. No preset is changed here: executeOutgoing
 * hands that to the presetCommandTarget of the context's params.
 */
#include "engine/TTransPresetChangeAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/LengthPrefixedField.h"
#include "engine/TEngineEnabledCallback.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"

namespace Tr {

namespace {

const char* const kTag = "Pres";

TTransAction* createPresetChangeAction(int32_t owner)
{
    return new TTransPresetChangeAction(owner);
}

[[noreturn]] void throwCorrupt()
{
    static const TString corrupt = translate("corrupt preset change action");
    throw Exception(corrupt);
}

// The describe formats by command, translated once.
const TString& commandFormat(int32_t command, bool incoming)
{
    static const TString formats[] = {
        translate("activate only next preset"),
        translate("activate only previous preset"),
        translate("activate only preset \"%s\""),
        translate("activate only preset number %s"),
        translate("activate preset \"%s\""),
        translate("activate preset number %s"),
        translate("deactivate preset \"%s\""),
        translate("deactivate preset number %s"),
        translate("activate this preset"),
        translate("deactivate this preset"),
    };
    static const TString onActivation = translate("on activation of this preset");
    static const TString onDeactivation = translate("on deactivation this preset");
    // As triggers, 8 and 9 need wording of their own. Entries 8 and 9 of the table serve the
    // outgoing side.
    if (incoming && command == TTransPresetChangeAction::kThisActivated)
        return onActivation;
    if (incoming && command == TTransPresetChangeAction::kThisDeactivated)
        return onDeactivation;
    // The command number is the table index, so the order of formats must follow the constants. A
    // value outside 0 to 9 falls back to entry 9: 12 would read "deactivate this preset".
    return formats[command >= 0 && command <= 9 ? command : 9];
}

} // namespace

void registerPresetChangeActionType()
{
    registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, kTag, createPresetChangeAction, kEventPresetChange,
                                       kUsageIncoming | kUsageOutgoing});
}

TTransPresetChangeAction::TTransPresetChangeAction(int32_t owner) : TTransAction(owner) {}

TTransPresetChangeAction::~TTransPresetChangeAction() = default;

void TTransPresetChangeAction::assign(const TTransAction& other)
{
    // An action of another type leaves this one unchanged, and the owner is not taken over.
    if (const auto* change = dynamic_cast<const TTransPresetChangeAction*>(&other)) {
        command = change->command;
        presetName = change->presetName;
        presetNumber = change->presetNumber;
    }
}

TTransAction* TTransPresetChangeAction::clone() const
{
    auto* copy = new TTransPresetChangeAction(getOwner());
    // The owner went in through the constructor; the rest is copied field by field, so a new
    // member has to be added here and in assign.
    copy->command = command;
    copy->presetName = presetName;
    copy->presetNumber = presetNumber;
    return copy;
}

TString TTransPresetChangeAction::toText() const
{
    // Command 5 gives "Pres05" followed by the number. Commands that use neither name nor number
    // still get a name field, because fromText expects one after each command that usesNumber
    // turns down.
    TString text = TString(kTag) + TString::fromHex(command, 2, 2);
    if (usesNumber(command))
        text += valueOrVariableText(presetNumber);
    else
        writeLengthPrefixedField(text, presetName);
    return text;
}

int TTransPresetChangeAction::fromText(const TString& text)
{
    if (text.length() < 7 || !text.startsWith(kTag))
        throwCorrupt();
    // Positions count from 1, so the digits at 5 and 6 follow the four-letter tag. A -1 from
    // hexAtOrMinusOne lies below kNext and fails the range test as well.
    const int value = text.hexAtOrMinusOne(5, 2);
    if (value < kNext || value > kThisDeactivated)
        throwCorrupt();
    // Everything is read into locals first, so throwCorrupt leaves the action as it was. The
    // alternative that the text does not hold ends up default-constructed, which clears any
    // earlier name or number.
    int used;
    TString name;
    ValueOrVariable number;
    if (usesNumber(value)) {
        used = parseValueOrVariable(text, 7, number);
        if (used <= 0)
            throwCorrupt();
    } else {
        used = readLengthPrefixedField(text, 7, name);
    }
    command = value;
    presetName = name;
    presetNumber = number;
    return 6 + used;
}

TString TTransPresetChangeAction::describe() const
{
    const TString& format = commandFormat(command, isIncoming());
    if (usesNumber(command))
        return TString::format(format, valueOrVariableText(presetNumber));
    if (command >= kSwitchToName && command <= kDeactivateName)
        return TString::format(format, presetName);
    return format;
}

void TTransPresetChangeAction::onCreated() {}

bool TTransPresetChangeAction::matchIncoming(TTransEvent& event)
{
    // An arg1 other than 0 or 1 sets neither flag, so no command can match it.
    const bool activated = event.arg1 == 1;
    const bool deactivated = event.arg1 == 0;
    bool match = false;
    switch (command) {
    case kActivateName:
    case kDeactivateName:
        match = (command == kActivateName ? activated : deactivated) &&
                presetName == (event.text != nullptr ? event.text : "");
        break;
    case kActivateNumber:
    case kDeactivateNumber: {
        const TGlobalVariable* globals = event.params != nullptr ? event.params->globals : nullptr;
        const int32_t number = getValueOrVariable(presetNumber, event.locals, globals);
        match = (command == kActivateNumber ? activated : deactivated) && event.arg2 == number;
        break;
    }
    // Without the arg2 >= 0 test, an event with -1 in both indices would count as a match.
    case kThisActivated:
    case kThisDeactivated:
        // The event's preset index is that of the translator being tried.
        match = (command == kThisActivated ? activated : deactivated) && event.arg2 >= 0 &&
                event.arg2 == event.presetIndex;
        break;
    default:
        break;
    }
    if (match && event.params != nullptr) {
        TString text = describe();
        if ((command == kThisActivated || command == kThisDeactivated) && event.preset != nullptr)
            text += " (" + event.preset->getName() + ")";
        event.params->logIncoming(event, text);
    }
    return match;
}

bool TTransPresetChangeAction::executeOutgoing(const TTransContext& context)
{
    int32_t number = 0;
    if (usesNumber(command))
        number = getValueOrVariable(presetNumber, context);
    TGlobalTranslateParams* params = context.params;
    TEngineEnabledCallback* target = params != nullptr ? params->presetCommandTarget : nullptr;
    // Without params or a target nothing is logged and the action reports failure.
    if (target == nullptr)
        return false;
    params->logOutgoing(context, describe(), kEventPresetChange);
    target->executePresetCommand(this, command, presetName, number);
    return true;
}

TTransEventType TTransPresetChangeAction::getType() const
{
    return kEventPresetChange;
}

int32_t TTransPresetChangeAction::getRequiredLevel() const
{
    return kLevelDispatcher;
}

int32_t TTransPresetChangeAction::getUsage() const
{
    return kUsageIncoming | kUsageOutgoing;
}

} // namespace Tr
