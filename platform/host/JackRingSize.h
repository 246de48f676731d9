#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Platform {

// The room of each JACK port's ring (JackBridgePort): every event JACK can
// bring to one port, or take from it, for as long as the thread on the
// ring's other side may be kept from running on a busy machine. An input's
// ring is emptied by the delivery thread, of normal priority; an output's is
// filled in bursts by the program's threads when they run again after such
// a wait, and emptied by JACK a cycle at a time.
//
// A ring's record of an event (a 4-byte length and the bytes) never takes
// more room than JACK's own record of it in a port's buffer (8 or 12 bytes,
// and the bytes beyond 4), so one cycle brings at most one MIDI buffer's
// worth of ring bytes to a port.
struct JackRingSize {
    // How long the port may bring all JACK can carry while nobody empties
    // its ring. No client sends so much for long: at 100,000 messages a
    // second (a tenth of what JACK 2 carries to a port at 128 frames) that
    // is eight seconds and more.
    // bench_jack_midi saw rings hold up to a second of that traffic while
    // a busy machine (load 40 on 8 cores) kept the program's threads waiting.
    static constexpr std::chrono::milliseconds kHoldOff{500};
    // Bounds for servers that tell nothing usable, and for very short
    // periods, where the program could not take so much anyway.
    static constexpr std::size_t kLeast = std::size_t(1) << 16;
    static constexpr std::size_t kMost = std::size_t(1) << 26;

    // The bytes for a server with this period (frames), sample rate and MIDI
    // port buffer (bytes; 0 where the library does not say): a cycle's
    // buffer for every cycle of kHoldOff, and at least two buffers.
    static std::size_t bytesFor(std::uint32_t periodFrames, std::uint32_t sampleRate, std::size_t midiBufferBytes);
};

} // namespace Platform
