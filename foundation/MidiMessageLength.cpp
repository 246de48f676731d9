#include "foundation/MidiMessageLength.h"

namespace Tr {

namespace {

// Channel messages, indexed by the high nibble of the status byte.
const int32_t kChannelLengths[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 0};

// System messages 0xF0 to 0xFF, indexed by the low nibble.
const int32_t kSystemLengths[16] = {0, 2, 3, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

} // namespace

int32_t midiMessageLength(uint8_t status)
{
    if (status < 0xF0)
        return kChannelLengths[status >> 4];
    return kSystemLengths[status & 0x0F];
}

uint32_t packShortMessage(const uint8_t* data, uint32_t length)
{
    uint32_t packed = 0;
    for (uint32_t i = 0; i < length && i < 3; ++i)
        packed |= static_cast<uint32_t>(data[i]) << (8 * i);
    return packed;
}

bool isCompleteShortMessage(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0 || length > 3)
        return false;
    const uint8_t status = data[0];
    // 0xF7 ends a system-exclusive message: on its own it is the last piece of
    // one, never a message of its own.
    if (status == 0xF7)
        return false;
    return midiMessageLength(status) == static_cast<int32_t>(length);
}

} // namespace Tr
