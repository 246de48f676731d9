#pragma once

#include "engine/TTransAction.h"

namespace Tr {

// "None": an outgoing action that does nothing but counts as done; as a
// trigger it never matches.
class TTransNoneAction : public TTransAction {
public:
    explicit TTransNoneAction(int32_t owner);
    ~TTransNoneAction() override;

    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onCreated() override;
    bool matchIncoming(TTransEvent& event) override;
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override;
    int32_t getRequiredLevel() const override;
    int32_t getUsage() const override;
};

// Registers "None".
void registerNoneActionType();

} // namespace Tr
