#pragma once

#include "midi/TMidiOutputBase.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// An output on the virtual MIDI bus: what it sends appears on the From side
// of its bus port. The handle is the library's connection handle.
class TVMidiOutput : public TMidiOutputBase {
public:
    // Takes ownership of the descriptor.
    explicit TVMidiOutput(MidiDeviceDescriptor* descriptor);
    ~TVMidiOutput() override;

    void openPort() override;
    bool closePort(TMidiHandle oldHandle) override;

    bool sendShortPacked(uint32_t packed) override;
    bool sendShort(uint8_t status, uint8_t data1, uint8_t data2) override;
    bool sendLong(const uint8_t* data, uint32_t length) override;
    // The whole message in one call; the callback is not used.
    uint32_t sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback* callback) override;

    // A send found that the bus no longer knows the connection (its port
    // was removed).
    bool isLost() const override;

private:
    bool sent(TMidiHandle connection, uint32_t code);

    std::atomic<TMidiHandle> lostConnection{0};
};

} // namespace Tr
