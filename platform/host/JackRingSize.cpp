#include "platform/host/JackRingSize.h"

#include <algorithm>

namespace Platform {

namespace {

// JACK 2's MIDI port buffer, where the library cannot say.
constexpr std::size_t kUsualMidiBuffer = 32768;

} // namespace

std::size_t JackRingSize::bytesFor(std::uint32_t periodFrames, std::uint32_t sampleRate, std::size_t midiBufferBytes)
{
    const std::size_t buffer = midiBufferBytes > 0 ? midiBufferBytes : kUsualMidiBuffer;
    if (periodFrames == 0 || sampleRate == 0)
        return std::clamp(buffer * 2, kLeast, kMost);
    // Cycles in the hold-off, rounded up.
    const std::uint64_t framesHeld = static_cast<std::uint64_t>(sampleRate) * kHoldOff.count() / 1000;
    const std::uint64_t cycles = (framesHeld + periodFrames - 1) / periodFrames;
    const std::uint64_t wanted = std::max<std::uint64_t>(cycles, 2) * buffer;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, kLeast, kMost));
}

} // namespace Platform
