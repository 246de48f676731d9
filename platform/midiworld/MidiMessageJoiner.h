#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace Platform {

// Makes whole MIDI messages of the bytes a host MIDI system hands over in
// events, for every driver alike. Each source (a port that sends) is joined on
// its own, so pieces of two sources may come between each other.
//
// - A short message is whole within one event: one event may hold several,
//   and running status (data bytes that repeat the last channel status) holds
//   up to the end of the event, never into the next one.
// - A system-exclusive message, F0 to F7, may come in pieces over a source's
//   events; it is delivered whole once its F7 arrives.
// - A real-time byte (F8 to FF) is a message of its own at once, wherever it
//   stands, also in the middle of another message, which goes on after it.
// - Everything else is dropped and counted, never delivered in part: a data
//   byte with no status before it, a short message cut short by the end of
//   its event or by another status, an F7 that ends nothing, the undefined
//   F4 and F5, and a system-exclusive message cut off by any other status
//   (a new F0 too) or longer than the longest kept (dropped whole, and the
//   rest of it up to its F7 as well). The longest kept counts F0 and F7.
//
// Every call reads each byte once and goes on to the next: it always ends.
class MidiMessageJoiner {
public:
    // Where whole messages go, in the order they were completed.
    class Sink {
    public:
        // A short message (1 to 3 bytes) or a system-exclusive one (F0 .. F7).
        virtual void message(const std::uint8_t* bytes, std::size_t length) = 0;

    protected:
        ~Sink() = default;
    };

    static constexpr std::size_t kLongestSysEx = 1 << 20;

    explicit MidiMessageJoiner(std::size_t longestSysEx = kLongestSysEx) : longest(longestSysEx) {}

    // The bytes of one event of `source`; returns how many were dropped.
    std::size_t add(std::uint32_t source, const std::uint8_t* bytes, std::size_t length, Sink& sink);
    // The same for a joiner that serves one source only.
    std::size_t add(const std::uint8_t* bytes, std::size_t length, Sink& sink) { return add(0, bytes, length, sink); }

    // Forgets a source's unfinished message (the source went away).
    void forget(std::uint32_t source) { pending.erase(source); }
    // Forgets the unfinished messages of every source that `belongs` says yes to.
    template <typename Predicate>
    void forgetIf(Predicate belongs)
    {
        for (auto it = pending.begin(); it != pending.end();)
            it = belongs(it->first) ? pending.erase(it) : std::next(it);
    }
    // Drops every source's unfinished message, as when input was lost on the
    // way and what comes next cannot continue it; returns the bytes dropped.
    std::size_t reset();

    // Bytes of `source`'s system-exclusive message that wait for its end.
    std::size_t unfinishedBytes(std::uint32_t source) const;

private:
    // A source's system-exclusive message between its events.
    struct Unfinished {
        enum class State { None, Joining, Skipping };
        State state = State::None;
        std::vector<std::uint8_t> bytes; // from F0 on, while joining
    };

    const std::size_t longest;
    std::unordered_map<std::uint32_t, Unfinished> pending;
};

} // namespace Platform
