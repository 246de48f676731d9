/*
 * Sorts each source's bytes into whole messages for the sink and counts the bytes that fit none.
 * Each byte is tried in a fixed order: real-time first, then the source's open system exclusive,
 * then a new F0, then a short message. Only system exclusive carries over from one add to the
 * next, in the source's pending entry, which forget and dropUnfinished remove.
 */
#include "platform/host/AlsaMessageJoiner.h"

#include "foundation/MidiMessageLength.h"

namespace Platform {

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kFirstRealTime = 0xF8;

bool isStatus(std::uint8_t byte)
{
    return (byte & 0x80) != 0;
}

} // namespace

std::size_t AlsaMessageJoiner::add(std::uint32_t source, const std::uint8_t* bytes, std::size_t length, Sink& sink)
{
    std::size_t thrown = 0;
    auto found = pending.find(source);
    Unfinished* sysEx = found == pending.end() ? nullptr : &found->second;
    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t byte = bytes[at];
        if (byte >= kFirstRealTime) {
            sink.shortMessage(bytes + at, 1);
            ++at;
            continue;
        }
        if (sysEx != nullptr && sysEx->open) {
            if (byte == kSysExEnd) {
                sysEx->bytes.push_back(byte);
                sysEx->open = false;
                sink.sysEx(sysEx->bytes);
                ++at;
                continue;
            }
            if (!isStatus(byte)) {
                // The closing F7 is not held to the limit: with longest at 4, F0 01 02 03 F7 is
                // delivered as five bytes, but a fourth data byte gets the message thrown away.
                if (sysEx->bytes.size() < longest) {
                    sysEx->bytes.push_back(byte);
                } else {
                    // Too long to keep: thrown away whole, and so is the rest of it.
                    thrown += sysEx->bytes.size() + 1;
                    sysEx->open = false;
                    std::vector<std::uint8_t>().swap(sysEx->bytes);
                }
                ++at;
                continue;
            }
            thrown += sysEx->bytes.size(); // cut off by another message
            // No continue here: the status byte that cut the message off is still handled below
            // and may begin a message itself.
            sysEx->open = false;
        }
        if (byte == kSysExStart) {
            if (sysEx == nullptr)
                sysEx = &pending[source];
            sysEx->bytes.assign(1, byte);
            sysEx->open = true;
            ++at;
            continue;
        }
        // A lone F7 ends nothing here: it is no message of its own.
        const bool begins = isStatus(byte) && byte != kSysExEnd;
        const std::size_t size = begins ? static_cast<std::size_t>(Tr::midiMessageLength(byte)) : 0;
        // A short message must lie whole within this call. In 90 3C 80 3C 00 the 90 and then the
        // 3C are counted as thrown, and 80 3C 00 is still delivered.
        if (size > 0 && at + size <= length) {
            bool whole = true;
            for (std::size_t i = 1; i < size; ++i)
                whole = whole && !isStatus(bytes[at + i]);
            if (whole) {
                sink.shortMessage(bytes + at, size);
                at += size;
                continue;
            }
        }
        ++thrown; // a byte that begins no whole message here
        ++at;
    }
    return thrown;
}

std::size_t AlsaMessageJoiner::dropUnfinished()
{
    std::size_t thrown = 0;
    for (const auto& source : pending)
        if (source.second.open)
            thrown += source.second.bytes.size();
    pending.clear();
    return thrown;
}

void AlsaMessageJoiner::forget(std::uint32_t source)
{
    pending.erase(source);
}

} // namespace Platform
