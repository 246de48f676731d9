#pragma once

#include "engine/TTransAction.h"
#include "engine/ValueOrVariable.h"

#include <cstdint>

namespace Tr {

// Named timers in translators. Outgoing it starts a timer (once, n times or
// without end, after an initial delay and with an interval) or kills the
// timers of a name; incoming ("On timer") it matches the Timer events of its
// name. Text form: "Tim0" and a sub-tag "TimS" (start), "TimK" (kill) or
// "TimT" (on timer) with the name as a length-prefixed field; "TimS" adds
// repeats:initialDelay:interval. An older start form has no sub-tag and four
// hexadecimal digits for each value.
class TTransTimerAction : public TTransAction {
public:
    static constexpr int32_t kModeStart = 0;
    static constexpr int32_t kModeKill = 1;
    static constexpr int32_t kModeOnTimer = 2;

    explicit TTransTimerAction(int32_t owner);
    ~TTransTimerAction() override;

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

    // The name is trimmed of blanks and control characters and interned in the
    // timer manager.
    void setName(const TString& text);
    const TString& getName() const noexcept { return name; }
    int32_t getNameId() const noexcept { return nameId; }
    int32_t getMode() const noexcept { return mode; }
    void setMode(int32_t value) noexcept { mode = value; }
    const ValueOrVariable& getInitialDelay() const noexcept { return initialDelay; }
    const ValueOrVariable& getInterval() const noexcept { return interval; }
    const ValueOrVariable& getRepeats() const noexcept { return repeats; }
    void setValues(const ValueOrVariable& repeatCount, const ValueOrVariable& delay, const ValueOrVariable& period)
    {
        repeats = repeatCount;
        initialDelay = delay;
        interval = period;
    }

private:
    // True for one firing at once, which is posted rather than timed.
    bool isImmediateOneShot() const noexcept;
    void killTimers();

    TString name;
    int32_t nameId = 0;
    ValueOrVariable initialDelay = ValueOrVariable::constant(1000);
    ValueOrVariable interval = ValueOrVariable::constant(1000);
    ValueOrVariable repeats = ValueOrVariable::constant(10);
    int32_t mode = kModeStart;
};

// Registers "Tim0".
void registerTimerActionType();

} // namespace Tr
