#pragma once

#include "engine/TTransAction.h"
#include "engine/ValueOrVariable.h"

#include <cstdint>

namespace Tr {

// The outgoing action that moves the pointer (by a distance or to a
// position), presses, releases or clicks a button, or turns the vertical or
// horizontal wheel. Positions, distances and wheel amounts may be variables.
//
// Text: "Mse1" and the kind as two hexadecimal digits, then fixed-width
// hexadecimal fields; "Mse2" and the kind, then decimal numbers or variable
// names ("Mse200oo:pp"). "Mse1" is written whenever it can hold the action.
class TTransMouseAction : public TTransAction {
public:
    static constexpr int32_t kMoveBy = 0;
    static constexpr int32_t kMoveTo = 1;
    static constexpr int32_t kClick = 2;
    static constexpr int32_t kButtonDown = 3;
    static constexpr int32_t kButtonUp = 4;
    static constexpr int32_t kWheel = 5;
    static constexpr int32_t kHorizontalWheel = 6;
    static constexpr int32_t kMaxButton = 15;

    explicit TTransMouseAction(int32_t owner);
    ~TTransMouseAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override { return describeWith(nullptr); }
    void onCreated() override {}
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override { return kEventMouse; }
    int32_t getRequiredLevel() const override { return 1; }
    int32_t getUsage() const override { return kUsageOutgoing; }

    // With a context, variables show their current values; without, their names.
    TString describeWith(const TTransContext* context) const;

    int32_t kind = kMoveBy;
    ValueOrVariable x;      // pixels: distance (kMoveBy, positive right) or position (kMoveTo)
    ValueOrVariable y;      // pixels: distance (positive down) or position
    int32_t button = 0;     // 0 left, 1 right, 2 middle, 3 to 15 further buttons
    ValueOrVariable amount; // tenths of a wheel notch, positive forward or right
};

// The primary screen's size as the mouse actions use it: read by the first
// mouse action made while it is still unknown (0).
int32_t mouseScreenWidth();
int32_t mouseScreenHeight();

// Registers the tags "Mse1" and "Mse2".
void registerMouseActionTypes();

} // namespace Tr
