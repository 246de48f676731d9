#include "platform/host/JackInputParser.h"

#include "foundation/MidiMessageLength.h"

namespace Platform {

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

bool isStatus(std::uint8_t byte)
{
    return byte >= 0x80;
}

bool isRealTime(std::uint8_t byte)
{
    return byte >= 0xF8;
}

} // namespace

void JackInputParser::event(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    if (sysExOpen && size > 0 && bytes[0] == kSysExStart) {
        // A new one begins: the open one was cut off, as by any other status.
        sink.sysExPiece(bytes, 0, true);
        sysExOpen = false;
        ++stray;
    } else if (sysExOpen) {
        at = sysEx(bytes, 0, size);
    }
    std::uint8_t running = 0; // the status that data bytes after a channel message repeat
    while (at < size) {
        const std::uint8_t byte = bytes[at];
        if (byte == kSysExStart) {
            sysExOpen = true;
            at = sysEx(bytes, at, size);
            running = 0;
            continue;
        }
        std::uint8_t status = byte;
        std::size_t dataAt = at + 1;
        if (!isStatus(byte)) {
            if (running == 0) {
                ++stray;
                ++at;
                continue;
            }
            status = running;
            dataAt = at;
        }
        // F7 only ever ends a system-exclusive message.
        const std::int32_t length = status == kSysExEnd ? 0 : Tr::midiMessageLength(status);
        const std::size_t dataBytes = length > 0 ? static_cast<std::size_t>(length - 1) : 0;
        if (length <= 0 || dataAt + dataBytes > size) {
            ++stray;
            at = dataAt;
            continue;
        }
        std::uint8_t message[3] = {status, 0, 0};
        bool whole = true;
        for (std::size_t i = 0; i < dataBytes; ++i) {
            message[i + 1] = bytes[dataAt + i];
            whole = whole && !isStatus(message[i + 1]);
        }
        if (!whole) {
            ++stray;
            at = dataAt; // the status byte inside starts the next message
            running = 0;
            continue;
        }
        sink.shortMessage(Tr::packShortMessage(message, static_cast<std::uint32_t>(length)));
        at = dataAt + dataBytes;
        if (status < 0xF0)
            running = status;
        else if (!isRealTime(status))
            running = 0;
    }
}

std::size_t JackInputParser::sysEx(const std::uint8_t* bytes, std::size_t at, std::size_t size)
{
    std::size_t pieceFrom = at;
    for (std::size_t i = bytes[at] == kSysExStart ? at + 1 : at; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == kSysExEnd) {
            sink.sysExPiece(bytes + pieceFrom, i + 1 - pieceFrom, true);
            sysExOpen = false;
            return i + 1;
        }
        if (isRealTime(byte)) {
            // A clock or the like may come in the middle: it is a message of its own.
            if (i > pieceFrom)
                sink.sysExPiece(bytes + pieceFrom, i - pieceFrom, false);
            sink.shortMessage(byte);
            pieceFrom = i + 1;
            continue;
        }
        if (isStatus(byte)) {
            // Another message cuts the system-exclusive one off: it ends
            // with what came of it, and the message is read on its own.
            sink.sysExPiece(bytes + pieceFrom, i - pieceFrom, true);
            sysExOpen = false;
            ++stray;
            return i;
        }
    }
    if (size > pieceFrom)
        sink.sysExPiece(bytes + pieceFrom, size - pieceFrom, false);
    return size;
}

} // namespace Platform
