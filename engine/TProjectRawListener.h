#pragma once

#include "engine/TransForward.h"

#include <cstdint>

namespace Tr {

// Told by the preset handler about everything that happens to the loaded
// project, on the thread that made the change, in registration order (the
// engine first, the master next). The handler holds back the notifications
// marked "suspendable" while it reads a project (see
// TPresetHandler::suspendNotifications); presetActivated is also held back
// while the handler restarts the presets.
class TProjectRawListener {
public:
    // A project was (re)started. Not suspendable.
    virtual void projectOpened(TPresetHandler* handler) = 0;
    // A project that had content was closed. Not suspendable.
    virtual void projectClosed(TPresetHandler* handler) = 0;
    // Project content or routes changed. Suspendable.
    virtual void projectChanged(TPresetHandler* handler) = 0;
    // The preset list changed. Suspendable.
    virtual void presetListChanged(TPresetHandler* handler) = 0;
    // A preset's active state changed; index -1 means the listener looks the
    // preset up itself (it may no longer be in the list). Suspendable.
    virtual void presetActivated(TPresetHandler* handler, TTransList* preset, int32_t index) = 0;
    // A preset's state changed. Suspendable.
    virtual void presetChanged(TPresetHandler* handler, TTransList* preset) = 0;
    // Translators or ports of a preset were removed. Suspendable.
    virtual void presetContentChanged(TPresetHandler* handler, TTransList* preset) = 0;
    // A translator changed. Suspendable.
    virtual void translatorChanged(TPresetHandler* handler, TTransList* preset, TTransMsg* translator) = 0;
    // The handler is being destroyed; it forgets its listeners right after.
    virtual void handlerDestroyed(TPresetHandler* handler);

protected:
    ~TProjectRawListener() = default;
};

} // namespace Tr
