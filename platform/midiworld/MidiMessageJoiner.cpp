#include "platform/midiworld/MidiMessageJoiner.h"

#include "foundation/MidiMessageLength.h"

namespace Platform {

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kFirstRealTime = 0xF8;
constexpr std::uint8_t kFirstSystem = 0xF0;

bool isStatus(std::uint8_t byte)
{
    return (byte & 0x80) != 0;
}

// The short message an event is in the middle of.
struct ShortMessage {
    std::uint8_t bytes[3] = {};
    std::size_t have = 0; // bytes collected, the status among them
    std::size_t length = 0;
    bool statusGiven = false; // false: repeated under running status, not in the event

    bool open() const { return have > 0; }
    // What dropping it loses of the event's bytes.
    std::size_t bytesOfEvent() const { return statusGiven ? have : have - 1; }
    void begin(std::uint8_t status, std::size_t size, bool given)
    {
        bytes[0] = status;
        have = 1;
        length = size;
        statusGiven = given;
    }
};

} // namespace

std::size_t MidiMessageJoiner::add(std::uint32_t source, const std::uint8_t* bytes, std::size_t length, Sink& sink)
{
    std::size_t dropped = 0;
    auto found = pending.find(source);
    Unfinished* sysEx = found == pending.end() ? nullptr : &found->second;
    ShortMessage current;
    std::uint8_t running = 0; // the channel status that data bytes may repeat

    // One byte a turn, each read once.
    for (std::size_t at = 0; at < length; ++at) {
        const std::uint8_t byte = bytes[at];
        if (byte >= kFirstRealTime) {
            sink.message(&byte, 1);
            continue;
        }
        if (sysEx != nullptr && sysEx->state == Unfinished::State::Joining) {
            if (!isStatus(byte)) {
                if (sysEx->bytes.size() + 1 < longest) { // room left for its F7
                    sysEx->bytes.push_back(byte);
                } else {
                    // Too long to keep: dropped whole, and so is the rest of it.
                    dropped += sysEx->bytes.size() + 1;
                    sysEx->state = Unfinished::State::Skipping;
                    std::vector<std::uint8_t>().swap(sysEx->bytes);
                }
                continue;
            }
            if (byte == kSysExEnd) {
                sysEx->bytes.push_back(byte);
                sysEx->state = Unfinished::State::None;
                sink.message(sysEx->bytes.data(), sysEx->bytes.size());
                sysEx->bytes.clear();
                continue;
            }
            // Cut off by another message: what came of it is dropped, and
            // the status is read below as the start of what comes next.
            dropped += sysEx->bytes.size();
            sysEx->bytes.clear();
            sysEx->state = Unfinished::State::None;
        } else if (sysEx != nullptr && sysEx->state == Unfinished::State::Skipping) {
            if (!isStatus(byte) || byte == kSysExEnd) {
                ++dropped;
                if (byte == kSysExEnd)
                    sysEx->state = Unfinished::State::None;
                continue;
            }
            sysEx->state = Unfinished::State::None;
        }

        if (!isStatus(byte)) {
            if (!current.open()) {
                if (running == 0) {
                    ++dropped; // a data byte of no message
                    continue;
                }
                current.begin(running, static_cast<std::size_t>(Tr::midiMessageLength(running)), false);
            }
            current.bytes[current.have++] = byte;
            if (current.have == current.length) {
                sink.message(current.bytes, current.length);
                current.have = 0;
            }
            continue;
        }

        // A status: whatever short message was open is cut short by it.
        if (current.open()) {
            dropped += current.bytesOfEvent();
            current.have = 0;
        }
        running = 0;
        if (byte == kSysExStart) {
            if (sysEx == nullptr)
                sysEx = &pending[source];
            sysEx->bytes.assign(1, byte);
            sysEx->state = Unfinished::State::Joining;
            continue;
        }
        // F7 ends a system-exclusive message only: on its own it is none.
        const std::int32_t size = byte == kSysExEnd ? 0 : Tr::midiMessageLength(byte);
        if (size <= 0) {
            ++dropped;
            continue;
        }
        if (byte < kFirstSystem)
            running = byte;
        if (size == 1) {
            sink.message(&byte, 1);
            continue;
        }
        current.begin(byte, static_cast<std::size_t>(size), true);
    }
    // A short message is whole within its event, or it is none.
    if (current.open())
        dropped += current.bytesOfEvent();
    return dropped;
}

std::size_t MidiMessageJoiner::reset()
{
    std::size_t dropped = 0;
    for (const auto& [source, unfinished] : pending)
        dropped += unfinished.bytes.size();
    pending.clear();
    return dropped;
}

std::size_t MidiMessageJoiner::unfinishedBytes(std::uint32_t source) const
{
    const auto found = pending.find(source);
    return found == pending.end() ? 0 : found->second.bytes.size();
}

} // namespace Platform
