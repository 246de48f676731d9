#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TTransAction;

// Carries out the preset commands of preset-change actions (next, previous,
// switch to, activate, deactivate a preset by name or 0-based number). The
// preset handler implements it.
class TEngineEnabledCallback {
public:
    virtual bool executePresetCommand(TTransAction* action, int32_t command, const TString& presetName,
                                      int32_t presetNumber) = 0;
    virtual ~TEngineEnabledCallback() = default;
};

} // namespace Tr
