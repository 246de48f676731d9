#pragma once

#include "engine/TTransEventType.h"
#include "engine/TransForward.h"
#include "engine/ValueOrVariable.h"
#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

struct TTransContext;
struct TTransEvent;

// The role an action was created for.
constexpr int32_t kActionOutgoing = 0;
constexpr int32_t kActionIncoming = 1;

// Usage bits: where an action type may stand in a translator.
constexpr int32_t kUsageIncoming = 1;
constexpr int32_t kUsageOutgoing = 2;

// Unit of an outgoing action's delay.
constexpr int32_t kDelayNone = 0;
constexpr int32_t kDelaySeconds = 1;
constexpr int32_t kDelayMillis = 2;

// Base of every incoming trigger and outgoing action. Its text form starts
// with the four-character tag its type is registered under.
class TTransAction {
public:
    explicit TTransAction(int32_t owner);

    // Takes over the other's content through its text form, then its delay.
    virtual void assign(const TTransAction& other);
    virtual TTransAction* clone() const = 0;
    // Tag and fields.
    virtual TString toText() const = 0;
    // Returns the characters used; throws Exception with a readable message
    // when the text is corrupt.
    virtual int fromText(const TString& text) = 0;
    // Readable text for log lines.
    virtual TString describe() const = 0;
    // Called after the action was attached to a translator / before it is detached.
    virtual void onAttach();
    virtual void onDetach();
    virtual ~TTransAction();
    // Called by createActionFromText right after the type's creator.
    virtual void onCreated() = 0;
    // The trigger may write local and global variables while matching.
    virtual bool matchIncoming(TTransEvent& event);
    virtual bool executeOutgoing(const TTransContext& context);
    virtual TTransEventType getType() const = 0;
    virtual int32_t getRequiredLevel() const = 0;
    virtual int32_t getUsage() const = 0;

    // describe, plus the delay of an outgoing action.
    TString describeWithDelay() const;

    int32_t getOwner() const noexcept { return owner_; }
    bool isIncoming() const noexcept { return owner_ == kActionIncoming; }

    // The translator the action is attached to; null while unattached.
    TTransMsg* getTranslator() const noexcept { return translator_; }
    void setTranslator(TTransMsg* translator) noexcept { translator_ = translator; }

    int32_t getDelayUnit() const noexcept { return delayUnit_; }
    const ValueOrVariable& getDelay() const noexcept { return delay_; }
    ValueOrVariable& delayParameter() noexcept { return delay_; }
    void setDelayUnit(int32_t unit) noexcept { delayUnit_ = unit; }
    void setDelay(int32_t unit, const ValueOrVariable& amount) noexcept
    {
        delayUnit_ = unit;
        delay_ = amount;
    }

protected:
    TTransAction(const TTransAction& other) = default;
    TTransAction& operator=(const TTransAction& other) = default;

private:
    int32_t owner_;
    TTransMsg* translator_ = nullptr;
    int32_t delayUnit_ = kDelayNone;
    ValueOrVariable delay_;
};

} // namespace Tr
