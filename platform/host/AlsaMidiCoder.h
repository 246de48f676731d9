#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

// How many bytes of a system-exclusive message one sequencer event carries,
// as the kernel's own MIDI clients cut them.
constexpr std::size_t kAlsaSysExChunk = 256;

// MIDI bytes into sequencer events, with alsa-lib's event coder: a short
// message is one event, a system-exclusive message one event per chunk, a
// real-time byte inside one an event of its own where it stands.
class AlsaMidiEncoder {
public:
    explicit AlsaMidiEncoder(std::size_t sysExChunk = kAlsaSysExChunk);
    ~AlsaMidiEncoder();

    AlsaMidiEncoder(const AlsaMidiEncoder&) = delete;
    AlsaMidiEncoder& operator=(const AlsaMidiEncoder&) = delete;

    // Starts on the bytes of one message (or several); they must live until
    // next gives false.
    void start(const std::uint8_t* bytes, std::size_t length);
    // The next event, addressed nowhere yet; its system-exclusive bytes stay
    // valid until the next call. False once the bytes are used up; bytes that
    // make no event (a data byte without a status) are passed over.
    bool next(snd_seq_event_t& event);

private:
    snd_midi_event_t* coder = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t left = 0;
};

// Sequencer events into MIDI bytes, with alsa-lib's event coder; every
// message with its status byte (no running status).
class AlsaMidiDecoder {
public:
    AlsaMidiDecoder();
    ~AlsaMidiDecoder();

    AlsaMidiDecoder(const AlsaMidiDecoder&) = delete;
    AlsaMidiDecoder& operator=(const AlsaMidiDecoder&) = delete;

    // The bytes of one event, in place of what `bytes` held: one message,
    // several (a 14-bit controller or a parameter number is several
    // controller messages), or a piece of a system-exclusive message. False
    // for an event that carries no MIDI (an announcement, a subscription).
    bool decode(const snd_seq_event_t& event, std::vector<std::uint8_t>& bytes);

private:
    snd_midi_event_t* coder = nullptr;
};

} // namespace Platform
