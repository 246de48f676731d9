#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace Platform {

// One MIDI message as a simulated port took it.
struct LoggedMidiMessage {
    bool isLong = false;
    std::uint32_t packed = 0;        // short message, status in the low byte
    std::vector<std::uint8_t> bytes; // long message
    static LoggedMidiMessage shortMessage(std::uint32_t packed) { return {false, packed, {}}; }
    static LoggedMidiMessage longMessage(std::vector<std::uint8_t> bytes) { return {true, 0, std::move(bytes)}; }
    bool operator==(const LoggedMidiMessage& other) const
    {
        return isLong == other.isLong && packed == other.packed && bytes == other.bytes;
    }
    bool operator!=(const LoggedMidiMessage& other) const { return !(*this == other); }
};

// What was sent to one simulated port, oldest first. It keeps the most recent
// `limit` messages and counts every message ever added: message n is the one
// added when n messages had been added before it, so a reader that remembers
// how far it got keeps its place whatever was dropped or cleared meanwhile.
//
// Short messages sit packed in a ring; a bounded log gets its whole ring when
// its limit is set, so adding a short message to it never allocates (an
// unlimited one, as tests of the world keep, doubles its ring as it fills).
// Long messages keep their bytes in a queue of their own. Not thread-safe:
// the owner's lock guards it.
class MidiMessageLog {
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    explicit MidiMessageLog(std::size_t limit = kUnlimited);

    // Drops at once the oldest messages beyond the new limit.
    void setLimit(std::size_t limit);
    std::size_t getLimit() const { return limit; }

    void addShort(std::uint32_t packed);
    void addLong(std::vector<std::uint8_t> bytes);
    void add(LoggedMidiMessage message);

    // Forgets what is kept, keeping the room it took; the count goes on.
    void clear();

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // Messages ever added.
    std::uint64_t total() const { return added; }
    // The number of the oldest message kept (total() when none is).
    std::uint64_t firstKept() const { return added - count; }

    std::vector<LoggedMidiMessage> all() const;
    // At most atMost kept messages, from message `first` on, or from the
    // oldest kept when `first` was dropped already.
    std::vector<LoggedMidiMessage> since(std::uint64_t first, std::size_t atMost) const;

private:
    struct Slot {
        std::uint32_t value = 0; // the packed message, or the long message's number
        bool isLong = false;
    };

    const Slot& slotAt(std::size_t index) const { return slots[(head + index) & mask]; }
    LoggedMidiMessage messageAt(std::size_t index) const;
    void push(Slot slot);
    void dropOldest();
    // Moves what is kept, oldest first, into a ring of `capacity` slots (a
    // power of two, at least count).
    void relayout(std::size_t capacity);

    std::size_t limit;
    std::vector<Slot> slots;
    std::size_t mask = 0;  // slots.size() - 1 once there are slots
    std::size_t head = 0;  // the oldest kept
    std::size_t count = 0; // kept
    std::uint64_t added = 0;
    std::deque<std::vector<std::uint8_t>> longs; // the kept long messages' bytes, oldest first
    std::uint32_t longsAdded = 0;                // wraps; only differences are used
};

} // namespace Platform
