/*
 * Keeps the text of an action that cannot be interpreted and gives it back unchanged from
 * toText(), so loading and saving do not lose it. Copies carry the same text, and both
 * matchIncoming() and executeOutgoing() answer false.
 */
#include "engine/TTransUnknownAction.h"

namespace Tr {

TTransUnknownAction::TTransUnknownAction(int32_t owner, const TString& text) : TTransAction(owner), keptText_(text)
{
}

TTransUnknownAction::~TTransUnknownAction() = default;

void TTransUnknownAction::assign(const TTransAction& other)
{
    if (const auto* unknown = dynamic_cast<const TTransUnknownAction*>(&other))
        keptText_ = unknown->keptText_;
}

TTransAction* TTransUnknownAction::clone() const
{
    return new TTransUnknownAction(getOwner(), keptText_);
}

TString TTransUnknownAction::toText() const
{
    return keptText_;
}

int TTransUnknownAction::fromText(const TString& text)
{
    keptText_ = text;
    // The whole text is reported as used, because without knowing its format there is no way to
    // tell where the action ends.
    return text.length();
}

TString TTransUnknownAction::describe() const
{
    if (keptText_.isEmpty())
        return TString("unknown empty action");
    return TString::format("Unknown Action: %s", keptText_);
}

void TTransUnknownAction::onAttach() {}

void TTransUnknownAction::onDetach() {}

void TTransUnknownAction::onCreated() {}

bool TTransUnknownAction::matchIncoming(TTransEvent& /*event*/)
{
    return false;
}

bool TTransUnknownAction::executeOutgoing(const TTransContext& /*context*/)
{
    return false;
}

TTransEventType TTransUnknownAction::getType() const
{
    return kEventUnknown;
}

int32_t TTransUnknownAction::getRequiredLevel() const
{
    return kLevelUnknown;
}

int32_t TTransUnknownAction::getUsage() const
{
    // Both usages are reported so that it can take the place of a trigger as well as of an
    // outgoing action.
    return kUsageIncoming | kUsageOutgoing;
}

} // namespace Tr
