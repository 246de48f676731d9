/*
 * Switches processing on or off as an outgoing action, or matches a Special event by its mode as a
 * trigger. Registration hands the tag and the creator to the type registry, and the text form
 * carries only the mode. When the enabled state changes, the engine posts a Special event of its
 * own, which triggers of this type can match in turn.
 */
#include "engine/TTransEnableAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"

namespace Tr {

namespace {

const char* const kTag = "EnDi";

TTransAction* createEnableAction(int32_t owner)
{
    return new TTransEnableAction(owner);
}

[[noreturn]] void throwCorrupt()
{
    static const TString corrupt = translate("corrupt enable/disable action");
    throw Exception(corrupt);
}

} // namespace

void registerEnableActionType()
{
    registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, kTag, createEnableAction, kEventSpecial,
                                       kUsageIncoming | kUsageOutgoing});
}

TTransEnableAction::TTransEnableAction(int32_t owner) : TTransAction(owner) {}

TTransEnableAction::~TTransEnableAction() = default;

void TTransEnableAction::assign(const TTransAction& other)
{
    // Another action type is ignored and leaves mode unchanged.
    if (const auto* enable = dynamic_cast<const TTransEnableAction*>(&other))
        mode = enable->mode;
}

TTransAction* TTransEnableAction::clone() const
{
    auto* copy = new TTransEnableAction(getOwner());
    copy->mode = mode;
    return copy;
}

TString TTransEnableAction::toText() const
{
    return TString(kTag) + TString::fromHex(mode, 2, 2);
}

int TTransEnableAction::fromText(const TString& text)
{
    if (text.length() < 6 || !text.startsWith(kTag))
        throwCorrupt();
    // Positions count from 1: the tag fills 1 to 4 and the digits 5 and 6, so "EnDi01" gives mode
    // 1.
    const int value = text.hexAtOrMinusOne(5, 2);
    // The member is set only after this check, so corrupt text leaves the old mode in place.
    if (value < kModeDisable || value > kModeProjectOpened)
        throwCorrupt();
    mode = value;
    return 6;
}

TString TTransEnableAction::describe() const
{
    static const TString disable = translate("Disable Processing");
    static const TString enable = translate("Enable Processing");
    static const TString opened = translate("Project Opened");
    switch (mode) {
    case kModeDisable:
        return disable;
    case kModeEnable:
        return enable;
    default:
        return opened;
    }
}

void TTransEnableAction::onCreated() {}

bool TTransEnableAction::matchIncoming(TTransEvent& event)
{
    if (event.arg1 != mode)
        return false;
    if (event.params != nullptr)
        event.params->logIncoming(event, describe());
    return true;
}

bool TTransEnableAction::executeOutgoing(const TTransContext& context)
{
    // Checked before params, so a trigger-only mode throws even when there is nothing to switch.
    if (mode != kModeDisable && mode != kModeEnable)
        throw Exception("Wrong type for Outgoing TTransEnableAction");
    TGlobalTranslateParams* params = context.params;
    if (params == nullptr)
        return true;
    params->setEnabled(mode == kModeEnable ? 1 : 0);
    static const TString enabledText = translate("enabled processing");
    static const TString disabledText = translate("disabled processing");
    params->logOutgoing(context, params->isEnabled() ? enabledText : disabledText, kEventSpecial);
    return true;
}

TTransEventType TTransEnableAction::getType() const
{
    // The engine runs outgoing actions of this type even while processing is disabled; otherwise
    // mode 1 could not switch it back on.
    return kEventSpecial;
}

int32_t TTransEnableAction::getRequiredLevel() const
{
    // An event of at least this level runs the action at once if it has no delay; a lower one
    // sends it to the dispatcher.
    return kLevelInput;
}

int32_t TTransEnableAction::getUsage() const
{
    return kUsageIncoming | kUsageOutgoing;
}

} // namespace Tr
