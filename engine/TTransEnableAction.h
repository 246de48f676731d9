#pragma once

#include "engine/TTransAction.h"

namespace Tr {

// "EnDi": outgoing it switches processing off (mode 0) or on (mode 1);
// incoming it matches the Special event of processing disabled (0), enabled
// (1) or a project opened (2).
class TTransEnableAction : public TTransAction {
public:
    static constexpr int32_t kModeDisable = 0;
    static constexpr int32_t kModeEnable = 1;
    static constexpr int32_t kModeProjectOpened = 2;

    explicit TTransEnableAction(int32_t owner);
    ~TTransEnableAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onCreated() override;
    bool matchIncoming(TTransEvent& event) override;
    // Throws Exception for mode 2, which only a trigger can have.
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override;
    int32_t getRequiredLevel() const override;
    int32_t getUsage() const override;

    int32_t getMode() const noexcept { return mode; }
    void setMode(int32_t value) noexcept { mode = value; }

private:
    int32_t mode = kModeDisable;
};

// Registers "EnDi".
void registerEnableActionType();

} // namespace Tr
