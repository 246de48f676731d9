#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// MIDI bytes as people type them on a command line: hexadecimal pairs, either
// one pair a word ("90 3C 7F") or several run together ("903C7F"), in upper
// or lower case. The bytes are split into whole messages by their status
// bytes; a system-exclusive message runs from F0 to F7.
//
// False, with the reason in error, for anything that is not a sequence of
// complete messages (a word that is not hexadecimal pairs, a data byte where
// a status byte belongs, a message cut short, a system-exclusive message
// without its F7); messages then stays empty.
bool parseMidiMessages(const std::vector<std::string>& words, std::vector<std::vector<std::uint8_t>>& messages,
                       std::string& error);

// The bytes of a short message packed with its status in the lowest byte, as
// many as the status byte calls for (three for a byte that begins no message).
std::vector<std::uint8_t> unpackShortMessage(std::uint32_t packed);

// "90 3C 7F": upper-case pairs separated by blanks.
std::string midiBytesText(const std::vector<std::uint8_t>& bytes);

} // namespace Platform
