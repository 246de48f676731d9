#pragma once

#include "platform/host/AlsaMidiCoder.h"

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform {

// The events that wait for one receiver, in order, in storage made once when
// the receiver's lane opens: a real-time sender that queues allocates nothing.
// A variable (system-exclusive) event's bytes wait in a byte ring of their
// own; one that the ring's end cut in two is joined again when it is read.
// Not locked: its lane's lock guards it.
class AlsaBacklog {
public:
    // At most `events` events, and `bytes` bytes of variable events, each of
    // them at most kAlsaSysExChunk bytes long.
    AlsaBacklog(std::size_t events, std::size_t bytes);

    AlsaBacklog(const AlsaBacklog&) = delete;
    AlsaBacklog& operator=(const AlsaBacklog&) = delete;

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }

    // False, with nothing changed, when the event or its bytes find no room.
    bool push(const snd_seq_event_t& event);
    // The event pushed last ends its message.
    void endMessage();
    // The first event, a variable one's bytes at data.ext.ptr; valid until
    // the next pop or push. It may be changed (the sequencer fills its source in).
    snd_seq_event_t& front();
    bool frontEndsMessage() const;
    void popFront();
    // Takes back the events pushed last until `size` are left.
    void shrinkTo(std::size_t size);
    void clear();

private:
    struct Entry {
        snd_seq_event_t event;
        bool last;
    };
    static std::size_t variableLength(const snd_seq_event_t& event);
    std::size_t at(std::size_t index) const { return (first + index) % eventCapacity; }

    const std::size_t eventCapacity;
    const std::size_t byteCapacity;
    const std::unique_ptr<Entry[]> entries;
    const std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t byteFirst = 0;
    std::size_t byteCount = 0;
    std::uint8_t joined[kAlsaSysExChunk]; // a variable event cut in two by the ring's end
};

} // namespace Platform
