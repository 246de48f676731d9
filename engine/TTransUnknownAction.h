#pragma once

#include "engine/TTransAction.h"

namespace Tr {

// Stands in for an action whose tag nobody registered (or that cannot serve in
// its role): it keeps the whole text so nothing is lost, never matches and
// never runs.
class TTransUnknownAction : public TTransAction {
public:
    TTransUnknownAction(int32_t owner, const TString& text);
    ~TTransUnknownAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onAttach() override;
    void onDetach() override;
    void onCreated() override;
    bool matchIncoming(TTransEvent& event) override;
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override;
    int32_t getRequiredLevel() const override;
    int32_t getUsage() const override;

    const TString& getKeptText() const noexcept { return keptText_; }

private:
    TString keptText_;
};

} // namespace Tr
