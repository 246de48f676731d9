#pragma once

#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TransVariables.h"

#include <cstdint>
#include <memory>

namespace Tr {

// One entry of the runtime dispatcher: a posted event or a queued outgoing
// action. Entries are made once and reused; they move between the free stacks
// and the queue through their own link, and wait for their due time in the
// dispatcher's heap.
struct RuntimeEvent {
    static constexpr int32_t kQueuedAction = 0;
    static constexpr int32_t kPostedEvent = 1;
    // Texts and data up to these sizes live inside the entry; longer ones (rare:
    // posted events carry short texts or none) get a heap copy.
    static constexpr int32_t kInlineTextBytes = 64;
    static constexpr int32_t kInlineDataBytes = 32;

    RuntimeEvent() = default;
    RuntimeEvent(const RuntimeEvent&) = delete;
    RuntimeEvent& operator=(const RuntimeEvent&) = delete;

    int32_t kind = kQueuedAction;
    RuntimeEvent* next = nullptr;
    // Delayed items: when they fall due (steady clock, nanoseconds), and
    // their place in arrival order among items due at the same moment.
    int64_t due = 0;
    uint64_t sequence = 0;
    int32_t cancelled = 0;

    // Posted event: a copy whose text and data point into this entry.
    TTransEvent event;

    // Queued action: a copy of the context whose locals point at the copy below.
    TTransContext context;
    int32_t locals[kLocalVariableCount] = {};

    // Takes a copy of the event, its text and its bytes included.
    void holdEvent(const TTransEvent& source);
    // Takes a copy of the context and of the locals it points at.
    void holdAction(const TTransContext& source);
    // Lets go of the event's text and bytes.
    void dropEvent() noexcept;

private:
    char inlineText[kInlineTextBytes] = {};
    uint8_t inlineData[kInlineDataBytes] = {};
    std::unique_ptr<char[]> longText;
    std::unique_ptr<uint8_t[]> longData;
};

} // namespace Tr
