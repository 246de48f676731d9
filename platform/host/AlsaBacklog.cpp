/*
 * Keeps ALSA sequencer events in two rings, one of entries and one of the bytes that variable
 * events point to. push copies both in at the tail, front points the event at its stored bytes,
 * and popFront frees both. front, frontEndsMessage and popFront need a backlog that is not empty.
 */
#include "platform/host/AlsaBacklog.h"

#include <algorithm>
#include <cstring>

namespace Platform {

AlsaBacklog::AlsaBacklog(std::size_t events, std::size_t byteRoom)
    : eventCapacity(events), byteCapacity(byteRoom), entries(new Entry[events]),
      bytes(new std::uint8_t[byteRoom])
{
}

std::size_t AlsaBacklog::variableLength(const snd_seq_event_t& event)
{
    const bool variable = (event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
    return variable ? event.data.ext.len : 0;
}

bool AlsaBacklog::push(const snd_seq_event_t& event)
{
    const std::size_t length = variableLength(event);
    // The limit of kAlsaSysExChunk lets front join any split event in its fixed buffer.
    if (count == eventCapacity || length > kAlsaSysExChunk || byteCount + length > byteCapacity)
        return false;
    if (length > 0) {
        const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
        const std::size_t end = (byteFirst + byteCount) % byteCapacity;
        // With byteCapacity 100, end 90 and length 25, 10 bytes go to the ring's end and 15 to its
        // start.
        const std::size_t before = std::min(length, byteCapacity - end); // up to the ring's end
        std::memcpy(bytes.get() + end, data, before);
        std::memcpy(bytes.get(), data + before, length - before);
        byteCount += length;
    }
    entries[at(count)] = Entry{event, false};
    ++count;
    return true;
}

void AlsaBacklog::endMessage()
{
    if (count > 0)
        entries[at(count - 1)].last = true;
}

snd_seq_event_t& AlsaBacklog::front()
{
    snd_seq_event_t& event = entries[first].event;
    const std::size_t length = variableLength(event);
    if (length > 0) {
        // The stored pointer is still the sender's, so it is replaced on each call.
        const std::size_t before = std::min(length, byteCapacity - byteFirst);
        if (before == length) {
            event.data.ext.ptr = bytes.get() + byteFirst;
        } else {
            std::memcpy(joined, bytes.get() + byteFirst, before);
            std::memcpy(joined + before, bytes.get(), length - before);
            event.data.ext.ptr = joined;
        }
    }
    return event;
}

bool AlsaBacklog::frontEndsMessage() const
{
    return entries[first].last;
}

void AlsaBacklog::popFront()
{
    const std::size_t length = variableLength(entries[first].event);
    if (length > 0) {
        byteFirst = (byteFirst + length) % byteCapacity;
        byteCount -= length;
    }
    first = (first + 1) % eventCapacity;
    --count;
}

void AlsaBacklog::shrinkTo(std::size_t size)
{
    while (count > size) {
        --count;
        // Bytes are given back at the tail, so byteFirst stays where it is.
        byteCount -= variableLength(entries[at(count)].event);
    }
}

void AlsaBacklog::clear()
{
    first = 0;
    count = 0;
    byteFirst = 0;
    byteCount = 0;
}

} // namespace Platform
