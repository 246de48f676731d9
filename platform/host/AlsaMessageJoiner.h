#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Platform {

// Makes whole MIDI messages of what the sequencer's events carry, per source:
// the sequencer hands a system-exclusive message over in pieces (the kernel
// cuts them at 256 bytes), and pieces of two sources may come between each
// other. A real-time byte inside a system-exclusive message is a message of
// its own at once. What cannot be part of a whole message (a data byte with no
// status before it, a system-exclusive message cut off by another status, or
// one longer than the longest kept) is thrown away and counted.
class AlsaMessageJoiner {
public:
    // Where whole messages go, in the order they were completed.
    class Sink {
    public:
        virtual void shortMessage(const std::uint8_t* bytes, std::size_t length) = 0;
        virtual void sysEx(const std::vector<std::uint8_t>& bytes) = 0; // F0 .. F7

    protected:
        ~Sink() = default;
    };

    static constexpr std::size_t kLongestSysEx = 1 << 20;

    explicit AlsaMessageJoiner(std::size_t longestSysEx = kLongestSysEx) : longest(longestSysEx) {}

    // The bytes of one event of `source`; returns how many were thrown away.
    std::size_t add(std::uint32_t source, const std::uint8_t* bytes, std::size_t length, Sink& sink);
    // Forgets a source's unfinished message (the source went away).
    void forget(std::uint32_t source);
    // Throws every unfinished message away (input was lost between their
    // pieces); returns how many bytes that was.
    std::size_t dropUnfinished();
    // Forgets the unfinished messages of every source that `belongs` says yes to.
    template <typename Predicate>
    void forgetIf(Predicate belongs)
    {
        for (auto it = pending.begin(); it != pending.end();)
            it = belongs(it->first) ? pending.erase(it) : std::next(it);
    }

private:
    struct Unfinished {
        std::vector<std::uint8_t> bytes; // from F0 on
        bool open = false;
    };

    const std::size_t longest;
    std::unordered_map<std::uint32_t, Unfinished> pending;
};

} // namespace Platform
