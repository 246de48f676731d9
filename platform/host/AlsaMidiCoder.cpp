/*
 * Wraps an alsa-lib coder for each direction, owned by its object from constructor to destructor.
 * The encoder is a cursor: start sets it on the bytes, and next moves it on by what the coder took
 * until an event is complete. The decoder keeps no position: each decode fills the caller's vector
 * from one event.
 */
#include "platform/host/AlsaMidiCoder.h"

#include <algorithm>
#include <new>

namespace Platform {

namespace {

// The most bytes one event that is no system exclusive decodes to: a
// parameter number with its value is four controller messages.
constexpr std::size_t kLongestShortEvent = 12;

snd_midi_event_t* newCoder(std::size_t buffer)
{
    snd_midi_event_t* coder = nullptr;
    if (snd_midi_event_new(buffer, &coder) < 0)
        throw std::bad_alloc();
    return coder;
}

} // namespace

AlsaMidiEncoder::AlsaMidiEncoder(std::size_t sysExChunk) : coder(newCoder(sysExChunk)) {}

AlsaMidiEncoder::~AlsaMidiEncoder()
{
    snd_midi_event_free(coder);
}

void AlsaMidiEncoder::start(const std::uint8_t* data, std::size_t length)
{
    // Clears what an unfinished earlier message left in the coder, so that it cannot run into this
    // one.
    snd_midi_event_reset_encode(coder);
    bytes = data;
    left = length;
}

bool AlsaMidiEncoder::next(snd_seq_event_t& event)
{
    while (left > 0) {
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(coder, bytes, static_cast<long>(left), &event);
        if (used <= 0) {
            left = 0; // the coder refuses the rest
            return false;
        }
        bytes += used;
        left -= static_cast<std::size_t>(used);
        // With no event type set, the bytes taken so far complete nothing yet, so the loop goes
        // on.
        if (event.type != SND_SEQ_EVENT_NONE)
            return true;
    }
    return false;
}

AlsaMidiDecoder::AlsaMidiDecoder() : coder(newCoder(kLongestShortEvent))
{
    snd_midi_event_no_status(coder, 1);
}

AlsaMidiDecoder::~AlsaMidiDecoder()
{
    snd_midi_event_free(coder);
}

bool AlsaMidiDecoder::decode(const snd_seq_event_t& event, std::vector<std::uint8_t>& bytes)
{
    const bool variable = (event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
    // Sized for the larger case and cut back after decoding: a 256-byte piece gets 256, a note
    // gets 12 and ends at 3.
    bytes.resize(std::max<std::size_t>(kLongestShortEvent, variable ? event.data.ext.len : 0));
    const long written = snd_midi_event_decode(coder, bytes.data(), static_cast<long>(bytes.size()), &event);
    if (written < 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<std::size_t>(written));
    return true;
}

} // namespace Platform
