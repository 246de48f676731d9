#pragma once

#include "midi/TMidiDeviceBase.h"

#include <cstdint>

namespace Tr {

class MidiSendProgressCallback;

// An output port. Sends may come from several threads at once; the layer
// serialises its own system calls.
class TMidiOutputBase : public TMidiDeviceBase {
public:
    explicit TMidiOutputBase(MidiDeviceDescriptor* descriptor);
    ~TMidiOutputBase() override;

    // Status in the lowest byte, then data 1 and data 2.
    virtual bool sendShortPacked(uint32_t packed);
    virtual bool sendShort(uint8_t status, uint8_t data1, uint8_t data2) = 0;
    // One long message of exactly this many bytes.
    virtual bool sendLong(const uint8_t* data, uint32_t length);
    // Returns the number of bytes handed over.
    virtual uint32_t sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback* callback) = 0;
    virtual int getPendingCount();
};

} // namespace Tr
