#pragma once

#include "engine/TTransEventType.h"

#include <cstdint>

namespace Tr {

class ZLock;
struct RuntimeEvent;

// Called for each queued item that a visit selects.
class TRuntimeEventVisitor {
public:
    // False ends the visit.
    virtual bool visit(RuntimeEvent* item, void* argument) = 0;

protected:
    ~TRuntimeEventVisitor() = default;
};

// The engine's runtime dispatcher as its users see it.
class TRuntimeDispatcher {
public:
    virtual ~TRuntimeDispatcher() = default;

    // Drops every queued and every delayed item; an item already being run is
    // not affected.
    virtual void flush() = 0;

    // Marks as cancelled every waiting posted event of this type and first
    // argument; returns how many were marked.
    virtual int32_t cancelPosted(TTransEventType type, int32_t arg1) = 0;

    // The waiting, not cancelled items of a kind (RuntimeEvent::kQueuedAction
    // or kPostedEvent): posted events of the type, or actions whose outgoing
    // action has the type. Each visit runs under the dispatcher's lock, so the
    // visitor must not queue anything.
    virtual void visitQueued(TRuntimeEventVisitor* visitor, int32_t kind, TTransEventType type, void* argument) = 0;
    virtual void visitQueuedOfKind(TRuntimeEventVisitor* visitor, int32_t kind, void* argument) = 0;
    virtual void visitAllQueued(TRuntimeEventVisitor* visitor, void* argument) = 0;

    // Items waiting in the first-in-first-out queue, in percent of its capacity.
    virtual int32_t getQueueFillPercent() = 0;

    virtual ZLock* getLock() = 0;
};

} // namespace Tr
