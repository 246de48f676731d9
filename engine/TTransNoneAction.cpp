/*
 * Supplies the placeholder action tagged "None", which keeps no data of its own:
 * registerNoneActionType gives the registry the tag and a factory, clone passes on just the owner,
 * and fromText has only to recognise the tag that toText writes.
 */
#include "engine/TTransNoneAction.h"

#include "engine/ActionTypeRegistry.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"

namespace Tr {

namespace {

const char* const kTag = "None";

TTransAction* createNoneAction(int32_t owner)
{
    return new TTransNoneAction(owner);
}

} // namespace

void registerNoneActionType()
{
    registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, kTag, createNoneAction, kEventNone,
                                       kUsageIncoming | kUsageOutgoing});
}

TTransNoneAction::TTransNoneAction(int32_t owner) : TTransAction(owner) {}

TTransNoneAction::~TTransNoneAction() = default;

TTransAction* TTransNoneAction::clone() const
{
    return new TTransNoneAction(getOwner());
}

TString TTransNoneAction::toText() const
{
    return TString(kTag);
}

int TTransNoneAction::fromText(const TString& text)
{
    // Only the prefix is checked, and the result is the tag's own length as the number of
    // characters used. "None12" therefore also gives 4, and what follows the tag is left to the
    // caller.
    if (text.length() < 4 || !text.startsWith(kTag)) {
        static const TString corrupt = translate("corrupt none action");
        throw Exception(corrupt);
    }
    return 4;
}

TString TTransNoneAction::describe() const
{
    static const TString text = translate("(none)");
    return text;
}

void TTransNoneAction::onCreated() {}

bool TTransNoneAction::matchIncoming(TTransEvent& /*event*/)
{
    return false;
}

bool TTransNoneAction::executeOutgoing(const TTransContext& /*context*/)
{
    return true;
}

TTransEventType TTransNoneAction::getType() const
{
    return kEventNone;
}

int32_t TTransNoneAction::getRequiredLevel() const
{
    return kLevelInput;
}

int32_t TTransNoneAction::getUsage() const
{
    return kUsageIncoming | kUsageOutgoing;
}

} // namespace Tr
