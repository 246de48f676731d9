/*
 * Gives a reusable entry its own copy of an event or action, so that the caller's text, bytes and
 * locals need not outlive the call. The struct is copied first, then its pointers are turned to
 * memory inside the entry. dropEvent frees what holdEvent took.
 */
#include "engine/RuntimeEvent.h"

#include <cstring>

namespace Tr {

void RuntimeEvent::holdEvent(const TTransEvent& source)
{
    event = source;
    event.text = nullptr;
    event.data = nullptr;
    event.length = 0;

    if (source.text != nullptr) {
        const size_t size = std::strlen(source.text) + 1;
        char* copy = inlineText;
        // The terminator counts: 63 characters fit the 64 inline bytes, 64 characters need the
        // heap.
        if (size > sizeof inlineText) {
            longText.reset(new char[size]);
            copy = longText.get();
        }
        std::memcpy(copy, source.text, size);
        event.text = copy;
    }
    if (source.data != nullptr && source.length > 0) {
        const size_t size = static_cast<size_t>(source.length);
        uint8_t* copy = inlineData;
        if (size > sizeof inlineData) {
            longData.reset(new uint8_t[size]);
            copy = longData.get();
        }
        std::memcpy(copy, source.data, size);
        event.data = copy;
        event.length = source.length;
    }
}

void RuntimeEvent::holdAction(const TTransContext& source)
{
    context = source;
    if (source.locals != nullptr)
        std::memcpy(locals, source.locals, sizeof locals);
    else
        std::memset(locals, 0, sizeof locals);
    // Until this line the copied struct still points at the caller's locals.
    context.locals = locals;
}

void RuntimeEvent::dropEvent() noexcept
{
    event.text = nullptr;
    event.data = nullptr;
    event.length = 0;
    longText.reset();
    longData.reset();
}

} // namespace Tr
