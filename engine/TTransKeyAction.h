#pragma once

#include "engine/TKeySequence.h"
#include "engine/TTimerCustomCallback.h"
#include "engine/TTransAction.h"

#include <cstdint>
#include <mutex>

namespace Tr {

// The outgoing action that types on the desktop: the whole key sequence
// (mode 0), or the first key pressed and, with repeat on, repeated like a
// held key until a key-up action of the same key (mode 1), or the first key
// released and its repetition stopped (mode 2).
//
// Text: "KAM1" mode, repeat, "00", the sequence text; "KAM2" mode, repeat,
// the speed as two and the delay as four hexadecimal digits, the sequence
// text. "KAM2" is only written for a repeating key-down whose delay or speed
// differs from the system's defaults. A bare sequence text ("KSQ1", "Key ")
// reads as mode 0.
class TTransKeyAction : public TTransAction, public TTimerCustomCallback {
public:
    static constexpr int32_t kModeKeystroke = 0;
    static constexpr int32_t kModeKeyDown = 1;
    static constexpr int32_t kModeKeyUp = 2;
    static constexpr int32_t kMaxRepeatSpeed = 255;
    static constexpr int32_t kMaxRepeatDelay = 60000;

    explicit TTransKeyAction(int32_t owner);
    // Stops the repeat timer this action started, so no timer calls it once
    // it is gone.
    ~TTransKeyAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onCreated() override {}
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override { return kEventKeystroke; }
    int32_t getRequiredLevel() const override { return 1; }
    int32_t getUsage() const override { return kUsageOutgoing; }

    // Repeat timer: presses the first key once more.
    void timerFired(const TString& name) override;

    static TString buildText(const TKeySequence& keys, int32_t mode, int32_t repeat, int32_t repeatDelay,
                             int32_t repeatSpeed);
    // " InternalTimer", the first key's virtual key in hexadecimal and 1 or 0
    // for extended; empty without keys. Actions with the same first key share it.
    TString repeatTimerName() const;

    TKeySequence keys;
    int32_t mode = kModeKeystroke;
    int32_t repeat = 0;
    int32_t repeatDelay;  // milliseconds before the first repetition
    int32_t repeatSpeed;  // repetitions per second

private:
    std::mutex timerLock;
    TString startedTimerName; // the repeat timer this action started last; empty when none
};

// The system's keyboard repeat settings, read once on first use: the delay
// in milliseconds ((setting + 1) x 250) and the speed in characters per second
// (setting + 2).
int32_t defaultRepeatDelay();
int32_t defaultRepeatSpeed();

// Registers the tags "KAM1", "KAM2", "KSQ1" and "Key ".
void registerKeyActionTypes();

} // namespace Tr
