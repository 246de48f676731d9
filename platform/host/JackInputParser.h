#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Platform {

// Turns the events that arrive on one JACK port into MIDI messages. A JACK
// event is normally one whole message; this also takes several messages in
// one event, running status within an event, and a system-exclusive message
// that a bridge splits over several events (the first from F0, the rest data
// bytes, the last ending in F7). Bytes that make no message are counted and
// left out.
class JackInputParser {
public:
    struct Sink {
        // A short message, packed with its status in the lowest byte.
        std::function<void(std::uint32_t packed)> shortMessage;
        // A piece of a system-exclusive message in order; `ends` on the piece
        // that holds its F7 (or when one is cut off by another message).
        std::function<void(const std::uint8_t* bytes, std::size_t size, bool ends)> sysExPiece;
    };

    explicit JackInputParser(Sink sink) : sink(std::move(sink)) {}

    void event(const std::uint8_t* bytes, std::size_t size);

    std::uint64_t strayBytes() const { return stray; }
    bool inSysEx() const { return sysExOpen; }

private:
    // From `at` on, bytes of a system-exclusive message; returns where it stopped.
    std::size_t sysEx(const std::uint8_t* bytes, std::size_t at, std::size_t size);

    Sink sink;
    bool sysExOpen = false;
    std::uint64_t stray = 0;
};

} // namespace Platform
