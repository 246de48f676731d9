/*
 * Supplies default behaviour for output ports by mapping the convenience sends onto the two sends
 * a layer must implement.
 */
#include "midi/TMidiOutputBase.h"

namespace Tr {

TMidiOutputBase::TMidiOutputBase(MidiDeviceDescriptor* descriptor_) : TMidiDeviceBase(descriptor_) {}

TMidiOutputBase::~TMidiOutputBase() = default;

bool TMidiOutputBase::sendShortPacked(uint32_t packed)
{
    // Bits 24 to 31 are ignored: 0x00643C90 becomes sendShort(0x90, 0x3C, 0x64).
    return sendShort(static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                     static_cast<uint8_t>(packed >> 16));
}

bool TMidiOutputBase::sendLong(const uint8_t* data, uint32_t length)
{
    return sendLongChunked(data, length, nullptr) != 0;
}

int TMidiOutputBase::getPendingCount()
{
    return 0;
}

} // namespace Tr
