#pragma once

// What must hold for any bytes a joiner of MIDI messages is given, checked by
// the randomized test and by the fuzz target: every call ends, every message
// that comes out is well formed, nothing comes out that was not put in, and
// every byte is delivered, dropped or still waiting.

#include "foundation/MidiMessageLength.h"
#include "platform/midiworld/MidiMessageJoiner.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace JoinerTesting {

using Bytes = std::vector<std::uint8_t>;

// One event of a source, or (reset) the joiner dropping what is unfinished.
struct Piece {
    std::uint32_t source = 0;
    Bytes bytes;
    bool reset = false;
};

// A joiner's own messages of each source, in the order they came.
struct Collected : Platform::MidiMessageJoiner::Sink {
    void message(const std::uint8_t* bytes, std::size_t length) override { messages.emplace_back(bytes, bytes + length); }
    std::vector<Bytes> messages;
};

// Why the message breaks the rules ("" when it keeps them).
inline std::string malformed(const Bytes& message, std::size_t longest)
{
    if (message.empty())
        return "an empty message";
    const std::uint8_t status = message[0];
    if (status < 0x80)
        return "a message without a status";
    if (status == 0xF0) {
        if (message.size() < 2 || message.back() != 0xF7)
            return "a system-exclusive message without its end";
        if (message.size() > longest)
            return "a system-exclusive message longer than the longest kept";
        for (std::size_t i = 1; i + 1 < message.size(); ++i)
            if (message[i] >= 0x80)
                return "a status inside a system-exclusive message";
        return "";
    }
    if (Tr::midiMessageLength(status) != static_cast<std::int32_t>(message.size()) || status == 0xF7)
        return "a short message of the wrong length";
    for (std::size_t i = 1; i < message.size(); ++i)
        if (message[i] >= 0x80)
            return "a status among a short message's data";
    return "";
}

// Whether `part` is `whole` with some bytes left out, in the same order.
inline bool isSubsequence(const Bytes& part, const Bytes& whole)
{
    std::size_t at = 0;
    for (std::uint8_t byte : whole)
        if (at < part.size() && part[at] == byte)
            ++at;
    return at == part.size();
}

// Feeds the pieces to a joiner and checks the rules; "" when they all hold,
// else the first one broken.
inline std::string checkJoinerRules(const std::vector<Piece>& pieces, std::size_t longest)
{
    Platform::MidiMessageJoiner joiner(longest);
    struct Stream {
        Bytes dataIn, dataOut;         // bytes below 80, as given and as delivered
        Bytes realTimeIn, realTimeOut; // F8 to FF
    };
    std::map<std::uint32_t, Stream> streams;
    std::size_t in = 0, delivered = 0, dropped = 0, messages = 0;
    for (const Piece& piece : pieces) {
        if (piece.reset) {
            dropped += joiner.reset();
            continue;
        }
        Stream& stream = streams[piece.source];
        for (std::uint8_t byte : piece.bytes) {
            if (byte < 0x80)
                stream.dataIn.push_back(byte);
            else if (byte >= 0xF8)
                stream.realTimeIn.push_back(byte);
        }
        in += piece.bytes.size();
        Collected collected;
        dropped += joiner.add(piece.source, piece.bytes.data(), piece.bytes.size(), collected);
        // Each message is completed by a byte of its own.
        if (collected.messages.size() > piece.bytes.size())
            return "more messages than bytes in one event";
        for (const Bytes& message : collected.messages) {
            const std::string why = malformed(message, longest);
            if (!why.empty())
                return why;
            ++messages;
            delivered += message.size();
            for (std::uint8_t byte : message)
                if (byte < 0x80)
                    stream.dataOut.push_back(byte);
            if (message[0] >= 0xF8)
                stream.realTimeOut.push_back(message[0]);
        }
    }
    std::size_t waiting = 0;
    for (auto& [source, stream] : streams) {
        waiting += joiner.unfinishedBytes(source);
        if (stream.realTimeOut != stream.realTimeIn)
            return "real-time bytes lost, doubled or made up";
        if (!isSubsequence(stream.dataOut, stream.dataIn))
            return "data bytes delivered that were not given in that order";
    }
    // A message repeats at most its status under running status; the rest
    // of every byte given is delivered, dropped or waiting.
    if (dropped + waiting > in)
        return "more bytes dropped than given";
    if (delivered + dropped + waiting < in || delivered + dropped + waiting > in + messages)
        return "bytes unaccounted for";
    return "";
}

} // namespace JoinerTesting
