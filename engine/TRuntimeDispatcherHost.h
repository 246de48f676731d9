#pragma once

#include "engine/ActivityBits.h"
#include "engine/TTransEventType.h"
#include "engine/TransForward.h"

namespace Tr {

class ZRWLock;
struct TTransContext;
struct TTransEvent;

// What the runtime dispatcher needs of the engine and of the translators whose
// actions it holds; the engine implements it. Called on the dispatcher thread,
// except retainTranslator, which the producer calls while it queues.
class TRuntimeDispatcherHost {
public:
    // The engine's running flag: while false, items are released without running.
    virtual bool isRunning() = 0;

    // The lock that keeps presets and translators alive while they are read;
    // each item runs under its read side. Null when there is none.
    virtual ZRWLock* getTranslationLock() = 0;

    // Translates an event that was posted rather than translated at once.
    virtual void processPostedEvent(TTransEvent& event) = 0;

    // The translator's count of queued actions that refer to it: one more while
    // an action of it waits, one less when that action is done with. A release
    // that finds the translator already let go by its preset deletes it.
    virtual void retainTranslator(TTransMsg* translator) = 0;
    virtual void releaseTranslator(TTransMsg* translator) = 0;

    // True once the translator's preset has let it go: the preset recorded in a
    // queued context may then be gone, so the action must not run.
    virtual bool hasLeftPreset(TTransMsg* translator) = 0;

    // Runs the translator's outgoing action with the queued context.
    virtual void executeOutgoing(TTransMsg* translator, TTransContext& context, ActivityBits& bits) = 0;

    // The type of the translator's outgoing action; kEventUnknown when it has none.
    virtual TTransEventType getOutgoingType(TTransMsg* translator) = 0;

protected:
    ~TRuntimeDispatcherHost() = default;
};

} // namespace Tr
