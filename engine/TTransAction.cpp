/*
 * Supplies the defaults that triggers and actions inherit: matching and executing decline with
 * false, the attach hooks do nothing, and copying goes through the virtual text methods.
 */
#include "engine/TTransAction.h"

namespace Tr {

TTransAction::TTransAction(int32_t owner) : owner_(owner) {}

TTransAction::~TTransAction() = default;

void TTransAction::assign(const TTransAction& other)
{
    if (&other == this)
        return;
    // Parsing comes first: if it throws, the delay stays as it was. owner_ and translator_ are not
    // copied.
    fromText(other.toText());
    delayUnit_ = other.delayUnit_;
    delay_ = other.delay_;
}

void TTransAction::onAttach() {}

void TTransAction::onDetach() {}

bool TTransAction::matchIncoming(TTransEvent& /*event*/)
{
    return false;
}

bool TTransAction::executeOutgoing(const TTransContext& /*context*/)
{
    return false;
}

TString TTransAction::describeWithDelay() const
{
    TString text = describe();
    if (owner_ != kActionOutgoing)
        return text;
    if (delayUnit_ == kDelaySeconds)
        text += ", delay:" + describeValueOrVariable(delay_, nullptr) + " seconds";
    else if (delayUnit_ == kDelayMillis)
        text += ", delay:" + describeValueOrVariable(delay_, nullptr) + " millisec";
    return text;
}

} // namespace Tr
