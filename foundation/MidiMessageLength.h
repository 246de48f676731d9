#pragma once

#include <cstdint>

namespace Tr {

// Number of bytes of the message that this status byte begins: 0 for a data
// byte, for the start of a system-exclusive message and for the undefined
// system common bytes 0xF4 and 0xF5.
int32_t midiMessageLength(uint8_t status);

// The packed form of a short message: status in the lowest byte, then the
// data bytes; bytes beyond the length are 0.
uint32_t packShortMessage(const uint8_t* data, uint32_t length);

// True when the bytes form exactly one complete short message as its status
// byte defines it. Anything else (data bytes, a system-exclusive start or end,
// a truncated channel message) has to travel as a long message.
bool isCompleteShortMessage(const uint8_t* data, uint32_t length);

} // namespace Tr
