/*
 * Turns typed hexadecimal words into whole MIDI messages, and bytes back into such text. Parsing
 * takes two passes: readBytes flattens the words into one run of bytes, then parseMidiMessages
 * cuts that run at its status bytes, with messageLength deciding how far a message reaches.
 * Message boundaries therefore need not match word boundaries.
 */
#include "platform/sim/MidiBytesText.h"

#include "foundation/MidiMessageLength.h"
#include "foundation/TString.h"

#include <cctype>

namespace Platform {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const int upper = std::toupper(static_cast<unsigned char>(c));
    return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

// Bytes of the message that the status byte begins: 0 for one that cannot
// begin a message here (a data byte, F4, F5, F7), -1 for F0 (up to its F7).
int messageLength(std::uint8_t status)
{
    if (status == 0xF0)
        return -1;
    if (status == 0xF7) // ends a system-exclusive message, never begins one
        return 0;
    return Tr::midiMessageLength(status);
}

std::string byteText(std::uint8_t byte)
{
    return midiBytesText({byte});
}

// A byte may not straddle two words: "903C7F" gives three bytes, while "9" followed by "0" fails
// at the first word. On failure bytes may still hold the pairs read before the bad one.
bool readBytes(const std::vector<std::string>& words, std::vector<std::uint8_t>& bytes, std::string& error)
{
    for (const std::string& word : words) {
        bool wellFormed = !word.empty() && word.size() % 2 == 0;
        for (std::size_t i = 0; wellFormed && i < word.size(); i += 2) {
            const int high = hexDigit(word[i]);
            const int low = hexDigit(word[i + 1]);
            wellFormed = high >= 0 && low >= 0;
            if (wellFormed)
                bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        if (!wellFormed) {
            error = "malformed bytes '" + word + "': write each byte as two hexadecimal digits, such as 90 3C 7F";
            return false;
        }
    }
    if (bytes.empty()) {
        error = "no bytes to send";
        return false;
    }
    return true;
}

} // namespace

bool parseMidiMessages(const std::vector<std::string>& words, std::vector<std::vector<std::uint8_t>>& messages,
                       std::string& error)
{
    messages.clear();
    std::vector<std::uint8_t> bytes;
    if (!readBytes(words, bytes, error))
        return false;
    // Built aside, so an error in a later message leaves messages empty rather than half filled.
    std::vector<std::vector<std::uint8_t>> result;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t status = bytes[at];
        const int length = messageLength(status);
        if (length == 0) {
            error = "byte " + std::to_string(at + 1) + " (" + byteText(status) +
                    ") cannot begin a message: a status byte (80 to FF, not F4, F5 or F7) belongs there";
            return false;
        }
        std::size_t end = at + 1;
        if (length < 0) {
            // Stops at the first byte with its high bit set, which has to be F7; even a real-time
            // byte such as F8 inside the message is refused.
            while (end < bytes.size() && bytes[end] < 0x80)
                ++end;
            if (end == bytes.size() || bytes[end] != 0xF7) {
                error = "the system-exclusive message from byte " + std::to_string(at + 1) + " does not end with F7";
                return false;
            }
            ++end;
        } else {
            // For 90 3C 7F the length is 3, so two bytes below 80 must follow the status. A
            // repeated status cannot be left out: in 90 3C 7F 40 7F the 40 is taken for a status
            // byte and rejected.
            for (; end < at + static_cast<std::size_t>(length); ++end) {
                if (end == bytes.size() || bytes[end] >= 0x80) {
                    error = "the message " + byteText(status) + " from byte " + std::to_string(at + 1) + " needs " +
                            std::to_string(length - 1) + " data byte(s) (00 to 7F)";
                    return false;
                }
            }
        }
        result.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    messages = std::move(result);
    return true;
}

std::vector<std::uint8_t> unpackShortMessage(std::uint32_t packed)
{
    const auto status = static_cast<std::uint8_t>(packed & 0xFF);
    const int length = messageLength(status);
    std::vector<std::uint8_t> bytes;
    // The lowest byte comes first: 0x7F3C90 gives 90 3C 7F. F0 and bytes that begin no message
    // have no positive length and fall back to three bytes.
    for (int i = 0; i < (length > 0 ? length : 3); ++i)
        bytes.push_back(static_cast<std::uint8_t>((packed >> (8 * i)) & 0xFF));
    return bytes;
}

std::string midiBytesText(const std::vector<std::uint8_t>& bytes)
{
    return Tr::hexDump(bytes.data(), static_cast<int>(bytes.size())).c_str();
}

} // namespace Platform
