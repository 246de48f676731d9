#pragma once

#include "engine/TransForward.h"

#include <cstdint>

namespace Tr {

// What an outgoing action is given when it runs.
struct TTransContext {
    TGlobalTranslateParams* params = nullptr;
    int32_t translatorIndex = 0;
    TTransMsg* translator = nullptr;
    int32_t presetIndex = 0;
    TTransList* preset = nullptr;
    // The ten local variables: the event's own while the action runs at once,
    // a private copy inside a queued dispatcher entry.
    int32_t* locals = nullptr;
};

} // namespace Tr
