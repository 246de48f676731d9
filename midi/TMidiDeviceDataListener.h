#pragma once

#include <cstdint>

namespace Tr {

class TMidiDeviceBase;

// Receives what an input port delivers: (port, time in ms, reserved, bytes,
// byte count). The bytes are valid only during the call. Called on the port's
// delivery thread, possibly for several ports at once.
class TMidiDeviceDataListener {
public:
    virtual void onMidiData(TMidiDeviceBase* port, uint32_t time, uint32_t reserved, const uint8_t* data,
                            uint32_t length) = 0;

protected:
    ~TMidiDeviceDataListener() = default;
};

} // namespace Tr
