#pragma once

#include "engine/TTransAction.h"
#include "engine/ValueOrVariable.h"

namespace Tr {

// "Pres": outgoing a preset command carried out by the preset handler;
// incoming it matches the Preset Change event of a preset's activation or
// deactivation. Commands:
//   0 next, 1 previous, 2 switch to (name), 3 switch to (number),
//   4 activate (name), 5 activate (number), 6 deactivate (name),
//   7 deactivate (number), 8 this preset activated, 9 this preset deactivated.
// Numbers are 0-based preset indices, a constant or a variable.
class TTransPresetChangeAction : public TTransAction {
public:
    static constexpr int32_t kNext = 0;
    static constexpr int32_t kPrevious = 1;
    static constexpr int32_t kSwitchToName = 2;
    static constexpr int32_t kSwitchToNumber = 3;
    static constexpr int32_t kActivateName = 4;
    static constexpr int32_t kActivateNumber = 5;
    static constexpr int32_t kDeactivateName = 6;
    static constexpr int32_t kDeactivateNumber = 7;
    static constexpr int32_t kThisActivated = 8;
    static constexpr int32_t kThisDeactivated = 9;

    explicit TTransPresetChangeAction(int32_t owner);
    ~TTransPresetChangeAction() override;

    void assign(const TTransAction& other) override;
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

    static bool usesNumber(int32_t command) noexcept
    {
        return command == kSwitchToNumber || command == kActivateNumber || command == kDeactivateNumber;
    }

    int32_t getCommand() const noexcept { return command; }
    const TString& getPresetName() const noexcept { return presetName; }
    const ValueOrVariable& getPresetNumber() const noexcept { return presetNumber; }
    void setCommand(int32_t value, const TString& name, const ValueOrVariable& number)
    {
        command = value;
        presetName = name;
        presetNumber = number;
    }

private:
    int32_t command = kThisDeactivated;
    TString presetName;
    ValueOrVariable presetNumber;
};

// Registers "Pres".
void registerPresetChangeActionType();

} // namespace Tr
